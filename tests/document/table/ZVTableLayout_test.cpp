// The table's column layout, with numbers worked out by hand: the recording canvas measures every
// character of the default 10-point font as 6 pixels (13-pixel font height at 96 dpi, halved), and the
// default table has BorderWidth 0, BorderHSpacing 2, CellHPadding 1 and CellHSpacing 2, so a two-column
// table's overhead is 2 x (0 + 2) + 2 x 2 x 1 + 2 = 10 pixels across and 2 + 2 x 1 + 2 = 6 down per row.
#include "document/table/ZVTable.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "platform/UIServices.h"
#include "tests/document/support/TestStyleSheet.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace qzr;

namespace {

struct Layout : ::testing::Test {
  void SetUp() override {
    InitializeDocumentModel();
    doc.StyleSheet = &sheet;
  }
  void TearDown() override {
    SetTableLayoutHooks({});
    FinalizeDocumentModel();
  }
  // A 1 x 2 table with "ab cdef" (widest word 24) and "x" (6).
  std::unique_ptr<TZVTableItemInfo> Table(int rows = 1, int cols = 2) {
    auto t = TZVTableItemInfo::CreateWithSize(rows, cols, &doc);
    if (rows == 1 && cols == 2) {
      t->GetCells(0, 0)->SetItemUnicodeTextAt(0, u"ab cdef");
      t->GetCells(0, 1)->SetItemUnicodeTextAt(0, u"x");
    }
    return t;
  }
  static std::vector<int> List(const TZVIntegerList& l) {
    std::vector<int> v;
    for (int i = 0; i < l.Count(); ++i) v.push_back(l[i]);
    return v;
  }
  THeadlessUIServices ui;
  TUIServicesScope scope{ui};
  TZevoVeveZVData doc;
  qzrtest::TTestStyleSheet sheet;
  TZVRecordingCanvas canvas;
};

} // namespace

TEST_F(Layout, ColumnWidthsWorkedByHand) {
  struct Case {
    const char* what;
    std::function<void(TZVTableItemInfo&)> setup;
    int docWidth;
    std::vector<int> widths, starts;
    int width;
  };
  const Case cases[] = {
      {"automatic: the content's preferred widths", [](TZVTableItemInfo&) {}, 500, {42, 6}, {2, 48}, 58},
      {"automatic on a narrow document: from the preferred widths toward the minimums in proportion",
       [](TZVTableItemInfo& t) {
         t.GetCells(0, 0)->SetItemUnicodeTextAt(0, u"ab cdef ghij"); // 72 wanted, 24 least
         t.GetCells(0, 1)->SetItemUnicodeTextAt(0, u"x yy");         // 24 wanted, 12 least
       },
       60, {35, 15}, {2, 41}, 60}, // 50 for 36..96: 24 + 48 x 14 / 60, 12 + 12 x 14 / 60 and the rest
      {"automatic, ignoring content widths", [](TZVTableItemInfo& t) { t.Options |= zvtoIgnoreContentWidth; }, 500,
       {0, 0}, {2, 6}, 10},
      {"fixed 100 with a border of 1: room to the automatic columns",
       [](TZVTableItemInfo& t) { t.BestWidth = 100; t.BorderWidth = 1; }, 500, {63, 27}, {3, 70}, 102},
      {"50 % of 300", [](TZVTableItemInfo& t) { t.BestWidth = -50; }, 300, {88, 52}, {2, 94}, 150},
      {"a fixed column keeps its width, the room goes to the automatic one",
       [](TZVTableItemInfo& t) { t.BestWidth = 100; t.GetCells(0, 0)->BestWidth = 50; }, 500, {50, 40}, {2, 56}, 100},
      {"a fixed column in an automatic table", [](TZVTableItemInfo& t) { t.GetCells(0, 0)->BestWidth = 50; }, 500,
       {50, 6}, {2, 56}, 66},
      {"a narrow document takes columns toward their minimums",
       [](TZVTableItemInfo& t) { t.GetCells(0, 0)->BestWidth = 50; }, 53, {37, 6}, {2, 43}, 53},
      {"no column below its minimum", [](TZVTableItemInfo& t) { t.GetCells(0, 0)->BestWidth = 50; }, 20, {24, 6},
       {2, 30}, 40},
      {"a percentage of a document of 0", [](TZVTableItemInfo& t) { t.BestWidth = -50; }, 0, {24, 6}, {2, 30}, 40},
      {"ignoring content widths", [](TZVTableItemInfo& t) { t.BestWidth = -50; t.Options |= zvtoIgnoreContentWidth; }, 0,
       {0, 0}, {2, 6}, 10},
      // 20 % of 400 is the cell's box, 80 with its padding: 78 of content; the automatic column takes the rest.
      {"a percentage column", [](TZVTableItemInfo& t) { t.BestWidth = 210; t.GetCells(0, 1)->BestWidth = -20; }, 400,
       {122, 78}, {2, 128}, 210},
      {"spacings and paddings",
       [](TZVTableItemInfo& t) { t.CellHPadding = 3; t.CellHSpacing = 5; t.BorderHSpacing = 0; t.BorderWidth = 2; }, 500,
       {42, 6}, {2, 55}, 69},
  };
  for (const Case& k : cases) {
    auto t = Table();
    k.setup(*t);
    t->Layout(k.docWidth, &canvas);
    const TZVTableItemFormattingInfo& fi = t->FormattingInfo();
    EXPECT_EQ(List(fi.ColWidths), k.widths) << k.what;
    EXPECT_EQ(List(fi.ColStarts), k.starts) << k.what;
    EXPECT_EQ(fi.Width, k.width) << k.what;
    // A cell's box runs from its column's start over its width and both paddings.
    EXPECT_EQ(t->GetCells(0, 1)->Left, k.starts[1]) << k.what;
    EXPECT_EQ(t->GetCells(0, 1)->Width, k.widths[1] + 2 * t->CellHPadding) << k.what;
  }
}

