// The paged view's links, hover, hints, current item, focus and context menu, driven by QTest clicks and
// sent events (offscreen). Where a click must land on a link, its place comes from painting the page on
// the recording canvas, turned into viewport pixels at the zoom and scroll of the moment.
#include "widgets/SZevoVeveEdit.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/layout/ZVLooks.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVNote.h"
#include "document/io/ZVStartup.h"
#include "document/table/ZVTable.h"
#include "widgets/QtCursors.h"

#include "tests/support/PaintedText.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <climits>
#include <regex>

using namespace qzr;

namespace {

constexpr int kJump = 4; // "Jump 1" of the view's sheet

class PagedViewLinks : public testing::Test {
protected:
  void SetUp() override {
    InitializeDocumentLayout();
    view = std::make_unique<TSZevoVeveEdit>();
    view->resize(800, 600);
    view->Host().Options() |= zvoCtrlJumps | zvoWantTabs;
  }
  void TearDown() override {
    view.reset();
    FinalizeDocumentLayout();
  }

  TZevoVeveZVData& Doc() { return view->Host().Data(); }
  static int Add(TCustomZVData& doc, const std::u16string& text, int style = 0, bool more = false) {
    doc.AppendUnicodeTextItem(text, style, 0);
    const int i = doc.ItemCount() - 1;
    if (more) doc.ItemObjectAt(i)->SetContinuesPara(true);
    return i;
  }
  // "Some text " alpha, then a table whose cell holds a nested table whose cell holds charlie.
  void Build() {
    Add(Doc(), u"Some text ");
    alpha = Add(Doc(), u"alpha", kJump, true);
    auto table = TZVTableItemInfo::CreateWithSize(1, 2, &Doc());
    TZVTableCellData* c0 = table->GetCells(0, 0);
    c0->ClearItems();
    Add(*c0, u"cell");
    auto nested = TZVTableItemInfo::CreateWithSize(1, 1, c0);
    cell = nested->GetCells(0, 0);
    cell->ClearItems();
    charlie = Add(*cell, u"charlie", kJump);
    c0->AppendItemObject({}, std::move(nested));
    table->GetCells(0, 1)->ClearItems();
    Add(*table->GetCells(0, 1), u"plainword");
    Doc().AppendItemObject({}, std::move(table));
    view->Format();
  }
  // The page and page point where painting put text s.
  bool FindText(const std::string& s, int& page, int& x, int& y) {
    for (page = 0; page < view->PageCount(); ++page)
      if (qzrtest::FindPaintedText(view->Layout(), page, s, x, y)) return true;
    return false;
  }
  // Scrolls the page point (a few pixels into the text) into the viewport and answers where it shows.
  QPoint Show(int page, int x, int y) {
    const double scale = view->ZoomPercent() / 100.0;
    const double px = (x + 3) * scale, py = (double(page) * view->Layout().PageSetup().PageHeight + y + 4) * scale;
    view->horizontalScrollBar()->setValue(static_cast<int>(px) - 100);
    view->verticalScrollBar()->setValue(static_cast<int>(py) - 100);
    return QPoint(static_cast<int>(px) - view->horizontalScrollBar()->value(),
                  static_cast<int>(py) - view->verticalScrollBar()->value());
  }
  QPoint ShowText(const std::string& s) {
    int page, x, y;
    EXPECT_TRUE(FindText(s, page, x, y)) << s;
    return Show(page, x, y);
  }
  void Move(const QPoint& pos) {
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(view->viewport()->mapToGlobal(pos)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
  }

  std::unique_ptr<TSZevoVeveEdit> view;
  TZVTableCellData* cell = nullptr;
  int alpha = -1, charlie = -1;
};

} // namespace

TEST_F(PagedViewLinks, CtrlClickOnALinkInANestedCellRaisesItsIdAPlainClickDoesNot) {
  Build();
  view->show();
  QSignalSpy jumps(view.get(), &TSZevoVeveEdit::Jump);
  TCustomZVData* doc = nullptr;
  int itemNo = -1;
  for (int zoom : {100, 250}) {
    SCOPED_TRACE(zoom);
    view->SetZoomPercent(zoom);
    jumps.clear();
    const QPoint at = ShowText("charlie");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(jumps.count(), 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    ASSERT_EQ(jumps.count(), 1);
    const int id = jumps.at(0).at(0).toInt();
    EXPECT_EQ(id, 1); // alpha is 0
    ASSERT_TRUE(view->JumpLocation(id, doc, itemNo));
    EXPECT_EQ(doc, cell);
    EXPECT_EQ(itemNo, charlie);
    // The body's link, with Ctrl.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, ShowText("alpha"));
    ASSERT_EQ(jumps.count(), 2);
    EXPECT_EQ(jumps.at(1).at(0).toInt(), 0);
  }
  // Without zvoCtrlJumps a plain click follows the link; a right click never does.
  view->Host().Options() &= ~zvoCtrlJumps;
  jumps.clear();
  const QPoint at = ShowText("charlie");
  QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, at);
  EXPECT_EQ(jumps.count(), 0);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(jumps.count(), 1);
  // Down on a link and up elsewhere follows nothing.
  QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at + QPoint(0, 300));
  EXPECT_EQ(jumps.count(), 1);
  // JumpLocation of the body's link; nothing for ids no link bears.
  ASSERT_TRUE(view->JumpLocation(0, doc, itemNo));
  EXPECT_EQ(doc, &Doc());
  EXPECT_EQ(itemNo, alpha);
  for (int unknown : {-1, 2, 1000, INT_MAX, INT_MIN}) {
    EXPECT_FALSE(view->JumpLocation(unknown, doc, itemNo)) << unknown;
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(itemNo, -1);
  }
}

