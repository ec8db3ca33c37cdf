// The ZVF writer's records, and round trips of random documents of every item kind through the writer
// and the reader in both forms, with and without style names.
#include "tests/document/support/ZVFTestSupport.h"

#include "document/model/ZVDocParams.h"
#include "document/model/ZVItemBreakTab.h"
#include "document/model/ZVItemBullet.h"
#include "document/model/ZVItemControl.h"
#include "document/model/ZVItemRect.h"
#include "document/model/ZVLabelItem.h"
#include "document/model/ZVMarker.h"
#include "document/model/ZVSeqItem.h"
#include "document/table/ZVTable.h"
#include "tests/document/support/ItemTestSupport.h"

#include "platform/CodePages.h"

#include <random>

using namespace qzr;
using namespace qzrtest;
using namespace std::string_literals;

namespace {

// Sets up the sheet that both the exact records and the random documents are written against: text
// style 1 keeps bytes, and two list styles, one of them named, are there for the markers. The
// callback finds the image list for the bullets.
class ZVFWriter : public TZVFTest {
public:
  ZVFWriter() {
    Sheet.TextStyles()->GetItem(1)->Unicode = false;
    Sheet.ListStyles()->AddStyle();
    Sheet.ListStyles()->AddStyle()->StyleName = u"Second list";
    Doc.OnZVFImageListNeeded = [this](TCustomZVData*, int tag, TCustomImageList*& list) {
      // A bullet's image list is looked up by tag. For a different tag the list is left as the
      // caller passed it.
      if (tag == Images.Tag) list = &Images;
    };
  }
  // The random bullets take their images from this list, with indexes 0 to 4.
  TTestImageList Images{7, 5, 16, 12};
};

// Not even the version line is written. The reader takes an empty stream as an empty document, so
// this still reads back.
TEST_F(ZVFWriter, AnEmptyDocumentWritesNothing) { EXPECT_EQ(Save(), ""); }

TEST_F(ZVFWriter, WordsOfOneFormatShareARecordUnlessACheckpointStandsBetween) {
  for (const char* w : {"a", "b", "c"}) Doc.AppendTextItem(w, 1, 0);
  // Three items become one record whose line count is 3, since style, paragraph and tag are the
  // same.
  EXPECT_EQ(Save(), "-8 1 3 1\r\n1 3 0 0 0 0\r\na\r\nb\r\nc\r\n");
  TZVFDoc d(Sheet);
  d.AppendTextItem("a", 1, 0);
  d.SetPendingCheckpoint(u"cp", false, u"");
  d.AppendTextItem("b", 1, 0);
  d.AppendTextItem("c", 1, 0);
  // The checkpoint record has to stand directly before its item, which splits the words into a
  // record of one and a record of two.
  EXPECT_EQ(Save(d), "-8 1 3 1\r\n1 1 0 0 0 0\r\na\r\n-2 1 0 0 0 0 0 0\r\ncp\r\n1 2 0 0 0 0\r\nb\r\nc\r\n");
  TZVFDoc r(Sheet);
  EXPECT_TRUE(Load(r, Save(d)));
  EXPECT_EQ(ListZVFDocument(r), ListZVFDocument(d));
}

TEST_F(ZVFWriter, AContinuingItemStandsAloneWithParagraphMinusOne) {
  Doc.AppendTextItem("a", 1, 0);
  Doc.AppendTextItem("b", 1, -1);
  Doc.AppendTextItem("c", 1, 0);
  // The first and the last item have the same format but cannot share a record, because the
  // continuing one lies between them.
  EXPECT_EQ(Save(), "-8 1 3 1\r\n1 1 0 0 0 0\r\na\r\n1 1 -1 1 0 0\r\nb\r\n1 1 0 0 0 0\r\nc\r\n");
}

TEST_F(ZVFWriter, Utf16TextIsHexadecimalInTextFormAndRawInBinary) {
  Doc.AppendUnicodeTextItem(u"ab", 0, 0);
  EXPECT_EQ(Save(), "-8 1 3 1\r\n0 1 0 8 3 0\r\n61006200\r\n");
  Doc.ZVFOptions = zvfoSaveBinary;
  // Raw UTF-16 lines with mode 0, ended by the bytes 29 20 of U+2029 in place of CR LF. The s
  // suffix keeps the NULs of the expected text.
  EXPECT_EQ(Save(), "-8 1 3 1\r\n0 1 0 8 0 0\r\na\0b\0\x29\x20"s);
}

TEST_F(ZVFWriter, TheEndCheckpointIsWrittenWhateverTheLastItem) {
  Doc.AppendTextItem("text", 1, 0);
  Doc.SetPendingCheckpoint(u"end", true, u"t");
  EXPECT_EQ(Save(), "-8 1 3 1\r\n1 1 0 0 0 0\r\ntext\r\n-2 1 0 0 0 \"t\" 1 0\r\nend\r\n");
  TZVFDoc r(Sheet);
  EXPECT_TRUE(Load(r, Save()));
  ASSERT_NE(r.PendingCheckpoint, nullptr);
  EXPECT_EQ(r.PendingCheckpoint->Name, u"end");
  // The pending checkpoint is part of the count, though no item has it.
  EXPECT_EQ(r.CheckpointCount, 1);
}

// A document whose save bounds the test sets, as a selection would.
class TBoundedDoc : public TZVFDoc {
public:
  using TZVFDoc::TZVFDoc;
  // In order, the first item with its offset, then the last item with its offset. In a text item
  // an offset counts from 1 and stands before that character; for other items 0 is before and 1
  // after.
  TZVSaveBounds Bounds;
  // The writer asks for its bounds here, so a test sets them without a selection in a view.
  TZVSaveBounds GetSaveBounds() override { return Bounds; }
};

TEST_F(ZVFWriter, ASelectionInsideOneTextItemIsThatPart) {
  TBoundedDoc d(Sheet);
  d.AppendTextItem("abcd", 1, 0);
  // From before b to before d, which is "bc". The part starts inside the paragraph, so it is
  // written with paragraph -1; from offset 1, as below, it keeps paragraph 0.
  d.Bounds = {0, 2, 0, 4, false};
  EXPECT_EQ(Save(d, false, nullptr, nullptr, 1), "-8 1 3 1\r\n1 1 -1 0 0 0\r\nbc\r\n");
  d.Bounds = {0, 1, 0, 3, false};
  EXPECT_EQ(Save(d, false, nullptr, nullptr, 1), "-8 1 3 1\r\n1 1 0 0 0 0\r\nab\r\n");
}

TEST_F(ZVFWriter, ASelectionOverItemsCutsTheFirstAndTheLast) {
  TBoundedDoc d(Sheet);
  d.AppendTextItem("abc", 1, 0);
  d.AppendTextItem("def", 1, 0);
  d.AppendTextItem("ghi", 1, 0);
  // From before c in the first item to before h in the last: "c", all of "def", and "g". Each gets
  // a record of its own though the three have the same format.
  d.Bounds = {0, 3, 2, 2, false};
  EXPECT_EQ(Save(d, false, nullptr, nullptr, 1),
            "-8 1 3 1\r\n1 1 -1 0 0 0\r\nc\r\n1 1 0 0 0 0\r\ndef\r\n1 1 0 0 0 0\r\ng\r\n");
}

// A break that notes the page part the writer hands it.
class TPartNotingBreak : public TZVBreakItemInfo {
public:
  using TZVBreakItemInfo::TZVBreakItemInfo;
  // Not owned, and shared by all breaks of a document so that the parts come in writing order. It
  // must be set before the document is written.
  std::vector<const void*>* Seen = nullptr;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& text, int paraNo, int itemNo) override {
    Seen->push_back(part);
    // The record itself is written as for a plain break, so noting the part does not change the
    // output.
    TZVBreakItemInfo::WriteZVF(stream, zvData, forceContinuePara, part, text, paraNo, itemNo);
  }
};

