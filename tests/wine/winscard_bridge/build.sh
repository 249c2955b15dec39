#!/usr/bin/env bash
# build.sh OUT_DIR: builds the test WinSCard bridge (OUT_DIR/winscard.dll.so,
# a Wine builtin DLL) with gcc and winegcc. scripts/wine-run.sh calls it.
set -euo pipefail
SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${1:?usage: build.sh OUT_DIR}
mkdir -p "$out"
# The pcsc-lite side sees only pcsc-lite's headers, the Windows side only Wine's.
# shellcheck disable=SC2046  # pkg-config's flags are words on purpose
gcc -std=c11 -O2 -fPIC -Wall -Wextra -Werror $(pkg-config --cflags libpcsclite) \
  -c "$SRC/pcsc_lite_calls.c" -o "$out/pcsc_lite_calls.o"
/usr/lib/wine/winegcc -m64 -shared -O2 -Wall -Wextra -Werror "$SRC/winscard.spec" "$SRC/winscard_exports.c" \
  "$out/pcsc_lite_calls.o" -lpcsclite -o "$out/winscard.dll"
rm -f "$out/pcsc_lite_calls.o"
test -f "$out/winscard.dll.so"
