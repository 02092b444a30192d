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
# Wine's desktop process, started by the first program that opens a window, inherits that
# program's standard error and keeps it until the session's last window has closed: a caller
# waiting for the end of the output (ctest, ninja) would wait that long. The program writes its
# standard error to a file instead, passed on as it grows until the program ends.
errors="$(mktemp "${TMPDIR:-/tmp}/nm-wine-stderr.XXXXXX")"
"$NM_WINE" "$@" 2>"$errors" &
program=$!
trap 'kill "$program" 2>/dev/null || true' INT TERM
tail -n +1 -f --pid="$program" "$errors" >&2 &
follower=$!
status=0
wait "$program" || status=$?
wait "$follower" || true
rm -f "$errors"
exit "$status"
