// The page cache: page objects, the sorted page lists and the session bookkeeping of TVDBPageManager.
// The invariants are listed once, in VDBPage.h.
#include "engine/storage/file/VDBPage.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "platform/ByteIO.h"
#include "platform/HeapRoom.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <pthread.h>
#include <unistd.h>

namespace qzr {

namespace {

[[noreturn]] void RaiseNative(int32_t code, const char16_t* text) { throw EVDBException::CreateNative(code, text); }

constexpr size_t kHugePage = size_t{2} << 20;

// A free buffer holds the address of the next free one in its first bytes.
uint8_t* NextFree(const uint8_t* buffer) noexcept {
  uint8_t* next;
  std::memcpy(&next, buffer, sizeof next);
  return next;
}

// Buffers of a small block made resident at a time, ahead of their use.
constexpr size_t kPopulateBuffers = 8;

} // namespace

// ---------------------------------------------------------------------------------------------------
// TVDBPageBufferPool

void TVDBPageBufferRelease::operator()(uint8_t* buffer) const noexcept {
  if (Pool)
    Pool->Give(buffer);
  else
    delete[] buffer;
}

void TVDBPageBufferPool::TBlockFree::operator()(uint8_t* block) const noexcept { std::free(block); }

TVDBPageBufferPool::~TVDBPageBufferPool() = default;

void TVDBPageBufferPool::AddBlock() {
  // Small blocks first, each four times the last, then blocks of 2 MB on huge pages.
  size_t count = FNextBlockBuffers;
  size_t bytes = count * FBufferSize;
  uint8_t* block = nullptr;
  // Without huge pages a huge block would fault at every 4 KB: a pool that would start on one starts small.
  const bool startHuge = FStartOnHugePages && FBlocks.empty() && HugePagesOnRequest();
  if (startHuge || bytes >= kHugePage || FBufferSize > kHugePage / 4) {
    bytes = std::max(kHugePage, (FBufferSize + kHugePage - 1) / kHugePage * kHugePage);
    count = bytes / FBufferSize;
    block = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, bytes));
#if defined(__linux__)
    if (block) madvise(block, bytes, MADV_HUGEPAGE); // a hint: without huge pages the block works the same
#endif
  } else {
    block = static_cast<uint8_t*>(std::malloc(bytes));
    FNextBlockBuffers = count * 4;
  }
  if (!block) throw std::bad_alloc();
  FBlocks.emplace_back(block);
  // Its buffers are cut as they are asked for: a block is touched only as far as the cache fills it.
  FUncut = block;
  FUncutCount = count;
  // A huge block faults once; a small one is made resident a few buffers ahead of the cutting.
  FPopulated = bytes >= kHugePage ? block + bytes : block;
}

TVDBPageBuffer TVDBPageBufferPool::Take() {
  uint8_t* buffer;
  if (FFree) {
    buffer = FFree;
    FFree = NextFree(buffer);
    --FFreeCount;
    FFreeCharge.Set(static_cast<int64_t>(FFreeCount * FBufferSize)); // less than before: never refused
  } else if (!FCold.empty()) {
    buffer = FCold.back();
    FCold.pop_back();
  } else {
    if (FUncutCount == 0) {
      // Room for the block's entry first, so that the block is never made and then lost.
      FBlocks.reserve(FBlocks.size() + 1);
      AddBlock();
    }
    buffer = FUncut;
    FUncut += FBufferSize;
    --FUncutCount;
    if (FUncut > FPopulated) {
      uint8_t* end = FUncut + std::min(FUncutCount, kPopulateBuffers - 1) * FBufferSize;
      MakeResident(buffer, end);
      FPopulated = end;
    }
  }
  ++FLive;
  return TVDBPageBuffer(buffer, TVDBPageBufferRelease{this});
}

void TVDBPageBufferPool::Give(uint8_t* buffer) noexcept {
  if (!buffer) return;
  std::memcpy(buffer, &FFree, sizeof FFree);
  FFree = buffer;
  ++FFreeCount;
  --FLive;
  try {
    FFreeCharge.Set(static_cast<int64_t>(FFreeCount * FBufferSize));
  } catch (...) {
    // Over the memory limit: the buffer stays for the next page all the same; its block cannot go alone.
  }
}

bool TVDBPageBufferPool::Trim(size_t keep) noexcept {
  // Below a megabyte past what is kept, the system calls would cost more than the memory is worth.
  if (FFreeCount <= keep || (FFreeCount - keep) * FBufferSize < (size_t{1} << 20)) return false;
  std::vector<uint8_t*> going;
  try {
    going.reserve(FFreeCount - keep);
    FCold.reserve(FCold.size() + FFreeCount - keep);
  } catch (...) {
    return false; // no room to list them: they stay as they are
  }
  // The first keep buffers of the free list stay; the rest leave it.
  uint8_t* last = nullptr;
  uint8_t* at = FFree;
  for (size_t i = 0; i < keep; ++i) {
    last = at;
    at = NextFree(at);
  }
  for (; at; at = NextFree(at)) going.push_back(at);
  uint8_t* const none = nullptr;
  if (last)
    std::memcpy(last, &none, sizeof none);
  else
    FFree = nullptr;
  FFreeCount = keep;
  FFreeCharge.Set(static_cast<int64_t>(FFreeCount * FBufferSize)); // less than before: never refused
  // Buffers side by side (cut one after another from a block) go back in one call.
  std::sort(going.begin(), going.end());
  for (size_t i = 0; i < going.size();) {
    size_t j = i + 1;
    while (j < going.size() && going[j] == going[j - 1] + FBufferSize) ++j;
    GiveBackPages(going[i], (j - i) * FBufferSize);
    i = j;
  }
  FCold.insert(FCold.end(), going.begin(), going.end());
  return true;
}

