#!/usr/bin/env python3
"""The layer check run on a copy of the checkout's sources into which every kind of include that breaks the
layers has been written, each in a file of its own: the check must fail and name each one. The unchanged
tree passing is the check_layers test itself.

Usage: check_layers_test.py ROOT
"""
import os
import shutil
import subprocess
import sys
import tempfile

# (file of the checkout, include line added to it, what the check must say of that line)
CASES = [
    ("engine/storage/base/VDBConst.h", '#include "engine/access/VDBAOInterface.h"',
     "engine/storage/ is below engine/access/"),
    ("engine/storage/engine/VDBDiskEngine.h", '#include "../../access/stmt/VDBDDLIndex.h"',
     "engine/storage/ is below engine/access/"),
    ("engine/storage/base/VDBDataTypes.cpp", '#include <engine/access/VDBAOInterface.h>',
     "engine/storage/ is below engine/access/"),
    ("engine/access/VDBAdvancedDefs.cpp", '#include <engine/storage/base/VDBConst.h>',
     "in angle brackets"),
    ("engine/storage/base/VDBDataTypes.h", '#include "engine/storage/engine/VDBDiskEngine.h"',
     "engine/storage/base/ is below engine/storage/engine/"),
    ("engine/access/VDBAOInterface.h", '#include "engine/access/stmt/VDBDDLIndex.h"',
     "engine/access/ (its own units) is below engine/access/stmt/"),
    ("document/graphics/Graphics.h", '#  include "document/layout/ZVCaret.h"',
     "document/graphics/ is below document/layout/"),
    ("platform/BufferSearch.h", '#include <engine/storage/base/VDBConst.h>', "platform/ may not include engine/"),
    ("document/graphics/Graphics.cpp", '#include "widgets/QtCursors.h"', "document/ may not include widgets/"),
    ("engine/access/VDBAOInterface.cpp", "#include QZR_HEADER", "an include whose name is not written out"),
]

SOURCE_FOLDERS = ["platform", "engine", "document", "widgets", "app", "tools"]


def main():
    root = os.path.abspath(sys.argv[1])
    script = os.path.join(root, "scripts", "check_layers.py")
    with tempfile.TemporaryDirectory() as copy:
        for folder in SOURCE_FOLDERS:
            shutil.copytree(os.path.join(root, folder), os.path.join(copy, folder),
                            ignore=shutil.ignore_patterns("build*", "*.rtf", "*.zvf", "*.bin", "*.png"))
        where = {}
        for path, line, _ in CASES:
            with open(os.path.join(copy, path), encoding="utf-8") as f:
                text = f.read()
            if not text.endswith("\n"):
                text += "\n"
            where[path] = text.count("\n") + 1
            with open(os.path.join(copy, path), "w", encoding="utf-8") as f:
                f.write(text + line + "\n")
        run = subprocess.run([sys.executable, script, copy], capture_output=True, text=True)
        said = run.stdout.splitlines()
        failed = []
        if run.returncode != 1:
            failed.append(f"the check ended with {run.returncode}, not 1")
        for path, line, what in CASES:
            mark = f"{path}:{where[path]}: "
            if not any(s.startswith(mark) and what in s for s in said):
                failed.append(f"{line!r} in {path} was not reported as {what!r}")
        if failed:
            print("The layer check missed includes that break the layers:", *failed, "It said:", *said, sep="\n  ")
            return 1
    print(f"all {len(CASES)} includes that break the layers were reported")
    return 0


if __name__ == "__main__":
    sys.exit(main())
