// The table's navigation and document hooks: moving between cells and enumerating them against a
// brute-force reference made of rectangles, positions, choosing and focusing cells, the caret and keyboard
// hooks, the walks through nested cells, hyperlink numbering, the cell and block operations.
#include "document/table/ZVTable.h"

#include "document/model/ZVItemControl.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVRootData.h"
#include "document/model/ZVSeqItem.h"
#include "document/io/ZVStartup.h"
#include "platform/UIServices.h"
#include "tests/document/support/TestStyleSheet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace qzr;

namespace {

// Shared by the tests through the alias TableNav. Tables and documents are locals of the test
// bodies, so they are gone before TearDown finalizes the model.
struct Model : ::testing::Test {
  void SetUp() override { InitializeDocumentModel(); }
  void TearDown() override { FinalizeDocumentModel(); }
  THeadlessUIServices ui;
  // Declared after ui because it refers to it: members are destroyed in reverse order, so the
  // scope ends while ui still exists.
  TUIServicesScope scope{ui};
};

// The grid as rectangles, read off the slots: origins in row-major order and, for every slot, the cell
// whose rectangle holds it (found by searching all rectangles, not by the model's covering walk).
struct TRef {
  // r and c are the origin slot, rs and cs the numbers of rows and columns covered, so the last
  // row covered is r + rs - 1.
  struct Cell {
    int r, c, rs, cs;
  };
  int n = 0, m = 0;
  // Row-major order matters: Move steps to the next or previous cell by adding or subtracting 1
  // from an index into this list.
  std::vector<Cell> cells;
  explicit TRef(TZVTableItemInfo& t) : n(t.GetRowCount()), m(t.GetColumnCount()) {
    // A slot covered by a merged cell gives null and is passed over, so a cell enters the list
    // once, at its origin.
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < m; ++c)
        if (TZVTableCellData* cell = t.GetCells(r, c)) cells.push_back({r, c, cell->RowSpan, cell->ColSpan});
  }
  // Returns an index into cells, or -1 for a slot outside the grid. With a cell of two columns at
  // (0, 0), both (0, 0) and (0, 1) give index 0.
  int Owner(int r, int c) const {
    for (size_t k = 0; k < cells.size(); ++k)
      if (r >= cells[k].r && r < cells[k].r + cells[k].rs && c >= cells[k].c && c < cells[k].c + cells[k].cs)
        return int(k);
    return -1;
  }
  int IndexOf(int r, int c) const { return Owner(r, c); }
  // -1 for "no cell".
  int Move(int r, int c, int dir) const {
    // The slot must lie inside the grid, as k indexes cells without a check. A covered slot stands
    // for its cell, so moves start from that cell's origin.
    const int k = IndexOf(r, c);
    const Cell& x = cells[size_t(k)];
    // 0 is left, 1 up, 2 right, 3 down, 6 the next cell and, by the default branch, 7 the previous
    // one.
    switch (dir) {
    case 0:
      if (x.c > 0) return Owner(x.r, x.c - 1);
      // At the left edge the move goes back one cell in row-major order. In an unmerged 2 x 3
      // grid, (1, 0) has index 3 and leads to index 2, which is (0, 2).
      return x.r == 0 ? -1 : k - 1;
    case 1: return x.r == 0 ? -1 : Owner(x.r - 1, x.c);
    case 2:
      // The step clears the whole column span and stays in the origin's row, so a tall cell leaves
      // to the neighbour beside its top row.
      if (x.c + x.cs < m) return Owner(x.r, x.c + x.cs);
      // At the right edge the move goes on to the next origin, but a cell that touches the last
      // row stops, even when later cells exist in the list.
      return x.r + x.rs == n ? -1 : k + 1;
    case 3: return x.r + x.rs == n ? -1 : Owner(x.r + x.rs, x.c);
    case 6: return k + 1 < int(cells.size()) ? k + 1 : -1;
    // For the first cell this is -1, which already means "no cell".
    default: return k - 1;
    }
  }
};

// A random grid with spans made by merges.
std::unique_ptr<TZVTableItemInfo> RandomTable(std::mt19937& rng, TCustomZVData* doc) {
  // Both bounds are included, and the generator is the caller's, so successive tables of a test
  // differ.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto t = TZVTableItemInfo::CreateWithSize(pick(1, 5), pick(1, 5), doc);
  // Up to four merges of 1 to 3 rows and columns. They may collide or reach past the edge; a
  // refused one leaves the grid valid and beeps.
  for (int i = pick(0, 4); i > 0; --i)
    t->Rows().MergeCellRange(pick(0, t->GetRowCount() - 1), pick(0, t->GetColumnCount() - 1), pick(1, 3), pick(1, 3),
                             true, false);
  return t;
}

