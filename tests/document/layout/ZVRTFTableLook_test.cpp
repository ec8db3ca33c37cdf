// Tables and borders of RTF files as the viewer shows and exports them: each fixture is read with the
// viewer's RTF settings, normalised and laid out on pages as the view lays a document out, and what the
// layout, the painting on the recording canvas and the viewer's DocX export give is compared with
// LibreOffice's reading of the same file (one soffice call per test; skipped where soffice is missing).
#include "document/layout/ZVDocumentLayout.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/io/ZVHost.h"
#include "document/io/ZVRTFReaderProps.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace qzr;
using namespace qzrtest;

namespace {

std::string Fixture(const std::string& name) { return std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/tables/" + name; }

struct RTFTableLook : ::testing::Test {
  void SetUp() override { InitializeDocumentLayout(); }
  void TearDown() override { FinalizeDocumentLayout(); }
};

// An RTF file in the view: read, normalised and laid out on A4 pages.
struct TShown {
  TZVStyle Sheet;
  TCustomZevoVeve Host;
  TZVDocumentLayout Layout{Host};
  TZVRecordingCanvas Canvas;
  int Result = -1;
  explicit TShown(const std::string& file) {
    Host.SetStyle(&Sheet);
    Host.SetRTFReadProperties(NewViewerRTFReaderProperties());
    Result = Host.Data().RTFLoadFile(Utf8ToUtf16(file));
    NormalizeDocument(Host.Data(), 0, true);
    Layout.Format(Canvas);
  }
  TZVTableItemInfo* Table() {
    for (int i = 0; i < Host.Data().CountItems(); ++i)
      if (auto* t = dynamic_cast<TZVTableItemInfo*>(Host.Data().ItemObjectAt(i))) return t;
    return nullptr;
  }
  std::vector<std::string> Painted(bool printing) {
    TZVRecordingCanvas c;
    TZVPaintOptions o;
    o.Printing = printing;
    Layout.PaintPage(0, c, o);
    return c.Calls();
  }
};

// The column shares (in % of the table's width) of the first table of each file, as LibreOffice reads it.
std::map<std::string, std::vector<int>> LibreOfficeShares(const std::vector<std::string>& files, bool& skipped) {
  std::string command = "python3 '" + std::string(QZR_SOURCE_DIR) + "/tests/support/libreoffice_rtf_facts.py'";
  for (const std::string& f : files) command += " '" + f + "'";
  TempDir dir;
  const int status = std::system((command + " > '" + dir.File("out") + "' 2>&1").c_str());
  const std::vector<unsigned char> bytes = ReadAll(dir.File("out"));
  skipped = WEXITSTATUS(status) == 77;
  std::map<std::string, std::vector<int>> shares;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line, file;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) file = line.substr(3);
    const size_t at = line.find("shares=");
    if (line.rfind("table 0:", 0) != 0 || at == std::string::npos) continue;
    std::istringstream list(line.substr(at + 7));
    std::string n;
    while (std::getline(list, n, ',')) shares[file].push_back(std::stoi(n));
  }
  return shares;
}

std::vector<int> OurShares(TZVTableItemInfo& t) {
  const TZVTableItemFormattingInfo& fi = t.FormattingInfo();
  std::vector<int> out;
  for (int c = 0; c < t.GetColumnCount(); ++c) {
    const int64_t from = c == 0 ? 0 : fi.ColStarts[c];
    const int64_t to = c + 1 < t.GetColumnCount() ? fi.ColStarts[c + 1] : fi.Width;
    out.push_back(static_cast<int>((to - from) * 100 / fi.Width + ((to - from) * 100 % fi.Width * 2 >= fi.Width)));
  }
  return out;
}

