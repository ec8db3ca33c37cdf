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
#include "document/zvf/ZVFReader.h"
#include "document/zvf/ZVFWriter.h"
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
  std::string command = std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR + "/tests/support/libreoffice_rtf_facts.py'";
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
  // Each cell's box is its share of the table, to the pixel (the rule between neighbours is shared).
  const int tableWidth = p->FormattingInfo().Width;
  const int shares[2][3] = {{20, 80, 0}, {50, 0, 50}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c)
      if (TZVTableCellData* cell = p->GetCells(r, c)) {
        EXPECT_NEAR(cell->Width, tableWidth * shares[r][c] / 100, 1) << r << "," << c << " of " << tableWidth;
      }

  bool skipped = false;
  auto theirs = LibreOfficeShares({Fixture("irregular_rows.rtf"), Fixture("percent_rows.rtf")}, skipped);
  const std::vector<int> ours[2] = {OurShares(*t), OurShares(*p)};
  const std::vector<int> expected[2] = {{33, 17, 17, 33}, {20, 30, 50}};
  const std::string names[2] = {"irregular_rows.rtf", "percent_rows.rtf"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ours[i].size(), expected[i].size()) << names[i];
    // The irregular table's shares are of whole pixels of spans; the percent rows' are exact, because a share
    // is of the cell's box, its padding included.
    for (size_t c = 0; c < expected[i].size(); ++c)
      EXPECT_NEAR(ours[i][c], expected[i][c], i == 0 ? 1 : 0) << names[i] << " " << c;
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

