#!/usr/bin/env bash
# Every test: installs what is missing, checks style, scripts, layering and
# clang-tidy (scripts/lint.sh), builds with warnings as errors, runs
# the unit tests, runs them again under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the page client's and the demo bank's unit
# tests, cross-builds the Windows programs and runs their unit tests under
# Wine (scripts/test-windows.sh), runs the Windows tray monitor and tools
# end to end under Wine (scripts/test-windows-tray.sh), runs each libFuzzer
# target for a bounded time (tests/fuzz/run.sh, clang build in build-fuzz/),
# installs, upgrades and removes the Windows package under Wine
# (scripts/test-windows-msi.sh), builds the Debian package, then the
# integration tests (the real agent over TLS, virtual card
# readers in a private pcscd, the PIN pad under Xvfb and openbox with the
# agent's test build; then the same tests against the Windows agent under
# Wine, the Win32 PIN pad on the X server among them), the real-browser
# tests (a bare page; the demo bank end
# to end in Chromium and Firefox ESR; the bank's package as a customer meets
# it), and the monitor's tests on a real X desktop with the tools and the
# package.
#   test.sh [--unit]   (--unit: only the unit-test passes)
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$REPO"

"$REPO/scripts/install-deps.sh"
jobs=$(nproc)

"$REPO/scripts/lint.sh" "$REPO/build"

echo "== build (warnings are errors)"
"$REPO/scripts/build.sh" "$REPO/build" -DZK_WERROR=ON
echo "== unit tests"
ctest --test-dir "$REPO/build" --output-on-failure -j"$jobs"
echo "== test build of the agent (the PIN pad reports its keys for the end-to-end tests)"
cmake -S "$REPO" -B "$REPO/build-hooks" -G Ninja -DZK_WERROR=ON -DZK_TEST_HOOKS=ON -DZK_BUILD_TESTS=OFF >/dev/null
cmake --build "$REPO/build-hooks" -j"$jobs" --target ZynKolvarAgent

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
"$REPO/scripts/build.sh" "$REPO/build-asan" -DZK_WERROR=ON -DZK_SANITIZE=ON
echo "== unit tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions="$REPO/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$REPO/build-asan" --output-on-failure -j"$jobs"

echo "== page client unit tests (node) and demo bank unit tests"
node --test --test-reporter=spec "$REPO"/clients/js/test/*.test.js
ZK_BIN_DIR="$REPO/build/bin" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$REPO/demo/tests"

echo "== Windows programs (mingw-w64 cross-build) and their unit tests under Wine"
"$REPO/scripts/test-windows.sh" "$REPO/build-windows"

[ "${1:-}" = "--unit" ] && exit 0

echo "== Windows tray monitor and tools under Wine (X desktop, stand-in processes)"
"$REPO/scripts/test-windows-tray.sh" "$REPO/build-windows"

echo "== fuzzing (each target ${ZK_FUZZ_SECONDS:-20} s under AddressSanitizer and UndefinedBehaviorSanitizer)"
"$REPO/tests/fuzz/run.sh" "$REPO/build-fuzz"

echo "== the Windows package (MSI) under Wine: install, log-on, trust in the user's root store, upgrade, signatures, removal"
"$REPO/scripts/test-windows-msi.sh" "$REPO/build-windows"

echo "== Debian packages (without bank settings, and a bank's with the demo bank's)"
deb=$("$REPO/packaging/build-deb.sh" "$REPO/build-package")
mkdir -p "$REPO/build-package/plain"
mv "$deb" "$REPO/build-package/plain/"
deb="$REPO/build-package/plain/$(basename "$deb")"
# The demo bank's settings; demo/run.sh --deployment build-package/demo-bank serves its pages
# (the browser tests' bank server too).
bank_settings="$REPO/build-package/demo-bank/bank.conf"
if [ ! -f "$bank_settings" ] || [ ! -d "$REPO/build-package/demo-bank/bank" ]; then
  rm -rf "$REPO/build-package/demo-bank"
  "$REPO/build/bin/ZynKolvarDeploy" bank-settings "$bank_settings" --bank-keys "$REPO/build-package/demo-bank/bank" >/dev/null
fi
bank_deb=$("$REPO/packaging/build-deb.sh" --bank "$bank_settings" "$REPO/build-package")

# Everything below starts agents, pcscd and browsers: one run at a time per
# machine (agents end each other by name, and pcscd has one socket).
exec 9>/tmp/zk-integration.lock
flock 9

echo "== integration tests"
ZK_BIN_DIR="$REPO/build/bin" ZK_HOOKS_BIN_DIR="$REPO/build-hooks/bin" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$REPO/tests/integration"

echo "== integration tests against the Windows agent under Wine (its test build; the Wine prefix of wine-run.sh)"
# The same tests with the Windows program (tests that cannot apply skip
# with their reason); Linux's kit and virtual card make the deployments and
# the card, a Windows child program stands in for the browsers.
ZK_BIN_DIR="$REPO/build/bin" ZK_WINDOWS_BIN_DIR="$REPO/build-windows-hooks/bin" \
  ZK_WINDOWS_STAND_IN="$REPO/build-windows/tests/platform_windows_child.exe" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$REPO/tests/integration"
WINEPREFIX=$("$REPO/scripts/wine-run.sh" --prefix) /usr/lib/wine/wineserver -k 2>/dev/null || true

echo "== browser tests (agent page; demo bank end to end; the bank's package on a customer's desktop)"
ZK_BIN_DIR="$REPO/build/bin" ZK_HOOKS_BIN_DIR="$REPO/build-hooks/bin" ZK_BANK_DEB="$bank_deb" ZK_BANK_SERVER="$REPO/build-package/demo-bank" \
  "$REPO/tests/browser/run.sh"

echo "== monitor, tools and package (X desktop, stand-in processes)"
ZK_BIN_DIR="$REPO/build/bin" ZK_DEB="$deb" ZK_BANK_DEB="$bank_deb" ZK_BANK_SETTINGS="$bank_settings" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$REPO/tests/e2e"
