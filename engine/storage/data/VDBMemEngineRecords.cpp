// The MEMORY record store; see VDBMemEngineRecords.h.
#include "engine/storage/data/VDBMemEngineRecords.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/base/VDBTypes.h"
#include "platform/CheckedInt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qzr {

namespace {

constexpr std::array<uint8_t, 256> MakeFreeBitCounts() {
  std::array<uint8_t, 256> counts{};
  for (int b = 0; b < 256; ++b)
    for (int bit = 0; bit < 8; ++bit)
      if (!((b >> bit) & 1)) ++counts[size_t(b)];
  return counts;
}

int64_t DeletedBytes(int32_t capacity) { return (int64_t(capacity) + 7) / 8; }

} // namespace

const std::array<uint8_t, 256> TVDBMemoryRecordManager::FreeBitCounts = MakeFreeBitCounts();

TVDBMemoryRecordManager::TVDBMemoryRecordManager(uint32_t recordSize, int32_t growStep, bool designMode)
    : FGrowStep(std::max(growStep, 1)) {
  if (recordSize == 0 && !designMode) throw EVDBException::CreateNative(10011, u"Invalid record size = 0");
  RecordBufferDataSize = recordSize;
}

TVDBMemoryRecordManager::~TVDBMemoryRecordManager() { EmptyTable(-2); }

void TVDBMemoryRecordManager::EmptyTable(int32_t /*session*/) {
  MemoryManager().TryFreeMem(FRecords);
  MemoryManager().TryFreeMem(FDeleted);
  FRecords = nullptr;
  FDeleted = nullptr;
  // Record bitmaps built on the old records must not look current.
  if (RecordCount > 0) ++ChangeCounter;
  RecordCount = 0;
  FCapacity = 0;
  FLowestSlot = 0;
  FHighestSlot = 0;
}

TVDBRecordID TVDBMemoryRecordManager::IndexToRecordID(int64_t n) {
  return TVDBRecordID{CheckedCast<int32_t>(n), 0};
}

bool TVDBMemoryRecordManager::IsLiveSlot(int32_t s) const {
  return RecordCount > 0 && s >= FLowestSlot && s <= FHighestSlot && !IsDeleted(s);
}

void TVDBMemoryRecordManager::SetDeleted(int32_t s, bool deleted) {
  const uint8_t mask = uint8_t(1u << (s & 7));
  if (deleted)
    FDeleted[s >> 3] |= mask;
  else
    FDeleted[s >> 3] &= uint8_t(~mask);
}

// Both blocks are replaced before the capacity changes: when the second cannot be had, the first is merely
// larger than needed and the store is as it was.
void TVDBMemoryRecordManager::Grow() {
  // Half the capacity again, in whole grow steps: filling the block copies each record a bounded number
  // of times instead of once per grow step.
  const int32_t added = CheckedMul(FGrowStep, std::max(1, FCapacity / 2 / FGrowStep));
  const int32_t capacity = CheckedAdd(FCapacity, added);
  const int64_t recordBytes = CheckedMul<int64_t>(capacity, RecordBufferDataSize);
  const int64_t oldBytes = DeletedBytes(FCapacity), newBytes = DeletedBytes(capacity);
  if (FRecords)
    MemoryManager().ReallocMem(FRecords, false, recordBytes);
  else
    FRecords = static_cast<uint8_t*>(MemoryManager().GetMem(recordBytes));
  if (FDeleted)
    MemoryManager().ReallocMem(FDeleted, false, newBytes);
  else
    FDeleted = static_cast<uint8_t*>(MemoryManager().GetMem(newBytes));
  // New slots hold no record (note 1); the padding bits of the old last byte already say so.
  std::memset(FDeleted + oldBytes, 0xFF, size_t(newBytes - oldBytes));
  FCapacity = capacity;
}

