# WATCH.COM: runs a program under watch and says what it saw.
#
#     WATCH m PROGRAM.EXE arguments...
#
# The letter m chooses what is watched while PROGRAM runs (DOS's EXEC, the
# program's standard handles inherited). Afterwards WATCH prints one line,
# "watch: " and its findings as name=hex value pairs, and ends with the
# program's own exit code. Every mode also reports the BREAK setting, COM2's
# interrupt enable and modem control registers and whether the vectors
# 08h, 09h, 0Bh, 1Ch and 24h are as they were before the program ran
# (vectors=0000 when they are).
#
#   d  DOS calls made with interrupts off. MS-DOS's INT 21h dispatcher turns
#      interrupts on, so any tick can come in such a call. This hook does as
#      DOS does, and more: it holds each such call until a tick has come
#      (bounded), so that what real DOS lets through by chance comes every
#      time. calls= such calls, ticks= ticks they let through.
#   v  INT 10h AH=01h (cursor shape): calls= their number, wrong= those whose
#      AL was not the current video mode, on which some BIOSes hang.
#   r  The screen is put in 50 rows (the 8-line font) before the run;
#      rows= the rows the BIOS data area gives after it.
#   c  The program's first read from a file handle (5 or more) raises a disk
#      error as DOS does: INT 24h is called with interrupts on, AH=3Eh (read,
#      data area, fail, retry and ignore allowed), AL=2 (drive C:), DI=2
#      (drive not ready), BP:SI a device header. answer= the AL it gave: 3
#      (fail) makes the read fail with carry set and AX=53h, as DOS does;
#      2 (abort) ends the program as DOS would, through function 4Ch; 0 and
#      1 let the read go on. WATCH's own INT 24h, the one the program finds
#      (a shell's would ask the operator), answers abort and counts shell=.
#   w  The same for the program's first write to handle 1, as a printer that
#      is not ready: AH=B9h (not a disk, write, fail, retry and ignore
#      allowed), DI=2, BP:SI a character device's header.
#   o, n  BREAK is set OFF (o) or ON (n) before the run; nothing is hooked.
#   x, y  (WATCH x or WATCH y alone) the faults the d and v modes look for,
#      made on purpose: a DOS call with interrupts off, the cursor call with
#      AL=0. "WATCH d WATCH.COM x" shows that the watch sees them.
#   t  The timer interrupt is watched: the BIOS's own call of INT 1Ch is
#      held off, and WATCH calls INT 1Ch itself once per tick with known
#      registers and a stack of its own. Its own INT 1Ch handler, which the
#      program finds and chains to, checks that it gets exactly those
#      registers and that stack, the interrupted program's: chained= calls
#      that came through the program's handler, wrong= those that did not
#      see them. Then, as a handler may, it turns interrupts on, on another
#      stack, and makes COM2's UART raise its transmitter-empty interrupt
#      (IER written with bit 1 off, then on); serial= the interrupts the PIC
#      passed on. After each INT 1Ch returns, WATCH checks its own registers
#      and stack again: broken= returns that did not give them back.
#   s  As t, without turning interrupts on in the chained handler.
#   2, 3, 4, 5, 7  That IRQ line is let through before the run: its bit in
#      the first 8259A's mask, or for 2 (IRQ 9 on an AT) bit 1 of the
#      second's and the cascade, bit 2 of the first's. m: nothing is changed.
#      These and l, i note the masks at the first tick the program chains
#      to WATCH's INT 1Ch handler, with its link open: pic21_during=,
#      pica1_during= (0 when it never chained).
#   l  A THRE interrupt is lost, as some UARTs lose one: WATCH's INT 1Ch
#      handler, once the program chains to it and 20 ticks have passed,
#      reads COM2's IIR until it shows the transmitter empty (bounded),
#      which clears it before the program's handler sees it. lost= 1 when
#      it did.
#   k  A key typed before the run: a ^S in the BIOS's buffer (INT 16h 05h).
#      (A Shift let go during the run cannot be made here: DOSBox's keyboard
#      controller takes no D2h command, and its keyboard answers a reset
#      with FAh alone, not FAh AAh.)
#   z  The cursor is given the shape 0105h before the run.
#   a  As w, but the printer allows only Retry (AH=91h): DOS 3.1 and later
#      turn an answer of Ignore (or Fail) into Abort there, and so does the
#      watch: the program ends through function 4Ch, inside its run.
#   i  COM2's IIR never clears: at the 20th chained tick WATCH makes an
#      overrun in loopback and enables the line status interrupt, whose IIR
#      (06h) stays until LSR is read; the program's handler reads LSR
#      nowhere. stuck= the IIR it made.
#
# Every mode also reports the 8259A masks before and after the run
# (pic21_before, pica1_before, pic21, pica1), the keys left in the BIOS's
# buffer (keys=) and its shift state (shift=, 40:17h) after the run, and the
# cursor shape (INT 10h 03h) the run found and left (shape_before, shape).
# Masks, keys, shift state and cursor are put back as WATCH found them
# before it ends, for the next program.
        .code16
        .text
        .globl  _start
