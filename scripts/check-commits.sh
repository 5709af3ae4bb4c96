#!/usr/bin/env bash
# Checks the form of the commit messages since this check was added: a subject of at most 72
# characters and, when there is a body, a blank line between the two. Names each commit that
# breaks either and exits 1. Only commits the clone has are checked: in a shallow clone the
# oldest one it holds stands in for the start, and outside a git checkout nothing is checked.
# The commits listed in scripts/commit-exceptions.txt landed before the check held every
# landing; history is not rewritten for them.
#   bash scripts/check-commits.sh          (the test command runs this)
#   bash scripts/check-commits.sh RANGE    only the commits of RANGE (main..HEAD, before landing)
set -u
cd "$(dirname "$0")/.."
export LC_ALL=C.UTF-8  # lengths in characters, not bytes

if [ "$(git rev-parse --show-toplevel 2>/dev/null)" != "$PWD" ] ||
   ! git rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "check-commits: not a git checkout with commits; nothing to check"
  exit 0
fi
# The commit that added this script (in a shallow clone at most its oldest commit, which seems
# to add every file); the script itself when it is not committed yet.
start=$(git log --diff-filter=A --format=%H -- scripts/check-commits.sh | tail -n 1)
if [ -z "$start" ]; then
  echo "check-commits: this script is not committed yet; nothing to check"
  exit 0
fi
if [ $# -gt 0 ]; then
  commits=$(git rev-list --no-merges "$1")
elif parent=$(git rev-parse --verify -q "$start^" 2>/dev/null); then
  commits=$(git rev-list --no-merges HEAD --not "$parent")
else
  commits=$(git rev-list --no-merges HEAD)
fi
exceptions=$(sed -n 's/^\([0-9a-f]\{7,40\}\) .*/\1/p' scripts/commit-exceptions.txt 2>/dev/null)

bad=0 checked=0
for c in $commits; do
  for e in $exceptions; do
    case $c in "$e"*) continue 2 ;; esac
  done
  checked=$((checked + 1))
  subject=$(git log -1 --format=%s "$c")
  second=$(git log -1 --format=%B "$c" | sed -n 2p)
  if [ "${#subject}" -gt 72 ]; then
    echo "$(git rev-parse --short "$c"): the subject has ${#subject} characters (at most 72): $subject"
    bad=$((bad + 1))
  fi
  if [ -n "$second" ]; then
    echo "$(git rev-parse --short "$c"): no blank line between the subject and the body: $subject"
    bad=$((bad + 1))
  fi
done
if [ "$bad" -gt 0 ]; then
  echo "check-commits: $bad problem(s) in $checked commit(s)"
  exit 1
fi
echo "check-commits: $checked commit(s), every subject fits 72 characters"
