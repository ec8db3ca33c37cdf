#!/usr/bin/env python3
# Builds the sample notes: ZVF documents that hold every kind of item and block the document model reads,
# each in text and in binary form. The bytes come from the record tables of the ZVF format (header fields,
# data lines, sized blocks, the component stream of the style collections and controls) and from the file
# formats of the pictures; nothing here asks our own writer. Run from anywhere:
#     python3 make_notes.py [OUTDIR] [--seeds FUZZDIR]
# It writes, per sample NAME: NAME.zvf (text ZVF), NAME.bin.zvf (binary ZVF), NAME.txt (the expected plain
# text of the Unicode export at line width 80, in UTF-8: a line per paragraph, CR LF between lines, list
# numbers, cell texts, footnote texts in brackets, endnotes after a rule), NAME.1252.txt (the same export as
# 8-bit text in code page 1252, as Python's codec writes it, "?" for what the page cannot hold) and, where
# the sample has cells, notes or list markers, NAME.words (their words, one a line); named.png, the picture that a record names instead of holding it;
# and pascal/*.txt, the style collections and the control of the samples in the text form of component
# streams (what Free Pascal's ObjectBinaryToText prints), for the Free Pascal check. With --seeds, every
# sample also goes into FUZZDIR as a seed of the ZVF reader's fuzz target, behind the options byte that
# loads it as the viewer does (style templates on, styles merged, units may change).
import binascii, os, struct, sys, zlib

CRLF = b'\r\n'


def line(b):
    return b + CRLF


def hexline(b):
    return binascii.hexlify(b).upper() + CRLF


def sized(b):
    return struct.pack('<i', len(b)) + b


def zstr(s):
    """A ZVF string: UTF-8 with CR and LF as the bytes 1 and 2."""
    return s.encode('utf-8').replace(b'\r', b'\x01').replace(b'\n', b'\x02')


def quoted(s):
    return b'"' + zstr(s).replace(b'"', b'""') + b'"'


def tagfield(tag):
    return b'0' if not tag else quoted(tag)


def header(*fields):
    return b' '.join(f if isinstance(f, bytes) else str(f).encode() for f in fields) + CRLF


# ---- component streams (value codes of the binary property format) ----

def sstr(s):
    b = s.encode('latin-1')
    return bytes([len(b)]) + b


def v_int(n):
    if -128 <= n <= 127:
        return b'\x02' + struct.pack('<b', n)
    if -32768 <= n <= 32767:
        return b'\x03' + struct.pack('<h', n)
    return b'\x04' + struct.pack('<i', n)


def v_str(s):
    if all(ord(c) < 128 for c in s):
        b = s.encode('ascii')
        return (b'\x06' + bytes([len(b)]) if len(b) <= 255 else b'\x0c' + struct.pack('<i', len(b))) + b
    u = s.encode('utf-16-le')
    return b'\x12' + struct.pack('<i', len(u) // 2) + u


def v_ident(s):
    return b'\x07' + sstr(s)


def v_bool(b):
    return b'\x09' if b else b'\x08'


def v_set(items):
    return b'\x0b' + b''.join(sstr(i) for i in items) + b'\x00'


def value(v):
    kind, x = v
    return {'int': v_int, 'str': v_str, 'ident': v_ident, 'bool': v_bool, 'set': v_set,
            'coll': v_coll}[kind](x)


def props(ps):
    return b''.join(sstr(name) + value(v) for name, v in ps)


def v_coll(items):
    return b'\x0e' + b''.join(b'\x01' + props(item) + b'\x00' for item in items) + b'\x00'


def pas_value(v, indent):
    """The text form Free Pascal's ObjectBinaryToText gives a value; indent is the property line's."""
    kind, x = v
    if kind == 'int':
        return str(x)
    if kind == 'str':
        out, run = '', ''
        for c in x:
            if 32 <= ord(c) < 127:
                run += c
            else:
                if run:
                    out += "'" + run.replace("'", "''") + "'"
                    run = ''
                out += '#' + str(ord(c))
        if run or not out:
            out += "'" + run.replace("'", "''") + "'"
        return out
    if kind == 'ident':
        return x
    if kind == 'bool':
        return 'True' if x else 'False'
    if kind == 'set':
        return '[' + ', '.join(x) + ']'
    if kind == 'coll':
        if not x:
            return '<>'
        pad = ' ' * indent
        out = '<' + pad + '\n'
        for i, item in enumerate(x):
            out += pad + '  item\n'
            for name, iv in item:
                out += pad + '    ' + name + ' = ' + pas_value(iv, indent + 4) + '\n'
            out += pad + '  end' + ('>' if i == len(x) - 1 else pad + '\n')
        return out


def pas_object(cls, name, ps):
    out = 'object ' + name + ': ' + cls + '\n'
    for n, v in ps:
        out += '  ' + n + ' = ' + pas_value(v, 2) + '\n'
    return out + 'end\n'


def component(cls, name, ps):
    return b'TPF0' + sstr(cls) + sstr(name) + props(ps) + b'\x00\x00'


# ---- pictures ----

def bmp(w, h, rgb=(0, 128, 255)):
    row = (w * 3 + 3) // 4 * 4
    px = bytes([rgb[2], rgb[1], rgb[0]]) * w
    data = (px + b'\x00' * (row - len(px))) * h
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 3780, 3780, 0, 0)  # 96 dpi
    return b'BM' + struct.pack('<IHHI', 14 + 40 + len(data), 0, 0, 54) + info + data


