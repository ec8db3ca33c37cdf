// Match frames: one table of what MarkAll frames, ClearMarks against other painters and the emptied list,
// the painter's strokes on the recording canvas, frame counts against Python's re with an overlapping
// lookahead, and a million matches.
#include "app/RectMarks.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "tests/support/SearchOracle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace qzr {
namespace {

// Fills a document with text items and tables, lets MarkAll attach a frame painter to each
// occurrence, and reads the painters back as short strings. The frames sit in an item's
// WordPainters list, which they may share with painters of other kinds, so ClearMarks has to pick
// out its own. Marks stay until they are cleared, so a test that searches repeatedly clears the
// marks or the items in between. Two tests compare the counts with independent searches, one in
// Python and one by brute force.
constexpr TColor Red = 0x0000FF;

class RectMarksTest : public ::testing::Test {
protected:
  RectMarksTest() { host.SetStyle(&sheet); }
  TZevoVeveZVData& Doc() { return host.Data(); }
  void Item(const std::u16string& text, bool continues = false) {
    Doc().AppendUnicodeTextItem(text, 0, 0);
    // The flag is set on the item just appended, which is the last one.
    if (continues) Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
  }
  // "start+length" of every frame, in document order, cells included.
  std::vector<std::string> Frames() {
    std::vector<std::string> out;
    // The callback captures nothing; the address of out, given as the last argument, comes back to
    // it as owner.
    Doc().ForEachItemDeep(
        [](void* owner, TCustomZVData* doc, int itemNo, bool&, const UnicodeString&, int) {
          TCustomZVItemInfo* item = doc->ItemObjectAt(itemNo);
          // An item without painters has no list at all, so the pointer is tested before the count
          // is read.
          if (!item->WordPainters) return;
          for (int i = 0; i < item->WordPainters->Count(); ++i)
            if (auto* p = dynamic_cast<TZVMarkTextPainter*>(item->WordPainters->Get(i))) {
              EXPECT_EQ(p->FrameColor, Red);
              static_cast<std::vector<std::string>*>(owner)->push_back(std::to_string(p->StartOffs) + "+" +
                                                                       std::to_string(p->Length));
            }
        },
        {}, 0, &out);
    return out;
  }
  // sheet is declared before host, so it is destroyed after it, and the pointer given to SetStyle
  // outlives its user.
  TZVStyle sheet;
  TCustomZevoVeve host;
};

TEST_F(RectMarksTest, FramesEveryOccurrenceInTextItems) {
  struct Case {
    const char* what;
    std::vector<std::u16string> items; // "|" before an item: it continues the line
    std::u16string text;
    bool wholeWord, matchCase;
    std::vector<std::string> frames;
  };
  // Offsets start at 1 and count UTF-16 code units, so the second U+1F600 after "x" is at 4 with
  // length 2. The search moves on by one unit after a match, not by its length: "aa" in "aaa"
  // gives 1+2 and 2+2. Each item is searched alone, so a word split over two items is not found
  // and offsets start again at 1.
  const Case cases[] = {
      {"overlapping occurrences", {u"aaa"}, u"aa", false, false, {"1+2", "2+2"}},
      {"case ignored", {u"Ab aB"}, u"ab", false, false, {"1+2", "4+2"}},
      {"case matched", {u"Ab aB ab"}, u"ab", false, true, {"7+2"}},
      {"whole words", {u"cab ab abc"}, u"ab", true, false, {"5+2"}},
      {"overlapping whole words", {u"aa.aa"}, u"aa", true, false, {"1+2", "4+2"}},
      {"never across items", {u"ga", u"|mma"}, u"gamma", false, false, {}},
      {"each item for itself", {u"beta", u"|beta"}, u"beta", false, false, {"1+4", "1+4"}},
      {"up to the first NUL", {std::u16string(u"ab\0ab", 5)}, u"ab", false, false, {"1+2"}},
      {"sharp s is not SS", {u"STRASSE stra\u00DFe"}, u"\u00DF", false, false, {"13+1"}},
      {"a surrogate pair", {u"x\U0001F600\U0001F600"}, u"\U0001F600", false, false, {"2+2", "4+2"}},
      {"no text", {u"abc"}, u"", false, false, {}},
      {"an empty item", {u""}, u"a", false, false, {}},
  };
  for (const Case& c : cases) {
    // Removing the items also removes their painters, so no frame of the previous case is counted.
    Doc().ClearItems();
    for (const std::u16string& s : c.items) {
      // The "|" is only a marker and is cut off. An empty string has no first character to look at
      // and is added as an empty item.
      if (!s.empty() && s[0] == u'|') Item(s.substr(1), true);
      else Item(s);
    }
    EXPECT_EQ(MarkAll(&Doc(), c.text, Red, c.wholeWord, c.matchCase), static_cast<int>(c.frames.size())) << c.what;
    EXPECT_EQ(Frames(), c.frames) << c.what;
  }
}

TEST_F(RectMarksTest, CellsAreFramedAndOtherItemsSkipped) {
  Item(u"beta");
  auto table = TZVTableItemInfo::CreateWithSize(2, 2, &Doc());
  // The two cells on the diagonal hold two matches each and the others none. With the one in the
  // first item that makes 5.
  table->ForEachCell([](TZVTableCellData& cell, int r, int c) {
    cell.ClearItems();
    cell.AppendUnicodeTextItem(r == c ? u"beta beta" : u"gamma", 0, 0);
  });
  Doc().AppendItemObject({}, std::move(table));
  Doc().AppendItemObject({}, std::make_unique<TZVTabItemInfo>(&Doc()));
  EXPECT_EQ(MarkAll(&Doc(), u"beta", Red, false, false), 5);
  // The frames come in document order: the item before the table, then cell 0,0, then cell 1,1.
  EXPECT_EQ(Frames(), (std::vector<std::string>{"1+4", "1+4", "6+4", "1+4", "6+4"}));
  EXPECT_EQ(MarkAll(nullptr, u"beta", Red, false, false), 0);
  ClearMarks(nullptr);
}

TEST_F(RectMarksTest, ClearMarksKeepsOtherPaintersAndFreesEmptiedLists) {
  Item(u"one two");
  Item(u"two");
  // The misspelling covers "one", so the first item's list holds a foreign painter next to the
  // frame on "two".
  Doc().ItemObjectAt(0)->AddMisspelling(1, 3);
  ASSERT_EQ(MarkAll(&Doc(), u"two", Red, false, false), 2);
  ClearMarks(&Doc());
  EXPECT_EQ(Frames(), std::vector<std::string>{});
  ASSERT_TRUE(Doc().ItemObjectAt(0)->WordPainters);
  EXPECT_EQ(Doc().ItemObjectAt(0)->WordPainters->Count(), 1);
  // Offset 2 lies inside the misspelt range of 1 to 3, so the painter that remains is the right
  // one.
  EXPECT_TRUE(Doc().ItemObjectAt(0)->IsMisspelledAt(2));
  EXPECT_FALSE(Doc().ItemObjectAt(1)->WordPainters) << "an emptied list is freed";
  EXPECT_EQ(Doc().ItemTextAt(0), u"one two") << "the text stays";
}

TEST_F(RectMarksTest, PainterDrawsAClearRectangleInItsColour) {
  TZVRecordingCanvas canvas;
  TZVMarkTextPainter painter(3, Red, 2);
  EXPECT_EQ(painter.StartOffs, 3);
  EXPECT_EQ(painter.Length, 2);
  painter.Paint(canvas, 10, 20, 30, 40);
  // Brush and pen have to be set before the rectangle, since a canvas draws with what is current.
  // The coordinates pass through unchanged.
  EXPECT_EQ(canvas.Calls(), (std::vector<std::string>{"SetBrush 1FFFFFFF 1", "SetPen 000000FF 1 0", "Rectangle 10,20,30,40"}));
}

// Python's re counts the occurrences with an overlapping lookahead over each item's text, upper-cased
// character by character where the capital is one character, as the frames are counted.
TEST_F(RectMarksTest, CountsAgreeWithPythonRe) {
  const std::vector<std::u16string> texts = {
      u"Der Stra\u00DFe STRASSE stra\u00DFe und die Strasse", u"\u00C9t\u00E9 \u00E9t\u00E9 ETE \u00E9T\u00C9 \u00E9t\u00E9s",
      u"\u041C\u043E\u0441\u043A\u0432\u0430 \u043C\u043E\u0441\u043A\u0432\u0430 \u041C\u041E\u0421\u041A\u0412\u0410",
      u"\u03A3\u03BF\u03C6\u03AF\u03B1 \u03C3\u03BF\u03C6\u03AF\u03B1\u03C2 aaaa aa a", u"ab1 ab ab_ab AB. (ab) ab\u00E9 \u00E9ab"};
  const std::vector<std::u16string> needles = {u"stra\u00DFe", u"strasse", u"\u00E9t\u00E9", u"\u043C\u043E\u0441",
                                               u"\u03C3\u03BF\u03C6", u"aa", u"ab", u"a", u"e"};
  for (bool wholeWord : {false, true})
    for (bool matchCase : {false, true}) {
      std::string script = "import re\ndef up(s):\n  return ''.join(c.upper() if len(c.upper()) == 1 else c for c in s)\n"
                           "w = " + std::string(wholeWord ? "True" : "False") + "\nc = " + (matchCase ? "True" : "False") + "\n";
      script += "texts = [";
      // The texts go between single quotes unescaped, so none of them may contain a quote, a
      // backslash or a line break.
      for (const auto& t : texts) script += "'" + Utf16ToUtf8(t) + "',";
      script += "]\nneedles = [";
      for (const auto& n : needles) script += "'" + Utf16ToUtf8(n) + "',";
      // A lookahead consumes nothing, so findall tries every position and counts overlapping
      // matches. The class [^\W_] is letters and digits without the underscore, so both halves of
      // "ab_ab" count as whole words.
      script += "]\nfor n in needles:\n  total = 0\n  for t in texts:\n    h, m = (t, n) if c else (up(t), up(n))\n"
                "    p = re.escape(m)\n    if w: p = r'(?<![^\\W_])' + p + r'(?![^\\W_])'\n"
                "    total += len(re.findall('(?=' + p + ')', h))\n  print(total)\n";
      const auto out = qzrtest::RunPython(script);
      ASSERT_TRUE(out) << "python";
      Doc().ClearItems();
      for (const auto& t : texts) Item(t);
      std::string ours;
      for (const auto& n : needles) {
        // One line per needle, in the form Python's print gives, so the two outputs can be
        // compared as whole strings.
        ours += std::to_string(MarkAll(&Doc(), n, Red, wholeWord, matchCase)) + "\n";
        ClearMarks(&Doc());
      }
      EXPECT_EQ(ours, *out) << "whole word " << wholeWord << ", match case " << matchCase;
    }
}

TEST_F(RectMarksTest, AMillionMatches) {
  // 1000001 letters hold 1000000 overlapping pairs, one starting at each letter but the last.
  Item(std::u16string(1000001, u'a'));
  EXPECT_EQ(MarkAll(&Doc(), u"aa", Red, false, false), 1000000);
  EXPECT_EQ(Doc().ItemObjectAt(0)->WordPainters->Count(), 1000000);
  ClearMarks(&Doc());
  EXPECT_FALSE(Doc().ItemObjectAt(0)->WordPainters);
}

// The brute-force count stands for any ASCII document, cells included.
TEST_F(RectMarksTest, CountsAgreeWithTheBruteForceSearch) {
  Item(u"ab Ab aB.ab");
  auto table = TZVTableItemInfo::CreateWithSize(1, 2, &Doc());
  table->ForEachCell([](TZVTableCellData& cell, int, int c) {
    cell.ClearItems();
    cell.AppendUnicodeTextItem(c ? u"abab" : u"xab ab", 0, 0);
  });
  Doc().AppendItemObject({}, std::move(table));
  for (bool wholeWord : {false, true})
    for (bool matchCase : {false, true}) {
      // The oracle takes match case before whole word, the reverse of MarkAll. With both off the
      // count is 8: four in the item and two in each cell.
      EXPECT_EQ(MarkAll(&Doc(), u"ab", Red, wholeWord, matchCase), qzrtest::OracleFrameCount(Doc(), u"ab", matchCase, wholeWord));
      ClearMarks(&Doc());
    }
}

} // namespace
} // namespace qzr
