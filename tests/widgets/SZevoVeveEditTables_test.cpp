// Table editing in the paged view as a user does it (QTest, offscreen): rows selected with the mouse at
// the table's left edge and Shift+Down, painted as selected, deleted with Backspace, brought back with
// Ctrl+Z and deleted again with Ctrl+Y; the table read back from what a page paints, and the note's ZVF
// bytes compared with the loaded ones.
#include "widgets/SZevoVeveEdit.h"

#include "document/graphics/Graphics.h"
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/io/ZVHost.h"
#include "document/layout/ZVEditor.h"
#include "document/table/ZVTable.h"
#include "platform/Strings.h"
#include "platform/UIServices.h"
#include "tests/widgets/PagedViewSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <regex>

using namespace qzr;

namespace {

class PagedViewTables : public qzrtest::PagedViewTest {
protected:
  PagedViewTables()
      : PagedViewTest(zvoCtrlJumps | zvoWantTabs | zvoAllowSelection, zvfoSaveBinary | zvfoSaveTextStyles | zvfoSaveParaStyles) {}
  // The cell texts the first page paints, in painting order.
  std::vector<std::string> PaintedCells() {
    TZVRecordingCanvas canvas;
    view->Layout().PaintPage(0, canvas, TZVPaintOptions{});
    const std::regex text(R"(^TextOut(?:Adv)? -?\d+,-?\d+ (r\dc\d)(?:\|.*)?$)");
    std::vector<std::string> out;
    for (const std::string& call : canvas.Calls()) {
      std::smatch m;
      if (std::regex_match(call, m, text)) out.push_back(m[1]);
    }
    return out;
  }
};

std::vector<std::string> Cells(std::initializer_list<int> rows, int cols) {
  std::vector<std::string> out;
  for (int r : rows)
    for (int c = 0; c < cols; ++c) out.push_back("r" + std::to_string(r) + "c" + std::to_string(c));
  return out;
}

TEST_F(PagedViewTables, TwoRowsSelectedWithTheMouseAndShiftDownAreDeletedAndUndone) {
  TZevoVeveZVData& doc = view->Host().Data();
  TZVTableItemInfo* table = qzrtest::ShowNamedCellsTable(*view, 4, 3);
  const std::vector<uint8_t> loaded = Zvf();
  ASSERT_EQ(PaintedCells(), Cells({0, 1, 2, 3}, 3));

  // A click at the table's left edge beside row 1 selects the row; Shift+Down takes row 2 in.
  TZVRect line;
  ASSERT_TRUE(view->CaretGeometry().LineRect(doc, view->CaretGeometry().LineOf({&doc, 1, 0}), line));
  int ox = 0, oy = 0;
  ASSERT_TRUE(view->CaretGeometry().DocOrigin(*CellDoc(*table, 1, 0), ox, oy));
  QTest::mouseClick(Port(), Qt::LeftButton, {}, At(line.Left + 0.5, oy + 3));
  ASSERT_EQ(view->Selection().CellTable(), table);
  EXPECT_EQ(view->SelectedText(), u"r1c0\r\nr1c1\r\nr1c2");
  QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(view->SelectedText(), u"r1c0\r\nr1c1\r\nr1c2\r\nr2c0\r\nr2c1\r\nr2c2");
  // The selected cells are painted shaded, the others not: a blank spot at the right of each cell.
  view->repaint();
  const QImage shot = Port()->grab().toImage();
  auto blank = [&](int r) {
    TZVTableCellData& cell = *table->GetCells(r, 2);
    int cx = 0, cy = 0;
    EXPECT_TRUE(view->CaretGeometry().DocOrigin(cell, cx, cy));
    return shot.pixelColor(At(cx + cell.Width - 6, cy + 2)).lightness();
  };
  const int plain = blank(0);
  EXPECT_EQ(blank(3), plain);
  EXPECT_LT(blank(1), plain - 20);
  EXPECT_EQ(blank(2), blank(1));

  // Backspace deletes the two rows as one step.
  QTest::keyClick(view.get(), Qt::Key_Backspace);
  EXPECT_EQ(table->GetRowCount(), 2);
  EXPECT_TRUE(table->Rows().CheckInvariant());
  EXPECT_EQ(PaintedCells(), Cells({0, 3}, 3));
  EXPECT_TRUE(view->CanUndo());
  // Ctrl+Z brings them back, byte for byte; Ctrl+Y deletes them again.
  QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(table->GetRowCount(), 4);
  EXPECT_TRUE(table->Rows().CheckInvariant());
  EXPECT_EQ(PaintedCells(), Cells({0, 1, 2, 3}, 3));
  EXPECT_EQ(Zvf(), loaded);
  QTest::keyClick(view.get(), Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(PaintedCells(), Cells({0, 3}, 3));
  QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Zvf(), loaded);
}

TEST_F(PagedViewTables, ShiftArrowsLeaveACellForABlockAndCopyTakesTheBlock) {
  TZVTableItemInfo* table = qzrtest::ShowNamedCellsTable(*view, 2, 2, u"", u"");
  // The caret at the end of (0, 0): Shift+Right leaves the cell and selects (0, 0) and (0, 1).
  TCustomZVFormattedData* first = CellDoc(*table, 0, 0);
  view->Selection().SetCaret({first, 0, first->CaretOffsetAfter(0)}, false);
  QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
  ASSERT_EQ(view->Selection().CellTable(), table);
  EXPECT_EQ(view->SelectedText(), u"r0c0\r\nr0c1");
  // Copy puts the block's cells on the clipboard as the table's selection record.
  std::unique_ptr<QMimeData> mime = view->SelectionMimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->text().toStdString(), "r0c0\nr0c1\n");
  // Shift+Left back to the start cell ends the block and puts the caret back into the cell.
  QTest::keyClick(view.get(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(view->Selection().CellTable(), nullptr);
  EXPECT_EQ(&view->Selection().Doc(), first);
  // In a cell the popup menu adds the table's commands: a row inserted below, and undone.
  const std::vector<uint8_t> before = Zvf();
  std::unique_ptr<QMenu> menu = view->BuildContextMenu(QPoint(5, 5));
  QAction* below = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == "Insert Rows Below") below = a;
  ASSERT_NE(below, nullptr);
  below->trigger();
  EXPECT_EQ(table->GetRowCount(), 3);
  EXPECT_EQ(view->SelectedText(), u"\r\n"); // the new row, selected: two empty cells
  EXPECT_TRUE(view->Undo());
  EXPECT_EQ(Zvf(), before);
}

// The grid as rows of slots, each the first text of the cell whose rectangle holds it, read off the origins
// and spans alone; "?" for a slot covered by no cell or by two.
std::string Grid(TZVTableItemInfo& t) {
  const int n = t.GetRowCount(), m = t.GetColumnCount();
  std::vector<std::vector<std::string>> names(static_cast<size_t>(n), std::vector<std::string>(static_cast<size_t>(m)));
  std::vector<std::vector<int>> cover(static_cast<size_t>(n), std::vector<int>(static_cast<size_t>(m), 0));
  t.ForEachCell([&](TZVTableCellData& cell, int r, int c) {
    std::string text;
    for (int i = 0; i < cell.ItemCount() && text.empty(); ++i) text = Utf16ToUtf8(cell.ItemTextAt(i));
    for (int i = r; i < r + cell.RowSpan && i < n; ++i)
      for (int j = c; j < c + cell.ColSpan && j < m; ++j) {
        names[size_t(i)][size_t(j)] = text.empty() ? "_" : text;
        ++cover[size_t(i)][size_t(j)];
      }
  });
  std::string out;
  for (int r = 0; r < n; ++r) {
    if (r) out += " / ";
    for (int c = 0; c < m; ++c) {
      if (c) out += ' ';
      out += cover[size_t(r)][size_t(c)] == 1 ? names[size_t(r)][size_t(c)] : "?";
    }
  }
  return out;
}

// A table pasted from an RTF file with Ctrl+V into an empty view, and edited as a user edits it: the caret
// put in a cell with a click, a block dragged with the mouse, a command of the popup menu.
class PagedViewImportedTable : public PagedViewTables {
protected:
  TZVTableItemInfo* Paste(const std::string& path) {
    const auto rtf = qzrtest::ReadAll(path);
    auto mime = std::make_unique<QMimeData>();
    mime->setData("text/rtf", QByteArray(reinterpret_cast<const char*>(rtf.data()), qsizetype(rtf.size())));
    QApplication::clipboard()->setMimeData(mime.release());
    view->Clear();
    view->Format();
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
    TZevoVeveZVData& doc = view->Host().Data();
    for (int i = 0; i < doc.ItemCount(); ++i)
      if (auto* t = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(i))) return table = t;
    return table = nullptr;
  }
  // A bold copy of the text style of cell (row, col)'s first item, added to the view's sheet.
  int AddBoldStyle(int row, int col) {
    auto* bold = static_cast<TFontInfo*>(view->Style().TextStyles()->Add());
    bold->Assign(*view->Style().TextStyles()->GetItem(CellDoc(*table, row, col)->ItemObjectAt(0)->StyleNo));
    bold->Style = bold->Style | fsBold;
    return view->Style().TextStyles()->Count() - 1;
  }
  QPoint InCell(int r, int c) {
    int ox = 0, oy = 0;
    EXPECT_TRUE(view->CaretGeometry().DocOrigin(*CellDoc(*table, r, c), ox, oy));
    return At(ox + 3, oy + 5);
  }
  void CaretIn(int r, int c) { QTest::mouseClick(Port(), Qt::LeftButton, {}, InCell(r, c)); }
  void Drag(int r0, int c0, int r1, int c1) {
    QTest::mousePress(Port(), Qt::LeftButton, {}, InCell(r0, c0));
    QTest::mouseMove(Port(), InCell(r1, c1));
    QTest::mouseRelease(Port(), Qt::LeftButton, {}, InCell(r1, c1));
    EXPECT_EQ(view->Selection().CellTable(), table);
  }
  void Popup(const char* caption) {
    std::unique_ptr<QMenu> menu = view->BuildContextMenu(QPoint(5, 5));
    for (QAction* a : menu->actions())
      if (a->text() == caption && a->isEnabled()) {
        a->trigger();
        return;
      }
    ADD_FAILURE() << caption << " is not offered";
  }
  struct TStep {
    const char* Name;
    std::function<void()> Edit;
    std::string After; // the grid after the step; empty: not compared
  };
  // Each step from the loaded state: one undo step, then Ctrl+Z and Ctrl+Y twice over give the loaded and
  // the edited ZVF byte for byte, the grid invariant holding after each; a last Ctrl+Z leaves the loaded note.
  void RunSteps(const std::vector<TStep>& steps) {
    const std::string before = Grid(*table);
    const std::vector<uint8_t> loaded = Zvf();
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.Name);
      const int count = view->Editor().UndoCount();
      step.Edit();
      ASSERT_EQ(view->Editor().UndoCount(), count + 1);
      const std::string after = Grid(*table);
      if (!step.After.empty()) {
        EXPECT_EQ(after, step.After);
      }
      EXPECT_TRUE(table->Rows().CheckInvariant());
      const std::vector<uint8_t> edited = Zvf();
      EXPECT_NE(edited, loaded);
      for (int round = 0; round < 2; ++round) {
        QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(table->Rows().CheckInvariant());
        EXPECT_EQ(Grid(*table), before);
        EXPECT_EQ(Zvf(), loaded);
        QTest::keyClick(view.get(), Qt::Key_Y, Qt::ControlModifier);
        EXPECT_TRUE(table->Rows().CheckInvariant());
        EXPECT_EQ(Grid(*table), after);
        EXPECT_EQ(Zvf(), edited);
      }
      QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
      ASSERT_EQ(Zvf(), loaded);
    }
  }
  TZVTableItemInfo* table = nullptr;
};

