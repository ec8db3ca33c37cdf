// The record bitmap; see VDBRecordBitmap.h.
#include "engine/storage/data/VDBRecordBitmap.h"

#include "engine/storage/base/VDBExcept.h"

#include <algorithm>
#include <limits>

namespace qzr {

namespace {

// The most bits the bitmap can number: bit numbers and the bit count are 32-bit.
constexpr int64_t kMaxBits = std::numeric_limits<int32_t>::max();

// The record order's room of the last bitmap that ended on this thread, kept empty for the next one: the
// order of a hundred records is over 1 KB, and a request or release that large makes the allocator sweep
// its small free blocks first, on every listing.
// A bitmap that ends after the thread's own objects (a static one, at exit) neither takes nor keeps any.
thread_local bool SpareOrderGone = false;
struct TSpareOrder {
  std::vector<std::pair<int32_t, TVDBRecordID>> Items;
  ~TSpareOrder() { SpareOrderGone = true; }
};
thread_local TSpareOrder SpareOrder;

int64_t BytesFor(int64_t bitCount) { return bitCount / 8 + (bitCount % 8 != 0 ? 1 : 0); }

void CheckBitNumber(int64_t n) {
  if (n < 0 || n >= kMaxBits)
    throw EVDBException::CreateNativeFmt(20042, u"Record number %d does not fit the record bitmap", {n});
}

} // namespace

TVDBRecordBitmap::TVDBRecordBitmap(TVDBRecordBitmapSource* tableData) : FTableData(tableData) {
  if (!tableData) throw EVDBException::CreateNative(10425, u"Nil pointer occured");
}

TVDBRecordBitmap::~TVDBRecordBitmap() {
  if (SpareOrderGone || FOrder.capacity() <= SpareOrder.Items.capacity() || FOrder.capacity() > kMostOrdered)
    return;
  FOrder.clear();
  SpareOrder.Items.swap(FOrder);
}

void TVDBRecordBitmap::SetSize(int64_t count) {
  if (count < 0 || count > kMaxBits)
    throw EVDBException::CreateNativeFmt(20042, u"Record number %d does not fit the record bitmap", {count});
  MakeBits();
  // Sizing an empty bitmap keeps a collection that has not begun; anything else may cut set bits.
  if (!(FOrderState == osCollecting && FOrder.empty() && FBits.SetBitCount() == 0)) DropRecordOrder();
  FBits.SetSize(int32_t(count));
}

void TVDBRecordBitmap::Reset() {
  InUse = false;
  FullScanPlanned = false;
  FullScanItems.reset();
  FBits.SetSize(0);
  FBitsPending = false;
  FPendingCount = 0;
  FPendingCharge.Release();
  Position.IndexID = -1;
  FOrder.clear();
  if (FOrder.capacity() == 0 && !SpareOrderGone) FOrder.swap(SpareOrder.Items); // empty as it was kept
  FOrderState = osCollecting;
  FOrderIndexID = -1;
  FOrderAt = 0;
}

void TVDBRecordBitmap::DropRecordOrder() noexcept {
  FOrderState = osNone;
  FOrder.clear();
}

void TVDBRecordBitmap::MakePendingBits() {
  const int32_t count = FPendingCount;
  FBitsPending = false;
  FPendingCharge.Release(); // the bits take the charge over
  try {
    FBits.SetSize(count);
    for (const auto& e : FOrder) FBits.SetBit(e.first, true);
  } catch (...) {
    // Refused: the bits stay pending, as charged as before.
    FBits.SetSize(0);
    FBitsPending = true;
    try {
      FPendingCharge.Set(BytesFor(count));
    } catch (...) {
      // The charge was held a moment ago; the refusal above is the error to report.
    }
    throw;
  }
}

int64_t TVDBRecordBitmap::GetRecordCount() {
  // A finished order holds each set bit once.
  if (FBitsPending && FOrderState == osReady) return int64_t(FOrder.size());
  MakeBits();
  return FBits.SetBitCount();
}

void TVDBRecordBitmap::ChangeBit(int64_t n, bool value) {
  MakeBits();
  DropRecordOrder();
  ChangeBitKeepingOrder(n, value);
}

void TVDBRecordBitmap::ChangeBitKeepingOrder(int64_t n, bool value) {
  CheckBitNumber(n);
  if (n >= FBits.BitCount()) {
    // A scan sets its bits in rising order, each one past the end: the room grows geometrically (by half
    // the bits needed at most) so that the array is not reallocated and charged again for every bit.
    // Without memory for the room the exact growth below may still fit.
    if (n >= FBits.RoomBits()) {
      const int64_t room = std::min(std::max(n + 1, FBits.RoomBits() * 2), (n + 1) + (n + 1) / 2);
      try {
        FBits.Reserve(int32_t(std::min(kMaxBits, room)));
      } catch (const EVDBException& e) {
        if (e.NativeError() != 30004) throw;
      }
    }
    FBits.SetSize(int32_t(n + 1));
  }
  FBits.SetBit(int32_t(n), value);
}

void TVDBRecordBitmap::ChangeRecord(const TVDBRecordID& id, bool value) {
  // A record ID gives no place in index order: the bitmap is rebuilt on its next use.
  if (IndexMode) {
    Reset();
    return;
  }
  ChangeBit(FTableData->RecordIDToIndex(id), value);
}

void TVDBRecordBitmap::SetRecords(const std::vector<TVDBRecordID>& ids) {
  if (ids.empty()) return;
  if (!IndexMode && FOrderState == osCollecting && FOrder.empty() && !FBitsPending && FBits.BitCount() == 0 &&
      ids.size() <= kMostOrdered) {
    // The records of a range in a large table: listed only, in physical order, until something needs the
    // bits (note 3).
    int64_t highest = -1;
    FOrder.reserve(ids.size());
    for (const TVDBRecordID& id : ids) {
      const int64_t n = FTableData->RecordIDToIndex(id);
      CheckBitNumber(n);
      highest = std::max(highest, n);
      FOrder.emplace_back(int32_t(n), id);
    }
    try {
      FPendingCharge.Set(BytesFor(highest + 1));
    } catch (...) {
      FOrder.clear();
      throw;
    }
    FPendingCount = int32_t(highest + 1);
    FBitsPending = true;
    FOrderIndexID = kPhysicalOrder;
    return;
  }
  MakeBits();
  DropRecordOrder();
  if (IndexMode) {
    Reset();
    return;
  }
  std::vector<int32_t> bits(ids.size());
  int64_t highest = -1;
  for (size_t i = 0; i < ids.size(); ++i) {
    const int64_t n = FTableData->RecordIDToIndex(ids[i]);
    CheckBitNumber(n);
    bits[i] = int32_t(n);
    highest = std::max(highest, n);
  }
  if (highest >= FBits.BitCount()) FBits.SetSize(int32_t(highest + 1));
  for (int32_t n : bits) FBits.SetBit(n, true);
}

void TVDBRecordBitmap::SetAtKeyPath(int32_t indexID, const TVDBKeyPath& path) {
  ChangeBit(FTableData->KeyPathToPosition(indexID, path), true);
}

void TVDBRecordBitmap::SetRecordAtKeyPath(int32_t indexID, const TVDBKeyPath& path, const TVDBRecordID& id) {
  const int64_t n = FTableData->KeyPathToPosition(indexID, path);
  if (FOrderState != osCollecting || (FOrderIndexID != -1 && FOrderIndexID != indexID) ||
      FOrder.size() >= kMostOrdered) {
    ChangeBit(n, true);
    return;
  }
  if (FBitsPending || FBits.BitCount() == 0) {
    // Listed only; the bits are made when something needs them (note 3).
    CheckBitNumber(n);
    if (n >= FPendingCount) {
      FPendingCharge.Set(BytesFor(n + 1));
      FPendingCount = int32_t(n + 1);
    }
    FBitsPending = true;
  } else {
    ChangeBitKeepingOrder(n, true);
  }
  FOrderIndexID = indexID;
  FOrder.emplace_back(int32_t(n), id);
}

void TVDBRecordBitmap::EndRecordOrder(int32_t indexID) {
  if (FOrderState != osCollecting || (FOrderIndexID != -1 && FOrderIndexID != indexID)) {
    MakeBits();
    DropRecordOrder();
    return;
  }
  std::sort(FOrder.begin(), FOrder.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  FOrder.erase(std::unique(FOrder.begin(), FOrder.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               FOrder.end());
  // Every set bit must be in the order, or the order would skip records.
  if (!FBitsPending && int64_t(FOrder.size()) != FBits.SetBitCount()) {
    DropRecordOrder();
    return;
  }
  FOrderState = osReady;
  FOrderIndexID = indexID;
  FOrderStamp = FTableData->GetChangeCounter();
  FOrderAt = 0;
}

bool TVDBRecordBitmap::StepInRecordOrder(bool fromEdge, bool forward, int32_t indexID, const TVDBRecordID& current,
                                         TVDBRecordID& id, bool& found) {
  if (FOrderState != osReady || FOrderIndexID != indexID || FOrderStamp != FTableData->GetChangeCounter())
    return false;
  found = false;
  size_t at;
  if (fromEdge) {
    if (FOrder.empty()) return true;
    at = forward ? 0 : FOrder.size() - 1;
  } else {
    if (FOrderAt < FOrder.size() && FOrder[FOrderAt].second == current) {
      at = FOrderAt;
    } else {
      auto it = std::find_if(FOrder.begin(), FOrder.end(), [&](const auto& e) { return e.second == current; });
      if (it == FOrder.end()) return false; // a record outside the set: its place is the index's to find
      at = size_t(it - FOrder.begin());
    }
    if (forward ? at + 1 >= FOrder.size() : at == 0) return true;
    at = forward ? at + 1 : at - 1;
  }
  FOrderAt = at;
  id = FOrder[at].second;
  found = true;
  return true;
}

bool TVDBRecordBitmap::PeekInRecordOrder(bool forward, int32_t indexID, const TVDBRecordID& current,
                                         TVDBRecordID& id) const {
  if (FOrderState != osReady || FOrderIndexID != indexID || FOrderStamp != FTableData->GetChangeCounter() ||
      FOrderAt >= FOrder.size() || FOrder[FOrderAt].second != current ||
      (forward ? FOrderAt + 1 >= FOrder.size() : FOrderAt == 0))
    return false;
  id = FOrder[forward ? FOrderAt + 1 : FOrderAt - 1].second;
  return true;
}

void TVDBRecordBitmap::ClearAtKeyPath(int32_t indexID, const TVDBKeyPath& path) {
  ChangeBit(FTableData->KeyPathToPosition(indexID, path), false);
}

bool TVDBRecordBitmap::IsSetAtKeyPath(int32_t indexID, const TVDBKeyPath& path) {
  const int64_t n = FTableData->KeyPathToPosition(indexID, path);
  MakeBits();
  if (n < 0 || n >= FBits.BitCount()) return false;
  return FBits.GetBit(int32_t(n));
}

int64_t TVDBRecordBitmap::RankOf(int64_t n) const {
  if (n < 0 || n >= FBits.BitCount()) return -1;
  return int64_t(FBits.RankOfBit(int32_t(n))) + 1;
}

int64_t TVDBRecordBitmap::GetRecNo(const TVDBRecordID& id) {
  MakeBits();
  return RankOf(FTableData->RecordIDToIndex(id));
}

int64_t TVDBRecordBitmap::GetRecNoAtKeyPath(int32_t indexID, const TVDBKeyPath& path) {
  MakeBits();
  return RankOf(FTableData->KeyPathToPosition(indexID, path));
}

int32_t TVDBRecordBitmap::BitOfRank(int64_t recNo) const {
  const int64_t k = recNo - 1;
  if (k < 0 || k >= FBits.SetBitCount())
    throw EVDBException::CreateNativeFmt(10428, u"Invalid bit no = %d, number of bits = %d", {k, FBits.SetBitCount()});
  return FBits.IndexOfSetBit(int32_t(k));
}

void TVDBRecordBitmap::SetRecNo(TVDBRecordID& id, int64_t recNo) {
  MakeBits();
  id = FTableData->IndexToRecordID(BitOfRank(recNo));
}

void TVDBRecordBitmap::SetRecNoAtKeyPath(int32_t indexID, TVDBKeyPath& path, int64_t recNo) {
  MakeBits();
  FTableData->PositionToKeyPath(indexID, path, BitOfRank(recNo));
}

bool TVDBRecordBitmap::FindFrom(bool fromEdge, bool forward, int64_t current, int32_t& found) const {
  if (!fromEdge) {
    // A current bit outside the array still has neighbours on the side of the array.
    if (forward && current >= FBits.BitCount()) return false;
    if (!forward && current <= 0) return false;
    current = std::clamp<int64_t>(current, -1, FBits.BitCount());
  }
  return FBits.FindNext(fromEdge, forward, found, int32_t(fromEdge ? 0 : current));
}

bool TVDBRecordBitmap::FindNext(bool fromEdge, bool forward, TVDBRecordID& id, const TVDBRecordID& current) {
  MakeBits();
  int32_t n;
  if (!FindFrom(fromEdge, forward, fromEdge ? 0 : FTableData->RecordIDToIndex(current), n)) return false;
  id = FTableData->IndexToRecordID(n);
  return true;
}

bool TVDBRecordBitmap::FindNextAtKeyPath(bool fromEdge, bool forward, int32_t indexID, TVDBKeyPath& path,
                                         const TVDBKeyPath& currentPath) {
  MakeBits();
  int32_t n;
  if (!FindFrom(fromEdge, forward, fromEdge ? 0 : FTableData->KeyPathToPosition(indexID, currentPath), n))
    return false;
  FTableData->PositionToKeyPath(indexID, path, n);
  return true;
}

} // namespace qzr
