// The document container. A document is an ordered list of items, each with its raw text, grouped into
// paragraphs by the items' option bits, plus a chain of checkpoints (named positions) and at most one
// pending checkpoint that waits for the next appended item. It holds no style sheet, options or event
// handlers of its own: every such question goes through a virtual operation that the base answers by
// forwarding to the enclosing document (GetTopData / GetOutermostData) and that the root document of a
// rich-text control (TZevoVeveZVData) answers itself. Table cells, note bodies and the other
// sub-documents derive from it and override the containment queries.
//
// Invariants (checked by the tests over random documents):
//  1. The checkpoint chain Head..Tail links each checkpoint to its neighbours both ways; every chained
//     checkpoint is attached to exactly one item of the document (item.Checkpoint == cp, cp.ItemInfo ==
//     item) and appears in item order.
//  2. CheckpointCount == chained checkpoints + (PendingCheckpoint ? 1 : 0).
//  3. The document owns every item of its own list and every checkpoint it chains. A list taken from
//     another document (ShareItemsOf, AttachItemList) stays that document's: no operation of this one
//     destroys its items, whatever SharesItems answers.
//  4. An operation that raises for bad input (index out of bounds, nil parameter, odd-length UTF-16)
//     raises before it changes anything.
#pragma once

#include "document/graphics/Graphics.h"
#include "document/base/ZVErrors.h"
#include "document/model/ZVItem.h"
#include "document/base/ZVStyleSheet.h"
#include "document/base/ZVUni.h"
#include "platform/Strings.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TZVSeqList;
class TZVMarkerList;
class TZVDocParameters;
class TCustomZVInfo;    // a style of the style sheet (text, paragraph or list style, template)
class TCustomImageList; // an image list of the host (bullets and hotspots)
class TZVControl;       // the model's stand-in for an embedded control
class TCustomZVFontInfo;
class TCustomZVParaInfo;
class TZVBackground;    // a document's background: style and picture
class TZVHTMLBulletInfo; // an entry of the HTML writers' images list
class TZVHTMLListCSS;    // an entry of the HTML writers' list CSS
struct TZVRTFWriteTables; // the RTF writer's tables, shared with nested writes
class TZVRTFReaderProperties; // the RTF importer and its settings (document/io/ZVRTFReaderProps.h)
enum TZVVAlign : uint8_t;   // vertical alignment of a rectangle item (ZVItemRect.h)
enum TZVBiDiMode : uint8_t; // reading direction of a style or document (ZVStyle.h)

// What the paged view, as host of a document, is told and asked by the documents it shows.
class IZVScaleZevoVeveInterface {
public:
  virtual ~IZVScaleZevoVeveInterface() = default;
  virtual void NoteInserted(TCustomZVData* subData, int itemNo) = 0; // a note item entered a document
  virtual void BeforeSave(const void* ownerControl) = 0;             // a save of the main document starts
  virtual bool AllowWriteHyperlink() = 0;                            // may the write-hyperlink event run
  // A new RTF-reading settings object of the class the host uses (owned by the caller); nil for the
  // plain settings.
  virtual TZVRTFReaderProperties* NewRTFReaderProperties() { return nullptr; }
};

// Control options (TZVOption). Only the bits the model tests are named; the numbering is ours apart from
// the two that the model's routines document (8 and 18).
using TZVOptions = uint32_t;
inline constexpr TZVOptions zvoAllowSelection = 1u << 0;
inline constexpr TZVOptions zvoClientTextWidth = 1u << 1;
inline constexpr TZVOptions zvoCtrlJumps = 1u << 2;
inline constexpr TZVOptions zvoShowHiddenText = 1u << 3;
inline constexpr TZVOptions zvoWantTabs = 1u << 4;
inline constexpr TZVOptions zvoTagsArePChars = 1u << 8;
inline constexpr TZVOptions zvoShowItemHints = 1u << 18;

// ZVF options (TZVFOption), bit n = value n.
using TZVFOptions = uint32_t;
inline constexpr TZVFOptions zvfoSavePicturesBody = 1u << 0;
inline constexpr TZVFOptions zvfoSaveControlsBody = 1u << 1;
inline constexpr TZVFOptions zvfoIgnoreUnknownPicFmt = 1u << 2;
inline constexpr TZVFOptions zvfoIgnoreUnknownCtrls = 1u << 3;
inline constexpr TZVFOptions zvfoIgnoreUnknownCtrlProperties = 1u << 4;
inline constexpr TZVFOptions zvfoConvUnknownStylesToZero = 1u << 5;
inline constexpr TZVFOptions zvfoConvLargeImageIdxToZero = 1u << 6;
inline constexpr TZVFOptions zvfoSaveBinary = 1u << 7;
inline constexpr TZVFOptions zvfoUseStyleNames = 1u << 8;
inline constexpr TZVFOptions zvfoSaveBack = 1u << 9;
inline constexpr TZVFOptions zvfoLoadBack = 1u << 10;
inline constexpr TZVFOptions zvfoSaveTextStyles = 1u << 11;
inline constexpr TZVFOptions zvfoSaveParaStyles = 1u << 12;
inline constexpr TZVFOptions zvfoSaveLayout = 1u << 13;
inline constexpr TZVFOptions zvfoLoadLayout = 1u << 14;
inline constexpr TZVFOptions zvfoSaveDocProperties = 1u << 15;
inline constexpr TZVFOptions zvfoLoadDocProperties = 1u << 16;
inline constexpr TZVFOptions zvfoCanChangeUnits = 1u << 17;

