// The ZVF reader over small streams: each case is the stream, the options, and the listing of the
// document it gives or the failure.
#include "tests/document/support/ZVFTestSupport.h"

#include "document/model/ZVDocParams.h"
#include "document/io/ZVHost.h"
#include "document/table/ZVTable.h"
#include "document/base/ZVFMisc.h"
#include "document/model/ZVMarker.h"
#include "platform/Exceptions.h"
#include "tests/support/TestSupport.h"

#include <fstream>
#include <map>
#include <sstream>

using namespace qzr;
using namespace qzrtest;
using namespace std::string_literals;

namespace {

// Every case runs on this sheet, where the text style of a record decides how its line is kept: as
// bytes, mapped as symbols, or converted to UTF-16. The cases count six text styles, 0 to 5, and
// two paragraph styles, so adding styles here would make the cases about style 6 and paragraph
// style 9 mean something else.
class ZVFReader : public TZVFTest {
public:
  ZVFReader() {
    // Style 1 keeps 8-bit text; style 2 is a symbol font kept as UTF-16; the others are UTF-16.
    Sheet.TextStyles()->GetItem(1)->Unicode = false;
    // With this charset the byte 0x41 becomes U+F041, which the symbol font case lists as the
    // UTF-8 bytes EF 81 81.
    Sheet.TextStyles()->GetItem(2)->Charset = 2;
    Sheet.ListStyles()->AddStyle();
  }
};

// Writes each unit low byte first whatever the host's byte order, so u"ab" gives 61 00 62 00. No
// line end is added: the cases append PS where a binary line has to end.
std::string U16(std::u16string_view s) {
  std::string r;
  for (char16_t c : s) {
    r.push_back(static_cast<char>(c & 0xFF));
    r.push_back(static_cast<char>(c >> 8));
  }
  return r;
}
// Ends a line of raw UTF-16 text, where CR LF would end an 8-bit one. Neither byte is zero, so
// building the string from a plain literal keeps both.
const std::string PS = "\x29\x20"; // U+2029 in UTF-16LE

// One row of the table below. A failing row can still say what the document and its warnings must
// be after the failure.
struct TCase {
  const char* Name;
  // Held as a std::string so that a stream may contain a NUL: the case with a NUL between a and b
  // uses the s suffix, without which the bytes after it would be lost.
  std::string Stream;
  // Set on the document before the read. The same stream can pass or fail by them: text style 7
  // fails with 0 and becomes style 0 with zvfoConvUnknownStylesToZero.
  TZVFOptions Options;
  bool Ok;
  // An empty string is a check as well: the document must then list nothing.
  const char* Listing; // nullptr: not checked
  // The exact set of bits, compared after failed reads too. Style 7 turned into style 0 sets two
  // of them, since its 8-bit line then also has to become UTF-16.
  uint16_t Warnings;
};

// A text record's header gives the style, the line count, the paragraph (-1 continues the one
// before), the options, the save mode, the tag and perhaps a hint; a negative first number is
// another kind of record. So "0 1 0 8 3 0" is one line of style 0 in paragraph style 0, where 8
// marks UTF-16 and mode 3 hexadecimal. Mode 0 has plain lines and mode 2 a block that starts with
// its size. In the listing, opt 9 is 8 for UTF-16 plus 1 for continuing.
const TCase kCases[] = {
    {"empty stream", "", 0, true, "", 0},
    {"version line only", "-8 1 3 1\r\n", 0, true, "", 0},
    {"two paragraphs of style 0", "-8 1 3 1\r\n0 2 0 0 0 0\r\nabc\r\ndef\r\n", 0, true,
     "0: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"abc\"\n"
     "1: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"def\"\n",
     zvlwConvertedToUnicode},
    {"8-bit style keeps 8-bit text", "-8 1 3 1\r\n1 1 0 0 0 0\r\nabc\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"abc\"\n", 0},
    {"continues the previous paragraph", "-8 1 3 1\r\n1 1 0 0 0 0\r\na\r\n1 1 -1 0 0 0\r\nb\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"a\"\n"
     "1: kind 0 style 1 para 0 opt 1 tag \"\" hint \"\" text \"b\"\n",
     0},
    {"-1 at the start is paragraph 0", "-8 1 3 1\r\n1 1 -1 0 0 0\r\nb\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"b\"\n", 0},
    {"before version 1.2 no options field", "1 1 1 0 x\r\nabc\r\n", 0, true,
     "0: kind 0 style 1 para 1 opt 0 tag \"x\" hint \"\" text \"abc\"\n", 0},
    {"quoted tags only from 1.3", "-8 1 2\r\n1 1 0 0 0 \"a\r\nabc\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\\x22a\" hint \"\" text \"abc\"\n", 0},
    {"quoted tag and hint", "-8 1 3 1\r\n1 1 0 0 0 \"a \"\"b\"\"\" \"tip\"\r\nabc\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"a \\x22b\\x22\" hint \"tip\" text \"abc\"\n", 0},
    {"style by name", "-8 1 3 1\r\n\"Heading\" 1 \"Centered\" 0 0 0\r\nH\r\n", 0, true,
     "0: kind 0 style 1 para 1 opt 0 tag \"\" hint \"\" text \"H\"\n", 0},
    {"UTF-8 strings after a version line", "-8 1 3 1\r\n1 1 0 0 0 \"\xC3\xA9\"\r\nx\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\\xC3\\xA9\" hint \"\" text \"x\"\n", 0},
    {"system code page strings before it", "1 1 0 0 \xE9\r\nx\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\\xC3\\xA9\" hint \"\" text \"x\"\n", 0},
    {"text style 7 of 6 fails", "-8 1 3 1\r\n7 1 0 0 0 0\r\nabc\r\n", 0, false, "", zvlwConvertedUnknownStyles},
    {"text style 7 of 6 becomes 0", "-8 1 3 1\r\n7 1 0 0 0 0\r\nabc\r\n", zvfoConvUnknownStylesToZero, true,
     "0: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"abc\"\n",
     zvlwConvertedUnknownStyles | zvlwConvertedToUnicode},
    {"text style 6 of 6 fails", "-8 1 3 1\r\n6 1 0 0 0 0\r\nabc\r\n", 0, false, "", zvlwConvertedUnknownStyles},
    {"text style 5 of 6 is the last", "-8 1 3 1\r\n5 1 0 0 0 0\r\nabc\r\n", 0, true,
     "0: kind 0 style 5 para 0 opt 8 tag \"\" hint \"\" text \"abc\"\n", zvlwConvertedToUnicode},
    {"paragraph style 9 of 2 fails", "-8 1 3 1\r\n1 1 9 0 0 0\r\nabc\r\n", 0, false, "", zvlwConvertedUnknownStyles},
    {"unknown kind skipped with the checkpoint before it",
     "-8 1 3 1\r\n-2 1 0 0 0 0\r\ncp\r\n-77 3 0 0 0 0\r\nx\r\ny\r\nz\r\n1 1 0 0 0 0\r\na\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"a\"\n", 0},
    {"checkpoint goes to the next item", "-8 1 3 1\r\n-2 1 0 0 0 \"t\" 1 1\r\ncp\r\n1 1 0 0 0 0\r\na\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" cp \"cp\"/\"t\"/1/1 text \"a\"\n", 0},
    {"checkpoint at the end", "-8 1 3 1\r\n1 1 0 0 0 0\r\na\r\n-2 1 0 0 0 0\r\nend\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"a\"\nend cp \"end\"/\"\"\n", 0},
    {"a list marker at the end gets text after it", "-8 1 3 1\r\n-11 0 1 0 0 0 0 0 1 0\r\n", 0, true,
     "0: kind -11 style -1 para 1 opt 0 tag \"\" hint \"\" record \"-11 0 1 0 0 0 0 0 1 0\\x0D\\x0A\"\n"
     "1: kind 0 style 0 para 1 opt 9 tag \"\" hint \"\" text \"\"\n",
     0},
    {"stream ends inside a record", "-8 1 3 1\r\n1 2 0 0 0 0\r\na\r\n", 0, false, nullptr, 0},
    {"negative line count", "-8 1 3 1\r\n1 -1 0 0 0 0\r\nabc\r\n", 0, false, "", 0},
    {"malformed header", "-8 1 3 1\r\nabc\r\n", 0, false, "", 0},
    {"number past 32 bits", "-8 1 3 1\r\n1 99999999999 0 0 0 0\r\n", 0, false, "", 0},
    {"missing save mode", "-8 1 3 1\r\n1 1 0 0\r\na\r\n", 0, false, "", 0},
    {"version line of one number", "-8 1\r\n", 0, false, "", 0},
    {"symbol font maps bytes to U+F000", "-8 1 3 1\r\n2 1 0 0 0 0\r\nA\r\n", 0, true,
     "0: kind 0 style 2 para 0 opt 8 tag \"\" hint \"\" text \"\\xEF\\x81\\x81\"\n", zvlwConvertedToUnicode},
    {"UTF-16 text as hexadecimal", "-8 1 3 1\r\n0 1 0 8 3 0\r\n41004200\r\n", 0, true,
     "0: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"AB\"\n", 0},
    {"UTF-16 text into an 8-bit style", "-8 1 3 1\r\n1 1 0 8 3 0\r\n41004200\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"AB\"\n", zvlwConvertedFromUnicode},
    {"bad hexadecimal", "-8 1 3 1\r\n0 1 0 8 3 0\r\n41zz\r\n", 0, false, "", 0},
    {"odd hexadecimal UTF-16", "-8 1 3 1\r\n0 1 0 8 3 0\r\n414243\r\n", 0, false, "", 0},
    {"binary UTF-16 lines end at U+2029",
     "-8 1 3 1\r\n0 2 0 8 0 0\r\n" + U16(u"ab") + PS + U16(u"c") + PS + "1 1 0 0 0 0\r\nz\r\n", 0, true,
     "0: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"ab\"\n"
     "1: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"c\"\n"
     "2: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"z\"\n",
     0},
    {"UTF-16 line on half a unit", "-8 1 3 1\r\n0 1 0 8 0 0\r\nabc", 0, false, nullptr, 0},
    {"UTF-16 header without CR LF", "-8 1 3 1\r\n0 1 0 8 0 0\n" + U16(u"a") + PS, 0, false, "", 0},
    {"skipped binary record of one line",
     "-8 1 3 1\r\n-77 1 0 0 2 0\r\n" + Sized("\r\n1 1 0 0 0 0\r\nbad\r\n") + "1 1 0 0 0 0\r\nok\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"ok\"\n", 0},
    {"sized block past the end", "-8 1 3 1\r\n-77 1 0 0 2 0\r\n\x10\0\0\0abc", 0, false, "", 0},
    {"negative sized block", "-8 1 3 1\r\n-77 1 0 0 2 0\r\n\xFF\xFF\xFF\xFF" "abc", 0, false, "", 0},
    {"NUL ends a line", "-8 1 3 1\r\n1 2 0 0 0 0\r\na\0b\r\n"s, 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"a\"\n"
     "1: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"b\"\n",
     0},
    {"lines ended by LF alone", "-8 1 3 1\n1 1 0 0 0 0\nabc\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"abc\"\n", 0},
    {"a LF before the next CR ends the line", "-8 1 3 1\r\n1 3 0 0 0 0\nab\ncd\r\nef\r\n", 0, true,
     "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"ab\"\n"
     "1: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"cd\"\n"
     "2: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"ef\"\n",
     0},
    {"UTF-16 text in lower-case hexadecimal", "-8 1 3 1\r\n0 1 0 8 3 0\r\n4a00e900\r\n", 0, true,
     "0: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"J\\xC3\\xA9\"\n", 0},
    {"a digit pair broken in its second digit", "-8 1 3 1\r\n0 1 0 8 3 0\r\n41004g00\r\n", 0, false, "", 0},
    {"units line other than 0 or 1", "-8 1 3 1\r\n-9 1 0 0 0 0 9\r\n2\r\n", 0, false, "", 0},
    {"units line not a number", "-8 1 3 1\r\n-9 1 0 0 0 0 9\r\nx\r\n", 0, false, "", 0},
    {"block without its kind", "-8 1 3 1\r\n-9 1 0 0 0 0\r\n1\r\n", 0, false, "", 0},
    {"style block not a collection", "-8 1 3 1\r\n-9 2 0 0 0 0 1\r\nS\r\n0102\r\n", 0, false, "", 0},
    {"style block of bad hexadecimal", "-8 1 3 1\r\n-9 2 0 0 0 0 1\r\nS\r\n0E0\r\n", 0, false, "", 0},
    {"properties", "-8 1 3 1\r\n-9 2 0 0 0 0 5\r\na\x01\x02" "b\r\nc\r\n", zvfoLoadDocProperties, true,
     "property \"a\\x01\\x02b\"\nproperty \"c\"\n", 0},
    {"properties not asked for", "-8 1 3 1\r\n-9 2 0 0 0 0 5\r\na\r\nc\r\n", 0, true, "", 0},
    {"background needs two numbers", "-8 1 3 1\r\n-7 0 -1 0 0 0 1\r\n", 0, false, "", 0},
    {"background picture of bad hexadecimal", "-8 1 3 1\r\n-7 2 0 0 0 0 1 0\r\nTBitmap\r\n4Z\r\n", zvfoLoadBack,
     false, "", 0},
    {"checkpoint flags not numbers", "-8 1 3 1\r\n-2 1 0 0 0 0 x\r\ncp\r\n", 0, false, "", 0},
    {"layout body size negative", "-8 1 3 1\r\n-9 2 0 0 0 0 3\r\n\r\n00000000FFFFFFFF\r\n", zvfoLoadLayout, false, "",
     0},
    {"layout body past the block", "-8 1 3 1\r\n-9 2 0 0 0 0 3\r\n\r\n0000000029000000\r\n", zvfoLoadLayout, false, "",
     0},
    {"layout version 0 shorter than 25", "-8 1 3 1\r\n-9 2 0 0 0 0 3\r\n\r\n0000000004000000AAAAAAAA\r\n",
     zvfoLoadLayout, false, "", 0},
    {"parameter length not a number", "-8 1 3 1\r\n-9 1 0 0 0 0 7\r\nPageWidth=abc\r\n", zvfoLoadDocProperties,
     false, "", 0},
    {"parameter length not finite", "-8 1 3 1\r\n-9 1 0 0 0 0 7\r\nPageWidth=1e999\r\n", zvfoLoadDocProperties,
     false, "", 0},
    {"parameter enumerations out of range ignored",
     "-8 1 3 1\r\n-9 4 0 0 0 0 7\r\nUnits=261\r\nOrientation=2\r\nZoomMode=3\r\nTitlePage=yes\r\n",
     zvfoLoadDocProperties, true, "parameter TitlePage=1\n", 0},
};

// The fixture already is a GoogleTest test class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base. Each case gets a new fixture, and so its own
// document and sheet.
class ZVFReaderCases : public ZVFReader, public ::testing::WithParamInterface<TCase> {};

// Checks three results independently: whether the read succeeded, what the document holds, and
// which warnings were set.
TEST_P(ZVFReaderCases, GiveTheirDocumentOrFail) {
  const TCase& c = GetParam();
  Doc.ZVFOptions = c.Options;
  // The layout and the background are handed over in every case, so that a case's options alone
  // decide whether those blocks are read or passed over.
  TZVLayoutInfo layout;
  TZVBackground back(true);
  // An EXPECT rather than an ASSERT, because the listing and the warnings have to be compared
  // after a failed read as well.
  EXPECT_EQ(Load(Doc, c.Stream, &layout, &back), c.Ok);
  if (c.Listing) {
    EXPECT_EQ(List(), c.Listing);
  }
  EXPECT_EQ(Doc.LoadWarnings, c.Warnings);
}

INSTANTIATE_TEST_SUITE_P(Streams, ZVFReaderCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                           // GoogleTest takes only ASCII letters, digits and underscores in these
                           // names and wants them unique. "empty stream" becomes "empty_stream",
                           // so two names that differ in punctuation alone would clash.
                           std::string n;
                           // The cast keeps std::isalnum defined, which it is not for a negative
                           // char.
                           for (char ch : std::string(info.param.Name)) n += std::isalnum(uint8_t(ch)) ? ch : '_';
                           return n;
                         });

} // namespace

