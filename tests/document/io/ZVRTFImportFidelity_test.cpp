// Tables, lists, code pages, section breaks and old bitmaps of imported RTF against LibreOffice's reading
// of the same small files (tests/data/rtf/fidelity, read once for the whole suite by
// tests/support/libreoffice_rtf_facts.py): where LibreOffice reads a file right, the viewer's document must
// say what LibreOffice says. Skipped where soffice is missing, except the checks that need no oracle.
#include "document/io/ZVRTFReaderProps.h"

#include "RTFTestSupport.h"

#include "document/graphics/Graphics.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVMarker.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/CodePages.h"
#include "platform/Strings.h"
#include "tests/document/support/DocumentModelScope.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>

using namespace qzr;
using namespace qzrtest;

namespace {

std::string FixtureDir() { return std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/fidelity/"; }
std::string SampleDir() {
  const std::string dir = RtfSamplesDir();
  return dir.empty() ? dir : dir + "/";
}

// The files LibreOffice reads right (it refuses the old bitmaps altogether).
const char* const kCompared[] = {"percent-widths", "merged-cells",     "cell-padding",  "default-font-code-page",
                                 "list-override",  "cells-before-row", "section-breaks",
                                 "section-breaks-destinations", "paragraph-borders"};

struct TImported {
  qzrtest::TDocumentModelScope Model;
  TZVStyle Sheet;
  TCustomZevoVeve View;
  int Result = -1;
  explicit TImported(const std::string& file) {
    View.SetStyle(&Sheet);
    View.SetRTFReadProperties(NewViewerRTFReaderProperties());
    Result = View.Data().RTFLoadFile(Utf8ToUtf16(file));
    NormalizeDocument(View.Data(), 0, true);
  }
  TCustomZVData& Doc() { return View.Data(); }
  TZVTableItemInfo* Table(int n) {
    for (int i = 0; i < Doc().CountItems(); ++i)
      if (auto* t = dynamic_cast<TZVTableItemInfo*>(Doc().ItemObjectAt(i)); t && n-- == 0) return t;
    return nullptr;
  }
  // The plain text the viewer writes of the document, a paragraph a line.
  std::vector<std::string> Lines() {
    TMemoryStream ms;
    Doc().TextWriteStream(u"", ms, 0, false, false, true, false, 0, false);
    const std::vector<uint8_t> bytes = ms.ToBytes();
    std::string text = Utf16ToUtf8(RawToUnicodeString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
};

// The text of a cell's paragraphs, joined by blanks, and their count.
std::string CellText(TZVTableCellData& cell, int& paras) {
  std::string text;
  paras = 0;
  for (int i = 0; i < cell.CountItems(); ++i) {
    if (i == 0 || !cell.ItemObjectAt(i)->GetContinuesPara()) {
      if (paras++ > 0) text += ' ';
    }
    text += Utf16ToUtf8(cell.GetItemText(i));
  }
  return text;
}

// LibreOffice's facts, by file name: the lines after its "== " line.
class RTFImportFidelity : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TempDir dir;
    std::string command = std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR + "/tests/support/libreoffice_rtf_facts.py'";
    for (const char* name : kCompared) command += " '" + FixtureDir() + name + ".rtf'";
    const std::string log = dir.File("facts.txt");
    const int status = std::system((command + " >'" + log + "' 2>&1").c_str());
    const std::vector<unsigned char> bytes = ReadAll(log);
    const std::string output(bytes.begin(), bytes.end());
    Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Output = output;
    std::istringstream in(output);
    std::string current;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("== ", 0) == 0) {
        current = line.substr(line.find_last_of('/') + 1);
        current = current.substr(0, current.size() - 4);
      } else if (!current.empty()) {
        Facts[current].push_back(line);
      }
    }
  }
  static std::vector<std::string> Theirs(const std::string& name, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : Facts[name])
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  void SetUp() override {
    if (Status == 77) GTEST_SKIP() << "no LibreOffice";
    ASSERT_EQ(Status, 0) << Output;
  }
  static inline int Status = -1;
  static inline std::string Output;
  static inline std::map<std::string, std::vector<std::string>> Facts;
};

// "key=value" out of a fact line.
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  const size_t start = at + key.size() + 2;
  if (key == "text") return line.substr(start);
  return line.substr(start, line.find(' ', start) - start);
}

std::vector<int> Numbers(const std::string& list) {
  std::vector<int> out;
  std::istringstream in(list);
  for (std::string n; std::getline(in, n, ',');) out.push_back(std::stoi(n));
  return out;
}

