#!/usr/bin/env python3
"""Damages plain knowledge-base files on purpose, for the tests of `kbtool check`, reading the layout with
kb_reader. Offsets are within a page, its 40-byte header included.

usage: kb_damage.py FILE flip PAGE OFFSET     inverts one byte
       kb_damage.py FILE first TYPE [KEYSIZE]  prints the first page of a type (tree pages: of a key size)
       kb_damage.py FILE leak                  marks the first unused page in use in its PFS page; prints it
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kb_reader  # noqa: E402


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
    else:
        sys.exit("unknown command " + command)
    with open(path, "wb") as fh:
        fh.write(data)


if __name__ == "__main__":
    main()
