// Internal files: transacted chains through the page cache (sizes at page edges, compression, rollback,
// reuse of a longer chain, damaged chains) and direct chains in the file (positions, bounds, locks).
#include "engine/storage/engine/VDBDiskEngine.h"

#include "engine/storage/stream/VDBCompression.h"
#include "platform/ByteIO.h"
#include "platform/RetrySettings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

using namespace qzr;
using qzrtest::NativeCodeOf;
using qzrtest::TempDir;
using Buf = std::vector<uint8_t>;

namespace {

// Byte i is seed + 13 * i, cut to 8 bits: seed 1 gives 1, 14, 27. As 13 is odd, the run repeats
// only after 256 bytes, and neighbouring pages' data, 472 bytes apart, differ, so content read
// from the wrong page doesn't compare equal.
Buf Pattern(size_t n, uint8_t seed) {
  Buf b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

// Page size 512: D = 472, the first page holds 462 content bytes.
constexpr int32_t D = 472;

// Each test gets its own new database file. Members are destroyed in reverse order, so M goes
// while Dir still exists; Fast is already in force when SetUp runs.
class InternalFiles : public ::testing::Test {
protected:
  void SetUp() override {
    TVDBPassword pw;
    pw.Password = "pw";
    // The page size must stay 512: D is 512 less the 40-byte page header, and the page counts and
    // offsets in these tests rest on it.
    M.CreateDatabaseFile(Utf8ToUtf16(Dir.File("f.qzr")), pw, 512, 8);
  }
  // Takes the size from the given session's view, so it also reads content that session has
  // written but not yet applied.
  Buf ReadWhole(TVDBInternalDBTransactedAccessFile& f, int32_t session = 0) {
    Buf b(static_cast<size_t>(f.GetUncompressedSize(session)));
    f.ReadFile(session, b.data(), true, static_cast<int32_t>(b.size()));
    return b;
  }
  TempDir Dir;
  TVDBDiskPageManager M;
  TRetrySettingsScope Fast{FastRetrySettings()};
};

} // namespace

TEST_F(InternalFiles, TransactedSizesAtPageEdges) {
  TVDBInternalDBTransactedAccessFile f(M, ptTableMostUpdated);
  EXPECT_EQ(f.PageCount(0), 1);
  EXPECT_EQ(f.PageCount(D - 10), 1);
  EXPECT_EQ(f.PageCount(D - 9), 2);
  f.CreateFile(0);
  EXPECT_EQ(f.GetUncompressedSize(0), 0);
  // With the 10 bytes kept ahead of the content, 462 bytes fill one page, 463 need two, and 3 * D
  // = 1416 need four (1426 / 472, rounded up). The 5 must come last, since the reuse check after
  // the loop needs a chain longer than its content.
  for (size_t n : {size_t(D - 10), size_t(D - 9), size_t(3 * D), size_t(5)}) {
    // The seed changes with n, so bytes left over from the previous round can't pass for this
    // round's content.
    Buf content = Pattern(n, static_cast<uint8_t>(n));
    f.WriteFile(0, content.data(), 0, cmpNone, static_cast<int32_t>(n));
    M.ApplySessionPages(0);
    EXPECT_EQ(ReadWhole(f), content) << n;
    // Another session of a fresh cache reads what the file holds.
    TVDBDiskPageManager reader;
    bool mu = false, nr = false, ro = true;
    TVDBPassword pw;
    pw.Password = "pw";
    reader.OpenDatabaseFile(Utf8ToUtf16(Dir.File("f.qzr")), pw, mu, false, nr, ro);
    TVDBInternalDBTransactedAccessFile g(reader, ptTableMostUpdated);
    g.Open(f.StartPage());
    Buf b(n);
    g.ReadFile(3, b.data(), false, static_cast<int32_t>(n));
    EXPECT_EQ(b, content) << n;
  }
  // Shrunk to 5 bytes the chain keeps its four pages; growing again reuses them.
  int32_t highest = M.GetDatabaseHeader().HighestPage;
  Buf big = Pattern(3 * D, 9);
  f.WriteFile(0, big.data(), 0, cmpNone, static_cast<int32_t>(big.size()));
  M.ApplySessionPages(0);
  EXPECT_EQ(M.GetDatabaseHeader().HighestPage, highest);
  EXPECT_EQ(ReadWhole(f), big);
}

TEST_F(InternalFiles, CompressedContentAndPartialReads) {
  TVDBInternalDBTransactedAccessFile f(M, ptTableMetaData);
  f.CreateFile(0);
  Buf content(5000);
  // The values wrap at 256, so the 5000 bytes repeat the run 0 to 255, which lets zlib store them
  // in less.
  std::iota(content.begin(), content.end(), 0);
  f.WriteFile(0, content.data(), 1, cmpZLIB, static_cast<int32_t>(content.size()));
  M.ApplySessionPages(0);
  int32_t stored = 0, uncompressed = 0;
  bool readFlag = false;
  uint8_t algorithm = 0;
  f.GetSize(0, true, stored, readFlag, algorithm, uncompressed);
  EXPECT_EQ(algorithm, cmpZLIB);
  EXPECT_EQ(uncompressed, 5000);
  EXPECT_LT(stored, 5000);
  EXPECT_EQ(ReadWhole(f), content);
  Buf head(100);
  f.ReadFile(0, head.data(), true, 100);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), content.begin()));
  // The buffer holds only 100 bytes, so the size has to be refused before anything is copied into
  // it.
  EXPECT_EQ(NativeCodeOf([&] { f.ReadFile(0, head.data(), true, 5001); }), 30387);
  EXPECT_EQ(NativeCodeOf([&] { f.WriteFile(0, content.data(), 1, cmpZLIB, 0); }), 20187);
  EXPECT_EQ(NativeCodeOf([&] { f.WriteFile(0, content.data(), 1, cmpBZIP, 10); }), 20187);
  M.CancelSessionPages(0);
}

