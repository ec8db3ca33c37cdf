// The style sheet: a new sheet's styles, length units with the +-1 rule and ties to even, fallback
// styles, the tab-stop lookup, tab lists, similarity scores and the merge of incoming styles.
#include "document/style/ZVStyle.h"

#include <gtest/gtest.h>

#include <climits>

using namespace qzr;

namespace {

// Converts the sheet in place and hands back the same object, so callers may drop the result. A
// new sheet counts in pixels, so a test that needs twips has to pass through here or call
// ConvertToTwips itself.
TZVStyle& TwipsSheet(TZVStyle& s) {
  s.ConvertToTwips();
  return s;
}

} // namespace

TEST(ZVStyleSheet, NewSheetHasTheTabledStyles) {
  TZVStyle s;
  struct Row {
    const char16_t* Name;
    uint8_t Style;
    TColor Color;
    bool Jump;
  };
  const Row rows[] = {{u"Normal text", 0, clWindowText, false}, {u"Heading", fsBold, 0xFF0000, false},
                      {u"Subheading", fsBold, 0x800000, false}, {u"Keywords", fsItalic, 0x000080, false},
                      {u"Jump 1", fsUnderline, 0x008000, true}, {u"Jump 2", fsUnderline, 0x008000, true}};
  // Asserted, not just expected: GetItem answers the fallback style for an index past the end, so
  // with too few styles the loop below would report wrong names and colours instead of the wrong
  // count.
  ASSERT_EQ(s.TextStyles()->Count(), 6);
  for (int i = 0; i < 6; ++i) {
    const TFontInfo* f = s.TextStyles()->GetItem(i);
    EXPECT_EQ(f->StyleName, rows[i].Name);
    EXPECT_EQ(f->Style, rows[i].Style);
    EXPECT_EQ(f->Color, rows[i].Color);
    EXPECT_EQ(f->Jump, rows[i].Jump);
    EXPECT_EQ(f->FontName, u"Arial");
    EXPECT_EQ(f->Size, 10);
    EXPECT_TRUE(f->Unicode);
    EXPECT_EQ(f->JumpCursor, 101);
  }
  ASSERT_EQ(s.ParaStyles()->Count(), 2);
  EXPECT_EQ(s.ParaStyles()->GetItem(1)->StyleName, u"Centered");
  EXPECT_EQ(s.ParaStyles()->GetItem(1)->Alignment, zvaCenter);
  EXPECT_EQ(s.DefTabWidth, 48);
  EXPECT_EQ(s.Units(), zvstuPixels);
  EXPECT_EQ(s.ListStyles()->Count(), 0);
  // Through the container's interface.
  IZVStyleSheet& i = s;
  EXPECT_EQ(i.TextStyleCount(), 6);
  EXPECT_TRUE(i.TextStyleIsJump(4));
  // A paragraph style that does not exist is no error here; the answer is -1, the same number that
  // stands for no style in the references between styles.
  EXPECT_EQ(i.ParaStyleDefStyleNo(99), -1);
}

TEST(ZVStyleUnits, ConversionsOfTheTable) {
  TZVStyle px, tw;
  TwipsSheet(tw);
  // One twip is 1/15 of a pixel and would round to 0. A nonzero length is held at 1 or -1 with its
  // sign kept, so a thin line or small indent does not vanish; only a true 0 gives 0.
  EXPECT_EQ(tw.LengthToPixels(1), 1);
  EXPECT_EQ(tw.LengthToPixels(-1), -1);
  EXPECT_EQ(tw.LengthToPixels(0), 0);
  EXPECT_EQ(px.TwipsToLength(1), 1);
  EXPECT_EQ(px.TwipsToLength(0), 0);
  // The factors are 15 twips to a pixel and 635 EMU to a twip: 48 * 15 = 720, and 720 * 635 =
  // 457200.
  EXPECT_EQ(px.LengthToTwips(48), 720);
  EXPECT_EQ(px.LengthToEmu(48), 457200);
  EXPECT_DOUBLE_EQ(tw.LengthToPoints(30), 1.5);
  // The +-1 rule and ties to even.
  const std::pair<int, int> twipsToPixels[] = {{30, 2}, {22, 1}, {23, 2}, {7, 1}, {-7, -1}, {45, 3}, {75, 5}};
  for (auto [v, want] : twipsToPixels) EXPECT_EQ(px.TwipsToLength(v), want) << v;
  EXPECT_EQ(tw.PixelsToLength(3), 45);
}

