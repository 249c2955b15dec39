#!/usr/bin/env bash
# build-deb.sh [BUILD_DIR]: builds the programs for installation under /usr
# (release build, no tests) and the Debian package with CPack, checks it with
# lintian and prints the package's path. BUILD_DIR defaults to build-package.
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$REPO/build-package}
cmake -S "$REPO" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_SYSCONFDIR=/etc -UZK_INSTALL_FOLDER >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null
rm -f "$dir"/zynkolvar_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/zynkolvar_*.deb)
# No errors; a program without a manual page and the like are warnings.
lintian --fail-on error "$deb" >&2
echo "$deb"
