// The INI forms of the style classes over the in-memory INI object, and what styles, borders and
// backgrounds paint on the recording canvas.
#include "document/style/ZVStyle.h"

#include "document/graphics/ZVRecordingCanvas.h"
#include "platform/IniFiles.h"

#include <gtest/gtest.h>

using namespace qzr;

// Checks that style settings survive being written as INI text and read back, and that styles,
// borders and backgrounds issue the expected drawing calls. The INI half starts with the in-memory
// file and its shared helpers, then saves objects, loads them into fresh ones and compares the
// two. The painting half draws on a recording canvas, whose calls are compared as strings in exact
// order. That log accumulates, so a test clears it before checking the next drawing as a whole.
TEST(ZVStyleIni, TheIniObject) {
  TMemIniFile ini(u"; comment\r\n[A]\r\nx=1\r\nY = $FF000008\nbad=12z\n[b]\nk=v=w\n");
  EXPECT_EQ(ini.ReadInteger(u"a", u"X", 0), 1);
  // The hexadecimal value exceeds the signed range and keeps its bit pattern, so $FF000008 reads
  // as -16777208 and does not fall back to the default.
  EXPECT_EQ(ini.ReadInteger(u"A", u"y", 0), static_cast<int32_t>(0xFF000008u));
  EXPECT_EQ(ini.ReadInteger(u"A", u"bad", 7), 7);
  EXPECT_EQ(ini.ReadInteger(u"A", u"none", -1), -1);
  // Only the first equals sign separates key from value; later ones belong to the value.
  EXPECT_EQ(ini.ReadString(u"B", u"k", u""), u"v=w");
  ini.WriteInteger(u"C", u"n", -5);
  TMemIniFile copy(ini.GetText());
  EXPECT_EQ(copy.ReadInteger(u"c", u"N", 0), -5);
  EXPECT_TRUE(copy.SectionExists(u"b"));
  EXPECT_EQ(copy.ReadInteger(u"A", u"x", 0), 1);
  // A number too large for 32 bits gives the caller's default, 3, rather than a truncated value.
  EXPECT_EQ(TMemIniFile(u"[s]\nv=99999999999\n").ReadInteger(u"s", u"v", 3), 3);
}

TEST(ZVStyleIni, SharedRoutines) {
  TMemIniFile ini;
  const UnicodeString text(1200, u'a');
  // The text has 1201 characters and Long_2 holds the last 201, so the pieces before it hold 1000.
  // Reading must join them in order without losing a character at the seam.
  WriteLongIniString(ini, u"S", u"Long", text + u"b");
  EXPECT_EQ(ini.ReadString(u"S", u"Long_2", u""), UnicodeString(200, u'a') + u"b");
  EXPECT_EQ(ReadLongIniString(ini, u"S", u"Long"), text + u"b");
  WriteBoolIfNotDefault(ini, u"S", u"B", true, true);
  EXPECT_FALSE(ini.ValueExists(u"S", u"B"));
  ini.WriteString(u"S", u"B", u"yEs");
  EXPECT_TRUE(ReadIniBool(ini, u"S", u"B", false));
  EXPECT_EQ(FontStyleToLetters(fsBold | fsStrikeOut), u"BS");
  // Letters count in either case and in any order, and the unknown x is skipped without spoiling
  // the rest.
  EXPECT_EQ(LettersToFontStyle(u"sBxu"), fsBold | fsUnderline | fsStrikeOut);
}