TEST(ZVStyleUnits, CssLengths) {
  TZVStyle px, tw;
  TwipsSheet(tw);
  // Twips are divided by 20 and rounded to one decimal, with ties going to the even digit: 3 / 20
  // = 0.15 gives 0.2, and 5 / 20 = 0.25 gives 0.2 as well. The +-1 rule does not apply, so 1 / 20
  // = 0.05 becomes 0. A zero decimal is dropped, and a negative value that rounds to zero loses
  // its minus sign.
  const std::pair<int, const char*> rows[] = {{30, "1.5pt"}, {-30, "-1.5pt"}, {40, "2pt"}, {1, "0pt"},
                                              {3, "0.2pt"},  {5, "0.2pt"},    {-1, "0pt"}, {-3, "-0.2pt"},
                                              {0, "0pt"},    {INT32_MAX, "107374182.4pt"}};
  for (auto [v, want] : rows) EXPECT_EQ(tw.LengthToCss(v), want) << v;
  EXPECT_EQ(px.LengthToCss(12), "12px");
}

TEST(ZVStyleUnits, LimitsSaturateInsteadOfWrapping) {
  TZVStyle px, tw;
  TwipsSheet(tw);
  // The EMU result is 64 bits wide, so even the largest length multiplied by 635 is exact and
  // needs no limit.
  EXPECT_EQ(tw.LengthToEmu(INT32_MAX), int64_t{INT32_MAX} * 635);
  EXPECT_EQ(px.LengthToTwips(INT32_MAX), INT32_MAX);
  EXPECT_EQ(px.LengthToTwips(INT32_MIN), INT32_MIN);
  // The pixel sheet gives the same EMU figure as the twips sheet above: the step to twips is
  // already cut to INT32_MAX, and only then does the factor 635 apply.
  EXPECT_EQ(px.LengthToEmu(INT32_MAX), int64_t{INT32_MAX} * 635);
  EXPECT_EQ(RoundToInt32(1e300L), INT32_MAX);
}

TEST(ZVStyleUnits, TextFactorRoundsHalfToEven) {
  // The factor is a global shared by the whole process, so it is put back at the end. The checks
  // in between are EXPECTs, which do not leave the test early and skip the restore.
  const int saved = TextMeasurementFactor;
  TextMeasurementFactor = 100;
  // 250 / 100 = 2.5 goes down to the even 2 and 350 / 100 = 3.5 goes up to the even 4. With false
  // as the second argument the value comes back unscaled.
  EXPECT_EQ(ScaleDownByTextFactor(250, true), 2);
  EXPECT_EQ(ScaleDownByTextFactor(350, true), 4);
  EXPECT_EQ(ScaleDownByTextFactor(350, false), 350);
  EXPECT_EQ(ScaleUpByTextFactor(INT32_MAX, true), INT32_MAX);
  TextMeasurementFactor = saved;
}

