#!/usr/bin/env bash
# Builds the downloader and runs it on its built-in defaults (COM2 wired to the
# built-in modem stand-in). Extra arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-packages.sh g++ binutils cmake make python3
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target orv orv-modem >/dev/null
exec build/orv "$@"
