#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# their own build folder, and runs each for a bounded number of runs from the seed corpus in
# fuzz/corpus/<target>/ (new inputs go to a scratch folder; the seeds are never changed).
# Inputs run up to 8 KB; the fuzz build measures texts in 256-byte stretches, which they cross.
# Exits non-zero when a target crashes, reports a sanitizer finding or breaks an invariant.
#   FUZZ_RUNS     runs per target (default 300000)
#   FUZZ_SECONDS  time limit per target in seconds (default 25), so CI stays bounded
#   FUZZ_BUILD    build folder (default build/fuzz)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD:-$root/build/fuzz}"
runs="${FUZZ_RUNS:-300000}"
seconds="${FUZZ_SECONDS:-25}"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found" >&2
  exit 2
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRULESIFT_FUZZ=ON -DRULESIFT_SANITIZE=ON \
  -DRULESIFT_TESTS=OFF -DRULESIFT_BENCH=OFF >/dev/null
cmake --build "$build" --target header_fuzz evaluate_fuzz compiled_fuzz

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in header_fuzz evaluate_fuzz compiled_fuzz; do
  scratch="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$scratch" "$artifacts"
  dict=()
  [ -f "$root/fuzz/header.dict" ] && dict=(-dict="$root/fuzz/header.dict")
  echo "fuzz: $target, up to $runs runs or $seconds s"
  log="$build/$target.log"
  if ! "$build/fuzz/$target" -runs="$runs" -max_total_time="$seconds" -max_len=8192 \
      "${dict[@]}" -artifact_prefix="$artifacts" -print_final_stats=1 \
      "$scratch" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target FAILED (input saved in $artifacts)" >&2
    exit 1
  fi
  done_runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  echo "fuzz: $target passed, ${done_runs:-?} runs"
done
