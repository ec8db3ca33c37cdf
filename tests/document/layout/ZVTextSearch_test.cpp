// The document's text search: one table of finds over a small note with a table and a word split across
// two differently styled items, and every match of random documents walked down and up against a
// brute-force search.
#include "document/layout/ZVTextSearch.h"

#include "document/io/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "tests/support/SearchOracle.h"

#include <gtest/gtest.h>

#include <random>

using namespace qzr;

namespace {

// Fixture with one empty document per test. Tests append items and call SearchDocumentText on the
// host's data directly, so no editor or selection takes part.
class TextSearchTest : public ::testing::Test {
protected:
  TextSearchTest() { host.SetStyle(&sheet); }
  TZevoVeveZVData& Doc() { return host.Data(); }
  // Appends one text item at the end of the document. With continues set, the item joins the
  // paragraph of the item before it, which is how a test splits a word over two items of different
  // style.
  void Item(const std::u16string& text, bool continues = false, int style = 0) {
    Doc().AppendUnicodeTextItem(text, style, 0);
    if (continues) Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
  }
  // Appends a table whose cells name their own position, such as "r0c1 beta", so a find can be
  // tied to one cell. In each, "beta" runs from offset 6 to 10.
  TZVTableItemInfo* Table(int rows, int cols) {
    auto t = TZVTableItemInfo::CreateWithSize(rows, cols, &Doc());
    // Taken before the move below, since the document receives the unique_ptr and t is empty
    // afterwards.
    TZVTableItemInfo* table = t.get();
    table->ForEachCell([](TZVTableCellData& cell, int r, int c) {
      // Leaves the cell with the one item appended next, which is why positions in cells use item
      // 0.
      cell.ClearItems();
      cell.AppendUnicodeTextItem(u"r" + Utf8ToUtf16(std::to_string(r)) + u"c" + Utf8ToUtf16(std::to_string(c)) + u" beta", 0, 0);
    });
    Doc().AppendItemObject({}, std::move(t));
    return table;
  }
  TCustomZVFormattedData* Cell(TZVTableItemInfo& t, int r, int c) { return static_cast<TCustomZVFormattedData*>(t.GetCells(r, c)); }

