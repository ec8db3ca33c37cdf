// Painting tables on the recording canvas. The fixture's 2 x 2 table has cells of BestWidth 20 whose
// content is 10 pixels high (the content hooks below), with BorderWidth 1, CellBorderWidth 1 and the
// default spacings (border spacing 2, padding 1, cell spacing 2), so by hand:
//   columns start at 1 + 2 = 3 and 3 + 20 + 2 + 2 = 27, the table is 27 + 22 + 2 + 1 = 52 wide;
//   rows start at 3 and 17, the table is 17 + 12 + 2 + 1 = 32 high;
//   cell (0, 0)'s box is 3,3..25,15 and its 1-pixel border lies outside it, 2,2..26,16.
#include "document/table/ZVTable.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "platform/Strings.h"
#include "platform/UIServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace qzr;

namespace {

struct Paint : ::testing::Test {
  void SetUp() override {
    InitializeDocumentModel();
    doc.StyleSheet = &sheet;
    sheet.GridColor = 0x123456;
    TZVTableLayoutHooks hooks;
    hooks.ContentHeight = [this](TZVTableCellData& cell, int, TZVCanvas*) {
      return cell.GetItemText(0) == u"tall" ? TallContent : 10;
    };
    hooks.PaintContent = [](TZVTableCellData& cell, TZVCanvas& c, int x, int y, bool printing) {
      auto& rc = static_cast<TZVRecordingCanvas&>(c);
      std::string clip;
      if (const TZVRect* r = rc.Clip())
        clip = " clip " + std::to_string(r->Left) + "," + std::to_string(r->Top) + "," + std::to_string(r->Right) +
               "," + std::to_string(r->Bottom);
      rc.Record("Content " + Utf16ToUtf8(cell.GetItemText(0)) + " " + std::to_string(x) + "," + std::to_string(y) +
                (printing ? " print" : "") + clip);
    };
    SetTableLayoutHooks(hooks);
  }
  void TearDown() override {
    SetTableLayoutHooks({});
    FinalizeDocumentModel();
  }
  std::unique_ptr<TZVTableItemInfo> Table(int rows = 2, int cols = 2) {
    auto t = TZVTableItemInfo::CreateWithSize(rows, cols, &doc);
    t->BorderWidth = 1;
    t->CellBorderWidth = 1;
    t->ForEachCell([&](TZVTableCellData& cell, int r, int c) {
      cell.BestWidth = 20;
      cell.SetItemUnicodeTextAt(0, Utf8ToUtf16("c" + std::to_string(r) + std::to_string(c)));
    });
    return t;
  }
  void Lay(TZVTableItemInfo& t) { t.Layout(500, &canvas); }
  std::vector<std::string> Painted(TZVTableItemInfo& t, bool print = false, TZVDrawItem* record = nullptr) {
    canvas.ClearCalls();
    if (print)
      t.PrintOnCanvas(canvas, 0, 0, &doc, record, nullptr);
    else
      t.PaintAcrossLine(canvas, 0, 500, 0, &doc, record);
    return canvas.Calls();
  }
  // The brush in effect when the call was recorded; empty when the call is not there.
  static std::string BrushAt(const std::vector<std::string>& calls, const std::string& call) {
    std::string brush;
    for (const std::string& s : calls) {
      if (s.rfind("SetBrush ", 0) == 0) brush = s.substr(9, 8);
      if (s == call) return brush;
    }
    return {};
  }
  static int CountPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
  }
  static bool Has(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  int TallContent = 10;
  THeadlessUIServices ui;
  TUIServicesScope scope{ui};
  TZevoVeveZVData doc;
  TZVStyle sheet;
  TZVRecordingCanvas canvas;
};

} // namespace

