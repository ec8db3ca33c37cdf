// What a real style sheet answers the container and the items through IZVStyleSheet: names, fonts and
// colours from its collections and settings, its invalid picture, its length conversions, and the same
// answers reaching an item that reads and paints with the sheet.
#include "tests/document/support/ItemTestSupport.h"

#include "document/model/ZVItemRect.h"
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/model/ZVRootData.h"
#include "document/style/ZVStyle.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qzr;
using namespace qzrtest;

namespace {

TEST(ZVStyleSheetAnswers, NamesFontsAndColoursComeFromTheCollections) {
  TZVStyle s;
  TFontInfo& t = *s.TextStyles()->GetItem(2);
  t.StyleName = u"Mine";
  t.FontName = u"Courier New";
  t.Size = 13;
  t.Style = fsBold | fsStrikeOut;
  t.Charset = 204;
  t.Color = 0x123456;
  t.UnderlineColor = 0x0000FF;
  t.BackColor = 0x00FFFF;
  t.StyleEx = zvfsOverline;
  s.ParaStyles()->GetItem(1)->StyleName = u"Centre";
  s.FSelColor = 0x111111;
  s.FInactiveSelColor = 0x222222;
  s.FCurrentItemColor = 0x333333;
  s.FSpecialCharactersColor = 0x444444;

  const IZVStyleSheet& i = s;
  EXPECT_EQ(i.TextStyleName(2), u"Mine");
  EXPECT_EQ(i.TextStyleName(0), u"Normal text");
  EXPECT_EQ(i.ParaStyleName(1), u"Centre");
  EXPECT_EQ(i.TextStyleFont(2), (TZVFont{u"Courier New", 260, uint8_t(fsBold | fsStrikeOut), 204, 0x123456}));
  EXPECT_EQ(i.TextStyleColor(2), 0x123456);
  EXPECT_EQ(i.TextStyleUnderlineColor(2), 0x0000FF);
  EXPECT_EQ(i.TextStyleBackColor(2), 0x00FFFF);
  EXPECT_TRUE(i.TextStyleOverline(2));
  EXPECT_FALSE(i.TextStyleOverline(1));
  EXPECT_EQ(i.TextStyleFont(1).Style, fsBold);
  EXPECT_EQ(i.TextStyleColor(1), 0xFF0000); // "Heading" is blue
  EXPECT_EQ(i.SelColor(), 0x111111);
  EXPECT_EQ(i.InactiveSelColor(), 0x222222);
  EXPECT_EQ(i.CurrentItemColor(), 0x333333);
  EXPECT_EQ(i.SpecialCharactersColor(), 0x444444);

  // Indexes outside answer the fallback styles: white on red text, never a failure.
  const TFontInfo& fallback = *s.TextStyles()->GetItem(99);
  EXPECT_EQ(i.TextStyleName(99), fallback.StyleName);
  EXPECT_EQ(i.TextStyleFont(-5), fallback.MakeFont());
  EXPECT_EQ(i.TextStyleBackColor(99), fallback.BackColor);
  EXPECT_NE(fallback.BackColor, clNone);
  EXPECT_EQ(i.ParaStyleName(-1), s.ParaStyles()->GetItem(-1)->StyleName);
}

// A sheet with nothing but the required answers: the interface's defaults are those of a new sheet.
class TBareSheet : public IZVStyleSheet {
public:
  TZVStyleUnits SheetUnits = zvstuPixels;
  int TextStyleCount() const override { return 1; }
  uint8_t TextStyleCharset(int) const override { return 1; }
  bool TextStyleUnicode(int) const override { return true; }
  UnicodeString TextStyleFontName(int) const override { return u"Arial"; }
  bool TextStyleIsJump(int) const override { return false; }
  bool TextStyleHasHoverEffects(int) const override { return false; }
  bool TextStyleIsHidden(int) const override { return false; }
  int ParaStyleCount() const override { return 1; }
  int ParaStyleDefStyleNo(int) const override { return -1; }
  int DefCodePage() const override { return 0; }
  int SpacesInTab() const override { return 0; }
  int JumpCursor() const override { return crJump; }
  bool UseSound() const override { return true; }
  TZVStyleUnits Units() const override { return SheetUnits; }
  int DefUnicodeStyle() const override { return -1; }
  int StyleForTemplates(int textStyle, int) override { return textStyle; }
};

TEST(ZVStyleSheetAnswers, InterfaceDefaultsAgreeWithANewSheet) {
  TBareSheet bare;
  TZVStyle s;
  EXPECT_EQ(bare.SelColor(), s.SelColor());
  EXPECT_EQ(bare.InactiveSelColor(), s.InactiveSelColor());
  EXPECT_EQ(bare.CurrentItemColor(), s.CurrentItemColor());
  EXPECT_EQ(bare.SpecialCharactersColor(), s.SpecialCharactersColor());
  EXPECT_EQ(bare.PixelsPerInch(), s.PixelsPerInch());
  EXPECT_EQ(bare.TextStyleUnderlineColor(0), s.TextStyleUnderlineColor(0));
  EXPECT_EQ(bare.TextStyleBackColor(0), s.TextStyleBackColor(0));
  EXPECT_EQ(bare.TextStyleOverline(0), s.TextStyleOverline(0));
  EXPECT_EQ(bare.TextStyleFont(0).Name, s.TextStyleFont(0).Name);
  EXPECT_EQ(bare.TextStyleFont(0).SizeTwips, s.TextStyleFont(0).SizeTwips);
  // Lengths, in both units, including the rule that keeps a non-zero length from vanishing.
  TZVStyle twips;
  twips.ConvertToTwips();
  const int values[] = {0, 1, -1, 7, 8, 22, 23, 30, -30, 720, 1441, std::numeric_limits<int32_t>::max(),
                        std::numeric_limits<int32_t>::min()};
  for (bool inTwips : {false, true}) {
    bare.SheetUnits = inTwips ? zvstuTwips : zvstuPixels;
    const IZVStyleSheet& real = inTwips ? static_cast<const IZVStyleSheet&>(twips) : s;
    for (int v : values) {
      EXPECT_EQ(bare.LengthToPixels(v), real.LengthToPixels(v)) << inTwips << " " << v;
      EXPECT_EQ(bare.PixelsToLength(v), real.PixelsToLength(v)) << inTwips << " " << v;
      for (TZVStyleUnits u : {zvstuPixels, zvstuTwips})
        EXPECT_EQ(bare.ConvertLengthToUnits(v, u), real.ConvertLengthToUnits(v, u)) << inTwips << " " << v;
    }
  }
}

TEST(ZVStyleSheetAnswers, LengthsGoThroughTheSheetsUnits) {
  TZVStyle s;
  s.ConvertToTwips();
  const IZVStyleSheet& i = s;
  struct Case {
    int value;
    int toPixels;
    int toLength; // PixelsToLength
  };
  const Case cases[] = {{0, 0, 0},   {1, 1, 1440 / 96}, {-1, -1, -15}, {7, 1, 105}, {23, 2, 345}, {720, 48, 10800},
                        {std::numeric_limits<int32_t>::max(), 143165576, std::numeric_limits<int32_t>::max()},
                        {std::numeric_limits<int32_t>::min(), -143165577, std::numeric_limits<int32_t>::min()}};
  for (const Case& c : cases) {
    EXPECT_EQ(i.LengthToPixels(c.value), c.toPixels) << c.value;
    EXPECT_EQ(i.PixelsToLength(c.value), c.toLength) << c.value;
    EXPECT_EQ(i.ConvertLengthToUnits(c.value, zvstuPixels), c.toPixels) << c.value;
    // A conversion goes by its direction alone: towards twips means from pixels, in any sheet.
    EXPECT_EQ(i.ConvertLengthToUnits(c.value, zvstuTwips), c.toLength) << c.value;
  }
  EXPECT_EQ(i.PixelsPerInch(), 96);
  TZVStyle p;
  EXPECT_EQ(static_cast<const IZVStyleSheet&>(p).ConvertLengthToUnits(48, zvstuTwips), 720);
  EXPECT_EQ(static_cast<const IZVStyleSheet&>(p).ConvertLengthToUnits(1440, zvstuPixels), 96);
  EXPECT_EQ(static_cast<const IZVStyleSheet&>(p).ConvertLengthToUnits(7, zvstuPixels), 1); // never 0 pixels
  EXPECT_EQ(static_cast<const IZVStyleSheet&>(p).ConvertLengthToUnits(7, static_cast<TZVStyleUnits>(3)), 7);
  EXPECT_EQ(static_cast<const IZVStyleSheet&>(p).LengthToPixels(-7), -7);
}

TEST(ZVStyleSheetAnswers, TheInvalidPictureIsMadeOnceAndCanBeReplaced) {
  TZVStyle s;
  EXPECT_FALSE(s.HasInvalidPicture());
  const TGraphic* first = s.InvalidPicture();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(s.InvalidPicture(), first); // made once
  EXPECT_EQ(first->ClassName(), u"TBitmap");
  EXPECT_EQ(first->GetWidth(), 16);
  EXPECT_EQ(first->GetHeight(), 16);
  // White inside, crossed out in red.
  const auto& bmp = static_cast<const TBitmap&>(*first);
  EXPECT_EQ(bmp.ScanLine(3)[4 * 3 + 2], 0xFF);
  EXPECT_EQ(bmp.ScanLine(3)[4 * 3 + 0], 0x00);
  EXPECT_EQ(bmp.ScanLine(3)[4 * 5 + 0], 0xFF);

  InitializeDocumentModel();
  auto gif = LoadGraphic(u"TGIFImage", kGif);
  s.SetInvalidPicture(gif.get());
  ASSERT_NE(s.InvalidPicture(), gif.get()); // a copy
  EXPECT_EQ(s.InvalidPicture()->ClassName(), u"TGIFImage");
  s.SetInvalidPicture(s.InvalidPicture()); // itself: nothing
  EXPECT_EQ(s.InvalidPicture()->ClassName(), u"TGIFImage");
  s.SetInvalidPicture(nullptr);
  EXPECT_FALSE(s.HasInvalidPicture());
  EXPECT_EQ(s.InvalidPicture()->ClassName(), u"TBitmap");
  FinalizeDocumentModel();
}

// The item fixture with the real sheet in place of the test sheet.
class ZVStyleSheetWithItems : public TItemTest {
public:
  ZVStyleSheetWithItems() { Doc.StyleSheet = &Real; }
  TZVStyle Real;
};

TEST_F(ZVStyleSheetWithItems, AnUndecodablePictureGetsACopyOfTheSheetsInvalidPicture) {
  TRecordRead r = Read("-3 3 0 0 0 0 0\r\nn\r\nTGIFImage\r\n4142\r\n");
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(Doc.LoadWarnings, zvlwInvalidPicture);
  TGraphic* picture = r.Item->GetPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_NE(picture, Real.InvalidPicture());
  EXPECT_EQ(picture->ClassName(), u"TBitmap");
  EXPECT_EQ(picture->SaveToBytes(), Real.InvalidPicture()->SaveToBytes());
}

TEST_F(ZVStyleSheetWithItems, ItemsTakeSelectionColoursAndLengthsFromTheSheet) {
  Real.FSelColor = 0x010203;
  Real.FInactiveSelColor = 0x040506;
  EXPECT_EQ(SelectionColorOf(&Real, zvdsSelected | zvdsFocused), 0x010203);
  EXPECT_EQ(SelectionColorOf(&Real, zvdsSelected), 0x040506);
  Real.ConvertToTwips();
  EXPECT_EQ(LengthToPixels(&Real, 7), 1);
  EXPECT_EQ(LengthToPixels(&Real, int64_t{1} << 40), 143165576); // saturated before the conversion
}

// Inserting a document's styles: the merge appends what the sheet lacks, the root hears of every added
// style, and the items then refer to the sheet's styles through the maps.
TEST(ZVStyleSheetMerge, TheDocumentHearsOfAddedStylesAndItsItemsFollowTheMaps) {
  InitializeDocumentModel();
  {
    TZVStyle sheet, incoming;
    TZevoVeveZVData doc;
    doc.StyleSheet = &sheet;
    std::vector<std::pair<TCustomZVInfo*, UnicodeString>> heard;
    doc.OnAddStyle = [&](TCustomZVData* sender, TCustomZVInfo* style) {
      EXPECT_EQ(sender, &doc);
      heard.emplace_back(style, style->StyleName);
    };
    // Incoming: the six standard styles, then one the sheet lacks; paragraphs: the two, then a new one
    // whose default text style is the new text style.
    TFontInfo& red = static_cast<TFontInfo&>(*incoming.TextStyles()->Add());
    red.StyleName = u"Red";
    red.Color = 0x0000FF;
    TParaInfo& wide = static_cast<TParaInfo&>(*incoming.ParaStyles()->Add());
    wide.StyleName = u"Wide";
    wide.LeftIndent = 40;
    wide.DefStyleNo = 6;
    // Text style 1 of the sheet differs, so that incoming style 1 lands elsewhere.
    sheet.TextStyles()->GetItem(1)->Size = 20;

    TZVIntegerList textMap, paraMap;
    sheet.TextStyles()->MergeStyles(*incoming.TextStyles(), 0, textMap, nullptr, &doc);
    sheet.ParaStyles()->MergeStyles(*incoming.ParaStyles(), 0, paraMap, &textMap, &doc);
    EXPECT_EQ(textMap.Values(), std::vector<int32_t>({0, 6, 2, 3, 4, 5, 7}));
    EXPECT_EQ(paraMap.Values(), std::vector<int32_t>({0, 1, 2}));
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].first, sheet.TextStyles()->GetItem(6));
    EXPECT_EQ(heard[0].second, u"Heading");
    EXPECT_EQ(heard[1].first, sheet.TextStyles()->GetItem(7));
    EXPECT_EQ(heard[1].second, u"Red");
    EXPECT_EQ(heard[2].first, sheet.ParaStyles()->GetItem(2));
    EXPECT_EQ(sheet.ParaStyleDefStyleNo(2), 7); // the paragraph's text style followed the text map