def png(w, h, rgb=(200, 30, 30)):
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xFFFFFFFF)
    raw = b''.join(b'\x00' + bytes(rgb) * w for _ in range(h))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def jpeg():
    """An 8x8 grey baseline JPEG: one block whose DC difference is 0 and whose AC part ends at once; both
    Huffman tables hold a single one-bit code."""
    dqt = b'\xff\xdb' + struct.pack('>H', 67) + b'\x00' + b'\x01' * 64
    sof = b'\xff\xc0' + struct.pack('>HBHHB', 11, 8, 8, 8, 1) + b'\x01\x11\x00'
    counts = b'\x01' + b'\x00' * 15
    dht_dc = b'\xff\xc4' + struct.pack('>H', 2 + 1 + 16 + 1) + b'\x00' + counts + b'\x00'
    dht_ac = b'\xff\xc4' + struct.pack('>H', 2 + 1 + 16 + 1) + b'\x10' + counts + b'\x00'
    sos = b'\xff\xda' + struct.pack('>HB', 8, 1) + b'\x01\x00' + b'\x00\x3f\x00'
    return b'\xff\xd8' + dqt + sof + dht_dc + dht_ac + sos + b'\x3f' + b'\xff\xd9'


def ico():
    w = h = 2
    pixels = b'\x00\x00\xff\xff' * (w * h)
    mask = b'\x00\x00\x00\x00' * h
    dib = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0) + pixels + mask
    return struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', w, h, 0, 0, 1, 32, len(dib), 22) + dib


def wmf():
    words = struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, 0, 0, 1440, 720, 1440, 0)
    check = 0
    for i in range(10):
        check ^= struct.unpack_from('<H', words, i * 2)[0]
    placeable = words + struct.pack('<H', check)
    eof = struct.pack('<IH', 3, 0)
    body_words = (18 + len(eof)) // 2
    std = struct.pack('<HHHIHIH', 1, 9, 0x300, body_words, 0, 3, 0)
    return placeable + std + eof


GIF = (b'GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00'
       b'\x02\x02D\x01\x00;')

# ---- the style sheet of the samples ----

SHEET = 'ZVStyle1'

TEXT_STYLES = [
    [('StyleName', ('str', 'Normal text')), ('Charset', ('ident', 'ANSI_CHARSET')), ('FontName', ('str', 'Arial')),
     ('Unicode', ('bool', False)), ('ModifiedProps', ('set', ['zvfiCharset']))],
    [('StyleName', ('str', 'Cyrillic')), ('Charset', ('ident', 'RUSSIAN_CHARSET')),
     ('FontName', ('str', 'Times New Roman')), ('Unicode', ('bool', False)),
     ('ModifiedProps', ('set', ['zvfiFontName', 'zvfiCharset']))],
    [('StyleName', ('str', 'Heading')), ('FontName', ('str', 'Arial')), ('Size', ('int', 14)),
     ('Style', ('set', ['fsBold'])), ('Color', ('ident', 'clNavy')), ('Unicode', ('bool', True)),
     ('ModifiedProps', ('set', ['zvfiSize', 'zvfiBold', 'zvfiColor']))],
    [('StyleName', ('str', 'Symbols')), ('Charset', ('ident', 'SYMBOL_CHARSET')), ('FontName', ('str', 'Symbol')),
     ('Unicode', ('bool', False)), ('ModifiedProps', ('set', ['zvfiFontName', 'zvfiCharset']))],
    [('StyleName', ('str', 'Link')), ('FontName', ('str', 'Arial')), ('Style', ('set', ['fsUnderline'])),
     ('Color', ('ident', 'clBlue')), ('Unicode', ('bool', True)), ('Jump', ('bool', True)),
     ('ModifiedProps', ('set', ['zvfiUnderline', 'zvfiColor', 'zvfiJump']))],
    [('StyleName', ('str', 'Greek')), ('Charset', ('ident', 'GREEK_CHARSET')), ('FontName', ('str', 'Arial')),
     ('Unicode', ('bool', False)), ('ModifiedProps', ('set', ['zvfiCharset']))],
]

