// The row buffer; see VDBAORowBuffer.h.
#include "engine/access/ao/VDBAORowBuffer.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "platform/CodePages.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace qzr {

namespace {

// The text of an 8-bit string value: up to its first NUL.
std::string_view AnsiText(const TVDBVariant& v) {
  const char* p = reinterpret_cast<const char*>(v.Data());
  return std::string_view(p, strnlen(p, size_t(v.Size())));
}

} // namespace

TVDBAORowBuffer::TVDBAORowBuffer(std::unique_ptr<TVDBAO> input)
    : TVDBAO(std::move(input), nullptr, UnicodeString(), UnicodeString()) {
  for (int32_t i = 0; i < FLeft->LinkCount(); ++i) {
    TVDBFieldLink l = LinkToColumn(*FLeft, i);
    l.DisplayName = FLeft->Link(i).DisplayName;
    AddLink(l);
  }
  FDemand = TVDBColumnDemand::Current();
  for (int32_t i = 0; i < LinkCount(); ++i) FNamed.push_back(Demanded(i));
  // The buffer answers for the input's select list.
  FVisibleFields = FLeft->FVisibleFields;
  FSelectListSet = FLeft->FSelectListSet;
  FMaterialised = false;
  FStreamed = true;
}

TVDBAORowBuffer::~TVDBAORowBuffer() {
  if (auto storage = FStorage.lock()) storage->ReturnRowStore(std::move(FStore), FExecution);
}

void TVDBAORowBuffer::Append(const TVDBVariant& value) {
  const bool null = value.IsNull();
  const int32_t size = null ? 0 : value.Size();
  uint8_t head[6] = {uint8_t(null ? 1 : 0), value.DataType()};
  std::memcpy(head + 2, &size, sizeof size);
  FStore.Data.insert(FStore.Data.end(), head, head + sizeof head);
  if (size > 0) FStore.Data.insert(FStore.Data.end(), value.Data(), value.Data() + size);
}

// An entry of the packed rows: a null flag (0 value, 1 null, 2 a BLOB's place), the type, the size, then for a
// place the number of its source, and the bytes.
constexpr uint8_t kPlaceEntry = 2;

void TVDBAORowBuffer::AppendPlace(const TVDBBlobPlace& place, uint8_t dataType) {
  if (place.Null || !place.Cursor) {
    TVDBVariant null(dataType);
    return Append(null);
  }
  uint32_t source = 0;
  while (source < FPlaceSources.size() &&
         (FPlaceSources[source].Cursor != place.Cursor || FPlaceSources[source].FieldNo != place.FieldNo))
    ++source;
  if (source == FPlaceSources.size())
    FPlaceSources.push_back({place.Cursor, place.FieldNo, place.Cursor->StoredChangeStamp()});
  const int32_t size = int32_t(place.Bytes.size());
  uint8_t head[10] = {kPlaceEntry, dataType};
  std::memcpy(head + 2, &size, sizeof size);
  std::memcpy(head + 6, &source, sizeof source);
  FStore.Data.insert(FStore.Data.end(), head, head + sizeof head);
  FStore.Data.insert(FStore.Data.end(), place.Bytes.begin(), place.Bytes.end());
}

bool TVDBAORowBuffer::Demanded(int32_t link) const {
  if (!FDemand || FDemand->AllColumns()) return true;
  const TVDBAO* op = this;
  for (int32_t at = link;;) {
    const TVDBFieldLink& l = op->Link(at);
    // A carried column is named where it is made: a name a join gave it to tell it apart (X_1), and handed
    // on above, is no name the statement gives it; the statement's X_1 is another column's.
    if (!l.Hidden || l.IsExpression || (!op->CarriedInput(at) && FDemand->Names(l.FieldName)) ||
        (!l.DisplayName.empty() && FDemand->Names(l.DisplayName)))
      return true;
    if (!l.Source || l.Source == op) return false; // a table's column that nothing names
    op = l.Source;
    at = l.FieldNo;
  }
}

