// Table locks between connections to one file: the compatibility and covering of the seven lock types,
// record locks, the commit and rollback steps, the errors of a closed or too small locks file, and the
// same protocol seen from another process.
#include "engine/storage/file/VDBDiskEngineLocks.h"

#include "engine/storage/engine/VDBDiskEngine.h"
#include "platform/RetrySettings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace qzr;
using qzrtest::InChild;
using qzrtest::NativeCodeOf;
using qzrtest::TempDir;

namespace {

// held (row) against requested (column), as the lock protocol fixes it.
constexpr int Expected[7][7] = {
    {1, 1, 1, 1, 1, 1, 0}, //
    {1, 1, 1, 1, 0, 1, 0}, //
    {1, 1, 1, 0, 1, 1, 0}, //
    {1, 1, 0, 0, 0, 1, 0}, //
    {1, 0, 1, 0, 0, 1, 0}, //
    {1, 1, 1, 1, 1, 1, 0}, //
    {0, 0, 0, 0, 0, 0, 0}, //
};

// Which types each type covers.
const std::vector<int> ExpectedCovered[7] = {
    {0, 5}, {0, 1, 5}, {0, 2, 5}, {0, 1, 2, 3, 5}, {0, 1, 2, 4, 5}, {0, 5}, {0, 1, 2, 3, 4, 5, 6},
};

// One connection: its own file handle (so its byte locks conflict with every other connection's, as a
// second process's would), one table's locks file and the lock manager with three slots.
struct TConnection {
  TVDBDiskPageManager M;
  TVDBTableLocksFile Locks{M};
  std::unique_ptr<TVDBDatabaseTableLockManager> Manager;
  TConnection(const std::string& path, int32_t start, bool exclusive = false) {
    bool mu = true, nr = false, ro = false;
    M.OpenDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, mu, exclusive, nr, ro);
    Locks.Open(start);
    Manager = std::make_unique<TVDBDatabaseTableLockManager>(3, M);
  }
  bool Take(int32_t slot, uint8_t type, bool ignoreEdit = false) {
    return Manager->LockTable(slot, type, ignoreEdit, false, 0, 2, Locks);
  }
  bool Release(int32_t slot, uint8_t type) { return Manager->UnlockTable(slot, type, false, false, Locks); }
  const TVDBTableLockItem* Item(int32_t slot, uint8_t type) {
    TVDBTableLockList& list = Manager->LockList(slot);
    int32_t i = list.FindLock(type, Locks.GetStartPage());
    return i < 0 ? nullptr : &list.Items()[static_cast<size_t>(i)];
  }
};

class TableLocks : public ::testing::Test {
protected:
  void SetUp() override {
    TVDBDiskPageManager m;
    m.CreateDatabaseFile(Utf8ToUtf16(Path), TVDBPassword{}, 1024, 8);
    TVDBTableLocksFile a(m), b(m), c(m);
    Start = a.CreateFile(3);
    SmallStart = b.CreateFile(2);  // a table created when fewer connections were allowed
    LargeStart = c.CreateFile(90); // 1080 content bytes: a chain of two pages
    m.ApplySessionPages(VDB_INTERNAL_SESSION);
  }
  TempDir Dir;
  std::string Path = Dir.File("t.qzr");
  int32_t Start = -1, SmallStart = -1, LargeStart = -1;
  TRetrySettingsScope Fast{FastRetrySettings()};
};

} // namespace