TEST(ZVStyleUnits, ConvertToUnitsConvertsEveryLengthAndRefusesOthers) {
  TZVStyle s;
  TParaInfo* p = s.ParaStyles()->GetItem(0);
  p->LeftIndent = 10;
  p->Tabs()->AddTab()->SetPosition(48);
  s.TextStyles()->GetItem(0)->CharSpacing = 2;
  s.ParaStyles()->GetItem(-1); // the fallback converts too
  // Converting to the units already in use succeeds and must not scale anything, or repeated calls
  // would multiply the lengths.
  EXPECT_TRUE(s.ConvertToUnits(zvstuPixels));
  EXPECT_EQ(p->LeftIndent, 10);
  // A value outside the enumeration is refused before any length is touched, so the sheet keeps
  // both its units and its numbers.
  EXPECT_FALSE(s.ConvertToUnits(static_cast<TZVStyleUnits>(7)));
  EXPECT_EQ(s.Units(), zvstuPixels);
  EXPECT_EQ(p->LeftIndent, 10);
  EXPECT_TRUE(s.ConvertToUnits(zvstuTwips));
  EXPECT_EQ(s.DefTabWidth, 720);
  EXPECT_EQ(p->LeftIndent, 150);
  EXPECT_EQ(p->Tabs()->Tab(0)->Position(), 720);
  EXPECT_EQ(s.TextStyles()->GetItem(0)->CharSpacing, 30);
  // The fallback style's indent of 3 pixels became 3 * 15 = 45 twips. Were it left out of the
  // conversion, a bad index would answer lengths in the wrong unit.
  EXPECT_EQ(s.ParaStyles()->GetItem(-1)->LeftIndent, 45);
  s.ConvertToPixels();
  EXPECT_EQ(p->LeftIndent, 10);
}

TEST(ZVStyleFallback, BadIndexesAnswerTheFallbackStyles) {
  TZVStyle s;
  TFontInfos& t = *s.TextStyles();
  // Both bad indexes give the same object, so the pointers are compared, not the contents. A
  // change made through one is seen through the other.
  EXPECT_EQ(t.GetItem(-1), t.GetItem(t.Count()));
  EXPECT_EQ(t.GetItem(-1)->Color, clWhite);
  EXPECT_EQ(t.GetItem(-1)->BackColor, 0x0000FF);
  EXPECT_EQ(t.GetItem(-1)->GetZVStyle(), &s);
  // Once the collection is empty, index 0 is out of range too and leads to the same fallback
  // object as -1.
  s.ParaStyles()->Clear();
  const TParaInfo* f = s.ParaStyles()->GetItem(-1);
  EXPECT_EQ(f, s.ParaStyles()->GetItem(0));
  EXPECT_EQ(f->SpaceBefore(), 3);
  EXPECT_EQ(f->SpaceAfter(), 3);
  EXPECT_EQ(f->LeftIndent, 3);
  EXPECT_EQ(f->RightIndent, 3);
  EXPECT_EQ(f->FirstIndent, 0);
  EXPECT_EQ(f->Border()->Style, zvbSingle);
  EXPECT_EQ(f->Border()->Color, 0x0000FF);
  EXPECT_EQ(f->Border()->Width, 2);
  EXPECT_TRUE(f->Border()->BorderOffsets()->IsAllEqual(1));
  EXPECT_EQ(s.ParaStyleDefStyleNo(5), -1);
}

TEST(ZVStyleTabs, FindTabStop) {
  TZVStyle s;
  struct Row {
    int X, Want;
  };
  // Without tab stops of its own, the paragraph uses multiples of DefTabWidth, and the answer lies
  // strictly beyond X: 47 gives 48, but 48 gives 96. The last argument moves the origin, so adding
  // 5 to it and to X adds 5 to the result.
  for (Row r : {Row{0, 48}, Row{47, 48}, Row{48, 96}}) {
    auto a = s.FindTabStop(0, r.X + 5, nullptr, zvbdUnspecified, 0, 1000, 5);
    EXPECT_EQ(a.Pos, r.Want + 5) << r.X;
    EXPECT_EQ(a.Align, zvtaLeft);
  }
  TParaInfo* p = s.ParaStyles()->GetItem(0);
  TZVTabInfo* t = p->Tabs()->AddTab();
  t->SetPosition(200);
  t->Align = zvtaRight;
  t->Leader = u".";
  auto a = s.FindTabStop(0, 50, nullptr, zvbdUnspecified, 0, 1000, 0);
  // The stop at 200 is taken although the default stop at 96 is nearer to 50: default stops come
  // into play only after the last stop of the paragraph.
  EXPECT_EQ(a.Pos, 200);
  EXPECT_EQ(a.Align, zvtaRight);
  EXPECT_EQ(a.Leader, u".");
  // Before the left limit with the first stop beyond it: the limit, left, no leader.
  a = s.FindTabStop(0, 50, nullptr, zvbdUnspecified, 100, 1000, 0);
  EXPECT_EQ(a.Pos, 100);
  EXPECT_EQ(a.Align, zvtaLeft);
  EXPECT_EQ(a.Leader, u"");
  // Past the last stop: the default tabs.
  EXPECT_EQ(s.FindTabStop(0, 250, nullptr, zvbdUnspecified, 0, 1000, 0).Pos, 288);
  // With a width of 48 the answer for 250 was 6 * 48 = 288. A width of 0 would give no step at
  // all, so a step of 1 is used and the answer is 251.
  s.DefTabWidth = 0; // at least one device pixel
  EXPECT_EQ(s.FindTabStop(0, 250, nullptr, zvbdUnspecified, 0, 1000, 0).Pos, 251);
}

