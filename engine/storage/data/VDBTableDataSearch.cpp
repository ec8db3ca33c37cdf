// Conditioned search and scan planning of the table data; see VDBTableData.h.
#include "engine/storage/data/VDBTableData.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBTreeRecordIndex.h"
#include "engine/storage/file/VDBPage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace qzr {

namespace {

bool IsRange(TVDBScanSearchCondition& c) { return c.Expression == nullptr; }

// What the intersection of two range conditions on one index leaves.
enum TIntersection { inBoth, inKeepA, inKeepB, inKeepFewer, inKeepMore, inEmpty, inEqual };

// The intersection table: a is the condition already kept, b the new one; rc orders a's key against b's on
// the shorter of the two key-field counts.
TIntersection Intersect(uint8_t a, uint8_t b, int rc, int32_t ca, int32_t cb) {
  const bool aSameMax = rc == 0 && ca >= cb, aSameMin = rc == 0 && ca <= cb;
  const bool bSameMax = rc == 0 && cb >= ca, bSameMin = rc == 0 && cb <= ca;
  switch (a * 10 + b) {
  case 11: return rc == 0 ? inKeepMore : inEmpty;
  case 12: return rc < 0 ? inKeepA : inEmpty;
  case 13: return rc > 0 ? inKeepA : inEmpty;
  case 14: return rc > 0 ? inEmpty : (rc < 0 || aSameMax) ? inKeepA : inBoth;
  case 15: return rc < 0 ? inEmpty : (rc > 0 || aSameMax) ? inKeepA : inBoth;
  case 21: return rc > 0 ? inKeepB : inEmpty;
  case 22: return rc < 0 ? inKeepA : rc == 0 ? inKeepFewer : inKeepB;
  case 23: return rc <= 0 ? inEmpty : inBoth;
  case 24: return rc <= 0 ? inKeepA : inKeepB;
  case 25: return (rc < 0 || aSameMin) ? inEmpty : inBoth;
  case 31: return rc < 0 ? inKeepB : inEmpty;
  case 32: return rc >= 0 ? inEmpty : inBoth;
  case 33: return rc > 0 ? inKeepA : rc < 0 ? inKeepB : inKeepFewer;
  case 34: return (rc > 0 || aSameMin) ? inEmpty : inBoth;
  case 35: return rc >= 0 ? inKeepA : inKeepB;
  case 41: return rc < 0 ? inEmpty : (rc > 0 || bSameMax) ? inKeepB : inBoth;
  case 42: return rc < 0 ? inKeepA : rc > 0 ? inKeepB : inBoth;
  case 43: return (rc < 0 || bSameMin) ? inEmpty : inBoth;
  case 44: return rc < 0 ? inKeepA : rc == 0 ? inKeepMore : inKeepB;
  case 45: return rc < 0 ? inEmpty : (rc == 0 && ca == cb) ? inEqual : inBoth;
  case 51: return rc > 0 ? inEmpty : (rc < 0 || bSameMax) ? inKeepB : inBoth;
  case 52: return (rc > 0 || bSameMin) ? inEmpty : inBoth;
  case 53: return rc <= 0 ? inKeepB : inKeepA;
  case 54: return rc > 0 ? inEmpty : (rc == 0 && ca == cb) ? inEqual : inBoth;
  case 55: return rc > 0 ? inKeepA : rc < 0 ? inKeepB : inKeepMore;
  }
  return inBoth;
}

// Takes the comparison nodes of the chosen conditions out of their expressions for a scope and puts them
// back on every way out.
class TIndexedConditions {
public:
  TIndexedConditions(TVDBScanSearchConditionArray& conditions, int32_t start, int32_t stop)
      : FConditions(conditions), FStart(start), FStop(stop) {
    FConditions.RemoveIndexedConditions(FStart, FStop);
  }
  ~TIndexedConditions() {
    try {
      FConditions.RestoreIndexedConditions(FStart, FStop);
    } catch (...) {
      // Putting back nodes that were taken out does not fail; nothing may escape a destructor.
    }
  }
  TIndexedConditions(const TIndexedConditions&) = delete;
  TIndexedConditions& operator=(const TIndexedConditions&) = delete;

private:
  TVDBScanSearchConditionArray& FConditions;
  int32_t FStart, FStop;
};

} // namespace

// ---- FindRecord -------------------------------------------------------------------------------------------

