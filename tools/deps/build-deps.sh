#!/usr/bin/env bash
# Cross-builds the engine's third-party libraries from Debian's source packages into a
# per-user cache shared by every clone: ${XDG_CACHE_HOME:-$HOME/.cache}/nimbal-deps/<hash>,
# where <hash> covers this recipe and the toolchain file, so a changed recipe rebuilds.
#
# Logs go to stderr; the last line of stdout is the prefix path (build.sh reads it).
# A complete prefix is reused at once; a prefix appears only when its build finished.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32
sysroot=/usr/$triplet
jobs="$(nproc)"

log() { echo "nimbal-deps: $*" >&2; }
die() { log "error: $*"; exit 1; }

# What to build. Chains run side by side (their configure steps are mostly serial, so this
# keeps the cores busy); within a chain in order. "after" names libraries of other chains
# that must be installed first. Kinds: cmake, autotools, theora (autotools, but only lib/
# and include/, since its documentation directory does not cross-build), bullet (cmake,
# but only the three libraries the engine links, which saves most of its build time).
# chain name     source-package kind      after        configure options
recipes=(
  "a  libjpeg    libjpeg-turbo  cmake     -            -DWITH_SIMD=OFF -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=ON"
  "a  libtiff    tiff           cmake     libjpeg      -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=ON -Djpeg=ON -Dold-jpeg=OFF -Djpeg12=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -DZLIB_LIBRARY=$sysroot/lib/libz.a -DZLIB_INCLUDE_DIR=$sysroot/include -DJPEG_LIBRARY=@PREFIX@/lib/libjpeg.a -DJPEG_INCLUDE_DIR=@PREFIX@/include"
  "b  libogg     libogg         cmake     -            -DINSTALL_DOCS=OFF"
  "b  libvorbis  libvorbis      cmake     libogg       -DOGG_LIBRARY=@PREFIX@/lib/libogg.a -DOGG_INCLUDE_DIR=@PREFIX@/include"
  "b  libtheora  libtheora      theora    libogg       --disable-examples --disable-oggtest --disable-vorbistest --disable-sdltest --disable-spec"
  "b  opusfile   opusfile       autotools libogg,opus  --disable-http --disable-examples --disable-doc"
  "c  opus       opus           autotools -            --disable-doc --disable-extra-programs"
  "c  libpng     libpng1.6      cmake     -            -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY=$sysroot/lib/libz.a -DZLIB_INCLUDE_DIR=$sysroot/include"
  "d  bullet     bullet         bullet    -            -DBUILD_BULLET3=OFF -DBUILD_EXTRAS=OFF -DBUILD_UNIT_TESTS=OFF -DBUILD_CPU_DEMOS=OFF -DBUILD_OPENGL3_DEMOS=OFF -DBUILD_BULLET2_DEMOS=OFF -DBUILD_PYBULLET=OFF -DBUILD_ENET=OFF -DBUILD_CLSOCKET=OFF -DUSE_GLUT=OFF -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON -DUSE_GRAPHICAL_BENCHMARK=OFF"
)

