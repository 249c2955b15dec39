#!/usr/bin/env bash
# build-deb.sh [--bank SETTINGS] [BUILD_DIR]: builds the programs for
# installation under /usr (release build: no tests, never the test hooks,
# even in a build folder configured for them before) and the Debian package
# with CPack, checks that the packaged agent holds no test hook, checks the
# package with lintian and prints its path. BUILD_DIR defaults to
# build-package.
#   --bank SETTINGS  the bank's package: SETTINGS (made with ZynKolvarDeploy
#                    bank-settings) is installed as /etc/zynkolvar/bank.conf,
#                    a conffile readable by every user. Without it the package
#                    carries no bank settings and the installed agent says it
#                    is not configured.
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bank=""
dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bank) bank=$(realpath "$2"); shift ;;
    -*) echo "usage: build-deb.sh [--bank SETTINGS] [BUILD_DIR]" >&2; exit 2 ;;
    *) dir=$1 ;;
  esac
  shift
done
dir=${dir:-$REPO/build-package}
if [ -n "$bank" ]; then
  # The bank's part only: each user's TLS identity and folders are their own.
  if [ ! -f "$bank" ] || ! grep -Eq '^origin_suffix *= *\.' "$bank"; then
    echo "build-deb.sh: $bank holds no bank settings (make them with ZynKolvarDeploy bank-settings)" >&2
    exit 1
  fi
  if grep -Eq '^(tls_certificate_file|tls_private_key_file|documents_dir|appdata_dir|install_dir) *=' "$bank"; then
    echo "build-deb.sh: $bank names TLS files or folders, which are each user's own; the agent would refuse it" >&2
    exit 1
  fi
fi
cmake -S "$REPO" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_BUILD_TESTS=OFF -DZK_TEST_HOOKS=OFF \
  -DZK_BANK_SETTINGS="$bank" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_SYSCONFDIR=/etc \
  -UZK_INSTALL_FOLDER >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null
rm -f "$dir"/zynkolvar_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/zynkolvar_*.deb)

# The packaged agent, as installed, must be the release build.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for hook in ZK_TEST_KEY_REPORT ZK_TEST_DIALOG_WATCH_TIMEOUT_MS; do
  if grep -q "$hook" "$unpacked/usr/lib/zynkolvar/ZynKolvarAgent"; then
    echo "build-deb.sh: the packaged agent holds the test hook $hook" >&2
    exit 1
  fi
done

# No errors; a program without a manual page and the like are warnings.
lintian --fail-on error "$deb" >&2
echo "$deb"
