#!/usr/bin/env bash
# The paced-line rows (tests/host/paced_line_test.cpp) against another
# commit's orv: this tree's test, far end and fixtures, the older program.
# Shows what a change to the program mended on the same rows.
#
#   tools/paced_rows_with.sh COMMIT [BUILD_DIR] [GTEST_FILTER]
#
# BUILD_DIR (default build) must hold this tree's host_paced_tests and
# orv-modem; the filter defaults to the two stall rows at 115,200 bit/s.
# COMMIT's orv is built in a temporary worktree, which is removed after.
# Prints the test's own output; exits with the test's status.
set -euo pipefail
commit=${1:?usage: tools/paced_rows_with.sh COMMIT [BUILD_DIR] [GTEST_FILTER]}
build=$(cd "${2:-build}" 2>/dev/null && pwd) || { echo "paced_rows_with: no build directory ${2:-build}" >&2; exit 2; }
filter=${3:-'*StoppedEachStream115200*:*StoppedFiveTimes115200*'}
tests=$build/tests/host/host_paced_tests
for p in "$tests" "$build/orv-modem"; do
  [ -x "$p" ] || { echo "paced_rows_with: $p is not built" >&2; exit 2; }
done
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
git -C "$repo" rev-parse --verify --quiet "$commit^{commit}" >/dev/null ||
  { echo "paced_rows_with: $commit is not a commit here" >&2; exit 2; }

work=$(mktemp -d)
cleanup() {
  git -C "$repo" worktree remove --force "$work/tree" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
git -C "$repo" worktree add --detach "$work/tree" "$commit" >/dev/null
cmake -S "$work/tree" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$work/build" --target orv -j "$(nproc)" >"$work/make.log" 2>&1 ||
  { tail -n 30 "$work/make.log" >&2; exit 1; }

echo "paced_rows_with: orv at $(git -C "$repo" rev-parse --short "$commit"), rows $filter"
set +e
PACED_LINE_PROGRAM=$work/build/orv "$tests" --gtest_filter="$filter"
rc=$?
set -e
exit $rc
