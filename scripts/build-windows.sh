#!/usr/bin/env bash
# Cross-builds the Windows programs (ZynKolvarAgent.exe, ZynKolvarDeploy.exe,
# ZynKolvarMonitor.exe, ZynMonitorRestart.exe, ZynTerminateService.exe)
# and the unit tests that need no Qt, with mingw-w64 and the static OpenSSL
# of scripts/build-openssl-mingw.sh (built or reused from its cache first).
#   build-windows.sh [--test-hooks] [BUILD_DIR]
# BUILD_DIR defaults to build-windows (build-windows-hooks for the test
# build); the programs land in BUILD_DIR/bin, the tests in BUILD_DIR/tests.
# The tests run under Wine through ctest (CMAKE_CROSSCOMPILING_EMULATOR):
# scripts/test-windows.sh does that with a private Wine prefix.
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

hooks=OFF
if [ "${1:-}" = "--test-hooks" ]; then
  hooks=ON
  shift
fi
default=$REPO/build-windows
[ "$hooks" = ON ] && default=$REPO/build-windows-hooks
dir=${1:-$default}
jobs=${ZK_JOBS:-$(($(nproc) < 6 ? $(nproc) : 6))}

openssl=$("$REPO/scripts/build-openssl-mingw.sh")
wine=${ZK_WINE64:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

# The tests run with their own Wine prefix (WINEPREFIX from the environment
# of ctest, see test-windows.sh) and without Wine's debug chatter.
cmake -S "$REPO" -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOPENSSL_ROOT_DIR="$openssl" \
  -DZK_WERROR=ON -DZK_TEST_HOOKS="$hooks" -DZK_BUILD_TESTS="$([ "$hooks" = ON ] && echo OFF || echo ON)" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="env;WINEDEBUG=-all;$wine" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
cmake --build "$dir" -j"$jobs"
