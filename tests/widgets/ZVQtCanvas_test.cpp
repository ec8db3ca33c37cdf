// The canvas over QPainter: its measuring against Qt's own metrics and against the fonts' advance tables
// (read with Python's fontTools), its pixel semantics, symbol-font text and glyph placement.
#include "widgets/ZVQtCanvas.h"

#include "document/graphics/Graphics.h"
#include "tests/support/TestSupport.h"
#include "widgets/QtStrings.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextOption>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <sstream>
#include <vector>

using namespace qzr;

namespace {

struct TTextCase {
  const char16_t* Font;
  int SizeTwips;
  uint8_t Style;
  const char16_t* Text;
};

// Strings without pairs that fonts join or kern differently from their advance tables.
const TTextCase kTextCases[] = {
    {u"Arial", 200, 0, u"Hello, world"},
    {u"Arial", 240, fsBold, u"Bold Text 123"},
    {u"Times New Roman", 300, 0, u"Paragraph spacing"},
    {u"Courier New", 200, 0, u"monospace: 42"},
    {u"Arial", 1000, fsItalic, u"Wave"},
    {u"Times New Roman", 160, fsBold | fsItalic, u"small & slanted"},
};

TZVFont FontOf(const TTextCase& c) {
  TZVFont f;
  f.Name = c.Font;
  f.SizeTwips = c.SizeTwips;
  f.Style = c.Style;
  return f;
}

// Qt's metrics of the same font at 96 dpi, unhinted and without kerning.
QFontMetricsF QtMetricsOf(const TTextCase& c) {
  QFont q(ToQString(c.Font));
  q.setPointSizeF(c.SizeTwips / 20.0);
  q.setBold(c.Style & fsBold);
  q.setItalic(c.Style & fsItalic);
  q.setHintingPreference(QFont::PreferNoHinting);
  q.setKerning(false);
  static QImage device = [] {
    QImage i(1, 1, QImage::Format_RGB32);
    i.setDotsPerMeterX(3780);
    i.setDotsPerMeterY(3780);
    return i;
  }();
  return QFontMetricsF(q, &device);
}

QImage White(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

bool Inked(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 128; }

// The columns that hold ink.
std::pair<int, int> InkColumns(const QImage& image) {
  int first = -1, last = -1;
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (qGray(image.pixel(x, y)) < 160) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

} // namespace

TEST(ZVQtCanvas, ExtentsAndAdvancesMatchQtMetrics) {
  TZVQtCanvas canvas;
  for (const TTextCase& c : kTextCases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Text));
    canvas.SetFont(FontOf(c));
    const QFontMetricsF fm = QtMetricsOf(c);
    const std::u16string_view text = c.Text;
    const TZVSize size = canvas.TextExtent(text);
    // Qt's metrics keep each advance on a grid of its own, so a string may drift from them by up to half a
    // pixel a character; the font files' advance tables (the next test) hold the extents to 1 pixel.
    QTextOption design;
    design.setUseDesignMetrics(true);
    EXPECT_NEAR(size.cx, fm.horizontalAdvance(ToQString(UnicodeString(text)), design), 0.5 * text.size());
    EXPECT_NEAR(size.cy, fm.ascent() + fm.descent(), 1.0);
    const std::vector<int> advances = canvas.GetCharacterAdvances(text);
    ASSERT_EQ(advances.size(), text.size());
    int sum = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      EXPECT_NEAR(advances[i], fm.horizontalAdvance(QString(QChar(text[i])), design), 1.0) << i;
      sum += advances[i];
    }
    EXPECT_EQ(sum, size.cx); // the pieces of a text add up to its extent
    const TZVTextMetric tm = canvas.GetTextMetrics();
    EXPECT_EQ(tm.Height, tm.Ascent + tm.Descent);
    EXPECT_NEAR(tm.Ascent, fm.ascent(), 1.0);
  }
}

