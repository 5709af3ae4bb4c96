#!/usr/bin/env bash
# The sweep in a minute: starts a private Dovecot (IMAP over TLS, a certificate made for the run)
# and an SMTP listener on 127.0.0.1, delivers the example messages of examples/ and one more
# that may be answered, and runs `rulesift sweep` three times: the dry run, --apply, and a
# second sweep that finds nothing new. Then it shows what is left on the server, the saved and
# SPAM folders, the bounce and the log, and stops the servers. Runs as root (Dovecot).
#
#   bash scripts/demo-mailbox.sh              (installs what is missing, builds the tool)
#   bash scripts/demo-mailbox.sh --no-setup
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
prepare_tool demo-mailbox.sh "$@"

work=$(mktemp -d /tmp/rulesift-demo.XXXXXX)
chmod 755 "$work"  # Dovecot's own users read the server's files below it
trap 'bash tests/sweep/mailserver.sh stop "$work/server"; rm -rf "$work"' EXIT
bash tests/sweep/mailserver.sh start "$work/server" ann secret
. "$work/server/env"

n=0
for m in examples/mail/*.eml examples/Maildir/new/* examples/Maildir/cur/*; do
  n=$((n + 1))
  cp "$m" "$MAILDIR/new/$((1766394000 + n)).M${n}.demo"
done
n=$((n + 1))
printf '%s\r\n' "Return-Path: <offers@spam.example>" "From: Offers <offers@spam.example>" \
  "To: ann@example.org" "Subject: You are a WINNER" "Message-ID: <win@spam.example>" "" \
  "Claim your prize." >"$MAILDIR/new/$((1766394000 + n)).M${n}.demo"
chown -R nobody:nogroup "$MAILDIR"

home=$work/home
mkdir -p "$home/config/rulesift"
cat >"$home/config/rulesift/accounts.conf" <<EOF
[account demo]
url = imaps://127.0.0.1:$IMAPS_PORT/INBOX
user = ann
cafile = $CAFILE
login = ann
address = ann@example.org
filters = $root/examples/filters.txt
global = $root/examples/global.txt
maildir = $home/Mail/inbox
spam-maildir = $home/Mail/spam
smtp = smtp://127.0.0.1:$SMTP_PORT
EOF
echo "machine 127.0.0.1 login ann password secret" >"$home/.netrc"
chmod 600 "$home/.netrc"
sweep() {
  echo "\$ rulesift sweep $*"
  HOME=$home XDG_CONFIG_HOME=$home/config "$tool" sweep "$@" 2>&1 | sed "s|$home|~|g" || true
  echo
}

echo "# The configuration, ~/.config/rulesift/accounts.conf:"
sed "s|$home|~|g" "$home/config/rulesift/accounts.conf"
echo
sweep
sweep --apply
sweep --apply

echo "# Left on the server:"
grep -h '^Subject:' "$MAILDIR"/new/* "$MAILDIR"/cur/* 2>/dev/null | sed 's/^/  /' || true
echo "# Saved in ~/Mail/inbox: $(ls "$home/Mail/inbox/new" 2>/dev/null | wc -l) message(s);" \
  "kept in ~/Mail/spam: $(ls "$home/Mail/spam/new" 2>/dev/null | wc -l)"
echo "# Bounces the SMTP listener received:"
for b in "$work/server/smtp"/*; do
  [ -f "$b" ] && grep -E '^(X-Envelope-From|X-Envelope-To|Subject|Status):' "$b" | sed 's/^/  /'
done
echo "# The log, ~/.config/rulesift/sweep.log:"
sed "s|^|  |; s|$home|~|g" "$home/config/rulesift/sweep.log"
