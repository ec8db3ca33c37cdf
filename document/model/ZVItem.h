// The item base of the document model and the item-type registry. Every element of a document's content
// is an item: an object of a class derived from TCustomZVItemInfo. Text items carry the index of their
// text style as StyleNo; every other class carries a fixed negative number (break -1, picture -3,
// hotspot -4, control -5, bullet -6, hot picture -10, list marker -11, tab -12, table -60, label -200,
// sequence -202, footnote -203, endnote -204, note reference -205). Readers create items by style number
// through the registry; writers, style maintenance and the view reach an item only through the virtual
// operations declared here, whose base answers are the ones below.
//
// Invariants:
//  1. A checkpoint that a document has chained (cp.ItemInfo == the item) is the document's; the item only
//     refers to it. A checkpoint no document has chained yet (cp.ItemInfo nil: a copy's, or one carried
//     over from another document) belongs to the item until a document adopts it, and goes with the item.
//  2. WordPainters is nil or non-empty: every operation that empties it frees it.
//  3. A style number is registered at most once, with one class; numbers of -9 and above are never in
//     the registry (-1..-12 are built in and created directly).
#pragma once

#include "document/base/ZVClasses.h"
#include "document/base/ZVUni.h"
#include "document/base/ZVStyleSheet.h"
#include "platform/Strings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace qzr {

class TCustomZVData;
class IZVStyleSheet;
class TZVCanvas;
class TZVPrintBitmap;
class TGraphic;
class TCustomZVRTFTables; // the RTF writer's font, colour and list tables
class TZVDocXSavingData;  // the state of one DocX export
class TZVHTMLBulletInfo;  // an entry of the HTML writer's images list
class TZVHTMLListCSS;     // an entry of the HTML writer's list-CSS list

using TZVTag = UnicodeString;

// A layout record of the view (one piece of an item on a line); the view's records derive from it.
class TZVDrawItem {
public:
  virtual ~TZVDrawItem() = default;
  int Left = 0;   // place and size on the document, in pixels of the canvas
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int OffsX = 0;  // where the item draws inside its box, from Left (a right-to-left list marker's text)
};

// Item options (one byte; ZVF stores it masked with 0x3F).
inline constexpr uint8_t zvioContinuesPara = 0x01;
inline constexpr uint8_t zvioPageBreak = 0x02;
inline constexpr uint8_t zvioLineBreakBefore = 0x04;
inline constexpr uint8_t zvioUnicodeText = 0x08;
inline constexpr uint8_t zvioClearFlowLeft = 0x10;
inline constexpr uint8_t zvioClearFlowRight = 0x20;

// Style numbers of the item classes.
inline constexpr int32_t zvsBreak = -1;
inline constexpr int32_t zvsPicture = -3;
inline constexpr int32_t zvsHotspot = -4;
inline constexpr int32_t zvsComponent = -5;
inline constexpr int32_t zvsBullet = -6;
inline constexpr int32_t zvsHotPicture = -10;
inline constexpr int32_t zvsListMarker = -11;
inline constexpr int32_t zvsTab = -12;
inline constexpr int32_t zvsTable = -60;
inline constexpr int32_t zvsLabel = -200;
inline constexpr int32_t zvsSequence = -202;
inline constexpr int32_t zvsFootnote = -203;
inline constexpr int32_t zvsEndnote = -204;
inline constexpr int32_t zvsNoteReference = -205;
inline constexpr int32_t zvsDefStyle = 2147483647; // MaxInt: the paragraph's default text style

enum TZVItemExtraIntProp : uint8_t {
  zvxiNone, zvxiVShift, zvxiVShiftAbs, zvxiWidth, zvxiHeight, zvxiTransparent, zvxiTransparentMode,
  zvxiTransparentColor, zvxiMinHeightOnPage, zvxiSpacing, zvxiResizable, zvxiUnremovable, zvxiNoHTMLImageSize,
  zvxiAnimationInterval, zvxiVisible, zvxiHidden, zvxiShared, zvxiBorderWidth, zvxiColor, zvxiBorderColor,
  zvxiOuterHSpacing, zvxiOuterVSpacing, zvxiVAlign
};
enum TZVItemExtraStrProp : uint8_t { zvxsNone, zvxsHint, zvxsAlt, zvxsFileName };