TEST_F(RTFImportFidelity, PercentWidthsKeepTheirShareOfThePage) {
  TImported doc(FixtureDir() + "percent-widths.rtf");
  ASSERT_EQ(doc.Result, rtf_rr_Ok);
  TZVTableItemInfo* t = doc.Table(0);
  ASSERT_NE(t, nullptr);
  const std::vector<std::string> tables = Theirs("percent-widths", "table ");
  ASSERT_EQ(tables.size(), 1u);
  const std::vector<int> shares = Numbers(Field(tables[0], "shares"));
  ASSERT_EQ(t->GetColumnCount(), static_cast<int>(shares.size()));
  // A negative best width is a percentage: the whole page, and each cell its share.
  EXPECT_EQ(t->BestWidth, -100);
  for (int c = 0; c < t->GetColumnCount(); ++c) EXPECT_EQ(-t->GetCells(0, c)->BestWidth, shares[static_cast<size_t>(c)]) << c;
}

// "box" rules all four sides, as LibreOffice reads it; single sides stay single.
TEST_F(RTFImportFidelity, BoxedParagraphsHaveLibreOfficesRules) {
  TImported doc(FixtureDir() + "paragraph-borders.rtf");
  ASSERT_EQ(doc.Result, rtf_rr_Ok);
  // Our paragraphs in order, with their visible sides when they have a border.
  std::vector<std::string> ours;
  int para = 0;
  for (int i = 0; i < doc.Doc().CountItems(); ++i) {
    const TCustomZVItemInfo* item = doc.Doc().ItemObjectAt(i);
    if (i > 0 && item->GetContinuesPara()) continue;
    const TParaInfo& p = *doc.Sheet.ParaStyles()->GetItem(item->ParaNo);
    const TZVBorder& b = *p.Border();
    std::string sides;
    const char* const names[] = {"left", "top", "right", "bottom"};
    if (b.Style != zvbNone)
      for (int side = 0; side < 4; ++side)
        if (b.SideShown(side)) sides += std::string(sides.empty() ? "" : ",") + names[side];
    if (!sides.empty()) ours.push_back("rules " + std::to_string(para) + ": " + sides);
    ++para;
  }
  EXPECT_EQ(ours, Theirs("paragraph-borders", "rules "));
  EXPECT_EQ(ours.front(), "rules 0: left,top,right,bottom");
}

TEST_F(RTFImportFidelity, MergedCellsHoldOnlyTheirOwnText) {
  TImported doc(FixtureDir() + "merged-cells.rtf");
  ASSERT_EQ(doc.Result, rtf_rr_Ok);
  TZVTableItemInfo* t = doc.Table(0);
  ASSERT_NE(t, nullptr);
  // Every cell of ours, in row order, against LibreOffice's cells with text and paragraph count.
  std::vector<std::string> ours;
  for (int r = 0; r < t->GetRowCount(); ++r)
    for (int c = 0; c < t->GetColumnCount(); ++c)
      if (TZVTableCellData* cell = t->GetCells(r, c)) {
        int paras = 0;
        const std::string text = CellText(*cell, paras);
        ours.push_back(std::to_string(paras) + " " + text);
      }
  std::vector<std::string> theirs;
  for (const std::string& l : Theirs("merged-cells", "cell ")) theirs.push_back(Field(l, "paras") + " " + Field(l, "text"));
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(t->GetCells(0, 0)->ColSpan, 3);
  EXPECT_EQ(t->GetCells(0, 3)->RowSpan, 2);
}

TEST_F(RTFImportFidelity, CellPaddingComesFromGapRowAndCellWords) {
  TImported doc(FixtureDir() + "cell-padding.rtf");
  ASSERT_EQ(doc.Result, rtf_rr_Ok);
  const std::vector<std::string> cells = Theirs("cell-padding", "cell ");
  ASSERT_EQ(cells.size(), 6u);
  for (int n = 0; n < 3; ++n) {
    TZVTableItemInfo* t = doc.Table(n);
    ASSERT_NE(t, nullptr) << n;
    // Every cell of a table has LibreOffice's one padding: left, right, top, bottom in twips.
    const std::vector<int> pad = Numbers(Field(cells[static_cast<size_t>(2 * n)], "padding"));
    const int h = doc.Sheet.LengthToTwips(t->CellHPadding), v = doc.Sheet.LengthToTwips(t->CellVPadding);
    EXPECT_NEAR(h, pad[0], 15) << cells[static_cast<size_t>(2 * n)];
    EXPECT_NEAR(h, pad[1], 15) << cells[static_cast<size_t>(2 * n)];
    EXPECT_NEAR(v, pad[2], 15) << cells[static_cast<size_t>(2 * n)];
    EXPECT_NEAR(v, pad[3], 15) << cells[static_cast<size_t>(2 * n)];
  }
}

