// Paragraph styles of the style sheet with the pieces they own: the four-sided rectangles, the border,
// the background and the tab stops; their property tables, comparisons, scores, unit conversion, INI form
// and the painting of borders and backgrounds. The RTF, DocX and CSS writers are in ZVStyleWriters.cpp.
#include "document/style/ZVStyle.h"

#include "platform/ComponentStreamIdents.h"
#include "platform/Format.h"

#include <algorithm>

namespace qzr {

namespace {

// Each entry pairs an enum ordinal with the identifier used for it in the property tables below.
// LoadFromIni accepts 0 to zvaJustify for the same enum, so a new member needs an entry here and a
// wider range check there.
constexpr TIdentEntry kAlign[] = {{0, "zvaLeft"}, {1, "zvaRight"}, {2, "zvaCenter"}, {3, "zvaJustify"}};
constexpr TIdentEntry kLineSpacing[] = {{0, "zvlsPercent"}, {1, "zvlsSpaceBetween"}, {2, "zvlsLineHeightAtLeast"},
                                        {3, "zvlsLineHeightExact"}};
// The numbers here are bit positions inside the Options byte, not values: zvpaoKeepWithNext at 5
// is the mask 1 << 5. The loops over Options below shift by the same positions.
constexpr TIdentEntry kParaOptions[] = {{0, "zvpaoNoWrap"},           {1, "zvpaoReadOnly"},
                                        {2, "zvpaoStyleProtect"},     {3, "zvpaoDoNotWantReturns"},
                                        {4, "zvpaoKeepLinesTogether"}, {5, "zvpaoKeepWithNext"},
                                        {6, "zvpaoWidowOrphanControl"}};
constexpr TIdentEntry kBiDi[] = {{0, "zvbdUnspecified"}, {1, "zvbdLeftToRight"}, {2, "zvbdRightToLeft"}};
constexpr TIdentEntry kBorderStyles[] = {{0, "zvbNone"}, {1, "zvbSingle"}, {2, "zvbDouble"},
                                         {3, "zvbTriple"}, {4, "zvbThickInside"}, {5, "zvbThickOutside"}};
constexpr TIdentEntry kTabAlign[] = {{0, "zvtaLeft"}, {1, "zvtaRight"}, {2, "zvtaCenter"}};

// A property set is a 64-bit mask in which each member owns the bit PropBit(member). The same test
// serves two opposite kinds of set: properties to copy or save, and properties to ignore in a
// comparison.
bool Has(uint64_t set, int member) { return (set & PropBit(member)) != 0; }

} // namespace

const TIdentTable& BiDiModeIdents() {
  static const TIdentTable t{kBiDi};
  return t;
}

// ----- TZVStyleRect -------------------------------------------------------------------------------------------

const TClassInfo& TZVStyleRect::StaticClassInfo() {
  using T = TZVStyleRect;
  // The table names Right before Top, while SetValues takes left, top, right, bottom. Keep the two
  // orders apart when adding code that passes four values by position.
  static const TClassInfo info = TClassBuilder<T>("TZVRect")
                                     .Integer("Left", &T::Left, {.Default = 0})
                                     .Integer("Right", &T::Right, {.Default = 0})
                                     .Integer("Top", &T::Top, {.Default = 0})
                                     .Integer("Bottom", &T::Bottom, {.Default = 0})
                                     .Build();
  return info;
}

void TZVStyleRect::Assign(const TPersistent& source) {
  // The cast tests the real type of the source. The dereference of s further down counts on
  // AssignError not returning when that type is wrong.
  const auto* s = dynamic_cast<const TZVStyleRect*>(&source);
  if (!s) AssignError(&source);
  SetValues(s->Left, s->Top, s->Right, s->Bottom);
}

// A true flag means copy this side, and sides with a false flag keep their present value.
// IsEqualMasked takes flags of the opposite sense, where true takes the side out of the
// comparison.
void TZVStyleRect::AssignSelected(const TZVStyleRect& s, bool left, bool top, bool right, bool bottom) {
  if (left) Left = s.Left;
  if (top) Top = s.Top;
  if (right) Right = s.Right;
  if (bottom) Bottom = s.Bottom;
}

void TZVStyleRect::SetValues(TZVStyleLength left, TZVStyleLength top, TZVStyleLength right, TZVStyleLength bottom) {
  Left = left;
  Top = top;
  Right = right;
  Bottom = bottom;
}

// A side passes if it is ignored or equal, so with all four flags true two different rectangles
// still count as equal.
bool TZVStyleRect::IsEqualMasked(const TZVStyleRect& o, bool iL, bool iT, bool iR, bool iB) const {
  return (iL || Left == o.Left) && (iT || Top == o.Top) && (iR || Right == o.Right) && (iB || Bottom == o.Bottom);
}

// Takes the larger value side by side, so r can grow but not shrink. With r at 5, 0, 3, 0 and this
// rectangle at 2, 4, 3, 1, r becomes 5, 4, 3, 1. Calling it for several styles in turn collects
// the widest value of each side.
void TZVStyleRect::RaiseRect(TZVRect& r) const {
  r.Left = std::max(r.Left, Left);
  r.Top = std::max(r.Top, Top);
  r.Right = std::max(r.Right, Right);
  r.Bottom = std::max(r.Bottom, Bottom);
}

void TZVStyleRect::InflateRect(TZVRect& r, const TZVStyle& sheet) const { InflateRectDevice(r, sheet, nullptr); }

// Moves left and top outwards by subtracting and right and bottom by adding. Offsets that convert
// to 2 device units turn 10, 10, 100, 50 into 8, 8, 102, 52. Horizontal and vertical sides are
// converted separately, because a device may have different resolutions in the two directions.
void TZVStyleRect::InflateRectDevice(TZVRect& r, const TZVStyle& sheet, const TZVScreenAndDevice* sad) const {
  // The sum is formed in 64 bits and then clamped, so a rectangle near the end of the 32-bit range
  // stops at the limit instead of wrapping to the other side.
  r.Left = Saturate(int64_t{r.Left} - sheet.LengthToDeviceX(Left, sad));
  r.Top = Saturate(int64_t{r.Top} - sheet.LengthToDeviceY(Top, sad));
  r.Right = Saturate(int64_t{r.Right} + sheet.LengthToDeviceX(Right, sad));
  r.Bottom = Saturate(int64_t{r.Bottom} + sheet.LengthToDeviceY(Bottom, sad));
}

// The four side scores are added in 64 bits and the divisor is applied once to the sum, not to the
// weight. A divisor of 0 counts as 1, which keeps the division defined.
int32_t TZVStyleRect::SimilarityValue(const TZVStyleRect& o, int32_t weight, int32_t divisor) const {
  const int64_t sum = int64_t{IntSimilarity(Left, o.Left, weight)} + IntSimilarity(Top, o.Top, weight) +
                      IntSimilarity(Right, o.Right, weight) + IntSimilarity(Bottom, o.Bottom, weight);
  return Saturate(sum / (divisor == 0 ? 1 : divisor));
}

void TZVStyleRect::ConvertToDifferentUnits(const TCustomZVInfo& owner, TZVStyleUnits units) {
  Left = owner.ConvertLength(Left, units);
  Top = owner.ConvertLength(Top, units);
  Right = owner.ConvertLength(Right, units);
  Bottom = owner.ConvertLength(Bottom, units);
}

// A missing key reads as 0, the same default that SaveToIni leaves out, so a rectangle survives
// the round trip although its zero sides are not in the file.
void TZVStyleRect::LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) {
  Left = ini.ReadInteger(section, IniKey(keyFormat, u"Left"), 0);
  Right = ini.ReadInteger(section, IniKey(keyFormat, u"Right"), 0);
  Top = ini.ReadInteger(section, IniKey(keyFormat, u"Top"), 0);
  Bottom = ini.ReadInteger(section, IniKey(keyFormat, u"Bottom"), 0);
}

// A side is written when its flag is set and its value is not 0. With all flags true and sides 5,
// 0, 0, 0 only the Left key appears.
void TZVStyleRect::SaveToIni(TMemIniFile& ini, std::u16string_view section, bool sL, bool sT, bool sR, bool sB,
                             std::u16string_view keyFormat) const {
  if (sL) WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"Left"), 0, Left);
  if (sR) WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"Right"), 0, Right);
  if (sT) WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"Top"), 0, Top);
  if (sB) WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"Bottom"), 0, Bottom);
}

// ----- TZVBooleanRect -------------------------------------------------------------------------------------------

const TClassInfo& TZVBooleanRect::StaticClassInfo() {
  using T = TZVBooleanRect;
  // These sides default to true, unlike the lengths of TZVStyleRect that default to 0. A side
  // missing from a stream or INI file therefore means a visible border side.
  static const TClassInfo info = TClassBuilder<T>("TZVBooleanRect")
                                     .Boolean("Left", &T::Left, {.Default = 1})
                                     .Boolean("Right", &T::Right, {.Default = 1})
                                     .Boolean("Top", &T::Top, {.Default = 1})
                                     .Boolean("Bottom", &T::Bottom, {.Default = 1})
                                     .Build();
  return info;
}

void TZVBooleanRect::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TZVBooleanRect*>(&source);
  if (!s) AssignError(&source);
  SetValues(s->Left, s->Top, s->Right, s->Bottom);
}

