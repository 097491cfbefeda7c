#!/bin/sh
# Several stations driven at once with GNU parallel, as the README's recipe
# does it over ssh, and their JSON gathered into one table. Here every
# station is a directory of this machine reached through station_ssh.sh
# instead of ssh (the network part is ssh's own); each station has its own
# ports file of stand-ins, run in virtual time.
#
#   across_stations_test.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
command -v parallel >/dev/null || { echo "GNU parallel is not installed (tools/test.sh installs it)"; exit 1; }
work=$(mktemp -d)
trap '[ -n "${GANG_KEEP:-}" ] || rm -rf "$work"' EXIT
export GANG_STATIONS="$work/stations"
# orv-gang and orv are on each station's PATH, as an installation puts them.
export PATH="$build:$PATH"
export ORV_CLOCK=virtual

mkdir -p "$GANG_STATIONS/line-1" "$GANG_STATIONS/line-2" "$GANG_STATIONS/line-3"
printf 'modem\nmodem\n' >"$GANG_STATIONS/line-1/ports.txt"
printf '# fixture 2\nmodem:fail-code=25@150000\nmodem\n' >"$GANG_STATIONS/line-2/ports.txt"
printf 'modem:silent\n' >"$GANG_STATIONS/line-3/ports.txt"

# The recipe: one job per station, pinned to it by its host group; each
# station's gang writes its JSON, which comes back as the job's output.
cd "$work"
parallel --will-cite --ssh "$here/station_ssh.sh" --hostgroups \
  -S @line-1/line-1 -S @line-2/line-2 -S @line-3/line-3 --results results \
  'orv-gang --station {} --ports ports.txt --json gang.json -- /B=115200 >gang.log; cat gang.json' \
  ::: line-1@line-1 line-2@line-2 line-3@line-3 </dev/null || true

for s in line-1 line-2 line-3; do
  [ -s "results/1/$s/stdout" ] || {
    echo "no results from station $s; its standard error:"
    cat "results/1/$s/stderr"
    exit 1
  }
done
rc=0
orv-gang --gather results/1/*/stdout >table.txt || rc=$?
cat table.txt
fail() { echo "FAILED: $*"; exit 1; }
[ "$rc" -eq 1 ] || fail "the gathered table's exit code is $rc, not 1 (two ports failed)"
grep -q '^station  port ' table.txt || fail "no station column"
[ "$(grep -cE '^line-1 +modem +ok +0 ' table.txt)" -eq 2 ] || fail "line-1's two good ports"
grep -qE '^line-2 +modem:fail-code=25@150000 +FAILED +25 ' table.txt || fail "line-2's CRC failure"
grep -qE '^line-2 +modem +ok +0 ' table.txt || fail "line-2's good port"
grep -qE '^line-3 +modem:silent +FAILED +15 ' table.txt || fail "line-3's silent modem"
grep -q '^3 of 5 ports succeeded$' table.txt || fail "the count"
# Each failure's sentence is the one its station's gang gave.
sentence=$(sed -n 's/.*"port":"modem:silent".*"sentence":"\([^"]*\)".*/\1/p' results/1/line-3/stdout)
[ -n "$sentence" ] || fail "line-3's JSON has no sentence"
grep -qF "$sentence" table.txt || fail "line-3's sentence is not in the table"
echo "across stations: passed"
