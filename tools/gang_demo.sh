#!/usr/bin/env bash
# A production line on this machine, to watch: N ptys, each with an
# orv-modem at its far end (the stand-in writes its flash without delay, so
# the line sets the pace), three of them faulty (silent, a CRC error in the
# modem code, XOFF for ever), and orv-gang over them all on this terminal.
#
#   tools/gang_demo.sh [BUILD_DIR] [PORTS] [-- SWITCHES]
#
# BUILD_DIR defaults to build, PORTS to 8, SWITCHES to /B=115200. The
# gang's exit code is the script's; the far ends are ended with it.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
n=${2:-8}
shift $(( $# < 2 ? $# : 2 ))
[ "${1:-}" = "--" ] && shift
switches=("$@")
[ ${#switches[@]} -gt 0 ] || switches=(/B=115200)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
quick=flash-write-us-per-byte=0,erase-ms=100,calc-ms=50,restart-ms=300
ports=()
for i in $(seq 1 "$n"); do
  options=$quick
  case $i in
    3) options=$quick,silent ;;
    5) options=$quick,fail-code=25@150000 ;;
    7) options=$quick,xoff-code=forever@150000 ;;
  esac
  "$build/orv-modem" --pty --options "$options" --timeout 600 >"$work/modem-$i.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    line=$(head -n 1 "$work/modem-$i.out" 2>/dev/null || true)
    [ -n "$line" ] && break
    sleep 0.05
  done
  [ -n "$line" ] || { echo "gang_demo: orv-modem $i gave no pty" >&2; exit 2; }
  ports+=("$line")
done
rc=0
"$build/orv-gang" "${ports[@]}" -- "${switches[@]}" || rc=$?
exit $rc
