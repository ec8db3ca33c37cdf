#include "document/model/ZVSeqItem.h"

#include "document/model/CZVData.h"
#include "document/zvf/ZVFMisc.h"
#include "document/model/ZVFuncs.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

int TZVSeqList::IndexOf(const TZVSeqItemInfo* item) const {
  const auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

TZVSeqItemInfo::TZVSeqItemInfo(TCustomZVData* zvData) : TZVLabelItemInfo(zvData) { StyleNo = zvsSequence; }

TZVSeqItemInfo::TZVSeqItemInfo(TCustomZVData* zvData, const UnicodeString& sequenceName, TZVSeqType numberingType,
                               int textStyleNo, int startValue, bool restartNumbering)
    : TZVLabelItemInfo(zvData, textStyleNo, u"") {
  StartValue = startValue;
  RestartNumbering = restartNumbering;
  SequenceName = sequenceName.empty() ? UnicodeString(kDefaultSeqName) : sequenceName;
  SetNumberType(numberingType);
  StyleNo = zvsSequence;
}

UnicodeString TZVSeqItemInfo::NumberText(int32_t n) const {
  UnicodeString text;
  switch (GetNumberType()) {
    case zvseqUpperAlpha: text = IntToAlpha(n); break;
    case zvseqLowerAlpha: text = LowerCase(IntToAlpha(n)); break;
    case zvseqUpperRoman: text = IntToRoman(n); break;
    case zvseqLowerRoman: text = LowerCase(IntToRoman(n)); break;
    default: text = IntToStr(n);
  }
  if (NumberFormat.empty()) return text;
  // The format comes from the file: only its first "%s" takes the number, nothing else is interpreted.
  UnicodeString result = NumberFormat;
  const size_t at = result.find(u"%s");
  if (at != UnicodeString::npos) result.replace(at, 2, text);
  return result;
}

void TZVSeqItemInfo::UpdateNumberText() {
  LabelText = NumberText(CounterValue);
  SizeIsValid = false;
}

int TZVSeqItemInfo::PositionInList(TZVSeqList* list) {
  if (!list) return -1;
  if (ListIndexCache < 0 || ListIndexCache >= list->Count() || list->Get(ListIndexCache) != this)
    ListIndexCache = list->IndexOf(this);
  return ListIndexCache;
}

void TZVSeqItemInfo::AssignProperties(const TCustomZVItemInfo& source) {
  if (auto* s = dynamic_cast<const TZVSeqItemInfo*>(&source)) {
    SetNumberType(s->GetNumberType());
    StartValue = s->StartValue;
    RestartNumbering = s->RestartNumbering;
    SequenceName = s->SequenceName;
    NumberFormat = s->NumberFormat;
  }
  TZVLabelItemInfo::AssignProperties(source);
}

void TZVSeqItemInfo::MovingToUndoList(int itemNo, TCustomZVData* zvData) {
  TZVLabelItemInfo::MovingToUndoList(itemNo, zvData);
  if (zvData) zvData->RemoveSeqItemFromList(this, false);
}

void TZVSeqItemInfo::MovingFromUndoList(int itemNo, TCustomZVData* zvData) {
  TZVLabelItemInfo::MovingFromUndoList(itemNo, zvData);
  if (zvData) zvData->AddSeqItemToList(itemNo);
}

bool TZVSeqItemInfo::ParseZVFLine(const AnsiString& line, TCustomZVData* zvData, bool, bool utf8Strings, int&, int&,
                                  AnsiString& name, int, int lineNo, int&) {
  std::string_view p = line;
  int32_t n = 0;
  switch (lineNo) {
    case 0:
      SequenceName = ZVFDecodeString(line, utf8Strings);
      if (SequenceName.empty()) SequenceName = kDefaultSeqName;
      return true;
    case 1:
      if (!ZVFTakeInteger(p, n)) return false;
      // A numbering the format does not know counts in decimal.
      SetNumberType(n >= zvseqDecimal && n <= zvseqUpperRoman ? static_cast<TZVSeqType>(n) : zvseqDecimal);
      return true;
    case 2:
      RestartNumbering = line != "0";
      return true;
    case 3:
      if (!ZVFTakeInteger(p, n)) return false;
      StartValue = n;
      return true;
    case 4:
    case 5:
    case 6:
    case 7:
      return ParseStyleLine(lineNo - 4, line, zvData, utf8Strings);
    case 8:
      name = line;
      SetParentZVData(zvData);
      return true;
    case 9:
      NumberFormat = ZVFDecodeString(line, utf8Strings);
      return true;
    default:
      ParseItemExtraLine(*this, line, utf8Strings);
      return true;
  }
}

void TZVSeqItemInfo::WriteZVF(TStream& stream, TCustomZVData* zvData, bool forceContinuePara, const void*,
                              const TZVRawByteString& name, int paraNo, int) {
  WriteRecordHeader(stream, zvData, forceContinuePara, paraNo, 10 + GetZVFExtraCount(), 0);
  WriteLineToStream(stream, ZVFEncodeString(SequenceName));
  WriteLineToStream(stream, std::to_string(static_cast<int>(GetNumberType())));
  WriteLineToStream(stream, RestartNumbering ? "1" : "0");
  WriteLineToStream(stream, std::to_string(StartValue));
  WriteStyleLines(stream, zvData);
  WriteLineToStream(stream, name);
  WriteLineToStream(stream, ZVFEncodeString(NumberFormat));
  WriteZVFExtras(stream);
}

int InsertIntoSeqList(TZVSeqList& list, TZVSeqItemInfo* item, TZVSeqItemInfo* previous) {
  int index = 0;
  if (previous) index = previous->PositionInList(&list) + 1;
  list.Insert(index, item);
  item->ListIndexCache = index;
  return index;
}

void RenumberSeqList(TZVSeqList& list, int position) {
  if (position < 0 || position >= list.Count()) return;
  const UnicodeString name = LowerCase(list.Get(position)->SequenceName);
  // The counter of the nearest earlier item of the name; none (false) before the first.
  bool havePrev = false;
  int32_t prev = 0;
  for (int j = position - 1; j >= 0 && !havePrev; --j)
    if (LowerCase(list.Get(j)->SequenceName) == name) {
      havePrev = true;
      prev = list.Get(j)->CounterValue;
    }
  for (int i = position; i < list.Count(); ++i) {
    TZVSeqItemInfo& item = *list.Get(i);
    if (LowerCase(item.SequenceName) != name) continue;
    if (item.RestartNumbering)
      item.CounterValue = item.StartValue;
    else
      item.CounterValue = !havePrev ? 1 : prev == INT32_MAX ? INT32_MAX : prev + 1;
    havePrev = true;
    prev = item.CounterValue;
    item.UpdateNumberText();
  }
}

} // namespace qzr
