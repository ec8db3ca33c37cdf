// List markers: numbering, display text, the marker record and the marker-state block. Expected bytes of
// the state block come from Python's struct (struct.pack('<ii', 0, n) + '<iiBii' per marker).
#include "document/model/ZVMarker.h"

#include "tests/document/support/ItemTestSupport.h"
#include "document/style/ZVStyle.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <set>

using namespace qzr;
using namespace qzrtest;

namespace {

// A test's markers never become items of Doc: List holds bare pointers to them and Owned keeps
// them alive, so numbering here depends on List's order alone.
class MarkerTest : public TItemTest {
public:
  MarkerTest() { Doc.StyleSheet = &Style; }
  ~MarkerTest() override {
    // The markers are freed before the fixture's document, as a document's own items would be.
    Owned.clear();
  }

  // Makes one list style with one level per type given, in that order. Styles are numbered by the
  // order of the calls, so a test's first call makes list 0 and its second list 1, and an empty
  // type list gives a style without levels. The returned style lets a test change a level
  // afterwards.
  TZVListInfo* AddList(std::initializer_list<TZVListType> types, const char16_t* format = u"%s") {
    TZVListInfo* l = Style.ListStyles()->AddStyle();
    for (TZVListType t : types) {
      TZVListLevel* lv = l->Levels()->AddLevel();
      lv->ListType = t;
      lv->FormatString = format;
    }
    return l;
  }
  // Puts the marker at the end of List. This helper takes the restart flag before the value, while
  // the marker's constructor takes the value first. Because List only points at what Owned holds,
  // a test that starts over has to clear List before Owned.
  TZVMarkerItemInfo* Add(int list, int level, bool restart = false, int restartAt = 0) {
    Owned.push_back(std::make_unique<TZVMarkerItemInfo>(&Doc, list, level, restartAt, restart));
    List.Add(Owned.back().get());
    return Owned.back().get();
  }
  std::vector<int> Numbers() {
    // The 0 is a position in List, not a list style: the recount covers the list style of the
    // marker standing there. Markers of other styles keep the number they had, yet their numbers
    // are in the result too.
    RecalcMarkerCounters(List, 0, &Style);
    std::vector<int> r;
    for (int i = 0; i < List.Count(); ++i) r.push_back(List.Get(i)->MarkerNumber);
    return r;
  }

  TZVStyle Style;
  TZVMarkerList List;
  std::vector<std::unique_ptr<TZVMarkerItemInfo>> Owned;
};

TEST_F(MarkerTest, LevelResetDecidesWhetherNumberingContinuesAcrossParents) {
  TZVListInfo* l = AddList({zvlstDecimal, zvlstDecimal});
  // Level 1 starts over after each level 0 marker: the outer markers get 1 and 2, the inner ones
  // 1, 2 and then 1 again.
  for (int level : {0, 1, 1, 0, 1}) Add(0, level);
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 1, 2, 2, 1}));
  // The assignment replaces all options of the level. Now the last inner marker goes on from 2 to
  // 3, although an outer marker stands between them.
  l->Levels()->Level(1)->Options = zvloContinuous;
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 1, 2, 2, 3}));
}

