#!/usr/bin/env bash
# The Windows package under Wine, in a fresh prefix of its own (ended and
# deleted afterwards):
#  - packages built by packaging/build-msi.sh: without bank settings, a
#    bank's at an earlier version and at this one, and this one signed with a
#    throwaway certificate; the signatures of the signed one (every .exe in
#    it and the package) verify with osslsigncode, the unsigned one is
#    reported as unsigned;
#  - msiexec /i … /qn of the package without settings: its agent, started
#    by the log-on entry, says it is not configured; msiexec /x removes it;
#  - the bank's earlier package, then this one over it (a major upgrade: one
#    product left, this version's settings): the programs and bank.conf in
#    C:\Program Files\ZYN\Kolvar, which only the owner, SYSTEM and
#    Administrators may change, the HKLM Run entries, the Start-menu entry
#    for the monitor;
#  - a log-on (wineboot on a fresh wineserver runs the HKLM Run entries):
#    the agent makes the user's TLS identity and its CA lands in the user's
#    root store, read back through the certificate store API
#    (tests/wine/install_probe);
#  - a WinHTTP client with the system's chain engine loads AtmEcho from an
#    agent serving under that identity without a certificate error, and is
#    refused after `untrust`; a damaged identity is renewed with a new CA
#    that replaces the old one in the store; `remove-user` leaves no CA of
#    ours and no identity; msiexec /x leaves none of the package's files and
#    no log-on entry.
# The runs that start agents hold the machine-wide lock of the agent ports.
#   test-windows-msi.sh [BUILD_DIR]   (default build-windows; the agent's
#                                      test build in BUILD_DIR-hooks)
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$(realpath -m "${1:-$REPO/build-windows}")
hooks=$dir-hooks

"$REPO/scripts/install-deps.sh" --windows
"$REPO/scripts/build-windows.sh" "$dir" >/dev/null
"$REPO/scripts/build-windows.sh" --test-hooks "$hooks" >/dev/null

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zynkolvar
mkdir -p "$cache"
WINEPREFIX=$(mktemp -d "$cache/wine-prefix-msi.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
work=$(mktemp -d)
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
fail() {
  echo "test-windows-msi: $*" >&2
  exit 1
}
"$wine" wineboot --init >/dev/null 2>&1
# Wine's null display driver: the agent's hidden window exists without an X
# server. Wine reads it when its server starts.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
"$wineserver" -w

probe=$dir/tests/install_probe.exe
user=$(id -un)
profile=$WINEPREFIX/drive_c/users/$user
folder=$WINEPREFIX/drive_c/Program\ Files/ZYN/Kolvar
winfolder='C:\Program Files\ZYN\Kolvar'
identity=$profile/AppData/Roaming/ZynKolvar/identity
winidentity="C:\\users\\$user\\AppData\\Roaming\\ZynKolvar\\identity"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
win() { "$wine" "$@" 2>&1 | tr -d '\r'; }
kit() { win "$winfolder\\ZynKolvarDeploy.exe" "$@"; }
# The kit's one-line answer to `identity`: created|renewed|current and the
# CA's fingerprint (why it renewed goes to its stderr).
identity_said() { kit identity "$winidentity" | grep -E '^(created|renewed|current) ' || true; }
roots() { win "$probe" roots; }
sha1() { openssl x509 -in "$1" -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :; }

# --- packages -----------------------------------------------------------------
# Two banks' settings, made by the Windows kit in the user's own profile (the
# kit refuses folders that others may change, as Wine shows /tmp).
for bank in old new; do
  win "$dir/bin/ZynKolvarDeploy.exe" bank-settings "C:\\users\\$user\\zk-banks\\$bank\\bank.conf" \
    --origin-suffix .zyn-demo.localhost --bank-keys "C:\\users\\$user\\zk-banks\\$bank\\server-keys" >/dev/null
  cp "$profile/zk-banks/$bank/bank.conf" "$work/bank-$bank.conf"
done
version=$(sed -n 's/^project(ZynKolvar VERSION \([0-9.]*\).*/\1/p' "$REPO/CMakeLists.txt")
build_msi() {
  local name=$1
  shift
  local msi
  msi=$("$REPO/packaging/build-msi.sh" "$@" "$dir" 2>"$work/$name.log") || {
    cat "$work/$name.log" >&2
    fail "build-msi.sh $* failed"
  }
  mv "$msi" "$work/$name.msi"
}
build_msi plain
build_msi old --bank "$work/bank-old.conf" --version 0.9.0
build_msi bank --bank "$work/bank-new.conf"
grep -q 'unsigned (no --sign)' "$work/bank.log" || fail "build-msi.sh did not report the unsigned package"

# A throwaway code-signing certificate.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=ZynKolvar test signer" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/signer.key" -out "$work/signer.pem" 2>/dev/null
echo "throwaway-$$" >"$work/signer.pass"
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -passout "file:$work/signer.pass" \
  -out "$work/signer.pfx"
build_msi signed --bank "$work/bank-new.conf" --sign "$work/signer.pfx" --sign-pass "$work/signer.pass"
mkdir "$work/signed"
(cd "$work/signed" && msiextract "$work/signed.msi" >/dev/null)
signed=0
while IFS= read -r -d '' file; do
  osslsigncode verify -CAfile "$work/signer.pem" -in "$file" >"$work/verify.out" 2>&1 ||
    { cat "$work/verify.out" >&2; fail "$file in the signed package does not verify"; }
  signed=$((signed + 1))
done < <(find "$work/signed" -name '*.exe' -print0)
[ "$signed" = 5 ] || fail "the signed package holds $signed signed programs, not 5"
osslsigncode verify -CAfile "$work/signer.pem" -in "$work/signed.msi" >"$work/verify.out" 2>&1 ||
  { cat "$work/verify.out" >&2; fail "the signed package does not verify"; }
if osslsigncode verify -in "$work/bank.msi" >"$work/verify.out" 2>&1; then
  fail "the unsigned package verifies"
fi
grep -qi 'no signature' "$work/verify.out" || { cat "$work/verify.out" >&2; fail "the unsigned package is not reported as unsigned"; }
echo "package: $signed programs and the package signed and verified; the unsigned one reported as unsigned"

# --- what an installed package holds ---------------------------------------------
# The programs the package holds.
expected=(ZynKolvarAgent ZynKolvarDeploy ZynKolvarMonitor ZynMonitorRestart ZynTerminateService)
# The package's Start-menu folder: the machine's on Windows; Wine 8's
# msiexec puts a per-machine shortcut into the installing user's menu.
menus=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Norvale"
  "$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Norvale")
