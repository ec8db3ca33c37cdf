// Text styles of the style sheet: the property table, copies by set, comparisons and the similarity score
// of the merge, the differences that style templates record, the INI form, the fallback style and the
// font and colour a style gives the canvas. The CSS, RTF and DocX writers are in ZVStyleWriters.cpp.
#include "document/style/ZVStyle.h"

#include "platform/ComponentStreamIdents.h"
#include "platform/Format.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>

namespace qzr {

namespace {

// These tables pair each bit or ordinal of a property with the name it has in a stream. For the
// sets the number is a bit position, so 2 in kProtect is the third flag; for the enumerations it
// is the value itself. Renumbering an entry changes what existing streams mean.
constexpr TIdentEntry kHover[] = {{0, "zvheUnderline"}};
constexpr TIdentEntry kStyleEx[] = {{0, "zvfsOverline"}, {1, "zvfsAllCaps"}};
constexpr TIdentEntry kScript[] = {{0, "zvsssNormal"}, {1, "zvsssSubscript"}, {2, "zvsssSuperScript"}};
constexpr TIdentEntry kProtect[] = {
    {0, "zvprStyleProtect"},   {1, "zvprStyleSplitProtect"}, {2, "zvprModifyProtect"}, {3, "zvprDeleteProtect"},
    {4, "zvprConcateProtect"}, {5, "zvprZVFInsertProtect"},  {6, "zvprDoNotAutoSwitch"}, {7, "zvprParaStartProtect"},
    {8, "zvprSticking"},       {9, "zvprSticking2"},         {10, "zvprSticking3"},      {11, "zvprStickToTop"},
    {12, "zvprStickToBottom"}};
constexpr TIdentEntry kTextOptions[] = {{0, "zvteoHTMLCode"}, {1, "zvteoRTFCode"}, {2, "zvteoHidden"}};
constexpr TIdentEntry kUnderline[] = {
    {0, "zvutNormal"},           {1, "zvutThick"},          {2, "zvutDouble"},          {3, "zvutDotted"},
    {4, "zvutThickDotted"},      {5, "zvutDashed"},         {6, "zvutThickDashed"},     {7, "zvutLongDashed"},
    {8, "zvutThickLongDashed"},  {9, "zvutDashDotted"},     {10, "zvutThickDashDotted"}, {11, "zvutDashDotDotted"},
    {12, "zvutThickDashDotDotted"}};

// Tests one member of a property set. The sets are 64-bit masks with one bit for each zvfi member,
// as PropBit makes them, so unions and complements are plain bit operations.
bool Has(uint64_t set, int member) { return (set & PropBit(member)) != 0; }


} // namespace

// The text properties, shared by the style table and the text part of a style template.
template <class T>
static TClassBuilder<T>& TextProps(TClassBuilder<T>& b) {
  using B = TCustomZVFontInfo;
  using namespace zvdetail;
  // Static, so the tables outlive this call; each class the template is used for gets its own,
  // built on first use.
  static const TIdentTable hover{kHover}, styleEx{kStyleEx}, script{kScript}, protect{kProtect},
      options{kTextOptions}, underline{kUnderline};
  const TIdentTable* colors = &ColorIdents();
  // The defaults given here are the same values that Reset assigns, NonDefaultProperties compares
  // with and the INI methods use for a missing key. They are written out separately in all these
  // places, so a changed default has to be changed in each of them.
  return b.Integer("Charset", OrdGet<T>(&B::Charset), OrdSet<T>(&B::Charset), {.Default = 1, .Idents = &CharsetIdents()})
      .String("FontName", StrGet<T>(&B::FontName), StrSet<T>(&B::FontName))
      .Integer("Size", OrdGet<T>(&B::Size), OrdSet<T>(&B::Size), {.Default = 10})
      .Set("Style", OrdGet<T>(&B::Style), OrdSet<T>(&B::Style), FontStyleIdents(), {.Default = 0})
      .Integer("VShift", OrdGet<T>(&B::VShift), OrdSet<T>(&B::VShift), {.Default = 0})
      .Integer("Color", OrdGet<T>(&B::Color), OrdSet<T>(&B::Color), {.Default = clWindowText, .Idents = colors})
      .Integer("BackColor", OrdGet<T>(&B::BackColor), OrdSet<T>(&B::BackColor), {.Default = clNone, .Idents = colors})
      .Integer("HoverBackColor", OrdGet<T>(&B::HoverBackColor), OrdSet<T>(&B::HoverBackColor),
               {.Default = clNone, .Idents = colors})
      .Integer("HoverColor", OrdGet<T>(&B::HoverColor), OrdSet<T>(&B::HoverColor), {.Default = clNone, .Idents = colors})
      .Set("HoverEffects", OrdGet<T>(&B::HoverEffects), OrdSet<T>(&B::HoverEffects), hover, {.Default = 0})
      .Set("StyleEx", OrdGet<T>(&B::StyleEx), OrdSet<T>(&B::StyleEx), styleEx, {.Default = 0})
      .Integer("JumpCursor", OrdGet<T>(&B::JumpCursor), OrdSet<T>(&B::JumpCursor),
               {.Default = crJump, .Idents = &CursorIdents()})
      .Integer("CharScale", OrdGet<T>(&B::CharScale), OrdSet<T>(&B::CharScale), {.Default = 100})
      .Integer("CharSpacing", OrdGet<T>(&B::CharSpacing), OrdSet<T>(&B::CharSpacing), {.Default = 0})
      .Enum("BiDiMode", OrdGet<T>(&B::BiDiMode), OrdSet<T>(&B::BiDiMode), BiDiModeIdents(), {.Default = zvbdUnspecified})
      .Enum("SubSuperScriptType", OrdGet<T>(&B::SubSuperScriptType), OrdSet<T>(&B::SubSuperScriptType), script,
            {.Default = zvsssNormal})
      .Set("Protection", OrdGet<T>(&B::Protection), OrdSet<T>(&B::Protection), protect, {.Default = 0})
      .Set("Options", OrdGet<T>(&B::Options), OrdSet<T>(&B::Options), options, {.Default = 0})
      .Enum("UnderlineType", OrdGet<T>(&B::UnderlineType), OrdSet<T>(&B::UnderlineType), underline,
            {.Default = zvutNormal})
      .Integer("UnderlineColor", OrdGet<T>(&B::UnderlineColor), OrdSet<T>(&B::UnderlineColor),
               {.Default = clNone, .Idents = colors})
      .Integer("HoverUnderlineColor", OrdGet<T>(&B::HoverUnderlineColor), OrdSet<T>(&B::HoverUnderlineColor),
               {.Default = clNone, .Idents = colors})
      .Integer("ParaStyleTemplateId", OrdGet<T>(&B::ParaStyleTemplateId), OrdSet<T>(&B::ParaStyleTemplateId),
               {.Default = -1})
      // Only read: an old form of two protection options.
      .Defined(
          "SingleSymbols",
          [](TReader& r, T& s) {
            // True adds both flags to whatever Protection holds by then; false takes nothing away.
            if (r.ReadBoolean()) s.Protection |= zvprStyleProtect | zvprDoNotAutoSwitch;
          },
          [](TWriter&, const T&) {}, [](const T&) { return false; });
}

// Built once, on the first call. Asking for the parent's info inside the initialiser means that
// the parent's table exists before this one refers to it.
const TClassInfo& TCustomZVFontInfo::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassBuilder<TCustomZVFontInfo> b("TCustomZVFontInfo", &TCustomFontOrParaZVInfo::StaticClassInfo());
    return TextProps(b).Build();
  }();
  return info;
}

// Names TCollectionItem as the parent, not TCustomZVFontInfo, so nothing is inherited from the
// table of the text styles. The text properties are therefore added again through TextProps, after
// the base properties that HiddenBaseProps registers.
const TClassInfo& TZVSTFontInfo::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassBuilder<TZVSTFontInfo> b("TZVSTFontInfo", &TCollectionItem::StaticClassInfo());
    zvdetail::HiddenBaseProps<TZVSTFontInfo>(b);
    return TextProps(b).Build();
  }();
  return info;
}

// Adds to the inherited text properties what belongs to a style in its sheet. ModifiedProps needs
// its own reader and writer because it is a set of property names; it is written when it is not
// empty and the template ids are not omitted.
const TClassInfo& TFontInfo::StaticClassInfo() {
  using T = TFontInfo;
  static const TClassInfo info =
      TClassBuilder<T>("TFontInfo", &TCustomZVFontInfo::StaticClassInfo())
          .Integer("NextStyleNo", &T::NextStyleNo, {.Default = -1})
          .Boolean("Unicode", &T::Unicode)
          .Boolean("Jump", &T::Jump, {.Default = 0})
          .Defined(
              "ModifiedProps",
              [](TReader& r, T& s) {
                // Cleared first, so that an exception during reading leaves an empty set and not
                // the old one. The mask then drops members that are not text properties.
                s.ModifiedProps = 0;
                s.ModifiedProps =
                    ReadPropertySet(r, FontInfoPropertyIdents(), u"ModifiedProps (text)") & AllTextProperties;
              },
              [](TWriter& w, const T& s) { w.WriteSet(s.ModifiedProps, FontInfoPropertyIdents()); },
              [](const T& s) { return s.ModifiedProps != 0 && !s.TemplateIdsOmitted(); })
          .Build();
  return info;
}

