// 100,000 orders joined to 1,000 customers, filtered on the amount, grouped by the customer's name with
// COUNT and SUM and ordered by that name, run through the statement processor on disk tables of a database
// file; next to SQLite's C library on a file with the same rows and indexes, in the same run. Each iteration
// executes the same statement again, as a reopened query does: the engine's processor parses the text each
// time and keeps its result storage between executions; SQLite's statement is compiled once and reset.
#include "bench/BenchDatabase.h"
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/access/stmt/VDBSQLCursorCommand.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/engine/VDBLocalSession.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qzr;

namespace {

constexpr int32_t kCustomers = 1000;
constexpr int32_t kOrders = 100000;
constexpr const char16_t* kQuery =
    u"SELECT c.Name, COUNT(*), SUM(o.Amount) FROM Orders o JOIN Customers c ON o.CustomerID = c.ID "
    u"WHERE o.Amount > 250 GROUP BY c.Name ORDER BY c.Name";
constexpr const char* kSqliteQuery =
    "SELECT c.Name, COUNT(*), SUM(o.Amount) FROM Orders o JOIN Customers c ON o.CustomerID = c.ID "
    "WHERE o.Amount > 250 GROUP BY c.Name ORDER BY c.Name";

// Both files go to TMPDIR (a memory file system keeps the disk's write-back of the setup out of the timings).
int32_t CustomerOf(int32_t order) { return int32_t((uint32_t(order) * 2654435761u) % kCustomers); }
int32_t AmountOf(int32_t order) { return (order * 37) % 1000; }
std::string NameOf(int32_t customer) { return "Customer " + std::to_string(customer % 700); }

class TQuery : public TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return u"bench"; }
  UnicodeString SessionName() const override { return u""; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return true; }
};

// The access layer starts before the database component is made.
struct TAccessLayer {
  TAccessLayer() { VDBAccessInitialize(); }
};

struct TOurs : TAccessLayer {
  const std::string Path = qzrbench::TempPath("join_group.qzr");
  TVDBDatabase Db;
  TOurs() {
    std::remove(Path.c_str());
    const UnicodeString path(Path.begin(), Path.end());
    {
      TVDBDatabase creator;
      creator.SetDatabaseName(u"creator");
      creator.SetDatabaseFileName(path);
      creator.CreateDatabase();
    }
    Db.SetDatabaseName(u"bench");
    Db.SetDatabaseFileName(path);
    Db.SetKeepConnection(true);
    Db.Open();
    Create(u"Customers", {{u"ID", aftInteger, 0}, {u"Name", aftString, 20}}, u"ByID", u"ID");
    Create(u"Orders", {{u"ID", aftInteger, 0}, {u"CustomerID", aftInteger, 0}, {u"Amount", aftInteger, 0}},
           u"ByCustomer", u"CustomerID");
    // The rows go in as one transaction, as SQLite's do.
    Db.StartTransaction();
    TVDBTable c;
    c.SetDatabaseName(u"bench");
    c.SetTableName(u"Customers");
    c.Open();
    for (int32_t i = 0; i < kCustomers; ++i) {
      c.Append();
      c.FieldByName(u"ID").SetAsInteger(i);
      const std::string n = NameOf(i);
      c.FieldByName(u"Name").SetAsString(UnicodeString(n.begin(), n.end()));
      c.Post();
    }
    TVDBTable o;
    o.SetDatabaseName(u"bench");
    o.SetTableName(u"Orders");
    o.Open();
    for (int32_t i = 0; i < kOrders; ++i) {
      o.Append();
      o.FieldByName(u"ID").SetAsInteger(i);
      o.FieldByName(u"CustomerID").SetAsInteger(CustomerOf(i));
      o.FieldByName(u"Amount").SetAsInteger(AmountOf(i));
      o.Post();
    }
    o.Close();
    c.Close();
    Db.Commit();
  }
  ~TOurs() {
    Db.Close();
    std::remove(Path.c_str());
  }
  struct TField {
    const char16_t* Name;
    uint8_t Type;
    int32_t Size;
  };
  void Create(const UnicodeString& name, const std::vector<TField>& fields, const UnicodeString& index,
              const UnicodeString& column) {
    TVDBLocalCursor c;
    c.Session = Db.EngineSession();
    c.TableName = name;
    TVDBFieldDefs f;
    for (const TField& s : fields) {
      TVDBFieldDef& d = f.AddFieldDef();
      d.SetName(s.Name);
      d.SetDataType(s.Type, s.Size);
    }
    TVDBIndexDefs x;
    TVDBIndexDef& d = x.AddIndexDef();
    d.SetName(index);
    d.SetColumnCount(1);
    d.GetIndexColumn(0).Name = column;
    d.GetIndexColumn(0).MaxIndexedSize = 20;
    TVDBConstraintDefs k;
    c.CreateTable(f, x, k);
  }
};

const char16_t* const kParts[] = {
    kQuery,
    u"SELECT c.Name, o.Amount FROM Orders o JOIN Customers c ON o.CustomerID = c.ID WHERE o.Amount > 250",
    u"SELECT c.Name, COUNT(*), SUM(o.Amount) FROM Orders o JOIN Customers c ON o.CustomerID = c.ID "
    u"WHERE o.Amount > 250 GROUP BY c.Name",
};

void BM_OursJoinGroup(benchmark::State& state) {
  static TOurs ours;
  TQuery query;
  int64_t rows = 0;
  TVDBSQLProcessor processor(&query);
  processor.FRequestLive = true;
  processor.SetSQLText(kParts[state.range(0)]);
  for (auto _ : state) {
    processor.ExecuteStatements();
    TVDBAO& tree = *dynamic_cast<TVDBSQLCursorCommand&>(*processor.Statement()).FTree;
    rows = 0;
    for (tree.First(); !tree.Eof(); tree.Next()) {
      TVDBVariant v;
      tree.GetFieldValue(v, tree.VisibleToLinkIndex(1), false);
      benchmark::DoNotOptimize(v.IsNull());
      ++rows;
    }
  }
  state.counters["groups"] = double(rows);
}
// 0: the whole query; 1: the join alone; 2: join and grouping without ORDER BY.
BENCHMARK(BM_OursJoinGroup)->ArgName("part")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SqliteJoinGroup(benchmark::State& state) {
  const std::string path = qzrbench::TempPath("join_group.sqlite");
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE Customers(ID INTEGER, Name TEXT); CREATE TABLE Orders(ID INTEGER, CustomerID INTEGER, "
               "Amount INTEGER); CREATE INDEX ByID ON Customers(ID); CREATE INDEX ByCustomer ON Orders(CustomerID); "
               "BEGIN",
               nullptr, nullptr, nullptr);
  for (int32_t i = 0; i < kCustomers; ++i) {
    const std::string s = "INSERT INTO Customers VALUES(" + std::to_string(i) + ", '" + NameOf(i) + "')";
    sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Orders VALUES(?, ?, ?)", -1, &insert, nullptr);
  for (int32_t i = 0; i < kOrders; ++i) {
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, CustomerOf(i));
    sqlite3_bind_int(insert, 3, AmountOf(i));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT; ANALYZE", nullptr, nullptr, nullptr);
  int64_t rows = 0;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, kSqliteQuery, -1, &st, nullptr);
  for (auto _ : state) {
    sqlite3_reset(st);
    rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(st, 2));
      ++rows;
    }
  }
  sqlite3_finalize(st);
  state.counters["groups"] = double(rows);
  sqlite3_close(db);
  std::remove(path.c_str());
}
BENCHMARK(BM_SqliteJoinGroup)->Unit(benchmark::kMillisecond);

} // namespace
