#!/usr/bin/env bash
# Side-by-side benchmark of `rulesift check` against GNU Mailutils `sieve` and Dovecot Pigeonhole
# `sieve-filter`, all in one run: the same generated mbox, each program in one process, dry run,
# the programs taking turns round after round (so a busy machine slows them alike) and the best
# round of each kept. Prints Markdown tables:
#   - side by side with 10, 100 and 10,000 rules (messages per second, ratios, peak memory);
#   - the floor: one thread against only reading, splitting and cutting headers (--split-only);
#   - --jobs on an mbox and on a Maildir of 200,000 messages (speed-up, peak memory);
#   - where one thread's time goes (perf), and where the peers' decisions differ from rulesift's.
#
#   bench/cli_side_by_side.sh                 # everything; BENCH_DIR (default /tmp/rulesift-bench)
#   MESSAGES=5000 BIG=20000 RUNS=1 bench/cli_side_by_side.sh    # a quick look
#   FIRST_CORE=6 bench/cli_side_by_side.sh    # pin to cores 6 and up (a machine shared with others)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BENCH_DIR:-/tmp/rulesift-bench}
messages=${MESSAGES:-20000}     # the side-by-side corpus with 10 and 100 rules
long=${LONG_MESSAGES:-1000}     # with 10,000 rules (the peers take about 0.1 s a message there)
big=${BIG:-200000}              # the floor and --jobs corpus, as an mbox and as a Maildir
runs=${RUNS:-3}
build=${BUILD_DIR:-$root/build-release}

