#!/bin/sh
# Runs the real-browser tests of ZynKolvarAgent: a bare page against the agent
# in Chromium, the demo bank end to end in Chromium and Firefox ESR
# (headless, and windowed on the X session for the PIN pad; virtual card
# readers through scripts/reader-harness.sh, which needs root), and the
# bank's package as a customer meets it (customer.test.js: ZK_BANK_DEB, the
# package of packaging/build-deb.sh --bank SETTINGS, and ZK_BANK_SERVER, the
# folder whose bank/ holds the bank server's keys for those settings; skipped
# without them).
# Needs Debian's chromium and firefox-esr (or CHROMIUM=, FIREFOX=) and
# libnss3-tools (certutil); ZK_BIN_DIR names the folder with ZynKolvarAgent and
# ZynKolvarDeploy (default: build/bin of this repository); ZK_BROWSERS picks
# the engines (default "chromium,firefox"). npm ci installs playwright-core and
# puppeteer-core, which download no browser.
set -eu
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/puppeteer-core ]; then
  npm ci --no-audit --no-fund
fi
# One file at a time: each starts its own agent, and agents end each other.
exec node --test --test-concurrency=1 agent_page.test.js demo_bank.test.js port_rule.test.js customer.test.js "$@"
