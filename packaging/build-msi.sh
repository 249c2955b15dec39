#!/usr/bin/env bash
# build-msi.sh [--bank SETTINGS] [--sign PFX [--sign-pass FILE] [--timestamp URL]]
#              [--version X.Y.Z] [BUILD_DIR]
# Cross-builds the Windows programs (scripts/build-windows.sh, the release
# build: never the test hooks), checks that the agent holds no test hook,
# and builds dist/zynkolvar-VERSION-x64.msi with wixl (msitools): a
# per-machine installation into C:\Program Files\ZYN\Kolvar\ with the agent,
# the tray monitor, the restart and terminate tools and the kit
# (ZynKolvarDeploy); the agent and the monitor start at every user's log-on
# (HKLM Run entries); the monitor has a Start-menu entry. A newer version
# replaces an older one (a major upgrade: one product, whatever version is
# installed); uninstalling removes every file the package installed. Prints
# the package's path.
#   --bank SETTINGS  the bank's package: SETTINGS (made with ZynKolvarDeploy
#                    bank-settings) installed as bank.conf beside the
#                    programs. The folder under Program Files lets only
#                    Administrators, SYSTEM and TrustedInstaller change what
#                    is in it; everyone reads. Without it the package carries
#                    no bank settings and the installed agent says it is not
#                    configured.
#   --sign PFX       signs every .exe and then the .msi with Authenticode
#                    (osslsigncode, SHA-256), with the PFX's password read from
#                    the first line of --sign-pass FILE (none without it) and
#                    an RFC 3161 time stamp from --timestamp URL (none without
#                    it). Without --sign the package is unsigned and the build
#                    says so: Windows SmartScreen warns before an unsigned
#                    package runs.
#   --version X.Y.Z  the package's version (default: the project's); a
#                    package of a higher version replaces this one.
# BUILD_DIR defaults to build-windows (the folder scripts/test-windows.sh
# builds too); the package lands in BUILD_DIR/dist.
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage() {
  echo "usage: build-msi.sh [--bank SETTINGS] [--sign PFX [--sign-pass FILE] [--timestamp URL]] [--version X.Y.Z] [BUILD_DIR]" >&2
  exit 2
}
bank="" pfx="" pass="" timestamp="" version="" dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bank) [ $# -ge 2 ] || usage; bank=$(realpath "$2"); shift ;;
    --sign) [ $# -ge 2 ] || usage; pfx=$(realpath "$2"); shift ;;
    --sign-pass) [ $# -ge 2 ] || usage; pass=$(realpath "$2"); shift ;;
    --timestamp) [ $# -ge 2 ] || usage; timestamp=$2; shift ;;
    --version) [ $# -ge 2 ] || usage; version=$2; shift ;;
    -*) usage ;;
    *) dir=$1 ;;
  esac
  shift
done
dir=$(realpath -m "${dir:-$REPO/build-windows}")
version=${version:-$(sed -n 's/^project(ZynKolvar VERSION \([0-9.]*\).*/\1/p' "$REPO/CMakeLists.txt")}
# Windows Installer compares the first three fields, each at most 255, 255, 65535.
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -gt 255 ] ||
  [ "${BASH_REMATCH[2]}" -gt 255 ] || [ "${BASH_REMATCH[3]}" -gt 65535 ]; then
  echo "build-msi.sh: the version must be X.Y.Z with X, Y at most 255 and Z at most 65535 (got '$version')" >&2
  exit 2
fi
if [ -n "$bank" ]; then
  # The bank's part only: each user's TLS identity and folders are their own.
  if [ ! -f "$bank" ] || ! grep -Eq '^origin_suffix *= *\.' "$bank"; then
    echo "build-msi.sh: $bank holds no bank settings (make them with ZynKolvarDeploy bank-settings)" >&2
    exit 1
  fi
  if grep -Eq '^(tls_certificate_file|tls_private_key_file|documents_dir|appdata_dir|install_dir) *=' "$bank"; then
    echo "build-msi.sh: $bank names TLS files or folders, which are each user's own; the agent would refuse it" >&2
    exit 1
  fi