namespace {

// Fixtures that Python builds from the record tables alone, and what the reader makes of them.
TEST_F(ZVFReader, ReadsTheFixturesPythonBuildsFromTheRecordTables) {
  // The script is found through the source directory given by the build, so the test does not
  // depend on the directory it is started in.
  std::ifstream in(std::string(QZR_SOURCE_DIR) + "/tests/document/zvf/zvf_fixtures.py");
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened gives an empty string here; this makes it a failure instead of
  // running Python on nothing.
  ASSERT_FALSE(script.empty());
  const auto out = RunPython(script);
  if (!out) GTEST_SKIP() << "python3 is not available";
  // Compared with the listing, except for the last three: those fixtures are checked item by item
  // and leave the loop early. They still need an entry, because the size of this map is the number
  // of fixtures expected at the end.
  const std::map<std::string, std::string> expected = {
      {"text", "0: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"abc\"\n"
               "1: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"def\"\n"},
      {"utf16", "0: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"ab\"\n"
                "1: kind 0 style 0 para 0 opt 8 tag \"\" hint \"\" text \"c\"\n"
                "2: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"z\"\n"},
      {"checkpoint", "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" cp \"cp\"/\"t\"/1/0 text \"a\"\n"
                     "end cp \"end\"/\"\"\n"},
      {"layout", "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"a\"\n"},
      {"state", "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"a\"\n"},
      {"params", "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"a\"\n"
                 "parameter Units=2\nparameter TopMargin=0.5\nparameter Title=T\\xC3\\xA9\n"},
      {"background", "0: kind 0 style 1 para 0 opt 0 tag \"\" hint \"\" text \"a\"\n"},
      {"picture", ""},
      {"picture_binary", ""},
      {"break_tab_marker", ""},
  };
  // The script prints pairs of a fixture's name and its bytes in hexadecimal, separated by white
  // space.
  std::istringstream lines(*out);
  std::string name, hex;
  int seen = 0;
  while (lines >> name >> hex) {
    ++seen;
    std::string bytes;
    // Each two digits make one byte: "2d38" gives 0x2D and 0x38, the text "-8". A pair that does
    // not start with a hexadecimal digit makes std::stoi throw, which fails the test.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    TZVFDoc d(Sheet);
    // All three kinds of block are asked for, since the reader passes over document properties
    // that no option requests.
    d.ZVFOptions = zvfoLoadLayout | zvfoLoadBack | zvfoLoadDocProperties;
    // Receives the list numbering that the "state" fixture carries. It is new for each fixture, so
    // a marker found in it came from this read.
    TZVMarkerList prev;
    d.PrevMarkerList = &prev;
    TZVLayoutInfo layout;
    TZVBackground back(true);
    // The read stores the background colour in this fixture member. Resetting it keeps a colour
    // from one fixture from passing as the result of the next.
    Color = clNone;
    ASSERT_TRUE(Load(d, bytes, &layout, &back)) << name;
    const std::string listing = ListZVFDocument(d);
    // The listing does not show the layout values, so they are checked here; the items are still
    // compared with the table afterwards.
    if (name == "layout") {
      EXPECT_EQ(layout.TopMargin, 30);
      EXPECT_EQ(layout.MaxTextWidth, 60);
      EXPECT_EQ(layout.StartsInsideParagraph, 1);
      EXPECT_EQ(layout.StartListLevel, 2);
    } else if (name == "state") {
      // Stops before Get(0) is called on an empty list.
      ASSERT_EQ(prev.Count(), 1);
      EXPECT_EQ(prev.Get(0)->RestartAt, 5);
    } else if (name == "background") {
      EXPECT_EQ(Color, 255);
      EXPECT_EQ(back.Style, bsTiled);
      // An ASSERT because the next line reads through the image.
      ASSERT_NE(back.Image, nullptr);
      EXPECT_EQ(back.Image->GetWidth(), 3);
    } else if (name == "picture" || name == "picture_binary") {
      // The picture fixtures, as text and as binary, must give the same single item, with its
      // width and its name.
      ASSERT_EQ(d.CountItems(), 1) << name;
      EXPECT_EQ(d.ItemObjectAt(0)->GetPicture()->GetWidth(), 2);
      EXPECT_EQ(d.ItemObjectAt(0)->RawText, "pic");
      // Leaves out the comparison with the table, whose entry for this fixture is empty.
      continue;
    } else if (name == "break_tab_marker") {
      // The four items are read by index below, so their number has to be certain first.
      ASSERT_EQ(d.CountItems(), 4);
      EXPECT_EQ(d.ItemObjectAt(0)->StyleNo, zvsBreak);
      EXPECT_EQ(d.ItemObjectAt(1)->StyleNo, zvsListMarker);
      EXPECT_EQ(d.ItemObjectAt(2)->StyleNo, zvsTab);
      EXPECT_TRUE(d.ItemObjectAt(2)->GetContinuesPara());
      EXPECT_EQ(d.ItemObjectAt(3)->RawText, "x");
      continue;
    }
    // at() throws for a name that is not in the table, so a fixture added to the script without an
    // expected listing fails the test.
    EXPECT_EQ(listing, expected.at(name)) << name;
  }
  // Counts the fixtures that left the loop early too, and so notices a script that printed fewer
  // of them than the table names.
  EXPECT_EQ(seen, int(expected.size()));
}

} // namespace