namespace {
// Set in a child of fork, so that the child's next stamp reseeds; asking for the process ID instead would
// cost a system call for every page added.
bool gStampForked = false;
} // namespace

int32_t RandomPageStamp() {
  // Pages are told apart by their stamps (a page copied over another holds its bytes, stamp included), so
  // two processes must never draw the same run: writers forked from one parent inherit its generator, and
  // a seed of the clock alone repeats for processes started together. Each process seeds its own from the
  // system's random source, its process ID and the time, and seeds it again when it finds itself forked.
  static std::mt19937_64 generator;
  static pid_t seededFor = 0;
  static const bool watching = pthread_atfork(nullptr, nullptr, [] { gStampForked = true; }) == 0;
  // Without the fork handler the process ID is asked each time.
  if (seededFor == 0 || gStampForked || (!watching && getpid() != seededFor)) {
    std::random_device device;
    const pid_t self = getpid();
    const uint64_t now = uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
    const uint64_t tick = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    std::seed_seq seed{device(), device(), device(), device(), uint32_t(self), uint32_t(now), uint32_t(now >> 32),
                       uint32_t(tick), uint32_t(tick >> 32)};
    generator.seed(seed);
    seededFor = self;
    gStampForked = false;
  }
  return static_cast<int32_t>(generator() % 0x3FFFFFFFu);
}

// ---------------------------------------------------------------------------------------------------
// TVDBPage

TVDBPage::TVDBPage(TVDBPageManager* manager) : FPageManager(manager) {}

TVDBPage::~TVDBPage() { FreeBuffer(); }


void TVDBPage::AllocBuffer() {
  FreeBuffer();
  size_t size = PageSize();
  FCharge.Set(static_cast<int64_t>(size));
  FOwned = FPageManager->NewPageBuffer();
  std::memset(FOwned.get(), 0, size);
  FBuffer = FOwned.get();
  FBufferSize = size;
  FOwnsBuffer = true;
  InitHeader();
}

void TVDBPage::AdoptBuffer(TVDBPageBuffer buffer) {
  FreeBuffer();
  size_t size = PageSize();
  FCharge.Set(static_cast<int64_t>(size));
  FOwned = std::move(buffer);
  FBuffer = FOwned.get();
  FBufferSize = size;
  FOwnsBuffer = true;
}

void TVDBPage::FillUnreadTail(size_t done) {
  CheckBuffer();
  if (done >= FBufferSize) return;
  // The initial header of a fresh buffer, laid over the bytes that were not read.
  std::array<uint8_t, VDB_PAGE_HEADER_SIZE> fresh{};
  std::memcpy(fresh.data() + PH_SIGNATURE, "VDBP", 4);
  PutI32(fresh, PH_NEXT_PAGE, -1);
  PutI32(fresh, PH_OWNER, -1);
  PutI32(fresh, 26, -1);
  std::memset(FBuffer + done, 0, FBufferSize - done);
  if (HeaderSize() >= VDB_PAGE_HEADER_SIZE && FBufferSize >= VDB_PAGE_HEADER_SIZE && done < VDB_PAGE_HEADER_SIZE)
    std::memcpy(FBuffer + done, fresh.data() + done, VDB_PAGE_HEADER_SIZE - done);
}

void TVDBPage::FreeBuffer() {
  FOwned.reset(); // back to its pool
  FCharge.Release();
  FBuffer = nullptr;
  FBufferSize = 0;
  FOwnsBuffer = true;
}

void TVDBPage::SetExternalBuffer(uint8_t* buffer, size_t size) {
  FreeBuffer();
  FBuffer = buffer;
  FBufferSize = size;
  FOwnsBuffer = false;
}

void TVDBPage::InitHeader() {
  CheckBuffer();
  // Header-less stores (memory and temporary databases) use the whole buffer as data.
  if (HeaderSize() < VDB_PAGE_HEADER_SIZE || FBufferSize < VDB_PAGE_HEADER_SIZE) return;
  std::span<uint8_t> b = Bytes();
  std::memcpy(FBuffer + PH_SIGNATURE, "VDBP", 4);
  PutI32(b, PH_STAMP, 0);
  PutU16(b, PH_TYPE, 0);
  PutI32(b, PH_NEXT_PAGE, -1);
  PutU32(b, PH_CRC, 0);
  PutU8(b, 18, 0);
  PutU8(b, 19, 0);
  PutU8(b, PH_ALGORITHM, 0);
  PutU8(b, 21, 0);
  PutI32(b, PH_OWNER, -1);
  PutI32(b, 26, -1);
  PutI16(b, 30, 0);
}

