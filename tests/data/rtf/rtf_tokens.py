#!/usr/bin/env python3
"""A small RTF tokenizer written from the RTF syntax: prints every control word and control symbol of a
file, one a line, as WORD or WORD=PARAMETER, in order, up to the brace that closes the outermost group.

Syntax: a control word is a backslash, ASCII letters, an optional "-" and digits (its parameter), and an
optional space that belongs to it; a control symbol is a backslash and one other character. "\\'" is
followed by two hexadecimal digits (line ends between them are ignored); "\\binN" is followed by N bytes of
data. Line ends elsewhere are ignored; braces open and close groups.
"""
import sys


def tokens(data):
    out, depth, i, n = [], 0, 0, len(data)
    while i < n:
        c = data[i]
        i += 1
        if c == 0x7B:
            depth += 1
        elif c == 0x7D:
            depth -= 1
            if depth == 0:
                break
        elif c == 0x5C:
            if i >= n:
                break
            c = data[i]
            i += 1
            if not (0x41 <= c <= 0x5A or 0x61 <= c <= 0x7A):
                out.append(chr(c))
                if c == 0x27:  # two hexadecimal digits follow
                    got = 0
                    while i < n and got < 2:
                        if data[i] not in (10, 13):
                            got += 1
                        i += 1
                continue
            start = i - 1
            while i < n and (0x41 <= data[i] <= 0x5A or 0x61 <= data[i] <= 0x7A):
                i += 1
            word = data[start:i].decode('ascii')
            negative = i < n and data[i] == 0x2D
            if negative:
                i += 1
            digits = i
            while i < n and 0x30 <= data[i] <= 0x39:
                i += 1
            param = None
            if i > digits:
                value = int(data[digits:i])
                param = (-value if negative else value) if value <= 2**31 - 1 else 0
            if i < n and data[i] == 0x20:
                i += 1
            out.append(word if param is None else '%s=%d' % (word, param))
            if word == 'bin':
                i += max(param or 0, 0)
    return out


if __name__ == '__main__':
    with open(sys.argv[1], 'rb') as f:
        print('\n'.join(tokens(f.read())))