bool TVDBTableData::FindRecord(TVDBCursor& cursor, TVDBExpression* extra, bool fillMode, TVDBRecordBitmap* bitmap,
                               TVDBRecordID* id, bool forward, bool fromEdge,
                               const TVDBScanSearchCondition* keyCondition) {
  TLockGuard lock(*this);
  if (!RecordManager || RecordManager->RecordCount == 0) return false;
  const int32_t session = cursor.GetSessionID();
  if (bitmap && (fillMode || bitmap->IsStale())) PrepareRecordBitmap(*bitmap, cursor.IndexID);
  TVDBRecordID found = cursor.CurrentRecordID;
  if (bitmap && bitmap->InUse) {
    const bool result = NavigateRecordBitmap(cursor, fromEdge, *bitmap, found, forward);
    if (result && id) *id = found;
    return result;
  }
  if (bool any = false; bitmap && (fillMode || fromEdge) && !extra && !keyCondition &&
                         FillFromOwnIndex(cursor, *bitmap, any)) {
    if (fillMode || !any) return false;
    // The first (or last) entry of the index is the answer, as a scan from the edge would find it.
    return NavigateRecordBitmap(cursor, true, *bitmap, id ? *id : found, forward);
  }
  // A step that asks only the cursor's filters has nothing but expression items to test, whatever plan
  // reads the records; once a plan chose to read the table, the next steps (and a new start, as the inner
  // side of a join makes for every outer row) read with those items, made once for them all.
  const bool filtersOnly = bitmap && !fillMode && !extra && !keyCondition && !cursor.HasRange() &&
                           cursor.TemporaryIndexFieldCount == 0;
  const bool planned = filtersOnly && bitmap->FullScanPlanned;
  std::shared_ptr<TVDBScanSearchConditionArray> items;
  if (planned) {
    if (!bitmap->FullScanItems || bitmap->FullScanFilter != cursor.Filter.get() ||
        bitmap->FullScanSecondFilter != cursor.SecondFilter) {
      auto made = std::make_shared<TVDBScanSearchConditionArray>();
      BuildScanConditions(cursor, *made, forward, extra, keyCondition);
      bitmap->FullScanItems = std::move(made);
      bitmap->FullScanFilter = cursor.Filter.get();
      bitmap->FullScanSecondFilter = cursor.SecondFilter;
    }
    items = bitmap->FullScanItems;
  }
  TVDBScanSearchConditionArray built;
  TVDBScanSearchConditionArray& conditions = planned ? *items : built;
  if (!planned) BuildScanConditions(cursor, conditions, forward, extra, keyCondition);
  int32_t start = -1, stop = -1;
  if (!planned) {
    conditions.AddExpressionConditions(Indexes().IndexDefs, session);
    bool empty = false;
    IntersectAllScanConditions(conditions, empty);
    if (empty) return false;
    ChooseScanConditions(cursor, conditions, stop, start, forward, fromEdge);
    conditions.DeleteDerivedConditions(start, stop);
    if (filtersOnly) bitmap->FullScanPlanned = start == -1 && stop == -1;
  }
  bool result;
  {
    TIndexedConditions out(conditions, start, stop);
    result = ScanRange(cursor, conditions, fillMode, bitmap, found, forward, fromEdge, stop, start);
  }
  if (fillMode && bitmap) bitmap->InUse = true;
  if (fromEdge && cursor.RecordBitmap && cursor.RecordBitmap->InUse && cursor.TemporaryIndexFieldCount > 0 &&
      cursor.IndexID != -1)
    Indexes().GetIndex(cursor.IndexID).ScanLeafEntries(session, cursor.RecordBitmap.get(),
                                                       cursor.TemporaryIndexFieldCount);
  if (result && id) *id = found;
  return result;
}

bool TVDBTableData::FillFromOwnIndex(TVDBCursor& cursor, TVDBRecordBitmap& bitmap, bool& any) {
  // A cursor ordered by the index made of its condition's records, asking nothing more of a record, with
  // nothing changed since: every entry of that index is a match and nothing else is, so its bits come from
  // the entries alone, without reading a record or searching the index for one.
  if (cursor.IndexID == -1 || !cursor.SecondFilter || (cursor.Filter && !cursor.Filter->IsEmpty()) ||
      cursor.FilterCallback || cursor.HasRange() || cursor.TemporaryIndexFieldCount > 0 ||
      !Indexes().HoldsExactly(cursor.IndexID, &cursor, cursor.SecondFilter))
    return false;
  PrepareRecordBitmap(bitmap, cursor.IndexID);
  // A partial index is always a B-tree of records (see TVDBBaseIndexManager::UpdateIndexEntries).
  auto& index = static_cast<TVDBBTreeRecordIndex&>(Indexes().GetIndex(cursor.IndexID));
  any = index.SetEveryEntry(cursor.GetSessionID(), bitmap);
  bitmap.EndRecordOrder(cursor.IndexID);
  bitmap.InUse = true;
  return true;
}

