#!/usr/bin/env python3
"""ORV.EXE as DOS loads it.

DOS puts the load module (the file after its header) at the PSP + 0x10
paragraphs, starts the program at CS:IP and SS:SP from the header (both
segments relative to the load module) and gives it at least the minimum
allocation beyond the load module. The program expects CS = SS = its one
64 KB segment, SP below 0x10000 so that ESP's upper half is zero, its bss
and stack inside that allocation, and the image area at the start of the
load module, where image_byte reads each chunk at the paragraph the chunk
table gives.

The linked program is read with binutils (nm, objcopy), not with the
writer's own reading of it.
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_harness  # noqa: E402


need = dosbox_harness.need


def symbols(elf):
    out = subprocess.run(["nm", elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def section_bytes(elf, name):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "section.bin")
        subprocess.run(["objcopy", "-O", "binary", "--only-section=" + name, elf, path], check=True)
        with open(path, "rb") as f:
            return f.read()


def section_addresses(elf):
    out = subprocess.run(["objdump", "-h", elf], check=True, capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 7 and parts[0].isdigit():
            found[parts[1]] = (int(parts[3], 16), int(parts[2], 16))   # VMA, size
    return found


class ExeLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.elf = need("ORV_ELF")
        with open(need("ORV_EXE"), "rb") as f:
            cls.exe = f.read()
        with open(need("ORV_LOADER_IMAGE"), "rb") as f:
            cls.loader = f.read()
        with open(need("ORV_CODE_IMAGE"), "rb") as f:
            cls.code = f.read()
        (cls.magic, cls.last_page, cls.pages, cls.relocations, cls.header_paragraphs, cls.min_alloc,
         cls.max_alloc, cls.ss, cls.sp, _, cls.ip, cls.cs, cls.reloc_at, _) = \
            struct.unpack_from("<2sHHHHHHHHHHHHH", cls.exe, 0)
        cls.module = cls.exe[cls.header_paragraphs * 16:]
        cls.sym = symbols(cls.elf)
        cls.sections = section_addresses(cls.elf)

    def near(self, offset, length):
        at = self.cs * 16 + offset
        return self.module[at:at + length]

    def test_header_describes_the_file_and_the_program(self):
        self.assertEqual(self.magic, b"MZ")
        self.assertEqual(self.pages, (len(self.exe) + 511) // 512)
        self.assertEqual(self.last_page, len(self.exe) % 512)
        self.assertEqual(self.relocations, 0, "nothing in the program needs a segment fixup")
        self.assertGreaterEqual(self.reloc_at, 0x1C)
        self.assertEqual(self.cs, self.ss, "code, data and stack share one segment")
        self.assertEqual(self.ip, self.sym["_start"])
        self.assertEqual(self.sp, self.sym["__stack_top"])
        self.assertLessEqual(self.sp, 0xFFF0)
        self.assertEqual(self.sp % 2, 0)
        self.assertGreaterEqual(self.max_alloc, self.min_alloc)

    def test_segment_holds_code_and_data_and_allocation_covers_bss_and_stack(self):
        in_file = len(self.module) - self.cs * 16
        for name in (".text", ".rodata", ".data"):
            if name not in self.sections:
                continue
            vma, size = self.sections[name]
            with self.subTest(name):
                self.assertLessEqual(vma + size, in_file)
                self.assertEqual(self.near(vma, size), section_bytes(self.elf, name))
        # Everything past the file's end up to the stack top is the allocation's.
        self.assertGreaterEqual(self.min_alloc * 16, self.sym["__stack_top"] - in_file)
        self.assertGreaterEqual(self.sym["__bss_start"], in_file - 15)
        self.assertLessEqual(self.sym["__bss_end"], self.sym["__stack_top"])

    def test_chunk_table_finds_the_images_in_front_of_the_segment(self):
        store = self.sym["image_store"]
        loader_start, loader_length, table, count = struct.unpack_from("<HHIH", self.near(store, 12))
        self.assertGreaterEqual(count, 1)
        chunks = [struct.unpack_from("<HH", self.near(table + 4 * c, 4)) for c in range(count)]

        def read(start, length):
            # The area lies below the segment: no chunk may reach into it.
            self.assertLessEqual(start * 16 + length, self.cs * 16)
            return self.module[start * 16:start * 16 + length]

        self.assertEqual(read(loader_start, loader_length), self.loader)
        self.assertEqual(b"".join(read(s, n) for s, n in chunks), self.code)
        self.assertEqual([n for _, n in chunks], [59950, 60005, 60005, 60005, 60005, 19850])


if __name__ == "__main__":
    unittest.main()
