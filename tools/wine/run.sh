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
# Wine's server kills a process's Unix side when it lingers after the last Windows thread has
# ended; on a loaded machine that can follow a normal return, and the shell reports "Killed".
# A test program writes its status here as it returns from main (tests/support/NmTestMain.cpp),
# so such a kill after a finished run keeps the run's own status. Z: is the prefix's root drive.
exit_file="$(mktemp "${TMPDIR:-/tmp}/nm-wine-exit.XXXXXX")"
export NM_EXIT_STATUS_FILE="Z:$exit_file"

# Runs the program once; sets status and recorded.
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
  # One line, written in text mode (a carriage return ends it): the status the program ends
  # with, then "platform-hang" when it ended itself because a platform decoder never returned
  # (tests/support/NmFuzz.cpp).
  recorded=""
  reason=""
  read -r recorded reason < <(tr -d '\r' < "$exit_file" 2>/dev/null) || true
  # A test program writes "started" there first thing in its main: a run without it never got
  # that far.
  started=""
  if [ "$recorded" = started ]; then
    started=1
    recorded=""
    reason=""
  fi
}

run_once "$@"
# A run runs once more, once only, when it ended on what is not the program's fault:
# - Above 128: Wine's Unix process ended by a signal (137 is SIGKILL), which a Windows program's
#   own fault never gives (that ends with its exception code). Build-time tools record no
#   status: the same kill after their last thread has ended would fail the build.
# - A failure before anything was recorded, not even the start: Wine now and then ends a
#   program it is starting with status 1 before its first line runs, which the next run gets
#   past. A test program's own failures all come after its start is recorded; a build-time tool,
#   which records nothing, is only ever run twice by this.
# - A hang inside the platform: Wine's decoders, over the host's GStreamer, now and then never
#   return on a damaged file that the next run gets through. The program reports it only when
#   nothing had failed before it; a failure of its own (an assertion, a crash, a leak) records a
#   plain status and ends the run at once.
again=""
if [ "$reason" = platform-hang ]; then
  again="the program stopped on a hang inside the platform, not on a failure of its own"
elif [ "$status" -gt 128 ] && [ -z "$recorded" ]; then
  again="Wine's process ended by signal $((status - 128)) before the program recorded a status"
elif [ "$status" != 0 ] && [ -z "$recorded" ] && [ -z "$started" ]; then
  again="the program ended with status $status before it recorded its start"
fi
if [ -n "$again" ]; then
  echo "run.sh: $again; running it again" >&2
  run_once "$@"
fi
# A failure with no status of the program's own says how it ended, for a run that printed nothing.
if [ "$status" != 0 ] && [ -z "$recorded" ]; then
  echo "run.sh: the program ended with status $status without recording one" >&2
fi
rm -f "$errors" "$exit_file"
if [ "$status" = 137 ] && printf '%s' "$recorded" | grep -qx '[0-9]\+'; then
  echo "run.sh: the program returned $recorded; Wine killed its lingering Unix process afterwards" >&2
  status="$recorded"
fi
exit "$status"
