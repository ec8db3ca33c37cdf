// Labels and numbered sequences: numbering, number texts, records, measuring and drawing on the recording
// canvas, and the container's numbering lists over nested documents (a test item owning sub-documents
// stands in for tables and notes).
#include "document/model/ZVSeqItem.h"

#include "tests/document/support/ItemTestSupport.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/graphics/ZVRecordingCanvas.h"
#include "document/style/ZVStyle.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace qzr;
using namespace qzrtest;

namespace {

// Keeps numbering lists over a root document and the sub-documents its items own, and checks
// counters, texts and list order against expected values. SeqTest appends sequence items to the
// root and enters them in its list; NestedTest adds a style sheet with list styles for markers.
// TOwnerItem holds TSubDoc documents, which point back to their container and owner, so a walk can
// go down into them and a position can be traced up to the root. An item must be in its document
// before it is entered in a list, because the call takes an item number.
class SeqTest : public TItemTest {
public:
  // The document owns the item returned, so the pointer is good until that item is deleted or the
  // document is cleared. The start value counts only together with restart: with the defaults the
  // first item of a name gets 1, not 0.
  TZVSeqItemInfo* AddSeq(const UnicodeString& name, bool restart = false, int start = 0) {
    auto item = std::make_unique<TZVSeqItemInfo>(&Doc, name, zvseqDecimal, 0, start, restart);
    TZVSeqItemInfo* raw = item.get();
    Doc.AppendItemObject({}, std::move(item));
    Doc.AddSeqItemToList(Doc.CountItems() - 1);
    return raw;
  }
};

TEST_F(SeqTest, SequencesNumberByNameAndRenumberOnRemoval) {
  TZVSeqItemInfo* a = AddSeq(u"Figure");
  AddSeq(u"Table");
  TZVSeqItemInfo* b = AddSeq(u"figure"); // names compare without regard to case
  TZVSeqItemInfo* c = AddSeq(u"Figure");
  // With restart the start value becomes the number itself, so this item gets 10 and the next one
  // of the same name gets 11.
  TZVSeqItemInfo* d = AddSeq(u"Figure", true, 10);
  TZVSeqItemInfo* e = AddSeq(u"Figure");
  EXPECT_EQ(a->LabelText, u"1");
  EXPECT_EQ(b->LabelText, u"2");
  EXPECT_EQ(c->LabelText, u"3");
  EXPECT_EQ(d->LabelText, u"10");
  EXPECT_EQ(e->LabelText, u"11");
  // Without b, which was 2, c moves down from 3 to 2. The restart at d stops the change there, so
  // e keeps 11.
  Doc.DeleteItemRange(Doc.IndexOfItemObject(b), 1);
  EXPECT_EQ(c->CounterValue, 2);
  EXPECT_EQ(e->CounterValue, 11);
  // Six items were added and one was deleted; one list serves all names, so Table is counted too.
  EXPECT_EQ(Doc.GetSeqList(false)->Count(), 5);
  // The list goes away with its items, so a caller that passes false must be ready for null.
  Doc.ClearItems();
  EXPECT_EQ(Doc.GetSeqList(false), nullptr);
}

TEST_F(SeqTest, NumberTexts) {
  // An empty name is replaced by the default one as the item is built.
  TZVSeqItemInfo s(&Doc, u"", zvseqLowerRoman, 0, 0, false);
  EXPECT_EQ(s.SequenceName, u"tzevoveve");
  s.NumberFormat = u"(%s)";
  EXPECT_EQ(s.NumberText(4), u"(iv)");
  s.NumberFormat = u"%d%s%s%x"; // a format from a file: only the first %s is filled, nothing fails
  EXPECT_EQ(s.NumberText(4), u"%div%s%x");
  s.NumberFormat.clear();
  // Roman numerals have no zero, so a question mark stands in for it, while the alphabetic types
  // below give an empty text.
  EXPECT_EQ(s.NumberText(0), u"?");
  s.SetNumberType(zvseqUpperAlpha);
  // Letters count without a zero digit: 26 is Z, 27 is AA and 28 is AB.
  EXPECT_EQ(s.NumberText(28), u"AB");
  EXPECT_EQ(s.NumberText(0), u"");
  s.SetNumberType(zvseqLowerAlpha);
  EXPECT_EQ(s.NumberText(27), u"aa");
  s.SetNumberType(zvseqDecimal);
  EXPECT_EQ(s.NumberText(-2), u"-2");
}

TEST_F(SeqTest, LabelRecordWritesParsesAndRewrites) {
  // Style 1 gets a name of its own, so that the record can later carry Heading in place of the
  // number 1.
  Sheet.TextNames = {u"Normal", u"Heading"};
  Sheet.Text.resize(2);
  TZVLabelItemInfo l(&Doc, 1, u"Line\r\ntwo \"q\"");
  l.MinimumWidth = 40;
  l.TextAlignment = zvlaCenter;
  l.KeepTextStyle = true;
  l.TrimInternalLeading = true;
  l.RawText = "name";
  const std::string rec = Write(l, false, 0);
  // CR and LF in the text are written as the bytes 1 and 2, since a real line break would end the
  // text's line early. The 7 in the header counts the lines after it: text, style, width,
  // alignment, protection, name and the extra property.
  EXPECT_EQ(rec, "-200 7 0 0 0 0 0\r\nLine\x01\x02two \"q\"\r\n1\r\n40\r\n2\r\nprotect\r\nname\r\nremoveinternalleading=1\r\n");
  TRecordRead r = Read(rec);
  ASSERT_TRUE(r.Ok);
  auto* back = static_cast<TZVLabelItemInfo*>(r.Item.get());
  EXPECT_EQ(back->LabelText, l.LabelText);
  EXPECT_TRUE(back->TrimInternalLeading);
  EXPECT_EQ(back->OwnerData, &Doc);
  // Writing the item again and comparing bytes also covers the fields not checked one by one, such
  // as the width and the alignment.
  EXPECT_EQ(Write(*back, false, 0), rec);
  // With this option the style line holds a quoted name instead of a number, and reading turns it
  // back into an index: Heading is at position 1.
  Doc.ZVFOptions |= zvfoUseStyleNames;
  const std::string named = Write(l, false, 0);
  EXPECT_NE(named.find("\r\n\"Heading\"\r\n"), std::string::npos);
  r = Read(named);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(static_cast<TZVLabelItemInfo*>(r.Item.get())->TextStyleNo, 1);
  // removeinternalleading=0 clears the flag; an unknown alignment reads as left.
  r = Read("-200 7 0 0 0 0 0\r\nx\r\n0\r\n0\r\n9\r\nno-protect\r\n\r\nremoveinternalleading=0\r\n");
  ASSERT_TRUE(r.Ok);
  back = static_cast<TZVLabelItemInfo*>(r.Item.get());
  EXPECT_FALSE(back->TrimInternalLeading);
  EXPECT_EQ(back->TextAlignment, zvlaLeft);
  EXPECT_FALSE(back->KeepTextStyle);
  // The width has to be a number, so the word in its place fails the whole read, unlike the
  // unknown alignment 9 above, which has a fallback. The header says 6 here because the extra
  // property line is left out.
  EXPECT_FALSE(Read("-200 6 0 0 0 0 0\r\nx\r\n0\r\nwide\r\n0\r\nno-protect\r\n\r\n", false).Ok);
}

TEST_F(SeqTest, SequenceRecordWritesParsesAndRewrites) {
  TZVSeqItemInfo s(&Doc, u"Figure", zvseqUpperRoman, 0, 4, true);
  s.NumberFormat = u"(%s)";
  // The counter is set by hand because the item is in no list that would number it. Neither 3 nor
  // its text III gets into the record.
  s.CounterValue = 3;
  s.UpdateNumberText();
  s.VAlign = zvvaMiddle;
  const std::string rec = Write(s, false, 0);
  // After the name come the numbering type, the restart flag and the start value, so the two 4s
  // are different fields: the type and the start.
  EXPECT_EQ(rec, "-202 10 0 0 0 0 1\r\nFigure\r\n4\r\n1\r\n4\r\n0\r\n0\r\n0\r\nno-protect\r\n\r\n(%s)\r\n");
  TRecordRead r = Read(rec);
  ASSERT_TRUE(r.Ok);
  auto* back = static_cast<TZVSeqItemInfo*>(r.Item.get());
  EXPECT_EQ(back->LabelText, u""); // a sequence gets its text only from its document's numbering
  EXPECT_EQ(back->GetNumberType(), zvseqUpperRoman);
  EXPECT_EQ(back->StartValue, 4);
  EXPECT_EQ(Write(*back, false, 0), rec);
  // An empty name reads back as the default; an unknown numbering counts in decimal.
  r = Read("-202 11 0 0 0 0 0\r\n\r\n17\r\n0\r\n0\r\n0\r\n0\r\n0\r\nno-protect\r\n\r\n\r\nremoveinternalleading=1\r\n");
  ASSERT_TRUE(r.Ok);
  back = static_cast<TZVSeqItemInfo*>(r.Item.get());
  EXPECT_EQ(back->SequenceName, u"tzevoveve");
  EXPECT_EQ(back->GetNumberType(), zvseqDecimal);
  EXPECT_TRUE(back->TrimInternalLeading);
  // Here the numbering type is not a number at all, which fails the read, whereas the unknown
  // number 17 above falls back to decimal.
  EXPECT_FALSE(Read("-202 10 0 0 0 0 0\r\nF\r\nx\r\n0\r\n0\r\n0\r\n0\r\n0\r\nno-protect\r\n\r\n\r\n", false).Ok);
}

TEST_F(SeqTest, LabelsMeasureDrawAndGiveTheirText) {
  TZVRecordingCanvas canvas;
  TZVLabelItemInfo l(&Doc, 0, u"abcd");
  l.UpdateSize(&canvas);
  // The width is asked from the canvas instead of being written down, so the expected values
  // follow whatever width it uses. They rest on all characters being equally wide.
  const int charWidth = canvas.TextExtent(u"a").cx;
  EXPECT_EQ(l.MeasuredWidth, 4 * charWidth);
  EXPECT_EQ(l.MeasuredHeight, canvas.GetTextMetrics().Height);
  l.SetMinimumWidth(100);
  // Setting the minimum width just marks the size as out of date; the new width appears after the
  // next UpdateSize.
  EXPECT_FALSE(l.SizeIsValid);
  l.UpdateSize(&canvas);
  EXPECT_EQ(l.MeasuredWidth, 100);
  l.TextAlignment = zvlaRight;
  canvas.ClearCalls();
  l.PaintAt(10, 20, &Doc, nullptr, 0, canvas);
  // The box runs from 10 to 110, and right alignment starts the text its own width to the left of
  // that edge.
  EXPECT_EQ(canvas.Calls().back(), "TextOut " + std::to_string(110 - 4 * charWidth) + ",20 abcd");
  // Without a minimum width a wider box stretches the characters: 3 extra pixels over 4 characters.
  l.SetMinimumWidth(0);
  // The canvas keeps its calls until they are cleared, and the count of text outputs below must
  // not include the earlier painting.
  canvas.ClearCalls();
  l.DrawLabelText(canvas, 0, 0, 4 * charWidth + 3, 10, &Doc, u"abcd", 0);
  std::vector<std::string> outs;
  for (const auto& c : canvas.Calls())
    if (c.rfind("TextOut", 0) == 0) outs.push_back(c);
  ASSERT_EQ(outs.size(), 1u);
  const std::string w = std::to_string(charWidth), w1 = std::to_string(charWidth + 1);
  // The three spare pixels go one each to the first three characters and the last keeps its plain
  // width, so the advances add up to the box width, 4 * charWidth + 3.
  EXPECT_EQ(outs[0], "TextOutAdv 0,0 abcd|" + w1 + "," + w1 + "," + w1 + "," + w);
  // An empty text in a wider box is drawn in place, not divided by zero characters.
  canvas.ClearCalls();
  EXPECT_NO_THROW(l.DrawLabelText(canvas, 0, 0, 30, 10, &Doc, u"", 0));
  TZVRawByteString text;
  l.GetPlainText(0, &Doc, text, 1252, true, true, u"", {});
  // The text comes as UTF-16 with the low byte first, two bytes per character. The length 8 is
  // given because the literal would otherwise end at its first zero byte.
  EXPECT_EQ(text, std::string("a\0b\0c\0d\0", 8));
  // The same variable is passed again: the call replaces its content, or the result would be 12
  // bytes long.
  l.GetPlainText(0, &Doc, text, 1252, false, true, u"", {});
  EXPECT_EQ(text, "abcd");
}

// --- nested documents ------------------------------------------------------------------------------------

struct TSlot : TZVStoreSubZVData {
  explicit TSlot(int n) : N(n) {}
  int N;
  std::unique_ptr<TZVStoreSubZVData> Duplicate() const override { return std::make_unique<TSlot>(N); }
  // Negative when this slot comes first: slot 0 against slot 1 gives -1. The cast takes for
  // granted that both positions were made by a TOwnerItem or its sub-documents.
  int Compare(const TZVStoreSubZVData& other) const override { return N - static_cast<const TSlot&>(other).N; }
};

class TOwnerItem;

// A document that lives inside an owner item. It holds plain pointers to its container and owner,
// which must outlive it. The top and the outermost document are found by asking the container,
// level by level up to the root, while the container queries answer for one level only.
class TSubDoc : public TCustomZVData {
public:
  TSubDoc(TCustomZVData* container, TOwnerItem* owner, int slot) : Container(container), Owner(owner), Slot(slot) {}
  // The items are cleared here, while the overrides of this class still apply. Once the base class
  // destructor runs, virtual calls no longer reach TSubDoc, and the container could not be found
  // through them.
  ~TSubDoc() override { ClearItems(); }
  TCustomZVData* Container;
  TOwnerItem* Owner;
  int Slot;
  int Rotation = 0;
  TCustomZVData* GetContainerData() override { return Container; }
  TCustomZVData* GetTopData() override { return Container->GetTopData(); }
  TCustomZVData* GetOuterContainerData() override { return Container; }
  TCustomZVData* GetOutermostData() override { return Container->GetOutermostData(); }
  // Defined after TOwnerItem, because passing Owner on as an item pointer needs the complete
  // class.
  int GetOwnerItemPosition(std::unique_ptr<TZVStoreSubZVData>& position) override;
  int GetContentRotation() override { return Rotation; }
  uint16_t GetStateBits() override { return 0; }
  void SetStateBits(uint16_t) override {}
};

class TOwnerItem : public TZVSimpleRectItemInfo {
  QZR_ZV_ITEM_CLASS(TOwnerItem)
public:
  explicit TOwnerItem(TCustomZVData* zvData, int subs = 2) : TZVSimpleRectItemInfo(zvData) {
    StyleNo = -60;
    // Each sub-document gets zvData as its container, so the item must be put into that same
    // document; otherwise looking up the owner's item number there would not find it.
    for (int i = 0; i < subs; ++i) Subs.push_back(std::make_unique<TSubDoc>(zvData, this, i));
  }
  std::vector<std::unique_ptr<TSubDoc>> Subs;
  // Modes 0 and 1 give the first and the last sub-document, 4 and 5 the one after and before the
  // given position. Any other mode, a step without a position or a step past either end gives null
  // and leaves position as it was. With two sub-documents, mode 4 goes from slot 0 to slot 1 and
  // then ends, since 2 is out of range.
  TCustomZVData* GetSubDocument(std::unique_ptr<TZVStoreSubZVData>& position, int mode) override {
    int n = Subs.empty() ? -1 : mode == 0 ? 0 : mode == 1 ? int(Subs.size()) - 1 : -1;
    if (mode == 4 || mode == 5) n = position ? static_cast<TSlot&>(*position).N + (mode == 4 ? 1 : -1) : -1;
    if (n < 0 || n >= int(Subs.size())) return nullptr;
    position = std::make_unique<TSlot>(n);
    return Subs[size_t(n)].get();
  }
  bool HasTrait(uint8_t n) const override { return n == 1; }
};

// The way back up from GetSubDocument: it hands out the slot within the owner and returns the
// owner's item number in the container. The number is looked up on each call, so items inserted or
// deleted before the owner do not make it stale.
int TSubDoc::GetOwnerItemPosition(std::unique_ptr<TZVStoreSubZVData>& position) {
  position = std::make_unique<TSlot>(Slot);
  return Container->IndexOfItemObject(Owner);
}

class NestedTest : public SeqTest {
public:
  NestedTest() {
    Doc.StyleSheet = &Style;
    TZVListInfo* l = Style.ListStyles()->AddStyle();
    for (int i = 0; i < 3; ++i) {
      TZVListLevel* lv = l->Levels()->AddLevel();
      lv->ListType = zvlstDecimal;
      lv->FormatString = u"%0:s.%1:s.%2:s";
    }
    Style.ListStyles()->AddStyle()->Levels()->AddLevel()->ListType = zvlstLowerAlpha;
  }
  TZVStyle Style;
};

// The owner argument is the pointer given to ForEachItemDeep as its last argument. It travels as
// void*, so the cast must name exactly the type that was passed, here the vector of items.
void CollectItems(void* owner, TCustomZVData* doc, int itemNo, bool& cont, const UnicodeString&, int) {
  static_cast<std::vector<TCustomZVItemInfo*>*>(owner)->push_back(doc->ItemObjectAt(itemNo));
  cont = true;
}

// After each of 600 random steps the lists, which are updated piece by piece, are checked against
// a full walk of the tree. A mistake is thus caught at the step that makes it, before a later step
// can cover it up, and the failure message gives the step.
TEST_F(NestedTest, RandomInsertsAndRemovalsKeepTheListsAsFromScratch) {
  // The engine's output for a fixed seed is laid down by the C++ standard, so each run takes the
  // same steps. A standard distribution could give other numbers with another library, hence the
  // plain remainder in pick.
  std::mt19937 rng(26);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const UnicodeString names[] = {u"Figure", u"figure", u"Table", u"@footnote@"};
  for (int step = 0; step < 600; ++step) {
    // The documents of the tree: the root and every sub-document of its owner items.
    std::vector<TCustomZVData*> docs{&Doc};
    // This is gathered anew on every step, because deleting an owner item destroys its
    // sub-documents and an older pointer would dangle.
    for (int i = 0; i < Doc.CountItems(); ++i)
      if (auto* o = dynamic_cast<TOwnerItem*>(Doc.ItemObjectAt(i)))
        for (auto& s : o->Subs) docs.push_back(s.get());
    TCustomZVData* doc = docs[size_t(pick(int(docs.size())))];
    const int action = pick(10);
    // An empty document gets an insert whatever the action is: there is nothing to delete, and
    // pick(0) would divide by zero.
    if (action < 4 || doc->CountItems() == 0) {
      std::unique_ptr<TCustomZVItemInfo> item;
      // Kind 4, the owner item, is drawn for the root only. The tree therefore has at most two
      // levels, and the scan of the root above finds every document.
      const int kind = pick(doc == &Doc ? 5 : 4);
      if (kind == 0) item = std::make_unique<TZVSeqItemInfo>(doc, names[pick(4)], zvseqDecimal, 0, 5, pick(5) == 0);
      else if (kind == 1) item = std::make_unique<TZVMarkerItemInfo>(doc, pick(2), pick(4), 7, pick(6) == 0);
      else if (kind == 4) item = std::make_unique<TOwnerItem>(doc);
      else item = std::make_unique<TZVTabItemInfo>(doc);
      const int at = pick(doc->CountItems() + 1);
      TCustomZVItemInfo* raw = item.release();
      doc->Items().InsertWithText(at, {}, raw);
      // Both calls are made whatever was inserted, so each must leave its list alone when the item
      // is of another kind.
      doc->AddSeqItemToList(at);
      doc->AddMarkerToList(at);
    } else {
      doc->DeleteItemRange(pick(doc->CountItems()), 1);
    }
    // From scratch: the items in document order, numbered independently.
    std::vector<TCustomZVItemInfo*> all;
    // True means the walk ran to its end, so the vector holds the items of the whole tree.
    ASSERT_TRUE(Doc.ForEachItemDeep(CollectItems, u"", 0, &all));
    std::vector<TZVSeqItemInfo*> seqs;
    std::vector<TZVMarkerItemInfo*> markers;
    for (auto* it : all) {
      if (auto* s = dynamic_cast<TZVSeqItemInfo*>(it)) seqs.push_back(s);
      if (auto* m = dynamic_cast<TZVMarkerItemInfo*>(it)) markers.push_back(m);
    }
    TZVSeqList* seqList = Doc.GetSeqList(false);
    ASSERT_EQ(seqList == nullptr, seqs.empty()) << step;
    std::map<UnicodeString, int> counters;
    for (size_t i = 0; i < seqs.size(); ++i) {
      ASSERT_EQ(seqList->Get(int(i)), seqs[i]) << step;
      // Figure and figure share one counter, but the map tells upper and lower case apart, so the
      // two are brought to one key here.
      UnicodeString key = seqs[i]->SequenceName == u"figure" ? u"Figure" : seqs[i]->SequenceName;
      // Without restart the first item of a name gets 1, although its start value is 5. Figure,
      // figure with restart and Figure again therefore give 1, 5 and 6.
      const int expected = seqs[i]->RestartNumbering ? seqs[i]->StartValue : counters.count(key) ? counters[key] + 1 : 1;
      counters[key] = expected;
      ASSERT_EQ(seqs[i]->CounterValue, expected) << step;
      ASSERT_EQ(seqs[i]->LabelText, IntToStr(expected)) << step;
    }
    TZVMarkerList* markerList = Doc.GetMarkerList(false);
    ASSERT_EQ(markerList == nullptr, markers.empty()) << step;
    if (!markerList) continue;
    ASSERT_EQ(markerList->Count(), int(markers.size()));
    // Marker numbers are not worked out independently. Their numbers and texts are put aside, a
    // recount is run, and nothing may differ afterwards: the updates made step by step must
    // already agree with a full recount.
    std::vector<std::pair<int, UnicodeString>> kept;
    for (size_t i = 0; i < markers.size(); ++i) {
      ASSERT_EQ(markerList->Get(int(i)), markers[i]) << step;
      kept.emplace_back(markers[i]->MarkerNumber, markers[i]->MarkerText);
    }
    // One recount from the first marker of a list style is enough for that style, hence the break
    // after it.
    for (int list = 0; list < 2; ++list)
      for (int i = 0; i < markerList->Count(); ++i)
        if (markerList->Get(i)->ListIndex == list) {
          RecalcMarkerCounters(*markerList, i, &Style);
          break;
        }
    for (size_t i = 0; i < markers.size(); ++i) {
      ASSERT_EQ(markers[i]->MarkerNumber, kept[i].first) << step;
      ASSERT_EQ(markers[i]->MarkerText, kept[i].second) << step;
    }
  }
  // Clearing the root must also take out the entries of items inside sub-documents, or the lists
  // would not end here.
  Doc.ClearItems();
  EXPECT_EQ(Doc.GetSeqList(false), nullptr);
  EXPECT_EQ(Doc.GetMarkerList(false), nullptr);
}

TEST_F(NestedTest, SequenceInsideASubDocumentTakesItsPlaceInTheRootList) {
  TZVSeqItemInfo* a = AddSeq(u"Figure");
  auto owner = std::make_unique<TOwnerItem>(&Doc);
  TOwnerItem* o = owner.get();
  Doc.AppendItemObject({}, std::move(owner));
  TZVSeqItemInfo* c = AddSeq(u"Figure");
  // The new item stands between a and c in document order but is entered after c was numbered, so
  // c has to move from 2 to 3.
  o->Subs[1]->AppendItemObject({}, std::make_unique<TZVSeqItemInfo>(o->Subs[1].get(), u"Figure", zvseqDecimal, 0, 0, false));
  o->Subs[1]->AddSeqItemToList(0);
  auto* b = static_cast<TZVSeqItemInfo*>(o->Subs[1]->ItemObjectAt(0));
  EXPECT_EQ(a->CounterValue, 1);
  EXPECT_EQ(b->CounterValue, 2);
  EXPECT_EQ(c->CounterValue, 3);
  EXPECT_EQ(Doc.GetSeqList(false)->IndexOf(b), 1);
  // The search backwards from the second sub-document passes the first one and then the root.
  o->Subs[0]->AppendItemObject({}, std::make_unique<TZVTabItemInfo>(o->Subs[0].get()));
  EXPECT_EQ(o->Subs[1]->FindPrevSeqItem(-1), a);
  // A position inside a cell comes after the owner item itself; unrelated trees cannot be compared.
  EXPECT_LT(Doc.ComparePositions(1, o->Subs[0].get(), 0), 0);
  // Both positions lie under the same owner item, so the slots decide: 1 comes after 0.
  EXPECT_GT(o->Subs[1]->ComparePositions(0, o->Subs[0].get(), 0), 0);
  TTestDoc other;
  // A try block is used because the message is checked too; FAIL covers the case that nothing is
  // thrown.
  try {
    Doc.ComparePositions(0, &other, 0);
    FAIL();
  } catch (const EZevoVeveError& e) {
    EXPECT_EQ(e.Message(), u"Error when comparing positions in the document");
  }
  // SetListMarker on a paragraph that starts with a full-line item answers -1.
  EXPECT_EQ(Doc.SetListMarker(1, 0, 0, 1, 0, false), -1);
}

// Counts its calls and ends the walk at item 0 of a document that has a container, that is, inside
// a sub-document. Items of the root let it go on.
void StopInside(void* owner, TCustomZVData* doc, int itemNo, bool& cont, const UnicodeString&, int) {
  auto* seen = static_cast<int*>(owner);
  ++*seen;
  cont = !(doc->GetContainerData() && itemNo == 0);
}

TEST_F(NestedTest, WalkStopsInsideASubDocument) {
  auto owner = std::make_unique<TOwnerItem>(&Doc);
  owner->Subs[0]->AppendItemObject({}, std::make_unique<TZVTabItemInfo>(owner->Subs[0].get()));
  Doc.AppendItemObject({}, std::move(owner));
  Doc.AppendItemObject({}, std::make_unique<TZVTabItemInfo>(&Doc));
  int seen = 0;
  EXPECT_FALSE(Doc.ForEachItemDeep(StopInside, u"", 0, &seen));
  // The owner item is the first call and the tab inside it the second. The stop must also end the
  // walk of the root, or the last tab would make it three.
  EXPECT_EQ(seen, 2);
}

TEST_F(NestedTest, SetListMarkerPutsAndUpdatesAMarker) {
  Doc.AppendUnicodeTextItem(u"one", 0, 0);
  Doc.AppendUnicodeTextItem(u"two", 0, 0);
  // The result is the item number of the marker. It goes in front of the text and takes over the
  // start of the paragraph, so the text behind it then continues that paragraph.
  EXPECT_EQ(Doc.SetListMarker(0, 0, 0, 1, -1, false), 0);
  EXPECT_EQ(Doc.SetListMarker(5, 0, 0, 1, -1, false), 3); // outside: appended at the end
  Doc.AppendUnicodeTextItem(u"three", 0, 0);
  auto* m1 = static_cast<TZVMarkerItemInfo*>(Doc.ItemObjectAt(0));
  auto* m2 = static_cast<TZVMarkerItemInfo*>(Doc.ItemObjectAt(3));
  EXPECT_TRUE(Doc.ItemObjectAt(1)->GetContinuesPara());
  // This marker was also given the start value 1, but without the last flag it counts on from the
  // first.
  EXPECT_EQ(m2->MarkerNumber, 2);
  // Item 1 is the text behind the first marker. With the last flag set the start value counts, so
  // that marker becomes 4 and the next one follows with 5.
  EXPECT_EQ(Doc.SetListMarker(1, 0, 0, 4, -1, true), 0); // updates the paragraph's marker
  EXPECT_EQ(m1->MarkerNumber, 4);
  EXPECT_EQ(m2->MarkerNumber, 5);
  int list, level, start;
  bool reset;
  EXPECT_EQ(Doc.GetListMarkerInfo(1, list, level, start, reset), 0);
  EXPECT_TRUE(reset);
  EXPECT_EQ(start, 4);
  // Item 2 is a paragraph without a marker, which is answered with -1.
  EXPECT_EQ(Doc.GetListMarkerInfo(2, list, level, start, reset), -1);
  EXPECT_FALSE(Doc.ItemIsHidden(0));
  // Item 4 is the text behind the second marker; with it gone, nothing follows that marker any
  // more.
  Doc.DeleteItemRange(4, 1);
  EXPECT_TRUE(Doc.ItemIsHidden(3)); // a marker at the end of the document
}

// New markers skip the search of the list for themselves: each must still land there once, in document order,
// also when one goes between others whose remembered positions it makes stale.
TEST_F(NestedTest, NewMarkersEnterTheListOnceInDocumentOrder) {
  for (const char16_t* text : {u"one", u"two", u"three", u"four"}) Doc.AppendUnicodeTextItem(text, 0, 0);
  // The order of these calls matters: before the last text, then at the front, then at the end.
  // The document then reads marker, one, two, three, marker, four, marker, which makes "three"
  // item 3 for the next call.
  Doc.SetListMarker(3, 0, 0, 1, -1, false);
  Doc.SetListMarker(0, 0, 0, 1, -1, false);
  Doc.SetListMarker(99, 0, 0, 1, -1, false);
  Doc.SetListMarker(3, 0, 0, 1, -1, false); // "three", between the first two markers
  Doc.SetListMarker(0, 0, 0, 1, -1, false); // the first one's paragraph: updated, not added
  std::vector<TZVMarkerItemInfo*> inDoc;
  for (int i = 0; i < Doc.CountItems(); ++i)
    if (auto* m = dynamic_cast<TZVMarkerItemInfo*>(Doc.ItemObjectAt(i))) inDoc.push_back(m);
  ASSERT_EQ(inDoc.size(), 4u);
  TZVMarkerList* list = Doc.GetMarkerList(false);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list->Get(i), inDoc[size_t(i)]) << i;
    EXPECT_EQ(MarkerListIndexOf(inDoc[size_t(i)], list), i) << i;
    // All were asked for with start 1 and no reset, so they count 1 to 4 by their place in the
    // document, not by when they were made.
    EXPECT_EQ(inDoc[size_t(i)]->MarkerNumber, i + 1) << i;
  }
  // Removing one takes exactly its own entry out.
  Doc.RemoveMarkerFromList(inDoc[1], false);
  EXPECT_EQ(list->Count(), 3);
  EXPECT_EQ(list->IndexOf(inDoc[1]), -1);
  EXPECT_EQ(inDoc[2]->MarkerNumber, 2);
}

} // namespace