// RTF options (TZVRTFOption), bit n = value n.
using TZVRTFOptions = uint32_t;
inline constexpr TZVRTFOptions zvrtfSaveStyleSheet = 1u << 0;
inline constexpr TZVRTFOptions zvrtfDuplicateUnicode = 1u << 1;
inline constexpr TZVRTFOptions zvrtfSaveEMFAsWMF = 1u << 2;
inline constexpr TZVRTFOptions zvrtfSaveJpegAsJpeg = 1u << 3;
inline constexpr TZVRTFOptions zvrtfSavePngAsPng = 1u << 4;
inline constexpr TZVRTFOptions zvrtfSaveBitmapDefault = 1u << 5;
inline constexpr TZVRTFOptions zvrtfSaveEMFDefault = 1u << 6;
inline constexpr TZVRTFOptions zvrtfSavePicturesBinary = 1u << 7;
inline constexpr TZVRTFOptions zvrtfPNGInsteadOfBitmap = 1u << 8;
inline constexpr TZVRTFOptions zvrtfSaveDocParameters = 1u << 9;
inline constexpr TZVRTFOptions zvrtfSaveHeaderFooter = 1u << 10;

// HTML save options (TZVSaveOption), bit n = value n.
using TZVSaveOptions = uint32_t;
inline constexpr TZVSaveOptions zvsoOverrideImages = 1u << 0;
inline constexpr TZVSaveOptions zvsoFirstOnly = 1u << 1;
inline constexpr TZVSaveOptions zvsoMiddleOnly = 1u << 2;
inline constexpr TZVSaveOptions zvsoLastOnly = 1u << 3;
inline constexpr TZVSaveOptions zvsoDefault0Style = 1u << 4;
inline constexpr TZVSaveOptions zvsoNoHypertextImageBorders = 1u << 5;
inline constexpr TZVSaveOptions zvsoImageSizes = 1u << 6;
inline constexpr TZVSaveOptions zvsoForceNonTextCSS = 1u << 7;
inline constexpr TZVSaveOptions zvsoUseCheckpointsNames = 1u << 8;
inline constexpr TZVSaveOptions zvsoMarkersAsText = 1u << 9;
inline constexpr TZVSaveOptions zvsoInlineCSS = 1u << 10;
inline constexpr TZVSaveOptions zvsoNoDefCSSStyle = 1u << 11;
inline constexpr TZVSaveOptions zvsoUseItemImageFileNames = 1u << 12;
inline constexpr TZVSaveOptions zvsoXHTML = 1u << 13;
inline constexpr TZVSaveOptions zvsoUTF8 = 1u << 14;

enum TZVFReaderStyleMode : uint8_t { zvf_sIgnore, zvf_sInsertMap, zvf_sInsertMerge };
enum TZVSaveFormat : uint8_t { zvsfText, zvsfHTML, zvsfRTF, zvsfDocX };
enum TZVProgressStage : uint8_t { zvpstgStarting, zvpstgRunning, zvpstgEnding };
enum TZVLongOperation : uint8_t {
  zvloFormat, zvloPaginate, zvloZVFRead, zvloZVFWrite, zvloRTFRead, zvloRTFWrite, zvloHTMLWrite, zvloTextWrite,
  zvloDocXWrite, zvloConvertExport
};

// How pictures adapt to the host's palette.
enum TZVPaletteAction : uint8_t { zvpaDoNothing, zvpaAssignPalette, zvpaCreateCopies, zvpaCreateCopiesEx };

// How style templates of inserted content meet the document's own.
enum TZVStyleTemplateInsertMode : uint8_t {
  zvstimUseTargetFormatting, zvstimUseSourceFormatting, zvstimIgnoreSourceStyleTemplates
};

// Where the writers ask the host for extra code of its own.
enum TZVRTFSaveArea : uint8_t {
  zv_rtfs_Doc, zv_rtfs_TextStyle, zv_rtfs_ParaStyle, zv_rtfs_ListStyle, zv_rtfs_StyleTemplate,
  zv_rtfs_StyleTemplateText, zv_rtfs_RowProps, zv_rtfs_CellProps
};
enum TZVDocXSaveArea : uint8_t {
  zv_docxs_TextStyle, zv_docxs_ParaStyle, zv_docxs_ListStyle, zv_docxs_StyleTemplate, zv_docxs_StyleTemplateText,
  zv_docxs_StyleTemplatePara, zv_docxs_TableProps, zv_docxs_RowProps, zv_docxs_CellProps, zv_docxs_SectProps,
  zv_docxs_Settings, zv_docxs_CoreProperties
};
enum TZVHTMLSaveArea : uint8_t { zv_thms_Head, zv_thms_BodyAttribute, zv_thms_Body, zv_thms_End };

// The reading state of one ZVF stream shared by a document and every sub-document read with it: the maps
// from the stream's style numbers to the sheet's (nil unless styles are merged) and the stream's units.
class TZVFGlobalReadData {
public:
  std::unique_ptr<TZVIntegerList> TextStyleMap;
  std::unique_ptr<TZVIntegerList> ParaStyleMap;
  std::unique_ptr<TZVIntegerList> ListStyleMap;
  TZVStyleUnits StreamUnits = zvstuPixels; // until a units block says otherwise
};

// The document's property lines (ZVF kind 5), kept as they were read.
using TZVDocPropertyList = std::vector<UnicodeString>;

// Sub-documents that ZVF stores by name (kind 8); the documents are not owned.
struct TZVNamedSubDoc {
  UnicodeString Name;
  TCustomZVData* Data = nullptr;
};
using TZVNamedSubDocList = std::vector<TZVNamedSubDoc>;

