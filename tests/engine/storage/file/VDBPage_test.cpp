// The page cache over a small in-memory store: session isolation, apply and cancel, trimming, type checks
// and the errors of the cache and of its sorted page lists.
#include "engine/storage/file/VDBPage.h"

#include "engine/storage/base/VDBExcept.h"
#include "platform/HeapRoom.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#endif

using namespace qzr;
using qzrtest::NativeCodeOf;

namespace {

// A store that keeps pages in a map and counts what the cache asks of it.
class TTestStore : public TVDBPageManager {
public:
  explicit TTestStore(int32_t capacity = 1000) {
    SetPageSizes(128, VDB_PAGE_HEADER_SIZE);
    SetCapacity(capacity);
  }
  ~TTestStore() override = default;

  void AllocatePage(TVDBPage* page) override {
    page->PageNo = NextNo++;
    page->AllocBuffer();
  }
  void FreePage(int32_t pageNo) override { Freed.push_back(pageNo); }
  bool ReadPage(TVDBPage* page) override {
    ++Reads[page->PageNo];
    if (FailRead.count(page->PageNo)) return false;
    if (ThrowRead.count(page->PageNo)) throw EVDBException::CreateNative(30446, u"checksum");
    if (!page->HasBuffer()) page->AllocBuffer();
    auto it = Stored.find(page->PageNo);
    if (it != Stored.end()) std::copy(it->second.begin(), it->second.end(), page->Buffer());
    page->ReadFlag = true;
    return true;
  }
  void WritePage(TVDBPage* page) override {
    ++Writes;
    Stored[page->PageNo].assign(page->Buffer(), page->Buffer() + PageSize());
  }
  bool ChecksPageStamps() const override { return StampChecks; }
  int32_t ReadPageStamp(int32_t pageNo) override { return GetI32Stored(pageNo, PH_STAMP); }

  // Puts a page straight into the store with a type and a first data byte.
  void Put(int32_t pageNo, uint16_t type, uint8_t firstByte, int32_t stamp = 1) {
    TVDBPage p(this);
    p.AllocBuffer();
    p.SetPageType(type);
    p.SetStamp(stamp);
    p.Data()[0] = firstByte;
    Stored[pageNo].assign(p.Buffer(), p.Buffer() + PageSize());
  }
  void ChangePageSize(uint16_t size) { SetPageSizes(size, VDB_PAGE_HEADER_SIZE); }
  int32_t GetI32Stored(int32_t pageNo, size_t offset) {
    auto& b = Stored.at(pageNo);
    return static_cast<int32_t>(b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | uint32_t(b[offset + 3]) << 24);
  }
  uint8_t StoredData(int32_t pageNo) { return Stored.at(pageNo)[VDB_PAGE_HEADER_SIZE]; }

  std::map<int32_t, std::vector<uint8_t>> Stored;
  std::map<int32_t, int> Reads;
  std::set<int32_t> FailRead, ThrowRead;
  std::vector<int32_t> Freed;
  int Writes = 0;
  int32_t NextNo = 100;
  bool StampChecks = false;
};

class PageCache : public ::testing::Test {
protected:
  void SetUp() override {
    for (int32_t n = 0; n < 10; ++n) Store.Put(n, 6, static_cast<uint8_t>(n));
  }
  TTestStore Store;
};

// Pages of a store under the numbers asked for, kept alive for a list that does not own them.
struct TLoosePages {
  TTestStore Store;
  std::vector<std::unique_ptr<TVDBPage>> All;
  TVDBPage* Make(int32_t n) {
    All.push_back(std::make_unique<TVDBPage>(&Store));
    All.back()->PageNo = n;
    return All.back().get();
  }
};

} // namespace

TEST_F(PageCache, SameSessionTwiceSharesOneObject) {
  TVDBPage* a = Store.GetPage(0, 3, false, 6);
  TVDBPage* b = Store.GetPage(0, 3, false, 6);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount, 2);
  EXPECT_TRUE(a->ReadFlag);
  Store.ReleasePage(a);
  EXPECT_TRUE(a->ReadFlag);
  Store.ReleasePage(b);
  EXPECT_EQ(a->UseCount, 0);
  EXPECT_FALSE(a->ReadFlag);
  EXPECT_EQ(Store.Reads[3], 1);
  EXPECT_EQ(Store.SharedList().Count(), 1);
}

TEST_F(PageCache, PageHeldByAnotherSessionIsRefused) {
  TVDBPage* a = Store.GetPage(1, 3, false, 6);
  EXPECT_EQ(NativeCodeOf([&] { Store.GetPage(2, 3, false, 6); }), 20090);
  Store.ReleasePage(a);
  TVDBPage* b = Store.GetPage(2, 3, false, 6);
  EXPECT_EQ(b, a);
  Store.ReleasePage(b);
  EXPECT_EQ(NativeCodeOf([&] { Store.GetPage(VDB_NO_SESSION, 3, false, 6); }), 20186);
}

