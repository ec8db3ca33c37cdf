#!/usr/bin/env python3
"""Every case of every test executable runs in exactly one ctest test.

ctest runs the long cases alone and the others of each suite together (cmake/QZRTestGroups.cmake writes the
lists when ctest starts). A case the lists miss would never run and nothing would say so; a case two of them
take would run twice. This reads the lists ctest is running from, asks each executable for its cases and
matches them against the filters as the test framework does.

usage: test_groups_test.py BUILD_TESTS_FOLDER
"""
import fnmatch
import glob
import os
import re
import subprocess
import sys

ADD_TEST = re.compile(r"^add_test\(\[==\[(?P<name>[^]]*)\]==\] \[==\[(?P<exe>[^]]*)\]==\] "
                      r"\[==\[--gtest_filter=(?P<filter>[^]]*)\]==\]\)$")


def cases_of(exe):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    out = subprocess.run([exe, "--gtest_list_tests"], env=env, cwd=os.path.dirname(exe), check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    cases, suite = [], None
    for line in out.splitlines():
        line = re.sub(r" *#.*", "", line)
        if re.fullmatch(r"[^ ]+\.", line):
            suite = line[:-1]
        elif suite and re.fullmatch(r"  [^ ]+", line):
            cases.append(suite + "." + line[2:])
    return cases


def matches(name, gtest_filter):
    positive, _, negative = gtest_filter.partition("-")
    def any_of(patterns):
        return any(fnmatch.fnmatchcase(name, p) for p in patterns.split(":") if p)
    return any_of(positive) and not any_of(negative)


def main():
    folder = sys.argv[1]
    lists = glob.glob(os.path.join(folder, "*_groups.cmake"))
    if not lists:
        print("no lists of tests in " + folder)
        return 1
    problems, total = [], 0
    for path in sorted(lists):
        filters = {}
        with open(path) as f:
            for line in f:
                m = ADD_TEST.match(line.rstrip("\n"))
                if m:
                    filters.setdefault(m["exe"], []).append((m["name"], m["filter"]))
        for exe, tests in filters.items():
            for case in cases_of(exe):
                total += 1
                takers = [name for name, flt in tests if matches(case, flt)]
                if len(takers) != 1:
                    problems.append("%s: %s is run by %d tests %s" % (os.path.basename(exe), case, len(takers),
                                                                      takers))
    for p in problems:
        print(p)
    print("%d cases, %d not run exactly once" % (total, len(problems)))
    return 1 if problems or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
