// Changes on a full disk: every change that needs more room than the disk has fails before a page of it is
// written, is cancelled, and leaves a file that opens consistent with exactly the rows it held, pages in use
// included. Run in a child process, on a small tmpfs mounted in a mount namespace of the child's own where
// the test may mount one, else on the file layer's simulated full disk.
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBQuery.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/engine/VDBDiskEngineCheck.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

using namespace qzr;
using namespace qzrtest;

namespace {

constexpr int64_t kDiskBytes = 2 * 1024 * 1024;
constexpr size_t kPagesPos = 380; // a database at the start of its own file
constexpr size_t kPageSize = 4096;

// A tmpfs of kDiskBytes over dir, seen only by this process (the mount does not propagate back).
bool MountSmallDisk(const std::string& dir) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(kDiskBytes);
  return ::mount("qzrtest", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Writes into name until the disk refuses another byte.
void FillDisk(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  std::vector<char> block(64 * 1024, 'f');
  for (size_t size : {block.size(), size_t(4096), size_t(1)})
    while (::write(fd, block.data(), size) == ssize_t(size)) {
    }
  ::close(fd);
}

std::string Fail(const std::string& what) {
  std::cerr << what << "\n";
  return what;
}

class TFullDisk {
public:
  explicit TFullDisk(const std::string& dir) : FDir(dir), FPath(Utf8ToUtf16(dir + "/kb.qzr")) {}

  // The scenario; an empty answer means every check held, else the first that did not.
  std::string Run(bool mounted) {
    VDBAccessInitialize();
    SQLExpressionsInstall();
    {
      TVDBDatabase creator;
      creator.SetDatabaseName(u"creator");
      creator.SetDatabaseFileName(FPath);
      creator.CreateDatabase();
    }
    Open();
    Exec(u"CREATE TABLE T (ID INTEGER, S VARCHAR(1000), B BLOB)");
    for (int i = 1; i <= 20; ++i) Exec(u"INSERT INTO T (ID, S) VALUES (" + IntToStr(i) + u", '" + Text(i) + u"')");
    FDb->Close();
    if (mounted) {
      FillDisk(FDir + "/filler");
    } else {
      SetDiskSpaceLimitForTesting(std::filesystem::file_size(Utf16ToUtf8(FPath)));
    }
    Open();

    // Each change is tried until the disk refuses it (once for those that can only meet it once).
    struct TChange {
      const char* Name;
      std::function<void()> Run;
      int Attempts;
      bool MustFail; // needs more room than the file has free
    };
    int nextId = 100;
    const std::vector<TChange> changes = {
        {"INSERT", [&] { Exec(InsertText(nextId++)); }, 400, true},
        {"large BLOB", [&] { SetBlob(1, 300 * 1024); }, 1, true},
        {"UPDATE", [&] { Exec(u"UPDATE T SET B = S"); }, 1, true},
        {"INSERT ... SELECT", [&] { Exec(u"INSERT INTO T SELECT ID + 1000, S, B FROM T"); }, 1, true},
        {"CREATE INDEX", [&] { Exec(u"CREATE INDEX byS ON T (S)"); }, 1, true},
        {"ALTER TABLE ... ADD", [&] { Exec(u"ALTER TABLE T ADD (C INTEGER)"); }, 1, true},
        {"DELETE", [&] { Exec(u"DELETE FROM T WHERE ID > 10"); }, 1, false},
    };
    for (const TChange& c : changes) {
      bool failed = false;
      for (int attempt = 0; attempt < c.Attempts && !failed; ++attempt) {
        const std::string before = Dump();
        const int usedBefore = UsedPages();
        try {
          c.Run();
          continue;
        } catch (const EVDBException& e) {
          failed = true;
          if (e.Message().find(u"No space left on device") == UnicodeString::npos)
            return Fail(std::string(c.Name) + ": not the full disk's error: " + Utf16ToUtf8(e.Message()));
        }
        FDb->Close();
        if (const std::string bad = CheckState(); !bad.empty()) return Fail(std::string(c.Name) + ": " + bad);
        if (UsedPages() != usedBefore)
          return Fail(std::string(c.Name) + ": pages in use " + std::to_string(usedBefore) + " -> " +
                      std::to_string(UsedPages()));
        // Nothing the failed change allocated is left in use unnamed, nothing named is left free.
        if (const std::string bad = CheckFile(); !bad.empty()) return Fail(std::string(c.Name) + ": " + bad);
        Open();
        if (Dump() != before) return Fail(std::string(c.Name) + ": rows changed by the failed change");
      }
      if (c.MustFail && !failed) return Fail(std::string(c.Name) + ": did not meet the full disk");
      if (!failed) {
        FDb->Close();
        if (const std::string bad = CheckState(); !bad.empty()) return Fail(std::string(c.Name) + ": " + bad);
        Open();
      }
    }

    // With room again, the file takes changes as ever.
    const std::string last = Dump();
    FDb->Close();
    if (mounted) {
      std::filesystem::remove(FDir + "/filler");
    } else {
      SetDiskSpaceLimitForTesting(-1);
    }
    Open();
    if (Dump() != last) return Fail("rows differ after the disk got room");
    Exec(InsertText(9999));
    SetBlob(1, 300 * 1024);
    FDb->Close();
    if (const std::string bad = CheckState(); !bad.empty()) return Fail("with room: " + bad);
    Open();
    if (Dump().find("9999\t") == std::string::npos) return Fail("the row added with room is missing");
    FDb->Close();
    return {};
  }

private:
  static UnicodeString Text(int i) { return UnicodeString(900, char16_t(u'a' + i % 26)); }
  static UnicodeString InsertText(int id) {
    return u"INSERT INTO T (ID, S) VALUES (" + IntToStr(id) + u", '" + Text(id) + u"')";
  }

  void Open() {
    FDb = std::make_unique<TVDBDatabase>();
    FDb->SetDatabaseName(u"kb");
    FDb->SetDatabaseFileName(FPath);
    FDb->SetKeepConnection(true);
    FDb->Open();
  }

  void Exec(const UnicodeString& sql) {
    TVDBQuery q;
    q.SetDatabaseName(u"kb");
    q.SetSQLText(sql);
    q.ExecSQL();
  }

  void SetBlob(int id, size_t size) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 rng(7);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    TVDBTable t;
    t.SetDatabaseName(u"kb");
    t.SetTableName(u"T");
    t.Open();
    for (t.First(); !t.Eof() && t.FieldByName(u"ID").AsInteger() != id;) t.Next();
    t.Edit();
    t.FieldByName(u"B").SetAsBytes(bytes);
    try {
      t.Post();
    } catch (...) {
      t.Cancel();
      throw;
    }
  }

  // Every row in physical order: the ID, the text's length and first letter, the BLOB's length.
  std::string Dump() {
    TVDBTable t;
    t.SetDatabaseName(u"kb");
    t.SetTableName(u"T");
    t.Open();
    std::ostringstream out;
    for (t.First(); !t.Eof(); t.Next()) {
      TField& b = t.FieldByName(u"B");
      const UnicodeString s = t.FieldByName(u"S").AsString();
      out << t.FieldByName(u"ID").AsInteger() << "\t" << s.size() << (s.empty() ? ' ' : char(s[0])) << "\t"
          << (b.IsNull() ? -1 : int64_t(t.ReadBlob(b).size())) << "\n";
    }
    return out.str();
  }

  std::vector<unsigned char> Bytes() const { return ReadAll(Utf16ToUtf8(FPath)); }

  // The header's state byte, and the file's length against its page total.
  std::string CheckState() const {
    const std::vector<unsigned char> f = Bytes();
    if (f.size() < kPagesPos) return "file too short";
    if (f[42] != 2) return "header state " + std::to_string(int(f[42]));
    int32_t total = 0;
    std::memcpy(&total, &f[30], 4);
    if (f.size() < kPagesPos + size_t(total) * kPageSize) return "file shorter than its pages";
    return {};
  }

  // The first finding of the file's consistency check (leaked, unreachable or damaged pages), read-only.
  std::string CheckFile() const {
    TVDBDatabase db;
    db.SetDatabaseName(u"check");
    db.SetDatabaseFileName(FPath);
    db.SetKeepConnection(true);
    db.ReadOnly = true;
    db.Open();
    const TVDBCheckReport report = CheckDiskDatabase(*db.EngineSession());
    db.Close();
    for (const TVDBCheckFinding& f : report.Findings) return "check: " + f.Text;
    return {};
  }

  // Pages marked in use in the first free-space page (this file is far smaller than it covers).
  int UsedPages() const {
    const std::vector<unsigned char> f = Bytes();
    int used = 0;
    for (size_t i = kPagesPos + 40; i < kPagesPos + kPageSize && i < f.size(); ++i) used += std::popcount(f[i]);
    return used;
  }

  std::string FDir;
  UnicodeString FPath;
  std::unique_ptr<TVDBDatabase> FDb;
};

char RunFullDisk(bool mount) {
  TempDir dir;
  char answer = '?';
  answer = InChild([&] {
    if (mount && !MountSmallDisk(dir.Path().string())) return 's';
    const std::string bad = TFullDisk(dir.Path().string()).Run(mount);
    if (mount) ::umount2(dir.Path().c_str(), MNT_DETACH);
    return bad.empty() ? 'o' : 'x';
  });
  return answer;
}

} // namespace

TEST(VDBDiskEngineFullDisk, ChangesOnAFullTmpfsFailWholeAndLeaveTheFileAsItWas) {
  const char answer = RunFullDisk(true);
  if (answer == 's') GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(answer, 'o') << "the child's error output says which check failed";
}

TEST(VDBDiskEngineFullDisk, ChangesOnASimulatedFullDiskFailWholeAndLeaveTheFileAsItWas) {
  EXPECT_EQ(RunFullDisk(false), 'o') << "the child's error output says which check failed";
}
