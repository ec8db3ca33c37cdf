// Rectangle items and picture items: sizes, extras, ZVF records and painting; the non-text record header
// and the model's small drawing routines that the item kinds share.
#include "document/model/ZVItemRect.h"

#include "document/model/CZVData.h"
#include "document/graphics/Graphics.h"
#include "document/base/ZVFMisc.h"
#include "document/base/ZVFuncs.h"
#include "document/base/ZVStyleSheet.h"
#include "platform/CodePages.h"

#include <limits>

namespace qzr {

// Clamps a 64-bit result to the int range instead of letting it wrap. The size and position code
// adds in int64_t and narrows here, so a huge spacing read from a file gives a very large box
// rather than a negative one: 2147483647 + 10 stays 2147483647.
int SaturateInt(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(value);
}

// Writes the header line of a non-text record in fixed field order: style, line count, paragraph,
// options, save mode, tag, tail. lineCount must equal the number of lines the caller writes after
// it, because the parser finds the last line of the record by that count.
void WriteZVFItemHeader(TStream& stream, int styleNo, int lineCount, const AnsiString& paraField, uint8_t options,
                        int saveMode, const TZVTag& tag, const AnsiString& tail) {
  // Only the low six option bits reach the file, so options of 0x45 are written as 5.
  WriteLineToStream(stream, std::to_string(styleNo) + " " + std::to_string(lineCount) + " " + paraField + " " +
                                std::to_string(options & 0x3F) + " " + std::to_string(saveMode) + " " +
                                ZVFTagField(tag) + " " + tail);
}

void DrawHiddenTextMark(TZVCanvas& canvas, int left, int right, int y, TColor color) {
  canvas.SetPen(color, 1, zvpsDot);
  canvas.Line(left, y, right, y);
  // The pen goes back to solid so that later drawing on the same canvas is not dotted.
  canvas.SetPen(color, 1, zvpsSolid);
}

// A solid line is a filled rectangle, so it covers exactly top to bottom. The other kinds are one
// pen stroke along the middle, as thick as the rectangle is high: top 10 and bottom 13 give a pen
// of width 3 at y 11.
void DrawStyledLine(TZVCanvas& canvas, TColor color, TZVLineKind kind, int left, int top, int right, int bottom) {
  if (kind == zvlkSolid) {
    canvas.SetBrush(color, zvbsSolid);
    canvas.FillRect({left, top, right, bottom});
    // Leaves the brush clear, so that outlines drawn next are not filled.
    canvas.SetBrush(color, zvbsClear);
    return;
  }
  // A rectangle of no height still gives a visible line one unit thick.
  const int width = std::max(1, bottom - top);
  const int y = SaturateInt((int64_t(top) + bottom) / 2);
  canvas.SetPen(color, width, kind == zvlkDotted ? zvpsDot : zvpsDash);
  canvas.Line(left, y, right, y);
}

// Gives clNone when the item is not selected or there is no style sheet; PaintAt takes that as the
// sign to use the item's own background.
TColor SelectionColorOf(IZVStyleSheet* sheet, uint32_t drawState) {
  if (!(drawState & zvdsSelected) || !sheet) return clNone;
  return (drawState & zvdsFocused) ? sheet->SelColor() : sheet->InactiveSelColor();
}

IZVStyleSheet* SheetOf(TCustomZVData* zvData) { return zvData ? zvData->GetStyleSheet() : nullptr; }

// Converts a length in the sheet's units to pixels. Without a sheet the number is taken as pixels
// already. The length is clamped first because the sheet takes an int.
int LengthToPixels(IZVStyleSheet* sheet, int64_t length) {
  const int v = SaturateInt(length);
  return sheet ? sheet->LengthToPixels(v) : v;
}

// Adds the warning bits to those already set, so one load can gather several warnings. Without a
// document the warning is dropped.
void AddLoadWarning(TCustomZVData* zvData, uint16_t warning) {
  if (zvData) zvData->SetLoadWarnings(static_cast<uint16_t>(zvData->GetLoadWarnings() | warning));
}

namespace {

int Pixels(IZVStyleSheet* sheet, int64_t length) { return LengthToPixels(sheet, length); }

TZVFOptions ZVFOptionsOf(TCustomZVData* zvData) { return zvData ? zvData->GetZVFOptionFlags() : 0; }

} // namespace

// --- TZVRectItemInfo ----------------------------------------------------------------------------------

TZVRectItemInfo::TZVRectItemInfo(TCustomZVData* zvData) : TZVSimpleRectItemInfo(zvData) {}

// A source of another item kind still passes through the base class; only the fields declared at
// this level are skipped when the cast fails.
void TZVRectItemInfo::AssignProperties(const TCustomZVItemInfo& source) {
  if (auto* s = dynamic_cast<const TZVRectItemInfo*>(&source)) {
    MinHeightOnPage = s->MinHeightOnPage;
    VAlign = s->VAlign;
    VShift = s->VShift;
    VShiftAbs = s->VShiftAbs;
    Spacing = s->Spacing;
    BorderWidth = s->BorderWidth;
    BorderColor = s->BorderColor;
    BackgroundColor = s->BackgroundColor;
    OuterVSpacing = s->OuterVSpacing;
    OuterHSpacing = s->OuterHSpacing;
  }
  TZVSimpleRectItemInfo::AssignProperties(source);
}

bool TZVRectItemInfo::HasTrait(uint8_t n) const {
  // Trait 14 follows the alignment: it holds just for items placed at the left or right side.
  if (n == 14) return VAlign == zvvaLeft || VAlign == zvvaRight;
  return TZVSimpleRectItemInfo::HasTrait(n);
}

// The space on one side of the content, in the sheet's units and not in pixels, so callers convert
// it themselves. Spacing 1, border 2 and outer spacing 5 give 8; the total width counts it twice.
int TZVRectItemInfo::GetHorzExtraSpace(IZVStyleSheet*) const {
  return SaturateInt(int64_t(Spacing) + BorderWidth + OuterHSpacing);
}

int TZVRectItemInfo::GetVertExtraSpace(IZVStyleSheet*) const {
  return SaturateInt(int64_t(Spacing) + BorderWidth + OuterVSpacing);
}

// The content width comes in pixels while the extra space is in sheet units, so only the latter is
// converted. Without a sheet, content 50 and extra space 8 give 50 + 2 * 8 = 66.
int TZVRectItemInfo::GetTotalWidth(IZVStyleSheet* sheet) const {
  return SaturateInt(int64_t(GetContentWidth(sheet)) + 2 * int64_t(Pixels(sheet, GetHorzExtraSpace(sheet))));
}

int TZVRectItemInfo::GetTotalHeight(IZVStyleSheet* sheet) const {
  return SaturateInt(int64_t(GetContentHeight(sheet)) + 2 * int64_t(Pixels(sheet, GetVertExtraSpace(sheet))));
}

// Content and side space are scaled separately, and one side is scaled before it is doubled. Both
// sides therefore round alike, and PrintOnCanvas can get one side back by halving what the total
// holds beyond the content.
int TZVRectItemInfo::GetScaledTotalWidth(IZVStyleSheet* sheet, const TZVDeviceRatio* ratio) const {
  return SaturateInt(int64_t(GetScaledContentWidth(sheet, ratio)) +
                     2 * int64_t(ScaleX(Pixels(sheet, GetHorzExtraSpace(sheet)), ratio)));
}

int TZVRectItemInfo::GetScaledTotalHeight(IZVStyleSheet* sheet, const TZVDeviceRatio* ratio) const {
  return SaturateInt(int64_t(GetScaledContentHeight(sheet, ratio)) +
                     2 * int64_t(ScaleY(Pixels(sheet, GetVertExtraSpace(sheet)), ratio)));
}

// VAlign travels in the record's header line, which is why it has no line among the extras and is
// not counted there.
void TZVRectItemInfo::MakeZVFHeaderTail(TCustomZVData*, AnsiString& tail) const { tail = std::to_string(VAlign); }

// Reads back what MakeZVFHeaderTail writes. A header that ends before this field means baseline
// alignment; a field that is not an integer fails the record.
bool TZVRectItemInfo::ParseZVFHeaderTail(std::string_view& p, TCustomZVData*, bool&, bool) {
  if (p.empty() || p.front() == '\r' || p.front() == '\n') {
    VAlign = zvvaBaseline;
    return true;
  }
  int32_t v;
  if (!ZVFTakeInteger(p, v)) return false;
  // The number is cut to its low byte before it becomes an alignment, so 258 is taken as 2.
  VAlign = static_cast<TZVVAlign>(static_cast<uint8_t>(v));
  return true;
}

// Must count exactly the lines WriteZVFExtras writes, condition for condition, because the count
// goes into the header before the lines exist. Spacing 1, border width 2 and the rest at their
// unwritten values give one line from this class. A new extra has to be added in both methods.
int TZVRectItemInfo::GetZVFExtraCount() const {
  return TZVSimpleRectItemInfo::GetZVFExtraCount() + (VShift != 0) + VShiftAbs + (Spacing != 1) + (BorderWidth != 0) +
         (BorderColor != 0) + (BackgroundColor != clNone) + (OuterHSpacing != 0) + (OuterVSpacing != 0);
}

void TZVRectItemInfo::WriteZVFExtras(TStream& stream) const {
  TZVSimpleRectItemInfo::WriteZVFExtras(stream);
  if (VShift != 0) WriteExtraIntLine(stream, zvxiVShift, VShift);
  if (VShiftAbs) WriteExtraIntLine(stream, zvxiVShiftAbs, 1);
  // Spacing is left out at 1, not at 0, so a spacing of 0 does get its own line.
  if (Spacing != 1) WriteExtraIntLine(stream, zvxiSpacing, Spacing);
  if (BorderWidth != 0) WriteExtraIntLine(stream, zvxiBorderWidth, BorderWidth);
  if (BorderColor != 0) WriteExtraIntLine(stream, zvxiBorderColor, BorderColor);
  if (BackgroundColor != clNone) WriteExtraIntLine(stream, zvxiColor, BackgroundColor);
  if (OuterHSpacing != 0) WriteExtraIntLine(stream, zvxiOuterHSpacing, OuterHSpacing);
  if (OuterVSpacing != 0) WriteExtraIntLine(stream, zvxiOuterVSpacing, OuterVSpacing);
}

// Also the way in for extras read from a file. Spacing and widths below zero become 0, so values
// set here cannot make the extra space negative, while VShift keeps its sign. Properties not known
// at this level go to the base class, whose answer is returned.
bool TZVRectItemInfo::SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) {
  switch (prop) {
  case zvxiVShift: VShift = value; return true;
  case zvxiVShiftAbs: VShiftAbs = value != 0; return true;
  case zvxiSpacing: Spacing = std::max(value, 0); return true;
  case zvxiBorderWidth: BorderWidth = std::max(value, 0); return true;
  case zvxiOuterHSpacing: OuterHSpacing = std::max(value, 0); return true;
  case zvxiOuterVSpacing: OuterVSpacing = std::max(value, 0); return true;
  case zvxiColor: BackgroundColor = value; return true;
  case zvxiBorderColor: BorderColor = value; return true;
  case zvxiVAlign: VAlign = static_cast<TZVVAlign>(static_cast<uint8_t>(value)); return true;
  default: return TZVSimpleRectItemInfo::SetExtraIntProperty(prop, value);
  }
}