fi
if [ -n "$pfx" ] && [ ! -f "$pfx" ]; then
  echo "build-msi.sh: no signing certificate $pfx" >&2
  exit 1
fi
for tool in wixl msiextract osslsigncode x86_64-w64-mingw32-strip python3; do
  command -v "$tool" >/dev/null || {
    echo "build-msi.sh: $tool is missing (scripts/install-deps.sh --windows)" >&2
    exit 1
  }
done

"$REPO/scripts/build-windows.sh" "$dir" >/dev/null

# What the package holds, in this order.
programs=(ZynKolvarAgent ZynKolvarDeploy ZynKolvarMonitor ZynMonitorRestart ZynTerminateService)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
packaged=()
for program in "${programs[@]}"; do
  if [ ! -f "$dir/bin/$program.exe" ]; then
    echo "build-msi.sh: $dir/bin/$program.exe was not built" >&2
    exit 1
  fi
  x86_64-w64-mingw32-strip -o "$stage/$program.exe" "$dir/bin/$program.exe"
  packaged+=("$program")
done

# The packaged agent must be the release build.
release_check() {
  for hook in ZK_TEST_ACCEPT_UNKNOWN_PEER ZK_TEST_KEY_REPORT ZK_TEST_DIALOG_WATCH_TIMEOUT_MS \
    ZK_TEST_BETWEEN_IDENTITY_AND_TRUST; do
    if grep -q "$hook" "$1"; then
      echo "build-msi.sh: the packaged agent holds the test hook $hook" >&2
      exit 1
    fi
  done
}
release_check "$stage/ZynKolvarAgent.exe"

sign() {
  local file=$1 signed="$1.signed"
  local args=(sign -pkcs12 "$pfx" -h sha256 -n "Norvale Chip-Card Component" -in "$file" -out "$signed")
  [ -n "$pass" ] && args+=(-readpass "$pass")
  [ -n "$timestamp" ] && args+=(-ts "$timestamp")
  osslsigncode "${args[@]}" >/dev/null
  mv "$signed" "$file"
}
if [ -n "$pfx" ]; then
  for program in "${packaged[@]}"; do sign "$stage/$program.exe"; done
fi
[ -n "$bank" ] && install -m 0644 "$bank" "$stage/bank.conf"

