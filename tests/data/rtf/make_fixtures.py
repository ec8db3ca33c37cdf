#!/usr/bin/env python3
"""Writes small ODT documents with zipfile and has LibreOffice turn them into RTF (one soffice call for all
files), then has it turn those RTF files into UTF-8 text (a second call): the RTF reader's fixtures and
their expected text. declared.json records what each document declares (fonts, colours, styles, list
levels), which the reader's tables must hold.

Run: python3 make_fixtures.py [OUTDIR]   (default: the folder of this script; needs soffice on PATH)
"""
import json, os, shutil, struct, subprocess, sys, tempfile, zipfile, zlib

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
      'xmlns:xlink="http://www.w3.org/1999/xlink" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:loext="urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0" office:version="1.3"')


def png_bytes(w, h, rgb):
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    raw = b''.join(b'\x00' + bytes(rgb) * w for _ in range(h))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def font_decls(fonts):
    return ''.join('<style:font-face style:name="%s" svg:font-family="%s"/>' % (f, f) for f in fonts)


def write_odt(path, body, auto_styles='', styles='', fonts=(), master='', pictures=None):
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content %s>'
               '<office:font-face-decls>%s</office:font-face-decls>'
               '<office:automatic-styles>%s</office:automatic-styles>'
               '<office:body><office:text>%s</office:text></office:body></office:document-content>'
               % (NS, font_decls(fonts), auto_styles, body))
    styles_xml = ('<?xml version="1.0" encoding="UTF-8"?><office:document-styles %s>'
                  '<office:font-face-decls>%s</office:font-face-decls>'
                  '<office:styles>%s</office:styles>'
                  '<office:automatic-styles><style:page-layout style:name="pm1"><style:page-layout-properties '
                  'fo:page-width="21cm" fo:page-height="29.7cm"/><style:header-style/><style:footer-style/>'
                  '</style:page-layout></office:automatic-styles>'
                  '<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">%s'
                  '</style:master-page></office:master-styles></office:document-styles>'
                  % (NS, font_decls(fonts), styles, master))
    files = ['<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>',
             '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>',
             '<manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/>']
    for name in (pictures or {}):
        files.append('<manifest:file-entry manifest:full-path="Pictures/%s" manifest:media-type="image/png"/>' % name)
    manifest = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
                'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">%s'
                '</manifest:manifest>' % ''.join(files))
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.text')
        z.writestr('content.xml', content, zipfile.ZIP_DEFLATED)
        z.writestr('styles.xml', styles_xml, zipfile.ZIP_DEFLATED)
        z.writestr('META-INF/manifest.xml', manifest, zipfile.ZIP_DEFLATED)
        for name, data in (pictures or {}).items():
            z.writestr('Pictures/' + name, data)


def p(text, style='P0'):
    return '<text:p text:style-name="%s">%s</text:p>' % (style, text)


def span(text, style):
    return '<text:span text:style-name="%s">%s</text:span>' % (style, text)


def text_style(name, **props):
    attrs = ' '.join('%s="%s"' % (k.replace('_', ':', 1).replace('_', '-'), v) for k, v in props.items())
    return '<style:style style:name="%s" style:family="text"><style:text-properties %s/></style:style>' % (name, attrs)


def para_style(name, parent='', **props):
    attrs = ' '.join('%s="%s"' % (k.replace('_', ':', 1).replace('_', '-'), v) for k, v in props.items())
    par = ' style:parent-style-name="%s"' % parent if parent else ''
    return ('<style:style style:name="%s" style:family="paragraph"%s><style:text-properties %s/></style:style>'
            % (name, par, attrs))


