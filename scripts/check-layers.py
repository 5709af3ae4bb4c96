#!/usr/bin/python3
"""Checks that includes point one way: no area of the library or the tool includes a header of an
area above it. Prints each offending include as FILE:LINE and exits 1 when there is one.

Every quoted include of a source under include/, res/, src/ and cli/ is resolved as the compiler
resolves it (the including file's folder first, then the include paths the build gives). A file
may include its own area and the areas of lower tiers, never a higher one nor another area of its
own tier (matching and dialogs; the front-ends sweep, deliver and milter); of a library area
only its shared header (src/AREA/AREA.h) is included from outside it. An include that
resolves to no file, or a folder with no place in the order, is an error too, so that a new area
is placed in LAYERS before it is used.

    /usr/bin/python3 scripts/check-layers.py    (the test command runs this)
"""

import os
import re
import sys

# (folder relative to the root, tier, name shown): the library's areas, then the tool's folders
# in the order of their include graph (docs/internals.md). Files directly in cli/ (cli.h: what
# every part of the tool shares) are the tool's lowest tier.
LAYERS = [
    ("include", 0, "the public header"),
    ("res", 0, "the resources"),
    ("src/base", 1, "base"),
    ("src/registry", 2, "registry"),
    ("src/lists", 3, "lists"),
    ("src/store", 4, "store"),
    ("src/matching", 5, "matching"),
    ("src/dialogs", 5, "dialogs"),
    ("cli", 10, "cli.h"),
    ("cli/output", 11, "output"),
    ("cli/system", 12, "system"),
    ("cli/filterlists", 13, "filterlists"),
    ("cli/input", 14, "input"),
    ("cli/mail", 15, "mail"),
    ("cli/protocols", 16, "protocols"),
    ("cli/sweep", 17, "sweep"),
    ("cli/deliver", 17, "deliver"),
    ("cli/milter", 17, "milter"),
    ("cli/commands", 18, "commands"),
]

# The include paths the build gives each part (CMakeLists.txt, cli/CMakeLists.txt), in order.
SEARCH = {"include": ["include"], "res": ["res"], "src": ["include", "src"],
          "cli": ["include", "src", "res", "cli"]}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE = (".c", ".cpp", ".h", ".inc")


def area_of(path):
    """The LAYERS entry of the folder that holds PATH (relative to the root), or None."""
    folder = os.path.dirname(path)
    for entry in LAYERS:
        if entry[0] == folder:
            return entry
    return None


def private(path):
    """True for a header of a library area other than the one it shares (src/matching/
    matching.h is shared, src/matching/internal.h is the area's own)."""
    folder, name = os.path.split(path)
    return folder.startswith("src/") and name != os.path.basename(folder) + ".h"


def resolve(root, includer, name):
    """The file (relative to the root) that `#include "NAME"` in INCLUDER names, or None."""
    top = includer.split("/")[0]
    for base in [os.path.dirname(includer)] + SEARCH[top]:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = []
    for top in SEARCH:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for file in sorted(files):
                if not file.endswith(SOURCE):
                    continue
                path = os.path.relpath(os.path.join(folder, file), root)
                mine = area_of(path)
                if mine is None:
                    problems.append(f"{path}: {os.path.dirname(path)}/ has no place in the "
                                    f"layer order (LAYERS in scripts/check-layers.py)")
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        name = match.group(1)
                        target = resolve(root, path, name)
                        where = f'{path}:{number}: #include "{name}"'
                        if target is None:
                            problems.append(f"{where}: no such file in the include path")
                            continue
                        theirs = area_of(target)
                        if theirs is None:
                            problems.append(f"{where}: {target} is outside the layer order")
                        elif theirs[1] > mine[1]:
                            problems.append(f"{where}: {mine[2]} ({mine[0]}/) includes "
                                            f"{theirs[2]} ({target}), an area above it")
                        elif theirs[1] == mine[1] and theirs is not mine:
                            problems.append(f"{where}: {mine[2]} ({mine[0]}/) includes "
                                            f"{theirs[2]} ({target}), an area beside it")
                        elif theirs is not mine and private(target):
                            problems.append(f"{where}: {target} is {theirs[2]}'s own header; "
                                            f"other areas include {theirs[0]}/"
                                            f"{os.path.basename(theirs[0])}.h")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} problem(s) with the layer order "
              "(base -> registry -> lists -> store -> matching, dialogs -> the tool)")
        return 1
    print("check-layers: every include points down the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
