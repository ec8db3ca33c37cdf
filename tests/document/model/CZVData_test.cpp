// Facts about the document container: appending and paragraphs, checkpoints, style resolution, the text
// forms, delimiters, host requests, progress, position comparison, file names, and invariants that hold
// over random documents.
#include "document/model/CZVData.h"

#include "document/base/ZVFuncs.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVRootData.h"
#include "platform/CodePages.h"
#include "platform/Files.h"
#include "tests/document/support/TestStyleSheet.h"
#include "tests/document/support/TestSubData.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace qzr;
using qzrtest::TTestStyleSheet;
using qzrtest::TTestSubData;

namespace {

class TTestBreak : public TZVFullLineItemInfo {
  QZR_ZV_ITEM_CLASS(TTestBreak)
public:
  using TZVFullLineItemInfo::TZVFullLineItemInfo;
};

class TTestMarker : public TZVSimpleRectItemInfo {
  QZR_ZV_ITEM_CLASS(TTestMarker)
public:
  using TZVSimpleRectItemInfo::TZVSimpleRectItemInfo;
};

class TTestPicture : public TZVSimpleRectItemInfo {
  QZR_ZV_ITEM_CLASS(TTestPicture)
public:
  using TZVSimpleRectItemInfo::TZVSimpleRectItemInfo;
  void AdaptToPalette(int action, bool, const void* entries, const void* handle) override {
    PaletteAction = action;
    PaletteEntries = entries;
    PaletteHandle = handle;
  }
  int PaletteAction = -1;
  const void* PaletteEntries = nullptr;
  const void* PaletteHandle = nullptr;
};

TZVCPInfo* NewCheckpoint(const UnicodeString& name) {
  auto* cp = new TZVCPInfo;
  cp->Name = name;
  return cp;
}

template <class F>
void ExpectZVError(F f, const char* text) {
  try {
    f();
    FAIL() << "no error";
  } catch (const EZevoVeveError& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

class Document : public ::testing::Test {
protected:
  void SetUp() override {
    SetBuiltinItemClass(zvsBreak, ItemClassOf<TTestBreak>());
    SetBuiltinItemClass(zvsListMarker, ItemClassOf<TTestMarker>());
    SetBuiltinItemClass(zvsPicture, ItemClassOf<TTestPicture>());
    Sheet.Text.resize(6);
    Sheet.Text[1].Unicode = true;
    Sheet.Text[2].Charset = 204; // Russian: code page 1251
    Sheet.Text[3].Charset = 2;   // symbol
    Sheet.Text[4].FontName = u"Wingdings";
    Sheet.Text[5].Jump = true;
    Sheet.ParaDefStyle = {-1, 2};
    Doc.StyleSheet = &Sheet;
  }
  void TearDown() override {
    SetBuiltinItemClass(zvsBreak, {});
    SetBuiltinItemClass(zvsListMarker, {});
    SetBuiltinItemClass(zvsPicture, {});
  }
  std::unique_ptr<TCustomZVItemInfo> Item(int styleNo, int paraNo) {
    auto item = NewItemForStyle(styleNo, &Doc);
    item->ParaNo = paraNo;
    return item;
  }
  TTestStyleSheet Sheet;
  TZevoVeveZVData Doc;
};

// Checks the checkpoint chain against the items; answers a description of the first fault.
std::string CheckpointFault(TCustomZVData& d) {
  int chained = 0;
  int lastIndex = -1;
  for (TZVCPInfo* cp = d.CheckpointHead; cp; cp = cp->Next) {
    if (++chained > d.CountItems() + 1) return "chain longer than the items";
    if (cp->Next ? cp->Next->Prev != cp : d.CheckpointTail != cp) return "broken links";
    const int index = d.IndexOfItemObject(cp->ItemInfo);
    if (index < 0 || cp->ItemInfo->Checkpoint != cp) return "not attached";
    if (index <= lastIndex) return "out of order";
    lastIndex = index;
  }
  if (d.CheckpointHead && d.CheckpointHead->Prev) return "head has a predecessor";
  int attached = 0;
  for (int i = 0; i < d.CountItems(); ++i) attached += d.ItemObjectAt(i)->Checkpoint ? 1 : 0;
  if (attached != chained) return "items with checkpoints outside the chain";
  if (d.CheckpointCount != chained + (d.PendingCheckpoint ? 1 : 0)) return "count";
  return "";
}

} // namespace

TEST_F(Document, ParagraphsOfAppendedItems) {
  Doc.AppendTextItem("a", 0, 0);
  Doc.AppendTextItem("b", 0, -1); // continues a's paragraph
  Doc.AppendItemObject({}, Item(zvsBreak, -1));
  Doc.AppendTextItem("c", 0, -1); // after a full-line item: a new paragraph 0
  Doc.AppendItemObject({}, Item(zvsListMarker, 1));
  Doc.AppendItemObject({}, Item(zvsPicture, 1)); // an empty text item goes first, in the marker's paragraph
  ASSERT_EQ(Doc.CountItems(), 7);
  struct {
    int Style, Para;
    bool Continues;
  } expected[] = {{0, 0, false}, {0, 0, true}, {zvsBreak, 0, false}, {0, 0, false},
                  {zvsListMarker, 1, false}, {0, 1, true}, {zvsPicture, 1, false}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Doc.ItemObjectAt(i)->StyleNo, expected[i].Style) << i;
    EXPECT_EQ(Doc.ItemParaAt(i), expected[i].Para) << i;
    EXPECT_EQ(Doc.ItemObjectAt(i)->GetContinuesPara(), expected[i].Continues) << i;
  }
  EXPECT_EQ(Doc.RawItemTextAt(5), "");
  Doc.SetNewParagraphsAllowed(false);
  Doc.AppendTextItem("d", 0, 3);
  EXPECT_TRUE(Doc.ItemObjectAt(7)->GetLineBreakBefore());
  EXPECT_TRUE(Doc.StartsNewLine(7));
  EXPECT_FALSE(Doc.StartsParagraph(7));
  EXPECT_EQ(Doc.FirstItemOfPara(7), 6);
}

TEST_F(Document, PendingCheckpointGoesToTheNextItem) {
  Doc.SetPendingCheckpoint(u"first", true, u"tag");
  EXPECT_EQ(Doc.SetPendingCheckpoint(u"ignored", false, {}), 0); // one is pending: it stays
  auto item = Item(0, 0);
  item->Checkpoint = NewCheckpoint(u"carried"); // discarded: the pending one wins
  Doc.AppendItemObject("x", std::move(item));
  TZVCPInfo* cp = Doc.ItemCheckpointAt(0);
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(cp->Name, u"first");
  EXPECT_EQ(Doc.PendingCheckpoint, nullptr);
  EXPECT_EQ(Doc.CheckpointCount, 1);
  // Without a pending one, a carried checkpoint becomes the item's.
  auto second = Item(0, 0);
  second->Checkpoint = NewCheckpoint(u"carried");
  Doc.AppendItemObject("y", std::move(second));
  EXPECT_EQ(Doc.ItemCheckpointAt(1)->Name, u"carried");
  Doc.SetPendingCheckpoint(u"end", false, {});
  EXPECT_EQ(CheckpointFault(Doc), "");
  EXPECT_EQ(Doc.CheckpointCount, 3);
  EXPECT_EQ(Doc.FindCheckpointBefore(1), cp);
  EXPECT_EQ(Doc.FindCheckpointBefore(0), nullptr);
  TZVTag tag;
  bool raise = false;
  UnicodeString name;
  Doc.GetCheckpointInfo(cp, tag, raise, name);
  EXPECT_EQ(name, u"first");
  EXPECT_EQ(tag, u"tag");
  EXPECT_TRUE(raise);
  ExpectZVError([&] { Doc.GetCheckpointInfo(nullptr, tag, raise, name); }, "Parameter can't be NIL");

  Doc.DeleteItemRange(0, 1);
  EXPECT_EQ(CheckpointFault(Doc), "");
  EXPECT_EQ(Doc.CheckpointCount, 2);
  Doc.ClearItems();
  EXPECT_EQ(Doc.CheckpointCount, 0);
  EXPECT_EQ(Doc.PendingCheckpoint, nullptr);
}

TEST_F(Document, InsertCheckpointSortedKeepsItemOrder) {
  for (int i = 0; i < 5; ++i) Doc.AppendTextItem("t", 0, 0);
  for (int at : {3, 0, 4, 1}) Doc.InsertCheckpointSorted(NewCheckpoint(u"cp" + IntToStr(at)), at);
  EXPECT_EQ(CheckpointFault(Doc), "");
  EXPECT_EQ(Doc.CheckpointCount, 4);
  auto* extra = NewCheckpoint(u"again");
  ExpectZVError([&] { Doc.InsertCheckpointSorted(extra, 3); }, "Can't get or set this kind of information for this item");
  ExpectZVError([&] { Doc.InsertCheckpointSorted(extra, 9); }, "Item index is out of bounds");
  ExpectZVError([&] { Doc.InsertCheckpointSorted(nullptr, 1); }, "Parameter can't be NIL");
  delete extra;
  EXPECT_EQ(CheckpointFault(Doc), "");
}

// Items come and go between insertions, so the item numbers the chain keeps go stale: each checkpoint
// still goes in item order, in every order of insertion, and the joins renumber once at the end.
TEST_F(Document, CheckpointsInsertedAmongChangingItemsStayInItemOrder) {
  std::mt19937 rng(777);
  for (int round = 0; round < 40; ++round) {
    Doc.ClearItems();
    for (int i = 0; i < 30; ++i) Doc.AppendTextItem(i % 3 ? "t" : "", 0, i % 4 ? -1 : 0);
    for (int step = 0; step < 60; ++step) {
      const int n = Doc.CountItems();
      if (rng() % 3 == 0) {
        auto item = GetTextItemClass().Create(&Doc);
        item->StyleNo = 0;
        item->ParaNo = 0;
        Doc.Items().InsertWithText(int(rng() % unsigned(n + 1)), "new", item.release());
      } else if (const int at = int(rng() % unsigned(n)); !Doc.ItemCheckpointAt(at)) {
        Doc.InsertCheckpointSorted(NewCheckpoint(u"c" + IntToStr(step)), at);
      }
      ASSERT_EQ(CheckpointFault(Doc), "") << "round " << round << " step " << step;
    }
    Doc.JoinAllItems();
    ASSERT_EQ(CheckpointFault(Doc), "") << "round " << round;
    for (TZVCPInfo* cp = Doc.CheckpointHead; cp; cp = cp->Next)
      ASSERT_EQ(cp->ItemNo, Doc.IndexOfItemObject(cp->ItemInfo)) << "round " << round;
  }
}

TEST_F(Document, StyleResolution) {
  Doc.AppendTextItem("a", zvsDefStyle, 0); // paragraph 0 has no default: 0
  Doc.AppendTextItem("b", -1, 1);          // style < 0 means MaxInt; paragraph 1's default is 2
  EXPECT_EQ(Doc.ItemStyleAt(0), 0);
  EXPECT_EQ(Doc.ItemStyleAt(1), 2);
  EXPECT_EQ(Doc.ItemObjectAt(1)->StyleNo, zvsDefStyle); // the stored number stays MaxInt
  EXPECT_EQ(Sheet.TemplateCalls, 0);                    // templates off
  Doc.UseStyleTemplates = true;
  EXPECT_EQ(Doc.EffectiveTextStyle(3, 0), 3);
  EXPECT_EQ(Sheet.TemplateCalls, 1);
  Doc.StateFlags |= zvstNoStyleTemplates;
  Doc.EffectiveTextStyle(3, 0);
  EXPECT_EQ(Doc.EffectiveTextStyle(3, -1), 3);
  EXPECT_EQ(Sheet.TemplateCalls, 1);
}

TEST_F(Document, TextFormsOfItems) {
  Doc.AppendUnicodeTextItem(u"\u0416\u4E2D", 1, 0); // Unicode style: kept as UTF-16
  Doc.AppendUnicodeTextItem(u"\u0416\u4E2D", 2, -1); // Russian style: 8-bit in 1251, "?" for what it lacks
  Doc.AppendTextItem("\xC0\x41", 1, -1);            // 8-bit text for a Unicode style is converted (1252)
  Doc.AppendTextItem("\x61", 3, -1);                // symbol charset
  Doc.AppendTextItem("\x62", 4, -1);                // Wingdings by name
  Doc.AppendTextItem("a\tb", 0, -1);
  EXPECT_EQ(Doc.RawItemTextAt(0), UnicodeToRawString(u"\u0416\u4E2D"));
  EXPECT_EQ(Doc.ItemOptionsAt(0) & zvioUnicodeText, zvioUnicodeText);
  EXPECT_EQ(Doc.RawItemTextAt(1), "\xC6?");
  EXPECT_EQ(Doc.ItemTextAt(1), u"\u0416?");
  EXPECT_EQ(Doc.ItemTextAt(2), u"\u00C0A");
  EXPECT_EQ(Doc.ItemTextAt(3), u"\uF061");
  EXPECT_EQ(Doc.ItemTextAt(4), u"\uF062");
  EXPECT_EQ(Doc.RawItemTextAt(5), "a        b");
  EXPECT_EQ(Doc.ItemTextLengthAt(0), 2);
  EXPECT_EQ(Doc.CaretOffsetAfter(0), 3);
  EXPECT_EQ(Doc.ItemAnsiTextAt(0), "??");            // 1252 lacks both
  EXPECT_EQ(Doc.ItemAnsiTextInCodePage(0, 1251), "\xC6?");
  Doc.SetItemUnicodeTextAt(1, u"\u0410");
  EXPECT_EQ(Doc.RawItemTextAt(1), "\xC0");
  EXPECT_EQ(Doc.CodePageOfItem(1), 1251);
  EXPECT_EQ(Doc.CodePageOfItem(5), 1252);
  EXPECT_EQ(Doc.TextStyleLocale(2), 0x419);
  Doc.AppendItemObject({}, Item(zvsBreak, 0));
  EXPECT_EQ(Doc.ItemTextLengthAt(6), 1);
  EXPECT_EQ(Doc.CaretOffsetBefore(6), 0);
}

TEST_F(Document, BadInputRaisesAndChangesNothing) {
  Doc.AppendTextItem("a", 0, 0);
  for (int bad : {-1, 1, 1000}) {
    ExpectZVError([&] { Doc.ItemTextAt(bad); }, "Item index is out of bounds");
    ExpectZVError([&] { Doc.ItemObjectAt(bad); }, "Item index is out of bounds");
    ExpectZVError([&] { Doc.SetItemUnicodeTextAt(bad, u"x"); }, "Item index is out of bounds");
    ExpectZVError([&] { Doc.ItemParaAt(bad); }, "Item index is out of bounds");
  }
  ExpectZVError([&] { Doc.AppendRawUnicodeTextTagged("abc", 1, {}, 0); }, "Can't perform Unicode operation");
  ExpectZVError([&] { Doc.AppendItemObject({}, nullptr); }, "Parameter can't be NIL");
  ExpectZVError([&] { Doc.DeleteItemRange(-1, 1); }, "Item index is out of bounds");
  ExpectZVError([&] { Doc.ComparePositions(0, nullptr, 0); }, "Parameter can't be NIL");
  EXPECT_EQ(Doc.CountItems(), 1);
  EXPECT_EQ(Doc.RawItemTextAt(0), "a");
  Doc.DeleteItemRange(5, 1); // beyond the end: nothing
  Doc.DeleteItemRange(0, 100); // cut to the end
  EXPECT_EQ(Doc.CountItems(), 0);
}

TEST_F(Document, Delimiters) {
  Doc.WordDelimiters = u" ,";
  EXPECT_TRUE(Doc.IsDelimiterWide(u'\t')); // always
  EXPECT_TRUE(Doc.IsDelimiterWide(u','));
  EXPECT_FALSE(Doc.IsDelimiterWide(u'.'));
  EXPECT_TRUE(Doc.IsDelimiterAt("a,b", 2, 1252, 0));
  EXPECT_FALSE(Doc.IsDelimiterAt("a,b", 3, 1252, 0));
  EXPECT_FALSE(Doc.IsDelimiterAt("a,b", 9, 1252, 0));
  EXPECT_TRUE(Doc.IsDelimiterAt(UnicodeToRawString(u"a b"), 2, 0, zvioUnicodeText));
  Doc.WordDelimiters = u"\u00A0";
  EXPECT_TRUE(Doc.IsDelimiterAnsi(0xA0, 1252)); // 8-bit characters are converted first
}

TEST(LinkAnchor, SplitLinkAnchor) {
  struct {
    const char16_t *In, *Target, *Anchor;
  } cases[] = {{u"a#b.c#d", u"a#b.c", u"d"}, {u"#top", u"", u"top"},          {u"abc#def", u"abc#def", u""},
               {u"file.htm#x", u"file.htm", u"x"}, {u"plain", u"plain", u""}, {u"", u"", u""},
               {u"a.b#", u"a.b", u""}};
  for (auto c : cases) {
    UnicodeString target = c.In, anchor = u"old";
    SplitLinkAnchor(target, anchor);
    EXPECT_EQ(target, c.Target) << Utf16ToUtf8(c.In);
    EXPECT_EQ(anchor, c.Anchor) << Utf16ToUtf8(c.In);
  }
}

TEST(HtmlText, EncodeHtmlText) {
  TTestStyleSheet sheet;
  sheet.CodePage = 1251;
  EXPECT_EQ(EncodeHtmlText(u"\u0416", zvsoUTF8, &sheet), "\xD0\x96");
  EXPECT_EQ(EncodeHtmlText(u"\u0416", 0, &sheet), "\xC6");
  EXPECT_EQ(EncodeTextForCodePage(u"\u00E9\u4E2D", 0, 1252), "\xE9?");
}

TEST_F(Document, HyperlinkTargets) {
  auto jump = Item(5, 0);
  jump->Tag = u"http://tag";
  jump->Hint = u"tip";
  Doc.AppendItemObject("link", std::move(jump));
  UnicodeString target, extras;
  Doc.AskWriteHyperlink(7, &Doc, 0, zvsfHTML, target, extras);
  EXPECT_EQ(target, u"http://tag"); // no handlers: the tag
  Doc.OnURLNeeded = [](TCustomZVData*, int id, UnicodeString& url) { url = u"url" + IntToStr(id); };
  Doc.AskWriteHyperlink(7, &Doc, 0, zvsfHTML, target, extras);
  EXPECT_EQ(target, u"url7");
  EXPECT_EQ(extras, MakeHintAttribute(1, u"tip"));
  EXPECT_NE(extras, u"");
  Doc.OnWriteHyperlink = [](TCustomZVData*, int, TCustomZVData*, int, TZVSaveFormat f, UnicodeString& t,
                            UnicodeString& x) {
    t = f == zvsfRTF ? u"rtf" : u"other";
    x += u"!";
  };
  Doc.AskWriteHyperlink(7, &Doc, 0, zvsfRTF, target, extras);
  EXPECT_EQ(target, u"rtf");
  EXPECT_EQ(extras, MakeHintAttribute(2, u"tip") + u"!");
  // A paged host may refuse the event; the link then goes by the URL event.
  struct THost : IZVScaleZevoVeveInterface {
    std::vector<std::string> Calls;
    bool Allow = false;
    void NoteInserted(TCustomZVData*, int itemNo) override { Calls.push_back("note " + std::to_string(itemNo)); }
    void BeforeSave(const void* owner) override { Calls.push_back(owner ? "save owner" : "save"); }
    bool AllowWriteHyperlink() override { return Allow; }
  } host;
  Doc.PageHost = &host;
  Doc.AskWriteHyperlink(7, &Doc, 0, zvsfRTF, target, extras);
  EXPECT_EQ(target, u"url7");
  host.Allow = true;
  Doc.OwnerControl = &host;
  Doc.NotifyHostBeforeSave();
  // Sub-documents ask the root.
  TTestSubData cell(&Doc, 0, 0);
  cell.AskWriteHyperlink(7, &Doc, 0, zvsfHTML, target, extras);
  EXPECT_EQ(target, u"other");
  EXPECT_EQ(cell.GetStyleSheet(), &Sheet);
  cell.NotifyHostInterface(&cell, 3);
  cell.NotifyHostBeforeSave(); // not the main document: nothing
  EXPECT_EQ(host.Calls, std::vector<std::string>({"save owner", "note 3"}));
  Doc.PageHost = nullptr;
}

TEST_F(Document, ItemActionsAndProgress) {
  std::vector<std::string> events;
  Doc.OnItemAction = [&](TCustomZVData*, TZVItemAction a, TCustomZVItemInfo*, TZVRawByteString& text, TCustomZVData*) {
    events.push_back(std::to_string(a) + ":" + text);
  };
  Doc.AppendTextItem("one", 0, 0);
  Doc.ClearItems();
  EXPECT_EQ(events, std::vector<std::string>({"0:one", "1:", "3:one"})); // inserting, inserted, destroying

  int last = -1;
  EXPECT_FALSE(Doc.StartLongOperation(last, 5000, zvloZVFRead)); // no handler
  std::vector<std::string> progress;
  Doc.OnProgress = [&](TCustomZVData*, TZVLongOperation, TZVProgressStage s, int p) {
    progress.push_back(std::to_string(s) + "/" + std::to_string(p));
  };
  EXPECT_FALSE(Doc.StartLongOperation(last, 1000, zvloZVFRead)); // exactly 1000: nothing
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(Doc.StartLongOperation(last, 1001, zvloZVFRead));
  // Percentages are rounded, not cut: 500 of 1001 is 49.95 %, 2 of 3 is 66.7 %.
  Doc.StepLongOperation(last, 1, zvloZVFRead, 1001);   // 0 %: unchanged, not reported
  Doc.StepLongOperation(last, 500, zvloZVFRead, 1001); // 50
  Doc.StepLongOperation(last, 501, zvloZVFRead, 1001); // 50 again: not reported
  Doc.StepLongOperation(last, 2, zvloZVFRead, 3);      // 67
  Doc.StepLongOperation(last, 5, zvloZVFRead, 0);      // a zero total reports nothing
  Doc.FinishLongOperation(zvloZVFRead);
  EXPECT_EQ(progress, std::vector<std::string>({"0/0", "1/50", "1/67", "2/0"}));
}

TEST_F(Document, SaveScopeAndBounds) {
  EXPECT_EQ(Doc.GetSaveBounds().LastItem, -1);
  Doc.AppendTextItem("abc", 0, 0);
  Doc.AppendItemObject({}, Item(zvsBreak, 0));
  TZVSaveBounds b = Doc.GetSaveBounds();
  EXPECT_EQ(b.FirstItem, 0);
  EXPECT_EQ(b.FirstOffs, 1);
  EXPECT_EQ(b.LastItem, 1);
  EXPECT_EQ(b.LastOffs, 1);
  TTestSubData cell(&Doc, 0, 0);
  EXPECT_EQ(cell.GetSaveScope(true), 1);
  EXPECT_EQ(cell.GetSaveScope(false), 0);
  Doc.StateFlags |= zvstSavingPrintPart;
  EXPECT_EQ(cell.GetSaveScope(false), 4);
}

TEST_F(Document, ComparePositionsAcrossSubDocuments) {
  for (int i = 0; i < 3; ++i) Doc.AppendTextItem("t", 0, 0);
  // Item 1 of the root owns two cells; cell 1 holds a nested cell.
  TTestSubData cell0(&Doc, 1, 0), cell1(&Doc, 1, 1);
  TTestSubData inner(&cell1, 0, 0);
  struct {
    TCustomZVData* D1;
    int A;
    TCustomZVData* D2;
    int B;
    int Sign;
  } cases[] = {{&Doc, 0, &Doc, 2, -1},   {&Doc, 2, &Doc, 2, 0},     {&cell0, 0, &Doc, 1, 1}, // the table item first
               {&Doc, 1, &cell0, 0, -1}, {&cell0, 5, &cell1, 0, -1}, {&inner, 0, &cell0, 3, 1},
               {&inner, 0, &Doc, 2, -1}, {&cell1, 0, &inner, 0, -1}};
  for (auto& c : cases) {
    const int r = c.D1->ComparePositions(c.A, c.D2, c.B);
    EXPECT_EQ((r > 0) - (r < 0), c.Sign);
  }
  TZevoVeveZVData unrelated;
  ExpectZVError([&] { cell0.ComparePositions(0, &unrelated, 0); }, "Error when comparing positions in the document");
  ExpectZVError([&] { Doc.ComparePositions(0, &unrelated, 0); }, "Error when comparing positions in the document");
}

TEST_F(Document, TakeItemsFromMovesEverything) {
  TZevoVeveZVData source;
  source.StyleSheet = &Sheet;
  source.AppendTextItem("a", 0, 0);
  source.SetPendingCheckpoint(u"cp", false, {});
  source.AppendTextItem("b", 0, -1);
  source.SetPendingCheckpoint(u"end", false, {});
  Doc.AppendTextItem("x", 0, 0);
  Doc.TakeItemsFrom(source);
  EXPECT_EQ(source.CountItems(), 0);
  EXPECT_EQ(source.CheckpointCount, 0);
  EXPECT_EQ(CheckpointFault(source), "");
  ASSERT_EQ(Doc.CountItems(), 3);
  EXPECT_EQ(Doc.RawItemTextAt(2), "b");
  EXPECT_TRUE(Doc.ItemObjectAt(2)->GetContinuesPara());
  EXPECT_EQ(Doc.ItemCheckpointAt(2)->Name, u"cp");
  ASSERT_NE(Doc.PendingCheckpoint, nullptr);
  EXPECT_EQ(Doc.PendingCheckpoint->Name, u"end");
  EXPECT_EQ(CheckpointFault(Doc), "");
}

TEST(UniqueFileName, CountsUpPastExistingAndReadOnlyFiles) {
  qzrtest::TempDir dir;
  const UnicodeString folder = Utf8ToUtf16(dir.Path().string() + "/");
  TZevoVeveZVData doc;
  int counter = 0;
  UnicodeString path;
  doc.MakeUniqueFileName(u"img", folder, path, false, counter, u".png");
  EXPECT_EQ(path, folder + u"img1.png");
  qzrtest::WriteAll(Utf16ToUtf8(path), {1});
  counter = 0;
  doc.MakeUniqueFileName(u"img", folder, path, true, counter, u".png"); // writable: reused
  EXPECT_EQ(path, folder + u"img1.png");
  counter = 0;
  doc.MakeUniqueFileName(u"img", folder, path, false, counter, u".png");
  EXPECT_EQ(path, folder + u"img2.png");
  ASSERT_TRUE(SetFileAttributesW(folder + u"img1.png", FILE_ATTRIBUTE_READONLY));
  counter = 0;
  doc.MakeUniqueFileName(u"img", folder, path, true, counter, u".png"); // read-only: next number
  EXPECT_EQ(path, folder + u"img2.png");
  EXPECT_EQ(counter, 2);
  SetFileAttributesW(folder + u"img1.png", FILE_ATTRIBUTE_NORMAL);
}

// Random documents: appends of every kind, pending checkpoints, sorted checkpoint insertions and range
// deletions keep the checkpoint chain whole and counted; normalising gives each paragraph one number.
TEST_F(Document, RandomDocumentsKeepTheirInvariants) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 60; ++round) {
    Doc.ClearItems();
    for (int step = 0; step < 80; ++step) {
      const int n = Doc.CountItems();
      switch (rng() % 7) {
      case 0:
      case 1: Doc.AppendTextItem("t", int(rng() % 3), int(rng() % 3) - 1); break;
      case 2: Doc.AppendItemObject({}, Item(rng() % 2 ? zvsBreak : zvsListMarker, int(rng() % 3) - 1)); break;
      case 3: Doc.SetPendingCheckpoint(u"p", false, {}); break;
      case 4:
        if (n > 0) {
          const int at = int(rng() % unsigned(n));
          if (!Doc.ItemCheckpointAt(at)) Doc.InsertCheckpointSorted(NewCheckpoint(u"s"), at);
        }
        break;
      case 5:
        if (n > 0) Doc.DeleteItemRange(int(rng() % unsigned(n)), int(rng() % 4));
        break;
      case 6: Doc.SetNewParagraphsAllowed(rng() % 4 != 0); break;
      }
      ASSERT_EQ(CheckpointFault(Doc), "") << "round " << round << " step " << step;
    }
    // A deletion may leave a continuing item first; its paragraph starts there.
    for (int i = 0; i < Doc.CountItems(); ++i) {
      if (i == 0 || Doc.StartsParagraph(i)) Doc.NormalizeParaNumbers(i);
    }
    for (int i = 1; i < Doc.CountItems(); ++i) {
      if (!Doc.StartsParagraph(i)) {
        ASSERT_EQ(Doc.ItemParaAt(i), Doc.ItemParaAt(Doc.FirstItemOfPara(i))) << i;
      }
    }
    // Full-line items never continue a paragraph.
    for (int i = 0; i < Doc.CountItems(); ++i) {
      if (Doc.ItemObjectAt(i)->HasTrait(1)) {
        ASSERT_TRUE(Doc.StartsParagraph(i)) << i;
      }
    }
  }
}