TEST_F(TableLocks, CompatibilityOfEveryPairOfTypes) {
  for (int held = 0; held < 7; ++held) {
    for (int requested = 0; requested < 7; ++requested) {
      EXPECT_EQ(TableLockCompatible(static_cast<uint8_t>(held), static_cast<uint8_t>(requested)),
                Expected[held][requested] == 1)
          << held << " " << requested;
      TConnection a(Path, Start), b(Path, Start);
      // Type 5 is the record lock: held and asked for through records of their own.
      bool took = held == tltRecord ? a.Manager->LockRecord(0, a.Locks, 0, 2, {7, 1})
                                    : a.Take(0, static_cast<uint8_t>(held));
      ASSERT_TRUE(took) << held;
      bool granted = requested == tltRecord ? b.Manager->LockRecord(1, b.Locks, 0, 2, {8, 1})
                                            : b.Take(1, static_cast<uint8_t>(requested));
      EXPECT_EQ(granted, Expected[held][requested] == 1) << "held " << held << ", requested " << requested;
    }
  }
}

TEST_F(TableLocks, TransactionEditIgnoresOtherEditLocksWhenAsked) {
  TConnection a(Path, Start), b(Path, Start);
  ASSERT_TRUE(a.Take(0, tltEdit));
  EXPECT_FALSE(b.Take(1, tltTransactionEdit, false));
  EXPECT_TRUE(b.Take(1, tltTransactionEdit, true));
}

TEST_F(TableLocks, CoveringOfEveryPairOfTypes) {
  for (int a = 0; a < 7; ++a)
    for (int b = 0; b < 7; ++b) {
      bool expected = std::find(ExpectedCovered[a].begin(), ExpectedCovered[a].end(), b) != ExpectedCovered[a].end();
      EXPECT_EQ(TVDBTableLockList::Covers(static_cast<uint8_t>(a), static_cast<uint8_t>(b)), expected) << a << " " << b;
    }
}

TEST_F(TableLocks, CoveredLocksNeedNoByteUntilTheCoveringLockGoes) {
  TConnection a(Path, Start), b(Path, Start);
  ASSERT_TRUE(a.Take(0, tltTransactionEdit));
  ASSERT_TRUE(a.Take(0, tltEdit)); // 3 covers 2
  ASSERT_NE(a.Item(0, tltEdit), nullptr);
  EXPECT_EQ(a.Item(0, tltEdit)->FileLocked, 0);
  EXPECT_FALSE(b.Locks.IsTypeLockedByOthers(1, tltEdit));
  EXPECT_TRUE(b.Locks.IsTypeLockedByOthers(1, tltTransactionEdit));
  // Releasing the covering lock first gives the covered one its own byte.
  EXPECT_TRUE(a.Release(0, tltTransactionEdit));
  EXPECT_EQ(a.Item(0, tltEdit)->FileLocked, 1);
  EXPECT_TRUE(b.Locks.IsTypeLockedByOthers(1, tltEdit));
  EXPECT_FALSE(b.Locks.IsTypeLockedByOthers(1, tltTransactionEdit));
  EXPECT_TRUE(a.Release(0, tltEdit));
  EXPECT_FALSE(b.Locks.IsTypeLockedByOthers(1, tltEdit));
  a.Manager->CheckNoLocks();
}

TEST_F(TableLocks, CountsRepeatsAndRefusals) {
  TConnection a(Path, Start), b(Path, Start);
  ASSERT_TRUE(a.Take(0, tltEdit));
  EXPECT_FALSE(a.Take(0, tltEdit)); // an edit lock is not taken twice
  ASSERT_TRUE(a.Take(0, tltOpen));
  ASSERT_TRUE(a.Take(0, tltOpen));
  EXPECT_EQ(a.Item(0, tltOpen)->Count, 2);
  EXPECT_TRUE(a.Release(0, tltOpen));
  EXPECT_FALSE(b.Take(1, tltExclusive)); // the open lock's byte is still held
  EXPECT_TRUE(a.Release(0, tltOpen));
  EXPECT_EQ(NativeCodeOf([&] { a.Release(0, tltOpen); }), 20202);
  EXPECT_TRUE(a.Manager->UnlockTable(0, tltOpen, false, true, a.Locks)); // only if held
  EXPECT_EQ(NativeCodeOf([&] { a.Manager->CheckNoLocks(); }), 20201);
  EXPECT_TRUE(a.Release(0, tltEdit));
  a.Manager->CheckNoLocks();
  EXPECT_TRUE(b.Take(1, tltExclusive));
  EXPECT_FALSE(a.Take(0, tltOpen)); // the exclusive holder keeps the locks file's own lock
  EXPECT_TRUE(b.Take(1, tltWrite)); // covered by the exclusive lock
  EXPECT_TRUE(b.Release(1, tltExclusive));
  EXPECT_FALSE(a.Take(0, tltRead)); // the write lock got its own byte
  EXPECT_TRUE(b.Release(1, tltWrite));
  EXPECT_TRUE(a.Take(0, tltRead));
  // The destructors never raise, even with locks still listed.
}

