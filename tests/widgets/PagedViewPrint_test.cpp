// The paged view printed as a user prints a note: every sample note goes to a PDF, and poppler reads the
// pages back. Its text comes out in the note's order, and a printed page carries its ink on the rows where
// the screen paint at 100 % carries it (within a pixel), so print and screen show one layout. The text is
// read in its page layout, so words come in the order the page shows them: a right-to-left word as it
// reads.
#include "widgets/SZevoVeveEdit.h"

#include "document/layout/ZVDocumentLayout.h"
#include "document/graphics/Graphics.h"
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/io/ZVHost.h"
#include "document/io/ZVRTFReaderProps.h"
#include "document/io/ZVRTF.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVMarker.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/PagedViewSupport.h"
#include "widgets/ZVQtCanvas.h"

#include <QImage>
#include <QString>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>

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

// The layout's paint of a page at 100 %, as the screen paints it.
QImage PaintedPage(TSZevoVeveEdit& view, int pageNo) {
  const TZVPageSetup page = view.PageSetup();
  QImage screen(page.PageWidth, page.PageHeight, QImage::Format_RGB32);
  screen.fill(Qt::white);
  QPainter painter(&screen);
  TZVQtCanvas canvas(&painter);
  TZVPaintOptions options;
  options.ShowCheckpoints = false;
  options.ShowPageBreaks = false;
  view.Layout().PaintPage(pageNo, canvas, options);
  return screen;
}

// Prints every page of the view to a PDF and reads the pages back at 96 dpi, beside the screen's paint of
// each page at 100 %.
struct TPrintedAndShown {
  std::string Pdf;
  std::vector<QImage> Printed, Shown;
};
TPrintedAndShown PrintAndPaintEveryPage(TSZevoVeveEdit& view, qzrtest::TempDir& dir, const std::string& name) {
  TPrintedAndShown out;
  const std::string pdf = out.Pdf = dir.File(name + ".pdf");
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    EXPECT_TRUE(view.Print(printer, 1, view.PageCount()));
  }
  int status = -1;
  const std::string prefix = dir.File(name + "-page");
  qzrtest::RunCommand("pdftoppm -r 96 -png '" + pdf + "' '" + prefix + "'", status);
  EXPECT_EQ(status, 0);
  for (int p = 0; p < view.PageCount(); ++p) {
    // pdftoppm numbers the files with as many digits as the last page needs.
    const std::string digits = std::to_string(view.PageCount()).size() > 1 && p + 1 < 10 ? "0" : "";
    out.Printed.emplace_back(QString::fromStdString(prefix + "-" + digits + std::to_string(p + 1) + ".png"));
    out.Shown.push_back(PaintedPage(view, p));
  }
  return out;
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
    const TPrintedAndShown pages = PrintAndPaintEveryPage(view, dir, name);
    const std::string printed = qzrtest::RunCommand("pdftotext -layout -enc UTF-8 '" + pages.Pdf + "' -", status);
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
    ASSERT_FALSE(pages.Printed.empty());
    const QImage& fromPdf = pages.Printed[0];
    ASSERT_FALSE(fromPdf.isNull());
    const QImage& screen = pages.Shown[0];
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

