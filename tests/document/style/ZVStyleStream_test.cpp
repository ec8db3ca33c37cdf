// The style sheet in the component stream: what each style writes, round trips of all four collections,
// hostile values skipped under the reader's handler, and the Free Pascal oracle (its text of our bytes
// must be the checked-in fixture, and its bytes of that fixture must be ours).
#include "document/style/ZVStyle.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

// Writes the sheet as a component stream. The tests use the result both as input for ReadSheet and
// as the yardstick of a round trip: a sheet read back must give the same bytes when written again.
Bytes WriteSheet(const TZVStyle& s) {
  Bytes out;
  TWriter w(out);
  w.WriteDescendent(s);
  return out;
}

// Reads a component stream into an existing sheet. With a list given, the handler records the
// message and returns true, so the reader skips the bad value and goes on. Without one there is no
// handler, and the first error leaves this call as an exception. The list is captured by pointer,
// so it must outlive the read.
void ReadSheet(const Bytes& b, TZVStyle& s, std::vector<UnicodeString>* errors = nullptr) {
  TReader r(b);
  if (errors)
    r.OnError = [errors](const UnicodeString& m) {
      errors->push_back(m);
      return true;
    };
  r.ReadRootComponent(s);
}

// The names of the properties an object writes, in order.
std::vector<std::string> PropertyNames(const TPersistent& obj) {
  // Writes the properties alone, with no signature or class name, then walks the bytes by reading
  // a name and skipping its value. The result is therefore what really went into the stream, in
  // stream order.
  Bytes out;
  TWriter w(out);
  w.WriteProperties(obj);
  // WriteProperties leaves the list open. Without this end mark the EndOfList loop below would run
  // past the last property.
  w.WriteListEnd();
  TReader r(out);
  std::vector<std::string> names;
  while (!r.EndOfList()) {
    names.push_back(r.ReadStr());
    r.SkipValue();
  }
  return names;
}

using Names = std::vector<std::string>;

// A sheet with something other than the default in every collection.
void FillSheet(TZVStyle& s) {
  s.SetName(u"ZVStyle1");
  // Switches units before any measure is set, so the numbers below are given directly in twips and
  // are not converted.
  s.ConvertToTwips();
  s.FDefCodePage = 1251;
  s.HoverColor = 0x0000FF;
  TFontInfo* f = s.TextStyles()->GetItem(1);
  f->FontName = u"Courier New";
  f->Charset = 204;
  f->Size = 12;
  f->StyleEx = zvfsAllCaps;
  f->Protection = zvprStyleProtect | zvprDoNotAutoSwitch;
  f->UnderlineType = zvutDashDotDotted;
  f->CharSpacing = 30;
  f->BiDiMode = zvbdRightToLeft;
  f->StyleTemplateId = 5;
  // PropBit turns a property index into its bit, so a set of changed properties is an OR of such
  // bits.
  f->ModifiedProps = PropBit(zvfiSize) | PropBit(zvfiHoverUnderlineColor);
  f->Unicode = false;
  TParaInfo* p = s.ParaStyles()->GetItem(1);
  p->SetSpaceBefore(120);
  p->Border()->Style = zvbDouble;
  p->Border()->Color = 0x008000;
  p->Border()->VisibleBorders()->Right = false;
  p->Border()->BorderOffsets()->Top = 60;
  p->Background()->Color = 0xC0C0C0;
  p->Options = zvpaoKeepWithNext | zvpaoNoWrap;
  p->ModifiedProps = PropBit(zvpiTabs) | PropBit(zvpiBorder_Vis_Right);
  TZVTabInfo* t = p->Tabs()->AddTab();
  t->SetPosition(1440);
  t->Align = zvtaCenter;
  t->Leader = u"-";
  // Added after the stop at 1440, so the positions come in out of order.
  p->Tabs()->AddTab()->SetPosition(360);
  TZVListInfo* l = s.ListStyles()->AddStyle();
  l->StyleName = u"Bullets";
  // The list id and the template ids below are set by hand. Template ids are otherwise drawn from
  // a random generator, and the bytes would then differ from the checked-in fixture.
  l->SetListId(123456);
  TZVListLevel* lv = l->Levels()->AddLevel();
  lv->FormatString = u"\u2022";
  lv->LeftIndent = 720;
  lv->Font()->Name = u"Symbol";
  lv->Font()->Charset = 2;
  TZVListLevel* lv2 = l->Levels()->AddLevel();
  lv2->ListType = zvlstUnicodeBullet;
  lv2->FormatStringW = u"\u25A0";
  lv2->Options = zvloContinuous;
  TZVStyleTemplate* normal = s.OwnStyleTemplates()->AddTemplate();
  normal->SetName(u"Normal");
  // The same id that the text style above carries in StyleTemplateId and that the heading template
  // names as its parent.
  normal->SetStoredId(5);
  normal->ValidParaProperties = PropBit(zvpiLeftIndent);
  normal->ParaStyle()->LeftIndent = 240;
  TZVStyleTemplate* heading = s.OwnStyleTemplates()->AddTemplate();
  heading->SetName(u"heading 1");
  heading->SetStoredId(6);
  heading->SetParentId(5);
  // The mask says which properties the template supplies; the two values set below match its two
  // bits.
  heading->ValidTextProperties = PropBit(zvfiBold) | PropBit(zvfiSize);
  heading->TextStyle()->Style = fsBold;
  heading->TextStyle()->Size = 16;
}

} // namespace

