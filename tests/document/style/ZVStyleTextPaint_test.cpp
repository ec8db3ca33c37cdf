// How a text style makes its font and draws its runs, checked as recording-canvas calls. The recording
// canvas's metric: a 10-point font is 13 pixels high at 96 dpi, 6 pixels a character.
#include "document/style/ZVStyle.h"

#include "document/graphics/ZVRecordingCanvas.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>

using namespace qzr;

namespace {

// Keeps, in their order, the calls that do not begin with the prefix; rfind at position 0 tries no
// later match, so a prefix found further on does not count.
std::vector<std::string> Without(const std::vector<std::string>& calls, std::string_view prefix) {
  std::vector<std::string> r;
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) != 0) r.push_back(c);
  return r;
}

// The box of the drawing tests: x from 10 to 10 + width, y from 20 to 36. SpaceBefore moves the
// text to x = 12, so a width of 50 leaves 48 pixels for characters. The expected coordinates below
// depend on these numbers.
TZVDrawStyleTextArgs RunArgs(int width, uint16_t state = 0) {
  TZVDrawStyleTextArgs a;
  a.SpaceBefore = 2;
  a.Left = 10;
  a.Top = 20;
  a.Width = width;
  a.Height = 16;
  a.DrawState = state;
  return a;
}

} // namespace

// Ties go away from zero: 3 / 2 gives 2 and -3 / 2 gives -2, while 10 * 96 / 72 = 13.33 gives 13.
// A zero divisor or a result beyond 32 bits gives -1. INT32_MAX * 2 / 2 comes out right, so the
// product must be held in more than 32 bits.
TEST(ZVStyleTextPaint, MulDivRoundsHalfAwayFromZero) {
  struct Row {
    int32_t A, B, C, Expected;
  };
  const Row rows[] = {{10, 96, 72, 13},  {3, 1, 2, 2},     {-3, 1, 2, -2}, {3, -1, 2, -2}, {5, 2, 4, 3},
                      {1, 1, 0, -1},     {INT32_MAX, 2, 1, -1}, {INT32_MAX, 2, 2, INT32_MAX}, {10, 120, 72, 17}};
  for (const Row& r : rows) EXPECT_EQ(ZVMulDiv(r.A, r.B, r.C), r.Expected) << r.A << "*" << r.B << "/" << r.C;
}

// Height is size * resolution / 72, made negative as Windows does for a character height: 10 *
// 9600 / 72 = 1333.3 gives -1333, and 10 * 120 / 72 = 16.7 gives -17. The 40-letter name is cut to
// 31, what a LOGFONT holds beside its terminator.
TEST(ZVStyleTextPaint, MakeLogFontTakesItsResolutionAndFields) {
  TZVStyle sheet;
  sheet.FontQuality = 5;
  TFontInfos* styles = sheet.TextStyles();
  TFontInfo* f = styles->GetItem(0);
  f->Size = 10;
  f->Style = fsBold | fsItalic | fsUnderline | fsStrikeOut;
  f->FontName = UnicodeString(40, u'F');
  TZVRecordingCanvas screen(96);
  struct Row {
    bool Measuring, Quality, UseCollection;
    int Override;
    bool Own;
    int Height;
    uint8_t Quality_;
    bool Underline;
  };
  const Row rows[] = {
      {false, false, false, 0, false, -13, 0, true},      // the canvas's 96 dpi
      {true, false, false, 0, false, -1333, 0, true},     // TextMeasurementResolution 9600
      {false, false, true, 120, false, -17, 0, true},     // the collection's override
      {false, false, false, 120, false, -13, 0, true},    // override not asked
      {true, false, true, 120, false, -1333, 0, true},    // measuring wins
      {false, true, false, 0, true, -13, 5, false},       // quality and an underline drawn by the caller
  };
  for (const Row& r : rows) {
    // 0 stands for no override. Each row sets it anew, as the collection keeps the value of the
    // row before.
    styles->PixelsPerInch = r.Override;
    const TZVLogFont lf = f->MakeLogFont(screen, r.Measuring, r.Quality, r.UseCollection, r.Own);
    EXPECT_EQ(lf.Height, r.Height);
    EXPECT_EQ(lf.Quality, r.Quality_);
    EXPECT_EQ(lf.Underline, r.Underline);
    EXPECT_EQ(lf.Weight, 700);
    EXPECT_TRUE(lf.Italic && lf.StrikeOut);
    EXPECT_EQ(lf.FaceName.size(), 31u);
    EXPECT_EQ(lf.Width, 0);
  }
  f->Style = 0;
  EXPECT_EQ(f->MakeLogFont(screen, false, false, false).Weight, 400);
  TFontInfo free(nullptr); // no sheet: no quality
  EXPECT_EQ(free.MakeLogFont(screen, false, true, true).Quality, 0);
}

