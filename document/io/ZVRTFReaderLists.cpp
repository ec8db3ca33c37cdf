// The RTF importer's lists: old-style numbering ("pn") and Word 97 lists become list styles of the sheet,
// and every numbered paragraph starts with a list marker. Lists are read only when paragraph styles are
// added as needed.
#include "document/io/ZVRTFReaderImpl.h"

#include "document/model/ZVMarker.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

namespace {

// Codes without a case of their own, such as 0, 1 and 7, give decimal, so an unknown code still
// yields a numbered list. The six possible results are types whose format string LevelMatches
// compares.
TZVListType RTFListType(uint8_t t) {
  switch (t) {
  case 2: return zvlstLowerAlpha;
  case 3: return zvlstUpperAlpha;
  case 4: return zvlstLowerRoman;
  case 5: return zvlstUpperRoman;
  case 6: return zvlstBullet;
  default: return zvlstDecimal;
  }
}

// Both sides are lowered before comparing, so "SYMBOL" in an RTF font table equals "Symbol" in a
// style.
bool SameName(const UnicodeString& a, const UnicodeString& b) { return AnsiLowerCase(a) == AnsiLowerCase(b); }

bool IsSymbolFont(const UnicodeString& name) { return SameName(name, u"Symbol") || SameName(name, u"Wingdings"); }

// Main is the form that FillLevel stores. Alt spells level 0 as "%0:s" and serves comparison
// alone, so that an existing style written that way is still recognised.
struct TLevelFormat {
  TZVListType Type = zvlstDecimal;
  UnicodeString Main, Alt;
};

// The level's two format forms: placeholders 0..9 become "%s" (level 0 of the main form) or "%n:s"; in a
// symbol font a character of the private area U+F000..U+F0FF is the font's own byte.
TLevelFormat RTFLevelFormat(const TZVRTFListLevel97& v, const UnicodeString& fontName, uint8_t charset) {
  TLevelFormat f;
  f.Type = RTFListType(v.ListType);
  const bool symbol = IsSymbolFont(fontName) || charset == 2;
  // Element 0 is skipped, and an empty Text leaves both forms empty. If the elements after it are
  // 0, '.', 1 and ')', Main becomes "%s.%1:s)" and Alt "%0:s.%1:s)".
  for (size_t i = 1; i < v.Text.size(); ++i) {
    char16_t c = v.Text[i];
    if (c <= 9) {
      const std::u16string n = std::u16string(u"%") + static_cast<char16_t>(u'0' + c) + u":s";
      f.Main += c == 0 ? std::u16string(u"%s") : n;
      f.Alt += n;
      continue;
    }
    // U+F0B7 in a symbol font becomes 0xB7. With other fonts the character is kept, since there
    // the private area need not mean a font's byte.
    if (symbol && c >= 0xF000 && c <= 0xF0FF) c = static_cast<char16_t>(c & 0xFF);
    f.Main += c;
    f.Alt += c;
  }
  return f;
}

// The same pair of forms as in TLevelFormat, built from the text before and after an old-style
// number.
struct TOldFormat {
  TZVListType Type = zvlstDecimal;
  UnicodeString Main, Alt;
};

// The surrounding texts are 8-bit and are decoded with the given code page. "(" before and ")"
// after give "(%s)" and "(%0:s)". A bullet has no placeholder: its marker is the text before, and
// the text after is not used.
TOldFormat OldStyleMarkerFormat(const TZVRTFMarkerProperties& n, uint32_t codePage, const TZVRTFReader& r) {
  TOldFormat f;
  const UnicodeString before = r.AnsiToUnicodeCP(n.TextBefore, static_cast<int>(codePage));
  const UnicodeString after = r.AnsiToUnicodeCP(n.TextAfter, static_cast<int>(codePage));
  if (n.Level == 11 || (n.Level == 10 && n.ListType == 0)) {
    f.Type = zvlstBullet;
    f.Main = f.Alt = before;
    return f;
  }
  // RTFListType would turn code 6 into a bullet, but bullets of this kind have already returned
  // above, so here 6 counts as decimal and keeps its "%s".
  f.Type = n.ListType == 6 ? zvlstDecimal : RTFListType(n.ListType);
  f.Main = before + u"%s" + after;
  f.Alt = before + u"%0:s" + after;
  return f;
}

} // namespace