void TZVBooleanRect::SetValues(bool left, bool top, bool right, bool bottom) {
  Left = left;
  Top = top;
  Right = right;
  Bottom = bottom;
}

void TZVBooleanRect::AssignSelected(const TZVBooleanRect& s, bool left, bool top, bool right, bool bottom) {
  if (left) Left = s.Left;
  if (top) Top = s.Top;
  if (right) Right = s.Right;
  if (bottom) Bottom = s.Bottom;
}

bool TZVBooleanRect::IsEqualMasked(const TZVBooleanRect& o, bool iL, bool iT, bool iR, bool iB) const {
  return (iL || Left == o.Left) && (iT || Top == o.Top) && (iR || Right == o.Right) && (iB || Bottom == o.Bottom);
}

// The default passed here must stay equal to the one in SaveToIni. If one of them changed alone, a
// side left out as default would come back with the opposite value.
void TZVBooleanRect::LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) {
  Left = ReadIniBool(ini, section, IniKey(keyFormat, u"Left"), true);
  Right = ReadIniBool(ini, section, IniKey(keyFormat, u"Right"), true);
  Top = ReadIniBool(ini, section, IniKey(keyFormat, u"Top"), true);
  Bottom = ReadIniBool(ini, section, IniKey(keyFormat, u"Bottom"), true);
}

void TZVBooleanRect::SaveToIni(TMemIniFile& ini, std::u16string_view section, bool sL, bool sT, bool sR, bool sB,
                               std::u16string_view keyFormat) const {
  if (sL) WriteBoolIfNotDefault(ini, section, IniKey(keyFormat, u"Left"), true, Left);
  if (sR) WriteBoolIfNotDefault(ini, section, IniKey(keyFormat, u"Right"), true, Right);
  if (sT) WriteBoolIfNotDefault(ini, section, IniKey(keyFormat, u"Top"), true, Top);
  if (sB) WriteBoolIfNotDefault(ini, section, IniKey(keyFormat, u"Bottom"), true, Bottom);
}

// ----- TZVBorder ------------------------------------------------------------------------------------------------

TZVBorder::TZVBorder()
    : FVisibleBorders(std::make_unique<TZVBooleanRect>(true)), FBorderOffsets(std::make_unique<TZVStyleRect>()) {}

const TClassInfo& TZVBorder::StaticClassInfo() {
  using T = TZVBorder;
  // Static, so that the identifier table lives as long as the static class info built from it.
  static const TIdentTable styles{kBorderStyles};
  static const TClassInfo info = TClassBuilder<T>("TZVBorder")
                                     .Integer("Width", &T::Width, {.Default = 1})
                                     .Integer("InternalWidth", &T::InternalWidth, {.Default = 1})
                                     .Integer("Color", &T::Color, {.Default = clWindowText, .Idents = &ColorIdents()})
                                     .Enum("Style", &T::Style, styles, {.Default = zvbNone})
                                     .Object("VisibleBorders", &T::VisibleBorders)
                                     .Object("BorderOffsets", &T::BorderOffsets)
                                     .Build();
  return info;
}

// Restores the same values that the property table, LoadFromIni and NonDefaultProperties treat as
// defaults. A changed default has to be changed in each of these places, or saved styles load
// differently.
void TZVBorder::Reset() {
  FBorderOffsets->AssignAll(0);
  FVisibleBorders->AssignAll(true);
  Style = zvbNone;
  Color = clWindowText;
  Width = 1;
  InternalWidth = 1;
}

// Copies the values of the two owned rectangles into the existing objects instead of replacing the
// objects, so pointers obtained earlier from VisibleBorders or BorderOffsets stay valid.
void TZVBorder::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TZVBorder*>(&source);
  if (!s) AssignError(&source);
  Width = s->Width;
  Style = s->Style;
  Color = s->Color;
  InternalWidth = s->InternalWidth;
  FVisibleBorders->Assign(*s->FVisibleBorders);
  FBorderOffsets->Assign(*s->FBorderOffsets);
}

// Gives the total thickness of one side in style units: its lines plus the gaps between them. With
// Width 2 and InternalWidth 3, single gives 2, double 7, triple 12 and both thick styles 9, since
// a thick style has one line of normal and one of double width.
int32_t TZVBorder::DrawnWidth() const {
  switch (Style) {
  case zvbNone: return 0;
  case zvbSingle: return Width;
  // Widened to 64 bits before multiplying, because a large Width loaded from a document could
  // overflow 32 bits; Saturate then clamps the result.
  case zvbDouble: return Saturate(2 * int64_t{Width} + InternalWidth);
  case zvbTriple: return Saturate(3 * int64_t{Width} + 2 * int64_t{InternalWidth});
  case zvbThickInside:
  case zvbThickOutside: return Saturate(3 * int64_t{Width} + InternalWidth);
  }
  return 0;
}

bool TZVBorder::IsEqual(const TZVBorder& o) const {
  return Style == o.Style && Color == o.Color && Width == o.Width && InternalWidth == o.InternalWidth &&
         FBorderOffsets->SameAs(*o.FBorderOffsets) && FVisibleBorders->IsEqual(*o.FVisibleBorders);
}

// Each set bit in ig removes one property from the comparison. The offsets and the visible sides
// have a bit per side, so a style may differ in its left offset alone and still match when just
// that bit is set.
bool TZVBorder::IsEqualMasked(const TZVBorder& o, TZVParaInfoProperties ig) const {
  return (Has(ig, zvpiBorder_Style) || Style == o.Style) && (Has(ig, zvpiBorder_Color) || Color == o.Color) &&
         (Has(ig, zvpiBorder_Width) || Width == o.Width) &&
         (Has(ig, zvpiBorder_InternalWidth) || InternalWidth == o.InternalWidth) &&
         FBorderOffsets->IsEqualMasked(*o.FBorderOffsets, Has(ig, zvpiBorder_BO_Left), Has(ig, zvpiBorder_BO_Top),
                                       Has(ig, zvpiBorder_BO_Right), Has(ig, zvpiBorder_BO_Bottom)) &&
         FVisibleBorders->IsEqualMasked(*o.FVisibleBorders, Has(ig, zvpiBorder_Vis_Left), Has(ig, zvpiBorder_Vis_Top),
                                        Has(ig, zvpiBorder_Vis_Right), Has(ig, zvpiBorder_Vis_Bottom));
}

void TZVBorder::AssignSelected(const TZVBorder& s, TZVParaInfoProperties p) {
  if (Has(p, zvpiBorder_Color)) Color = s.Color;
  if (Has(p, zvpiBorder_Style)) Style = s.Style;
  if (Has(p, zvpiBorder_Width)) Width = s.Width;
  if (Has(p, zvpiBorder_InternalWidth)) InternalWidth = s.InternalWidth;
  FBorderOffsets->AssignSelected(*s.FBorderOffsets, Has(p, zvpiBorder_BO_Left), Has(p, zvpiBorder_BO_Top),
                                 Has(p, zvpiBorder_BO_Right), Has(p, zvpiBorder_BO_Bottom));
  FVisibleBorders->AssignSelected(*s.FVisibleBorders, Has(p, zvpiBorder_Vis_Left), Has(p, zvpiBorder_Vis_Top),
                                  Has(p, zvpiBorder_Vis_Right), Has(p, zvpiBorder_Vis_Bottom));
}

// Sides are numbered left 0, top 1, right 2, bottom 3, matching the arrays in SimilarityValue.
// With style zvbNone no side counts as shown, whatever the visibility flags say.
bool TZVBorder::SideShown(int side) const {
  if (Style == zvbNone) return false;
  switch (side) {
  case 0: return FVisibleBorders->Left;
  case 1: return FVisibleBorders->Top;
  case 2: return FVisibleBorders->Right;
  default: return FVisibleBorders->Bottom;
  }
}

// Scores which sides are drawn first and how they look second. Two borders without a style score 4
// * 20000 = 80000, and a full border against none scores -80000. Colour, widths and style count
// just for sides drawn in both.
int32_t TZVBorder::SimilarityValue(const TZVBorder& o, int32_t u) const {
  // u divides the weights below, so zero and negative values are raised to 1 to avoid a division
  // by zero or weights with the wrong sign.
  if (u <= 0) u = 1;
  const TZVStyleLength own[4] = {FBorderOffsets->Left, FBorderOffsets->Top, FBorderOffsets->Right,
                                 FBorderOffsets->Bottom};
  const TZVStyleLength other[4] = {o.FBorderOffsets->Left, o.FBorderOffsets->Top, o.FBorderOffsets->Right,
                                   o.FBorderOffsets->Bottom};
  int n = 0;
  for (int s = 0; s < 4; ++s)
    if (SideShown(s) && o.SideShown(s)) ++n;
  int64_t score = 0;
  // The look of the line is multiplied by the number of shared sides, so a matching colour on four
  // sides outweighs the same match on one. With n at 0 the look is not visible on both borders
  // together and adds nothing.
  if (n > 0)
    score = (int64_t{ColorSimilarity(Color, o.Color, 3333, 3000)} + IntSimilarity(Width, o.Width, 1000 / u) +
             IntSimilarity(InternalWidth, o.InternalWidth, 1000 / u) + (Style == o.Style ? 1000 : 0)) *
            n;
  for (int s = 0; s < 4; ++s) {
    const bool a = SideShown(s), b = o.SideShown(s);
    // Being hidden on both sides is agreement and is rewarded; being drawn on one border alone
    // costs as much. The offset is compared just when both draw the side, since otherwise it does
    // not affect two visible lines.
    if (!a && !b) score += 20000;
    else if (a != b) score -= 20000;
    else score += IntSimilarity(own[s], other[s], 100 / u);
  }
  return Saturate(score);
}

