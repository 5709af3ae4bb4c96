#!/usr/bin/env bash
# A private Postfix for the delivery tests and benchmarks: its configuration, queue, data folder,
# log and mailboxes all under one test folder, SMTP on 127.0.0.1 on a free port, virtual
# mailboxes (Maildirs owned by nobody) for the domain example.test. Mail for any other domain is
# refused inside the server: nothing leaves it. Runs as root; several may run at once.
#
#   postfix.sh start DIR [USER...]   starts it (users default to ann) and writes DIR/env
#   postfix.sh stop DIR              stops it
#
# Settings from the environment when starting:
#   PIPE=COMMAND        deliver through a pipe transport running COMMAND ${recipient} as nobody,
#                       one recipient a call, instead of Postfix's own Maildir delivery
#   PIPE_FLAGS=FLAGS    the pipe transport's flags (default R: a Return-Path line first)
#   MILTER_PORT=PORT    call the milter at inet:127.0.0.1:PORT (milter_default_action = tempfail)
#   MAIN_CF=LINES       more lines for main.cf
# DIR/env then holds SMTP_PORT, LOG (Postfix's log file), CONFIG (the folder for postfix -c),
# QUEUE and MAIL (the folder of the users' homes: MAIL/USER/Maildir).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/servers.sh"

cmd=${1:?start or stop}
dir=${2:?folder}
dir=$(cd "$dir" && pwd)
shift 2

case $cmd in
stop)
  # At once, as a server that goes away: the master and every process of its session (a test
  # server keeps nothing worth a clean shutdown; what is queued stays in the queue folder).
  pid=$(tr -dc 0-9 <"$dir/queue/pid/master.pid" 2>/dev/null || true)
  if [ -n "$pid" ]; then
    kill_now $(pgrep -s "$pid" || true) "$pid"
    rm -f "$dir/queue/pid/master.pid"
  fi
  exit 0
  ;;
start) ;;
*)
  echo "postfix.sh: unknown command $cmd" >&2
  exit 2
  ;;
esac

users=("$@")
[ ${#users[@]} -gt 0 ] || users=(ann)

mkdir -p "$dir/etc" "$dir/queue" "$dir/data" "$dir/mail"
chmod 755 "$dir" "$dir/mail"
chown postfix "$dir/data"
: >"$dir/etc/users"
for u in "${users[@]}"; do
  mkdir -p "$dir/mail/$u/Maildir/"{new,cur,tmp}
  echo "$u@example.test $u/Maildir/" >>"$dir/etc/users"
done
chown -R nobody:nogroup "$dir/mail"

write_conf() {
  cat >"$dir/etc/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $dir/queue
data_directory = $dir/data
maillog_file_prefixes = $dir
maillog_file = $dir/postfix.log
myhostname = localhost.localdomain
mydomain = localdomain
myorigin = localhost.localdomain
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mydestination =
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
local_recipient_maps =
relayhost =
smtp_dns_support_level = disabled
# Nothing leaves the test server: mail for any domain but example.test is bounced here.
default_transport = error:this test server sends no mail out
relay_transport = error:this test server sends no mail out
virtual_mailbox_domains = example.test
virtual_mailbox_base = $dir/mail
virtual_mailbox_maps = texthash:$dir/etc/users
virtual_uid_maps = static:65534
virtual_gid_maps = static:65534
# Retries come soon, so that a test sees a deferred message delivered in seconds.
queue_run_delay = 1s
minimal_backoff_time = 1s
maximal_backoff_time = 2s
in_flow_delay = 0
delay_warning_time = 0
smtpd_banner = \$myhostname ESMTP
biff = no
EOF
  if [ -n "${PIPE:-}" ]; then
    cat >>"$dir/etc/main.cf" <<EOF
virtual_transport = filter
filter_destination_recipient_limit = 1
EOF
  fi
  if [ -n "${MILTER_PORT:-}" ]; then
    cat >>"$dir/etc/main.cf" <<EOF
smtpd_milters = inet:127.0.0.1:$MILTER_PORT
milter_default_action = tempfail
EOF
  fi
  [ -z "${MAIN_CF:-}" ] || printf '%s\n' "$MAIN_CF" >>"$dir/etc/main.cf"

  # master.cf: Debian's, with no service chrooted (the queue is not a prepared chroot), SMTP on
  # the chosen port, and the pipe transport when asked for.
  awk -v port="$port" '
    /^#/ || /^[ \t]/ || NF < 8 { print; next }
    $1 == "smtp" && $2 == "inet" { $1 = "127.0.0.1:" port }
    { $5 = "n"; print }
  ' /etc/postfix/master.cf.proto >"$dir/etc/master.cf"
  if [ -n "${PIPE:-}" ]; then
    printf 'filter unix - n n - - pipe\n  flags=%s user=nobody argv=%s ${recipient}\n' \
      "${PIPE_FLAGS:-R}" "$PIPE" >>"$dir/etc/master.cf"
  fi
  # Postfix waits (seconds) for a configuration written this very moment to settle: date it back.
  touch -d '-1 minute' "$dir/etc/main.cf" "$dir/etc/master.cf"
}

for attempt in 1 2 3 4 5; do
  port=$(free_ports 1)
  write_conf
  postfix -c "$dir/etc" check >>"$dir/start.log" 2>&1 || true
  postfix -c "$dir/etc" start >>"$dir/start.log" 2>&1 && break
  if [ $attempt = 5 ]; then
    echo "postfix.sh: Postfix did not start (see also /dev/log):" >&2
    cat "$dir/start.log" "$dir/postfix.log" >&2 2>/dev/null || true
    exit 1
  fi
done

cat >"$dir/env" <<EOF
SMTP_PORT=$port
LOG=$dir/postfix.log
CONFIG=$dir/etc
QUEUE=$dir/queue
MAIL=$dir/mail
EOF

# Ready when the SMTP port answers.
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && exit 0
  sleep 0.05
done
echo "postfix.sh: Postfix does not answer on port $port; see $dir/postfix.log" >&2
exit 1