TEST_F(RTFImportFidelity, TextWithoutAFontIsInTheDocumentsCodePage) {
  TImported doc(FixtureDir() + "default-font-code-page.rtf");
  ASSERT_EQ(doc.Result, rtf_rr_Ok);
  std::vector<std::string> theirs;
  for (const std::string& l : Theirs("default-font-code-page", "para ")) theirs.push_back(Field(l, "text"));
  std::vector<std::string> ours = doc.Lines();
  while (!ours.empty() && ours.back().empty()) ours.pop_back();
  EXPECT_EQ(ours, theirs);
}

TEST_F(RTFImportFidelity, ListOverrideFormatReplacesTheLevel) {
  TImported doc(FixtureDir() + "list-override.rtf");
  ASSERT_EQ(doc.Result, rtf_rr_Ok);
  const std::vector<std::string> labels = Theirs("list-override", "label ");
  ASSERT_EQ(labels.size(), 2u);
  // The markers' levels: LibreOffice keeps a Symbol bullet as the font's private code U+F0xx, the lists
  // as the font's own byte; the numbered list keeps its own format.
  std::vector<TZVListLevel*> levels;
  for (int i = 0; i < doc.Doc().CountItems(); ++i)
    if (auto* m = dynamic_cast<TZVMarkerItemInfo*>(doc.Doc().ItemObjectAt(i))) levels.push_back(m->GetLevelInfo(&doc.Sheet));
  ASSERT_EQ(levels.size(), 2u);
  ASSERT_NE(levels[0], nullptr);
  const UnicodeString bullet = Utf8ToUtf16(labels[0].substr(labels[0].find(": ") + 2));
  ASSERT_EQ(bullet.size(), 1u);
  ASSERT_EQ(bullet[0] & 0xFF00, 0xF000);
  EXPECT_EQ(levels[0]->ListType, zvlstBullet);
  EXPECT_EQ(levels[0]->FormatString, UnicodeString(1, static_cast<char16_t>(bullet[0] & 0xFF)));
  EXPECT_EQ(Utf16ToUtf8(levels[0]->Font()->Name), "Symbol");
  ASSERT_NE(levels[1], nullptr);
  EXPECT_EQ(levels[1]->ListType, zvlstDecimal);
  EXPECT_EQ(Utf16ToUtf8(levels[1]->FormatString) == "%s." && labels[1] == "label 1: 1.", true) << labels[1];
}

TEST_F(RTFImportFidelity, RowsWhoseCellEdgesComeBeforeTheirRowDefinitionKeepTheirColumns) {
  TImported doc(FixtureDir() + "cells-before-row.rtf");
  ASSERT_EQ(doc.Result, rtf_rr_Ok);
  TZVTableItemInfo* t = doc.Table(0);
  ASSERT_NE(t, nullptr);
  const std::vector<std::string> tables = Theirs("cells-before-row", "table ");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(t->GetColumnCount(), std::stoi(Field(tables[0], "columns")));
  EXPECT_EQ(t->GetRowCount(), std::stoi(Field(tables[0], "rows")));
  std::vector<std::string> ours, theirs;
  for (int r = 0; r < t->GetRowCount(); ++r)
    for (int c = 0; c < t->GetColumnCount(); ++c)
      if (TZVTableCellData* cell = t->GetCells(r, c)) {
        int paras = 0;
        ours.push_back(CellText(*cell, paras));
      }
  for (const std::string& l : Theirs("cells-before-row", "cell ")) theirs.push_back(Field(l, "text"));
  EXPECT_EQ(ours, theirs);
}

// section-breaks-destinations: a section ended in a footnote and in a header breaks nothing of the body;
// a section that starts in a new column starts on a new page.
TEST_F(RTFImportFidelity, SectionsThatStartANewPageBreakThePage) {
  for (const std::string name : {"section-breaks", "section-breaks-destinations"}) {
    SCOPED_TRACE(name);
    TImported doc(FixtureDir() + name + ".rtf");
    ASSERT_EQ(doc.Result, rtf_rr_Ok);
    // The body's paragraphs and tables in order, each with its page break.
    std::vector<std::string> ours, theirs;
    for (int i = 0; i < doc.Doc().CountItems(); ++i) {
      TCustomZVItemInfo* item = doc.Doc().ItemObjectAt(i);
      if (i > 0 && item->GetContinuesPara()) continue;
      ours.push_back(std::string(dynamic_cast<TZVTableItemInfo*>(item) ? "table" : "para") +
                     (item->GetPageBreakBefore() ? " page" : " -"));
    }
    for (const std::string& l : Facts[name])
      if (l.rfind("para ", 0) == 0 || l.rfind("table ", 0) == 0)
        theirs.push_back(l.substr(0, l.find(' ')) + " " + Field(l, "break"));
    EXPECT_EQ(ours, theirs);
  }
}

