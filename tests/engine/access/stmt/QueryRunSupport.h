// Queries run through the processor over MEMORY tables of generated rows (duplicates and nulls in integer
// and text keys), the rows read from the operator tree; the same rows in SQLite for comparison.
#pragma once
#include "engine/access/ao/VDBAOGroupBy.h"
#include "engine/access/ao/VDBAOJoin.h"
#include "engine/access/ao/VDBAOTable.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/access/stmt/VDBSQLSelect.h"
#include "engine/access/stmt/VDBSQLUnion.h"
#include "tests/engine/access/DataSetTestSupport.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#ifdef QZR_HAVE_SQLITE
#include <sqlite3.h>
#include "tests/support/SqliteRows.h"
#endif

using namespace qzr;

namespace qzrtest {

class TMemoryQuery : public TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return u"MEMORY"; }
  UnicodeString SessionName() const override { return u""; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return true; }
};

inline UnicodeString U(const std::string& s) { return UnicodeString(s.begin(), s.end()); }

inline std::string Text(const TVDBVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsNumeric()) return std::to_string(v.GetAsLargeInt());
  if (v.DataType() == bftBlob) return std::string(reinterpret_cast<const char*>(v.Data()), size_t(v.Size()));
  return Utf16ToUtf8(v.GetAsWideString());
}

// One generated row: integer key, text key (either may be null), and a value.
struct TRow {
  int Id;
  int K;      // -1: null
  std::string S; // "": null
  int V;
};

// Text keys with both cases and non-ASCII letters, so that case-sensitive equality matters.
inline const char* const kTexts[] = {"a", "A", "b", "B", "\xC3\xA4", "\xC3\x84", "ab", "aB", "z"};

inline std::vector<TRow> Generate(std::mt19937& rng, int count) {
  std::vector<TRow> rows;
  for (int i = 0; i < count; ++i) {
    TRow r;
    r.Id = i + 1;
    r.K = rng() % 6 == 0 ? -1 : int(rng() % 5);
    r.S = rng() % 7 == 0 ? "" : kTexts[rng() % (sizeof kTexts / sizeof *kTexts)];
    r.V = int(rng() % 100);
    rows.push_back(r);
  }
  return rows;
}

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

#ifdef QZR_HAVE_SQLITE
class TSqlite {
public:
  TSqlite() { sqlite3_open(":memory:", &FDb); }
  ~TSqlite() { sqlite3_close(FDb); }
  void Fill(const std::string& name, const std::vector<TRow>& rows) {
    sqlite3_exec(FDb, ("CREATE TABLE " + name + " (id INTEGER, k INTEGER, s TEXT, v INTEGER)").c_str(), nullptr,
                 nullptr, nullptr);
    for (const TRow& r : rows) {
      std::string ins = "INSERT INTO " + name + " VALUES (" + std::to_string(r.Id) + ", " +
                        (r.K < 0 ? "NULL" : std::to_string(r.K)) + ", " + (r.S.empty() ? "NULL" : "'" + r.S + "'") +
                        ", " + std::to_string(r.V) + ")";
      sqlite3_exec(FDb, ins.c_str(), nullptr, nullptr, nullptr);
    }
  }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << (error ? error : "");
    sqlite3_free(error);
  }
  // SQLite's message when it refuses to prepare the text; empty when it prepares it.
  std::string Refusal(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    const bool refused = sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK;
    sqlite3_finalize(st);
    return refused ? std::string(sqlite3_errmsg(FDb)) : std::string();
  }
  std::vector<std::string> Rows(const std::string& sql) { return qzrtest::SqliteRows(FDb, sql); }

private:
  sqlite3* FDb = nullptr;
};

#endif

class JoinRun : public DataSetTest {
protected:
  void TearDown() override {
    FProcessor.reset();
    DataSetTest::TearDown();
  }

  void Fill(const UnicodeString& name, const std::vector<TRow>& rows, const std::vector<TIndexSpec>& indexes = {}) {
    CreateTable(name, {{u"ID"}, {u"K"}, {u"S", aftWideString, 10}, {u"V"}}, indexes);
    TVDBTable t;
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(name);
    t.Open();
    for (const TRow& r : rows) {
      t.Append();
      t.FieldByName(u"ID").SetAsInteger(r.Id);
      if (r.K >= 0) t.FieldByName(u"K").SetAsInteger(r.K);
      if (!r.S.empty()) t.FieldByName(u"S").SetAsString(Utf8ToUtf16(r.S));
      t.FieldByName(u"V").SetAsInteger(r.V);
      t.Post();
    }
  }

  // Runs a text that returns no rows (CREATE TABLE, INSERT).
  void Execute(const UnicodeString& sql) {
    FProcessor = std::make_unique<TVDBSQLProcessor>(&FQuery);
    FProcessor->SetSQLText(sql);
    FProcessor->ExecuteStatements();
    FProcessor.reset();
  }
  // Runs the text; answers its rows as "v|v|..." in the order returned.
  std::vector<std::string> Run(const UnicodeString& sql) {
    FProcessor = std::make_unique<TVDBSQLProcessor>(&FQuery);
    FProcessor->FRequestLive = true;
    FProcessor->SetSQLText(sql);
    FProcessor->ExecuteStatements();
    auto* command = dynamic_cast<TVDBSQLCursorCommand*>(FProcessor->Statement());
    EXPECT_NE(command, nullptr);
    std::vector<std::string> rows;
    if (!command || !command->FTree) return rows;
    TVDBAO& tree = *command->FTree;
    // A TOP above the projection returns every column it passes on.
    const int32_t columns = int32_t(tree.FVisibleFields.empty() ? tree.LinkCount() : tree.FVisibleFields.size());
    for (tree.First(); !tree.Eof(); tree.Next()) {
      std::string row;
      for (int32_t i = 0; i < columns; ++i) {
        TVDBVariant v;
        tree.GetFieldValue(v, tree.VisibleToLinkIndex(i), false);
        row += (i ? "|" : "") + Text(v);
      }
      rows.push_back(row);
    }
    return rows;
  }

#ifdef QZR_HAVE_SQLITE
  // The statement's rows are SQLite's: as multisets, or as sequences when ordered. A failure to run is one.
  void ExpectSqliteRows(TSqlite& lite, const std::string& sql, bool ordered) {
    std::vector<std::string> ours;
    try {
      ours = Run(U(sql));
    } catch (const Exception& e) {
      ADD_FAILURE() << Utf16ToUtf8(e.Message());
      return;
    }
    if (ordered) {
      EXPECT_EQ(ours, lite.Rows(sql));
    }
    else EXPECT_EQ(Sorted(ours), Sorted(lite.Rows(sql)));
  }
#endif

  TMemoryQuery FQuery;
  std::unique_ptr<TVDBSQLProcessor> FProcessor;
};



} // namespace qzrtest
