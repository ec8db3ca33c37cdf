// What styles write for the exporters: CSS declarations and the CSS sheet (against a golden file and
// Python's tinycss2), RTF control words, DocX fragments (parsed by Python's xml.etree), and the HTML list
// tags and rules of list styles. Hostile style and font names must add no rule, element or attribute.
#include "document/style/ZVStyle.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

// Colours hold blue in the high byte, so 0x0000FF is red. Red gets index 2, 0x008000 gets 3 and
// any other colour 1, which shows up below as \cf2, \brdrcf3 and \brdrcf1.
class TTables : public TCustomZVRTFTables {
public:
  int IndexOfColor(TColor color) override { return color == 0x0000FF ? 2 : color == 0x008000 ? 3 : 1; }
};

// Runs a writer on a new memory stream and returns its bytes unchanged, so the expected strings
// must match down to each space and line end.
template <class F>
std::string Written(F write) {
  TMemoryStream ms;
  write(ms);
  const std::vector<uint8_t> b = ms.ToBytes();
  return std::string(b.begin(), b.end());
}

// Python with tinycss2: the system's interpreter has it when python3-tinycss2 is installed.
const char* kPythonPrelude =
    "import sys\n"
    "try:\n"
    "    import tinycss2\n"
    "except ImportError:\n"
    "    sys.path.append('/usr/lib/python3/dist-packages')\n"
    "    try:\n"
    "        import tinycss2\n"
    "    except ImportError:\n"
    "        print('skip'); sys.exit(0)\n";

} // namespace

// With no base the style is written out in full, defaults included; with one, only what differs
// from it. The last argument puts each declaration on a line of its own, and in that form the
// transparent background is left out.
TEST(ZVStyleCss, TextStyleDeclarations) {
  TZVStyle s;
  const TFontInfo* f = s.TextStyles()->GetItem(0);
  EXPECT_EQ(Written([&](TStream& st) { f->WriteCssProps(st, nullptr, false, false, false); }),
            " font-size: 10pt; font-family: 'Arial', 'Helvetica', sans-serif; font-style: normal; font-weight: normal;"
            " color: #000000; background-color: transparent; text-decoration: none;");
  EXPECT_EQ(Written([&](TStream& st) { f->WriteCssProps(st, nullptr, false, false, true); }),
            " font-size: 10pt;\r\n font-family: 'Arial', 'Helvetica', sans-serif;\r\n font-style: normal;\r\n"
            " font-weight: normal;\r\n color: #000000;\r\n text-decoration: none;\r\n");
  // Against a base: only the differences, and "none" for a link.
  const TFontInfo* jump = s.TextStyles()->GetItem(4);
  EXPECT_EQ(Written([&](TStream& st) { jump->WriteCssProps(st, f, true, false, false); }),
            " color: #008000; text-decoration: underline;");
  EXPECT_EQ(Written([&](TStream& st) { f->WriteCssProps(st, f, true, false, false); }), " text-decoration: none;");
  // A superscript of 12 points comes out as 8pt, and Wingdings is replaced by a list of Unicode
  // fonts. The thick dotted underline becomes a 2px bottom border in its own colour, which leaves
  // the overline alone in text-decoration.
  TFontInfo g(nullptr);
  g.SubSuperScriptType = zvsssSuperScript;
  g.Size = 12;
  g.Style = fsUnderline;
  g.UnderlineType = zvutThickDotted;
  g.UnderlineColor = 0x0000FF;
  g.StyleEx = zvfsAllCaps | zvfsOverline;
  g.FontName = u"Wingdings";
  EXPECT_EQ(Written([&](TStream& st) { g.WriteCssProps(st, f, false, false, false); }),
            " font-size: 8pt; font-family: 'Arial Unicode MS', 'Lucida Sans Unicode', 'Arial', 'Helvetica', sans-serif;"
            " text-transform: uppercase; vertical-align: super; text-decoration: overline;"
            " border-bottom: dotted 2px #ff0000;");
}

