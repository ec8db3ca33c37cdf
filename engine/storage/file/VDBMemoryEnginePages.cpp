// The in-memory and temporary page stores; see VDBMemoryEnginePages.h.
#include "engine/storage/file/VDBMemoryEnginePages.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"

#include <algorithm>
#include <cstring>

namespace qzr {

namespace {

[[noreturn]] void RaiseNotAllocated(int32_t code, int32_t pageNo) {
  throw EVDBException::CreateNativeFmt(code, u"Cannot free page %d. The page is not allocated", {pageNo});
}

[[noreturn]] void RaiseBadImage(int32_t code, const char16_t* what, int64_t value) {
  throw EVDBException::CreateNativeFmt(code, u"Invalid page store image: %s = %d", {UnicodeString(what), value});
}

// A negative number or one past the array counts as not set, so callers can pass an unchecked page
// number and GetBit is reached only for an index inside the array.
bool BitSet(const TVDBBitsArray& bits, int32_t n) { return n >= 0 && n < bits.BitCount() && bits.GetBit(n); }

} // namespace

// ---------------------------------------------------------------------------------------------------
// TVDBMemoryPageManager

TVDBMemoryPageManager::TVDBMemoryPageManager() { SetPageSizes(VDB_MEMORY_PAGE_SIZE, 0); }

// The cached pages that still point at the blocks are freed by the base afterwards without touching them.
TVDBMemoryPageManager::~TVDBMemoryPageManager() { FreeBlocks(); }

// Cached pages borrow these blocks through SetExternalBuffer, so after this call their buffers
// dangle. Outside the destructor, such pages have to be dropped first, as LoadFromStream does.
void TVDBMemoryPageManager::FreeBlocks() noexcept {
  for (uint8_t*& block : FPages) {
    MemoryManager().TryFreeMem(block);
    block = nullptr;
  }
  FPages.clear();
}

bool TVDBMemoryPageManager::IsAllocated(int32_t pageNo) const { return BitSet(FUsedPages, pageNo); }

// Gives null both for a free number and for one whose block has not been made, because FPages can
// be shorter than the capacity.
const uint8_t* TVDBMemoryPageManager::PageBlock(int32_t pageNo) const {
  return IsAllocated(pageNo) && size_t(pageNo) < FPages.size() ? FPages[size_t(pageNo)] : nullptr;
}

void TVDBMemoryPageManager::AllocatePage(TVDBPage* page) {
  int32_t n;
  // Reaching the branch below means every covered number is taken. With the default grow step, the
  // first page finds capacity 0, gets number 0 and raises the capacity to 50. When pages 0 to 49
  // are all in use, the next one is 49 + 1 = 50, which is not below 50, so the capacity becomes
  // 100.
  if (!FUsedPages.FindFirst(false, n)) {
    n = FPageCapacity > 0 ? CheckedAdd<int32_t>(FHighestPage, 1) : 0;
    if (n >= FPageCapacity) {
      const int32_t capacity = CheckedAdd(FPageCapacity, FGrowStep);
      FUsedPages.SetSize(capacity);
      FPageCapacity = capacity;
    }
  }
  // A block is made when its page is first taken: a temporary index of a few rows needs one or two pages,
  // not the grow step's worth of them.
  while (FPages.size() <= size_t(n)) FPages.push_back(static_cast<uint8_t*>(MemoryManager().AllocMem(PageSize())));
  // This can trigger after loading an image whose highest page is lower than its used bits say.
  // With 50 pages all in use and a highest page of 10, n becomes 11, whose bit is already set, and
  // the allocation is refused instead of handing one block to two pages.
  if (n < FPageCount && FUsedPages.GetBit(n)) throw EVDBException::CreateNative(20037, u"Page allocation not released");
  FUsedPages.SetBit(n, true);
  ++FPageCount;
  FHighestPage = std::max(FHighestPage, n);
  page->PageNo = n;
  page->SetExternalBuffer(FPages[size_t(n)], PageSize());
}

void TVDBMemoryPageManager::FreePage(int32_t pageNo) {
  if (!IsAllocated(pageNo)) RaiseNotAllocated(20046, pageNo);
  FUsedPages.SetBit(pageNo, false);
  --FPageCount;
}

bool TVDBMemoryPageManager::ReadPage(TVDBPage* page) {
  if (!IsAllocated(page->PageNo) || size_t(page->PageNo) >= FPages.size())
    throw EVDBException::CreateNative(10392, u"Page allocation not released");
  // Nothing is copied: the page works directly on the stored block, so its changes are in the
  // store before WritePage is called.
  page->SetExternalBuffer(FPages[size_t(page->PageNo)], PageSize());
  return true;
}

void TVDBMemoryPageManager::WritePage(TVDBPage* page) {
  if (!IsAllocated(page->PageNo) || size_t(page->PageNo) >= FPages.size())
    throw EVDBException::CreateNative(10393, u"Page allocation not released");
  // A page grown for an insertion works on a buffer of its own; its page goes back into the block.
  if (page->OwnsBuffer() && page->HasBuffer()) std::memcpy(FPages[size_t(page->PageNo)], page->Buffer(), PageSize());
}

void TVDBMemoryPageManager::SaveToStream(TStream& stream) {
  uint8_t header[20];
  std::span<uint8_t> h{header, sizeof header};
  PutI32(h, 0, FPageCapacity);
  PutI32(h, 4, FHighestPage);
  PutI32(h, 8, FGrowStep);
  PutU16(h, 12, PageSize());
  PutU16(h, 14, PageHeaderSize());
  PutI32(h, 16, FPageCount);
  // The fields go out one by one so that a failed write reports the error code of its own field.
  // Together they form the 20 contiguous header bytes.
  WriteStreamChecked(header + 0, 4, stream, 10362);
  WriteStreamChecked(header + 4, 4, stream, 10363);
  WriteStreamChecked(header + 8, 4, stream, 10364);
  WriteStreamChecked(header + 12, 2, stream, 10365);
  WriteStreamChecked(header + 14, 2, stream, 10366);
  WriteStreamChecked(header + 16, 4, stream, 10367);
  FUsedPages.SaveToStream(stream);
  static const uint8_t zeros[VDB_MEMORY_PAGE_SIZE] = {};
  for (int32_t i = 0; i < FPageCapacity; ++i) {
    // Numbers that never had a block are written as zeros, which keeps the image at exactly
    // capacity pages and page n at n * 4,096 bytes past the used-pages array. The blocks of freed
    // pages are written with whatever they still hold.
    const uint8_t* block = size_t(i) < FPages.size() ? FPages[size_t(i)] : zeros;
    WriteStreamChecked(block, PageSize(), stream, 10368);
  }
}

void TVDBMemoryPageManager::LoadFromStream(TStream& stream) {
  // Cached pages work on the old blocks: none may be changed or in use; the rest are dropped at the end.
  CheckNoUncommittedPages();
  for (int32_t i = 0; i < FSharedList->Count(); ++i)
    if (FSharedList->Items(i)->UseCount > 0) throw EVDBException::CreateNative(20088, u"Cannot remove used page");
  uint8_t header[20];
  ReadStreamChecked(header + 0, 4, stream, 10369);
  ReadStreamChecked(header + 4, 4, stream, 10370);
  ReadStreamChecked(header + 8, 4, stream, 10371);
  ReadStreamChecked(header + 12, 2, stream, 10372);
  ReadStreamChecked(header + 14, 2, stream, 10373);
  ReadStreamChecked(header + 16, 4, stream, 10374);
  std::span<const uint8_t> h{header, sizeof header};
  const int32_t capacity = GetI32(h, 0), highest = GetI32(h, 4), growStep = GetI32(h, 8);
  const uint16_t pageSize = GetU16(h, 12), headerSize = GetU16(h, 14);
  const int32_t pageCount = GetI32(h, 16);
  // This store's pages have one fixed geometry; anything else would misplace every page that follows.
  if (pageSize != VDB_MEMORY_PAGE_SIZE) RaiseBadImage(10372, u"page size", pageSize);
  if (headerSize != 0) RaiseBadImage(10373, u"page header size", headerSize);
  // A step of at least 1 guarantees that growing in AllocatePage makes room for the new number.
  if (growStep < 1 || growStep > 1000000) RaiseBadImage(10371, u"grow step", growStep);
  if (capacity < 0) RaiseBadImage(10369, u"capacity", capacity);
  // With capacity 50 the highest page may be 0 to 49; an empty store must say 0.
  if (highest < 0 || (capacity > 0 ? highest >= capacity : highest != 0)) RaiseBadImage(10370, u"highest page", highest);
  TVDBBitsArray used;
  used.LoadFromStream(stream);
  // The array may cover fewer numbers than the capacity, and SetSize extends it further down, but
  // it may not cover more.
  if (used.BitCount() > capacity) RaiseBadImage(10369, u"used-pages bits", used.BitCount());
  if (pageCount != used.SetBitCount()) RaiseBadImage(10374, u"page count", pageCount);
  // The page blocks must all be there before any of them is allocated.
  const int64_t left = stream.GetSize() - stream.GetPosition();
  // The product is taken in 64 bits because a large capacity times 4,096 overflows 32. A capacity
  // of 50 needs 204,800 bytes to be left in the stream.
  if (int64_t(capacity) * VDB_MEMORY_PAGE_SIZE > left) RaiseBadImage(10375, u"capacity", capacity);
  used.SetSize(capacity);
  std::vector<uint8_t*> pages;
  try {
    // With the room reserved, push_back cannot throw, so each new block is in the list the handler
    // frees if a later allocation or read fails.
    pages.reserve(size_t(capacity));
    for (int32_t i = 0; i < capacity; ++i) {
      pages.push_back(static_cast<uint8_t*>(MemoryManager().AllocMem(VDB_MEMORY_PAGE_SIZE)));
      ReadStreamChecked(pages.back(), VDB_MEMORY_PAGE_SIZE, stream, 10375);
    }
  } catch (...) {
    for (uint8_t* p : pages) MemoryManager().TryFreeMem(p);
    throw;
  }
  while (FSharedList->Count() > 0) DropPage(FSharedList.get(), FSharedList->Keys(0));
  // From here on the loaded values replace the old ones; everything that could refuse the image
  // has already run on local variables.
  FreeBlocks();
  FPages = std::move(pages);
  FUsedPages = std::move(used);
  FPageCapacity = capacity;
  FHighestPage = highest;
  FGrowStep = growStep;
  FPageCount = pageCount;
}

// ---------------------------------------------------------------------------------------------------
// TVDBTemporaryPageManager

TVDBTemporaryPageManager::TVDBTemporaryPageManager(bool memoryOnly)
    : FMemoryOnly(memoryOnly) {
  SetPageSizes(VDB_MEMORY_PAGE_SIZE, 0);
  // The limit is counted in pages: 8 GiB free gives 209,715. A limit of 0 sends every page to the
  // spill file unless the store is memory-only.
  const int64_t limit = MemoryManager().GetFreeMemory() / 10 / VDB_MEMORY_PAGE_SIZE;
  FMemoryLimit = int32_t(std::clamp<int64_t>(limit, 0, INT32_MAX));
}

TVDBTemporaryPageManager::~TVDBTemporaryPageManager() = default;

bool TVDBTemporaryPageManager::IsAllocated(int32_t pageNo) const { return BitSet(FUsedPages, pageNo); }

void TVDBTemporaryPageManager::CreateSpillFile() {
  if (!FSpillFile) FSpillFile = CreateTemporaryFileStream();
}

void TVDBTemporaryPageManager::SetUsed(int32_t pageNo) {
  if (pageNo >= FUsedPages.BitCount()) FUsedPages.SetSize(CheckedAdd<int32_t>(pageNo, 1));
  FUsedPages.SetBit(pageNo, true);
  ++FPageCount;
}

void TVDBTemporaryPageManager::AllocatePage(TVDBPage* page) {
  // Page numbers alone decide where a page lives, so spilled pages must start exactly at the
  // limit. With a limit of 100, pages 0 to 99 are in memory and page 100 lies at byte 409,600.
  if (!FMemoryOnly && FPageSlots >= FMemoryLimit) {
    const int32_t n = FPageSlots;
    CreateSpillFile();
    const int32_t slots = CheckedAdd<int32_t>(FPageSlots, 1);
    const int64_t needed = int64_t(slots) * VDB_MEMORY_PAGE_SIZE;
    // The file grows half as much again as needed, so that not every new page resizes it. Slot
    // count 101 needs 413,696 bytes and sets 620,544, enough up to 151 slots.
    if (FSpillFile->GetSize() < needed) FSpillFile->SetSize(needed * 3 / 2);
    // Counted only after the file has grown, so a failed resize leaves the number unused.
    FPageSlots = slots;
    SetUsed(n);
    page->PageNo = n;
    if (!page->HasBuffer() || !page->OwnsBuffer()) page->AllocBuffer();
    return;
  }
  if (!FMemoryPages) FMemoryPages = std::make_unique<TVDBMemoryPageManager>();
  FMemoryPages->AllocatePage(page);
  const int32_t n = page->PageNo;
  // The memory store may return a freed lower number, which leaves the slot count as it is.
  if (n >= FPageSlots) FPageSlots = n + 1;
  SetUsed(n);
}

void TVDBTemporaryPageManager::FreePage(int32_t pageNo) {
  if (!IsAllocated(pageNo)) RaiseNotAllocated(20047, pageNo);
  if (InMemory(pageNo)) FMemoryPages->FreePage(pageNo);
  // A spilled page's file area is not reused.
  FUsedPages.SetBit(pageNo, false);
  --FPageCount;
}

bool TVDBTemporaryPageManager::ReadPage(TVDBPage* page) {
  if (!IsAllocated(page->PageNo)) throw EVDBException::CreateNative(10396, u"Page allocation not released");
  if (InMemory(page->PageNo)) return FMemoryPages->ReadPage(page);
  // A spilled page has no block to borrow, so it needs a buffer of its own to read into.
  if (!page->HasBuffer() || !page->OwnsBuffer()) page->AllocBuffer();
  if (!FSpillFile) throw EVDBException::CreateNative(30482, u"Invalid pointer");
  FSpillFile->SetPosition(int64_t(page->PageNo) * VDB_MEMORY_PAGE_SIZE);
  FSpillFile->ReadBuffer(page->Buffer(), VDB_MEMORY_PAGE_SIZE);
  return true;
}

void TVDBTemporaryPageManager::WritePage(TVDBPage* page) {
  if (!IsAllocated(page->PageNo)) throw EVDBException::CreateNative(10397, u"Page allocation not released");
  if (InMemory(page->PageNo)) {
    FMemoryPages->WritePage(page);
    return;
  }
  CreateSpillFile();
  FSpillFile->SetPosition(int64_t(page->PageNo) * VDB_MEMORY_PAGE_SIZE);
  // Only the page itself is written, even when its buffer has been grown beyond the page size.
  FSpillFile->WriteBuffer(page->Buffer(), VDB_MEMORY_PAGE_SIZE);
}

} // namespace qzr