const uint8_t* TVDBAORowBuffer::Entry(size_t row, int32_t link) const {
  const int32_t slot = FSlot[size_t(link)];
  if (slot < 0) {
    // Not kept: nothing the query names reaches it, so nothing may read it.
    const TVDBFieldLink& l = Link(link);
    throw EVDBException::CreateNativeFmt(
        10310, u"Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
        {FTableName.c_str(), l.FieldName.c_str(), l.DisplayName.c_str(), l.FieldNo});
  }
  return FStore.Data.data() + FStore.Offsets[row * FKept + size_t(slot)];
}

void TVDBAORowBuffer::Read(TVDBVariant& value, size_t row, int32_t link) const {
  const uint8_t* p = Entry(row, link);
  if (p[0] == 1) {
    value.SetNull();
    return;
  }
  int32_t size = 0;
  std::memcpy(&size, p + 2, sizeof size);
  if (p[0] != kPlaceEntry) return value.SetData(p + 6, size, false, p[1]);
  uint32_t source = 0;
  std::memcpy(&source, p + 6, sizeof source);
  const TPlaceSource& from = FPlaceSources.at(source);
  if (from.Cursor->StoredChangeStamp() != from.Stamp)
    throw EVDBException::CreateNative(10311, u"Cannot read a value of a table changed since its row was read");
  std::unique_ptr<TVDBVariant>& read = FPlaceValues.at(size_t(link));
  if (!read) read = std::make_unique<TVDBVariant>();
  from.Cursor->ReadStoredBlob(from.FieldNo, std::string_view(reinterpret_cast<const char*>(p + 10), size_t(size)),
                              *read);
  if (read->IsNull()) value.SetNull();
  else value.SetData(read->Data(), read->Size(), false, read->DataType());
}

void TVDBAORowBuffer::Execute(bool topLevel, int32_t context1, int32_t context2) {
  TVDBAO::Execute(topLevel, context1, context2);
  if (TVDBResultStorage* storage = TVDBResultStorage::Current(); storage && FStorage.expired()) {
    FStore = storage->TakeRowStore();
    FStorage = storage->weak_from_this();
    FExecution = storage->Execution();
  }
  FStore.Clear();
  FRowCount = 0;
  const int32_t n = LinkCount();
  std::vector<TKey> keys;
  for (const TSortKey& k : FSortLinks) keys.push_back({k.Link, k.Desc, false});
  if (FOrderLists && !FOrderLists->Fields.empty()) {
    for (size_t k = 0; k < FOrderLists->Fields.size(); ++k) {
      int32_t link = -1;
      if (!FindLinkByName(FOrderLists->Fields[k], link))
        throw EVDBException::CreateNativeFmt(10305, u"Cannot find field %s", {FOrderLists->Fields[k].c_str()});
      keys.push_back({link, FOrderLists->Directions[k] == u"DESC", FOrderLists->Cases[k] == u"NO_CASE"});
    }
    FOrderLists.reset();
  }
  FSlot.assign(size_t(n), -1);
  FPlaceSources.clear();
  FPlaceValues.clear();
  FPlaceValues.resize(size_t(n));
  FKept = 0;
  for (int32_t i = 0; i < n; ++i)
    if (FNamed[size_t(i)] || Demanded(i)) FSlot[size_t(i)] = int32_t(FKept++);
  for (const TKey& k : keys)
    if (k.Link >= 0 && k.Link < n && FSlot[size_t(k.Link)] < 0) FSlot[size_t(k.Link)] = int32_t(FKept++);
  std::vector<int32_t> columns(FKept); // the link of each kept column
  for (int32_t i = 0; i < n; ++i)
    if (FSlot[size_t(i)] >= 0) columns[size_t(FSlot[size_t(i)])] = i;
  // BLOB columns kept by their places (note 6): not the ones sorted by.
  std::vector<bool> byPlace(columns.size(), false);
  if (const auto demand = TVDBColumnDemand::Current(); demand && demand->PlacesKept())
    for (size_t k = 0; k < columns.size(); ++k) {
      const int32_t i = columns[k];
      bool sorted = false;
      for (const TKey& key : keys) sorted = sorted || key.Link == i;
      byPlace[k] = !sorted && IsBlobAdvancedType(Link(i).DataType);
    }
  // Sorted rows of which only the first few are asked for (a TOP above) are cut down to those as they come,
  // so that a sorted cross join keeps a few rows, not every pair.
  const bool cut = !keys.empty() && FRowLimit > 0 && FFirstRow <= 1 && !(FCondition && FCondition->Root);
  const size_t keep = cut ? size_t(FRowLimit) : 0;
  const size_t keepAt = cut ? std::max<size_t>(keep * 2, 4096) : SIZE_MAX;
  TVDBVariant read;
  TVDBBlobPlace place;
  // Once the first `keep` rows are sorted, a row that does not sort before the last of them is dropped; that
  // row's sort values are copied, as the rows' storage moves while rows are added.
  bool bounded = false;
  std::vector<TVDBVariant> bound(cut ? keys.size() : 0);
  for (FLeft->First(); !FLeft->Eof(); FLeft->Next()) {
    if (bounded) {
      bool before = false;
      for (size_t k = 0; k < keys.size(); ++k) {
        FLeft->GetFieldValue(read, keys[k].Link, true);
        const uint8_t c = read.CompareWith(bound[k], false, false, keys[k].NoCase);
        if (c == 0) continue;
        before = keys[k].Desc ? c == 2 : c == 1;
        break;
      }
      if (!before) continue;
    }
    for (size_t k = 0; k < columns.size(); ++k) {
      const int32_t i = columns[k];
      FStore.Offsets.push_back(FStore.Data.size());
      if (byPlace[k]) {
        place.Bytes.clear();
        if (FLeft->GetBlobPlace(place, i)) {
          AppendPlace(place, Link(i).DataType);
          continue;
        }
      }
      FLeft->GetFieldValue(read, i, true);
      Append(read);
    }
    FStore.Order.push_back(uint32_t(FRowCount++));
    if (FRowCount >= keepAt) {
      SortRows(keys);
      KeepFirstRows(keep);
      for (size_t k = 0; k < keys.size(); ++k) {
        Read(read, keep - 1, keys[k].Link);
        bound[k].Assign(read, true);
      }
      bounded = true;
    }
  }
  if (FCondition && FCondition->Root) {
    // A condition placed on the buffer reads its rows through this operator.
    size_t kept = 0;
    for (FRow = 0; FRow < FRowCount; ++FRow)
      if (FCondition->EvaluateCondition()) FStore.Order[kept++] = FStore.Order[FRow];
    FStore.Order.resize(kept);
    FRowCount = kept;
  }
  SortRows(keys);
  if (cut && FRowCount > keep) KeepFirstRows(keep);
  FRow = 0;
}

