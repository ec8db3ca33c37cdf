#!/usr/bin/env python3
"""Reads RTF files with LibreOffice (one soffice call for all of them) and prints, a fact a line, what the
RTF importer's tests compare: paragraphs with their page breaks, tables with their shares of the width,
cells with their padding and paragraphs, and the label of each list paragraph.

    libreoffice_rtf_facts.py RTF [RTF ...]

For each file, in the order given:

    == RTF
    para N: break=page|- table=DEPTH text=TEXT          (paragraphs outside tables only)
    rules N: SIDES                                      (the sides of paragraph N with a border: left, top,
                                                        right, bottom, comma-separated; only for a paragraph
                                                        with one)
    table N: break=page|- rows=R columns=C width=W% shares=S,S,...   (W: the table's share of the text
                                                        width, '-' when fixed; S: column shares in %)
    cell N.R.C: padding=L,R,T,B paras=P text=TEXT      (padding in twips, P paragraphs)
    label N: TEXT                                       (bullet character or number format of the list
                                                        paragraph N of the body)

Exit status: 0 when every file was read, 1 when one was not, 77 when soffice is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

NS = {
    'office': 'urn:oasis:names:tc:opendocument:xmlns:office:1.0',
    'style': 'urn:oasis:names:tc:opendocument:xmlns:style:1.0',
    'text': 'urn:oasis:names:tc:opendocument:xmlns:text:1.0',
    'table': 'urn:oasis:names:tc:opendocument:xmlns:table:1.0',
    'fo': 'urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0',
}


def q(prefix, name):
    return '{%s}%s' % (NS[prefix], name)


def twips(length):
    m = re.match(r'^(-?[0-9.]+)(cm|mm|in|pt)$', length or '')
    if not m:
        return 0
    return round(float(m.group(1)) * {'cm': 1440 / 2.54, 'mm': 144 / 2.54, 'in': 1440, 'pt': 20}[m.group(2)])


def text_of(e):
    out = e.text or ''
    for c in e:
        if c.tag == q('text', 's'):
            out += ' ' * int(c.get(q('text', 'c'), '1'))
        elif c.tag in (q('text', 'tab'), q('text', 'line-break')):
            out += ' '
        elif c.tag != q('text', 'note'):
            out += text_of(c)
        out += c.tail or ''
    return out


def facts(path):
    root = ET.parse(path).getroot()
    styles = {}
    lists = {}
    for container in (root.find(q('office', 'styles')), root.find(q('office', 'automatic-styles'))):
        for s in container if container is not None else []:
            if s.tag == q('style', 'style'):
                styles[(s.get(q('style', 'family')), s.get(q('style', 'name')))] = s
            elif s.tag == q('text', 'list-style'):
                lists[s.get(q('style', 'name'))] = s

    def prop(family, name, kind, key):
        seen = set()
        while name and (family, name) in styles and name not in seen:
            seen.add(name)
            s = styles[(family, name)]
            p = s.find(q('style', kind))
            if p is not None and p.get(key) is not None:
                return p.get(key)
            name = s.get(q('style', 'parent-style-name'))
        return None

    def para_list_style(p):
        name = p.get(q('text', 'style-name'))
        seen = set()
        while name and ('paragraph', name) in styles and name not in seen:
            seen.add(name)
            s = styles[('paragraph', name)]
            if s.get(q('style', 'list-style-name')):
                return s.get(q('style', 'list-style-name'))
            name = s.get(q('style', 'parent-style-name'))
        return None

    out = []
    counts = {'para': 0, 'table': 0, 'label': 0}
    blocks = [0]

    def page_break(family, e):
        """'page' for a block after the first that starts a page: a break before it, or a page style of its
        own (how a section that starts on a new page comes out)."""
        name = e.get(q('text', 'style-name')) or e.get(q('table', 'style-name'))
        first = blocks[0] == 0
        blocks[0] += 1
        kind = 'paragraph-properties' if family == 'paragraph' else 'table-properties'
        if prop(family, name, kind, q('fo', 'break-before')) == 'page':
            return 'page'
        master = styles.get((family, name))
        if not first and master is not None and master.get(q('style', 'master-page-name')):
            return 'page'
        return '-'

    def rules(p):
        """The sides of a paragraph that have a border, in the order left, top, right, bottom."""
        name = p.get(q('text', 'style-name'))
        out = []
        for side in ('left', 'top', 'right', 'bottom'):
            v = prop('paragraph', name, 'paragraph-properties', q('fo', 'border-' + side))
            if v is None:
                v = prop('paragraph', name, 'paragraph-properties', q('fo', 'border'))
            if v and v != 'none':
                out.append(side)
        return out

    def label(p, list_name):
        ls = lists.get(list_name)
        if ls is None or len(ls) == 0:
            return None
        level = ls[0]
        if level.tag == q('text', 'list-level-style-bullet'):
            return level.get(q('text', 'bullet-char'))
        if level.tag == q('text', 'list-level-style-number'):
            return (level.get(q('style', 'num-prefix')) or '') + (level.get(q('style', 'num-format')) or '') + \
                (level.get(q('style', 'num-suffix')) or '')
        return None

    def walk(e, list_name):
        for c in e:
            if c.tag == q('text', 'list'):
                walk(c, c.get(q('text', 'style-name')) or list_name)
            elif c.tag == q('text', 'list-item'):
                walk(c, list_name)
            elif c.tag in (q('text', 'p'), q('text', 'h')):
                out.append('para %d: break=%s table=0 text=%s' % (counts['para'], page_break('paragraph', c),
                                                                  text_of(c)))
                sides = rules(c)
                if sides:
                    out.append('rules %d: %s' % (counts['para'], ','.join(sides)))
                name = list_name or para_list_style(c)
                if name:
                    lab = label(c, name)
                    if lab is not None:
                        out.append('label %d: %s' % (counts['para'], lab))
                counts['para'] += 1
            elif c.tag == q('table', 'table'):
                table(c)
            else:
                walk(c, list_name)

    def table(t):
        n = counts['table']
        counts['table'] += 1
        tname = t.get(q('table', 'style-name'))

        rel = prop('table', tname, 'table-properties', q('style', 'rel-width'))
        cols = []
        for col in t.iter(q('table', 'table-column')):
            w = prop('table-column', col.get(q('table', 'style-name')), 'table-column-properties',
                     q('style', 'column-width'))
            cols += [twips(w)] * int(col.get(q('table', 'number-columns-repeated'), '1'))
        total = sum(cols) or 1
        rows = [r for r in t.iter(q('table', 'table-row'))]
        out.append('table %d: break=%s rows=%d columns=%d width=%s shares=%s' % (
            n, page_break('table', t), len(rows), len(cols), rel or '-',
            ','.join(str(round(100 * w / total)) for w in cols)))
        for r, row in enumerate(rows):
            cc = 0
            for cell in row:
                if cell.tag == q('table', 'covered-table-cell'):
                    cc += 1
                    continue
                if cell.tag != q('table', 'table-cell'):
                    continue
                sname = cell.get(q('table', 'style-name'))
                pad = []
                for side in ('left', 'right', 'top', 'bottom'):
                    v = prop('table-cell', sname, 'table-cell-properties', q('fo', 'padding-' + side))
                    if v is None:
                        v = prop('table-cell', sname, 'table-cell-properties', q('fo', 'padding'))
                    pad.append(str(twips(v)))
                paras = [p for p in cell if p.tag in (q('text', 'p'), q('text', 'h'))]
                out.append('cell %d.%d.%d: padding=%s paras=%d text=%s' % (
                    n, r, cc, ','.join(pad), len(paras), ' '.join(text_of(p) for p in paras)))
                cc += int(cell.get(q('table', 'number-columns-spanned'), '1'))

    walk(root.find(q('office', 'body')).find(q('office', 'text')), None)
    return out


def main(argv):
    soffice = shutil.which('soffice') or shutil.which('libreoffice')
    if not soffice:
        print('soffice is not installed')
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        names = []
        for i, path in enumerate(argv[1:]):
            name = 'doc%d.rtf' % i
            shutil.copyfile(path, os.path.join(tmp, name))
            names.append(name)
        out = os.path.join(tmp, 'out')
        subprocess.run([soffice, '-env:UserInstallation=file://' + os.path.join(tmp, 'profile'), '--headless',
                        '--convert-to', 'fodt', '--outdir', out] + [os.path.join(tmp, n) for n in names],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        status = 0
        for path, name in zip(argv[1:], names):
            print('== ' + path)
            fodt = os.path.join(out, os.path.splitext(name)[0] + '.fodt')
            if not os.path.exists(fodt):
                print('error: LibreOffice did not read it')
                status = 1
                continue
            for line in facts(fodt):
                print(line.replace('\n', ' '))
        return status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
