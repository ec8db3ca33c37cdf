// Table editing in the paged view as a user does it (QTest, offscreen): rows selected with the mouse at
// the table's left edge and Shift+Down, painted as selected, deleted with Backspace, brought back with
// Ctrl+Z and deleted again with Ctrl+Y; the table read back from what a page paints, and the note's ZVF
// bytes compared with the loaded ones.
#include "widgets/SZevoVeveEdit.h"

#include "document/graphics/Graphics.h"
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/io/ZVHost.h"
#include "document/table/ZVTable.h"
#include "platform/Strings.h"
#include "tests/widgets/PagedViewSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <regex>

using namespace qzr;

namespace {

class PagedViewTables : public testing::Test {
protected:
  void SetUp() override {
    InitializeDocumentLayout();
    view = std::make_unique<TSZevoVeveEdit>();
    view->Host().Options() |= zvoCtrlJumps | zvoWantTabs | zvoAllowSelection;
    view->Host().ZVFOptions() = zvfoSaveBinary | zvfoSaveTextStyles | zvfoSaveParaStyles;
    view->resize(900, 700);
    view->show();
    view->setFocus();
  }
  void TearDown() override {
    view.reset();
    FinalizeDocumentLayout();
  }
  QWidget* Port() { return view->viewport(); }
  QPoint At(double x, double y) { return view->ViewportPoint({x, y}).toPoint(); }
  std::vector<uint8_t> Zvf() { return qzrtest::ViewZvf(*view); }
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
  std::unique_ptr<TSZevoVeveEdit> view;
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

TEST_F(PagedViewTables, EveryGridEditOfAnImportedTableUndoesAndRedoesByteForByte) {
  // A table of merged and plain cells pasted from RTF ("BIG" spans three columns, "TALL" two rows), then
  // each edit as a user makes it: the caret put in a cell or a block dragged with the mouse, the popup
  // menu's command or a key. Ctrl+Z gives back the note's ZVF byte for byte and Ctrl+Y the edited one, the
  // grid invariant holding after every step.
  const auto rtf = qzrtest::ReadAll(std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/fidelity/merged-cells.rtf");
  auto mime = std::make_unique<QMimeData>();
  mime->setData("text/rtf", QByteArray(reinterpret_cast<const char*>(rtf.data()), qsizetype(rtf.size())));
  QApplication::clipboard()->setMimeData(mime.release());
  view->Clear();
  view->Format();
  QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
  TZevoVeveZVData& doc = view->Host().Data();
  TZVTableItemInfo* table = nullptr;
  for (int i = 0; i < doc.ItemCount() && !table; ++i) table = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(i));
  ASSERT_NE(table, nullptr);
  const std::string pasted = "BIG BIG BIG TALL / a b c TALL";
  ASSERT_EQ(Grid(*table), pasted);
  ASSERT_TRUE(table->Rows().CheckInvariant());
  // A bold text style for the style step (the viewer offers none of its own; the editor's command is used).
  auto* bold = static_cast<TFontInfo*>(view->Style().TextStyles()->Add());
  bold->Assign(*view->Style().TextStyles()->GetItem(CellDoc(*table, 1, 0)->ItemObjectAt(0)->StyleNo));
  bold->Style = bold->Style | fsBold;
  const int boldNo = view->Style().TextStyles()->Count() - 1;
  view->Editor().ClearUndo();
  const std::vector<uint8_t> loaded = Zvf();

  auto point = [&](int r, int c) {
    int ox = 0, oy = 0;
    EXPECT_TRUE(view->CaretGeometry().DocOrigin(*CellDoc(*table, r, c), ox, oy));
    return At(ox + 3, oy + 5);
  };
  auto caretIn = [&](int r, int c) { QTest::mouseClick(Port(), Qt::LeftButton, {}, point(r, c)); };
  auto drag = [&](int r0, int c0, int r1, int c1) {
    QTest::mousePress(Port(), Qt::LeftButton, {}, point(r0, c0));
    QTest::mouseMove(Port(), point(r1, c1));
    QTest::mouseRelease(Port(), Qt::LeftButton, {}, point(r1, c1));
    ASSERT_EQ(view->Selection().CellTable(), table);
  };
  auto popup = [&](const char* caption) {
    std::unique_ptr<QMenu> menu = view->BuildContextMenu(QPoint(5, 5));
    for (QAction* a : menu->actions())
      if (a->text() == caption && a->isEnabled()) {
        a->trigger();
        return;
      }
    ADD_FAILURE() << caption << " is not offered";
  };
  struct TStep {
    const char* Name;
    std::function<void()> Edit;
    std::string After;
  };
  const std::vector<TStep> steps = {
      {"rows below a cell under a spanned one", [&] { caretIn(1, 0); popup("Insert Rows Below"); },
       "BIG BIG BIG TALL / a b c TALL / _ _ _ _"},
      {"rows above, through a tall cell", [&] { caretIn(1, 1); popup("Insert Rows Above"); },
       "BIG BIG BIG TALL / _ _ _ TALL / a b c TALL"},
      {"columns left, into the wide cell", [&] { caretIn(1, 1); popup("Insert Columns Left"); },
       "BIG BIG BIG BIG TALL / a _ b c TALL"},
      {"columns right of the tall cell", [&] { caretIn(0, 3); popup("Insert Columns Right"); },
       "BIG BIG BIG TALL _ / a b c TALL _"},
      {"a row that shortens the tall cell", [&] { caretIn(1, 2); popup("Delete Rows"); }, "BIG BIG BIG TALL"},
      {"a column that narrows the wide cell", [&] { caretIn(1, 1); popup("Delete Columns"); },
       "BIG BIG TALL / a c TALL"},
      {"merge a dragged block", [&] { drag(1, 0, 1, 1); popup("Merge Cells"); }, "BIG BIG BIG TALL / a a c TALL"},
      {"unmerge the wide cell", [&] { caretIn(0, 0); popup("Unmerge Cells"); }, "BIG _ _ TALL / a b c TALL"},
      {"unmerge the tall cell", [&] { caretIn(0, 3); popup("Unmerge Cells"); }, "BIG BIG BIG TALL / a b c _"},
      {"split a cell in two columns", [&] {
         caretIn(1, 1);
         view->EditDone(view->Editor().EditTable(*table, TZVEditor::teSplitVertically, 1));
       }, "BIG BIG BIG BIG TALL / a b _ c TALL"},
      {"clear a dragged block with Delete", [&] { drag(1, 1, 1, 2); QTest::keyClick(view.get(), Qt::Key_Delete); },
       "BIG BIG BIG TALL / a _ _ TALL"},
      {"bold over a dragged block", [&] { drag(0, 0, 1, 1); view->EditDone(view->Editor().ApplyTextStyle(boldNo)); },
       pasted},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    const int count = view->Editor().UndoCount();
    step.Edit();
    ASSERT_EQ(view->Editor().UndoCount(), count + 1);
    EXPECT_EQ(Grid(*table), step.After);
    EXPECT_TRUE(table->Rows().CheckInvariant());
    const std::vector<uint8_t> edited = Zvf();
    EXPECT_NE(edited, loaded);
    for (int round = 0; round < 2; ++round) {
      QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
      EXPECT_TRUE(table->Rows().CheckInvariant());
      EXPECT_EQ(Grid(*table), pasted);
      EXPECT_EQ(Zvf(), loaded);
      QTest::keyClick(view.get(), Qt::Key_Y, Qt::ControlModifier);
      EXPECT_TRUE(table->Rows().CheckInvariant());
      EXPECT_EQ(Grid(*table), step.After);
      EXPECT_EQ(Zvf(), edited);
    }
    QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(Zvf(), loaded);
  }
  // The bold step made the block's cells bold: their first text items took the new style, the rest kept.
  drag(0, 0, 1, 1);
  view->EditDone(view->Editor().ApplyTextStyle(boldNo));
  std::string styled;
  table->ForEachCell([&](TZVTableCellData& cell, int, int) { styled += cell.ItemObjectAt(0)->StyleNo == boldNo ? 'B' : '.'; });
  EXPECT_EQ(styled, "B.BBB"); // BIG, TALL, a, b, c: the block from BIG to b takes in BIG's columns, not TALL's
}

} // namespace
