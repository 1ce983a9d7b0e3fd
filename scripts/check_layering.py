#!/usr/bin/env python3
"""Checks that no library includes a library above it in the stack.

Usage: check_layering.py <source root> <library folder>...
  The library folders come lowest first, in the order CMakeLists.txt declares them.

Every source file belongs to the library whose folder holds it (the deepest one, were
folders ever nested); its tests and testing helpers belong to it too. Each of its
#include "..." lines may name a file of its own library or of one below it. An include
that names a library above it, or a file of the tree that belongs to no library (bench/,
fuzz/, tools/, a program's main.cpp), is printed as file:line and the check fails (exit
status 1). Files outside every library folder (benches, fuzz targets, the programs'
entry points) sit above the whole stack and are not checked. Angle-bracket includes name
system and installed headers and are left alone.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inc", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def owning_layer(path, layers):
    """The index of the library whose folder holds the root-relative path, or None."""
    best = None
    for index, folder in enumerate(layers):
        if path.startswith(folder + "/"):
            if best is None or len(folder) > len(layers[best]):
                best = index
    return best


def included_path(root, including_file, name):
    """The root-relative path an include names: rooted names are the rule here; a name
    that only exists beside the including file is taken relative to it. None when the
    name is not a file of the tree (a generated or installed header)."""
    if os.path.isfile(os.path.join(root, name)):
        return os.path.normpath(name)
    beside = os.path.join(os.path.dirname(including_file), name)
    if os.path.isfile(os.path.join(root, beside)):
        return os.path.normpath(beside)
    return None


def offending_includes(root, layers):
    for index, folder in enumerate(layers):
        for directory, subfolders, files in os.walk(os.path.join(root, folder)):
            subfolders.sort()
            for file_name in sorted(files):
                if not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(directory, file_name), root)
                if owning_layer(path, layers) != index:
                    continue  # checked as part of the nested library
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for line_number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = included_path(root, path, match.group(1))
                        if target is None:
                            continue
                        target_layer = owning_layer(target, layers)
                        if target_layer is None:
                            yield (f"{path}:{line_number}: includes \"{match.group(1)}\", "
                                   f"which belongs to no library")
                        elif target_layer > index:
                            yield (f"{path}:{line_number}: includes \"{match.group(1)}\": "
                                   f"{folder} lies below {layers[target_layer]}")


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    root, layers = argv[1], [folder.rstrip("/") for folder in argv[2:]]
    missing = [folder for folder in layers if not os.path.isdir(os.path.join(root, folder))]
    if missing:
        print("library folders not found: " + ", ".join(missing))
        return 1
    offences = list(offending_includes(root, layers))
    for offence in offences:
        print(offence)
    if offences:
        print(f"{len(offences)} include(s) reach above their library; the stack, lowest "
              f"first: {' '.join(layers)}")
        return 1
    print(f"no library includes one above it ({len(layers)} libraries)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
