#!/usr/bin/env bash
# The test command of rulesift: installs what is missing, checks the format, the layer order and
# the commit subjects, builds both targets and runs every suite, then prints one summary whose
# last line is "N passed, N failed".
#
#   bash scripts/test.sh                  everything (what .ci/run calls)
#   bash scripts/test.sh --native-only    setup, native build and its suites (and the fuzz run)
#   bash scripts/test.sh --windows-only   setup, the 32-bit Windows build and its suites under Wine
#   bash scripts/test.sh --no-setup       skip scripts/setup.sh (nothing is installed)
#   bash scripts/test.sh --no-fuzz        skip scripts/fuzz.sh
#   bash scripts/test.sh --no-sanitize    skip the sanitizer trees build/asan and build/tsan
#
# Build folders: build/native and build/windows (the toolchain cmake/mingw-i686.cmake), both with
# warnings as errors (RULESIFT_WERROR). Beside them, in the background, clang builds
# build/asan, where the unit, host and tool suites run under AddressSanitizer and
# UndefinedBehaviorSanitizer, and build/tsan, where the tool's process suite (check --jobs) runs
# under ThreadSanitizer; their results are counted with the others at the end.
# Running Windows suites by hand, in an existing Windows build folder:
#   scripts/wine-ctest.sh build/windows -R unit_lists --output-on-failure
# gives that ctest run a private Wine prefix and an Xvfb display, both removed at its end; a
# single program runs with scripts/wine-run.sh bin/unit_lists.exe --gtest_filter=...
#
# The exit status is non-zero when any step failed, any test failed, or something did not build.
set -u
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
logs=$root/build/logs

do_setup=1 do_native=1 do_windows=1 do_fuzz=1 do_sanitize=1
for arg in "$@"; do
  case $arg in
    --native-only) do_windows=0 ;;
    --windows-only) do_native=0 do_fuzz=0 do_sanitize=0 ;;
    --no-setup) do_setup=0 ;;
    --no-fuzz) do_fuzz=0 ;;
    --no-sanitize) do_sanitize=0 ;;
    -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

mkdir -p "$logs"
passed=0 failed=0 skipped=0
summary=()
start_all=$SECONDS

# note <step> <outcome text> <seconds>: one line of the summary.
note() { summary+=("$(printf '%-15s %-40s %5ss' "$1" "$2" "$3")"); }

# run_step <step> <log name> <command...>: runs a command with its output in a log; a failure
# counts as one failed test and shows the log's end.
run_step() {
  local step=$1 log=$logs/$2.log t0=$SECONDS
  shift 2
  echo "== $step: $*"
  if "$@" >"$log" 2>&1; then
    note "$step" "ok" $((SECONDS - t0))
    return 0
  fi
  echo "== $step FAILED; the end of $log:"
  tail -n 80 "$log"
  failed=$((failed + 1))
  note "$step" "FAILED (log: ${log#"$root"/})" $((SECONDS - t0))
  return 1
}

# count_junit <step> <junit file> <ctest status> <seconds>: adds a ctest run's results.
count_junit() {
  local step=$1 file=$2 status=$3 secs=$4 p=0 f=0 s=0
  if [ -s "$file" ]; then
    p=$(grep -o '<testcase [^>]*status="run"' "$file" | wc -l)
    f=$(grep -o '<testcase [^>]*status="fail"' "$file" | wc -l)
    s=$(grep -Eo '<testcase [^>]*status="(notrun|disabled)"' "$file" | wc -l)
  fi
  if [ $((p + f + s)) -eq 0 ]; then
    # No test ran at all: the run itself is a failure.
    failed=$((failed + 1))
    note "$step" "FAILED: no test ran (ctest status $status)" "$secs"
    return
  fi
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1  # ctest failed without a failing test case (e.g. a test that could not start)
  fi
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  note "$step" "$p passed, $f failed, $s skipped" "$secs"
}

# ctest_step <step> <junit name> <command...>: runs a ctest command (output shown) with JUnit output.
ctest_step() {
  local step=$1 junit=$logs/$2.xml t0=$SECONDS status
  shift 2
  rm -f "$junit"
  echo "== $step"
  "$@" --output-junit "$junit"
  status=$?
  count_junit "$step" "$junit" "$status" $((SECONDS - t0))
}

if [ "$do_setup" = 1 ]; then
  run_step setup setup bash scripts/setup.sh
fi