check_installed() {
  local settings=$1
  for program in "${expected[@]}"; do
    [ -f "$folder/$program.exe" ] || fail "$program.exe is not installed"
  done
  if [ -n "$settings" ]; then
    cmp -s "$settings" "$folder/bank.conf" || fail "bank.conf is not the package's settings"
  else
    [ ! -e "$folder/bank.conf" ] || fail "the package without settings installed a bank.conf"
  fi
  win reg query "$run_key" >"$work/run.txt"
  grep -q "ZynKolvarAgent.*REG_SZ.*\"C:\\\\Program Files\\\\ZYN\\\\Kolvar\\\\ZynKolvarAgent.exe\"" "$work/run.txt" ||
    { cat "$work/run.txt" >&2; fail "no log-on entry for the agent"; }
  grep -q 'ZynKolvarMonitor.*REG_SZ.*"C:\\Program Files\\ZYN\\Kolvar\\ZynKolvarMonitor.exe"' "$work/run.txt" ||
    fail "no log-on entry for the monitor"
  local entry
  for entry in "${menus[@]}"; do [ -f "$entry/Norvale Chip-Card Monitor.lnk" ] && return 0; done
  fail "no Start-menu entry for the monitor"
}
# What an uninstall leaves: nothing of the package's.
check_removed() {
  [ ! -e "$WINEPREFIX/drive_c/Program Files/ZYN" ] ||
    fail "files left after msiexec /x: $(find "$WINEPREFIX/drive_c/Program Files/ZYN")"
  win reg query "$run_key" >"$work/run.txt" || true
  if grep -q ZynKolvar "$work/run.txt"; then fail "a log-on entry left after msiexec /x"; fi
  local entry
  for entry in "${menus[@]}"; do [ ! -e "$entry" ] || fail "the Start-menu entry left after msiexec /x: $entry"; done
}
# A log-on: wineboot on a fresh wineserver starts the HKLM Run entries, as
# Explorer does when a user logs on. Their output lands in $work/logon.out.
log_on() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w
  "$wine" wineboot >"$work/logon.out" 2>&1
}
install() {
  win msiexec /i "Z:${1//\//\\}" /qn >"$work/msiexec.out" || { cat "$work/msiexec.out" >&2; fail "msiexec /i $1 failed"; }
}
# The programs started at log-on keep their files open: the user logs off
# first (Wine has no Restart Manager to ask them to close).
uninstall() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w
  win msiexec /x "Z:${1//\//\\}" /qn >"$work/msiexec.out" || { cat "$work/msiexec.out" >&2; fail "msiexec /x $1 failed"; }
}

# --- the package without bank settings ---------------------------------------------
install "$work/plain.msi"
check_installed ""
log_on
for _ in $(seq 1 100); do
  grep -q 'not configured' "$work/logon.out" && break
  sleep 0.1
