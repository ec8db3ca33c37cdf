// The style sheet: shared routines of the style unit (rounding, ids, INI helpers), the style base and its
// collections with the merge of incoming styles, and TZVStyle itself with its length units, tab-stop
// lookup and painting hooks. The CSS sheet writer is in ZVStyleWriters.cpp.
#include "document/style/ZVStyle.h"

#include "document/graphics/Graphics.h"
#include "platform/ComponentStreamIdents.h"
#include "platform/Format.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <random>

namespace qzr {

// ----- Rounding and ids --------------------------------------------------------------------------------------

int32_t RoundToInt32(long double v) {
  // NaN has to be caught first: both limit comparisons below are false for it, and the final cast
  // has no defined result for a value that int32_t cannot hold.
  if (std::isnan(v)) return 0;
  // Halves to even. Switching the rounding mode costs more than the conversion itself, and the exporters
  // convert every length they write, so it is switched only when someone left another mode set.
  const int oldMode = std::fegetround();
  long double r;
  if (oldMode == FE_TONEAREST) {
    r = std::rintl(v);
  } else {
    std::fesetround(FE_TONEAREST);
    r = std::nearbyintl(v);
    std::fesetround(oldMode);
  }
  // The limits are tested after rounding and before the cast, so an oversized length stops at the
  // end of the range instead of overflowing. Inside the range 2.5 gives 2 and 3.5 gives 4.
  if (r >= static_cast<long double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<long double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

namespace {
// One generator serves the whole process. It is seeded from the random device at first use;
// SetZVStyleRandomSeed restarts it from a known seed, after which the same calls of ZVStyleRandom
// repeat the same numbers.
std::mt19937& Generator() {
  static std::mt19937 gen{std::random_device{}()};
  return gen;
}
} // namespace

int32_t ZVStyleRandom(int32_t range) {
  // Results lie in 0 to range - 1. A range of 1 or less leaves no choice and gives 0 without
  // drawing a number; a range of 0 would otherwise hand the distribution an upper bound below its
  // lower one.
  if (range <= 1) return 0;
  std::uniform_int_distribution<int32_t> d(0, range - 1);
  return d(Generator());
}

void SetZVStyleRandomSeed(uint32_t seed) { Generator().seed(seed); }

int32_t ScaleDownByTextFactor(int32_t value, bool flag) {
  return flag ? RoundToInt32(static_cast<long double>(value) / TextMeasurementFactor) : value;
}

int32_t ScaleUpByTextFactor(int32_t value, bool flag) {
  // The product is formed in long double and RoundToInt32 saturates, so a large value stops at the
  // int32_t limit instead of wrapping. Without flag the value passes through untouched.
  return flag ? RoundToInt32(static_cast<long double>(value) * TextMeasurementFactor) : value;
}

bool SameRect(const TZVRect& a, const TZVRect& b) { return a == b; }

// ----- Identifier tables of the property sets --------------------------------------------------------------

namespace {
// The numbers run from 0 to 35 without a gap, one for each font property; FontInfoPropertyIdents
// hands them out as a table.
constexpr TIdentEntry kFontProps[] = {
    {0, "zvfiFontName"},        {1, "zvfiSize"},           {2, "zvfiCharset"},
    {3, "zvfiUnicode"},         {4, "zvfiBold"},           {5, "zvfiItalic"},
    {6, "zvfiUnderline"},       {7, "zvfiStrikeout"},      {8, "zvfiOverline"},
    {9, "zvfiAllCaps"},         {10, "zvfiSubSuperScriptType"}, {11, "zvfiVShift"},
    {12, "zvfiColor"},          {13, "zvfiBackColor"},     {14, "zvfiJump"},
    {15, "zvfiHoverBackColor"}, {16, "zvfiHoverColor"},    {17, "zvfiHoverUnderline"},
    {18, "zvfiJumpCursor"},     {19, "zvfiNextStyleNo"},   {20, "zvfiProtection"},
    {21, "zvfiCharScale"},      {22, "zvfiBaseStyleNo"},   {23, "zvfiBiDiMode"},
    {24, "zvfiCharSpacing"},    {25, "zvfiHTMLCode"},      {26, "zvfiRTFCode"},
    {27, "zvfiHidden"},         {28, "zvfiUnderlineType"}, {29, "zvfiUnderlineColor"},
    {30, "zvfiHoverUnderlineColor"}, {31, "zvfiCustom"},   {32, "zvfiCustom2"},
    {33, "zvfiCustom3"},        {34, "zvfiCustom4"},       {35, "zvfiCustom5"},
};
constexpr TIdentEntry kParaProps[] = {
    {0, "zvpiFirstIndent"},        {1, "zvpiLeftIndent"},          {2, "zvpiRightIndent"},
    {3, "zvpiSpaceBefore"},        {4, "zvpiSpaceAfter"},          {5, "zvpiAlignment"},
    {6, "zvpiNextParaNo"},         {7, "zvpiDefStyleNo"},          {8, "zvpiLineSpacing"},
    {9, "zvpiLineSpacingType"},    {10, "zvpiBackground_Color"},   {11, "zvpiBackground_BO_Left"},
    {12, "zvpiBackground_BO_Top"}, {13, "zvpiBackground_BO_Right"}, {14, "zvpiBackground_BO_Bottom"},
    {15, "zvpiBorder_Color"},      {16, "zvpiBorder_Style"},       {17, "zvpiBorder_Width"},
    {18, "zvpiBorder_InternalWidth"}, {19, "zvpiBorder_BO_Left"},  {20, "zvpiBorder_BO_Top"},
    {21, "zvpiBorder_BO_Right"},   {22, "zvpiBorder_BO_Bottom"},   {23, "zvpiBorder_Vis_Left"},
    {24, "zvpiBorder_Vis_Top"},    {25, "zvpiBorder_Vis_Right"},   {26, "zvpiBorder_Vis_Bottom"},
    {27, "zvpiNoWrap"},            {28, "zvpiReadOnly"},           {29, "zvpiStyleProtect"},
    {30, "zvpiDoNotWantReturns"},  {31, "zvpiKeepLinesTogether"},  {32, "zvpiKeepWithNext"},
    {33, "zvpiTabs"},              {34, "zvpiBiDiMode"},           {35, "zvpiOutlineLevel"},
    {36, "zvpiCustom"},            {37, "zvpiCustom2"},            {38, "zvpiCustom3"},
    {39, "zvpiCustom4"},           {40, "zvpiCustom5"},
};
constexpr TIdentEntry kUnits[] = {{0, "zvstuPixels"}, {1, "zvstuTwips"}};
constexpr TIdentEntry kPenStyles[] = {{0, "psSolid"}, {1, "psDash"},  {2, "psDot"},        {3, "psDashDot"},
                                      {4, "psDashDotDot"}, {5, "psClear"}, {6, "psInsideFrame"}};
constexpr TIdentEntry kSelModes[] = {{0, "zvsmChar"}, {1, "zvsmWord"}, {2, "zvsmParagraph"}};
constexpr TIdentEntry kSelStyles[] = {{0, "zvssItems"}, {1, "zvssLines"}};
constexpr TIdentEntry kBackKinds[] = {{0, "zvtbkSimple"}, {1, "zvtbkItems"}, {2, "zvtbkLines"}};
constexpr TIdentEntry kHighlight[] = {{0, "zvfhNever"}, {1, "zvfhCurrent"}, {2, "zvfhAlways"}};
constexpr TIdentEntry kSeqTypes[] = {{0, "zvseqDecimal"}, {1, "zvseqLowerAlpha"}, {2, "zvseqUpperAlpha"},
                                     {3, "zvseqLowerRoman"}, {4, "zvseqUpperRoman"}};
constexpr TIdentEntry kWrapModes[] = {{0, "zvWrapAnywhere"}, {1, "zvWrapSimple"}, {2, "zvWrapNormal"}};
} // namespace

const TIdentTable& FontInfoPropertyIdents() {
  static const TIdentTable t{kFontProps};
  return t;
}
const TIdentTable& ParaInfoPropertyIdents() {
  static const TIdentTable t{kParaProps};
  return t;
}

// ----- INI routines -----------------------------------------------------------------------------------------

UnicodeString IniKey(std::u16string_view keyFormat, std::u16string_view key) {
  // keyFormat gets the property name as its single argument, so whatever tells one style's keys
  // from another's must already stand in the format text.
  return Format(keyFormat, {UnicodeString(key)});
}

void WriteIntIfNotDefault(TMemIniFile& ini, std::u16string_view section, std::u16string_view key, int32_t def,
                          int32_t value) {
  // A key that is left out stands for def, so reader and writer must agree on it: BaseStyleNo uses
  // -1 both in LoadBaseFromIni and in SaveBaseToIni.
  if (value != def) ini.WriteInteger(section, key, value);
}

void WriteBoolIfNotDefault(TMemIniFile& ini, std::u16string_view section, std::u16string_view key, bool def,
                           bool value) {
  if (value != def) ini.WriteString(section, key, value ? u"Yes" : u"No");
}

bool ReadIniBool(const TMemIniFile& ini, std::u16string_view section, std::u16string_view key, bool def) {
  // The default travels through the same text comparison as a stored value. Case does not matter,
  // and a stored text other than "yes", such as "1" or "true", reads as false.
  return UpperCase(ini.ReadString(section, key, def ? u"Yes" : u"No")) == u"YES";
}

void WriteLongIniString(TMemIniFile& ini, std::u16string_view section, std::u16string_view key,
                        std::u16string_view value) {
  // The value is cut into pieces of 500 characters under numbered keys. A value of 1200 characters
  // goes to key_0 and key_1 with 500 each and to key_2 with 200; an empty value writes no key.
  for (size_t i = 0, n = 0; i < value.size(); i += 500, ++n)
    ini.WriteString(section, UnicodeString(key) + u"_" + IntToStr(static_cast<int64_t>(n)), value.substr(i, 500));
}

UnicodeString ReadLongIniString(const TMemIniFile& ini, std::u16string_view section, std::u16string_view key) {
  UnicodeString r;
  for (int64_t n = 0;; ++n) {
    UnicodeString piece = ini.ReadString(section, UnicodeString(key) + u"_" + IntToStr(n), u"");
    // No length or piece count is stored, so the first missing or empty piece ends the text. The
    // numbers must therefore run from 0 without a gap, as WriteLongIniString writes them.
    if (piece.empty()) break;
    r += piece;
  }
  return r;
}

UnicodeString FontStyleToLetters(uint8_t style) {
  UnicodeString r;
  // The letters come out in the fixed order B, I, U, S, so bold with underline gives "BU" and a
  // plain style gives an empty string.
  if (style & fsBold) r += u'B';
  if (style & fsItalic) r += u'I';
  if (style & fsUnderline) r += u'U';
  if (style & fsStrikeOut) r += u'S';
  return r;
}

uint8_t LettersToFontStyle(std::u16string_view text) {
  uint8_t r = 0;
  // Reading is looser than writing: letters may come in either case, in another order or repeated,
  // and unknown characters are skipped, so "ub" gives the same style as "BU".
  for (char16_t c : text) switch (c) {
    case u'B': case u'b': r |= fsBold; break;
    case u'I': case u'i': r |= fsItalic; break;
    case u'U': case u'u': r |= fsUnderline; break;
    case u'S': case u's': r |= fsStrikeOut; break;
    default: break;
    }
  return r;
}

void StyleWriteStringToStream(TStream& stream, std::string_view s) {
  // An empty view may carry a null data pointer, so nothing is passed on for it.
  if (!s.empty()) stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

void StyleWriteLineToStream(TStream& stream, std::string_view s) {
  StyleWriteStringToStream(stream, s);
  StyleWriteStringToStream(stream, "\r\n");
}

void StyleWriteTextToStream(TStream& stream, std::string_view s, bool newline) {
  StyleWriteStringToStream(stream, s);
  if (newline) StyleWriteStringToStream(stream, "\r\n");
}

// ----- TCustomZVInfo --------------------------------------------------------------------------------------------

TCustomZVInfo::TCustomZVInfo(TCollection* collection) : TCollectionItem(collection) {}

const TClassInfo& TCustomZVInfo::StaticClassInfo() {
  using T = TCustomZVInfo;
  static const TClassInfo info =
      TClassBuilder<T>("TCustomZVInfo", &TCollectionItem::StaticClassInfo())
          .Integer("BaseStyleNo", &T::BaseStyleNo, {.Default = -1})
          .String("StyleName", &T::StyleName)
          .Boolean("Standard", &T::Standard, {.Default = 1})
          .Build();
  return info;
}

TZVStyle* TCustomZVInfo::GetZVStyle() const {
  // An item that stands alone, or sits in a collection of another class, has no sheet and gets
  // null. ConvertLength, UnitsDivisor and TemplateIdsOmitted each handle that case, and new
  // callers must do so too.
  auto* c = dynamic_cast<TCustomZVInfos*>(Collection());
  return c ? c->Sheet() : nullptr;
}

void TCustomZVInfo::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TCustomZVInfo*>(&source);
  // AssignError has to leave by an exception, because s is dereferenced right after it.
  if (!s) AssignError(&source);
  StyleName = s->StyleName;
  BaseStyleNo = s->BaseStyleNo;
  Standard = s->Standard;
}

void TCustomZVInfo::LoadBaseFromIni(const TMemIniFile& ini, std::u16string_view section,
                                    std::u16string_view keyFormat, std::u16string_view defaultName) {
  StyleName = ini.ReadString(section, IniKey(keyFormat, u"StyleName"), defaultName);
  BaseStyleNo = ini.ReadInteger(section, IniKey(keyFormat, u"BaseStyleNo"), -1);
  // The flag is kept as a number here, 1 or 0, and not as the Yes/No text of ReadIniBool. A
  // missing key makes the style standard.
  Standard = ini.ReadInteger(section, IniKey(keyFormat, u"Standard"), 1) != 0;
}

void TCustomZVInfo::SaveBaseToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const {
  ini.WriteString(section, IniKey(keyFormat, u"StyleName"), StyleName);
  WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"BaseStyleNo"), -1, BaseStyleNo);
  WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"Standard"), 1, Standard ? 1 : 0);
}

