// Breaks and tabs. A break (style -1) is a horizontal rule on a line of its own; a tab (-12) is a tab
// character inside a paragraph, drawn in the font of its own text style and widened by the layout to the
// next tab stop, optionally filled with the stop's leader characters.
#pragma once

#include "document/model/ZVItemRect.h"

namespace qzr {

// Rule styles of a break.
enum TZVBreakStyle : uint8_t { zvbsLine, zvbsRectangle, zvbs3d, zvbsDotted, zvbsDashed };

class TZVBreakItemInfo : public TZVFullLineItemInfo {
  QZR_ZV_ITEM_CLASS(TZVBreakItemInfo)
public:
  // --- HTML (ZVItemBreakTabHTML.cpp) ---
  void WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) override;

  explicit TZVBreakItemInfo(TCustomZVData* zvData);
  TZVBreakItemInfo(TCustomZVData* zvData, uint8_t width, uint8_t style, TColor color);

  int32_t LineWidth = 0; // the rule's thickness, style-sheet units
  uint8_t Style = zvbsLine;
  TColor Color = clBlack;  // clNone: the colour of text style 0

  void AssignProperties(const TCustomZVItemInfo& source) override;
  bool HasTrait(uint8_t n) const override;
  bool HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const override;
  void ConvertToUnits(uint8_t newUnits, IZVStyleSheet* styleSheet, bool recursive) override;
  void MakeZVFHeaderTail(TCustomZVData* zvData, AnsiString& tail) const override;
  bool ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool& namedStyle, bool utf8Strings) override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;
  void AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                        const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas, bool printing) override;
  // y is the draw item's top; the rule runs from left over the draw item's width (right - left without one).
  void PaintAcrossLine(TZVCanvas& canvas, int left, int right, int y, TCustomZVData* zvData,
                       TZVDrawItem* drawItem) override;
  // As painted, in device units: thickness, pen and frame scaled by the ratio; the 3-D frame's light side
  // in clBtnHighlight.
  void PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                     const TZVDeviceRatio* ratio) override;
  void GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                    bool textOnly, const UnicodeString& path, const TZVRawByteString& name) override;


  // --- RTF (ZVItemBreakTabRTF.cpp) ---
  // The rule as the bottom border of a tiny paragraph of its own, in its colour.
  void WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) override;
  void CollectRTFTableEntries(TCustomZVRTFTables* tables, TZVIntegerList* overrideCounts,
                              TCustomZVData* zvData) override;
private:
  // device: nil on the screen.
  void DrawRule(TZVCanvas& canvas, int left, int right, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                const TZVDeviceRatio* device);

public:
  // --- DocX output (ZVItemBreakTabDocX.cpp) ---
  void WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                 int itemNo) override;
};

class TZVTabItemInfo : public TZVSimpleRectItemInfo {
  QZR_ZV_ITEM_CLASS(TZVTabItemInfo)
public:
  // --- HTML (ZVItemBreakTabHTML.cpp) ---
  void WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) override;

  explicit TZVTabItemInfo(TCustomZVData* zvData);

  int32_t TextStyleNo = 0; // the tab's own text style
  UnicodeString Leader;    // leader characters of the stop reached, set by the layout

  int GetAssociatedTextStyleNo() const override { return TextStyleNo; }
  void SetAssociatedTextStyleNo(int value) override { TextStyleNo = value; }
  bool HasTrait(uint8_t n) const override;
  bool HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const override;
  void FlagUsedStyles(TZVDeleteUnusedStylesData& data) const override;
  void RenumberStyles(const TZVDeleteUnusedStylesData& data) override;
  void MakeZVFHeaderTail(TCustomZVData* zvData, AnsiString& tail) const override;
  bool ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool& namedStyle, bool utf8Strings) override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;
  void AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                        const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas, bool printing) override;
  void PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
               TZVCanvas& canvas) override;
  void PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                     const TZVDeviceRatio* ratio) override;
  // The style as the document resolves it, through the editor's conversion.
  void ApplyStyleConversion(TCustomZVData* zvData, int itemNo, int userData, bool selectedOnly) override;
  void GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                    bool textOnly, const UnicodeString& path, const TZVRawByteString& name) override;

  // --- RTF (ZVItemBreakTabRTF.cpp) ---
  void WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) override;

public:
  // --- DocX output (ZVItemBreakTabDocX.cpp) ---
  void WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                 int itemNo) override;
};

} // namespace qzr