namespace {

// Collects the reports of one large read, checks them as a start, a rising run and an end, then
// reads a small stream with the same handler still attached.
TEST_F(ZVFReader, ReportsProgressOnlyForStreamsAboveAMillionBytes) {
  std::vector<std::pair<int, int>> reports;
  Doc.OnProgress = [&](TCustomZVData*, TZVLongOperation op, TZVProgressStage stage, int percent) {
    // Reports of other long operations are left out, so the counts and the order below concern the
    // read alone.
    if (op == zvloZVFRead) reports.emplace_back(stage, percent);
  };
  // A single record of 20000 lines. At 52 bytes a line the stream is 1040000 bytes and a short
  // header, just above the million.
  std::string big = "-8 1 3 1\r\n1 20000 0 0 0 0\r\n";
  for (int i = 0; i < 20000; ++i) big += std::string(50, 'x') + "\r\n";
  ASSERT_GT(big.size(), 1000000u);
  ASSERT_TRUE(Load(big));
  // A start, an end and at least one report between them, without which the loop below would check
  // nothing.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front(), std::make_pair(int(zvpstgStarting), 0));
  EXPECT_EQ(reports.back().first, int(zvpstgEnding));
  // Below zero, so that a first running report of 0 percent counts as a rise.
  int last = -1;
  // Leaves out the first and the last report, which are the start and the end.
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].first, int(zvpstgRunning));
    EXPECT_GT(reports[i].second, last) << "only a changed percentage is reported";
    last = reports[i].second;
  }
  // The running reports have to reach 100 before the ending one comes.
  EXPECT_EQ(last, 100);
  // Emptied while the handler stays set, so that whatever is found afterwards was reported by the
  // small read.
  reports.clear();
  ASSERT_TRUE(Load("-8 1 3 1\r\n1 1 0 0 0 0\r\nsmall\r\n"));
  EXPECT_TRUE(reports.empty());
}