TEST_F(PagedViewImportedTable, EveryGridEditOfMergedAndPlainCellsUndoesAndRedoesByteForByte) {
  // "BIG" spans three columns and "TALL" two rows.
  ASSERT_NE(Paste(std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/fidelity/merged-cells.rtf"), nullptr);
  const std::string pasted = "BIG BIG BIG TALL / a b c TALL";
  ASSERT_EQ(Grid(*table), pasted);
  ASSERT_TRUE(table->Rows().CheckInvariant());
  // The viewer offers no style command of its own: bold is the editor's command on the dragged block.
  const int boldNo = AddBoldStyle(1, 0);
  view->Editor().ClearUndo();
  RunSteps({
      {"rows below a cell under a spanned one", [&] { CaretIn(1, 0); Popup("Insert Rows Below"); },
       "BIG BIG BIG TALL / a b c TALL / _ _ _ _"},
      {"rows above, through a tall cell", [&] { CaretIn(1, 1); Popup("Insert Rows Above"); },
       "BIG BIG BIG TALL / _ _ _ TALL / a b c TALL"},
      {"columns left, into the wide cell", [&] { CaretIn(1, 1); Popup("Insert Columns Left"); },
       "BIG BIG BIG BIG TALL / a _ b c TALL"},
      {"columns right of the tall cell", [&] { CaretIn(0, 3); Popup("Insert Columns Right"); },
       "BIG BIG BIG TALL _ / a b c TALL _"},
      {"a row that shortens the tall cell", [&] { CaretIn(1, 2); Popup("Delete Rows"); }, "BIG BIG BIG TALL"},
      {"a column that narrows the wide cell", [&] { CaretIn(1, 1); Popup("Delete Columns"); },
       "BIG BIG TALL / a c TALL"},
      {"merge a dragged block", [&] { Drag(1, 0, 1, 1); Popup("Merge Cells"); }, "BIG BIG BIG TALL / a a c TALL"},
      {"unmerge the wide cell", [&] { CaretIn(0, 0); Popup("Unmerge Cells"); }, "BIG _ _ TALL / a b c TALL"},
      {"unmerge the tall cell", [&] { CaretIn(0, 3); Popup("Unmerge Cells"); }, "BIG BIG BIG TALL / a b c _"},
      // The viewer offers no split command either: the editor's.
      {"split a cell in two columns", [&] {
         CaretIn(1, 1);
         view->EditDone(view->Editor().EditTable(*table, TZVEditor::teSplitVertically, 1));
       }, "BIG BIG BIG BIG TALL / a b _ c TALL"},
      {"clear a dragged block with Delete", [&] { Drag(1, 1, 1, 2); QTest::keyClick(view.get(), Qt::Key_Delete); },
       "BIG BIG BIG TALL / a _ _ TALL"},
      {"bold over a dragged block", [&] { Drag(0, 0, 1, 1); view->EditDone(view->Editor().ApplyTextStyle(boldNo)); },
       pasted},
  });
  // The bold step made the block's cells bold and left the others.
  Drag(0, 0, 1, 1);
  view->EditDone(view->Editor().ApplyTextStyle(boldNo));
  std::string styled;
  table->ForEachCell([&](TZVTableCellData& cell, int, int) { styled += cell.ItemObjectAt(0)->StyleNo == boldNo ? 'B' : '.'; });
  EXPECT_EQ(styled, "B.BBB"); // BIG, TALL, a, b, c: the block from BIG to b takes in BIG's columns, not TALL's
}

// Cyrillic text in 8-bit Cyrillic styles, in a table's cell and outside a table, made bold through a bold
// 8-bit copy of the note's Western (code page 1252) style, as a style, as the editor's conversion and over a
// block of cells: the text keeps its characters (in the bold style's Unicode twin) and shows them bold,
// where Latin text takes the 8-bit bold style itself; Ctrl+Z gives the loaded note back byte for byte.
TEST_F(PagedViewImportedTable, BoldThroughAWesternStyleKeepsCyrillicText) {
  const UnicodeString cell = u"\u042f\u0447\u0435\u0439\u043a\u0430", world = u"\u041f\u0440\u0438\u0432\u0435\u0442";
  TZVStyle& sheet = view->Style();
  // A bold copy of the note's Western style 0, 8-bit like it.
  auto addBold = [&] {
    EXPECT_FALSE(sheet.TextStyleUnicode(0));
    EXPECT_EQ(view->Host().Data().CodePageOfStyle(0), 1252);
    auto* bold = static_cast<TFontInfo*>(sheet.TextStyles()->Add());
    bold->Assign(*sheet.TextStyles()->GetItem(0));
    bold->Style = bold->Style | fsBold;
    return sheet.TextStyles()->Count() - 1;
  };
  // The item's text, read back, and whether its style is bold; with the text the first page paints.
  auto check = [&](TCustomZVFormattedData& doc, int item, const UnicodeString& text, bool unicode) {
    TCustomZVItemInfo* it = doc.ItemObjectAt(item);
    EXPECT_EQ(doc.ItemTextAt(item), text);
    EXPECT_TRUE(sheet.TextStyles()->GetItem(it->StyleNo)->Style & fsBold);
    EXPECT_EQ(it->IsUnicodeText(), unicode);
    TZVRecordingCanvas canvas;
    view->Layout().PaintPage(0, canvas, TZVPaintOptions{});
    const std::string painted = std::accumulate(canvas.Calls().begin(), canvas.Calls().end(), std::string());
    EXPECT_NE(painted.find(Utf16ToUtf8(text)), std::string::npos) << Utf16ToUtf8(text) << " is not painted";
    EXPECT_EQ(painted.find("??"), std::string::npos);
  };
  struct TCase {
    const char* Name;
    const char* Note;
    std::function<void(int bold)> Apply;
    std::function<void(int bold)> Check;
  };
  const std::vector<TCase> cases = {
      {"a cell's word selected, a style", "tables.zvf",
       [&](int bold) {
         QTest::mouseDClick(Port(), Qt::LeftButton, {}, InCell(2, 1));
         ASSERT_EQ(view->SelectedText(), cell);
         view->EditDone(view->Editor().ApplyTextStyle(bold));
       },
       [&](int) { check(*CellDoc(*table, 2, 1), 0, cell, true); }},
      {"a block of cells, the conversion", "tables.zvf",
       [&](int bold) {
         view->Editor().OnStyleConversion = [bold](int, int, int) { return bold; };
         Drag(2, 0, 2, 1);
         view->EditDone(view->Editor().ApplyStyleConversion(1));
       },
       [&](int bold) {
         check(*CellDoc(*table, 2, 1), 0, cell, true);
         // Latin text takes the 8-bit bold style itself.
         check(*CellDoc(*table, 2, 0), 0, u"Bottom left", false);
         EXPECT_EQ(CellDoc(*table, 2, 0)->ItemObjectAt(0)->StyleNo, bold);
       }},
      {"a word outside a table, the conversion", "text.zvf",
       [&](int bold) {
         view->Editor().OnStyleConversion = [bold](int, int, int) { return bold; };
         TZevoVeveZVData& doc = view->Host().Data();
         ASSERT_EQ(doc.ItemTextAt(3).substr(0, 6), world);
         view->Selection().SetRange({&doc, 3, 1}, {&doc, 3, 7});
         view->EditDone(view->Editor().ApplyStyleConversion(1));
       },
       [&](int) {
         TZevoVeveZVData& doc = view->Host().Data();
         for (int i = 0; i < doc.ItemCount(); ++i)
           if (doc.ItemTextAt(i) == world) return check(doc, i, world, true);
         ADD_FAILURE() << "the word is gone";
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    view->Editor().OnStyleConversion = nullptr;
    ASSERT_TRUE(qzrtest::LoadSampleNote(*view, c.Note));
    NormalizeDocument(view->Host().Data(), 0, true);
    view->Format();
    table = dynamic_cast<TZVTableItemInfo*>(view->Host().Data().ItemObjectAt(1));
    const int bold = addBold();
    const std::vector<uint8_t> loaded = Zvf();
    c.Apply(bold);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(view->CanUndo());
    c.Check(bold);
    // The step takes the Unicode twin it added back with it, and Ctrl+Y brings both again.
    const std::vector<uint8_t> edited = Zvf();
    QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Zvf(), loaded);
    QTest::keyClick(view.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Zvf(), edited);
    c.Check(bold);
    QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Zvf(), loaded);
  }
}

TEST_F(PagedViewImportedTable, ARealWorldTableMergedByTheUserTakesEveryEdit) {
  // A table of four rows and two columns from a real-world file; the user merges the left cells of rows 1
  // and 2 (kept: the loaded state of the steps), and then edits around and through the merged cell.
  if (qzrtest::RtfSamplesDir().empty()) GTEST_SKIP() << "the real-world RTF samples are not here";
  ASSERT_NE(Paste(qzrtest::RtfSamplesDir() + "/fdo67365.rtf"), nullptr);
  ASSERT_EQ(table->GetRowCount(), 4);
  ASSERT_EQ(table->GetColumnCount(), 2);
  Drag(1, 0, 2, 0);
  Popup("Merge Cells");
  ASSERT_EQ(table->GetCells(1, 0)->RowSpan, 2);
  ASSERT_TRUE(table->Rows().CheckInvariant());
  const int boldNo = AddBoldStyle(0, 0);
  view->Editor().ClearUndo();
  RunSteps({
      {"rows below, through the merged cell", [&] { CaretIn(1, 1); Popup("Insert Rows Below"); }, ""},
      {"rows above the merged cell", [&] { CaretIn(1, 0); Popup("Insert Rows Above"); }, ""},
      {"columns left of the merged cell", [&] { CaretIn(1, 0); Popup("Insert Columns Left"); }, ""},
      {"columns right", [&] { CaretIn(3, 1); Popup("Insert Columns Right"); }, ""},
      {"a row that shortens the merged cell", [&] { CaretIn(2, 1); Popup("Delete Rows"); }, ""},
      {"the column of the merged cell", [&] { CaretIn(0, 0); Popup("Delete Columns"); }, ""},
      {"merge the right column", [&] { Drag(0, 1, 3, 1); Popup("Merge Cells"); }, ""},
      {"unmerge the merged cell", [&] { CaretIn(1, 0); Popup("Unmerge Cells"); }, ""},
      {"split the merged cell in two rows", [&] {
         CaretIn(1, 0);
         view->EditDone(view->Editor().EditTable(*table, TZVEditor::teSplitHorizontally, 1));
       }, ""},
      {"clear a dragged block with Delete", [&] { Drag(0, 0, 1, 1); QTest::keyClick(view.get(), Qt::Key_Delete); }, ""},
      {"bold over the whole table", [&] { Drag(0, 0, 3, 1); view->EditDone(view->Editor().ApplyTextStyle(boldNo)); }, ""},
  });
}

// An RTF table as word processors write it (no spacing: its first cell starts at the table's edge): a click
// a few pixels left of the table beside a row selects the row, a few above a column the column; further out
// the margin selects lines again. The zone is four screen pixels at every zoom, the fifth pixel out lies
// beyond it.
TEST_F(PagedViewImportedTable, RowsAndColumnsAreSelectedJustOutsideTheTablesEdges) {
  qzrtest::TempDir dir;
  const std::string rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\trowd\\cellx2000\\cellx4000\\pard\\intbl r0c0\\cell r0c1\\cell\\row"
      "\\trowd\\cellx2000\\cellx4000\\pard\\intbl r1c0\\cell r1c1\\cell\\row\\pard after\\par}";
  const std::string file = dir.File("table.rtf");
  qzrtest::WriteAll(file, std::vector<unsigned char>(rtf.begin(), rtf.end()));
  ASSERT_NE(Paste(file), nullptr);
  TZevoVeveZVData& doc = view->Host().Data();
  const int item = doc.IndexOfItemObject(table);
  TZVRect line;
  ASSERT_TRUE(view->CaretGeometry().LineRect(doc, view->CaretGeometry().LineOf({&doc, item, 0}), line));
  ASSERT_EQ(table->FormattingInfo().ColStarts[0], 0) << "the first cell starts at the table's edge";
  ASSERT_EQ(table->FormattingInfo().RowStarts[0], 0);
  int rx = 0, ry = 0, cx = 0, cy = 0;
  ASSERT_TRUE(view->CaretGeometry().DocOrigin(*CellDoc(*table, 1, 0), rx, ry));
  ASSERT_TRUE(view->CaretGeometry().DocOrigin(*CellDoc(*table, 0, 1), cx, cy));
  view->resize(1400, 700);
  // Pixels counted out from an edge: the first pixel whose view point lies before the edge is the first out.
  const struct {
    bool Column; // above the top edge, else left of the left edge
    int Pixels;  // how many pixels out
    bool InZone; // the column or row is selected
  } cases[] = {{false, 1, true}, {false, 4, true}, {false, 5, false},
               {true, 1, true},  {true, 4, true},  {true, 5, false}};
  for (const int zoom : {10, 100, 150, 200, 500}) {
    view->SetZoomPercent(zoom);
    // The table's corner well inside the viewport.
    const double scale = zoom / 100.0;
    view->horizontalScrollBar()->setValue(std::max(0, static_cast<int>(line.Left * scale) - 50));
    view->verticalScrollBar()->setValue(std::max(0, static_cast<int>(line.Top * scale) - 50));
    const QPointF corner = view->ViewportPoint({double(line.Left), double(line.Top)});
    // The middles of the second row and column (each as high or wide as the first), which a pixel hits
    // even at 10 %.
    const QPointF inRow = view->ViewportPoint({rx + 3.0, ry + (ry - line.Top) / 2.0});
    const QPointF inColumn = view->ViewportPoint({cx + (cx - line.Left) / 2.0, cy + 3.0});
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << zoom << "% " << (c.Column ? "above" : "left") << " " << c.Pixels);
      const QPoint at = c.Column ? QPoint(int(inColumn.x()), int(std::ceil(corner.y())) - c.Pixels)
                                 : QPoint(int(std::ceil(corner.x())) - c.Pixels, int(inRow.y()));
      // At 10 % the page's margins are narrower than five pixels.
      if (!c.InZone && (at.x() < 0 || at.y() < 0)) continue;
      ASSERT_TRUE(Port()->rect().contains(at));
      view->Selection().SetCaret({&doc, doc.ItemCount() - 1, 0}, false);
      QTest::mouseClick(Port(), Qt::LeftButton, {}, at);
      const std::u16string selected = c.Column ? u"r0c1\r\nr1c1" : u"r1c0\r\nr1c1";
      if (c.InZone) {
        EXPECT_EQ(view->Selection().CellTable(), table);
        EXPECT_EQ(view->SelectedText(), selected);
      } else {
        // The margin's own click: a line selected, or the caret put in the first line's cell.
        EXPECT_NE(view->SelectedText(), selected);
      }
    }
  }
  // Further out, the margin selects lines.
  view->SetZoomPercent(100);
  view->Selection().SetCaret({&doc, doc.ItemCount() - 1, 0}, false);
  QTest::mouseClick(Port(), Qt::LeftButton, {}, At(line.Left - 20.0, ry + 3.0));
  EXPECT_EQ(view->Selection().CellTable(), nullptr);
}