bool TZVRectItemInfo::GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const {
  switch (prop) {
  case zvxiVShift: value = VShift; return true;
  case zvxiVShiftAbs: value = VShiftAbs; return true;
  case zvxiSpacing: value = Spacing; return true;
  case zvxiBorderWidth: value = BorderWidth; return true;
  case zvxiOuterHSpacing: value = OuterHSpacing; return true;
  case zvxiOuterVSpacing: value = OuterVSpacing; return true;
  case zvxiColor: value = BackgroundColor; return true;
  case zvxiBorderColor: value = BorderColor; return true;
  case zvxiVAlign: value = VAlign; return true;
  default: return TZVSimpleRectItemInfo::GetExtraIntProperty(prop, value);
  }
}

// Rewrites the stored lengths in the new units; without a sheet nothing can be converted and the
// values stay.
void TZVRectItemInfo::ConvertToUnits(uint8_t newUnits, IZVStyleSheet* sheet, bool recursive) {
  if (!sheet) return;
  const auto units = static_cast<TZVStyleUnits>(newUnits);
  Spacing = sheet->ConvertLengthToUnits(Spacing, units);
  BorderWidth = sheet->ConvertLengthToUnits(BorderWidth, units);
  OuterHSpacing = sheet->ConvertLengthToUnits(OuterHSpacing, units);
  OuterVSpacing = sheet->ConvertLengthToUnits(OuterVSpacing, units);
  // VShift is a length only when VShiftAbs is set. Otherwise its number does not depend on the
  // units and must not be converted.
  if (VShiftAbs) VShift = sheet->ConvertLengthToUnits(VShift, units);
}