TEST_F(Paint, LayoutOfTheFixtureWorkedByHand) {
  auto t = Table();
  Lay(*t);
  EXPECT_EQ(t->FormattingInfo().Width, 52);
  EXPECT_EQ(t->FormattingInfo().Height, 32);
  const TZVTableCellData& c = *t->GetCells(0, 0);
  EXPECT_EQ((std::vector<int>{c.Left, c.Top, c.Width, c.Height}), (std::vector<int>{3, 3, 22, 12}));
}

// The colours of each side of the table's border (0..52 x 0..32) and of cell (0, 0)'s border, by style.
TEST_F(Paint, BorderStylesPaintTheirSidesInTheirColours) {
  struct Case {
    TZVTableBorderStyle style;
    bool printing;
    const char* topLeft;
    const char* bottomRight;
  };
  const Case cases[] = {
      {zvtbRaised, false, "FF000014", "FF000010"},       {zvtbLowered, false, "FF000010", "FF000014"},
      {zvtbColor, false, "000000FF", "000000FF"},        {zvtbRaisedColor, false, "0000FF00", "000000FF"},
      {zvtbLoweredColor, false, "000000FF", "0000FF00"}, {zvtbRaised, true, "00C0C0C0", "00808080"},
      {zvtbLowered, true, "00808080", "00C0C0C0"},       {zvtbColor, true, "000000FF", "000000FF"},
      {zvtbRaisedColor, true, "00C0C0C0", "00808080"},   {zvtbLoweredColor, true, "00808080", "00C0C0C0"},
  };
  for (const Case& k : cases) {
    auto t = Table();
    t->BorderStyle = t->CellBorderStyle = k.style;
    t->BorderColor = t->CellBorderColor = 0x0000FF;
    t->BorderLightColor = t->CellBorderLightColor = 0x00FF00;
    Lay(*t);
    const auto calls = Painted(*t, k.printing);
    const std::string what = std::to_string(k.style) + (k.printing ? " print" : " screen");
    EXPECT_EQ(BrushAt(calls, "FillRect 0,0,52,1"), k.topLeft) << what << " table top";
    EXPECT_EQ(BrushAt(calls, "FillRect 0,0,1,32"), k.topLeft) << what << " table left";
    EXPECT_EQ(BrushAt(calls, "FillRect 0,31,52,32"), k.bottomRight) << what << " table bottom";
    EXPECT_EQ(BrushAt(calls, "FillRect 51,0,52,32"), k.bottomRight) << what << " table right";
    EXPECT_EQ(BrushAt(calls, "FillRect 2,2,26,3"), k.topLeft) << what << " cell top";
    EXPECT_EQ(BrushAt(calls, "FillRect 2,15,26,16"), k.bottomRight) << what << " cell bottom";
    // Four cells and the table, four sides each.
    EXPECT_EQ(CountPrefix(calls, "FillRect"), 5 * 4 + 1) << what; // + the table's background
  }
  // Without halftone borders print keeps the screen's colours.
  auto t = Table();
  t->PrintOptions = 0;
  Lay(*t);
  EXPECT_EQ(BrushAt(Painted(*t, true), "FillRect 0,0,52,1"), "FF000014");
}

