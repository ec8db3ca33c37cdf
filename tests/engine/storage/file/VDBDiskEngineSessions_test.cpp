// Session slots: multi-user connections take free slots, a single-user connection takes them all, and a
// second process then finds no slot free.
#include "engine/storage/file/VDBDiskEngineSessions.h"

#include "engine/storage/engine/VDBDiskEngine.h"
#include "platform/RetrySettings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace qzr;
using qzrtest::InChild;
using qzrtest::NativeCodeOf;
using qzrtest::TempDir;

namespace {

struct TConnection {
  TVDBDiskPageManager M;
  std::unique_ptr<TVDBActiveSessionsFile> Sessions;
  TConnection(const std::string& path, int32_t start, bool multiUser, bool readOnly) {
    bool mu = multiUser, nr = false, ro = readOnly;
    M.OpenDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, mu, false, nr, ro);
    Sessions = std::make_unique<TVDBActiveSessionsFile>(M);
    Sessions->Open(start);
  }
};

class SessionSlots : public ::testing::Test {
protected:
  void SetUp() override {
    TVDBDiskPageManager m;
    m.CreateDatabaseFile(Utf8ToUtf16(Path), TVDBPassword{}, 1024, 8);
    TVDBSystemDirectory dir(m);
    dir.CreateDirectory();
    TVDBActiveSessionsFile sessions(m);
    Start = sessions.CreateFile(3);
    m.ApplySessionPages(VDB_INTERNAL_SESSION);
  }
  TempDir Dir;
  std::string Path = Dir.File("s.qzr");
  int32_t Start = -1;
  TRetrySettingsScope Fast{FastRetrySettings()};
};

} // namespace

TEST_F(SessionSlots, MultiUserConnectionsTakeFreeSlots) {
  TConnection a(Path, Start, true, false), b(Path, Start, true, false);
  EXPECT_EQ(a.Sessions->SlotCount(), 3);
  EXPECT_EQ(a.Sessions->ConnectSession(), 0);
  EXPECT_EQ(b.Sessions->ConnectSession(), 1);
  EXPECT_EQ(a.Sessions->ConnectSession(), 2);
  EXPECT_EQ(NativeCodeOf([&] { b.Sessions->ConnectSession(); }), 20094);
  b.Sessions->DisconnectSession(1);
  EXPECT_EQ(b.Sessions->ConnectSession(), 1);
  EXPECT_EQ(NativeCodeOf([&] { a.Sessions->DisconnectSession(1); }), 20095); // not a's slot
  EXPECT_FALSE(a.Sessions->LockAllSlots());
  TConnection single(Path, Start, false, false);
  EXPECT_EQ(single.Sessions->ConnectSession(), 0); // single-user: slot 0 without the file
}

TEST_F(SessionSlots, SingleUserHoldsEverySlotAgainstAnotherProcess) {
  TConnection owner(Path, Start, false, false);
  ASSERT_TRUE(owner.Sessions->LockAllSlots());
  char readOnly = InChild([&] {
    TConnection other(Path, Start, false, true);
    return other.Sessions->LockAllSlots() ? 'L' : 'R';
  });
  EXPECT_EQ(readOnly, 'R');
  char multi = InChild([&] {
    TConnection other(Path, Start, true, false);
    return NativeCodeOf([&] { other.Sessions->ConnectSession(); }) == 20094 ? 'F' : 'C';
  });
  EXPECT_EQ(multi, 'F');
  owner.Sessions->UnlockAllSlots();
  char after = InChild([&] {
    TConnection other(Path, Start, true, false);
    return static_cast<char>('0' + other.Sessions->ConnectSession());
  });
  EXPECT_EQ(after, '0');
}

TEST_F(SessionSlots, ReadOnlyOwnerHoldsItsSlotsWithReadLocks) {
  TConnection owner(Path, Start, false, true);
  ASSERT_TRUE(owner.Sessions->LockAllSlots());
  // A writer cannot take a slot that a reader holds: a second single-user process falls back to
  // read-only, a multi-user one finds no slot.
  EXPECT_EQ(InChild([&] {
              TConnection other(Path, Start, false, false);
              return other.Sessions->LockAllSlots() ? 'L' : 'R';
            }),
            'R');
  EXPECT_EQ(InChild([&] {
              TConnection other(Path, Start, true, false);
              return NativeCodeOf([&] { other.Sessions->ConnectSession(); }) == 20094 ? 'F' : 'C';
            }),
            'F');
  owner.Sessions->UnlockAllSlots();
  EXPECT_EQ(InChild([&] {
              TConnection other(Path, Start, false, false);
              return other.Sessions->LockAllSlots() ? 'L' : 'R';
            }),
            'L');
}

TEST_F(SessionSlots, SlotNumbersBeyondTheCountAreRefused) {
  TConnection a(Path, Start, true, false);
  ASSERT_EQ(a.Sessions->ConnectSession(), 0);
  for (int32_t slot : {3, 4, -1, 1000000})
    EXPECT_EQ(NativeCodeOf([&] { a.Sessions->DisconnectSession(slot); }), 20095) << slot;
  a.Sessions->DisconnectSession(0);
  TVDBActiveSessionsFile closed(a.M);
  EXPECT_EQ(NativeCodeOf([&] { closed.LockAllSlots(); }), 20156);
}