TEST_F(Layout, SpansRowsAndHooks) {
  // A cell of two columns with a 10-letter word (60) over cells "a" and "b": the 44 missing go evenly.
  auto t = Table(2, 2);
  t->GetCells(0, 0)->SetItemUnicodeTextAt(0, u"abcdefghij");
  t->MergeCellBlock(0, 0, 2, 1, true);
  t->GetCells(1, 0)->SetItemUnicodeTextAt(0, u"a");
  t->GetCells(1, 1)->SetItemUnicodeTextAt(0, u"b");
  t->GetCells(1, 1)->BestHeight = 30;
  t->Layout(500, &canvas);
  const TZVTableItemFormattingInfo& fi = t->FormattingInfo();
  EXPECT_EQ(List(fi.ColWidths), (std::vector<int>{28, 28}));
  EXPECT_EQ(t->GetCells(0, 0)->Left, 2);
  EXPECT_EQ(t->GetCells(0, 0)->Width, 62);
  // Rows: 10 without a height, 30 from BestHeight; starts after BorderVSpacing, then height + 2 + 2.
  EXPECT_EQ(List(fi.RowHeights), (std::vector<int>{10, 30}));
  EXPECT_EQ(List(fi.RowStarts), (std::vector<int>{2, 16}));
  EXPECT_EQ(fi.Height, 2 + 10 + 2 + 2 + 30 + 2 + 2);
  EXPECT_EQ(t->GetCells(1, 1)->Top, 16);
  EXPECT_EQ(t->GetCells(1, 1)->Height, 32);
  EXPECT_EQ(t->GetSoftPageBreakY(1), 16);
  EXPECT_EQ(t->GetSoftPageBreakY(2), fi.Height);
  EXPECT_EQ(t->GetSoftPageBreakY(-1), 0);
  EXPECT_EQ(t->GetTotalWidth(nullptr), fi.Width);
  // Hit tests: the boxes of the last layout; the spacing between them holds no cell.
  struct Hit { int x, y; TCustomZVData* want; };
  for (Hit h : {Hit{2, 2, t->GetCells(0, 0)}, Hit{63, 13, t->GetCells(0, 0)}, Hit{40, 20, t->GetCells(1, 1)},
                Hit{33, 20, nullptr}, Hit{10, 14, nullptr}, Hit{-1, 5, nullptr}, Hit{5, 999, nullptr}})
    EXPECT_EQ(t->GetSubDocumentAt(h.x, h.y, &doc), h.want) << h.x << "," << h.y;

  // A tall cell that needs more than its rows adds the rest to its last row.
  auto tall = Table(2, 2);
  tall->MergeCellBlock(0, 0, 1, 2, true);
  tall->GetCells(0, 0)->BestHeight = 50;
  tall->Layout(500, &canvas);
  EXPECT_EQ(List(tall->FormattingInfo().RowHeights), (std::vector<int>{10, 36})); // 50 - (10 + 10 + 4)

  // The view's formatter answers through the hooks.
  SetTableLayoutHooks({[](TZVTableCellData&, TZVCanvas*) { return 40; }, [](TZVTableCellData&, TZVCanvas*) { return 60; },
                       [](TZVTableCellData&, int width, TZVCanvas*) { return width / 2; }, {}});
  auto hooked = Table();
  hooked->Layout(500, &canvas);
  EXPECT_EQ(List(hooked->FormattingInfo().ColWidths), (std::vector<int>{60, 60}));
  EXPECT_EQ(List(hooked->FormattingInfo().RowHeights), (std::vector<int>{30}));
  hooked->Layout(100, &canvas); // 90 for 80..120: halfway, the rest to the last column
  EXPECT_EQ(List(hooked->FormattingInfo().ColWidths), (std::vector<int>{45, 45}));
  // Rotated content lies sideways: no automatic height, no minimum width.
  hooked->GetCells(0, 0)->Rotation = zvrot90;
  hooked->GetCells(0, 1)->Rotation = zvrot270;
  hooked->Layout(500, &canvas);
  EXPECT_EQ(List(hooked->FormattingInfo().ColWidths), (std::vector<int>{0, 0}));
  EXPECT_EQ(List(hooked->FormattingInfo().RowHeights), (std::vector<int>{10}));
}

