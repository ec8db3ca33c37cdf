// SQLite's answer to a statement as text rows, the form the engine tests compare our rows with.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace qzrtest {

// Each row SQLite gives for sql, its columns' texts joined by separator, a null written as nullText. A
// statement SQLite cannot prepare is a test failure and gives no rows.
inline std::vector<std::string> SqliteRows(sqlite3* db, const std::string& sql, const char* separator = "|",
                                           const char* nullText = "NULL") {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << " " << sqlite3_errmsg(db);
  std::vector<std::string> rows;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* text = sqlite3_column_text(st, i);
      row += (i ? separator : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string(nullText));
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  return rows;
}

} // namespace qzrtest
