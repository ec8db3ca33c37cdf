// The engine memory manager. The engine and the SQL layer take their variable-size buffers (record and key
// buffers, BLOB data, pages of the in-memory databases, work areas) from one process-wide manager instead of
// the heap directly, so that a foreign pointer and a write past the end of a block are caught when the
// block is freed, the bytes in use are counted, and an optional limit can be enforced.
//
// Block layout (n = requested size; the allocation is n + 13 bytes in one piece):
//   [0, 4)         n, little-endian (low 32 bits; n never exceeds 2^31 - 14)
//   [4]            allocation method: 0 heap, 1 virtual-memory pages, 2 global memory
//   [5, 9)         owner signature 0xACCACCAC, little-endian
//   [9, 9 + n)     the caller's data; the pointer handed out points here
//   [9 + n, +4)    trailing guard 0xACCEACCE, little-endian
//
// Invariants:
//   1. Every live block is in the registry with its size and method; the registry, not the header, is what
//      decides whether a pointer belongs to this manager, so a foreign pointer is never dereferenced. The
//      registry is an open-addressed table of its own, so that a block costs no allocation beyond its own.
//   2. Bytes in use equals the sum of the requested sizes of the registered blocks.
//   3. A block leaves the registry exactly once, when it is freed; the variable that held it is then nil.
//   4. The engine's big buffers (page buffers, the read-ahead window, BLOB blocks, memory streams, bit
//      arrays) are held by their owners, not as guarded blocks, but they are charged here through a
//      TVDBMemoryCharge while they exist: bytes in use and the limit see them, so a decision that rests on
//      the count (the TEMP engine's spill to a file) sees what the engine really holds.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace qzr {

inline constexpr uint32_t VDBMemOwnerSignature = 0xACCACCAC;
inline constexpr uint32_t VDBMemTrailingGuard = 0xACCEACCE;
inline constexpr int64_t VDBMemHeaderSize = 9;
inline constexpr int64_t VDBMemTrailerSize = 4;

// Allocation methods recorded in a block header.
inline constexpr uint8_t gmmHeap = 0;
inline constexpr uint8_t gmmVirtualMemory = 1;
inline constexpr uint8_t gmmGlobalMemory = 2;

// The allocation method for a block of `totalSize` bytes (data plus header and trailer). The one row of
// the method table sends every size to the heap.
uint8_t SelectGetMemMethod(int64_t totalSize);

// Copies `count` bytes between possibly overlapping areas, as if through a temporary buffer.
void SafeMove(const void* source, void* destination, int64_t count);

struct TVDBMemBlockInfo {
  int64_t Size;   // requested size n
  uint8_t Method; // how the allocation was obtained, so that it is released the same way
};

// The manager's registry: live blocks by data pointer, with linear probing in a table of a power-of-two size
// kept at most half full and backward-shift removal, so that a lookup ends at the first empty slot. It only
// compares pointers; it never reads what they point to.
class TVDBMemBlockTable {
public:
  const TVDBMemBlockInfo* Find(const void* block) const; // nil when the block is not in the table
  void Insert(const void* block, TVDBMemBlockInfo info); // std::bad_alloc when the table cannot grow
  void Erase(const void* block);                         // nothing when the block is not in the table
  void Replace(const void* block, const void* moved, TVDBMemBlockInfo info); // Erase then Insert; never fails
  size_t Count() const { return FCount; }

private:
  struct TSlot {
    const void* Block = nullptr; // nil = empty
    TVDBMemBlockInfo Info{};
  };
  size_t Home(const void* block) const;
  size_t SlotOf(const void* block) const; // the slot holding the block, or the table's size
  void Grow();
  std::vector<TSlot> FSlots;
  size_t FCount = 0;
  int FShift = 64; // 64 - log2(slots)
};

class TVDBMemoryManager {
public:
  TVDBMemoryManager();
  ~TVDBMemoryManager(); // live blocks are neither freed nor reported
  TVDBMemoryManager(const TVDBMemoryManager&) = delete;
  TVDBMemoryManager& operator=(const TVDBMemoryManager&) = delete;

  // `size` uninitialised bytes. Raises 30286 for 0, 30004 over the memory limit, and 30015 "GetMem error"
  // around any failure of the allocation itself (a negative or too large size, out of memory).
  void* GetMem(int64_t size);
  void* AllocMem(int64_t size); // GetMem, zero-filled

  // Frees the block and sets the variable to nil. A pointer that is not a live block of this manager raises
  // 30001 and frees nothing. A changed trailing guard raises 30137 after the block was freed.
  void FreeAndNillMem(void*& block);
  template <class T>
  void FreeAndNillMem(T*& block) {
    TypedVar<T> var(block);
    FreeAndNillMem(var.Raw);
  }

  // Replaces the block by one of `newSize` bytes holding the first min(old, new) bytes; with `zeroFill` the
  // bytes beyond the old size are zero. Every failure arrives as 30014 "ReallocMem error"; when the new
  // block cannot be had, the variable keeps the old block.
  void ReallocMem(void*& block, bool zeroFill, int64_t newSize);
  void ReallocMemZeroed(void*& block, int64_t newSize) { ReallocMem(block, true, newSize); }
  template <class T>
  void ReallocMem(T*& block, bool zeroFill, int64_t newSize) {
    TypedVar<T> var(block);
    ReallocMem(var.Raw, zeroFill, newSize);
  }
  template <class T>
  void ReallocMemZeroed(T*& block, int64_t newSize) {
    ReallocMem(block, true, newSize);
  }

  // The requested size of a block; 0 for nil; 30005 for a pointer that is not a live block.
  int64_t GetMemSize(const void* block) const;