_start:
        mov     $stack_top, %sp
        mov     $bss_start, %di         # DOS clears nothing past the file
        mov     $stack_top, %cx
        sub     %di, %cx
        xor     %al, %al
        cld
        rep stosb
        mov     %cs, own_segment
        mov     $0x81, %si              # the probe's own faults, to show that it sees them
        call    skip_blanks
        mov     (%si), %al
        or      $0x20, %al
        cmp     $'x', %al
        je      fault_dos_call
        cmp     $'y', %al
        je      fault_cursor
        mov     $0x4A, %ah              # keep 8 KB: the rest for the program
        mov     $0x0200, %bx
        int     $0x21
        mov     $0x81, %si
        call    skip_blanks
        lodsb
        or      $0x20, %al
        mov     %al, mode
        call    skip_blanks
        mov     $program, %di           # the program's name, ended by a NUL
1:      lodsb
        cmp     $' ', %al
        jbe     2f
        stosb
        jmp     1b
2:      movb    $0, (%di)
        dec     %si
        mov     $tail + 1, %di          # the rest is the program's command tail
        xor     %cx, %cx
3:      lodsb
        cmp     $0x0D, %al
        je      4f
        stosb
        inc     %cx
        jmp     3b
4:      movb    $0x0D, (%di)
        mov     %cl, tail
        movw    $tail, exec_block + 2
        movw    $0x5C, exec_block + 6
        movw    $0x6C, exec_block + 10
        mov     %cs, %ax
        mov     %ax, exec_block + 4
        mov     %ax, exec_block + 8
        mov     %ax, exec_block + 12

        mov     $0x3524, %ax            # the shell's INT 24h, in the program's way
        int     $0x21
        mov     %bx, shell24
        mov     %es, shell24 + 2
        mov     $0x2524, %ax
        mov     $own24, %dx
        int     $0x21

        mov     $0x2F9, %dx             # COM2 as the program finds it
        in      %dx, %al
        mov     %al, ier_before
        mov     $0x2FC, %dx
        in      %dx, %al
        mov     %al, mcr_before
        in      $0x21, %al              # the masks and the cursor as WATCH finds them
        mov     %al, pic21_found
        in      $0xA1, %al
        mov     %al, pica1_found
        call    cursor_shape
        mov     %cx, shape_found
        call    prepare
        in      $0x21, %al              # and as the program finds them
        mov     %al, pic21_before
        in      $0xA1, %al
        mov     %al, pica1_before
        call    cursor_shape
        mov     %cx, shape_before
        cmpb    $'r', mode
        jne     5f
        mov     $0x0003, %ax
        int     $0x10
        mov     $0x1112, %ax
        xor     %bl, %bl
        int     $0x10
5:      cmpb    $'t', mode
        je      .Lhook08
        cmpb    $'s', mode
        je      .Lhook08
        call    save_vectors
        cmpb    $'d', mode
        je      .Lhook21
        cmpb    $'c', mode
        je      .Lhook21
        cmpb    $'w', mode
        je      .Lhook21
        cmpb    $'a', mode
        je      .Lhook21
        cmpb    $'v', mode
        je      .Lhook10
        cmpb    $'l', mode
        je      .Lhook1c
        cmpb    $'i', mode
        je      .Lhook1c
        cmpb    $'m', mode
        je      .Lhook1c
        cmpb    $'2', mode
        jb      .Lrun
        cmpb    $'7', mode
        jbe     .Lhook1c
        jmp     .Lrun
.Lhook1c:
        mov     $0x1C, %al
        mov     $run1c, %dx
        mov     $old1c, %di
        call    hook
        call    save_vectors
        jmp     .Lrun