namespace {

// The runs (merged, touching ones joined) along a line where the painted rectangles cross it: across x from
// 'from' to 'to' at y (horizontal) or down y at x (vertical).
std::vector<std::pair<int, int>> PaintedRuns(const std::vector<std::string>& calls, bool vertical, int at, int from,
                                             int to) {
  std::vector<std::pair<int, int>> spans;
  for (const std::string& call : calls) {
    int l = 0, t = 0, r = 0, b = 0;
    if (std::sscanf(call.c_str(), "FillRect %d,%d,%d,%d", &l, &t, &r, &b) != 4) continue;
    if (vertical && l <= at && at < r && b > from && t < to) spans.push_back({std::max(t, from), std::min(b, to)});
    if (!vertical && t <= at && at < b && r > from && l < to) spans.push_back({std::max(l, from), std::min(r, to)});
  }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<int, int>> runs;
  for (const auto& s : spans)
    if (!runs.empty() && s.first <= runs.back().second)
      runs.back().second = std::max(runs.back().second, s.second);
    else
      runs.push_back(s);
  return runs;
}

// LibreOffice's PDF of each file (one soffice call), page 1 at 288 dpi: the dark runs down the page at each
// x (twips from the page's left edge) given, and across the page at the middle of the first two of those
// runs and the last one, from its left edge to the first x. One line per file: "FILE|a,b;c,d|e,f" with the
// runs' starts and lengths in pixels.
std::map<std::string, std::string> LibreOfficeRuleRuns(const std::vector<std::string>& files, const std::string& dir,
                                                        const std::vector<int>& xs, bool& skipped) {
  std::string list;
  for (const std::string& f : files) list += f + "\n";
  std::string xl;
  for (int x : xs) xl += (xl.empty() ? "" : ",") + std::to_string(x);
  const std::string script = R"PY(
import os, shutil, subprocess, sys
if not shutil.which('soffice') or not shutil.which('pdftoppm'):
    print('SKIP'); sys.exit(0)
files = open(os.environ['QZR_INPUT']).read().split()
out = ')PY" + dir + R"PY('
subprocess.run(['soffice', '-env:UserInstallation=file://' + out + '/profile', '--headless', '--convert-to', 'pdf',
                '--outdir', out] + files, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
xs = [)PY" + xl + R"PY(]
def runs(vals):
    r, start = [], None
    for i, v in enumerate(list(vals) + [255]):
        if v < 128 and start is None: start = i
        if v >= 128 and start is not None: r.append((start, i - start)); start = None
    return r
for f in files:
    stem = os.path.join(out, os.path.splitext(os.path.basename(f))[0])
    subprocess.run(['pdftoppm', '-gray', '-r', '288', '-f', '1', '-l', '1', stem + '.pdf', stem], check=True)
    data = open(stem + '-1.pgm', 'rb').read()
    head = data.split(b'\n', 3)
    w, h = map(int, head[1].split()); px = head[3]
    line = [f]
    down = []
    for x in xs:
        x = x * 288 // 1440
        down.append(runs(px[y * w + x] for y in range(h)))
        line.append(';'.join('%d,%d' % r for r in down[-1][:4]))
    top = down[0]
    y = (top[0][0] + top[-1][0]) // 2 if len(top) >= 2 else 0
    line.append(';'.join('%d,%d' % r for r in runs(px[y * w + x] for x in range(xs[0] * 288 // 1440))))
    print('|'.join(line))
)PY";
  const std::optional<std::string> out = RunPython(script, std::vector<unsigned char>(list.begin(), list.end()));
  std::map<std::string, std::string> result;
  skipped = !out || out->rfind("SKIP", 0) == 0;
  if (skipped) return result;
  std::istringstream in(*out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t bar = line.find('|');
    if (bar != std::string::npos) result[line.substr(0, bar)] = line.substr(bar + 1);
  }
  return result;
}

// The number of runs and each run's and gap's length, from "a,b;c,d" (starts and lengths).
std::vector<int> RunShape(const std::string& text) {
  std::vector<int> starts, lengths;
  std::istringstream in(text);
  std::string run;
  while (std::getline(in, run, ';')) {
    int s = 0, l = 0;
    if (std::sscanf(run.c_str(), "%d,%d", &s, &l) == 2) starts.push_back(s), lengths.push_back(l);
  }
  std::vector<int> shape;
  for (size_t i = 0; i < starts.size(); ++i) {
    if (i > 0) shape.push_back(starts[i] - starts[i - 1] - lengths[i - 1]);
    shape.push_back(lengths[i]);
  }
  return shape;
}

} // namespace

TEST_F(RTFTableLook, DoubleCellBordersAreTwoRules) {
  // Cell A: double rules at its top and left ("\brdrdb\brdrw15", a pixel each), single ones right and below;
  // cell B: single rules all round. The view paints two rules of a pixel a pixel apart where the file says
  // double, on screen and in print, as LibreOffice's PDF shows them (3 pixels each at 288 dpi); the viewer's
  // RTF, DocX and ZVF keep them, and LibreOffice draws the viewer's RTF and DocX with the same rules.
  TShown shown(Fixture("double_border.rtf"));
  ASSERT_EQ(shown.Result, 0);
  TZVTableItemInfo* t = shown.Table();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->GetColumnCount(), 2);
  TZVTableCellData* a = t->GetCells(0, 0);
  TZVTableCellData* b = t->GetCells(0, 1);
  EXPECT_EQ(a->DoubleBorders, (1 << zvcsLeft) | (1 << zvcsTop));
  EXPECT_EQ(b->DoubleBorders, 0);
  ASSERT_EQ(shown.Sheet.LengthToPixels(t->CellBorderWidth), 1);

  const std::string listing = shown.Layout.Listing();
  const size_t box = listing.find("style=-60 x=");
  ASSERT_NE(box, std::string::npos) << listing;
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(listing.c_str() + box, "style=-60 x=%d y=%d", &x, &y), 2);
  const int midY = y + a->Top + a->Height / 2;
  for (bool printing : {false, true}) {
    SCOPED_TRACE(printing ? "print" : "screen");
    const std::vector<std::string> calls = shown.Painted(printing);
    // Down through the left part of each cell (its text is right-aligned): A has rules of 1, gap 1, 1 above
    // and 1 below; B one above and one below. Across A's left side: two rules a pixel apart.
    const auto downA = PaintedRuns(calls, true, x + a->Left + a->Width / 4, 0, 2000);
    const auto downB = PaintedRuns(calls, true, x + b->Left + b->Width / 4, 0, 2000);
    const auto across = PaintedRuns(calls, false, midY, 0, x + a->Left + a->Width / 2);
    ASSERT_EQ(downA.size(), 3u);
    EXPECT_EQ(downA[0].second - downA[0].first, 1);
    EXPECT_EQ(downA[1].first - downA[0].second, 1);
    EXPECT_EQ(downA[1].second - downA[1].first, 1);
    EXPECT_EQ(downB.size(), 2u);
    ASSERT_EQ(across.size(), 2u);
    EXPECT_EQ(across[1].first - across[0].second, 1);
    // The inner rules stay off the text: nothing painted crosses the text's line box.
    EXPECT_LE(across[1].second, x + a->Left + t->CellHPadding);
  }

  // The viewer's exports keep the double sides.
  TempDir dir;
  ASSERT_TRUE(shown.Host.RTFSaveFile(Utf8ToUtf16(dir.File("ours.rtf")), false));
  ASSERT_TRUE(shown.Host.DocXSaveFile(Utf8ToUtf16(dir.File("ours.docx")), false));
  ASSERT_TRUE(shown.Host.HTMLCssSaveFile(Utf8ToUtf16(dir.File("ours.html")), u"t", u"", u"", u"", 0, u""));
  // ZVF as kbtool stores an imported file in a knowledge base: with its styles.
  shown.Host.Data().ZVFOptions = zvfoSavePicturesBody | zvfoSaveControlsBody | zvfoSaveTextStyles |
                                 zvfoSaveParaStyles | zvfoSaveDocProperties;
  ASSERT_TRUE(ZVFSaveFile(shown.Host.Data(), Utf8ToUtf16(dir.File("ours.zvf")), false, true, nullptr, nullptr, clNone));
  const std::vector<unsigned char> rtf = ReadAll(dir.File("ours.rtf"));
  const std::string rtfText(rtf.begin(), rtf.end());
  EXPECT_NE(rtfText.find("\\clbrdrl\\brdrdb\\brdrw15"), std::string::npos) << rtfText;
  EXPECT_NE(rtfText.find("\\clbrdrt\\brdrdb\\brdrw15"), std::string::npos) << rtfText;
  for (const char* name : {"ours.rtf", "ours.zvf"}) {
    SCOPED_TRACE(name);
    TZVStyle sheet;
    TCustomZevoVeve host;
    host.SetStyle(&sheet);
    host.SetRTFReadProperties(NewViewerRTFReaderProperties());
    TColor color = clNone;
    const bool read = std::string(name) == "ours.rtf"
                          ? host.Data().RTFLoadFile(Utf8ToUtf16(dir.File(name))) == 0
                          : ZVFLoadFile(host.Data(), Utf8ToUtf16(dir.File(name)), color, nullptr, nullptr);
    ASSERT_TRUE(read);
    TZVTableItemInfo* back = nullptr;
    for (int i = 0; i < host.Data().CountItems() && !back; ++i)
      back = dynamic_cast<TZVTableItemInfo*>(host.Data().ItemObjectAt(i));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetCells(0, 0)->DoubleBorders, a->DoubleBorders);
    EXPECT_EQ(back->GetCells(0, 1)->DoubleBorders, 0);
  }
  // DocX: "double" on A's left and top, nothing double on B; HTML: A's top and left in CSS double style.
  const std::string script = "import re, zipfile\nx = zipfile.ZipFile('" + dir.File("ours.docx") +
                             "').read('word/document.xml').decode()\n"
                             "for tc in re.findall(r'<w:tc>.*?</w:tc>', x, re.S):\n"
                             "    print(' '.join(re.findall(r'<w:(\\w+) w:val=\"double\"', tc)) or '-')\n"
                             "for td in re.findall(r'<td[^>]*>', open('" + dir.File("ours.html") +
                             "', encoding='latin-1').read()):\n"
                             "    print(' '.join(sorted(re.findall(r'border-(\\w+)-style: double', td))) or '-')\n";
  const std::optional<std::string> sides = RunPython(script);
  ASSERT_TRUE(sides);
  EXPECT_EQ(*sides, "left top\n-\nleft top\n-\n");

  // LibreOffice draws the file, the viewer's RTF and the viewer's DocX with the same rules.
  bool skipped = false;
  const std::vector<std::string> files = {Fixture("double_border.rtf"), dir.File("ours.rtf"), dir.File("ours.docx")};
  const auto lo = LibreOfficeRuleRuns(files, dir.File(""), {1440 + 400, 1440 + 2400}, skipped);
  if (skipped) GTEST_SKIP() << "no LibreOffice or poppler";
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(lo.count(f)) << f;
    std::vector<std::string> parts;
    std::istringstream in(lo.at(f));
    std::string p;
    while (std::getline(in, p, '|')) parts.push_back(p);
    ASSERT_EQ(parts.size(), 3u) << lo.at(f);
    const std::vector<int> downA = RunShape(parts[0]), downB = RunShape(parts[1]), across = RunShape(parts[2]);
    // A: rule, gap, rule above, then a gap to the single rule below; each piece 3 pixels, a pixel at 96 dpi.
    ASSERT_EQ(downA.size(), 5u) << lo.at(f);
    for (int i : {0, 1, 2, 4}) EXPECT_NEAR(downA[size_t(i)], 3, 1) << lo.at(f);
    EXPECT_EQ(downB.size(), 3u) << lo.at(f);
    ASSERT_EQ(across.size(), 3u) << lo.at(f);
    for (int v : across) EXPECT_NEAR(v, 3, 1) << lo.at(f);
  }
}

