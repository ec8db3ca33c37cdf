/*
 * Handles a short text item whose size is measured on a canvas and cached. Setters, loading, and
 * style or unit conversion clear SizeIsValid, and the next size query, layout or paint call
 * measures again through UpdateSize. Painting and printing both end in DrawLabelText, the first
 * with the cached pixel size, the second with the box that AdjustToDocWidth put into the draw
 * item. The saved record is a fixed run of lines followed by optional extras, and the reader tells
 * the lines apart by number alone, so writer and reader must keep one order.
 */
#include "document/model/ZVLabelItem.h"

#include "document/model/CZVData.h"
#include "document/graphics/ZVCanvas.h"
#include "document/base/ZVFMisc.h"
#include "document/base/ZVFuncs.h"
#include "document/base/ZVStyleSheet.h"
#include "document/base/ZVUni.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace qzr {

namespace {
// The document's state bit by which its lengths follow a resolution of their own.
constexpr uint16_t kCustomResolutionBit = 0x800;
} // namespace

TZVLabelItemInfo::TZVLabelItemInfo(TCustomZVData* zvData) : TZVRectItemInfo(zvData) {
  StyleNo = zvsLabel;
  OwnerData = zvData;
  // Sampled here and again in Inserted, since the label may end up in another document than the
  // one it was built for.
  UsesCustomResolution = zvData && (zvData->GetStateBits() & kCustomResolutionBit);
}

// Writes the fields directly: nothing has been measured yet, and the virtual SetTextStyleNo would
// not reach a derived override from a constructor.
TZVLabelItemInfo::TZVLabelItemInfo(TCustomZVData* zvData, int textStyleNo, const UnicodeString& text)
    : TZVLabelItemInfo(zvData) {
  VAlign = zvvaBaseline;
  TextStyleNo = textStyleNo;
  LabelText = text;
}

void TZVLabelItemInfo::SetTextStyleNo(int value) {
  TextStyleNo = value;
  SizeIsValid = false;
}

void TZVLabelItemInfo::SetLabelText(const UnicodeString& text) {
  LabelText = text;
  SizeIsValid = false;
}

void TZVLabelItemInfo::SetMinimumWidth(int value) {
  MinimumWidth = value;
  SizeIsValid = false;
}

void TZVLabelItemInfo::AssignProperties(const TCustomZVItemInfo& source) {
  // Another kind of item has no label fields to give; its common properties still go through the
  // base class below.
  if (auto* s = dynamic_cast<const TZVLabelItemInfo*>(&source)) {
    TextStyleNo = s->TextStyleNo;
    LabelText = s->LabelText;
    KeepTextStyle = s->KeepTextStyle;
    MinimumWidth = s->MinimumWidth;
    TextAlignment = s->TextAlignment;
    HoverCursor = s->HoverCursor;
    SizeIsValid = false;
  }
  TZVRectItemInfo::AssignProperties(source);
}

void TZVLabelItemInfo::FinishLoading(TZVLoadFormat format) {
  TZVRectItemInfo::FinishLoading(format);
  SizeIsValid = false;
}

bool TZVLabelItemInfo::HasTrait(uint8_t n) const {
  if (n == 4 || n == 5 || n == 6) return true;
  // Follows ApplyStyleConversion: a label that keeps its text style answers false here and is left
  // alone there.
  if (n == 13) return !KeepTextStyle;
  return TZVRectItemInfo::HasTrait(n);
}

bool TZVLabelItemInfo::HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const {
  // The style number can come from a file, so it is checked before the sheet is asked; one out of
  // range has no jump and no hover effects.
  const bool valid = styleSheet && TextStyleNo >= 0 && TextStyleNo < styleSheet->TextStyleCount();
  switch (n) {
    case 0:
      return styleSheet && styleSheet->GetFieldHighlightType() == 1; // zvfhCurrent
    case 1:
      return false;
    case 2:
    case 3:
    case 5:
      return valid && styleSheet->TextStyleIsJump(TextStyleNo);
    case 4:
      return valid && styleSheet->TextStyleIsJump(TextStyleNo) && styleSheet->TextStyleHasHoverEffects(TextStyleNo);
    case 6:
      return true;
    default:
      return TZVRectItemInfo::HasStyleTrait(n, styleSheet);
  }
}