enum TZVLoadFormat : uint8_t { zvlfZVF, zvlfRTF, zvlfHTML, zvlfText, zvlfOther };
enum TZVItemAction : uint8_t { zviaInserting, zviaInserted, zviaMovingToUndoList, zviaDestroying, zviaTextModifying };
enum TZVControlAction : uint8_t {
  zvcaAfterZVFLoad, zvcaMoveToUndoList, zvcaMoveFromUndoList, zvcaBeforeZVFSave, zvcaAfterZVFSave, zvcaDestroy
};

// The device ratio of printing and scaled painting; nullptr where a routine takes one means "none".
struct TZVDeviceRatio {
  double X = 1.0;
  double Y = 1.0;
};
int ScaleX(int value, const TZVDeviceRatio* ratio);
int ScaleY(int value, const TZVDeviceRatio* ratio);

// A checkpoint: a named position before an item.
class TZVCPInfo {
public:
  UnicodeString Name;
  bool RaiseEvent = false;
  TZVTag Tag;
  bool Persistent = false;
  // The document's part:
  int ItemNo = -1;                              // index of ItemInfo, kept by UpdateCheckpointItemNumbers
  TZVCPInfo* Next = nullptr;                    // chain in document order
  TZVCPInfo* Prev = nullptr;
  class TCustomZVItemInfo* ItemInfo = nullptr;  // the item it stands before; nil while pending
};

void CopyCheckpointInfo(TZVCPInfo& target, const TZVCPInfo& source, bool tagsArePChars);
std::unique_ptr<TZVCPInfo> CreateCheckpointCopy(const TZVCPInfo& source, bool tagsArePChars);

// A painter of a range of an item's text (live-spelling marks, search-match frames). Positions are
// 1-based characters.
class TZVWordPainter {
public:
  TZVWordPainter(int startOffs, int length) : StartOffs(startOffs), Length(length) {}
  virtual ~TZVWordPainter() = default;
  virtual bool IsMisspelling() const { return false; }
  // Paints over the rectangle that the view computed for the covered characters.
  virtual void Paint(TZVCanvas& canvas, int left, int top, int right, int bottom) {}
  int StartOffs;
  int Length;
};

class TZVWordMisspellPainter : public TZVWordPainter {
public:
  using TZVWordPainter::TZVWordPainter;
  bool IsMisspelling() const override { return true; }
};

using TZVWordPainterList = TZVList<TZVWordPainter>;

// The position of a sub-document inside its owner item.
class TZVStoreSubZVData {
public:
  virtual ~TZVStoreSubZVData() = default;
  virtual std::unique_ptr<TZVStoreSubZVData> Duplicate() const { return nullptr; }
  virtual int Compare(const TZVStoreSubZVData& other) const { return 0; }
};

// One page part of an item printed across pages.
class TZVMultiDrawItemPart {
public:
  virtual ~TZVMultiDrawItemPart() = default;
  virtual int GetPartContentHeight() const { return 0; }
  virtual int GetPartStart() const { return -1; }
  virtual bool IsCutAtTop() const { return false; }
  virtual void PrepareCut() {}
  int Height = 0; // height of the part on its page
};

// The layout record of an item that pagination may cut over pages (a table's rows). The paginator offers
// the room left on the current page and the room of a whole page; the item fills PartsList with parts
// whose Height fits the room they go into. Before painting or printing a part the painter sets
// CurrentPart; -1 means the item as a whole.
class TZVMultiDrawItemInfo : public TZVDrawItem {
public:
  TZVList<TZVMultiDrawItemPart> PartsList;
  int CurrentPart = -1;
  // False when the item cannot be cut (PartsList stays empty and the item moves whole to the next page).
  // firstRoom 0 means the first part starts on a fresh page.
  virtual bool SplitToParts(int firstRoom, int pageRoom, TCustomZVData* zvData) { return false; }
};