TEST_F(Paint, VisibleSidesAndTheCustomBorderHook) {
  auto t = Table();
  t->VisibleBorders().SetValues(false, true, true, false);
  t->GetCells(0, 0)->VisibleBorders().SetValues(true, false, true, true);
  Lay(*t);
  auto calls = Painted(*t);
  EXPECT_FALSE(Has(calls, "FillRect 0,0,1,32"));   // table left hidden
  EXPECT_FALSE(Has(calls, "FillRect 0,31,52,32")); // table bottom hidden
  EXPECT_TRUE(Has(calls, "FillRect 0,0,52,1"));
  EXPECT_FALSE(Has(calls, "FillRect 2,2,26,3"));   // cell top hidden
  EXPECT_TRUE(Has(calls, "FillRect 2,15,26,16"));

  std::vector<std::string> seen;
  t->OnDrawBorder = [&](TZVTableItemInfo*, TZVCanvas&, int l, int tp, int r, int b, int w, TColor, TColor, TColor,
                        TZVTableBorderStyle, bool printing, const TZVBooleanRect&, int row, int col, bool& doDefault) {
    seen.push_back(std::to_string(row) + "," + std::to_string(col) + " " + std::to_string(l) + "," +
                   std::to_string(tp) + "," + std::to_string(r) + "," + std::to_string(b) + " w" + std::to_string(w) +
                   (printing ? " p" : ""));
    doDefault = row != -1; // the table's own border is drawn by the handler
  };
  calls = Painted(*t, true);
  EXPECT_EQ(seen, (std::vector<std::string>{"0,0 2,2,26,16 w1 p", "0,1 26,2,50,16 w1 p", "1,0 2,16,26,30 w1 p",
                                            "1,1 26,16,50,30 w1 p", "-1,-1 0,0,52,32 w1 p"}));
  EXPECT_FALSE(Has(calls, "FillRect 0,0,52,1"));
  EXPECT_TRUE(Has(calls, "FillRect 2,15,26,16"));
}

// Hidden cell borders show as grid lines on screen, never in print nor under zvtoHideGridLines.
TEST_F(Paint, GridLinesOnScreenOnly) {
  struct Case {
    const char* what;
    int cellBorder;
    bool print;
    bool hide;
    int lines;
  };
  const Case cases[] = {
      {"no cell borders: four lines a cell", 0, false, false, 16},
      {"cell borders drawn: none", 1, false, false, 0},
      {"print", 0, true, false, 0},
      {"hidden grid", 0, false, true, 0},
  };
  for (const Case& k : cases) {
    auto t = Table();
    t->CellBorderWidth = k.cellBorder;
    if (k.hide) t->Options |= zvtoHideGridLines;
    Lay(*t);
    const auto calls = Painted(*t, k.print);
    EXPECT_EQ(CountPrefix(calls, "Line "), k.lines) << k.what;
    if (k.lines) {
      EXPECT_TRUE(Has(calls, "SetPen 00123456 1 2")) << k.what; // the sheet's GridColor, dotted
      EXPECT_TRUE(Has(calls, "Line 2,2,26,2")) << k.what;       // one pixel outside cell (0, 0)'s box
      EXPECT_TRUE(Has(calls, "Line 25,2,25,16")) << k.what;
    }
  }
  // A cell with one side hidden shows that side alone.
  auto t = Table();
  t->GetCells(1, 1)->VisibleBorders().SetValues(true, true, false, true);
  Lay(*t);
  const auto calls = Painted(*t);
  EXPECT_EQ(CountPrefix(calls, "Line "), 1);
  EXPECT_TRUE(Has(calls, "Line 49,16,49,30"));
}

TEST_F(Paint, RulesBetweenCellsAndAtTheEdges) {
  struct Case {
    const char* what;
    int v, h;
    bool outermost;
    std::vector<std::string> rects;
  };
  const Case cases[] = {
      // Between the columns the spacing is 25..27: a 2-pixel rule centred at 26 covers 25..27.
      {"vertical", 2, 0, false, {"FillRect 25,2,27,16", "FillRect 25,16,27,30"}},
      {"horizontal", 0, 1, false, {"FillRect 2,16,26,17", "FillRect 26,16,50,17"}},
      {"vertical with the outermost rules",
       2,
       0,
       true,
       {"FillRect 25,2,27,16", "FillRect 1,2,3,16", "FillRect 49,2,51,16", "FillRect 25,16,27,30", "FillRect 1,16,3,30",
        "FillRect 49,16,51,30"}},
  };
  for (const Case& k : cases) {
    auto t = Table();
    t->CellBorderWidth = 0;
    t->BorderWidth = 1;
    t->VRuleWidth = k.v;
    t->HRuleWidth = k.h;
    t->VOutermostRule = t->HOutermostRule = k.outermost;
    t->VRuleColor = 0x0000AA;
    t->HRuleColor = 0x0000BB;
    Lay(*t);
    const auto calls = Painted(*t, true);
    std::vector<std::string> rules;
    for (const std::string& s : calls)
      if (s.rfind("FillRect", 0) == 0 && (BrushAt(calls, s) == "000000AA" || BrushAt(calls, s) == "000000BB"))
        rules.push_back(s);
    EXPECT_EQ(rules, k.rects) << k.what;
  }
}