  // The available physical memory, or the limit when one is set and not above it.
  int64_t GetFreeMemory();

  // For destructors and cleanup paths that must not raise: frees a live block of this manager (also one
  // whose guard was overwritten) and answers whether it was freed without complaint. Nil answers true.
  bool TryFreeMem(void* block) noexcept;

  int64_t GetMemoryLimit() const;
  void SetMemoryLimit(int64_t limit); // 0 = none; nothing in the engine sets another value
  // Guarded blocks plus charged buffers (invariant 4).
  int64_t GetBytesInUse() const;
  // The charged part of bytes in use alone.
  int64_t GetChargedBytes() const { return FCharged.load(std::memory_order_relaxed); }

  // Counts bytes that a big buffer holds outside the guarded blocks. Charge raises 30004 when the limit
  // would be passed (nothing is counted then); Uncharge gives bytes back and never fails.
  void Charge(int64_t bytes);
  void Uncharge(int64_t bytes) noexcept;
  int64_t GetFreePhysicalMemory() const; // the value last seen by GetFreeMemory

  // Replaces the method table's choice; tests use it to reach the methods the table never selects.
  void SetMethodSelector(std::function<uint8_t(int64_t totalSize)> selector);

private:
  using TBlockInfo = TVDBMemBlockInfo;

  // Writes the typed variable back whether or not the untyped call raised.
  template <class T>
  struct TypedVar {
    explicit TypedVar(T*& v) : Var(v), Raw(const_cast<void*>(static_cast<const void*>(v))) {}
    ~TypedVar() { Var = static_cast<T*>(Raw); }
    T*& Var;
    void* Raw;
  };

  void* Allocate(int64_t size, bool zeroed);
  static void* AllocateByMethod(uint8_t method, size_t total, bool zeroed); // gmmVirtualMemory is zeroed always
  static void ReleaseByMethod(uint8_t method, void* base, size_t total) noexcept;
  bool ReallocInPlace(void*& block, bool zeroFill, int64_t newSize);

  bool LimitPassedBy(int64_t bytes) const; // with the current count; reads it without the lock
  uint8_t MethodFor(int64_t totalSize);

  mutable std::mutex FLock;                         // guards the registry, the selector and the free memory
  std::atomic<int64_t> FMemoryLimit{0};             // 0 = no limit
  std::atomic<int64_t> FBytesInUse{0};              // sum of requested sizes of live blocks
  int64_t FFreePhysicalMemory = 0;                  // last answer of the system
  TVDBMemBlockTable FBlocks;                        // live blocks by data pointer
  std::function<uint8_t(int64_t)> FMethodSelector;  // SelectGetMemMethod unless a test replaced it
  std::atomic<bool> FSelectorReplaced{false};       // so that the table's choice is made without the lock
  // Bytes of the charged buffers; atomic rather than under FLock, since a page read charges its buffer and
  // the limit test reads the count without a lock anyway.
  std::atomic<int64_t> FCharged{0};
};

// The process-wide instance, created on first use and never destroyed, so that engine objects freed during
// the process's shut-down can still return their blocks.
TVDBMemoryManager& MemoryManager();

// Owns one block of the global manager and frees it on destruction without raising. Callers that want the
// guard check reported call Free() themselves.
class TVDBMemBlock {
public:
  TVDBMemBlock() = default;
  explicit TVDBMemBlock(int64_t size, bool zeroed = false)
      : FData(zeroed ? MemoryManager().AllocMem(size) : MemoryManager().GetMem(size)) {}
  ~TVDBMemBlock() { MemoryManager().TryFreeMem(FData); }
  TVDBMemBlock(TVDBMemBlock&& other) noexcept : FData(other.Release()) {}
  TVDBMemBlock& operator=(TVDBMemBlock&& other) noexcept;
  TVDBMemBlock(const TVDBMemBlock&) = delete;
  TVDBMemBlock& operator=(const TVDBMemBlock&) = delete;

  uint8_t* Data() const { return static_cast<uint8_t*>(FData); }
  int64_t Size() const { return MemoryManager().GetMemSize(FData); }
  void Resize(int64_t newSize, bool zeroFill = false);
  void* Release() noexcept {
    void* p = FData;
    FData = nullptr;
    return p;
  }
  void Free(); // FreeAndNillMem: raises 30137 when the block was overrun

private:
  void* FData = nullptr; // a block of MemoryManager(), or nil
};

// The charge of one big buffer: the bytes it holds now, counted by the global manager while the charge
// lives. Copies charge again (a copied buffer is a second buffer).
class TVDBMemoryCharge {
public:
  TVDBMemoryCharge() = default;
  ~TVDBMemoryCharge() { Release(); }
  TVDBMemoryCharge(const TVDBMemoryCharge& other) { Set(other.FBytes); }
  TVDBMemoryCharge& operator=(const TVDBMemoryCharge& other) {
    if (this != &other) Set(other.FBytes);
    return *this;
  }
  TVDBMemoryCharge(TVDBMemoryCharge&& other) noexcept : FBytes(other.FBytes) { other.FBytes = 0; }
  TVDBMemoryCharge& operator=(TVDBMemoryCharge&& other) noexcept;

  // The buffer now holds bytes (charges or gives back the difference; 30004 over the limit, and then the
  // old charge stands). Call it before the buffer grows, so that a refused charge allocates nothing.
  void Set(int64_t bytes);
  void Release() noexcept; // the buffer is gone
  int64_t Bytes() const { return FBytes; }

private:
  int64_t FBytes = 0;
};

} // namespace qzr