.Lhook21:
        mov     $0x21, %al
        mov     $hook21, %dx
        mov     $old21, %di
        call    hook
        jmp     .Lrun
.Lhook10:
        mov     $0x10, %al
        mov     $hook10, %dx
        mov     $old10, %di
        call    hook
        jmp     .Lrun
.Lhook08:
        mov     $0x1C, %al
        mov     $own1c, %dx
        mov     $old1c, %di
        call    hook
        mov     $0x08, %al
        mov     $hook08, %dx
        mov     $old08, %di
        call    hook
        call    save_vectors            # the program is to leave these two as it finds them

.Lrun:
        cmpb    $'o', mode              # BREAK OFF or ON before the run
        jne     1f
        mov     $0x3301, %ax
        xor     %dl, %dl
        int     $0x21
1:      cmpb    $'n', mode
        jne     2f
        mov     $0x3301, %ax
        mov     $1, %dl
        int     $0x21
2:      push    %cs
        pop     %es
        mov     %sp, saved_sp
        mov     $program, %dx
        mov     $exec_block, %bx
        mov     $0x4B00, %ax
        int     $0x21
        cli
        mov     %cs, %ax
        mov     %ax, %ss
        mov     %cs:saved_sp, %sp
        sti
        mov     %ax, %ds
        mov     %ax, %es
        jnc     6f
        movb    $0xFF, exit_code        # it could not be run
        jmp     7f
6:      mov     $0x4D, %ah
        int     $0x21
        mov     %al, exit_code
7:      call    compare_vectors         # before anything is put back
        mov     %ax, vectors_changed
        call    unhook_all
        in      $0x21, %al
        mov     %al, pic21_after
        in      $0xA1, %al
        mov     %al, pica1_after
        call    cursor_shape
        mov     %cx, shape_after
        push    %ds
        mov     $0x40, %ax
        mov     %ax, %ds
        mov     0x1C, %ax               # keys left: tail - head, across the buffer's end
        sub     0x1A, %ax
        jns     1f
        add     0x82, %ax
        sub     0x80, %ax
1:      shr     $1, %ax
        movb    0x17, %dl
        pop     %ds
        mov     %ax, keys_after
        mov     %dl, shift_after
        cmpb    $'r', mode
        jne     8f
        push    %ds
        mov     $0x40, %ax
        mov     %ax, %ds
        movb    0x84, %al
        pop     %ds
        inc     %al
        mov     %al, rows
        mov     $0x0003, %ax            # 25 rows again for what comes next
        int     $0x10

8:      mov     $text_watch, %si
        call    print
        mov     $0x3300, %ax
        int     $0x21
        mov     $text_break, %si
        mov     %dl, %al
        call    print_pair_byte
        mov     $0x2F9, %dx
        in      %dx, %al
        mov     $text_ier, %si
        call    print_pair_byte
        mov     $0x2FC, %dx
        in      %dx, %al
        mov     $text_mcr, %si
        call    print_pair_byte
        mov     $text_vectors, %si
        mov     vectors_changed, %ax
        call    print_pair
        mov     $results, %bx
9:      mov     (%bx), %si
        test    %si, %si
        jz      10f
        mov     2(%bx), %di
        mov     (%di), %ax
        call    print_pair
        add     $4, %bx
        jmp     9b
10:     mov     $text_eol, %si
        call    print
        call    put_back
        mov     $0x4C, %ah
        mov     exit_code, %al
        int     $0x21

# WATCH x: one DOS call with interrupts off. WATCH y: the cursor call with AL=0.
fault_dos_call:
        cli
        mov     $0x30, %ah
        int     $0x21
        sti
        mov     $0x4C00, %ax
        int     $0x21
fault_cursor:
        mov     $0x0100, %ax
        mov     $0x0607, %cx
        int     $0x10
        mov     $0x4C00, %ax
        int     $0x21

# ------------------------------------------------------------------ helpers

# CX: the cursor's start and end lines on page 0.
cursor_shape:
        mov     $0x03, %ah
        xor     %bh, %bh
        int     $0x10
        ret

# CX: the cursor's new shape, with AL the current mode as some BIOSes need.
set_cursor_shape:
        push    %cx
        mov     $0x0F, %ah
        int     $0x10
        pop     %cx
        and     $0x7F, %al
        mov     $0x01, %ah
        int     $0x10
        ret

