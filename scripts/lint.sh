#!/usr/bin/env bash
# The checks that run before anything is built: code style (.clang-format),
# the scripts through shellcheck, the layering of agent/, and clang-tidy
# (bugprone, performance; see .clang-tidy) over the exported compile
# commands. Fails on the first check that finds something.
#   lint.sh [BUILD_DIR]   (the configured build whose compile commands clang-tidy reads)
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$REPO"
dir=${1:-$REPO/build}

echo "== code style (clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

echo "== shellcheck"
git ls-files -z '*.sh' | xargs -0 shellcheck

echo "== layers"
"$REPO/scripts/check-layers.sh"

echo "== clang-tidy"
cmake -S "$REPO" -B "$dir" -G Ninja >/dev/null
# GCC's -Wshadow=local is unknown to clang; everything else is the build's own flags.
run-clang-tidy -quiet -p "$dir" -j "$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  "$REPO/(agent|monitor|platform|tools|bench|tests)/" >"$dir/clang-tidy.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$dir/clang-tidy.log" | grep -E "(warning|error):" | sort -u >&2 || cat "$dir/clang-tidy.log" >&2
  echo "clang-tidy found the above (full output: $dir/clang-tidy.log)" >&2
  exit 1
}