TEST(ZVQtCanvas, AdvancesMatchTheFontFilesAdvanceTables) {
  // fontTools reads the advance widths of the installed faces that the names resolve to.
  std::ostringstream script;
  script << "import sys, subprocess\n"
            "sys.path.append('/usr/lib/python3/dist-packages')\n"
            "from fontTools.ttLib import TTFont\n"
            "cases = [\n";
  for (const TTextCase& c : kTextCases) {
    std::string pattern = Utf16ToUtf8(c.Font);
    if (c.Style & fsBold) pattern += ":bold";
    if (c.Style & fsItalic) pattern += ":italic";
    script << "  ('" << pattern << "', " << c.SizeTwips << ", '" << Utf16ToUtf8(c.Text) << "'),\n";
  }
  script << "]\n"
            "for pattern, twips, text in cases:\n"
            "  path = subprocess.check_output(['fc-match', '-f', '%{file}', pattern]).decode()\n"
            "  font = TTFont(path)\n"
            "  cmap = font.getBestCmap(); hmtx = font['hmtx']; upem = font['head'].unitsPerEm\n"
            "  px = twips / 1440 * 96\n"
            "  print(' '.join('%.4f' % (hmtx[cmap[ord(ch)]][0] * px / upem) for ch in text))\n";
  const auto out = qzrtest::RunPython(script.str());
  ASSERT_TRUE(out.has_value()) << "python3 with fontTools is needed";
  std::istringstream lines(*out);
  TZVQtCanvas canvas;
  for (const TTextCase& c : kTextCases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Text));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream values(line);
    std::vector<double> expected;
    for (double v; values >> v;) expected.push_back(v);
    const std::u16string_view text = c.Text;
    ASSERT_EQ(expected.size(), text.size());
    canvas.SetFont(FontOf(c));
    const std::vector<int> advances = canvas.GetCharacterAdvances(text);
    double total = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      EXPECT_NEAR(advances[i], expected[i], 1.0) << i;
      total += expected[i];
    }
    EXPECT_NEAR(canvas.TextExtent(text).cx, total, 1.0);
  }
}

TEST(ZVQtCanvas, CharacterExtraWidensExtentsButNotAdvances) {
  TZVQtCanvas canvas;
  canvas.SetFont(FontOf(kTextCases[0]));
  const int plain = canvas.TextExtent(u"abc").cx;
  const std::vector<int> advances = canvas.GetCharacterAdvances(u"abc");
  canvas.SetCharacterExtra(3);
  EXPECT_EQ(canvas.TextExtent(u"abc").cx, plain + 9);
  EXPECT_EQ(canvas.GetCharacterAdvances(u"abc"), advances);
}

