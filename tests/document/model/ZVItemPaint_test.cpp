// Facts about how the item kinds paint and size themselves, checked as the calls a recording canvas sees:
// fill, border, current-item frame and hidden mark of rectangle items, the clipped picture, the five rule
// styles of breaks, tab leaders and the tab arrow, bullets, controls, and box arithmetic that saturates.
#include "tests/document/support/ItemTestSupport.h"

#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVItemRect.h"
#include "document/graphics/ZVRecordingCanvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace qzr;
using namespace qzrtest;

namespace {

class ZVItemPaint : public TItemTest {
protected:
  ZVItemPaint() { Sheet.TextColors = {0x123456}; }
  bool Has(const std::string& call) const {
    const auto& c = Canvas.Calls();
    return std::find(c.begin(), c.end(), call) != c.end();
  }
  int CountOf(const std::string& call) const {
    const auto& c = Canvas.Calls();
    return int(std::count(c.begin(), c.end(), call));
  }
  TZVRecordingCanvas Canvas;
};

std::vector<std::string> Calls(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST_F(ZVItemPaint, RectangleItemsAndTheClippedPicture) {
  TZVGraphicItemInfo p(&Doc, zvvaBaseline, LoadGraphic(u"TGIFImage", kGif)); // 2 x 1 pixels
  p.Spacing = 1;
  p.BorderWidth = 2;
  p.OuterHSpacing = 3;
  p.OuterVSpacing = 4;
  p.BorderColor = 0xFF;
  p.BackgroundColor = 0x00FF00;
  p.Hidden = true;
  EXPECT_EQ(p.GetTotalWidth(&Sheet), 2 + 2 * 6);
  EXPECT_EQ(p.GetTotalHeight(&Sheet), 1 + 2 * 7);
  TZVDrawItem di;
  di.Width = 14;
  di.Height = 15;
  p.PaintAt(10, 20, &Doc, &di, 0, Canvas);
  EXPECT_EQ(Canvas.Calls(), Calls({"SetBrush 0000FF00 0", "FillRect 13,24,21,31",                    // fill inside the outer spacing
                                   "SetPen 000000FF 2 6", "SetBrush 1FFFFFFF 1", "Rectangle 13,24,21,31", // inside-frame border
                                   "SetPen 000000FF 1 0",
                                   "SetPen 00123456 1 2", "Line 10,36,24,36", "SetPen 00123456 1 0",   // hidden mark
                                   "SaveState", "IntersectClip 16,27,18,28", "DrawPicture 16,27,18,28", "RestoreState"}));

  // Selected and focused: the selection colour, one pixel larger; the current item gets its frame.
  Canvas.ClearCalls();
  Sheet.CurrentItem = 0x0000AA;
  p.Hidden = false;
  p.BorderWidth = 0;
  p.PaintAt(10, 20, &Doc, &di, zvdsSelected | zvdsFocused | zvdsCurrent, Canvas);
  EXPECT_TRUE(Has("SetBrush FF00000D 0"));
  EXPECT_TRUE(Has("FillRect 12,23,22,32"));
  EXPECT_TRUE(Has("SetPen 000000AA 1 0"));
  EXPECT_TRUE(Has("Rectangle 9,19,25,36"));
  Canvas.ClearCalls();
  p.PaintAt(10, 20, &Doc, &di, zvdsSelected, Canvas); // unfocused: the inactive colour
  EXPECT_TRUE(Has("SetBrush FF00000F 0"));
  EXPECT_FALSE(Has("Rectangle 9,19,25,36"));

  // A picture given a size is stretched into it.
  Canvas.ClearCalls();
  p.ImageWidth = 30;
  p.ImageHeight = 20;
  p.PaintAt(0, 0, &Doc, nullptr, 0, Canvas);
  EXPECT_TRUE(Has("DrawPicture 4,5,34,25"));
}

TEST_F(ZVItemPaint, TheFiveRuleStyles) {
  struct Case {
    uint8_t style;
    std::vector<std::string> wanted;
  };
  const Case cases[] = {
      {zvbsLine, {"SetBrush 000000FF 0", "FillRect 5,3,105,7"}},
      {zvbsRectangle, {"SetPen 000000FF 1 6", "Rectangle 5,3,105,7"}},
      {zvbs3d, {"SetPen FF000010 1 0", "Line 5,6,5,3", "Line 5,3,104,3", "SetPen FF00000F 1 0", "Line 104,3,104,6"}},
      {zvbsDotted, {"SetPen 000000FF 4 2", "Line 5,5,105,5"}},
      {zvbsDashed, {"SetPen 000000FF 4 1", "Line 5,5,105,5"}},
  };
  TZVDrawItem di;
  di.Width = 100;
  di.Height = 11;
  for (const Case& c : cases) {
    Canvas.ClearCalls();
    TZVBreakItemInfo rule(&Doc, 4, c.style, 0xFF);
    rule.PaintAcrossLine(Canvas, 5, 200, 0, &Doc, &di);
    for (const std::string& call : c.wanted) EXPECT_TRUE(Has(call)) << int(c.style) << " " << call;
  }
  // No colour: text style 0's; hidden: the mark under the rule.
  Canvas.ClearCalls();
  TZVBreakItemInfo rule(&Doc, 4, zvbsLine, clNone);
  rule.Hidden = true;
  rule.PaintAcrossLine(Canvas, 5, 200, 0, &Doc, &di);
  EXPECT_TRUE(Has("SetBrush 00123456 0"));
  EXPECT_TRUE(Has("Line 5,8,105,8"));

  // Layout: 2V + 1 high, five pixels in from each side; thick rules grow.
  int descent = 0, left = 0;
  rule.AdjustToDocWidth(600, &di, descent, left, nullptr, &Doc, nullptr, false);
  EXPECT_EQ(di.Height, 11);
  EXPECT_EQ(di.Width, 590);
  EXPECT_EQ(descent, 5);
  rule.LineWidth = 30;
  rule.AdjustToDocWidth(600, &di, descent, left, nullptr, &Doc, nullptr, false);
  EXPECT_EQ(di.Height, 31);
  rule.LineWidth = std::numeric_limits<int32_t>::max(); // from a file: saturates, never overflows
  rule.AdjustToDocWidth(600, &di, descent, left, nullptr, &Doc, nullptr, false);
  EXPECT_EQ(di.Height, std::numeric_limits<int32_t>::max());
  rule.PaintAcrossLine(Canvas, 5, 200, 0, &Doc, &di);

  TZVRawByteString text;
  rule.LineWidth = 1;
  rule.GetPlainText(3, &Doc, text, 1252, false, false, u"", "");
  EXPECT_EQ(text, "---");
  rule.LineWidth = 2;
  rule.GetPlainText(0, &Doc, text, 1252, false, false, u"", "");
  EXPECT_EQ(text, "=");
}

TEST_F(ZVItemPaint, TabLeadersAndArrow) {
  TZVTabItemInfo tab(&Doc);
  tab.Leader.assign(1, u'.');
  TZVDrawItem di;
  int descent = 0, left = 0;
  tab.AdjustToDocWidth(500, &di, descent, left, nullptr, &Doc, &Canvas, false);
  EXPECT_EQ(di.Width, 0); // the layout widens it
  EXPECT_GT(di.Height, 0);
  di.Width = 40;
  di.Height = 16;
  Canvas.ClearCalls();
  tab.PaintAt(0, 0, &Doc, &di, zvdsShowSpecialCharacters | zvdsShowTabArrow, Canvas);
  // The leader's width is 6 here: whole leaders at 6, 12, 18 and 24 fit before 40 - 6.
  EXPECT_EQ(CountOf("TextOut 6,0 ."), 1);
  EXPECT_EQ(CountOf("TextOut 24,0 ."), 1);
  EXPECT_FALSE(Has("TextOut 30,0 ."));
  // The arrow: a shaft of 10 pixels ending at the centre plus 5, and its head.
  EXPECT_TRUE(Has("Line 15,8,25,8"));
  EXPECT_TRUE(Has("Line 24,7,24,10"));
  Canvas.ClearCalls();
  tab.PaintAt(0, 0, &Doc, &di, zvdsShowSpecialCharacters, Canvas); // no arrow without the view's flag
  EXPECT_FALSE(Has("Line 15,8,25,8"));
  // A hidden tab gets the hidden mark.
  tab.Hidden = true;
  Canvas.ClearCalls();
  tab.PaintAt(0, 0, &Doc, &di, 0, Canvas);
  EXPECT_TRUE(std::any_of(Canvas.Calls().begin(), Canvas.Calls().end(),
                          [](const std::string& c) { return c.rfind("SetPen 00123456 1 2", 0) == 0; }));
}

TEST_F(ZVItemPaint, BulletsHotspotsAndControls) {
  TZVHotspotItemInfo h(&Doc);
  h.ImageList = &List7;
  h.ImageIndex = 1;
  h.HotImageIndex = 3;
  h.PaintAt(10, 10, &Doc, nullptr, 0, Canvas);
  h.PaintAt(10, 10, &Doc, nullptr, zvdsHover | zvdsSelected | zvdsFocused, Canvas);
  EXPECT_EQ(List7.Draws, (std::vector<std::string>{"1@11,11 blend 536870911", "3@11,11 blend -16777203"}));
  EXPECT_EQ(h.GetTotalWidth(&Sheet), 18);
  EXPECT_TRUE(h.HasStyleTrait(4, &Sheet)); // a different hot image

  TZVControlItemInfo c(&Doc);
  auto placeholder = std::make_unique<TZVPlaceholderControl>(u"TButton");
  placeholder->LoadComponentStream(AsBytes(ButtonStream()), {});
  c.Control = std::move(placeholder);
  Canvas.ClearCalls();
  c.PaintAt(0, 0, &Doc, nullptr, 0, Canvas);
  EXPECT_TRUE(Has("Rectangle 1,1,76,26")); // framed
  EXPECT_TRUE(Has("TextOut 3,3 OK"));      // labelled
  Canvas.ClearCalls();
  c.Visible = false;
  c.PaintAt(0, 0, &Doc, nullptr, 0, Canvas);
  EXPECT_TRUE(Canvas.Calls().empty());

  // A control half as wide as a 600-pixel document.
  c.PercentWidth = 50;
  c.Spacing = 4;
  TZVDrawItem di;
  int descent = 0, left = 9;
  c.AdjustToDocWidth(600, &di, descent, left, nullptr, &Doc, nullptr, false);
  EXPECT_EQ(di.Width, 300);
  EXPECT_EQ(c.Control->Width, 300 - 2 * 4);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(c.GetMinLineWidth(nullptr, &Doc), 20 + 8);
}

TEST_F(ZVItemPaint, BoxSizesFromFilesSaturate) {
  TZVGraphicItemInfo p(&Doc, zvvaBaseline, LoadGraphic(u"TGIFImage", kGif));
  p.SetExtraIntProperty(zvxiSpacing, std::numeric_limits<int32_t>::max());
  p.SetExtraIntProperty(zvxiBorderWidth, std::numeric_limits<int32_t>::max());
  p.SetExtraIntProperty(zvxiOuterHSpacing, std::numeric_limits<int32_t>::max());
  p.SetExtraIntProperty(zvxiWidth, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(p.GetTotalWidth(&Sheet), std::numeric_limits<int32_t>::max());
  const TZVDeviceRatio ratio{3.0, 3.0};
  EXPECT_EQ(p.GetScaledTotalWidth(&Sheet, &ratio), std::numeric_limits<int32_t>::max());
  p.PaintAt(std::numeric_limits<int32_t>::max() - 5, 0, &Doc, nullptr, zvdsSelected | zvdsCurrent, Canvas);
  Sheet.SheetUnits = zvstuTwips; // the extra space saturates before it becomes pixels
  EXPECT_EQ(p.GetTotalWidth(&Sheet), 3 * Sheet.LengthToPixels(std::numeric_limits<int32_t>::max()));
}

} // namespace

TEST_F(ZVItemPaint, RulesAndTabsOnPaper) {
  // Twice the screen's resolution: the 4-pixel rule is 8 device pixels, pens and frames 2.
  struct Case {
    uint8_t style;
    std::vector<std::string> wanted;
  };
  const Case cases[] = {
      {zvbsLine, {"SetBrush 000000FF 0", "FillRect 5,1,105,9"}},
      {zvbsRectangle, {"SetPen 000000FF 2 6", "Rectangle 5,1,105,9"}},
      {zvbs3d, {"SetPen FF000010 2 0", "SetPen FF000014 2 0", "Line 104,1,104,8"}},
  };
  TZVDrawItem di;
  di.Width = 100;
  di.Height = 11;
  TZVDeviceRatio ratio{2.0, 2.0};
  for (const Case& c : cases) {
    Canvas.ClearCalls();
    TZVBreakItemInfo rule(&Doc, 4, c.style, 0xFF);
    rule.PrintOnCanvas(Canvas, 5, 0, &Doc, &di, &ratio);
    for (const std::string& call : c.wanted) EXPECT_TRUE(Has(call)) << int(c.style) << " " << call;
  }
  // A selected tab prints without its selection and without the arrow of special characters.
  Sheet.TextColors = {0x123456};
  TZVTabItemInfo tab(&Doc);
  TZVDrawItem tdi;
  tdi.Width = 40;
  tdi.Height = 10;
  Canvas.ClearCalls();
  tab.PaintAt(0, 0, &Doc, &tdi, zvdsSelected | zvdsFocused | zvdsShowSpecialCharacters | zvdsShowTabArrow, Canvas);
  EXPECT_TRUE(Has("FillRect 0,0,40,10"));
  const size_t painted = Canvas.Calls().size();
  Canvas.ClearCalls();
  tab.PrintOnCanvas(Canvas, 0, 0, &Doc, &tdi, nullptr);
  EXPECT_FALSE(Has("FillRect 0,0,40,10"));
  EXPECT_LT(Canvas.Calls().size(), painted);
}

namespace {
class TConvertingDoc : public TTestDoc {
public:
  int ConvertTextStyle(int styleNo, int paraNo, int userData) override { return styleNo + 100 * paraNo + userData; }
};
} // namespace

TEST_F(ZVItemPaint, TabsFollowTheEditorsStyleConversion) {
  TConvertingDoc doc;
  doc.StyleSheet = &Sheet;
  Sheet.Text.resize(3);
  TZVTabItemInfo tab(&doc);
  tab.TextStyleNo = 2;
  tab.ParaNo = 0;
  tab.ApplyStyleConversion(&doc, 0, 7, false);
  EXPECT_EQ(tab.TextStyleNo, 9);
  tab.ApplyStyleConversion(nullptr, 0, 7, false); // no document: nothing
  EXPECT_EQ(tab.TextStyleNo, 9);
}
