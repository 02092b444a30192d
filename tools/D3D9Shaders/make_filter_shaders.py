#!/usr/bin/env python3
"""Expands the image-filter shader templates into a build directory.

Usage: make_filter_shaders.py TEMPLATE_DIR OUT_DIR

Writes, under OUT_DIR:
  src/NAME.asm        each variant's source: its template with the repeats unrolled and the
                      shared steps (premultiplied colour, output) put in, its defines on top;
  filters.list        one line a variant for NmShaderAsm --list: source, output, NAME=VALUE...;
  filters/NAME        (as outputs of the list) the members of the filter archive;
  mixtable/NNN.pso    (as outputs) the 512 channel-mix programs of the code table;
  mixtable.members    "INDEX FILE" lines for make_code_table.py --members;
  outputs.txt         every output, one a line, for the build to depend on;
  models.txt          "OUTPUT MODEL" lines for the slot check.

Template syntax beyond the assembler's own preprocessor:
  @FOR name first last ... @ENDFOR   the lines between, once per value (inclusive bounds,
                                     bounds are Python expressions over the defines);
  {expression}                       inside a repeat, a Python expression over the defines
                                     and the loop variables;
  @UNPREMUL reg / @PREMUL reg        the shared steps of the premultiplied twins (nothing in
                                     plain variants);
  @OUT reg                           the output write, which biases the value down so that the
                                     device's round-to-nearest truncates as the CPU does.
"""
import os
import sys

from filter_variants import SWIZZLE, filter_variants

# The shader model of the families that need more than 2.0.
MODELS = {"lanczos3": "ps_3_0"}


def variants():
    """(name, template, defines, model) of every member of the archive, then of the table."""
    members, mix = filter_variants("d3d9")
    v = [(name, family, params, MODELS.get(family, "ps_2_0")) for name, family, params in members + mix]
    return v, len(members)


# The colour divided by alpha and truncated to a level, as the CPU's division table does (a hair
# above, so that exact quotients stay whole); a zero alpha gives 0.
UNPREMUL = ["max r11.w, {r}.w, c29.x", "rcp r11.w, r11.w", "mul_sat {r}.xyz, {r}, r11.w",
            "mad {r}.xyz, {r}, c28.x, c28.y", "frc r11.xyz, {r}", "add {r}.xyz, {r}, -r11",
            "mul {r}.xyz, {r}, c28.z", "cmp {r}.xyz, -{r}.w, c29.w, {r}"]
PREMUL = ["mul {r}.xyz, {r}, {r}.w"]
# 1/512 keeps a zero alpha from dividing by zero; 0.49 of a level under each output lets the
# device's rounding land where the CPU's truncation does.
SHARED_DEF = "def c29, 0.001953125, 1.0, -0.0019215686, 0.0"
SHARED_PMA_DEF = "def c28, 255.0, 0.001, 0.003921569, 0.0"


def expand(lines, env):
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        words = line.split()
        if words[:1] == ["@FOR"]:
            depth, j = 1, i + 1
            while depth:
                if j >= len(lines):
                    raise SystemExit("make_filter_shaders.py: @FOR without @ENDFOR")
                w = lines[j].split()[:1]
                depth += 1 if w == ["@FOR"] else -1 if w == ["@ENDFOR"] else 0
                j += 1
            body = lines[i + 1:j - 1]
            first, last = eval(words[2], {}, env), eval(words[3], {}, env)
            for value in range(first, last + 1):
                inner = dict(env)
                inner[words[1]] = value
                out += expand(body, inner)
            i = j
            continue
        out.append(substitute(line, env))
        i += 1
    return out


def substitute(line, env):
    result, pos = "", 0
    while True:
        start = line.find("{", pos)
        if start < 0:
            return result + line[pos:]
        end = line.index("}", start)
        try:
            value = str(eval(line[start + 1:end], {"SWIZZLE": SWIZZLE}, env))
        except NameError:
            # A name of another variant's branch: left for the assembler, which fails on it
            # only if the branch is taken.
            value = line[start:end + 1]
        result += line[pos:start] + value
        pos = end + 1


def shared_steps(lines, pma):
    out = []
    for line in lines:
        words = line.split()
        if words[:1] == ["@UNPREMUL"]:
            out += [s.format(r=words[1]) for s in UNPREMUL] if pma else []
        elif words[:1] == ["@PREMUL"]:
            out += [s.format(r=words[1]) for s in PREMUL] if pma else []
        elif words[:1] == ["@OUT"]:
            out.append("add oC0, %s, c29.z" % words[1])
        else:
            out.append(line)
    return out


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    templates, out = argv[1], argv[2]
    for sub in ("src", "filters", "mixtable"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    table, members = variants()
    lines, outputs, models, mix = [], [], [], []
    for index, (name, template, defines, model) in enumerate(table):
        with open(os.path.join(templates, template + ".asm")) as f:
            text = f.read().splitlines()
        body = shared_steps(expand(text, dict(defines)), defines.get("PMA", 0))
        # The version line first, then the shared constant, then the template.
        version = next(i for i, l in enumerate(body) if l.strip().startswith("ps_"))
        if body[version].strip() != model:
            sys.exit("make_filter_shaders.py: %s is %s, the table says %s" % (name, body[version].strip(), model))
        shared = [SHARED_DEF] + ([SHARED_PMA_DEF] if defines.get("PMA", 0) else [])
        source = body[:version + 1] + shared + body[version + 1:]
        src = os.path.join(out, "src", name.replace(".pso", ".asm"))
        write_if_changed(src, "\n".join(source) + "\n")
        folder = "filters" if index < members else "mixtable"
        output = os.path.join(out, folder, name)
        if folder == "mixtable":
            mix.append("%d %s" % (int(name[:3]), output))
        lines.append("\t".join([src, output] + ["%s=%s" % kv for kv in sorted(defines.items())]))
        outputs.append(output)
        models.append("%s %s" % (output, model))
    write_if_changed(os.path.join(out, "filters.list"), "\n".join(lines) + "\n")
    write_if_changed(os.path.join(out, "mixtable.members"), "\n".join(mix) + "\n")
    write_if_changed(os.path.join(out, "outputs.txt"), "\n".join(outputs) + "\n")
    write_if_changed(os.path.join(out, "models.txt"), "\n".join(models) + "\n")


def write_if_changed(path, text):
    """Unchanged files keep their times, so that a configure alone rebuilds nothing."""
    if os.path.exists(path):
        with open(path) as f:
            if f.read() == text:
                return
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
