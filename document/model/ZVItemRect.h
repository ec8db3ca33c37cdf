// Rectangle items and picture items, with the common form of a non-text item's ZVF record.
//
// A rectangle item (TZVRectItemInfo) is the inline box under pictures, controls, bullets, hotspots and
// labels: content, then Spacing, BorderWidth and the outer spacing on each side, a border, a background
// colour and a vertical alignment. A picture item (TZVGraphicItemInfo, style -3; TZVHotGraphicItemInfo,
// -10, a picture that is a hyperlink) shows a picture object of Graphics.h.
//
// Notes on the design:
//  1. Lengths come from files. Every box computation (content + 2 x extra space, the rectangles painted)
//     is done in 64 bits and saturated to 32, so no stored size can overflow it.
//  2. Spacing, BorderWidth and the outer spacings are never negative: the ZVF setters store 0 for a
//     negative value.
//  3. The picture is owned by the item unless it was handed over with SetSharedImage. Shared itself is only
//     the property that ZVF stores: a file saying "shared=1" never makes the item leak a picture it made.
//     A record that leaves the item without a picture makes it answer HasTrait(2) False; the reader
//     drops it.
#pragma once

#include "document/graphics/ZVCanvas.h"
#include "document/model/ZVItem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qzr {

class TGraphic;

enum TZVVAlign : uint8_t {
  zvvaBaseline, zvvaMiddle, zvvaAbsTop, zvvaAbsBottom, zvvaAbsMiddle, zvvaLeft, zvvaRight
};

// Bits of the draw state that PaintAt receives.
inline constexpr uint32_t zvdsSelected = 0x01;
inline constexpr uint32_t zvdsCurrent = 0x02;
inline constexpr uint32_t zvdsHover = 0x04;
inline constexpr uint32_t zvdsFocused = 0x40;
inline constexpr uint32_t zvdsPrinting = 0x80;
// The view's display flags, passed along in the draw state: special characters shown, and with them the
// arrow of tab characters.
inline constexpr uint32_t zvdsShowSpecialCharacters = 0x1000;
inline constexpr uint32_t zvdsShowTabArrow = 0x2000;

// System colours the items paint with.
inline constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000Fu);
inline constexpr TColor clBtnShadow = static_cast<TColor>(0xFF000010u);
inline constexpr TColor clBtnHighlight = static_cast<TColor>(0xFF000014u);
inline constexpr TColor clBtnText = static_cast<TColor>(0xFF000012u);

// A 64-bit result saturated to the 32-bit range.
int SaturateInt(int64_t value);

// Small helpers of the item kinds: the document's sheet (nil without a document), a sheet length in pixels
// (the value itself without a sheet; saturated first), and adding a load warning to the document.
IZVStyleSheet* SheetOf(TCustomZVData* zvData);
int LengthToPixels(IZVStyleSheet* sheet, int64_t length);
void AddLoadWarning(TCustomZVData* zvData, uint16_t warning);

// The header line of a non-text record: "%d %d %s %d %d %s %s" of the style number, line count, paragraph
// field, options masked with 0x3F, save mode, tag field and tail (an empty tail keeps its blank).
void WriteZVFItemHeader(TStream& stream, int styleNo, int lineCount, const AnsiString& paraField, uint8_t options,
                        int saveMode, const TZVTag& tag, const AnsiString& tail);

// Drawing routines of the model: the mark under hidden content (a dotted line) and a rule of a thickness
// (solid: filled; dotted and dashed: a pen of that width along the middle).
enum TZVLineKind : uint8_t { zvlkSolid, zvlkDotted, zvlkDashed };
void DrawHiddenTextMark(TZVCanvas& canvas, int left, int right, int y, TColor color);
void DrawStyledLine(TZVCanvas& canvas, TColor color, TZVLineKind kind, int left, int top, int right, int bottom);
// The selection colour of a draw state: SelColor when focused, else InactiveSelColor; clNone unselected.
TColor SelectionColorOf(IZVStyleSheet* sheet, uint32_t drawState);

class TZVRectItemInfo : public TZVSimpleRectItemInfo {
public:
  explicit TZVRectItemInfo(TCustomZVData* zvData);

  int32_t MinHeightOnPage = 0;   // above 0: the item may be split over printed pages
  TZVVAlign VAlign = zvvaBaseline;
  int32_t VShift = 0;            // percent of the content height, or a length with VShiftAbs
  bool VShiftAbs = false;
  int32_t Spacing = 1;           // between content and border; never negative
  int32_t BorderWidth = 0;       // never negative
  int32_t OuterHSpacing = 0;     // outside the border; never negative
  int32_t OuterVSpacing = 0;
  TColor BackgroundColor = clNone;
  TColor BorderColor = clBlack;

