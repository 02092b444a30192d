#!/usr/bin/env python3
"""The image-filter shader generator and the slot check: the variant table names every member
the renderer asks for, a template's repeats and shared steps expand as written, and the check
fails on a program past its model's slots."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'D3D9Shaders')
sys.path.insert(0, TOOLS)
import check_shader_slots as slots  # noqa: E402
import make_filter_shaders as generator  # noqa: E402

PS_2_0, PS_3_0, END = 0xFFFF0200, 0xFFFF0300, 0x0000FFFF


def instruction(opcode, operands):
    return [opcode | (operands << 24)] + [0x800F0000] * operands


def program(version, *instructions):
    words = [version]
    for opcode, operands, count in instructions:
        for _ in range(count):
            words += instruction(opcode, operands)
    return struct.pack('<%dI' % (len(words) + 1), *(words + [END]))


class SlotCheckTest(unittest.TestCase):
    def test_counts_macros_and_skips_declarations_and_comments(self):
        comment = [0xFFFE | (2 << 16), 0x41414141, 0x42424242]
        words = [PS_2_0] + comment + instruction(0x51, 5) + instruction(0x1F, 2) + instruction(0x20, 3) + \
            instruction(0x12, 4) + instruction(0x42, 3) + instruction(0x41, 1) + instruction(0x02, 3) + [END]
        code = struct.pack('<%dI' % len(words), *words)
        self.assertEqual(slots.count(code), ('ps_2_0', 3 + 2 + 1, 2))

    def test_limits_of_each_model(self):
        cases = [
            ('64 arithmetic fit', PS_2_0, [(0x02, 3, 64), (0x42, 3, 32)], True),
            ('65 arithmetic do not', PS_2_0, [(0x02, 3, 65)], False),
            ('22 pows are 66 slots', PS_2_0, [(0x20, 3, 22)], False),
            ('33 texture reads do not', PS_2_0, [(0x42, 3, 33)], False),
            ('shader model 3 takes 300', PS_3_0, [(0x02, 3, 300), (0x42, 3, 40)], True),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for what, version, instructions, fits in cases:
                path = os.path.join(tmp, 'p.pso')
                with open(path, 'wb') as out:
                    out.write(program(version, *instructions))
                models = os.path.join(tmp, 'models.txt')
                with open(models, 'w') as out:
                    out.write('%s %s\n' % (path, 'ps_3_0' if version == PS_3_0 else 'ps_2_0'))
                stamp = os.path.join(tmp, 'stamp')
                result = subprocess.run([sys.executable, os.path.join(TOOLS, 'check_shader_slots.py'), models, stamp],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode == 0, fits, what + ': ' + result.stderr)
                self.assertEqual(os.path.exists(stamp), fits, what)
                if os.path.exists(stamp):
                    os.remove(stamp)

    def test_a_program_assembled_for_another_model_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'p.pso')
            with open(path, 'wb') as out:
                out.write(program(PS_3_0, (0x02, 3, 1)))
            models = os.path.join(tmp, 'models.txt')
            with open(models, 'w') as out:
                out.write(path + ' ps_2_0\n')
            result = subprocess.run([sys.executable, os.path.join(TOOLS, 'check_shader_slots.py'), models,
                                     os.path.join(tmp, 'stamp')], capture_output=True, text=True)
            self.assertNotEqual(result.returncode, 0)


class GeneratorTest(unittest.TestCase):
    def test_variant_table_names_every_member(self):
        table, members = generator.variants()
        names = [v[0] for v in table[:members]]
        self.assertEqual(members, 111)
        self.assertEqual(len(table) - members, 512)
        self.assertEqual(len(set(names)), 111)
        for name in ('Mono.pso', 'Gauss_32Pixel_PS.pso', 'BrightClipFillGreater_PMA.pso', 'Lanczos3.pso',
                     'BasBF_Mask_PMA.pso', 'RGBAMix_Base_PMA.pso', 'RGBAMix_SRSRSRBA.pso', 'RGBAMix_SBSBSBBG_PMA.pso',
                     'RGBAMix_SRSGSBBA_PMA.pso'):
            self.assertIn(name, names)
        self.assertEqual(sum(1 for n in names if n.startswith('RGBAMix_S')), 32)
        # Table entry i holds the selectors of its index.
        entry = table[members + ((((3 * 4 + 0) * 4 + 2) * 4 + 1) * 2 + 1)]
        self.assertEqual((entry[2]['SR'], entry[2]['SG'], entry[2]['SB'], entry[2]['SA']), ('w', 'x', 'z', 'y'))
        models = {v[0]: v[3] for v in table}
        self.assertEqual([n for n, m in models.items() if m != 'ps_2_0'], ['Lanczos3.pso'])

    def test_repeats_and_shared_steps_expand(self):
        template = ['ps_2_0', '@FOR l 1 TAPS-1', 'add r{l}, c{5 + l}.{SWIZZLE[l % 4]}, r0', '@ENDFOR',
                    '@UNPREMUL r0', '@PREMUL r1', '@OUT r1']
        plain = generator.shared_steps(generator.expand(template, {'TAPS': 3}), 0)
        self.assertEqual(plain, ['ps_2_0', 'add r1, c6.y, r0', 'add r2, c7.z, r0', 'add oC0, r1, c29.z'])
        pma = generator.shared_steps(generator.expand(template, {'TAPS': 1}), 1)
        self.assertEqual(pma, ['ps_2_0', 'max r11.w, r0.w, c29.x', 'rcp r11.w, r11.w', 'mul_sat r0.xyz, r0, r11.w',
                               'mad r0.xyz, r0, c28.x, c28.y', 'frc r11.xyz, r0', 'add r0.xyz, r0, -r11',
                               'mul r0.xyz, r0, c28.z', 'cmp r0.xyz, -r0.w, c29.w, r0', 'mul r1.xyz, r1, r1.w',
                               'add oC0, r1, c29.z'])


if __name__ == '__main__':
    unittest.main()