// --- host hooks: every sub-document reaches the root, which answers from its events ------------------

namespace {

// A root that counts the requests to drop its numbering lists.
class TCountingRoot : public TZevoVeveZVData {
public:
  void DropSeqList() override { ++SeqDrops; }
  void DropMarkerList() override { ++MarkerDrops; }
  int SeqDrops = 0;
  int MarkerDrops = 0;
};

} // namespace

TEST_F(Document, HostHooksAnsweredByTheRoot) {
  TTestSubData cell(&Doc, 0, 0);
  // Without handlers: empty answers, nothing written by the host, nothing found.
  TZVRawByteString text = "stale";
  EXPECT_FALSE(cell.AskSaveItemToFile(u"/out", &cell, 0, zvsfRTF, false, text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(cell.AskSaveComponentToFile(u"/out", nullptr, zvsfHTML), u"");
  EXPECT_EQ(cell.AskRTFExtra(zv_rtfs_Doc, nullptr, -1, -1, false), "");
  EXPECT_EQ(cell.AskDocXExtra(zv_docxs_SectProps, nullptr, -1, -1), "");
  EXPECT_EQ(cell.AskHTMLExtra(zv_thms_Head, false), u"");
  EXPECT_EQ(cell.AskParaHTMLExtra(&cell, 0, false, true), u"");
  bool invalid = false;
  EXPECT_EQ(cell.AskImportPicture(u"a.png", invalid), nullptr);
  EXPECT_EQ(cell.AskZVFControl(u"Button1", u"t"), nullptr);
  EXPECT_EQ(cell.AskZVFImageList(7), nullptr);
  EXPECT_EQ(cell.AskZVFPicture(u"pic", nullptr, -1, -1), nullptr);

  // With handlers, each request arrives with its arguments and the answer comes back.
  std::vector<std::string> calls;
  Doc.OnSaveItemToFile = [&](TCustomZVData* sender, const UnicodeString& path, TCustomZVData* zvData, int itemNo,
                             TZVSaveFormat format, bool unicode, TZVRawByteString& t, bool& doDefault) {
    EXPECT_EQ(sender, &Doc);
    EXPECT_EQ(zvData, &cell);
    calls.push_back("item " + Utf16ToUtf8(path) + " " + std::to_string(itemNo) + " " + std::to_string(format) +
                    (unicode ? " u" : ""));
    t = "{\\b x}";
    doDefault = itemNo == 0; // item 0 is left to the writer
  };
  EXPECT_FALSE(cell.AskSaveItemToFile(u"/out", &cell, 0, zvsfRTF, false, text));
  EXPECT_TRUE(cell.AskSaveItemToFile(u"/out", &cell, 3, zvsfText, true, text));
  EXPECT_EQ(text, "{\\b x}");
  Doc.OnSaveComponentToFile = [&](TCustomZVData*, const UnicodeString&, TZVControl* control, TZVSaveFormat format,
                                  UnicodeString& t) {
    t = format == zvsfHTML && control == nullptr ? u"<input>" : u"";
  };
  EXPECT_EQ(cell.AskSaveComponentToFile(u"/out", nullptr, zvsfHTML), u"<input>");
  Doc.OnSaveRTFExtra = [&](TCustomZVData*, TZVRTFSaveArea area, const void* obj, int i1, int i2, bool inSheet,
                           AnsiString& code) {
    code = "\\rtfx" + std::to_string(area) + "," + std::to_string(i1) + "," + std::to_string(i2) +
           (inSheet ? ",s" : "") + (obj == &Sheet ? ",obj" : "");
  };
  EXPECT_EQ(cell.AskRTFExtra(zv_rtfs_CellProps, &Sheet, 2, 3, true), "\\rtfx7,2,3,s,obj");
  Doc.OnSaveDocXExtra = [&](TCustomZVData*, TZVDocXSaveArea area, const void*, int i1, int i2, AnsiString& code) {
    code = "<x a=\"" + std::to_string(area) + "\" c=\"" + std::to_string(i1) + "\" r=\"" + std::to_string(i2) + "\"/>";
  };
  EXPECT_EQ(cell.AskDocXExtra(zv_docxs_RowProps, nullptr, -1, 4), "<x a=\"7\" c=\"-1\" r=\"4\"/>");
  Doc.OnSaveHTMLExtra = [&](TCustomZVData*, TZVHTMLSaveArea area, bool css, UnicodeString& code) {
    code = area == zv_thms_Head && css ? u"<meta>" : u"";
  };
  EXPECT_EQ(cell.AskHTMLExtra(zv_thms_Head, true), u"<meta>");
  EXPECT_EQ(cell.AskHTMLExtra(zv_thms_Head, false), u"");
  Doc.OnSaveParaHTMLExtra = [&](TCustomZVData*, TCustomZVData* zvData, int itemNo, bool css, bool opening,
                                UnicodeString& code) {
    if (zvData == &cell && itemNo == 1 && !css) code = opening ? u"<div>\u00E9" : u"</div>";
  };
  EXPECT_EQ(cell.AskParaHTMLExtra(&cell, 1, false, false), u"</div>");
  // GetParaHtmlExtra encodes the answer for the output: UTF-8 or the sheet's code page.
  EXPECT_EQ(cell.GetParaHtmlExtra(&cell, 1, false, true, zvsoUTF8), "<div>\xC3\xA9");
  EXPECT_EQ(cell.GetParaHtmlExtra(&cell, 1, false, true, 0), "<div>\xE9");
  Doc.OnReadHyperlink = [&](TCustomZVData*, const UnicodeString& target, const UnicodeString& extras,
                            TZVLoadFormat format, int& styleNo, TZVTag& tag, TZVRawByteString& itemText) {
    EXPECT_EQ(extras, u"\\o \"hint\"");
    EXPECT_EQ(format, zvlfRTF);
    EXPECT_EQ(itemText, "text");
    tag = target;
    if (styleNo == zvsPicture) styleNo = zvsHotPicture;
  };
  int styleNo = zvsPicture;
  TZVTag tag;
  TZVRawByteString itemText = "text";
  cell.AskReadHyperlink(u"http://a/", u"\\o \"hint\"", zvlfRTF, styleNo, tag, itemText);
  EXPECT_EQ(styleNo, zvsHotPicture);
  EXPECT_EQ(tag, u"http://a/");
  Doc.OnImportPicture = [&](TCustomZVData*, const UnicodeString& location, TGraphic*& picture, bool& inv) {
    if (location == u"a.bmp") picture = new TBitmap;
    inv = true;
  };
  std::unique_ptr<TGraphic> imported = cell.AskImportPicture(u"a.bmp", invalid);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->ClassName(), u"TBitmap");
  EXPECT_TRUE(invalid);
  int listObject = 0;
  Doc.OnZVFControlNeeded = [&](TCustomZVData*, const UnicodeString& name, const TZVTag& t, TZVControl*& control) {
    if (name == u"Button1" && t == u"t") control = new TZVPlaceholderControl(u"TButton");
  };
  Doc.OnZVFImageListNeeded = [&](TCustomZVData*, int t, TCustomImageList*& list) {
    if (t == 7) list = reinterpret_cast<TCustomImageList*>(&listObject);
  };
  std::unique_ptr<TZVControl> control(cell.AskZVFControl(u"Button1", u"t"));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->ClassName(), u"TButton");
  EXPECT_EQ(cell.AskZVFControl(u"Button2", u"t"), nullptr);
  EXPECT_EQ(cell.AskZVFImageList(7), reinterpret_cast<TCustomImageList*>(&listObject));
  // The picture a ZVF record names: the name, the item and the two integers reach the handler, and the
  // handler's picture comes back to the reader, which owns it.
  TCustomZVItemInfo* seenItem = nullptr;
  Doc.OnZVFPictureNeeded = [&](TCustomZVData* sender, const UnicodeString& name, TCustomZVItemInfo* item, int a,
                               int b, TGraphic*& picture) {
    EXPECT_EQ(sender, &Doc);
    seenItem = item;
    calls.push_back("pic " + Utf16ToUtf8(name) + " " + std::to_string(a) + " " + std::to_string(b));
    if (!name.empty()) picture = new TPngImage;
  };
  auto pictureItem = Item(zvsPicture, 0);
  std::unique_ptr<TGraphic> named(cell.AskZVFPicture(u"Attach:\\7", pictureItem.get(), -1, -1));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->ClassName(), u"TPngImage");
  EXPECT_EQ(seenItem, pictureItem.get());
  EXPECT_EQ(cell.AskZVFPicture(u"", nullptr, 2, 1), nullptr); // a cell background: row and column
  Doc.OnHTMLSaveImage = [&](TCustomZVData*, TCustomZVData*, int itemNo, const UnicodeString& path, TColor back,
                            UnicodeString& location, bool& doDefault) {
    if (itemNo == -1 && back == 0xFF) {
      location = path + u"bg.png";
      doDefault = false;
    }
  };
  UnicodeString location;
  bool doDefault = true;
  cell.AskHTMLSaveImage(&cell, -1, u"/out/", 0xFF, location, doDefault);
  EXPECT_EQ(location, u"/out/bg.png");
  EXPECT_FALSE(doDefault);
  EXPECT_EQ(calls, std::vector<std::string>({"item /out 0 2", "item /out 3 0 u", "pic Attach:\\7 -1 -1", "pic  2 1"}));
}

