#!/usr/bin/env python3
"""Sets LibreOffice's plain text of documents against the text our writer gave for the same content.

    compare_text_with_libreoffice.py SOURCE OURS NOTES [SOURCE OURS NOTES ...]

SOURCE is a document LibreOffice reads (RTF, HTML, DocX, ...), OURS the plain text we wrote for it (UTF-16LE
with a byte-order mark, or UTF-8), NOTES a file of the note texts OURS must hold, one a line, or "-" for none.
All sources are converted by one soffice call ("txt:Text (encoded):UTF8"), each copied first under a base
name of its own (same-named outputs would overwrite each other), with a LibreOffice profile of its own in a
temporary folder (parallel tests never share one LibreOffice).

Both texts are compared after: the byte-order mark dropped, line ends unified, runs of blanks, tabs and
no-break spaces made one blank, lines trimmed, empty lines dropped. LibreOffice keeps only the numbers of
notes, so the note texts are compared apart: in OURS a footnote " [N text]" becomes its number N (the note's
reference shows it first), an endnote reference "[n]" its number n, and the endnotes after the rule of
dashes are taken out; the note texts taken out must be those of NOTES.

Exit status: 0 when every pair agrees, 1 when one does not (a diff is printed), 77 when soffice is missing
(a message says so), 2 for bad arguments.
"""
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def read_text(path):
    data = open(path, 'rb').read()
    if data.startswith(b'\xff\xfe'):
        return data[2:].decode('utf-16-le')
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    return data.decode('utf-8')


def normalise(text):
    text = text.replace('\ufeff', '').replace('\r\n', '\n').replace('\r', '\n')
    lines = []
    for line in text.split('\n'):
        line = re.sub(r'[ \t\u00a0]+', ' ', line).strip()
        if line:
            lines.append(line)
    return lines


def take_notes(text):
    """Our text without the note texts, and the note texts."""
    text = text.replace('\r\n', '\n')
    notes = []
    # The endnotes follow the last line of dashes alone.
    m = None
    for m in re.finditer(r'(?m)^-+$', text):
        pass
    if m:
        notes += [line for line in normalise(text[m.end():])]
        text = text[:m.start()]

    def footnote(f):
        notes.extend(' '.join(normalise(f.group(2))).split('\n'))
        return f.group(1)

    text = re.sub(r' \[(\d+)(.*?)\]', footnote, text, flags=re.S)
    text = re.sub(r'\[([ivxlcdm]+)\]', r'\1', text)
    return text, [n for n in (' '.join(n.split()) for n in notes) if n]


def main(args):
    if len(args) == 0 or len(args) % 3:
        print(__doc__)
        return 2
    soffice = shutil.which('soffice')
    if not soffice:
        print('soffice is not installed: LibreOffice comparison skipped')
        return SKIP
    work = tempfile.mkdtemp(prefix='qzr_lo_')
    try:
        triples = [args[i:i + 3] for i in range(0, len(args), 3)]
        sources = []
        for i, (source, _, _) in enumerate(triples):
            copy = os.path.join(work, 'doc%d%s' % (i, os.path.splitext(source)[1]))
            shutil.copyfile(source, copy)
            sources.append(copy)
        out = os.path.join(work, 'out')
        cmd = [soffice, '-env:UserInstallation=file://' + os.path.join(work, 'profile'), '--headless',
               '--convert-to', 'txt:Text (encoded):UTF8', '--outdir', out] + sources
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=False)
        failed = False
        for i, (source, ours, notes_file) in enumerate(triples):
            theirs_path = os.path.join(out, 'doc%d.txt' % i)
            if not os.path.exists(theirs_path):
                print('%s: LibreOffice wrote no text' % source)
                failed = True
                continue
            ours_text, notes = take_notes(read_text(ours))
            a, b = normalise(read_text(theirs_path)), normalise(ours_text)
            if a != b:
                failed = True
                print('%s: LibreOffice and %s differ' % (source, ours))
                print('\n'.join(difflib.unified_diff(a, b, 'libreoffice', 'ours', lineterm='')))
            want = [] if notes_file == '-' else [' '.join(l.split()) for l in read_text(notes_file).splitlines()
                                                  if l.strip()]
            if notes != want:
                failed = True
                print('%s: note texts %r, expected %r' % (ours, notes, want))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
