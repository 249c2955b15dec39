#!/bin/bash
# Card benchmark: the page's card sequence (ConnectCard, ListEF1001Accounts,
# QuiryEF0001, VerifyPIN, DisconnectCard) through the real ZynKolvarAgent
# over HTTPS, one connection per command, against the protocol's own
# minimum in the same run: per command one TLS connection to openssl
# s_server with the agent's certificate answering the same bytes, the same
# APDUs straight through pcsc-lite and the same 30 ms pause after the
# disconnect; both with a full handshake per connection and with TLS session
# resumption as a browser does it (target ratio at most 1.1; exit status 1
# above it). The bare APDUs (one connection, no TLS, no pause) are printed
# beside them, then the APDU round trip (one SELECT after another straight
# through pcsc-lite: what pcscd, vpcd and the virtual card add to every
# APDU), then the APDUs each command makes the card see against the fewest
# the card needs. Uses the reader harness (root, pcscd, vsmartcard-vpcd,
# iproute2, python3-pyscard, python3-pytest) and openssl.
#
# Settings (environment):
#   ZK_BIN_DIR      folder with ZynKolvarAgent, ZynKolvarDeploy, ZynVirtualCard
#                   and zk_card_bench; when unset they are built in ZK_BUILD_DIR
#   ZK_BUILD_DIR    build folder of its own (default: build-bench/ in the repository)
#   CARD_SEQUENCES  measured sequences per side (default 100)
#   CARD_WARMUP     unmeasured sequences per side first (default 3)
#   CARD_BATCH      sequences per alternating batch (default 10)
#   CARD_ROUND_TRIPS  measured APDU round trips (default 200)
#   CARD_TARGET     the agent/protocol-minimum ratio to meet (default 1.1)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

if [ -z "${ZK_BIN_DIR:-}" ]; then
  build="${ZK_BUILD_DIR:-$repo/build-bench}"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target ZynKolvarAgent ZynKolvarDeploy ZynVirtualCard zk_card_bench >/dev/null
  export ZK_BIN_DIR="$build/bin"
fi
for program in ZynKolvarAgent ZynKolvarDeploy ZynVirtualCard zk_card_bench; do
  [ -x "$ZK_BIN_DIR/$program" ] || { echo "card bench: $ZK_BIN_DIR/$program is missing" >&2; exit 1; }
done
export ZK_VIRTUAL_CARD="$ZK_BIN_DIR/ZynVirtualCard"
exec /usr/bin/python3 "$here/card_bench.py"
