// List markers in the layout: box sizes by alignment and reading direction, picture and image-list
// markers, drawing on screen, on a printer and into a print bitmap, and sizes from bad values. The
// recording canvas measures a character as half the font's pixel height, so a marker font 22 pixels
// high makes "a" 11 pixels wide.
#include "document/model/ZVMarker.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/style/ZVStyle.h"
#include "tests/document/support/ItemTestSupport.h"

#include <gtest/gtest.h>

#include <climits>

using namespace qzr;
using namespace qzrtest;

namespace {

// Sets up one list style with a single decimal level and a marker "a" that uses it. Tests change
// Level, Marker or Doc and then measure again. The marker was made with a pointer to Doc, so the
// destructor releases it first, while the document and the style sheet still exist.
class MarkerLayoutTest : public TItemTest {
public:
  MarkerLayoutTest() {
    Doc.StyleSheet = &Style;
    List = Style.ListStyles()->AddStyle();
    Level = List->Levels()->AddLevel();
    Level->ListType = zvlstDecimal;
    Level->FirstIndent = 20;
    Level->Font()->Height = -22;
    Marker = std::make_unique<TZVMarkerItemInfo>(&Doc, 0, 0, 0, false);
    Marker->MarkerText = u"a";
  }
  ~MarkerLayoutTest() override { Marker.reset(); }

  // Measures the full box at screen resolution. Passing true as the first argument instead asks
  // for the minimal width, which leaves out the part before the marker's position.
  TZVMarkerSize Layout() { return Marker->MeasureMarker(false, &Doc, &Canvas, nullptr); }
  // Keeps the calls that start with "TextOut", which also lets through the "TextOutAdv" form used
  // for stretched text.
  std::vector<std::string> TextOuts() const {
    std::vector<std::string> r;
    for (const std::string& call : Canvas.Calls())
      if (call.rfind("TextOut", 0) == 0) r.push_back(call);
    return r;
  }

