#!/usr/bin/env python3
"""Runs a kbtool sql --batch script on an in-memory SQLite database and prints what kbtool prints for it.

Usage: sql_batch_sqlite.py SCRIPT TABLE COLUMN...

SCRIPT holds SQL texts separated by lines that hold only ';;', one command a text. COLUMN names the BLOB and
MEMO columns of TABLE: a result column of that name prints as kbtool prints a BLOB, 'blob:' size ':' CRC-32
in hex. A COLUMN written NAME:wide is a wide MEMO, whose bytes kbtool prints as UTF-16LE. The engine keeps
an empty BLOB as null, so after every command that is not a SELECT the empty values of those columns become
null here too. A text that fails prints 'error' and the line ';;'. A text that is START TRANSACTION alone
begins a transaction.
"""
import sqlite3
import sys
import zlib


def cell(value, kind):
    if value is None:
        return "\\N"
    if kind:
        encoding = "utf-16-le" if kind == "wide" else "latin-1"
        if isinstance(value, int):
            value = str(value)  # a number put into a MEMO is its text
        data = value.encode(encoding) if isinstance(value, str) else bytes(value)
        return "blob:%d:%08x" % (len(data), zlib.crc32(data) & 0xFFFFFFFF)
    if isinstance(value, float) and value == int(value):
        return str(int(value))
    return str(value)


def main():
    script, table = sys.argv[1], sys.argv[2]
    columns = {}  # name -> "blob" or "wide"
    for c in sys.argv[3:]:
        name, _, kind = c.partition(":")
        columns[name.upper()] = kind or "blob"
    texts, current = [], []
    with open(script, encoding="latin-1", newline="") as f:
        for line in f.read().split("\n"):
            if line.rstrip("\r") == ";;":
                texts.append("\n".join(current))
                current = []
            else:
                current.append(line)
    if any(s.strip() for s in current):
        texts.append("\n".join(current))
    db = sqlite3.connect(":memory:", isolation_level=None)
    out = sys.stdout
    for text in texts:
        if text.strip().upper() == "START TRANSACTION":
            text = "BEGIN"  # SQLite's word for it
        try:
            cur = db.execute(text)
        except sqlite3.Error:
            out.write("error\n;;\n")
            continue
        if cur.description:
            names = [d[0] for d in cur.description]
            kinds = [columns.get(n.upper()) for n in names]
            out.write("#" + "\t".join(names) + "\n")
            for row in cur.fetchall():
                out.write("\t".join(cell(v, k) for v, k in zip(row, kinds)) + "\n")
        else:
            out.write("Rows affected: %d\n" % max(cur.rowcount, 0))
            for c in columns:
                db.execute("UPDATE %s SET %s = NULL WHERE LENGTH(%s) = 0" % (table, c, c))
        out.write(";;\n")


if __name__ == "__main__":
    main()