TEST(ZVStyleTabs, StopsStaySortedAndFindBisects) {
  TZVStyle s;
  TZVTabInfos& tabs = *s.ParaStyles()->GetItem(0)->Tabs();
  // The positions are set out of order on purpose. SetPosition moves a stop to its sorted place,
  // which Find depends on for its bisection; a stop's index can therefore change when its position
  // does.
  for (int pos : {300, 100, 200}) tabs.AddTab()->SetPosition(pos);
  ASSERT_EQ(tabs.Count(), 3);
  EXPECT_EQ(tabs.Tab(0)->Position(), 100);
  EXPECT_EQ(tabs.Tab(1)->Position(), 200);
  EXPECT_EQ(tabs.Tab(2)->Position(), 300);
  // Find answers the index of a stop at exactly this position, or -1; it does not look for the
  // nearest one.
  EXPECT_EQ(tabs.Find(150), -1);
  EXPECT_EQ(tabs.Find(100), 0);
  EXPECT_EQ(tabs.Find(300), 2);
  EXPECT_EQ(tabs.Find(200), 1);
  TZVTabInfos empty(nullptr);
  EXPECT_EQ(empty.Find(0), -1);
  TZVTabInfo* right = tabs.Tab(2);
  right->Align = zvtaRight;
  // 720 is still the highest position, so this stop stays at index 2.
  right->SetPosition(720);
  right->Leader = u".";
  EXPECT_EQ(right->GetDisplayName(), u"right at 720 (......)");
  // IntersectWith drops a stop whose counterpart differs in alignment.
  TZVTabInfos other(nullptr);
  other.Assign(tabs);
  other.Tab(0)->Align = zvtaCenter;
  // The other list holds 100, 200 and 720, but its stop at 100 is now centred, so 100 goes and 200
  // and 720 remain.
  tabs.IntersectWith(other);
  ASSERT_EQ(tabs.Count(), 2);
  EXPECT_EQ(tabs.Tab(0)->Position(), 200);
  TZVIntegerList del;
  del.Add(720);
  // Stops are deleted by position, not by index. No stop stands at 5, and that entry is simply
  // passed over.
  del.Add(5);
  tabs.DeleteList(del);
  EXPECT_EQ(tabs.Count(), 1);
  // The remaining stop at 200 already exists in the other list, so nothing is added and the count
  // stays at 3.
  other.AddFrom(tabs);
  EXPECT_EQ(other.Count(), 3);
}

