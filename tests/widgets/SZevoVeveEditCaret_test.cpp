// The paged view's caret and selection driven as a user drives them (QTest clicks and keys, offscreen) on
// the sample notes: the selected text against each note's selected form written by the sample generator,
// clicks on the boxes of the layout's listing at two zooms against Qt's own font metrics, keyboard walks,
// the clipboard's three forms (the ZVF read back by our reader), checkpoint moves, and bad input.
#include "widgets/SZevoVeveEdit.h"

#include "document/graphics/Graphics.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVNote.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "document/zvf/ZVFListing.h"
#include "document/zvf/ZVFReader.h"
#include "platform/Strings.h"
#include "tests/support/PaintedText.h"
#include "tests/support/ShownText.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/PagedViewSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextOption>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>

using namespace qzr;

namespace {

const char* const kSampleNames[] = {"text", "pictures", "lists", "notes", "variants"};

class PagedViewCaret : public qzrtest::PagedViewTest {
protected:
  // As the note viewer has it: a plain click on a link places the caret, Tab is the editor's.
  PagedViewCaret() : PagedViewTest(zvoCtrlJumps | zvoWantTabs) {}
  void Load(const std::string& file) {
    ASSERT_TRUE(qzrtest::LoadSampleNote(*view, file));
    view->Format();
  }
  std::vector<TZVCaretPos> WalkWithKeys(Qt::Key key) {
    std::vector<TZVCaretPos> out{view->Selection().Caret()};
    for (int guard = 0; guard < 20000; ++guard) {
      QTest::keyClick(view.get(), key);
      if (view->Selection().Caret() == out.back()) break;
      out.push_back(view->Selection().Caret());
    }
    return out;
  }
};

UnicodeString SelectedForm(const std::string& name) {
  const auto bytes = qzrtest::ReadAll(qzrtest::SampleNotesDir() + name + ".sel.txt");
  return Utf8ToUtf16(std::string(bytes.begin(), bytes.end()));
}

} // namespace

TEST_F(PagedViewCaret, SelectedTextIsASliceOfEachNotesSelectedForm) {
  std::mt19937 random(43);
  for (const char* name : kSampleNames)
    for (const char* form : {".zvf", ".bin.zvf"}) {
      SCOPED_TRACE(std::string(name) + form);
      Load(std::string(name) + form);
      // The view keeps what the viewer keeps: without a control class and the bullets' image list the
      // pictures sample loses three items, and its selected text is then only checked against itself.
      UnicodeString expected = SelectedForm(name);
      const auto plain = qzrtest::ReadAll(qzrtest::SampleNotesDir() + name + ".shown.txt");
      view->SelectAll();
      if (qzrtest::ShownText(view->Host().Data()) == std::string(plain.begin(), plain.end())) {
        EXPECT_EQ(view->SelectedText(), expected);
      }
      else
        expected = view->SelectedText();
      // The places of the note and where each stands in the selected form.
      view->SetSelectionBounds(0, 0, 0, 0);
      const std::vector<TZVCaretPos> places = WalkWithKeys(Qt::Key_Right);
      ASSERT_GT(places.size(), 2u);
      std::vector<size_t> at;
      for (const TZVCaretPos& p : places) {
        view->SetSelectionBounds(0, 0, p.Item, p.Offs);
        at.push_back(view->SelectedText().size());
      }
      EXPECT_EQ(at.back(), expected.size());
      for (int k = 0; k < 60; ++k) {
        size_t a = random() % places.size(), b = random() % places.size();
        view->SetSelectionBounds(places[a].Item, places[a].Offs, places[b].Item, places[b].Offs);
        if (a > b) std::swap(a, b);
        EXPECT_EQ(view->SelectedText(), expected.substr(at[a], at[b] - at[a]));
      }
    }
}

