#!/usr/bin/env bash
# Proves that the system folders build for a freestanding target: each source
# in run/, protocol/, link/ and base/ is compiled on its own, for the host and for the
# real-mode DOS target (g++ -m16 with the DOS runtime's headers), with no exceptions, no
# RTTI and no hosted library, and every symbol its object needs from outside
# the system must be a platform interface or one of the few C library calls
# the DOS runtime provides.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cxx=${CXX:-g++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

allowed_libc='printf putchar fopen fgetc fclose memcpy memset'
allowed_platform='port_in port_out get_vector set_vector disable_interrupts enable_interrupts
save_interrupt_state restore_interrupt_state call_previous_handler hardware_poll_point
bios_data_read bios_data_write set_terminate_handler
console_break_checking console_set_break_checking console_set_break_handler console_direct_char console_clear
console_goto console_set_attribute console_set_background console_write console_put_char
console_set_cursor console_restore_mode console_key_waiting console_read_key console_open_file
image_store expected_image_crc image_byte'

shopt -s nullglob
sources=("$top"/run/*.cpp "$top"/protocol/*.cpp "$top"/link/*.cpp "$top"/base/*.cpp)
if [ ${#sources[@]} -eq 0 ]; then
  echo "no system sources found" >&2
  exit 1
fi

# A real-mode program is not position-independent: -fno-pie keeps the host
# compiler from asking for a global offset table the DOS link has no use for.
for src in "${sources[@]}"; do
  obj="$work/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"
  "$cxx" -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector \
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-pie -O2 -Wall -Wextra -Werror \
    -I"$top" -c "$src" -o "$obj"
done

# The same sources for the real target, as ORV.EXE builds them: g++ for a
# 16-bit 386, with only the DOS runtime's own headers. The build passes its
# compiler and flags (DOS_CXX, DOS_CXXFLAGS); run by hand, these stand in.
dos_cxx=${DOS_CXX:-g++}
dos_flags_default="-std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti \
  -fno-pie -fno-pic -fno-asynchronous-unwind-tables -fno-threadsafe-statics \
  -fno-stack-protector -fno-tree-loop-distribute-patterns -O2 -mregparm=3 -Wall -Wextra -Werror \
  -nostdinc -isystem $top/platform/dos/include -I$top"
read -r -a dos_flags <<< "${DOS_CXXFLAGS:-$dos_flags_default}"
if ! command -v "$dos_cxx" >/dev/null; then
  echo "freestanding check: $dos_cxx is needed to compile for the DOS target" >&2
  exit 1
fi
for src in "${sources[@]}"; do
  "$dos_cxx" "${dos_flags[@]}" -c "$src" \
    -o "$work/dos_$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o16"
done

# Names defined by one system object and used by another are fine.
nm --defined-only -C "$work"/*.o "$work"/*.o16 | awk 'NF>=3 {print}' | sed -E 's/^[0-9a-f]+ [A-Za-z] //; s/\(.*$//' | sort -u > "$work/defined"
printf '%s\n' $allowed_libc $allowed_platform | sort -u > "$work/allowed"

status=0
for obj in "$work"/*.o "$work"/*.o16; do
  while read -r name; do
    [ -z "$name" ] && continue
    if ! grep -qxF -- "$name" "$work/defined" && ! grep -qxF -- "$name" "$work/allowed"; then
      echo "$(basename "$obj"): needs '$name', which the DOS runtime does not provide" >&2
      status=1
    fi
  done < <(nm -u -C "$obj" | sed -E 's/^ *U //; s/\(.*$//')
done
# Global records are constant-initialised: the small DOS runtime runs no
# constructors before main.
for obj in "$work"/*.o "$work"/*.o16; do
  if objdump -h "$obj" | grep -q -E '\.(init_array|ctors)'; then
    echo "$(basename "$obj"): needs start-up code to initialise its globals" >&2
    status=1
  fi
done
if [ $status -eq 0 ]; then
  echo "freestanding check: ${#sources[@]} system sources, for the host and for -m16, only allowed external symbols"
fi
exit $status
