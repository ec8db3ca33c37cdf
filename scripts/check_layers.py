#!/usr/bin/env python3
"""Fails when an include points up the layers.

Inside document/, engine/storage/ and engine/access/ the folders are layers, bottom first in LAYERS: a unit
may include units of its own folder and of the folders before it, never of one after it. Units that lie in
a layered folder itself, outside its sub-folders, are the layer named "" there. Between the top-level
folders, TOP says which folders each one may include. Includes are read as the compiler reads them: a path
from the checkout's root ("document/model/CZVData.h"), or else relative to the including file.

Usage: check_layers.py [ROOT]      (ROOT defaults to the checkout that holds this script)
       check_layers.py --self-test (checks that an include pointing up is caught)
"""
import os
import re
import sys

# The layered folders and their layers, bottom first.
LAYERS = {
    "document": ["graphics", "base", "style", "model", "table", "zvf", "io", "layout"],
    "engine/storage": ["base", "crypto", "stream", "file", "data", "cursor", "engine"],
    "engine/access": ["", "expr", "sql", "ao", "stmt"],
}

# The top-level folders each top-level folder may include (its own is always allowed).
TOP = {
    "platform": set(),
    "engine": {"platform"},
    "document": {"platform"},
    "widgets": {"platform", "document"},
    "app": {"platform", "engine", "document", "widgets"},
    "tools": {"platform", "engine", "document", "app"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = (".h", ".hpp", ".cpp", ".cc")


def resolve(root, including, name):
    """The include's path from the root, or None when it names nothing of the checkout."""
    local = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if os.path.isfile(os.path.join(root, local)):
        return local
    if os.path.isfile(os.path.join(root, name)) or name.split("/")[0] in TOP:
        return os.path.normpath(name)
    return None


def layer(path):
    """The layered folder that holds path and path's layer in it, or (None, None)."""
    for house in LAYERS:
        if path.startswith(house + "/"):
            rest = path[len(house) + 1:].split("/")
            return house, (rest[0] if len(rest) > 1 else "")
    return None, None


def folder_name(house, name):
    return f"{house}/{name}/" if name else f"{house}/ (its own units)"


def problems(root):
    found = []
    for house, order in LAYERS.items():
        folder = os.path.join(root, house)
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                if os.path.isdir(os.path.join(folder, name)) and name not in order:
                    found.append(f"{house}/{name}/: a folder with no place in the order {order}")
    for top in sorted(TOP):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for file in sorted(files):
                if not file.endswith(SOURCES):
                    continue
                path = os.path.relpath(os.path.join(folder, file), root)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(root, path, m.group(1))
                        if target is None:
                            continue
                        where = f"{path}:{number}: includes {target}"
                        to_top = target.split("/")[0]
                        if to_top != top:
                            if to_top in TOP and to_top not in TOP[top]:
                                found.append(f"{where}: {top}/ may not include {to_top}/")
                            continue
                        house, own = layer(path)
                        other_house, other = layer(target)
                        if house is None or house != other_house or own == other:
                            continue
                        rank = {name: i for i, name in enumerate(LAYERS[house])}
                        if own not in rank or other not in rank:
                            continue  # reported above as a folder with no place
                        if rank[other] > rank[own]:
                            found.append(f"{where}: {folder_name(house, own)} is below {folder_name(house, other)}")
    return found


def self_test():
    """An include that points up, one that points down and one inside a layer, in a small tree of its own."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        write("engine/storage/base/A.h", '#include "engine/storage/data/B.h"\n')
        write("engine/storage/data/B.h", '#include "engine/storage/base/A.h"\n#include "C.h"\n')
        write("engine/storage/data/C.h", "")
        write("engine/access/D.h", '#include "engine/access/stmt/E.h"\n')
        write("engine/access/stmt/E.h", '#include "engine/access/D.h"\n')
        found = problems(root)
        expected = [
            "engine/access/D.h:1: includes engine/access/stmt/E.h: engine/access/ (its own units) is below engine/access/stmt/",
            "engine/storage/base/A.h:1: includes engine/storage/data/B.h: engine/storage/base/ is below engine/storage/data/",
        ]
        if found != expected:
            print("self-test failed; found:", *found, sep="\n  ")
            return 1
    print("self-test passed")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = problems(os.path.abspath(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) break the layers; bottom first:")
        for house, order in LAYERS.items():
            print(f"  {house}/: {' '.join(name or '.' for name in order)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