TEST_F(PagedViewCaret, ClicksOnListingBoxesLandOnTheirItemAndOffset) {
  static QImage device = [] {
    QImage i(1, 1, QImage::Format_RGB32);
    i.setDotsPerMeterX(3780);
    i.setDotsPerMeterY(3780);
    return i;
  }();
  QTextOption design;
  design.setUseDesignMetrics(true);
  const std::regex box(R"(^   text item=(\d+) offs=(\d+) len=(\d+) x=(-?\d+) y=(-?\d+) w=(\d+) h=(\d+) ")");
  int clicked = 0;
  for (const char* name : {"text.zvf", "lists.zvf", "notes.zvf"})
    for (int zoom : {100, 250}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(zoom));
      Load(name);
      view->SetZoomPercent(zoom);
      view->verticalScrollBar()->setValue(0);
      view->horizontalScrollBar()->setValue(0);
      TZevoVeveZVData& doc = view->Host().Data();
      std::istringstream listing(view->Layout().Listing());
      std::string line;
      int page = 0;
      bool inBody = false;
      while (std::getline(listing, line)) {
        if (line.rfind("page ", 0) == 0) ++page;
        // The body's bands; the notes' texts at a page's foot are no place of the caret.
        if (line.rfind(" band", 0) == 0) inBody = true;
        if (line.rfind(" footnote", 0) == 0 || line.rfind(" endnote", 0) == 0) inBody = false;
        std::smatch m;
        if (page != 1 || !inBody || !std::regex_search(line, m, box)) continue;
        const int item = std::stoi(m[1]), offs = std::stoi(m[2]), len = std::stoi(m[3]);
        const int x = std::stoi(m[4]), y = std::stoi(m[5]), h = std::stoi(m[7]);
        TCustomZVItemInfo* it = doc.ItemObjectAt(item);
        if (len < 3 || !it->IsTextItem() || doc.ItemUsesSymbolFont(item)) continue;
        view->verticalScrollBar()->setValue(std::max(0, y * zoom / 100 - 50));
        const UnicodeString text = doc.ItemTextAt(item);
        const int k = 2; // after the piece's second character
        const TFontInfo* style = static_cast<TZVStyle&>(*doc.GetStyleSheet()).TextStyles()->GetItem(
            doc.EffectiveTextStyle(it->StyleNo, it->ParaNo));
        QFont font(QString::fromStdU16String(style->FontName));
        font.setPointSizeF(style->Size);
        font.setBold(style->Style & fsBold);
        font.setItalic(style->Style & fsItalic);
        font.setHintingPreference(QFont::PreferNoHinting);
        font.setKerning(false);
        const double advance = QFontMetricsF(font, &device)
                                   .horizontalAdvance(QString::fromStdU16String(text.substr(offs, k)), design);
        QTest::mouseClick(Port(), Qt::LeftButton, {}, At(x + advance + 0.4, y + h / 2.0));
        EXPECT_EQ(view->CaretItemNo(), item) << line;
        EXPECT_EQ(view->CaretOffset(), offs + k + 1) << line;
        TZVRect caret;
        ASSERT_TRUE(view->CaretGeometry().CaretRect(view->Selection().Caret(), caret));
        EXPECT_NEAR(caret.Left, x + advance, 1.0) << line;
        ++clicked;
      }
    }
  EXPECT_GT(clicked, 20);
}

TEST_F(PagedViewCaret, KeyboardWalksMeetEveryPositionOnceEachWay) {
  for (const char* name : {"text.zvf", "lists.zvf", "pictures.zvf"}) {
    SCOPED_TRACE(name);
    Load(name);
    const std::vector<TZVCaretPos> right = WalkWithKeys(Qt::Key_Right);
    QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
    const std::vector<TZVCaretPos> left = WalkWithKeys(Qt::Key_Left);
    EXPECT_EQ(right, std::vector<TZVCaretPos>(left.rbegin(), left.rend()));
    std::set<std::pair<int, int>> distinct;
    for (const TZVCaretPos& p : right) distinct.insert({p.Item, p.Offs});
    EXPECT_EQ(distinct.size(), right.size());
    // Each place has its own linear position, and setting it puts the caret back.
    for (const TZVCaretPos& p : right) {
      view->SetSelectionBounds(p.Item, p.Offs, p.Item, p.Offs);
      const int64_t n = view->LinearCaretPosition();
      view->SetLinearCaretPosition(n);
      EXPECT_EQ(view->Selection().Caret(), p);
    }
  }
}