// Paints the box only: background or selection, border, the mark of the current item and the
// hidden-text line. Derived items call it first and draw their content over it.
void TZVRectItemInfo::PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
                              TZVCanvas& canvas) {
  IZVStyleSheet* sheet = SheetOf(zvData);
  // The size from the layout wins over the computed one, so the frame matches the place the item
  // was given.
  const int64_t w = drawItem ? drawItem->Width : GetTotalWidth(sheet);
  const int64_t t = drawItem ? drawItem->Height : GetTotalHeight(sheet);
  // The selection colour replaces the background rather than blending with it, and DrawFrame then
  // fills one pixel further out on each side.
  TColor fill = SelectionColorOf(sheet, drawState);
  if (fill == clNone) fill = BackgroundColor;
  DrawFrame(canvas, sheet, x, y, w, t, fill, BorderColor, (drawState & zvdsSelected) ? 1 : 0);
  if ((drawState & zvdsCurrent) && sheet && sheet->CurrentItemColor() != clNone) {
    canvas.SetPen(sheet->CurrentItemColor(), 1, zvpsSolid);
    canvas.SetBrush(clNone, zvbsClear);
    // The mark of the current item lies one pixel outside the whole box, outer spacing included,
    // so it does not cover the border.
    canvas.Rectangle({SaturateInt(x - 1), SaturateInt(y - 1), SaturateInt(x + w + 1), SaturateInt(y + t + 1)});
  }
  if (Hidden)
    DrawHiddenTextMark(canvas, x, SaturateInt(x + w), SaturateInt(y + t + 1),
                       sheet ? sheet->TextStyleColor(0) : clBlack);
}

// Shared start of the records. lineCount covers the lines after the header, and the tail comes
// from the virtual MakeZVFHeaderTail.
void TZVRectItemInfo::WriteRecordHeader(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, int paraNo,
                                        int lineCount, int saveMode) const {
  AnsiString tail;
  MakeZVFHeaderTail(zvData, tail);
  WriteZVFItemHeader(stream, StyleNo, lineCount, ZVFItemParaField(zvData, paraNo, forceContinuePara),
                     ZVFItemOptions(ItemOptions, forceContinuePara), saveMode, Tag, tail);
}

// Draws inside the outer spacing, which stays unpainted. grow widens the fill but not the border:
// with x 10, w 100, outer spacing 4 and grow 1, the fill runs from 13 to 107 and the border from
// 14 to 106.
void TZVRectItemInfo::DrawFrame(TZVCanvas& canvas, IZVStyleSheet* sheet, int64_t x, int64_t y, int64_t w, int64_t t,
                                TColor fill, TColor border, int64_t grow) {
  const int64_t h = Pixels(sheet, OuterHSpacing);
  const int64_t v = Pixels(sheet, OuterVSpacing);
  if (fill != clNone) {
    canvas.SetBrush(fill, zvbsSolid);
    canvas.FillRect({SaturateInt(x + h - grow), SaturateInt(y + v - grow), SaturateInt(x + w + grow - h),
                     SaturateInt(y + t + grow - v)});
  }
  // A border colour of clNone hides the border, but its width still counts in the extra space, so
  // the layout does not change.
  if (BorderWidth > 0 && border != clNone) {
    canvas.SetPen(border, Pixels(sheet, BorderWidth), zvpsInsideFrame);
    canvas.SetBrush(clNone, zvbsClear);
    canvas.Rectangle({SaturateInt(x + h), SaturateInt(y + v), SaturateInt(x + w - h), SaturateInt(y + t - v)});
    // Puts the pen back to width 1 so that a thick border does not thicken the lines drawn after
    // it.
    canvas.SetPen(border, 1, zvpsSolid);
  }
}