// Arguments of an item's HTML output.
struct TZVHTMLItemWriteArgs {
  TZVList<TZVHTMLListCSS>* ListCSS = nullptr;    // nil without CSS lists
  TZVList<TZVHTMLBulletInfo>* Images = nullptr;  // images already saved
  bool CSSVersion = false;
  uint32_t SaveOptions = 0;                      // TZVSaveOption bits
  TColor CurrentColor = clNone;
  int* ImageCounter = nullptr;
  UnicodeString ImagesPrefix;
  UnicodeString Path;
  TZVRawByteString ItemText;
  int ItemNo = -1;
};

// Arguments of an item's RTF output.
struct TZVRTFItemWriteArgs {
  UnicodeString Path;
  bool Hidden = false;
  TZVIntegerList* FirstListOverrideNumbers = nullptr;
  TZVIntegerList* ListOverrideNumbers = nullptr;
  TZVIntegerList* FontMap = nullptr;
  TCustomZVRTFTables* Tables = nullptr;
  int Level = 0;
  int ItemNo = -1;
};

class TCustomZVItemInfo;

// A class reference of the registry: the class's identity and its virtual constructor.
struct TZVItemClass {
  const std::type_info* Type = nullptr;
  std::unique_ptr<TCustomZVItemInfo> (*Create)(TCustomZVData* zvData) = nullptr;
  bool operator==(const TZVItemClass& other) const {
    return Type && other.Type ? *Type == *other.Type : Type == other.Type;
  }
  explicit operator bool() const { return Create != nullptr; }
};

template <class T>
TZVItemClass ItemClassOf() {
  return {&typeid(T), [](TCustomZVData* d) -> std::unique_ptr<TCustomZVItemInfo> { return std::make_unique<T>(d); }};
}

// Every item class declares its class reference with this, so that copies are made of the same class.
#define QZR_ZV_ITEM_CLASS(T)                                                                                  \
public:                                                                                                       \
  ::qzr::TZVItemClass ClassRef() const override { return ::qzr::ItemClassOf<T>(); }

// ---------------------------------------------------------------------------------------------------
class TCustomZVItemInfo {
public:
  explicit TCustomZVItemInfo(TCustomZVData* zvData);
  virtual ~TCustomZVItemInfo();
  TCustomZVItemInfo(const TCustomZVItemInfo&) = delete;
  TCustomZVItemInfo& operator=(const TCustomZVItemInfo&) = delete;

  virtual TZVItemClass ClassRef() const = 0;

  // --- fields ---
  TZVRawByteString RawText; // text items: stored text (8-bit or UTF-16LE); other items: their name
  int32_t StyleNo = 0;
  int32_t ParaNo = 0;
  uint8_t ItemOptions = 0;  // zvio* bits
  uint8_t State = 0;        // bit 0: words checked by live spelling
  std::unique_ptr<TZVWordPainterList> WordPainters; // nil or non-empty
  TZVCPInfo* Checkpoint = nullptr;                  // owned only while no document chains it (invariant 1)
  int32_t JumpIndex = 0;
  TZVTag Tag;
  int32_t FirstDrawItem = -1;
  UnicodeString Hint;

