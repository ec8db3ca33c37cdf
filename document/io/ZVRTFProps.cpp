// The formatting layer of the RTF reader: the character, paragraph, section, row and cell property
// objects, the font, colour, style-sheet, list and numbering tables, and what every property word does to
// them in each destination.
//
// Numbers from the input are whole 32-bit values; anything derived from them (a negation, a product, a
// nesting depth) saturates or is clamped, so no word turns a large number into an overflow or into a
// large amount of work.
#include "document/io/ZVRTF.h"

#include "document/style/ZVStyle.h"
#include "document/table/ZVTable.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qzr {

namespace {
constexpr TZVRTFSide kWordSides[4] = {rtf_side_Left, rtf_side_Right, rtf_side_Top, rtf_side_Bottom};
// The second and third entries swap left and top on purpose. Code 196 gives index 1 and so the top
// side, and code 197 gives index 2 and the right side. Sorting this array like the one above would
// exchange left and top cell padding.
constexpr TZVRTFSide kCellPadSides[4] = {rtf_side_Bottom, rtf_side_Top, rtf_side_Right, rtf_side_Left}; // b, l, r, t
} // namespace

namespace {

// The negation is done in 64 bits because -2147483648 has no positive counterpart in 32 bits.
// Widened, it becomes 2147483648, and Saturate brings it back to the largest value that fits.
int32_t Negate(int32_t v) { return Saturate(-static_cast<int64_t>(v)); }
// Halves follow the current rounding mode, which by default goes to the even neighbour: 23
// half-points give 11.5 and then 12, while 21 give 10.5 and then 10.
int32_t HalfPointsToPoints(int32_t v) { return static_cast<int32_t>(std::nearbyint(v / 2.0)); }
void SetBit(uint8_t& set, uint8_t bit, bool on) { set = on ? (set | bit) : (set & ~bit); }

} // namespace

// Indexes count from 1, so 7 picks 0x00FFFF. Index 0, a negative index or one above 16 gives
// clRTFNone, which is how a highlight of 0 takes the background away.
TColor RTFHighlightColor(int index) {
  static constexpr TColor Colors[16] = {0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0xFF00FF, 0x0000FF,
                                        0x00FFFF, 0xFFFFFF, 0x800000, 0x808000, 0x008000, 0x800080,
                                        0x000080, 0x008080, 0x808080, 0xC0C0C0};
  return index >= 1 && index <= 16 ? Colors[index - 1] : clRTFNone;
}

// Shading runs from 0, which is all a, to 10000, which is all b, and is clamped to that range
// first. With a = 255, b = 0 and shading 2500 the sum is 255 * 7500 / 10000 = 191.25, cut down to
// 191. The 64-bit factor keeps the products from overflowing.
uint8_t BlendShadingChannel(uint8_t a, uint8_t b, int shading) {
  const int64_t s = std::clamp(shading, 0, 10000);
  return static_cast<uint8_t>((a * (10000 - s) + b * s) / 10000);
}

// Blends the three bytes at shifts 0, 8 and 16 separately, so a carry in one channel cannot reach
// the next. Bits above the lowest 24 are not carried into the result, so a special colour value
// must be replaced by a real one before the call.
TColor BlendShadingColor(TColor a, TColor b, int shading) {
  TColor result = 0;
  for (int shift = 0; shift <= 16; shift += 8)
    result |= static_cast<TColor>(BlendShadingChannel(static_cast<uint8_t>(a >> shift), static_cast<uint8_t>(b >> shift),
                                                      shading))
              << shift;
  return result;
}

// ----- Character properties ------------------------------------------------------------------------------
void TZVRTFCharProperties::Reset(int32_t language, int32_t fontIndex) {
  Hidden = false;
  Direction = 0;
  Size = 12;
  Color = clRTFAuto;
  BackColor = UnderlineColor = clRTFNone;
  FontIndex = fontIndex;
  // The font passed in counts as not given by the text. The "plain" word sets this flag again
  // itself after calling Reset.
  FontGiven = false;
  Style = ExtraStyle = 0;
  HScale = 100;
  ScriptPosition = 0;
  VShift = CharSpacing = 0;
  Language = language;
  FontName.clear();
  UnderlineType = 0;
  // A negative index means that no highlight word was seen, and the background colour word takes
  // effect only in that state.
  HighlightIndex = -1;
  FallbackLength = 1;
  StyleSheetIndex = -1;
}

// The fields are copied by hand, so a new field must be added here too or it will not follow the
// text state. FontName is not copied: the target keeps its own.
void TZVRTFCharProperties::Assign(const TZVRTFCharProperties& s) {
  Hidden = s.Hidden;
  Direction = s.Direction;
  Size = s.Size;
  Color = s.Color;
  BackColor = s.BackColor;
  UnderlineColor = s.UnderlineColor;
  FontIndex = s.FontIndex;
  FontGiven = s.FontGiven;
  Style = s.Style;
  ExtraStyle = s.ExtraStyle;
  HScale = s.HScale;
  ScriptPosition = s.ScriptPosition;
  VShift = s.VShift;
  CharSpacing = s.CharSpacing;
  Language = s.Language;
  UnderlineType = s.UnderlineType;
  HighlightIndex = s.HighlightIndex;
  FallbackLength = s.FallbackLength;
  StyleSheetIndex = s.StyleSheetIndex;
}

// ----- Borders, tabs, paragraphs -------------------------------------------------------------------------
TZVRTFBorderSide& TZVRTFParaBorder::GetSides(TZVRTFSide side) {
  // A side comes into being on first use, so an empty slot means that no word has addressed that
  // side. The reference points into this object and does not outlive it.
  if (!Sides[side]) Sides[side].emplace();
  return *Sides[side];
}

// Sides that exist stay in existence and only go back to their defaults. HasBorder therefore
// cannot rely on presence alone and also looks at Kind.
void TZVRTFParaBorder::Reset() {
  for (auto& s : Sides)
    if (s) *s = TZVRTFBorderSide();
}

// A side that exists but has Kind 0 is no border, for example one created by a width or spacing
// word alone.
bool TZVRTFParaBorder::HasBorder() const {
  return std::any_of(Sides.begin(), Sides.end(), [](const auto& s) { return s && s->Kind != 0; });
}

// Copies field by field because Numbering is held by a unique pointer and needs a deep copy. A
// field added to the class must be added to this list as well.
TZVRTFParaProperties& TZVRTFParaProperties::operator=(const TZVRTFParaProperties& s) {
  if (this == &s) return *this;
  LeftIndent = s.LeftIndent;
  RightIndent = s.RightIndent;
  FirstIndent = s.FirstIndent;
  ListTabPosition = s.ListTabPosition;
  OutlineLevel = s.OutlineLevel;
  SpaceBefore = s.SpaceBefore;
  SpaceAfter = s.SpaceAfter;
  Alignment = s.Alignment;
  Direction = s.Direction;
  Border = s.Border;
  Numbering = s.Numbering ? std::make_unique<TZVRTFMarkerProperties>(*s.Numbering) : nullptr;
  CurBorderSide = s.CurBorderSide;
  CurBorderBox = s.CurBorderBox;
  LineSpacing = s.LineSpacing;
  LineSpacingMultiple = s.LineSpacingMultiple;
  Color = s.Color;
  NestingLevel = s.NestingLevel;
  InTable = s.InTable;
  Shading = s.Shading;
  ForeColor = s.ForeColor;
  ListOverrideIndex = s.ListOverrideIndex;
  ListLevel = s.ListLevel;
  StyleSheetIndex = s.StyleSheetIndex;
  KeepLinesTogether = s.KeepLinesTogether;
  KeepWithNext = s.KeepWithNext;
  Positioned = s.Positioned;
  // The tab list is shared rather than copied, which keeps copying a paragraph state cheap.
  // GetTabs makes a private copy before anyone writes to it.
  Tabs = s.Tabs;
  TabsFinalized = s.TabsFinalized;
  return *this;
}