void TVDBTableData::BuildScanConditions(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, bool forward,
                                        TVDBExpression* extra, const TVDBScanSearchCondition* keyCondition) {
  if (keyCondition) {
    if (keyCondition->IndexID == -1)
      throw EVDBException::CreateNative(
          20258, u"No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    conditions.AddCondition(*keyCondition);
  }
  if (extra) conditions.AddExpressionItem(extra);
  if (cursor.Filter) conditions.AddExpressionItem(cursor.Filter.get());
  if (cursor.SecondFilter) conditions.AddExpressionItem(cursor.SecondFilter);
  auto addKey = [&](uint8_t* key, int32_t count, uint8_t kind) {
    TVDBScanSearchCondition c(true);
    c.KeyBuffer = key;
    c.KeyBufferSize = cursor.KeyBufferSize;
    c.KeyFieldCount = count;
    c.ScanKind = kind;
    c.IndexID = cursor.IndexID;
    conditions.AddCondition(c);
  };
  if (cursor.HasRange() && cursor.IndexID != -1) {
    if (cursor.RangeStartKey)
      addKey(cursor.RangeStartKey, cursor.RangeStartFieldCount, cursor.RangeStartExclusive ? skAfter : skAfterOrEqual);
    if (cursor.RangeEndKey)
      addKey(cursor.RangeEndKey, cursor.RangeEndFieldCount, cursor.RangeEndExclusive ? skBefore : skBeforeOrEqual);
  }
  if (cursor.TemporaryIndexFieldCount > 0 && cursor.NavigationBuffer && !cursor.AtBeginning && !cursor.AtEnd &&
      cursor.IndexID != -1) {
    TVDBScanSearchCondition c(true);
    c.KeyBuffer = cursor.NavigationBuffer;
    c.KeyBufferSize = cursor.RecordBufferSize;
    c.KeyFieldCount = cursor.TemporaryIndexFieldCount;
    c.ScanKind = forward ? skAfter : skBefore;
    c.IndexID = cursor.IndexID;
    conditions.AddCondition(c);
  }
}

// ---- Intersection ---------------------------------------------------------------------------------------------

bool TVDBTableData::CanIntersectScanConditions(const TVDBScanSearchCondition& k, const TVDBScanSearchCondition& j) {
  auto strict = [](uint8_t kind) { return kind == skBefore || kind == skAfter; };
  if (k.ScanKind == skEqual && strict(j.ScanKind)) return k.KeyFieldCount >= j.KeyFieldCount;
  if (j.ScanKind == skEqual && strict(k.ScanKind)) return j.KeyFieldCount >= k.KeyFieldCount;
  return true;
}

void TVDBTableData::IntersectScanConditions(TVDBScanSearchCondition& a, const TVDBScanSearchCondition& b,
                                            bool& merged, bool& empty) {
  merged = empty = false;
  if (a.ScanKind == skNone || b.ScanKind == skNone || a.ScanKind > skAfterOrEqual || b.ScanKind > skAfterOrEqual)
    return;
  const int rc = Indexes().GetIndex(a.IndexID).CompareRecordKeys(a.KeyBuffer, b.KeyBuffer,
                                                                 std::min(a.KeyFieldCount, b.KeyFieldCount));
  const TIntersection what = Intersect(a.ScanKind, b.ScanKind, rc, a.KeyFieldCount, b.KeyFieldCount);
  switch (what) {
  case inBoth: return;
  case inEmpty: empty = true; return;
  case inKeepA: break;
  case inKeepB: a.Assign(b); break;
  case inKeepFewer:
    if (b.KeyFieldCount < a.KeyFieldCount) a.Assign(b);
    break;
  case inKeepMore:
    if (b.KeyFieldCount > a.KeyFieldCount) a.Assign(b);
    break;
  case inEqual:
    if (b.KeyFieldCount > a.KeyFieldCount) a.Assign(b);
    a.ScanKind = skEqual;
    break;
  }
  merged = true;
}

bool TVDBTableData::SameScanCondition(const TVDBScanSearchCondition& a, const TVDBScanSearchCondition& b) {
  if (a.Expression || b.Expression) return false;
  if (a.IndexID != b.IndexID || a.ScanKind == skNone || a.ScanKind != b.ScanKind ||
      a.KeyFieldCount != b.KeyFieldCount)
    return false;
  return Indexes().GetIndex(a.IndexID).CompareRecordKeys(a.KeyBuffer, b.KeyBuffer, a.KeyFieldCount) == 0;
}

void TVDBTableData::RemoveDuplicateScanConditions(TVDBScanSearchConditionArray& conditions) {
  int32_t i = 0;
  while (i < conditions.Count() && conditions.Count() > 1) {
    bool duplicate = false;
    for (int32_t k = 0; k < conditions.Count() && !duplicate; ++k)
      duplicate = k != i && SameScanCondition(conditions[i], conditions[k]);
    if (duplicate)
      conditions.DeleteCondition(i);
    else
      ++i;
  }
}

void TVDBTableData::IntersectAllScanConditions(TVDBScanSearchConditionArray& conditions, bool& empty) {
  empty = false;
  std::vector<int32_t> indexIDs;
  bool shared = false; // some index has more than one range condition
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    if (!IsRange(conditions[i])) continue;
    if (std::find(indexIDs.begin(), indexIDs.end(), conditions[i].IndexID) == indexIDs.end())
      indexIDs.push_back(conditions[i].IndexID);
    else
      shared = true;
  }
  if (!shared) {
    // Nothing to intersect and no duplicates: the same order the merge below makes, without copying keys.
    conditions.MoveRangesFirst();
    return;
  }
  TVDBScanSearchConditionArray result;
  for (int32_t indexID : indexIDs) {
    for (int32_t j = 0; j < conditions.Count(); ++j) {
      TVDBScanSearchCondition& b = conditions[j];
      if (!IsRange(b) || b.IndexID != indexID) continue;
      bool mergedAny = false;
      for (int32_t k = 0; k < result.Count(); ++k) {
        TVDBScanSearchCondition& a = result[k];
        if (a.IndexID != indexID || !CanIntersectScanConditions(a, b)) continue;
        bool merged = false;
        IntersectScanConditions(a, b, merged, empty);
        if (empty) return;
        mergedAny = mergedAny || merged;
      }
      if (!mergedAny) result.AddCondition(b);
    }
  }
  RemoveDuplicateScanConditions(result);
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (!IsRange(conditions[i])) result.AddCondition(conditions[i]);
  conditions = std::move(result);
}