// A style written against itself gives nothing. CSS puts padding and border between margin and
// text, so offset and border width are taken off the indents and spaces, and a margin does not go
// below 0.
TEST(ZVStyleCss, ParagraphDeclarations) {
  TZVStyle s;
  TParaInfo* p = s.ParaStyles()->GetItem(0);
  EXPECT_EQ(Written([&](TStream& st) { p->WriteCssProps(st, p, false, false, false); }), "");
  TParaInfo q(nullptr);
  q.Assign(*p);
  q.Options = zvpaoNoWrap | zvpaoKeepWithNext;
  EXPECT_EQ(Written([&](TStream& st) { q.WriteCssProps(st, p, false, false, false); }),
            " white-space: nowrap; page-break-after: avoid;");
  EXPECT_EQ(Written([&](TStream& st) { p->WriteCssProps(st, nullptr, false, true, false); }),
            " text-indent: 0px; padding: 0px 0px 0px 0px; margin: 0px 0px 0px 0px;");
  // The double border of width 2 takes 5 pixels in CSS. The top margin is 20 - 4 - 5 = 11, while 3
  // - 4 - 5 at the left becomes 0.
  TParaInfo b(nullptr);
  b.Border()->Style = zvbDouble;
  b.Border()->Width = 2;
  b.Border()->VisibleBorders()->Right = false;
  b.Border()->BorderOffsets()->AssignAll(4);
  b.LeftIndent = 3; // less than offset and width: a 0 margin
  b.SetSpaceBefore(20);
  b.LineSpacing = 150;
  b.Alignment = zvaJustify;
  EXPECT_EQ(Written([&](TStream& st) { b.WriteCssProps(st, nullptr, false, false, false); }),
            " text-align: justify; text-indent: 0px; line-height: 1.50; border-color: #000000; border-style: double;"
            " border-width: 5px; border-right: none; padding: 4px 4px 4px 4px; margin: 11px 0px 0px 0px;");
  // Going from b to a plain style, defaults such as border: none and line-height: 1.00 have to be
  // spelled out, or b's values would stay in force.
  EXPECT_EQ(Written([&](TStream& st) { p->WriteCssProps(st, &b, true, false, false); }),
            " text-align: left; line-height: 1.00; border: none; padding: 0px 0px 0px 0px; margin-top: 0px;"
            " margin-right: 0px; margin-bottom: 0px;");
}

