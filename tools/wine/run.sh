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
# A test program records how far it got in this file (tests/support/NmTestMain.cpp): "started"
# first thing in its main, then the status it returns. Once it has started, every way it ends is
# its own; the file tells Wine's doings apart from the program's. Z: is the prefix's root drive.
exit_file="$(mktemp "${TMPDIR:-/tmp}/nm-wine-exit.XXXXXX")"
export NM_EXIT_STATUS_FILE="Z:$exit_file"

# Runs the program once; sets status, started and recorded.
run_once() {
  : > "$exit_file"
  # Emptied first, or a second run's follower would pass the first run's output on again.
  : > "$errors"
  "$NM_WINE" "$@" 2>"$errors" &
  program=$!
  trap 'kill "$program" 2>/dev/null || true' INT TERM
  tail -n +1 -f --pid="$program" "$errors" >&2 &
  follower=$!
  status=0
  wait "$program" || status=$?
  wait "$follower" || true
  # One line, written in text mode (a carriage return ends it): "started", or the status the
  # program returns. What may follow the status on its line is not the runner's business.
  line=""
  read -r line _ < <(tr -d '\r' < "$exit_file" 2>/dev/null) || true
  started=""
  recorded=""
  [ -n "$line" ] && started=1
  if printf '%s' "$line" | grep -qx -- '-\?[0-9]\+'; then
    recorded="$line"
  fi
}

run_once "$@"
# Wine now and then ends a program it is starting with status 1 before its first line runs, which
# the next run gets past: a run that failed with nothing recorded, not even the start, runs once
# more, once only. A build-time tool records nothing, so it too is run twice at most.
if [ "$status" != 0 ] && [ -z "$started" ]; then
  echo "run.sh: the program ended with status $status before it recorded its start; running it again" >&2
  run_once "$@"
fi
rm -f "$errors" "$exit_file"
if [ -n "$recorded" ]; then
  # The shell sees the low byte of the Windows exit code.
  own=$(( recorded & 255 ))
  if [ "$status" = "$own" ]; then
    exit "$status"
  fi
  # Wine's server kills a process's Unix side when it lingers after the last Windows thread has
  # ended; on a loaded machine that can follow a normal return, and the shell reports "Killed".
  if [ "$status" = 137 ]; then
    echo "run.sh: the program returned $recorded; Wine killed its lingering Unix process afterwards" >&2
    exit "$own"
  fi
  # Ended otherwise than it said it would: a crash in what runs after main (destructors, the
  # runtime's exit) or an exit of the program's own before the recorded one.
  echo "run.sh: the program recorded status $recorded but ended with status $status" >&2
  [ "$status" != 0 ] && exit "$status"
  exit "$own"
fi
if [ -n "$started" ]; then
  # A fatal stop of the program's own (ExitProcess(-1) gives 255) or a crash, which Wine reports
  # as the exception code's low byte, and now and then as 0.
  echo "run.sh: the program recorded its start but no status, and ended with status $status: a failure" >&2
  [ "$status" != 0 ] && exit "$status"
  exit 1
fi
# Nothing recorded: a build-time tool, or a program Wine ended twice before its first line.
if [ "$status" != 0 ]; then
  echo "run.sh: the program ended with status $status without recording one" >&2
fi
exit "$status"