TEST_F(Document, SettingsAndStateOfTheRoot) {
  TTestSubData cell(&Doc, 0, 0);
  Doc.StyleTemplateInsertMode = zvstimIgnoreSourceStyleTemplates;
  EXPECT_EQ(cell.GetStyleTemplateInsertMode(), zvstimIgnoreSourceStyleTemplates);
  EXPECT_EQ(cell.GetActiveSubData(), nullptr);
  EXPECT_EQ(cell.GetActiveItem(), nullptr);
  EXPECT_EQ(cell.GetPrevMarkerList(), nullptr);
  EXPECT_EQ(cell.GetNamedSubDocs(), nullptr);
  EXPECT_EQ(cell.GetDocPropertyList(), nullptr); // only the root keeps property lines
  ASSERT_EQ(Doc.GetDocPropertyList(), &Doc.DocProperties);

  // Style additions are reported to the root.
  int styleObject = 0;
  TCustomZVInfo* reported = nullptr;
  Doc.OnAddStyle = [&](TCustomZVData*, TCustomZVInfo* style) { reported = style; };
  cell.ReportStyleAdded(reinterpret_cast<TCustomZVInfo*>(&styleObject));
  EXPECT_EQ(reported, reinterpret_cast<TCustomZVInfo*>(&styleObject));

  // The shared ZVF read state: one object for the document and its sub-documents until the read that
  // made it ends; a nested read's end keeps it.
  TZVFGlobalReadData* state = cell.BeginZVFRead();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(Doc.BeginZVFRead(), state);
  state->StreamUnits = zvstuTwips;
  state->TextStyleMap = std::make_unique<TZVIntegerList>();
  Doc.EndZVFRead(true);
  EXPECT_EQ(Doc.BeginZVFRead()->StreamUnits, zvstuTwips);
  Doc.EndZVFRead(false);
  EXPECT_EQ(Doc.BeginZVFRead()->StreamUnits, zvstuPixels);
  EXPECT_EQ(Doc.BeginZVFRead()->TextStyleMap, nullptr);
  Doc.EndZVFRead(false);

  // The numbering lists are dropped by the outermost document.
  TCountingRoot root;
  TTestSubData inner(&root, 0, 0);
  inner.DropSeqList();
  inner.DropMarkerList();
  inner.DropMarkerList();
  EXPECT_EQ(root.SeqDrops, 1);
  EXPECT_EQ(root.MarkerDrops, 2);

  // Clearing the document clears its property lines.
  Doc.DocProperties = {u"Author=A", u"Title=T"};
  Doc.AppendTextItem("a", 0, 0);
  Doc.ClearItems();
  EXPECT_TRUE(Doc.DocProperties.empty());
}

