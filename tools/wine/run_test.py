#!/usr/bin/env python3
"""The Wine runner passes on every way a program ends once the program has recorded its start,
runs a program once more, once only, when Wine ended it before it recorded anything, and keeps the
recorded status when Wine kills a lingering process after the program recorded it.

The endings run twice: on a stand-in for Wine on PATH that runs the "program" (a shell script
here) as it is, ending with the status Wine gives for each way a Windows program ends; and, when
the build names it (NM_WINE_RUNNER_PROBE), on Wine itself through a small Windows program that
ends through the engine's own fatal stops and real faults. In both, each run takes the next step
of its plan, so a plan of a failure then a pass shows whether the runner ran the program again."""
import concurrent.futures
import os
import stat
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

# Wine's loader: its set-up calls make the prefix and nothing else; a program runs as it is.
FAKE_WINE = """#!/bin/sh
case "$1" in wineboot|reg|winecfg) mkdir -p "$WINEPREFIX"; exit 0 ;; esac
exec "$@"
"""
FAKE_WINESERVER = "#!/bin/sh\nexit 0\n"

# Each run counts itself and ends as the plan's step for that run says, with the status Wine
# gives for that ending. The status file's name is the Windows path the runner exports (Z: is the
# host's root).
PROGRAM = """#!/bin/sh
here="$(dirname "$0")"
echo run >> "$here/runs"
step="$(sed -n "$(wc -l < "$here/runs")p" "$here/plan")"
status_file="${NM_EXIT_STATUS_FILE#Z:}"
record() { printf '%s\\r\\n' "$1" > "$status_file"; }
# A test program records its start first thing; a build-time tool records nothing, and a program
# that Wine ends before its first line has had no chance to.
case "$step" in no-start|tool-*) ;; *) record started ;; esac
case "$step" in
  pass|tool-pass) record 0; exit 0 ;;
  assertion) echo "a test failed" >&2; record 1; exit 1 ;;
  hang) echo "hang: a call has not returned" >&2; record 3; exit 3 ;;
  exit-process) exit 255 ;;
  divide) exit 148 ;;
  access) exit 5 ;;
  started-only) exit 0 ;;
  crash-after-return) record 0; exit 5 ;;
  killed) kill -9 $$ ;;
  killed-after-pass) record 0; kill -9 $$ ;;
  killed-after-failure) record 1; kill -9 $$ ;;
  no-start) exit 1 ;;
  tool-killed) kill -9 $$ ;;
esac
exit 99
"""

RERUN = "running it again"


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def count_runs(path):
    if not os.path.exists(path):
        return 0
    with open(path) as f:
        return len(f.read().split())


def run_fake(plan):
    """Runs the stand-in program through the runner on the stand-in Wine; (status, runs, standard error)."""
    with tempfile.TemporaryDirectory() as tmp:
        bin_dir = os.path.join(tmp, "bin")
        os.mkdir(bin_dir)
        write_script(os.path.join(bin_dir, "wine64"), FAKE_WINE)
        write_script(os.path.join(bin_dir, "wineserver"), FAKE_WINESERVER)
        program = os.path.join(tmp, "Program.exe")
        write_script(program, PROGRAM)
        with open(os.path.join(tmp, "plan"), "w") as f:
            f.write("\n".join(plan) + "\n")
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], TMPDIR=tmp)
        done = subprocess.run([os.path.join(HERE, "run.sh"), os.path.join(tmp, "build"), program], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=120)
        return done.returncode, count_runs(os.path.join(tmp, "runs")), done.stderr


def run_probe(plan):
    """Runs the Windows probe through the runner on the build's Wine; (status, runs, standard error)."""
    with tempfile.TemporaryDirectory() as tmp:
        runs = os.path.join(tmp, "runs")
        done = subprocess.run([os.path.join(HERE, "run.sh"), os.environ["NM_WINE_RUNNER_BUILD"],
                               os.environ["NM_WINE_RUNNER_PROBE"], "Z:" + runs] + plan, cwd=tmp,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=300)
        return done.returncode, count_runs(runs), done.stderr