TEST_F(ZVFWriter, APrintedPartsFirstAndLastItemsAreWrittenWithTheirParts) {
  TBoundedDoc d(Sheet);
  std::vector<const void*> seen;
  auto addBreak = [&] {
    auto b = std::make_unique<TPartNotingBreak>(&d);
    b->Seen = &seen;
    d.AppendItemObject({}, std::move(b));
  };
  addBreak();
  d.AppendTextItem("abcdef", 1, 0);
  addBreak();
  // Told apart by their addresses alone; the test does not look into them.
  const TZVMultiDrawItemPart first, last;
  struct Case {
    TZVSaveBounds Bounds;
    std::vector<const void*> Parts;
    // Searched for in the output and not compared with all of it, since the breaks write records
    // too. Where it is empty, the case is checked by its parts alone.
    std::string Items; // what follows the version line
  } cases[] = {
      // the parts stand for their items and the text between is cut as the bounds say
      {{0, 0, 2, 1, false, &first, &last}, {&first, &last}, "1 1 0 0 0 0\r\nabcdef\r\n"},
      {{0, 0, 1, 4, false, &first, nullptr}, {&first}, "1 1 0 0 0 0\r\nabc\r\n"},
      {{1, 3, 2, 1, false, nullptr, &last}, {&last}, "1 1 0 0 0 0\r\ncdef\r\n"},
      // one item cut at both ends is written once, with its part
      {{2, 0, 2, 1, false, &first, &first}, {&first}, ""},
      {{0, 0, 0, 1, false, nullptr, nullptr}, {nullptr}, ""},
  };
  for (const Case& c : cases) {
    // The breaks add to the same list in every case, so it has to start empty.
    seen.clear();
    d.Bounds = c.Bounds;
    const std::string out = Save(d, false, nullptr, nullptr, 2);
    EXPECT_EQ(seen, c.Parts) << c.Items;
    EXPECT_NE(out.find(c.Items), std::string::npos) << out;
  }
}