TEST(ZVStyleStream, WhatNewStylesWrite) {
  TZVStyle s;
  // PropertyNames lists only what differs from the defaults or is stored regardless. The
  // parentheses round Names{...} are needed because the macro would otherwise take the commas as
  // argument separators.
  EXPECT_EQ(PropertyNames(*s.TextStyles()->GetItem(0)), (Names{"StyleName", "FontName", "Unicode"}));
  EXPECT_EQ(PropertyNames(*s.TextStyles()->GetItem(4)), (Names{"StyleName", "FontName", "Style", "Color", "Unicode", "Jump"}));
  EXPECT_EQ(PropertyNames(*s.ParaStyles()->GetItem(0)), (Names{"StyleName", "Tabs"}));
  TZVListInfo* l = s.ListStyles()->AddStyle();
  TZVListLevel* lv = l->Levels()->AddLevel();
  // A new level writes nothing, so each name expected below comes from the one assignment before
  // it.
  EXPECT_EQ(PropertyNames(*lv), Names{});
  lv->FormatStringW = u"x";
  EXPECT_EQ(PropertyNames(*lv), Names{"FormatStringWCode"});
  lv->FormatString = u"o";
  // The narrow FormatString is written as two properties, a Code and a CodeW form, while
  // FormatStringW has one. The order is that of the stream, not that of the assignments.
  EXPECT_EQ(PropertyNames(*lv), (Names{"FormatStringWCode", "FormatStringCode", "FormatStringCodeW"}));
  EXPECT_EQ(PropertyNames(*l), (Names{"StyleName", "Levels", "LstID"}));
  // Template ids: 0 and -1 never, 5 unless the sheet omits them; ModifiedProps likewise.
  TFontInfo* f = s.TextStyles()->GetItem(0);
  f->StyleTemplateId = 0;
  EXPECT_EQ(PropertyNames(*f).size(), 3u);
  f->StyleTemplateId = 5;
  f->ModifiedProps = PropBit(zvfiBold);
  EXPECT_EQ(PropertyNames(*f), (Names{"StyleName", "StyleTemplateId", "FontName", "Unicode", "ModifiedProps"}));
  s.OmitTemplateIds = true;
  EXPECT_EQ(PropertyNames(*f), (Names{"StyleName", "FontName", "Unicode"}));
  // A template part never writes the hidden base properties.
  TZVStyleTemplate* t = s.OwnStyleTemplates()->AddTemplate();
  EXPECT_EQ(PropertyNames(*t->TextStyle()), Names{"FontName"});
  // The parts are flattened into the template's own list under dotted names. IDProp is there
  // although no id was stored, and although OmitTemplateIds is still set from above: that switch
  // drops the references in styles, not a template's own id.
  EXPECT_EQ(PropertyNames(*t), (Names{"TextStyle.FontName", "ParaStyle.Tabs", "Name", "IDProp"}));
}

