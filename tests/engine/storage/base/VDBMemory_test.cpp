#include "engine/storage/base/VDBMemory.h"

#include "engine/storage/base/VDBExcept.h"
#include "platform/MemoryStatus.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <limits>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace qzr;
using qzrtest::CaughtVDB;

namespace {

std::u16string Native(const char16_t* text, int code) {
  return EVDBException::CreateNative(code, text).Message();
}

} // namespace

TEST(VDBMemory, BlockLayoutHeaderDataAndGuard) {
  TVDBMemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.GetMem(1));
  p[0] = 0x5A;
  const uint8_t expected[14] = {1, 0, 0, 0, 0, 0xAC, 0xCC, 0xCA, 0xAC, 0x5A, 0xCE, 0xAC, 0xCE, 0xAC};
  EXPECT_EQ(std::memcmp(p - 9, expected, sizeof expected), 0);
  EXPECT_EQ(mm.GetMemSize(p), 1);
  EXPECT_EQ(mm.GetBytesInUse(), 1);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.GetBytesInUse(), 0);
}

TEST(VDBMemory, RefusedSizes) {
  TVDBMemoryManager mm;
  auto zero = CaughtVDB([&] { mm.GetMem(0); });
  EXPECT_EQ(zero.NativeError(), 30286);
  EXPECT_EQ(zero.Message(), Native(u"Cannot allocate 0 bytes", 30286));

  // The header keeps 32 bits of size: negative sizes and blocks of 2 GiB or more cannot be described.
  for (int64_t size : {int64_t(-5), int64_t(std::numeric_limits<int32_t>::max()) - 12, int64_t(1) << 40}) {
    auto e = CaughtVDB([&] { mm.GetMem(size); });
    EXPECT_EQ(e.NativeError(), 30015) << size;
    EXPECT_EQ(e.Message(), u"GetMem error: Integer overflow - Native error: 30015") << size;
  }
  EXPECT_EQ(mm.GetBytesInUse(), 0);
}

TEST(VDBMemory, OverrunIsReportedAfterTheBlockIsFreed) {
  TVDBMemoryManager mm;
  void* keep = mm.GetMem(8);
  auto* p = static_cast<uint8_t*>(mm.GetMem(16));
  p[16] = 0; // one byte past the end
  auto e = CaughtVDB([&] { mm.FreeAndNillMem(p); });
  EXPECT_EQ(e.NativeError(), 30137);
  EXPECT_EQ(e.Message(), Native(u"Memory overrun detected", 30137));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.GetBytesInUse(), 8);
  mm.FreeAndNillMem(keep);
}

TEST(VDBMemory, ForeignPointersAreRefusedAndNothingIsFreed) {
  TVDBMemoryManager mm;
  auto* block = static_cast<uint8_t*>(mm.GetMem(32));
  auto heap = std::make_unique<uint8_t[]>(32);
  uint8_t stack[32] = {};
  void* freed = mm.GetMem(4);
  void* freedCopy = freed;
  mm.FreeAndNillMem(freed);

  void* const candidates[] = {block + 1, block - 9, heap.get(), heap.get() + 9, stack + 9, freedCopy};
  for (void* candidate : candidates) {
    void* var = candidate;
    auto f = CaughtVDB([&] { mm.FreeAndNillMem(var); });
    EXPECT_EQ(f.NativeError(), 30001);
    EXPECT_EQ(f.Message(), Native(u"Invalid pointer", 30001));
    EXPECT_EQ(var, candidate);

    auto s = CaughtVDB([&] { mm.GetMemSize(candidate); });
    EXPECT_EQ(s.Message(), Native(u"Invalid pointer", 30005));

    auto r = CaughtVDB([&] { mm.ReallocMem(var, false, 10); });
    EXPECT_EQ(r.NativeError(), 30014);
    EXPECT_EQ(r.Message(), u"ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
    EXPECT_EQ(var, candidate);
  }
  EXPECT_EQ(mm.GetBytesInUse(), 32);
  EXPECT_EQ(mm.GetMemSize(nullptr), 0);
  EXPECT_TRUE(mm.TryFreeMem(nullptr));
  EXPECT_FALSE(mm.TryFreeMem(heap.get()));
  mm.FreeAndNillMem(block);
}

TEST(VDBMemory, DamagedHeaderCountsAsForeign) {
  TVDBMemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.GetMem(4));
  p[-1] ^= 0xFF; // last byte of the owner signature
  uint8_t* var = p;
  EXPECT_EQ(CaughtVDB([&] { mm.FreeAndNillMem(var); }).NativeError(), 30001);
  EXPECT_EQ(var, p);
  p[-1] ^= 0xFF;
  mm.FreeAndNillMem(var);
  EXPECT_EQ(mm.GetBytesInUse(), 0);
}