TEST_F(Paint, BackgroundsOfTableAndCells) {
  auto t = Table();
  t->Color = 0x00AA00;
  t->GetCells(1, 1)->Color = 0x0000CC;
  TBitmap pic;
  pic.SetSize(5, 4);
  t->GetCells(0, 1)->SetBackgroundImageEx(&pic, true);
  t->GetCells(0, 1)->SetBackgroundStyle(zvbsCentered);
  Lay(*t);
  auto calls = Painted(*t);
  EXPECT_EQ(BrushAt(calls, "FillRect 0,0,52,32"), "0000AA00");   // the table
  EXPECT_EQ(BrushAt(calls, "FillRect 27,17,49,29"), "000000CC"); // cell (1, 1)
  // The centred picture lies on the table's colour, which shows round it.
  EXPECT_EQ(BrushAt(calls, "FillRect 27,3,49,15"), "0000AA00");
  EXPECT_TRUE(Has(calls, "DrawPicture 35,7,40,11"));
  // Tiles cover the cell; a picture too small to tile is stretched once.
  t->GetCells(0, 1)->SetBackgroundStyle(zvbsTiled);
  calls = Painted(*t);
  EXPECT_EQ(CountPrefix(calls, "DrawPicture"), 5 * 3);
  pic.SetSize(1, 1);
  t->GetCells(0, 1)->SetBackgroundImageEx(nullptr, false);
  t->GetCells(0, 1)->SetBackgroundImageEx(&pic, true);
  t->GetCells(0, 1)->SetBackgroundStyle(zvbsTiled);
  t->GetCells(0, 1)->Width = 5000; // 5000 x 12 tiles of one pixel
  calls = Painted(*t);
  EXPECT_EQ(CountPrefix(calls, "DrawPicture"), 1);
  // zvtoWhiteBackground prints no colour at all.
  t->PrintOptions |= zvtoWhiteBackground;
  calls = Painted(*t, true);
  EXPECT_EQ(BrushAt(calls, "FillRect 0,0,52,32"), "");
  EXPECT_EQ(CountPrefix(calls, "DrawPicture"), 0);
  // Backgrounds alone for printing: table and cells, no borders or content.
  canvas.ClearCalls();
  t->PrintOptions = 0;
  t->PaintBackgroundForPrinting(canvas, 0, 0, &doc);
  EXPECT_EQ(BrushAt(canvas.Calls(), "FillRect 0,0,52,32"), "0000AA00");
  EXPECT_EQ(CountPrefix(canvas.Calls(), "Content"), 0);
  EXPECT_FALSE(Has(canvas.Calls(), "FillRect 0,0,52,1"));
}

// The content area of cell (0, 0) is 4,4..24,14 in a row of 10 pixels; a fixed row of 30 pixels (box
// 3..35) leaves 20 pixels to align in.
TEST_F(Paint, ContentOriginByVerticalAlignment) {
  struct Case {
    TZVCellVAlign cell, row;
    int offset;
  };
  const Case cases[] = {
      {zvcTop, zvcTop, 0},         {zvcMiddle, zvcTop, 10},      {zvcBottom, zvcTop, 20},
      {zvcVDefault, zvcTop, 0},    {zvcVDefault, zvcBottom, 20}, {zvcVDefault, zvcVDefault, 10},
      {zvcVDefault, zvcMiddle, 10},
  };
  for (const Case& k : cases) {
    auto t = Table();
    t->GetCells(0, 0)->BestHeight = 30;
    t->GetCells(0, 0)->VAlign = k.cell;
    t->Rows().Get(0)->VAlign = k.row;
    Lay(*t);
    EXPECT_EQ(t->GetCells(0, 0)->GetContentVOffset(), k.offset) << k.cell << " " << k.row;
    const auto calls = Painted(*t);
    EXPECT_TRUE(Has(calls, "Content c00 4," + std::to_string(4 + k.offset) + " clip 3,3,25,35")) << k.cell << k.row;
    t->SetDocPosition(&doc, 100, 1000);
    EXPECT_EQ(t->GetCells(0, 0)->ClientLeft, 104);
    EXPECT_EQ(t->GetCells(0, 0)->ClientTop, 1004 + k.offset);
    EXPECT_EQ(t->GetCells(0, 1)->ClientLeft, 128);
  }
}

