#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own, or when code
# outside platform/ includes an operating-system header. The layers, from
# the top: app -> server | dispatch -> transactions -> ui -> card | crypto
# -> base -> platform. server knows nothing of commands: it sees only base.
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$REPO"

allowed() {
  case $1 in
    app) echo "app server dispatch transactions ui card crypto base platform" ;;
    dispatch) echo "dispatch transactions ui card crypto base platform" ;;
    server) echo "server base platform" ;;
    transactions) echo "transactions ui card crypto base platform" ;;
    ui) echo "ui card crypto base platform" ;;
    card) echo "card base platform" ;;
    crypto) echo "crypto base platform" ;;
    base) echo "base platform" ;;
    platform) echo "platform" ;;
    *) return 1 ;;
  esac
}

# Operating-system headers that only platform/ may include.
os_headers='^#include <(unistd\.h|fcntl\.h|poll\.h|signal\.h|dirent\.h|pwd\.h|dlfcn\.h|pthread\.h|sys/|linux/|arpa/|netinet/|net/|PCSC/|winscard\.h|pcsclite\.h|windows\.h|uuid/)'

failed=0
while IFS= read -r file; do
  layer=${file#agent/}
  layer=${layer%%/*}
  if ! layers=$(allowed "$layer"); then
    echo "check-layers: $file is in no known layer ($layer)" >&2
    failed=1
    continue
  fi
  while IFS= read -r line; do
    included=${line#\#include \"}
    included=${included%%/*}
    case " $layers " in
      *" $included "*) ;;
      *)
        echo "check-layers: $file ($layer) includes $line" >&2
        failed=1
        ;;
    esac
  done < <(grep -E '^#include "[a-z_]+/' "$file" || true)
  if grep -nE "$os_headers" "$file" >/dev/null; then
    echo "check-layers: $file includes an operating-system header outside platform/:" >&2
    grep -nE "$os_headers" "$file" >&2
    failed=1
  fi
done < <(git ls-files 'agent/*.cpp' 'agent/*.h')

# The monitor and the tools reach the system through platform/ too; only
# their Win32 front end (monitor/win32/) includes the Windows headers.
while IFS= read -r file; do
  case $file in
    monitor/win32/*) continue ;;
  esac
  if grep -nE "$os_headers" "$file" >/dev/null; then
    echo "check-layers: $file includes an operating-system header outside platform/ and monitor/win32/:" >&2
    grep -nE "$os_headers" "$file" >&2
    failed=1
  fi
done < <(git ls-files 'monitor/*.cpp' 'monitor/*.h' 'tools/*.cpp' 'tools/*.h')

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "check-layers: every include points downward"