TZVTableItemInfo* InsertTable(TCustomZVData& doc, std::unique_ptr<TZVTableItemInfo> owned) {
  // The plain pointer is taken before ownership moves to the document, and stays usable as long as
  // the document keeps the item.
  TZVTableItemInfo* t = owned.get();
  TZVRawByteString raw;
  t->Inserting(&doc, raw, false);
  doc.AppendItemObjectAsIs(raw, std::move(owned));
  // Inserted needs the item's final index, so it follows the append; the new item is the last one.
  t->Inserted(&doc, doc.ItemCount() - 1);
  return t;
}

} // namespace

using TableNav = Model;

// The fixed seed gives the same sequence of random numbers on each run, and the round number in a
// failure message tells which table broke.
TEST_F(TableNav, MoveToCellAgreesWithRectangles) {
  std::mt19937 rng(29);
  for (int round = 0; round < 200; ++round) {
    auto t = RandomTable(rng, nullptr);
    const TRef ref(*t);
    const int beeps = ui.BeepCount; // refused merges of the random grid beep
    for (const TRef::Cell& x : ref.cells)
      for (int dir : {0, 1, 2, 3, 6, 7}) {
        // -9 is no row or column of a grid, so a move that reports success without setting its
        // results fails the comparison.
        int r2 = -9, c2 = -9;
        // The column result is passed before the row result. The fourth argument silences the
        // beep, which the beep count after the loops relies on.
        const bool found = t->MoveToCell(x.r, x.c, true, true, c2, r2, dir);
        const int want = ref.Move(x.r, x.c, dir);
        ASSERT_EQ(found, want >= 0) << "round " << round << " at " << x.r << "," << x.c << " dir " << dir;
        if (found) {
          EXPECT_EQ(r2, ref.cells[size_t(want)].r);
          EXPECT_EQ(c2, ref.cells[size_t(want)].c);
        }
      }
    EXPECT_EQ(ui.BeepCount, beeps);
  }
}

// Kinds 0 and 4 of GetSubDocument give the first and the next cell, 1 and 5 the last and the
// previous one. Both walks must visit the same cells in opposite order.
TEST_F(TableNav, SubDocumentsAgreeWithRectangles) {
  std::mt19937 rng(2029);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 200; ++round) {
    auto t = RandomTable(rng, nullptr);
    const TRef ref(*t);
    std::vector<TCustomZVData*> want;
    for (const TRef::Cell& x : ref.cells) want.push_back(t->GetCells(x.r, x.c));
    // Keeps the place between calls. The backward walk reuses it after the forward one has ended,
    // so kind 1 has to start afresh whatever it holds.
    std::unique_ptr<TZVStoreSubZVData> pos;
    std::vector<TCustomZVData*> forward, backward;
    for (TCustomZVData* d = t->GetSubDocument(pos, 0); d; d = t->GetSubDocument(pos, 4)) forward.push_back(d);
    for (TCustomZVData* d = t->GetSubDocument(pos, 1); d; d = t->GetSubDocument(pos, 5)) backward.push_back(d);
    EXPECT_EQ(forward, want) << round;
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, want) << round;
    // Kinds 2 and 3: the corners of the selected range, which is the hull of the two end cells.
    const TRef::Cell a = ref.cells[size_t(pick(0, int(ref.cells.size()) - 1))];
    // The end slot may be a covered one and may lie above or left of the start, which makes the
    // offsets passed to Select negative.
    const int er = pick(0, ref.n - 1), ec = pick(0, ref.m - 1);
    t->Select(a.r, a.c, er - a.r, ec - a.c);
    const TRef::Cell b = ref.cells[size_t(ref.Owner(er, ec))];
    const int top = std::min(a.r, b.r), left = std::min(a.c, b.c);
    // Example: from a single cell at (0, 0) to a 2 x 2 cell at (1, 1), bottom is max(0 + 1, 1 + 2)
    // - 1 = 2, and right is 2 as well.
    const int bottom = std::max(a.r + a.rs, b.r + b.rs) - 1, right = std::max(a.c + a.cs, b.c + b.cs) - 1;
    // The corner slot of the hull can itself be covered, so its owner is looked up before the
    // comparison.
    const TRef::Cell br = ref.cells[size_t(ref.Owner(bottom, right))];
    const TRef::Cell tl = ref.cells[size_t(ref.Owner(top, left))];
    EXPECT_EQ(t->GetSubDocument(pos, 2), t->GetCells(br.r, br.c)) << round;
    EXPECT_EQ(t->GetSubDocument(pos, 3), t->GetCells(tl.r, tl.c)) << round;
    EXPECT_EQ(t->GetSubDocument(pos, 9), nullptr);
  }
}