TEST_F(Document, PaletteReachesEveryItem) {
  int entries = 0, handle = 0;
  Doc.PaletteAction = zvpaCreateCopies;
  Doc.PaletteEntries = &entries;
  Doc.PaletteHandle = &handle;
  Doc.AppendItemObject({}, Item(zvsPicture, 0));
  auto* picture = static_cast<TTestPicture*>(Doc.ItemObjectAt(0));
  EXPECT_EQ(picture->PaletteAction, zvpaCreateCopies);
  EXPECT_EQ(picture->PaletteEntries, &entries);
  EXPECT_EQ(picture->PaletteHandle, &handle);
  TTestSubData cell(&Doc, 0, 0);
  EXPECT_EQ(cell.GetPaletteAction(), zvpaCreateCopies);
  Doc.PaletteAction = zvpaAssignPalette;
  Doc.PaletteHandle = nullptr;
  Doc.UpdateItemsPalette();
  EXPECT_EQ(picture->PaletteAction, zvpaAssignPalette);
  EXPECT_EQ(picture->PaletteHandle, nullptr);
}

TEST_F(Document, RemapStylesOfEveryItem) {
  Doc.AppendTextItem("a", 1, 0);
  Doc.AppendTextItem("b", 2, 1);
  Doc.AppendItemObject({}, Item(zvsBreak, 1));
  TZVIntegerList map;
  for (int v : {5, 4, 3}) map.Add(v);
  int counter = 0;
  TZVIntegerList log;
  Doc.RemapTextStyles(&map, nullptr, counter, &log);
  EXPECT_EQ(Doc.ItemObjectAt(0)->StyleNo, 4);
  EXPECT_EQ(Doc.ItemObjectAt(1)->StyleNo, 3);
  EXPECT_EQ(Doc.ItemObjectAt(2)->StyleNo, zvsBreak);
  Doc.RemapParaStyles(&map, nullptr, counter, &log);
  EXPECT_EQ(Doc.ItemParaAt(0), 5);
  EXPECT_EQ(Doc.ItemParaAt(1), 4);
  EXPECT_EQ(Doc.ItemParaAt(2), 4);
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(log.Values(), std::vector<int32_t>({1, 2, 0, 1, 1}));
}

