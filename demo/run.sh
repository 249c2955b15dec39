#!/bin/sh
# Runs the Norvale demo bank (pages and bank server) in the foreground.
#   demo/run.sh [--deployment DIR] [--port PORT] [--card-profile FILE]
# DIR defaults to the per-user demo deployment of scripts/run-agent.sh
# ($XDG_CONFIG_HOME/ZynKolvar/demo); the pages are then at
# http://www.zyn-demo.localhost:8080/ . Open them through the link it prints
# (http://www.zyn-demo.localhost:8080/enter?key=...): the key is new on every
# start, and the bank answers no browser without it. Needs Debian's
# python3-cryptography.
set -eu
exec /usr/bin/python3 "$(dirname "$0")/bank_server.py" "$@"