PARA_STYLES = [
    [('StyleName', ('str', 'Paragraph Style')), ('Tabs', ('coll', []))],
    [('StyleName', ('str', 'Centered')), ('SpaceBefore', ('int', 10)), ('Alignment', ('ident', 'zvaCenter')),
     ('Tabs', ('coll', [[('Position', ('int', 100))], [('Align', ('ident', 'zvtaRight')), ('Position', ('int', 300)),
                                                       ('Leader', ('str', '.'))]])),
     ('ModifiedProps', ('set', ['zvpiSpaceBefore', 'zvpiAlignment', 'zvpiTabs']))],
]


def level(fmt, *ps):
    """A list level: its format string in 8-bit and in UTF-16 form, both as hexadecimal."""
    return list(ps) + [('FormatStringCode', ('str', fmt.encode('cp1252').hex().upper())),
                       ('FormatStringCodeW', ('str', fmt.encode('utf-16-be').hex().upper()))]


LIST_STYLES = [
    [('StyleName', ('str', 'Bullets')),
     ('Levels', ('coll', [level('\u2022', ('LeftIndent', ('int', 24))), level('o', ('LeftIndent', ('int', 48)))])),
     ('LstID', ('int', 1001))],
    [('StyleName', ('str', 'Numbers')),
     ('Levels', ('coll', [level('%0:s.', ('ListType', ('ident', 'zvlstDecimal')), ('LeftIndent', ('int', 24))),
                          level('%0:s.%1:s)', ('ListType', ('ident', 'zvlstLowerAlpha')), ('LeftIndent', ('int', 48))),
                          level('%2:s.', ('ListType', ('ident', 'zvlstUpperRoman')), ('LeftIndent', ('int', 72)))])),
     ('LstID', ('int', 70002))],
]


def templates(twips):
    # A border of one pixel is 15 twips: in a sheet of twips the templates' paragraph borders say so.
    border = [('ParaStyle.Border.Width', ('int', 15)), ('ParaStyle.Border.InternalWidth', ('int', 15))] if twips else []
    return [
        [('TextStyle.FontName', ('str', 'Arial'))] + border + [
         ('ParaStyle.Tabs', ('coll', [])), ('Name', ('str', 'Normal')), ('Kind', ('ident', 'zvstkPara')),
         ('IDProp', ('int', 1))],
        [('TextStyle.FontName', ('str', 'Arial')), ('TextStyle.Style', ('set', ['fsUnderline']))] + border + [
         ('ParaStyle.Tabs', ('coll', [])), ('Name', ('str', 'Hyperlink')), ('Kind', ('ident', 'zvstkText')),
         ('IDProp', ('int', 2)), ('ValidTextProps', ('set', ['zvfiUnderline']))],
    ]


CONTROL = [('Left', ('int', 8)), ('Top', ('int', 16)), ('Width', ('int', 75)), ('Height', ('int', 25)),
           ('Caption', ('str', 'Press \u00e9')), ('Tag', ('int', 70000))]