TEST_F(RTFTableLook, CellPaddingKeepsTextOffTheRules) {
  // Three one-cell tables: "\trgaph108" alone (108 twips each side), "\trpaddl300..." in twips ("\trpaddf*3";
  // 300 across, 60 above and below), and "\trpaddl300\trpaddfl0" whose null unit leaves the gap of 60 in
  // force. The text stands that far inside the cell's box on the page, and the viewer's DocX says so.
  // LibreOffice reads the first two alike; it takes the third's 300 whatever its unit says, so that one is
  // checked against the words' meaning only.
  TShown shown(Fixture("cell_padding.rtf"));
  ASSERT_EQ(shown.Result, 0);
  std::vector<TZVTableItemInfo*> tables;
  for (int i = 0; i < shown.Host.Data().CountItems(); ++i)
    if (auto* t = dynamic_cast<TZVTableItemInfo*>(shown.Host.Data().ItemObjectAt(i))) tables.push_back(t);
  ASSERT_EQ(tables.size(), 3u);
  const int want[3][2] = {{108, 0}, {300, 60}, {60, 0}}; // across, above and below, twips
  const std::string listing = shown.Layout.Listing();
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(shown.Sheet.LengthToTwips(tables[size_t(k)]->CellHPadding), want[k][0], 15);
    EXPECT_NEAR(shown.Sheet.LengthToTwips(tables[size_t(k)]->CellVPadding), want[k][1], 15);
    // The cell's box and its text's first piece, from the layout's listing.
    at = listing.find("cell row=0 col=0 x=", at);
    ASSERT_NE(at, std::string::npos) << listing;
    int cx = 0, cy = 0, tx = 0, ty = 0;
    ASSERT_EQ(std::sscanf(listing.c_str() + at, "cell row=0 col=0 x=%d y=%d", &cx, &cy), 2);
    at = listing.find("text item=0", at);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(listing.c_str() + listing.find(" x=", at), " x=%d y=%d", &tx, &ty), 2);
    EXPECT_NEAR(tx - cx, want[k][0] / 15.0, 1) << listing;
    EXPECT_NEAR(ty - cy, want[k][1] / 15.0, 1) << listing;
  }
  TempDir dir;
  ASSERT_TRUE(shown.Host.DocXSaveFile(Utf8ToUtf16(dir.File("p.docx")), false));
  const std::optional<std::string> margins = RunPython(
      "import re, zipfile\nx = zipfile.ZipFile('" + dir.File("p.docx") + "').read('word/document.xml').decode()\n"
      "for m in re.findall(r'<w:tblCellMar>(.*?)</w:tblCellMar>', x):\n"
      "    print(' '.join(re.findall(r'<w:(\\w+) w:w=\"(\\d+)\"', m)[i][1] for i in range(4)))\n");
  ASSERT_TRUE(margins);
  EXPECT_EQ(*margins, "0 105 0 105\n60 300 60 300\n0 60 0 60\n"); // top, left, bottom, right; 7 pixels are 105

  bool skipped = false;
  std::string command = std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR + "/tests/support/libreoffice_rtf_facts.py' '" +
                        Fixture("cell_padding.rtf") + "' > '" + dir.File("facts") + "' 2>&1";
  const int status = std::system(command.c_str());
  skipped = WEXITSTATUS(status) == 77;
  if (skipped) GTEST_SKIP() << "no LibreOffice";
  const std::vector<unsigned char> bytes = ReadAll(dir.File("facts"));
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  int cells = 0;
  while (std::getline(in, line)) {
    int k = 0, l = 0, r = 0, t = 0, b = 0;
    if (std::sscanf(line.c_str(), "cell %d.0.0: padding=%d,%d,%d,%d", &k, &l, &r, &t, &b) != 5 || k > 1) continue;
    ++cells;
    EXPECT_NEAR(l, want[k][0], 15) << line;
    EXPECT_NEAR(r, want[k][0], 15) << line;
    EXPECT_NEAR(t, want[k][1], 15) << line;
    EXPECT_NEAR(b, want[k][1], 15) << line;
  }
  EXPECT_EQ(cells, 2);
}

