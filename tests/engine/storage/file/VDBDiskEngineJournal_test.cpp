// The rollback journal: its reader against damaged journals, journals an open leaves alone, and writers
// killed at random moments of a long transaction, after which the next open rolls back and the file holds
// all or none of the transaction's rows and checks clean, a failed apply over pages reused from free
// space, after which the file is byte for byte as it was, and a commit's writes replayed to each moment a
// power cut could stop them at, with what was not yet synced kept or lost.
//
// The killed-writer run makes QZR_JOURNAL_KILLS kills (default 8, 2 of them while the header's state byte
// is 1, of a 24-row transaction); a count above 8 kills a 120-row one, and QZR_JOURNAL_KILLS=200 gives the
// full run of 200 with 50 in state 1.
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBQuery.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/crypto/VDBSecurity.h"
#include "engine/storage/engine/VDBDiskEngineCheck.h"
#include "engine/storage/file/VDBDiskEngineJournal.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBDiskEngineSpace.h"
#include "engine/storage/stream/VDBCompression.h"
#include "platform/ByteIO.h"
#include "platform/FileChangeLog.h"
#include "platform/Files.h"
#include "tests/support/DiskModel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qzr;
using namespace qzrtest;

namespace {

using Buf = std::vector<uint8_t>;

TVDBJournalContents ReadBytes(const Buf& b) {
  return ReadJournal(
      [&](int64_t at, uint8_t* out, size_t count) -> size_t {
        if (at < 0 || static_cast<uint64_t>(at) >= b.size()) return 0;
        const size_t n = std::min(count, b.size() - static_cast<size_t>(at));
        std::memcpy(out, b.data() + at, n);
        return n;
      },
      static_cast<int64_t>(b.size()));
}

TVDBJournalHeader SampleHeader() {
  TVDBJournalHeader h;
  h.PageSize = 64;
  h.Start = 0;
  h.PagesPos = 380;
  h.OriginalSize = 380 + 64 * 10;
  h.Identity = 0x1122334455667788ull;
  for (size_t i = 0; i < h.DatabaseHeader.size(); ++i) h.DatabaseHeader[i] = uint8_t(i);
  return h;
}

// A journal of the given records written by the writer, as bytes; with a database, one that names that
// database's file (its identity) but no state the file was in.
Buf WriteJournal(const std::string& path, const std::vector<int32_t>& pages, const std::string& database = {}) {
  TVDBJournalHeader h = SampleHeader();
  if (!database.empty()) {
    const Buf head = ReadAll(database);
    std::copy_n(head.begin() + VDB_FILE_ID_OFFSET, 8, h.DatabaseHeader.begin() + VDB_FILE_ID_OFFSET);
  }
  TVDBJournalWriter w;
  w.Begin(Utf8ToUtf16(path), h);
  for (int32_t p : pages) w.Add(p, Buf(64, uint8_t(p)));
  w.Sync();
  w.Close();
  return ReadAll(path);
}

} // namespace

TEST(DiskJournal, ReaderTakesWhatTheWriterWroteAndRefusesDamage) {
  TempDir dir;
  const std::string path = dir.File("j");
  const Buf good = WriteJournal(path, {3, 7, 9});
  // The header's layout, checked field by field with the independent CRC routine of the format.
  ASSERT_EQ(good.size(), VDB_JOURNAL_HEADER_SIZE + 3 * (64 + 8));
  EXPECT_EQ(std::string(good.begin(), good.begin() + 8), "QZRJRNL1");
  EXPECT_EQ(GetU32(good, 20), 3u);
  EXPECT_EQ(GetU64(good, 40), 0x1122334455667788ull);
  EXPECT_EQ(GetU32(good, 132), UpdateCrc32(0, good.data(), 132));

  const TVDBJournalContents c = ReadBytes(good);
  ASSERT_EQ(c.State, TVDBJournalState::Valid);
  ASSERT_EQ(c.Records.size(), 3u);
  EXPECT_EQ(c.Records[1].PageNo, 7);
  EXPECT_EQ(c.Records[1].Offset, int64_t(VDB_JOURNAL_HEADER_SIZE + 72 + 4));
  EXPECT_EQ(c.Header.DatabaseHeader[5], 5);
  EXPECT_TRUE(c.Problem.empty());

  struct TCase {
    const char* Name;
    std::function<void(Buf&)> Damage;
    bool HeaderRefused;
    size_t Records; // kept when the header stands
  };
  auto rewriteHeaderCrc = [](Buf& b) { PutU32(b, 132, UpdateCrc32(0, b.data(), 132)); };
  const TCase cases[] = {
      {"empty", [](Buf& b) { b.clear(); }, true, 0},
      {"cut inside the header", [](Buf& b) { b.resize(100); }, true, 0},
      {"magic", [](Buf& b) { b[0] = 'X'; }, true, 0},
      {"header CRC", [](Buf& b) { b[60] ^= 1; }, true, 0},
      {"version", [&](Buf& b) { PutU32(b, 8, 2); rewriteHeaderCrc(b); }, true, 0},
      {"page size", [&](Buf& b) { PutU32(b, 16, 70000); rewriteHeaderCrc(b); }, true, 0},
      {"zero identity", [&](Buf& b) { PutU64(b, 40, 0); rewriteHeaderCrc(b); }, true, 0},
      {"pages before the start", [&](Buf& b) { PutI64(b, 48, -1); rewriteHeaderCrc(b); }, true, 0},
      {"original size below start", [&](Buf& b) { PutI64(b, 24, 5000); rewriteHeaderCrc(b); }, true, 0},
      {"record CRC", [](Buf& b) { b[VDB_JOURNAL_HEADER_SIZE + 72 + 10] ^= 1; }, false, 1},
      {"cut inside a record", [](Buf& b) { b.resize(b.size() - 5); }, false, 2},
      {"count beyond the records", [&](Buf& b) { PutU32(b, 20, 1000000); rewriteHeaderCrc(b); }, false, 3},
      {"count below the records", [&](Buf& b) { PutU32(b, 20, 1); rewriteHeaderCrc(b); }, false, 1},
      {"page beyond the old size", [&](Buf& b) { PutI64(b, 32, 380 + 64 * 8); rewriteHeaderCrc(b); }, false, 2},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    Buf b = good;
    t.Damage(b);
    const TVDBJournalContents r = ReadBytes(b);
    EXPECT_EQ(r.State, t.HeaderRefused ? TVDBJournalState::Damaged : TVDBJournalState::Valid);
    EXPECT_EQ(r.Records.size(), t.Records);
    if (t.HeaderRefused) {
      EXPECT_FALSE(r.Problem.empty());
    }
  }
  // A record whose page number was changed fails its CRC: the number is covered.
  Buf b = good;
  PutI32(b, VDB_JOURNAL_HEADER_SIZE, 4);
  EXPECT_EQ(ReadBytes(b).Records.size(), 0u);
}