TEST(ZVStyleScores, TabsBordersAndBackgrounds) {
  TZVTabInfos none(nullptr), three(nullptr);
  for (int p : {10, 20, 30}) three.AddTab()->SetPosition(p);
  // Three stops without a counterpart cost 400 each. Two empty lists score 0, not a bonus.
  EXPECT_EQ(none.SimilarityValue(three, 1), -1200);
  EXPECT_EQ(none.SimilarityValue(none, 1), 0);
  TZVTabInfos a(nullptr);
  a.AddTab()->SetPosition(100);
  EXPECT_EQ(a.Tab(0)->SimilarityValue(*a.Tab(0), 1), 350);
  EXPECT_EQ(a.Tab(0)->SimilarityValue(*a.Tab(0), 15), 163);
  EXPECT_EQ(a.SimilarityValue(a, 1), 350 + 800 - 800);

  TZVBorder b1, b2;
  EXPECT_EQ(b1.SimilarityValue(b2, 1), 80000);
  b1.Style = b2.Style = zvbSingle;
  EXPECT_EQ(b1.SimilarityValue(b2, 1), 24400);
  b2.VisibleBorders()->Left = false;
  // Three sides still agree and bring 6000 + 100 each; the side visible in only one border costs
  // 20000. The sum is 18300 - 20000 = -1700, so one differing side outweighs the rest.
  EXPECT_EQ(b1.SimilarityValue(b2, 1), (3000 + 3000) * 3 + 300 - 20000);
  EXPECT_EQ(TZVBorder().DrawnWidth(), 0);
  b1.Style = zvbTriple;
  EXPECT_EQ(b1.DrawnWidth(), 5);
  // A triple border is drawn wider than its Width, so the largest Width would overflow; the result
  // stops at INT32_MAX.
  b1.Width = INT32_MAX;
  EXPECT_EQ(b1.DrawnWidth(), INT32_MAX);
  // The widths and offsets now lie a full 32-bit range apart, a difference that does not fit in an
  // int32_t. A wrapped result could make the least similar borders look alike, hence the check for
  // a negative score.
  b1.Width = INT32_MIN;
  b1.BorderOffsets()->AssignAll(INT32_MIN);
  b2.Width = INT32_MAX;
  b2.BorderOffsets()->AssignAll(INT32_MAX);
  const int32_t extreme = b1.SimilarityValue(b2, 1); // must not wrap (the sanitizer build checks)
  EXPECT_LT(extreme, 0);
  TZVBackgroundRect g1, g2;
  EXPECT_EQ(g1.SimilarityValue(g2, 1), 80400);
  // The second argument divides only the part that depends on lengths: 400 / 15 = 26 with the
  // fraction dropped, while the 80000 stays whole.
  EXPECT_EQ(g1.SimilarityValue(g2, 15), 80026);
}

TEST(ZVStyleScores, TextStyles) {
  TZVStyle s;
  TFontInfo* a = s.TextStyles()->AddStyle();
  TFontInfo b(nullptr);
  b.Assign(*a);
  EXPECT_EQ(a->SimilarityValue(b), 661300);
  // Two sizes of 0 are equal sizes and must reach the same full score as two sizes of 10.
  a->Size = b.Size = 0;
  EXPECT_EQ(a->SimilarityValue(b), 661300);
  a->Size = b.Size = 10;
  b.Protection = zvprModifyProtect;
  // One differing protection option costs 100000 of the full 661300.
  EXPECT_EQ(a->SimilarityValue(b), 561300);
  b.Protection = 0;
  b.Size = INT32_MIN;
  a->Size = INT32_MAX;
  a->CharSpacing = INT32_MIN;
  b.CharSpacing = INT32_MAX;
  EXPECT_LT(a->SimilarityValue(b), 661300);
}

TEST(ZVStyleScores, ParagraphStylesWithThemselves) {
  TZVStyle px;
  TParaInfo* p = px.ParaStyles()->AddStyle();
  EXPECT_EQ(p->SimilarityValue(*p), 393400);
  TZVStyle tw;
  tw.ConvertToTwips();
  TParaInfo* q = tw.ParaStyles()->AddStyle();
  // A style compared with itself scores less on a twips sheet than on a pixel sheet, so scores are
  // only comparable within the same units.
  EXPECT_EQ(q->SimilarityValue(*q), 388356);
  TParaInfo r(nullptr);
  r.Assign(*p);
  r.LineSpacingType = zvlsLineHeightExact;
  r.LineSpacing = 20;
  EXPECT_EQ(p->SimilarityValue(r), 393400 - 5000 - 20000);
  r.LeftIndent = INT32_MIN;
  p->LeftIndent = INT32_MAX;
  EXPECT_LT(p->SimilarityValue(r), 393400);
}

