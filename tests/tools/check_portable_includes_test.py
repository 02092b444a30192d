#!/usr/bin/env python3
"""The portable-include check finds a back-end header however a portable file names it."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_portable_includes as check  # noqa: E402


class PortableIncludesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.main = os.path.join(self.tmp.name, 'Main')
        self.backend = os.path.join(self.main, 'Windows')
        os.makedirs(self.backend)
        for path in ('Windows/NmFooWin.h', 'Windows/NmWinAPI.h', 'Windows/NmBar.h', 'NmBar.h'):
            self.write(path, '#pragma once\n')
        self.include_dirs = [self.main, self.backend]

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, relative, text):
        with open(os.path.join(self.main, relative), 'w', encoding='utf-8') as out:
            out.write(text)

    def run_check(self):
        args = [sys.executable, os.path.join(HERE, 'check_portable_includes.py'), self.main]
        for folder in self.include_dirs:
            args += ['--include-dir', folder]
        return subprocess.run(args, capture_output=True, text=True)

    def test_every_form_of_a_backend_include_is_found(self):
        # (line in a portable file, back-end header it reaches or None)
        cases = [
            ('#include "Windows/NmFooWin.h"', 'Windows/NmFooWin.h'),
            ('#include "NmFooWin.h"', 'Windows/NmFooWin.h'),       # found along the back-end folder
            ('  #  include <NmFooWin.h>', 'Windows/NmFooWin.h'),
            ('#include "Windows/NmWinAPI.h"', 'Windows/NmWinAPI.h'),
            ('#include "NmBar.h"', None),                           # the portable header comes first
            ('#include <windows.h>', None),
            ('// #include "NmFooWin.h"', None),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.write('NmModule.cpp', line + '\n')
                found = check.backend_includes(self.main, self.include_dirs)
                self.assertEqual([f[3].replace(os.sep, '/') for f in found], [expected] if expected else [])

    def test_fails_on_a_header_outside_the_allow_list_in_any_portable_file(self):
        self.write('NmModule.cpp', '#include "NmBar.h"\n#include "Windows/NmWinAPI.h"\n')
        self.write('Windows/NmModuleWin.cpp', '#include "NmFooWin.h"\n')  # back ends are not checked
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn('NmModule.cpp:2: "Windows/NmWinAPI.h"', result.stdout)

        self.write('NmModule.h', '#pragma once\n\n#include "NmFooWin.h"\n')
        result = self.run_check()
        self.assertEqual(result.returncode, 1)
        self.assertIn('NmModule.h:3: "NmFooWin.h" -> Windows/NmFooWin.h: NOT ALLOWED', result.stdout.replace(os.sep, '/'))


if __name__ == '__main__':
    unittest.main()
