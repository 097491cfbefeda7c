#!/bin/sh
# The guest's init: loads the drivers its line needs, runs one orv command
# on that line and reports on the console what orv printed and how it
# ended, then powers the guest off. What to run comes on the kernel's
# command line (the kernel hands unknown NAME=VALUE words to init):
#   orvline=ttyS1|ttyUSB0   the device orv's COM2 is wired to
#   orvargs=/P,/Q,/B=115200 orv's arguments, commas for spaces
#   orvtrace=1              also report orv's line trace, less its bytes
# Every line the test reads begins with "orv-guest: ".
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

say() { echo "orv-guest: $*"; }
end() {
    sync
    reboot -f
    sleep 5
}

say "booted, kernel $(uname -r)"
line=/dev/${orvline:-ttyS1}
case "$line" in
/dev/ttyUSB*)
    for m in $(cat /etc/modules); do
        if ! err=$(insmod "/lib/modules/$m.ko" 2>&1); then
            say "module $m did not load: $err"
            end
        fi
        say "module $m loaded"
    done
    ;;
esac
# A USB adapter is there once the bus has been enumerated.
n=0
while [ ! -c "$line" ] && [ $n -lt 100 ]; do
    sleep 0.1
    n=$((n + 1))
done
if [ ! -c "$line" ]; then
    say "no device $line after 10 s"
    end
fi
say "line $line is there"

args=$(echo "$orvargs" | tr ',' ' ')
trace=
[ "$orvtrace" = 1 ] && trace=/tmp/trace.txt
cd /tmp
say "running orv $args on $line"
# shellcheck disable=SC2086
[ -n "$trace" ] && export ORV_TRACE=$trace
ORV_CLOCK=real ORV_COM2=$line /bin/orv $args </dev/null >/tmp/out.txt 2>&1
code=$?
say "output begins"
cat /tmp/out.txt
echo
say "output ends"
if [ -n "$trace" ]; then
    grep -v ' [TR] 0x' "$trace" | sed 's/^/orv-guest: trace /'
fi
say "exit code $code"
end
