#!/usr/bin/env python3
"""Writes the placeholder member of one Live2D shader archive: the shaders themselves come with
the Live2D renderer, which the engine does not have yet."""
import pathlib
import sys


def main():
    folder = pathlib.Path(sys.argv[1])
    renderer = sys.argv[2]
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "placeholder.txt").write_text(
        f"Live2D shaders for {renderer}: none yet.\n", encoding="ascii", newline="\n")


if __name__ == "__main__":
    main()
