// The free-space maps of a database file: map page positions, the first growth, long runs of allocation
// across map page boundaries, release and shrinking, and damaged maps.
#include "engine/storage/engine/VDBDiskEngine.h"
#include "engine/storage/file/VDBDiskEngineJournal.h"

#include "platform/RetrySettings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

using namespace qzr;
using qzrtest::NativeCodeOf;
using qzrtest::TempDir;

namespace {

class SpaceMaps : public ::testing::Test {
protected:
  // A new file; page size 512 gives D = 472, P = 3776 pages per PFS page, X = 1888 extents per EAM page.
  TVDBDatabaseFreeSpaceManager& Create(int32_t extentSize, int32_t pageSize = 512) {
    M = std::make_unique<TVDBDiskPageManager>();
    M->CreateDatabaseFile(Utf8ToUtf16(Path), TVDBPassword{}, pageSize, extentSize);
    return *M->FreeSpaceManager();
  }
  uint16_t StoredType(int32_t pageNo) {
    uint8_t b[2] = {};
    M->ReadPagePart(b, pageNo, 2, PH_TYPE);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  size_t FileSize() { return static_cast<size_t>(std::filesystem::file_size(Path)); }
  TempDir Dir;
  std::string Path = Dir.File("space.qzr");
  std::unique_ptr<TVDBDiskPageManager> M;
  TRetrySettingsScope Fast{FastRetrySettings()};
};

} // namespace

TEST_F(SpaceMaps, MapPagePositions) {
  struct Row {
    int32_t extentSize;
    int32_t pageNo;
    bool isMap;
  };
  const Row rows[] = {
      {8, 0, true},     {8, 1, true},     {8, 2, false},    {8, 3775, false}, {8, 3776, true},
      {8, 3777, false}, {8, 15104, true}, {8, 15105, true}, {8, 15106, false},
      {3, 5664, true},  {3, 5665, false}, {3, 3776, true},  {3, 3777, false}, {3, 11328, true}, {3, 11329, true},
      {1, 1888, true},  {1, 3776, true},  {1, 3777, true},  {1, 3778, false}, {1, 5664, true},
  };
  for (const Row& r : rows) {
    TVDBDatabaseFreeSpaceManager& s = Create(r.extentSize);
    EXPECT_EQ(s.IsMapPage(r.pageNo), r.isMap) << r.extentSize << " " << r.pageNo;
    EXPECT_EQ(NativeCodeOf([&] { s.CheckNotMapPage(r.pageNo); }), r.isMap ? 30434 : 0);
  }
  TVDBDatabaseFreeSpaceManager& s = Create(3);
  EXPECT_EQ(s.PFSInterval(), 3776);
  EXPECT_EQ(s.ExtentsPerEAMPage(), 1888);
  EXPECT_EQ(s.EAMInterval(), 5664);
  EXPECT_EQ(s.EAMPageNo(0), 1);
  EXPECT_EQ(s.EAMPageNo(1), 5664);
  EXPECT_EQ(s.EAMPageNo(2), 11329);
}

TEST_F(SpaceMaps, FirstAllocationLaysOutSixPages) {
  TVDBDatabaseFreeSpaceManager& s = Create(8, 4096);
  EXPECT_EQ(s.GrowthSize(), 6);
  EXPECT_EQ(s.AllocatePage(), 2);
  EXPECT_EQ(M->GetDatabaseHeader().TotalPages, 6);
  EXPECT_EQ(M->GetDatabaseHeader().HighestPage, 2);
  EXPECT_EQ(FileSize(), 380u + 6 * 4096);
  EXPECT_EQ(StoredType(0), ptPFS);
  EXPECT_EQ(StoredType(1), ptEAM);
  EXPECT_TRUE(s.IsPageUsed(0));
  EXPECT_TRUE(s.IsPageUsed(1));
  EXPECT_TRUE(s.IsPageUsed(2));
  EXPECT_FALSE(s.IsPageUsed(3));
  EXPECT_EQ(M->DatabaseLockDepth(), 0);
  // The next three fill the file; the seventh grows it by an extent.
  EXPECT_EQ(s.AllocatePage(), 3);
  EXPECT_EQ(s.AllocatePage(), 4);
  EXPECT_EQ(s.AllocatePage(), 5);
  EXPECT_EQ(s.AllocatePage(), 6);
  EXPECT_EQ(M->GetDatabaseHeader().TotalPages, 14);
}

TEST_F(SpaceMaps, LongRunAcrossMapPageBoundaries) {
  TVDBDatabaseFreeSpaceManager& s = Create(1);
  std::set<int32_t> given;
  for (int i = 0; i < 4000; ++i) {
    int32_t n = s.AllocatePage();
    int32_t total = M->GetDatabaseHeader().TotalPages;
    ASSERT_TRUE(given.insert(n).second) << n;
    ASSERT_FALSE(s.IsMapPage(n)) << n;
    ASSERT_LT(n, total);
    ASSERT_FALSE(s.IsMapPage(total - 1)); // growth never ends on a map page
  }
  // The last EAM page is searched first, so the pages before its range are taken after it fills.
  std::set<int32_t> all;
  for (int32_t n = 2; all.size() < 4000; ++n)
    if (!s.IsMapPage(n)) all.insert(n);
  EXPECT_NE(given, all);
  for (int i = 0; i < 400; ++i) given.insert(s.AllocatePage());
  EXPECT_TRUE(std::includes(given.begin(), given.end(), all.begin(), all.end()));
  int32_t expected = s.AllocatePage() + 1;
  while (s.IsMapPage(expected) || given.count(expected)) ++expected;
  for (int32_t pfs : {0, 3776}) EXPECT_EQ(StoredType(pfs), ptPFS) << pfs;
  for (int32_t eam : {1, 1888, 3777}) EXPECT_EQ(StoredType(eam), ptEAM) << eam;
  EXPECT_EQ(FileSize(), 380u + static_cast<size_t>(M->GetDatabaseHeader().TotalPages) * 512);
  // Another manager on the same file continues where this one stopped.
  M->CloseDatabaseFile();
  bool mu = false, nr = false, ro = false;
  M->OpenDatabaseFile(Utf8ToUtf16(Path), TVDBPassword{}, mu, false, nr, ro);
  EXPECT_EQ(M->FreeSpaceManager()->AllocatePage(), expected);
}

TEST_F(SpaceMaps, FreedPagesAreReusedAndTheTailShrinksInGrowthSteps) {
  TVDBDatabaseFreeSpaceManager& s = Create(8);
  for (int i = 0; i < 200; ++i) s.AllocatePage();
  int32_t highest = M->GetDatabaseHeader().HighestPage;
  int32_t total = M->GetDatabaseHeader().TotalPages;
  EXPECT_EQ(highest, 201);
  s.FreePage(50);
  EXPECT_EQ(NativeCodeOf([&] { s.FreePage(50); }), 30427);
  EXPECT_EQ(s.AllocatePage(), 50); // the lowest free page of the PFS page
  for (int32_t n = highest; n > 100; --n) s.FreePage(n);
  int32_t after = M->GetDatabaseHeader().TotalPages;
  EXPECT_EQ(M->GetDatabaseHeader().HighestPage, 100);
  EXPECT_LT(after, total);
  EXPECT_LT(after - 101, std::max(8, after / 10)); // the free tail left is shorter than a growth step
  EXPECT_EQ(FileSize(), 380u + static_cast<size_t>(after) * 512);
  for (int32_t n = 100; n > 1; --n) s.FreePage(n);
  EXPECT_EQ(M->GetDatabaseHeader().HighestPage, -1);
  EXPECT_EQ(s.AllocatePage(), 2);
  EXPECT_EQ(M->DatabaseLockDepth(), 0);
}

TEST_F(SpaceMaps, DamagedMapsRaiseAndReleaseTheLock) {
  TVDBDatabaseFreeSpaceManager& s = Create(8);
  s.AllocatePage();
  // PFS page 0 gets the type of a table page.
  uint8_t type[2] = {ptTableRecord, 0};
  M->WritePagePart(type, 0, 2, PH_TYPE);
  EXPECT_EQ(NativeCodeOf([&] { s.AllocatePage(); }), 30423);
  EXPECT_EQ(M->DatabaseLockDepth(), 0);
  EXPECT_EQ(NativeCodeOf([&] { s.FreePage(2); }), 30424);
  EXPECT_EQ(NativeCodeOf([&] { s.FreePage(-5); }), 30430);
  EXPECT_EQ(NativeCodeOf([&] { s.FreePage(6); }), 30430);
  type[0] = ptPFS;
  M->WritePagePart(type, 0, 2, PH_TYPE);
  type[0] = 200; // an unknown type on the EAM page
  M->WritePagePart(type, 1, 2, PH_TYPE);
  EXPECT_EQ(NativeCodeOf([&] { s.AllocatePage(); }), 30382);
  EXPECT_EQ(M->DatabaseLockDepth(), 0);
}

// One release that leaves a free tail of several growth steps cuts all of them at once, and only whole
// steps: the tail left behind is shorter than one step.
TEST_F(SpaceMaps, AFreeTailOfSeveralGrowthStepsGoesAtOnce) {
  TVDBDatabaseFreeSpaceManager& s = Create(8);
  for (int i = 0; i < 200; ++i) s.AllocatePage();
  for (int32_t n = 200; n >= 60; --n) s.FreePage(n); // the highest used page, 201, keeps the file long
  const int32_t total = M->GetDatabaseHeader().TotalPages;
  ASSERT_EQ(M->GetDatabaseHeader().HighestPage, 201);
  s.FreePage(201);
  ASSERT_EQ(M->GetDatabaseHeader().HighestPage, 59);
  const int32_t g = std::max(8, total / 10);
  const int32_t f = total - 59 - 1;
  ASSERT_GE(f / g, 2) << "the tail must span several steps";
  EXPECT_EQ(M->GetDatabaseHeader().TotalPages, total - (f / g) * g);
  EXPECT_EQ(FileSize(), 380u + static_cast<size_t>(total - (f / g) * g) * 512);
  EXPECT_EQ(s.AllocatePage(), 60);
}

namespace {

// The error text of the map unit for a page of the wrong type.
std::u16string WrongType(const char16_t* found, const char16_t* expected, int code) {
  return std::u16string(u"Wrong page type. Found '") + found + u"', but expecting: '" + expected +
         u"' - Native error: " + Utf8ToUtf16(std::to_string(code));
}

} // namespace

// Damage that each step of the maps meets, raised through the operation that meets it, with its own code and
// text; the header values are still saved and the database lock is always released.
TEST_F(SpaceMaps, DamageMetByEachStepRaisesItsOwnError) {
  TVDBDatabaseFreeSpaceManager& s = Create(8);
  for (int i = 0; i < 4; ++i) s.AllocatePage(); // pages 2 to 5 fill the first six pages

  // A header whose highest used page lags behind the maps: growth hands out a page that is in use.
  M->ReadDatabaseHeader();
  M->GetDatabaseHeader().HighestPage = 3;
  M->WriteDatabaseHeader();
  auto used = qzrtest::CaughtVDB([&] { s.AllocatePage(); });
  EXPECT_EQ(used.NativeError(), 30425);
  EXPECT_EQ(used.Message(), u"Page: 4 already used - Native error: 30425");
  EXPECT_EQ(M->DatabaseLockDepth(), 0);
  M->ReadDatabaseHeader();
  EXPECT_EQ(M->GetDatabaseHeader().TotalPages, 14); // the growth before the failure is saved
  EXPECT_EQ(M->GetDatabaseHeader().HighestPage, 4);

  // The EAM page turned into a record page: a release meets it when it records the extent's state.
  uint8_t type[2] = {ptTableRecord, 0};
  M->WritePagePart(type, 1, 2, PH_TYPE);
  auto eam = qzrtest::CaughtVDB([&] { s.FreePage(3); });
  EXPECT_EQ(eam.NativeError(), 30428);
  EXPECT_EQ(eam.Message(), WrongType(u"TableRecord Page", u"EAM Page", 30428));
  EXPECT_EQ(M->DatabaseLockDepth(), 0);

  // Recording an extent's state for a page outside the file.
  type[0] = ptEAM;
  M->WritePagePart(type, 1, 2, PH_TYPE);
  for (int32_t pageNo : {14, -1}) {
    auto range = qzrtest::CaughtVDB([&] { s.UpdateEAM(pageNo); });
    EXPECT_EQ(range.NativeError(), 30431);
    EXPECT_EQ(range.Message(), u"Page: " + Utf8ToUtf16(std::to_string(pageNo)) +
                                   u" cannot be addressed. TotalPageCount=14 - Native error: 30431");
  }
}

// The search for the last used page reads the PFS pages from the file's end: a damaged last PFS page stops a
// release that the first one served.
TEST_F(SpaceMaps, ADamagedLastPFSPageStopsTheSearchForTheLastUsedPage) {
  TVDBDatabaseFreeSpaceManager& s = Create(8);
  while (M->GetDatabaseHeader().TotalPages <= s.PFSInterval()) s.AllocatePage();
  ASSERT_EQ(StoredType(s.PFSInterval()), ptPFS);
  uint8_t type[2] = {ptTableRecord, 0};
  M->WritePagePart(type, s.PFSInterval(), 2, PH_TYPE);
  auto e = qzrtest::CaughtVDB([&] { s.FreePage(2); });
  EXPECT_EQ(e.NativeError(), 30432);
  EXPECT_EQ(e.Message(), WrongType(u"TableRecord Page", u"PFS Page", 30432));
  EXPECT_EQ(M->DatabaseLockDepth(), 0);
}

// Another connection that holds the database lock keeps a release out, as it keeps an allocation out.
TEST_F(SpaceMaps, ReleaseWhileAnotherConnectionHoldsTheDatabaseLock) {
  TVDBDatabaseFreeSpaceManager& s = Create(8);
  s.AllocatePage();
  s.AllocatePage();
  TVDBDiskPageManager other;
  bool mu = true, nr = false, ro = false;
  other.OpenDatabaseFile(Utf8ToUtf16(Path), TVDBPassword{}, mu, false, nr, ro);
  ASSERT_TRUE(other.LockDatabase());
  auto e = qzrtest::CaughtVDB([&] { s.FreePage(3); });
  EXPECT_EQ(e.NativeError(), 20232);
  EXPECT_EQ(e.Message(), u"Database is locked - Native error: 20232");
  EXPECT_EQ(qzrtest::CaughtVDB([&] { s.AllocatePage(); }).NativeError(), 20231);
  EXPECT_TRUE(s.IsPageUsed(3)); // nothing was recorded
  ASSERT_TRUE(other.UnlockDatabase());
  s.FreePage(3);
  EXPECT_FALSE(s.IsPageUsed(3));
}

// Map pages read under the database lock are not trusted after it: two connections that take turns see
// each other's allocations and releases.
TEST_F(SpaceMaps, ConnectionsTakingTurnsSeeEachOthersMaps) {
  TVDBDatabaseFreeSpaceManager& s = Create(8);
  TVDBDiskPageManager other;
  bool mu = true, nr = false, ro = false;
  other.OpenDatabaseFile(Utf8ToUtf16(Path), TVDBPassword{}, mu, false, nr, ro);
  TVDBDatabaseFreeSpaceManager& o = *other.FreeSpaceManager();
  std::set<int32_t> given;
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(given.insert(s.AllocatePage()).second);
    EXPECT_TRUE(given.insert(o.AllocatePage()).second);
  }
  const int32_t freed = *std::next(given.begin(), 5);
  s.FreePage(freed);
  EXPECT_EQ(o.AllocatePage(), freed);
  o.FreePage(freed);
  EXPECT_EQ(s.AllocatePage(), freed);
}