// UTF-16 text holding what ends or splits a ZVF line reads back whole in either form. In binary ZVF a
// record whose text holds U+2029 is written in the hexadecimal form of text ZVF (save mode 3); other
// records keep their raw lines, and a NUL is "?" in both forms.
TEST_F(ZVFWriter, AwkwardCharactersInUtf16TextReadBack) {
  struct Case {
    UnicodeString Text;
    // Differs from Text in one case, the NUL that comes back as a question mark.
    UnicodeString Back;
  };
  const Case cases[] = {
      {u"\u2029", u"\u2029"},
      {u"a\u2029b", u"a\u2029b"},
      {u"ab\u2029\u2029", u"ab\u2029\u2029"},
      {u"\r\n", u"\r\n"},
      {u"a\rb\nc", u"a\rb\nc"},
      {u"\u2028\u0085\u000B\u000C", u"\u2028\u0085\u000B\u000C"},
      {u"\u0001\u0002", u"\u0001\u0002"},
      {u"\u2900\u4120", u"\u2900\u4120"}, // the bytes 29 20 across two characters
      {u"\u2920\u2920", u"\u2920\u2920"},
      {u"\uFEFF\uFFFE\uFFFF", u"\uFEFF\uFFFE\uFFFF"},
      {u"\U0001F600\xD800", u"\U0001F600\xD800"},
      {u"-8 1 3 1", u"-8 1 3 1"},
      {u"", u""},
      {UnicodeString(u"a\0b", 3), u"a?b"},
  };
  for (TZVFOptions form : {TZVFOptions(0), zvfoSaveBinary})
    for (const Case& k : cases) {
      const std::string what = std::to_string(form) + " case " + std::to_string(&k - cases);
      TZVFDoc d(Sheet);
      d.ZVFOptions = form;
      // One record of three items, then a record of another kind and one of 8-bit text.
      d.AppendUnicodeTextItem(u"x", 0, 0);
      // Placed between x and y, so a text that ended its line early would also shift the item
      // after it.
      d.AppendUnicodeTextItem(k.Text, 0, 0);
      d.AppendUnicodeTextItem(u"y", 0, 0);
      // The same text in a record of another kind, so the label's own way of writing it is tested
      // too.
      d.AppendItemObject({}, std::make_unique<TZVLabelItemInfo>(&d, 0, k.Text));
      d.AppendTextItem("tail", 1, 0);
      TZVFDoc r(Sheet);
      ASSERT_TRUE(Load(r, Save(d))) << what;
      // Five items show that no text was split into two items or joined with the next.
      ASSERT_EQ(r.ItemCount(), 5) << what;
      EXPECT_EQ(r.GetItemText(1), k.Back) << what;
      EXPECT_EQ(r.GetItemText(2), u"y");
      // Reads correctly only if the reader left the label's record at exactly the right byte.
      EXPECT_EQ(r.GetItemText(4), u"tail");
    }
  Doc.ZVFOptions = zvfoSaveBinary;
  Doc.AppendUnicodeTextItem(u"x", 0, 0);
  Doc.AppendUnicodeTextItem(u"a\u2029b", 0, 0);
  Doc.AppendUnicodeTextItem(u"y", 0, 1);
  // The three-unit text a, U+2029, b turns the whole record to hexadecimal, so x beside it is
  // written as 7800. The y has another paragraph style, hence its own record, which stays raw.
  EXPECT_EQ(Save(), "-8 1 3 1\r\n0 2 0 8 3 0\r\n7800\r\n610029206200\r\n0 1 1 8 0 0\r\ny\0\x29\x20"s);
  // A selection that cuts the item keeps the separator too.
  TBoundedDoc part(Sheet);
  part.ZVFOptions = zvfoSaveBinary;
  part.AppendUnicodeTextItem(u"ab\u2029cd", 0, 0);
  // From before the second character to before the fifth: b, the separator and c.
  part.Bounds = {0, 2, 0, 5, false};
  TZVFDoc r(Sheet);
  ASSERT_TRUE(Load(r, Save(part, false, nullptr, nullptr, 1)));
  EXPECT_EQ(r.GetItemText(0), u"b\u2029c");
}