// Connect and Disconnect both call this, so no state passes from one read to the next. ListMap
// points into one of ListMaps and has to be nulled together with them.
void TZVRTFImporter::ResetListState() {
  PendingMarker = -1;
  PendingMarkerIs97 = false;
  OldStyleCache.clear();
  for (auto& m : ListMaps) m.reset();
  ListMap = nullptr;
  ListStylesBefore = 0;
  OverrideLevelUsed.clear();
  ListMarksSeen.clear();
}

// A header or footer has a style sheet of its own, so its RTF lists need their own map. On the
// first visit ListMaps[type] is null, which makes PrepareWord97Lists build one; on return the
// earlier map is used again. The pending marker and the counts belong to the document being left.
void TZVRTFImporter::SwitchListState(TZVRTFHeaderFooterType type) {
  PendingMarker = -1;
  OldStyleCache.clear();
  ListMap = ListMaps[type].get();
  ListMarksSeen.clear();
}

namespace {

// A font index outside the table gives Arial. FillLevel and LevelMatches both ask here, so a level
// made with the fallback name also matches it later.
UnicodeString LevelFontName(const TZVRTFReader& r, const TZVRTFListLevel97& v) {
  return v.FontIndex >= 0 && v.FontIndex < r.Fonts.Count() ? r.Fonts.Get(v.FontIndex).Name : UnicodeString(u"Arial");
}
// The fallback 1 keeps a level without a font out of the charset 2 branch of RTFLevelFormat, so
// its characters are not cut to bytes.
uint8_t LevelCharset(const TZVRTFReader& r, const TZVRTFListLevel97& v) {
  return v.FontIndex >= 0 && v.FontIndex < r.Fonts.Count() ? r.Fonts.Get(v.FontIndex).Charset : 1;
}

} // namespace

// Writes an RTF level into a style level, turning twips into the sheet's units. LevelMatches
// recomputes the same values to recognise such a level, so a change to a formula here has to be
// made there too.
void TZVRTFImporter::FillLevel(TZVListLevel& level, TZVRTFListLevel97& v) {
  const UnicodeString font = LevelFontName(R, v);
  const TLevelFormat f = RTFLevelFormat(v, font, LevelCharset(R, v));
  level.ListType = f.Type;
  level.FormatString = f.Main;
  level.FormatStringW.clear();
  // Values above 2 are cut to 2 before the cast, so the enumeration gets a value from 0 to 2.
  level.MarkerAlignment = static_cast<TZVMarkerAlignment>(std::min<uint8_t>(v.Alignment, 2));
  TZVMarkerFont* mf = level.Font();
  mf->Name = font;
  mf->Charset = v.FontIndex >= 0 && v.FontIndex < R.Fonts.Count() ? R.Fonts.Get(v.FontIndex).Charset : 1;
  mf->Style = v.FontStyle & 0x0F;
  mf->Color = v.Color;
  mf->SetSize(std::clamp(v.FontSize, 1, 1638));
  level.LeftIndent = Sheet->TwipsToLength(v.LeftIndent);
  // RTF gives the marker's place relative to the left indent, the style wants it from the margin:
  // with a left indent of 720 and a first indent of -360 it is 360. The sum is taken in 64 bits
  // and saturated.
  level.MarkerIndent = Sat32(int64_t{Sheet->TwipsToLength(v.FirstIndent)} + level.LeftIndent);
  // A tab position of -1000 means that none was given. Otherwise the tab counts from the margin
  // and the style's value from the left indent: a tab at 1080 with a left indent of 720 gives 360.
  level.FirstIndent = v.TabPosition == -1000 ? 0 : Sat32(int64_t{Sheet->TwipsToLength(v.TabPosition)} - level.LeftIndent);
  level.StartFrom = v.Start;
  if (v.NoRestart) level.Options &= static_cast<uint8_t>(~zvloLevelReset);
  if (v.Legal) level.Options |= zvloLegalStyleNumbering;
}