TEST(ZVStyleStream, TheFourCollectionsRoundTrip) {
  TZVStyle a;
  FillSheet(a);
  const Bytes bytes = WriteSheet(a);
  TZVStyle b;
  ReadSheet(bytes, b);
  // Equal bytes cover every property that the writer puts out, but would miss one that it leaves
  // out both times. The checks below therefore compare the loaded values with the source sheet
  // too.
  EXPECT_EQ(WriteSheet(b), bytes);
  EXPECT_EQ(b.Units(), zvstuTwips);
  EXPECT_TRUE(b.TextStyles()->GetItem(1)->IsEqual(*a.TextStyles()->GetItem(1), false, false));
  EXPECT_TRUE(b.ParaStyles()->GetItem(1)->IsEqual(*a.ParaStyles()->GetItem(1), false, false));
  EXPECT_TRUE(b.ListStyles()->GetItem(0)->IsEqual(*a.ListStyles()->GetItem(0), false, false));
  EXPECT_EQ(b.ListStyles()->GetItem(0)->Levels()->Level(0)->FormatString, u"\u2022");
  EXPECT_EQ(b.ListStyles()->GetItem(0)->Levels()->Level(1)->FormatStringW, u"\u25A0");
  ASSERT_EQ(b.StyleTemplates()->Count(), 2);
  const TZVStyleTemplate* h = b.StyleTemplates()->Template(1);
  EXPECT_EQ(h->Id(), 6);
  // The stream holds the parent as an id. This checks that the id was turned into a pointer to the
  // template inside b, not merely stored.
  EXPECT_EQ(h->Parent(), b.StyleTemplates()->Template(0));
  EXPECT_EQ(b.StyleTemplates()->NormalStyleTemplate(), b.StyleTemplates()->Template(0));
  EXPECT_EQ(h->ValidTextProperties, PropBit(zvfiBold) | PropBit(zvfiSize));
  EXPECT_EQ(h->TextStyle()->Size, 16);
}

namespace {
// Bytes of one property for the tail of a text style item: name and value.
Bytes Prop(const std::string& name, std::initializer_list<uint8_t> value) {
  // A property is a length byte, the name and the raw value, whose first byte is its type tag.
  // Prop("Size", {vaInt8, 20}) gives 4, the four letters, vaInt8 and 20. The length must fit one
  // byte. An empty value list gives the name alone, for callers that append the value themselves.
  Bytes b{static_cast<uint8_t>(name.size())};
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), value);
  return b;
}
Bytes SetOf(std::initializer_list<std::string> names) {
  Bytes b{vaSet};
  for (const std::string& n : names) {
    b.push_back(static_cast<uint8_t>(n.size()));
    b.insert(b.end(), n.begin(), n.end());
  }
  // An empty name, that is a zero length, ends the set.
  b.push_back(0);
  return b;
}
// A sheet stream with one text style holding the given properties and then Size = 20.
Bytes SheetWithTextProps(const std::vector<Bytes>& props) {
  // Built by hand because the writer would not produce bad values. The order is signature, class
  // name, component name, then the TextStyles property with a single item.
  Bytes b{'T', 'P', 'F', '0'};
  auto str = [&](const std::string& s) {
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  str("TZVStyle");
  str("S");
  str("TextStyles");
  b.push_back(vaCollection);
  b.push_back(vaList);
  for (const Bytes& p : props) b.insert(b.end(), p.begin(), p.end());
  // Acts as a marker after the tested properties. If the reader skips a bad value by the wrong
  // number of bytes, it loses its place and Size does not come out as 20.
  const Bytes size = Prop("Size", {vaInt8, 20});
  b.insert(b.end(), size.begin(), size.end());
  // The four zeros close, from the inside out, the item's properties, the collection, the sheet's
  // properties and its list of child components.
  b.insert(b.end(), {0, 0, 0, 0});
  return b;
}
} // namespace

