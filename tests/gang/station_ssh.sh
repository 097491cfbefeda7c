#!/bin/sh
# A stand-in for ssh for the stations test: "station_ssh.sh HOST -- COMMAND"
# runs COMMAND here, in the directory $GANG_STATIONS/HOST, as ssh would run
# it on HOST in its login directory. GNU parallel calls it as its --ssh; the
# rest of parallel's remote machinery (its worker, --results) is its own.
host=$1
shift
[ "$1" = "--" ] && shift
cd "$GANG_STATIONS/$host" || exit 255
# sshd gives every session its login shell in SHELL, and parallel's remote
# worker runs the job with it; a caller without SHELL (a CI runner) would
# otherwise leave the worker nothing to run the job with.
SHELL=/bin/sh
export SHELL
exec sh -c "$*"
