// Format helpers: tables of inputs and the texts the writers expect, with Python's html.unescape,
// html.parser and XML parser as independent judges of the escaping, and its codecs for RTF fallbacks.
#include "document/base/ZVFuncs.h"

#include "document/base/ZVErrors.h"
#include "document/graphics/ZVRecordingCanvas.h"
#include "platform/ByteIO.h"
#include "platform/CodePages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>

using namespace qzr;

namespace {

// Pins the exact output of the HTML, XML, WordprocessingML and RTF helpers, and of the path, unit
// and picture helpers beside them. Escaping is also checked by a round trip: generated texts are
// escaped here, sent as one JSON array to a Python script and decoded there, and the script prints
// a line for each mismatch before a closing "done". Those checks are skipped when Python gives no
// answer. Picture checks build an icon file byte by byte, convert it and compare pixels after
// saving and reloading. The system code pages and the pixels-per-inch override outlive a test, so
// a test that sets them must put them back.
std::string U8(const UnicodeString& s) { return Utf16ToUtf8(s); }
std::string Raw(std::u16string_view s) { return UnicodeToRawString(s); }

// Text as a JSON string, every character outside printable ASCII escaped.
std::string Json(const UnicodeString& s) {
  std::string r = "\"";
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      r.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      r += buf;
    }
  }
  return r + "\"";
}

// Python judges: one text per line in, one answer per line out.
std::vector<std::string> AskPython(const std::string& script, const std::vector<std::string>& lines) {
  // A text that itself holds a line break would reach the script as two lines. An empty result
  // stands both for no Python and for a script that printed nothing, so callers can skip on it but
  // can't tell the two apart.
  std::string joined;
  for (const auto& l : lines) joined += l + "\n";
  auto out = qzrtest::RunPython(script, std::vector<unsigned char>(joined.begin(), joined.end()));
  std::vector<std::string> result;
  if (!out) return result;
  size_t start = 0;
  // Only text closed by a line break counts as an answer: "a\nb" gives just "a".
  for (size_t p; (p = out->find('\n', start)) != std::string::npos; start = p + 1)
    result.push_back(out->substr(start, p - start));
  return result;
}

// The fixed seed and the plain remainder, instead of a library distribution, give the same texts
// on every platform, so a failure can be repeated. Texts of length 0 can occur, since the length
// is 0 to 11. The pool has neither digits nor an x, so it can't spell a numeric character
// reference, a form that the judges' expected values don't allow for.
std::vector<UnicodeString> NastyTexts() {
  std::vector<UnicodeString> texts = {u"plain",          u"a  b",         u"    ",       u"x&y<z>w",
                                      u"say \"hi\" & 'bye'", u"&amp; stays?", u"tab\there", u"caf\u00e9 \u4e2d\u6587",
                                      u"\u00a0nbsp\u00a0", u"end  ",       u"<b>&nbsp;</b>"};
  std::mt19937 rng(11);
  const char16_t pool[] = u" &<>\"'ab;#\u00e9\u00a0\u20ac";
  for (int i = 0; i < 40; ++i) {
    UnicodeString s;
    // The 1 taken off leaves out the literal's terminating zero, a character that XML can't carry.
    for (int k = 0, n = static_cast<int>(rng() % 12); k < n; ++k) s.push_back(pool[rng() % (std::size(pool) - 1)]);
    texts.push_back(s);
  }
  return texts;
}

} // namespace

// ----- Numbers, tags and text -----------------------------------------------------------------------------

TEST(ZVFuncsNumbers, RomanAlphaAndTwoThirds) {
  // Letters count without a zero digit: 26 is Z, 27 starts again at AA, and 703 = 676 + 26 + 1 is
  // AAA. 1999 gives BXW, as 2*676 + 24*26 + 23. Zero and negative counters have no numeral: "?" in
  // Roman, empty in letters.
  struct {
    int64_t n;
    const char16_t* roman;
    const char16_t* alpha;
  } cases[] = {{0, u"?", u""},       {-5, u"?", u""},        {1, u"I", u"A"},       {14, u"XIV", u"N"},
               {26, u"XXVI", u"Z"},  {27, u"XXVII", u"AA"},  {28, u"XXVIII", u"AB"}, {52, u"LII", u"AZ"},
               {53, u"LIII", u"BA"}, {702, u"DCCII", u"ZZ"}, {703, u"DCCIII", u"AAA"}, {1999, u"MCMXCIX", u"BXW"},
               {4000, u"MMMM", u"EWV"}};
  for (const auto& c : cases) {
    EXPECT_EQ(IntToRoman(c.n), c.roman) << c.n;
    EXPECT_EQ(IntToAlpha(c.n), c.alpha) << c.n;
  }
  // Absurd counters stay small and never overflow.
  EXPECT_EQ(IntToRoman(MaxRomanValue).size(), 1000u);
  // Past the Roman limit the number is written in plain decimal digits, so the length can't grow
  // with the value.
  EXPECT_EQ(IntToRoman(2147483647), u"2147483647");
  EXPECT_EQ(IntToRoman(INT64_MAX), u"9223372036854775807");
  // Thirteen letters reach about 2.6e18 and INT64_MAX is about 9.2e18, so a fourteenth letter is
  // needed.
  EXPECT_EQ(IntToAlpha(INT64_MAX).size(), 14u);
  // Rounds to the nearest whole number: 5 gives 3.33 and so 3, 10 gives 6.67 and so 7. Thirds
  // never fall on a half, so there is no tie to settle.
  const int64_t twoThirds[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {6, 4}, {10, 7}, {11, 7}, {12, 8}};
  for (const auto& t : twoThirds) EXPECT_EQ(TwoThirdsRounded(t[0]), t[1]) << t[0];
  // Doubling this value first would overflow 64 bits, so the case rules out a plain 2 * n / 3 in
  // int64_t.
  EXPECT_EQ(TwoThirdsRounded(INT64_MAX), 6148914691236517205);
  EXPECT_EQ(SignOf(-7), -1);
  EXPECT_EQ(SignOf(0), 0);
  EXPECT_EQ(HexDigitValue(u'f'), 15);
  EXPECT_EQ(HexDigitValue(u'B'), 11);
  EXPECT_FALSE(IsHexDigit(u'g'));
}

