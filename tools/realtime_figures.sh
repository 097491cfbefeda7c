#!/usr/bin/env bash
# How closely a real-time download keeps to its own schedule.
#
#   tools/realtime_figures.sh [BUILD_DIR] [RATE...]
#
# BUILD_DIR defaults to build, the rates to 115200 and 9600. For each rate:
#
#  - wall / virtual: the same download with the built-in modem stand-in
#    (ORV_COM2=modem, its own timing), once in virtual time and once in real
#    time. Virtual: the time of the last line of the virtual run's trace (the
#    modem code's verdict; the program ends right after it). Wall: the real
#    run's process, start to end. A real-time run that loses no line time
#    gives 1.000; the goal is at most 1.002.
#
# and at the first rate:
#
#  - line use: the modem-code stream as orv-modem hears it at the far end of
#    a pty, measured by tools/line_use.py from orv-modem's trace. The
#    stand-in writes its flash without delay, so that the line and not the
#    modem's pace (XOFF) sets the stream's speed. The goal is at least 99.5%.
#
# The real-time runs go side by side; the longest (9,600 bit/s) takes about
# six minutes. Exits 0 when every run ended 0 and each figure meets its goal.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" 2>/dev/null && pwd) || { echo "realtime_figures: no build directory ${1:-build}" >&2; exit 2; }
shift || true
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(115200 9600)
orv=$build/orv
modem=$build/orv-modem
for p in "$orv" "$modem"; do
  [ -x "$p" ] || { echo "realtime_figures: $p is not built" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

ns() { date +%s%N; }

# One real-time run with the built-in stand-in: its exit code and wall time.
real_run() {
  local rate=$1 dir=$work/real-$1
  mkdir -p "$dir"
  local start end rc=0
  start=$(ns)
  (cd "$dir" && ORV_CLOCK=real ORV_COM2=modem timeout 1200 "$orv" /P /Q "/B=$rate" \
     >out.txt 2>err.txt </dev/null) || rc=$?
  end=$(ns)
  echo "$rc $((end - start))" >"$dir/result"
}

# The download over a pty to orv-modem, which writes the trace line use is taken from.
pty_run() {
  local rate=$1 dir=$work/pty-$1
  mkdir -p "$dir"
  "$modem" --pty --rate "$rate" --options flash-write-us-per-byte=0 --trace "$dir/modem-trace.txt" \
    --timeout 600 >"$dir/modem.out" 2>"$dir/modem.err" &
  local mp=$! line="" rc=0 mrc=0
  for _ in $(seq 200); do
    line=$(head -n 1 "$dir/modem.out" 2>/dev/null || true)
    [ -n "$line" ] && break
    sleep 0.05
  done
  if [ -z "$line" ]; then
    kill "$mp" 2>/dev/null || true
    echo "no-pty 1" >"$dir/result"
    return
  fi
  (cd "$dir" && ORV_CLOCK=real ORV_COM2=$line timeout 600 "$orv" /P /Q "/B=$rate" \
     >out.txt 2>err.txt </dev/null) || rc=$?
  wait "$mp" || mrc=$?
  echo "$rc $mrc" >"$dir/result"
}

for rate in "${rates[@]}"; do
  real_run "$rate" &
  pids+=($!)
done
pty_run "${rates[0]}" &
pids+=($!)

# The virtual runs meanwhile: quick, and deterministic.
declare -A virtual_ns
for rate in "${rates[@]}"; do
  dir=$work/virtual-$rate
  mkdir -p "$dir"
  rc=0
  (cd "$dir" && ORV_CLOCK=virtual ORV_COM2=modem ORV_TRACE=trace.txt "$orv" /P /Q "/B=$rate" \
     >out.txt 2>err.txt </dev/null) || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "realtime_figures: the virtual run at $rate bit/s ended $rc" >&2
    cat "$dir/out.txt" >&2
    exit 1
  fi
  # "   68134.239 COM2 R 0x14 115200": milliseconds with three decimals.
  last=$(tail -n 1 "$dir/trace.txt" | awk '{ split($1, t, "."); print t[1] * 1000000 + t[2] * 1000 }')
  virtual_ns[$rate]=$last
done

for p in "${pids[@]}"; do wait "$p" || true; done
pids=()

ok=0
for rate in "${rates[@]}"; do
  read -r rc wall <"$work/real-$rate/result"
  if [ "$rc" -ne 0 ]; then
    echo "realtime_figures: the real-time run at $rate bit/s ended $rc" >&2
    cat "$work/real-$rate/out.txt" "$work/real-$rate/err.txt" >&2
    ok=1
    continue
  fi
  awk -v r="$rate" -v w="$wall" -v v="${virtual_ns[$rate]}" 'BEGIN {
    q = w / v
    printf "wall / virtual at %d bit/s: wall %.3f s, virtual %.3f s: %.5f (goal at most 1.002)\n", r, w / 1e9, v / 1e9, q
    exit q <= 1.002 ? 0 : 1 }' || ok=1
done

rate=${rates[0]}
read -r rc mrc <"$work/pty-$rate/result"
if [ "$rc" != 0 ] || [ "$mrc" != 0 ]; then
  echo "realtime_figures: the download over a pty at $rate bit/s: orv ended $rc, orv-modem $mrc" >&2
  cat "$work/pty-$rate/out.txt" "$work/pty-$rate/modem.out" "$work/pty-$rate/modem.err" >&2 2>/dev/null || true
  ok=1
else
  echo -n "line use at the far end of a pty at $rate bit/s: "
  python3 "$here/line_use.py" "$work/pty-$rate/modem-trace.txt" --min 99.5 || ok=1
fi
exit $ok