// Load warnings (16-bit set).
inline constexpr uint16_t zvlwUnknownPicFmt = 0x0001;
inline constexpr uint16_t zvlwUnknownCtrls = 0x0002;
inline constexpr uint16_t zvlwConvertedUnknownStyles = 0x0004;
inline constexpr uint16_t zvlwConvertedLargeImageIdx = 0x0008;
inline constexpr uint16_t zvlwConvertedToUnicode = 0x0010;
inline constexpr uint16_t zvlwConvertedFromUnicode = 0x0020;
inline constexpr uint16_t zvlwInvalidPicture = 0x0040;
inline constexpr uint16_t zvlwUnknownStyleProperties = 0x0080;
inline constexpr uint16_t zvlwUnknownCtrlProperties = 0x0100;
inline constexpr uint16_t zvlwConvertedUnits = 0x0200;
// Tables nested deeper than MaxTableNesting: such a table is kept empty (ZVF) or its rows go into the
// deepest table kept (RTF), and the rest of the document loads.
inline constexpr uint16_t zvlwTablesTooDeep = 0x0400;

// StateFlags bits (a 40-bit set kept in 64 bits).
inline constexpr uint64_t zvstBusy = 1ull << 3;
inline constexpr uint64_t zvstClearing = 1ull << 8;
inline constexpr uint64_t zvstFirstParaPending = 1ull << 17;
inline constexpr uint64_t zvstNoAfterLoading = 1ull << 18;
inline constexpr uint64_t zvstNestedRead = 1ull << 19;
inline constexpr uint64_t zvstStartsInsidePara = 1ull << 23;
inline constexpr uint64_t zvstEndsInsidePara = 1ull << 24;
inline constexpr uint64_t zvstSavingPrintPart = 1ull << 33;
inline constexpr uint64_t zvstNoStyleTemplates = 1ull << 37;

// RTFStateBits bits. zvrtfsAfterTable: the paragraph before is ended already (by a table or a rule).
inline constexpr uint8_t zvrtfsAfterTable = 0x02;

// GetStateBits bits.
inline constexpr uint16_t zvsbMainDocument = 0x0200;

// The bounds of a save: from item FirstItem at offset FirstOffs to LastItem at LastOffs.
struct TZVSaveBounds {
  int FirstItem = 0;
  int FirstOffs = 0;
  int LastItem = -1;
  int LastOffs = 0;
  bool SelectionInsideItem = false; // an item with its own selection (a table) bounds the save
  // The printed page's part of the first and of the last item when those items were cut over pages (a
  // table's rows); nil for an item saved whole. Not owned.
  const TZVMultiDrawItemPart* FirstPart = nullptr;
  const TZVMultiDrawItemPart* LastPart = nullptr;
};

class TCustomZVData {
public:
  TCustomZVData();
  virtual ~TCustomZVData();
  TCustomZVData(const TCustomZVData&) = delete;
  TCustomZVData& operator=(const TCustomZVData&) = delete;

  // --- fields ---
  int32_t FirstLinkNumber = 0;
  bool NewParagraphsAllowed = true;
  TZVCPInfo* CheckpointHead = nullptr; // owned, with the whole chain
  TZVCPInfo* CheckpointTail = nullptr;
  TZVCPInfo* PendingCheckpoint = nullptr; // owned
  uint64_t StateFlags = 0;
  int32_t AbortedParaListNo = -1;
  int32_t AbortedParaListLevel = -1;
  int32_t CheckpointCount = 0;

  TZVItemList& Items() { return *FItems; }
  const TZVItemList& Items() const { return *FItems; }

  // --- containment (sub-documents override) ---
  virtual TCustomZVData* GetContainerData() { return nullptr; }
  virtual TCustomZVData* GetTopData() { return this; }
  virtual TCustomZVData* GetOuterContainerData() { return nullptr; }
  virtual TCustomZVData* GetOutermostData() { return this; }
  virtual TCustomZVData* GetWorkingData() { return this; }
  virtual TCustomZVData* GetEditedSourceData() { return this; }
  // The index of the item that owns this sub-document in its container, with the sub-document's place
  // in that item; -1 and no record for a root.
  virtual int GetOwnerItemPosition(std::unique_ptr<TZVStoreSubZVData>& position) {
    position.reset();
    return -1;
  }
  virtual TCustomZVData* ResolveData() { return this; }

