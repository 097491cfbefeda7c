# PROBE.COM: a tiny DOS program that checks the DOSBox harness itself.
#
#   PROBE [digits] [t] [k] [s] [w]
#
# Prints "probe" and a line end; t prints "ticks=" and the low word of the
# BIOS tick count in decimal (the harness times programs with it); k reads one key without echo (INT 21h 07h,
# so a redirected standard input) and prints "key=" and it; s sends the 64
# bytes 0x41 to 0x80 on COM2 at 115,200 bit/s and waits until the UART says
# its transmitter is empty; w then waits 4 BIOS ticks. Ends with the number
# the digits give (low 8 bits) as its exit code.
.code16
.text
.globl _start
_start:
    xor %bp, %bp                # exit code
    xor %di, %di                # flags: 1 key, 2 send, 4 wait, 8 ticks
    mov $0x81, %si
    mov $0x80, %bx
    movzbw (%bx), %cx           # length of the command tail
    jcxz .Lparsed
.Lnext:
    lodsb
    cmp $'0', %al
    jb .Lletter
    cmp $'9', %al
    ja .Lletter
    sub $'0', %al
    xor %ah, %ah
    imul $10, %bp, %bp
    add %ax, %bp
    jmp .Lloop
.Lletter:
    or $0x20, %al
    cmp $'k', %al
    jne 1f
    or $1, %di
1:  cmp $'s', %al
    jne 2f
    or $2, %di
2:  cmp $'w', %al
    jne 3f
    or $4, %di
3:  cmp $'t', %al
    jne .Lloop
    or $8, %di
.Lloop:
    loop .Lnext
.Lparsed:
    mov $hello, %dx
    mov $9, %ah
    int $0x21

    test $8, %di
    jz .Lnoticks
    mov $ticksare, %dx
    mov $9, %ah
    int $0x21
    push %ds
    mov $0x40, %ax
    mov %ax, %ds
    mov (0x6c), %ax
    pop %ds
    mov $10, %bx
    xor %cx, %cx
1:  xor %dx, %dx                # digits onto the stack, lowest first
    div %bx
    push %dx
    inc %cx
    test %ax, %ax
    jnz 1b
1:  pop %dx
    add $'0', %dl
    mov $2, %ah
    int $0x21
    loop 1b
    mov $crlf, %dx
    mov $9, %ah
    int $0x21
.Lnoticks:

    test $1, %di
    jz .Lnokey
    mov $keyis, %dx
    mov $9, %ah
    int $0x21
    mov $7, %ah
    int $0x21
    mov %al, %dl
    mov $2, %ah
    int $0x21
    mov $crlf, %dx
    mov $9, %ah
    int $0x21
.Lnokey:

    test $2, %di
    jz .Lnosend
    mov $0x2fb, %dx             # divisor latch: 1 (115,200 bit/s)
    mov $0x80, %al
    out %al, %dx
    mov $0x2f8, %dx
    mov $1, %al
    out %al, %dx
    inc %dx
    xor %al, %al
    out %al, %dx
    mov $0x2fb, %dx             # 8N1
    mov $3, %al
    out %al, %dx
    mov $0x2fa, %dx             # FIFOs off
    xor %al, %al
    out %al, %dx
    mov $0x2fc, %dx             # DTR, RTS
    mov $3, %al
    out %al, %dx
    mov $0x2f9, %dx             # no UART interrupts
    xor %al, %al
    out %al, %dx
    mov $64, %cx
    mov $0x41, %bl
.Lsend:
    mov $0x2fd, %dx
1:  in %dx, %al
    test $0x20, %al
    jz 1b
    mov $0x2f8, %dx
    mov %bl, %al
    out %al, %dx
    inc %bl
    loop .Lsend
    mov $0x2fd, %dx
1:  in %dx, %al
    test $0x40, %al
    jz 1b
.Lnosend:

    test $4, %di
    jz .Ldone
    push %ds
    mov $0x40, %ax
    mov %ax, %ds
    mov (0x6c), %bx
    add $4, %bx
1:  cmp (0x6c), %bx
    jne 1b
    pop %ds

.Ldone:
    mov %bp, %ax
    mov $0x4c, %ah
    int $0x21

hello: .ascii "probe\r\n$"
keyis: .ascii "key=$"
ticksare: .ascii "ticks=$"
crlf:  .ascii "\r\n$"
