#!/usr/bin/env bash
# Runs every benchmark: the spine (fresh TLS requests against openssl
# s_server), the ciphers and RSA (against OpenSSL's own API) and the card
# sequence (against direct pcsc-lite). Each prints its ratios.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for part in spine crypto card; do
  echo "== bench/$part"
  "$here/$part/run.sh"
done