// Sizes are recorded in twips, so 10 points are 200. A text direction brings the
// SetRightToLeftReading call and forces the character spacing to 0; the style's own direction wins
// over the default. While measuring, the spacing is scaled like the font, and 2 becomes 200.
TEST(ZVStyleTextPaint, ApplyScalesCharactersAndSetsDirection) {
  TZVStyle sheet;
  TFontInfo* f = sheet.TextStyles()->GetItem(0);
  TZVRecordingCanvas c;
  f->Apply(c, TZVApplyStyleArgs{});
  EXPECT_EQ(c.Calls(), (std::vector<std::string>{"SetFont Arial 200 0 1 FF000008", "SetCharacterExtra 0"}));

  // Half-width characters: the font made at 13 px (195 twips), its 6-pixel average halved.
  c.ClearCalls();
  f->CharScale = 50;
  f->Apply(c, TZVApplyStyleArgs{});
  EXPECT_EQ(c.Calls(), (std::vector<std::string>{"SetFont Arial 195 0 1 FF000008",
                                                 "SetFont Arial 195 0 1 FF000008 w3", "SetCharacterExtra 0"}));
  // Back to unscaled, so that each Apply below records a single SetFont call; the loop drops just
  // the first call before it compares.
  f->CharScale = 100;

  struct Row {
    TZVBiDiMode Own, Default;
    bool Measuring;
    int Spacing;
    std::vector<std::string> Tail;
  };
  const Row rows[] = {
      {zvbdUnspecified, zvbdUnspecified, false, 2, {"SetCharacterExtra 2"}},
      {zvbdUnspecified, zvbdUnspecified, true, 2, {"SetCharacterExtra 200"}},
      {zvbdRightToLeft, zvbdUnspecified, false, 2, {"SetCharacterExtra 0", "SetRightToLeftReading 1"}},
      {zvbdUnspecified, zvbdLeftToRight, false, 2, {"SetCharacterExtra 0", "SetRightToLeftReading 0"}},
      {zvbdLeftToRight, zvbdRightToLeft, false, 2, {"SetCharacterExtra 0", "SetRightToLeftReading 0"}},
  };
  for (const Row& r : rows) {
    f->BiDiMode = r.Own;
    f->CharSpacing = r.Spacing;
    c.ClearCalls();
    TZVApplyStyleArgs a;
    a.DefaultBiDi = r.Default;
    a.Measuring = r.Measuring;
    f->Apply(c, a);
    const std::vector<std::string> tail(c.Calls().begin() + 1, c.Calls().end());
    EXPECT_EQ(tail, r.Tail);
  }
  // Measuring makes the font at the measuring resolution: 1333 px at 96 dpi.
  EXPECT_EQ(c.Calls().size(), 3u);
  c.ClearCalls();
  TZVApplyStyleArgs m;
  m.Measuring = true;
  f->Apply(c, m);
  EXPECT_EQ(c.GetFont().SizeTwips, 1333 * 15);
}