// Content taller than a cell of fixed height starts at the top and is clipped at the cell's bottom.
TEST_F(Paint, OverfullFixedHeightCellStartsAtTheTopClipped) {
  TallContent = 50;
  for (TZVCellVAlign v : {zvcTop, zvcMiddle, zvcBottom}) {
    auto t = Table();
    t->Options |= zvtoIgnoreContentHeight;
    TZVTableCellData& cell = *t->GetCells(0, 0);
    cell.SetItemUnicodeTextAt(0, u"tall");
    cell.BestHeight = 12;
    cell.VAlign = v;
    Lay(*t);
    EXPECT_EQ(cell.Height, 14) << v;
    EXPECT_EQ(cell.GetContentVOffset(), 0) << v;
    EXPECT_EQ(cell.GetContentAreaHeight(), 12);
    EXPECT_EQ(cell.GetContentAreaWidth(), 24); // the word is 4 x 6 pixels wide
    EXPECT_TRUE(Has(Painted(*t), "Content tall 4,4 clip 3,3,29,17")) << v;
  }
}

// Rotated content is painted in the canvas turned about the corner where its top left lands.
TEST_F(Paint, RotatedCellsPaintThroughACanvasRotation) {
  struct Case {
    TZVDocRotation rotation;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {zvrot90, {"IntersectClip 3,3,25,15", "Rotate 1 4,14", "Content c00 4,14 clip 3,3,25,15", "RestoreState"}},
      {zvrot180, {"IntersectClip 3,3,25,15", "Rotate 2 24,14", "Content c00 24,14 clip 3,3,25,15", "RestoreState"}},
      {zvrot270, {"IntersectClip 3,3,25,15", "Rotate 3 24,4", "Content c00 24,4 clip 3,3,25,15", "RestoreState"}},
  };
  for (const Case& k : cases) {
    auto t = Table();
    t->GetCells(0, 0)->Rotation = k.rotation;
    t->GetCells(0, 0)->VAlign = zvcBottom;
    Lay(*t);
    EXPECT_EQ(t->GetCells(0, 0)->GetContentVOffset(), 0);
    const auto calls = Painted(*t);
    auto at = std::find(calls.begin(), calls.end(), "IntersectClip 3,3,25,15");
    ASSERT_NE(at, calls.end()) << k.rotation;
    ASSERT_GE(calls.end() - at, 4);
    EXPECT_EQ(std::vector<std::string>(at, at + 4), k.calls) << k.rotation;
    EXPECT_EQ(at[-1], "SaveState");
  }
}

TEST_F(Paint, ResetLayoutStateForgetsTheLayout) {
  auto t = Table();
  Lay(*t);
  t->SoftPageBreaks.Add(5);
  t->ResetLayoutState();
  EXPECT_EQ(t->FormattingInfo().RowStarts.Count(), 0);
  EXPECT_EQ(t->FormattingInfo().Height, 0);
  EXPECT_EQ(t->SoftPageBreaks.Count(), 0);
  // A table without a layout paints its (empty) frame and no cell.
  EXPECT_EQ(CountPrefix(Painted(*t), "Content"), 0);
}