// Tables nested as deep as a note keeps (an RTF import keeps that many levels): the popup's grid commands
// work in the deepest table's cell as in the top one's, and undo.
TEST_F(PagedViewImportedTable, GridEditsWorkInTheDeepestTableANoteKeeps) {
  qzrtest::TempDir dir;
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}";
  for (int d = MaxTableNesting; d >= 2; --d)
    rtf += "\\pard\\intbl\\itap" + std::to_string(d) + " t" + std::to_string(d) +
           "\\nestcell{\\*\\nesttableprops\\trowd\\cellx8000\\nestrow}";
  rtf += "\\pard\\intbl\\itap1 t1\\cell\\trowd\\cellx8000\\row\\pard after\\par}";
  const std::string file = dir.File("deep.rtf");
  qzrtest::WriteAll(file, std::vector<unsigned char>(rtf.begin(), rtf.end()));
  ASSERT_NE(Paste(file), nullptr);
  TZVTableItemInfo* deepest = table;
  for (int d = 2; d <= MaxTableNesting; ++d) {
    TCustomZVFormattedData* cell = CellDoc(*deepest, 0, 0);
    TZVTableItemInfo* inner = nullptr;
    for (int i = 0; i < cell->ItemCount() && !inner; ++i) inner = dynamic_cast<TZVTableItemInfo*>(cell->ItemObjectAt(i));
    ASSERT_NE(inner, nullptr) << "level " << d;
    deepest = inner;
  }
  const std::vector<uint8_t> loaded = Zvf();
  TCustomZVFormattedData* cell = CellDoc(*deepest, 0, 0);
  view->Selection().SetCaret({cell, 0, 0}, false);
  Popup("Insert Rows Below");
  EXPECT_EQ(deepest->GetRowCount(), 2);
  EXPECT_TRUE(deepest->Rows().CheckInvariant());
  QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(deepest->GetRowCount(), 1);
  EXPECT_EQ(Zvf(), loaded);
}

} // namespace

