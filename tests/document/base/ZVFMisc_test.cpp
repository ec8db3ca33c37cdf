// Facts about the ZVF line primitives: token readers, hexadecimal forms, text lines, sized blocks, header
// fields and ZVF strings, each as a table of inputs and answers.
#include "document/base/ZVFMisc.h"

#include "document/graphics/Graphics.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVRootData.h"
#include "tests/document/support/TestStyleSheet.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

std::string Bytes(TMemoryStream& ms) {
  auto b = ms.ToBytes();
  return std::string(b.begin(), b.end());
}

TEST(ZVFTokens, IntegerWordAndQuotedTokens) {
  struct Case {
    const char* line;
    bool ok;
    int32_t value;
    const char* rest; // what the view holds afterwards (unchanged on failure)
  };
  const Case cases[] = {
      {"-12 x", true, -12, "x"},        // the one blank after the token is eaten
      {"-12  x", true, -12, " x"},      // only one
      {"12", true, 12, ""},
      {"12x", false, 0, "12x"},
      {"x12", false, 0, "x12"},
      {"-", true, 0, ""},               // a lone minus reads as 0
      {"- 5", true, 0, "5"},
      {"--1", false, 0, "--1"},
      {"", false, 0, ""},
      {" 1", false, 0, " 1"},
      {"2147483647 ", true, 2147483647, ""},
      {"-2147483648", true, INT32_MIN, ""},
      {"2147483648", false, 0, "2147483648"},   // past 32 bits: malformed, not wrapped
      {"99999999999999999999999", false, 0, "99999999999999999999999"},
      {"007 1", true, 7, "1"},
  };
  for (const Case& c : cases) {
    std::string_view p = c.line;
    int32_t n = 0;
    EXPECT_EQ(ZVFTakeInteger(p, n), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(n, c.value) << c.line;
    }
    EXPECT_EQ(p, c.rest) << c.line;
  }

  std::string_view p = "abc def";
  AnsiString s;
  EXPECT_TRUE(ZVFTakeWord(p, s));
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(p, "def");
  p = " x";
  EXPECT_FALSE(ZVFTakeWord(p, s)); // an empty word
  EXPECT_EQ(p, "x");

  struct QuotedCase {
    const char* line;
    bool atQuote;
    const char* text;
    const char* rest;
  };
  const QuotedCase quoted[] = {
      {"\"a\"\"b\" x", true, "a\"b", "x"}, // doubled quote read as one, one blank skipped
      {"\"\" x", true, "", "x"},
      {"\"open", true, "open", ""},        // no closing quote: the rest of the text
      {"\"a\"\"", true, "a\"", ""},
      {"noquote", false, "", "noquote"},
  };
  for (const QuotedCase& c : quoted) {
    std::string_view q = c.line;
    EXPECT_EQ(ZVFTakeQuotedName(q, s), c.atQuote) << c.line;
    EXPECT_EQ(s, c.text) << c.line;
    EXPECT_EQ(q, c.rest) << c.line;
  }
}

TEST(ZVFTokens, TagsAndStyleReferences) {
  struct Case {
    const char* line;
    bool quotedAllowed;
    bool ok;
    const char16_t* tag;
    const char* rest;
  };
  const Case cases[] = {
      {"0 1", true, true, u"", "1"},            // a bare 0 is no tag
      {"\"0\" 1", true, true, u"0", "1"},       // a quoted "0" is the tag
      {"\"a\"\"b\" 1", true, true, u"a\"b", "1"},
      {"\"x\x01\x02y\" 1", true, true, u"x\r\ny", "1"},
      {"\"0\" 1", false, true, u"\"0\"", "1"},  // old files: quotes are part of the word
      {"abc", true, true, u"abc", ""},
      {"", true, false, u"", ""},
      {" 1", true, false, u"", "1"},
  };
  for (const Case& c : cases) {
    std::string_view p = c.line;
    UnicodeString tag = u"unset";
    EXPECT_EQ(ZVFTakeTag(p, c.quotedAllowed, true, tag), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(tag, c.tag) << c.line;
    }
    EXPECT_EQ(p, c.rest) << c.line;
  }

  qzrtest::TTestStyleSheet sheet;
  sheet.Text.resize(3);
  sheet.TextNames = {u"Normal", u"Head \"1\"", u"Head \"1\""};
  sheet.ParaDefStyle = {-1, -1};
  sheet.ParaNames = {u"Body", u"Quote"};
  struct RefCase {
    const char* line;
    bool ok;
    int32_t style;
    bool byName;
  };
  const RefCase refs[] = {
      {"2", true, 2, false},
      {"\"Head \"\"1\"\"\"", true, 1, true}, // the first of two styles with the name
      {"\"Missing\"", true, 0, true},        // no style has it: 0
      {"Head", false, -7, false},            // neither a number nor a quoted name
  };
  for (const RefCase& c : refs) {
    std::string_view p = c.line;
    int32_t style = -7;
    bool byName = false;
    EXPECT_EQ(ZVFTakeTextStyleRef(&sheet, p, style, byName, true), c.ok) << c.line;
    EXPECT_EQ(style, c.style) << c.line;
    EXPECT_EQ(byName, c.byName) << c.line;
  }
  std::string_view p = "\"Quote\" 5";
  int32_t para = -1;
  bool byName = false;
  EXPECT_TRUE(ZVFTakeParaRef(&sheet, p, para, byName, true));
  EXPECT_EQ(para, 1);
  EXPECT_TRUE(byName);
  EXPECT_EQ(p, "5");
}