namespace {

const UnicodeString kDb = u"kb";

struct TAccess {
  TAccess() {
    VDBAccessInitialize();
    SQLExpressionsInstall();
  }
};

// Runs f in a child process with the access layer up. An engine error is printed and answers 'e', so each
// test's own answers stay free for what it checks.
char InAccessChild(const std::function<char()>& f) {
  return InChild([&]() -> char {
    try {
      TAccess access;
      return f();
    } catch (const Exception& e) {
      std::cerr << Utf16ToUtf8(e.Message()) << "\n";
      return 'e';
    }
  });
}

std::unique_ptr<TVDBDatabase> OpenDb(const std::string& path, bool readOnly = false,
                                     const UnicodeString& password = {}) {
  auto db = std::make_unique<TVDBDatabase>();
  db->SetDatabaseName(kDb);
  db->SetDatabaseFileName(Utf8ToUtf16(path));
  db->SetKeepConnection(true);
  db->ReadOnly = readOnly;
  db->Password = password;
  db->SilentMode = true;
  db->Open();
  return db;
}

// A new empty database file, enciphered with the cipher when there is a password.
void CreateEmpty(const std::string& path, const UnicodeString& password = {}, uint8_t cipher = 0) {
  TVDBDatabase creator;
  creator.SetDatabaseName(u"creator");
  creator.SetDatabaseFileName(Utf8ToUtf16(path));
  creator.Password = password;
  creator.CipherByte = cipher;
  creator.CreateDatabase();
}

void Exec(const UnicodeString& sql) {
  TVDBQuery q;
  q.SetDatabaseName(kDb);
  q.SetSQLText(sql);
  q.ExecSQL();
}

UnicodeString Row(int id) {
  return u"INSERT INTO T (ID, S) VALUES (" + IntToStr(id) + u", '" + UnicodeString(700, char16_t(u'a' + id % 26)) +
         u"')";
}

constexpr int kBaseRows = 30;
// Rows of the killed writer's transaction: enough for a transaction that spans many pages and several
// growths of the file in the full run, fewer in the default one, whose kills mostly pay for the writer.
int gTxRows = 120;

// A file with kBaseRows committed rows.
void MakeBase(const std::string& path) {
  TAccess access;
  CreateEmpty(path);
  auto db = OpenDb(path);
  Exec(u"CREATE TABLE T (ID INTEGER, S VARCHAR(1000))");
  Exec(u"CREATE INDEX byID ON T (ID)");
  for (int i = 1; i <= kBaseRows; ++i) Exec(Row(i));
  db->Close();
}

// MakeBase in a child (which leaves the access layer's state behind); true when it succeeded.
bool MadeBase(const std::string& path) {
  return InChild([&] {
           MakeBase(path);
           return 'o';
         }) == 'o';
}

// The long transaction of the writer that is killed: gTxRows rows, committed.
void Transaction(const std::string& path) {
  TAccess access;
  auto db = OpenDb(path);
  db->StartTransaction();
  for (int i = 0; i < gTxRows; ++i) Exec(Row(1000 + i));
  db->Commit(true);
  db->Close();
}

// Rows of the base and of the transaction, or an error text.
std::string CountRows(const std::string& path, int& base, int& tx) {
  TVDBTable t;
  t.SetDatabaseName(kDb);
  t.SetTableName(u"T");
  t.Open();
  base = tx = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    const int id = t.FieldByName(u"ID").AsInteger();
    if (t.FieldByName(u"S").AsString().size() != 700) return "a row with a damaged text";
    (id >= 1000 ? tx : base) += 1;
  }
  return {};
}

// After a kill: the next open rolls back; all or none of the rows; the check finds nothing; no journal is
// left; the header is consistent.
std::string Verify(const std::string& path) {
  TAccess access;
  int base = 0, tx = 0;
  {
    auto db = OpenDb(path);
    if (db->EngineSession() == nullptr) return "not connected";
    if (const std::string bad = CountRows(path, base, tx); !bad.empty()) return bad;
    db->Close();
  }
  if (base != kBaseRows) return "base rows " + std::to_string(base);
  if (tx != 0 && tx != gTxRows) return "transaction rows " + std::to_string(tx);
  if (std::filesystem::exists(path + "-journal")) return "the journal is still there";
  const Buf f = ReadAll(path);
  if (f.size() < 380 || f[42] != 2) return "header state is not 2";
  auto db = OpenDb(path, true);
  const TVDBCheckReport report = CheckDiskDatabase(*db->EngineSession());
  db->Close();
  for (const auto& finding : report.Findings) return std::string("check: ") + finding.Text;
  return {};
}

int KillCount() {
  const char* v = std::getenv("QZR_JOURNAL_KILLS");
  const int n = v ? std::atoi(v) : 8;
  return std::max(n, 4);
}

uint8_t StateByte(int fd) {
  uint8_t b = 0;
  return ::pread(fd, &b, 1, 42) == 1 ? b : 0;
}

// A writer stopped in its apply: the pages it wrote and the state byte 1 are in the file at path, which
// starts as base, and its journal beside it; with pagesWritten, once some page of base has been written
// over. A writer that finished before the poll saw its apply is tried again.
void MakeHot(const std::string& path, const Buf& base, bool pagesWritten = false) {
  // Whether the file past its header differs from base's bytes.
  auto written = [&](int fd) {
    Buf now(base.size());
    const ssize_t n = ::pread(fd, now.data(), now.size(), 0);
    return n != ssize_t(now.size()) || !std::equal(base.begin() + 76, base.end(), now.begin() + 76);
  };
  auto once = [&] {
    WriteAll(path, base);
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        Transaction(path);
      } catch (...) {
      }
      ::_exit(0);
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    while (StateByte(fd) != 1 || (pagesWritten && !written(fd))) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
    }
    ::close(fd);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  };
  for (int i = 0; i < 20; ++i) {
    once();
    if (std::filesystem::exists(path + "-journal") && ReadAll(path)[42] == 1) return;
  }
}

} // namespace

TEST(DiskJournal, AWriterKilledAtRandomMomentsLeavesAllOrNoneOfItsRows) {
  const int kills = KillCount();
  gTxRows = kills > 8 ? 120 : 24;
  TempDir dir;
  const std::string base = dir.File("base.qzr");
  const std::string path = dir.File("kb.qzr");
  ASSERT_TRUE(MadeBase(base));
  const Buf baseBytes = ReadAll(base);

  // How long the transaction takes here, to spread the kills over it.
  WriteAll(path, baseBytes);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(InChild([&] {
              Transaction(path);
              return 'o';
            }),
            'o');
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);

  const int inApply = kills / 4;
  std::mt19937 rng(20240611);
  int stateOneKills = 0, rolledBack = 0, committed = 0;
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    WriteAll(path, baseBytes);
    std::filesystem::remove(path + "-journal");
    const bool waitForApply = k < inApply;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        Transaction(path);
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    if (waitForApply) {
      // Polls the header until the apply has set the state byte to 1, then kills.
      const int fd = ::open(path.c_str(), O_RDONLY);
      const auto until = std::chrono::steady_clock::now() + span * 4 + std::chrono::seconds(5);
      bool seen = false;
      while (!seen && std::chrono::steady_clock::now() < until) {
        if (StateByte(fd) == 1) seen = true;
        int status = 0;
        if (!seen && ::waitpid(pid, &status, WNOHANG) == pid) break;
      }
      ::close(fd);
      if (seen) ++stateOneKills;
    } else {
      std::uniform_int_distribution<int64_t> at(0, span.count());
      std::this_thread::sleep_for(std::chrono::microseconds(at(rng)));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const bool hadJournal = std::filesystem::exists(path + "-journal");
    const char answer = InChild([&] {
      const std::string bad = Verify(path);
      if (!bad.empty()) std::cerr << bad << "\n";
      return bad.empty() ? 'o' : 'x';
    });
    ASSERT_EQ(answer, 'o') << "the child's error output says which check failed";
    (hadJournal ? rolledBack : committed) += 1;
  }
  std::cout << kills << " kills, " << stateOneKills << " while the state byte was 1, " << rolledBack
            << " with a journal left\n";
  EXPECT_GE(stateOneKills, inApply / 2) << "the apply was seldom caught";
  EXPECT_GT(rolledBack, 0);
}

TEST(DiskJournal, JournalsThatAreNotHotAreLeftAloneAndReported) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  ASSERT_TRUE(MadeBase(path));
  const Buf before = ReadAll(path);
  struct TCase {
    const char* Name;
    std::function<Buf()> Journal;
  };
  const TCase cases[] = {
      {"garbage", [] { return Buf(500, 0x41); }},
      {"a journal of another change", [&] { return WriteJournal(dir.File("other"), {2, 3}, path); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const Buf journal = c.Journal();
    WriteAll(path + "-journal", journal);
    TVDBDiskPageManager m;
    bool multiUser = false, needsRepair = false, readOnly = true;
    m.OpenDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, multiUser, false, needsRepair, readOnly);
    EXPECT_FALSE(needsRepair);
    EXPECT_NE(m.JournalNote().find(u"left alone"), UnicodeString::npos) << Utf16ToUtf8(m.JournalNote());
    m.CloseDatabaseFile();
    EXPECT_EQ(ReadAll(path + "-journal"), journal);
    EXPECT_EQ(ReadAll(path), before);
  }
}

// A read-only open (the viewer's) rolls a hot journal back when it may write the file, and opens nothing
// when it may not.
TEST(DiskJournal, AReadOnlyOpenRollsBackOrRefuses) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  ASSERT_TRUE(MadeBase(path));
  const Buf base = ReadAll(path);
  auto makeHot = [&] { MakeHot(path, base); };
  makeHot();
  ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
  ASSERT_EQ(ReadAll(path)[42], 1);
  {
    TVDBDiskPageManager m;
    bool multiUser = false, needsRepair = false, readOnly = true;
    m.OpenDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, multiUser, false, needsRepair, readOnly);
    EXPECT_FALSE(needsRepair);
    EXPECT_NE(m.JournalNote().find(u"rolled back"), UnicodeString::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  EXPECT_EQ(ReadAll(path), base);

  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file: the refusal cannot be shown here";
  makeHot();
  ::chmod(path.c_str(), 0444);
  const Buf hot = ReadAll(path);
  TVDBDiskPageManager m;
  bool multiUser = false, needsRepair = false, readOnly = true;
  try {
    m.OpenDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, multiUser, false, needsRepair, readOnly);
    ADD_FAILURE() << "opened";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError(), 20320);
    EXPECT_NE(e.Message().find(u"cannot be written"), UnicodeString::npos);
  }
  EXPECT_EQ(ReadAll(path), hot);
  ::chmod(path.c_str(), 0644);
}