TEST_F(InternalFiles, CancelUndoesAWrite) {
  TVDBInternalDBTransactedAccessFile f(M, ptTableList);
  f.CreateFile(0);
  Buf first = Pattern(700, 1);
  f.WriteFile(0, first.data(), 0, cmpNone, 700);
  M.ApplySessionPages(0);
  // 700 bytes take two pages and 1500 take four, so the cancel has to undo the chain's growth as
  // well as the changed bytes.
  Buf second = Pattern(1500, 2);
  f.WriteFile(0, second.data(), 0, cmpNone, 1500);
  EXPECT_EQ(ReadWhole(f), second);
  M.CancelSessionPages(0);
  EXPECT_EQ(ReadWhole(f), first);
}

TEST_F(InternalFiles, TransactedErrorsAndDamagedChains) {
  TVDBInternalDBTransactedAccessFile f(M, ptTableList);
  Buf b(10);
  // The file has no start page until CreateFile or Open, which reads and writes report with
  // another code than Reset.
  EXPECT_EQ(NativeCodeOf([&] { f.ReadFile(0, b.data(), true, 1); }), 30389);
  EXPECT_EQ(NativeCodeOf([&] { f.WriteFile(0, b.data(), 0, cmpNone, 1); }), 30389);
  EXPECT_EQ(NativeCodeOf([&] { f.Reset(0); }), 20301);
  f.CreateFile(0);
  EXPECT_EQ(NativeCodeOf([&] { f.CreateFile(0); }), 30383);
  // 944 bytes plus the leading 10 make three pages, so the second page has a real successor for
  // the damage below to cut off.
  Buf content = Pattern(2 * D, 3);
  f.WriteFile(0, content.data(), 0, cmpNone, static_cast<int32_t>(content.size()));
  M.ApplySessionPages(0);

  // The second page points back at the first: the walk stops instead of going round.
  int32_t second = f.GetChainPageNo(0, 1);
  TVDBPage* p = M.GetPage(0, second, true, ptTableList);
  p->SetNextPage(f.StartPage());
  p->Dirty = true;
  M.ReleasePage(p);
  M.ApplySessionPages(0);
  Buf out(content.size());
  EXPECT_EQ(NativeCodeOf([&] { f.ReadFile(0, out.data(), true, static_cast<int32_t>(out.size())); }), 20300);
  EXPECT_EQ(NativeCodeOf([&] { f.DeleteFile(0); }), 20300);
  EXPECT_EQ(NativeCodeOf([&] { f.GetChainPageNo(0, 9); }), 20300); // a page met twice ends the walk
  // Page 1 is reached before any page repeats, so the damaged link after it does no harm here.
  EXPECT_EQ(NativeCodeOf([&] { f.GetChainPageNo(0, 1); }), 0);

  // A chain that ends early for its size.
  p = M.GetPage(0, second, true, ptTableList);
  // The chain now ends after two pages, which hold 462 + 472 = 934 bytes, far short of the 100000
  // claimed below.
  p->SetNextPage(-1);
  p->Dirty = true;
  M.ReleasePage(p);
  TVDBPage* first = M.GetPage(0, f.StartPage(), true, ptTableList);
  // The file's own 10-byte header follows the 40-byte page header: stored size at 1, uncompressed
  // size at 5, algorithm at 9.
  PutI32(first->Bytes(), 40 + 1, 100000);  // stored size
  PutI32(first->Bytes(), 40 + 5, 100000);  // uncompressed size
  first->Dirty = true;
  M.ReleasePage(first);
  Buf large(100000);
  EXPECT_EQ(NativeCodeOf([&] { f.ReadFile(0, large.data(), true, 100000); }), 30388);
  EXPECT_EQ(NativeCodeOf([&] { f.GetChainPageNo(0, 5); }), 20300);

  // Compressed content that does not inflate.
  first = M.GetPage(0, f.StartPage(), true, ptTableList);
  // A stored size of 50 fits in the first page, so the chain is long enough and only inflating can
  // fail: the bytes are still the pattern 3, 16, 29 and so on, which is no zlib stream. The page
  // was marked dirty above, with no apply or cancel since.
  PutI32(first->Bytes(), 40 + 1, 50);
  PutI32(first->Bytes(), 40 + 5, 5000);
  PutU8(first->Bytes(), 40 + 9, cmpZLIB);
  M.ReleasePage(first);
  Buf small(5000);
  EXPECT_EQ(NativeCodeOf([&] { f.ReadFile(0, small.data(), true, 5000); }), 20189);
  // This goes back to the last applied state, in which the second page still points at the first,
  // so the Reset below meets a looping chain.
  M.CancelSessionPages(0);

  // Reset accepts a first page of another type and makes it an empty file.
  TVDBInternalDBTransactedAccessFile other(M, ptTableMostUpdated);
  other.Open(f.StartPage());
  other.Reset(0);
  EXPECT_EQ(other.GetUncompressedSize(0), 0);
  M.CancelSessionPages(0);
}