class Note:
    """One sample, written twice: text ZVF and binary ZVF."""

    def __init__(self, binary):
        self.binary = binary
        self.out = b'-8 1 3 1' + CRLF

    def sm(self):
        return 2 if self.binary else 0

    def body(self, b):
        self.out += sized(b) if self.binary else hexline(b)

    def block(self, kind, lines):
        self.out += header(-9, len(lines), 0, 0, 0, 0, kind) + b''.join(line(l) for l in lines)

    def coll_block(self, kind, items):
        self.out += header(-9, 2, 0, 0, self.sm(), 0, kind) + line(SHEET.encode())
        self.body(v_coll(items))

    def styles(self, twips=False):
        self.coll_block(10, templates(twips))
        self.coll_block(1, TEXT_STYLES)
        self.coll_block(2, PARA_STYLES)
        self.coll_block(4, LIST_STYLES)

    def layout(self, left, right, top, bottom, minw, maxw, bidi):
        b = struct.pack('<ii', 0, 25) + struct.pack('<6i', left, right, top, bottom, minw, maxw) + bytes([bidi])
        self.out += header(-9, 2, 0, 0, self.sm(), 0, 3) + CRLF
        self.out += sized(b) if self.binary else hexline(b)

    def background(self, style, color, pic=None):
        if pic is None:
            self.out += header(-7, 0, -1, 0, 0, 0, style, color)
            return
        self.out += header(-7, 2, 0, 0, self.sm(), 0, style, color) + line(b'TBitmap')
        self.body(pic)

    def text(self, style, para, lines, options=0, tag='', hint=None, unicode=False):
        """A text record; lines are str (encoded by codec) or bytes."""
        mode = 3 if unicode and not self.binary else 0
        tail = b'' if hint is None else b' ' + quoted(hint)
        options |= (8 if unicode else 0) | (1 if para == -1 else 0)
        self.out += header(style, len(lines), para, options, mode, tagfield(tag) + tail)
        for l in lines:
            if unicode:
                u = l.encode('utf-16-le')
                self.out += hexline(u) if not self.binary else u + b'\x29\x20'
            else:
                self.out += line(l)

    def checkpoint(self, name, tag='', event=0, persistent=0):
        self.out += header(-2, 1, 0, 0, 0, tagfield(tag), event, persistent) + line(zstr(name))

    def item(self, kind, para, tail, lines, options=0, tag='', mode=0, body=None):
        count = len(lines) + (1 if body is not None else 0)
        options |= 1 if para == -1 else 0
        self.out += header(kind, count, para, options, mode, tagfield(tag), tail)
        self.out += b''.join(line(l) for l in lines)
        if body is not None:
            self.body(body)

    def picture(self, kind, para, name, cls, data, extras=(), valign=0, tag=''):
        self.item(kind, para, valign, [name, cls] + list(extras), tag=tag, mode=self.sm(), body=data)


def label_lines(style, minw, align, protect):
    return [str(style).encode(), str(minw).encode(), str(align).encode(), b'protect' if protect else b'no-protect']


def note_body(binary, build):
    inner = Note(binary)
    build(inner)
    return inner.out


# ---- the samples ----

# The 8-bit texts of the text sample, by code page: Python's codecs make their bytes, and the reader must
# give back these characters.
LATIN = 'Caf\u00e9 cr\u00e8me \u20ac 5'
CYRILLIC = '\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440'
GREEK = '\u0391\u03b8\u03ae\u03bd\u03b1'
SYMBOLS = b'abgd'  # a symbol font's bytes stay private-use characters, U+F000 + byte
WIDE = '\u65e5\u672c\u8a9e \u2603 \U0001F600 \u05e9\u05dc\u05d5\u05dd'


def sample_text(n):
    """Texts in three encodings, tags, hints, checkpoints and every document block."""
    n.block(9, [b'1'])
    n.background(1, 0xE0FFFF, bmp(3, 2))
    n.styles(twips=True)
    n.block(5, [zstr('Author: QZR team'), zstr('Subject: caf\u00e9 notes')])
    n.block(7, [b'Units=2', b'Orientation=1', b'LeftMargin=0.75', b'TopMargin=0.5', b'ZoomMode=1',
                b'MirrorMargins=1', zstr('Title=Sample \u00e9t\u00e9')])
    n.layout(20, 30, 10, 15, 100, 2000, 1)
    n.text(2, 1, ['Sample of texts'], unicode=True, tag='head"1"')
    n.checkpoint('start', tag='cp', event=1, persistent=1)
    n.text(0, 0, [b'Plain 8-bit text', LATIN.encode('cp1252')], hint='latin "one"')
    n.text(1, -1, [CYRILLIC.encode('cp1251')])
    n.text(0, 0, [b'Greek: '])
    n.text(5, -1, [GREEK.encode('cp1253')])
    n.text(3, 0, [SYMBOLS])
    n.checkpoint('middle')
    n.text(2, 0, [WIDE], unicode=True)
    n.text(4, 0, ['Link text'], tag='http://example.com/a b', unicode=True)
    n.text(0, -1, [b' after the link'])
    n.checkpoint('end', persistent=1)
    n.text(0, 0, [b'Last line'])


def expected(paras):
    """The text writer's output for paragraphs of pieces: (Unicode text, 1252 bytes). A piece is a text, or a
    pair (Unicode text, 1252 bytes) where the 8-bit export keeps bytes of its own (a symbol font's glyph
    numbers)."""
    u, a = [], []
    for para in paras:
        pu, pa = '', b''
        for piece in para:
            if isinstance(piece, tuple):
                pu, pa = pu + piece[0], pa + piece[1]
            else:
                pu, pa = pu + piece, pa + piece.encode('cp1252', 'replace')
        u.append(pu)
        a.append(pa)
    return '\r\n'.join(u), b'\r\n'.join(a)


