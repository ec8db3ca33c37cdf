#!/usr/bin/env python3
"""An independent reader of plain (not encrypted) knowledge-base files, written from the file format alone:
it finds a table's record pages by the owner table ID in their page headers, decodes each stored record
from the column types it is given, and assembles BLOB values from their small-BLOB entries or large-BLOB
page lists, inflating and checking every compressed block. It prints what `kbtool rows` prints.

usage: kb_reader.py FILE TABLE_ID SCHEMA
SCHEMA: comma-separated NAME=TYPE with TYPE one of i (32-bit integer), b (byte), l (Boolean),
w<n> (UTF-16 text of n characters), ts (date and time), blob, zblob (zlib-compressed BLOB).
"""
import datetime
import struct
import sys
import zlib

SIGNATURE = b"ZOZ0IVAZIDEDARAD"
PAGE_HEADER = 40
RECORD_PAGE, BLOB_PAGE = 10, 11


class Fail(Exception):
    pass


def engine_crc(data):
    # The engine's CRC-32 starts from 0 with no inversion before or after.
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


class File:
    def __init__(self, data):
        self.data = data
        start = 0
        while True:
            p = data.find(SIGNATURE, start)
            if p < 0:
                p = 0
                break
            if data[p + 16:p + 18] == struct.pack("<h", 76):
                break
            start = p + 1
        header_size, = struct.unpack_from("<h", data, p + 16)
        self.page_size, = struct.unpack_from("<H", data, p + 26)
        if data[p + 43] != 0:
            raise Fail("encrypted files are not read here")
        lock_area = p + header_size + 280
        lock_size, = struct.unpack_from("<h", data, lock_area)
        self.pages_at = lock_area + lock_size + 4
        self.data_size = self.page_size - PAGE_HEADER
        self.page_count = (len(data) - self.pages_at) // self.page_size

    def header(self, n):
        at = self.pages_at + n * self.page_size
        page_type, = struct.unpack_from("<H", self.data, at + 8)
        next_page, = struct.unpack_from("<i", self.data, at + 10)
        owner, = struct.unpack_from("<i", self.data, at + 22)
        return page_type, next_page, owner

    def page_data(self, n):
        if not 0 <= n < self.page_count:
            raise Fail("page %d outside the file" % n)
        at = self.pages_at + n * self.page_size + PAGE_HEADER
        return self.data[at:at + self.data_size]


def column_size(kind):
    if kind.startswith("w"):
        return (int(kind[1:]) + 1) * 2
    return {"i": 4, "b": 1, "l": 2, "ts": 8, "blob": 6, "zblob": 6}[kind]


def small_entry(f, page, entry_id):
    d = f.page_data(page)
    count, = struct.unpack_from("<H", d, 0)
    at = 2
    for _ in range(count):
        eid, blocks, size, full = struct.unpack_from("<Hiqq", d, at)
        if eid == entry_id:
            return blocks, full, d[at + 22:at + 22 + size]
        at += 22 + size
    return None


def large_blob(f, page):
    d = f.page_data(page)
    _, blocks, size, full, list_page, list_offset, list_count = struct.unpack_from("<HiqqiHi", d, 0)
    pages = []
    p, offset = list_page, list_offset
    while len(pages) < list_count:
        pd = f.page_data(p)
        per_page = (f.data_size - offset) // 4
        for k in range(min(per_page, list_count - len(pages))):
            pages.append(struct.unpack_from("<i", pd, offset + 4 * k)[0])
        p, offset = f.header(p)[1], 0
    if pages[:1] != [page]:
        raise Fail("the page list of the large BLOB at page %d does not start with it" % page)
    image = bytearray(d[32:])
    for q in pages[1:]:
        image += f.page_data(q)
    return blocks, full, bytes(image[:size])


def blob_value(f, ref, compressed):
    page, entry = struct.unpack("<iH", ref)
    if page in (0, -1):
        return b""
    found = None if entry == 0xFFFF else small_entry(f, page, entry)
    if found is None:
        found = large_blob(f, page)
    blocks, full, image = found
    if not compressed:
        return image
    value, at = bytearray(), 0
    for _ in range(blocks):
        c, u, crc, distance = struct.unpack_from("<IIIq", image, at)
        block = zlib.decompress(image[at + 20:at + 20 + c])
        if len(block) != u or engine_crc(block) != crc:
            raise Fail("a damaged block at image offset %d" % at)
        value += block
        at += distance
    if len(value) != full:
        raise Fail("value of %d bytes, %d announced" % (len(value), full))
    return bytes(value)


def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def stamp(day, ms):
    d = datetime.date.fromordinal(day)
    return "%04d-%02d-%02d %02d:%02d:%02d.%03d" % (d.year, d.month, d.day, ms // 3600000, ms // 60000 % 60,
                                                   ms // 1000 % 60, ms % 1000)


def field_text(f, kind, raw):
    if kind == "i":
        return str(struct.unpack("<i", raw)[0])
    if kind == "b":
        return str(raw[0])
    if kind == "l":
        return "1" if struct.unpack("<h", raw)[0] != 0 else "0"
    if kind == "ts":
        return stamp(*struct.unpack("<ii", raw))
    if kind.startswith("w"):
        units = raw.decode("utf-16-le")
        return escape(units.split("\0", 1)[0])
    value = blob_value(f, raw, kind == "zblob")
    return "blob:%d:%08x" % (len(value), zlib.crc32(value))


def main():
    path, table_id, schema = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    columns = [c.split("=") for c in schema.split(",")]
    with open(path, "rb") as fh:
        f = File(fh.read())
    bitmap = (len(columns) + 7) // 8
    stored = bitmap + sum(column_size(k) for _, k in columns)
    per_page = 8 * (f.data_size - 1) // (8 * stored + 1)
    slots_at = (per_page + 7) // 8
    print("#" + "\t".join(name for name, _ in columns))
    for n in range(f.page_count):
        page_type, _, owner = f.header(n)
        if page_type != RECORD_PAGE or owner != table_id:
            continue
        d = f.page_data(n)
        for slot in range(per_page):
            if not d[slot // 8] & (1 << slot % 8):
                continue
            record = d[slots_at + slot * stored:slots_at + (slot + 1) * stored]
            at, out = bitmap, []
            for i, (_, kind) in enumerate(columns):
                size = column_size(kind)
                if record[i // 8] & (1 << i % 8):
                    out.append("\\N")
                else:
                    out.append(field_text(f, kind, record[at:at + size]))
                at += size
            print("\t".join(out))


if __name__ == "__main__":
    try:
        main()
    except (Fail, struct.error, zlib.error, IndexError) as e:
        sys.exit("kb_reader: %s" % e)