TEST(ZVQtCanvas, PixelSemanticsOfLinesAndRectangles) {
  struct TPixel {
    int X, Y;
    bool Ink;
  };
  struct TCase {
    const char* Name;
    std::function<void(TZVCanvas&)> Draw;
    std::vector<TPixel> Pixels;
  };
  const std::vector<TCase> cases = {
      {"line to the right leaves its end point",
       [](TZVCanvas& c) { c.Line(2, 5, 10, 5); },
       {{1, 5, false}, {2, 5, true}, {9, 5, true}, {10, 5, false}, {5, 4, false}, {5, 6, false}}},
      {"line to the left leaves its end point",
       [](TZVCanvas& c) { c.Line(10, 7, 2, 7); },
       {{10, 7, true}, {3, 7, true}, {2, 7, false}, {11, 7, false}}},
      {"line downwards leaves its end point",
       [](TZVCanvas& c) { c.Line(5, 2, 5, 10); },
       {{5, 2, true}, {5, 9, true}, {5, 10, false}, {4, 5, false}, {6, 5, false}}},
      {"diagonal line leaves its end point",
       [](TZVCanvas& c) { c.Line(2, 2, 8, 8); },
       {{2, 2, true}, {5, 5, true}, {7, 7, true}, {8, 8, false}}},
      {"filled rectangle leaves its right and bottom edges",
       [](TZVCanvas& c) {
         c.SetBrush(clBlack, zvbsSolid);
         c.FillRect({2, 12, 6, 15});
       },
       {{2, 12, true}, {5, 14, true}, {6, 13, false}, {3, 15, false}, {1, 13, false}, {3, 11, false}}},
      {"outlined rectangle draws its frame inside its edges",
       [](TZVCanvas& c) {
         c.SetBrush(clNone, zvbsClear);
         c.Rectangle({10, 10, 15, 15});
       },
       {{10, 10, true}, {14, 12, true}, {12, 14, true}, {12, 12, false}, {15, 12, false}, {12, 15, false}}},
      {"a clear pen draws no line",
       [](TZVCanvas& c) {
         c.SetPen(clBlack, 1, zvpsClear);
         c.Line(2, 5, 10, 5);
       },
       {{2, 5, false}, {5, 5, false}}},
      {"the clip keeps what lies inside it until restored",
       [](TZVCanvas& c) {
         c.SaveState();
         c.IntersectClip({0, 0, 5, 20});
         c.Line(2, 3, 10, 3);
         c.RestoreState();
         c.Line(2, 4, 10, 4);
       },
       {{4, 3, true}, {5, 3, false}, {9, 4, true}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QImage image = White(20, 20);
    {
      QPainter painter(&image);
      TZVQtCanvas canvas(&painter);
      canvas.SetPen(clBlack, 1, zvpsSolid);
      c.Draw(canvas);
    }
    for (const TPixel& p : c.Pixels) EXPECT_EQ(Inked(image, p.X, p.Y), p.Ink) << p.X << "," << p.Y;
  }
}

// Symbol and Wingdings text shows the characters of their tables, measured as those characters, and
// something shows: each case draws ink.
void ExpectSymbolTextShows() {
  struct TCase {
    const char16_t* Font;
    std::u16string Coded;   // as the document stores it
    std::u16string Shown;   // the characters the font's table gives
  };
  const TCase cases[] = {
      {u"Symbol", u"abgd", u"\u03B1\u03B2\u03B3\u03B4"},
      {u"Symbol", u"\uF061\uF062", u"\u03B1\u03B2"},
      {u"Symbol", u"\u00B7", u"\u2022"},
      {u"Symbol", u"\uF0B7", u"\u2022"},
      {u"Symbol", u"\u2022", u"\u2022"},
      {u"Wingdings", u"J", u"\u263A"},
      {u"Wingdings", u"l", u"\u25CF"},
      {u"Wingdings", u"\uF0A7", u"\u25A0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Font) + " U+" + QString::number(c.Coded[0], 16).toStdString());
    TZVFont font;
    font.Name = c.Font;
    font.SizeTwips = 480;
    auto render = [&](const std::u16string& text) {
      QImage image = White(120, 50);
      QPainter painter(&image);
      TZVQtCanvas canvas(&painter);
      canvas.SetFont(font);
      canvas.SetTransparentText(true);
      canvas.TextOut(4, 4, text);
      painter.end();
      return image;
    };
    TZVQtCanvas measuring;
    measuring.SetFont(font);
    EXPECT_EQ(measuring.GetCharacterAdvances(c.Coded), measuring.GetCharacterAdvances(c.Shown));
    const QImage coded = render(c.Coded);
    EXPECT_EQ(coded, render(c.Shown));
    EXPECT_NE(coded, White(120, 50));
  }
}

TEST(ZVQtCanvas, SymbolAndWingdingsTextShowsTheCharactersOfTheirTables) { ExpectSymbolTextShows(); }

// Where "Symbol" resolves to a face that holds its glyphs only at private code points (and Qt then adds
// no fallback to it), the text still shows: a generated face of that kind stands in for the machine's.
TEST(ZVQtCanvas, SymbolTextShowsWhateverFaceTheMachineCallsSymbol) {
  qzrtest::TempDir dir;
  const std::string path = dir.File("symbol.ttf");
  int status = 0;
  const std::string out = qzrtest::RunCommand(std::string("'") + QZR_PYTHON + "' '" + QZR_SOURCE_DIR +
                                         "/tests/support/make_symbol_font.py' '" + path + "' 2>&1",
                                     status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_GE(QFontDatabase::addApplicationFont(QString::fromStdString(path)), 0);
  ASSERT_EQ(QFontInfo(QFont(QStringLiteral("Symbol"))).family(), QStringLiteral("Symbol"))
      << "the generated face is the one \"Symbol\" names";
  ExpectSymbolTextShows();
}

TEST(ZVQtCanvas, GlyphsStandAtTheGivenAdvancesAtEveryScale) {
  TZVFont font;
  font.SizeTwips = 400;
  const std::u16string text = u"II";
  auto inkAt = [&](std::vector<int> advances, double scale) {
    QImage image = White(static_cast<int>(200 * scale), static_cast<int>(40 * scale));
    QPainter painter(&image);
    painter.scale(scale, scale);
    TZVQtCanvas canvas(&painter);
    canvas.SetFont(font);
    canvas.SetTransparentText(true);
    canvas.TextOutWithAdvances(10, 5, text, advances);
    painter.end();
    return InkColumns(image);
  };
  const auto near = inkAt({10, 10}, 1);
  const auto far = inkAt({60, 10}, 1);
  EXPECT_EQ(near.first, far.first);
  EXPECT_NEAR(far.second - near.second, 50, 1);
  const auto zoomed = inkAt({60, 10}, 4);
  EXPECT_NEAR(zoomed.second, far.second * 4, 5);
  EXPECT_NEAR(zoomed.first, far.first * 4, 5);
}

TEST(ZVQtCanvas, RightToLeftReadingPutsTheFirstCharacterAtTheRight) {
  TZVFont font;
  font.SizeTwips = 400;
  auto render = [&](bool rtl, const std::u16string& text) {
    QImage image = White(200, 40);
    QPainter painter(&image);
    TZVQtCanvas canvas(&painter);
    canvas.SetFont(font);
    canvas.SetTransparentText(true);
    canvas.SetRightToLeftReading(rtl);
    canvas.TextOutWithAdvances(10, 5, text, std::vector<int>{30, 30});
    painter.end();
    return image;
  };
  EXPECT_EQ(render(true, u"LT"), render(false, u"TL"));
  EXPECT_NE(render(true, u"LT"), render(false, u"LT"));
}

TEST(ZVQtCanvas, UnderlineAndStrikeOutSpanTheWholePlacedRun) {
  // The decorations run from the first unit's start to the last unit's end as placed, whatever the glyphs.
  struct TCase {
    uint8_t Style;
    std::u16string Text;
  };
  for (const TCase& c : {TCase{fsUnderline, u"Link text"}, TCase{fsStrikeOut, u"Link text"}, TCase{fsUnderline, u"i  i"}}) {
    SCOPED_TRACE(static_cast<int>(c.Style));
    TZVFont font;
    font.SizeTwips = 400;
    font.Style = c.Style;
    QImage image = White(300, 60);
    QPainter painter(&image);
    TZVQtCanvas canvas(&painter);
    canvas.SetFont(font);
    canvas.SetTransparentText(true);
    const std::vector<int> advances(c.Text.size(), 20);
    canvas.TextOutWithAdvances(10, 5, c.Text, advances);
    painter.end();
    // Some row is inked from the run's start to its end without a gap: the decoration.
    const int end = 10 + 20 * static_cast<int>(c.Text.size());
    bool found = false;
    for (int y = 0; y < image.height() && !found; ++y) {
      bool full = true;
      for (int x = 11; x < end - 1 && full; ++x) full = qGray(image.pixel(x, y)) < 128;
      found = full;
    }
    EXPECT_TRUE(found);
  }
}

namespace {

// The rows (or columns) of an image that hold some ink.
int InkedRows(const QImage& image) {
  int rows = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 200) {
        ++rows;
        break;
      }
  return rows;
}

int InkedColumns(const QImage& image) { return InkedRows(image.transformed(QTransform().rotate(90))); }

} // namespace

TEST(ZVQtCanvas, ThinRulesBordersAndUnderlinesKeepOneDevicePixelAtEveryZoom) {
  // Each draws something one page pixel thin across the image: a row of ink at every scale.
  struct TCase {
    const char* Name;
    bool Across; // a horizontal stroke (inked rows), else a vertical one (inked columns)
    std::function<void(TZVQtCanvas&)> Draw;
  };
  const TCase cases[] = {
      {"line", true, [](TZVQtCanvas& c) { c.Line(0, 50, 400, 50); }},
      {"vertical line", false, [](TZVQtCanvas& c) { c.Line(50, 0, 50, 400); }},
      {"filled rule", true,
       [](TZVQtCanvas& c) {
         c.SetBrush(clBlack, zvbsSolid);
         c.FillRect({0, 50, 400, 51});
       }},
      {"filled column", false,
       [](TZVQtCanvas& c) {
         c.SetBrush(clBlack, zvbsSolid);
         c.FillRect({50, 0, 51, 400});
       }},
      {"border", true,
       [](TZVQtCanvas& c) {
         c.SetBrush(clNone, zvbsClear);
         c.Rectangle({0, 50, 400, 400});
       }},
      {"underline", true,
       [](TZVQtCanvas& c) {
         TZVFont font;
         font.SizeTwips = 160;
         font.Style = fsUnderline;
         c.SetFont(font);
         c.SetTransparentText(true);
         c.TextOutWithAdvances(0, 40, u"    ", std::vector<int>(4, 100)); // blanks: only the underline inks
       }},
  };
  for (const TCase& c : cases)
    for (double scale : {1.0, 0.5, 0.25, 0.1}) {
      SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(scale));
      QImage image = White(40 + static_cast<int>(400 * scale), 40 + static_cast<int>(400 * scale));
      {
        QPainter painter(&image);
        painter.scale(scale, scale);
        TZVQtCanvas canvas(&painter);
        canvas.SetPen(clBlack, 1, zvpsSolid);
        c.Draw(canvas);
      }
      const int inked = c.Across ? InkedRows(image) : InkedColumns(image);
      EXPECT_GE(inked, 1) << "vanished";
      if (c.Across ? std::string(c.Name) != "border" : true) {
        EXPECT_LE(inked, 2) << "one device pixel, not more";
      }
    }
}

namespace {

// A picture of horizontal stripes, 2 pixels each, black and white: it greys evenly when scaled down.
std::unique_ptr<TBitmap> Stripes(int w, int h) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf32bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* line = b->ScanLine(y);
    const uint8_t v = (y / 2) % 2 ? 255 : 0;
    for (int x = 0; x < w; ++x) {
      line[4 * x] = line[4 * x + 1] = line[4 * x + 2] = v;
      line[4 * x + 3] = 255;
    }
  }
  return b;
}

QImage DrawPictureAt(const TGraphic& picture, const TZVRect& dest, double scale,
                     const std::shared_ptr<TZVQtFontCache>& cache, QSize size = QSize(220, 220)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.scale(scale, scale);
  TZVQtCanvas canvas(&painter, cache);
  canvas.DrawPicture(dest, picture);
  painter.end();
  return image;
}

} // namespace