void TVDBPage::ResizeBuffer(size_t newSize) {
  if (!FBuffer) RaiseNative(20038, u"Invalid page buffer. Buffer is Nil");
  if (newSize < PageSize()) RaiseNative(20039, u"Invalid page modification");
  TVDBMemoryCharge charge;
  charge.Set(static_cast<int64_t>(newSize));
  auto grown = std::make_unique<uint8_t[]>(newSize);
  // An owned buffer keeps all it holds; a borrowed one gives only its page.
  size_t keep = FOwnsBuffer ? std::min(FBufferSize, newSize) : std::min<size_t>(PageSize(), FBufferSize);
  std::memcpy(grown.get(), FBuffer, keep);
  FOwned = TVDBPageBuffer(grown.release()); // a size no pool serves
  FCharge = std::move(charge);
  FBuffer = FOwned.get();
  FBufferSize = newSize;
  FOwnsBuffer = true;
}

void TVDBPage::RefreshIfChanged() {
  if (!FPageManager->ChecksPageStamps()) return;
  int32_t stored = FPageManager->ReadPageStamp(PageNo);
  // A failed read leaves VDB_INVALID_STAMP in the cached header, which later refuses to be written.
  if (stored == VDB_INVALID_STAMP || stored == GetStamp()) {
    SetStamp(stored);
    return;
  }
  FPageManager->ReadPage(this);
}

bool TVDBPage::GetTableState(int32_t session, int32_t& state) const {
  int64_t index = static_cast<int64_t>(session) + 2;
  if (index < 0 || index >= static_cast<int64_t>(FTableStates.size())) return false;
  const TVDBPageTableStateInfo& info = FTableStates[static_cast<size_t>(index)];
  state = info.State;
  return info.Valid;
}

void TVDBPage::SetTableState(int32_t session, int32_t state) {
  int64_t index = static_cast<int64_t>(session) + 2;
  if (index < 0) return; // no session has an entry below -2
  if (index >= static_cast<int64_t>(FTableStates.size())) FTableStates.resize(static_cast<size_t>(index) + 1);
  FTableStates[static_cast<size_t>(index)] = {state, true};
}

void TVDBPage::CheckBuffer() const {
  if (!FBuffer) RaiseNative(20038, u"Invalid page buffer. Buffer is Nil");
}

void TVDBPage::SetStamp(int32_t stamp) { CheckBuffer(); PutI32(Bytes(), PH_STAMP, stamp); }
void TVDBPage::SetPageType(uint16_t type) { CheckBuffer(); PutU16(Bytes(), PH_TYPE, type); }
int32_t TVDBPage::GetNextPage() const { CheckBuffer(); return GetI32(Bytes(), PH_NEXT_PAGE); }
void TVDBPage::SetNextPage(int32_t pageNo) { CheckBuffer(); PutI32(Bytes(), PH_NEXT_PAGE, pageNo); }

// ---------------------------------------------------------------------------------------------------
// TVDBSortedPageList

int32_t TVDBSortedPageList::Search(int32_t pageNo) const {
  auto begin = FKeys.begin() + static_cast<std::ptrdiff_t>(FFirst);
  return static_cast<int32_t>(std::lower_bound(begin, begin + FCount, pageNo) - begin);
}

int32_t TVDBSortedPageList::IndexOf(int32_t pageNo) const {
  int32_t i = Search(pageNo);
  return (i < FCount && FKeys[Slot(i)] == pageNo) ? i : -1;
}

TVDBPage* TVDBSortedPageList::Find(int32_t pageNo) const {
  if (const int32_t node = MemoNode(pageNo); node >= 0) return FNodes[static_cast<size_t>(node)].Page;
  int32_t i = IndexOf(pageNo);
  if (i < 0) return nullptr;
  TVDBPage* page = NodeOf(i).Page;
  if (page) {
    page->ListIndex = i;
    if (FMemo) FMemo[MemoSlot(pageNo)] = FNodeOf[Slot(i)];
  }
  return page;
}

int32_t TVDBSortedPageList::IndexOfPage(const TVDBPage* page) const {
  int32_t i = page->ListIndex;
  // The hint holds while no element before it has come or gone; elements are unique by number.
  if (i >= 0 && i < FCount && NodeOf(i).Page == page && FKeys[Slot(i)] == page->PageNo) return i;
  i = IndexOf(page->PageNo);
  return (i >= 0 && NodeOf(i).Page == page) ? i : -1;
}

void TVDBSortedPageList::Compact() {
  if (FFirst == 0) return;
  auto from = static_cast<std::ptrdiff_t>(FFirst);
  std::copy(FKeys.begin() + from, FKeys.begin() + from + FCount, FKeys.begin());
  std::copy(FNodeOf.begin() + from, FNodeOf.begin() + from + FCount, FNodeOf.begin());
  FFirst = 0;
}