// Works through the assignment operator above, so a field missing from its list would also keep
// its old value after a reset.
void TZVRTFParaProperties::Reset() { *this = TZVRTFParaProperties(); }

TZVRTFParaBorder& TZVRTFParaProperties::GetBorder() {
  if (!Border) Border.emplace();
  return *Border;
}

// Creates the numbering on first use. Code that only wants to know whether the paragraph is
// numbered should test the pointer instead, since calling this makes it non-null.
TZVRTFMarkerProperties& TZVRTFParaProperties::GetNumbering() {
  if (!Numbering) Numbering = std::make_unique<TZVRTFMarkerProperties>();
  return *Numbering;
}

// Copy on write: a list still shared with another paragraph state is cloned first, so a new tab in
// an inner group does not show up in the outer one. Get the reference again after the properties
// have been copied, because the list may be shared once more by then.
TZVRTFTabList& TZVRTFParaProperties::GetTabs() {
  if (!Tabs)
    Tabs = std::make_shared<TZVRTFTabList>();
  else if (Tabs.use_count() > 1)
    Tabs = std::make_shared<TZVRTFTabList>(*Tabs);
  return *Tabs;
}

// Turns the values gathered from words into their final form. It can run more than once on the
// same paragraph, since Shading is set to 0 and TabsFinalized is set after the first pass.
void TZVRTFParaProperties::Finalize() {
  if (Shading != 0) {
    // No background counts as white for the blend. With ForeColor 0 and Shading 5000 each channel
    // becomes 255 * 5000 / 10000 = 127, so the result is 0x7F7F7F.
    if (Color == clRTFNone) Color = 0xFFFFFF;
    Color = BlendShadingColor(Color, ForeColor, Shading);
    Shading = 0;
  }
  if (HasTabs() && !TabsFinalized) {
    std::vector<TZVRTFTab>& tabs = GetTabs().Items;
    // The last item is the blank one opened after the latest tab position and holds no finished
    // tab. Without the TabsFinalized check a second pass would drop a real tab here.
    tabs.pop_back();
    // Going backwards keeps the indexes still to be visited valid after an erase. It also means
    // that the first list tab in the list decides: with list tabs at 720 and then 1440,
    // ListTabPosition ends as 720.
    for (size_t i = tabs.size(); i-- > 0;)
      if (tabs[i].IsListTab) {
        ListTabPosition = tabs[i].Position;
        tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(i));
      }
    TabsFinalized = true;
  }
}

// ----- Sections, rows ------------------------------------------------------------------------------------
void TZVRTFSectionProperties::Reset() { *this = TZVRTFSectionProperties(); }

// Gives the default numbering of a level for writing. The array of 11 levels is built on first use
// and cloned when another section state shares it, so the change stays within this state. The
// level is clamped, so 0 lands on level 1 and 20 on level 11.
TZVRTFMarkerProperties& TZVRTFSectionProperties::GetDefNumbering(int level) {
  if (!DefNumbering) {
    DefNumbering = std::make_shared<std::array<TZVRTFMarkerProperties, 11>>();
    for (int i = 0; i < 11; ++i) (*DefNumbering)[static_cast<size_t>(i)].Level = i + 1;
  } else if (DefNumbering.use_count() > 1) {
    DefNumbering = std::make_shared<std::array<TZVRTFMarkerProperties, 11>>(*DefNumbering);
  }
  return (*DefNumbering)[static_cast<size_t>(std::clamp(level, 1, 11) - 1)];
}

// The reading counterpart of GetDefNumbering: it creates nothing and does not clamp, so null means
// either that no defaults were set or that the level lies outside 1 to 11.
const TZVRTFMarkerProperties* TZVRTFSectionProperties::DefNumberingOf(int level) const {
  if (!DefNumbering || level < 1 || level > 11) return nullptr;
  return &(*DefNumbering)[static_cast<size_t>(level - 1)];
}

void TZVRTFRowProperties::Reset() {
  *this = TZVRTFRowProperties();
}

// The list begins with one blank cell because the words for a cell's borders, shading and merging
// come before the word for its right edge and need somewhere to go. LastCellProvisional marks that
// cell as not yet closed by an edge.
void TZVRTFRowProperties::StartCells() {
  Cells.Items.assign(1, TZVRTFCellProperties());
  LastCellProvisional = true;
  CellsChanged = true;
  Finished = false;
}

// Closes the row definition, and the order matters: earlier cells are brought back first, because
// that list also ends in a blank cell which the step below has to remove.
void TZVRTFRowProperties::Finish() {
  // Some writers put the "trowd" of a row after its cells' edges and text: the row keeps those edges
  // rather than losing every column.
  if (Cells.Items.size() == 1 && LastCellProvisional && EarlierCells.Count() > 1) Cells = std::move(EarlierCells);
  // Cleared even when it was not needed, so that the edges of one row cannot turn up in a later
  // one.
  EarlierCells.Items.clear();
  Finished = true;
  // Each edge word opens a new blank cell, so three edges leave four items, and the fourth goes
  // here. A row without edges keeps its single cell, so the list does not become empty.
  if (LastCellProvisional && Cells.Items.size() > 1) Cells.Items.pop_back();
  LastCellProvisional = false;
  // The same row definition can serve several rows, and the flag spares the cells another pass
  // until an edge changes them. Shading goes back to 0 so that a colour already blended is not
  // blended again.
  if (CellsChanged) {
    for (TZVRTFCellProperties& cell : Cells.Items)
      if (cell.Shading > 0) {
        if (cell.BackColor == clRTFNone) cell.BackColor = 0xFFFFFF;
        cell.BackColor = BlendShadingColor(cell.BackColor, cell.ForeColor, cell.Shading);
        cell.Shading = 0;
      }
    CellsChanged = false;
  }
}

// ----- Numbering -----------------------------------------------------------------------------------------
void TZVRTFCustomMarkerProperties::Reset() {
  ListType = 0;
  // A negative index means that no font was chosen yet. The list level word with code 50 tests for
  // this before it fills in a font.
  FontIndex = -1;
  FontStyle = 0;
  Color = clRTFAuto;
  FontSize = 12;
  Alignment = 0;
  Indent = Space = Start = 0;
  // No bit set means that colour, font and size are still open, so UpdateFrom may take them from
  // the text.
  Fixed = 0;
}

void TZVRTFMarkerProperties::Reset() {
  TZVRTFCustomMarkerProperties::Reset();
  Level = 0;
  TextAfter.clear();
  TextBefore.clear();
  Hanging = false;
}