// RTF counts font sizes in half-points, 12 points as \fs24, and distances in twips, 15 to a pixel,
// so a spacing of 2 is \expndtw30. With the last argument true a size of 10 is left out; with
// false it is written. A shift of -50 at 10 points is 5 points down, \dn10.
TEST(ZVStyleRtf, TextAndParagraphWords) {
  TZVStyle s;
  TTables tables;
  TFontInfo f(nullptr);
  f.Style = fsBold;
  f.Size = 12;
  f.Color = 0x0000FF;
  EXPECT_EQ(Written([&](TStream& st) { f.WriteRtfCodes(st, tables, &s, true); }), "\\b\\fs24\\cf2");
  f.Size = 10;
  EXPECT_EQ(Written([&](TStream& st) { f.WriteRtfCodes(st, tables, &s, true); }), "\\b\\cf2");
  f.Style = fsUnderline;
  f.UnderlineType = zvutThickDashed;
  f.VShift = -50;
  f.CharSpacing = 2;
  f.Color = clWindowText;
  EXPECT_EQ(Written([&](TStream& st) { f.WriteRtfCodes(st, tables, &s, false); }),
            "\\ulthdash\\dn10\\expndtw30\\fs20");

  TParaInfo p(nullptr);
  // Reads p anew at each call, so each step below builds on the settings left by those before it.
  auto rtf = [&] { return Written([&](TStream& st) { p.WriteRtfCodes(st, tables, s, "", 0); }); };
  EXPECT_EQ(rtf(), "\\fi0\\li0\\ql\\ri0\\sb0\\sa0");
  // A spacing of 150 is \sl360, where 240 is one line. The space before is 10 pixels or 150 twips,
  // and the top border's offset of 4 is taken out of it: 150 - 60 gives \sb90. An offset of 12 is
  // larger than the space and leaves \sb0.
  p.LineSpacing = 150;
  p.SetSpaceBefore(10);
  p.Border()->Style = zvbSingle;
  p.Border()->VisibleBorders()->SetValues(false, true, false, false);
  p.Border()->BorderOffsets()->Top = 4;
  EXPECT_EQ(rtf(), "\\sl360\\slmult1\\fi0\\li0\\ql\\ri0\\brdrbtw\\brdrt\\brsp60\\brdrs\\brdrcf1\\brdrw15\\sb90\\sa0");
  p.Border()->BorderOffsets()->Top = 12;
  EXPECT_NE(rtf().find("\\sb0\\sa0"), std::string::npos);
  // With this type the \sl words vanish, although LineSpacing is still 150. The thick-inside style
  // needs two words, \brdrthtnmg for left and top and the mirrored \brdrtnthmg for right and
  // bottom.
  p.LineSpacingType = zvlsSpaceBetween;
  p.Border()->Style = zvbThickInside;
  p.Border()->Color = 0x008000;
  p.Border()->VisibleBorders()->AssignAll(true);
  p.Border()->BorderOffsets()->AssignAll(0);
  EXPECT_EQ(rtf(), "\\fi0\\li0\\ql\\ri0\\brdrbtw\\brdrl\\brsp0\\brdrthtnmg\\brdrcf3\\brdrw30\\brdrt\\brsp0\\brdrthtnmg"
                   "\\brdrcf3\\brdrw30\\brdrr\\brsp0\\brdrtnthmg\\brdrcf3\\brdrw30\\brdrb\\brsp0\\brdrtnthmg\\brdrcf3"
                   "\\brdrw30\\sb150\\sa0");
  TZVTabInfo* t = p.Tabs()->AddTab();
  t->SetPosition(48);
  t->Leader = u"-";
  t->Align = zvtaRight;
  p.Tabs()->AddTab()->SetPosition(10);
  p.Border()->Style = zvbNone;
  // The text passed in takes the place of the \fi and \li words. With a text start of 10 the tab
  // at 10 is left out; the one at 48 becomes \tx720, after its alignment and leader, as RTF wants
  // them.
  EXPECT_EQ(Written([&](TStream& st) { p.WriteRtfCodes(st, tables, s, "\\fi-5", 10); }),
            "\\fi-5\\tqr\\tlhyph\\tx720\\ql\\ri0\\sb150\\sa0");
}