// Paints the frame for printing and returns the rectangle left for the content. clNone is kept out
// of the colour mapping because it means no colour at all.
TZVRect TZVRectItemInfo::PrintFrame(TZVCanvas& canvas, const TZVRect& box, TCustomZVData* zvData) {
  IZVStyleSheet* sheet = SheetOf(zvData);
  const TColor fill = BackgroundColor == clNone ? clNone : BackColorForMode(BackgroundColor, zvcmPrinterColor);
  const TColor border = BorderColor == clNone ? clNone : ColorForMode(BorderColor, zvcmPrinterColor);
  DrawFrame(canvas, sheet, box.Left, box.Top, int64_t(box.Right) - box.Left, int64_t(box.Bottom) - box.Top, fill,
            border, 0);
  const int64_t dx = Pixels(sheet, GetHorzExtraSpace(sheet)), dy = Pixels(sheet, GetVertExtraSpace(sheet));
  // When the extra space is larger than the box, the right and bottom edges stop at the left and
  // top ones. A box 100 wide with 60 on each side gives an empty rectangle at 60, not one running
  // backwards to 40.
  return {SaturateInt(box.Left + dx), SaturateInt(box.Top + dy), SaturateInt(std::max(box.Left + dx, box.Right - dx)),
          SaturateInt(std::max(box.Top + dy, box.Bottom - dy))};
}

int TZVRectItemInfo::ContentLeft(int x, IZVStyleSheet* sheet) const {
  return SaturateInt(int64_t(x) + Pixels(sheet, GetHorzExtraSpace(sheet)));
}

int TZVRectItemInfo::ContentTop(int y, IZVStyleSheet* sheet) const {
  return SaturateInt(int64_t(y) + Pixels(sheet, GetVertExtraSpace(sheet)));
}

// --- TZVGraphicItemInfo -------------------------------------------------------------------------------

TZVGraphicItemInfo::TZVGraphicItemInfo(TCustomZVData* zvData) : TZVRectItemInfo(zvData) { StyleNo = zvsPicture; }

// Takes over the graphic, which may be null. Image is a raw pointer because it can also point to a
// lent picture, so FOwnsImage, not the pointer, tells whether the item deletes it.
TZVGraphicItemInfo::TZVGraphicItemInfo(TCustomZVData* zvData, TZVVAlign vAlign, std::unique_ptr<TGraphic> graphic)
    : TZVGraphicItemInfo(zvData) {
  VAlign = vAlign;
  Image = graphic.release();
}

TZVGraphicItemInfo::~TZVGraphicItemInfo() {
  if (FOwnsImage) delete Image;
}

// Replaces the picture and takes ownership; null leaves the item without one. Shared is not
// touched: it is a saved property, and an item read with "shared" set still owns the picture it
// was given here.
void TZVGraphicItemInfo::SetImage(std::unique_ptr<TGraphic> graphic) {
  if (FOwnsImage) delete Image;
  Image = graphic.release();
  FOwnsImage = true;
}

// Lends a picture the item will not delete, so the caller must keep it alive for as long as the
// item points to it. A picture the item owned before is freed.
void TZVGraphicItemInfo::SetSharedImage(TGraphic* graphic) {
  if (FOwnsImage) delete Image;
  Image = graphic;
  FOwnsImage = false;
  Shared = true;
}

void TZVGraphicItemInfo::AssignProperties(const TCustomZVItemInfo& source) {
  if (auto* s = dynamic_cast<const TZVGraphicItemInfo*>(&source); s && s != this) {
    Alt = s->Alt;
    Resizable = s->Resizable;
    ImageFileName = s->ImageFileName;
    ImageWidth = s->ImageWidth;
    ImageHeight = s->ImageHeight;
    NoHTMLImageSize = s->NoHTMLImageSize;
    // Both copies are made before SetImage frees the present picture, so an exception while
    // copying leaves that picture in place.
    std::unique_ptr<TGraphic> image = s->Image ? CopyGraphic(*s->Image) : nullptr;
    std::unique_ptr<TGraphic> copy = s->ImageCopy ? CopyGraphic(*s->ImageCopy) : nullptr;
    // The copy is owned by this item even when the source only borrowed its picture; Shared is
    // then carried over as a plain flag.
    SetImage(std::move(image));
    Shared = s->Shared;
    ImageCopy = std::move(copy);
  }
  TZVRectItemInfo::AssignProperties(source);
}

// An explicit width is in the sheet's units; without one the picture's own pixel width is used.
// Width and height are decided separately, so setting only ImageWidth keeps the natural height and
// changes the proportions.
int TZVGraphicItemInfo::GetContentWidth(IZVStyleSheet* sheet) const {
  if (ImageWidth > 0) return Pixels(sheet, ImageWidth);
  return Image ? Image->GetWidth() : 0;
}

int TZVGraphicItemInfo::GetContentHeight(IZVStyleSheet* sheet) const {
  if (ImageHeight > 0) return Pixels(sheet, ImageHeight);
  return Image ? Image->GetHeight() : 0;
}

int TZVGraphicItemInfo::GetScaledContentWidth(IZVStyleSheet* sheet, const TZVDeviceRatio* ratio) const {
  return ScaleX(GetContentWidth(sheet), ratio);
}

int TZVGraphicItemInfo::GetScaledContentHeight(IZVStyleSheet* sheet, const TZVDeviceRatio* ratio) const {
  return ScaleY(GetContentHeight(sheet), ratio);
}

// A picture cannot be broken across lines, so the narrowest line that holds it is its full scaled
// width with the extra space.
int TZVGraphicItemInfo::GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const {
  return GetScaledTotalWidth(SheetOf(zvData), ratio);
}

bool TZVGraphicItemInfo::HasTrait(uint8_t n) const {
  switch (n) {
  case 2: return Image != nullptr;
  case 4: return true;
  // Icons never have this trait, whatever Resizable says.
  case 8: return Image && !dynamic_cast<const TIcon*>(Image) && Resizable;
  case 9: return Animator != nullptr;
  default: return TZVRectItemInfo::HasTrait(n);
  }
}