void TZVLabelItemInfo::UpdateSize(TZVCanvas* canvas) {
  IZVStyleSheet* sheet = SheetOf(OwnerData);
  // Without a canvas from the caller the sheet's own is used. With neither, the method leaves the
  // cache as it was, and a later call can try again.
  if (!canvas && sheet) canvas = sheet->GraphicInterface();
  if (!canvas) return;
  if (sheet) sheet->ApplyTextStyle(*canvas, TextStyleNo);
  const TZVTextMetric tm = canvas->GetTextMetrics();
  int height = tm.Height;
  BaselineShift = 0;
  // Trimming shortens the box and lifts the text by the same amount. With Height 20 and
  // InternalLeading 4, the label is 16 high and PaintAt starts drawing at y - 4.
  if (TrimInternalLeading) {
    height -= tm.InternalLeading;
    BaselineShift = -tm.InternalLeading;
  }
  int width = canvas->TextExtent(LabelText).cx;
  // The minimum is kept in sheet units, so it is converted before the comparison. It can only
  // widen: with a minimum of 50 pixels, a text of 30 gives 50 and one of 80 stays 80.
  if (MinimumWidth > 0) width = std::max(width, LengthToPixels(sheet, MinimumWidth));
  MeasuredWidth = width;
  MeasuredHeight = height;
  MeasuredDescent = tm.Descent;
  SizeIsValid = true;
  // PaintAt compares this with its own canvas and measures again on a different one, whose font
  // metrics may not agree.
  FMeasuredOn = canvas;
}

int TZVLabelItemInfo::GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const {
  // The layout asks for the narrowest line before it sizes the item: a label not measured yet is now.
  if (!SizeIsValid) const_cast<TZVLabelItemInfo*>(this)->UpdateSize(nullptr);
  const int minimum = LengthToPixels(SheetOf(zvData ? zvData : OwnerData), MinimumWidth);
  return std::max(ratio ? ScaleX(MeasuredWidth, ratio) : MeasuredWidth, minimum);
}

int TZVLabelItemInfo::GetTotalWidth(IZVStyleSheet*) const {
  // A const query may have to fill the cache, hence the cast. If no canvas can be found, the last
  // stored width is returned, which is 0 at first.
  if (!SizeIsValid) const_cast<TZVLabelItemInfo*>(this)->UpdateSize(nullptr);
  return MeasuredWidth;
}

int TZVLabelItemInfo::GetTotalHeight(IZVStyleSheet*) const {
  if (!SizeIsValid) const_cast<TZVLabelItemInfo*>(this)->UpdateSize(nullptr);
  return MeasuredHeight;
}

void TZVLabelItemInfo::PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem*, uint32_t drawState,
                               TZVCanvas& canvas) {
  if (!SizeIsValid || FMeasuredOn != &canvas) UpdateSize(&canvas);
  // Added in 64 bits and then saturated, so a position near the int limits is clamped instead of
  // overflowing.
  const int top = SaturateInt(int64_t{y} + BaselineShift);
  DrawLabelText(canvas, x, top, SaturateInt(int64_t{x} + MeasuredWidth), SaturateInt(int64_t{top} + MeasuredHeight),
                zvData, LabelText, drawState);
}

namespace {
// The text draw state of an item's draw state.
uint16_t TextDrawState(uint32_t drawState) {
  uint16_t ds = 0;
  if (drawState & zvdsSelected) ds |= zvtsSelected;
  if (drawState & zvdsHover) ds |= zvtsHover;
  if (drawState & zvdsFocused) ds |= zvtsControlFocused;
  return ds;
}
} // namespace