# Symbol's glyphs for the letters a, b, g and d are the Greek alpha, beta, gamma and delta.
SYMBOLS_UNICODE = '\u03b1\u03b2\u03b3\u03b4'
TEXT_PLAIN = expected([['Sample of texts'], ['Plain 8-bit text'], [LATIN, CYRILLIC], ['Greek: ', GREEK],
                       [(SYMBOLS_UNICODE, SYMBOLS)], [WIDE], ['Link text', ' after the link'], ['Last line']])


def sample_pictures(n):
    """Every picture class embedded, one named, hot pictures, a control, bullets, hotspots, breaks, tabs."""
    n.background(0, 0xF0F0F0)
    n.styles()
    n.block(7, [])
    n.layout(20, 30, 10, 15, 0, 0, 0)
    n.text(0, 0, [b'Pictures:'])
    for name, cls, data in [(b'bmp', b'TBitmap', bmp(4, 3)), (b'ico', b'TIcon', ico()),
                            (b'wmf', b'TMetafile', wmf()), (b'jpg', b'TJPEGImage', jpeg()),
                            (b'png', b'TPngImage', png(3, 2)), (b'gif', b'TGIFImage', GIF)]:
        n.picture(-3, -1, name, cls, data)
    n.picture(-3, 0, b'big', b'TPngImage', png(5, 4),
              extras=[b'hint=' + zstr('a picture'), b'vshift=-3', b'spacing=2', b'borderwidth=1',
                      b'bordercolor=255', b'resizable=0', b'width=40', b'height=30', b'alt=' + zstr('alt text')],
              valign=3, tag='pic-tag')
    n.picture(-10, 0, b'hot', b'TBitmap', bmp(2, 2, (255, 0, 0)))
    n.text(0, -1, [b' hot picture'])
    n.item(-5, 0, 1, [b'button', b'TButton', b'minheightonpage=10'], mode=n.sm(),
           body=component('TButton', 'Button1', CONTROL))
    n.item(-6, 0, b'7 2', [b'bullet', b'valign=2', b'alt=' + zstr('dot')])
    n.text(0, -1, [b' bullet'])
    n.item(-4, 0, b'7 1 3', [b'hotspot', b'hint=' + zstr('hover')])
    n.text(0, -1, [b' hotspot'])
    n.item(-1, 0, b'255 1 2', [])
    n.item(-1, 0, b'536870911 0 1', [])
    n.text(0, 1, [b'Tabs:'])
    n.item(-12, -1, 0, [])
    n.text(0, -1, [b'one'])
    n.item(-12, -1, 2, [])
    n.text(0, -1, [b'two'])


# Pictures, bullets, hotspots and a control without the host's text give nothing; a break is a line of
# "=" (2 pixels thick) or "-" (thinner) as wide as the line width, a tab is a tab.
PICTURES_PLAIN = expected([['Pictures:'], [], [' hot picture'], [], [' bullet'], [' hotspot'], ['=' * 80], ['-' * 80],
                           ['Tabs:', '\t', 'one', '\t', 'two']])


def sample_lists(n):
    """Markers on two lists and three levels, labels and numbered sequences."""
    n.background(0, 0xFFF8F0)
    n.styles()
    n.block(7, [])
    n.layout(20, 30, 10, 15, 0, 0, 0)
    for lst, level, text, _ in MARKERS:
        n.item(-11, 0, ('%d %d 1 0' % (lst, level)).encode(), [])
        n.text(0, -1, [text.encode()])
    n.item(-11, 0, b'1 0 5 1', [b'nohtmlsize=1'])
    n.text(0, -1, [b'restarted at five'])
    n.text(0, 0, [b'Labels: '])
    n.item(-200, -1, 0, [zstr('[label \u00e9]')] + label_lines(4, 30, 1, True) + [b''])
    n.item(-200, -1, 2, [zstr('plain')] + label_lines(0, 0, 0, False) + [b'', b'color=65280',
                                                                          b'removeinternalleading=1'])
    n.text(0, 0, [b'Figure '])
    for name, kind, restart, start, fmt in [('fig', 0, 0, 1, ''), ('fig', 0, 0, 1, ''), ('tab', 1, 0, 1, '(%s)'),
                                            ('fig', 0, 1, 10, ''), ('tab', 4, 0, 1, '')]:
        n.item(-202, -1, 0, [zstr(name), str(kind).encode(), str(restart).encode(), str(start).encode()] +
               label_lines(0, 0, 0, False) + [b'', zstr(fmt)])
        n.text(0, -1, [b' '])


# List, level, text, and the marker's number text by the list styles above (a blank follows it).
MARKERS = [(0, 0, 'first bullet', '\u2022'), (0, 1, 'inner bullet', 'o'), (1, 0, 'number one', '1.'),
           (1, 1, 'letter a', '1.a)'), (1, 2, 'roman I', 'I.'), (1, 1, 'letter b', '1.b)'),
           (1, 0, 'number two', '2.'), (0, 0, 'last bullet', '\u2022')]