// ---- Choosing the scan ----------------------------------------------------------------------------------------

bool TVDBTableData::IsUniqueLookupIndex(const TVDBIndexDef& index) const {
  if (index.Unique || index.Primary) return true;
  if (index.GetColumnCount() == 0 || !FieldManager) return false;
  const TVDBFieldDef* field = FieldManager->FieldDefs.FindField(index.GetIndexColumn(0).Name);
  return field && IsAutoincType(field->AdvancedDataType);
}

int32_t TVDBTableData::FindDirectScanCondition(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions) {
  int32_t ranges = 0, single = -1;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    TVDBScanSearchCondition& c = conditions[i];
    if (!IsRange(c)) continue;
    ++ranges;
    single = i;
    if (c.ScanKind != skEqual) continue;
    const auto* def = static_cast<const TVDBIndexDef*>(Indexes().IndexDefs.FindByID(c.IndexID));
    if (def && def->GetColumnCount() == 1 && IsUniqueLookupIndex(*def)) return i;
  }
  if (ranges == 1 && conditions[single].IndexID == cursor.IndexID) return single;
  return -1;
}

void TVDBTableData::ChooseScanConditions(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions,
                                         int32_t& stop, int32_t& start, bool forward, bool fromEdge) {
  start = stop = -1;
  if (ForceFullScan) return;
  start = FindDirectScanCondition(cursor, conditions);
  if (start != -1) return;
  ChooseCheapestScan(cursor, conditions, start, stop, forward, fromEdge);
  if (start == -1 || stop == -1) return;
  TVDBIndex& index = Indexes().GetIndex(conditions[start].IndexID);
  int32_t lower = start, upper = stop;
  if (index.GetScanDirection(conditions[start]) >= 0) std::swap(lower, upper);
  start = forward ? lower : upper;
  stop = forward ? upper : lower;
}

void TVDBTableData::ChooseCheapestScan(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, int32_t& start,
                                       int32_t& stop, bool forward, bool fromEdge) {
  double best = double(RecordManager->RecordCount);
  start = stop = -1;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    if (!IsRange(conditions[i])) continue;
    int32_t j = i;
    if (i + 1 < conditions.Count() && IsRange(conditions[i + 1]) &&
        conditions[i + 1].IndexID == conditions[i].IndexID)
      j = i + 1;
    const double cost = RangeScanCost(cursor, conditions, i, j);
    if (cost < best) {
      best = cost;
      start = i;
      stop = j == i ? -1 : j;
    }
    i = j;
  }
  if (start != -1 && PageManager && PageManager->PageSize() != 0 && FullScanCost(cursor, forward, fromEdge) < best)
    start = stop = -1;
}

double TVDBTableData::RangeScanCost(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, int32_t i,
                                    int32_t j) {
  TVDBScanSearchCondition& a = conditions[i];
  if (!Indexes().IndexDefs.FindByID(a.IndexID)) throw EVDBException::CreateNative(20058, u"Pointer is nil");
  TVDBIndex& index = Indexes().GetIndex(a.IndexID);
  const double pageSize = PageManager && PageManager->PageSize() != 0 ? double(PageManager->PageSize()) : 4096.0;
  const double records = double(FieldManager->FieldDefs.GetStoredRecordSize());
  auto* btree = dynamic_cast<TVDBBTreeRecordIndex*>(&index);
  const double key = double((btree ? btree->KeyRef().KeySize : 0) + 6);
  const double count = double(index.EstimateRangeCount(cursor.GetSessionID(), a, conditions[j],
                                                       RecordManager->RecordCount));
  const bool otherIndex = cursor.IndexID != -1 && cursor.IndexID != a.IndexID;
  double cost = count * key / pageSize;
  {
    TIndexedConditions out(conditions, i, j == i ? -1 : j);
    if (NeedsRecordCheck(conditions, i, cursor.FilterCallback, j) || otherIndex) cost += records / pageSize * count;
  }
  if (otherIndex) cost += count * key / pageSize;
  return cost;
}

double TVDBTableData::FullScanCost(TVDBCursor& cursor, bool forward, bool fromEdge) {
  const double total = double(RecordManager->RecordCount);
  double n = total;
  if (!fromEdge) {
    const double before = double(RecordManager->GetApproxRecNo(cursor.GetSessionID(), cursor.CurrentRecordID));
    n = forward ? total - before : before;
  }
  if (cursor.IndexID != -1) return n;
  return n * double(FieldManager->FieldDefs.GetStoredRecordSize()) / double(PageManager->PageSize());
}

