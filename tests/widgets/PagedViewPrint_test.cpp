// The paged view printed as a user prints a note: every sample note goes to a PDF, and poppler reads the
// pages back. Its text comes out in the note's order, and a printed page carries its ink on the rows where
// the screen paint at 100 % carries it (within a pixel), so print and screen show one layout. The text is
// read in its page layout, so words come in the order the page shows them: a right-to-left word as it
// reads.
#include "widgets/SZevoVeveEdit.h"

#include "document/layout/ZVDocumentLayout.h"
#include "document/graphics/Graphics.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVMarker.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/PagedViewSupport.h"
#include "widgets/ZVQtCanvas.h"

#include <QImage>
#include <QString>
#include <QPainter>
#include <QPrinter>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace qzr;

namespace {

std::string SampleDir() { return qzrtest::SampleNotesDir(); }

bool Load(TSZevoVeveEdit& view, const std::string& file) { return qzrtest::LoadSampleNote(view, file); }

// The Symbol face's private-use code points as the sample text stores them, and the letters the face
// shows there (Adobe's Symbol encoding), which is what the printed page carries.
constexpr std::pair<char32_t, char32_t> kSymbolLetters[] = {
    {0xF061, U'\u03B1'}, {0xF062, U'\u03B2'}, {0xF067, U'\u03B3'}, {0xF064, U'\u03B4'}};

// The words of a text (runs between white space), for comparing text whose line breaks differ. Symbol
// letters are read as the Greek letters they show; characters beyond the BMP are dropped from both sides,
// as no face here has them (an emoji prints as a blank box), and so are the invisible direction marks
// pdftotext puts around a right-to-left word.
std::vector<std::string> Words(const std::string& text) {
  std::u32string wide;
  for (char32_t c : QString::fromStdString(text).toStdU32String()) {
    for (const auto& [from, to] : kSymbolLetters)
      if (c == from) c = to;
    const bool directionMark = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
    if (c <= 0xFFFF && !directionMark) wide.push_back(c);
  }
  std::vector<std::string> words;
  std::istringstream in(QString::fromStdU32String(wide).toStdString());
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Rows of an image that hold ink: some pixel clearly darker than the paper.
std::set<int> InkRows(const QImage& image) {
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  std::set<int> rows;
  for (int y = 0; y < gray.height(); ++y) {
    const uchar* line = gray.constScanLine(y);
    for (int x = 0; x < gray.width(); ++x)
      if (line[x] < 128) {
        rows.insert(y);
        break;
      }
  }
  return rows;
}

// Rows of a that have no ink row of b within one pixel.
std::vector<int> RowsWithoutPartner(const std::set<int>& a, const std::set<int>& b) {
  std::vector<int> lonely;
  for (int y : a)
    if (!b.count(y) && !b.count(y - 1) && !b.count(y + 1)) lonely.push_back(y);
  return lonely;
}

class PagedViewPrint : public testing::Test {
protected:
  void SetUp() override { InitializeDocumentLayout(); }
};

} // namespace

TEST_F(PagedViewPrint, PrintedPagesCarryTheNotesTextInOrderAndTheScreensInk) {
  int status = -1;
  qzrtest::RunCommand("pdftotext -v", status);
  ASSERT_EQ(status, 0) << "poppler's pdftotext is needed";
  qzrtest::TempDir dir;
  // Notes whose plain text is all the view shows (the notes' bodies and the pictures' names are not).
  for (const char* name : {"text", "lists"}) {
    SCOPED_TRACE(name);
    TSZevoVeveEdit view;
    ASSERT_TRUE(Load(view, std::string(name) + ".zvf"));
    view.Format();
    const std::string pdf = dir.File(std::string(name) + ".pdf");
    {
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf));
      ASSERT_TRUE(view.Print(printer, 1, view.PageCount()));
    }
    const std::string printed = qzrtest::RunCommand("pdftotext -layout -enc UTF-8 '" + pdf + "' -", status);
    ASSERT_EQ(status, 0) << printed;
    const auto exported = qzrtest::ReadAll(SampleDir() + name + ".txt");
    // The text export gives a Symbol-font run as the letters the font shows (Greek), the page prints its
    // glyphs under the characters the note stores (U+F000 + byte).
    std::string expected(exported.begin(), exported.end());
    for (size_t at; (at = expected.find("\u03b1\u03b2\u03b3\u03b4")) != std::string::npos;)
      expected.replace(at, 8, "\uF061\uF062\uF067\uF064");
    // The export holds the list markers' texts too: each marker's text is taken out of the printed words
    // where it stands, in document order, and every one must be found; the rest is the export's text
    // without the markers.
    std::vector<std::string> markers;
    TCustomZVData& doc = view.Host().Data();
    for (int i = 0; i < doc.ItemCount(); ++i)
      if (auto* marker = dynamic_cast<TZVMarkerItemInfo*>(doc.ItemObjectAt(i)))
        for (const std::string& w : Words(Utf16ToUtf8(marker->MarkerText))) markers.push_back(w);
    std::vector<std::string> text;
    size_t found = 0;
    for (const std::string& w : Words(printed)) {
      if (found < markers.size() && w == markers[found])
        ++found;
      else
        text.push_back(w);
    }
    EXPECT_EQ(found, markers.size()) << "markers printed in order";
    std::vector<std::string> want;
    found = 0;
    for (const std::string& w : Words(expected)) {
      if (found < markers.size() && w == markers[found])
        ++found;
      else
        want.push_back(w);
    }
    EXPECT_EQ(text, want);

