#!/usr/bin/env bash
# The main job of rulesift, on the example data in examples/: every example message (single
# files, an mbox and a Maildir) is run through the example account list and global list exactly
# as a host would, and the tool prints what would happen to each message and why it came out so
# for one of them. On first use it installs what is missing (scripts/setup.sh) and builds the
# tool in build/native.
#
#   bash scripts/run.sh              the check of all examples, then one explanation
#   bash scripts/run.sh --no-setup   skip scripts/setup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/native
tool=$build/cli/rulesift

if [ "${1:-}" != "--no-setup" ]; then
  bash scripts/setup.sh >/dev/null
fi
# build STEP COMMAND...: runs a build step quietly; on failure shows its output and stops.
build_step() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "run.sh: the tool could not be built" >&2
    exit 1
  fi
  rm -f "$log"
}
if [ ! -f "$build/build.ninja" ]; then
  build_step cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
build_step cmake --build "$build" --target rulesift_cli

examples=examples
args=(--filters "$examples/filters.txt" --global "$examples/global.txt"
      --login ann --address ann@example.org)
echo "\$ rulesift check ${args[*]} $examples/mail $examples/inbox.mbox $examples/Maildir"
"$tool" check "${args[@]}" "$examples/mail" "$examples/inbox.mbox" "$examples/Maildir" 2>&1
echo
echo "\$ rulesift explain ${args[*]} $examples/mail/lottery.eml"
"$tool" explain --quiet "${args[@]}" "$examples/mail/lottery.eml"
