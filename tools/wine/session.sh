#!/usr/bin/env bash
# Starts or stops the test session: an Xvfb on a free display and one persistent wineserver.
# Usage: session.sh start|stop BUILD_DIR
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
cmd="$1"; build="$2"
"$here/prefix.sh" "$build"
. "$here/wine-env.sh" "$build"

stop() {
  "$NM_WINESERVER" -k >/dev/null 2>&1 || true
  if [ -f "$NM_WINE_ROOT/xvfb.pid" ]; then
    kill "$(cat "$NM_WINE_ROOT/xvfb.pid")" >/dev/null 2>&1 || true
    rm -f "$NM_WINE_ROOT/xvfb.pid"
  fi
  rm -f "$NM_WINE_ROOT/display"
}

case "$cmd" in
  start)
    stop
    # -displayfd picks a free display number and reports it once the server is ready.
    rm -f "$NM_WINE_ROOT/display.tmp"
    setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -ac \
      3>"$NM_WINE_ROOT/display.tmp" >"$NM_WINE_ROOT/xvfb.log" 2>&1 </dev/null &
    echo $! > "$NM_WINE_ROOT/xvfb.pid"
    for _ in $(seq 1 100); do
      [ -s "$NM_WINE_ROOT/display.tmp" ] && break
      sleep 0.1
    done
    [ -s "$NM_WINE_ROOT/display.tmp" ] || { echo "Xvfb did not start"; cat "$NM_WINE_ROOT/xvfb.log"; exit 1; }
    tr -d '\n' < "$NM_WINE_ROOT/display.tmp" > "$NM_WINE_ROOT/display"
    rm -f "$NM_WINE_ROOT/display.tmp"
    nm_wine_boot
    # The session runs no window manager, yet Wine's X11 driver waits up to two seconds for one
    # to withdraw each window it manages when the window is hidden or destroyed: every engine
    # shut-down of a test program paid that. The test and bench programs' windows are left
    # unmanaged; the game keeps its managed window, as `./build.sh play` shows it on a desktop.
    reg="$NM_WINE_ROOT/unmanaged.reg"
    printf 'REGEDIT4\r\n' > "$reg"
    for exe in "$build"/tests/*.exe "$build"/bench/*.exe; do
      [ -f "$exe" ] || continue
      printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s\\X11 Driver]\r\n"Managed"="N"\r\n' \
        "$(basename "$exe")" >> "$reg"
    done
    "$NM_WINE" reg import "Z:$reg" </dev/null >/dev/null 2>&1 || true
    echo "Xvfb on :$(cat "$NM_WINE_ROOT/display"), wineserver kept alive"
    ;;
  stop)
    stop
    echo "test session stopped"
    ;;
  *) echo "usage: $0 start|stop BUILD_DIR"; exit 2 ;;
esac