  // --- virtual operations ---
  virtual int GetAssociatedTextStyleNo() const { return -1; }
  virtual void SetAssociatedTextStyleNo(int value) {}
  virtual int GetMinLineWidth(const TZVDeviceRatio* ratio, TCustomZVData* zvData) const;
  virtual TGraphic* GetPicture() const { return nullptr; }
  virtual bool HasTrait(uint8_t n) const;
  virtual bool HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const { return n == 1; }
  virtual void PaintAcrossLine(TZVCanvas& canvas, int left, int right, int y, TCustomZVData* zvData,
                               TZVDrawItem* drawItem) {}
  virtual void PaintAt(int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem, uint32_t drawState,
                       TZVCanvas& canvas) {}
  // Draws the item (or, for a record split over pages, part partIndex of it) into the bitmap; False when
  // nothing was rendered. useCopy takes the palette copy of a picture; colorMode is a TZVColorMode.
  virtual bool RenderForPrinting(TZVPrintBitmap& bitmap, bool useCopy, uint8_t colorMode, int partIndex,
                                 TZVDrawItem* drawRecord, TCustomZVData* zvData) {
    return false;
  }
  virtual void PrintOnCanvas(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData, TZVDrawItem* drawItem,
                             const TZVDeviceRatio* ratio) {}
  virtual int GetContentWidth(IZVStyleSheet* styleSheet) const { return 0; }
  virtual int GetContentHeight(IZVStyleSheet* styleSheet) const { return 0; }
  virtual int GetScaledContentWidth(IZVStyleSheet* styleSheet, const TZVDeviceRatio* ratio) const;
  virtual int GetScaledContentHeight(IZVStyleSheet* styleSheet, const TZVDeviceRatio* ratio) const;
  virtual int GetHorzExtraSpace(IZVStyleSheet* styleSheet) const { return 0; }
  virtual int GetVertExtraSpace(IZVStyleSheet* styleSheet) const { return 0; }
  // nullptr: the layout makes the record it chooses for the paragraph.
  virtual std::unique_ptr<TZVDrawItem> NewDrawItemRecord(TCustomZVData* zvData, int paraStyle,
                                                         const TZVDeviceRatio* ratio);
  virtual void Inserting(TCustomZVData* zvData, TZVRawByteString& text, bool attach);
  virtual void Inserted(TCustomZVData* zvData, int itemNo);
  virtual void AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                                const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas,
                                bool printing);
  virtual void PaintBackgroundForPrinting(TZVCanvas& canvas, int x, int y, TCustomZVData* zvData) {}

  // --- dynamic operations ---
  virtual void MakeZVFHeaderTail(TCustomZVData* zvData, AnsiString& tail) const { tail.clear(); }
  virtual int GetZVFExtraCount() const { return Hint.empty() ? 0 : 1; }
  virtual void WriteZVFExtras(TStream& stream) const;
  virtual void AssignProperties(const TCustomZVItemInfo& source);
  virtual void AdoptRuntimeState(const TCustomZVItemInfo& source, TCustomZVData* zvData) {}
  virtual TCustomZVData* GetSubDocumentAt(int x, int y, TCustomZVData* zvData) { return nullptr; }
  virtual bool HoldsControl(const void* control) const { return false; }
  virtual bool HoldsInplaceEditor(const void* editor) const { return false; }
  virtual void WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) {}
  virtual void GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                            bool textOnly, const UnicodeString& path, const TZVRawByteString& name) {
    text.clear();
  }
  virtual void AdaptToPalette(int paletteAction, bool forceRecreate, const void* palette, const void* handle) {}
  // p is the rest of the header line after the tag field; the item advances it over what it reads.
  virtual bool ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool& namedStyle, bool utf8Strings) {
    return true;
  }
  virtual bool ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool namedStyle, bool utf8Strings,
                            int& readState, int& readMode, AnsiString& name, int lineCount, int lineNo,
                            int& saveMode);
  virtual void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                        const TZVRawByteString& name, int paraNo, int itemNo) {}
  virtual void WriteZVFSelection(TStream& stream, TCustomZVData* zvData, int itemNo) {}
  virtual void WriteTextSelection(TStream& stream, TCustomZVData* zvData, int codePage, bool unicode, bool textOnly,
                                  const UnicodeString& path, int lineWidth) {}
  virtual void WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) {}
  virtual void CollectRTFTableEntries(TCustomZVRTFTables* tables, TZVIntegerList* overrideCounts,
                                      TCustomZVData* zvData) {}
  virtual void WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                         int itemNo) {}
  virtual void WriteDocXFieldStart(TStream& stream, TCustomZVData* zvData, TZVDocXSavingData& savingData,
                                   int itemNo) {}
  virtual void WriteDocXFieldEnd(TStream& stream, TCustomZVData* zvData, TZVDocXSavingData& savingData,
                                 int itemNo) {}
  virtual void MovingToUndoList(int itemNo, TCustomZVData* zvData);
  virtual void MovingFromUndoList(int itemNo, TCustomZVData* zvData) {}
  virtual void DetachControls() {}
  virtual void ReattachControls(TCustomZVData* zvData) {}
  virtual void MergeInnerUndoLists() {}
  virtual bool HandleMouseMove(TCustomZVData* zvData, int itemNo, int x, int y);
  virtual bool HandleMouseDown(TCustomZVData* zvData, int itemNo, int x, int y) { return false; }
  virtual bool HandleMouseUp(TCustomZVData* zvData, int itemNo, int x, int y) { return false; }
  virtual void PrepareForLoading(TZVLoadFormat format) {}
  virtual void FinishLoading(TZVLoadFormat format) {}
  virtual void ClearInnerSelection() {}
  virtual bool HasInnerSelection() const { return false; }
  virtual bool CanDeleteInnerSelection() const { return false; }
  virtual void DeleteInnerSelection() {}
  virtual void ApplyStyleConversionInside(TCustomZVData* zvData, int itemNo, int userData, bool selectedOnly) {}
  virtual void ApplyStyleConversion(TCustomZVData* zvData, int itemNo, int userData, bool selectedOnly);
  virtual void BeginBusy() {}
  virtual void EndBusy() {}
  virtual void BeforePropertyChange() {}
  virtual void AfterPropertyChange() {}
  // Puts the caret into the item's sub-documents: kind 0 at the start, 1 at the end, 2 from above and 3
  // from below at x (document coordinates); False when the item takes no caret.
  virtual bool MoveCaretInto(TCustomZVData* zvData, int kind, int x) { return false; }
  virtual int GetHoverCursor(IZVStyleSheet* styleSheet) const;
  virtual void AdjustJumpNumbers(int& jumpIndex) {}
  virtual void FocusItemControl() {}
  virtual bool FocusNextInside(bool backwards) { return false; }
  virtual void DropInnerFocus() {}
  virtual void ExecuteJump(TCustomZVData* zvData) {}
  // Gives the keyboard focus to control inside the item's sub-documents: true, with the document and item
  // that hold it, when the item holds it.
  virtual bool FocusOnControl(const void* control, TCustomZVData*& doc, int& itemNo) { return false; }
  virtual void FlagUsedStyles(TZVDeleteUnusedStylesData& data) const;
  virtual void RenumberStyles(const TZVDeleteUnusedStylesData& data);
  // mode: 0 first, 1 last, 2 and 3 the end and start of the item's own selection (else its active
  // sub-document), 4 next after position, 5 previous before it. The record is created by the first call
  // and belongs to the caller.
  virtual TCustomZVData* GetSubDocument(std::unique_ptr<TZVStoreSubZVData>& position, int mode) {
    position.reset();
    return nullptr;
  }
  virtual void ChooseSubDocument(TCustomZVData* subData) {}
  virtual void UnchooseSubDocument() {}
  virtual void UpdateClientCoords(int x, int y) {}
  virtual bool SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) { return false; }
  virtual bool GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const { return false; }
  virtual bool SetExtraStrProperty(TZVItemExtraStrProp prop, const UnicodeString& value);
  virtual bool GetExtraStrProperty(TZVItemExtraStrProp prop, UnicodeString& value) const;
  virtual bool SetExtraCustomProperty(const AnsiString& name, const UnicodeString& value) { return false; }
  virtual int GetSoftPageBreakY(int y) const { return y; }
  virtual void ClearSoftPageBreaks() {}
  virtual void UpdateAnimator(TCustomZVData* zvData) {}
  virtual void ForgetAnimator() {}
  virtual void HandleKeyDown(TCustomZVData* zvData, int key, uint32_t shift) {}
  // Converts the item's lengths to newUnits (from the other units). With recursive, the documents the
  // item holds (table cells) convert their items too; a ZVF read passes false, as the nested reads of
  // those documents have converted their items already.
  virtual void ConvertToUnits(uint8_t newUnits, IZVStyleSheet* styleSheet, bool recursive) {}
  virtual void ChangeAllParaStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                                   TZVIntegerList* log);
  virtual void ChangeAllTextStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                                   TZVIntegerList* log);
  virtual void HandleMouseLeave() {}

  // --- options and paragraph structure ---
  bool GetContinuesPara() const { return ItemOptions & zvioContinuesPara; }
  bool GetLineBreakBefore() const { return ItemOptions & zvioLineBreakBefore; }
  bool GetPageBreakBefore() const { return ItemOptions & zvioPageBreak; }
  bool GetClearFlowLeft() const { return ItemOptions & zvioClearFlowLeft; }
  bool GetClearFlowRight() const { return ItemOptions & zvioClearFlowRight; }
  bool IsUnicodeText() const { return ItemOptions & zvioUnicodeText; }
  void SetContinuesPara(bool value);
  void SetLineBreakBefore(bool value);
  void SetPageBreakBefore(bool value);
  void SetClearFlowLeft(bool value);
  void SetClearFlowRight(bool value);
  bool IsParagraphStart() const { return !(ItemOptions & (zvioContinuesPara | zvioLineBreakBefore)); }
  void CopyBreakOptions(const TCustomZVItemInfo& source);

  // --- copies and style numbers ---
  std::unique_ptr<TCustomZVItemInfo> CreateCopy(TCustomZVData* zvData, bool copyCheckpoint) const;
  int GetActualTextStyleNo(TCustomZVData* zvData) const;
  int GetActualTextStyleNo(IZVStyleSheet* styleSheet) const;
  int GetActualTextStyleNo() const;
  bool IsTextItem() const { return StyleNo >= 0; }

  // --- live spelling and word painters ---
  void ClearSpellingMarks();
  void ClearWordMarksFrom(int position);
  bool AdjustWordMarksForInsert(int position, std::u16string_view text, TCustomZVData* zvData, char16_t ch);
  bool AdjustWordMarksForDelete(int position, int count);
  bool FindMisspellingAt(int position, int& start, int& length) const;
  bool IsMisspelledAt(int position) const;
  bool RemoveMisspellingsOfWord(std::u16string_view text, std::u16string_view word);
  void AddMisspelling(int start, int length);