TEST_F(PagedViewCaret, CopyPutsTextZVFAndALonePicture) {
  Load("text.zvf");
  view->SelectAll();
  QApplication::clipboard()->clear();
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  // The text export of the selection with LF line ends.
  const auto exported = qzrtest::ReadAll(qzrtest::SampleNotesDir() + "text.txt");
  std::string plain;
  for (size_t i = 0; i < exported.size(); ++i)
    if (!(exported[i] == '\r' && i + 1 < exported.size() && exported[i + 1] == '\n')) plain += char(exported[i]);
  EXPECT_EQ(mime->text().toStdString(), plain);
  const auto shown = qzrtest::ReadAll(qzrtest::SampleNotesDir() + "text.shown.txt");
  const std::string expected(shown.begin(), shown.end());
  ASSERT_TRUE(mime->hasFormat("application/x-zevoveve"));
  const QByteArray zvf = mime->data("application/x-zevoveve");
  TMemoryStream ms;
  ms.WriteBuffer(zvf.constData(), zvf.size());
  ms.SetPosition(0);
  TZVStyle sheet;
  TCustomZevoVeve copy;
  copy.SetStyle(&sheet);
  copy.Data().ZVFOptions = ZVFReadEverythingOptions;
  TColor color = clNone;
  ASSERT_TRUE(ZVFLoadStream(copy.Data(), ms, color, nullptr, nullptr, nullptr));
  EXPECT_EQ(qzrtest::ShownText(copy.Data()), expected);
  // The RTF of the selection goes along, as text/rtf and under its Windows name.
  const QByteArray rtf = QApplication::clipboard()->mimeData()->data("text/rtf");
  EXPECT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.left(100).toStdString();
  EXPECT_TRUE(rtf.contains("Plain 8-bit text")) << rtf.toStdString();
  EXPECT_EQ(QApplication::clipboard()->mimeData()->data("application/x-qt-windows-mime;value=\"Rich Text Format\""), rtf);
  // Ctrl+Insert copies too; nothing selected copies nothing.
  QApplication::clipboard()->clear();
  QTest::keyClick(view.get(), Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat("application/x-zevoveve"));
  QApplication::clipboard()->clear();
  view->SetSelectionBounds(1, 2, 1, 2);
  view->CopyToClipboard();
  const QMimeData* empty = QApplication::clipboard()->mimeData();
  EXPECT_TRUE(!empty || !empty->hasText());
  // A picture alone goes as an image as well.
  Load("pictures.zvf");
  TZevoVeveZVData& doc = view->Host().Data();
  int picture = -1;
  for (int i = 0; i < doc.ItemCount() && picture < 0; ++i)
    if (doc.ItemObjectAt(i)->GetPicture() && doc.ItemObjectAt(i)->StyleNo == -3) picture = i;
  ASSERT_GE(picture, 0);
  view->SetSelectionBounds(picture, 0, picture, 1);
  view->CopyToClipboard();
  EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasImage());
  view->SetSelectionBounds(0, 1, picture, 1);
  view->CopyToClipboard();
  EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasImage());
}

// Every form the copy puts on the clipboard, byte for byte, for the whole of each sample note and for a
// lone picture: the digests were taken from the copy as it was before it was made faster, so a faster copy
// must land exactly the same bytes.
TEST_F(PagedViewCaret, CopyKeepsEveryFormsBytes) {
  std::map<std::string, std::string> expected;
  {
    std::ifstream in(std::string(QZR_SOURCE_DIR) + "/tests/data/clipboard/copies.sha256");
    // A line is the digest, a blank, then the sample and the format (format names hold blanks).
    std::string line;
    while (std::getline(in, line))
      if (line.size() > 65) expected[line.substr(65)] = line.substr(0, 64);
  }
  ASSERT_FALSE(expected.empty());
  std::map<std::string, std::string> actual;
  auto take = [&](const std::string& name) {
    const std::unique_ptr<QMimeData> mime = view->SelectionMimeData();
    ASSERT_NE(mime, nullptr) << name;
    for (const QString& format : mime->formats()) {
      QByteArray bytes = mime->data(format);
      if (format == "application/x-qt-image") {
        const QImage image = qvariant_cast<QImage>(mime->imageData()).convertToFormat(QImage::Format_ARGB32);
        bytes = QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
      }
      // The RTF's list ids are drawn at random for every write.
      if (bytes.startsWith("{\\rtf"))
        bytes = QByteArray::fromStdString(
            std::regex_replace(bytes.toStdString(), std::regex(R"(\\(listtemplateid|listid)-?[0-9]+)"), "\\$1"));
      actual[name + "|" + format.toStdString()] =
          QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    }
  };
  for (const char* sample : kSampleNames) {
    Load(std::string(sample) + ".zvf");
    view->SelectAll();
    take(sample);
  }
  TZevoVeveZVData& doc = view->Host().Data();
  Load("pictures.zvf");
  for (int i = 0; i < doc.ItemCount(); ++i)
    if (doc.ItemObjectAt(i)->GetPicture() && doc.ItemObjectAt(i)->StyleNo == -3) {
      view->SetSelectionBounds(i, 0, i, 1);
      take("picture");
      break;
    }
  std::string listing;
  for (const auto& [key, digest] : actual) listing += digest + " " + key + "\n";
  EXPECT_EQ(actual, expected) << listing;
}

