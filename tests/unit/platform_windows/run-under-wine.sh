#!/usr/bin/env bash
# Runs a Windows test program under Wine in a prefix of its own (made once
# in the cache folder, with Wine's null display driver so that windows can
# be made without an X server), then ends that prefix's wineserver.
#   run-under-wine.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
prefix=${ZK_WINE_PROC_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/zynkolvar/wine-proc-prefix}
wine=/usr/lib/wine/wine64
export WINEPREFIX=$prefix WINEDEBUG=-all
mkdir -p "$(dirname "$prefix")"
if [ ! -f "$prefix/.zk-prepared" ]; then
  "$wine" wineboot -i >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
  /usr/lib/wine/wineserver -w
  touch "$prefix/.zk-prepared"
fi
status=0
"$wine" "$@" || status=$?
/usr/lib/wine/wineserver -k || true
exit "$status"