TEST_F(PageCache, SessionsSeeOnlyTheirOwnChangesUntilApply) {
  TVDBPage* a = Store.GetPage(1, 4, false, 6);
  a->Data()[0] = 0xAA;
  a->Dirty = true;
  Store.ReleasePage(a);
  EXPECT_EQ(Store.SharedList().Count(), 0); // moved to session 1's dirty list
  ASSERT_EQ(Store.SessionInfo(1)->DirtyList->Count(), 1);

  TVDBPage* own = Store.GetPage(1, 4, false, 6);
  EXPECT_EQ(own, a);
  EXPECT_EQ(own->Data()[0], 0xAA);
  Store.ReleasePage(own);

  TVDBPage* other = Store.GetPage(2, 4, false, 6); // the stored version
  EXPECT_NE(other, a);
  EXPECT_EQ(other->Data()[0], 4);
  Store.ReleasePage(other);

  Store.ApplySessionPages(1);
  EXPECT_EQ(Store.StoredData(4), 0xAA);
  EXPECT_EQ(Store.SessionInfo(1)->DirtyList->Count(), 0);
  TVDBPage* after = Store.GetPage(2, 4, false, 6); // the written page replaced the stale copy
  EXPECT_EQ(after, a);
  EXPECT_EQ(after->Data()[0], 0xAA);
  EXPECT_FALSE(after->Dirty);
  EXPECT_EQ(Store.SharedList().Count(), 1);
  Store.ReleasePage(after);
}

TEST_F(PageCache, StaleCopyHeldDuringApplyIsNotServedAgain) {
  TVDBPage* a = Store.GetPage(1, 4, false, 6);
  a->Dirty = true;
  a->Data()[0] = 0x55;
  Store.ReleasePage(a);
  TVDBPage* held = Store.GetPage(2, 4, false, 6);
  Store.ApplySessionPages(1);
  EXPECT_EQ(Store.SharedList().Find(4), a);
  Store.ReleasePage(held); // the unlinked stale copy goes with its last release
  TVDBPage* again = Store.GetPage(2, 4, false, 6);
  EXPECT_EQ(again->Data()[0], 0x55);
  Store.ReleasePage(again);
}

TEST_F(PageCache, CancelDropsChangesAndFreesAddedPages) {
  TVDBPage* a = Store.GetPage(1, 5, false, 6);
  a->Data()[0] = 0x77;
  a->Dirty = true;
  Store.ReleasePage(a);
  TVDBPage* added = Store.AddPage(1, 9);
  int32_t addedNo = added->PageNo;
  Store.ReleasePage(added);
  Store.RemovePage(1, 7);
  Store.CancelSessionPages(1);
  EXPECT_EQ(Store.Freed, std::vector<int32_t>{addedNo});
  EXPECT_EQ(Store.SessionInfo(1)->DirtyList->Count(), 0);
  EXPECT_TRUE(Store.SessionInfo(1)->AddedPages.empty());
  EXPECT_TRUE(Store.SessionInfo(1)->RemovedPages.empty());
  int readsBefore = Store.Reads[5];
  TVDBPage* again = Store.GetPage(2, 5, false, 6);
  EXPECT_EQ(Store.Reads[5], readsBefore + 1);
  EXPECT_EQ(again->Data()[0], 5);
  Store.ReleasePage(again);
  Store.CancelSessionPages(42); // a session without an entry: nothing
}

TEST_F(PageCache, AddPageInitialisesAndReplacesCachedCopy) {
  Store.NextNo = 2;
  TVDBPage* cached = Store.GetPage(0, 2, false, 6);
  Store.ReleasePage(cached);
  ASSERT_EQ(Store.SharedList().Count(), 1);
  TVDBPage* p = Store.AddPage(0, 10);
  EXPECT_EQ(p->PageNo, 2);
  EXPECT_EQ(Store.SharedList().Count(), 0);
  EXPECT_EQ(p->GetPageType(), 10);
  EXPECT_GE(p->GetStamp(), 0);
  EXPECT_LT(p->GetStamp(), 0x3FFFFFFF);
  EXPECT_EQ(p->GetNextPage(), -1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p->Buffer()), 4), "VDBP");
  EXPECT_TRUE(p->Dirty);
  EXPECT_EQ(p->UseCount, 1);
  Store.ReleasePage(p);
  EXPECT_EQ(Store.SessionInfo(0)->AddedPages, std::vector<int32_t>{2});
  Store.ApplySessionPages(0);
  EXPECT_EQ(Store.Stored.at(2)[PH_TYPE], 10);
}

TEST_F(PageCache, ApplyFreesRemovedPagesAlsoWhenAddedInTheSameTransaction) {
  TVDBPage* p = Store.AddPage(3, 10);
  int32_t n = p->PageNo;
  Store.ReleasePage(p);
  Store.RemovePage(3, n);
  Store.ApplySessionPages(3);
  EXPECT_EQ(Store.Freed, std::vector<int32_t>{n});
  EXPECT_EQ(Store.Writes, 0);
  EXPECT_EQ(Store.SharedList().Find(n), nullptr);
  EXPECT_TRUE(Store.SessionInfo(3)->AddedPages.empty());
}

TEST_F(PageCache, ApplyAndCancelRefuseUsedPages) {
  TVDBPage* shared = Store.GetPage(1, 1, false, 6);
  Store.RemovePage(1, 8); // gives the session an entry and work to do
  EXPECT_EQ(NativeCodeOf([&] { Store.ApplySessionPages(1); }), 20152);
  Store.ReleasePage(shared);

  TVDBPage* added = Store.AddPage(1, 10);
  EXPECT_EQ(NativeCodeOf([&] { Store.ApplySessionPages(1); }), 20086);
  EXPECT_EQ(NativeCodeOf([&] { Store.CancelSessionPages(1); }), 20088);
  Store.ReleasePage(added);
  added->Dirty = false;
  EXPECT_EQ(NativeCodeOf([&] { Store.ApplySessionPages(1); }), 20085);
  EXPECT_EQ(NativeCodeOf([&] { Store.CancelSessionPages(1); }), 20087);
  added->Dirty = true;
  EXPECT_EQ(NativeCodeOf([&] { Store.CheckNoUncommittedPages(); }), 20097);
  Store.ApplySessionPages(1);
  EXPECT_EQ(NativeCodeOf([&] { Store.CheckNoUncommittedPages(); }), 0);
}