TEST(ZVQtCanvas, APictureShownSmallerIsDrawnFromASmoothCopyAtTheDeviceSize) {
  const std::unique_ptr<TBitmap> picture = Stripes(400, 400);
  const auto cache = NewZVQtFontCache();
  // 400 pixels into a 200-pixel box at 50 %: 100 device pixels of even grey, as Qt's smooth scaling gives.
  const QImage shown = DrawPictureAt(*picture, {10, 10, 210, 210}, 0.5, cache);
  const QImage reference =
      ZVGraphicToImage(*picture).scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  for (int y = 0; y < 100; y += 7)
    for (int x = 0; x < 100; x += 7)
      EXPECT_NEAR(qGray(shown.pixel(5 + x, 5 + y)), qGray(reference.pixel(x, y)), 2) << x << "," << y;
  EXPECT_EQ(qGray(shown.pixel(4, 50)), 255) << "nothing left of the box";
  EXPECT_EQ(qGray(shown.pixel(105, 50)), 255) << "nothing right of the box";
  // The same again from the cache, and at another zoom a copy of that size.
  EXPECT_EQ(DrawPictureAt(*picture, {10, 10, 210, 210}, 0.5, cache), shown);
  const QImage quarter = DrawPictureAt(*picture, {10, 10, 210, 210}, 0.25, cache);
  EXPECT_NEAR(qGray(quarter.pixel(20, 20)), 128, 20);
  EXPECT_EQ(qGray(quarter.pixel(60, 20)), 255);
}

