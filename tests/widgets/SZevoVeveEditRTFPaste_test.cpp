// RTF paste in the paged view (QTest, offscreen): LibreOffice-made RTF on the clipboard under the names the
// "Rich Text Format" goes by, pasted with Ctrl+V and Shift+Insert at the caret as one undo step, ahead of
// the plain text offered with it and behind ZVF; the file is never written.
#include "widgets/SZevoVeveEdit.h"

#include "document/io/ZVRTFReaderProps.h"
#include "document/layout/ZVCaret.h"
#include "document/io/ZVHost.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/PagedViewSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

using namespace qzr;

namespace {

class PagedViewRTFPaste : public qzrtest::PagedViewTest {
protected:
  void SetUp() override {
    PagedViewTest::SetUp();
    view->Clear();
    view->Host().Data().AppendUnicodeTextItem(u"start end", 0, 0);
    view->Format();
  }
  // The texts of the root's items in order, a table as "[table]".
  std::u16string Texts() {
    std::u16string out;
    TCustomZVData& doc = view->Host().Data();
    for (int i = 0; i < doc.CountItems(); ++i) {
      if (i && !doc.ItemObjectAt(i)->GetContinuesPara()) out += u"|";
      out += doc.ItemObjectAt(i)->StyleNo == zvsTable ? u"[table]" : doc.ItemTextAt(i);
    }
    return out;
  }
  void Offer(const char* mimeType, const std::string& rtf, const char* text = nullptr) {
    auto mime = std::make_unique<QMimeData>();
    mime->setData(mimeType, QByteArray(rtf.data(), static_cast<qsizetype>(rtf.size())));
    if (text) mime->setText(QString::fromUtf8(text));
    QApplication::clipboard()->setMimeData(mime.release());
  }
  std::string Fixture(const std::string& name) {
    const auto bytes = qzrtest::ReadAll(std::string(QZR_SOURCE_DIR) + "/tests/data/rtf/" + name);
    return std::string(bytes.begin(), bytes.end());
  }
  std::vector<uint8_t> Zvf() { return qzrtest::ViewZvf(*view); }
  // The texts of a document's items, paragraphs joined by "|".
  static std::u16string DocTexts(TCustomZVData& doc) {
    std::u16string out;
    for (int i = 0; i < doc.CountItems(); ++i) {
      if (i && !doc.ItemObjectAt(i)->GetContinuesPara()) out += u"|";
      out += doc.ItemTextAt(i);
    }
    return out;
  }
  // The texts of a formatted document's lines, joined by "|".
  static std::u16string LineTexts(TCustomZVFormattedData& doc) {
    std::u16string out;
    for (size_t l = 0; l < doc.Lines.size(); ++l) {
      if (l) out += u"|";
      const TZVLineInfo& line = doc.Lines[l];
      for (int p = line.FirstPiece; p < line.FirstPiece + line.PieceCount; ++p) {
        const TZVLinePiece& piece = doc.Pieces[static_cast<size_t>(p)];
        out += doc.ItemTextAt(piece.ItemNo).substr(static_cast<size_t>(piece.Offs), static_cast<size_t>(piece.Length));
      }
    }
    return out;
  }
};

TEST_F(PagedViewRTFPaste, CtrlVAndShiftInsertTakeRTFAheadOfText) {
  view->SetSelectionBounds(0, 7, 0, 7); // after "start "
  Offer("text/rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 {\\b bold}}", "plain");
  const int steps = view->Editor().UndoCount();
  QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Texts(), u"start boldend");
  EXPECT_EQ(view->Editor().UndoCount(), steps + 1);
  QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Texts(), u"start end");

  Offer("application/rtf", "{\\rtf1 x}");
  view->SetSelectionBounds(0, 1, 0, 1);
  QTest::keyClick(view.get(), Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(Texts(), u"xstart end");
  Offer("text/richtext", "{\\rtf1 y}");
  EXPECT_TRUE(view->PasteFromClipboard());
  EXPECT_EQ(Texts(), u"xystart end");
}

TEST_F(PagedViewRTFPaste, LibreOfficeTablesAndLists) {
  view->SetSelectionBounds(0, 10, 0, 10); // the end
  Offer("text/rtf", Fixture("tables.rtf"));
  EXPECT_TRUE(view->PasteFromClipboard());
  EXPECT_NE(Texts().find(u"[table]"), std::u16string::npos) << Utf16ToUtf8(Texts());
  EXPECT_NE(Texts().find(u"After the table."), std::u16string::npos);
  const int steps = view->Editor().UndoCount();
  Offer("text/rtf", Fixture("lists.rtf"));
  EXPECT_TRUE(view->PasteFromClipboard());
  EXPECT_EQ(view->Editor().UndoCount(), steps + 1);
  EXPECT_NE(Texts().find(u"Numbered two"), std::u16string::npos);
  view->Undo();
  EXPECT_EQ(Texts().find(u"Numbered two"), std::u16string::npos);
}

TEST_F(PagedViewRTFPaste, IntoATableCell) {
  view->Clear();
  TCustomZVData& doc = view->Host().Data();
  TZVTableItemInfo* table = qzrtest::AppendTableBetweenParagraphs(doc);
  view->Format();
  TCustomZVFormattedData* cell = CellDoc(*table, 0, 1);
  ASSERT_NE(cell, nullptr);
  cell->ClearItems();
  cell->AppendUnicodeTextItem(u"ab", 0, 0);
  view->Format();
  const std::vector<uint8_t> loaded = Zvf();
  view->Selection().SetCaret(TZVCaretPos{cell, 0, 2}, false); // after "a"
  Offer("text/rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 {\\b one}\\par two}", "plain");
  const int steps = view->Editor().UndoCount();
  QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
  // The RTF goes into the cell, not around the table; the caret follows the last item read.
  EXPECT_EQ(DocTexts(*cell), u"aone|twob");
  EXPECT_EQ(Texts(), u"before|[table]|after");
  EXPECT_EQ(DocTexts(*CellDoc(*table, 0, 0)), u"");
  EXPECT_EQ(&view->Selection().Doc(), cell);
  EXPECT_EQ(view->Selection().Caret().Item, 2);
  EXPECT_EQ(view->Editor().UndoCount(), steps + 1);
  EXPECT_EQ(view->Layout().Verify(), "");
  // The column is as wide as the longer word, and neither word breaks where its items meet.
  EXPECT_EQ(LineTexts(*cell), u"aone|twob");
  // One undo step restores the cell.
  EXPECT_TRUE(view->Undo());
  EXPECT_EQ(DocTexts(*CellDoc(*table, 0, 1)), u"ab");
  EXPECT_EQ(Zvf(), loaded);
}

TEST_F(PagedViewRTFPaste, BrokenRTFKeepsWhatWasReadAndRaisesNothing) {
  view->SetSelectionBounds(0, 1, 0, 1);
  Offer("text/rtf", "{\\rtf1 kept\\par more{\\*\\bkmkstart");
  const int steps = view->Editor().UndoCount();
  EXPECT_NO_THROW(view->PasteFromClipboard());
  EXPECT_EQ(view->Editor().UndoCount(), steps + 1);
  EXPECT_EQ(Texts().substr(0, 4), u"kept");
  Offer("text/rtf", "not rtf at all");
  EXPECT_NO_THROW(view->PasteFromClipboard());
}

} // namespace