// Offsets, line width and gap are lengths and must be converted together. Converting some of them
// would change the proportions of the border.
void TZVBorder::ConvertToDifferentUnits(const TCustomZVInfo& owner, TZVStyleUnits units) {
  FBorderOffsets->ConvertToDifferentUnits(owner, units);
  Width = owner.ConvertLength(Width, units);
  InternalWidth = owner.ConvertLength(InternalWidth, units);
}

void TZVBorder::LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) {
  Width = ini.ReadInteger(section, IniKey(keyFormat, u"Width"), 1);
  // Read as a plain number first and checked before the cast: a value outside the enum becomes
  // zvbNone, so the border disappears rather than carrying an ordinal that the style tables have
  // no entry for.
  const int32_t style = ini.ReadInteger(section, IniKey(keyFormat, u"Style"), 0);
  Style = style >= zvbNone && style <= zvbThickOutside ? static_cast<TZVBorderStyle>(style) : zvbNone;
  Color = ini.ReadInteger(section, IniKey(keyFormat, u"Color"), clWindowText);
  InternalWidth = ini.ReadInteger(section, IniKey(keyFormat, u"InternalWidth"), 1);
  // The nested format keeps its own %s for the side name. With a keyFormat of Border%s the left
  // offset is stored under BorderOffsetsLeft and the left visibility under BorderVisibleLeft.
  FBorderOffsets->LoadFromIni(ini, section, IniKey(keyFormat, u"Offsets%s"));
  FVisibleBorders->LoadFromIni(ini, section, IniKey(keyFormat, u"Visible%s"));
}

// Saves the properties selected in p, and of those just the ones that differ from the default.
// Loading cannot tell an unselected property from a default one: both come back as the default.
void TZVBorder::SaveToIni(TMemIniFile& ini, std::u16string_view section, TZVParaInfoProperties p,
                          std::u16string_view keyFormat) const {
  if (Has(p, zvpiBorder_Width)) WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"Width"), 1, Width);
  if (Has(p, zvpiBorder_Style)) WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"Style"), 0, Style);
  if (Has(p, zvpiBorder_Color)) WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"Color"), clWindowText, Color);
  if (Has(p, zvpiBorder_InternalWidth))
    WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"InternalWidth"), 1, InternalWidth);
  FBorderOffsets->SaveToIni(ini, section, Has(p, zvpiBorder_BO_Left), Has(p, zvpiBorder_BO_Top),
                            Has(p, zvpiBorder_BO_Right), Has(p, zvpiBorder_BO_Bottom), IniKey(keyFormat, u"Offsets%s"));
  FVisibleBorders->SaveToIni(ini, section, Has(p, zvpiBorder_Vis_Left), Has(p, zvpiBorder_Vis_Top),
                             Has(p, zvpiBorder_Vis_Right), Has(p, zvpiBorder_Vis_Bottom),
                             IniKey(keyFormat, u"Visible%s"));
}

void TZVBorder::Draw(const TZVRect& rect, TZVCanvas& canvas, const TZVStyle& sheet) const {
  DrawDevice(rect, canvas, zvcmColor, nullptr, sheet);
}

// Draws from the inside out. The rectangle is first inflated by the border offsets, then one frame
// of filled bars is painted per line, and the four edges move outwards by line plus gap before the
// next. Bars are filled rather than stroked, so line widths are exact in device units.
void TZVBorder::DrawDevice(const TZVRect& rect, TZVCanvas& canvas, TZVColorMode colorMode,
                           const TZVScreenAndDevice* sad, const TZVStyle& sheet) const {
  if (Style == zvbNone) return;
  // Widths and gaps are converted once per axis, so horizontal bars use the vertical resolution
  // and vertical bars the horizontal one.
  const int64_t wx = sheet.LengthToDeviceX(Width, sad), wy = sheet.LengthToDeviceY(Width, sad);
  const int64_t ix = sheet.LengthToDeviceX(InternalWidth, sad), iy = sheet.LengthToDeviceY(InternalWidth, sad);
  TZVRect r = rect;
  FBorderOffsets->InflateRectDevice(r, sheet, sad);
  // The edges start one unit outside the inflated rectangle, so the innermost line touches the
  // content area without covering it. Right and Bottom of the input are inclusive, which is why
  // they move by +1 just as Left and Top move by -1.
  int64_t left = int64_t{r.Left} - 1, top = int64_t{r.Top} - 1, right = int64_t{r.Right} + 1,
          bottom = int64_t{r.Bottom} + 1;
  TColor color;
  // Grey is computed from the printer colour, not from the screen colour. The modes without a case
  // of their own draw the border in black, whereas TZVBackgroundRect::Draw paints nothing in the
  // black and white modes.
  switch (colorMode) {
  case zvcmColor: color = Color; break;
  case zvcmPrinterColor: color = PrinterColor(Color); break;
  case zvcmGrayScale: color = GrayColor(PrinterColor(Color)); break;
  default: color = clBlack; break;
  }
  // The clear pen keeps the fills free of an outline that would add to the computed widths. A
  // solid pen is put back after the loop.
  canvas.SetPen(color, 1, zvpsClear);
  canvas.SetBrush(color, zvbsSolid);
  // Both thick styles consist of two lines like the double style; they differ from it just by the
  // doubled line chosen in the loop.
  const int lines = Style == zvbTriple ? 3 : (Style == zvbSingle ? 1 : 2);
  auto fill = [&](int64_t l, int64_t t, int64_t rr, int64_t b) {
    canvas.FillRect(TZVRect{Saturate(l), Saturate(t), Saturate(rr), Saturate(b)});
  };
  // k counts down from the innermost line to the outermost, which has number 1. For two lines, k =
  // 2 is therefore the inner one that zvbThickInside doubles, and k = 1 the outer one that
  // zvbThickOutside doubles.
  for (int k = lines; k >= 1; --k) {
    const bool doubled = (k == 1 && Style == zvbThickOutside) || (k == 2 && Style == zvbThickInside);
    const int64_t tx = doubled ? 2 * wx : wx, ty = doubled ? 2 * wy : wy;
    // Bars are half-open and grow away from the content. With left = 9 and tx = 3 the left bar
    // runs from 7 to 10 and covers columns 7, 8 and 9. Horizontal bars also span the width of the
    // vertical ones, so corners are filled even if one neighbouring side is hidden.
    if (FVisibleBorders->Top) fill(left - tx + 1, top - ty + 1, right + tx, top + 1);
    if (FVisibleBorders->Bottom) fill(left - tx + 1, bottom, right + tx, bottom + ty);
    if (FVisibleBorders->Right) fill(right, top - ty + 1, right + tx, bottom + ty);
    if (FVisibleBorders->Left) fill(left - tx + 1, top - ty + 1, left + 1, bottom + ty);
    // Moves past the line just drawn and the gap. With left = 9, tx = 3 and ix = 2 the next line
    // ends at column 4, leaving columns 5 and 6 open. Hidden sides move too, so the visible ones
    // stay aligned.
    left -= ix + tx;
    right += ix + tx;
    top -= iy + ty;
    bottom += iy + ty;
  }
  canvas.SetPen(color, 1, zvpsSolid);
}

// ----- TZVBackgroundRect ----------------------------------------------------------------------------------------

TZVBackgroundRect::TZVBackgroundRect() : FBorderOffsets(std::make_unique<TZVStyleRect>()) {}

const TClassInfo& TZVBackgroundRect::StaticClassInfo() {
  using T = TZVBackgroundRect;
  static const TClassInfo info = TClassBuilder<T>("TZVBackgroundRect")
                                     .Integer("Color", &T::Color, {.Default = clNone, .Idents = &ColorIdents()})
                                     .Object("BorderOffsets", &T::BorderOffsets)
                                     .Build();
  return info;
}

void TZVBackgroundRect::Reset() {
  FBorderOffsets->AssignAll(0);
  Color = clNone;
}

// The offsets are copied by value into the rectangle this object owns, so the two backgrounds
// share nothing afterwards.
void TZVBackgroundRect::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TZVBackgroundRect*>(&source);
  if (!s) AssignError(&source);
  Color = s->Color;
  FBorderOffsets->Assign(*s->FBorderOffsets);
}

// Expects a rectangle that the caller has already inflated: BorderOffsets is not applied here. A
// colour of clNone means transparent and leaves the canvas untouched, including its pen and brush.
void TZVBackgroundRect::Draw(const TZVRect& rect, TZVCanvas& canvas, TZVColorMode colorMode) const {
  if (Color == clNone || colorMode == zvcmBlackAndWhite || colorMode == zvcmBlackOnWhite) return;
  TColor c = Color;
  if (colorMode == zvcmPrinterColor) c = PrinterColor(Color);
  if (colorMode == zvcmGrayScale) c = GrayColor(PrinterColor(Color));
  canvas.SetBrush(c, zvbsSolid);
  canvas.SetPen(c, 1, zvpsClear);
  // Right and Bottom are inclusive here, while FillRect stops before its right and bottom edge. A
  // rectangle from 0 to 9 is passed as 0 to 10 and fills ten columns. The addition is done in 64
  // bits and clamped.
  canvas.FillRect(TZVRect{rect.Left, rect.Top, Saturate(int64_t{rect.Right} + 1), Saturate(int64_t{rect.Bottom} + 1)});
  // Leaves a solid pen and a clear brush, so that later drawing of outlines on this canvas does
  // not fill its inside with the background colour.
  canvas.SetPen(c, 1, zvpsSolid);
  canvas.SetBrush(c, zvbsClear);
}