# What the mode sets up before the run: an IRQ line let through, keys
# typed ahead and Shift held, a cursor shape.
prepare:
        mov     mode, %al
        cmp     $'2', %al
        jne     1f
        in      $0xA1, %al
        and     $0xFD, %al
        out     %al, $0xA1
        mov     $0x04, %bl
        jmp     .Lopen_line
1:      mov     $0x08, %bl
        cmp     $'3', %al
        je      .Lopen_line
        mov     $0x10, %bl
        cmp     $'4', %al
        je      .Lopen_line
        mov     $0x20, %bl
        cmp     $'5', %al
        je      .Lopen_line
        mov     $0x80, %bl
        cmp     $'7', %al
        je      .Lopen_line
        cmp     $'z', %al
        jne     2f
        mov     $0x0105, %cx
        jmp     set_cursor_shape
2:      cmp     $'k', %al
        jne     3f
        mov     $0x05, %ah              # ^S into the BIOS's buffer
        mov     $0x1F13, %cx
        int     $0x16
3:      ret
.Lopen_line:
        not     %bl
        in      $0x21, %al
        and     %bl, %al
        out     %al, $0x21
        ret

# The masks, the keyboard and the cursor as WATCH found them.
put_back:
        cli
        mov     pic21_found, %al
        out     %al, $0x21
        mov     pica1_found, %al
        out     %al, $0xA1
        push    %ds
        mov     $0x40, %ax
        mov     %ax, %ds
        mov     0x1C, %ax
        mov     %ax, 0x1A
        andb    $0xF0, 0x17
        pop     %ds
        sti
        mov     shape_found, %cx
        jmp     set_cursor_shape

skip_blanks:
        cmpb    $' ', (%si)
        jne     1f
        inc     %si
        jmp     skip_blanks
1:      ret

# AL vector, DX new offset (in this segment), DI where the old far address goes.
hook:
        push    %ax
        mov     $0x35, %ah
        int     $0x21
        mov     %bx, (%di)
        mov     %es, 2(%di)
        pop     %ax
        mov     $0x25, %ah
        int     $0x21
        push    %cs
        pop     %es
        mov     %al, 4(%di)             # remembered for unhook_all
        movb    $1, 5(%di)
        ret

unhook_all:
        mov     $watched, %si           # vectors the program left behind are put back first
        mov     $vectors_before, %di
1:      lodsb
        cmp     $0xFF, %al
        je      2f
        push    %ds
        mov     $0x25, %ah
        mov     (%di), %dx
        mov     2(%di), %ds
        int     $0x21
        pop     %ds
        add     $4, %di
        jmp     1b
2:      mov     $hooks, %si
3:      mov     (%si), %di
        test    %di, %di
        jz      4f
        cmpb    $0, 5(%di)
        je      5f
        push    %ds
        mov     4(%di), %al
        mov     $0x25, %ah
        mov     (%di), %dx
        mov     2(%di), %ds
        int     $0x21
        pop     %ds
5:      add     $2, %si
        jmp     3b
4:      mov     $0x2524, %ax            # the shell's INT 24h back
        push    %ds
        mov     shell24, %dx
        mov     shell24 + 2, %ds
        int     $0x21
        pop     %ds
        ret

# EAX: the far pointer of the vector whose number is at SI, read from ES:0
# (the vector table); SI past it. Carry set, and nothing read, at the end of
# the list (FFh).
next_watched:
        lodsb
        cmp     $0xFF, %al
        stc
        je      1f
        xor     %ah, %ah
        shl     $2, %ax
        mov     %ax, %bx
        mov     %es:(%bx), %eax
        clc
1:      ret

save_vectors:
        push    %es
        xor     %ax, %ax
        mov     %ax, %es
        mov     $watched, %si
        mov     $vectors_before, %di
1:      call    next_watched
        jc      2f
        mov     %eax, (%di)
        add     $4, %di
        jmp     1b
2:      pop     %es
        ret

# AX: one bit per watched vector that is not what save_vectors found.
compare_vectors:
        push    %es
        xor     %ax, %ax
        mov     %ax, %es
        xor     %dx, %dx
        mov     $1, %cx
        mov     $watched, %si
        mov     $vectors_before, %di
1:      call    next_watched
        jc      2f
        cmp     (%di), %eax
        je      3f
        or      %cx, %dx
3:      shl     $1, %cx
        add     $4, %di
        jmp     1b
2:      pop     %es
        mov     %dx, %ax
        ret