// Takes over the settings of another marker, except for its Level, which the caller sets
// afterwards. Colour, font and size are taken only where the source fixed them, so the target
// otherwise keeps its own values. The Fixed bits themselves are replaced as a whole.
void TZVRTFMarkerProperties::MergeFrom(const TZVRTFMarkerProperties& s) {
  ListType = s.ListType;
  Alignment = s.Alignment;
  Indent = s.Indent;
  Space = s.Space;
  Start = s.Start;
  Fixed = s.Fixed;
  TextAfter = s.TextAfter;
  TextBefore = s.TextBefore;
  Hanging = s.Hanging;
  FontStyle = s.FontStyle;
  if (s.Fixed & rtf_fix_Color) Color = s.Color;
  if (s.Fixed & rtf_fix_Font) FontIndex = s.FontIndex;
  if (s.Fixed & rtf_fix_Size) FontSize = s.FontSize;
}

// Lets the marker follow the text next to it, except where a numbering word fixed the colour, font
// or size.
void TZVRTFMarkerProperties::UpdateFrom(const TZVRTFCharProperties& p) {
  if (!(Fixed & rtf_fix_Color)) Color = p.Color;
  if (!(Fixed & rtf_fix_Font)) FontIndex = p.FontIndex;
  if (!(Fixed & rtf_fix_Size)) FontSize = p.Size;
  // Underline is the one style bit that stays the marker's own. Underlined bold text thus gives a
  // bold marker, which is underlined only if it was so before.
  const uint8_t keep = FontStyle & rtf_fs_Underline;
  FontStyle = static_cast<uint8_t>((p.Style & (rtf_fs_Bold | rtf_fs_Italic | rtf_fs_StrikeOut)) | keep);
}

void TZVRTFListLevel97::Reset() {
  TZVRTFCustomMarkerProperties::Reset();
  OldStyle = Legal = NoRestart = false;
  Text.clear();
  Numbers.clear();
  Follow = 0;
  FontSizeGiven = IndentsUpdated = false;
  TabPosition = -1000;
  LeftIndent = FirstIndent = 0;
}

// Returns the level at an index from 0 to 8 and fills in missing levels from the last one defined,
// each 720 further in. With one level at 360, Get(2) adds levels at 1080 and 1800. Null means a
// bad index or a list with no levels at all. The list may grow here, so a pointer from an earlier
// call should not be kept.
TZVRTFListLevel97* TZVRTFList97::Get(int index) {
  if (index < 0 || index > 8 || Levels.empty()) return nullptr;
  const int last = Count() - 1;
  while (Count() <= index) {
    // A copy and not a reference, since the push_back below may move the elements. The source
    // stays the last defined level, fixed before the loop, and the indent is reckoned from it each
    // time rather than from the level added before.
    TZVRTFListLevel97 level = Levels[static_cast<size_t>(last)];
    level.LeftIndent = Saturate(int64_t(Levels[static_cast<size_t>(last)].LeftIndent) + 720LL * (Count() - last));
    level.IndentsUpdated = false;
    Levels.push_back(std::move(level));
  }
  return &Levels[static_cast<size_t>(index)];
}

// On duplicate ids the first list wins. The result -1 means not found, and an override stores it
// as it is, so users of ListIndex have to expect it.
int TZVRTFListTable97::IndexOfId(int32_t id) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].Id == id) return static_cast<int>(i);
  return -1;
}

int TZVRTFListOverrideTable97::IndexOfNumber(int32_t number) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].Number == number) return static_cast<int>(i);
  return -1;
}

// ----- Fonts and styles ----------------------------------------------------------------------------------
int TZVRTFFontList::IndexOf(int32_t number, int32_t defNumber) const {
  // Tries the number asked for, then the default number, then falls back to 0. With fonts numbered
  // 0, 4 and 7, asking for 9 with default 4 gives index 1. The result is not negative, but it is 0
  // for an empty table too, so check it against the count before using it to fetch a font.
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].Number == number) return static_cast<int>(i);
  if (number != defNumber)
    for (size_t i = 0; i < Items.size(); ++i)
      if (Items[i].Number == defNumber) return static_cast<int>(i);
  return 0;
}

// Turns names that carry their character set, such as "Arial Cyr" with charset 204, into the plain
// family name "Arial". The suffix goes only when it matches the font's own charset, so the same
// ending under another charset stays.
void TZVRTFFontList::RemoveCharsetSuffixes() {
  for (TZVRTFFont& font : Items) {
    std::u16string_view suffix;
    switch (font.Charset) {
    case 161: suffix = u" greek"; break;
    case 162: suffix = u" tur"; break;
    case 186: suffix = u" baltic"; break;
    case 204: suffix = u" cyr"; break;
    case 238: suffix = u" ce"; break;
    default: continue;
    }
    // Keeps a name that is nothing but the suffix from becoming empty, and keeps the start
    // position of substr from going below zero.
    if (font.Name.size() <= suffix.size()) continue;
    const std::u16string_view end = std::u16string_view(font.Name).substr(font.Name.size() - suffix.size());
    bool same = true;
    for (size_t i = 0; i < suffix.size(); ++i) {
      char16_t c = end[i];
      // Only the Latin capitals A to Z are folded, which is enough because the suffixes are plain
      // lower-case ASCII.
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
      if (c != suffix[i]) same = false;
    }
    if (same) font.Name.resize(font.Name.size() - suffix.size());
  }
}

int TZVRTFStyleSheet::IndexOfNumber(int32_t number) const {
  // Negative numbers stand for no style, so an entry without a link, base or next style resolves
  // to -1 without a search.
  if (number < 0) return -1;
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i]->Number == number) return static_cast<int>(i);
  return -1;
}

// Remembers the last index found, since neighbouring text tends to name the same style. The stored
// index is checked against the current items before use, so entries added later do no harm. A miss
// stores -1, and the next call searches again.
int TZVRTFStyleSheet::Cached(int& cache, int32_t number) {
  if (cache >= 0 && cache < Count() && Items[static_cast<size_t>(cache)]->Number == number) return cache;
  cache = IndexOfNumber(number);
  return cache;
}

// Paragraph and character styles have a cache each, because text that switches between the two
// would otherwise push out the remembered entry every time.
int TZVRTFStyleSheet::ParaStyleIndex(int32_t number) { return Cached(FLastPara, number); }
int TZVRTFStyleSheet::CharStyleIndex(int32_t number) { return Cached(FLastChar, number); }

// Trims the style names and turns style numbers into indexes. It has to run after the whole sheet
// is read, because an entry may refer to a style that comes after it.
void TZVRTFStyleSheet::Finalize() {
  for (auto& entry : Items) {
    // Control characters count as blank too, as everything up to the space character is cut from
    // both ends.
    auto blank = [](char16_t c) { return c <= u' '; };
    std::u16string& name = entry->Name;
    while (!name.empty() && blank(name.back())) name.pop_back();
    size_t start = 0;
    while (start < name.size() && blank(name[start])) ++start;
    name.erase(0, start);
    entry->LinkIndex = IndexOfNumber(entry->Link);
    entry->BasedOnIndex = IndexOfNumber(entry->BasedOn);
    entry->NextIndex = IndexOfNumber(entry->Next);
  }
}

