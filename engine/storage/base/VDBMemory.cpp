// The engine memory manager: guarded blocks, the bytes-in-use counter, the memory limit and the free-memory
// figure that the page cache sizes itself from. See VDBMemory.h for the block layout and the invariants.
#include "engine/storage/base/VDBMemory.h"

#include "engine/storage/base/VDBExcept.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"
#include "platform/MemoryStatus.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <sys/mman.h>

namespace qzr {

namespace {

struct TGetMemMethodRow {
  int64_t Threshold; // the row applies to total sizes up to this
  uint8_t Method;
};

const TGetMemMethodRow GetMemMethodTable[] = {{2147483647, gmmHeap}};

// The header and trailer of a block, addressed through its data pointer and requested size.
std::span<uint8_t> HeaderOf(const void* data) {
  return {const_cast<uint8_t*>(static_cast<const uint8_t*>(data)) - VDBMemHeaderSize,
          size_t(VDBMemHeaderSize)};
}
std::span<uint8_t> TrailerOf(const void* data, int64_t size) {
  return {const_cast<uint8_t*>(static_cast<const uint8_t*>(data)) + size, size_t(VDBMemTrailerSize)};
}

// True when the bytes around a live block still say what GetMem wrote there (signature aside).
bool BlockIntact(const void* data, int64_t size, uint8_t method) {
  auto header = HeaderOf(data);
  return GetU32(header, 0) == uint32_t(size) && GetU8(header, 4) == method &&
         GetU32(TrailerOf(data, size), 0) == VDBMemTrailingGuard;
}

EVDBException InvalidPointer(int32_t code) { return EVDBException::CreateNative(code, u"Invalid pointer"); }

} // namespace

uint8_t SelectGetMemMethod(int64_t totalSize) {
  for (size_t i = std::size(GetMemMethodTable); i-- > 0;)
    if (GetMemMethodTable[i].Threshold >= totalSize) return GetMemMethodTable[i].Method;
  return GetMemMethodTable[0].Method;
}

void SafeMove(const void* source, void* destination, int64_t count) {
  // memmove already gives the result of a copy through a temporary buffer for every overlap.
  if (count > 0) std::memmove(destination, source, CheckedCast<size_t>(count));
}

// ---- The registry ---------------------------------------------------------------------------------------

size_t TVDBMemBlockTable::Home(const void* block) const {
  // Fibonacci hashing of the address; the low bits are the heap's alignment and carry nothing.
  return size_t((uint64_t(reinterpret_cast<uintptr_t>(block)) * 0x9E3779B97F4A7C15ull) >> FShift);
}

size_t TVDBMemBlockTable::SlotOf(const void* block) const {
  if (FSlots.empty() || !block) return FSlots.size();
  const size_t mask = FSlots.size() - 1;
  for (size_t i = Home(block);; i = (i + 1) & mask) {
    if (FSlots[i].Block == block) return i;
    if (!FSlots[i].Block) return FSlots.size();
  }
}

const TVDBMemBlockInfo* TVDBMemBlockTable::Find(const void* block) const {
  size_t i = SlotOf(block);
  return i < FSlots.size() ? &FSlots[i].Info : nullptr;
}

void TVDBMemBlockTable::Grow() {
  std::vector<TSlot> old(std::max<size_t>(FSlots.size() * 2, 64));
  old.swap(FSlots);
  FShift = 64 - std::countr_zero(FSlots.size());
  FCount = 0;
  for (const TSlot& slot : old)
    if (slot.Block) Insert(slot.Block, slot.Info);
}

void TVDBMemBlockTable::Insert(const void* block, TVDBMemBlockInfo info) {
  if ((FCount + 1) * 2 > FSlots.size()) Grow();
  const size_t mask = FSlots.size() - 1;
  size_t i = Home(block);
  while (FSlots[i].Block) i = (i + 1) & mask;
  FSlots[i] = {block, info};
  ++FCount;
}

void TVDBMemBlockTable::Erase(const void* block) {
  size_t hole = SlotOf(block);
  if (hole >= FSlots.size()) return;
  const size_t mask = FSlots.size() - 1;
  // Entries after the hole that could not sit at their home move back into it, so that no lookup stops early.
  for (size_t i = (hole + 1) & mask; FSlots[i].Block; i = (i + 1) & mask) {
    const size_t home = Home(FSlots[i].Block);
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      FSlots[hole] = FSlots[i];
      hole = i;
    }
  }
  FSlots[hole] = {};
  --FCount;
}