  // --- settings of the control (answered by the root) ---
  virtual TZVOptions GetControlOptions();
  virtual void SetControlOptions(TZVOptions value);
  virtual TZVFOptions GetZVFOptionFlags();
  virtual void SetZVFOptionFlags(TZVFOptions value);
  virtual TZVRTFOptions GetRTFOptionFlags();
  virtual void SetRTFOptionFlags(TZVRTFOptions value);
  virtual uint16_t GetLoadWarnings();
  virtual void SetLoadWarnings(uint16_t value);
  virtual TZVFReaderStyleMode GetTextStyleReadMode();
  virtual TZVFReaderStyleMode GetParaStyleReadMode();
  virtual IZVStyleSheet* GetStyleSheet();
  virtual UnicodeString GetWordDelimiters();
  virtual bool UsesStyleTemplates();
  virtual uint16_t GetStateBits() = 0;
  virtual void SetStateBits(uint16_t value) = 0;
  virtual TColor GetBackColor() { return clNone; }
  // The document's reading direction: the control's, asked of the top document (unspecified here).
  virtual TZVBiDiMode GetDocBiDiMode();
  virtual int GetContentRotation() { return 0; }
  virtual TZVSeqList* GetSeqList(bool create);
  virtual TZVMarkerList* GetMarkerList(bool create);
  virtual TZVDocParameters* GetDocParameters(bool create);
  // The RTF reading settings of the control (made on first use), asked of the top document; nil without.
  virtual TZVRTFReaderProperties* GetRtfReaderSettings();
  virtual bool SharesItems() const { return false; }
  virtual bool IsMainControlData() const { return false; }
  virtual bool FormatFlag() const { return true; }
  virtual bool PrintFlag() const { return false; }
  virtual IZVScaleZevoVeveInterface* GetPageHostInterface();
  virtual const void* GetOwnerControl(); // the window that parents embedded controls (top)
  // The hint of this document as a whole (a table cell's hint), used when an item has none.
  virtual UnicodeString GetOwnHint() { return {}; }
  // The text a note reference shows in this document: the note's number inside a note text; the host's
  // in a main document (none here).
  virtual UnicodeString GetNoteRefText() { return {}; }
  virtual TZVStyleTemplateInsertMode GetStyleTemplateInsertMode();
  virtual int GetPaletteAction();           // a TZVPaletteAction
  virtual const void* GetPaletteEntries();  // the logical palette, nil without one
  virtual const void* GetPaletteHandle();   // the palette, nil without one
  // The sub-document being edited in place and the item that holds it; nil here.
  virtual TCustomZVData* GetActiveSubData() { return nullptr; }
  virtual TCustomZVItemInfo* GetActiveItem() { return nullptr; }
  // The marker list that precedes this document's (a part printed after another); nil here.
  virtual TZVMarkerList* GetPrevMarkerList() { return nullptr; }
  virtual TZVDocPropertyList* GetDocPropertyList() { return nullptr; }
  virtual TZVNamedSubDocList* GetNamedSubDocs() { return nullptr; }
  // The numbering lists are destroyed by their owner once their last entry has left.
  virtual void DropSeqList();
  virtual void DropMarkerList();
  // The shared ZVF read state, made on the first call of a read; EndZVFRead frees it unless keep.
  virtual TZVFGlobalReadData* BeginZVFRead();
  virtual void EndZVFRead(bool keep) {}

  // --- host requests (forwarded to the root, which raises its events) ---
  virtual void ReportItemAction(TZVItemAction action, TCustomZVItemInfo* item, TZVRawByteString& text,
                                TCustomZVData* zvData) {}
  virtual void ReportControlItemAction(TZVControlAction action, TCustomZVItemInfo* item, int itemNo);
  virtual void RaiseControlAction(TZVControlAction action, TCustomZVItemInfo* item, int itemNo, TCustomZVData* zvData) {}
  virtual bool HasProgressHandler();
  virtual void ReportProgress(TZVLongOperation operation, TZVProgressStage stage, int percentDone);
  virtual UnicodeString AskURL(int id);
  virtual void AskWriteHyperlink(int id, TCustomZVData* zvData, int itemNo, TZVSaveFormat format,
                                 UnicodeString& target, UnicodeString& extras);
  virtual TGraphic* AskZVFPicture(const UnicodeString& name, TCustomZVItemInfo* item, int index1, int index2);
  virtual void AskItemHint(TCustomZVData* zvData, int itemNo, UnicodeString& hint);
  virtual void SetHostHint(const UnicodeString& hint);
  // A link of this document was followed: the outermost document tells its host.
  virtual void ExecuteItemJump(int jumpId);
  // The editor's text-style conversion of an item's style (in a paragraph of paraNo, with the caller's
  // userData), and its paragraph-style conversion: the editor of the outermost document answers; without
  // one the style is kept.
  virtual int ConvertTextStyle(int styleNo, int paraNo, int userData);
  virtual int ConvertParaStyle(int paraNo, int userData);
  // The view shows the cursor an item asks for while the mouse is over it; nothing without a view.
  virtual void ShowItemCursor(int cursor) {}
  virtual void NotifyStyleTemplatesChanged();
  virtual void ReportStyleAdded(TCustomZVInfo* style);
  // The host's own output for an item or a control: true (and text) when it wrote the item itself.
  virtual bool AskSaveItemToFile(const UnicodeString& path, TCustomZVData* zvData, int itemNo, TZVSaveFormat format,
                                 bool unicode, TZVRawByteString& text);
  virtual UnicodeString AskSaveComponentToFile(const UnicodeString& path, TZVControl* control, TZVSaveFormat format);
  // Extra code of the host for an area of the output; empty by default. obj is the style, table or other
  // object the area belongs to (nil for the document).
  virtual AnsiString AskRTFExtra(TZVRTFSaveArea area, const void* obj, int index1, int index2, bool inStyleSheet);
  virtual AnsiString AskDocXExtra(TZVDocXSaveArea area, const void* obj, int index1, int index2);
  virtual UnicodeString AskHTMLExtra(TZVHTMLSaveArea area, bool css);
  virtual UnicodeString AskParaHTMLExtra(TCustomZVData* zvData, int itemNo, bool css, bool opening);
  // A hyperlink read from RTF or HTML: the host may set the item's tag, text and style number.
  virtual void AskReadHyperlink(const UnicodeString& target, const UnicodeString& extras, TZVLoadFormat docFormat,
                                int& styleNo, TZVTag& tag, TZVRawByteString& itemText);
  // A picture that imported content links to; nil leaves it to the reader. invalid asks the reader to use
  // the picture only when the content brings none of its own.
  virtual std::unique_ptr<TGraphic> AskImportPicture(const UnicodeString& location, bool& invalid);
  // A control or image list that a ZVF record names instead of embedding; nil when the host has none. The
  // caller owns the control; the image list (found by its integer Tag) stays the host's.
  virtual TZVControl* AskZVFControl(const UnicodeString& name, const TZVTag& tag);
  virtual TCustomImageList* AskZVFImageList(int tag);
  // The host's file for a picture: doDefault (true on entry) false when the host gave location itself.
  virtual void AskHTMLSaveImage(TCustomZVData* zvData, int itemNo, const UnicodeString& path, TColor backColor,
                                UnicodeString& location, bool& doDefault);
  virtual void AskSaveImage(TCustomZVData* zvData, int itemNo, const TGraphic* graphic, TZVSaveFormat format,
                            const UnicodeString& path, const UnicodeString& imagesPrefix, int& imageCounter,
                            UnicodeString& location, bool& doDefault);
  // The host's file for a background picture of a table or a cell (item itemNo, or -1 for a cell):
  // doDefault (true on entry) false when the host gave location itself. The outermost document answers.
  virtual void AskSaveItemImage(TCustomZVData* zvData, int itemNo, const TGraphic* graphic, const UnicodeString& path,
                                TColor backColor, UnicodeString& location, bool& doDefault);

