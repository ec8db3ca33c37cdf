// The RTF reader's groups and destinations: text positions, hidden text, headers, notes, bookmarks,
// skipped and "upr" groups, tables, and the code pages of text and font names.
#include "RTFTestSupport.h"
#include "platform/CodePages.h"
#include "tests/support/TestSupport.h"

#include "document/table/ZVTable.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace qzr;
using rtftest::Log;

namespace {

struct Case {
  const char* Rtf;
  const char* Log;
};

TEST(ZVRTFGroups, ReportEventsInOrder) {
  const Case cases[] = {
      // Hidden text starts with an empty hidden text, so that the user sees the boundary.
      {"{\\rtf1 a\\v b\\v0 c}", "text 2 \"a\"\ntext 0 \"\"\ntext 0 \"b\"\nendparsing\ntext 0 \"c\"\nresult 0\n"},
      // A second header of the same kind is skipped without an event.
      {"{\\rtf1 {\\header H1}{\\header H2}x}",
       "headerfooter 1 start\ntext 2 \"H1\"\nheaderfooter 1 end\nendparsing\ntext 0 \"x\"\nresult 0\n"},
      {"{\\rtf1 {\\*\\unknown skipped}{\\unknown kept}}", "text 2 \"kept\"\nendparsing\nresult 0\n"},
      {"{\\rtf1 {\\upr{ansi}{\\*\\ud{uni}}}}", "text 2 \"uni\"\nendparsing\nresult 0\n"},
      // A footnote inside a header is skipped.
      {"{\\rtf1 {\\header a{\\footnote note}b}x}",
       "headerfooter 1 start\ntext 2 \"ab\"\nheaderfooter 1 end\nendparsing\ntext 0 \"x\"\nresult 0\n"},
      {"{\\rtf1 a{\\footnote \\chftn b}c\\par}",
       "text 2 \"a\"\nnote 1 2\nnote 0 2\ntext 0 \"b\"\nnote 3 0\ntext 0 \"c\"\nendparsing\nresult 0\n"},
      {"{\\rtf1 a\\chftn{\\footnote\\ftnalt b}c\\par}",
       "text 2 \"a\"\nnote 0 0\nnote 1 2\nnote 2 2\ntext 2 \"b\"\nnote 3 0\ntext 0 \"c\"\nendparsing\nresult 0\n"},
      {"{\\rtf1 {\\*\\bkmkstart mark}x{\\*\\bkmkend mark}}", "bookmark \"mark\"\nendparsing\ntext 2 \"x\"\nresult 0\n"},
      {"{\\rtf1 a\\page b}", "text 2 \"a\"\npagebreak\nendparsing\ntext 0 \"b\"\nresult 0\n"},
      {"{\\rtf1 {\\stylesheet{\\s1 heading 1;}}x}", "stylesheet 1\nendparsing\ntext 2 \"x\"\nresult 0\n"},
      {"{\\rtf1 \\trowd\\cellx100\\cellx200\\intbl a\\cell b\\cell\\row\\pard c\\par}",
       "table start\ntext 2 \"a\"\ntable cellend\ntext 2 \"b\"\ntable cellend\ntable rowend\ntable end\ntext 2 \"c\"\n"
       "endparsing\nresult 0\n"},
      {"{\\rtf1 \\intbl\\itap2 a\\nestcell{\\*\\nesttableprops\\nestrow}\\cell\\row\\pard x}",
       "table start\ntable start\ntext 2 \"a\"\ntable cellend\ntable rowend\ntext 2 \"\"\ntable cellend\ntable rowend\n"
       "table end\ntable end\nendparsing\ntext 2 \"x\"\nresult 0\n"},
      // Tables still open at the end are ended by force.
      {"{\\rtf1 \\intbl a\\cell}", "table start\ntext 2 \"a\"\ntable cellend\nendparsing\ntable forcedend\nresult 0\n"},
      // Objects without a handler read their result as content.
      {"{\\rtf1 {\\object\\objemb{\\*\\objdata 0102}{\\result R}}}", "object 2 kind=0 bytes=2 size=0x0\n"
                                                                     "text 0 \"R\"\nendparsing\nresult 0\n"},
      // Object data that is not hexadecimal drops the object.
      {"{\\rtf1 {\\object{\\*\\objdata 01 02}}}", "endparsing\nresult 0\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Log(c.Rtf), c.Log) << c.Rtf;
}

// A nesting depth far past what ZVF keeps is clamped instead of raising two billion table starts.
TEST(ZVRTFGroups, TableNestingIsClamped) {
  const std::string log = Log("{\\rtf1 \\itap2000000000 a\\par}");
  size_t starts = 0, ends = 0;
  for (size_t p = 0; (p = log.find("table start", p)) != std::string::npos; ++p) ++starts;
  for (size_t p = 0; (p = log.find("table forcedend", p)) != std::string::npos; ++p) ++ends;
  EXPECT_EQ(starts, size_t(MaxTableNesting));
  EXPECT_EQ(ends, size_t(MaxTableNesting));
  EXPECT_NE(log.find("text 2 \"a\""), std::string::npos);
  EXPECT_EQ(Log("{\\rtf1 \\itap-5 a}"), "endparsing\ntext 2 \"a\"\nresult 0\n");
}

TEST(ZVRTFGroups, SeparateTabsReportEachTabAlone) {
  TZVRTFReader reader;
  TZVRTFEventLog log(reader, TZVRTFEventLog::Brief);
  reader.SeparateTabs = true;
  log.AddResult(rtftest::Read(reader, "{\\rtf1 a\\tab b}"));
  EXPECT_EQ(log.Text(), "text 2 \"a\"\ntext 0 \"\\x09\"\nendparsing\ntext 0 \"b\"\nresult 0\n");
}

TEST(ZVRTFGroups, StyleSheetIsSkippedWithoutItsHandler) {
  TZVRTFReader reader;
  std::vector<std::string> texts;
  reader.OnNewText = [&](TZVRTFReader&, const TZVAnsiString& t, TZVRTFPosition) { texts.push_back(t); };
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1 {\\stylesheet{\\s1 heading 1;}}x}"), 0);
  EXPECT_EQ(reader.StyleEntries.Count(), 0);
  EXPECT_EQ(texts, std::vector<std::string>{"x"});
}

TEST(ZVRTFGroups, InformationGoesToTheDocumentProperties) {
  TZVRTFReader reader;
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1 {\\info{\\title T\\u8364?x}{\\author A}{\\doccomm C}{\\*\\company Z}}x}"), 0);
  EXPECT_EQ(reader.DocumentProps.Title, u"T\u20ACx");
  EXPECT_EQ(reader.DocumentProps.Author, u"A");
  EXPECT_EQ(reader.DocumentProps.Comment, u"C");
}

// The PC-437 and Macintosh tables agree with Python's codecs wherever they give a character of their
// own; elsewhere they give "?" or an ASCII look-alike (box drawing as "+", "-", "|").
TEST(ZVRTFGroups, OemAndMacFontsMapToWindowsText) {
  for (const auto& [charset, codec] : {std::pair{254, "cp437"}, std::pair{77, "mac_roman"}}) {
    std::string rtf = "{\\rtf1{\\fonttbl{\\f0\\fcharset" + std::to_string(charset) + " X;}}\\f0 ";
    for (int b = 0x80; b <= 0xFF; ++b) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\'%02x", b);
      rtf += hex;
    }
    rtf += "}";
    TZVRTFReader reader;
    std::string text;
    reader.OnNewText = [&](TZVRTFReader&, const TZVAnsiString& t, TZVRTFPosition) { text += t; };
    ASSERT_EQ(rtftest::Read(reader, rtf), 0);
    ASSERT_EQ(text.size(), 128u);
    const auto python = qzrtest::RunPython(std::string("import sys\nfor b in range(128, 256):\n"
                                                       "    c = bytes([b]).decode('") + codec +
                                           "')\n    try: print(c.encode('cp1252')[0])\n    except Exception: print(-1)\n");
    ASSERT_TRUE(python);
    std::istringstream in(*python);
    int agreeing = 0;
    for (int i = 0; i < 128; ++i) {
      int expected = 0;
      in >> expected;
      const auto got = static_cast<uint8_t>(text[static_cast<size_t>(i)]);
      if (got == expected) {
        ++agreeing;
        continue;
      }
      EXPECT_TRUE(got == '?' || got == '+' || got == '-' || got == '|' || got == 'n' || got == 'I' || got == '/' ||
                  got == 0xB7)
          << codec << " byte " << (0x80 + i) << " gives " << int(got) << ", Python " << expected;
    }
    EXPECT_GT(agreeing, 48) << codec;
  }
}