// True if the style level already has what FillLevel would write, so that reading the same lists
// again reuses the sheet's styles and adds no copies. The font name is compared without regard to
// case.
bool TZVRTFImporter::LevelMatches(TZVListLevel& level, TZVRTFListLevel97& v) {
  const UnicodeString font = LevelFontName(R, v);
  const TLevelFormat f = RTFLevelFormat(v, font, LevelCharset(R, v));
  const int32_t left = Sheet->TwipsToLength(v.LeftIndent);
  TZVMarkerFont* mf = level.Font();
  if (level.ListType != f.Type || level.StartFrom != v.Start || level.MarkerAlignment != v.Alignment ||
      level.LeftIndent != left || level.MarkerIndent != Sat32(int64_t{Sheet->TwipsToLength(v.FirstIndent)} + left) ||
      ((level.Options & zvloLevelReset) == 0) != v.NoRestart || ((level.Options & zvloLegalStyleNumbering) != 0) != v.Legal ||
      mf->Style != (v.FontStyle & 0x0F) || mf->Color != v.Color || mf->Size() != v.FontSize || !SameName(mf->Name, font))
    return false;
  const int32_t first = v.TabPosition == -1000 ? 0 : Sat32(int64_t{Sheet->TwipsToLength(v.TabPosition)} - left);
  if (level.FirstIndent != first) return false;
  switch (level.ListType) {
  case zvlstBullet:
  case zvlstDecimal:
  case zvlstLowerAlpha:
  case zvlstUpperAlpha:
  case zvlstLowerRoman:
  // "%s." and "%0:s." print the same marker at level 0, so either form is accepted.
  case zvlstUpperRoman: return level.FormatString == f.Main || level.FormatString == f.Alt;
  case zvlstUnicodeBullet: return level.FormatStringW.empty();
  default: return true;
  }
}

// Runs when a document meets its first Word 97 paragraph; a ListMap already set makes later calls
// return at once. Afterwards entry i of ListMap is the style index for RTF list i, and
// InsertParagraphMarker depends on the two staying parallel.
void TZVRTFImporter::PrepareWord97Lists() {
  if (ListMap || !Sheet || P.ParaStyleMode() != zvrsAddIfNeeded) return;
  TZVListInfos& lists = *Sheet->ListStyles();
  // Taken before a style is added: indexes from this count upwards are styles of this read, and
  // HandleUpdateMarker may change those.
  ListStylesBefore = lists.Count();
  ListMaps[HFTarget] = std::make_unique<std::vector<int>>();
  ListMap = ListMaps[HFTarget].get();
  // A style serves at most one RTF list. Two RTF lists with equal levels therefore get two styles
  // and keep separate numbering.
  std::vector<int> used;
  for (int i = 0; i < R.Lists97.Count(); ++i) {
    TZVRTFList97& rl = const_cast<TZVRTFListTable97&>(R.Lists97).Get(i);
    int found = -1;
    for (int s = 0; s < lists.Count() && found < 0; ++s) {
      if (std::find(used.begin(), used.end(), s) != used.end()) continue;
      TZVListInfo& ls = *lists.GetItem(s);
      // The style may have more levels than the RTF list, not fewer. A list without levels matches
      // nothing and gets an empty style below, which keeps ListMap at one entry per list.
      if (ls.Levels()->Count() < rl.Count() || rl.Count() == 0) continue;
      bool all = true;
      for (int k = 0; k < rl.Count() && all; ++k)
        all = LevelMatches(*static_cast<TZVListLevel*>(ls.Levels()->GetItem(k)), rl.Levels[static_cast<size_t>(k)]);
      if (all) found = s;
    }
    if (found < 0) {
      TZVListInfo* ls = lists.AddStyle();
      ls->Standard = false;
      for (int k = 0; k < rl.Count(); ++k)
        FillLevel(*static_cast<TZVListLevel*>(ls->Levels()->Add()), rl.Levels[static_cast<size_t>(k)]);
      found = lists.Count() - 1;
      AnnounceStyle(ls);
    }
    ListMap->push_back(found);
    used.push_back(found);
  }
}

