// Facts about the container's appends of breaks and bullets, its type-checked item access, and its
// lookups: index clamping, paragraph ranges, hidden paragraphs, reading directions, caret steps, handing
// items to a new owner, and finding or adding styles.
#include "document/model/CZVData.h"

#include "document/io/ZVHost.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVRootData.h"
#include "document/io/ZVStartup.h"
#include "document/style/ZVStyle.h"
#include "tests/document/support/ItemTestSupport.h"
#include "tests/document/support/TestStyleSheet.h"
#include "tests/document/support/TestSubData.h"

#include <gtest/gtest.h>

#include <climits>

using namespace qzr;
using qzrtest::TTestImageList;
using qzrtest::TTestStyleSheet;
using qzrtest::TTestSubData;

namespace {

// Runs f and gives back the message of the EZevoVeveError it throws, or an empty string when it
// throws nothing, so an expected "" in a table means the call must succeed. An exception of
// another type passes through and fails the test.
template <class F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const EZevoVeveError& e) {
    return e.what();
  }
  return "";
}

// An item that marks its text and notes its owners whenever a document takes it.
class TRenamingItem : public TZVSimpleRectItemInfo {
  QZR_ZV_ITEM_CLASS(TRenamingItem)
public:
  explicit TRenamingItem(TCustomZVData* zvData) : TZVSimpleRectItemInfo(zvData) { StyleNo = zvsTab; }
  // text is the caller's own string, so each call leaves one more "+" in the stored item text.
  // Counting the plus signs counts the calls, while Owners and Attached keep their arguments in
  // call order.
  void Inserting(TCustomZVData* zvData, TZVRawByteString& text, bool attach) override {
    Owners.push_back(zvData);
    Attached.push_back(attach);
    text += "+";
  }
  std::vector<TCustomZVData*> Owners;
  std::vector<bool> Attached;
};

// Fixture with an initialized document model and a document that points to Sheet. Sheet is
// declared before Doc, so it is destroyed after it.
class Container : public ::testing::Test {
protected:
  Container() {
    InitializeDocumentModel();
    Doc.StyleSheet = &Sheet;
  }
  ~Container() override {
    // The items go first, while the model is still initialized and Images, which bullets point to,
    // still exists. Images is declared last, so it is the first member to be destroyed.
    Doc.ClearItems();
    FinalizeDocumentModel();
  }
  TZVStyle Sheet;
  TZevoVeveZVData Doc;
  TTestImageList Images{7, 5, 16, 16};
};

} // namespace