print:                                  # NUL-ended text at SI
        lodsb
        test    %al, %al
        jz      1f
        mov     %al, %dl
        mov     $0x02, %ah
        int     $0x21
        jmp     print
1:      ret

print_pair_byte:                        # name at SI, value AL
        xor     %ah, %ah
print_pair:                             # name at SI, value AX
        push    %ax
        call    print
        pop     %ax
hex_word:
        push    %ax
        mov     %ah, %al
        call    hex_byte
        pop     %ax
hex_byte:
        push    %ax
        shr     $4, %al
        call    hex_digit
        pop     %ax
hex_digit:
        push    %ax
        and     $0x0F, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     1f
        add     $'A' - '9' - 1, %al
1:      mov     %al, %dl
        mov     $0x02, %ah
        int     $0x21
        pop     %ax
        ret

# ------------------------------------------------------------------ handlers

# The shell's critical-error handler as far as the program is concerned.
own24:
        incw    %cs:shell_asked
        mov     $2, %al
        iret

hook21:
        cmpb    $'d', %cs:mode
        je      .Ldos_call
        cmpb    $0, %cs:raised
        jne     .Lchain21
        cmpb    $'w', %cs:mode
        je      .Lwrite
        cmpb    $'a', %cs:mode
        je      .Lwrite
        cmp     $0x3F, %ah
        jne     .Lchain21
        cmp     $5, %bx
        jb      .Lchain21
        movb    $0x3E, %cs:error_ah
        movw    $0x0000, %cs:device + 4 # a block device
        jmp     .Lraise
.Lwrite:
        cmp     $0x40, %ah
        jne     .Lchain21
        cmp     $1, %bx
        jne     .Lchain21
        movb    $0xB9, %cs:error_ah
        cmpb    $'a', %cs:mode
        jne     1f
        movb    $0x91, %cs:error_ah     # retry alone allowed
1:      movw    $0x8000, %cs:device + 4 # a character device
.Lraise:
        movb    $1, %cs:raised
        pushal
        push    %ds
        push    %es
        xor     %ax, %ax
        mov     %ax, %ds
        mov     0x90, %eax
        mov     %eax, %cs:current24
        mov     %cs:error_ah, %ah
        mov     $2, %al
        mov     $2, %di
        mov     $device, %si
        push    %cs
        pop     %bp
        sti                             # DOS calls it with interrupts on
        pushf
        lcall   *%cs:current24
        cli
        mov     %al, %cs:answer
        mov     %al, %cs:taken
        cmp     $0, %al                 # DOS 3.1 on: Ignore where not allowed is Fail, or Abort
        jne     1f
        testb   $0x20, %cs:error_ah
        jnz     2f
        movb    $3, %cs:taken
1:      cmpb    $3, %cs:taken           # Fail where not allowed is Abort
        jne     2f
        testb   $0x08, %cs:error_ah
        jnz     2f
        movb    $2, %cs:taken
2:      pop     %es
        pop     %ds
        popal
        cmpb    $3, %cs:taken
        je      .Lfail
        cmpb    $2, %cs:taken
        jne     .Lchain21
        mov     $0x4C02, %ax            # abort: DOS ends the program
        jmp     .Lchain21
.Lfail:
        push    %bp
        mov     %sp, %bp
        orw     $1, 6(%bp)              # carry in the caller's flags
        pop     %bp
        mov     $0x53, %ax
        iret

.Ldos_call:
        push    %bp
        mov     %sp, %bp
        testw   $0x0200, 6(%bp)         # the caller's interrupt flag
        pop     %bp
        jnz     .Lchain21
        incw    %cs:calls_if_off
        push    %ax
        push    %cx
        push    %dx
        push    %ds
        xor     %ax, %ax
        mov     %ax, %ds
        mov     0x46C, %ax
        mov     $40, %dx
        sti
1:      mov     $0xFFFF, %cx
2:      cmp     0x46C, %ax
        jne     3f
        loop    2b
        dec     %dx
        jnz     1b
        jmp     4f
3:      incw    %cs:ticks_let_through
4:      cli
        pop     %ds
        pop     %dx
        pop     %cx
        pop     %ax
.Lchain21:
        ljmp    *%cs:old21

hook10:
        cmp     $0x01, %ah
        jne     1f
        incw    %cs:cursor_calls
        push    %bx
        push    %ax
        mov     $0x0F00, %ax
        pushf
        lcall   *%cs:old10
        and     $0x7F, %al
        mov     %al, %bl
        pop     %ax
        cmp     %al, %bl
        je      2f
        incw    %cs:cursor_wrong
