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
#include "document/model/ZVNote.h"
#include "platform/UIServices.h"
#include "document/style/ZVStyle.h"
#include "document/zvf/ZVFWriter.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/PagedViewSupport.h"
#include "widgets/SZVActionPrint.h"
#include "widgets/ZVQtCanvas.h"

#include <QImage>
#include <QString>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qzr;

namespace {

std::string SampleDir() { return qzrtest::SampleNotesDir(); }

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

// What a print through the viewer's print command did: whether it printed, the messages shown and the wait
// dialogs' records.
struct TPrintRun {
  bool Printed = false;
  std::vector<std::string> Messages;
  std::vector<std::shared_ptr<THeadlessUIServices::TWaitRecord>> Waits;
};

// Prints every page of the view through the viewer's print command into the file, as a user prints a note
// to a file from the print dialog; the wait dialog's Abort answers as abortAnswers script it.
TPrintRun PrintThroughTheCommand(TSZevoVeveEdit& view, const std::string& file, std::deque<bool> abortAnswers = {}) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  ui.WaitAbortAnswers = std::move(abortAnswers);
  TPrintChoice choice;
  choice.FromPage = 1;
  choice.ToPage = view.PageCount();
  choice.Copies = 1;
  choice.OutputFileName = Utf8ToUtf16(file);
  ui.PrintAnswers.push_back(choice);
  TszvActionPrint print;
  print.Title = u"note";
  TPrintRun run;
  run.Printed = print.ExecuteTarget(view);
  for (const auto& m : ui.Messages) run.Messages.push_back(Utf16ToUtf8(m.Text));
  run.Waits = ui.WaitDialogs;
  return run;
}

// Prints every page of the view to a PDF (through the viewer's print command when viaCommand) and reads the
// pages back at 96 dpi, beside the screen's paint of each page at 100 %.
struct TPrintedAndShown {
  std::string Pdf;
  std::vector<QImage> Printed, Shown;
};
TPrintedAndShown PrintAndPaintEveryPage(TSZevoVeveEdit& view, qzrtest::TempDir& dir, const std::string& name,
                                        bool viaCommand = false) {
  TPrintedAndShown out;
  const std::string pdf = out.Pdf = dir.File(name + ".pdf");
  if (viaCommand) {
    const TPrintRun run = PrintThroughTheCommand(view, pdf);
    EXPECT_TRUE(run.Printed);
    EXPECT_EQ(run.Messages, std::vector<std::string>{});
  } else {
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
    ASSERT_TRUE(qzrtest::LoadSampleNote(view, std::string(name) + ".zvf"));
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
  auto png = qzrtest::PaintedPng(40, 40, [](int, int, uint8_t* p) { p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255; });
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

// The RTF note shown and laid out as the viewer shows it, its pages sound; false when it does not load.
bool ShowRTFNote(TSZevoVeveEdit& view, const std::string& rtf, qzrtest::TempDir& dir) {
  if (!ImportRTFNote(view, rtf, dir)) return false;
  view.Format();
  EXPECT_EQ(view.Layout().Verify(), "");
  return true;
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

namespace {

// A word of a printed PDF and its box, in points from the page's top left corner.
struct TWordBox {
  int Page = 0; // 0-based
  double YMin = 0, YMax = 0;
  std::string Word;
};

// The words poppler finds on each page of a PDF, with their boxes.
std::vector<TWordBox> PrintedWordBoxes(const std::string& pdf) {
  int status = -1;
  const std::string html = qzrtest::RunCommand("pdftotext -bbox -enc UTF-8 '" + pdf + "' -", status);
  EXPECT_EQ(status, 0) << html;
  std::vector<TWordBox> words;
  const std::regex page("<page "), word("<word xMin=\"[-0-9.]+\" yMin=\"([-0-9.]+)\" xMax=\"[-0-9.]+\" yMax=\"([-0-9.]+)\">([^<]*)</word>");
  int pageNo = -1;
  std::istringstream in(html);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, page)) ++pageNo;
    if (std::smatch m; std::regex_search(line, m, word))
      words.push_back({pageNo, std::stod(m[1]), std::stod(m[2]), m[3]});
  }
  return words;
}

// Checks that each of the words is printed once, that every printed word stands whole inside its page's
// text area (a line cut at a page's end prints on both pages, its words' boxes reaching into the margins),
// and that the screen shows each page's ink on the rows where the print has it.
void ExpectEveryWordOnceAndWhole(TSZevoVeveEdit& view, const TPrintedAndShown& pages,
                                 const std::vector<std::string>& words) {
  const std::vector<TWordBox> printed = PrintedWordBoxes(pages.Pdf);
  ASSERT_EQ(pages.Printed.size(), static_cast<size_t>(view.PageCount()));
  for (size_t p = 0; p < pages.Printed.size(); ++p) {
    const std::set<int> printedRows = InkRows(pages.Printed[p]), shownRows = InkRows(pages.Shown[p]);
    EXPECT_EQ(RowsWithoutPartner(printedRows, shownRows), std::vector<int>{}) << "printed, not shown on page " << p + 1;
    EXPECT_EQ(RowsWithoutPartner(shownRows, printedRows), std::vector<int>{}) << "shown, not printed on page " << p + 1;
  }
  const TZVPageSetup setup = view.PageSetup();
  const double toPoints = 72.0 / 96.0, slack = 1.5;
  std::map<std::string, int> printedCount;
  for (const TWordBox& box : printed) {
    ++printedCount[box.Word];
    EXPECT_GE(box.YMin, setup.MarginTop * toPoints - slack) << box.Word << " on page " << box.Page + 1;
    EXPECT_LE(box.YMax, (setup.PageHeight - setup.MarginBottom) * toPoints + slack) << box.Word << " on page " << box.Page + 1;
  }
  int printedWrong = 0;
  for (const std::string& w : words) {
    const auto p = printedCount.find(w);
    if ((p == printedCount.end() || p->second != 1) && ++printedWrong <= 5)
      ADD_FAILURE() << w << " printed " << (p == printedCount.end() ? 0 : p->second) << " times";
  }
  EXPECT_EQ(printedWrong, 0) << "of " << words.size() << " words";
}

// Words numbered from 1: prefix and four digits.
std::vector<std::string> NumberedWords(const std::string& prefix, int count) {
  std::vector<std::string> words;
  for (int i = 1; i <= count; ++i) {
    std::string n = std::to_string(i);
    words.push_back(prefix + std::string(4 - n.size(), '0') + n);
  }
  return words;
}

std::string Joined(const std::vector<std::string>& words, size_t from, size_t to, size_t perParagraph) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    out += words[i];
    out += (i + 1 - from) % perParagraph == 0 && i + 1 < to ? "\\par " : " ";
  }
  return out;
}