// ----- Property words ------------------------------------------------------------------------------------
TColor TZVRTFReader::ColorLookup(int32_t index, TColor current) const {
  // An index outside the colour table leaves the colour as it was instead of resetting it.
  return Colors.Has(index) ? Colors.Get(index) : current;
}

// For a background, automatic means no fill. The mapping also covers the case where the index is
// unknown and the current colour is itself automatic.
TColor TZVRTFReader::BackLookup(int32_t index, TColor current) const {
  const TColor c = ColorLookup(index, current);
  return c == clRTFAuto ? clRTFNone : c;
}

// Finds the side that border words now apply to: 1 is the paragraph, 2 the row, 3 the row's last
// cell. With any other target the result is null, and the width, colour and kind words that follow
// have no effect.
TZVRTFBorderSide* TZVRTFReader::BorderTargetSide() {
  switch (FState.BorderTarget) {
  case 1:
    return &FState.ParaProps.GetBorder().GetSides(FState.ParaProps.CurBorderSide);
  case 2: {
    TZVRTFRowProperties& row = FState.GetRowProps();
    return &row.Border.GetSides(row.CurBorderSide);
  }
  case 3: {
    TZVRTFRowProperties& row = FState.GetRowProps();
    return &row.LastCell().Border.GetSides(row.LastCell().CurBorderSide);
  }
  default:
    return nullptr;
  }
}

// Applies a change to all four sides when a paragraph box was opened, and otherwise to the one
// current side. Rows and cells have no box form here, so the box flag is ignored for them.
void TZVRTFReader::ForBorderTargetSides(const std::function<void(TZVRTFBorderSide&)>& f) {
  if (FState.BorderTarget == 1 && FState.ParaProps.CurBorderBox) {
    for (int side = rtf_side_Left; side <= rtf_side_Bottom; ++side)
      f(FState.ParaProps.GetBorder().GetSides(static_cast<TZVRTFSide>(side)));
  } else if (TZVRTFBorderSide* side = BorderTargetSide()) {
    f(*side);
  }
}

// Gives the marker that numbering words write to. Inside a paragraph's numbering group this is the
// pending numbering, which may be null, and inside a section level group it is the section's
// default for that level.
TZVRTFMarkerProperties* TZVRTFReader::CurrentMarker() {
  if (FState.Destination == rtf_ds_PN) return FPendingNumbering.get();
  if (FState.Destination == rtf_ds_PNSecLvl) return &FState.SectProps.GetDefNumbering(FPnSecLevel);
  return nullptr;
}

// Text before or after a number is read in a destination of its own, inside the numbering group.
// The current destination therefore cannot tell which marker it belongs to, and the enclosing
// saved state is asked instead.
TZVRTFMarkerProperties* TZVRTFReader::NumberingTextTarget() {
  if (!FSaved.empty() && FSaved.back()->Destination == rtf_ds_PNSecLvl)
    return &FState.SectProps.GetDefNumbering(FPnSecLevel);
  return FPendingNumbering.get();
}

// The same code can mean different things by destination: 13 sets the text size in the body but
// the size of the number in a list level. Destinations with a handler of their own do not fall
// through to the general one, except a style sheet entry, which first takes its own words and
// passes on the rest.
TZVRTFReadResult TZVRTFReader::ApplyRTFProperty(int code, int32_t value) {
  switch (FState.Destination) {
  case rtf_ds_StyleSheetEntry: {
    TZVRTFReadResult r = rtf_rr_Ok;
    if (ApplyStyleSheetProperty(code, value, r)) return r;
    return ApplyGeneralProperty(code, value);
  }
  case rtf_ds_ColorTable:
    if (code >= 78 && code <= 80 && !Colors.Items.empty()) {
      TColor& c = Colors.Items.back();
      // An entry stays automatic until a colour component arrives, so an empty entry means the
      // automatic colour. The first component clears it to 0, and the parts are then combined by
      // their shift: 128 with code 79 gives 0x8000.
      if (c == clRTFAuto) c = 0;
      c |= static_cast<TColor>(static_cast<uint32_t>(value) << ((code - 78) * 8));
    }
    return rtf_rr_Ok;
  case rtf_ds_Picture:
    ApplyPictureProperty(code, value);
    return rtf_rr_Ok;
  case rtf_ds_Object:
    ApplyObjectProperty(code, value);
    return rtf_rr_Ok;
  case rtf_ds_PN:
  case rtf_ds_PNSecLvl:
    return ApplyMarkerProperty(code, value);
  case rtf_ds_List:
    ApplyListProperty(code, value);
    return rtf_rr_Ok;
  case rtf_ds_ListLevel:
    ApplyListLevelProperty(code, value);
    return rtf_rr_Ok;
  case rtf_ds_ListOverride:
    ApplyListOverrideProperty(code, value);
    return rtf_rr_Ok;
  case rtf_ds_OverrideLevel:
    ApplyOverrideLevelProperty(code, value);
    return rtf_rr_Ok;
  case rtf_ds_Skip:
  case rtf_ds_Upr:
    return rtf_rr_Ok;
  default:
    return ApplyGeneralProperty(code, value);
  }
}

// Returns true when the word was used up here, with any error in result. Codes 83 and 84 pick a
// style for text elsewhere, but inside the style sheet they switch the destination. On false the
// caller applies the word as ordinary formatting.
bool TZVRTFReader::ApplyStyleSheetProperty(int code, int32_t value, TZVRTFReadResult& result) {
  if (StyleEntries.Items.empty()) return false;
  TZVRTFStyleSheetEntry& entry = *StyleEntries.Items.back();
  switch (code) {
  case 83: result = ChangeRTFDestination(8, value); return true;
  case 84: result = ChangeRTFDestination(9, value); return true;
  case 85: result = ChangeRTFDestination(11, value); return true;
  case 86: result = ChangeRTFDestination(10, value); return true;
  case 87: entry.BasedOn = value; return true;
  case 88: entry.Link = value; return true;
  case 89: entry.Next = value; return true;
  case 90: entry.Additive = true; return true;
  case 91: entry.Hidden = true; return true;
  case 92: entry.QuickFormat = true; return true;
  default: return false;
  }
}

// A change of hidden state splits the text, so what is pending is flushed first and goes out under
// the old state. In a style sheet entry no text is pending, and only the property is set.
TZVRTFReadResult TZVRTFReader::ApplyHidden(bool hidden) {
  TZVRTFCharProperties& cp = FState.CharProps;
  if (FState.Destination != rtf_ds_StyleSheetEntry && hidden != cp.Hidden) {
    FForceReport = hidden;
    // With nothing pending there is no old text to protect, so the new state is set before the
    // flush and is the one in force during it.
    if (hidden && !HasPendingText()) cp.Hidden = true;
    const TZVRTFReadResult r = FlushRTFText(0, false, false);
    // Cleared before the result is looked at, so that an error does not leave the flag set for
    // later flushes.
    FForceReport = false;
    if (r != rtf_rr_Ok) return r;
  }
  cp.Hidden = hidden;
  return rtf_rr_Ok;
}

