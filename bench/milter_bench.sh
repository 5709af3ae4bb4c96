#!/usr/bin/env bash
# The milter's cost on loopback. Through a private Postfix (tests/delivery/postfix.sh): messages
# per second that Postfix accepts over SMTP and stores in the Maildir, without a milter and with
# `rulesift milter` deciding each one with an account list of 100 and of 10,000 rules (none of
# which matches, so every rule's pattern is looked for and every message is delivered), over 1 and
# over 16 SMTP sessions at once, the milter on a Unix socket and on a TCP port. Then the milter
# alone, driven with the milter protocol as Postfix drives it (bench/milter_load.py), over 1 to
# 256 connections at once. Best of 3 runs each, and the milter's processor time per message.
# Runs as root (it starts a private Postfix).
#
#   bench/milter_bench.sh [BUILD_DIR]     (default build/native; the tool must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
tool=$build/cli/rulesift
[ -x "$tool" ] || { echo "milter_bench: build $tool first" >&2; exit 2; }
n=${MESSAGES:-2000}
py=/usr/bin/python3
load=bench/milter_load.py
source tests/support/servers.sh

work=$(mktemp -d /tmp/rulesift-milter-bench.XXXXXX)
chmod 755 "$work"
milter_pid=
stop_all() {
  [ -z "$milter_pid" ] || { kill "$milter_pid" 2>/dev/null; wait "$milter_pid" 2>/dev/null || true; }
  milter_pid=
  bash tests/delivery/postfix.sh stop "$work/postfix" 2>/dev/null || true
}
trap 'stop_all; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# Lists of RULES rules on the Subject and the whole header, none matching the messages.
make_lists() {
  mkdir -p "$work/lists.$1"
  $py - "$work/lists.$1/ann@example.test" "$1" <<'EOF'
import sys
path, rules = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write("All=0x0\r\n")
    for i in range(rules):
        field = 3 if i % 2 else 4
        f.write(f"<{field} 1 1>:unsold-offer-{i:05d}\r\n")
EOF
  printf 'All=0x0\r\n<3 1 8>:urgent notice\r\n' >"$work/global.txt"
}

start_milter() {  # RULES unix|inet: sets milter_spec (as Postfix names it) and milter_pid
  local socket
  if [ "$2" = unix ]; then
    socket=unix:$work/milter.sock
    milter_spec=$socket
  else
    socket=inet:127.0.0.1:$(free_ports 1)
    milter_spec=$socket
  fi
  "$tool" milter --socket "$socket" --lists "$work/lists.$1" --global "$work/global.txt" \
    2>"$work/milter.log" &
  milter_pid=$!
  for _ in $(seq 200); do
    grep -q "listening on" "$work/milter.log" && return 0
    sleep 0.05
  done
  echo "milter_bench: the milter did not start" >&2
  cat "$work/milter.log" >&2
  exit 1
}

start_postfix() {  # [MILTER_SPEC]
  rm -rf "$work/postfix"
  mkdir -p "$work/postfix"
  local cf=
  [ -z "${1:-}" ] || cf=$(printf 'smtpd_milters = %s\nmilter_default_action = tempfail' "$1")
  MAIN_CF=$cf bash tests/delivery/postfix.sh start "$work/postfix" ann >/dev/null
  . "$work/postfix/env"
}

# The milter's processor time so far (user and system), in clock ticks.
milter_ticks() { awk '{ print $14 + $15 }' "/proc/$milter_pid/stat"; }
ticks_per_second=$(getconf CLK_TCK)

stored() { find "$MAIL/ann/Maildir/new" -type f | wc -l; }

# One run: N messages over SESSIONS sessions; prints "ACCEPTED_SECONDS STORED_SECONDS".
run_once() {  # SESSIONS
  local before start out accepted done_at
  before=$(stored)
  start=$(date +%s.%N)
  out=$($py $load smtp "$SMTP_PORT" "$n" "$1")
  accepted=$(awk '{ print $NF }' <<<"$out")
  grep -q "refused 0" <<<"$out" || { echo "milter_bench: refused: $out" >&2; exit 1; }
  for _ in $(seq 6000); do  # at most 10 minutes
    [ $(($(stored) - before)) -ge "$n" ] && break
    sleep 0.1
  done
  done_at=$(date +%s.%N)
  echo "$accepted $(awk -v a="$start" -v b="$done_at" 'BEGIN { print b - a }')"
}

best_of_3() {  # SESSIONS -> "BEST_ACCEPTED BEST_STORED"
  local a s best_a=999999 best_s=999999
  for _ in 1 2 3; do
    read -r a s < <(run_once "$1")
    best_a=$(min "$a" "$best_a")
    best_s=$(min "$s" "$best_s")
  done
  echo "$best_a $best_s"
}

rate() { awk -v n="$n" -v s="$1" 'BEGIN { printf "%.0f", n / s }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

echo "$n messages of about 1 KB of header to one recipient, best of 3"
echo "| setup | SMTP sessions | accepted/s | stored/s | milter CPU ms per message |"
echo "|---|---|---|---|---|"
for sessions in 1 16; do
  start_postfix
  read -r a s < <(best_of_3 $sessions)
  echo "| Postfix alone | $sessions | $(rate "$a") | $(rate "$s") | |"
  stop_all
done
for setup in "100 unix" "10000 unix" "100 inet" "10000 inet"; do
  read -r rules kind <<<"$setup"
  make_lists "$rules"
  for sessions in 1 16; do
    start_milter "$rules" "$kind"
    start_postfix "$milter_spec"
    before=$(milter_ticks)
    read -r a s < <(best_of_3 $sessions)
    cpu=$(awk -v t=$(($(milter_ticks) - before)) -v hz="$ticks_per_second" -v n="$n" \
      'BEGIN { printf "%.3f", t * 1000 / hz / (3 * n) }')
    echo "| Postfix + milter ($kind socket), $rules rules | $sessions | $(rate "$a") | $(rate "$s") | $cpu |"
    grep -q "to=<ann@example.test> 0x00000000 None: kept" "$work/milter.log" ||
      { echo "milter_bench: the milter decided otherwise" >&2; exit 1; }
    stop_all
  done
done

echo
echo "The milter alone, $n messages through the milter protocol, best of 3"
echo "| rules | connections at once | messages/s | milter CPU ms per message |"
echo "|---|---|---|---|"
for rules in 100 10000; do
  make_lists "$rules"
  start_milter "$rules" inet
  port=${milter_spec##*:}
  for sessions in 1 16 64 256; do
    best=999999
    before=$(milter_ticks)
    for _ in 1 2 3; do
      out=$($py $load milter "$port" "$n" "$sessions")
      grep -q "accepted $n " <<<"$out" || { echo "milter_bench: $out" >&2; exit 1; }
      s=$(awk '{ print $NF }' <<<"$out")
      best=$(min "$s" "$best")
    done
    cpu=$(awk -v t=$(($(milter_ticks) - before)) -v hz="$ticks_per_second" -v n="$n" \
      'BEGIN { printf "%.3f", t * 1000 / hz / (3 * n) }')
    echo "| $rules | $sessions | $(rate "$best") | $cpu |"
  done
  stop_all
done
