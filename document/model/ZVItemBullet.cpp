// Bullets and hotspots: sizes, extras, ZVF records and painting.
#include "document/model/ZVItemBullet.h"

#include "document/model/CZVData.h"
#include "document/base/ZVFMisc.h"
#include "document/base/ZVStyleSheet.h"

namespace qzr {

// --- TZVBulletItemInfo --------------------------------------------------------------------------------

TZVBulletItemInfo::TZVBulletItemInfo(TCustomZVData* zvData) : TZVRectItemInfo(zvData) {}

// The index is taken as given; the range check in CheckImageIndex runs only for indexes read from
// a record.
TZVBulletItemInfo::TZVBulletItemInfo(TCustomZVData* zvData, TZVVAlign vAlign, TCustomImageList* imageList,
                                     int imageIndex)
    : TZVRectItemInfo(zvData), ImageList(imageList), ImageIndex(imageIndex) {
  StyleNo = zvsBullet;
  VAlign = vAlign;
}

// A source of another class passes on only what the base class copies. The copy points to the same
// image list as the source, since the pointer is all that is stored.
void TZVBulletItemInfo::AssignProperties(const TCustomZVItemInfo& source) {
  if (auto* s = dynamic_cast<const TZVBulletItemInfo*>(&source)) {
    ImageList = s->ImageList;
    ImageIndex = s->ImageIndex;
    NoHTMLImageSize = s->NoHTMLImageSize;
  }
  TZVRectItemInfo::AssignProperties(source);
}

// Without a list the content is zero pixels wide and high, so the item still lays out, with only
// its spacing.
int TZVBulletItemInfo::GetContentWidth(IZVStyleSheet*) const { return ImageList ? ImageList->GetWidth() : 0; }

int TZVBulletItemInfo::GetContentHeight(IZVStyleSheet*) const { return ImageList ? ImageList->GetHeight() : 0; }

// An image cannot be wrapped, so the narrowest line that holds it is its full width with spacing,
// scaled to the device.
int TZVBulletItemInfo::GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const {
  return GetScaledTotalWidth(SheetOf(zvData), ratio);
}

bool TZVBulletItemInfo::HasTrait(uint8_t n) const {
  if (n == 2) return ImageList != nullptr;
  return TZVRectItemInfo::HasTrait(n);
}

bool TZVBulletItemInfo::HasStyleTrait(uint8_t n, IZVStyleSheet* sheet) const {
  return n == 0 || TZVRectItemInfo::HasStyleTrait(n, sheet);
}

// The result tells whether the property was recognised. The base class gets the ones not handled
// here, so a new property needs a case in the setter, the getter, GetZVFExtraCount and
// WriteZVFExtras.
bool TZVBulletItemInfo::SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) {
  if (prop != zvxiNoHTMLImageSize) return TZVRectItemInfo::SetExtraIntProperty(prop, value);
  NoHTMLImageSize = value != 0;
  return true;
}

bool TZVBulletItemInfo::GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const {
  if (prop != zvxiNoHTMLImageSize) return TZVRectItemInfo::GetExtraIntProperty(prop, value);
  value = NoHTMLImageSize;
  return true;
}

bool TZVBulletItemInfo::SetExtraStrProperty(TZVItemExtraStrProp prop, const UnicodeString& value) {
  if (prop != zvxsAlt) return TZVRectItemInfo::SetExtraStrProperty(prop, value);
  Alt = value;
  return true;
}

bool TZVBulletItemInfo::GetExtraStrProperty(TZVItemExtraStrProp prop, UnicodeString& value) const {
  if (prop != zvxsAlt) return TZVRectItemInfo::GetExtraStrProperty(prop, value);
  value = Alt;
  return true;
}

// The list goes out as its tag, followed by the index: image 3 of the list tagged 7 gives "7 3".
// Without a list the tag is written as 0. ParseZVFHeaderTail reads the two numbers in this order.
void TZVBulletItemInfo::MakeZVFHeaderTail(TCustomZVData*, AnsiString& tail) const {
  tail = std::to_string(ImageList ? ImageList->GetTag() : 0) + " " + std::to_string(ImageIndex);
}

// Without a list there is no count to check against, so any index passes. With a list of 10
// images, index 12 adds the warning, then becomes 0 under the conversion option; without the
// option or without a document the result is false and the index stays 12.
bool TZVBulletItemInfo::CheckImageIndex(TCustomZVData* zvData, int32_t& index) const {
  if (!ImageList || (index >= 0 && index < ImageList->GetCount())) return true;
  AddLoadWarning(zvData, zvlwConvertedLargeImageIdx);
  if (!zvData || !(zvData->GetZVFOptionFlags() & zvfoConvLargeImageIdxToZero)) return false;
  index = 0;
  return true;
}

bool TZVBulletItemInfo::ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool&, bool) {
  int32_t tag, index;
  if (!ZVFTakeInteger(p, tag) || !ZVFTakeInteger(p, index)) return false;
  // The list has to be in place before CheckImageIndex runs, because the check reads its count.
  // The index is passed by reference so that the conversion to 0 lands in the field.
  ImageList = zvData ? zvData->AskZVFImageList(tag) : nullptr;
  ImageIndex = index;
  return CheckImageIndex(zvData, ImageIndex);
}

bool TZVBulletItemInfo::ParseZVFLine(const AnsiString& line, TCustomZVData*, bool, bool utf8Strings, int&, int&,
                                     AnsiString& name, int, int lineNo, int&) {
  // The first line after the header is the item's name; the lines after it are extra properties. A
  // bullet has no body line.
  if (lineNo == 0)
    name = line;
  else
    ParseItemExtraLine(*this, line, utf8Strings);
  return true;
}