TEST_F(PagedViewCaret, MouseSelectsByCharactersWordsLinesAndKeepsItForTheContextMenu) {
  Load("text.zvf");
  TZevoVeveZVData& doc = view->Host().Data();
  // The first line's box: "Sample of texts".
  TZVRect first;
  ASSERT_TRUE(view->CaretGeometry().LineRect(doc, 0, first));
  const double y = (first.Top + first.Bottom) / 2.0;
  QSignalSpy selection(view.get(), &TSZevoVeveEdit::SelectionChanged);
  QSignalSpy caret(view.get(), &TSZevoVeveEdit::CaretMoved);
  QTest::mouseDClick(Port(), Qt::LeftButton, {}, At(first.Left + 3, y));
  EXPECT_EQ(view->SelectedText(), u"Sample");
  EXPECT_GT(selection.count(), 0);
  EXPECT_GT(caret.count(), 0);
  // A right click inside the selection keeps it; outside it moves the caret.
  QTest::mouseClick(Port(), Qt::RightButton, {}, At(first.Left + 8, y));
  EXPECT_EQ(view->SelectedText(), u"Sample");
  QTest::mouseClick(Port(), Qt::RightButton, {}, At(first.Right - 2, y));
  EXPECT_FALSE(view->HasSelection());
  // Click, then Shift+click: characters.
  QTest::mouseClick(Port(), Qt::LeftButton, {}, At(first.Left + 1, y));
  QTest::mouseClick(Port(), Qt::LeftButton, Qt::ShiftModifier, At(first.Right, y));
  EXPECT_EQ(view->SelectedText(), u"Sample of texts");
  // The left margin selects the line.
  QTest::mouseClick(Port(), Qt::LeftButton, {}, At(view->Layout().PageSetup().MarginLeft / 2.0, y));
  EXPECT_EQ(view->SelectedText(), u"Sample of texts");
  // Shift+Right extends, Right collapses.
  view->SetSelectionBounds(0, 1, 0, 1);
  QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(view->SelectedText(), u"Sample ");
  QTest::keyClick(view.get(), Qt::Key_Right);
  EXPECT_FALSE(view->HasSelection());
  // Keys that change the text go to the editor and undo puts it back; Tab keeps the focus in the view.
  QLineEdit other(view.get()); // somewhere Tab could go
  other.show();
  QApplication::setActiveWindow(view.get());
  view->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }));
  const UnicodeString before = doc.ItemTextAt(0);
  for (Qt::Key key : {Qt::Key_A, Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_Return, Qt::Key_Tab})
    QTest::keyClick(view.get(), key);
  EXPECT_NE(doc.ItemTextAt(0), before);
  EXPECT_TRUE(view->hasFocus());
  while (view->Undo()) {
  }
  EXPECT_EQ(doc.ItemTextAt(0), before);
}

TEST_F(PagedViewCaret, WheelScrollsAndNeverZooms) {
  Load("text.zvf");
  view->SetZoomPercent(500);
  QWheelEvent down(QPointF(50, 50), Port()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, -120), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(Port(), &down);
  EXPECT_GT(view->verticalScrollBar()->value(), 0);
  QWheelEvent ctrl(QPointF(50, 50), Port()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(Port(), &ctrl);
  EXPECT_EQ(view->ZoomPercent(), 500);
}

TEST_F(PagedViewCaret, CheckpointMovesTheCaretAndScrollsItsLineToTheTop) {
  Load("text.zvf");
  view->SetZoomPercent(500);
  TZevoVeveZVData& doc = view->Host().Data();
  ASSERT_TRUE(view->MoveCaretToCheckpoint(u"MIDDLE"));
  const TCustomZVItemInfo* item = doc.ItemObjectAt(view->CaretItemNo());
  ASSERT_NE(item->Checkpoint, nullptr);
  EXPECT_EQ(item->Checkpoint->Name, u"middle");
  TZVRect line;
  ASSERT_TRUE(view->CaretGeometry().LineRect(doc, view->CaretGeometry().LineOf(view->Selection().Caret()), line));
  EXPECT_EQ(view->verticalScrollBar()->value(), line.Top * 5);
  const TZVCaretPos at = view->Selection().Caret();
  EXPECT_FALSE(view->MoveCaretToCheckpoint(u"nowhere"));
  EXPECT_FALSE(view->MoveCaretToCheckpoint(UnicodeString(100000, u'm')));
  EXPECT_EQ(view->Selection().Caret(), at);
}

TEST_F(PagedViewCaret, BadInputIsClampedOrIgnored) {
  Load("lists.zvf");
  // Items, offsets and linear positions out of range.
  view->SetSelectionBounds(-5, -5, 100000, 100000);
  EXPECT_EQ(view->CaretItemNo(), view->ItemCount() - 1);
  EXPECT_EQ(view->CaretOffset(), view->OffsetAfterItem(view->ItemCount() - 1));
  EXPECT_EQ(view->OffsetBeforeItem(-3), view->OffsetBeforeItem(0));
  view->SetLinearCaretPosition(-100);
  EXPECT_EQ(view->LinearCaretPosition(), 0);
  view->SetLinearCaretPosition(INT64_MAX);
  EXPECT_EQ(view->CaretItemNo(), view->ItemCount() - 1);
  EXPECT_FALSE(view->IsCellEdited());
  // Clicks beside and between pages at 10 % and 500 %.
  for (int zoom : {10, 500}) {
    view->SetZoomPercent(zoom);
    for (int y : {-50, 0, 5, 300, 699, 2000})
      for (int x : {-50, 0, 3, 450, 899, 5000}) {
        QTest::mouseClick(Port(), Qt::LeftButton, {}, QPoint(x, y));
        QTest::mouseMove(Port(), QPoint(x + 7, y + 9));
        EXPECT_EQ(ClampPos(view->Selection().Caret()), view->Selection().Caret());
      }
  }
  // Positions left stale by a reload and a clear, and an empty document.
  view->SetSelectionBounds(3, 1, 5, 2);
  Load("notes.zvf");
  EXPECT_FALSE(view->HasSelection());
  view->Clear();
  view->Format();
  view->SelectAll();
  EXPECT_EQ(view->SelectedText(), u"");
  for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_End})
    QTest::keyClick(view.get(), key, Qt::ShiftModifier);
  QTest::mouseClick(Port(), Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_EQ(view->CaretItemNo(), 0);
}

