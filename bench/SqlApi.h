// SQLite and SQLCipher through one table of entry points, for the benchmarks that set the viewer's files next
// to both: SQLite is linked, SQLCipher is loaded at run time from QZR_SQLCIPHER_LIBRARY (its symbols are
// those of SQLite) when the including benchmark is built with it, and is absent otherwise.
#pragma once

#include <sqlite3.h>

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace qzrbench {

struct TSqlApi {
  decltype(&sqlite3_open_v2) Open = nullptr;
  decltype(&sqlite3_close) Close = nullptr;
  decltype(&sqlite3_exec) Exec = nullptr;
  decltype(&sqlite3_prepare_v2) Prepare = nullptr;
  decltype(&sqlite3_step) Step = nullptr;
  decltype(&sqlite3_reset) Reset = nullptr;
  decltype(&sqlite3_finalize) Finalize = nullptr;
  decltype(&sqlite3_bind_int) BindInt = nullptr;
  decltype(&sqlite3_bind_text) BindText = nullptr;
  decltype(&sqlite3_bind_blob) BindBlob = nullptr;
  decltype(&sqlite3_column_int) ColumnInt = nullptr;
  decltype(&sqlite3_column_blob) ColumnBlob = nullptr;
  decltype(&sqlite3_column_bytes) ColumnBytes = nullptr;
  decltype(&sqlite3_column_text) ColumnText = nullptr;
  std::string Key; // PRAGMA key before anything else, when set
  explicit operator bool() const { return Open != nullptr; }
};

inline TSqlApi LinkedSQLite() {
  return {sqlite3_open_v2,   sqlite3_close,        sqlite3_exec,     sqlite3_prepare_v2,  sqlite3_step,
          sqlite3_reset,     sqlite3_finalize,     sqlite3_bind_int, sqlite3_bind_text,   sqlite3_bind_blob,
          sqlite3_column_int, sqlite3_column_blob, sqlite3_column_bytes, sqlite3_column_text, {}};
}

// SQLCipher keyed with password; empty (false) when it is not to be had.
inline TSqlApi LoadedSQLCipher([[maybe_unused]] const std::string& password) {
  TSqlApi api;
#ifdef QZR_SQLCIPHER_LIBRARY
  // Its own symbols first: SQLCipher exports the names SQLite exports.
  void* lib = dlopen(QZR_SQLCIPHER_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (!lib) return api;
  auto get = [lib](auto& slot, const char* name) { slot = reinterpret_cast<std::decay_t<decltype(slot)>>(dlsym(lib, name)); };
  get(api.Open, "sqlite3_open_v2");
  get(api.Close, "sqlite3_close");
  get(api.Exec, "sqlite3_exec");
  get(api.Prepare, "sqlite3_prepare_v2");
  get(api.Step, "sqlite3_step");
  get(api.Reset, "sqlite3_reset");
  get(api.Finalize, "sqlite3_finalize");
  get(api.BindInt, "sqlite3_bind_int");
  get(api.BindText, "sqlite3_bind_text");
  get(api.BindBlob, "sqlite3_bind_blob");
  get(api.ColumnInt, "sqlite3_column_int");
  get(api.ColumnBlob, "sqlite3_column_blob");
  get(api.ColumnBytes, "sqlite3_column_bytes");
  get(api.ColumnText, "sqlite3_column_text");
  if (!api.Open || !api.ColumnText) api.Open = nullptr;
  api.Key = "PRAGMA key = '" + password + "';";
#endif
  return api;
}

inline sqlite3* OpenSql(const TSqlApi& api, const std::string& path, bool readOnly) {
  sqlite3* db = nullptr;
  const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (api.Open(path.c_str(), &db, flags, nullptr) != SQLITE_OK) return db;
  if (!api.Key.empty()) api.Exec(db, api.Key.c_str(), nullptr, nullptr, nullptr);
  return db;
}

} // namespace qzrbench
