#!/usr/bin/env bash
# The Windows step of the tests: installs the cross toolchain and Wine
# (install-deps.sh --windows), builds OpenSSL for mingw64 (cached),
# cross-builds the programs and the unit tests (build-windows.sh), runs the
# tests under Wine through ctest, then the agent itself: a deployment made
# by the Windows ZynKolvarDeploy, AtmEcho over TLS from the agent's test build
# told to serve peers of unknown owner (Wine's TCP table names none), and
# the same connection refused without that switch and by the release build
# with it. Wine runs in prefixes of its own under the cache folder, whose
# wineserver is ended afterwards. The agent part takes the machine-wide
# lock of the agent ports (/tmp/zk-integration.lock) itself.
#   test-windows.sh [BUILD_DIR]   (default build-windows; the test build in BUILD_DIR-hooks)
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$REPO/build-windows}
jobs=${ZK_JOBS:-$(nproc)}

"$REPO/scripts/install-deps.sh" --windows
"$REPO/scripts/build-windows.sh" "$dir"
"$REPO/scripts/build-windows.sh" --test-hooks "$dir-hooks"

wine=/usr/lib/wine/wine64
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zynkolvar/wine
mkdir -p "$cache"
WINEPREFIX="$cache/unit-$(printf '%s' "$dir" | sha256sum | cut -c1-12)"
export WINEPREFIX WINEDEBUG=-all
stop_wine() { /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
# Made once (about 3 s); the tests in parallel would otherwise race to make it.
[ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1
# Wine's null display driver: windows exist (the agent's hidden window for
# close requests) without an X server. Wine reads it when its server starts,
# so the server that wrote it is let go first.
if ! grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
ctest --test-dir "$dir" --output-on-failure -j"$jobs"

# --- The agent under Wine ------------------------------------------------------
# The deployment lies in the user's own profile of the prefix: the kit
# refuses a folder below one that others may change (Wine shows /tmp as
# such, and Windows has no sticky folders).
profile="$WINEPREFIX/drive_c/users/$(id -un)"
# Named outside ASCII (and outside any ANSI code page's Latin letters), so
# the kit and the agent are shown to take such paths from their command line.
work=$(mktemp -d "$profile/zk-agent-check-部署.XXXXXX")
winwork="C:\\users\\$(id -un)\\$(basename "$work")"
agent_pid=
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  stop_wine
  rm -rf "$work"
}
trap cleanup EXIT
"$wine" "$dir/bin/ZynKolvarDeploy.exe" init "$winwork\\deployment" >/dev/null
conf="$winwork\\deployment\\agent.conf"

# Starts one agent (program, then environment assignments), waits until it
# listens, asks for AtmEcho and ends it; prints the answer (empty when the
# connection was refused).
ask_agent() {
  local program=$1
  shift
  env "$@" "$wine" "$program" --config "$conf" >"$work/agent.out" 2>&1 &
  agent_pid=$!
  local port=
  for _ in $(seq 1 100); do
    port=$(sed -n 's|.*listening on https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/agent.out")
    [ -n "$port" ] && break
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    cat "$work/agent.out" >&2
    echo "test-windows: $program did not start listening" >&2
    return 1
  fi
  curl -sS --max-time 20 --cacert "$work/deployment/tls/ca.pem" -H "User-Agent: Mozilla/5.0 Chrome/120.0" \
    "https://127.0.0.1:$port/ZynKolvar?a0=https%3A%2F%2Fwww.zyn-demo.localhost%2Fbank%2Fpage.html&a1=get&a2=AtmEcho" \
    2>/dev/null || true
  kill "$agent_pid" 2>/dev/null
  wait "$agent_pid" 2>/dev/null || true
  agent_pid=
}

check_agent() {
  local answer
  answer=$(ask_agent "$dir-hooks/bin/ZynKolvarAgent.exe" ZK_TEST_ACCEPT_UNKNOWN_PEER=1)
  case "$answer" in
    ZYNKolvar*';;'*) echo "agent under Wine (test build, unknown peers served): AtmEcho answered $answer" ;;
    *) echo "test-windows: the test build did not answer AtmEcho (got '$answer')" >&2; return 1 ;;
  esac
  answer=$(ask_agent "$dir-hooks/bin/ZynKolvarAgent.exe")
  [ -z "$answer" ] || { echo "test-windows: the test build served an unknown peer unasked: $answer" >&2; return 1; }
  answer=$(ask_agent "$dir/bin/ZynKolvarAgent.exe" ZK_TEST_ACCEPT_UNKNOWN_PEER=1)
  [ -z "$answer" ] || { echo "test-windows: the release build served an unknown peer: $answer" >&2; return 1; }
  if grep -q ZK_TEST_ACCEPT_UNKNOWN_PEER "$dir/bin/ZynKolvarAgent.exe"; then
    echo "test-windows: the release build carries the test hook" >&2
    return 1
  fi
  echo "agent under Wine: an unknown peer refused by the test build without the switch and by the release build"
}
export -f ask_agent check_agent
export wine conf work dir
flock /tmp/zk-integration.lock bash -c check_agent