// Each font name is decoded in the character set its own "fcharset" gives, not in font 0's.
TEST(ZVRTFGroups, FontNamesAreDecodedInTheirOwnCharacterSet) {
  SetSystemCodePages({1252, 850, 10000});
  const auto python = qzrtest::RunPython(
      "for name, codec in (('\u5b8b\u4f53', 'cp936'), ('\uff2d\uff33 \u660e\u671d', 'cp932')):\n"
      "    print(''.join('\\\\\\'%02x' % b for b in name.encode(codec)))\n");
  ASSERT_TRUE(python);
  std::istringstream in(*python);
  std::string gbk, sjis;
  in >> gbk >> sjis;
  TZVRTFReader reader;
  ASSERT_EQ(rtftest::Read(reader, "{\\rtf1{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fnil\\fcharset134 " + gbk +
                                      ";}{\\f2\\fcharset128 " + sjis + ";}{\\f3\\fswiss\\fcharset204 Arial Cyr;}}x}"),
            0);
  ASSERT_EQ(reader.Fonts.Count(), 4);
  EXPECT_EQ(reader.Fonts.Get(0).Name, u"Arial");
  EXPECT_EQ(reader.Fonts.Get(1).Name, u"\u5b8b\u4f53");
  EXPECT_EQ(reader.Fonts.Get(2).Name, u"\uff2d\uff33\u0020\u660e\u671d");
  EXPECT_EQ(reader.Fonts.Get(3).Name, u"Arial");
  EXPECT_EQ(reader.Fonts.Get(3).Family, 2);
  EXPECT_EQ(reader.Fonts.Get(3).Charset, 204);
  ResetSystemCodePages();
}

