// Numbered-sequence items: labels whose text is a counter of a named sequence ("Figure" 1, 2, 3), and the
// list that numbers them. The root document keeps one list for its whole tree (sub-documents forward to
// it); notes count in it under names of their own.
#pragma once

#include "document/model/ZVLabelItem.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qzr {

enum TZVSeqType : uint8_t { zvseqDecimal, zvseqLowerAlpha, zvseqUpperAlpha, zvseqLowerRoman, zvseqUpperRoman };

inline constexpr char16_t kDefaultSeqName[] = u"tzevoveve";

class TZVSeqItemInfo;

// The sequence items of one document tree in document order, all names mixed; it owns none of them.
// Each name also keeps its own items in list order, so that numbering finds an item's neighbours of its
// name without searching the others: a note of many names loads in linear time. An item's name is the
// one it had when it entered the list.
class TZVSeqList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TZVSeqItemInfo* Get(int index) const { return FItems.at(static_cast<size_t>(index)).Item; }
  void Insert(int index, TZVSeqItemInfo* item);
  void Delete(int index);
  int IndexOf(const TZVSeqItemInfo* item) const;
  // The lower-cased name of the item at index, and the items of that name in list order.
  const UnicodeString& NameAt(int index) const { return *FItems.at(static_cast<size_t>(index)).Name; }
  const std::vector<TZVSeqItemInfo*>& ItemsOfName(const UnicodeString& lowerName) const;

private:
  struct TEntry {
    TZVSeqItemInfo* Item;       // not owned
    const UnicodeString* Name;  // the key of FByName that lists the item
  };
  std::vector<TEntry> FItems;
  std::unordered_map<UnicodeString, std::vector<TZVSeqItemInfo*>> FByName;
  std::unordered_set<const TZVSeqItemInfo*> FMembers; // every new item is asked about before it enters
};

class TZVSeqItemInfo : public TZVLabelItemInfo {
  QZR_ZV_ITEM_CLASS(TZVSeqItemInfo)
public:
  explicit TZVSeqItemInfo(TCustomZVData* zvData);
  TZVSeqItemInfo(TCustomZVData* zvData, const UnicodeString& sequenceName, TZVSeqType numberingType,
                 int textStyleNo, int startValue, bool restartNumbering);

  TZVSeqType NumberingType = zvseqDecimal;
  int32_t ListIndexCache = -1;
  int32_t CounterValue = 0;
  int32_t StartValue = 0;
  bool RestartNumbering = false;
  UnicodeString SequenceName = kDefaultSeqName;
  UnicodeString NumberFormat;

  virtual TZVSeqType GetNumberType() const { return NumberingType; }
  virtual void SetNumberType(TZVSeqType value) { NumberingType = value; }
  virtual void UpdateNumberText();
  UnicodeString NumberText(int32_t n) const;
  // The label split at its number: the text the format puts before and after it, and the number itself;
  // a label that does not follow the format is all number.
  void LabelParts(UnicodeString& before, UnicodeString& number, UnicodeString& after) const;
  int PositionInList(TZVSeqList* list);

  void AssignProperties(const TCustomZVItemInfo& source) override;
  void MovingToUndoList(int itemNo, TCustomZVData* zvData) override;
  void MovingFromUndoList(int itemNo, TCustomZVData* zvData) override;
  bool ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool namedStyle, bool utf8Strings, int& readState,
                    int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;

  // --- RTF (ZVSeqItemRTF.cpp) ---
  // A SEQ field with the current number as its result.
  void WriteRTF(TStream& stream, TCustomZVData* zvData, const TZVRTFItemWriteArgs& args) override;

public:
  // --- DocX output (ZVSeqItemDocX.cpp) ---
  void WriteDocXFieldStart(TStream& stream, TCustomZVData* zvData, TZVDocXSavingData& savingData,
                           int itemNo) override;
  void WriteDocXFieldEnd(TStream& stream, TCustomZVData* zvData, TZVDocXSavingData& savingData,
                         int itemNo) override;
  // The number only: the text around it goes out in runs of its own outside the field.
  void WriteDocX(TStream& stream, TCustomZVData* zvData, bool hidden, TZVDocXSavingData& savingData,
                 int itemNo) override;
};

int InsertIntoSeqList(TZVSeqList& list, TZVSeqItemInfo* item, TZVSeqItemInfo* previous);
void RenumberSeqList(TZVSeqList& list, int position);

} // namespace qzr