// --- appending, sharing, text, hidden items --------------------------------------------------------

TEST_F(Document, AppendItemWithTextStoresTheItemsForm) {
  struct {
    int Style;
    const char16_t* Text;
    TZVRawByteString Raw;
    bool Unicode;
  } cases[] = {
      {1, u"\u0416x", UnicodeToRawString(u"\u0416x"), true}, // Unicode style: UTF-16
      {2, u"\u0416x", "\xC6x", false},                        // Russian style: 8-bit in 1251
      {0, u"\u00E9\u4E2D", "\xE9?", false},                   // style 0: 1252, "?" where it has none
      {zvsPicture, u"\u00E9", "\xE9", false},                 // non-text item: its name in the sheet's page
  };
  int index = 0;
  for (auto& c : cases) {
    Doc.AppendItemWithText(c.Text, Item(c.Style, -1));
    EXPECT_EQ(Doc.RawItemTextAt(index), c.Raw) << index;
    EXPECT_EQ((Doc.ItemOptionsAt(index) & zvioUnicodeText) != 0, c.Unicode) << index;
    EXPECT_EQ(Doc.ItemObjectAt(index)->GetContinuesPara(), index > 0) << index; // paragraph -1
    ++index;
  }
  EXPECT_EQ(Doc.ItemTextAt(1), u"\u0416x");
  // A pending checkpoint goes to the item, as for every append.
  Doc.SetPendingCheckpoint(u"here", false, {});
  Doc.AppendItemWithText(u"y", Item(0, 0));
  EXPECT_EQ(Doc.ItemCheckpointAt(4)->Name, u"here");
  EXPECT_EQ(CheckpointFault(Doc), "");
}

