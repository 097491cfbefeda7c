#!/bin/sh
# A stand-in for ssh for the stations test: "station_ssh.sh HOST -- COMMAND"
# runs COMMAND here, in the directory $GANG_STATIONS/HOST, as ssh would run
# it on HOST in its login directory. GNU parallel calls it as its --ssh; the
# rest of parallel's remote machinery (its worker, --results) is its own.
host=$1
shift
[ "$1" = "--" ] && shift
cd "$GANG_STATIONS/$host" || exit 255
exec sh -c "$*"
