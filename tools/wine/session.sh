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
    echo "Xvfb on :$(cat "$NM_WINE_ROOT/display"), wineserver kept alive"
    ;;
  stop)
    stop
    echo "test session stopped"
    ;;
  *) echo "usage: $0 start|stop BUILD_DIR"; exit 2 ;;
esac