// A thousand columns of huge widths: every cell placed, coordinates saturate instead of wrapping.
TEST_F(Paint, HugeTablesSaturate) {
  auto t = TZVTableItemInfo::CreateWithSize(1, 1000, &doc);
  t->ForEachCell([](TZVTableCellData& cell, int, int) { cell.BestWidth = 2000000000; });
  t->CellHSpacing = 2000000000;
  t->Layout(500, &canvas);
  canvas.ClearCalls();
  t->PaintAcrossLine(canvas, 2100000000, 0, 2100000000, &doc, nullptr);
  EXPECT_EQ(CountPrefix(canvas.Calls(), "Content"), 1000);
  for (const std::string& s : canvas.Calls()) EXPECT_EQ(s.find("-"), std::string::npos) << s;
  t->SetDocPosition(&doc, 2100000000, 2000000000);
  EXPECT_EQ(t->GetCells(0, 999)->ClientLeft, INT32_MAX);
}

namespace {

// The parts of the filled rectangles that the clip in effect lets through, replayed from the calls.
std::vector<std::string> VisibleFills(const std::vector<std::string>& calls) {
  struct TClip {
    bool Has;
    int L, T, R, B;
  };
  std::vector<TClip> stack;
  TClip clip{false, 0, 0, 0, 0};
  std::vector<std::string> out;
  auto parse = [](const std::string& s, size_t at, int v[4]) {
    return std::sscanf(s.c_str() + at, "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]) == 4;
  };
  for (const std::string& s : calls) {
    int v[4];
    if (s == "SaveState") stack.push_back(clip);
    else if (s == "RestoreState" && !stack.empty()) clip = stack.back(), stack.pop_back();
    else if (s.rfind("IntersectClip ", 0) == 0 && parse(s, 14, v)) {
      clip = clip.Has ? TClip{true, std::max(clip.L, v[0]), std::max(clip.T, v[1]), std::min(clip.R, v[2]),
                              std::min(clip.B, v[3])}
                      : TClip{true, v[0], v[1], v[2], v[3]};
    } else if (s.rfind("FillRect ", 0) == 0 && parse(s, 9, v)) {
      if (clip.Has) v[0] = std::max(v[0], clip.L), v[1] = std::max(v[1], clip.T), v[2] = std::min(v[2], clip.R),
                    v[3] = std::min(v[3], clip.B);
      if (v[2] > v[0] && v[3] > v[1])
        out.push_back(std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," +
                      std::to_string(v[3]));
    }
  }
  return out;
}

} // namespace

// A table whose cells touch its edges (no outer border, no spacing) boxed on every side: each cell's four
// border lines show whole, the outer ones too, on screen and in print.
TEST_F(Paint, BoxedCellsShowTheirOuterEdges) {
  auto t = Table();
  t->BorderWidth = 0;
  t->BorderHSpacing = t->BorderVSpacing = t->CellHSpacing = t->CellVSpacing = 0;
  t->CellBorderStyle = zvtbColor;
  Lay(*t);
  // Columns start at 0 and 22, rows at 0 and 12; cell (0, 0)'s box is 0,0..22,12.
  for (bool print : {false, true}) {
    const std::vector<std::string> seen = VisibleFills(Painted(*t, print));
    auto shows = [&](const std::string& r) { return std::find(seen.begin(), seen.end(), r) != seen.end(); };
    EXPECT_TRUE(shows("-1,-1,23,0")) << "top of cell (0, 0), print " << print;
    EXPECT_TRUE(shows("-1,-1,0,13")) << "left of cell (0, 0), print " << print;
    EXPECT_TRUE(shows("22,-1,23,13")) << "right of cell (0, 0), print " << print;
    EXPECT_TRUE(shows("-1,12,23,13")) << "bottom of cell (0, 0), print " << print;
    EXPECT_TRUE(shows("44,11,45,25")) << "right of cell (1, 1), print " << print;
    EXPECT_TRUE(shows("21,24,45,25")) << "bottom of cell (1, 1), print " << print;
  }
}