// A note of many megabytes grows the heap on huge pages while it is read: every item comes as it does
// from a small note, also those placed after the heap grew during the read.
TEST_F(ZVFReader, ANoteOfManyMegabytesReadsWholeAsASmallOneDoes) {
  // With about 134 bytes a record, this many records come to some eight million bytes, above the
  // 6291456 asserted below.
  constexpr int kItems = 60000;
  // Both the length and the letter change with the index, so a line stored under the wrong item
  // does not match. Item 27, for example, has 106 letters, all of them b.
  auto text = [](int i) { return "paragraph " + std::to_string(i) + " " + std::string(100 + i % 7, 'a' + i % 26); };
  std::string big = "-8 1 3 1\r\n";
  // One record for each line, unlike the progress test, so the reader goes through a header for
  // every item.
  for (int i = 0; i < kItems; ++i) big += "0 1 0 0 0 0\r\n" + text(i) + "\r\n";
  ASSERT_GT(big.size(), size_t{6} << 20);
  ASSERT_TRUE(Load(big));
  ASSERT_EQ(Doc.ItemCount(), kItems);
  // Text style 0 is a Unicode one: each item holds its line as UTF-16.
  auto utf16 = [](const std::string& ansi) {
    // Enough for this text because it is all ASCII: the high byte of each unit is zero.
    std::string raw;
    for (const char c : ansi) raw += {c, '\0'};
    return raw;
  };
  // Counts the mismatches instead of expecting each item, so a fault gives one number and not up
  // to 60000 messages.
  int wrong = 0;
  for (int i = 0; i < kItems; ++i) wrong += Doc.ItemObjectAt(i)->RawText != utf16(text(i));
  EXPECT_EQ(wrong, 0);
  // A small note afterwards reads as before.
  ASSERT_TRUE(Load("-8 1 3 1\r\n0 1 0 0 0 0\r\nsmall\r\n"));
  ASSERT_EQ(Doc.ItemCount(), 1);
  EXPECT_EQ(Doc.ItemObjectAt(0)->RawText, utf16("small"));
}