// A power failure may let the pages of an apply reach the disk but not the header write that put the
// change's identity into the database before them: the header then reads as before the change, and the
// journal is all that can put the pages back. Simulated on a copy of a writer killed in its apply, whose
// header bytes are those of the file before the change: the open puts the pages back, for a writer and for
// the viewer's read-only open.
TEST(DiskJournal, APowerLossThatKeepsAnApplysPagesButNotItsHeaderIsRolledBack) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  ASSERT_TRUE(MadeBase(path));
  const Buf base = ReadAll(path);
  MakeHot(path, base, true);
  ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
  Buf lost = ReadAll(path);
  ASSERT_EQ(lost[42], 1);
  std::copy_n(base.begin(), 76, lost.begin());
  ASSERT_FALSE(std::equal(base.begin(), base.end(), lost.begin(), lost.begin() + std::min(base.size(), lost.size())))
      << "the killed writer wrote no page";
  const Buf journal = ReadAll(path + "-journal");
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    const std::string copy = dir.File(readOnly ? "ro.qzr" : "rw.qzr");
    WriteAll(copy, lost);
    WriteAll(copy + "-journal", journal);
    {
      TVDBDiskPageManager m;
      bool multiUser = false, needsRepair = false, ro = readOnly;
      m.OpenDatabaseFile(Utf8ToUtf16(copy), TVDBPassword{}, multiUser, false, needsRepair, ro);
      EXPECT_FALSE(needsRepair);
      EXPECT_NE(m.JournalNote().find(u"rolled back"), UnicodeString::npos) << Utf16ToUtf8(m.JournalNote());
    }
    EXPECT_FALSE(std::filesystem::exists(copy + "-journal"));
    EXPECT_EQ(ReadAll(copy), base);
    EXPECT_EQ(InChild([&] {
                const std::string bad = Verify(copy);
                if (!bad.empty()) std::cerr << bad << "\n";
                return bad.empty() ? 'o' : 'x';
              }),
              'o');
  }
}

// What an open does with each state a journal can be found in, by what the database header says: a hot
// one is rolled back, and so is one whose change's header was lost while its pages were not; one that a
// writer died with outside the span in which the database depended on it (still empty, its change not yet
// begun in the database, or its change finished) goes without a word; any other is left alone and
// reported.
TEST(DiskJournal, AnOpenTreatsEachJournalByWhatTheDatabaseHeaderSays) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  ASSERT_TRUE(MadeBase(path));
  const Buf base = ReadAll(path);
  int64_t pagesPos = 0;
  {
    TVDBDiskPageManager m;
    bool multiUser = false, needsRepair = false, readOnly = true;
    m.OpenDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, multiUser, false, needsRepair, readOnly);
    pagesPos = m.PagesPosition();
    m.CloseDatabaseFile();
  }
  const uint32_t pageSize = GetU16(base, 26);
  ASSERT_GT(base.size(), size_t(pagesPos) + 2 * pageSize);
  const uint64_t identity = 0x0123456789ABCDEFull;
  std::array<uint8_t, 76> header{};
  std::memcpy(header.data(), base.data(), header.size());
  std::array<uint8_t, 76> earlier = header;
  PutI32(earlier, 38, GetI32(earlier, 38) ^ 0x55); // another change counter: a header of another moment

  // A journal of this database as its writer leaves it: begun over the given header, the given pages
  // recorded with their bytes in the base file, finished with the given header when there is one.
  auto journal = [&](const std::array<uint8_t, 76>& begunWith, std::vector<int32_t> pages,
                     const std::array<uint8_t, 76>* finishedWith) {
    TVDBJournalHeader h;
    h.PageSize = pageSize;
    h.Start = 0;
    h.PagesPos = pagesPos;
    h.OriginalSize = int64_t(base.size());
    h.Identity = identity;
    h.DatabaseHeader = begunWith;
    TVDBJournalWriter w;
    w.Begin(Utf8ToUtf16(path + "-journal"), h);
    for (int32_t p : pages)
      w.Add(p, std::span<const uint8_t>(base.data() + pagesPos + int64_t(p) * pageSize, pageSize));
    w.Sync();
    if (finishedWith) w.Finish(*finishedWith);
    w.Close();
  };
  // The database as a writer stopped in its change leaves it: identity in the header, a page written
  // over, the file grown.
  auto interrupted = [&] {
    Buf f = base;
    PutU64(f, VDB_JOURNAL_ID_OFFSET, identity);
    std::fill_n(f.begin() + pagesPos + pageSize, pageSize, uint8_t(0x5A));
    f.resize(f.size() + pageSize, 0x33);
    WriteAll(path, f);
  };
  enum class TOutcome { RolledBack, Removed, LeftAlone };
  struct TCase {
    const char* Name;
    std::function<void()> Make;
    TOutcome Outcome;
  };
  const TCase cases[] = {
      {"hot", [&] { journal(header, {1}, nullptr); interrupted(); }, TOutcome::RolledBack},
      {"hot, with a finish mark of a header never written",
       [&] { journal(header, {1}, &header); interrupted(); }, TOutcome::RolledBack},
      {"empty", [&] { WriteAll(path + "-journal", {}); }, TOutcome::Removed},
      {"its change never reached the database", [&] { journal(header, {1}, nullptr); }, TOutcome::Removed},
      {"power loss: its pages reached the database, the header with its identity did not",
       [&] {
         journal(header, {1}, nullptr);
         interrupted();
         Buf f = ReadAll(path);
         std::copy(header.begin(), header.end(), f.begin());
         WriteAll(path, f);
       },
       TOutcome::RolledBack},
      {"its change finished", [&] { journal(earlier, {1}, &header); }, TOutcome::Removed},
      {"stale: of another moment, unfinished", [&] { journal(earlier, {1}, nullptr); }, TOutcome::LeftAlone},
      {"stale: finished with another header", [&] { journal(earlier, {1}, &earlier); }, TOutcome::LeftAlone},
      {"foreign", [&] { WriteAll(path + "-journal", Buf(500, 0x41)); }, TOutcome::LeftAlone},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteAll(path, base);
    std::filesystem::remove(path + "-journal");
    c.Make();
    const Buf journalBefore = ReadAll(path + "-journal");
    TVDBDiskPageManager m;
    bool multiUser = false, needsRepair = false, readOnly = false;
    m.OpenDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, multiUser, false, needsRepair, readOnly);
    EXPECT_FALSE(needsRepair);
    const std::string note = Utf16ToUtf8(m.JournalNote());
    m.CloseDatabaseFile();
    EXPECT_EQ(ReadAll(path), base);
    switch (c.Outcome) {
    case TOutcome::RolledBack:
      EXPECT_NE(note.find("rolled back"), std::string::npos) << note;
      EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
      break;
    case TOutcome::Removed:
      EXPECT_EQ(note, "");
      EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
      break;
    case TOutcome::LeftAlone:
      EXPECT_NE(note.find("left alone"), std::string::npos) << note;
      EXPECT_EQ(ReadAll(path + "-journal"), journalBefore);
      break;
    }
  }
}