TEST_F(Layout, PreferredWidthsOfSpansAndMixedColumns) {
  struct Case {
    const char* what;
    int rows, cols;
    std::function<void(TZVTableItemInfo&)> setup;
    int docWidth;
    std::vector<int> widths;
  };
  const Case cases[] = {
      // Least 42 over "a" and "b": 13 more each; wanted 66 over 19 + 4 + 19: 12 more each.
      {"a spanning cell spreads what it wants evenly", 2, 2,
       [](TZVTableItemInfo& t) {
         t.GetCells(0, 0)->SetItemUnicodeTextAt(0, u"abc defghij");
         t.MergeCellBlock(0, 0, 2, 1, true);
         t.GetCells(1, 0)->SetItemUnicodeTextAt(0, u"a");
         t.GetCells(1, 1)->SetItemUnicodeTextAt(0, u"b");
       },
       500, {31, 31}},
      {"a spanning cell widens only the automatic columns", 2, 2,
       [](TZVTableItemInfo& t) {
         t.GetCells(0, 0)->SetItemUnicodeTextAt(0, u"abc defghij");
         t.MergeCellBlock(0, 0, 2, 1, true);
         t.GetCells(1, 0)->BestWidth = 20;
       },
       500, {20, 42}}, // wanted 66 = 20 + 4 + 42
      {"fixed, percentage and automatic", 1, 3,
       [](TZVTableItemInfo& t) {
         t.GetCells(0, 0)->BestWidth = 50;
         t.GetCells(0, 1)->BestWidth = -10;
         t.GetCells(0, 2)->SetItemUnicodeTextAt(0, u"hello world"); // 66 wanted, 30 least
       },
       500, {50, 48, 66}}, // 10 % of 500 is the box: 48 of content within its padding of 1 each side
      // 106 for 30..126 (50 + 10 + 66): each column 76 / 96 of the way from its minimum to its wish.
      {"fixed, percentage and automatic on a narrow document", 1, 3,
       [](TZVTableItemInfo& t) {
         t.GetCells(0, 0)->BestWidth = 50;
         t.GetCells(0, 1)->BestWidth = -10;
         t.GetCells(0, 2)->SetItemUnicodeTextAt(0, u"hello world");
       },
       120, {39, 7, 60}},
  };
  for (const Case& k : cases) {
    auto t = TZVTableItemInfo::CreateWithSize(k.rows, k.cols, &doc);
    k.setup(*t);
    t->Layout(k.docWidth, &canvas);
    EXPECT_EQ(List(t->FormattingInfo().ColWidths), k.widths) << k.what;
  }
}

