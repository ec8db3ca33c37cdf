# ZVF reader fixtures built from the record tables alone (not from the writer): prints one line per
# fixture, its name and its bytes in hexadecimal. With a folder argument it also writes each fixture there
# as a fuzz seed (a leading options byte of 0).
import struct, sys

def crlf(*lines):
    return b''.join(l + b'\r\n' for l in lines)

def u16(s):
    return s.encode('utf-16-le')

def sized(b):
    return struct.pack('<i', len(b)) + b

def bmp(w, h):
    row = (w * 3 + 3) // 4 * 4
    data = b'\x00' * (row * h)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 3780, 3780, 0, 0)
    return b'BM' + struct.pack('<IHHI', 14 + 40 + len(data), 0, 0, 54) + info + data

V = b'-8 1 3 1\r\n'
layout41 = struct.pack('<ii', 0, 41) + struct.pack('<6i', 10, 20, 30, 40, 50, 60) + b'\x01' + struct.pack('<4i', 1, 0, 0, 2)
state = struct.pack('<ii', 0, 1) + struct.pack('<iiBii', 0, 0, 1, 5, 7)

fixtures = [
    ('text', V + crlf(b'0 2 0 0 0 0', b'abc', b'def')),
    ('utf16', V + b'0 2 0 8 0 0\r\n' + u16('ab') + u16('\u2029') + u16('c') + u16('\u2029') + crlf(b'1 1 0 0 0 0', b'z')),
    ('checkpoint', V + crlf(b'-2 1 0 0 0 "t" 1 0', b'cp', b'1 1 0 0 0 0', b'a', b'-2 1 0 0 0 0', b'end')),
    ('layout', V + crlf(b'-9 2 0 0 2 0 3', b'') + sized(layout41) + crlf(b'1 1 0 0 0 0', b'a')),
    ('state', V + crlf(b'-9 2 0 0 0 0 6', b'', state.hex().upper().encode(), b'1 1 0 0 0 0', b'a')),
    ('params', V + crlf(b'-9 3 0 0 0 0 7', b'Units=2', b'TopMargin=0.5', b'Title=T\xc3\xa9', b'1 1 0 0 0 0', b'a')),
    ('background', V + crlf(b'-7 2 0 0 0 0 2 255', b'TBitmap', bmp(3, 2).hex().upper().encode(), b'1 1 0 0 0 0', b'a')),
    ('picture', V + crlf(b'-3 3 0 0 0 0 1', b'pic', b'TBitmap', bmp(2, 2).hex().upper().encode())),
    ('picture binary', V + crlf(b'-3 3 0 0 2 0 1', b'pic', b'TBitmap') + sized(bmp(2, 2))),
    ('break tab marker', V + crlf(b'-1 0 0 0 0 0 255 1 2', b'-11 0 1 0 0 0 0 0 3 1', b'-12 0 -1 1 0 0 1',
                                  b'1 1 -1 0 0 0', b'x')),
]

for name, data in fixtures:
    print(name.replace(' ', '_'), data.hex())
if len(sys.argv) > 1:
    for name, data in fixtures:
        with open(sys.argv[1] + '/' + name.replace(' ', '_'), 'wb') as f:
            f.write(b'\x00' + data)