// The mask decides what is written, not the style: with the colour bit alone w:u has no w:val. A
// property in the mask that is off is still written, bold as w:val="0", so that it can override an
// inherited one. Markup characters in a font name become entities.
TEST(ZVStyleDocx, RunAndParagraphProperties) {
  TZVStyle s;
  TFontInfo f(nullptr);
  f.Style = fsUnderline;
  f.UnderlineType = zvutDashDotDotted;
  f.UnderlineColor = 0x0000FF;
  EXPECT_EQ(f.WriteDocxRunProps(PropBit(zvfiUnderline) | PropBit(zvfiUnderlineColor)),
            "<w:u w:val=\"dotDotDash\" w:color=\"FF0000\"/>");
  EXPECT_EQ(f.WriteDocxRunProps(PropBit(zvfiUnderlineColor)), "<w:u w:color=\"FF0000\"/>");
  f.FontName = u"A\"B<&";
  EXPECT_EQ(f.WriteDocxRunProps(PropBit(zvfiFontName) | PropBit(zvfiBold) | PropBit(zvfiBackColor)),
            "<w:rFonts w:ascii=\"A&quot;B&lt;&amp;\" w:hAnsi=\"A&quot;B&lt;&amp;\" w:cs=\"A&quot;B&lt;&amp;\"/>"
            "<w:b w:val=\"0\"/><w:bCs w:val=\"0\"/><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"auto\"/>");
  // Complex-script twins beside their Latin ones; an East Asian font in its own slot too.
  f.FontName = u"MS Mincho";
  f.Charset = 128;
  f.Style = fsItalic;
  f.Size = 12;
  EXPECT_EQ(f.WriteDocxRunProps(PropBit(zvfiFontName) | PropBit(zvfiItalic) | PropBit(zvfiSize)),
            "<w:rFonts w:ascii=\"MS Mincho\" w:hAnsi=\"MS Mincho\" w:eastAsia=\"MS Mincho\" w:cs=\"MS Mincho\"/>"
            "<w:i/><w:iCs/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>");

  TParaInfo* p = s.ParaStyles()->AddStyle();
  p->LeftIndent = 10;
  p->RightIndent = 20;
  EXPECT_EQ(p->WriteDocxParaProps(s, 0, PropBit(zvpiLeftIndent) | PropBit(zvpiRightIndent), nullptr),
            "<w:ind w:left=\"150\" w:right=\"300\"/>");
  // A negative first indent becomes a positive w:hanging, 4 * 15 = 60 twips.
  p->FirstIndent = -4;
  p->Border()->VisibleBorders()->Left = false;
  EXPECT_EQ(p->WriteDocxParaProps(s, 0, PropBit(zvpiFirstIndent) | PropBit(zvpiBorder_Style), nullptr),
            "<w:ind w:hanging=\"60\"/><w:pBdr><w:top w:val=\"none\"/><w:left w:val=\"none\"/>"
            "<w:bottom w:val=\"none\"/><w:right w:val=\"none\"/></w:pBdr>");
  // The left side, hidden above, stays none. w:sz counts eighths of a point, so 12 is 1.5 points
  // or 2 pixels. w:space is in points, 3 for 4 pixels, and stands at the top alone, as the mask
  // has no other offset.
  p->Border()->Style = zvbThickInside;
  p->Border()->BorderOffsets()->Top = 4;
  EXPECT_EQ(p->WriteDocxParaProps(s, 0, PropBit(zvpiBorder_Width) | PropBit(zvpiBorder_BO_Top), nullptr),
            "<w:pBdr><w:top w:val=\"thickThinSmallGap\" w:sz=\"12\" w:space=\"3\"/>"
            "<w:left w:val=\"none\" w:sz=\"12\"/><w:bottom w:val=\"thinThickSmallGap\" w:sz=\"12\"/>"
            "<w:right w:val=\"thinThickSmallGap\" w:sz=\"12\"/></w:pBdr>");
  // Tabs combined with the template's: the style's own replace those at the same place, the others and
  // those before the text start are cleared.
  TZVTabInfos inherited(nullptr);
  inherited.AddTab()->SetPosition(96);
  inherited.AddTab()->SetPosition(4);
  TZVTabInfo* own = p->Tabs()->AddTab();
  own->SetPosition(96);
  own->Align = zvtaCenter;
  own->Leader = u"\u00B7";
  p->Tabs()->AddTab()->SetPosition(200);
  // The inherited tab at 4 lies before the text start of 10 and is cleared at 4 * 15 = 60. The one
  // at 96 needs no clear, since the style's own tab at 1440 takes its place.
  EXPECT_EQ(p->WriteDocxParaProps(s, 10, PropBit(zvpiTabs), &inherited),
            "<w:tabs><w:tab w:val=\"clear\" w:pos=\"60\"/><w:tab w:val=\"center\" w:pos=\"1440\" w:leader=\"middleDot\"/>"
            "<w:tab w:val=\"left\" w:pos=\"3000\"/></w:tabs>");
}