// The pages LibreOffice prints each of the RTF files on and the words it prints, read by poppler; one
// conversion for all the files.
std::vector<std::pair<int, std::string>> LibreOfficePrints(qzrtest::TempDir& dir, const std::vector<std::string>& rtfs) {
  int status = -1;
  std::string files;
  for (const std::string& rtf : rtfs) files += " '" + rtf + "'";
  const std::string out = qzrtest::RunCommand("cd '" + dir.File("") + "' && HOME='" + dir.File("") +
                                                  "' timeout 300 libreoffice --headless --convert-to pdf --outdir '" +
                                                  dir.File("lo") + "'" + files,
                                              status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::pair<int, std::string>> prints;
  for (const std::string& rtf : rtfs) {
    const std::string stem = std::filesystem::path(rtf).stem().string();
    const std::string pdf = dir.File("lo/" + stem + ".pdf");
    const std::string info = qzrtest::RunCommand("pdfinfo '" + pdf + "'", status);
    std::smatch m;
    const int pages = std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
    prints.emplace_back(pages, qzrtest::RunCommand("pdftotext -enc UTF-8 '" + pdf + "' -", status));
  }
  return prints;
}

} // namespace

// A footnote longer than a page, referenced from the middle of page 2, goes on at the foot of the pages
// after: each of its words is shown and printed once, whole inside the text area, the referencing line is
// shown whole, and the note takes about the pages LibreOffice prints the same file on.
TEST_F(PagedViewPrint, AFootnoteLongerThanAPageGoesOnOverThePagesAfter) {
  int status = -1;
  qzrtest::RunCommand("pdftotext -v && libreoffice --version", status);
  ASSERT_EQ(status, 0) << "poppler and LibreOffice are needed";
  qzrtest::TempDir dir;
  const std::vector<std::string> body = NumberedWords("body", 1400);
  const std::vector<int> noteSizes{750, 1000};
  std::vector<std::string> rtfs;
  for (const int size : noteSizes) {
    const std::vector<std::string> note = NumberedWords("note", size);
    const std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs24 " + Joined(body, 0, 700, 70) +
                            "marked{\\super\\chftn}{\\footnote\\pard\\plain\\f0\\fs20{\\super\\chftn} " +
                            Joined(note, 0, note.size(), 100) + "}\\par " + Joined(body, 700, body.size(), 70) + "\\par}";
    rtfs.push_back(dir.File("footnote" + std::to_string(size) + ".rtf"));
    qzrtest::WriteAll(rtfs.back(), std::vector<unsigned char>(rtf.begin(), rtf.end()));
  }
  const auto oracle = LibreOfficePrints(dir, rtfs);
  for (size_t i = 0; i < noteSizes.size(); ++i) {
    SCOPED_TRACE(std::to_string(noteSizes[i]) + " words in the note");
    const std::vector<std::string> note = NumberedWords("note", noteSizes[i]);
    const auto bytes = qzrtest::ReadAll(rtfs[i]);
    TSZevoVeveEdit view;
    ASSERT_TRUE(ImportRTFNote(view, std::string(bytes.begin(), bytes.end()), dir));
    view.Format();
    EXPECT_EQ(view.Layout().Verify(), "");
    // The referencing line stands whole on one page, in the middle of page 2.
    TCustomZVFormattedData& doc = view.Layout().Document();
    int refLine = -1;
    for (size_t l = 0; l < doc.Lines.size() && refLine < 0; ++l)
      for (int pi = doc.Lines[l].FirstPiece; pi < doc.Lines[l].FirstPiece + doc.Lines[l].PieceCount; ++pi)
        if (dynamic_cast<const TZVFootnoteDrawItem*>(doc.Pieces[static_cast<size_t>(pi)].Record.get()))
          refLine = static_cast<int>(l);
    ASSERT_GE(refLine, 0);
    const TZVLineInfo& line = doc.Lines[static_cast<size_t>(refLine)];
    int wholeOn = -1, bandsShowingIt = 0;
    for (int p = 0; p < view.PageCount(); ++p)
      for (const TZVPageBand& band : view.Layout().Pages()[static_cast<size_t>(p)].Bands)
        if (band.FirstLine <= refLine && refLine < band.EndLine) {
          ++bandsShowingIt;
          if (band.DocTop <= line.Top && band.DocTop + band.Height >= line.Top + line.Height) wholeOn = p;
        }
    EXPECT_EQ(bandsShowingIt, 1) << "the referencing line whole on one page";

    std::vector<std::string> words = note;
    words.insert(words.end(), body.begin(), body.end());
    words.push_back("marked");
    ExpectEveryWordOnceAndWhole(view, PrintAndPaintEveryPage(view, dir, "footnote" + std::to_string(i)), words);
    // LibreOffice prints every word of the note once too, the reference on the same page, and takes
    // about as many pages.
    const auto& [loPages, loText] = oracle[i];
    ASSERT_NE(loText.find("marked"), std::string::npos);
    EXPECT_EQ(wholeOn, std::count(loText.begin(), loText.begin() + static_cast<std::ptrdiff_t>(loText.find("marked")), '\f'));
    std::map<std::string, int> loCount;
    for (const std::string& w : Words(loText)) ++loCount[w];
    int loWrong = 0;
    for (const std::string& w : note) loWrong += loCount[w] != 1;
    EXPECT_EQ(loWrong, 0) << "note words LibreOffice does not print once";
    ASSERT_GT(loPages, 0);
    EXPECT_LE(view.PageCount(), loPages + 1) << "LibreOffice prints " << loPages;
  }
}