    // Without a document the merge tells nobody.
    TZVIntegerList again;
    sheet.TextStyles()->MergeStyles(*incoming.TextStyles(), 2, again, nullptr, nullptr);
    EXPECT_EQ(heard.size(), 3u);

    doc.AppendTextItem("a", 1, 0);
    doc.AppendTextItem("b", 6, 2);
    int counter = 0;
    TZVIntegerList log;
    doc.RemapTextStyles(&textMap, nullptr, counter, &log);
    doc.RemapParaStyles(&paraMap, nullptr, counter, &log);
    EXPECT_EQ(sheet.TextStyleName(doc.ItemObjectAt(0)->StyleNo), u"Heading");
    EXPECT_EQ(sheet.TextStyleFont(doc.ItemObjectAt(0)->StyleNo).SizeTwips, 200);
    EXPECT_EQ(sheet.TextStyleName(doc.ItemObjectAt(1)->StyleNo), u"Red");
    EXPECT_EQ(sheet.ParaStyleName(doc.ItemParaAt(1)), u"Wide");
    EXPECT_EQ(doc.GetStyleSheet(), &sheet);
    doc.StyleTemplateInsertMode = zvstimUseSourceFormatting;
    EXPECT_EQ(doc.GetStyleTemplateInsertMode(), zvstimUseSourceFormatting);
  }
  FinalizeDocumentModel();
}