  // --- styles in use ---
  // The sheet's own needs, every item's styles, then what the marked styles refer to (the first step of
  // deleting unused styles).
  void MarkStylesInUse(TZVDeleteUnusedStylesData& data);
  // Deletes the styles of the chosen kinds that neither the sheet nor an item uses, renumbering the items'
  // references and the sheet's default Unicode style (ZVItemUnusedStyles.cpp).
  void DeleteUnusedStyles(bool textStyles, bool paraStyles, bool listStyles);
  void FlagItemsUsedStyles(TZVDeleteUnusedStylesData& data);
  void RenumberItemsStyles(const TZVDeleteUnusedStylesData& data);
  // With recursive, every item of the working document converts its lengths to units; without, nothing
  // is done (the items were converted as they were read).
  void ConvertItemsToUnits(uint8_t units, IZVStyleSheet* styleSheet, bool recursive);

  // --- items ---
  int CountItems() const { return FItems->Count(); }
  int ItemCount() const { return FItems->Count(); }
  void ValidateItemIndex(int index) const;
  TCustomZVItemInfo* ItemObjectAt(int index) const;
  const TZVRawByteString& RawItemTextAt(int index) const;
  int IndexOfItemObject(const TCustomZVItemInfo* item) const { return FItems->IndexOfItem(item); }

  virtual void DisposeItem(TCustomZVItemInfo* item, bool flag);
  virtual void ClearItems();
  virtual void DeleteItemRange(int index, int count);
  void DestroyItemAt(int index, bool flag);

  void AppendItemObject(const TZVRawByteString& raw, std::unique_ptr<TCustomZVItemInfo> item, bool prepare = true);
  void AppendItemObjectAsIs(const TZVRawByteString& raw, std::unique_ptr<TCustomZVItemInfo> item);
  void AppendItemWithText(const UnicodeString& text, std::unique_ptr<TCustomZVItemInfo> item);
  void AppendTextItemTagged(const TZVRawByteString& raw, int styleNo, const TZVTag& tag, int paraNo);
  void AppendTextItem(const TZVRawByteString& raw, int styleNo, int paraNo);
  void AppendRawUnicodeTextTagged(const TZVRawByteString& raw16, int styleNo, const TZVTag& tag, int paraNo);
  void AppendUnicodeTextItemTagged(const UnicodeString& text, int styleNo, const TZVTag& tag, int paraNo);
  void AddUnicodeTextTagged(const UnicodeString& text, int styleNo, const TZVTag& tag, int paraNo);
  void AppendUnicodeTextItem(const UnicodeString& text, int styleNo, int paraNo);
  void AppendTextItemW(const UnicodeString& text, int styleNo, int paraNo) { AppendUnicodeTextItem(text, styleNo, paraNo); }
  void SetNewParagraphsAllowed(bool value) { NewParagraphsAllowed = value; }
  // A break (horizontal rule) in paragraph 0 on a line of its own; AppendBreak draws it 1 unit thick, as a
  // line, in the colour of text style 0 (clNone).
  void AppendBreakTagged(uint8_t width, uint8_t style, TColor color, const TZVTag& tag);
  void AppendBreak(const TZVTag& tag = {});
  // A bullet showing image imageIndex of the host's imageList (not owned), on the baseline.
  void AppendBulletTagged(const TZVRawByteString& name, int imageIndex, const TZVTag& tag, int paraNo,
                          TCustomImageList* imageList);
  void AppendBullet(const TZVRawByteString& name, int imageIndex, TCustomImageList* imageList, int paraNo);
  void PrepareAppendedItem(TCustomZVItemInfo& item);
  void TakeItemsFrom(TCustomZVData& source);

  // --- text of items ---
  UnicodeString ItemTextAt(int index);
  UnicodeString GetItemText(int index) { return ItemTextAt(index); }
  UnicodeString ItemUnicodeTextAt(int index) { return ItemTextAt(index); }
  UnicodeString DecodeItemText(int index, std::string_view raw);
  TZVRawByteString UnicodeToItemTextAt(int index, const UnicodeString& text);
  void SetItemUnicodeTextAt(int index, const UnicodeString& text);
  AnsiString ItemAnsiTextInCodePage(int index, int codePage);
  AnsiString ItemAnsiTextAt(int index);
  int ItemTextLengthAt(int index) const;
  int CaretOffsetBefore(int index) const;
  int CaretOffsetAfter(int index) const;

