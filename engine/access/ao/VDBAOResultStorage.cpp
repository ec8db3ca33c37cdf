// Storage kept between executions of a statement; see VDBAOResultStorage.h.
#include "engine/access/ao/VDBAOResultStorage.h"

#include "engine/storage/base/VDBMemory.h"
#include "platform/CheckedInt.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace qzr {

namespace {

thread_local TVDBResultStorage* CurrentStorage = nullptr;

// A set starts small and doubles: most sets a statement makes hold the few rows of a small table, and a first
// table of thousands of slots cost more to allocate and clear than the rows cost to find.
constexpr size_t FirstSlotCount = 64;
constexpr size_t FirstArenaBytes = 1024;

// Record blocks kept at most: a statement seldom has more TEMP tables alive at once.
constexpr size_t MaxKeptBlocks = 4;

} // namespace

// ---- TVDBRowKeySet ------------------------------------------------------------------------------------------

TVDBRowKeySet::~TVDBRowKeySet() { Release(); }

void TVDBRowKeySet::Release() {
  std::free(FSlots);
  std::free(FArena);
  FSlots = nullptr;
  FArena = nullptr;
  FSlotCount = FArenaSize = FArenaCapacity = FCount = 0;
  FGeneration = 1;
}

size_t TVDBRowKeySet::CapacityBytes() const { return FSlotCount * sizeof(TSlot) + FArenaCapacity; }

// Slots of a fresh table carry generation 0, which is never current: written once per table, not per use.
void TVDBRowKeySet::ResetSlots(TSlot* slots, size_t count) {
  for (size_t i = 0; i < count; ++i) slots[i].Generation = 0;
}

void TVDBRowKeySet::Clear() {
  FCount = 0;
  FArenaSize = 0;
  if (++FGeneration == 0) { // wrapped: every slot might look current again
    ResetSlots(FSlots, FSlotCount);
    FGeneration = 1;
  }
}

uint64_t TVDBRowKeySet::HashOf(std::string_view key) { return std::hash<std::string_view>()(key); }

void TVDBRowKeySet::Grow() {
  const size_t count = FSlotCount ? CheckedMul<size_t>(FSlotCount, 2) : FirstSlotCount;
  auto* slots = static_cast<TSlot*>(std::malloc(CheckedMul<size_t>(count, sizeof(TSlot))));
  if (!slots) throw EOutOfMemory(SOutOfMemory);
  ResetSlots(slots, count);
  const size_t mask = count - 1;
  for (size_t k = 0; k < FSlotCount; ++k) {
    const TSlot& s = FSlots[k];
    if (s.Generation != FGeneration) continue;
    uint32_t length = 0;
    const char* at = FArena + size_t(s.Offset) * 4;
    std::memcpy(&length, at, sizeof length);
    size_t i = size_t(HashOf(std::string_view(at + sizeof length, length))) & mask;
    while (slots[i].Generation == FGeneration) i = (i + 1) & mask;
    slots[i] = s;
  }
  std::free(FSlots);
  FSlots = slots;
  FSlotCount = count;
}

void TVDBRowKeySet::ReserveArena(size_t more) {
  const size_t needed = CheckedAdd(FArenaSize, more);
  if (needed <= FArenaCapacity) return;
  const size_t capacity = std::max({needed, FArenaCapacity * 2, FirstArenaBytes});
  auto* arena = static_cast<char*>(std::realloc(FArena, capacity));
  if (!arena) throw EOutOfMemory(SOutOfMemory);
  FArena = arena;
  FArenaCapacity = capacity;
}

uint64_t TVDBRowKeySet::Prefetch(std::string_view key) const {
  const uint64_t hash = HashOf(key);
  if (FSlots) __builtin_prefetch(FSlots + (size_t(hash) & (FSlotCount - 1)));
  return hash;
}

