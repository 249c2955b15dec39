#!/usr/bin/env bash
# Installs the Debian packages ZynKolvar needs to build, run and test, and
# only those that are missing (apt-get, with sudo when not root). Idempotent.
#   install-deps.sh            everything (build, run, tests)
#   install-deps.sh --run      what building and running the agent needs
#   install-deps.sh --windows  the cross toolchain and Wine for the Windows build and its tests
set -euo pipefail

BUILD=(build-essential cmake ninja-build pkg-config libssl-dev openssl libpcsclite-dev uuid-dev
       libasio-dev qt6-base-dev libxcb1-dev)
RUN=(pcscd vsmartcard-vpcd pcsc-tools iproute2 util-linux python3 python3-pyscard python3-cryptography
     libqt6svg6 qt6-wayland fonts-noto-cjk pkexec libnss3-tools)
# The browsers the trust tests fill and the page tests drive; the desktop tests (X server, window manager, tray host, input, screenshots),
# the package's checks (dpkg-dev and file for CPack's dependency list), the Wayland desktops of the dialog
# tests (sway with wtype and grim, mutter, a private D-Bus session watched by dbus-monitor; PipeWire and
# GStreamer for a screenshot of mutter's screen cast).
TEST=(libgtest-dev libgmock-dev googletest libbenchmark-dev python3-pytest python3-cryptography
      chromium firefox-esr clang libclang-rt-14-dev clang-format clang-tidy shellcheck
      xvfb openbox trayer xdotool x11-utils imagemagick dpkg-dev file lintian desktop-file-utils
      sway wtype grim mutter dbus-daemon dbus-bin pipewire wireplumber pipewire-bin gstreamer1.0-tools
      gstreamer1.0-pipewire gstreamer1.0-plugins-base gstreamer1.0-plugins-good)

# The Windows programs: mingw-w64 (POSIX threads), Wine to run their tests,
# what the OpenSSL build from Debian's source package uses, what makes
# the monitor's Windows icons from its SVG icons (rsvg-convert, icotool),
# and the MSI package's tools (wixl builds it, msiinfo reads it,
# osslsigncode signs it).
WINDOWS=(g++-mingw-w64-x86-64-posix wine64 wine64-tools make perl gpgv gpg xz-utils librsvg2-bin icoutils msitools wixl osslsigncode)

packages=("${BUILD[@]}" "${RUN[@]}")
case "${1:-}" in
  --run) ;;
  --windows) packages=("${WINDOWS[@]}") ;;
  *) packages+=("${TEST[@]}" "${WINDOWS[@]}") ;;
esac
command -v node >/dev/null 2>&1 || [ -n "${1:-}" ] || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-deps: installing ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
