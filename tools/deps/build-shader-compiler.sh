#!/usr/bin/env bash
# Builds the HLSL compiler tool NmShaderCompile (the small driver of tools/ShaderCompile around
# the shader compiler library that Debian ships inside its wine source package) as a program of
# this machine, into a per-user cache shared by every clone. The library is cached on its own in
# ${XDG_CACHE_HOME:-$HOME/.cache}/nimbal-deps/shader-compiler-lib-<hash> (<hash> covers this
# recipe, the toolchain file and the host compilers), the tool in shader-compiler-<hash> (the
# library's hash and the driver): a changed driver is one compile against the cached library,
# without fetching and building the library again. It runs without Wine: under Wine the
# compiler spent most of its time in Wine's heap and start-up, and the shaders it makes are the
# same bytes either way.
#
# The source comes from Debian trixie through private apt directories: the machine's own
# package lists and sources are neither read nor changed. The .dsc is pinned by its SHA-256
# and each tarball is checked against the sums in the .dsc before anything is unpacked.
#
# Logs go to stderr; the last line of stdout is the tool's path (CMake reads it).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tool_dir="$root/tools/ShaderCompile"
driver=("$tool_dir/NmShaderCompile.cpp" "$tool_dir/NmShaderCompileArena.cpp")
triplet=x86_64-w64-mingw32
host_cc="${NM_HOST_CC:-gcc}"
host_cxx="${NM_HOST_CXX:-g++}"
jobs="${NM_JOBS:-$(nproc)}"

suite=trixie
srcpkg=wine
version='10.0~repack-6'
dsc_sha256=473ba1ffd6f51ed3025d1d041edc94296e7bfbc6a82baafd660c841fbd7a5453

log() { echo "nimbal-shader-compiler: $*" >&2; }
die() { log "error: $*"; exit 1; }

main() {
  local cache="${XDG_CACHE_HOME:-$HOME/.cache}/nimbal-deps"
  local lib_hash; lib_hash="$( (cat "$0" "$root/cmake/mingw-w64-x86_64.cmake"; "$host_cc" --version; "$host_cxx" --version) |
    sha256sum | cut -c1-16)"
  local hash; hash="$( (echo "$lib_hash"; cat "${driver[@]}" "$tool_dir/NmShaderCompileArena.h") | sha256sum | cut -c1-16)"
  local prefix="$cache/shader-compiler-$hash"
  mkdir -p "$cache"
  if [ -f "$prefix/version.txt" ]; then
    log "reusing $prefix ($(cat "$prefix/version.txt"))"
    echo "$prefix/NmShaderCompile"
    return
  fi

  # Several clones may run this at once: one builds, the others wait and reuse.
  exec 9>"$prefix.lock"
  flock 9
  if [ -f "$prefix/version.txt" ]; then
    log "reusing $prefix (built by a concurrent run)"
    echo "$prefix/NmShaderCompile"
    return
  fi

  local lib="$cache/shader-compiler-lib-$lib_hash"
  library "$lib"
  local stage="$prefix.tmp" build_log="$prefix.log"
  rm -rf "$stage"
  mkdir -p "$stage"
  "$host_cxx" -std=c++17 -O2 -Wall -Wextra -I"$lib/include" "${driver[@]}" "$lib/libvkd3d-shader.a" \
    -o "$stage/NmShaderCompile" >"$build_log" 2>&1 || { cat "$build_log" >&2; die "the driver failed to build"; }
  cp "$lib/version.txt" "$stage/version.txt"
  mv -T "$stage" "$prefix"
  rm -f "$build_log"
  log "built $prefix against $(cat "$prefix/version.txt")"
  echo "$prefix/NmShaderCompile"
}