TEST_F(Container, AppendedBreaksAndBullets) {
  Doc.AppendTextItem("a", 0, 0);
  Doc.AppendBreak();
  Doc.AppendBulletTagged("dot", 2, u"b", -1, &Images); // after a full-line item: a paragraph of its own
  Doc.AppendBullet("sq", 3, &Images, -1);               // after a bullet: continues its paragraph
  Doc.AppendBreakTagged(4, zvbsDotted, 0x0000FF, u"t");
  Doc.AppendBullet("new", 0, &Images, 1);
  // An index equal to the item count puts the marker at the end: six items precede it, so it
  // becomes item 6.
  Doc.SetListMarker(Doc.CountItems(), 0, 0, 1, 0, false);
  Doc.AppendBreak(u"m"); // after a list marker: an empty text item first, in the marker's paragraph
  // Eight calls give nine rows, because the last AppendBreak adds two items: the empty text at 7,
  // which continues the marker's paragraph, and the break itself at 8.
  struct Row {
    int Style, Para;
    bool Continues;
    const char16_t* Text;
    const char16_t* Tag;
  } rows[] = {{0, 0, false, u"a", u""},         {zvsBreak, 0, false, u"", u""},   {zvsBullet, 0, false, u"dot", u"b"},
              {zvsBullet, 0, true, u"sq", u""},    {zvsBreak, 0, false, u"", u"t"},  {zvsBullet, 1, false, u"new", u""},
              {zvsListMarker, 0, false, u"", u""}, {0, 0, true, u"", u""},        {zvsBreak, 0, false, u"", u"m"}};
  // This must stop the test on a mismatch, since the loop below uses the item number as an index
  // into rows.
  ASSERT_EQ(Doc.CountItems(), int(std::size(rows)));
  for (int i = 0; i < Doc.CountItems(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Doc.ItemObjectAt(i)->StyleNo, rows[i].Style);
    EXPECT_EQ(Doc.ItemParaAt(i), rows[i].Para);
    EXPECT_EQ(Doc.ItemObjectAt(i)->GetContinuesPara(), rows[i].Continues);
    EXPECT_EQ(Doc.ItemTextAt(i), rows[i].Text);
    EXPECT_EQ(Doc.ItemTagAt(i), rows[i].Tag);
  }
  auto& plain = Doc.CheckItemClass<TZVBreakItemInfo>(1);
  EXPECT_EQ(plain.LineWidth, 1);
  EXPECT_EQ(plain.Style, zvbsLine);
  EXPECT_EQ(plain.Color, clNone);
  auto& dotted = Doc.CheckItemClass<TZVBreakItemInfo>(4);
  EXPECT_EQ(dotted.LineWidth, 4);
  EXPECT_EQ(dotted.Style, zvbsDotted);
  EXPECT_EQ(dotted.Color, 0x0000FF);
  auto& bullet = Doc.CheckItemClass<TZVBulletItemInfo>(2);
  EXPECT_EQ(bullet.ImageList, &Images);
  EXPECT_EQ(bullet.ImageIndex, 2);
  EXPECT_EQ(bullet.VAlign, zvvaBaseline);
}

TEST_F(Container, TypedAccessChecksTheItemsClass) {
  auto control = std::make_unique<TZVControlItemInfo>(&Doc);
  // The raw pointer is kept before the item is moved into the document, so that GetControlInfo can
  // be checked later for returning this very object.
  TZVControl* button = (control->Control = std::make_unique<TZVPlaceholderControl>(u"TButton")).get();
  // Starts at a value other than zvvaRight, so the alignment read at the end can only come from
  // SetItemVAlign.
  control->VAlign = zvvaAbsMiddle;
  control->Tag = u"ctl";
  Doc.AppendTextItem("text", 0, 0);
  Doc.AppendBreak();
  Doc.AppendBullet("b", 0, &Images, 0);
  Doc.AppendItemObject("Button1", std::move(control));
  Doc.SetListMarker(Doc.CountItems(), 0, 0, 1, 0, false);
  const std::string wrong = "Can't get or set this kind of information for this item";
  const std::string range = "Item index is out of bounds";
  // A bullet has a vertical alignment but no control, and a control item has both. Text, break and
  // marker have neither. An index outside the list gets the range message rather than the one
  // about the item's kind.
  struct Row {
    int Index;
    std::string VAlignError, ControlError;
  } rows[] = {{0, wrong, wrong}, {1, wrong, wrong}, {2, "", wrong}, {3, "", ""},
              {4, wrong, wrong}, {-1, range, range}, {99, range, range}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Index);
    EXPECT_EQ(ErrorOf([&] { Doc.SetItemVAlign(r.Index, zvvaRight); }), r.VAlignError);
    // The inner comparison is reached only if the getter returns. For the failing rows the getter
    // throws first and only the message is compared.
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(Doc.GetItemVAlign(r.Index), zvvaRight); }), r.VAlignError);
    TZVRawByteString name;
    TZVControl* ctl = nullptr;
    TZVVAlign vAlign = zvvaBaseline;
    TZVTag tag;
    EXPECT_EQ(ErrorOf([&] { Doc.GetControlInfo(r.Index, name, ctl, vAlign, tag); }), r.ControlError);
  }
  TZVRawByteString name;
  TZVControl* ctl = nullptr;
  TZVVAlign vAlign = zvvaBaseline;
  TZVTag tag;
  Doc.GetControlInfo(3, name, ctl, vAlign, tag);
  EXPECT_EQ(name, "Button1");
  EXPECT_EQ(ctl, button);
  EXPECT_EQ(vAlign, zvvaRight); // set through SetItemVAlign above
  EXPECT_EQ(tag, u"ctl");
}