TEST_F(PageCache, TypeChecksOnlyOnRead) {
  struct Row {
    uint16_t expected;
    bool suspended;
    int32_t code;
  };
  for (Row r : {Row{6, false, 0}, Row{255, false, 0}, Row{7, false, 20153}, Row{7, true, 0}}) {
    TTestStore s;
    s.Put(1, 6, 0);
    s.SetPageChecksSuspended(r.suspended);
    int32_t code = NativeCodeOf([&] { s.ReleasePage(s.GetPage(0, 1, false, r.expected)); });
    EXPECT_EQ(code, r.code) << r.expected << " " << r.suspended;
  }
  // A page already cached is handed out without the check.
  TVDBPage* p = Store.GetPage(0, 1, false, 6);
  Store.ReleasePage(p);
  EXPECT_EQ(Store.GetPage(0, 1, false, 9), p);
  Store.ReleasePage(p);
}

TEST_F(PageCache, FailedReadsLeaveNothingBehind) {
  Store.FailRead.insert(2);
  Store.ThrowRead.insert(3);
  EXPECT_EQ(NativeCodeOf([&] { Store.GetPage(0, 2, false, 6); }), 20299);
  EXPECT_EQ(NativeCodeOf([&] { Store.GetPage(0, 3, false, 6); }), 30446);
  EXPECT_EQ(NativeCodeOf([&] { Store.GetPage(0, 4, false, 7); }), 20153);
  EXPECT_EQ(Store.SharedList().Count(), 0);
  // Each fetch asks the store again instead of serving an unchecked copy.
  EXPECT_EQ(NativeCodeOf([&] { Store.GetPage(0, 3, false, 6); }), 30446);
  EXPECT_EQ(Store.Reads[3], 2);
  EXPECT_EQ(NativeCodeOf([&] { Store.GetPage(0, 4, false, 7); }), 20153);
  EXPECT_EQ(Store.Reads[4], 2);
  Store.ThrowRead.clear();
  Store.ReleasePage(Store.GetPage(0, 3, false, 6));
}

TEST_F(PageCache, TrimsLeastRecentlyReleasedCleanPages) {
  TTestStore s(3);
  for (int32_t n = 0; n < 6; ++n) s.Put(n, 6, 0);
  TVDBPage* held = s.GetPage(0, 0, false, 6);
  for (int32_t n : {1, 2, 3, 4, 5}) s.ReleasePage(s.GetPage(0, n, false, 6));
  // Page 0 is in use and stays above the capacity; 1 and 2 were least recently released.
  EXPECT_EQ(s.SharedList().Count(), 3);
  EXPECT_NE(s.SharedList().Find(0), nullptr);
  EXPECT_EQ(s.SharedList().Find(1), nullptr);
  EXPECT_EQ(s.SharedList().Find(2), nullptr);
  EXPECT_NE(s.SharedList().Find(5), nullptr);
  s.ReleasePage(held);
  // Touching 0 on release makes 3 the oldest: the count stays at capacity.
  EXPECT_EQ(s.SharedList().Count(), 3);
}

TEST_F(PageCache, CapacityZeroKeepsNothing) {
  TTestStore s(0);
  s.Put(1, 6, 0);
  s.ReleasePage(s.GetPage(0, 1, false, 6));
  EXPECT_EQ(s.SharedList().Count(), 0);
  TVDBPage* p = s.AddPage(0, 10);
  s.ReleasePage(p);
  s.ApplySessionPages(0);
  EXPECT_EQ(s.SharedList().Count(), 0);
  EXPECT_EQ(s.Writes, 1);
}

TEST(PageCacheCapacity, FromFreeMemory) {
  EXPECT_EQ(TVDBPageManager::CapacityForFreeMemory(65536000), 1000);
  EXPECT_EQ(TVDBPageManager::CapacityForFreeMemory(int64_t(1) << 40), 1000);
  EXPECT_EQ(TVDBPageManager::CapacityForFreeMemory(65535), 0);
  EXPECT_EQ(TVDBPageManager::CapacityForFreeMemory(655360), 10);
  EXPECT_EQ(TVDBPageManager::CapacityForFreeMemory(-1), 0);
}

TEST_F(PageCache, CheckChangesRereadsPagesRewrittenElsewhere) {
  Store.StampChecks = true;
  TVDBPage* p = Store.GetPage(0, 1, true, 6);
  Store.ReleasePage(p);
  Store.ReleasePage(Store.GetPage(0, 1, true, 6)); // same stamp: no read
  EXPECT_EQ(Store.Reads[1], 1);
  Store.Put(1, 6, 0x42, 2); // another process wrote it
  TVDBPage* q = Store.GetPage(0, 1, true, 6);
  EXPECT_EQ(Store.Reads[1], 2);
  EXPECT_EQ(q->Data()[0], 0x42);
  Store.ReleasePage(q);
  Store.Put(1, 6, 0x43, VDB_INVALID_STAMP); // a failed stamp read poisons the cached stamp
  q = Store.GetPage(0, 1, true, 6);
  EXPECT_EQ(q->GetStamp(), VDB_INVALID_STAMP);
  EXPECT_EQ(q->Data()[0], 0x42);
  Store.ReleasePage(q);
  Store.ReleasePage(Store.GetPage(0, 1, false, 6)); // without check changes nothing is read
  EXPECT_EQ(Store.Reads[1], 2);
}