// The sessions file's own lock held elsewhere all through the attempts: connecting and disconnecting go on
// without it (a slot byte is its own guard) and then fail to give back a lock they never had. A connection
// that fails so holds no slot afterwards.
TEST_F(SessionSlots, SessionsFileLockHeldElsewhere) {
  TConnection a(Path, Start, true, false), b(Path, Start, true, false);
  TVDBInternalDBDirectAccessFile holder(b.M, ptActiveSessionList);
  holder.Open(Start);
  ASSERT_TRUE(holder.LockFile());

  auto connect = qzrtest::CaughtVDB([&] { a.Sessions->ConnectSession(); });
  EXPECT_EQ(connect.NativeError(), 20093);
  EXPECT_EQ(connect.Message(), u"Cannot unlock sessions file - Native error: 20093");
  EXPECT_FALSE(holder.IsByteLocked(0)) << "the failed connection kept its slot";

  ASSERT_TRUE(holder.UnlockFile());
  ASSERT_EQ(a.Sessions->ConnectSession(), 0);
  ASSERT_TRUE(holder.LockFile());
  auto disconnect = qzrtest::CaughtVDB([&] { a.Sessions->DisconnectSession(0); });
  EXPECT_EQ(disconnect.NativeError(), 20096);
  EXPECT_EQ(disconnect.Message(), u"Cannot unlock sessions file - Native error: 20096");
  EXPECT_FALSE(holder.IsByteLocked(0)); // the slot itself was given back
  ASSERT_TRUE(holder.UnlockFile());
}

// Two engine sessions of one process connected multi-user to one database share its page manager and with
// it one file handle; they must still exclude each other as two processes would: distinct slots, table and
// record locks that conflict, and a disconnection that leaves the other session's slot held.
TEST_F(SessionSlots, TwoSessionsOfOneProcessShareTheHandle) {
  int32_t locksStart = -1;
  {
    TVDBDiskPageManager m;
    bool mu = true, nr = false, ro = false;
    m.OpenDatabaseFile(Utf8ToUtf16(Path), TVDBPassword{}, mu, false, nr, ro);
    TVDBTableLocksFile created(m);
    locksStart = created.CreateFile(3);
    m.ApplySessionPages(VDB_INTERNAL_SESSION);
  }
  TConnection process(Path, Start, true, false);
  TVDBTableLocksFile locks(process.M);
  locks.Open(locksStart);
  TVDBDatabaseTableLockManager manager(3, process.M);
  auto take = [&](int32_t slot, uint8_t type) { return manager.LockTable(slot, type, false, false, 0, 2, locks); };

  const int32_t first = process.Sessions->ConnectSession();
  const int32_t second = process.Sessions->ConnectSession();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  ASSERT_TRUE(take(first, tltWrite));
  EXPECT_FALSE(take(second, tltRead));
  EXPECT_TRUE(take(second, tltOpen));
  ASSERT_TRUE(manager.LockRecord(first, locks, 0, 2, {40, 2}));
  EXPECT_TRUE(manager.IsRecordLockedByOthers(second, locks, {40, 2}));
  EXPECT_FALSE(manager.IsRecordLockedByOthers(first, locks, {40, 2}));
  EXPECT_FALSE(manager.LockRecord(second, locks, 0, 2, {40, 2}));
  EXPECT_TRUE(manager.LockRecord(second, locks, 0, 2, {40, 3}));
  EXPECT_FALSE(take(second, tltExclusive));
  ASSERT_TRUE(manager.UnlockTable(first, tltWrite, false, false, locks));
  EXPECT_TRUE(take(second, tltRead));
  EXPECT_FALSE(take(first, tltWrite)); // now the other way round

  // Another process sees both sessions' slots and locks.
  auto elsewhere = [&](const std::function<char(TConnection&, TVDBTableLocksFile&)>& f) {
    return InChild([&] {
      TConnection other(Path, Start, true, false);
      TVDBTableLocksFile otherLocks(other.M);
      otherLocks.Open(locksStart);
      return f(other, otherLocks);
    });
  };
  EXPECT_EQ(elsewhere([](TConnection& o, TVDBTableLocksFile&) { return char('0' + o.Sessions->ConnectSession()); }),
            '2');
  EXPECT_EQ(elsewhere([](TConnection&, TVDBTableLocksFile& l) { return l.IsRecordLockedByOthers(2, {40, 3}) ? 'L' : 'F'; }),
            'L');

  process.Sessions->DisconnectSession(first);
  EXPECT_EQ(elsewhere([](TConnection& o, TVDBTableLocksFile&) {
              const int32_t a = o.Sessions->ConnectSession();
              const int32_t b = o.Sessions->ConnectSession();
              return char('0' + a * 3 + b); // slots 0 and 2 free, slot 1 held
            }),
            char('0' + 0 * 3 + 2));
  EXPECT_EQ(process.Sessions->ConnectSession(), 0);
}
