#!/usr/bin/env bash
# Runs the Windows build's test suites under Wine in one private Wine world:
#   scripts/wine-ctest.sh <windows build folder> [more ctest arguments]
# e.g.  scripts/wine-ctest.sh build/windows -R unit_lists --output-on-failure
# One fresh WINEPREFIX and one Xvfb serve the whole run and are removed at its end. Each suite
# is one Wine process with a time limit (--timeout 600 unless given), so a crashing or hanging
# suite fails instead of stopping the run. The exit status is ctest's.
set -u
if [ $# -lt 1 ]; then
  echo "usage: $0 <windows build folder> [ctest arguments]" >&2
  exit 2
fi
build=$1
shift
. "$(dirname "$0")/wine-env.sh"
trap wine_env_stop EXIT
wine_env_start || exit 1
ctest --test-dir "$build" --timeout 600 "$@"
