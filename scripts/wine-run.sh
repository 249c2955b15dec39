#!/usr/bin/env bash
# wine-run.sh PROGRAM [ARGS...]: runs one Windows program under the project's
# own Wine prefix, with the test WinSCard bridge (tests/wine/winscard_bridge)
# in place of Wine's winscard.dll, so the program's smart-card calls reach the
# machine's pcscd. Wine loads its own builtin DLLs before any in WINEDLLPATH,
# so the run uses a private Wine tree: links to the system's Wine files, its
# loader and ntdll.so copied (Wine finds its DLLs relative to them), and no
# winscard.dll, so that the bridge in WINEDLLPATH is the one found. The program's exit code, stdout and stderr pass through;
# the process that runs the program is this script's own pid (exec), so a
# caller that ends it ends the program.
#
# The tree, the prefix (created on first use) and the bridge (built on first
# use, by the hash of its sources) live in ${ZK_WINE_CACHE:-${XDG_CACHE_HOME:-~/.cache}/zynkolvar};
# ZK_WINE_PREFIX names another prefix (one wineserver each, so parallel
# runs of different work trees never share one);
# nothing of the system's Wine is changed: the bridge is found only through
# this run's WINEDLLPATH. Needs wine64, wine64-tools (winegcc), libwine-dev and
# libpcsclite-dev. Extra environment for the program passes through as usual.
#
#   wine-run.sh --prepare   build the bridge and create the prefix, run nothing
#   wine-run.sh --bridge    print the folder of the built bridge
#   wine-run.sh --prefix    print the prefix's folder (created if need be)
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BRIDGE_SRC=$REPO/tests/wine/winscard_bridge
SYSTEM_WINE=/usr/lib/wine/wine64
SYSTEM_WINE_LIB=/usr/lib/x86_64-linux-gnu/wine
WINESERVER=/usr/lib/wine/wineserver64
WINEGCC=/usr/lib/wine/winegcc
CACHE=${ZK_WINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zynkolvar}
PREFIX=${ZK_WINE_PREFIX:-$CACHE/wine-prefix}

die() { echo "wine-run: $*" >&2; exit 127; }

[[ $# -ge 1 ]] || die "usage: wine-run.sh PROGRAM [ARGS...] | --prepare | --bridge"
for tool in "$SYSTEM_WINE" "$WINESERVER" "$WINEGCC"; do
  [[ -x $tool ]] || die "$tool is missing (Debian packages wine64, wine64-tools)"
done
mkdir -p "$CACHE"

# Everything that builds or creates in the cache happens under this lock, so
# parallel runs find a finished bridge and a finished prefix.
exec 8>"$CACHE/wine-run.lock"
flock -w 300 8 || die "another run holds $CACHE/wine-run.lock"

# --- the bridge, cached by the hash of its sources and of the tools ---
bridge_hash=$(cd "$BRIDGE_SRC" && { cat pcsc_lite_calls.h pcsc_lite_calls.c winscard_exports.c winscard.spec \
  build.sh; "$WINEGCC" --version 2>&1 | head -1; gcc --version | head -1; } | sha256sum | cut -c1-16)
BRIDGE=$CACHE/winscard-bridge/$bridge_hash
if [[ ! -f $BRIDGE/winscard.dll.so ]]; then
  work=$(mktemp -d "$CACHE/winscard-bridge.XXXXXX")
  if ! "$BRIDGE_SRC/build.sh" "$work" >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    rm -rf "$work"
    die "the WinSCard bridge did not build"
  fi
  mkdir -p "$CACHE/winscard-bridge"
  rm -rf "$BRIDGE"
  mv "$work" "$BRIDGE"
fi

# --- the private Wine tree, one per build of Wine ---
wine_hash=$(cat "$SYSTEM_WINE" "$SYSTEM_WINE_LIB/x86_64-unix/ntdll.so" | sha256sum | cut -c1-16)
TREE=$CACHE/wine-tree/$wine_hash
if [[ ! -x $TREE/lib/wine/wine64 ]]; then
  work=$(mktemp -d "$CACHE/wine-tree.XXXXXX")
  lib=$work/lib/x86_64-linux-gnu/wine
  mkdir -p "$work/lib/wine" "$work/share" "$lib/x86_64-unix" "$lib/x86_64-windows"
  ln -s /usr/share/wine "$work/share/wine"
  [[ -d $SYSTEM_WINE_LIB/i386-windows ]] && ln -s "$SYSTEM_WINE_LIB/i386-windows" "$lib/i386-windows"
  ln -s "$SYSTEM_WINE_LIB"/x86_64-unix/* "$lib/x86_64-unix/"
  ln -s "$SYSTEM_WINE_LIB"/x86_64-windows/* "$lib/x86_64-windows/"
  rm "$lib/x86_64-unix/ntdll.so" "$lib/x86_64-windows/winscard.dll"
  cp "$SYSTEM_WINE_LIB/x86_64-unix/ntdll.so" "$lib/x86_64-unix/ntdll.so"
  cp "$SYSTEM_WINE" "$work/lib/wine/wine64"
  mkdir -p "$CACHE/wine-tree"
  rm -rf "$TREE"
  mv "$work" "$TREE"
fi
WINE=$TREE/lib/wine/wine64

export WINEPREFIX=$PREFIX
export WINESERVER
export WINEDEBUG=${ZK_WINEDEBUG:--all}
export WINEARCH=win64
# No Mono or Gecko installer prompts; winscard from the bridge (a builtin
# found through WINEDLLPATH before Wine's own).
export WINEDLLOVERRIDES="mscoree,mshtml=;winscard=b"
export WINEDLLPATH=$BRIDGE

if [[ ! -f $PREFIX/.zk-ready ]]; then
  "$WINE" wineboot --init >/dev/null 2>&1 || die "wineboot could not create $PREFIX"
  "$WINESERVER" -w
  # The tree has no winscard.dll, so wineboot made no placeholder for it; the
  # system's builtin in system32 is one: loading it makes Wine look for the
  # builtin winscard by name, and the bridge in WINEDLLPATH is what it finds.
  cp "$SYSTEM_WINE_LIB/x86_64-windows/winscard.dll" "$PREFIX/drive_c/windows/system32/winscard.dll"
  touch "$PREFIX/.zk-ready"
fi

case $1 in
  --prepare) exit 0 ;;
  --bridge) echo "$BRIDGE"; exit 0 ;;
  --prefix) echo "$PREFIX"; exit 0 ;;
esac
[[ -f $1 ]] || die "no program $1"
exec 8>&-
exec "$WINE" "$@"