TZVStyleLength TCustomZVInfo::ConvertLength(TZVStyleLength v, TZVStyleUnits units) const {
  const TZVStyle* sheet = GetZVStyle();
  // With a sheet the result depends on the sheet's current unit, and a length already in the
  // wanted unit comes back as it is. Without one the length is taken to be in the other unit and
  // is converted regardless.
  return sheet ? sheet->LengthToDifferentUnits(v, units) : TZVStyle::ClassLengthToDifferentUnits(v, units);
}

int32_t TCustomZVInfo::UnitsDivisor() const {
  const TZVStyle* sheet = GetZVStyle();
  // At 96 pixels per inch a pixel is 1440 / 96 = 15 twips. The divisor is fixed at that ratio and
  // does not follow PixelsPerInchOverride.
  return sheet && sheet->Units() == zvstuTwips ? 15 : 1;
}

// ----- TCustomFontOrParaZVInfo ------------------------------------------------------------------------------------

const TClassInfo& TCustomFontOrParaZVInfo::StaticClassInfo() {
  using T = TCustomFontOrParaZVInfo;
  // Streaming stores a template id only when it is above 0 and the sheet does not omit ids. The
  // INI path differs: SaveBaseToIni leaves out -1 alone, so an id of 0 is written there.
  static const TClassInfo info =
      TClassBuilder<T>("TCustomFontOrParaZVInfo", &TCustomZVInfo::StaticClassInfo())
          .Integer("StyleTemplateId", &T::StyleTemplateId,
                   {.Stored = [](const T& s) { return s.StyleTemplateId > 0 && !s.TemplateIdsOmitted(); }})
          .Build();
  return info;
}

bool TCustomFontOrParaZVInfo::TemplateIdsOmitted() const {
  const TZVStyle* sheet = GetZVStyle();
  return sheet && sheet->OmitTemplateIds;
}

void TCustomFontOrParaZVInfo::Assign(const TPersistent& source) {
  // The id is taken only from a source that has one. A source of the plain base class leaves this
  // item's id as it was, and the base Assign still copies the name, the base style and the
  // standard flag.
  if (const auto* s = dynamic_cast<const TCustomFontOrParaZVInfo*>(&source)) StyleTemplateId = s->StyleTemplateId;
  TCustomZVInfo::Assign(source);
}

void TCustomFontOrParaZVInfo::LoadBaseFromIni(const TMemIniFile& ini, std::u16string_view section,
                                              std::u16string_view keyFormat, std::u16string_view defaultName) {
  TCustomZVInfo::LoadBaseFromIni(ini, section, keyFormat, defaultName);
  StyleTemplateId = ini.ReadInteger(section, IniKey(keyFormat, u"StyleTemplateId"), -1);
}

void TCustomFontOrParaZVInfo::SaveBaseToIni(TMemIniFile& ini, std::u16string_view section,
                                            std::u16string_view keyFormat) const {
  TCustomZVInfo::SaveBaseToIni(ini, section, keyFormat);
  // When the sheet omits template ids the key is not written, and LoadBaseFromIni then yields -1
  // for it.
  if (!TemplateIdsOmitted()) WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"StyleTemplateId"), -1, StyleTemplateId);
}