void TVDBMemBlockTable::Replace(const void* block, const void* moved, TVDBMemBlockInfo info) {
  Erase(block);
  Insert(moved, info); // the slot just freed keeps the table below half full: no growth
}

// ---- The manager ------------------------------------------------------------------------------------------

TVDBMemoryManager::TVDBMemoryManager() : FMethodSelector(SelectGetMemMethod) {}

TVDBMemoryManager::~TVDBMemoryManager() = default;

void* TVDBMemoryManager::AllocateByMethod(uint8_t method, size_t total, bool zeroed) {
  // A zeroed block comes from calloc, which leaves a freshly mapped large block as the system gave it (zero
  // pages not yet touched): a record buffer of a wide text column costs memory only where it is written.
  switch (method) {
  case gmmHeap:
    return zeroed ? std::calloc(1, total) : std::malloc(total);
  case gmmVirtualMemory: {
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  case gmmGlobalMemory:
    // Fixed global memory has no counterpart here; a separate heap call keeps its blocks apart in name only.
    return zeroed ? std::calloc(1, total) : std::malloc(total);
  default:
    throw EVDBException::CreateNativeFmt(30340, u"Unknown GetMem method type: %d", {int(method)});
  }
}

void TVDBMemoryManager::ReleaseByMethod(uint8_t method, void* base, size_t total) noexcept {
  if (method == gmmVirtualMemory)
    munmap(base, total);
  else
    std::free(base);
}

bool TVDBMemoryManager::LimitPassedBy(int64_t bytes) const {
  const int64_t limit = FMemoryLimit.load(std::memory_order_relaxed);
  int64_t wanted;
  return limit != 0 &&
         (__builtin_add_overflow(FBytesInUse.load(std::memory_order_relaxed), bytes, &wanted) ||
          __builtin_add_overflow(wanted, FCharged.load(std::memory_order_relaxed), &wanted) || wanted > limit);
}

uint8_t TVDBMemoryManager::MethodFor(int64_t totalSize) {
  if (!FSelectorReplaced.load(std::memory_order_acquire)) return SelectGetMemMethod(totalSize);
  std::lock_guard<std::mutex> lock(FLock);
  return FMethodSelector(totalSize);
}

void* TVDBMemoryManager::GetMem(int64_t size) { return Allocate(size, false); }

void* TVDBMemoryManager::Allocate(int64_t size, bool zeroed) {
  if (size == 0) throw EVDBException::CreateNative(30286, u"Cannot allocate 0 bytes");
  if (LimitPassedBy(size))
    throw EVDBException::CreateNativeFmt(30004, u"Memory limit exceeded (Limit = %d bytes)", {GetMemoryLimit()});
  void* base = nullptr;
  uint8_t method = gmmHeap;
  try {
    // The header keeps the size in 32 bits and GetMemSize reads it back signed, so the whole block must stay
    // below 2 GiB; a negative size is refused the same way.
    if (size < 0) RaiseIntOverflow();
    int32_t total = CheckedCast<int32_t>(CheckedAdd<int64_t>(size, VDBMemHeaderSize + VDBMemTrailerSize));
    method = MethodFor(total);
    base = AllocateByMethod(method, size_t(total), zeroed);
    if (!base) throw EOutOfMemory(SOutOfMemory);
    auto* data = static_cast<uint8_t*>(base) + VDBMemHeaderSize;
    auto header = HeaderOf(data);
    PutU32(header, 0, uint32_t(size));
    PutU8(header, 4, method);
    PutU32(header, 5, VDBMemOwnerSignature);
    PutU32(TrailerOf(data, size), 0, VDBMemTrailingGuard);
    {
      std::lock_guard<std::mutex> lock(FLock);
      FBlocks.Insert(data, TBlockInfo{size, method});
    }
    FBytesInUse.fetch_add(size, std::memory_order_relaxed);
    return data;
  } catch (const Exception& e) {
    if (base) ReleaseByMethod(method, base, size_t(size + VDBMemHeaderSize + VDBMemTrailerSize));
    throw EVDBException::CreateNativeFmt(30015, u"GetMem error: %s", {e.Message()});
  } catch (const std::bad_alloc&) {
    if (base) ReleaseByMethod(method, base, size_t(size + VDBMemHeaderSize + VDBMemTrailerSize));
    throw EVDBException::CreateNativeFmt(30015, u"GetMem error: %s", {UnicodeString(SOutOfMemory)});
  }
}

void* TVDBMemoryManager::AllocMem(int64_t size) { return Allocate(size, true); }

void TVDBMemoryManager::FreeAndNillMem(void*& block) {
  TBlockInfo info{};
  bool overrun = false;
  try {
    {
      std::lock_guard<std::mutex> lock(FLock);
      const TBlockInfo* found = FBlocks.Find(block);
      // Only a registered block's header is read; its signature is checked too, so that a block whose
      // header was overwritten from below is reported like a foreign pointer: nothing about it can be trusted.
      if (!found || GetU32(HeaderOf(block), 5) != VDBMemOwnerSignature) throw InvalidPointer(30001);
      info = *found;
      overrun = !BlockIntact(block, info.Size, info.Method);
      FBlocks.Erase(block);
    }
    FBytesInUse.fetch_sub(info.Size, std::memory_order_relaxed);
    ReleaseByMethod(info.Method, static_cast<uint8_t*>(block) - VDBMemHeaderSize,
                    size_t(info.Size + VDBMemHeaderSize + VDBMemTrailerSize));
    block = nullptr;
  } catch (const EVDBException&) {
    throw;
  } catch (const Exception& e) {
    throw EVDBException::CreateNativeFmt(30138, u"FreeAndNillMem error: %s", {e.Message()});
  }
  if (overrun) throw EVDBException::CreateNative(30137, u"Memory overrun detected");
}

bool TVDBMemoryManager::TryFreeMem(void* block) noexcept {
  if (!block) return true;
  TBlockInfo info{};
  bool intact;
  {
    std::lock_guard<std::mutex> lock(FLock);
    const TBlockInfo* found = FBlocks.Find(block);
    if (!found) return false;
    info = *found;
    intact = GetU32(HeaderOf(block), 5) == VDBMemOwnerSignature && BlockIntact(block, info.Size, info.Method);
    FBlocks.Erase(block);
  }
  FBytesInUse.fetch_sub(info.Size, std::memory_order_relaxed);
  ReleaseByMethod(info.Method, static_cast<uint8_t*>(block) - VDBMemHeaderSize,
                  size_t(info.Size + VDBMemHeaderSize + VDBMemTrailerSize));
  return intact;
}

// A heap block that stays a heap block grows where it lies (realloc extends it, or moves a large one by
// remapping its pages): no copy, and no page of the old block touched again. Answers false when the block
// must go the long way: another method, a damaged block (reported when it is freed), or a size GetMem
// would refuse.
bool TVDBMemoryManager::ReallocInPlace(void*& block, bool zeroFill, int64_t newSize) {
  int32_t total = 0;
  if (newSize <= 0 || __builtin_add_overflow(newSize, int64_t(VDBMemHeaderSize + VDBMemTrailerSize), &total))
    return false;
  const uint8_t method = MethodFor(total);
  std::lock_guard<std::mutex> lock(FLock);
  const TBlockInfo* found = FBlocks.Find(block);
  if (!found || GetU32(HeaderOf(block), 5) != VDBMemOwnerSignature) throw InvalidPointer(30002);
  const TBlockInfo info = *found;
  if (info.Method != gmmHeap || method != gmmHeap || !BlockIntact(block, info.Size, info.Method)) return false;
  if (newSize > info.Size && LimitPassedBy(newSize - info.Size))
    throw EVDBException::CreateNativeFmt(30004, u"Memory limit exceeded (Limit = %d bytes)",
                                         {FMemoryLimit.load(std::memory_order_relaxed)});
  void* base = std::realloc(static_cast<uint8_t*>(block) - VDBMemHeaderSize, size_t(total));
  if (!base) throw EOutOfMemory(SOutOfMemory);
  auto* data = static_cast<uint8_t*>(base) + VDBMemHeaderSize;
  PutU32(HeaderOf(data), 0, uint32_t(newSize));
  PutU32(TrailerOf(data, newSize), 0, VDBMemTrailingGuard);
  if (zeroFill && newSize > info.Size) std::memset(data + info.Size, 0, size_t(newSize - info.Size));
  FBlocks.Replace(block, data, TBlockInfo{newSize, gmmHeap});
  FBytesInUse.fetch_add(newSize - info.Size, std::memory_order_relaxed);
  block = data;
  return true;
}

void TVDBMemoryManager::ReallocMem(void*& block, bool zeroFill, int64_t newSize) {
  void* fresh = nullptr;
  try {
    if (ReallocInPlace(block, zeroFill, newSize)) return;
    int64_t oldSize;
    {
      std::lock_guard<std::mutex> lock(FLock);
      const TBlockInfo* found = FBlocks.Find(block);
      if (!found || GetU32(HeaderOf(block), 5) != VDBMemOwnerSignature) throw InvalidPointer(30002);
      oldSize = found->Size;
    }
    fresh = GetMem(newSize);
    std::memcpy(fresh, block, size_t(std::min(oldSize, newSize)));
    if (zeroFill && oldSize < newSize)
      std::memset(static_cast<uint8_t*>(fresh) + oldSize, 0, size_t(newSize - oldSize));
    FreeAndNillMem(block);
    block = fresh;
  } catch (const Exception& e) {
    // The old block may already be gone (overrun found while freeing it); the new one is not handed out,
    // so it must not leak either.
    if (fresh && block != fresh) TryFreeMem(fresh);
    throw EVDBException::CreateNativeFmt(30014, u"ReallocMem error: %s", {e.Message()});
  }
}

int64_t TVDBMemoryManager::GetMemSize(const void* block) const {
  if (!block) return 0;
  std::lock_guard<std::mutex> lock(FLock);
  const TBlockInfo* found = FBlocks.Find(block);
  if (!found || GetU32(HeaderOf(block), 5) != VDBMemOwnerSignature) throw InvalidPointer(30005);
  return found->Size;
}

int64_t TVDBMemoryManager::GetFreeMemory() {
  int64_t avail = AvailablePhysicalMemory();
  const int64_t limit = GetMemoryLimit();
  {
    std::lock_guard<std::mutex> lock(FLock);
    FFreePhysicalMemory = avail;
  }
  if (limit != 0 && limit <= avail) return limit;
  return avail;
}

int64_t TVDBMemoryManager::GetMemoryLimit() const { return FMemoryLimit.load(std::memory_order_relaxed); }

void TVDBMemoryManager::SetMemoryLimit(int64_t limit) { FMemoryLimit.store(limit, std::memory_order_relaxed); }

int64_t TVDBMemoryManager::GetBytesInUse() const {
  return FBytesInUse.load(std::memory_order_relaxed) + FCharged.load(std::memory_order_relaxed);
}

void TVDBMemoryManager::Charge(int64_t bytes) {
  if (bytes <= 0) return;
  int64_t limit = GetMemoryLimit();
  int64_t before = FCharged.fetch_add(bytes, std::memory_order_relaxed);
  if (limit == 0) return;
  int64_t total = FBytesInUse.load(std::memory_order_relaxed);
  if (__builtin_add_overflow(total, before, &total) || __builtin_add_overflow(total, bytes, &total) || total > limit) {
    FCharged.fetch_sub(bytes, std::memory_order_relaxed);
    throw EVDBException::CreateNativeFmt(30004, u"Memory limit exceeded (Limit = %d bytes)", {limit});
  }
}

void TVDBMemoryManager::Uncharge(int64_t bytes) noexcept {
  if (bytes > 0) FCharged.fetch_sub(bytes, std::memory_order_relaxed);
}

int64_t TVDBMemoryManager::GetFreePhysicalMemory() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFreePhysicalMemory;
}