TZVRTFReadResult TZVRTFReader::ApplyUnicodeChar(int32_t value) {
  // RTF writes these values as signed 16-bit numbers, so codes above 32767 arrive negative. The
  // mask restores them: -3913 becomes 0xF0B7.
  const auto ch = static_cast<char16_t>(static_cast<uint32_t>(value) & 0xFFFF);
  const int32_t fallback = FState.CharProps.FallbackLength;
  switch (FState.Destination) {
  case rtf_ds_Normal:
    // Without a Unicode handler the skip count is left alone, so the plain fallback characters
    // after the word are read as the text instead.
    if (!OnNewUnicodeText) return rtf_rr_Ok;
    FSkipCount = fallback;
    return OutputRTFUnicodeChar(ch);
  case rtf_ds_FontTable:
  case rtf_ds_StyleSheetEntry:
  case rtf_ds_BookmarkStart:
  case rtf_ds_Author:
  case rtf_ds_Title:
  case rtf_ds_Comment:
  case rtf_ds_FieldInst:
  case rtf_ds_LevelText:
    FSkipCount = fallback;
    return OutputRTFUnicodeChar(ch);
  case rtf_ds_PNTextAfter:
  case rtf_ds_PNTextBefore:
    // Symbol fonts place their characters at 0xF000 to 0xF0FF, where the low byte is the code
    // within the font. With a marker in the Symbol font, 0xF0B7 is passed on as the byte 0xB7 and
    // not converted through a code page.
    if (TZVRTFMarkerProperties* m = NumberingTextTarget(); m && ch >= 0xF000 && ch <= 0xF0FF) {
      const int index = m->FontIndex;
      if (index >= 0 && index < Fonts.Count() && WideLowerCase(Fonts.Get(index).Name) == u"symbol") {
        FSkipCount = fallback;
        return OutputRTFChar(static_cast<uint8_t>(ch & 0xFF));
      }
    }
    [[fallthrough]];
  default: {
    if (fallback < 1) return rtf_rr_Ok;
    FSkipCount = fallback;
    // One character can become several bytes in a multi-byte code page, so all of them are passed
    // on in order.
    const AnsiString bytes = UnicodeToAnsiCP(std::u16string_view(&ch, 1));
    for (const char b : bytes) {
      const TZVRTFReadResult r = OutputRTFChar(static_cast<uint8_t>(b));
      if (r != rtf_rr_Ok) return r;
    }
    return rtf_rr_Ok;
  }
  }
}