  TZVStyle Style;
  TZVListInfo* List = nullptr;
  TZVListLevel* Level = nullptr;
  std::unique_ptr<TZVMarkerItemInfo> Marker;
  TZVRecordingCanvas Canvas;
};

// The first part lies before the marker's position and the second after it. Centring gives the
// second W / 2 and the first the rest, so an odd pixel goes before the position: 11 splits into 6
// and 5. Division truncates towards zero, so -3 splits into -2 and -1. Taking the rest by
// subtraction also keeps INT_MAX from overflowing.
TEST(MarkerSplit, AlignmentDividesTheWidthAroundThePosition) {
  struct Row {
    int W;
    TZVMarkerAlignment Align;
    int A, B;
  } rows[] = {
      {11, zvmaLeft, 0, 11},   {11, zvmaRight, 11, 0}, {11, zvmaCenter, 6, 5},
      {10, zvmaCenter, 5, 5},  {0, zvmaCenter, 0, 0},  {-3, zvmaCenter, -2, -1},
      {INT_MAX, zvmaCenter, INT_MAX - INT_MAX / 2, INT_MAX / 2},
  };
  for (const Row& r : rows) {
    // Both start at 99 so that an expected 0 shows the function wrote it.
    int a = 99, b = 99;
    SplitMarkerWidth(r.W, r.Align, a, b);
    EXPECT_EQ(a, r.A) << r.W << " " << int(r.Align);
    EXPECT_EQ(b, r.B) << r.W << " " << int(r.Align);
  }
}

// The width is the part before the position plus the larger of the part after it and the indent
// space. For a centred "a" that is 6 + max(5, 20) = 26, and right aligned it is 11 + 20 = 31. Read
// right to left, the text offset is the box width less the text width, here 26 - 11 = 15.
TEST_F(MarkerLayoutTest, BoxByAlignmentAndReadingDirection) {
  struct Row {
    TZVMarkerAlignment Align;
    const char16_t* Text;
    int FirstIndent;
    bool RightToLeft;
    int Width, Overhang, Offset, MinWidth;
  } rows[] = {
      // A centred 11-pixel marker: 6 left of its position and 5 right; the indent space widens the right.
      {zvmaCenter, u"a", 20, false, 26, -6, 0, 20},
      {zvmaLeft, u"a", 20, false, 20, 0, 0, 20},
      {zvmaRight, u"a", 20, false, 31, -11, 0, 20},
      // A marker that runs past the indent space is followed by a tab to the next default stop (48 pixels).
      {zvmaCenter, u"ab", 5, false, 59, -11, 0, 48},
      {zvmaLeft, u"abc", 20, false, 48, 0, 0, 48},
      // Right to left the box is mirrored: the overhang lies on the other side and the text is drawn at
      // the far end of the box.
      {zvmaCenter, u"a", 20, true, 26, 6, 15, 20},
      {zvmaLeft, u"a", 20, true, 20, 0, 9, 20},
      {zvmaRight, u"a", 20, true, 31, 11, 20, 20},
      {zvmaLeft, u"abc", 20, true, 48, 0, 15, 48},
  };
  for (const Row& r : rows) {
    Level->MarkerAlignment = r.Align;
    Level->FirstIndent = r.FirstIndent;
    Marker->MarkerText = r.Text;
    Doc.BiDiMode = r.RightToLeft ? zvbdRightToLeft : zvbdUnspecified;
    const TZVMarkerSize m = Layout();
    const std::string name = std::to_string(r.Align) + (r.RightToLeft ? " rtl " : " ltr ") + std::to_string(r.FirstIndent);
    EXPECT_EQ(m.Width, r.Width) << name;
    EXPECT_EQ(m.Overhang, r.Overhang) << name;
    EXPECT_EQ(m.Offset, r.Offset) << name;
    EXPECT_EQ(m.Height, 22) << name;
    EXPECT_EQ(m.Descent, 4) << name;
    // The minimal width counts only what follows the position, so it is 20 for all three
    // alignments of "a" although their boxes differ.
    EXPECT_EQ(Marker->MeasureMarker(true, &Doc, &Canvas, nullptr).Width, r.MinWidth) << name;
  }
}

TEST_F(MarkerLayoutTest, AdjustToDocWidthStoresTheBoxUnlessPrinting) {
  Level->MarkerAlignment = zvmaCenter;
  Doc.BiDiMode = zvbdRightToLeft;
  TZVDrawItem di;
  // The left offset starts at 7 so that the 0 expected below shows it was reset.
  int descent = 0, leftOffset = 7;
  Marker->AdjustToDocWidth(500, &di, descent, leftOffset, nullptr, &Doc, &Canvas, false);
  EXPECT_EQ((std::vector<int>{Marker->BoxWidth, Marker->BoxHeight, Marker->BoxDescent, Marker->BoxOverhang}),
            (std::vector<int>{26, 22, 4, 6}));
  // The draw item receives the text offset as well as the size: in this right-to-left box of 26
  // the 11-pixel text starts at 15. Painting later relies on that offset.
  EXPECT_EQ((std::vector<int>{di.Width, di.Height, di.OffsX, descent, leftOffset}), (std::vector<int>{26, 22, 15, 4, 0}));
  EXPECT_EQ(Marker->GetTotalWidth(&Style), 26);
  EXPECT_EQ(Marker->GetTotalHeight(&Style), 22);
  EXPECT_EQ(Marker->GetLeftOutdent(), 6);

  // A layout for a device: the draw item gets the device's sizes, the screen's box stays.
  Marker->MarkerText = u"abc";
  TZVDrawItem printed;
  Marker->AdjustToDocWidth(500, &printed, descent, leftOffset, nullptr, &Doc, &Canvas, true);
  EXPECT_EQ(printed.Width, 37);
  EXPECT_EQ(Marker->BoxWidth, 26);

  // The minimal width is measured on the sheet's own canvas.
  Style.SetGraphicInterface(std::make_unique<TZVRecordingCanvas>());
  EXPECT_EQ(Marker->GetMinLineWidth(nullptr, &Doc), 20); // centred: 16 right of the position, widened to 20
}

TEST_F(MarkerLayoutTest, PicturesAndImageListsTakeTheirSizeScaledToTheDevice) {
  TBitmap picture;
  picture.SetSize(30, 12);
  TTestImageList four{9, 4, 16, 10};
  Doc.Lists.push_back(&four);
  struct Row {
    const char* Name;
    TZVListType Type;
    bool WithPicture;
    int ImageListTag, ImageIndex, MarkerNumber;
    TZVDeviceRatio* Ratio;
    int Width, Height, Overhang, ContentWidth;
    std::vector<std::string> Draws; // of the image list
  };
  TZVDeviceRatio twice{2.0, 3.0};
  // The ratio scales the indent space as well as the picture. On the device the picture is 60 wide
  // with 30 before the position, and the right side is max(30, 20 * 2) = 40, so the box is 70. The
  // content width stays at the unscaled 30.
  const Row rows[] = {
      {"picture", zvlstPicture, true, 0, 0, 1, nullptr, 35, 12, -15, 30, {}},
      {"picture on a device", zvlstPicture, true, 0, 0, 1, &twice, 70, 36, -30, 30, {}},
      {"no picture", zvlstPicture, false, 0, 0, 1, nullptr, 20, 0, 0, 0, {}},
      {"image list", zvlstImageList, false, 7, 2, 1, nullptr, 28, 12, -8, 16, {"2@100,50 blend 536870911"}},
      {"counter: image 2 + 3 - 1", zvlstImageListCounter, false, 7, 2, 3, nullptr, 28, 12, -8, 16,
       {"4@100,50 blend 536870911"}},
      {"counter past the list's images", zvlstImageListCounter, false, 9, 2, 3, nullptr, 28, 10, -8, 16, {}},
      {"no such image list", zvlstImageList, false, 5, 0, 1, nullptr, 20, 0, 0, 0, {}},
  };
  for (const Row& r : rows) {
    // The level is shared by all rows, so each row sets every field it depends on, and clears the
    // picture when it has none.
    Level->ListType = r.Type;
    Level->SetPicture(r.WithPicture ? &picture : nullptr);
    Level->ImageListTag = r.ImageListTag;
    Level->ImageIndex = r.ImageIndex;
    Level->MarkerAlignment = zvmaCenter;
    Marker->MarkerNumber = r.MarkerNumber;
    const TZVMarkerSize m = Marker->MeasureMarker(false, &Doc, &Canvas, r.Ratio);
    EXPECT_EQ(m.Width, r.Width) << r.Name;
    EXPECT_EQ(m.Height, r.Height) << r.Name;
    EXPECT_EQ(m.Overhang, r.Overhang) << r.Name;
    EXPECT_EQ(m.Descent, 0) << r.Name;
    EXPECT_EQ(Marker->GetContentWidth(&Style), r.ContentWidth) << r.Name;
    // Both image lists are cleared and their draws joined, so a draw that went to the wrong list
    // would show up too.
    List7.Draws.clear();
    four.Draws.clear();
    Canvas.ClearCalls();
    Marker->PaintAt(100, 50, &Doc, nullptr, 0, Canvas);
    std::vector<std::string> draws = List7.Draws;
    draws.insert(draws.end(), four.Draws.begin(), four.Draws.end());
    EXPECT_EQ(draws, r.Draws) << r.Name;
    const bool drewPicture = !Canvas.Calls().empty() && Canvas.Calls().back().rfind("DrawPicture", 0) == 0;
    EXPECT_EQ(drewPicture, r.WithPicture) << r.Name;
    // Only images go through a print bitmap.
    EXPECT_EQ(Marker->HasStyleTrait(1, &Style), r.WithPicture || r.Type != zvlstPicture) << r.Name;
  }
}

TEST_F(MarkerLayoutTest, NoLevelNoSizeNoDrawing) {
  // The second list style gets index 1, which the third row uses to reach a list that has no level
  // 0.
  TZVListInfo* empty = Style.ListStyles()->AddStyle(); // a list style without levels
  (void)empty;
  struct Row {
    const char* Name;
    int ListIndex, LevelIndex;
  } rows[] = {{"no list", -1, 0}, {"no level", 0, -1}, {"a list without levels", 1, 0}, {"past the lists", 9, 0}};
  for (const Row& r : rows) {
    Marker->ListIndex = r.ListIndex;
    Marker->LevelIndex = r.LevelIndex;
    TZVDrawItem di;
    // Width and descent start away from zero so that the zeros expected below show they were
    // overwritten, and not merely left alone.
    di.Width = 5;
    int descent = 9, leftOffset = 9;
    Marker->AdjustToDocWidth(500, &di, descent, leftOffset, nullptr, &Doc, &Canvas, false);
    EXPECT_EQ((std::vector<int>{Marker->BoxWidth, Marker->BoxHeight, Marker->BoxOverhang, di.Width, descent}),
              (std::vector<int>{0, 0, 0, 0, 0}))
        << r.Name;
    EXPECT_EQ(Marker->GetMinLineWidth(nullptr, &Doc), 0) << r.Name;
    Canvas.ClearCalls();
    Marker->PaintAt(10, 10, &Doc, &di, 0, Canvas);
    Marker->PrintOnCanvas(Canvas, 10, 10, &Doc, &di, nullptr);
    TZVRecordingPrintBitmap bitmap(10, 10);
    // Rendering still reports true when there is nothing to draw, as the empty bitmap calls below
    // confirm.
    EXPECT_TRUE(Marker->RenderForPrinting(bitmap, false, zvcmColor, -1, &di, &Doc)) << r.Name;
    EXPECT_TRUE(Canvas.Calls().empty()) << r.Name;
    EXPECT_TRUE(bitmap.Calls().empty()) << r.Name;
  }
}

TEST_F(MarkerLayoutTest, DrawingTextOnScreenAndPrinter) {
  Style.SelTextColor = 0x123456;
  Level->Font()->Color = 0x00FF00;
  Level->MarkerAlignment = zvmaCenter;
  Doc.BiDiMode = zvbdRightToLeft;
  TZVDrawItem di;
  int descent = 0, leftOffset = 0;
  // One layout serves all rows. It stores the offset 26 - 11 = 15 in the draw item, which places
  // the text at 100 + 15 = 115. The bullet is a single character too, so the same offset fits it.
  Marker->AdjustToDocWidth(500, &di, descent, leftOffset, nullptr, &Doc, &Canvas, false);
  struct Row {
    const char* Name;
    int Kind; // 0 paint, 1 paint selected, 2 print
    TZVListType Type;
    const char16_t* FormatW;
    std::string TextOut;
    TColor Color;
  } rows[] = {
      {"screen", 0, zvlstDecimal, u"", "TextOut 115,7 a", 0x00FF00},
      {"selected", 1, zvlstDecimal, u"", "TextOut 115,7 a", 0x123456},
      {"printer", 2, zvlstDecimal, u"", "TextOut 115,7 a", 0x00FF00},
      {"unicode bullet", 0, zvlstUnicodeBullet, u"\u2022", "TextOut 115,7 \u2022", 0x00FF00},
  };
  for (const Row& r : rows) {
    Level->ListType = r.Type;
    Level->FormatStringW = r.FormatW;
    Canvas.ClearCalls();
    if (r.Kind == 2)
      Marker->PrintOnCanvas(Canvas, 100, 7, &Doc, &di, nullptr);
    else
      Marker->PaintAt(100, 7, &Doc, &di, r.Kind == 1 ? zvdsSelected : 0, Canvas);
    EXPECT_EQ(TextOuts(), std::vector<std::string>{r.TextOut}) << r.Name;
    EXPECT_EQ(Canvas.GetFont().Color, r.Color) << r.Name;
    // The 22-pixel font height is 22 * 1440 / 96 = 330 twips. It stays so on the printer as well,
    // since no device ratio is passed.
    EXPECT_EQ(Canvas.GetFont().SizeTwips, 330) << r.Name;
  }
  // Into a print bitmap the marker is drawn at the bitmap's corner, at the box offset.
  Level->ListType = zvlstDecimal;
  TZVRecordingPrintBitmap bitmap(26, 22);
  EXPECT_TRUE(Marker->RenderForPrinting(bitmap, false, zvcmColor, -1, &di, &Doc));
  EXPECT_EQ(bitmap.Calls().back(), "TextOut 15,0 a");
}

TEST_F(MarkerLayoutTest, FontsFollowTheTextStylesResolutionWhenTheDocumentAsks) {
  Level->Font()->SetSize(8);
  Style.TextStyles()->PixelsPerInch = 144;
  struct Row {
    bool CustomResolution;
    int Height;
  } rows[] = {{false, 11}, {true, 16}}; // 8 pt is 11 pixels high at 96 dpi and 16 pixels at 144 dpi
  // Without custom resolution the font is converted at 96 dpi: 8 * 96 / 72 rounds to 11 pixels, or
  // 165 twips. With it the sheet's 144 dpi applies: 8 * 144 / 72 = 16 pixels, or 240 twips.
  Level->FirstIndent = 0;
  for (const Row& r : rows) {
    Doc.SetStateBits(r.CustomResolution ? zvsbMainDocument | 0x800 : zvsbMainDocument);
    EXPECT_EQ(Layout().Height, r.Height) << r.CustomResolution;
    // Painting scales too; a print bitmap never does.
    Canvas.ClearCalls();
    Marker->PaintAt(0, 0, &Doc, nullptr, 0, Canvas);
    EXPECT_EQ(Canvas.GetFont().SizeTwips, r.CustomResolution ? 240 : 165) << r.CustomResolution;
    // The bitmap is expected to show 165 twips in both rows, so the document's resolution setting
    // must not reach the print bitmap.
    TZVRecordingPrintBitmap bitmap(20, 20);
    Marker->RenderForPrinting(bitmap, false, zvcmColor, -1, nullptr, &Doc);
    EXPECT_EQ(bitmap.Canvas().GetFont().SizeTwips, 165) << r.CustomResolution;
  }
}

TEST_F(MarkerLayoutTest, BadValuesSaturate) {
  TBitmap picture;
  picture.SetSize(30, 12);
  TZVDeviceRatio huge{1e9, 1e9};
  struct Row {
    const char* Name;
    std::function<void()> Set;
    TZVDeviceRatio* Ratio;
    int Width, Height;
  } rows[] = {
      {"0-pt font", [&] { Level->Font()->SetSize(0); }, nullptr, 20, 0},
      // The 66,666-pixel marker runs past its indent space: the box goes on to the next 48-pixel stop.
      {"99,999-pt font", [&] { Level->Font()->SetSize(99999); }, nullptr, 66672, 133332},
      {"indents past any page", [&] { Level->LeftIndent = Level->FirstIndent = INT_MAX; }, nullptr, INT_MAX, 22},
      {"negative indents", [&] { Level->MarkerIndent = INT_MAX; Level->LeftIndent = INT_MIN; }, nullptr, 17, 22},
      {"a picture on a huge device", [&] { Level->ListType = zvlstPicture; Level->SetPicture(&picture); }, &huge,
       INT_MAX, INT_MAX},
  };
  for (const Row& r : rows) {
    // The values are put back before Set runs, because each row changes the shared level and would
    // otherwise inherit the extremes of the row before.
    Level->Font()->Height = -22;
    Level->ListType = zvlstDecimal;
    Level->LeftIndent = Level->MarkerIndent = 0;
    Level->FirstIndent = 20;
    r.Set();
    const TZVMarkerSize m = Marker->MeasureMarker(false, &Doc, &Canvas, r.Ratio);
    EXPECT_EQ(m.Width, r.Width) << r.Name;
    EXPECT_EQ(m.Height, r.Height) << r.Name;
  }
}

} // namespace
