#!/bin/sh
# Crypto benchmarks: builds the bench program and the agent, prints the two
# ratios against OpenSSL (limit 1.3, exit status 1 when above), then the
# latency of whole VerifyRN1andGenerateRN2 requests against a real agent.
#   bench/crypto/run.sh [build-dir]     (default: build)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target zk_crypto_bench ZynKolvarAgent ZynKolvarDeploy >/dev/null
status=0
"$build/bin/zk_crypto_bench" || status=$?
/usr/bin/python3 "$here/exchange_latency.py" --bin "$build/bin"
exit $status