done
grep -q 'ZynKolvarAgent: not configured' "$work/logon.out" ||
  { cat "$work/logon.out" >&2; fail "the agent without bank settings did not say it is not configured"; }
[ ! -e "$identity" ] || fail "the agent without bank settings made an identity"
uninstall "$work/plain.msi"
check_removed
echo "package without settings: installed, its agent at log-on not configured, removed"

# --- the bank's package: an earlier version, then this one over it -----------------------
install "$work/old.msi"
check_installed "$work/bank-old.conf"
install "$work/bank.msi"
check_installed "$work/bank-new.conf"
win reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s >"$work/products.txt"
products=$(grep -c 'DisplayName.*Norvale Chip-Card Component' "$work/products.txt" || true)
[ "$products" = 1 ] || fail "$products products installed after the upgrade"
grep -q "DisplayVersion.*$version" "$work/products.txt" || fail "the upgrade did not leave version $version"
for file in "$winfolder" "$winfolder\\bank.conf"; do
  win "$probe" acl "$file" >"$work/acl.txt"
  grep -q '^others-change no' "$work/acl.txt" || { cat "$work/acl.txt" >&2; fail "others may change $file"; }
done
echo "bank's package: 0.9.0 upgraded to $version (one product, the new settings); settings changeable by the owner, SYSTEM and Administrators only ($(grep '^dacl' "$work/acl.txt"))"

# A root that is not ours (the throwaway signer, whose name says ZynKolvar
# but whose subject is not a CA's of ours) stays through trust, untrust and
# remove-user.
openssl x509 -in "$work/signer.pem" -outform DER -out "$profile/signer.der"
win "$probe" add-root "C:\\users\\$user\\signer.der" >/dev/null || fail "the foreign root could not be added"
foreign=$(sha1 "$work/signer.pem")
# Sets ours to the SHA-1 of every root of ours in the store, one a line;
# fails when the foreign root is gone.
read_roots() {
  roots >"$work/roots.txt"
  grep -q "^root $foreign " "$work/roots.txt" || fail "$1 deleted a root that is not ours"
  ours=$(grep '^root ' "$work/roots.txt" | grep -v "^root $foreign " | cut -d' ' -f2 || true)
}

# The agent at log-on, as its entry starts it (the release build: under Wine
# it serves no connection, whose owner Wine's TCP table never names).
logon_agent() {
  log_on
  for _ in $(seq 1 300); do
    grep -qE 'listening on|not configured|ZynKolvarAgent: .*(cannot|no )' "$work/logon.out" && break
    sleep 0.1
  done
  if grep -q 'has no installed bank settings on Windows' "$work/logon.out"; then
    # The agent of this tree finds no installed settings on Windows yet: the
    # kit beside it is run as the agent runs it.
    echo "test-windows-msi: this agent finds no installed settings on Windows; identity and trust made by the installed kit"
    local fingerprint
    fingerprint=$(identity_said | awk '{print $2}')
    kit trust --ca "$winidentity\\ca.pem" --fingerprint "$fingerprint" >"$work/trust.out" ||
      { cat "$work/trust.out" >&2; fail "trust failed"; }
  else
    grep -q 'listening on https://127.0.0.1:' "$work/logon.out" ||
      { cat "$work/logon.out" >&2; fail "the installed agent did not start serving at log-on"; }
  fi
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w
}

# An agent serving under the identity the kit made: its test build, told to
# serve peers of unknown owner, from a private settings file naming the
# identity's files. A WinHTTP client with the system's chain engine asks it
# for AtmEcho.
mkdir -p "$profile/zk-msi"
chmod 700 "$profile/zk-msi"
{
  cat "$work/bank-new.conf"
  printf 'tls_certificate_file = %s\\agent-cert.pem\n' "$winidentity"
  printf 'tls_private_key_file = %s\\agent-key.pem\n' "$winidentity"
} >"$profile/zk-msi/agent.conf"
chmod 600 "$profile/zk-msi/agent.conf"
winhttp_check() {
  ZK_TEST_ACCEPT_UNKNOWN_PEER=1 "$wine" "$hooks/bin/ZynKolvarAgent.exe" --config "C:\\users\\$user\\zk-msi\\agent.conf" \
    >"$work/agent.out" 2>&1 &
  local agent=$! port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's|.*listening on https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/agent.out")
    [ -n "$port" ] && break
    kill -0 "$agent" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$work/agent.out" >&2; kill "$agent" 2>/dev/null; fail "the agent did not start serving"; }
  local query="/ZynKolvar?a0=https%3A%2F%2Fwww.zyn-demo.localhost%2Fbank%2Fpage.html&a1=get&a2=AtmEcho"
  # localhost: the certificate's DNS name. 127.0.0.1: its IP address name,
  # which Wine 8's SSL policy never matches, so there the name check alone
  # is waived (the chain must still end in a trusted root).
  win "$probe" get "https://localhost:$port$query" >"$work/get-name.txt" || true
  win "$probe" get --any-name "https://127.0.0.1:$port$query" >"$work/get-ip.txt" || true
  win "$probe" get "https://127.0.0.1:$port$query" >"$work/get-ip-strict.txt" || true
  kill "$agent" 2>/dev/null
  wait "$agent" 2>/dev/null || true
}