// ----- TCustomZVFontInfo -------------------------------------------------------------------------------------------

TCustomZVFontInfo::TCustomZVFontInfo(TCollection* collection) : TCustomFontOrParaZVInfo(collection) {
  StyleName = u"Font Style";
}

// Copies the text properties when the source is a text style and then lets the base class copy its
// part. A source of another type skips the first step and is left to the base class alone. A new
// field has to be added here as well as to the comparisons and the INI methods.
void TCustomZVFontInfo::Assign(const TPersistent& source) {
  if (const auto* s = dynamic_cast<const TCustomZVFontInfo*>(&source)) {
    Charset = s->Charset;
    FontName = s->FontName;
    Size = s->Size;
    Style = s->Style;
    VShift = s->VShift;
    Color = s->Color;
    BackColor = s->BackColor;
    HoverBackColor = s->HoverBackColor;
    HoverColor = s->HoverColor;
    HoverEffects = s->HoverEffects;
    StyleEx = s->StyleEx;
    JumpCursor = s->JumpCursor;
    CharScale = s->CharScale;
    CharSpacing = s->CharSpacing;
    BiDiMode = s->BiDiMode;
    SubSuperScriptType = s->SubSuperScriptType;
    Protection = s->Protection;
    Options = s->Options;
    UnderlineType = s->UnderlineType;
    UnderlineColor = s->UnderlineColor;
    HoverUnderlineColor = s->HoverUnderlineColor;
    ParaStyleTemplateId = s->ParaStyleTemplateId;
  }
  TCustomFontOrParaZVInfo::Assign(source);
}

// Copies the properties named in p and leaves the others as they are. Members such as zvfiBold
// stand for one bit of a field and not for the whole field, so they go through the bit helper
// below.
void TCustomZVFontInfo::AssignSelected(const TCustomZVFontInfo& s, TZVFontInfoProperties p) {
  // Replaces the masked bit and keeps its neighbours. If the target is bold and italic, the source
  // is only underlined and p holds just zvfiBold, then bold is cleared, italic stays and underline
  // is not taken over. The cast is needed because the arithmetic is done in a wider type than the
  // field.
  auto bit = [](auto& target, auto source, unsigned mask) {
    target = static_cast<std::remove_reference_t<decltype(target)>>((target & ~mask) | (source & mask));
  };
  if (Has(p, zvfiFontName)) FontName = s.FontName;
  if (Has(p, zvfiSize)) Size = s.Size;
  if (Has(p, zvfiCharset)) Charset = s.Charset;
  if (Has(p, zvfiBold)) bit(Style, s.Style, fsBold);
  if (Has(p, zvfiItalic)) bit(Style, s.Style, fsItalic);
  if (Has(p, zvfiUnderline)) bit(Style, s.Style, fsUnderline);
  if (Has(p, zvfiStrikeout)) bit(Style, s.Style, fsStrikeOut);
  if (Has(p, zvfiOverline)) bit(StyleEx, s.StyleEx, zvfsOverline);
  if (Has(p, zvfiAllCaps)) bit(StyleEx, s.StyleEx, zvfsAllCaps);
  if (Has(p, zvfiSubSuperScriptType)) SubSuperScriptType = s.SubSuperScriptType;
  if (Has(p, zvfiVShift)) VShift = s.VShift;
  if (Has(p, zvfiColor)) Color = s.Color;
  if (Has(p, zvfiBackColor)) BackColor = s.BackColor;
  if (Has(p, zvfiHoverBackColor)) HoverBackColor = s.HoverBackColor;
  if (Has(p, zvfiHoverColor)) HoverColor = s.HoverColor;
  if (Has(p, zvfiHoverUnderline)) bit(HoverEffects, s.HoverEffects, zvheUnderline);
  if (Has(p, zvfiJumpCursor)) JumpCursor = s.JumpCursor;
  if (Has(p, zvfiProtection)) Protection = s.Protection;
  if (Has(p, zvfiCharScale)) CharScale = s.CharScale;
  if (Has(p, zvfiBaseStyleNo)) BaseStyleNo = s.BaseStyleNo;
  if (Has(p, zvfiBiDiMode)) BiDiMode = s.BiDiMode;
  if (Has(p, zvfiCharSpacing)) CharSpacing = s.CharSpacing;
  if (Has(p, zvfiHTMLCode)) bit(Options, s.Options, zvteoHTMLCode);
  if (Has(p, zvfiRTFCode)) bit(Options, s.Options, zvteoRTFCode);
  if (Has(p, zvfiHidden)) bit(Options, s.Options, zvteoHidden);
  if (Has(p, zvfiUnderlineType)) UnderlineType = s.UnderlineType;
  if (Has(p, zvfiUnderlineColor)) UnderlineColor = s.UnderlineColor;
  if (Has(p, zvfiHoverUnderlineColor)) HoverUnderlineColor = s.HoverUnderlineColor;
  // Jump, Unicode and the next style belong to the style in its sheet, not to what templates give:
  // they are not copied by set.
}

// Sets the plain style: Arial, 10 points, window text colour, no background and no effects.
// ParaStyleTemplateId is not set here.
void TCustomZVFontInfo::Reset() {
  TCustomFontOrParaZVInfo::Reset();
  FontName = u"Arial";
  Size = 10;
  Color = clWindowText;
  BackColor = clNone;
  Style = 0;
  StyleEx = 0;
  Charset = 1;
  JumpCursor = crJump;
  Protection = 0;
  Options = 0;
  VShift = 0;
  CharScale = 100;
  CharSpacing = 0;
  BiDiMode = zvbdUnspecified;
  SubSuperScriptType = zvsssNormal;
  UnderlineType = zvutNormal;
  UnderlineColor = clNone;
  HoverBackColor = clNone;
  HoverColor = clNone;
  HoverEffects = 0;
  HoverUnderlineColor = clNone;
}

// Of the text properties CharSpacing is the one converted here, because it is kept in the length
// units of the sheet. Size is in points and CharScale is a percentage, so neither depends on those
// units.
void TCustomZVFontInfo::ConvertToDifferentUnits(TZVStyleUnits units) { CharSpacing = ConvertLength(CharSpacing, units); }

// Compares the text properties and ignores both flags, which matter to the override in TFontInfo.
// Font names are compared without regard to case. The style name counts only while
// CompareStyleNames is set. BaseStyleNo and ParaStyleTemplateId are not compared here.
bool TCustomZVFontInfo::IsEqual(const TCustomZVInfo& other, bool, bool) const {
  const auto* o = dynamic_cast<const TCustomZVFontInfo*>(&other);
  if (!o) return false;
  return Size == o->Size && Charset == o->Charset && Style == o->Style && StyleEx == o->StyleEx &&
         AnsiSameText(FontName, o->FontName) && VShift == o->VShift && Color == o->Color &&
         BackColor == o->BackColor && HoverColor == o->HoverColor && HoverEffects == o->HoverEffects &&
         HoverBackColor == o->HoverBackColor && HoverUnderlineColor == o->HoverUnderlineColor &&
         JumpCursor == o->JumpCursor && Protection == o->Protection && Options == o->Options &&
         CharScale == o->CharScale && CharSpacing == o->CharSpacing && BiDiMode == o->BiDiMode &&
         SubSuperScriptType == o->SubSuperScriptType && UnderlineType == o->UnderlineType &&
         UnderlineColor == o->UnderlineColor && (!CompareStyleNames || StyleName == o->StyleName);
}