bool TVDBMemoryRecordManager::InsertRecord(int32_t /*session*/, const uint8_t* buffer, TVDBRecordID& id) {
  try {
    if (!buffer) return false;
    const int32_t slot = RecordCount > 0 ? CheckedAdd<int32_t>(FHighestSlot, 1) : 0;
    if (slot >= FCapacity) Grow();
    std::memcpy(SlotData(slot), buffer, RecordBufferDataSize);
    SetDeleted(slot, false);
    ++RecordCount;
    FLowestSlot = std::min(FLowestSlot, slot);
    FHighestSlot = std::max(FHighestSlot, slot);
    ++ChangeCounter;
    id = TVDBRecordID{slot, 0};
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// A slot inside lowest .. highest may be a hole: writing there would put a record back that the count and
// the record numbers do not know, and answer success for a record that does not exist.
bool TVDBMemoryRecordManager::UpdateRecord(int32_t /*session*/, const TVDBRecordID& id, const uint8_t* buffer) {
  if (!buffer || !IsLiveSlot(id.PageNo)) return false;
  std::memcpy(SlotData(id.PageNo), buffer, RecordBufferDataSize);
  ++ChangeCounter;
  return true;
}

bool TVDBMemoryRecordManager::DeleteRecord(int32_t /*session*/, const TVDBRecordID& id) {
  const int32_t s = id.PageNo;
  if (!IsLiveSlot(s)) return false;
  SetDeleted(s, true);
  --RecordCount;
  if (RecordCount > 0) {
    if (s == FLowestSlot)
      while (IsDeleted(FLowestSlot)) ++FLowestSlot;
    if (s == FHighestSlot)
      while (IsDeleted(FHighestSlot)) --FHighestSlot;
  } else {
    FLowestSlot = 0;
    FHighestSlot = 0;
  }
  FNoDeletions = 0;
  ++ChangeCounter;
  return true;
}

void TVDBMemoryRecordManager::GetRecord(int32_t /*session*/, TVDBNavigationInfo& info) {
  if (RecordCount == 0) {
    info.Result = grEOF;
    return;
  }
  int32_t s = info.RecordID.PageNo;
  uint8_t result = grError;
  if (info.AtBeginning) {
    if (info.GetRecordMode == grmNext) {
      s = FLowestSlot;
      result = grOK;
      info.AtBeginning = false;
    } else {
      result = info.GetRecordMode == grmPrior ? grBOF : grError;
    }
  } else if (info.AtEnd) {
    if (info.GetRecordMode == grmPrior) {
      s = FHighestSlot;
      result = grOK;
      info.AtEnd = false;
    } else {
      result = info.GetRecordMode == grmNext ? grEOF : grError;
    }
  } else if (info.GetRecordMode == grmCurrent) {
    result = IsLiveSlot(s) ? grOK : grError;
  } else if (info.GetRecordMode == grmNext) {
    // A position before the first slot steps to the first record, one past the highest finds none.
    result = grEOF;
    for (int64_t t = std::max<int64_t>(s, -1) + 1; t <= FHighestSlot; ++t)
      if (!IsDeleted(int32_t(t))) {
        s = int32_t(t);
        result = grOK;
        break;
      }
  } else if (info.GetRecordMode == grmPrior) {
    result = grBOF;
    for (int64_t t = std::min<int64_t>(s, int64_t(FHighestSlot) + 1) - 1; t >= FLowestSlot; --t)
      if (!IsDeleted(int32_t(t))) {
        s = int32_t(t);
        result = grOK;
        break;
      }
  }
  info.Result = result;
  if (result != grOK) return;
  if (!info.RecordBuffer) throw EVDBException::CreateNative(10019, u"Error retrieving record");
  std::memcpy(info.RecordBuffer, SlotData(s), RecordBufferDataSize);
  info.RecordID = TVDBRecordID{s, 0};
}

int TVDBMemoryRecordManager::CompareRecordIDs(int32_t /*session*/, const TVDBRecordID& a, const TVDBRecordID& b) {
  return a.PageNo > b.PageNo ? 1 : a.PageNo < b.PageNo ? -1 : 0;
}

// Any value from 1 to the record count that grows with the slot serves the cost estimates; a straight line
// from (lowest, 1) to (highest, count) is exact while there are no holes.
int64_t TVDBMemoryRecordManager::GetApproxRecNo(int32_t /*session*/, const TVDBRecordID& id) {
  const int32_t s = id.PageNo;
  if (RecordCount == 0 || s < FLowestSlot || s > FHighestSlot) return -1;
  if (RecordCount == 1 || s == FLowestSlot) return 1;
  const double span = double(FHighestSlot) - double(FLowestSlot);
  const double estimate = 1.0 + (double(s) - double(FLowestSlot)) / span * double(RecordCount - 1);
  return std::clamp<int64_t>(std::llround(estimate), 1, RecordCount);
}

int32_t TVDBMemoryRecordManager::RecNoToSlot(int64_t n) const {
  if (n < 0 || n >= RecordCount) return -1;
  if (FNoDeletions) return int32_t(n);
  int64_t before = 0; // live records in the bytes passed
  for (int64_t byte = 0; byte < DeletedBytes(FCapacity); ++byte) {
    const uint8_t bits = FDeleted[byte];
    if (before + FreeBitCounts[bits] <= n) {
      before += FreeBitCounts[bits];
      continue;
    }
    for (int bit = 0; bit < 8; ++bit)
      if (!((bits >> bit) & 1) && before++ == n) return int32_t(byte * 8 + bit);
  }
  return -1; // not reached while the count agrees with the bits
}

int64_t TVDBMemoryRecordManager::SlotToRecNo(int32_t s) const {
  if (s < 0 || s >= FCapacity) return -1;
  if (FNoDeletions) return int64_t(s) + 1;
  int64_t live = 0;
  const int32_t lastByte = s >> 3;
  for (int32_t byte = 0; byte < lastByte; ++byte) live += FreeBitCounts[FDeleted[byte]];
  for (int bit = 0; bit <= (s & 7); ++bit)
    if (!((FDeleted[lastByte] >> bit) & 1)) ++live;
  return live;
}

void TVDBMemoryRecordManager::SetLiveRecordBits(TVDBBitsArray& bits) const {
  const int32_t limit = CheckedCast<int32_t>(GetRecordIndexLimit());
  bits.SetSize(limit);
  if (FNoDeletions) {
    bits.SetAll();
    return;
  }
  for (int32_t s = 0; s < limit; ++s) bits.SetBit(s, !IsDeleted(s));
}

} // namespace qzr