// Whether some override of the RTF list reformats levels, so that its markers fall into several styles.
bool TZVRTFImporter::SplitList(int list) const {
  for (const TZVRTFListOverride97& o : R.Overrides97.Items)
    if (o.BaseListIndex == list) return true;
  return false;
}

// The number the list gives a paragraph of level l is the one it counts across all its styles; the marker
// of style restarts there when the document's numbering of that style would give another (the style's
// own count, which goes on from the style's last marker at the level, starts anew after one of a higher
// level where the level restarts, and starts one on after a deeper one when the level had none).
void TZVRTFImporter::NumberOnThroughStyles(TListMarksSeen& seen, int style, int l, const TZVRTFListLevel97& v,
                                           int& start, bool& reset) {
  const size_t at = static_cast<size_t>(l);
  // The list's own number is chosen in this order: a start given by the caller, the last count
  // plus one, the level's start value. A higher marker since then breaks the count unless
  // NoRestart is set: after 3 and a higher marker the level gives its start again, or 4 with
  // NoRestart. At INT32_MAX the count stays put instead of overflowing.
  int number;
  if (reset)
    number = start;
  else if (seen.Counted[at] && !(seen.HigherSince[at] && !v.NoRestart))
    number = seen.Count[at] == INT32_MAX ? INT32_MAX : seen.Count[at] + 1;
  else
    number = v.Start;
  std::array<TListMarksSeen::TStyleLevel, 9>& own = seen.Styles[style];
  const TListMarksSeen::TStyleLevel& mine = own[at];
  int theirs;
  if (mine.HigherSince && !v.NoRestart)
    theirs = v.Start;
  else if (mine.Numbered)
    theirs = mine.Number == INT32_MAX ? INT32_MAX : mine.Number + 1;
  else
    theirs = mine.DeeperSince && v.Start != INT32_MAX ? v.Start + 1 : v.Start;
  // Say style A numbered 1 and 2, and item 3 is in style B, which would begin at 1: B restarts at
  // 3. Back in A, its own count would give 3 while the list is at 4, so A restarts at 4. The next
  // item in A is 5 by both counts and needs no restart.
  if (!reset && theirs != number) {
    reset = true;
    start = number;
  }
  seen.Count[at] = number;
  seen.Counted[at] = true;
  seen.HigherSince[at] = false;
  own[at] = {true, number, false, false};
  // A marker at level 1 tells levels 2 to 8 that a higher one has passed, for the list and for
  // this style, and tells level 0 of this style that a deeper one has. Other styles' records stay
  // as they are, because their own numbering does not see this marker.
  for (size_t k = 0; k < 9; ++k) {
    if (k > at) {
      seen.HigherSince[k] = true;
      own[k].HigherSince = true;
    } else if (k < at) {
      own[k].DeeperSince = true;
    }
  }
}

