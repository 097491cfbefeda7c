/* One 64 KB segment for code, data, bss and stack, addressed from 0; the
   image area is kept apart and goes in front of it in the executable. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.*) *(.ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "a global needs a constructor; the DOS start-up runs none")
  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  .stack (NOLOAD) : ALIGN(16) {
    . += 8192;
    __stack_top = .;
  }
  ASSERT(__stack_top <= 0xFFF0, "code, data, bss and stack no longer fit one 64 KB segment")

  .farimage 0x100000 : { KEEP(*(.farimage)) }

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.group) }
}
