// Damaged and hostile files against the file layer: work bounded by the bytes that exist, the directory
// and the table list loaded beside a process that holds the database lock, map reads without read-ahead,
// the write stamp of a failed write, messages that quote file bytes, and the smallest page size.
#include "engine/storage/engine/VDBDiskEngine.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/base/VDBMemory.h"
#include "platform/ByteIO.h"
#include "platform/Files.h"
#include "platform/RetrySettings.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qzr;
using qzrtest::CaughtVDB;
using qzrtest::NativeCodeOf;
using qzrtest::TempDir;

namespace {

// A file written byte by byte: header blocks at Start 0, pages of pageSize from byte 380 on.
struct THandMadeFile {
  std::vector<unsigned char> Bytes;
  uint16_t PageSize;

  THandMadeFile(uint16_t pageSize, int32_t totalPages, int32_t highestPage, int32_t pages) : PageSize(pageSize) {
    Bytes.assign(380 + static_cast<size_t>(pages) * pageSize, 0);
    TVDBDatabaseHeader h;
    std::memcpy(h.Signature.data(), VDBDatabaseSignature, 16);
    h.HeaderSize = 76;
    h.Version = 7.1;
    h.PageSize = pageSize;
    h.ExtentSize = 8;
    h.TotalPages = totalPages;
    h.HighestPage = highestPage;
    h.State = 2;
    h.Save(std::span<uint8_t>(Bytes.data(), 76));
    TVDBCryptoHeader c;
    c.CryptoHeaderSize = 280;
    c.Save(std::span<uint8_t>(Bytes.data() + 76, 280));
    PutI16(Bytes, 356, 20);
  }
  std::span<uint8_t> Page(int32_t n) { return {Bytes.data() + 380 + static_cast<size_t>(n) * PageSize, PageSize}; }
  // A page header of the given type and next page.
  void SetPage(int32_t n, uint16_t type, int32_t next = -1) {
    std::span<uint8_t> p = Page(n);
    std::memcpy(p.data(), "VDBP", 4);
    PutU16(p, PH_TYPE, type);
    PutI32(p, PH_NEXT_PAGE, next);
    PutI32(p, PH_OWNER, -1);
  }
  // The first page of an internal file with its 10-byte header.
  void SetInternalFile(int32_t n, uint16_t type, int32_t stored, int32_t uncompressed) {
    SetPage(n, type);
    std::span<uint8_t> p = Page(n);
    PutU8(p, 40, 10);
    PutI32(p, 41, stored);
    PutI32(p, 45, uncompressed);
  }
};

// The file the damage campaign found: 3,234 bytes whose header claims 6,881,030 pages of 512 bytes and
// whose system directory claims 942,746,147 bytes of content. Everything else is a new database's.
std::vector<unsigned char> ThreeKilobyteFile() {
  THandMadeFile f(512, 6881030, 5, 6);
  f.SetPage(0, ptPFS);
  PutU8(f.Page(0), 40, 0x3F);
  f.SetPage(1, ptEAM);
  f.SetInternalFile(2, ptFileSystemDirectory, 942746147, 942746147);
  PutU8(f.Page(2), 50, vdbokActiveSessions);
  PutI32(f.Page(2), 51, 3);
  PutU8(f.Page(2), 55, vdbokTableList);
  PutI32(f.Page(2), 56, 4);
  f.SetInternalFile(3, ptActiveSessionList, 1, 0);
  f.SetInternalFile(4, ptTableList, 0, 0);
  f.SetPage(5, ptTableRecord);
  f.Bytes.resize(3234); // the last page is cut short
  return f.Bytes;
}

int64_t StatusKilobytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key)));
  return -1;
}

void Open(TVDBDiskPageManager& m, const std::string& path, bool readOnly = true) {
  bool mu = false, nr = false, ro = readOnly;
  m.OpenDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, mu, false, nr, ro);
}

void OpenReadOnly(TVDBDiskPageManager& m, const std::string& path) { Open(m, path); }

// A new database with its system files and the tables named, applied and closed.
void MakeDatabase(const std::string& path, int32_t pageSize, int32_t extentSize, int32_t slots,
                  const std::vector<AnsiString>& tables) {
  TVDBLocalSession creator;
  creator.DatabaseFileName = Utf8ToUtf16(path);
  creator.PageSize = pageSize;
  creator.ExtentSize = extentSize;
  creator.MaxConnections = slots;
  creator.CreateDatabase();
  if (tables.empty()) return;
  TVDBDiskPageManager w;
  Open(w, path, false);
  TVDBSystemDirectory directory(w);
  directory.Load();
  TVDBTableListFile list(w);
  list.Open(directory.GetEntry(vdbokTableList));
  list.Load();
  int32_t id = 0;
  for (const AnsiString& name : tables) {
    ++id;
    list.AddTable(id, name, 10 * id, 10 * id + 1, 10 * id + 2);
  }
  list.Save();
  w.ApplySessionPages(VDB_INTERNAL_SESSION);
}