// Offsets are compared even if both colours are clNone, so two transparent backgrounds with
// different offsets are different styles unless the offset bits are ignored.
bool TZVBackgroundRect::IsEqualMasked(const TZVBackgroundRect& o, TZVParaInfoProperties ig) const {
  return (Has(ig, zvpiBackground_Color) || Color == o.Color) &&
         FBorderOffsets->IsEqualMasked(*o.FBorderOffsets, Has(ig, zvpiBackground_BO_Left),
                                       Has(ig, zvpiBackground_BO_Top), Has(ig, zvpiBackground_BO_Right),
                                       Has(ig, zvpiBackground_BO_Bottom));
}

void TZVBackgroundRect::AssignSelected(const TZVBackgroundRect& s, TZVParaInfoProperties p) {
  if (Has(p, zvpiBackground_Color)) Color = s.Color;
  FBorderOffsets->AssignSelected(*s.FBorderOffsets, Has(p, zvpiBackground_BO_Left), Has(p, zvpiBackground_BO_Top),
                                 Has(p, zvpiBackground_BO_Right), Has(p, zvpiBackground_BO_Bottom));
}

// The colour part uses fixed weights, and just the offset part is scaled by the divisor, because
// colours do not depend on the length units of the sheet.
int32_t TZVBackgroundRect::SimilarityValue(const TZVBackgroundRect& o, int32_t divisor) const {
  return Saturate(int64_t{ColorSimilarity(Color, o.Color, 10000, 50000)} +
                  FBorderOffsets->SimilarityValue(*o.FBorderOffsets, 100, divisor));
}

void TZVBackgroundRect::LoadFromIni(const TMemIniFile& ini, std::u16string_view section,
                                    std::u16string_view keyFormat) {
  Color = ini.ReadInteger(section, IniKey(keyFormat, u"Color"), clNone);
  FBorderOffsets->LoadFromIni(ini, section, IniKey(keyFormat, u"Offsets%s"));
}

void TZVBackgroundRect::SaveToIni(TMemIniFile& ini, std::u16string_view section, TZVParaInfoProperties p,
                                  std::u16string_view keyFormat) const {
  if (Has(p, zvpiBackground_Color)) WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"Color"), clNone, Color);
  FBorderOffsets->SaveToIni(ini, section, Has(p, zvpiBackground_BO_Left), Has(p, zvpiBackground_BO_Top),
                            Has(p, zvpiBackground_BO_Right), Has(p, zvpiBackground_BO_Bottom),
                            IniKey(keyFormat, u"Offsets%s"));
}

// ----- Tab stops --------------------------------------------------------------------------------------------------

const TClassInfo& TZVTabInfo::StaticClassInfo() {
  using T = TZVTabInfo;
  static const TIdentTable align{kTabAlign};
  // Position is registered with its setter, so a position read from a stream passes through
  // SetPosition and takes part in keeping the list sorted.
  static const TClassInfo info =
      TClassBuilder<T>("TZVTabInfo", &TCollectionItem::StaticClassInfo())
          .Enum("Align", &T::Align, align, {.Default = zvtaLeft})
          .Integer("Position", &T::Position, &T::SetPosition)
          .String("Leader", &T::Leader)
          .Build();
  return info;
}

// Keeps the owning list ordered by position, which Find needs for its binary search. The sort may
// move this stop, so an index taken before the call may afterwards name another stop, while a
// pointer to the stop remains good.
void TZVTabInfo::SetPosition(TZVStyleLength value) {
  if (value == FPosition) return;
  FPosition = value;
  // While a reader fills the collection it sorts once at the end (Updated), not after every stop.
  if (auto* tabs = dynamic_cast<TZVTabInfos*>(Collection()); tabs && tabs->UpdateCount() == 0) tabs->SortTabs();
}

// SetPosition runs first and may re-sort the list. Writing Align and Leader afterwards is fine, as
// the sort moves the list's pointers and not the stop objects.
void TZVTabInfo::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TZVTabInfo*>(&source);
  if (!s) AssignError(&source);
  SetPosition(s->FPosition);
  Align = s->Align;
  Leader = s->Leader;
}

// Builds a text such as "right at 720 (......)" for a right-aligned stop at 720 with a dot as
// leader. The leader is repeated six times to show its pattern, and the bracket is left out when
// there is none. An alignment beyond the word table gives a question mark.
UnicodeString TZVTabInfo::GetDisplayName() const {
  static const char16_t* const words[] = {u"left", u"right", u"center"};
  UnicodeString r = Align <= zvtaCenter ? words[Align] : u"?";
  r += u" at " + IntToStr(FPosition);
  if (!Leader.empty()) {
    r += u" (";
    for (int i = 0; i < 6; ++i) r += Leader;
    r += u")";
  }
  return r;
}

// Position closeness is scaled by the unit divisor, while equal alignment adds a flat 100 and an
// equal leader a flat 50. A u of 0 or less is taken as 1.
int32_t TZVTabInfo::SimilarityValue(const TZVTabInfo& o, int32_t u) const {
  if (u <= 0) u = 1;
  return Saturate(int64_t{IntSimilarity(FPosition, o.FPosition, 200 / u)} + (Align == o.Align ? 100 : 0) +
                  (Leader == o.Leader ? 50 : 0));
}

// All three values are set even if no key exists, which gives a left-aligned stop at 0 without
// leader. The alignment is checked before the cast, since GetDisplayName and the identifier table
// know just three ordinals.
void TZVTabInfo::LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) {
  SetPosition(ini.ReadInteger(section, IniKey(keyFormat, u"Pos"), 0));
  const int32_t a = ini.ReadInteger(section, IniKey(keyFormat, u"Align"), 0);
  Align = a >= zvtaLeft && a <= zvtaCenter ? static_cast<TZVTabAlign>(a) : zvtaLeft;
  Leader = ini.ReadString(section, IniKey(keyFormat, u"Leader"), u"");
}

void TZVTabInfo::SaveToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const {
  WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"Pos"), 0, FPosition);
  WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"Align"), 0, Align);
  if (!Leader.empty()) ini.WriteString(section, IniKey(keyFormat, u"Leader"), Leader);
}

void TZVTabInfos::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TZVTabInfos*>(&source);
  if (!s) AssignError(&source);
  // Needed because Clear would empty the source before it is copied.
  if (s == this) return;
  BeginUpdate();
  Clear();
  for (int i = 0; i < s->Count(); ++i) {
    TZVTabInfo* t = AddTab();
    // Writes the field directly instead of calling SetPosition. The source list is already in
    // order and is copied from first to last, so no sorting is needed for each stop.
    t->FPosition = s->Tab(i)->FPosition;
    t->Align = s->Tab(i)->Align;
    t->Leader = s->Tab(i)->Leader;
  }
  EndUpdate();
}

// The sort is stable, so stops with the same position keep their relative order. Call it after any
// change that writes FPosition directly or appends a stop, as Find relies on ascending positions.
void TZVTabInfos::SortTabs() {
  auto& items = Items();
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return static_cast<const TZVTabInfo&>(*a).Position() < static_cast<const TZVTabInfo&>(*b).Position();
  });
}

// Compares stop by stop at the same index. This works without a search because both lists are kept
// sorted by position.
bool TZVTabInfos::IsEqual(const TZVTabInfos& o) const {
  if (Count() != o.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!Tab(i)->IsEqual(*o.Tab(i))) return false;
  return true;
}

// Binary search for an exact position, returning -1 if there is none; the list must be sorted. For
// positions 100, 200, 300, 400 and a search for 300, mid 1 moves lo to 1, mid 2 moves hi to 2, and
// the stop at hi matches. Among equal positions the first index is returned.
int TZVTabInfos::Find(TZVStyleLength position) const {
  if (Count() == 0) return -1;
  int lo = 0, hi = Count() - 1;
  // Stops with lo and hi adjacent or equal, so mid differs from both and the range shrinks on each
  // pass. The two remaining candidates are tested after the loop, lo first.
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (Tab(mid)->Position() < position) lo = mid;
    else hi = mid;
  }
  if (Tab(lo)->Position() == position) return lo;
  if (Tab(hi)->Position() == position) return hi;
  return -1;
}

// Keeps the stops that the other list holds at the same position with equal properties. Runs
// backwards, because deleting a stop shifts the later ones, and those have been handled by then.
void TZVTabInfos::IntersectWith(const TZVTabInfos& o) {
  for (int i = Count() - 1; i >= 0; --i) {
    const int j = o.Find(Tab(i)->Position());
    if (j < 0 || !o.Tab(j)->IsEqual(*Tab(i))) Delete(i);
  }
}