// The arrays hold twice as many slots as the elements they have room for: the elements, room behind them,
// and as much slack again for the front to wander into before a compaction. That room follows the capacity
// but grows to it by doubling from a small start: the capacity's first step is 2,000 elements, and most
// lists (a temporary table's, a session's dirty pages) never hold more than a few pages, so zeroing 32 KB
// for each of them cost more than their use.
void TVDBSortedPageList::Resize(int32_t n) {
  if (n == 0) {
    FCount = 0;
    FCapacity = 0;
    FFirst = 0;
    FKeys = {};
    FNodeOf = {};
    return;
  }
  if (n > FCapacity) {
    FGrowStep = std::min(FGrowStep * 2, FMaxStep);
    int32_t capacity = FCapacity + FGrowStep;
    FCapacity = capacity < n ? n : capacity;
  } else if (n < FCount && FCapacity - n > FShrinkStep) {
    FShrinkStep = std::min(FShrinkStep * 2, FMaxStep);
    FCapacity = n;
    FCount = n; // the elements from n on are gone; only the others move
    Compact();
    FKeys.resize(2 * static_cast<size_t>(n));
    FKeys.shrink_to_fit();
    FNodeOf.resize(2 * static_cast<size_t>(n));
    FNodeOf.shrink_to_fit();
  }
  if (const auto room = static_cast<int32_t>(FKeys.size() / 2); n > room) {
    constexpr int32_t kFirstRoom = 16;
    const auto grown = static_cast<size_t>(std::min(FCapacity, std::max({n, kFirstRoom, 2 * room})));
    Compact();
    FKeys.resize(2 * grown);
    FNodeOf.resize(2 * grown);
  }
  FCount = n;
}

void TVDBSortedPageList::SetCount(int32_t n) {
  if (n < 0) n = 0;
  const int32_t old = FCount;
  if (n == 0) {
    ResetNodes();
  } else if (n < old) {
    for (int32_t i = n; i < old; ++i) FreeNode(FNodeOf[Slot(i)]);
  } else if (n > old) {
    FNodes.reserve(FNodes.size() + static_cast<size_t>(n - old)); // NewNode below must not throw
  }
  Resize(n);
  for (int32_t i = old; i < n; ++i) FNodeOf[Slot(i)] = NewNode(nullptr);
}

void TVDBSortedPageList::Clear() {
  FCount = 0;
  FFirst = 0;
  ResetNodes();
}

void TVDBSortedPageList::Add(TVDBPage* page) {
  if (!FMemo) {
    FMemo = std::make_unique_for_overwrite<int32_t[]>(kMemoSize);
    std::fill_n(FMemo.get(), kMemoSize, -1);
  }
  int32_t pos = Search(page->PageNo);
  int32_t oldCount = FCount;
  ReserveNode();
  Resize(FCount + 1);
  auto keys = FKeys.begin() + static_cast<std::ptrdiff_t>(FFirst);
  auto elements = FNodeOf.begin() + static_cast<std::ptrdiff_t>(FFirst);
  if (FFirst > 0 && pos < oldCount / 2) {
    // The front is shorter: it moves one slot down into the slack.
    std::copy(keys, keys + pos, keys - 1);
    std::copy(elements, elements + pos, elements - 1);
    --FFirst;
  } else {
    if (FFirst + static_cast<size_t>(oldCount) + 1 > FKeys.size()) {
      Compact();
      keys = FKeys.begin();
      elements = FNodeOf.begin();
    }
    std::copy_backward(keys + pos, keys + oldCount, keys + oldCount + 1);
    std::copy_backward(elements + pos, elements + oldCount, elements + oldCount + 1);
  }
  FKeys[Slot(pos)] = page->PageNo;
  const int32_t node = NewNode(page);
  FNodeOf[Slot(pos)] = node;
  FNodes[static_cast<size_t>(node)].Key = page->PageNo;
  FMemo[MemoSlot(page->PageNo)] = node;
  page->ListIndex = pos;
}

