// Footnotes, endnotes and the documents they own. A note is a numbered sequence item whose number is
// counted under a reserved sequence name in the holding document's sequence list and whose note text is
// a document of its own (TZVNoteData). That document takes the style sheet and options of the outermost
// document holding the note but keeps its own sequence and marker lists, so numbering inside a note text
// never disturbs the main text's. A note reference, inside the note text, shows the note's number.
#pragma once

#include "document/model/CZVData.h"
#include "document/model/ZVSeqItem.h"

#include <memory>

namespace qzr {


inline constexpr char16_t kFootnoteSeqName[] = u"@footnote@";
inline constexpr char16_t kEndnoteSeqName[] = u"@endnote@";

// A document owned by an item.
class TZVSubData : public TCustomZVData {
public:
  TZVSubData(TCustomZVItemInfo* ownerItem, TCustomZVData* mainData);
  ~TZVSubData() override;

  uint16_t StateBits = 0x0824;
  TCustomZVItemInfo* OwnerItem = nullptr; // not owned
  TCustomZVData* MainData = nullptr;      // not owned

  uint16_t GetStateBits() override { return StateBits; }
  void SetStateBits(uint16_t value) override { StateBits = value; }
  TCustomZVData* GetContainerData() override { return MainOutermost(); }
  TCustomZVData* GetTopData() override { return MainOutermost(); }
  TCustomZVData* GetOuterContainerData() override { return MainOutermost(); }
  TCustomZVData* GetOutermostData() override { return MainOutermost(); }
  bool UsesStyleTemplates() override;
  TZVSeqList* GetSeqList(bool create) override;
  TZVMarkerList* GetMarkerList(bool create) override;
  void DropSeqList() override { FreeSeqList(); }
  void DropMarkerList() override { FreeMarkerList(); }
  void EndZVFRead(bool nested) override;
  void FreeSeqList();
  void FreeMarkerList();

  // Replaces the content by the ZVF of stream.
  bool LoadFromZVFStream(TStream& stream);
  // The whole document as ZVF without layout and background picture; includeStyles adds the units, style
  // and property blocks so that another view can show the text with its styles.
  bool SaveToZVFStream(TStream& stream, bool includeStyles);
  void ItemsMovingToUndoList();
  void ItemsMovingFromUndoList();

private:
  TCustomZVData* MainOutermost();
  std::unique_ptr<TZVSeqList> FSeqList;
  std::unique_ptr<TZVMarkerList> FMarkerList;
};

class TZVNoteData : public TZVSubData {
public:
  using TZVSubData::TZVSubData;
  UnicodeString GetNoteRefText() override;
};

class TCustomZVNoteItemInfo : public TZVSeqItemInfo {
public:
  // --- HTML (ZVNoteHTML.cpp) ---
  void WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) override;

  ~TCustomZVNoteItemInfo() override;

  std::unique_ptr<TZVNoteData> Document;

  bool HasTrait(uint8_t n) const override;
  void SetParentZVData(TCustomZVData* zvData) override;
  void SetNumberType(TZVSeqType) override {} // the style sheet decides
  void AssignProperties(const TCustomZVItemInfo& source) override;
  void MovingToUndoList(int itemNo, TCustomZVData* zvData) override;
  void MovingFromUndoList(int itemNo, TCustomZVData* zvData) override;
  void FlagUsedStyles(TZVDeleteUnusedStylesData& data) const override;
  void RenumberStyles(const TZVDeleteUnusedStylesData& data) override;
  void ChangeAllParaStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                           TZVIntegerList* log) override;
  void ChangeAllTextStyles(const TZVIntegerList* map, const TZVIntegerList* values, int& counter,
                           TZVIntegerList* log) override;
  bool ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool namedStyle, bool utf8Strings, int& readState,
                    int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;
  virtual AnsiString GetRTFNoteKind() const { return " "; }
  virtual UnicodeString GetHTMLAnchorName() const = 0;

protected:
  TCustomZVNoteItemInfo(TCustomZVData* zvData, const UnicodeString& seqName, TZVSeqType numbering, int32_t styleNo,
                        int textStyleNo, int startFrom, bool reset);
  // The style sheet of the document holding the note; nil outside a document.
  IZVStyleSheet* ParentSheet() const;