// Merges the other list into this one: a stop at an existing position is overwritten, including
// its alignment and leader, and other positions are added.
void TZVTabInfos::AddFrom(const TZVTabInfos& o) {
  for (int i = 0; i < o.Count(); ++i) {
    // Find needs a sorted list on each pass. Without the sort at the end of the pass, a new stop
    // at 0 would stay behind one at 100 and later searches could miss existing stops and add
    // duplicates.
    const int j = Find(o.Tab(i)->Position());
    TZVTabInfo* t = j >= 0 ? Tab(j) : AddTab();
    t->Assign(*o.Tab(i));
    // A stop added with the position it already had (0) is not moved by the setter.
    SortTabs();
  }
}

// Positions without a stop are skipped. Find runs again for each position, so the shift caused by
// an earlier deletion does no harm, and a deletion leaves the rest in order.
void TZVTabInfos::DeleteList(const TZVIntegerList& positions) {
  for (int i = 0; i < positions.Count(); ++i) {
    const int j = Find(positions.Get(i));
    if (j >= 0) Delete(j);
  }
}

int32_t TZVTabInfos::SimilarityValue(const TZVTabInfos& o, int32_t u) const {
  const int n = std::min(Count(), o.Count());
  int64_t r = 0;
  for (int i = 0; i < n; ++i) r += Tab(i)->SimilarityValue(*o.Tab(i), u);
  // Equals -400 for each stop that one list has more than the other. With 3 and 5 stops it is 2400
  // - 1200 - 2000 = -800. The stops in the common part are scored in pairs by index.
  r += 800 * int64_t{n} - 400 * int64_t{Count()} - 400 * int64_t{o.Count()};
  return Saturate(r);
}

void TZVTabInfos::ConvertToDifferentUnits(const TCustomZVInfo& owner, TZVStyleUnits units) {
  // The field is written directly so that the list is not re-sorted in the middle of the loop. A
  // sort there could move stops across the index, and one might be converted twice and another not
  // at all.
  for (int i = 0; i < Count(); ++i) Tab(i)->FPosition = owner.ConvertLength(Tab(i)->FPosition, units);
  SortTabs();
}

void TZVTabInfos::LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) {
  Clear();
  // A missing count reads as 0 and leaves the list empty, and a negative one skips the loop.
  const int32_t count = ini.ReadInteger(section, IniKey(keyFormat, u"TabCount"), 0);
  const UnicodeString prefix = IniKey(keyFormat, u"");
  // The count comes from the file: stop at the first index that has no key at all.
  for (int32_t i = 0; i < count; ++i) {
    // The stop number follows the property name: the position of the third stop is stored under a
    // key ending in TabPos2. SaveToIni builds the same format, and the two must stay alike.
    const UnicodeString fmt = prefix + u"Tab%s" + IntToStr(i);
    // A stop with default values writes no keys, so an index without keys below 4096 still gives a
    // stop at position 0. From index 4096 on, the first index without keys ends the loop, which
    // bounds the work for a huge count.
    if (!ini.ValueExists(section, IniKey(fmt, u"Pos")) && !ini.ValueExists(section, IniKey(fmt, u"Align")) &&
        !ini.ValueExists(section, IniKey(fmt, u"Leader")) && i >= 4096)
      break;
    AddTab()->LoadFromIni(ini, section, fmt);
  }
  // Stops that stayed at position 0 did not trigger the sort in SetPosition, so the finished list
  // is sorted once more.
  SortTabs();
}

// The count is what brings back stops that have no keys of their own because their values are all
// default.
void TZVTabInfos::SaveToIni(TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) const {
  WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"TabCount"), 0, Count());
  const UnicodeString prefix = IniKey(keyFormat, u"");
  for (int i = 0; i < Count(); ++i) Tab(i)->SaveToIni(ini, section, prefix + u"Tab%s" + IntToStr(i));
}

// ----- TCustomZVParaInfo ------------------------------------------------------------------------------------------

TCustomZVParaInfo::TCustomZVParaInfo(TCollection* collection)
    : TCustomFontOrParaZVInfo(collection), FBorder(std::make_unique<TZVBorder>()),
      FBackground(std::make_unique<TZVBackgroundRect>()), FTabs(std::make_unique<TZVTabInfos>(this)) {
  // The same name is the fallback that LoadFromIni passes on for the style name; change both
  // together.
  StyleName = u"Paragraph Style";
}

// Registers the paragraph properties for two classes, TCustomZVParaInfo and TZVSTParaInfo, so that
// both publish the same names and defaults. OrdGet and OrdSet adapt members of the common base to
// the class T of the builder; SpaceBefore and SpaceAfter use lambdas to go through their
// accessors.
template <class T>
static TClassBuilder<T>& ParaProps(TClassBuilder<T>& b) {
  using B = TCustomZVParaInfo;
  using namespace zvdetail;
  static const TIdentTable align{kAlign}, spacing{kLineSpacing}, options{kParaOptions};
  return b.Integer("FirstIndent", OrdGet<T>(&B::FirstIndent), OrdSet<T>(&B::FirstIndent), {.Default = 0})
      .Integer("LeftIndent", OrdGet<T>(&B::LeftIndent), OrdSet<T>(&B::LeftIndent), {.Default = 0})
      .Integer("RightIndent", OrdGet<T>(&B::RightIndent), OrdSet<T>(&B::RightIndent), {.Default = 0})
      .Integer("SpaceBefore", [](const T& o) { return o.SpaceBefore(); },
               [](T& o, int64_t v) { o.SetSpaceBefore(static_cast<int32_t>(v)); }, {.Default = 0})
      .Integer("SpaceAfter", [](const T& o) { return o.SpaceAfter(); },
               [](T& o, int64_t v) { o.SetSpaceAfter(static_cast<int32_t>(v)); }, {.Default = 0})
      .Enum("Alignment", OrdGet<T>(&B::Alignment), OrdSet<T>(&B::Alignment), align, {.Default = zvaLeft})
      .Object("Border", [](const T& o) { return o.Border(); })
      .Object("Background", [](const T& o) { return o.Background(); })
      .Integer("LineSpacing", OrdGet<T>(&B::LineSpacing), OrdSet<T>(&B::LineSpacing), {.Default = 100})
      .Enum("LineSpacingType", OrdGet<T>(&B::LineSpacingType), OrdSet<T>(&B::LineSpacingType), spacing,
            {.Default = zvlsPercent})
      .Set("Options", OrdGet<T>(&B::Options), OrdSet<T>(&B::Options), options, {.Default = 0})
      .Enum("BiDiMode", OrdGet<T>(&B::BiDiMode), OrdSet<T>(&B::BiDiMode), BiDiModeIdents(), {.Default = zvbdUnspecified})
      .Integer("OutlineLevel", OrdGet<T>(&B::OutlineLevel), OrdSet<T>(&B::OutlineLevel), {.Default = 0})
      .Collection("Tabs", [](const T& o) { return o.Tabs(); });
}

const TClassInfo& TCustomZVParaInfo::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassBuilder<TCustomZVParaInfo> b("TCustomZVParaInfo", &TCustomFontOrParaZVInfo::StaticClassInfo());
    return ParaProps(b).Build();
  }();
  return info;
}

// Its class info names TCollectionItem as parent instead of TCustomZVParaInfo. The paragraph
// properties are therefore not inherited and are registered here again, together with the base
// properties added by HiddenBaseProps.
const TClassInfo& TZVSTParaInfo::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassBuilder<TZVSTParaInfo> b("TZVSTParaInfo", &TCollectionItem::StaticClassInfo());
    zvdetail::HiddenBaseProps<TZVSTParaInfo>(b);
    return ParaProps(b).Build();
  }();
  return info;
}

// Reads a property set written as the stream's set value; any other value form is refused whole.
uint64_t ReadPropertySet(TReader& r, const TIdentTable& members, std::u16string_view propertyName) {
  // The unwanted value is skipped before the error is raised, so the reader stands behind it and a
  // caller that handles the error can go on with the next property.
  if (r.NextValue() != vaSet) {
    r.SkipValue();
    throw EZevoVeveError(Format(u"Invalid value of property %s", {UnicodeString(propertyName)}));
  }
  return r.ReadSet(members);
}

const TClassInfo& TParaInfo::StaticClassInfo() {
  using T = TParaInfo;
  static const TClassInfo info =
      TClassBuilder<T>("TParaInfo", &TCustomZVParaInfo::StaticClassInfo())
          .Integer("NextParaNo", &T::NextParaNo, {.Default = -1})
          .Integer("DefStyleNo", &T::DefStyleNo, {.Default = -1})
          .Defined(
              "ModifiedProps",
              [](TReader& r, T& s) {
                // Cleared first, so that the set is empty rather than stale if ReadPropertySet
                // throws. The mask after the read drops members that are not paragraph properties.
                s.ModifiedProps = 0;
                s.ModifiedProps = ReadPropertySet(r, ParaInfoPropertyIdents(), u"ModifiedProps (text)") &
                                  AllParagraphProperties;
              },
              [](TWriter& w, const T& s) { w.WriteSet(s.ModifiedProps, ParaInfoPropertyIdents()); },
              [](const T& s) { return s.ModifiedProps != 0 && !s.TemplateIdsOmitted(); })
          .Build();
  return info;
}

