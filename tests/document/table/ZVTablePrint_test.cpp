// Cutting tables over pages. The tables here have no border and the default spacings, so the frame is 2
// pixels above the first row and 2 below the last; a row of BestHeight 96 has a 98-pixel box and rows
// follow each other every 100 pixels: row r runs from 100r + 2 to 100r + 100 in table coordinates. On a
// page room of 404 a part's band may be 400 high, so four such rows fit a page.
// A part is written "rows first-last band top-bottom h<height>", with " heads<n>" for repeated heading
// rows and " cut" when its band ends inside a row (or is clipped there).
#include "document/table/ZVTable.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "platform/Strings.h"
#include "platform/UIServices.h"
#include "tests/document/support/TestStyleSheet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace qzr;

namespace {

struct Print : ::testing::Test {
  void SetUp() override {
    InitializeDocumentModel();
    doc.StyleSheet = &sheet;
    TZVTableLayoutHooks hooks;
    hooks.PaintContent = [](TZVTableCellData& cell, TZVCanvas& c, int x, int y, bool printing) {
      static_cast<TZVRecordingCanvas&>(c).Record("Content " + Utf16ToUtf8(cell.GetItemText(0)) + " " +
                                                 std::to_string(x) + "," + std::to_string(y));
    };
    SetTableLayoutHooks(hooks);
  }
  void TearDown() override {
    SetTableLayoutHooks({});
    FinalizeDocumentModel();
  }
  // rows x cols cells of BestHeight 96 (a row's heights given in `tall` replace that), texts "r<row>".
  std::unique_ptr<TZVTableItemInfo> Table(int rows, int cols = 1, std::vector<std::pair<int, int>> tall = {}) {
    auto t = TZVTableItemInfo::CreateWithSize(rows, cols, &doc);
    t->ForEachCell([&](TZVTableCellData& cell, int r, int) {
      cell.BestHeight = 96;
      for (auto [row, h] : tall)
        if (row == r) cell.BestHeight = h;
      cell.SetItemUnicodeTextAt(0, Utf8ToUtf16("r" + std::to_string(r)));
    });
    return t;
  }
  static std::vector<std::string> Parts(const TZVTableDrawItem& d) {
    std::vector<std::string> v;
    for (int i = 0; i < d.PartsList.Count(); ++i) {
      const TZVTablePrintPart* p = d.Part(i);
      const int n = p->RowIndices.Count();
      std::string s = "rows " + std::to_string(p->RowIndices[0]) + "-" + std::to_string(p->RowIndices[n - 1] - 1) +
                      " band " + std::to_string(p->BodyTop) + "-" + std::to_string(p->BodyBottom) + " h" +
                      std::to_string(p->Height);
      if (p->HeadingRows) s += " heads" + std::to_string(p->HeadingRows);
      if (p->CutAtBottom) s += " cut";
      v.push_back(s);
    }
    return v;
  }
  std::vector<std::string> Split(TZVTableItemInfo& t, int firstRoom, int pageRoom) {
    t.Layout(300, &canvas);
    record = std::unique_ptr<TZVTableDrawItem>(
        static_cast<TZVTableDrawItem*>(t.NewDrawItemRecord(&doc, 0, nullptr).release()));
    EXPECT_TRUE(record->SplitToParts(firstRoom, pageRoom, &doc));
    return Parts(*record);
  }
  THeadlessUIServices ui;
  TUIServicesScope scope{ui};
  TZevoVeveZVData doc;
  qzrtest::TTestStyleSheet sheet;
  TZVRecordingCanvas canvas;
  std::unique_ptr<TZVTableDrawItem> record;
};

} // namespace