// A stream in memory is read from its position, where it lies, and left at its end; a stream of any other
// kind is read into a buffer of the reader's: both give the same document.
TEST_F(ZVFReader, ReadsAMemoryStreamFromItsPositionAndAFileAlike) {
  // Three items: AB and CD as hexadecimal UTF-16, then an 8-bit z that continues the paragraph of
  // CD.
  const std::string note = "-8 1 3 1\r\n0 2 0 8 3 0\r\n41004200\r\n43004400\r\n1 1 -1 0 0 0\r\nz\r\n";
  ASSERT_TRUE(Load(note));
  const std::string expected = List();
  TMemoryStream ms;
  // Not a valid record header, so a read that started at the beginning of the stream rather than
  // at its position would fail.
  const std::string junk = "no record here\r\n";
  ms.WriteBuffer(junk.data(), int64_t(junk.size()));
  ms.WriteBuffer(note.data(), int64_t(note.size()));
  ms.SetPosition(int64_t(junk.size()));
  // Called directly, so that the reader gets this very stream with the position set above.
  ASSERT_TRUE(ZVFLoadStream(Doc, ms, Color, nullptr, nullptr, nullptr));
  EXPECT_EQ(List(), expected);
  EXPECT_EQ(ms.GetPosition(), ms.GetSize());

  TempDir dir;
  const std::string path = dir.File("note.zvf");
  // Opened as binary, because text mode would change the line ends on Windows. The temporary
  // closes at the end of the statement, so the bytes are in the file before it is read.
  std::ofstream(path, std::ios::binary) << note;
  // Emptied so that the listing below can only come from the file and not from the read before it.
  Doc.ClearItems();
  ASSERT_TRUE(ZVFLoadFile(Doc, Utf8ToUtf16(path), Color, nullptr, nullptr));
  EXPECT_EQ(List(), expected);
}

} // namespace

