#!/usr/bin/env bash
# Runs one cross-built program under Wine; the Windows build's CTest emulator (see
# cmake/mingw-i686.cmake). Under scripts/wine-ctest.sh the prefix and display are ready for the
# whole run; called on its own it prepares a private prefix for this one program and removes it
# afterwards. The program's exit status is the script's.
set -u
if [ "${RULESIFT_WINE_READY:-0}" = 1 ]; then
  exec wine "$@"
fi
. "$(dirname "$0")/wine-env.sh"
trap wine_env_stop EXIT
wine_env_start || exit 125
wine "$@"