  // --- styles ---
  int StyleOfItem(TCustomZVItemInfo& item);
  int TextStyleOfItem(TCustomZVItemInfo& item);
  int ItemStyleAt(int index);
  int EffectiveTextStyle(int styleNo, int paraNo);
  int GetStyleForTemplates(int textStyle, int paraStyle);
  virtual void AssignItemStyleNo(TCustomZVItemInfo& item, int styleNo);
  int ItemParaAt(int index) const;
  uint8_t ItemOptionsAt(int index) const;
  TZVTag ItemTagAt(int index) const;
  TZVCPInfo* ItemCheckpointAt(int index) const;
  bool StartsNewLine(int index) const;
  bool StartsParagraph(int index) const;
  bool GetPageBreaksBeforeItems(int index) const;
  bool GetItemExtraIntProperty(int index, TZVItemExtraIntProp prop, int32_t& value) const;
  bool GetItemExtraStrProperty(int index, TZVItemExtraStrProp prop, UnicodeString& value) const;
  int FindControlItem(const void* control) const;
  void NormalizeParaNumbers(int from);
  int FirstItemOfPara(int index) const;
  bool ItemIsHidden(int index);

  // --- type-checked access to rectangle and control items ---
  // The item at index as a T; EZevoVeveError "Can't get or set this kind of information for this item"
  // when it is of another class (after the index check).
  template <class T>
  T& CheckItemClass(int index) const {
    if (T* item = dynamic_cast<T*>(ItemObjectAt(index))) return *item;
    throw EZevoVeveError(errZVInvalidItemInfo);
  }
  TZVVAlign GetItemVAlign(int index) const;
  void SetItemVAlign(int index, TZVVAlign vAlign);
  // The name (raw text), control (nil when the item has none; the item's), alignment and tag of a
  // control item.
  void GetControlInfo(int index, TZVRawByteString& name, TZVControl*& control, TZVVAlign& vAlign, TZVTag& tag) const;

  // --- lookups (CZVDataLookups.cpp) ---
  // index moved into 0 .. count-1; 0 for an empty document.
  void ClampItemIndex(int& index) const;
  // first moved back to its paragraph's first item, last on to the item before the next paragraph start;
  // both brought into the document first. An empty document gives the empty range 0, -1.
  void ExpandToParagraphs(int& first, int& last) const;
  // Whether the last item of the paragraph that holds index is hidden.
  bool ParaIsHidden(int index);
  // A text item's own reading direction when its text style sets one, else its paragraph's.
  TZVBiDiMode ItemBiDiMode(int index);
  // The paragraph style's reading direction when it sets one, else the document's.
  TZVBiDiMode EffectiveParaBiDiMode(int paraNo);
  // Caret positions (1-based characters) after and before position in the raw text of item itemNo. In
  // UTF-16 text a step never splits a surrogate pair and takes the combining marks after a character
  // with it, and it stops at 1 and at length + 1; in 8-bit text it is one position either way.
  int NextCharPos(std::string_view raw, int itemNo, int position);
  int PrevCharPos(std::string_view raw, int itemNo, int position);
  // Tells every item that newOwner now holds it (Inserting), keeping the item text it may change.
  void ReattachItems(TCustomZVData* newOwner, bool attach);
  // The sheet's index of a style equal to style, a copy appended (and reported through ReportStyleAdded)
  // when there is none; -1 when the document's sheet has no style collections.
  int FindOrAddTextStyle(const TCustomZVFontInfo& style);
  int FindOrAddParaStyle(const TCustomZVParaInfo& style);

  // --- code pages ---
  int SheetDefCodePage();
  int CodePageOfStyle(int styleNo);
  int CodePageOfItem(int index);
  int CodePageOfItemObject(TCustomZVItemInfo& item);
  bool ItemUsesSymbolFont(int index);
  int TextStyleLocale(int styleNo);
  TZVRawByteString TabsToSpaces(const TZVRawByteString& raw, int styleNo, bool unicode);
  bool IsDelimiterAnsi(uint8_t ch, int codePage);
  bool IsDelimiterWide(char16_t ch);
  bool IsDelimiterAt(std::string_view raw, int position, int codePage, uint8_t options);

  // --- checkpoints ---
  int SetPendingCheckpoint(const UnicodeString& name, bool raiseEvent, const TZVTag& tag);
  void GetCheckpointInfo(const TZVCPInfo* cp, TZVTag& tag, bool& raiseEvent, UnicodeString& name) const;
  TZVCPInfo* FindCheckpointBefore(int itemNo);
  void InsertCheckpointSorted(TZVCPInfo* cp, int itemNo);
  void LinkCheckpoint(TCustomZVItemInfo& item, TZVCPInfo* after, TZVCPInfo*& pending);
  void UnlinkCheckpoint(TZVCPInfo* cp, bool countOut);
  void FreeCheckpoint(TZVCPInfo*& cp, bool unlink, bool countOut);
  void UpdateCheckpointItemNumbers();

  // --- long operations ---
  bool StartLongOperation(int& last, int amount, TZVLongOperation operation);
  void StepLongOperation(int& last, int done, TZVLongOperation operation, int total);
  void FinishLongOperation(TZVLongOperation operation);