protected:
  void DropPaintersIfEmpty();
};

// The text item: created for style numbers 0 and above.
class TZVTextItemInfo : public TCustomZVItemInfo {
  QZR_ZV_ITEM_CLASS(TZVTextItemInfo)
public:
  using TCustomZVItemInfo::TCustomZVItemInfo;
  bool HasStyleTrait(uint8_t n, IZVStyleSheet* styleSheet) const override;
  void ExecuteJump(TCustomZVData* zvData) override;
  void FlagUsedStyles(TZVDeleteUnusedStylesData& data) const override;
  void RenumberStyles(const TZVDeleteUnusedStylesData& data) override;
  // The tail of a text record: nothing, or a blank and the hint in double quotes.
  bool ParseZVFHeaderTail(std::string_view& p, TCustomZVData* zvData, bool& namedStyle, bool utf8Strings) override;
};

// The base of every non-text item.
class TZVNonTextItemInfo : public TCustomZVItemInfo {
public:
  using TCustomZVItemInfo::TCustomZVItemInfo;
  bool Unremovable = false; // protected from deletion by the editor
  bool Hidden = false;      // hidden content

  virtual int GetLeftOutdent() const { return 0; }
  virtual void SetDocPosition(TCustomZVData* zvData, int x, int y) {}
  virtual int GetTotalHeight(IZVStyleSheet* styleSheet) const { return 0; }
  virtual int GetTotalWidth(IZVStyleSheet* styleSheet) const { return 0; }
  virtual int GetScaledTotalHeight(IZVStyleSheet* styleSheet, const TZVDeviceRatio* ratio) const;
  virtual int GetScaledTotalWidth(IZVStyleSheet* styleSheet, const TZVDeviceRatio* ratio) const;

