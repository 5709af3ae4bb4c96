#!/usr/bin/env bash
# Side-by-side benchmark: `rulesift check` against GNU Mailutils `sieve` and Dovecot Pigeonhole
# `sieve-filter` over the same generated mbox (20,000 messages, 100 rules), each in one process,
# dry run. Prints a Markdown table (messages per second, ratios, peak memory), the floor (only
# reading the mbox and splitting its headers), the scaling of --jobs, and where the peers'
# decisions differ from rulesift's.
#
#   bench/cli_side_by_side.sh            # everything; BENCH_DIR (default /tmp/rulesift-bench)
#   MESSAGES=5000 bench/cli_side_by_side.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BENCH_DIR:-/tmp/rulesift-bench}
messages=${MESSAGES:-20000}
build=${BUILD_DIR:-$root/build-release}
runs=${RUNS:-3}

"$root/bench/setup_peers.sh" >/dev/null
command -v python3 >/dev/null || { apt-get install -y -q python3 >/dev/null; }
if [ ! -x "$build/cli/rulesift" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRULESIFT_TESTS=OFF \
        -DRULESIFT_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target rulesift_cli >/dev/null
tool=$build/cli/rulesift

mkdir -p "$dir"
chmod 755 "$dir"
# make_corpus DIR N: (re)generates the corpus when its size or the generator changed.
make_corpus() {
  local stamp
  stamp="$2 $(sha1sum "$root/bench/cli/gen_corpus.py" | cut -d' ' -f1)"
  if [ ! -f "$1/corpus.mbox" ] || [ "$(cat "$1/.stamp" 2>/dev/null)" != "$stamp" ]; then
    python3 "$root/bench/cli/gen_corpus.py" "$1" --messages "$2"
    echo "$stamp" > "$1/.stamp"
  fi
  chmod 755 "$1"
  chmod 644 "$1/corpus.mbox" "$1/rules.sieve"
}
make_corpus "$dir" "$messages"
# Dovecot runs as nobody, reads the mbox in place and keeps its index in memory.
mkdir -p "$dir/dovecot/home" "$dir/dovecot/mail"
cat > "$dir/dovecot/dovecot.conf" <<CONF
ssl = no
protocols =
mail_home = $dir/dovecot/home
plugin {
  sieve_max_actions = 1000
}
CONF
chown -R nobody "$dir/dovecot"

# best_of NAME COMMAND...: runs the command $runs times and keeps the fastest run's wall time
# (the whole process, from the shell's clock) and its peak memory (GNU time).
declare -A secs rss
best_of() {
  local name=$1; shift
  local best="" best_rss="" t0 t1 t m
  for _ in $(seq "$runs"); do
    t0=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$dir/time.txt" "$@" >/dev/null 2>"$dir/$name.err" || true
    t1=$EPOCHREALTIME
    t=$(awk "BEGIN{printf \"%.3f\", $t1 - $t0}")
    read -r m < "$dir/time.txt"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; best_rss=$m; fi
  done
  secs[$name]=$best; rss[$name]=$best_rss
}

dove_cmd=(runuser -u nobody -- sieve-filter -c "$dir/dovecot/dovecot.conf"
          -o "mail_location=mbox:$dir/dovecot/mail:INBOX=$dir/corpus.mbox:INDEX=MEMORY"
          "$dir/rules.sieve" INBOX)

best_of floor "$tool" check --split-only "$dir/corpus.mbox"
best_of rulesift "$tool" check --filters "$dir/filters.txt" "$dir/corpus.mbox"
jobs_list="2 4 8 $(nproc)"
for j in $jobs_list; do best_of "jobs$j" "$tool" check --jobs "$j" --filters "$dir/filters.txt" "$dir/corpus.mbox"; done
best_of mailutils sieve -n -f "$dir/corpus.mbox" "$dir/rules.sieve"
best_of dovecot "${dove_cmd[@]}"

rate() { awk "BEGIN{printf \"%.0f\", $messages / ($1 > 0 ? $1 : 0.001)}"; }
ratio() { awk "BEGIN{printf \"%.1f\", $2 / ($1 > 0 ? $1 : 0.001)}"; }
mb() { awk "BEGIN{printf \"%.1f\", $1 / 1024}"; }

echo "Corpus: $messages messages, $(du -m "$dir/corpus.mbox" | cut -f1) MB mbox, 100 rules; best of $runs runs on $(nproc) cores"
echo
echo "| run | seconds | messages/s | rulesift is ... times faster | peak memory (MB) |"
echo "|---|---|---|---|---|"
for n in rulesift mailutils dovecot; do
  case $n in
    rulesift) label="rulesift check (1 thread)";;
    mailutils) label="GNU Mailutils sieve -n";;
    dovecot) label="Dovecot Pigeonhole sieve-filter";;
  esac
  echo "| $label | ${secs[$n]} | $(rate "${secs[$n]}") | $(ratio "${secs[rulesift]}" "${secs[$n]}") | $(mb "${rss[$n]}") |"
done
echo "| floor: rulesift check --split-only | ${secs[floor]} | $(rate "${secs[floor]}") | rulesift is $(ratio "${secs[floor]}" "${secs[rulesift]}") x the floor | $(mb "${rss[floor]}") |"
echo
echo "| --jobs | seconds | messages/s | speed-up |"
echo "|---|---|---|---|"
echo "| 1 | ${secs[rulesift]} | $(rate "${secs[rulesift]}") | 1.0 |"
for j in $jobs_list; do
  echo "| $j | ${secs[jobs$j]} | $(rate "${secs[jobs$j]}") | $(ratio "${secs[jobs$j]}" "${secs[rulesift]}") |"
done

# Decisions: which rules matched, message by message, over the first 2,000 messages.
sample=2000
[ "$messages" -lt "$sample" ] && sample=$messages
make_corpus "$dir/sample" "$sample"
"$tool" explain --json --quiet --filters "$dir/sample/filters.txt" "$dir/sample/corpus.mbox" > "$dir/sample/rulesift.jsonl"
sieve -n -f "$dir/sample/corpus.mbox" "$dir/sample/rules.sieve" > /dev/null 2> "$dir/sample/mailutils.err" || true
runuser -u nobody -- sieve-filter -v -c "$dir/dovecot/dovecot.conf" \
  -o "mail_location=mbox:$dir/dovecot/mail:INBOX=$dir/sample/corpus.mbox:INDEX=MEMORY" \
  "$dir/sample/rules.sieve" INBOX > "$dir/sample/dovecot.out" 2>&1 || true
echo
echo "Decisions over the first $sample messages:"
python3 "$root/bench/cli/compare_decisions.py" "$dir/sample/rulesift.jsonl" "$dir/sample/mailutils.err" \
  "$dir/sample/dovecot.out" "$dir/sample/filters.txt"
