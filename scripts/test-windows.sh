#!/usr/bin/env bash
# The Windows step of the tests: installs the cross toolchain and Wine
# (install-deps.sh --windows), builds OpenSSL for mingw64 (cached),
# cross-builds the programs and the unit tests (build-windows.sh) and runs
# the tests under Wine through ctest, in a Wine prefix of this build's own
# under the cache folder, whose wineserver is ended afterwards.
#   test-windows.sh [BUILD_DIR]   (default build-windows)
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$REPO/build-windows}
jobs=${ZK_JOBS:-$(nproc)}

"$REPO/scripts/install-deps.sh" --windows
"$REPO/scripts/build-windows.sh" "$dir"

wine=/usr/lib/wine/wine64
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zynkolvar/wine
mkdir -p "$cache"
WINEPREFIX="$cache/unit-$(printf '%s' "$dir" | sha256sum | cut -c1-12)"
export WINEPREFIX WINEDEBUG=-all
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
# Made once (about 3 s); the tests in parallel would otherwise race to make it.
[ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1
ctest --test-dir "$dir" --output-on-failure -j"$jobs"
