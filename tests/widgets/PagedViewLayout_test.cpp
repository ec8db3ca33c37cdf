// The sample notes laid out with the real fonts (the Qt canvas, offscreen): every line ends where the next
// word would not fit, the widths of text pieces agree with the font files' advance tables (read by
// Python's fontTools), and zoom and print show the one layout made by the format.
#include "widgets/SZevoVeveEdit.h"

#include "document/graphics/Graphics.h"
#include "document/layout/ZVDocumentLayout.h"
#include "document/model/ZVItemRect.h"
#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/PagedViewSupport.h"
#include "widgets/ZVQtCanvas.h"

#include <QPrinter>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace qzr;

namespace {

const char* const kSamples[] = {"text.zvf", "lists.zvf", "notes.zvf", "pictures.zvf", "variants.zvf"};

class PagedViewLayout : public testing::Test {
protected:
  void SetUp() override {
    InitializeDocumentLayout();
    RegisterGraphicClass(u"TPngImage");
    RegisterGraphicClass(u"TGIFImage");
  }
  void TearDown() override { FinalizeDocumentLayout(); }
};

// A text piece in one plain style: what the font files can be asked about.
struct TPlainPiece {
  std::string Pattern; // fc-match pattern of the style's face
  int SizePt;
  std::string Text;
  int Width;
};

} // namespace

TEST_F(PagedViewLayout, EveryLineEndsWhereTheNextWordWouldNotFit) {
  int checked = 0;
  for (const char* name : kSamples)
    for (double pageWidth : {210.0, 60.0}) { // A4, and a narrow page on which most paragraphs wrap
    SCOPED_TRACE(std::string(name) + " " + std::to_string(pageWidth));
    TSZevoVeveEdit view;
    view.PageProperty().PageFormat = szvfmCustom;
    view.PageProperty().PageWidth = pageWidth;
    ASSERT_TRUE(qzrtest::LoadSampleNote(view, name));
    view.Format();
    ASSERT_EQ(view.Layout().Verify(), "");
    TZevoVeveZVData& doc = view.Host().Data();
    auto* sheet = dynamic_cast<TZVStyle*>(doc.GetStyleSheet());
    ASSERT_NE(sheet, nullptr);
    TZVQtCanvas canvas; // measures as the format did
    for (size_t l = 0; l + 1 < doc.Lines.size(); ++l) {
      const TZVLineInfo& line = doc.Lines[l];
      const TZVLineInfo& next = doc.Lines[l + 1];
      if (line.Para != next.Para || line.PieceCount == 0 || next.PieceCount == 0) continue;
      const TZVParaBox& box = doc.Paras[static_cast<size_t>(line.Para)];
      const TParaInfo* para = sheet->ParaStyles()->GetItem(box.ParaNo);
      if (para->Alignment == zvaJustify || (para->Options & zvpaoNoWrap)) continue;
      bool floats = false;
      for (int i = box.FirstItem; i < doc.ItemCount() && (i == box.FirstItem || !doc.ItemObjectAt(i)->IsParagraphStart()); ++i)
        floats |= doc.ItemObjectAt(i)->HasTrait(14);
      if (floats) continue;
      const TZVLinePiece& last = doc.Pieces[static_cast<size_t>(line.FirstPiece + line.PieceCount - 1)];
      const TZVLinePiece& first = doc.Pieces[static_cast<size_t>(next.FirstPiece)];
      if (last.Level != 0 || first.Level != 0 || first.ItemNo < 0) continue;
      TCustomZVItemInfo* item = doc.ItemObjectAt(first.ItemNo);
      if (!item->IsTextItem() || item->GetLineBreakBefore()) continue;
      const UnicodeString text = doc.ItemTextAt(first.ItemNo);
      // The next line's first word up to its first blank or word delimiter (the breaker's unit).
      size_t end = static_cast<size_t>(first.Offs);
      while (end < text.size() && text[end] != u' ') {
        const bool delimiter = sheet->LineWrapMode == zvWrapNormal && doc.IsDelimiterWide(text[end]);
        ++end;
        if (delimiter) break;
      }
      if (end == static_cast<size_t>(first.Offs)) continue;
      // A word cut because it alone is too long for its line continues the piece before it.
      if (last.ItemNo == first.ItemNo && last.Offs + last.Length == first.Offs && text[first.Offs - 1] != u' ' &&
          !doc.IsDelimiterWide(text[first.Offs - 1]))
        continue;
      sheet->ApplyTextStyle(canvas, doc.EffectiveTextStyle(item->StyleNo, item->ParaNo));
      const int word = canvas.TextExtent(std::u16string_view(text).substr(first.Offs, end - first.Offs)).cx;
      // Where the word would start: after the last piece with its trailing blanks.
      const int64_t at = int64_t(last.Left) + last.Width;
      EXPECT_GT(at + word, box.Right) << "line " << l << " could take \""
                                      << Utf16ToUtf8(text.substr(first.Offs, end - first.Offs)) << "\"";
      ++checked;
    }
  }
  EXPECT_GT(checked, 3); // the samples have wrapped paragraphs
}