// The painting hooks: each asks its event first; the default drawing leaves a solid pen and a clear brush.
TEST(ZVStyleSheetPainting, TextBackCheckpointAndPageBreak) {
  using V = std::vector<std::string>;
  TZVStyle s;
  TZVRecordingCanvas c;
  s.TextStyles()->GetItem(1)->BackColor = 0x00FFFF;

  // Text backgrounds: only a simple background kind paints them, and only a style with a background.
  s.DrawTextBack(c, 3, 1, 10, 20, 30, 5, 0, false, zvcmColor);
  EXPECT_TRUE(c.Calls().empty());
  s.TextBackgroundKind = zvtbkSimple;
  s.DrawTextBack(c, 3, 1, 10, 20, 30, 5, 0, false, zvcmColor);
  EXPECT_EQ(c.Calls(), (V{"SetBrush 0000FFFF 0", "FillRect 10,20,40,25", "SetPen 0000FFFF 1 0",
                          "SetBrush 1FFFFFFF 1"}));
  EXPECT_EQ(s.DrawContext.ItemNo, 3);
  c.ClearCalls();
  s.DrawTextBack(c, 4, 0, 10, 20, 30, 5, 0, false, zvcmColor); // no background colour: nothing filled
  EXPECT_EQ(c.Calls(), (V{"SetBrush 1FFFFFFF 1", "SetPen 1FFFFFFF 1 0", "SetBrush 1FFFFFFF 1"}));
  c.ClearCalls();
  int asked = -1;
  s.OnDrawTextBack = [&](TZVStyle& sender, TZVCanvas&, int styleNo, int, int, int width, int, uint16_t, bool& doDefault) {
    EXPECT_EQ(sender.DrawContext.ItemNo, 5); // set before the event
    asked = styleNo + width;
    doDefault = false;
  };
  s.DrawTextBack(c, 5, 1, 10, 20, 30, 5, 0, false, zvcmColor);
  EXPECT_EQ(asked, 31);
  EXPECT_TRUE(c.Calls().empty());

  // Checkpoints: the mark only for an item, the dotted line across the document.
  s.DrawCheckpoint(c, 50, 60, 2, 7, false, 300);
  EXPECT_EQ(c.Calls(), (V{"SetPen 00008000 1 0", "SetBrush 1FFFFFFF 1", "Rectangle 48,58,52,62", "SetPen 00008000 1 2",
                          "Line -7,60,293,60", "SetPen 00008000 1 0", "SetBrush 1FFFFFFF 1"}));
  c.ClearCalls();
  s.DrawCheckpoint(c, 50, 60, -1, 0, true, 300);
  EXPECT_EQ(c.Calls(), (V{"SetPen 0000FF00 1 0", "SetBrush 1FFFFFFF 1", "SetPen 0000FF00 1 2", "Line 0,60,300,60",
                          "SetPen 0000FF00 1 0", "SetBrush 1FFFFFFF 1"}));
  c.ClearCalls();
  s.OnDrawCheckpoint = [](TZVStyle&, TZVCanvas&, int, int, int, int, bool, int, bool& doDefault) { doDefault = false; };
  s.DrawCheckpoint(c, 50, 60, 2, 0, false, 300);
  EXPECT_TRUE(c.Calls().empty());

  // Page breaks: explicit and automatic colours, the line up to the folded corner.
  s.DrawPageBreak(c, 100, 5, zvpbPageBreak, 200);
  EXPECT_EQ(c.Calls(), (V{"SetPen FF000010 1 0", "SetBrush FF000005 0", "Line -5,100,187,100", "Line 187,100,195,108",
                          "Line 195,108,187,108", "Line 187,108,187,100", "SetPen FF000010 1 0",
                          "SetBrush 1FFFFFFF 1"}));
  c.ClearCalls();
  s.DrawPageBreak(c, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), zvpbSoftPageBreak, 200);
  EXPECT_EQ(c.Calls()[0], "SetPen FF00000F 1 0");
  EXPECT_EQ(c.Calls()[2], "Line 2147483647,2147483647,2147483647,2147483647"); // saturated, never wrapped
  c.ClearCalls();
  TZVPageBreakType seen = zvpbSoftPageBreak;
  s.OnDrawPageBreak = [&](TZVStyle&, TZVCanvas&, int, int, TZVPageBreakType type, int, bool& doDefault) {
    seen = type;
    doDefault = false;
  };
  s.DrawPageBreak(c, 100, 0, zvpbPageBreak, 200);
  EXPECT_EQ(seen, zvpbPageBreak);
  EXPECT_TRUE(c.Calls().empty());
}

TEST(ZVStyleSheetAnswers, AStyleTakesACanvasFontsFiveProperties) {
  TZVStyle s;
  TFontInfo& t = *s.TextStyles()->GetItem(3);
  t.VShift = 30;
  t.AssignFont(TZVFont{u"Times New Roman", 250, uint8_t(fsItalic | fsUnderline | 0x80), 238, 0x00AA00});
  EXPECT_EQ(t.FontName, u"Times New Roman");
  EXPECT_EQ(t.Size, 12); // 12.5 points: half to even
  EXPECT_EQ(t.Style, fsItalic | fsUnderline);
  EXPECT_EQ(t.Charset, 238);
  EXPECT_EQ(t.Color, 0x00AA00);
  EXPECT_EQ(t.VShift, 30); // the rest stays
  EXPECT_EQ(t.StyleName, u"Keywords");
  EXPECT_EQ(s.TextStyleFont(3), (TZVFont{u"Times New Roman", 240, uint8_t(fsItalic | fsUnderline), 238, 0x00AA00}));
}

} // namespace