namespace {

// An RTF file imported as a note is made (the reader of the viewer's settings, then the note's ZVF) and
// shown in a view as the viewer shows a note.
bool ImportRTFNote(TSZevoVeveEdit& view, const std::string& rtf, qzrtest::TempDir& dir) {
  const std::string file = dir.File("note.rtf");
  qzrtest::WriteAll(file, std::vector<unsigned char>(rtf.begin(), rtf.end()));
  TZVStyle sheet;
  TCustomZevoVeve importer;
  importer.SetStyle(&sheet);
  importer.SetRTFReadProperties(NewViewerRTFReaderProperties());
  TZevoVeveZVData& doc = importer.Data();
  if (doc.RTFLoadFile(Utf8ToUtf16(file)) != rtf_rr_Ok) return false;
  doc.ZVFOptions = zvfoSavePicturesBody | zvfoSaveControlsBody | zvfoSaveTextStyles | zvfoSaveParaStyles |
                   zvfoSaveDocProperties;
  TMemoryStream ms;
  TColor color = clNone;
  if (!ZVFSaveStream(doc, ms, false, true, nullptr, nullptr, color)) return false;
  ms.SetPosition(0);
  return view.LoadZVFFromStream(ms);
}

// The texts a paint put out, in order.
std::vector<std::string> PaintedTexts(TZVDocumentLayout& layout, int pageNo) {
  TZVRecordingCanvas canvas;
  layout.PaintPage(pageNo, canvas, {});
  std::vector<std::string> texts;
  const std::regex out("TextOut(Adv)? (-?\\d+),(-?\\d+) ([^|]*).*");
  for (const std::string& call : canvas.Calls())
    if (std::smatch m; std::regex_match(call, m, out)) texts.push_back(m[4]);
  return texts;
}

} // namespace

// All-capitals runs show their capitals on the screen's paint and on the printed page, with the full
// upper-casing ("ß" as "SS"), while the note keeps its text as stored; the caret still steps over the
// stored characters, the capitals' width under each.
TEST_F(PagedViewPrint, AllCapitalsRunsShowAndPrintInCapitals) {
  qzrtest::TempDir dir;
  TSZevoVeveEdit view;
  ASSERT_TRUE(ImportRTFNote(view,
                            "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs24 "
                            "plain {\\caps hello caps stra\\u223?e}\\par}",
                            dir));
  view.Format();
  TCustomZVData& doc = view.Host().Data();
  std::string stored;
  for (int i = 0; i < doc.ItemCount(); ++i) stored += Utf16ToUtf8(doc.ItemTextAt(i));
  EXPECT_NE(stored.find("hello caps stra\u00DFe"), std::string::npos) << stored;

  std::string screen;
  for (const std::string& t : PaintedTexts(view.Layout(), 0)) screen += t;
  EXPECT_NE(screen.find("plain "), std::string::npos) << screen;
  EXPECT_NE(screen.find("HELLO CAPS STRASSE"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("hello"), std::string::npos) << screen;

  int status = -1;
  qzrtest::RunCommand("pdftotext -v", status);
  ASSERT_EQ(status, 0) << "poppler's pdftotext is needed";
  const std::string pdf = dir.File("caps.pdf");
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    ASSERT_TRUE(view.Print(printer, 1, 1));
  }
  const std::string printed = qzrtest::RunCommand("pdftotext -enc UTF-8 '" + pdf + "' -", status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Words(printed), (std::vector<std::string>{"plain", "HELLO", "CAPS", "STRASSE"})) << printed;
}

namespace {

// A picture row's colour: red and green tell its number, blue is always 200.
QColor RowColour(int row) { return QColor(row % 256, (row / 256) * 20, 200); }

// Where a page image shows picture rows, read at column x: the first and last page rows that show the
// picture and the picture rows there.
struct TPictureSpan {
  int Top = -1, Bottom = -1;     // page rows
  int FirstRow = -1, LastRow = -1; // picture rows
};
TPictureSpan PictureSpan(const QImage& image, int x) {
  TPictureSpan span;
  for (int y = 0; y < image.height(); ++y) {
    const QColor c = image.pixelColor(x, y);
    if (std::abs(c.blue() - 200) > 3 || (c.green() % 20 > 3 && c.green() % 20 < 17)) continue;
    const int row = (c.green() + 10) / 20 * 256 + c.red();
    if (span.Top < 0) span.Top = y, span.FirstRow = row;
    span.Bottom = y, span.LastRow = row;
  }
  return span;
}

} // namespace

