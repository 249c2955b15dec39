#!/bin/sh
# Runs the Norvale demo bank (pages and bank server) in the foreground.
#   demo/run.sh [--deployment DIR] [--port PORT] [--card-profile FILE]
# DIR defaults to the per-user demo deployment of scripts/run-agent.sh
# ($XDG_CONFIG_HOME/ZynKolvar/demo). The pages are at
# http://LABEL.zyn-demo.localhost:8080/, under a random LABEL that is new on
# every start; open them through the link it prints
# (http://LABEL.zyn-demo.localhost:8080/enter?token=...), pasted into the
# address bar of a browser that runs already. Each link works once; press
# Enter here for another. Needs Debian's python3-cryptography.
set -eu
exec /usr/bin/python3 "$(dirname "$0")/bank_server.py" "$@"
