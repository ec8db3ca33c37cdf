// Labels with a real style sheet: field highlighting by draw state, printing, measuring on a device, the
// editor's hooks; and the container's marking of the styles in use, cycles included.
#include "document/model/ZVLabelItem.h"
#include "document/model/ZVSeqItem.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "document/style/ZVStyle.h"
#include "tests/document/support/ItemTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

using namespace qzr;
using namespace qzrtest;

namespace {

// A document double that records what the item asks of it instead of acting on it.
// ConvertTextStyle folds its three arguments into one number, so a test can tell from the result
// that each was passed: style 4 in paragraph 1 with user data 5 gives 4 + 10 + 5 = 19.
class THookDoc : public TTestDoc {
public:
  bool Formatted = true;
  std::vector<int> Jumps;
  std::vector<int> Cursors;
  bool FormatFlag() const override { return Formatted; }
  void ExecuteItemJump(int jumpId) override { Jumps.push_back(jumpId); }
  void ShowItemCursor(int cursor) override { Cursors.push_back(cursor); }
  int ConvertTextStyle(int styleNo, int paraNo, int userData) override { return styleNo + paraNo * 10 + userData; }
};

// Sheet is declared before Doc, so Doc, which points to it, is destroyed first. The destructor's
// body runs before either of them goes, so FinalizeDocumentModel is called while both still exist.
class LabelTest : public ::testing::Test {
public:
  LabelTest() {
    InitializeDocumentModel();
    Doc.StyleSheet = &Sheet;
  }
  ~LabelTest() override { FinalizeDocumentModel(); }
  TZVStyle Sheet;
  THookDoc Doc;
};

// Pairs each FillRect with the call recorded just before it, which the tests expect to be the
// SetBrush giving the fill its colour. Some call must come before the first FillRect, since the
// code reads entry i - 1.
std::vector<std::string> Fills(const TZVRecordingCanvas& c) {
  std::vector<std::string> r;
  for (size_t i = 0; i < c.Calls().size(); ++i)
    if (c.Calls()[i].rfind("FillRect", 0) == 0) r.push_back(c.Calls()[i - 1] + " " + c.Calls()[i]);
  return r;
}

} // namespace

TEST_F(LabelTest, FieldHighlightingAndStateColours) {
  TFontInfo* style = Sheet.TextStyles()->GetItem(0);
  style->HoverBackColor = 0x00FFFF;
  style->HoverColor = 0x0000FF;
  Sheet.SelTextColor = 0x111111;
  // The rectangle is the one passed to DrawLabelText below, so a highlight has to cover the whole
  // box and not just the two characters.
  const std::string box = " FillRect 0,0,40,13";
  struct Row {
    const char* Name;
    TZVFieldHighlightType Type;
    uint32_t State;
    std::vector<std::string> Fills;
    TColor Text;
  };
  // Background and text colour are decided separately. In the row that is both selected and
  // current, the field highlight wins the background while the text keeps SelTextColor. Printing
  // drops the highlight even under zvfhAlways.
  const Row rows[] = {
      {"never", zvfhNever, zvdsCurrent, {}, clWindowText},
      {"current, is current", zvfhCurrent, zvdsCurrent, {"SetBrush FF00000F 0" + box}, clWindowText},
      {"current, not current", zvfhCurrent, 0, {}, clWindowText},
      {"always", zvfhAlways, 0, {"SetBrush FF00000F 0" + box}, clWindowText},
      {"always, printing", zvfhAlways, zvdsPrinting, {}, clWindowText},
      {"selected", zvfhNever, zvdsSelected | zvdsFocused, {"SetBrush FF00000D 0" + box}, 0x111111},
      {"selected and current: the highlight", zvfhCurrent, zvdsSelected | zvdsFocused | zvdsCurrent,
       {"SetBrush FF00000F 0" + box}, 0x111111},
      {"hot", zvfhNever, zvdsHover, {"SetBrush 0000FFFF 0" + box}, 0x0000FF},
  };
  // Each row gets a fresh label and canvas, so neither the recorded calls nor the font colour can
  // come from the row before.
  for (const Row& r : rows) {
    Sheet.FieldHighlightType = r.Type;
    TZVLabelItemInfo l(&Doc, 0, u"ab");
    TZVRecordingCanvas c;
    l.DrawLabelText(c, 0, 0, 40, 13, &Doc, u"ab", r.State);
    EXPECT_EQ(Fills(c), r.Fills) << r.Name;
    EXPECT_EQ(c.GetFont().Color, r.Text) << r.Name;
  }
  // Trait 0 is expected while the highlight depends on the label being current, and not when the
  // highlight is there in either case.
  Sheet.FieldHighlightType = zvfhCurrent;
  TZVLabelItemInfo l(&Doc, 0, u"ab");
  EXPECT_TRUE(l.HasStyleTrait(0, &Sheet));
  Sheet.FieldHighlightType = zvfhAlways;
  EXPECT_FALSE(l.HasStyleTrait(0, &Sheet));
}