// A table row taller than a page is cut between the lines of its cells, on the screen and in print: no
// line is sliced at a page's end, every line shown and printed once. Its two cells' lines differ in height,
// so a cut between the lines of one cell can fall through a line of the other.
TEST_F(PagedViewPrint, ARowTallerThanAPageIsCutBetweenTheLinesOfItsCells) {
  int status = -1;
  qzrtest::RunCommand("pdftotext -v", status);
  ASSERT_EQ(status, 0) << "poppler's pdftotext is needed";
  const std::vector<std::string> small = NumberedWords("line", 160), large = NumberedWords("big", 70);
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs24 before\\par "
                    "\\trowd\\trgaph108\\cellx4000\\cellx8000\\pard\\intbl ";
  for (const std::string& w : small) rtf += w + "\\par ";
  rtf += "end\\cell\\pard\\intbl\\fs44 ";
  for (const std::string& w : large) rtf += w + "\\par ";
  rtf += "end\\cell\\row\\pard\\fs24 after\\par}";
  qzrtest::TempDir dir;
  TSZevoVeveEdit view;
  ASSERT_TRUE(ShowRTFNote(view, rtf, dir));
  ASSERT_GE(view.PageCount(), 3);
  std::vector<std::string> words = small;
  words.insert(words.end(), large.begin(), large.end());
  words.push_back("before");
  words.push_back("after");
  ExpectEveryWordOnceAndWhole(view, PrintAndPaintEveryPage(view, dir, "row"), words);
}