TEST(ZVStyleStream, HostileValuesAreSkippedWithTheirText) {
  auto read = [](const std::vector<Bytes>& props, std::vector<UnicodeString>& errors) {
    TZVStyle s;
    ReadSheet(SheetWithTextProps(props), s, &errors);
    EXPECT_EQ(s.TextStyles()->GetItem(0)->Size, 20) << "the property after is read in step";
    // The pair holds copies of the values, since the sheet is destroyed when the lambda returns.
    return std::pair(s.TextStyles()->GetItem(0)->ModifiedProps, s.TextStyles()->GetItem(0)->Protection);
  };
  std::vector<UnicodeString> errors;
  Bytes modified = Prop("ModifiedProps", {});
  Bytes set = SetOf({"zvfiBold", "zvfiNoSuchMember", "zvfiSize"});
  modified.insert(modified.end(), set.begin(), set.end());
  // The unknown name in the middle is dropped without an error, and the known names on both sides
  // of it are kept.
  EXPECT_EQ(read({modified}, errors).first, PropBit(zvfiBold) | PropBit(zvfiSize));
  EXPECT_TRUE(errors.empty());
  // Not a set: a list of names, a string, an integer.
  for (const Bytes& value : {Bytes{vaList, vaString, 3, 'a', 'b', 'c', 0}, Bytes{vaString, 8, 'z', 'v', 'f', 'i', 'B', 'o', 'l', 'd'},
                             Bytes{vaInt8, 7}}) {
    errors.clear();
    Bytes p = Prop("ModifiedProps", {});
    p.insert(p.end(), value.begin(), value.end());
    EXPECT_EQ(read({p}, errors).first, 0u);
    // Stops the test here if no error came, because errors[0] below would then be out of range.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], u"Invalid value of property ModifiedProps (text)");
  }
  errors.clear();
  // SingleSymbols stores nothing under its own name: reading true sets these two protection flags.
  EXPECT_EQ(read({Prop("SingleSymbols", {vaTrue})}, errors).second, zvprStyleProtect | zvprDoNotAutoSwitch);
  errors.clear();
  read({Prop("NoSuchProperty", {vaInt8, 1}), Prop("Style", {vaSet, 6, 'f', 's', 'B', 'o', 'l', 'd', 0})}, errors);
  // Two properties, one error: the unknown one is reported, and the valid set after it is still
  // read in step.
  EXPECT_EQ(errors.size(), 1u);
  // Without a handler the error ends the read.
  TZVStyle s;
  Bytes bad = Prop("ModifiedProps", {vaInt8, 7});
  EXPECT_THROW(ReadSheet(SheetWithTextProps({bad}), s), EZevoVeveError);
}

TEST(ZVStyleStream, TabStopsReadInAnyOrderEndSorted) {
  Bytes b{vaCollection};
  for (int pos : {300, 100, 200}) {
    b.push_back(vaList);
    // The 16-bit value goes low byte first: 300 becomes 44 and 1, since 1 * 256 + 44 = 300.
    const Bytes p = Prop("Position", {vaInt16, static_cast<uint8_t>(pos & 0xFF), static_cast<uint8_t>(pos >> 8)});
    b.insert(b.end(), p.begin(), p.end());
    b.push_back(0);
  }
  // The zero in the loop ends an item; this one ends the collection.
  b.push_back(0);
  TZVTabInfos tabs(nullptr);
  TReader r(b);
  r.ReadCollection(tabs);
  ASSERT_EQ(tabs.Count(), 3);
  EXPECT_EQ(tabs.Tab(0)->Position(), 100);
  EXPECT_EQ(tabs.Tab(1)->Position(), 200);
  EXPECT_EQ(tabs.Tab(2)->Position(), 300);
}