// PrepareNewItem calls this for the first item of a paragraph, and it goes back into
// PrepareNewItem with the marker. The marker's StyleNo stops a second round. True tells the caller
// that its item now continues the marker's paragraph.
bool TZVRTFImporter::InsertParagraphMarker(int paraStyle) {
  if (P.ParaStyleMode() != zvrsAddIfNeeded || !Sheet) return false;
  const TZVRTFParaProperties& pp = R.CurrentState().ParaProps;
  // A paragraph without old-style numbering ends the run. The empty cache makes the next numbered
  // paragraph restart its count and look for its style again.
  if (!pp.HasNumbering()) OldStyleCache.clear();
  std::unique_ptr<TZVMarkerItemInfo> marker;
  bool is97 = false;
  if (pp.ListOverrideIndex < 0) {
    if (!pp.HasNumbering() || pp.Numbering->Level <= 0) return false;
    const int level = pp.Numbering->Level;
    // Restarts at the first use of a level within a run. The tests go in this order so that the
    // index stays within the cache's 11 slots.
    const bool reset = OldStyleCache.empty() || level > 11 || OldStyleCache[static_cast<size_t>(level - 1)] < 0;
    // List and level are -1 for now. HandleUpdateMarker finds the style later from the reader's
    // paragraph properties and then renumbers.
    marker = std::make_unique<TZVMarkerItemInfo>(Current, -1, -1, pp.Numbering->Start, reset);
  } else {
    PrepareWord97Lists();
    // An override naming no list, a level outside 0..8 or a list without levels gives no marker.
    const int index = pp.ListOverrideIndex;
    if (!ListMap || index >= R.Overrides97.Count()) return false;
    TZVRTFListOverride97& o = const_cast<TZVRTFListOverrideTable97&>(R.Overrides97).Get(index);
    const int l = pp.ListLevel;
    const int list = o.ListIndexOfLevel(l);
    if (l < 0 || l > 8 || list < 0 || list >= static_cast<int>(ListMap->size())) return false;
    TZVRTFListLevel97* v = const_cast<TZVRTFListTable97&>(R.Lists97).Get(list).Get(l);
    if (!v) return false;
    int start = 1;
    bool reset = false;
    // An override's start value serves the first paragraph at that level. With a start of 5 the
    // first marker restarts at 5 and the following ones count on; without this record each of them
    // would be 5.
    if (OverrideLevelUsed.size() <= static_cast<size_t>(index)) OverrideLevelUsed.resize(static_cast<size_t>(index) + 1);
    std::vector<bool>& usedLevels = OverrideLevelUsed[static_cast<size_t>(index)];
    if (usedLevels.size() < 9) usedLevels.resize(9, false);
    if (l < o.Count() && !usedLevels[static_cast<size_t>(l)]) {
      start = o.Get(l).Start;
      reset = o.Get(l).UseStart;
      usedLevels[static_cast<size_t>(l)] = true;
    }
    const int style = (*ListMap)[static_cast<size_t>(list)];
    // An override that reformats levels has its own list, yet it counts along with the list it was
    // derived from. The marks are therefore kept under the base list, and the extra counting runs
    // if some override splits that list.
    const int base = o.BaseListIndex >= 0 ? o.BaseListIndex : o.ListIndex;
    if (SplitList(base)) NumberOnThroughStyles(ListMarksSeen[base], style, l, *v, start, reset);
    marker = std::make_unique<TZVMarkerItemInfo>(Current, style, l, start, reset);
    is97 = true;
  }
  marker->StyleNo = zvsListMarker;
  marker->ParaNo = paraStyle;
  marker->PrepareForLoading(zvlfRTF);
  PrepareNewItem({}, std::move(marker), rtf_ts_NewPara);
  // Set after PrepareNewItem, which has just stored the marker's index in PendingMarker; the two
  // describe the same marker.
  PendingMarkerIs97 = is97;
  return true;
}