TEST(ZVStyleIni, TextAndParagraphStylesRoundTrip) {
  TZVStyle s;
  TFontInfo* f = s.TextStyles()->GetItem(1);
  f->Charset = 204;
  f->HoverEffects = zvheUnderline;
  f->StyleEx = zvfsOverline;
  f->Options = zvteoHidden;
  f->Protection = zvprModifyProtect;
  f->UnderlineType = zvutDouble;
  f->NextStyleNo = 3;
  f->Unicode = false;
  TMemIniFile ini;
  // The last argument is a key pattern: %s is replaced by the property name, so Jump is stored as
  // FontJump. Loading must use the same pattern or it finds nothing and returns defaults.
  f->SaveToIni(ini, u"T", AllTextProperties, u"Font%s");
  TFontInfo g(nullptr);
  g.LoadFromIni(ini, u"T", 101, false, u"Font%s");
  EXPECT_TRUE(g.IsEqual(*f, false, false));
  EXPECT_EQ(g.StyleName, u"Heading");
  EXPECT_EQ(ini.ReadString(u"T", u"FontJump", u"?"), u"?"); // not a jump: nothing written
  // A new style writes its name and font name only; absent Jump takes the caller's defaults.
  TMemIniFile fresh;
  TFontInfo(nullptr).SaveToIni(fresh, u"T", AllTextProperties, u"%s");
  EXPECT_EQ(fresh.GetText(), u"[T]\r\nStyleName=Font Style\r\nName=Arial\r\nUnicode=Yes\r\n\r\n");
  TFontInfo h(nullptr);
  // The 55 and true are the caller's defaults for the jump cursor and the jump flag, and they
  // apply because the saved text has neither key.
  h.LoadFromIni(fresh, u"T", 55, true, u"%s");
  EXPECT_TRUE(h.Jump);
  EXPECT_EQ(h.JumpCursor, 55);

  TParaInfo* p = s.ParaStyles()->GetItem(1);
  p->Border()->Style = zvbTriple;
  p->Border()->VisibleBorders()->Bottom = false;
  p->Border()->BorderOffsets()->Left = 3;
  p->Background()->Color = 0x00FF00;
  p->Background()->BorderOffsets()->Top = 2;
  p->Options = zvpaoReadOnly | zvpaoKeepLinesTogether;
  p->LineSpacingType = zvlsLineHeightAtLeast;
  p->LineSpacing = 20;
  p->DefStyleNo = 2;
  // The positions are added in descending order on purpose: the loaded list must begin with 30, so
  // tabs are ordered by position and not by insertion.
  for (int pos : {90, 30}) p->Tabs()->AddTab()->SetPosition(pos);
  p->Tabs()->Tab(1)->Leader = u".";
  p->SaveToIni(ini, u"P", AllParagraphProperties, u"Para%s");
  // Nested objects extend the key prefix, so Para, BorderOffsets and Left join into one key.
  EXPECT_EQ(ini.ReadInteger(u"P", u"ParaBorderOffsetsLeft", 0), 3);
  EXPECT_EQ(ini.ReadString(u"P", u"ParaBorderVisibleBottom", u""), u"No");
  TParaInfo q(nullptr);
  q.LoadFromIni(ini, u"P", u"Para%s");
  EXPECT_TRUE(q.IsEqual(*p, false, false));
  EXPECT_EQ(q.Tabs()->Tab(0)->Position(), 30);
}

TEST(ZVStyleIni, OrdinalsOutOfRangeReadAsTheDefault) {
  // One section serves all the classes because their pattern is a bare %s, which leaves the keys
  // without a prefix. Each ordinal lies outside its enumeration, and the result is the default
  // rather than the nearest valid value: UnderlineType=13 becomes zvutNormal.
  TMemIniFile ini(u"[S]\nBiDiMode=7\nScript=-1\nUnderlineType=13\nLSType=4\nAlignment=99\nBorderStyle=6\n"
                  u"Kind=3\nListType=10\nMarkerAlignment=-2\nTabCount=2\nTabAlign0=5\n");
  TFontInfo f(nullptr);
  f.LoadFromIni(ini, u"S", 101, false, u"%s");
  EXPECT_EQ(f.BiDiMode, zvbdUnspecified);
  EXPECT_EQ(f.SubSuperScriptType, zvsssNormal);
  EXPECT_EQ(f.UnderlineType, zvutNormal);
  TParaInfo p(nullptr);
  p.LoadFromIni(ini, u"S", u"%s");
  EXPECT_EQ(p.LineSpacingType, zvlsPercent);
  EXPECT_EQ(p.Alignment, zvaLeft);
  EXPECT_EQ(p.BiDiMode, zvbdUnspecified);
  EXPECT_EQ(p.Border()->Style, zvbNone);
  TZVTabInfos tabs(nullptr);
  tabs.LoadFromIni(ini, u"S", u"%s");
  // TabCount alone decides how many tabs are made, even though the second one has no keys at all.
  // The assertion stops the test before Tab(0) is used on an empty list.
  ASSERT_EQ(tabs.Count(), 2);
  EXPECT_EQ(tabs.Tab(0)->Align, zvtaLeft);
  TZVListLevel l(nullptr);
  l.LoadFromIni(ini, u"S", u"%s");
  EXPECT_EQ(l.ListType, zvlstBullet);
  EXPECT_EQ(l.MarkerAlignment, zvmaLeft);
  TZVStyle s;
  TZVStyleTemplate* t = s.StyleTemplates()->AddTemplate();
  t->LoadFromIni(ini, u"S", u"%s");
  EXPECT_EQ(t->Kind(), zvstkParaText);
}