namespace {

// RTF of a chain of tables nested `levels` deep, a 1 x 1 table in the cell of the one above, each cell
// ending in the text tag and its level ("b1" in the outermost).
std::string ChainRtf(const std::string& tag, int levels) {
  std::string rtf;
  for (int d = levels; d >= 2; --d)
    rtf += "\\pard\\intbl\\itap" + std::to_string(d) + " " + tag + std::to_string(d) +
           "\\nestcell{\\*\\nesttableprops\\trowd\\cellx8000\\nestrow}";
  return rtf + "\\pard\\intbl\\itap1 " + tag + "1\\cell\\trowd\\cellx8000\\row ";
}

std::string RtfDocument(const std::string& body) { return "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}" + body + "}"; }

// The cell at the bottom of the chain of tables that starts with table.
TCustomZVFormattedData* DeepestCell(TZVTableItemInfo& table) {
  TCustomZVFormattedData* cell = CellDoc(table, 0, 0);
  for (int guard = 0; cell && guard < 100; ++guard) {
    TZVTableItemInfo* inner = nullptr;
    for (int i = 0; i < cell->ItemCount() && !inner; ++i) inner = dynamic_cast<TZVTableItemInfo*>(cell->ItemObjectAt(i));
    if (!inner) break;
    cell = CellDoc(*inner, 0, 0);
  }
  return cell;
}

} // namespace