namespace {

// The checkpoint chain in item order, counted, each linked to its item both ways.
std::vector<UnicodeString> Chain(TCustomZVData& d) {
  // Walks the chain from its head and checks every link on the way, then returns the names for the
  // caller to compare. The pending checkpoint has no item yet, so it is not among the names.
  std::vector<UnicodeString> names;
  // Has to come before the walk, which compares the item numbers.
  d.UpdateCheckpointItemNumbers();
  int last = -1, n = 0;
  for (TZVCPInfo* cp = d.CheckpointHead; cp; cp = cp->Next, ++n) {
    EXPECT_EQ(cp->ItemInfo->Checkpoint, cp);
    // Strictly rising numbers show both that the order is that of the items and that no item has
    // two checkpoints.
    EXPECT_GT(cp->ItemNo, last);
    // Each node must be the Prev of the one after it, and the last one must be the tail.
    EXPECT_EQ(cp->Next ? cp->Next->Prev : d.CheckpointTail, cp);
    last = cp->ItemNo;
    names.push_back(cp->Name);
  }
  // The pending checkpoint is counted though it is not in the chain: with a, b and c linked and
  // "end" pending, the count is 4.
  EXPECT_EQ(d.CheckpointCount, n + (d.PendingCheckpoint ? 1 : 0));
  return names;
}

TEST_F(ZVFReader, AnInsertionInTheMiddleLinksItsCheckpointsInOrder) {
  // A pending checkpoint belongs to the next item appended: "a" goes to the first item, "c" to the
  // second, and "end" stays pending because nothing follows it.
  Doc.SetPendingCheckpoint(u"a", false, u"");
  Doc.AppendTextItem("a", 1, 0);
  Doc.SetPendingCheckpoint(u"c", false, u"");
  Doc.AppendTextItem("c", 1, 0);
  Doc.SetPendingCheckpoint(u"end", false, u"");
  ASSERT_TRUE(Insert(Doc, "-8 1 3 1\r\n-2 1 0 0 0 0\r\nb\r\n1 1 0 0 0 0\r\nb\r\n-2 1 0 0 0 0\r\nlost\r\n", 1));
  // The insertion went between the two items. Its last checkpoint had no record after it and is
  // dropped, since the document's own "end" still stands at the end.
  EXPECT_EQ(Chain(Doc), (std::vector<UnicodeString>{u"a", u"b", u"c"}));
  ASSERT_NE(Doc.PendingCheckpoint, nullptr);
  EXPECT_EQ(Doc.PendingCheckpoint->Name, u"end");
  // At the end, the document's pending checkpoint goes to the first inserted item; a checkpoint after the
  // last record becomes the new end checkpoint.
  ASSERT_TRUE(Insert(Doc, "-8 1 3 1\r\n1 1 0 0 0 0\r\nd\r\n-2 1 0 0 0 0\r\nnew end\r\n", 99));
  // Position 99 is past the three items and counts as the end, so "end" now belongs to the
  // inserted d.
  EXPECT_EQ(Chain(Doc), (std::vector<UnicodeString>{u"a", u"b", u"c", u"end"}));
  ASSERT_NE(Doc.PendingCheckpoint, nullptr);
  EXPECT_EQ(Doc.PendingCheckpoint->Name, u"new end");
  // A failed read keeps what it inserted, and its checkpoints stay sound.
  EXPECT_FALSE(Insert(Doc, "-8 1 3 1\r\n-2 1 0 0 0 0\r\nx\r\n1 1 0 0 0 0\r\ne\r\n1 3 0 0 0 0\r\nf\r\n", 2));
  // The last record promises three lines and the stream holds one, so the read fails; item e, read
  // before that, stays at index 2 with its checkpoint x.
  EXPECT_EQ(Doc.ItemObjectAt(2)->RawText, "e");
  EXPECT_EQ(Chain(Doc), (std::vector<UnicodeString>{u"a", u"b", u"x", u"c", u"end"}));
}

// --- lengths in the other units ---

// The ZVF options of the viewer's note view: the sheet keeps its units (no zvfoCanChangeUnits), so a note
// written in the other units has its lengths converted into the sheet's.
constexpr TZVFOptions ViewerZVFOptions = zvfoSaveControlsBody | zvfoIgnoreUnknownPicFmt | zvfoIgnoreUnknownCtrls |
                                         zvfoConvUnknownStylesToZero | zvfoConvLargeImageIdxToZero | zvfoSaveBinary |
                                         zvfoSaveBack | zvfoLoadBack | zvfoSaveTextStyles | zvfoSaveParaStyles |
                                         zvfoSaveLayout | zvfoLoadLayout | zvfoSaveDocProperties | zvfoLoadDocProperties;

// The lengths a note can carry, taken from three places: the pictures, the table and its cell. The
// same type holds what is written and what is read back.
struct TNoteLengths {
  // Padding stands for both the horizontal and the vertical cell padding, which are set and
  // checked as equal.
  int ImageWidth, Spacing, BorderWidth, Padding, BestHeight;
};

// The bitmap stays 2 by 2 in either unit; the two lengths set on the item are what a conversion
// has to change.
std::unique_ptr<TZVGraphicItemInfo> PictureWith(TCustomZVData& d, const TNoteLengths& l) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(2, 2);
  auto p = std::make_unique<TZVGraphicItemInfo>(&d, TZVVAlign(0), std::move(bitmap));
  p->ImageWidth = l.ImageWidth;
  p->Spacing = l.Spacing;
  return p;
}

