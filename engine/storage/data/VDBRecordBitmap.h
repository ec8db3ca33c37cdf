// The record bitmap of a cursor: the set of records a filtered, ranged or distinct cursor sees, as bits, so
// that its counts, record numbers and navigation need not evaluate its conditions again. In physical mode
// bit n stands for the record whose record index number is n; in index mode for the index entry whose key
// path position number is n, so the set bits run in index order. Record numbers are 1-based ranks among
// the set bits.
//
// Notes on the design:
//  1. Bit numbers are 32-bit. A record or position number that does not fit is refused with an error
//     instead of being cut to 32 bits, which would set or clear another record's bit.
//  2. The bitmap reaches its table only through TVDBRecordBitmapSource, the part of the table data it uses.
//  3. A scan that names every record it sets, from a reset on, only lists them (the record order) and
//     charges the memory of their bits: the bits themselves are made the first time something needs them.
//     In index mode the numbers are sparse, so the bits of a few records can span a large array that a
//     listing read through the record order never touches.
#pragma once

#include "engine/storage/base/VDBTypes.h"
#include "engine/storage/data/VDBBTreeKeys.h"
#include "engine/storage/data/VDBTypesScan.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qzr {

class TVDBRecordBitmapSource {
public:
  virtual ~TVDBRecordBitmapSource() = default;
  virtual int32_t GetChangeCounter() const = 0;
  virtual int64_t RecordIDToIndex(const TVDBRecordID& id) = 0;
  virtual TVDBRecordID IndexToRecordID(int64_t n) = 0;
  virtual int64_t KeyPathToPosition(int32_t indexID, const TVDBKeyPath& path) = 0;
  virtual void PositionToKeyPath(int32_t indexID, TVDBKeyPath& path, int64_t position) = 0;
};

class TVDBRecordBitmap {
public:
  explicit TVDBRecordBitmap(TVDBRecordBitmapSource* tableData); // 10425 without table data
  ~TVDBRecordBitmap();
  TVDBRecordBitmap(const TVDBRecordBitmap&) = default;
  TVDBRecordBitmap& operator=(const TVDBRecordBitmap&) = default;

  void SetSize(int64_t count);
  void Reset();
  bool IsStale() const { return FTableData->GetChangeCounter() != ChangeStamp; }
  int64_t GetRecordCount();
  void SetAll() {
    MakeBits();
    DropRecordOrder();
    FBits.SetAll();
  }
  void SetRecord(const TVDBRecordID& id) { ChangeRecord(id, true); }
  void ClearRecord(const TVDBRecordID& id) { ChangeRecord(id, false); }
  // SetRecord for each, growing the bits once for all of them. On a bitmap reset just before, in physical
  // mode, the records are only listed (note 3): EndRecordOrder(kPhysicalOrder) then gives their order.
  void SetRecords(const std::vector<TVDBRecordID>& ids);
  // The index ID that stands for physical order in EndRecordOrder and StepInRecordOrder.
  static constexpr int32_t kPhysicalOrder = -2;
  void SetAtKeyPath(int32_t indexID, const TVDBKeyPath& path);
  // SetAtKeyPath for a scan that knows the record at the path: a scan that names every record it sets,
  // from a reset on, leaves the set bits' records in index order (see EndRecordOrder).
  void SetRecordAtKeyPath(int32_t indexID, const TVDBKeyPath& path, const TVDBRecordID& id);
  void ClearAtKeyPath(int32_t indexID, const TVDBKeyPath& path);
  bool IsSetAtKeyPath(int32_t indexID, const TVDBKeyPath& path);
  int64_t GetRecNo(const TVDBRecordID& id);
  int64_t GetRecNoAtKeyPath(int32_t indexID, const TVDBKeyPath& path);
  void SetRecNo(TVDBRecordID& id, int64_t recNo);
  void SetRecNoAtKeyPath(int32_t indexID, TVDBKeyPath& path, int64_t recNo);
  bool FindNext(bool fromEdge, bool forward, TVDBRecordID& id, const TVDBRecordID& current);
  bool FindNextAtKeyPath(bool fromEdge, bool forward, int32_t indexID, TVDBKeyPath& path,
                         const TVDBKeyPath& currentPath);
  // Ends a scan over index indexID that set every bit with SetRecordAtKeyPath since the last reset: while
  // the bits stay as that scan left them, steps go through the records in index order in memory.
  void EndRecordOrder(int32_t indexID);
  bool HasRecordOrder() const { return FOrderState == osReady; }
  // A step from current through the record order, for index indexID: found answers whether there is a
  // next record (id). False when the order cannot answer (none kept, another index, current not in it).
  bool StepInRecordOrder(bool fromEdge, bool forward, int32_t indexID, const TVDBRecordID& current,
                         TVDBRecordID& id, bool& found);
  // The record a further step in the same direction would reach from current, where the last
  // StepInRecordOrder stopped, without moving: false when the order cannot tell (none kept, another index,
  // changed since, the last step stopped elsewhere) or that step would leave the set.
  bool PeekInRecordOrder(bool forward, int32_t indexID, const TVDBRecordID& current, TVDBRecordID& id) const;