// Above half its size a picture is drawn from its converted image through the painter's filter: no copy of
// the whole bitmap is scaled for a zoom step there, whatever the step, and it looks as Qt's smooth copy does.
TEST(ZVQtCanvas, APictureShownAboveHalfItsSizeIsFilteredWhereItIsPaintedWithoutAWholeCopy) {
  auto picture = std::make_unique<TBitmap>();
  picture->SetSize(400, 400);
  for (int y = 0; y < 400; ++y) {
    uint8_t* line = picture->ScanLine(y);
    for (int x = 0; x < 400; ++x) {
      line[4 * x] = static_cast<uint8_t>(x / 2);
      line[4 * x + 1] = static_cast<uint8_t>(y / 2);
      line[4 * x + 2] = 100;
    }
  }
  const auto cache = NewZVQtFontCache();
  const TZVRect box{10, 10, 410, 410};
  DrawPictureAt(*picture, box, 0.75, cache, QSize(320, 320)); // converts the picture once
  const int64_t conversions = ZVQtPictureConversions();
  for (double scale : {0.75, 0.6, 0.9, 0.75}) {
    SCOPED_TRACE(scale);
    const QImage shown = DrawPictureAt(*picture, box, scale, cache, QSize(320, 320));
    EXPECT_EQ(ZVQtPictureConversions(), conversions) << "no copy made for the step";
    const int side = static_cast<int>(400 * scale);
    const QImage reference =
        ZVGraphicToImage(*picture).scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int at = static_cast<int>(std::round(10 * scale));
    const int inImage = std::min(side, 320 - at);
    for (int y = 4; y < inImage - 4; y += 23)
      for (int x = 4; x < inImage - 4; x += 23) {
        const QColor a = shown.pixelColor(at + x, at + y), b = reference.pixelColor(x, y);
        EXPECT_NEAR(a.red(), b.red(), 3) << x << "," << y;
        EXPECT_NEAR(a.green(), b.green(), 3) << x << "," << y;
        EXPECT_NEAR(a.blue(), b.blue(), 3) << x << "," << y;
      }
    EXPECT_EQ(qGray(shown.pixel(at - 2, 60)), 255) << "nothing left of the box";
  }
  // At half its size and below, the copy is made again.
  DrawPictureAt(*picture, box, 0.5, cache);
  EXPECT_EQ(ZVQtPictureConversions(), conversions + 1);
}