# library DIR: the compiler library and its public headers, fetched and built unless DIR has them.
library() {
  local lib=$1
  exec 8>"$lib.lock"
  flock 8
  if [ -f "$lib/version.txt" ]; then
    exec 8>&-
    return
  fi
  local started=$SECONDS
  work="$(mktemp -d "${TMPDIR:-/tmp}/nimbal-shader-compiler.XXXXXX")"
  trap 'rc=$?; [ $rc -eq 0 ] || log "failed; work kept in $work"' EXIT
  (
    cd "$work"
    fetch_source
    local vkd3d="$work/src/libs/vkd3d"
    build_library "$vkd3d" >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log" >&2; die "the library failed to build (log: $work/build.log)"; }
    local stage="$lib.tmp"
    rm -rf "$stage"
    mkdir -p "$stage/include"
    cp "$work/obj/libvkd3d-shader.a" "$stage/"
    cp "$vkd3d"/include/*.h "$stage/include/"
    local upstream; upstream="$(sed -n 's/^#define PACKAGE_VERSION "\(.*\)"/\1/p' "$vkd3d/config.h")"
    echo "vkd3d-shader $upstream (Debian $suite $srcpkg $version)" >"$stage/version.txt"
    mv -T "$stage" "$lib"
  )
  rm -rf "$work"
  trap - EXIT
  exec 8>&-
  log "built the library in $((SECONDS - started)) s with $jobs jobs: $(cat "$lib/version.txt")"
}

# apt with its own configuration, lists and cache under $work; only the trixie deb-src entry.
fetch_source() {
  local apt="$work/apt"
  mkdir -p "$apt/etc/sources.list.d" "$apt/etc/preferences.d" "$apt/etc/apt.conf.d" \
    "$apt/state/lists/partial" "$apt/cache/archives/partial" "$work/dl"
  cat >"$apt/etc/sources.list.d/$suite.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  cat >"$apt/apt.conf" <<EOF
Dir::Etc "$apt/etc";
Dir::Etc::sourcelist "/dev/null";
Dir::Etc::sourceparts "$apt/etc/sources.list.d";
Dir::Etc::main "/dev/null";
Dir::Etc::parts "$apt/etc/apt.conf.d";
Dir::Etc::preferences "/dev/null";
Dir::Etc::preferencesparts "$apt/etc/preferences.d";
Dir::State "$apt/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$apt/cache";
EOF
  export APT_CONFIG="$apt/apt.conf"
  log "fetching $srcpkg $version from Debian $suite"
  apt-get -q -q update >>"$work/fetch.log" 2>&1 || die "cannot read the $suite source list (log: $work/fetch.log)"
  (cd "$work/dl" && apt-get -q -q source --download-only "$srcpkg=$version") >>"$work/fetch.log" 2>&1 ||
    die "cannot download $srcpkg $version (log: $work/fetch.log)"
  unset APT_CONFIG

  local dsc="$work/dl/${srcpkg}_$version.dsc"
  echo "$dsc_sha256  $dsc" | sha256sum -c --quiet - >&2 || die "$dsc does not match its pinned SHA-256"
  # The tarballs against the .dsc's own sums (the .dsc is now trusted).
  local sum size file orig=""
  while read -r sum size file; do
    echo "$sum  $work/dl/$file" | sha256sum -c --quiet - >&2 || die "$file does not match the sum in the .dsc"
    case "$file" in *.orig.tar.*) orig="$work/dl/$file" ;; esac
  done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$dsc")
  [ -n "$orig" ] || die "no upstream tarball named in $dsc"

  # Only the compiler library and the two list headers it takes from the wine tree.
  mkdir -p "$work/src"
  tar -xJf "$orig" -C "$work/src" --strip-components=1 --wildcards '*/libs/vkd3d/*' \
    '*/include/wine/list.h' '*/include/wine/rbtree.h' || die "cannot unpack $orig"
}

# The library as wine carries it includes <windows.h> and three Direct3D headers for a handful
# of types, enumerations and result codes. A host build gets them from a small header of ours
# and from the enumerations of the cross compiler's own Direct3D headers, taken as they are, so
# that every value the library writes into a shader is the one the Windows build wrote.
write_host_headers() {
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/windows.h" <<'EOF'
#pragma once
#include <stddef.h>
#include <stdint.h>
typedef int32_t HRESULT;
typedef uint16_t WCHAR;
typedef int INT;
typedef unsigned int UINT;
typedef float FLOAT;
typedef struct { uint32_t Data1; uint16_t Data2, Data3; uint8_t Data4[8]; } GUID;
#define CONTAINING_RECORD(address, type, field) ((type *)((char *)(address) - offsetof(type, field)))
#define max(a, b) (((a) > (b)) ? (a) : (b))
#define min(a, b) (((a) < (b)) ? (a) : (b))
#include "nm_d3d_host.h"
EOF
  local h
  for h in d3dcommon d3d12shader d3dx9shader; do
    echo '#include "nm_d3d_host.h"' >"$dir/$h.h"
  done
  printf '#include <windows.h>\n#include <d3dcommon.h>\n#include <d3d12shader.h>\n#include <d3dx9shader.h>\n' >"$dir/all.c"
  "$triplet-gcc-posix" -E "$dir/all.c" -o "$dir/all.i" &&
    "$triplet-gcc-posix" -dM -E "$dir/all.c" -o "$dir/all.macros" || return 1
  python3 - "$dir" <<'EOF' || return 1
import re, sys
d = sys.argv[1]
wanted, current, kept = {"d3dcommon.h", "d3d12shader.h", "d3dx9shader.h"}, None, []
for line in open(d + "/all.i"):
    marker = re.match(r'# \d+ "([^"]+)"', line)
    if marker:
        current = marker.group(1).rsplit("/", 1)[-1]
    elif current in wanted:
        kept.append(line)
enums = re.findall(r"(?:typedef\s+)?enum\s+\w*\s*\{[^{}]*\}[^;{}]*;", "".join(kept))
codes = [line for line in open(d + "/all.macros")
         if re.match(r"#define (S_OK|S_FALSE|E_[A-Z]+|DXGI_ERROR_\w+|_HRESULT_TYPEDEF_)\b", line)]
if len(enums) < 10 or len(codes) < 10:
    sys.exit("too few enumerations or result codes in the cross compiler's headers")
with open(d + "/nm_d3d_host.h", "w") as out:
    out.write("#pragma once\n" + "".join(codes) + "\n".join(enums) + "\n")
EOF
}

# The shader half of the library (no Vulkan device side), its two grammars made by bison and
# flex, as one static library for this machine. Its own warnings are not ours to fix; a function
# it calls undeclared would be a missing host declaration, so that one stops the build.
build_library() {
  local v=$1 s=$1/libs/vkd3d-shader out="$work/obj"
  mkdir -p "$out"
  write_host_headers "$work/host" || return 1
  bison -d -o "$out/hlsl.tab.c" "$s/hlsl.y" &&
    bison -d -o "$out/preproc.tab.c" "$s/preproc.y" &&
    flex -o "$out/hlsl.yy.c" "$s/hlsl.l" &&
    flex -o "$out/preproc.yy.c" "$s/preproc.l" || return 1
  # d3dx9math.inl's nameless unions clash with the library's NONAMELESSUNION; nothing uses it.
  # Its trace lines format their arguments before the level is looked at: a third of the
  # compiler's instructions went into text nobody reads. Warnings and errors stay.
  local flags=(-O2 -w -Werror=implicit-function-declaration -Werror=int-conversion -I"$work/host" -I"$out" -I"$v"
    -I"$v/include" -I"$v/include/private" -I"$s" -I"$work/src/include" -DLIBVKD3D_SHADER_SOURCE
    -DVKD3D_NO_TRACE_MESSAGES -D__D3DX9MATH_INL__ -DHAVE_SYNC_ADD_AND_FETCH=1 -DHAVE_SYNC_BOOL_COMPARE_AND_SWAP=1 -DHAVE_ATOMIC_EXCHANGE_N=1)
  local sources=("$v"/libs/vkd3d-common/{debug,error,memory,utf8}.c "$s"/*.c
    "$out"/hlsl.tab.c "$out"/preproc.tab.c "$out"/hlsl.yy.c "$out"/preproc.yy.c)
  export CC="$host_cc" FLAGS="${flags[*]}" OUT="$out"
  # shellcheck disable=SC2016  # expanded by the inner shell
  printf '%s\n' "${sources[@]}" |
    xargs -P "$jobs" -I{} sh -c '$CC $FLAGS -c "$1" -o "$OUT/$(basename "$1" .c).o"' _ {} || return 1
  ar rcs "$out/libvkd3d-shader.a" "$out"/*.o
}

main "$@"