// Gives the index of the style whose first level looks like this numbering, adding one if the
// sheet has none, or -1 if the paragraph has no usable numbering. HandleUpdateMarker leaves the
// marker without a list on -1.
int TZVRTFImporter::FindOrAddOldStyleList(const TZVRTFMarkerProperties* n) {
  if (P.ParaStyleMode() != zvrsAddIfNeeded || !Sheet || !n || n->Level <= 0 || n->Level > 11) return -1;
  if (n->FontIndex >= R.Fonts.Count()) return -1;
  if (OldStyleCache.empty()) OldStyleCache.assign(11, -1);
  const size_t slot = static_cast<size_t>(n->Level - 1);
  // Levels 1 to 10 keep the style found first in the run, even if a later paragraph has other
  // indents. Level 11 is compared anew each time, so bullets with another text or indent get a
  // style that fits.
  if (n->Level <= 10 && OldStyleCache[slot] >= 0) return OldStyleCache[slot];
  const TOldFormat f = OldStyleMarkerFormat(*n, R.DocCodePage, R);
  const TZVMarkerAlignment align = n->Level == 11 ? zvmaLeft : static_cast<TZVMarkerAlignment>(std::min<uint8_t>(n->Alignment, 2));
  const UnicodeString font = R.Fonts.Count() > 0 ? R.Fonts.Get(std::max(0, n->FontIndex)).Name : UnicodeString(u"Arial");
  const TZVRTFParaProperties& pp = R.CurrentState().ParaProps;
  const int64_t x = Sheet->TwipsToLength(pp.LeftIndent), fi = Sheet->TwipsToLength(pp.FirstIndent);
  const int64_t in = Sheet->TwipsToLength(n->Indent), sp = Sheet->TwipsToLength(n->Space);
  // Where the text starts, relative to the left indent. Hanging, with a first indent of -360, an
  // indent of 360 and no space: max(0, 0) = 0. Not hanging, with a first indent of 0 and an indent
  // of 360: 360, and never below 0.
  const int32_t first = Sat32(n->Hanging ? std::max(sp, fi + in) : std::max<int64_t>(0, std::max(in, sp) + fi));
  TZVListInfos& lists = *Sheet->ListStyles();
  for (int s = 0; s < lists.Count(); ++s) {
    TZVListInfo& ls = *lists.GetItem(s);
    if (ls.Levels()->Count() < 1) continue;
    TZVListLevel& lv = *static_cast<TZVListLevel*>(ls.Levels()->GetItem(0));
    // The marker's expected place depends on its alignment. With x = 720, fi = -360 and first = 0
    // it is 360 for left, 720 for right and (720 - 360 + 0 + 720) / 2 = 540 for centre. The new
    // style below gets its place by the same rules.
    bool pos = false;
    switch (lv.MarkerAlignment) {
    case zvmaLeft: pos = x + fi == lv.MarkerIndent; break;
    case zvmaRight: pos = int64_t{lv.FirstIndent} + lv.LeftIndent == lv.MarkerIndent; break;
    case zvmaCenter: pos = (x + fi + lv.FirstIndent + lv.LeftIndent) / 2 == lv.MarkerIndent; break;
    }
    TZVMarkerFont* mf = lv.Font();
    if (lv.ListType == f.Type && lv.MarkerAlignment == align && lv.LeftIndent == x && lv.FirstIndent == first && pos &&
        mf->Size() == n->FontSize && mf->Style == (n->FontStyle & 0x0F) && mf->Color == n->Color && SameName(mf->Name, font) &&
        (lv.FormatString == f.Main || lv.FormatString == f.Alt)) {
      OldStyleCache[slot] = s;
      return s;
    }
  }
  TZVListInfo* ls = lists.AddStyle();
  ls->Standard = false;
  TZVListLevel& lv = *static_cast<TZVListLevel*>(ls->Levels()->Add());
  lv.ListType = f.Type;
  lv.LeftIndent = Sat32(x);
  lv.MarkerIndent = Sat32(x + fi);
  lv.FirstIndent = first;
  lv.MarkerAlignment = align;
  if (align == zvmaRight) lv.MarkerIndent = Sat32(int64_t{lv.FirstIndent} + lv.LeftIndent);
  // MarkerIndent still holds the left-aligned place here, which the midpoint needs as one of its
  // ends.
  if (align == zvmaCenter) lv.MarkerIndent = Sat32((int64_t{lv.FirstIndent} + lv.LeftIndent + lv.MarkerIndent) / 2);
  TZVMarkerFont* mf = lv.Font();
  mf->SetSize(std::clamp(n->FontSize, 1, 1638));
  mf->Style = n->FontStyle & 0x0F;
  mf->Color = n->Color;
  mf->Name = font;
  lv.FormatString = f.Main;
  OldStyleCache[slot] = lists.Count() - 1;
  AnnounceStyle(ls);
  return lists.Count() - 1;
}

