#!/usr/bin/env python3
"""Fails when an include points up the layers.

Inside engine/, document/, engine/storage/ and engine/access/ the folders are layers, bottom first in LAYERS:
a unit may include units of its own folder and of the folders before it, never of one after it, so
engine/storage/ never includes engine/access/. Units that lie in a layered folder itself, outside its
sub-folders, are the layer named "" there. Between the top-level folders, TOP says which folders each one
may include. Includes are read as the compiler reads them: a quoted path relative to the including file, or
else from the checkout's root ("document/model/CZVData.h"); a path in angle brackets from the root only.
The checkout's own headers are included with quotes: one in angle brackets is reported (a system header of
the same name would win), and so is an include whose name is not written out (a macro), which no check can
follow.

Usage: check_layers.py [ROOT]      (ROOT defaults to the checkout that holds this script)
       check_layers.py --self-test (checks that an include pointing up is caught)
"""
import os
import re
import sys

# The layered folders and their layers, bottom first.
LAYERS = {
    "engine": ["storage", "access"],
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

INCLUDE = re.compile(r'^\s*#\s*include\b\s*(.*)$')
QUOTED = re.compile(r'"([^"]+)"|<([^>]+)>')
SOURCES = (".h", ".hh", ".hpp", ".hxx", ".c", ".cc", ".cpp", ".cxx", ".inc", ".inl", ".ipp", ".tpp")


def resolve(root, including, name, angled=False):
    """The include's path from the root, or None when it names nothing of the checkout."""
    local = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if not angled and os.path.isfile(os.path.join(root, local)):
        return local
    if os.path.isfile(os.path.join(root, name)) or name.split("/")[0] in TOP:
        return os.path.normpath(name)
    return None


def layers(path):
    """Each layered folder that holds path, with path's layer in it."""
    found = {}
    for house in LAYERS:
        if path.startswith(house + "/"):
            rest = path[len(house) + 1:].split("/")
            found[house] = rest[0] if len(rest) > 1 else ""
    return found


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
                        named = QUOTED.match(m.group(1))
                        if not named:
                            found.append(f"{path}:{number}: an include whose name is not written out: {m.group(1).strip()}")
                            continue
                        angled = named.group(2) is not None
                        target = resolve(root, path, named.group(2) if angled else named.group(1), angled)
                        if target is None:
                            continue
                        where = f"{path}:{number}: includes {target}"
                        if angled:
                            found.append(f"{where}: in angle brackets; the checkout's own headers are included with quotes")
                        to_top = target.split("/")[0]
                        if to_top != top:
                            if to_top in TOP and to_top not in TOP[top]:
                                found.append(f"{where}: {top}/ may not include {to_top}/")
                            continue
                        theirs = layers(target)
                        for house, own in layers(path).items():
                            other = theirs.get(house)
                            if other is None or own == other:
                                continue
                            rank = {name: i for i, name in enumerate(LAYERS[house])}
                            if own not in rank or other not in rank:
                                continue  # reported above as a folder with no place
                            if rank[other] > rank[own]:
                                found.append(f"{where}: {folder_name(house, own)} is below {folder_name(house, other)}")
    return found


def self_test():
    """Includes that point up (inside a layered folder, from engine/storage/ into engine/access/, in angle
    brackets), one that points down and one inside a layer, in a small tree of its own."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        write("engine/storage/base/A.h", '#include "engine/storage/data/B.h"\n')
        write("engine/storage/data/B.h", '#include "engine/storage/base/A.h"\n#include "C.h"\n#include <vector>\n')
        write("engine/storage/data/C.h", '#include "engine/access/D.h"\n')
        write("engine/storage/cursor/F.h", '#include <engine/access/stmt/E.h>\n#  include HEADER_OF(F)\n')
        write("engine/access/D.h", '#include "engine/access/stmt/E.h"\n#include "../storage/data/C.h"\n')
        write("engine/access/stmt/E.h", '#include "engine/access/D.h"\n')
        found = problems(root)
        expected = [
            "engine/access/D.h:1: includes engine/access/stmt/E.h: engine/access/ (its own units) is below engine/access/stmt/",
            "engine/storage/base/A.h:1: includes engine/storage/data/B.h: engine/storage/base/ is below engine/storage/data/",
            "engine/storage/cursor/F.h:1: includes engine/access/stmt/E.h: in angle brackets; the checkout's own headers are included with quotes",
            "engine/storage/cursor/F.h:1: includes engine/access/stmt/E.h: engine/storage/ is below engine/access/",
            "engine/storage/cursor/F.h:2: an include whose name is not written out: HEADER_OF(F)",
            "engine/storage/data/C.h:1: includes engine/access/D.h: engine/storage/ is below engine/access/",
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