TEST_F(MarkerTest, DeeperMarkerFirstAndRestartAndOtherLists) {
  AddList({zvlstDecimal, zvlstDecimal});
  AddList({zvlstDecimal});
  Add(0, 1);
  Add(1, 0); // another list is left alone and does not count
  Add(0, 0);
  // The level 0 marker gets 2 although it is the first of its level: the deeper marker ahead of it
  // counts as standing under an outer number 1.
  EXPECT_EQ(Numbers(), (std::vector<int>{1, 1, 2}));
  List.Clear();
  Owned.clear();
  // The restart value is this marker's own number, and the markers after it count on from there:
  // 5, 6, 7.
  Add(0, 0, true, 5);
  Add(0, 0);
  Add(0, 0);
  EXPECT_EQ(Numbers(), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(List.Get(2)->MarkerText, u"7");
}

TEST_F(MarkerTest, NumberTextsOfTheKinds) {
  // Letters count like a numbering without a zero: 28 is 26 + 2, so AB, and 53 is 2 * 26 + 1, so
  // ba. Zero therefore has no letters and gives an empty text, while Roman zero gives a question
  // mark. Roman numbers go on past 3999 by repeating M, and a bullet has no number text at all.
  struct Case {
    int N;
    TZVListType Kind;
    const char16_t* Text;
  } cases[] = {{28, zvlstUpperAlpha, u"AB"},  {1994, zvlstLowerRoman, u"mcmxciv"}, {0, zvlstUpperRoman, u"?"},
               {0, zvlstUpperAlpha, u""},     {26, zvlstUpperAlpha, u"Z"},        {53, zvlstLowerAlpha, u"ba"},
               {4000, zvlstUpperRoman, u"MMMM"}, {-3, zvlstDecimal, u"-3"},       {7, zvlstImageListCounter, u"7"},
               {7, zvlstBullet, u""}};
  for (const Case& c : cases) EXPECT_EQ(ListNumberText(c.N, c.Kind), c.Text) << c.N;
}

TEST_F(MarkerTest, LegalStyleShowsOuterLevelsInDecimal) {
  // Placeholder n of the format stands for the number of level n, so one format serves all three
  // levels, and each outer number is written in its own level's type.
  TZVListInfo* l = AddList({zvlstUpperRoman, zvlstLowerAlpha, zvlstDecimal}, u"%0:s.%1:s.%2:s");
  TZVMarkerItemInfo* a = Add(0, 0, true, 3);
  TZVMarkerItemInfo* b = Add(0, 1, true, 2);
  TZVMarkerItemInfo* c = Add(0, 2);
  Numbers();
  EXPECT_EQ(c->MarkerText, u"III.b.1");
  // The flag is set on level 2 alone, so only c turns its outer numbers from III and b into 3 and
  // 2. The markers a and b keep their Roman and letter forms.
  l->Levels()->Level(2)->Options |= zvloLegalStyleNumbering;
  Numbers();
  EXPECT_EQ(c->MarkerText, u"3.2.1");
  // Levels deeper than the marker's own give an empty text, but the dots of the format stay.
  EXPECT_EQ(a->MarkerText, u"III..");
  EXPECT_EQ(b->MarkerText, u"III.b.");
}

TEST_F(MarkerTest, MissingLevelShowsItsStartFromAndParentsComeFromOuterLists) {
  TZVListInfo* l = AddList({zvlstDecimal, zvlstDecimal, zvlstDecimal}, u"%0:s.%1:s.%2:s.");
  // No marker of level 1 stands between the two added below, so the level 2 marker shows this
  // start value in the middle: 1, 4, 1.
  l->Levels()->Level(1)->StartFrom = 4;
  Add(0, 0);
  TZVMarkerItemInfo* deep = Add(0, 2);
  Numbers();
  EXPECT_EQ(deep->MarkerText, u"1.4.1.");
  // A parent found only in an outer list still gives its number.
  TZVMarkerList inner;
  // The link lets a search that runs out of markers in inner go on in List. That is where m finds
  // its parent number 1; its own 4 is the start value of level 1.
  inner.OuterList = &List;
  TZVMarkerItemInfo m(&Doc, 0, 1, 0, false);
  inner.Add(&m);
  RecalcMarkerCounters(inner, 0, &Style);
  EXPECT_EQ(m.MarkerText, u"1.4..");
  int found = -1;
  TZVMarkerList* where = nullptr;
  // The search starts at m, leaves inner, passes the level 2 marker at the end of List and stops
  // at the level 0 marker. It reports both the list and the position, since a position alone would
  // not tell which list it belongs to.
  ASSERT_TRUE(FindPrevMarker(&inner, 0, nullptr, found, where));
  EXPECT_EQ(where, &List);
  EXPECT_EQ(found, 0);
}

TEST_F(MarkerTest, MalformedFormatsFallBackToTheirText) {
  TZVListInfo* l = AddList({zvlstBullet, zvlstDecimal});
  // The format asks for an argument 5 that does not exist, so the bullet shows the format itself.
  l->Levels()->Level(0)->FormatString = u"%5:d";
  l->Levels()->Level(1)->FormatString = u"%0:s.%1:d";
  TZVMarkerItemInfo* bullet = Add(0, 0);
  TZVMarkerItemInfo* number = Add(0, 1);
  EXPECT_NO_THROW(Numbers());
  EXPECT_EQ(bullet->MarkerText, u"%5:d");
  // A stored number format that does not fit its strings must not fail the note's load.
  EXPECT_EQ(number->MarkerText, u"%0:s.%1:d");
}

TEST_F(MarkerTest, NoLevelNoTextAndLevelsAbove255GetNoText) {
  AddList({zvlstDecimal});
  AddList({});
  TZVMarkerItemInfo* none = Add(1, 0);
  TZVMarkerItemInfo* negative = Add(0, -1);
  TZVMarkerItemInfo* deep = Add(0, 300);
  // Position 1 holds a marker of list 0, so this recount covers the two markers of that style. The
  // marker at position 0 belongs to list 1 and gets its turn with the second recount below.
  RecalcMarkerCounters(List, 1, &Style);
  EXPECT_EQ(negative->MarkerNumber, 0);
  EXPECT_EQ(negative->MarkerText, u"");
  EXPECT_EQ(deep->MarkerNumber, 1); // the clamped level numbers it
  EXPECT_EQ(deep->MarkerText, u"");
  RecalcMarkerCounters(List, 0, &Style);
  EXPECT_EQ(none->MarkerNumber, 0);
  EXPECT_EQ(none->MarkerText, u"");
  EXPECT_EQ(MarkerListIndexOf(deep, &List), 2);
  // ListPosition is only where the lookup tries first. With 0 in it the lookup must notice that
  // another marker stands there and still find position 2.
  deep->ListPosition = 0; // a stale hint is corrected
  EXPECT_EQ(MarkerListIndexOf(deep, &List), 2);
  EXPECT_EQ(MarkerListIndexOf(deep, nullptr), -1);
}

TEST_F(MarkerTest, HeaderTailByNumberOrQuotedNameAndExtras) {
  TZVListInfo* a = AddList({zvlstDecimal});
  a->StyleName = u"Numbers";
  TZVListInfo* b = AddList({zvlstBullet});
  b->StyleName = u"Bul\"lets";
  TZVMarkerItemInfo m(&Doc, 1, 2, 7, true);
  m.OmitHTMLImageSize = true;
  const std::string plain = Write(m);
  // The second number of the header counts the lines that follow, here the one extra property. The
  // tail holds list 1, level 2, restart value 7 and the restart flag.
  EXPECT_EQ(plain, "-11 1 0 0 0 0 1 2 7 1\r\nnohtmlsize=1\r\n");
  TRecordRead r = Read(plain);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(Write(*r.Item), plain);
  Doc.ZVFOptions |= zvfoUseStyleNames;
  const std::string named = Write(m);
  // With style names on, the quoted name takes the place of the list number, and a quote inside
  // the name is doubled so that the reader can tell it from the closing one.
  EXPECT_NE(named.find("\"Bul\"\"lets\" 2 7 1\r\n"), std::string::npos);
  r = Read(named);
  ASSERT_TRUE(r.Ok);
  EXPECT_TRUE(r.NamedStyle);
  auto* back = static_cast<TZVMarkerItemInfo*>(r.Item.get());
  EXPECT_EQ(back->ListIndex, 1);
  EXPECT_TRUE(back->OmitHTMLImageSize);
  EXPECT_EQ(Write(*back), named);
}

TEST_F(MarkerTest, HeaderTailFailures) {
  // With a single style, both good records end at list 0: the unknown name by falling back, the
  // known one by being found.
  AddList({zvlstDecimal})->StyleName = u"Numbers";
  struct Case {
    const char* Record;
    bool Ok;
    int List;
  } cases[] = {
      {"-11 0 0 0 0 0 \"Bullets\" 0 1 0\r\n", true, 0}, // no such name: list style 0
      {"-11 0 0 0 0 0 \"Numbers\" 1 1 0\r\n", true, 0},
      {"-11 0 0 0 0 0 3 1 1\r\n", false, 0},             // restart flag missing
      {"-11 0 0 0 0 0 x 1 1 0\r\n", false, 0},           // neither number nor name
      {"-11 0 0 0 0 0 \"Numbers\"\r\n", false, 0},
  };
  for (const Case& c : cases) {
    TRecordRead r = Read(c.Record, false);
    EXPECT_EQ(r.Ok, c.Ok) << c.Record;
    if (c.Ok) {
      EXPECT_EQ(static_cast<TZVMarkerItemInfo*>(r.Item.get())->ListIndex, c.List);
    }
  }
}

TEST_F(MarkerTest, StateBlockBytesMatchStructAndLoadBack) {
  AddList({zvlstDecimal, zvlstDecimal});
  AddList({zvlstDecimal});
  TMemoryStream empty;
  SaveMarkersHex(List, empty, 0);
  auto eb = empty.ToBytes();
  EXPECT_EQ(std::string(eb.begin(), eb.end()), "0000000000000000\r\n");
  TZVMarkerItemInfo* a = Add(0, 1, true, 5);
  // The numbers are set by hand, without a recount, so that the bytes show what is stored and not
  // what counting would give.
  a->MarkerNumber = 3;
  TZVMarkerItemInfo* b = Add(1, 0);
  b->MarkerNumber = 7;
  TMemoryStream hex;
  SaveMarkersHex(List, hex, 2);
  auto hb = hex.ToBytes();
  // The header is a zero and the count 2. Each marker then takes 17 bytes: list, level, one byte
  // for the restart flag, restart value, number. The first one reads 0, 1, 1, 5, 3.
  const std::string hexText = "000000000200000000000000010000000105000000030000000100000000000000000000000007000000";
  EXPECT_EQ(std::string(hb.begin(), hb.end()), hexText + "\r\n");
  TMemoryStream bin;
  SaveMarkersBinary(List, bin, 2, true);
  auto bb = bin.ToBytes();
  std::vector<uint8_t> expected;
  // The binary form asked for above starts with the block's size: 8 + 2 * 17 = 42 bytes, which is
  // 2a in hexadecimal.
  ASSERT_TRUE(ZVFHexToBytes("2a000000" + hexText, expected));
  EXPECT_EQ(bb, expected);

  TZVMarkerList loaded;
  ASSERT_TRUE(LoadMarkersFromHex(loaded, hexText, &Doc));
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.Get(0)->LevelIndex, 1);
  EXPECT_TRUE(loaded.Get(0)->RestartNumbering);
  EXPECT_EQ(loaded.Get(0)->RestartAt, 5);
  EXPECT_EQ(loaded.Get(0)->MarkerNumber, 3);
  EXPECT_EQ(loaded.Get(1)->ListIndex, 1);
  TMemoryStream again;
  SaveMarkersBinary(loaded, again, loaded.Count(), true);
  EXPECT_EQ(again.ToBytes(), expected);
  // Writing left the stream at its end, so it has to go back to the start before the size can be
  // read.
  bin.SetPosition(0);
  TZVMarkerList fromBinary;
  LoadMarkersBinary(fromBinary, bin, &Doc, true);
  EXPECT_EQ(fromBinary.Count(), 2);
}