TEST_F(PagedViewCaret, TablesSelectBlocksColumnsRowsAndWholeAndTabMovesBetweenCells) {
  TZevoVeveZVData& doc = view->Host().Data();
  view->Host().Options() |= zvoAllowSelection;
  TZVTableItemInfo* table = qzrtest::ShowNamedCellsTable(*view, 3, 3);
  auto inCell = [&](int r, int c) {
    int ox = 0, oy = 0;
    EXPECT_TRUE(view->CaretGeometry().DocOrigin(*CellDoc(*table, r, c), ox, oy));
    return At(ox + 3, oy + 5);
  };
  // A drag from one cell into another selects the block between them; arrows widen it.
  QTest::mousePress(Port(), Qt::LeftButton, {}, inCell(0, 0));
  QTest::mouseMove(Port(), inCell(1, 1));
  QTest::mouseRelease(Port(), Qt::LeftButton, {}, inCell(1, 1));
  EXPECT_EQ(view->SelectedText(), u"r0c0\r\nr0c1\r\nr1c0\r\nr1c1");
  QTest::keyClick(view.get(), Qt::Key_Right);
  EXPECT_EQ(view->SelectedText(), u"r0c0\r\nr0c1\r\nr0c2\r\nr1c0\r\nr1c1\r\nr1c2");
  // The table's top edge selects a column, its left edge a row.
  const TZVLinePiece& piece = doc.Pieces[static_cast<size_t>(table->FirstDrawItem)];
  int ox = 0, oy = 0;
  ASSERT_TRUE(view->CaretGeometry().DocOrigin(*CellDoc(*table, 0, 1), ox, oy));
  TZVRect line;
  ASSERT_TRUE(view->CaretGeometry().LineRect(doc, view->CaretGeometry().LineOf({&doc, 1, 0}), line));
  ASSERT_GT(table->FormattingInfo().RowStarts[0], 0);
  // The table's box starts at its line's top plus the piece's offset in the line.
  const double tableTop = line.Top + (piece.Top - doc.Lines[static_cast<size_t>(view->CaretGeometry().LineOf({&doc, 1, 0}))].Top);
  QTest::mouseClick(Port(), Qt::LeftButton, {}, At(ox + 3, tableTop + 0.5));
  EXPECT_EQ(view->SelectedText(), u"r0c1\r\nr1c1\r\nr2c1");
  ASSERT_TRUE(view->CaretGeometry().DocOrigin(*CellDoc(*table, 2, 0), ox, oy));
  QTest::mouseClick(Port(), Qt::LeftButton, {}, At(line.Left + 0.5, oy + 3));
  EXPECT_EQ(view->SelectedText(), u"r2c0\r\nr2c1\r\nr2c2");
  // Tab and Shift+Tab go from cell to cell and stay in the table.
  QTest::mouseClick(Port(), Qt::LeftButton, {}, inCell(0, 0));
  EXPECT_TRUE(view->IsCellEdited());
  QTest::keyClick(view.get(), Qt::Key_Tab);
  QTest::keyClick(view.get(), Qt::Key_Tab);
  EXPECT_EQ(&view->Selection().Doc(), CellDoc(*table, 0, 2));
  QTest::keyClick(view.get(), Qt::Key_Backtab);
  EXPECT_EQ(&view->Selection().Doc(), CellDoc(*table, 0, 1));
  // A selection from before the table to after it holds the table whole.
  ASSERT_TRUE(view->CaretGeometry().LineRect(doc, 0, line));
  QTest::mouseClick(Port(), Qt::LeftButton, {}, At(line.Left + 1, line.Top + 2));
  ASSERT_TRUE(view->CaretGeometry().LineRect(doc, static_cast<int>(doc.Lines.size()) - 1, line));
  QTest::mouseClick(Port(), Qt::LeftButton, Qt::ShiftModifier, At(line.Right, line.Top + 2));
  EXPECT_EQ(view->SelectedText(),
            u"Before\r\nr0c0\r\nr0c1\r\nr0c2\r\nr1c0\r\nr1c1\r\nr1c2\r\nr2c0\r\nr2c1\r\nr2c2\r\nAfter");
  EXPECT_TRUE(IsInDocumentSelection(view->Selection(), *table));
}