TEST(VDBMemory, ReallocKeepsContentAndZeroFillsOnRequest) {
  TVDBMemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.GetMem(10));
  for (int i = 0; i < 10; ++i) p[i] = uint8_t(i + 1);
  mm.ReallocMemZeroed(p, 20);
  ASSERT_EQ(mm.GetMemSize(p), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p[i], i < 10 ? i + 1 : 0) << i;
  EXPECT_EQ(mm.GetBytesInUse(), 20);

  mm.ReallocMem(p, false, 10);
  ASSERT_EQ(mm.GetMemSize(p), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1);
  EXPECT_EQ(mm.GetBytesInUse(), 10);

  // A failed reallocation leaves the old block with the caller.
  uint8_t* before = p;
  auto e = CaughtVDB([&] { mm.ReallocMem(p, false, 0); });
  EXPECT_EQ(e.Message(), u"ReallocMem error: Cannot allocate 0 bytes - Native error: 30286 - Native error: 30014");
  EXPECT_EQ(p, before);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(mm.GetBytesInUse(), 0);
}

TEST(VDBMemory, ReallocOfAnOverrunBlockFreesBothBlocks) {
  TVDBMemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.GetMem(4));
  p[4] = 1;
  auto e = CaughtVDB([&] { mm.ReallocMem(p, false, 8); });
  EXPECT_EQ(e.NativeError(), 30014);
  EXPECT_EQ(e.Message(), u"ReallocMem error: Memory overrun detected - Native error: 30137 - Native error: 30014");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.GetBytesInUse(), 0);
}

TEST(VDBMemory, AllocMemZeroes) {
  TVDBMemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.AllocMem(100));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
  mm.FreeAndNillMem(p);
}

