#!/usr/bin/env python3
"""Prints where LibreOffice puts the words of a DocX file: one output line per laid-out text line, as
"x word x word ...", x being the word's left edge in pixels at 96 dpi from the page's left edge.
Exit status 77 when LibreOffice or pdftotext is missing."""
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile


def main():
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    pdftotext = shutil.which("pdftotext")
    if not soffice or not pdftotext:
        print("LibreOffice or pdftotext is missing")
        return 77
    docx = sys.argv[1]
    with tempfile.TemporaryDirectory() as out:
        profile = "file://" + os.path.join(out, "profile")
        subprocess.run([soffice, "-env:UserInstallation=" + profile, "--headless", "--convert-to", "pdf",
                        "--outdir", out, docx], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=180)
        pdf = os.path.join(out, os.path.splitext(os.path.basename(docx))[0] + ".pdf")
        layout = subprocess.run([pdftotext, "-bbox-layout", pdf, "-"], check=True, capture_output=True,
                                text=True).stdout
    for line in re.findall(r"<line[^>]*>(.*?)</line>", layout, re.S):
        words = re.findall(r'<word xMin="([0-9.]+)"[^>]*>(.*?)</word>', line, re.S)
        print(" ".join("%.1f %s" % (float(x) * 96 / 72, html.unescape(w)) for x, w in words))
    return 0


if __name__ == "__main__":
    sys.exit(main())
