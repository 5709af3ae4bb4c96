#!/usr/bin/env bash
# The test command of rulesift: installs what is missing, builds both targets and runs every
# suite, then prints one summary whose last line is "N passed, N failed".
#
#   bash scripts/test.sh                  everything (what .ci/run calls)
#   bash scripts/test.sh --native-only    setup, native build and its suites (and the fuzz run)
#   bash scripts/test.sh --windows-only   setup, the 32-bit Windows build and its suites under Wine
#   bash scripts/test.sh --no-setup       skip scripts/setup.sh (nothing is installed)
#   bash scripts/test.sh --no-fuzz        skip scripts/fuzz.sh
#
# Build folders: build/native and build/windows (the toolchain cmake/mingw-i686.cmake), both with
# warnings as errors (RULESIFT_WERROR).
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

do_setup=1 do_native=1 do_windows=1 do_fuzz=1
for arg in "$@"; do
  case $arg in
    --native-only) do_windows=0 ;;
    --windows-only) do_native=0 do_fuzz=0 ;;
    --no-setup) do_setup=0 ;;
    --no-fuzz) do_fuzz=0 ;;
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

if run_step format format bash scripts/format.sh; then
  passed=$((passed + 1))
fi
if run_step layers layers /usr/bin/python3 scripts/check-layers.py; then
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

echo
echo "==== rulesift test summary ===="
printf '%s\n' "${summary[@]}"
echo "total time $((SECONDS - start_all))s; $skipped skipped"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