TEST(ZVStyleCompare, EqualityMasksAndDifferences) {
  TZVStyle s;
  TFontInfo a(nullptr), b(nullptr);
  // Font names are compared without regard to case, and with both flags false a different style
  // name does not count either.
  b.FontName = u"ARIAL";
  b.StyleName = u"Other";
  EXPECT_TRUE(a.IsEqual(b, false, false));
  b.Style = fsBold;
  EXPECT_FALSE(a.IsEqual(b, false, false));
  // The mask names the properties that may differ, the reverse of the sets given to FindEqualStyle
  // and DiffProperties, which name those to compare.
  EXPECT_TRUE(a.IsEqualMasked(b, PropBit(zvfiBold)));
  EXPECT_EQ(a.DiffProperties(b, AllTextProperties), PropBit(zvfiBold));
  EXPECT_EQ(b.NonDefaultProperties(AllTextProperties), PropBit(zvfiBold));

  TParaInfo p(nullptr), q(nullptr);
  q.Alignment = zvaRight;
  EXPECT_TRUE(p.IsEqualMasked(q, PropBit(zvpiAlignment)));
  q.Border()->VisibleBorders()->Top = false;
  // Each side of the border has its own bit, so hiding the top reports just that side next to the
  // alignment.
  EXPECT_EQ(p.DiffProperties(q, AllParagraphProperties), PropBit(zvpiAlignment) | PropBit(zvpiBorder_Vis_Top));
  q.SetSpaceBefore(-5);
  EXPECT_EQ(q.SpaceBefore(), 0);
  // FindEqualStyle of the collection with a set without alignment finds a style differing only there.
  TParaInfo probe(nullptr);
  probe.Alignment = zvaCenter;
  probe.StyleTemplateId = -1;
  // Without alignment in the set, \"Normal text\"-like style 0 and the centred style 1 both match
  // and the lower index is answered. With the full set only style 1 matches.
  EXPECT_EQ(s.ParaStyles()->FindEqualStyle(0, probe, AllParagraphProperties & ~PropBit(zvpiAlignment)), 0);
  EXPECT_EQ(s.ParaStyles()->FindEqualStyle(0, probe, AllParagraphProperties), 1);
  probe.Alignment = zvaJustify;
  // No style is justified, so the search adds one at the end, index 2, and marks it as not
  // standard.
  EXPECT_EQ(s.FindParaStyle(probe), 2);
  EXPECT_FALSE(s.ParaStyles()->GetItem(2)->Standard);
}