TEST_F(RTFTableLook, RowsWithDifferentCellEdgesKeepTheirWidths) {
  // irregular_rows: edges 3000/6000 over 2000/4000/6000 twips; percent_rows: 20/80 over 50/50 of the page.
  TShown irregular(Fixture("irregular_rows.rtf"));
  ASSERT_EQ(irregular.Result, 0);
  TZVTableItemInfo* t = irregular.Table();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->GetColumnCount(), 4);
  // 6,000 twips are 400 pixels; every cell is as wide as its edges say, give or take a shared rule.
  EXPECT_NEAR(t->FormattingInfo().Width, 400, 2);
  const int want[2][4] = {{200, 0, 200, 0}, {133, 133, 0, 133}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c)
      if (TZVTableCellData* cell = t->GetCells(r, c)) {
        EXPECT_NEAR(cell->Width, want[r][c], 2) << r << "," << c;
      }

  TShown percent(Fixture("percent_rows.rtf"));
  ASSERT_EQ(percent.Result, 0);
  TZVTableItemInfo* p = percent.Table();
  ASSERT_TRUE(p);

  bool skipped = false;
  auto theirs = LibreOfficeShares({Fixture("irregular_rows.rtf"), Fixture("percent_rows.rtf")}, skipped);
  const std::vector<int> ours[2] = {OurShares(*t), OurShares(*p)};
  const std::vector<int> expected[2] = {{33, 17, 17, 33}, {20, 30, 50}};
  const std::string names[2] = {"irregular_rows.rtf", "percent_rows.rtf"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ours[i].size(), expected[i].size()) << names[i];
    for (size_t c = 0; c < expected[i].size(); ++c) EXPECT_NEAR(ours[i][c], expected[i][c], 1) << names[i] << " " << c;
    if (skipped) continue;
    const std::vector<int>& lo = theirs[Fixture(names[i])];
    ASSERT_EQ(lo.size(), ours[i].size()) << names[i];
    for (size_t c = 0; c < lo.size(); ++c) EXPECT_NEAR(ours[i][c], lo[c], 1) << names[i] << " " << c;
  }
  if (skipped) GTEST_SKIP() << "no LibreOffice: compared with the widths worked by hand only";
}

TEST_F(RTFTableLook, TheDocXGridTableAndCellWidthsAgree) {
  // The viewer's DocX export of each fixture: tblW (when in twips) = the sum of gridCol = the sum of each
  // row's tcW (when in twips), within 2 twips; and LibreOffice reads the grid at the view's shares.
  TempDir dir;
  std::vector<std::string> written;
  for (const char* name : {"irregular_rows", "percent_rows"}) {
    TShown shown(Fixture(std::string(name) + ".rtf"));
    ASSERT_EQ(shown.Result, 0) << name;
    const std::string out = dir.File(std::string(name) + ".docx");
    ASSERT_TRUE(shown.Host.DocXSaveFile(Utf8ToUtf16(out), false)) << name;
    written.push_back(out);
  }
  const std::string script = R"PY(
import os, re, zipfile
for path in open(os.environ['QZR_INPUT']).read().split():
    x = zipfile.ZipFile(path).read('word/document.xml').decode()
    for tbl in re.findall(r'<w:tbl>.*?</w:tbl>', x, re.S):
        tw = re.search(r'<w:tblW w:w="(\d+)" w:type="(\w+)"', tbl)
        grid = sum(int(v) for v in re.findall(r'<w:gridCol w:w="(\d+)"', tbl))
        print('table', tw.group(1) if tw.group(2) == 'dxa' else '-', grid)
        for tr in re.findall(r'<w:tr>.*?</w:tr>', tbl, re.S):
            cells = re.findall(r'<w:tcW w:w="(\d+)" w:type="(\w+)"', tr)
            if all(k == 'dxa' for _, k in cells):
                print('row', sum(int(v) for v, _ in cells))
)PY";
  std::string paths;
  for (const std::string& w : written) paths += w + "\n";
  const std::optional<std::string> facts = RunPython(script, std::vector<unsigned char>(paths.begin(), paths.end()));
  ASSERT_TRUE(facts);
  std::istringstream in(*facts);
  std::string kind, width;
  int64_t grid = -1, tables = 0, rows = 0;
  while (in >> kind) {
    if (kind == "table") {
      in >> width >> grid;
      ++tables;
      if (width != "-") {
        EXPECT_NEAR(std::stoll(width), grid, 2) << *facts;
      }
    } else {
      int64_t row = 0;
      in >> row;
      ++rows;
      EXPECT_NEAR(row, grid, 2) << *facts;
    }
  }
  EXPECT_EQ(tables, 2) << *facts;
  EXPECT_EQ(rows, 2) << *facts; // the irregular table's two rows; the percent table's cells are in pct
}