// --- random documents of every item kind ---

std::unique_ptr<TGraphic> SmallBitmap(int w) {
  auto b = std::make_unique<TBitmap>();
  b->SetSize(w, 2);
  return b;
}

// Appends one item, or two for a list marker. Every choice comes from rng, so a seed gives the
// same document again, and adding a draw changes what each seed builds.
void AddRandomItem(TCustomZVData& d, std::mt19937& rng, int depth, TCustomImageList& images) {
  // A plain remainder, as the results of the standard distributions may differ between libraries
  // while those of mt19937 are fixed.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int n = d.CountItems();
  TCustomZVItemInfo* last = n > 0 ? d.ItemObjectAt(n - 1) : nullptr;
  // An item may continue the paragraph only when one stands before it and that one does not have
  // trait 1.
  const bool mayContinue = last && !last->HasTrait(1);
  int para = pick(2);
  if (mayContinue && pick(3) == 0) para = -1;
  // Kind 12 is the table and is drawn at depth 0 alone, so a table in a cell does not occur and
  // the recursion ends.
  const int kind = pick(depth > 0 ? 12 : 13);
  const int style = pick(6);
  auto place = [&](std::unique_ptr<TCustomZVItemInfo> item, bool fullLine) {
    // An item that takes a full line cannot continue a paragraph, so -1 becomes 0 for it.
    item->ParaNo = fullLine && para == -1 ? 0 : para;
    if (pick(4) == 0) item->Tag = u"tag " + UnicodeString(1, char16_t(u'a' + pick(3)));
    // A tab's record has no lines, so it keeps no hint.
    if (pick(5) == 0 && item->StyleNo != zvsTab) item->Hint = u"hint \"q\"";
    // A page break is set only on an item that starts a paragraph.
    if (!fullLine && item->ParaNo != -1 && pick(5) == 0) item->SetPageBreakBefore(true);
    // Set before the item is appended, which is how the checkpoint comes to belong to it.
    if (pick(6) == 0) d.SetPendingCheckpoint(u"cp" + UnicodeString(1, char16_t(u'0' + pick(9))), pick(2), u"");
    d.AppendItemObject({}, std::move(item));
  };
  switch (kind) {
  case 0:
  case 1:
  case 2: {
    if (pick(6) == 0) d.SetPendingCheckpoint(u"c\u00E9", true, u"\u00FCtag");
    // Includes an empty text, a quote, and characters that may not exist in the 8-bit code page.
    // For style 1 they are converted before the item is stored, so a loss there is the same on
    // both sides of the comparison.
    static const char16_t* words[] = {u"abc", u"d\u00E9f", u"\u4E2D\u6587", u"", u"x y", u"q\"uote"};
    const UnicodeString w = words[pick(6)];
    if (style == 1)
      d.AppendTextItem(UnicodeToAnsi(w), 1, para);
    else
      d.AppendUnicodeTextItem(w, style, para);
    if (pick(4) == 0) d.ItemObjectAt(d.CountItems() - 1)->Tag = u"t";
    break;
  }
  case 3: place(std::make_unique<TZVBreakItemInfo>(&d, uint8_t(1 + pick(3)), uint8_t(pick(2)), 0x123456), true); break;
  case 4: place(std::make_unique<TZVGraphicItemInfo>(&d, TZVVAlign(pick(3)), SmallBitmap(1 + pick(3))), false); break;
  case 5: place(std::make_unique<TZVHotGraphicItemInfo>(&d, TZVVAlign(0), SmallBitmap(2)), false); break;
  case 6: place(std::make_unique<TZVBulletItemInfo>(&d, TZVVAlign(0), &images, pick(5)), false); break;
  case 7: {
    auto t = std::make_unique<TZVTabItemInfo>(&d);
    t->TextStyleNo = style;
    place(std::move(t), false);
    break;
  }
  case 8: place(std::make_unique<TZVLabelItemInfo>(&d, style, u"label " + UnicodeString(1, char16_t(u'0' + pick(9)))), false); break;
  case 9: place(std::make_unique<TZVSeqItemInfo>(&d, u"fig", zvseqDecimal, style, 1 + pick(3), pick(2)), false); break;
  case 10: {
    auto c = std::make_unique<TZVControlItemInfo>(&d);
    c->Control = std::make_unique<TZVPlaceholderControl>(u"TButton");
    place(std::move(c), false);
    break;
  }
  case 11: {
    // A list marker starts its paragraph and has text after it.
    auto m = std::make_unique<TZVMarkerItemInfo>(&d, pick(2), pick(2), 1 + pick(2), pick(2));
    m->ParaNo = pick(2);
    d.AppendItemObject({}, std::move(m));
    // The reader adds a text after a marker that ends the document; without this item the document
    // read back would have one more than the one written.
    d.AppendUnicodeTextItem(u"item", 0, -1);
    break;
  }
  default: {
    auto t = std::make_unique<TZVTableItemInfo>(1 + pick(2), 1 + pick(2), &d);
    for (int r = 0; r < t->GetRowCount(); ++r)
      for (int c = 0; c < t->GetColumnCount(); ++c) {
        TZVTableCellData* cell = t->GetCells(r, c);
        if (!cell) continue;
        // Up to two items for each cell; with none drawn the cell stays as the table made it.
        for (int k = pick(3); k > 0; --k) AddRandomItem(*cell, rng, depth + 1, images);
      }
    place(std::move(t), true);
    break;
  }
  }
}