TEST_F(TableNav, EdgeCasesOfMoving) {
  auto t = TZVTableItemInfo::CreateWithSize(2, 3, nullptr);
  // The last two numbers are the column span and the row span: row 0 then has cells at (0, 0) and
  // (0, 2) and nothing at (0, 1).
  t->MergeCellBlock(0, 0, 2, 1, true);
  struct Case {
    int r, c, dir;
    bool found;
    int r2, c2;
  };
  const Case cases[] = {
      {0, 0, 0, false, 0, 0}, // left from (0, 0)
      {1, 0, 0, true, 0, 2},  // left from (1, 0): the last cell of row 0
      {0, 0, 2, true, 0, 2},  // right over a ColSpan 2 cell
      {0, 2, 2, true, 1, 0},  // right at the last column: the next row
      {1, 2, 2, false, 0, 0}, // right from the table's last cell keeps the table
      {1, 2, 6, false, 0, 0},
      {0, 1, 1, false, 0, 0}, // a covered slot moves from its cell's origin
      {0, 1, 3, true, 1, 0},
      {1, 1, 1, true, 0, 0},
      {5, 0, 1, false, 0, 0}, // outside the grid
      {0, 0, 4, false, 0, 0}, // directions the table does not use
  };
  for (const Case& k : cases) {
    int r2 = 0, c2 = 0;
    EXPECT_EQ(t->MoveToCell(k.r, k.c, false, true, c2, r2, k.dir), k.found) << k.r << "," << k.c << " " << k.dir;
    // The target is compared only after a successful move; the zeros in the refused cases are
    // fillers.
    if (k.found) {
      EXPECT_EQ(std::pair(r2, c2), std::pair(k.r2, k.c2)) << k.r << "," << k.c << " " << k.dir;
    }
  }
  // Two columns: right from the wide (0, 0) goes to row 1.
  auto two = TZVTableItemInfo::CreateWithSize(2, 2, nullptr);
  two->MergeCellBlock(0, 0, 2, 1, true);
  int r2, c2;
  ASSERT_TRUE(two->MoveToCell(0, 0, false, true, c2, r2, 2));
  EXPECT_EQ(std::pair(r2, c2), std::pair(1, 0));
  // The end of the table: no row is appended without an editor; a beep unless NoBeep.
  const int beeps = ui.BeepCount;
  // From the last cell forward and from the first cell backward there is no target. With the
  // fourth argument false each refusal beeps, which makes the two beeps counted below.
  EXPECT_FALSE(t->MoveToCell(1, 2, true, false, c2, r2, 6));
  EXPECT_FALSE(t->MoveToCell(0, 0, true, false, c2, r2, 7));
  EXPECT_EQ(ui.BeepCount - beeps, 2);
  EXPECT_EQ(t->GetRowCount(), 2);
  // Empty grids answer nothing, and kind 1 does not reach row -1.
  for (auto size : {std::pair{0, 0}, std::pair{2, 0}}) {
    // The second size has rows but no columns, so a check of the row count alone would not catch
    // it.
    auto e = TZVTableItemInfo::CreateWithSize(size.first, size.second, nullptr);
    std::unique_ptr<TZVStoreSubZVData> pos;
    for (int kind = 0; kind <= 5; ++kind) EXPECT_EQ(e->GetSubDocument(pos, kind), nullptr) << kind;
    EXPECT_FALSE(e->MoveToCell(0, 0, false, true, c2, r2, 6));
    EXPECT_FALSE(e->FocusNextInside(true));
    EXPECT_FALSE(e->FocusNextInside(false));
    EXPECT_FALSE(e->MoveCaretInto(nullptr, 1, 0));
  }
}