// A hot journal that cannot be applied whole is not applied at all: the open names the journal and fails,
// both files keep every byte, and only a repair's open takes the file as it stands. The same journal whole
// rolls back as before.
TEST(DiskJournal, ADamagedHotJournalIsNeverHalfApplied) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  ASSERT_TRUE(MadeBase(path));
  const Buf base = ReadAll(path);
  int64_t pagesPos = 0;
  {
    TVDBDiskPageManager m;
    bool multiUser = false, needsRepair = false, readOnly = true;
    m.OpenDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, multiUser, false, needsRepair, readOnly);
    pagesPos = m.PagesPosition();
    m.CloseDatabaseFile();
  }
  const uint32_t pageSize = GetU16(base, 26);
  const int32_t pages = int32_t((int64_t(base.size()) - pagesPos) / pageSize);
  ASSERT_GE(pages, 8);
  const uint64_t identity = 0x0123456789ABCDEFull;
  // The database as a writer killed in its apply leaves it: identity in the header, state 1, pages 1 to 6
  // written over; and its journal, which holds those pages as they were.
  auto make = [&] {
    TVDBJournalHeader h;
    h.PageSize = pageSize;
    h.PagesPos = pagesPos;
    h.OriginalSize = int64_t(base.size());
    h.Identity = identity;
    std::memcpy(h.DatabaseHeader.data(), base.data(), h.DatabaseHeader.size());
    TVDBJournalWriter w;
    w.Begin(Utf8ToUtf16(path + "-journal"), h);
    for (int32_t p = 1; p <= 6; ++p)
      w.Add(p, std::span<const uint8_t>(base.data() + pagesPos + int64_t(p) * pageSize, pageSize));
    w.Sync();
    w.Close();
    Buf f = base;
    PutU64(f, VDB_JOURNAL_ID_OFFSET, identity);
    f[42] = 1;
    for (int32_t p = 1; p <= 6; ++p) std::fill_n(f.begin() + pagesPos + int64_t(p) * pageSize, pageSize, uint8_t(0x5A));
    WriteAll(path, f);
  };
  const size_t record = pageSize + 8;
  struct TCase {
    const char* Name;
    std::function<void(Buf&)> Damage; // of the journal's bytes; null: none
    const char* Problem;
  };
  const TCase cases[] = {
      {"a flipped bit in the fourth record", [&](Buf& j) { j[VDB_JOURNAL_HEADER_SIZE + 3 * record + 100] ^= 0x10; },
       "fails its check"},
      {"a flipped bit in the header", [](Buf& j) { j[30] ^= 0x01; }, "header is damaged"},
      {"cut inside the fifth record", [&](Buf& j) { j.resize(VDB_JOURNAL_HEADER_SIZE + 4 * record + 10); },
       "shorter than its record count"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    make();
    Buf journal = ReadAll(path + "-journal");
    c.Damage(journal);
    WriteAll(path + "-journal", journal);
    const Buf interrupted = ReadAll(path);
    for (const bool readOnly : {true, false}) {
      TVDBDiskPageManager m;
      bool multiUser = false, needsRepair = false, ro = readOnly;
      try {
        m.OpenDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, multiUser, false, needsRepair, ro);
        ADD_FAILURE() << "opened";
      } catch (const EVDBException& e) {
        EXPECT_EQ(e.NativeError(), 20320);
        const std::string text = Utf16ToUtf8(e.Message());
        EXPECT_NE(text.find(path + "-journal"), std::string::npos) << text;
        EXPECT_NE(text.find(c.Problem), std::string::npos) << text;
        EXPECT_NE(text.find("left as they are"), std::string::npos) << text;
      }
      EXPECT_EQ(ReadAll(path), interrupted);
      EXPECT_EQ(ReadAll(path + "-journal"), journal);
    }
    {
      // The repair's open takes the file as it stands, still needing repair, and leaves the journal.
      TVDBRepairOpenScope repair(Utf8ToUtf16(path));
      TVDBDiskPageManager m;
      bool multiUser = false, needsRepair = false, readOnly = true;
      m.OpenDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, multiUser, false, needsRepair, readOnly);
      EXPECT_TRUE(needsRepair);
      EXPECT_TRUE(m.JournalLeftAlone());
      EXPECT_NE(m.JournalNote().find(u"left for the repair"), UnicodeString::npos) << Utf16ToUtf8(m.JournalNote());
      m.CloseDatabaseFile();
    }
    EXPECT_EQ(ReadAll(path), interrupted);
    EXPECT_EQ(ReadAll(path + "-journal"), journal);
  }
  // The journal whole: every page back, the journal gone.
  make();
  {
    TVDBDiskPageManager m;
    bool multiUser = false, needsRepair = false, readOnly = false;
    m.OpenDatabaseFile(Utf8ToUtf16(path), TVDBPassword{}, multiUser, false, needsRepair, readOnly);
    EXPECT_FALSE(needsRepair);
    m.CloseDatabaseFile();
  }
  EXPECT_EQ(ReadAll(path), base);
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

// A journal that the open left alone is still there when the first change of a writer begins: the writer
// keeps it under a name of its own instead of writing its journal over it.
TEST(DiskJournal, AJournalLeftAloneIsKeptWhenAWriterBeginsAChange) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  ASSERT_TRUE(MadeBase(path));
  const Buf foreign = WriteJournal(dir.File("other"), {2, 3}, path);
  WriteAll(path + "-journal", foreign);
  EXPECT_EQ(InChild([&] {
              TAccess access;
              auto db = OpenDb(path);
              const std::string note = Utf16ToUtf8(db->LeftAloneJournalNote());
              if (note.find("was left alone") == std::string::npos) return 'n';
              Exec(Row(500));
              db->Close();
              return 'o';
            }),
            'o');
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  EXPECT_EQ(ReadAll(path + "-journal.stale"), foreign);
}

// The finish mark: read back as written, and ignored when damaged or when it is of another change.
TEST(DiskJournal, TheFinishMarkIsReadOnlyWhenWhole) {
  TempDir dir;
  const std::string path = dir.File("j");
  std::array<uint8_t, 76> finished{};
  for (size_t i = 0; i < finished.size(); ++i) finished[i] = uint8_t(200 - i);
  {
    TVDBJournalWriter w;
    w.Begin(Utf8ToUtf16(path), SampleHeader());
    w.Add(3, Buf(64, 3));
    w.Sync();
    w.Finish(finished);
    w.Close();
  }
  const Buf good = ReadAll(path);
  ASSERT_EQ(good.size(), VDB_JOURNAL_HEADER_SIZE + 72 + VDB_JOURNAL_FINISH_SIZE);
  EXPECT_EQ(std::string(good.end() - 88, good.end() - 80), "QZRJEND1");
  const TVDBJournalContents c = ReadBytes(good);
  EXPECT_TRUE(c.Finished);
  EXPECT_EQ(c.FinishedHeader, finished);
  EXPECT_EQ(c.Records.size(), 1u);

  Buf damaged = good;
  damaged[damaged.size() - 40] ^= 1;
  EXPECT_FALSE(ReadBytes(damaged).Finished);
  Buf cut = good;
  cut.pop_back();
  EXPECT_FALSE(ReadBytes(cut).Finished);
  Buf otherChange = good; // the mark's CRC covers the identity in the header
  PutU64(otherChange, 40, 99);
  PutU32(otherChange, 132, UpdateCrc32(0, otherChange.data(), 132));
  EXPECT_FALSE(ReadBytes(otherChange).Finished);
  EXPECT_FALSE(ReadBytes(WriteJournal(dir.File("k"), {3})).Finished);
}

// Pages that a change takes from the file's free space hold bytes of their own (a dropped table's): the
// change records them in the journal like any page it writes over, so that a rollback leaves them as they
// were. The apply fails once the free pages are written, at the first page past the file's old end (the
// simulated full disk refuses it), and the rollback of that failed apply must give back the very file.
TEST(DiskJournal, PagesReusedFromFreeSpaceAreJournaledBeforeTheyAreWrittenOver) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  const char answer = InAccessChild([&]() -> char {
    CreateEmpty(path);
    auto db = OpenDb(path);
    // A is made first and dropped: its pages lie free below B's.
    Exec(u"CREATE TABLE A (ID INTEGER, S VARCHAR(1000))");
    for (int i = 1; i <= 30; ++i)
      Exec(u"INSERT INTO A (ID, S) VALUES (" + IntToStr(i) + u", '" + UnicodeString(700, u'z') + u"')");
    Exec(u"CREATE TABLE T (ID INTEGER, S VARCHAR(1000))");
    for (int i = 1; i <= 3; ++i) Exec(Row(i));
    Exec(u"DROP TABLE A");
    db->Close();
    db.reset();
    db = OpenDb(path);
    db->StartTransaction();
    const Buf before = ReadAll(path);
    // More rows than the free pages hold: the transaction also grows the file.
    for (int i = 0; i < 400 && std::filesystem::file_size(path) == before.size(); ++i) Exec(Row(1000 + i));
    SetDiskSpaceLimitForTesting(int64_t(before.size()));
    bool failed = false;
    try {
      db->Commit(true);
    } catch (const EVDBException& e) {
      failed = e.Message().find(u"No space left on device") != UnicodeString::npos;
    }
    SetDiskSpaceLimitForTesting(-1);
    if (!failed) return 'c';
    const Buf after = ReadAll(path);
    if (after.size() != before.size()) return 's';
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != before[i]) {
        std::cerr << "first byte that differs: " << i << " (page " << (int64_t(i) - 380) / 4096 << ")\n";
        return 'b';
      }
    return 'o';
  });
  ASSERT_NE(answer, 'c') << "the commit did not fail at the old end of the file";
  ASSERT_NE(answer, 's') << "the rollback did not give the file its old size";
  EXPECT_EQ(answer, 'o') << "the rollback left bytes of the failed change in the file";
  const char verified = InChild([&] {
    TAccess access;
    auto db = OpenDb(path);
    int base = 0, tx = 0;
    const std::string bad = CountRows(path, base, tx);
    if (!bad.empty() || base != 3 || tx != 0) return 'r';
    db->Close();
    db.reset();
    db = OpenDb(path, true);
    const TVDBCheckReport report = CheckDiskDatabase(*db->EngineSession());
    db->Close();
    for (const auto& finding : report.Findings) {
      std::cerr << finding.Text << "\n";
      return 'x';
    }
    return 'o';
  });
  EXPECT_EQ(verified, 'o');
}

