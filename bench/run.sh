#!/usr/bin/env bash
# Runs every benchmark: the spine (fresh TLS requests against openssl
# s_server), the ciphers and RSA (against OpenSSL's own API), the card
# sequence and the transactions (against the protocol's own minimum: the
# same TLS connections to openssl s_server, the same APDUs and pauses), the
# soak (good clients beside bad ones, against good clients alone), the
# PIN-pad dialog (against a bare QDialog, offscreen, in process) and the
# Windows agent under Wine (against a minimal TLS server built the same way,
# under Wine too). Each
# prints its ratios. Every part runs even when one misses its target; the
# end names the parts that missed, and the exit status is 1 when any did.
# The card, transaction, soak and Windows benchmarks start agents and the reader
# harness: run this under flock /tmp/zk-integration.lock.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
missed=()
for part in spine crypto card transactions soak ui windows; do
  echo "== bench/$part"
  if ! "$here/$part/run.sh"; then
    missed+=("$part")
  fi
done
if [ ${#missed[@]} -gt 0 ]; then
  echo "== benchmarks that missed a target or failed: ${missed[*]}"
  exit 1
fi
echo "== every benchmark met its targets"
