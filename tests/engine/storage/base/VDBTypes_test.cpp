// The engine containers: growth sequences of the arrays, the block-header search, and the bit array's
// counts, rank and select, searches and stream form.
#include "engine/storage/base/VDBTypes.h"

#include "engine/storage/stream/VDBCompressionStreams.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/ByteIO.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace qzr;
using qzrtest::NativeCodeOf;

namespace {

// The three constructor numbers are the initial count, the ceiling of the growth step and the
// step's starting value. The expected capacities differ by 20, 40, 80 and then 100 three times:
// the step of 10 doubles before each growth until 160 would pass the ceiling of 100.
TEST(IntegerArray, GrowthAndShrinkSequence) {
  TVDBIntegerArray a(0, 100, 10);
  EXPECT_EQ(a.Capacity(), 0);
  std::vector<int32_t> capacities;
  // 340 items fill the fifth capacity exactly, so the 341st is needed to force the last growth to
  // 440.
  for (int i = 0; i < 341; ++i) {
    a.Append(i * 3);
    if (capacities.empty() || capacities.back() != a.Capacity()) capacities.push_back(a.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{20, 60, 140, 240, 340, 440}));
  EXPECT_EQ(a.Count(), 341);
  EXPECT_EQ(a[340], 1020);

  struct Step {
    int32_t size, capacity, shrinkStep;
  };
  // The rows depend on their order, as each starts from the state the one before left. Size 99
  // leaves one free item, less than the shrink step of 20, so the capacity stays at 100. Size 10
  // leaves 90 free, so the capacity drops to 10 and the step doubles to 40.
  for (Step s : {Step{100, 100, 20}, Step{99, 100, 20}, Step{10, 10, 40}}) {
    a.SetSize(s.size);
    EXPECT_EQ(a.Capacity(), s.capacity) << s.size;
    EXPECT_EQ(a.ShrinkStep(), s.shrinkStep) << s.size;
    EXPECT_EQ(a.Count(), s.size);
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a[i], i * 3); // shrinking keeps the first items
  // Item 9 held 27 until this call; finding 27 again after the next one would mean that a reused
  // slot leaks its old value.
  a.SetSize(9);
  a.SetSize(10); // an item back in use within the capacity starts at zero
  EXPECT_EQ(a[9], 0);
  a.SetSize(0);
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_THROW(a.SetSize(-1), ERangeError);
}

TEST(IntegerArray, DeleteAndContains) {
  TVDBIntegerArray a(0, 100, 10);
  for (int v : {5, 6, 7, 8}) a.Append(v);
  a.Delete(1);
  a.Delete(-1); // invalid positions change nothing
  // The first deletion left three items, so 3 is now one past the last valid position.
  a.Delete(3);
  EXPECT_EQ(a.Count(), 3);
  EXPECT_EQ(a[0], 5);
  EXPECT_EQ(a[1], 7);
  EXPECT_EQ(a[2], 8);
  EXPECT_TRUE(a.Contains(8));
  EXPECT_FALSE(a.Contains(6));
  TVDBIntegerArray b(3, 100, 10); // initial items are zero
  EXPECT_EQ(b.Count(), 3);
  EXPECT_TRUE(b.Contains(0));
}

TEST(BlockHeadersArray, FindBlockAndGrowth) {
  TVDBCompressedStreamBlockHeadersArray a;
  // An empty array answers 0 as well, so the result alone does not prove that a block exists.
  EXPECT_EQ(a.FindBlock(100), 0);
  for (int64_t p : {0, 120, 300}) a.AddBlock({1, 2, 3, 4}, p);
  EXPECT_EQ(a.Capacity(), 20); // first growth doubles the step of 10
  struct Case {
    int64_t position, index;
  };
  // The search gives the last block that starts at or before the position: 119 still belongs to
  // the block at 0, and 150 lies between 120 and 300. Positions outside are clamped, -5 to the
  // first block and 5000 to the last.
  for (Case c : {Case{150, 1}, Case{300, 2}, Case{5000, 2}, Case{-5, 0}, Case{0, 0}, Case{119, 0}}) {
    EXPECT_EQ(a.FindBlock(c.position), c.index) << c.position;
  }
  EXPECT_EQ(a.Headers(2).Distance, 4);
}

TEST(BlockHeader, StoredByteOrder) {
  TVDBCompressedStreamBlockHeader h{0x11223344, 0x55667788, 0x99AABBCC, -2};
  uint8_t raw[20];
  PutBlockHeader(raw, h);
  // Three 32-bit fields and one signed 64-bit field, low byte first and without padding, make 4 +
  // 4 + 4 + 8 = 20 bytes. The -2 is stored as FE followed by seven FF.
  const uint8_t expected[20] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB,
                                0xAA, 0x99, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, memcmp(raw, expected, 20));
  auto back = GetBlockHeader(raw);
  EXPECT_EQ(back.CompSize, h.CompSize);
  EXPECT_EQ(back.UncompSize, h.UncompSize);
  EXPECT_EQ(back.Crc32, h.Crc32);
  EXPECT_EQ(back.Distance, h.Distance);
}

