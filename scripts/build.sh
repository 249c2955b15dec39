#!/usr/bin/env bash
# build.sh [BUILD_DIR] [CMAKE_OPTION...]: configures (once) and builds.
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$REPO/build}
shift || true
cmake -S "$REPO" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
