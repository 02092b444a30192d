#!/usr/bin/env python3
"""Writes the units that compile a library several source files at a time.

    make_units.py --units N [--spare S] --out-dir DIR [--include-dir DIR...] SOURCE...
                                                        write DIR/unit0.cpp ... unit(N+S-1).cpp
    make_units.py --list SOURCE...                                           print the file-local names

Most of an engine file's compile is the parse of the system and engine headers it includes; a
unit of several files parses them once. But what one file keeps to itself then meets the next
file's names: two static helpers of one name stop the build; worse, two of one name with
different parameters quietly become overloads of each other, and a file's helper meets a
header's function of the same name that only another file of the unit includes. So the files are
dealt to the N units in their sorted order (neighbours share the most headers), and a file goes
to a later unit rather than beside a file that defines one of its file-local names or includes a
library header that declares one; each file's own macros are undefined after it.

File-local here means static functions and variables, namespace-scope constants, the members of
anonymous namespaces, and the types, enumerators and aliases a source file defines. A file that
defines a macro still in effect at a system header it includes changes that header for the files
after it: it goes to a spare unit of its own (--spare S writes S more units), and a file that
fits no unit goes to a spare one, so that a new file needs no list kept by hand. A file that
opens a namespace with a using-directive goes last in its unit, since the directive reaches the
files after it; files that open the same namespaces may share a unit (each was written to see
those names), files that open different ones may not. A unit file is rewritten only when its
text changes, so that editing a file recompiles its unit alone.

The reading is lexical (comments and literals dropped, braces followed): enough for the
engine's own style, not a C++ parser.
"""
import argparse
import os
import re
import sys

TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>(?:u8|[uUL])?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|(?:u8|[uUL])?"(?:\\.|[^"\\\n])*"|(?:u8|[uUL])?'(?:\\.|[^'\\\n])*')
  | (?P<directive>^[ \t]*\#(?:[^\n\\]|\\.)*)
  | (?P<word>[A-Za-z_]\w*)
  | (?P<number>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<punct>::|->|\S)
""", re.S | re.M | re.X)
# The name a using-directive is listed under, followed by the namespace it opens.
USING_DIRECTIVE = "(a using-directive)"
DEFINE = re.compile(r"#\s*define\s+(\w+)")
UNDEF = re.compile(r"#\s*undef\s+(\w+)")
TYPE_KEYS = {"struct", "class", "union", "enum"}
# Words before a declarator's name that are never the name.
NOT_NAMES = {"const", "constexpr", "static", "inline", "volatile", "unsigned", "signed", "extern", "thread_local",
             "mutable", "typename", "struct", "class", "enum", "union", "long", "short", "int", "char", "void",
             "bool", "float", "double", "auto", "alignas", "__declspec", "__attribute__", "WINAPI", "CALLBACK",
             "STDMETHODCALLTYPE", "__stdcall", "__cdecl", "noexcept", "operator", "final"}


def tokens(text):
    """(kind, value, line) of every token but comments."""
    line = 1
    at = 0
    for match in TOKEN.finditer(text):
        line += text.count("\n", at, match.start())
        at = match.start()
        kind = match.lastgroup if match.lastgroup != "delim" else "string"
        if kind != "comment":
            yield kind, match.group(kind), line


def skip_angles(toks, i):
    """The index after the template argument list that starts at toks[i] ('<')."""
    depth = 0
    while i < len(toks):
        if toks[i][1] == "<":
            depth += 1
        elif toks[i][1] == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif toks[i][1] in ";{":
            return i
        i += 1
    return i


def declared_name(stmt):
    """The name a declaration statement (its tokens up to ';' or '{') defines, or None."""
    words = [t for t in stmt if t[0] != "directive"]
    if not words:
        return None
    head = [t[1] for t in words]
    if head[0] == "template":
        i = skip_angles(words, 1)
        words, head = words[i:], head[i:]
        if not words:
            return None
    # The name is the last plain word before the first '(' (a function), '[', '=' or '{'.
    depth = 0
    last = None
    previous = None
    for kind, value, line in words:
        if depth == 0 and value in ("(", "[", "=", "{", ":"):
            if value == ":" and head[0] not in TYPE_KEYS:
                return None  # a label or an access specifier, not a declaration at namespace scope
            break
        if value == "<":
            depth += 1
        elif value == ">":
            depth -= 1
        elif value == "operator":
            return None  # an operator is found through its operands' types, which are named already
        elif depth == 0 and value == "::":
            last = None  # Outer::member defines a member, not a name of the file
        elif depth == 0 and kind == "word" and value not in NOT_NAMES and previous != "::":
            last = (value, line)
        previous = value
    return last


def names_after_commas(toks, expect):
    """(name, line) of the first plain word after each comma outside brackets (and before the
    first comma too when `expect`): the later declarators of `int a = 1, b = 2;`, the names
    of an enum body."""
    found = []
    depth = 0
    for kind, value, line in toks:
        if value in "([{<":
            depth += 1
        elif value in ")]}>":
            depth -= 1
        elif depth == 0 and value == ",":
            expect = True
        elif depth == 0 and expect and kind == "word" and value not in NOT_NAMES:
            found.append((value, line))
            expect = False
    return found


def without_template(stmt):
    """The words of a statement after its template parameter list, if any."""
    head = [t[1] for t in stmt if t[0] != "directive"]
    if head[:1] == ["template"]:
        head = head[skip_angles([(None, h, 0) for h in head], 1):]
    return head


def is_type_head(head):
    return head[:1] in (["struct"], ["class"], ["union"], ["enum"]) or head[:2] in (["typedef", "struct"],
                                                                                   ["typedef", "enum"])


def enumerators(toks, i):
    """(name, line) of the enumerators of the enum body that opens at toks[i]."""
    depth = 0
    end = i + 1
    while end < len(toks) and not (toks[end][1] == "}" and depth == 0):
        depth += {"{": 1, "}": -1}.get(toks[end][1], 0)
        end += 1
    return names_after_commas(toks[i + 1:end], True)


def file_local_names(text, every=False):
    """{name: first line} of the names the file keeps to itself (every: of all the names it
    declares at namespace scope, as a header does)."""
    names = {}
    toks = list(tokens(text))
    # One entry per open brace: "ns" (a named namespace or extern "C"), "anon" (an anonymous
    # namespace), "type" (a type's body: its statement goes on after the brace), "init" (an
    # initialiser, likewise), "body" (a function's body: its statement ends with it).
    scopes = []
    stmt = []
    undefined = set()
    defined = {}

    def at_file_scope():
        return all(s in ("ns", "anon") for s in scopes)

    def add(name, line):
        if name not in names:
            names[name] = line

    for i, (kind, value, line) in enumerate(toks):
        if kind == "directive":
            m = DEFINE.match(value.strip())
            if m:
                defined.setdefault(m.group(1), line)
            m = UNDEF.match(value.strip())
            if m:
                undefined.add(m.group(1))
            continue
        if value == "{":
            if not at_file_scope():
                scopes.append("inner")
                continue
            head = without_template(stmt)
            if head[:1] == ["namespace"]:
                scopes.append("anon" if len(head) == 1 else "ns")
                stmt = []
            elif head[:1] == ["extern"] and len(head) == 2 and stmt[1][0] == "string":
                scopes.append("ns")
                stmt = []
            else:
                name = declared_name(stmt)
                if name and (every or head[:1] == ["static"] or "anon" in scopes or is_type_head(head)):
                    add(*name)
                if head[:1] == ["enum"] and head[1:2] not in (["class"], ["struct"]) or head[:2] == ["typedef", "enum"]:
                    for enumerator in enumerators(toks, i):
                        add(*enumerator)
                if is_type_head(head):
                    scopes.append("type")
                elif "=" in head or (head and head[-1] not in (")", "const", "override", "noexcept")
                                     and "(" not in head):
                    scopes.append("init")
                else:
                    scopes.append("body")
            continue
        if value == "}":
            closed = scopes.pop() if scopes else None
            if closed in ("ns", "anon", "body") and at_file_scope():
                stmt = []
            continue
        if not at_file_scope():
            continue
        if value == ";":
            head = without_template(stmt)
            if head[:2] == ["using", "namespace"]:
                add(f"{USING_DIRECTIVE} {''.join(head[2:])}", stmt[0][2])
            elif head and head[0] not in ("extern", "friend", "static_assert") and not (head[0] == "using" and "=" not in head):
                local = (every or head[0] in ("static", "typedef", "using") or "anon" in scopes or "constexpr" in head
                         or head[0] == "const")
                name = declared_name(stmt)
                if name and local:
                    add(*name)
                    for other in names_after_commas(stmt, False):
                        add(*other)
            stmt = []
            continue
        # A macro used at namespace scope ends without a semicolon: a word on a line after a
        # closing parenthesis starts the next declaration.
        if (kind == "word" and stmt and stmt[-1][1] == ")" and line > stmt[-1][2]
                and value not in ("const", "noexcept", "override", "final", "throw")
                and sum({"(": 1, ")": -1}.get(t[1], 0) for t in stmt) == 0):
            stmt = []
        stmt.append((kind, value, line))
    for name, line in defined.items():
        if name not in undefined:
            add("#define " + name, line)
    return names


def macros_over_system_headers(text):
    """Macros a file defines that are still defined where it includes a system header."""
    live = set()
    found = set()
    for kind, value, line in tokens(text):
        if kind != "directive":
            continue
        directive = value.strip()
        m = DEFINE.match(directive)
        if m:
            live.add(m.group(1))
        m = UNDEF.match(directive)
        if m:
            live.discard(m.group(1))
        if re.match(r"#\s*include\s*<", directive):
            found |= live
    return found


def directives(names):
    """The using-directives among a file's names."""
    return frozenset(n for n in names if n.startswith(USING_DIRECTIVE))


def deal(files, names, count, seen=None, alone=(), spare=0):
    """The files of each of `count` units and then of `spare` spare units: in order, each to the
    first unit with room where no file defines one of its names or sees one through a header, and
    no file's name is one this file defines (past the last unit's room when nothing else is
    left). A file that fits no unit goes to a spare one, and each file of `alone` to an empty
    spare of its own, so that a new file never stops the build while a spare is left. `seen`
    gives the names each file reads from the library's headers. Files with using-directives share
    a unit only when they open the same namespaces."""
    seen = seen or {}
    size = -(-len(files) // count)
    units = [[] for _ in range(count + spare)]
    defined = [set() for _ in units]
    visible = [set() for _ in units]
    # The namespaces the unit's files open with using-directives.
    opened = [frozenset() for _ in units]
    # The spares that hold a file compiled alone take nothing else.
    closed = set()

    def own(path):
        return set(names[path]) - directives(names[path])

    def put(path, unit):
        units[unit].append(path)
        defined[unit] |= own(path)
        visible[unit] |= own(path) | seen.get(path, set())
        opened[unit] |= directives(names[path])

    def no_spare(path, why):
        sys.exit(f"make_units: {path} {why}, and no spare unit is left; raise NM_UNITY_SPARE_UNITS")

    for path in files:
        if path not in alone:
            continue
        empty = [u for u in range(count, count + spare) if not units[u]]
        if not empty:
            no_spare(path, "has to be compiled alone")
        put(path, empty[0])
        closed.add(empty[0])
    for path in files:
        if path in alone:
            continue
        mine = own(path)
        reach = mine | seen.get(path, set())
        opens = directives(names[path])
        free = [u for u in range(count + spare)
                if u not in closed and not (visible[u] & mine) and not (defined[u] & reach)
                and not (opens and opened[u] and opened[u] != opens)]
        regular = [u for u in free if u < count]
        if not free:
            no_spare(path, "shares a file-local name with a file of every unit")
        roomy = [u for u in regular if len(units[u]) < size]
        put(path, roomy[0] if roomy else min(regular or free, key=lambda u: len(units[u])))
    # A using-directive reaches every file after it in the unit: its file goes last.
    for unit in units:
        unit.sort(key=lambda path: bool(directives(names[path])))
    return units


INCLUDE_LOCAL = re.compile(r'#\s*include\s*"([^"]+)"')


def header_names(path, include_dirs, cache):
    """The names declared at namespace scope by the library headers `path` includes, through
    their own includes (a header not found among the library's is the system's or generated)."""
    found = set()
    pending = [path]
    visited = set()
    while pending:
        current = pending.pop()
        with open(current, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for kind, value, line in tokens(text):
            m = INCLUDE_LOCAL.match(value.strip()) if kind == "directive" else None
            if not m:
                continue
            for folder in [os.path.dirname(current)] + include_dirs:
                header = os.path.normpath(os.path.join(folder, m.group(1)))
                if os.path.isfile(header):
                    if header not in visited:
                        visited.add(header)
                        pending.append(header)
                    break
    for header in visited:
        if header not in cache:
            with open(header, encoding="utf-8", errors="replace") as f:
                cache[header] = {n for n in file_local_names(f.read(), every=True)
                                 if not n.startswith(("#define ", USING_DIRECTIVE))}
        found |= cache[header]
    return found


def write_if_changed(path, content):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], fromfile_prefix_chars="@")
    parser.add_argument("sources", nargs="+")
    parser.add_argument("--list", action="store_true", help="print each file's file-local names and stop")
    parser.add_argument("--units", type=int, help="how many units to write")
    parser.add_argument("--spare", type=int, default=0,
                        help="how many more units take the files that fit no other or must be compiled alone")
    parser.add_argument("--out-dir", help="where the units go")
    parser.add_argument("--include-dir", action="append", default=[], help="where the library's headers are found")
    args = parser.parse_args()
    names = {}
    seen = {}
    cache = {}
    alone = []
    for path in sorted(args.sources):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        names[path] = file_local_names(text)
        seen[path] = header_names(path, args.include_dir, cache)
        if macros_over_system_headers(text):
            alone.append(path)
        if args.list:
            for name, line in sorted(names[path].items()):
                print(f"{path}:{line}: {name}")
    if args.list:
        return 0
    files = sorted(args.sources)
    count = max(1, min(args.units, len(files)))
    units = deal(files, names, count, seen, set(alone), args.spare)
    units = units[:count] + [[] for _ in range(args.units - count)] + units[count:]
    os.makedirs(args.out_dir, exist_ok=True)
    for index, unit in enumerate(units):
        text = [f"// Made by {os.path.basename(__file__)}: source files compiled as one unit.\n"]
        for path in unit:
            text.append(f'#include "{path}"\n')
            for name in sorted(n for n in names[path] if n.startswith("#define ")):
                text.append(f"#undef {name[len('#define '):]}\n")
        write_if_changed(os.path.join(args.out_dir, f"unit{index}.cpp"), "".join(text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