TEST(PageBuffer, ResizeAndTableStates) {
  TTestStore s;
  TVDBPage p(&s);
  EXPECT_EQ(NativeCodeOf([&] { p.ResizeBuffer(200); }), 20038);
  p.AllocBuffer();
  EXPECT_EQ(NativeCodeOf([&] { p.ResizeBuffer(127); }), 20039);
  p.Data()[0] = 9;
  p.ResizeBuffer(200);
  EXPECT_EQ(p.BufferSize(), 200u);
  EXPECT_EQ(p.Data()[0], 9);

  std::vector<uint8_t> block(128, 0x11);
  TVDBPage q(&s);
  q.SetExternalBuffer(block.data(), block.size());
  EXPECT_FALSE(q.OwnsBuffer());
  q.ResizeBuffer(256);
  EXPECT_TRUE(q.OwnsBuffer());
  EXPECT_EQ(q.Buffer()[127], 0x11);
  EXPECT_EQ(q.Buffer()[128], 0);

  int32_t state = 0;
  EXPECT_FALSE(p.GetTableState(0, state));
  p.SetTableState(3, 17);
  EXPECT_TRUE(p.GetTableState(3, state));
  EXPECT_EQ(state, 17);
  EXPECT_FALSE(p.GetTableState(1, state)); // grown but not valid
  EXPECT_FALSE(p.GetTableState(99, state));
  p.SetTableState(VDB_INTERNAL_SESSION, 5);
  EXPECT_TRUE(p.GetTableState(VDB_INTERNAL_SESSION, state));
  EXPECT_EQ(state, 5);
}

TEST(PageBuffer, ACacheThatKeepsTrimmingReadsIntoTheBuffersOfThePagesItTrimmed) {
  TTestStore s(3);
  for (int32_t n = 0; n < 200; ++n) s.Put(n, 6, static_cast<uint8_t>(n));
  for (int32_t n = 0; n < 200; ++n) {
    TVDBPage* p = s.GetPage(0, n, false, 6);
    EXPECT_EQ(p->Data()[0], static_cast<uint8_t>(n));
    s.ReleasePage(p);
  }
  // The three pages the list keeps hold buffers; every other read took a buffer a trimmed page gave back,
  // so the pool never needed more than its first block.
  ASSERT_NE(s.BufferPool(), nullptr);
  EXPECT_EQ(s.BufferPool()->LiveCount(), 3u);
  EXPECT_EQ(s.BufferPool()->BlockCount(), 1u);
  EXPECT_EQ(s.BufferPool()->LiveCount() + s.BufferPool()->FreeCount(), 8u);
}

// A transaction's pages leave the cache at its apply. Their buffers go back to the system, unless the
// cache was told that batch after batch of like size follows (a bulk load): then the next batch takes the
// same buffers, none of them fresh memory, and the pool grows no further.
TEST(PageBuffer, BuffersOfAnAppliedBatchGoBackToTheSystemUnlessTheCacheKeepsThemForTheNext) {
  constexpr int32_t kBatch = 600; // 2.4 MB of 4 KB pages: past the megabyte below which nothing goes back
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "given back");
    TTestStore s(4);
    s.ChangePageSize(4096);
    s.SetKeepBuffersBetweenApplies(keep);
    size_t blocks = 0;
    for (int batch = 0; batch < 3; ++batch) {
      for (int32_t i = 0; i < kBatch; ++i) s.ReleasePage(s.AddPage(1, 10));
      s.ApplySessionPages(1);
      ASSERT_NE(s.BufferPool(), nullptr);
      if (keep) {
        EXPECT_GE(s.BufferPool()->ResidentFreeCount(), size_t(kBatch - 4));
        if (batch == 0) blocks = s.BufferPool()->BlockCount();
        EXPECT_EQ(s.BufferPool()->BlockCount(), blocks) << "batch " << batch;
      } else {
        EXPECT_LT(s.BufferPool()->ResidentFreeCount(), size_t(kBatch / 4));
      }
    }
  }
}

TEST(PageBuffer, APoolGrowsInBlocksFourTimesLargerThenInHugeBlocksAndServesGivenBuffersFirst) {
  // Sizes whose buffers do not fall on word boundaries link their free buffers all the same.
  for (size_t size : {size_t{4096}, size_t{4097}, size_t{65535}}) {
    SCOPED_TRACE(size);
    TVDBPageBufferPool pool(size);
    std::vector<TVDBPageBuffer> taken;
    std::set<uint8_t*> seen;
    std::vector<size_t> blocksAfter;
    for (int i = 0; i < 200; ++i) {
      taken.push_back(pool.Take());
      std::memset(taken.back().get(), i & 0xFF, size); // each buffer is its own: ASan sees any overlap
      EXPECT_TRUE(seen.insert(taken.back().get()).second);
      blocksAfter.push_back(pool.BlockCount());
    }
    for (int i = 0; i < 200; ++i) EXPECT_EQ(taken[size_t(i)][size - 1], i & 0xFF);
    EXPECT_EQ(pool.LiveCount(), 200u);
    if (size == 4096) {
      // 8, 32 and 128 buffers, then a 2 MB block of 512.
      EXPECT_EQ(blocksAfter[7], 1u);
      EXPECT_EQ(blocksAfter[8], 2u);
      EXPECT_EQ(blocksAfter[39], 2u);
      EXPECT_EQ(blocksAfter[40], 3u);
      EXPECT_EQ(blocksAfter[167], 3u);
      EXPECT_EQ(blocksAfter[168], 4u);
      EXPECT_EQ(pool.FreeCount(), 168u + 512u - 200u);
    }
    uint8_t* given = taken[57].get();
    taken[57].reset();
    EXPECT_EQ(pool.LiveCount(), 199u);
    const size_t blocks = pool.BlockCount();
    TVDBPageBuffer again = pool.Take();
    EXPECT_EQ(again.get(), given);
    EXPECT_EQ(pool.BlockCount(), blocks);
  }
}