// A picture taller than a page is cut once: each of its rows is on exactly one page, printed and on the
// screen, and no part runs into the margins.
TEST_F(PagedViewPrint, APictureTallerThanAPageIsCutOnceInsideTheMargins) {
  int status = -1;
  qzrtest::RunCommand("pdftoppm -v", status);
  ASSERT_EQ(status, 0) << "poppler's pdftoppm is needed";
  constexpr int kWidth = 600, kHeight = 2600;
  TSZevoVeveEdit view;
  TCustomZVData& doc = view.Host().Data();
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    const QColor c = RowColour(y);
    uint8_t* line = bitmap->ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = line + 4 * x;
      p[0] = static_cast<uint8_t>(c.blue()), p[1] = static_cast<uint8_t>(c.green()), p[2] = static_cast<uint8_t>(c.red()),
      p[3] = 255;
    }
  }
  auto png = std::make_unique<TPngImage>();
  png->Assign(*bitmap);
  doc.AppendItemObject({}, std::make_unique<TZVGraphicItemInfo>(&doc, TZVVAlign(0), std::move(png)), false);
  view.Format();
  ASSERT_EQ(view.PageCount(), 3);
  qzrtest::TempDir dir;
  const TPrintedAndShown pages = PrintAndPaintEveryPage(view, dir, "tall");
  const TZVPageSetup setup = view.PageSetup();
  const int x = setup.MarginLeft + kWidth / 2;
  // The printed page is the screen's within a pixel of the raster and the colour noise of its picture.
  for (const auto* side : {&pages.Printed, &pages.Shown}) {
    const bool printed = side == &pages.Printed;
    SCOPED_TRACE(printed ? "printed" : "shown");
    const int slack = printed ? 2 : 0;
    int lastRow = -1;
    for (size_t p = 0; p < side->size(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      ASSERT_FALSE((*side)[p].isNull());
      const TPictureSpan span = PictureSpan((*side)[p], x);
      ASSERT_GE(span.Top, 0) << "a part of the picture";
      EXPECT_GE(span.Top, setup.MarginTop - slack / 2) << "in the top margin";
      EXPECT_LT(span.Bottom, setup.PageHeight - setup.MarginBottom + slack / 2) << "in the bottom margin";
      EXPECT_LE(std::abs((span.LastRow - span.FirstRow) - (span.Bottom - span.Top)), 2 * slack) << "shown at its own size";
      EXPECT_LE(std::abs(span.FirstRow - (lastRow + 1)), slack) << "rows " << span.FirstRow << " to " << lastRow
                                                                << " shown twice or skipped";
      lastRow = span.LastRow;
    }
    EXPECT_LE(std::abs(lastRow - (kHeight - 1)), slack) << "the last row ends the last page";
  }
}

namespace {

// What the view's window shows of a page at 100 %: the window is made one page in size, without frame or
// scroll bars, and scrolled to the page's top; the caret is kept out of it (the view has no focus).
QImage ShownOnScreen(TSZevoVeveEdit& view, int pageNo) {
  const TZVPageSetup page = view.PageSetup();
  view.SetZoomPercent(100);
  view.setFrameShape(QFrame::NoFrame);
  view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view.resize(page.PageWidth, page.PageHeight);
  view.show();
  view.clearFocus();
  view.horizontalScrollBar()->setValue(0);
  view.verticalScrollBar()->setValue(pageNo * page.PageHeight);
  view.viewport()->repaint();
  return view.viewport()->grab().toImage();
}

// The rows of an image that carry a rule across the columns [left, right): nine in ten of their pixels dark.
std::vector<int> RuleRows(const QImage& image, int left, int right) {
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  std::vector<int> rows;
  for (int y = 0; y < gray.height(); ++y) {
    const uchar* line = gray.constScanLine(y);
    int dark = 0;
    for (int x = left; x < right; ++x) dark += line[x] < 160;
    if (dark * 10 >= (right - left) * 9) rows.push_back(y);
  }
  return rows;
}

} // namespace

