// The TEMP record store; see VDBTempEngineRecords.h.
#include "engine/storage/data/VDBTempEngineRecords.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/CheckedInt.h"

#include <algorithm>
#include <cstring>

namespace qzr {

namespace {

// The most data bytes one engine memory block holds (its size and guards must stay below 2 GiB).
constexpr int64_t MaxBlockBytes = int64_t(INT32_MAX) - VDBMemHeaderSize - VDBMemTrailerSize;

// One per thread, and weak, so setting a keeper here does not prolong its life.
thread_local std::weak_ptr<TVDBTemporaryBlockKeeper> CurrentKeeper;

} // namespace

std::weak_ptr<TVDBTemporaryBlockKeeper> TVDBTemporaryBlockKeeper::Current() { return CurrentKeeper; }

void TVDBTemporaryBlockKeeper::SetCurrent(std::weak_ptr<TVDBTemporaryBlockKeeper> keeper) {
  CurrentKeeper = std::move(keeper);
}

// The cast to uint32_t stops a negative page number from sign-extending over the slot bits. Page 5
// with slot 2 gives 2 * 2^32 + 5 = 8589934597.
int64_t TemporaryRecordNumber(const TVDBRecordID& id) {
  return int64_t(uint32_t(id.PageNo)) | (int64_t(id.SlotNo) << 32);
}

// Inverse of TemporaryRecordNumber. Numbers from 2^31 up make the page field negative, 3000000000
// becoming -1294967296, and still convert back unchanged.
TVDBRecordID TemporaryRecordID(int64_t n) {
  if (n < 0 || n >= VDB_TEMP_RECORD_NUMBER_LIMIT) RaiseIntOverflow();
  return TVDBRecordID{int32_t(uint32_t(uint64_t(n) & 0xFFFFFFFFu)), uint16_t(uint64_t(n) >> 32)};
}

TVDBTemporaryRecordManager::TVDBTemporaryRecordManager(uint32_t recordSize, bool memoryOnly, int32_t growStep,
                                                       int32_t writeBufferRecords)
    : FWriteBufferCapacity(std::max(writeBufferRecords, 1)), FGrowStep(std::max(growStep, 1)),
      FMemoryOnly(memoryOnly) {
  // Checked first because the record size is a divisor below.
  if (recordSize == 0) throw EVDBException::CreateNative(10124, u"Invalid record size = 0");
  RecordBufferDataSize = recordSize;
  FWriteBufferSize = CheckedMul<int64_t>(FWriteBufferCapacity, recordSize);
  FWriteBuffer = static_cast<uint8_t*>(MemoryManager().GetMem(FWriteBufferSize));
  // A tenth of free memory in whole records: 1000000000 bytes free and 100-byte records give
  // 1000000. The result may be 0, and then a store that is not memory-only spills from its first
  // record.
  const int64_t limit = MemoryManager().GetFreeMemory() / 10 / int64_t(recordSize);
  FMemoryLimit = std::clamp<int64_t>(limit, 0, MaxBlockBytes / int64_t(recordSize));
  // The keeper is captured once, so a later SetCurrent does not change where this store's block
  // goes. The execution is noted now because KeepBlock is told when the store was made, not when
  // it is released.
  FKeeper = CurrentKeeper;
  if (auto keeper = FKeeper.lock()) FKeeperExecution = keeper->Execution();
}

TVDBTemporaryRecordManager::~TVDBTemporaryRecordManager() {
  // Hands back the block and closes the spill file; the write buffer is freed separately because
  // emptying keeps it for reuse.
  EmptyTable(-2);
  MemoryManager().TryFreeMem(FWriteBuffer);
}

// Ownership passes to the keeper only when KeepBlock answers True. If the keeper is gone, declines
// or throws, the block is freed here, and in each case the pointer ends null.
void TVDBTemporaryRecordManager::ReleaseMemoryBlock() noexcept {
  if (!FMemoryBlock) return;
  try {
    if (auto keeper = FKeeper.lock(); keeper && keeper->KeepBlock(FMemoryBlock, FKeeperExecution)) {
      FMemoryBlock = nullptr;
      return;
    }
  } catch (...) {
  }
  MemoryManager().TryFreeMem(FMemoryBlock);
  FMemoryBlock = nullptr;
}

void TVDBTemporaryRecordManager::EmptyTable(int32_t /*session*/) {
  ReleaseMemoryBlock();
  FSpillFile.reset(); // closing removes it
  // Record bitmaps and temporary indexes built on the old records must not look current.
  if (RecordCount > 0) ++ChangeCounter;
  // With every count at 0 the next insert gets number 0 again. FMemoryLimit is left alone, as it
  // is fixed for the store's life.
  RecordCount = 0;
  FBufferedRecords = 0;
  FRecordsInMemory = 0;
  FMemoryCapacity = 0;
}

// Makes room for at least one more record. With a grow step of 100 the capacity runs 100, 200,
// 300, 450: the step rules until half the capacity exceeds it. InsertRecord calls this only when
// the store is memory-only or still below its limit, so the cap never cancels the growth.
void TVDBTemporaryRecordManager::GrowMemory() {
  // Growing by half the capacity at least keeps the copies of a growing block linear in the records.
  int64_t capacity = CheckedAdd<int64_t>(FMemoryCapacity, std::max<int64_t>(FGrowStep, FMemoryCapacity / 2));
  if (!FMemoryOnly) capacity = std::min(capacity, FMemoryLimit);
  if (!FMemoryBlock)
    if (auto keeper = FKeeper.lock())
      if (uint8_t* kept = keeper->TakeBlock()) {
        // A kept block that holds more than the first step starts the store at its own size (note 6).
        int64_t records = MemoryManager().GetMemSize(kept) / int64_t(RecordBufferDataSize);
        // Capacity must not pass the limit even if the block has room, because ReadRecord looks
        // for every number from the limit upward in the file.
        if (!FMemoryOnly) records = std::min(records, FMemoryLimit);
        if (records >= capacity) {
          FMemoryBlock = kept;
          FMemoryCapacity = records;
          return;
        }
        // Too small to help: it grows into the first step in place where it can.
        FMemoryBlock = kept;
      }
  const int64_t bytes = CheckedMul<int64_t>(capacity, RecordBufferDataSize);
  if (FMemoryBlock)
    MemoryManager().ReallocMem(FMemoryBlock, false, bytes);
  else
    FMemoryBlock = static_cast<uint8_t*>(MemoryManager().GetMem(bytes));
  // Set only once the memory is there; after a failed allocation the old capacity still stands and
  // the insert answers False.
  FMemoryCapacity = capacity;
}

bool TVDBTemporaryRecordManager::InsertRecord(int32_t /*session*/, const uint8_t* buffer, TVDBRecordID& id) {
  try {
    if (!buffer || RecordCount >= VDB_TEMP_RECORD_NUMBER_LIMIT) return false;
    // Worked out before any state changes, but handed to the caller only at the end, so id is
    // untouched when the insert fails.
    const TVDBRecordID newID = TemporaryRecordID(RecordCount);
    const int64_t size = RecordBufferDataSize;
    // True when memory is full and may not grow: the capacity has reached the limit. Otherwise the
    // record goes to the block, which grows first if it is full.
    if (FRecordsInMemory >= FMemoryCapacity && !FMemoryOnly && FMemoryLimit <= FMemoryCapacity) {
      if (!FSpillFile) FSpillFile = CreateTemporaryFileStream();
      // Must come before the copy: it empties the buffer, so the new record lands in slot 0. If it
      // throws, the earlier record stays buffered and the new one is not counted.
      FlushWriteBuffer();
      std::memcpy(FWriteBuffer + FBufferedRecords * size, buffer, size_t(size));
      ++FBufferedRecords;
    } else {
      if (FRecordsInMemory >= FMemoryCapacity) GrowMemory();
      std::memcpy(FMemoryBlock + FRecordsInMemory * size, buffer, size_t(size));
      ++FRecordsInMemory;
    }
    // Counted last, since FlushWriteBuffer derives its file position from RecordCount and must not
    // see the new record yet.
    ++RecordCount;
    ++ChangeCounter;
    id = newID;
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool TVDBTemporaryRecordManager::UpdateRecord(int32_t, const TVDBRecordID&, const uint8_t*) { return false; }

bool TVDBTemporaryRecordManager::DeleteRecord(int32_t, const TVDBRecordID&) { return false; }

// The engine's own text: the position reached, not the one before, is what it reports.
void TVDBTemporaryRecordManager::SeekSpillFile(int64_t position, int32_t code) {
  const int64_t reached = FSpillFile->Seek(position, soBeginning);
  if (reached != position)
    throw EVDBException::CreateNativeFmt(code, SVDBCannotSetPosition, {position, reached, FSpillFile->GetSize()});
}

void TVDBTemporaryRecordManager::FlushWriteBuffer() {
  if (FBufferedRecords == 0) return;
  if (FBufferedRecords > FWriteBufferCapacity)
    throw EVDBException::CreateNativeFmt(10126, u"Invalid record count = %d. Limit is %d",
                                         {FBufferedRecords, FWriteBufferCapacity});
  if (!FSpillFile) throw EVDBException::CreateNative(10125, u"Error writing to stream");
  const int64_t size = RecordBufferDataSize;
  // With a limit of 100, 103 records and 1 buffered, this is 103 - 100 - 1 = 2, the file index of
  // record 102.
  const int64_t first = RecordCount - FMemoryLimit - FBufferedRecords; // file index of the first buffered record
  SeekSpillFile(CheckedMul(first, size), 10128);
  const int64_t bytes = FBufferedRecords * size;
  if (FSpillFile->Write(FWriteBuffer, bytes) != bytes) throw EVDBException::CreateNative(10125, u"Error writing to stream");
  // Cleared only after a full write, so a failed flush can be repeated: the same records go to the
  // same position.
  FBufferedRecords = 0;
}

bool TVDBTemporaryRecordManager::ReadRecord(uint8_t* buffer, int64_t n) {
  const int64_t size = RecordBufferDataSize;
  // Numbers at or above the limit are in the file at n minus the limit. A null buffer or a number
  // past the end fails this test and raises 10127 below.
  if (!FMemoryOnly && n >= FMemoryLimit && n < RecordCount && buffer) {
    // The record asked for may still be in the write buffer, so it has to reach the file before
    // the read.
    FlushWriteBuffer();
    SeekSpillFile(CheckedMul(n - FMemoryLimit, size), 10129);
    ReadStreamChecked(buffer, size, *FSpillFile, 10130);
    return true;
  }
  if (!buffer || n < 0 || n >= FRecordsInMemory) throw EVDBException::CreateNative(10127, u"Error retrieving record");
  std::memcpy(buffer, FMemoryBlock + n * size, size_t(size));
  return true;
}

// Finds the target number from the position flags and the mode, then reads it. AtBeginning is
// tested before AtEnd, and either one overrides the record ID; a flag is cleared only when a move
// leaves that end. A combination without a rule stays grError.
void TVDBTemporaryRecordManager::GetRecord(int32_t /*session*/, TVDBNavigationInfo& info) {
  if (RecordCount == 0) {
    info.Result = grEOF;
    return;
  }
  int64_t n = TemporaryRecordNumber(info.RecordID);
  uint8_t result = grError;
  if (info.AtBeginning) {
    if (info.GetRecordMode == grmNext) {
      n = 0;
      result = grOK;
      info.AtBeginning = false;
    } else {
      result = info.GetRecordMode == grmPrior ? grBOF : grError;
    }
  } else if (info.AtEnd) {
    if (info.GetRecordMode == grmPrior) {
      n = RecordCount - 1;
      result = grOK;
      info.AtEnd = false;
    } else {
      result = info.GetRecordMode == grmNext ? grEOF : grError;
    }
  } else if (info.GetRecordMode == grmCurrent) {
    result = n < RecordCount ? grOK : grError;
  } else if (info.GetRecordMode == grmNext) {
    // Also catches a number beyond the last record, which gives grEOF rather than an error.
    if (n >= RecordCount - 1) {
      result = grEOF;
    } else {
      ++n;
      result = grOK;
    }
  } else if (info.GetRecordMode == grmPrior) {
    // A number past the last record steps back onto the last one.
    if (n <= 0) {
      result = grBOF;
    } else {
      // With 10 records, number 25 goes to 9 and number 4 goes to 3.
      n = std::min(n, RecordCount) - 1;
      result = grOK;
    }
  }
  // The buffer is filled only for grOK. ReadRecord reports failure by raising, which leaves before
  // Result and RecordID are set.
  if (result == grOK && !ReadRecord(info.RecordBuffer, n)) result = grError;
  info.Result = result;
  // Written for grEOF, grBOF and grError too, where n is still the number that came in, so the
  // position does not move.
  info.RecordID = TemporaryRecordID(n);
}

// Compares whole 48-bit numbers, so the order is insertion order even where a page field is
// negative.
int TVDBTemporaryRecordManager::CompareRecordIDs(int32_t, const TVDBRecordID& a, const TVDBRecordID& b) {
  const int64_t x = TemporaryRecordNumber(a), y = TemporaryRecordNumber(b);
  return x > y ? 1 : x < y ? -1 : 0;
}

int64_t TVDBTemporaryRecordManager::GetApproxRecNo(int32_t, const TVDBRecordID& id) {
  const int64_t n = TemporaryRecordNumber(id);
  // Positions count from 1, so record 0 answers 1; a number past the last record answers -1.
  return n < RecordCount ? n + 1 : -1;
}

} // namespace qzr
