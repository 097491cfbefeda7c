#!/usr/bin/env bash
# Formats the tree's C++ sources with clang-format and the .clang-format at
# the top. With --check, changes nothing and lists the files it would change
# (exit status 1 when there are any).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null; then
  echo "format.sh: $formatter is needed (Debian package clang-format)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  status=0
  for f in "${files[@]}"; do
    if ! "$formatter" --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      status=1
    fi
  done
  exit $status
fi
printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P 8 "$formatter" --style=file -i