TEST(ZVStyleIni, ListsAndTemplatesRoundTrip) {
  TZVStyle s;
  TZVListInfo* l = s.ListStyles()->AddStyle();
  l->SetListId(77);
  TZVListLevel* a = l->Levels()->AddLevel();
  a->FormatStringW = u"\u25A0x";
  a->Font()->Name = u"Wingdings";
  a->Options = zvloLevelReset;
  l->Levels()->AddLevel()->ListType = zvlstUpperAlpha;
  TMemIniFile ini;
  l->SaveToIni(ini, u"L", u"List%s");
  // The string is stored as hexadecimal bytes, low byte first: U+25A0 gives A025 and x gives 7800.
  EXPECT_EQ(ini.ReadString(u"L", u"ListLvlFormatStringW0", u""), u"A0257800"); // UTF-16LE bytes
  TZVListInfo m(nullptr);
  m.LoadFromIni(ini, u"L", u"List%s");
  EXPECT_TRUE(m.IsEqual(*l, false, false));
  EXPECT_EQ(m.Levels()->Level(0)->FormatStringW, u"\u25A0x");

  TZVStyleTemplateCollection& t = *s.StyleTemplates();
  TZVStyleTemplate* normal = t.AddTemplate();
  normal->SetName(u"Normal");
  normal->SetStoredId(9);
  normal->ValidParaProperties = PropBit(zvpiLeftIndent) | PropBit(zvpiBorder_Vis_Top);
  normal->ParaStyle()->LeftIndent = 12;
  TZVStyleTemplate* h = t.AddTemplate();
  h->SetName(u"heading 1");
  h->SetStoredId(10);
  // The parent is recorded by stored id, not by pointer, so after loading the link has to be
  // resolved to the new collection's own template.
  h->SetParentId(9);
  h->QuickAccess = false;
  h->ValidTextProperties = PropBit(zvfiBold);
  h->TextStyle()->Style = fsBold;
  t.SaveToIni(ini, u"ST");
  EXPECT_EQ(ini.ReadString(u"ST", u"STValidParaProperties0", u""), u"LeftIndent Border_Vis_Top");
  EXPECT_EQ(ini.ReadString(u"ST", u"STValidTextProperties1", u""), u"Bold");
  // An unknown property name between two known ones must be skipped without ending the scan, so
  // Italic is still picked up.
  ini.WriteString(u"ST", u"STValidTextProperties1", u"Bold NoSuchThing Italic");
  TZVStyle r;
  r.StyleTemplates()->LoadFromIni(ini, u"ST");
  TZVStyleTemplateCollection& rt = *r.StyleTemplates();
  ASSERT_EQ(rt.Count(), 2);
  EXPECT_EQ(rt.Template(1)->Parent(), rt.Template(0));
  EXPECT_EQ(rt.NormalStyleTemplate(), rt.Template(0));
  EXPECT_FALSE(rt.Template(1)->QuickAccess);
  EXPECT_EQ(rt.Template(1)->ValidTextProperties, PropBit(zvfiBold) | PropBit(zvfiItalic));
  // The valid set and the values are separate: Italic was added to the set only, so the loaded
  // font style is still just bold.
  EXPECT_EQ(rt.Template(1)->TextStyle()->Style, fsBold);
  EXPECT_EQ(rt.Template(0)->ParaStyle()->LeftIndent, 12);
  // An absurd count reads what is there.
  ini.WriteString(u"ST", u"STItemCount", u"2147483647");
  TMemIniFile small(u"[ST]\nSTItemCount=-3\n");
  r.StyleTemplates()->LoadFromIni(small, u"ST");
  // A negative count means no items, and loading replaces the old contents: the two templates read
  // earlier are gone.
  EXPECT_EQ(r.StyleTemplates()->Count(), 0);
}

