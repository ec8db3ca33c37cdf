#include "document/table/ZVTable.h"

#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "platform/UIServices.h"
#include "tests/document/support/TestStyleSheet.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

using namespace qzr;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace ZVTable_test {

namespace {

// The grid as rectangles, checked without the model's own code: every slot is covered exactly once, and
// only a cell's origin holds it.
::testing::AssertionResult GridIsSound(const TZVTableRows& rows) {
  // One counter per slot, row after row: slot (r, c) sits at r * cols + c. A grid without rows
  // gives an empty vector, so none of the loops run and it passes as sound.
  const int cols = rows.GetColCount();
  std::vector<int> cover(size_t(rows.Count()) * size_t(cols), 0);
  for (int r = 0; r < rows.Count(); ++r) {
    // Widths are compared before slots are read, since the loop below asks each row for cols
    // slots.
    if (rows.Get(r)->Count() != cols) return ::testing::AssertionFailure() << "row " << r << " has another width";
    for (int c = 0; c < cols; ++c) {
      TZVTableCellData* cell = rows.Get(r)->Get(c);
      if (!cell) continue;
      if (cell->GetRow() != rows.Get(r)) return ::testing::AssertionFailure() << "cell not linked at " << r << "," << c;
      // This test must come before the counting: a span that reaches past the edge would otherwise
      // increment counters outside the vector.
      if (cell->RowSpan < 1 || cell->ColSpan < 1 || r + cell->RowSpan > rows.Count() || c + cell->ColSpan > cols)
        return ::testing::AssertionFailure() << "cell " << r << "," << c << " reaches out";
      for (int i = r; i < r + cell->RowSpan; ++i)
        for (int j = c; j < c + cell->ColSpan; ++j) ++cover[size_t(i) * size_t(cols) + size_t(j)];
    }
  }
  // A count of 0 is a hole that no cell owns, and 2 or more means overlapping cells. Both break
  // the rule that a slot has exactly one owner.
  for (size_t i = 0; i < cover.size(); ++i)
    if (cover[i] != 1)
      return ::testing::AssertionFailure() << "slot " << i / size_t(cols) << "," << i % size_t(cols) << " covered "
                                           << cover[i] << " times";
  return ::testing::AssertionSuccess();
}

// A compact picture of the grid: per slot "o<rs>x<cs>" for a cell, "." for a covered slot; rows by "|".
std::string Shape(const TZVTableRows& rows) {
  // Each slot is followed by a space, also the last one in a row, so expected strings end in a
  // space. A 2x2 grid whose top row is merged reads "o1x2 . |o1x1 o1x1 ".
  std::string s;
  for (int r = 0; r < rows.Count(); ++r) {
    if (r) s += '|';
    for (int c = 0; c < rows.Get(r)->Count(); ++c) {
      TZVTableCellData* cell = rows.Get(r)->Get(c);
      s += cell ? "o" + std::to_string(cell->RowSpan) + "x" + std::to_string(cell->ColSpan) : ".";
      s += ' ';
    }
  }
  return s;
}

// Spans set by hand (the reader's merge with empty lines allowed), then checked.
void Span(TZVTableRows& rows, int r, int c, int rowSpan, int colSpan) {
  // Mind the order: this helper takes the row span first, while MergeCellRange takes the column
  // count before the row count.
  rows.MergeCellRange(r, c, colSpan, rowSpan, true, false);
  // A failed assertion returns from this helper only; the calling test carries on with the grid as
  // it is.
  ASSERT_TRUE(GridIsSound(rows));
}

// Joins the item texts without a separator, so an extra empty item cannot be seen here. Tests that
// care about the number of items check ItemCount as well.
UnicodeString CellText(TZVTableCellData& cell) {
  UnicodeString s;
  for (int i = 0; i < cell.ItemCount(); ++i) s += cell.GetItemText(i);
  return s;
}

// The members are built before SetUp and destroyed after TearDown, so the headless services are in
// place for the whole life of the model. The scope refers to ui and therefore has to be declared
// after it, which makes it go first on destruction.
struct Model : ::testing::Test {
  void SetUp() override { InitializeDocumentModel(); }
  void TearDown() override { FinalizeDocumentModel(); }
  THeadlessUIServices ui;
  TUIServicesScope scope{ui};
};

} // namespace

using TableCells = Model;
using TableGrid = Model;
using TableItem = Model;

TEST_F(TableItem, RegistryMakesAnEmptyOneByOneTable) {
  auto item = NewItemForStyle(zvsTable, nullptr);
  auto* t = dynamic_cast<TZVTableItemInfo*>(item.get());
  // Stops the test when the registry returns another type, because the lines below dereference the
  // pointer.
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->StyleNo, -60);
  EXPECT_EQ(t->GetRowCount(), 1);
  EXPECT_EQ(t->GetColumnCount(), 1);
  EXPECT_EQ(t->StateBits, zvtsNew);
  // Even a new cell is not without items: it holds one empty text item with style 0 and paragraph
  // 0.
  TZVTableCellData* cell = t->GetCells(0, 0);
  ASSERT_EQ(cell->ItemCount(), 1);
  EXPECT_EQ(cell->ItemObjectAt(0)->StyleNo, 0);
  EXPECT_EQ(cell->ItemObjectAt(0)->ParaNo, 0);
  EXPECT_EQ(cell->GetItemText(0), u"");
  EXPECT_TRUE(t->HasTrait(4));
  EXPECT_FALSE(t->HasTrait(16));
  EXPECT_TRUE(t->HasTrait(1)); // on a line of its own
  EXPECT_FALSE(t->HasStyleTrait(1, nullptr));
  // The only row has index 0, so row 1 is the first one out of range.
  EXPECT_THROW(t->GetCells(1, 0), EListError);
}

TEST_F(TableCells, NewCellContentAndHasContent) {
  TZVTableRows rows(1, 1, nullptr, nullptr);
  TZVTableCellData& cell = *rows.Get(0)->Get(0);
  // The single empty text item of a new cell counts as no content for either form of the question.
  EXPECT_FALSE(cell.HasContent(true));
  EXPECT_FALSE(cell.HasContent(false));
  cell.SetItemUnicodeTextAt(0, u"x");
  EXPECT_TRUE(cell.HasContent(true));
  EXPECT_TRUE(cell.HasContent(false));
  // An empty item of another style: content only for the strict question.
  cell.ResetContent(3, 0);
  EXPECT_TRUE(cell.HasContent(true));
  EXPECT_FALSE(cell.HasContent(false));
  // Having no items at all must also answer false, not fail on a missing first item.
  cell.ClearItems();
  EXPECT_FALSE(cell.HasContent(true));
  EXPECT_THROW(cell.SetStateBits(1), EZevoVeveError);
  // EXPECT_THROW looks only at the type, so the call is made a second time to read the message.
  try {
    cell.SetStateBits(1);
  } catch (const EZevoVeveError& e) {
    EXPECT_EQ(e.Message(), u"This method is not supported for TZVItemFormattedData");
  }
  EXPECT_EQ(cell.GetStateBits(), 0x0824);
}