TEST_F(InternalFiles, DirectFilePositionsAndBounds) {
  TVDBInternalDBDirectAccessFile f(M, ptActiveSessionList);
  EXPECT_EQ(NativeCodeOf([&] { f.GetSize(); }), 20156);
  EXPECT_EQ(NativeCodeOf([&] { f.LockFile(); }), 20156);
  f.CreateFile(2 * D);
  EXPECT_EQ(NativeCodeOf([&] { f.CreateFile(10); }), 20157);
  // The new pages belong to the internal session, not session 0, and must reach the file before
  // the direct calls, which work on the file itself.
  M.ApplySessionPages(VDB_INTERNAL_SESSION);
  f.Open(-1);
  ASSERT_EQ(f.PageNumbers().size(), 3u);
  // The three pages have room for 1406 bytes, but the limit is the 944 asked for; the bounds
  // checks below count from that.
  EXPECT_EQ(f.AddressableSize(), 2 * D);
  Buf content = Pattern(2 * D, 7);
  f.DirectWriteBuffer(content.data(), 2 * D, 0);
  Buf back(2 * D);
  f.DirectReadBuffer(back.data(), 2 * D, 0);
  EXPECT_EQ(back, content);
  // Position D - 10 is the first data byte of the second page.
  uint8_t one = 0;
  M.ReadPagePart(&one, f.PageNumbers()[1], 1, 40);
  EXPECT_EQ(one, content[D - 10]);
  EXPECT_EQ(NativeCodeOf([&] { f.DirectReadBuffer(back.data(), 1, 2 * D + 1); }), 20159);
  EXPECT_NO_THROW(f.DirectReadBuffer(back.data(), 0, 2 * D));
  // Two bytes from 943 would end at 945, one past the limit. The empty read at exactly 944 is
  // still allowed.
  EXPECT_EQ(NativeCodeOf([&] { f.DirectWriteBuffer(content.data(), 2, 2 * D - 1); }), 20158);
  EXPECT_EQ(NativeCodeOf([&] { f.DirectReadBuffer(back.data(), 1, -1); }), 20159);

  // Direct pages are never enciphered, also in an encrypted database.
  uint8_t raw[4] = {};
  M.ReadPagePart(raw, f.StartPage(), 4, 40 + 10);
  EXPECT_TRUE(std::equal(raw, raw + 4, content.begin()));

  // A one-page file addresses the whole page.
  TVDBInternalDBDirectAccessFile small(M, ptTableLocks);
  small.CreateFile(4);
  M.ApplySessionPages(VDB_INTERNAL_SESSION);
  small.Open(-1);
  EXPECT_EQ(small.AddressableSize(), D - 10);
  TVDBInternalDBDirectAccessFile wrongType(M, ptTableLocks);
  EXPECT_EQ(NativeCodeOf([&] { wrongType.Open(f.StartPage()); }), 20155);
}

