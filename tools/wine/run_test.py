#!/usr/bin/env python3
"""The Wine runner runs a program once more, once only, when its run ended on what is not the
program's fault (a signal to Wine's process before any status was recorded, an end before the
program recorded its start, or a hang inside the platform that the program reported), and passes
every failure of the program's own on at once.

Wine itself is replaced by a stand-in on PATH that runs the "program" (a shell script here) as
it is; each run of the program takes the next step of its plan and ends as that step says."""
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

# Each run counts itself and ends as the plan's step for that run says. The status file's name
# is the Windows path the runner exports (Z: is the host's root).
PROGRAM = """#!/bin/sh
here="$(dirname "$0")"
echo run >> "$here/runs"
step="$(sed -n "$(wc -l < "$here/runs")p" "$here/plan")"
status_file="${NM_EXIT_STATUS_FILE#Z:}"
record() { printf '%s\\r\\n' "$1" > "$status_file"; }
# Every run but one that Wine ends before the program's first line records its start.
[ "$step" = no-start ] || record started
case "$step" in
  pass) record 0; exit 0 ;;
  assertion) echo "a test failed" >&2; record 1; exit 1 ;;
  platform-hang) echo "fuzz: input 7 of seed 5501 did not finish in 120 s: a hang" >&2
    record "3 platform-hang"; exit 3 ;;
  hang-after-failure) record 3; exit 3 ;;
  crash) exit 5 ;;
  killed) kill -9 $$ ;;
  killed-after-pass) record 0; kill -9 $$ ;;
  no-start) exit 1 ;;
esac
exit 99
"""


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def run(plan):
    """Runs the fake program through the runner; (status, runs, standard error)."""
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
        runs_path = os.path.join(tmp, "runs")
        runs = 0
        if os.path.exists(runs_path):
            with open(runs_path) as f:
                runs = len(f.read().split())
        return done.returncode, runs, done.stderr


class OnceMoreTest(unittest.TestCase):
    def test_runs_again_only_when_the_run_ended_on_what_is_not_the_programs_fault(self):
        # (each run's end, the runner's status, runs, a line the runner writes or None for no rerun)
        cases = [
            (["platform-hang", "pass"], 0, 2, "the program stopped on a hang inside the platform"),
            (["platform-hang", "platform-hang"], 3, 2, "a hang inside the platform"),
            (["killed", "pass"], 0, 2, "Wine's process ended by signal 9 before the program recorded a status"),
            (["no-start", "pass"], 0, 2, "the program ended with status 1 before it recorded its start"),
            (["no-start", "no-start", "pass"], 1, 2, "before it recorded its start"),
            # Once only, whichever the two reasons.
            (["killed", "platform-hang", "pass"], 3, 2, "signal 9"),
            (["platform-hang", "killed", "pass"], 137, 2, "a hang inside the platform"),
            # The program's own failures end the run at once.
            (["assertion", "pass"], 1, 1, None),
            (["hang-after-failure", "pass"], 3, 1, None),
            (["crash", "pass"], 5, 1, None),
        ]
        # The runner waits up to a second for a program's last output: the cases run side by side.
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = list(pool.map(run, [case[0] for case in cases]))
        for (plan, status, runs, line), (got_status, got_runs, errors) in zip(cases, results):
            with self.subTest(plan=plan):
                self.assertEqual((got_status, got_runs), (status, runs), errors)
                if line is None:
                    self.assertNotIn("running it again", errors)
                else:
                    self.assertIn(line, errors)
                    self.assertEqual(errors.count("running it again"), 1, errors)
                # Each run's output is passed on once.
                hangs = plan[:runs].count("platform-hang")
                self.assertEqual(errors.count("did not finish"), hangs, errors)

    def test_a_kill_after_a_recorded_return_keeps_the_programs_status(self):
        status, runs, errors = run(["killed-after-pass"])
        self.assertEqual((status, runs), (0, 1))
        self.assertIn("the program returned 0; Wine killed its lingering Unix process afterwards", errors)


if __name__ == "__main__":
    unittest.main()
