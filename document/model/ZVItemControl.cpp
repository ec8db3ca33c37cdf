// Control items and the placeholder control: sizes, extras, ZVF records and painting.
#include "document/model/ZVItemControl.h"

#include "document/model/CZVData.h"
#include "document/base/ZVStyleSheet.h"
#include "platform/CodePages.h"
#include "platform/ComponentStream.h"
#include "platform/Format.h"

namespace qzr {

namespace {

// The value types accepted for Left, Top, Width and Height; a value of another type goes to the
// error handler in LoadComponentStream.
bool IsIntegerValue(TValueType v) { return v == vaInt8 || v == vaInt16 || v == vaInt32; }
bool IsStringValue(TValueType v) { return v == vaString || v == vaLString || v == vaWString || v == vaUTF8String; }

int Pixels(IZVStyleSheet* sheet, int value) { return LengthToPixels(sheet, value); }

// Sets a bit of the outermost document's state for the time a control body is read.
class TControlReadGuard {
public:
  // The bit is set on the outermost document, so it can be seen from there even when the control
  // sits in a nested one. FWasSet records whether the bit was set before, which lets guards nest:
  // an inner guard leaves the bit for the outer one to clear.
  explicit TControlReadGuard(TCustomZVData* zvData)
      : FData(zvData ? zvData->GetOutermostData() : nullptr), FWasSet(FData && (FData->StateFlags & kBit)) {
    if (FData) FData->StateFlags |= kBit;
  }
  ~TControlReadGuard() {
    if (FData && !FWasSet) FData->StateFlags &= ~kBit;
  }
  // A copy would clear the bit in its own destructor while the first guard is still active.
  TControlReadGuard(const TControlReadGuard&) = delete;
  TControlReadGuard& operator=(const TControlReadGuard&) = delete;

private:
  static constexpr uint64_t kBit = 1ull << 3;
  // FData must stay declared before FWasSet, because members are initialised in declaration order
  // and FWasSet reads FData.
  TCustomZVData* FData;
  bool FWasSet;
};

} // namespace

// --- TZVPlaceholderControl ----------------------------------------------------------------------------

void TZVPlaceholderControl::SaveComponentStream(std::vector<uint8_t>& bytes) const {
  // A body that was loaded goes back out byte for byte, so properties and children that the
  // placeholder does not understand survive a load and save. The fields are written only for a
  // placeholder that never loaded a body.
  if (!FBody.empty()) {
    bytes = FBody;
    return;
  }
  bytes.clear();
  TWriter w(bytes);
  w.WriteSignature();
  // Names are short strings in the stream: longer ones are cut rather than refused.
  w.WriteStr(AnsiString(UnicodeToAnsi(FClassName)).substr(0, 255));
  w.WriteStr(AnsiString(UnicodeToAnsi(Name)).substr(0, 255));
  for (auto [prop, value] : {std::pair{"Left", Left}, {"Top", Top}, {"Width", Width}, {"Height", Height}}) {
    w.WriteStr(prop);
    w.WriteInteger(value);
  }
  // An empty caption is left out; on loading, a missing property keeps the value the control
  // already has.
  if (!Caption.empty()) {
    w.WriteStr("Caption");
    w.WriteString(Caption);
  }
  // Both lists need their end mark even when empty, because LoadComponentStream reads one after
  // the properties and one after the children.
  w.WriteListEnd(); // properties
  w.WriteListEnd(); // children
}

// Everything is read into locals and stored only after the whole component has been parsed, so an
// exception on the way leaves the fields and FBody as they were.
void TZVPlaceholderControl::LoadComponentStream(std::span<const uint8_t> bytes,
                                                const TZVFControlErrorHandler& errorHandler) {
  TReader r(bytes);
  r.ReadSignature();
  uint8_t flags;
  int32_t childPos;
  r.ReadPrefix(flags, childPos);
  r.ReadStr(); // the stream's class name: the record's class line names the control
  const std::string name = r.ReadStr();
  // The locals start from the current values, so a property absent from the stream does not reset
  // its field.
  int left = Left, top = Top, width = Width, height = Height;
  UnicodeString caption = Caption;
  while (!r.EndOfList()) {
    const std::string prop = r.ReadStr();
    // Remembered so that a value of the wrong type can be stepped over as a whole later.
    const size_t valueStart = r.Position();
    int* target = prop == "Left" ? &left : prop == "Top" ? &top : prop == "Width" ? &width
                  : prop == "Height"                    ? &height
                                                        : nullptr;
    const bool text = prop == "Caption" || prop == "Text";
    // Properties the placeholder has no field for are skipped without calling the error handler;
    // they are kept in FBody all the same.
    if (!target && !text) {
      r.SkipValue();
      continue;
    }
    const TValueType v = r.NextValue();
    if (target && IsIntegerValue(v)) {
      *target = r.ReadInteger();
    } else if (text && IsStringValue(v)) {
      caption = r.ReadString();
    } else {
      const UnicodeString message = UnicodeString(SInvalidPropertyValue) + u" (" + AnsiToUnicode(prop) + u")";
      // Reading goes on only if there is a handler and it returns true. A Width stored as a
      // string, for example, raises EReadError without one; with a consenting handler the value is
      // skipped and the old width stays.
      if (!errorHandler || !errorHandler(message)) throw EReadError(message);
      r.SetPosition(valueStart);
      r.SkipValue();
    }
  }
  // EndOfList only tests for the end mark; this read consumes it, so that the children start at
  // the right place.
  r.ReadValue(); // end of the properties
  while (!r.EndOfList()) r.SkipComponent(true);
  r.ReadValue(); // end of the children
  // Only the bytes up to the end of the component are kept, and anything after it is dropped. The
  // position is right only once the children have been skipped.
  FBody.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(r.Position()));
  Name = AnsiToUnicode(name);
  Left = left;
  Top = top;
  Width = width;
  Height = height;
  Caption = caption;
}

