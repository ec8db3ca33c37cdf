#!/usr/bin/env python3
"""Checks a DocX package the way a strict consumer reads it.

    check_docx.py PACKAGE [--text]

The zip passes zipfile's CRC test; every XML part parses; every entry has a content type and every
Override names an entry; every r:id and r:embed of a part has a relationship in that part's relationships,
and every internal relationship target is an entry; the children of w:pPr, w:rPr, w:tblPr, w:tcPr,
w:sectPr, w:docDefaults and w:lvl follow their sequences in ECMA-376 Part 1 (the tables below, written from
the schema, not from our writer); python-docx (when installed) opens the package and reads its paragraphs,
runs and cells. With --text it prints python-docx's paragraphs and cell texts, one a line.

Exit status: 0 when every check passes, 1 when one fails (each problem is printed), 2 for bad arguments.
"""
import posixpath
import sys
import zipfile
import xml.etree.ElementTree as ET

W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
R = '{http://schemas.openxmlformats.org/officeDocument/2006/relationships}'
PR = '{http://schemas.openxmlformats.org/package/2006/relationships}'
CT = '{http://schemas.openxmlformats.org/package/2006/content-types}'

# ECMA-376 Part 1, 17.3.1.26 (pPr), 17.3.2.28 (rPr), 17.4.60 (tblPr), 17.4.70 (tcPr), 17.6.17 (sectPr),
# 17.7.5.1 (docDefaults), 17.9.6 (lvl): the element sequences. Names in one inner list form a choice group.
ORDER = {
    'pPr': ['pStyle', 'keepNext', 'keepLines', 'pageBreakBefore', 'framePr', 'widowControl', 'numPr',
            'suppressLineNumbers', 'pBdr', 'shd', 'tabs', 'suppressAutoHyphens', 'kinsoku', 'wordWrap',
            'overflowPunct', 'topLinePunct', 'autoSpaceDE', 'autoSpaceDN', 'bidi', 'adjustRightInd',
            'snapToGrid', 'spacing', 'ind', 'contextualSpacing', 'mirrorIndents', 'suppressOverlap', 'jc',
            'textDirection', 'textAlignment', 'textboxTightWrap', 'outlineLvl', 'divId', 'cnfStyle', 'rPr',
            'sectPr', 'pPrChange'],
    'rPr': ['rStyle', 'rFonts', 'b', 'bCs', 'i', 'iCs', 'caps', 'smallCaps', 'strike', 'dstrike', 'outline',
            'shadow', 'emboss', 'imprint', 'noProof', 'snapToGrid', 'vanish', 'webHidden', 'color', 'spacing',
            'w', 'kern', 'position', 'sz', 'szCs', 'highlight', 'u', 'effect', 'bdr', 'shd', 'fitText',
            'vertAlign', 'rtl', 'cs', 'em', 'lang', 'eastAsianLayout', 'specVanish', 'oMath'],
    'tblPr': ['tblStyle', 'tblpPr', 'tblOverlap', 'bidiVisual', 'tblStyleRowBandSize', 'tblStyleColBandSize',
              'tblW', 'jc', 'tblCellSpacing', 'tblInd', 'tblBorders', 'shd', 'tblLayout', 'tblCellMar',
              'tblLook'],
    'tcPr': ['cnfStyle', 'tcW', 'gridSpan', 'hMerge', 'vMerge', 'tcBorders', 'shd', 'noWrap', 'tcMar',
             'textDirection', 'tcFitText', 'vAlign', 'hideMark'],
    'sectPr': [['headerReference', 'footerReference'], 'footnotePr', 'endnotePr', 'type', 'pgSz', 'pgMar',
               'paperSrc', 'pgBorders', 'lnNumType', 'pgNumType', 'cols', 'formProt', 'vAlign', 'noEndnote',
               'titlePg', 'textDirection', 'bidi', 'rtlGutter', 'docGrid', 'printerSettings'],
    'docDefaults': ['rPrDefault', 'pPrDefault'],
    'lvl': ['start', 'numFmt', 'lvlRestart', 'pStyle', 'isLgl', 'suff', 'lvlText', 'lvlPicBulletId', 'legacy',
            'lvlJc', 'pPr', 'rPr'],
}


