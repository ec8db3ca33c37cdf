#!/usr/bin/env python3
"""Checks HTML pages that our writers made, with independent parsers.

    check_html.py PAGE [PAGE ...]

For each page: html5lib (the WHATWG parsing algorithm) must report no parse error except those about the
document type and the XML declaration, and no element but li may stand in ol or ul (a nested list goes
into the item before it);
every list-style-type (in style elements and attributes) must be a CSS value, and on a list or its items
one of the list's kind (a counting style or a string for ol, a bullet, none or a string for ul), as must a
list's type attribute;
Python's html.parser must see every element that is not void
closed in order; tinycss2 must parse every style element and every style attribute without error. Then a
line "counts PAGE links=N anchors=N items=N rows=N spans=N" tells what html.parser saw (a elements with
href and with name, li, tr, span), and a line "href PAGE TARGET" gives every link target as html5lib reads
it, as the hexadecimal digits of its UTF-8 bytes.

    check_html.py --libreoffice PAGE OURS [PAGE OURS ...]

Sets LibreOffice's plain text of each page (one soffice call for all, with a profile of its own in a
temporary folder) against OURS, the plain text our text writer gave for the same document (UTF-16LE with a
byte-order mark, or UTF-8). Both are compared after: line ends unified, runs of blanks, tabs and no-break
spaces made one blank, lines trimmed, empty lines dropped, and our rules (lines of "=" or "-") dropped, as a
page shows a rule as no text. A line may differ in its first word alone where both are list items: list
labels are the page's own ("1." for our "1.a)", a bullet sign of its own).

    check_html.py --markers PAGE

Prints the label a browser draws before each list item of PAGE, "marker LABEL|TEXT" a line (TEXT: the
item's own text), by the rules of CSS Lists: the list-style-type in force for the li (its style attribute,
else its list's: style attribute, then class rules of the style elements, then the type attribute, then the
browser's default: decimal for ol, disc, circle, square for ul by depth), a string value drawn as it
stands, a counter style as the item's ordinal (its value attribute, else one more than the item before)
in that style followed by ". ", a bullet as its sign and a blank.

Problems are printed as lines starting with "error". Exit status 0 when there is none, 1 when there is, 77
when html5lib, tinycss2 or soffice is missing.
"""
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile

for path in ('/usr/lib/python3/dist-packages',):
    try:
        import html5lib
        import tinycss2
        break
    except ImportError:
        sys.path.append(path)
try:
    import html5lib
    import tinycss2
except ImportError:
    print('html5lib or tinycss2 is missing')
    sys.exit(77)

VOID = {'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr'}
ALLOWED = ('doctype', 'question-mark', 'xml')


