// The storage that the result sets of a statement keep from one execution to the next: the DISTINCT key set
// of materialisation, the row stores of the row buffers under joins and grouping, and the record blocks of
// its dropped TEMP result tables. A statement run again
// and again (a query reopened, a report refreshed) then works in memory it has already touched, instead of
// faulting in fresh buffers each time.
//
// Notes on the design:
//  1. The processor owns one TVDBResultStorage and makes it current for the thread while it executes
//     (TVDBResultStorage::TExecution); operators find it through TVDBResultStorage::Current(). Without a
//     current storage they use storage of their own, as before.
//  2. Nothing is zero-filled per execution: the key set forgets its keys by moving to a new generation (a
//     slot counts only when it carries the current one), and kept vectors are cleared, not freed.
//  3. Storage grows geometrically: the key set doubles its slots; its key bytes and the row stores grow by
//     realloc / vector doubling, which extend large blocks in place where the allocator can.
//  4. A refused execution keeps nothing larger than the last successful one did: when it fails, everything
//     kept beyond the bytes kept after the last success is freed, and whatever its operators give back later
//     (when the failed statement is finally freed) is dropped rather than kept.
//  5. The record block of a TEMP table dropped while its statement's storage lives is kept, the largest few
//     of them; the next TEMP table of the statement starts in the largest (VDBTempEngineRecords.h, note 6).
#pragma once

#include "engine/storage/data/VDBTempEngineRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

namespace qzr {

// A set of byte strings: the keys one after another in one block, found through an open-addressed table of
// their hashes.
class TVDBRowKeySet {
public:
  TVDBRowKeySet() = default;
  ~TVDBRowKeySet();
  TVDBRowKeySet(const TVDBRowKeySet&) = delete;
  TVDBRowKeySet& operator=(const TVDBRowKeySet&) = delete;

  // True when the key was not there yet (and now is).
  bool Insert(std::string_view key) { return Insert(key, HashOf(key)); }
  // The hash Insert computes for the key, with the slot its probe starts at fetched toward the cache: a
  // caller that knows its next keys before it needs their answers hides the miss of each probe in a large
  // table behind its other work, and passes the hash back with the key.
  uint64_t Prefetch(std::string_view key) const;
  bool Insert(std::string_view key, uint64_t hash);
  // Forgets every key without touching the slots (note 2).
  void Clear();
  // Frees everything.
  void Release();
  size_t Count() const { return FCount; }
  size_t CapacityBytes() const;

private:
  // Eight bytes, so that the table of a large result stays as small as it can: the probes of new keys are
  // what DISTINCT spends its time on.
  struct TSlot {
    uint32_t Offset;     // of the key in FArena, in units of 4 bytes: u32 length, then the bytes
    uint16_t Tag;        // high bits of the key's hash
    uint16_t Generation; // the slot is used when this is FGeneration
  };
  static uint64_t HashOf(std::string_view key);
  void Grow();
  void ResetSlots(TSlot* slots, size_t count);
  void ReserveArena(size_t more);

  TSlot* FSlots = nullptr;   // a power of two in count, at most three quarters used
  size_t FSlotCount = 0;
  char* FArena = nullptr;    // malloc'd, so that it can grow by realloc
  size_t FArenaSize = 0;
  size_t FArenaCapacity = 0;
  uint16_t FGeneration = 1;
  size_t FCount = 0;
};

// The rows of one row buffer: packed values, their offsets and the row order.
struct TVDBRowStore {
  std::vector<uint8_t> Data;
  std::vector<size_t> Offsets;
  std::vector<uint32_t> Order;
  size_t CapacityBytes() const {
    return Data.capacity() + Offsets.capacity() * sizeof(size_t) + Order.capacity() * sizeof(uint32_t);
  }
  void Clear() {
    Data.clear();
    Offsets.clear();
    Order.clear();
  }
};

class TVDBResultStorage : public TVDBTemporaryBlockKeeper, public std::enable_shared_from_this<TVDBResultStorage> {
public:
  // The storage of the execution running on this thread, or nullptr.
  static TVDBResultStorage* Current();

  // Makes a storage current for one execution; an execution that ends without Succeeded() is refused
  // (note 4).
  class TExecution {
  public:
    explicit TExecution(TVDBResultStorage& storage);
    ~TExecution();
    TExecution(const TExecution&) = delete;
    TExecution& operator=(const TExecution&) = delete;
    void Succeeded() { FSucceeded = true; }

  private:
    TVDBResultStorage& FStorage;
    TVDBResultStorage* FPrevious;
    std::weak_ptr<TVDBTemporaryBlockKeeper> FPreviousKeeper;
    bool FSucceeded = false;
  };

  TVDBResultStorage() = default;
  ~TVDBResultStorage() override;

  // The key set for one materialisation, empty; nullptr while another one holds it.
  TVDBRowKeySet* TakeKeySet();
  void ReturnKeySet();

  // A row store for a row buffer, empty; given back with the execution it was taken in.
  TVDBRowStore TakeRowStore();
  uint64_t Execution() const override { return FExecution; }
  void ReturnRowStore(TVDBRowStore&& store, uint64_t execution);

  // Record blocks of dropped TEMP tables (note 5).
  uint8_t* TakeBlock() override;
  bool KeepBlock(uint8_t* block, uint64_t execution) override;
  size_t KeptBlockCount() const { return FBlocks.size(); }

  // Bytes kept for the next execution.
  size_t KeptBytes() const;

private:
  void Finish(bool succeeded);
  void ReleaseBlocks() noexcept;

  TVDBRowKeySet FKeySet;
  bool FKeySetTaken = false;
  std::vector<TVDBRowStore> FRowStores;   // spare ones
  struct TKeptBlock {
    uint8_t* Block;
    size_t Bytes;
  };
  std::vector<TKeptBlock> FBlocks;        // kept record blocks, the largest last
  uint64_t FExecution = 0;                // counts executions
  std::set<uint64_t> FRefused;            // executions that failed: what they give back is dropped
  size_t FLastGoodBytes = 0;              // kept after the last successful execution
};

} // namespace qzr