def fixtures():
    out = {}
    P0 = para_style('P0', fo_font_size='12pt', style_font_name='Liberation Serif')
    # runs: character formatting
    out['runs'] = dict(
        body=p('Plain words then ' + span('bold words', 'T1') + ' and ' + span('italic words', 'T2') + ' and ' +
               span('underlined', 'T3') + ' text.') +
             p('Second paragraph with ' + span('big', 'T4') + ' and ' + span('struck', 'T5') + ' words.') +
             p('') + p('After an empty paragraph.'),
        auto=P0 + text_style('T1', fo_font_weight='bold') + text_style('T2', fo_font_style='italic') +
             text_style('T3', style_text_underline_style='solid', style_text_underline_width='auto',
                        style_text_underline_color='font-color') +
             text_style('T4', fo_font_size='20pt') + text_style('T5', style_text_line_through_style='solid'),
        fonts=['Liberation Serif'], declared={'fonts': ['Liberation Serif']})
    # charsets: text in several scripts and fonts
    out['charsets'] = dict(
        body=p('Français déjà vu, naïve café.') + p(span('Ελληνικά γράμματα', 'T1')) +
             p(span('Русский текст здесь', 'T2')) + p(span('中文字符测试', 'T3')) + p(span('日本語のテキスト', 'T4')) +
             p('Euro € and dash – quotes “x”.'),
        auto=P0 + text_style('T1', style_font_name='DejaVu Sans') + text_style('T2', style_font_name='Liberation Sans') +
             text_style('T3', style_font_name_asian='Noto Sans CJK SC', style_language_asian='zh',
                        style_country_asian='CN') +
             text_style('T4', style_font_name_asian='Noto Sans CJK JP', style_language_asian='ja', style_country_asian='JP'),
        fonts=['Liberation Serif', 'DejaVu Sans', 'Liberation Sans'],
        declared={'fonts': ['Liberation Serif', 'DejaVu Sans', 'Liberation Sans']})
    # colours
    out['colours'] = dict(
        body=p(span('Red text', 'T1') + ' ' + span('green text', 'T2') + ' ' + span('blue on yellow', 'T3')),
        auto=P0 + text_style('T1', fo_color='#ff0000') + text_style('T2', fo_color='#00ff00') +
             text_style('T3', fo_color='#0000ff', fo_background_color='#ffff00'),
        fonts=['Liberation Serif'], declared={'colours': ['0000FF', '00FF00', 'FF0000', '00FFFF']})
    # styles
    out['styles'] = dict(
        body=p('My Heading Text', 'MyHeading') + p('Body under the heading.', 'MyBody') + p('Quoted words.', 'MyQuote'),
        auto='', styles=para_style('MyHeading', fo_font_size='18pt', fo_font_weight='bold') +
                        para_style('MyBody', fo_font_size='11pt') + para_style('MyQuote', 'MyBody', fo_font_style='italic'),
        fonts=['Liberation Serif'], declared={'styles': ['MyHeading', 'MyBody', 'MyQuote']})
    # lists
    lst = ('<text:list-style style:name="L1">'
           '<text:list-level-style-bullet text:level="1" text:bullet-char="•"><style:list-level-properties/>'
           '</text:list-level-style-bullet>'
           '<text:list-level-style-number text:level="2" style:num-format="1" style:num-suffix=".">'
           '<style:list-level-properties/></text:list-level-style-number>'
           '<text:list-level-style-number text:level="3" style:num-format="i" style:num-suffix=")">'
           '<style:list-level-properties/></text:list-level-style-number></text:list-style>')
    out['lists'] = dict(
        body=p('Before the list.') +
             '<text:list text:style-name="L1"><text:list-item>' + p('First bullet') +
             '<text:list><text:list-item>' + p('Numbered one') + '</text:list-item><text:list-item>' + p('Numbered two') +
             '<text:list><text:list-item>' + p('Roman deep') + '</text:list-item></text:list>' +
             '</text:list-item></text:list></text:list-item><text:list-item>' + p('Second bullet') +
             '</text:list-item></text:list>' + p('After the list.'),
        auto=P0 + lst, fonts=['Liberation Serif'], declared={'list_levels': [6, 1, 4]})
    # tables, one nested
    cell = lambda t: '<table:table-cell office:value-type="string">%s</table:table-cell>' % t
    inner = ('<table:table table:name="Inner"><table:table-column table:number-columns-repeated="2"/>'
             '<table:table-row>' + cell(p('inner one')) + cell(p('inner two')) + '</table:table-row></table:table>')
    out['tables'] = dict(
        body=p('Before the table.') +
             '<table:table table:name="T1"><table:table-column table:number-columns-repeated="3"/>'
             '<table:table-row>' + cell(p('alpha')) + cell(p('beta')) + cell(p('gamma')) + '</table:table-row>'
             '<table:table-row>' + cell(p('delta')) + cell(p('epsilon') + inner) + cell(p('zeta')) + '</table:table-row>'
             '</table:table>' + p('After the table.'),
        auto=P0, fonts=['Liberation Serif'], declared={})
    # links and bookmarks
    out['links'] = dict(
        body=p('See <text:a xlink:type="simple" xlink:href="https://example.org/page">the example page</text:a> now.') +
             p('<text:bookmark-start text:name="mark1"/>Marked words<text:bookmark-end text:name="mark1"/> here.') +
             p('Jump <text:a xlink:type="simple" xlink:href="#mark1">to the mark</text:a>.'),
        auto=P0, fonts=['Liberation Serif'], declared={'bookmarks': ['mark1']})
    # notes
    out['notes'] = dict(
        body=p('Text with a note<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>1</text:note-citation>'
               '<text:note-body>' + p('The note body.') + '</text:note-body></text:note> and more text.') +
             p('Second paragraph.'),
        auto=P0, fonts=['Liberation Serif'], declared={'notes': 1})
    # headers and footers
    out['headers'] = dict(
        body=p('Main text of the page.'), auto=P0, fonts=['Liberation Serif'],
        master='<style:header>' + p('Header words') + '</style:header><style:footer>' + p('Footer words') + '</style:footer>',
        declared={'header': 'Header words', 'footer': 'Footer words'})
    # pictures
    out['pictures'] = dict(
        body=p('Picture follows: <draw:frame draw:name="img1" text:anchor-type="as-char" svg:width="2cm" svg:height="1cm">'
               '<draw:image xlink:href="Pictures/red.png" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/>'
               '</draw:frame> end.'),
        auto=P0, fonts=['Liberation Serif'], pictures={'red.png': png_bytes(4, 2, (255, 0, 0))},
        declared={'pictures': 1})
    return out