// Python gets a JSON list of element and body pairs, wraps each body in a root that declares the w
// prefix, and parses it. It prints each font name as the parser decodes it, so the names must come
// back letter for letter; the final "done" shows that no fragment stopped the script.
TEST(ZVStyleDocx, FragmentsParseAsXml) {
  TZVStyle s;
  std::string json = "[";
  // Escaping quotes and backslashes is enough for JSON as long as a body has no control
  // characters. The comma after the last entry is later overwritten by the closing bracket, so at
  // least one entry must be added.
  auto add = [&](const std::string& element, const std::string& body) {
    std::string esc;
    for (char c : body) {
      if (c == '"' || c == '\\') esc += '\\';
      esc += c;
    }
    json += "[\"" + element + "\",\"" + esc + "\"],";
  };
  const UnicodeString hostile[] = {u"Arial", u"x\"/><w:evil a=\"", u"a<b>&c'd", u"</w:rPr>"};
  for (const UnicodeString& name : hostile) {
    TFontInfo f(nullptr);
    f.FontName = name;
    f.Style = fsUnderline | fsBold;
    f.UnderlineColor = 0x123456;
    add("rPr", f.WriteDocxRunProps(AllTextProperties));
  }
  TParaInfo* p = s.ParaStyles()->AddStyle();
  p->Border()->Style = zvbTriple;
  p->Tabs()->AddTab()->SetPosition(30);
  p->Tabs()->Tab(0)->Leader = u"\"<>";
  add("pPr", p->WriteDocxParaProps(s, 0, AllParagraphProperties, nullptr));
  json.back() = ']';
  auto out = qzrtest::RunPython(
      "import json, os, xml.etree.ElementTree as ET\n"
      "W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'\n"
      "for element, body in json.load(open(os.environ['QZR_INPUT'], encoding='utf-8')):\n"
      "    root = ET.fromstring('<w:%s xmlns:w=\"%s\">%s</w:%s>' % (element, W, body, element))\n"
      "    names = [c.tag.split('}')[1] for c in root]\n"
      "    if 'evil' in names: print('injected', names)\n"
      "    f = root.find('{%s}rFonts' % W)\n"
      "    if f is not None: print(f.get('{%s}ascii' % W))\n"
      "print('done')\n",
      std::vector<unsigned char>(json.begin(), json.end()));
  if (!out) GTEST_SKIP() << "python3 not available";
  EXPECT_EQ(*out, "Arial\nx\"/><w:evil a=\"\na<b>&c'd\n</w:rPr>\ndone\n");
}

// The comparison is by bytes, line ends included, so a change in the output needs a new golden
// file. By default text style 0 shares its rule with body and table; 0x04 writes it without them,
// and 0x10 leaves it out.
TEST(ZVStyleCss, StyleSheetOfANewSheetIsTheGoldenFile) {
  TZVStyle s;
  const std::string css = Written([&](TStream& st) { s.WriteStyleSheetCss(st, 0); });
  const auto golden = qzrtest::ReadAll(std::string(QZR_SOURCE_DIR) + "/tests/document/style/golden/new_sheet.css");
  EXPECT_EQ(css, std::string(golden.begin(), golden.end()));
  EXPECT_NE(css.find("body, table, .zvts0 /* Normal text */\r\n"), std::string::npos);
  const std::string noDefault = Written([&](TStream& st) { s.WriteStyleSheetCss(st, 0x04); });
  EXPECT_EQ(noDefault.find("body, table"), std::string::npos);
  EXPECT_NE(noDefault.find(".zvts0 /* Normal text */"), std::string::npos);
  EXPECT_NE(noDefault.find(".zvps0 /* Paragraph Style */"), std::string::npos);
  const std::string skip0 = Written([&](TStream& st) { s.WriteStyleSheetCss(st, 0x10); });
  EXPECT_EQ(skip0.find("zvts0"), std::string::npos);
}