// Equality with exceptions: a member in ig passes whatever its values are, and the others must
// match. Unlike IsEqual it also looks at BaseStyleNo. The style name has no member in the set, so
// with CompareStyleNames on it is compared whatever ig holds.
bool TCustomZVFontInfo::IsEqualMasked(const TCustomZVFontInfo& o, TZVFontInfoProperties ig) const {
  auto same = [&](int member, bool eq) { return Has(ig, member) || eq; };
  // XOR leaves the bits that differ, and the mask picks the one asked about. Two styles that
  // differ in italic alone are thus still the same for zvfiBold.
  auto sameBit = [&](int member, unsigned a, unsigned b, unsigned mask) { return same(member, ((a ^ b) & mask) == 0); };
  return same(zvfiFontName, AnsiSameText(FontName, o.FontName)) && same(zvfiSize, Size == o.Size) &&
         same(zvfiCharset, Charset == o.Charset) && sameBit(zvfiBold, Style, o.Style, fsBold) &&
         sameBit(zvfiItalic, Style, o.Style, fsItalic) && sameBit(zvfiUnderline, Style, o.Style, fsUnderline) &&
         sameBit(zvfiStrikeout, Style, o.Style, fsStrikeOut) && sameBit(zvfiOverline, StyleEx, o.StyleEx, zvfsOverline) &&
         sameBit(zvfiAllCaps, StyleEx, o.StyleEx, zvfsAllCaps) && same(zvfiVShift, VShift == o.VShift) &&
         same(zvfiColor, Color == o.Color) && same(zvfiBackColor, BackColor == o.BackColor) &&
         same(zvfiHoverColor, HoverColor == o.HoverColor) && same(zvfiHoverBackColor, HoverBackColor == o.HoverBackColor) &&
         sameBit(zvfiHoverUnderline, HoverEffects, o.HoverEffects, zvheUnderline) &&
         same(zvfiJumpCursor, JumpCursor == o.JumpCursor) && same(zvfiProtection, Protection == o.Protection) &&
         sameBit(zvfiHTMLCode, Options, o.Options, zvteoHTMLCode) && sameBit(zvfiRTFCode, Options, o.Options, zvteoRTFCode) &&
         sameBit(zvfiHidden, Options, o.Options, zvteoHidden) && same(zvfiCharScale, CharScale == o.CharScale) &&
         same(zvfiCharSpacing, CharSpacing == o.CharSpacing) && same(zvfiBiDiMode, BiDiMode == o.BiDiMode) &&
         same(zvfiSubSuperScriptType, SubSuperScriptType == o.SubSuperScriptType) &&
         same(zvfiUnderlineType, UnderlineType == o.UnderlineType) &&
         same(zvfiUnderlineColor, UnderlineColor == o.UnderlineColor) &&
         same(zvfiHoverUnderlineColor, HoverUnderlineColor == o.HoverUnderlineColor) &&
         same(zvfiBaseStyleNo, BaseStyleNo == o.BaseStyleNo) && (!CompareStyleNames || StyleName == o.StyleName);
}

// Scores how close two styles are, a higher number meaning a better match; a style of another type
// gives 0. The parts are added in 64 bits and cut to the 32-bit range at the end, so that large
// scores cannot wrap round and change the order.
int32_t TCustomZVFontInfo::SimilarityValue(const TCustomZVInfo& other) const {
  const auto* o = dynamic_cast<const TCustomZVFontInfo*>(&other);
  if (!o) return 0;
  // CharSpacing is in sheet units, so its weight is divided by this number; the same spacing then
  // counts alike in sheets with different units.
  const int32_t u = UnitsDivisor();
  // The incoming style (other) always comes first in the scores.
  int64_t r = int64_t{IntSimilarity(o->Size, Size, 10000)} + IntSimilarity(o->VShift, VShift, 1000) +
              IntSimilarity(o->CharScale, CharScale, 300) + IntSimilarity(o->CharSpacing, CharSpacing, 1000 / u) +
              ColorSimilarity(o->Color, Color, 3333, 3000) + ColorSimilarity(o->BackColor, BackColor, 10000, 50000);
  if (BiDiMode == o->BiDiMode) r += 1000;
  if (SubSuperScriptType == o->SubSuperScriptType) r += 50000;
  if (AnsiSameText(FontName, o->FontName)) r += 10000;
  // Each of these four flags, and each of the two below, earns 50000 when it agrees, whether it is
  // on in both styles or off in both.
  for (uint8_t bit : {fsBold, fsItalic, fsUnderline, fsStrikeOut})
    if (((Style ^ o->Style) & bit) == 0) r += 50000;
  for (uint8_t bit : {zvfsOverline, zvfsAllCaps})
    if (((StyleEx ^ o->StyleEx) & bit) == 0) r += 50000;
  // A further bonus when both styles are plain or both have some effect. Bold against bold italic
  // gets 5 * 50000 for the flags plus this 50000, 300000 in all; plain against bold also agrees in
  // five flags but misses the bonus and stays at 250000.
  if ((Style == 0 && StyleEx == 0) == (o->Style == 0 && o->StyleEx == 0)) r += 50000;
  // The one term written as a penalty: differing protection takes 100000 away, which outweighs two
  // agreeing flags.
  if (Protection != o->Protection) r -= 100000;
  for (uint8_t bit : {zvteoHTMLCode, zvteoRTFCode})
    if (((Options ^ o->Options) & bit) == 0) r += 50000;
  if (((Options ^ o->Options) & zvteoHidden) == 0) r += 5000;
  // Equal charsets earn the full 50000. If they differ but one of them is 1, the default charset,
  // the match is partial and earns a quarter, 12500; two different specific charsets earn nothing.
  if (Charset == o->Charset) r += 50000;
  else if (Charset == 1 || o->Charset == 1) r += 12500;
  return Saturate(r);
}

// Returns the members of mask in which the two styles differ. Flags packed into Style, StyleEx,
// HoverEffects and Options are reported one by one, so a style differing only in italic yields
// zvfiItalic and says nothing of bold. The members match those that AssignSelected copies: copying
// the result from o brings the compared values into line.
TZVFontInfoProperties TCustomZVFontInfo::DiffProperties(const TCustomZVFontInfo& o, TZVFontInfoProperties mask) const {
  TZVFontInfoProperties r = 0;
  // A member outside the mask is dropped here even if the values differ, so the calls below need
  // no test of their own.
  auto add = [&](int member, bool differs) {
    if (Has(mask, member) && differs) r |= PropBit(member);
  };
  add(zvfiFontName, !SameText(FontName, o.FontName));
  add(zvfiSize, Size != o.Size);
  add(zvfiCharset, Charset != o.Charset);
  add(zvfiBold, ((Style ^ o.Style) & fsBold) != 0);
  add(zvfiItalic, ((Style ^ o.Style) & fsItalic) != 0);
  add(zvfiUnderline, ((Style ^ o.Style) & fsUnderline) != 0);
  add(zvfiStrikeout, ((Style ^ o.Style) & fsStrikeOut) != 0);
  add(zvfiOverline, ((StyleEx ^ o.StyleEx) & zvfsOverline) != 0);
  add(zvfiAllCaps, ((StyleEx ^ o.StyleEx) & zvfsAllCaps) != 0);
  add(zvfiSubSuperScriptType, SubSuperScriptType != o.SubSuperScriptType);
  add(zvfiVShift, VShift != o.VShift);
  add(zvfiColor, Color != o.Color);
  add(zvfiBackColor, BackColor != o.BackColor);
  add(zvfiHoverBackColor, HoverBackColor != o.HoverBackColor);
  add(zvfiHoverColor, HoverColor != o.HoverColor);
  add(zvfiHoverUnderline, ((HoverEffects ^ o.HoverEffects) & zvheUnderline) != 0);
  add(zvfiJumpCursor, JumpCursor != o.JumpCursor);
  add(zvfiProtection, Protection != o.Protection);
  add(zvfiCharScale, CharScale != o.CharScale);
  add(zvfiBaseStyleNo, BaseStyleNo != o.BaseStyleNo);
  add(zvfiBiDiMode, BiDiMode != o.BiDiMode);
  add(zvfiCharSpacing, CharSpacing != o.CharSpacing);
  add(zvfiHTMLCode, ((Options ^ o.Options) & zvteoHTMLCode) != 0);
  add(zvfiRTFCode, ((Options ^ o.Options) & zvteoRTFCode) != 0);
  add(zvfiHidden, ((Options ^ o.Options) & zvteoHidden) != 0);
  add(zvfiUnderlineType, UnderlineType != o.UnderlineType);
  add(zvfiUnderlineColor, UnderlineColor != o.UnderlineColor);
  add(zvfiHoverUnderlineColor, HoverUnderlineColor != o.HoverUnderlineColor);
  return r;
}