// Zoom steps through a picture kept in the cache read its every pixel at most twice in all: one whole
// conversion and one halving, whatever the order of the steps, for an opaque bitmap first shown small as for
// one with transparency first shown large; and each step still shows the picture at its size.
TEST(ZVQtCanvas, ZoomStepsConvertAPictureOnceAndHalveItOnce) {
  auto opaque = std::make_unique<TBitmap>();
  opaque->SetSize(400, 400);
  for (int y = 0; y < 400; ++y) std::memset(opaque->ScanLine(y), 0x40, 400 * 4);
  struct TCase {
    const char* Name;
    const TGraphic& Picture;
    std::vector<double> Scales;
  };
  const std::unique_ptr<TBitmap> stripes = Stripes(400, 400); // 32-bit: converted before it is halved
  const TCase cases[] = {
      {"opaque, shown large first", *opaque, {1.0, 0.75, 0.5, 0.25, 0.1, 0.25, 0.5, 0.75, 1.0, 1.5, 0.4}},
      {"opaque, shown small first", *opaque, {0.25, 0.5, 0.75, 0.1, 0.25, 1.0, 0.5, 0.4}},
      {"32-bit, shown large first", *stripes, {1.0, 0.75, 0.5, 0.25, 0.1, 0.25, 0.5, 0.75, 0.4}},
      {"32-bit, shown small first", *stripes, {0.25, 0.5, 0.1, 0.75, 0.25, 0.4}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto cache = NewZVQtFontCache();
    const int64_t passes = ZVQtWholePicturePasses();
    for (double scale : c.Scales) {
      SCOPED_TRACE(scale);
      const QImage shown = DrawPictureAt(c.Picture, {0, 0, 400, 400}, scale, cache, QSize(620, 620));
      const int side = static_cast<int>(std::lround(400 * scale));
      EXPECT_NE(qGray(shown.pixel(side / 2, side / 2)), 255) << "the picture is shown";
      EXPECT_EQ(qGray(shown.pixel(side + 1, side / 2)), 255) << "nothing right of the box";
    }
    EXPECT_LE(ZVQtWholePicturePasses() - passes, 2);
  }
}

// A large opaque bitmap shown above half its size of which the paint reaches a part (the view's page
// scrolled and clipped, as the viewport shows a corner of a picture of many megapixels): only that part is
// converted, never the whole picture, and the pixels painted are those of the whole picture drawn through
// the same transform. A paint a few pixels on draws from the same part; one far away converts another.
TEST(ZVQtCanvas, APaintAboveHalfSizeConvertsOnlyThePartOfALargeBitmapItReaches) {
  auto picture = std::make_unique<TBitmap>();
  picture->SetSize(1200, 900);
  for (int y = 0; y < 900; ++y) {
    uint8_t* line = picture->ScanLine(y);
    for (int x = 0; x < 1200; ++x) {
      line[4 * x] = static_cast<uint8_t>(x * 7 + y * 3);
      line[4 * x + 1] = static_cast<uint8_t>(x * x / 16 + y);
      line[4 * x + 2] = static_cast<uint8_t>(y * 5 + x / 3);
    }
  }
  const QImage whole = ZVGraphicToImage(*picture);
  const TZVRect dest{10, 20, 1210, 920};
  struct TCase {
    const char* Name;
    double Scale;
    QPointF Shift;
    QRect Clip;
  };
  for (const TCase& c : {TCase{"75 %", 0.75, {-200.5, -130}, {}}, TCase{"100 %", 1.0, {-500, -400}, {}},
                         TCase{"250 %, clipped", 2.5, {-1234.25, -987.5}, {30, 20, 150, 100}},
                         TCase{"80 %, the top left corner", 0.8, {0, 0}, {}}}) {
    SCOPED_TRACE(c.Name);
    const auto cache = NewZVQtFontCache();
    auto paint = [&](QPointF shift, const std::function<void(QPainter&)>& draw) {
      QImage image(300, 200, QImage::Format_RGB32);
      image.fill(Qt::white);
      QPainter painter(&image);
      if (!c.Clip.isNull()) painter.setClipRect(c.Clip);
      painter.translate(shift);
      painter.scale(c.Scale, c.Scale);
      draw(painter);
      painter.end();
      return image;
    };
    auto ours = [&](QPainter& painter) {
      TZVQtCanvas canvas(&painter, cache);
      canvas.DrawPicture(dest, *picture);
    };
    auto reference = [&](QPainter& painter) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter.drawImage(QRectF(10, 20, 1200, 900), whole);
    };
    const int64_t passes = ZVQtWholePicturePasses(), conversions = ZVQtPictureConversions();
    for (QPointF shift : {c.Shift, c.Shift + QPointF(-6, 4)}) {
      const QImage shown = paint(shift, ours), expected = paint(shift, reference);
      int worst = 0;
      for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
          const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
          worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                            std::abs(qBlue(a) - qBlue(b))});
        }
      EXPECT_LE(worst, 1) << "painted pixels differ from the whole picture's";
    }
    EXPECT_EQ(ZVQtWholePicturePasses(), passes) << "the whole picture was read";
    EXPECT_EQ(ZVQtPictureConversions(), conversions + 1) << "one part for both paints";
    paint(c.Shift + QPointF(-300 * c.Scale, -300 * c.Scale), ours);
    EXPECT_EQ(ZVQtPictureConversions(), conversions + 2) << "a part far away";
    EXPECT_EQ(ZVQtWholePicturePasses(), passes);
  }
}