// A note in the sheet's units: a picture, then a table with a picture in its cell.
std::string NoteWith(TZVStyle& sheet, const TNoteLengths& l, bool binary) {
  TZVFDoc d(sheet);
  // The text and the binary note differ in zvfoSaveBinary alone.
  d.ZVFOptions = zvfoSavePicturesBody | zvfoSaveTextStyles | zvfoSaveParaStyles | (binary ? zvfoSaveBinary : 0);
  d.AppendItemObject({}, PictureWith(d, l));
  auto t = std::make_unique<TZVTableItemInfo>(1, 1, &d);
  t->BorderWidth = l.BorderWidth;
  t->CellHPadding = t->CellVPadding = l.Padding;
  TZVTableCellData& cell = *t->GetCells(0, 0);
  cell.BestHeight = l.BestHeight;
  // Built with the cell as its document rather than d, so this picture reaches the reader as part
  // of the table's own content.
  cell.AppendItemObject({}, PictureWith(cell, l));
  d.AppendItemObject({}, std::move(t));
  TMemoryStream ms;
  TColor color = clNone;
  EXPECT_TRUE(ZVFWriteStream(d, ms, 0, true, nullptr, nullptr, color));
  return TZVFTest::Str(ms);
}

// What the viewer's document host reads from the note into its sheet.
TNoteLengths LoadedLengths(TZVStyle& sheet, const std::string& note) {
  // Loads through the host control, as the viewer does, instead of calling the reader directly.
  // The sheet and the options have to be set before the load.
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  host.Data().OwnerControl = &sheet;
  host.ZVFOptions() = ViewerZVFOptions;
  TMemoryStream ms;
  ms.WriteBuffer(note.data(), static_cast<int64_t>(note.size()));
  // The read starts at the stream's position. Left at the end, the stream would count as empty,
  // and an empty stream reads successfully as an empty document.
  ms.SetPosition(0);
  EXPECT_TRUE(host.ZVFLoadStream(ms));
  // Makes sure that a conversion took place at all, before the lengths are compared.
  EXPECT_TRUE(host.Data().LoadWarnings & zvlwConvertedUnits);
  TCustomZVData& d = host.Data();
  auto* p = dynamic_cast<TZVGraphicItemInfo*>(d.ItemObjectAt(0));
  auto* t = dynamic_cast<TZVTableItemInfo*>(d.CountItems() > 1 ? d.ItemObjectAt(1) : nullptr);
  if (!p || !t) {
    // This function returns a value, so an ASSERT cannot be used in it. The failure is recorded
    // and lengths of zero go back to the caller.
    ADD_FAILURE() << ListZVFDocument(d);
    return {};
  }
  TZVTableCellData& cell = *t->GetCells(0, 0);
  TZVGraphicItemInfo* inCell = nullptr;
  // Found by its type and not by its index, so other items in the cell do not matter.
  for (int i = 0; i < cell.CountItems(); ++i)
    if (auto* g = dynamic_cast<TZVGraphicItemInfo*>(cell.ItemObjectAt(i))) inCell = g;
  if (!inCell) {
    ADD_FAILURE() << "no picture in the cell";
    return {};
  }
  // The picture in the cell was converted as often as the one outside the table.
  EXPECT_EQ(inCell->ImageWidth, p->ImageWidth);
  EXPECT_EQ(inCell->Spacing, p->Spacing);
  // Only the horizontal padding is returned, so the vertical one is checked here.
  EXPECT_EQ(t->CellVPadding, t->CellHPadding);
  return {p->ImageWidth, p->Spacing, t->BorderWidth, t->CellHPadding, cell.BestHeight};
}