def run_side_by_side(runner, plans):
    # The runner waits up to a second for a program's last output, and a Wine start takes longer:
    # the cases run side by side.
    with concurrent.futures.ThreadPoolExecutor(len(plans)) as pool:
        return list(pool.map(runner, plans))


class EndingsTest(unittest.TestCase):
    def check(self, cases, results):
        for (plan, status, runs, line), (got_status, got_runs, errors) in zip(cases, results):
            with self.subTest(plan=plan):
                if status is None:
                    self.assertNotEqual(got_status, 0, errors)
                    self.assertEqual(got_runs, runs, errors)
                else:
                    self.assertEqual((got_status, got_runs), (status, runs), errors)
                self.assertEqual(errors.count(RERUN), runs - 1, errors)
                if line is not None:
                    self.assertIn(line, errors)

    def test_every_ending_after_the_start_is_the_programs_own(self):
        # (each run's end, the runner's status, runs, a line the runner writes or None)
        cases = [
            # The status the program recorded is the run's.
            (["pass"], 0, 1, None),
            (["assertion", "pass"], 1, 1, None),
            (["hang", "pass"], 3, 1, None),
            # A fatal stop of its own: ExitProcess(-1), as the engine's error exit and its heap's
            # stop do.
            (["exit-process", "pass"], 255, 1, "recorded its start but no status, and ended with status 255"),
            # Faults: Wine gives the exception code's low byte (0xC0000094, 0xC0000005), or 0.
            (["divide", "pass"], 148, 1, "ended with status 148"),
            (["access", "pass"], 5, 1, "ended with status 5"),
            (["started-only", "pass"], 1, 1, "recorded its start but no status, and ended with status 0"),
            # A kill that came before any status is no lingering process's.
            (["killed", "pass"], 137, 1, "ended with status 137"),
            # A crash after main returned.
            (["crash-after-return", "pass"], 5, 1, "recorded status 0 but ended with status 5"),
            # Wine's kill of the lingering Unix process after the program recorded its status.
            (["killed-after-pass"], 0, 1, "the program returned 0; Wine killed its lingering Unix process"),
            (["killed-after-failure", "pass"], 1, 1, "the program returned 1; Wine killed"),
            # Wine ended the program before its first line: once more, once only.
            (["no-start", "pass"], 0, 2, "the program ended with status 1 before it recorded its start"),
            (["no-start", "no-start", "pass"], 1, 2, "ended with status 1 without recording one"),
            # A build-time tool records nothing: its status is the run's, and a kill runs it again.
            (["tool-pass"], 0, 1, None),
            (["tool-killed", "tool-pass"], 0, 2, "ended with status 137 before it recorded its start"),
        ]
        self.check(cases, run_side_by_side(run_fake, [case[0] for case in cases]))

    @unittest.skipUnless(os.environ.get("NM_WINE_RUNNER_PROBE"), "the build names no Windows probe")
    def test_the_engines_fatal_stops_and_faults_under_wine_fail_at_once(self):
        # Wine gives a fault its exception code's low byte or, now and then, 0: any failure will do,
        # on the first run only.
        cases = [
            (["pass"], 0, 1, None),
            (["errorexit", "pass"], 255, 1, "ended with status 255"),
            (["stopprogram", "pass"], 255, 1, "ended with status 255"),
            (["divide", "pass"], None, 1, "recorded its start but no status"),
            (["access", "pass"], None, 1, "recorded its start but no status"),
            (["started-only", "pass"], 1, 1, "recorded its start but no status, and ended with status 0"),
        ]
        self.check(cases, run_side_by_side(run_probe, [case[0] for case in cases]))


if __name__ == "__main__":
    unittest.main()