bool TZVGraphicItemInfo::HasStyleTrait(uint8_t n, IZVStyleSheet* sheet) const {
  if (n == 0) return true;
  // An item without a picture also answers true, since the cast of a null pointer gives null.
  if (n == 1) return !dynamic_cast<const TMetafile*>(Image);
  return TZVRectItemInfo::HasStyleTrait(n, sheet);
}

// The transparency properties belong to the bitmap itself, so they are refused while the item
// holds no bitmap. This is why a record with a body names the picture class before its extras: the
// object must exist when they are applied.
bool TZVGraphicItemInfo::SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) {
  auto* bitmap = dynamic_cast<TBitmap*>(Image);
  switch (prop) {
  // Zero or less is accepted and means the picture's own size, as in GetContentWidth.
  case zvxiWidth: ImageWidth = value; return true;
  case zvxiHeight: ImageHeight = value; return true;
  case zvxiTransparent:
    if (!bitmap) return false;
    bitmap->SetTransparent(value != 0);
    return true;
  case zvxiTransparentMode:
    if (!bitmap) return false;
    bitmap->TransparentMode = value ? TBitmap::tmFixed : TBitmap::tmAuto;
    return true;
  case zvxiTransparentColor:
    if (!bitmap) return false;
    bitmap->TransparentColor = value;
    return true;
  case zvxiMinHeightOnPage: MinHeightOnPage = value; return true;
  case zvxiResizable: Resizable = value != 0; return true;
  case zvxiNoHTMLImageSize: NoHTMLImageSize = value != 0; return true;
  case zvxiAnimationInterval: AnimationInterval = value; return true;
  // Sets the flag alone. Ownership stays with FOwnsImage, so a value from a file cannot make the
  // item leak its picture.
  case zvxiShared: Shared = value != 0; return true;
  default: return TZVRectItemInfo::SetExtraIntProperty(prop, value);
  }
}

bool TZVGraphicItemInfo::GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const {
  auto* bitmap = dynamic_cast<const TBitmap*>(Image);
  switch (prop) {
  case zvxiWidth: value = ImageWidth; return true;
  case zvxiHeight: value = ImageHeight; return true;
  case zvxiTransparent:
    if (!bitmap) return false;
    value = bitmap->GetTransparent();
    return true;
  case zvxiTransparentMode:
    if (!bitmap) return false;
    value = bitmap->TransparentMode;
    return true;
  case zvxiTransparentColor:
    if (!bitmap) return false;
    value = bitmap->TransparentColor;
    return true;
  case zvxiMinHeightOnPage: value = MinHeightOnPage; return true;
  case zvxiResizable: value = Resizable; return true;
  case zvxiNoHTMLImageSize: value = NoHTMLImageSize; return true;
  case zvxiAnimationInterval: value = AnimationInterval; return true;
  case zvxiShared: value = Shared; return true;
  default: return TZVRectItemInfo::GetExtraIntProperty(prop, value);
  }
}

bool TZVGraphicItemInfo::SetExtraStrProperty(TZVItemExtraStrProp prop, const UnicodeString& value) {
  if (prop == zvxsAlt) Alt = value;
  else if (prop == zvxsFileName) ImageFileName = value;
  else return TZVRectItemInfo::SetExtraStrProperty(prop, value);
  return true;
}

bool TZVGraphicItemInfo::GetExtraStrProperty(TZVItemExtraStrProp prop, UnicodeString& value) const {
  if (prop == zvxsAlt) value = Alt;
  else if (prop == zvxsFileName) value = ImageFileName;
  else return TZVRectItemInfo::GetExtraStrProperty(prop, value);
  return true;
}

void TZVGraphicItemInfo::ConvertToUnits(uint8_t newUnits, IZVStyleSheet* sheet, bool recursive) {
  TZVRectItemInfo::ConvertToUnits(newUnits, sheet, recursive);
  if (!sheet) return;
  ImageWidth = sheet->ConvertLengthToUnits(ImageWidth, static_cast<TZVStyleUnits>(newUnits));
  ImageHeight = sheet->ConvertLengthToUnits(ImageHeight, static_cast<TZVStyleUnits>(newUnits));
}

// The palette copy and the animator can be made again from Image, so an undo record keeps only the
// picture itself.
void TZVGraphicItemInfo::MovingToUndoList(int itemNo, TCustomZVData* zvData) {
  ImageCopy.reset();
  Animator.reset();
  TZVRectItemInfo::MovingToUndoList(itemNo, zvData);
}

// Makes the animators. While it is empty, UpdateAnimator leaves a formatted document's pictures
// without one.
TZVAnimatorFactory ZVAnimatorFactory;

// Moves a running animator from the item being replaced to this one, so the animation goes on
// instead of starting again. The source is changed in spite of its const reference: it loses its
// animator. An item that already has one keeps it.
void TZVGraphicItemInfo::AdoptRuntimeState(const TCustomZVItemInfo& source, TCustomZVData* zvData) {
  auto* s = dynamic_cast<TZVGraphicItemInfo*>(const_cast<TCustomZVItemInfo*>(&source));
  if (Animator || !s || s == this || !s->Animator) return;
  Animator = std::move(s->Animator);
  // The animator still points to its former item; this must be reset before UpdateAnimator hands
  // it to the factory.
  Animator->Item = this;
  UpdateAnimator(zvData);
}

void TZVGraphicItemInfo::UpdateAnimator(TCustomZVData* zvData) {
  if (!zvData || !zvData->FormatFlag()) return; // only a formatted document animates
  // The factory receives the present animator and owns it from then on. It returns the one to use,
  // or null when the picture needs none.
  Animator = ZVAnimatorFactory ? ZVAnimatorFactory(*this, zvData, std::move(Animator)) : nullptr;
  if (Animator) Animator->Item = this;
}