TEST_F(InternalFiles, DirectRegionLocksSpanPages) {
  TVDBInternalDBDirectAccessFile f(M, ptTableLocks);
  f.CreateFile(2 * D);
  M.ApplySessionPages(VDB_INTERNAL_SESSION);
  f.Open(-1);
  // The region covers 452 to 481. The first page ends at 461, so 10 bytes lie on it and 20 on the
  // second page.
  EXPECT_FALSE(f.IsRegionLocked(D - 20, 30));
  EXPECT_FALSE(f.IsRegionLocked(5, 0));
  TVDBDatabaseFile other;
  other.OpenFile(Utf8ToUtf16(Dir.File("f.qzr")), vdbfaReadWrite, vdbfsShareReadWrite);
  // The region's last byte, D + 9, lies at data offset 19 of the second page.
  int64_t lastByte = M.GetPageOffset(f.PageNumbers()[1]) + 40 + 19;
  ASSERT_TRUE(other.LockByte(1, lastByte));
  EXPECT_TRUE(f.IsRegionLocked(D - 20, 30));
  // One byte less ends the region at 480, just short of the locked byte.
  EXPECT_FALSE(f.IsRegionLocked(D - 20, 29));
  EXPECT_TRUE(f.IsByteLocked(D + 9));
  // The other handle holds this byte, so the lock is refused, while its free neighbour can be
  // taken.
  EXPECT_FALSE(f.LockByte(D + 9));
  EXPECT_TRUE(f.LockByte(D + 8));
  EXPECT_TRUE(f.UnlockByte(D + 8));
  EXPECT_TRUE(f.LockFile());
  // LockFile shows up to the other handle as a lock on the first byte of the start page.
  EXPECT_TRUE(other.IsByteLocked(M.GetPageOffset(f.StartPage())));
  EXPECT_TRUE(f.UnlockFile());
}