    // Page 1 at 96 dpi from the PDF against the screen's paint of page 1 at 100 %.
    const std::string prefix = dir.File(std::string(name) + "-page");
    qzrtest::RunCommand("pdftoppm -r 96 -f 1 -l 1 -png '" + pdf + "' '" + prefix + "'", status);
    ASSERT_EQ(status, 0);
    QImage fromPdf(QString::fromStdString(prefix + "-1.png"));
    ASSERT_FALSE(fromPdf.isNull());
    const TZVPageSetup page = view.PageSetup();
    QImage screen(page.PageWidth, page.PageHeight, QImage::Format_RGB32);
    screen.fill(Qt::white);
    {
      QPainter painter(&screen);
      TZVQtCanvas canvas(&painter);
      TZVPaintOptions options;
      options.ShowCheckpoints = false;
      options.ShowPageBreaks = false;
      view.Layout().PaintPage(0, canvas, options);
    }
    const std::set<int> printedRows = InkRows(fromPdf), screenRows = InkRows(screen);
    ASSERT_FALSE(screenRows.empty());
    EXPECT_EQ(RowsWithoutPartner(printedRows, screenRows), std::vector<int>{});
    EXPECT_EQ(RowsWithoutPartner(screenRows, printedRows), std::vector<int>{});
  }
}

// A picture with a border and a background prints them as the screen shows them: from the picture's red
// outwards, the grey of the background (its spacing), then the black of the 2-pixel border.
TEST_F(PagedViewPrint, APicturesBorderAndBackgroundArePrinted) {
  TSZevoVeveEdit view;
  TCustomZVData& doc = view.Host().Data();
  doc.AppendUnicodeTextItem(u"A framed picture:", 0, 0);
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = bitmap->ScanLine(y) + 4 * x;
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
    }
  auto png = std::make_unique<TPngImage>();
  png->Assign(*bitmap);
  auto picture = std::make_unique<TZVHotGraphicItemInfo>(&doc, TZVVAlign(0), std::move(png));
  picture->BorderWidth = 2;
  picture->BorderColor = clBlack;
  picture->BackgroundColor = 0xC0C0C0;
  picture->Spacing = 4;
  picture->ItemOptions = zvioContinuesPara;
  doc.AppendItemObject({}, std::move(picture), false);
  view.Format();
  int status = -1;
  qzrtest::RunCommand("pdftoppm -v", status);
  ASSERT_EQ(status, 0) << "poppler's pdftoppm is needed";
  qzrtest::TempDir dir;
  const std::string pdf = dir.File("framed.pdf");
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    ASSERT_TRUE(view.Print(printer, 1, 1));
  }
  qzrtest::RunCommand("pdftoppm -r 96 -f 1 -l 1 -png '" + pdf + "' '" + dir.File("framed") + "'", status);
  ASSERT_EQ(status, 0);
  const QImage page(QString::fromStdString(dir.File("framed-1.png")));
  ASSERT_FALSE(page.isNull());
  // The red square's left edge on its middle row.
  int redLeft = -1, redTop = -1, redBottom = -1;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) {
      const QColor c = page.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
        if (redTop < 0) redTop = y, redLeft = x;
        redLeft = std::min(redLeft, x);
        redBottom = y;
      }
    }
  ASSERT_GE(redLeft, 0) << "the picture printed";
  const int row = (redTop + redBottom) / 2;
  std::string profile; // from the picture leftwards: r red, g grey, b black, w white
  for (int x = redLeft; x >= std::max(0, redLeft - 9); --x) {
    const QColor c = page.pixelColor(x, row);
    const int gray = qGray(c.rgb());
    profile += c.red() > 200 && c.green() < 60 ? 'r' : gray < 80 ? 'b' : gray > 240 ? 'w' : 'g';
  }
  EXPECT_NE(profile.find("rgg"), std::string::npos) << profile << ": the grey background beside the picture";
  EXPECT_NE(profile.find("gb"), std::string::npos) << profile << ": the black border outside the background";
  EXPECT_NE(profile.find("bw"), std::string::npos) << profile << ": the paper outside the border";
}