TEST_F(PagedViewLinks, CtrlClickOnALinkInAFootnotesTextRaisesItsIdInDocumentOrder) {
  Add(Doc(), u"Lead ");
  const int lead = Add(Doc(), u"leadlink", kJump, true);
  auto foot = std::make_unique<TZVFootnoteItemInfo>(&Doc(), 0, 1, false);
  TZVNoteData* note = foot->Document.get();
  Add(*note, u"see ");
  const int inNote = Add(*note, u"notelink", kJump, true);
  Doc().AppendItemObject({}, std::move(foot));
  Doc().ItemObjectAt(Doc().ItemCount() - 1)->SetContinuesPara(true);
  Doc().AddSeqItemToList(Doc().CountItems() - 1);
  const int tail = Add(Doc(), u"taillink", kJump);
  view->Format();
  view->show();
  QSignalSpy jumps(view.get(), &TSZevoVeveEdit::Jump);
  for (int zoom : {100, 250}) {
    SCOPED_TRACE(zoom);
    view->SetZoomPercent(zoom);
    jumps.clear();
    const QPoint at = ShowText("notelink");
    // Over it the jump cursor; a plain click places the caret in the note's text, Ctrl+click follows.
    Move(at);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(jumps.count(), 0);
    EXPECT_TRUE(view->Layout().IsNoteText(&view->Selection().Doc()));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    ASSERT_EQ(jumps.count(), 1);
    EXPECT_EQ(jumps.at(0).at(0).toInt(), 1); // after the lead's 0, before the tail's 2
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, ShowText("taillink"));
    ASSERT_EQ(jumps.count(), 2);
    EXPECT_EQ(jumps.at(1).at(0).toInt(), 2);
  }
  TCustomZVData* doc = nullptr;
  int itemNo = -1;
  const std::pair<TCustomZVData*, int> expected[] = {{&Doc(), lead}, {note, inNote}, {&Doc(), tail}};
  for (int id = 0; id < 3; ++id) {
    ASSERT_TRUE(view->JumpLocation(id, doc, itemNo)) << id;
    EXPECT_EQ(doc, expected[id].first) << id;
    EXPECT_EQ(itemNo, expected[id].second) << id;
  }
  EXPECT_FALSE(view->JumpLocation(3, doc, itemNo));
}