LISTS_PLAIN = expected([[mark + ' ', text] for _, _, text, mark in MARKERS] +
                       [['5. ', 'restarted at five'], ['Labels: ', '[label \u00e9]', 'plain'],
                        ['Figure ', '1', ' ', '2', ' ', '(a)', ' ', '10', ' ', 'II', ' ']])
LISTS_WORDS = [w for _, _, text, mark in MARKERS for w in (text + ' ' + mark).split()]


def sample_notes(n):
    """Footnotes and endnotes with note references in their texts, in text and binary bodies."""
    n.background(0, 0xF0FFF0)
    n.styles()
    n.block(7, [])
    n.layout(20, 30, 10, 15, 0, 0, 0)

    def note_text(text, more=None):
        def build(inner):
            inner.item(-205, 0, 0, label_lines(0, 0, 0, False) + [b''])
            inner.text(0, -1, [b' ' + text])
            if more:
                more(inner)
        return build

    def second_para(inner):
        inner.text(2, 0, ['second paragraph of the note'], unicode=True)
        inner.item(-11, 1, b'1 0 1 0', [])
        inner.text(0, -1, [b'a list in a note'])

    def note(kind, reset, start, build, extras=()):
        body = note_body(n.binary, build)
        n.item(kind, -1, 0, label_lines(0, 0, 0, False) + [b'1' if reset else b'0', str(start).encode(), b''] +
               list(extras), mode=n.sm(), body=body)

    n.text(0, 0, [b'Text with a footnote'])
    note(-203, False, 1, note_text(b'The first footnote.'))
    n.text(0, -1, [b' and another'])
    note(-203, False, 1, note_text(b'The second footnote.', second_para), extras=[b'hint=' + zstr('note 2')])
    n.text(0, 0, [b'An endnote'])
    note(-204, False, 1, note_text(b'The first endnote.'))
    n.text(0, -1, [b' and a restarted one'])
    note(-204, True, 5, note_text(b'Restarted endnote.'))
    n.text(0, -1, [b'.'])


# A footnote is its text in brackets after a blank (its number shows only as the note reference inside);
# an endnote is its number in brackets, its text follows the document after a rule of 80 div 3 dashes.
NOTES_PLAIN = expected([['Text with a footnote', ' [1 The first footnote.]', ' and another',
                         ' [2 The second footnote.'], ['second paragraph of the note'], ['1. a list in a note]'],
                        ['An endnote', '[i]', ' and a restarted one', '[v]', '.'], ['-' * 26],
                        ['i The first endnote.'], ['v Restarted endnote.']])
NOTES_WORDS = ('The first footnote. The second footnote. second paragraph of the note 1. a list in a note '
               'The first endnote. Restarted endnote.').split()

def sample_variants(n):
    """What the reader takes but the writer writes otherwise: strings in the system code page (a version line
    without the UTF-8 flag), lower-case hexadecimal, a tab's hint, a hotspot's alignment, a named picture."""
    n.out = b'-8 1 3' + CRLF  # no UTF-8 flag: the strings that follow are in the system code page
    n.background(0, 0xFFFFFF)
    n.styles()
    n.block(7, [])
    n.layout(20, 30, 10, 15, 0, 0, 0)
    n.checkpoint('caf\u00e9')
    n.out = n.out.replace(zstr('caf\u00e9'), 'caf\u00e9'.encode('cp1252'))
    n.text(0, 0, [b'Variants: '], hint='h\u00e9')
    n.out = n.out.replace(zstr('h\u00e9'), 'h\u00e9'.encode('cp1252'))
    n.item(-3, -1, 0, [b'lower', b'TBitmap', binascii.hexlify(bmp(1, 1))])
    n.item(-12, -1, 0, [b'hint=' + zstr('tab hint')])
    n.item(-4, -1, b'7 1 3', [b'hotspot', b'valign=2'])
    n.item(-3, -1, 0, [b'named.png'], mode=1)
    n.text(0, -1, [b' the host gave it'])


VARIANTS_PLAIN = expected([['Variants: ', '\t', ' the host gave it']])