// A normal underline is left to the font. A dotted one is taken out of the font's style, because
// the style paints that line itself. The hover step runs with the dotted type still set.
TEST(ZVStyleTextPaint, OwnUnderlineLeavesTheFont) {
  TZVStyle sheet;
  TFontInfo* f = sheet.TextStyles()->GetItem(0);
  f->Style = fsUnderline;
  TZVRecordingCanvas c;
  f->Apply(c, TZVApplyStyleArgs{});
  EXPECT_EQ(c.GetFont().Style, fsUnderline);
  f->UnderlineType = zvutDotted;
  f->Apply(c, TZVApplyStyleArgs{});
  EXPECT_EQ(c.GetFont().Style, 0);
  f->Style = 0;
  f->HoverEffects = zvheUnderline;
  f->ApplyTextColor(c, sheet, zvcmColor, false, zvtsHover);
  EXPECT_EQ(c.GetFont().Style, 0); // the style draws the hover underline itself
}

// The difference from the target is shared out evenly and the rest is given out pixel by pixel.
// From 15 to 22 is 7: two for each character, and the odd one goes to the middle, giving 7, 8, 7.
// From 8 to 11, the 3 extra pixels land on the second, fourth and sixth characters.
TEST(ZVStyleTextPaint, SpreadAdvancesReachesTheTarget) {
  struct Row {
    std::vector<int> In;
    int64_t Target;
    std::vector<int> Out;
  };
  const Row rows[] = {
      {{5, 5, 5}, 17, {6, 6, 5}}, {{5, 5, 5}, 9, {3, 3, 3}},    {{5, 5, 5}, 14, {5, 4, 5}},
      {{5, 5, 5}, 22, {7, 8, 7}}, {{5, 5, 5}, 15, {5, 5, 5}},   {{5}, 10, {10}},
      {{}, 10, {}},               {{1, 1, 1, 1, 1, 1, 1, 1}, 11, {1, 2, 1, 2, 1, 2, 1, 1}},
  };
  for (const Row& r : rows) {
    std::vector<int> a = r.In;
    SpreadAdvances(a, r.Target);
    EXPECT_EQ(a, r.Out) << r.Target;
    if (!a.empty()) {
      EXPECT_EQ(std::accumulate(a.begin(), a.end(), int64_t{0}), r.Target);
    }
  }
  // Each entry would have to become 2 * INT32_MAX, which an int cannot hold. The sum therefore
  // misses the target, and the case cannot go through the table's sum check.
  std::vector<int> big{INT32_MAX, INT32_MAX};
  SpreadAdvances(big, int64_t{INT32_MAX} * 4); // saturates, never overflows
  EXPECT_EQ(big, (std::vector<int>{INT32_MAX, INT32_MAX}));
}

// The lines start at x = 0 and are 2 pixels thick, and the pattern repeats after Length pixels.
// Kind 4 is a dash of 8, a gap of 2, a dot of 2 and a gap of 2, together 14. Its second dash would
// reach 22 and is cut at X2 = 20.
TEST(ZVStyleTextPaint, PatternedLines) {
  struct Row {
    int Kind, Length, X2;
    std::vector<std::string> Fills;
  };
  const Row rows[] = {
      {0, 0, 20, {"FillRect 0,5,20,7"}},
      {2, 4, 10, {"FillRect 0,5,2,7", "FillRect 4,5,6,7", "FillRect 8,5,10,7"}},
      {3, 12, 20, {"FillRect 0,5,8,7", "FillRect 12,5,20,7"}},
      {4, 14, 20, {"FillRect 0,5,8,7", "FillRect 10,5,12,7", "FillRect 14,5,20,7"}},
      {5, 16, 16, {"FillRect 0,5,6,7", "FillRect 8,5,10,7", "FillRect 12,5,14,7"}},
      {2, 4, 0, {}},
  };
  for (const Row& r : rows) {
    TZVRecordingCanvas c;
    DrawPatternedLine(c, clBlack, r.Kind, r.Length, 0, r.X2, 5, 2);
    EXPECT_EQ(Without(c.Calls(), "SetBrush"), r.Fills) << r.Kind;
  }
}