TEST_F(Document, AppendItemObjectAsIsKeepsItemAndCarriedCheckpoint) {
  Doc.AppendTextItem("a", 0, 0);
  Doc.SetPendingCheckpoint(u"pending", false, {});
  // Appended as it is: no paragraph preparation, and the checkpoint it carries joins the chain.
  auto item = Item(0, 5);
  item->ItemOptions = zvioContinuesPara;
  item->Checkpoint = NewCheckpoint(u"carried");
  Doc.AppendItemObjectAsIs("b", std::move(item));
  EXPECT_EQ(Doc.ItemParaAt(1), 5);
  EXPECT_TRUE(Doc.ItemObjectAt(1)->GetContinuesPara());
  ASSERT_NE(Doc.ItemCheckpointAt(1), nullptr);
  EXPECT_EQ(Doc.ItemCheckpointAt(1)->Name, u"carried");
  EXPECT_EQ(Doc.CheckpointTail, Doc.ItemCheckpointAt(1));
  ASSERT_NE(Doc.PendingCheckpoint, nullptr); // the item had its own: the pending one waits
  EXPECT_EQ(Doc.CheckpointCount, 2);
  EXPECT_EQ(CheckpointFault(Doc), "");
  // Without a carried one, the pending checkpoint is attached.
  Doc.AppendItemObjectAsIs("c", Item(0, 0));
  EXPECT_EQ(Doc.ItemCheckpointAt(2)->Name, u"pending");
  EXPECT_EQ(Doc.PendingCheckpoint, nullptr);
  EXPECT_EQ(CheckpointFault(Doc), "");
}