namespace {

std::unique_ptr<TVDBDatabase> OpenNamed(const std::string& path, const UnicodeString& name, bool multiUser) {
  auto db = std::make_unique<TVDBDatabase>();
  db->SetDatabaseName(name);
  db->SetDatabaseFileName(Utf8ToUtf16(path));
  db->SetKeepConnection(true);
  db->MultiUser = multiUser;
  db->SilentMode = true;
  db->Open();
  return db;
}

void ExecOn(const UnicodeString& name, const UnicodeString& sql) {
  TVDBQuery q;
  q.SetDatabaseName(name);
  q.SetSQLText(sql);
  q.ExecSQL();
}

// The IDs of T through the named connection, in table order, or an empty list with a note on failure.
std::vector<int> IDs(const UnicodeString& name) {
  TVDBTable t;
  t.SetDatabaseName(name);
  t.SetTableName(u"T");
  t.Open();
  std::vector<int> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName(u"ID").AsInteger());
  std::sort(ids.begin(), ids.end());
  return ids;
}

} // namespace

// Two connections of one process to one file take turns at writing, each turn a transaction of many rows
// that takes pages from the file's free space and grows it. Single-user, the two are sessions of one open
// file: in the middle of one's transaction the other writes a row of its own and commits it, and every
// other turn's transaction is rolled back (its pages go back to the free space). Multi-user, each turn is
// committed. After each turn the other connection reads what is committed. Every committed row is there exactly once, no rolled-back one is, no page serves
// twice, and the check finds nothing.
TEST(DiskJournal, TwoConnectionsOfOneProcessTakingTurnsKeepEveryRow) {
  constexpr int kTurns = 4, kRowsPerTurn = 40;
  for (const bool multiUser : {true, false}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    TempDir dir;
    const std::string path = dir.File("kb.qzr");
    ASSERT_TRUE(MadeBase(path));
    const char answer = InAccessChild([&]() -> char {
      const UnicodeString names[2] = {u"first", u"second"};
      std::unique_ptr<TVDBDatabase> db[2];
      db[0] = OpenNamed(path, names[0], multiUser);
      db[1] = OpenNamed(path, names[1], multiUser);
      // Frees pages below the end of the file, for the turns to take again.
      ExecOn(names[0], u"DELETE FROM T WHERE ID > 20");
      ExecOn(names[0], u"INSERT INTO T (ID, S) SELECT ID + 20, S FROM T WHERE ID <= 10");
      std::vector<int> expected;
      for (int i = 1; i <= kBaseRows; ++i) expected.push_back(i);
      for (int turn = 0; turn < kTurns; ++turn) {
        const int w = turn % 2, r = 1 - w;
        const bool rollBack = !multiUser && turn % 2 == 1;
        db[w]->StartTransaction();
        for (int i = 0; i < kRowsPerTurn; ++i) {
          const int id = 1000 + turn * 100 + i;
          ExecOn(names[w], u"INSERT INTO T (ID, S) VALUES (" + IntToStr(id) + u", '" +
                               UnicodeString(700, char16_t(u'a' + i % 26)) + u"')");
          if (!rollBack) expected.push_back(id);
          if (!multiUser && !rollBack && i == kRowsPerTurn / 2) {
            ExecOn(names[r], Row(5000 + turn));
            expected.push_back(5000 + turn);
          }
        }
        if (rollBack)
          db[w]->Rollback();
        else
          db[w]->Commit(true);
        std::sort(expected.begin(), expected.end());
        if (const std::vector<int> seen = IDs(names[r]); seen != expected) {
          std::cerr << "turn " << turn << ": " << seen.size() << " rows, " << expected.size() << " expected\n";
          return 'r';
        }
      }
      db[0].reset();
      db[1].reset();
      auto again = OpenNamed(path, names[0], false);
      if (IDs(names[0]) != expected) return 'n';
      again->Close();
      again.reset();
      auto ro = OpenDb(path, true);
      const TVDBCheckReport report = CheckDiskDatabase(*ro->EngineSession());
      for (const auto& finding : report.Findings) {
        std::cerr << "check: " << finding.Text << "\n";
        return 'x';
      }
      return std::filesystem::exists(path + "-journal") ? 'j' : 'o';
    });
    EXPECT_EQ(answer, 'o') << "r: the other connection does not read the rows committed so far; n: rows lost, "
                              "doubled or kept from a rollback; x: the check found damage; j: a journal was "
                              "left; e: an error";
  }
}

// A transaction's rows posted through a table left open: the table's counters wait in memory for the commit,
// and the transaction's own session counts its rows, also after another session of the same open file has
// read the table in the middle; the counters reach the file whether the table is still open at the commit
// or was closed before it, and a rollback takes them back. The count that the table's header
// gives always equals the rows there are, and the check finds nothing.
TEST(DiskJournal, ATransactionsCountersWaitInMemoryForItsCommit) {
  enum TEnd { kCommitOpen, kCloseThenCommit, kRollBack };
  constexpr int kRows = 50;
  for (const TEnd end : {kCommitOpen, kCloseThenCommit, kRollBack}) {
    SCOPED_TRACE(end == kCommitOpen ? "commit open" : end == kCloseThenCommit ? "close, then commit" : "roll back");
    TempDir dir;
    const std::string path = dir.File("kb.qzr");
    ASSERT_TRUE(MadeBase(path));
    const char answer = InAccessChild([&]() -> char {
      auto first = OpenNamed(path, u"first", false);
      auto second = OpenNamed(path, u"second", false);
      auto count = [](const UnicodeString& name) {
        TVDBTable t;
        t.SetDatabaseName(name);
        t.SetTableName(u"T");
        t.Open();
        return t.RecordCount();
      };
      TVDBTable t;
      t.SetDatabaseName(u"first");
      t.SetTableName(u"T");
      t.Open();
      first->StartTransaction();
      for (int i = 0; i < kRows; ++i) {
        t.Append();
        t.FieldByName(u"ID").SetAsInteger(1000 + i);
        t.FieldByName(u"S").SetAsString(UnicodeString(700, u'q'));
        t.Post();
        // Another cursor of the session counts the rows so far; another session's reading of the table
        // in the middle takes the counters from memory and gives them back.
        if (i == kRows / 2) {
          if (count(u"first") != kBaseRows + i + 1) return 'f';
          IDs(u"second");
        }
      }
      if (t.RecordCount() != kBaseRows + kRows) return 'f';
      if (end == kCloseThenCommit) t.Close();
      if (end == kRollBack)
        first->Rollback();
      else
        first->Commit(true);
      t.Close();
      const int64_t expected = end == kRollBack ? kBaseRows : kBaseRows + kRows;
      if (count(u"second") != expected || IDs(u"second").size() != size_t(expected)) return 'c';
      first.reset();
      second.reset();
      auto again = OpenNamed(path, u"again", false);
      if (count(u"again") != expected || IDs(u"again").size() != size_t(expected)) return 'n';
      for (const auto& finding : CheckDiskDatabase(*again->EngineSession()).Findings) {
        std::cerr << "check: " << finding.Text << "\n";
        return 'x';
      }
      return 'o';
    });
    EXPECT_EQ(answer, 'o') << "f: the transaction's session does not count its own rows; c: after the end the count or the rows are wrong; n: after a "
                              "reopen; x: the check found damage; e: an error";
  }
}

