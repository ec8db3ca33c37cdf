#!/usr/bin/env python3
"""Reads documents with LibreOffice and prints what it made of them, a fact a line.

    read_with_libreoffice.py DOCUMENT [DOCUMENT ...]

Every DOCUMENT (RTF, DocX, HTML, ...) is converted by one soffice call to flat ODF text and by a second to
UTF-8 plain text (HTML in calls of its own, read as a text document), each copied first under a base name of its own, with a LibreOffice profile of its own in a
temporary folder (parallel tests never share one LibreOffice). For each document, in the order given:

    == DOCUMENT
    text: LibreOffice's plain text (list labels included), line ends as "\\n"
    para N: align=A rtl=0|1 table=DEPTH text=TEXT
    run N.M: position=P weight=W weight_complex=W style=S style_complex=S size=S size_complex=S
             font=F font_complex=F font_asian=F display=D text=TEXT          (one line; D "none" for hidden)
    table N: depth=DEPTH columns=W,W,...                          (widths in cm)
    note N: TEXT
    page: page-width=W page-height=H margin-left=M margin-right=M margin-top=M margin-bottom=M (cm)

A run's properties are LibreOffice's, resolved through its style's parents; "align" is fo:text-align
("start", "end", "center", "justify", ...), "rtl" whether the writing mode is right to left. Values hold no
blanks (a blank in a font name becomes "_"); TEXT is last and runs to the end of the line.

Exit status: 0 when every document was read, 1 when one was not, 77 when soffice is missing, 2 for bad
arguments.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SKIP = 77
NS = {
    'office': 'urn:oasis:names:tc:opendocument:xmlns:office:1.0',
    'style': 'urn:oasis:names:tc:opendocument:xmlns:style:1.0',
    'text': 'urn:oasis:names:tc:opendocument:xmlns:text:1.0',
    'table': 'urn:oasis:names:tc:opendocument:xmlns:table:1.0',
    'fo': 'urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0',
    'svg': 'urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0',
}
FACES = {}


def q(prefix, name):
    return '{%s}%s' % (NS[prefix], name)


def cm(length):
    m = re.match(r'^(-?[0-9.]+)(cm|mm|in|pt|pc|px)$', length or '')
    if not m:
        return None
    v = float(m.group(1))
    return round(v * {'cm': 1, 'mm': 0.1, 'in': 2.54, 'pt': 2.54 / 72, 'pc': 2.54 / 6, 'px': 2.54 / 96}[m.group(2)], 4)


class Styles:
    def __init__(self, root):
        self.by = {}
        self.defaults = {}
        for container in (root.find(q('office', 'styles')), root.find(q('office', 'automatic-styles'))):
            if container is None:
                continue
            for s in container:
                if s.tag == q('style', 'style'):
                    self.by[(s.get(q('style', 'family')), s.get(q('style', 'name')))] = s
                elif s.tag == q('style', 'default-style'):
                    self.defaults[s.get(q('style', 'family'))] = s
        self.page_layouts = {}
        for container in (root.find(q('office', 'automatic-styles')), root.find(q('office', 'styles'))):
            if container is None:
                continue
            for s in container.findall(q('style', 'page-layout')):
                self.page_layouts[s.get(q('style', 'name'))] = s

    def props(self, family, name, kind):
        """Attributes of the kind of properties element, the style's own over its parents'."""
        chain = []
        seen = set()
        while name and (family, name) in self.by and name not in seen:
            seen.add(name)
            s = self.by[(family, name)]
            chain.append(s)
            name = s.get(q('style', 'parent-style-name'))
        if family in self.defaults:
            chain.append(self.defaults[family])
        out = {}
        for s in reversed(chain):
            p = s.find(q('style', kind))
            if p is not None:
                out.update({k.split('}')[1]: v for k, v in p.attrib.items()})
        return out


def face(name):
    return FACES.get(name, name)


def run_props(p):
    return {
        'position': p.get('text-position', ''),
        'weight': p.get('font-weight', ''),
        'weight_complex': p.get('font-weight-complex', ''),
        'style': p.get('font-style', ''),
        'style_complex': p.get('font-style-complex', ''),
        'size': p.get('font-size', ''),
        'size_complex': p.get('font-size-complex', ''),
        'font': face(p.get('font-name', '')),
        'font_complex': face(p.get('font-name-complex', '')),
        'font_asian': face(p.get('font-name-asian', '')),
        'display': p.get('display', ''),
    }


def text_of(e):
    """The text of an element without note bodies; s, tab and line-break elements as blanks."""
    out = e.text or ''
    for c in e:
        if c.tag == q('text', 'note'):
            cit = c.find(q('text', 'note-citation'))
            out += cit.text if cit is not None and cit.text else ''
        elif c.tag == q('text', 's'):
            out += ' ' * int(c.get(q('text', 'c'), '1'))
        elif c.tag in (q('text', 'tab'), q('text', 'line-break')):
            out += ' '
        else:
            out += text_of(c)
        out += c.tail or ''
    return out


def read(fodt):
    root = ET.parse(fodt).getroot()
    FACES.clear()
    decls = root.find(q('office', 'font-face-decls'))
    for f in decls if decls is not None else []:
        FACES[f.get(q('style', 'name'))] = (f.get(q('svg', 'font-family')) or '').strip("'")
    st = Styles(root)
    body = root.find(q('office', 'body')).find(q('office', 'text'))
    result = {'paragraphs': [], 'tables': [], 'notes': [], 'page': {}}

    def runs(p, inherited, out):
        if p.text:
            out.append(dict(inherited, text=p.text))
        for c in p:
            if c.tag == q('text', 'span'):
                props = dict(inherited)
                props.update({k: v for k, v in run_props(st.props('text', c.get(q('text', 'style-name')),
                                                                  'text-properties')).items() if v})
                runs(c, props, out)
            elif c.tag == q('text', 'note'):
                cit = c.find(q('text', 'note-citation'))
                out.append(dict(inherited, text=cit.text if cit is not None and cit.text else '', note=True))
                nb = c.find(q('text', 'note-body'))
                result['notes'].append(' '.join(text_of(x) for x in nb) if nb is not None else '')
            elif c.tag == q('text', 's'):
                out.append(dict(inherited, text=' ' * int(c.get(q('text', 'c'), '1'))))
            elif c.tag in (q('text', 'tab'), q('text', 'line-break')):
                out.append(dict(inherited, text=' '))
            else:
                runs(c, inherited, out)
            if c.tail:
                out.append(dict(inherited, text=c.tail))

    def walk(e, depth):
        for c in e:
            if c.tag in (q('text', 'p'), q('text', 'h')):
                name = c.get(q('text', 'style-name'))
                pp = st.props('paragraph', name, 'paragraph-properties')
                tp = run_props(st.props('paragraph', name, 'text-properties'))
                rs = []
                runs(c, tp, rs)
                result['paragraphs'].append({
                    'text': text_of(c), 'align': pp.get('text-align', ''),
                    'rtl': pp.get('writing-mode', '').startswith('rl'), 'in_table': depth, 'runs': rs})
            elif c.tag == q('table', 'table'):
                cols = []
                for col in c.findall(q('table', 'table-column')) + c.findall(
                        q('table', 'table-columns') + '/' + q('table', 'table-column')):
                    w = cm(st.props('table-column', col.get(q('table', 'style-name')),
                                    'table-column-properties').get('column-width'))
                    cols += [w] * int(col.get(q('table', 'number-columns-repeated'), '1'))
                result['tables'].append({'depth': depth, 'columns': cols})
                walk(c, depth + 1)
            elif c.tag == q('text', 'note'):
                continue
            else:
                walk(c, depth)

    walk(body, 0)
    master = root.find(q('office', 'master-styles'))
    layout = None
    if master is not None:
        for mp in master.findall(q('style', 'master-page')):
            layout = st.page_layouts.get(mp.get(q('style', 'page-layout-name')))
            if layout is not None:
                break
    if layout is not None:
        p = layout.find(q('style', 'page-layout-properties'))
        if p is not None:
            for k in ('page-width', 'page-height', 'margin-left', 'margin-right', 'margin-top', 'margin-bottom'):
                result['page'][k] = cm(p.get(q('fo', k)))
    return result


RUN_KEYS = ('position', 'weight', 'weight_complex', 'style', 'style_complex', 'size', 'size_complex', 'font',
            'font_complex', 'font_asian', 'display')


def flat(text):
    return text.replace('\r', ' ').replace('\n', ' ')


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    soffice = shutil.which('soffice') or shutil.which('libreoffice')
    if not soffice:
        print('soffice is not installed', file=sys.stderr)
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        names = []
        for i, path in enumerate(argv[1:]):
            ext = os.path.splitext(path)[1]
            name = 'doc%d%s' % (i, ext)
            shutil.copyfile(path, os.path.join(tmp, name))
            names.append(name)
        out = os.path.join(tmp, 'out')
        profile = 'file://' + os.path.join(tmp, 'profile')
        # HTML opens in Writer/Web, which writes neither: it is read as a text document instead.
        html = [os.path.join(tmp, n) for n in names if n.endswith(('.html', '.htm'))]
        other = [os.path.join(tmp, n) for n in names if not n.endswith(('.html', '.htm'))]
        for files, infilter in ((other, []), (html, ['--infilter=HTML (StarWriter)'])):
            if not files:
                continue
            for target in ('fodt', 'txt:Text (encoded):UTF8'):
                subprocess.run([soffice, '-env:UserInstallation=' + profile, '--headless'] + infilter +
                               ['--convert-to', target, '--outdir', out] + files,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        status = 0
        for path, name in zip(argv[1:], names):
            stem = os.path.splitext(name)[0]
            fodt = os.path.join(out, stem + '.fodt')
            if not os.path.exists(fodt):
                print('== ' + path)
                print('error: LibreOffice did not read it')
                status = 1
                continue
            r = read(fodt)
            txt = os.path.join(out, stem + '.txt')
            text = open(txt, encoding='utf-8-sig').read() if os.path.exists(txt) else ''
            print('== ' + path)
            print('text: ' + text.replace('\r\n', '\n').replace('\n', '\\n'))
            for n, para in enumerate(r['paragraphs']):
                print('para %d: align=%s rtl=%d table=%d text=%s' % (n, para['align'] or '-', para['rtl'],
                                                                   para['in_table'], flat(para['text'])))
                for m, run in enumerate(para['runs']):
                    props = ' '.join('%s=%s' % (k, (run.get(k) or '-').replace(' ', '_')) for k in RUN_KEYS)
                    print('run %d.%d: %s text=%s' % (n, m, props, flat(run['text'])))
            for n, t in enumerate(r['tables']):
                print('table %d: depth=%d columns=%s' % (n, t['depth'], ','.join(str(w) for w in t['columns'])))
            for n, note in enumerate(r['notes']):
                print('note %d: %s' % (n, flat(note)))
            print('page: ' + ' '.join('%s=%s' % kv for kv in r['page'].items()))
        return status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