TEST(ZVFFields, TagStyleAndParagraphFields) {
  qzrtest::TTestStyleSheet sheet;
  sheet.Text.resize(2);
  sheet.TextNames = {u"Normal", u"Say \"hi\""};
  sheet.ParaNames = {u"Body\u00e9"};
  EXPECT_EQ(ZVFTagField(u""), "0");
  EXPECT_EQ(ZVFTagField(u"0"), "\"0\"");
  EXPECT_EQ(ZVFTagField(u"a\"b\r\n"), "\"a\"\"b\x01\x02\"");
  EXPECT_EQ(ZVFTextStyleField(&sheet, true, 1), "\"Say \"\"hi\"\"\"");
  EXPECT_EQ(ZVFTextStyleField(&sheet, false, 1), "1");
  EXPECT_EQ(ZVFTextStyleField(&sheet, true, 2147483647), "2147483647"); // the default style has no name
  EXPECT_EQ(ZVFTextStyleField(&sheet, true, -1), "-1");
  EXPECT_EQ(ZVFParaField(&sheet, true, 0), "\"Body\xC3\xA9\"");
  EXPECT_EQ(ZVFParaField(&sheet, true, -1), "-1");

  TZevoVeveZVData doc;
  doc.StyleSheet = &sheet;
  EXPECT_EQ(ZVFItemParaField(&doc, 0, false), "0");
  EXPECT_EQ(ZVFItemParaField(&doc, 0, true), "-1");
  doc.ZVFOptions = zvfoUseStyleNames;
  EXPECT_EQ(ZVFItemParaField(&doc, 0, false), "\"Body\xC3\xA9\"");

  TMemoryStream ms;
  WriteZVFItemHeader(ms, -12, 0, "3", 0xFF, 0, u"", ""); // an empty tail keeps its blank; options masked
  EXPECT_EQ(Bytes(ms), "-12 0 3 63 0 0 \r\n");
}

TEST(ZVFHex, HexadecimalFormsAndTheirFailures) {
  EXPECT_EQ(ZVFBytesToHex(std::string_view("\x00\xAB\x7F", 3)), "00AB7F");
  struct Case {
    const char* hex;
    bool ok;
    std::string bytes; // what the target holds afterwards
  };
  const Case cases[] = {
      {"00ab7F", true, std::string("\x00\xAB\x7F", 3)},
      {"", true, ""},
      {"ABC", false, ""},           // odd length: nothing decoded
      {"41G142", false, "A"},       // stops at the bad digit: what was decoded before stays
      {"4142zz", false, "AB"},
      {"41\xC1" "1", false, "A"},  // a byte above 127 is no digit either
      {"411G", false, "A"},         // a pair whose second digit is bad
      {"0123456789abcdefABCDEF", true, "\x01\x23\x45\x67\x89\xAB\xCD\xEF\xAB\xCD\xEF"},
  };
  for (const Case& c : cases) {
    AnsiString s = "junk";
    EXPECT_EQ(ZVFHexToBytes(c.hex, s), c.ok) << c.hex;
    EXPECT_EQ(s, c.bytes) << c.hex;
    TMemoryStream ms;
    ms.WriteBuffer("old", 3);
    EXPECT_EQ(ZVFHexToStream(c.hex, ms), c.ok) << c.hex;
    // An odd text is refused before the stream is touched.
    EXPECT_EQ(Bytes(ms), std::string_view(c.hex).size() % 2 == 0 ? c.bytes : "old") << c.hex;
  }
  EXPECT_EQ(ZVFUnicodeToHex4(u"\u00e9A\uFFFF"), "00E90041FFFF");
  UnicodeString w;
  EXPECT_TRUE(ZVFHex4ToUnicode("00e90041", w));
  EXPECT_EQ(w, u"\u00e9A");
  EXPECT_FALSE(ZVFHex4ToUnicode("00E", w));
  EXPECT_FALSE(ZVFHex4ToUnicode("00G9", w));
}

