#!/usr/bin/env python3
"""Prints the character and paragraph formatting of exports, a line each, so that two exports of one note
can be compared as formatting, whatever writes them.

    export_formatting.py [--whole] FILE [FILE ...]

For each file, after a line "== FILE":
- DocX (.docx): for each paragraph of word/document.xml in order "p PPR", then for each run "r RPR", where
  PPR and RPR are the paragraph's w:pPr and the run's w:rPr as canonical XML ('-' when there is none).
- RTF (.rtf): the control words and symbols outside the header's tables and the information group, a line
  each with its parameter, and "text" for each run of text between them; references to style-sheet entries
  (s, cs) are left out, as the sheets differ where one writer writes style templates.
- HTML (.html): each start tag with its attributes in order, each end tag, the rules of style elements a
  line each, and "text" for each other text between tags that is not blank; link targets and picture
  sources are left out (the viewer rewrites note links).
With --whole, each file is printed whole instead, so that two exports of one note by the same writer can be
compared as documents, header tables and style parts included:
- DocX: every part in name order, "part NAME", then for each element of an XML part "TAG ATTRS TEXT" (for
  another part its size and checksum); the dates of docProps/core.xml are left out.
- RTF: every control word, symbol and text run, header groups included; the list and template identifiers,
  drawn at random for each write, and the times of the information group are left out.
- Any other file: its lines, as Python writes bytes.
Exit status 0 when every file was read, 1 when one was not.
"""
import html.parser
import re
import sys
import xml.etree.ElementTree as ET
import zipfile
import zlib

W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'


def canonical(e):
    if e is None:
        return '-'
    return ET.canonicalize(ET.tostring(e, encoding='unicode'), strip_text=True)


def docx(path):
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read('word/document.xml'))
    out = []
    for p in root.iter(W + 'p'):
        out.append('p ' + canonical(p.find(W + 'pPr')))
        for r in p.iter(W + 'r'):
            out.append('r ' + canonical(r.find(W + 'rPr')))
    return out


RTF_TOKEN = re.compile(r'\\([a-zA-Z]+)(-?\d+)? ?|\\(.)|([{}])|([^\\{}\r\n]+)')
HEADER_GROUPS = ('fonttbl', 'colortbl', 'stylesheet', 'info', 'listtable', 'listoverridetable', 'generator')


def rtf(path):
    data = open(path, 'rb').read().decode('latin-1')
    out = []
    skip_depth = None
    depth = 0
    text = False
    for m in RTF_TOKEN.finditer(data):
        word, param, symbol, brace, chars = m.groups()
        if brace == '{':
            depth += 1
            continue
        if brace == '}':
            if skip_depth is not None and depth == skip_depth:
                skip_depth = None
            depth -= 1
            continue
        if skip_depth is not None:
            continue
        if word in HEADER_GROUPS:
            skip_depth = depth
            continue
        if word in ('s', 'cs'):
            continue
        if word:
            out.append('\\' + word + (param or ''))
            text = False
        elif symbol:
            out.append('\\' + symbol)
            text = False
        elif chars and not text:
            out.append('text')
            text = True
    return out


def docx_whole(path):
    out = []
    with zipfile.ZipFile(path) as z:
        for name in sorted(z.namelist()):
            out.append('part ' + name)
            data = z.read(name)
            if not (name.endswith('.xml') or name.endswith('.rels')):
                out.append('bytes %d %08x' % (len(data), zlib.crc32(data)))
                continue
            for e in ET.fromstring(data).iter():
                if name == 'docProps/core.xml' and e.tag.endswith(('}created', '}modified')):
                    continue
                attrs = ' '.join('%s=%s' % kv for kv in sorted(e.attrib.items()))
                out.append('%s %s %s' % (e.tag, attrs, (e.text or '').strip()))
    return out


RANDOM_IDS = ('listid', 'listtemplateid')
TIMES = ('yr', 'mo', 'dy', 'hr', 'min', 'sec')


def rtf_whole(path):
    data = open(path, 'rb').read().decode('latin-1')
    out = []
    in_time = None  # the depth of a creation or revision time group
    depth = 0
    for m in RTF_TOKEN.finditer(data):
        word, param, symbol, brace, chars = m.groups()
        if brace:
            out.append(brace)
            depth += 1 if brace == '{' else -1
            if in_time is not None and depth < in_time:
                in_time = None
            continue
        if word in ('creatim', 'revtim', 'printim', 'buptim'):
            in_time = depth
        if word:
            drop = word in RANDOM_IDS or (in_time is not None and word in TIMES)
            out.append('\\' + word + ('' if drop or not param else param))
        elif symbol:
            out.append('\\' + symbol)
        else:
            out.append('text ' + chars)
    return out


def text_lines(path):
    return [repr(line) for line in open(path, 'rb').read().split(b'\n')]


class Tags(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.in_style = False

    def handle_starttag(self, tag, attrs):
        kept = ['%s=%s' % (k, v) for k, v in attrs if k not in ('href', 'src')]
        self.out.append('<%s %s>' % (tag, ' '.join(kept)))
        self.in_style = tag == 'style'

    def handle_endtag(self, tag):
        self.out.append('</%s>' % tag)
        self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            self.out += ['css ' + ' '.join(line.split()) for line in data.splitlines() if line.strip()]
        elif data.strip():
            self.out.append('text')


def page(path):
    t = Tags()
    t.feed(open(path, encoding='utf-8', errors='replace').read())
    return t.out


def main(argv):
    status = 0
    whole = len(argv) > 1 and argv[1] == '--whole'
    for path in argv[2 if whole else 1:]:
        print('== ' + path)
        try:
            if whole:
                lines = docx_whole(path) if path.endswith('.docx') else rtf_whole(path) if path.endswith(
                    '.rtf') else text_lines(path)
            else:
                lines = docx(path) if path.endswith('.docx') else rtf(path) if path.endswith('.rtf') else page(path)
        except Exception as e:  # a file that cannot be read is a finding of its own
            print('error %s' % e)
            status = 1
            continue
        for line in lines:
            print(line)
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