void TZVPlaceholderControl::Paint(TZVCanvas& canvas, const TZVRect& rect) const {
  canvas.SetBrush(clBtnFace, zvbsSolid);
  canvas.FillRect(rect);
  canvas.SetPen(clBtnShadow, 1, zvpsSolid);
  // A clear brush keeps the outline from filling over the face painted above.
  canvas.SetBrush(clNone, zvbsClear);
  canvas.Rectangle(rect);
  canvas.SaveState();
  // Clipping holds a long caption inside the box; RestoreState lifts it again for the caller.
  canvas.IntersectClip(rect);
  TZVFont font;
  font.Color = clBtnText;
  canvas.SetFont(font);
  canvas.SetTransparentText(true);
  canvas.TextOut(rect.Left + 2, rect.Top + 2, Caption.empty() ? FClassName : Caption);
  canvas.RestoreState();
}

// --- TZVControlItemInfo -------------------------------------------------------------------------------

TZVControlItemInfo::TZVControlItemInfo(TCustomZVData* zvData) : TZVRectItemInfo(zvData) { StyleNo = zvsComponent; }

TZVControlItemInfo::~TZVControlItemInfo() {
  // A lent control belongs to someone else, so it is let go before the unique_ptr can delete it.
  // The comparison matters because Control can be replaced directly: a control that is no longer
  // the lent one is owned and is deleted as usual.
  if (FLent && Control.get() == FLent) (void)Control.release();
}

// The control stays the caller's and must outlive its use here. It must not be one this item
// already owns, since ReplaceControl deletes that one first.
void TZVControlItemInfo::SetSharedControl(TZVControl* control) {
  ReplaceControl(nullptr);
  Control.reset(control);
  FLent = control;
  Shared = true;
}

void TZVControlItemInfo::ReplaceControl(std::unique_ptr<TZVControl> control) {
  // This has to come before the assignment, which would otherwise delete the lent control. The new
  // control is owned by the item.
  if (FLent && Control.get() == FLent) (void)Control.release();
  FLent = nullptr;
  Control = std::move(control);
}

// Only settings are copied. The control itself has a single owner and stays with the source.
void TZVControlItemInfo::AssignProperties(const TCustomZVItemInfo& source) {
  if (auto* s = dynamic_cast<const TZVControlItemInfo*>(&source)) {
    PercentWidth = s->PercentWidth;
    Resizable = s->Resizable;
    Visible = s->Visible;
  }
  TZVRectItemInfo::AssignProperties(source);
}

int TZVControlItemInfo::GetContentWidth(IZVStyleSheet*) const { return Control ? Control->Width : 0; }

int TZVControlItemInfo::GetContentHeight(IZVStyleSheet*) const { return Control ? Control->Height : 0; }