// No oracle here: LibreOffice does not read device-dependent bitmaps at all.
TEST(RTFImportDeviceBitmaps, FourEightAndSixteenBitsReadAsPictures) {
  TImported doc(FixtureDir() + "device-bitmaps.rtf");
  ASSERT_EQ(doc.Result, rtf_rr_Ok);
  int pictures = 0;
  for (int i = 0; i < doc.Doc().CountItems(); ++i) {
    TGraphic* g = doc.Doc().ItemObjectAt(i)->GetPicture();
    if (!g) continue;
    ++pictures;
    auto* bitmap = dynamic_cast<TBitmap*>(g);
    ASSERT_NE(bitmap, nullptr) << i;
    ASSERT_EQ(bitmap->GetWidth(), 2);
    ASSERT_EQ(bitmap->GetHeight(), 2);
    // Red, green / blue, white in every depth (blue, green, red bytes).
    auto rgb = [&](int x, int y) {
      const uint8_t* p = bitmap->ScanLine(y) + 4 * x;
      return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    };
    EXPECT_EQ(rgb(0, 0), 0xFF0000u) << pictures;
    EXPECT_EQ(rgb(1, 0), 0x00FF00u) << pictures;
    EXPECT_EQ(rgb(0, 1), 0x0000FFu) << pictures;
    EXPECT_EQ(rgb(1, 1), 0xFFFFFFu) << pictures;
  }
  EXPECT_EQ(pictures, 3);
}

// The level text of a list in a Big5 document, without any font, and its ideographic numbering; the
// expected text beside the sample is LibreOffice's.
TEST(RTFImportCodePages, ListLevelTextIsInTheDocumentsCodePage) {
  const std::string file = SampleDir() + "cp950listleveltext3.rtf";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no sample folder";
  TImported doc(file);
  ASSERT_EQ(doc.Result, rtf_rr_Ok);
  const std::vector<std::string> lines = doc.Lines();
  ASSERT_GE(lines.size(), 3u);
  // Heavenly stems are a kind the lists do not have: they count in numerals, 1, 2, 3, and the marker keeps
  // its gap before the text as LibreOffice's line does.
  const std::string before = "\xE5\x89\x8D" "a\xE7\xBD\xAE" "b", after = "\xE3\x80\x81" "c\xE5\xBE\x8C" "d\xE7\xBD\xAE" "e";
  EXPECT_EQ(lines[0], before + "1" + after + " Test");
  EXPECT_EQ(lines[1], before + "2" + after + " Test");
  EXPECT_EQ(lines[2], before + "3" + after + " test");
}

// Numbering kinds the lists lack (CJK counting and legal numerals, kana orders, Korean letters, the heavenly
// stems and earthly branches, Hebrew, Arabic, Hindi, Thai and Cyrillic letters) are read as decimal, as are
// 0 and 72; the roman, letter and bullet kinds keep theirs.
TEST(RTFImportListKinds, NumberingKindsTheListsLackAreDecimal) {
  const std::pair<int, int> cases[] = {
      {0, 1},  {1, 5},  {2, 4},  {3, 3},  {4, 2},  {23, 6}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {20, 1},
      {21, 1}, {24, 1}, {25, 1}, {26, 1}, {29, 1}, {30, 1}, {31, 1}, {32, 1}, {33, 1}, {34, 1}, {35, 1}, {36, 1},
      {37, 1}, {38, 1}, {39, 1}, {41, 1}, {44, 1}, {45, 1}, {46, 1}, {47, 1}, {53, 1}, {54, 1}, {58, 1}, {59, 1},
      {72, 1}};
  for (const auto& [nfc, kind] : cases) {
    TZVRTFReader reader;
    const std::string rtf = "{\\rtf1{\\*\\listtable{\\list{\\listlevel\\levelnfc" + std::to_string(nfc) +
                            "{\\leveltext\\'02\\'00.;}}\\listid1}}x}";
    ASSERT_EQ(rtftest::Read(reader, rtf), rtf_rr_Ok) << nfc;
    ASSERT_EQ(reader.Lists97.Count(), 1) << nfc;
    EXPECT_EQ(reader.Lists97.Get(0).Levels.at(0).ListType, kind) << nfc;
  }
}

} // namespace