  void AssignProperties(const TCustomZVItemInfo& source) override;
  bool HasTrait(uint8_t n) const override;
  int GetHorzExtraSpace(IZVStyleSheet* styleSheet) const override;
  int GetVertExtraSpace(IZVStyleSheet* styleSheet) const override;
  // Content size plus twice the extra space in pixels (or device units), saturated.
  int GetTotalWidth(IZVStyleSheet* styleSheet) const override;
  int GetTotalHeight(IZVStyleSheet* styleSheet) const override;
  int GetScaledTotalWidth(IZVStyleSheet* styleSheet, const TZVDeviceRatio* ratio) const override;
  int GetScaledTotalHeight(IZVStyleSheet* styleSheet, const TZVDeviceRatio* ratio) const override;
  void MakeZVFHeaderTail(TCustomZVData* zvData, AnsiString& tail) const override;
  bool ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool& namedStyle, bool utf8Strings) override;
  int GetZVFExtraCount() const override;
  void WriteZVFExtras(TStream& stream) const override;
  bool SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) override;
  bool GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const override;
  void ConvertToUnits(uint8_t newUnits, IZVStyleSheet* styleSheet, bool recursive) override;
  // Fill, border, current-item frame and hidden mark; subclasses then draw their content.
  void PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
               TZVCanvas& canvas) override;
  // Printing: the fill and border that the screen shows, in the printer's colours, for the item's box as
  // laid out; the result is the content box left inside them.
  TZVRect PrintFrame(TZVCanvas& canvas, const TZVRect& box, TCustomZVData* zvData);

protected:
  // The header of this item's record with the paragraph field and options of a rect item.
  void WriteRecordHeader(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, int paraNo, int lineCount,
                         int saveMode) const;
  // Where the content is drawn: the box's corner moved in by the extra space.
  int ContentLeft(int x, IZVStyleSheet* sheet) const;
  int ContentTop(int y, IZVStyleSheet* sheet) const;

private:
  // The fill (clNone: none) and border of a box w x t at (x, y); grow widens the fill by that much.
  void DrawFrame(TZVCanvas& canvas, IZVStyleSheet* sheet, int64_t x, int64_t y, int64_t w, int64_t t, TColor fill,
                 TColor border, int64_t grow);
};

class TZVGraphicItemInfo;

// The view's animator of an animated picture: it draws the current frame where the picture stands. The
// platform view installs the factory; the model only keeps, hands over and frees animators.
class TZVAnimator {
public:
  virtual ~TZVAnimator() = default;
  TZVGraphicItemInfo* Item = nullptr; // the item it animates
  virtual void Draw(TZVCanvas& canvas, const TZVRect& content) = 0;
};
// Creates or updates the animator of an item in a document (current is the item's present one, handed
// over); nil when the document does not animate. Empty: no animation anywhere.
using TZVAnimatorFactory = std::function<std::unique_ptr<TZVAnimator>(
    TZVGraphicItemInfo& item, TCustomZVData* zvData, std::unique_ptr<TZVAnimator> current)>;
extern TZVAnimatorFactory ZVAnimatorFactory;

// One page's part of a picture printed over several pages: the part starts ImageTop pixels down the picture.
class TZVImagePrintPart : public TZVMultiDrawItemPart {
public:
  int ImageTop = 0;
  int GetPartStart() const override { return ImageTop; }
  int GetPartContentHeight() const override { return Height; }
};

// The print record of a picture that may be split over pages: its scaled total size and the parts the
// printing layer cuts it into.
class TZVMultiImagePrintInfo : public TZVDrawItem {
public:
  TZVMultiImagePrintInfo(int width, int height) {
    Width = width;
    Height = height;
  }
  std::vector<TZVImagePrintPart> Parts;
};