// Loads the directory and the table list as an open of the database does.
std::vector<UnicodeString> LoadTables(TVDBDiskPageManager& m) {
  TVDBSystemDirectory directory(m);
  directory.Load();
  TVDBTableListFile tables(m);
  tables.Open(directory.GetEntry(vdbokTableList));
  std::vector<UnicodeString> names;
  tables.GetTableNames(names);
  return names;
}

} // namespace

TEST(BoundedWork, TheThreeKilobyteFileFailsFastInTensOfMegabytes) {
  TempDir dir;
  std::string path = dir.File("claims.qzr");
  std::vector<unsigned char> bytes = ThreeKilobyteFile();
  ASSERT_EQ(bytes.size(), 3234u);
  qzrtest::WriteAll(path, bytes);
  // The same file is a seed of the page fuzz target.
  EXPECT_EQ(qzrtest::ReadAll(std::string(QZR_SOURCE_DIR) + "/fuzz/corpus/db_pages/claims_6881030_pages"), bytes);

  char answer = qzrtest::InChild([&] {
    TVDBDiskPageManager m;
    OpenReadOnly(m, path);
    // Only growth from here on counts: the peak is reset to what the process holds now.
    int64_t before = StatusKilobytes("VmRSS:");
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";
    }
    bool resetWorked = StatusKilobytes("VmHWM:") <= before + 1024;
    int32_t code = NativeCodeOf([&] { LoadTables(m); });
    int64_t growth = StatusKilobytes("VmHWM:") - before;
    if (code != 20300) return 'c';
    if (!resetWorked) return 's';
    return growth < 32 * 1024 ? 'y' : 'n';
  });
  EXPECT_TRUE(answer == 'y' || answer == 's') << answer;
  EXPECT_EQ(qzrtest::ReadAll(path), bytes); // opened read-only: not a byte written
}

TEST(BoundedWork, SizesBeyondTheFileAreRefusedBeforeAnyRead) {
  TempDir dir;
  std::string path = dir.File("d.qzr");
  struct Row {
    const char* what;
    int32_t stored, uncompressed;
    uint8_t algorithm;
    int32_t code;
  };
  const Row rows[] = {
      {"plain content beyond the file", 100000, 100000, 0, 20300},
      {"a negative size", -5, -5, 0, 20300},
      {"compressed bytes beyond the file", 100000, 10, 1, 20300},
      {"content the file could hold but the chain does not", 900, 900, 0, 30388},
  };
  for (const Row& r : rows) {
    THandMadeFile f(512, 8, 4, 8);
    f.SetInternalFile(2, ptFileSystemDirectory, r.stored, r.uncompressed);
    PutU8(f.Page(2), 49, r.algorithm);
    qzrtest::WriteAll(path, f.Bytes);
    TVDBDiskPageManager m;
    OpenReadOnly(m, path);
    TVDBSystemDirectory directory(m);
    EXPECT_EQ(NativeCodeOf([&] { directory.Load(); }), r.code) << r.what;
  }
}

TEST(BoundedWork, ChainReadFailureNamesItsFourFigures) {
  TempDir dir;
  std::string path = dir.File("d.qzr");
  THandMadeFile f(512, 8, 4, 8);
  f.SetInternalFile(2, ptFileSystemDirectory, 900, 900);
  qzrtest::WriteAll(path, f.Bytes);
  TVDBDiskPageManager m;
  OpenReadOnly(m, path);
  TVDBSystemDirectory directory(m);
  EVDBException e = CaughtVDB([&] { directory.Load(); });
  EXPECT_EQ(e.NativeError(), 30388);
  EXPECT_EQ(e.Message(), u"Cannot Read 900 bytes from internal file. FileSize=900. ReadSize=900, Count=462 - Native "
                         u"error: 30388");
}