TZVRTFReadResult TZVRTFReader::ApplyGeneralProperty(int code, int32_t value) {
  TZVRTFCharProperties& cp = FState.CharProps;
  TZVRTFParaProperties& pp = FState.ParaProps;
  TZVRTFSectionProperties& sp = FState.SectProps;
  TZVRTFDocProperties& dp = DocumentProps;
  const uint8_t dest = FState.Destination;
  // Gives the tab now being described, which is the last item. The words for alignment, leader and
  // list tab come before the position, so they fill an item that has no position yet.
  auto tab = [&]() -> TZVRTFTab& {
    TZVRTFTabList& tabs = pp.GetTabs();
    if (tabs.Items.empty()) tabs.Items.emplace_back();
    return tabs.Items.back();
  };
  switch (code) {
  case 0: SetBit(cp.Style, rtf_fs_Bold, value != 0); break;
  case 1: SetBit(cp.Style, rtf_fs_Italic, value != 0); break;
  case 2: SetBit(cp.Style, rtf_fs_StrikeOut, value != 0); break;
  case 3:
    SetBit(cp.Style, rtf_fs_Underline, value != 0);
    // Plain underline goes back to type 0, so a special type set earlier does not stay behind it.
    cp.UnderlineType = 0;
    break;
  case 4:
    SetBit(cp.Style, rtf_fs_Underline, value != 0);
    // Switching underline off keeps the last type, and values above 255 are capped to fit the
    // byte.
    if (value > 0) cp.UnderlineType = static_cast<uint8_t>(std::min(value, 255));
    break;
  case 5: cp.UnderlineColor = ColorLookup(value, cp.UnderlineColor); break;
  case 6: cp.Direction = static_cast<uint8_t>(value); break;
  case 7: cp.HScale = value; break;
  case 8: cp.CharSpacing = value; break;
  case 9: cp.ScriptPosition = static_cast<uint8_t>(value); break;
  case 10: cp.VShift = value; break;
  case 11: cp.VShift = Negate(value); break;
  case 12: SetBit(cp.ExtraStyle, 1, value != 0); break;
  case 13: cp.Size = HalfPointsToPoints(value); break;
  case 14: cp.Color = ColorLookup(value, cp.Color); break;
  case 15:
    // A highlight takes precedence over the background word, whichever of them comes first.
    if (cp.HighlightIndex < 0) cp.BackColor = BackLookup(value, cp.BackColor);
    if (cp.BackColor == clRTFAuto) cp.BackColor = clRTFNone;
    break;
  case 16:
    // The index is stored in every conversion mode, and even 0 counts as given, so later
    // background words are ignored until the character properties are reset.
    cp.HighlightIndex = value;
    if (ConvertHighlight == rtf_hl_FixedColors)
      cp.BackColor = RTFHighlightColor(value);
    else if (ConvertHighlight == rtf_hl_ColorTable)
      cp.BackColor = BackLookup(value, cp.BackColor);
    break;
  case 17: cp.Language = value; break;
  case 18: FState.DefLanguage = value; break;
  case 19:
    pp.LineSpacing = value;
    // A new spacing value starts out as not multiple, so the word that marks it as multiple has to
    // come after it.
    pp.LineSpacingMultiple = false;
    break;
  case 20: pp.LineSpacingMultiple = value != 0; break;
  case 21: pp.LeftIndent = value; break;
  case 22: pp.RightIndent = value; break;
  case 23: pp.FirstIndent = value; break;
  case 24: sp.ColumnCount = value; break;
  case 25: sp.PageNumberX = value; break;
  case 26: sp.PageNumberY = value; break;
  case 27: sp.HeaderY = value; break;
  case 28: sp.FooterY = value; break;
  case 29: sp.TitlePage = true; break;
  case 30: dp.PaperWidth = value; break;
  case 31: dp.PaperHeight = value; break;
  case 32: dp.LeftMargin = value; break;
  case 33: dp.RightMargin = value; break;
  case 34: dp.TopMargin = value; break;
  case 35: dp.BottomMargin = value; break;
  case 36: dp.PageNumberStart = value; break;
  case 37: sp.SectionBreak = static_cast<uint8_t>(value); break;
  case 38: sp.PageNumberFormat = static_cast<uint8_t>(value); break;
  case 39: dp.FacingPages = value != 0; break;
  case 40: dp.MirrorMargins = value != 0; break;
  case 41: dp.Landscape = value != 0; break;
  case 42: dp.ViewScale = value; break;
  case 43: dp.ZoomKind = static_cast<uint8_t>(value); break;
  case 142: dp.FootNoteRestartEachPage = value != 0; break;
  case 44: pp.Alignment = static_cast<uint8_t>(value); break;
  case 45: pp.Direction = static_cast<uint8_t>(value); break;
  case 46: pp.Reset(); break;
  case 47: {
    // The default font is looked up on first need, because its number can be given before the font
    // table has been read. A negative index means not looked up yet.
    if (FState.DefFontIndex < 0) FState.DefFontIndex = Fonts.IndexOf(FState.DefFontNumber, FState.DefFontNumber);
    // The fallback length belongs to the reading of Unicode characters and not to the look of the
    // text, so "plain" must not set it back to 1.
    const int32_t fallback = cp.FallbackLength;
    cp.Reset(FState.DefLanguage, FState.DefFontIndex);
    // "plain" names the default font as an "f" would.
    cp.FontGiven = FState.DefFontIndex >= 0;
    cp.FallbackLength = fallback;
    break;
  }
  case 48: sp.Reset(); break;
  case 148: {
    TZVRTFRowProperties& row = FState.GetRowProps();
    TZVRTFCellPropsList earlier;
    // Cells are set aside only from a row that has at least one edge and is not finished. After a
    // finished row the new definition starts from nothing.
    if (!row.Finished && row.Cells.Count() > 1) earlier = std::move(row.Cells);
    row.Reset();
    row.EarlierCells = std::move(earlier);
    break;
  }
  case 49:
    if (dest == rtf_ds_FontTable) {
      // The bytes collected so far are the name of the font before this one, so they must be added
      // before a new item becomes the last.
      if (!Fonts.Items.empty()) AppendNameBytesTo(Fonts.Items.back().Name, FontTableCodePage());
      Fonts.Items.emplace_back();
      Fonts.Items.back().Number = value;
      FNameBytes.clear();
    } else if (dest == rtf_ds_Normal || dest == rtf_ds_StyleSheetEntry || dest == rtf_ds_BookmarkStart ||
               dest == rtf_ds_FieldInst || dest == rtf_ds_LevelText) {
      cp.FontIndex = Fonts.IndexOf(value, FState.DefFontNumber);
      cp.FontGiven = true;
    }
    break;
  case 50: break;
  case 51:
    if (dest == rtf_ds_Normal) FState.DefFontNumber = value;
    break;
  case 52: pp.SpaceBefore = value; break;
  case 53: pp.SpaceAfter = value; break;
  case 54: FState.BorderTarget = 0; break;
  case 55:
    ForBorderTargetSides([&](TZVRTFBorderSide& side) {
      // The first kind given to a side stands, and later kind words do not replace it. A side
      // without a width gets 10, while a width given earlier is kept.
      if (side.Kind != 0) return;
      side.Kind = static_cast<uint8_t>(value);
      if (side.Kind != 0 && side.Width == 0) side.Width = 10;
    });
    break;
  case 56:
    FState.BorderTarget = 1;
    // The value 4 opens the box form, in which the next words reach all four sides. Other values
    // pick one side, and the mask keeps them within the four that exist.
    pp.CurBorderBox = value == 4;
    if (!pp.CurBorderBox) pp.CurBorderSide = static_cast<TZVRTFSide>(value & 3);
    break;
  case 57: ForBorderTargetSides([&](TZVRTFBorderSide& side) { side.Width = value; }); break;
  case 58: ForBorderTargetSides([&](TZVRTFBorderSide& side) { side.Color = ColorLookup(value, side.Color); }); break;
  case 59:
    // Spacing goes to the paragraph border whatever the current border target is, as rows and
    // cells keep their distances in padding fields.
    if (pp.CurBorderBox)
      for (int side = rtf_side_Left; side <= rtf_side_Bottom; ++side)
        pp.GetBorder().GetSides(static_cast<TZVRTFSide>(side)).Spacing = value;
    else
      pp.GetBorder().GetSides(pp.CurBorderSide).Spacing = value;
    break;
  case 60: pp.Color = BackLookup(value, pp.Color); break;
  case 61: pp.ForeColor = ColorLookup(value, pp.ForeColor); break;
  case 62: pp.Shading = value; break;
  // Levels are stored one higher than in the file, so 0 becomes 1. The sum is done in 64 bits
  // because the largest 32-bit value would overflow.
  case 63: pp.OutlineLevel = Saturate(int64_t(value) + 1); break;
  case 64: DocCodePage = static_cast<uint32_t>(value); break;
  case 65: return ApplyUnicodeChar(value);
  case 66: cp.FallbackLength = value; break;
  case 67:
    if (OnRequiredPageBreak) {
      // The pending text is flushed first so that it reaches the document ahead of the break.
      const TZVRTFReadResult r = FlushRTFText(0, true, true);
      if (r != rtf_rr_Ok) return r;
      OnRequiredPageBreak(*this);
    }
    break;
  case 71: return ApplyHidden(value != 0);
  case 72: pp.KeepLinesTogether = value != 0; break;
  case 73: pp.KeepWithNext = value != 0; break;
  case 74:
    // The position completes a tab. The blank item added next receives the words for the following
    // tab, and Finalize removes the one left over at the end.
    tab().Position = value;
    pp.GetTabs().Items.emplace_back();
    break;
  case 75: tab().Align = static_cast<uint8_t>(value); break;
  case 76: tab().Leader = static_cast<uint8_t>(value); break;
  case 77: tab().IsListTab = true; break;
  case 81:
    if (dest == rtf_ds_FontTable && !Fonts.Items.empty()) Fonts.Items.back().Family = static_cast<uint8_t>(value);
    break;
  case 82:
    if (dest == rtf_ds_FontTable && !Fonts.Items.empty()) {
      // The name read so far belongs to the old character set.
      AppendNameBytesTo(Fonts.Items.back().Name, FontTableCodePage());
      // A number that does not fit a byte, such as 256 or -1, becomes 77 instead of being cut to
      // its low bits and passing for another character set.
      Fonts.Items.back().Charset = value >= 256 || value < 0 ? 77 : static_cast<uint8_t>(value);
      Fonts.Items.back().CharsetGiven = true;
    }
    break;
  case 83: pp.StyleSheetIndex = StyleEntries.ParaStyleIndex(value); break;
  case 84: cp.StyleSheetIndex = StyleEntries.CharStyleIndex(value); break;
  case 122: return ChangeRTFDestination(33, value);
  case 137: pp.ListOverrideIndex = Overrides97.IndexOfNumber(value); break;
  case 139: pp.ListLevel = value; break;
  case 140:
    if (FState.InNote && OnNote) OnNote(*this, rtf_ne_EndNote, FNextPosition);
    break;
  case 141:
    if (OnNote) {
      // The text before the note mark is sent out and the paragraph finalised before the handler
      // is called. The position set afterwards makes the text after the mark go on in the same
      // paragraph.
      const TZVRTFReadResult r = FlushRTFText(0, false, true);
      if (r != rtf_rr_Ok) return r;
      pp.Finalize();
      OnNote(*this, rtf_ne_Character, FNextPosition);
      FNextPosition = rtf_ts_ContinuePara;
    }
    break;
  case 194: {
    // The end of a section ends its paragraph like "par". Only the body's sections break the body: one
    // ended inside a note, a text box, a header or a footer leaves the body's next paragraph alone.
    const TZVRTFReadResult r = OutputRTFChar(10);
    if (FState.Destination == rtf_ds_Normal && FState.HFType == rtf_hf_MainText && !FState.InNote && !FState.InTextBox)
      FSectionBreakPending = true;
    return r;
  }
  case 143:
    // The row is finished before the row end is raised, so the handler sees the cells without the
    // blank one and with blended colours. Text still pending after the last cell end belongs to no
    // cell and is dropped.
    FState.GetRowProps().Finish();
    SyncTableNesting(true);
    FPending8.clear();
    FPending16.clear();
    DoTable(zvf_tbl_RowEnd);
    break;
  case 144: {
    SyncTableNesting(true);
    // The flag holds only for this flush. The catch block resets it too, as an exception from a
    // handler would otherwise leave it set for later text.
    FlushingCellEnd = true;
    TZVRTFReadResult r = rtf_rr_Ok;
    try {
      r = FlushRTFText(13, true, true);
    } catch (...) {
      FlushingCellEnd = false;
      throw;
    }
    FlushingCellEnd = false;
    FNextPosition = rtf_ts_NewPara;
    DoTable(zvf_tbl_CellEnd);
    return r;
  }
  case 145:
    pp.InTable = true;
    // Being in a table means at least level 1, but a deeper level given earlier is kept.
    if (pp.NestingLevel == 0) pp.NestingLevel = 1;
    break;
  case 146:
    // Deeper nesting than ZVF keeps would only raise table starts that nothing can hold.
    if (value > MaxTableNesting) TablesTooDeep = true;
    pp.NestingLevel = std::clamp<int32_t>(value, 0, MaxTableNesting);
    if (pp.NestingLevel > 0) pp.InTable = true;
    break;
  case 147: FState.GetRowProps().LastRow = true; break;
  case 149: {
    TZVRTFRowProperties& row = FState.GetRowProps();
    row.Alignment = static_cast<uint8_t>(value);
    row.AlignmentGiven = true;
    break;
  }
  case 150: FState.GetRowProps().GapH = value; break;
  case 151: FState.GetRowProps().Left = value; break;
  // Only the size of the height is kept, not its sign. Negate saturates, so even the lowest 32-bit
  // value gives a positive height.
  case 152: FState.GetRowProps().Height = value < 0 ? Negate(value) : value; break;
  case 153: FState.GetRowProps().Heading = true; break;
  // The words come left, right, top, bottom; the arrays are by side.
  case 154: case 155: case 156: case 157:
    FState.GetRowProps().Padding[kWordSides[code - 154]] = value;
    break;
  case 158: case 159: case 160: case 161:
    // A padding amount counts only with unit 3, which is twips in RTF. Any other unit switches it
    // off but leaves the amount stored.
    FState.GetRowProps().UsePadding[kWordSides[code - 158]] = value == 3;
    break;
  case 162: case 163: case 164: case 165:
    FState.GetRowProps().Spacing[kWordSides[code - 162]] = value;
    break;
  case 166: case 167: case 168: case 169:
    FState.GetRowProps().UseSpacing[kWordSides[code - 166]] = value == 3;
    break;
  // A cell's padding words: Word writes the top padding as "clpadl" and the left one as "clpadt", and
  // every reader of its files takes them so.
  case 195: case 196: case 197: case 198:
    FState.GetRowProps().LastCell().Padding[kCellPadSides[code - 195]] = value;
    break;
  case 199: case 200: case 201: case 202:
    FState.GetRowProps().LastCell().UsePadding[kCellPadSides[code - 199]] = value == 3;
    break;
  case 170: {
    TZVRTFRowProperties& row = FState.GetRowProps();
    // A width in percent is stored as a negative number, which tells it apart from one in twips.
    // The width and its unit may come in either order: 2500 followed by unit 2 and unit 2 followed
    // by 2500 both end as -2500.
    row.PreferredWidth = row.WidthInPercent ? Negate(value) : value;
    break;
  }
  case 171: {
    TZVRTFRowProperties& row = FState.GetRowProps();
    if (value == 2) {
      // Negated only on the first percent word, since a second one would turn the stored value
      // positive again.
      if (!row.WidthInPercent) row.PreferredWidth = Negate(row.PreferredWidth);
      row.WidthInPercent = true;
    } else if (value != 3) {
      row.PreferredWidth = 0;
    }
    break;
  }
  case 172: FState.GetRowProps().KeepTogether = true; break;
  case 173: {
    TZVRTFCellProperties& cell = FState.GetRowProps().LastCell();
    // The value 1 is final for the cell, so a later merge word does not replace it. The horizontal
    // merge below follows the same rule.
    if (cell.VMerge != 1) cell.VMerge = static_cast<uint8_t>(value);
    break;
  }
  case 174: {
    TZVRTFCellProperties& cell = FState.GetRowProps().LastCell();
    if (cell.HMerge != 1) cell.HMerge = static_cast<uint8_t>(value);
    break;
  }
  case 175: FState.GetRowProps().LastCell().TextDirection = static_cast<uint8_t>(value); break;
  case 176: {
    TZVRTFCellProperties& cell = FState.GetRowProps().LastCell();
    // Follows the same convention as the row width: negative in percent, with the unit word
    // allowed before or after it.
    cell.PreferredWidth = cell.WidthInPercent ? Negate(value) : value;
    break;
  }
  case 177: {
    TZVRTFCellProperties& cell = FState.GetRowProps().LastCell();
    if (value == 2) {
      if (!cell.WidthInPercent) cell.PreferredWidth = Negate(cell.PreferredWidth);
      cell.WidthInPercent = true;
    } else if (value != 3) {
      cell.PreferredWidth = 0;
    }
    break;
  }
  case 178: {
    TZVRTFCellProperties& cell = FState.GetRowProps().LastCell();
    cell.BackColor = ColorLookup(value, cell.BackColor);
    if (cell.BackColor == clRTFAuto) cell.BackColor = clRTFNone;
    break;
  }
  case 179: {
    TZVRTFCellProperties& cell = FState.GetRowProps().LastCell();
    cell.ForeColor = ColorLookup(value, cell.ForeColor);
    break;
  }
  case 180: FState.GetRowProps().LastCell().Shading = value; break;
  case 181: FState.GetRowProps().LastCell().VAlign = static_cast<uint8_t>(value); break;
  case 182: {
    TZVRTFRowProperties& row = FState.GetRowProps();
    // The edge closes the current cell and opens the next blank one, which later cell words will
    // fill. A reference from LastCell taken before this point may no longer be valid, since the
    // list can move as it grows.
    row.LastCell().RightEdge = value;
    row.Cells.Items.emplace_back();
    row.LastCellProvisional = true;
    row.CellsChanged = true;
    break;
  }
  case 183: {
    FState.BorderTarget = 2;
    FState.GetRowProps().CurBorderSide = static_cast<TZVRTFSide>(value & 3);
    break;
  }
  // No branch of BorderTargetSide handles 4, so the border words that follow are swallowed instead
  // of changing the side chosen before.
  case 184: FState.BorderTarget = 4; break;
  case 185: {
    FState.BorderTarget = 3;
    FState.GetRowProps().LastCell().CurBorderSide = static_cast<TZVRTFSide>(value & 3);
    break;
  }
  case 186: pp.Positioned = true; break;
  case 188: case 190: {
    TZVRTFRowProperties& row = FState.GetRowProps();
    // Positive widths are scaled by 15, so 100 becomes 1500, and large ones saturate. Zero and
    // negative values are stored unscaled, in keeping with the sign convention of the other width
    // words.
    const int32_t width = value > 0 ? Saturate(int64_t(value) * 15) : value;
    (code == 188 ? row.LastCell().PreferredWidth : row.PreferredWidth) = width;
    row.PrivateSizesGiven = true;
    break;
  }
  case 189: {
    TZVRTFRowProperties& row = FState.GetRowProps();
    row.LastCell().PreferredHeight = Saturate(int64_t(value) * 15);
    row.PrivateSizesGiven = true;
    break;
  }
  case 191: case 192: case 193: {
    // These three words set the same fields as the ones above, but with the value as written and
    // no scaling.
    TZVRTFRowProperties& row = FState.GetRowProps();
    (code == 191 ? row.LastCell().PreferredWidth : code == 192 ? row.LastCell().PreferredHeight : row.PreferredWidth) =
        value;
    row.PrivateSizesGiven = true;
    break;
  }
  default:
    break;
  }
  return rtf_rr_Ok;
}