void TVDBSortedPageList::Delete(int32_t pageNo) {
  if (FCount == 0) RaiseNative(20165, u"TSortedPageList.Delete - no elements in array!");
  // Even a single element is checked: deleting another page's entry would orphan that page.
  int32_t i = IndexOf(pageNo);
  if (i < 0)
    throw EVDBException::CreateNativeFmt(20166, u"TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                                         {pageNo, FCount});
  DeleteAt(i);
}

void TVDBSortedPageList::DeleteAt(int32_t index) {
  FreeNode(FNodeOf[Slot(index)]);
  auto keys = FKeys.begin() + static_cast<std::ptrdiff_t>(FFirst);
  auto elements = FNodeOf.begin() + static_cast<std::ptrdiff_t>(FFirst);
  if (index < FCount / 2) {
    std::copy_backward(keys, keys + index, keys + index + 1);
    std::copy_backward(elements, elements + index, elements + index + 1);
    ++FFirst;
    Resize(FCount - 1);
    // The slack in front is bounded by the room for elements; past it the elements go back to the front.
    if (FFirst + FKeys.size() / 2 > FKeys.size()) Compact();
    return;
  } else if (index + 1 < FCount) {
    std::copy(keys + index + 1, keys + FCount, keys + index);
    std::copy(elements + index + 1, elements + FCount, elements + index);
  }
  Resize(FCount - 1);
}

void TVDBSortedPageList::Touch(TVDBPage* page) {
  int32_t node = MemoNode(page->PageNo);
  if (node < 0 || FNodes[static_cast<size_t>(node)].Page != page) {
    const int32_t i = IndexOfPage(page);
    if (i < 0) RaiseNative(20167, u"Page not found");
    node = FNodeOf[Slot(i)];
  }
  Unlink(node);
  LinkLast(node);
}

void TVDBSortedPageList::ReserveNode() {
  if (FFreeNode < 0 && FNodes.size() == FNodes.capacity()) FNodes.reserve(std::max<size_t>(16, 2 * FNodes.size()));
}

int32_t TVDBSortedPageList::NewNode(TVDBPage* page) {
  int32_t node = FFreeNode;
  if (node >= 0) {
    FFreeNode = FNodes[static_cast<size_t>(node)].Next;
  } else {
    node = static_cast<int32_t>(FNodes.size());
    FNodes.emplace_back(); // within the room ReserveNode made
  }
  FNodes[static_cast<size_t>(node)].Page = page;
  LinkLast(node);
  return node;
}

void TVDBSortedPageList::FreeNode(int32_t node) {
  Unlink(node);
  TLruNode& n = FNodes[static_cast<size_t>(node)];
  n.Page = nullptr;
  n.Next = FFreeNode;
  FFreeNode = node;
}

void TVDBSortedPageList::Unlink(int32_t node) {
  TLruNode& n = FNodes[static_cast<size_t>(node)];
  if (FLruAnchor == node) FLruAnchor = n.Prev;
  (n.Prev >= 0 ? FNodes[static_cast<size_t>(n.Prev)].Next : FLruFirst) = n.Next;
  (n.Next >= 0 ? FNodes[static_cast<size_t>(n.Next)].Prev : FLruLast) = n.Prev;
  n.Prev = n.Next = -1;
}

void TVDBSortedPageList::LinkLast(int32_t node) {
  TLruNode& n = FNodes[static_cast<size_t>(node)];
  ++FAccessCounter;
  n.Stamp = static_cast<int64_t>(FAccessCounter);
  n.Prev = FLruLast;
  n.Next = -1;
  (FLruLast >= 0 ? FNodes[static_cast<size_t>(FLruLast)].Next : FLruFirst) = node;
  FLruLast = node;
}

void TVDBSortedPageList::ResetNodes() {
  FNodes.clear();
  FFreeNode = FLruFirst = FLruLast = FLruAnchor = -1;
}

TVDBPage* TVDBSortedPageList::GetLRUPage() {
  if (FCount == 0 || FLruFirst < 0) return nullptr;
  FLruAnchor = FLruFirst;
  return FNodes[static_cast<size_t>(FLruAnchor)].Page;
}

TVDBPage* TVDBSortedPageList::GetNextLRUPage() {
  if (FCount == 0) return nullptr;
  const int32_t next = FLruAnchor >= 0 ? FNodes[static_cast<size_t>(FLruAnchor)].Next : FLruFirst;
  if (next < 0) return nullptr;
  FLruAnchor = next;
  return FNodes[static_cast<size_t>(next)].Page;
}

// ---------------------------------------------------------------------------------------------------
// TVDBPageManager

int32_t TVDBPageManager::CapacityForFreeMemory(int64_t freeBytes) {
  if (freeBytes <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(1000, freeBytes / 65536));
}

TVDBPageManager::TVDBPageManager() : FSharedList(std::make_unique<TVDBSortedPageList>()) {
  FCapacity = CapacityForFreeMemory(MemoryManager().GetFreeMemory());
}

TVDBPageManager::~TVDBPageManager() {
  // Owned pages: everything in the shared list and in the dirty lists.
  for (auto& info : FSessions) {
    for (int32_t i = 0; i < info->DirtyList->Count(); ++i) delete info->DirtyList->Items(i);
    info->DirtyList->Clear();
  }
  for (int32_t i = 0; i < FSharedList->Count(); ++i) delete FSharedList->Items(i);
  FSharedList->Clear();
}

TVDBPageBuffer TVDBPageManager::NewPageBuffer() {
  // The pool comes with the first buffer asked for rather than with the manager: most managers of TEMP
  // tables never hold a page.
  // A size too small to link a free buffer (a store not yet opened) is made alone.
  if (FPageSize < sizeof(uint8_t*)) return TVDBPageBuffer(new uint8_t[FPageSize]);
  if (!FBufferPool) FBufferPool = std::make_unique<TVDBPageBufferPool>(FPageSize, FBuffersOnHugePages);
  return FBufferPool->Take();
}

void TVDBPageManager::CheckNoUncommittedPages() const {
  for (const auto& info : FSessions)
    if (info->DirtyList->Count() > 0) RaiseNative(20097, u"Cannot free non-commited pages");
}

void TVDBPageManager::SetPageSizes(uint16_t pageSize, uint16_t headerSize) {
  if (pageSize != FPageSize && FBufferPool) {
    // Buffers of the old size still in use go back to their own pool, which stays until the manager goes.
    if (FBufferPool->LiveCount() > 0) FRetiredPools.push_back(std::move(FBufferPool));
    FBufferPool.reset();
  }
  FPageSize = pageSize;
  FPageHeaderSize = headerSize;
  FPageDataSize = static_cast<uint16_t>(pageSize >= headerSize ? pageSize - headerSize : 0);
}

const TVDBSessionPageInfo* TVDBPageManager::SessionInfo(int32_t session) const {
  size_t index;
  return FindSessionInfo(session, index) ? FSessions[index].get() : nullptr;
}

bool TVDBPageManager::FindSessionInfo(int32_t session, size_t& index) const {
  for (size_t i = 0; i < FSessions.size(); ++i)
    if (FSessions[i]->SessionID == session) {
      index = i;
      return true;
    }
  return false;
}

size_t TVDBPageManager::AddSessionInfo(int32_t session) {
  auto info = std::make_unique<TVDBSessionPageInfo>();
  info->SessionID = session;
  info->DirtyList = std::make_unique<TVDBSortedPageList>();
  FSessions.push_back(std::move(info));
  return FSessions.size() - 1;
}

size_t TVDBPageManager::SessionIndex(int32_t session) {
  size_t index;
  return FindSessionInfo(session, index) ? index : AddSessionInfo(session);
}

bool TVDBPageManager::FindPage(TVDBSortedPageList* list, int32_t pageNo, TVDBPage*& page) const {
  if (!list) return false;
  page = list->Find(pageNo);
  return page != nullptr;
}

void TVDBPageManager::DropPage(TVDBSortedPageList* list, int32_t pageNo) {
  TVDBPage* page;
  if (!FindPage(list, pageNo, page)) return;
  list->Delete(pageNo);
  delete page;
}

void TVDBPageManager::RemovePage(int32_t session, int32_t pageNo) {
  FSessions[SessionIndex(session)]->RemovedPages.push_back(pageNo);
}

const uint8_t* TVDBPageManager::CachedPageBuffer(int32_t session, int32_t pageNo) const {
  size_t index;
  const TVDBPage* page = nullptr;
  if (FindSessionInfo(session, index) && FSessions[index]->DirtyList->Count() > 0)
    page = FSessions[index]->DirtyList->Find(pageNo);
  if (!page) page = FSharedList->Find(pageNo);
  return page && page->BufferSize() >= FPageSize ? page->Buffer() : nullptr;
}

TVDBPage* TVDBPageManager::GetPage(int32_t session, int32_t pageNo, bool checkChanges, uint16_t expectedType) {
  if (session == VDB_NO_SESSION) RaiseNative(20186, u"Invalid Session ID");
  TVDBSessionPageInfo& info = *FSessions[SessionIndex(session)];
  // A reading session has changed nothing: its dirty list is empty and needs no search.
  TVDBPage* page = info.DirtyList->Count() > 0 ? info.DirtyList->Find(pageNo) : nullptr;
  if (!page) {
    page = FSharedList->Find(pageNo);
    if (page) {
      if (checkChanges && !IsTableStateCurrent(session, page)) {
        try {
          page->RefreshIfChanged();
        } catch (...) {
          // A copy that failed to re-read is not trusted any longer.
          if (page->UseCount == 0) DropPage(FSharedList.get(), pageNo);
          throw;
        }
        SaveTableState(session, page);
      }
    } else {
      auto fresh = std::make_unique<TVDBPage>(this);
      fresh->PageNo = pageNo;
      fresh->Session = session;
      fresh->List = FSharedList.get();
      GrowRunRoomFor(pageNo);
      // The page enters the shared list only once it has been read and checked, so that a failed
      // read, checksum or type check leaves nothing behind to be handed out later.
      if (!ReadPage(fresh.get()))
        throw EVDBException::CreateNativeFmt(20299, u"Error reading database file page. Page No: %d, type %d",
                                             {pageNo, static_cast<int>(expectedType)});
      if (!FPageChecksSuspended && FPageHeaderSize != 0 && expectedType != VDB_ANY_PAGE_TYPE) {
        uint16_t found = fresh->GetPageType();
        if (found != expectedType)
          throw EVDBException::CreateNativeFmt(
              20153, u"Invalid page type. Possible data corruption. Expecting type %d, but found %d",
              {static_cast<int>(expectedType), static_cast<int>(found)});
      }
      page = fresh.release();
      FSharedList->Add(page);
      page->InRun = page->InRun || FReadingRun;
      if (page->InRun && FRunCapacity > 0) {
        page->RunSerial = ++FRunSerial;
        FRunPages.emplace_back(pageNo, page->RunSerial);
      }
      SaveTableState(session, page);
    }
    page->List = FSharedList.get();
  }
  if (page->UseCount > 0 && page->Session != session) RaiseNative(20090, u"Page is used by other session");
  page->Session = session;
  ++page->UseCount;
  return page;
}

TVDBPage* TVDBPageManager::AddPage(int32_t session, uint16_t pageType) {
  TVDBSessionPageInfo& info = *FSessions[SessionIndex(session)];
  auto page = std::make_unique<TVDBPage>(this);
  AllocatePage(page.get());
  if (page->PageNo == -1) RaiseNative(20064, u"Invalid page number");
  page->UseCount = 1;
  page->Dirty = true;
  page->ReadFlag = false;
  page->InRun = true; // only the transaction brought it in: see ApplySessionPages
  if (FPageHeaderSize > 0) {
    page->SetPageType(pageType);
    page->SetStamp(RandomPageStamp());
  }
  page->List = info.DirtyList.get();
  page->Session = session;
  TVDBPage* stale = FSharedList->Find(page->PageNo);
  if (stale && stale->UseCount == 0) {
    DropPage(FSharedList.get(), page->PageNo);
  } else if (stale) {
    // Still held by a caller: unlink it so that it is not served again; it is freed with its release.
    FSharedList->Delete(page->PageNo);
    stale->List = nullptr;
  }
  TVDBPage* result = page.release();
  info.DirtyList->Add(result);
  info.AddedPages.push_back(result->PageNo);
  return result;
}

void TVDBPageManager::ReleasePage(TVDBPage* page) {
  if (!page) return;
  if (page->UseCount > 0) --page->UseCount;
  if (page->UseCount == 0) page->ReadFlag = false;
  if (!page->List) {
    // An unlinked copy (replaced by AddPage while it was held) goes with its last release.
    if (page->UseCount == 0) delete page;
    return;
  }
  if (page->UseCount == 0 && page->List == FSharedList.get()) {
    if (page->Dirty) {
      page->RunSerial = 0; // a changed page is no longer one a scan merely passed
      FSharedList->Delete(page->PageNo);
      TVDBSessionPageInfo& info = *FSessions[SessionIndex(page->Session)];
      info.DirtyList->Add(page);
      page->List = info.DirtyList.get();
    } else {
      FSharedList->Touch(page);
    }
  }
  if (page->List == FSharedList.get() && FSharedList->Count() > FCapacity) TrimSharedList();
  if (FRunCapacity > 0 && FRunPages.size() > static_cast<size_t>(FRunRoom)) TrimRunPages();
}

void TVDBPageManager::SetRunCapacity(int32_t capacity, int32_t firstRoom) {
  FRunCapacity = capacity < 0 ? 0 : capacity;
  FRunRoom = firstRoom > 0 ? std::min(firstRoom, FRunCapacity) : FRunCapacity;
  FRunGone.clear();
  FRunGoneCount = 0;
  FRunGrownAt = 0;
  if (FRunCapacity == 0) FRunPages.clear();
}

size_t TVDBPageManager::RunGoneSlot(int32_t pageNo) const {
  // Multiplied out of the page number's order: the runs of an interleaved walk lie at even strides, which
  // would share few slots of a number taken modulo a power of two and push one another's entries out.
  return (static_cast<uint32_t>(pageNo) * 2654435761u) >> FRunGoneShift;
}

void TVDBPageManager::RunPageGone(int32_t pageNo) {
  if (FRunRoom >= FRunCapacity) return; // the room cannot grow any more
  if (FRunGone.empty()) {
    // Four slots per page of the bound: most entries the walk comes back to are still there.
    FRunGoneShift = 32 - 6;
    while ((size_t{1} << (32 - FRunGoneShift)) < 4 * static_cast<size_t>(FRunCapacity)) --FRunGoneShift;
    FRunGone.resize(size_t{1} << (32 - FRunGoneShift));
  }
  FRunGone[RunGoneSlot(pageNo)] = {pageNo, static_cast<uint32_t>(FRunGoneCount++)};
}

void TVDBPageManager::GrowRunRoomFor(int32_t pageNo) {
  if (FRunGone.empty() || FRunRoom >= FRunCapacity) return;
  TRunGone& gone = FRunGone[RunGoneSlot(pageNo)];
  if (gone.PageNo != pageNo) return;
  gone.PageNo = -1;
  // A room larger by the pages that went out after it would have kept it; past the bound none would. One that
  // went out before the room last grew was reckoned with then.
  const uint32_t after = static_cast<uint32_t>(FRunGoneCount) - gone.Count;
  if (after > static_cast<uint32_t>(FRunCapacity) || after > FRunGoneCount - FRunGrownAt) return;
  FRunGrownAt = FRunGoneCount;
  FRunRoom = static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(2 * int64_t(FRunRoom), FRunRoom + int64_t(after)), FRunCapacity));
}

