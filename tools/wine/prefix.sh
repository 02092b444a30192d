#!/usr/bin/env bash
# Creates the private Wine prefix and home once (wineboot takes 10-30 s the first time).
# Usage: prefix.sh BUILD_DIR
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$1"
. "$here/wine-env.sh" "$1"
mkdir -p "$NM_WINE_ROOT" "$HOME"
exec 9>"$NM_WINE_ROOT/prefix.lock"
flock 9
[ -f "$HOME/.asoundrc" ] || echo 'pcm.!default { type null }' > "$HOME/.asoundrc"
# Without a resource file in the home, Xlib reopens its resource files on every lookup, and
# Wine's X11 driver looks one up thousands of times a second with a Direct3D window.
[ -f "$HOME/.Xdefaults" ] || : > "$HOME/.Xdefaults"
if [ ! -f "$WINEPREFIX/.nm-ready" ]; then
  rm -rf "$WINEPREFIX"
  "$NM_WINE" wineboot -i >/dev/null 2>&1 || true
  # A new prefix reports Windows 7; users run Windows 10.
  "$NM_WINE" winecfg /v win10 >/dev/null 2>&1 || true
  "$NM_WINESERVER" -w || true
  touch "$WINEPREFIX/.nm-ready"
fi
# A crashing program gets winedbg's backtrace on the console, never its dialog: under Xvfb
# nobody closes the dialog and the test would wait for its time-out.
if [ ! -f "$WINEPREFIX/.nm-no-crash-dialog" ]; then
  "$NM_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
  "$NM_WINESERVER" -w || true
  touch "$WINEPREFIX/.nm-no-crash-dialog"
fi
# Japanese text in dialogs (the game's start-up box) falls back to the IPA Gothic font: without
# a link Wine's dialog fonts draw boxes for glyphs they lack on a non-Japanese host.
if [ ! -f "$WINEPREFIX/.nm-font-link" ]; then
  for face in Tahoma "Microsoft Sans Serif" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI"; do
    "$NM_WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v "$face" /t REG_MULTI_SZ /d 'ipag.ttf,IPAGothic' /f >/dev/null 2>&1 || true
  done
  "$NM_WINESERVER" -w || true
  touch "$WINEPREFIX/.nm-font-link"
fi
