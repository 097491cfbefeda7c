# Start-up code, interrupt entry stubs and far thunks of the DOS build.
#
# Plain 16-bit code: the far calls, segment pushes and IRETs here must keep
# their 16-bit forms. The C++ code (g++ -m16) expects CS = DS = ES = SS,
# the direction flag clear and ESP's upper half zero; it calls and returns
# with 32-bit return addresses (calll / retl).

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        # Only 8086 instructions until the processor is known to be a 386:
        # an 8086 keeps flags bits 12-15 set, a 286 in real mode keeps them clear.
        pushf                           # the flags as DOS left them, put back after
        pushf
        pop     %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      .Lnot_386
        pushf
        pop     %ax
        or      $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        test    $0x7000, %ax
        jz      .Lnot_386
        popf

        cli
        movw    %cs, %ax
        movw    %ax, %ss
        movl    $__stack_top, %esp
        sti
        movw    %es, %bx                # the PSP, as DOS starts an EXE
        movw    %ax, %ds
        movw    %ax, %es
        cld
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movzwl  %bx, %eax               # first argument in EAX (-mregparm=3)
        calll   dos_main
        movb    $0x4C, %ah              # end with the exit code in AL
        int     $0x21

.Lnot_386:
        movw    %cs, %ax
        movw    %ax, %ds
        movw    $.Lnot_386_text, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4CFF, %ax
        int     $0x21

        .section .rodata
.Lnot_386_text:
        .ascii  "ORV needs a 386 or later processor.\r\n$"

        .text
# Interrupt entry: save what the C++ handler may change, load the
# program's segments, and leave a foreign stack (the tick can come while
# DOS or the BIOS runs on its own) for the private one. Interrupts that
# come on the program's own stack, the foreground's or a handler's, stay
# on it. The private stack is entered where the innermost frame of ours
# ends, never at its top again while a frame is on it: an interrupt let
# through on some other stack by a handler we called must not overwrite
# the frame of the one that called it.
.macro  ENTER_PROGRAM
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushal
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ss, %dx
        movl    %esp, %ebx
        cmpw    %ax, %dx
        je      1f
        movw    %ax, %ss
        movl    dos_isr_stack_free, %esp
        jmp     2f
1:      movzwl  %sp, %esp
2:      pushl   %ebx
        pushl   %edx
        pushl   dos_isr_stack_free
        movl    %esp, dos_isr_stack_free
        cld
.endm

.macro  LEAVE_PROGRAM
        popl    dos_isr_stack_free
        popl    %edx
        popl    %ebx
        movw    %dx, %ss
        movl    %ebx, %esp
        popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
.endm

# Entry stub k keeps SI, puts 4k in it and goes on at dos_entry_common,
# which calls handler k. A handler that chains (call_previous_handler, as
# its last act) leaves the far address in dos_chain_far; the stub jumps
# there once every register, the stack included, is as the interrupt found
# it, so the previous handler runs with the interrupted program's
# registers and its own IRET ends the interrupt. Interrupts stay off from
# the clearing of dos_chain_far to the jump: nothing else can change it.
.macro  ENTRY_STUB k
        .globl  dos_entry_\k
dos_entry_\k:
        pushw   %si
        movw    $4 * \k, %si
        jmp     dos_entry_common
.endm

        ENTRY_STUB 0
        ENTRY_STUB 1
        ENTRY_STUB 2
        ENTRY_STUB 3

dos_entry_common:
        ENTER_PROGRAM
        movl    $0, dos_chain_far
        calll   *dos_entry_handlers(%si)
        LEAVE_PROGRAM
        popw    %si
        cmpl    $0, %cs:dos_chain_far
        je      1f
        ljmpw   *%cs:dos_chain_far
1:      iretw

# A far thunk, called near from C++: runs a saved far handler as its
# interrupt would, flags pushed for its IRET.
.macro  FAR_THUNK k
        .globl  dos_far_thunk_\k
dos_far_thunk_\k:
        pushfw
        lcallw  *dos_far_vectors + 4 * \k
        retl
.endm

        FAR_THUNK 0
        FAR_THUNK 1
        FAR_THUNK 2
        FAR_THUNK 3

# INT 23h, Ctrl-Break: DOS calls it from inside a console call on the
# program's stack. IRET goes on; a far return with carry set ends the program.
        .globl  dos_break_entry
dos_break_entry:
        ENTER_PROGRAM
        calll   *dos_break_handler
        movl    %eax, dos_break_result
        LEAVE_PROGRAM
        cmpl    $0, %cs:dos_break_result
        je      1f
        iretw
1:      stc
        lretw

# INT 24h, critical error: DOS asks it with interrupts on, from inside a
# DOS call, what to do. Fail (3) where DOS offers it (3.1 and later, AH
# bit 3): the call then fails as any failed call does. Else Ignore (0): the
# call goes on as if done. Never Abort, which would end the program with
# its handlers still installed, nor Retry, which could wait for ever.
        .globl  dos_critical_entry
dos_critical_entry:
        movb    $0, %al
        testb   $0x08, %ah
        jz      1f
        cmpb    $0, %cs:dos_can_fail
        je      1f
        movb    $3, %al
1:      iretw

# The PSP's terminate address (INT 22h): DOS jumps here whenever the
# program ends, on the parent's stack, the program's memory already given
# back but not yet used. An end that DOS chose (a critical error answered
# with Ignore where DOS allows only Abort, say) finds the program's handlers
# still installed; the C++ handler puts them back, once, before DOS goes on
# to the parent's own terminate address with the registers it gave.
        .globl  dos_terminate_entry
dos_terminate_entry:
        pushfw
        cli
        ENTER_PROGRAM
        movl    dos_terminate_handler, %eax
        movl    $0, dos_terminate_handler
        testl   %eax, %eax
        jz      1f
        calll   *%eax
        cli
1:      LEAVE_PROGRAM
        popfw
        ljmpw   *%cs:dos_parent_terminate

        .data
        .balign 4
dos_isr_stack_free:
        .long   dos_isr_stack_top

        .bss
        .balign 4
        .globl  dos_chain_far
dos_chain_far:
        .long   0
        .globl  dos_terminate_handler
dos_terminate_handler:
        .long   0
        .globl  dos_parent_terminate
dos_parent_terminate:
        .long   0
        .globl  dos_can_fail
dos_can_fail:
        .byte   0
        .balign 4
dos_break_result:
        .long   0
        .balign 16
dos_isr_stack:
        .space  2048
dos_isr_stack_top:

        .section .note.GNU-stack, "", @progbits