TEST(VDBMemory, MemoryLimitAndFreeMemory) {
  TVDBMemoryManager mm;
  EXPECT_EQ(mm.GetMemoryLimit(), 0);
  mm.SetMemoryLimit(1000);
  void* a = mm.GetMem(600);
  auto e = CaughtVDB([&] { mm.GetMem(401); });
  EXPECT_EQ(e.Message(), u"Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
  void* b = mm.GetMem(400); // exactly up to the limit
  EXPECT_EQ(mm.GetBytesInUse(), 1000);
  mm.FreeAndNillMem(a);
  mm.FreeAndNillMem(b);

  struct Row {
    int64_t available, limit, expected;
  };
  const Row rows[] = {{5000, 0, 5000}, {5000, 1000, 1000}, {5000, 5000, 5000}, {5000, 9000, 5000}};
  for (const auto& r : rows) {
    SetAvailablePhysicalMemoryOverride(r.available);
    mm.SetMemoryLimit(r.limit);
    EXPECT_EQ(mm.GetFreeMemory(), r.expected) << r.limit;
    EXPECT_EQ(mm.GetFreePhysicalMemory(), r.available);
  }
  SetAvailablePhysicalMemoryOverride(-1);
  mm.SetMemoryLimit(0);
  EXPECT_GT(mm.GetFreeMemory(), 0); // the machine's own figure
}

TEST(VDBMemory, AllocationMethods) {
  EXPECT_EQ(SelectGetMemMethod(14), gmmHeap);
  EXPECT_EQ(SelectGetMemMethod(2147483647), gmmHeap);
  EXPECT_EQ(SelectGetMemMethod(std::numeric_limits<int64_t>::max()), gmmHeap);

  TVDBMemoryManager mm;
  for (uint8_t method : {gmmVirtualMemory, gmmGlobalMemory}) {
    mm.SetMethodSelector([method](int64_t) { return method; });
    auto* p = static_cast<uint8_t*>(mm.AllocMem(5000));
    EXPECT_EQ(p[-5], method);
    p[4999] = 7;
    mm.ReallocMem(p, true, 6000);
    EXPECT_EQ(p[4999], 7);
    mm.FreeAndNillMem(p);
  }
  mm.SetMethodSelector([](int64_t) -> uint8_t { return 7; });
  auto e = CaughtVDB([&] { mm.GetMem(10); });
  EXPECT_EQ(e.NativeError(), 30015);
  EXPECT_EQ(e.Message(), u"GetMem error: Unknown GetMem method type: 7 - Native error: 30340 - Native error: 30015");
  EXPECT_EQ(mm.GetBytesInUse(), 0);
}

TEST(VDBMemory, SafeMoveEqualsCopyThroughBuffer) {
  for (int shift : {1, 2, 3, 4, 7, -1, -2, -3, -4, -7, 0}) {
    uint8_t area[32], expected[32];
    for (int i = 0; i < 32; ++i) area[i] = expected[i] = uint8_t(i + 1);
    const int from = 12, count = 9;
    uint8_t tmp[count];
    std::memcpy(tmp, expected + from, count);
    std::memcpy(expected + from + shift, tmp, count);
    SafeMove(area + from, area + from + shift, count);
    EXPECT_EQ(std::memcmp(area, expected, sizeof area), 0) << shift;
  }
  uint8_t five[6] = {1, 2, 3, 4, 5, 0};
  SafeMove(five, five + 1, 5);
  const uint8_t shifted[6] = {1, 1, 2, 3, 4, 5};
  EXPECT_EQ(std::memcmp(five, shifted, 6), 0);
}

TEST(VDBMemory, OwningBlockFreesWithoutRaising) {
  TVDBMemoryManager& mm = MemoryManager();
  int64_t before = mm.GetBytesInUse();
  {
    TVDBMemBlock block(64, true);
    EXPECT_EQ(block.Size(), 64);
    EXPECT_EQ(mm.GetBytesInUse(), before + 64);
    block.Resize(128, true);
    EXPECT_EQ(block.Data()[127], 0);
    block.Data()[128] = 1; // overrun: reported by Free(), swallowed by the destructor
  }
  EXPECT_EQ(mm.GetBytesInUse(), before);

  TVDBMemBlock explicitFree(8);
  explicitFree.Data()[8] = 1;
  EXPECT_EQ(CaughtVDB([&] { explicitFree.Free(); }).NativeError(), 30137);
  EXPECT_EQ(explicitFree.Data(), nullptr);
  EXPECT_EQ(mm.GetBytesInUse(), before);
}

TEST(VDBMemory, ConcurrentAllocationKeepsTheCount) {
  TVDBMemoryManager mm;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&mm, t] {
      std::vector<void*> blocks;
      for (int i = 1; i <= 500; ++i) blocks.push_back(mm.GetMem(i + t));
      for (void*& b : blocks) mm.FreeAndNillMem(b);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mm.GetBytesInUse(), 0);
}

// Fresh heap memory is often zero already, so the blocks are made dirty first: glibc's perturb option fills
// every new heap block (AddressSanitizer fills them itself), and a block just written and freed is the one
// the heap hands out next for the same size (less the few bytes its free list writes into it, hence no tiny
// sizes). A block taken with GetMem under the same conditions shows that the dirt is really there.
TEST(VDBMemory, AllocMemZeroesADirtyBlock) {
  TVDBMemoryManager mm;
  mallopt(M_PERTURB, 0x5A);
  for (int64_t size : {int64_t{40}, int64_t{100}, int64_t{3000}}) {
    SCOPED_TRACE(size);
    auto* dirty = static_cast<uint8_t*>(mm.GetMem(size));
    std::memset(dirty, 0xA5, static_cast<size_t>(size));
    mm.FreeAndNillMem(dirty);
    auto* plain = static_cast<uint8_t*>(mm.GetMem(size));
    EXPECT_NE(std::count(plain, plain + size, 0), size) << "the heap gave a clean block: nothing to zero";
    std::memset(plain, 0xA5, static_cast<size_t>(size));
    mm.FreeAndNillMem(plain);

    auto* p = static_cast<uint8_t*>(mm.AllocMem(size));
    EXPECT_EQ(std::count(p, p + size, 0), size);
    mm.FreeAndNillMem(p);
  }
  mallopt(M_PERTURB, 0);
}