TEST_F(Print, RowsOverPages) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TZVTableItemInfo>(Print&)> table;
    int firstRoom, pageRoom;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"two pages", [](Print& f) { return f.Table(6); }, 0, 404,
       {"rows 0-3 band 2-400 h402", "rows 4-5 band 402-600 h202"}},
      {"three pages, the first one half used", [](Print& f) { return f.Table(10); }, 250, 404,
       {"rows 0-1 band 2-200 h202", "rows 2-5 band 202-600 h402", "rows 6-9 band 602-1000 h402"}},
      {"a row that fits a page moves whole, KeepTogether or not",
       [](Print& f) {
         auto t = f.Table(6);
         t->Rows().Get(3)->KeepTogether = true;
         return t;
       },
       350, 404, {"rows 0-2 band 2-300 h302", "rows 3-5 band 302-600 h302"}},
      {"a row with a page break before it starts a part",
       [](Print& f) {
         auto t = f.Table(6);
         t->Rows().Get(2)->PageBreakBefore = true;
         return t;
       },
       0, 404, {"rows 0-1 band 2-200 h202", "rows 2-5 band 202-600 h402"}},
      {"two heading rows repeat and count in the height",
       [](Print& f) {
         auto t = f.Table(14);
         t->SetHeadingRowCount(2);
         return t;
       },
       0, 604,
       {"rows 0-5 band 2-600 h602", "rows 6-9 band 602-1000 h602 heads2", "rows 10-13 band 1002-1400 h602 heads2"}},
      {"heading rows that take half the page do not repeat",
       [](Print& f) {
         auto t = f.Table(10);
         t->SetHeadingRowCount(2);
         return t;
       },
       0, 404, {"rows 0-3 band 2-400 h402", "rows 4-7 band 402-800 h402", "rows 8-9 band 802-1000 h202"}},
      {"a row taller than a page is cut at each page's end with zvtoRowsSplit",
       [](Print& f) { return f.Table(3, 1, {{1, 896}}); }, 0, 404,
       {"rows 0-1 band 2-402 h404 cut", "rows 1-1 band 402-802 h404 cut", "rows 1-2 band 802-1100 h302"}},
      {"without zvtoRowsSplit it goes whole onto a page of its own, clipped",
       [](Print& f) {
         auto t = f.Table(3, 1, {{1, 896}});
         t->PrintOptions = 0;
         return t;
       },
       0, 404, {"rows 0-0 band 2-100 h102", "rows 1-1 band 102-502 h404 cut", "rows 2-2 band 1002-1100 h102"}},
      {"a tall KeepTogether row starts on a fresh page before it is cut",
       [](Print& f) {
         auto t = f.Table(4, 1, {{2, 596}});
         t->Rows().Get(2)->KeepTogether = true;
         return t;
       },
       0, 404, {"rows 0-1 band 2-200 h202", "rows 2-2 band 202-602 h404 cut", "rows 2-3 band 602-900 h302"}},
      {"a tall row without KeepTogether fills the room left",
       [](Print& f) { return f.Table(4, 1, {{2, 596}}); }, 0, 404,
       {"rows 0-2 band 2-402 h404 cut", "rows 2-2 band 402-800 h402", "rows 3-3 band 802-900 h102"}},
      {"a cell spanning rows 3 and 4 keeps them on one page",
       [](Print& f) {
         auto t = f.Table(7, 2);
         t->MergeCellBlock(3, 0, 1, 2, true);
         return t;
       },
       0, 404, {"rows 0-2 band 2-300 h302", "rows 3-6 band 302-700 h402"}},
      {"a page break inside a span breaks before the span",
       [](Print& f) {
         auto t = f.Table(5, 2);
         t->MergeCellBlock(1, 0, 1, 2, true);
         t->Rows().Get(2)->PageBreakBefore = true;
         return t;
       },
       0, 404, {"rows 0-0 band 2-100 h102", "rows 1-4 band 102-500 h402"}},
  };
  for (const Case& k : cases) {
    auto t = k.table(*this);
    EXPECT_EQ(Split(*t, k.firstRoom, k.pageRoom), k.parts) << k.what;
  }
}

TEST_F(Print, SoftPageBreaksRecordEachCut) {
  auto t = Table(3, 1, {{1, 896}});
  Split(*t, 0, 404);
  std::vector<int> breaks;
  for (int i = 0; i < t->SoftPageBreaks.Count(); ++i) breaks.push_back(t->SoftPageBreaks[i]);
  EXPECT_EQ(breaks, (std::vector<int>{402, 802}));
  t->ClearSoftPageBreaks();
  EXPECT_EQ(t->SoftPageBreaks.Count(), 0);
}

TEST_F(Print, NothingFitsTheFirstRoom) {
  auto t = Table(6);
  t->Layout(300, &canvas);
  TZVTableDrawItem d(t.get());
  EXPECT_FALSE(d.SplitToParts(50, 404, &doc)); // the first row needs 102
  EXPECT_EQ(d.PartsList.Count(), 0);
  EXPECT_TRUE(d.SplitToParts(0, 404, &doc));
  EXPECT_EQ(d.PartsList.Count(), 2);
  // A table without a layout is not cut.
  t->ResetLayoutState();
  EXPECT_FALSE(d.SplitToParts(0, 404, &doc));
}