// A batch keeps the database lock across many allocations and releases; the maps then answer from the
// pages and counts kept under it. Every answer, the header and the map pages must be what the same calls
// give one lock at a time.
TEST_F(SpaceMaps, UnderAHeldLockTheMapsGiveWhatSingleCallsGive) {
  auto run = [&](bool held) {
    std::filesystem::remove(Path);
    TVDBDatabaseFreeSpaceManager& s = Create(8);
    if (held) {
      EXPECT_TRUE(M->LockDatabase());
    }
    std::vector<int32_t> answers;
    for (int i = 0; i < 4500; ++i) answers.push_back(s.AllocatePage());
    for (int32_t n : {50, 51, 1000, 1900, 2500, 4000}) s.FreePage(n);
    for (int i = 0; i < 10; ++i) answers.push_back(s.AllocatePage());
    for (int32_t n = M->GetDatabaseHeader().HighestPage; n > 3000; --n)
      if (!s.IsMapPage(n)) s.FreePage(n);
    s.FreePage(7);
    for (int i = 0; i < 5; ++i) answers.push_back(s.AllocatePage());
    if (held) {
      EXPECT_TRUE(M->UnlockDatabase());
    }
    EXPECT_EQ(M->DatabaseLockDepth(), 0);
    answers.push_back(M->GetDatabaseHeader().HighestPage);
    answers.push_back(M->GetDatabaseHeader().TotalPages);
    M->CloseDatabaseFile();
    M.reset();
    std::ifstream in(Path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each file has an identity of its own (random); the rest must be the same.
    if (bytes.size() >= VDB_FILE_ID_OFFSET + 8) std::fill_n(bytes.begin() + VDB_FILE_ID_OFFSET, 8, 0);
    return std::make_pair(answers, bytes);
  };
  const auto alone = run(false);
  const auto held = run(true);
  EXPECT_EQ(held.first, alone.first);
  EXPECT_TRUE(held.second == alone.second) << "the files differ";
}