namespace {

TEST_F(NestedTest, EffectiveRotationSumsTheChain) {
  auto owner = std::make_unique<TOwnerItem>(&Doc, 1);
  TSubDoc* outer = owner->Subs[0].get();
  Doc.AppendItemObject({}, std::move(owner));
  // The inner item is built for the outer sub-document and then appended to it, which gives a
  // chain of root, outer and cell.
  auto inner = std::make_unique<TOwnerItem>(outer, 1);
  TSubDoc* cell = inner->Subs[0].get();
  outer->AppendItemObject({}, std::move(inner));
  outer->Rotation = 3;
  cell->Rotation = 1;
  // Rotations are quarter turns added up modulo 4: 3 + 1 gives 0, and further down 3 + 2 gives 1.
  EXPECT_EQ(cell->GetEffectiveRotation(false), 0); // 90 inside 270 is upright
  EXPECT_FALSE(cell->IsEffectivelySideways());
  // These two look at the document's own rotation, 1, and not at the sum of the chain.
  EXPECT_TRUE(cell->IsRotatedSideways());
  EXPECT_TRUE(cell->HasRotation());
  cell->Rotation = 2;
  EXPECT_EQ(cell->GetEffectiveRotation(false), 1);
  EXPECT_FALSE(Doc.HasRotation());
  EXPECT_EQ(Doc.FindTopItemHolding(cell->Owner, 0), 0);
  cell->AppendItemObject({}, std::make_unique<TZVTabItemInfo>(cell));
  EXPECT_EQ(Doc.FindTopItemHolding(cell->ItemObjectAt(0), 0), 0);
  // A search that begins at item 1 passes by item 0, which holds the tab, and so finds nothing.
  EXPECT_EQ(Doc.FindTopItemHolding(cell->ItemObjectAt(0), 1), -1);
}

TEST_F(NestedTest, JoiningTextItems) {
  TFontInfo* normal = Style.TextStyles()->GetItem(0);
  (void)normal;
  while (Style.TextStyles()->Count() < 2) Style.TextStyles()->Add();
  // Style 1 forbids joining, which keeps x and y apart although they share a style and a
  // paragraph.
  Style.TextStyles()->GetItem(1)->Protection = zvprConcateProtect;
  Doc.AppendUnicodeTextItem(u"ab", 0, 0);
  // The paragraph number -1 makes the item continue the paragraph before it, a condition for
  // joining.
  Doc.AppendUnicodeTextItem(u"cd", 0, -1);
  Doc.AppendItemObject({}, std::make_unique<TZVTabItemInfo>(&Doc));
  Doc.AppendUnicodeTextItem(u"", 0, -1);
  Doc.AppendUnicodeTextItem(u"ef", 0, -1);
  Doc.AppendUnicodeTextItem(u"gh", 0, 0);    // a new paragraph stays apart
  Doc.AppendUnicodeTextItem(u"x", 1, -1);
  Doc.AppendUnicodeTextItem(u"y", 1, -1);    // concatenation-protected
  // Eight items become six: cd joins ab, and the empty item joins ef. The tab between them is no
  // text and stops the joining there.
  Doc.JoinAllItems();
  ASSERT_EQ(Doc.CountItems(), 6);
  EXPECT_EQ(Doc.ItemTextAt(0), u"abcd");
  EXPECT_EQ(Doc.ItemTextAt(2), u"ef");
  EXPECT_EQ(Doc.ItemTextAt(3), u"gh");
  EXPECT_EQ(Doc.ItemTextAt(5), u"y");
}

TEST_F(NestedTest, AnEmptyItemsCheckpointIsNeverLost) {
  Doc.AppendUnicodeTextItem(u"ab", 0, 0);
  // A pending checkpoint goes to the next item appended, here the empty one.
  Doc.SetPendingCheckpoint(u"gone", false, u"");
  Doc.AppendUnicodeTextItem(u"", 0, -1);
  ASSERT_NE(Doc.ItemObjectAt(1)->Checkpoint, nullptr);
  Doc.JoinAllItems();
  ASSERT_EQ(Doc.CountItems(), 1);
  ASSERT_NE(Doc.ItemObjectAt(0)->Checkpoint, nullptr); // moved to the kept item
  EXPECT_EQ(Doc.ItemObjectAt(0)->Checkpoint->Name, u"gone");
  EXPECT_EQ(Doc.CheckpointCount, 1);
  // When the kept item has a checkpoint of its own, both items stay.
  Doc.SetPendingCheckpoint(u"second", false, u"");
  Doc.AppendUnicodeTextItem(u"", 0, -1);
  Doc.JoinAllItems();
  EXPECT_EQ(Doc.CountItems(), 2);
  EXPECT_EQ(Doc.CheckpointCount, 2);
}

} // namespace