TEST_F(LabelTest, StretchingFollowsTheSharedSpreadAndBiDiStylesAlign) {
  TZVLabelItemInfo l(&Doc, 0, u"abc");
  TZVRecordingCanvas c;
  l.DrawLabelText(c, 0, 0, 18 + 2, 13, &Doc, u"abc", 0); // 6 px characters, 2 more
  // The spare pixels go one each to the leading characters: 7 + 7 + 6 = 20, so the text ends
  // exactly at the edge of the box.
  EXPECT_EQ(c.Calls().back(), "TextOutAdv 0,0 abc|7,7,6");
  Sheet.TextStyles()->GetItem(0)->BiDiMode = zvbdRightToLeft;
  // With a reading direction set in the style the text is no longer stretched. It keeps its 18
  // pixels and is aligned in the box, so right alignment starts it at 20 - 18 = 2.
  l.TextAlignment = zvlaRight;
  c.ClearCalls();
  l.DrawLabelText(c, 0, 0, 20, 13, &Doc, u"abc", 0);
  EXPECT_EQ(c.Calls().back(), "TextOut 2,0 abc");
}

TEST_F(LabelTest, PrintsTheDisplayTextInTheDrawItemsBox) {
  Sheet.FieldHighlightType = zvfhAlways;
  TZVLabelItemInfo l(&Doc, 0, u"abcd");
  TZVRecordingCanvas screen;
  l.UpdateSize(&screen);
  l.BaselineShift = -2; // as a trimmed leading would give
  TZVDrawItem item;
  item.Width = 60;
  item.Height = 30;
  TZVDeviceRatio ratio{2.0, 2.0};
  TZVRecordingCanvas printer(192);
  // The width comes from the draw item and not from the screen measurement: four printer
  // characters of 13 pixels take 52 of the 60, and the other 8 are shared out as 2 each, giving
  // 15. The baseline shift is scaled by the ratio, so y is 200 - 2 * 2 = 196.
  l.PrintOnCanvas(printer, 100, 200, &Doc, &item, &ratio);
  EXPECT_TRUE(Fills(printer).empty()); // no field highlight on paper
  EXPECT_EQ(printer.Calls().back(), "TextOutAdv 100,196 abcd|15,15,15,15");
}

TEST_F(LabelTest, AdjustsToADeviceByMeasuringThere) {
  TZVLabelItemInfo l(&Doc, 0, u"abcd");
  l.SetMinimumWidth(30);
  TZVRecordingCanvas screen, printer(192);
  l.UpdateSize(&screen);
  struct Row {
    bool Force;
    double Ratio;
    int Width, Height, Descent;
  };
  // The minimum width competes with the measured text in each case. On screen 30 beats 4 * 6 = 24,
  // on the forced printer measurement 52 beats the unscaled 30, and at ratio 2 the scaled 30 * 2 =
  // 60 beats 52.
  const Row rows[] = {
      {false, 1.0, 30, 13, 2}, // the cached measurement
      {true, 1.0, 52, 27, 5},  // forced: 4 characters of 13 px on the printer
      {false, 2.0, 60, 27, 5}, // another resolution: the minimum width scaled to the device
  };
  for (const Row& r : rows) {
    TZVDrawItem item;
    // Starting left at -1 makes the expected 0 prove that the call wrote it.
    int descent = 0, left = -1;
    TZVDeviceRatio ratio{r.Ratio, r.Ratio};
    l.AdjustToDocWidth(0, &item, descent, left, &ratio, &Doc, &printer, r.Force);
    EXPECT_EQ(item.Width, r.Width);
    EXPECT_EQ(item.Height, r.Height);
    EXPECT_EQ(descent, r.Descent);
    EXPECT_EQ(left, 0);
  }
}

