#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts virtual card readers
# (unless --real-reader: then the machine's own pcscd and readers are used),
# starts the demo bank (demo/run.sh: pages and bank server on
# http://LABEL.zyn-demo.localhost:8080/ under a new random LABEL, unless
# --no-demo), and runs
# ZynKolvarAgent --demo in the foreground on the per-user demo deployment
# (created on first run), or on --config FILE.
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

real_reader=0
demo=1
deploy_dir=""
agent_args=(--demo)
while [ $# -gt 0 ]; do
  case "$1" in
    --real-reader) real_reader=1 ;;
    --config) agent_args=(--config "$2"); deploy_dir=$(dirname "$2"); shift ;;
    --no-demo) demo=0 ;;
    *) echo "usage: run-agent.sh [--real-reader] [--no-demo] [--config FILE]" >&2; exit 2 ;;
  esac
  shift
done

"$REPO/scripts/install-deps.sh" --run
"$REPO/scripts/build.sh" "$REPO/build"

config_home=${XDG_CONFIG_HOME:-$HOME/.config}
conf_dir=$config_home/ZynKolvar/demo
# The same deployment the agent makes for --demo, made here first because
# the demo bank needs its keys before the agent starts.
if [ -z "$deploy_dir" ] && [ ! -f "$conf_dir/agent.conf" ]; then
  "$REPO/build/bin/ZynKolvarDeploy" bank-settings "$conf_dir/agent.conf" --bank-keys "$conf_dir/bank" >/dev/null
fi

state=""
demo_pid=""
cleanup() {
  if [ -n "$demo_pid" ]; then kill "$demo_pid" 2>/dev/null || true; fi
  if [ -n "$state" ]; then "$REPO/scripts/reader-harness.sh" stop "$state" || true; fi
}
trap cleanup EXIT INT TERM
if [ $real_reader -eq 0 ]; then
  state=$(mktemp -d /tmp/zynkolvar-demo-readers.XXXXXX)
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO "$REPO/scripts/reader-harness.sh" start "$state" --owner $$
  echo "Virtual card readers are up (demo card in the first reader); see docs/virtual-card.md."
fi

cat <<MSG
Demo deployment: ${deploy_dir:-$conf_dir}
Unless that agent.conf names TLS files, the agent keeps your own TLS identity in
$config_home/ZynKolvar/identity and adds its CA (it can vouch only for 127.0.0.1 and
localhost) to your browsers' trust stores; restart a browser that was running when
the agent says the identity was created or renewed.
Pages under *.zyn-demo.localhost may call the agent.
MSG
if [ $demo -eq 1 ]; then
  # The bank reads this terminal (Enter: another entry link), so it gets the
  # script's standard input rather than the empty one of a background job.
  # No browser is started with the link: a command line is readable by
  # every user of the machine.
  exec 3<&0
  "$REPO/demo/run.sh" --deployment "${deploy_dir:-$conf_dir}" --quiet <&3 &
  demo_pid=$!
  exec 3<&-
  echo "Demo bank (sign in with the card; PIN 123456): paste the link it prints into the address bar of a browser"
  echo "that runs already. Each link works once; press Enter for another."
fi
"$REPO/build/bin/ZynKolvarAgent" "${agent_args[@]}"