TEST_F(ZVFReader, TheViewerConvertsEveryLengthOfANoteInTheOtherUnitsOnce) {
  // An inch is 1440 twips and 96 pixels: 15 twips a pixel.
  const TNoteLengths inTwips{1440, 150, 150, 150, 1440};
  // 1440 / 15 is 96 and 150 / 15 is 10, with no remainder, so the same two sets serve both
  // directions. A width converted twice would come out near 6 instead of 96.
  const TNoteLengths inPixels{96, 10, 10, 10, 96};
  auto expect = [](const TNoteLengths& got, const TNoteLengths& want) {
    EXPECT_EQ(got.ImageWidth, want.ImageWidth);
    EXPECT_EQ(got.Spacing, want.Spacing);
    EXPECT_EQ(got.BorderWidth, want.BorderWidth);
    EXPECT_EQ(got.Padding, want.Padding);
    EXPECT_EQ(got.BestHeight, want.BestHeight);
  };
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    TZVStyle twips;
    twips.ConvertToTwips();
    TZVStyle pixels;
    {
      SCOPED_TRACE("twips note, pixel sheet");
      expect(LoadedLengths(pixels, NoteWith(twips, inTwips, binary)), inPixels);
      // The sheet must not take over the units of the note. The next block relies on this as well,
      // since it writes its note from the same sheet.
      EXPECT_EQ(pixels.Units(), zvstuPixels);
    }
    {
      SCOPED_TRACE("pixel note, twips sheet");
      // A sheet of its own, so the load does not touch the one the twips notes are written from.
      TZVStyle target;
      target.ConvertToTwips();
      expect(LoadedLengths(target, NoteWith(pixels, inPixels, binary)), inTwips);
      EXPECT_EQ(target.Units(), zvstuTwips);
    }
  }
}

} // namespace

namespace {

// A reader that has read enough ends the read before a paragraph: it is asked before every paragraph's
// first item (never before an item that continues a paragraph, nor for another document's reads), with the
// items before it, and keeps the whole paragraphs read so far.
TEST_F(ZVFReader, AStopScopeEndsTheReadBeforeAParagraphWithTheParagraphsBefore) {
  // AB | CD z | EF GH, each of the last two paragraphs over two items.
  const std::string note = "-8 1 3 1\r\n0 2 0 8 3 0\r\n41004200\r\n43004400\r\n1 1 -1 0 0 0\r\nz\r\n"
                           "0 1 0 8 3 0\r\n45004600\r\n0 1 -1 8 3 0\r\n47004800\r\n";
  ASSERT_TRUE(Load(note));
  // The listing of the complete note; a read that was stopped must give a beginning of it.
  const std::string whole = List();
  // AB, CD, z, EF and GH are items 0 to 4, so paragraphs start at items 0, 1 and 3.
  ASSERT_EQ(Doc.ItemCount(), 5);
  struct TCase {
    // The number of items read so far at which the callback asks to stop.
    int StopAt; // -1: never
    int Items;
    bool Stopped;
  };
  // Stopping at 3 keeps AB and the whole paragraph CD z; stopping at 0 leaves an empty document.
  for (const TCase c : {TCase{-1, 5, false}, TCase{0, 0, true}, TCase{1, 1, true}, TCase{3, 3, true}}) {
    SCOPED_TRACE(c.StopAt);
    std::vector<int> asked;
    TZVFDoc other(Sheet);
    // Bound to a document that is not being read. It stays alive during the read of Doc, so a
    // scope that ignored its document would be noticed.
    const TZVFReadStop elsewhere(other, [](int) -> bool { ADD_FAILURE() << "asked for another document"; return true; });
    const TZVFReadStop stop(Doc, [&](int items) {
      asked.push_back(items);
      return items == c.StopAt;
    });
    // A read ended by the scope still counts as a success.
    EXPECT_TRUE(Load(note));
    EXPECT_EQ(stop.Stopped(), c.Stopped);
    EXPECT_EQ(Doc.ItemCount(), c.Items);
    std::vector<int> expected;
    // The stops asked for are 0, 1 and 3 up to the one that said yes: for StopAt 1 they are 0 and
    // 1. Items 2 and 4 continue a paragraph and are not asked about.
    for (int at : {0, 1, 3})
      if (c.StopAt < 0 || at <= c.StopAt) expected.push_back(at);
    EXPECT_EQ(asked, expected);
    // What was read is what a whole read gives of those paragraphs.
    EXPECT_EQ(whole.substr(0, List().size()), List());
  }
  // Without a scope, and after its end, the read is whole again.
  ASSERT_TRUE(Load(note));
  // The scopes ended with each turn of the loop, so nothing stops this read.
  EXPECT_EQ(List(), whole);
}

} // namespace