// Whatever the rooms, parts follow each other down the table without a gap or an empty band, and the
// rows they list cover the table.
TEST_F(Print, PartsCoverTheTableForAnyRoom) {
  auto t = Table(9, 2, {{2, 700}, {5, 30}});
  t->MergeCellBlock(6, 1, 1, 2, true);
  t->SetHeadingRowCount(1);
  t->Rows().Get(4)->KeepTogether = true;
  t->Rows().Get(7)->PageBreakBefore = true;
  t->Layout(300, &canvas);
  for (uint8_t print : {uint8_t(0), uint8_t(zvtoRowsSplit)}) {
    t->PrintOptions = print;
    for (int page : {1, 3, 7, 50, 101, 203, 404, 777, 5000}) {
      TZVTableDrawItem d(t.get());
      ASSERT_TRUE(d.SplitToParts(0, page, &doc)) << page;
      int nextRow = 0;
      int64_t lastBottom = 0;
      for (int i = 0; i < d.PartsList.Count(); ++i) {
        const TZVTablePrintPart& p = *d.Part(i);
        EXPECT_GT(p.BodyBottom, p.BodyTop) << page << " part " << i;
        EXPECT_GE(p.BodyTop, lastBottom) << page << " part " << i;
        EXPECT_LE(p.RowIndices[0], nextRow) << page << " part " << i;
        nextRow = p.RowIndices[p.RowIndices.Count() - 1];
        lastBottom = p.BodyBottom;
        if (print && p.Height > page) {
          // Only the frame and heading rows may overflow a room smaller than themselves.
          EXPECT_LT(page, 110) << page << " part " << i;
        }
      }
      EXPECT_EQ(nextRow, 9) << page;
      EXPECT_LE(d.PartsList.Count(), 9 + 65536) << page;
    }
  }
}

// A part prints its heading rows at the top, then its own rows; the screen shows the same.
TEST_F(Print, PartsPaintTheirRowsUnderTheHeadingRows) {
  auto t = Table(14);
  t->SetHeadingRowCount(2);
  Split(*t, 0, 604);
  record->CurrentPart = 1;
  t->PrintOnCanvas(canvas, 10, 1000, &doc, record.get(), nullptr);
  std::vector<std::string> contents;
  for (const std::string& s : canvas.Calls())
    if (s.rfind("Content", 0) == 0) contents.push_back(s);
  const std::vector<std::string> want = {"Content r0 13,1003", "Content r1 13,1103", "Content r6 13,1203",
                                         "Content r7 13,1303", "Content r8 13,1403", "Content r9 13,1503"};
  EXPECT_EQ(contents, want);
  canvas.ClearCalls();
  t->PaintAcrossLine(canvas, 10, 500, 1000, &doc, record.get());
  contents.clear();
  for (const std::string& s : canvas.Calls())
    if (s.rfind("Content", 0) == 0) contents.push_back(s);
  EXPECT_EQ(contents, want);
  // The frame is the part's: its background covers the part's height.
  EXPECT_EQ(t->FormattingInfo().Width, 24); // "r10" is 3 x 6 pixels wide
  EXPECT_NE(std::find(canvas.Calls().begin(), canvas.Calls().end(), "FillRect 10,1000,34,1602"),
            canvas.Calls().end());
  // -1 paints the whole table.
  record->CurrentPart = -1;
  canvas.ClearCalls();
  t->PrintOnCanvas(canvas, 0, 0, &doc, record.get(), nullptr);
  int n = 0;
  for (const std::string& s : canvas.Calls()) n += s.rfind("Content", 0) == 0;
  EXPECT_EQ(n, 14);
}

// A part cut inside a tall row clips its band: the row's box runs on above and below.
TEST_F(Print, CutPartsClipTheirBand) {
  auto t = Table(3, 1, {{1, 896}});
  Split(*t, 0, 404);
  record->CurrentPart = 1; // band 402-802 of the table, drawn from y 2
  t->PrintOnCanvas(canvas, 0, 0, &doc, record.get(), nullptr);
  const auto& calls = canvas.Calls();
  EXPECT_EQ(t->FormattingInfo().Width, 18);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "IntersectClip 0,2,18,402"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Content r1 3,-297"), calls.end());
}
