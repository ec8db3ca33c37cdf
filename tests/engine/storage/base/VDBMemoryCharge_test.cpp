// Big buffers held outside the guarded blocks are charged to the memory manager: bytes in use and the
// memory limit see them.
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/base/VDBTypes.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using qzrtest::NativeCodeOf;

namespace {

// Restores the manager's limit however the test ends.
struct TLimitScope {
  explicit TLimitScope(int64_t limit) { MemoryManager().SetMemoryLimit(limit); }
  ~TLimitScope() { MemoryManager().SetMemoryLimit(0); }
};

} // namespace

TEST(MemoryCharge, ChargesFollowTheBufferAndCopiesChargeAgain) {
  TVDBMemoryManager& mm = MemoryManager();
  const int64_t base = mm.GetBytesInUse();
  {
    TVDBMemoryCharge a;
    a.Set(1000);
    EXPECT_EQ(mm.GetBytesInUse() - base, 1000);
    a.Set(400); // a buffer that shrank
    EXPECT_EQ(mm.GetBytesInUse() - base, 400);
    TVDBMemoryCharge b = a; // a second buffer
    EXPECT_EQ(mm.GetBytesInUse() - base, 800);
    TVDBMemoryCharge c = std::move(b); // the same buffer, another owner
    EXPECT_EQ(mm.GetBytesInUse() - base, 800);
    EXPECT_EQ(b.Bytes(), 0);
    c.Release();
    EXPECT_EQ(mm.GetBytesInUse() - base, 400);
  }
  EXPECT_EQ(mm.GetBytesInUse(), base);
}

TEST(MemoryCharge, TheLimitCountsChargesAndGuardedBlocksTogether) {
  TVDBMemoryManager& mm = MemoryManager();
  TVDBMemoryCharge held;
  held.Set(5000);
  TLimitScope limit(mm.GetBytesInUse() + 6000);
  TVDBMemoryCharge more;
  EXPECT_EQ(NativeCodeOf([&] { more.Set(7000); }), 30004);
  EXPECT_EQ(more.Bytes(), 0); // a refused charge counts nothing
  void* block = nullptr;
  EXPECT_EQ(NativeCodeOf([&] { block = mm.GetMem(6500); }), 30004); // the charge leaves no room for it
  block = mm.GetMem(1000);
  EXPECT_EQ(NativeCodeOf([&] { more.Set(5500); }), 30004); // nor the block for this
  mm.FreeAndNillMem(block);
  more.Set(5500);
  EXPECT_EQ(more.Bytes(), 5500);
}

TEST(MemoryCharge, BitArraysAreCharged) {
  TVDBMemoryManager& mm = MemoryManager();
  const int64_t base = mm.GetBytesInUse();
  {
    TVDBBitsArray bits;
    bits.SetSize(8 * 100000);
    EXPECT_EQ(mm.GetBytesInUse() - base, 100000);
    bits.SetSize(8 * 10);
    EXPECT_EQ(mm.GetBytesInUse() - base, 10);
    TLimitScope limit(mm.GetBytesInUse() + 1000);
    EXPECT_EQ(NativeCodeOf([&] { bits.SetSize(8 * 100000); }), 30004);
    EXPECT_EQ(bits.BitCount(), 80); // unchanged by the refused growth
  }
  EXPECT_EQ(mm.GetBytesInUse(), base);
}