TEST_F(TableCells, EffectiveVAlignAndAttributes) {
  TZVTableRows rows(1, 2, nullptr, nullptr);
  TZVTableCellData& a = *rows.Get(0)->Get(0);
  TZVTableCellData& b = *rows.Get(0)->Get(1);
  struct Case { TZVCellVAlign cell, row, want; };
  // The cell's own alignment wins, then the row's; when both are left at default the result is
  // middle.
  for (const Case& k : {Case{zvcVDefault, zvcVDefault, zvcMiddle}, Case{zvcVDefault, zvcBottom, zvcBottom},
                        Case{zvcTop, zvcBottom, zvcTop}}) {
    a.VAlign = k.cell;
    rows.Get(0)->VAlign = k.row;
    EXPECT_EQ(a.GetEffectiveVAlign(), k.want);
  }
  struct Div { int width, divisor, want; };
  // The width is divided with truncation toward zero, for percentages (negative) as for lengths:
  // 100 / 3 gives 33 and -7 / 2 gives -3, not -4. The height has a divisor of its own, here 1, so
  // 9 stays 9.
  for (const Div& d : {Div{-50, 2, -25}, Div{100, 3, 33}, Div{-7, 2, -3}}) {
    a.BestWidth = d.width;
    a.BestHeight = 9;
    a.Color = 0x123456;
    a.Hint = u"h";
    a.VisibleBorders().Top = false;
    b.AssignAttributesFrom(a, true, d.divisor, 1);
    EXPECT_EQ(b.BestWidth, d.want);
    EXPECT_EQ(b.BestHeight, 9);
    EXPECT_EQ(b.Color, 0x123456);
    EXPECT_EQ(b.Hint, u"h");
    EXPECT_FALSE(b.VisibleBorders().Top);
  }
  // With the flag off, the target keeps its own width: 5 survives although the source holds -7.
  b.BestWidth = 5;
  b.AssignAttributesFrom(a, false, 2, 2);
  EXPECT_EQ(b.BestWidth, 5);
}