2:      pop     %bx
1:      ljmp    *%cs:old10

        .set    MARK_EAX, 0x11A1A1A1
        .set    MARK_EBX, 0x22B2B2B2
        .set    MARK_ECX, 0x33C3C3C3
        .set    MARK_EDX, 0x44D4D4D4
        .set    MARK_ESI, 0x55E5E5E5
        .set    MARK_EDI, 0x66F6F6F6
        .set    MARK_EBP, 0x77070707
        .set    MARK_DS, 0x5A5A
        .set    MARK_ES, 0xA5A5
        .set    MARK_FS, 0x1357
        .set    MARK_GS, 0x2468

hook08:
        push    %eax
        push    %ds
        xor     %ax, %ax
        mov     %ax, %ds
        mov     0x70, %eax
        mov     %eax, %cs:held1c
        movw    $iret_only, 0x70
        mov     %cs, 0x72
        pushf
        lcall   *%cs:old08
        xor     %ax, %ax
        mov     %ax, %ds
        mov     %cs:held1c, %eax
        mov     %eax, 0x70
        pop     %ds
        pop     %eax
        cmpb    $0, %cs:busy
        jne     iret_only
        movb    $1, %cs:busy
        pushal
        push    %ds
        push    %es
        push    %fs
        push    %gs
        mov     %ss, %cs:tick_ss
        mov     %esp, %cs:tick_esp
        mov     %cs, %ax
        mov     %ax, %ss
        mov     $tick_stack_top, %esp
        mov     $MARK_DS, %ax
        mov     %ax, %ds
        mov     $MARK_ES, %ax
        mov     %ax, %es
        mov     $MARK_FS, %ax
        mov     %ax, %fs
        mov     $MARK_GS, %ax
        mov     %ax, %gs
        mov     $MARK_EAX, %eax
        mov     $MARK_EBX, %ebx
        mov     $MARK_ECX, %ecx
        mov     $MARK_EDX, %edx
        mov     $MARK_ESI, %esi
        mov     $MARK_EDI, %edi
        mov     $MARK_EBP, %ebp
        movb    $1, %cs:in_call
        int     $0x1C
tick_return:
        movb    $0, %cs:in_call
        movl    $tick_stack_top - 2, %cs:expected_sp
        call    check_marks             # as the interrupt found them?
        jz      1f
        incw    %cs:returns_broken
1:      mov     %cs:tick_ss, %ss
        mov     %cs:tick_esp, %esp
        pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popal
        movb    $0, %cs:busy
iret_only:
        iret

# ZF set when every register holds its mark and the stack is the tick stack
# with nothing on it but this call's return address. Changes only flags.
check_marks:
        cmp     $MARK_EAX, %eax
        jne     1f
        cmp     $MARK_EBX, %ebx
        jne     1f
        cmp     $MARK_ECX, %ecx
        jne     1f
        cmp     $MARK_EDX, %edx
        jne     1f
        cmp     $MARK_ESI, %esi
        jne     1f
        cmp     $MARK_EDI, %edi
        jne     1f
        cmp     $MARK_EBP, %ebp
        jne     1f
        cmp     %cs:expected_sp, %esp
        jne     1f
        push    %ax
        mov     %ss, %ax
        cmp     %cs:own_segment, %ax
        jne     2f
        mov     %ds, %ax
        cmp     $MARK_DS, %ax
        jne     2f
        mov     %es, %ax
        cmp     $MARK_ES, %ax
        jne     2f
        mov     %fs, %ax
        cmp     $MARK_FS, %ax
        jne     2f
        mov     %gs, %ax
        cmp     $MARK_GS, %ax
2:      pop     %ax
1:      ret

# The handler the program finds on 1Ch, and chains to.
own1c:
        cmpb    $0, %cs:in_call
        je      iret_only
        movl    $tick_stack_top - 8, %cs:expected_sp   # the INT's frame, then check_marks' return
        movb    $1, %cs:saw_wrong
        call    check_marks
        jnz     2f
        push    %bp
        mov     %sp, %bp
        cmpw    $tick_return, 2(%bp)    # the INT's frame, as WATCH made it
        jne     1f
        push    %ax
        mov     %cs, %ax
        cmp     %ax, 4(%bp)
        pop     %ax
        jne     1f
        movb    $0, %cs:saw_wrong