// The table nested in a cell of the tables sample, measured by the fonts that lay it out: its host column
// holds it whole, and no word of its cells is cut.
TEST_F(PagedViewLayout, ANestedTableStaysInsideItsCellWithItsWordsWhole) {
  TSZevoVeveEdit view;
  view.PageProperty().PageFormat = szvfmCustom; // narrow enough to press the columns to their least widths
  view.PageProperty().PageWidth = 50.0;
  ASSERT_TRUE(qzrtest::LoadSampleNote(view, "tables.zvf"));
  view.Format();
  TZevoVeveZVData& doc = view.Host().Data();
  TZVTableCellData* host = nullptr;
  TZVTableItemInfo* inner = nullptr;
  for (int i = 0; i < doc.ItemCount(); ++i)
    if (auto* table = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(i)))
      table->ForEachCell([&](TZVTableCellData& cell, int, int) {
        for (int j = 0; j < cell.ItemCount(); ++j)
          if (auto* nested = dynamic_cast<TZVTableItemInfo*>(cell.ItemObjectAt(j))) {
            host = &cell;
            inner = nested;
          }
      });
  ASSERT_NE(inner, nullptr);
  EXPECT_GT(host->DocumentWidth, 0);
  EXPECT_LE(inner->FormattingInfo().Width, host->DocumentWidth);
  int lines = 0;
  inner->ForEachCell([&](TZVTableCellData& cell, int, int c) {
    for (size_t l = 0; l + 1 < cell.Lines.size(); ++l) {
      const TZVLineInfo& line = cell.Lines[l];
      const TZVLinePiece& last = cell.Pieces[static_cast<size_t>(line.FirstPiece + line.PieceCount - 1)];
      const UnicodeString text = cell.ItemTextAt(last.ItemNo);
      const size_t end = static_cast<size_t>(last.Offs + last.Length);
      EXPECT_TRUE(end > 0 && end <= text.size() && text[end - 1] == u' ')
          << "column " << c << " line " << l << " cuts \"" << Utf16ToUtf8(text) << "\"";
      ++lines;
    }
  });
  EXPECT_GT(lines, 0); // the nested cells wrap at their least width
}

// The tables sample on an empty A4 page: its table has automatic widths and the page room for every cell's
// content unwrapped, so each paragraph of a cell ("Tall cell" / "second line" among them) is one line.
TEST_F(PagedViewLayout, AnAutomaticTableOnARoomyPageWrapsNoCell) {
  TSZevoVeveEdit view;
  view.PageProperty().PageFormat = szvfmCustom;
  view.PageProperty().PageWidth = 210.0;
  ASSERT_TRUE(qzrtest::LoadSampleNote(view, "tables.zvf"));
  view.Format();
  ASSERT_EQ(view.Layout().Verify(), "");
  TZevoVeveZVData& doc = view.Host().Data();
  int cells = 0;
  bool tall = false;
  std::function<void(TZVTableItemInfo&)> check = [&](TZVTableItemInfo& table) {
    table.ForEachCell([&](TZVTableCellData& cell, int r, int c) {
      for (int j = 0; j < cell.ItemCount(); ++j)
        if (auto* nested = dynamic_cast<TZVTableItemInfo*>(cell.ItemObjectAt(j))) check(*nested);
      if (cell.ItemCount() == 0 || cell.ItemTextLengthAt(0) == 0) return;
      tall |= cell.ItemTextAt(0) == u"Tall cell";
      EXPECT_EQ(cell.Lines.size(), cell.Paras.size()) << "cell " << r << "," << c << " \""
                                                      << Utf16ToUtf8(cell.ItemTextAt(0)) << "\" wraps";
      ++cells;
    });
  };
  for (int i = 0; i < doc.ItemCount(); ++i)
    if (auto* table = dynamic_cast<TZVTableItemInfo*>(doc.ItemObjectAt(i))) check(*table);
  EXPECT_TRUE(tall);
  EXPECT_GE(cells, 7);
}