// Printing onto a file system too small for the PDF (48 KB, the PDF needs more) fails as printing onto
// /dev/full does: the user is told why the pages could not be printed, and every file is as it was: no cut
// file, no file written first left beside, an earlier file of the name whole with its mode, a symbolic link
// still a link to the same whole file, a device still the device. Onto a read-only file system it fails
// the same way. With room, a print through a link replaces the file the link leads to, keeping its mode.
// The small file systems are tmpfs mounted in a mount namespace of a child process's own.
TEST_F(PagedViewPrint, PrintingOntoAFullDiskSaysSoAndLeavesEveryFileAsItWas) {
  // A picture of noise, which the PDF cannot compress: some 200 KB.
  TSZevoVeveEdit view;
  TCustomZVData& doc = view.Host().Data();
  doc.AppendUnicodeTextItem(u"A picture of noise:", 0, 0);
  uint32_t seed = 12345;
  auto png = qzrtest::PaintedPng(260, 260, [&seed](int, int, uint8_t* p) {
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    p[3] = 255;
  });
  doc.AppendItemObject({}, std::make_unique<TZVGraphicItemInfo>(&doc, TZVVAlign(0), std::move(png)), false);
  view.Format();
  qzrtest::TempDir dir;
  // Prints through the viewer's print command to the file; answers whether it printed, the messages shown.
  auto printTo = [&view](const std::string& file, std::vector<std::string>& messages) {
    const TPrintRun run = PrintThroughTheCommand(view, file);
    messages.insert(messages.end(), run.Messages.begin(), run.Messages.end());
    return run.Printed;
  };
  auto couldNot = [](const std::string& file, const char* why) {
    return std::vector<std::string>{"The pages could not be printed to \"" + file + "\": " + why + "."};
  };
  auto modeOf = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  const std::vector<unsigned char> old{'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'};
  // With room, the PDF is whole and larger than the small file system; through a link it replaces the file
  // the link leads to, with that file's mode.
  std::vector<std::string> messages;
  const std::string roomy = dir.File("roomy.pdf"), link = dir.File("link.pdf");
  qzrtest::WriteAll(roomy, old);
  ASSERT_EQ(::chmod(roomy.c_str(), 0640), 0);
  std::filesystem::create_symlink("roomy.pdf", link);
  ASSERT_TRUE(printTo(link, messages));
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(modeOf(roomy), 0640u);
  int status = -1;
  qzrtest::RunCommand("pdfinfo '" + roomy + "'", status);
  EXPECT_EQ(status, 0) << "a whole PDF";
  ASSERT_GT(std::filesystem::file_size(roomy), 64u * 1024);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2) << "nothing left beside";

  messages.clear();
  EXPECT_FALSE(printTo("/dev/full", messages));
  EXPECT_EQ(messages, couldNot("/dev/full", "No space left on device"));
  struct stat full {};
  EXPECT_TRUE(::stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode)) << "the device stays the device";

  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string small = dir.File("small");
  std::filesystem::create_directory(small);
  const char answer = qzrtest::InChild([&]() -> char {
    // Mounts stay in the child's own namespace, and never reach the system's.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 'n';
    if (mount("qzrfull", small.c_str(), "tmpfs", 0, "size=48k") != 0) return 'm';
    const std::string existing = small + "/old.pdf", target = small + "/target.pdf";
    qzrtest::WriteAll(existing, old);
    qzrtest::WriteAll(target, old);
    if (::chmod(existing.c_str(), 0640) != 0) return 'm';
    const std::string toTarget = dir.File("to-target.pdf"), dangling = dir.File("dangling.pdf");
    std::filesystem::create_symlink(target, toTarget);
    std::filesystem::create_symlink(small + "/none.pdf", dangling);
    const struct {
      std::string Chosen;
      char Wrong; // the answer when this print goes wrong
    } prints[] = {{small + "/out.pdf", 'a'}, {existing, 'b'}, {toTarget, 'c'}, {dangling, 'd'}};
    char told = 0; // the first print that was not told why
    for (const auto& p : prints) {
      std::vector<std::string> shown;
      if (printTo(p.Chosen, shown)) return p.Wrong;
      if (!told && shown != couldNot(p.Chosen, "No space left on device")) told = p.Wrong;
    }
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(small)) names.insert(e.path().filename().string());
    if (names != std::set<std::string>{"old.pdf", "target.pdf"}) return 'f';
    if (qzrtest::ReadAll(existing) != old || modeOf(existing) != 0640 || qzrtest::ReadAll(target) != old) return 'o';
    if (!std::filesystem::is_symlink(toTarget) || std::filesystem::read_symlink(toTarget) != target ||
        !std::filesystem::is_symlink(dangling))
      return 'l';
    // A read-only file system takes no new file beside the old one.
    if (mount(nullptr, small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 'm';
    std::vector<std::string> shown;
    if (printTo(existing, shown) || shown != couldNot(existing, "Read-only file system")) return 'r';
    if (qzrtest::ReadAll(existing) != old) return 'o';
    umount(small.c_str());
    return told ? static_cast<char>(std::toupper(told)) : 'y';
  });
  if (answer == 'n' || answer == 'm') GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(answer, 'y') << "a-d: a print onto the full disk reported printed (new file, over a file, through a "
                            "link, through a dangling link), A-D: the user was not told why; f: a file left "
                            "behind; o: the old file changed; l: a link replaced; r: the read-only file system";
}