// With FillWidth the characters take up the width less SpaceBefore. "ab" needs 12 of 14 - 2 and
// goes out plain; "ab c" has 48 pixels for 4 characters, 12 each. Extra spacing already on the
// canvas goes into the advances, 6 + 3 = 9, so it is set to 0 for the call and put back
// afterwards, or it would count twice.
TEST(ZVStyleTextPaint, DrawStyleTextRuns) {
  TZVStyle sheet;
  TFontInfo* f = sheet.TextStyles()->GetItem(0);
  struct Row {
    const char* Name;
    std::u16string Text;
    int Width;
    bool Fill;
    int Extra;
    TColor Back;
    std::vector<std::string> Calls;
  };
  const Row rows[] = {
      {"plain", u"ab c", 50, false, 0, clNone, {"SetTransparentText 1", "TextOut 12,20 ab c"}},
      {"background", u"ab", 50, false, 0, 0x00FF00,
       {"SetBrush 0000FF00 0", "FillRect 10,20,60,36", "SetTransparentText 1", "TextOut 12,20 ab"}},
      {"fill, equal", u"ab", 14, true, 0, clNone, {"SetTransparentText 1", "TextOut 12,20 ab"}},
      {"fill, wider", u"ab c", 50, true, 0, clNone, {"SetTransparentText 1", "TextOutAdv 12,20 ab c|12,12,12,12"}},
      {"fill, narrower", u"abc", 17, true, 0, clNone, {"SetTransparentText 1", "TextOutAdv 12,20 abc|5,5,5"}},
      {"fill, empty", u"", 17, true, 0, clNone, {"SetTransparentText 1", "TextOutAdv 12,20 |"}},
      {"extra",
       u"ab",
       50,
       false,
       3,
       clNone,
       {"SetTransparentText 1", "SetCharacterExtra 0", "TextOutAdv 12,20 ab|9,9", "SetCharacterExtra 3"}},
  };
  for (const Row& r : rows) {
    f->BackColor = r.Back;
    TZVRecordingCanvas c;
    // Apply has to come before the row's extra, because it sets the character spacing itself.
    // ClearCalls then removes this preparation from the record.
    f->Apply(c);
    if (r.Extra) c.SetCharacterExtra(r.Extra);
    c.ClearCalls();
    TZVDrawStyleTextArgs a = RunArgs(r.Width);
    a.FillWidth = r.Fill;
    f->DrawStyleText(r.Text, c, a);
    EXPECT_EQ(c.Calls(), r.Calls) << r.Name;
  }
}

// The width is built from the measuring canvas's 7 pixels a character, so the run fits and goes
// out as a plain TextOut. The drawing canvas's own 6 pixels would make 18 against 21 and call for
// stretched advances.
TEST(ZVStyleTextPaint, MeasuringCanvasGivesTheAdvances) {
  TZVStyle sheet;
  TFontInfo* f = sheet.TextStyles()->GetItem(0);
  TZVRecordingCanvas measure(9600), c;
  TZVApplyStyleArgs m;
  m.Measuring = true;
  f->Apply(measure, m);
  f->Apply(c);
  c.ClearCalls();
  TZVDrawStyleTextArgs a = RunArgs(2 + 3 * 7);
  a.FillWidth = true;
  a.MeasuringCanvas = &measure; // 1333 px at 9600 dpi: 666 a character, 7 once scaled back
  f->DrawStyleText(u"abc", c, a);
  EXPECT_EQ(c.Calls().back(), "TextOut 12,20 abc");
}

