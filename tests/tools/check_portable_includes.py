#!/usr/bin/env python3
"""Holds the line between the engine's portable modules and their Windows back ends.

A file directly in the portable folder (Source/Library/Main) reaches a header of the back-end
folder (its Windows subfolder) only when the allow-list below names it; everything else a
portable module needs of its back end is declared in a portable header of its own. Each include
is resolved as the compiler resolves it (a quoted name in the including file's folder first,
then along the include directories), so "Windows/NmFooWin.h" and a plain "NmFooWin.h" found in
the back-end folder both count.

Lists every include of a back-end header from a portable file; exits 1 when one is not allowed.
"""
import argparse
import os
import re
import sys

# Back-end headers a portable file may include, relative to the portable folder.
ALLOWED = {
    # The system layer: the entry-point table and the compatibility wrappers of the wide calls,
    # which the portable modules call by design.
    'Windows/NmWinAPI.h',
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def resolve(name, quoted, including_dir, include_dirs):
    """The file an include names, or None when it is none of ours (a system header)."""
    folders = ([including_dir] if quoted else []) + include_dirs
    for folder in folders:
        path = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(path):
            return path
    return None


def backend_includes(portable_dir, include_dirs):
    """(file, line number, include as written, back-end header relative to the portable folder)
    for every include of a back-end header from a file directly in the portable folder."""
    portable_dir = os.path.normpath(portable_dir)
    backend_dir = os.path.join(portable_dir, 'Windows')
    found = []
    for entry in sorted(os.listdir(portable_dir)):
        path = os.path.join(portable_dir, entry)
        if not os.path.isfile(path) or not entry.endswith(('.h', '.cpp')):
            continue
        with open(path, encoding='utf-8') as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = resolve(match.group(2), match.group(1) == '"', portable_dir, include_dirs)
                if header is not None and os.path.commonpath([header, backend_dir]) == backend_dir:
                    found.append((entry, number, match.group(2), os.path.relpath(header, portable_dir)))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('portable_dir', help='the portable folder, Source/Library/Main')
    parser.add_argument('--include-dir', action='append', default=[],
                        help='an include directory of the engine or of its users, in search order')
    args = parser.parse_args()
    include_dirs = [os.path.normpath(d) for d in args.include_dir]
    refused = 0
    for entry, number, written, header in backend_includes(args.portable_dir, include_dirs):
        allowed = header.replace(os.sep, '/') in ALLOWED
        refused += not allowed
        print(f'{entry}:{number}: "{written}" -> {header}: {"allowed" if allowed else "NOT ALLOWED"}')
    if refused:
        print(f'{refused} portable include(s) of back-end headers outside the allow-list: declare what the '
              'module needs in a portable header of its own', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