namespace {

// LibreOffice's plain text of RTF files, one soffice call for all of them: per file its lines, trimmed,
// empty ones dropped; nothing when soffice is missing.
std::map<std::string, std::vector<std::string>> LibreOfficeText(const std::vector<std::string>& files) {
  std::map<std::string, std::vector<std::string>> out;
  TempDir dir;
  std::string command = "command -v soffice >/dev/null && soffice -env:UserInstallation=file://" + dir.File("profile") +
                        " --headless --convert-to txt:Text --outdir '" + dir.File("out") + "'";
  for (const std::string& f : files) command += " '" + f + "'";
  int status = 0;
  RunCommand(command, status);
  for (const std::string& f : files) {
    const std::string name = std::filesystem::path(f).stem().string();
    const std::vector<unsigned char> bytes = ReadAll(dir.File("out/" + name + ".txt"));
    std::string text(bytes.begin(), bytes.end());
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      line.erase(0, line.find_first_not_of(' '));
      if (!line.empty()) out[name].push_back(line);
    }
  }
  return out;
}

std::vector<std::string> NonEmpty(std::vector<std::string> lines) {
  for (std::string& l : lines) l.erase(0, l.find_first_not_of(" \t"));
  lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
  return lines;
}

} // namespace

// Two overrides of one list, the second reformatting only level 2: level 1 numbers on through both, and the
// reformatted level has its own form (LibreOffice: 1, 2, 3, [A], 4).
TEST(RTFImportListOverrides, AnOverrideThatReformatsALevelContinuesItsList) {
  const std::string file = FixtureDir() + "list-override-continues.rtf";
  TImported doc(file);
  ASSERT_EQ(doc.Result, rtf_rr_Ok);
  const std::vector<std::string> ours = NonEmpty(doc.Lines());
  const std::vector<std::string> expected = {"1. one", "2. two", "3. three", "[A] sub", "4. four"};
  EXPECT_EQ(ours, expected);
  const auto theirs = LibreOfficeText({file});
  if (theirs.empty()) GTEST_SKIP() << "soffice is missing";
  ASSERT_EQ(theirs.at("list-override-continues").size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& t = theirs.at("list-override-continues")[i];
    EXPECT_EQ(ours[i].substr(0, ours[i].find(' ')), t.substr(0, t.find(' ')));
  }
}

// Two overrides that reformat the same level, and the list itself, under one item: the level numbers on
// through all three forms ([A], (II), [C], d)) and starts again under the next item ((I), [B]), as
// LibreOffice numbers it. (The file ends in a plain paragraph: LibreOffice reads a list paragraph that ends
// a file at another level.)
TEST(RTFImportListOverrides, OverridesOfOneLevelNumberOnThroughEachOther) {
  const std::string file = FixtureDir() + "list-overrides-one-level.rtf";
  TImported doc(file);
  ASSERT_EQ(doc.Result, rtf_rr_Ok);
  const std::vector<std::string> ours = NonEmpty(doc.Lines());
  const std::vector<std::string> expected = {"1. one",    "[A] first", "(II) second", "[C] third",
                                             "d) fourth", "2. two",    "(I) fifth",   "[B] sixth", "end"};
  EXPECT_EQ(ours, expected);
  const auto theirs = LibreOfficeText({file});
  if (theirs.empty()) GTEST_SKIP() << "soffice is missing";
  EXPECT_EQ(theirs.at("list-overrides-one-level"), ours);
}

// The reformatted level restarts after a higher level of the list's own paragraphs, as it would in one list
// (no oracle: LibreOffice numbers the second one with the level's number of the other override).
TEST(RTFImportListOverrides, AReformattedLevelRestartsAfterTheListsHigherLevel) {
  std::vector<unsigned char> bytes = ReadAll(FixtureDir() + "list-override-continues.rtf");
  std::string rtf(bytes.begin(), bytes.end());
  rtf.insert(rtf.rfind('}'), "\\pard\\plain\\ls2\\ilvl1\\fi-360\\li1440 again\\par\n");
  TempDir dir;
  WriteAll(dir.File("again.rtf"), std::vector<unsigned char>(rtf.begin(), rtf.end()));
  TImported doc(dir.File("again.rtf"));
  ASSERT_EQ(doc.Result, rtf_rr_Ok);
  const std::vector<std::string> expected = {"1. one", "2. two", "3. three", "[A] sub", "4. four", "[A] again"};
  EXPECT_EQ(NonEmpty(doc.Lines()), expected);
}