// This must equal the number of lines WriteZVFExtras writes, since the count goes into the record
// header before the lines themselves. The two conditions each add 0 or 1.
int TZVBulletItemInfo::GetZVFExtraCount() const {
  return TZVRectItemInfo::GetZVFExtraCount() + NoHTMLImageSize + !Alt.empty();
}

void TZVBulletItemInfo::WriteZVFExtras(TStream& stream) const {
  TZVRectItemInfo::WriteZVFExtras(stream);
  if (NoHTMLImageSize) WriteExtraIntLine(stream, zvxiNoHTMLImageSize, 1);
  if (!Alt.empty()) WriteExtraStrLine(stream, zvxsAlt, Alt);
}

void TZVBulletItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void*,
                                 const TZVRawByteString& name, int paraNo, int) {
  // The alignment line is written here and not by WriteZVFExtras, so it is counted separately.
  // With two extras and an alignment other than baseline the header announces 2 + 1 for the name +
  // 1 = 4 lines.
  const bool valign = VAlign != zvvaBaseline;
  WriteRecordHeader(stream, zvData, forceContinuePara, paraNo, GetZVFExtraCount() + 1 + valign, 0);
  WriteLineToStream(stream, name);
  if (valign) WriteExtraIntLine(stream, zvxiVAlign, VAlign);
  WriteZVFExtras(stream);
}

bool TZVBulletItemInfo::RenderForPrinting(TZVPrintBitmap& bitmap, bool, uint8_t, int, TZVDrawItem*, TCustomZVData*) {
  // Without a list the bitmap is left untouched, its background included.
  if (!ImageList) return false;
  TZVCanvas& canvas = bitmap.Canvas();
  if (BackgroundColor != clNone) {
    canvas.SetBrush(BackgroundColor, zvbsSolid);
    canvas.FillRect(TZVRect{0, 0, bitmap.Width(), bitmap.Height()});
  }
  ImageList->Draw(canvas, 0, 0, ImageIndex, clNone);
  return true;
}

void TZVBulletItemInfo::PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
                                TZVCanvas& canvas) {
  // The base class paints first, so that the image lands on top of whatever it draws.
  TZVRectItemInfo::PaintAt(x, y, zvData, drawItem, drawState, canvas);
  if (!ImageList) return;
  IZVStyleSheet* sheet = SheetOf(zvData);
  // GetShownImageIndex is virtual: a hotspot swaps in its hot image here and needs no painting
  // code of its own.
  ImageList->Draw(canvas, ContentLeft(x, sheet), ContentTop(y, sheet), GetShownImageIndex(drawState & zvdsHover),
                  SelectionColorOf(sheet, drawState));
}

// --- TZVHotspotItemInfo -------------------------------------------------------------------------------

TZVHotspotItemInfo::TZVHotspotItemInfo(TCustomZVData* zvData) : TZVBulletItemInfo(zvData) { StyleNo = zvsHotspot; }

void TZVHotspotItemInfo::AssignProperties(const TCustomZVItemInfo& source) {
  if (auto* s = dynamic_cast<const TZVHotspotItemInfo*>(&source)) HotImageIndex = s->HotImageIndex;
  TZVBulletItemInfo::AssignProperties(source);
}

bool TZVHotspotItemInfo::HasStyleTrait(uint8_t n, IZVStyleSheet* sheet) const {
  if (n == 2 || n == 3 || n == 5) return true;
  // PaintAt shows HotImageIndex under the mouse, so the look changes on hover only when the two
  // indexes differ.
  if (n == 4) return ImageIndex != HotImageIndex;
  return TZVBulletItemInfo::HasStyleTrait(n, sheet);
}

void TZVHotspotItemInfo::ExecuteJump(TCustomZVData* zvData) {
  // JumpIndex counts from the document's own first link: with FirstLinkNumber 10 and JumpIndex 2
  // the jump executed is number 12.
  if (zvData) zvData->ExecuteItemJump(zvData->FirstLinkNumber + JumpIndex);
}

void TZVHotspotItemInfo::MakeZVFHeaderTail(TCustomZVData* zvData, AnsiString& tail) const {
  TZVBulletItemInfo::MakeZVFHeaderTail(zvData, tail);
  // A third number follows the two of the bullet, as in "7 3 4" for image 3 that turns into image
  // 4 under the mouse.
  tail += " " + std::to_string(HotImageIndex);
}

bool TZVHotspotItemInfo::ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool& namedStyle,
                                            bool utf8Strings) {
  if (!TZVBulletItemInfo::ParseZVFHeaderTail(p, zvData, namedStyle, utf8Strings)) return false;
  // The hot index is optional. A tail of "7 3" gives 3 for both images, and if the base class has
  // just converted a bad ImageIndex to 0, the hot index becomes 0 as well.
  if (p.empty() || p.front() == '\r' || p.front() == '\n') {
    HotImageIndex = ImageIndex;
    return true;
  }
  if (!ZVFTakeInteger(p, HotImageIndex)) return false;
  // The hot index is checked on its own, so one record can add the warning twice.
  return CheckImageIndex(zvData, HotImageIndex);
}

void TZVHotspotItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void*,
                                  const TZVRawByteString& name, int paraNo, int) {
  WriteRecordHeader(stream, zvData, forceContinuePara, paraNo, GetZVFExtraCount() + 1, 0);
  WriteLineToStream(stream, name);
  WriteZVFExtras(stream);
}

} // namespace qzr