TEST_F(TableNav, PositionsAndStalePositions) {
  TZevoVeveZVData doc;
  doc.AppendTextItemW(u"before", 0, 0);
  TZVTableItemInfo* t = InsertTable(doc, TZVTableItemInfo::CreateWithSize(3, 2, &doc));
  EXPECT_EQ(t->GetOwnItemIndex(), 1);
  doc.DeleteItemRange(0, 1); // the kept index is stale: searched again
  // Deleting the text item before the table moves the table from index 1 to 0.
  EXPECT_EQ(t->GetOwnItemIndex(), 0);
  EXPECT_EQ(t->GetRootItemIndex(), 0);

  // Three nested tables: the root index is the outer table's.
  TZVTableCellData& c1 = *t->GetCells(2, 1);
  // A fresh cell already holds one empty item, so "x" becomes item 1 and the table inserted next
  // item 2.
  c1.AppendTextItemW(u"x", 0, 0);
  TZVTableItemInfo* t2 = InsertTable(c1, TZVTableItemInfo::CreateWithSize(1, 1, &c1));
  TZVTableCellData& c2 = *t2->GetCells(0, 0);
  TZVTableItemInfo* t3 = InsertTable(c2, TZVTableItemInfo::CreateWithSize(1, 1, &c2));
  EXPECT_EQ(t3->GetOwnItemIndex(), 1);
  EXPECT_EQ(t2->GetOwnItemIndex(), 2);
  doc.AppendTextItemW(u"after", 0, 0);
  auto first = std::make_unique<TZVTextItemInfo>(&doc);
  // release() hands the item to the list. It goes in front of the outer table, whose index becomes
  // 1, and both nested tables must report that index.
  doc.Items().InsertWithText(0, "", first.release());
  EXPECT_EQ(t3->GetRootItemIndex(), 1);
  EXPECT_EQ(t2->GetRootItemIndex(), 1);
  int r, c;
  EXPECT_TRUE(t->FindCellPosition(&c1, r, c));
  EXPECT_EQ(std::pair(r, c), std::pair(2, 1));
  EXPECT_FALSE(t->FindCellPosition(&c2, r, c));
  // A cell of a nested table is not found in the outer one; the search looks at the table's own
  // cells and sets both results to -1.
  EXPECT_EQ(std::pair(r, c), std::pair(-1, -1));
  // Outside a document there is no index to climb from.
  auto loose = TZVTableItemInfo::CreateWithSize(1, 1, nullptr);
  EXPECT_EQ(loose->GetRootItemIndex(), -1);

  // Chosen and focused positions are checked before use.
  t->ChosenRow = 2;
  t->ChosenCol = 1;
  // Only rows 0 and 1 remain, so the chosen (2, 1) no longer exists. c1 and the nested tables
  // stood in that row and are not used from here on.
  t->RemoveRows(2, 1, false);
  t->ValidateChosenCell();
  EXPECT_EQ(std::pair(t->ChosenRow, t->ChosenCol), std::pair(-1, -1));
  t->MergeCellBlock(0, 0, 2, 1, true);
  t->ChooseCell(0, 1);
  EXPECT_EQ(std::pair(t->ChosenRow, t->ChosenCol), std::pair(0, 0)); // the covering cell's origin
  std::unique_ptr<TZVStoreSubZVData> pos;
  EXPECT_EQ(t->GetSubDocument(pos, 2), t->GetCells(0, 0)); // without a selection: the chosen cell
  EXPECT_FALSE(t->ChosenCellHasSelection());
  t->ReleaseChosenCell();
  EXPECT_EQ(t->ChosenRow, -1);
  EXPECT_EQ(t->GetSubDocument(pos, 3), nullptr);
  // Chooses by the cell's pointer instead of its position; the table has to find row and column
  // itself.
  t->ChooseSubDocument(t->GetCells(1, 1));
  EXPECT_EQ(std::pair(t->ChosenRow, t->ChosenCol), std::pair(1, 1));
  t->UnchooseSubDocument();
  EXPECT_EQ(t->ChosenCol, -1);
  // Row 7 is accepted here although the grid has two rows; the validating call that follows resets
  // it.
  t->SetFocusedCell(7, 0);
  t->ValidateFocusedCell();
  EXPECT_EQ(std::pair(t->FocusedRow, t->FocusedCol), std::pair(-1, -1));

  // Heading rows and page breaks.
  auto h = TZVTableItemInfo::CreateWithSize(4, 2, nullptr);
  struct HCase { int headings; bool closed; };
  // No heading rows, or a negative count, is not closed; 9 in a table of four rows is closed,
  // since no row is left for a cell to reach into.
  for (HCase k : {HCase{0, false}, HCase{-3, false}, HCase{1, true}, HCase{9, true}}) {
    h->SetHeadingRowCount(k.headings);
    EXPECT_EQ(h->HeadingRowsClosed(), k.closed) << k.headings;
  }
  h->SetHeadingRowCount(1);
  h->MergeCellBlock(0, 1, 1, 2, true);
  // The cell at (0, 1) covers rows 0 and 1, so it crosses the border after the single heading row.
  EXPECT_FALSE(h->HeadingRowsClosed());
  h->Rows().Get(3)->PageBreakBefore = true;
  EXPECT_TRUE(h->HasPageBreakBetween(-1, -1));
  EXPECT_FALSE(h->HasPageBreakBetween(0, 2));
  // The end of the range may lie past the last row; the break before row 3 is still found.
  EXPECT_TRUE(h->HasPageBreakBetween(3, 99));
}