void TZVGraphicItemInfo::AdaptToPalette(int action, bool forceRecreate, const void* entries, const void* palette) {
  const bool copyMode = action == zvpaCreateCopies || action == zvpaCreateCopiesEx;
  // An existing copy survives only when copies are wanted and no rebuild is forced; any other
  // action drops it, so the original is shown again.
  if (!copyMode || forceRecreate) ImageCopy.reset();
  HPALETTE pal;
  if (palette)
    pal = *static_cast<const HPALETTE*>(palette);
  else if (entries)
    pal = CreatePalette(*static_cast<const TZVLogPalette*>(entries));
  if (!pal || !Image) return;
  // This action changes the item's own picture, whereas the copy modes below leave Image as it is
  // and put the palette on ImageCopy.
  if (action == zvpaAssignPalette) Image->SetPalette(pal);
  if (copyMode && !ImageCopy) {
    std::unique_ptr<TGraphic> copy;
    // In the extended mode a JPEG is copied as a plain bitmap of its decoded pixels, and the
    // palette is set on that bitmap.
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(Image); jpeg && action == zvpaCreateCopiesEx) {
      auto bitmap = std::make_unique<TBitmap>();
      bitmap->Assign(jpeg->Bitmap());
      copy = std::move(bitmap);
    } else {
      copy = CopyGraphic(*Image);
    }
    if (!copy) return; // a picture that cannot be copied is shown as it is
    copy->SetPalette(pal);
    ImageCopy = std::move(copy);
  }
}

// Returns a record that can hold several page parts only for a picture that may be cut: not a
// metafile, MinHeightOnPage above zero, and shown at its natural height. The last condition
// matters because the parts are measured in the picture's own rows, as RenderForPrinting uses
// them.
std::unique_ptr<TZVDrawItem> TZVGraphicItemInfo::NewDrawItemRecord(TCustomZVData* zvData, int paraStyle,
                                                                   const TZVDeviceRatio* ratio) {
  IZVStyleSheet* sheet = SheetOf(zvData);
  const bool unscaled = ImageHeight <= 0 || (Image && Pixels(sheet, ImageHeight) == Image->GetHeight());
  if (Image && HasStyleTrait(1, sheet) && MinHeightOnPage > 0 && unscaled)
    return std::make_unique<TZVMultiImagePrintInfo>(GetScaledTotalWidth(sheet, ratio),
                                                    GetScaledTotalHeight(sheet, ratio));
  return TZVRectItemInfo::NewDrawItemRecord(zvData, paraStyle, ratio);
}

// Draws the picture, or one page part of it, into the bitmap. False means there was no picture; a
// picture that fails to draw still gives true, with the bitmap left as prepared.
bool TZVGraphicItemInfo::RenderForPrinting(TZVPrintBitmap& bitmap, bool useCopy, uint8_t, int partIndex,
                                           TZVDrawItem* drawRecord, TCustomZVData*) {
  const TGraphic* picture = useCopy && ImageCopy ? ImageCopy.get() : Image;
  if (!picture) return false; // nothing to render
  // Stays null when the record is of another kind or the index is out of range, and the picture is
  // then stretched over the whole bitmap.
  const TZVImagePrintPart* part = nullptr;
  if (auto* multi = dynamic_cast<TZVMultiImagePrintInfo*>(drawRecord);
      multi && partIndex >= 0 && partIndex < static_cast<int>(multi->Parts.size()))
    part = &multi->Parts[static_cast<size_t>(partIndex)];
  const int pw = picture->GetWidth(), ph = picture->GetHeight();
  TZVCanvas& canvas = bitmap.Canvas();
  // Without a background colour the bitmap grows to the picture's natural size. For a part only
  // the width may grow, since the height is the height of that part.
  if (BackgroundColor == clNone) {
    if (bitmap.Width() < pw || (!part && bitmap.Height() < ph)) {
      // A transparent picture shows what the bitmap held; any other covers a white ground.
      const bool keep = picture->GetTransparent();
      bitmap.SetSize(std::max(bitmap.Width(), pw), part ? bitmap.Height() : std::max(bitmap.Height(), ph), keep);
      if (!keep) {
        canvas.SetBrush(clWhite, zvbsSolid);
        canvas.FillRect(TZVRect{0, 0, bitmap.Width(), bitmap.Height()});
      }
    }
  } else {
    canvas.SetBrush(BackgroundColor, zvbsSolid);
    canvas.FillRect(TZVRect{0, 0, bitmap.Width(), bitmap.Height()});
  }
  // A part is drawn by moving the full picture up until its first row reaches the top. With a
  // height of 300 and ImageTop 120 the target runs from -120 to 180, so row 120 lands on row 0 and
  // the bitmap's edge cuts off the rest.
  const TZVRect dest = part ? TZVRect{0, -part->ImageTop, bitmap.Width(), SaturateInt(int64_t{ph} - part->ImageTop)}
                            : TZVRect{0, 0, bitmap.Width(), bitmap.Height()};
  try {
    canvas.DrawPicture(dest, *picture);
  } catch (const Exception&) {
    // A picture that cannot be drawn leaves the bitmap as prepared.
  }
  return true;
}

// Prints straight to the canvas, with the content size in device units. The clip keeps the picture
// within its content rectangle, and a drawing error is swallowed so that RestoreState is still
// reached and the clip does not affect later items.
void TZVGraphicItemInfo::PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem*,
                                       const TZVDeviceRatio* ratio) {
  const TGraphic* picture = ShownPicture();
  if (!picture) return;
  IZVStyleSheet* sheet = SheetOf(zvData);
  const int w = GetScaledContentWidth(sheet, ratio), h = GetScaledContentHeight(sheet, ratio);
  // The extra space in device units is what the scaled box holds beyond the scaled content.
  const int64_t hx = (int64_t{GetScaledTotalWidth(sheet, ratio)} - w) / 2;
  const int64_t vx = (int64_t{GetScaledTotalHeight(sheet, ratio)} - h) / 2;
  const int left = SaturateInt(x + hx), top = SaturateInt(y + vx);
  const TZVRect content{left, top, SaturateInt(int64_t{left} + w), SaturateInt(int64_t{top} + h)};
  canvas.SaveState();
  try {
    canvas.IntersectClip(content);
    canvas.DrawPicture(content, *picture);
  } catch (const Exception&) {
  }
  canvas.RestoreState();
}