struct TRoundTrip {
  TZVFOptions Options;
};

class ZVFRoundTrip : public ZVFWriter, public ::testing::WithParamInterface<TZVFOptions> {};

TEST_P(ZVFRoundTrip, ReadOfWriteListsAsTheDocumentAndWriteOfReadGivesTheBytes) {
  // The bodies are saved in every form, so the four parameters differ only in binary and in style
  // names.
  const TZVFOptions options = GetParam() | zvfoSavePicturesBody | zvfoSaveControlsBody;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    // Seeded anew for each document, so a failing one can be built again from the seed in its
    // message.
    std::mt19937 rng(seed);
    TZVFDoc d(Sheet);
    // Both documents need the callback, or the bullets would have no image list.
    d.OnZVFImageListNeeded = Doc.OnZVFImageListNeeded;
    d.ZVFOptions = options;
    const int count = 1 + static_cast<int>(rng() % 25);
    for (int i = 0; i < count; ++i) AddRandomItem(d, rng, 0, Images);
    if (rng() % 4 == 0) d.SetPendingCheckpoint(u"end", false, u"");
    const std::string bytes = Save(d);
    TZVFDoc r(Sheet);
    r.OnZVFImageListNeeded = Doc.OnZVFImageListNeeded;
    r.ZVFOptions = options;
    ASSERT_TRUE(Load(r, bytes)) << "seed " << seed;
    EXPECT_EQ(ListZVFDocument(r), ListZVFDocument(d)) << "seed " << seed;
    // Writing the document read back must give the same bytes, which also covers what the listing
    // does not show.
    EXPECT_EQ(Save(r), bytes) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ZVFRoundTrip,
                         ::testing::Values(TZVFOptions(0), zvfoSaveBinary, zvfoUseStyleNames,
                                           zvfoSaveBinary | zvfoUseStyleNames));

} // namespace

