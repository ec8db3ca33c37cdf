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
};

class TZVFootnoteItemInfo : public TCustomZVNoteItemInfo {
  QZR_ZV_ITEM_CLASS(TZVFootnoteItemInfo)
public:
  explicit TZVFootnoteItemInfo(TCustomZVData* zvData);
  TZVFootnoteItemInfo(TCustomZVData* zvData, int textStyleNo, int startFrom, bool reset);

  int32_t PageNumber = -1;

  TZVSeqType GetNumberType() const override;
  void UpdateNumberText() override;
  UnicodeString GetPrintText() const override;
  UnicodeString GetHTMLAnchorName() const override;
  void GetPlainText(int lineWidth, TCustomZVData* zvData, TZVRawByteString& text, int codePage, bool unicode,
                    bool textOnly, const UnicodeString& path, const TZVRawByteString& name) override;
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
};

class TZVNoteReferenceItemInfo : public TZVLabelItemInfo {
  QZR_ZV_ITEM_CLASS(TZVNoteReferenceItemInfo)
public:
  explicit TZVNoteReferenceItemInfo(TCustomZVData* zvData);
  TZVNoteReferenceItemInfo(TCustomZVData* zvData, int textStyleNo);

  UnicodeString GetDisplayText() const override;
  bool ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool namedStyle, bool utf8Strings, int& readState,
                    int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;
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

void RegisterNoteItemTypes();

} // namespace qzr
