#!/bin/bash
# Spine benchmark: fresh-connection requests (new TCP and TLS 1.3 handshake
# each) of GetAPIVersion against the real ZynKolvarAgent, and the same client
# against `openssl s_server` with the same certificate and key answering the
# very same bytes, measured in alternating batches in one run. Prints
# requests per second, p50 and p99 latency of both and the agent/baseline
# ratio per request; the target is a ratio of at most 1.2 (exit status 1
# above it). Also prints what
# the agent's per-connection peer check (owner of the peer's socket) costs.
#
# Settings (environment):
#   ZK_BIN_DIR      folder with ZynKolvarAgent, ZynKolvarDeploy, zk_spine_client
#                   and zk_peer_check_bench; when unset they are built in ZK_BUILD_DIR
#   ZK_BUILD_DIR    build folder of its own, configured without the unit
#                   tests (default: build-bench/ in the repository)
#   SPINE_REQUESTS  measured requests per server (default 1000, at most 100000)
#   SPINE_WARMUP    unmeasured requests per server first (default 20)
#   SPINE_SECONDS   time limit of the measurement (default 60)
#   SPINE_TARGET    the ratio to meet (default 1.2)
# Only 127.0.0.1 is ever contacted.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
requests="${SPINE_REQUESTS:-1000}"
warmup="${SPINE_WARMUP:-20}"
seconds="${SPINE_SECONDS:-60}"
target="${SPINE_TARGET:-1.2}"

if [ -n "${ZK_BIN_DIR:-}" ]; then
  bin="$ZK_BIN_DIR"
else
  build="${ZK_BUILD_DIR:-$repo/build-bench}"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target ZynKolvarAgent ZynKolvarDeploy zk_spine_client \
    zk_peer_check_bench >/dev/null
  bin="$build/bin"
fi
for program in ZynKolvarAgent ZynKolvarDeploy zk_spine_client zk_peer_check_bench; do
  [ -x "$bin/$program" ] || { echo "spine: $bin/$program is missing" >&2; exit 1; }
done
command -v openssl >/dev/null || { echo "spine: openssl (Debian package openssl) is missing" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/zk-spine-XXXXXX")"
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

# The agent prints its port once it listens.
"$bin/ZynKolvarAgent" --config "$work/deploy/agent.conf" >"$work/agent.out" 2>"$work/agent.err" &
agent_pid=$!
agent_port=""
for _ in $(seq 200); do
  agent_port="$(sed -n 's|^ZynKolvarAgent listening on https://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "$work/agent.out")"
  [ -n "$agent_port" ] && break
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$agent_port" ]; then
  echo "spine: the agent did not start listening" >&2
  cat "$work/agent.err" >&2
  exit 1
fi

# The baseline answers with a copy of the agent's own answer bytes, so both
# sides send the same records.
mkdir "$work/www"
"${client[@]}" --max-seconds 5 --print-answer agent "$agent_port" "$path" >"$work/www/answer.http"

baseline_port=""
for candidate in $(seq 54100 54199); do
  (cd "$work/www" && exec openssl s_server -quiet -HTTP -accept "127.0.0.1:$candidate" \
     -cert "$tls/agent-cert.pem" -key "$tls/agent-key.pem" </dev/null >"$work/baseline.log" 2>&1) &
  baseline_pid=$!
  for _ in $(seq 50); do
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
  echo "spine: openssl s_server did not start on 127.0.0.1:54100..54199" >&2
  cat "$work/baseline.log" >&2
  exit 1
fi

# CPU time (user + system, clock ticks) a server process has used so far.
cpu_ticks() {
  local stat
  stat="$(cat "/proc/$1/stat")"
  stat="${stat##*) }"  # the fields after the command name
  awk '{ print $12 + $13 }' <<<"$stat"
}

echo "spine: agent on 127.0.0.1:$agent_port, openssl s_server on 127.0.0.1:$baseline_port;" \
     "$requests requests each after $warmup warm-up, new connection per request"
agent_cpu0="$(cpu_ticks "$agent_pid")"
baseline_cpu0="$(cpu_ticks "$baseline_pid")"
"${client[@]}" --requests "$requests" --warmup "$warmup" --max-seconds "$seconds" --expect 1.0.0.9 \
  agent "$agent_port" "$path" baseline "$baseline_port" /answer.http | tee "$work/result.txt"
agent_cpu1="$(cpu_ticks "$agent_pid")"
baseline_cpu1="$(cpu_ticks "$baseline_pid")"

# Server-side CPU per request, warm-up included (both got the same number).
made="$(awk '$1 == "agent" { print $2 + $3 }' "$work/result.txt")"
made_baseline="$(awk '$1 == "baseline" { print $2 + $3 }' "$work/result.txt")"
awk -v a=$((agent_cpu1 - agent_cpu0)) -v b=$((baseline_cpu1 - baseline_cpu0)) -v hz="$(getconf CLK_TCK)" \
    -v n=$((made + warmup)) -v m=$((made_baseline + warmup)) 'BEGIN {
  ua = a / hz * 1e6 / n; ub = b / hz * 1e6 / m
  printf "server CPU per request: agent %.1f us, baseline %.1f us, ratio %s\n", ua, ub, (ub > 0 ? sprintf("%.3f", ua / ub) : "n/a")
}'

"$bin/zk_peer_check_bench" --connections 2000

ratio="$(sed -n 's/^ratio agent\/baseline per request: mean \([0-9.]*\),.*/\1/p' "$work/result.txt")"
if [ -z "$ratio" ]; then
  echo "spine: no ratio measured" >&2
  exit 1
fi
if awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }'; then
  echo "spine: agent costs $ratio x the baseline per request (target <= $target): met"
else
  echo "spine: agent costs $ratio x the baseline per request (target <= $target): NOT met"
  exit 1
fi
