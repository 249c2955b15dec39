#!/bin/sh
# Runs the real-browser tests of ZynKolvarAgent in headless Chromium.
# Needs Debian's chromium (or CHROMIUM=/path/to/chromium) and libnss3-tools
# (certutil); ZK_BIN_DIR names the folder with ZynKolvarAgent and
# ZynKolvarDeploy (default: build/bin of this repository).
set -eu
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund
fi
exec node --test agent_page.test.js "$@"
