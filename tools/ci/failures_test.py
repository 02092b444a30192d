#!/usr/bin/env python3
"""The CI's failure digest keeps each failed test's checks and what they compared, and nothing of
the tests that passed."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import failures  # noqa: E402

# ctest's console with --output-on-failure and -j: a failed test's output follows its line.
CONSOLE = """\
        Start 211: NmSoundConvertWinTest
133/241 Test #241: WineRunnerTest ........................   Passed   12.42 sec
134/241 Test #211: NmSoundConvertWinTest .................***Failed  125.43 sec
[ RUN      ] NmSoundConvertWin.EveryDecoderRefusesASeekPastTheDataAndStaysPut
ALSA lib seq_hw.c:466:(snd_seq_hw_open) open /dev/snd/seq failed
../tests/Windows/NmSoundConvertWinTest.cpp:344: Failure
Expected equality of these values:
  reference.Result
    Which is: -1
  0
DirectShow MP3
[  FAILED  ] NmSoundConvertWin.EveryDecoderRefusesASeekPastTheDataAndStaysPut (575 ms)
[ RUN      ] NmSoundConvertWin.EachSourceFormatGetsItsOwnPcmFormat
[       OK ] NmSoundConvertWin.EachSourceFormatGetsItsOwnPcmFormat (267 ms)
fuzz: input 17 (seed 121) left 2 engine blocks behind

        Start 209: NmSoundBadFileTest
135/241 Test #209: NmSoundBadFileTest ....................   Passed    9.70 sec
136/241 Test #9: GameMainTest ............................***Timeout 900.10 sec
waiting for the window
137/241 Test #7: PlayScreenTest ..........................   Passed    1.59 sec

99% tests passed, 2 tests failed out of 241
"""


class FailuresTest(unittest.TestCase):
    def test_each_failed_test_keeps_its_checks_and_their_comparisons(self):
        found = {name: (result, failures.checks(output, 40))
                 for name, result, output in failures.failed_outputs(CONSOLE.splitlines(True))}
        self.assertEqual(sorted(found), ["GameMainTest", "NmSoundConvertWinTest"])
        result, lines = found["NmSoundConvertWinTest"]
        self.assertEqual(result, "Failed")
        self.assertEqual(lines[:6], ["../tests/Windows/NmSoundConvertWinTest.cpp:344: Failure",
                                     "Expected equality of these values:", "  reference.Result",
                                     "    Which is: -1", "  0", "DirectShow MP3"])
        self.assertIn("fuzz: input 17 (seed 121) left 2 engine blocks behind", lines)
        self.assertFalse(any("ALSA" in line or "[ RUN" in line or "OK ]" in line for line in lines))
        # A test that printed no check (a timeout) keeps nothing here; main prints its last lines.
        self.assertEqual(found["GameMainTest"], ("Timeout", []))

    def test_a_long_output_is_cut_at_the_limit(self):
        output = ["x.cpp:%d: Failure" % i for i in range(100)]
        self.assertEqual(len(failures.checks(output, 10)), 11)


if __name__ == "__main__":
    unittest.main()
