#!/usr/bin/env bash
# The Windows desktop tests alone, for working on the dialogs (test.sh runs
# them within the whole integration suite against the Windows agent): the
# agent's Win32 dialogs (the card re-insert dialog with its message box, the
# file-open dialog, the PIN pad) of the
# Windows test build under Wine on a real X session: Xvfb, the openbox
# window manager and Wine's X11 driver, driven with xdotool's real input
# events, against the private pcscd and the virtual card (through the test
# WinSCard bridge) and stand-in browsers under Wine. These are the Linux
# agent's X-session tests with the program as a parameter
# (ZK_WINDOWS_BIN_DIR), not copies. Wine runs in a prefix of its own under
# the cache folder (ZK_WINE_CACHE), whose wineserver the tests end. Takes
# the machine-wide lock of the agent ports and pcscd itself.
#   test-windows-desktop.sh [LINUX_BUILD_DIR] [WINDOWS_TEST_BUILD_DIR]
# (defaults build, for ZynKolvarDeploy and the virtual card, and
# build-windows-hooks, built here when it is missing)
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
linux=${1:-$REPO/build}
windows=${2:-$REPO/build-windows-hooks}

[ -x "$windows/bin/ZynKolvarAgent.exe" ] || "$REPO/scripts/build-windows.sh" --test-hooks "$windows"
export ZK_WINE_CACHE=${ZK_WINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zynkolvar/wine-desktop}
# The bridge and the prefix are made before the lock is taken.
"$REPO/scripts/wine-run.sh" --prepare

cd "$REPO"
exec 9>/tmp/zk-integration.lock
flock 9
export ZK_BIN_DIR="$linux/bin" ZK_WINDOWS_BIN_DIR="$windows/bin"
/usr/bin/python3 -m pytest -q -p no:cacheprovider -k "reinsert or file" \
  tests/integration/test_transactions.py tests/integration/test_file_transfer.py
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/integration/test_pin_pad.py