TEST_F(Container, ClampItemIndex) {
  // With no items the answer is 0 for every input, which is not a valid item index, so a caller
  // still has to check for an empty document. With three items, 3 and INT_MAX become 2, and -1 and
  // INT_MIN become 0.
  struct Row {
    int Count, In, Out;
  } rows[] = {{0, -5, 0}, {0, 0, 0}, {0, 7, 0}, {3, -1, 0}, {3, 1, 1}, {3, 3, 2}, {3, INT_MAX, 2}, {3, INT_MIN, 0}};
  for (const Row& r : rows) {
    Doc.ClearItems();
    for (int i = 0; i < r.Count; ++i) Doc.AppendTextItem("x", 0, 0);
    int index = r.In;
    Doc.ClampItemIndex(index);
    EXPECT_EQ(index, r.Out) << r.Count << " items, " << r.In;
  }
}

TEST_F(Container, ExpandToParagraphs) {
  int first = 3, last = 5;
  Doc.ExpandToParagraphs(first, last);
  // An empty document gives the range 0..-1, so a loop from first to last runs zero times whatever
  // was passed in.
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, -1);
  // Paragraph A: a, b (continues), c (after a line break); paragraph B: d, e.
  Doc.AppendTextItem("a", 0, 0);
  Doc.AppendTextItem("b", 0, -1);
  // While new paragraphs are not allowed, paragraph number 0 gives "c" a line break inside
  // paragraph A instead of starting another one.
  Doc.SetNewParagraphsAllowed(false);
  Doc.AppendTextItem("c", 0, 0);
  Doc.SetNewParagraphsAllowed(true);
  Doc.AppendTextItem("d", 0, 1);
  Doc.AppendTextItem("e", 0, -1);
  ASSERT_TRUE(Doc.ItemObjectAt(2)->GetLineBreakBefore());
  // Each end is clamped and then moved on its own: first back to its paragraph's start, last on to
  // its paragraph's end. So -5..99 becomes 0..4, and the reversed range 4..1 becomes 3..2 and
  // stays reversed instead of being swapped.
  struct Row {
    int First, Last, ExpFirst, ExpLast;
  } rows[] = {{1, 1, 0, 2}, {2, 2, 0, 2}, {0, 0, 0, 2}, {3, 3, 3, 4}, {4, 4, 3, 4},
              {2, 3, 0, 4}, {-5, 99, 0, 4}, {4, 1, 3, 2}};
  for (const Row& r : rows) {
    first = r.First;
    last = r.Last;
    Doc.ExpandToParagraphs(first, last);
    EXPECT_EQ(first, r.ExpFirst) << r.First << ".." << r.Last;
    EXPECT_EQ(last, r.ExpLast) << r.First << ".." << r.Last;
  }
}

TEST_F(Container, ParaIsHiddenAsksTheParagraphsLastItem) {
  TFontInfo* hidden = Sheet.TextStyles()->AddStyle();
  hidden->Options = zvteoHidden;
  // AddStyle puts the new style at the end, so its number is the count less one.
  const int h = Sheet.TextStyles()->Count() - 1;
  Doc.AppendTextItem("shown", 0, 0);
  Doc.AppendTextItem("hidden", h, -1);
  Doc.AppendTextItem("hidden", h, 0);
  Doc.AppendTextItem("shown", 0, -1);
  Doc.SetListMarker(Doc.CountItems(), 0, 0, 1, 0, false); // a marker with only an empty item after it
  // This append also puts an empty visible text item after the marker, so six calls make seven
  // items. That empty item ends the marker's paragraph, which is why items 4 and 5 count as shown.
  Doc.AppendTextItem("hidden", h, 0);
  const bool expected[] = {true, true, false, false, false, false, true};
  ASSERT_EQ(Doc.CountItems(), int(std::size(expected)));
  for (int i = 0; i < Doc.CountItems(); ++i) EXPECT_EQ(Doc.ParaIsHidden(i), expected[i]) << i;
  EXPECT_EQ(ErrorOf([&] { Doc.ParaIsHidden(7); }), "Item index is out of bounds");
}

