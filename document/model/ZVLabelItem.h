// The label item: a short text drawn with a text style of its own in a box that may have a minimum width
// and an alignment, independent of the text items around it. Sequence items and the note classes build
// on it.
#pragma once

#include "document/model/ZVItemRect.h"

#include <cstdint>

namespace qzr {

enum TZVLabelAlignment : uint8_t { zvlaLeft, zvlaRight, zvlaCenter };

class TZVLabelItemInfo : public TZVRectItemInfo {
  QZR_ZV_ITEM_CLASS(TZVLabelItemInfo)
public:
  // --- HTML (ZVLabelItemHTML.cpp) ---
  void WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) override;

  explicit TZVLabelItemInfo(TCustomZVData* zvData);
  TZVLabelItemInfo(TCustomZVData* zvData, int textStyleNo, const UnicodeString& text);

  int32_t MeasuredWidth = 0;
  int32_t MeasuredHeight = 0;
  int32_t MeasuredDescent = 0;
  int32_t BaselineShift = 0;
  int32_t MinimumWidth = 0; // style-sheet units; 0: none
  uint8_t TextAlignment = zvlaLeft;
  bool UsesCustomResolution = false;
  TCustomZVData* OwnerData = nullptr; // not owned
  int32_t TextStyleNo = 0;
  UnicodeString LabelText;
  bool SizeIsValid = false;
  bool KeepTextStyle = false;
  bool TrimInternalLeading = false;
  int16_t HoverCursor = 0;

  virtual void DrawLabelText(TZVCanvas& canvas, int left, int top, int right, int bottom, TCustomZVData* zvData,
                             const UnicodeString& text, uint32_t drawState);
  virtual void SetParentZVData(TCustomZVData* zvData) { OwnerData = zvData; }
  virtual UnicodeString GetDisplayText() const { return LabelText; }
  virtual int GetTextStyleNo() const { return TextStyleNo; }
  virtual void SetTextStyleNo(int value);
  virtual UnicodeString GetPrintText() const { return LabelText; }
  void SetLabelText(const UnicodeString& text);
  void SetMinimumWidth(int value);
  // Measures LabelText on canvas (the sheet's canvas when nil) into the Measured* fields.
  void UpdateSize(TZVCanvas* canvas);
  // Measures text as the label shows it, on canvas (the sheet's when nil), for a draw item: its width (at
  // least the minimum width, scaled by ratio) and height, and the descent. False without any canvas.
  bool MeasureShownText(const UnicodeString& text, TZVDrawItem* drawItem, int& descent, const TZVDeviceRatio* ratio,
                        TCustomZVData* zvData, TZVCanvas* canvas);

  int GetAssociatedTextStyleNo() const override { return TextStyleNo; }
  void SetAssociatedTextStyleNo(int value) override { SetTextStyleNo(value); }
  void AssignProperties(const TCustomZVItemInfo& source) override;
  void FinishLoading(TZVLoadFormat format) override;
  bool HasTrait(uint8_t n) const override;
  bool HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const override;
  int GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const override;
  int GetTotalWidth(IZVStyleSheet* styleSheet) const override;
  int GetTotalHeight(IZVStyleSheet* styleSheet) const override;
  void PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
               TZVCanvas& canvas) override;
  // The label in the draw item's box, moved down by BaselineShift on the device, with GetDisplayText.
  void PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                     const TZVDeviceRatio* ratio) override;
  // Forced (printing) or on a device of another resolution: GetPrintText measured on the canvas into the
  // draw item; otherwise the cached measurement.
  void AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                        const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas, bool force) override;
  // In a formatted document, for a hyperlink style: the document's jump.
  void ExecuteJump(TCustomZVData* zvData) override;
  // With a HoverCursor the document shows it, and the move counts as handled.
  bool HandleMouseMove(TCustomZVData* zvData, int itemNo, int x, int y) override;
  // Unless KeepTextStyle: the document's conversion of the label's text style.
  void ApplyStyleConversion(TCustomZVData* zvData, int itemNo, int userData, bool selectedOnly) override;
  void Inserted(TCustomZVData* zvData, int itemNo) override;
  void MovingToUndoList(int itemNo, TCustomZVData* zvData) override;
  void MovingFromUndoList(int itemNo, TCustomZVData* zvData) override;
  void FlagUsedStyles(TZVDeleteUnusedStylesData& data) const override;
  void RenumberStyles(const TZVDeleteUnusedStylesData& data) override;
  void ConvertToUnits(uint8_t newUnits, IZVStyleSheet* styleSheet, bool recursive) override;
  int GetZVFExtraCount() const override;
  void WriteZVFExtras(TStream& stream) const override;
  bool SetExtraCustomProperty(const AnsiString& name, const UnicodeString& value) override;
  bool ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool namedStyle, bool utf8Strings, int& readState,
                    int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;
  void GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                    bool textOnly, const UnicodeString& path, const TZVRawByteString& name) override;

protected:
  // The label's lines 2 to 5 (text style, minimum width, alignment, protection), shared with sequences.
  void WriteStyleLines(TStream& stream, TCustomZVData* zvData) const;
  bool ParseStyleLine(int index, const AnsiString& line, TCustomZVData* zvData, bool utf8Strings);
  mutable TZVCanvas* FMeasuredOn = nullptr; // the canvas of the cached measurement

public:
  // --- RTF (ZVLabelItemRTF.cpp) ---
  void WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) override;

  // --- DocX output (ZVLabelItemDocX.cpp) ---
  void WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                 int itemNo) override;
};

} // namespace qzr