void TVDBPageManager::TrimRunPages() {
  // Each entry is looked at once at most: pages still in use go to the back and wait for a later trim.
  for (size_t looked = FRunPages.size(); looked > 0 && FRunPages.size() > static_cast<size_t>(FRunRoom); --looked) {
    const auto [pageNo, serial] = FRunPages.front();
    FRunPages.pop_front();
    TVDBPage* page = FSharedList->Find(pageNo);
    if (!page || page->RunSerial != serial) continue;
    if (page->UseCount > 0) {
      FRunPages.emplace_back(pageNo, serial);
      continue;
    }
    const int32_t index = FSharedList->IndexOfPage(page);
    if (index >= 0) {
      FSharedList->DeleteAt(index);
      delete page;
      RunPageGone(pageNo);
    }
  }
}

TVDBRunReadScope::TVDBRunReadScope(TVDBPageManager& manager, bool inRun)
    : FManager(manager), FWas(manager.ReadingRun()) {
  if (inRun) FManager.SetReadingRun(true);
}

TVDBRunReadScope::~TVDBRunReadScope() { FManager.SetReadingRun(FWas); }

void TVDBPageRef::Release() noexcept {
  if (!FPage) return;
  TVDBPage* p = FPage;
  FPage = nullptr;
  try {
    FManager.ReleasePage(p);
  } catch (...) {
    // A release only moves the page between the cache's lists; the operation's own error matters more.
  }
}