// Quotes, braces, comment ends and tags go into style names, font names and a marker font. The
// script prints a line for each rule: selector, number of declarations, a mark for a bad one, and
// the font family if it contains an x. A name that got out of its string or comment would change a
// count or add a line.
TEST(ZVStyleCss, TinyCss2ParsesOurSheetAndHostileNamesAddNothing) {
  TZVStyle s;
  s.HoverColor = 0x0000FF;
  s.TextStyles()->GetItem(1)->StyleName = u"*/ } body { color: red } /*";
  s.TextStyles()->GetItem(2)->FontName = u"x'; } p { color: red; } <\\/style><script>";
  s.TextStyles()->GetItem(3)->FontName = u"\"></span><script>";
  s.ParaStyles()->GetItem(1)->StyleName = u"</style><script>alert(1)</script>";
  s.ParaStyles()->GetItem(1)->Border()->Style = zvbSingle;
  TZVListInfo* l = s.ListStyles()->AddStyle();
  TZVListLevel* lv = l->Levels()->AddLevel();
  lv->Font()->Name = u"'</style>\"";
  lv->LeftIndent = 24;
  const std::string css = Written([&](TStream& st) { s.WriteStyleSheetCss(st, 0x08); });
  const std::string spans = Written([&](TStream& st) { s.WriteStyleSheetCss(st, 0x08 | 0x20); });
  // An HTML parser ends a style element at its closing tag even inside a CSS string or comment, so
  // the output must not contain this character at all.
  EXPECT_EQ(css.find('<'), std::string::npos);
  EXPECT_EQ(spans.find('<'), std::string::npos);
  const std::string both = css + "\n/*split*/\n" + spans;
  auto out = qzrtest::RunPython(
      std::string(kPythonPrelude) +
          "import os\n"
          "text = open(os.environ['QZR_INPUT'], encoding='utf-8').read()\n"
          "for part in text.split('/*split*/'):\n"
          "    rules = tinycss2.parse_stylesheet(part, skip_comments=True, skip_whitespace=True)\n"
          "    for r in rules:\n"
          "        if r.type == 'error': print('error', r.message)\n"
          "        if r.type != 'qualified-rule': continue\n"
          "        sel = tinycss2.serialize(r.prelude).strip()\n"
          "        decls = tinycss2.parse_declaration_list(r.content, skip_comments=True, skip_whitespace=True)\n"
          "        bad = [d for d in decls if d.type == 'error']\n"
          "        fam = [tinycss2.serialize(d.value).strip() for d in decls if d.type == 'declaration' and d.name == 'font-family']\n"
          "        print(sel, len(decls), 'bad' if bad else '', fam[0] if fam and 'x' in fam[0] else '')\n",
      std::vector<unsigned char>(both.begin(), both.end()));
  if (!out) GTEST_SKIP() << "python3 not available";
  // The prelude prints this and exits normally when the module cannot be imported.
  if (*out == "skip\n") GTEST_SKIP() << "python3-tinycss2 is not installed";
  // Each hostile name stays inside its comment or string: the rules and their declarations are only ours.
  const std::string sheet =
      "hr 1  \n"
      "body, table, .zvts0 6  \n"
      ".zvts1 2  \n"
      ".zvts2 3  \"x'; } p { color: red; } <\\\\/style><script>\"\n"
      ".zvts3 3  \n"
      ".zvts4 2  \n"
      "a.zvts4:hover 1  \n"
      ".zvts5 2  \n"
      "a.zvts5:hover 1  \n"
      "p,ul,ol 4  \n"
      ".zvps1 4  \n";
  // The two sheets differ in their last rule: 0x20 writes .bullet0 where the other has .list0.
  EXPECT_EQ(*out, sheet + ".list0 4  \n" + sheet + ".bullet0 6  \n");
}