void TVDBMemoryManager::SetMethodSelector(std::function<uint8_t(int64_t)> selector) {
  std::lock_guard<std::mutex> lock(FLock);
  FSelectorReplaced.store(bool(selector), std::memory_order_release);
  FMethodSelector = selector ? std::move(selector) : std::function<uint8_t(int64_t)>(SelectGetMemMethod);
}

TVDBMemoryManager& MemoryManager() {
  static TVDBMemoryManager* const instance = new TVDBMemoryManager;
  return *instance;
}

TVDBMemBlock& TVDBMemBlock::operator=(TVDBMemBlock&& other) noexcept {
  if (this != &other) {
    MemoryManager().TryFreeMem(FData);
    FData = other.Release();
  }
  return *this;
}

void TVDBMemBlock::Resize(int64_t newSize, bool zeroFill) {
  if (!FData)
    FData = zeroFill ? MemoryManager().AllocMem(newSize) : MemoryManager().GetMem(newSize);
  else
    MemoryManager().ReallocMem(FData, zeroFill, newSize);
}

TVDBMemoryCharge& TVDBMemoryCharge::operator=(TVDBMemoryCharge&& other) noexcept {
  if (this != &other) {
    Release();
    FBytes = other.FBytes;
    other.FBytes = 0;
  }
  return *this;
}

void TVDBMemoryCharge::Set(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  if (bytes > FBytes)
    MemoryManager().Charge(bytes - FBytes);
  else
    MemoryManager().Uncharge(FBytes - bytes);
  FBytes = bytes;
}

void TVDBMemoryCharge::Release() noexcept {
  MemoryManager().Uncharge(FBytes);
  FBytes = 0;
}

void TVDBMemBlock::Free() {
  if (FData) MemoryManager().FreeAndNillMem(FData);
}

} // namespace qzr