int TZVControlItemInfo::GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const {
  IZVStyleSheet* sheet = SheetOf(zvData);
  // With a percentage width the control follows the document, so 20 pixels are enough as a
  // minimum. With 5 pixels of spacing on each side and no scaling that makes 20 + 2 * 5 = 30.
  const int content = PercentWidth != 0 ? 20 : GetContentWidth(sheet);
  const int extra = ScaleX(Pixels(sheet, GetHorzExtraSpace(sheet)), ratio);
  // The sum is formed in 64 bits and clamped, so that extreme sizes do not overflow.
  return SaturateInt(int64_t(ScaleX(content, ratio)) + 2 * int64_t(extra));
}

void TZVControlItemInfo::Inserting(TCustomZVData* zvData, TZVRawByteString& text, bool attach) {
  if (Control) {
    // The control stays hidden until SetDocPosition has given it a place; otherwise it would show
    // at its old coordinates.
    Control->Visible = false;
    Control->Parent = attach && zvData ? zvData->GetOwnerControl() : nullptr;
  }
  TZVRectItemInfo::Inserting(zvData, text, attach);
}

void TZVControlItemInfo::MovingToUndoList(int itemNo, TCustomZVData* zvData) {
  if (Control) {
    // The control leaves its parent before the action is reported, so the host sees it already
    // detached. MovingFromUndoList is the reverse: it reports first and attaches afterwards.
    Control->Visible = false;
    Control->Parent = nullptr;
  }
  if (zvData) zvData->ReportControlItemAction(zvcaMoveToUndoList, this, itemNo);
  TZVRectItemInfo::MovingToUndoList(itemNo, zvData);
}

void TZVControlItemInfo::MovingFromUndoList(int itemNo, TCustomZVData* zvData) {
  if (zvData) zvData->ReportControlItemAction(zvcaMoveFromUndoList, this, itemNo);
  // Only the parent comes back here. The control was hidden on its way into the undo list and is
  // shown again by SetDocPosition.
  if (Control) Control->Parent = zvData ? zvData->GetOwnerControl() : nullptr;
  TZVRectItemInfo::MovingFromUndoList(itemNo, zvData);
}

void TZVControlItemInfo::DetachControls() {
  if (!Control) return;
  Control->Visible = false;
  Control->Parent = nullptr;
}

void TZVControlItemInfo::ReattachControls(TCustomZVData* zvData) {
  if (!Control) return;
  // Reattached controls stay hidden as well, until the layout positions them.
  Control->Visible = false;
  Control->Parent = zvData ? zvData->GetOwnerControl() : nullptr;
}

// The coordinates are the item's corner, and the control sits inside its spacing: x = 100 with 5
// pixels of horizontal space puts Left at 105. The top is held in the control's Tag too.
void TZVControlItemInfo::SetDocPosition(TCustomZVData* zvData, int x, int y) {
  if (!Control) return;
  IZVStyleSheet* sheet = SheetOf(zvData);
  Control->Left = SaturateInt(int64_t(x) + Pixels(sheet, GetHorzExtraSpace(sheet)));
  Control->Tag = SaturateInt(int64_t(y) + Pixels(sheet, GetVertExtraSpace(sheet)));
  Control->Top = Control->Tag;
  // While the content is rotated the control stays hidden, whatever the item's own Visible says.
  Control->Visible = Visible && !(zvData && zvData->GetContentRotation() != 0);
}

void TZVControlItemInfo::AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                                          const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas*,
                                          bool printing) {
  IZVStyleSheet* sheet = SheetOf(zvData);
  leftOffset = 0;
  if (PercentWidth >= 1 && PercentWidth <= 100 && drawItem) {
    // The percentage covers the whole item, spacing included: at 50 percent of a 600 pixel
    // document the item is 300 wide, and with 5 pixels of space on each side the control gets 290.
    drawItem->Width = SaturateInt(int64_t(docWidth) * PercentWidth / 100);
    // The control is the one on the screen, so a print layout must not resize it; only the draw
    // item takes the printed width.
    if (!printing && Control)
      Control->Width = SaturateInt(int64_t(drawItem->Width) - 2 * int64_t(Pixels(sheet, GetHorzExtraSpace(sheet))));
    const int v = ScaleY(Pixels(sheet, GetVertExtraSpace(sheet)), ratio);
    drawItem->Height = SaturateInt(2 * int64_t(v) + ScaleY(GetContentHeight(sheet), ratio));
    descent = v;
  } else {
    descent = Pixels(sheet, GetVertExtraSpace(sheet));
  }
}

bool TZVControlItemInfo::HasTrait(uint8_t n) const {
  switch (n) {
  case 2: return Control != nullptr;
  case 5:
  case 7:
  case 9: return true;
  // A percentage width is recomputed by the layout, which would undo a manual resize, so such a
  // control does not count as resizable.
  case 8: return Resizable && PercentWidth == 0;
  default: return TZVRectItemInfo::HasTrait(n);
  }
}