// The order of steps matters. Applying the style sets the font, so the change for hidden text must
// follow it; the highlight may replace the style's back colour, so it is settled before the box is
// filled; the text goes on top of the fill.
void TZVLabelItemInfo::DrawLabelText(TZVCanvas& canvas, int left, int top, int right, int bottom,
                                     TCustomZVData* zvData, const UnicodeString& text, uint32_t drawState) {
  IZVStyleSheet* sheet = SheetOf(zvData ? zvData : OwnerData);
  const bool printing = (drawState & zvdsPrinting) != 0;
  TColor back = clNone;
  if (sheet) {
    sheet->ApplyTextStyle(canvas, TextStyleNo);
    back = sheet->ApplyTextStyleColors(canvas, TextStyleNo, TextDrawState(drawState), printing, 0);
  }
  if (Hidden) {
    TZVFont font = canvas.GetFont();
    font.Style &= static_cast<uint8_t>(~fsUnderline);
    canvas.SetFont(font);
  }
  const TZVRect box{left, top, right, bottom};
  if (!printing && sheet) {
    const uint8_t highlight = sheet->GetFieldHighlightType();
    // Type 2 colours the label at any time, type 1 only while it is the current item. Neither
    // applies in print, where the style's own back colour remains.
    if (highlight == 2 || (highlight == 1 && (drawState & zvdsCurrent))) back = sheet->GetFieldHighlightColor();
  }
  if (back != clNone) {
    canvas.SetBrush(back, zvbsSolid);
    canvas.FillRect(box);
  }
  canvas.SetTransparentText(true);
  const int textWidth = canvas.TextExtent(text).cx;
  const int64_t boxWidth = int64_t{right} - left;
  const bool bidi = sheet && sheet->TextStyleHasBiDiMode(TextStyleNo);
  // Text is either placed by alignment or has its character advances fitted to the box. Fitting is
  // for a label without a minimum width whose text measures differently here than in the layout,
  // for example 96 in a box of 100. Text with a BiDi mode is kept whole.
  if (MinimumWidth > 0 || boxWidth == textWidth || bidi || text.empty()) {
    // Without characters there is nothing to stretch: the empty text is drawn in place.
    int64_t x = left;
    // In a box from 10 to 110, a text 40 wide starts at 70 when right-aligned and at 40 when
    // centred. A text wider than the box starts left of it.
    if (TextAlignment == zvlaRight) x = int64_t{right} - textWidth;
    else if (TextAlignment == zvlaCenter) x = left + (boxWidth - textWidth) / 2;
    canvas.TextOut(SaturateInt(x), top, text);
  } else {
    std::vector<int> advances = canvas.GetCharacterAdvances(text);
    SpreadAdvances(advances, boxWidth);
    canvas.TextOutWithAdvances(left, top, text, advances);
  }
  if (Hidden && sheet) DrawHiddenTextMark(canvas, left, right, SaturateInt(int64_t{bottom} - 1), canvas.GetFont().Color);
}

void TZVLabelItemInfo::PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                                     const TZVDeviceRatio* ratio) {
  // Needed even with a draw item, because BaselineShift below is set only by UpdateSize.
  if (!SizeIsValid) UpdateSize(nullptr);
  const int width = drawItem ? drawItem->Width : ScaleX(MeasuredWidth, ratio);
  const int height = drawItem ? drawItem->Height : ScaleY(MeasuredHeight, ratio);
  const int top = SaturateInt(int64_t{y} + ScaleY(BaselineShift, ratio));
  DrawLabelText(canvas, x, top, SaturateInt(int64_t{x} + width), SaturateInt(int64_t{top} + height), zvData,
                GetDisplayText(), zvdsPrinting);
}

void TZVLabelItemInfo::AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                                        const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas,
                                        bool force) {
  leftOffset = 0;
  const bool differs = ratio && (ratio->X != 1.0 || ratio->Y != 1.0);
  // Measured again on the device: its fonts need not scale as the screen's do.
  if ((force || differs) && canvas && MeasureShownText(GetPrintText(), drawItem, descent, ratio, zvData, canvas)) return;
  // Reached without force on an unscaled device, or when there is no canvas to measure on; the
  // cached pixel size then serves unscaled.
  if (!SizeIsValid) UpdateSize(canvas);
  if (drawItem) {
    drawItem->Width = MeasuredWidth;
    drawItem->Height = MeasuredHeight;
  }
  descent = MeasuredDescent;
}