1:      pop     %bp
2:      push    %ax
        push    %ds
        xor     %ax, %ax
        mov     %ax, %ds
        mov     0x70, %ax
        cmp     $own1c, %ax
        pop     %ds
        pop     %ax
        je      iret_only               # called straight from the vector: the program is not hooked
        incw    %cs:chained
        cmpb    $0, %cs:saw_wrong
        je      7f
        incw    %cs:chained_wrong
7:      cmpb    $'s', %cs:mode
        je      iret_only
        pushal
        mov     %ss, %cs:handler_ss
        mov     %esp, %cs:handler_esp
        mov     %cs, %ax
        mov     %ax, %ss
        mov     $other_stack_top, %esp
        mov     $0x2F9, %dx
        in      %dx, %al
        mov     %al, %bl
        and     $0xFD, %al
        out     %al, %dx
        mov     %bl, %al
        or      $0x02, %al
        out     %al, %dx
        mov     $0x0A, %al              # the PIC's request register
        out     %al, $0x20
        in      $0x20, %al
        test    $0x08, %al
        jz      9f
        sti
        mov     $0x4000, %cx
8:      loop    8b
        cli
        mov     $0x0A, %al
        out     %al, $0x20
        in      $0x20, %al
        test    $0x08, %al
        jnz     9f
        incw    %cs:serial_taken
9:      mov     %cs:handler_ss, %ss
        mov     %cs:handler_esp, %esp
        popal
        iret

# The INT 1Ch handler of modes l, i, m and the IRQ lines: it acts only
# on ticks the program chains to, that is while the program's link is
# open, and notes the masks at the first (pic21_during, pica1_during).
run1c:
        push    %ax
        push    %cx
        push    %dx
        push    %ds
        push    $0
        pop     %ds
        cmpw    $run1c, 0x70
        pop     %ds
        je      .Lrun1c_end             # called straight from the vector
        incw    %cs:chained
        cmpw    $1, %cs:chained
        jne     1f
        in      $0x21, %al              # the masks while the program's link is open
        mov     %al, %cs:pic21_during
        in      $0xA1, %al
        mov     %al, %cs:pica1_during
1:      cmpw    $20, %cs:chained
        jb      .Lrun1c_end
        cmpb    $'l', %cs:mode
        je      .Llose_thre
        cmpb    $'i', %cs:mode
        jne     .Lrun1c_end
        cmpw    $0, %cs:stuck
        jne     .Lrun1c_end
        mov     $0x2FC, %dx             # i: an overrun in loopback
        in      %dx, %al
        mov     %al, %ah
        or      $0x10, %al
        out     %al, %dx
        mov     $0x2F9, %dx
        mov     $0x07, %al              # received data, THRE and line status
        out     %al, %dx
        mov     $0x2F8, %dx
        mov     $'A', %al
        out     %al, %dx
        call    wait_char
        mov     $0x2F8, %dx
        mov     $'B', %al
        out     %al, %dx
        call    wait_char
        call    wait_char
        mov     $0x2FA, %dx
        in      %dx, %al
        and     $0x0F, %al
        mov     %al, %cs:stuck
        orb     $0x80, %cs:stuck + 1    # tried, whatever came of it
        mov     $0x2FC, %dx
        mov     %ah, %al
        out     %al, %dx
        jmp     .Lrun1c_end
.Llose_thre:
        cmpw    $0, %cs:lost
        jne     .Lrun1c_end
        mov     $0x2FA, %dx
        mov     $0x4000, %cx
1:      in      %dx, %al
        and     $0x07, %al
        cmp     $0x02, %al
        je      2f
        loop    1b
        jmp     .Lrun1c_end
2:      movw    $1, %cs:lost
        jmp     .Lrun1c_end
.Lrun1c_end:
        pop     %dx
        pop     %cx
        pop     %ax
        iret

# Longer than a character at 115,200 bit/s. The time goes by in reads of
# the system control port: reading LSR would clear an overrun.
wait_char:
        push    %ax
        push    %cx
        mov     $0x2000, %cx
1:      in      $0x61, %al
        loop    1b
        pop     %cx
        pop     %ax
        ret

        .data