// Combined widths of two rows: percentages add up within a row and displace lengths; across rows a
// percentage beats a length, the larger percentage wins, and among lengths the larger.
TEST_F(TableGrid, RangeBestWidthOfTwoRows) {
  struct Case {
    int a0, a1, b0, b1; // BestWidth of row 0's and row 1's two cells
    int want;
  };
  // Negative values are percentages. In {-20, -10, -25, 0} row 0 adds up to 30 percent and beats
  // the 25 of row 1, giving -30. In {-20, 100, -15, 0} the 100 is dropped beside a percentage, and
  // 20 beats 15. The mirrored cases show that the order of the rows does not matter.
  const Case cases[] = {
      {-20, 0, -50, 0, -50}, {-50, 0, -20, 0, -50}, {-20, -10, -25, 0, -30}, {-25, 0, -20, -10, -30},
      {-20, 100, -15, 0, -20}, {100, -20, 300, 0, -20}, {300, 0, 100, -20, -20}, {100, 50, 120, 0, 150},
      {120, 0, 100, 50, 150}, {0, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    TZVTableRows w(2, 2, nullptr, nullptr);
    w.Get(0)->Get(0)->BestWidth = k.a0;
    w.Get(0)->Get(1)->BestWidth = k.a1;
    w.Get(1)->Get(0)->BestWidth = k.b0;
    w.Get(1)->Get(1)->BestWidth = k.b1;
    EXPECT_EQ(w.GetRangeBestWidth(0, 0, 2, 2), k.want) << k.a0 << " " << k.a1 << " / " << k.b0 << " " << k.b1;
  }
}

TEST_F(TableGrid, QueriesOverRectangles) {
  TZVTableRows rows(3, 3, nullptr, nullptr);
  Span(rows, 0, 0, 2, 2);
  // Starting at -1 makes sure that the zeros checked below were really written by the call.
  int orow = -1, ocol = -1;
  // Slot (1, 1) is the far corner of the 2x2 cell, so the owner has to be found both upwards and
  // to the left.
  EXPECT_EQ(rows.GetCoveringCell(1, 1, orow, ocol), rows.Get(0)->Get(0));
  EXPECT_EQ(orow, 0);
  EXPECT_EQ(ocol, 0);
  // Widths: 100 and 50 in one row, 120 in another give 150; a percentage anywhere wins.
  TZVTableRows w(2, 2, nullptr, nullptr);
  w.Get(0)->Get(0)->BestWidth = 100;
  w.Get(0)->Get(1)->BestWidth = 50;
  w.Get(1)->Get(0)->BestWidth = 120;
  EXPECT_EQ(w.GetRangeBestWidth(0, 0, 2, 2), 150);
  w.Get(1)->Get(1)->BestWidth = -30;
  EXPECT_EQ(w.GetRangeBestWidth(0, 0, 2, 2), -30);
  // Column 1 now holds 50 and -30. The percentage makes the plain width 0, and the column is then
  // measured by GetColumnPercentWidth: 30 percent of 200 is 60.
  EXPECT_EQ(w.GetColumnBestWidth(1), 0);
  EXPECT_EQ(w.GetColumnBestWidth(0), 120);
  EXPECT_EQ(w.GetColumnPercentWidth(1, 200), 60);
  EXPECT_TRUE(w.ColumnHasPercentWidth(1));
  EXPECT_FALSE(w.ColumnHasPercentWidth(0));
  // A row whose cells all span several rows has the minimal layout height.
  EXPECT_EQ(rows.Get(0)->GetLayoutHeight(), 10);
  // The column count does not outlive the rows: asking for 0 x 5 leaves a grid that reports 0
  // columns.
  rows.SetDimensions(0, 5);
  EXPECT_EQ(rows.Count(), 0);
  EXPECT_EQ(rows.GetColCount(), 0);
  EXPECT_TRUE(rows.IsEmpty());
}

TEST_F(TableGrid, BrokenGridGivesAListErrorNotAWildRead) {
  TZVTableRows rows(2, 2, nullptr, nullptr);
  rows.Get(1)->PutCell(1, nullptr); // nobody covers (1, 1)
  // The top left slot has nothing above it or to its left, so once it is empty no cell can own it
  // and the lookup has to end in an error.
  rows.Get(0)->PutCell(0, nullptr);
  int orow, ocol;
  EXPECT_THROW(rows.GetCoveringCell(0, 0, orow, ocol), EListError);
}

TEST_F(TableGrid, SizesFromFilesAreRefusedBeforeAllocating) {
  TZVTableRows rows(1, 1, nullptr, nullptr);
  // Besides negative sizes, the list has products that do not fit in 32 bits: 100000 x 100000 is
  // 10^10. The pair {2000000, 0} has a product of 0 and must still be refused, so checking the
  // number of slots alone is not enough.
  for (auto [r, c] : {std::pair{-1, 1}, {1, -1}, {100000, 100000}, {INT32_MAX, 2}, {2000000, 0}}) {
    EXPECT_THROW(rows.SetDimensions(r, c), EZevoVeveError) << r << "x" << c;
    // The old single row is still there, which shows that the refusal comes before the grid is
    // touched.
    EXPECT_EQ(rows.Count(), 1);
  }
}

TEST_F(TableGrid, InsertColumnsIntoAWideCell) {
  TZVTableRows rows(2, 3, nullptr, nullptr);
  Span(rows, 0, 0, 1, 3);
  // Column 1 lies inside the wide cell, so that cell grows from 3 to 4 columns and gets no
  // neighbour; only the second row receives a new cell. The -1 names no column to copy from.
  rows.InsertColumns(1, 1, -1, false);
  EXPECT_EQ(Shape(rows), "o1x4 . . . |o1x1 o1x1 o1x1 o1x1 ");
  EXPECT_TRUE(GridIsSound(rows));
}

TEST_F(TableGrid, InsertRowsCopyingAWideCell) {
  TZVTableRows rows(2, 3, nullptr, nullptr);
  Span(rows, 0, 0, 1, 2);
  rows.Get(0)->Get(0)->ResetContent(2, 1);
  rows.Get(0)->Get(0)->BestHeight = 30;
  // Puts two rows at index 1, both modelled on row 0. The copies take over the span, the height
  // and the style and paragraph of the item, but not its text.
  rows.InsertRows(1, 2, 0, false);
  EXPECT_EQ(Shape(rows), "o1x2 . o1x1 |o1x2 . o1x1 |o1x2 . o1x1 |o1x1 o1x1 o1x1 ");
  for (int r : {1, 2}) {
    TZVTableCellData& c = *rows.Get(r)->Get(0);
    ASSERT_EQ(c.ItemCount(), 1);
    EXPECT_EQ(c.GetItemText(0), u"");
    EXPECT_EQ(c.ItemObjectAt(0)->StyleNo, 2);
    EXPECT_EQ(c.ItemObjectAt(0)->ParaNo, 1);
    EXPECT_EQ(c.BestHeight, 30);
  }
  // With the height shared out: 30 x 1 div (1 + 1).
  rows.InsertRows(0, 1, 0, true);
  // The new row went in at index 0, so row 1 is the former row 0 that served as the source. It is
  // the source itself that has given up half of its height.
  EXPECT_EQ(rows.Get(1)->Get(0)->BestHeight, 15);
  EXPECT_TRUE(GridIsSound(rows));
}

TEST_F(TableGrid, DeleteRowsShortensOrSplitsTallCells) {
  {
    TZVTableRows rows(3, 2, nullptr, nullptr);
    Span(rows, 0, 0, 3, 1);
    // The deleted row is in the middle of the tall cell, whose origin in row 0 stays, so only its
    // span drops from 3 to 2.
    rows.DeleteRows(1, 1, false);
    EXPECT_EQ(Shape(rows), "o2x1 o1x1 |. o1x1 ");
  }
  {
    TZVTableRows rows(3, 2, nullptr, nullptr);
    Span(rows, 1, 0, 2, 1);
    rows.Get(1)->Get(0)->BestHeight = 40;
    rows.Get(1)->Get(0)->SetItemUnicodeTextAt(0, u"gone");
    // Here the row with the origin goes while the cell still reaches into the next row. A fresh
    // cell has to fill the slot left there, or the grid would have a hole. It gets one of the two
    // rows' share of the height, 40 / 2 = 20, and the text disappears with the origin.
    rows.DeleteRows(1, 1, true);
    EXPECT_EQ(Shape(rows), "o1x1 o1x1 |o1x1 o1x1 ");
    TZVTableCellData& fresh = *rows.Get(1)->Get(0);
    EXPECT_EQ(fresh.BestHeight, 20);
    EXPECT_EQ(CellText(fresh), u"");
  }
  {
    TZVTableRows rows(2, 3, nullptr, nullptr);
    Span(rows, 0, 0, 1, 3);
    rows.Get(0)->Get(0)->BestWidth = 90;
    // The flag scales the width by the columns that remain: 90 * 2 / 3 = 60.
    rows.DeleteColumns(1, 1, true);
    EXPECT_EQ(Shape(rows), "o1x2 . |o1x1 o1x1 ");
    EXPECT_EQ(rows.Get(0)->Get(0)->BestWidth, 60);
    // Removes the origin column of a 1x2 cell, the sideways counterpart of the split tested above:
    // the slot that remains gets a cell of its own.
    rows.DeleteColumns(0, 1, false);
    EXPECT_EQ(Shape(rows), "o1x1 |o1x1 ");
  }
}

TEST_F(TableGrid, BadIndexesRaiseBeforeAnyChange) {
  TZVTableRows rows(2, 2, nullptr, nullptr);
  // Compared after each case, because a call that throws halfway through an edit would leave a
  // different picture.
  const std::string before = Shape(rows);
  struct Case { const char* what; std::function<void()> f; };
  // The grid is 2x2. Inserting at index 2 would append, so 3 is the first bad position; -1 is a
  // legal copy index, so -2 is the first bad one on the low side.
  const Case cases[] = {
      {"insert col past end", [&] { rows.InsertColumns(3, 1, -1, false); }},
      {"insert col bad copy", [&] { rows.InsertColumns(0, 1, 2, false); }},
      {"insert col negative count", [&] { rows.InsertColumns(0, -1, -1, false); }},
      {"insert row past end", [&] { rows.InsertRows(3, 1, -1, false); }},
      {"insert row bad copy", [&] { rows.InsertRows(0, 1, -2, false); }},
      {"delete rows zero count", [&] { rows.DeleteRows(0, 0, false); }},
      {"delete rows too many from 0", [&] { rows.DeleteRows(0, 3, false); }},
      {"delete row past end", [&] { rows.DeleteRows(2, 1, false); }},
      {"delete cols too many from 0", [&] { rows.DeleteColumns(0, 3, false); }},
      {"delete col negative", [&] { rows.DeleteColumns(-1, 1, false); }},
  };
  for (const Case& k : cases) {
    try {
      k.f();
      // Records the failure without leaving the test, so the shape check and the remaining cases
      // still run.
      ADD_FAILURE() << k.what << " did not raise";
    } catch (const EZevoVeveError& e) {
      EXPECT_EQ(e.Message(), u"Invalid row or column index") << k.what;
    }
    EXPECT_EQ(Shape(rows), before) << k.what;
  }
}

TEST_F(TableGrid, MergeRulesAndBeeps) {
  struct Case {
    const char* what;
    int r, c, cols, rows;
    bool allowEmpty;
    bool merged;
  };
  // Merging the whole 2x2 leaves row 1 and column 1 without a cell that starts there, which is
  // what allowEmpty permits. A merged row of two is fine without it, since the other row still has
  // a cell starting in each column.
  const Case cases[] = {
      {"2x2 whole without empty lines", 0, 0, 2, 2, false, false},
      {"2x2 whole with empty lines", 0, 0, 2, 2, true, true},
      {"row of two in a 2x2", 0, 0, 2, 1, false, true},
      {"column of two in a 2x2", 0, 0, 1, 2, false, true},
  };
  for (const Case& k : cases) {
    TZVTableRows rows(2, 2, nullptr, nullptr);
    // The counter belongs to the fixture and runs on through the cases, so only the difference
    // counts. A refused merge makes one beep and throws nothing.
    const int beeps = ui.BeepCount;
    rows.MergeCellRange(k.r, k.c, k.cols, k.rows, k.allowEmpty, false);
    EXPECT_EQ(ui.BeepCount - beeps, k.merged ? 0 : 1) << k.what;
    TZVTableCellData& tl = *rows.Get(k.r)->Get(k.c);
    EXPECT_EQ(tl.ColSpan, k.merged ? k.cols : 1) << k.what;
    EXPECT_EQ(tl.RowSpan, k.merged ? k.rows : 1) << k.what;
    EXPECT_TRUE(GridIsSound(rows)) << k.what;
  }
  // A rectangle that cuts through a spanned cell beeps and changes nothing.
  TZVTableRows rows(3, 3, nullptr, nullptr);
  // This cell takes rows 0 to 1 and columns 1 to 2. The merge below asks for rows 1 to 2 and
  // columns 0 to 1, which holds only its slot (1, 1).
  Span(rows, 0, 1, 2, 2);
  const std::string before = Shape(rows);
  const int beeps = ui.BeepCount;
  rows.MergeCellRange(1, 0, 2, 2, true, false);
  EXPECT_EQ(ui.BeepCount, beeps + 1);
  EXPECT_EQ(Shape(rows), before);
  // Spans beyond the grid are clipped; a rectangle without columns inside is refused.
  int cols = 10, rws = 1;
  // The counts are passed by reference and come back clipped: 10 columns from column 0 become 3.
  EXPECT_TRUE(rows.CheckMergeRange(2, 0, cols, rws));
  EXPECT_EQ(cols, 3);
  // No columns at all is an error of the caller and throws, unlike a refused merge, which only
  // beeps.
  cols = 0;
  rws = 2;
  EXPECT_THROW(rows.CheckMergeRange(0, 0, cols, rws), EZevoVeveError);
}

TEST_F(TableGrid, MergeMovesContentInOrder) {
  TZVTableRows rows(1, 3, nullptr, nullptr);
  rows.Get(0)->Get(0)->SetItemUnicodeTextAt(0, u"a");
  rows.Get(0)->Get(2)->SetItemUnicodeTextAt(0, u"b");
  // The items of the absorbed cells are appended from left to right behind those of the first
  // cell.
  rows.MergeCellRange(0, 0, 3, 1, true, false);
  TZVTableCellData& cell = *rows.Get(0)->Get(0);
  ASSERT_EQ(cell.ItemCount(), 2); // the empty middle cell adds nothing
  EXPECT_EQ(cell.GetItemText(0), u"a");
  EXPECT_EQ(cell.GetItemText(1), u"b");
  EXPECT_EQ(cell.ColSpan, 3);
}

TEST_F(TableGrid, UnmergeRestoresSingleCells) {
  TZVTableRows rows(2, 3, nullptr, nullptr);
  Span(rows, 0, 0, 2, 3);
  rows.Get(0)->Get(0)->BestWidth = 90;
  rows.Get(0)->Get(0)->BestHeight = 40;
  // With both flags on, the cell falls apart into 2 x 3 single cells, and its sizes are shared
  // out: width 90 / 3 = 30, height 40 / 2 = 20.
  rows.UnmergeCell(0, 0, true, true);
  EXPECT_EQ(Shape(rows), "o1x1 o1x1 o1x1 |o1x1 o1x1 o1x1 ");
  EXPECT_EQ(rows.Get(0)->Get(2)->BestWidth, 30);
  EXPECT_EQ(rows.Get(1)->Get(0)->BestHeight, 20);
  Span(rows, 0, 0, 2, 2);
  // The first flag is for rows and the second for columns. With only the second set, the 2x2 cell
  // becomes two cells that are still two rows tall.
  rows.UnmergeCell(0, 0, false, true);
  EXPECT_EQ(Shape(rows), "o2x1 o2x1 o1x1 |. . o1x1 ");
}

TEST_F(TableGrid, SplittingCells) {
  struct Case {
    const char* what;
    int rows, cols;
    std::vector<std::array<int, 4>> spans; // row, col, rowSpan, colSpan
    bool vertical;
    int row, col, count;
    int added;
    const char* shape;
  };
  // A split uses up the span the cell already has and adds only what is lacking: span 2 in 3 adds
  // 1 column, span 4 in 2 adds none and gives two cells of span 2. When lines are added, the
  // neighbours across them grow, as the o1x3 under the first case does, so that the grid stays
  // rectangular.
  const Case cases[] = {
      {"single cell in 3 columns", 2, 2, {}, true, 0, 0, 3, 2, "o1x1 o1x1 o1x1 o1x1 |o1x3 . . o1x1 "},
      {"span 4 in 2", 1, 4, {{0, 0, 1, 4}}, true, 0, 0, 2, 0, "o1x2 . o1x2 . "},
      {"span 2 in 2 stays two", 1, 3, {{0, 0, 1, 2}}, true, 0, 0, 2, 0, "o1x1 o1x1 o1x1 "},
      {"span 2 in 3", 2, 2, {{0, 0, 1, 2}}, true, 0, 0, 3, 1, "o1x1 o1x1 o1x1 |o1x2 . o1x1 "},
      {"tall cell in 2 columns", 2, 2, {{0, 0, 2, 1}}, true, 0, 0, 2, 1, "o2x1 o2x1 o1x1 |. . o1x1 "},
      {"single cell in 3 rows", 2, 2, {}, false, 0, 1, 3, 2, "o3x1 o1x1 |. o1x1 |. o1x1 |o1x1 o1x1 "},
      {"span 4 rows in 2", 4, 1, {{0, 0, 4, 1}}, false, 0, 0, 2, 0, "o2x1 |. |o2x1 |. "},
      {"count 1 changes nothing", 2, 2, {}, true, 0, 0, 1, 0, "o1x1 o1x1 |o1x1 o1x1 "},
      {"covered slot changes nothing", 1, 2, {{0, 0, 1, 2}}, true, 0, 1, 3, 0, "o1x2 . "},
      {"outside the grid", 1, 1, {}, false, 3, 0, 2, 0, "o1x1 "},
  };
  for (const Case& k : cases) {
    TZVTableRows rows(k.rows, k.cols, nullptr, nullptr);
    for (auto [r, c, rs, cs] : k.spans) Span(rows, r, c, rs, cs);
    // The case outside the grid names row 3 of a one-row grid; the clamp picks an existing cell,
    // whose text must then survive. For the covered slot this is null, and the content checks are
    // skipped.
    TZVTableCellData* origin = rows.Get(std::min(k.row, k.rows - 1))->Get(k.col);
    if (origin) origin->SetItemUnicodeTextAt(0, u"content");
    // The return value is the number of columns or rows the grid has grown by, not the number of
    // cells made.
    const int added = k.vertical ? rows.SplitCellVertically(k.row, k.col, k.count)
                                 : rows.SplitCellHorizontally(k.row, k.col, k.count);
    EXPECT_EQ(added, k.added) << k.what;
    EXPECT_EQ(Shape(rows), k.shape) << k.what;
    EXPECT_TRUE(GridIsSound(rows)) << k.what;
    // The content stays in the origin cell; every other cell is empty.
    int withContent = 0;
    for (int r = 0; r < rows.Count(); ++r)
      for (int c = 0; c < rows.GetColCount(); ++c)
        if (TZVTableCellData* cell = rows.Get(r)->Get(c); cell && cell->HasContent(false)) ++withContent;
    // After the split the pointer serves only as a null test; the cell is fetched from the grid
    // again.
    if (origin) {
      EXPECT_EQ(CellText(*rows.Get(std::min(k.row, k.rows - 1))->Get(k.col)), u"content") << k.what;
      EXPECT_EQ(withContent, 1) << k.what;
    }
  }
  // Splitting a range adds up the columns added.
  TZVTableRows range(2, 2, nullptr, nullptr);
  // Covers one column by two rows. Splitting one cell adds a column and widens the other to span
  // 2, which then splits without adding any, so the sum is 1 and not 2.
  EXPECT_EQ(range.SplitCellsVertically(0, 0, 1, 2, 2), 1);
  EXPECT_EQ(Shape(range), "o1x1 o1x1 o1x1 |o1x1 o1x1 o1x1 ");
  // The same across a row: the first of the three cells to be split adds two rows, the others grow
  // to span 3 and need no more. The grid goes from 2 to 4 rows.
  EXPECT_EQ(range.SplitCellsHorizontally(0, 0, 3, 1, 3), 2);
  EXPECT_EQ(range.Count(), 4);
  EXPECT_TRUE(GridIsSound(range));
}

TEST_F(TableGrid, ClearingCellsKeepsTheirStyles) {
  TZVTableRows rows(1, 3, nullptr, nullptr);
  TZVTableCellData& a = *rows.Get(0)->Get(0);
  a.ResetContent(2, 1);
  a.SetItemUnicodeTextAt(0, u"text");
  // The second item is empty and has style 4, while the first has text and style 2. This tells
  // apart which item hands its style to the cleared cell.
  a.AppendTextItemW(u"", 4, 1);
  a.Color = 0x0000FF;
  rows.Get(0)->Get(1)->SetItemUnicodeTextAt(0, u"b");
  // Positions outside the grid are skipped without an error. Cell (0, 1) is not listed and keeps
  // its text.
  rows.ClearCells({{0, 0}, {0, 2}, {5, 5}, {-1, 0}});
  ASSERT_EQ(a.ItemCount(), 1);
  EXPECT_EQ(a.ItemObjectAt(0)->StyleNo, 4); // the first empty text item's style
  EXPECT_EQ(a.ItemObjectAt(0)->ParaNo, 1);
  EXPECT_EQ(a.Color, 0x0000FF);
  EXPECT_EQ(CellText(*rows.Get(0)->Get(1)), u"b");
}

// A new cell copied from a tall source must not reach down into a row where a widened cell already owns
// the inserted columns (and likewise across columns for rows).
TEST_F(TableGrid, CopiedSpansStopAtWidenedCells) {
  TZVTableRows rows(3, 3, nullptr, nullptr);
  Span(rows, 0, 0, 3, 1);
  Span(rows, 1, 1, 1, 2);
  // In row 1 the new column falls inside the 1x2 cell, which widens to 1x3 and owns slot (1, 2).
  // The copy of the 3x1 source starts in row 0 and must end there; with its full span it would
  // cover that slot a second time.
  rows.InsertColumns(2, 1, 0, false);
  EXPECT_TRUE(GridIsSound(rows)) << Shape(rows);

  // The same with rows and columns exchanged: the 2x1 cell grows and owns slot (2, 1), so the copy
  // of the 1x3 source has to stop after column 0.
  TZVTableRows cols(3, 3, nullptr, nullptr);
  Span(cols, 0, 0, 1, 3);
  Span(cols, 1, 1, 2, 1);
  cols.InsertRows(2, 1, 0, false);
  EXPECT_TRUE(GridIsSound(cols)) << Shape(cols);
}

TEST_F(TableGrid, RandomEditsKeepTheGridSound) {
  // A fixed seed repeats the same run with a given build. Another compiler or standard library may
  // draw other values, since neither the distribution's algorithm nor the order in which arguments
  // are evaluated is fixed by the language.
  std::mt19937 rng(2026);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 60; ++round) {
    TZVTableRows rows(pick(1, 4), pick(1, 4), nullptr, nullptr);
    for (int step = 0; step < 40; ++step) {
      // Measured anew in each step, because the bounds given to pick must fit the grid as it is
      // now.
      const int rc = rows.Count(), cc = rows.GetColCount();
      std::string what;
      try {
        switch (pick(0, 11)) {
        case 0:
          what = "insert cols";
          rows.InsertColumns(pick(0, cc), pick(1, 2), pick(-1, cc - 1), pick(0, 1));
          break;
        case 1:
          what = "insert rows";
          rows.InsertRows(pick(0, rc), pick(1, 2), pick(-1, rc - 1), pick(0, 1));
          break;
        case 2:
          what = "delete rows";
          // Deletion starts at row 1 at the earliest, so row 0 stays. An empty grid would turn the
          // later pick(0, rc - 1) into an invalid range. The columns are treated likewise.
          if (rc > 1) rows.DeleteRows(pick(1, rc - 1), pick(1, 2), pick(0, 1));
          break;
        case 3:
          what = "delete cols";
          if (cc > 1) rows.DeleteColumns(pick(1, cc - 1), pick(1, 2), pick(0, 1));
          break;
        case 4:
        case 5:
          what = "merge";
          // Two of the twelve draws lead here, so spans are made often enough for the other edits
          // to meet them. The rectangle may stick out of the grid or cut through cells.
          rows.MergeCellRange(pick(0, rc - 1), pick(0, cc - 1), pick(1, 3), pick(1, 3), pick(0, 1), pick(0, 1));
          break;
        case 6: {
          what = "unmerge";
          const int r = pick(0, rc - 1), c = pick(0, cc - 1);
          rows.UnmergeCell(r, c, pick(0, 1), pick(0, 1));
          break;
        }
        case 7:
          what = "unmerge range";
          rows.UnmergeRange(pick(0, rc - 1), pick(0, cc - 1), pick(1, 2), pick(1, 2), pick(0, 1), pick(0, 1));
          break;
        case 8:
          what = "split vertically";
          rows.SplitCellVertically(pick(0, rc - 1), pick(0, cc - 1), pick(1, 4));
          break;
        case 9:
          what = "split horizontally";
          rows.SplitCellHorizontally(pick(0, rc - 1), pick(0, cc - 1), pick(1, 4));
          break;
        case 10:
          what = "split range";
          rows.SplitCellsVertically(pick(0, rc - 1), pick(0, cc - 1), pick(1, 2), pick(1, 2), pick(1, 3));
          break;
        case 11:
          what = "clear";
          rows.ClearCells({{pick(0, rc - 1), pick(0, cc - 1)}});
          break;
        }
      } catch (const EZevoVeveError&) {
      }
      // Runs after refused edits too: an exception is an accepted outcome, a damaged grid is not.
      // Round, step and shape are printed to find the failing edit.
      ASSERT_TRUE(GridIsSound(rows)) << "round " << round << " step " << step << " " << what << ": " << Shape(rows);
      // Ends the round, not only the step, because inserts and splits would otherwise let the grid
      // grow without limit.
      if (rows.Count() > 12 || rows.GetColCount() > 12) break;
    }
  }
}

