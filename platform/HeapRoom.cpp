#include "platform/HeapRoom.h"

#include <algorithm>
#include <cstdint>

// The room is asked for through glibc's allocator (mallinfo2 came with 2.33).
#if defined(__linux__) && defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 33)
#define QZR_HEAP_ROOM 1
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace qzr {

namespace {
[[maybe_unused]] constexpr size_t kMinBytes = size_t{4} << 20;
[[maybe_unused]] constexpr size_t kMaxRoom = size_t{512} << 20;
[[maybe_unused]] constexpr int kDefaultTopPad = 128 * 1024;
[[maybe_unused]] constexpr int kMmapThreshold = 32 << 20;
[[maybe_unused]] constexpr uintptr_t kPage = 4096;
} // namespace

THeapRoomScope::THeapRoomScope([[maybe_unused]] size_t bytes) {
#ifdef QZR_HEAP_ROOM
  if (bytes < kMinBytes) return;
  FActive = true;
  // Setting the pad stops the allocator adapting its thresholds for large blocks by itself. They are set
  // once where that adaptation takes them after a large block is freed (its greatest mapping threshold,
  // twice that before the heap is trimmed): the next note's buffer and items reuse the heap the last
  // note left instead of mapping and faulting fresh memory each time.
  static const bool thresholds = [] {
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, 2 * kMmapThreshold);
    return true;
  }();
  (void)thresholds;
  mallopt(M_TOP_PAD, static_cast<int>(std::min(bytes, kMaxRoom)));
  Advise();
#endif
}

THeapRoomScope::~THeapRoomScope() {
#ifdef QZR_HEAP_ROOM
  if (FActive) mallopt(M_TOP_PAD, kDefaultTopPad);
#endif
}

void THeapRoomScope::Check() {
#ifdef QZR_HEAP_ROOM
  if (FActive && sbrk(0) != FEnd) Advise();
#endif
}

// The free room at the heap's top.
void THeapRoomScope::Advise() {
#ifdef QZR_HEAP_ROOM
  FEnd = sbrk(0);
  if (FEnd == reinterpret_cast<void*>(-1)) return;
  const uintptr_t end = reinterpret_cast<uintptr_t>(FEnd);
  const size_t room = mallinfo2().keepcost;
  if (room > end) return;
  // Up to the end, not to a whole huge page: the heap's next growth, advised alike, then joins this room.
  const uintptr_t from = (end - room + kPage - 1) & ~(kPage - 1);
  if (end > from) madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
#endif
}

void GiveBackPages([[maybe_unused]] void* begin, [[maybe_unused]] size_t bytes) noexcept {
#if defined(__linux__)
  constexpr uintptr_t kLeast = 16 * kPage;
  const uintptr_t start = reinterpret_cast<uintptr_t>(begin);
  if (!begin || bytes < kLeast) return;
  const uintptr_t from = (start + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (start + bytes) & ~(kPage - 1);
  // Private anonymous memory, as the allocator's is: the pages come back zero-filled on the next touch.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#endif
}

void GiveBackFreeHeap() noexcept {
#if defined(__linux__) && defined(__GLIBC__)
  malloc_trim(0);
#endif
}

#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
namespace {
// Cleared on a kernel that does not know the advice, so that it is not asked again.
std::atomic<bool> gPopulateWorks{true};
} // namespace
#endif

void MakeResident([[maybe_unused]] void* begin, [[maybe_unused]] void* end) noexcept {
#if defined(__linux__)
  if (!gPopulateWorks.load(std::memory_order_relaxed)) return;
  const uintptr_t from = reinterpret_cast<uintptr_t>(begin) & ~(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(end) + kPage - 1) & ~(kPage - 1);
  if (to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
    gPopulateWorks.store(false, std::memory_order_relaxed);
#endif
}

bool HugePagesOnRequest() noexcept {
#if defined(__linux__)
  // The setting reads "always [madvise] never", the chosen one in brackets; it does not change under a
  // running program often enough to be read again.
  static const bool system = [] {
    try {
      std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
      std::string line;
      return std::getline(in, line) && line.find("[never]") == std::string::npos;
    } catch (...) {
      return false;
    }
  }();
  return system && prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 0;
#else
  return false;
#endif
}

} // namespace qzr