// Without CSS the list type goes into the type attribute, which a decimal list does without. With
// CSS a level takes its class from the rules that WriteCss collected, so WriteCss has to run
// first; with no rules given, the declarations go inline.
TEST(ZVStyleLists, TagsRulesAndBullets) {
  TZVStyle s;
  TZVListInfo* l = s.ListStyles()->AddStyle();
  TZVListLevel* a = l->Levels()->AddLevel();
  TZVListLevel* b = l->Levels()->AddLevel();
  b->ListType = zvlstDecimal;
  b->LeftIndent = 48;
  b->MarkerIndent = 24;
  b->FirstIndent = -24;
  b->FormatString = u"%1:s.";
  auto open = [&](TZVListLevel* lv, bool css, const std::vector<AnsiString>* rules, TZVSaveOptions o = 0) {
    return Written([&](TStream& st) { lv->WriteHtmlOpen(st, css, rules, o, s); });
  };
  EXPECT_EQ(open(b, false, nullptr), "<ol>");
  b->ListType = zvlstLowerRoman;
  EXPECT_EQ(open(b, false, nullptr), "<ol type=\"i\">");
  EXPECT_EQ(open(a, false, nullptr), "<ul type=\"disc\">");
  EXPECT_EQ(Written([&](TStream& st) { b->WriteHtmlClose(st); }), "</ol>");
  EXPECT_EQ(a->GetListCss(s), "text-indent: 0px; margin-left: 0px; list-style-position: inside; list-style-type: disc;");
  EXPECT_EQ(b->GetListCss(s),
            "text-indent: -24px; margin-left: 48px; list-style-position: outside; list-style-type: lower-roman;");
  // The indent of 48 is split into 24 of padding and 24 of margin, and the first line goes back by
  // 24 to the marker's place at 24.
  EXPECT_EQ(b->GetIndentCss(s), "text-indent: -24px; padding-left: 24px; margin-left: 24px;");
  b->FormatString = u"%1:s.";
  std::vector<AnsiString> rules;
  const std::string css = Written([&](TStream& st) { s.ListStyles()->WriteCss(&st, rules, "/* L */", 0); });
  EXPECT_EQ(css, "/* L */\r\n.list0 {" + a->GetListCss(s) + "}\r\n.list1 {" + b->GetListCss(s) + "}\r\n");
  // Letters and roman numerals keep their type in the list's own style, which LibreOffice reads.
  EXPECT_EQ(open(b, true, &rules), "<ol class=list1 style=\"list-style-type: lower-roman;\">");
  EXPECT_EQ(open(b, true, &rules, 0x2000), "<ol class=\"list1\" style=\"list-style-type: lower-roman;\">");
  b->ListType = zvlstDecimal;
  // The rule text names the list type, so rules gathered while b was lower-roman do not describe
  // it as decimal. They are written again, into a vector of their own.
  std::vector<AnsiString> decimalRules;
  (void)Written([&](TStream& st) { s.ListStyles()->WriteCss(&st, decimalRules, "/* L */", 0); });
  EXPECT_EQ(open(b, true, &decimalRules), "<ol class=list1>");
  b->ListType = zvlstLowerRoman;
  EXPECT_EQ(open(b, true, nullptr), "<ol style=\"" + b->GetListCss(s) + "\">");
  // The vector is still filled from the first call, yet the names begin at 0 again. With 0x20 the
  // rules give the markers' font and colour.
  const std::string spans = Written([&](TStream& st) { s.ListStyles()->WriteCss(&st, rules, "/* L */", 0x20); });
  EXPECT_EQ(spans, "/* L */\r\n.bullet0 {font-size: 8pt; font-family: 'Arial'; color: #000000; display: inline-block;"
                   " text-indent: 0px; min-width: 10px;}\r\n"
                   ".bullet1 {font-size: 8pt; font-family: 'Arial'; color: #000000;}\r\n");
  // Bullet recognition by font.
  struct Row {
    UnicodeString Font, Text;
    TZVListType Type;
    int Kind; // 1 disc, 2 circle, 3 square
  };
  const Row rows[] = {{u"Arial", u"o", zvlstBullet, 2},         {u"Wingdings", u"o", zvlstBullet, 0},
                      {u"Wingdings", u"\uF06C", zvlstBullet, 1}, {u"Wingdings", u"n", zvlstBullet, 3},
                      {u"Symbol", u"\u00B7", zvlstBullet, 1},    {u"Arial", u"\u25A0", zvlstUnicodeBullet, 3},
                      {u"Arial", u"\u2022\u2022", zvlstBullet, 0}, {u"Arial", u"\u2022", zvlstDecimal, 0}};
  for (const Row& r : rows) {
    TZVListLevel lv(nullptr);
    lv.ListType = r.Type;
    (r.Type == zvlstUnicodeBullet ? lv.FormatStringW : lv.FormatString) = r.Text;
    lv.Font()->Name = r.Font;
    const int kind = lv.IsDiscBullet() ? 1 : lv.IsCircleBullet() ? 2 : lv.IsSquareBullet() ? 3 : 0;
    EXPECT_EQ(kind, r.Kind) << Utf16ToUtf8(r.Font) << " " << Utf16ToUtf8(r.Text);
  }
}

