#!/usr/bin/env bash
# Builds the project with the address and undefined-behaviour sanitizers
# (g++, Debug, in build-sanitize) and runs the tests that do not need DOSBox
# under them. A sanitizer's report fails the test whose program made it:
# a child process (orv, orv-modem) that reports ends with an error too.
# For people, not part of tools/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-packages.sh g++ binutils cmake make python3 nlohmann-json3-dev googletest libgtest-dev libbenchmark-dev \
  clang libclang-rt-14-dev socat ser2net locales
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DORV_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer"
cmake --build build-sanitize -j"$(nproc)"

# handle_segv, handle_sigbus, handle_sigfpe: the tests send these signals to
#   orv and expect it to put the terminal back and end by the signal, as it
#   does without a sanitizer; the sanitizer's own handler would end it with
#   a report and exit code 1 instead.
# halt_on_error: undefined behaviour ends the program instead of only being
#   reported.
asan=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The C library's own leaks (tools/lsan_suppressions.txt says which) are
# not the program's.
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan_suppressions.txt:print_suppressions=0
status=0
ASAN_OPTIONS=$asan ctest --test-dir build-sanitize -LE dosbox -E "FloodedLine|HostFault" \
  --output-on-failure -j"$(nproc)" --timeout 900 || status=1
# The flooded-line and host-fault tests compare orv's peak memory under a
# flood with its peak without one: freed memory is reused at once there, as
# without the sanitizer (its quarantine would hold every block freed under
# the flood).
ASAN_OPTIONS=$asan:quarantine_size_mb=0 ctest --test-dir build-sanitize -R "FloodedLine|HostFault" \
  --output-on-failure -j"$(nproc)" --timeout 900 || status=1
exit $status