TEST_F(Layout, MinimumsWithoutAView) {
  TZVTableRows rows(1, 1, &doc, nullptr);
  TZVTableCellData& cell = *rows.Get(0)->Get(0);
  EXPECT_EQ(cell.GetMinContentWidth(&canvas), 0); // one empty item: the paragraph's indents (none here)
  cell.SetItemUnicodeTextAt(0, u"a bb\tccc  dd");
  EXPECT_EQ(cell.GetMinContentWidth(&canvas), 18);
  // A word that runs on into the next text item of its paragraph is measured whole: "dd" + "eee".
  cell.AppendUnicodeTextItem(u"eee f", 0, 0);
  cell.ItemObjectAt(1)->SetContinuesPara(true);
  EXPECT_EQ(cell.GetMinContentWidth(&canvas), 30);
  cell.ItemObjectAt(1)->SetContinuesPara(false);
  EXPECT_EQ(cell.GetMinContentWidth(&canvas), 18);
  cell.SetItemUnicodeTextAt(0, u"a bb\tccc  dd ");
  cell.ItemObjectAt(1)->SetContinuesPara(true);
  EXPECT_EQ(cell.GetMinContentWidth(&canvas), 18);
  EXPECT_EQ(cell.GetMinContentWidth(nullptr), 10); // nothing measured: the least width
  cell.ClearItems();
  EXPECT_EQ(cell.GetMinContentWidth(&canvas), 0);
  // A nested table is as narrow as its columns allow.
  auto outer = Table();
  TZVTableCellData& host = *outer->GetCells(0, 1);
  auto inner = TZVTableItemInfo::CreateWithSize(1, 1, &host);
  inner->GetCells(0, 0)->SetItemUnicodeTextAt(0, u"wordy");
  host.AppendItemObjectAsIs({}, std::move(inner));
  EXPECT_EQ(host.GetMinContentWidth(&canvas), 4 + 2 + 30);
}

TEST_F(Layout, PreferredWidthsWithoutAView) {
  TZVTableRows rows(1, 1, &doc, nullptr);
  TZVTableCellData& cell = *rows.Get(0)->Get(0);
  EXPECT_EQ(cell.GetPrefContentWidth(&canvas), 0); // one empty item: the paragraph's indents (none here)
  cell.SetItemUnicodeTextAt(0, u"a bb ccc");
  EXPECT_EQ(cell.GetPrefContentWidth(&canvas), 48); // the paragraph on one line
  // A paragraph that runs on into the next text item is measured whole; another paragraph on its own.
  cell.AppendUnicodeTextItem(u"dd", 0, 0);
  cell.ItemObjectAt(1)->SetContinuesPara(true);
  EXPECT_EQ(cell.GetPrefContentWidth(&canvas), 60);
  cell.ItemObjectAt(1)->SetContinuesPara(false);
  EXPECT_EQ(cell.GetPrefContentWidth(&canvas), 48);
  EXPECT_EQ(cell.GetPrefContentWidth(nullptr), 10); // nothing measured: the least width
  // A nested table wants its columns' preferred widths.
  auto outer = Table();
  TZVTableCellData& host = *outer->GetCells(0, 1);
  auto inner = TZVTableItemInfo::CreateWithSize(1, 1, &host);
  inner->GetCells(0, 0)->SetItemUnicodeTextAt(0, u"wordy word");
  TZVTableItemInfo* nested = inner.get();
  host.AppendItemObjectAsIs({}, std::move(inner));
  EXPECT_EQ(host.GetPrefContentWidth(&canvas), 4 + 2 + 60);
  EXPECT_EQ(host.GetMinContentWidth(&canvas), 4 + 2 + 30);
  nested->BestWidth = 100; // a fixed table wants its width
  EXPECT_EQ(host.GetPrefContentWidth(&canvas), 100);
}

