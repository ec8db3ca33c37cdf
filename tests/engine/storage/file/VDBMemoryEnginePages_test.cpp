// The memory and temporary page stores: page numbers and blocks, the page stream image, and the spill file.
#include "engine/storage/file/VDBMemoryEnginePages.h"

#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/ByteIO.h"
#include "platform/MemoryStatus.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

using namespace qzr;
using namespace qzrtest;

namespace {

// Writes the whole store to a memory stream, so a test can compare complete store states byte for
// byte instead of field by field.
Bytes Image(TVDBPageManager& m) {
  TMemoryStream s;
  m.SaveToStream(s);
  return s.ToBytes();
}

// Adds a page for session 0 and fills its data area. The page comes back still in use, so the
// caller must release it before ApplySessionPages, which refuses a session's pages while they are
// held.
TVDBPage* NewPage(TVDBPageManager& m, uint8_t fill) {
  TVDBPage* p = m.AddPage(0, 12);
  std::memset(p->Data(), fill, p->DataSize());
  return p;
}

TEST(MemoryPages, FreedNumberAndBlockAreReused) {
  TVDBMemoryPageManager m;
  EXPECT_EQ(m.PageSize(), 4096);
  EXPECT_EQ(m.PageHeaderSize(), 0);
  for (uint8_t i = 0; i < 3; ++i) m.ReleasePage(NewPage(m, uint8_t(0x10 + i)));
  m.ApplySessionPages(0);
  EXPECT_EQ(m.GetPageCount(), 3);
  // Blocks come in steps of 50, so three pages already give a capacity of 50.
  EXPECT_EQ(m.PageCapacity(), 50);
  const uint8_t* block1 = m.PageBlock(1);
  // RemovePage only notes the removal for the session; the number becomes free at the apply that
  // follows.
  m.RemovePage(0, 1);
  m.ApplySessionPages(0);
  EXPECT_EQ(m.GetPageCount(), 2);
  EXPECT_FALSE(m.IsAllocated(1));
  TVDBPage* again = m.AddPage(0, 12);
  EXPECT_EQ(again->PageNo, 1);
  EXPECT_EQ(again->Data(), block1);
  // Page 1 was filled with 0x10 + 1, and the reused block still holds it, so code that adds a page
  // must not expect zeros.
  EXPECT_EQ(again->Data()[100], 0x11); // not cleared
  m.ReleasePage(again);
  m.ApplySessionPages(0);
  EXPECT_EQ(m.HighestPage(), 2);
}

TEST(MemoryPages, FreeingAPageThatIsNotAllocatedChangesNothing) {
  TVDBMemoryPageManager m;
  m.ReleasePage(NewPage(m, 1));
  m.ApplySessionPages(0);
  const Bytes before = Image(m);
  // Only page 0 exists: 1 and 7 lie within the capacity but are free, -1 and 5000 lie outside it.
  for (int32_t n : {1, 7, -1, 5000}) EXPECT_EQ(NativeCodeOf([&] { m.FreePage(n); }), 20046) << n;
  EXPECT_EQ(m.GetPageCount(), 1);
  EXPECT_EQ(Image(m), before);
  EXPECT_EQ(NativeCodeOf([&] { m.GetPage(0, 3, false, 12); }), 10392);
}

TEST(MemoryPages, PageImageRoundTripsByteForByte) {
  TVDBMemoryPageManager m;
  for (uint8_t i = 0; i < 4; ++i) m.ReleasePage(NewPage(m, uint8_t(0xA0 + i)));
  m.ApplySessionPages(0);
  m.RemovePage(0, 2);
  m.ApplySessionPages(0);
  const Bytes image = Image(m);
  // 20 bytes of store fields, 8 bytes ahead of the bit map, 7 bytes for 50 bits rounded up, then
  // all 50 blocks, free ones included: 204835 bytes.
  ASSERT_EQ(image.size(), size_t(20 + 8 + 7 + 50 * 4096));
  EXPECT_EQ(GetI32(image, 0), 50);
  EXPECT_EQ(GetI32(image, 4), 3);
  EXPECT_EQ(GetI32(image, 8), 50);
  EXPECT_EQ(GetU16(image, 12), 4096);
  EXPECT_EQ(GetU16(image, 14), 0);
  EXPECT_EQ(GetI32(image, 16), 3);
  EXPECT_EQ(GetI32(image, 20), 50);
  EXPECT_EQ(GetI32(image, 24), 3);
  // Bits run from the lowest up: 0x0B is 1011 in binary, and the clear bit is the removed page 2.
  EXPECT_EQ(image[28], 0x0B); // pages 0, 1 and 3
  // Page data starts at 20 + 8 + 7 = 35, and each page sits at its number times 4096 after that.
  EXPECT_EQ(image[35 + 3 * 4096], 0xA3);

  TVDBMemoryPageManager loaded;
  auto s = MemoryStreamOf(image);
  loaded.LoadFromStream(*s);
  EXPECT_EQ(Image(loaded), image);
  EXPECT_EQ(loaded.GetPageCount(), 3);
  TVDBPage* p = loaded.GetPage(0, 3, false, 12);
  EXPECT_EQ(p->Data()[4095], 0xA3);
  loaded.ReleasePage(p);
}

TEST(MemoryPages, DamagedImagesAreRefusedAndLeaveTheStore) {
  TVDBMemoryPageManager m;
  m.ReleasePage(NewPage(m, 0x55));
  m.ApplySessionPages(0);
  const Bytes good = Image(m);
  // Each case overwrites one field of a good one-page image: Offset is its position in the image,
  // Word picks a 16-bit write over a 32-bit one, and Code is the error expected.
  struct {
    size_t Offset;
    int32_t Value;
    bool Word;
    int32_t Code;
  } cases[] = {
      {0, 100000, false, 10375},  // more pages than the stream holds
      {0, -1, false, 10369},      // negative capacity
      {4, 50, false, 10370},      // highest page beyond the capacity
      {8, 0, false, 10371},       // grow step 0 would never grow
      {12, 512, true, 10372},     // another page size
      {14, 40, true, 10373},      // a page header
      {16, 2, false, 10374},      // page count that disagrees with the bits
      {20, 60, false, 10369},     // more bits than the capacity
  };
  for (auto& c : cases) {
    Bytes bad = good;
    if (c.Word)
      PutU16(bad, c.Offset, uint16_t(c.Value));
    else
      PutI32(bad, c.Offset, c.Value);
    TVDBMemoryPageManager target;
    // The target holds a page of its own, with another fill than the image, so a load that changed
    // anything before failing would show in the comparison below.
    target.ReleasePage(NewPage(target, 0x77));
    target.ApplySessionPages(0);
    const Bytes before = Image(target);
    auto s = MemoryStreamOf(bad);
    EXPECT_EQ(NativeCodeOf([&] { target.LoadFromStream(*s); }), c.Code) << c.Offset;
    EXPECT_EQ(Image(target), before) << c.Offset;
  }
  // 30 bytes end inside the bit map, which spans bytes 28 to 34. Only the fact of an error is
  // checked here, not its code.
  Bytes truncated(good.begin(), good.begin() + 30);
  TVDBMemoryPageManager target;
  auto s = MemoryStreamOf(truncated);
  EXPECT_NE(NativeCodeOf([&] { target.LoadFromStream(*s); }), 0);
}

class TemporaryPages : public ::testing::Test {
protected:
  // Puts the override back to -1 even when a failed ASSERT leaves the test early, so the faked
  // memory size does not reach later tests.
  ~TemporaryPages() override { SetAvailablePhysicalMemoryOverride(-1); }
};

TEST_F(TemporaryPages, PagesBelowTheLimitStayInMemoryTheRestSpill) {
  // The limit is a tenth of the available memory counted in pages: 122880 / 10 / 4096 = 3.
  SetAvailablePhysicalMemoryOverride(int64_t(3) * 4096 * 10); // a limit of 3 pages
  // Declared outside the block so that the descriptor can still be probed after the store is
  // destroyed.
  int fd = -1;
  {
    TVDBTemporaryPageManager m(false);
    EXPECT_EQ(m.MemoryLimit(), 3);
    for (uint8_t i = 0; i < 3; ++i) m.ReleasePage(NewPage(m, uint8_t(0x30 + i)));
    m.ApplySessionPages(0);
    EXPECT_FALSE(m.HasSpillFile());
    for (uint8_t i = 3; i < 6; ++i) m.ReleasePage(NewPage(m, uint8_t(0x30 + i)));
    m.ApplySessionPages(0);
    ASSERT_TRUE(m.HasSpillFile());
    EXPECT_EQ(m.PageSlots(), 6);
    EXPECT_EQ(m.GetPageCount(), 6);
    fd = m.SpillFile()->Handle();
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u); // delete-on-close: no name in any folder
    // A page is written at its number times 4096, so page 5 stretches the file to six pages
    // although 0 to 2 stay in memory.
    EXPECT_GE(st.st_size, 6 * 4096);
    uint8_t b = 0;
    ASSERT_EQ(pread(fd, &b, 1, 4 * 4096 + 17), 1);
    EXPECT_EQ(b, 0x34);
    // Page 1's range is a hole in the file, which reads as zeros.
    ASSERT_EQ(pread(fd, &b, 1, 1 * 4096 + 17), 1);
    EXPECT_EQ(b, 0); // pages below the limit never go to the file
    // Read back after the cache forgot them.
    m.SetCapacity(0);
    for (int32_t n = 0; n < 6; ++n) {
      TVDBPage* p = m.GetPage(0, n, false, 12);
      EXPECT_EQ(p->Data()[4095], 0x30 + n) << n;
      m.ReleasePage(p);
    }
    EXPECT_EQ(NativeCodeOf([&] { m.FreePage(9); }), 20047);
    EXPECT_EQ(m.GetPageCount(), 6);
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed with the store
}

TEST_F(TemporaryPages, SpillOffsetsAreSixtyFourBits) {
  SetAvailablePhysicalMemoryOverride(0);
  TVDBTemporaryPageManager m(false);
  EXPECT_EQ(m.MemoryLimit(), 0);
  // 600000 * 4096 is 2457600000, above the 2147483647 that a signed 32-bit offset can hold.
  const int32_t far = 600000; // beyond 2^31 bytes
  TVDBPage scratch(&m);
  // Uses up the numbers 0 to 599999 through one scratch page, without caching or writing any, so
  // that the AddPage below gets number 600000.
  for (int32_t n = 0; n < far; ++n) m.AllocatePage(&scratch);
  TVDBPage* p = m.AddPage(0, 12);
  ASSERT_EQ(p->PageNo, far);
  std::memset(p->Data(), 0x6B, 4096);
  m.ReleasePage(p);
  m.ApplySessionPages(0);
  uint8_t b = 0;
  // The cast comes before the multiplication, which would otherwise overflow int.
  ASSERT_EQ(pread(m.SpillFile()->Handle(), &b, 1, int64_t(far) * 4096 + 4000), 1);
  EXPECT_EQ(b, 0x6B);
}

TEST_F(TemporaryPages, MemoryOnlyNeverSpills) {
  // The same zero memory as in the previous test, where it gave a limit of 0; the constructor's
  // true alone keeps these pages out of a file.
  SetAvailablePhysicalMemoryOverride(0);
  TVDBTemporaryPageManager m(true);
  for (int i = 0; i < 5; ++i) m.ReleasePage(NewPage(m, 1));
  m.ApplySessionPages(0);
  EXPECT_FALSE(m.HasSpillFile());
  m.RemovePage(0, 2);
  m.ApplySessionPages(0);
  TVDBPage* p = m.AddPage(0, 12);
  EXPECT_EQ(p->PageNo, 2); // reused from the memory pages
  m.ReleasePage(p);
  m.ApplySessionPages(0);
}

} // namespace
