// Bullets and hotspots: one image of a host's image list shown as an inline box (bullet, style -6), or as
// a hyperlink that may show another image of the same list under the mouse (hotspot, -4). The document
// does not own the list: ZVF stores its Tag and the reader asks the host for it (AskZVFImageList).
#pragma once

#include "document/model/ZVItemRect.h"

namespace qzr {

// An image list of the host: indexed images of one size, identified by a Tag.
class TCustomImageList {
public:
  virtual ~TCustomImageList() = default;
  virtual int GetTag() const = 0;
  virtual int GetCount() const = 0;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  // Draws image index at (x, y); blendColor (clNone for none) tints a selected image.
  virtual void Draw(TZVCanvas& canvas, int x, int y, int index, TColor blendColor) const = 0;
  // Image index as a picture of its own (a PNG with alpha, else an icon) for exports that store the images
  // as files (DocX); nil when the list cannot give one.
  virtual std::unique_ptr<TGraphic> GetImagePicture(int index) const { return nullptr; }
};

class TZVBulletItemInfo : public TZVRectItemInfo {
  QZR_ZV_ITEM_CLASS(TZVBulletItemInfo)
public:
  // --- HTML (ZVItemBulletHTML.cpp) ---
  void WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) override;

  explicit TZVBulletItemInfo(TCustomZVData* zvData);
  TZVBulletItemInfo(TCustomZVData* zvData, TZVVAlign vAlign, TCustomImageList* imageList, int imageIndex);

  TCustomImageList* ImageList = nullptr; // the host's, not owned
  int32_t ImageIndex = 0;
  bool NoHTMLImageSize = false;
  UnicodeString Alt;

  virtual int GetShownImageIndex(bool hot) const { return ImageIndex; }

  void AssignProperties(const TCustomZVItemInfo& source) override;
  int GetContentWidth(IZVStyleSheet* styleSheet) const override;
  int GetContentHeight(IZVStyleSheet* styleSheet) const override;
  int GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const override;
  bool HasTrait(uint8_t n) const override;
  bool HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const override;
  bool SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) override;
  bool GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const override;
  bool SetExtraStrProperty(TZVItemExtraStrProp prop, const UnicodeString& value) override;
  bool GetExtraStrProperty(TZVItemExtraStrProp prop, UnicodeString& value) const override;
  void MakeZVFHeaderTail(TCustomZVData* zvData, AnsiString& tail) const override;
  bool ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool& namedStyle, bool utf8Strings) override;
  bool ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool namedStyle, bool utf8Strings, int& readState,
                    int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) override;
  int GetZVFExtraCount() const override;
  void WriteZVFExtras(TStream& stream) const override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;
  void PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
               TZVCanvas& canvas) override;
  // The background colour when set, then image ImageIndex at the top left.
  bool RenderForPrinting(TZVPrintBitmap& bitmap, bool useCopy, uint8_t colorMode, int partIndex,
                         TZVDrawItem* drawRecord, TCustomZVData* zvData) override;

protected:
  // Checks an index read from a file against the list: warning 0x0008, then 0 with the conversion
  // option, else False. Negative indexes are out of range too.
  bool CheckImageIndex(TCustomZVData* zvData, int32_t& index) const;

public:
  // --- RTF (ZVItemBulletRTF.cpp) ---
  // The image of the image list as a picture (hotspots alike).
  void WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) override;

  // --- DocX output (ZVItemBulletDocX.cpp) ---
  void WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                 int itemNo) override;
};

class TZVHotspotItemInfo : public TZVBulletItemInfo {
  QZR_ZV_ITEM_CLASS(TZVHotspotItemInfo)
public:
  explicit TZVHotspotItemInfo(TCustomZVData* zvData);

  int32_t HotImageIndex = 0;

  int GetShownImageIndex(bool hot) const override { return hot ? HotImageIndex : ImageIndex; }
  void AssignProperties(const TCustomZVItemInfo& source) override;
  bool HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const override;
  void ExecuteJump(TCustomZVData* zvData) override;
  void MakeZVFHeaderTail(TCustomZVData* zvData, AnsiString& tail) const override;
  bool ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool& namedStyle, bool utf8Strings) override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;
};

} // namespace qzr