  int GetZVFExtraCount() const override;
  void WriteZVFExtras(TStream& stream) const override;
  bool SetExtraIntProperty(TZVItemExtraIntProp prop, int32_t value) override;
  bool GetExtraIntProperty(TZVItemExtraIntProp prop, int32_t& value) const override;
  void AssignProperties(const TCustomZVItemInfo& source) override;
};

// An item on a line of its own (breaks, tables).
class TZVFullLineItemInfo : public TZVNonTextItemInfo {
public:
  using TZVNonTextItemInfo::TZVNonTextItemInfo;
  bool HasTrait(uint8_t n) const override { return n == 1 || TZVNonTextItemInfo::HasTrait(n); }
};

// An inline box (tabs, list markers, and through the rectangle items pictures, controls, bullets, labels).
class TZVSimpleRectItemInfo : public TZVNonTextItemInfo {
public:
  using TZVNonTextItemInfo::TZVNonTextItemInfo;
};

// --- the item list of a document (does not own its items) ---
class TZVItemList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  void AddWithText(const TZVRawByteString& text, TCustomZVItemInfo* item);
  void InsertWithText(int index, const TZVRawByteString& text, TCustomZVItemInfo* item);
  int IndexOfItem(const TCustomZVItemInfo* item) const;
  const TZVRawByteString& GetItem(int index) const;
  void SetItem(int index, const TZVRawByteString& text);
  TCustomZVItemInfo* GetObject(int index) const;
  void SetObject(int index, TCustomZVItemInfo* item);
  void Delete(int index);
  // Removes the emptied (nil) slots from index from up to index to (not included), in one pass.
  void RemoveEmptySlots(int from, int to);
  void Clear() { FItems.clear(); }