bool TVDBRowKeySet::Insert(std::string_view key, uint64_t hash) {
  if ((FCount + 1) * 4 > FSlotCount * 3) Grow();
  const uint16_t tag = uint16_t(hash >> 48);
  const uint32_t length = CheckedCast<uint32_t>(key.size());
  const size_t mask = FSlotCount - 1;
  for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
    TSlot& slot = FSlots[i];
    if (slot.Generation != FGeneration) {
      // Entries start at multiples of 4, so that a 32-bit offset reaches 16 GiB of keys.
      const size_t entry = (sizeof length + key.size() + 3) & ~size_t(3);
      ReserveArena(entry);
      std::memcpy(FArena + FArenaSize, &length, sizeof length);
      if (!key.empty()) std::memcpy(FArena + FArenaSize + sizeof length, key.data(), key.size());
      slot = {CheckedCast<uint32_t>(FArenaSize / 4), tag, FGeneration};
      FArenaSize += entry;
      ++FCount;
      return true;
    }
    if (slot.Tag != tag) continue;
    const char* at = FArena + size_t(slot.Offset) * 4;
    uint32_t stored = 0;
    std::memcpy(&stored, at, sizeof stored);
    if (stored == length && std::memcmp(at + sizeof stored, key.data(), key.size()) == 0) return false;
  }
}

// ---- TVDBResultStorage --------------------------------------------------------------------------------------

TVDBResultStorage* TVDBResultStorage::Current() { return CurrentStorage; }

TVDBResultStorage::~TVDBResultStorage() { ReleaseBlocks(); }

TVDBResultStorage::TExecution::TExecution(TVDBResultStorage& storage)
    : FStorage(storage), FPrevious(CurrentStorage), FPreviousKeeper(TVDBTemporaryBlockKeeper::Current()) {
  ++FStorage.FExecution;
  CurrentStorage = &FStorage;
  // A storage made on the stack has no owner to hold it weakly: its TEMP blocks are not kept.
  TVDBTemporaryBlockKeeper::SetCurrent(FStorage.weak_from_this());
}

TVDBResultStorage::TExecution::~TExecution() {
  CurrentStorage = FPrevious;
  TVDBTemporaryBlockKeeper::SetCurrent(FPreviousKeeper);
  FStorage.Finish(FSucceeded);
}

void TVDBResultStorage::Finish(bool succeeded) {
  if (succeeded) {
    FLastGoodBytes = KeptBytes();
    return;
  }
  FRefused.insert(FExecution);
  if (KeptBytes() > FLastGoodBytes) {
    FKeySet.Release();
    FRowStores.clear();
    ReleaseBlocks();
  }
}

uint8_t* TVDBResultStorage::TakeBlock() {
  if (FBlocks.empty()) return nullptr;
  uint8_t* block = FBlocks.back().Block;
  FBlocks.pop_back();
  return block;
}

bool TVDBResultStorage::KeepBlock(uint8_t* block, uint64_t execution) {
  if (!block || FRefused.count(execution)) return false; // note 4
  const size_t bytes = size_t(MemoryManager().GetMemSize(block));
  const auto at = std::lower_bound(FBlocks.begin(), FBlocks.end(), bytes,
                                   [](const TKeptBlock& k, size_t b) { return k.Bytes < b; });
  FBlocks.insert(at, TKeptBlock{block, bytes});
  if (FBlocks.size() > MaxKeptBlocks) {
    MemoryManager().TryFreeMem(FBlocks.front().Block);
    FBlocks.erase(FBlocks.begin());
  }
  return true;
}

void TVDBResultStorage::ReleaseBlocks() noexcept {
  for (const TKeptBlock& k : FBlocks) MemoryManager().TryFreeMem(k.Block);
  FBlocks.clear();
}

TVDBRowKeySet* TVDBResultStorage::TakeKeySet() {
  if (FKeySetTaken) return nullptr;
  FKeySetTaken = true;
  FKeySet.Clear();
  return &FKeySet;
}

void TVDBResultStorage::ReturnKeySet() { FKeySetTaken = false; }

TVDBRowStore TVDBResultStorage::TakeRowStore() {
  if (FRowStores.empty()) return {};
  TVDBRowStore store = std::move(FRowStores.back());
  FRowStores.pop_back();
  store.Clear();
  return store;
}

void TVDBResultStorage::ReturnRowStore(TVDBRowStore&& store, uint64_t execution) {
  if (FRefused.count(execution)) return; // note 4: freed with the caller's copy
  store.Clear();
  FRowStores.push_back(std::move(store));
}

size_t TVDBResultStorage::KeptBytes() const {
  size_t bytes = FKeySet.CapacityBytes();
  for (const TVDBRowStore& s : FRowStores) bytes += s.CapacityBytes();
  for (const TKeptBlock& k : FBlocks) bytes += k.Bytes;
  return bytes;
}

} // namespace qzr
