#!/usr/bin/env bash
# Checks that every C and C++ source tracked by git is formatted as .clang-format says, and names
# each file that is not. With --fix it formats them in place instead.
#   bash scripts/format.sh          check (the test command runs this)
#   bash scripts/format.sh --fix    format
set -u
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1-}" = --fix ]; then
  exec clang-format -i "${files[@]}"
fi
clang-format --dry-run --Werror "${files[@]}"