private:
  void Check(int index) const;
  std::vector<TCustomZVItemInfo*> FItems;
};

// --- the item-type registry ---
void CreateItemClassRegistry();
void RegisterItemType(int32_t styleNo, TZVItemClass itemClass);
std::unique_ptr<TCustomZVItemInfo> NewItemForStyle(int32_t styleNo, TCustomZVData* zvData);
void FreeItemClassRegistry();
// The class created for style numbers 0 and above (TZVTextItemInfo unless changed).
void SetTextItemClass(TZVItemClass itemClass);
TZVItemClass GetTextItemClass();
// The classes of the built-in numbers -1, -3, -4, -5, -6, -10, -11 and -12, set by their units at start-up;
// a built-in number whose class is not set yet creates nothing. Any other number raises EZevoVeveError.
void SetBuiltinItemClass(int32_t styleNo, TZVItemClass itemClass);
// Registered (style number, class) pairs in registration order.
std::vector<std::pair<int32_t, TZVItemClass>> RegisteredItemTypes();

// --- ZVF options of items and extra properties ---
uint8_t ZVFItemOptions(uint8_t options, bool forceContinuePara);
int FindExtraIntKey(std::string_view key);
int FindExtraStrKey(std::string_view key);
const char* ExtraIntKeyName(TZVItemExtraIntProp prop);
const char* ExtraStrKeyName(TZVItemExtraStrProp prop);
void WriteExtraIntLine(TStream& stream, TZVItemExtraIntProp prop, int32_t value);
void WriteExtraStrLine(TStream& stream, TZVItemExtraStrProp prop, const UnicodeString& value);
void ParseItemExtraLine(TCustomZVItemInfo& item, const AnsiString& line, bool utf8Strings);

// The paragraph field of an item's ZVF header line: the paragraph style by number, or by name when the
// document writes style names; -1 for an item that continues its paragraph.
AnsiString ZVFItemParaField(TCustomZVData* document, int para, bool continues);

} // namespace qzr
