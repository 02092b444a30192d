# Sourced by the Wine helpers: a private Wine world inside the build tree.
# Usage: . wine-env.sh BUILD_DIR
# Never touches the user's own prefix, home or display.
NM_WINE_ROOT="$(cd "$1" && pwd)/wine"
export WINEPREFIX="$NM_WINE_ROOT/prefix"
export HOME="$NM_WINE_ROOT/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installer dialogs on first boot.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# ALSA reads $HOME/.asoundrc: its default device is the null plugin, so every audio back end has a device.
# A program may bring its own ALSA configuration on top of that: NM_ALSA_CONFIG names a file
# that ALSA reads after $HOME/.asoundrc (as $XDG_CONFIG_HOME/alsa/asoundrc), so what it defines
# wins: no device at all, or the file plugin recording what was played. Relative paths in it
# are the program's working directory's. Set it per test with nm_test_alsa_config (tests/).
if [ -n "${NM_ALSA_CONFIG:-}" ]; then
  nm_alsa_dir="$NM_WINE_ROOT/alsa/$(printf '%s' "$NM_ALSA_CONFIG" | md5sum | cut -c1-16)"
  mkdir -p "$nm_alsa_dir/alsa"
  ln -sf "$(cd "$(dirname "$NM_ALSA_CONFIG")" && pwd)/$(basename "$NM_ALSA_CONFIG")" "$nm_alsa_dir/alsa/asoundrc"
  export XDG_CONFIG_HOME="$nm_alsa_dir"
fi
unset WAYLAND_DISPLAY
if [ -f "$NM_WINE_ROOT/display" ]; then
  export DISPLAY=":$(cat "$NM_WINE_ROOT/display")"
else
  unset DISPLAY
fi
# Debian puts the loader and server under /usr/lib/wine; wine64 alone may not be on PATH.
NM_WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
NM_WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# Starts the Wine session's server and services detached from our output: the service
# processes live on after the program and would hold a caller's pipe open (ctest, ninja).
nm_wine_boot() {
  "$NM_WINESERVER" -p"${1:-}" </dev/null >/dev/null 2>&1 || true
  "$NM_WINE" wineboot </dev/null >/dev/null 2>&1 || true
}