TEST_F(Document, CopiedItemOwnsItsCheckpointUntilADocumentTakesIt) {
  Doc.SetPendingCheckpoint(u"cp", true, u"tag");
  Doc.AppendTextItem("a", 0, 0);
  TCustomZVItemInfo* original = Doc.ItemObjectAt(0);
  {
    // Dropped without ever joining a document: the copy frees its checkpoint (the sanitizer build
    // reports a leak otherwise), and the original's stays in place.
    std::unique_ptr<TCustomZVItemInfo> dropped = original->CreateCopy(&Doc, true);
    ASSERT_NE(dropped->Checkpoint, nullptr);
    EXPECT_NE(dropped->Checkpoint, original->Checkpoint);
    EXPECT_EQ(dropped->Checkpoint->Name, u"cp");
    EXPECT_EQ(dropped->Checkpoint->ItemInfo, nullptr);
  }
  EXPECT_EQ(CheckpointFault(Doc), "");
  // Taken by a document, the checkpoint is the document's and freed once with it.
  TZevoVeveZVData other;
  other.AppendItemObjectAsIs("a", original->CreateCopy(&other, true));
  other.AppendItemObject("a", original->CreateCopy(&other, true));
  EXPECT_EQ(other.CheckpointCount, 2);
  EXPECT_EQ(CheckpointFault(other), "");
  other.DeleteItemRange(0, 1);
  EXPECT_EQ(CheckpointFault(other), "");
}

TEST_F(Document, SharedItemListStaysItsOwners) {
  class TSharingDoc : public TZevoVeveZVData {
  public:
    bool SharesItems() const override { return true; }
  };
  Doc.AppendTextItem("a", 0, 0);
  Doc.SetPendingCheckpoint(u"cp", false, {});
  Doc.AppendTextItem("b", 0, -1);
  {
    TSharingDoc sharer;
    sharer.AppendTextItem("own", 0, 0); // its own item goes when it takes the other list
    sharer.ShareItemsOf(Doc);
    ASSERT_EQ(sharer.CountItems(), 2);
    EXPECT_EQ(sharer.RawItemTextAt(1), "b");
    sharer.DeleteItemRange(0, 1); // a sharing document deletes nothing
    sharer.ClearItems();          // nor clears the owner's items
    EXPECT_EQ(sharer.CountItems(), 2);
    EXPECT_EQ(sharer.CheckpointCount, 0);
  } // nor destroys them
  {
    TSharingDoc attached;
    attached.AttachItemList(Doc);
    EXPECT_EQ(attached.RawItemTextAt(0), "a");
  }
  {
    TZevoVeveZVData plain; // a document that does not answer SharesItems still leaves a shared list alone
    plain.ShareItemsOf(Doc);
    EXPECT_EQ(plain.CountItems(), 2);
  }
  ASSERT_EQ(Doc.CountItems(), 2);
  EXPECT_EQ(Doc.RawItemTextAt(0), "a");
  EXPECT_EQ(Doc.ItemCheckpointAt(1)->Name, u"cp");
  EXPECT_EQ(CheckpointFault(Doc), "");
}

TEST_F(Document, TabsToSpacesInUtf16Text) {
  Sheet.Spaces = 2;
  struct {
    const char16_t* In;
    const char16_t* Out;
  } cases[] = {
      {u"a\tb", u"a  b"},
      {u"\t\t", u"    "},
      {u"\u0900\u4E09x", u"\u0900\u4E09x"}, // 0x09 in a high byte or as a low byte of another unit stays
      {u"", u""},
  };
  for (auto& c : cases)
    EXPECT_EQ(Doc.TabsToSpaces(UnicodeToRawString(c.In), 1, false), UnicodeToRawString(c.Out))
        << Utf16ToUtf8(c.In);
  // The style decides the form: an 8-bit style treats the bytes as 8-bit text.
  EXPECT_EQ(Doc.TabsToSpaces("a\tb", 0, true), "a  b");
  // Without a style sheet: eight blanks, the form as the flag says.
  TZevoVeveZVData bare;
  EXPECT_EQ(bare.TabsToSpaces(UnicodeToRawString(u"\t"), 0, true), UnicodeToRawString(u"        "));
  ExpectZVError([&] { Doc.TabsToSpaces("a\tb", 1, false); }, "Can't perform Unicode operation"); // odd length
}