// Marks are drawn after the text by calls of their own, each at its character's x: the space is
// the second character, 12 + 6 = 18, and the no-break space the fourth, 12 + 3 * 6 = 30.
TEST(ZVStyleTextPaint, SpecialCharacterMarks) {
  TZVStyle sheet;
  TFontInfo* f = sheet.TextStyles()->GetItem(0);
  TZVRecordingCanvas c;
  f->Apply(c);
  c.ClearCalls();
  f->DrawStyleText(u"a b\u00A0", c, RunArgs(50, zvtsSpecialCharacters));
  const auto texts = [&] {
    std::vector<std::string> r;
    for (const auto& s : c.Calls())
      if (s.rfind("TextOut", 0) == 0) r.push_back(s);
    return r;
  };
  EXPECT_EQ(texts(), (std::vector<std::string>{"TextOut 12,20 a b\u00A0", "TextOut 18,20 \u00B7", "TextOut 30,20 \u00B0"}));
  // This mask is global, so it is put back below; otherwise later tests in the same process would
  // draw with it. 0x02 leaves one of the two marks.
  const uint8_t saved = ZVShownSpecialCharacters;
  ZVShownSpecialCharacters = 0x02;
  c.ClearCalls();
  f->DrawStyleText(u"a b\u00A0", c, RunArgs(50, zvtsSpecialCharacters));
  EXPECT_EQ(texts().size(), 2u);
  ZVShownSpecialCharacters = saved;
  c.ClearCalls();
  f->DrawStyleText(u"a b", c, RunArgs(50)); // not shown
  EXPECT_EQ(texts().size(), 1u);
}

// The fills run from 12, after SpaceBefore, to the run's right edge at 60. A thick line is 2
// pixels high; a double one is two 1-pixel lines with a pixel between. Without outline metrics the
// line begins at the baseline itself, 31. An underline colour of clNone gives the text's colour.
TEST(ZVStyleTextPaint, LinesTheStyleDraws) {
  // Underline at the outline position: baseline 31 (top 20 + ascent 11) plus 1, 1 pixel thick.
  struct Row {
    const char* Name;
    uint8_t Style, StyleEx, Options, Hover;
    TZVUnderlineType Type;
    TColor UnderlineColor, HoverUnderlineColor;
    uint16_t State;
    bool Outline;
    std::vector<std::string> Lines; // brush colour and fills after the text
  };
  const Row rows[] = {
      {"plain underline is the font's", fsUnderline, 0, 0, 0, zvutNormal, clNone, clNone, 0, true, {}},
      {"coloured", fsUnderline, 0, 0, 0, zvutNormal, 0x0000FF, clNone, 0, true,
       {"SetBrush 000000FF 0", "FillRect 12,32,60,33"}},
      {"thick", fsUnderline, 0, 0, 0, zvutThick, clNone, clNone, 0, true,
       {"SetBrush FF000008 0", "FillRect 12,32,60,34"}},
      {"double", fsUnderline, 0, 0, 0, zvutDouble, clNone, clNone, 0, true,
       {"SetBrush FF000008 0", "FillRect 12,32,60,33", "SetBrush FF000008 0", "FillRect 12,34,60,35"}},
      {"no outline metrics", fsUnderline, 0, 0, 0, zvutThick, clNone, clNone, 0, false,
       {"SetBrush FF000008 0", "FillRect 12,31,60,33"}},
      {"hover colour", 0, 0, 0, zvheUnderline, zvutNormal, 0x0000FF, 0x00FF00, zvtsHover, true,
       {"SetBrush 0000FF00 0", "FillRect 12,32,60,33"}},
      {"hover colour unused without hover", fsUnderline, 0, 0, 0, zvutNormal, 0x0000FF, 0x00FF00, 0, true,
       {"SetBrush 000000FF 0", "FillRect 12,32,60,33"}},
      {"overline", 0, zvfsOverline, 0, 0, zvutNormal, clNone, clNone, 0, true,
       {"SetBrush FF000008 0", "FillRect 12,20,60,21"}},
  };
  for (const Row& r : rows) {
    TZVStyle sheet;
    TFontInfo* f = sheet.TextStyles()->GetItem(0);
    f->Style = r.Style;
    f->StyleEx = r.StyleEx;
    f->Options = r.Options;
    f->HoverEffects = r.Hover;
    f->UnderlineType = r.Type;
    f->UnderlineColor = r.UnderlineColor;
    f->HoverUnderlineColor = r.HoverUnderlineColor;
    TZVRecordingCanvas c;
    c.SetOutlineFonts(r.Outline);
    f->Apply(c);
    c.ClearCalls();
    f->DrawStyleText(u"abc", c, RunArgs(50, r.State));
    // Skips SetTransparentText and TextOut, which come before the lines.
    std::vector<std::string> lines(c.Calls().begin() + 2, c.Calls().end());
    EXPECT_EQ(lines, r.Lines) << r.Name;
  }
  // Dotted types repeat their pattern along the run; hidden text gets a dotted line at the bottom.
  TZVStyle sheet;
  TFontInfo* f = sheet.TextStyles()->GetItem(0);
  f->Style = fsUnderline;
  f->UnderlineType = zvutDashDotDotted;
  TZVRecordingCanvas c;
  f->Apply(c);
  c.ClearCalls();
  f->DrawStyleText(u"abc", c, RunArgs(50));
  EXPECT_EQ(c.Calls()[3], "FillRect 12,32,18,33");
  EXPECT_EQ(c.Calls()[4], "FillRect 20,32,22,33");
  // No underline is set now. The dots for hidden text sit on the box's last pixel row, 20 + 16 - 1
  // = 35.
  f->Style = 0;
  f->Options = zvteoHidden;
  c.ClearCalls();
  f->DrawStyleText(u"abc", c, RunArgs(50));
  EXPECT_EQ(c.Calls()[3], "FillRect 12,35,14,36");
}

