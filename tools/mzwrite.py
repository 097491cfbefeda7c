#!/usr/bin/env python3
"""Writes an MS-DOS MZ executable from the DOS build's linked ELF file.

The ELF file holds the program's one 64 KB segment (code, data, bss and
stack, addressed from 0) and, apart from it, the section .farimage with
the image area. The executable's load module is the image area, padded to
a paragraph, then the segment's code and data; bss and stack are the
minimum allocation beyond the load module. CS and SS are the segment's
paragraph in the load module, IP the ELF entry, SP the symbol __stack_top.
Nothing needs relocating: the program takes its segments from CS at run
time and finds the image area at the start of its load module.

--report prints the executable's size and conventional-memory need.
"""

import argparse
import struct
import sys

SHT_PROGBITS, SHT_NOBITS, SHT_SYMTAB = 1, 8, 2
SHF_ALLOC = 0x2
SEGMENT_LIMIT = 0x10000
FAR_SECTION = ".farimage"


def read_elf(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise SystemExit("%s: not a 32-bit little-endian ELF file" % path)
    (e_entry,) = struct.unpack_from("<I", data, 24)
    (e_shoff,) = struct.unpack_from("<I", data, 32)
    e_shentsize, e_shnum, e_shstrndx = struct.unpack_from("<HHH", data, 46)
    sections = []
    for i in range(e_shnum):
        fields = struct.unpack_from("<IIIIIIIIII", data, e_shoff + i * e_shentsize)
        sections.append(dict(name_at=fields[0], type=fields[1], flags=fields[2], addr=fields[3],
                             offset=fields[4], size=fields[5], link=fields[6]))
    names = sections[e_shstrndx]
    for s in sections:
        end = data.index(b"\0", names["offset"] + s["name_at"])
        s["name"] = data[names["offset"] + s["name_at"]:end].decode()
    symbols = {}
    for s in sections:
        if s["type"] != SHT_SYMTAB:
            continue
        strings = sections[s["link"]]
        for at in range(s["offset"], s["offset"] + s["size"], 16):
            name_at, value = struct.unpack_from("<II", data, at)
            end = data.index(b"\0", strings["offset"] + name_at)
            symbols[data[strings["offset"] + name_at:end].decode()] = value
    return data, e_entry, sections, symbols


def build(elf_path):
    data, entry, sections, symbols = read_elf(elf_path)
    near = bytearray()
    far = b""
    memory_end = 0
    for s in sections:
        if not s["flags"] & SHF_ALLOC or s["size"] == 0:
            continue
        if s["name"] == FAR_SECTION:
            far = data[s["offset"]:s["offset"] + s["size"]]
            continue
        end = s["addr"] + s["size"]
        if end > SEGMENT_LIMIT:
            raise SystemExit("section %s ends at 0x%X, past the program's 64 KB segment"
                             % (s["name"], end))
        memory_end = max(memory_end, end)
        if s["type"] == SHT_PROGBITS:
            if len(near) < end:
                near += bytes(end - len(near))
            near[s["addr"]:end] = data[s["offset"]:s["offset"] + s["size"]]
    if "__stack_top" not in symbols:
        raise SystemExit("no __stack_top symbol: the linker script gives the stack")
    stack_top = symbols["__stack_top"]
    far = far + bytes(-len(far) % 16)
    segment = len(far) // 16
    if segment > 0xFFFF:
        raise SystemExit("the image area is larger than real mode can address")
    module = far + bytes(near)
    extra = max(stack_top, memory_end) - len(near)
    min_alloc = (extra + 15) // 16
    header_paragraphs = 2
    file_size = header_paragraphs * 16 + len(module)
    pages = (file_size + 511) // 512
    last_page = file_size % 512
    header = struct.pack("<2sHHHHHHHHHHHHH", b"MZ", last_page, pages, 0, header_paragraphs,
                         min_alloc, min_alloc, segment, stack_top, 0, entry, segment, 0x1C, 0)
    header += bytes(header_paragraphs * 16 - len(header))
    figures = dict(file_size=file_size, load_module=len(module), min_alloc=min_alloc * 16,
                   memory=len(module) + min_alloc * 16, far=len(far), near=len(near),
                   segment_end=max(stack_top, memory_end))
    return header + module, figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("elf")
    ap.add_argument("exe")
    ap.add_argument("--report", action="store_true")
    args = ap.parse_args()
    exe, figures = build(args.elf)
    with open(args.exe, "wb") as f:
        f.write(exe)
    if args.report:
        print("%s: %d bytes; load module %d bytes (image area %d, code and data %d) + "
              "minimum allocation %d bytes = %d bytes of conventional memory besides the PSP; "
              "segment used to 0x%04X"
              % (args.exe, figures["file_size"], figures["load_module"], figures["far"],
                 figures["near"], figures["min_alloc"], figures["memory"], figures["segment_end"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