// Completes the marker that InsertParagraphMarker put in, once the paragraph's properties are
// known. PendingMarker is cleared first, so a marker is completed once even when several callers
// ask. The index belongs to Current, so this has to run before Current changes.
void TZVRTFImporter::HandleUpdateMarker() {
  const int at = PendingMarker;
  PendingMarker = -1;
  if (P.ParaStyleMode() != zvrsAddIfNeeded || at < 0 || !Sheet || at >= Current->CountItems()) return;
  auto* m = dynamic_cast<TZVMarkerItemInfo*>(Current->ItemObjectAt(at));
  if (!m) return;
  const TZVRTFParaProperties& pp = R.CurrentState().ParaProps;
  if (!PendingMarkerIs97) {
    const int ls = FindOrAddOldStyleList(pp.Numbering.get());
    if (ls != -1) {
      m->ListIndex = ls;
      m->LevelIndex = 0;
      // Until now the marker belonged to no list, so it and those after it need new numbers.
      Current->RenumberMarkersFrom(at, true);
    }
    return;
  }
  if (pp.ListOverrideIndex < 0 || pp.ListOverrideIndex >= R.Overrides97.Count()) return;
  TZVRTFListOverride97& o = const_cast<TZVRTFListOverrideTable97&>(R.Overrides97).Get(pp.ListOverrideIndex);
  const int list = o.ListIndexOfLevel(pp.ListLevel);
  if (list < 0 || list >= R.Lists97.Count()) return;
  TZVRTFList97& rl = const_cast<TZVRTFListTable97&>(R.Lists97).Get(list);
  TZVRTFListLevel97* v = rl.Get(pp.ListLevel);
  if (!v || m->ListIndex < 0 || m->ListIndex >= Sheet->ListStyles()->Count()) return;
  TZVListInfo& ls = *Sheet->ListStyles()->GetItem(m->ListIndex);
  // Brings the style up to the RTF list's number of levels, so that the level index can be used. A
  // style with as many levels or more is left alone.
  auto addMissing = [&] {
    for (int k = ls.Levels()->Count(); k < rl.Count(); ++k)
      FillLevel(*static_cast<TZVListLevel*>(ls.Levels()->Add()), rl.Levels[static_cast<size_t>(k)]);
  };
  // A style that was in the sheet before this read may serve other paragraphs, so its levels'
  // indents and fonts are not changed.
  const bool ours = m->ListIndex >= ListStylesBefore;
  if (!v->IndentsUpdated) {
    addMissing();
    if (ours && m->LevelIndex >= 0 && m->LevelIndex < ls.Levels()->Count()) {
      TZVListLevel& lv = *static_cast<TZVListLevel*>(ls.Levels()->GetItem(m->LevelIndex));
      // The old places are kept before they are overwritten, because the branch without a tab has
      // to preserve the gap between marker and text.
      const int64_t oldLeft = lv.LeftIndent, oldFirst = lv.FirstIndent, oldMarker = lv.MarkerIndent;
      lv.MarkerIndent = Sheet->TwipsToLength(Sat32(int64_t{pp.LeftIndent} + pp.FirstIndent));
      lv.LeftIndent = Sheet->TwipsToLength(pp.LeftIndent);
      int64_t tab = pp.ListTabPosition;
      // For a hanging paragraph without a tab, or with one beyond the size of the hang, the text
      // starts at the left indent. With 720 and -360 the tab becomes 720 and FirstIndent 0.
      if (pp.FirstIndent < 0 && (tab == -1000 || tab > -int64_t{pp.FirstIndent})) tab = pp.LeftIndent;
      // Without a tab the old gap is carried over. Old left 720, first 0 and marker 360 leave a
      // gap of 360; with left and marker both at 1000, FirstIndent is 1000 + 720 + 0 - 1000 - 360
      // = 360.
      lv.FirstIndent = tab == -1000
                           ? Sat32(lv.MarkerIndent + oldLeft + oldFirst - lv.LeftIndent - oldMarker)
                           : Sat32(int64_t{Sheet->TwipsToLength(Sat32(tab))} - lv.LeftIndent);
    }
    v = rl.Get(pp.ListLevel);
    if (v) v->IndentsUpdated = true;
  }
  // A level that named no font size takes the size and colour of the first paragraph using it and
  // adds that text's style bits to its own. The RTF level records the size too, so a list map
  // built later for a header compares with it.
  if (v && !v->FontSizeGiven) {
    addMissing();
    const TZVRTFCharProperties& cp = R.CurrentState().CharProps;
    if (ours && m->LevelIndex >= 0 && m->LevelIndex < ls.Levels()->Count()) {
      TZVMarkerFont* mf = static_cast<TZVListLevel*>(ls.Levels()->GetItem(m->LevelIndex))->Font();
      mf->SetSize(std::clamp(cp.Size, 1, 1638));
      mf->Style = static_cast<uint8_t>(mf->Style | (cp.Style & 0x0F));
      mf->Color = cp.Color;
    }
    v->FontSize = cp.Size;
    v->FontSizeGiven = true;
  }
}

} // namespace qzr