bool TZVControlItemInfo::HasStyleTrait(uint8_t n, IZVStyleSheet* sheet) const {
  switch (n) {
  case 0: return true;
  case 3: return Control && Control->TakesFocus();
  case 5: return false;
  // The same range as in AdjustToDocWidth; a value such as 150 is laid out at the control's own
  // width.
  case 6: return PercentWidth >= 1 && PercentWidth <= 100;
  default: return TZVRectItemInfo::HasStyleTrait(n, sheet);
  }
}

void TZVControlItemInfo::PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
                                 TZVCanvas& canvas) {
  // An invisible item paints nothing at all, not even the part drawn by the base class.
  if (!Visible) return;
  TZVRectItemInfo::PaintAt(x, y, zvData, drawItem, drawState, canvas);
  if (!Control) return;
  IZVStyleSheet* sheet = SheetOf(zvData);
  const int left = ContentLeft(x, sheet), top = ContentTop(y, sheet);
  Control->Paint(canvas, {left, top, SaturateInt(int64_t(left) + Control->Width),
                          SaturateInt(int64_t(top) + Control->Height)});
}

std::unique_ptr<TZVDrawItem> TZVControlItemInfo::NewDrawItemRecord(TCustomZVData* zvData, int paraStyle,
                                                                   const TZVDeviceRatio* ratio) {
  IZVStyleSheet* sheet = SheetOf(zvData);
  // An item that may be split across pages needs a record that can hold several parts;
  // RenderForPrinting takes each part's offset from it.
  if (HasStyleTrait(1, sheet) && MinHeightOnPage != 0)
    return std::make_unique<TZVMultiImagePrintInfo>(GetScaledTotalWidth(sheet, ratio),
                                                    GetScaledTotalHeight(sheet, ratio));
  return TZVRectItemInfo::NewDrawItemRecord(zvData, paraStyle, ratio);
}

bool TZVControlItemInfo::RenderForPrinting(TZVPrintBitmap& bitmap, bool, uint8_t, int partIndex,
                                           TZVDrawItem* drawRecord, TCustomZVData*) {
  if (!Visible || !Control) return false;
  int shift = 0;
  // An ordinary draw item or a part index out of range leaves the shift at 0, which renders the
  // control from its top.
  if (auto* multi = dynamic_cast<TZVMultiImagePrintInfo*>(drawRecord);
      multi && partIndex >= 0 && partIndex < static_cast<int>(multi->Parts.size()))
    shift = multi->Parts[static_cast<size_t>(partIndex)].ImageTop;
  // A percentage width on a very narrow document can push the control's width below zero: an item
  // 8 pixels wide with 5 of space on each side gives -2.
  const int w = std::max(Control->Width, 0), h = std::max(Control->Height, 0);
  // The image is moved up by the part's offset: with ImageTop 200, row 200 of the control falls on
  // the first row of the bitmap.
  int64_t left = 0, top = -int64_t{shift};
  // An unsplit control gets a bitmap at least its own size and is centred in it, so a control 60
  // wide in a bitmap of 100 starts at 20. Split parts skip this, as centring would shift their
  // offsets.
  if (MinHeightOnPage <= 0) {
    if (bitmap.Width() < w || bitmap.Height() < h)
      bitmap.SetSize(std::max(bitmap.Width(), w), std::max(bitmap.Height(), h), true);
    left = (int64_t{bitmap.Width()} - w) / 2;
    top += (int64_t{bitmap.Height()} - h) / 2;
  }
  // The control's image: its background, then the control painted over it.
  const TZVRect image{SaturateInt(left), SaturateInt(top), SaturateInt(left + w), SaturateInt(top + h)};
  TZVCanvas& canvas = bitmap.Canvas();
  if (BackgroundColor != clNone) {
    canvas.SetBrush(BackgroundColor, zvbsSolid);
    canvas.FillRect(image);
  }
  Control->Paint(canvas, image);
  return true;
}

int TZVControlItemInfo::GetZVFExtraCount() const {
  // Each term matches one condition in WriteZVFExtras; the two have to change together, because
  // the header carries this count.
  return TZVRectItemInfo::GetZVFExtraCount() + (MinHeightOnPage > 0) + Resizable + !Visible + Shared;
}