// Leaves the label's cache alone: the text may differ from LabelText and the canvas may be a
// printer's, so results go only to the draw item and descent.
bool TZVLabelItemInfo::MeasureShownText(const UnicodeString& text, TZVDrawItem* drawItem, int& descent,
                                        const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas) {
  IZVStyleSheet* sheet = SheetOf(zvData ? zvData : OwnerData);
  if (!canvas && sheet) canvas = sheet->GraphicInterface();
  if (!canvas) return false;
  if (sheet) sheet->ApplyTextStyle(*canvas, TextStyleNo);
  const TZVTextMetric tm = canvas->GetTextMetrics();
  int width = canvas->TextExtent(text).cx;
  if (MinimumWidth > 0) width = std::max(width, ScaleX(LengthToPixels(sheet, MinimumWidth), ratio));
  if (drawItem) {
    drawItem->Width = width;
    drawItem->Height = TrimInternalLeading ? SaturateInt(int64_t{tm.Height} - tm.InternalLeading) : tm.Height;
  }
  descent = tm.Descent;
  return true;
}

void TZVLabelItemInfo::ExecuteJump(TCustomZVData* zvData) {
  if (zvData && zvData->FormatFlag() && HasStyleTrait(2, zvData->GetStyleSheet()))
    zvData->ExecuteItemJump(zvData->FirstLinkNumber + JumpIndex);
}

bool TZVLabelItemInfo::HandleMouseMove(TCustomZVData* zvData, int itemNo, int x, int y) {
  // The base class runs first in every case; its answer counts only when there is no cursor to
  // show.
  const bool handled = TZVRectItemInfo::HandleMouseMove(zvData, itemNo, x, y);
  if (HoverCursor == 0 || !zvData) return handled;
  zvData->ShowItemCursor(HoverCursor);
  return true;
}

void TZVLabelItemInfo::ApplyStyleConversion(TCustomZVData* zvData, int, int userData, bool) {
  if (KeepTextStyle || !zvData) return;
  TextStyleNo = zvData->ConvertTextStyle(TextStyleNo, ParaNo, userData);
  SizeIsValid = false;
}

// The owner decides which style sheet measures the label, so it is replaced whenever the label
// enters a document. The call is virtual, which lets a derived item react to the change.
void TZVLabelItemInfo::Inserted(TCustomZVData* zvData, int itemNo) {
  SetParentZVData(zvData);
  UsesCustomResolution = zvData && (zvData->GetStateBits() & kCustomResolutionBit);
  TZVRectItemInfo::Inserted(zvData, itemNo);
}

void TZVLabelItemInfo::MovingToUndoList(int itemNo, TCustomZVData* zvData) {
  TZVRectItemInfo::MovingToUndoList(itemNo, zvData);
  SetParentZVData(zvData);
}

void TZVLabelItemInfo::MovingFromUndoList(int itemNo, TCustomZVData* zvData) {
  TZVRectItemInfo::MovingFromUndoList(itemNo, zvData);
  SetParentZVData(zvData);
}

// Must run before the marks become shifts: a style in range that is not marked here may be
// deleted, and RenumberStyles relies on this mark.
void TZVLabelItemInfo::FlagUsedStyles(TZVDeleteUnusedStylesData& data) const {
  TZVRectItemInfo::FlagUsedStyles(data);
  if (TextStyleNo >= 0 && TextStyleNo < data.UsedTextStyles.Count()) data.UsedTextStyles.Put(TextStyleNo, 1);
}

// By now UsedTextStyles holds shifts, 1 plus the deleted styles before each kept one. Marks 1, 0,
// 0, 1 became 1, 0, 0, 3, so style 3 turns into 3 + 1 - 3 = 1. If text styles are not processed,
// the mark of 1 remains and the number does not change.
void TZVLabelItemInfo::RenumberStyles(const TZVDeleteUnusedStylesData& data) {
  TZVRectItemInfo::RenumberStyles(data);
  if (TextStyleNo >= 0 && TextStyleNo < data.UsedTextStyles.Count())
    TextStyleNo = TextStyleNo + 1 - data.UsedTextStyles.Get(TextStyleNo);
}

void TZVLabelItemInfo::ConvertToUnits(uint8_t newUnits, IZVStyleSheet* styleSheet, bool recursive) {
  TZVRectItemInfo::ConvertToUnits(newUnits, styleSheet, recursive);
  if (styleSheet) MinimumWidth = styleSheet->ConvertLengthToUnits(MinimumWidth, static_cast<TZVStyleUnits>(newUnits));
  SizeIsValid = false;
}