// The caret put before a table with the keys, and after it, as the view paints it with the focus: as tall
// as the line of the cell beside it and as the caret beside text of the same size, not as the whole table.
TEST_F(PagedViewCaret, TheCaretBesideATableIsAsTallAsTheLineBesideIt) {
  Load("tables.zvf");
  // The caret is painted while the view has the focus.
  view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  view->setFocus();
  ASSERT_TRUE(view->hasFocus());
  TZevoVeveZVData& doc = view->Host().Data();
  auto* table = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(1));
  ASSERT_NE(table, nullptr);
  TZVCaretGeometry& geometry = view->CaretGeometry();
  TZVRect textCaret, tableLine;
  ASSERT_TRUE(geometry.CaretRect({&doc, 0, 3}, textCaret)); // in "Before the table", of the cells' text size
  ASSERT_TRUE(geometry.LineRect(doc, geometry.LineOf({&doc, 1, 0}), tableLine));
  ASSERT_GT(tableLine.Height(), 3 * textCaret.Height());
  // The black pixels of the column at x that the view paints between the table's top and bottom.
  auto painted = [&](double x) {
    view->repaint();
    const QImage shot = Port()->grab().toImage();
    std::vector<int> rows;
    for (int y = tableLine.Top; y < tableLine.Bottom; ++y) {
      const QPoint p = At(x, y + 0.5);
      if (shot.valid(p) && shot.pixelColor(p).lightness() < 60) rows.push_back(y);
    }
    return rows;
  };
  struct TSide {
    const char* Name;
    Qt::Key Key;
    int Item, From, Offs; // the caret goes from (Item, From) with Key to (1, Offs)
    int Row, Col;         // the cell beside it, and its line
    bool Last;
  };
  const TSide sides[] = {{"before the table", Qt::Key_Right, 0, 17, 0, 0, 0, false},
                         {"after the table", Qt::Key_Left, 2, 1, 1, 2, 2, true}};
  for (const TSide& side : sides) {
    SCOPED_TRACE(side.Name);
    view->Selection().SetCaret({&doc, side.Item, side.From}, false);
    QTest::keyClick(view.get(), side.Key);
    ASSERT_EQ(view->Selection().Caret(), (TZVCaretPos{&doc, 1, side.Offs}));
    TZVRect caret, beside;
    ASSERT_TRUE(geometry.CaretRect(view->Selection().Caret(), caret));
    TCustomZVFormattedData& cell = *CellDoc(*table, side.Row, side.Col);
    ASSERT_TRUE(geometry.LineRect(cell, side.Last ? static_cast<int>(cell.Lines.size()) - 1 : 0, beside));
    EXPECT_EQ(caret.Top, beside.Top);
    EXPECT_EQ(caret.Bottom, beside.Bottom);
    EXPECT_EQ(caret.Height(), textCaret.Height());
    const std::vector<int> rows = painted(caret.Left);
    // The caret's rows, give or take a dot of the table's border where the column crosses it.
    ASSERT_FALSE(rows.empty()) << "no caret painted";
    EXPECT_GE(rows.front(), caret.Top - 1);
    EXPECT_LE(rows.back(), caret.Bottom + 1);
    EXPECT_GE(static_cast<int>(rows.size()), caret.Height() - 1);
  }
}

