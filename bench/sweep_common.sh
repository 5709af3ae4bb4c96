# What the sweep's benchmarks share, sourced by them (bash): the mailbox they fill and the
# user who sweeps it.

# bench_mailbox DIR COUNT TAG [SMALL]: COUNT messages into the Maildir folder DIR/new, named
# 1700000000+i.Mi.TAG, owned by the mail user: realistic headers of about 1 KB (a Received chain,
# folded fields, an encoded word; Subject "message number i"), or with SMALL a Subject alone.
bench_mailbox() {
  /usr/bin/python3 - "$1/new" "$2" "$3" "${4:-}" <<'PY'
import os, sys
d, n, tag, small = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
for i in range(n):
    h = f"Subject: message number {i}\r\n\r\n" if small else (
        f"Return-Path: <sender{i}@example.com>\r\n"
        + "".join(f"Received: from relay{j}.example.net (relay{j}.example.net [192.0.2.{j}])\r\n"
                  f"\tby mx.example.org with ESMTPS id {i:08x}{j}; Mon, 1 Jan 2024 00:00:{j:02d} +0000\r\n"
                  for j in range(4))
        + f"From: =?UTF-8?B?U8OpbmRlcg==?= {i} <sender{i}@example.com>\r\n"
        f"To: ann@example.org\r\nSubject: message number {i}\r\n"
        f"Message-ID: <{i}@example.com>\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\n"
        f"X-Mailer: bench\r\n\r\nbody {i}\r\n")
    with open(os.path.join(d, f"{1700000000 + i}.M{i}.{tag}"), "w") as f:
        f.write(h)
PY
  chown -R nobody:nogroup "$1"
}

# bench_user HOME IMAPS_PORT POP3S_PORT CAFILE [EXTRA]: the user who sweeps, in HOME: the
# benchmarks' list of five rules in HOME/filters.txt (unless the caller wrote one there), and
# two accounts, imaps and pop3s, on those ports, each with the lines EXTRA too.
bench_user() {
  local home=$1 proto port
  mkdir -p "$home/config/rulesift"
  [ -f "$home/filters.txt" ] || printf '%s\n' 'All=0' '<3 5 21>:lottery, winner, prize' \
    '<2 1 1>:@spam.example' '<4 1 1>:X-Spam-Flag: YES' '<3 1 18>:invoice' \
    '<3 3 40>:message number 9' >"$home/filters.txt"
  for proto in imaps pop3s; do
    port=$2
    [ $proto = pop3s ] && port=$3
    printf '[account %s]\nurl = %s://127.0.0.1:%s\nuser = ann\npassword-command = echo secret\ncafile = %s\nfilters = %s\n%s' \
      "$proto" "$proto" "$port" "$4" "$home/filters.txt" "${5:-}" >>"$home/config/rulesift/accounts.conf"
  done
  chmod 600 "$home/config/rulesift/accounts.conf"
}
