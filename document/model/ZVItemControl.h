// Control items: a control embedded in the text as an inline box (style -5).
//
// There are no window controls here. A control is a TZVControl: an object with a class name, a place and
// size, a visibility and a caption, that writes itself as one component stream and reads itself from one.
// The only kind the model makes itself is the placeholder (TZVPlaceholderControl), which stands for every
// control class a note may name: it keeps the class name and the stream's bytes, so that the note saves
// them back unchanged, takes Width, Height and Caption (or Text) from the stream through the component
// reader, skipping the rest, and paints itself as a framed, labelled box. A host may hand the document
// controls of its own through AskZVFControl.
#pragma once

#include "document/base/ZVFMisc.h"
#include "document/model/ZVItemRect.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qzr {

class TZVControl {
public:
  virtual ~TZVControl() = default;
  virtual UnicodeString ClassName() const = 0;
  // The whole component stream ("TPF0" and the root component) of the control.
  virtual void SaveComponentStream(std::vector<uint8_t>& bytes) const = 0;
  // Reads the control from a whole component stream. A malformed stream raises (the component reader's
  // errors); a property that cannot be taken goes to errorHandler, whose True answer skips it. On failure
  // the control is unchanged.
  virtual void LoadComponentStream(std::span<const uint8_t> bytes, const TZVFControlErrorHandler& errorHandler) = 0;
  // Paints the control into its content rectangle.
  virtual void Paint(TZVCanvas& canvas, const TZVRect& rect) const {}
  // Whether the keyboard may move the focus to the control (a window that takes it and is a tab stop),
  // and giving it the focus; a placeholder never takes it.
  virtual bool TakesFocus() const { return false; }
  virtual void SetFocus() {}

  UnicodeString Name;
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool Visible = true;
  int Tag = 0;                   // the document coordinate of the control's top (see SetDocPosition)
  const void* Parent = nullptr;  // the window that shows it; not owned
  UnicodeString Caption;         // Caption or Text
};

class TZVPlaceholderControl : public TZVControl {
public:
  explicit TZVPlaceholderControl(UnicodeString className) : FClassName(std::move(className)) {}
  UnicodeString ClassName() const override { return FClassName; }
  // The bytes read, unchanged; a control never read writes its class, name, place, size and caption.
  void SaveComponentStream(std::vector<uint8_t>& bytes) const override;
  void LoadComponentStream(std::span<const uint8_t> bytes, const TZVFControlErrorHandler& errorHandler) override;
  void Paint(TZVCanvas& canvas, const TZVRect& rect) const override;
  const std::vector<uint8_t>& Body() const { return FBody; }

private:
  UnicodeString FClassName;
  std::vector<uint8_t> FBody; // the component stream as read; empty until read
};

class TZVControlItemInfo : public TZVRectItemInfo {
  QZR_ZV_ITEM_CLASS(TZVControlItemInfo)
public:
  // --- HTML (ZVItemControlHTML.cpp) ---
  void WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) override;

  explicit TZVControlItemInfo(TCustomZVData* zvData);
  ~TZVControlItemInfo() override;

  bool Resizable = false;
  bool Visible = true;
  bool Shared = false;                 // the control belongs to someone else (ZVF "shared")
  // Owned, unless lent with SetSharedControl; a file saying "shared=1" never makes the item leak a
  // control it made.
  std::unique_ptr<TZVControl> Control;
  int32_t PercentWidth = 0;            // 1..100: the width follows the document's

  // Lends a control that someone else frees (sets Shared).
  void SetSharedControl(TZVControl* control);

  void AssignProperties(const TCustomZVItemInfo& source) override;
  int GetContentWidth(IZVStyleSheet* styleSheet) const override;
  int GetContentHeight(IZVStyleSheet* styleSheet) const override;
  int GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const override;
  void SetDocPosition(TCustomZVData* zvData, int x, int y) override;
  // The control is hidden while it moves: parented to the document's window when it goes in (attach),
  // to none while an undo record holds the item or its controls are detached; the layout shows it again.
  void Inserting(TCustomZVData* zvData, TZVRawByteString& text, bool attach) override;
  void MovingToUndoList(int itemNo, TCustomZVData* zvData) override;
  void MovingFromUndoList(int itemNo, TCustomZVData* zvData) override;
  void DetachControls() override;
  void ReattachControls(TCustomZVData* zvData) override;
  void AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                        const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas, bool printing) override;
  bool HasTrait(uint8_t n) const override;
  bool HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const override;
  bool HoldsControl(const void* control) const override { return control && control == Control.get(); }
  void FocusItemControl() override {
    if (Control) Control->SetFocus();
  }
  void PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
               TZVCanvas& canvas) override;
  // A split record when the control may be cut over pages.
  std::unique_ptr<TZVDrawItem> NewDrawItemRecord(TCustomZVData* zvData, int paraStyle,
                                                 const TZVDeviceRatio* ratio) override;
  // The control's image: at the top (moved up by a part's top) when it may split, else centred in the
  // bitmap, which grows to hold it.
  bool RenderForPrinting(TZVPrintBitmap& bitmap, bool useCopy, uint8_t colorMode, int partIndex,
                         TZVDrawItem* drawRecord, TCustomZVData* zvData) override;
  int GetZVFExtraCount() const override;
  void WriteZVFExtras(TStream& stream) const override;
  bool SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) override;
  bool GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;
  bool ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool namedStyle, bool utf8Strings, int& readState,
                    int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) override;
  // What the host's save-component hook gives for the control as text (nothing without an answer): raw
  // UTF-16 with unicode, else 8-bit in codePage.
  void GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                    bool textOnly, const UnicodeString& path, const TZVRawByteString& name) override;


  // --- RTF (ZVItemControlRTF.cpp) ---
  // What the host says for the control, in the system code page.
  void WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) override;
private:
  void ReplaceControl(std::unique_ptr<TZVControl> control); // frees the old one unless it was lent
  TZVControl* FLent = nullptr; // the lent control, released (not freed) at destruction

public:
  // --- DocX output (ZVItemControlDocX.cpp) ---
  void WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                 int itemNo) override;
};

// --- the control as a ZVF record body: it writes itself as one component stream and reads itself
// from one ---
AnsiString ZVFControlToHex(const TZVControl& control);
void ZVFWriteSizedControl(TStream& stream, const TZVControl& control);
// Reads into the existing control, parented to parent before and after the read. False for malformed
// hexadecimal (nothing read) or when the component reader raises, in which case control becomes nil.
bool ZVFLoadControlHex(std::string_view hex, std::unique_ptr<TZVControl>& control,
                       const TZVFControlErrorHandler& errorHandler, const void* parent);
bool ZVFLoadControlBytes(std::string_view bytes, std::unique_ptr<TZVControl>& control,
                         const TZVFControlErrorHandler& errorHandler, const void* parent);

} // namespace qzr