class Balance(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.errors = []
        self.counts = {'links': 0, 'anchors': 0, 'items': 0, 'rows': 0, 'spans': 0}
        self.styles = []
        self.in_style = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'a':
            if 'href' in a:
                self.counts['links'] += 1
            if 'name' in a:
                self.counts['anchors'] += 1
        elif tag == 'li':
            self.counts['items'] += 1
        elif tag == 'tr':
            self.counts['rows'] += 1
        elif tag == 'span':
            self.counts['spans'] += 1
        if a.get('style') is not None:
            self.styles.append(('attribute', a['style']))
        if tag == 'style':
            self.in_style = True
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        if tag not in VOID:
            self.errors.append('self-closed <%s>' % tag)
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.stack.pop()

    def handle_endtag(self, tag):
        if tag == 'style':
            self.in_style = False
        if tag in VOID:
            return
        if not self.stack or self.stack[-1] != tag:
            self.errors.append('</%s> closes <%s>' % (tag, self.stack[-1] if self.stack else 'nothing'))
            if tag in self.stack:
                while self.stack and self.stack.pop() != tag:
                    pass
            return
        self.stack.pop()

    def handle_data(self, data):
        if self.in_style:
            self.styles.append(('sheet', data))


def check(path):
    data = open(path, 'rb').read()
    problems = []
    parser = html5lib.HTMLParser(strict=False, namespaceHTMLElements=False)
    tree = parser.parse(data)
    for pos, code, info in parser.errors:
        if any(word in code for word in ALLOWED):
            continue
        problems.append('html5lib %s at %s %s' % (code, pos, info))
    text = data.decode('utf-8', errors='replace')
    b = Balance()
    b.feed(text)
    b.close()
    problems += ['html.parser ' + e for e in b.errors]
    if b.stack:
        problems.append('html.parser unclosed ' + ' '.join(b.stack))
    for kind, css in b.styles:
        css = css.strip()
        if css.startswith('<!--'):
            css = css[4:]
        if css.endswith('-->'):
            css = css[:-3]
        if kind == 'sheet':
            nodes = tinycss2.parse_stylesheet(css, skip_comments=True, skip_whitespace=True)
            for n in nodes:
                if n.type == 'error':
                    problems.append('tinycss2 sheet: %s' % n.message)
                elif n.type == 'qualified-rule':
                    for d in tinycss2.parse_declaration_list(n.content, skip_comments=True, skip_whitespace=True):
                        if d.type == 'error':
                            problems.append('tinycss2 rule: %s' % d.message)
        else:
            for d in tinycss2.parse_declaration_list(css, skip_comments=True, skip_whitespace=True):
                if d.type == 'error':
                    problems.append('tinycss2 attribute %r: %s' % (css, d.message))
    problems += list_style_problems(tree)
    # A list holds list items and nothing else, a nested list included (it belongs in an item).
    for lst in list(tree.iter('ol')) + list(tree.iter('ul')):
        for c in lst:
            if isinstance(c.tag, str) and c.tag != 'li':
                problems.append('<%s> inside <%s> around its items' % (c.tag, lst.tag))
    for p in problems:
        print('error', path, p)
    print('counts %s %s' % (path, ' '.join('%s=%d' % (k, v) for k, v in sorted(b.counts.items()))))
    for a in tree.iter('a'):
        if 'href' in a.attrib:
            print('href', path, a.attrib['href'].encode('utf-8').hex())
    return not problems


def read_text(path):
    data = open(path, 'rb').read()
    if data.startswith(b'\xff\xfe'):
        return data[2:].decode('utf-16-le')
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    return data.decode('utf-8')


def normalise(text, drop_rules):
    lines = []
    for line in text.replace('\ufeff', '').replace('\r\n', '\n').replace('\r', '\n').split('\n'):
        line = re.sub(r'[ \t\u00a0]+', ' ', line).strip()
        if not line or (drop_rules and re.fullmatch(r'=+|-+', line)):
            continue
        lines.append(line)
    return lines


def rest(line):
    parts = line.split(' ', 1)
    return parts[1] if len(parts) > 1 else ''


def libreoffice(pairs):
    soffice = shutil.which('soffice') or shutil.which('libreoffice')
    if not soffice:
        print('soffice is missing')
        return 77
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        names = []
        for n, (page, _) in enumerate(pairs):
            name = os.path.join(tmp, 'page%d.html' % n)
            shutil.copyfile(page, name)
            names.append(name)
        out = os.path.join(tmp, 'out')
        subprocess.run([soffice, '-env:UserInstallation=file://' + os.path.join(tmp, 'profile'), '--headless',
                        '--convert-to', 'txt:Text (encoded):UTF8', '--outdir', out] + names,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        for n, (page, ours) in enumerate(pairs):
            got = os.path.join(out, 'page%d.txt' % n)
            if not os.path.exists(got):
                print('error', page, 'LibreOffice gave no text')
                ok = False
                continue
            theirs = normalise(read_text(got), False)
            mine = normalise(read_text(ours), True)
            same = len(theirs) == len(mine) and all(
                a == b or rest(a) == rest(b) for a, b in zip(theirs, mine))
            if not same:
                ok = False
                print('error', page, 'differs from', ours)
                for line in __import__('difflib').unified_diff(mine, theirs, 'ours', 'LibreOffice', lineterm=''):
                    print('  ' + line)
    return 0 if ok else 1


def css_value(tokens):
    """A list-style-type value as ('string', text) or ('ident', name), or None."""
    for t in tokens:
        if t.type == 'string':
            return ('string', t.value)
        if t.type == 'ident':
            return ('ident', t.lower_value)
    return None


def declared(css):
    found = None
    for d in tinycss2.parse_declaration_list(css or '', skip_comments=True, skip_whitespace=True):
        if d.type == 'declaration' and d.lower_name in ('list-style-type', 'list-style'):
            v = css_value(d.value)
            if v is not None:
                found = v
    return found


def style_rules(tree):
    """The qualified rules of every style element of the page."""
    for style in tree.iter('style'):
        css = (style.text or '').strip()
        css = css[4:] if css.startswith('<!--') else css
        css = css[:-3] if css.endswith('-->') else css
        for rule in tinycss2.parse_stylesheet(css, skip_comments=True, skip_whitespace=True):
            if rule.type == 'qualified-rule':
                yield rule


def class_rules(tree):
    """(tag or None, class, value) of every rule of the style elements that sets a list-style-type."""
    rules = []
    for rule in style_rules(tree):
        value = declared(tinycss2.serialize(rule.content))
        if value is None:
            continue
        for selector in tinycss2.serialize(rule.prelude).split(','):
            m = re.fullmatch(r'\s*([a-z]*)\.([A-Za-z0-9_-]+)\s*', selector)
            if m:
                rules.append((m.group(1) or None, m.group(2), value))
    return rules


# The list-style-type keywords of CSS (the counter styles CSS defines, and none), and which of them count.
COUNTED_STYLES = {
    'decimal', 'decimal-leading-zero', 'arabic-indic', 'armenian', 'upper-armenian', 'lower-armenian', 'bengali',
    'cambodian', 'khmer', 'cjk-decimal', 'devanagari', 'georgian', 'gujarati', 'gurmukhi', 'hebrew', 'kannada',
    'lao', 'malayalam', 'mongolian', 'myanmar', 'oriya', 'persian', 'lower-roman', 'upper-roman', 'tamil',
    'telugu', 'thai', 'tibetan', 'lower-alpha', 'lower-latin', 'upper-alpha', 'upper-latin', 'lower-greek',
    'hiragana', 'hiragana-iroha', 'katakana', 'katakana-iroha', 'cjk-earthly-branch', 'cjk-heavenly-stem',
    'japanese-informal', 'japanese-formal', 'korean-hangul-formal', 'korean-hanja-informal',
    'korean-hanja-formal', 'simp-chinese-informal', 'simp-chinese-formal', 'trad-chinese-informal',
    'trad-chinese-formal', 'ethiopic-numeric'}
BULLET_STYLES = {'disc', 'circle', 'square', 'disclosure-open', 'disclosure-closed', 'none'}
GLOBAL_VALUES = {'inherit', 'initial', 'unset', 'revert', 'revert-layer'}
# The type attribute's values (HTML): numbering kinds for ol, bullet kinds for ul.
OL_TYPES = {'1', 'a', 'A', 'i', 'I'}
UL_TYPES = {'disc', 'circle', 'square'}


def list_style_values(css):
    """The list-style-type values of a declaration list, each as the list of its tokens (blanks dropped)."""
    values = []
    for d in tinycss2.parse_declaration_list(css or '', skip_comments=True, skip_whitespace=True):
        if d.type == 'declaration' and d.lower_name == 'list-style-type':
            values.append([t for t in d.value if t.type not in ('whitespace', 'comment')])
    return values


def list_style_problem(tokens, kind):
    """What is wrong with a list-style-type value on an element of a list of kind ('ol', 'ul' or None for a
    rule that no list element takes), or None."""
    if len(tokens) != 1:
        return 'is not one value'
    t = tokens[0]
    if t.type == 'string':
        return None
    if t.type == 'function' and t.lower_name == 'symbols':
        return None
    if t.type != 'ident':
        return 'is not a keyword or a string'
    name = t.lower_value
    if name in GLOBAL_VALUES:
        return None
    if name not in COUNTED_STYLES and name not in BULLET_STYLES:
        return 'is no CSS list style'
    if kind == 'ol' and name not in COUNTED_STYLES and name != 'none':
        return 'is a bullet on a numbered list'
    if kind == 'ul' and name in COUNTED_STYLES:
        return 'counts on a bulleted list'
    return None


def list_style_problems(tree):
    """Every list-style-type written, in style elements and style attributes, must be a CSS value, and on a
    list or a list item it must be of the list's kind (numbers for ol, bullets for ul); so must the type
    attribute of a list."""
    problems = []
    rules = []  # (tag or None, class, tokens)
    for rule in style_rules(tree):
        prelude = tinycss2.serialize(rule.prelude).strip()
        for tokens in list_style_values(tinycss2.serialize(rule.content)):
            problem = list_style_problem(tokens, None)
            if problem:
                problems.append('list-style-type %s in rule %s %s' % (tinycss2.serialize(tokens), prelude, problem))
            for selector in prelude.split(','):
                m = re.fullmatch(r'\s*([a-z]*)\.([A-Za-z0-9_-]+)\s*', selector)
                if m:
                    rules.append((m.group(1) or None, m.group(2), tokens))

    def check_element(el, kind):
        where = '<%s>' % el.tag if el.tag == kind else '<%s> in <%s>' % (el.tag, kind)
        values = list_style_values(el.get('style'))
        classes = (el.get('class') or '').split()
        values += [tokens for tag, cls, tokens in rules if cls in classes and tag in (None, el.tag)]
        for tokens in values:
            problem = list_style_problem(tokens, kind)
            if problem:
                problems.append('list-style-type %s on %s %s' % (tinycss2.serialize(tokens), where, problem))

    for kind in ('ol', 'ul'):
        for lst in tree.iter(kind):
            check_element(lst, kind)
            t = lst.get('type')
            if t is not None and t not in (OL_TYPES if kind == 'ol' else UL_TYPES):
                problems.append('type="%s" on <%s>' % (t, kind))
            for li in lst:
                if li.tag == 'li':
                    check_element(li, kind)
    # Style attributes of elements outside lists still hold CSS values.
    for el in tree.iter():
        if isinstance(el.tag, str) and el.tag not in ('ol', 'ul', 'li'):
            for tokens in list_style_values(el.get('style')):
                problem = list_style_problem(tokens, None)
                if problem:
                    problems.append('list-style-type %s on <%s> %s' % (tinycss2.serialize(tokens), el.tag, problem))
    return problems


def roman(n):
    out = ''
    for v, r in ((1000, 'm'), (900, 'cm'), (500, 'd'), (400, 'cd'), (100, 'c'), (90, 'xc'), (50, 'l'),
                 (40, 'xl'), (10, 'x'), (9, 'ix'), (5, 'v'), (4, 'iv'), (1, 'i')):
        while n >= v:
            out += r
            n -= v
    return out


def alpha(n):
    out = ''
    while n > 0:
        n -= 1
        out = chr(ord('a') + n % 26) + out
        n //= 26
    return out


def counter_text(style, n):
    if style == 'decimal':
        return '%d. ' % n
    if style in ('lower-alpha', 'lower-latin', 'upper-alpha', 'upper-latin'):
        t = alpha(n)
        return (t.upper() if style.startswith('upper') else t) + '. '
    if style in ('lower-roman', 'upper-roman'):
        t = roman(n)
        return (t.upper() if style.startswith('upper') else t) + '. '
    return {'disc': '\u2022 ', 'circle': '\u25e6 ', 'square': '\u25aa ', 'none': ''}.get(style, '?' + style + ' ')


def markers(path):
    tree = html5lib.HTMLParser(namespaceHTMLElements=False).parse(open(path, 'rb').read())
    rules = class_rules(tree)
    types = {'1': 'decimal', 'a': 'lower-alpha', 'A': 'upper-alpha', 'i': 'lower-roman', 'I': 'upper-roman'}

    def list_style(lst, ul_depth):
        v = declared(lst.get('style'))
        if v is not None:
            return v
        for tag, cls, value in reversed(rules):
            if cls in (lst.get('class') or '').split() and tag in (None, lst.tag):
                return value
        t = lst.get('type')
        if t is not None:
            return ('ident', types.get(t, t.lower()))
        if lst.tag == 'ol':
            return ('ident', 'decimal')
        return ('ident', ('disc', 'circle', 'square')[min(ul_depth, 2)])

    def own_text(el):
        # The item's text, inside inline elements too (the default font's tags), but not its sublists'.
        parts = [el.text or '']
        for x in el:
            if isinstance(x.tag, str) and x.tag not in ('ol', 'ul'):
                parts.append(own_text(x))
            parts.append(x.tail or '')
        return ''.join(parts)

    def walk(e, ul_depth):
        for c in e:
            if c.tag in ('ol', 'ul'):
                inherited = list_style(c, ul_depth)
                ordinal = 0
                for li in c:
                    if li.tag != 'li':  # a list or block straight inside the list
                        walk([li], ul_depth + (c.tag == 'ul'))
                        continue
                    ordinal = int(li.get('value')) if (li.get('value') or '').lstrip('-').isdigit() else ordinal + 1
                    kind, v = declared(li.get('style')) or inherited
                    label = v if kind == 'string' else counter_text(v, ordinal)
                    text = own_text(li)
                    print('marker %s|%s' % (label, ' '.join(text.split())))
                    walk(li, ul_depth + (c.tag == 'ul'))
            else:
                walk(c, ul_depth)

    walk(tree, 0)
    return True


def main():
    if len(sys.argv) > 1 and sys.argv[1] == '--markers':
        return 0 if all([markers(p) for p in sys.argv[2:]]) else 1
    if len(sys.argv) > 1 and sys.argv[1] == '--libreoffice':
        args = sys.argv[2:]
        return libreoffice(list(zip(args[0::2], args[1::2])))
    ok = True
    for path in sys.argv[1:]:
        ok = check(path) and ok
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