#if defined(__linux__)
// Which of the system pages lying wholly inside [begin, end) are resident.
std::vector<bool> Residency(const uint8_t* begin, const uint8_t* end) {
  const size_t page = 4096;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~uintptr_t{page - 1};
  const uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~uintptr_t{page - 1};
  if (to <= from) return {};
  std::vector<unsigned char> in((to - from) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return {};
  std::vector<bool> resident;
  for (unsigned char c : in) resident.push_back((c & 1) != 0);
  return resident;
}

bool AllOf(const std::vector<bool>& v, bool value) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [&](bool b) { return b == value; });
}

TEST(PageBuffer, ASmallBlockIsMadeResidentAFewBuffersAheadOfTheCuttingNotWhole) {
  if (qzrtest::kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's heap decides what is resident";
  // A kernel without the advice leaves the pool as it was; there is nothing to see then.
  void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool supported = madvise(probe, 4096, 23 /* populate for writing */) == 0;
  munmap(probe, 4096);
  if (!supported) GTEST_SKIP() << "the kernel cannot populate memory ahead";
  // Blocks of this size come untouched from the system or from heap given back to it (rather than from a
  // heap that earlier cases left resident), on small pages: a huge page would make a block's neighbours
  // resident with it.
  const size_t size = 16384;
  ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 64 * 1024), 1);
  malloc_trim(0);
  const int hugeWas = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  {
    TVDBPageBufferPool pool(size);
    std::vector<TVDBPageBuffer> taken;
    for (int i = 0; i < 9; ++i) taken.push_back(pool.Take()); // the whole first block and one of the second
    ASSERT_EQ(pool.BlockCount(), 2u);
    uint8_t* second = taken[8].get(); // the start of a 32-buffer block
    // The buffer taken and the seven after it are resident before anyone writes to them; the rest is not.
    EXPECT_TRUE(AllOf(Residency(second, second + 8 * size), true));
    EXPECT_TRUE(AllOf(Residency(second + 8 * size, second + 32 * size), false));
    for (int i = 0; i < 8; ++i) taken.push_back(pool.Take());
    EXPECT_TRUE(AllOf(Residency(second, second + 16 * size), true));
    EXPECT_TRUE(AllOf(Residency(second + 16 * size, second + 32 * size), false));
    // A buffer given back serves the next take without making more of the block resident.
    taken.pop_back();
    taken.push_back(pool.Take());
    EXPECT_TRUE(AllOf(Residency(second + 16 * size, second + 32 * size), false));
  }
  prctl(PR_SET_THP_DISABLE, hugeWas > 0 ? 1 : 0, 0, 0, 0);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}
#endif

#if defined(__linux__)
// A file's cache asks for huge pages from its first buffer on; a process or system without them gets the
// small blocks every other cache starts with.
TEST(PageBuffer, APoolThatStartsOnHugePagesCutsItsFirstBufferFromAHugeBlockWhereTheSystemGivesThem) {
  const size_t size = 4096, huge = size_t{2} << 20;
  const int hugeWas = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
  for (bool turnedOff : {false, true}) {
    prctl(PR_SET_THP_DISABLE, turnedOff ? 1 : 0, 0, 0, 0);
    const bool given = HugePagesOnRequest();
    if (turnedOff) {
      EXPECT_FALSE(given);
    }
    for (bool startHuge : {false, true}) {
      SCOPED_TRACE(std::string(turnedOff ? "huge pages off" : "system setting") + (startHuge ? ", huge start" : ""));
      TVDBPageBufferPool pool(size, startHuge);
      EXPECT_EQ(pool.StartsOnHugePages(), startHuge);
      std::vector<TVDBPageBuffer> taken;
      taken.push_back(pool.Take());
      std::memset(taken.back().get(), 1, size);
      ASSERT_EQ(pool.BlockCount(), 1u);
      if (startHuge && given) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(taken.back().get()) % huge, 0u);
        EXPECT_EQ(pool.FreeCount(), huge / size - 1);
        // Past it the pool grows as a small start does, so that a cache holding a few more pages does not
        // hold a whole further huge page.
        while (pool.BlockCount() == 1) taken.push_back(pool.Take());
        EXPECT_EQ(pool.FreeCount(), 7u);
      } else {
        EXPECT_EQ(pool.FreeCount(), 7u);
      }
    }
  }
  prctl(PR_SET_THP_DISABLE, hugeWas > 0 ? 1 : 0, 0, 0, 0);
}
#endif

TEST(PageBuffer, APageHeldAcrossAPageSizeChangeKeepsItsBufferAndGivesItBack) {
  TTestStore s;
  TVDBPage held(&s);
  held.AllocBuffer();
  held.Data()[0] = 7;
  s.ChangePageSize(256);
  TVDBPage fresh(&s);
  fresh.AllocBuffer();
  EXPECT_EQ(fresh.BufferSize(), 256u);
  EXPECT_EQ(s.BufferPool()->BufferSize(), 256u);
  EXPECT_EQ(held.BufferSize(), 128u);
  EXPECT_EQ(held.Data()[0], 7);
  std::memset(fresh.Buffer(), 0x5A, 256);
  EXPECT_EQ(held.Data()[0], 7);
  held.FreeBuffer(); // into the pool of its own size, not the new one
  EXPECT_EQ(s.BufferPool()->LiveCount(), 1u);
  TVDBPage next(&s);
  next.AllocBuffer();
  EXPECT_EQ(next.BufferSize(), 256u);
  EXPECT_EQ(next.Buffer()[255], 0);
}