// A symbol font's name is text of the document, not of the font: "fcharset2" maps the font's bytes to its
// own glyphs (U+F0xx), which a name must not take. Its text still reads in the symbol set.
TEST(ZVRTFGroups, SymbolFontNamesAreReadable) {
  SetSystemCodePages({1252, 850, 10000});
  TZVRTFReader reader;
  TZVRTFEventLog log(reader, TZVRTFEventLog::Brief);
  ASSERT_EQ(rtftest::Read(reader, "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\froman\\fcharset2 Symbol;}"
                                  "{\\f2\\fnil\\fcharset2 Wingdings;}}\\f1 \\'b7}"),
            0);
  ASSERT_EQ(reader.Fonts.Count(), 3);
  EXPECT_EQ(reader.Fonts.Get(1).Name, u"Symbol");
  EXPECT_EQ(reader.Fonts.Get(1).Charset, 2);
  EXPECT_EQ(reader.Fonts.Get(2).Name, u"Wingdings");
  EXPECT_EQ(log.PlainText(), "\xef\x82\xb7"); // U+F0B7
  ResetSystemCodePages();
}

// An unknown code page falls back to the system's instead of raising.
TEST(ZVRTFGroups, UnknownCodePagesFallBack) {
  SetSystemCodePages({1252, 850, 10000});
  TZVRTFReader reader;
  reader.DefCodePage = 99999;
  TZVRTFEventLog log(reader, TZVRTFEventLog::Brief);
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1\\ansicpg99999 {\\pn\\pntxtb\\u8364?}{\\field{\\fldinst \\'e9}}\\'e9}"), 0);
  EXPECT_EQ(log.PlainText(), "\u00e9");
  EXPECT_EQ(reader.AnsiToUnicodeCP("\xe9", 99999), u"\u00e9");
  EXPECT_EQ(reader.UnicodeToAnsiCP(u"\u20ac"), "\x80");
  ResetSystemCodePages();
}

// A read that fails keeps what it read: the text gathered before the failure is reported and open tables
// end; bad picture data only drops the picture, and reading goes on after its group.
TEST(ZVRTFGroups, NothingReadIsLostOnAFailure) {
  const Case cases[] = {
      {"{\\rtf1 before {\\pict\\pngblip zz} after}", "endparsing\ntext 2 \"before  after\"\nresult 0\n"},
      {"{\\rtf1 a{\\*\\shppict{\\pict\\pngblip zz}}{\\nonshppict b}c}",
       "text 2 \"ab\"\nendparsing\ntext 0 \"c\"\nresult 0\n"},
      {"{\\rtf1 one\\par two", "text 2 \"one\"\ntext 2 \"two\"\nresult 3\n"},
      {"{\\rtf1 x{\\pict\\bin99 ab}", "text 2 \"x\"\nresult 3\n"},
      {"{\\rtf1 a\\'4g}", "text 2 \"a\"\nresult 4\n"},
      {"{\\rtf1 \\intbl a\\cell b", "table start\ntext 2 \"a\"\ntable cellend\ntext 2 \"b\"\ntable forcedend\nresult 3\n"},
      {"{\\rtf1 {\\object\\objemb{\\*\\objdata 01zz02}{\\result R}}}", "text 2 \"R\"\nendparsing\nresult 0\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Log(c.Rtf), c.Log) << c.Rtf;
}

// "column" ends a paragraph as "par" does; an old-style text box's text comes between its two events and
// the text after the box continues the anchoring paragraph.
TEST(ZVRTFGroups, ColumnBreaksAndTextBoxes) {
  EXPECT_EQ(Log("{\\rtf1 a\\column b}"), "text 2 \"a\"\nendparsing\ntext 2 \"b\"\nresult 0\n");
  EXPECT_EQ(Log("{\\rtf1 anchor {\\*\\do\\dobxpage{\\dptxbxtext\\pard box\\par}\\dpx10} tail\\par}"),
            "text 2 \"anchor \"\ntextbox start\ntext 2 \"box\"\ntextbox end\ntext 0 \" tail\"\nendparsing\nresult 0\n");
  // Without a handler the box's text stands in place as paragraphs of its own.
  TZVRTFReader reader;
  std::vector<std::pair<std::string, int>> texts;
  reader.OnNewText = [&](TZVRTFReader&, const TZVAnsiString& t, TZVRTFPosition p) { texts.emplace_back(t, p); };
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1 a{\\*\\do{\\dptxbxtext b}}c{\\dptxbxtext d}}"), 0);
  EXPECT_EQ(texts, (std::vector<std::pair<std::string, int>>{{"a", 2}, {"b", 2}, {"c", 2}}));
}

// "pc", "pca" and "mac" set the document's code page as "ansicpg" does; text in a font of the default
// character set, or in no font, is read in it.
TEST(ZVRTFGroups, DocumentCodePages) {
  SetSystemCodePages({1252, 850, 10000});
  const struct {
    const char* Rtf;
    const char16_t* Text;
  } cases[] = {
      {"{\\rtf1\\mac caf\\'8e}", u"caf\u00e9"},
      {"{\\rtf1\\mac{\\fonttbl{\\f0\\fswiss Helvetica;}}\\f0 caf\\'8e}", u"caf\u00e9"},
      {"{\\rtf1\\pc \\'9b}", u"\u00a2"},
      {"{\\rtf1\\pca \\'9b}", u"\u00f8"},
      {"{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset1 X;}}\\f0 \\'e0}", u"\u0430"},
      {"{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 X;}}\\f0 \\'e0}", u"\u00e0"},
  };
  for (const auto& c : cases) {
    TZVRTFReader reader;
    UnicodeString text;
    reader.OnNewText = [&](TZVRTFReader& r, const TZVAnsiString& t, TZVRTFPosition) {
      text += r.AnsiToUnicodeCP(t, r.CurrentCodePage());
    };
    EXPECT_EQ(rtftest::Read(reader, c.Rtf), 0) << c.Rtf;
    EXPECT_EQ(text, c.Text) << c.Rtf;
  }
  ResetSystemCodePages();
}

// Level text in a double-byte code page is decoded by characters: a lead byte and its trail byte make one.
TEST(ZVRTFGroups, DoubleByteLevelText) {
  TZVRTFReader reader;
  ASSERT_EQ(rtftest::Read(reader, "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset136 MingLiU;}}{\\*\\listtable{\\list"
                                  "{\\listlevel\\levelnfc30{\\leveltext\\'03\\'00\\'a1\\'40\\'a1\\'41;}}\\listid1}}x}"),
            0);
  ASSERT_EQ(reader.Lists97.Items.size(), 1u);
  const TZVRTFListLevel97* level = reader.Lists97.Items[0].LastLevel();
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->Text, UnicodeString(u"\x03\x00\u3000\uff0c", 4));
  EXPECT_EQ(level->ListType, 1); // a kind the lists do not have counts in numerals
}

} // namespace
