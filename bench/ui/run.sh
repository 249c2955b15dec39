#!/bin/sh
# PIN-pad dialog benchmark, in process under QT_QPA_PLATFORM=offscreen (no
# display, no agent, no lock needed): request to first paint and key click
# to repaint of the real dialog against a bare QDialog of the same size,
# and resident memory with each open against idle. Both are compared twice:
# strictly (bare dialog opened straight away, its button does nothing) and
# like for like (the bare side first does the same request work, BHOCommon's
# checks and the PIN-pad model's start-up on the same inputs, and its button
# does the same key work and shows a mark in a plain label where the PIN
# pad shows the value). Ratio target at most 1.5; the exit status is 1
# when a like-for-like ratio is above it (the strict ones are only printed).
#   bench/ui/run.sh [build-dir] [zk_ui_bench options]     (default: build)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j6 --target zk_ui_bench >/dev/null
QT_QPA_PLATFORM=offscreen exec "$build/bin/zk_ui_bench" "$@"