namespace {

// RTF of tables nested `levels` deep, one 1 x 1 table in the cell of the one above, whose innermost row
// holds the given cells (RTF of their paragraphs) side by side; each outer cell has a line of text above
// its table and one below.
std::string NestedRowRtf(int levels, const std::vector<std::string>& innermostCells) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs24 before\\par ";
  for (int d = 1; d < levels; ++d) rtf += "\\pard\\intbl\\itap" + std::to_string(d) + " above" + std::to_string(d) + "\\par ";
  const std::string itap = levels > 1 ? "\\itap" + std::to_string(levels) : "";
  std::string rowDef = "\\trowd\\trgaph108";
  for (size_t c = 0; c < innermostCells.size(); ++c) {
    rtf += "\\pard\\intbl" + itap + " " + innermostCells[c] + (levels > 1 ? "\\nestcell " : "\\cell ");
    rowDef += "\\cellx" + std::to_string(2000 + 6000 / static_cast<int>(innermostCells.size()) * static_cast<int>(c + 1));
  }
  rtf += levels > 1 ? "{\\*\\nesttableprops" + rowDef + "\\nestrow}" : rowDef + "\\row ";
  for (int d = levels - 1; d >= 1; --d) {
    const std::string def = "\\trowd\\trgaph108\\cellx" + std::to_string(9000 + 100 * d);
    rtf += "\\pard\\intbl\\itap" + std::to_string(d) + " below" + std::to_string(d) +
           (d > 1 ? "\\nestcell{\\*\\nesttableprops" + def + "\\nestrow}" : "\\cell" + def + "\\row ");
  }
  return rtf + "\\pard\\fs24 after\\par}";
}

} // namespace

// A row taller than a page inside nested tables is cut between the lines of its innermost cells, as a table
// of the main text is: no line lies half on one page and half on the next, on the screen or in print, and
// every word is printed once inside the text area. The innermost row's two cells have lines of different
// heights, so a cut between the lines of one can fall through a line of the other.
TEST_F(PagedViewPrint, ARowTallerThanAPageInNestedTablesIsCutBetweenTheLinesOfItsInnermostCells) {
  int status = -1;
  qzrtest::RunCommand("pdftotext -v", status);
  ASSERT_EQ(status, 0) << "poppler's pdftotext is needed";
  const std::vector<std::string> small = NumberedWords("N", 120), large = NumberedWords("B", 45);
  std::string left, right;
  for (const std::string& w : small) left += w + " line of the cell\\par ";
  for (const std::string& w : large) right += "\\fs44 " + w + "\\par ";
  for (const int levels : {2, 3}) {
    SCOPED_TRACE(std::to_string(levels) + " levels");
    qzrtest::TempDir dir;
    TSZevoVeveEdit view;
    ASSERT_TRUE(ShowRTFNote(view, NestedRowRtf(levels, {left + "end", right + "\\fs24 end"}), dir));
    ASSERT_GE(view.PageCount(), 3);
    std::vector<std::string> words = small;
    words.insert(words.end(), large.begin(), large.end());
    for (int d = 1; d < levels; ++d) {
      words.push_back("above" + std::to_string(d));
      words.push_back("below" + std::to_string(d));
    }
    words.push_back("before");
    words.push_back("after");
    ExpectEveryWordOnceAndWhole(view, PrintAndPaintEveryPage(view, dir, "nested"), words);
  }
}

