#!/usr/bin/env python3
"""The unit writer finds what a source file keeps to itself and never puts two files that define
the same such name in one unit."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_units  # noqa: E402


class FileLocalNamesTest(unittest.TestCase):
    def test_names_a_file_keeps_to_itself(self):
        # (source text, names it must report, names it must not report)
        cases = [
            ("static int Clamp(int v) { return v; }", {"Clamp"}, set()),
            ("static inline uint32_t Unit16(const uint8_t *p, bool big);", {"Unit16"}, set()),
            ("static const wchar_t *const kNames[] = {L\"a\", L\"b\"};", {"kNames"}, set()),
            ("template <typename T> static T Min(T a, T b) { return a < b ? a : b; }", {"Min"}, set()),
            ("namespace Nimbal {\nconstexpr int kRun = 3;\nconst float kPi = 3.14f;\n}", {"kRun", "kPi"}, set()),
            ("constexpr int16_t D = D3DTA_DIFFUSE, C = Pick(1, 2), *P = nullptr, T[2] = {1, 2};", {"D", "C", "P", "T"},
             {"D3DTA_DIFFUSE", "Pick"}),
            ("namespace Nimbal {\nnamespace {\nstruct Layout { int a; };\nint Count;\n"
             "FARPROC Entry(HMODULE m, const char *n) { return nullptr; }\nusing S = Layout;\n}  // namespace\n}",
             {"Layout", "Count", "Entry", "S"}, set()),
            ("GRAPHICS_STATE &S = State;\nnamespace {\nGRAPHICS_SETTINGS &DS = Settings;\n}", {"DS"}, {"S"}),
            ("enum { kDirect = 1, kRunCount };\nenum class Kind { Plain, Fast };", {"kDirect", "kRunCount", "Kind"},
             {"Plain", "Fast"}),
            ("typedef struct FORMAT_NAME { int f; } FORMAT_NAME;", {"FORMAT_NAME"}, set()),
            ("struct Channel final : Base { int Switch() { static int Inner = 0; return Inner; } };", {"Channel"},
             {"final", "Base", "Switch", "Inner"}),
            # External functions and members link by name and clash loudly; declarations define nothing.
            ("int Graph_Load(int id) { int Local = id; return Local; }\nvoid Graph_Free();\n"
             "int CGraph::Size() const { return 0; }\nextern const int kShared;", set(),
             {"Graph_Load", "Local", "Graph_Free", "Size", "kShared"}),
            # A macro used at namespace scope has no semicolon of its own.
            ("NM_NOT_PROVIDED(Graphics_SetMode)\nNM_NOT_PROVIDED(Graphics_GetDraw)\n\nnamespace {\n"
             "TABLE MakeTable()\n{\n    return {};\n}\n}", {"MakeTable"}, {"NM_NOT_PROVIDED", "Graphics_GetDraw"}),
            ("static_assert(sizeof(int) == 4, \"int\");\nusing std::min;", set(), {"static_assert", "min"}),
            ("// static int Commented();\nconst char *text = \"static int Quoted();\";\n"
             "const char *raw = R\"x(static int Raw();)x\";", {"text", "raw"}, {"Commented", "Quoted", "Raw"}),
            ("#define NM_KEEP(f) s.f = k.f\n#define NM_ROW(a) {a},\n#undef NM_ROW", {"#define NM_KEEP"},
             {"#define NM_ROW"}),
            ("namespace {\nusing namespace MemImgBlit;\n}", {make_units.USING_DIRECTIVE + " MemImgBlit"}, set()),
        ]
        for text, present, absent in cases:
            with self.subTest(text=text):
                names = set(make_units.file_local_names(text))
                self.assertLessEqual(present, names)
                self.assertFalse(absent & names, f"reported {absent & names}")

    def test_a_macro_over_a_system_header_is_found(self):
        self.assertEqual(make_units.macros_over_system_headers("#define INITGUID\n#include <guiddef.h>\n"),
                         {"INITGUID"})
        self.assertEqual(make_units.macros_over_system_headers(
            "#include <cstring>\n#define NM_ENTRY(n) n,\n#include \"NmEntries.h\"\n#undef NM_ENTRY\n"
            "#include <cstdio>\n"), set())


class DealTest(unittest.TestCase):
    def test_files_sharing_a_name_go_to_different_units(self):
        names = {
            "A.cpp": {"Clamp": 1},
            "B.cpp": {"Clamp": 1, "Fail": 2},
            "C.cpp": {"Fail": 1},
            "D.cpp": {make_units.USING_DIRECTIVE: 1},
            "E.cpp": {},
            "F.cpp": {"Clamp": 1},
        }
        units = make_units.deal(sorted(names), names, 3)
        self.assertEqual(sorted(p for unit in units for p in unit), sorted(names))
        for unit in units:
            owner = {}
            for path in unit:
                for name in names[path]:
                    self.assertNotIn(name, owner, f"{path} and {owner.get(name)} in one unit: {units}")
                    owner[name] = path
            # A using-directive reaches the files after it: its file goes last.
            if "D.cpp" in unit:
                self.assertEqual(unit[-1], "D.cpp")

    def test_files_opening_the_same_namespaces_may_share_a_unit_and_go_last(self):
        nimbal = make_units.USING_DIRECTIVE + " Nimbal"
        game = make_units.USING_DIRECTIVE + " Tolvane"
        names = {"A.cpp": {nimbal: 1}, "B.cpp": {nimbal: 3, "Clamp": 4}, "C.cpp": {}, "D.cpp": {game: 1},
                 "E.cpp": {nimbal: 2, game: 3}, "F.cpp": {}}
        units = make_units.deal(sorted(names), names, 2, spare=1)
        self.assertEqual(units, [["C.cpp", "A.cpp", "B.cpp"], ["F.cpp", "D.cpp"], ["E.cpp"]])

    def test_a_name_a_header_declares_keeps_files_apart(self):
        # H.cpp includes a header declaring Clamp255, which G.cpp defines for itself.
        names = {"G.cpp": {"Clamp255": 1}, "H.cpp": {}, "I.cpp": {}, "J.cpp": {}}
        units = make_units.deal(sorted(names), names, 2, {"H.cpp": {"Clamp255", "Graph_Load"}})
        self.assertFalse(any("G.cpp" in unit and "H.cpp" in unit for unit in units), units)

    def test_a_file_that_fits_no_unit_or_must_be_alone_takes_a_spare(self):
        # C.cpp shares Clamp with a file of both units; E.cpp changes a system header for what follows.
        names = {"A.cpp": {"Clamp": 1}, "B.cpp": {"Clamp": 1}, "C.cpp": {"Clamp": 1}, "D.cpp": {},
                 "E.cpp": {"#define INITGUID": 1}}
        units = make_units.deal(sorted(names), names, 2, alone={"E.cpp"}, spare=2)
        self.assertEqual(units[2:], [["E.cpp"], ["C.cpp"]])
        self.assertEqual(sorted(p for unit in units for p in unit), sorted(names))
        # With no spare left the build stops and says what to raise.
        for spare, alone in ((0, set()), (1, {"E.cpp"}), (0, {"E.cpp"})):
            with self.subTest(spare=spare, alone=alone), self.assertRaises(SystemExit) as stop:
                make_units.deal(sorted(names), names, 2, alone=alone, spare=spare)
            self.assertIn("NM_UNITY_SPARE_UNITS", str(stop.exception.code))


class WriterTest(unittest.TestCase):
    def test_units_include_every_file_once_and_undefine_its_macros(self):
        with tempfile.TemporaryDirectory() as tmp:
            sources = {
                "NmA.cpp": "#include \"NmA.h\"\n#define NM_ROW(x) x\nstatic int Clamp(int v) { return v; }\n",
                "NmB.cpp": "static float Clamp(float v) { return v; }\n",
                "NmC.cpp": "#include \"Helpers/NmHelpers.h\"\nint C_Public() { return Clamp255(0); }\n",
                "NmD.cpp": "namespace {\nint Clamp255(int v) { return v; }\n}\n",
                "Helpers/NmHelpers.h": "#include \"NmMore.h\"\n",
                "Helpers/NmMore.h": "namespace Nimbal {\ninline int Clamp255(int v) { return v; }\n}\n",
            }
            os.makedirs(os.path.join(tmp, "Helpers"))
            paths = []
            for name, text in sources.items():
                with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                    f.write(text)
                if name.endswith(".cpp"):
                    paths.append(os.path.join(tmp, name))
            out = os.path.join(tmp, "units")
            listing = os.path.join(tmp, "sources.txt")
            with open(listing, "w", encoding="utf-8") as f:
                f.write("\n".join(paths) + "\n")
            run = [sys.executable, os.path.join(HERE, "make_units.py"), "--units", "2", "--out-dir", out,
                   "--include-dir", tmp, "@" + listing]
            subprocess.run(run, check=True)
            units = []
            for index in range(2):
                with open(os.path.join(out, f"unit{index}.cpp"), encoding="utf-8") as f:
                    units.append(f.read())
            for path in paths:
                self.assertEqual(sum(unit.count(f'#include "{path}"') for unit in units), 1, path)
            a = next(unit for unit in units if "NmA.cpp" in unit)
            self.assertNotIn("NmB.cpp", a)
            self.assertIn("#undef NM_ROW", a)
            # NmD's helper would meet the header's function that NmC includes through another header.
            d = next(unit for unit in units if "NmD.cpp" in unit)
            self.assertNotIn("NmC.cpp", d)
            # Unchanged units are not written again, so that nothing is compiled again for nothing.
            before = os.stat(os.path.join(out, "unit0.cpp")).st_mtime_ns
            os.utime(os.path.join(out, "unit0.cpp"), ns=(before - 10**9, before - 10**9))
            subprocess.run(run, check=True)
            self.assertEqual(os.stat(os.path.join(out, "unit0.cpp")).st_mtime_ns, before - 10**9)

    def test_a_file_that_changes_system_headers_is_compiled_in_a_spare_unit_of_its_own(self):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for name, text in (("NmGuid.cpp", "#define INITGUID\n#include <guiddef.h>\n"), ("NmPlain.cpp", "")):
                paths.append(os.path.join(tmp, name))
                with open(paths[-1], "w", encoding="utf-8") as f:
                    f.write(text)
            out = os.path.join(tmp, "units")

            def run(spare):
                return subprocess.run([sys.executable, os.path.join(HERE, "make_units.py"), "--units", "1",
                                       "--spare", str(spare), "--out-dir", out] + paths, capture_output=True, text=True)

            self.assertEqual(run(1).returncode, 0)
            with open(os.path.join(out, "unit1.cpp"), encoding="utf-8") as f:
                spare = f.read()
            self.assertIn("NmGuid.cpp", spare)
            self.assertNotIn("NmPlain.cpp", spare)
            refused = run(0)
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn("NmGuid.cpp", refused.stderr)

if __name__ == "__main__":
    unittest.main()