TEST(SortedPageList, OrderStampsAndErrors) {
  TLoosePages pages;
  TVDBSortedPageList list;
  EXPECT_EQ(NativeCodeOf([&] { list.Delete(1); }), 20165);
  EXPECT_EQ(list.Find(5), nullptr); // a list that never held a page
  for (int32_t n : {5, 1, 9, 3}) list.Add(pages.Make(n));
  EXPECT_EQ(list.Find(5), pages.All[0].get());
  EXPECT_EQ(list.Capacity(), 2000); // the grow step doubles before its first use
  ASSERT_EQ(list.Count(), 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(list.Keys(i), std::vector<int32_t>({1, 3, 5, 9})[i]);
  EXPECT_EQ(list.Search(4), 2);
  EXPECT_EQ(list.Search(10), 4);
  EXPECT_EQ(list.IndexOf(4), -1);
  EXPECT_EQ(list.GetLRUPage()->PageNo, 5); // added first
  EXPECT_EQ(list.GetNextLRUPage()->PageNo, 1);
  list.Touch(pages.All[2].get()); // 9 is now the most recent
  EXPECT_EQ(list.GetLRUPage()->PageNo, 5);
  EXPECT_EQ(list.GetNextLRUPage()->PageNo, 1);
  EXPECT_EQ(list.GetNextLRUPage()->PageNo, 3);
  EXPECT_EQ(list.GetNextLRUPage()->PageNo, 9);
  EXPECT_EQ(list.GetNextLRUPage(), nullptr);
  EXPECT_EQ(NativeCodeOf([&] { list.Delete(4); }), 20166);
  TVDBPage stranger(&pages.Store);
  stranger.PageNo = 77;
  EXPECT_EQ(NativeCodeOf([&] { list.Touch(&stranger); }), 20167);
  list.Delete(3);
  list.Delete(1);
  list.Delete(9);
  EXPECT_EQ(NativeCodeOf([&] { list.Delete(4); }), 20166); // a single element is checked too
  list.Delete(5);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetLRUPage(), nullptr);
  EXPECT_EQ(list.Find(5), nullptr);
}