// Single-user, a transaction's allocations keep the free-space maps' changes and the page counts for the
// commit: until then not a byte the file had is written over (it only grows), so that a transaction left
// without a commit leaves the file as it was; the commit writes them, and the file then checks clean with
// every row. A transaction closed without a commit leaves the file with its rows and nothing in use; one
// whose writer died leaves nothing at all once the file is opened again.
TEST(DiskJournal, ATransactionsAllocationsWriteNothingOverTheFileBeforeItsCommit) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  ASSERT_TRUE(MadeBase(path));
  const char answer = InAccessChild([&]() -> char {
    auto db = OpenDb(path);
    const Buf before = ReadAll(path);
    db->StartTransaction();
    for (int i = 0; i < 60; ++i) Exec(Row(1000 + i));
    const Buf pending = ReadAll(path);
    if (pending.size() <= before.size()) return 'g';
    if (!std::equal(before.begin(), before.end(), pending.begin())) return 'w';
    // Left without a commit, the transaction leaves the base rows, and no page in use.
    db->Close();
    db.reset();
    db = OpenDb(path);
    {
      int base = 0, tx = 0;
      if (!CountRows(path, base, tx).empty() || base != kBaseRows || tx != 0) return 'c';
    }
    if (!CheckDiskDatabase(*db->EngineSession()).Findings.empty()) return 'c';
    db->StartTransaction();
    for (int i = 0; i < 60; ++i) Exec(Row(1000 + i));
    db->Commit(true);
    int base = 0, tx = 0;
    if (!CountRows(path, base, tx).empty() || base != kBaseRows || tx != 60) return 'n';
    db->Close();
    db.reset();
    auto ro = OpenDb(path, true);
    const TVDBCheckReport report = CheckDiskDatabase(*ro->EngineSession());
    for (const auto& finding : report.Findings) {
      std::cerr << "check: " << finding.Text << "\n";
      return 'x';
    }
    return std::filesystem::exists(path + "-journal") ? 'j' : 'o';
  });
  EXPECT_EQ(answer, 'o') << "g: the transaction did not grow the file; w: it wrote over the file before its "
                            "commit; c: closing without a commit left rows or pages in use; n: rows; x: the check found "
                            "damage; j: a journal was left; e: an error";

  // A writer that dies before its commit left the file grown and a journal whose change never reached the
  // database: the next open removes both.
  const Buf committed = ReadAll(path);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      TAccess access;
      auto db = OpenDb(path);
      db->StartTransaction();
      for (int i = 0; i < 1000 && std::filesystem::file_size(path) == committed.size(); ++i) Exec(Row(2000 + i));
      // Dies as a killed writer does, with the transaction open.
      ::_exit(std::filesystem::file_size(path) > committed.size() ? 0 : 4);
    } catch (const Exception& e) {
      std::cerr << Utf16ToUtf8(e.Message()) << "\n";
      ::_exit(3);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(5);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer did not grow the file: " << status;
  ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
  const char reopened = InChild([&]() -> char {
    TAccess access;
    auto db = OpenDb(path);
    db->Close();
    return ReadAll(path) == committed && !std::filesystem::exists(path + "-journal") ? 'o' : 'x';
  });
  EXPECT_EQ(reopened, 'o') << "the open left the growth or the journal of a change that never reached the file";
}

// Rows a dataset appends in a transaction, on pages the table did not have, then rolled back: the pages
// go back to the free space before anything was written to them, and the dataset's refresh reads the
// table as it was, enciphered as plain, instead of taking a given-back page for a damaged one.
TEST(DiskJournal, ARolledBackAppendOnNewPagesLeavesTheTableReadable) {
  for (const bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    TempDir dir;
    const std::string path = dir.File("kb.qzr");
    const char answer = InAccessChild([&]() -> char {
      const UnicodeString password = enciphered ? UnicodeString(u"secret") : UnicodeString();
      CreateEmpty(path, password, enciphered ? 4 : 0);
      auto db = OpenDb(path, false, password);
      Exec(u"CREATE TABLE T (ID INTEGER, S VARCHAR(1000))");
      for (int i = 1; i <= 3; ++i) Exec(Row(i));
      TVDBTable t;
      t.SetDatabaseName(kDb);
      t.SetTableName(u"T");
      t.Open();
      const auto ids = [&] {
        std::vector<int> seen;
        for (t.First(); !t.Eof(); t.Next()) seen.push_back(t.FieldByName(u"ID").AsInteger());
        return seen;
      };
      const std::vector<int> before = ids();
      db->StartTransaction();
      // Each row fills most of a 4 KB page's room for four: twelve of them take new pages.
      for (int i = 0; i < 12; ++i) {
        t.Append();
        t.FieldByName(u"ID").SetAsInteger(100 + i);
        t.FieldByName(u"S").SetAsString(UnicodeString(700, u'q'));
        t.Post();
      }
      db->Rollback();
      t.Refresh();
      const std::vector<int> after = ids();
      t.Close();
      db->Close();
      return before == std::vector<int>{1, 2, 3} && after == before ? 'o' : 'x';
    });
    EXPECT_EQ(answer, 'o');
  }
}

namespace {

struct TModelRow {
  int K = 0;
  UnicodeString S;
  std::vector<uint8_t> B;
  friend bool operator==(const TModelRow&, const TModelRow&) = default;
};

} // namespace

// A random model of a dataset's rolled-back transactions on every cipher: committed rows with BLOBs under
// three indexes, then each round a transaction of inserts, updates and deletes through the dataset (new
// BLOBs, grown and shrunk ones, pages taken and given back), rolled back; the dataset's refresh then reads
// every row as it was committed. QZR_ROLLBACK_OPS (default 8, in one round; set, over 8 rounds) sets the
// operations of a round.
TEST(DiskJournal, ARefreshAfterARolledBackTransactionReadsTheCommittedRowsOnEveryCipher) {
  const char* env = std::getenv("QZR_ROLLBACK_OPS");
  const int ops = env ? std::max(std::atoi(env), 1) : 8;
  const int rounds = env ? 8 : 1;
  for (int cipher = 0; cipher < VDBCryptoAlgorithmCount; ++cipher) {
    SCOPED_TRACE("cipher " + std::to_string(cipher));
    TempDir dir;
    const std::string path = dir.File("kb.qzr");
    const char answer = InAccessChild([&]() -> char {
      CreateEmpty(path, u"secret", uint8_t(cipher));
      auto db = OpenDb(path, false, u"secret");
      Exec(u"CREATE TABLE T (ID INTEGER, K INTEGER, S VARCHAR(200), B BLOB)");
      Exec(u"CREATE INDEX byID ON T (ID)");
      Exec(u"CREATE INDEX byK ON T (K)");
      Exec(u"CREATE INDEX byS ON T (S)");
      std::mt19937 random(uint32_t(101 + cipher));
      std::map<int, TModelRow> committed;
      auto randomRow = [&] {
        TModelRow r;
        r.K = int(random() % 1000);
        r.S = UnicodeString(size_t(1 + random() % 150), char16_t(u'a' + random() % 26));
        // Small values, and values of many pages that hardly compress.
        r.B.resize(random() % 4 == 0 ? size_t(random() % 8000) : size_t(random() % 300));
        for (auto& b : r.B) b = uint8_t(random());
        return r;
      };
      TVDBTable t;
      t.SetDatabaseName(kDb);
      t.SetTableName(u"T");
      t.Open();
      auto put = [&](int id, const TModelRow& r) {
        t.FieldByName(u"ID").SetAsInteger(id);
        t.FieldByName(u"K").SetAsInteger(r.K);
        t.FieldByName(u"S").SetAsString(r.S);
        t.WriteBlob(t.FieldByName(u"B"), r.B);
        t.Post();
      };
      int nextID = 1;
      for (int i = 0; i < 10; ++i) {
        const TModelRow r = randomRow();
        t.Append();
        put(nextID, r);
        committed[nextID++] = r;
      }
      auto locate = [&](int id) { return t.Locate(u"ID", TVariant::FromInteger(id), 0); };
      for (int round = 0; round < rounds; ++round) {
        const uintmax_t committedSize = std::filesystem::file_size(path);
        db->StartTransaction();
        std::map<int, TModelRow> now = committed;
        for (int op = 0; op < ops; ++op) {
          const int kind = int(random() % 3);
          if (kind == 0 || now.empty()) {
            const TModelRow r = randomRow();
            t.Append();
            put(nextID, r);
            now[nextID++] = r;
            continue;
          }
          auto it = now.begin();
          std::advance(it, ptrdiff_t(random() % now.size()));
          if (!locate(it->first)) return 'l';
          if (kind == 1) {
            const TModelRow r = randomRow();
            t.Edit();
            put(it->first, r);
            it->second = r;
          } else {
            t.Delete();
            now.erase(it);
          }
        }
        // The transaction ends on a row it appended on a page past the file's committed end, which the
        // rollback cuts off: the refresh starts from that row.
        for (int more = 0; more < 12 || std::filesystem::file_size(path) <= committedSize; ++more) {
          TModelRow r = randomRow();
          r.B.resize(std::min<size_t>(r.B.size(), 100));
          t.Append();
          put(nextID++, r);
        }
        db->Rollback();
        t.Refresh();
        std::map<int, TModelRow> seen;
        for (t.First(); !t.Eof(); t.Next()) {
          TModelRow r;
          r.K = t.FieldByName(u"K").AsInteger();
          r.S = t.FieldByName(u"S").AsString();
          r.B = t.ReadBlob(t.FieldByName(u"B"));
          seen[t.FieldByName(u"ID").AsInteger()] = r;
        }
        if (seen != committed) return 'x';
      }
      t.Close();
      db->Close();
      return 'o';
    });
    EXPECT_EQ(answer, 'o') << "l: a row of the transaction was not found; x: the refreshed rows differ from the "
                              "committed ones; e: an error";
  }
}