TEST(ZVFuncsText, ReplacementTabsAndLists) {
  AnsiString s = "a&b&c";
  ReplaceAllForward(s, "&", "&amp;");
  EXPECT_EQ(s, "a&amp;b&amp;c");
  // Searching from the start again: "aab" -> "ab" -> "b".
  s = "aab";
  ReplaceAll(s, "ab", "b");
  EXPECT_EQ(s, "b");
  // A replacement holding its pattern would never end: done forward instead. An empty pattern: unchanged.
  s = "a&b";
  ReplaceAll(s, "&", "&amp;");
  EXPECT_EQ(s, "a&amp;b");
  ReplaceAll(s, "", "x");
  EXPECT_EQ(s, "a&amp;b");
  // Shows the repeated search in the wide version: "..." becomes ".." and then ".". A single
  // forward pass would leave "1.2..3".
  UnicodeString w = u"1..2...3";
  ReplaceAllW(w, u"..", u".");
  EXPECT_EQ(w, u"1.2.3");
  // A tab becomes a fixed number of blanks wherever it stands; it does not run to the next tab
  // stop, which would give two blanks after the "a".
  EXPECT_EQ(ExpandTabsAnsi("a\tb", 3), "a   b");
  EXPECT_EQ(ExpandTabsAnsi("a\tb", 0), "ab");
  EXPECT_EQ(ExpandTabsRawUnicode(Raw(u"\t\u4e2d"), 2), Raw(u"  \u4e2d"));
  EXPECT_THROW(ExpandTabsRawUnicode("abc", 1), EZevoVeveError);
  w = u"a-b_c\u00e9-";
  ReplaceCharsInSet(w, u' ', "-_");
  EXPECT_EQ(w, u"a b c\u00e9 ");
  s = "a{b}";
  InsertCharBeforeSet(s, '\\', "{}");
  EXPECT_EQ(s, "a\\{b\\}");
  // The separator goes in only between two non-empty parts: none before the first item, and an
  // empty item adds nothing, so no stray blank is left before "; y".
  AnsiString list;
  AppendWithSpace(list, "x");
  AppendWithSpace(list, "");
  AppendWithSeparator(list, "y", "; ");
  EXPECT_EQ(list, "x; y");
  EXPECT_EQ(BackslashesToSlashes(u"C:\\a\\b"), u"C:/a/b");
  EXPECT_EQ(MakeBookmarkName(u"Ch 1.2-\u00e9\u4e2d!"), u"Ch_1_2_\u00e9\u4e2d_");
  EXPECT_TRUE(ZVTagsEqual(u"Tag", u"Tag", 0));
  EXPECT_FALSE(ZVTagsEqual(u"Tag", u"tag", 0));
}

// ----- Colours --------------------------------------------------------------------------------------------

TEST(ZVFuncsColors, Notations) {
  // A colour holds red in its lowest byte, so 0x0000FF is red and 0x123456 is written as 563412.
  // The two named values must not be read as RGB. No colour gives empty text in HTML,
  // "transparent" in CSS and "auto" in DocX, while the window text colour is black in HTML but
  // "auto" in DocX.
  const TColor clNoneC = 0x1FFFFFFF, clWindowText = clWindowTextColor;
  const TColor clBtnFace = static_cast<TColor>(0xFF00000Fu);
  EXPECT_EQ(HtmlColorText(0x0000FF, false), "#ff0000");
  EXPECT_EQ(HtmlColorText(0x123456, true), "\"#563412\"");
  EXPECT_EQ(HtmlColorText(clWindowText, false), "#000000");
  EXPECT_EQ(HtmlColorText(clNoneC, true), "");
  EXPECT_EQ(HtmlColorTextW(0x00FF00, false), u"#00ff00");
  EXPECT_EQ(CssColorText(clNoneC), "transparent");
  EXPECT_EQ(CssColorText(0xFF0000), "#0000ff");
  EXPECT_EQ(DocxColorText(0x0000FF), "FF0000");
  EXPECT_EQ(DocxColorText(clNoneC), "auto");
  EXPECT_EQ(DocxColorText(clWindowText), "auto");
  EXPECT_EQ(Luminance(0xFFFFFF), 255);
  // Red weighs about 0.299 in brightness: 255 * 0.299 is 76, which is the 0x4C in each byte of the
  // grey below.
  EXPECT_EQ(Luminance(0x0000FF), 76);
  EXPECT_EQ(Luminance(0x808080), 128);
  EXPECT_EQ(GrayColor(0x0000FF), 0x4C4C4C);
  EXPECT_EQ(GrayColor(clNoneC), clNoneC);
  EXPECT_EQ(PrinterColor(clBtnFace), 0xC0C0C0);
  EXPECT_EQ(PrinterColor(clWindowText), 0);
  EXPECT_EQ(PrinterColor(0x123456), 0x123456);
  // Text and background part ways in black and white: 0x123456 becomes black as text but white as
  // background, or the text would vanish. A system colour is resolved to its printer colour before
  // it is greyed. No colour stays no colour, so an absent background does not turn into a white
  // one.
  struct {
    TColor color;
    TZVColorMode mode;
    TColor fore, back;
  } modes[] = {{0x123456, zvcmColor, 0x123456, 0x123456},
               {clBtnFace, zvcmPrinterColor, 0xC0C0C0, 0xC0C0C0},
               {clBtnFace, zvcmGrayScale, 0xC0C0C0, 0xC0C0C0},
               {0x123456, zvcmBlackAndWhite, 0, 0xFFFFFF},
               {0xFFFFFF, zvcmBlackOnWhite, 0xFFFFFF, 0xFFFFFF},
               {clNoneC, zvcmBlackAndWhite, clNoneC, clNoneC}};
  for (const auto& m : modes) {
    EXPECT_EQ(ColorForMode(m.color, m.mode), m.fore) << m.mode;
    EXPECT_EQ(BackColorForMode(m.color, m.mode), m.back) << m.mode;
  }
}

// ----- HTML -----------------------------------------------------------------------------------------------