TEST(ZVStyleMerge, ModeZeroMapsEqualStylesAndAppendsTheRest) {
  TZVStyle target, source;
  TZVIntegerList map;
  target.TextStyles()->MergeStyles(*source.TextStyles(), 0, map, nullptr);
  EXPECT_EQ(target.TextStyles()->Count(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(map.Get(i), i); // the own index is tried first
  // An incoming style equal to an existing one elsewhere maps to the first such index.
  source.TextStyles()->Clear();
  TFontInfo* h = source.TextStyles()->AddStyle();
  h->Assign(*target.TextStyles()->GetItem(3));
  TFontInfo* n = source.TextStyles()->AddStyle();
  n->Size = 30;
  // These references are indexes into the source collection. After the merge they are translated
  // through the map: 0 becomes 3, and 1, the style's own index, becomes 6.
  n->BaseStyleNo = 0;
  n->NextStyleNo = 1;
  std::vector<int> added;
  target.TextStyles()->MergeStyles(*source.TextStyles(), 0, map, nullptr,
                                   [&](TCustomZVInfo&, int index) { added.push_back(index); });
  EXPECT_EQ(map.Get(0), 3);
  EXPECT_EQ(map.Get(1), 6);
  EXPECT_EQ(added, std::vector<int>{6});
  const TFontInfo* appended = target.TextStyles()->GetItem(6);
  EXPECT_FALSE(appended->Standard);
  EXPECT_EQ(appended->BaseStyleNo, 3);
  EXPECT_EQ(appended->NextStyleNo, 6);
}

TEST(ZVStyleMerge, ComparingForTheMergeChangesNothing) {
  TZVStyle target, source;
  target.TextStyles()->GetItem(0)->NextStyleNo = 5;
  source.TextStyles()->Clear();
  // The copied NextStyleNo of 5 points beyond the source's single style. The style must still map
  // to its equal in the target, and the target's own reference must stay as it was.
  source.TextStyles()->AddStyle()->Assign(*target.TextStyles()->GetItem(0));
  TZVIntegerList map;
  target.TextStyles()->MergeStyles(*source.TextStyles(), 0, map, nullptr);
  EXPECT_EQ(map.Get(0), 0);
  EXPECT_EQ(target.TextStyles()->GetItem(0)->NextStyleNo, 5);
  target.ParaStyles()->GetItem(0)->NextParaNo = 1;
  source.ParaStyles()->Clear();
  source.ParaStyles()->AddStyle()->Assign(*target.ParaStyles()->GetItem(0));
  target.ParaStyles()->MergeStyles(*source.ParaStyles(), 0, map, nullptr);
  EXPECT_EQ(target.ParaStyles()->GetItem(0)->NextParaNo, 1);
}

TEST(ZVStyleMerge, ModeOneTakesTheMostSimilarAndAppendsIntoAnEmptyCollection) {
  TZVStyle target, source;
  source.TextStyles()->Clear();
  TFontInfo* s = source.TextStyles()->AddStyle();
  s->Style = fsBold;
  s->Color = 0xFF0000;
  TZVIntegerList map;
  target.TextStyles()->MergeStyles(*source.TextStyles(), 1, map, nullptr);
  EXPECT_EQ(map.Get(0), 1); // "Heading"
  EXPECT_EQ(target.TextStyles()->Count(), 6);
  // Ties keep the lower index: "Jump 1" and "Jump 2" are the same.
  s->Assign(*target.TextStyles()->GetItem(5));
  target.TextStyles()->MergeStyles(*source.TextStyles(), 1, map, nullptr);
  EXPECT_EQ(map.Get(0), 4);
  // Nothing to be similar to: the style is added, never mapped to -1 (a break's number).
  target.TextStyles()->Clear();
  target.TextStyles()->MergeStyles(*source.TextStyles(), 1, map, nullptr);
  EXPECT_EQ(map.Get(0), 0);
  EXPECT_EQ(target.TextStyles()->Count(), 1);
  EXPECT_FALSE(target.TextStyles()->GetItem(0)->Standard);
}

TEST(ZVStyleMerge, ModeTwoAppendsAndRemapsReferences) {
  TZVStyle target, source;
  TZVIntegerList textMap;
  // Text style i is said to have become 10 + i, so a DefStyleNo of 2 has to turn into 12.
  // References between paragraph styles use the paragraph map instead, and -1 stays -1.
  for (int i = 0; i < 6; ++i) textMap.Add(10 + i);
  source.ParaStyles()->GetItem(1)->DefStyleNo = 2;
  source.ParaStyles()->GetItem(1)->NextParaNo = 0;
  source.ParaStyles()->GetItem(1)->BaseStyleNo = -1;
  TZVIntegerList map;
  target.ParaStyles()->MergeStyles(*source.ParaStyles(), 2, map, &textMap);
  ASSERT_EQ(target.ParaStyles()->Count(), 4);
  EXPECT_EQ(map.Get(0), 2);
  EXPECT_EQ(map.Get(1), 3);
  const TParaInfo* p = target.ParaStyles()->GetItem(3);
  EXPECT_EQ(p->DefStyleNo, 12);
  EXPECT_EQ(p->NextParaNo, 2);
  EXPECT_EQ(p->BaseStyleNo, -1);
  // A reference beyond the incoming block is a list-index error; what was appended stays.
  source.ParaStyles()->GetItem(1)->NextParaNo = 9;
  EXPECT_THROW(target.ParaStyles()->MergeStyles(*source.ParaStyles(), 2, map, nullptr), EListError);
  // The merge is not undone when it throws: the two styles appended by this call stay on top of
  // the four from before.
  EXPECT_EQ(target.ParaStyles()->Count(), 6);
}

TEST(ZVStyleMerge, ListStylesKeepNumberedTargetsApart) {
  TZVStyle target, source;
  // A fixed seed makes the run repeatable.
  SetZVStyleRandomSeed(7);
  TZVListInfo* l = source.ListStyles()->AddStyle();
  l->Levels()->AddLevel()->ListType = zvlstDecimal;
  TZVListInfo* m = source.ListStyles()->AddStyle();
  m->Assign(*l);
  // The second list style gets the id of the first, so that the two are equal in this as well and
  // only the rule for numbered lists can keep them apart.
  m->SetListId(l->ListId());
  TZVIntegerList map;
  target.ListStyles()->MergeStyles(*source.ListStyles(), 0, map, nullptr);
  ASSERT_EQ(target.ListStyles()->Count(), 2);
  EXPECT_EQ(map.Get(0), 0);
  EXPECT_EQ(map.Get(1), 1); // equal, but a numbered target is used once
  EXPECT_EQ(target.ListStyles()->GetItem(0)->ListId(), l->ListId());
}

TEST(ZVStyleCompare, FindEqualStyleAndFindOrAdd) {
  TZVStyle s;
  EXPECT_EQ(s.TextStyles()->FindEqualStyle(5), 4); // "Jump 2" equals "Jump 1" in every property but the name
  // A style does not count as its own equal, so one without a twin gives -1, as does an index
  // outside the collection.
  EXPECT_EQ(s.TextStyles()->FindEqualStyle(0), -1);
  EXPECT_EQ(s.TextStyles()->FindEqualStyle(99), -1);
  EXPECT_EQ(s.ListStyles()->FindEqualStyle(0), -1);
  TFontInfo probe(nullptr);
  probe.Assign(*s.TextStyles()->GetItem(3));
  EXPECT_EQ(s.FindTextStyle(probe), 3);
  probe.Size = 11;
  EXPECT_EQ(s.TextStyles()->FindSuchStyle(0, probe, AllTextProperties & ~PropBit(zvfiSize)), 3);
  EXPECT_EQ(s.FindTextStyle(probe), 6);
  EXPECT_FALSE(s.TextStyles()->GetItem(6)->Standard);
  // Bad base indexes test the fallback style and never answer an index outside the collection.
  TFontInfo fallback(nullptr);
  fallback.Assign(*s.TextStyles()->GetItem(-1));
  // The probe equals only the fallback style, which has no index of its own, so the search fails.
  // FindOrAddStyle then appends a copy at 7, after the six first styles and the one added above.
  EXPECT_EQ(s.TextStyles()->FindSuchStyle(-1, fallback, AllTextProperties), -1);
  EXPECT_EQ(s.TextStyles()->FindOrAddStyle(-1, fallback, AllTextProperties), 7);
  probe.Charset = 204;
  probe.Unicode = false;
  const int cyr = s.TextStyles()->FindOrAddStyle(0, probe, AllTextProperties);
  // Style 6 and the new style differ only in charset and the Unicode flag, so the search from 6
  // for charset 204 finds it. No style has charset 161, and the search adds none.
  EXPECT_EQ(s.TextStyles()->FindStyleWithCharset(6, 204), cyr);
  EXPECT_EQ(s.TextStyles()->FindStyleWithCharset(6, 161), -1);
  EXPECT_EQ(s.TextStyles()->StyleNames()[4], u"Jump 1");
}