def main():
    outdir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
    work = tempfile.mkdtemp(prefix='rtffix')
    try:
        declared = {}
        odts = []
        for name, f in fixtures().items():
            path = os.path.join(work, name + '.odt')
            write_odt(path, f['body'], f.get('auto', ''), f.get('styles', ''), f.get('fonts', ()), f.get('master', ''),
                      f.get('pictures'))
            odts.append(path)
            declared[name] = f['declared']
        profile = 'file://' + os.path.join(work, 'profile')
        soffice = ['soffice', '-env:UserInstallation=' + profile, '--headless', '--norestore']
        subprocess.run(soffice + ['--convert-to', 'rtf', '--outdir', outdir] + odts, check=True,
                       stdout=subprocess.DEVNULL, timeout=600)
        rtfs = [os.path.join(outdir, os.path.basename(o)[:-4] + '.rtf') for o in odts]
        txtdir = os.path.join(work, 'txt')
        subprocess.run(soffice + ['--convert-to', 'txt:Text (encoded):UTF8', '--outdir', txtdir] + rtfs, check=True,
                       stdout=subprocess.DEVNULL, timeout=600)
        for r in rtfs:
            base = os.path.basename(r)[:-4]
            shutil.copy(os.path.join(txtdir, base + '.txt'), os.path.join(outdir, base + '.expected.txt'))
        with open(os.path.join(outdir, 'declared.json'), 'w') as f:
            json.dump(declared, f, indent=1, sort_keys=True)
            f.write('\n')
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