TEST(ZVFuncsHtml, EscapingTable) {
  // In a run of blanks each one followed by another becomes &nbsp; and the last stays plain, so a
  // line can still break there: four blanks give three &nbsp; and a blank. The first flag passes
  // the text through as ready HTML; the second also protects a blank at the very end.
  EXPECT_EQ(HtmlEscapeText("a  b", false, false), "a&nbsp; b");
  EXPECT_EQ(HtmlEscapeText("a    b", false, false), "a&nbsp;&nbsp;&nbsp; b");
  EXPECT_EQ(HtmlEscapeText("a ", false, true), "a&nbsp;");
  EXPECT_EQ(HtmlEscapeText("x&y<z", false, false), "x&amp;y&lt;z");
  EXPECT_EQ(HtmlEscapeText("<b>", true, true), "<b>");
  EXPECT_EQ(HtmlEscapeTextW(u"say \"a  b\""), u"say &quot;a&nbsp; b&quot;");
  // The raw Unicode writers alternate instead, starting with a plain blank: four blanks give
  // blank, &nbsp;, blank, &nbsp;. Both patterns keep the width in a browser, so don't expect the
  // same text from the two families.
  EXPECT_EQ(RawUnicodeToHTMLEntities(Raw(u"a  b"), false, false), "a &nbsp;b");
  EXPECT_EQ(RawUnicodeToHTMLEntities(Raw(u"    "), false, false), " &nbsp; &nbsp;");
  EXPECT_EQ(RawUnicodeToHTMLEntities(Raw(u"\u00e9"), false, false), "&#233;");
  EXPECT_EQ(RawUnicodeToHTMLEntities(Raw(u"\u00a0"), false, false), "&nbsp;");
  EXPECT_EQ(RawUnicodeToHTMLEntities(Raw(u"a "), false, true), "a&nbsp;");
  EXPECT_EQ(RawUnicodeToHTMLEntities(Raw(u"<i>"), true, false), "<i>");
  // The last character is a surrogate pair in UTF-16 and must come out as one four-byte sequence,
  // not as two encoded halves.
  EXPECT_EQ(RawUnicodeToHTMLUTF8(Raw(u"\u00e9  <\U0001F600"), false, false), "\xC3\xA9 &nbsp;&lt;\xF0\x9F\x98\x80");
  EXPECT_EQ(RawUnicodeToHTMLUTF8(Raw(u"<\u00e9>"), true, false), "<\xC3\xA9>");
  // Quotes stay as they are here, so this form suits element content and not attribute values. The
  // attribute form below escapes quotes and keeps a reference that is already there: "&amp;" stays
  // and the lone "&" becomes "&amp;".
  EXPECT_EQ(XmlEscape("a<&>\""), "a&lt;&amp;&gt;\"");
  EXPECT_EQ(XmlEscapeUtf8(u"\u00e9&"), "\xC3\xA9&amp;");
  EXPECT_EQ(XmlAttributeEscape("a\"b&amp;c&d"), "a&quot;b&amp;c&amp;d");
  // Raw Unicode text takes two bytes per unit, so three bytes can't be valid and are refused.
  EXPECT_THROW(RawUnicodeToHTMLEntities("abc", false, false), EZevoVeveError);
}

TEST(ZVFuncsHtml, EscapedTextUnescapesToTheOriginal) {
  // Python's html.unescape judges every escaping form; "&nbsp;" comes back as U+00A0, taken as a blank.
  std::string json = "[";
  for (const auto& t : NastyTexts()) {
    json += "[" + Json(t);
    json += "," + Json(Utf8ToUtf16(HtmlEscapeText(U8(t), false, true)));
    json += "," + Json(HtmlEscapeTextW(t));
    json += "," + Json(AsciiToUtf16(RawUnicodeToHTMLEntities(Raw(t), false, true)));
    json += "," + Json(Utf8ToUtf16(RawUnicodeToHTMLUTF8(Raw(t), false, true))) + "],";
  }
  // Each row ended in a comma; the last one becomes the closing bracket. This needs at least one
  // row, or the opening bracket would be overwritten.
  json.back() = ']';
  // A printed number tells which escaping failed, counted from 0 in the order the forms were added
  // to the row. Since both sides turn U+00A0 into a blank, this check can't tell a no-break space
  // of the text from one put in by the escaping. The "done" line proves that the script reached
  // its end and did not stop at an error.
  auto out = qzrtest::RunPython(
      "import html,json,os\n"
      "for row in json.load(open(os.environ['QZR_INPUT'],encoding='utf-8')):\n"
      "    want = row[0].replace('\\xa0',' ')\n"
      "    for k, e in enumerate(row[1:]):\n"
      "        if html.unescape(e).replace('\\xa0',' ') != want: print(k, repr(row[0]), repr(e))\n"
      "print('done')\n",
      std::vector<unsigned char>(json.begin(), json.end()));
  if (!out) GTEST_SKIP() << "python3 not available";
  EXPECT_EQ(*out, "done\n");
}

TEST(ZVFuncsHtml, FontTags) {
  constexpr TZVSaveOptions kXHTML = 0x2000;
  TZVFontTagInfo base;
  base.Size = 10;
  base.Color = clWindowTextColor;
  base.FontName = u"Arial";
  base.Style = zvfsItalicBit;
  TZVFontTagInfo s = base;
  s.Size = 12;
  s.Color = 0x0000FF;
  s.Style = zvfsBoldBit | zvfsUnderlineBit;
  s.SubSuperScriptType = 2;
  // Tags express the difference from the base. With the flag true, the base's italic is closed
  // first and reopened by the closing call, and the equal face is left out. With it false, the
  // face is written even though it is equal and the base's italic is not touched. The opening and
  // closing calls must get the same styles and flag, or the tags won't pair up.
  EXPECT_EQ(HtmlOpenFontTags(s, base, true, 0), u"<font size=3 color=\"#ff0000\"></i><b><u><sup>");
  EXPECT_EQ(HtmlCloseFontTags(s, base, true), u"</sup></u></b><i></font>");
  EXPECT_EQ(HtmlOpenFontTags(s, base, false, kXHTML),
            u"<font size=\"3\" color=\"#ff0000\" face=\"Arial\"><b><u><sup>");
  EXPECT_EQ(HtmlCloseFontTags(s, base, false), u"</sup></u></b></font>");
  // Only a different case of the face name: no tag; a negative shift is a subscript.
  TZVFontTagInfo t = base;
  t.FontName = u"ARIAL";
  t.VShift = -30;
  EXPECT_EQ(HtmlOpenFontTags(t, base, true, 0), u"<sub>");
  EXPECT_EQ(HtmlCloseFontTags(t, base, true), u"</sub>");
  // A face name with a quote cannot break out of its attribute; a colour without notation is left out.
  t.FontName = u"Evil\" onload=\"x";
  t.Color = 0x1FFFFFFF;
  EXPECT_EQ(HtmlOpenFontTags(t, base, true, 0), u"<font face=\"Evil&quot; onload=&quot;x\"><sub>");
  EXPECT_EQ(HtmlCloseFontTags(t, base, true), u"</sub></font>");

  TZVFontTagInfo marker = base;
  marker.Style = zvfsBoldBit;
  marker.FontName = u"Symbol";
  // For markers the flag decides about the face alone: the base's italic is closed and reopened
  // either way, unlike in the calls above.
  EXPECT_EQ(HtmlOpenMarkerFontTags(marker, base, false, 0), u"</i><b>");
  EXPECT_EQ(HtmlOpenMarkerFontTags(marker, base, true, 0), u"<font face=\"Symbol\"></i><b>");
  EXPECT_EQ(HtmlCloseMarkerFontTags(marker, base, true), u"</b><i></font>");
  EXPECT_EQ(HtmlCloseMarkerFontTags(marker, base, false), u"</b><i>");
  // The pairs 8 and 9, and 24 and 25, lie on the two sides of a step; 25 points already takes the
  // largest HTML size, 7.
  const int sizes[][2] = {{6, 1}, {8, 1}, {9, 2}, {10, 2}, {12, 3}, {14, 4}, {18, 5}, {24, 6}, {25, 7}};
  for (const auto& z : sizes) EXPECT_EQ(HtmlFontSizeOf(z[0]), z[1]) << z[0];
}