class TZVGraphicItemInfo : public TZVRectItemInfo {
  QZR_ZV_ITEM_CLASS(TZVGraphicItemInfo)
public:
  // --- HTML (ZVItemRectHTML.cpp) ---
  void WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) override;

  explicit TZVGraphicItemInfo(TCustomZVData* zvData);
  // Takes the picture over and sets the alignment.
  TZVGraphicItemInfo(TCustomZVData* zvData, TZVVAlign vAlign, std::unique_ptr<TGraphic> graphic);
  ~TZVGraphicItemInfo() override;

  bool Resizable = true;
  bool Shared = false;                  // the picture belongs to someone else (ZVF "shared")
  TGraphic* Image = nullptr;            // set through SetImage or SetSharedImage
  std::unique_ptr<TGraphic> ImageCopy;  // a copy adapted to the display palette
  std::unique_ptr<TZVAnimator> Animator; // the view's, while the picture is animated
  int32_t ImageWidth = 0;               // style-sheet units; 0 or less: the picture's own size
  int32_t ImageHeight = 0;
  int32_t AnimationInterval = 0;
  bool NoHTMLImageSize = false;
  UnicodeString Alt;
  UnicodeString ImageFileName;

  // Replace the picture, freeing the old one when the item owned it: SetImage hands the new one to the
  // item, SetSharedImage lends it (and sets Shared).
  void SetImage(std::unique_ptr<TGraphic> graphic);
  void SetSharedImage(TGraphic* graphic);

  void AssignProperties(const TCustomZVItemInfo& source) override;
  TGraphic* GetPicture() const override { return Image; }
  int GetContentWidth(IZVStyleSheet* styleSheet) const override;
  int GetContentHeight(IZVStyleSheet* styleSheet) const override;
  int GetScaledContentWidth(IZVStyleSheet* styleSheet, const TZVDeviceRatio* ratio) const override;
  int GetScaledContentHeight(IZVStyleSheet* styleSheet, const TZVDeviceRatio* ratio) const override;
  int GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const override;
  bool HasTrait(uint8_t n) const override;
  bool HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const override;
  bool SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) override;
  bool GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const override;
  bool SetExtraStrProperty(TZVItemExtraStrProp prop, const UnicodeString& value) override;
  bool GetExtraStrProperty(TZVItemExtraStrProp prop, UnicodeString& value) const override;
  void ConvertToUnits(uint8_t newUnits, IZVStyleSheet* styleSheet, bool recursive) override;
  void MovingToUndoList(int itemNo, TCustomZVData* zvData) override;
  void AdoptRuntimeState(const TCustomZVItemInfo& source, TCustomZVData* zvData) override;
  void UpdateAnimator(TCustomZVData* zvData) override;
  void ForgetAnimator() override { (void)Animator.release(); } // being destroyed by its owner
  // paletteAction is a TZVPaletteAction; palette, when given, points to the view's HPALETTE (entries,
  // without it, to its TZVLogPalette).
  void AdaptToPalette(int paletteAction, bool forceRecreate, const void* entries, const void* palette) override;
  // A split record when the picture may be cut over pages: not a metafile, MinHeightOnPage set and not
  // scaled vertically.
  std::unique_ptr<TZVDrawItem> NewDrawItemRecord(TCustomZVData* zvData, int paraStyle,
                                                 const TZVDeviceRatio* ratio) override;
  bool RenderForPrinting(TZVPrintBitmap& bitmap, bool useCopy, uint8_t colorMode, int partIndex,
                         TZVDrawItem* drawRecord, TCustomZVData* zvData) override;
  // Metafiles print directly, stretched into the scaled content box and clipped to it.
  void PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                     const TZVDeviceRatio* ratio) override;
  int GetZVFExtraCount() const override;
  void WriteZVFExtras(TStream& stream) const override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;
  bool ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool namedStyle, bool utf8Strings, int& readState,
                    int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) override;
  void PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
               TZVCanvas& canvas) override;


  // --- RTF (ZVItemRectRTF.cpp) ---
  void WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) override;
private:
  bool FOwnsImage = true; // Image is freed with the item
  // The picture's class name, the extras and the body, as SaveMode 0 or 2 write them.
  void WriteBody(TStream& stream, const TGraphic& picture, int saveMode) const;
  const TGraphic* ShownPicture() const { return ImageCopy ? ImageCopy.get() : Image; }

public:
  // --- DocX output (ZVItemRectDocX.cpp) ---
  void WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                 int itemNo) override;
};

class TZVHotGraphicItemInfo : public TZVGraphicItemInfo {
  QZR_ZV_ITEM_CLASS(TZVHotGraphicItemInfo)
public:
  explicit TZVHotGraphicItemInfo(TCustomZVData* zvData);
  TZVHotGraphicItemInfo(TCustomZVData* zvData, TZVVAlign vAlign, std::unique_ptr<TGraphic> graphic);
  bool HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const override;
  void ExecuteJump(TCustomZVData* zvData) override;
};

} // namespace qzr