TEST(ZVFLines, TextLinesSizedBlocksAndStrings) {
  struct Case {
    std::string raw;
    bool unicode;
    bool textForm;
    std::string written;
  };
  const Case cases[] = {
      {std::string("a\0b", 3), false, true, "a?b\r\n"},                            // NUL becomes "?"
      {std::string("a\0b", 3), false, false, "a?b\r\n"},
      {std::string("A\0\0\0", 4), true, true, "41003F00\r\n"},                     // UTF-16 as hex, NUL unit "?"
      {std::string("A\0\xE9\0", 4), true, false, std::string("A\0\xE9\0\x29\x20", 6)}, // no CR LF in binary
  };
  for (const Case& c : cases) {
    TMemoryStream ms;
    ZVFPutTextLine(ms, c.raw, c.unicode, c.textForm);
    EXPECT_EQ(Bytes(ms), c.written);
  }

  TMemoryStream body;
  body.WriteBuffer("xyz", 3);
  TMemoryStream out;
  ZVFWriteSizedStream(body, out);
  EXPECT_EQ(Bytes(out), std::string("\x03\x00\x00\x00xyz", 7));
  auto ms = ZVFStringToStream("pq");
  EXPECT_EQ(ms->GetPosition(), 0);
  EXPECT_EQ(Bytes(*ms), "pq");

  struct BlockCase {
    std::string data;
    bool ok;
    std::string bytes;
  };
  const BlockCase blocks[] = {
      {std::string("\x02\x00\x00\x00hi!", 7), true, "hi"},
      {std::string("\x00\x00\x00\x00", 4), true, ""},
      {std::string("\x05\x00\x00\x00hi", 6), false, ""},        // past the data
      {std::string("\xFF\xFF\xFF\xFFhi", 6), false, ""},        // negative
      {std::string("\x01\x00", 2), false, ""},                  // no length
  };
  for (const BlockCase& c : blocks) {
    auto s = ZVFStringToStream(c.data);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ZVFReadSizedBlock(*s, bytes), c.ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
    if (!c.ok) {
      EXPECT_EQ(s->GetPosition(), 0); // nothing consumed
    }
  }

  EXPECT_EQ(ZVFEncodeLineBreaks("a\r\nb"), "a\x01\x02" "b");
  EXPECT_EQ(ZVFDecodeLineBreaks("a\x01\x02" "b"), "a\r\nb");
  EXPECT_EQ(ZVFEncodeString(u"\u00e9\r"), "\xC3\xA9\x01");
  EXPECT_EQ(ZVFEncodeString(std::u16string(u"a\0b", 3)), "a?b"); // a NUL would end the line
  EXPECT_EQ(ZVFDecodeString("\xC3\xA9\x02", true), u"\u00e9\n");
}

TEST(ZVFPictures, PicturesAsHexAndSizedBlocks) {
  const std::string gif("GIF89a\x02\x00\x01\x00\x00\x00\x00;", 14);
  TGIFImage picture;
  ZVFLoadPictureBytes(gif, picture);
  EXPECT_EQ(picture.GetWidth(), 2);
  EXPECT_EQ(ZVFPictureToBytes(picture), gif);
  const AnsiString hex = ZVFPictureToHex(picture);
  EXPECT_EQ(hex, ZVFBytesToHex(gif));
  TGIFImage back;
  EXPECT_TRUE(ZVFLoadPictureHex(hex, back));
  EXPECT_EQ(back.GetWidth(), 2);
  EXPECT_FALSE(ZVFLoadPictureHex("4X", back));
  EXPECT_THROW(ZVFLoadPictureHex("4142", back), EInvalidGraphic); // loading raises to the caller

  TMemoryStream ms;
  ms.WriteBuffer("ab", 2);
  ZVFWriteSizedPicture(ms, picture);
  EXPECT_EQ(ms.GetPosition(), ms.GetSize());
  EXPECT_EQ(Bytes(ms), "ab" + std::string("\x0E\x00\x00\x00", 4) + gif);
  ms.SetPosition(2);
  TGIFImage again;
  EXPECT_TRUE(ZVFReadSizedPicture(ms, again));
  EXPECT_EQ(ZVFPictureToBytes(again), gif);
}

} // namespace