TEST(ZVFuncsHtml, MarkerFontCss) {
  TZVFontTagInfo f;
  f.Size = 8;
  f.Color = 0x0000FF;
  f.FontName = u"O'Neil";
  f.Style = zvfsBoldBit | zvfsUnderlineBit | zvfsStrikeOutBit;
  // The blank after \27 belongs to the CSS escape and is swallowed by the reader. Without it, a
  // following letter such as A to F would be read as a further hex digit.
  EXPECT_EQ(CssMarkerFontText(f, true),
            u"font-weight: bold; font-size: 8pt; font-family: 'O\\27 Neil'; "
            u"text-decoration: underline line-through; color: #ff0000;");
  // Neither a style element nor a double-quoted style attribute can be ended by the name.
  f.FontName = u"a\"</style>\\";
  EXPECT_EQ(CssMarkerFontText(f, true),
            u"font-weight: bold; font-size: 8pt; font-family: 'a\\22 \\3C /style\\3E \\5C '; "
            u"text-decoration: underline line-through; color: #ff0000;");
  EXPECT_EQ(CssCommentText(u"a */ b </style>"), u"a * / b \\3C/style>");
  // With no point size the height is used instead, in pixels. The symbol font name is recognised
  // in lower case too and gives way to a list of Unicode fonts; with the flag false no family is
  // written.
  f.Size = 0;
  f.Height = 11;
  f.Style = zvfsItalicBit;
  f.FontName = u"wingdings";
  EXPECT_EQ(CssMarkerFontText(f, true),
            u"font-style: italic; font-size: 11px; font-family: 'Arial Unicode MS', 'Lucida Sans Unicode', "
            u"'Arial'; color: #ff0000;");
  EXPECT_EQ(CssMarkerFontText(f, false), u"font-style: italic; font-size: 11px; color: #ff0000;");
}

TEST(ZVFuncsHtml, CharsetsXhtmlAndUrlEscapes) {
  const std::pair<int, const char*> charsets[] = {{0, "Windows-1252"}, {1, ""}, {128, "shift_jis"}, {204, "Windows-1251"},
                                                  {238, "Windows-1250"}, {255, "ascii"}, {77, ""}};
  for (const auto& c : charsets) EXPECT_EQ(CharsetToHtmlCharset(c.first), c.second) << c.first;
  constexpr TZVSaveOptions kXHTML = 0x2000;
  EXPECT_EQ(XhtmlEmptyTagEnd(kXHTML), " /");
  EXPECT_EQ(XhtmlEmptyTagEnd(0), "");
  EXPECT_EQ(XhtmlBoolAttribute("checked", kXHTML), "checked=\"checked\"");
  EXPECT_EQ(XhtmlBoolAttribute("checked", 0), "checked");
  EXPECT_EQ(XhtmlIntValue(5, kXHTML), "\"5\"");
  EXPECT_EQ(XhtmlIntValueW(-5, 0), u"-5");
  // A value already in quotes is not quoted again, while a quote inside a bare value is escaped so
  // that it can't end the attribute.
  EXPECT_EQ(XhtmlQuoteValue("\"x\"", kXHTML), "\"x\"");
  EXPECT_EQ(XhtmlQuoteValue("50%", kXHTML), "\"50%\"");
  EXPECT_EQ(XhtmlQuoteValue("a\"b", kXHTML), "\"a&quot;b\"");
  EXPECT_EQ(XhtmlQuoteValue("a", 0), "a");
  // Without the flag, an escape for a control character stays as written. Decoding is a single
  // pass: "%2541" becomes "%41" and not "A". %e9 is taken as the character U+00E9 and not as a
  // UTF-8 byte, and broken or cut-off escapes remain text.
  EXPECT_EQ(DecodeUrlEscapes(u"a%20b%0Dc", false), u"a b%0Dc");
  EXPECT_EQ(DecodeUrlEscapes(u"a%20b%0Dc", true), u"a b\rc");
  EXPECT_EQ(DecodeUrlEscapes(u"%2541", false), u"%41");
  EXPECT_EQ(DecodeUrlEscapes(u"%e9%", false), u"\u00e9%");
  EXPECT_EQ(DecodeUrlEscapes(u"%zz%4", false), u"%zz%4");
}

