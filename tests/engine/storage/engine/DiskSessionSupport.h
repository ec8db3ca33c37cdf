// Helpers for tests of sessions on database files: sessions made from a few options, new database files,
// snapshots of a file's bytes and times, and a second process that holds a file while a test runs.
#pragma once

#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qzrtest {

struct TSessionOptions {
  AnsiString Password = {};
  uint8_t Algorithm = 0;
  bool ReadOnly = false;
  bool MultiUser = false;
  bool Exclusive = false;
  UnicodeString SessionName = {};
  int32_t MaxConnections = 4;
};

inline std::unique_ptr<qzr::TVDBLocalSession> NewSession(const std::string& path, const TSessionOptions& o = {}) {
  auto s = std::make_unique<qzr::TVDBLocalSession>();
  s->DatabaseName = u"{KB}";
  s->DatabaseFileName = qzr::Utf8ToUtf16(path);
  s->Password.Password = o.Password;
  s->Password.CryptoAlgorithm = static_cast<qzr::TVDBCryptoAlgorithm>(o.Algorithm);
  s->ReadOnly = o.ReadOnly;
  s->MultiUser = o.MultiUser;
  s->Exclusive = o.Exclusive;
  s->SessionName = o.SessionName;
  s->MaxConnections = o.MaxConnections;
  return s;
}

inline std::unique_ptr<qzr::TVDBLocalSession> Connected(const std::string& path, const TSessionOptions& o = {}) {
  auto s = NewSession(path, o);
  s->SetConnected(true);
  return s;
}

inline void CreateDb(const std::string& path, const TSessionOptions& o = {}) { NewSession(path, o)->CreateDatabase(); }

inline qzr::TVDBDiskDatabaseData& DiskOf(qzr::TVDBLocalSession& s) {
  return dynamic_cast<qzr::TVDBDiskDatabaseData&>(*s.DatabaseData());
}

// What a write to a file would change: its bytes, its size and its modification time.
struct TFileState {
  std::vector<unsigned char> Bytes;
  int64_t MTimeNs = 0;
  bool operator==(const TFileState&) const = default;
};

inline TFileState StateOf(const std::string& path) {
  TFileState f;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) f.MTimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  f.Bytes = ReadAll(path);
  // A write right after the snapshot must be able to show in the time, however coarse the file system's
  // clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return f;
}

// Runs f in a forked child process, which answers one byte and then keeps what f took (sessions, locks)
// until the object goes. The child ends with _exit, so nothing of the test is torn down twice.
class TOtherProcess {
public:
  explicit TOtherProcess(const std::function<char()>& f) {
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(toChild[1]);
      close(toParent[0]);
      char answer = '!';
      try {
        answer = f();
      } catch (...) {
      }
      (void)!write(toParent[1], &answer, 1);
      char c;
      (void)!read(toChild[0], &c, 1);
      _exit(0);
    }
    close(toChild[0]);
    close(toParent[1]);
    FToChild = toChild[1];
    if (FPid < 0 || read(toParent[0], &FAnswer, 1) != 1) FAnswer = '?';
    close(toParent[0]);
  }
  ~TOtherProcess() { Stop(); }
  TOtherProcess(const TOtherProcess&) = delete;
  TOtherProcess& operator=(const TOtherProcess&) = delete;

  char Answer() const { return FAnswer; }
  void Stop() {
    if (FPid <= 0) return;
    (void)!write(FToChild, "x", 1);
    close(FToChild);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
  }

private:
  pid_t FPid = -1;
  int FToChild = -1;
  char FAnswer = '?';
};

// In a forked child: forgets the database data the parent had open, so that the child's sessions open the
// files again as another process would. The objects are left alone (their handles are the parent's too).
inline void LeaveParentsDatabases() {
  while (qzr::DatabaseDataList().Count() > 0) qzr::DatabaseDataList().Remove(qzr::DatabaseDataList().Items(0));
}

// A session of another process connected to path: answers 'R' (read-only), 'W' or '!' (failed).
inline char ConnectInChild(const std::string& path, const TSessionOptions& o) {
  LeaveParentsDatabases();
  // The session is left connected on purpose: the child's exit releases what it holds.
  qzr::TVDBLocalSession* s = NewSession(path, o).release();
  s->SetConnected(true);
  return s->ReadOnly ? 'R' : 'W';
}

// In a forked child: a multi-user session of path opens the table and takes a table lock of the given type;
// answers 'L' when it holds it, '!' when not. Session and cursor are kept until the child ends.
inline char LockTableInChild(const std::string& path, const char16_t* table, uint8_t lockType) {
  LeaveParentsDatabases();
  qzr::TVDBLocalSession* s = Connected(path, {.MultiUser = true}).release();
  auto* c = new qzr::TVDBLocalCursor;
  c->Session = s;
  c->TableName = table;
  qzr::TVDBFieldDefs f;
  qzr::TVDBIndexDefs x;
  qzr::TVDBConstraintDefs k;
  c->OpenTable(f, x, k);
  return c->LockTable(lockType, 1, 0, false) ? 'L' : '!';
}

} // namespace qzrtest