  // --- numbering lists (the root keeps them for the whole tree) ---
  void AddSeqItemToList(int index);
  void RemoveSeqItemFromList(TCustomZVItemInfo* item, bool noRenumber);
  TCustomZVItemInfo* FindPrevSeqItem(int index);
  // fresh: the marker at index was made by the caller and put in just now, so it cannot be in the list yet and
  // the search of the whole list for it is skipped (a note of thousands of markers is read in linear time).
  // A marker's list position is only a hint that goes stale as others come and go, so it cannot tell that.
  void AddMarkerToList(int index, bool fresh = false);
  void RemoveMarkerFromList(TCustomZVItemInfo* item, bool noRenumber);
  TCustomZVItemInfo* FindPrevMarker(int index);
  void RenumberMarkersFrom(int index, bool create);
  // Puts a list marker at the start of the paragraph of itemNo (the end of the document when outside) or
  // updates the one there; the marker's index, or -1 for a paragraph that starts with a full-line item.
  int SetListMarker(int itemNo, int listNo, int level, int startFrom, int paraNo, bool reset);
  int GetListMarkerInfo(int itemNo, int& listNo, int& level, int& startFrom, bool& reset);
  int FindLastSeqOfNames(int position, const std::vector<UnicodeString>& sortedNames);
  int FindLastMarkerOfLists(int position, const std::vector<int>& listNos);
  // The nearest item at or before index in document order that satisfies isOfClass, looking into
  // sub-documents and out to the containing documents; nil when there is none.
  TCustomZVItemInfo* FindPrevItemOfClass(int index, bool (*isOfClass)(const TCustomZVItemInfo&));
  // Calls callback for every item in document order, each item's sub-documents after it; stops when the
  // callback clears its flag, also inside a sub-document. True when the walk ran to the end.
  using TZVItemWalkCallback = void (*)(void* owner, TCustomZVData* zvData, int itemNo, bool& cont,
                                       const UnicodeString& text, int value);
  bool ForEachItemDeep(TZVItemWalkCallback callback, const UnicodeString& text, int value, void* owner);

  // --- joining, containment walks and rotation ---
  // Whether items i and i+1 can become one: allowNonText lets non-text neighbours of an empty text item
  // take part, anyPara drops the need for the second to continue the first's paragraph.
  bool CanJoinItems(int index, bool allowNonText, bool anyPara);
  void JoinItems(int index);
  void JoinItemsInRange(int first, int last);
  void JoinAllItems() { JoinItemsInRange(0, CountItems() - 1); }
  int FindTopItemHolding(const TCustomZVItemInfo* item, int start);
  int GetEffectiveRotation(bool ignoreOwn);
  bool IsRotatedSideways() { return GetContentRotation() % 2 == 1; }
  bool IsEffectivelySideways() { return GetEffectiveRotation(true) % 2 == 1; }
  bool HasRotation();