TEST(ZVFuncsHtml, SymbolAndWingdingsFonts) {
  EXPECT_EQ(HtmlEncodeSymbolText("\x61\x66\x3C\x80", false, false), "&alpha;&#981;&lt;");
  EXPECT_EQ(HtmlEncodeSymbolText("a ", false, true), "&alpha;&nbsp;");
  // Bytes without a counterpart in the Symbol table are dropped, while the Wingdings conversion
  // below puts a bullet in their place.
  EXPECT_EQ(HtmlEncodeSymbolText("\x01\xFF&", false, false), "&amp;");
  EXPECT_EQ(HtmlEncodeSymbolText("\x61<", true, false), "\xCE\xB1&lt;");
  EXPECT_EQ(SymbolTextToUnicode("\x41\x80\xF0\xFE"), Raw(u"\u0391\u23AD"));
  EXPECT_EQ(HtmlEncodeWingdingsText("\xFC", false, false), "&#10003;");
  EXPECT_EQ(HtmlEncodeWingdingsText(" \x05", false, false), "&#32;&#8226;");
  EXPECT_EQ(HtmlEncodeWingdingsText("\xFC", true, false), "\xE2\x9C\x93");
  // Samples the ends of runs in the table: 94 to 105 maps to 0x2648 to 0x2653, eleven steps on
  // both sides. 0 and 255 have no picture and give the bullet.
  const std::pair<int, char16_t> wingdings[] = {{32, 0x20},    {94, 0x2648},  {105, 0x2653}, {129, 0x2460},
                                                {149, 0x277F}, {165, 0x25CE}, {190, 0x25CE}, {254, 0x2611},
                                                {0, 0x2022},   {255, 0x2022}};
  for (const auto& w : wingdings) EXPECT_EQ(WingdingsCharToUnicode(static_cast<uint8_t>(w.first)), w.second) << w.first;
  // UTF-16 Symbol text: private-use units give their low byte, others go through the ANSI page.
  SetSystemCodePages({1252, 850, 10000});
  // U+F200 lies beyond the private-use block that mirrors the 256 font codes, and nothing is
  // written for it.
  EXPECT_EQ(RawUnicodeToSymbolAnsi(Raw(u"\uF061A\uF200")), "aA");
  EXPECT_EQ(HtmlEncodeSymbolTextW(u"\uF061", false, false), "&alpha;");
  EXPECT_EQ(HtmlEncodeSymbolUnicodeText(Raw(u"\uF061"), true, false), "\xCE\xB1");
  EXPECT_EQ(RawUnicodeToWingdingsUnicode(Raw(u"\uF0FC")), Raw(u"\u2713"));
  EXPECT_EQ(HtmlEncodeWingdingsTextW(u"\uF0FC", false, false), "&#10003;");
  ResetSystemCodePages();
  EXPECT_THROW(HtmlEncodeSymbolUnicodeText("abc", false, false), EZevoVeveError);
  EXPECT_THROW(HtmlEncodeWingdingsUnicodeText("abc", true, false), EZevoVeveError);
}

// ----- Attributes judged by parsers ----------------------------------------------------------------------

TEST(ZVFuncsAttributes, HintsAndValuesSurviveAnHtmlAndAnXmlParser) {
  // The HTML title attribute through html.parser, the DocX tooltip and a value element through an XML
  // parser: each must give back the original text, quotes, ampersands, tabs and all.
  std::string json = "[";
  for (const auto& t : NastyTexts()) {
    // An empty hint produces no attribute at all, so the script would find no title to compare.
    if (t.empty()) continue;
    UnicodeString html = u"<span " + MakeHintAttribute(1, t) + u">x</span>";
    // The prefix has to be declared on the element, or the namespace-aware XML parser would refuse
    // the whole text.
    UnicodeString xml = u"<w:r xmlns:w=\"urn:w\" " + MakeHintAttribute(4, t) + u">" +
                        Utf8ToUtf16(DocxValueElement("rFonts", U8(t))) + u"</w:r>";
    json += "[" + Json(t) + "," + Json(html) + "," + Json(xml) + "],";
  }
  json.back() = ']';
  // An XML parser turns a literal tab in an attribute into a blank, so the exact comparison holds
  // only if the writer emits a character reference for it. DocxValueElement keeps named entities
  // found in its input, so "&amp; stays?" is expected back as "& stays?". The script decodes them
  // in one pass so that nothing is decoded twice.
  auto out = qzrtest::RunPython(
      "import html.parser,json,os,re\n"
      "import xml.dom.minidom\n"
      "class P(html.parser.HTMLParser):\n"
      "    def handle_starttag(self, tag, attrs): self.v = dict(attrs).get('title')\n"
      "for t, h, x in json.load(open(os.environ['QZR_INPUT'],encoding='utf-8')):\n"
      "    p = P(); p.feed(h)\n"
      "    if p.v.replace('\\xa0',' ') != t.replace('\\xa0',' '): print('html', repr(t), repr(h))\n"
      "    r = xml.dom.minidom.parseString(x.encode('utf-8')).documentElement\n"
      "    if r.getAttribute('w:tooltip') != t: print('tooltip', repr(t), repr(x))\n"
      "    want = re.sub(r'&(amp|lt|gt|quot|apos);', lambda m: {'amp':'&','lt':'<','gt':'>','quot':'\"','apos':\"'\"}[m.group(1)], t)\n"
      "    if r.firstChild.getAttribute('w:val') != want: print('value', repr(t), repr(x))\n"
      "print('done')\n",
      std::vector<unsigned char>(json.begin(), json.end()));
  if (!out) GTEST_SKIP() << "python3 not available";
  EXPECT_EQ(*out, "done\n");
}

TEST(ZVFuncsAttributes, RtfHintsKeepTheirGroup) {
  // The first argument picks the target: 1 an HTML title, 2 an RTF field switch, 3 the text
  // unchanged, 4 a DocX tooltip. In the RTF switch the double quote ends the argument, so inner
  // ones become single quotes; braces and backslashes are escaped to keep the group balanced.
  EXPECT_EQ(MakeHintAttribute(2, u"say \"a{b}\\c\""), u"\\o \"say 'a\\{b\\}\\\\c'\"");
  EXPECT_EQ(MakeHintAttribute(1, u""), u"");
  EXPECT_EQ(MakeHintAttribute(3, u"as is"), u"as is");
  EXPECT_EQ(MakeHintAttribute(4, u"<&\">"), u"w:tooltip=\"&lt;&amp;&quot;&gt;\"");
}

// ----- WordprocessingML ----------------------------------------------------------------------------------