TEST_F(PagedViewLinks, HoverShowsTheJumpCursorTheHoverLookAndTheItemHint) {
  Build();
  view->Host().Options() |= zvoShowItemHints;
  cell->ItemObjectAt(charlie)->Hint = u"Go there";
  view->show();
  const QPoint on = ShowText("charlie");
  Move(on);
  EXPECT_TRUE(view->HoverItem().Is(cell, charlie));
  EXPECT_EQ(view->viewport()->cursor().shape(), ZVCursorToQt(view->Style().JumpCursor()).shape());
  EXPECT_EQ(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(view->viewport()->toolTip(), QString("Go there"));
  // Plain text: no jump cursor, no hint.
  Move(ShowText("plainword"));
  EXPECT_NE(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(view->viewport()->toolTip().isEmpty());
  EXPECT_FALSE(view->HoverItem().Is(cell, charlie));
  // Leaving the viewport forgets the item under the mouse.
  Move(ShowText("alpha"));
  EXPECT_TRUE(view->HoverItem().Is(&Doc(), alpha));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(view->viewport(), &leave);
  EXPECT_EQ(view->HoverItem().Doc, nullptr);
  EXPECT_NE(view->viewport()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(PagedViewLinks, TheHoveredLinkIsDrawnInTheHoverColour) {
  Build();
  view->Style().HoverColor = static_cast<TColor>(0x0000FF); // red
  view->show();
  const QPoint on = ShowText("charlie");
  auto redPixels = [&] {
    const QImage image = view->viewport()->grab().toImage();
    int red = 0;
    for (int y = std::max(0, on.y() - 20); y < std::min(image.height(), on.y() + 20); ++y)
      for (int x = std::max(0, on.x() - 10); x < std::min(image.width(), on.x() + 60); ++x) {
        const QColor c = image.pixelColor(x, y);
        red += c.red() > 150 && c.green() < 100 && c.blue() < 100;
      }
    return red;
  };
  EXPECT_EQ(redPixels(), 0);
  Move(on);
  EXPECT_GT(redPixels(), 10);
  Move(QPoint(2, 2)); // in the page's margin
  EXPECT_EQ(redPixels(), 0);
}

TEST_F(PagedViewLinks, AClickOnAControlMakesItTheCurrentItemAndFocusStaysInTheView) {
  Build();
  auto item = std::make_unique<TZVControlItemInfo>(&Doc());
  item->Control = std::make_unique<TZVPlaceholderControl>(u"TButton");
  item->Control->Width = 60;
  item->Control->Height = 20;
  Doc().AppendItemObject({}, std::move(item));
  const int control = Doc().ItemCount() - 1;
  view->Format();
  QWidget window;
  auto* box = new QHBoxLayout(&window);
  view->setParent(&window);
  box->addWidget(view.get());
  auto* edit = new QLineEdit(&window);
  box->addWidget(edit);
  window.resize(900, 600);
  window.show();
  view->setFocus();
  // The control's box: the last line's piece.
  const TZVLinePiece& piece = Doc().Pieces[static_cast<size_t>(Doc().Lines.back().FirstPiece)];
  ASSERT_EQ(piece.ItemNo, control);
  const TZVPageSetup page = view->Layout().PageSetup();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                    Show(0, page.MarginLeft + piece.Left + 5, page.MarginTop + piece.Top + 5) - QPoint(3, 4));
  EXPECT_TRUE(view->CurrentItem().Is(&Doc(), control));
  // Tab reaches the view (without zvoWantTabs it walks the document's links) and never the line edit.
  view->Host().Options() &= ~zvoWantTabs;
  QTest::keyClick(view.get(), Qt::Key_Tab);
  EXPECT_EQ(Doc().FocusedItemNo, alpha);
  QTest::keyClick(view.get(), Qt::Key_Tab);
  EXPECT_EQ(Doc().FocusedItemNo, 2); // the table: charlie in its nested cell
  QTest::keyClick(view.get(), Qt::Key_Tab);
  EXPECT_EQ(Doc().FocusedItemNo, control); // a control takes the focus itself
  QTest::keyClick(view.get(), Qt::Key_Tab);
  EXPECT_EQ(Doc().FocusedItemNo, alpha); // round again
  QTest::keyClick(view.get(), Qt::Key_Backtab);
  EXPECT_EQ(Doc().FocusedItemNo, control);
  EXPECT_FALSE(edit->hasFocus());
  view->Host().Options() |= zvoWantTabs;
  QTest::keyClick(view.get(), Qt::Key_Tab);
  EXPECT_EQ(Doc().FocusedItemNo, control);
  EXPECT_FALSE(edit->hasFocus());
  view->DropFocus();
  EXPECT_EQ(Doc().FocusedItemNo, -1);
  view->setParent(nullptr);
}

TEST_F(PagedViewLinks, TheContextMenuGetsThePainterEntriesThenThePopupMenuEntries) {
  Build();
  view->show();
  // A painter over "harl" of charlie.
  TCustomZVItemInfo* link = cell->ItemObjectAt(charlie);
  link->WordPainters = std::make_unique<TZVWordPainterList>();
  link->WordPainters->Add(std::make_unique<TZVWordPainter>(2, 4));
  int popups = 0;
  view->OnPopupMenu = [&](QMenu& menu) {
    ++popups;
    menu.addAction("Select all");
  };
  view->OnWordPainterPopup = [&](QMenu& menu, TCustomZVData* doc, int itemNo, TZVWordPainter& painter) {
    EXPECT_EQ(doc, cell);
    EXPECT_EQ(itemNo, charlie);
    menu.addAction(QString("Painter %1").arg(painter.StartOffs));
  };
  auto texts = [](QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions())
      if (!a->isSeparator()) out << a->text();
    return out;
  };
  // The view's own edit commands stand between the painters' entries and the caller's.
  const QStringList edits = {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete"};
  int page, x, y;
  ASSERT_TRUE(FindText("charlie", page, x, y));
  const QPoint onC = Show(page, x, y) - QPoint(3, 4) + QPoint(2, 4); // over "c": no painter
  EXPECT_EQ(texts(*view->BuildContextMenu(onC)), edits + QStringList({"Select all"}));
  const QPoint onH = onC + QPoint(view->ZoomPercent() / 100 * 9, 0); // over "h"
  EXPECT_EQ(texts(*view->BuildContextMenu(onH)), QStringList({"Painter 2"}) + edits + QStringList({"Select all"}));
  EXPECT_EQ(texts(*view->BuildContextMenu(QPoint(-5, -5))), edits + QStringList({"Select all"}));
  // The real event opens the menu; it is closed as soon as it shows.
  popups = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (QWidget* w = QApplication::activePopupWidget()) w->close();
  });
  closer.start(10);
  QContextMenuEvent event(QContextMenuEvent::Mouse, onH, view->viewport()->mapToGlobal(onH));
  QApplication::sendEvent(view->viewport(), &event);
  EXPECT_EQ(popups, 1);
}

TEST_F(PagedViewLinks, ClicksBesideAndBetweenPagesAndOnAnEmptyDocumentDoNothing) {
  QSignalSpy jumps(view.get(), &TSZevoVeveEdit::Jump);
  view->show();
  auto poke = [&](const QPoint& at) {
    Move(at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    (void)view->BuildContextMenu(at);
  };
  // Nothing formatted yet, then an empty document.
  poke(QPoint(50, 50));
  view->Format();
  poke(QPoint(50, 50));
  TCustomZVData* doc;
  int itemNo;
  EXPECT_FALSE(view->JumpLocation(0, doc, itemNo));
  // A document of several pages.
  for (int i = 0; i < 120; ++i) Add(Doc(), u"line of text");
  Add(Doc(), u"last", kJump);
  view->Format();
  ASSERT_GE(view->PageCount(), 2);
  for (int zoom : {10, 500}) {
    view->SetZoomPercent(zoom);
    const int pageHeight = static_cast<int>(1123 * zoom / 100.0);
    const int pageWidth = static_cast<int>(794 * zoom / 100.0);
    for (int v : {0, view->verticalScrollBar()->maximum()}) {
      view->verticalScrollBar()->setValue(v);
      for (const QPoint& at : {QPoint(pageWidth + 5, 10), QPoint(5, pageHeight - v), QPoint(5, pageHeight - v - 1),
                               QPoint(view->viewport()->width() - 1, view->viewport()->height() - 1), QPoint(-1, -1),
                               QPoint(0, 0)})
        poke(at);
    }
  }
  EXPECT_EQ(jumps.count(), 0);
  view->Clear();
  poke(QPoint(20, 20));
  EXPECT_EQ(jumps.count(), 0);
}