TEST_F(MarkerTest, BadStateBlocks) {
  AddList({zvlstDecimal});
  TZVMarkerList list;
  // Truncated, a negative count, a count beyond the bytes: stream read errors before any allocation.
  for (const char* hex : {"00000000", "00000000FFFFFFFF", "0000000002000000" "0000000000000000000000000000000000",
                          "00000000FFFFFF7F"}) {
    EXPECT_THROW(LoadMarkersFromHex(list, hex, &Doc), EReadError) << hex;
  }
  // Text that is not hexadecimal is reported by the result, while a bad count or missing bytes
  // raise the exception above.
  EXPECT_FALSE(LoadMarkersFromHex(list, "0G", &Doc));
  // A list number beyond the sheet becomes 0 with the warning; without list styles it becomes -1.
  Doc.LoadWarnings = 0;
  ASSERT_TRUE(LoadMarkersFromHex(list, "00000000010000000900000000000000000000000001000000", &Doc));
  EXPECT_EQ(list.Get(0)->ListIndex, 0);
  EXPECT_EQ(Doc.LoadWarnings, zvlwConvertedUnknownStyles);
  TZVStyle bare;
  Doc.StyleSheet = &bare;
  // The list still holds the marker of the load before. Finding -1 at position 0 shows that a load
  // replaces the contents and does not append to them.
  ASSERT_TRUE(LoadMarkersFromHex(list, "00000000010000000900000000000000000000000001000000", &Doc));
  EXPECT_EQ(list.Get(0)->ListIndex, -1);
}