TEST(ZVFuncsDocx, Elements) {
  EXPECT_EQ(DocxOnOffElement("b", true), "<w:b/>");
  // Off is written out instead of being left out, because a missing element would let an inherited
  // setting show through.
  EXPECT_EQ(DocxOnOffElement("b", false), "<w:b w:val=\"0\"/>");
  EXPECT_EQ(DocxIntElement("sz", 24), "<w:sz w:val=\"24\"/>");
  EXPECT_EQ(DocxColorElement("color", 0x0000FF), "<w:color w:val=\"FF0000\"/>");
  EXPECT_EQ(DocxValueElement("rFonts", "A \"B\""), "<w:rFonts w:val=\"A &quot;B&quot;\"/>");
  // The predefined "&amp;" and the numeric "&#38;" are kept, but "&c;" names no XML entity, so its
  // ampersand is escaped.
  EXPECT_EQ(DocxValueElement("t", "a&amp;b&c;d&#38;"), "<w:t w:val=\"a&amp;b&amp;c;d&#38;\"/>");
  // The prefixes "x" and "c" get no declaration and leave no gap; the others follow in the order
  // asked for.
  EXPECT_EQ(DocxNamespaceAttributes({"w", "r", "x", "c", "cp"}),
            "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
            "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\"");
  AnsiString all = DocxNamespaceAttributes({"m", "o", "v", "ve", "wp", "w10", "wne", "dc", "mc2"});
  for (const char* p : {"xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"",
                        "xmlns:o=\"urn:schemas-microsoft-com:office:office\"", "xmlns:v=\"urn:schemas-microsoft-com:vml\"",
                        "xmlns:ve=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"",
                        "xmlns:w10=\"urn:schemas-microsoft-com:office:word\"",
                        "xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\"",
                        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
                        "xmlns:mc2=\"http://schemas.openxmlformats.org/officeDocument/2006/math\""})
    EXPECT_NE(all.find(p), std::string::npos) << p;
}

// ----- RTF ------------------------------------------------------------------------------------------------

TEST(ZVFuncsRtf, AnsiEscaping) {
  // The last flag writes braces and backslashes as hex bytes instead of backslash escapes. The
  // first one passes the text through as ready RTF, and the middle one chooses named symbols,
  // where the blank after \bullet ends the control word.
  EXPECT_EQ(RtfEncodeAnsi("a{b}\\c", false, false, false), "a\\{b\\}\\\\c");
  EXPECT_EQ(RtfEncodeAnsi("a{b}\\c", false, false, true), "a\\'7bb\\'7d\\'5cc");
  EXPECT_EQ(RtfEncodeAnsi("\xE9\x01", false, false, false), "\\'e9\\'01");
  EXPECT_EQ(RtfEncodeAnsi("\x95\xA0", false, true, false), "\\bullet \\~");
  EXPECT_EQ(RtfEncodeAnsi("{\\b}", true, false, false), "{\\b}");
  // The helper fills in the quote and two lower-case digits over whatever the string held, and
  // lengthens a string that is too short. The backslash is not part of its result.
  AnsiString hex = "'xx";
  RtfHexByte(0xAB, hex);
  EXPECT_EQ(hex, "'ab");
  AnsiString shortText;
  RtfHexByte(0x0F, shortText);
  EXPECT_EQ(shortText, "'0f");
}

TEST(ZVFuncsRtf, UnicodeWriting) {
  EXPECT_EQ(RtfEncodeUnicode(u"\u4e2d", 1252, false), "\\uc1\\u20013 ?\\uc0");
  EXPECT_EQ(RtfEncodeUnicode(u"\u4e2d", 1252, true), "\\u20013 ?");
  EXPECT_EQ(RtfEncodeUnicode(u"a{\u2014}\u00a0", 1252, true), "a\\{\\emdash \\}\\~");
  // In this form the code is written without a fallback character, and as an unsigned number:
  // U+FFFF is 65535 and not -1.
  EXPECT_EQ(RtfEncodeUnicodeEx(u"\u2014\uFFFF", 1252, false, false, true, false), "\\u8212 \\u65535 ");
  EXPECT_EQ(RtfEncodeUnicodeEx(u"\\", 1252, false, false, false, true), "\\'5c");
  TMemoryStream ms;
  RtfWriteUnicode(ms, Raw(u"a\\b"), 1252, false, false, false, true, false);
  // The single backslash of the text arrives as four in the stream: escaped, and then doubled once
  // more.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.GetSize())), "a\\\\\\\\b");
  EXPECT_THROW(RtfWriteUnicode(ms, "abc", 1252, false, false, false, false, false), EZevoVeveError);
}

TEST(ZVFuncsRtf, FallbackBytesAreTheCodePagesOwn) {
  // Python's codecs give the fallback bytes of each character in its code page.
  const UnicodeString text = u"\u043a\u0438\u0457\u20ac\u4e2d";
  auto expected = AskPython(
      "import sys\n"
      "for ch in '\\u043a\\u0438\\u0457\\u20ac\\u4e2d':\n"
      "    b = ch.encode('cp1251', errors='replace')\n"
      "    sys.stdout.write('\\\\u%d ' % ord(ch) + ''.join(\"\\\\'%02x\" % x for x in b) + '\\n')\n",
      {});
  if (expected.empty()) GTEST_SKIP() << "python3 not available";
  std::string joined;
  for (const auto& e : expected) joined += e;
  // Python writes the replacement for an unmappable character as the hex byte 3f, while the writer
  // puts a plain "?". Each replacement removes one match and adds none, so the loop ends.
  for (size_t p; (p = joined.find("\\'3f")) != std::string::npos;) joined.replace(p, 4, "?");
  EXPECT_EQ(RtfEncodeUnicode(text, 1251, true), joined);
}

// ----- Paths and URLs ------------------------------------------------------------------------------------

