# VECTORS.COM: prints the interrupt vectors 08h, 09h, 0Bh, 0Ch, 1Ch and 23h
# as DOS gives them (INT 21h 35h), "vv=ssss:oooo" one a line, through DOS
# standard output, so that a batch file can keep them in a file.
        .code16
        .text
        .globl  _start
_start:
        mov     $vectors, %si
.Lnext:
        lodsb
        cmp     $0xFF, %al
        je      .Ldone
        mov     %al, %bl
        call    hex_byte
        mov     $'=', %dl
        call    put
        mov     %bl, %al
        mov     $0x35, %ah
        push    %si
        int     $0x21                   # ES:BX = the vector
        pop     %si
        mov     %bx, %di
        mov     %es, %ax
        call    hex_word
        mov     $':', %dl
        call    put
        mov     %di, %ax
        call    hex_word
        mov     $'\r', %dl
        call    put
        mov     $'\n', %dl
        call    put
        jmp     .Lnext
.Ldone:
        mov     $0x4C00, %ax
        int     $0x21

hex_word:                               # AX
        push    %ax
        mov     %ah, %al
        call    hex_byte
        pop     %ax
hex_byte:                               # AL
        push    %ax
        shr     $4, %al
        call    hex_digit
        pop     %ax
hex_digit:                              # low nibble of AL
        push    %ax
        and     $0x0F, %al
        add     $'0', %al
        cmp     $'9', %al
        jbe     1f
        add     $'A' - '9' - 1, %al
1:      mov     %al, %dl
        call    put
        pop     %ax
        ret

put:                                    # DL, through standard output
        push    %ax
        mov     $0x02, %ah
        int     $0x21
        pop     %ax
        ret

vectors:
        .byte   0x08, 0x09, 0x0B, 0x0C, 0x1C, 0x23, 0xFF