text_watch:     .asciz  "watch:"
text_break:     .asciz  " break="
text_ier:       .asciz  " ier="
text_mcr:       .asciz  " mcr="
text_vectors:   .asciz  " vectors="
text_eol:       .asciz  "\r\n"
t_calls:        .asciz  " calls="
t_ticks:        .asciz  " ticks="
t_cursor:       .asciz  " cursor="
t_wrong:        .asciz  " wrong="
t_rows:         .asciz  " rows="
t_answer:       .asciz  " answer="
t_shell:        .asciz  " shell="
t_chained:      .asciz  " chained="
t_serial:       .asciz  " serial="
t_broken:       .asciz  " broken="
t_ier_before:   .asciz  " ier_before="
t_mcr_before:   .asciz  " mcr_before="
t_pic21_before: .asciz  " pic21_before="
t_pica1_before: .asciz  " pica1_before="
t_pic21:        .asciz  " pic21="
t_pica1:        .asciz  " pica1="
t_keys:         .asciz  " keys="
t_shift:        .asciz  " shift="
t_shape_before: .asciz  " shape_before="
t_shape:        .asciz  " shape="
t_lost:         .asciz  " lost="
t_taken:        .asciz  " taken="
t_stuck:        .asciz  " stuck="
t_pic21_during: .asciz  " pic21_during="
t_pica1_during: .asciz  " pica1_during="
        .balign 2
# name, address of a word: printed by every mode
results:
        .word   t_ier_before, ier_before
        .word   t_mcr_before, mcr_before
        .word   t_calls, calls_if_off
        .word   t_ticks, ticks_let_through
        .word   t_cursor, cursor_calls
        .word   t_wrong, cursor_wrong
        .word   t_rows, rows
        .word   t_answer, answer
        .word   t_shell, shell_asked
        .word   t_chained, chained
        .word   t_wrong, chained_wrong
        .word   t_serial, serial_taken
        .word   t_broken, returns_broken
        .word   t_pic21_before, pic21_before
        .word   t_pica1_before, pica1_before
        .word   t_pic21, pic21_after
        .word   t_pica1, pica1_after
        .word   t_keys, keys_after
        .word   t_shift, shift_after
        .word   t_shape_before, shape_before
        .word   t_shape, shape_after
        .word   t_lost, lost
        .word   t_taken, taken
        .word   t_stuck, stuck
        .word   t_pic21_during, pic21_during
        .word   t_pica1_during, pica1_during
        .word   0
hooks:  .word   old21, old10, old1c, old08, 0
watched:
        .byte   0x08, 0x09, 0x0B, 0x1C, 0x24, 0xFF
own_segment:
        .word   0
device:                                 # a device header: next, attribute, routines, name
        .word   0xFFFF, 0xFFFF, 0, 0, 0
        .ascii  "WATCHDEV"

        .bss
        .balign 4
bss_start:
# far address, vector number, hooked flag
old21:  .space  6
old10:  .space  6
old1c:  .space  6
old08:  .space  6
        .balign 4
shell24:        .space  4
current24:      .space  4
held1c:         .space  4
tick_esp:       .space  4
handler_esp:    .space  4
expected_sp:    .space  4
vectors_before: .space  4 * 8
tick_ss:        .space  2
handler_ss:     .space  2
saved_sp:       .space  2
vectors_changed: .space 2
calls_if_off:   .space  2
ticks_let_through: .space 2
cursor_calls:   .space  2
cursor_wrong:   .space  2
rows:           .space  2
answer:         .space  2
shell_asked:    .space  2
chained:        .space  2
chained_wrong:  .space  2
serial_taken:   .space  2
returns_broken: .space  2
ier_before:     .space  2
mcr_before:     .space  2
pic21_found:    .space  2
pica1_found:    .space  2
pic21_before:   .space  2
pica1_before:   .space  2
pic21_after:    .space  2
pica1_after:    .space  2
keys_after:     .space  2
shift_after:    .space  2
shape_found:    .space  2
shape_before:   .space  2
shape_after:    .space  2
lost:           .space  2
taken:          .space  2
stuck:          .space  2
pic21_during:   .space  2
pica1_during:   .space  2
exit_code:      .space  1
mode:           .space  1
raised:         .space  1
error_ah:       .space  1
busy:           .space  1
in_call:        .space  1
saw_wrong:      .space  1
program:        .space  80
tail:           .space  130
exec_block:     .space  14
        .balign 16
                .space  512
tick_stack_top:
                .space  512
other_stack_top:
                .space  1024
stack_top:
