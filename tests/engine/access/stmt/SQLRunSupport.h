// Running statements on a database file through the processor, with SQLite as the oracle of the final rows:
// a fixture with a database component "kb" over a new file, helpers that create tables through an engine
// cursor, run SQL text, and dump a table's rows sorted as "v|v|..." (NULL for a null value).
#pragma once

#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/RetrySettings.h"
#include "tests/engine/access/DataSetTestSupport.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

#ifdef QZR_HAVE_SQLITE
#include <sqlite3.h>
#include "tests/support/SqliteRows.h"
#endif

namespace qzrtest {

using qzr::Utf16ToUtf8;
using qzr::Utf8ToUtf16;

class TFileQuery : public qzr::TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return Database; }
  UnicodeString SessionName() const override { return u""; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return false; }
  UnicodeString Database = u"kb";
};

class SQLRun : public ::testing::Test {
protected:
  void SetUp() override {
    qzr::SQLExpressionsInstall(); // as the viewer's start-up does: defaults and filters are SQL expressions
    Path = Utf8ToUtf16(Dir.File("kb.qzr"));
    {
      qzr::TVDBDatabase creator;
      creator.SetDatabaseName(u"creator");
      creator.SetDatabaseFileName(Path);
      creator.CreateDatabase();
    }
    Db = std::make_unique<qzr::TVDBDatabase>();
    Db->SetDatabaseName(u"kb");
    Db->SetDatabaseFileName(Path);
    Db->SetKeepConnection(true);
    Db->Open();
  }
  void TearDown() override {
    Processor.reset();
    Db.reset();
#ifdef QZR_HAVE_SQLITE
    if (Lite) sqlite3_close(Lite);
#endif
  }

  void MakeTable(const UnicodeString& name, const std::vector<TFieldSpec>& fields,
                 const std::vector<TIndexSpec>& indexes = {}, const std::vector<bool>& unique = {}) {
    qzr::TVDBLocalCursor c;
    c.Session = Db->EngineSession();
    c.TableName = name;
    qzr::TVDBFieldDefs f;
    for (const TFieldSpec& s : fields) {
      qzr::TVDBFieldDef& d = f.AddFieldDef();
      d.SetName(s.Name);
      d.SetDataType(s.Type, s.Size);
    }
    qzr::TVDBIndexDefs x;
    for (size_t n = 0; n < indexes.size(); ++n) {
      const TIndexSpec& s = indexes[n];
      qzr::TVDBIndexDef& d = x.AddIndexDef();
      d.SetName(s.Name);
      d.Primary = s.Primary ? 1 : 0;
      d.Unique = s.Primary || (n < unique.size() && unique[n]) ? 1 : 0;
      d.SetColumnCount(int32_t(s.Columns.size()));
      for (size_t i = 0; i < s.Columns.size(); ++i) {
        d.GetIndexColumn(int32_t(i)).Name = s.Columns[i];
        d.GetIndexColumn(int32_t(i)).MaxIndexedSize = 20;
      }
    }
    qzr::TVDBConstraintDefs k;
    c.CreateTable(f, x, k);
  }

  // Runs the text; answers the rows affected.
  int64_t Run(const UnicodeString& sql) {
    Processor = std::make_unique<qzr::TVDBSQLProcessor>(&Query);
    Processor->FRequestLive = true;
    Processor->SetSQLText(sql);
    Processor->ExecuteStatements();
    const int64_t n = Processor->RowsAffected();
    Processor.reset();
    return n;
  }
  // The native code of running the text (0 for none, -1 for an error without one, such as a dataset's).
  int32_t RunCode(const UnicodeString& sql) {
    try {
      return NativeCode([&] { Run(sql); });
    } catch (const qzr::Exception&) {
      return -1;
    }
  }

  std::vector<std::string> Rows(const UnicodeString& table, const UnicodeString& database = u"kb") {
    qzr::TVDBTable t;
    t.SetDatabaseName(database);
    t.SetTableName(table);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (int32_t i = 0; i < t.FieldCount(); ++i)
        row += (i ? "|" : "") + (t.Fields(i).IsNull() ? std::string("NULL") : Utf16ToUtf8(t.Fields(i).AsString()));
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<UnicodeString> Tables() {
    qzr::TVDBStringList names;
    Db->EngineSession()->GetTableNames(names);
    std::vector<UnicodeString> v(names.begin(), names.end());
    std::sort(v.begin(), v.end());
    return v;
  }

#ifdef QZR_HAVE_SQLITE
  void Lite_(const std::string& sql) {
    if (!Lite) sqlite3_open(":memory:", &Lite);
    char* error = nullptr;
    if (sqlite3_exec(Lite, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << "sqlite: " << (error ? error : "?") << " in " << sql;
      sqlite3_free(error);
    }
  }
  int64_t LiteChanges() { return sqlite3_changes(Lite); }
  std::vector<std::string> LiteRows(const std::string& table) {
    std::vector<std::string> rows = qzrtest::SqliteRows(Lite, "SELECT * FROM " + table);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  sqlite3* Lite = nullptr;
#endif

  TempDir Dir;
  UnicodeString Path;
  std::unique_ptr<qzr::TVDBDatabase> Db;
  TFileQuery Query;
  std::unique_ptr<qzr::TVDBSQLProcessor> Processor;
  qzr::TRetrySettingsScope Fast{qzr::FastRetrySettings()};
};

// The record count a table's stored header gives, with every connection of this process closed first.
inline int64_t StoredRecordCount(std::unique_ptr<qzr::TVDBDatabase>& db, const UnicodeString& table) {
  const UnicodeString path = db->DatabaseFileName();
  db.reset();
  db = std::make_unique<qzr::TVDBDatabase>();
  db->SetDatabaseName(u"kb");
  db->SetDatabaseFileName(path);
  db->SetKeepConnection(true);
  db->Open();
  qzr::TVDBTable t;
  t.SetDatabaseName(u"kb");
  t.SetTableName(table);
  t.Open();
  int64_t walked = 0;
  for (t.First(); !t.Eof(); t.Next()) ++walked;
  EXPECT_EQ(walked, t.RecordCount());
  return t.RecordCount();
}

} // namespace qzrtest
