#!/usr/bin/env python3
"""Fails when an include points up the layers.

Inside document/ the folders are layers, bottom first in DOCUMENT_ORDER: a unit may include units of its
own folder and of the folders before it, never of one after it. Between the top-level folders, TOP says
which folders each one may include. Includes are read as the compiler reads them: a path from the
checkout's root ("document/model/CZVData.h"), or else relative to the including file.

Usage: check_layers.py [ROOT]   (ROOT defaults to the checkout that holds this script)
"""
import os
import re
import sys

# The layers of document/, bottom first.
DOCUMENT_ORDER = ["graphics", "base", "style", "model", "table", "zvf", "io", "layout"]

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
    parts = path.split("/")
    return parts[1] if parts[0] == "document" and len(parts) > 2 else None


def problems(root):
    rank = {name: i for i, name in enumerate(DOCUMENT_ORDER)}
    found = []
    document = os.path.join(root, "document")
    if os.path.isdir(document):
        for name in sorted(os.listdir(document)):
            if os.path.isdir(os.path.join(document, name)) and name not in rank:
                found.append(f"document/{name}/: a folder with no place in the order {DOCUMENT_ORDER}")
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
                        if top != "document":
                            continue
                        own, other = layer(path), layer(target)
                        if own is None or other is None or own == other:
                            continue
                        if own not in rank or other not in rank:
                            continue  # reported above as a folder with no place
                        if rank[other] > rank[own]:
                            found.append(f"{where}: document/{own}/ is below document/{other}/")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = problems(os.path.abspath(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) break the layers; document/, bottom first: {' '.join(DOCUMENT_ORDER)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