void TVDBAORowBuffer::SortRows(const std::vector<TKey>& keys) {
  if (keys.empty()) return;
  // 8-bit text is compared as CompareWith compares it (collated as UTF-16, then by its bytes). Each distinct
  // text is ranked once in that order, so that sorting compares ranks: groups repeat their keys many times.
  std::vector<std::vector<uint32_t>> rank(keys.size());
  TVDBVariant a, b;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k].NoCase) continue;
    std::unordered_map<std::string_view, uint32_t> ids;
    std::vector<std::string_view> texts;
    rank[k].assign(FRowCount, 0);
    for (size_t r = 0; r < FRowCount; ++r) {
      Read(a, r, keys[k].Link);
      if (a.IsNull() || a.DataType() != bftString) continue;
      const auto [at, added] = ids.try_emplace(AnsiText(a), uint32_t(texts.size()));
      if (added) texts.push_back(at->first);
      rank[k][r] = at->second;
    }
    std::vector<UnicodeString> wide(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) wide[i] = AnsiToUnicode(texts[i]);
    std::vector<uint32_t> order(texts.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      const int r = AnsiCompareStr(std::u16string_view(wide[x]), std::u16string_view(wide[y]));
      return r != 0 ? r < 0 : texts[x] < texts[y];
    });
    std::vector<uint32_t> position(texts.size());
    for (uint32_t i = 0; i < order.size(); ++i) position[order[i]] = i;
    for (uint32_t& id : rank[k]) id = texts.empty() ? 0 : position[id];
  }
  std::stable_sort(FStore.Order.begin(), FStore.Order.end(), [&](uint32_t x, uint32_t y) {
    for (size_t k = 0; k < keys.size(); ++k) {
      const TKey& key = keys[k];
      Read(a, x, key.Link);
      Read(b, y, key.Link);
      uint8_t c;
      if (!key.NoCase && !a.IsNull() && !b.IsNull() && a.DataType() == bftString && b.DataType() == bftString) {
        const uint32_t rx = rank[k][x], ry = rank[k][y];
        c = rx < ry ? 1 : rx > ry ? 2 : 0;
      } else {
        c = a.CompareWith(b, false, false, key.NoCase);
      }
      if (c == 0) continue;
      return key.Desc ? c == 2 : c == 1;
    }
    return false;
  });
}