TEST_F(PagedViewLayout, TextPiecesAreAsWideAsTheFontFilesSay) {
  TSZevoVeveEdit view;
  ASSERT_TRUE(qzrtest::LoadSampleNote(view, "text.zvf"));
  view.Format();
  TZevoVeveZVData& doc = view.Host().Data();
  auto* sheet = dynamic_cast<TZVStyle*>(doc.GetStyleSheet());
  ASSERT_NE(sheet, nullptr);
  // The first pieces of plain Latin text in a style without scale, spacing or script.
  std::vector<TPlainPiece> pieces;
  for (const TZVLinePiece& p : doc.Pieces) {
    if (pieces.size() >= 6) break;
    if (p.ItemNo < 0 || !doc.ItemObjectAt(p.ItemNo)->IsTextItem() || p.Length == 0) continue;
    const TCustomZVItemInfo* item = doc.ItemObjectAt(p.ItemNo);
    const TFontInfo* f = sheet->TextStyles()->GetItem(doc.EffectiveTextStyle(item->StyleNo, item->ParaNo));
    if (f->CharScale != 100 || f->CharSpacing != 0 || f->SubSuperScriptType != zvsssNormal) continue;
    const UnicodeString text = doc.ItemTextAt(p.ItemNo).substr(static_cast<size_t>(p.Offs), static_cast<size_t>(p.Length));
    bool latin = true;
    for (char16_t c : text) latin &= c >= 0x20 && c < 0x7F && c != u'\'' && c != u'\\';
    if (!latin) continue;
    std::string pattern = Utf16ToUtf8(f->FontName);
    if (f->Style & fsBold) pattern += ":bold";
    if (f->Style & fsItalic) pattern += ":italic";
    pieces.push_back({pattern, f->Size, Utf16ToUtf8(text), p.Width});
  }
  ASSERT_GE(pieces.size(), 3u);
  std::ostringstream script;
  script << "import sys, subprocess\n"
            "sys.path.append('/usr/lib/python3/dist-packages')\n"
            "from fontTools.ttLib import TTFont\n"
            "cases = [\n";
  for (const TPlainPiece& p : pieces) script << "  ('" << p.Pattern << "', " << p.SizePt << ", '" << p.Text << "'),\n";
  script << "]\n"
            "for pattern, size, text in cases:\n"
            "  path = subprocess.check_output(['fc-match', '-f', '%{file}', pattern]).decode()\n"
            "  font = TTFont(path)\n"
            "  cmap = font.getBestCmap(); hmtx = font['hmtx']; upem = font['head'].unitsPerEm\n"
            "  px = size / 72 * 96\n"
            "  print('%.4f' % sum(hmtx[cmap[ord(ch)]][0] * px / upem for ch in text))\n";
  const auto out = qzrtest::RunPython(script.str());
  ASSERT_TRUE(out.has_value()) << "python3 with fontTools is needed";
  std::istringstream widths(*out);
  for (const TPlainPiece& p : pieces) {
    double expected = 0;
    ASSERT_TRUE(widths >> expected);
    EXPECT_NEAR(p.Width, expected, 1.0) << p.Pattern << " " << p.SizePt << " \"" << p.Text << "\"";
  }
}

TEST_F(PagedViewLayout, OneListingAtEveryZoomAndInPrint) {
  qzrtest::TempDir dir;
  for (const char* name : kSamples) {
    SCOPED_TRACE(name);
    TSZevoVeveEdit view;
    view.resize(600, 400);
    ASSERT_TRUE(qzrtest::LoadSampleNote(view, name));
    view.Format();
    const std::string listing = view.Layout().Listing();
    for (int zoom : {10, 100, 500}) {
      view.SetZoomPercent(zoom);
      view.viewport()->repaint();
      EXPECT_EQ(view.Layout().Listing(), listing) << zoom;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.File(std::string(name) + ".pdf")));
    ASSERT_TRUE(view.Print(printer, 1, view.PageCount()));
    EXPECT_EQ(view.Layout().Listing(), listing) << "print";
    EXPECT_EQ(view.FormatCount(), 1);
  }
}
