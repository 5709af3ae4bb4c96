#!/usr/bin/env bash
# Delivery through a real Postfix on loopback, three ways side by side: Postfix storing into the
# Maildir itself (its virtual delivery agent), Postfix's pipe transport running `rulesift
# deliver` with a list of 100 rules, and the same pipe transport running Debian's procmail with
# the equivalent recipe (the same 100 conditions, each a delivery to /dev/null). The same
# messages (about 2 KB, one in ten matched by a rule and deleted) go in over SMTP on 8 parallel
# sessions while delivery is held back (defer_transports); then the queue is let go, and the
# clock runs until Postfix has logged every delivery, so the figure is the delivery alone at
# Postfix's own concurrency (20 deliveries at once). Also given: how many messages were stored (the deleted ones are not), and the
# delivery agent's own time per message, from the last figure of
# Postfix's delays= (the time the transport took). Best of RUNS runs each, the three ways
# taking turns so that the machine's load weighs on all of them alike. Runs as root (it
# starts private Postfix instances, one per run, from tests/delivery/postfix.sh).
#
#   bench/deliver_bench.sh [BUILD_DIR]     (default build/native; the tool must be built)
#   MESSAGES=2000 RUNS=3 SESSIONS=8
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
tool=$(realpath "$build/cli/rulesift")
[ -x "$tool" ] || { echo "deliver_bench: build $build/cli/rulesift first" >&2; exit 2; }
n=${MESSAGES:-2000}
runs=${RUNS:-3}
sessions=${SESSIONS:-8}

work=$(mktemp -d /tmp/rulesift-deliver-bench.XXXXXX)
chmod 755 "$work"
server=
trap '[ -z "$server" ] || bash tests/delivery/postfix.sh stop "$server"; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# The list and the equivalent recipe: 50 rules on From, 50 on Subject, each deleting.
{
  echo "All=0"
  for i in $(seq 50); do echo "<2 1 1>:@spam$i.example"; done
  for i in $(seq 50); do echo "<3 1 1>:bargain offer $i"; done
} >"$work/filters.txt"
{
  echo "DEFAULT=$work/box/Maildir/"
  for i in $(seq 50); do printf ':0\n* ^From:.*@spam%s\\.example\n/dev/null\n' "$i"; done
  for i in $(seq 50); do printf ':0\n* ^Subject:.*bargain offer %s\n/dev/null\n' "$i"; done
} >"$work/procmailrc"
chmod 644 "$work/filters.txt" "$work/procmailrc"

# The messages: a Received chain, folded fields; every tenth from a listed domain.
/usr/bin/python3 - "$work/messages" "$n" <<'EOF'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
os.makedirs(d)
for i in range(n):
    spam = i % 10 == 0
    sender = f"offers@spam{i % 50 + 1}.example" if spam else f"friend{i}@example.net"
    h = ("".join(f"Received: from relay{j}.example.net (relay{j}.example.net [192.0.2.{j}])\r\n"
                 f"\tby mx.example.test with ESMTPS id {i:08x}{j}; Mon, 1 Jan 2024 00:00:{j:02d} +0000\r\n"
                 for j in range(4))
         + f"From: Sender {i} <{sender}>\r\nTo: ann@example.test\r\n"
         f"Subject: message number {i}\r\nMessage-ID: <{i}@example.net>\r\n"
         "Date: Mon, 1 Jan 2024 00:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n")
    body = "".join(f"line {k} of a plain body that takes some room on the wire\r\n" for k in range(20))
    with open(os.path.join(d, str(i)), "w") as f:
        f.write(h + body)
EOF

# Sends every message over SESSIONS parallel SMTP sessions.
send_all() {
  /usr/bin/python3 - "$1" "$work/messages" "$n" "$sessions" <<'EOF'
import smtplib, sys, threading
port, d, n, k = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def run(part):
    s = smtplib.SMTP("127.0.0.1", port)
    for i in range(part, n, k):
        s.sendmail("sender@example.test", ["ann@example.test"], open(f"{d}/{i}", "rb").read())
    s.quit()
ts = [threading.Thread(target=run, args=(p,)) for p in range(k)]
for t in ts: t.start()
for t in ts: t.join()
EOF
}

# One run: a fresh Postfix delivering one way, its transports deferred while the messages come
# in; then they are let go, and the clock runs until Postfix has logged every delivery. Prints
# "SECONDS AGENT_MS STORED".
run_once() {
  local how=$1 pipe=
  server=$work/server-$how
  rm -rf "$server" "$work/box"
  mkdir -p "$server" "$work/box/Maildir/"{new,cur,tmp}
  chown -R nobody:nogroup "$work/box"
  case $how in
  rulesift) pipe="$tool deliver --filters $work/filters.txt --maildir $work/box/Maildir" ;;
  procmail) pipe="/usr/bin/procmail -m $work/procmailrc" ;;
  esac
  PIPE=$pipe MAIN_CF="defer_transports = virtual filter" \
    bash tests/delivery/postfix.sh start "$server" ann >/dev/null
  . "$server/env"
  send_all "$SMTP_PORT"
  while [ "$(grep -c 'status=deferred' "$LOG" || true)" -lt "$n" ]; do sleep 0.05; done
  postconf -c "$CONFIG" -e "defer_transports ="
  postfix -c "$CONFIG" reload 2>/dev/null
  local start end
  start=$(date +%s.%N)
  postqueue -c "$CONFIG" -f
  while [ "$(grep -c 'status=sent' "$LOG" || true)" -lt "$n" ]; do
    if grep -q 'status=bounced\|died with' "$LOG"; then
      echo "deliver_bench: a delivery failed:" >&2
      grep 'status=bounced\|died with' "$LOG" | head -3 >&2
      exit 1
    fi
    sleep 0.02
  done
  end=$(date +%s.%N)
  local agent stored
  agent=$(grep 'status=sent' "$LOG" | grep -o 'delays=[0-9./]*' |
    awk -F/ '{s += $4} END {printf "%.2f", 1000 * s / NR}')
  stored=$(find "$server/mail/ann/Maildir/new" "$work/box/Maildir/new" -type f | wc -l)
  bash tests/delivery/postfix.sh stop "$server"
  server=
  echo "$(echo "$end - $start" | bc -l) $agent $stored"
}

echo "deliver_bench: $n messages, $sessions SMTP sessions, best of $runs (the three ways in turn)"
declare -A best agent_of stored_of
for _ in $(seq "$runs"); do
  for how in postfix rulesift procmail; do
    read -r secs agent stored < <(run_once $how)
    if [ -z "${best[$how]:-}" ] || [ "$(echo "$secs < ${best[$how]}" | bc -l)" = 1 ]; then
      best[$how]=$secs
      agent_of[$how]=$agent
      stored_of[$how]=$stored
    fi
  done
done
printf '%-34s %8s %11s %17s %7s\n' "delivery" "seconds" "messages/s" "agent ms/message" "stored"
for how in postfix rulesift procmail; do
  case $how in
  postfix) name="Postfix into the Maildir itself" ;;
  rulesift) name="pipe: rulesift deliver, 100 rules" ;;
  procmail) name="pipe: procmail, 100 recipes" ;;
  esac
  printf '%-34s %8.2f %11.0f %17s %7s\n' "$name" "${best[$how]}" \
    "$(echo "$n / ${best[$how]}" | bc -l)" "${agent_of[$how]}" "${stored_of[$how]}"
done