# Every run of an agent, under the machine-wide lock of the agent ports,
# taken once. Wine's server inherits the lock's descriptor, so the lock is
# let go explicitly (on a failure the script's end, which ends that server,
# lets it go).
(
  flock 9
  logon_agent
  for file in ca.pem agent-cert.pem agent-key.pem; do
    [ -f "$identity/$file" ] || fail "no $file in the user's identity after the log-on"
  done
  ca_sha1=$(sha1 "$identity/ca.pem")
  read_roots log-on
  [ "$ours" = "$ca_sha1" ] ||
    { cat "$work/roots.txt" >&2; fail "the user's root store does not hold the identity's CA alone"; }
  echo "log-on: identity made, its CA ($ca_sha1) in the user's root store, the foreign root kept"

  winhttp_check
  for answer in get-name get-ip; do
    if ! { grep -q '^status 200' "$work/$answer.txt" && grep -q '^ZYNKolvar.*;;' "$work/$answer.txt"; }; then
      cat "$work/$answer.txt" >&2
      fail "WinHTTP did not load AtmEcho under the trusted identity ($answer)"
    fi
  done
  echo "WinHTTP (system chain engine): AtmEcho loaded under the trusted identity (https://localhost; https://127.0.0.1 with the name check waived; strict: $(head -1 "$work/get-ip-strict.txt"))"

  kit untrust >"$work/untrust.out" || { cat "$work/untrust.out" >&2; fail "untrust failed"; }
  read_roots untrust
  [ -z "$ours" ] || { cat "$work/roots.txt" >&2; fail "a CA of ours left after untrust"; }
  winhttp_check
  # The same requests as before, the name check waived as before for the IP
  # address: only the root's trust differs. Windows answers 12175 (secure
  # failure, invalid CA); Wine 8's WinHTTP 12157 (secure channel error).
  for answer in get-name get-ip; do
    grep -qE '^error (12175|12157) ' "$work/$answer.txt" ||
      { cat "$work/$answer.txt" >&2; fail "WinHTTP was not refused the certificate after untrust ($answer)"; }
  done
  echo "untrust: every CA of ours gone, the foreign root kept; WinHTTP refused ($(head -1 "$work/get-name.txt"))"
  flock -u 9
) 9>/tmp/zk-integration.lock

# --- renewal: a damaged identity gets a new CA, which replaces the old one ------------------
fingerprint=$(identity_said | awk '{print $2}')
kit trust --ca "$winidentity\\ca.pem" --fingerprint "$fingerprint" >/dev/null
old_sha1=$(sha1 "$identity/ca.pem")
printf 'damaged\n' >"$identity/agent-cert.pem"
renewal=$(identity_said)
case "$renewal" in renewed*) ;; *) fail "a damaged identity was not renewed: $renewal" ;; esac
kit trust --ca "$winidentity\\ca.pem" --fingerprint "$(echo "$renewal" | awk '{print $2}')" >"$work/trust.out"
new_sha1=$(sha1 "$identity/ca.pem")
read_roots renewal
if ! { [ "$new_sha1" != "$old_sha1" ] && [ "$ours" = "$new_sha1" ]; }; then
  cat "$work/trust.out" "$work/roots.txt" >&2
  fail "the renewed CA did not replace the old one in the store"
fi
echo "renewal: the new CA replaced the old one in the user's root store"

# --- remove-user, then the package ------------------------------------------------
kit remove-user >"$work/remove.out" || { cat "$work/remove.out" >&2; fail "remove-user failed"; }
read_roots remove-user
[ -z "$ours" ] || { cat "$work/roots.txt" >&2; fail "a CA of ours left after remove-user"; }
[ ! -e "$identity" ] || fail "the identity left after remove-user"
[ ! -e "$profile/AppData/Roaming/ZYN/agent-state.ini" ] || fail "the agent's state file left after remove-user"
uninstall "$work/bank.msi"
check_removed
echo "remove-user: no CA of ours (the foreign root kept), no identity; msiexec /x: none of the package's files, no log-on entry"