void TVDBPageManager::TrimSharedList() {
  TVDBPage* candidate = FSharedList->GetLRUPage();
  while (candidate) {
    if (candidate->UseCount == 0) {
      // The candidate came from the list, so it has an index there.
      const int32_t index = FSharedList->IndexOfPage(candidate);
      if (index >= 0) {
        FSharedList->DeleteAt(index);
        delete candidate;
      }
      if (FSharedList->Count() <= FCapacity) return;
    }
    candidate = FSharedList->GetNextLRUPage();
  }
}

void TVDBPageManager::ApplySessionPages(int32_t session) {
  ++FGeneration;
  for (int32_t i = 0; i < FSharedList->Count(); ++i) {
    TVDBPage* p = FSharedList->Items(i);
    if (p->Session == session && p->UseCount > 0) RaiseNative(20152, u"Some session pages not released");
  }
  size_t index;
  if (!FindSessionInfo(session, index)) return;
  TVDBSessionPageInfo& info = *FSessions[index];

  auto& removed = info.RemovedPages;
  size_t done = 0;
  try {
    for (; done < removed.size(); ++done) {
      int32_t pageNo = removed[done];
      FreePage(pageNo);
      DropPage(info.DirtyList.get(), pageNo);
      DropPage(FSharedList.get(), pageNo);
    }
  } catch (...) {
    removed.erase(removed.begin(), removed.begin() + static_cast<std::ptrdiff_t>(done));
    throw;
  }
  removed.clear();
  info.AddedPages.clear();

  TVDBSortedPageList& dirty = *info.DirtyList;
  WritingDirtyPages(dirty);
  // A written page goes back as what it came in as. One that only the transaction or a scan brought in
  // (made by AddPage, read in a run) joins the pages passed once: written again soon, it goes to the end of
  // their order, while those a large transaction wrote once leave the cache within the run bound, oldest
  // first, instead of holding its whole capacity until the file is closed. The ones that bound would push
  // out at once are not added at all. A page read apart stays as any page.
  int32_t skipped = 0;
  if (FRunCapacity > 0) {
    int32_t passing = 0;
    for (int32_t i = 0; i < dirty.Count(); ++i) passing += dirty.Items(i)->InRun ? 1 : 0;
    skipped = std::max(passing - FRunRoom, 0);
  }
  int32_t written = 0;
  try {
    for (; written < dirty.Count(); ++written) {
      TVDBPage* page = dirty.Items(written);
      if (!page->Dirty) RaiseNative(20085, u"Invalid page");
      if (page->UseCount > 0) RaiseNative(20086, u"Cannot write used page");
      WritePage(page);
      page->Dirty = false;
      // Another session may have read the stored version meanwhile; that copy is now stale.
      TVDBPage* stale = FSharedList->Find(page->PageNo);
      if (stale) {
        if (stale->UseCount == 0) {
          DropPage(FSharedList.get(), page->PageNo);
        } else {
          FSharedList->Delete(page->PageNo);
          stale->List = nullptr; // freed with its last release
        }
      }
      const bool passing = FRunCapacity > 0 && page->InRun;
      if (passing && skipped > 0) {
        --skipped;
        RunPageGone(page->PageNo);
        page->List = nullptr;
        delete page;
      } else if (FSharedList->Count() < FCapacity) {
        FSharedList->Add(page);
        page->List = FSharedList.get();
        if (passing) {
          page->RunSerial = ++FRunSerial;
          FRunPages.emplace_back(page->PageNo, page->RunSerial);
        }
      } else {
        page->List = nullptr;
        delete page;
      }
    }
  } catch (...) {
    // The pages written so far have left the dirty list; the failed one and the rest stay in it.
    for (int32_t i = 0; i < written; ++i) dirty.DeleteAt(0);
    throw;
  }
  dirty.Clear();
  if (FRunCapacity > 0 && FRunPages.size() > static_cast<size_t>(FRunRoom)) TrimRunPages();
  TrimBufferPool();
}

