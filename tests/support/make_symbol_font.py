#!/usr/bin/env python3
"""Writes a TrueType font named "Symbol" whose only character map is a Windows symbol map: every glyph
sits at a private code point U+F020..U+F0FF (all of them one filled square), as in the symbol fonts some
machines resolve "Symbol" to. Usage: make_symbol_font.py OUT.ttf"""
import struct
import sys


def table_checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def name_table(family):
    records, strings = [], b""
    for platform, encoding in ((3, 0), (3, 1)):
        for name_id, text in ((1, family), (2, "Regular"), (4, family), (6, family)):
            raw = text.encode("utf-16-be")
            records.append(struct.pack(">6H", platform, encoding, 0x409, name_id, len(raw), len(strings)))
            strings += raw
    return struct.pack(">3H", 0, len(records), 6 + 12 * len(records)) + b"".join(records) + strings


def font(family):
    units = 1000
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, units, 0, 0,
                       0, 0, units, units, 0, 8, 2, 0, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhhH", 0x00010000, 800, -200, 0, units, 0, 0, units, 1, 0, 0, 0, 0, 0, 0,
                       0, 0, 2)
    maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, 2, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    hmtx = struct.pack(">HhHh", units, 0, units, 0)
    # Glyph 1: a square from (100, 0) to (900, 700), four on-curve points.
    square = struct.pack(">hhhhhHH", 1, 100, 0, 900, 700, 3, 0) + bytes([1, 1, 1, 1]) + \
        struct.pack(">4h", 100, 0, 800, 0) + struct.pack(">4h", 0, 700, 0, -700)
    square += b"\0" * (-len(square) % 4)
    glyf = square
    loca = struct.pack(">3H", 0, 0, len(square) // 2)
    first, last = 0xF020, 0xF0FF
    seg = struct.pack(">HHHH", 4, 4, 1, 0)  # segCountX2, searchRange, entrySelector, rangeShift
    body = seg + struct.pack(">2H", last, 0xFFFF) + struct.pack(">H", 0) + struct.pack(">2H", first, 0xFFFF) + \
        struct.pack(">2H", (1 - first) & 0xFFFF, 1) + struct.pack(">2H", 0, 0)
    subtable = struct.pack(">3H", 4, 6 + len(body), 0) + body
    cmap = struct.pack(">2H", 0, 1) + struct.pack(">2HI", 3, 0, 12) + subtable
    os2 = struct.pack(">HhHHHhhhhhhhhhhh", 1, 500, 400, 5, 0, 650, 700, 0, 140, 650, 700, 0, 480, 50, 250, 0)
    os2 += bytes(10)  # panose
    os2 += struct.pack(">4I", 0, 0, 0, 0) + b"    " + struct.pack(">HHH", 0x40, first, last)
    os2 += struct.pack(">hhhHH", 800, -200, 0, 800, 200) + struct.pack(">2I", 0x80000000, 0)
    post = struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)
    tables = {b"OS/2": os2, b"cmap": cmap, b"glyf": glyf, b"head": head, b"hhea": hhea, b"hmtx": hmtx,
              b"loca": loca, b"maxp": maxp, b"name": name_table(family), b"post": post}
    tags = sorted(tables)
    count = len(tags)
    search = 1
    selector = 0
    while search * 2 <= count:
        search *= 2
        selector += 1
    out = struct.pack(">IHHHH", 0x00010000, count, search * 16, selector, count * 16 - search * 16)
    offset = 12 + 16 * count
    directory, data = b"", b""
    for tag in tags:
        t = tables[tag]
        directory += struct.pack(">4sIII", tag, table_checksum(t), offset + len(data), len(t))
        data += t + b"\0" * (-len(t) % 4)
    return out + directory + data


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(font("Symbol"))