TEST(ZVQtCanvas, APictureWhoseCopyCannotBeMadeShowsAsTheInvalidPictureAtThatZoomOnly) {
  const std::unique_ptr<TBitmap> picture = Stripes(400, 400);
  const auto cache = NewZVQtFontCache();
  struct TLimit {
    ~TLimit() { SetZVQtScaledPictureLimit(int64_t{1} << 28); }
  } restore;
  SetZVQtScaledPictureLimit(200 * 200 - 1); // a 200 x 200 copy is one pixel too many
  const TZVRect box{10, 10, 410, 410};      // the picture's own size
  const QImage half = DrawPictureAt(*picture, box, 0.5, cache);
  // The invalid picture: a light grey box with a grey frame and diagonals.
  EXPECT_EQ(half.pixel(30, 60), QColor(240, 240, 240).rgb());
  // At 100 % no copy is needed: the stripes show.
  const QImage full = DrawPictureAt(*picture, box, 1, cache, QSize(420, 420));
  EXPECT_EQ(qGray(full.pixel(100, 10)), 0);
  EXPECT_EQ(qGray(full.pixel(100, 12)), 255);
  // A zoom whose copy fits draws the picture again.
  const QImage small = DrawPictureAt(*picture, box, 0.25, cache);
  EXPECT_NEAR(qGray(small.pixel(50, 50)), 128, 20);
  // A picture whose conversion runs out of memory: the invalid picture, and the paint goes on.
  struct TNoMemory : TBitmap {
    bool GetEmpty() const override { throw std::bad_alloc(); }
  } noMemory;
  noMemory.SetSize(400, 400);
  EXPECT_EQ(DrawPictureAt(noMemory, box, 0.5, cache).pixel(30, 60), QColor(240, 240, 240).rgb());
}

namespace {

// Qt's own PNG encoding of image.
std::vector<uint8_t> PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

// A pixel as it lies in memory: Qt's pixel() reports an opaque format's pixels opaque whatever they hold,
// while Qt's painting relies on their fourth byte.
QRgb Raw(const QImage& image, int x, int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]; }

// A 7 x 5 image of distinct colours and alphas (odd widths catch row-stride slips).
QImage Colours(bool alpha) {
  QImage image(7, 5, QImage::Format_ARGB32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) image.setPixel(x, y, qRgba(30 * x, 50 * y, 255 - 20 * x, alpha ? 40 * y + 5 * x : 255));
  return image;
}

} // namespace

TEST(ZVQtCanvas, PicturesConvertToTheColoursQtReadsFromTheSameFiles) {
  for (bool alpha : {false, true}) {
    const QImage original = Colours(alpha);
    const std::vector<uint8_t> bytes = PngBytes(original);
    TPngImage png;
    png.LoadFromBytes(bytes);
    const QImage ours = ZVGraphicToImage(png);
    const QImage qt = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "PNG");
    ASSERT_EQ(ours.size(), qt.size()) << alpha;
    for (int y = 0; y < qt.height(); ++y)
      for (int x = 0; x < qt.width(); ++x)
        EXPECT_EQ(qPremultiply(Raw(ours, x, y)), qPremultiply(Raw(qt, x, y))) << alpha << " " << x << "," << y;
  }
  // Bitmaps: 24 bits are opaque whatever their fourth byte; 32 bits keep it as alpha.
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    TBitmap b;
    b.SetPixelFormat(format);
    b.SetSize(7, 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        uint8_t* p = b.ScanLine(y) + 4 * x;
        p[0] = static_cast<uint8_t>(10 * x), p[1] = static_cast<uint8_t>(20 * y), p[2] = 200, p[3] = static_cast<uint8_t>(30 * y);
      }
    const QImage image = ZVGraphicToImage(b);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x)
        EXPECT_EQ(Raw(image, x, y), qRgba(200, 20 * y, 10 * x, format == pf32bit ? 30 * y : 255)) << x << "," << y;
  }
}