// The same kind of set as DiffProperties gives, but measured against the fixed values of Reset and
// not against another style. A style fresh from Reset gives an empty set; after Size = 12 and bold
// it gives zvfiSize and zvfiBold. BaseStyleNo has no entry here.
TZVFontInfoProperties TCustomZVFontInfo::NonDefaultProperties(TZVFontInfoProperties mask) const {
  TZVFontInfoProperties r = 0;
  auto add = [&](int member, bool differs) {
    if (Has(mask, member) && differs) r |= PropBit(member);
  };
  add(zvfiFontName, !SameText(FontName, u"Arial"));
  add(zvfiSize, Size != 10);
  add(zvfiCharset, Charset != 1);
  add(zvfiBold, (Style & fsBold) != 0);
  add(zvfiItalic, (Style & fsItalic) != 0);
  add(zvfiUnderline, (Style & fsUnderline) != 0);
  add(zvfiStrikeout, (Style & fsStrikeOut) != 0);
  add(zvfiOverline, (StyleEx & zvfsOverline) != 0);
  add(zvfiAllCaps, (StyleEx & zvfsAllCaps) != 0);
  add(zvfiUnderlineType, UnderlineType != zvutNormal);
  add(zvfiColor, Color != clWindowText);
  add(zvfiBackColor, BackColor != clNone);
  add(zvfiHoverBackColor, HoverBackColor != clNone);
  add(zvfiHoverColor, HoverColor != clNone);
  add(zvfiUnderlineColor, UnderlineColor != clNone);
  add(zvfiHoverUnderlineColor, HoverUnderlineColor != clNone);
  add(zvfiHoverUnderline, (HoverEffects & zvheUnderline) != 0);
  add(zvfiVShift, VShift != 0);
  add(zvfiCharSpacing, CharSpacing != 0);
  add(zvfiBiDiMode, BiDiMode != zvbdUnspecified);
  add(zvfiSubSuperScriptType, SubSuperScriptType != zvsssNormal);
  add(zvfiJumpCursor, JumpCursor != crJump);
  add(zvfiProtection, Protection != 0);
  add(zvfiCharScale, CharScale != 100);
  add(zvfiHTMLCode, (Options & zvteoHTMLCode) != 0);
  add(zvfiRTFCode, (Options & zvteoRTFCode) != 0);
  add(zvfiHidden, (Options & zvteoHidden) != 0);
  return r;
}

// ----- INI form -------------------------------------------------------------------------------------------------

namespace {
// Describes one yes or no key of the INI form: its name, the property member that decides whether
// it is saved, and the field and bit where the flag lives. Saving and loading both walk the table,
// so a new flag needs just one new row.
struct TBoolKey {
  const char16_t* Key;
  int Member;
  uint8_t TCustomZVFontInfo::*Field;
  uint8_t Mask;
};
// The order of the rows is the order in which the keys are written. SaveToIni also relies on the
// Hidden row being present, because it writes Protection just before it.
const TBoolKey kTextBoolKeys[] = {
    {u"Bold", zvfiBold, &TCustomZVFontInfo::Style, fsBold},
    {u"Underline", zvfiUnderline, &TCustomZVFontInfo::Style, fsUnderline},
    {u"StrikeOut", zvfiStrikeout, &TCustomZVFontInfo::Style, fsStrikeOut},
    {u"Italic", zvfiItalic, &TCustomZVFontInfo::Style, fsItalic},
    {u"Overline", zvfiOverline, &TCustomZVFontInfo::StyleEx, zvfsOverline},
    {u"Caps", zvfiAllCaps, &TCustomZVFontInfo::StyleEx, zvfsAllCaps},
    {u"Hidden", zvfiHidden, &TCustomZVFontInfo::Options, zvteoHidden},
    {u"RTFCode", zvfiRTFCode, &TCustomZVFontInfo::Options, zvteoRTFCode},
    {u"HTMLCode", zvfiHTMLCode, &TCustomZVFontInfo::Options, zvteoHTMLCode},
};
// Turns a number from the file into an enumeration value and falls back to def when it lies
// outside 0 to last. For Script, 2 is accepted as zvsssSuperScript, while 3 or -1 becomes
// zvsssNormal. It presumes that the values run without gaps from 0.
template <class E>
E Ordinal(int32_t v, E last, E def) {
  return v >= 0 && v <= static_cast<int32_t>(last) ? static_cast<E>(v) : def;
}
} // namespace

// Writes the properties named in p, leaving out those that equal their default, since LoadFromIni
// puts the same default in for a missing key. The font name is the exception: it is written even
// when it is Arial. keyFormat shapes the key names through IniKey and has to be the same when
// loading.
void TCustomZVFontInfo::SaveToIni(TMemIniFile& ini, std::u16string_view section, TZVFontInfoProperties p,
                                  std::u16string_view keyFormat) const {
  SaveBaseToIni(ini, section, keyFormat);
  auto key = [&](const char16_t* k) { return IniKey(keyFormat, k); };
  auto wi = [&](int member, const char16_t* k, int32_t def, int32_t v) {
    if (Has(p, member)) WriteIntIfNotDefault(ini, section, key(k), def, v);
  };
  if (Has(p, zvfiFontName)) ini.WriteString(section, key(u"Name"), FontName);
  wi(zvfiSize, u"Size", 10, Size);
  wi(zvfiColor, u"Color", clWindowText, Color);
  wi(zvfiBackColor, u"BackColor", clNone, BackColor);
  wi(zvfiHoverBackColor, u"HoverBackColor", clNone, HoverBackColor);
  wi(zvfiHoverColor, u"HoverColor", clNone, HoverColor);
  if (Has(p, zvfiHoverUnderline))
    WriteBoolIfNotDefault(ini, section, key(u"HoverUnderline"), false, (HoverEffects & zvheUnderline) != 0);
  wi(zvfiJumpCursor, u"JumpCursor", crJump, JumpCursor);
  wi(zvfiCharset, u"Charset", 1, Charset);
  wi(zvfiCharScale, u"CharScale", 100, CharScale);
  wi(zvfiCharSpacing, u"CharSpacing", 0, CharSpacing);
  wi(zvfiBiDiMode, u"BiDiMode", 0, BiDiMode);
  for (const TBoolKey& b : kTextBoolKeys) {
    // Protection is not a yes or no value, so it cannot have a row in the table; writing it at
    // this point places it ahead of Hidden. The mask 0x3FF keeps bits 0 to 9, and LoadFromIni
    // applies the same one.
    if (b.Member == zvfiHidden) wi(zvfiProtection, u"Protection", 0, Protection & 0x3FF);
    if (Has(p, b.Member)) WriteBoolIfNotDefault(ini, section, key(b.Key), false, ((this->*b.Field) & b.Mask) != 0);
  }
  wi(zvfiVShift, u"VShift", 0, VShift);
  wi(zvfiSubSuperScriptType, u"Script", 0, SubSuperScriptType);
  wi(zvfiUnderlineType, u"UnderlineType", 0, UnderlineType);
  wi(zvfiUnderlineColor, u"UnderlineColor", clNone, UnderlineColor);
  wi(zvfiHoverUnderlineColor, u"HoverUnderlineColor", clNone, HoverUnderlineColor);
  // Written without asking p, unlike the properties above; -1, which means no template, is left
  // out.
  WriteIntIfNotDefault(ini, section, key(u"ParaStyleTemplateId"), -1, ParaStyleTemplateId);
}

// Sets the text properties from the section, giving a missing key its default, so nothing of the
// earlier values of these fields is left. The two unnamed parameters are the jump defaults.
// JumpCursor is not read here, because its value depends on the Jump key, which
// TFontInfo::LoadFromIni handles.
void TCustomZVFontInfo::LoadFromIni(const TMemIniFile& ini, std::u16string_view section, int32_t, bool,
                                    std::u16string_view keyFormat) {
  LoadBaseFromIni(ini, section, keyFormat, u"Font Style");
  auto key = [&](const char16_t* k) { return IniKey(keyFormat, k); };
  auto ri = [&](const char16_t* k, int32_t def) { return ini.ReadInteger(section, key(k), def); };
  FontName = ini.ReadString(section, key(u"Name"), u"Arial");
  Size = ri(u"Size", 10);
  Color = ri(u"Color", clWindowText);
  BackColor = ri(u"BackColor", clNone);
  HoverBackColor = ri(u"HoverBackColor", clNone);
  HoverColor = ri(u"HoverColor", clNone);
  HoverEffects = ReadIniBool(ini, section, key(u"HoverUnderline"), false) ? zvheUnderline : 0;
  Charset = static_cast<uint8_t>(ri(u"Charset", 1));
  CharScale = ri(u"CharScale", 100);
  CharSpacing = ri(u"CharSpacing", 0);
  BiDiMode = Ordinal(ri(u"BiDiMode", 0), zvbdRightToLeft, zvbdUnspecified);
  // The three fields must be zero before the loop, which can only switch bits on; without this,
  // flags from before the load would survive.
  Style = 0;
  StyleEx = 0;
  Options = 0;
  for (const TBoolKey& b : kTextBoolKeys)
    if (ReadIniBool(ini, section, key(b.Key), false)) this->*b.Field |= b.Mask;
  Protection = static_cast<uint16_t>(ri(u"Protection", 0) & 0x3FF);
  // The older form of two protection options. It has to follow the line above, which assigns
  // Protection and would wipe out the added flags.
  if (ReadIniBool(ini, section, key(u"SingleSymbols"), false)) Protection |= zvprStyleProtect | zvprDoNotAutoSwitch;
  VShift = ri(u"VShift", 0);
  SubSuperScriptType = Ordinal(ri(u"Script", 0), zvsssSuperScript, zvsssNormal);
  UnderlineType = Ordinal(ri(u"UnderlineType", 0), zvutThickDashDotDotted, zvutNormal);
  UnderlineColor = ri(u"UnderlineColor", clNone);
  HoverUnderlineColor = ri(u"HoverUnderlineColor", clNone);
  ParaStyleTemplateId = ri(u"ParaStyleTemplateId", -1);
}