namespace {

// Gives the bitmap only if it is transparent. The line count and the writer both ask this one
// function, so they agree on whether the transparency lines exist.
const TBitmap* TransparentBitmap(const TGraphic* image) {
  auto* bitmap = dynamic_cast<const TBitmap*>(image);
  return bitmap && bitmap->GetTransparent() ? bitmap : nullptr;
}

} // namespace

// Must match WriteZVFExtras below line for line, as in the base class.
int TZVGraphicItemInfo::GetZVFExtraCount() const {
  int n = TZVRectItemInfo::GetZVFExtraCount() + !Resizable + (ImageWidth > 0) + (ImageHeight > 0) +
          (MinHeightOnPage > 0) + NoHTMLImageSize + (AnimationInterval > 0) + Shared + !ImageFileName.empty() +
          !Alt.empty();
  // A transparent bitmap adds two lines, the flag and the mode, and a third for the colour when
  // the mode is fixed.
  if (const TBitmap* b = TransparentBitmap(Image)) n += 2 + (b->TransparentMode == TBitmap::tmFixed);
  return n;
}

void TZVGraphicItemInfo::WriteZVFExtras(TStream& stream) const {
  TZVRectItemInfo::WriteZVFExtras(stream);
  if (!Resizable) WriteExtraIntLine(stream, zvxiResizable, 0);
  if (ImageWidth > 0) WriteExtraIntLine(stream, zvxiWidth, ImageWidth);
  if (ImageHeight > 0) WriteExtraIntLine(stream, zvxiHeight, ImageHeight);
  if (MinHeightOnPage > 0) WriteExtraIntLine(stream, zvxiMinHeightOnPage, MinHeightOnPage);
  if (NoHTMLImageSize) WriteExtraIntLine(stream, zvxiNoHTMLImageSize, 1);
  if (AnimationInterval > 0) WriteExtraIntLine(stream, zvxiAnimationInterval, AnimationInterval);
  if (Shared) WriteExtraIntLine(stream, zvxiShared, 1);
  if (const TBitmap* b = TransparentBitmap(Image)) {
    WriteExtraIntLine(stream, zvxiTransparent, 1);
    WriteExtraIntLine(stream, zvxiTransparentMode, b->TransparentMode);
    if (b->TransparentMode == TBitmap::tmFixed) WriteExtraIntLine(stream, zvxiTransparentColor, b->TransparentColor);
  }
  if (!ImageFileName.empty()) WriteExtraStrLine(stream, zvxsFileName, ImageFileName);
  if (!Alt.empty()) WriteExtraStrLine(stream, zvxsAlt, Alt);
}

// Writes the class name, the extras and the picture data. The extras are those of the item, not of
// the picture passed in, so the number of lines is the same when a substitute picture is written.
void TZVGraphicItemInfo::WriteBody(TStream& stream, const TGraphic& picture, int saveMode) const {
  WriteLineToStream(stream, UnicodeToAnsi(picture.ClassName()));
  WriteZVFExtras(stream);
  if (saveMode == 2)
    ZVFWriteSizedPicture(stream, picture);
  else
    WriteLineToStream(stream, ZVFPictureToHex(picture));
}

void TZVGraphicItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void*,
                                  const TZVRawByteString& name, int paraNo, int) {
  const TZVFOptions options = ZVFOptionsOf(zvData);
  const bool bodies = options & zvfoSavePicturesBody;
  // Mode 1 stores no picture data, mode 2 stores raw bytes and mode 0 hexadecimal text;
  // ParseZVFLine branches on the same numbers.
  const int saveMode = !bodies ? 1 : (options & zvfoSaveBinary) ? 2 : 0;
  // Besides the extras, a record with a body has three lines: name, class and data. Without a body
  // only the name is added. Two extras thus give a count of 5 or 3.
  WriteRecordHeader(stream, zvData, forceContinuePara, paraNo, GetZVFExtraCount() + (bodies ? 3 : 1), saveMode);
  WriteLineToStream(stream, name);
  if (!bodies) {
    WriteZVFExtras(stream);
    return;
  }
  // Remembered so that a half-written body can be taken back; the header and name before it stay
  // valid.
  const int64_t start = stream.GetPosition();
  try {
    // A missing picture goes through the same fallback as one that fails to save.
    if (!Image) throw EInvalidGraphic(u"No picture to save");
    WriteBody(stream, *Image, saveMode);
  } catch (const Exception&) {
    // The record keeps its line count: the sheet's invalid picture takes the place of the one that failed.
    if (stream.GetPosition() == stream.GetSize()) stream.SetSize(start);
    stream.SetPosition(start);
    // Without a sheet or an invalid picture in it, an empty bitmap fills the place, so the record
    // still has its class and data lines.
    const TGraphic* invalid = SheetOf(zvData) ? SheetOf(zvData)->InvalidPicture() : nullptr;
    const TBitmap empty;
    WriteBody(stream, invalid ? *invalid : empty, saveMode);
  }
}

