#include "document/model/ZVLabelItem.h"

#include "document/model/CZVData.h"
#include "document/model/ZVCanvas.h"
#include "document/model/ZVFMisc.h"
#include "document/model/ZVStyleSheet.h"
#include "document/model/ZVUni.h"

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
  UsesCustomResolution = zvData && (zvData->GetStateBits() & kCustomResolutionBit);
}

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
  if (n == 13) return !KeepTextStyle;
  return TZVRectItemInfo::HasTrait(n);
}

bool TZVLabelItemInfo::HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const {
  const bool valid = styleSheet && TextStyleNo >= 0 && TextStyleNo < styleSheet->TextStyleCount();
  switch (n) {
    case 0:
      return false; // field highlighting of the current item belongs to the editor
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
  if (!canvas && sheet) canvas = sheet->GraphicInterface();
  if (!canvas) return;
  if (sheet) canvas->SetFont(sheet->TextStyleFont(TextStyleNo));
  const TZVTextMetric tm = canvas->GetTextMetrics();
  int height = tm.Height;
  BaselineShift = 0;
  if (TrimInternalLeading) {
    height -= tm.InternalLeading;
    BaselineShift = -tm.InternalLeading;
  }
  int width = canvas->TextExtent(LabelText).cx;
  if (MinimumWidth > 0) width = std::max(width, LengthToPixels(sheet, MinimumWidth));
  MeasuredWidth = width;
  MeasuredHeight = height;
  MeasuredDescent = tm.Descent;
  SizeIsValid = true;
  FMeasuredOn = canvas;
}

int TZVLabelItemInfo::GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const {
  const int minimum = LengthToPixels(SheetOf(zvData ? zvData : OwnerData), MinimumWidth);
  return std::max(ratio ? ScaleX(MeasuredWidth, ratio) : MeasuredWidth, minimum);
}

int TZVLabelItemInfo::GetTotalWidth(IZVStyleSheet*) const {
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
  DrawLabelText(canvas, x, y + BaselineShift, x + MeasuredWidth, y + BaselineShift + MeasuredHeight, zvData,
                LabelText, drawState);
}

void TZVLabelItemInfo::DrawLabelText(TZVCanvas& canvas, int left, int top, int right, int, TCustomZVData* zvData,
                                     const UnicodeString& text, uint32_t) {
  IZVStyleSheet* sheet = SheetOf(zvData ? zvData : OwnerData);
  TZVFont font = sheet ? sheet->TextStyleFont(TextStyleNo) : canvas.GetFont();
  if (Hidden) font.Style &= ~fsUnderline;
  canvas.SetFont(font);
  const TColor back = sheet ? sheet->TextStyleBackColor(TextStyleNo) : clNone;
  canvas.SetTransparentText(back == clNone);
  if (back != clNone) canvas.SetBrush(back, zvbsSolid);
  const int textWidth = canvas.TextExtent(text).cx;
  const int boxWidth = right - left;
  const int n = static_cast<int>(text.size());
  if (MinimumWidth > 0 || boxWidth == textWidth || n == 0) {
    // Without characters there is nothing to stretch: the empty text is drawn in place.
    int x = left;
    if (TextAlignment == zvlaRight) x = right - textWidth;
    else if (TextAlignment == zvlaCenter) x = left + (boxWidth - textWidth) / 2;
    canvas.TextOut(x, top, text);
  } else {
    std::vector<int> advances(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) advances[size_t(i)] = canvas.TextExtent(std::u16string_view(text).substr(size_t(i), 1)).cx;
    int extra = boxWidth - textWidth;
    if (std::abs(extra) >= n) {
      for (int& a : advances) a += extra / n;
      extra %= n;
    }
    for (int index = 0; extra != 0 && index < n;) {
      index += (n - index - 1) / (std::abs(extra) + 1);
      if (index >= n) break;
      advances[size_t(index)] += extra > 0 ? 1 : -1;
      extra += extra > 0 ? -1 : 1;
      ++index;
    }
    int x = left;
    for (int i = 0; i < n; ++i) {
      canvas.TextOut(x, top, std::u16string_view(text).substr(size_t(i), 1));
      x += advances[size_t(i)];
    }
  }
  if (Hidden && sheet) DrawHiddenTextMark(canvas, left, right, top + MeasuredHeight - 1, font.Color);
}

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

void TZVLabelItemInfo::FlagUsedStyles(TZVDeleteUnusedStylesData& data) const {
  TZVRectItemInfo::FlagUsedStyles(data);
  if (TextStyleNo >= 0 && TextStyleNo < data.UsedTextStyles.Count()) data.UsedTextStyles.Put(TextStyleNo, 1);
}

void TZVLabelItemInfo::RenumberStyles(const TZVDeleteUnusedStylesData& data) {
  TZVRectItemInfo::RenumberStyles(data);
  if (TextStyleNo >= 0 && TextStyleNo < data.UsedTextStyles.Count())
    TextStyleNo = TextStyleNo + 1 - data.UsedTextStyles.Get(TextStyleNo);
}

void TZVLabelItemInfo::ConvertToUnits(uint8_t newUnits, IZVStyleSheet* styleSheet) {
  TZVRectItemInfo::ConvertToUnits(newUnits, styleSheet);
  if (styleSheet) MinimumWidth = styleSheet->ConvertLengthToUnits(MinimumWidth, static_cast<TZVStyleUnits>(newUnits));
  SizeIsValid = false;
}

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
