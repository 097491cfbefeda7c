#!/usr/bin/env bash
# Builds the project from a fresh build directory in every configuration it
# has to build cleanly in, with warnings as warnings and again with warnings as
# errors, and prints one line per build: passed, or what stopped it. A build
# passes when it configures and builds and its log holds no warning at all.
# For people, not part of tools/test.sh (each build is a whole build).
#
#   tools/build_matrix.sh [--only PATTERN] [--parallel N] [--dir DIR]
#
# --only PATTERN   only the builds whose name matches the grep pattern
# --parallel N     N builds at once (default 1; each uses all processors)
# --dir DIR        where the build directories and logs go (default build-matrix)
set -uo pipefail
cd "$(dirname "$0")/.."

only=.
parallel=1
top=build-matrix
while [ $# -gt 0 ]; do
  case "$1" in
    --only) only="$2"; shift 2 ;;
    --parallel) parallel="$2"; shift 2 ;;
    --dir) top="$2"; shift 2 ;;
    *) echo "usage: $0 [--only PATTERN] [--parallel N] [--dir DIR]" >&2; exit 2 ;;
  esac
done

tools/install-packages.sh g++ binutils cmake make python3 nlohmann-json3-dev googletest libgtest-dev libbenchmark-dev \
  clang libclang-rt-14-dev || exit 1

# name | compiler | build type | extra CMAKE_CXX_FLAGS
# (the sanitizer build optimises: g++'s flow warnings come only from an
# optimised build)
configurations=(
  "gcc-Debug|g++|Debug|"
  "gcc-Release|g++|Release|"
  "gcc-RelWithDebInfo|g++|RelWithDebInfo|"
  "gcc-MinSizeRel|g++|MinSizeRel|"
  "gcc-asan-ubsan|g++|RelWithDebInfo|-fsanitize=address,undefined"
  "clang-Debug|clang++|Debug|"
  "clang-Release|clang++|Release|"
)

jobs_each=$(nproc)
[ "$parallel" -gt 1 ] && jobs_each=$(( ($(nproc) + parallel - 1) / parallel ))
mkdir -p "$top"

# One build: a fresh directory, configure, build; its verdict in NAME.result.
build_one() {
  local name=$1 cxx=$2 type=$3 flags=$4 werror=$5
  local dir=$top/$name log=$top/$name.log
  rm -rf "$dir"
  local verdict
  if ! CXX=$cxx cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DORV_WERROR="$werror" \
         -DCMAKE_CXX_FLAGS="$flags" >"$log" 2>&1; then
    verdict="FAILED (configure)"
  elif ! cmake --build "$dir" -j"$jobs_each" >>"$log" 2>&1; then
    verdict="FAILED (build)"
  else
    verdict=passed
  fi
  local warnings
  warnings=$(grep -c -E 'warning:|CMake Warning' "$log")
  if [ "$warnings" -gt 0 ]; then
    [ "$verdict" = passed ] && verdict="FAILED"
    verdict="$verdict, $warnings warning lines"
  fi
  printf '%-34s %s (log: %s)\n' "$name" "$verdict" "$log" >"$top/$name.result"
}

names=()
for entry in "${configurations[@]}"; do
  IFS='|' read -r base cxx type flags <<<"$entry"
  for werror in OFF ON; do
    name=$base-werror-$werror
    echo "$name" | grep -q -e "$only" || continue
    names+=("$name")
    rm -f "$top/$name.result"
    build_one "$base-werror-$werror" "$cxx" "$type" "$flags" "$werror" &
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  done
done
wait

failed=0
for name in "${names[@]}"; do
  cat "$top/$name.result"
  grep -q ' passed ' "$top/$name.result" || failed=1
done
exit $failed