void TVDBAORowBuffer::KeepFirstRows(size_t count) {
  // The rows kept are packed again in their order, so that what the others held is given back.
  if (count >= FRowCount) return;
  TVDBRowStore kept;
  kept.Data.reserve(FStore.Data.size() / FRowCount * count + 64);
  kept.Offsets.reserve(count * FKept);
  for (size_t r = 0; r < count; ++r) {
    const size_t row = FStore.Order[r];
    const size_t first = row * FKept;
    const size_t begin = FKept ? FStore.Offsets[first] : 0;
    const size_t end = FKept ? (row + 1 < FRowCount ? FStore.Offsets[first + FKept] : FStore.Data.size()) : 0;
    for (size_t k = 0; k < FKept; ++k) kept.Offsets.push_back(FStore.Offsets[first + k] - begin + kept.Data.size());
    kept.Data.insert(kept.Data.end(), FStore.Data.begin() + ptrdiff_t(begin), FStore.Data.begin() + ptrdiff_t(end));
    kept.Order.push_back(uint32_t(r));
  }
  FStore.Data.swap(kept.Data);
  FStore.Offsets.swap(kept.Offsets);
  FStore.Order.swap(kept.Order);
  FRowCount = count;
}

std::vector<uint8_t> TVDBAORowBuffer::SavePosition() {
  std::vector<uint8_t> p(sizeof(FRow));
  std::memcpy(p.data(), &FRow, sizeof(FRow));
  return p;
}

void TVDBAORowBuffer::GotoPosition(const std::vector<uint8_t>& position) {
  if (position.size() != sizeof(FRow)) throw EVDBException::CreateNative(10308, u"Nil pointer occured");
  std::memcpy(&FRow, position.data(), sizeof(FRow));
  if (FRow > FRowCount) FRow = FRowCount;
}

void TVDBAORowBuffer::GetFieldValue(TVDBVariant& value, int32_t link, bool allowHidden) {
  CheckLink(link, 10307);
  const TVDBFieldLink& l = Link(link);
  if (l.IsExpression || l.Source != FLeft.get()) return TVDBAO::GetFieldValue(value, link, allowHidden);
  value.SetNull();
  if (l.Hidden && !allowHidden)
    throw EVDBException::CreateNativeFmt(
        10310, u"Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
        {FTableName.c_str(), l.FieldName.c_str(), l.DisplayName.c_str(), l.FieldNo});
  if (FRow >= FRowCount) return;
  Read(value, FStore.Order[FRow], l.FieldNo);
}

bool TVDBAORowBuffer::GetBlobPlace(TVDBBlobPlace& place, int32_t link) {
  if (link < 0 || link >= LinkCount()) return false;
  const TVDBFieldLink& l = Link(link);
  if (l.IsExpression || l.Source != FLeft.get()) return TVDBAO::GetBlobPlace(place, link);
  if (FRow >= FRowCount) {
    place.Cursor = nullptr;
    place.Null = true;
    return true;
  }
  const uint8_t* p = Entry(FStore.Order[FRow], l.FieldNo);
  if (p[0] == 1) {
    place.Cursor = nullptr;
    place.Null = true;
    return true;
  }
  if (p[0] != kPlaceEntry) return false;
  int32_t size = 0;
  uint32_t source = 0;
  std::memcpy(&size, p + 2, sizeof size);
  std::memcpy(&source, p + 6, sizeof source);
  const TPlaceSource& from = FPlaceSources.at(source);
  place.Cursor = from.Cursor;
  place.FieldNo = from.FieldNo;
  place.Null = false;
  place.Bytes.append(reinterpret_cast<const char*>(p + 10), size_t(size));
  return true;
}

std::unique_ptr<TVDBAO> RevisitableInput(std::unique_ptr<TVDBAO> input) {
  if (input->CanSavePosition()) return input;
  return std::make_unique<TVDBAORowBuffer>(std::move(input));
}

} // namespace qzr