TEST_F(TableNav, FocusWalksTheControlsOfEveryCell) {
  TZevoVeveZVData doc;
  TZVTableItemInfo* t = InsertTable(doc, TZVTableItemInfo::CreateWithSize(2, 2, &doc));
  auto addControl = [](TCustomZVData& cell) {
    // The control lands after the cell's empty first item, which is why the numbers seen below
    // start at 1.
    cell.AppendItemObjectAsIs({}, std::make_unique<TZVControlItemInfo>(&cell));
  };
  addControl(*t->GetCells(0, 1));
  addControl(*t->GetCells(0, 1));
  addControl(*t->GetCells(1, 1));
  std::vector<std::string> seen;
  // Writes row, column and focused item, such as "01:2" for the second control of (0, 1). It needs
  // a focused cell, so it is called only after a successful step.
  auto where = [&] {
    TZVTableCellData* cell = t->GetCells(t->FocusedRow, t->FocusedCol);
    return std::to_string(t->FocusedRow) + std::to_string(t->FocusedCol) + ":" + std::to_string(cell->FocusedItemNo);
  };
  while (t->FocusNextInside(false)) seen.push_back(where());
  EXPECT_EQ(seen, (std::vector<std::string>{"01:1", "01:2", "11:1"}));
  // A walk that runs out clears the focused cell, so the next one can start from the other end.
  EXPECT_EQ(t->FocusedRow, -1);
  seen.clear();
  while (t->FocusNextInside(true)) seen.push_back(where());
  EXPECT_EQ(seen, (std::vector<std::string>{"11:1", "01:2", "01:1"}));
  ASSERT_TRUE(t->FocusNextInside(false));
  t->DropInnerFocus();
  EXPECT_EQ(t->FocusedRow, -1);
  // Dropping the focus has to reach into the cell too, or the cell would keep its focused item.
  EXPECT_EQ(t->GetCells(0, 1)->FocusedItemNo, -1);
  EXPECT_EQ(ui.BeepCount, 0);
}

TEST_F(TableNav, CaretAndKeys) {
  TZevoVeveZVData doc;
  qzrtest::TTestStyleSheet sheet;
  doc.StyleSheet = &sheet;
  doc.ControlOptions = zvoAllowSelection;
  TZVTableItemInfo* t = InsertTable(doc, TZVTableItemInfo::CreateWithSize(2, 2, &doc));
  t->GetCells(0, 0)->BestWidth = 10;
  t->GetCells(0, 1)->BestWidth = 10;
  // The second start is 2 + 10 + 2 x 1 + 2 = 16: the first start, the column, its padding on both
  // sides and the spacing.
  t->Layout(500, nullptr); // columns of 10: starts 2 and 16
  struct Case { int kind, x; bool ok; int row, col; };
  // Kind 0 enters the first cell, 1 the last, 2 the first row and 3 the last row at x. Here 17
  // falls in the column starting at 16 and 3 in the one starting at 2.
  for (Case k : {Case{0, 0, true, 0, 0}, Case{1, 0, true, 1, 1}, Case{2, 17, true, 0, 1}, Case{3, 3, true, 1, 0},
                 Case{2, 13, false, -1, -1}, Case{3, 999, false, -1, -1}, Case{4, 0, false, -1, -1}}) {
    // Clears the last case's cell, so that -1 shows a refused entry chose nothing.
    t->ReleaseChosenCell();
    EXPECT_EQ(t->MoveCaretInto(&doc, k.kind, k.x), k.ok) << k.kind << " " << k.x;
    EXPECT_EQ(std::pair(t->ChosenRow, t->ChosenCol), std::pair(k.row, k.col)) << k.kind << " " << k.x;
  }
  t->Options = 0;
  EXPECT_FALSE(t->MoveCaretInto(&doc, 0, 0));

  // Arrow keys change the selection's extent, never past the grid.
  t->Select(0, 0, 0, 0);
  struct Key { int key, rowOffs, colOffs; };
  // 0x25 to 0x28 are the key codes for left, up, right and down. In a 2 x 2 grid a second press
  // the same way changes nothing, and the letter key 0x41 is ignored.
  for (Key k : {Key{0x27, 0, 1}, Key{0x27, 0, 1}, Key{0x28, 1, 1}, Key{0x28, 1, 1}, Key{0x25, 1, 0}, Key{0x25, 1, 0},
                Key{0x26, 0, 0}, Key{0x41, 0, 0}}) {
    t->HandleKeyDown(&doc, k.key, 0);
    EXPECT_EQ(std::pair(t->SelRowOffs, t->SelColOffs), std::pair(k.rowOffs, k.colOffs)) << k.key;
  }
  t->Options = zvtoNoCellSelect;
  t->HandleKeyDown(&doc, 0x27, 0);
  EXPECT_EQ(t->SelColOffs, 0);
}