TEST(ZVStyleStream, HostileTemplatesAreSkippedAndWalksEnd) {
  TZVStyle a;
  TZVStyleTemplateCollection& t = *a.OwnStyleTemplates();
  TZVStyleTemplate* x = t.AddTemplate();
  TZVStyleTemplate* y = t.AddTemplate();
  x->SetStoredId(11);
  y->SetStoredId(12);
  // Neither template supplies tabs, so FindTabs below has to walk the whole chain before it can
  // answer null.
  x->ValidParaProperties = PropBit(zvpiLeftIndent);
  y->ValidParaProperties = PropBit(zvpiRightIndent);
  x->SetParentId(12);
  // A cycle and a self-parent as a stream may hold them: set behind the setters' checks.
  const Bytes good = WriteSheet(a);
  std::string text(good.begin(), good.end());
  Bytes bytes = good;
  // y gets ParentId 11 (x) and NextId 12 (itself): find y's IDProp and put ParentId before it.
  const size_t yId = text.rfind("IDProp");
  ASSERT_NE(yId, std::string::npos);
  const Bytes parent = Prop("ParentId", {vaInt8, 11});
  // The -1 steps back over the length byte in front of the name. Inserting at the name itself
  // would split the property and put the reader out of step.
  bytes.insert(bytes.begin() + static_cast<long>(yId) - 1, parent.begin(), parent.end());
  TZVStyle b;
  std::vector<UnicodeString> errors;
  ReadSheet(bytes, b, &errors);
  EXPECT_TRUE(errors.empty());
  TZVStyleTemplateCollection& r = *b.StyleTemplates();
  ASSERT_EQ(r.Count(), 2);
  // The id from the stream is kept as read, even where the link it asks for is not made.
  EXPECT_EQ(r.Template(1)->ParentId(), 11);
  // One of the two links is left unset; every walk ends.
  EXPECT_TRUE(r.Template(0)->Parent() == nullptr || r.Template(1)->Parent() == nullptr);
  EXPECT_EQ(r.Template(0)->FindTabs(), nullptr);
  TParaInfo p(nullptr);
  // Starts from one template and the next call from the other, so the chain is walked from both
  // ends.
  TZVStyleTemplate::ApplyToParaInfo(r.Template(0), p);
  TZVStyleTemplate::UpdateModifiedParaProps(r.Template(1), p);
  // Not a set, and a hidden property of a part: skipped with their texts.
  Bytes hostile = good;
  const size_t at = text.find("IDProp");
  Bytes valid = Prop("ValidParaProps", {vaInt8, 1});
  Bytes hidden = Prop("TextStyle.StyleName", {vaInt8, 1});
  hostile.insert(hostile.begin() + static_cast<long>(at) - 1, valid.begin(), valid.end());
  // Inserted at the same offset as the property before, so it lands in front of it. The hidden
  // property is therefore read first and gives errors[0].
  hostile.insert(hostile.begin() + static_cast<long>(at) - 1, hidden.begin(), hidden.end());
  TZVStyle c;
  errors.clear();
  ReadSheet(hostile, c, &errors);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], u"This property is not valid here");
  EXPECT_EQ(errors[1], u"Invalid value of property ValidParaProps");
  // The refused value leaves the mask that x was written with.
  EXPECT_EQ(c.StyleTemplates()->Template(0)->ValidParaProperties, PropBit(zvpiLeftIndent));
}

