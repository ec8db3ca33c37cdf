#!/usr/bin/env python3
"""Damages plain knowledge-base files on purpose, for the tests of `kbtool check`, reading the layout with
kb_reader. Offsets are within a page, its 40-byte header included.

usage: kb_damage.py FILE flip PAGE OFFSET     inverts one byte
       kb_damage.py FILE first TYPE [KEYSIZE]  prints the first page of a type (tree pages: of a key size)
       kb_damage.py FILE leak                  marks the first unused page in use in its PFS page; prints it
       kb_damage.py FILE dupkey KEY            prints the first leaf of an index on one integer column that
                                               holds KEY more than once (so no unique index)
       kb_damage.py FILE rekey KEY NEW         gives those entries, in every such leaf, key NEW; prints how
                                               many
       kb_damage.py FILE reslot KEY SLOT       points those entries at slot SLOT of their record pages
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kb_reader  # noqa: E402

INDEX_PAGE = 12


def repeated_key(f, data, value):
    """The leaves of indexes on one integer column holding key value more than once (so no unique index),
    each with the file offsets of those entries. A leaf entry is the key (a null flag and the 32-bit value)
    and a 6-byte record ID."""
    key_size, entry = 5, 5 + 6
    for n in range(f.page_count):
        d = f.page_data(n)
        if f.header(n)[0] != INDEX_PAGE or d[1] != 1 or struct.unpack_from("<H", d, 12)[0] != key_size:
            continue
        count, = struct.unpack_from("<H", d, 14)
        at = f.pages_at + n * f.page_size + kb_reader.PAGE_HEADER + 18
        hits = [at + i * entry for i in range(count)
                if data[at + i * entry] == 0 and struct.unpack_from("<i", data, at + i * entry + 1)[0] == value]
        if len(hits) > 1:
            yield n, hits


def main():
    path, command = sys.argv[1], sys.argv[2]
    with open(path, "rb") as fh:
        data = bytearray(fh.read())
    f = kb_reader.File(bytes(data))
    if command == "flip":
        page, offset = int(sys.argv[3]), int(sys.argv[4])
        data[f.pages_at + page * f.page_size + offset] ^= 0xFF
    elif command == "first":
        wanted = int(sys.argv[3])
        key_size = int(sys.argv[4]) if len(sys.argv) > 4 else None
        for n in range(f.page_count):
            if f.header(n)[0] != wanted:
                continue
            if key_size is not None and struct.unpack_from("<H", f.page_data(n), 12)[0] != key_size:
                continue
            print(n)
            return
        sys.exit("no such page")
    elif command == "leak":
        # One PFS page covers 8 bits a data byte; PFS page 0 is page 0, so a page below that count is bit n.
        for n in range(f.page_count):
            at = f.pages_at + kb_reader.PAGE_HEADER + n // 8
            if f.header(n)[0] == 0 and not data[at] & (1 << n % 8) and n < 8 * f.data_size:
                data[at] |= 1 << n % 8
                print(n)
                break
        else:
            sys.exit("no unused page")
    elif command in ("rekey", "dupkey", "reslot"):
        old = int(sys.argv[3])
        pages = [(n, hits) for n, hits in repeated_key(f, data, old)]
        if not pages:
            sys.exit("no index holds %d twice" % old)
        if command == "dupkey":
            print(pages[0][0])
            return
        new = int(sys.argv[4])
        for _, hits in pages:
            for at in hits:
                if command == "rekey":
                    struct.pack_into("<i", data, at + 1, new)
                else:  # the slot, after the record ID's page number
                    struct.pack_into("<H", data, at + 5 + 4, new)
        print(sum(len(hits) for _, hits in pages))
    else:
        sys.exit("unknown command " + command)
    with open(path, "wb") as fh:
        fh.write(data)


if __name__ == "__main__":
    main()
