// Numbered-sequence items: labels whose text is a counter of a named sequence ("Figure" 1, 2, 3), and the
// list that numbers them. The root document keeps one list for its whole tree (sub-documents forward to
// it); notes count in it under names of their own.
#pragma once

#include "document/model/ZVLabelItem.h"

#include <vector>

namespace qzr {

enum TZVSeqType : uint8_t { zvseqDecimal, zvseqLowerAlpha, zvseqUpperAlpha, zvseqLowerRoman, zvseqUpperRoman };

inline constexpr char16_t kDefaultSeqName[] = u"tzevoveve";

class TZVSeqItemInfo;

// The sequence items of one document tree in document order, all names mixed; it owns none of them.
class TZVSeqList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TZVSeqItemInfo* Get(int index) const { return FItems.at(static_cast<size_t>(index)); }
  void Insert(int index, TZVSeqItemInfo* item) { FItems.insert(FItems.begin() + index, item); }
  void Delete(int index) { FItems.erase(FItems.begin() + index); }
  int IndexOf(const TZVSeqItemInfo* item) const;

private:
  std::vector<TZVSeqItemInfo*> FItems;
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
  int PositionInList(TZVSeqList* list);

  void AssignProperties(const TCustomZVItemInfo& source) override;
  void MovingToUndoList(int itemNo, TCustomZVData* zvData) override;
  void MovingFromUndoList(int itemNo, TCustomZVData* zvData) override;
  bool ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool namedStyle, bool utf8Strings, int& readState,
                    int& readMode, AnsiString& name, int lineCount, int lineNo, int& saveMode) override;
  void WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void* part,
                const TZVRawByteString& name, int paraNo, int itemNo) override;
};

int InsertIntoSeqList(TZVSeqList& list, TZVSeqItemInfo* item, TZVSeqItemInfo* previous);
void RenumberSeqList(TZVSeqList& list, int position);

} // namespace qzr
