#!/usr/bin/env bash
# A private mail server for the sweep tests, the demo and the benchmark: Dovecot (IMAP, POP3,
# TLS with a certificate made for the run, one passwd-file user) and an SMTP listener
# (aiosmtpd) that stores what it receives, all on 127.0.0.1 on free ports. Runs as root.
#
#   mailserver.sh start DIR [USER PASSWORD]   writes DIR/env (ports, CA file, Maildir) and starts
#   mailserver.sh stop DIR                    stops both servers started in DIR
#   mailserver.sh stop-dovecot DIR            kills only Dovecot (a server that goes away)
# SAN (default IP:127.0.0.1,DNS:localhost) names what the certificate is made for. OAUTH2, the
# URL of a token introspection endpoint, adds logins by OAuth 2 access token (XOAUTH2 and
# OAUTHBEARER, Dovecot's oauth2 passdb asking that endpoint) beside the password.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/servers.sh"

cmd=${1:?start, stop or stop-dovecot}
dir=${2:?folder}

# Stops Dovecot at once: its master and every process it started (a test server keeps nothing
# worth a clean shutdown).
stop_dovecot() {
  local pid
  pid=$(cat "$dir/run/master.pid" 2>/dev/null || true)
  if [ -n "$pid" ]; then
    kill_now $(pgrep -P "$pid" || true) "$pid"
    rm -f "$dir/run/master.pid"
    # A process that outlived the kill must not keep a restarted server from its sockets.
    find "$dir/run" -type s -delete 2>/dev/null || true
    # Nor the mailbox locks of its killed processes: a zombie that nobody reaps still counts as
    # alive, so a restarted server would wait minutes for such a lock to turn stale.
    find "$dir/home" -name 'dovecot*.lock' -delete 2>/dev/null || true
  fi
}

stop_smtp() {
  if [ -f "$dir/smtp.pid" ]; then
    kill "$(cat "$dir/smtp.pid")" 2>/dev/null || true
    rm -f "$dir/smtp.pid"
  fi
}

case $cmd in
stop)
  stop_dovecot
  stop_smtp
  exit 0
  ;;
stop-dovecot)
  stop_dovecot
  exit 0
  ;;
start) ;;
*)
  echo "mailserver.sh: unknown command $cmd" >&2
  exit 2
  ;;
esac

user=${3:-ann}
password=${4:-secret}
mkdir -p "$dir/run" "$dir/state" "$dir/home/$user/Maildir/"{new,cur,tmp} "$dir/smtp"
chmod 755 "$dir" "$dir/home"

# Ports for Dovecot and the SMTP listener; a start that still finds one taken picks again.
pick_ports() {
  read -r imap imaps pop3 pop3s smtp < <(free_ports 5)
}

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=${SAN:-IP:127.0.0.1,DNS:localhost}" \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1
chmod 644 "$dir/key.pem"
echo "$user:{PLAIN}$password::::" >"$dir/users"

oauth2_passdb=
if [ -n "${OAUTH2:-}" ]; then
  cat >"$dir/oauth2.conf.ext" <<EOF
introspection_mode = post
introspection_url = $OAUTH2
force_introspection = yes
username_attribute = username
active_attribute = active
active_value = true
EOF
  oauth2_passdb="passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = $dir/oauth2.conf.ext
}"
fi

# write_conf: Dovecot's configuration for the ports picked.
write_conf() {
cat >"$dir/dovecot.conf" <<EOF
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
listen = 127.0.0.1
protocols = imap pop3
ssl = required
ssl_cert = <$dir/cert.pem
ssl_key = <$dir/key.pem
auth_mechanisms = plain login${OAUTH2:+ xoauth2 oauthbearer}
auth_failure_delay = 0
disable_plaintext_auth = no
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/users
  ${OAUTH2:+mechanisms = plain login}
}
$oauth2_passdb
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$dir/home/%u
}
mail_location = maildir:~/Maildir
default_internal_user = dovecot
default_login_user = dovenull
service imap-login {
  inet_listener imap {
    port = $imap
  }
  inet_listener imaps {
    port = $imaps
    ssl = yes
  }
}
service pop3-login {
  inet_listener pop3 {
    port = $pop3
  }
  inet_listener pop3s {
    port = $pop3s
    ssl = yes
  }
}
EOF
}

chown -R nobody:nogroup "$dir/home"
for attempt in 1 2 3 4 5; do
  pick_ports
  write_conf
  dovecot -c "$dir/dovecot.conf" 2>>"$dir/start.log" && break
  find "$dir/run" -type s -delete 2>/dev/null || true
  if [ $attempt = 5 ]; then
    echo "mailserver.sh: Dovecot did not start:" >&2
    cat "$dir/start.log" >&2
    exit 1
  fi
done

# The SMTP listener writes each message it receives as a file in DIR/smtp.
cat >"$dir/smtp.py" <<EOF
import asyncio, os, sys, time
from aiosmtpd.controller import Controller
class Store:
    n = 0
    async def handle_DATA(self, server, session, envelope):
        Store.n += 1
        name = os.path.join("$dir/smtp", "%d.%d" % (time.time_ns(), Store.n))
        with open(name + ".tmp", "wb") as f:
            f.write(("X-Envelope-From: %s\nX-Envelope-To: %s\n" % (
                envelope.mail_from, ",".join(envelope.rcpt_tos))).encode())
            f.write(envelope.original_content)
        os.rename(name + ".tmp", name)
        return "250 OK"
c = Controller(Store(), hostname="127.0.0.1", port=$smtp)
c.start()
open("$dir/smtp.ready", "w").close()
try:
    while True:
        time.sleep(3600)
finally:
    c.stop()
EOF
/usr/bin/python3 "$dir/smtp.py" >"$dir/smtp.log" 2>&1 &
echo $! >"$dir/smtp.pid"

cat >"$dir/env" <<EOF
IMAP_PORT=$imap
IMAPS_PORT=$imaps
POP3_PORT=$pop3
POP3S_PORT=$pop3s
SMTP_PORT=$smtp
CAFILE=$dir/cert.pem
MAILDIR=$dir/home/$user/Maildir
EOF

# Ready when every port answers.
for _ in $(seq 100); do
  ok=1
  for p in $imap $imaps $pop3 $pop3s $smtp; do
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || ok=0
  done
  [ $ok = 1 ] && [ -f "$dir/smtp.ready" ] && exit 0
  sleep 0.05
done
echo "mailserver.sh: the servers did not start; see $dir/dovecot.log and $dir/smtp.log" >&2
exit 1