TEST_F(TableNav, WalksReachEveryCellOnce) {
  TZevoVeveZVData doc;
  qzrtest::TTestStyleSheet sheet;
  // Text styles 0 to 4; only 3 is a hyperlink.
  sheet.Text.resize(5);
  sheet.Text[3].Jump = true;
  doc.StyleSheet = &sheet;
  doc.AppendTextItemW(u"a", 0, 0);
  doc.AppendTextItemW(u"link1", 3, 0);
  TZVTableItemInfo* t = InsertTable(doc, TZVTableItemInfo::CreateWithSize(2, 2, &doc));
  t->MergeCellBlock(0, 0, 2, 1, true);
  t->GetCells(0, 0)->SetItemUnicodeTextAt(0, u"b");
  t->GetCells(1, 0)->SetItemUnicodeTextAt(0, u"c");
  TZVTableCellData& inner = *t->GetCells(1, 1);
  inner.SetItemUnicodeTextAt(0, u"d");
  TZVTableItemInfo* t2 = InsertTable(inner, TZVTableItemInfo::CreateWithSize(1, 2, &inner));
  t2->GetCells(0, 0)->SetItemUnicodeTextAt(0, u"e");
  // Gives the cell's first item text style 4. Despite its text, "link2" is therefore no hyperlink,
  // while "link3" in style 3 is one.
  t2->GetCells(0, 1)->ResetContent(4, 0);
  t2->GetCells(0, 1)->SetItemUnicodeTextAt(0, u"link2");
  t2->GetCells(0, 1)->AppendTextItemW(u"link3", 3, 0);
  inner.AppendTextItemW(u"f", 0, 0);
  doc.AppendTextItemW(u"g", 0, 0);

  std::u16string text;
  // The lambda captures nothing and receives the string through the owner pointer. Table items are
  // skipped, but the walk goes on into their cells.
  doc.ForEachItemDeep(
      [](void* owner, TCustomZVData* d, int i, bool&, const UnicodeString&, int) {
        if (d->ItemObjectAt(i)->IsTextItem()) *static_cast<std::u16string*>(owner) += d->GetItemText(i);
      },
      u"", 0, &text);
  // A table's text stands where the table does: "e", "link2" and "link3" come between "d" and "f"
  // of the cell holding the inner table.
  EXPECT_EQ(text, u"alink1bcdelink2link3fg");

  // Links in cells are numbered on from the link before the table.
  doc.ItemObjectAt(1)->JumpIndex = 0;
  doc.FirstLinkNumber = 7;
  int next = 1;
  t->AdjustJumpNumbers(next);
  // "link1" has index 0, so the first link in the table gets 1 and next moves on to 2; "link2"
  // takes no number.
  EXPECT_EQ(t2->GetCells(0, 1)->ItemObjectAt(1)->JumpIndex, 1);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(t2->GetCells(0, 1)->FirstLinkNumber, 7);
  EXPECT_EQ(inner.FirstLinkNumber, 7);

  // Style 4 is used only in the nested cell; style 2 nowhere.
  TZVDeleteUnusedStylesData used(true, true, false);
  // One counter per text style, starting at 0; FlagUsedStyles sets those it meets to 1.
  for (int i = 0; i < 5; ++i) used.UsedTextStyles.Add(0);
  used.UsedParaStyles.Add(0);
  t->FlagUsedStyles(used);
  EXPECT_EQ(used.UsedTextStyles.Get(4), 1);
  EXPECT_EQ(used.UsedTextStyles.Get(2), 0);
  EXPECT_EQ(used.UsedTextStyles.Get(3), 1);
  // Renumbering after dropping styles 1 and 2 maps 3 to 1 and 4 to 2, inside the nested cell too.
  TZVDeleteUnusedStylesData map(true, false, false);
  for (int v : {1, 0, 0, 3, 3}) map.UsedTextStyles.Add(v); // 1 + unused styles before
  t->RenumberStyles(map);
  // An entry v lowers a style by v - 1: style 4 has entry 3 and becomes 4 - 2 = 2, style 3
  // likewise becomes 1.
  EXPECT_EQ(t2->GetCells(0, 1)->ItemObjectAt(0)->StyleNo, 2);
  EXPECT_EQ(t2->GetCells(0, 1)->ItemObjectAt(1)->StyleNo, 1);

}