// A source of another type is left to the base class to accept or refuse. For a paragraph style
// the owned border, background and tabs are copied by value, and the base part follows at the end.
void TCustomZVParaInfo::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TCustomZVParaInfo*>(&source);
  if (!s) {
    TCustomFontOrParaZVInfo::Assign(source);
    return;
  }
  FirstIndent = s->FirstIndent;
  LeftIndent = s->LeftIndent;
  RightIndent = s->RightIndent;
  SetSpaceBefore(s->FSpaceBefore);
  SetSpaceAfter(s->FSpaceAfter);
  Alignment = s->Alignment;
  LineSpacing = s->LineSpacing;
  LineSpacingType = s->LineSpacingType;
  Options = s->Options;
  BiDiMode = s->BiDiMode;
  OutlineLevel = s->OutlineLevel;
  FBorder->Assign(*s->FBorder);
  FBackground->Assign(*s->FBackground);
  FTabs->Assign(*s->FTabs);
  TCustomFontOrParaZVInfo::Assign(source);
}

// Copies just the properties named in p. Names and base properties are not touched. Border and
// background receive the whole set and pick out their own bits.
void TCustomZVParaInfo::AssignSelected(const TCustomZVParaInfo& s, TZVParaInfoProperties p) {
  if (Has(p, zvpiFirstIndent)) FirstIndent = s.FirstIndent;
  if (Has(p, zvpiLeftIndent)) LeftIndent = s.LeftIndent;
  if (Has(p, zvpiRightIndent)) RightIndent = s.RightIndent;
  if (Has(p, zvpiSpaceBefore)) SetSpaceBefore(s.FSpaceBefore);
  if (Has(p, zvpiSpaceAfter)) SetSpaceAfter(s.FSpaceAfter);
  if (Has(p, zvpiAlignment)) Alignment = s.Alignment;
  if (Has(p, zvpiLineSpacing)) LineSpacing = s.LineSpacing;
  if (Has(p, zvpiLineSpacingType)) LineSpacingType = s.LineSpacingType;
  FBackground->AssignSelected(*s.FBackground, p);
  FBorder->AssignSelected(*s.FBorder, p);
  // The six option properties follow zvpiNoWrap in the same order as the bits of Options, and the
  // enum must keep it so. With Options 000010, source 000001 and just bit 0 selected, the result
  // is 000011: the selected bit is replaced and the others stay.
  for (int bit = 0; bit < 6; ++bit)
    if (Has(p, zvpiNoWrap + bit)) Options = static_cast<uint8_t>((Options & ~(1u << bit)) | (s.Options & (1u << bit)));
  // Tabs are one property: the whole list is replaced, not merged. TZVTabInfos::AddFrom is the
  // method that merges.
  if (Has(p, zvpiTabs)) FTabs->Assign(*s.FTabs);
  if (Has(p, zvpiBiDiMode)) BiDiMode = s.BiDiMode;
  if (Has(p, zvpiOutlineLevel)) OutlineLevel = s.OutlineLevel;
}

// The values here must match the defaults in ParaProps, in the INI methods and in
// NonDefaultProperties, so that a reset style reports no property as changed.
void TCustomZVParaInfo::Reset() {
  TCustomFontOrParaZVInfo::Reset();
  FirstIndent = LeftIndent = RightIndent = 0;
  FSpaceBefore = FSpaceAfter = 0;
  Alignment = zvaLeft;
  LineSpacing = 100;
  LineSpacingType = zvlsPercent;
  FTabs->Clear();
  Options = 0;
  BiDiMode = zvbdUnspecified;
  OutlineLevel = 0;
  FBackground->Reset();
  FBorder->Reset();
}

void TCustomZVParaInfo::ConvertToDifferentUnits(TZVStyleUnits units) {
  LeftIndent = ConvertLength(LeftIndent, units);
  FirstIndent = ConvertLength(FirstIndent, units);
  RightIndent = ConvertLength(RightIndent, units);
  SetSpaceBefore(ConvertLength(FSpaceBefore, units));
  SetSpaceAfter(ConvertLength(FSpaceAfter, units));
  // A percentage has no unit and stays as it is; the other line spacing types hold a length.
  // Converting a spacing of 150 percent would silently change the text layout.
  if (LineSpacingType != zvlsPercent) LineSpacing = ConvertLength(LineSpacing, units);
  FTabs->ConvertToDifferentUnits(*this, units);
  FBorder->ConvertToDifferentUnits(*this, units);
  // The background has no length except its offsets, so the rectangle is converted directly.
  FBackground->BorderOffsets()->ConvertToDifferentUnits(*this, units);
}

// Compares the paragraph properties and, if CompareStyleNames is set, the style name too. The two
// flags are not used at this level; TParaInfo::IsEqual uses the first to skip style references.
bool TCustomZVParaInfo::IsEqual(const TCustomZVInfo& other, bool, bool) const {
  const auto* o = dynamic_cast<const TCustomZVParaInfo*>(&other);
  if (!o) return false;
  return Alignment == o->Alignment && FirstIndent == o->FirstIndent && LeftIndent == o->LeftIndent &&
         RightIndent == o->RightIndent && FSpaceBefore == o->FSpaceBefore && FSpaceAfter == o->FSpaceAfter &&
         LineSpacing == o->LineSpacing && LineSpacingType == o->LineSpacingType && Options == o->Options &&
         BiDiMode == o->BiDiMode && OutlineLevel == o->OutlineLevel && FBackground->IsEqual(*o->FBackground) &&
         FTabs->IsEqual(*o->FTabs) && FBorder->IsEqual(*o->FBorder) &&
         (!CompareStyleNames || StyleName == o->StyleName);
}

bool TCustomZVParaInfo::IsEqualMasked(const TCustomZVParaInfo& o, TZVParaInfoProperties ig) const {
  // A property counts as the same if it is in the ignored set or if its values are equal.
  auto same = [&](int member, bool eq) { return Has(ig, member) || eq; };
  if (!(same(zvpiAlignment, Alignment == o.Alignment) && same(zvpiFirstIndent, FirstIndent == o.FirstIndent) &&
        same(zvpiLeftIndent, LeftIndent == o.LeftIndent) && same(zvpiRightIndent, RightIndent == o.RightIndent) &&
        same(zvpiSpaceBefore, FSpaceBefore == o.FSpaceBefore) && same(zvpiSpaceAfter, FSpaceAfter == o.FSpaceAfter) &&
        same(zvpiLineSpacing, LineSpacing == o.LineSpacing) &&
        same(zvpiLineSpacingType, LineSpacingType == o.LineSpacingType)))
    return false;
  for (int bit = 0; bit < 6; ++bit)
    if (!same(zvpiNoWrap + bit, ((Options ^ o.Options) & (1u << bit)) == 0)) return false;
  return same(zvpiBiDiMode, BiDiMode == o.BiDiMode) && same(zvpiOutlineLevel, OutlineLevel == o.OutlineLevel) &&
         same(zvpiTabs, FTabs->IsEqual(*o.FTabs)) && FBackground->IsEqualMasked(*o.FBackground, ig) &&
         FBorder->IsEqualMasked(*o.FBorder, ig) && (!CompareStyleNames || StyleName == o.StyleName);
}

// Higher means more alike; the result may be negative. Length weights are divided by the unit
// divisor, so a difference counts according to the unit it is expressed in. An object that is not
// a paragraph style scores 0.
int32_t TCustomZVParaInfo::SimilarityValue(const TCustomZVInfo& other) const {
  const auto* o = dynamic_cast<const TCustomZVParaInfo*>(&other);
  if (!o) return 0;
  const int32_t d = UnitsDivisor();
  int64_t r = int64_t{IntSimilarity(FirstIndent, o->FirstIndent, 1000 / d)} +
              IntSimilarity(LeftIndent, o->LeftIndent, 1000 / d) + IntSimilarity(RightIndent, o->RightIndent, 1000 / d) +
              IntSimilarity(FSpaceBefore, o->FSpaceBefore, 1000 / d) +
              IntSimilarity(FSpaceAfter, o->FSpaceAfter, 1000 / d);
  r += FBackground->SimilarityValue(*o->FBackground, d);
  r += FTabs->SimilarityValue(*o->FTabs, d);
  r += FBorder->SimilarityValue(*o->FBorder, d);
  if (Alignment == o->Alignment) r += 50000;
  if (BiDiMode == o->BiDiMode) r += 10000;
  if (OutlineLevel == o->OutlineLevel) r += 50000;
  // Weights by option bit, counted from zvpaoNoWrap. A match in zvpaoReadOnly weighs 100000, more
  // than equal alignment, so styles that differ in it are poor substitutes for each other.
  static constexpr int32_t optionWeights[6] = {1000, 100000, 1000, 10000, 500, 500};
  for (int bit = 0; bit < 6; ++bit)
    if (((Options ^ o->Options) & (1u << bit)) == 0) r += optionWeights[bit];
  // Values are compared just within the same type, as 100 percent and a length of 100 have nothing
  // in common. With different types the penalty applies if one style has an effect and the other
  // has none; 100 percent against an exact height of 0 costs nothing.
  if (LineSpacingType == o->LineSpacingType)
    r += IntSimilarity(LineSpacing, o->LineSpacing, LineSpacingType == zvlsPercent ? 5000 : 5000 / d);
  else if (HasLineSpacing() != o->HasLineSpacing())
    r -= 20000;
  return Saturate(r);
}