TEST(ZVStylePaint, BordersAndBackgrounds) {
  TZVStyle s;
  TZVRecordingCanvas c;
  TZVBorder b;
  b.Draw(TZVRect{10, 10, 100, 50}, c, s);
  EXPECT_TRUE(c.Calls().empty());
  b.Style = zvbSingle;
  b.Color = 0x0000FF;
  b.VisibleBorders()->Right = false;
  b.Draw(TZVRect{10, 10, 100, 50}, c, s);
  // Lines lie just outside the rectangle, whose right and bottom edges are inclusive. With right
  // at 100 the outer pixel is 101, hence the exclusive end of 102. The hidden right side adds no
  // call and does not shorten the others.
  EXPECT_EQ(c.Calls(), (std::vector<std::string>{"SetPen 000000FF 1 5", "SetBrush 000000FF 0", "FillRect 9,9,102,10",
                                                 "FillRect 9,51,102,52", "FillRect 9,9,10,52", "SetPen 000000FF 1 0"}));
  c.ClearCalls();
  b.Style = zvbThickOutside;
  b.VisibleBorders()->SetValues(false, true, false, false);
  b.BorderOffsets()->Top = 2;
  b.DrawDevice(TZVRect{10, 10, 100, 50}, c, zvcmBlackOnWhite, nullptr, s);
  // Only the top side is visible. The offset of 2 moves the thin inner line from row 9 to row 7;
  // row 6 stays empty as the gap, and the thick line fills rows 4 and 5. The colour mode turns the
  // red border black.
  EXPECT_EQ(c.Calls(), (std::vector<std::string>{"SetPen 00000000 1 5", "SetBrush 00000000 0", "FillRect 9,7,102,8",
                                                 "FillRect 6,4,105,6", "SetPen 00000000 1 0"}));
  TZVBackgroundRect g;
  // A new background has no colour, so no mode may fill anything, not even with white.
  for (TZVColorMode m : {zvcmColor, zvcmPrinterColor, zvcmGrayScale, zvcmBlackAndWhite, zvcmBlackOnWhite}) {
    c.ClearCalls();
    g.Draw(TZVRect{0, 0, 5, 5}, c, m);
    EXPECT_TRUE(c.Calls().empty());
  }
  g.Color = 0x00FF00;
  g.Draw(TZVRect{0, 0, 5, 5}, c, zvcmColor);
  // The fill ends at 6 because the edge at 5 is inclusive.
  EXPECT_EQ(c.Calls(), (std::vector<std::string>{"SetBrush 0000FF00 0", "SetPen 0000FF00 1 5", "FillRect 0,0,6,6",
                                                 "SetPen 0000FF00 1 0", "SetBrush 0000FF00 1"}));
  c.ClearCalls();
  g.Draw(TZVRect{0, 0, 5, 5}, c, zvcmBlackAndWhite);
  EXPECT_TRUE(c.Calls().empty());
}

TEST(ZVStylePaint, ColoursByDrawStateAndMode) {
  TZVStyle s;
  s.DisabledFontColor = 0x808080;
  TFontInfo* f = s.TextStyles()->GetItem(4); // green jump
  f->BackColor = 0xFFFFFF;
  f->HoverBackColor = 0x00FFFF;
  f->HoverEffects = zvheUnderline;
  struct Row {
    uint16_t State;
    bool Printing;
    TZVColorMode Mode;
    TColor Text, Back;
  };
  // Disabled wins over hover for the text but leaves the hover background in place. The last row
  // shows that the colour mode counts only when printing: on screen, zvcmBlackOnWhite keeps the
  // style's own colours.
  const Row rows[] = {
      {zvtsSelected | zvtsControlFocused, false, zvcmColor, s.SelTextColor, s.FSelColor},
      {zvtsSelected, false, zvcmColor, s.InactiveSelTextColor, s.FInactiveSelColor},
      {zvtsHover, false, zvcmColor, 0x008000, 0x00FFFF}, // no hover colour anywhere: the text colour
      {zvtsHover | zvtstControlDisabled, false, zvcmColor, 0x808080, 0x00FFFF},
      {0, true, zvcmColor, 0x008000, 0xFFFFFF},
      {0, true, zvcmBlackAndWhite, clBlack, clWhite},
      {0, true, zvcmBlackOnWhite, clBlack, clNone},
      {zvtstControlDisabled, false, zvcmColor, 0x808080, 0xFFFFFF},
      {0, false, zvcmBlackOnWhite, 0x008000, 0xFFFFFF},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(f->TextColorFor(s, r.Mode, r.Printing, r.State), r.Text) << r.State << " " << r.Mode;
    EXPECT_EQ(f->BackColorFor(s, r.Mode, r.Printing, r.State), r.Back) << r.State << " " << r.Mode;
  }
  // Set only after the loop, because the hover rows rely on there being no hover colour. The style
  // has none of its own, so the sheet's colour now takes over from green.
  s.HoverColor = 0x0000FF;
  EXPECT_EQ(f->TextColorFor(s, zvcmColor, false, zvtsHover), 0x0000FF);
  EXPECT_TRUE(s.StyleHoverSensitive(4));
  TZVRecordingCanvas c;
  s.ApplyStyle(c, 4);
  // ApplyStyle comes first because it sets the font, to which this call then adds the state's
  // colours and hover effects.
  s.ApplyStyleColor(c, 4, zvtsHover, false, zvcmColor);
  EXPECT_EQ(c.GetFont().Style, fsUnderline);
  EXPECT_EQ(c.GetFont().Color, 0x0000FF);
  EXPECT_EQ(c.Calls().back(), "SetBrush 0000FFFF 0");
  s.ApplyStyleColor(c, 0, 0, false, zvcmColor);
  EXPECT_EQ(c.Calls().back(), "SetBrush 1FFFFFFF 1");
  EXPECT_TRUE(s.StyleHoverSensitive(0)); // the sheet's hover colour
  EXPECT_FALSE(TZVStyle().StyleHoverSensitive(0));
}