TEST(ZVFuncsPaths, UrlsAndRelativePaths) {
  EXPECT_FALSE(IsUrlText(u"http://"));
  EXPECT_TRUE(IsUrlText(u"http://x"));
  EXPECT_TRUE(IsUrlText(u"WWW.example.com"));
  EXPECT_FALSE(IsUrlText(u"C:\\x"));
  EXPECT_TRUE(IsEmailAddress(u"a@b.c"));
  // The point has to come after the @ sign; one in the name before it is not enough.
  EXPECT_FALSE(IsEmailAddress(u"a.b@c"));
  EXPECT_FALSE(IsEmailAddress(u"abc"));
  EXPECT_EQ(ExtractUrlRoot(u"http://host/a/b"), u"http://host");
  // The root ends at the question mark too, so a slash within the query is not taken for the start
  // of the path.
  EXPECT_EQ(ExtractUrlRoot(u"http://host?q=/x"), u"http://host");
  EXPECT_EQ(ExtractUrlRoot(u"http://host"), u"http://host");
  EXPECT_EQ(PathRoot(u"C:\\docs\\a.html"), u"C:");
  EXPECT_EQ(PathRoot(u"\\\\server\\share\\a"), u"\\\\server\\share");
  EXPECT_EQ(PathFolder(u"C:\\docs\\a.html"), u"\\docs\\");
  EXPECT_EQ(PathFolder(u"http://h/p/q.html"), u"/p/");
  struct {
    const char16_t* base;
    const char16_t* target;
    const char16_t* result;
  } cases[] = {
      {u"C:\\docs\\html\\index.html", u"C:\\docs\\img\\a.png", u"../img/a.png"},
      {u"C:\\docs\\index.html", u"C:\\docs\\img\\a.png", u"img/a.png"},
      {u"C:\\a\\b\\c\\x.html", u"C:\\a\\d\\e\\y.png", u"../../d/e/y.png"},
      {u"C:\\a\\b\\c\\x.html", u"C:\\a\\y.png", u"../../y.png"},
      {u"C:\\docs\\a.html", u"C:\\docs\\b.png", u"b.png"},
      {u"C:\\docs\\a.html", u"D:\\docs\\b.png", u"D:\\docs\\b.png"},
      {u"C:\\Docs\\a.html", u"C:\\docs\\b.png", u"../docs/b.png"},
      {u"C:\\docs\\a.html", u"C:\\docs\\b.png?x", u"C:\\docs\\b.png?x"},
      {u"http://h/p/a.html", u"http://h/p/img/b.png", u"img/b.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeRelativePath(c.base, c.target), c.result) << U8(c.target);
}

// ----- Units ----------------------------------------------------------------------------------------------

TEST(ZVFuncsUnits, TwipsAndScaling) {
  EXPECT_EQ(UnitsToTwips(zvuCentimeters, 1), 567);
  EXPECT_EQ(UnitsToTwips(zvuPoints, 1), 20);
  EXPECT_EQ(UnitsToTwips(zvuInches, 1), 1440);
  EXPECT_EQ(UnitsToTwips(zvuPicas, 1), 240);
  EXPECT_EQ(UnitsToTwips(zvuPoints, 0.025), 0);  // 0.5 -> even
  EXPECT_EQ(UnitsToTwips(zvuPoints, 0.075), 2);  // 1.5 -> even
  // A centimetre is 566.93 twips and was rounded to 567, so converting back gives 567 * 2.54 /
  // 1440 and not exactly 1.
  EXPECT_DOUBLE_EQ(TwipsToUnits(567, zvuCentimeters), 1.000125);
  EXPECT_THROW(UnitsToTwips(zvuInches, 1e12), EIntOverflow);
  EXPECT_THROW(UnitsToTwips(zvuInches, std::nan("")), EIntOverflow);
  EXPECT_EQ(UnitsToTwips(zvuPixels, 96), 1440);
  // The override is global; the 0 below returns to the default, on which the check for 96 pixels
  // above relies.
  PixelsPerInchOverride = 120;
  EXPECT_EQ(UnitsToTwips(zvuPixels, 120), 1440);
  PixelsPerInchOverride = 0;
  // Halves go away from zero here, 7.5 to 8 and -7.5 to -8, unlike the rounding to even in
  // UnitsToTwips. A zero divisor and a result too large for 32 bits both give -1, which a caller
  // can't tell from a true -1.
  EXPECT_EQ(MulDiv(5, 3, 2), 8);
  EXPECT_EQ(MulDiv(-5, 3, 2), -8);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  EXPECT_EQ(MulDiv(INT32_MAX, 4, 2), -1);
  TZVScreenAndDevice sad{96, 96, 600, 300};
  EXPECT_EQ(ScreenToDeviceX(96, sad), 600);
  EXPECT_EQ(ScreenToDeviceY(96, sad), 300);
  EXPECT_EQ(DeviceToScreenX(600, sad), 96);
  EXPECT_EQ(DeviceToScreenY(3, sad), 1);
}

namespace {

// An icon file of one uncompressed image: colour rows of 24 or 32 bits and the 1-bit mask, bottom-up.
std::vector<uint8_t> MakeIcon(int w, int h, int bpp, const std::function<uint32_t(int, int)>& argb,
                              const std::function<bool(int, int)>& transparent) {
  // Rows are padded to whole 4-byte groups. For 5 pixels at 24 bits, 120 bits need 16 bytes, and
  // the 5 mask bits still take 4.
  const size_t colourStride = (static_cast<size_t>(w) * bpp + 31) / 32 * 4;
  const size_t maskStride = (static_cast<size_t>(w) + 31) / 32 * 4;
  std::vector<uint8_t> dib(40 + (colourStride + maskStride) * h, 0);
  PutU32(dib, 0, 40);
  PutI32(dib, 4, w);
  // An icon's header counts the colour rows and the mask rows together, hence twice the image
  // height.
  PutI32(dib, 8, 2 * h);
  PutU16(dib, 12, 1);
  PutU16(dib, 14, static_cast<uint16_t>(bpp));
  // Rows are stored from the bottom: with 3 rows, image row 0 goes to index 2. The mask block
  // starts after the last colour row and runs in the same order.
  for (int y = 0; y < h; ++y) {
    uint8_t* row = &dib[40 + static_cast<size_t>(h - 1 - y) * colourStride];
    uint8_t* mask = &dib[40 + colourStride * h + static_cast<size_t>(h - 1 - y) * maskStride];
    for (int x = 0; x < w; ++x) {
      const uint32_t c = argb(x, y);
      uint8_t* p = row + x * (bpp / 8);
      p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF;
      if (bpp == 32) p[3] = static_cast<uint8_t>(c >> 24);
      // The leftmost pixel is the highest bit of its mask byte, so x = 3 sets 0x10; a set bit
      // means transparent.
      if (transparent(x, y)) mask[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  // The 6-byte file header and one 16-byte directory entry come first, which is why the image
  // offset stored below is 22.
  std::vector<uint8_t> ico(6 + 16 + dib.size(), 0);
  PutU16(ico, 2, 1);
  PutU16(ico, 4, 1);
  ico[6] = static_cast<uint8_t>(w), ico[7] = static_cast<uint8_t>(h);
  PutU16(ico, 10, 1);
  PutU16(ico, 12, static_cast<uint16_t>(bpp));
  PutU32(ico, 14, static_cast<uint32_t>(dib.size()));
  PutU32(ico, 18, 22);
  std::copy(dib.begin(), dib.end(), ico.begin() + 22);
  return ico;
}

// The PNG as colours plus alpha, read back through its saved bytes so that the file is what is checked.
void ExpectPng(TPngImage& png, int w, int h, const std::function<uint32_t(int, int)>& argb) {
  TPngImage reloaded;
  reloaded.LoadFromBytes(png.SaveToBytes());
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_TRUE(reloaded.HasAlpha());
  ASSERT_EQ(reloaded.GetWidth(), w);
  ASSERT_EQ(reloaded.GetHeight(), h);
  const TPngImage& r = reloaded;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t want = argb(x, y);
      const uint8_t* p = r.Bitmap().ScanLine(y) + x * 4;
      const uint32_t got = (uint32_t(r.AlphaScanline(y)[x]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
      ASSERT_EQ(got, want) << x << "," << y;
    }
}

} // namespace

TEST(ZVFuncsPictures, IconToPngTakesTheIconsAlpha) {
  auto argb = [](int x, int y) { return (uint32_t((x * 16 + y) & 0xFF) << 24) | uint32_t(x * 0x010203 + y * 0x302010); };
  TIcon icon;
  // The mask contradicts the alpha on purpose: pixel (1, 0) carries alpha 0x10 but is marked
  // transparent, so applying the mask would show up as a mismatch.
  icon.LoadFromBytes(MakeIcon(16, 16, 32, argb, [](int x, int) { return x < 8; }));
  auto png = IconToPng(&icon);
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->HasAlpha());
  ExpectPng(*png, 16, 16, argb); // the mask is not used when the colours carry alpha
}

TEST(ZVFuncsPictures, IconToPngUsesTheMaskWithoutAlpha) {
  // At this size the colours never carry into the top byte, which must stay 0 for the 32-bit icon
  // to count as having no alpha.
  auto rgb = [](int x, int y) { return uint32_t(x * 0x0A0B0C + y * 0x010101); };
  auto hole = [](int x, int y) { return (x + y) % 3 == 0; };
  for (int bpp : {24, 32}) { // a 32-bit icon whose fourth bytes are all 0 has no alpha either
    SCOPED_TRACE(bpp);
    TIcon icon;
    icon.LoadFromBytes(MakeIcon(5, 3, bpp, rgb, hole));
    auto png = IconToPng(&icon);
    ASSERT_TRUE(png);
    // A masked pixel gets alpha 0 but keeps its colour, and every other pixel becomes fully
    // opaque.
    ExpectPng(*png, 5, 3, [&](int x, int y) { return (hole(x, y) ? 0u : 0xFF000000u) | rgb(x, y); });
  }
}

TEST(ZVFuncsPictures, IconToPngGivesNullOnFailure) {
  TIcon empty;
  EXPECT_EQ(IconToPng(&empty), nullptr);
  EXPECT_EQ(IconToPng(nullptr), nullptr);
  TIcon broken;
  // The header announces one image, but the data ends before its directory entry. After the failed
  // load the object holds no picture, and the conversion answers null instead of throwing.
  EXPECT_THROW(broken.LoadFromBytes(std::vector<uint8_t>{0, 0, 1, 0, 1, 0}), EInvalidGraphic);
  EXPECT_EQ(IconToPng(&broken), nullptr);
}

TEST(ZVFuncsPictures, TransparencyAndPalettes) {
  TBitmap bitmap;
  TJPEGImage jpeg;
  TPngImage png;
  TIcon icon;
  TMetafile metafile;
  EXPECT_FALSE(GraphicMayBeTransparent(&bitmap));
  // A bitmap counts as transparent by its own setting, a JPEG does not, and the three kinds below
  // do without any setting.
  bitmap.SetTransparent(true);
  EXPECT_TRUE(GraphicMayBeTransparent(&bitmap));
  EXPECT_FALSE(GraphicMayBeTransparent(&jpeg));
  for (TGraphic* g : std::initializer_list<TGraphic*>{&png, &icon, &metafile}) EXPECT_TRUE(GraphicMayBeTransparent(g));
  EXPECT_FALSE(GraphicMayBeTransparent(nullptr));

  TZVLogPalette lp;
  lp.Entries = {{255, 0, 0, 0}, {0, 255, 0, 0}};
  // No palette leaves the JPEG in 24-bit colour; passing one switches it to 8 bits and stores the
  // entries.
  SetGraphicPalette(&jpeg, nullptr);
  EXPECT_EQ(jpeg.GetPixelFormat(), jf24Bit);
  SetGraphicPalette(&jpeg, &lp);
  EXPECT_EQ(jpeg.GetPixelFormat(), jf8Bit);
  ASSERT_TRUE(jpeg.GetPalette());
  EXPECT_EQ(jpeg.GetPalette()->Entries, lp.Entries);
  SetGraphicPalette(&bitmap, &lp);
  ASSERT_TRUE(bitmap.GetPalette());
  SetGraphicPalette(&png, &lp); // not taken over: nothing is kept
  EXPECT_EQ(png.GetPalette(), nullptr);
  SetGraphicPalette(nullptr, &lp);
}

TEST(ZVFuncsFonts, OutlineTextMetrics) {
  TZVRecordingCanvas canvas(96);
  TZVFont font;
  font.SizeTwips = 200; // 13 pixels: an underline of 13/16 rounds down to 0
  canvas.SetFont(font);
  auto small = GetOutlineTextMetrics(&canvas);
  ASSERT_TRUE(small);
  // The underline takes a sixteenth of the height but at least one pixel, so small text still gets
  // a visible line; 96 pixels give 6.
  EXPECT_EQ(small->UnderscoreSize, 1);
  EXPECT_EQ(small->TextMetrics.Height, 13);
  EXPECT_EQ(small->FaceName, u"Arial");
  font.SizeTwips = 1440; // 96 pixels
  canvas.SetFont(font);
  auto large = GetOutlineTextMetrics(&canvas);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->UnderscoreSize, 6);
  canvas.SetOutlineFonts(false);
  EXPECT_EQ(GetOutlineTextMetrics(&canvas), nullptr);
  EXPECT_EQ(GetOutlineTextMetrics(nullptr), nullptr);
}
