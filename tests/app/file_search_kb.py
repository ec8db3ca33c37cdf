#!/usr/bin/env python3
"""The knowledge base of the file search's tests, and the hits each search must give, worked out here from
the description by the search's rules rather than by asking the viewer.

usage: file_search_kb.py DIR      writes DIR/kb.txt (the description for kbtool build) and the ZVF notes it
                                  names; then reads searches from standard input, one a line:
                                  FLAGS<TAB>TEXT, FLAGS holding t (titles only), c (match case), w (whole
                                  words) or -; and prints a line per search: the hits as "ID:TYP:TITLE",
                                  in ID order, separated by "|".

The rules: every NODE row in ID order; a title holding the text is a hit (of any type); otherwise a note
whose content holds it is. Without match case both sides are compared upper-cased; a whole word is not
preceded or followed by a letter or digit. Content is searched per line of a document (the texts of its
neighbouring text items read as one), table cells as documents of their own; a note whose ZVF is damaged
holds what came before the damage; pictures and controls of classes nobody knows are passed over.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'notes'))
import make_notes  # noqa: E402
from make_notes import Note, note_body, table_record  # noqa: E402


def unicode_lines(n, paras):
    """Paragraphs of pieces (style, text): the first piece starts a paragraph, the others continue it."""
    for para in paras:
        for i, (style, text) in enumerate(para):
            n.text(style, 0 if i == 0 else -1, [text], unicode=True)


# Each note: (ID, title, builder or inline text, lines as the search reads them).
def styled(n):
    unicode_lines(n, [[(0, 'gam'), (1, 'ma'), (0, ' beta')], [(2, 'Second '), (0, 'para')]])


def cells(*texts):
    def build(inner):
        unicode_lines(inner, [[(0, t)] for t in texts])
    return build


def table(n):
    unicode_lines(n, [[(0, 'Before the table')]])
    table_record(n, 2, 2, [(1, 1, cells('first cell')), (1, 1, cells('Tall', 'second cell')),
                           (1, 1, None), (1, 1, cells('nested grid'))])
    unicode_lines(n, [[(0, 'After the table')]])


def picture(n):
    unicode_lines(n, [[(0, 'Before the picture ')]])
    n.picture(-3, -1, b'pic', b'TNoSuchImage', b'\x00\x01\x02\x03')
    n.item(-3, -1, 0, [b'named.png'], mode=1)  # a picture the note names: the host is asked for it
    unicode_lines(n, [[(0, 'afterpicture words')]])


def control(n):
    unicode_lines(n, [[(0, 'Before the control')]])
    n.item(-5, 0, 1, [b'ctl', b'TNoSuchControl'], mode=0, body=b'no component stream')
    unicode_lines(n, [[(0, 'aftercontrol words')]])


def damaged(n):
    unicode_lines(n, [[(0, 'beforedamage text')], [(0, 'more before')]])
    n.out += b'this is no record\r\n'
    unicode_lines(n, [[(0, 'afterdamage text')]])


# A note of many paragraphs, each an item unless it says otherwise: the search reads a note only up to the
# paragraph after its first match, looking at what it has read at doubling item counts (16, 32, ...).
LONG_PARAS = [[(0, 'long line %d ' % i)] for i in range(40)]
LONG_PARAS[16] = [(0, 'acr'), (1, 'oss'), (0, ' the look')]  # over two items, where the first look ends
LONG_PARAS[20] = [(0, 'stopword'), (1, 's here')]         # a longer word before the whole one
LONG_PARAS[25] = [(0, 'lonely'), (1, 'words')]            # never a whole word
LONG_PARAS[33] = [(0, 'a stopword'), (2, ' alone')]
LONG_PARAS[39] = [(0, 'lastpara'), (1, ' ends it')]


def long_note(n):
    unicode_lines(n, LONG_PARAS)


NOTE_LINES = {
    'long': [''.join(text for _, text in para) for para in LONG_PARAS],
    'styled': ['gamma beta', 'Second para'],
    'table': ['Before the table', 'first cell', 'Tall', 'second cell', 'nested grid', 'After the table'],
    'picture': ['Before the picture ', 'afterpicture words'],
    'control': ['Before the control', 'aftercontrol words'],
    'damaged': ['beforedamage text', 'more before'],
}
BUILDERS = {'long': long_note, 'styled': styled, 'table': table, 'picture': picture, 'control': control, 'damaged': damaged}

# kind, ID, title, content: a file name of BUILDERS, inline text ("\n" between lines) or None; depth.
NODES = [
    ('container', 1, 'Knowledge base', None, 0),
    ('folder', 30, 'Projects alpha', None, 1),
    ('note', 4, 'Alpha plan', 'The alpha plan\nsecond line with Beta', 2),
    ('note', 12, 'cab ab', 'nothing to see here', 2),
    ('note', 7, 'Styled', 'styled', 2),
    ('folder', 2, 'Archive', None, 2),
    ('note', 25, 'Table note', 'table', 3),
    ('note', 9, 'Picture note', 'picture', 3),
    ('folder', 15, 'Misc', None, 1),
    ('note', 3, 'Control note', 'control', 2),
    ('note', 40, 'Damaged note', 'damaged', 2),
    # A long note read just before a short one whose bytes end where a record of the long one ends: the
    # short note is searched in its own bytes alone.
    ('note', 41, 'Long read', 'filler words\n' * 200 + 'tailword at its end', 2),
    ('note', 42, 'Short read', 'short words.', 2),
    ('note', 43, 'Many paragraphs', 'long', 2),
    ('note', 8, 'Accents', 'Caf\u00e9 cr\u00e8me, CAF\u00c9 au lait', 2),
    ('note', 6, 'Empty note', '', 2),
    ('note', 11, 'Gamma title', 'gamma in the text too', 2),
    ('container', 50, 'Gamma box', None, 0),
    ('note', 51, 'Plan B', 'the b-side beta', 1),
]
TYP = {'folder': 0, 'note': 1, 'container': 2}


def write(out):
    lines = []
    for kind, nid, title, content, depth in NODES:
        line = '  ' * depth + '%s %d %s' % (kind, nid, title)
        if content is not None:
            if content in BUILDERS:
                n = Note(False)
                BUILDERS[content](n)
                with open(os.path.join(out, content + '.zvf'), 'wb') as f:
                    f.write(n.out)
                line += ' < ' + content + '.zvf'
            else:
                line += ' = ' + content.replace('\n', '\\n')
        lines.append(line)
    with open(os.path.join(out, 'kb.txt'), 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


def is_word(c):
    return c.isalpha() or c.isdecimal()


def found(haystack, text, case, word):
    if not case:
        haystack, text = haystack.upper(), text.upper()
    start = haystack.find(text)
    while start >= 0:
        end = start + len(text)
        if not word or ((start == 0 or not is_word(haystack[start - 1])) and
                        (end >= len(haystack) or not is_word(haystack[end]))):
            return True
        start = haystack.find(text, start + 1)
    return False


def content_lines(content):
    if content is None:
        return []
    if content in BUILDERS:
        return NOTE_LINES[content]
    return content.split('\n')


def hits(text, titles, case, word):
    out = []
    for kind, nid, title, content, _ in sorted(NODES, key=lambda n: n[1]):
        if title and found(title, text, case, word):
            out.append('%d:%d:%s' % (nid, TYP[kind], title))
        elif kind == 'note' and not titles and any(found(l, text, case, word) for l in content_lines(content)):
            out.append('%d:%d:%s' % (nid, TYP[kind], title))
    return out


def main():
    write(sys.argv[1])
    for line in sys.stdin.read().split('\n'):
        if not line:
            continue
        flags, text = line.split('\t', 1)
        print('|'.join(hits(text, 't' in flags, 'c' in flags, 'w' in flags)))


if __name__ == '__main__':
    main()
