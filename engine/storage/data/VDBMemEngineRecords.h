// The record store of a MEMORY table: fixed-size records in one growing block of engine memory, addressed
// by slot, with one "deleted" bit per slot. A record's ID is {page number := slot, slot := 0}. Records are
// appended after the highest live slot; a deletion leaves a hole that is never filled again (only the slot
// after the highest live one is), so slot order is insertion order and a record keeps its slot for life.
//
// Notes on the design:
//  1. Slots 0 .. capacity - 1 exist; bit s of the deleted bits is 1 when slot s holds no record. Every bit
//     above the highest live slot, to the end of the last byte, is 1, also the bits a growth adds, so
//     that counting zero bits byte by byte counts live records and nothing else.
//  2. With records, lowest and highest slot are live and no live slot lies outside them; without records
//     both are 0. The record count is the number of zero bits.
//  3. Record index numbers (the bit numbers of a physical-mode record bitmap) are slots: they run from 0
//     to highest slot, so a bitmap needs highest slot + 1 bits, and the holes between are no records.
//  4. Record numbers (1-based, for the cursor's RecNo) are ranks among the live slots; until the first
//     deletion a slot's record number is slot + 1 without counting.
//  5. Insert, update and delete answer False instead of raising and then change nothing; a record ID that
//     names no live record is refused by update, delete and a read by ID, and navigation from any
//     position, however far outside, stays inside the slots.
#pragma once

#include "engine/storage/data/VDBBaseEngineManagers.h"

#include <array>
#include <cstdint>

namespace qzr {

class TVDBBitsArray;

class TVDBMemoryRecordManager : public TVDBBaseRecordManager {
public:
  // 10011 for record size 0 unless designMode. A grow step below 1 is taken as 1.
  TVDBMemoryRecordManager(uint32_t recordSize, int32_t growStep, bool designMode = false);
  ~TVDBMemoryRecordManager() override;

  void EmptyTable(int32_t session) override;
  bool InsertRecord(int32_t session, const uint8_t* buffer, TVDBRecordID& id) override;
  bool UpdateRecord(int32_t session, const TVDBRecordID& id, const uint8_t* buffer) override;
  bool DeleteRecord(int32_t session, const TVDBRecordID& id) override;
  void GetRecord(int32_t session, TVDBNavigationInfo& info) override; // 10019 when the copy fails
  int CompareRecordIDs(int32_t session, const TVDBRecordID& a, const TVDBRecordID& b) override;
  int64_t GetApproxRecNo(int32_t session, const TVDBRecordID& id) override;

  // Record numbers: the slot of the live record with 0-based number n, -1 when there is none; and the
  // 1-based record number of slot s (the live slots from 0 to s), -1 beyond the slots.
  int32_t RecNoToSlot(int64_t n) const;
  int64_t SlotToRecNo(int32_t s) const;

  // Record index numbers (note 3), for the table data's physical-mode record bitmaps.
  int64_t GetRecordIndexLimit() const { return RecordCount > 0 ? int64_t(FHighestSlot) + 1 : 0; }
  static int64_t RecordIDToIndex(const TVDBRecordID& id) { return id.PageNo; }
  static TVDBRecordID IndexToRecordID(int64_t n);
  // Sizes bits to GetRecordIndexLimit and sets the bit of every live slot and no other: the bitmap of a
  // scan that every record matches.
  void SetLiveRecordBits(TVDBBitsArray& bits) const;

  bool IsLiveSlot(int32_t s) const;
  int32_t Capacity() const { return FCapacity; }
  int32_t GrowStep() const { return FGrowStep; }
  int32_t LowestSlot() const { return FLowestSlot; }
  int32_t HighestSlot() const { return FHighestSlot; }
  bool NoDeletions() const { return FNoDeletions != 0; }

  // Number of zero bits in each byte value: the live records that a byte of deleted bits stands for.
  static const std::array<uint8_t, 256> FreeBitCounts;

private:
  bool IsDeleted(int32_t s) const { return (FDeleted[s >> 3] >> (s & 7)) & 1; }
  void SetDeleted(int32_t s, bool deleted);
  void Grow();
  uint8_t* SlotData(int32_t s) const { return FRecords + int64_t(s) * RecordBufferDataSize; }

  uint8_t* FRecords = nullptr;  // engine memory, FCapacity * record size bytes; slot s at s * record size
  uint8_t* FDeleted = nullptr;  // engine memory, ceil(FCapacity / 8) bytes; bit set: the slot holds no record
  int32_t FCapacity = 0;        // slots allocated
  int32_t FGrowStep;            // the unit of growth: a full block grows by half, in whole steps (one at least)
  int32_t FLowestSlot = 0;      // lowest live slot (0 when empty)
  int32_t FHighestSlot = 0;     // highest live slot (0 when empty)
  uint8_t FNoDeletions = 0xFF;  // 0 from the first successful delete on: record numbers need counting
};

} // namespace qzr