TEST_F(TableLocks, SlotsBeyondTheTableOrTheManager) {
  TConnection a(Path, SmallStart);
  EXPECT_EQ(a.Locks.SlotCount(), 2);
  EXPECT_EQ(NativeCodeOf([&] { a.Take(2, tltOpen); }), 20200);
  EXPECT_EQ(NativeCodeOf([&] { a.Locks.UnlockTableByte(2, tltOpen); }), 20200);
  EXPECT_EQ(NativeCodeOf([&] { a.Locks.LockRecordByte(-1, {1, 1}); }), 20200);
  EXPECT_EQ(NativeCodeOf([&] { a.Manager->LockList(3); }), 20200);
  EXPECT_TRUE(a.Take(1, tltOpen));
  EXPECT_FALSE(a.Locks.LockTableByte(1, tltExclusive)); // type 6 has no byte
}

TEST_F(TableLocks, ClosedLocksFileNamesTheOperation) {
  TVDBDiskPageManager m;
  bool mu = true, nr = false, ro = false;
  m.OpenDatabaseFile(Utf8ToUtf16(Path), TVDBPassword{}, mu, false, nr, ro);
  TVDBTableLocksFile f(m);
  struct Row {
    int32_t code;
    std::function<void()> call;
  };
  const Row rows[] = {
      {10483, [&] { f.GetStartPage(); }},
      {10489, [&] { f.LockTableByte(0, 0); }},
      {10494, [&] { f.UnlockTableByte(0, 0); }},
      {10490, [&] { f.IsTypeLockedByOthers(0, 0); }},
      {10490, [&] { f.CanLockTable(0, 1, false); }},
      {10491, [&] { f.LockRecordByte(0, {1, 1}); }},
      {10492, [&] { f.UnlockRecordByte(0); }},
      {10493, [&] { f.IsRecordLockedByOthers(0, {1, 1}); }},
      {20156, [&] { f.LockFile(); }},
  };
  for (const Row& r : rows) EXPECT_EQ(NativeCodeOf(r.call), r.code);
}

TEST_F(TableLocks, RecordLocks) {
  TConnection a(Path, Start), b(Path, Start);
  ASSERT_TRUE(a.Manager->LockRecord(1, a.Locks, 0, 3, {12, 4}));
  EXPECT_FALSE(a.Manager->LockRecord(1, a.Locks, 0, 3, {13, 0})); // one record lock per table
  EXPECT_TRUE(b.Manager->IsRecordLockedByOthers(2, b.Locks, {12, 4}));
  EXPECT_FALSE(b.Manager->IsRecordLockedByOthers(2, b.Locks, {12, 5}));
  EXPECT_FALSE(b.Manager->LockRecord(2, b.Locks, 0, 3, {12, 4}));
  EXPECT_TRUE(b.Manager->LockRecord(2, b.Locks, 0, 3, {12, 5}));
  EXPECT_TRUE(a.Manager->UnlockRecord(1, a.Locks, {12, 4}));
  EXPECT_FALSE(a.Manager->UnlockRecord(1, a.Locks, {12, 4}));
  EXPECT_FALSE(b.Manager->IsRecordLockedByOthers(2, b.Locks, {12, 4})); // the stale identifier does not count
  EXPECT_TRUE(b.Manager->UnlockRecord(2, b.Locks, {12, 5}));
  EXPECT_TRUE(b.Manager->LockRecord(2, b.Locks, 0, 3, {12, 4}));
}