// A transaction of 20,000 new pages holds them all until it commits; the cache then keeps of them what it
// keeps of pages passed once (4 MB) and at most its capacity, and the memory of the other buffers goes back
// to the system at once, not when the file is closed. A second such transaction takes the same buffers
// again and gives them back the same way. Both with a small cache and with the file's own, which may hold
// 64 MB.
TEST(BoundedWork, ABigTransactionGivesItsBuffersBackAfterTheCommit) {
  if (qzrtest::kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's heap decides what is resident";
  TempDir dir;
  const std::string path = dir.File("big.qzr");
  MakeDatabase(path, 4096, 8, 4, {});
  constexpr int kPages = 20000;
  for (const int capacity : {256, 0}) {
    SCOPED_TRACE(capacity ? "capacity " + std::to_string(capacity) : std::string("the file's own capacity"));
    char answer = qzrtest::InChild([&] {
      // A heap in huge pages (the test run asks glibc for them) gives a huge page back only when all of it is
      // free, which says nothing of what the cache gives back: the buffers come in ordinary pages.
      prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
      TVDBDiskPageManager w;
      Open(w, path, false);
      if (capacity) w.SetCapacity(capacity);
      if (w.Capacity() < kPages / 2 && !capacity) return 'c'; // too little free memory for the file's own cache
      const int64_t kept = std::min<int64_t>(w.Capacity(), w.RunCapacity() ? w.RunCapacity() : w.Capacity());
      const int64_t before = StatusKilobytes("VmRSS:");
      int64_t held = 0;
      std::vector<int32_t> numbers;
      for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kPages; ++i) {
          TVDBPage* page = w.AddPage(VDB_INTERNAL_SESSION, ptTableBlob);
          std::memset(page->Data(), 'a' + (i + round) % 26, w.PageDataSize());
          if (round == 0) numbers.push_back(page->PageNo);
          w.ReleasePage(page);
        }
        held = std::max(held, StatusKilobytes("VmRSS:") - before);
        w.ApplySessionPages(VDB_INTERNAL_SESSION);
        const int64_t after = StatusKilobytes("VmRSS:") - before;
        // What the cache keeps, and room for the pages the file layer itself holds.
        if (held < kPages * 4) return 'h'; // the transaction's pages were never resident: the test shows nothing
        if (after > kept * 4 + 8 * 1024) return char('0' + round);
      }
      // The pages written are the ones read back.
      TVDBPageRef page(w, w.GetPage(VDB_INTERNAL_SESSION, numbers[kPages / 2], false, VDB_ANY_PAGE_TYPE));
      return page->Data()[0] == 'a' + kPages / 2 % 26 && page->Data()[w.PageDataSize() - 1] == page->Data()[0] ? 'y'
                                                                                                               : 'd';
    });
    if (answer == 'c') continue; // the machine's free memory leaves the file a small cache: the first case shows it
    EXPECT_EQ(answer, 'y') << "0 or 1: the round whose buffers stayed resident after its commit";
  }
}

