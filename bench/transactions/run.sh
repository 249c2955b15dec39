#!/bin/bash
# Transaction benchmarks: a whole FileTransfer of 640 KiB against OpenSSL's
# two-key TDEA-CBC (target at most 1.2), then whole AccountTransferSndEx3 and
# WriteRecordWithSNUMTACSndProc requests through the agent against the
# protocol's own minimum (one TLS connection to openssl s_server with the
# agent's certificate, the same APDUs straight through pcsc-lite, the same
# pauses after the disconnects), with full handshakes and with resumed TLS
# sessions (target at most 1.1), the bare APDUs beside. The second part
# starts the reader harness and an agent: run it under
# flock /tmp/zk-integration.lock. Exit status 1 when a ratio is above its
# target.
#   ZK_BIN_DIR   folder with the programs; when unset they are built in
#                ZK_BUILD_DIR (default: build-bench/ in the repository)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
if [ -z "${ZK_BIN_DIR:-}" ]; then
  build="${ZK_BUILD_DIR:-$repo/build-bench}"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZK_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target ZynKolvarAgent ZynKolvarDeploy ZynVirtualCard \
    zk_file_transfer_bench >/dev/null
  export ZK_BIN_DIR="$build/bin"
fi
export ZK_VIRTUAL_CARD="$ZK_BIN_DIR/ZynVirtualCard"
status=0
"$ZK_BIN_DIR/zk_file_transfer_bench" || status=$?
/usr/bin/python3 "$here/transactions_bench.py" || status=$?
exit $status
