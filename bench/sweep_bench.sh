#!/usr/bin/env bash
# The sweep's speed on loopback: a dry-run `rulesift sweep` of 10,000 messages over IMAP and over
# POP3 (TLS both), beside the floor of fetching the same headers in one session with the plainest
# clients: one `UID FETCH 1:* (BODY.PEEK[HEADER])` through openssl s_client for IMAP; for POP3
# every `TOP n 0` pipelined through openssl s_client, and libcurl with one `TOP n 0` per message
# on one connection (bench/sweep_pop3_floor.cpp), as the sweep went before it pipelined. Best of 3 runs each. Runs as root (it starts a private Dovecot).
#
#   bench/sweep_bench.sh [BUILD_DIR]     (default build/native; the tool must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
tool=$build/cli/rulesift
[ -x "$tool" ] || { echo "sweep_bench: build $tool first" >&2; exit 2; }
n=${MESSAGES:-10000}

work=$(mktemp -d /tmp/rulesift-sweep-bench.XXXXXX)
chmod 755 "$work"  # Dovecot's own users read the server's files below it
trap 'bash tests/sweep/mailserver.sh stop "$work/server"; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
bash tests/sweep/mailserver.sh start "$work/server"
. "$work/server/env"
. bench/sweep_common.sh

bench_mailbox "$MAILDIR" "$n" bench
home=$work/home
bench_user "$home" "$IMAPS_PORT" "$POP3S_PORT" "$CAFILE"

best() {  # best of 3 wall-clock seconds of a command
  local b=999 s e t
  for _ in 1 2 3; do
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    b=$(awk -v s="$s" -v e="$e" -v b="$b" 'BEGIN { t = e - s; print (t < b ? t : b) }')
  done
  printf '%.3f' "$b"
}

sweep() { XDG_CONFIG_HOME=$home/config "$tool" sweep "$1"; }

imap_floor() {
  printf 'a LOGIN ann secret\r\nb EXAMINE INBOX\r\nc UID FETCH 1:* (BODY.PEEK[HEADER])\r\nd LOGOUT\r\n' |
    openssl s_client -quiet -CAfile "$CAFILE" -connect "127.0.0.1:$IMAPS_PORT" 2>/dev/null
}

g++ -O2 -o "$work/pop3_floor" bench/sweep_pop3_floor.cpp -lcurl
pop3_curl() { "$work/pop3_floor" "pop3s://127.0.0.1:$POP3S_PORT/" ann secret "$CAFILE"; }

pop3_pipelined() {
  { printf 'USER ann\r\nPASS secret\r\nUIDL\r\n'
    for i in $(seq "$n"); do printf 'TOP %d 0\r\n' "$i"; done
    printf 'QUIT\r\n'; } >"$work/pop3.in"
  openssl s_client -quiet -CAfile "$CAFILE" -connect "127.0.0.1:$POP3S_PORT" <"$work/pop3.in" 2>/dev/null
}

# Sanity: every client sees every header.
[ "$(sweep imaps 2>/dev/null | grep -c ' -> ')" = "$n" ] || { echo "sweep_bench: IMAP sweep incomplete" >&2; exit 1; }
[ "$(sweep pop3s 2>/dev/null | grep -c ' -> ')" = "$n" ] || { echo "sweep_bench: POP3 sweep incomplete" >&2; exit 1; }
[ "$(imap_floor | grep -c '^\* [0-9]* FETCH')" = "$n" ] || { echo "sweep_bench: IMAP floor incomplete" >&2; exit 1; }
[[ "$(pop3_curl)" == "$n headers"* ]] || { echo "sweep_bench: curl floor incomplete" >&2; exit 1; }

row() {  # name seconds floor-seconds
  local rate ratio=""
  rate=$(awk -v n="$n" -v t="$2" 'BEGIN { print n / t }')
  [ -n "${3:-}" ] && ratio=$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.2f ×", a / b }')
  printf '| %s | %s | %.0f | %s |\n' "$1" "$2" "$rate" "$ratio"
}
si=$(best sweep imaps); fi=$(best imap_floor)
sp=$(best sweep pop3s); fc=$(best pop3_curl); fp=$(best pop3_pipelined)
# A first --apply decides and records every message (once: it changes the state).
s=$(date +%s.%N)
XDG_CONFIG_HOME=$home/config "$tool" sweep --apply imaps >/dev/null 2>&1
e=$(date +%s.%N)
sa=$(awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f", e - s }')
echo "$n messages, dry run, loopback, TLS; best of 3"
echo
echo "| run | seconds | messages/s | against the floor |"
echo "|---|---|---|---|"
row "rulesift sweep, IMAP (libetpan)" "$si" "$fi"
row "floor: one UID FETCH 1:* (BODY.PEEK[HEADER]), openssl s_client" "$fi"
row "rulesift sweep, POP3 (pipelined)" "$sp" "$fp"
row "floor: every TOP n 0 pipelined, openssl s_client" "$fp"
row "libcurl, one TOP n 0 per message on one connection" "$fc"
row "rulesift sweep --apply, IMAP, first run (one run)" "$sa"