// A row taller than a page whose cells' lines never line up (three cells of 100 lines at 9, 11 and 13 pt,
// or at 10, 12 and 14 pt; two cells at exactly 31 and 37 pixels a line) is cut at each page's end with each
// cell breaking after its own last whole line, at the top level and inside tables nested 2, 3 and 10 deep:
// printed through the viewer's command, every word comes once and whole inside the text area, the screen
// shows each page's ink where the print has it, and the row takes about the pages LibreOffice prints the
// same RTF on (where a cut that waits for the cells' lines to meet climbs to the row's first line and
// slices one line a page).
TEST_F(PagedViewPrint, ARowTallerThanAPageWhoseCellsLinesNeverLineUpFillsItsPages) {
  int status = -1;
  qzrtest::RunCommand("pdftotext -v && libreoffice --version", status);
  ASSERT_EQ(status, 0) << "poppler and LibreOffice are needed";
  const std::vector<std::string> nine{"\\fs18 ", "\\fs22 ", "\\fs26 "}, ten{"\\fs20 ", "\\fs24 ", "\\fs28 "},
      exact{"\\sl-465\\slmult0 ", "\\sl-555\\slmult0 "};
  const struct {
    const char* Name;
    int Levels;
    const std::vector<std::string>& Looks; // of each cell's paragraphs
  } cases[] = {{"pt9-11-13", 1, nine},    {"pt10-12-14", 1, ten},        {"px31-37", 1, exact},
               {"px31-37-in-a-cell", 2, exact}, {"pt9-11-13-3-deep", 3, nine}, {"pt10-12-14-10-deep", 10, ten}};
  qzrtest::TempDir dir;
  std::vector<std::string> rtfs;
  std::vector<std::vector<std::string>> words;
  for (const auto& c : cases) {
    std::vector<std::string> cells, all{"before", "after"};
    for (size_t k = 0; k < c.Looks.size(); ++k) {
      const std::vector<std::string> lines = NumberedWords(std::string(1, static_cast<char>('a' + k)), 100);
      cells.push_back(c.Looks[k] + Joined(lines, 0, lines.size(), 1));
      all.insert(all.end(), lines.begin(), lines.end());
    }
    for (int d = 1; d < c.Levels; ++d) {
      all.push_back("above" + std::to_string(d));
      all.push_back("below" + std::to_string(d));
    }
    const std::string rtf = NestedRowRtf(c.Levels, cells);
    rtfs.push_back(dir.File(std::string(c.Name) + ".rtf"));
    qzrtest::WriteAll(rtfs.back(), std::vector<unsigned char>(rtf.begin(), rtf.end()));
    words.push_back(all);
  }
  const auto oracle = LibreOfficePrints(dir, rtfs);
  for (size_t i = 0; i < rtfs.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    const auto bytes = qzrtest::ReadAll(rtfs[i]);
    TSZevoVeveEdit view;
    ASSERT_TRUE(ShowRTFNote(view, std::string(bytes.begin(), bytes.end()), dir));
    EXPECT_EQ(view.Layout().Verify(), "");
    ExpectEveryWordOnceAndWhole(view, PrintAndPaintEveryPage(view, dir, cases[i].Name, true), words[i]);
    const auto& [loPages, loText] = oracle[i];
    EXPECT_NE(loText.find(cases[i].Looks.size() == 3 ? "c0100" : "b0100"), std::string::npos) << "LibreOffice read it whole";
    ASSERT_GT(loPages, 0);
    EXPECT_LE(view.PageCount(), loPages + 2) << "LibreOffice prints " << loPages;
  }
}

