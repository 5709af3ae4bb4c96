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
. scripts/lib.sh
prepare_tool run.sh "$@"

examples=examples
args=(--filters "$examples/filters.txt" --global "$examples/global.txt"
      --login ann --address ann@example.org)
echo "\$ rulesift check ${args[*]} $examples/mail $examples/inbox.mbox $examples/Maildir"
"$tool" check "${args[@]}" "$examples/mail" "$examples/inbox.mbox" "$examples/Maildir" 2>&1
echo
echo "\$ rulesift explain ${args[*]} $examples/mail/lottery.eml"
"$tool" explain --quiet "${args[@]}" "$examples/mail/lottery.eml"
