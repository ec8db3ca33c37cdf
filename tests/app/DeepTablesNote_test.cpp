// Tables nested deeper than the document keeps: a note whose tables nest beyond the bound loads all the
// same, the deepest table kept as one empty cell, with the load warning of tables too deep; at the bound it
// loads whole. kbtool lists, lays out and exports such notes in a process of its own, each road on a quarter
// of the main thread's stack; its RTF import keeps the text of levels beyond the bound; the viewer shows
// the note without an error.
#include "app/EditFrm.h"
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/ViewerMain.h"
#include "document/io/ZVHost.h"
#include "document/layout/ZVCaret.h"
#include "document/layout/ZVEditor.h"
#include "document/layout/ZVSelection.h"
#include "document/model/ZVRootData.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "widgets/SZevoVeveEdit.h"

#include "tests/support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qzr {
namespace {

using qzrtest::RunCommand;

// A note of "before", tables nested `levels` deep (each a 1 x 1 table whose cell holds the next table and
// then the text "Lk" of its level; the deepest one's cell "Lk" alone), and "after", as ZVF.
std::string DeepNote(const qzrtest::TempDir& dir, int levels, bool binary) {
  TZVStyle sheet;
  TCustomZevoVeve host;
  host.SetStyle(&sheet);
  TZevoVeveZVData& doc = host.Data();
  doc.AppendUnicodeTextItem(u"before", 0, 0);
  std::unique_ptr<TZVTableItemInfo> top = TZVTableItemInfo::CreateWithSize(1, 1, &doc);
  TZVTableItemInfo* cur = top.get();
  TZVRawByteString none;
  doc.AppendItemObjectAsIs(none, std::move(top));
  for (int k = 1; k <= levels; ++k) {
    TZVTableCellData& cell = *cur->GetCells(0, 0);
    cell.ClearItems();
    if (k < levels) {
      auto inner = TZVTableItemInfo::CreateWithSize(1, 1, &cell);
      TZVTableItemInfo* next = inner.get();
      cell.AppendItemObjectAsIs(none, std::move(inner));
      cur = next;
    }
    cell.AppendUnicodeTextItem(Utf8ToUtf16("L" + std::to_string(k)), 0, 0);
  }
  doc.AppendUnicodeTextItem(u"after", 0, 0);
  doc.ZVFOptions = zvfoSavePicturesBody | zvfoSaveTextStyles | zvfoSaveParaStyles | (binary ? zvfoSaveBinary : 0);
  const std::string path = dir.File("deep" + std::to_string(levels) + (binary ? ".bin" : "") + ".zvf");
  EXPECT_TRUE(ZVFSaveFile(doc, Utf8ToUtf16(path), false, true, nullptr, nullptr, clNone));
  return path;
}

// A knowledge base of a folder with a note of DeepNote for each number of levels, the note of k levels
// under ID 2 + k.
std::string DeepNotesFile(const qzrtest::TempDir& dir, const std::vector<int>& levels) {
  TKnowledgeBase kb = ParseKnowledgeBase("folder 1 Notes\n", ".");
  for (const int k : levels) {
    TKBNode node;
    node.ID = 2 + k;
    node.ParentID = 1;
    node.Typ = kbnNote;
    node.Name = Utf8ToUtf16("Deep " + std::to_string(k));
    node.HasText = true;
    const auto bytes = qzrtest::ReadAll(DeepNote(dir, k, true));
    node.Text.assign(bytes.begin(), bytes.end());
    kb.Nodes.push_back(node);
  }
  const std::string path = dir.File("deep.qzr");
  WriteKnowledgeBase(kb, path, {});
  return path;
}

// kbtool in a shell whose stack is limited to `kb` kilobytes.
std::string Kbtool(const std::string& args, int& status, int kb = 0) {
  const std::string run = "'" + std::string(QZR_KBTOOL) + "' " + args;
  return RunCommand(kb > 0 ? "sh -c \"ulimit -s " + std::to_string(kb) + "; exec " + run + "\"" : run, status);
}

// A quarter of the main thread's 8 MB, the margin that the bound keeps on every road.
constexpr int QuarterStackKb = 2048;

TEST(DeepTables, KbtoolReadsListsLaysOutAndExportsNotesBeyondTheBound) {
  TProgramUnits units; // the document model's start-up: cells are written through the ZVF writer
  qzrtest::TempDir dir;
  for (const bool binary : {false, true}) {
    for (const int levels : {MaxTableNesting, MaxTableNesting + 6}) {
      SCOPED_TRACE(std::to_string(levels) + (binary ? " binary" : " text"));
      const std::string zvf = DeepNote(dir, levels, binary);
      int status = -1;
      const std::string listed = Kbtool("zvf '" + zvf + "'", status, QuarterStackKb);
      ASSERT_EQ(status, 0) << listed.substr(0, 2000);
      const bool cut = levels > MaxTableNesting;
      EXPECT_NE(listed.find(cut ? "Load warnings: 1024" : "Load warnings: 0"), std::string::npos)
          << listed.substr(listed.size() > 300 ? listed.size() - 300 : 0);
      // Every level the bound keeps has its text, the table below it is one empty cell; the rest of the
      // note is there.
      for (int k = 1; k <= MaxTableNesting + 1; ++k)
        EXPECT_EQ(listed.find("text \"L" + std::to_string(k) + "\"") != std::string::npos, k <= MaxTableNesting)
            << k;
      EXPECT_NE(listed.find("text \"after\""), std::string::npos);
      for (const char* road : {"--layout", "--text", "--export rtf", "--export html", "--export htmlcss",
                               "--export docx"}) {
        const std::string out = dir.File("out");
        const std::string args = std::string(road).rfind("--export", 0) == 0 ? std::string(road) + " '" + out + "'" : road;
        const std::string log = Kbtool("zvf '" + zvf + "' " + args, status, QuarterStackKb);
        EXPECT_EQ(status, 0) << road << ": " << log.substr(0, 500);
      }
    }
  }
}

// RTF nested beyond the bound: the rows of the deeper levels go into the deepest table kept, none of their
// text is lost, and the import succeeds.
TEST(DeepTables, KbtoolImportsRtfNestedBeyondTheBound) {
  qzrtest::TempDir dir;
  const int levels = MaxTableNesting + 6;
  const std::string nestEnd = "\\nestcell{\\*\\nesttableprops\\trowd\\cellx1000\\nestrow}";
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard before\\par";
  rtf += "\\pard\\intbl\\itap" + std::to_string(levels) + " x" + std::to_string(levels) + nestEnd;
  for (int d = levels - 1; d >= 2; --d) rtf += "\\pard\\intbl\\itap" + std::to_string(d) + " y" + std::to_string(d) + nestEnd;
  rtf += "\\pard\\intbl\\itap1 y1\\cell\\trowd\\cellx1000\\row\\pard after\\par}";
  const std::string file = dir.File("deep.rtf");
  qzrtest::WriteAll(file, std::vector<unsigned char>(rtf.begin(), rtf.end()));
  int status = -1;
  const std::string text = Kbtool("rtf '" + file + "' --text", status, QuarterStackKb);
  ASSERT_EQ(status, 0) << text.substr(0, 500);
  for (int d = 1; d <= levels; ++d)
    EXPECT_NE(text.find((d == levels ? "x" : "y") + std::to_string(d)), std::string::npos) << d;
  EXPECT_NE(text.find("after"), std::string::npos);
  const std::string zvf = dir.File("deep.zvf");
  const std::string saved = Kbtool("rtf '" + file + "' --zvf '" + zvf + "'", status, QuarterStackKb);
  ASSERT_EQ(status, 0) << saved;
  const std::string listed = Kbtool("zvf '" + zvf + "'", status, QuarterStackKb);
  ASSERT_EQ(status, 0);
  EXPECT_NE(listed.find("Load warnings: 0"), std::string::npos) << "the import kept the nesting it can store";
}

// RTF tables nested `levels` deep, a 1 x 1 table at each level whose cell holds the next level's table and
// then "tK"; with `ownWidths` each level's cell has a width of its own, else all are as wide.
std::string NestedRtf(int levels, bool ownWidths) {
  auto width = [&](int d) { return std::to_string(2000 + (ownWidths ? 40 * d : 0)); };
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard before\\par";
  for (int d = levels; d >= 2; --d)
    rtf += "\\pard\\intbl\\itap" + std::to_string(d) + " t" + std::to_string(d) +
           "\\nestcell{\\*\\nesttableprops\\trowd\\cellx" + width(d) + "\\nestrow}";
  return rtf + "\\pard\\intbl\\itap1 t1\\cell\\trowd\\cellx" + width(1) + "\\row\\pard after\\par}";
}

// Rows nested beyond the bound all go into the deepest table kept, each with its own width: the grid that
// their edges would make (a column per width, a slot per row and column) is held to a few slots per cell
// read, so that a 40 KB file imports and opens in a few megabytes, as the same file with equal widths does,
// and the note it makes loads without a fault; the text of every level is there.
TEST(DeepTables, RtfNestedBeyondTheBoundWithAWidthAtEachLevelStaysSmall) {
  qzrtest::TempDir dir;
  // 42 KB of RTF with widths; fewer levels where the sanitizer slows every process down.
  const int levels = qzrtest::kUnderAddressSanitizer ? 200 : 560;
  std::uintmax_t noteSize[2] = {0, 0};
  for (const bool ownWidths : {false, true}) {
    SCOPED_TRACE(ownWidths ? "a width at each level" : "equal widths");
    const std::string rtf = NestedRtf(levels, ownWidths);
    const std::string file = dir.File(ownWidths ? "widths.rtf" : "equal.rtf");
    qzrtest::WriteAll(file, std::vector<unsigned char>(rtf.begin(), rtf.end()));
    const std::string zvf = file + ".zvf";
    // The sanitizer's shadow memory takes more address space than any bound would leave: there the sizes
    // alone tell.
    const int kb = qzrtest::kUnderAddressSanitizer ? 0 : 120 << 10;
    auto bounded = [&](const std::string& args, int& status) {
      const std::string run = "'" + std::string(QZR_KBTOOL) + "' " + args;
      return RunCommand(kb > 0 ? "sh -c \"ulimit -v " + std::to_string(kb) + "; exec " + run + "\"" : run, status);
    };
    int status = -1;
    const std::string saved = bounded("rtf '" + file + "' --zvf '" + zvf + "'", status);
    ASSERT_EQ(status, 0) << saved.substr(0, 500);
    noteSize[ownWidths] = std::filesystem::file_size(zvf);
    EXPECT_LT(noteSize[ownWidths], 20 * rtf.size());
    const std::string laid = bounded("zvf '" + zvf + "' --layout", status);
    ASSERT_EQ(status, 0) << laid.substr(0, 500);
    if (!ownWidths) continue;
    const std::string text = bounded("rtf '" + file + "' --text", status);
    ASSERT_EQ(status, 0);
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.insert(w);
    for (int d = 1; d <= levels; ++d) EXPECT_EQ(words.count("t" + std::to_string(d)), 1u) << d;
  }
  EXPECT_LT(noteSize[1], 2 * noteSize[0]) << "the widths cost at most as much again as the levels";
}

TEST(DeepTables, TheViewerShowsANoteBeyondTheBound) {
  TProgramUnits units;
  THeadlessUIServices ui;
  TUIServicesScope scope{ui};
  qzrtest::TempDir dir;
  const std::string path = DeepNotesFile(dir, {MaxTableNesting + 6});
  TMainForm main(TParamList{u"qzrviewer"});
  main.resize(1000, 900);
  main.show();
  ASSERT_TRUE(main.FileForm->OpenFile(Utf8ToUtf16(path), u"0", {}));
  main.ShowNode(Utf8ToUtf16(std::to_string(2 + MaxTableNesting + 6)));
  EXPECT_TRUE(ui.Messages.empty()) << (ui.Messages.empty() ? "" : Utf16ToUtf8(ui.Messages[0].Text));
  TSZevoVeveEdit& view = *main.EditForm->SZViewEdit;
  TCustomZVData& doc = view.Host().Data();
  ASSERT_EQ(doc.CountItems(), 3);
  EXPECT_EQ(doc.GetItemText(2), u"after");
  EXPECT_NE(doc.GetLoadWarnings() & zvlwTablesTooDeep, 0);
  EXPECT_GE(view.PageCount(), 1);
  // The window paints the nested cells now, on the main thread's stack as the viewer paints them.
  view.viewport()->repaint();
  EXPECT_FALSE(view.viewport()->grab().isNull());
  // The empty cell that stands for the tables cut off takes no typing, which its file could not keep; the
  // deepest cell kept does.
  TCustomZVFormattedData* cell = CellDoc(*dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(1)), 0, 0);
  for (int k = 1; k <= MaxTableNesting; ++k) cell = CellDoc(*dynamic_cast<TZVTableItemInfo*>(cell->ItemObjectAt(0)), 0, 0);
  ASSERT_EQ(TablesAround(doc, *cell), MaxTableNesting + 1);
  auto zvf = [&] {
    TMemoryStream ms;
    EXPECT_TRUE(view.Host().ZVFSaveStream(ms, false));
    return ms.ToBytes();
  };
  const std::vector<uint8_t> shown = zvf();
  view.Selection().SetCaret({cell, 0, 0}, false);
  QTest::keyClicks(&view, "x");
  EXPECT_TRUE(zvf() == shown) << "the cell that stands for the tables cut off took typing";
  TCustomZVFormattedData* kept = dynamic_cast<TCustomZVFormattedData*>(cell->GetContainerData());
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(TablesAround(doc, *kept), MaxTableNesting);
  view.Selection().SetCaret({kept, kept->ItemCount() - 1, 0}, false);
  QTest::keyClicks(&view, "x");
  EXPECT_FALSE(zvf() == shown) << "the deepest cell kept took no typing";
}