// A cut over pages takes back the moves of the cut before it: the row cut again with other room gives the
// parts and the cells' lines of the row cut with that room first.
TEST_F(PagedViewPrint, ACutOverPagesTakesBackTheMovesOfTheCutBeforeIt) {
  std::vector<std::string> cells;
  for (const char* look : {"\\fs18 ", "\\fs22 ", "\\fs26 "}) {
    const std::vector<std::string> lines = NumberedWords(std::string(1, static_cast<char>('a' + cells.size())), 100);
    cells.push_back(look + Joined(lines, 0, lines.size(), 1));
  }
  const std::string rtf = NestedRowRtf(2, cells);
  qzrtest::TempDir dir;
  TSZevoVeveEdit once, twice;
  ASSERT_TRUE(ShowRTFNote(once, rtf, dir));
  ASSERT_TRUE(ShowRTFNote(twice, rtf, dir));
  // The parts of the view's table cut with the rooms given, and the tops of its cells' lines at every depth.
  auto cut = [](TSZevoVeveEdit& view, int firstRoom, int pageRoom) {
    std::vector<int64_t> found;
    for (TZVLinePiece& piece : view.Layout().Document().Pieces)
      if (auto* record = dynamic_cast<TZVTableDrawItem*>(piece.Record.get())) {
        EXPECT_TRUE(record->SplitToParts(firstRoom, pageRoom, nullptr));
        for (int p = 0; record->Part(p); ++p)
          found.insert(found.end(), {record->Part(p)->BodyTop, record->Part(p)->BodyBottom, record->Part(p)->Height});
        std::function<void(const TZVTableItemInfo&)> lines = [&](const TZVTableItemInfo& table) {
          found.push_back(table.FormattingInfo().Height);
          table.ForEachCell([&](TZVTableCellData& cell, int, int) {
            found.insert(found.end(), {cell.Top, cell.Height, cell.DocumentHeight});
            for (const TZVLineInfo& line : cell.Lines) found.insert(found.end(), {line.Top, line.Height});
            for (const TZVLinePiece& inner : cell.Pieces)
              if (inner.ItemNo >= 0 && inner.ItemNo < cell.ItemCount())
                if (auto* nested = dynamic_cast<const TZVTableItemInfo*>(cell.ItemObjectAt(inner.ItemNo))) lines(*nested);
          });
        };
        lines(*record->Table);
      }
    return found;
  };
  const std::vector<int64_t> first = cut(once, 300, 900);
  ASSERT_GT(first.size(), 600u);
  EXPECT_NE(cut(twice, 500, 700), first) << "cut elsewhere";
  EXPECT_EQ(cut(twice, 300, 900), first);
}

// Footnotes referenced from the lines of such a row, where the cut moves lines down to the next page's top,
// stand at the foot of the page that shows their reference.
TEST_F(PagedViewPrint, ANoteReferencedInACellsLineThatACutMovesGoesWithIt) {
  int status = -1;
  qzrtest::RunCommand("pdftotext -v", status);
  ASSERT_EQ(status, 0) << "poppler's pdftotext is needed";
  const std::vector<std::string> small = NumberedWords("a", 100), large = NumberedWords("b", 100);
  std::string right;
  for (size_t i = 0; i < large.size(); ++i)
    right += large[i] + (i >= 40 && i < 80 ? " {\\super\\chftn}{\\footnote\\pard\\plain\\f0\\fs16{\\super\\chftn} n" +
                                                 large[i] + "}"
                                           : "") +
             (i + 1 < large.size() ? "\\par " : "");
  qzrtest::TempDir dir;
  TSZevoVeveEdit view;
  ASSERT_TRUE(ShowRTFNote(view, NestedRowRtf(1, {"\\fs18 " + Joined(small, 0, small.size(), 1), "\\fs26 " + right}), dir));
  const TPrintedAndShown pages = PrintAndPaintEveryPage(view, dir, "notes", true);
  std::map<std::string, int> pageOf;
  for (const TWordBox& box : PrintedWordBoxes(pages.Pdf)) pageOf[box.Word] = box.Page;
  for (size_t i = 40; i < 80; ++i) {
    ASSERT_TRUE(pageOf.count(large[i]) && pageOf.count("n" + large[i])) << large[i];
    EXPECT_EQ(pageOf["n" + large[i]], pageOf[large[i]]) << large[i];
  }
}

