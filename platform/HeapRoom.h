// Room in the heap for a large read. A note of many megabytes becomes tens of thousands of items, texts and
// cells: tens of megabytes of fresh heap, each 4 KB page of it faulting when first touched, which on a
// loaded or virtual machine costs more than reading the note. While a scope lives, the heap grows by the
// room asked for at once and that room asks for huge pages, where the system gives them on request: one
// fault every 2 MB. Without huge pages, or with an allocator other than glibc's, the heap works the same.
// Afterwards the heap grows by its usual steps again.
#pragma once

#include <cstddef>

namespace qzr {

class THeapRoomScope {
public:
  // Below a few megabytes the scope does nothing.
  explicit THeapRoomScope(size_t bytes);
  ~THeapRoomScope();
  THeapRoomScope(const THeapRoomScope&) = delete;
  THeapRoomScope& operator=(const THeapRoomScope&) = delete;

  // The heap may have grown since the last look: its new room asks for huge pages too.
  void Check();

private:
  void Advise();

  bool FActive = false;
  void* FEnd = nullptr;
};

// Gives the whole pages inside [begin, begin + bytes) back to the system while the block stays allocated:
// they no longer count in the process's memory and read as zeros when next touched. For a large block whose
// content is no longer needed, so that it does not sit beside the next copy of a huge value. Below a few
// pages, or where the system cannot, it does nothing.
void GiveBackPages(void* begin, size_t bytes) noexcept;

// Gives the free memory of the heap back to the system, at its top and between the blocks in use, as the
// allocator can: for after a burst of work whose blocks went all at once (a large transaction's pages and
// values), which the allocator would otherwise keep for the process until it ends. Costs a walk of the
// heap's free blocks; with an allocator other than glibc's it does nothing.
void GiveBackFreeHeap() noexcept;

// Whether memory advised for huge pages gets them: the system's setting allows them on request and this
// process has not turned them off.
bool HugePagesOnRequest() noexcept;

// Makes the memory pages holding [begin, end) resident and writable in one call, as a write to each would, but
// without a fault for every page: on a virtual machine a fault costs several times what a page costs this way.
// Only a hint: where the system cannot, the first write to each page faults as it would have.
void MakeResident(void* begin, void* end) noexcept;

} // namespace qzr
