#!/usr/bin/env bash
# scripts/setup.sh while another package manager holds the locks: it says what it installs and
# that it waits, waits, and goes on once the locks are free; a failure that is not a lock stands
# at once. The package tools are stand-ins on PATH that record their calls, so nothing is
# installed.
#   setup_test.sh SOURCE_DIR
set -u
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
fail() { echo "setup_test: $*" >&2; exit 1; }

# Stand-ins: nothing is installed, i386 is known; apt-get fails with the lock message as many
# times as $work/locked says, then succeeds (or fails otherwise when $work/broken exists).
stub() { printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/bin/$1"; chmod +x "$work/bin/$1"; }
stub dpkg-query 'exit 1'
stub dpkg 'echo i386'
stub debconf-set-selections 'echo "debconf $*" >>'"$work"'/calls'
stub sleep 'echo sleep >>'"$work"'/calls'
stub postfix 'exit 1'
stub systemctl 'exit 0'
stub apt-get '
echo "apt-get $*" >>'"$work"'/calls
n=$(cat '"$work"'/locked 2>/dev/null || echo 0)
if [ "$n" -gt 0 ]; then
  echo $((n - 1)) >'"$work"'/locked
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 42 (unattended-upgr)" >&2
  exit 100
fi
if [ -e '"$work"'/broken ]; then echo "E: Unable to locate package nosuch" >&2; exit 100; fi
exit 0'

run() { PATH="$work/bin:$PATH" bash "$source_dir/scripts/setup.sh" >"$work/out" 2>"$work/err"; }

echo 2 >"$work/locked"
run || fail "setup failed while waiting for the lock: $(cat "$work/err")"
grep -q '^setup: installing .*build-essential' "$work/err" || fail "no line on what is installed"
[ "$(grep -c 'waiting for it, at most 15 minutes' "$work/err")" = 1 ] ||
  fail "the wait is not said once: $(cat "$work/err")"
[ "$(grep -c '^apt-get .* update' "$work/calls")" = 3 ] || fail "update not tried again: $(cat "$work/calls")"
grep -q '^apt-get .* install -y' "$work/calls" || fail "nothing installed after the wait"
grep -q "Could not get lock" "$work/err" && fail "a lock that came free is reported as an error"

rm -f "$work/calls"
touch "$work/broken"
run && fail "setup succeeded although apt-get failed"
grep -q "Unable to locate package nosuch" "$work/err" || fail "apt-get's error is not shown"
grep -q '^sleep' "$work/calls" && fail "a failure that is no lock was waited on"
echo "setup_test: passed"