TEST_F(TableLocks, RecordLockedUnderTheExclusiveLockKeepsItsRecordWhenThatGoes) {
  TConnection a(Path, Start), b(Path, Start);
  ASSERT_TRUE(a.Take(0, tltExclusive));
  ASSERT_TRUE(a.Manager->LockRecord(0, a.Locks, 0, 3, {30, 2}));
  EXPECT_EQ(a.Item(0, tltRecord)->FileLocked, 0);
  EXPECT_TRUE(a.Release(0, tltExclusive));
  EXPECT_EQ(a.Item(0, tltRecord)->FileLocked, 1);
  EXPECT_TRUE(b.Manager->IsRecordLockedByOthers(1, b.Locks, {30, 2}));
  EXPECT_FALSE(b.Manager->LockRecord(1, b.Locks, 0, 2, {30, 2}));
}

TEST_F(TableLocks, CommitAndRollbackSteps) {
  TConnection a(Path, Start), b(Path, Start);
  ASSERT_TRUE(a.Take(0, tltOpen));
  ASSERT_TRUE(a.Take(0, tltTransactionEdit, true));
  ASSERT_TRUE(a.Manager->LockRecord(0, a.Locks, 0, 2, {3, 3}));
  ASSERT_TRUE(b.Take(1, tltRead));
  EXPECT_FALSE(a.Manager->LockModifiedTables(0)); // a reader blocks the write lock
  EXPECT_EQ(a.Item(0, tltWrite), nullptr);
  ASSERT_TRUE(b.Release(1, tltRead));
  EXPECT_TRUE(a.Manager->LockModifiedTables(0));
  EXPECT_NE(a.Item(0, tltWrite), nullptr);
  EXPECT_FALSE(b.Take(1, tltRead));
  EXPECT_TRUE(a.Manager->ReleaseTransactionLocks(0));
  EXPECT_EQ(a.Item(0, tltWrite), nullptr);
  EXPECT_EQ(a.Item(0, tltTransactionEdit), nullptr);
  ASSERT_NE(a.Item(0, tltEdit), nullptr); // the record lock keeps an edit lock on its table
  EXPECT_EQ(a.Item(0, tltEdit)->FileLocked, 1);
  EXPECT_TRUE(b.Take(1, tltRead));
}

TEST_F(TableLocks, ExclusivelyOpenedFileNeedsNoLocks) {
  TConnection a(Path, Start, true);
  EXPECT_TRUE(a.Take(0, tltExclusive));
  EXPECT_TRUE(a.Take(0, tltEdit));
  EXPECT_TRUE(a.Take(0, tltEdit));
  EXPECT_FALSE(a.Manager->IsRecordLockedByOthers(0, a.Locks, {1, 1}));
  EXPECT_EQ(a.Manager->LockList(0).Count(), 0);
}

TEST_F(TableLocks, LargeLocksFileSpansPages) {
  TConnection a(Path, LargeStart), b(Path, LargeStart);
  EXPECT_EQ(a.Locks.SlotCount(), 90);
  // Slot 89's record identifier lies in the chain's second page.
  ASSERT_TRUE(a.Locks.LockFile());
  ASSERT_TRUE(a.Locks.LockRecordByte(89, {0x01020304, 0x0506}));
  ASSERT_TRUE(a.Locks.UnlockFile());
  EXPECT_TRUE(b.Locks.IsRecordLockedByOthers(0, {0x01020304, 0x0506}));
  EXPECT_FALSE(b.Locks.IsRecordLockedByOthers(0, {0x01020304, 0x0507}));
  EXPECT_FALSE(a.Locks.IsRecordLockedByOthers(89, {0x01020304, 0x0506})); // its own lock
}