// ----- TCustomZVInfos --------------------------------------------------------------------------------------------

TCustomZVInfos::TCustomZVInfos(TZVStyle* sheet) : TCollection(sheet), FSheet(sheet) {}

void TCustomZVInfos::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TCollection*>(&source);
  if (!s) AssignError(&source);
  // Self-assignment has to stop here, since Clear below would destroy the items that are about to
  // be copied.
  if (s == this) return;
  // The update bracket must be closed on both ways out. The catch branch ends it before passing
  // the exception on; the collection then holds the items copied so far, not its former content.
  BeginUpdate();
  try {
    Clear();
    for (int i = 0; i < s->Count(); ++i) Add()->Assign(*s->GetItem(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::vector<UnicodeString> TCustomZVInfos::StyleNames() const {
  std::vector<UnicodeString> r;
  for (int i = 0; i < Count(); ++i) r.push_back(Style(i)->StyleName);
  return r;
}

void TCustomZVInfos::MergeStyles(const TCustomZVInfos& source, int mode, TZVIntegerList& mapping,
                                 const TZVIntegerList* textMapping,
                                 const std::function<void(TCustomZVInfo&, int)>& onAdded) {
  // Styles from index n0 on are the ones this merge adds. The loop at the end uses that border to
  // renumber references in the added styles and leave the existing ones alone.
  const int n0 = Count();
  mapping.Clear();
  auto append = [&](const TCustomZVInfo& s) {
    // A style is appended as a copy of the incoming one. For lists the id is set separately after
    // Assign, so that the added list carries the source's id. The callback runs before the
    // references are renumbered, so it still sees the numbers of the source collection.
    auto* added = static_cast<TCustomZVInfo*>(Add());
    added->Assign(s);
    if (auto* list = dynamic_cast<TZVListInfo*>(added))
      list->SetListId(static_cast<const TZVListInfo&>(s).ListId());
    const int index = Count() - 1;
    if (onAdded) onAdded(*added, index);
    return index;
  };
  // Mode 0 reuses an equal style and appends when there is none. Count() is read afresh for each
  // source style, so styles appended earlier in this merge are candidates too.
  if (mode == 0) {
    TZVIntegerList used; // targets of incoming numbered lists, never shared
    for (int i = 0; i < source.Count(); ++i) {
      const TCustomZVInfo& s = *source.Style(i);
      const auto* sList = dynamic_cast<const TZVListInfo*>(&s);
      int target = -1;
      // With KeepNumberedListsApart a list that has a counted level is appended without a search,
      // so that its numbering does not run on from a list already here.
      const bool search = !(IsListCollection() && KeepNumberedListsApart && sList && sList->HasCountedLevel());
      if (search) {
        // The style at the same index is tried first. Collections that started out alike then map
        // 0 to 0 and 1 to 1, even if an equal duplicate stands at a lower index.
        if (i < Count() && s.IsEqualForMerge(*Style(i), mapping) && used.IndexOf(i) < 0) target = i;
        for (int j = 0; target < 0 && j < Count(); ++j)
          if (s.IsEqualForMerge(*Style(j), mapping) && used.IndexOf(j) < 0) target = j;
      }
      if (target < 0) target = append(s);
      mapping.Add(target);
      // Two incoming numbered lists that look alike must stay two lists. The target of the first
      // is recorded, and the second then skips it and takes another equal list or a new one.
      if (IsListCollection() && sList && sList->HasCountedLevel()) used.Add(target);
    }
  } else if (mode == 1) {
    // Mode 1 maps each incoming style to the most similar one here. It appends only when the
    // collection is empty; the first source style is then added and the following ones are matched
    // against it.
    for (int i = 0; i < source.Count(); ++i) {
      const TCustomZVInfo& s = *source.Style(i);
      int best = -1;
      int32_t bestScore = 0;
      auto score = [&](auto accept) {
        for (int j = 0; j < Count(); ++j) {
          if (!accept(*Style(j))) continue;
          const int32_t v = Style(j)->SimilarityValue(s);
          // The comparison is strict, so among equal scores the lowest index wins. The test of
          // best accepts the first candidate whatever its score, even one of 0 or below.
          if (best < 0 || v > bestScore) {
            best = j;
            bestScore = v;
          }
        }
      };
      if (const auto* sf = dynamic_cast<const TFontInfo*>(&s)) {
        auto font = [](const TCustomZVInfo& x) { return dynamic_cast<const TFontInfo*>(&x); };
        // Fonts are narrowed in steps before similarity counts: first those with the same Jump and
        // Unicode, then the same Jump, then the same Unicode. A font that differs in Jump thus
        // loses to one that agrees in it, however well it scores otherwise.
        score([&](const TCustomZVInfo& x) { auto* f = font(x); return f && f->Jump == sf->Jump && f->Unicode == sf->Unicode; });
        if (best < 0) score([&](const TCustomZVInfo& x) { auto* f = font(x); return f && f->Jump == sf->Jump; });
        if (best < 0) score([&](const TCustomZVInfo& x) { auto* f = font(x); return f && f->Unicode == sf->Unicode; });
      }
      if (best < 0) score([](const TCustomZVInfo&) { return true; });
      // An empty collection has no similar style: -1 would read as a break's number, so the style is added.
      if (best < 0) best = append(s);
      mapping.Add(best);
    }
  } else {
    // Other modes append everything. With 5 styles here and 3 incoming the mapping becomes 5, 6,
    // 7.
    for (int i = 0; i < source.Count(); ++i) mapping.Add(append(*source.Style(i)));
  }
  // References are renumbered in a second pass, because an incoming style may refer to a later one
  // whose target is known only once the mapping is complete. In the example of 5 existing and 3
  // appended styles, an incoming BaseStyleNo of 1 becomes 6.
  for (int i = n0; i < Count(); ++i) {
    TCustomZVInfo& st = *Style(i);
    if (MergeClearsStandard) st.Standard = false;
    if (st.BaseStyleNo >= 0) st.BaseStyleNo = mapping.Get(st.BaseStyleNo);
    if (auto* f = dynamic_cast<TFontInfo*>(&st)) {
      if (f->NextStyleNo >= 0) f->NextStyleNo = mapping.Get(f->NextStyleNo);
    } else if (auto* p = dynamic_cast<TParaInfo*>(&st)) {
      if (p->NextParaNo >= 0) p->NextParaNo = mapping.Get(p->NextParaNo);
      // DefStyleNo points into the text styles, so it needs the mapping of their merge and not
      // this one. Text styles must therefore be merged before paragraph styles; without
      // textMapping the number stays as it came.
      if (p->DefStyleNo >= 0 && textMapping) p->DefStyleNo = textMapping->Get(p->DefStyleNo);
    }
  }
}

void TCustomZVInfos::ConvertUnits(TZVStyleUnits units) {
  for (int i = 0; i < Count(); ++i) Style(i)->ConvertToDifferentUnits(units);
}

int TCustomZVInfos::FindEqualStyle(int index) const {
  // An index outside the collection has no equal and gives -1, the same answer as a style without
  // a twin.
  if (index < 0 || index >= Count()) return -1;
  const TCustomZVInfo* s = Style(index);
  for (int i = 0; i < Count(); ++i) {
    if (i == index) continue;
    if (auto* f = dynamic_cast<const TCustomZVFontInfo*>(s)) {
      // The lowest other index with an equal style is returned. The cast of Style(i) relies on the
      // collection holding one kind of style, as the kind is tested on s alone.
      if (f->IsEqualMasked(*static_cast<const TCustomZVFontInfo*>(Style(i)), 0)) return i;
    } else if (auto* p = dynamic_cast<const TCustomZVParaInfo*>(s)) {
      if (p->IsEqualMasked(*static_cast<const TCustomZVParaInfo*>(Style(i)), 0)) return i;
    } else {
      // Styles that are neither fonts nor paragraphs, such as lists, are not compared here.
      return -1;
    }
  }
  return -1;
}

// ----- TZVStyle ------------------------------------------------------------------------------------------------

bool ZVSystemHasHandCursor = true;

namespace {
std::mutex& CursorsLock() {
  // The lock and the table are built at first use, so they exist even for a sheet created while
  // static objects of other units are being initialized.
  static std::mutex m;
  return m;
}
std::map<int32_t, UnicodeString>& CursorTable() {
  static std::map<int32_t, UnicodeString> table;
  return table;
}
} // namespace

void RegisterZVCursors() {
  std::lock_guard<std::mutex> lock(CursorsLock());
  auto& t = CursorTable();
  // The entry is made even when the system has its own hand cursor, but then with no resource
  // name. Each new sheet registers the cursors again, which just overwrites the entries and picks
  // up a change of ZVSystemHasHandCursor.
  t[crJump] = ZVSystemHasHandCursor ? UnicodeString() : UnicodeString(u"ZV_JUMP_CURSOR");
  t[crLineSelect] = u"ZV_FLIPARROW_CURSOR";
  t[crLayingIBeam] = u"ZV_LAYINGIBEAM_CURSOR";
}

bool ZVCursorResource(int32_t number, UnicodeString& resource) {
  std::lock_guard<std::mutex> lock(CursorsLock());
  const auto& t = CursorTable();
  const auto it = t.find(number);
  // False means the number is not registered, and resource is left untouched. True may come with
  // an empty name, so callers have to look at both.
  if (it == t.end()) return false;
  resource = it->second;
  return true;
}

namespace {
// The live sheets: streamed MainZVStyle names are resolved among them, and a sheet going away is forgotten
// by every sheet that named it as its main sheet.
std::mutex& SheetsLock() {
  static std::mutex m;
  return m;
}
std::vector<TZVStyle*>& LiveSheets() {
  static std::vector<TZVStyle*> sheets;
  return sheets;
}
} // namespace

TZVStyle::TZVStyle()
    : FTextStyles(std::make_unique<TFontInfos>(this)), FParaStyles(std::make_unique<TParaInfos>(this)),
      FListStyles(std::make_unique<TZVListInfos>(this)),
      FStyleTemplates(std::make_unique<TZVStyleTemplateCollection>(this)) {
  RegisterZVCursors();
  // A derived sheet's own choice applies only once it exists; the constructor gives the factory's.
  TZVStyle::CreateGraphicInterface();
  // The default styles need the collections built in the initializer list, and the jump styles
  // among them copy FJumpCursor.
  ResetStyles();
  std::lock_guard<std::mutex> lock(SheetsLock());
  // Entering the list comes last. If an earlier step throws, no destructor runs for this sheet,
  // and an entry made before that would be left pointing at freed memory.
  LiveSheets().push_back(this);
}

TZVStyle::~TZVStyle() {
  std::lock_guard<std::mutex> lock(SheetsLock());
  auto& sheets = LiveSheets();
  // The sheet leaves the list first, so that name lookups no longer find it; then the remaining
  // sheets that used it as their main sheet fall back to their own templates.
  std::erase(sheets, this);
  for (TZVStyle* s : sheets)
    if (s->FMainZVStyle == this) s->FMainZVStyle = nullptr;
}

TZVGraphicInterfaceFactory ZVGraphicInterfaceFactory;

void TZVStyle::CreateGraphicInterface() {
  // An interface that is already there is kept, and without a factory the sheet stays without one.
  // Calling this again is harmless, and can supply an interface once a factory has been set.
  if (!FGraphicInterface && ZVGraphicInterfaceFactory) FGraphicInterface = ZVGraphicInterfaceFactory();
}

TZVStyle* TZVStyle::FindStyleSheet(std::u16string_view name) {
  // An empty name is refused before the search, since it would match the first sheet that has no
  // name.
  if (name.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(SheetsLock());
  for (TZVStyle* s : LiveSheets())
    if (SameText(s->Name(), name)) return s;
  return nullptr;
}

void TZVStyle::SetMainZVStyleName(const UnicodeString& name) {
  // An empty name cuts the link at once and also drops a name still waiting to be resolved.
  if (name.empty()) {
    FPendingMainName.clear();
    FMainZVStyle = nullptr;
    return;
  }
  // A name is only remembered here. The sheet it names may come later in the stream, so the search
  // waits until Loaded; until then the present main sheet stays in force.
  FPendingMainName = name;
}

namespace {
// The built-in "ZV_BAD_PICTURE": a 16 x 16 white square in a grey frame, crossed out in red.
std::unique_ptr<TGraphic> MakeBadPicture() {
  auto b = std::make_unique<TBitmap>();
  constexpr int n = 16;
  b->SetSize(n, n);
  for (int y = 0; y < n; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < n; ++x) {
      uint8_t* px = row + 4 * x;
      // The frame wins over the cross, so the four corners, which lie on both diagonals, come out
      // grey.
      const bool frame = x == 0 || y == 0 || x == n - 1 || y == n - 1;
      const bool cross = x == y || x == n - 1 - y;
      const TColor c = frame ? TColor(0x808080) : cross ? TColor(0x0000FF) : TColor(0xFFFFFF);
      // TColor keeps red in its lowest byte, while the bitmap row stores four bytes per pixel
      // starting with blue, so the bytes are turned round: 0x0000FF is written as 0, 0, 255.
      px[0] = uint8_t(c >> 16); // blue
      px[1] = uint8_t(c >> 8);  // green
      px[2] = uint8_t(c);       // red
    }
  }
  return b;
}
} // namespace

const TGraphic* TZVStyle::InvalidPicture() const {
  // The picture is built when first asked for, which is why the member can change inside a const
  // method. The returned pointer belongs to the sheet and ends when SetInvalidPicture replaces or
  // drops the picture.
  if (!FInvalidPicture.Graphic) {
    FInvalidPicture.Graphic = MakeBadPicture();
    FBuiltInPicture = FInvalidPicture.Graphic.get();
  }
  return FInvalidPicture.Graphic.get();
}

void TZVStyle::SetInvalidPicture(const TGraphic* picture) {
  // Null drops the present picture, and the next call of InvalidPicture builds the default one
  // again.
  if (!picture) {
    FInvalidPicture.Graphic.reset();
    return;
  }
  if (picture == FInvalidPicture.Graphic.get()) return;
  // The copy is made before the old picture goes, so that a failed copy leaves the sheet as it was.
  std::unique_ptr<TGraphic> copy = CopyGraphic(*picture);
  if (!copy) throw EInvalidGraphic(u"Cannot copy the invalid picture: unknown picture class " + picture->ClassName());
  FInvalidPicture.Graphic = std::move(copy);
}

bool TZVStyle::InvalidPictureStored() const {
  return FInvalidPicture.Graphic && FInvalidPicture.Graphic.get() != FBuiltInPicture;
}

const TClassInfo& TZVStyle::StaticClassInfo() {
  using T = TZVStyle;
  static const TIdentTable units{kUnits}, pens{kPenStyles}, selModes{kSelModes}, selStyles{kSelStyles},
      backKinds{kBackKinds}, highlight{kHighlight}, seqTypes{kSeqTypes}, wrapModes{kWrapModes};
  const TIdentTable* colors = &ColorIdents();
  const TIdentTable* cursors = &CursorIdents();
  // StyleTemplates and MainZVStyle have opposite store conditions: a sheet with a main sheet
  // writes that sheet's name, and one without writes its own templates. The collection is reached
  // through OwnStyleTemplates, because StyleTemplates() would follow the main sheet.
  static const TClassInfo info =
      TClassBuilder<T>("TZVStyle", &TComponent::StaticClassInfo())
          .Collection("TextStyles", &T::TextStyles)
          .Collection("ParaStyles", &T::ParaStyles)
          .Collection("ListStyles", &T::ListStyles)
          .Integer("SpacesInTab", &T::FSpacesInTab, {.Default = 0})
          .Integer("DefTabWidth", &T::DefTabWidth, {.Default = 48})
          .Integer("JumpCursor", &T::FJumpCursor, {.Default = crJump, .Idents = cursors})
          .Integer("LineSelectCursor", &T::LineSelectCursor, {.Default = 106, .Idents = cursors})
          .Boolean("FullRedraw", &T::FullRedraw, {.Default = 0})
          .Boolean("UseSound", &T::FUseSound, {.Default = 1})
          .Integer("Color", &T::Color, {.Default = static_cast<TColor>(0xFF000005u), .Idents = colors})
          .Integer("HoverColor", &T::HoverColor, {.Default = clNone, .Idents = colors})
          .Integer("CurrentItemColor", &T::FCurrentItemColor, {.Default = clNone, .Idents = colors})
          .Integer("SelColor", &T::FSelColor, {.Default = static_cast<TColor>(0xFF00000Du), .Idents = colors})
          .Integer("SelTextColor", &T::SelTextColor, {.Default = static_cast<TColor>(0xFF00000Eu), .Idents = colors})
          .Integer("InactiveSelColor", &T::FInactiveSelColor,
                   {.Default = static_cast<TColor>(0xFF00000Du), .Idents = colors})
          .Integer("InactiveSelTextColor", &T::InactiveSelTextColor,
                   {.Default = static_cast<TColor>(0xFF00000Eu), .Idents = colors})
          .Integer("CheckpointColor", &T::CheckpointColor, {.Default = 0x008000, .Idents = colors})
          .Integer("CheckpointEvColor", &T::CheckpointEvColor, {.Default = 0x00FF00, .Idents = colors})
          .Integer("PageBreakColor", &T::PageBreakColor, {.Default = static_cast<TColor>(0xFF000010u), .Idents = colors})
          .Integer("SoftPageBreakColor", &T::SoftPageBreakColor,
                   {.Default = static_cast<TColor>(0xFF00000Fu), .Idents = colors})
          .Integer("LiveSpellingColor", &T::LiveSpellingColor, {.Default = 0x0000FF, .Idents = colors})
          .Integer("FloatingLineColor", &T::FloatingLineColor, {.Default = 0xBDA28A, .Idents = colors})
          .Integer("SpecialCharactersColor", &T::FSpecialCharactersColor, {.Default = clNone, .Idents = colors})
          .Integer("GridColor", &T::GridColor, {.Default = static_cast<TColor>(0xFF00000Fu), .Idents = colors})
          .Integer("GridReadOnlyColor", &T::GridReadOnlyColor,
                   {.Default = static_cast<TColor>(0xFF00000Fu), .Idents = colors})
          .Enum("GridStyle", &T::GridStyle, pens, {.Default = psDot})
          .Enum("GridReadOnlyStyle", &T::GridReadOnlyStyle, pens, {.Default = psClear})
          .Enum("SelectionMode", &T::SelectionMode, selModes, {.Default = zvsmWord})
          .Enum("SelectionStyle", &T::SelectionStyle, selStyles, {.Default = zvssItems})
          .Enum("TextBackgroundKind", &T::TextBackgroundKind, backKinds, {.Default = zvtbkItems})
          .Integer("FieldHighlightColor", &T::FieldHighlightColor,
                   {.Default = static_cast<TColor>(0xFF00000Fu), .Idents = colors})
          .Enum("FieldHighlightType", &T::FieldHighlightType, highlight, {.Default = zvfhCurrent})
          .Integer("DisabledFontColor", &T::DisabledFontColor, {.Default = clNone, .Idents = colors})
          .Enum("FootnoteNumbering", &T::FootnoteNumbering, seqTypes, {.Default = 0})
          .Enum("EndnoteNumbering", &T::EndnoteNumbering, seqTypes, {.Default = 3})
          .Boolean("FootnotePageReset", &T::FootnotePageReset, {.Default = 1})
          .Enum("LineWrapMode", &T::LineWrapMode, wrapModes, {.Default = zvWrapNormal})
          .Integer("DefUnicodeStyle", &T::FDefUnicodeStyle, {.Default = -1})
          .Integer("DefCodePage", &T::FDefCodePage, {.Default = 0})
          .Enum("Units", &T::FUnits, units, {.Default = zvstuPixels})
          .Integer("FontQuality", &T::FontQuality, {.Default = 0, .Idents = &FontQualityIdents()})
          .Object("InvalidPicture", [](const T& s) { return &s.FInvalidPicture; },
                  [](const T& s) { return s.InvalidPictureStored(); })
          .Collection("StyleTemplates", &T::OwnStyleTemplates,
                      [](const T& s) { return s.MainZVStyle() == nullptr; })
          .Reference("MainZVStyle", &T::MainZVStyleName, &T::SetMainZVStyleName,
                     [](const T& s) { return s.MainZVStyle() != nullptr; })
          .Build();
  return info;
}

void TZVStyle::ResetTextStyles() {
  struct TDef {
    const char16_t* Name;
    uint8_t Style;
    TColor Color;
    bool Jump;
  };
  // The position in this table becomes the style number, with "Normal text" as 0. Colours hold
  // blue in the high byte, so 0xFF0000 for "Heading" is blue and not red.
  static constexpr TDef defs[] = {
      {u"Normal text", 0, clWindowText, false}, {u"Heading", fsBold, 0xFF0000, false},
      {u"Subheading", fsBold, 0x800000, false}, {u"Keywords", fsItalic, 0x000080, false},
      {u"Jump 1", fsUnderline, 0x008000, true}, {u"Jump 2", fsUnderline, 0x008000, true},
  };
  FTextStyles->Clear();
  for (const TDef& d : defs) {
    TFontInfo* f = FTextStyles->AddStyle();
    f->StyleName = d.Name;
    f->Style = d.Style;
    f->Color = d.Color;
    if (d.Jump) {
      f->Jump = true;
      // The sheet's cursor is copied into the style, so setting FJumpCursor later does not reach
      // the jump styles made here.
      f->JumpCursor = FJumpCursor;
    }
  }
}

void TZVStyle::ResetParaStyles() {
  FParaStyles->Clear();
  // Style 0 keeps the defaults of a new paragraph style; the centred one after it becomes style 1.
  FParaStyles->AddStyle();
  TParaInfo* centered = FParaStyles->AddStyle();
  centered->StyleName = u"Centered";
  centered->Alignment = zvaCenter;
}

void TZVStyle::ResetStyles() {
  ResetParaStyles();
  ResetTextStyles();
  FListStyles->Clear();
  FStyleTemplates->Clear();
  // The old number pointed into the text styles just replaced, so it goes back to none. The link
  // to a main sheet is not touched: with one set, StyleTemplates() still gives that sheet's
  // templates.
  FDefUnicodeStyle = -1;
}

TZVStyleTemplateCollection* TZVStyle::StyleTemplates() const {
  // SetMainZVStyle refuses cycles; the walk is bounded all the same.
  const TZVStyle* s = this;
  // Main sheets can be chained, and the templates at the end of the chain count. If A names B and
  // B names C, all three work with C's collection, and the templates of A and B lie idle.
  for (int guard = 0; s->FMainZVStyle && guard < 64; ++guard) s = s->FMainZVStyle;
  return s->FStyleTemplates.get();
}

void TZVStyle::SetStyleTemplates(const TZVStyleTemplateCollection& v) {
  // Assigning the sheet's own collection is allowed even while a main sheet is set; other
  // collections are refused then, since the assigned templates would not be the ones in use.
  if (&v == FStyleTemplates.get()) return;
  if (FMainZVStyle)
    throw EZevoVeveError(u"Cannot assign StyleTemplate property because MainZVStyle is assigned");
  FStyleTemplates->Assign(v);
}

void TZVStyle::SetMainZVStyle(TZVStyle* sheet) {
  if (sheet == this) sheet = nullptr;
  // The chain is walked before the field changes, so a refused sheet leaves the old link in place.
  // If A already names B, setting A as B's main sheet reaches B on the second step and throws.
  // Naming the sheet itself is no error and means none.
  for (const TZVStyle* s = sheet; s; s = s->FMainZVStyle)
    if (s == this) throw EZevoVeveError(u"Circular references in MainZVStyle are not allowed");
  FMainZVStyle = sheet;
}

void TZVStyle::Loaded() {
  TComponent::Loaded();
  if (!FPendingMainName.empty()) {
    // A name that is missing, this sheet itself or a cycle leaves the sheet on its own templates.
    TZVStyle* main = FindStyleSheet(FPendingMainName);
    // The name is cleared before it is used, so it is tried once, whatever comes of it.
    FPendingMainName.clear();
    try {
      if (main) SetMainZVStyle(main);
    } catch (const EZevoVeveError&) {
    }
  }
  // This has to follow the choice of the main sheet, as StyleTemplates() may now give another
  // sheet's collection.
  StyleTemplates()->UpdateReferences();
}

void TZVStyle::ApplyStyleTemplates() {
  TZVStyleTemplateCollection* t = StyleTemplates();
  for (int i = 0; i < FParaStyles->Count(); ++i) {
    TParaInfo* p = FParaStyles->GetItem(i);
    // Paragraph styles depend on one template, text styles below on two: their own and that of the
    // paragraph they were made for, named by ParaStyleTemplateId. An id is looked up in the shared
    // collection, so a main sheet's templates apply here as well.
    TZVStyleTemplate::UpdateModifiedParaProps(t->FindById(p->StyleTemplateId), *p);
  }
  for (int i = 0; i < FTextStyles->Count(); ++i) {
    TFontInfo* f = FTextStyles->GetItem(i);
    TZVStyleTemplate::UpdateModifiedTextProps(t->FindById(f->StyleTemplateId), *f,
                                              t->FindById(f->ParaStyleTemplateId));
  }
}

int TZVStyle::StyleForTemplates(int textStyle, int paraNo) {
  TZVStyleTemplateCollection* t = StyleTemplates();
  // Without templates the text style fits whatever paragraph it stands in, and its number is
  // returned unchanged.
  if (t->Count() == 0) return textStyle;
  const TParaInfo* para = FParaStyles->GetItem(paraNo);
  const TFontInfo* src = FTextStyles->GetItem(textStyle);
  // The style was already made for a paragraph with this template, so nothing has to be
  // recalculated.
  if (src->ParaStyleTemplateId == para->StyleTemplateId) return textStyle;
  // The work is done on a copy outside the collection, because other text may use the original
  // style. Changing that one in place would restyle the text in paragraphs with other templates.
  TFontInfo copy(nullptr);
  copy.Assign(*src);
  copy.ParaStyleTemplateId = para->StyleTemplateId;
  ApplyStyleTemplatesToFontInfo(t->FindById(copy.StyleTemplateId), copy, t->FindById(para->StyleTemplateId));
  // An equal style is reused if there is one; otherwise the text styles grow by one. Callers must
  // use the returned number, which may differ from textStyle.
  return FTextStyles->FindOrAddStyle(textStyle, copy, AllTextProperties);
}

const TZVStyle& DefaultPixelSheet() {
  // Its constructor also puts this sheet on the list of live sheets, where it stays, so searches
  // and destructors of other sheets pass over it too.
  static const TZVStyle* const sheet = new TZVStyle(); // kept for the process: styles may ask at any time
  return *sheet;
}

// ----- Lengths ------------------------------------------------------------------------------------------------

namespace {
int32_t PlusMinusOne(int32_t r, int64_t v) {
  // A length that is not zero must not vanish through rounding. At 96 pixels per inch 5 twips are
  // a third of a pixel, which rounds to 0 and is then raised to 1; -5 gives -1, and a true 0 stays
  // 0.
  if (r == 0 && v > 0) return 1;
  if (r == 0 && v < 0) return -1;
  return r;
}
} // namespace

int TZVStyle::PPI() const { return PixelsPerInchOverride > 0 ? PixelsPerInchOverride : 96; }

TZVStyleLength TZVStyle::TwipsToPixels(TZVStyleLength v) {
  // A twip is 1/1440 inch and the density is 96 unless an override above 0 is set, so 240 twips
  // give 16 pixels. This works without a sheet's own unit, which lets styles outside a sheet use
  // it.
  const int ppi = PixelsPerInchOverride > 0 ? PixelsPerInchOverride : 96;
  return PlusMinusOne(RoundToInt32(static_cast<long double>(v) / 1440 * ppi), v);
}

TZVStyleLength TZVStyle::PixelsToTwips(TZVStyleLength v) {
  const int ppi = PixelsPerInchOverride > 0 ? PixelsPerInchOverride : 96;
  // No lower bound is needed as in TwipsToPixels: at 96 pixels per inch the smallest step, one
  // pixel, is already 15 twips.
  return RoundToInt32(static_cast<long double>(v) / ppi * 1440);
}

TZVStyleLength TZVStyle::ClassLengthToDifferentUnits(TZVStyleLength v, TZVStyleUnits units) {
  // There is no sheet to ask for the present unit, so v is taken to be in the unit that was not
  // asked for. Calling this twice with the same target converts twice.
  return units == zvstuTwips ? PixelsToTwips(v) : TwipsToPixels(v);
}

TZVStyleLength TZVStyle::LengthToPixels(TZVStyleLength v) const { return FUnits == zvstuTwips ? TwipsToPixels(v) : v; }

TZVStyleLength TZVStyle::LengthToDeviceX(TZVStyleLength v, const TZVScreenAndDevice* sad) const {
  // Without a device description the result is in screen pixels.
  if (!sad) return LengthToPixels(v);
  if (FUnits == zvstuTwips)
    return PlusMinusOne(RoundToInt32(static_cast<long double>(v) / 1440 * sad->ppixDevice), v);
  // Lengths in pixels are measured at the screen's density, so they scale by device over screen:
  // 24 pixels at 96 become 150 at 600 dots per inch. Twips skip the screen: 720 of them are 300 at
  // that density.
  return RoundToInt32(static_cast<long double>(v) / sad->ppixScreen * sad->ppixDevice);
}

TZVStyleLength TZVStyle::LengthToDeviceY(TZVStyleLength v, const TZVScreenAndDevice* sad) const {
  if (!sad) return LengthToPixels(v);
  if (FUnits == zvstuTwips)
    return PlusMinusOne(RoundToInt32(static_cast<long double>(v) / 1440 * sad->ppiyDevice), v);
  return RoundToInt32(static_cast<long double>(v) / sad->ppiyScreen * sad->ppiyDevice);
}

TZVStyleLength TZVStyle::LengthToTwips(TZVStyleLength v) const { return FUnits == zvstuTwips ? v : PixelsToTwips(v); }

// There are 914400 / 1440 = 635 EMU in a twip. Widening comes before the multiplication, since a
// few million twips would already overflow 32 bits. 16 pixels at 96 per inch are 240 twips and so
// 152400 EMU.
int64_t TZVStyle::LengthToEmu(TZVStyleLength v) const { return static_cast<int64_t>(LengthToTwips(v)) * 635; }

double TZVStyle::LengthToPoints(TZVStyleLength v) const {
  // A point is 20 twips or 1/72 inch. The result is not rounded, so 25 twips give 1.25 points, and
  // 16 pixels at 96 per inch give 12.
  return FUnits == zvstuTwips ? v / 20.0 : static_cast<double>(v) / PPI() * 72;
}

TZVStyleLength TZVStyle::TwipsToLength(TZVStyleLength v) const { return FUnits == zvstuTwips ? v : TwipsToPixels(v); }

TZVStyleLength TZVStyle::PixelsToLength(TZVStyleLength v) const { return FUnits == zvstuTwips ? PixelsToTwips(v) : v; }

TZVStyleLength TZVStyle::LengthToDifferentUnits(TZVStyleLength v, TZVStyleUnits units) const {
  return units == zvstuTwips ? LengthToTwips(v) : LengthToPixels(v);
}

TZVStyleLength TZVStyle::LengthFromUnits(TZVStyleLength v, bool fromTwips) const {
  return fromTwips ? TwipsToLength(v) : PixelsToLength(v);
}

double TZVStyle::LengthToZVUnits(TZVStyleLength v, TZVUnits unit) const {
  // Pixels to pixels skips the detour through twips, which would round on the way. The mirror case
  // in ZVUnitsToLength rounds once, from the fraction to the whole pixel.
  if (unit == zvuPixels && FUnits == zvstuPixels) return v;
  return TwipsToUnits(LengthToTwips(v), unit);
}

TZVStyleLength TZVStyle::ZVUnitsToLength(TZVUnits unit, double x) const {
  if (unit == zvuPixels && FUnits == zvstuPixels) return RoundToInt32(x);
  return TwipsToLength(UnitsToTwips(unit, x));
}

AnsiString TZVStyle::LengthToCss(TZVStyleLength v) const {
  if (FUnits != zvstuTwips) return AnsiIntToStr(LengthToPixels(v)) + "px";
  // Points are twips / 20, so tenths of a point are twips / 2: exact halves round to even.
  const int32_t tenths = RoundToInt32(static_cast<long double>(v) / 2);
  const int64_t a = std::llabs(static_cast<int64_t>(tenths));
  // The sign is written apart from the digits, because the whole part of a small negative length
  // is 0 and would lose it: -10 twips are -5 tenths and must read "-0.5pt".
  AnsiString r = tenths < 0 ? "-" : "";
  r += AnsiIntToStr(a / 10);
  if (a % 10 != 0) r += "." + AnsiIntToStr(a % 10);
  return r + "pt";
}

bool TZVStyle::ConvertToUnits(TZVStyleUnits units) {
  // A number outside the two known units is refused before anything has been changed. Converting
  // to the present unit counts as success and leaves the lengths alone.
  if (units != zvstuPixels && units != zvstuTwips) return false;
  if (units == FUnits) return true;
  DefTabWidth = LengthToDifferentUnits(DefTabWidth, units);
  // The fallback styles are converted on their own, since ConvertUnits goes through the indexed
  // items alone. One that has not been made yet needs no conversion.
  if (TFontInfo* f = FTextStyles->ExistingFallback()) f->ConvertToDifferentUnits(units);
  if (TParaInfo* p = FParaStyles->ExistingFallback()) p->ConvertToDifferentUnits(units);
  FTextStyles->ConvertUnits(units);
  FParaStyles->ConvertUnits(units);
  FListStyles->ConvertUnits(units);
  FStyleTemplates->ConvertToDifferentUnits(units);
  // The unit changes last. LengthToDifferentUnits and ConvertLength read FUnits to learn what they
  // convert from; with the new unit set too early they would take the old numbers for converted
  // ones. Done in this order, a DefTabWidth of 48 pixels becomes 720 twips at 96 per inch.
  FUnits = units;
  return true;
}

TZVStyle::TTabStopAnswer TZVStyle::FindTabStop(int paraNo, int x, const TZVScreenAndDevice* sad, TZVBiDiMode biDiMode,
                                               int leftLimit, int rightLimit, int leftMargin) const {
  const TParaInfo* para = FParaStyles->GetItem(paraNo);
  if (biDiMode == zvbdUnspecified) biDiMode = para->BiDiMode;
  // Tab positions count from the margin, so the search runs on px, the place relative to
  // leftMargin, and the margin is added back to the answer. The sums are 64-bit so that extreme
  // coordinates do not overflow.
  int64_t px = x - int64_t{leftMargin};
  int64_t limit = leftLimit;
  if (biDiMode == zvbdRightToLeft) {
    // Right-to-left text is shifted by the difference of the two limits, so that the same search
    // towards larger values serves both directions. The shift is taken off again before returning.
    px += int64_t{rightLimit} - leftLimit;
    limit = rightLimit;
  }
  TTabStopAnswer a;
  bool found = false;
  const TZVTabInfos* tabs = para->Tabs();
  for (int i = 0; i < tabs->Count() && !found; ++i) {
    const int64_t t = LengthToDeviceX(tabs->Tab(i)->Position(), sad);
    // While the text is still before the indent, the indent acts as a tab stop of its own. With
    // limit 40 and tabs at 30 and 100, a tab at 10 goes to 30, one at 30 stops at 40, and one at
    // 40 goes to 100. The loop takes the first match, so it relies on tabs in ascending order.
    if (limit > px && t > limit) {
      a.Pos = static_cast<int>(limit + leftMargin);
      found = true;
    } else if (t > px) {
      a.Pos = static_cast<int>(t + leftMargin);
      a.Leader = tabs->Tab(i)->Leader;
      a.Align = tabs->Tab(i)->Align;
      found = true;
    }
  }
  if (!found) {
    // No tab was found beyond px. The indent can still be the next stop, if it lies ahead and no
    // tab reaches it. Such an answer keeps the default leader and alignment, as there is no tab to
    // take them from.
    if (limit > px && (tabs->Count() == 0 || limit > LengthToDeviceX(tabs->Tab(tabs->Count() - 1)->Position(), sad))) {
      a.Pos = static_cast<int>(limit + leftMargin);
    } else {
      int64_t w = LengthToDeviceX(DefTabWidth, sad);
      if (w < 1) w = 1;
      // Default stops lie at multiples of w, and the next one is strictly beyond px: with w = 48,
      // both 100 and 96 go to 144. The width is raised to at least 1 above, because a DefTabWidth
      // of 0 would divide by zero.
      a.Pos = static_cast<int>(std::clamp<int64_t>(((px + w) / w) * w + leftMargin, INT32_MIN, INT32_MAX));
    }
  }
  if (biDiMode == zvbdRightToLeft) a.Pos = static_cast<int>(int64_t{a.Pos} - rightLimit + leftLimit);
  return a;
}

void TZVStyle::ApplyStyle(TZVCanvas& canvas, int styleNo) { ApplyStyle(canvas, styleNo, TZVApplyStyleArgs{}); }

void TZVStyle::ApplyStyle(TZVCanvas& canvas, int styleNo, const TZVApplyStyleArgs& args) {
  bool doDefault = true;
  // A handler can replace the default by clearing doDefault. OnAfterApplyStyle is then not raised,
  // as it follows the default work alone.
  if (OnApplyStyle) OnApplyStyle(*this, canvas, styleNo, doDefault);
  if (!doDefault) {
    if (args.Measuring) {
      // The event's font is a screen font; the measuring canvas works at the measuring scale.
      TZVFont f = canvas.GetFont();
      f.SizeTwips = Saturate(int64_t{f.SizeTwips} * TextMeasurementFactor);
      canvas.SetFont(f);
    }
    return;
  }
  FTextStyles->GetItem(styleNo)->Apply(canvas, args);
  if (OnAfterApplyStyle) OnAfterApplyStyle(*this, canvas, styleNo);
}

void TZVStyle::DrawStyleText(std::u16string_view text, TZVCanvas& canvas, int styleNo,
                             const TZVDrawStyleTextArgs& args) {
  bool doDefault = true;
  if (OnDrawStyleText)
    OnDrawStyleText(*this, text, canvas, styleNo, args.SpaceBefore, args.Left, args.Top, args.Width, args.Height,
                    args.DrawState, doDefault);
  if (!doDefault) return;
  FTextStyles->GetItem(styleNo)->DrawStyleText(text, canvas, args);
  // After the default drawing the pen takes the font's colour and the brush is cleared. When the
  // handler drew the text itself, the canvas stays as the handler left it.
  canvas.SetPen(canvas.GetFont().Color, 1, zvpsSolid);
  canvas.SetBrush(clNone, zvbsClear);
}

void TZVStyle::ApplyColors(TZVCanvas& canvas, int styleNo, uint16_t drawState, bool printing, TZVColorMode mode,
                           uint8_t applyTo) {
  bool doDefault = true;
  // The three public colour methods meet here and differ in applyTo alone. The handler gets those
  // bits, so it can tell a request for the text colour from one for the background; if it takes
  // over, neither default is applied.
  if (OnApplyStyleColor) OnApplyStyleColor(*this, canvas, styleNo, drawState, applyTo, doDefault);
  if (!doDefault) return;
  const TFontInfo* f = FTextStyles->GetItem(styleNo);
  if (applyTo & zvcpText) f->ApplyTextColor(canvas, *this, mode, printing, drawState);
  if (applyTo & zvcpBack) f->ApplyBackColor(canvas, *this, mode, printing, drawState);
}

void TZVStyle::ApplyStyleColor(TZVCanvas& canvas, int styleNo, uint16_t drawState, bool printing, TZVColorMode mode) {
  ApplyColors(canvas, styleNo, drawState, printing, mode, zvcpBack | zvcpText);
}

void TZVStyle::ApplyStyleBackColor(TZVCanvas& canvas, int styleNo, uint16_t drawState, bool printing,
                                   TZVColorMode mode) {
  ApplyColors(canvas, styleNo, drawState, printing, mode, zvcpBack);
}

void TZVStyle::ApplyStyleTextColor(TZVCanvas& canvas, int styleNo, uint16_t drawState, bool printing,
                                   TZVColorMode mode) {
  ApplyColors(canvas, styleNo, drawState, printing, mode, zvcpText);
}

TColor TZVStyle::ApplyTextStyleColors(TZVCanvas& canvas, int styleNo, uint16_t drawState, bool printing,
                                      uint8_t colorMode) {
  // Numbers above zvcmBlackOnWhite are cut down to it before the cast, so an unknown mode still
  // draws in a defined way.
  const auto mode = static_cast<TZVColorMode>(std::min<uint8_t>(colorMode, zvcmBlackOnWhite));
  ApplyStyleColor(canvas, styleNo, drawState, printing, mode);
  // The returned background comes from the style, even if an OnApplyStyleColor handler has put
  // another colour on the canvas.
  return FTextStyles->GetItem(styleNo)->BackColorFor(*this, mode, printing, drawState);
}

namespace {
// Sizes a used-styles list: one entry per style, all used when the kind is not processed.
void SizeUsedList(TZVIntegerList& list, int count, bool processed) { list.InitFilled(processed ? 0 : 1, count); }

bool ValidIndex(const TZVIntegerList& list, int32_t index) { return index >= 0 && index < list.Count(); }

// Marks the styles that the marked ones refer to through refs(style index) -> pointers to reference
// fields; each style is queued once, when first marked, so that cyclic references end.
template <class Refs>
void MarkClosure(TZVIntegerList& used, Refs refs) {
  std::vector<int> work;
  // The styles marked so far are the starting points. If style 0 is marked and refers to 2, and 2
  // refers back to 0, then 2 is marked and queued, and the way back finds 0 already marked and
  // stops.
  for (int i = 0; i < used.Count(); ++i)
    if (used.Get(i)) work.push_back(i);
  while (!work.empty()) {
    const int i = work.back();
    work.pop_back();
    // The pointers lead to the fields of the styles themselves, so the repair below changes the
    // sheet. References in styles that stay unmarked are neither followed nor repaired.
    for (int32_t* ref : refs(i)) {
      if (*ref < 0) continue;
      if (!ValidIndex(used, *ref)) {
        *ref = -1; // a dangling reference is repaired, not followed
        continue;
      }
      if (!used.Get(*ref)) {
        used.Put(*ref, 1);
        work.push_back(*ref);
      }
    }
  }
}
} // namespace

void TZVStyle::MarkOwnStyles(TZVDeleteUnusedStylesData& d) {
  // The lists must be sized before anything is marked, because ValidIndex and Put work on their
  // length. A kind that is not processed starts with ones, which later counts its styles as used.
  SizeUsedList(d.UsedTextStyles, FTextStyles->Count(), d.ProcessTextStyles);
  SizeUsedList(d.UsedParaStyles, FParaStyles->Count(), d.ProcessParaStyles);
  SizeUsedList(d.UsedListStyles, FListStyles->Count(), d.ProcessListStyles);
  if (ValidIndex(d.UsedTextStyles, FDefUnicodeStyle))
    d.UsedTextStyles.Put(FDefUnicodeStyle, 1);
  else
    FDefUnicodeStyle = -1;
  // Standard styles are kept whether or not the document uses them, so they are marked before
  // references are followed.
  for (int i = 0; i < FTextStyles->Count(); ++i)
    if (FTextStyles->GetItem(i)->Standard) d.UsedTextStyles.Put(i, 1);
  for (int i = 0; i < FParaStyles->Count(); ++i)
    if (FParaStyles->GetItem(i)->Standard) d.UsedParaStyles.Put(i, 1);
  for (int i = 0; i < FListStyles->Count(); ++i)
    if (FListStyles->GetItem(i)->Standard) d.UsedListStyles.Put(i, 1);
}

void TZVStyle::MarkDependentStyles(TZVDeleteUnusedStylesData& d) {
  // The order matters. Paragraph styles are closed first, because a paragraph style reached just
  // through a reference also keeps its default text style; the text styles are closed last, so
  // that the styles these defaults refer to are kept as well. MarkOwnStyles must have sized the
  // lists before.
  if (d.ProcessParaStyles)
    MarkClosure(d.UsedParaStyles, [&](int i) {
      TParaInfo* p = FParaStyles->GetItem(i);
      return std::array<int32_t*, 2>{&p->BaseStyleNo, &p->NextParaNo};
    });
  if (d.ProcessTextStyles) {
    for (int i = 0; i < FParaStyles->Count() && i < d.UsedParaStyles.Count(); ++i) {
      // If paragraph styles are not processed they all count as used, so their default text styles
      // survive too. A number outside the text styles is passed over here and not corrected.
      const int32_t def = FParaStyles->GetItem(i)->DefStyleNo;
      if (d.UsedParaStyles.Get(i) && ValidIndex(d.UsedTextStyles, def)) d.UsedTextStyles.Put(def, 1);
    }
    if (ValidIndex(d.UsedTextStyles, FDefUnicodeStyle))
      d.UsedTextStyles.Put(FDefUnicodeStyle, 1);
    else
      FDefUnicodeStyle = -1;
    MarkClosure(d.UsedTextStyles, [&](int i) {
      TFontInfo* f = FTextStyles->GetItem(i);
      return std::array<int32_t*, 2>{&f->BaseStyleNo, &f->NextStyleNo};
    });
  }
  if (d.ProcessListStyles)
    MarkClosure(d.UsedListStyles, [&](int i) { return std::array<int32_t*, 1>{&FListStyles->GetItem(i)->BaseStyleNo}; });
}

bool TZVStyle::StyleHoverSensitive(int styleNo) {
  const TFontInfo* f = FTextStyles->GetItem(styleNo);
  // A style reacts to the mouse if a hover colour or underline colour is set, the hover background
  // differs from the normal one, or a hover effect is on. The handler is asked last and can
  // overrule the answer both ways.
  bool sensitive = f->EffectiveHoverColor(this) != clNone || f->HoverBackColor != f->BackColor ||
                   f->HoverUnderlineColor != clNone || f->HoverEffects != 0;
  if (OnStyleHoverSensitive) OnStyleHoverSensitive(*this, styleNo, sensitive);
  return sensitive;
}

void TZVStyle::DrawParaBack(TZVCanvas& canvas, int paraNo, const TZVRect& rect, TZVColorMode mode) {
  bool doDefault = true;
  if (OnDrawParaBack) OnDrawParaBack(*this, canvas, paraNo, rect, doDefault);
  if (!doDefault) return;
  FParaStyles->GetItem(paraNo)->Background()->Draw(rect, canvas, mode);
  canvas.SetPen(clBlack, 1, zvpsSolid);
  canvas.SetBrush(clNone, zvbsClear);
}

namespace {
// Every default drawing leaves a solid pen and a clear brush behind, as the view expects to find them.
void LeaveToolsPlain(TZVCanvas& canvas, TColor pen) {
  canvas.SetPen(pen, 1, zvpsSolid);
  canvas.SetBrush(clNone, zvbsClear);
}
} // namespace

void TZVStyle::DrawTextBack(TZVCanvas& canvas, int itemNo, int styleNo, int left, int top, int width, int height,
                            uint16_t drawState, bool printing, TZVColorMode mode) {
  // The item number is not among the event's arguments, so it is put into DrawContext first, where
  // a handler can read it.
  DrawContext.ItemNo = itemNo;
  bool doDefault = true;
  if (OnDrawTextBack) OnDrawTextBack(*this, canvas, styleNo, left, top, width, height, drawState, doDefault);
  // Backgrounds by items or lines are painted by the view along whole runs, not piece by piece here.
  if (!doDefault || TextBackgroundKind != zvtbkSimple) return;
  // A background of clNone means there is nothing to fill, and what lies beneath stays visible.
  // The far edges of the rectangle are added in 64 bits and saturated, so huge sizes do not wrap
  // round.
  const TColor back = FTextStyles->GetItem(styleNo)->BackColorFor(*this, mode, printing, drawState);
  ApplyStyleBackColor(canvas, styleNo, drawState, printing, mode);
  if (back != clNone) {
    canvas.FillRect(TZVRect{left, top, Saturate(int64_t{left} + width), Saturate(int64_t{top} + height)});
  }
  LeaveToolsPlain(canvas, back);
}

void TZVStyle::DrawCheckpoint(TZVCanvas& canvas, int x, int y, int itemNo, int xShift, bool raiseEvent,
                              int documentWidth) {
  DrawContext.ItemNo = itemNo;
  bool doDefault = true;
  if (OnDrawCheckpoint) OnDrawCheckpoint(*this, canvas, x, y, itemNo, xShift, raiseEvent, documentWidth, doDefault);
  if (!doDefault) return;
  const TColor color = raiseEvent ? CheckpointEvColor : CheckpointColor;
  canvas.SetPen(color, 1, zvpsSolid);
  canvas.SetBrush(clNone, zvbsClear);
  // A checkpoint without an item, number -1, gets the dotted line but no box. The box reaches 2
  // units to each side of the point.
  if (itemNo != -1)
    canvas.Rectangle(TZVRect{Saturate(int64_t{x} - 2), Saturate(int64_t{y} - 2), Saturate(int64_t{x} + 2),
                             Saturate(int64_t{y} + 2)});
  canvas.SetPen(color, 1, zvpsDot);
  // The line spans the whole document, moved left by the scroll offset: a width of 800 with an
  // xShift of 100 runs from -100 to 700.
  canvas.Line(Saturate(-int64_t{xShift}), y, Saturate(int64_t{documentWidth} - xShift), y);
  LeaveToolsPlain(canvas, color);
}

void TZVStyle::DrawPageBreak(TZVCanvas& canvas, int y, int xShift, TZVPageBreakType type, int documentWidth) {
  bool doDefault = true;
  if (OnDrawPageBreak) OnDrawPageBreak(*this, canvas, y, xShift, type, documentWidth, doDefault);
  if (!doDefault) return;
  const TColor color = type == zvpbPageBreak ? PageBreakColor : SoftPageBreakColor;
  canvas.SetPen(color, 1, zvpsSolid);
  canvas.SetBrush(static_cast<TColor>(0xFF000005u), zvbsSolid); // clWindow
  // The line ends 8 units before the document's right edge to leave room for the folded corner.
  // For a width of 800 and an xShift of 100, left is -100, corner 692 and right 700, and the fold
  // reaches 8 below y.
  const int left = Saturate(-int64_t{xShift});
  const int corner = Saturate(int64_t{documentWidth} - xShift - 8);
  const int right = Saturate(int64_t{corner} + 8);
  const int bottom = Saturate(int64_t{y} + 8);
  canvas.Line(left, y, corner, y);
  // The folded corner: the canvas has no polygon, so its three edges are drawn as lines.
  canvas.Line(corner, y, right, bottom);
  canvas.Line(right, bottom, corner, bottom);
  canvas.Line(corner, bottom, corner, y);
  LeaveToolsPlain(canvas, color);
}

} // namespace qzr