TEST_F(TableNav, CellItemsEnterTheNumberingListsOnce) {
  TZevoVeveZVData doc;
  qzrtest::TTestStyleSheet sheet;
  doc.StyleSheet = &sheet;
  auto seq = [](TCustomZVData& d) {
    auto s = std::make_unique<TZVSeqItemInfo>(&d, u"n", zvseqDecimal, 0, 0, false);
    d.AppendItemObjectAsIs({}, std::move(s));
  };
  seq(doc);
  // The item was appended as is, so the test enters it in the list by its index.
  doc.AddSeqItemToList(0);
  // A table built outside the document, nested two deep, each level holding a sequence item.
  auto owned = TZVTableItemInfo::CreateWithSize(1, 2, &doc);
  TZVTableItemInfo* t = owned.get();
  seq(*t->GetCells(0, 0));
  TZVTableCellData& c = *t->GetCells(0, 1);
  auto inner = TZVTableItemInfo::CreateWithSize(1, 1, &c);
  seq(*inner->GetCells(0, 0));
  c.AppendItemObjectAsIs({}, std::move(inner));
  // Appended after the nested table, so its number must follow that of the nested item.
  seq(c);
  // Outside a document the cells have no lists.
  EXPECT_EQ(t->GetCells(0, 0)->GetSeqList(true), nullptr);
  InsertTable(doc, std::move(owned));
  seq(doc);
  // The document holds the first sequence item, the table and this item, hence index 2.
  doc.AddSeqItemToList(2);
  TZVSeqList* list = doc.GetSeqList(false);
  ASSERT_NE(list, nullptr);
  // Two items of the document itself and three from cells, which InsertTable must have entered.
  ASSERT_EQ(list->Count(), 5);
  std::vector<int> values;
  for (int i = 0; i < list->Count(); ++i) values.push_back(list->Get(i)->CounterValue);
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4, 5}));
  // Loading enters them again only where they are not listed yet.
  t->FinishLoading(zvlfZVF);
  EXPECT_EQ(list->Count(), 5);
}