TVDBBitsArray TenBits(std::initializer_list<int> set) {
  TVDBBitsArray b;
  // Ten bits take two bytes, which leaves six padding bits that counts and searches must not see.
  b.SetSize(10);
  for (int n : set) b.SetBit(n, true);
  return b;
}

TEST(BitsArray, RankSelectAndErrors) {
  TVDBBitsArray b = TenBits({1, 3, 9});
  EXPECT_EQ(b.SetBitCount(), 3);
  EXPECT_EQ(b.RankOfBit(9), 2);
  EXPECT_EQ(b.RankOfBit(3), 1);
  // Bit 1 is set before bit 2, yet the result is 0: a clear bit gets no rank of its own, and 0 is
  // also the rank of the first set bit.
  EXPECT_EQ(b.RankOfBit(2), 0);
  EXPECT_EQ(b.IndexOfSetBit(2), 9);
  EXPECT_EQ(b.IndexOfSetBit(0), 1);
  EXPECT_EQ(NativeCodeOf([&] { b.IndexOfSetBit(3); }), 10428);
  EXPECT_EQ(NativeCodeOf([&] { b.GetBit(10); }), 10394);
  EXPECT_EQ(NativeCodeOf([&] { b.SetBit(-1, true); }), 10395);
  EXPECT_EQ(NativeCodeOf([&] { b.RankOfBit(10); }), 10429);
  // This block would pass silently if nothing were raised; the check of code 10394 above covers
  // that case.
  try {
    b.GetBit(10);
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.Message(), u"Invalid bit no = 10, number of bits = 10 - Native error: 10394");
  }
  b.SetBit(3, true); // already set: the count stays
  EXPECT_EQ(b.SetBitCount(), 3);
  b.SetBit(3, false);
  EXPECT_EQ(b.SetBitCount(), 2);

  TVDBBitsArray all = TenBits({});
  all.SetAll();
  EXPECT_EQ(all.IndexOfSetBit(4), 4);
  EXPECT_EQ(all.RankOfBit(7), 7);
  // The result is 10 and not 16, so SetAll must not let the padding bits into the count.
  EXPECT_EQ(all.CountSetBits(), 10);
}