// ----- Painting -------------------------------------------------------------------------------------------------

TZVFont TCustomZVFontInfo::MakeFont() const {
  TZVFont f;
  // A Windows face name holds 32 characters with its closing zero, so 31 can be used.
  f.Name = FontName.substr(0, 31);
  // A point is 20 twips: size 10 gives 200. The product is made in 64 bits and cut to the range,
  // so a huge size cannot overflow.
  f.SizeTwips = Saturate(int64_t{Size} * 20);
  f.Style = Style;
  f.Charset = Charset;
  f.Color = Color;
  f.AllCaps = (StyleEx & zvfsAllCaps) != 0;
  return f;
}

// Bit mask, shared by the whole program, of the special characters that are marked. DrawStyleText
// uses 0x01 for ordinary spaces and 0x02 for no-break spaces, and only when the draw state asks
// for marks as well.
uint8_t ZVShownSpecialCharacters = 0x7F;

// Line thickness for a font size when the font gives no underline metrics: 1 up to size 22, then
// one more for every 15 sizes. Size 23 gives 2, size 37 still 2 and size 38 gives 3.
int64_t UnderlineWidth(int64_t size) { return size <= 22 ? 1 : (size - 23) / 15 + 2; }

// Computes a * b / c with the product in 64 bits, rounding halves away from zero, like the Windows
// function MulDiv. A zero divisor or a result outside 32 bits gives -1, which a caller cannot tell
// from a true -1. For -5 * 1 / 2 the quotient is -2 with remainder -1; twice 1 reaches 2, so the
// result becomes -3.
int32_t ZVMulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t p = int64_t{a} * b;
  int64_t q = p / c;
  const int64_t r = p % c;
  // Half away from zero: compare twice the remainder with the divisor.
  if (r != 0 && 2 * (r < 0 ? -r : r) >= (c < 0 ? -int64_t{c} : int64_t{c})) q += ((p < 0) != (c < 0)) ? -1 : 1;
  return q < INT32_MIN || q > INT32_MAX ? -1 : static_cast<int32_t>(q);
}

// Turns a font given in pixels back into the canvas form, using 96 pixels per inch when none is
// known. All caps is not carried over, so Apply sets it afterwards.
TZVFont CanvasFontOf(const TZVLogFont& lf, int pixelsPerInch, TColor color) {
  TZVFont f;
  f.Name = lf.FaceName;
  const int ppi = pixelsPerInch > 0 ? pixelsPerInch : 96;
  // The sign of Height tells only how it is measured, so it is dropped. A height of -13 at 96
  // pixels per inch becomes 13 * 1440 / 96 = 195 twips, or 9.75 points: the rounding to whole
  // pixels stays visible in the size.
  f.SizeTwips = Saturate(std::llabs(int64_t{lf.Height}) * 1440 / ppi);
  f.Style = static_cast<uint8_t>((lf.Weight >= 700 ? fsBold : 0) | (lf.Italic ? fsItalic : 0) |
                                 (lf.Underline ? fsUnderline : 0) | (lf.StrikeOut ? fsStrikeOut : 0));
  f.Charset = lf.Charset;
  f.Color = color;
  f.Width = lf.Width;
  f.Quality = lf.Quality;
  return f;
}

// Paints a horizontal line from filled rectangles, with y as its top edge. Kinds 0 and 1 are
// solid, 2 is dotted, 3 dashed, 4 a dash with one dot and 5 or more a dash with two dots. An empty
// or reversed span draws nothing, and the thickness is at least 1.
void DrawPatternedLine(TZVCanvas& canvas, TColor color, int kind, int length, int x1, int x2, int y, int thickness) {
  if (x2 <= x1) return;
  thickness = std::max(thickness, 1);
  canvas.SetBrush(color, zvbsSolid);
  const int bottom = Saturate(int64_t{y} + thickness);
  if (kind < 2) {
    canvas.FillRect(TZVRect{x1, y, x2, bottom});
    return;
  }
  // On and off runs of one period; the dash takes what the dots and gaps leave of the length.
  length = std::max(length, 4);
  // Even entries are painted and odd ones are gaps. Kind 4 with length 14 gives 8 on, 2 off, 2 on,
  // 2 off; kind 5 with length 16 gives a dash of 6 and two dots of 2. The minimum length above and
  // the max calls keep each run at 1 or more, without which the loop below might not move on.
  std::vector<int> runs;
  switch (kind) {
  case 2: runs = {length / 2, length - length / 2}; break;
  case 3: runs = {length * 2 / 3, length - length * 2 / 3}; break;
  case 4: runs = {std::max(length - 6, 1), 2, 2, 2}; break;
  default: runs = {std::max(length - 10, 1), 2, 2, 2, 2, 2}; break;
  }
  int64_t at = x1;
  for (size_t i = 0; at < x2; i = (i + 1) % runs.size()) {
    // The last run is cut at x2, so the pattern does not stick out past the text. The 64-bit
    // position cannot overflow near the end of the int range.
    const int64_t end = std::min<int64_t>(at + runs[i], x2);
    if (i % 2 == 0) canvas.FillRect(TZVRect{static_cast<int>(at), y, static_cast<int>(end), bottom});
    at = end;
  }
}

// Builds the font in pixels for a chosen resolution. Measuring comes first and uses the fixed
// TextMeasurementResolution; next comes the resolution of the collection, if it is wanted and not
// 0; otherwise that of the canvas counts. ownUnderline keeps the underline out of the font when
// the style will draw it.
TZVLogFont TCustomZVFontInfo::MakeLogFont(const TZVCanvas& canvas, bool measuring, bool applyQuality,
                                          bool useCollectionResolution, bool ownUnderline) const {
  int r = canvas.PixelsPerInchY();
  const auto* infos = dynamic_cast<const TFontInfos*>(Collection());
  if (measuring)
    r = TextMeasurementResolution;
  else if (useCollectionResolution && infos && infos->PixelsPerInch != 0)
    r = infos->PixelsPerInch;
  TZVLogFont lf;
  // Negative, which in a Windows font asks for the height of the characters and not of the whole
  // cell. Size 10 at 96 pixels per inch is 13.33, so the height becomes -13.
  lf.Height = -ZVMulDiv(Size, r, 72);
  lf.Weight = (Style & fsBold) ? 700 : 400;
  lf.Italic = (Style & fsItalic) != 0;
  lf.Underline = (Style & fsUnderline) != 0 && !ownUnderline;
  lf.StrikeOut = (Style & fsStrikeOut) != 0;
  lf.Charset = Charset;
  lf.FaceName = FontName.substr(0, 31);
  const TZVStyle* sheet = GetZVStyle();
  if (applyQuality && sheet) lf.Quality = static_cast<uint8_t>(sheet->FontQuality);
  return lf;
}

// A special type or a colour of its own is more than the font's underline can show, so one of the
// three is enough for DrawStyleText to paint the line. The font's underline must then be off, or
// two lines would appear; Apply and ApplyTextColor ask this method for that reason.
bool TCustomZVFontInfo::DrawsOwnUnderline() const {
  return UnderlineType != zvutNormal || UnderlineColor != clNone || HoverUnderlineColor != clNone;
}

// The reverse of MakeFont for the fields both share. Sizes are rounded to whole points, so 195
// twips, 9.75 points, become 10. The effects in StyleEx are left as they are.
void TCustomZVFontInfo::AssignFont(const TZVFont& font) {
  FontName = font.Name;
  Size = RoundToInt32(static_cast<long double>(font.SizeTwips) / 20);
  Color = font.Color;
  Style = font.Style & (fsBold | fsItalic | fsUnderline | fsStrikeOut);
  Charset = font.Charset;
}

// Height in pixels for a subscript or superscript, or 0 for normal text. It measures the font now
// selected in the canvas, so the full-size font of the style has to be set first, as both forms of
// Apply do.
int TCustomZVFontInfo::SubSuperScriptHeight(TZVCanvas& canvas) const {
  if (SubSuperScriptType == zvsssNormal) return 0;
  const int height = canvas.GetTextMetrics().Height;
  TZVOutlineTextMetric m;
  if (canvas.GetOutlineTextMetrics(m)) {
    const int script = SubSuperScriptType == zvsssSubscript ? m.SubscriptSize.cy : m.SuperscriptSize.cy;
    // The font's own script height is used but not below a third of the full height: with a height
    // of 18 it is at least 6.
    return std::max(script, height / 3);
  }
  // Without outline metrics two thirds of the height are taken, so 18 gives 12.
  return std::abs(RoundToInt32(static_cast<long double>(height) * 2 / 3));
}

