// What the engine-side benchmarks share to start from a new database file: a path in the temporary folder
// that is removed when the process ends (each run of a writing benchmark leaves hundreds of megabytes), and
// a database created there and opened, with its connection kept, under the name "bench".
#pragma once

#include "engine/access/VDBDatabase.h"
#include "platform/Strings.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace qzrbench {

inline std::vector<std::string>& TempPaths() {
  static std::vector<std::string>* paths = new std::vector<std::string>();
  return *paths;
}

inline std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir ? dir : "/tmp") + "/qzr_bench_" + std::to_string(getpid()) + "_" + name;
  if (TempPaths().empty())
    std::atexit([] {
      std::error_code ignored;
      for (const std::string& p : TempPaths()) std::filesystem::remove(p, ignored);
    });
  TempPaths().push_back(path);
  return path;
}

// Makes a new database file at path (replacing any) and opens db on it as "bench".
inline void OpenNewBenchDatabase(qzr::TVDBDatabase& db, const std::string& path) {
  std::filesystem::remove(path);
  {
    qzr::TVDBDatabase creator;
    creator.SetDatabaseName(u"creator");
    creator.SetDatabaseFileName(qzr::Utf8ToUtf16(path));
    creator.CreateDatabase();
  }
  db.SetDatabaseName(u"bench");
  db.SetDatabaseFileName(qzr::Utf8ToUtf16(path));
  db.SetKeepConnection(true);
  db.Open();
}

} // namespace qzrbench