def rank_table(order):
    ranks = {}
    for i, entry in enumerate(order):
        for name in (entry if isinstance(entry, list) else [entry]):
            ranks[name] = i
    return ranks


RANKS = {k: rank_table(v) for k, v in ORDER.items()}


def local(tag):
    return tag.split('}', 1)[1] if '}' in tag else tag


def check_order(part, root, problems):
    for el in root.iter():
        if not el.tag.startswith(W):
            continue
        name = local(el.tag)
        if name not in RANKS:
            continue
        ranks = RANKS[name]
        last = -1
        for child in el:
            if not child.tag.startswith(W):
                continue
            cname = local(child.tag)
            if cname not in ranks:
                problems.append('%s: w:%s holds w:%s, which its sequence does not name' % (part, name, cname))
                continue
            if ranks[cname] < last:
                problems.append('%s: in w:%s, w:%s comes after a later element: %s' % (
                    part, name, cname, [local(c.tag) for c in el]))
            last = max(last, ranks[cname])


def rels_name(part):
    d, f = posixpath.split(part)
    return posixpath.join(d, '_rels', f + '.rels')


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    path = argv[1]
    problems = []
    z = zipfile.ZipFile(path)
    bad = z.testzip()
    if bad:
        problems.append('CRC error in ' + bad)
    names = z.namelist()
    if len(set(names)) != len(names):
        problems.append('duplicate entries')
    roots = {}
    for n in names:
        if n.endswith('.xml') or n.endswith('.rels'):
            try:
                roots[n] = ET.fromstring(z.read(n))
            except ET.ParseError as e:
                problems.append('%s does not parse: %s' % (n, e))
    types = roots.get('[Content_Types].xml')
    if types is None:
        problems.append('no [Content_Types].xml')
    else:
        defaults = {d.get('Extension').lower() for d in types.findall(CT + 'Default')}
        overrides = {o.get('PartName').lstrip('/') for o in types.findall(CT + 'Override')}
        for o in overrides:
            if o not in names:
                problems.append('Override for a missing entry ' + o)
        for n in names:
            if n == '[Content_Types].xml':
                continue
            if n not in overrides and n.rsplit('.', 1)[-1].lower() not in defaults:
                problems.append('no content type for ' + n)
    for part, root in roots.items():
        if part.endswith('.rels') or part == '[Content_Types].xml':
            continue
        rels = roots.get(rels_name(part))
        ids = {}
        if rels is not None:
            for r in rels.findall(PR + 'Relationship'):
                ids[r.get('Id')] = r
        for el in root.iter():
            for attr in (R + 'id', R + 'embed'):
                v = el.get(attr)
                if v is not None and v not in ids:
                    problems.append('%s: %s="%s" has no relationship' % (part, local(attr), v))
        check_order(part, root, problems)
    for part, root in roots.items():
        if not part.endswith('.rels'):
            continue
        base = posixpath.dirname(posixpath.dirname(part))
        seen = set()
        for r in root.findall(PR + 'Relationship'):
            if r.get('Id') in seen:
                problems.append('%s: relationship id %s twice' % (part, r.get('Id')))
            seen.add(r.get('Id'))
            if r.get('TargetMode') == 'External':
                continue
            target = posixpath.normpath(posixpath.join(base, r.get('Target')))
            if target not in names:
                problems.append('%s: target %s is no entry' % (part, target))
    try:
        import docx
    except ImportError:
        docx = None
    lines = []
    if docx is not None and not problems:
        try:
            d = docx.Document(path)
            for p in d.paragraphs:
                lines.append(p.text)
                for run in p.runs:
                    (run.bold, run.italic, run.underline)
            for t in d.tables:
                for row in t.rows:
                    for cell in row.cells:
                        lines.append(cell.text)
        except Exception as e:  # python-docx refusing is a failure of ours
            problems.append('python-docx: %r' % e)
    for p in problems:
        print(p)
    if '--text' in argv[2:]:
        print('\n'.join(lines))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