// The short form: sets font and script size but neither character scale, spacing nor reading
// direction. A positive scriptHeight replaces the measured one, and keepScriptSize leaves the text
// at full size.
void TCustomZVFontInfo::Apply(TZVCanvas& canvas, bool keepScriptSize, int scriptHeight) const {
  TZVFont f = MakeFont();
  canvas.SetFont(f);
  if (SubSuperScriptType == zvsssNormal || keepScriptSize) return;
  const int px = scriptHeight > 0 ? scriptHeight : SubSuperScriptHeight(canvas);
  const int ppi = canvas.PixelsPerInchY() > 0 ? canvas.PixelsPerInchY() : 96;
  // Pixels to twips: a script height of 12 at 96 pixels per inch gives 180 twips, or 9 points.
  f.SizeTwips = Saturate(int64_t{px} * 1440 / ppi);
  canvas.SetFont(f);
}

// Prepares the canvas to measure or draw text in this style. The steps build on one another: the
// full-size font is set first, because the script height is measured from it; the width is scaled
// after that, from the font at its final height; direction and character spacing come last.
void TCustomZVFontInfo::Apply(TZVCanvas& canvas, const TZVApplyStyleArgs& a) const {
  const bool own = DrawsOwnUnderline();
  const auto* infos = dynamic_cast<const TFontInfos*>(Collection());
  const bool overridden = a.UseCollectionResolution && infos && infos->PixelsPerInch != 0;
  const int ppi = canvas.PixelsPerInchY() > 0 ? canvas.PixelsPerInchY() : 96;
  const bool script = SubSuperScriptType != zvsssNormal && !a.KeepScriptSize;
  TZVFont f;
  // With no scaling, measuring or other resolution the size can stay in points and escapes
  // rounding to pixels: 10 points stay 200 twips, where the other branch gives 195 at 96 pixels
  // per inch. That branch is needed when the resolution is not the canvas's own.
  if (CharScale == 100 && !a.Measuring && !overridden) {
    f = MakeFont(); // the plain point size
    // DrawStyleText will paint this underline, so the font must not show one too.
    if (own) f.Style &= static_cast<uint8_t>(~fsUnderline);
    const TZVStyle* sheet = GetZVStyle();
    if (a.ApplyQuality && sheet) f.Quality = static_cast<uint8_t>(sheet->FontQuality);
  } else {
    f = CanvasFontOf(MakeLogFont(canvas, a.Measuring, a.ApplyQuality, a.UseCollectionResolution, own), ppi, Color);
    f.AllCaps = (StyleEx & zvfsAllCaps) != 0;
  }
  canvas.SetFont(f);
  if (script) {
    const int px = a.ScriptHeight > 0 ? a.ScriptHeight : SubSuperScriptHeight(canvas);
    f.SizeTwips = Saturate(int64_t{px} * 1440 / ppi);
    canvas.SetFont(f);
  }
  if (CharScale != 100) {
    // The width follows the font's own average character, scaled.
    int w = canvas.GetTextMetrics().AveCharWidth;
    // Some metrics may give no average width; the width of an x then stands in for it. With a
    // width of 6 and a scale of 150 the font gets width 9.
    if (w <= 0) w = canvas.TextExtent(u"x").cx;
    f.Width = Saturate(int64_t{w} * CharScale / 100);
    canvas.SetFont(f);
  }
  // The style's own direction wins over the default passed in. Once a direction is known the extra
  // spacing is set to 0, so CharSpacing takes effect only for text with no direction.
  const TZVBiDiMode bidi = BiDiMode != zvbdUnspecified ? BiDiMode : a.DefaultBiDi;
  if (bidi != zvbdUnspecified) {
    canvas.SetCharacterExtra(0);
    canvas.SetRightToLeftReading(bidi == zvbdRightToLeft);
  } else {
    const TZVStyle* sheet = GetZVStyle();
    int64_t extra = (sheet ? *sheet : DefaultPixelSheet()).LengthToPixels(CharSpacing);
    // The font for measuring is made at TextMeasurementResolution, so the spacing has to be
    // enlarged too, or it would count for too little in the measured widths.
    if (a.Measuring) extra *= TextMeasurementFactor;
    canvas.SetCharacterExtra(Saturate(extra));
  }
}

// The style's own colour comes before that of the sheet. The result can still be clNone, when
// neither has one or there is no sheet, so callers must be ready for it.
TColor TCustomZVFontInfo::EffectiveHoverColor(const TZVStyle* sheet) const {
  return HoverColor != clNone || !sheet ? HoverColor : sheet->HoverColor;
}

// Picks the text colour in a fixed order: selection, hover, printing mode, then the disabled state
// or the style's colour. A selection or hover colour of clNone means no change, and Color is used.
// The disabled colour counts only if the sheet defines one, and selection takes precedence over
// it.
TColor TCustomZVFontInfo::TextColorFor(const TZVStyle& sheet, TZVColorMode mode, bool printing, uint16_t ds) const {
  const bool disabled = (ds & zvtstControlDisabled) && sheet.DisabledFontColor != clNone;
  if (ds & zvtsSelected) {
    const TColor c = (ds & zvtsControlFocused) ? sheet.SelTextColor : sheet.InactiveSelTextColor;
    return c == clNone ? Color : c;
  }
  if (ds & zvtsHover) {
    if (disabled) return sheet.DisabledFontColor;
    const TColor c = EffectiveHoverColor(&sheet);
    return c == clNone ? Color : c;
  }
  if (printing) {
    switch (mode) {
    case zvcmColor: return Color;
    case zvcmPrinterColor: return PrinterColor(Color);
    case zvcmGrayScale: return GrayColor(PrinterColor(Color));
    case zvcmBlackAndWhite:
      // Without a background, white text stays white and any other colour becomes black. With one,
      // the lighter of the two becomes white, and text as light as its background also counts as
      // lighter.
      if (BackColor == clNone) return ColorToRGB(PrinterColor(Color)) == clWhite ? clWhite : clBlack;
      return Luminance(PrinterColor(Color)) >= Luminance(PrinterColor(BackColor)) ? clWhite : clBlack;
    case zvcmBlackOnWhite: return clBlack;
    }
  }
  return disabled ? sheet.DisabledFontColor : Color;
}

// Follows the order of TextColorFor, so that text and background belong to the same state. clNone
// means that nothing is painted; during hover it is returned as it stands and does not fall back
// to BackColor.
TColor TCustomZVFontInfo::BackColorFor(const TZVStyle& sheet, TZVColorMode mode, bool printing, uint16_t ds) const {
  if (ds & zvtsSelected) return (ds & zvtsControlFocused) ? sheet.FSelColor : sheet.FInactiveSelColor;
  if (ds & zvtsHover) return HoverBackColor;
  if (printing && BackColor != clNone) {
    switch (mode) {
    case zvcmColor: return BackColor;
    case zvcmPrinterColor: return PrinterColor(BackColor);
    case zvcmGrayScale: return GrayColor(PrinterColor(BackColor));
    case zvcmBlackAndWhite:
      // The exact opposite of the test in TextColorFor, so text and background never get the same
      // colour. Luminances of 100 for the text and 200 for the background give black on white;
      // equal ones give white on black. Changing one comparison without the other could make text
      // vanish.
      return Luminance(PrinterColor(Color)) < Luminance(PrinterColor(BackColor)) ? clWhite : clBlack;
    case zvcmBlackOnWhite: return clNone;
    }
  }
  return BackColor;
}

// Changes the font already in the canvas and keeps its size, width and quality. It therefore has
// to follow Apply, which sets a whole new font and would undo the colour and the hover underline.
void TCustomZVFontInfo::ApplyTextColor(TZVCanvas& canvas, const TZVStyle& sheet, TZVColorMode mode, bool printing,
                                       uint16_t ds) const {
  TZVFont f = canvas.GetFont();
  // An underline the style draws itself is not the font's.
  if ((ds & zvtsHover) && (HoverEffects & zvheUnderline) && !DrawsOwnUnderline()) f.Style |= fsUnderline;
  f.Color = TextColorFor(sheet, mode, printing, ds);
  canvas.SetFont(f);
}

// A clear brush for clNone lets what lies behind show through.
void TCustomZVFontInfo::ApplyBackColor(TZVCanvas& canvas, const TZVStyle& sheet, TZVColorMode mode, bool printing,
                                       uint16_t ds) const {
  const TColor c = BackColorFor(sheet, mode, printing, ds);
  canvas.SetBrush(c, c == clNone ? zvbsClear : zvbsSolid);
}

// ----- TFontInfo --------------------------------------------------------------------------------------------------

void TFontInfo::DrawStyleTextRaw(std::string_view raw, TZVCanvas& canvas, const TZVDrawStyleTextArgs& args) const {
  const UnicodeString text =
      Unicode ? RawToUnicodeString(raw) : RawToUnicodeString(AnsiToRawUnicode(ZVCharsetToCodePage(Charset), raw));
  DrawStyleText(text, canvas, args);
}