// Single-user, a commit writes its journal over the spent one of the commit before: it creates, removes and
// syncs the folder of no journal file (the file goes, its removal synced, when the database closes). A change
// that leaves the database header as it found it (a rolled-back transaction's allocations) removes its journal
// at once: an open would take that journal for a change that never reached the header and compare its pages
// with the file's.
TEST(DiskJournal, ACommitReusesTheSpentJournalAndAChangeThatEndsWhereItBeganRemovesIt) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  ASSERT_TRUE(MadeBase(path));
  const char answer = InAccessChild([&]() -> char {
    auto db = OpenDb(path);
    Exec(Row(900));
    if (!std::filesystem::exists(path + "-journal")) return 'k';
    std::vector<TFileChange> log;
    SetFileChangeLogForTesting([&](const TFileChange& c) { log.push_back(c); });
    Exec(Row(901));
    db->StartTransaction();
    for (int i = 0; i < 3; ++i) Exec(Row(902 + i));
    db->Commit(true);
    SetFileChangeLogForTesting({});
    int flushes = 0;
    for (const TFileChange& c : log) {
      if (c.Kind == TFileChange::TKind::Create || c.Kind == TFileChange::TKind::Delete ||
          c.Kind == TFileChange::TKind::SyncFolder)
        return 'c';
      flushes += c.Kind == TFileChange::TKind::Flush ? 1 : 0;
    }
    // Each commit: the journal, the database's pages, the finish mark, the header.
    if (flushes > 8) return 'f';
    db->StartTransaction();
    for (int i = 0; i < 12; ++i) Exec(Row(950 + i));
    db->Rollback();
    if (std::filesystem::exists(path + "-journal")) return 'r';
    Exec(Row(999));
    db->Close();
    db.reset();
    return std::filesystem::exists(path + "-journal") ? 'j' : 'o';
  });
  EXPECT_EQ(answer, 'o') << "k: no journal kept after a commit; c: a commit created, removed or synced a folder; f: "
                            "more than four syncs a commit; r: the rolled-back change's journal stayed; j: the "
                            "journal outlived the close; e: an error";
}

namespace {

// A change log as the child that made it hands it to the parent: per change its kind, path, position and
// bytes.
void SaveLog(const std::string& file, const std::vector<TFileChange>& log) {
  Buf b;
  auto put = [&](const void* p, size_t n) { b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); };
  for (const TFileChange& c : log) {
    const uint8_t kind = uint8_t(c.Kind);
    const uint64_t pathSize = c.Path.size(), byteCount = c.Bytes.size();
    put(&kind, 1);
    put(&pathSize, 8);
    put(c.Path.data(), c.Path.size());
    put(&c.Position, 8);
    put(&byteCount, 8);
    put(c.Bytes.data(), c.Bytes.size());
  }
  WriteAll(file, b);
}

std::vector<TFileChange> LoadLog(const std::string& file) {
  const Buf b = ReadAll(file);
  std::vector<TFileChange> log;
  size_t at = 0;
  auto get = [&](void* p, size_t n) {
    std::memcpy(p, b.data() + at, n);
    at += n;
  };
  while (at < b.size()) {
    TFileChange c;
    uint8_t kind = 0;
    uint64_t pathSize = 0, byteCount = 0;
    get(&kind, 1);
    c.Kind = TFileChange::TKind(kind);
    get(&pathSize, 8);
    c.Path.assign(reinterpret_cast<const char*>(b.data() + at), pathSize);
    at += pathSize;
    get(&c.Position, 8);
    get(&byteCount, 8);
    c.Bytes.assign(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + byteCount));
    at += byteCount;
    log.push_back(std::move(c));
  }
  return log;
}

// The files of a folder after a power cut, put in the folder cut; the database's name there.
std::string PutFiles(const std::string& cut, const std::map<std::string, Buf>& files) {
  std::filesystem::remove_all(cut);
  std::filesystem::create_directory(cut);
  for (const auto& [name, bytes] : files) WriteAll(cut + "/" + name, bytes);
  return cut + "/kb.qzr";
}

// What the viewer's open (read-only, as it finds the file) says of a journal beside it.
std::string ReadOnlyOpenNote(const std::string& found) {
  try {
    TVDBDiskPageManager m;
    bool multiUser = false, needsRepair = false, readOnly = true;
    m.OpenDatabaseFile(Utf8ToUtf16(found), TVDBPassword{}, multiUser, false, needsRepair, readOnly);
    const std::string note = Utf16ToUtf8(m.JournalNote());
    m.CloseDatabaseFile();
    return note;
  } catch (const std::exception& e) {
    return std::string("the open failed: ") + e.what();
  }
}

} // namespace

// A committed change's log, from the open's end to the commit's acknowledgement, replayed to every moment of
// it, each time with what was not yet durable kept, lost, or lost in part (data or names), for a transaction
// of several statements and for one INSERT committing on its own: the file found after each such power cut
// holds all or none of the change's rows (all once the commit was acknowledged) and checks clean, and its
// open says nothing false of a journal (a journal whose change finished is its own spent one, never "left
// alone"). A journal found beside an acknowledged commit can only be its spent one, which the open removes.
TEST(DiskJournal, APowerCutAtAnyMomentOfACommitLosesNothingAcknowledgedAndLeavesNoFalseJournal) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  ASSERT_TRUE(MadeBase(path));
  const std::string folder = dir.File("disk");
  std::filesystem::create_directory(folder);
  const std::string db = folder + "/kb.qzr";
  std::filesystem::copy_file(path, db);
  const int rows = gTxRows;
  for (const bool transaction : {true, false}) {
  SCOPED_TRACE(transaction ? "a transaction" : "an INSERT on its own");
  gTxRows = transaction ? 6 : 1;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(path, db);
  const char made = InChild([&]() -> char {
    TAccess access;
    auto d = OpenDb(db);
    // A change before the logged one: the logged one then finds the journal its predecessor left.
    Exec(u"UPDATE T SET S = '" + UnicodeString(700, u'z') + u"' WHERE ID = 1");
    std::vector<TFileChange> log;
    WriteAll(dir.File("start.qzr"), ReadAll(db));
    if (std::filesystem::exists(db + "-journal")) WriteAll(dir.File("start.qzr-journal"), ReadAll(db + "-journal"));
    SetFileChangeLogForTesting([&](const TFileChange& c) { log.push_back(c); });
    if (transaction) d->StartTransaction();
    for (int i = 0; i < gTxRows; ++i) Exec(Row(1000 + i));
    if (transaction) d->Commit(true);
    SetFileChangeLogForTesting({});
    SaveLog(dir.File("log"), log);
    return 'o';
  });
  ASSERT_EQ(made, 'o');
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(dir.File("start.qzr"), db);
  if (std::filesystem::exists(dir.File("start.qzr-journal")))
    std::filesystem::copy_file(dir.File("start.qzr-journal"), db + "-journal");
  std::filesystem::remove(dir.File("start.qzr-journal"));
  const std::vector<TFileChange> log = LoadLog(dir.File("log"));
  ASSERT_GT(log.size(), 4u);
  TDiskModel disk(folder);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  const std::string cut = dir.File("cut");
  std::filesystem::create_directory(cut);
  int leftAtAck = 0, falseNotes = 0, states = 0;
  std::set<std::string> seen;
  std::string failures;
  for (size_t k = 0; k <= log.size(); ++k) {
    if (k > 0) disk.Apply(log[k - 1]);
    for (const TDiskModel::TLoss loss : TDiskModel::Losses) {
      const std::string moment = "cut after change " + std::to_string(k) + " of " + std::to_string(log.size()) +
                                 ", " + TDiskModel::Name(loss);
      const std::map<std::string, Buf> files = disk.After(loss);
      const bool acknowledged = k == log.size();
      // What is found after the cut depends on the files alone: each of their states is opened once.
      if (!seen.insert(Fingerprint(files) + (acknowledged ? "a" : "")).second) continue;
      ++states;
      const std::string found = PutFiles(cut, files);
      // The viewer's open first: read-only, as it finds the file.
      const std::string note = ReadOnlyOpenNote(found);
      if (!note.empty() && note.find("rolled back") == std::string::npos) {
        ++falseNotes;
        failures += moment + ": " + note + "\n";
      }
      if (acknowledged && (!note.empty() || std::filesystem::exists(found + "-journal"))) {
        ++leftAtAck;
        failures += moment + ": the open did not take the journal for the commit's spent one\n";
      }
      const char verified = InChild([&] {
        const std::string bad = Verify(found);
        int base = 0, tx = 0;
        if (bad.empty() && acknowledged) {
          TAccess access;
          auto d = OpenDb(found, true);
          if (!CountRows(found, base, tx).empty() || tx != gTxRows) {
            std::cerr << "the acknowledged rows are not all there: " << tx << "\n";
            return 'x';
          }
        }
        if (!bad.empty()) std::cerr << bad << "\n";
        return bad.empty() ? 'o' : 'x';
      });
      if (verified != 'o') failures += moment + ": the file does not verify\n";
    }
  }
  EXPECT_GT(states, 8) << "the cuts should leave the files in many states";
  EXPECT_EQ(leftAtAck, 0);
  EXPECT_EQ(falseNotes, 0);
  EXPECT_EQ(failures, "");
  }
  gTxRows = rows;
}