// ---- Testing records ----------------------------------------------------------------------------------------

bool TVDBTableData::ScanConditionHolds(const TVDBScanSearchCondition& condition, const uint8_t* buffer) {
  const int rc =
      Indexes().GetIndex(condition.IndexID).CompareRecordKeys(buffer, condition.KeyBuffer, condition.KeyFieldCount);
  switch (condition.ScanKind) {
  case skEqual: return rc == 0;
  case skBefore: return rc < 0;
  case skAfter: return rc > 0;
  case skBeforeOrEqual: return rc <= 0;
  case skAfterOrEqual: return rc >= 0;
  }
  return false;
}

bool TVDBTableData::NeedsRecordCheck(TVDBScanSearchConditionArray& conditions, int32_t start,
                                     const TVDBFilterCallback& callback, int32_t stop) {
  if (callback) return true;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    if (i == start || i == stop) continue;
    TVDBScanSearchCondition& c = conditions[i];
    if (c.Derived) continue;
    if (c.Expression && c.Expression->IsEmpty()) continue;
    return true;
  }
  return false;
}

bool TVDBTableData::RecordMatchesConditions(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions,
                                            int32_t start, const TVDBRecordID& id, const uint8_t* buffer,
                                            int32_t stop) {
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    if (i == start || i == stop) continue;
    TVDBScanSearchCondition& c = conditions[i];
    if (c.Expression) {
      if (!c.Expression->IsEmpty() && !c.Expression->EvaluateCondition()) return false;
    } else if (!ScanConditionHolds(c, buffer)) {
      return false;
    }
  }
  if (!cursor.FilterCallback) return true;
  // The callback sees the record as its cursor would: record ID at the data end.
  const size_t dataSize = RecordManager->RecordBufferDataSize;
  std::vector<uint8_t> record(std::max(size_t(std::max(cursor.RecordBufferSize, 0)), dataSize + 7), 0);
  std::memcpy(record.data(), buffer, dataSize);
  uint8_t* ref = record.data() + dataSize;
  for (int b = 0; b < 4; ++b) ref[b] = uint8_t(uint32_t(id.PageNo) >> (8 * b));
  ref[4] = uint8_t(id.SlotNo);
  ref[5] = uint8_t(id.SlotNo >> 8);
  struct TRelease {
    TVDBTableData& T;
    uint8_t* B;
    ~TRelease() { T.FreeRecordBuffer(B); }
  } release{*this, record.data()};
  return cursor.FilterCallback(record.data(), cursor.FilterCallbackData);
}

// ---- Scans ------------------------------------------------------------------------------------------------------

bool TVDBTableData::ScanRange(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, bool fillMode,
                              TVDBRecordBitmap* bitmap, TVDBRecordID& id, bool forward, bool fromEdge, int32_t stop,
                              int32_t start) {
  if (start == -1) return FullScan(cursor, conditions, fillMode, bitmap, id, forward, fromEdge);
  if (start >= conditions.Count())
    throw EVDBException::CreateNativeFmt(10382, u"Invalid condition number = %d, count = %d",
                                         {start, conditions.Count()});
  if (cursor.IndexID == -1)
    return RangeScanPhysicalOrder(cursor, conditions, fillMode, bitmap, id, forward, fromEdge, stop, start);
  if (conditions[start].IndexID == cursor.IndexID)
    return RangeScanOnCursorIndex(cursor, conditions, fillMode, bitmap, id, forward, fromEdge, stop, start);
  return RangeScanOtherIndex(cursor, conditions, fillMode, bitmap, id, forward, fromEdge, stop, start);
}

namespace {

// The buffer a scan reads records into, bound to every expression item of the search. It is the cursor's own
// and outlives the scan: the next step of the same cursor reads into the same place, so its conditions,
// which know the buffer they were last pointed at, are not walked again for every record. A scan inside
// another on the same cursor reads into a buffer of its own and points the conditions back when it ends.
class TScanBuffer {
public:
  TScanBuffer(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, uint32_t size, const uint8_t* current)
      : FCursor(cursor), FConditions(conditions), FNested(cursor.ScanRecordBusy) {
    std::vector<uint8_t>& data = FNested ? FOwn : cursor.ScanRecord;
    data.resize(size_t(size) + 1);
    if (current && current != data.data())
      std::memmove(data.data(), current, size);
    else if (!current)
      std::fill(data.begin(), data.end(), uint8_t(0));
    FData = data.data();
    if (!FNested) {
      cursor.ScanRecordBusy = true;
      cursor.ScanRecordKept = false; // the walk reads other records into it
    }
    Bind(FData);
  }
  ~TScanBuffer() {
    try {
      if (FNested)
        Bind(FCursor.ScanRecord.data()); // no expression is left pointing at the freed buffer
      else
        FCursor.ScanRecordBusy = false;
    } catch (...) {
      // Pointing an expression at a record does not fail; nothing may escape a destructor.
    }
  }
  TScanBuffer(const TScanBuffer&) = delete;
  TScanBuffer& operator=(const TScanBuffer&) = delete;
  uint8_t* Data() { return FData; }
  // The buffer holds record id as stored under the change count stamp, for the step that shows it.
  void Keep(const TVDBRecordID& id, int32_t stamp) {
    if (FNested) return;
    FCursor.ScanRecordID = id;
    FCursor.ScanRecordStamp = stamp;
    FCursor.ScanRecordKept = true;
  }

private:
  void Bind(const uint8_t* buffer) {
    for (int32_t i = 0; i < FConditions.Count(); ++i)
      if (TVDBExpression* e = FConditions[i].Expression) e->SetRecordBuffer(buffer, false);
  }