// Returns the properties within mask whose values differ, with the same bits that AssignSelected
// takes. Passing the result to AssignSelected with the same other style therefore removes these
// differences. Style names are not examined.
TZVParaInfoProperties TCustomZVParaInfo::DiffProperties(const TCustomZVParaInfo& o, TZVParaInfoProperties mask) const {
  TZVParaInfoProperties r = 0;
  auto add = [&](int member, bool differs) {
    if (Has(mask, member) && differs) r |= PropBit(member);
  };
  add(zvpiFirstIndent, FirstIndent != o.FirstIndent);
  add(zvpiLeftIndent, LeftIndent != o.LeftIndent);
  add(zvpiRightIndent, RightIndent != o.RightIndent);
  add(zvpiSpaceBefore, FSpaceBefore != o.FSpaceBefore);
  add(zvpiSpaceAfter, FSpaceAfter != o.FSpaceAfter);
  add(zvpiAlignment, Alignment != o.Alignment);
  add(zvpiLineSpacing, LineSpacing != o.LineSpacing);
  add(zvpiLineSpacingType, LineSpacingType != o.LineSpacingType);
  // References to the offsets of both styles, to keep the four comparisons below short; nothing is
  // copied.
  const TZVStyleRect &bo = *FBackground->BorderOffsets(), &obo = *o.FBackground->BorderOffsets();
  add(zvpiBackground_Color, FBackground->Color != o.FBackground->Color);
  add(zvpiBackground_BO_Left, bo.Left != obo.Left);
  add(zvpiBackground_BO_Top, bo.Top != obo.Top);
  add(zvpiBackground_BO_Right, bo.Right != obo.Right);
  add(zvpiBackground_BO_Bottom, bo.Bottom != obo.Bottom);
  const TZVBorder &b = *FBorder, &ob = *o.FBorder;
  add(zvpiBorder_Color, b.Color != ob.Color);
  add(zvpiBorder_Style, b.Style != ob.Style);
  add(zvpiBorder_Width, b.Width != ob.Width);
  add(zvpiBorder_InternalWidth, b.InternalWidth != ob.InternalWidth);
  add(zvpiBorder_BO_Left, b.BorderOffsets()->Left != ob.BorderOffsets()->Left);
  add(zvpiBorder_BO_Top, b.BorderOffsets()->Top != ob.BorderOffsets()->Top);
  add(zvpiBorder_BO_Right, b.BorderOffsets()->Right != ob.BorderOffsets()->Right);
  add(zvpiBorder_BO_Bottom, b.BorderOffsets()->Bottom != ob.BorderOffsets()->Bottom);
  add(zvpiBorder_Vis_Left, b.VisibleBorders()->Left != ob.VisibleBorders()->Left);
  add(zvpiBorder_Vis_Top, b.VisibleBorders()->Top != ob.VisibleBorders()->Top);
  add(zvpiBorder_Vis_Right, b.VisibleBorders()->Right != ob.VisibleBorders()->Right);
  add(zvpiBorder_Vis_Bottom, b.VisibleBorders()->Bottom != ob.VisibleBorders()->Bottom);
  for (int bit = 0; bit < 6; ++bit) add(zvpiNoWrap + bit, ((Options ^ o.Options) & (1u << bit)) != 0);
  add(zvpiTabs, !FTabs->IsEqual(*o.FTabs));
  add(zvpiBiDiMode, BiDiMode != o.BiDiMode);
  add(zvpiOutlineLevel, OutlineLevel != o.OutlineLevel);
  return r;
}

// Works like DiffProperties against a style fresh from Reset, with the defaults written out as
// constants. A style with LeftIndent 10 and the rest default yields just zvpiLeftIndent, provided
// the mask contains it.
TZVParaInfoProperties TCustomZVParaInfo::NonDefaultProperties(TZVParaInfoProperties mask) const {
  TZVParaInfoProperties r = 0;
  auto add = [&](int member, bool differs) {
    if (Has(mask, member) && differs) r |= PropBit(member);
  };
  add(zvpiFirstIndent, FirstIndent != 0);
  add(zvpiLeftIndent, LeftIndent != 0);
  add(zvpiRightIndent, RightIndent != 0);
  add(zvpiSpaceBefore, FSpaceBefore != 0);
  add(zvpiSpaceAfter, FSpaceAfter != 0);
  add(zvpiAlignment, Alignment != zvaLeft);
  add(zvpiLineSpacing, LineSpacing != 100);
  add(zvpiLineSpacingType, LineSpacingType != zvlsPercent);
  const TZVStyleRect& bo = *FBackground->BorderOffsets();
  add(zvpiBackground_Color, FBackground->Color != clNone);
  add(zvpiBackground_BO_Left, bo.Left != 0);
  add(zvpiBackground_BO_Top, bo.Top != 0);
  add(zvpiBackground_BO_Right, bo.Right != 0);
  add(zvpiBackground_BO_Bottom, bo.Bottom != 0);
  const TZVBorder& b = *FBorder;
  add(zvpiBorder_Color, b.Color != clWindowText);
  add(zvpiBorder_Style, b.Style != zvbNone);
  add(zvpiBorder_Width, b.Width != 1);
  add(zvpiBorder_InternalWidth, b.InternalWidth != 1);
  add(zvpiBorder_BO_Left, b.BorderOffsets()->Left != 0);
  add(zvpiBorder_BO_Top, b.BorderOffsets()->Top != 0);
  add(zvpiBorder_BO_Right, b.BorderOffsets()->Right != 0);
  add(zvpiBorder_BO_Bottom, b.BorderOffsets()->Bottom != 0);
  // Visibility defaults to true, so here a hidden side is the change to report.
  add(zvpiBorder_Vis_Left, !b.VisibleBorders()->Left);
  add(zvpiBorder_Vis_Top, !b.VisibleBorders()->Top);
  add(zvpiBorder_Vis_Right, !b.VisibleBorders()->Right);
  add(zvpiBorder_Vis_Bottom, !b.VisibleBorders()->Bottom);
  for (int bit = 0; bit < 6; ++bit) add(zvpiNoWrap + bit, (Options & (1u << bit)) != 0);
  add(zvpiTabs, FTabs->Count() > 0);
  add(zvpiBiDiMode, BiDiMode != zvbdUnspecified);
  add(zvpiOutlineLevel, OutlineLevel != 0);
  return r;
}

// Tells whether the spacing changes the normal line height: a percentage does unless it is 100, a
// length does if it is above 0.
bool TCustomZVParaInfo::HasLineSpacing() const {
  return LineSpacingType == zvlsPercent ? LineSpacing != 100 : LineSpacing > 0;
}

namespace {
struct TParaIniKey {
  const char16_t* Key;
  int Member;
};
// The order must match the values array in SaveToIni, which is indexed in parallel. An entry
// inserted in one of them alone would store values under the wrong keys.
constexpr TParaIniKey kParaIntKeys[] = {{u"SpaceBefore", zvpiSpaceBefore}, {u"SpaceAfter", zvpiSpaceAfter},
                                        {u"LeftIndent", zvpiLeftIndent},   {u"RightIndent", zvpiRightIndent},
                                        {u"FirstIndent", zvpiFirstIndent}, {u"LineSpacing", zvpiLineSpacing},
                                        {u"LSType", zvpiLineSpacingType},  {u"Alignment", zvpiAlignment},
                                        {u"BiDiMode", zvpiBiDiMode},       {u"OutlineLevel", zvpiOutlineLevel}};
// Indexed by option bit, in the order of zvpaoNoWrap to zvpaoKeepWithNext. SaveToIni and
// LoadFromIni both use it, so a key is found again under the bit it was written from.
constexpr const char16_t* kParaBoolKeys[6] = {u"NoWrap", u"ReadOnly", u"StyleProtect", u"DoNotWantReturns",
                                              u"KeepLinesTogether", u"KeepWithNext"};
} // namespace

void TCustomZVParaInfo::SaveToIni(TMemIniFile& ini, std::u16string_view section, TZVParaInfoProperties p,
                                  std::u16string_view keyFormat) const {
  SaveBaseToIni(ini, section, keyFormat);
  const int32_t values[] = {FSpaceBefore, FSpaceAfter, LeftIndent, RightIndent, FirstIndent,
                            LineSpacing,  LineSpacingType, Alignment, BiDiMode, OutlineLevel};
  // Default values are not written. The default is 0 for each entry except the line spacing, where
  // it is 100, as in LoadFromIni.
  for (size_t i = 0; i < std::size(kParaIntKeys); ++i)
    if (Has(p, kParaIntKeys[i].Member))
      WriteIntIfNotDefault(ini, section, IniKey(keyFormat, kParaIntKeys[i].Key),
                           kParaIntKeys[i].Member == zvpiLineSpacing ? 100 : 0, values[i]);
  for (int bit = 0; bit < 6; ++bit)
    if (Has(p, zvpiNoWrap + bit))
      WriteBoolIfNotDefault(ini, section, IniKey(keyFormat, kParaBoolKeys[bit]), false, (Options >> bit) & 1);
  FBorder->SaveToIni(ini, section, p, IniKey(keyFormat, u"Border%s"));
  FBackground->SaveToIni(ini, section, p, IniKey(keyFormat, u"Background%s"));
  if (Has(p, zvpiTabs)) FTabs->SaveToIni(ini, section, IniKey(keyFormat, u"Tab%s"));
}