main() {
  local cache="${XDG_CACHE_HOME:-$HOME/.cache}/nimbal-deps"
  local hash; hash="$(recipe_hash)"
  local prefix="$cache/$hash"
  mkdir -p "$cache"

  if [ -f "$prefix/versions.txt" ]; then
    log "reusing $prefix: $(cut -d' ' -f1,2 "$prefix/versions.txt" | paste -sd, | sed 's/,/, /g')"
    echo "$prefix"
    return
  fi

  # Several clones may run this at once: one builds, the others wait and reuse.
  exec 9>"$cache/$hash.lock"
  flock 9
  if [ -f "$prefix/versions.txt" ]; then
    log "reusing $prefix (built by a concurrent run)"
    echo "$prefix"
    return
  fi

  local started=$SECONDS
  local stage="$prefix.tmp"
  rm -rf "$stage"
  mkdir -p "$stage"
  work="$(mktemp -d "${TMPDIR:-/tmp}/nimbal-deps.XXXXXX")"
  trap 'rc=$?; [ $rc -eq 0 ] || log "failed; build logs kept in $work"' EXIT
  cd "$work"  # nothing a recipe does may land in the caller's directory

  ensure_source_lists
  local chain pids=() failed=0 pid line name
  for chain in $(printf '%s\n' "${recipes[@]}" | awk '{print $1}' | sort -u); do
    build_chain "$chain" "$stage" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  [ $failed -eq 0 ] || die "a library failed to build"
  for line in "${recipes[@]}"; do
    read -r chain name _ <<<"$line"
    cat "$work/$name.version"
  done >"$stage/versions.txt"
  local zlib; zlib="$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)" || die "libz-mingw-w64-dev is not installed"
  echo "zlib ${zlib%%+*} (Debian libz-mingw-w64-dev $zlib)" >>"$stage/versions.txt"

  finish_prefix "$stage" "$prefix"
  mv -T "$stage" "$prefix"
  rm -rf "$work"
  log "built in $((SECONDS - started)) s with $jobs jobs into $prefix; versions:"
  sed 's/^/  /' "$prefix/versions.txt" >&2
  echo "$prefix"
}

# The shader compiler has a cache entry of its own (build-shader-compiler.sh).
recipe_hash() {
  (cd "$root" && find tools/deps -type f ! -name build-shader-compiler.sh | LC_ALL=C sort &&
    echo cmake/mingw-w64-x86_64.cmake) |
    (cd "$root" && xargs sha256sum) | sha256sum | cut -c1-16
}

# apt-get source needs deb-src entries; add ours for the suites the machine already uses.
ensure_source_lists() {
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    local src=/etc/apt/sources.list.d/debian.sources
    [ -f "$src" ] || die "no deb-src entry and no $src to derive one from"
    log "adding deb-src entries (/etc/apt/sources.list.d/nimbal-deb-src.sources)"
    sed 's/^Types:.*/Types: deb-src/' "$src" >/etc/apt/sources.list.d/nimbal-deb-src.sources
  elif apt-cache showsrc --only-source libogg 2>/dev/null | grep -q '^Package: libogg'; then
    return
  fi
  # New entries, or entries whose indexes were never fetched.
  apt-get update -qq >&2
}