TEST_F(RTFTableLook, ARuleEndsWithItsCellAtTheTablesEdge) {
  // Cell A has only a thick rule below it (100 twips, 7 pixels) and no padding: the rule starts where A's
  // text starts, at the table's left edge, as in LibreOffice's PDF, and does not stand out into the margin
  // by its own width (there is no rule at A's left for it to meet).
  TShown shown(Fixture("phantom_slot.rtf"));
  ASSERT_EQ(shown.Result, 0);
  const std::string listing = shown.Layout.Listing();
  const size_t a = listing.find("\"A\"");
  ASSERT_NE(a, std::string::npos) << listing;
  const size_t piece = listing.rfind("text item=", a);
  int textLeft = 0;
  ASSERT_EQ(std::sscanf(listing.c_str() + listing.find(" x=", piece), " x=%d", &textLeft), 1) << listing;
  for (bool printing : {false, true}) {
    int rules = 0;
    for (const std::string& call : shown.Painted(printing)) {
      int l = 0, t = 0, r = 0, b = 0;
      if (std::sscanf(call.c_str(), "FillRect %d,%d,%d,%d", &l, &t, &r, &b) != 4 || b - t < 5) continue;
      ++rules;
      EXPECT_EQ(l, textLeft) << call << (printing ? " print" : " screen");
    }
    EXPECT_EQ(rules, 1);
  }
  TempDir dir;
  const std::optional<std::string> lo = RunPython(
      "import os, shutil, subprocess\n"
      "if not shutil.which('soffice') or not shutil.which('pdftoppm'):\n    print('SKIP'); raise SystemExit\n"
      "out = '" + dir.File("") + "'\n"
      "subprocess.run(['soffice', '-env:UserInstallation=file://' + out + '/profile', '--headless', '--convert-to',"
      " 'pdf', '--outdir', out, '" + Fixture("phantom_slot.rtf") + "'], stdout=subprocess.DEVNULL,"
      " stderr=subprocess.DEVNULL, check=True)\n"
      "subprocess.run(['pdftoppm', '-gray', '-r', '96', '-f', '1', '-l', '1', out + '/phantom_slot.pdf', out + '/p'],"
      " check=True)\n"
      "d = open(out + '/p-1.pgm', 'rb').read().split(b'\\n', 3)\n"
      "w, h = map(int, d[1].split()); px = d[3]\n"
      "rule, text = [], []\n"
      "for y in range(h):\n"
      "    xs = [x for x in range(w) if px[y * w + x] < 128]\n"
      "    if xs: (rule if len(xs) > 100 else text).append(min(xs))\n"
      "print(min(rule), min(text))\n");
  ASSERT_TRUE(lo);
  if (lo->rfind("SKIP", 0) == 0) GTEST_SKIP() << "no LibreOffice or poppler";
  int ruleLeft = 0, theirText = 0;
  ASSERT_EQ(std::sscanf(lo->c_str(), "%d %d", &ruleLeft, &theirText), 2) << *lo;
  EXPECT_NEAR(ruleLeft, theirText, 1) << *lo;
}