TEST_F(Container, ReadingDirectionOfItems) {
  TParaInfo* para = Sheet.ParaStyles()->AddStyle();
  const int p = Sheet.ParaStyles()->Count() - 1;
  TFontInfo* text = Sheet.TextStyles()->AddStyle();
  const int t = Sheet.TextStyles()->Count() - 1;
  para->DefStyleNo = t; // a text item of the paragraph's default style takes t's direction
  // The first specified direction wins, in the order text style, paragraph, document. A break has
  // no text style and starts at the paragraph: with a right-to-left text style in a left-to-right
  // paragraph, the text is right-to-left and the break left-to-right.
  struct Row {
    TZVBiDiMode TextMode, ParaMode, DocMode;
    TZVBiDiMode Text, DefaultStyleText, Break;
  } rows[] = {
      {zvbdUnspecified, zvbdUnspecified, zvbdUnspecified, zvbdUnspecified, zvbdUnspecified, zvbdUnspecified},
      {zvbdUnspecified, zvbdUnspecified, zvbdRightToLeft, zvbdRightToLeft, zvbdRightToLeft, zvbdRightToLeft},
      {zvbdUnspecified, zvbdLeftToRight, zvbdRightToLeft, zvbdLeftToRight, zvbdLeftToRight, zvbdLeftToRight},
      {zvbdRightToLeft, zvbdLeftToRight, zvbdLeftToRight, zvbdRightToLeft, zvbdRightToLeft, zvbdLeftToRight},
      {zvbdLeftToRight, zvbdUnspecified, zvbdRightToLeft, zvbdLeftToRight, zvbdLeftToRight, zvbdRightToLeft},
  };
  Doc.AppendTextItem("x", t, p);
  // Paragraph -1 continues the paragraph of "x", so this item has style p as well, and its default
  // text style resolves to t through DefStyleNo.
  Doc.AppendTextItem("y", zvsDefStyle, -1);
  auto rule = std::make_unique<TZVBreakItemInfo>(&Doc);
  rule->ParaNo = p;
  Doc.AppendItemObject({}, std::move(rule));
  for (const Row& r : rows) {
    // The items were appended before this loop and only the styles change here, so the direction
    // has to be worked out on each call and not stored in the item.
    text->BiDiMode = r.TextMode;
    para->BiDiMode = r.ParaMode;
    Doc.BiDiMode = r.DocMode;
    SCOPED_TRACE(testing::Message() << int(r.TextMode) << int(r.ParaMode) << int(r.DocMode));
    EXPECT_EQ(Doc.ItemBiDiMode(0), r.Text);
    EXPECT_EQ(Doc.ItemBiDiMode(1), r.DefaultStyleText);
    EXPECT_EQ(Doc.ItemBiDiMode(2), r.Break);
    EXPECT_EQ(Doc.EffectiveParaBiDiMode(p), r.ParaMode != zvbdUnspecified ? r.ParaMode : r.DocMode);
  }
  // A paragraph style outside the sheet has no direction of its own.
  EXPECT_EQ(Doc.EffectiveParaBiDiMode(999), Doc.BiDiMode);
  EXPECT_EQ(ErrorOf([&] { Doc.ItemBiDiMode(3); }), "Item index is out of bounds");
}

TEST_F(Container, DocumentDirectionComesFromTheTop) {
  TCustomZevoVeve host;
  host.SetStyle(&Sheet);
  TTestSubData cell(&host.Data());
  cell.AppendTextItem("x", 0, 0);
  EXPECT_EQ(cell.GetDocBiDiMode(), zvbdUnspecified);
  // Set after the cell was made: the cell holds no copy of the direction and asks upwards each
  // time.
  host.SetBiDiMode(zvbdRightToLeft);
  EXPECT_EQ(host.Data().GetDocBiDiMode(), zvbdRightToLeft);
  EXPECT_EQ(cell.GetDocBiDiMode(), zvbdRightToLeft);
  EXPECT_EQ(cell.ItemBiDiMode(0), zvbdRightToLeft);
  // Without a top that answers, and without a sheet: no direction.
  TTestStyleSheet plainSheet;
  Doc.StyleSheet = &plainSheet;
  Doc.BiDiMode = zvbdLeftToRight;
  Doc.AppendTextItem("x", 0, 0);
  EXPECT_EQ(Doc.ItemBiDiMode(0), zvbdLeftToRight);
}