// A wide record buffer is zeroed without being written: the system's fresh pages are zero already, and a
// buffer whose columns are written later costs memory only where they are. Counted with mincore over the
// whole pages of a block far above the heap's mapping threshold. They are counted between the first and the
// last 2 MiB boundary inside the block: a heap asked for huge pages (the test run asks glibc for them) maps
// each end, where the heap and the manager write their headers and trailer, as a huge page.
TEST(VDBMemory, AllocMemLeavesAFreshLargeBlockUntouched) {
  TVDBMemoryManager mm;
  constexpr int64_t size = int64_t(64) << 20;
  auto* p = static_cast<uint8_t*>(mm.AllocMem(size));
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) / kHugePage * kHugePage;
  const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + size_t(size)) / kHugePage * kHugePage;
  const size_t pages = (last - first) / page;
  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(first), pages * page, resident.data()), 0);
  EXPECT_LT(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }), 16);
  EXPECT_EQ(p[size / 2], 0);
  EXPECT_EQ(std::count(p, p + size, 0), size);
  mm.FreeAndNillMem(p);
}

// Many live blocks of mixed sizes, freed and replaced in a scrambled order so that the heap hands out
// addresses all over: the registry grows and closes its gaps, every live block stays known with its size
// until it is freed, and pointers into blocks and freed blocks stay foreign.
TEST(VDBMemory, RegistryKeepsEveryLiveBlockThroughGrowthAndRemoval) {
  TVDBMemoryManager mm;
  struct TLive {
    uint8_t* Block;
    int64_t Size;
  };
  std::vector<TLive> live;
  int64_t expected = 0;
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 1500; ++i) {
      const int64_t size = int64_t(next() % 3000) + 1;
      live.push_back({static_cast<uint8_t*>(mm.GetMem(size)), size});
      expected += size;
    }
    for (size_t i = 0; i < live.size();) {
      if (next() % 2 == 0) {
        ++i;
        continue;
      }
      ASSERT_EQ(mm.GetMemSize(live[i].Block), live[i].Size);
      ASSERT_TRUE(mm.TryFreeMem(live[i].Block));
      EXPECT_FALSE(mm.TryFreeMem(live[i].Block)); // gone: not read, not freed twice
      expected -= live[i].Size;
      live[i] = live.back();
      live.pop_back();
    }
    ASSERT_EQ(mm.GetBytesInUse(), expected);
  }
  for (TLive& b : live) {
    ASSERT_EQ(mm.GetMemSize(b.Block), b.Size);
    EXPECT_EQ(CaughtVDB([&] { mm.GetMemSize(b.Block + 1); }).NativeError(), 30005);
    void* v = b.Block;
    mm.FreeAndNillMem(v);
    EXPECT_EQ(v, nullptr);
  }
  EXPECT_EQ(mm.GetBytesInUse(), 0);
}

// The registry against a map, with addresses drawn at random so that they collide in the table: every
// insertion and removal leaves exactly the live entries findable. The addresses are never dereferenced.
TEST(VDBMemory, BlockTableAgreesWithAMap) {
  TVDBMemBlockTable table;
  std::unordered_map<uintptr_t, int64_t> oracle;
  uint64_t seed = 42;
  auto next = [&seed] { return (seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 20; };
  auto at = [](uintptr_t a) { return reinterpret_cast<const void*>(a); };
  // Addresses spread over a wide range: evenly spaced ones would never collide in the table.
  std::vector<uintptr_t> pool(3000);
  for (uintptr_t& a : pool) a = uintptr_t(next()) * 16 + 0x10000;
  for (int step = 0; step < 30000; ++step) {
    const uintptr_t address = pool[next() % pool.size()];
    if (oracle.count(address) == 0 && next() % 3 != 0) {
      table.Insert(at(address), {int64_t(step) + 1, gmmHeap});
      oracle[address] = step + 1;
    } else {
      table.Erase(at(address));
      oracle.erase(address);
    }
    if (step % 1000 == 999) {
      ASSERT_EQ(table.Count(), oracle.size());
      for (uintptr_t a : pool) {
        const TVDBMemBlockInfo* found = table.Find(at(a));
        auto it = oracle.find(a);
        ASSERT_EQ(found != nullptr, it != oracle.end()) << step << " " << a;
        if (found) {
          ASSERT_EQ(found->Size, it->second);
        }
      }
    }
  }
  // A block that moved keeps its entry under its new address.
  table.Insert(at(8), {5, gmmHeap});
  table.Replace(at(8), at(24), {7, gmmHeap});
  EXPECT_EQ(table.Find(at(8)), nullptr);
  ASSERT_NE(table.Find(at(24)), nullptr);
  EXPECT_EQ(table.Find(at(24))->Size, 7);
  EXPECT_EQ(table.Find(nullptr), nullptr);
}
