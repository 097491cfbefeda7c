#!/usr/bin/env bash
# CPU time of orv during a real-time download over a pty, against orv-modem.
#
#   tools/measure_cpu.sh [BUILD_DIR] [RATE] [MODEM_OPTIONS]
#
# BUILD_DIR defaults to build, RATE to 115200. The stand-in's options default
# to a quick modem (no flash write time), so the line itself sets the pace.
# Prints orv's user and system time, its wall time and the average share of
# one core, and orv-modem's verdict on the download.
set -euo pipefail
build=${1:-build}
rate=${2:-115200}
options=${3:-$(cat "$(dirname "$0")/../tests/support/fixtures/quick_standin_options.txt")}
orv=$build/orv
modem=$build/orv-modem
for p in "$orv" "$modem"; do
  [ -x "$p" ] || { echo "measure_cpu: $p is not built" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "measure_cpu: needs /usr/bin/time (Debian package time)" >&2; exit 2; }

work=$(mktemp -d)
modem_pid=
cleanup() {
  if [ -n "$modem_pid" ] && kill -0 "$modem_pid" 2>/dev/null; then kill "$modem_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$modem" --pty --rate "$rate" --options "$options" --timeout 300 >"$work/modem.out" 2>"$work/modem.err" &
modem_pid=$!
for _ in $(seq 100); do
  [ -s "$work/modem.out" ] && break
  sleep 0.05
done
line=$(head -n 1 "$work/modem.out")
[ -n "$line" ] || { echo "measure_cpu: orv-modem gave no pty" >&2; cat "$work/modem.err" >&2; exit 1; }

set +e
ORV_CLOCK=real ORV_COM2=$line /usr/bin/time -f '%U %S %e' -o "$work/time" \
  timeout 300 "$orv" /p /q "/b=$rate" >"$work/orv.out" 2>"$work/orv.err" </dev/null
orv_rc=$?
wait "$modem_pid"
modem_rc=$?
modem_pid=
set -e

read -r user sys wall <"$work/time"
share=$(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { printf "%.1f", (w > 0) ? 100 * (u + s) / w : 0 }')
echo "orv at $rate bit/s over $line: exit $orv_rc"
echo "  user ${user} s, system ${sys} s, wall ${wall} s: ${share}% of one core on average"
echo "orv-modem: exit $modem_rc: $(tail -n 1 "$work/modem.out")"
[ "$orv_rc" -eq 0 ] && [ "$modem_rc" -eq 0 ]
