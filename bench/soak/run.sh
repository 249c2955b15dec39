#!/bin/bash
# Soak benchmark: many concurrent clients against the real ZynKolvarAgent for
# a fixed time, first good clients alone (getters, and the page's card
# commands on a virtual reader), then the same good clients beside bad ones
# (malformed requests, hang-ups, stalls, non-TLS bytes). Prints the good
# requests answered and lost (must be 0), p50/p99 of the good requests in the
# mixed phase against the good-only phase (target ratio at most 1.2), the
# agent's RSS and open descriptors at start and end, its start-up time to the
# first answer and its idle RSS. Every client is a process of its own, on
# other cores than the agent, pcscd and the card; each phase prints the
# clients' CPU (all and the busiest) and the agent's CPU per thread, so a
# slow phase shows whose time ran short. Exit status 1 when a good request
# was lost or a ratio is above its target. Starts the agent and the reader
# harness: run it under the machine-wide lock
# (flock /tmp/zk-integration.lock bench/soak/run.sh).
# Needs root, pcscd, vsmartcard-vpcd, iproute2, python3-pyscard, python3-pytest.
#
# Settings (environment):
#   ZK_BIN_DIR     folder with ZynKolvarAgent, ZynKolvarDeploy and ZynVirtualCard;
#                  when unset they are built in ZK_BUILD_DIR
#   ZK_BUILD_DIR   build folder of its own (default: build-bench/ in the repository)
#   SOAK_SECONDS   length of each phase (default 30)
#   SOAK_GOOD      getter clients (default 6); SOAK_CARD card clients (default 1)
#   SOAK_BAD       clients of each bad kind (default 2)
#   SOAK_STALL     seconds a stalling client holds its connection (default 12)
#   SOAK_TARGET    the p50/p99 ratio to meet (default 1.2)
#   SOAK_AGENT_CPUS  cores of the agent, pcscd and the card (default the first
#                  four this process may use, clients on the rest; "none":
#                  nothing pinned, as with fewer than 8 cores)
#   SOAK_PROFILE   a file: perf records the agent there in the mixed phase
# Only 127.0.0.1 is ever contacted.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

if [ -z "${ZK_BIN_DIR:-}" ]; then
  build="${ZK_BUILD_DIR:-$repo/build-bench}"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" \
    --target ZynKolvarAgent ZynKolvarDeploy ZynVirtualCard >/dev/null
  export ZK_BIN_DIR="$build/bin"
fi
for program in ZynKolvarAgent ZynKolvarDeploy ZynVirtualCard; do
  [ -x "$ZK_BIN_DIR/$program" ] || { echo "soak: $ZK_BIN_DIR/$program is missing" >&2; exit 1; }
done
export ZK_VIRTUAL_CARD="$ZK_BIN_DIR/ZynVirtualCard"
exec /usr/bin/python3 "$here/soak.py"
