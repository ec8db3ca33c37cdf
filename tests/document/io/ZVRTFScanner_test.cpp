// The RTF reader's scanner and control-word table: result codes, control-word syntax, binary and
// hexadecimal data, progress reports, the table's contents, and input built to be slow.
#include "RTFTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

using namespace qzr;
using rtftest::Code;
using rtftest::Log;

namespace {

TEST(ZVRTFKeywordTable, HoldsTheWordsOfEachKindOnceSorted) {
  std::map<int, int> kinds;
  std::set<std::string> words;
  for (const TZVRTFsymbol& s : RTFKeywords) {
    ++kinds[s.Kind];
    words.insert(s.Keyword);
  }
  EXPECT_EQ(RTFKeywords.size(), 410u);
  EXPECT_EQ(words.size(), 409u); // "pnuld" stands twice
  EXPECT_EQ(kinds, (std::map<int, int>{{0, 10}, {1, 14}, {2, 60}, {3, 323}, {4, 3}}));
  for (size_t i = 1; i < RTFKeywords.size(); ++i)
    EXPECT_LE(std::string(RTFKeywords[i - 1].Keyword), std::string(RTFKeywords[i].Keyword)) << i;
  // A few records as tabled, including the odd ones out.
  auto find = [](std::string_view w) {
    for (const TZVRTFsymbol& s : RTFKeywords)
      if (w == s.Keyword) return s;
    return TZVRTFsymbol{"", -99, false, rtf_kk_Char, -1, rtf_kg_None};
  };
  EXPECT_EQ(find("brdrengrave").DefValue, 24);
  EXPECT_TRUE(find("brdrengrave").UseDef);
  EXPECT_EQ(find("trwWidth").Code, 170);
  EXPECT_EQ(find("fs").DefValue, 24);
  EXPECT_EQ(find("fs").Group, rtf_kg_Char);
  EXPECT_EQ(find("li").Group, rtf_kg_Para);
  EXPECT_EQ(find("emdash").DefValue, 8212);
  EXPECT_EQ(find("emdash").Code, 151);
  EXPECT_EQ(find("ud").Code, 47);
  EXPECT_EQ(find("TAB").Code, -1);
}

struct Case {
  const char* Rtf;
  const char* Log;
};

// Results and the byte-level syntax, as the reader reports them.
TEST(ZVRTFScanner, ReportsTextAndResultsOfTheSyntax) {
  const Case cases[] = {
      {"", "result 0\n"},
      {"abc", "text 2 \"abc\"\nresult 0\n"},
      {"}", "result 1\n"},
      // A failure keeps the text read before it.
      {"{\\rtf1 a", "text 2 \"a\"\nresult 3\n"},
      {"{\\rtf1 a\\", "text 2 \"a\"\nresult 7\n"},
      {"{\\rtf1 \\'4g}", "result 4\n"},
      // Line ends are dropped between the two hexadecimal digits.
      {"{\\rtf1 \\'4\r\n1}", "endparsing\ntext 2 \"A\"\nresult 0\n"},
      // "\bin" takes the next bytes as data, braces and backslashes included.
      {"{\\rtf1 \\bin3 {}\\x}", "endparsing\ntext 2 \"{}\\x5Cx\"\nresult 0\n"},
      {"{\\rtf1 \\bin0 }x}", "endparsing\ntext 2 \"}x\"\nresult 0\n"},
      // A count past the data reserves nothing and takes what there is.
      {"{\\rtf1 \\bin2147483647 ab", "text 2 \"ab\"\nresult 3\n"},
      // Nothing after the outermost group is read.
      {"{\\rtf1 a}trailing}}}", "endparsing\ntext 2 \"a\"\nresult 0\n"},
      {"{\\rtf1 a\\par b}", "text 2 \"a\"\nendparsing\ntext 2 \"b\"\nresult 0\n"},
      {"{\\rtf1 a\\line b}", "text 2 \"a\"\nendparsing\ntext 1 \"b\"\nresult 0\n"},
      {"{\\rtf1 a\\par\\par b}", "text 2 \"a\"\ntext 2 \"\"\nendparsing\ntext 2 \"b\"\nresult 0\n"},
      // Words are case-sensitive: "TAB" is unknown and writes nothing.
      {"{\\rtf1 x\\TAB y}", "endparsing\ntext 2 \"xy\"\nresult 0\n"},
      {"{\\rtf1 x\\tab y}", "endparsing\ntext 2 \"x\\x09y\"\nresult 0\n"},
      // A space after a word is its delimiter; any other byte is read again.
      {"{\\rtf1 \\par  x}", "text 2 \"\"\nendparsing\ntext 2 \" x\"\nresult 0\n"},
      {"{\\rtf1 \\li-a x}", "endparsing\ntext 2 \"a x\"\nresult 0\n"},
      // Control symbols.
      {"{\\rtf1 \\{\\}\\\\\\~}", "endparsing\ntext 2 \"{}\\x5C\\xA0\"\nresult 0\n"},
      // "\uN" with "\ucN": the fallback is skipped only when the character was output.
      {"{\\rtf1 \\uc2\\u8364 ab c}", "endparsing\ntext 2 \"ab c\"\nresult 0\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Log(c.Rtf), c.Log) << c.Rtf;
}

TEST(ZVRTFScanner, UnicodeCharactersSkipTheirFallback) {
  const Case cases[] = {
      {"{\\rtf1 \\uc2\\u8364 ab c}", "utext 2 \"\\u20AC\"\nendparsing\ntext 0 \" c\"\nresult 0\n"},
      // A hexadecimal pair and a character word each count as one fallback character.
      {"{\\rtf1 \\uc2\\u8364\\'80\\emdash x}", "utext 2 \"\\u20AC\"\nendparsing\ntext 0 \"x\"\nresult 0\n"},
      // Negative parameters give the codes above 32767.
      {"{\\rtf1 \\u-4?}", "endparsing\nutext 2 \"\\uFFFC\"\nresult 0\n"},
      // A group ends the fallback.
      {"{\\rtf1 \\uc3\\u8364{}abc}", "utext 2 \"\\u20AC\"\nendparsing\ntext 0 \"abc\"\nresult 0\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Log(c.Rtf, true), c.Log) << c.Rtf;
}

// Every word the scanner dispatches, with its parameter, as OnTranslateKeyword sees it.
std::vector<std::string> Keywords(std::string_view rtf) {
  TZVRTFReader reader;
  std::vector<std::string> words;
  reader.OnTranslateKeyword = [&](TZVRTFReader&, const TZVAnsiString& kw, int32_t param, bool fParam,
                                  TZVAnsiString&, bool&) {
    words.push_back(kw + (fParam ? "=" + std::to_string(param) : ""));
  };
  rtftest::Read(reader, rtf);
  return words;
}

TEST(ZVRTFScanner, ParsesParametersToThirtyTwoBits) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Keywords("{\\fs2147483647\\fs2147483648\\fs-2147483647\\fs-2147483648\\li-\\fi-x}"),
            (V{"fs=2147483647", "fs=0", "fs=-2147483647", "fs=0", "li", "fi"}));
  EXPECT_EQ(Keywords("{\\b0\\i\\ulnone1 \\'41\\*\\x}"), (V{"b=0", "i", "ulnone=1", "'", "*", "x"}));
  EXPECT_EQ(Keywords("{\\a99999999999999999999999999 x}"), (V{"a=0"}));
}

TEST(ZVRTFScanner, TranslateKeywordTextGoesThroughTheRouter) {
  TZVRTFReader reader;
  TZVRTFEventLog log(reader, TZVRTFEventLog::Brief);
  reader.OnTranslateKeyword = [](TZVRTFReader&, const TZVAnsiString& kw, int32_t, bool, TZVAnsiString& text,
                                 bool& doDefault) {
    if (kw == "mine") text = "<m>";
    if (kw == "b") doDefault = false, text = "*";
  };
  log.AddResult(rtftest::Read(reader, "{\\rtf1 a\\mine b\\b c}"));
  EXPECT_EQ(log.Text(), "endparsing\ntext 2 \"a<m>b*c\"\nresult 0\n");
}

std::vector<std::string> ProgressOf(size_t size) {
  std::string rtf = "{\\rtf1 ";
  rtf += std::string(size - rtf.size() - 1, 'a');
  rtf += "}";
  TZVRTFReader reader;
  std::vector<std::string> events;
  reader.OnProgress = [&](TZVRTFReader&, TZVRTFProgressStage stage, uint8_t percent) {
    events.push_back(std::to_string(stage) + ":" + std::to_string(percent));
  };
  EXPECT_EQ(rtftest::Read(reader, rtf), 0);
  return events;
}

TEST(ZVRTFScanner, ProgressIsReportedForLargeReadsOnly) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ProgressOf(20480), V{});
  EXPECT_EQ(ProgressOf(30 * 1024), (V{"0:0", "2:0"}));
  // One look at the position after 500 refills of 4,096 bytes: 2,043,904 of 3,145,728 bytes.
  EXPECT_EQ(ProgressOf(3 * 1024 * 1024), (V{"0:0", "1:65", "2:0"}));
}

TEST(ZVRTFScanner, HandlerExceptionsEndTheReadWithACode) {
  TZVRTFReader reader;
  reader.OnNewText = [](TZVRTFReader&, const TZVAnsiString&, TZVRTFPosition) { throw std::runtime_error("x"); };
  EXPECT_EQ(rtftest::Read(reader, "{\\rtf1 a\\par b}"), rtf_rr_HandlerException);
  TZVRTFReader other;
  other.OnTable = [](TZVRTFReader&, TZVRTFTableEventKind, bool&) { throw std::runtime_error("x"); };
  EXPECT_EQ(rtftest::Read(other, "{\\rtf1 \\intbl a\\cell}"), rtf_rr_Exception);
}

TEST(ZVRTFScanner, FilesThatCannotBeOpenedGiveEight) {
  TZVRTFReader reader;
  EXPECT_EQ(reader.ReadRTFFile(u"/nonexistent/x.rtf"), rtf_rr_CannotOpenFile);
}

TEST(ZVRTFScanner, GroupsNestToTheLimit) {
  EXPECT_EQ(Code(std::string(4096, '{') + std::string(4096, '}')), 0);
  EXPECT_EQ(Code(std::string(4097, '{') + std::string(4097, '}')), rtf_rr_NoMemory);
}

// Opening and closing a group must not copy what came before: 10,000 cells and tabs, then a million
// empty groups, read in well under the time a copy per group would take (ten billion cell copies).
TEST(ZVRTFScanner, GroupsAfterLargeRowsCostNothing) {
  std::string rtf = "{\\rtf1 \\trowd";
  for (int i = 0; i < 10000; ++i) rtf += "\\cellx" + std::to_string(i * 10);
  for (int i = 0; i < 10000; ++i) rtf += "\\tx" + std::to_string(i * 10);
  rtf += "{\\field{\\fldinst ";
  rtf += std::string(100000, 'x');
  for (int i = 0; i < 1000000; ++i) rtf += "{}";
  rtf += "}}}";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Code(rtf), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

} // namespace