TEST(BitsArray, FindFirstAndNext) {
  TVDBBitsArray b = TenBits({1, 3});
  int32_t n = -1;
  struct Case {
    bool fromEdge, forward;
    int32_t current;
    bool found;
    int32_t n;
  };
  // From an edge the current bit is ignored: the first row searches backward with current 0 and
  // still finds 3. Otherwise the search starts beside the current bit and excludes it, so backward
  // from 3 gives 1 and forward from 3 gives nothing.
  for (Case c : {Case{true, false, 0, true, 3}, Case{false, false, 3, true, 1}, Case{false, false, 1, false, 0},
                 Case{true, true, 0, true, 1}, Case{false, true, 1, true, 3}, Case{false, true, 3, false, 0}}) {
    EXPECT_EQ(b.FindNext(c.fromEdge, c.forward, n, c.current), c.found) << c.current;
    // The position is compared after a successful search only; what a failed one leaves in it is
    // not fixed here.
    if (c.found) {
      EXPECT_EQ(n, c.n);
    }
  }
  EXPECT_TRUE(b.FindFirst(true, n));
  EXPECT_EQ(n, 1);
  // The first argument is the bit value looked for, and bit 0 is the first clear one.
  EXPECT_TRUE(b.FindFirst(false, n));
  EXPECT_EQ(n, 0);
  b.SetAll();
  EXPECT_FALSE(b.FindFirst(false, n)); // the padding bits past 10 do not count
  TVDBBitsArray empty;
  EXPECT_FALSE(empty.FindFirst(true, n));
  EXPECT_FALSE(empty.FindNext(true, true, n, 0));
}

// Sparse and dense sets over sizes around word ends: every search, from every bit and from both edges, finds
// what a walk over the bits one by one finds.
TEST(BitsArray, FindNextMatchesABitByBitWalk) {
  std::mt19937 random(31);
  for (int32_t size : {1, 63, 64, 65, 127, 128, 129, 700, 4097}) {
    // The remainder below lies in 0 to 63, so density 0 sets no bit and density 64 sets them all.
    for (int density : {0, 1, 20, 64}) {
      SCOPED_TRACE(testing::Message() << size << " bits, " << density << " per 64");
      TVDBBitsArray b;
      b.SetSize(size);
      std::vector<bool> model(size_t(size), false);
      for (int32_t i = 0; i < size; ++i)
        if (int(random() % 64) < density) {
          b.SetBit(i, true);
          model[size_t(i)] = true;
        }
      // The model search starts at the edge or one place beyond the current bit, and gives -1 once
      // it runs off either end.
      auto walk = [&](bool fromEdge, bool forward, int32_t current) {
        int64_t pos = fromEdge ? (forward ? 0 : size - 1) : int64_t(current) + (forward ? 1 : -1);
        for (; pos >= 0 && pos < size; pos += forward ? 1 : -1)
          if (model[size_t(pos)]) return int32_t(pos);
        return int32_t(-1);
      };
      for (bool forward : {true, false}) {
        int32_t n = -1;
        const int32_t edge = walk(true, forward, 0);
        ASSERT_EQ(b.FindNext(true, forward, n, 0), edge >= 0);
        if (edge >= 0) {
          ASSERT_EQ(n, edge);
        }
        for (int32_t current = 0; current < size; ++current) {
          const int32_t want = walk(false, forward, current);
          ASSERT_EQ(b.FindNext(false, forward, n, current), want >= 0) << current;
          if (want >= 0) {
            ASSERT_EQ(n, want) << current;
          }
        }
      }
    }
  }
}

TEST(BitsArray, ShrinkThenGrowLeavesNewBitsClear) {
  TVDBBitsArray b;
  b.SetSize(16);
  b.SetAll();
  // Bits 9 to 15 share the second byte with bit 8. They must be cleared here, or growing back to
  // 16 would revive them.
  b.SetSize(9);
  EXPECT_EQ(b.SetBitCount(), 9);
  b.SetSize(16);
  for (int i = 9; i < 16; ++i) EXPECT_FALSE(b.GetBit(i)) << i;
  EXPECT_EQ(b.SetBitCount(), 9);
  EXPECT_EQ(b.CountSetBits(), 9);
  b.SetSize(0);
  EXPECT_EQ(b.Bits(), nullptr);
  EXPECT_EQ(b.SetBitCount(), 0);
}