# One product for every version and every bank: a package replaces whatever
# version is installed. Component codes are fixed per file, so that an
# upgrade and a repair know them again.
upgrade_code=5d0c5a8e-7f3b-4c55-9a51-2e6b3f0d7a41
component_guid() { python3 -c 'import sys, uuid; print(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2]))' "$upgrade_code" "$1"; }
has() {
  local p
  for p in "${packaged[@]}"; do [ "$p" = "$1" ] && return 0; done
  return 1
}
run_key='Software\Microsoft\Windows\CurrentVersion\Run'
{
  cat <<EOF
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Norvale Chip-Card Component" Language="1033" Version="$version" Manufacturer="Norvale"
           UpgradeCode="$upgrade_code">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description="Norvale Chip-Card Component $version" Manufacturer="Norvale"
             Comments="Lets Norvale bank web pages use the chip card"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of the Norvale Chip-Card Component is already installed."/>
    <Media Id="1" Cabinet="zynkolvar.cab" EmbedCab="yes"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="ZYNFOLDER" Name="ZYN">
          <!-- ZYN goes with the package when nothing else is left in it. -->
          <Component Id="C_zyn" Guid="$(component_guid "ZYN folder")" Win64="yes">
            <RemoveFolder Id="R_zyn" On="uninstall"/>
            <RegistryValue Root="HKLM" Key="Software\\Norvale\\ZynKolvar" Name="InstallFolder" Type="string"
                           Value="[INSTALLFOLDER]" KeyPath="yes"/>
          </Component>
          <Directory Id="INSTALLFOLDER" Name="Kolvar">
EOF
  for program in "${packaged[@]}"; do
    echo "            <Component Id=\"C_$program\" Guid=\"$(component_guid "$program.exe")\" Win64=\"yes\">"
    echo "              <File Id=\"F_$program\" Name=\"$program.exe\" Source=\"$program.exe\" KeyPath=\"yes\"/>"
    echo "            </Component>"
  done
  if [ -n "$bank" ]; then
    echo "            <Component Id=\"C_bank\" Guid=\"$(component_guid bank.conf)\" Win64=\"yes\">"
    echo "              <File Id=\"F_bank\" Name=\"bank.conf\" Source=\"bank.conf\" KeyPath=\"yes\"/>"
    echo "            </Component>"
  fi
  # The log-on entries: every user's session starts the agent and the monitor.
  for program in ZynKolvarAgent ZynKolvarMonitor; do
    has "$program" || continue
    echo "            <Component Id=\"C_run_$program\" Guid=\"$(component_guid "run $program")\" Win64=\"yes\">"
    echo "              <RegistryValue Root=\"HKLM\" Key=\"$run_key\" Name=\"$program\" Type=\"string\""
    echo "                             Value=\"&quot;[INSTALLFOLDER]$program.exe&quot;\" KeyPath=\"yes\"/>"
    echo "            </Component>"
  done
  echo "          </Directory>"
  echo "        </Directory>"
  echo "      </Directory>"
  if has ZynKolvarMonitor; then
    cat <<EOF
      <Directory Id="ProgramMenuFolder">
        <Directory Id="MENUFOLDER" Name="Norvale">
          <Component Id="C_menu" Guid="$(component_guid "start menu")" Win64="yes">
            <Shortcut Id="S_monitor" Name="Norvale Chip-Card Monitor"
                      Description="Shows whether the Norvale chip-card component runs, restarts or stops it"
                      Target="[INSTALLFOLDER]ZynKolvarMonitor.exe" WorkingDirectory="INSTALLFOLDER"/>
            <RemoveFolder Id="R_menu" On="uninstall"/>
            <RegistryValue Root="HKLM" Key="Software\\Norvale\\ZynKolvar" Name="StartMenu" Type="integer" Value="1"
                           KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
EOF
  fi
  echo "    </Directory>"
  echo "    <Feature Id=\"Complete\" Level=\"1\">"
  echo "      <ComponentRef Id=\"C_zyn\"/>"
  for program in "${packaged[@]}"; do echo "      <ComponentRef Id=\"C_$program\"/>"; done
  [ -n "$bank" ] && echo "      <ComponentRef Id=\"C_bank\"/>"
  for program in ZynKolvarAgent ZynKolvarMonitor; do
    has "$program" && echo "      <ComponentRef Id=\"C_run_$program\"/>"
  done
  has ZynKolvarMonitor && echo "      <ComponentRef Id=\"C_menu\"/>"
  echo "    </Feature>"
  echo "  </Product>"
  echo "</Wix>"
} >"$stage/zynkolvar.wxs"

mkdir -p "$dir/dist"
msi=$dir/dist/zynkolvar-$version-x64.msi
rm -f "$msi"
# Sources are named relative to the description (wixl takes no absolute ones).
(cd "$stage" && wixl -a x64 -o "$msi" zynkolvar.wxs)

# The agent as the package holds it, read back out of the package.
mkdir "$stage/unpacked"
(cd "$stage/unpacked" && msiextract "$msi" >/dev/null)
unpacked_agent=$(find "$stage/unpacked" -name ZynKolvarAgent.exe | head -1)
[ -n "$unpacked_agent" ] || { echo "build-msi.sh: the package holds no agent" >&2; exit 1; }
release_check "$unpacked_agent"

if [ -n "$pfx" ]; then
  sign "$msi"
  echo "build-msi.sh: signed ${packaged[*]} and the package with $(basename "$pfx")" >&2
else
  echo "build-msi.sh: unsigned (no --sign): Windows warns before an unsigned package runs" >&2
fi
echo "$msi"