TZVRTFReadResult TZVRTFReader::ApplyMarkerProperty(int code, int32_t value) {
  TZVRTFMarkerProperties* m = CurrentMarker();
  if (!m) return rtf_rr_Ok;
  switch (code) {
  case 108: {
    // A level outside 1 to 11 is reported as an error and stops the word here, unlike
    // GetDefNumbering, which would clamp it.
    if (value < 1 || value > 11) return rtf_rr_Exception;
    // Numbering for a level starts from the section's defaults for it, where there are any. In a
    // section level group the marker can be that very default, and then there is nothing to merge.
    if (const TZVRTFMarkerProperties* def = FState.SectProps.DefNumberingOf(value); def && def != m) {
      const TZVRTFMarkerProperties copy = *def;
      m->MergeFrom(copy);
    }
    // Set after the merge, which leaves Level alone, so the marker carries the level that the word
    // named.
    m->Level = value;
    break;
  }
  case 109: m->Hanging = true; break;
  case 110: m->ListType = static_cast<uint8_t>(value); break;
  case 111: SetBit(m->FontStyle, rtf_fs_Bold, value != 0); break;
  case 112: SetBit(m->FontStyle, rtf_fs_Italic, value != 0); break;
  case 113: SetBit(m->FontStyle, rtf_fs_Underline, value != 0); break;
  case 114: SetBit(m->FontStyle, rtf_fs_StrikeOut, value != 0); break;
  case 115:
    if (Colors.Has(value)) m->Color = Colors.Get(value);
    // The colour counts as fixed even when the index is not in the table. The marker then holds on
    // to its present colour and does not follow the text.
    m->Fixed |= rtf_fix_Color;
    break;
  case 116:
    m->FontIndex = Fonts.IndexOf(value, FState.DefFontNumber);
    m->Fixed |= rtf_fix_Font;
    break;
  case 117:
    m->FontSize = HalfPointsToPoints(value);
    m->Fixed |= rtf_fix_Size;
    break;
  case 118: m->Indent = value; break;
  case 119: m->Space = value; break;
  case 120: m->Alignment = static_cast<uint8_t>(value); break;
  case 121: m->Start = value; break;
  default: break;
  }
  return rtf_rr_Ok;
}