TEST_F(Container, CaretStepsThroughItemText) {
  // Characters and their classes (general categories from Python's unicodedata): U+0301 Mn, U+093F Mc,
  // U+20DD Me, U+1D165 Mc (a supplementary mark), U+1F600 So (a surrogate pair).
  struct Row {
    // Positions count UTF-16 units from 1, up to one past the end. In "a", U+0301, "b" a step from
    // 1 goes to 3, over the mark, and back from 3 to 1. Positions outside the text are clamped
    // first: 0 acts as 1, and 9 acts as 4, giving 4 and 3. Position 3 inside the surrogate pair
    // leaves it for 4 or 2.
    const char16_t* Text;
    int Position, Next, Prev;
  } rows[] = {
      {u"a\u0301b", 1, 3, 1},         {u"a\u0301b", 2, 3, 1},          {u"a\u0301b", 3, 4, 1},
      {u"a\u0301b", 4, 4, 3},         {u"a\u0301b", 0, 3, 1},          {u"a\u0301b", 9, 4, 3},
      {u"x\U0001F600y", 1, 2, 1},     {u"x\U0001F600y", 2, 4, 1},      {u"x\U0001F600y", 4, 5, 2},
      {u"x\U0001F600y", 5, 5, 4},     {u"x\U0001F600y", 3, 4, 2},      {u"\u0915\u093Fz", 1, 3, 1},
      {u"\u0915\u093Fz", 3, 4, 1},    {u"o\u20DD\u0301!", 1, 4, 1},    {u"o\u20DD\u0301!", 4, 5, 1},
      {u"a\U0001D165b", 1, 4, 1},     {u"a\U0001D165b", 4, 5, 1},      {u"\u0301a", 1, 2, 1},
      {u"\u0301a", 2, 3, 1},          {u"", 1, 1, 1},
  };
  Sheet.TextStyles()->GetItem(1)->Unicode = false;
  Sheet.TextStyles()->GetItem(2)->Unicode = true;
  // The two items only choose the form by their number, 8-bit for item 0 and Unicode for item 1.
  // The text to step through is passed separately, so their own texts do not matter.
  Doc.AppendTextItem("8bit", 1, 0);
  Doc.AppendUnicodeTextItem(u"w", 2, 0);
  ASSERT_FALSE(Doc.ItemObjectAt(0)->IsUnicodeText());
  ASSERT_TRUE(Doc.ItemObjectAt(1)->IsUnicodeText());
  for (const Row& r : rows) {
    const TZVRawByteString raw = UnicodeToRawString(r.Text);
    SCOPED_TRACE(testing::Message() << RawToUnicodeString(raw).size() << " units, at " << r.Position);
    EXPECT_EQ(Doc.NextCharPos(raw, 1, r.Position), r.Next);
    EXPECT_EQ(Doc.PrevCharPos(raw, 1, r.Position), r.Prev);
  }
  // 8-bit text steps one position, whatever the bytes.
  EXPECT_EQ(Doc.NextCharPos("a\xCC", 0, 5), 6);
  // Position 5 lies beyond this two-byte text and still moves by one, so the 8-bit path does not
  // clamp as the Unicode one does.
  EXPECT_EQ(Doc.PrevCharPos("a\xCC", 0, 5), 4);
  // Off the NT platform every item steps one position.
  PlatformIsNT = false;
  // PlatformIsNT is a global, so it is set back straight after the call, before later tests can
  // see it. The same step gives 3 when it is true.
  const int next = Doc.NextCharPos(UnicodeToRawString(u"a\u0301b"), 1, 1);
  PlatformIsNT = true;
  EXPECT_EQ(next, 2);
  // Three bytes are not a whole number of UTF-16 units, so the text cannot be read as Unicode.
  EXPECT_EQ(ErrorOf([&] { Doc.NextCharPos("abc", 1, 1); }), "Can't perform Unicode operation");
  EXPECT_EQ(ErrorOf([&] { Doc.PrevCharPos("ab", 2, 1); }), "Item index is out of bounds");
}