  // The bits, made first if a scan only listed them.
  const TVDBBitsArray& Bits() {
    MakeBits();
    return FBits;
  }
  bool InUse = false;
  bool IndexMode = false;
  int32_t ChangeStamp = -1;
  // In index mode, where navigation last stopped: the key path of a record in the cursor's index, so that
  // the next step starts there instead of searching the index for the current record again. Good only
  // while the index, the record and the table's change counter are those it was taken with; a reset
  // forgets it.
  TVDBIndexPositionCache Position;
  // A step of the cursor, asking no more than its filters, found that no index range beats reading the
  // table: the next such step reads on without weighing the indexes again. Whatever the indexes, a full
  // read answers the same, so this only saves work; a reset (new filter, changed records) forgets it.
  bool FullScanPlanned = false;
  // The items such a step tests, made of the cursor's filters named beside them: every later step tests
  // the same ones and takes these instead of making its own. A reset forgets them; a step reading with
  // them keeps them for as long as it reads, whatever a step inside it resets.
  std::shared_ptr<TVDBScanSearchConditionArray> FullScanItems;
  const void* FullScanFilter = nullptr;
  const void* FullScanSecondFilter = nullptr;

private:
  // The record order: the set bits' numbers with their records, ascending, kept for small sets only
  // (a step that misses the last place searches it).
  enum TOrderState : uint8_t { osNone, osCollecting, osReady };
  static constexpr size_t kMostOrdered = 4096;
  void DropRecordOrder() noexcept;
  void MakeBits() {
    if (FBitsPending) MakePendingBits();
  }
  void MakePendingBits();

  void ChangeRecord(const TVDBRecordID& id, bool value);
  void ChangeBit(int64_t n, bool value); // grows the bit count first when needed
  void ChangeBitKeepingOrder(int64_t n, bool value);
  int64_t RankOf(int64_t n) const;        // -1 beyond the bit count
  int32_t BitOfRank(int64_t recNo) const;
  bool FindFrom(bool fromEdge, bool forward, int64_t current, int32_t& found) const;

  TVDBBitsArray FBits;
  // The bits of the record order that are not made yet: FBits is then empty, and the order holds every
  // set bit (possibly twice before EndRecordOrder); FPendingCount is the bit count they need.
  bool FBitsPending = false;
  int32_t FPendingCount = 0;
  TVDBMemoryCharge FPendingCharge; // the pending bits' bytes, charged as the bits would be
  TVDBRecordBitmapSource* FTableData; // not owned
  std::vector<std::pair<int32_t, TVDBRecordID>> FOrder;
  TOrderState FOrderState = osNone;
  int32_t FOrderIndexID = -1;
  int32_t FOrderStamp = -1; // the table's change counter when the order was made
  size_t FOrderAt = 0;      // where the last step stopped
};

} // namespace qzr