def table_record(n, rows, cols, cells):
    """A table record: the header with an empty tail, an empty item text, "1" (pictures inside), and the
    body: the component stream of TZVTableSW whose defined property "C" holds the grid: rows, columns,
    a list of (ColSpan, RowSpan, TD component with the cell's "C.Data") and its end."""
    grid = v_int(rows) + v_int(cols) + b'\x01'
    for colspan, rowspan, build in cells:
        props = b''
        if build is not None:
            zvf = note_body(n.binary, build)
            data = sized(zvf)
            props = sstr('C.Data') + b'\x0a' + struct.pack('<i', len(data)) + data
        grid += v_int(colspan) + v_int(rowspan) + sstr('TD') + sstr('') + props + b'\x00\x00'
    grid += b'\x00'
    body = b'TPF0' + sstr('TZVTableSW') + sstr('') + sstr('C') + grid + b'\x00\x00'
    n.item(-60, 0, b'', [b'', b'1'], mode=n.sm(), body=body)


def cell_text(*paras):
    def build(inner):
        for style, text in paras:
            inner.text(style, 0, [text])
    return build


CYRILLIC_CELL = '\u042f\u0447\u0435\u0439\u043a\u0430'


def sample_tables(n):
    """A 3 x 3 table: a cell over two columns, a cell over two rows, an empty cell (no "Data"), a cell of
    two paragraphs, a Cyrillic cell, and a 1 x 2 table nested in a cell."""
    n.background(0, 0xFFFFFF)
    n.styles()
    n.block(7, [])
    n.layout(20, 30, 10, 15, 0, 0, 0)
    n.text(0, 0, [b'Before the table'])

    def nested(inner):
        table_record(inner, 1, 2, [(1, 1, cell_text((0, b'inner one'))), (1, 1, cell_text((0, b'inner two')))])

    table_record(n, 3, 3, [
        (2, 1, cell_text((0, b'Wide cell'))), (1, 2, cell_text((0, b'Tall cell'), (0, b'second line'))),
        (1, 1, None), (1, 1, nested),
        (1, 1, cell_text((0, b'Bottom left'))), (1, 1, cell_text((1, CYRILLIC_CELL.encode('cp1251')))),
        (1, 1, cell_text((0, b'Last cell')))])
    n.text(0, 0, [b'After the table'])


# Cells in rows and columns with CR LF after every slot but a row's last (a covered slot too) and after
# every row but the last; an empty cell gives nothing, a nested table its own cells.
TABLES_PLAIN = expected([['Before the table'], ['Wide cell'], [], ['Tall cell'], ['second line'], [], ['inner one'],
                         ['inner two'], [], ['Bottom left'], [CYRILLIC_CELL], ['Last cell'], ['After the table']])
TABLES_WORDS = 'Wide cell Tall cell second line inner one inner two Bottom left Last cell'.split() + [CYRILLIC_CELL]


# The links note of the sample knowledge base: its IDs are those the sample gives its notes and attachments.
LINKS = [('#intro', 'To the checkpoint Intro'), ('Node:\\12#middle', 'To the middle of the texts note'),
         ('Node:\\3', 'To the welcome note'), ('Attach:\\3.pdf', 'Save the attached report'),
         ('https://example.com/', 'A web page'), ('FILE:///tmp/qzr-sample.txt', 'A local file')]


def sample_links(n):
    """A checkpoint, every kind of link, a picture named after an attachment and one naming nothing."""
    n.background(0, 0xFFFFFF)
    n.styles()
    n.block(7, [])
    n.layout(20, 30, 10, 15, 0, 0, 0)
    n.text(2, 0, ['Links and pictures'], unicode=True)
    n.checkpoint('Intro')
    n.text(0, 0, [b'Each line below is a link; follow it with Ctrl held down.'])
    for tag, text in LINKS:
        n.text(4, 0, [text], tag=tag, unicode=True)
    n.text(0, 0, [b'A picture from an attachment: '])
    n.item(-3, -1, 0, [zstr('Attach:\\4.png'), b'filename=' + zstr('Attach:\\4.png')], mode=1)
    n.text(0, 0, [b'A picture that is missing: '])
    n.item(-3, -1, 0, [zstr('Attach:\\98.png'), b'filename=' + zstr('Attach:\\98.png')], mode=1)
    n.text(0, 0, [b'End of the links note.'])


LINKS_PLAIN = expected([['Links and pictures'], ['Each line below is a link; follow it with Ctrl held down.']] +
                       [[text] for _, text in LINKS] +
                       [['A picture from an attachment: '], ['A picture that is missing: '], ['End of the links note.']])

# A one-page PDF as an attachment: bytes a PDF reader opens, kept short.
PDF = (b'%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n'
       b'3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n')

SAMPLES = [('text', sample_text, TEXT_PLAIN, None), ('pictures', sample_pictures, PICTURES_PLAIN, None),
           ('lists', sample_lists, LISTS_PLAIN, LISTS_WORDS), ('notes', sample_notes, NOTES_PLAIN, NOTES_WORDS),
           ('variants', sample_variants, VARIANTS_PLAIN, None), ('tables', sample_tables, TABLES_PLAIN, TABLES_WORDS),
           ('links', sample_links, LINKS_PLAIN, None)]