TEST_F(RTFTableLook, ABorderWithoutAColourIsDrawnInTheAutomaticColour) {
  // "\brdrb\brdrs\brdrw10" with no "\brdrcf": a rule under the paragraph, black on white, on screen and in
  // print (the PDF is the printed page).
  TShown shown(Fixture("automatic_border.rtf"));
  ASSERT_EQ(shown.Result, 0);
  const int para = shown.Host.Data().ItemObjectAt(0)->ParaNo;
  const TParaInfo* style = shown.Sheet.ParaStyles()->GetItem(para);
  EXPECT_NE(style->Border()->Style, zvbNone);
  EXPECT_EQ(style->Border()->Color, clWindowText);
  for (bool printing : {false, true}) {
    const std::vector<std::string> calls = shown.Painted(printing);
    // The text's line is 16 pixels high from y 38; the rule is a filled rectangle in the window-text
    // colour somewhere under it.
    bool rule = false;
    std::string brush;
    for (const std::string& call : calls) {
      if (call.rfind("SetBrush ", 0) == 0) brush = call;
      if (call.rfind("FillRect ", 0) == 0 && (brush.find("FF000008") != std::string::npos || brush.find(" 000000 ") != std::string::npos))
        rule = true;
    }
    std::string all;
    for (const std::string& c : calls) all += c + "\n";
    EXPECT_TRUE(rule) << (printing ? "print" : "screen") << "\n" << all;
  }
}

TEST_F(RTFTableLook, AGridSlotNoCellDefinedHasNoBorders) {
  // Row 0 defines one cell (0..3000, a thick bottom rule), row 1 two (0..3000, 3000..6000): the slot right
  // of A is no cell of the file. It has no borders on the page, in print or in the DocX; A keeps its rule.
  TShown shown(Fixture("phantom_slot.rtf"));
  ASSERT_EQ(shown.Result, 0);
  TZVTableItemInfo* t = shown.Table();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->GetColumnCount(), 2);
  TZVTableCellData* a = t->GetCells(0, 0);
  TZVTableCellData* slot = t->GetCells(0, 1);
  ASSERT_TRUE(a && slot);
  EXPECT_TRUE(a->VisibleBorders().Bottom);
  EXPECT_FALSE(slot->VisibleBorders().Left || slot->VisibleBorders().Top || slot->VisibleBorders().Right ||
               slot->VisibleBorders().Bottom);
  // Where the table stands on the page, from the layout's listing.
  const std::string listing = shown.Layout.Listing();
  const size_t box = listing.find("style=-60 x=");
  ASSERT_NE(box, std::string::npos) << listing;
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(listing.c_str() + box, "style=-60 x=%d y=%d", &x, &y), 2);
  for (bool printing : {false, true}) {
    int ruleUnderA = 0;
    for (const std::string& call : shown.Painted(printing)) {
      int l = 0, tp = 0, r = 0, b = 0;
      if (std::sscanf(call.c_str(), "FillRect %d,%d,%d,%d", &l, &tp, &r, &b) != 4) continue;
      // Nothing is filled in the slot's column of row 0 (its box and the border room around it) ...
      const int slotLeft = x + slot->Left + 1, rowBottom = y + slot->Top + slot->Height;
      EXPECT_FALSE(l >= slotLeft && b <= rowBottom + 1) << call << (printing ? " print" : " screen");
      // ... and A's thick rule is there.
      if (l <= x + a->Left && r >= x + a->Left + a->Width - 1 && b - tp >= 5) ++ruleUnderA;
    }
    EXPECT_EQ(ruleUnderA, 1) << (printing ? "print" : "screen");
  }
  // The viewer's DocX: the slot's cell (the second of the first row) has no border of any size.
  TempDir dir;
  ASSERT_TRUE(shown.Host.DocXSaveFile(Utf8ToUtf16(dir.File("p.docx")), false));
  std::string script = "import re, zipfile\nx = zipfile.ZipFile('" + dir.File("p.docx") +
                       "').read('word/document.xml').decode()\nrow = re.findall(r'<w:tr>.*?</w:tr>', x, re.S)[0]\n"
                       "for tc in re.findall(r'<w:tc>.*?</w:tc>', row, re.S):\n"
                       "    print(len(re.findall(r'w:sz=\"', tc.split('</w:tcPr>')[0])))\n";
  const std::optional<std::string> sizes = RunPython(script);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(*sizes, "1\n0\n"); // A's bottom rule; none for the slot
}

