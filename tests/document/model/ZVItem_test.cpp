// Facts about the item base: the registry, option rules, traits, word painters, style maps, extra
// properties and copies.
#include "document/model/ZVItem.h"

#include "document/base/ZVErrors.h"
#include "document/model/ZVRootData.h"
#include "tests/document/support/TestStyleSheet.h"

#include <gtest/gtest.h>

using namespace qzr;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace ZVItem_test {

namespace {
template <class T>
bool IsExactly(const TCustomZVItemInfo* item) {
  return item && typeid(*item) == typeid(T);
}
} // namespace

namespace {

class TTestBreak : public TZVFullLineItemInfo {
  QZR_ZV_ITEM_CLASS(TTestBreak)
public:
  using TZVFullLineItemInfo::TZVFullLineItemInfo;
};

// An inline item that carries a text style, as tabs and labels do.
class TTestLabel : public TZVSimpleRectItemInfo {
  QZR_ZV_ITEM_CLASS(TTestLabel)
public:
  using TZVSimpleRectItemInfo::TZVSimpleRectItemInfo;
  int TextStyle = -1;
  int GetAssociatedTextStyleNo() const override { return TextStyle; }
  void SetAssociatedTextStyleNo(int v) override { TextStyle = v; }
};

class TOtherLabel : public TTestLabel {
  QZR_ZV_ITEM_CLASS(TOtherLabel)
public:
  using TTestLabel::TTestLabel;
};

const char kRegistered[] = "Can't register ZevoVeve item type - this StyleNo is already registered";

template <class F>
void ExpectZVError(F f, const char* text) {
  try {
    f();
    FAIL() << "no error";
  } catch (const EZevoVeveError& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

class ItemRegistry : public ::testing::Test {
protected:
  void SetUp() override { FreeItemClassRegistry(); }
  void TearDown() override {
    FreeItemClassRegistry();
    SetBuiltinItemClass(zvsBreak, {});
  }
};

} // namespace

TEST_F(ItemRegistry, RegistersOnceRefusesReservedNumbersAndCreatesByNumber) {
  RegisterItemType(-60, ItemClassOf<TTestBreak>());
  RegisterItemType(-60, ItemClassOf<TTestBreak>()); // same class again: accepted, no second entry
  EXPECT_EQ(RegisteredItemTypes().size(), 1u);
  ExpectZVError([] { RegisterItemType(-60, ItemClassOf<TTestLabel>()); }, kRegistered);
  for (int reserved : {-9, -1, 0, 5})
    ExpectZVError([reserved] { RegisterItemType(reserved, ItemClassOf<TTestLabel>()); }, kRegistered);
  EXPECT_EQ(RegisteredItemTypes().size(), 1u);

  // -10 may be registered, yet the built-in class is decided first.
  RegisterItemType(-10, ItemClassOf<TTestLabel>());
  EXPECT_EQ(NewItemForStyle(-10, nullptr), nullptr); // built-in, its class not set here
  SetBuiltinItemClass(zvsBreak, ItemClassOf<TTestBreak>());
  auto brk = NewItemForStyle(-1, nullptr);
  ASSERT_NE(brk, nullptr);
  EXPECT_EQ(brk->StyleNo, -1); // the number is given by the registry, not the constructor

  auto table = NewItemForStyle(-60, nullptr);
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(IsExactly<TTestBreak>(table.get()));
  EXPECT_EQ(table->StyleNo, -60);

  auto text = NewItemForStyle(5, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(IsExactly<TZVTextItemInfo>(text.get()));
  EXPECT_EQ(text->StyleNo, 5);
  EXPECT_EQ(text->FirstDrawItem, -1);

  for (int unknown : {-2, -7, -8, -9, -77}) EXPECT_EQ(NewItemForStyle(unknown, nullptr), nullptr) << unknown;
  ExpectZVError([] { SetBuiltinItemClass(-60, ItemClassOf<TTestBreak>()); }, kRegistered);
}

TEST(ItemOptions, SettersKeepTheirRules) {
  TZVTextItemInfo text(nullptr);
  TTestBreak brk(nullptr);
  text.SetPageBreakBefore(true);
  text.SetContinuesPara(true);
  EXPECT_EQ(text.ItemOptions, zvioContinuesPara); // continuing clears both breaks
  text.SetLineBreakBefore(true);
  EXPECT_EQ(text.ItemOptions, zvioLineBreakBefore);
  EXPECT_FALSE(text.IsParagraphStart());
  text.SetPageBreakBefore(true);
  EXPECT_EQ(text.ItemOptions, zvioPageBreak);
  EXPECT_TRUE(text.IsParagraphStart());

  brk.SetLineBreakBefore(true); // a full-line item never takes a line break
  EXPECT_EQ(brk.ItemOptions, 0);

  text.ItemOptions = zvioContinuesPara;
  text.SetClearFlowLeft(true); // nothing on an item that continues its paragraph
  EXPECT_EQ(text.ItemOptions, zvioContinuesPara);
  text.SetContinuesPara(false);
  text.SetClearFlowLeft(true);
  text.SetClearFlowRight(true);
  EXPECT_EQ(text.ItemOptions, zvioClearFlowLeft | zvioClearFlowRight);
  text.SetClearFlowLeft(false);
  EXPECT_EQ(text.ItemOptions, zvioClearFlowRight);

  TZVTextItemInfo copy(nullptr);
  copy.ItemOptions = zvioUnicodeText;
  text.ItemOptions = zvioPageBreak | zvioClearFlowLeft;
  copy.CopyBreakOptions(text);
  EXPECT_EQ(copy.ItemOptions, zvioUnicodeText | zvioPageBreak | zvioClearFlowLeft);

  struct {
    uint8_t In;
    bool Force;
    uint8_t Out;
  } zvf[] = {{0x3F, true, 0x09}, {0x3F, false, 0x3F}, {0x02, true, 0x01}, {0xC4, true, 0xC1}};
  for (auto c : zvf) EXPECT_EQ(ZVFItemOptions(c.In, c.Force), c.Out) << int(c.In);
}

TEST(ItemTraits, BaseTextAndFullLine) {
  TZVTextItemInfo text(nullptr);
  TTestBreak brk(nullptr);
  for (int n = 0; n < 256; ++n) {
    const bool base = n == 2 || n == 3 || n == 13 || n >= 16;
    EXPECT_EQ(text.HasTrait(uint8_t(n)), base) << n;
    EXPECT_EQ(brk.HasTrait(uint8_t(n)), base || n == 1) << n;
  }
  qzrtest::TTestStyleSheet sheet;
  sheet.Text.resize(3);
  sheet.Text[1].Jump = true;
  sheet.Text[2].Jump = true;
  sheet.Text[2].Hover = true;
  sheet.ParaDefStyle = {1};
  struct {
    int Style;
    uint8_t Trait;
    bool Expected;
  } cases[] = {{0, 1, true},  {0, 2, false}, {1, 2, true},  {1, 3, true},  {1, 5, true}, {1, 4, false},
               {2, 4, true},  {0, 6, true},  {0, 0, false}, {zvsDefStyle, 2, true}}; // MaxInt: paragraph default 1
  for (auto c : cases) {
    text.StyleNo = c.Style;
    EXPECT_EQ(text.HasStyleTrait(c.Trait, &sheet), c.Expected) << c.Style << " trait " << int(c.Trait);
  }
  EXPECT_TRUE(brk.HasStyleTrait(1, &sheet));
  EXPECT_FALSE(brk.HasStyleTrait(2, &sheet));
  EXPECT_EQ(text.GetHoverCursor(&sheet), -21);
}

TEST(WordPainters, TypingAndDeletingMoveOrDropMarks) {
  TZevoVeveZVData doc; // its word delimiters decide what a blank is
  TZVTextItemInfo item(nullptr);
  const std::u16string text = u"hello world";
  item.AddMisspelling(7, 5); // "world"
  // A letter typed right after the word changes it: the mark goes.
  EXPECT_TRUE(item.AdjustWordMarksForInsert(12, text, &doc, u's'));
  EXPECT_EQ(item.WordPainters, nullptr); // emptied lists are freed

  item.AddMisspelling(7, 5);
  // A blank right after it keeps the mark in place.
  EXPECT_TRUE(item.AdjustWordMarksForInsert(12, text, &doc, u' ')); // a delimiter answers True
  ASSERT_NE(item.WordPainters, nullptr);
  EXPECT_EQ(item.WordPainters->Get(0)->StartOffs, 7);
  // A letter typed before the mark, inside another word, shifts it right.
  EXPECT_FALSE(item.AdjustWordMarksForInsert(2, text, &doc, u'x'));
  EXPECT_EQ(item.WordPainters->Get(0)->StartOffs, 8);
  // Deleting two characters before it moves it left; deleting inside it drops it.
  EXPECT_FALSE(item.AdjustWordMarksForDelete(2, 2));
  EXPECT_EQ(item.WordPainters->Get(0)->StartOffs, 6);
  EXPECT_TRUE(item.AdjustWordMarksForDelete(7, 1));
  EXPECT_EQ(item.WordPainters, nullptr);
}

TEST(WordPainters, ADeletionSpanningAMarkRemovesItAndMovesTheOnesAfter) {
  TZVTextItemInfo item(nullptr);
  item.AddMisspelling(2, 2);  // before the deletion, not touching it
  item.AddMisspelling(10, 3); // inside the deleted 5 to 24
  item.AddMisspelling(30, 4); // after it
  EXPECT_TRUE(item.AdjustWordMarksForDelete(5, 20));
  ASSERT_NE(item.WordPainters, nullptr);
  ASSERT_EQ(item.WordPainters->Count(), 2);
  EXPECT_EQ(item.WordPainters->Get(0)->StartOffs, 2);
  EXPECT_EQ(item.WordPainters->Get(1)->StartOffs, 10);
  EXPECT_EQ(item.WordPainters->Get(1)->Length, 4);
  // A deletion that ends just before a mark joins its word to the text before: the mark goes.
  EXPECT_TRUE(item.AdjustWordMarksForDelete(8, 2));
  ASSERT_EQ(item.WordPainters->Count(), 1);
  // A deletion right after a mark changes its word too.
  EXPECT_TRUE(item.AdjustWordMarksForDelete(4, 1));
  EXPECT_EQ(item.WordPainters, nullptr);
}

TEST(WordPainters, QueriesAndClearing) {
  TZVTextItemInfo item(nullptr);
  item.State = 1;
  item.AddMisspelling(1, 3);
  item.AddMisspelling(5, 3);
  item.WordPainters->Add(std::make_unique<TZVWordPainter>(1, 8)); // a match frame, not a misspelling
  int start = 0, length = 0;
  EXPECT_TRUE(item.FindMisspellingAt(4, start, length)); // end position counts for Find
  EXPECT_EQ(start, 1);
  EXPECT_FALSE(item.IsMisspelledAt(4)); // but not for IsMisspelled
  EXPECT_TRUE(item.IsMisspelledAt(6));
  EXPECT_TRUE(item.RemoveMisspellingsOfWord(u"abc def", u"def"));
  EXPECT_FALSE(item.RemoveMisspellingsOfWord(u"abc def", u"xyz"));
  EXPECT_EQ(item.WordPainters->Count(), 2);
  item.ClearSpellingMarks();
  EXPECT_EQ(item.State, 0);
  ASSERT_NE(item.WordPainters, nullptr);
  EXPECT_EQ(item.WordPainters->Count(), 1); // the frame stays
  item.ClearWordMarksFrom(5);
  EXPECT_EQ(item.WordPainters, nullptr); // 1 + 8 > 5
  item.AddMisspelling(1, 2);
  item.ClearWordMarksFrom(0);
  EXPECT_EQ(item.WordPainters, nullptr);
}

TEST(ItemStyles, ChangeThroughMapsOrValuesAndUndo) {
  TZVTextItemInfo text(nullptr);
  TTestLabel label(nullptr);
  TTestBreak brk(nullptr);
  text.StyleNo = 1;
  text.ParaNo = 2;
  label.StyleNo = zvsLabel;
  label.TextStyle = 0;
  label.ParaNo = 1;
  brk.StyleNo = zvsBreak;
  brk.ParaNo = -1;
  TZVIntegerList map;
  for (int v : {10, 11, 12}) map.Add(v);
  TZVIntegerList log;
  int counter = 0;
  for (TCustomZVItemInfo* item : std::initializer_list<TCustomZVItemInfo*>{&text, &label, &brk}) {
    item->ChangeAllParaStyles(&map, nullptr, counter, &log);
    item->ChangeAllTextStyles(&map, nullptr, counter, &log);
  }
  EXPECT_EQ(text.ParaNo, 12);
  EXPECT_EQ(text.StyleNo, 11);
  EXPECT_EQ(label.ParaNo, 11);
  EXPECT_EQ(label.TextStyle, 10);
  EXPECT_EQ(brk.ParaNo, -1); // negative: untouched
  EXPECT_EQ(counter, 4);
  EXPECT_EQ(log.Values(), std::vector<int32_t>({2, 1, 1, 0}));
  // Undo: no map, the logged values in the same order.
  counter = 0;
  for (TCustomZVItemInfo* item : std::initializer_list<TCustomZVItemInfo*>{&text, &label, &brk}) {
    item->ChangeAllParaStyles(nullptr, &log, counter, nullptr);
    item->ChangeAllTextStyles(nullptr, &log, counter, nullptr);
  }
  EXPECT_EQ(text.ParaNo, 2);
  EXPECT_EQ(text.StyleNo, 1);
  EXPECT_EQ(label.TextStyle, 0);
  // MaxInt text styles are left alone; a map too short raises before anything changes.
  text.StyleNo = zvsDefStyle;
  counter = 0;
  text.ChangeAllTextStyles(&map, nullptr, counter, nullptr);
  EXPECT_EQ(text.StyleNo, zvsDefStyle);
  text.ParaNo = 7;
  EXPECT_THROW(text.ChangeAllParaStyles(&map, nullptr, counter, &log), EListError);
  EXPECT_EQ(text.ParaNo, 7);
  EXPECT_EQ(log.Count(), 4);
}

TEST(ItemStyles, UsedStylesAreFlaggedAndRenumbered) {
  TZVDeleteUnusedStylesData data(true, true, false);
  data.UsedTextStyles.InitFilled(0, 4);
  data.UsedParaStyles.InitFilled(0, 3);
  TZVTextItemInfo text(nullptr);
  text.StyleNo = 3;
  text.ParaNo = 2;
  text.FlagUsedStyles(data);
  EXPECT_EQ(data.UsedTextStyles.Values(), std::vector<int32_t>({0, 0, 0, 1}));
  EXPECT_EQ(data.UsedParaStyles.Values(), std::vector<int32_t>({0, 0, 1}));
  // Maps: entry of a used style = 1 + unused styles before it.
  data.UsedTextStyles.InitFilled(0, 4);
  data.UsedTextStyles.Put(3, 4);
  data.UsedParaStyles.InitFilled(0, 3);
  data.UsedParaStyles.Put(2, 2);
  text.RenumberStyles(data);
  EXPECT_EQ(text.StyleNo, 0);
  EXPECT_EQ(text.ParaNo, 1);
  text.StyleNo = 9; // out of the list: untouched
  text.RenumberStyles(data);
  EXPECT_EQ(text.StyleNo, 9);
}

TEST(ItemExtras, LinesAreParsedAndWritten) {
  TTestBreak brk(nullptr);
  struct {
    const char* Line;
    bool Hidden;
    bool Unremovable;
    const char16_t* Hint;
  } lines[] = {{"hidden=1", true, false, u""},
               {"unremovable=5", true, true, u""},
               {"hint=a=b\x01\x02", true, true, u"a=b\r\n"}, // everything after the first "="
               {"hidden=x", false, true, u"a=b\r\n"},        // not a number: 0
               {"no equals sign", false, true, u"a=b\r\n"},
               {"spacing=3", false, true, u"a=b\r\n"}}; // a key the class does not hold
  for (auto& l : lines) {
    ParseItemExtraLine(brk, l.Line, true);
    EXPECT_EQ(brk.Hidden, l.Hidden) << l.Line;
    EXPECT_EQ(brk.Unremovable, l.Unremovable) << l.Line;
    EXPECT_EQ(brk.Hint, l.Hint) << l.Line;
  }
  brk.Hidden = true;
  EXPECT_EQ(brk.GetZVFExtraCount(), 3);
  TMemoryStream out;
  brk.WriteZVFExtras(out);
  const auto bytes = out.ToBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hint=a=b\x01\x02\r\nunremovable=1\r\nhidden=1\r\n");
  EXPECT_EQ(FindExtraIntKey("valign"), 22);
  EXPECT_EQ(FindExtraIntKey(""), 0);
  EXPECT_EQ(FindExtraIntKey("Hidden"), 0); // exact comparison
  EXPECT_EQ(FindExtraStrKey("filename"), 3);
}

TEST(ItemCopies, SameClassPropertiesCheckpointAndTag) {
  TOtherLabel source(nullptr);
  source.StyleNo = -200;
  source.ParaNo = 3;
  source.ItemOptions = zvioContinuesPara;
  source.Hint = u"h";
  source.Tag = u"t";
  source.Hidden = true;
  source.RawText = "name";
  TZVCPInfo cp;
  cp.Name = u"anchor";
  cp.RaiseEvent = true;
  cp.Persistent = true;
  source.Checkpoint = &cp;
  auto copy = source.CreateCopy(nullptr, true);
  ASSERT_TRUE(IsExactly<TOtherLabel>(copy.get()));
  EXPECT_EQ(copy->StyleNo, -200);
  EXPECT_EQ(copy->ParaNo, 3);
  EXPECT_EQ(copy->ItemOptions, zvioContinuesPara);
  EXPECT_EQ(copy->Hint, u"h");
  EXPECT_EQ(copy->Tag, u"t");
  EXPECT_TRUE(static_cast<TOtherLabel&>(*copy).Hidden);
  EXPECT_EQ(copy->RawText, ""); // the text travels through the list, not the copy
  ASSERT_NE(copy->Checkpoint, nullptr);
  EXPECT_NE(copy->Checkpoint, &cp);
  EXPECT_EQ(copy->Checkpoint->Name, u"anchor");
  EXPECT_TRUE(copy->Checkpoint->RaiseEvent && copy->Checkpoint->Persistent);
  delete copy->Checkpoint;
  copy->Checkpoint = nullptr;
  // AssignProperties takes the style number only from exactly the same class.
  TTestLabel base(nullptr);
  base.StyleNo = -1;
  base.AssignProperties(source);
  EXPECT_EQ(base.StyleNo, -1);
  EXPECT_EQ(base.ParaNo, 3);
  EXPECT_TRUE(base.Hidden);
  source.Checkpoint = nullptr;
}

TEST(ItemHostReports, InsertingInsertedUndoAndHints) {
  TZevoVeveZVData doc;
  std::vector<std::pair<TZVItemAction, std::string>> actions;
  doc.OnItemAction = [&](TCustomZVData*, TZVItemAction a, TCustomZVItemInfo*, TZVRawByteString& text, TCustomZVData*) {
    actions.emplace_back(a, text);
    if (a == zviaInserting) text = "changed";
  };
  auto item = NewItemForStyle(0, &doc);
  TZVRawByteString raw = "abc";
  item->Inserting(&doc, raw, true);
  EXPECT_EQ(raw, "changed");
  item->Inserted(&doc, 0);
  item->Inserting(nullptr, raw, true); // no document: no report
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1], std::make_pair(zviaInserted, std::string()));

  item->Hint = u"item hint";
  EXPECT_FALSE(item->HandleMouseMove(&doc, 0, 1, 1));
  EXPECT_EQ(doc.Hint, u""); // hints off
  doc.ControlOptions = zvoShowItemHints;
  item->HandleMouseMove(&doc, 0, 1, 1);
  EXPECT_EQ(doc.Hint, u"item hint");
  doc.OnItemHint = [](TCustomZVData*, TCustomZVData*, int, UnicodeString& hint) { hint += u"!"; };
  item->HandleMouseMove(&doc, 0, 1, 1);
  EXPECT_EQ(doc.Hint, u"item hint!");
}

TEST(ItemList, IndexErrorsAreTheListsErrors) {
  TZVItemList list;
  TZVTextItemInfo a(nullptr), b(nullptr);
  list.AddWithText("a", &a);
  list.InsertWithText(0, "b", &b);
  EXPECT_EQ(list.GetItem(0), "b");
  EXPECT_EQ(list.IndexOfItem(&a), 1);
  EXPECT_EQ(list.IndexOfItem(nullptr), -1);
  list.SetItem(1, "A");
  EXPECT_EQ(a.RawText, "A");
  EXPECT_THROW(list.GetItem(2), EListError);
  EXPECT_THROW(list.GetObject(-1), EListError);
  EXPECT_THROW(list.InsertWithText(3, "x", &a), EListError);
  EXPECT_EQ(list.Count(), 2);
}

TEST(ItemScaling, MinimumWidthAndScaledSizes) {
  TZVTextItemInfo text(nullptr);
  EXPECT_EQ(text.GetMinLineWidth(nullptr, nullptr), 5);
  TZVDeviceRatio r{2.5, 3.0};
  EXPECT_EQ(text.GetMinLineWidth(&r, nullptr), 12); // 12.5 rounds to even
  TTestBreak brk(nullptr);
  EXPECT_EQ(brk.GetScaledTotalWidth(nullptr, &r), 0);
  int descent = 7, left = 7;
  text.AdjustToDocWidth(100, nullptr, descent, left, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(descent, 1);
  EXPECT_EQ(left, 0);
}

}  // namespace ZVItem_test