# What a view's selected text of each whole note is, from its description above: the text as shown, with
# symbol fonts' glyphs as they are stored (U+F0xx), no list markers, a note's number at its reference, a
# tab for each tab item, CR LF between paragraphs and nothing after the last.
SHOWN = {
    'text': ('Sample of texts\nPlain 8-bit text\n' + LATIN + CYRILLIC + '\nGreek: ' + GREEK + '\n' +
             ''.join(chr(0xF000 + b) for b in SYMBOLS) + '\n' + WIDE + '\nLink text after the link\nLast line\n'),
    'pictures': 'Pictures:\n\n hot picture\n\n bullet\n hotspot\n\n\nTabs:onetwo\n',
    'lists': ('first bullet\ninner bullet\nnumber one\nletter a\nroman I\nletter b\nnumber two\nlast bullet\n'
              'restarted at five\nLabels: [label \u00e9]plain\nFigure 1 2 (a) 10 II \n'),
    'notes': 'Text with a footnote1 and another2\nAn endnotei and a restarted onev.\n',
    'variants': 'Variants:  the host gave it\n',
}


def selected(plain, tabs=()):
    for before, after in tabs:
        plain = plain.replace(before, after)
    return plain[:-1].replace('\n', '\r\n')


# The pictures sample puts a tab before 'one' and one before 'two', the variants sample one after the first
# picture.
SELECTED = {'text': selected(SHOWN['text']),
            'pictures': selected(SHOWN['pictures'], [('Tabs:onetwo', 'Tabs:\tone\ttwo')]),
            'lists': selected(SHOWN['lists']), 'notes': selected(SHOWN['notes']),
            'variants': selected(SHOWN['variants'], [('Variants:  the', 'Variants: \t the')])}


SEED_OPTIONS = bytes([0x40 | 0x02 | (2 << 2) | (2 << 4)])


def main():
    args = sys.argv[1:]
    seeds = None
    if '--seeds' in args:
        i = args.index('--seeds')
        seeds = args[i + 1]
        del args[i:i + 2]
    out = args[0] if args else os.path.dirname(os.path.abspath(__file__))
    for name, build, (plain, plain1252), words in SAMPLES:
        for binary in (False, True):
            n = Note(binary)
            build(n)
            with open(os.path.join(out, name + ('.bin.zvf' if binary else '.zvf')), 'wb') as f:
                f.write(n.out)
            if seeds:
                with open(os.path.join(seeds, 'sample_' + name + ('_binary' if binary else '')), 'wb') as f:
                    f.write(SEED_OPTIONS + n.out)
        with open(os.path.join(out, name + '.txt'), 'wb') as f:
            f.write(plain.encode('utf-8'))
        with open(os.path.join(out, name + '.1252.txt'), 'wb') as f:
            f.write(plain1252)
        if words:
            with open(os.path.join(out, name + '.words'), 'wb') as f:
                f.write(''.join(w + '\n' for w in words).encode('utf-8'))
        if name in SELECTED:
            with open(os.path.join(out, name + '.sel.txt'), 'wb') as f:
                f.write(SELECTED[name].encode('utf-8'))
            with open(os.path.join(out, name + '.shown.txt'), 'wb') as f:
                f.write(SHOWN[name].encode('utf-8'))
    with open(os.path.join(out, 'named.png'), 'wb') as f:
        f.write(png(6, 5, (10, 160, 60)))
    with open(os.path.join(out, 'attach.png'), 'wb') as f:
        f.write(png(24, 16, (40, 90, 200)))
    with open(os.path.join(out, 'sample.pdf'), 'wb') as f:
        f.write(PDF)
    # What Free Pascal must print for each style collection (wrapped as the one property of a sheet) and
    # for the control's component stream.
    os.makedirs(os.path.join(out, 'pascal'), exist_ok=True)
    for kind, items in [('TextStyles', TEXT_STYLES), ('ParaStyles', PARA_STYLES), ('ListStyles', LIST_STYLES),
                        ('StyleTemplates', templates(True))]:
        with open(os.path.join(out, 'pascal', kind + '.txt'), 'w') as f:
            f.write(pas_object('TZVStyle', SHEET, [(kind, ('coll', items))]))
    with open(os.path.join(out, 'pascal', 'Button1.txt'), 'w') as f:
        f.write(pas_object('TButton', 'Button1', CONTROL))


if __name__ == '__main__':
    main()
