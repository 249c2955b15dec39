#!/usr/bin/env bash
# Runs every benchmark: the spine (fresh TLS requests against openssl
# s_server), the ciphers and RSA (against OpenSSL's own API), the card
# sequence (against direct pcsc-lite), the soak (good clients beside bad
# ones, against good clients alone) and the PIN-pad dialog (against a bare
# QDialog, offscreen, in process). Each prints its ratios. The card and
# soak benchmarks start agents and the reader harness: run this under
# flock /tmp/zk-integration.lock.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for part in spine crypto card transactions soak ui; do
  echo "== bench/$part"
  "$here/$part/run.sh"
done
