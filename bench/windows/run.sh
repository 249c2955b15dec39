#!/bin/bash
# Windows benchmark, under Wine: fresh-connection requests (new TCP and TLS
# handshake each) of GetAPIVersion against the Windows ZynKolvarAgent, and
# the same client against tls_baseline_server (a minimal Winsock + OpenSSL
# TLS server built the same way: mingw-w64, the same static OpenSSL) with
# the same certificate and key answering the very same bytes, both under
# Wine in the same prefix, measured in alternating batches in one run by
# the spine benchmark's client (a Linux program). Prints requests per
# second, p50 and p99 latency of both and the agent/baseline ratio per
# request (target: at most 1.1, exit status 1 above it), and the agent's
# start-up: from its start to its first answer.
#
# The agent is its test build told to serve peers of unknown owner
# (ZK_TEST_ACCEPT_UNKNOWN_PEER=1): Wine's TCP table names no socket's owner,
# so the release build refuses every client there.
#
# Settings (environment):
#   ZK_BIN_DIR          Linux folder with ZynKolvarDeploy and zk_spine_client; when
#                       unset they are built in ZK_BUILD_DIR (default build-bench/)
#   ZK_WINDOWS_BIN_DIR  the agent's Windows test build (default build-windows-hooks/bin)
#   ZK_WINDOWS_BENCH_DIR  tls_baseline_server.exe (default build-windows/bench);
#                       both Windows folders are built by scripts/build-windows.sh when missing
#   ZK_WINE_PREFIX      the Wine prefix (see scripts/wine-run.sh)
#   WINDOWS_REQUESTS    measured requests per server (default 500)
#   WINDOWS_WARMUP      unmeasured requests per server first (default 20)
#   WINDOWS_SECONDS     time limit of the measurement (default 120)
#   WINDOWS_TARGET      the ratio to meet (default 1.1)
# Only 127.0.0.1 is ever contacted. Starts an agent: run it under
# flock /tmp/zk-integration.lock.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
requests="${WINDOWS_REQUESTS:-500}"
warmup="${WINDOWS_WARMUP:-20}"
seconds="${WINDOWS_SECONDS:-120}"
target="${WINDOWS_TARGET:-1.1}"
wine_run="$repo/scripts/wine-run.sh"

if [ -n "${ZK_BIN_DIR:-}" ]; then
  bin="$ZK_BIN_DIR"
else
  build="${ZK_BUILD_DIR:-$repo/build-bench}"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target ZynKolvarDeploy zk_spine_client >/dev/null
  bin="$build/bin"
fi
winbin="${ZK_WINDOWS_BIN_DIR:-$repo/build-windows-hooks/bin}"
winbench="${ZK_WINDOWS_BENCH_DIR:-$repo/build-windows/bench}"
[ -f "$winbin/ZynKolvarAgent.exe" ] || "$repo/scripts/build-windows.sh" --test-hooks "$(dirname "$winbin")" >/dev/null
[ -f "$winbench/tls_baseline_server.exe" ] || "$repo/scripts/build-windows.sh" "$(dirname "$winbench")" >/dev/null
for program in "$bin/ZynKolvarDeploy" "$bin/zk_spine_client" "$winbin/ZynKolvarAgent.exe" \
               "$winbench/tls_baseline_server.exe"; do
  [ -f "$program" ] || { echo "windows: $program is missing" >&2; exit 1; }
done
"$wine_run" --prepare

# Not below /tmp: the Windows agent refuses settings below a folder that
# every user may change, which is how Wine shows /tmp.
work="$(mktemp -d "$(dirname "$winbin")/zk-bench-windows-XXXXXX")"
agent_pid=""
baseline_pid=""
cleanup() {
  for pid in $agent_pid $baseline_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $agent_pid $baseline_pid; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$bin/ZynKolvarDeploy" init "$work/deploy" >/dev/null
tls="$work/deploy/tls"
client=("$bin/zk_spine_client" --cafile "$tls/ca.pem")
path='/ZynKolvar?a0=x&a1=get&a2=GetAPIVersion'
now() { date +%s.%N; }

# Start-up to the first answer: from the start of the program (Wine's
# server already running) until a request is answered.
started="$(now)"
ZK_TEST_ACCEPT_UNKNOWN_PEER=1 "$wine_run" "$winbin/ZynKolvarAgent.exe" --config "$work/deploy/agent.conf" \
  >"$work/agent.out" 2>"$work/agent.err" &
agent_pid=$!
agent_port=""
for _ in $(seq 600); do
  agent_port="$(sed -n 's|^ZynKolvarAgent listening on https://127\.0\.0\.1:\([0-9]*\)/\r\{0,1\}$|\1|p' "$work/agent.out")"
  [ -n "$agent_port" ] && break
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.02
done
if [ -z "$agent_port" ]; then
  echo "windows: the agent did not start listening" >&2
  cat "$work/agent.err" >&2
  exit 1
fi
listening="$(now)"
mkdir "$work/www"
for _ in $(seq 200); do
  "${client[@]}" --max-seconds 5 --print-answer agent "$agent_port" "$path" >"$work/www/answer.http" 2>/dev/null &&
    [ -s "$work/www/answer.http" ] && break
  sleep 0.02
done
answered="$(now)"
[ -s "$work/www/answer.http" ] || { echo "windows: the agent did not answer" >&2; exit 1; }
awk -v s="$started" -v l="$listening" -v a="$answered" 'BEGIN {
  printf "windows: agent start-up under Wine: listening after %.0f ms, first answer after %.0f ms\n", (l - s) * 1000, (a - s) * 1000
}'

baseline_port=""
for candidate in $(seq 54100 54199); do
  "$wine_run" "$winbench/tls_baseline_server.exe" "$candidate" "$tls/agent-cert.pem" "$tls/agent-key.pem" \
    "$work/www/answer.http" >"$work/baseline.out" 2>"$work/baseline.err" &
  baseline_pid=$!
  for _ in $(seq 100); do
    if "${client[@]}" --max-seconds 1 --print-answer baseline "$candidate" /answer.http 2>/dev/null |
       cmp -s - "$work/www/answer.http"; then
      baseline_port="$candidate"
      break
    fi
    kill -0 "$baseline_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$baseline_port" ] && break
  kill "$baseline_pid" 2>/dev/null || true
  wait "$baseline_pid" 2>/dev/null || true
  baseline_pid=""
done
if [ -z "$baseline_port" ]; then
  echo "windows: tls_baseline_server did not start on 127.0.0.1:54100..54199" >&2
  cat "$work/baseline.err" >&2
  exit 1
fi

echo "windows: agent on 127.0.0.1:$agent_port, tls_baseline_server on 127.0.0.1:$baseline_port, both under Wine;" \
     "$requests requests each after $warmup warm-up, new connection per request"
"${client[@]}" --requests "$requests" --warmup "$warmup" --max-seconds "$seconds" --expect 1.0.0.9 \
  agent "$agent_port" "$path" baseline "$baseline_port" /answer.http | tee "$work/result.txt"

ratio="$(sed -n 's/^ratio agent\/baseline per request: mean \([0-9.]*\),.*/\1/p' "$work/result.txt")"
if [ -z "$ratio" ]; then
  echo "windows: no ratio measured" >&2
  exit 1
fi
if awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }'; then
  echo "windows: the agent under Wine costs $ratio x the baseline per request (target <= $target): met"
else
  echo "windows: the agent under Wine costs $ratio x the baseline per request (target <= $target): NOT met"
  exit 1
fi