TEST_F(TableLocks, AnotherProcessSeesTheLockBytes) {
  TConnection a(Path, Start);
  ASSERT_TRUE(a.Take(0, tltWrite));
  ASSERT_TRUE(a.Manager->LockRecord(0, a.Locks, 0, 2, {44, 1}));
  auto child = [&](uint8_t type) {
    return InChild([&] {
      TConnection other(Path, Start);
      return other.Take(2, type) ? 'Y' : 'N';
    });
  };
  EXPECT_EQ(child(tltRead), 'N');
  EXPECT_EQ(child(tltOpen), 'Y');
  EXPECT_EQ(InChild([&] {
              TConnection other(Path, Start);
              return other.Manager->LockRecord(2, other.Locks, 0, 2, {44, 1}) ? 'Y' : 'N';
            }),
            'N');
  ASSERT_TRUE(a.Release(0, tltWrite));
  EXPECT_EQ(child(tltRead), 'Y');
  ASSERT_TRUE(a.Take(0, tltExclusive));
  EXPECT_EQ(child(tltOpen), 'N');
}

// A byte of the session's own slot that another handle holds (a process that took a slot it does not own)
// passes the test of the other slots and then fails the manager's own lock; a byte released behind the
// manager's back fails its release. Each failure raises its own code and leaves the locks file's lock free.
TEST_F(TableLocks, LockBytesThatFailTheManagerRaiseTheirOwnErrors) {
  TConnection a(Path, Start), b(Path, Start);
  ASSERT_TRUE(b.Locks.LockTableByte(0, tltRead));
  ASSERT_TRUE(b.Locks.LockRecordByte(0, {9, 9}));
  auto lockFileIsFree = [&] {
    bool free = b.Locks.LockFile();
    if (free) b.Locks.UnlockFile();
    return free;
  };
  struct Row {
    int32_t code;
    const char16_t* message;
    std::function<void()> call;
  };
  const Row rows[] = {
      {20203, u"Cannot set table lock - Native error: 20203", [&] { a.Take(0, tltRead); }},
      {20205, u"Cannot lock record - Native error: 20205", [&] { a.Manager->LockRecord(0, a.Locks, 0, 2, {5, 5}); }},
      {20204, u"Cannot unlock table - Native error: 20204",
       [&] {
         ASSERT_TRUE(a.Take(1, tltOpen));
         ASSERT_TRUE(a.Locks.UnlockTableByte(1, tltOpen));
         a.Release(1, tltOpen);
       }},
      {20206, u"Cannot unlock record - Native error: 20206",
       [&] {
         ASSERT_TRUE(a.Manager->LockRecord(1, a.Locks, 0, 2, {6, 6}));
         ASSERT_TRUE(a.Locks.UnlockRecordByte(1));
         a.Manager->UnlockRecord(1, a.Locks, {6, 6});
       }},
  };
  for (const Row& r : rows) {
    auto e = qzrtest::CaughtVDB(r.call);
    EXPECT_EQ(e.NativeError(), r.code);
    EXPECT_EQ(e.Message(), r.message);
    EXPECT_TRUE(lockFileIsFree()) << r.code;
  }
  EXPECT_EQ(a.Item(0, tltRead), nullptr);
  EXPECT_EQ(a.Item(0, tltRecord), nullptr);
  // The bytes whose release failed are not held; neither are the locks in the lists, so they can be had again.
  EXPECT_EQ(a.Item(1, tltOpen), nullptr);
  EXPECT_EQ(a.Item(1, tltRecord), nullptr);
  EXPECT_TRUE(a.Take(1, tltOpen));
  EXPECT_TRUE(a.Manager->LockRecord(1, a.Locks, 0, 2, {6, 6}));
}