TEST_F(LabelTest, EditorHooks) {
  TZVLabelItemInfo l(&Doc, 4, u"go"); // "Jump 1"
  l.JumpIndex = 3;
  // The reported jump id is the document's first link number plus the label's index, here 10 + 3 =
  // 13.
  Doc.FirstLinkNumber = 10;
  l.ExecuteJump(&Doc);
  l.SetTextStyleNo(0);
  l.ExecuteJump(&Doc); // not a hyperlink style
  // The hyperlink style is put back so that the unformatted document is the only reason left for
  // the third jump to be refused.
  l.SetTextStyleNo(4);
  Doc.Formatted = false;
  l.ExecuteJump(&Doc); // not a formatted document
  EXPECT_EQ(Doc.Jumps, std::vector<int>{13});

  EXPECT_FALSE(l.HandleMouseMove(&Doc, 0, 1, 1));
  l.HoverCursor = 107;
  EXPECT_TRUE(l.HandleMouseMove(&Doc, 0, 1, 1));
  EXPECT_EQ(Doc.Cursors, std::vector<int>{107});

  l.ParaNo = 1;
  TZVRecordingCanvas c;
  l.UpdateSize(&c);
  // The size must be valid before the conversion, otherwise the later check that it was
  // invalidated would prove nothing.
  ASSERT_TRUE(l.SizeIsValid);
  l.ApplyStyleConversion(&Doc, 0, 5, false);
  EXPECT_EQ(l.TextStyleNo, 4 + 10 + 5);
  EXPECT_FALSE(l.SizeIsValid);
  // Without this flag the second conversion would give 19 + 10 + 5 = 34.
  l.KeepTextStyle = true;
  l.ApplyStyleConversion(&Doc, 0, 5, false);
  EXPECT_EQ(l.TextStyleNo, 19);
}

TEST_F(LabelTest, MarkStylesInUseFollowsCyclesOnceAndRepairsReferences) {
  // Text styles 0-7 (6 and 7 added), paragraph styles 0-3, list styles 0-1; only style 0 of each kind and
  // list style 0 are standard.
  TFontInfos& text = *Sheet.TextStyles();
  text.AddStyle();
  text.AddStyle();
  for (int i = 1; i < text.Count(); ++i) text.GetItem(i)->Standard = false;
  text.GetItem(6)->BaseStyleNo = 7;
  text.GetItem(7)->BaseStyleNo = 6; // a cycle
  text.GetItem(7)->NextStyleNo = 99; // dangling
  text.GetItem(3)->NextStyleNo = 3; // unused, so never followed
  TParaInfos& para = *Sheet.ParaStyles();
  para.AddStyle();
  para.AddStyle();
  for (int i = 1; i < para.Count(); ++i) para.GetItem(i)->Standard = false;
  para.GetItem(2)->BaseStyleNo = 3;
  para.GetItem(3)->BaseStyleNo = 2;  // a cycle
  para.GetItem(3)->NextParaNo = 3;   // itself
  para.GetItem(3)->DefStyleNo = 5;
  para.GetItem(1)->NextParaNo = -7;  // negative: no reference, left alone
  TZVListInfos& lists = *Sheet.ListStyles();
  lists.AddStyle()->BaseStyleNo = 1;
  lists.AddStyle()->BaseStyleNo = 0;
  lists.GetItem(1)->Standard = false;
  Sheet.FDefUnicodeStyle = 50;

  // The label is the only item, so use spreads from text style 6 to its base 7, and from paragraph
  // style 2 to its base 3, whose DefStyleNo adds text style 5. Following the bases must stop at
  // styles already marked, or the cycles would never end.
  auto label = std::make_unique<TZVLabelItemInfo>(&Doc, 6, u"x");
  label->ParaNo = 2;
  Doc.AppendItemObject({}, std::move(label));

  struct Row {
    bool Text, Para, List;
    std::vector<int32_t> UsedText, UsedPara, UsedList;
  };
  // A kind that is not asked for comes back with all its styles marked as used. That is why the
  // second row has paragraph style 1 in use and the third has every text style.
  const Row rows[] = {
      {true, true, true, {1, 0, 0, 0, 0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1}},
      {true, false, false, {1, 0, 0, 0, 0, 1, 1, 1}, {1, 1, 1, 1}, {1, 1}},
      {false, true, false, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 1, 1}, {1, 1}},
  };
  for (const Row& r : rows) {
    TZVDeleteUnusedStylesData d(r.Text, r.Para, r.List);
    Doc.MarkStylesInUse(d);
    EXPECT_EQ(d.UsedTextStyles.Values(), r.UsedText);
    EXPECT_EQ(d.UsedParaStyles.Values(), r.UsedPara);
    EXPECT_EQ(d.UsedListStyles.Values(), r.UsedList);
  }
  // Only references that are followed get repaired: style 7 is in use, so its link to the missing
  // style 99 becomes -1, while valid cycles stay as they were.
  EXPECT_EQ(text.GetItem(7)->NextStyleNo, -1);
  EXPECT_EQ(text.GetItem(6)->BaseStyleNo, 7);
  EXPECT_EQ(text.GetItem(3)->NextStyleNo, 3);
  EXPECT_EQ(para.GetItem(1)->NextParaNo, -7);
  EXPECT_EQ(Sheet.FDefUnicodeStyle, -1);

  // Renumbering after a deletion map: the label follows its style.
  TZVDeleteUnusedStylesData d(true, false, false);
  Doc.MarkStylesInUse(d);
  d.UsedTextStyles.InitFilled(1, 8);
  // An entry counts the deleted styles before it plus one, so style 6 becomes 6 - (3 - 1) = 4.
  d.UsedTextStyles.Put(6, 3); // two unused styles before it
  Doc.RenumberItemsStyles(d);
  EXPECT_EQ(static_cast<TZVLabelItemInfo*>(Doc.ItemObjectAt(0))->TextStyleNo, 4);
}