TEST_F(Layout, BadLengthsStaySound) {
  struct Case {
    const char* what;
    std::function<void(TZVTableItemInfo&)> setup;
    int docWidth;
  };
  const Case cases[] = {
      {"negative lengths", [](TZVTableItemInfo& t) { t.BorderWidth = -5; t.CellHPadding = -7; t.CellVSpacing = -1; }, 300},
      {"huge lengths", [](TZVTableItemInfo& t) { t.BorderWidth = INT32_MAX; t.CellHSpacing = INT32_MAX; t.CellVPadding = INT32_MAX; }, 300},
      {"huge table width", [](TZVTableItemInfo& t) { t.BestWidth = INT32_MAX; }, 300},
      {"lowest percentage", [](TZVTableItemInfo& t) { t.BestWidth = INT32_MIN; }, INT32_MAX},
      {"percentages above 100", [](TZVTableItemInfo& t) { t.GetCells(0, 0)->BestWidth = -90; t.GetCells(0, 1)->BestWidth = -INT32_MAX; }, 300},
      {"huge cell heights", [](TZVTableItemInfo& t) { t.GetCells(0, 0)->BestHeight = INT32_MAX; }, 300},
      {"negative document width", [](TZVTableItemInfo& t) { t.BestWidth = -100; }, -50},
  };
  for (const Case& k : cases) {
    auto t = Table();
    k.setup(*t);
    t->Layout(k.docWidth, &canvas);
    const TZVTableItemFormattingInfo& fi = t->FormattingInfo();
    EXPECT_GE(fi.Width, 0) << k.what;
    EXPECT_GE(fi.Height, 0) << k.what;
    ASSERT_EQ(fi.ColWidths.Count(), 2) << k.what;
    for (int c = 0; c < 2; ++c) {
      EXPECT_GE(fi.ColWidths[c], 0) << k.what;
      EXPECT_GE(fi.ColStarts[c], 0) << k.what;
    }
    EXPECT_GE(t->GetCells(0, 1)->Width, 0) << k.what;
  }
  // Empty grids: no columns, the outer frame only.
  for (auto size : {std::pair{0, 0}, std::pair{3, 0}}) {
    auto e = TZVTableItemInfo::CreateWithSize(size.first, size.second, &doc);
    e->BorderWidth = 1;
    e->Layout(300, &canvas);
    EXPECT_EQ(e->FormattingInfo().ColWidths.Count(), 0);
    EXPECT_EQ(e->FormattingInfo().Width, 6);
    EXPECT_EQ(e->FormattingInfo().Height, 6);
    EXPECT_EQ(e->GetSoftPageBreakY(0), 6);
  }
  auto all = Table();
  all->RemoveColumns(0, 2, false);
  all->Layout(300, &canvas);
  EXPECT_EQ(all->FormattingInfo().Width, 4);
}

TEST_F(Layout, AdjustToDocWidthFillsTheInfo) {
  auto t = Table();
  TZVDrawItem drawItem;
  int descent = 0, leftOffset = 7;
  t->AdjustToDocWidth(500, &drawItem, descent, leftOffset, nullptr, &doc, &canvas, false);
  EXPECT_EQ(t->FormattingInfo().Width, 58);
  EXPECT_EQ(drawItem.Width, 58);
  EXPECT_EQ(drawItem.Height, 16);
  EXPECT_EQ(t->GetMinLineWidth(nullptr, &doc), 30); // no canvas in the sheet: 10 per unmeasured column
  t->FormattingInfo().Clear();
  EXPECT_EQ(t->FormattingInfo().ColWidths.Count(), 0);
}
