// The database file: open and create modes with their errors, positioned transfers, recovery from a broken
// handle, byte locks between file objects, and the signature search.
#include "engine/storage/file/VDBDiskEngineFile.h"

#include "platform/RetrySettings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace qzr;

namespace {

using Bytes = std::vector<unsigned char>;

// Gives the tests a folder and fast retry settings. Path and Name lead to the same file: Path as a
// byte string for the helpers and system calls, Name as UTF-16 for TVDBDatabaseFile.
class DatabaseFileTest : public ::testing::Test {
protected:
  std::string Path(const std::string& file) const { return FDir.File(file); }
  UnicodeString Name(const std::string& file) const { return Utf8ToUtf16(FDir.File(file)); }
  // Runs op, which must raise EVDBException with code; answers its message.
  static UnicodeString Raised(int32_t code, const std::function<void()>& op) {
    try {
      op();
    } catch (const EVDBException& e) {
      // A wrong code is recorded as a failure, but the message is still returned so the caller's
      // comparison runs too. Exceptions of other types pass through.
      EXPECT_EQ(e.NativeError(), code) << e.what();
      return e.Message();
    }
    // Reached only when op returned normally. The empty answer lets the test go on after the
    // recorded failure.
    ADD_FAILURE() << "no EVDBException " << code;
    return {};
  }
  // Everything in the folder, name -> bytes, to show that a failed call changed nothing.
  std::map<std::string, Bytes> Snapshot() const {
    // The map sorts by name, so two snapshots compare equal whatever order the folder is listed
    // in.
    std::map<std::string, Bytes> out;
    for (const auto& e : std::filesystem::directory_iterator(FDir.Path()))
      out[e.path().filename().string()] = qzrtest::ReadAll(e.path().string());
    return out;
  }