// Draws one run of text: background, characters, marks for spaces and then the lines the style
// paints itself. It does not set up the font or its colour, so Apply and ApplyTextColor have to
// come first. Without a sheet the default pixel sheet supplies the colours.
void TFontInfo::DrawStyleText(std::u16string_view text, TZVCanvas& canvas, const TZVDrawStyleTextArgs& a) const {
  const TZVStyle* own = GetZVStyle();
  const TZVStyle& sheet = own ? *own : DefaultPixelSheet();
  const int64_t right = int64_t{a.Left} + a.Width;
  const int x = Saturate(int64_t{a.Left} + a.SpaceBefore);
  const TColor back = BackColorFor(sheet, a.ColorMode, a.Printing, a.DrawState);
  if (back != clNone) {
    canvas.SetBrush(back, zvbsSolid);
    // The background covers the full width from Left, including SpaceBefore, while the text starts
    // only after that space.
    canvas.FillRect(TZVRect{a.Left, a.Top, Saturate(right), Saturate(int64_t{a.Top} + a.Height)});
  }
  canvas.SetTransparentText(true);

  // Characters with explicit advances: to carry the character extra ourselves, or to fill the measured width.
  const int extra = canvas.GetCharacterExtra();
  std::vector<int> advances;
  bool explicitAdvances = false;
  if (extra != 0 || a.FillWidth) {
    // With a measuring canvas the advances come from there and are scaled down, so that the
    // characters land where the layout measured them. Otherwise this canvas is asked, with its
    // extra set to 0 first: the extra is added by hand below and would count twice.
    if (a.MeasuringCanvas) {
      advances = a.MeasuringCanvas->GetCharacterAdvances(text);
      for (int& v : advances) v = ScaleDownByTextFactor(v, true);
    } else {
      if (extra != 0) canvas.SetCharacterExtra(0);
      advances = canvas.GetCharacterAdvances(text);
    }
    for (int& v : advances) v = Saturate(int64_t{v} + extra);
    explicitAdvances = extra != 0;
    if (a.FillWidth) {
      int64_t sum = 0;
      for (int v : advances) sum += v;
      // The room for the characters is the width without the leading space. With Width 100,
      // SpaceBefore 10 and advances adding up to 84, SpreadAdvances gets 90 as its target. If the
      // sum fits already and there is no extra, plain TextOut is enough.
      const int64_t target = int64_t{a.Width} - a.SpaceBefore;
      if (sum != target) {
        SpreadAdvances(advances, target);
        explicitAdvances = true;
      }
    }
  }
  if (explicitAdvances)
    canvas.TextOutWithAdvances(x, a.Top, text, advances);
  else
    canvas.TextOut(x, a.Top, text);
  // Puts back the extra set to 0 above, so the canvas leaves with the spacing it came with.
  if (extra != 0 && !a.MeasuringCanvas) canvas.SetCharacterExtra(extra);

  // Where each character starts, for the marks of special characters.
  const TColor textColor = TextColorFor(sheet, a.ColorMode, a.Printing, a.DrawState);
  if ((a.DrawState & zvtsSpecialCharacters) && (ZVShownSpecialCharacters & 0x03) && !text.empty()) {
    // Empty here means that no extra and no filling was needed, so the canvas's own advances
    // describe what was drawn.
    if (advances.empty()) advances = canvas.GetCharacterAdvances(text);
    int64_t at = x;
    const TColor markColor = sheet.SpecialCharactersColor() != clNone ? sheet.SpecialCharactersColor() : textColor;
    for (size_t i = 0; i < text.size(); ++i) {
      const int adv = i < advances.size() ? advances[i] : 0;
      // An ordinary space gets a middle dot and a no-break space a degree sign, each if its bit is
      // on. Zero means no mark.
      const char16_t mark = text[i] == u' ' && (ZVShownSpecialCharacters & 0x01)      ? u'\u00B7'
                            : text[i] == u'\u00A0' && (ZVShownSpecialCharacters & 0x02) ? u'\u00B0'
                                                                                      : 0;
      if (mark) {
        TZVFont f = canvas.GetFont();
        const TZVFont saved = f;
        f.Color = markColor;
        canvas.SetFont(f);
        const int w = canvas.TextExtent(std::u16string_view(&mark, 1)).cx;
        // Centres the mark in the space it stands for: with an advance of 6 and a mark 2 wide it
        // starts 2 pixels in. The saved font is then put back, so the colour of the mark does not
        // reach later drawing.
        canvas.TextOut(Saturate(at + (adv - w) / 2), a.Top, std::u16string_view(&mark, 1));
        canvas.SetFont(saved);
      }
      at += adv;
    }
  }

  // Lines the style draws itself.
  const TZVTextMetric tm = canvas.GetTextMetrics();
  const int baseline = Saturate(int64_t{a.Top} + tm.Ascent);
  const bool hover = (a.DrawState & zvtsHover) != 0;
  // Under the pointer the hover effect underlines text that is otherwise not underlined.
  const bool underlined = (Style & fsUnderline) || (hover && (HoverEffects & zvheUnderline));
  TZVOutlineTextMetric om;
  const bool outline = canvas.GetOutlineTextMetrics(om);
  int lineWidth = outline ? std::max(om.UnderscoreSize, 1) : static_cast<int>(UnderlineWidth(Size));
  if (underlined && DrawsOwnUnderline()) {
    // A font's underline position is negative below the baseline, so subtracting it moves down:
    // baseline 20 and position -2 give 22.
    const int y = outline ? Saturate(int64_t{baseline} - om.UnderscorePosition)
                          : Saturate(int64_t{baseline} - UnderlineWidth(Size) / 2);
    // The hover colour comes first, then the underline colour, and if both are clNone the line
    // takes the colour of the text.
    TColor color = hover && HoverUnderlineColor != clNone ? HoverUnderlineColor : UnderlineColor;
    if (color == clNone) color = textColor;
    // One row for each underline type, in the order of the enumeration: the kind and length for
    // DrawPatternedLine and whether the width is doubled. Type 7, zvutLongDashed, gives kind 3
    // with length 24, so 16 on and 8 off. A new type needs its row at the same place.
    static constexpr struct {
      int Kind, Length;
      bool Thick;
    } kLines[] = {{0, 0, false}, {0, 0, true},  {1, 0, false},  {2, 4, false},  {2, 4, true},
                  {3, 12, false}, {3, 12, true}, {3, 24, false}, {3, 24, true},  {4, 14, false},
                  {4, 14, true},  {5, 16, false}, {5, 16, true}};
    // A type beyond the table uses the last row, so the index stays in range.
    const auto& l = kLines[std::min<size_t>(UnderlineType, std::size(kLines) - 1)];
    const int w = l.Thick ? Saturate(int64_t{lineWidth} * 2) : lineWidth;
    DrawPatternedLine(canvas, color, l.Kind, l.Length, x, Saturate(right), y, w);
    // The second line starts two widths lower, which leaves a gap of one width: with y 22 and
    // width 1 the lines lie at 22 and 24.
    if (UnderlineType == zvutDouble)
      DrawPatternedLine(canvas, color, 0, 0, x, Saturate(right), Saturate(int64_t{y} + 2 * int64_t{w}), w);
  }
  // Hidden text gets a dotted line along the bottom row of its box, drawn in the text colour.
  if (Options & zvteoHidden)
    DrawPatternedLine(canvas, textColor, 2, 4, x, Saturate(right), Saturate(int64_t{a.Top} + a.Height - 1), 1);
  if (StyleEx & zvfsOverline) DrawPatternedLine(canvas, textColor, 0, 0, x, Saturate(right), a.Top, lineWidth);
}

// New styles are Unicode unless they belong to a collection whose sheet turns UnicodeDefault off.
// Without a collection or a sheet the result is true.
TFontInfo::TFontInfo(TCollection* collection) : TCustomZVFontInfo(collection) {
  const auto* infos = dynamic_cast<TFontInfos*>(collection);
  Unicode = !(infos && infos->Sheet() && !infos->Sheet()->UnicodeDefault);
}

// A plain text style as the source leaves the four fields here unchanged, and the inherited method
// copies what both types share.
void TFontInfo::Assign(const TPersistent& source) {
  if (const auto* s = dynamic_cast<const TFontInfo*>(&source)) {
    NextStyleNo = s->NextStyleNo;
    Jump = s->Jump;
    Unicode = s->Unicode;
    ModifiedProps = s->ModifiedProps;
  }
  TCustomZVFontInfo::Assign(source);
}

// Unicode and ModifiedProps keep their values; what is reset here is the link to the next style
// and the jump flag.
void TFontInfo::Reset() {
  TCustomZVFontInfo::Reset();
  NextStyleNo = -1;
  Jump = false;
}