// No road a user has nests tables deeper than a note keeps: in the deepest cell of tables nested 36 deep,
// a table 5 deep copied from the note and pasted with Ctrl+V, dragged there, or pasted as RTF is refused
// with a message, changing nothing; RTF 4 deep goes in, the note then 40 deep, and its ZVF reads back whole
// without a load warning; HTML tables come as their text. Then a table pasted into the deepest cell of all
// is refused too.
TEST_F(PagedViewImportedTable, NoRoadNestsTablesDeeperThanANoteKeeps) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  qzrtest::TempDir dir;
  const int deep = MaxTableNesting - 4, small = 5;
  const std::string file = dir.File("deep.rtf");
  const std::string note = RtfDocument(ChainRtf("a", small) + "\\pard mid\\par " + ChainRtf("b", deep) + "\\pard after\\par");
  qzrtest::WriteAll(file, std::vector<unsigned char>(note.begin(), note.end()));
  ASSERT_NE(Paste(file), nullptr);
  TZevoVeveZVData& doc = view->Host().Data();
  ASSERT_EQ(TablesWithin(doc), deep);
  TZVTableItemInfo* small5 = table;
  TZVTableItemInfo* deepB = nullptr;
  for (int i = doc.ItemCount() - 1; i >= 0 && !deepB; --i) deepB = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(i));
  ASSERT_NE(deepB, small5);
  TCustomZVFormattedData* target = DeepestCell(*deepB);
  ASSERT_EQ(TablesAround(doc, *target), deep);
  auto clickTarget = [&] {
    int ox = 0, oy = 0;
    ASSERT_TRUE(view->CaretGeometry().DocOrigin(*target, ox, oy));
    QTest::mouseClick(Port(), Qt::LeftButton, {}, At(ox + 3, oy + 5));
    ASSERT_EQ(&view->Selection().Doc(), target);
  };
  auto selectSmall = [&] {
    const int at = doc.IndexOfItemObject(small5);
    view->Selection().SetRange({&doc, at, 0}, {&doc, at, 1});
  };
  const std::vector<uint8_t> loaded = Zvf();
  const std::u16string refused =
      u"Nothing was inserted: its tables would be nested more than 40 deep here, deeper than a note keeps them.";
  auto expectRefused = [&](const char* road) {
    SCOPED_TRACE(road);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, refused);
    ui.Messages.clear();
    EXPECT_EQ(Zvf(), loaded);
  };
  // The view's own copy, pasted.
  selectSmall();
  view->CopyToClipboard();
  clickTarget();
  QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
  expectRefused("ZVF from the clipboard");
  // The same table dragged there: a move whose insertion is refused leaves the table where it was.
  selectSmall();
  {
    std::unique_ptr<QMimeData> mime = view->SelectionMimeData();
    int ox = 0, oy = 0;
    ASSERT_TRUE(view->CaretGeometry().DocOrigin(*target, ox, oy));
    EXPECT_FALSE(view->DropAt(mime.get(), At(ox + 3, oy + 5), true));
  }
  expectRefused("a drag");
  // RTF: one level too many is refused; four levels make the note 40 deep.
  for (const int levels : {5, 4}) {
    auto mime = std::make_unique<QMimeData>();
    const std::string rtf = RtfDocument(ChainRtf("r", levels));
    mime->setData("text/rtf", QByteArray(rtf.data(), qsizetype(rtf.size())));
    QApplication::clipboard()->setMimeData(mime.release());
    clickTarget();
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
    if (levels == 5) expectRefused("RTF 5 deep");
  }
  EXPECT_TRUE(ui.Messages.empty());
  EXPECT_EQ(TablesWithin(doc), MaxTableNesting);
  // HTML: its text.
  {
    auto mime = std::make_unique<QMimeData>();
    mime->setHtml("<table><tr><td><table><tr><td>h2</td></tr></table>h1</td></tr></table>");
    QApplication::clipboard()->setMimeData(mime.release());
    TCustomZVFormattedData* deepest = DeepestCell(*deepB);
    view->Selection().SetCaret({deepest, 0, 0}, false);
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(ui.Messages.empty());
    EXPECT_EQ(TablesWithin(doc), MaxTableNesting);
    UnicodeString text;
    for (int i = 0; i < deepest->ItemCount(); ++i) text += deepest->GetItemText(i) + u" ";
    EXPECT_NE(text.find(u"h2"), UnicodeString::npos) << Utf16ToUtf8(text);
  }
  // The note as written reads back whole: every level's text, no warning.
  const std::vector<uint8_t> written = Zvf();
  TSZevoVeveEdit back;
  TMemoryStream ms;
  ms.WriteBuffer(written.data(), static_cast<int64_t>(written.size()));
  ms.SetPosition(0);
  ASSERT_TRUE(back.LoadZVFFromStream(ms));
  EXPECT_EQ(back.Host().Data().GetLoadWarnings(), 0);
  EXPECT_EQ(TablesWithin(back.Host().Data()), MaxTableNesting);
  back.Format();
  back.SelectAll();
  view->SelectAll();
  EXPECT_EQ(back.SelectedText(), view->SelectedText());
  EXPECT_NE(view->SelectedText().find(u"r4"), UnicodeString::npos);
  // At the bottom of all, a table is one level too many.
  selectSmall();
  view->CopyToClipboard();
  TCustomZVFormattedData* bottom = DeepestCell(*deepB);
  ASSERT_EQ(TablesAround(doc, *bottom), MaxTableNesting);
  view->Selection().SetCaret({bottom, 0, 0}, false);
  const std::vector<uint8_t> full = Zvf();
  QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(Zvf(), full);
}
