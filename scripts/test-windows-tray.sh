#!/usr/bin/env bash
# The Windows tray monitor and its tools end to end under Wine: the
# [windows] cases of tests/e2e (ZynTerminateService.exe against stand-ins
# named as the agent, the monitor's icon in Wine's own tray window on a real
# X server, Xvfb + openbox, its menu's Restart and Stop clicked with
# xdotool, the icon following the agent's state file). Wine runs in a prefix
# of its own under the cache folder with its X11 driver at 200 % scale (the
# icons' per-monitor DPI path), whose wineserver is ended afterwards. The
# tests end processes by name: they run under the machine-wide lock.
#   test-windows-tray.sh [BUILD_DIR]   (default build-windows; built first when it lacks the monitor)
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$REPO/build-windows}
[ -x "$dir/bin/ZynKolvarMonitor.exe" ] || "$REPO/scripts/build-windows.sh" "$dir"

wine=/usr/lib/wine/wine64
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zynkolvar/wine
mkdir -p "$cache"
WINEPREFIX="$cache/tray-$(printf '%s' "$dir" | sha256sum | cut -c1-12)"
export WINEPREFIX WINEDEBUG=-all
stop_wine() { /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
[ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1
# 192 dots per inch (200 %); Wine reads it when its server starts, so the
# server that wrote it is let go first.
if ! grep -q '"LogPixels"=dword:000000c0' "$WINEPREFIX/user.reg" 2>/dev/null; then
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi

ZK_WINDOWS_BIN_DIR="$dir/bin" flock /tmp/zk-integration.lock \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$REPO/tests/e2e" -k windows
