// Files and byte-range locks: creation rules, transfers, attributes, and the lock rules that the engine's
// co-ordination between handles and processes rests on.
#include "platform/Files.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qzr;

namespace {

// Exercises the file layer on real files in a temporary folder, often checking results through raw
// system calls so that the layer does not vouch for itself. Tests open files through a helper that
// records each valid handle, and the teardown closes whatever is still recorded. A test that
// closes a handle itself must first or next take it off that list. The lock tests set several
// handles, and once a second process, against each other on the same byte ranges.
class FilesTest : public ::testing::Test {
protected:
  UnicodeString Name(const std::string& file) const { return Utf8ToUtf16(FDir.File(file)); }
  THandle Open(const UnicodeString& name, uint32_t access, uint32_t creation = OPEN_EXISTING) {
    THandle h = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, creation, FILE_ATTRIBUTE_NORMAL);
    // Failed opens are not recorded, as there is nothing to close; the caller still gets the
    // invalid handle to check.
    if (h != INVALID_HANDLE_VALUE) FOpen.push_back(h);
    return h;
  }
  // Runs before the fixture's members are destroyed, so the files are closed while FDir still
  // exists.
  void TearDown() override {
    for (THandle h : FOpen) CloseHandle(h);
  }
  // Needed after a test calls CloseHandle itself. Handles are descriptor numbers, which the system
  // reuses, so a second close in TearDown could hit a different file.
  void Forget(THandle h) { std::erase(FOpen, h); }

  qzrtest::TempDir FDir;
  std::vector<THandle> FOpen; // closed after each test
};

constexpr uint32_t RW = GENERIC_READ | GENERIC_WRITE;