"$root/bench/setup_peers.sh" >/dev/null
need=()
command -v python3 >/dev/null || need+=(python3)
command -v perf >/dev/null || need+=(linux-perf)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi
if [ ! -x "$build/cli/rulesift" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRULESIFT_TESTS=OFF \
        -DRULESIFT_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target rulesift_cli >/dev/null
tool=$build/cli/rulesift
cores=$(nproc)
first=${FIRST_CORE:-0}

mkdir -p "$dir"
chmod 755 "$dir"
# make_corpus DIR MESSAGES RULES [--maildir]: (re)generates a corpus when its parameters or the
# generator changed.
make_corpus() {
  local stamp
  stamp="$2 $3 ${4:-} $(sha1sum "$root/bench/cli/gen_corpus.py" | cut -d' ' -f1)"
  if [ ! -f "$1/corpus.mbox" ] || [ "$(cat "$1/.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$1"
    python3 "$root/bench/cli/gen_corpus.py" "$1" --messages "$2" --rules "$3" ${4:-}
    echo "$stamp" > "$1/.stamp"
  fi
  chmod -R a+rX "$1"
}
make_corpus "$dir/r10" "$messages" 10
make_corpus "$dir/r100" "$messages" 100
make_corpus "$dir/r10000" "$long" 10000
make_corpus "$dir/big" "$big" 100 --maildir
# Dovecot runs as nobody, reads the mbox in place and keeps its index in memory.
mkdir -p "$dir/dovecot/home" "$dir/dovecot/mail"
cat > "$dir/dovecot/dovecot.conf" <<CONF
ssl = no
protocols =
mail_home = $dir/dovecot/home
plugin {
  sieve_max_actions = 100000
}
CONF
chown -R nobody "$dir/dovecot"
# pin J: the taskset prefix that gives J worker threads and the writing thread cores of their own,
# where the machine has them.
pin() { if [ $((first + $1)) -lt "$cores" ]; then echo "taskset -c $first-$((first + $1))"; fi; }

# measure NAME COMMAND...: runs the command once; keeps the fastest wall time of NAME (the whole
# process, from the shell's clock) and that run's peak memory (GNU time).
declare -A secs rss
measure() {
  local name=$1; shift
  local t0 t1 t m
  t0=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$dir/time.txt" "$@" >/dev/null 2>"$dir/$name.err" || true
  t1=$EPOCHREALTIME
  t=$(awk "BEGIN{printf \"%.3f\", $t1 - $t0}")
  read -r m < "$dir/time.txt"
  if [ -z "${secs[$name]:-}" ] || awk "BEGIN{exit !($t < ${secs[$name]})}"; then
    secs[$name]=$t; rss[$name]=$m
  fi
}

jobs_list="2 4 8 $cores"
for round in $(seq "$runs"); do
  echo "round $round of $runs" >&2
  for r in 10 100 10000; do
    c=$dir/r$r
    measure "rulesift$r" $(pin 1) "$tool" check --filters "$c/filters.txt" "$c/corpus.mbox"
    measure "mailutils$r" sieve -n -f "$c/corpus.mbox" "$c/rules.sieve"
    measure "dovecot$r" runuser -u nobody -- sieve-filter -c "$dir/dovecot/dovecot.conf" \
      -o "mail_location=mbox:$dir/dovecot/mail:INBOX=$c/corpus.mbox:INDEX=MEMORY" "$c/rules.sieve" INBOX
  done
  b=$dir/big
  for kind in mbox maildir; do
    in=$b/corpus.mbox
    [ "$kind" = maildir ] && in=$b/Maildir
    measure "floor-$kind" $(pin 1) "$tool" check --split-only "$in"
    measure "jobs1-$kind" $(pin 1) "$tool" check --filters "$b/filters.txt" "$in"
    for j in $jobs_list; do
      measure "jobs$j-$kind" $(pin "$j") "$tool" check --jobs "$j" --filters "$b/filters.txt" "$in"
    done
  done
done

rate() { awk "BEGIN{printf \"%.0f\", $1 / ($2 > 0 ? $2 : 0.001)}"; }
ratio() { awk "BEGIN{printf \"%.1f\", $2 / ($1 > 0 ? $1 : 0.001)}"; }
mb() { awk "BEGIN{printf \"%.1f\", $1 / 1024}"; }

echo "Best of $runs rounds on $cores cores; one process each, dry run; rulesift pinned to one core."
echo
echo "| rules | messages | rulesift check: s (messages/s, MB) | Mailutils sieve -n: s (messages/s, MB) | Dovecot sieve-filter: s (messages/s, MB) | rulesift is faster by |"
echo "|---|---|---|---|---|---|"
for r in 10 100 10000; do
  n=$messages
  [ "$r" = 10000 ] && n=$long
  cell() { echo "${secs[$1]} ($(rate "$n" "${secs[$1]}"), $(mb "${rss[$1]}"))"; }
  echo "| $r | $n | $(cell "rulesift$r") | $(cell "mailutils$r") | $(cell "dovecot$r") | $(ratio "${secs[rulesift$r]}" "${secs[mailutils$r]}") × Mailutils, $(ratio "${secs[rulesift$r]}" "${secs[dovecot$r]}") × Dovecot |"
done
echo
echo "Floor and threads: $big messages with 100 rules, as an mbox ($(du -m "$dir/big/corpus.mbox" | cut -f1) MB) and as a Maildir"
echo
echo "| run | mbox: s | speed-up | peak MB | Maildir: s | speed-up | peak MB |"
echo "|---|---|---|---|---|---|---|"
row() {
  local a b
  a=$(ratio "${secs[$2-mbox]}" "${secs[jobs1-mbox]}")
  b=$(ratio "${secs[$2-maildir]}" "${secs[jobs1-maildir]}")
  [ "$2" = floor ] && a="" && b=""
  echo "| $1 | ${secs[$2-mbox]} | $a | $(mb "${rss[$2-mbox]}") | ${secs[$2-maildir]} | $b | $(mb "${rss[$2-maildir]}") |"
}
row "--split-only (the floor)" floor
row "check, one thread" jobs1
for j in $jobs_list; do row "check --jobs $j" "jobs$j"; done
echo
echo "One thread takes $(ratio "${secs[floor-mbox]}" "${secs[jobs1-mbox]}") × the floor on the mbox, $(ratio "${secs[floor-maildir]}" "${secs[jobs1-maildir]}") × on the Maildir."

# Where one thread's time goes, over the large mbox: a build with frame pointers, so that perf
# can give the time under the library's evaluation (Match_Evaluate) and under the tool's parts.
prof=$root/build-profile
if [ ! -x "$prof/cli/rulesift" ]; then
  cmake -S "$root" -B "$prof" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRULESIFT_TESTS=OFF \
        -DRULESIFT_BENCH=OFF -DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer \
        -DCMAKE_C_FLAGS=-fno-omit-frame-pointer >/dev/null
fi
cmake --build "$prof" --target rulesift_cli >/dev/null
profile() {  # profile NAME ARGS...: the time under the main parts, then the top functions
  perf record -q -g -o "$dir/$1.perf" taskset -c $((first + 1)) "$prof/cli/rulesift" "${@:2}" \
    >/dev/null 2>&1
  echo "$1: share of the time under (children) and in (self) each part"
  perf report -i "$dir/$1.perf" --children --stdio --sort sym -g none 2>/dev/null |
    grep -E '\] (Match_Evaluate|ExtractHeader|FindMessageStart|ReadInputAt|CheckMessage|AppendCheckLine|AppendPrintable|Consume|asm_exc_page_fault|do_syscall_64)' || true
  echo "$1: the top functions by self time"
  perf report -i "$dir/$1.perf" --no-children --stdio --sort sym -g none 2>/dev/null |
    grep '%' | head -12 || true
}
echo
echo "Profiles of one thread over the $big-message mbox (perf; children: time in the function and below):"
echo
echo '```'
profile check check --filters "$dir/big/filters.txt" "$dir/big/corpus.mbox"
profile floor check --split-only "$dir/big/corpus.mbox"
echo '```'

# Decisions: which rules matched, message by message, over the first 2,000 messages.
sample=2000
[ "$messages" -lt "$sample" ] && sample=$messages
make_corpus "$dir/sample" "$sample" 100
"$tool" explain --json --quiet --filters "$dir/sample/filters.txt" "$dir/sample/corpus.mbox" > "$dir/sample/rulesift.jsonl"
sieve -n -f "$dir/sample/corpus.mbox" "$dir/sample/rules.sieve" > /dev/null 2> "$dir/sample/mailutils.err" || true
runuser -u nobody -- sieve-filter -v -c "$dir/dovecot/dovecot.conf" \
  -o "mail_location=mbox:$dir/dovecot/mail:INBOX=$dir/sample/corpus.mbox:INDEX=MEMORY" \
  "$dir/sample/rules.sieve" INBOX > "$dir/sample/dovecot.out" 2>&1 || true
echo
echo "Decisions over the first $sample messages:"
python3 "$root/bench/cli/compare_decisions.py" "$dir/sample/rulesift.jsonl" "$dir/sample/mailutils.err" \
  "$dir/sample/dovecot.out" "$dir/sample/filters.txt"