public:
  // --- RTF (ZVNoteRTF.cpp) ---
  // "\chftn" and the note's document in a "\footnote" group ("\ftnalt" for endnotes).
  void WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) override;
  void CollectRTFTableEntries(TCustomZVRTFTables* tables, TZVIntegerList* overrideCounts,
                              TCustomZVData* zvData) override;

  // --- DocX output (ZVNoteDocX.cpp) ---
  void WriteDocXFieldStart(TStream& stream, TCustomZVData* zvData, TZVDocXSavingData& savingData,
                           int itemNo) override;
  void WriteDocXFieldEnd(TStream& stream, TCustomZVData* zvData, TZVDocXSavingData& savingData,
                         int itemNo) override;
};

class TZVFootnoteItemInfo : public TCustomZVNoteItemInfo {
  QZR_ZV_ITEM_CLASS(TZVFootnoteItemInfo)
public:
  explicit TZVFootnoteItemInfo(TCustomZVData* zvData);
  TZVFootnoteItemInfo(TCustomZVData* zvData, int textStyleNo, int startFrom, bool reset);

  int32_t PageNumber = -1; // the number shown on its printed page under per-page numbering; -1: none

  TZVSeqType GetNumberType() const override;
  void UpdateNumberText() override;
  // The text shown: the number on its page when the page layout gave one, else the sequence number. The
  // layout measures the same text it shows, so that a "10" or "viii" never overlaps what follows.
  UnicodeString GetPrintText() const override;
  UnicodeString GetDisplayText() const override { return GetPrintText(); }

  // --- layout (ZVNoteLayout.cpp) ---
  // A TZVFootnoteDrawItem, by which the paginator numbers the reference for its page and finds the note
  // text to place at the page's foot.
  std::unique_ptr<TZVDrawItem> NewDrawItemRecord(TCustomZVData* zvData, int paraStyle,
                                                 const TZVDeviceRatio* ratio) override;
  // With a record the paginator has numbered, measures the number shown on that page (the line is being
  // laid out again for it); otherwise forgets any page number and measures as a label.
  void AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                        const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas, bool force) override;
  UnicodeString GetHTMLAnchorName() const override;
  void GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                    bool textOnly, const UnicodeString& path, const TZVRawByteString& name) override;

public:
  // --- DocX output (ZVNoteDocX.cpp) ---
  void WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                 int itemNo) override;
};

class TZVEndnoteItemInfo : public TCustomZVNoteItemInfo {
  QZR_ZV_ITEM_CLASS(TZVEndnoteItemInfo)
public:
  explicit TZVEndnoteItemInfo(TCustomZVData* zvData);
  TZVEndnoteItemInfo(TCustomZVData* zvData, int textStyleNo, int startFrom, bool reset);

  TZVSeqType GetNumberType() const override;
  AnsiString GetRTFNoteKind() const override { return "\\ftnalt "; }
  UnicodeString GetHTMLAnchorName() const override;
  void GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                    bool textOnly, const UnicodeString& path, const TZVRawByteString& name) override;

public:
  // --- DocX output (ZVNoteDocX.cpp) ---
  void WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                 int itemNo) override;
};

class TZVNoteReferenceItemInfo : public TZVLabelItemInfo {
  QZR_ZV_ITEM_CLASS(TZVNoteReferenceItemInfo)
public:
  // --- HTML (ZVNoteHTML.cpp) ---
  void WriteHTML(TStream& stream, TCustomZVData* zvData, const TZVHTMLItemWriteArgs& args) override;

  explicit TZVNoteReferenceItemInfo(TCustomZVData* zvData);
  TZVNoteReferenceItemInfo(TCustomZVData* zvData, int textStyleNo);

