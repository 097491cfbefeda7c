#!/usr/bin/env bash
# Builds everything and runs every test (unit, whole runs on the simulated PC,
# two-process runs over a pty and TCP, the freestanding check, short fuzz runs,
# the DOS program under DOSBox).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-packages.sh g++ binutils cmake make python3 nlohmann-json3-dev googletest libgtest-dev libbenchmark-dev \
  clang libclang-rt-14-dev socat dosbox ser2net parallel locales chromium fonts-dejavu-core
tools/install-packages.sh qemu-system-x86 linux-image-amd64 busybox-static # tests/kernel: the guest and its kernel
tools/install-packages.sh python3-jsonschema # tests/gang: the results' schema
tools/install-packages.sh dpkg-dev man-db # tests/install: the package's dependencies, man -l
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_WERROR=ON
cmake --build build -j"$(nproc)"
# The real-time flow-control rows that measure latencies run one at a time
# after the rest (RUN_SERIAL), so that the suite's own load is not theirs.
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 900 | tee build/ctest-output.txt || status=$?
# The ten slowest tests, so that a slow one is seen when it lands.
echo "The ten slowest tests:"
sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .* \([0-9.]*\) sec$/\2 \1/p' build/ctest-output.txt |
  sort -rn | awk 'NR <= 10 { printf "%9.2f s  %s\n", $1, $2 }'
# ctest's own closing line stays the last one.
grep -E '^[0-9]+% tests passed' build/ctest-output.txt || true
exit "$status"