  TVDBCursor& FCursor;
  TVDBScanSearchConditionArray& FConditions;
  const bool FNested;
  std::vector<uint8_t> FOwn; // a nested scan's
  uint8_t* FData = nullptr;
};

} // namespace

bool TVDBTableData::FullScan(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, bool fillMode,
                             TVDBRecordBitmap* bitmap, TVDBRecordID& id, bool forward, bool fromEdge) {
  const int32_t session = cursor.GetSessionID();
  // The cursor's own memo of where its index walk stopped: a step that found a match ends on the record the
  // next step starts from, so that step goes on along the index instead of searching it for that record.
  TVDBIndexPositionCache& cache = *cursor.IndexPositionCache;
  // Where the walk stopped on the record the cursor shows and no record has changed since, that record as it
  // was shown is the stored one: the walk starts from it instead of reading it again (the cursor's buffer
  // may be another one by now, or written to).
  const uint8_t* shown = fromEdge || cursor.IndexID == -1 ? nullptr : cursor.ShownRecordHere();
  if (shown && !(cache.IndexID == cursor.IndexID && cache.RecordID == cursor.CurrentRecordID &&
                 cache.Stamp == GetChangeCounter() && cursor.DataEnd == int32_t(RecordManager->RecordBufferDataSize)))
    shown = nullptr;
  TScanBuffer scan(cursor, conditions, RecordManager->RecordBufferDataSize,
                   fromEdge ? nullptr : shown ? shown : cursor.RecordBuffer);
  TVDBNavigationInfo info;
  info.RecordID = cursor.CurrentRecordID;
  info.GetRecordMode = forward ? grmNext : grmPrior;
  info.AtBeginning = forward && fromEdge;
  info.AtEnd = !forward && fromEdge;
  info.IndexID = cursor.IndexID;
  info.RecordBuffer = scan.Data();
  info.HoldsCurrent = shown != nullptr;
  // An index walk meets the records of one page one after another as often as the index's order follows
  // the order they were stored in: the page found for one serves the next without another look-up.
  struct TPageHold {
    TVDBBaseRecordManager& Records;
    explicit TPageHold(TVDBBaseRecordManager& records) : Records(records) { Records.HoldRecordPage(true); }
    ~TPageHold() { Records.HoldRecordPage(false); }
    TPageHold(const TPageHold&) = delete;
    TPageHold& operator=(const TPageHold&) = delete;
  } hold(*RecordManager);
  for (;;) {
    GetRecordByNavigation(session, info, GetChangeCounter(), &cache);
    if (info.Result != grOK) return false;
    // The scan buffer now holds the record the walk stands on; nothing below writes to it.
    info.HoldsCurrent = true;
    if (!RecordMatchesConditions(cursor, conditions, -1, info.RecordID, scan.Data(), -1)) continue;
    if (bitmap) {
      if (bitmap->IndexMode && cursor.IndexID != -1) {
        if (cache.IndexID == cursor.IndexID && cache.RecordID == info.RecordID) {
          bitmap->SetAtKeyPath(cursor.IndexID, cache.KeyPath);
        } else {
          TVDBKeyPath path;
          if (Indexes().GetIndex(cursor.IndexID).FindRecordPath(session, info.RecordID, path, scan.Data()))
            bitmap->SetAtKeyPath(cursor.IndexID, path);
        }
      } else {
        bitmap->SetRecord(info.RecordID);
      }
    }
    if (!fillMode) {
      id = info.RecordID;
      scan.Keep(id, GetChangeCounter());
      return true;
    }
  }
}

