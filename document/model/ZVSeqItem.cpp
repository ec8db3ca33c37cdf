/*
 * Numbers the sequence labels of a document tree and carries them through ZVF and undo. An item
 * enters the list through InsertIntoSeqList, which gives it a place but no number; RenumberSeqList
 * must follow, walking the items of the same name from that place on and having each rebuild its
 * label from its counter. The overall order and the order within each name are stored twice, so
 * both change together in Insert and Delete. The ZVF reader and writer depend on the same fixed
 * order of lines.
 */
#include "document/model/ZVSeqItem.h"

#include "document/model/CZVData.h"
#include "document/base/ZVFMisc.h"
#include "document/base/ZVFuncs.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

void TZVSeqList::Insert(int index, TZVSeqItemInfo* item) {
  const auto slot = FByName.try_emplace(LowerCase(item->SequenceName)).first;
  // Entries point at the map's own key, which stays put when the map grows, so two items share a
  // name exactly when these pointers are equal.
  const UnicodeString* name = &slot->first;
  std::vector<TZVSeqItemInfo*>& same = slot->second;
  // Appended items (every item of a load) go last among their name; others after those before them.
  size_t rank = same.size();
  // The rank is the number of same-named items before index. With Figure, Table, Figure in the
  // list, a new Figure at index 2 has one before it and goes between the two.
  if (index != Count())
    rank = static_cast<size_t>(
        std::count_if(FItems.begin(), FItems.begin() + index, [&](const TEntry& e) { return e.Name == name; }));
  same.insert(same.begin() + static_cast<std::ptrdiff_t>(rank), item);
  FItems.insert(FItems.begin() + index, TEntry{item, name});
  FMembers.insert(item);
}

void TZVSeqList::Delete(int index) {
  // A copy, because the erase below would invalidate a reference. An index out of range throws
  // here, before anything has changed.
  const TEntry e = FItems.at(static_cast<size_t>(index));
  FItems.erase(FItems.begin() + index);
  FMembers.erase(e.Item);
  // The name is the stored key, not the item's SequenceName, which may have changed since it was
  // inserted.
  const auto it = FByName.find(*e.Name);
  std::vector<TZVSeqItemInfo*>& same = it->second;
  // base() of a reverse iterator points one past the element found, hence the step back. The item
  // must be present, which Insert ensures.
  same.erase(std::find(same.rbegin(), same.rend(), e.Item).base() - 1);
  // A name without items leaves the map, and its key goes too, so e.Name must not be used after
  // this.
  if (same.empty()) FByName.erase(it);
}

int TZVSeqList::IndexOf(const TZVSeqItemInfo* item) const {
  // The hash set answers for items not in the list without scanning it; only members pay for the
  // linear search.
  if (!FMembers.count(item)) return -1;
  const auto it = std::find_if(FItems.begin(), FItems.end(), [&](const TEntry& e) { return e.Item == item; });
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

// lowerName must already be lower-cased. An unknown name gives a shared empty vector, so the
// reference is valid either way, but a known name's reference lasts only until its last item is
// deleted.
const std::vector<TZVSeqItemInfo*>& TZVSeqList::ItemsOfName(const UnicodeString& lowerName) const {
  static const std::vector<TZVSeqItemInfo*> none;
  const auto it = FByName.find(lowerName);
  return it == FByName.end() ? none : it->second;
}

TZVSeqItemInfo::TZVSeqItemInfo(TCustomZVData* zvData) : TZVLabelItemInfo(zvData) { StyleNo = zvsSequence; }

TZVSeqItemInfo::TZVSeqItemInfo(TCustomZVData* zvData, const UnicodeString& sequenceName, TZVSeqType numberingType,
                               int textStyleNo, int startValue, bool restartNumbering)
    : TZVLabelItemInfo(zvData, textStyleNo, u"") {
  StartValue = startValue;
  RestartNumbering = restartNumbering;
  SequenceName = sequenceName.empty() ? UnicodeString(kDefaultSeqName) : sequenceName;
  // In a constructor the virtual call reaches this class's version, even when a derived item is
  // being built.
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
  // With "(%s)" and lower Roman, 4 gives "(iv)". A format without "%s" is returned as it is, with
  // no number in it.
  if (at != UnicodeString::npos) result.replace(at, 2, text);
  return result;
}

void TZVSeqItemInfo::LabelParts(UnicodeString& before, UnicodeString& number, UnicodeString& after) const {
  before.clear();
  after.clear();
  number = LabelText;
  const size_t at = NumberFormat.find(u"%s");
  if (at == UnicodeString::npos) return;
  const UnicodeString head = NumberFormat.substr(0, at), tail = NumberFormat.substr(at + 2);
  // The length test keeps head and tail from claiming the same characters: for "-%s-" the label
  // "-" matches both ends but is too short, so it stays all number. "(%s)" with "(12)" splits into
  // "(", "12" and ")".
  if (LabelText.size() < head.size() + tail.size() || LabelText.compare(0, head.size(), head) != 0 ||
      LabelText.compare(LabelText.size() - tail.size(), tail.size(), tail) != 0)
    return;
  before = head;
  after = tail;
  number = LabelText.substr(head.size(), LabelText.size() - head.size() - tail.size());
}

void TZVSeqItemInfo::UpdateNumberText() {
  LabelText = NumberText(CounterValue);
  // The new text may have another width, so the stored size must be measured again.
  SizeIsValid = false;
}

int TZVSeqItemInfo::PositionInList(TZVSeqList* list) {
  if (!list) return -1;
  // Inserting or deleting earlier items shifts positions without telling this one, so the cached
  // index counts only if the list still holds this item there. Otherwise it is searched for anew,
  // giving -1 if absent.
  if (ListIndexCache < 0 || ListIndexCache >= list->Count() || list->Get(ListIndexCache) != this)
    ListIndexCache = list->IndexOf(this);
  return ListIndexCache;
}

// CounterValue and ListIndexCache are not copied here, as they depend on the item's own place in
// the list.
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
  // An item in the undo list must not count; MovingFromUndoList enters it again at its restored
  // itemNo.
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
  // Ten fixed lines: name of the sequence, type, restart, start, four style lines, item name and
  // format. With two extras the header announces 12. A line added or moved here needs the same
  // change in ParseZVFLine.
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
  // A previous item that is not in the list has position -1, so the new one goes first, as with no
  // previous item.
  if (previous) index = previous->PositionInList(&list) + 1;
  list.Insert(index, item);
  item->ListIndexCache = index;
  return index;
}

void RenumberSeqList(TZVSeqList& list, int position) {
  if (position < 0 || position >= list.Count()) return;
  // The items of the name from this one on, in list order; the one before them sets the first counter.
  const std::vector<TZVSeqItemInfo*>& same = list.ItemsOfName(list.NameAt(position));
  // The position within the name differs from the position in the whole list, so the item is
  // looked up again among its namesakes.
  const auto found = std::find(same.rbegin(), same.rend(), list.Get(position));
  if (found == same.rend()) return;
  const auto from = found.base() - 1;
  bool havePrev = from != same.begin();
  int32_t prev = havePrev ? (*(from - 1))->CounterValue : 0;
  for (auto it = from; it != same.end(); ++it) {
    TZVSeqItemInfo& item = **it;
    // Without a restart the first item of a name counts from 1, whatever its StartValue. Three
    // items whose second restarts at 5 become 1, 5, 6. At INT32_MAX the counter stays put, since
    // adding one would overflow.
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