TEST(ZVStyleStream, FreePascalReadsOurSheetAsTheFixtureAndWritesOurBytes) {
  TZVStyle a;
  FillSheet(a);
  const Bytes bytes = WriteSheet(a);
  // This first conversion also shows whether the compiler is there: an empty result skips the test
  // instead of failing it.
  auto text = qzrtest::FpcConvert("b2t", bytes);
  if (!text) GTEST_SKIP() << "fpc is not installed: the Free Pascal oracle cannot run";
  const std::string fixturePath = std::string(QZR_SOURCE_DIR) + "/tests/platform/fpc/zv_style_sheet.txt";
  const auto fixture = qzrtest::ReadAll(fixturePath);
  // The whole text must match, so a change to FillSheet or to what the writer puts out needs a
  // matching change in the fixture.
  EXPECT_EQ(std::string(text->begin(), text->end()), std::string(fixture.begin(), fixture.end()));
  // Converts the checked-in text, not the text just produced, so the way back is tested against
  // the fixture on its own.
  auto back = qzrtest::FpcConvert("t2b", fixture);
  ASSERT_TRUE(back);
  EXPECT_EQ(Bytes(back->begin(), back->end()), bytes);
}

TEST(ZVStyleStream, ListLevelPicturesTravelWithTheirClass) {
  // A 1 x 1 24-bit bitmap.
  std::vector<uint8_t> bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                              1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0x10, 0x20, 0x30, 0};
  std::unique_ptr<TGraphic> g = CreateGraphicDefault(u"TBitmap");
  ASSERT_TRUE(g);
  g->LoadFromBytes(bmp);
  TZVStyle a;
  TZVListLevel* lv = a.ListStyles()->AddStyle()->Levels()->AddLevel();
  lv->ListType = zvlstPicture;
  lv->SetPicture(g.get());
  ASSERT_TRUE(lv->HasPicture());
  const Bytes bytes = WriteSheet(a);
  TZVStyle b;
  ReadSheet(bytes, b);
  const TZVListLevel* read = b.ListStyles()->GetItem(0)->Levels()->Level(0);
  ASSERT_TRUE(read->HasPicture());
  // The level's reader is not told the class, so it has to come from the stream.
  EXPECT_EQ(read->Picture()->ClassName(), u"TBitmap");
  EXPECT_TRUE(read->SameAs(*lv));
  EXPECT_EQ(WriteSheet(b), bytes);
  // The INI form keeps it too; a damaged picture leaves the level without one.
  TMemIniFile ini;
  // The pattern "%s" adds nothing to the key names, which is why the picture is found below as
  // plain Picture_0 in section L.
  lv->SaveToIni(ini, u"L", u"%s");
  TZVListLevel fromIni(nullptr);
  fromIni.LoadFromIni(ini, u"L", u"%s");
  EXPECT_TRUE(fromIni.HasPicture());
  ini.WriteString(u"L", u"Picture_0", u"424D00");
  // The level still holds the picture from the load before, so this also checks that a failed load
  // clears it instead of keeping the old one.
  fromIni.LoadFromIni(ini, u"L", u"%s");
  EXPECT_FALSE(fromIni.HasPicture());
}

TEST(ZVStyleStream, InvalidPictureIsStreamedOnlyOnceGiven) {
  TZVStyle a;
  a.InvalidPicture(); // the built-in one: every sheet makes it, none writes it
  EXPECT_EQ(std::ranges::count(PropertyNames(a), std::string("InvalidPicture.Data")), 0);
  std::unique_ptr<TGraphic> g = CreateGraphicDefault(u"TBitmap");
  // Width and height differ so that a swap of the two would show after the round trip.
  static_cast<TBitmap&>(*g).SetSize(2, 3);
  a.SetInvalidPicture(g.get());
  EXPECT_EQ(std::ranges::count(PropertyNames(a), std::string("InvalidPicture.Data")), 1);
  const Bytes bytes = WriteSheet(a);
  TZVStyle b;
  ReadSheet(bytes, b);
  ASSERT_TRUE(b.HasInvalidPicture());
  EXPECT_EQ(b.InvalidPicture()->GetWidth(), 2);
  EXPECT_EQ(b.InvalidPicture()->GetHeight(), 3);
  EXPECT_EQ(WriteSheet(b), bytes);
}