// Called once for each line after the header, with lineNo counting from 0. Returning false rejects
// the record. The order is name, class, extras, data; mode 1 has only the name and extras, and its
// picture is asked from the host by name.
bool TZVGraphicItemInfo::ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool, bool utf8Strings,
                                      int& readState, int& readMode, AnsiString& name, int lineCount, int lineNo,
                                      int& saveMode) {
  const bool last = lineNo == lineCount - 1;
  if (saveMode == 1) {
    if (lineNo == 0)
      name = line;
    else
      ParseItemExtraLine(*this, line, utf8Strings);
    // The host's answer (nil allowed) becomes the item's picture.
    if (last && zvData) SetImage(std::unique_ptr<TGraphic>(zvData->AskZVFPicture(AnsiToUnicode(name), this, -1, -1)));
    return true;
  }
  if (saveMode != 0 && saveMode != 2) return false;
  if (lineNo == 0) {
    name = line;
  } else if (lineNo == 1) {
    const UnicodeString className = AnsiToUnicode(line);
    std::unique_ptr<TGraphic> picture;
    // Only registered classes may be created from a name found in a file.
    if (IsGraphicClassRegistered(className) && CreateGraphicHook) picture = CreateGraphicHook(className);
    // An unknown class adds a warning, and the record is rejected unless the options say to ignore
    // it. If ignored, the item stays without a picture and the remaining lines are still consumed.
    if (!picture) {
      AddLoadWarning(zvData, zvlwUnknownPicFmt);
      if (!(ZVFOptionsOf(zvData) & zvfoIgnoreUnknownPicFmt)) return false;
    } else if (!dynamic_cast<TBitmap*>(picture.get())) {
      // Pictures other than bitmaps are made transparent at once. A bitmap gets its transparency
      // from the extras that follow.
      picture->SetTransparent(true);
    }
    SetImage(std::move(picture));
  } else if (last) {
    // Set before the data is decoded, so the reader's state is the same whether the picture loads,
    // is skipped or is replaced.
    readState = 2;
    // The class was unknown and ignored, so there is no object to load the data into; the line is
    // passed over.
    if (!Image) return true;
    try {
      if (saveMode == 2)
        ZVFLoadPictureBytes(line, *Image);
      else if (!ZVFLoadPictureHex(line, *Image))
        return false;
      // A metafile that is not enhanced and came without a units-per-inch value would have no
      // scale, so it is given one.
      if (auto* wmf = dynamic_cast<TMetafile*>(Image); wmf && !wmf->GetEnhanced() && wmf->GetInch() == 0)
        wmf->SetInch(1440);
    } catch (const Exception&) {
      // Data that raises does not fail the load: the item stays, shows a copy of the sheet's
      // invalid picture if there is one, and a warning is recorded. Malformed hexadecimal, in
      // contrast, returns false above.
      const TGraphic* invalid = SheetOf(zvData) ? SheetOf(zvData)->InvalidPicture() : nullptr;
      std::unique_ptr<TGraphic> replacement;
      try {
        if (invalid) replacement = CopyGraphic(*invalid);
      } catch (const Exception&) {
        // A sheet whose invalid picture cannot be copied leaves the item without one; it is dropped.
      }
      SetImage(std::move(replacement));
      AddLoadWarning(zvData, zvlwInvalidPicture);
    }
    return true;
  } else {
    ParseItemExtraLine(*this, line, utf8Strings);
  }
  if (saveMode == 2 && lineNo >= 1 && lineCount == lineNo + 2) readMode = 1;
  return true;
}

// Paints the box through the base class, then the picture or its animation clipped to the content
// rectangle. The content size is computed from the item and not taken from the draw record.
void TZVGraphicItemInfo::PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
                                 TZVCanvas& canvas) {
  TZVRectItemInfo::PaintAt(x, y, zvData, drawItem, drawState, canvas);
  const TGraphic* picture = ShownPicture();
  if (!picture) return;
  IZVStyleSheet* sheet = SheetOf(zvData);
  const int left = ContentLeft(x, sheet), top = ContentTop(y, sheet);
  const TZVRect content{left, top, SaturateInt(int64_t(left) + GetContentWidth(sheet)),
                        SaturateInt(int64_t(top) + GetContentHeight(sheet))};
  canvas.SaveState();
  try {
    canvas.IntersectClip(content);
    if (Animator)
      Animator->Draw(canvas, content);
    else
      canvas.DrawPicture(content, *picture);
  } catch (const Exception&) {
    // A picture that cannot be drawn leaves its box empty.
  }
  // Reached after a drawing error too, so the clip is not left on the canvas for the next item.
  canvas.RestoreState();
}

// --- TZVHotGraphicItemInfo ----------------------------------------------------------------------------

TZVHotGraphicItemInfo::TZVHotGraphicItemInfo(TCustomZVData* zvData) : TZVGraphicItemInfo(zvData) {
  // The base constructor has already set the plain picture style, so it is replaced here, after
  // the base part is built.
  StyleNo = zvsHotPicture;
}

TZVHotGraphicItemInfo::TZVHotGraphicItemInfo(TCustomZVData* zvData, TZVVAlign vAlign, std::unique_ptr<TGraphic> graphic)
    : TZVGraphicItemInfo(zvData, vAlign, std::move(graphic)) {
  StyleNo = zvsHotPicture;
}

bool TZVHotGraphicItemInfo::HasStyleTrait(uint8_t n, IZVStyleSheet* sheet) const {
  // These style traits hold for every hot picture, whatever the sheet says; the others are those
  // of a plain picture.
  if (n == 2 || n == 3 || n == 5) return true;
  return TZVGraphicItemInfo::HasStyleTrait(n, sheet);
}

void TZVHotGraphicItemInfo::ExecuteJump(TCustomZVData* zvData) {
  // JumpIndex is relative to the document's own links, and adding FirstLinkNumber gives the number
  // passed on: first number 10 and index 3 give 13.
  if (zvData) zvData->ExecuteItemJump(zvData->FirstLinkNumber + JumpIndex);
}

} // namespace qzr