// A commit that writes its journal over the spent one of the commit before, its log replayed to every moment
// up to the journal's first sync, each time with subsets of the writes not yet synced kept (a disk writes
// back what it likes, in any order, before the power goes): every subset of up to six, and of more each one
// kept or lost alone, each first few, and random ones. The database is then as the commit before left it,
// and the journal beside it, whatever mixture of the old and the new it holds (the old header over a record
// of the new change that covers the old finish mark among them), is known for one the database never
// depended on and removed without a word.
TEST(DiskJournal, APowerCutBeforeTheFirstSyncOfAReusedJournalLeavesTheFileAsItWasAndNothingToReport) {
  TempDir dir;
  const std::string path = dir.File("kb.qzr");
  ASSERT_TRUE(MadeBase(path));
  const std::string folder = dir.File("disk");
  std::filesystem::create_directory(folder);
  const std::string db = folder + "/kb.qzr";
  std::filesystem::copy_file(path, db);
  const char made = InChild([&]() -> char {
    TAccess access;
    auto d = OpenDb(db);
    Exec(u"UPDATE T SET S = '" + UnicodeString(10, u'z') + u"' WHERE ID = 1");
    if (!std::filesystem::exists(db + "-journal")) return 'k';
    WriteAll(dir.File("start.qzr"), ReadAll(db));
    WriteAll(dir.File("start.qzr-journal"), ReadAll(db + "-journal"));
    std::vector<TFileChange> log;
    SetFileChangeLogForTesting([&](const TFileChange& c) { log.push_back(c); });
    d->StartTransaction();
    for (int i = 0; i < 6; ++i) Exec(Row(1000 + i));
    d->Commit(true);
    SetFileChangeLogForTesting({});
    SaveLog(dir.File("log"), log);
    return 'o';
  });
  ASSERT_EQ(made, 'o') << "k: the first change kept no spent journal";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  const Buf start = ReadAll(dir.File("start.qzr"));
  WriteAll(db, start);
  WriteAll(db + "-journal", ReadAll(dir.File("start.qzr-journal")));
  const std::vector<TFileChange> log = LoadLog(dir.File("log"));
  TDiskModel disk(folder);
  std::filesystem::remove_all(folder);
  const std::string cut = dir.File("cut");
  std::mt19937 random(108);
  std::set<std::string> seen;
  std::string failures;
  size_t mixed = 0, k = 0;
  const std::string journal = folder + "/kb.qzr-journal";
  for (; k <= log.size(); ++k) {
    if (k > 0) disk.Apply(log[k - 1]);
    const size_t n = disk.PendingCount();
    // Every subset of a few; of more, each one kept or lost alone, each first few, and random ones.
    std::vector<std::vector<bool>> subsets;
    if (n <= 6) {
      for (uint32_t m = 0; m < (1u << n); ++m) {
        std::vector<bool> keep(n);
        for (size_t i = 0; i < n; ++i) keep[i] = (m >> i) & 1;
        subsets.push_back(keep);
      }
    } else {
      for (size_t i = 0; i <= n; ++i) {
        std::vector<bool> alone(n, false), allBut(n, true), first(n, false);
        if (i < n) alone[i] = true, allBut[i] = false;
        std::fill_n(first.begin(), i, true);
        subsets.insert(subsets.end(), {alone, allBut, first});
      }
      for (int s = 0; s < 24; ++s) {
        std::vector<bool> keep(n);
        for (size_t i = 0; i < n; ++i) keep[i] = random() & 1;
        subsets.push_back(keep);
      }
    }
    for (const std::vector<bool>& keep : subsets) {
      const std::map<std::string, Buf> files = disk.AfterKeeping(keep);
      if (!seen.insert(Fingerprint(files)).second) continue;
      mixed += std::count(keep.begin(), keep.end(), true) > 0 ? 1 : 0;
      const std::string found = PutFiles(cut, files);
      const std::string note = ReadOnlyOpenNote(found);
      const Buf after = ReadAll(found);
      std::string kept;
      for (bool b : keep) kept += b ? '1' : '0';
      const std::string moment = "cut after change " + std::to_string(k) + ", unsynced kept " + kept;
      if (!note.empty()) failures += moment + ": " + note + "\n";
      if (std::filesystem::exists(found + "-journal")) failures += moment + ": the journal stayed\n";
      if (after.size() < start.size() || !std::equal(start.begin(), start.end(), after.begin()))
        failures += moment + ": the database is not as the commit before left it\n";
    }
    // Up to the first sync of the journal: from there on the database may depend on it.
    if (k < log.size() && log[k].Kind == TFileChange::TKind::Flush && log[k].Path == journal) break;
  }
  EXPECT_LT(k, log.size()) << "the journal was never synced";
  EXPECT_GT(mixed, 8u) << "the cuts should leave the files in many states";
  EXPECT_EQ(failures, "");
}

// Where the journal of a file lies, by the file and not by the name it was reached through: its own path
// through a symbolic link, and its inode number with its file system's number in its folder for a file of
// two hard links; an open looks at the journal beside the name it was given and under the inode number
// alone, where older writers put it, as well, but only the file's own names count as its alone.
TEST(DiskJournal, AJournalIsNamedAfterTheFileWhateverNameReachesIt) {
  TempDir dir;
  const std::string file = dir.File("kb.qzr"), link = dir.File("link.qzr"), hard = dir.File("hard.qzr");
  WriteAll(file, Buf(100, 1));
  const UnicodeString real = ExpandFileName(Utf8ToUtf16(file)), folder = ExtractFilePath(real);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const UnicodeString inode = folder + u"inode-" + IntToStr(static_cast<int64_t>(st.st_ino));
  const UnicodeString byInode = inode + u"-dev-" + IntToStr(static_cast<int64_t>(st.st_dev)) + u".qzr-journal";
  const UnicodeString older = inode + u".qzr-journal";
  std::filesystem::create_symlink(file, link);
  const TVDBJournalNames plain = JournalNamesOf(Utf8ToUtf16(file)), linked = JournalNamesOf(Utf8ToUtf16(link));
  EXPECT_EQ(plain.Own, real + u"-journal");
  EXPECT_EQ(linked.Own, real + u"-journal");
  EXPECT_EQ(plain.Sought, (std::vector<UnicodeString>{real + u"-journal", byInode, older}));
  EXPECT_EQ(linked.Sought, (std::vector<UnicodeString>{real + u"-journal", byInode, folder + u"link.qzr-journal", older}));
  EXPECT_EQ(linked.Unique, (std::vector<UnicodeString>{real + u"-journal", byInode}));

  std::filesystem::create_hard_link(file, hard);
  for (const std::string& name : {file, link, hard}) {
    SCOPED_TRACE(name);
    const TVDBJournalNames names = JournalNamesOf(Utf8ToUtf16(name));
    EXPECT_EQ(names.Own, byInode);
    EXPECT_EQ(names.Sought.front(), byInode);
    EXPECT_EQ(names.Sought.back(), older);
    EXPECT_EQ(std::count(names.Unique.begin(), names.Unique.end(), older), 0);
  }
}