// A user copies the whole of a note of nested tables with the viewer's Select All and Copy, clicks in its
// deepest cell and pastes with Ctrl+V, then exports the note as ZVF with the viewer's export; kbtool reads
// the file back in a process of its own. Pasted where the tables would nest deeper than a note keeps, the
// paste is refused with a message and the note stays as it was; where they fit, the note takes it. Either
// way the export reads back whole: no load warning, every word of every level, as often as the view shows
// it.
TEST(DeepTables, APasteIntoTheDeepestCellKeepsTheNoteWithinWhatItsFileKeeps) {
  TProgramUnits units;
  THeadlessUIServices ui;
  TUIServicesScope scope{ui};
  qzrtest::TempDir dir;
  struct TCase {
    int Levels;
    bool Pasted;
  };
  const TCase cases[] = {{MaxTableNesting / 2, true}, {MaxTableNesting / 2 + 1, false}, {34, false}};
  std::vector<int> levels;
  for (const TCase& c : cases) levels.push_back(c.Levels);
  const std::string path = DeepNotesFile(dir, levels);
  TMainForm main(TParamList{u"qzrviewer"});
  main.resize(1000, 900);
  main.show();
  ASSERT_TRUE(main.FileForm->OpenFile(Utf8ToUtf16(path), u"0", {}));
  TSZevoVeveEdit& view = *main.EditForm->SZViewEdit;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Levels) + " levels");
    main.ShowNode(Utf8ToUtf16(std::to_string(2 + c.Levels)));
    TCustomZVData& doc = view.Host().Data();
    ASSERT_EQ(TablesWithin(doc), c.Levels);
    main.ActionSelectAll->trigger();
    main.ActionCopy->trigger();
    auto* top = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(1));
    ASSERT_NE(top, nullptr);
    TCustomZVFormattedData* deepest = CellDoc(*top, 0, 0);
    for (int k = 1; k < c.Levels; ++k) deepest = CellDoc(*dynamic_cast<TZVTableItemInfo*>(deepest->ItemObjectAt(0)), 0, 0);
    int ox = 0, oy = 0;
    ASSERT_TRUE(view.CaretGeometry().DocOrigin(*deepest, ox, oy));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.ViewportPoint({ox + 3.0, oy + 5.0}).toPoint());
    ASSERT_EQ(&view.Selection().Doc(), deepest);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(TablesWithin(doc), c.Pasted ? 2 * c.Levels : c.Levels);
    EXPECT_EQ(ui.Messages.size(), c.Pasted ? 0u : 1u);
    if (!c.Pasted && !ui.Messages.empty()) {
      EXPECT_NE(ui.Messages[0].Text.find(u"nested more than 40 deep"), UnicodeString::npos) << Utf16ToUtf8(ui.Messages[0].Text);
    }
    ui.Messages.clear();

    const std::string zvf = dir.File("export" + std::to_string(c.Levels) + ".zvf");
    ui.FileAnswers.push_back(Utf8ToUtf16(zvf));
    ui.FilterIndexAnswers.push_back(1);
    main.ActionExport->trigger();
    ASSERT_TRUE(ui.Messages.empty());
    int status = -1;
    const std::string listed = Kbtool("zvf '" + zvf + "'", status);
    ASSERT_EQ(status, 0) << listed.substr(0, 500);
    EXPECT_NE(listed.find("Load warnings: 0"), std::string::npos) << listed.substr(listed.size() > 300 ? listed.size() - 300 : 0);
    auto count = [&](const std::string& word) {
      int n = 0;
      for (size_t at = listed.find("text \"" + word + "\""); at != std::string::npos; at = listed.find("text \"" + word + "\"", at + 1)) ++n;
      return n;
    };
    const int copies = c.Pasted ? 2 : 1;
    for (int k = 1; k <= c.Levels; ++k) EXPECT_EQ(count("L" + std::to_string(k)), copies) << k;
    EXPECT_EQ(count("before"), copies);
    EXPECT_EQ(count("after"), copies);
  }
}