// Sets the paragraph properties in full, so values from before the call do not survive where a key
// is missing; the default takes their place.
void TCustomZVParaInfo::LoadFromIni(const TMemIniFile& ini, std::u16string_view section,
                                    std::u16string_view keyFormat) {
  LoadBaseFromIni(ini, section, keyFormat, u"Paragraph Style");
  auto rd = [&](const char16_t* key, int32_t def) { return ini.ReadInteger(section, IniKey(keyFormat, key), def); };
  SetSpaceBefore(rd(u"SpaceBefore", 0));
  SetSpaceAfter(rd(u"SpaceAfter", 0));
  LeftIndent = rd(u"LeftIndent", 0);
  RightIndent = rd(u"RightIndent", 0);
  FirstIndent = rd(u"FirstIndent", 0);
  LineSpacing = rd(u"LineSpacing", 100);
  // Ordinals out of range read as the default: every writer indexes its word tables by them.
  const int32_t ls = rd(u"LSType", 0), al = rd(u"Alignment", 0), bd = rd(u"BiDiMode", 0);
  LineSpacingType = ls >= 0 && ls <= zvlsLineHeightExact ? static_cast<TZVLineSpacingType>(ls) : zvlsPercent;
  Alignment = al >= 0 && al <= zvaJustify ? static_cast<TZVAlignment>(al) : zvaLeft;
  BiDiMode = bd >= 0 && bd <= zvbdRightToLeft ? static_cast<TZVBiDiMode>(bd) : zvbdUnspecified;
  OutlineLevel = rd(u"OutlineLevel", 0);
  // The bits are collected from separate keys, so the byte must start at 0 or options from an
  // earlier state would remain set.
  Options = 0;
  for (int bit = 0; bit < 6; ++bit)
    if (ReadIniBool(ini, section, IniKey(keyFormat, kParaBoolKeys[bit]), false)) Options |= static_cast<uint8_t>(1u << bit);
  FBorder->LoadFromIni(ini, section, IniKey(keyFormat, u"Border%s"));
  FBackground->LoadFromIni(ini, section, IniKey(keyFormat, u"Background%s"));
  FTabs->LoadFromIni(ini, section, IniKey(keyFormat, u"Tab%s"));
}

// ----- TParaInfo --------------------------------------------------------------------------------------------------

void TParaInfo::Assign(const TPersistent& source) {
  // The source may be a paragraph style that is not a TParaInfo. Then the references and
  // ModifiedProps keep their values and just the common part is copied.
  if (const auto* s = dynamic_cast<const TParaInfo*>(&source)) {
    NextParaNo = s->NextParaNo;
    DefStyleNo = s->DefStyleNo;
    ModifiedProps = s->ModifiedProps;
  }
  TCustomZVParaInfo::Assign(source);
}

// -1 stands for no reference in both fields, because 0 is a valid style index.
void TParaInfo::Reset() {
  TCustomZVParaInfo::Reset();
  NextParaNo = -1;
  DefStyleNo = -1;
}

// With ignoreReferences set, NextParaNo and DefStyleNo are left out, which allows comparing styles
// from two lists whose indexes do not correspond. ModifiedProps and the template id are compared
// in both cases.
bool TParaInfo::IsEqual(const TCustomZVInfo& other, bool ignoreReferences, bool ignoreId) const {
  if (!TCustomZVParaInfo::IsEqual(other, ignoreReferences, ignoreId)) return false;
  if (const auto* o = dynamic_cast<const TParaInfo*>(&other)) {
    if (ModifiedProps != o->ModifiedProps || StyleTemplateId != o->StyleTemplateId) return false;
    if (!ignoreReferences && (NextParaNo != o->NextParaNo || DefStyleNo != o->DefStyleNo)) return false;
  }
  return true;
}

// Compares this style with one from the list being merged into another. The references are skipped
// at first, because their indexes belong to different lists, and NextParaNo is then checked
// through mapping. If the existing style refers to 2 and mapping holds 5 at 2, this style must
// refer to 5.
bool TParaInfo::IsEqualForMerge(const TCustomZVInfo& existing, const TZVIntegerList& mapping) const {
  if (!IsEqual(existing, true, false)) return false;
  const auto* o = dynamic_cast<const TParaInfo*>(&existing);
  if (!o) return true;
  const int32_t n = o->NextParaNo;
  // A reference the mapping does not reach yet cannot be checked: it counts as equal, and the existing
  // style keeps it (comparing changes nothing).
  if (n < 0 || n >= mapping.Count()) return true;
  return mapping.Get(n) == NextParaNo;
}

// Style references can be masked out through ig, but the template id cannot: two TParaInfo styles
// with different template ids do not match under any mask.
bool TParaInfo::IsEqualMasked(const TCustomZVParaInfo& other, TZVParaInfoProperties ig) const {
  if (!TCustomZVParaInfo::IsEqualMasked(other, ig)) return false;
  if (const auto* o = dynamic_cast<const TParaInfo*>(&other))
    return (Has(ig, zvpiNextParaNo) || NextParaNo == o->NextParaNo) &&
           (Has(ig, zvpiDefStyleNo) || DefStyleNo == o->DefStyleNo) && StyleTemplateId == o->StyleTemplateId;
  return true;
}

void TParaInfo::SaveToIni(TMemIniFile& ini, std::u16string_view section, TZVParaInfoProperties p,
                          std::u16string_view keyFormat) const {
  TCustomZVParaInfo::SaveToIni(ini, section, p, keyFormat);
  // The default is -1, so a reference to style 0 is written and just the absence of a reference is
  // left out.
  if (Has(p, zvpiNextParaNo)) WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"NextParaNo"), -1, NextParaNo);
  if (Has(p, zvpiDefStyleNo)) WriteIntIfNotDefault(ini, section, IniKey(keyFormat, u"DefStyleNo"), -1, DefStyleNo);
}

void TParaInfo::LoadFromIni(const TMemIniFile& ini, std::u16string_view section, std::u16string_view keyFormat) {
  TCustomZVParaInfo::LoadFromIni(ini, section, keyFormat);
  NextParaNo = ini.ReadInteger(section, IniKey(keyFormat, u"NextParaNo"), -1);
  DefStyleNo = ini.ReadInteger(section, IniKey(keyFormat, u"DefStyleNo"), -1);
}

// ----- TParaInfos -------------------------------------------------------------------------------------------------

TParaInfos::~TParaInfos() = default;

// Builds the substitute for invalid indexes on first use and keeps it, owned by this list. It
// starts as a copy of style 0 if there is one and then gets a conspicuous border. Later changes to
// style 0 do not reach it.
TParaInfo* TParaInfos::FallbackStyle() const {
  if (!FInvalidItem) {
    auto f = std::make_unique<TErrParaInfo>(Sheet());
    if (Count() > 0) f->Assign(*static_cast<TParaInfo*>(Style(0)));
    // The sizes are meant in pixels and are converted to the units of the sheet; without a sheet
    // the numbers are used as they are.
    auto px = [&](int32_t v) { return Sheet() ? Sheet()->PixelsToLength(v) : v; };
    f->SetSpaceBefore(px(3));
    f->SetSpaceAfter(px(3));
    f->LeftIndent = px(3);
    f->RightIndent = px(3);
    f->Border()->Color = 0x0000FF;
    f->Border()->Style = zvbSingle;
    f->Border()->Width = px(2);
    f->Border()->BorderOffsets()->AssignAll(px(1));
    FInvalidItem = std::move(f);
  }
  return FInvalidItem.get();
}

// Never returns null: an index outside the list gives the shared fallback style, so callers can
// use the result without a check. That object is not part of the list and is not counted by Count.
TParaInfo* TParaInfos::GetItem(int index) const {
  if (index < 0 || index >= Count()) return FallbackStyle();
  return static_cast<TParaInfo*>(Style(index));
}

// Returns the index of a style that equals the given one in the properties of props. The preferred
// style is tried first, so a paragraph keeps its present style number when several styles match.
int TParaInfos::FindEqualStyle(int preferred, const TCustomZVParaInfo& style, TZVParaInfoProperties props) const {
  // Turns the set of properties that matter into the set to ignore, as IsEqualMasked expects.
  const TZVParaInfoProperties ignore = AllParagraphProperties & ~props;
  if (style.IsEqualMasked(*GetItem(preferred), ignore)) return preferred;
  for (int i = 0; i < Count(); ++i)
    if (i != preferred && style.IsEqualMasked(*GetItem(i), ignore)) return i;
  return -1;
}

int TParaInfos::FindOrAdd(int preferred, const TCustomZVParaInfo& style, TZVParaInfoProperties props) {
  const int i = FindEqualStyle(preferred, style, props);
  // The upper bound matters because FindEqualStyle can return a preferred index outside the list,
  // when the style equals the fallback that GetItem supplies for it. In that case a real style is
  // added.
  if (i >= 0 && i < Count()) return i;
  TParaInfo* added = AddStyle();
  added->Assign(style);
  // Set after Assign, so that a value copied from the source does not remain: styles added here
  // are marked as not standard.
  added->Standard = false;
  // AddStyle appends, so the new style has the last index. Existing indexes held by paragraphs
  // stay valid.
  return Count() - 1;
}

} // namespace qzr
