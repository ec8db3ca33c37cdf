// The record store of a TEMP table: an append-only sequence of fixed-size records, numbered from 0 in
// insertion order. The first records (up to a memory limit fixed when the store is made, a tenth of the
// free physical memory) live in one growing block of engine memory; the rest go through a write buffer to
// a delete-on-close spill file, record n at byte (n - memory limit) * record size. A store told to stay in
// memory never makes a file. A record's ID is its number as a 48-bit little-endian integer: the page
// number field holds the low 32 bits, the slot field bits 32 to 47.
//
// Notes on the design:
//  1. Records 0 .. min(count, memory limit) - 1 are in memory and the rest in the file (without the
//     memory-only flag); a record never moves. The memory block grows by the grow step up to the limit.
//  2. The write buffer is written out before every record that goes to the file and before every read
//     from the file, so between calls it holds at most the last record and a read always sees it.
//  3. The memory limit and the memory block size are 64-bit sums, capped so that the block stays within
//     what one engine memory block can hold: a machine with very much free memory cannot wrap them. A
//     memory-only store has no limit but that one: past it, inserts answer False.
//  4. Insert answers False instead of raising and then changes nothing: the count, the memory block, the
//     write buffer and the file are as before (a buffered record that could not be written stays
//     buffered and is written with the next try). Update and delete always answer False.
//  5. The spill file exists from the first record that needs it until the store is emptied or destroyed;
//     closing it removes it.
//  6. A store made while a block keeper is current (TVDBTemporaryBlockKeeper) starts in the largest block
//     the keeper holds, with as many records as fit, and gives its block back to that keeper when it is
//     emptied or destroyed: a statement run again fills memory it has already touched instead of faulting
//     in and regrowing a fresh block every time. Without a keeper blocks are taken and freed as before.
#pragma once

#include "engine/storage/data/VDBBaseEngineManagers.h"

#include <cstdint>
#include <memory>

namespace qzr {

class TVDBFileStream;

// Where the memory blocks of dropped TEMP record stores wait for the next store (note 6). The keeper of the
// thread is set by whoever runs a statement (VDBAOResultStorage.h); stores hold it weakly, so that one that
// outlives it frees its block as usual.
class TVDBTemporaryBlockKeeper {
public:
  virtual ~TVDBTemporaryBlockKeeper() = default;
  // The keeper current on this thread, or none.
  static std::weak_ptr<TVDBTemporaryBlockKeeper> Current();
  static void SetCurrent(std::weak_ptr<TVDBTemporaryBlockKeeper> keeper);

  // The largest kept engine memory block, now the caller's; nullptr when none is kept.
  virtual uint8_t* TakeBlock() = 0;
  // Offers the block of a store made in execution `execution`: True when the keeper took it, else the
  // caller still owns it.
  virtual bool KeepBlock(uint8_t* block, uint64_t execution) = 0;
  // The execution running now; what a store was made in.
  virtual uint64_t Execution() const = 0;
};

// Record numbers of a TEMP table are below 2^48.
inline constexpr int64_t VDB_TEMP_RECORD_NUMBER_LIMIT = int64_t(1) << 48;

// The 48-bit number a TEMP record ID holds, and the ID of number n (EIntOverflow outside 0 .. 2^48 - 1).
int64_t TemporaryRecordNumber(const TVDBRecordID& id);
TVDBRecordID TemporaryRecordID(int64_t n);

class TVDBTemporaryRecordManager : public TVDBBaseRecordManager {
public:
  // 10124 for record size 0. A write buffer of fewer than one record holds one, a grow step below 1 is 1.
  // The memory limit is taken from the engine memory manager's free memory now.
  TVDBTemporaryRecordManager(uint32_t recordSize, bool memoryOnly, int32_t growStep, int32_t writeBufferRecords);
  ~TVDBTemporaryRecordManager() override;

  void EmptyTable(int32_t session) override;
  bool InsertRecord(int32_t session, const uint8_t* buffer, TVDBRecordID& id) override;
  bool UpdateRecord(int32_t session, const TVDBRecordID& id, const uint8_t* buffer) override; // False
  bool DeleteRecord(int32_t session, const TVDBRecordID& id) override;                        // False
  void GetRecord(int32_t session, TVDBNavigationInfo& info) override;
  int CompareRecordIDs(int32_t session, const TVDBRecordID& a, const TVDBRecordID& b) override;
  int64_t GetApproxRecNo(int32_t session, const TVDBRecordID& id) override;

  // Copies record n into buffer (record size bytes). 10127 for a number that names no record or a failed
  // copy from memory; 10129 and 10130 when the file cannot be positioned or read.
  bool ReadRecord(uint8_t* buffer, int64_t n);
  // Writes the buffered records to the file: 10126 for more than the buffer holds, 10128 when the file
  // cannot be positioned, 10125 for a short write.
  void FlushWriteBuffer();

  // Record index numbers are record numbers.
  int64_t GetRecordIndexLimit() const { return RecordCount; }
  static int64_t RecordIDToIndex(const TVDBRecordID& id) { return TemporaryRecordNumber(id); }
  static TVDBRecordID IndexToRecordID(int64_t n) { return TemporaryRecordID(n); }

  int64_t MemoryLimit() const { return FMemoryLimit; }
  int64_t MemoryCapacity() const { return FMemoryCapacity; }
  const uint8_t* MemoryBlock() const { return FMemoryBlock; }
  int64_t RecordsInMemory() const { return FRecordsInMemory; }
  int32_t WriteBufferCapacity() const { return FWriteBufferCapacity; }
  int32_t BufferedRecords() const { return FBufferedRecords; }
  bool MemoryOnly() const { return FMemoryOnly; }
  bool HasSpillFile() const { return FSpillFile != nullptr; }
  TVDBFileStream* SpillFile() const { return FSpillFile.get(); }

private:
  void GrowMemory();
  void ReleaseMemoryBlock() noexcept; // note 6
  void SeekSpillFile(int64_t position, int32_t code);

  int32_t FWriteBufferCapacity;          // records the write buffer holds
  int64_t FWriteBufferSize;              // FWriteBufferCapacity * record size bytes
  int64_t FRecordsInMemory = 0;          // records in FMemoryBlock
  uint8_t* FMemoryBlock = nullptr;       // engine memory, FMemoryCapacity * record size bytes
  int64_t FMemoryCapacity = 0;           // records FMemoryBlock has room for
  uint8_t* FWriteBuffer = nullptr;       // engine memory, FWriteBufferSize bytes
  int32_t FBufferedRecords = 0;          // records in FWriteBuffer not yet in the file
  std::unique_ptr<TVDBFileStream> FSpillFile; // delete-on-close; none before the first spilled record
  int64_t FMemoryLimit = 0;              // records kept in memory at most (note 3)
  int32_t FGrowStep;                     // records added to the memory block at a time
  bool FMemoryOnly;                      // never make a spill file
  std::weak_ptr<TVDBTemporaryBlockKeeper> FKeeper; // note 6
  uint64_t FKeeperExecution = 0;         // the keeper's execution when the store was made
};

} // namespace qzr