void TZVControlItemInfo::WriteZVFExtras(TStream& stream) const {
  TZVRectItemInfo::WriteZVFExtras(stream);
  if (MinHeightOnPage > 0) WriteExtraIntLine(stream, zvxiMinHeightOnPage, MinHeightOnPage);
  if (Resizable) WriteExtraIntLine(stream, zvxiResizable, 1);
  // Written only when the item is hidden, so a record without this line leaves Visible as it is.
  if (!Visible) WriteExtraIntLine(stream, zvxiVisible, 0);
  if (Shared) WriteExtraIntLine(stream, zvxiShared, 1);
}

bool TZVControlItemInfo::SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) {
  switch (prop) {
  case zvxiMinHeightOnPage: MinHeightOnPage = value; return true;
  case zvxiResizable: Resizable = value != 0; return true;
  case zvxiVisible:
    Visible = value != 0;
    // A control without a parent is detached and stays hidden; it takes the setting from
    // SetDocPosition later.
    if (Control && Control->Parent) Control->Visible = Visible;
    return true;
  case zvxiShared: Shared = value != 0; return true;
  default: return TZVRectItemInfo::SetExtraIntProperty(prop, value);
  }
}

bool TZVControlItemInfo::GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const {
  switch (prop) {
  case zvxiMinHeightOnPage: value = MinHeightOnPage; return true;
  case zvxiResizable: value = Resizable; return true;
  case zvxiVisible: value = Visible; return true;
  case zvxiShared: value = Shared; return true;
  default: return TZVRectItemInfo::GetExtraIntProperty(prop, value);
  }
}

void TZVControlItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void*,
                                  const TZVRawByteString& name, int paraNo, int itemNo) {
  const TZVFOptions options = zvData ? zvData->GetZVFOptionFlags() : 0;
  // Without a control there is no body to write: the record then names the control only.
  const bool bodies = (options & zvfoSaveControlsBody) && Control;
  // Mode 1 writes the name only, 2 a binary body and 0 a hexadecimal one. ParseZVFLine branches on
  // the same numbers.
  const int saveMode = !bodies ? 1 : (options & zvfoSaveBinary) ? 2 : 0;
  // With a body there are three lines besides the extras: name, class and the body, which counts
  // as one line even in binary. Two extras thus make 5 lines.
  WriteRecordHeader(stream, zvData, forceContinuePara, paraNo, GetZVFExtraCount() + (bodies ? 3 : 1), saveMode);
  WriteLineToStream(stream, name);
  if (!bodies) {
    WriteZVFExtras(stream);
    return;
  }
  WriteLineToStream(stream, UnicodeToAnsi(Control->ClassName()));
  WriteZVFExtras(stream);
  // The count, class name and extras are already in the stream at this point, so a handler that
  // prepares the control can influence only the body.
  if (zvData) zvData->ReportControlItemAction(zvcaBeforeZVFSave, this, itemNo);
  if (saveMode == 2)
    ZVFWriteSizedControl(stream, *Control);
  else
    WriteLineToStream(stream, ZVFControlToHex(*Control));
  if (zvData) zvData->ReportControlItemAction(zvcaAfterZVFSave, this, itemNo);
}