TEST(ZVStylePaint, HooksAskTheirEventsFirst) {
  TZVStyle s;
  TZVRecordingCanvas c;
  int after = 0;
  s.OnAfterApplyStyle = [&](TZVStyle&, TZVCanvas&, int) { ++after; };
  s.ApplyStyle(c, 1);
  EXPECT_EQ(c.GetFont().Style, fsBold);
  EXPECT_EQ(after, 1);
  // Refusing the default skips the after-event as well, which is why the counter stays at 1.
  s.OnApplyStyle = [](TZVStyle&, TZVCanvas&, int, bool& doDefault) { doDefault = false; };
  s.ApplyStyle(c, 3);
  EXPECT_EQ(c.GetFont().Style, fsBold); // refused: the canvas keeps its font
  EXPECT_EQ(after, 1);
  uint8_t asked = 0;
  // The handler leaves the last argument untouched, so the default still runs; it only notes which
  // part, background or text, is being asked for.
  s.OnApplyStyleColor = [&](TZVStyle&, TZVCanvas&, int, uint16_t, uint8_t applyTo, bool&) { asked = applyTo; };
  c.ClearCalls();
  s.ApplyStyleBackColor(c, 0, 0, false, zvcmColor);
  EXPECT_EQ(asked, TZVStyle::zvcpBack);
  EXPECT_EQ(c.Calls(), std::vector<std::string>{"SetBrush 1FFFFFFF 1"});
  s.ApplyStyleTextColor(c, 0, 0, false, zvcmColor);
  EXPECT_EQ(asked, TZVStyle::zvcpText);
  // The handler's answer is final in both directions, and TextStyleHasHoverEffects goes through
  // the same event.
  s.OnStyleHoverSensitive = [](TZVStyle&, int styleNo, bool& sensitive) { sensitive = styleNo == 2; };
  EXPECT_TRUE(s.TextStyleHasHoverEffects(2));
  EXPECT_FALSE(s.TextStyleHasHoverEffects(4));
  s.ParaStyles()->GetItem(0)->Background()->Color = 0x0000FF;
  c.ClearCalls();
  s.DrawParaBack(c, 0, TZVRect{0, 0, 2, 2}, zvcmColor);
  EXPECT_EQ(c.Calls().size(), 7u);
  s.OnDrawParaBack = [](TZVStyle&, TZVCanvas&, int, const TZVRect&, bool& doDefault) { doDefault = false; };
  c.ClearCalls();
  s.DrawParaBack(c, 0, TZVRect{0, 0, 2, 2}, zvcmColor);
  EXPECT_TRUE(c.Calls().empty());
}

TEST(ZVStylePaint, ScriptTextGetsItsScriptHeight) {
  TZVRecordingCanvas c;
  TFontInfo f(nullptr);
  f.Size = 18; // 24 px at 96 dpi
  // The name is longer than the 31 characters that a Windows font name can hold, so applying the
  // style must cut it.
  f.FontName = UnicodeString(40, u'n');
  f.Apply(c);
  EXPECT_EQ(c.GetFont().SizeTwips, 360);
  EXPECT_EQ(c.GetFont().Name.size(), 31u);
  EXPECT_EQ(f.SubSuperScriptHeight(c), 0);
  f.SubSuperScriptType = zvsssSuperScript;
  f.Apply(c);
  EXPECT_EQ(c.GetFont().SizeTwips, 16 * 15); // two thirds of 24 px
  // An explicit script height in pixels replaces the computed one: 10 px at 15 twips each is 150.
  f.Apply(c, false, 10);
  EXPECT_EQ(c.GetFont().SizeTwips, 150);
  // With the second argument true, the script reduction is ignored and the full 18 points return.
  f.Apply(c, true);
  EXPECT_EQ(c.GetFont().SizeTwips, 360);
  c.SetOutlineFonts(false);
  // The script height must come out the same without outline fonts: 24 px still gives 16.
  EXPECT_EQ(f.SubSuperScriptHeight(c), 16);
}