namespace {

// Uses two list paragraphs, the second of three items, and saves first a part inside its text,
// then the part from its marker to the end.
TEST_F(ZVFWriter, APrintedPartCarriesItsParagraphCutsAndTheNumberingBeforeIt) {
  // Gives the list a level that counts, so the second marker gets the number 2.
  static_cast<TZVListLevel*>(Sheet.ListStyles()->GetItem(0)->Levels()->Add())->ListType = zvlstDecimal;
  TBoundedDoc d(Sheet);
  d.SetListMarker(-1, 0, 0, 1, 0, false);
  d.AppendTextItem("one", 1, -1);
  d.SetListMarker(-1, 0, 0, 1, 0, false);
  d.AppendTextItem("two", 1, -1);
  d.AppendTextItem("three", 1, -1);
  // Marker, "one", marker, "two", "three": the bounds below count items in this order.
  ASSERT_EQ(d.CountItems(), 5);
  auto* second = static_cast<TZVMarkerItemInfo*>(d.ItemObjectAt(2));
  ASSERT_EQ(second->MarkerNumber, 2);
  // From "two" to "two": inside the second list paragraph at both ends.
  d.Bounds = {3, 1, 3, 4, false};
  TZVLayoutInfo layout;
  std::string s = Save(d, false, &layout, nullptr, 2);
  EXPECT_EQ(layout.StartsInsideParagraph, 1);
  EXPECT_EQ(layout.EndsInsideParagraph, 1);
  EXPECT_EQ(layout.StartListNo, 0);
  EXPECT_EQ(layout.StartListLevel, 0);
  TMemoryStream state;
  SaveMarkersHex(*d.GetMarkerList(false), state, 2);
  // The numbering state comes first as block 6. The text keeps paragraph 0 and has option 1 for
  // continuing, where a selection in scope 1 would write paragraph -1.
  EXPECT_EQ(s, "-8 1 3 1\r\n-9 2 0 0 0 0 6\r\n\r\n" + Str(state) + "1 1 0 1 0 0\r\ntwo\r\n");
  // A marker inside the part is written with its counter as its start.
  d.Bounds = {2, 0, 4, 6, false};
  TZVLayoutInfo whole;
  s = Save(d, false, &whole, nullptr, 2);
  // The record ends in "2 1": start at 2, and restart. This way the part shows the right number
  // without the first marker.
  EXPECT_NE(s.find("-11 0 0 0 0 0 0 0 2 1\r\n"), std::string::npos) << s;
  // The start is changed in the record alone; the marker in the document keeps its own values.
  EXPECT_EQ(second->RestartAt, 1);
  EXPECT_FALSE(second->RestartNumbering);
  // The part now begins at the marker and ends after the five letters of "three", so neither end
  // lies inside a paragraph.
  EXPECT_EQ(whole.StartsInsideParagraph, 0);
  EXPECT_EQ(whole.EndsInsideParagraph, 0);
  // The same for a sub-document of a printed part (scope 4), without the blocks.
  s = Save(d, false, nullptr, nullptr, 4);
  EXPECT_NE(s.find("-11 0 0 0 0 0 0 0 2 1\r\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("-9 "), std::string::npos);
}

TEST_F(ZVFWriter, ASelectionInsideAListParagraphWritesItsMarkerFirst) {
  TBoundedDoc d(Sheet);
  d.SetListMarker(-1, 1, 0, 1, 0, false);
  d.AppendTextItem("one", 1, -1);
  d.AppendTextItem("two", 1, 0);
  d.Bounds = {1, 2, 2, 4, false};
  const std::string s = Save(d, false, nullptr, nullptr, 1);
  // The selection starts at the n of "one", but the marker is written before it, so the text can
  // continue the marker's paragraph with -1 and option 1.
  EXPECT_EQ(s, "-8 1 3 1\r\n-11 0 0 0 0 0 1 0 1 0\r\n1 1 -1 1 0 0\r\nne\r\n1 1 0 0 0 0\r\ntwo\r\n");
  TZVFDoc r(Sheet);
  ASSERT_TRUE(Load(r, s));
  EXPECT_EQ(r.CountItems(), 3);
  EXPECT_TRUE(r.ItemObjectAt(1)->GetContinuesPara());
}

} // namespace

namespace {

TEST_F(ZVFWriter, ASelectionBesideATabEndingOrStartingALineKeepsItsTextStyle) {
  TBoundedDoc d(Sheet);
  d.AppendTextItem("ab", 1, 0);
  auto tab = std::make_unique<TZVTabItemInfo>(&d);
  tab->TextStyleNo = 3;
  // The first tab ends the line of "ab"; the second, with paragraph 0, starts a line of its own.
  tab->ParaNo = -1;
  d.AppendItemObject({}, std::move(tab));
  d.AppendTextItem("cd", 1, 0);
  auto tab2 = std::make_unique<TZVTabItemInfo>(&d);
  tab2->TextStyleNo = 4;
  tab2->ParaNo = 0;
  d.AppendItemObject({}, std::move(tab2));
  // From after the first tab to before the second.
  d.Bounds = {1, 1, 3, 0, false};
  const std::string s = Save(d, false, nullptr, nullptr, 1);
  // Each tab at the edge leaves an empty UTF-16 text in its own text style, 3 and 4. The first has
  // options 9, which is 8 for UTF-16 plus 1 for continuing.
  EXPECT_EQ(s, "-8 1 3 1\r\n3 1 -1 9 3 0\r\n\r\n1 1 0 0 0 0\r\ncd\r\n4 1 0 8 3 0\r\n\r\n");
  TZVFDoc r(Sheet);
  ASSERT_TRUE(Load(r, s));
  // The two empty texts come back as items on either side of "cd".
  EXPECT_EQ(r.CountItems(), 3);
}

} // namespace