TEST_F(FilesTest, CreationRules) {
  const UnicodeString file = Name("a.bin");
  struct Case {
    uint32_t creation;
    bool exists;      // whether the file exists beforehand (with 3 bytes)
    bool ok;
    int error;        // errno on failure
    int64_t size;     // size after success
  };
  // The three bytes written beforehand tell the outcomes apart: size 3 means the content was kept,
  // size 0 that the file was emptied or is new. The value 99 is no creation rule and must be
  // refused even though the file exists.
  const Case cases[] = {
      {CREATE_NEW, false, true, 0, 0},       {CREATE_NEW, true, false, EEXIST, 0},
      {CREATE_ALWAYS, true, true, 0, 0},     {OPEN_EXISTING, false, false, ENOENT, 0},
      {OPEN_EXISTING, true, true, 0, 3},     {OPEN_ALWAYS, false, true, 0, 0},
      {OPEN_ALWAYS, true, true, 0, 3},       {TRUNCATE_EXISTING, true, true, 0, 0},
      {TRUNCATE_EXISTING, false, false, ENOENT, 0}, {99, true, false, EINVAL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "creation " << c.creation << " exists " << c.exists);
    // Removes what the previous case left, so that each case starts from the state its `exists`
    // field names; a missing file is no problem here.
    unlink(FDir.File("a.bin").c_str());
    if (c.exists) qzrtest::WriteAll(FDir.File("a.bin"), {1, 2, 3});
    THandle h = Open(file, RW, c.creation);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok);
    if (c.ok) {
      EXPECT_EQ(GetFileSize64(h), c.size);
      CloseHandle(h);
      Forget(h);
    } else {
      // The error is read only after a failure, and before any other file call could replace it.
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST_F(FilesTest, RefusesBadNamesAndFolders) {
  EXPECT_EQ(Open(u"", GENERIC_READ), INVALID_HANDLE_VALUE);
  // The explicit length keeps the null inside the name. Passed on as a C string, the name would
  // end at "a" and mean another file.
  EXPECT_EQ(Open(UnicodeString(u"a\0b", 3), GENERIC_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(Utf8ToUtf16(FDir.Path().string()), GENERIC_READ), INVALID_HANDLE_VALUE);
  // The system lets a folder be opened for reading, so this refusal has to be made by CreateFileW
  // itself.
  EXPECT_EQ(GetLastError(), EISDIR);
  // Truncating through a read-only handle would change the file behind the caller's back.
  qzrtest::WriteAll(FDir.File("keep.bin"), {1, 2, 3});
  EXPECT_EQ(Open(Name("keep.bin"), GENERIC_READ, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(qzrtest::ReadAll(FDir.File("keep.bin")).size(), 3u);
}

TEST_F(FilesTest, TransfersAtThePointerAndAtPositions) {
  THandle h = Open(Name("t.bin"), RW, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint32_t done = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, done));
  EXPECT_EQ(done, 11u);
  EXPECT_EQ(FileSeek(h, 0, FILE_CURRENT), 11);
  EXPECT_EQ(FileSeek(h, 6, FILE_BEGIN), 6);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, 16, done)); // short read at the end is no failure
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(std::string(buf, 5), "world");
  // The short read moved the pointer by the 5 bytes it got, from 6 to 11, not by the 16 asked for.
  EXPECT_EQ(FileSeek(h, 0, FILE_CURRENT), 11);

  size_t moved = 0;
  ASSERT_TRUE(WriteFileAt(h, 20, "XY", 2, moved)); // past the end: the gap reads as zeros
  EXPECT_EQ(GetFileSize64(h), 22);
  char gap[9];
  // The old end was 11 and the new data starts at 20, which leaves a gap of 9 bytes.
  ASSERT_TRUE(ReadFileAt(h, 11, gap, 9, moved));
  EXPECT_EQ(moved, 9u);
  EXPECT_EQ(std::string(gap, 9), std::string(9, '\0'));
  EXPECT_EQ(FileSeek(h, 0, FILE_CURRENT), 11); // positioned transfers leave the pointer alone

  EXPECT_FALSE(ReadFileAt(h, -1, buf, 1, moved));
  EXPECT_EQ(GetLastError(), EINVAL);
  EXPECT_EQ(FileSeek(h, -5, FILE_BEGIN), -1);
  // 7 is not one of the seek origins; like a negative target it gives -1.
  EXPECT_EQ(FileSeek(h, 0, 7), -1);

  ASSERT_TRUE(SetFileSize(h, 4));
  EXPECT_EQ(GetFileSize64(h), 4);
  // Seeking past the end does not change the size; SetEndOfFile then makes the pointer's position
  // the new size, growing the file from 4 to 100 bytes.
  EXPECT_EQ(FileSeek(h, 100, FILE_BEGIN), 100);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize64(h), 100);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_FALSE(SetFileSize(h, -1));
}

// One transfer into several buffers, in order, short at the end of the file; every byte read is counted.
// A reserving growth owns its blocks (no hole), keeps the bytes it had, and shrinks like SetFileSize; a
// disk without room for the growth (the simulated full disk in a child) refuses it with ENOSPC and leaves
// the size, while SetFileSize still makes the hole a full disk allows.
TEST_F(FilesTest, ReservedGrowthOwnsItsBlocksAndAFullDiskRefusesIt) {
  const UnicodeString name = Name("grow.bin");
  THandle h = Open(name, RW, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  size_t done = 0;
  ASSERT_TRUE(WriteFileAt(h, 0, "abc", 3, done));
  ASSERT_TRUE(SetFileSizeReserved(h, 1 << 20));
  struct stat st {};
  ASSERT_EQ(::fstat(h, &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20);
  // st_blocks counts units of 512 bytes whatever the file system's block size. A file grown as a
  // hole would have far fewer, while a file system may allot more, hence the comparison with "at
  // least".
  EXPECT_GE(int64_t(st.st_blocks) * 512, int64_t(1) << 20); // not a hole
  char back[3] = {};
  ASSERT_TRUE(ReadFileAt(h, 0, back, 3, done));
  EXPECT_EQ(std::string(back, 3), "abc");
  ASSERT_TRUE(SetFileSizeReserved(h, 10));
  EXPECT_EQ(GetFileSize64(h), 10);
  EXPECT_FALSE(SetFileSizeReserved(h, -1));
  EXPECT_EQ(GetLastError(), EINVAL);

  // The disk limit is a setting of the process, so it is changed in a child to keep it away from
  // the other tests. Only one character comes back, so all the conditions are folded into it.
  const char answer = qzrtest::InChild([&] {
    SetDiskSpaceLimitForTesting(4096);
    // GetLastError is read straight after the refused call, before the size query. The size must
    // still be 10, since a refused growth may not leave the file half grown.
    const bool refused = !SetFileSizeReserved(h, 8192) && GetLastError() == ENOSPC && GetFileSize64(h) == 10;
    size_t n = 0;
    // Two bytes at 4095 end at 4097, one past the limit of 4096.
    const bool writeRefused = !WriteFileAt(h, 4095, "xy", 2, n) && GetLastError() == ENOSPC;
    // Comes after the refused growth, because it changes the size that the check above relies on.
    const bool holeMade = SetFileSize(h, 8192) && GetFileSize64(h) == 8192;
    SetDiskSpaceLimitForTesting(-1);
    // A limit of -1 means no limit, so the same kind of growth must now succeed.
    const bool lifted = SetFileSizeReserved(h, 16384);
    return refused && writeRefused && holeMade && lifted ? 'o' : 'x';
  });
  EXPECT_EQ(answer, 'o');
}

// Write permission as the permission bits and the system say it; a copy takes the owner, the group and the
// permission bits (set-id bits too) of the file it is to replace.
TEST_F(FilesTest, WritePermissionAndTheOwnerAndModeOfAFile) {
  const UnicodeString a = Name("a"), b = Name("b");
  ASSERT_NE(Open(a, RW, CREATE_NEW), INVALID_HANDLE_VALUE);
  ASSERT_NE(Open(b, RW, CREATE_NEW), INVALID_HANDLE_VALUE);
  const std::string pa = FDir.File("a"), pb = FDir.File("b");
  ASSERT_EQ(::chmod(pa.c_str(), 0640), 0);
  EXPECT_TRUE(MayWriteFile(a));
  ASSERT_EQ(::chmod(pa.c_str(), 0444), 0);
  EXPECT_FALSE(MayWriteFile(a)); // also for a process that could write it all the same
  EXPECT_FALSE(MayWriteFile(Name("missing")));
  EXPECT_FALSE(MayWriteFile(Utf8ToUtf16(FDir.Path().string())));

  // Only root may give a file to another user. Other users keep their own ids, so for them the
  // calls succeed but the owner checks prove less.
  const bool root = ::geteuid() == 0;
  const uid_t uid = root ? 4321 : ::geteuid();
  const gid_t gid = root ? 8765 : ::getegid();
  ASSERT_EQ(::chown(pa.c_str(), uid, gid), 0);
  // The mode is set after the owner because changing the owner can clear the set-id bits.
  // CopyFileOwnerAndMode must keep to the same order for the 02750 below to arrive whole.
  ASSERT_EQ(::chmod(pa.c_str(), 02750), 0);
  ASSERT_TRUE(CopyFileOwnerAndMode(a, b));
  struct stat st {};
  ASSERT_EQ(::stat(pb.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t(02750));
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_FALSE(CopyFileOwnerAndMode(Name("missing"), b));
  EXPECT_EQ(GetLastError(), ENOENT);
}

TEST_F(FilesTest, ScatteredReadsFillTheBuffersInOrderAndAreCounted) {
  THandle h = Open(Name("s.bin"), RW, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string content;
  // Neighbouring bytes differ, so a buffer filled out of order or from the wrong offset shows up.
  for (int i = 0; i < 100; ++i) content += static_cast<char>('A' + i % 26);
  size_t moved = 0;
  ASSERT_TRUE(WriteFileAt(h, 0, content.data(), content.size(), moved));
  for (size_t count : {size_t(3), size_t(40)}) { // on the stack and on the heap
    // The dots mark bytes that the read did not touch.
    std::vector<std::vector<uint8_t>> buffers(count, std::vector<uint8_t>(8, '.'));
    std::vector<uint8_t*> parts;
    for (auto& b : buffers) parts.push_back(b.data());
    uint64_t before = FileBytesRead();
    ASSERT_TRUE(ReadFileScatterAt(h, 10, parts.data(), parts.size(), 8, moved));
    // Reading starts at 10 of 100 bytes, so 90 are left: 3 buffers take 24 bytes, while 40 could
    // take 320 and get 90.
    size_t expected = std::min<size_t>(count * 8, 90);
    EXPECT_EQ(moved, expected);
    // The counter runs on over all reads of the process, so only the difference counts.
    EXPECT_EQ(FileBytesRead() - before, expected);
    // Byte i belongs in buffer i / 8 at place i % 8. With 40 buffers the last byte read, 89, lands
    // in buffer 11 at place 1, and the rest of that buffer keeps its dots.
    for (size_t i = 0; i < count * 8; ++i) {
      char want = i < expected ? content[10 + i] : '.'; // bytes past the end stay as they were
      ASSERT_EQ(static_cast<char>(buffers[i / 8][i % 8]), want) << count << " " << i;
    }
  }
  uint8_t* one[] = {nullptr};
  EXPECT_FALSE(ReadFileScatterAt(h, -1, one, 1, 8, moved));
  EXPECT_EQ(GetLastError(), EINVAL);
}

TEST_F(FilesTest, ReadOnlyHandleCannotWrite) {
  qzrtest::WriteAll(FDir.File("r.bin"), {1, 2, 3});
  THandle h = Open(Name("r.bin"), GENERIC_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The access asked for at opening decides this, not the file's permission bits, which would
  // allow writing here.
  EXPECT_FALSE(IsWritableHandle(h));
  uint32_t done = 0;
  EXPECT_FALSE(WriteFile(h, "x", 1, done));
  EXPECT_EQ(qzrtest::ReadAll(FDir.File("r.bin")), (std::vector<unsigned char>{1, 2, 3}));
}

TEST_F(FilesTest, DeleteOnCloseLeavesNoName) {
  const UnicodeString name = Name("gone.tmp");
  // Opened without the fixture's helper, because the test closes the handle itself at the end.
  THandle h = CreateFileW(name, RW, 0, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The name is gone as soon as the file is open, not only at the close. An unlinked file lives on
  // until its last descriptor is closed, so the transfers below still work.
  EXPECT_FALSE(FileExists(name));
  size_t moved = 0;
  ASSERT_TRUE(WriteFileAt(h, 0, "abc", 3, moved));
  char buf[3];
  ASSERT_TRUE(ReadFileAt(h, 0, buf, 3, moved));
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_TRUE(CloseHandle(h));
}

// ---- Locks ---------------------------------------------------------------------------------------------

TEST_F(FilesTest, TwoHandlesInOneProcessConflict) {
  const UnicodeString name = Name("l.bin");
  THandle a = Open(name, RW, CREATE_ALWAYS);
  THandle b = Open(name, RW);
  // Classic POSIX record locks belong to the process, so the second handle would get the range as
  // well; these locks have to belong to the handle.
  ASSERT_TRUE(LockFile(a, 100, 1));
  EXPECT_FALSE(LockFile(b, 100, 1));
  // Callers must be able to tell a range held by someone else from a file system that cannot lock
  // at all, so the two tests of the error may not overlap.
  EXPECT_TRUE(IsLockConflictErrno(GetLastError()));
  EXPECT_FALSE(IsLockingUnsupportedErrno(GetLastError()));
  // Bytes 95 to 104 include the locked byte 100; one shared byte is enough for a refusal.
  EXPECT_FALSE(LockFile(b, 95, 10)); // overlapping
  EXPECT_TRUE(LockFile(b, 101, 1));  // the neighbour is free
  ASSERT_TRUE(UnlockFile(a, 100, 1));
  EXPECT_TRUE(LockFile(b, 100, 1));
}

TEST_F(FilesTest, AHandleRefusesItsOwnRangeTwice) {
  THandle a = Open(Name("l.bin"), RW, CREATE_ALWAYS);
  ASSERT_TRUE(LockFile(a, 10, 4));
  // An fcntl lock would simply be granted again to its holder, so the refusal of a handle's own
  // range has to be added on top of such locks.
  EXPECT_FALSE(LockFile(a, 10, 4));
  // 13 is the last byte of the range 10 to 13, so a partial overlap with the handle's own lock is
  // refused too.
  EXPECT_FALSE(LockFile(a, 13, 1));
  EXPECT_FALSE(UnlockFile(a, 10, 1)); // only the exact range unlocks
  EXPECT_TRUE(UnlockFile(a, 10, 4));
  EXPECT_FALSE(UnlockFile(a, 10, 4)); // no longer held
  EXPECT_TRUE(LockFile(a, 10, 4));
}

TEST_F(FilesTest, BadLockArguments) {
  THandle a = Open(Name("l.bin"), RW, CREATE_ALWAYS);
  struct Case {
    int64_t offset, count;
  };
  // A length of 0 means "to the end of the file" to fcntl, so it must be refused before it gets
  // there. The last case would end past the largest 64-bit offset.
  for (Case c : {Case{0, 0}, Case{-1, 1}, Case{5, -1}, Case{INT64_MAX, 2}}) {
    EXPECT_FALSE(LockFile(a, c.offset, c.count));
    EXPECT_EQ(GetLastError(), EINVAL);
  }
  EXPECT_FALSE(LockFile(12345, 0, 1)); // not a handle of ours
  // The end of this range is exactly INT64_MAX, the largest that still fits.
  EXPECT_TRUE(LockFile(a, INT64_MAX - 1, 1)); // far beyond the end of the file
}

TEST_F(FilesTest, ReadOnlyHandlesTakeReadLocks) {
  const UnicodeString name = Name("ro.bin");
  THandle w = Open(name, RW, CREATE_ALWAYS);
  THandle r1 = Open(name, GENERIC_READ);
  THandle r2 = Open(name, GENERIC_READ);
  // The system grants a write lock only on a descriptor open for writing, so a read-only handle
  // takes a shared lock instead.
  ASSERT_TRUE(LockFile(r1, 7, 1));
  EXPECT_TRUE(LockFile(r2, 7, 1));  // readers share
  EXPECT_FALSE(LockFile(w, 7, 1));  // a writer is excluded
  // Both readers have to let go before the writer can have the byte; one remaining shared lock
  // would still keep it out.
  ASSERT_TRUE(UnlockFile(r1, 7, 1));
  ASSERT_TRUE(UnlockFile(r2, 7, 1));
  ASSERT_TRUE(LockFile(w, 7, 1));
  EXPECT_FALSE(LockFile(r1, 7, 1)); // and excludes readers
}

TEST_F(FilesTest, ClosingAnotherDescriptorKeepsTheLocks) {
  const UnicodeString name = Name("k.bin");
  THandle a = Open(name, RW, CREATE_ALWAYS);
  THandle other = Open(name, RW);
  ASSERT_TRUE(LockFile(a, 3, 1));
  // With classic POSIX locks, closing any descriptor of a file drops all the locks the process
  // holds on it. The raw open and close here, and the closed second handle below, would both set
  // that off.
  int raw = ::open(FDir.File("k.bin").c_str(), O_RDWR);
  ASSERT_GE(raw, 0);
  ::close(raw);
  EXPECT_TRUE(CloseHandle(other));
  Forget(other);
  // A fresh handle does the asking, since the holder would be refused its own range in any case.
  THandle probe = Open(name, RW);
  EXPECT_FALSE(LockFile(probe, 3, 1));
  EXPECT_TRUE(CloseHandle(a)); // closing the holder releases
  Forget(a);
  EXPECT_TRUE(LockFile(probe, 3, 1));
}

TEST_F(FilesTest, AnotherProcessHoldsTheLockUntilItExits) {
  const std::string path = FDir.File("p.bin");
  const UnicodeString name = Utf8ToUtf16(path);
  THandle mine = Open(name, RW, CREATE_ALWAYS);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  // One pipe tells the parent that the child has tried the lock, the other tells the child when to
  // leave; without them the checks would race with the child.
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child needs a handle of its own: the inherited one shares its open file description with
    // the parent, so the two might not count as different holders.
    THandle h = CreateFileW(name, RW, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    // A letter is sent on failure too, so that the parent's read returns either way.
    char ok = (h != INVALID_HANDLE_VALUE && LockFile(h, 42, 1)) ? 'L' : 'F';
    (void)!write(toParent[1], &ok, 1);
    char go;
    (void)!read(toChild[0], &go, 1);
    // Leaves without CloseHandle, so the lock goes with the process, and without running the test
    // framework's or the fixture's cleanup a second time in the child.
    _exit(0);
  }
  char state = 0;
  ASSERT_EQ(read(toParent[0], &state, 1), 1);
  ASSERT_EQ(state, 'L');
  EXPECT_FALSE(LockFile(mine, 42, 1));
  EXPECT_TRUE(IsLockConflictErrno(GetLastError()));
  // Only byte 42 is taken; a lock in another process does not block its neighbour.
  EXPECT_TRUE(LockFile(mine, 43, 1));
  char go = 'x';
  ASSERT_EQ(write(toChild[1], &go, 1), 1);
  int status = 0;
  // Waits until the child has ended; before that its lock might still be in force when the next
  // line asks for the byte.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(LockFile(mine, 42, 1));
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

// ---- Names and attributes ------------------------------------------------------------------------------

TEST_F(FilesTest, Attributes) {
  const std::string path = FDir.File("attr.bin");
  qzrtest::WriteAll(path, {1});
  const UnicodeString name = Utf8ToUtf16(path);
  // Compares the whole value, so a plain visible file that can be written must show the archive
  // bit and nothing else.
  EXPECT_EQ(GetFileAttributesW(name), FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(SetFileAttributesW(name, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(name) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  // Setting the normal attribute takes the read-only bit off again.
  ASSERT_TRUE(SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(name) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(GetFileAttributesW(Utf8ToUtf16(FDir.Path().string())) & FILE_ATTRIBUTE_DIRECTORY,
            FILE_ATTRIBUTE_DIRECTORY);
  qzrtest::WriteAll(FDir.File(".hidden"), {1});
  // A leading dot in the name is what makes a file hidden here.
  EXPECT_NE(GetFileAttributesW(Name(".hidden")) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(GetFileAttributesW(Name("missing")), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(u""), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(SetFileAttributesW(Name("missing"), 0));

  EXPECT_TRUE(FileExists(name));
  // A folder is not a file to FileExists, although the name exists.
  EXPECT_FALSE(FileExists(Utf8ToUtf16(FDir.Path().string())));
  EXPECT_TRUE(DirectoryExists(Utf8ToUtf16(FDir.Path().string())));
  EXPECT_TRUE(DeleteFileW(name));
  EXPECT_FALSE(FileExists(name));
  EXPECT_FALSE(DeleteFileW(name));
  EXPECT_EQ(GetLastError(), ENOENT);
}

TEST(FilePaths, Parts) {
  struct Case {
    const char16_t* name;
    const char16_t* path;
    const char16_t* file;
    const char16_t* ext;
    const char16_t* changed; // ChangeFileExt(name, ".qzr")
  };
  // Only the last dot starts an extension, and a dot in a folder's name does not count: "/a.b/c"
  // has none. Where there is no extension, ChangeFileExt appends the new one, even to an empty
  // name.
  const Case cases[] = {
      {u"/a/b/c.txt", u"/a/b/", u"c.txt", u".txt", u"/a/b/c.qzr"},
      {u"c.tar.gz", u"", u"c.tar.gz", u".gz", u"c.tar.qzr"},
      {u"/a.b/c", u"/a.b/", u"c", u"", u"/a.b/c.qzr"},
      {u"/a/", u"/a/", u"", u"", u"/a/.qzr"},
      {u"", u"", u"", u"", u".qzr"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.name), c.path);
    EXPECT_EQ(ExtractFileName(c.name), c.file);
    EXPECT_EQ(ExtractFileExt(c.name), c.ext);
    EXPECT_EQ(ChangeFileExt(c.name, u".qzr"), c.changed);
  }
}

// A file made like another has its owner, group and mode whatever the umask, a file opened for reading
// only is left as it is, and an unknown like is a plain create.
TEST_F(FilesTest, AFileMadeLikeAnotherHasItsOwnerAndModeWhateverTheUmask) {
  const UnicodeString like = Name("like");
  ASSERT_NE(Open(like, RW, CREATE_NEW), INVALID_HANDLE_VALUE);
  const bool root = ::geteuid() == 0;
  const uid_t uid = root ? 4321 : ::geteuid();
  const gid_t gid = root ? 8765 : ::getegid();
  ASSERT_EQ(::chown(FDir.File("like").c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(FDir.File("like").c_str(), 0660), 0);
  const mode_t mask = ::umask(0); // the widest: a create without like is 0666
  const THandle made = CreateFileLikeW(Name("made"), RW, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, OwnershipOf(like));
  const THandle plain = CreateFileLikeW(Name("plain"), RW, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, {});
  ::umask(mask);
  // These checks wait until the umask is back, because a failed ASSERT leaves the test at once and
  // would keep the mask at 0 for the tests that follow.
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  // CreateFileLikeW goes past the fixture's helper, so the handles are recorded by hand for
  // TearDown to close.
  FOpen.push_back(made);
  FOpen.push_back(plain);
  struct stat st {};
  ASSERT_EQ(::fstat(made, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t(0660));
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  ASSERT_EQ(::fstat(plain, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t(0666));
  // 0644 differs from the 0660 of `like`, so an open that wrongly took over the mode would be
  // noticed.
  ASSERT_EQ(::chmod(FDir.File("plain").c_str(), 0644), 0);
  ASSERT_NE(Open(Name("plain"), GENERIC_READ), INVALID_HANDLE_VALUE);
  const THandle read = CreateFileLikeW(Name("plain"), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, OwnershipOf(like));
  ASSERT_NE(read, INVALID_HANDLE_VALUE);
  FOpen.push_back(read);
  ASSERT_EQ(::fstat(read, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t(0644));
  // Known tells a file whose owner could not be found from a real answer; the empty value used for
  // "plain" above also leads to an ordinary create.
  EXPECT_FALSE(OwnershipOf(Name("missing")).Known);
}

// The file a name leads to through symbolic links, whether it exists or not; a name that is no link, or a
// chain of links that never ends, is answered as given.
TEST_F(FilesTest, FileNamedByFollowsLinksToFilesThatNeedNotExist) {
  namespace fs = std::filesystem;
  fs::create_directory(FDir.Path() / "sub");
  qzrtest::WriteAll(FDir.File("sub/kb.qzr"), {1});
  fs::create_symlink("sub/kb.qzr", FDir.Path() / "relative");
  fs::create_symlink(FDir.File("sub/kb.qzr"), FDir.Path() / "absolute");
  fs::create_symlink("relative", FDir.Path() / "chain");
  fs::create_symlink("sub/none.qzr", FDir.Path() / "dangling");
  // A relative link counts from the folder that holds it. The answer keeps the "..", as
  // "sub/../kb.qzr", and the file it names does not exist.
  fs::create_symlink("../kb.qzr", FDir.Path() / "sub" / "up");
  // A link to itself never reaches a file, so the search has to give up and answer with the name
  // it was given.
  fs::create_symlink("loop", FDir.Path() / "loop");
  const std::string dir = FDir.Path().string();
  const struct {
    const char* Name;
    std::string Expected;
  } cases[] = {
      {"relative", dir + "/sub/kb.qzr"},      {"absolute", dir + "/sub/kb.qzr"},
      {"chain", dir + "/sub/kb.qzr"},         {"dangling", dir + "/sub/none.qzr"},
      {"sub/up", dir + "/sub/../kb.qzr"},     {"sub/kb.qzr", dir + "/sub/kb.qzr"},
      {"missing", dir + "/missing"},          {"loop", dir + "/loop"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(FileNamedBy(Name(c.Name))), c.Expected) << c.Name;
}

TEST_F(FilesTest, ExpandFileName) {
  qzrtest::WriteAll(FDir.File("x.bin"), {1});
  // The temporary folder may itself be reached through links, and the name of an existing file
  // comes back with links resolved, so the expected path is resolved as well.
  const std::string real = std::filesystem::canonical(FDir.Path()).string();
  EXPECT_EQ(ExpandFileName(Utf8ToUtf16(FDir.File("sub/../x.bin"))), Utf8ToUtf16(real + "/x.bin"));
  // A missing file is made absolute without resolving links.
  EXPECT_EQ(ExpandFileName(Utf8ToUtf16(FDir.File("no/./y"))), Utf8ToUtf16(FDir.File("no/y")));
  // An empty name stays empty and does not turn into the current folder.
  EXPECT_EQ(ExpandFileName(u""), u"");
}

} // namespace