// Tables nested 400 deep in RTF (the rows beyond the depth a note keeps go into its deepest table, some 360
// of them, over 7 pages) print through the viewer's command with every word once, whole and inside the text
// area, and at the cost of their pages: each page puts out only the rows it shows, so every word is drawn
// once over all pages, and the PDF holds a few kilobytes a page. Nested clips written as one rectangle
// keep a page's drawing state as small at the fortieth level as at the first.
TEST_F(PagedViewPrint, TablesNestedFourHundredDeepPrintEveryWordOnceAtTheCostOfTheirPages) {
  int status = -1;
  qzrtest::RunCommand("pdftotext -v", status);
  ASSERT_EQ(status, 0) << "poppler's pdftotext is needed";
  const int levels = 400;
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard before\\par";
  for (int d = levels; d >= 2; --d)
    rtf += "\\pard\\intbl\\itap" + std::to_string(d) + " t" + std::to_string(d) +
           "\\nestcell{\\*\\nesttableprops\\trowd\\cellx2000\\nestrow}";
  rtf += "\\pard\\intbl\\itap1 t1\\cell\\trowd\\cellx2000\\row\\pard after\\par}";
  qzrtest::TempDir dir;
  TSZevoVeveEdit view;
  ASSERT_TRUE(ShowRTFNote(view, rtf, dir));
  ASSERT_GE(view.PageCount(), 5);
  std::vector<std::string> words{"before", "after"};
  for (int d = 1; d <= levels; ++d) words.push_back("t" + std::to_string(d));

  // What the pages' paint puts out: each word once over all pages, and no clip, fill or text that lies
  // off the page's text area (the rows of the nested tables that other pages show), beyond the reach of
  // a cell's border and spacing.
  std::map<std::string, int> drawn;
  const TZVPageSetup setup = view.PageSetup();
  const std::regex placed("(IntersectClip|FillRect|TextOut|TextOutAdv) (-?\\d+),(-?\\d+)(,(-?\\d+),(-?\\d+))?.*");
  for (int p = 0; p < view.PageCount(); ++p) {
    for (const std::string& text : PaintedTexts(view.Layout(), p)) ++drawn[text];
    TZVRecordingCanvas canvas;
    view.Layout().PaintPage(p, canvas, {});
    int offPage = 0;
    for (const std::string& call : canvas.Calls())
      if (std::smatch m; std::regex_match(call, m, placed)) {
        const int top = std::stoi(m[3]), bottom = m[6].matched ? std::stoi(m[6]) : top + 1;
        const int reach = 24;
        if ((bottom <= setup.MarginTop - reach || top >= setup.PageHeight - setup.MarginBottom + reach) && ++offPage <= 3)
          ADD_FAILURE() << "page " << p + 1 << ": " << call;
      }
    EXPECT_EQ(offPage, 0) << "operations off page " << p + 1 << " of " << canvas.Calls().size();
  }
  int drawnWrong = 0;
  for (const std::string& w : words)
    if (drawn[w] != 1 && ++drawnWrong <= 5) ADD_FAILURE() << w << " drawn " << drawn[w] << " times";
  EXPECT_EQ(drawnWrong, 0) << "of " << words.size() << " words";

  TPrintedAndShown pages = PrintAndPaintEveryPage(view, dir, "deep");
  const std::string viaCommand = dir.File("command.pdf");
  const TPrintRun run = PrintThroughTheCommand(view, viaCommand);
  ASSERT_TRUE(run.Printed);
  EXPECT_EQ(run.Messages, std::vector<std::string>{});
  EXPECT_EQ(qzrtest::RunCommand("pdftotext -enc UTF-8 '" + viaCommand + "' -", status),
            qzrtest::RunCommand("pdftotext -enc UTF-8 '" + pages.Pdf + "' -", status));
  EXPECT_LT(std::filesystem::file_size(viaCommand), 16u * 1024 * static_cast<unsigned>(view.PageCount()));
  pages.Pdf = viaCommand;
  ExpectEveryWordOnceAndWhole(view, pages, words);
}

// A print that takes a while shows its progress page by page in the wait dialog, and the dialog's Abort
// ends it: no file is left and no error is reported for the user's own abort. Here every print takes a
// while.
TEST_F(PagedViewPrint, ALongPrintShowsItsProgressAndStopsAtAbort) {
  const std::vector<std::string> words = NumberedWords("w", 600);
  qzrtest::TempDir dir;
  TSZevoVeveEdit view;
  ASSERT_TRUE(ShowRTFNote(view, "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs24 " +
                                    Joined(words, 0, words.size(), 4) + "\\par}",
                          dir));
  ASSERT_GE(view.PageCount(), 3);
  view.PrintProgressDelay = std::chrono::milliseconds(0);
  for (const bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "aborted" : "to the end");
    const std::string pdf = dir.File(abort ? "aborted.pdf" : "whole.pdf");
    const TPrintRun run = PrintThroughTheCommand(view, pdf, abort ? std::deque<bool>{false, true} : std::deque<bool>{});
    EXPECT_EQ(run.Printed, !abort);
    EXPECT_EQ(view.PrintAborted(), abort);
    EXPECT_EQ(run.Messages, std::vector<std::string>{});
    ASSERT_EQ(run.Waits.size(), 1u);
    const auto& wait = *run.Waits[0];
    EXPECT_EQ(wait.Messages, std::vector<UnicodeString>{u"Printing..."});
    ASSERT_EQ(wait.Progress.size(), abort ? 2u : static_cast<size_t>(view.PageCount()));
    EXPECT_TRUE(std::is_sorted(wait.Progress.begin(), wait.Progress.end()));
    EXPECT_EQ(wait.Progress.back(), abort ? 200 / view.PageCount() : 100);
    EXPECT_TRUE(wait.Finished);
    EXPECT_EQ(std::filesystem::exists(pdf), !abort);
  }
}
