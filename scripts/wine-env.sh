# Sourced by the Wine scripts: prepares and removes the private Wine world of one run.
#   wine_env_start   a fresh WINEPREFIX in a temporary folder, booted once, its wineserver kept
#                    running; an Xvfb on a free display for programs that open windows (unless
#                    RULESIFT_WINE_NO_X=1); exports WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES, DISPLAY.
#   wine_env_stop    stops that wineserver and that Xvfb (by its process id), removes the folder.
# Callers set "trap wine_env_stop EXIT" before calling wine_env_start, so that a start that
# fails half-way is cleaned up too.

wine_env_start() {
  RULESIFT_WINE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/rulesift-wine.XXXXXX")
  export WINEPREFIX="$RULESIFT_WINE_DIR/prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win32
  RULESIFT_XVFB_PID=
  if [ "${RULESIFT_WINE_NO_X:-0}" != 1 ]; then
    # -displayfd makes Xvfb pick a free display number and write it to the file.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$RULESIFT_WINE_DIR/display" \
      >"$RULESIFT_WINE_DIR/xvfb.log" 2>&1 &
    RULESIFT_XVFB_PID=$!
    local i
    for i in $(seq 100); do
      [ -s "$RULESIFT_WINE_DIR/display" ] && break
      kill -0 "$RULESIFT_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    if [ ! -s "$RULESIFT_WINE_DIR/display" ]; then
      echo "wine-env: Xvfb did not start" >&2
      cat "$RULESIFT_WINE_DIR/xvfb.log" >&2
      return 1
    fi
    export DISPLAY=":$(head -n1 "$RULESIFT_WINE_DIR/display")"
  fi
  timeout 300 wineboot -i >"$RULESIFT_WINE_DIR/wineboot.log" 2>&1 || {
    echo "wine-env: wineboot failed" >&2
    cat "$RULESIFT_WINE_DIR/wineboot.log" >&2
    return 1
  }
  timeout 120 wineserver -w
  # A crashing program ends with its status instead of waiting in a crash dialog.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >>"$RULESIFT_WINE_DIR/wineboot.log" 2>&1
  # One server for the whole run: each program start then costs no server start.
  wineserver -p
  export RULESIFT_WINE_READY=1
}

wine_env_stop() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  if [ -n "${RULESIFT_XVFB_PID:-}" ]; then
    kill "$RULESIFT_XVFB_PID" 2>/dev/null || true
    wait "$RULESIFT_XVFB_PID" 2>/dev/null || true
  fi
  if [ -n "${RULESIFT_WINE_DIR:-}" ]; then
    rm -rf "$RULESIFT_WINE_DIR"
  fi
  unset RULESIFT_WINE_READY
}