// A bordered table over six pages and more, rows of several lines, shows the same rules in the view's
// window as on the printed pages: the rules over the first and under the last row of each page's part, the
// table's closing rule too. The view formats in steps as the viewer's does. Its rules are the cells' own
// (as many RTF writers give them) or the cells' and the rows' frame.
TEST_F(PagedViewPrint, ATableOverPagesShowsItsRulesOnScreenAsInPrint) {
  int status = -1;
  qzrtest::RunCommand("pdftoppm -v", status);
  ASSERT_EQ(status, 0) << "poppler's pdftoppm is needed";
  for (const bool rowFrame : {false, true}) {
    SCOPED_TRACE(rowFrame ? "cells and rows framed" : "cells framed");
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs28 ";
    for (int r = 1; r <= 70; ++r) {
      rtf += "\\trowd\\trgaph108\\trpaddt60\\trpaddb60\\trpaddft3\\trpaddfb3";
      if (rowFrame) rtf += "\\trbrdrt\\brdrs\\brdrw30\\trbrdrl\\brdrs\\brdrw30\\trbrdrb\\brdrs\\brdrw30\\trbrdrr\\brdrs\\brdrw30";
      for (int c = 1; c <= 2; ++c)
        rtf += "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10"
               "\\cellx" + std::to_string(c * 4000);
      rtf += "\\pard\\intbl row " + std::to_string(r) + "\\par second line\\par third\\par fourth\\cell\\pard\\intbl x\\cell\\row ";
    }
    rtf += "\\pard after\\par}";
    qzrtest::TempDir dir;
    TSZevoVeveEdit view;
    view.FormatInSteps = true;
    ASSERT_TRUE(ImportRTFNote(view, rtf, dir));
    view.Format();
    const TZVPageSetup setup = view.PageSetup();
    // Between the table's side rules (4000 twips a column, about 267 pixels).
    const int left = setup.MarginLeft + 8, right = setup.MarginLeft + 2 * 267 - 8;
    // The window shows the pages before the print formats the rest.
    std::vector<QImage> screens;
    for (int p = 0; p < 6; ++p) screens.push_back(ShownOnScreen(view, p));
    const TPrintedAndShown pages = PrintAndPaintEveryPage(view, dir, "table");
    ASSERT_GE(view.PageCount(), 6);
    for (int p = 0; p < view.PageCount(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      ASSERT_FALSE(pages.Printed[static_cast<size_t>(p)].isNull());
      const QImage shown = p < 6 ? screens[static_cast<size_t>(p)] : ShownOnScreen(view, p);
      const QImage& printed = pages.Printed[static_cast<size_t>(p)];
      const QRect table(left, 0, right - left, setup.PageHeight);
      const std::set<int> printedInk = InkRows(printed.copy(table)), shownInk = InkRows(shown.copy(table));
      ASSERT_FALSE(shownInk.empty());
      EXPECT_EQ(RowsWithoutPartner(printedInk, shownInk), std::vector<int>{}) << "printed, not shown";
      EXPECT_EQ(RowsWithoutPartner(shownInk, printedInk), std::vector<int>{}) << "shown, not printed";
      // The same rules across the table, and the part's first and last ink rows are such rules.
      std::set<int> rules[2];
      for (const QImage* image : {&shown, &printed}) {
        SCOPED_TRACE(image == &shown ? "shown" : "printed");
        const std::vector<int> found = RuleRows(*image, left, right);
        const std::set<int> ink = InkRows(image->copy(table));
        ASSERT_FALSE(found.empty());
        EXPECT_LE(found.front(), *ink.begin() + 1) << "a rule over the part's first row";
        if (p + 1 < view.PageCount()) {
          EXPECT_GE(found.back(), *ink.rbegin() - 1) << "a rule under the part's last row";
        }
        rules[image == &printed].insert(found.begin(), found.end());
      }
      EXPECT_EQ(RowsWithoutPartner(rules[1], rules[0]), std::vector<int>{}) << "rules printed, not shown";
      EXPECT_EQ(RowsWithoutPartner(rules[0], rules[1]), std::vector<int>{}) << "rules shown, not printed";
    }
  }
}