TEST(ZVStyleLists, EqualityIdsAndScores) {
  // A fixed seed makes the random list ids the same in each run.
  SetZVStyleRandomSeed(3);
  TZVStyle s;
  TZVListInfo* a = s.ListStyles()->AddStyle();
  a->Levels()->AddLevel();
  a->Levels()->AddLevel()->ListType = zvlstDecimal;
  TZVListInfo* b = s.ListStyles()->AddStyle();
  b->Assign(*a);
  EXPECT_NE(a->ListId(), b->ListId()); // copies get their own id
  // The last argument decides whether ids are ignored; the copy differs in nothing else. FindOrAdd
  // returns 0, the first equal list, although b itself stands at 1.
  EXPECT_FALSE(a->IsEqual(*b, false, false));
  EXPECT_TRUE(a->IsEqual(*b, false, true));
  EXPECT_EQ(s.ListStyles()->FindOrAdd(*b, false), 0);
  a->Levels()->AddLevel();
  // A pair of levels scores 6200, and the two pairs give 12400, as the 100 added and the 100 taken
  // off cancel out. The third level of a has no partner in b.
  const int32_t level = a->Levels()->Level(0)->SimilarityValue(*b->Levels()->Level(0));
  EXPECT_EQ(level, 5000 + 100 + 11 * 100);
  EXPECT_EQ(a->SimilarityValue(*b), 2 * level + 100 - 100);
  // With this set, Assign takes over the id as well, where b got one of its own above.
  s.ListStyles()->AssignListIds = true;
  TZVListInfo* c = s.ListStyles()->AddStyle();
  c->Assign(*a);
  EXPECT_EQ(c->ListId(), a->ListId());
  // Marker fonts as text.
  TZVMarkerFont f;
  f.Name = u"Courier New";
  f.Style = fsBold | fsItalic;
  f.Color = 0x0000FF;
  f.Charset = 204;
  EXPECT_EQ(f.ToText(), u"Courier New,-11,BI,0,clRed,204");
  TZVMarkerFont g;
  // Style letters may be lower case, the colour may be hexadecimal after a $, and a seventh field
  // is ignored.
  g.FromText(u"Symbol,-16,u,2,$00FF0000,2,extra");
  EXPECT_EQ(g.Name, u"Symbol");
  EXPECT_EQ(g.Height, -16);
  EXPECT_EQ(g.Style, fsUnderline);
  EXPECT_EQ(g.Pitch, 2);
  EXPECT_EQ(g.Color, 0xFF0000);
  EXPECT_EQ(g.Charset, 2);
  // Text with a name alone leaves the height at -16, as read before.
  g.FromText(u"Only");
  EXPECT_EQ(g.Height, -16);
}