void TVDBPageManager::TrimBufferPool() noexcept {
  // A cache that bounds the pages passed once refills from their buffers as they leave: what a transaction
  // took goes back to the system, so that its commit leaves the process about as large as before it. One
  // without that bound may still fill up to its capacity from free buffers without touching fresh memory.
  if (!FBufferPool || FKeepBuffersBetweenApplies) return;
  const int64_t room = std::max<int64_t>(int64_t(FCapacity) - FSharedList->Count(), 0);
  // The heap the transaction's page objects and values took goes back with the buffers; only a file's
  // cache, which bounds its pages passed once, asks for that walk of the heap.
  if (FBufferPool->Trim((FRunCapacity > 0 ? 0 : size_t(room)) + kPopulateBuffers) && FRunCapacity > 0)
    GiveBackFreeHeap();
}

void TVDBPageManager::CancelSessionPages(int32_t session) {
  ++FGeneration;
  size_t index;
  if (!FindSessionInfo(session, index)) return;
  TVDBSessionPageInfo& info = *FSessions[index];
  TVDBSortedPageList& dirty = *info.DirtyList;
  while (dirty.Count() > 0) {
    TVDBPage* page = dirty.Items(0);
    if (!page->Dirty) RaiseNative(20087, u"Invalid index page");
    if (page->UseCount > 0) RaiseNative(20088, u"Cannot remove used page");
    dirty.DeleteAt(0);
    delete page;
  }
  dirty.Clear();
  auto& added = info.AddedPages;
  size_t done = 0;
  try {
    for (; done < added.size(); ++done) FreePage(added[done]);
  } catch (...) {
    added.erase(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(done));
    throw;
  }
  added.clear();
  info.RemovedPages.clear();
  TrimBufferPool();
}

} // namespace qzr
