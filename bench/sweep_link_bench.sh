#!/usr/bin/env bash
# The sweep over a slow link: a private Dovecot (TLS) reached through bench/delay_proxy.py on
# 127.0.0.1, which holds every piece of data DELAY_MS (default 25) milliseconds each way. For
# each size (SIZES, default "1000 10000" messages of about 1 KB of header, half of them deleted
# by the list), over IMAP and over POP3: the dry run, the floor of fetching the same headers in
# one session through the same link (IMAP: one UID FETCH 1:* (BODY.PEEK[HEADER]); POP3: every
# TOP n 0 pipelined; both through openssl s_client), and an --apply that deletes half of the
# messages, each on the same freshly delivered mailbox, which Dovecot has indexed first (one
# session of each floor). Best of RUNS (default 3). Runs as root.
#
#   bench/sweep_link_bench.sh [BUILD_DIR]     (default build/native; the tool must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
tool=$build/cli/rulesift
[ -x "$tool" ] || { echo "sweep_link_bench: build $tool first" >&2; exit 2; }
delay=${DELAY_MS:-25}
sizes=${SIZES:-"1000 10000"}
runs=${RUNS:-3}

work=$(mktemp -d /tmp/rulesift-link-bench.XXXXXX)
chmod 755 "$work"  # Dovecot's own users read the server's files below it
proxy=""
trap '[ -n "$proxy" ] && kill "$proxy" 2>/dev/null; bash tests/sweep/mailserver.sh stop "$work/server"; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
bash tests/sweep/mailserver.sh start "$work/server" >/dev/null
. "$work/server/env"
. bench/sweep_common.sh

/usr/bin/python3 bench/delay_proxy.py "$delay" "$IMAPS_PORT" "$POP3S_PORT" >"$work/proxy.out" &
proxy=$!
for _ in $(seq 100); do grep -q '^ready' "$work/proxy.out" && break; sleep 0.1; done
grep -q '^ready' "$work/proxy.out" || { echo "sweep_link_bench: the proxy did not start" >&2; exit 1; }
imaps=$(awk -v p="$IMAPS_PORT" '$1 == p { print $2 }' "$work/proxy.out")
pop3s=$(awk -v p="$POP3S_PORT" '$1 == p { print $2 }' "$work/proxy.out")

# N messages under names of their own (Dovecot may take a file under an expunged one's name for
# it), the old ones gone.
deliver() {
  rm -rf "$MAILDIR"/new/* "$MAILDIR"/cur/*
  bench_mailbox "$MAILDIR" "$1" "$2"
}

home=$work/home
mkdir -p "$home"
# The benchmark's list of sweep_bench.sh, and Delete for every even message number.
printf '%s\n' 'All=0' '<3 5 21>:lottery, winner, prize' '<2 1 1>:@spam.example' \
  '<4 1 1>:X-Spam-Flag: YES' '<3 1 18>:invoice' '<3 4 1>:0' '<3 4 1>:2' '<3 4 1>:4' '<3 4 1>:6' \
  '<3 4 1>:8' >"$home/filters.txt"
bench_user "$home" "$imaps" "$pop3s" "$CAFILE"

timed() {  # seconds of a command, its output in $work/out
  local s e
  s=$(date +%s.%N)
  "$@" >"$work/out" 2>"$work/err" || true
  e=$(date +%s.%N)
  awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f", e - s }'
}
sweep() { XDG_CONFIG_HOME=$home/config "$tool" sweep "$@"; }
imap_floor() {
  printf 'a LOGIN ann secret\r\nb EXAMINE INBOX\r\nc UID FETCH 1:* (BODY.PEEK[HEADER])\r\nd LOGOUT\r\n' |
    openssl s_client -quiet -CAfile "$CAFILE" -connect "127.0.0.1:$imaps" 2>/dev/null
}
pop3_floor() {
  { printf 'USER ann\r\nPASS secret\r\nUIDL\r\n'
    for i in $(seq "$1"); do printf 'TOP %d 0\r\n' "$i"; done
    printf 'QUIT\r\n'; } >"$work/pop3.in"
  openssl s_client -quiet -CAfile "$CAFILE" -connect "127.0.0.1:$pop3s" <"$work/pop3.in" 2>/dev/null
}
check() {  # what: a run must have decided or kept what it should
  [ "$2" = "$3" ] || { echo "sweep_link_bench: $1: $2, not $3" >&2; exit 1; }
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f ×", a / b }'; }

echo "A delay of $delay ms each way ($((2 * delay)) ms a round trip), TLS; best of $runs"
echo
echo "| messages | run | IMAP s | IMAP against | POP3 s | POP3 against |"
echo "|---|---|---|---|---|---|"
for n in $sizes; do
  di=999999 dp=999999 fi=999999 fp=999999 ai=999999 ap=999999
  for r in $(seq "$runs"); do
    deliver "$n" "a$n-$r"
    rm -rf "$home/config/rulesift/sweep"
    imap_floor >/dev/null; pop3_floor "$n" >/dev/null  # Dovecot indexes the new mailbox
    t=$(timed sweep imaps); check "IMAP dry run" "$(grep -c ' -> ' "$work/out")" "$n"; di=$(min "$di" "$t")
    t=$(timed sweep pop3s); check "POP3 dry run" "$(grep -c ' -> ' "$work/out")" "$n"; dp=$(min "$dp" "$t")
    t=$(timed imap_floor); check "IMAP floor" "$(grep -c '^\* [0-9]* FETCH' "$work/out")" "$n"; fi=$(min "$fi" "$t")
    t=$(timed pop3_floor "$n"); check "POP3 floor" "$(grep -c '^Subject: ' "$work/out")" "$n"; fp=$(min "$fp" "$t")
    t=$(timed sweep --apply imaps); ai=$(min "$ai" "$t")
    check "IMAP --apply" "$(find "$MAILDIR/new" "$MAILDIR/cur" -type f | wc -l)" "$((n / 2))"
    deliver "$n" "b$n-$r"
    pop3_floor "$n" >/dev/null
    t=$(timed sweep --apply pop3s); ap=$(min "$ap" "$t")
    check "POP3 --apply" "$(find "$MAILDIR/new" "$MAILDIR/cur" -type f | wc -l)" "$((n / 2))"
  done
  echo "| $n | dry run | $di | $(ratio "$di" "$fi") the floor | $dp | $(ratio "$dp" "$fp") the floor |"
  echo "| $n | floor | $fi | | $fp | |"
  echo "| $n | --apply, half deleted | $ai | $(ratio "$ai" "$di") the dry run | $ap | $(ratio "$ap" "$dp") the dry run |"
done
