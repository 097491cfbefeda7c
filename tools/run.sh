#!/usr/bin/env bash
# Builds the programs the README names (orv, orv-modem, orv-trace, orv-gang
# and the DOS program build/dos/ORV.EXE; no tests) and runs orv, on its
# built-in defaults unless ORV_ settings say otherwise: with no ORV_COMn set,
# COM2 is the built-in modem stand-in. Extra arguments are passed to orv.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "tools/run.sh: $*" >&2; }
# The test libraries too: configuring the tree looks for them.
tools/install-packages.sh g++ binutils cmake make python3 nlohmann-json3-dev googletest libgtest-dev libbenchmark-dev
if [ -f build/CMakeCache.txt ]; then
  say "building the programs in build/ (only what changed)"
else
  say "building the programs in build/ for the first time (about a minute on 6 cores, longer on fewer)"
fi
start=$(date +%s)
log=build/run-build.log
mkdir -p build
# The build's own progress, on one line while it goes, when there is a terminal to show it on.
show_progress() {
  if [ -t 2 ]; then
    while IFS= read -r line; do
      case $line in "["*"%]"*) printf '\r  %-76.76s' "$line" >&2 ;; esac
    done
    printf '\r%78s\r' '' >&2
  else
    cat >/dev/null
  fi
}
# pipefail: the pipeline fails when the build does.
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build build -j"$(nproc)" --target orv orv-modem orv-trace orv-gang orv_dos; } 2>&1 |
  tee "$log" | show_progress; then
  say "the build failed; the end of its output ($log):"
  tail -n 30 "$log" >&2
  exit 1
fi
say "built in $(($(date +%s) - start)) s: build/orv, build/orv-modem, build/orv-trace, build/orv-gang, build/dos/ORV.EXE"
exec build/orv "$@"