// Without Unicode the bytes are decoded by the font's charset: 0xC0 and 0xE1 become U+0410 and
// U+0431. With Unicode they are read as UTF-16, low byte first, and the charset, still 204, has no
// effect.
TEST(ZVStyleTextPaint, EightBitTextByCharset) {
  TZVStyle sheet;
  TFontInfo* f = sheet.TextStyles()->GetItem(0);
  f->Unicode = false;
  f->Charset = 204; // RUSSIAN_CHARSET: code page 1251
  TZVRecordingCanvas c;
  f->DrawStyleTextRaw("\xC0\xE1", c, RunArgs(50));
  EXPECT_EQ(c.Calls().back(), "TextOut 12,20 \u0410\u0431");
  f->Unicode = true;
  // The length is given because the constructor would otherwise stop at the first zero byte.
  f->DrawStyleTextRaw(std::string("A\0B\0", 4), c, RunArgs(50));
  EXPECT_EQ(c.Calls().back(), "TextOut 12,20 AB");
}

// Drawing through the sheet also sets pen and brush after the text, which the style's own
// DrawStyleText does not. A handler that clears doDefault stops these calls too, so nothing is
// recorded.
TEST(ZVStyleTextPaint, SheetHooksAskTheirEvents) {
  TZVStyle sheet;
  TZVRecordingCanvas c;
  sheet.DrawStyleText(u"ab", c, 0, RunArgs(50));
  EXPECT_EQ(c.Calls(), (std::vector<std::string>{"SetTransparentText 1", "TextOut 12,20 ab",
                                                 "SetPen 00000000 1 0", "SetBrush 1FFFFFFF 1"}));
  int asked = 0;
  sheet.OnDrawStyleText = [&](TZVStyle&, std::u16string_view text, TZVCanvas&, int styleNo, int spaceBefore, int,
                              int, int, int, uint16_t, bool& doDefault) {
    // Packs three arguments into one number: style 1, two characters and a space before of 2 give
    // 100 + 20 + 2 = 122.
    asked = styleNo * 100 + spaceBefore + static_cast<int>(text.size()) * 10;
    doDefault = false;
  };
  c.ClearCalls();
  sheet.DrawStyleText(u"ab", c, 1, RunArgs(50));
  EXPECT_EQ(asked, 122);
  EXPECT_TRUE(c.Calls().empty());

  // A refusing apply event on a measuring canvas: its font is scaled to the measuring size.
  sheet.OnApplyStyle = [](TZVStyle&, TZVCanvas& canvas, int, bool& doDefault) {
    canvas.SetFont(TZVFont{});
    doDefault = false;
  };
  TZVApplyStyleArgs m;
  m.Measuring = true;
  sheet.ApplyStyle(c, 0, m);
  EXPECT_EQ(c.GetFont().SizeTwips, 200 * TextMeasurementFactor);
  sheet.ApplyStyle(c, 0);
  EXPECT_EQ(c.GetFont().SizeTwips, 200);
}
