#!/usr/bin/env bash
# One command for everything: set-up on a fresh Debian machine, build, then play or test.
#   ./build.sh play   build and play the game
#   ./build.sh test   build and run every test
#   ./build.sh build  build only
#   ./build.sh bench [ROW...] [--reps N]  build and run the benchmark program
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
build="${NM_BUILD_DIR:-$root/build}"
action="${1:-build}"
jobs="${NM_JOBS:-$(nproc)}"
# Test programs spend much of their time waiting (Wine's start-up and server, timers, other
# programs' windows): half as many again as there are cores keeps the cores busy. Tests that need
# the display or the keyboard to themselves take the whole desktop, a ctest resource, whatever
# this says: only windowless tests run beside them (tests/CMakeLists.txt).
test_jobs="${NM_TEST_JOBS:-$(( jobs + (jobs + 1) / 2 ))}"

packages=(cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
          libz-mingw-w64-dev googletest wine64 wine xvfb xauth dpkg-dev make autoconf automake libtool pkg-config
          python3 python3-pil python3-numpy lame fonts-ipafont-gothic fonts-dejavu-core xfonts-base pcf2bdf
          gstreamer1.0-plugins-base gstreamer1.0-plugins-good ccache bison flex gcc g++)
install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

install_packages
echo "== third-party libraries"
deps_prefix="$("$root/tools/deps/build-deps.sh" | tail -n 1)"
echo "== shader compiler"
shader_compiler="$(NM_JOBS="$jobs" "$root/tools/deps/build-shader-compiler.sh" | tail -n 1)"

echo "== configure and build ($build)"
# Every tree builds the engine as CI does, in units, unless NM_UNITY_BUILD=OFF asks for files one by one.
unity="${NM_UNITY_BUILD:-ON}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DNM_DEPS_PREFIX="$deps_prefix" -DNM_SHADER_COMPILER="$shader_compiler" -DNM_UNITY_BUILD="$unity" >/dev/null
else
  cmake "$build" -DNM_DEPS_PREFIX="$deps_prefix" -DNM_SHADER_COMPILER="$shader_compiler" \
    -DNM_UNITY_BUILD="$unity" >/dev/null
fi
cmake --build "$build" -j "$jobs"

case "$action" in
  build) ;;
  test)
    cd "$build"
    # The console output is kept for tools/ci/slowest.py.
    mkdir -p Testing
    ctest --output-on-failure -j "$test_jobs" -LE soak 2>&1 | tee Testing/ctest-output.txt
    exit "${PIPESTATUS[0]}"
    ;;
  play)
    "$root/tools/wine/prefix.sh" "$build"
    cd "$build/game"
    if [ -n "${DISPLAY:-}" ]; then
      # Use the real display; the Wine prefix and home stay private to the build tree.
      d="$DISPLAY"; . "$root/tools/wine/wine-env.sh" "$build"; export DISPLAY="$d"
      "$NM_WINE" ./Tolvane.exe
    else
      "$root/tools/wine/session.sh" start "$build"
      # The session's display has no window manager, and Wine's X11 driver waits up to two
      # seconds for one to withdraw each window it manages as the window goes: the start-up box
      # alone held the game that long after the answer. Its windows go unmanaged for this play.
      unmanaged='HKCU\Software\Wine\AppDefaults\Tolvane.exe\X11 Driver'
      "$root/tools/wine/run.sh" "$build" reg add "$unmanaged" /v Managed /t REG_SZ /d N /f >/dev/null
      trap '"$root/tools/wine/run.sh" "$build" reg delete "$unmanaged" /f >/dev/null 2>&1 || true
            "$root/tools/wine/session.sh" stop "$build" >/dev/null' EXIT
      "$root/tools/wine/run.sh" "$build" ./Tolvane.exe
    fi
    ;;
  bench)
    # The test harness's session: later rows draw, so they need the display.
    "$root/tools/wine/session.sh" start "$build" >/dev/null
    trap '"$root/tools/wine/session.sh" stop "$build" >/dev/null' EXIT
    mkdir -p "$build/benchrun"
    cd "$build/benchrun"
    "$root/tools/wine/run.sh" "$build" "$build/bench/NmBench.exe" "${@:2}"
    ;;
  *) echo "usage: $0 play|test|build|bench"; exit 2 ;;
esac