TEST_F(TableItem, RowAndColumnOperations) {
  auto t = TZVTableItemInfo::CreateWithSize(3, 2, nullptr);
  // With three rows, index 3 appends and is allowed, so 4 is the first bad position.
  EXPECT_THROW(t->AddRowsAt(4, 1, -1, false), EZevoVeveError);
  t->AddRowsAt(3, 1, -1, false);
  EXPECT_EQ(t->GetRowCount(), 4);
  EXPECT_THROW(t->RemoveRows(0, 5, false), EZevoVeveError);
  // Unlike the call from row 0 above, a count that is too large is clipped when the start lies
  // further down: rows 1 to 3 go and row 0 remains.
  t->RemoveRows(1, 100, false);
  EXPECT_EQ(t->GetRowCount(), 1);
  EXPECT_EQ(t->StateBits & zvtsChanged, zvtsChanged);

  auto empty = TZVTableItemInfo::CreateWithSize(0, 0, nullptr);
  EXPECT_EQ(empty->GetRowCount(), 0);
  EXPECT_EQ(empty->GetColumnCount(), 0);
  empty->RemoveEmptyCols();
  // On a table without rows this does nothing and raises nothing, although the count exceeds the
  // rows there are.
  empty->RemoveRows(0, 1, false);
  EXPECT_EQ(empty->GetRowCount(), 0);

  // The middle slot of a one-column table is covered by the top cell: the row goes, the span shrinks.
  auto tall = TZVTableItemInfo::CreateWithSize(3, 1, nullptr);
  // The column count comes first here as well: one column, two rows. Row 1 is then wholly covered,
  // which makes it an empty row.
  tall->MergeCellBlock(0, 0, 1, 2, true);
  tall->RemoveEmptyRows();
  EXPECT_EQ(tall->GetRowCount(), 2);
  EXPECT_EQ(tall->GetCells(0, 0)->RowSpan, 1);
}