TEST_F(Container, ReattachItemsTellsEachItemItsNewOwner) {
  TZevoVeveZVData other;
  // The document owns the items once they are appended. These pointers only look at them, and hold
  // until Doc clears its list.
  auto* first = new TRenamingItem(&Doc);
  auto* second = new TRenamingItem(&Doc);
  Doc.AppendItemObject("one", std::unique_ptr<TCustomZVItemInfo>(first));
  Doc.AppendItemObject("two", std::unique_ptr<TCustomZVItemInfo>(second));
  // The items stay in Doc's list, where their texts are read below. Only Inserting is called
  // again, with the other document and attach false.
  Doc.ReattachItems(&other, false);
  EXPECT_EQ(Doc.RawItemTextAt(0), "one++"); // once when appended, once when reattached
  EXPECT_EQ(Doc.RawItemTextAt(1), "two++");
  EXPECT_EQ(first->Owners, (std::vector<TCustomZVData*>{&Doc, &other}));
  EXPECT_EQ(second->Attached, (std::vector<bool>{true, false}));
}

TEST_F(Container, FindOrAddStylesReportsWhatItAdds) {
  std::vector<TCustomZVInfo*> reported;
  Doc.OnAddStyle = [&](TCustomZVData* sender, TCustomZVInfo* style) {
    EXPECT_EQ(sender, &Doc);
    reported.push_back(style);
  };
  TTestSubData cell(&Doc); // a sub-document adds to the same sheet and reports to the root
  const int texts = Sheet.TextStyles()->Count();
  const int paras = Sheet.ParaStyles()->Count();
  TFontInfo font(nullptr);
  font.Assign(*Sheet.TextStyles()->GetItem(1));
  EXPECT_EQ(Doc.FindOrAddTextStyle(font), 1);
  // One changed property is enough to miss every existing style. The first call then adds the
  // style at index texts, and the next one finds it there, although one came through the cell and
  // the other through the root.
  font.Size = 77;
  EXPECT_EQ(cell.FindOrAddTextStyle(font), texts);
  EXPECT_EQ(Doc.FindOrAddTextStyle(font), texts);
  TParaInfo para(nullptr);
  para.Assign(*Sheet.ParaStyles()->GetItem(0));
  EXPECT_EQ(Doc.FindOrAddParaStyle(para), 0);
  para.SetSpaceBefore(33);
  EXPECT_EQ(Doc.FindOrAddParaStyle(para), paras);
  EXPECT_EQ(cell.FindOrAddParaStyle(para), paras);
  EXPECT_EQ(Sheet.TextStyles()->Count(), texts + 1);
  EXPECT_EQ(Sheet.ParaStyles()->Count(), paras + 1);
  // Of the six calls above only two add a style, and only those are reported. The pointers are the
  // sheet's own entries, not the local font and para that were passed in.
  EXPECT_EQ(reported, (std::vector<TCustomZVInfo*>{Sheet.TextStyles()->GetItem(texts),
                                                   Sheet.ParaStyles()->GetItem(paras)}));
  EXPECT_EQ(Sheet.TextStyles()->GetItem(texts)->Size, 77);
  // A sheet without style collections has nowhere to add.
  TTestStyleSheet plainSheet;
  Doc.StyleSheet = &plainSheet;
  // A result of -1 means no style was found or added, so a caller must check for it before using
  // the result as a style number.
  EXPECT_EQ(Doc.FindOrAddTextStyle(font), -1);
  EXPECT_EQ(Doc.FindOrAddParaStyle(para), -1);
}
