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
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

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
  std::vector<uint8_t> Zvf() {
    TMemoryStream ms;
    EXPECT_TRUE(view->Host().ZVFSaveStream(ms, false));
    return ms.ToBytes();
  }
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
  view->Clear();
  doc.AppendUnicodeTextItem(u"Before", 0, 0);
  auto made = TZVTableItemInfo::CreateWithSize(4, 3, &doc);
  TZVTableItemInfo* table = made.get();
  table->ForEachCell([](TZVTableCellData& cell, int r, int c) {
    cell.ClearItems();
    cell.AppendUnicodeTextItem(u"r" + Utf8ToUtf16(std::to_string(r)) + u"c" + Utf8ToUtf16(std::to_string(c)), 0, 0);
  });
  doc.AppendItemObject({}, std::move(made));
  doc.AppendUnicodeTextItem(u"After", 0, 0);
  NormalizeDocument(doc, 0, true);
  view->Format();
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
  TZevoVeveZVData& doc = view->Host().Data();
  view->Clear();
  auto made = TZVTableItemInfo::CreateWithSize(2, 2, &doc);
  TZVTableItemInfo* table = made.get();
  table->ForEachCell([](TZVTableCellData& cell, int r, int c) {
    cell.ClearItems();
    cell.AppendUnicodeTextItem(u"r" + Utf8ToUtf16(std::to_string(r)) + u"c" + Utf8ToUtf16(std::to_string(c)), 0, 0);
  });
  doc.AppendItemObject({}, std::move(made));
  NormalizeDocument(doc, 0, true);
  view->Format();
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

} // namespace
