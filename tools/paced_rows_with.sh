#!/usr/bin/env bash
# The paced-line rows (tests/host/paced_line_test.cpp) or the stall rows
# (tests/host/stall_test.cpp) against another program: another commit's
# orv, or this tree's with a patch applied (a fault put back). This tree's
# test, far end and fixtures run against it, so the script shows what a
# change to the program mended, and that the rows fail on the fault.
#
#   tools/paced_rows_with.sh COMMIT|PATCH [BUILD_DIR] [GTEST_FILTER] [TEST_PROGRAM...]
#
# COMMIT: a commit of this repository. PATCH: a file of changes that
# `git apply` puts on this tree's HEAD (tests/host/faults/ holds some).
# BUILD_DIR (default build) must hold this tree's test programs, orv-modem
# and the small test images (tests/small_images); the filter defaults to
# the two stall rows at 115,200 bit/s, TEST_PROGRAM to host_paced_tests
# (also host_paced_slow_tests, host_paced_load_tests, host_paced_ten_tests,
# host_stall_tests; several run one after another, each with the filter,
# against the one build). The other program is built in a temporary worktree,
# which is removed after, with the small test images in place of the
# shipped ones, as the rows' own orv-small carries them.
# Prints the tests' own output; exits 1 when any of them failed.
set -euo pipefail
what=${1:?usage: tools/paced_rows_with.sh COMMIT|PATCH [BUILD_DIR] [GTEST_FILTER] [TEST_PROGRAM...]}
build=$(cd "${2:-build}" 2>/dev/null && pwd) || { echo "paced_rows_with: no build directory ${2:-build}" >&2; exit 2; }
filter=${3:-'*StoppedEachStream115200*:*StoppedFiveTimes115200*'}
shift $(($# < 3 ? $# : 3))
tests=()
for t in "${@:-host_paced_tests}"; do tests+=("$build/tests/host/$t"); done
small=$build/tests/small_images
for p in "${tests[@]}" "$build/orv-modem"; do
  [ -x "$p" ] || { echo "paced_rows_with: $p is not built" >&2; exit 2; }
done
for f in "$small/loader.bin" "$small/modem_code.bin"; do
  [ -f "$f" ] || { echo "paced_rows_with: $f is missing (configure $build again)" >&2; exit 2; }
done
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
patch=
if [ -f "$what" ]; then
  patch=$(cd "$(dirname "$what")" && pwd)/$(basename "$what")
  commit=$(git -C "$repo" rev-parse HEAD)
else
  commit=$what
  git -C "$repo" rev-parse --verify --quiet "$commit^{commit}" >/dev/null ||
    { echo "paced_rows_with: $commit is neither a file nor a commit here" >&2; exit 2; }
fi

work=$(mktemp -d)
cleanup() {
  git -C "$repo" worktree remove --force "$work/tree" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
git -C "$repo" worktree add --detach "$work/tree" "$commit" >/dev/null
if [ -n "$patch" ]; then
  git -C "$work/tree" apply "$patch" ||
    { echo "paced_rows_with: $what does not apply to HEAD any more" >&2; exit 2; }
fi
# The small images as the program's own, cut into three chunks as orv-small's are.
cp "$small/loader.bin" "$small/modem_code.bin" "$work/tree/images/"
size=$(stat -c %s "$small/modem_code.bin")
cat >"$work/tree/images/CMakeLists.txt" <<CMAKE
include(\${CMAKE_SOURCE_DIR}/tools/embed/embed.cmake)
set(ORV_SHIPPED_CHUNKS 8000 8005 $((size - 16005)) CACHE INTERNAL "")
orv_add_image_store(orv_images_shipped loader.bin modem_code.bin CHUNKS \${ORV_SHIPPED_CHUNKS})
CMAKE
cmake -S "$work/tree" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$work/build" --target orv -j 6 >"$work/make.log" 2>&1 ||
  { tail -n 30 "$work/make.log" >&2; exit 1; }

rc=0
for t in "${tests[@]}"; do
  echo "paced_rows_with: orv at $(git -C "$repo" rev-parse --short "$commit")${patch:+ with $what}," \
    "small images, rows $filter of $(basename "$t")"
  PACED_LINE_PROGRAM=$work/build/orv STALL_PROGRAM=$work/build/orv "$t" --gtest_filter="$filter" || rc=1
done
exit $rc