  // Declared before host, so it is destroyed after it: the host is given a pointer to this sheet.
  TZVStyle sheet;
  TCustomZevoVeve host;
};

// All cases search the same document, which none of them changes, so their order doesn't matter.
// The item numbers noted beside the calls are the ones the expected positions use.
TEST_F(TextSearchTest, FindsInDocumentOrder) {
  Item(u"alpha beta");            // 0
  Item(u"gam");                   // 1
  Item(u"ma beta", true, 1);      // 2: "gamma" runs across two styles
  TZVTableItemInfo* table = Table(2, 2); // 3
  Item(u"end beta\u00DF");         // 4
  // A last item without text, so a search up from the end has to pass over it to reach item 4.
  Doc().AppendItemObject({}, std::make_unique<TZVTabItemInfo>(&Doc())); // 5
  TCustomZVFormattedData* root = &Doc();
  TCustomZVFormattedData* c10 = Cell(*table, 1, 0);
  // Offsets count from 1 and last lies just past the match: "beta" in "alpha beta" begins at index
  // 6, giving 7 and 11. For the table item, offset 0 is before its cells and 1 after them.
  struct Case {
    const char* what;
    std::u16string text;
    int options;
    TZVCaretPos from;
    bool found;
    TZVCaretPos first, last;
  };
  // Up has no flag of its own: leaving out zvsDown searches up, and zvsFromStart then begins at
  // the document's end.
  const int down = zvsDown, start = zvsFromStart;
  // Down accepts a match starting at or after the caret, up one ending at or before it. From
  // offset 7 of item 2, "beta" there ends at 8, so the search up goes back to item 0; from 8 it is
  // taken.
  const Case cases[] = {
      {"from the start", u"beta", down | start, {}, true, {root, 0, 7}, {root, 0, 11}},
      {"case ignored", u"BETA", down | start, {}, true, {root, 0, 7}, {root, 0, 11}},
      {"case matched", u"BETA", down | start | zvsMatchCase, {}, false, {}, {}},
      {"at the caret itself", u"beta", down, {root, 0, 7}, true, {root, 0, 7}, {root, 0, 11}},
      {"just after a match", u"beta", down, {root, 0, 8}, true, {root, 2, 4}, {root, 2, 8}},
      {"a table's cells before what follows it", u"beta", down, {root, 2, 5}, true, {Cell(*table, 0, 0), 0, 6}, {Cell(*table, 0, 0), 0, 10}},
      {"from inside a cell on to the next", u"beta", down, {Cell(*table, 0, 1), 0, 7}, true, {c10, 0, 6}, {c10, 0, 10}},
      {"before the table: its cells are ahead", u"r1c1", down, {root, 3, 0}, true, {Cell(*table, 1, 1), 0, 1}, {Cell(*table, 1, 1), 0, 5}},
      {"after the table: its cells are behind", u"r1c1", down, {root, 3, 1}, false, {}, {}},
      {"up from after the table finds the last cell", u"beta", 0, {root, 3, 1}, true, {Cell(*table, 1, 1), 0, 6}, {Cell(*table, 1, 1), 0, 10}},
      {"up from the end", u"beta", start, {}, true, {root, 4, 5}, {root, 4, 9}},
      {"up ends at the caret", u"beta", 0, {root, 2, 7}, true, {root, 0, 7}, {root, 0, 11}},
      {"up: a match ending at the caret", u"beta", 0, {root, 2, 8}, true, {root, 2, 4}, {root, 2, 8}},
      {"across two items with option 8", u"gamma", down | start | zvsMultiItem, {}, true, {root, 1, 1}, {root, 2, 3}},
      {"not across items without it", u"gamma", down | start, {}, false, {}, {}},
      {"whole word across items: gam is no word", u"gam", down | start | zvsWholeWord, {}, false, {}, {}},
      {"whole word", u"beta", down | zvsWholeWord, {root, 4, 1}, false, {}, {}},
      {"whole word found", u"r0c1 beta", down | start | zvsWholeWord, {}, true, {Cell(*table, 0, 1), 0, 1}, {Cell(*table, 0, 1), 0, 10}},
      {"sharp s is not SS", u"BETASS", down | start, {}, false, {}, {}},
      {"an empty text", u"", down | start, {}, false, {}, {}},
      {"a text longer than any item", std::u16string(10000, u'a'), down | start, {}, false, {}, {}},
      {"a position of no document of the tree: from the start", u"alpha", down, {nullptr, 5, 5}, true, {root, 0, 1}, {root, 0, 6}},
      {"a position out of range is clamped", u"beta", 0, {root, 99, 99}, true, {root, 4, 5}, {root, 4, 9}},
  };
  for (const Case& c : cases) {
    TZVCaretPos first, last;
    const bool found = SearchDocumentText(Doc(), c.text, c.options, c.from, first, last);
    EXPECT_EQ(found, c.found) << c.what;
    // Positions are compared only when both sides found something; a wrong result is already
    // reported above, and cases expecting no find leave first and last empty.
    if (found && c.found) {
      EXPECT_EQ(first, c.first) << c.what;
      EXPECT_EQ(last, c.last) << c.what;
    }
  }
}

TEST_F(TextSearchTest, EmptyDocumentsAndNul) {
  TZVCaretPos first, last;
  EXPECT_FALSE(SearchDocumentText(Doc(), u"a", zvsDown | zvsFromStart, {}, first, last));
  EXPECT_FALSE(SearchDocumentText(Doc(), u"a", 0, {&Doc(), 0, 0}, first, last));
  // The length is given because construction from a bare pointer would stop at the NUL. The match
  // starts at index 1, hence offsets 2 and 4.
  Item(std::u16string(u"a\0b", 3));
  ASSERT_TRUE(SearchDocumentText(Doc(), std::u16string(u"\0b", 2), zvsDown | zvsFromStart, {}, first, last));
  EXPECT_EQ(first.Offs, 2);
  EXPECT_EQ(last.Offs, 4);
}

// Every match, walking down from the start (each search from one character after the last start) and up
// from the end (each from one before the last end), equals the brute-force list.
TEST_F(TextSearchTest, WalksMatchTheBruteForceSearch) {
  // A fixed seed, so a failing round comes up again on the next run.
  std::mt19937 rng(46);
  // Few characters make matches frequent in short texts; letters in both cases exercise
  // zvsMatchCase, and the space and period give zvsWholeWord its boundaries.
  const std::u16string alphabet = u"abAB1 .";
  auto randomText = [&](int maxLength) {
    // The length runs from 0 to maxLength inclusive, so empty items and empty cells occur too.
    std::u16string s(rng() % (maxLength + 1), u' ');
    for (char16_t& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    Doc().ClearItems();
    const int items = 1 + int(rng() % 8);
    for (int i = 0; i < items; ++i) {
      if (rng() % 6 == 0) {
        auto t = TZVTableItemInfo::CreateWithSize(1 + int(rng() % 2), 1 + int(rng() % 2), &Doc());
        t->ForEachCell([&](TZVTableCellData& cell, int, int) {
          cell.ClearItems();
          cell.AppendUnicodeTextItem(randomText(6), 0, 0);
        });
        Doc().AppendItemObject({}, std::move(t));
      } else {
        // The first item is never asked to continue a paragraph, as nothing precedes it.
        Item(randomText(8), i > 0 && rng() % 2, int(rng() % 2));
      }
    }
    const std::u16string text = randomText(3);
    // An empty text finds nothing, as the table of finds shows, so such a round has no matches to
    // walk.
    if (text.empty()) continue;
    // The mask keeps just the options that decide what counts as a match; the direction goes to
    // SearchWalk as an argument of its own.
    const int options = int(rng() % 16) & (zvsMatchCase | zvsWholeWord | zvsMultiItem);
    std::vector<qzrtest::TOracleMatch> expected;
    qzrtest::OracleMatches(Doc(), text, options & zvsMatchCase, options & zvsWholeWord, options & zvsMultiItem, expected);
    const auto downward = qzrtest::SearchWalk(Doc(), text, options, true, expected.size());
    // Compared with the same list as the downward walk, so its matches must come back in document
    // order although they are found last to first.
    const auto upward = qzrtest::SearchWalk(Doc(), text, options, false, expected.size());
    const std::string what = "round " + std::to_string(round) + " text '" + Utf16ToUtf8(text) + "' options " + std::to_string(options);
    EXPECT_EQ(downward, expected) << what;
    EXPECT_EQ(upward, expected) << what;
  }
}

} // namespace