bool TVDBTableData::RangeScanOnCursorIndex(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions,
                                           bool fillMode, TVDBRecordBitmap* bitmap, TVDBRecordID& id, bool forward,
                                           bool fromEdge, int32_t stop, int32_t start) {
  const int32_t session = cursor.GetSessionID();
  TVDBIndex& index = Indexes().GetIndex(cursor.IndexID);
  TScanBuffer scan(cursor, conditions, RecordManager->RecordBufferDataSize, nullptr);
  auto position = index.AllocPosition();
  TVDBRecordID entry = cursor.CurrentRecordID;
  if (!fromEdge && !ReadRecordInto(session, entry, scan.Data())) return false;
  const bool check = NeedsRecordCheck(conditions, start, cursor.FilterCallback, stop);
  bool first = fromEdge;
  while (index.FindKey(session, first, position.get(), entry, scan.Data(), stop == -1 ? nullptr : &conditions[stop],
                       &conditions[start], forward)) {
    first = false;
    if (check &&
        (!ReadRecordInto(session, entry, scan.Data()) ||
         !RecordMatchesConditions(cursor, conditions, start, entry, scan.Data(), stop)))
      continue;
    // Each bit is named with its record: a range's few entries deep in a large index are then listed
    // rather than set in bits that run from the index's first entry to them.
    if (bitmap) bitmap->SetRecordAtKeyPath(cursor.IndexID, *position->CurrentPath, entry);
    if (!fillMode) {
      id = entry;
      return true;
    }
    if (bitmap && !check) {
      // Every further entry of the range only sets its bit: the index runs the rest in one go.
      index.FindRemainingKeys(session, position.get(), stop == -1 ? nullptr : &conditions[stop], &conditions[start],
                              forward, [&](const TVDBRecordID& record) {
                                bitmap->SetRecordAtKeyPath(cursor.IndexID, *position->CurrentPath, record);
                              });
      break;
    }
  }
  // A fill from a reset bitmap has named the record of every bit it set.
  if (bitmap && fillMode && fromEdge) bitmap->EndRecordOrder(cursor.IndexID);
  return false;
}

bool TVDBTableData::RangeScanPhysicalOrder(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions,
                                           bool fillMode, TVDBRecordBitmap* bitmap, TVDBRecordID& id, bool forward,
                                           bool fromEdge, int32_t stop, int32_t start) {
  const int32_t session = cursor.GetSessionID();
  TVDBScanSearchCondition& startCondition = conditions[start];
  TVDBIndex& index = Indexes().GetIndex(startCondition.IndexID);
  const auto* def = static_cast<const TVDBIndexDef*>(Indexes().IndexDefs.FindByID(startCondition.IndexID));
  const bool singleEquality = startCondition.ScanKind == skEqual && def && def->GetColumnCount() == 1;
  const bool restart = fromEdge || !singleEquality;
  if (fromEdge && bitmap) PrepareRecordBitmap(*bitmap, -1);
  TScanBuffer scan(cursor, conditions, RecordManager->RecordBufferDataSize, nullptr);
  const TVDBRecordID current = cursor.CurrentRecordID;
  TVDBRecordID entry = current;
  if (!restart && !ReadRecordInto(session, entry, scan.Data())) return false;
  const bool check = NeedsRecordCheck(conditions, start, cursor.FilterCallback, stop);
  auto position = index.AllocPosition();
  bool first = restart, found = false;
  TVDBRecordID best;
  while (index.FindKey(session, first, position.get(), entry, scan.Data(), stop == -1 ? nullptr : &conditions[stop],
                       &startCondition, forward)) {
    first = false;
    if (check &&
        (!ReadRecordInto(session, entry, scan.Data()) ||
         !RecordMatchesConditions(cursor, conditions, start, entry, scan.Data(), stop)))
      continue;
    if (fillMode && bitmap && !check) {
      // Every entry of the range only sets its bit: the index runs the rest in one go, and the bits grow
      // once for all of them.
      std::vector<TVDBRecordID> ids{entry};
      index.FindRemainingKeys(session, position.get(), stop == -1 ? nullptr : &conditions[stop], &startCondition,
                              forward, [&](const TVDBRecordID& next) { ids.push_back(next); });
      bitmap->SetRecords(ids);
      break;
    }
    if (bitmap) bitmap->SetRecord(entry);
    if (fillMode) continue;
    if (!fromEdge) {
      const int side = RecordManager->CompareRecordIDs(session, entry, current);
      if (forward ? side <= 0 : side >= 0) continue;
    }
    const bool nearer = !found || (forward ? RecordManager->CompareRecordIDs(session, entry, best) < 0
                                           : RecordManager->CompareRecordIDs(session, entry, best) > 0);
    if (nearer) best = entry;
    found = true;
    if (singleEquality && (fromEdge || forward)) break;
  }
  if (!fillMode && fromEdge && bitmap && !singleEquality) bitmap->InUse = true;
  if (found) id = best;
  return found;
}