TEST_F(Document, ItemIsHidden) {
  Sheet.Text[3].Hidden = true;
  Doc.AppendTextItem("shown", 0, 0);         // 0
  Doc.AppendTextItem("hidden", 3, -1);       // 1: hidden text style
  Doc.AppendItemObject({}, Item(zvsListMarker, 1)); // 2: only hidden text follows on its line
  Doc.AppendTextItem("h", 3, -1);            // 3
  Doc.AppendItemObject({}, Item(zvsListMarker, 1)); // 4: visible text follows
  Doc.AppendTextItem("v", 0, -1);            // 5
  auto picture = Item(zvsPicture, 0);
  static_cast<TZVNonTextItemInfo*>(picture.get())->Hidden = true;
  Doc.AppendItemObject({}, std::move(picture)); // 6: hidden flag
  Doc.AppendItemObject({}, Item(zvsPicture, 0)); // 7
  Doc.AppendItemObject({}, Item(zvsListMarker, 1)); // 8: nothing follows it
  const bool expected[] = {false, true, true, true, false, false, true, false, true};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Doc.ItemIsHidden(i), expected[i]) << i;
  ExpectZVError([&] { Doc.ItemIsHidden(99); }, "Item index is out of bounds");
}

// --- picture files of the exports ------------------------------------------------------------------

namespace {

// A 2 x 1 PNG picture: an opaque red pixel and a fully transparent blue one.
std::unique_ptr<TPngImage> TwoPixelPng() {
  TBitmap colours;
  colours.SetSize(2, 1);
  uint8_t* row = colours.ScanLine(0);
  row[2] = 0xFF; // red
  row[4] = 0xFF; // blue
  auto png = std::make_unique<TPngImage>();
  png->Assign(colours);
  png->CreateAlpha();
  png->AlphaScanline(0)[1] = 0;
  return png;
}

std::vector<uint8_t> FileBytes(const UnicodeString& path) {
  const std::vector<unsigned char> bytes = qzrtest::ReadAll(Utf16ToUtf8(path));
  return {bytes.begin(), bytes.end()};
}

} // namespace

TEST(ImageFiles, WriteImageFileDefaultSavesUnderAUniqueName) {
  qzrtest::TempDir dir;
  const UnicodeString folder = Utf8ToUtf16(dir.Path().string() + "/");
  TZevoVeveZVData doc;
  ClearHtmlGraphicClasses();
  RegisterHtmlGraphicClass(u"TPngImage");
  auto png = TwoPixelPng();
  TBitmap bitmap;
  bitmap.SetSize(3, 2);
  TJPEGImage jpeg;
  jpeg.Assign(bitmap);
  const std::vector<uint8_t> jpegBytes = jpeg.SaveToBytes();
  jpeg.LoadFromBytes(jpegBytes);
  // Each row: the picture, the JPEG flag, the back colour; the name, and the first bytes of the file.
  struct {
    const TGraphic* Picture;
    bool AsJpeg;
    TColor Back;
    const char16_t* Name;
    std::vector<uint8_t> Magic;
  } cases[] = {
      {png.get(), true, clNone, u"img1.png", png->SaveToBytes()},        // a registered class: as it is
      {&jpeg, true, clNone, u"img2.jpg", jpegBytes},                     // JPEG: as it is
      {&bitmap, true, clNone, u"img3.png", {0x89, 'P', 'N', 'G'}},       // anything else: made a PNG
      {png.get(), false, clNone, u"img4.bmp", {'B', 'M'}},               // no JPEG: a bitmap file
  };
  int counter = 0;
  for (auto& c : cases) {
    UnicodeString name;
    doc.WriteImageFileDefault(c.AsJpeg, u"img", name, c.Picture, c.Back, folder, false, counter);
    EXPECT_EQ(name, c.Name);
    const std::vector<uint8_t> bytes = FileBytes(folder + name);
    ASSERT_GE(bytes.size(), c.Magic.size()) << Utf16ToUtf8(name);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(c.Magic.size())), c.Magic)
        << Utf16ToUtf8(name);
  }
  EXPECT_EQ(counter, 4);

  // A picture drawn on its bitmap: over the back colour, no colour giving white.
  std::filesystem::create_directories(dir.Path() / "pics");
  for (TColor back : {clNone, TColor(0x00FF00)}) {
    UnicodeString name;
    counter = 0;
    doc.WriteImageFileDefault(false, u"pics/p", name, png.get(), back, folder, true, counter);
    EXPECT_EQ(name, u"pics/p1.bmp"); // relative to the folder, with the prefix's own folder
    TBitmap saved;
    saved.LoadFromBytes(FileBytes(folder + name));
    ASSERT_EQ(saved.GetWidth(), 2);
    const uint8_t* row = saved.ScanLine(0);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 3), std::vector<uint8_t>({0, 0, 0xFF})); // opaque red
    const std::vector<uint8_t> backPixel =
        back == clNone ? std::vector<uint8_t>{0xFF, 0xFF, 0xFF} : std::vector<uint8_t>{0, 0xFF, 0};
    EXPECT_EQ(std::vector<uint8_t>(row + 4, row + 7), backPixel); // the transparent pixel
  }
  ClearHtmlGraphicClasses();
}

TEST(ImageFiles, MakeImageFileNameAsksTheHostFirst) {
  qzrtest::TempDir dir;
  const UnicodeString folder = Utf8ToUtf16(dir.Path().string() + "/");
  TZevoVeveZVData doc;
  TTestSubData cell(&doc, 0, 0);
  TBitmap bitmap;
  bitmap.SetSize(1, 1);
  int counter = 0;
  UnicodeString location;
  // Left to the document: HTML takes PNG files for a bitmap, other formats bitmap files.
  cell.MakeImageFileName(zvsfHTML, &cell, location, &bitmap, clNone, false, counter, folder, u"i", 3);
  EXPECT_EQ(location, u"i1.png");
  cell.MakeImageFileName(zvsfRTF, &cell, location, &bitmap, clNone, false, counter, folder, u"i", 3);
  EXPECT_EQ(location, u"i2.bmp");
  EXPECT_TRUE(FileExists(folder + u"i2.bmp"));
  // The host names the file itself: nothing is written.
  doc.OnSaveImage2 = [&](TCustomZVData*, TCustomZVData* zvData, int itemNo, const TGraphic* graphic,
                         TZVSaveFormat format, const UnicodeString& path, const UnicodeString& prefix, int& imageCounter,
                         UnicodeString& loc, bool& doDefault) {
    EXPECT_EQ(zvData, &cell);
    EXPECT_EQ(graphic, &bitmap);
    EXPECT_EQ(format, zvsfHTML);
    EXPECT_EQ(path, folder);
    loc = prefix + u"-host-" + IntToStr(itemNo) + u".png";
    ++imageCounter;
    doDefault = false;
  };
  cell.MakeImageFileName(zvsfHTML, &cell, location, &bitmap, clNone, false, counter, folder, u"i", 3);
  EXPECT_EQ(location, u"i-host-3.png");
  EXPECT_EQ(counter, 3);
  EXPECT_FALSE(FileExists(folder + u"i3.png"));
  // A folder that cannot take the file ends in the file error, not in a name without a file.
  doc.OnSaveImage2 = nullptr;
  EXPECT_THROW(cell.MakeImageFileName(zvsfRTF, &cell, location, &bitmap, clNone, false, counter,
                                      folder + u"missing/", u"i", 3),
               EFCreateError);
}