TEST(ZVQtCanvas, ATransparentPictureShownFarSmallerLendsNoColourFromItsTransparentPixels) {
  // Columns of opaque blue between columns of fully transparent red.
  QImage image(400, 400, QImage::Format_ARGB32);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) image.setPixel(x, y, x % 2 ? qRgba(255, 0, 0, 0) : qRgba(0, 0, 255, 255));
  TPngImage png;
  png.LoadFromBytes(PngBytes(image));
  ASSERT_TRUE(png.HasAlpha());
  const auto cache = NewZVQtFontCache();
  // A quarter and a tenth of the size, onto white: half blue, no red.
  for (double scale : {0.25, 0.1}) {
    const QImage shown = DrawPictureAt(png, {0, 0, 400, 400}, scale, cache);
    const QColor c = shown.pixelColor(20, 20);
    EXPECT_NEAR(c.blue(), 255, 3) << scale;
    EXPECT_NEAR(c.red(), 128, 12) << scale;
    EXPECT_EQ(c.red(), c.green()) << scale << ": no colour from the transparent pixels";
  }
}

TEST(ZVQtCanvas, AnOpaqueBitmapShownAtEverSmallerZoomsKeepsEachColourAsQtScalesIt) {
  // Each colour its own gradient, so that a channel taken for another or a pixel from the wrong row shows;
  // zoomed out step by step in one view (later copies start from what the first one kept) and each zoom in
  // a view of its own, against Qt's smooth scaling of the whole picture.
  TBitmap picture;
  picture.SetSize(600, 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) {
      uint8_t* p = picture.ScanLine(y) + 4 * x;
      p[0] = static_cast<uint8_t>(x * 255 / 599), p[1] = static_cast<uint8_t>(y * 255 / 399);
      p[2] = static_cast<uint8_t>(255 - (x + y) * 255 / 998);
    }
  const QImage whole = ZVGraphicToImage(picture);
  const auto steps = NewZVQtFontCache();
  for (double scale : {0.5, 0.25, 0.1}) {
    SCOPED_TRACE(scale);
    const QImage stepped = DrawPictureAt(picture, {0, 0, 600, 400}, scale, steps, QSize(310, 210));
    EXPECT_EQ(DrawPictureAt(picture, {0, 0, 600, 400}, scale, NewZVQtFontCache(), QSize(310, 210)), stepped);
    const int w = static_cast<int>(600 * scale), h = static_cast<int>(400 * scale);
    const QImage reference = whole.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QRgb p = stepped.pixel(x, y), q = reference.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
      }
    EXPECT_LE(worst, 3);
    EXPECT_EQ(qGray(stepped.pixel(w + 2, h / 2)), 255) << "nothing right of the picture";
  }
}

TEST(ZVQtCanvas, AnOpaqueBitmapShowsFarSmallerAsTheSamePictureConvertedWhole) {
  // The same pixels as an opaque 24-bit bitmap (copies made from its own pixels) and as a 32-bit one with
  // full alpha (copies made from the whole converted image); halves of odd sizes on the way.
  TBitmap opaque, withAlpha;
  withAlpha.SetPixelFormat(pf32bit);
  for (TBitmap* b : {&opaque, &withAlpha}) b->SetSize(602, 402);
  for (int y = 0; y < 402; ++y)
    for (int x = 0; x < 602; ++x)
      for (TBitmap* b : {&opaque, &withAlpha}) {
        uint8_t* p = b->ScanLine(y) + 4 * x;
        // Gradients with a fine checker on them: smooth scaling of any kind keeps to a pixel or two of them.
        p[0] = static_cast<uint8_t>(x / 3 + ((x + y) % 2) * 8), p[1] = static_cast<uint8_t>(y / 2), p[2] = static_cast<uint8_t>((x + y) / 5);
        p[3] = 255;
      }
  opaque.SetPixelFormat(pf24bit);
  const auto cache = NewZVQtFontCache();
  for (double scale : {0.5, 0.3, 0.25, 0.1}) {
    const QImage a = DrawPictureAt(opaque, {0, 0, 602, 402}, scale, cache, QSize(310, 210));
    const QImage b = DrawPictureAt(withAlpha, {0, 0, 602, 402}, scale, cache, QSize(310, 210));
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
      }
    EXPECT_LE(worst, 2) << scale;
    EXPECT_NE(qGray(a.pixel(10, 10)), 255) << scale << ": the picture shows";
  }
}