bool TZVControlItemInfo::ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool, bool utf8Strings,
                                      int& readState, int& readMode, AnsiString& name, int lineCount, int lineNo,
                                      int& saveMode) {
  const void* owner = zvData ? zvData->GetOwnerControl() : nullptr;
  if (saveMode == 1) {
    if (lineNo == 0) {
      name = line;
      // A record without a body has the host supply the control by name and item tag, and the item
      // then owns it. If the host gives none, the record is still accepted and the item stays
      // empty.
      ReplaceControl(std::unique_ptr<TZVControl>(zvData ? zvData->AskZVFControl(AnsiToUnicode(name), Tag) : nullptr));
      if (Control) {
        Control->Visible = false;
        Control->Parent = owner;
      }
    } else {
      ParseItemExtraLine(*this, line, utf8Strings);
    }
    return true;
  }
  if (saveMode != 0 && saveMode != 2) return false;
  const TZVFOptions options = zvData ? zvData->GetZVFOptionFlags() : 0;
  if (lineNo == 0) {
    name = line;
  } else if (lineNo == 1) {
    // No control classes exist: a placeholder stands for whatever class the record names, so that the note
    // keeps the control's place and bytes, and the document says that the class was not known.
    ReplaceControl(std::make_unique<TZVPlaceholderControl>(AnsiToUnicode(line)));
    Control->Visible = false;
    Control->Parent = owner;
    AddLoadWarning(zvData, zvlwUnknownCtrls);
    if (lineCount == 2) {
      // The record ends before its body: the control cannot be read, as with an unreadable body.
      ReplaceControl(nullptr);
      AddLoadWarning(zvData, zvlwUnknownCtrls);
      return (options & zvfoIgnoreUnknownCtrls) != 0;
    }
  } else if (lineNo == lineCount - 1) {
    readState = 2;
    // Declared outside the condition because body may point into it until the control has been
    // loaded.
    std::vector<uint8_t> hexBytes;
    std::string_view body = line;
    if (saveMode == 0) {
      if (!ZVFHexToBytes(line, hexBytes)) return false;
      body = {reinterpret_cast<const char*>(hexBytes.data()), hexBytes.size()};
    }
    // Left empty, the handler makes a value of the wrong type throw, and the whole control is then
    // lost. With the ignore option it adds a warning and loading continues.
    TZVFControlErrorHandler handler;
    if (options & zvfoIgnoreUnknownCtrlProperties)
      handler = [zvData](const UnicodeString&) {
        AddLoadWarning(zvData, zvlwUnknownCtrlProperties);
        return true;
      };
    {
      // The block ends the guard right after loading, so the state bit covers the reading of the
      // body and nothing else.
      TControlReadGuard guard(zvData);
      ZVFLoadControlBytes(body, Control, handler, owner);
    }
    // An unreadable body counts as an unknown control in both forms, so that the ignore option holds.
    if (!Control) {
      AddLoadWarning(zvData, zvlwUnknownCtrls);
      if (!(options & zvfoIgnoreUnknownCtrls)) return false;
    }
    return true;
  } else {
    ParseItemExtraLine(*this, line, utf8Strings);
  }
  if (saveMode == 2 && lineNo >= 1 && lineCount == lineNo + 2) readMode = 1;
  return true;
}

void TZVControlItemInfo::GetPlainText(int, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                                      bool, const UnicodeString& path, const TZVRawByteString&) {
  // Cleared first, so that a call without a document returns empty text. The host supplies the
  // text, which is converted to the code page unless Unicode is wanted.
  text.clear();
  if (!zvData) return;
  const TZVRawByteString raw = UnicodeToRawString(zvData->AskSaveComponentToFile(path, Control.get(), zvsfText));
  text = unicode ? raw : RawUnicodeToAnsi(codePage, raw);
}

// --- the control as a ZVF record body ---------------------------------------------------------------

namespace {

// The control must exist already, as loading fills it and never creates one. When the stream
// cannot be read the control is destroyed, so callers must not keep a plain pointer to it across
// the call.
bool LoadControl(std::span<const uint8_t> bytes, std::unique_ptr<TZVControl>& control,
                 const TZVFControlErrorHandler& errorHandler, const void* parent) {
  if (!control) return false;
  control->Parent = parent;
  try {
    control->LoadComponentStream(bytes, errorHandler);
  } catch (const Exception&) {
    control.reset();
    return false;
  }
  // Set once more in case loading has changed the parent. Without a parent to set, whatever
  // loading left is kept.
  if (parent) control->Parent = parent;
  return true;
}

} // namespace

AnsiString ZVFControlToHex(const TZVControl& control) {
  std::vector<uint8_t> bytes;
  control.SaveComponentStream(bytes);
  return ZVFBytesToHex(std::span<const uint8_t>(bytes));
}

void ZVFWriteSizedControl(TStream& stream, const TZVControl& control) {
  // The block writer takes the body as a callback, and an empty stream skips the write but still
  // produces the block.
  ZVFWriteSizedBlock(stream, [&](TStream& s) {
    std::vector<uint8_t> bytes;
    control.SaveComponentStream(bytes);
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  });
}

bool ZVFLoadControlHex(std::string_view hex, std::unique_ptr<TZVControl>& control,
                       const TZVFControlErrorHandler& errorHandler, const void* parent) {
  if (control) control->Parent = parent;
  std::vector<uint8_t> bytes;
  // Bad hexadecimal text returns false but leaves the control alive, unlike an unreadable
  // component stream, which destroys it.
  if (!ZVFHexToBytes(hex, bytes)) return false;
  return LoadControl(bytes, control, errorHandler, parent);
}

bool ZVFLoadControlBytes(std::string_view bytes, std::unique_ptr<TZVControl>& control,
                         const TZVFControlErrorHandler& errorHandler, const void* parent) {
  return LoadControl(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), control,
                     errorHandler, parent);
}

} // namespace qzr