// A commit whose write locks cannot all be had gives back those it took; a write lock that the session held
// before the commit is still held then, and the commit reports it.
TEST_F(TableLocks, FailedCommitThatStillHoldsAWriteLock) {
  TConnection a(Path, Start), b(Path, Start);
  TVDBTableLocksFile aSmall(a.M), bSmall(b.M);
  aSmall.Open(SmallStart);
  bSmall.Open(SmallStart);
  ASSERT_TRUE(a.Take(0, tltTransactionEdit, true));
  ASSERT_TRUE(a.Manager->LockTable(0, tltTransactionEdit, true, false, 0, 2, aSmall));
  ASSERT_TRUE(a.Take(0, tltWrite));
  ASSERT_TRUE(b.Manager->LockTable(1, tltRead, false, false, 0, 2, bSmall)); // keeps the second table's write lock out
  auto e = qzrtest::CaughtVDB([&] { a.Manager->LockModifiedTables(0); });
  EXPECT_EQ(e.NativeError(), 20234);
  EXPECT_EQ(e.Message(), u"Some table locks still exist - Native error: 20234");
  ASSERT_NE(a.Item(0, tltWrite), nullptr);
  EXPECT_EQ(a.Item(0, tltWrite)->Count, 1); // the commit's own count went again
  EXPECT_EQ(a.Manager->LockList(0).FindLock(tltWrite, SmallStart), -1);
}

// Between the attempts of a record lock the manager pauses, and it gives up once pause x attempts have
// passed, also when fewer attempts than asked fit into that time; a record freed meanwhile is taken at a
// later attempt. The pauses are simulated, so the clock the manager reads moves by exactly what it waited.
TEST_F(TableLocks, RecordLockWaitsPauseTimesAttempts) {
  TConnection a(Path, Start), b(Path, Start);
  ASSERT_TRUE(a.Manager->LockRecord(1, a.Locks, 0, 2, {12, 4}));
  struct Refusal {
    uint32_t Elapsed; // on the manager's clock
    uint64_t Paused;  // of that, the pauses
  };
  // A refused request for the locked record, with every pause lasting percent of what was asked.
  auto refused = [&](uint32_t pause, int32_t attempts, uint32_t percent) {
    TRetrySettings timed = FastRetrySettings();
    timed.PausePercent = percent;
    timed.SimulatedPauses = true;
    TRetrySettingsScope scope(timed);
    const uint32_t started = GetTickCount();
    const uint64_t pausedBefore = SimulatedPauseTotalMs();
    EXPECT_FALSE(b.Manager->LockRecord(2, b.Locks, pause, attempts, {12, 4}));
    return Refusal{static_cast<uint32_t>(GetTickCount() - started), SimulatedPauseTotalMs() - pausedBefore};
  };
  const Refusal plain = refused(15, 4, 100);
  EXPECT_GE(plain.Elapsed, 60u);
  EXPECT_GE(plain.Paused, 15u);
  EXPECT_LE(plain.Paused, 60u); // at most the four pauses asked, not the engine's 15 x 100 ms
  EXPECT_EQ(plain.Paused % 15, 0u);
  // Pauses twenty times longer than asked: the first one already uses up the 10 x 20 ms, so the request
  // ends after that one pause instead of all ten.
  const Refusal slow = refused(20, 10, 2000);
  EXPECT_GE(slow.Elapsed, 200u);
  EXPECT_EQ(slow.Paused, 400u);

  // Freed by its owner meanwhile: real pauses, and a budget (20 ms x 1,000) far beyond the owner's 60 ms so
  // that a slow machine cannot make the request give up first.
  TRetrySettings timed = FastRetrySettings();
  timed.PausePercent = 100;
  TRetrySettingsScope scope(timed);
  std::thread owner([&] {
    SleepMs(60);
    a.Manager->UnlockRecord(1, a.Locks, {12, 4});
  });
  EXPECT_TRUE(b.Manager->LockRecord(2, b.Locks, 20, 1000, {12, 4}));
  owner.join();
}