// The record header announces this count, so it must grow by exactly the lines WriteZVFExtras
// adds; the flag counts as 0 or 1.
int TZVLabelItemInfo::GetZVFExtraCount() const { return TZVRectItemInfo::GetZVFExtraCount() + TrimInternalLeading; }

void TZVLabelItemInfo::WriteZVFExtras(TStream& stream) const {
  TZVRectItemInfo::WriteZVFExtras(stream);
  if (TrimInternalLeading) WriteLineToStream(stream, "removeinternalleading=1");
}

bool TZVLabelItemInfo::SetExtraCustomProperty(const AnsiString& name, const UnicodeString& value) {
  if (name != "removeinternalleading") return TZVRectItemInfo::SetExtraCustomProperty(name, value);
  TrimInternalLeading = value != u"0";
  SizeIsValid = false;
  return true;
}

// ParseStyleLine reads these four lines back by index 0 to 3, so their order and number are part
// of the format.
void TZVLabelItemInfo::WriteStyleLines(TStream& stream, TCustomZVData* zvData) const {
  const bool names = zvData && (zvData->GetZVFOptionFlags() & zvfoUseStyleNames);
  WriteLineToStream(stream, ZVFTextStyleField(SheetOf(zvData), names, TextStyleNo));
  WriteLineToStream(stream, std::to_string(MinimumWidth));
  WriteLineToStream(stream, std::to_string(TextAlignment));
  WriteLineToStream(stream, KeepTextStyle ? "protect" : "no-protect");
}

bool TZVLabelItemInfo::ParseStyleLine(int index, const AnsiString& line, TCustomZVData* zvData, bool utf8Strings) {
  std::string_view p = line;
  int32_t n = 0;
  switch (index) {
    case 0: {
      bool byName = false;
      if (!ZVFTakeTextStyleRef(SheetOf(zvData), p, n, byName, utf8Strings)) return false;
      TextStyleNo = n;
      break;
    }
    case 1:
      if (!ZVFTakeInteger(p, n)) return false;
      MinimumWidth = n;
      break;
    case 2:
      if (!ZVFTakeInteger(p, n)) return false;
      // An alignment the format does not know is drawn as left.
      TextAlignment = n >= zvlaLeft && n <= zvlaCenter ? static_cast<uint8_t>(n) : uint8_t(zvlaLeft);
      break;
    default:
      // Any other word means unprotected, so this line cannot fail the load.
      KeepTextStyle = line == "protect";
  }
  SizeIsValid = false;
  return true;
}

bool TZVLabelItemInfo::ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool, bool utf8Strings, int&,
                                    int&, AnsiString& name, int, int lineNo, int&) {
  if (lineNo == 0) {
    SetLabelText(ZVFDecodeString(line, utf8Strings));
  } else if (lineNo <= 4) {
    return ParseStyleLine(lineNo - 1, line, zvData, utf8Strings);
  } else if (lineNo == 5) {
    name = line;
    SetParentZVData(zvData);
  } else {
    ParseItemExtraLine(*this, line, utf8Strings);
  }
  return true;
}

void TZVLabelItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void*,
                                const TZVRawByteString& name, int paraNo, int) {
  // The 6 stands for the fixed lines: one text, four style lines and one name.
  WriteRecordHeader(stream, zvData, forceContinuePara, paraNo, 6 + GetZVFExtraCount(), 0);
  WriteLineToStream(stream, ZVFEncodeString(LabelText));
  WriteStyleLines(stream, zvData);
  WriteLineToStream(stream, name);
  WriteZVFExtras(stream);
}

void TZVLabelItemInfo::GetPlainText(int, TCustomZVData*, TZVRawByteString& text, int codePage, bool unicode, bool,
                                    const UnicodeString&, const TZVRawByteString&) {
  const TZVRawByteString raw = UnicodeToRawString(GetDisplayText());
  text = unicode ? raw : RawUnicodeToAnsi(codePage, raw);
}

} // namespace qzr