// A note whose row is taller than a page, inside tables nested three deep, its two cells' lines exactly 31
// and 37 pixels apart so that they never line up, made by kbtool from RTF into a knowledge base: the
// viewer shows it and File > Print puts it on the pages it fills, every word once (a cut that waited for
// the cells' lines to meet climbed to the row's first line and took a page a line).
TEST(DeepTables, TheViewerPrintsATallNestedRowWhoseCellsLinesNeverLineUpOnThePagesItFills) {
  TProgramUnits units;
  THeadlessUIServices ui;
  TUIServicesScope scope{ui};
  qzrtest::TempDir dir;
  std::vector<std::string> words{"before", "above1", "above2", "below2", "below1", "after"};
  std::string cells[2];
  for (int c = 0; c < 2; ++c) {
    cells[c] = c == 0 ? "\\sl-465\\slmult0 " : "\\sl-555\\slmult0 ";
    for (int i = 1; i <= 100; ++i) {
      const std::string n = std::to_string(i);
      words.push_back(std::string(1, static_cast<char>('a' + c)) + std::string(4 - n.size(), '0') + n);
      cells[c] += words.back() + (i < 100 ? "\\par " : "");
    }
  }
  const std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs24 before\\par "
                          "\\pard\\intbl\\itap1 above1\\par \\pard\\intbl\\itap2 above2\\par "
                          "\\pard\\intbl\\itap3 " + cells[0] + "\\nestcell \\pard\\intbl\\itap3 " + cells[1] +
                          "\\nestcell {\\*\\nesttableprops\\trowd\\trgaph108\\cellx5000\\cellx8000\\nestrow}"
                          "\\pard\\intbl\\itap2 below2\\nestcell{\\*\\nesttableprops\\trowd\\trgaph108\\cellx9200\\nestrow}"
                          "\\pard\\intbl\\itap1 below1\\cell\\trowd\\trgaph108\\cellx9100\\row \\pard after\\par}";
  qzrtest::WriteAll(dir.File("tall.rtf"), std::vector<unsigned char>(rtf.begin(), rtf.end()));
  int status = -1;
  const std::string saved = Kbtool("rtf '" + dir.File("tall.rtf") + "' --zvf '" + dir.File("tall.zvf") + "'", status);
  ASSERT_EQ(status, 0) << saved;
  const std::string description = "folder 1 Rows\n    note 2 Tall row < tall.zvf\n";
  qzrtest::WriteAll(dir.File("kb.txt"), std::vector<unsigned char>(description.begin(), description.end()));
  const std::string built = Kbtool("build '" + dir.File("kb.qzr") + "' --from '" + dir.File("kb.txt") + "'", status);
  ASSERT_EQ(status, 0) << built;

  TMainForm main(TParamList{u"qzrviewer"});
  main.resize(1000, 900);
  main.show();
  ASSERT_TRUE(main.FileForm->OpenFile(Utf8ToUtf16(dir.File("kb.qzr")), u"0", {}));
  main.ShowNode(u"2");
  TSZevoVeveEdit& view = *main.EditForm->SZViewEdit;
  ASSERT_GE(view.PageCount(), 3);
  TPrintChoice choice;
  choice.OutputFileName = Utf8ToUtf16(dir.File("tall.pdf"));
  ui.PrintAnswers.push_back(choice);
  main.ActionPrint->trigger();
  EXPECT_TRUE(ui.Messages.empty()) << (ui.Messages.empty() ? "" : Utf16ToUtf8(ui.Messages[0].Text));
  const std::string info = RunCommand("pdfinfo '" + dir.File("tall.pdf") + "'", status);
  ASSERT_EQ(status, 0) << info;
  std::smatch pages;
  ASSERT_TRUE(std::regex_search(info, pages, std::regex("Pages:\\s+(\\d+)"))) << info;
  EXPECT_EQ(std::stoi(pages[1]), view.PageCount());
  // 100 lines of 37 pixels fill some four pages of the text area's 950.
  EXPECT_LE(view.PageCount(), 5);
  std::map<std::string, int> printed;
  std::istringstream text(RunCommand("pdftotext -enc UTF-8 '" + dir.File("tall.pdf") + "' -", status));
  for (std::string w; text >> w;) ++printed[w];
  int wrong = 0;
  for (const std::string& w : words)
    if (printed[w] != 1 && ++wrong <= 5) ADD_FAILURE() << w << " printed " << printed[w] << " times";
  EXPECT_EQ(wrong, 0) << "of " << words.size() << " words";
}

} // namespace
} // namespace qzr