  // The number of the note whose text holds the reference (on a printed page, the number the page shows).
  UnicodeString GetDisplayText() const override;
  // The number, and a blank when the note's text follows it glued ("1 See", not "1See").
  void GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                    bool textOnly, const UnicodeString& path, const TZVRawByteString& name) override;
  // Takes the note's current number as its text (measured again when it changed), then as a label.
  void AdjustToDocWidth(int docWidth, TZVDrawItem* drawItem, int& descent, int& leftOffset,
                        const TZVDeviceRatio* ratio, TCustomZVData* zvData, TZVCanvas* canvas, bool force) override;
  bool ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool namedStyle, bool utf8Strings, int& readState,
                    int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;

  // --- RTF (ZVNoteRTF.cpp) ---
  void WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) override;

public:
  // --- DocX output (ZVNoteDocX.cpp) ---
  void WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                 int itemNo) override;
};

// The first note of noteClass (or a class derived from it) after `after` in the document's sequence
// list; an `after` not in the list starts the search at the first entry. Hidden notes count only when the
// control shows hidden text or includeHidden is set.
using TZVNoteClassTest = bool (*)(const TCustomZVNoteItemInfo* note);
TCustomZVNoteItemInfo* FindNextNote(TCustomZVData& zvData, TCustomZVItemInfo* after, TZVNoteClassTest isOfClass,
                                    bool includeHidden);
template <class T>
bool IsNoteOfClass(const TCustomZVNoteItemInfo* note) {
  return dynamic_cast<const T*>(note) != nullptr;
}
TZVEndnoteItemInfo* FindFirstEndnote(TCustomZVData& zvData, bool includeHidden);
TZVFootnoteItemInfo* FindFirstFootnote(TCustomZVData& zvData, bool includeHidden);

// --- footnotes on printed pages (ZVNoteLayout.cpp) ---

// The note text of a footnote as the page layout prints it at the foot of the page that holds the
// reference: the note's document, which the layout formats, and the number shown for it on that page.
// The layout may derive from it to keep its formatted lines with it.
class TZVFootnotePtblZVData {
public:
  TZVFootnotePtblZVData(TZVFootnoteItemInfo& footnote, const UnicodeString& numberText, int pageNo)
      : Footnote(&footnote), NumberText(numberText), PageNo(pageNo) {}
  virtual ~TZVFootnotePtblZVData() = default;
  TZVNoteData* NoteDocument() const { return Footnote->Document.get(); }

  TZVFootnoteItemInfo* Footnote; // not owned
  UnicodeString NumberText;      // the number at the reference; note references in the text show it too
  int PageNo;                    // the page (0-based) whose foot holds the text
};

// The layout record of a footnote in the text.
class TZVFootnoteDrawItem : public TZVDrawItem {
public:
  explicit TZVFootnoteDrawItem(TZVFootnoteItemInfo& footnote) : Footnote(&footnote) {}
  TZVFootnoteItemInfo* Footnote; // not owned
  int PageNo = -1;               // the page (0-based) the reference lies on; -1 before pagination
  UnicodeString NumberText;      // the number shown there; empty before pagination
  UnicodeString MeasuredText;    // the text the record's width was measured for
};

// Numbers the footnotes of a paginated document for the pages they lie on. The paginator makes one for
// each pagination pass and calls Place for the record of every footnote it places, in document order
// (footnotes in table cells included), with the page the reference lies on:
//  - with the style sheet's FootnotePageReset (the default) the footnotes of each page are numbered 1, 2, 3
//    ... in the sheet's footnote numbering, and the footnote's PageNumber is set;
//  - without it a footnote shows its own number in the document's footnote sequence.
// Place answers True when the number differs from the text the reference was measured for: the
// paginator then lays the reference's line out again (AdjustToDocWidth with the same record measures the
// number shown) and paginates once more, until no Place answers True (or a limit of passes it keeps).
// The note texts are formatted after their references were placed, so that note references in them
// measure the number of their page.
class TZVFootnoteNumbering {
public:
  explicit TZVFootnoteNumbering(TCustomZVData& document);
  bool Place(TZVFootnoteDrawItem& drawItem, int pageNo);
  bool PageReset() const { return FPageReset; }

private:
  bool FPageReset;
  int FPageNo = -1; // the page of the last footnote placed
  int FOnPage = 0;  // footnotes placed on it so far
};

void RegisterNoteItemTypes();

} // namespace qzr