TEST(LockFreeLoads, DirectoryAndTableListLoadWhileAnotherProcessHoldsTheDatabaseLock) {
  TempDir dir;
  std::string path = dir.File("kb.qzr");
  MakeDatabase(path, 1024, 8, 4, {"NODE"});
  TRetrySettingsScope fast(FastRetrySettings());
  TVDBDiskPageManager m;
  OpenReadOnly(m, path);
  const int64_t lockByte = m.LockAreaPosition() + TVDBLockAreaHeader::DatabaseLockOffset;
  EXPECT_EQ(lockByte, 360);

  int locked[2], done[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A writer of its own: another open file description, holding the database lock as an apply does.
    close(locked[0]);
    close(done[1]);
    THandle h = CreateFileW(Utf8ToUtf16(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    char c = h != INVALID_HANDLE_VALUE && LockFile(h, lockByte, 1) ? 'L' : 'x';
    (void)!write(locked[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  close(locked[1]);
  close(done[0]);
  char c = '?';
  ASSERT_EQ(read(locked[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  // The lock is really held: the header's page count, read under it, is refused once its tries are spent.
  EXPECT_EQ(NativeCodeOf([&] { m.GetPageCount(); }), 20236);
  std::vector<UnicodeString> names;
  EXPECT_EQ(NativeCodeOf([&] { names = LoadTables(m); }), 0);
  EXPECT_EQ(names, (std::vector<UnicodeString>{u"NODE"}));
  (void)!write(done[1], "x", 1);
  close(done[1]);
  close(locked[0]);
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST(MapReads, AllocatingPagesReadsNoWindowsAhead) {
  TempDir dir;
  std::string path = dir.File("kb.qzr");
  MakeDatabase(path, 4096, 8, 2, {});
  TVDBDiskPageManager m;
  Open(m, path, false);
  // A file large enough for a window to find pages to read ahead.
  for (int i = 0; i < 200; ++i) m.ReleasePage(m.AddPage(0, ptTableRecord));
  m.ApplySessionPages(0);

  uint64_t before = FileBytesRead();
  for (int i = 0; i < 50; ++i) m.ReleasePage(m.AddPage(0, ptTableRecord));
  uint64_t read = FileBytesRead() - before;
  // Each allocation reads the header and a handful of whole map pages; a 128 KiB window per map read
  // would make this megabytes.
  EXPECT_GT(read, 0u);
  EXPECT_LE(read, 50u * 8 * 4096) << read;
  m.CancelSessionPages(0);
}

TEST(WriteStamp, AFailedWriteLeavesTheStampAsItWas) {
  TempDir dir;
  std::string path = dir.File("kb.qzr");
  for (const char* password : {"", "pw"}) {
    char answer = qzrtest::InChild([&] {
      TVDBDiskPageManager m;
      TVDBPassword pw;
      pw.Password = password;
      m.CreateDatabaseFile(Utf8ToUtf16(path), pw, 4096, 8);
      TVDBPage* p = m.AddPage(0, ptTableRecord);
      p->Data()[0] = 0x42;
      const int32_t stamp = p->GetStamp();
      m.ReleasePage(p);
      // No write may reach the page's position: the page's write fails (EFBIG).
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(m.GetPageOffset(p->PageNo)), RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 's';
      if (NativeCodeOf([&] { m.WritePage(p); }) != 10469) return 'w';
      if (p->GetStamp() != stamp) return 't';
      if (p->Data()[0] != 0x42) return 'd'; // the cached copy stays plain
      limit.rlim_cur = RLIM_INFINITY;
      setrlimit(RLIMIT_FSIZE, &limit);
      m.WritePage(p);
      return p->GetStamp() == stamp + 1 ? 'y' : 'n';
    });
    EXPECT_TRUE(answer == 'y' || answer == 's') << password << ": " << answer;
  }
}

TEST(QuotedBytes, SignatureMessagesKeepEveryByteAndTheirCode) {
  TempDir dir;
  std::string path = dir.File("junk.qzr");
  std::vector<unsigned char> junk(500, 'j');
  const unsigned char signature[] = {'A', 0, 'B', '\\', 0xE9, '\n', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
  std::memcpy(junk.data(), signature, sizeof signature);
  qzrtest::WriteAll(path, junk);
  TVDBDiskPageManager m;
  EVDBException e = CaughtVDB([&] { OpenReadOnly(m, path); });
  EXPECT_EQ(e.NativeError(), 10470);
  EXPECT_EQ(e.Message(), u"Invalid file format. Found signature: 'A\\x00B\\x5C\\xE9\\x0ACDEFGHIJKL', expected: "
                         u"'ZOZ0IVAZIDEDARAD' - Native error: 10470");
  EXPECT_NE(std::string(e.what()).find("Native error: 10470"), std::string::npos);
}

TEST(SmallPages, EverySizeCreationAllowsOpens) {
  TempDir dir;
  std::string path = dir.File("small.qzr");
  for (int32_t size : {64, 100, 511}) {
    MakeDatabase(path, size, 2, 20, {"INFO", "NODE"});
    TVDBDiskPageManager m;
    OpenReadOnly(m, path);
    EXPECT_EQ(m.PageSize(), size);
    EXPECT_EQ(LoadTables(m), (std::vector<UnicodeString>{u"INFO", u"NODE"})) << size;
    TVDBActiveSessionsFile sessions(m);
    TVDBSystemDirectory directory(m);
    directory.Load();
    sessions.Open(directory.GetEntry(vdbokActiveSessions));
    EXPECT_GE(sessions.SlotCount(), 20) << size;
  }
  TVDBDiskPageManager w;
  EXPECT_EQ(NativeCodeOf([&] { w.CreateDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, 63, 2); }), 20237);
  // A file with a page size below the smallest is refused on open as well.
  THandMadeFile f(63, 0, -1, 0);
  qzrtest::WriteAll(path, f.Bytes);
  TVDBDiskPageManager m;
  EXPECT_EQ(NativeCodeOf([&] { OpenReadOnly(m, path); }), 20237);
}

TEST(MemoryCount, CachedPagesAndTheirLimitAreCounted) {
  TempDir dir;
  std::string path = dir.File("kb.qzr");
  TVDBMemoryManager& mm = MemoryManager();
  TVDBDiskPageManager m;
  m.CreateDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, 4096, 8);
  int64_t before = mm.GetBytesInUse();
  std::vector<TVDBPage*> pages;
  for (int i = 0; i < 10; ++i) pages.push_back(m.AddPage(0, ptTableRecord));
  EXPECT_GE(mm.GetBytesInUse() - before, 10 * 4096);
  EXPECT_GE(mm.GetChargedBytes(), 10 * 4096);
  // Over the limit a page gets no buffer: the engine's error instead of memory the count never saw.
  mm.SetMemoryLimit(mm.GetBytesInUse() + 100);
  EXPECT_EQ(NativeCodeOf([&] { m.AddPage(0, ptTableRecord); }), 30004);
  mm.SetMemoryLimit(0);
  for (TVDBPage* p : pages) m.ReleasePage(p);
  m.CancelSessionPages(0);
  m.CloseDatabaseFile();
  EXPECT_LE(mm.GetBytesInUse(), before + 64 * 4096); // what is left is the cache's spare buffers
}