# sanitized_tree <name> <option> <target> <suites folder> [ctest options...]: configures
# build/<name> with clang and the CMake option <option>, builds <target> and runs the suites
# under <suites folder>, in the background: each step leaves a line "step status seconds" in
# build/logs/<name>.steps for sanitized_result, its output in build/logs/<name>-<step>.log.
sanitized_tree() {
  local name=$1 option=$2 target=$3 suites=$4 t0 status
  shift 4
  local steps=$logs/$name.steps
  : >"$steps"
  t0=$SECONDS
  cmake -S . -B "build/$name" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRULESIFT_WERROR=ON -DRULESIFT_BENCH=OFF "-D$option=ON" \
    >"$logs/$name-config.log" 2>&1
  status=$?
  echo "config $status $((SECONDS - t0))" >>"$steps"
  [ "$status" -eq 0 ] || return
  t0=$SECONDS
  # At a lower priority: the builds of the targets come first, and this one fills their pauses.
  nice -n 10 cmake --build "build/$name" -j "$jobs" --target "$target" -- -k 0 \
    >"$logs/$name-build.log" 2>&1
  echo "build $? $((SECONDS - t0))" >>"$steps"
  t0=$SECONDS
  rm -f "$logs/$name-tests.xml"
  ctest --test-dir "build/$name/$suites" -j "$jobs" --timeout 600 --output-on-failure \
    --output-junit "$logs/$name-tests.xml" "$@" >"$logs/$name-tests.log" 2>&1
  echo "tests $? $((SECONDS - t0))" >>"$steps"
}

# sanitized_result <name>: waits for the tree's background run and adds its steps to the summary.
sanitized_result() {
  local name=$1 step status secs ran=0
  wait "${sanitized_pid[$name]}"
  while read -r step status secs; do
    if [ "$step" = tests ]; then
      ran=1
      [ "$status" -eq 0 ] || { echo "== $name tests FAILED; see build/logs/$name-tests.log"; \
        grep -E '^[0-9]+ tests? failed|\(Failed\)|\(Timeout\)|\(SEGFAULT\)' "$logs/$name-tests.log"; }
      count_junit "$name tests" "$logs/$name-tests.xml" "$status" "$secs"
    elif [ "$status" -eq 0 ]; then
      note "$name $step" "ok" "$secs"
    else
      ran=1
      echo "== $name $step FAILED; the end of build/logs/$name-$step.log:"
      tail -n 40 "$logs/$name-$step.log"
      failed=$((failed + 1))
      note "$name $step" "FAILED (log: build/logs/$name-$step.log)" "$secs"
    fi
  done <"$logs/$name.steps"
  if [ "$ran" = 0 ]; then
    failed=$((failed + 1))
    note "$name" "FAILED: did not finish" 0
  fi
}

declare -A sanitized_pid=()
if [ "$do_sanitize" = 1 ] && command -v clang++ >/dev/null 2>&1; then
  # A finding ends the program with a failure (-fno-sanitize-recover=all in CMakeLists.txt, and
  # ThreadSanitizer's exit status 66), so the test that ran into it fails.
  (
    export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
    sanitized_tree asan RULESIFT_SANITIZE sanitized_suites . -L '^(unit|host|tool)$'
  ) &
  sanitized_pid[asan]=$!
  # The tool's process suite (label jobs), whose check --jobs runs use threads. The tests that
  # read a Maildir are left out: its workers read one each with a table of open files of their
  # own (PrivateFileTable), which ThreadSanitizer does not model, so one descriptor number in two
  # tables looks to it like a race (now and then, and clang 14's then fails a check of its own).
  sanitized_tree tsan RULESIFT_SANITIZE_THREAD cli_process . -L '^jobs$' -E 'Maildir' &
  sanitized_pid[tsan]=$!
elif [ "$do_sanitize" = 1 ]; then
  note sanitizers "skipped (no clang++)" 0
fi

if run_step format format bash scripts/format.sh; then
  passed=$((passed + 1))
fi
if run_step layers layers /usr/bin/python3 scripts/check-layers.py; then
  passed=$((passed + 1))
fi
if run_step commits commits bash scripts/check-commits.sh; then
  passed=$((passed + 1))
fi

if [ "$do_native" = 1 ]; then
  if run_step "native config" native-configure \
       cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRULESIFT_WERROR=ON; then
    # Whatever fails to build, the rest is still built and tested (-k 0).
    run_step "native build" native-build cmake --build build/native -j "$jobs" -- -k 0
    ctest_step "native tests" native-tests \
      ctest --test-dir build/native -j "$jobs" --timeout 600 --output-on-failure
  fi
fi

if [ "$do_fuzz" = 1 ]; then
  if command -v clang++ >/dev/null 2>&1; then
    # Bounded, so that a fuzz target that hangs fails the step instead of the whole run.
    run_step fuzz fuzz timeout --kill-after=30 2400 bash scripts/fuzz.sh && passed=$((passed + 1))
  else
    note fuzz "skipped (no clang++)" 0
  fi
fi

if [ "$do_windows" = 1 ]; then
  if run_step "windows config" windows-configure \
       cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRULESIFT_WERROR=ON \
       -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"; then
    run_step "windows build" windows-build cmake --build build/windows -j "$jobs" -- -k 0
    ctest_step "windows tests" windows-tests \
      scripts/wine-ctest.sh build/windows -j "$jobs" --output-on-failure
  fi
fi

for name in asan tsan; do
  [ -z "${sanitized_pid[$name]-}" ] || sanitized_result "$name"
done

echo
echo "==== rulesift test summary ===="
printf '%s\n' "${summary[@]}"
echo "total time $((SECONDS - start_all))s; $skipped skipped"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
