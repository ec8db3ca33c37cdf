// Opening a knowledge-base file as the viewer does: a read-only, single-user session connects (header,
// password check, system directory, session slots, table list), lists the tables and disconnects.
// Beside it, SQLite opening a file of the same three tables read-only and reading its schema. The
// files are in the page cache (warm): this measures the engine's own work per open, not the disk.
#include "engine/storage/engine/VDBDiskEngine.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/Strings.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

using namespace qzr;

namespace {

const char* const kTables[] = {"INFO", "NODE", "ATTACH"};

// The files, written on first use into a scratch folder removed at exit.
struct TBenchFiles {
  std::filesystem::path Dir;
  std::map<int, std::string> Files; // by algorithm, -1 for a file without a password
  std::string SQLite;

  TBenchFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzrbench-XXXXXX").string();
    if (mkdtemp(pattern.data())) Dir = pattern;
  }
  ~TBenchFiles() {
    std::error_code ec;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
  }

  const std::string& Get(int algorithm) {
    auto it = Files.find(algorithm);
    if (it != Files.end()) return it->second;
    std::string path = (Dir / ("kb" + std::to_string(algorithm) + ".qzr")).string();
    TVDBLocalSession s;
    s.DatabaseFileName = Utf8ToUtf16(path);
    if (algorithm >= 0) {
      s.Password.Password = "bench password";
      s.Password.CryptoAlgorithm = static_cast<TVDBCryptoAlgorithm>(algorithm);
    }
    s.MaxConnections = 500;
    s.CreateDatabase();
    s.SetConnected(true);
    auto& d = dynamic_cast<TVDBDiskDatabaseData&>(*s.DatabaseData());
    d.LockTablesArea();
    for (const char* name : kTables) d.AddTable(d.GetNextObjectID(), name, -1, -1, -1);
    d.UnlockTablesArea();
    d.Commit(VDB_INTERNAL_SESSION, true);
    s.SetConnected(false);
    return Files.emplace(algorithm, path).first->second;
  }

  const std::string& GetSQLite() {
    if (!SQLite.empty()) return SQLite;
    SQLite = (Dir / "kb.sqlite").string();
    sqlite3* db = nullptr;
    sqlite3_open(SQLite.c_str(), &db);
    for (const char* name : kTables)
      sqlite3_exec(db, (std::string("CREATE TABLE ") + name + " (ID INTEGER PRIMARY KEY, NAME TEXT)").c_str(), nullptr,
                   nullptr, nullptr);
    sqlite3_close(db);
    return SQLite;
  }
};

TBenchFiles& Files() {
  static TBenchFiles files;
  return files;
}

void BM_SessionOpen(benchmark::State& state) {
  const int algorithm = static_cast<int>(state.range(0));
  const UnicodeString path = Utf8ToUtf16(Files().Get(algorithm));
  for (auto _ : state) {
    TVDBLocalSession s;
    s.DatabaseName = u"{KB}";
    s.DatabaseFileName = path;
    if (algorithm >= 0) s.Password.Password = "bench password";
    s.ReadOnly = true;
    s.MaxConnections = 1;
    s.SetConnected(true);
    TVDBStringList names;
    s.GetTableNames(names);
    benchmark::DoNotOptimize(names.data());
    s.SetConnected(false);
  }
}
// -1: no password; 0 to 7: the page cipher of that algorithm byte.
BENCHMARK(BM_SessionOpen)->Arg(-1)->Arg(0)->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);

void BM_SQLiteOpen(benchmark::State& state) {
  const std::string path = Files().GetSQLite();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table'", -1, &st, nullptr);
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++n;
    benchmark::DoNotOptimize(n);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_SQLiteOpen)->Unit(benchmark::kMicrosecond);

} // namespace