TEST_F(TableNav, CellAndBlockOperations) {
  TZevoVeveZVData doc;
  doc.ControlOptions = zvoAllowSelection; // blocks of cells are made where the document allows a selection
  TZVTableItemInfo* t = InsertTable(doc, TZVTableItemInfo::CreateWithSize(2, 2, &doc));
  struct IntCase {
    const char* what;
    std::function<void()> set;
    // Results are read back as integers; texts and the border flag are reduced to 1 for a match,
    // so one table serves all setters.
    std::function<int64_t()> get;
    int64_t want;
  };
  TZVTableCellData& a = *t->GetCells(0, 1);
  const IntCase cases[] = {
      {"BestHeight", [&] { t->SetCellBestHeight(40, 0, 1); }, [&] { return a.BestHeight; }, 40},
      {"BestWidth", [&] { t->SetCellBestWidth(-30, 0, 1); }, [&] { return a.BestWidth; }, -30},
      {"Color", [&] { t->SetCellColor(0x00FF00, 0, 1); }, [&] { return a.Color; }, 0x00FF00},
      {"BorderColor", [&] { t->SetCellBorderColor(5, 0, 1); }, [&] { return a.BorderColor; }, 5},
      {"BorderLightColor", [&] { t->SetCellBorderLightColor(6, 0, 1); }, [&] { return a.BorderLightColor; }, 6},
      {"VAlign", [&] { t->SetCellVAlign(zvcBottom, 0, 1); }, [&] { return a.VAlign; }, zvcBottom},
      {"BackgroundStyle", [&] { t->SetCellBackgroundStyle(zvbsTiled, 0, 1); }, [&] { return a.GetBackgroundStyle(); },
       zvbsTiled},
      {"Tag", [&] { t->SetCellTagAt(-1, u"tg", 0, 1); }, [&] { return a.Tag == u"tg"; }, 1},
      {"Hint", [&] { t->SetCellHintAt(-1, u"hi", 0, 1); }, [&] { return a.Hint == u"hi"; }, 1},
      {"FileName", [&] { t->SetCellBackgroundImageFileName(u"f.png", 0, 1); },
       [&] { return a.BackgroundImageFileName == u"f.png"; }, 1},
      {"VisibleBorders", [&] { t->SetCellVisibleBorders(true, false, true, true, 0, 1); },
       [&] { return a.VisibleBorders().Top ? 0 : 1; }, 1},
  };
  for (const IntCase& k : cases) {
    // Clears the changed flag before each setter, so that finding it afterwards proves this setter
    // raised it.
    t->StateBits = zvtsInDocument;
    k.set();
    EXPECT_EQ(k.get(), k.want) << k.what;
    EXPECT_EQ(t->StateBits, zvtsInDocument | zvtsChanged) << k.what;
  }
  TZVTableCellData& b = *t->GetCells(1, 0);
  t->AssignCellAttributes(-1, 1, 0, a, true, 3, 1);
  // The 3 passed above divides a percentage width: -30 becomes -10.
  EXPECT_EQ(b.BestWidth, -10);
  EXPECT_EQ(b.Hint, u"hi");

  // Block operations need a selection; a split selects the grown range.
  t->Deselect();
  EXPECT_FALSE(t->SplitSelectedCellsVertically(3));
  EXPECT_FALSE(t->CanMergeSelectedCells(true));
  t->MergeSelectedCells(true);
  t->UnmergeSelectedCells(true, true);
  // The grid must be untouched by the merge and unmerge calls made without a selection.
  EXPECT_EQ(t->GetColumnCount(), 2);
  EXPECT_EQ(t->GetCells(0, 0)->ColSpan, 1);
  // The last two arguments are offsets from the start cell, so 0 and 1 select two cells of the top
  // row.
  t->Select(0, 0, 0, 1);
  EXPECT_TRUE(t->CanMergeSelectedCells(true));
  t->MergeSelectedCells(true);
  EXPECT_EQ(t->GetCells(0, 0)->ColSpan, 2);
  t->Select(0, 0, 0, 0);
  t->UnmergeSelectedCells(false, true);
  EXPECT_EQ(t->GetCells(0, 0)->ColSpan, 1);
  t->Select(1, 1, 0, 0);
  ASSERT_TRUE(t->SplitSelectedCellsVertically(3));
  // One of the two columns is split in three: 2 - 1 + 3 = 4.
  EXPECT_EQ(t->GetColumnCount(), 4);
  int top, left, cols, rows;
  ASSERT_TRUE(t->GetSelectedCellRange(false, top, left, cols, rows));
  // The range is given as top, left, columns, rows: the three parts of the old cell (1, 1).
  EXPECT_EQ(std::vector<int>({top, left, cols, rows}), std::vector<int>({1, 1, 3, 1}));
  ASSERT_TRUE(t->SplitSelectedCellsHorizontally(2));
  EXPECT_EQ(t->GetRowCount(), 3);
  ASSERT_TRUE(t->GetSelectedCellRange(false, top, left, cols, rows));
  EXPECT_EQ(rows, 2);

  // Style operations: without the editor's selection nothing happens; on all cells, styles are set.
  t->ApplyToCells(0, 3, true);
  EXPECT_EQ(t->GetCells(0, 0)->ItemObjectAt(0)->StyleNo, 0);
  // Refuses changes to row 0, so the two calls below may alter only the other rows.
  t->OnCellEditing = [](TZVTableItemInfo*, int row, int, bool, bool& allow) { allow = row != 0; };
  t->ApplyToCells(0, 3, false);
  // Operation 1 sets the paragraph style, where 0 sets the text style.
  t->ApplyToCells(1, 2, false);
  EXPECT_EQ(t->GetCells(0, 0)->ItemObjectAt(0)->StyleNo, 0);
  EXPECT_EQ(t->GetCells(1, 0)->ItemObjectAt(0)->StyleNo, 3);
  EXPECT_EQ(t->GetCells(1, 0)->ItemObjectAt(0)->ParaNo, 2);
  t->Options = 0;
  EXPECT_FALSE(t->CanDeleteInnerSelection());
  t->ApplyToCells(0, 4, false);
  // With the options cleared the table is not editable, so style 4 is not applied and 3 stays.
  EXPECT_EQ(t->GetCells(1, 0)->ItemObjectAt(0)->StyleNo, 3);
  t->Options = zvtoEditing;
  EXPECT_TRUE(t->CanDeleteInnerSelection());
  t->GetCells(1, 0)->SetItemUnicodeTextAt(0, u"kept");
  t->DeleteInnerSelection();
  // Cell (1, 0) lies outside the selected block, which starts at column 1, so its text survives
  // the deletion.
  EXPECT_EQ(t->GetCells(1, 0)->GetItemText(0), u"kept");
}