# Downloads and unpacks a source package into $work/<name>; prints the Debian version.
fetch_source() {
  local name=$1 srcpkg=$2 dir="$work/dl-$1"
  mkdir -p "$dir"
  # Chains fetch side by side; one apt download at a time.
  if ! (cd "$dir" && flock "$work/apt.lock" apt-get source -q -q --download-only "$srcpkg" >>"$work/$name.log" 2>&1); then
    # The security suite lists sources it does not serve: take the main suite's version.
    local ver
    ver="$(apt-cache madison "$srcpkg" | awk -F'|' '/Sources/ && !/-security/ {gsub(/ /,"",$2); print $2; exit}')"
    [ -n "$ver" ] || die "no source of $srcpkg in the main suite (see $work/$name.log)"
    log "  $srcpkg: security version not served, using $ver"
    rm -f "$dir"/*
    (cd "$dir" && flock "$work/apt.lock" apt-get source -q -q --download-only "$srcpkg=$ver" >>"$work/$name.log" 2>&1) ||
      die "cannot download $srcpkg=$ver (see $work/$name.log)"
  fi
  local dsc; dsc="$(ls "$dir"/*.dsc)"
  dpkg-source -q -x "$dsc" "$work/$name" >>"$work/$name.log" 2>&1 || die "cannot unpack $dsc"
  sed -n 's/^Version: //p' "$dsc"
}

# Builds one chain's libraries in order; a failure anywhere stops the waiting chains too.
build_chain() {
  local chain=$1 stage=$2
  (
    trap '[ $? -eq 0 ] || touch "$work/failed"' EXIT
    local line c name srcpkg kind after opts dep
    for line in "${recipes[@]}"; do
      read -r c name srcpkg kind after opts <<<"$line"
      [ "$c" = "$chain" ] || continue
      [ "$after" = - ] && after=
      for dep in ${after//,/ }; do
        while [ ! -f "$work/$dep.version" ]; do
          [ ! -f "$work/failed" ] || exit 1
          sleep 1
        done
      done
      build_one "$name" "$srcpkg" "$kind" "${opts//@PREFIX@/$stage}" "$stage"
    done
  )
}

build_one() {
  local name=$1 srcpkg=$2 kind=$3 opts=$4 stage=$5
  local t0=$SECONDS debver upstream
  debver="$(fetch_source "$name" "$srcpkg")"
  upstream="${debver#*:}"; upstream="${upstream%-*}"; upstream="${upstream%%+*}"
  log "building $name $upstream (Debian $srcpkg $debver)"
  local src="$work/$name" logf="$work/$name.log"
  # shellcheck disable=SC2086  # options are single words by construction
  if ! case "$kind" in
    cmake) build_cmake "$src" "$stage" $opts ;;
    autotools) build_autotools "$src" "$stage" install $opts ;;
    theora) build_autotools "$src" "$stage" theora $opts ;;
    bullet) build_bullet "$src" "$stage" $opts ;;
    *) die "unknown recipe kind $kind" ;;
  esac >>"$logf" 2>&1; then
    tail -n 30 "$logf" >&2
    die "$name failed (full log: $logf)"
  fi
  echo "$name $upstream (Debian $srcpkg $debver)" >"$work/$name.version"
  log "  $name done in $((SECONDS - t0)) s"
}

# Chained with && below because errexit is off inside the caller's "if".
configure_cmake() {
  local src=$1 stage=$2; shift 2
  local generator="Unix Makefiles"
  command -v ninja >/dev/null && generator=Ninja
  cmake -S "$src" -B "$src/_build" -G "$generator" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DNM_DEPS_PREFIX="$stage" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR="$stage/lib" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
}

build_cmake() {
  configure_cmake "$@" &&
    cmake --build "$1/_build" -j "$jobs" &&
    cmake --install "$1/_build"
}

# Headers keep the layout Bullet's own install gives them (include/bullet/...).
build_bullet() {
  local src=$1 stage=$2 lib
  local libs=(LinearMath BulletCollision BulletDynamics)
  configure_cmake "$@" &&
    cmake --build "$src/_build" -j "$jobs" --target "${libs[@]}" &&
    mkdir -p "$stage/include/bullet" &&
    (cd "$src/src" && cp ./*.h "$stage/include/bullet/" &&
      find "${libs[@]}" -name '*.h' -exec cp --parents {} "$stage/include/bullet/" \;) || return 1
  for lib in "${libs[@]}"; do
    cp "$(find "$src/_build" -name "lib$lib.a" | head -n 1)" "$stage/lib/" || return 1
  done
}

build_autotools() {
  local src=$1 stage=$2 mode=$3; shift 3
  (
    cd "$src"
    # Only the cross prefix's own .pc files may be found, never the build machine's.
    export PKG_CONFIG=pkg-config PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig:$sysroot/lib/pkgconfig"
    export CC=$triplet-gcc-posix CXX=$triplet-g++-posix AR=$triplet-ar RANLIB=$triplet-ranlib
    export CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib" CFLAGS="-O2"
    ./configure --host=$triplet --prefix="$stage" --disable-shared --enable-static "$@" || exit 1
    if [ "$mode" = theora ]; then
      make -j "$jobs" -C lib && make -C lib install && make -C include install &&
        make install-pkgconfigDATA
    else
      make -j "$jobs" && make install
    fi
  )
}

# Build-time paths point at the staging directory: rewrite them for the final name and
# drop libtool archives, which nothing here needs and which only carry stale paths.
finish_prefix() {
  local stage=$1 prefix=$2
  find "$stage" -name '*.la' -delete
  grep -rlIF "$stage" "$stage" | while read -r f; do
    sed -i "s|$stage|$prefix|g" "$f"
  done
}

main "$@"
