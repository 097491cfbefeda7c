#!/usr/bin/env bash
# Makes the guest the kernel tests boot: an initramfs with busybox, the
# built orv and the shared libraries it needs, the USB serial driver
# modules of Debian's kernel, and an init that runs one orv command and
# reports its output and exit code on the console. Beside it, KERNEL names
# the kernel image the modules belong to.
#
#   make_guest.sh OUT_DIR ORV_BINARY
#
# Everything comes from Debian's packages (linux-image-amd64, busybox-static);
# a missing part is named and the script fails.
set -euo pipefail
out=$1
orv=$2

fail() { echo "make_guest.sh: $*" >&2; exit 1; }

busybox=/bin/busybox
[ -x "$busybox" ] || fail "no $busybox: install busybox-static"
case " $("$busybox" --list | tr '\n' ' ') " in
*" cpio "*) ;;
*) fail "$busybox has no cpio: install busybox-static" ;;
esac
[ -x "$orv" ] || fail "no orv at $orv: build it first"

# The newest kernel in /boot whose modules are installed.
kernel= version=
for k in $(ls -v /boot/vmlinuz-* 2>/dev/null); do
    v=${k#/boot/vmlinuz-}
    [ -d "/lib/modules/$v" ] && { kernel=$k; version=$v; }
done
[ -n "$kernel" ] || fail "no kernel in /boot with modules in /lib/modules: install linux-image-amd64"
[ -r "$kernel" ] || fail "$kernel cannot be read (run as root, or make it readable)"

root=$out/root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules,etc}
cp "$busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"

# orv, without its debugging sections, and what the dynamic loader needs for it.
strip -o "$root/bin/orv" "$orv" 2>/dev/null || cp "$orv" "$root/bin/orv"
ldd "$orv" | while read -r a b c _; do
    lib=
    case "$b" in
    "=>") lib=$c ;;
    *) [ "${a#/}" != "$a" ] && lib=$a ;;
    esac
    [ -n "$lib" ] || continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
# The loader is reached as /lib64/... on amd64.
[ -e "$root/lib64/ld-linux-x86-64.so.2" ] || fail "ldd named no dynamic loader for $orv"

# The USB serial adapter's drivers, in the order they depend on each other.
modules="usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio"
for m in $modules; do
    f=$(find "/lib/modules/$version/kernel" \( -name "$m.ko" -o -name "$m.ko.xz" -o -name "$m.ko.zst" \
         -o -name "${m//-/_}.ko" -o -name "${m//-/_}.ko.xz" -o -name "${m//-/_}.ko.zst" \) | head -n 1)
    [ -n "$f" ] || fail "module $m not in /lib/modules/$version"
    case "$f" in
    *.xz) xz -dc "$f" > "$root/lib/modules/$m.ko" ;;
    *.zst) zstd -dcq "$f" > "$root/lib/modules/$m.ko" ;;
    *) cp "$f" "$root/lib/modules/$m.ko" ;;
    esac
done
echo "$modules" > "$root/etc/modules"

cp "$(dirname "$0")/guest_init.sh" "$root/init"
chmod 755 "$root/init"

(cd "$root" && find . | LC_ALL=C sort | "$busybox" cpio -o -H newc 2>/dev/null) > "$out/initramfs.cpio.new"
mv "$out/initramfs.cpio.new" "$out/initramfs.cpio"
echo "$kernel" > "$out/KERNEL.new"
mv "$out/KERNEL.new" "$out/KERNEL"
rm -rf "$root"
echo "make_guest.sh: $out/initramfs.cpio for $kernel"