TEST(SortedPageList, GrowsAndShrinksInSteps) {
  TLoosePages pages;
  TVDBSortedPageList list;
  for (int32_t n = 0; n < 2001; ++n) list.Add(pages.Make(n));
  EXPECT_EQ(list.Capacity(), 6000); // 2000, then + 4000
  for (int32_t n = 2000; n >= 10; --n) list.Delete(n);
  EXPECT_LT(list.Capacity(), 6000);
  EXPECT_GE(list.Capacity(), list.Count());
  for (int32_t n = 0; n < 10; ++n) EXPECT_EQ(list.Find(n), pages.All[static_cast<size_t>(n)].get());
  list.SetCount(0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(SortedPageList, LeastRecentlyUsedOrderMatchesAFullScan) {
  // Random adds, touches, deletes, clears and searches against the definition: the smallest stamp, then
  // the smallest stamp above the last one returned.
  TTestStore s;
  std::map<int32_t, std::unique_ptr<TVDBPage>> pages;
  TVDBSortedPageList list;
  std::mt19937 random(7);
  int64_t last = 0;
  auto scan = [&](bool next) -> TVDBPage* {
    TVDBPage* best = nullptr;
    int64_t bestStamp = 0;
    for (int32_t i = 0; i < list.Count(); ++i)
      if ((!next || list.Stamps(i) > last) && (!best || list.Stamps(i) < bestStamp)) {
        best = list.Items(i);
        bestStamp = list.Stamps(i);
      }
    if (best) last = bestStamp;
    return best;
  };
  for (int step = 0; step < 20000; ++step) {
    int32_t n = static_cast<int32_t>(random() % 64);
    switch (random() % 8) {
    case 0:
    case 1:
      if (!pages.count(n)) {
        pages[n] = std::make_unique<TVDBPage>(&s);
        pages[n]->PageNo = n;
        list.Add(pages[n].get());
      }
      break;
    case 2:
    case 3:
      if (pages.count(n)) list.Touch(pages[n].get());
      break;
    case 4:
      if (pages.count(n)) {
        list.Delete(n);
        pages.erase(n);
      }
      break;
    case 5:
      if (random() % 50 == 0) {
        list.Clear();
        pages.clear();
      }
      break;
    case 6: {
      TVDBPage* expected = scan(false);
      ASSERT_EQ(list.GetLRUPage(), expected) << step;
      break;
    }
    default: {
      TVDBPage* expected = scan(true);
      ASSERT_EQ(list.GetNextLRUPage(), expected) << step;
    }
    }
  }
}

TEST(SortedPageList, TheRecencyWalkGoesOnAfterThePageLastAnsweredLeavesOrMoves) {
  // A trim answers the oldest page, drops it (or finds it held) and asks for the next; the page answered
  // last may have gone or been touched in between, and shrinking the count drops pages from the order.
  TLoosePages pages;
  TVDBSortedPageList list;
  for (int32_t n : {40, 10, 30, 20, 50}) list.Add(pages.Make(n)); // recency: 40 10 30 20 50
  auto pageNo = [](TVDBPage* p) { return p ? p->PageNo : -1; };
  EXPECT_EQ(pageNo(list.GetLRUPage()), 40);
  list.Delete(40); // the page answered last goes
  EXPECT_EQ(pageNo(list.GetNextLRUPage()), 10);
  EXPECT_EQ(pageNo(list.GetNextLRUPage()), 30);
  list.Touch(pages.All[2].get()); // 30, answered last, becomes the most recent: 10 20 50 30
  EXPECT_EQ(pageNo(list.GetNextLRUPage()), 20);
  list.Delete(10); // an older page than the one answered last goes: 20 50 30
  EXPECT_EQ(pageNo(list.GetNextLRUPage()), 50);
  EXPECT_EQ(pageNo(list.GetNextLRUPage()), 30);
  EXPECT_EQ(list.GetNextLRUPage(), nullptr);
  EXPECT_EQ(pageNo(list.GetLRUPage()), 20);
  list.Touch(pages.All[3].get()); // 50 30 20
  list.Touch(pages.All[4].get()); // 30 20 50
  EXPECT_EQ(pageNo(list.GetLRUPage()), 30);
  EXPECT_EQ(pageNo(list.GetNextLRUPage()), 20);
  EXPECT_EQ(pageNo(list.GetNextLRUPage()), 50);
  ASSERT_EQ(list.Count(), 3); // keys 20 30 50
  list.SetCount(2);           // 50 is gone, from the order too
  EXPECT_EQ(list.Find(50), nullptr);
  EXPECT_EQ(pageNo(list.GetLRUPage()), 30);
  EXPECT_EQ(pageNo(list.GetNextLRUPage()), 20);
  EXPECT_EQ(list.GetNextLRUPage(), nullptr);
  EXPECT_LT(list.Stamps(1), list.Stamps(0)); // 30 (index 1) is older than 20 (index 0)
}

TEST(SortedPageList, APageIsFoundByItsOwnEntryWhateverMovedSinceItWasLastFound) {
  // Find and Add note where the page stands; adds and deletes before it move it, another list has it
  // elsewhere, and a page whose number changed is no longer the list's.
  TLoosePages pages;
  TVDBSortedPageList list, other;
  TVDBPage* p10 = pages.Make(10);
  TVDBPage* p20 = pages.Make(20);
  TVDBPage* p30 = pages.Make(30);
  for (TVDBPage* p : {p10, p20, p30}) list.Add(p);
  EXPECT_EQ(list.Find(30), p30);
  EXPECT_EQ(list.IndexOfPage(p30), 2);
  TVDBPage* p5 = pages.Make(5);
  list.Add(p5); // 5 10 20 30: 30 moved to 3
  EXPECT_EQ(list.IndexOfPage(p30), 3);
  EXPECT_EQ(list.Find(20), p20);
  list.Delete(5); // 10 20 30: 20 moved from 2 to 1
  EXPECT_EQ(list.IndexOfPage(p20), 1);
  list.Touch(p10);
  list.Touch(p20); // recency: 30 10 20
  EXPECT_EQ(list.GetLRUPage(), p30);
  EXPECT_EQ(list.GetNextLRUPage(), p10);
  EXPECT_EQ(list.GetNextLRUPage(), p20);
  // A copy under the same number is not the page, wherever the page's note points.
  TVDBPage* copy = pages.Make(20);
  copy->ListIndex = 1;
  EXPECT_EQ(list.IndexOfPage(copy), -1);
  EXPECT_EQ(NativeCodeOf([&] { list.Touch(copy); }), 20167);
  // Another list with the page at another index.
  TVDBPage* p1 = pages.Make(1);
  other.Add(p1);
  other.Add(p30); // p30 notes index 1 of the other list
  EXPECT_EQ(list.IndexOfPage(p30), 2);
  EXPECT_EQ(other.IndexOfPage(p30), 1);
  // A page renumbered behind the list's back is not found under either number.
  EXPECT_EQ(list.Find(10), p10);
  p10->PageNo = 11;
  EXPECT_EQ(list.IndexOfPage(p10), -1);
  EXPECT_EQ(NativeCodeOf([&] { list.Touch(p10); }), 20167);
  p10->PageNo = 10;
  EXPECT_EQ(list.IndexOfPage(p10), 0);
}

TEST(SortedPageList, RepeatedLookupsAnswerWhatTheListHoldsNow) {
  // Numbers that share a remembered lookup (1024 apart), pages that leave and come back under the same
  // number, a cleared list and a shrunk one: every lookup answers the list's current page or none.
  TLoosePages pages;
  TVDBSortedPageList list;
  TVDBPage* a = pages.Make(7);
  TVDBPage* b = pages.Make(7 + 1024);
  TVDBPage* c = pages.Make(7 + 2048);
  list.Add(a);
  list.Add(b);
  EXPECT_EQ(list.Find(7), a);
  EXPECT_EQ(list.Find(7 + 1024), b);
  EXPECT_EQ(list.Find(7 + 2048), nullptr);
  EXPECT_EQ(list.Find(7), a);
  list.Delete(7);
  EXPECT_EQ(list.Find(7), nullptr);
  TVDBPage* a2 = pages.Make(7); // another page under the number that left
  list.Add(c);            // takes the node the old page had
  EXPECT_EQ(list.Find(7), nullptr);
  EXPECT_EQ(list.Find(7 + 2048), c);
  list.Add(a2);
  EXPECT_EQ(list.Find(7), a2);
  EXPECT_EQ(NativeCodeOf([&] { list.Touch(a); }), 20167); // the old page is not the list's any longer
  list.Touch(a2);
  list.Touch(b); // recency: c a2 b
  EXPECT_EQ(list.GetLRUPage(), c);
  EXPECT_EQ(list.GetNextLRUPage(), a2);
  EXPECT_EQ(list.GetNextLRUPage(), b);
  list.SetCount(1); // keys 7, 1031, 2055: only 7 stays
  EXPECT_EQ(list.Find(7), a2);
  EXPECT_EQ(list.Find(7 + 1024), nullptr);
  EXPECT_EQ(list.Find(7 + 2048), nullptr);
  EXPECT_EQ(NativeCodeOf([&] { list.Touch(b); }), 20167);
  list.Clear();
  EXPECT_EQ(list.Find(7), nullptr);
  list.Add(b);
  EXPECT_EQ(list.Find(7), nullptr);
  EXPECT_EQ(list.Find(7 + 1024), b);
  EXPECT_EQ(list.GetLRUPage(), b);
}

// A store that gives a new page no number (it has none left) makes AddPage fail; the page object goes with
// the error, so nothing of it is left in the session's lists.
TEST(PageCacheErrors, AddPageWithoutANumberFromTheStore) {
  class TFullStore : public TTestStore {
  public:
    void AllocatePage(TVDBPage* page) override { page->AllocBuffer(); }
  };
  TFullStore store;
  auto e = qzrtest::CaughtVDB([&] { store.AddPage(1, 6); });
  EXPECT_EQ(e.NativeError(), 20064);
  EXPECT_EQ(e.Message(), u"Invalid page number - Native error: 20064");
  ASSERT_NE(store.SessionInfo(1), nullptr);
  EXPECT_EQ(store.SessionInfo(1)->DirtyList->Count(), 0);
  EXPECT_TRUE(store.SessionInfo(1)->AddedPages.empty());
  store.ApplySessionPages(1);
  EXPECT_EQ(store.Writes, 0);
}

// Adds and deletes at every position, with the trimming pattern of a sequential reader (delete the lowest,
// add a highest) among them, against a sorted set: order, lookups and counts stay exact while the front
// of the list wanders and is compacted.
TEST(SortedPageList, FrontAndBackMovesKeepTheOrder) {
  TTestStore s;
  std::map<int32_t, std::unique_ptr<TVDBPage>> pages;
  TVDBSortedPageList list;
  std::mt19937 random(21);
  int32_t next = 0;
  auto add = [&](int32_t n) {
    if (pages.count(n)) return;
    auto p = std::make_unique<TVDBPage>(&s);
    p->PageNo = n;
    list.Add(p.get());
    pages.emplace(n, std::move(p));
  };
  auto remove = [&](int32_t n) {
    list.Delete(n);
    pages.erase(n);
  };
  for (int step = 0; step < 60000; ++step) {
    switch (random() % 6) {
    case 0:
    case 1: // a sequential reader: one new highest page, and the lowest goes when the list is full
      add(next++);
      if (list.Count() > 1000) remove(pages.begin()->first);
      break;
    case 2:
      add(static_cast<int32_t>(random() % (next + 1)));
      break;
    case 3:
      if (!pages.empty()) remove(std::next(pages.begin(), static_cast<long>(random() % pages.size()))->first);
      break;
    case 4:
      if (!pages.empty()) remove(std::prev(pages.end())->first);
      break;
    default:
      if (random() % 500 == 0) {
        list.Clear();
        pages.clear();
      }
      break;
    }
    ASSERT_EQ(list.Count(), static_cast<int32_t>(pages.size())) << step;
    ASSERT_GE(list.Capacity(), list.Count());
    if (step % 97 == 0) {
      int32_t i = 0;
      for (const auto& [n, p] : pages) {
        ASSERT_EQ(list.Keys(i), n) << step;
        ASSERT_EQ(list.Items(i), p.get()) << step;
        ++i;
      }
      int32_t probe = static_cast<int32_t>(random() % (next + 2));
      ASSERT_EQ(list.Find(probe), pages.count(probe) ? pages[probe].get() : nullptr);
    }
  }
}

namespace {

// A store whose count lives elsewhere (as a database file's header does) and is read only on request.
class TCountedStore : public TTestStore {
public:
  int32_t GetPageCount() override {
    ++CountReads;
    FPageCount = StoredCount;
    return FPageCount;
  }
  int32_t StoredCount = 0;
  int CountReads = 0;
};

} // namespace

TEST(VDBPageManager, PageNumbersAreCheckedAgainstTheCountLastSeenAndReadAgainOnlyPastIt) {
  TCountedStore s;
  s.StoredCount = 10;
  EXPECT_EQ(s.LastPageCount(), 0);
  EXPECT_TRUE(s.IsPageInStore(3)); // past the count seen (none yet): read
  EXPECT_EQ(s.CountReads, 1);
  for (int32_t p : {0, 5, 9}) EXPECT_TRUE(s.IsPageInStore(p));
  EXPECT_FALSE(s.IsPageInStore(-1));
  EXPECT_EQ(s.CountReads, 1);
  EXPECT_FALSE(s.IsPageInStore(10)); // past it: read again, still outside
  EXPECT_EQ(s.CountReads, 2);
  s.StoredCount = 20; // the file grew
  EXPECT_TRUE(s.IsPageInStore(15));
  EXPECT_EQ(s.CountReads, 3);
  EXPECT_EQ(s.LastPageCount(), 20);
}