// Adds the sheet's own fields and both template ids to the inherited test. ignoreReferences leaves
// out NextStyleNo, which is an index and may mean different styles in two sheets. If the other
// object is not a TFontInfo, the text properties alone decide.
bool TFontInfo::IsEqual(const TCustomZVInfo& other, bool ignoreReferences, bool ignoreId) const {
  if (!TCustomZVFontInfo::IsEqual(other, ignoreReferences, ignoreId)) return false;
  if (const auto* o = dynamic_cast<const TFontInfo*>(&other))
    return Jump == o->Jump && Unicode == o->Unicode && StyleTemplateId == o->StyleTemplateId &&
           ParaStyleTemplateId == o->ParaStyleTemplateId && (ignoreReferences || NextStyleNo == o->NextStyleNo);
  return true;
}

// Compares without references first and then checks the next style through the mapping. If the
// existing style has NextStyleNo 2 and the mapping holds 5 at index 2, this style must have
// NextStyleNo 5 to count as equal.
bool TFontInfo::IsEqualForMerge(const TCustomZVInfo& existing, const TZVIntegerList& mapping) const {
  if (!IsEqual(existing, true, false)) return false;
  const auto* o = dynamic_cast<const TFontInfo*>(&existing);
  if (!o) return true;
  // A reference the mapping does not reach yet cannot be checked: it counts as equal, and the existing
  // style keeps it (comparing changes nothing).
  if (o->NextStyleNo < 0 || o->NextStyleNo >= mapping.Count()) return true;
  return mapping.Get(o->NextStyleNo) == NextStyleNo;
}

// Jump, Unicode and NextStyleNo can be excused through ig, but the two template ids have to match
// whatever it holds.
bool TFontInfo::IsEqualMasked(const TCustomZVFontInfo& other, TZVFontInfoProperties ig) const {
  if (!TCustomZVFontInfo::IsEqualMasked(other, ig)) return false;
  if (const auto* o = dynamic_cast<const TFontInfo*>(&other))
    return (Has(ig, zvfiJump) || Jump == o->Jump) && (Has(ig, zvfiUnicode) || Unicode == o->Unicode) &&
           (Has(ig, zvfiNextStyleNo) || NextStyleNo == o->NextStyleNo) && StyleTemplateId == o->StyleTemplateId &&
           ParaStyleTemplateId == o->ParaStyleTemplateId;
  return true;
}

// Hover look and cursor add to the score only when both styles are jumps. The hover colours use
// the same limits as the normal colours but count half.
int32_t TFontInfo::SimilarityValue(const TCustomZVInfo& other) const {
  int64_t r = TCustomZVFontInfo::SimilarityValue(other);
  const auto* o = dynamic_cast<const TFontInfo*>(&other);
  if (o && Jump && o->Jump) {
    if (((HoverEffects ^ o->HoverEffects) & zvheUnderline) == 0) r += 10000;
    if (JumpCursor == o->JumpCursor) r += 5000;
    r += ColorSimilarity(o->HoverColor, HoverColor, 3333, 3000) / 2;
    r += ColorSimilarity(o->HoverBackColor, HoverBackColor, 10000, 50000) / 2;
  }
  return Saturate(r);
}

// Adds Jump to the inherited set. Differences in Unicode and NextStyleNo are not reported, in line
// with AssignSelected, which does not copy them.
TZVFontInfoProperties TFontInfo::DiffProperties(const TCustomZVFontInfo& other, TZVFontInfoProperties mask) const {
  TZVFontInfoProperties r = TCustomZVFontInfo::DiffProperties(other, mask);
  if (const auto* o = dynamic_cast<const TFontInfo*>(&other); o && Has(mask, zvfiJump) && Jump != o->Jump)
    r |= PropBit(zvfiJump);
  return r;
}

TZVFontInfoProperties TFontInfo::NonDefaultProperties(TZVFontInfoProperties mask) const {
  TZVFontInfoProperties r = TCustomZVFontInfo::NonDefaultProperties(mask);
  if (Jump && Has(mask, zvfiJump)) r |= PropBit(zvfiJump);
  return r;
}

// Unicode is left out when false, which is also what loading takes for a missing key. This differs
// from the constructor, where a new style is usually Unicode, so a Unicode style has to be written
// explicitly.
void TFontInfo::SaveToIni(TMemIniFile& ini, std::u16string_view section, TZVFontInfoProperties p,
                          std::u16string_view keyFormat) const {
  TCustomZVFontInfo::SaveToIni(ini, section, p, keyFormat);
  if (Has(p, zvfiNextStyleNo)) WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"NextStyleNo"), -1, NextStyleNo);
  if (Has(p, zvfiUnicode)) WriteBoolIfNotDefault(ini, section, IniKey(keyFormat, u"Unicode"), false, Unicode);
  if (Has(p, zvfiJump)) WriteBoolIfNotDefault(ini, section, IniKey(keyFormat, u"Jump"), false, Jump);
}

void TFontInfo::LoadFromIni(const TMemIniFile& ini, std::u16string_view section, int32_t defaultJumpCursor,
                            bool defaultJump, std::u16string_view keyFormat) {
  TCustomZVFontInfo::LoadFromIni(ini, section, defaultJumpCursor, defaultJump, keyFormat);
  NextStyleNo = ini.ReadInteger(section, IniKey(keyFormat, u"NextStyleNo"), -1);
  Unicode = ReadIniBool(ini, section, IniKey(keyFormat, u"Unicode"), false);
  // The question mark stands for a missing key, which a plain yes or no read could not tell from
  // no. In that case both the jump flag and the cursor come from the caller's defaults; otherwise
  // both come from the file, where YES in any case means true and other text means false.
  const UnicodeString jump = ini.ReadString(section, IniKey(keyFormat, u"Jump"), u"?");
  if (jump == u"?") {
    Jump = defaultJump;
    JumpCursor = defaultJumpCursor;
  } else {
    Jump = UpperCase(jump) == u"YES";
    JumpCursor = ini.ReadInteger(section, IniKey(keyFormat, u"JumpCursor"), crJump);
  }
}

// ----- TFontInfos ---------------------------------------------------------------------------------------------------

TFontInfos::~TFontInfos() = default;

// Made at the first need and then kept, owned by the collection, so the pointer must not be
// deleted by the caller. It starts as a copy of style 0, if there is one, and is then coloured
// white on red, the low byte of a colour being red, so that text with a bad style number stands
// out.
TFontInfo* TFontInfos::FallbackStyle() const {
  if (!FInvalidItem) {
    auto f = std::make_unique<TErrFontInfo>(Sheet());
    if (Count() > 0) f->Assign(*static_cast<TFontInfo*>(Style(0)));
    f->Color = clWhite;
    f->BackColor = 0x0000FF;
    FInvalidItem = std::move(f);
  }
  return FInvalidItem.get();
}

// An index out of range gives the fallback style and not null, so callers can use the result
// without a test. Changes made to that object do not reach any style of the sheet.
TFontInfo* TFontInfos::GetItem(int index) const {
  if (index < 0 || index >= Count()) return FallbackStyle();
  return static_cast<TFontInfo*>(Style(index));
}

// Looks for a style that agrees with the given one in props; other text properties are ignored.
// baseIndex is tried first, so text keeps its style when that one fits already; after it the
// lowest fitting index wins. The result is -1 if there is none.
int TFontInfos::FindSuchStyle(int baseIndex, const TCustomZVFontInfo& style, TZVFontInfoProperties props) const {
  const TZVFontInfoProperties ignore = AllTextProperties & ~props;
  if (style.IsEqualMasked(*GetItem(baseIndex), ignore)) return baseIndex;
  for (int i = 0; i < Count(); ++i)
    if (i != baseIndex && style.IsEqualMasked(*GetItem(i), ignore)) return i;
  return -1;
}

int TFontInfos::FindOrAddStyle(int baseIndex, const TCustomZVFontInfo& style, TZVFontInfoProperties props) {
  const int i = FindSuchStyle(baseIndex, style, props);
  // The upper limit matters when baseIndex itself is out of range: GetItem then supplies the
  // fallback style, and a match with it would return an index that no style has.
  if (i >= 0 && i < Count()) return i;
  // The new style goes to the end, so existing indexes stay valid. It takes all properties of the
  // given style, not just props, and is marked as not standard.
  TFontInfo* added = AddStyle();
  added->Assign(style);
  added->Standard = false;
  return Count() - 1;
}

// Finds a non-Unicode style with the given charset that otherwise matches the one at index. That
// style itself is returned if it qualifies. In the search the charset and the Unicode flag are
// left out of the comparison, since they are the very things allowed to differ; -1 means none was
// found.
int TFontInfos::FindStyleWithCharset(int index, uint8_t charset) const {
  const TFontInfo* s = GetItem(index);
  if (s->Charset == charset && !s->Unicode) return index;
  for (int i = 0; i < Count(); ++i) {
    const TFontInfo* c = GetItem(i);
    if (i != index && c->Charset == charset && !c->Unicode &&
        c->IsEqualMasked(*s, PropBit(zvfiCharset) | PropBit(zvfiUnicode)))
      return i;
  }
  return -1;
}

} // namespace qzr