bool TVDBTableData::RangeScanOtherIndex(TVDBCursor& cursor, TVDBScanSearchConditionArray& conditions, bool fillMode,
                                        TVDBRecordBitmap* bitmap, TVDBRecordID& id, bool forward, bool fromEdge,
                                        int32_t stop, int32_t start) {
  const int32_t session = cursor.GetSessionID();
  TVDBIndex& order = Indexes().GetIndex(cursor.IndexID);
  TVDBIndex& range = Indexes().GetIndex(conditions[start].IndexID);
  TScanBuffer scan(cursor, conditions, RecordManager->RecordBufferDataSize, nullptr);
  auto raise = [&](int32_t code, const TVDBRecordID& r) {
    throw EVDBException::CreateNativeFmt(code, u"Cannot find record position in index %d, RecordID = %d %d",
                                         {cursor.IndexID, r.PageNo, int32_t(r.SlotNo)});
  };
  auto currentPath = order.CreateKeyPath();
  if (!fromEdge) {
    TVDBNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = cursor.CurrentRecordID;
    info.RecordBuffer = scan.Data();
    GetRecordByNavigation(session, info, GetChangeCounter(), nullptr);
    if (info.Result != grOK) raise(10387, cursor.CurrentRecordID);
    if (!(info.RecordID == cursor.CurrentRecordID)) raise(10415, cursor.CurrentRecordID);
    if (!order.FindRecordPathAt(session, GetChangeCounter(), cursor.CurrentRecordID, *currentPath, scan.Data()))
      raise(10386, cursor.CurrentRecordID);
  }
  if (fromEdge && bitmap) PrepareRecordBitmap(*bitmap, cursor.IndexID);
  auto position = range.AllocPosition();
  const int32_t stamp = GetChangeCounter();
  auto path = order.CreateKeyPath();
  auto best = order.CreateKeyPath();
  bool found = false;
  TVDBRecordID entry = cursor.CurrentRecordID, bestID;
  // When the range is the whole condition, a record is read only if the order index does not already know
  // where it stands.
  const bool check = NeedsRecordCheck(conditions, start, cursor.FilterCallback, stop);
  auto visit = [&](const TVDBRecordID& record) {
    if (check && (!ReadRecordInto(session, record, scan.Data()) ||
                  !RecordMatchesConditions(cursor, conditions, start, record, scan.Data(), stop)))
      return;
    if (!order.FindRecordPathAt(session, stamp, record, *path, check ? scan.Data() : nullptr)) {
      if (check) raise(10432, record);
      if (!ReadRecordInto(session, record, scan.Data())) return;
      if (!order.FindRecordPathAt(session, stamp, record, *path, scan.Data())) raise(10432, record);
    }
    if (bitmap) bitmap->SetRecordAtKeyPath(cursor.IndexID, *path, record);
    if (fillMode) return;
    if (!fromEdge) {
      const int side = order.ComparePaths(path.get(), currentPath.get());
      if (forward ? side <= 0 : side >= 0) return;
    }
    const int against = found ? order.ComparePaths(path.get(), best.get()) : 0;
    if (!found || (forward ? against < 0 : against > 0)) {
      best->Assign(*path);
      bestID = record;
    }
    found = true;
  };
  // Every entry of the range is visited: after the first step places the scan, the index runs the rest in
  // one go, holding each leaf while the scan stays on it instead of fetching it per entry.
  if (range.FindKey(session, true, position.get(), entry, scan.Data(), stop == -1 ? nullptr : &conditions[stop],
                    &conditions[start], forward)) {
    visit(entry);
    range.FindRemainingKeys(session, position.get(), stop == -1 ? nullptr : &conditions[stop], &conditions[start],
                            forward, visit);
  }
  // A scan from a reset bitmap has named the record of every bit it set.
  if (bitmap && (fillMode || fromEdge)) bitmap->EndRecordOrder(cursor.IndexID);
  if (!fillMode && fromEdge && bitmap) bitmap->InUse = true;
  if (found) id = bestID;
  return found;
}

bool TVDBTableData::NavigateRecordBitmap(TVDBCursor& cursor, bool fromEdge, TVDBRecordBitmap& bitmap,
                                         TVDBRecordID& id, bool forward) {
  const int32_t session = cursor.GetSessionID();
  if (bitmap.IndexMode && cursor.IndexID != -1) {
    // A small set keeps its records in index order: the step needs no walk of the index.
    bool found = false;
    if (bitmap.StepInRecordOrder(fromEdge, forward, cursor.IndexID, cursor.CurrentRecordID, id, found)) return found;
    TVDBIndex& index = Indexes().GetIndex(cursor.IndexID);
    auto current = index.CreateKeyPath();
    auto target = index.CreateKeyPath();
    TVDBIndexPositionCache& last = bitmap.Position;
    const int32_t stamp = GetChangeCounter();
    if (!fromEdge) {
      // Stepping on from where the last step stopped: its path is still the current record's.
      if (last.IndexID == cursor.IndexID && last.Stamp == stamp && last.RecordID == cursor.CurrentRecordID)
        current->Assign(last.KeyPath);
      else if (!FindRecordKeyPath(session, cursor.IndexID, *current, cursor.CurrentRecordID))
        return false;
    }
    if (!bitmap.FindNextAtKeyPath(fromEdge, forward, cursor.IndexID, *target, *current)) return false;
    GetRecordIDAtKeyPath(session, cursor.IndexID, id, *target);
    last.IndexID = cursor.IndexID;
    last.Stamp = stamp;
    last.RecordID = id;
    last.KeyPath.Assign(*target);
    return true;
  }
  return bitmap.FindNext(fromEdge, forward, id, cursor.CurrentRecordID);
}

} // namespace qzr