TEST(ZVStyleStream, MainSheetTravelsByNameAndIsForgottenWhenItGoes) {
  // Held by pointer so that the test can destroy it while a, which refers to it, is still alive.
  auto main = std::make_unique<TZVStyle>();
  main->SetName(u"MainSheet");
  TZVStyle a;
  a.SetName(u"Second");
  a.SetMainZVStyle(main.get());
  // Taken once while the main sheet is called MainSheet. The loop below renames the live sheet,
  // not the name in these bytes.
  const Bytes bytes = WriteSheet(a);
  EXPECT_EQ(std::ranges::count(PropertyNames(a), std::string("MainZVStyle")), 1);
  // While a main sheet is set the templates are the main sheet's, so this one does not write them
  // as its own.
  EXPECT_EQ(std::ranges::count(PropertyNames(a), std::string("StyleTemplates")), 0);

  struct Row {
    const char16_t* Name; // the main sheet's name when b is read; b is named "Reader"
    bool Resolved;
  };
  // The name is matched without regard to case; a name with no matching sheet leaves the reference
  // unset and raises nothing, as ReadSheet has no handler here.
  const Row rows[] = {{u"MainSheet", true}, {u"mainsheet", true}, {u"Other", false}};
  for (const Row& r : rows) {
    main->SetName(r.Name);
    TZVStyle b;
    b.SetName(u"Reader");
    ReadSheet(bytes, b);
    EXPECT_EQ(b.MainZVStyle() == main.get(), r.Resolved) << Utf16ToUtf8(r.Name);
  }
  // A stream naming the sheet that reads it, or a sheet whose main sheet is the reader, leaves it unset.
  main->SetName(u"MainSheet");
  TZVStyle self;
  self.SetName(u"MainSheet2");
  main->SetName(u"MainSheet2");
  ReadSheet(bytes, self); // two sheets answer the name; whichever it is, no cycle and no failure
  EXPECT_NE(self.MainZVStyle(), &self);
  main->SetName(u"MainSheet");
  TZVStyle cyc;
  cyc.SetName(u"Cyc");
  main->SetMainZVStyle(&cyc);
  ReadSheet(bytes, cyc); // cyc -> MainSheet -> cyc would be a cycle
  EXPECT_EQ(cyc.MainZVStyle(), nullptr);
  main->SetMainZVStyle(nullptr);

  main.reset(); // the sheets that named it forget it
  EXPECT_EQ(a.MainZVStyle(), nullptr);
  // With the main sheet gone, a falls back to its own templates instead of keeping a pointer into
  // the destroyed sheet.
  EXPECT_NE(a.StyleTemplates(), nullptr);
}

TEST(ZVStyleStream, SheetsRegisterTheirCursors) {
  // The flag is global to the process, so its value is saved here and put back at the end for the
  // tests that run later.
  const bool hand = ZVSystemHasHandCursor;
  struct Row {
    bool Hand;
    int32_t Number;
    bool Known;
    const char16_t* Resource;
  };
  // Number 101 is known either way, but needs a resource only where the system has no hand cursor;
  // with one, the resource name is empty. Number 108 is not known and also gives an empty name.
  const Row rows[] = {{true, 101, true, u""},
                      {false, 101, true, u"ZV_JUMP_CURSOR"},
                      {true, 106, true, u"ZV_FLIPARROW_CURSOR"},
                      {true, 107, true, u"ZV_LAYINGIBEAM_CURSOR"},
                      {true, 108, false, u""}};
  for (const Row& r : rows) {
    ZVSystemHasHandCursor = r.Hand;
    // Making a sheet is what registers the cursors, so the flag must be set before this line to
    // have any effect on the row.
    TZVStyle s;
    UnicodeString resource;
    EXPECT_EQ(ZVCursorResource(r.Number, resource), r.Known) << r.Number;
    EXPECT_EQ(resource, r.Resource) << r.Number;
  }
  ZVSystemHasHandCursor = hand;
  // Registers the cursors once more under the restored flag. Without it the registration made for
  // the last row would stay in force.
  TZVStyle restore;
}