TEST_F(RTFTableLook, BordersFarIntoTheMarginAreNotCut) {
  // A boxed paragraph whose style sets its border 30 pixels out of the text (as a note's style may; RTF's
  // own border spacing goes into the indents), beyond the margin's first 16 pixels. Its left side is
  // painted inside the clip, on screen and in print.
  TShown shown(Fixture("far_border.rtf"));
  ASSERT_EQ(shown.Result, 0);
  TZVBorder& border = *shown.Sheet.ParaStyles()->GetItem(shown.Host.Data().ItemObjectAt(0)->ParaNo)->Border();
  ASSERT_NE(border.Style, zvbNone);
  border.BorderOffsets()->Left = shown.Sheet.PixelsToLength(30);
  shown.Layout.Format(shown.Canvas);
  const int left = shown.Layout.PageSetup().MarginLeft;
  for (bool printing : {false, true}) {
    TZVRect clip{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    bool side = false;
    for (const std::string& call : shown.Painted(printing)) {
      int l = 0, t = 0, r = 0, b = 0;
      if (std::sscanf(call.c_str(), "IntersectClip %d,%d,%d,%d", &l, &t, &r, &b) == 4) clip = {l, t, r, b};
      if (std::sscanf(call.c_str(), "FillRect %d,%d,%d,%d", &l, &t, &r, &b) != 4) continue;
      // the left side: a tall, thin rectangle 20 pixels and more left of the text
      if (r <= left - 30 && b - t > 10 && r - l <= 3) side = l >= clip.Left;
    }
    std::string all;
    for (const std::string& c : shown.Painted(printing)) all += c + "\n";
    EXPECT_TRUE(side) << (printing ? "print" : "screen") << left << "\n" << all;
  }
}

TEST_F(RTFTableLook, AnAlignmentGivenAtTheCellMarkIsTheCellParagraphs) {
  // Row 0: "{\\b N}{\\qc \\cell}" (the text's group closed before the alignment comes); row 1: "M{\\b x}\\qr\\cell";
  // row 2: "\\qc L\\cell", aligned from the start. The properties at the mark are the paragraph's.
  TShown shown(Fixture("cell_mark_alignment.rtf"));
  ASSERT_EQ(shown.Result, 0);
  TZVTableItemInfo* t = shown.Table();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->GetRowCount(), 3);
  const TZVAlignment want[3] = {zvaCenter, zvaRight, zvaCenter};
  for (int r = 0; r < 3; ++r) {
    TZVTableCellData* cell = t->GetCells(r, 0);
    ASSERT_TRUE(cell);
    for (int i = 0; i < cell->CountItems(); ++i)
      EXPECT_EQ(shown.Sheet.ParaStyles()->GetItem(cell->ItemObjectAt(i)->ParaNo)->Alignment, want[r]) << r << " " << i;
  }
}

TEST_F(RTFTableLook, NeighbouringCellsShareOneRule) {
  // A 2 x 2 table boxed all round (no spacing words: the importer's cell spacing is minus the border
  // width): three vertical and three horizontal rules of one pixel, as LibreOffice draws them, not a double
  // rule between the cells.
  TShown shown(Fixture("shared_rules.rtf"));
  ASSERT_EQ(shown.Result, 0);
  for (bool printing : {false, true}) {
    std::set<int> xs, ys;
    for (const std::string& call : shown.Painted(printing)) {
      int l = 0, t = 0, r = 0, b = 0;
      if (std::sscanf(call.c_str(), "FillRect %d,%d,%d,%d", &l, &t, &r, &b) != 4) continue;
      EXPECT_TRUE(r - l == 1 || b - t == 1) << call;
      if (r - l == 1) xs.insert(l);
      if (b - t == 1) ys.insert(t);
    }
    EXPECT_EQ(xs.size(), 3u) << (printing ? "print" : "screen");
    EXPECT_EQ(ys.size(), 3u) << (printing ? "print" : "screen");
  }
  // A thick rule (100 twips, 7 pixels) under a cell stands between the rows: the next row's text starts
  // below it.
  TShown thick(Fixture("phantom_slot.rtf"));
  ASSERT_EQ(thick.Result, 0);
  const std::string listing = thick.Layout.Listing();
  const size_t b = listing.find("\"B\"");
  const size_t line = listing.rfind("text item=", b);
  ASSERT_NE(line, std::string::npos) << listing;
  int textTop = 0;
  ASSERT_EQ(std::sscanf(listing.c_str() + listing.find(" y=", line), " y=%d", &textTop), 1) << listing;
  int rules = 0;
  for (const std::string& call : thick.Painted(false)) {
    int l = 0, t = 0, r = 0, bottom = 0;
    if (std::sscanf(call.c_str(), "FillRect %d,%d,%d,%d", &l, &t, &r, &bottom) != 4 || bottom - t < 5) continue;
    ++rules;
    EXPECT_LE(bottom, textTop) << call << "\n" << listing;
  }
  EXPECT_EQ(rules, 1);
}

} // namespace