// This test has no fixture, so it starts and ends the document model itself. The inner block
// destroys the sheets, document and labels before FinalizeDocumentModel runs.
TEST(LabelGraphicInterface, LabelsMeasureOnTheSheetsCanvasWhenGivenNone) {
  InitializeDocumentModel();
  {
    TZVStyle none;
    EXPECT_EQ(none.GraphicInterface(), nullptr); // no factory installed
    ZVGraphicInterfaceFactory = [] { return std::make_unique<TZVRecordingCanvas>(192); };
    TZVStyle sheet;
    // The factory is global, so it is cleared at once to keep it from other tests. The sheet built
    // while it was set still has its canvas.
    ZVGraphicInterfaceFactory = nullptr;
    ASSERT_NE(sheet.GraphicInterface(), nullptr);
    THookDoc doc;
    doc.StyleSheet = &sheet;
    TZVLabelItemInfo l(&doc, 0, u"abcd");
    EXPECT_EQ(l.GetTotalWidth(&sheet), 4 * 13); // 10 pt at 192 dpi: 27 px, 13 a character
    EXPECT_TRUE(l.SizeIsValid);
    // A second label is needed because the first already holds a valid size and would not show
    // what happens without a canvas.
    TZVLabelItemInfo unmeasured(&doc, 0, u"abcd");
    doc.StyleSheet = &none;
    EXPECT_EQ(unmeasured.GetTotalWidth(&none), 0); // no canvas anywhere: nothing measured, no failure
    EXPECT_FALSE(unmeasured.SizeIsValid);
  }
  FinalizeDocumentModel();
}

TEST_F(LabelTest, TheNarrowestLineHoldsTheShownTextMeasuredOnFirstAsking) {
  Sheet.SetGraphicInterface(std::make_unique<TZVRecordingCanvas>());
  struct Row {
    const char* Name;
    std::function<std::unique_ptr<TZVLabelItemInfo>()> Make;
    int MinWidth;
  } rows[] = {
      {"label", [&] { return std::make_unique<TZVLabelItemInfo>(&Doc, 0, u"abc"); }, 18},
      {"label with a minimum width",
       [&] {
         auto l = std::make_unique<TZVLabelItemInfo>(&Doc, 0, u"abc");
         l->SetMinimumWidth(30);
         return l;
       },
       30},
      {"sequence numbered 12",
       [&] {
         // The expected width covers the two digits of "12" at 6 pixels each, so the name "Figure"
         // takes no room.
         auto s = std::make_unique<TZVSeqItemInfo>(&Doc, u"Figure", zvseqDecimal, 0, 0, false);
         s->CounterValue = 12;
         s->UpdateNumberText();
         return std::unique_ptr<TZVLabelItemInfo>(std::move(s));
       },
       12},
  };
  for (const Row& r : rows) {
    auto l = r.Make();
    EXPECT_EQ(l->GetMinLineWidth(nullptr, &Doc), r.MinWidth) << r.Name;
  }
}

TEST_F(LabelTest, HugeFontsPaintWithoutOverflow) {
  Sheet.TextStyles()->GetItem(0)->Size = 99999;
  TZVLabelItemInfo l(&Doc, 0, u"abcdefgh");
  TZVRecordingCanvas c;
  l.UpdateSize(&c);
  // 99999 points at 96 dpi are 99999 * 96 / 72 = 133332 pixels. The eight characters are far wider
  // than the 5 pixels left before INT_MAX, so adding the width to x would overflow an int.
  EXPECT_EQ(l.MeasuredHeight, 133332);
  l.PaintAt(INT_MAX - 5, INT_MAX - 5, &Doc, nullptr, 0, c);
  // The box is cut at the coordinate range: the text is drawn where asked, squeezed into what is left.
  const std::string at = std::to_string(INT_MAX - 5);
  EXPECT_NE(c.Calls().back().find(" " + at + "," + at + " abcdefgh"), std::string::npos) << c.Calls().back();
}
