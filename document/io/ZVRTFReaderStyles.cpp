// The RTF importer's choice of text and paragraph styles, border conversion, and the RTF style sheet as
// style templates.
#include "document/io/ZVRTFReaderImpl.h"

#include "document/base/ZVErrors.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qzr {

namespace {

// Saturates the result to 32 bits after rounding. A half goes to the even neighbour, so 12.5 gives
// 12 and 7.5 gives 8; the border widths and the vertical shift below depend on this.
int32_t RoundHalfEven(double v) {
  return Sat32(static_cast<int64_t>(std::nearbyint(v))); // the default rounding mode is half to even
}

// Ignores case by lowering both names with AnsiLowerCase. The exact-match index lowers its font
// names with the same function, so the scored search and the exact search agree on when two font
// names are equal.
bool SameName(const UnicodeString& a, const UnicodeString& b) { return AnsiLowerCase(a) == AnsiLowerCase(b); }

int Sign(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Takes 64 bits so that callers can pass sums such as w + 15 or a doubled width without overflow;
// the value is saturated to 32 bits before it becomes sheet units.
int32_t L(const TZVStyle& s, int64_t twips) { return s.TwipsToLength(Sat32(twips)); }
int32_t T(const TZVStyle& s, int32_t len) { return s.LengthToTwips(len); }

// The drawn width of a converted border, as AddBorderToSpacing counts it.
int64_t DrawnWidth(const TZVConvertedBorder& b) {
  // Counts lines and gaps together: a triple border of Width 2 and InnerWidth 3 takes 3 * 2 + 2 *
  // 3 = 12 units. Thick-and-thin borders count as three widths plus one gap. A style not listed
  // takes no room.
  switch (b.Style) {
  case zvbSingle: return b.Width;
  case zvbDouble: return 2LL * b.Width + b.InnerWidth;
  case zvbTriple: return 3LL * b.Width + 2LL * b.InnerWidth;
  case zvbThickInside:
  case zvbThickOutside: return 3LL * b.Width + b.InnerWidth;
  default: return 0;
  }
}

// Picks the side whose look stands for the whole paragraph border: the first of top, left, bottom
// and right that has a nonzero kind. On a null result, which keeps the caller's value.
const TZVRTFBorderSide* ReferenceSide(const TZVRTFParaBorder& border, TZVRTFSide& which) {
  static constexpr TZVRTFSide order[] = {rtf_side_Top, rtf_side_Left, rtf_side_Bottom, rtf_side_Right};
  for (TZVRTFSide s : order)
    if (const TZVRTFBorderSide* side = border.Side(s); side && side->Kind != 0) {
      which = s;
      return side;
    }
  return nullptr;
}

// The converted paragraph border: style, widths, colour and the offsets (in the sheet's units).
struct TParaBorder {
  // False means that the paragraph has no visible side; the remaining fields then hold their
  // defaults and callers must not apply them.
  bool Has = false;
  TZVConvertedBorder B;
  TColor Color = clRTFNone;
  int32_t Offsets[4] = {0, 0, 0, 0}; // left, top, right, bottom
  bool Sides[4] = {false, false, false, false};
};

// A style's border has one line style, width and colour for all its sides, so these come from the
// reference side alone. Offsets and visibility are still read side by side. A border whose sides
// all have kind 0 counts as no border.
TParaBorder ConvertParaBorder(const TZVStyle& sheet, const TZVRTFParaProperties& pp) {
  TParaBorder r;
  if (!pp.HasBorder()) return r;
  const TZVRTFParaBorder& border = *pp.Border;
  TZVRTFSide which = rtf_side_Top;
  const TZVRTFBorderSide* ref = ReferenceSide(border, which);
  if (!ref) return r;
  r.Has = true;
  for (int i = 0; i < 4; ++i) {
    const TZVRTFBorderSide* s = border.Side(static_cast<TZVRTFSide>(i));
    // The spacing is kept even for a side of kind 0, so a hidden side can still have a nonzero
    // offset.
    r.Offsets[i] = s ? L(sheet, s->Spacing) : 0;
    r.Sides[i] = s && s->Kind != 0;
  }
  r.Color = ref->DrawnColor();
  // The position of the reference side matters for thick-and-thin kinds, whose order of lines
  // turns round on the right and bottom.
  r.B = RTFBorderToZVBorder(sheet, ref->Kind, ref->Width, which == rtf_side_Right || which == rtf_side_Bottom);
  return r;
}

// The RTF side index (left, top, right, bottom) as the style's offsets name them.
void SetOffsets(TZVStyleRect& rect, const int32_t o[4]) { rect.SetValues(o[0], o[1], o[2], o[3]); }

// Codes 1 and 3 both become right alignment, so the difference between them is lost; any code
// outside 1 to 3 becomes left.
TZVTabAlign TabAlign(uint8_t a) { return a == 1 || a == 3 ? zvtaRight : a == 2 ? zvtaCenter : zvtaLeft; }
UnicodeString TabLeader(uint8_t l) {
  switch (l) {
  case 1: return u".";
  case 2: return u"\u00B7";
  case 3: return u"-";
  case 4: return u"_";
  case 5: return u"=";
  default: return {};
  }
}

// Indents and spacing of a paragraph in twips, raised by its border's room (in the sheet's units).
struct TParaSpacing {
  int32_t Left, Right, First, Before, After;
};
// Converts the paragraph's indents and spacing and makes sure that each of the four sides leaves
// room for the border. The first-line indent is converted but not raised. Both FillParaStyle and
// FindEqualParaStyle take their numbers from here, which is what lets a style made for one
// paragraph be found again for the next.
TParaSpacing RaisedSpacing(const TZVStyle& sheet, const TZVRTFParaProperties& pp, const TParaBorder& b) {
  TParaSpacing s{L(sheet, pp.LeftIndent), L(sheet, pp.RightIndent), L(sheet, pp.FirstIndent), L(sheet, pp.SpaceBefore),
                 L(sheet, pp.SpaceAfter)};
  if (b.Has) {
    // With an offset of 4 and a drawn width of 3, e is 2 and the side needs at least 6 units: an
    // indent of 10 stays 10, while an indent of 2 becomes 6. The sums are 64-bit and saturated
    // afterwards.
    const int64_t e = DrawnWidth(b.B) - 1;
    s.Left = Sat32(std::max<int64_t>(s.Left, b.Offsets[0] + e));
    s.Before = Sat32(std::max<int64_t>(s.Before, b.Offsets[1] + e));
    s.Right = Sat32(std::max<int64_t>(s.Right, b.Offsets[2] + e));
    s.After = Sat32(std::max<int64_t>(s.After, b.Offsets[3] + e));
  }
  return s;
}

} // namespace

// Maps an RTF border kind and its width w in twips to a line style, a line width and a gap, the
// last two in sheet units. Kind 0 returns the default border, and a kind without a case of its own
// becomes a single line of width w.
TZVConvertedBorder RTFBorderToZVBorder(const TZVStyle& sheet, uint8_t kind, int32_t w, bool rightOrBottom) {
  TZVConvertedBorder r;
  // The two thick-and-thin styles swap for a right or bottom side, so that one RTF kind keeps its
  // thick line on the same side of the text all round the paragraph.
  const TZVBorderStyle inOut = rightOrBottom ? zvbThickInside : zvbThickOutside;
  const TZVBorderStyle outIn = rightOrBottom ? zvbThickOutside : zvbThickInside;
  // Rounds in twips before converting to sheet units: a w of 25 becomes 12 twips, and that is then
  // converted.
  auto half = [&](int64_t v) { return L(sheet, RoundHalfEven(v / 2.0)); };
  int32_t d;
  switch (kind) {
  case 0: return r;
  case 2: r = {zvbSingle, L(sheet, 2LL * w), 0}; break;
  case 4:
  case 22:
    d = L(sheet, w);
    // The gap follows from the converted line width, not from w. If w converts to 2 units, the
    // lines are 2 wide and the gap is 3, so the border is drawn 7 units wide.
    r = {zvbDouble, d, Sat32(2LL * d - 1)};
    break;
  // This kind ignores w: the line is one sheet unit wide, whatever width the RTF gives.
  case 7: r = {zvbSingle, 1, 0}; break;
  case 11:
    d = L(sheet, w);
    r = {zvbTriple, d, Sat32(2LL * d - 1)};
    break;
  case 12:
    d = half(w);
    // The division is by integers and rounds the half up: a d of 2 gives a gap of 2 + 1 = 3, and a
    // d of 3 gives 3 + 2 = 5.
    r = {inOut, d, Sat32(d + (d + 1LL) / 2)};
    break;
  case 13:
    // The 15 twips are added after the rounding and before the conversion: a w of 40 gives 15 + 15
    // = 30 twips.
    d = L(sheet, RoundHalfEven(w * 3.0 / 8) + 15LL);
    r = {outIn, d, Sat32(d + (d + 1LL) / 2)};
    break;
  case 14:
    d = L(sheet, RoundHalfEven(w / 3.0));
    r = {zvbTriple, d, Sat32(2LL * d - 1)};
    break;
  case 15:
    d = half(w);
    // Same lines as kind 12 with a wider gap: a d of 2 gives 4 + 1 = 5 here against 3 there.
    r = {inOut, d, Sat32(2LL * d + (d + 1LL) / 2)};
    break;
  case 16:
    d = half(w);
    r = {outIn, d, Sat32(2LL * d + (d + 1LL) / 2)};
    break;
  case 17:
    d = half(w);
    r = {zvbTriple, d, Sat32(3LL * d - 1)};
    break;
  // In kinds 18 to 20 the line is fixed at 15 twips and w widens the gap instead.
  case 18: r = {inOut, L(sheet, 15), L(sheet, w + 15LL)}; break;
  case 19: r = {outIn, L(sheet, 15), L(sheet, w + 15LL)}; break;
  case 20: r = {zvbTriple, L(sheet, 15), L(sheet, w)}; break;
  default: r = {zvbSingle, L(sheet, w), 0}; break;
  }
  return r;
}

// Clears Standard and reports the style to the document being filled. The callers here fill in the
// style's properties first, so that what is reported is complete.
void TZVRTFImporter::AnnounceStyle(TCustomZVInfo* style) {
  style->Standard = false;
  Current->ReportStyleAdded(style);
}

// ----- Text styles ----------------------------------------------------------------------------------------
uint8_t TZVRTFImporter::WantedCharset(const TZVRTFCharProperties& cp, bool unicode) const {
  if (!cp.FontName.empty() && (SameName(cp.FontName, u"Symbol") || SameName(cp.FontName, u"Wingdings"))) return 2;
  uint8_t cs;
  if (cp.FontIndex >= 0 && cp.FontIndex < R.Fonts.Count())
    cs = R.Fonts.Get(cp.FontIndex).Charset;
  else
    cs = Sheet && Sheet->TextStyles()->Count() > 0 ? Sheet->TextStyles()->GetItem(0)->Charset : 1;
  if (cs == 254 || cs == 77) cs = 0;
  if (unicode && P.UseCharsetForUnicode()) cs = P.CharsetForUnicode();
  return cs;
}

// A name set directly in the properties wins over the font table, and the table wins over the
// sheet's first text style. Arial is used when there is no sheet.
UnicodeString TZVRTFImporter::WantedFontName(const TZVRTFCharProperties& cp) const {
  if (!cp.FontName.empty()) return cp.FontName;
  if (cp.FontIndex >= 0 && cp.FontIndex < R.Fonts.Count()) return R.Fonts.Get(cp.FontIndex).Name;
  return Sheet ? Sheet->TextStyles()->GetItem(0)->FontName : UnicodeString(u"Arial");
}

// Writes the RTF character properties into a style. StyleEx and Options only gain bits here and
// are not cleared, so the caller must pass a freshly made style. It serves both document styles
// and the text part of style templates.
void TZVRTFImporter::FillTextStyle(TCustomZVFontInfo& style, const TZVRTFCharProperties& cp, bool unicode) const {
  style.Style = cp.Style & (fsBold | fsItalic | fsUnderline | fsStrikeOut);
  // Size 0 becomes 1 because the vertical shift below divides by the size. Both style searches
  // make the same substitution, and a change here must be repeated there.
  style.Size = cp.Size == 0 ? 1 : cp.Size;
  style.Color = cp.Color;
  style.BackColor = cp.BackColor;
  style.FontName = WantedFontName(cp);
  style.Charset = WantedCharset(cp, unicode);
  style.CharScale = cp.HScale;
  style.CharSpacing = Sheet ? L(*Sheet, cp.CharSpacing) : cp.CharSpacing;
  // Values beyond the last known one are cut down to it before the cast, so that a stray number in
  // the RTF can't produce a value outside the enumeration.
  style.SubSuperScriptType = static_cast<TZVSubSuperScriptType>(std::min<uint8_t>(cp.ScriptPosition, 2));
  // The shift is stored relative to the size, which must therefore be set already: a VShift of 6
  // at Size 12 gives 6 * 50 / 12 = 25.
  style.VShift = RoundHalfEven(cp.VShift * 50.0 / style.Size);
  if (cp.ExtraStyle & 1) style.StyleEx |= zvfsAllCaps;
  style.UnderlineType = static_cast<TZVUnderlineType>(std::min<uint8_t>(cp.UnderlineType, zvutThickDashDotDotted));
  style.UnderlineColor = cp.UnderlineColor;
  if (cp.Hidden) style.Options |= zvteoHidden;
  // A document without a direction of its own leaves the style's direction untouched, so such
  // imports don't create styles that differ in direction alone.
  if (Target->GetDocBiDiMode() != zvbdUnspecified)
    style.BiDiMode = static_cast<TZVBiDiMode>(std::min<uint8_t>(cp.Direction, 2));
}

namespace {
// Decides which styles may compete at all, before any scoring. The Unicode flag must agree;
// hyperlink text takes only Jump styles, and other text takes them only when useHypertext allows
// it.
bool Candidate(const TFontInfo& f, bool unicode, bool link, bool useHypertext) {
  if (f.Unicode != unicode) return false;
  if (link) return f.Jump;
  return !f.Jump || useHypertext;
}
} // namespace

// Scores each admissible style against the current character properties and returns the index of
// the best one. The comparison is strict, so the earliest of equal scores wins. The result is 0
// when there is no sheet, no candidate, or no score above zero.
int TZVRTFImporter::FindClosestTextStyle(bool unicode, bool isProtected) const {
  if (!Sheet) return 0;
  const TZVRTFCharProperties& cp = R.CurrentState().CharProps;
  const bool link = IsInHyperlinkField();
  const UnicodeString name = WantedFontName(cp);
  const uint8_t charset = WantedCharset(cp, unicode);
  const int32_t s = cp.Size == 0 ? 1 : cp.Size;
  const bool bidi = Target->GetDocBiDiMode() != zvbdUnspecified;
  const uint8_t rtfStyle = cp.Style & 0x0F;
  int best = 0;
  int64_t bestScore = 0;
  TFontInfos& styles = *Sheet->TextStyles();
  for (int i = 0; i < styles.Count(); ++i) {
    const TFontInfo& f = *styles.GetItem(i);
    if (!Candidate(f, unicode, link, P.UseHypertextStyles())) continue;
    int64_t score = 0;
    if (SameName(f.FontName, name)) score += 10000;
    // An equal charset weighs five times as much as an equal font name. A charset of 1 on either
    // side counts as a partial match worth a quarter of the full points.
    if (f.Charset == charset)
      score += 50000;
    else if (f.Charset == 1 || charset == 1)
      score += 12500;
    if (bidi && f.BiDiMode == cp.Direction) score += 1000;
    score += IntSimilarity(s, f.Size, 10000);
    score += ColorSimilarity(f.Color, cp.Color, 3333, 3000);
    score += ColorSimilarity(f.BackColor, cp.BackColor, 10000, 50000);
    score += ColorSimilarity(f.UnderlineColor, cp.UnderlineColor, 10000, 50000);
    if (((f.StyleEx & zvfsAllCaps) != 0) == ((cp.ExtraStyle & 1) != 0)) score += 50000;
    for (uint8_t bit : {fsBold, fsItalic, fsUnderline, fsStrikeOut})
      if ((f.Style & bit) == (rtfStyle & bit)) score += 50000;
    // Two underlines of different types lose half of the 50000 points that the underline bit has
    // just earned.
    if ((f.Style & fsUnderline) && (rtfStyle & fsUnderline) && f.UnderlineType != cp.UnderlineType) score -= 25000;
    if ((f.Style == 0) == (rtfStyle == 0)) score += 50000;
    // Loses 3 points for each percent of difference: a scale of 90 against 100 gives 270. Beyond
    // 100 percent of difference the term turns negative.
    score += std::llround((1 - std::abs(f.CharScale - cp.HScale) / 100.0) * 300);
    score += IntSimilarity(cp.CharSpacing, T(*Sheet, f.CharSpacing), 10000);
    if (((f.Options & zvteoHidden) != 0) == cp.Hidden) score += 5000;
    if (f.SubSuperScriptType == cp.ScriptPosition) score += 50000;
    // Computed just as FillTextStyle computes it, so that both shifts are on the same scale.
    const int32_t v = RoundHalfEven(cp.VShift * 50.0 / s);
    // A raised style for lowered text, or a shifted style for unshifted text, costs points instead
    // of merely earning none.
    if (Sign(f.VShift) == Sign(v))
      score += IntSimilarity(f.VShift, v, 50000);
    else
      score -= 50000;
    // Quartered before the protection bonus is added, so the bonus keeps its full weight: 200000
    // becomes 50000 and then, with matching protection, 150000.
    if (f.StyleEx != 0) score /= 4;
    if (f.Protection == (isProtected ? zvprDoNotAutoSwitch : 0)) score += 100000;
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return best;
}

// Mixes the values in order, so the same numbers in other positions normally hash differently. The
// name must already be in lower case, as both places that build a key make it.
size_t TZVRTFImporter::TTextStyleKeyHash::operator()(const TTextStyleKey& k) const {
  size_t h = std::hash<std::u16string>()(k.Name);
  for (const int64_t v : k.Values) h = h * 1000003u ^ std::hash<int64_t>()(v);
  return h;
}

namespace {
// The values an exact text-style match compares beside the font name, in one order for a style and for the
// wanted properties.
std::array<int64_t, 16> TextStyleValues(int32_t size, TColor color, TColor back, int64_t style, int64_t dir,
                                        int64_t charset, int32_t scale, int32_t spacingTwips, int64_t script,
                                        int32_t vshift, int64_t protection, int64_t underline, TColor underlineColor,
                                        bool hidden, bool unicode, bool jump) {
  return {size,       int64_t(color), int64_t(back), style,   dir,       charset,          scale,  spacingTwips,
          script,     vshift,         protection,    underline, int64_t(underlineColor), hidden, unicode, jump};
}
} // namespace

// Finds a style with the same values through a hash index instead of scanning the sheet for every
// run of text. Returns -1 when there is none, and TextStyleForCurrent then adds one.
int TZVRTFImporter::FindEqualTextStyle(bool unicode, bool isProtected) const {
  if (!Sheet) return -1;
  const TZVRTFCharProperties& cp = R.CurrentState().CharProps;
  // All capitals lives in StyleEx, which a matching style must have empty.
  if ((cp.ExtraStyle & 1) != 0) return -1;
  const bool link = IsInHyperlinkField();
  const int32_t s = cp.Size == 0 ? 1 : cp.Size;
  const TZVBiDiMode dir = Target->GetDocBiDiMode() == zvbdUnspecified
                              ? zvbdUnspecified
                              : static_cast<TZVBiDiMode>(std::min<uint8_t>(cp.Direction, 2));
  TFontInfos& styles = *Sheet->TextStyles();
  TEqualTextStyles& index = EqualTextStyles;
  // The index starts again when it belongs to another collection or when the collection now has
  // fewer styles than were indexed.
  if (index.Styles != &styles || styles.Count() < index.Indexed) {
    index.First.clear();
    index.Styles = &styles;
    index.Indexed = 0;
  }
  // Adds just the styles that came since the last call. A style that TextStyleForCurrent appends
  // is filled in before the next search, so it is indexed with its final values. A style already
  // indexed is not read again.
  for (; index.Indexed < styles.Count(); ++index.Indexed) {
    const TFontInfo& f = *styles.GetItem(index.Indexed);
    if (f.StyleEx != 0) continue;
    TTextStyleKey key{AnsiLowerCase(f.FontName),
                      TextStyleValues(f.Size, f.Color, f.BackColor, f.Style, f.BiDiMode, f.Charset, f.CharScale,
                                      T(*Sheet, f.CharSpacing), f.SubSuperScriptType, f.VShift, f.Protection,
                                      f.UnderlineType, f.UnderlineColor, (f.Options & zvteoHidden) != 0, f.Unicode,
                                      f.Jump)};
    // emplace keeps the entry that is already there, so of two equal styles at 3 and 7 the index
    // gives 3, as a scan from the start would.
    index.First.emplace(std::move(key), index.Indexed);
  }
  TTextStyleKey wanted{AnsiLowerCase(WantedFontName(cp)),
                       TextStyleValues(s, cp.Color, cp.BackColor, cp.Style & 0x0F, dir, WantedCharset(cp, unicode),
                                       cp.HScale, cp.CharSpacing, cp.ScriptPosition,
                                       RoundHalfEven(cp.VShift * 50.0 / s), isProtected ? zvprDoNotAutoSwitch : 0,
                                       cp.UnderlineType, cp.UnderlineColor, cp.Hidden, unicode, link)};
  // A hyperlink's text takes only hyperlink styles; other text a plain one or, when allowed, a hyperlink one.
  auto first = [&](bool jump) {
    wanted.Values.back() = jump;
    const auto it = index.First.find(wanted);
    return it == index.First.end() ? -1 : it->second;
  };
  int found = first(link);
  if (!link && P.UseHypertextStyles()) {
    const int jump = first(true);
    // The lower number wins between a plain and a hyperlink style: with a plain match at 5 and a
    // hyperlink match at 2 the result is 2. This again equals a scan in sheet order.
    if (jump >= 0 && (found < 0 || jump < found)) found = jump;
  }
  return found;
}

// Returns a text style number for the current character properties according to the import mode.
// The paragraph style must be chosen first: its number is passed in, and MakeTextStyle also reads
// the paragraph templates that FillParaStyleWithTemplate leaves behind.
int TZVRTFImporter::TextStyleForCurrent(bool unicode, bool isProtected, int paraStyle) {
  switch (P.TextStyleMode()) {
  case zvrsUseSpecified: {
    // A number past the sheet's would make items that the ZVF reader refuses.
    const int n = Current->GetStyleSheet() ? Current->GetStyleSheet()->TextStyleCount() : 0;
    return P.TextStyleNo() < n ? P.TextStyleNo() : 0;
  }
  case zvrsUseClosest: return FindClosestTextStyle(unicode, isProtected);
  case zvrsAddIfNeeded: break;
  }
  if (!Sheet) return 0;
  TFontInfos& styles = *Sheet->TextStyles();
  if (Target->UsesStyleTemplates()) {
    // Equal in every property, the template links and modified properties included.
    TFontInfo probe(nullptr);
    MakeTextStyle(probe, unicode, paraStyle, isProtected, IsInHyperlinkField());
    // FindOrAddStyle returns an index in either case, so the growth of the count is what tells a
    // new style, which must be announced, from one that was found.
    const int before = styles.Count();
    const int index = styles.FindOrAddStyle(0, probe, AllTextProperties);
    if (styles.Count() > before) AnnounceStyle(styles.GetItem(index));
    return index;
  }
  const int found = FindEqualTextStyle(unicode, isProtected);
  if (found >= 0) return found;
  TFontInfo* style = styles.AddStyle();
  MakeTextStyle(*style, unicode, paraStyle, isProtected, IsInHyperlinkField());
  AnnounceStyle(style);
  return styles.Count() - 1;
}

namespace {
// Returns null for a missing collection and for an index out of range, so the -1 that means "no
// template" can be passed straight in.
const TZVStyleTemplate* TemplateAt(const TZVStyleTemplateCollection* c, int index) {
  return c && index >= 0 && index < c->Count() ? c->Template(index) : nullptr;
}
// The template of the RTF style-sheet entry at entry (an index into the sheet's entries), or -1.
int MappedTemplate(const std::vector<int>* map, int32_t entry) {
  return map && entry >= 0 && entry < static_cast<int>(map->size()) ? (*map)[static_cast<size_t>(entry)] : -1;
}
} // namespace

// Fills a new style and then ties it to a style template. Needs a sheet, which TextStyleForCurrent
// has checked.
void TZVRTFImporter::MakeTextStyle(TFontInfo& style, bool unicode, int paraStyle, bool isProtected, bool hypertext) {
  style.Standard = false;
  style.Jump = hypertext;
  style.Unicode = unicode;
  const TZVRTFCharProperties& cp = R.CurrentState().CharProps;
  // Has to come before the template work, since UpdateModifiedTextProps looks at the values
  // already in the style to find what the text sets itself.
  FillTextStyle(style, cp, unicode);
  if (isProtected) style.Protection = zvprDoNotAutoSwitch;
  TZVStyleTemplateCollection* templates = Sheet->StyleTemplates();
  const bool targetFormatting = Target->GetStyleTemplateInsertMode() == zvstimUseTargetFormatting;
  if (StyleSheetMap) {
    const int i = MappedTemplate(StyleSheetMap.get(), cp.StyleSheetIndex);
    if (cp.StyleSheetIndex < 0) {
      if (targetFormatting) {
        // What the RTF sets beyond the source's templates stays the style's own; the rest comes from the
        // target's templates.
        TZVStyleTemplate::UpdateModifiedTextProps(nullptr, style, SourceParaTemplate);
        ApplyStyleTemplatesToFontInfo(nullptr, style, TargetParaTemplate);
      }
    } else if (i >= 0) {
      // With a merge map, i counts in the temporary collection and must be translated. If RTF
      // entry 3 maps to temporary template 1 and MergeMap[1] is 6, the text belongs to the sheet's
      // template 6. Without a merge map, i is already an index into the sheet's templates.
      if (HasMergeMap) {
        const TZVStyleTemplate* target =
            TemplateAt(templates, i < static_cast<int>(MergeMap.size()) ? MergeMap[static_cast<size_t>(i)] : -1);
        if (targetFormatting) {
          TZVStyleTemplate::UpdateModifiedTextProps(TemplateAt(TempTemplates.get(), i), style, SourceParaTemplate);
          ApplyStyleTemplatesToFontInfo(target, style, TargetParaTemplate);
        } else if (target) {
          style.StyleTemplateId = target->Id();
        }
      } else if (const TZVStyleTemplate* t = TemplateAt(templates, i)) {
        style.StyleTemplateId = t->Id();
      }
    }
  } else if (Target->UsesStyleTemplates() && hypertext && templates) {
    if (const TZVStyleTemplate* t = templates->FindByName(u"Hyperlink")) style.StyleTemplateId = t->Id();
  }
  // Records which paragraph template the text style was made under. A paraStyle out of range
  // leaves the field as it is.
  if (paraStyle >= 0 && paraStyle < Sheet->ParaStyles()->Count())
    style.ParaStyleTemplateId = Sheet->ParaStyles()->GetItem(paraStyle)->StyleTemplateId;
}

// Fills a new paragraph style and links it to a template. It also sets SourceParaTemplate and
// TargetParaTemplate, which MakeTextStyle uses for the text that follows, so both pointers are
// reset before anything is looked up. Needs a sheet; both callers return early without one.
void TZVRTFImporter::FillParaStyleWithTemplate(TParaInfo& style) {
  style.Standard = false;
  FillParaStyle(style, R.CurrentState().ParaProps);
  SourceParaTemplate = TargetParaTemplate = nullptr;
  TZVStyleTemplateCollection* templates = Sheet->StyleTemplates();
  const bool targetFormatting = Target->GetStyleTemplateInsertMode() == zvstimUseTargetFormatting;
  // Recomputes what the paragraph sets beyond the source template, then takes the rest from the target's.
  auto takeTargetFormatting = [&] {
    TZVStyleTemplate::UpdateModifiedParaProps(SourceParaTemplate, style);
    TZVStyleTemplate::ApplyToParaInfo(TargetParaTemplate, style);
  };
  if (!StyleSheetMap) {
    if (Target->UsesStyleTemplates() && templates)
      if (const TZVStyleTemplate* normal = templates->FindByName(u"Normal")) {
        TargetParaTemplate = normal;
        style.StyleTemplateId = normal->Id();
      }
    return;
  }
  if (const int i = MappedTemplate(StyleSheetMap.get(), R.CurrentState().ParaProps.StyleSheetIndex); i >= 0) {
    if (HasMergeMap) {
      SourceParaTemplate = TemplateAt(TempTemplates.get(), i);
      TargetParaTemplate =
          TemplateAt(templates, i < static_cast<int>(MergeMap.size()) ? MergeMap[static_cast<size_t>(i)] : -1);
      if (targetFormatting)
        takeTargetFormatting();
      else if (TargetParaTemplate)
        style.StyleTemplateId = TargetParaTemplate->Id();
    } else if (const TZVStyleTemplate* t = TemplateAt(templates, i)) {
      style.StyleTemplateId = t->Id();
    }
  }
  // A style that has its template is finished. One without an entry, or whose entry gave no
  // template, goes on and falls back to Normal.
  if (style.StyleTemplateId > 0) return;
  SourceParaTemplate = TempTemplates ? TempTemplates->FindByName(u"Normal") : nullptr;
  TargetParaTemplate = templates ? templates->FindByName(u"Normal") : nullptr;
  // Taking the target's formatting makes sense only when appending, where the temporary collection
  // holds the source's templates to compare with. Otherwise the style is simply linked to the
  // sheet's Normal, if there is one.
  if (Appending && targetFormatting)
    takeTargetFormatting();
  else if (TargetParaTemplate)
    style.StyleTemplateId = TargetParaTemplate->Id();
}

int TZVRTFImporter::DefaultTextStyleValue() const {
  if (P.TextStyleMode() != zvrsUseSpecified) return 0;
  const int n = Current->GetStyleSheet() ? Current->GetStyleSheet()->TextStyleCount() : 0;
  return P.TextStyleNo() < n ? P.TextStyleNo() : 0;
}

// ----- Paragraph styles -----------------------------------------------------------------------------------
int TZVRTFImporter::ParaStyleForPosition(TZVRTFPosition position) {
  if (position == rtf_ts_NewPara) return ParaStyleForCurrent();
  if (Current == Target) {
    if (Index > 0 && Index <= Target->CountItems()) return Target->ItemObjectAt(Index - 1)->ParaNo;
    return 0;
  }
  const int n = Current->CountItems();
  return n > 0 ? Current->ItemObjectAt(n - 1)->ParaNo : 0;
}

// Writes the RTF paragraph properties into a style, which must be fresh because tabs are appended
// and option bits are only added. FindEqualParaStyle compares against these same conversions, so a
// change to one has to be made in both, or equal paragraphs stop sharing a style.
void TZVRTFImporter::FillParaStyle(TCustomZVParaInfo& style, const TZVRTFParaProperties& pp) const {
  const TParaBorder b = ConvertParaBorder(*Sheet, pp);
  const TParaSpacing sp = RaisedSpacing(*Sheet, pp, b);
  style.Alignment = static_cast<TZVAlignment>(std::min<uint8_t>(pp.Alignment, 3));
  style.FirstIndent = sp.First;
  style.LeftIndent = sp.Left;
  style.RightIndent = sp.Right;
  style.SetSpaceBefore(sp.Before);
  style.SetSpaceAfter(sp.After);
  style.OutlineLevel = pp.OutlineLevel;
  if (Target->GetDocBiDiMode() != zvbdUnspecified)
    style.BiDiMode = static_cast<TZVBiDiMode>(std::min<uint8_t>(pp.Direction, 2));
  if (pp.LineSpacingMultiple) {
    // 240 stands for single spacing, so 360 becomes 150 percent. The division drops the fraction:
    // 250 gives 104.
    style.LineSpacing = Sat32(int64_t{pp.LineSpacing} * 100 / 240);
  } else if (pp.LineSpacing <= 0) {
    const int32_t len = L(*Sheet, -int64_t{pp.LineSpacing});
    if (Sheet->LengthToPixels(len) > 3) {
      style.LineSpacing = len;
      style.LineSpacingType = zvlsLineHeightExact;
    } else {
      style.LineSpacing = 100;
      style.LineSpacingType = zvlsPercent;
    }
  } else {
    style.LineSpacing = L(*Sheet, pp.LineSpacing);
    style.LineSpacingType = zvlsLineHeightAtLeast;
  }
  style.Background()->Color = pp.Color;
  if (pp.KeepLinesTogether) style.Options |= zvpaoKeepLinesTogether;
  if (pp.KeepWithNext) style.Options |= zvpaoKeepWithNext;
  if (pp.Tabs)
    for (const TZVRTFTab& t : pp.Tabs->Items) {
      // Tabs marked as list tabs don't become tab stops of the style. FindEqualParaStyle leaves
      // them out of its count for the same reason.
      if (t.IsListTab) continue;
      auto* tab = static_cast<TZVTabInfo*>(style.Tabs()->Add());
      tab->Leader = TabLeader(t.Leader);
      tab->Align = TabAlign(t.Align);
      tab->SetPosition(L(*Sheet, t.Position)); // last: the collection sorts itself
    }
  if (b.Has) {
    TZVBorder& border = *style.Border();
    border.Style = b.B.Style;
    border.Width = b.B.Width;
    border.InternalWidth = b.B.InnerWidth;
    border.Color = b.Color;
    border.VisibleBorders()->SetValues(b.Sides[0], b.Sides[1], b.Sides[2], b.Sides[3]);
    // The offsets go to the background as well as to the border, so that the fill reaches the
    // border lines. FindEqualParaStyle requires the two sets to agree.
    if (b.Offsets[0] || b.Offsets[1] || b.Offsets[2] || b.Offsets[3]) {
      SetOffsets(*border.BorderOffsets(), b.Offsets);
      SetOffsets(*style.Background()->BorderOffsets(), b.Offsets);
    }
  }
}

namespace {
// These options restrict editing or wrapping, which imported paragraphs don't ask for. The closest
// search puts such styles at a heavy disadvantage, and the exact search skips them.
bool Excluded(const TCustomZVParaInfo& p) {
  return (p.Options & (zvpaoNoWrap | zvpaoReadOnly | zvpaoStyleProtect | zvpaoDoNotWantReturns)) != 0;
}
} // namespace

// Scores all paragraph styles against the current properties and returns the best index. As with
// text styles, the earliest of equal scores wins, and 0 is returned without a sheet or when no
// score is above zero.
int TZVRTFImporter::FindClosestParaStyle() const {
  if (!Sheet) return 0;
  const TZVRTFParaProperties& pp = R.CurrentState().ParaProps;
  const TParaBorder rb = ConvertParaBorder(*Sheet, pp);
  const bool bidi = Target->GetDocBiDiMode() != zvbdUnspecified;
  const int64_t ls = pp.LineSpacingMultiple ? int64_t{pp.LineSpacing} * 100 / 240 : pp.LineSpacing;
  TParaInfos& styles = *Sheet->ParaStyles();
  int best = 0;
  int64_t bestScore = 0;
  for (int i = 0; i < styles.Count(); ++i) {
    const TParaInfo& p = *styles.GetItem(i);
    const int64_t b = p.Border()->Style == zvbNone ? 0 : p.Border()->DrawnWidth();
    int64_t score = 0;
    if (p.Alignment == pp.Alignment) score += 50000;
    if (bidi && p.BiDiMode == pp.Direction) score += 10000;
    if (Excluded(p)) score -= 100000;
    score += IntSimilarity(Sat32(b + pp.LeftIndent), T(*Sheet, p.LeftIndent), 66);
    score += IntSimilarity(Sat32(b + pp.RightIndent), T(*Sheet, p.RightIndent), 66);
    score += IntSimilarity(pp.FirstIndent, T(*Sheet, p.FirstIndent), 66);
    score += IntSimilarity(Sat32(b + pp.SpaceBefore), T(*Sheet, p.SpaceBefore()), 66);
    score += IntSimilarity(Sat32(b + pp.SpaceAfter), T(*Sheet, p.SpaceAfter()), 66);
    if (p.OutlineLevel == pp.OutlineLevel) score += 50000;
    score += ColorSimilarity(p.Background()->Color, pp.Color, 10000, 50000);
    if (((p.Options & zvpaoKeepLinesTogether) != 0) == pp.KeepLinesTogether) score += 500;
    if (((p.Options & zvpaoKeepWithNext) != 0) == pp.KeepWithNext) score += 500;
    switch (p.LineSpacingType) {
    // Comparing a percentage with a height means nothing, so a style with the other kind of
    // spacing loses 20000. Between the two height types, an exact value against a minimum one
    // loses 15000.
    case zvlsPercent: score += pp.LineSpacingMultiple ? IntSimilarity(Sat32(ls), p.LineSpacing, 5000) : -20000; break;
    case zvlsLineHeightAtLeast:
      score += pp.LineSpacingMultiple ? -20000 : ls < 0 ? -15000 : IntSimilarity(Sat32(ls), T(*Sheet, p.LineSpacing), 333);
      break;
    case zvlsLineHeightExact:
      score += pp.LineSpacingMultiple ? -20000 : ls > 0 ? -15000 : IntSimilarity(Sat32(-ls), T(*Sheet, p.LineSpacing), 333);
      break;
    default: score -= 20000; break;
    }
    if (rb.Has) {
      const TZVBorder& pb = *p.Border();
      const int32_t pbo[4] = {pb.BorderOffsets()->Left, pb.BorderOffsets()->Top, pb.BorderOffsets()->Right,
                              pb.BorderOffsets()->Bottom};
      const TZVStyleRect& bg = *p.Background()->BorderOffsets();
      const int32_t bgo[4] = {bg.Left, bg.Top, bg.Right, bg.Bottom};
      for (int side = 0; side < 4; ++side) {
        score += IntSimilarity(T(*Sheet, rb.Offsets[side]), T(*Sheet, pbo[side]), 66);
        score += IntSimilarity(T(*Sheet, rb.Offsets[side]), T(*Sheet, bgo[side]), 66);
        const TZVRTFBorderSide* rs = pp.Border->Side(static_cast<TZVRTFSide>(side));
        const bool shown = pb.Style != zvbNone && pb.SideShown(side);
        // A side that is absent in both earns a fixed 20000. A side that only one of them shows
        // earns nothing here.
        if (!rs || rs->Kind == 0) {
          if (!shown) score += 20000;
        } else if (shown) {
          // Unlike the conversion for a new style, this converts each side by itself; sides 2 and
          // 3 are right and bottom, which turns the thick-and-thin kinds round.
          const TZVConvertedBorder c = RTFBorderToZVBorder(*Sheet, rs->Kind, rs->Width, side >= 2);
          score += IntSimilarity(c.Width, pb.Width, 66) + IntSimilarity(c.InnerWidth, pb.InternalWidth, 1000) +
                   ColorSimilarity(pb.Color, rs->DrawnColor(), 3333, 3000) + (c.Style == pb.Style ? 6000 : 5000);
        }
      }
      if (Sheet->SpacesInTab() <= 0) {
        const int nStyle = p.Tabs()->Count(), nRtf = pp.Tabs ? pp.Tabs->Count() : 0;
        const int n = std::min(nStyle, nRtf);
        for (int k = 0; k < n; ++k) {
          const auto& st = *static_cast<TZVTabInfo*>(p.Tabs()->GetItem(k));
          const TZVRTFTab& rt = pp.Tabs->Get(k);
          score += IntSimilarity(rt.Position, T(*Sheet, st.Position()), 13);
          if (st.Align == TabAlign(rt.Align)) score += 100;
          if (st.Leader == TabLeader(rt.Leader)) score += 50;
        }
        // Amounts to a loss of 400 for each tab without a partner: 3 tabs in the style and 1 in
        // the RTF give 800 - 1200 - 400 = -800.
        score += 800LL * n - 400LL * nStyle - 400LL * nRtf;
      }
    } else if (p.Border()->Style == zvbNone) {
      score += 20000;
    }
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return best;
}

// Returns the first style that a new style for these properties would merely repeat, or -1. The
// wanted side goes through the same border and spacing conversion as FillParaStyle, so lengths are
// compared as stored sheet units.
int TZVRTFImporter::FindEqualParaStyle() const {
  if (!Sheet) return -1;
  const TZVRTFParaProperties& pp = R.CurrentState().ParaProps;
  const TParaBorder rb = ConvertParaBorder(*Sheet, pp);
  const TParaSpacing sp = RaisedSpacing(*Sheet, pp, rb);
  const TZVBiDiMode dir = Target->GetDocBiDiMode() == zvbdUnspecified
                              ? zvbdUnspecified
                              : static_cast<TZVBiDiMode>(std::min<uint8_t>(pp.Direction, 2));
  // Line spacing as FillParaStyle stores it, so that paragraphs of one spacing share one style.
  TParaInfo probe(nullptr);
  // These starting values also serve an exact height too small to keep, which is why the branch
  // below needs no else.
  probe.LineSpacing = 100;
  probe.LineSpacingType = zvlsPercent;
  {
    if (pp.LineSpacingMultiple) {
      probe.LineSpacing = Sat32(int64_t{pp.LineSpacing} * 100 / 240);
    } else if (pp.LineSpacing <= 0) {
      const int32_t len = L(*Sheet, -int64_t{pp.LineSpacing});
      if (Sheet->LengthToPixels(len) > 3) {
        probe.LineSpacing = len;
        probe.LineSpacingType = zvlsLineHeightExact;
      }
    } else {
      probe.LineSpacing = L(*Sheet, pp.LineSpacing);
      probe.LineSpacingType = zvlsLineHeightAtLeast;
    }
  }
  TParaInfos& styles = *Sheet->ParaStyles();
  const int nRtfTabs = pp.Tabs ? static_cast<int>(std::count_if(pp.Tabs->Items.begin(), pp.Tabs->Items.end(),
                                                                [](const TZVRTFTab& t) { return !t.IsListTab; }))
                               : 0;
  for (int i = 0; i < styles.Count(); ++i) {
    const TParaInfo& p = *styles.GetItem(i);
    if (p.Alignment != pp.Alignment || p.LeftIndent != sp.Left || p.RightIndent != sp.Right ||
        p.FirstIndent != sp.First || p.SpaceBefore() != sp.Before || p.SpaceAfter() != sp.After ||
        p.OutlineLevel != pp.OutlineLevel || p.Background()->Color != pp.Color || p.BiDiMode != dir || Excluded(p) ||
        ((p.Options & zvpaoKeepLinesTogether) != 0) != pp.KeepLinesTogether ||
        ((p.Options & zvpaoKeepWithNext) != 0) != pp.KeepWithNext)
      continue;
    if (p.LineSpacingType != probe.LineSpacingType || p.LineSpacing != probe.LineSpacing) continue;
    if (Sheet->SpacesInTab() <= 0) {
      // Equal counts are needed before the loop: they keep k within the style's tabs while it
      // steps through the RTF tabs that are not list tabs.
      if (p.Tabs()->Count() != nRtfTabs) continue;
      bool same = true;
      int k = 0;
      for (const TZVRTFTab& t : pp.Tabs ? pp.Tabs->Items : std::vector<TZVRTFTab>{}) {
        if (t.IsListTab) continue;
        const auto& st = *static_cast<TZVTabInfo*>(p.Tabs()->GetItem(k++));
        if (st.Position() != L(*Sheet, t.Position) || st.Align != TabAlign(t.Align) || st.Leader != TabLeader(t.Leader))
          same = false;
      }
      if (!same) continue;
    }
    const TZVBorder& pb = *p.Border();
    if (!rb.Has) {
      if (pb.Style != zvbNone) continue;
    } else {
      // The gap is left out of the comparison for a single line, which has none to draw.
      if (pb.Style != rb.B.Style || pb.Width != rb.B.Width || (pb.Style != zvbSingle && pb.InternalWidth != rb.B.InnerWidth) ||
          pb.Color != rb.Color)
        continue;
      bool same = true;
      for (int side = 0; side < 4; ++side)
        if (pb.SideShown(side) != rb.Sides[side]) same = false;
      const TZVStyleRect& o = *pb.BorderOffsets();
      if (o.Left != rb.Offsets[0] || o.Top != rb.Offsets[1] || o.Right != rb.Offsets[2] || o.Bottom != rb.Offsets[3])
        same = false;
      // Mirrors FillParaStyle, which gives the border and the background the same offsets; a style
      // where they differ was made for something else.
      if (!o.SameAs(*p.Background()->BorderOffsets())) same = false;
      if (!same) continue;
    }
    return i;
  }
  return -1;
}

// Returns a paragraph style number by import mode, in the same way as TextStyleForCurrent. When
// templates are in use, a complete probe is built and compared in all properties, template link
// included; otherwise the search comes first and a style is built only if it fails.
int TZVRTFImporter::ParaStyleForCurrent() {
  switch (P.ParaStyleMode()) {
  case zvrsUseSpecified: {
    const int n = Current->GetStyleSheet() ? Current->GetStyleSheet()->ParaStyleCount() : 0;
    return P.ParaStyleNo() < n ? P.ParaStyleNo() : 0;
  }
  case zvrsUseClosest: return FindClosestParaStyle();
  case zvrsAddIfNeeded: break;
  }
  if (!Sheet) return 0;
  TParaInfos& styles = *Sheet->ParaStyles();
  if (Target->UsesStyleTemplates()) {
    TParaInfo probe(nullptr);
    FillParaStyleWithTemplate(probe);
    const int before = styles.Count();
    const int index = styles.FindOrAdd(0, probe, AllParagraphProperties);
    if (styles.Count() > before) AnnounceStyle(styles.GetItem(index));
    return index;
  }
  const int found = FindEqualParaStyle();
  if (found >= 0) return found;
  TParaInfo* style = styles.AddStyle();
  FillParaStyleWithTemplate(*style);
  AnnounceStyle(style);
  return styles.Count() - 1;
}

// Gives the style for paragraphs that need just an alignment and a left indent. The plain case,
// left aligned without indent, is remembered, since its answer stays the same until the sheet is
// rebuilt.
int TZVRTFImporter::DefaultParaStyle(uint8_t alignment, int32_t leftTwips) {
  const bool plain = alignment == 0 && leftTwips == 0;
  if (plain && CachedDefaultPara >= 0) return CachedDefaultPara;
  int result = 0;
  switch (P.ParaStyleMode()) {
  case zvrsUseSpecified: {
    const int n = Current->GetStyleSheet() ? Current->GetStyleSheet()->ParaStyleCount() : 0;
    result = P.ParaStyleNo() < n ? P.ParaStyleNo() : 0;
    break;
  }
  case zvrsUseClosest: result = 0; break;
  case zvrsAddIfNeeded: {
    if (!Sheet || Sheet->ParaStyles()->Count() == 0) break;
    TParaInfo* p0 = Sheet->ParaStyles()->GetItem(0);
    // Style 0 is used as it is when it already has the wanted indents and alignment, and the
    // result stays 0.
    if (T(*Sheet, p0->LeftIndent) == leftTwips && p0->RightIndent == 0 && p0->FirstIndent == 0 &&
        p0->Alignment == alignment)
      break;
    TParaInfo copy(nullptr);
    // Starts from style 0, so that spacing, background and the other properties carry over and
    // just the indents and the alignment change.
    copy.Assign(*p0);
    copy.LeftIndent = L(*Sheet, leftTwips);
    copy.RightIndent = 0;
    copy.FirstIndent = 0;
    copy.Alignment = static_cast<TZVAlignment>(std::min<uint8_t>(alignment, 3));
    copy.Standard = false;
    if (Target->UsesStyleTemplates())
      if (TZVStyleTemplateCollection* templates = Sheet->StyleTemplates())
        if (TZVStyleTemplate* normal = templates->FindByName(u"Normal")) copy.StyleTemplateId = normal->Id();
    const int before = Sheet->ParaStyles()->Count();
    result = Sheet->ParaStyles()->FindOrAdd(0, copy, AllParagraphProperties);
    if (Sheet->ParaStyles()->Count() > before) AnnounceStyle(Sheet->ParaStyles()->GetItem(result));
    break;
  }
  }
  if (plain) CachedDefaultPara = result;
  return result;
}

// ----- The RTF style sheet as templates --------------------------------------------------------------------
void TZVRTFImporter::HandleStyleSheet() {
  if (!Sheet) return;
  SourceParaTemplate = TargetParaTemplate = nullptr;
  ++StyleSheetsSeen;
  if (Appending && StyleSheetsSeen > 1) throw EZevoVeveError(u"RTF must have a single style sheet");
  StyleSheetMap = std::make_unique<std::vector<int>>();
  if (Appending) {
    TempTemplates = std::make_unique<TZVStyleTemplateCollection>(Sheet);
    ConvertStyleSheetToTemplates(*TempTemplates, *StyleSheetMap);
    TZVIntegerList map;
    // Fills map with the sheet's template index for each temporary template. MergeMap keeps it for
    // the later lookups in MakeTextStyle and FillParaStyleWithTemplate.
    Sheet->StyleTemplates()->AddMissingFrom(*TempTemplates, &map);
    MergeMap.clear();
    for (int k = 0; k < map.Count(); ++k) MergeMap.push_back(map[k]);
    HasMergeMap = true;
    return;
  }
  ConvertStyleSheetToTemplates(*Sheet->StyleTemplates(), *StyleSheetMap);
  const bool unicode0 = Sheet->TextStyles()->Count() > 0 && Sheet->TextStyles()->GetItem(0)->Unicode;
  // Clearing voids every style number handed out before, so the style sheet has to be handled
  // before content that refers to styles. One text and one paragraph style are added back as
  // number 0, the fallback used throughout.
  Sheet->TextStyles()->Clear();
  TFontInfo* t0 = Sheet->TextStyles()->AddStyle();
  // Keeps the Unicode flag of the former first style, because both searches accept only styles
  // whose flag matches the text.
  t0->Unicode = unicode0;
  Sheet->ParaStyles()->Clear();
  TParaInfo* p0 = Sheet->ParaStyles()->AddStyle();
  // The remembered number refers to the collection that was just cleared.
  CachedDefaultPara = -1;
  if (TZVStyleTemplate* normal = Sheet->StyleTemplates()->FindByName(u"Normal")) {
    TZVStyleTemplate::ApplyToParaInfo(normal, *p0);
    ApplyStyleTemplatesToFontInfo(nullptr, *t0, normal);
    t0->ParaStyleTemplateId = normal->Id();
  }
  AnnounceStyle(t0);
  AnnounceStyle(p0);
}

// Works in passes: create the templates, point linked character entries at their partners, set
// parents and successors, then work out which properties each template really sets. On return, map
// holds a template index for each RTF entry, or -1.
void TZVRTFImporter::ConvertStyleSheetToTemplates(TZVStyleTemplateCollection& collection, std::vector<int>& map) {
  collection.Clear();
  const TZVRTFStyleSheet& entries = R.StyleEntries;
  map.assign(static_cast<size_t>(entries.Count()), -1);
  for (int i = 0; i < entries.Count(); ++i) {
    const TZVRTFStyleSheetEntry& e = entries.Get(i);
    const bool para = e.StyleType == 1;
    // A character entry linked to a paragraph entry gets no template of its own, because its
    // partner's template covers both. Default Paragraph Font gets none either, and text that names
    // it stays without a template.
    const bool chr = e.StyleType == 0 && e.LinkIndex < 0 && !SameName(e.Name, u"Default Paragraph Font");
    if (!para && !chr) continue;
    auto* t = static_cast<TZVStyleTemplate*>(collection.Add());
    t->SetName(collection.MakeUniqueName(e.Name));
    t->QuickAccess = e.QuickFormat;
    t->SetKind(chr ? zvstkText : e.LinkIndex >= 0 ? zvstkParaText : zvstkPara);
    FillTextStyle(*t->TextStyle(), e.CharProps, false);
    FillParaStyle(*t->ParaStyle(), e.ParaProps);
    map[static_cast<size_t>(i)] = t->Index();
  }
  for (int i = 0; i < entries.Count(); ++i) {
    const TZVRTFStyleSheetEntry& e = entries.Get(i);
    // If paragraph entry 1 became template 0 and character entry 4 links to it, map[4] becomes 0
    // too. This waits for the first pass to end, as the partner may come later in the list.
    if (e.StyleType == 0 && e.LinkIndex >= 0 && e.LinkIndex < entries.Count()) map[static_cast<size_t>(i)] = map[static_cast<size_t>(e.LinkIndex)];
  }
  // Runs once all templates exist, because an entry may be based on, or followed by, a later one.
  for (int i = 0; i < entries.Count(); ++i) {
    const TZVRTFStyleSheetEntry& e = entries.Get(i);
    const int ti = map[static_cast<size_t>(i)];
    // Linked character entries share their partner's template, and handling them here would
    // overwrite the parent set by the paragraph entry.
    if (ti < 0 || (e.StyleType == 0 && e.LinkIndex >= 0)) continue;
    auto* t = static_cast<TZVStyleTemplate*>(collection.GetItem(ti));
    // A cycle or a link between templates of the wrong kinds is left unset, as the ZVF reader does.
    if (e.BasedOnIndex >= 0 && e.BasedOnIndex < entries.Count() && map[static_cast<size_t>(e.BasedOnIndex)] >= 0 &&
        map[static_cast<size_t>(e.BasedOnIndex)] != ti)
      try {
        t->SetParentId(static_cast<TZVStyleTemplate*>(collection.GetItem(map[static_cast<size_t>(e.BasedOnIndex)]))->Id());
      } catch (const Exception&) {
      }
    // An entry that names itself as the next style is left unset.
    if (e.NextIndex >= 0 && e.NextIndex != i && e.NextIndex < entries.Count() && map[static_cast<size_t>(e.NextIndex)] >= 0)
      try {
        t->SetNextId(static_cast<TZVStyleTemplate*>(collection.GetItem(map[static_cast<size_t>(e.NextIndex)]))->Id());
      } catch (const Exception&) {
      }
  }
  // An RTF entry gives a template a full set of values, so a template counts as setting just those
  // that differ from its parent, or from the defaults if it has none. The parents must be in place
  // by now. The order of templates doesn't matter, since the parent's values are compared and not
  // its valid sets.
  for (int i = 0; i < collection.Count(); ++i) {
    auto* t = static_cast<TZVStyleTemplate*>(collection.GetItem(i));
    const TZVStyleTemplate* parent = t->Parent();
    TZVSTParaInfo defPara(nullptr);
    TZVSTFontInfo defText(nullptr);
    const TCustomZVParaInfo& pb = parent ? static_cast<const TCustomZVParaInfo&>(*parent->ParaStyle()) : defPara;
    const TCustomZVFontInfo& tb = parent ? static_cast<const TCustomZVFontInfo&>(*parent->TextStyle()) : defText;
    // The paragraph values of a text template were filled in above as well; a mask of 0 keeps them
    // from taking effect.
    t->ValidParaProperties = t->Kind() == zvstkText ? 0 : t->ParaStyle()->DiffProperties(pb, AllParagraphProperties);
    TZVFontInfoProperties textProps = t->TextStyle()->DiffProperties(tb, AllTextProperties);
    // For a character template without a parent, size 12 and Times New Roman count as not set. A
    // style meant just to make text bold then leaves the font and size to the paragraph.
    if (t->Kind() == zvstkText && !parent) {
      if (t->TextStyle()->Size == 12) textProps &= ~PropBit(zvfiSize);
      if (SameName(t->TextStyle()->FontName, u"Times New Roman")) textProps &= ~PropBit(zvfiFontName);
    }
    t->ValidTextProperties = textProps;
  }
}

} // namespace qzr