// Turned cells, a table's repeated heading rows and the texts of footnotes and endnotes take clicks at two
// zooms and keys as the pages show them.
TEST_F(PagedViewCaret, TurnedCellsRepeatedHeadingsAndNoteTextsTakeClicksAndKeys) {
  TZevoVeveZVData& doc = view->Host().Data();
  view->Clear();
  view->Host().Options() |= zvoAllowSelection;
  auto addNote = [&](std::unique_ptr<TCustomZVNoteItemInfo> note, const char16_t* text) {
    note->Document->AppendUnicodeTextItem(text, 0, 0);
    doc.AppendItemObject({}, std::move(note));
    doc.ItemObjectAt(doc.ItemCount() - 1)->SetContinuesPara(true);
    doc.AddSeqItemToList(doc.CountItems() - 1);
  };
  doc.AppendUnicodeTextItem(u"Intro", 0, 0);
  addNote(std::make_unique<TZVFootnoteItemInfo>(&doc, 0, 1, false), u"footnote words here");
  auto turned = TZVTableItemInfo::CreateWithSize(1, 2, &doc);
  TZVTableItemInfo* sideways = turned.get();
  const TZVDocRotation turns[] = {zvrot90, zvrot270};
  for (int c = 0; c < 2; ++c) {
    TZVTableCellData* cell = turned->GetCells(0, c);
    cell->ClearItems();
    cell->AppendUnicodeTextItem(c == 0 ? u"turned text" : u"other way", 0, 0);
    cell->Rotation = turns[c];
    cell->BestWidth = 200;
    cell->BestHeight = 150;
  }
  doc.AppendItemObject({}, std::move(turned));
  auto rows = TZVTableItemInfo::CreateWithSize(60, 1, &doc);
  TZVTableItemInfo* long_ = rows.get();
  rows->SetHeadingRowCount(1);
  rows->ForEachCell([](TZVTableCellData& cell, int r, int) {
    cell.ClearItems();
    cell.AppendUnicodeTextItem(u"row" + Utf8ToUtf16(std::to_string(r)), 0, 0);
    cell.BestHeight = 40;
  });
  doc.AppendItemObject({}, std::move(rows));
  doc.AppendUnicodeTextItem(u"Outro", 0, 0);
  addNote(std::make_unique<TZVEndnoteItemInfo>(&doc, 0, 1, false), u"endnote words");
  NormalizeDocument(doc, 0, true);
  view->Format();
  ASSERT_GE(view->PageCount(), 3);
  const int ph = view->Layout().PageSetup().PageHeight;
  auto find = [&](const std::string& s, int& page, int& x, int& y, int from = 0) {
    for (page = from; page < view->PageCount(); ++page)
      if (qzrtest::FindPaintedText(view->Layout(), page, s, x, y)) return true;
    return false;
  };
  auto pageOfCaret = [&] {
    TZVRect r;
    EXPECT_TRUE(view->CaretGeometry().CaretRect(view->Selection().Caret(), r));
    return r.Top / ph;
  };
  for (int zoom : {100, 250}) {
    SCOPED_TRACE(zoom);
    view->SetZoomPercent(zoom);
    // The repeated heading on a later page: its own cell, the caret on that page; down into the page's
    // first own row and up again.
    int page, x, y;
    ASSERT_TRUE(find("row0", page, x, y, 1));
    view->verticalScrollBar()->setValue(static_cast<int>((page * ph + y) * zoom / 100.0) - 100);
    QTest::mouseClick(Port(), Qt::LeftButton, {}, At(x + 1, page * ph + y + 4));
    EXPECT_EQ(&view->Selection().Doc(), CellDoc(*long_, 0, 0));
    EXPECT_EQ(pageOfCaret(), page);
    QTest::keyClick(view.get(), Qt::Key_Down);
    int row = -1;
    for (int r = 1; r < 60; ++r)
      if (&view->Selection().Doc() == CellDoc(*long_, r, 0)) row = r;
    ASSERT_GT(row, 1);
    int rp, rx, ry;
    ASSERT_TRUE(find("row" + std::to_string(row), rp, rx, ry));
    EXPECT_EQ(rp, page);
    EXPECT_EQ(pageOfCaret(), page);
    QTest::keyClick(view.get(), Qt::Key_Up);
    EXPECT_EQ(&view->Selection().Doc(), CellDoc(*long_, 0, 0));
    EXPECT_EQ(pageOfCaret(), page);
    // A turned cell: a click a few characters along its text lands there, the caret lying across it.
    for (int c = 0; c < 2; ++c) {
      TCustomZVFormattedData& cell = *CellDoc(*sideways, 0, c);
      TZVRect r;
      ASSERT_TRUE(view->CaretGeometry().CaretRect({&cell, 0, 4}, r));
      EXPECT_GT(r.Width(), r.Height());
      view->verticalScrollBar()->setValue(static_cast<int>(r.Top * zoom / 100.0) - 100);
      // 90: the text runs up, 270: down; half a pixel along it from the boundary.
      const double along = turns[c] == zvrot90 ? r.Bottom - 0.5 : r.Top + 0.5;
      QTest::mouseClick(Port(), Qt::LeftButton, {}, At((r.Left + r.Right) / 2.0, along));
      EXPECT_EQ(&view->Selection().Doc(), &cell);
      EXPECT_EQ(view->CaretOffset(), 4);
      // Keys walk its text and the caret follows the turn.
      QTest::keyClick(view.get(), Qt::Key_Right);
      TZVRect next;
      ASSERT_TRUE(view->CaretGeometry().CaretRect(view->Selection().Caret(), next));
      if (turns[c] == zvrot90) {
        EXPECT_LT(next.Top, r.Top);
      }
      else EXPECT_GT(next.Top, r.Top);
      EXPECT_EQ(next.Left, r.Left);
    }
    // The footnote's text at the page's foot: a caret place, its word selected by a double click and
    // copied.
    ASSERT_TRUE(find("footnote words here", page, x, y));
    view->verticalScrollBar()->setValue(static_cast<int>((page * ph + y) * zoom / 100.0) - 100);
    QTest::mouseClick(Port(), Qt::LeftButton, {}, At(x + 1, page * ph + y + 4));
    ASSERT_TRUE(view->Layout().IsNoteText(&view->Selection().Doc()));
    EXPECT_FALSE(view->IsCellEdited());
    EXPECT_EQ(view->CaretOffset(), 1);
    QTest::mouseDClick(Port(), Qt::LeftButton, {}, At(x + 3, page * ph + y + 4));
    EXPECT_EQ(view->SelectedText(), u"footnote");
    QApplication::clipboard()->clear();
    view->CopyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), "footnote");
    // Keys walk the note's text, every place once each way, and stay in it.
    QTest::mouseClick(Port(), Qt::LeftButton, {}, At(x + 1, page * ph + y + 4));
    QTest::keyClick(view.get(), Qt::Key_Home);
    const std::vector<TZVCaretPos> right = WalkWithKeys(Qt::Key_Right);
    const std::vector<TZVCaretPos> left = WalkWithKeys(Qt::Key_Left);
    EXPECT_EQ(right, std::vector<TZVCaretPos>(left.rbegin(), left.rend()));
    EXPECT_EQ(right.size(), std::u16string(u"footnote words here").size() + 1);
    for (const TZVCaretPos& p : right) EXPECT_EQ(p.Doc, right.front().Doc);
    // A drag from the end of the note's text up into the body keeps to the note's text; a Shift+click from
    // the body into it keeps to the body.
    TZVRect end;
    ASSERT_TRUE(view->CaretGeometry().CaretRect(DocEnd(view->Selection().Doc()), end));
    view->verticalScrollBar()->setValue(static_cast<int>((page * ph + y) * zoom / 100.0) - 300);
    const QPoint onEnd = At(end.Left, page * ph + y + 4), above = At(x + 1, page * ph + y - 100);
    ASSERT_TRUE(view->viewport()->rect().contains(onEnd) && view->viewport()->rect().contains(above));
    QTest::mousePress(Port(), Qt::LeftButton, {}, onEnd);
    QTest::mouseMove(Port(), above);
    QTest::mouseRelease(Port(), Qt::LeftButton, {}, above);
    EXPECT_TRUE(view->Layout().IsNoteText(&view->Selection().Doc()));
    EXPECT_EQ(view->SelectedText(), u"footnote words here");
    QTest::mouseClick(Port(), Qt::LeftButton, {}, above);
    QTest::mouseClick(Port(), Qt::LeftButton, Qt::ShiftModifier, onEnd);
    EXPECT_EQ(&view->Selection().Doc(), &doc);
    EXPECT_TRUE(view->HasSelection());
    // The endnote's text.
    ASSERT_TRUE(find("endnote words", page, x, y));
    view->verticalScrollBar()->setValue(static_cast<int>((page * ph + y) * zoom / 100.0) - 100);
    QTest::mouseClick(Port(), Qt::LeftButton, {}, At(x + 1, page * ph + y + 4));
    ASSERT_TRUE(view->Layout().IsNoteText(&view->Selection().Doc()));
    EXPECT_EQ(view->Selection().Doc().ItemTextAt(view->CaretItemNo()), u"endnote words");
  }
  // A new format keeps the caret in the note's text; a cleared view drops it.
  TCustomZVFormattedData* note = &view->Selection().Doc();
  view->Format();
  EXPECT_EQ(&view->Selection().Doc(), note);
  view->Clear();
  view->Format();
  EXPECT_EQ(&view->Selection().Doc(), &doc);
}
