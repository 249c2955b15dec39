#!/bin/sh
# Runs the real-browser tests of ZynKolvarAgent in Chromium (headless, and
# windowed on the X session for the PIN pad): a bare
# page against the agent, and the demo bank end to end (virtual card readers
# through scripts/reader-harness.sh, which needs root).
# Needs Debian's chromium (or CHROMIUM=/path/to/chromium) and libnss3-tools
# (certutil); ZK_BIN_DIR names the folder with ZynKolvarAgent and
# ZynKolvarDeploy (default: build/bin of this repository).
set -eu
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund
fi
# One file at a time: each starts its own agent, and agents end each other.
exec node --test --test-concurrency=1 agent_page.test.js demo_bank.test.js "$@"
