#!/usr/bin/env bash
# How soon `rulesift sweep --apply --watch` acts on new mail: a private Dovecot on loopback (TLS),
# one IMAP account watched through IDLE, and MESSAGES messages (default 100) delivered one at a
# time into the server's Maildir (tmp/, then renamed into new/, as a delivery agent does); for
# each, the time from the rename to its line in sweep.log. Prints the median, the 90th and 99th
# percentile and the largest, beside what a poll every 5 minutes (a usual fetchmail daemon or
# imapfilter interval) gives on average: half the interval. Runs as root (it starts Dovecot).
#
#   bench/sweep_idle_latency.sh [BUILD_DIR]     (default build/native; the tool must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
tool=$PWD/$build/cli/rulesift
[ -x "$tool" ] || { echo "sweep_idle_latency: build $tool first" >&2; exit 2; }
n=${MESSAGES:-100}

work=$(mktemp -d /tmp/rulesift-idle-bench.XXXXXX)
chmod 755 "$work"
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; bash tests/sweep/mailserver.sh stop "$work/server";
      [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
bash tests/sweep/mailserver.sh start "$work/server" >/dev/null
. "$work/server/env"

home=$work/home
mkdir -p "$home/config/rulesift"
printf 'All=0\r\n<3 3 1>:delete\r\n' >"$home/filters.txt"
cat >"$home/config/rulesift/accounts.conf" <<EOF
[account box]
url = imaps://127.0.0.1:$IMAPS_PORT
user = ann
password-command = echo secret
cafile = $CAFILE
filters = $home/filters.txt
EOF
chmod 600 "$home/config/rulesift/accounts.conf"
log=$home/config/rulesift/sweep.log
HOME=$home XDG_CONFIG_HOME=$home/config "$tool" sweep --apply --watch 60 \
  >"$work/out" 2>"$work/err" &
pid=$!

/usr/bin/python3 - "$MAILDIR" "$log" "$n" <<'EOF'
import os, statistics, sys, time
maildir, log, n = sys.argv[1], sys.argv[2], int(sys.argv[3])

def wait_for(text, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            with open(log, "rb") as f:
                if text in f.read():
                    return time.monotonic()
        except FileNotFoundError:
            pass
        time.sleep(0.002)
    sys.exit(f"sweep_idle_latency: no log line for {text!r} in {limit} s")

def deliver(i, subject):
    name = f"{1700000000 + i}.M{i}.bench"
    tmp, new = os.path.join(maildir, "tmp", name), os.path.join(maildir, "new", name)
    with open(tmp, "w") as f:
        f.write(f"From: a@example.com\r\nTo: ann@example.org\r\nSubject: {subject}\r\n\r\nhi\r\n")
    os.chown(tmp, 65534, 65534)
    os.rename(tmp, new)
    return time.monotonic()

deliver(0, "warm up")  # the watch is up once this one is logged
wait_for(b'"warm up"')
times = []
for i in range(1, n + 1):
    subject = f"delete number {i}"
    t0 = deliver(i, subject)
    times.append(wait_for(f'"{subject}"'.encode()) - t0)
    time.sleep(0.05)
times.sort()
q = lambda p: times[min(len(times) - 1, int(p * len(times)))]
print(f"{n} messages, delivery to log line: median {statistics.median(times) * 1000:.0f} ms, "
      f"90th percentile {q(0.90) * 1000:.0f} ms, 99th {q(0.99) * 1000:.0f} ms, "
      f"largest {times[-1] * 1000:.0f} ms")
print("a poll every 5 minutes: 150 s on average, 300 s at worst")
EOF