void TZVRTFReader::ApplyListProperty(int code, int32_t value) {
  if (Lists97.Items.empty()) return;
  TZVRTFList97& list = Lists97.Items.back();
  // Code 123 gives a list its id here, while inside an override the same code refers to a list by
  // that id.
  if (code == 123) list.Id = value;
  if (code == 125) list.Simple = value != 0;
}

void TZVRTFReader::ApplyListLevelProperty(int code, int32_t value) {
  TZVRTFListLevel97* level = ListLevelTarget();
  if (!level) return;
  switch (code) {
  case 0: SetBit(level->FontStyle, rtf_fs_Bold, value != 0); break;
  case 1: SetBit(level->FontStyle, rtf_fs_Italic, value != 0); break;
  case 2: SetBit(level->FontStyle, rtf_fs_StrikeOut, value != 0); break;
  case 3: SetBit(level->FontStyle, rtf_fs_Underline, value != 0); break;
  case 13:
    level->FontSize = HalfPointsToPoints(value);
    level->FontSizeGiven = true;
    break;
  case 14:
    if (Colors.Has(value)) level->Color = Colors.Get(value);
    break;
  case 21: level->LeftIndent = value; break;
  case 23: level->FirstIndent = value; break;
  case 49: level->FontIndex = Fonts.IndexOf(value, FState.DefFontNumber); break;
  case 50:
    // This word only fills a gap: a font already chosen for the level stays.
    if (level->FontIndex < 0) level->FontIndex = Fonts.IndexOf(value, FState.DefFontNumber);
    break;
  case 74: level->TabPosition = value; break;
  case 127: level->Start = value; break;
  case 128:
    // RTF numbers the kinds differently from the lists here: 1 and 2 are upper and lower Roman, 3
    // and 4 upper and lower letters, and 23 is a bullet. Kind 0, plain numerals, goes through the
    // default branch.
    switch (value) {
    case 1: level->ListType = 5; break;
    case 2: level->ListType = 4; break;
    case 3: level->ListType = 3; break;
    case 4: level->ListType = 2; break;
    case 23: level->ListType = 6; break;
    // Kinds the lists do not have (CJK, kana, Hebrew, Arabic and the like) count in numerals: a reader that
    // knows them draws them its own way, and a Latin letter would say the list is another one.
    default: level->ListType = 1; break;
    }
    break;
  case 129:
    // RTF has 1 for centred and 2 for right, while the stored values are the other way round, so
    // the two are exchanged. An unknown value leaves the alignment unchanged.
    if (value == 0) level->Alignment = 0;
    if (value == 1) level->Alignment = 2;
    if (value == 2) level->Alignment = 1;
    break;
  case 130: level->OldStyle = value != 0; break;
  case 134: level->Legal = value != 0; break;
  case 135: level->NoRestart = value != 0; break;
  case 131: level->Indent = value; break;
  case 132: level->Space = value; break;
  case 133: level->Follow = static_cast<uint8_t>(value); break;
  default: break;
  }
}

void TZVRTFReader::ApplyListOverrideProperty(int code, int32_t value) {
  if (Overrides97.Items.empty()) return;
  TZVRTFListOverride97& o = Overrides97.Items.back();
  // The id is turned into an index at once, so the lists have to be read before their overrides.
  // An id not found by then is stored as -1.
  if (code == 123) o.ListIndex = Lists97.IndexOfId(value);
  if (code == 136) o.OverrideCount = value;
  if (code == 137) o.Number = value;
}

void TZVRTFReader::ApplyOverrideLevelProperty(int code, int32_t value) {
  if (Overrides97.Items.empty() || Overrides97.Items.back().Levels.empty()) return;
  TZVRTFListOverrideLevel97& level = Overrides97.Items.back().Levels.back();
  // The start value is stored whenever it is given, but a separate word, code 138, sets UseStart,
  // and the two can come in either order.
  if (code == 127) level.Start = value;
  if (code == 138) level.UseStart = true;
}

} // namespace qzr