  qzrtest::TempDir FDir;
  TRetrySettingsScope FFast{FastRetrySettings()};
};

TEST_F(DatabaseFileTest, NewObjectIsClosedWithDefaults) {
  TVDBDatabaseFile f;
  EXPECT_FALSE(f.Opened());
  EXPECT_EQ(f.FileName(), u"");
  // Access mode 1 allows writing and 0 only reading, as the write tests below show. CreateFile
  // leaves the object with this same pair of modes, 1 and 0.
  EXPECT_EQ(f.AccessMode(), 1);
  EXPECT_EQ(f.ShareMode(), 0);
  EXPECT_EQ(f.Handle(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(f.NotLockable());
}

TEST_F(DatabaseFileTest, OperationsOnAClosedFileNameThemselves) {
  TVDBDatabaseFile f;
  uint8_t buf[4];
  int64_t start;
  // The message does not name the called method in two cases: ReadBufferChecked appears as
  // ReadBuffer and FindDatabaseStart as GetPosition. The caller's own code, 1234, is not used
  // either; a closed file gives 30376 here.
  const std::pair<const char16_t*, std::function<void()>> ops[] = {
      {u"Seek", [&] { f.Seek(0); }},
      {u"SetPosition", [&] { f.SetPosition(0); }},
      {u"GetPosition", [&] { f.GetPosition(); }},
      {u"SetSize", [&] { f.SetSize(0); }},
      {u"GetSize", [&] { f.GetSize(); }},
      {u"ReadBuffer", [&] { f.ReadBuffer(buf, 0, 4); }},
      {u"ReadBuffer", [&] { f.ReadBufferChecked(buf, 1234, 0, 4); }},
      {u"WriteBuffer", [&] { f.WriteBuffer(buf, 1234, 0, 4); }},
      {u"FlushFileBuffers", [&] { f.FlushFileBuffers(); }},
      {u"LockByte", [&] { f.LockByte(1, 0); }},
      {u"UnlockByte", [&] { f.UnlockByte(1, 0); }},
      {u"IsByteLocked", [&] { f.IsByteLocked(0); }},
      {u"IsRegionLocked", [&] { f.IsRegionLocked(1, 0); }},
      {u"CloseFile", [&] { f.CloseFile(); }},
      {u"GetPosition", [&] { f.FindDatabaseStart(start); }},
  };
  for (const auto& [name, op] : ops) {
    EXPECT_EQ(Raised(30376, op),
              u"Cannot perform this operation (" + UnicodeString(name) + u") on a closed file - Native error: 30376");
  }
}

TEST_F(DatabaseFileTest, OpenObjectRefusesCreateAndOpen) {
  qzrtest::WriteAll(Path("a.db"), {1, 2, 3});
  TVDBDatabaseFile f;
  f.OpenFile(Name("a.db"), 0, 2);
  EXPECT_EQ(Raised(30377, [&] { f.OpenFile(Name("a.db"), 0, 2); }),
            u"Cannot perform this operation (OpenFile) on a opened file - Native error: 30377");
  EXPECT_EQ(Raised(30377, [&] { f.CreateFile(Name("a.db")); }),
            u"Cannot perform this operation (CreateFile) on a opened file - Native error: 30377");
  // The refused CreateFile must not have emptied the file that the object holds open.
  EXPECT_EQ(qzrtest::ReadAll(Path("a.db")), (Bytes{1, 2, 3}));
  EXPECT_EQ(f.FileName(), Name("a.db"));
  f.CloseFile();
  EXPECT_FALSE(f.Opened());
  EXPECT_EQ(f.Handle(), INVALID_HANDLE_VALUE);
}

TEST_F(DatabaseFileTest, BadNamesAndModesChangeNoFile) {
  qzrtest::WriteAll(Path("a.db"), {9, 9});
  const auto before = Snapshot();
  TVDBDatabaseFile f;
  for (const char16_t* blank : {u"", u"   ", u"\t"})
    EXPECT_EQ(Raised(30374, [&] { f.CreateFile(blank); }), u"Cannot create file with blank FileName - Native error: 30374");
  EXPECT_EQ(Raised(30366, [&] { f.OpenFile(Name("a.db"), 2, 0); }), u"Unknown Access mode: '2' - Native error: 30366");
  // Both modes are invalid here, and the access mode is the one reported, so it is checked first.
  EXPECT_EQ(Raised(30366, [&] { f.OpenFile(Name("a.db"), 7, 9); }), u"Unknown Access mode: '7' - Native error: 30366");
  EXPECT_EQ(Raised(30367, [&] { f.OpenFile(Name("a.db"), 1, 3); }), u"Unknown Share mode: '3' - Native error: 30367");
  EXPECT_EQ(Raised(30364, [&] { f.OpenFile(Name("missing.db"), 0, 0); }),
            u"Cannot open file:'" + Name("missing.db") + u"' Error code: 2. ErrorMessage: No such file or directory - Native error: 30364");
  // OpenFile has no blank-name check of its own like CreateFile's 30374: an empty name fails as a
  // file that cannot be opened, and so does a folder on the next line.
  Raised(30364, [&] { f.OpenFile(u"", 0, 0); });
  Raised(30364, [&] { f.OpenFile(Utf8ToUtf16(FDir.Path().string()), 0, 0); });
  EXPECT_EQ(Raised(30361, [&] { f.CreateFile(Name("no/such/dir.db")); }),
            u"Cannot create file: '" + Name("no/such/dir.db") +
                u"' Error code: 2. ErrorMessage: No such file or directory - Native error: 30361");
  EXPECT_FALSE(f.Opened());
  // Covers the failed creates as well: no file or folder was left by any of the calls above.
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(DatabaseFileTest, CreateReplacesAnExistingReadOnlyFile) {
  qzrtest::WriteAll(Path("ro.db"), {1, 2, 3, 4});
  // Mode 0444 denies writing to the owner too, so CreateFile cannot simply keep the file's
  // permissions.
  ASSERT_EQ(chmod(Path("ro.db").c_str(), 0444), 0);
  TVDBDatabaseFile f;
  f.CreateFile(Name("ro.db"));
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(f.AccessMode(), 1);
  EXPECT_EQ(f.ShareMode(), 0);
  // The second argument is the native error code to raise if the write fails, the third the file
  // position and the fourth the byte count.
  f.WriteBuffer("abc", 5000, 0, 3);
  f.CloseFile();
  EXPECT_EQ(qzrtest::ReadAll(Path("ro.db")), (Bytes{'a', 'b', 'c'}));
  struct stat st {};
  ASSERT_EQ(stat(Path("ro.db").c_str(), &st), 0);
  // The owner's write permission is back, so the old mode did not carry over to the new file.
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST_F(DatabaseFileTest, TransfersAtPositions) {
  TVDBDatabaseFile f;
  f.CreateFile(Name("t.db"));
  // Writing at 100 in an empty file leaves a gap in bytes 0 to 99, which the checked read below
  // sees as zeros.
  f.WriteBuffer("0123456789", 5000, 100, 10);
  EXPECT_EQ(f.GetSize(), 110);
  EXPECT_EQ(f.GetPosition(), 110);
  char buf[10] = {};
  // Byte 103 holds '3', since '0' is at 100. Four bytes from there end at position 107.
  ASSERT_TRUE(f.ReadBuffer(buf, 103, 4));
  EXPECT_EQ(std::string(buf, 4), "3456");
  EXPECT_EQ(f.GetPosition(), 107);
  f.ReadBufferChecked(buf, 5001, 0, 10);
  EXPECT_EQ(std::string(buf, 10), std::string(10, '\0'));
  EXPECT_TRUE(f.Seek(5));
  EXPECT_EQ(f.GetPosition(), 5);
  f.SetPosition(1000); // past the end is a valid position
  EXPECT_EQ(f.GetPosition(), 1000);
  f.SetSize(50);
  EXPECT_EQ(f.GetSize(), 50);
  // SetSize also moves the position, here from 1000 back to the new end at 50.
  EXPECT_EQ(f.GetPosition(), 50);
  f.SetSize(4096);
  EXPECT_EQ(f.GetSize(), 4096);
  f.FlushFileBuffers();
}

// A flush syncs what was written or resized since the last one; with nothing of the kind it makes no call,
// and reads or locks do not count as writes. A reopened file is synced at its first flush.
TEST_F(DatabaseFileTest, AFlushSyncsOnlyWhatChangedSinceTheLast) {
  TVDBDatabaseFile f;
  f.CreateFile(Name("t.db"));
  struct TCase {
    const char* What;
    std::function<void()> Change;
    int64_t Syncs; // made by the flush that follows
  };
  char buf[4] = {};
  // The cases share one file and run in order, each starting from the flush of the case before, so
  // moving one changes what the next has to sync.
  const TCase cases[] = {
      {"a new file", [] {}, 1},
      {"nothing since", [] {}, 0},
      {"a write", [&] { f.WriteBuffer("abcd", 5000, 0, 4); }, 1},
      {"a read and a lock", [&] {
         f.ReadBuffer(buf, 0, 4);
         f.LockByte(1, 10);
         f.UnlockByte(1, 10);
       }, 0},
      {"a growth", [&] { f.SetSize(8192); }, 1},
      {"a cut", [&] { f.SetSize(100); }, 1},
      {"a reopen", [&] {
         f.CloseFile();
         f.OpenFile(Name("t.db"), vdbfaReadWrite, vdbfsExclusive);
       }, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    c.Change();
    // Taken after the change, so a sync made by the change itself, such as on closing, is not
    // counted as the flush's.
    const int64_t before = f.SyncCount();
    f.FlushFileBuffers();
    EXPECT_EQ(f.SyncCount() - before, c.Syncs);
  }
}

TEST_F(DatabaseFileTest, ShortReadAtTheEndKeepsTheRestOfTheBuffer) {
  Bytes content(200);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i);
  qzrtest::WriteAll(Path("s.db"), content);
  TVDBDatabaseFile f;
  f.OpenFile(Name("s.db"), 0, 0);
  uint8_t buf[76];
  // The filler shows which bytes the read touched.
  std::memset(buf, 0xEE, sizeof buf);
  int64_t got = -1;
  // The file has 200 bytes, so only 10 of the 76 asked for exist from 190 on. The call still
  // succeeds, and only the count in got tells that it was short.
  ASSERT_TRUE(f.ReadBuffer(buf, 190, 76, got));
  EXPECT_EQ(got, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], 190 + i);
  for (int i = 10; i < 76; ++i) EXPECT_EQ(buf[i], 0xEE);
  // No byte is read and the call still answers true, so buf[0] keeps the 190 of the read before.
  // Without the count argument a caller cannot tell this from a full read.
  ASSERT_TRUE(f.ReadBuffer(buf, 5000, 76)); // wholly past the end
  EXPECT_EQ(buf[0], 190);
}

TEST_F(DatabaseFileTest, FailuresNameFileAndPositions) {
  qzrtest::WriteAll(Path("r.db"), Bytes(64, 7));
  TVDBDatabaseFile f;
  f.OpenFile(Name("r.db"), 0, 2);
  const UnicodeString name = Name("r.db");
  EXPECT_EQ(Raised(30372, [&] { f.SetPosition(-1); }),
            u"Cannot Set File Position to -1. FileName='" + name + u"'. FilePosition = 0, FileSize = 64 - Native error: 30372");
  // Seek answers false where SetPosition raises for the same kind of bad position.
  EXPECT_FALSE(f.Seek(-5));
  // Writing through a read-only open: the caller's code, the position and the system's error.
  EXPECT_EQ(Raised(20101, [&] { f.WriteBuffer("x", 20101, 8, 1); }),
            u"Cannot Write to file: '" + name +
                u"' Position = 8, Count = 1, FilePosition = 8, FileSize = 64, ErrorCode:9. ErrorMessage: Bad file descriptor - Native error: 20101");
  // The position is set before the write, so the text is that of the failed positioning, but the
  // code is still the caller's.
  EXPECT_EQ(Raised(20102, [&] { f.WriteBuffer("x", 20102, -3, 1); }).substr(0, 31), u"Cannot Set File Position to -3.");
  uint8_t buf[8];
  const UnicodeString readText = u"Cannot Read from file: '" + name + u"' Position = -8, Count = 8,";
  // Unlike the write above, a read at a negative position reports the read itself.
  EXPECT_EQ(Raised(20103, [&] { f.ReadBufferChecked(buf, 20103, -8, 8); }).substr(0, readText.size()), readText);
  Raised(30370, [&] { f.SetSize(-1); });
  Raised(30370, [&] { f.SetSize(10); }); // read-only
  EXPECT_EQ(qzrtest::ReadAll(Path("r.db")), Bytes(64, 7));
}

TEST_F(DatabaseFileTest, CountsBeyondOneTransferAreRefused) {
  TVDBDatabaseFile f;
  f.CreateFile(Name("c.db"));
  // Four bytes, so that a count cut down to 4 would find all it asks for.
  f.WriteBuffer("abcd", 1, 0, 4);
  uint8_t buf[4] = {};
  // A count above 32 bits would be cut to its low word ("4") and succeed with the wrong length.
  EXPECT_FALSE(f.ReadBuffer(buf, 0, (int64_t(1) << 32) + 4));
  EXPECT_FALSE(f.ReadBuffer(buf, 0, -1));
  EXPECT_EQ(buf[0], 0);
  Raised(42, [&] { f.WriteBuffer(buf, 42, 0, (int64_t(1) << 32) + 4); });
  Raised(43, [&] { f.WriteBuffer(buf, 43, 0, -2); });
  EXPECT_EQ(f.GetSize(), 4);
  // A count of 0 is valid and succeeds, unlike the negative one.
  EXPECT_TRUE(f.ReadBuffer(buf, 0, 0));
}

TEST_F(DatabaseFileTest, ReopensABrokenHandle) {
  qzrtest::WriteAll(Path("b.db"), {'q', 'z', 'r'});
  TVDBDatabaseFile f;
  f.OpenFile(Name("b.db"), 1, 1);
  EXPECT_TRUE(f.Reopen()); // a sound handle is kept
  // Closing this descriptor directly leaves the object believing that it still has a valid handle.
  const THandle old = f.Handle();
  ::close(old); // the handle breaks behind the object's back
  uint8_t buf[3] = {};
  // The read notices the broken handle, reopens the file by its name and tries again; the caller
  // sees only success. The access and share modes stay as they were.
  ASSERT_TRUE(f.ReadBuffer(buf, 0, 3));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "qzr");
  EXPECT_EQ(f.GetSize(), 3);
  EXPECT_EQ(f.AccessMode(), 1);
  EXPECT_EQ(f.ShareMode(), 1);
  ::close(f.Handle());
  // Writes recover in the same way, so the code 1 is not raised.
  f.WriteBuffer("Q", 1, 0, 1);
  EXPECT_EQ(qzrtest::ReadAll(Path("b.db"))[0], 'Q');
}

TEST_F(DatabaseFileTest, HandleThatCannotBeReopenedFailsWithItsOwnMessage) {
  qzrtest::WriteAll(Path("gone.db"), {1});
  TVDBDatabaseFile f;
  f.OpenFile(Name("gone.db"), 0, 0);
  ::close(f.Handle());
  ::unlink(Path("gone.db").c_str());
  // With its name gone from the folder, the file cannot be opened again.
  EXPECT_FALSE(f.Reopen());
  // Opened stays true after a failed reopen although the handle is invalid, so Opened alone does
  // not mean that the file can be used.
  EXPECT_TRUE(f.Opened());
  EXPECT_EQ(f.Handle(), INVALID_HANDLE_VALUE);
  uint8_t buf[1];
  EXPECT_FALSE(f.ReadBuffer(buf, 0, 1));
  Raised(30371, [&] { f.GetSize(); });
  // Building the read error needs the file position, which fails first, so 30373 comes out instead
  // of the caller's 777.
  Raised(30373, [&] { f.ReadBufferChecked(buf, 777, 0, 1); }); // the position of the message cannot be had
  // Closing works without a valid handle and raises nothing.
  f.CloseFile();
  EXPECT_FALSE(f.Opened());
}

// ---- Locks ---------------------------------------------------------------------------------------------

TEST_F(DatabaseFileTest, ByteLocksBetweenFileObjects) {
  TVDBDatabaseFile a, b;
  a.CreateFile(Name("l.db"));
  b.OpenFile(Name("l.db"), 1, 1);
  // The arguments are the count and then the offset. Both objects live in one process, so b is
  // refused only if the lock belongs to the open file and not to the process.
  ASSERT_TRUE(a.LockByte(1, 356));
  EXPECT_FALSE(b.LockByte(1, 356));
  EXPECT_FALSE(b.NotLockable()); // a conflict is no reason to stop locking
  EXPECT_TRUE(b.IsByteLocked(356));
  EXPECT_FALSE(b.IsByteLocked(357));
  // Ten bytes from 350 are 350 to 359, which include the locked 356; 400 to 409 on the next line
  // hold no lock.
  EXPECT_TRUE(b.IsRegionLocked(10, 350));
  EXPECT_FALSE(b.IsRegionLocked(10, 400));
  EXPECT_TRUE(b.LockByte(1, 357)); // the probes above left nothing behind
  EXPECT_FALSE(a.LockByte(1, 357));
  EXPECT_TRUE(a.UnlockByte(1, 356));
  EXPECT_FALSE(a.UnlockByte(1, 356)); // not held any more
  EXPECT_TRUE(b.LockByte(1, 356));
  b.CloseFile();
  EXPECT_TRUE(a.LockByte(1, 356)); // closing released b's locks
  EXPECT_FALSE(a.NotLockable());
}

TEST_F(DatabaseFileTest, ReadOnlyOpensShareLocksAndExcludeWriters) {
  qzrtest::WriteAll(Path("v.db"), Bytes(10));
  TVDBDatabaseFile r1, r2, w;
  r1.OpenFile(Name("v.db"), 0, 2);
  r2.OpenFile(Name("v.db"), 0, 2);
  w.OpenFile(Name("v.db"), 1, 1);
  // Byte 400 lies past the end of this 10-byte file; a lock needs no data under it.
  ASSERT_TRUE(r1.LockByte(1, 400));
  // A file open for reading only takes a shared lock, so two readers can hold the same byte, while
  // the writer below needs it alone.
  EXPECT_TRUE(r2.LockByte(1, 400));
  EXPECT_FALSE(w.LockByte(1, 400));
  EXPECT_TRUE(w.IsByteLocked(400));
}

// ---- Signature search ----------------------------------------------------------------------------------

// A file of size bytes of filler (never 'Z') with the signature and mark written at each given offset.
Bytes FileWithSignatures(size_t size, std::initializer_list<std::pair<size_t, uint16_t>> at) {
  Bytes b(size);
  // Gives only the letters 'a' to 'w', so no filler byte can be taken for the start of a
  // signature.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>('a' + i % 23);
  for (auto [offset, mark] : at) {
    // All 16 bytes are copied without a check, so an offset must be at most size - 16. Only the
    // mark may be cut off by the end of the file.
    std::memcpy(&b[offset], VDBDatabaseSignature, 16);
    // The mark is stored low byte first. In a 1,000-byte file an offset of 982 keeps both bytes,
    // 983 only the low one and 984 none.
    if (offset + 16 < size) b[offset + 16] = static_cast<unsigned char>(mark & 0xFF);
    if (offset + 17 < size) b[offset + 17] = static_cast<unsigned char>(mark >> 8);
  }
  return b;
}

TEST_F(DatabaseFileTest, SignatureSearch) {
  struct Case {
    const char* what;
    Bytes content;
    bool found;
    int64_t start;
  };
  // Windows start every 9,984 bytes. A signature at 9,983 ends at byte 9,998 and its mark takes
  // 9,999 and 10,000, one byte on each side of the window's end; at 9,984 the whole mark lies
  // beyond it.
  const Case cases[] = {
      {"at offset 0", FileWithSignatures(500, {{0, 76}}), true, 0},
      {"at 12,345 (second window)", FileWithSignatures(30000, {{12345, 76}}), true, 12345},
      {"last offset of the first window, mark from the file", FileWithSignatures(20000, {{9984, 76}}), true, 9984},
      {"mark across the window end", FileWithSignatures(20000, {{9983, 76}}), true, 9983},
      {"within the last 16 bytes of a window", FileWithSignatures(20000, {{9990, 76}}), true, 9990},
      {"fourth window", FileWithSignatures(40000, {{31000, 76}}), true, 31000},
      {"lowest of two", FileWithSignatures(40000, {{25000, 76}, {12000, 76}}), true, 12000},
      {"wrong mark is skipped", FileWithSignatures(30000, {{100, 77}, {15000, 76}}), true, 15000},
      {"signature at the end, no room for the mark", FileWithSignatures(1000, {{984, 76}}), false, 0},
      {"signature with half a mark", FileWithSignatures(1000, {{983, 76}}), false, 0},
      {"signature and mark end the file", FileWithSignatures(1000, {{982, 76}}), true, 982},
      {"none", FileWithSignatures(25000, {}), false, 0},
      {"empty file", Bytes{}, false, 0},
      {"tiny file", Bytes{'Z', 'O', 'Z'}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qzrtest::WriteAll(Path("s.db"), c.content);
    TVDBDatabaseFile f;
    f.OpenFile(Name("s.db"), 0, 2);
    // An arbitrary position, to show that the search puts the caller's position back whether or
    // not it finds anything.
    f.SetPosition(7);
    int64_t start = -1;
    EXPECT_EQ(f.FindDatabaseStart(start), c.found);
    // Without a match start becomes 0 and does not keep its -1, so only the return value tells a
    // miss from a database at offset 0.
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(f.GetPosition(), 7);
  }
}

TEST_F(DatabaseFileTest, SearchWindowTestsItsOwnRangeOnly) {
  qzrtest::WriteAll(Path("w.db"), FileWithSignatures(30000, {{12345, 76}}));
  TVDBDatabaseFile f;
  f.OpenFile(Name("w.db"), 0, 0);
  int64_t start = -1;
  EXPECT_FALSE(f.SearchWindow(0, start));
  EXPECT_TRUE(f.SearchWindow(9984, start));
  // The answer is an offset in the file, not in the window, where it would be 12,345 - 9,984 =
  // 2,361.
  EXPECT_EQ(start, 12345);
  EXPECT_FALSE(f.SearchWindow(19968, start));
  EXPECT_FALSE(f.SearchWindow(50000, start)); // past the end
}

TEST_F(DatabaseFileTest, LockingUnsupportedErrors) {
  struct Case {
    int error;
    bool unsupported;
  };
  // EAGAIN and EACCES are what a lock held by someone else gives. Counting them as unsupported
  // would make an object stop locking because of an ordinary conflict.
  for (Case c : {Case{ENOLCK, true}, Case{EOPNOTSUPP, true}, Case{EIO, true}, Case{EAGAIN, false},
                 Case{EACCES, false}, Case{EINVAL, false}, Case{EBADF, false}}) {
    // IsLockingUnsupportedError takes no argument and judges the last error, so each case sets it
    // just before the call.
    SetLastError(c.error);
    EXPECT_EQ(TVDBDatabaseFile::IsLockingUnsupportedError(), c.unsupported) << c.error;
  }
}

} // namespace
