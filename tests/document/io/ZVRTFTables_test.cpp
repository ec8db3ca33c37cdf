// The RTF writer's header tables: fonts by name and character set, colours once, the style-sheet map of
// the templates, the fills from a style sheet and the override counts, and the header/footer saving data
// that re-bases foreign header documents on the view's sheet for one save.
#include "document/io/ZVRTFTables.h"

#include "document/io/ZVRTFHeaderFooter.h"
#include "document/io/ZVHost.h"
#include "document/model/ZVMarker.h"
#include "tests/document/support/ZVFTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using namespace qzrtest;

namespace {

// Flattens the font table into (name, character set) pairs in index order, so that a single
// comparison checks contents, order and number of entries at once.
std::vector<std::pair<std::u16string, int>> Fonts(const TZVRTFTables& t) {
  std::vector<std::pair<std::u16string, int>> r;
  for (int i = 0; i < t.FontTable().Count(); ++i)
    r.emplace_back(t.FontTable().Get(i)->FontName, t.FontTable().Get(i)->Charset);
  return r;
}

// The key of a font is its name without regard to case together with its exact character set. A
// repeated key gives back the index of the first entry; a new key is appended and gets the next
// index.
TEST(RTFTables, FontsShareANameInAnyCaseButNotACharset) {
  TZVRTFTables t;
  EXPECT_EQ(t.FontTable().AddFont(u"Arial", 0), 0);
  EXPECT_EQ(t.FontTable().AddFont(u"ARIAL", 0), 0);
  EXPECT_EQ(t.FontTable().AddFont(u"arial", 204), 1);
  EXPECT_EQ(t.FontTable().IndexOfFont(u"Arial", 204), 1);
  // Character set 1 does not act as a wildcard in a lookup: Arial is listed with 0 and with 204,
  // yet asking for 1 gives -1.
  EXPECT_EQ(t.FontTable().IndexOfFont(u"Arial", 1), -1);
  TZVMarkerFont mf;
  mf.Name = u"Symbol";
  mf.Charset = 2;
  // A lookup adds nothing: it gives -1 here, and the marker font then takes index 2, the next one
  // after the two Arial entries.
  EXPECT_EQ(t.IndexOfMarkerFont(mf), -1);
  EXPECT_EQ(t.AddMarkerFont(mf), 2);
  EXPECT_EQ(t.IndexOfMarkerFont(mf), 2);
  t.ClearFonts();
  EXPECT_EQ(t.FontTable().Count(), 0);
}

// AddTemplateFont reads only those style properties whose bits are set in the mask and fills the
// rest with defaults, Arial for the name and 1 for the character set. It gives the font's index,
// or -1 when it adds nothing.
TEST(RTFTables, TemplateFonts) {
  struct TCase {
    uint64_t Valid;
    bool AddDefault;
    int Expected;
    std::u16string Name;
    int Charset;
  } cases[] = {
      {0, false, -1, u"", 0},                                          // nothing set, not a root paragraph template
      {0, true, 0, u"Arial", 1},                                       // root paragraph template: Arial, default set
      {PropBit(zvfiFontName), false, 0, u"Courier New", 1},            // the name alone: default character set
      {PropBit(zvfiCharset), false, 0, u"Arial", 238},                 // the character set alone adds Arial
      {PropBit(zvfiFontName) | PropBit(zvfiCharset), false, 0, u"Courier New", 238},
  };
  for (const TCase& c : cases) {
    TZVRTFTables t;
    // The style is the same in each case and only the mask differs. With just the character set
    // bit, "Courier New" must therefore not get through: the entry is Arial with 238.
    TFontInfo style(nullptr);
    style.FontName = u"Courier New";
    style.Charset = 238;
    EXPECT_EQ(t.AddTemplateFont(style, c.Valid, c.AddDefault), c.Expected);
    if (c.Expected >= 0) {
      ASSERT_EQ(t.FontTable().Count(), 1);
      EXPECT_EQ(t.FontTable().Get(0)->FontName, c.Name);
      EXPECT_EQ(t.FontTable().Get(0)->Charset, c.Charset);
    } else {
      EXPECT_EQ(t.FontTable().Count(), 0);
    }
  }
}

TEST(RTFTables, ColoursOnceAndNeverNone) {
  TZVRTFTables t;
  t.AddColor(clWindowText);
  t.AddColor(0x0000FF);
  t.AddColor(clNone);
  t.AddColor(0x0000FF);
  t.AddColor(0x00FF00);
  // Five calls leave three entries, since clNone and the second 0x0000FF are skipped. The repeated
  // colour keeps its first position 1, which is why 0x00FF00 is found at 2.
  EXPECT_EQ(t.ColorList().Values(), (std::vector<int32_t>{int32_t(clWindowText), 0x0000FF, 0x00FF00}));
  EXPECT_EQ(t.IndexOfColor(0x00FF00), 2);
  EXPECT_EQ(t.IndexOfColor(clNone), -1);
  t.ClearColors();
  EXPECT_EQ(t.IndexOfColor(0x0000FF), -1);
}

// A position in the map is a style number in the RTF style sheet, and the value there is the
// template it was made from. A template of both kinds takes two neighbouring entries, and the flag
// asks for the second, the character half: template 1 gives 2 without it and 3 with it. A template
// with one entry gives that one even with the flag, as 0 and 2 show.
TEST(RTFTables, StyleSheetMapFindsTheLinkedCharacterHalf) {
  TZVRTFTables t;
  EXPECT_EQ(t.IndexInStyleSheetMap(0, false), -1);
  // A paragraph template, then "Default Paragraph Font", a paragraph-and-text template twice, a text one.
  for (int v : {0, -1, 1, 1, 2}) t.AddStyleSheetMapEntry(v);
  EXPECT_EQ(t.IndexInStyleSheetMap(0, true), 0);
  EXPECT_EQ(t.IndexInStyleSheetMap(1, false), 2);
  EXPECT_EQ(t.IndexInStyleSheetMap(1, true), 3);
  EXPECT_EQ(t.IndexInStyleSheetMap(2, true), 4);
  // As an argument, -1 is an ordinary value to search for, the entry of "Default Paragraph Font"
  // at position 1; as a result it means not found.
  EXPECT_EQ(t.IndexInStyleSheetMap(-1, false), 1);
  EXPECT_EQ(t.IndexInStyleSheetMap(7, false), -1);
  t.ClearStyleSheetMap();
  EXPECT_EQ(t.IndexInStyleSheetMap(1, false), -1);
}

class RTFTableFills : public TZVFTest {};

TEST_F(RTFTableFills, FontTableFollowsTextStylesThenTemplatesThenMarkers) {
  // Emptied so that the four styles added below are numbers 0 to 3, which are also their positions
  // in the font map.
  Sheet.TextStyles()->Clear();
  for (auto [name, cs] : {std::pair<const char16_t*, int>{u"Times New Roman", 0}, {u"times new roman", 0},
                          {u"Times New Roman", 204}, {u"Arial", 1}}) {
    TFontInfo* f = Sheet.TextStyles()->AddStyle();
    f->FontName = name;
    f->Charset = static_cast<uint8_t>(cs);
  }
  TZVListLevel* level = Sheet.ListStyles()->AddStyle()->Levels()->AddLevel();
  level->ListType = zvlstDecimal;
  level->Font()->Name = u"Wingdings";
  level->Font()->Charset = 2;
  // The marker of a picture level has no text, so its font must stay out of the table although the
  // level carries one.
  TZVListLevel* picture = Sheet.ListStyles()->GetItem(0)->Levels()->AddLevel();
  picture->ListType = zvlstPicture;
  picture->Font()->Name = u"Never Listed";

  TZVRTFTables t;
  TZVIntegerList fontMap;
  std::unique_ptr<TZVIntegerList> templateFonts;
  Doc.RTFFillFontTable(t, &fontMap, templateFonts);
  // One font index per text style. Styles 0 and 1 differ only in case and share font 0, 204 makes
  // font 1, and Arial is font 2. The marker font comes later in the table and has no place in this
  // map.
  EXPECT_EQ(fontMap.Values(), (std::vector<int32_t>{0, 0, 1, 2}));
  EXPECT_EQ(templateFonts, nullptr);
  EXPECT_EQ(Fonts(t), (std::vector<std::pair<std::u16string, int>>{
                          {u"Times New Roman", 0}, {u"Times New Roman", 204}, {u"Arial", 1}, {u"Wingdings", 2}}));
}

TEST_F(RTFTableFills, TemplateFontsAndTheStyleSheetMap) {
  Doc.UseStyleTemplates = true;
  TZVStyleTemplateCollection* ts = Sheet.StyleTemplates();
  TZVStyleTemplate* normal = ts->AddTemplate();
  normal->SetName(u"Normal");
  normal->SetKind(zvstkPara);
  TZVStyleTemplate* heading = ts->AddTemplate();
  heading->SetName(u"heading 1");
  heading->SetKind(zvstkParaText);
  // The parent makes this template no root, so it gets no default Arial; its font comes from its
  // own name alone, with character set 1.
  heading->SetParentId(normal->Id());
  heading->TextStyle()->FontName = u"Georgia";
  heading->ValidTextProperties = PropBit(zvfiFontName);
  TZVStyleTemplate* strong = ts->AddTemplate();
  strong->SetName(u"Strong");
  strong->SetKind(zvstkText);
  ts->UpdateReferences();

  TZVRTFTables t;
  std::unique_ptr<TZVIntegerList> templateFonts;
  // The font map may be null when the numbers for the text styles are not wanted; the list for the
  // templates is created because the document uses them.
  Doc.RTFFillFontTable(t, nullptr, templateFonts);
  ASSERT_NE(templateFonts, nullptr);
  // Looked up rather than taken as 0, because the sheet's own text styles come before the
  // templates and may have added fonts already.
  const int arial = t.FontTable().IndexOfFont(u"Arial", 1);
  ASSERT_GE(arial, 0);
  // The root paragraph template adds Arial; the child names Georgia; the text template sets nothing.
  EXPECT_EQ(templateFonts->Values(), (std::vector<int32_t>{arial, t.FontTable().IndexOfFont(u"Georgia", 1), -1}));

  Doc.RtfFillStyleSheetMap(t);
  // "Default Paragraph Font" (-1) comes right after the first template, then the
  // paragraph-and-text template 1 takes two places and the text template 2 one. RTF style numbers
  // are therefore not template numbers: "Strong" is template 2 but style 4.
  EXPECT_EQ(t.StyleSheetMap().Values(), (std::vector<int32_t>{0, -1, 1, 1, 2}));
}

TEST_F(RTFTableFills, ColourTableAndOverrideCounts) {
  Sheet.TextStyles()->Clear();
  TFontInfo* a = Sheet.TextStyles()->AddStyle();
  a->Color = 0x0000FF;
  a->BackColor = 0x00FFFF;
  TFontInfo* b = Sheet.TextStyles()->AddStyle();
  b->Color = 0x0000FF;
  b->UnderlineColor = 0x123456;
  Sheet.ParaStyles()->Clear();
  TParaInfo* p = Sheet.ParaStyles()->AddStyle();
  p->Border()->Color = 0x111111; // no border style: not listed
  p->Background()->Color = 0x222222;
  TParaInfo* q = Sheet.ParaStyles()->AddStyle();
  q->Border()->Style = zvbSingle;
  q->Border()->Color = 0x333333;

  TZVRTFTables t;
  TZVIntegerList counts;
  // A leftover value, to prove that the count list is emptied before it is filled; otherwise one
  // entry would remain below.
  counts.Add(7);
  Doc.RTFFillColorTable(&t, &counts, true);
  // The last argument, true, puts clWindowText first. Then come the text styles in order, with the
  // second 0x0000FF dropped, then the paragraph styles: the background of the first and the border
  // of the second, whose style is set.
  EXPECT_EQ(t.ColorList().Values(),
            (std::vector<int32_t>{int32_t(clWindowText), 0x0000FF, 0x00FFFF, 0x123456, 0x222222, 0x333333}));
  EXPECT_EQ(counts.Count(), 0); // no list styles

  Sheet.ListStyles()->AddStyle()->Levels()->AddLevel()->Font()->Color = 0x444444;
  Sheet.ListStyles()->AddStyle();
  Doc.RTFFillColorTable(&t, &counts, false);
  // Each list starts at 1 for its own override, even the second one, which has no levels.
  EXPECT_EQ(counts.Values(), (std::vector<int32_t>{1, 1}));
  // With false as the last argument no clWindowText is put in front. That the first entry is now a
  // style's colour also shows that the table was emptied before it was filled again.
  EXPECT_EQ(t.ColorList().Get(0), 0x0000FF);
  EXPECT_GE(t.IndexOfColor(0x444444), 0);
  // Without tables only the counts are made.
  Doc.RTFFillColorTable(nullptr, &counts, false);
  EXPECT_EQ(counts.Values(), (std::vector<int32_t>{1, 1}));
}

TEST_F(RTFTableFills, RestartingMarkersAddOverrides) {
  TZVListInfo* list = Sheet.ListStyles()->AddStyle();
  list->Levels()->AddLevel()->ListType = zvlstDecimal;
  list->Levels()->AddLevel()->ListType = zvlstBullet;
  struct TCase {
    int Level;
    bool Restart;
    int Added;
  } cases[] = {{0, true, 1}, {0, false, 0}, {1, true, 0}, {-1, true, 0}};
  // A fresh document per case on the same sheet, so that the marker of one case is not counted in
  // the next.
  for (const TCase& c : cases) {
    TZVFDoc doc(Sheet);
    auto marker = std::make_unique<TZVMarkerItemInfo>(&doc, 0, c.Level, 5, c.Restart);
    marker->StyleNo = zvsListMarker;
    doc.AppendItemObject({}, std::move(marker), false);
    TZVIntegerList counts;
    doc.RTFFillColorTable(nullptr, &counts, false);
    // Goes after RTFFillColorTable, which empties the list and sets the 1 of each list; this pass
    // adds the restarts found in the items. Only the restart on the decimal level 0 makes it 2. A
    // marker that does not restart, one on the bullet level and one with level -1 leave it at 1.
    doc.RTFAddItemColors(nullptr, &counts);
    EXPECT_EQ(counts.Values(), (std::vector<int32_t>{1 + c.Added})) << c.Level << c.Restart;
  }
}

// ----- Header and footer saving data ---------------------------------------------------------------------

TEST_F(RTFTableFills, SavingDataSlots) {
  // The slots are numbered 0 to 5. Getters and setters answer any other tested index with false
  // instead of raising.
  TZVHFSavingData data;
  TCustomZVData* doc = nullptr;
  TCustomZevoVeve* view = nullptr;
  EXPECT_TRUE(data.SetDocument(5, &Doc));
  EXPECT_FALSE(data.SetDocument(6, &Doc));
  EXPECT_FALSE(data.SetDocument(-1, &Doc));
  EXPECT_TRUE(data.GetDocument(5, doc));
  EXPECT_EQ(doc, &Doc);
  EXPECT_FALSE(data.GetDocument(6, doc));
  EXPECT_FALSE(data.GetTempView(6, view));
  EXPECT_FALSE(data.SetTempView(6, std::make_unique<TCustomZevoVeve>()));
  // True means that the index is valid, not that the slot is filled: an unset slot gives true and
  // a null view.
  EXPECT_TRUE(data.GetTempView(0, view));
  EXPECT_EQ(view, nullptr);
}

TEST_F(RTFTableFills, ForeignHeaderIsRebasedAndTheSheetRestored) {
  TCustomZevoVeve host;
  host.SetStyle(&Sheet);
  TZVStyle other;
  TFontInfo* extra = other.TextStyles()->AddStyle();
  extra->FontName = u"Georgia";
  extra->Size = 31;
  TZVFDoc header(other);
  // Uses the last style of the foreign sheet. The same number in the view's sheet means another
  // style or none, so the item has to be renumbered when its document is re-based.
  auto item = NewItemForStyle(other.TextStyles()->Count() - 1, &header);
  header.AppendItemObject("Head", std::move(item), false);

  const int before = Sheet.TextStyles()->Count();
  TZVHFSavingData data;
  // Has to come before Prepare, which adds styles to the sheet: these counts are what
  // RestoreStyleCounts goes back to.
  data.RememberStyleCounts(Sheet);
  data.Prepare(0, &header, host);
  data.Prepare(1, &Doc, host); // already on the view's sheet: written as it is
  data.Prepare(2, nullptr, host);
  TCustomZVData* doc = nullptr;
  TCustomZevoVeve* temp = nullptr;
  ASSERT_TRUE(data.GetDocument(0, doc));
  ASSERT_TRUE(data.GetTempView(0, temp));
  ASSERT_NE(temp, nullptr);
  // The slot holds the temporary view's copy of the document, not the header passed in, which
  // stays on its own sheet.
  EXPECT_EQ(doc, &temp->Data());
  EXPECT_EQ(doc->GetStyleSheet(), &Sheet);
  ASSERT_EQ(doc->CountItems(), 1);
  // The size 31 is reached through the item's new number in the view's sheet, which proves that
  // the style was carried over and the item points to it.
  EXPECT_EQ(Sheet.TextStyles()->GetItem(doc->ItemObjectAt(0)->StyleNo)->Size, 31);
  EXPECT_EQ(Sheet.TextStyles()->Count(), before + 1);
  EXPECT_TRUE(data.GetDocument(1, doc));
  EXPECT_EQ(doc, &Doc);
  EXPECT_TRUE(data.GetTempView(1, temp));
  EXPECT_EQ(temp, nullptr);
  // Belongs after the writing: the item in slot 0 uses the style added for the save, and that
  // style is gone once the counts are restored.
  data.RestoreStyleCounts(Sheet);
  EXPECT_EQ(Sheet.TextStyles()->Count(), before);
}

// When the view uses templates, a header passes only if it uses them too and shares the view's
// sheet; failing either condition raises. A null header passes, since there is nothing to compare.
TEST_F(RTFTableFills, ForeignTemplatesAreRefused) {
  TCustomZevoVeve host;
  host.SetStyle(&Sheet);
  host.Data().UseStyleTemplates = true;
  TZVStyle other;
  TZVFDoc header(other);
  header.UseStyleTemplates = true;
  EXPECT_THROW(TZVHFSavingData::CheckStyleTemplates(&header, host), EZevoVeveError);
  TZVFDoc same(Sheet);
  EXPECT_THROW(TZVHFSavingData::CheckStyleTemplates(&same, host), EZevoVeveError); // templates not used
  same.UseStyleTemplates = true;
  EXPECT_NO_THROW(TZVHFSavingData::CheckStyleTemplates(&same, host));
  EXPECT_NO_THROW(TZVHFSavingData::CheckStyleTemplates(nullptr, host));
}

} // namespace
