"""Loads a kbtool build description into SQLite and prints the rows of one table in the order of
ORDER BY on the given columns: one line per row, the columns asked for tab-separated.

Usage: kb_description_sqlite.py DESCRIPTION TABLE ORDER_COLUMNS OUTPUT_COLUMNS
(columns comma-separated; TABLE is NODE or ATTACH)."""
import sqlite3
import sys


def load(path):
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE NODE (ID INTEGER, ParentID INTEGER, Idx INTEGER, NAME TEXT)")
    db.execute("CREATE TABLE ATTACH (ID INTEGER, ParentFolder INTEGER, NAME TEXT)")
    stack = []  # (indent, id) of the open items
    children = {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            body = line.lstrip(" ")
            if not body or body.startswith("#"):
                continue
            indent = len(line) - len(body)
            kind, ident, rest = body.split(" ", 2)
            for mark in (" < ", " = "):
                if mark in rest:
                    rest = rest.split(mark, 1)[0]
            while stack and stack[-1][0] >= indent:
                stack.pop()
            parent = stack[-1][1] if stack else 0
            if kind == "attach":
                db.execute("INSERT INTO ATTACH VALUES (?, ?, ?)", (int(ident), parent, rest))
                continue
            idx = children.get(parent, 0)
            children[parent] = idx + 1
            db.execute("INSERT INTO NODE VALUES (?, ?, ?, ?)", (int(ident), parent, idx, rest))
            stack.append((indent, int(ident)))
    return db


def main():
    description, table, order, columns = sys.argv[1:5]
    db = load(description)
    for row in db.execute("SELECT %s FROM %s ORDER BY %s" % (columns, table, order)):
        print("\t".join(str(v) for v in row))


main()
