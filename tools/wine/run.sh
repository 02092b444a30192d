#!/usr/bin/env bash
# Runs a Windows program under the private Wine world of a build tree.
# Usage: run.sh BUILD_DIR PROGRAM.exe [ARGS...]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"; shift
"$here/prefix.sh" "$build"
. "$here/wine-env.sh" "$build"
# Outside a test session (build-time tools) the server lingers a minute after the last program.
nm_wine_boot 60
exec "$NM_WINE" "$@"