TEST_F(TableItem, SelectionQueries) {
  auto t = TZVTableItemInfo::CreateWithSize(2, 2, nullptr);
  t->MergeCellBlock(0, 0, 2, 1, false);
  EXPECT_EQ(t->GetCells(0, 1), nullptr);
  EXPECT_FALSE(t->IsCellInSelection(0, 0));
  // The arguments are the start row and column, then how far the selection extends; 0, 0 selects a
  // single cell.
  t->Select(1, 1, 0, 0);
  EXPECT_FALSE(t->IsCellInSelection(0, 1));
  t->Select(0, 1, 0, 0);
  EXPECT_TRUE(t->IsCellInSelection(0, 1)); // answers for (0, 0)
  int top, left, cols, rows;
  // The selection was set on covered slot (0, 1), yet the range is that of the whole owning cell:
  // it begins at column 0 and is 2 wide.
  ASSERT_TRUE(t->GetSelectedCellRange(false, top, left, cols, rows));
  EXPECT_EQ(top, 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(cols, 2);
  EXPECT_EQ(rows, 1);
  EXPECT_FALSE(t->IsCellInSelection(1, 0));
  // The edge range takes in every cell crossing the border.
  auto u = TZVTableItemInfo::CreateWithSize(4, 2, nullptr);
  u->MergeCellBlock(0, 0, 1, 3, true);
  // Column 1 has only single cells, so the range stays at row 1. The next selection takes in
  // column 0, where the tall cell covers rows 0 to 2, and the range grows to top 0 and 3 rows.
  u->Select(1, 1, 0, 0);
  ASSERT_TRUE(u->GetEdgeSelectionRange(top, left, cols, rows));
  EXPECT_EQ(top, 1);
  EXPECT_EQ(rows, 1);
  u->Select(1, 0, 0, 1);
  ASSERT_TRUE(u->GetEdgeSelectionRange(top, left, cols, rows));
  EXPECT_EQ(top, 0);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(cols, 2);
}

TEST_F(TableItem, PublishedPropertiesByName) {
  auto t = std::make_unique<TZVTableItemInfo>(nullptr);
  const TClassInfo& info = t->GetClassInfo();
  struct Case {
    const char* name;
    int64_t value;
    int64_t* none = nullptr;
  };
  // Every published integer-like property: set through the table, read back through the table.
  const char* names[] = {"Options", "PrintOptions", "BestWidth", "Color", "BackgroundStyle", "HeadingRowCount",
                         "BorderWidth", "BorderColor", "BorderLightColor", "BorderStyle", "BorderVSpacing",
                         "BorderHSpacing", "CellBorderWidth", "CellBorderColor", "CellBorderLightColor",
                         "CellHPadding", "CellVPadding", "CellBorderStyle", "VRuleWidth", "VRuleColor",
                         "HRuleWidth", "HRuleColor", "CellVSpacing", "CellHSpacing", "VOutermostRule",
                         "HOutermostRule"};
  std::vector<std::string> order;
  for (const TPropInfo& p : info.Props) order.push_back(p.Name);
  const std::vector<std::string> want = {"Options", "PrintOptions", "BestWidth", "Color", "BackgroundStyle",
                                         "HeadingRowCount", "TextRowSeparator", "TextColSeparator", "BorderWidth",
                                         "BorderColor", "BorderLightColor", "BorderStyle", "BorderVSpacing",
                                         "BorderHSpacing", "VisibleBorders", "CellBorderWidth", "CellBorderColor",
                                         "CellBorderLightColor", "CellHPadding", "CellVPadding", "CellPadding",
                                         "CellBorderStyle", "VRuleWidth", "VRuleColor", "HRuleWidth", "HRuleColor",
                                         "CellVSpacing", "CellHSpacing", "VOutermostRule", "HOutermostRule"};
  // The comparison includes the order, so adding, removing or moving a published property has to
  // be matched in this list.
  EXPECT_EQ(order, want);
  // A new table stores none of these at their defaults; the padding trio and the borders follow their rules.
  for (const char* n : names) {
    const TPropInfo* p = info.FindProp(n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_FALSE(p->IsStoredIn(*t)) << n;
  }
  EXPECT_FALSE(info.FindProp("CellPadding")->IsStoredIn(*t));
  EXPECT_FALSE(info.FindProp("VisibleBorders")->IsStoredIn(*t));
  // The one property checked here that is stored even by a new table.
  EXPECT_TRUE(info.FindProp("TextRowSeparator")->IsStoredIn(*t));

  // In a document the setter goes by name with the in-document bit cleared, and marks the table changed.
  t->StateBits = zvtsInDocument;
  for (const char* n : names) {
    const TPropInfo* p = info.FindProp(n);
    // These two setters leave the changed bit alone; the other properties in the list set it.
    const bool plain = std::string(n) == "Options" || std::string(n) == "PrintOptions";
    // Picks a value that each kind of property can hold. A single number would not do, since
    // enumerations are range-checked.
    const int64_t v = p->Kind == TPropKind::Boolean ? 1 : p->Kind == TPropKind::Enum ? 2 : p->Kind == TPropKind::Set ? 5 : 7;
    // Reset for each property, so a changed bit seen below comes from this setter alone. The
    // in-document bit must be back once the setter returns.
    t->StateBits = zvtsInDocument;
    p->SetOrd(*t, v);
    EXPECT_EQ(p->GetOrd(*t), v) << n;
    EXPECT_EQ(t->StateBits, plain ? zvtsInDocument : zvtsInDocument | zvtsChanged) << n;
  }
  // Out-of-range enumeration values from a stream are refused.
  EXPECT_THROW(info.FindProp("BorderStyle")->SetOrd(*t, 9), EComponentStreamError);

  // Paddings: the mean, halves to even; stored rules.
  struct Pad { int h, v, mean; bool hs, vs, ps; };
  // 1 and 2 have the mean 1.5, rounded to 2; 2 and 3 have 2.5, also rounded to 2. Equal paddings
  // other than 1 are stored once as CellPadding; unequal ones are stored singly, and only where
  // they differ from 1.
  for (const Pad& k : {Pad{1, 2, 2, false, true, false}, Pad{2, 3, 2, true, true, false}, Pad{1, 1, 1, false, false, false},
                       Pad{4, 4, 4, false, false, true}, Pad{3, 1, 2, true, false, false}}) {
    t->StateBits = 0;
    t->CellHPadding = k.h;
    t->CellVPadding = k.v;
    EXPECT_EQ(t->GetCellPadding(), k.mean) << k.h << "," << k.v;
    EXPECT_EQ(info.FindProp("CellHPadding")->IsStoredIn(*t), k.hs);
    EXPECT_EQ(info.FindProp("CellVPadding")->IsStoredIn(*t), k.vs);
    EXPECT_EQ(info.FindProp("CellPadding")->IsStoredIn(*t), k.ps);
  }
  t->StateBits = zvtsInDocument;
  // One call writes both paddings and marks the table changed, while the in-document bit stays
  // set.
  t->SetCellPadding(6);
  EXPECT_EQ(t->CellHPadding, 6);
  EXPECT_EQ(t->CellVPadding, 6);
  EXPECT_EQ(t->StateBits, zvtsInDocument | zvtsChanged);
}

TEST_F(TableCells, PublishedPropertiesAndDefaults) {
  TZVTableRows rows(1, 1, nullptr, nullptr);
  TZVTableCellData& cell = *rows.Get(0)->Get(0);
  const TClassInfo& info = cell.GetClassInfo();
  std::vector<std::string> order;
  for (const TPropInfo& p : info.Props) order.push_back(p.Name);
  EXPECT_EQ(order, (std::vector<std::string>{"Color", "BorderColor", "BorderLightColor", "BestWidth", "BestHeight",
                                             "VisibleBorders", "VAlign", "BackgroundStyle", "BackgroundImageFileName",
                                             "Hint", "Rotation", "Tag", "DoubleBorders"}));
  // An untouched cell therefore writes none of its properties; the changes below then make four of
  // them stored.
  for (const TPropInfo& p : info.Props) EXPECT_FALSE(p.IsStoredIn(cell)) << p.Name;
  cell.VisibleBorders().Right = false;
  cell.Tag = u"t";
  cell.VAlign = zvcTop;
  // The property is a set with one bit per side, hence the shift by the side's number.
  cell.DoubleBorders = 1 << zvcsTop;
  EXPECT_TRUE(info.FindProp("DoubleBorders")->IsStoredIn(cell));
  EXPECT_TRUE(info.FindProp("VisibleBorders")->IsStoredIn(cell));
  EXPECT_TRUE(info.FindProp("Tag")->IsStoredIn(cell));
  EXPECT_TRUE(info.FindProp("VAlign")->IsStoredIn(cell));
  EXPECT_THROW(info.FindProp("VAlign")->SetOrd(cell, 4), EComponentStreamError);
}

TEST_F(TableItem, ColoursExtraFileNameAndUnits) {
  TZevoVeveZVData doc;
  auto t = TZVTableItemInfo::CreateWithSize(1, 2, &doc);
  TZVTableCellData& a = *t->GetCells(0, 0);
  EXPECT_EQ(t->GetCellColor(a), clWindow);
  a.Color = 0x0000FF;
  EXPECT_EQ(t->GetCellColor(a), 0x0000FF);
  EXPECT_EQ(t->CellOrTableColor(a), 0x0000FF);
  EXPECT_EQ(a.GetBackColor(), 0x0000FF);
  // With clNone in both cell and table, CellOrTableColor stops at the table and reports clNone,
  // whereas GetCellColor goes on to the document's background.
  a.Color = clNone;
  t->Color = clNone;
  EXPECT_TRUE(t->IsCellTransparent(a));
  EXPECT_EQ(t->CellOrTableColor(a), clNone);
  EXPECT_EQ(t->GetEffectiveColor(false), clNone);
  EXPECT_EQ(t->GetCellColor(a), doc.GetBackColor());

  UnicodeString name;
  // True means that the table knows this property, not that it has a value: the name is still
  // empty here.
  EXPECT_TRUE(t->GetExtraStrProperty(zvxsFileName, name));
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(t->SetExtraStrProperty(zvxsFileName, u"bg.png"));
  EXPECT_EQ(t->BackgroundImageFileName, u"bg.png");

  qzrtest::TTestStyleSheet sheet;
  t->BorderWidth = 3;
  t->BestWidth = -50;
  a.BestWidth = 96;
  a.BestHeight = -2;
  t->GetCells(0, 1)->BestWidth = -20;
  // One pixel makes 15 twips: 3 becomes 45 and 96 becomes 1440. Negative widths are percentages
  // and stay as they are, but a negative height is still a length, so -2 becomes -30.
  t->ConvertToUnits(zvstuTwips, &sheet, true);
  EXPECT_EQ(t->BorderWidth, 45);
  EXPECT_EQ(t->CellHPadding, 15);
  EXPECT_EQ(t->BestWidth, -50);
  EXPECT_EQ(a.BestWidth, 1440);
  EXPECT_EQ(a.BestHeight, -30);
  EXPECT_EQ(t->GetCells(0, 1)->BestWidth, -20);
}

TEST_F(TableItem, CellsAreSubDocumentsOfTheTablesDocument) {
  TZevoVeveZVData doc;
  qzrtest::TTestStyleSheet sheet;
  doc.StyleSheet = &sheet;
  auto owned = TZVTableItemInfo::CreateWithSize(1, 1, &doc);
  // Ownership moves into the document two steps below, so a plain pointer is kept for the checks.
  TZVTableItemInfo* t = owned.get();
  TZVRawByteString raw;
  // The insertion has three steps in this order: announce it, hand the item over, then confirm it
  // with its index. Afterwards the table is marked as in the document and no longer as new.
  t->Inserting(&doc, raw, false);
  doc.AppendItemObjectAsIs(raw, std::move(owned));
  t->Inserted(&doc, 0);
  EXPECT_EQ(t->StateBits & (zvtsInDocument | zvtsNew), zvtsInDocument);
  TZVTableCellData& cell = *t->GetCells(0, 0);
  EXPECT_EQ(cell.GetTopData(), &doc);
  EXPECT_EQ(cell.GetStyleSheet(), &sheet);
  EXPECT_EQ(cell.GetTable(), t);
  std::unique_ptr<TZVStoreSubZVData> pos;
  // Returns the index of the table within its document and fills pos with the cell's row and
  // column.
  EXPECT_EQ(cell.GetOwnerItemPosition(pos), 0);
  auto* p = dynamic_cast<TZVTableStoreSubZVData*>(pos.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Row, 0);
  EXPECT_EQ(p->Col, 0);
  TZVTableStoreSubZVData later(1, 0);
  // Positions are ordered by place in the table, so (0, 0) comes before (1, 0) and the result is
  // negative.
  EXPECT_LT(p->Compare(later), 0);

  // A table nested in a cell reaches the same top document.
  auto inner = TZVTableItemInfo::CreateWithSize(1, 1, &cell);
  TZVTableItemInfo* in = inner.get();
  TZVRawByteString raw2;
  in->Inserting(&cell, raw2, false);
  cell.AppendItemObjectAsIs(raw2, std::move(inner));
  // The way up leads from the inner cell through its table and the outer cell to the document, and
  // the style sheet is found along the same way.
  EXPECT_EQ(in->GetCells(0, 0)->GetTopData(), &doc);
  EXPECT_EQ(in->GetCells(0, 0)->GetStyleSheet(), &sheet);

  // Sub-document enumeration walks the cells in order.
  auto g = TZVTableItemInfo::CreateWithSize(2, 2, &doc);
  g->MergeCellBlock(0, 0, 2, 1, false);
  std::unique_ptr<TZVStoreSubZVData> it;
  std::vector<TCustomZVData*> seen;
  // The iterator holds the place between calls: 0 starts at the first cell and 4 moves on until
  // null is returned. Slot (0, 1) is covered by the merged cell and is passed over, so three cells
  // are seen.
  for (TCustomZVData* d = g->GetSubDocument(it, 0); d; d = g->GetSubDocument(it, 4)) seen.push_back(d);
  EXPECT_EQ(seen, (std::vector<TCustomZVData*>{g->GetCells(0, 0), g->GetCells(1, 0), g->GetCells(1, 1)}));
  // Walking backwards: 1 goes to the last cell, and 5 steps from there to the one before it.
  EXPECT_EQ(g->GetSubDocument(it, 1), g->GetCells(1, 1));
  EXPECT_EQ(g->GetSubDocument(it, 5), g->GetCells(1, 0));
}

}  // namespace ZVTable_test