  // --- save scope, positions, files ---
  virtual TZVSaveBounds GetSaveBounds();
  int GetSaveScope(bool selectionOnly);
  int ComparePositions(int itemNo, TCustomZVData* other, int otherItemNo);
  virtual void MakeUniqueFileName(const UnicodeString& base, const UnicodeString& folder, UnicodeString& path,
                                  bool overwrite, int& counter, const UnicodeString& extension);
  // The file name, relative to path (the export folder), under which a picture of the output is saved:
  // the host's (AskSaveImage) or one that WriteImageFileDefault writes.
  virtual void MakeImageFileName(TZVSaveFormat format, TCustomZVData* zvData, UnicodeString& location,
                                 const TGraphic* graphic, TColor backColor, bool overrideImages, int& imageCounter,
                                 const UnicodeString& path, const UnicodeString& imagesPrefix, int itemNo);
  // Saves the picture under a new name made of base and counter in folder. For a web page (asJpeg): JPEG
  // pictures and pictures of registered classes as they are, any other picture drawn on a bitmap and saved
  // as PNG; otherwise as a bitmap file. name becomes the saved file's name relative to folder.
  void WriteImageFileDefault(bool asJpeg, const UnicodeString& base, UnicodeString& name, const TGraphic* picture,
                             TColor backColor, const UnicodeString& folder, bool overwrite, int& counter);
  // AskParaHTMLExtra encoded for the output, as EncodeHtmlText encodes.
  AnsiString GetParaHtmlExtra(TCustomZVData* zvData, int itemNo, bool css, bool opening, TZVSaveOptions saveOptions);
  // Every item's ChangeAllParaStyles / ChangeAllTextStyles with the maps.
  virtual void RemapParaStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter, TZVIntegerList* log);
  virtual void RemapTextStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter, TZVIntegerList* log);

  // --- plain text (document/io/ZVTextWriter.cpp) ---
  // The document, or with selectionOnly the bounds of its selection, as plain text: 8-bit in codePage (0:
  // the style sheet's default) or UTF-16LE (with FF FE first when writeBOM). False when the write failed;
  // what was written stays written.
  bool TextWriteStream(const UnicodeString& path, TStream& stream, int lineWidth, bool selectionOnly, bool skipHidden,
                       bool unicode, bool writeBOM, int codePage, bool showProgress);
  // The whole document into a new file (an existing one is replaced), with a byte-order mark when unicode.
  bool TextSaveFile(const UnicodeString& fileName, int lineWidth, bool unicode, int codePage);

  // --- RTF (document/io/ZVRTFTables.cpp, ZVRTFWriter.cpp) ---
  // The header tables' fills, in the order the RTF write calls them. The font table holds one font per
  // text style (fontMap, when given, maps text style to font number), then the templates' fonts
  // (templateFonts: one entry per template, -1 for none; nil without style templates), then the list
  // levels' marker fonts.
  void RTFFillFontTable(TCustomZVRTFTables& tables, TZVIntegerList* fontMap,
                        std::unique_ptr<TZVIntegerList>& templateFonts);
  // Colours of the styles, templates and list levels (colour 0 the automatic colour when
  // startWithDefaultColor); overrideCounts gets 1 per list style. Either pointer may be nil.
  void RTFFillColorTable(TCustomZVRTFTables* tables, TZVIntegerList* overrideCounts, bool startWithDefaultColor);
  // Every non-text item adds its colours and list overrides (tables, notes and cells walk their documents).
  void RTFAddItemColors(TCustomZVRTFTables* tables, TZVIntegerList* overrideCounts);
  // The RTF style numbers of the style templates: -1 ("Default Paragraph Font") before the first template
  // that is not a paragraph template, and a paragraph-and-text template twice.
  void RtfFillStyleSheetMap(TCustomZVRTFTables& tables);
  // The document as RTF (document/io/ZVRTFWriter.cpp): complete with its header and closing brace at
  // level 0, else the bare body that a table cell, note or header writes inside its caller's RTF with the
  // caller's tables (nil: none). headerFooters: header, footer, first-page header and footer, even-page
  // header and footer, nil for none. False when the write failed; what was written stays written.
  bool RTFWriteStream(TStream& stream, const UnicodeString& path, bool selectionOnly, int level, TColor color,
                      const TZVBackground* background, const TZVRTFWriteTables* tables, bool complete, bool hidden,
                      const std::array<TCustomZVData*, 6>* headerFooters);
  // The whole document, or the selection, into a new file (an existing one is replaced).
  bool RTFSaveFile(const UnicodeString& fileName, bool selectionOnly, TColor color, const TZVBackground* background);
  // Appends an RTF file with the control's reading settings (the file's folder as their base path for
  // this read) and joins the appended items; the reader's result code, rtf_rr_BadState (6) without settings
  // (document/io/ZVRTFReaderProps.cpp).
  int RTFLoadFile(const UnicodeString& fileName);
  // Set by a table's RTF after its last row (zvrtfsAfterTable): the paragraph that follows opens without
  // a "\par " of its own.
  uint8_t RTFStateBits = 0;

  // --- HTML (document/io/ZVHTMLWriter.cpp) ---
  // The document as HTML with font tags (HTMLWriteStream) or with CSS (HTMLCssWriteStream); head, body and
  // end as the options select. False without a style sheet (nothing written) or when the write failed (what
  // was written stays). Nested writes (cells, notes) pass the export's images list and list CSS.
  bool HTMLWriteStream(TStream& stream, const UnicodeString& path, const UnicodeString& title,
                       const UnicodeString& imagesPrefix, TZVSaveOptions options, TColor color, int& imageCounter,
                       int leftMargin, int topMargin, int rightMargin, int bottomMargin,
                       const TZVBackground* background, TZVList<TZVHTMLBulletInfo>* images);
  bool HTMLCssWriteStream(TStream& stream, const UnicodeString& path, const UnicodeString& title,
                          const UnicodeString& imagesPrefix, const UnicodeString& extraStyles,
                          const UnicodeString& externalCSS, const UnicodeString& checkpointPrefix,
                          TZVSaveOptions options, TColor color, TColor& currentColor, int& imageCounter,
                          int leftMargin, int topMargin, int rightMargin, int bottomMargin,
                          const TZVBackground* background, TZVList<TZVHTMLBulletInfo>* images,
                          TZVList<TZVHTMLListCSS>* listCSS);
  // The whole page into a new file (an existing one is replaced), pictures relative to its folder.
  bool HTMLSaveFile(const UnicodeString& fileName, const UnicodeString& title, const UnicodeString& imagesPrefix,
                    TZVSaveOptions options, TColor color, int& imageCounter, int leftMargin, int topMargin,
                    int rightMargin, int bottomMargin, const TZVBackground* background);
  bool HTMLCssSaveFile(const UnicodeString& fileName, const UnicodeString& title, const UnicodeString& imagesPrefix,
                       const UnicodeString& extraStyles, const UnicodeString& externalCSS,
                       const UnicodeString& checkpointPrefix, TZVSaveOptions options, TColor color,
                       TColor& currentColor, int& imageCounter, int leftMargin, int topMargin, int rightMargin,
                       int bottomMargin, const TZVBackground* background);

  // Host notifications and palettes.
  void NotifyHostInterface(TCustomZVData* subData, int itemNo);
  void NotifyHostBeforeSave();
  void UpdateItemsPalette();

  // Item sharing: a document that shares another's list answers SharesItems. The other document owns the
  // list and its items and must outlive the sharer; ClearItems and DeleteItemRange of the sharer leave
  // them alone.
  void ShareItemsOf(TCustomZVData& other);
  void AttachItemList(TCustomZVData& other);

protected:
  // nullptr when this document is its own top (the base then answers defaults).
  TCustomZVData* ForwardTop();
  TCustomZVData* ForwardOutermost();

private:
  bool OwnsItemList() const { return FItems == FOwnItems.get(); }
  TZVItemList* FItems;                  // the list in use: our own or a shared one
  std::unique_ptr<TZVItemList> FOwnItems;
  TZVCPInfo* CheckpointBeforeItem(int itemNo);
  bool CanJoinPair(int ia, int ib, bool allowNonText, bool anyPara);
  int JoinPair(int ia, int ib, bool erase);
};

// --- routines shared by the writers ---
AnsiString EncodeTextForCodePage(const UnicodeString& text, TZVSaveOptions saveOptions, int codePage);
AnsiString EncodeHtmlText(const UnicodeString& text, TZVSaveOptions saveOptions, IZVStyleSheet* styleSheet);
void SplitLinkAnchor(UnicodeString& target, UnicodeString& anchor);

// Picture classes whose pictures the HTML writers save in their own format (no duplicates), and the class
// used for PNG pictures (empty: none). The viewer registers its GIF, PNG and JPEG classes here.
void RegisterHtmlGraphicClass(const UnicodeString& graphicClass);
bool IsHtmlGraphicClassRegistered(const TGraphic* picture);
void ClearHtmlGraphicClasses();
void SetDefaultPngGraphicClass(const UnicodeString& graphicClass);
const UnicodeString& DefaultPngGraphicClass();

} // namespace qzr