// Rank and select against a plain set of bit numbers, over sizes that exercise the word-wise counting.
TEST(BitsArray, RankAndSelectMatchAPlainModel) {
  std::mt19937 rng(7);
  for (int size : {1, 7, 8, 63, 64, 65, 200, 1001}) {
    TVDBBitsArray b;
    b.SetSize(size);
    std::vector<int> set;
    for (int i = 0; i < size; ++i)
      if (rng() % 3 == 0) {
        b.SetBit(i, true);
        set.push_back(i);
      }
    ASSERT_EQ(b.SetBitCount(), static_cast<int>(set.size()));
    ASSERT_EQ(b.CountSetBits(), static_cast<int>(set.size()));
    // Rank and select undo each other on set bits: the k-th entry of the ascending list has index
    // k and rank k.
    for (size_t k = 0; k < set.size(); ++k) {
      ASSERT_EQ(b.IndexOfSetBit(static_cast<int>(k)), set[k]) << size;
      ASSERT_EQ(b.RankOfBit(set[k]), static_cast<int>(k)) << size;
    }
  }
}

TEST(BitsArray, StreamFormRoundTrip) {
  TVDBBitsArray b = TenBits({1, 3, 9});
  TVDBMemoryStream s;
  b.SaveToStream(s);
  ASSERT_EQ(s.GetSize(), 4 + 4 + 2);
  // Bit count 10, set-bit count 3, then the bits with the lowest of each byte first: 0x0A is bits
  // 1 and 3, 0x02 is bit 9.
  const uint8_t expected[10] = {10, 0, 0, 0, 3, 0, 0, 0, 0x0A, 0x02};
  EXPECT_EQ(0, memcmp(s.Memory(), expected, 10));
  // Loading reads from the current position, which saving left at the end.
  s.SetPosition(0);
  TVDBBitsArray c;
  c.LoadFromStream(s);
  EXPECT_EQ(c.BitCount(), 10);
  EXPECT_EQ(c.SetBitCount(), 3);
  EXPECT_EQ(c.IndexOfSetBit(2), 9);

  TVDBBitsArray empty;
  TVDBMemoryStream e;
  empty.SaveToStream(e);
  EXPECT_EQ(e.GetSize(), 8);
}

// A stored stream is not trusted: a wrong set-bit count, set padding bits, a negative or oversized bit count
// and a truncated stream give a consistent array or an error, never a walk outside the bits.
TEST(BitsArray, DamagedStreamForms) {
  auto streamOf = [](std::vector<uint8_t> bytes) { return TVDBMemoryStream(std::move(bytes)); };
  {
    auto s = streamOf({10, 0, 0, 0, 50, 0, 0, 0, 0x0A, 0xFE}); // count says 50; padding bits set
    TVDBBitsArray b;
    b.LoadFromStream(s);
    // 0xFE sets bits 9 to 15, but just bit 9 is within the ten. With bits 1 and 3 that makes 3,
    // whatever the stored count says.
    EXPECT_EQ(b.SetBitCount(), 3);
    EXPECT_EQ(NativeCodeOf([&] { b.IndexOfSetBit(3); }), 10428);
    // Growing makes bit 12, set in the stored padding, a real bit, so loading must have cleared
    // it.
    b.SetSize(16);
    EXPECT_FALSE(b.GetBit(12));
  }
  struct Bad {
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // In order: a bit count of -1, a stream ending inside the bit count, one ending inside the
  // set-bit count, ten bits with one byte instead of two, and 2147483647 bits, which need
  // 268435456 bytes, with one byte present. The code tells which part failed.
  for (const Bad& bad : {Bad{{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 10401}, Bad{{1, 0}, 10401},
                         Bad{{10, 0, 0, 0, 1}, 10426}, Bad{{10, 0, 0, 0, 1, 0, 0, 0, 0x01}, 10402},
                         Bad{{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1}, 10402}}) {
    auto s = streamOf(bad.bytes);
    TVDBBitsArray b;
    EXPECT_EQ(NativeCodeOf([&] { b.LoadFromStream(s); }), bad.code);
  }
}

} // namespace