TEST_F(MarkerTest, CopiesStylesAndExtraProperty) {
  AddList({zvlstDecimal});
  TZVMarkerItemInfo m(&Doc, 0, 3, 9, true);
  m.OmitHTMLImageSize = true;
  m.MarkerNumber = 40;
  TZVMarkerItemInfo copy(&Doc);
  copy.AssignProperties(m);
  EXPECT_EQ(copy.LevelIndex, 3);
  EXPECT_EQ(copy.RestartAt, 9);
  EXPECT_TRUE(copy.OmitHTMLImageSize);
  // The number 40 is not copied: it comes from counting and depends on where a marker stands, so
  // the copy keeps the 1 it was made with.
  EXPECT_EQ(copy.MarkerNumber, 1);
  int32_t v = 0;
  EXPECT_TRUE(copy.GetExtraIntProperty(zvxiNoHTMLImageSize, v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(copy.SetExtraIntProperty(zvxiNoHTMLImageSize, 0));
  EXPECT_FALSE(copy.OmitHTMLImageSize);
  TZVDeleteUnusedStylesData data(false, false, true);
  // One slot for each list style, both starting at 0, which means not used yet.
  data.UsedListStyles.Add(0);
  data.UsedListStyles.Add(0);
  TZVMarkerItemInfo second(&Doc, 1, 0, 0, false);
  second.FlagUsedStyles(data);
  EXPECT_EQ(data.UsedListStyles.Get(1), 1);
  data.UsedListStyles.Put(1, 2); // one unused style before it
  // The slot's value less one is what comes off the index: 1 - (2 - 1) = 0.
  second.RenumberStyles(data);
  EXPECT_EQ(second.ListIndex, 0);
}

TEST_F(MarkerTest, TraitsOfAMarker) {
  TZVMarkerItemInfo m(&Doc, -1, 0, 0, false);
  // Traits 4 (changes the canvas font) and 5 (UTF-16 plain text) on top of the item base's answers (2, 3,
  // 13 and every trait from 16).
  const std::set<int> yes = {2, 3, 4, 5, 13};
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int n = 0; n <= 255; ++n) EXPECT_EQ(m.HasTrait(uint8_t(n)), yes.count(n) == 1 || n >= 16) << n;
  for (int n : {0, 2, 3, 4, 5, 7, 15}) EXPECT_FALSE(m.HasStyleTrait(uint8_t(n), &Style)) << n;
  EXPECT_TRUE(m.HasStyleTrait(6, &Style));
  EXPECT_TRUE(m.HasStyleTrait(6, nullptr));
}

TEST_F(MarkerTest, PrintedThroughABitmapByItsLevel) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  struct Row {
    const char* Name;
    TZVListType Kind;
    int Picture; // 0 none, 1 bitmap, 2 metafile
    bool Bitmap;
  } rows[] = {{"bullet", zvlstBullet, 0, false},          {"decimal", zvlstDecimal, 1, false},
              {"image list", zvlstImageList, 0, true},     {"counted image list", zvlstImageListCounter, 0, true},
              {"picture", zvlstPicture, 1, true},          {"metafile picture", zvlstPicture, 2, false},
              {"picture missing", zvlstPicture, 0, false}, {"Unicode bullet", zvlstUnicodeBullet, 0, false}};
  for (const Row& r : rows) {
    Style.ListStyles()->Clear();
    TZVListLevel* level = AddList({r.Kind})->Levels()->Level(0);
    // The decimal row gets the bitmap too and still answers no: a picture counts only if the
    // level's type shows it.
    if (r.Picture == 1) level->SetPicture(&bitmap);
    if (r.Picture == 2) level->PictureObject()->Graphic = std::make_unique<TMetafile>();
    TZVMarkerItemInfo m(&Doc, 0, 0, 0, false);
    EXPECT_EQ(m.HasStyleTrait(1, &Style), r.Bitmap) << r.Name;
    EXPECT_FALSE(m.HasStyleTrait(1, nullptr)) << r.Name; // no sheet, no level
  }
  // No level: a negative list or level, a list style without levels, a list beyond the sheet.
  Style.ListStyles()->Clear();
  AddList({zvlstImageList});
  Style.ListStyles()->AddStyle();
  // The only level in the sheet is of the image list type, which answers yes, so each no here
  // means that no level was found. Naming std::pair once gives the braces after it their type.
  for (auto [list, level] : {std::pair{-1, 0}, {0, -1}, {1, 0}, {5, 0}})
    EXPECT_FALSE(TZVMarkerItemInfo(&Doc, list, level, 0, false).HasStyleTrait(1, &Style)) << list << "/" << level;
  EXPECT_TRUE(TZVMarkerItemInfo(&Doc, 0, 7, 0, false).HasStyleTrait(1, &Style)); // the level is clamped
}

} // namespace
