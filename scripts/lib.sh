# Sourced by the scripts that run the tool on examples (run.sh, demo-mailbox.sh): from the top of
# the repository, `prepare_tool NAME "$@"` installs what is missing (scripts/setup.sh) unless the
# first argument is --no-setup, then brings build/native's tool up to date, quietly: on a failure
# it shows the build's output and stops with "NAME: the tool could not be built". It sets root,
# build and tool (the program's path).

# prepare_build_step NAME COMMAND...: runs one build step quietly; on failure shows its output
# and stops the script.
prepare_build_step() {
  local name=$1 log
  shift
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "$name: the tool could not be built" >&2
    exit 1
  fi
  rm -f "$log"
}

prepare_tool() {
  local name=$1
  shift
  root=$PWD
  build=$root/build/native
  tool=$build/cli/rulesift
  if [ "${1:-}" != "--no-setup" ]; then
    bash scripts/setup.sh >/dev/null
  fi
  if [ ! -f "$build/build.ninja" ]; then
    prepare_build_step "$name" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  prepare_build_step "$name" cmake --build "$build" --target rulesift_cli
}
