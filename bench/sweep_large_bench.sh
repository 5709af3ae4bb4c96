#!/usr/bin/env bash
# The largest mailboxes: a dry-run `rulesift sweep` of SIZES messages (default "100000 1000000",
# about 1 KB of header each) from a private Dovecot on loopback over TLS, over IMAP and over
# POP3, with the time and the peak memory of the sweep (GNU time's maximum resident set), so
# that the memory per message can be told and compared between sizes. SMALL=1: messages of a
# Subject line alone. Each size is swept once
# first, so that Dovecot has indexed the mailbox; then best of RUNS (default 2). Runs as root;
# 1,000,000 messages take about 4 GB of disk while it runs.
#
#   bench/sweep_large_bench.sh [BUILD_DIR]     (default build/native; the tool must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
tool=$build/cli/rulesift
[ -x "$tool" ] || { echo "sweep_large_bench: build $tool first" >&2; exit 2; }
sizes=${SIZES:-"100000 1000000"}
runs=${RUNS:-2}

work=$(mktemp -d /tmp/rulesift-large-bench.XXXXXX)
chmod 755 "$work"  # Dovecot's own users read the server's files below it
trap 'bash tests/sweep/mailserver.sh stop "$work/server"; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
bash tests/sweep/mailserver.sh start "$work/server" >/dev/null
. "$work/server/env"
. bench/sweep_common.sh
# Dovecot's own processes hold the index of the whole mailbox: 256 MB (its default) is too
# little for a million messages.
echo "default_vsz_limit = 4G" >>"$work/server/dovecot.conf"
doveadm -c "$work/server/dovecot.conf" reload

home=$work/home
bench_user "$home" "$IMAPS_PORT" "$POP3S_PORT" "$CAFILE" $'timeout = 300\n'

echo "| messages | protocol | seconds | messages/s | peak memory | per message |"
echo "|---|---|---|---|---|---|"
for n in $sizes; do
  find "$MAILDIR/new" "$MAILDIR/cur" -type f -delete
  find "$MAILDIR" -maxdepth 1 -name 'dovecot*' -exec rm -rf {} +
  bench_mailbox "$MAILDIR" "$n" "large$n" "${SMALL:-}"
  for proto in imaps pop3s; do
    XDG_CONFIG_HOME=$home/config "$tool" sweep "$proto" >/dev/null 2>&1 || true  # Dovecot indexes
    best=999999 mem=0
    for _ in $(seq "$runs"); do
      XDG_CONFIG_HOME=$home/config /usr/bin/time -f "%e %M" -o "$work/time" \
        "$tool" sweep "$proto" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
      [ "$(grep -c ' -> ' "$work/out")" = "$n" ] || { echo "sweep_large_bench: $proto incomplete" >&2; exit 1; }
      read -r t m <"$work/time"
      best=$(awk -v a="$t" -v b="$best" 'BEGIN { print (a < b ? a : b) }')
      mem=$(awk -v a="$m" -v b="$mem" 'BEGIN { print (a > b ? a : b) }')
    done
    awk -v n="$n" -v p="${proto%s}" -v t="$best" -v m="$mem" 'BEGIN {
      printf "| %d | %s | %.2f | %.0f | %.0f MB | %.0f bytes |\n", n, p, t, n / t, m / 1024, m * 1024 / n }'
  done
done
