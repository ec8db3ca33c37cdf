// Chains of joins over several tables, with conditions placed in the join inputs: the rows compared with
// SQLite's over the same generated rows (as multisets, and as sequences where ORDER BY makes the order
// total); and the peak memory a 7-table join of 10-row tables takes, measured in a child process.
#include "engine/access/ao/VDBAOLinkIndex.h"
#include "engine/storage/base/VDBExcept.h"
#include "tests/engine/access/stmt/ManyTableJoins.h"
#include "tests/engine/access/stmt/QueryRunSupport.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <functional>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qzr;
using namespace qzrtest;

namespace {

enum TForm { fmCommas = 0, fmJoinOn = 1, fmCommasOddFirst = 2, fmStar = 3 };

// "SELECT T1.ID, ..., Tn.ID FROM T1, ..., Tn WHERE T1.K = T2.K AND T2.V = T3.V ..." in one of the forms: the
// tables in chain order, JOIN ... ON, or the odd tables listed before the even ones; or every table paired
// with the last one (T1.K = Tn.K AND T2.V = Tn.V ...), in table order.
std::string ChainQuery(int32_t n, TForm form) {
  std::string select = "SELECT ", from, where;
  for (int32_t i = 1; i <= n; ++i) select += (i > 1 ? ", T" : "T") + std::to_string(i) + ".ID";
  for (int32_t i = 1; i <= n; ++i) {
    const char* column = i % 2 == 0 ? "K" : "V";
    const int32_t other = form == fmStar ? n : i - 1;
    const std::string equality = (form == fmStar ? i == n : i == 1)
                                     ? std::string()
                                     : "T" + std::to_string(other) + "." + column + " = T" + std::to_string(i) + "." +
                                           column;
    if (form == fmJoinOn) from += i == 1 ? " FROM T1" : " JOIN T" + std::to_string(i) + " ON " + equality;
    else if (!equality.empty()) where += (where.empty() ? " WHERE " : " AND ") + equality;
  }
  if (form != fmJoinOn) {
    std::vector<int32_t> order;
    for (int32_t i = 1; i <= n; ++i) order.push_back(i);
    if (form == fmCommasOddFirst) std::stable_partition(order.begin(), order.end(), [](int32_t i) { return i % 2; });
    for (int32_t i : order) from += (from.empty() ? " FROM T" : ", T") + std::to_string(i);
  }
  return select + from + where;
}

// Ten rows; K and V each a permutation of 1..10, so that every equality of a chain keeps ten rows.
std::vector<TRow> ChainRows(int32_t table) {
  std::vector<TRow> rows;
  for (int r = 0; r < 10; ++r)
    rows.push_back(
        {table * 100 + r, (r * 3 + table) % 10 + 1, "s" + std::to_string(r % 4), (r * 7 + 2 * table) % 10 + 1});
  return rows;
}

class JoinChainRun : public JoinRun {
protected:
  void FillChain(int32_t n) {
    for (int32_t t = 1; t <= n; ++t) Fill(U("T" + std::to_string(t)), ChainRows(t));
  }
  // Appends the rows of integers to the table, in its columns' order.
  static void PutInts(const UnicodeString& table, const std::vector<std::vector<int>>& rows) {
    TVDBTable t;
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(table);
    t.Open();
    for (const auto& row : rows) {
      t.Append();
      for (size_t i = 0; i < row.size(); ++i) t.Fields(int32_t(i)).SetAsInteger(row[i]);
      t.Post();
    }
  }
  // Each statement's rows, sorted, or "error N" for the native error it is refused with.
  void ExpectRows(const std::vector<std::pair<const char16_t*, std::vector<std::string>>>& cases) {
    for (const auto& [sql, rows] : cases) {
      std::vector<std::string> got;
      try {
        got = Sorted(Run(sql));
      } catch (const EVDBException& e) {
        got = {"error " + std::to_string(e.NativeError())};
      }
      EXPECT_EQ(got, rows) << Utf16ToUtf8(sql);
    }
  }
};

// An unqualified name that two FROM items carry is refused (which one it means would decide the rows);
// qualified, the statement may join in another order and still reads the item named.
TEST_F(JoinChainRun, AnUnqualifiedNameOfTwoLaterItemsIsRefused) {
  CreateTable(u"P", {{u"PK"}});
  CreateTable(u"Q", {{u"QK"}, {u"QID"}, {u"W"}});
  CreateTable(u"R", {{u"RID"}, {u"W"}});
  PutInts(u"P", {{1}, {2}});
  PutInts(u"Q", {{1, 10, 100}, {2, 20, 200}});
  PutInts(u"R", {{10, 1000}, {20, 2000}});
  try {
    Run(u"SELECT W FROM P, R, Q WHERE PK = QK AND QID = RID");
    ADD_FAILURE() << "an ambiguous name was answered";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError(), 10404);
  }
  // Qualified, the same statement may join Q before R and still returns R's column.
  EXPECT_EQ(Sorted(Run(u"SELECT R.W, Q.W FROM P, R, Q WHERE PK = QK AND QID = RID")),
            (std::vector<std::string>{"1000|100", "2000|200"}));
}

#ifdef QZR_HAVE_SQLITE
// Chains of 3, 7 and 12 tables in every form, as multisets and, with ORDER BY, as sequences.
TEST_F(JoinChainRun, ChainsGiveSqlitesRows) {
  FillChain(12);
  TSqlite lite;
  for (int32_t t = 1; t <= 12; ++t) lite.Fill("T" + std::to_string(t), ChainRows(t));
  for (int32_t n : {3, 7, 12})
    for (TForm form : {fmCommas, fmJoinOn, fmCommasOddFirst, fmStar}) {
      const std::string sql = ChainQuery(n, form);
      SCOPED_TRACE(sql);
      EXPECT_EQ(lite.Rows(sql).size(), 10u);
      ExpectSqliteRows(lite, sql, false);
      ExpectSqliteRows(lite, sql + " ORDER BY T" + std::to_string(n) + ".ID DESC", true);
    }
}

// Generated joins of 2 to 64 of 64 ten-row tables in a scrambled order, "*" or a column list, with constant
// filters: SQLite's rows, "*" with its columns in the written order of the FROM list; every fourth statement
// ordered by a column that tells its rows apart, and compared as a sequence.
TEST_F(JoinChainRun, ManyTableJoinsGiveSqlitesRowsAndColumns) {
  TManyTableJoins joins(64, 11);
  TSqlite lite;
  for (const std::string& text : joins.Setup()) {
    Execute(U(text));
    lite.Exec(text);
  }
  std::mt19937 rng(17);
  int answered = 0; // statements with rows: a generator of empty answers would test little
  for (int i = 0; i < 48; ++i) {
    const bool star = i % 2 == 0, ordered = i % 4 == 1 || i % 4 == 2;
    std::string sql = joins.Select(2 + int32_t(rng() % 63), star, int32_t(rng() % 3));
    if (ordered) sql += star ? " ORDER BY 3 DESC" : " ORDER BY 1";
    SCOPED_TRACE(sql);
    ExpectSqliteRows(lite, sql, ordered);
    answered += !lite.Rows(sql).empty();
  }
  EXPECT_GT(answered, 24);
}

// Joined in another order than written, "*" still returns the columns in the written order, and of equal
// names the one written first keeps the name.
TEST_F(JoinChainRun, AStarOverJoinsReorderedKeepsTheWrittenColumnsAndNames) {
  std::mt19937 rng(5);
  Fill(u"A", Generate(rng, 6));
  Fill(u"B", Generate(rng, 6));
  Fill(u"C", Generate(rng, 6));
  Run(u"SELECT * FROM A, C, B WHERE A.K = B.K AND B.S = C.S");
  auto* command = dynamic_cast<TVDBSQLCursorCommand*>(FProcessor->Statement());
  ASSERT_TRUE(command && command->FTree);
  TVDBAO& tree = *command->FTree;
  std::vector<std::string> names;
  for (size_t i = 0; i < tree.FVisibleFields.size(); ++i)
    names.push_back(Utf16ToUtf8(tree.Link(tree.VisibleToLinkIndex(int32_t(i))).DisplayName));
  EXPECT_EQ(names, (std::vector<std::string>{"ID", "K", "S", "V", "ID_1", "K_1", "S_1", "V_1", "ID_12", "K_12",
                                             "S_12", "V_12"}));
}

// Finding a column of a join passes through every level of its tree, and a chain of n tables is n joins
// deep: the lookup steps (levels entered, links and index entries looked at) of a chain, counted as the
// statement is planned and run, grow with about the square of its tables when each level answers from what it
// keeps of its links. Scanning every level's links at every lookup made them grow with the cube (7.4 times
// the steps for twice the tables, over a million for 64). Counted, not timed: the count is the same on any
// machine and under any load.
TEST_F(JoinChainRun, NameLookupsOfAChainJoinGrowWithTheSquareOfItsTables) {
  FillChain(64);
  auto steps = [&](const std::string& sql) {
    const uint64_t before = TVDBAOLinkIndex::Steps();
    EXPECT_EQ(Run(U(sql)).size(), 10u);
    return double(TVDBAOLinkIndex::Steps() - before);
  };
  auto star = [](const std::string& sql) { return "SELECT *" + sql.substr(sql.find(" FROM")); };
  for (const auto& query : std::vector<std::function<std::string(int32_t)>>{
           [](int32_t n) { return ChainQuery(n, fmCommas); }, [](int32_t n) { return ChainQuery(n, fmJoinOn); },
           [](int32_t n) { return ChainQuery(n, fmCommasOddFirst); }, [](int32_t n) { return ChainQuery(n, fmStar); },
           [&](int32_t n) { return star(ChainQuery(n, fmCommasOddFirst)); }}) {
    SCOPED_TRACE(query(3));
    const double s32 = steps(query(32)), s64 = steps(query(64));
    EXPECT_LT(s64 / s32, 5.0);
    EXPECT_LT(s64, 40.0 * 64 * 64);
  }
}

// Join shapes over random tables with null and duplicate keys, written in orders that make the planner
// choose among the FROM items; conditions of every kind that must not move below an outer join. An outer
// join after a comma is bracketed: SQLite binds the comma as tightly as JOIN, standard SQL (and this
// engine) more loosely.
TEST_F(JoinChainRun, JoinShapesGiveSqlitesRows) {
  const char* kCases[] = {
      "SELECT A.ID, B.ID, C.ID, D.ID FROM A, B, C, D WHERE A.K = B.K AND B.S = C.S AND C.K = D.K",
      "SELECT A.ID, B.ID, C.ID, D.ID FROM A JOIN B ON A.K = B.K JOIN C ON B.S = C.S JOIN D ON C.K = D.K",
      "SELECT A.ID, B.ID, C.ID, D.ID FROM A, C, D, B WHERE A.K = B.K AND B.S = C.S AND C.K = D.K",
      "SELECT A.ID, B.ID, C.ID, D.ID FROM D, A, C, B WHERE C.K = D.K AND B.S = C.S AND B.K = A.K",
      "SELECT A.ID, B.ID, C.ID FROM A, C, B WHERE B.K = A.K AND C.V > 20 AND B.S = C.S AND A.V < 80",
      "SELECT A.ID, B.ID, C.ID FROM A, C, B WHERE A.K = B.K AND B.K = C.K AND A.V > A.K AND C.ID = C.ID",
      "SELECT A.ID, B.ID, C.ID FROM A, C, B WHERE A.K = B.K AND A.S = B.S AND B.V = C.V",
      "SELECT A.ID, B.ID FROM A, B WHERE A.K = A.V AND A.K = B.K",
      "SELECT A.ID, B.ID, C.ID FROM A, C, B WHERE 1 = 1 AND A.K = B.K AND B.K = C.K",
      "SELECT A.ID, B.ID, C.ID FROM A, C, B WHERE 1 = 0 AND A.K = B.K AND B.K = C.K",
      "SELECT A.ID, B.ID, C.ID FROM A, C, B WHERE A.K = 2 AND A.K = B.K AND 3 = C.K AND B.S = C.S",
      "SELECT A.ID, B.ID, C.ID FROM A, C, B WHERE (A.K = B.K OR A.S = B.S) AND B.K = C.K",
      "SELECT A.ID, B.ID, C.ID FROM A, C, B WHERE A.K = B.K AND (B.V < 30 OR C.V < 30) AND C.S = B.S",
      "SELECT A.ID, B.ID, C.ID FROM A, C, B WHERE A.K + B.K = C.K AND A.S = B.S",
      "SELECT A.ID, B.ID, C.ID FROM A, B, C WHERE A.K = B.K AND B.K = C.K AND A.K = C.K",
      "SELECT A.ID, B.ID, C.ID FROM A LEFT JOIN B ON A.K = B.K AND B.V > 40, C WHERE A.S = C.S",
      "SELECT A.ID, B.ID, C.ID FROM C, (A LEFT JOIN B ON A.K = B.K) WHERE B.V > 40 AND A.S = C.S",
      "SELECT A.ID, B.ID, C.ID FROM C, (A LEFT JOIN B ON A.K = B.K) WHERE B.ID IS NULL AND A.S = C.S",
      "SELECT A.ID, B.ID, C.ID FROM C, D, (A LEFT JOIN B ON A.K = B.K) WHERE B.S IS NULL AND A.S = C.S AND D.K = C.K",
      "SELECT A.ID, C.ID FROM A JOIN B ON A.K = B.K LEFT JOIN C ON B.S = C.S AND C.V > 9 WHERE C.V IS NULL OR C.V > 50",
      "SELECT A.ID, B.ID, C.ID FROM A RIGHT JOIN B ON A.K = B.K, C WHERE B.S = C.S AND A.V > 10",
      "SELECT A.ID, B.ID, C.ID FROM C, (A RIGHT JOIN B ON A.K = B.K) WHERE B.S = C.S AND A.ID IS NULL",
      "SELECT A.ID, B.ID, D.ID FROM D, (A FULL JOIN B ON A.K = B.K) WHERE D.K = B.K",
      "SELECT x.ID, y.ID, z.ID FROM A x, A z, B y WHERE x.K = y.K AND y.S = z.S",
      "SELECT A.ID, q.ID, C.ID FROM A, C, (SELECT ID, K, S FROM B WHERE V > 20) q WHERE A.K = q.K AND q.S = C.S",
      "SELECT B.S, COUNT(*), SUM(C.V) FROM A, C, B WHERE A.K = B.K AND B.S = C.S GROUP BY B.S",
      "SELECT * FROM A, C, B WHERE A.K = B.K AND B.S = C.S",
      "SELECT C.*, A.ID FROM A, C, B WHERE A.K = B.K AND B.S = C.S",
  };
  const char* kOrdered[] = {
      "SELECT A.ID, B.ID, C.ID FROM A, C, B WHERE A.K = B.K AND B.S = C.S ORDER BY 1, 2, 3",
      "SELECT A.ID, B.ID, C.ID FROM A, C, B WHERE A.K = B.K AND B.S = C.S ORDER BY C.ID DESC, A.ID, B.ID",
      "SELECT A.ID, B.ID, C.ID FROM C, (A LEFT JOIN B ON A.K = B.K) WHERE A.S = C.S ORDER BY A.ID, B.ID, C.ID",
  };
  for (int round = 0; round < 4; ++round) {
    std::mt19937 rng(uint32_t(300 + round));
    const auto a = Generate(rng, 4 + int(rng() % 12));
    const auto b = Generate(rng, 4 + int(rng() % 12));
    const auto c = Generate(rng, 4 + int(rng() % 12));
    const auto d = Generate(rng, int(rng() % 8));
    Fill(u"A", a);
    Fill(u"B", b);
    Fill(u"C", c);
    Fill(u"D", d);
    TSqlite lite;
    lite.Fill("a", a);
    lite.Fill("b", b);
    lite.Fill("c", c);
    lite.Fill("d", d);
    for (const char* sql : kCases) {
      SCOPED_TRACE(std::string(sql) + " round " + std::to_string(round));
      ExpectSqliteRows(lite, sql, false);
    }
    for (const char* sql : kOrdered) {
      SCOPED_TRACE(std::string(sql) + " round " + std::to_string(round));
      ExpectSqliteRows(lite, sql, true);
    }
    FProcessor.reset();
    DataSetTest::TearDown();
    DataSetTest::SetUp();
  }
}
#endif

// The peak memory of a child process that runs a statement, less that of one that does everything else.
// The child may take 1 GB of address space at most: a statement that would take more fails fast.
int64_t PeakGrowthKiB(const std::function<void()>& setup, const std::function<void()>& statement) {
  auto peak = [&](bool run) -> int64_t {
    const pid_t pid = fork();
    if (pid == 0) {
      if (!kUnderAddressSanitizer) {
        const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
        setrlimit(RLIMIT_AS, &limit);
      }
      int code = 0;
      try {
        setup();
        if (run) statement();
      } catch (...) {
        code = 2;
      }
      _exit(code);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return -1;
    return usage.ru_maxrss;
  };
  const int64_t without = peak(false), with = peak(true);
  if (without < 0 || with < 0) return -1;
  return with - without;
}

// Every form of the 7-table join; the star and the odd tables first would cross-join six and four tables
// in the written order.
TEST_F(JoinChainRun, ASevenTableJoinStaysUnderFiftyMegabytes) {
  for (TForm form : {fmCommas, fmJoinOn, fmCommasOddFirst, fmStar}) {
    const std::string sql = ChainQuery(7, form);
    SCOPED_TRACE(sql);
    const int64_t growth = PeakGrowthKiB([&] { FillChain(7); }, [&] {
      if (Run(U(sql)).size() != 10) throw std::runtime_error("not the ten rows");
    });
    ASSERT_GE(growth, 0) << "the child failed";
    EXPECT_LT(growth, 50 * 1024) << "KiB above the same process without the statement";
  }
}

// "*" over fourteen and over twenty ten-row tables, written in a scrambled order: joined in the written
// order, tables that no equality links are crossed first, and fourteen took past 2 GB.
TEST_F(JoinChainRun, AStarOverManyTablesStaysUnderFiftyMegabytes) {
  for (int32_t k : {14, 20}) {
    TManyTableJoins joins(k, uint32_t(k));
    const std::string sql = joins.Select(k, true, 0);
    SCOPED_TRACE(sql);
    const int64_t growth = PeakGrowthKiB(
        [&] {
          for (const std::string& text : joins.Setup()) Execute(U(text));
        },
        [&] {
          if (Run(U(sql)).size() != 10) throw std::runtime_error("not the ten rows");
        });
    ASSERT_GE(growth, 0) << "the child failed";
    EXPECT_LT(growth, 50 * 1024) << "KiB above the same process without the statement";
  }
}

} // namespace

namespace {

// Twelve notes of 16 KB each in a table (ID, NAME, TXT), as a knowledge base's NODE holds its texts.
std::vector<std::string> NoteTableTexts(const std::string& table) {
  std::string insert = "INSERT INTO " + table + " VALUES ";
  for (int i = 1; i <= 12; ++i)
    insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'n" + std::to_string(i) + "', '" +
              std::string(16000, char('a' + i)) + "')";
  return {"CREATE TABLE " + table + " (ID INTEGER, NAME VARCHAR(20), TXT BLOB)", insert};
}

} // namespace

#ifdef QZR_HAVE_SQLITE
// A cross join of three tables carries into its row buffers only the columns the statement names: the counts
// and rows are SQLite's, and a COUNT(*) over 1,728 rows of 16 KB texts takes no more memory than its
// result, where every row used to carry all three texts (over 80 MB).
TEST_F(JoinChainRun, ACrossJoinCarriesOnlyTheColumnsItNames) {
  for (const std::string& text : NoteTableTexts("N")) Execute(U(text));
  TSqlite lite;
  for (const std::string& text : NoteTableTexts("N")) lite.Exec(text);
  for (const std::string& sql : {
           std::string("SELECT COUNT(*) FROM N a, N b, N c"),
           std::string("SELECT COUNT(*) FROM N a, N b, N c WHERE c.TXT IS NOT NULL AND b.NAME <> 'n3'"),
           std::string("SELECT a.ID, b.NAME, c.ID FROM N a, N b, N c WHERE a.ID + b.ID = c.ID"),
           std::string("SELECT a.NAME, c.ID FROM N a CROSS JOIN N b CROSS JOIN N c WHERE b.ID = 2 AND c.ID > 10"),
           std::string("SELECT COUNT(*), SUM(a.ID * c.ID) FROM N a, N b, N c WHERE b.ID < 4"),
       }) {
    SCOPED_TRACE(sql);
    ExpectSqliteRows(lite, sql, false);
  }
  const int64_t growth = PeakGrowthKiB(
      [&] {
        for (const std::string& text : NoteTableTexts("M")) Execute(U(text));
      },
      [&] {
        if (Run(u"SELECT COUNT(*) FROM M a, M b, M c") != std::vector<std::string>{"1728"})
          throw std::runtime_error("not the count");
      });
  ASSERT_GE(growth, 0) << "the child failed";
  EXPECT_LT(growth, 20 * 1024) << "KiB above the same process without the statement";
}

// A FROM clause of up to 64 tables is joined as SQLite joins it; more are refused at once with an error that
// names the limit, as SQLite refuses them, in commas and in JOINs.
TEST_F(JoinChainRun, AFromClauseOfMoreThanSixtyFourTablesIsRefusedAsSqliteRefusesIt) {
  Fill(u"T1", ChainRows(1));
  TSqlite lite;
  lite.Fill("T1", ChainRows(1));
  for (const bool joins : {false, true})
    for (const int32_t k : {64, 65, 300}) {
      std::string from = " FROM T1 a1", where;
      for (int32_t i = 2; i <= k; ++i) {
        const std::string a = "a" + std::to_string(i), equality = "a1.ID = " + a + ".ID";
        if (joins) from += " JOIN T1 " + a + " ON " + equality;
        else (from += ", T1 " + a), where += (where.empty() ? " WHERE " : " AND ") + equality;
      }
      const std::string sql = "SELECT COUNT(*)" + from + where;
      SCOPED_TRACE(std::to_string(k) + (joins ? " tables in JOINs" : " tables in commas"));
      if (k <= MaxJoinedTables) {
        ExpectSqliteRows(lite, sql, false);
        EXPECT_EQ(Run(U(sql)), std::vector<std::string>{"10"});
        continue;
      }
      EXPECT_FALSE(lite.Refusal(sql).empty());
      const EVDBException e = CaughtVDB([&] { Run(U(sql)); });
      EXPECT_EQ(e.NativeError(), 30064);
      EXPECT_NE(Utf16ToUtf8(e.Message()).find("(limit 64)"), std::string::npos) << Utf16ToUtf8(e.Message());
    }
}
#endif

// A join names its inputs' equal columns apart (B's ID is the join's ID_1): an unqualified name that only a
// later item has, ID_1 of C, means C's column when WHERE or ON is taken apart into join pairs, joins are
// ordered and conditions are pushed down, and in the select list, GROUP BY, HAVING and ORDER BY; never the renamed
// column of the join.
TEST_F(JoinChainRun, AnUnqualifiedNameMeansTheItemThatHasItNotAJoinsRenamedColumn) {
  CreateTable(u"A", {{u"ID"}, {u"K"}});
  CreateTable(u"B", {{u"ID"}, {u"V"}});
  CreateTable(u"C", {{u"ID_1"}, {u"W"}});
  PutInts(u"A", {{1, 1}, {2, 2}});
  PutInts(u"B", {{7, 1}, {8, 2}});
  PutInts(u"C", {{1, 100}, {9, 900}});
  const std::vector<std::string> first{"1|7|100"};
  const std::vector<std::pair<const char16_t*, std::vector<std::string>>> cases = {
      {u"SELECT A.ID, B.ID, W FROM A JOIN B ON A.K = B.V, C WHERE ID_1 > 5", {"1|7|900", "2|8|900"}},
      {u"SELECT A.ID, B.ID, W FROM A JOIN B ON A.K = B.V, C WHERE ID_1 IN (1, 7)", {"1|7|100", "2|8|100"}},
      {u"SELECT A.ID, B.ID, W FROM A JOIN B ON A.K = B.V, C WHERE ID_1 = A.K", first},
      {u"SELECT A.ID, B.ID, W FROM A JOIN B ON A.K = B.V, C WHERE A.K = ID_1", first},
      {u"SELECT A.ID, B.ID, W FROM C, A JOIN B ON A.K = B.V WHERE ID_1 = A.K", first},
      {u"SELECT A.ID, B.ID, W FROM A, B, C WHERE A.K = B.V AND ID_1 = A.K", first},
      {u"SELECT A.ID, B.ID, W FROM A, C, B WHERE A.K = B.V AND ID_1 = K", first},
      {u"SELECT A.ID, B.ID, W FROM A JOIN B ON A.K = B.V JOIN C ON ID_1 = A.K", first},
      {u"SELECT A.ID, B.ID, W FROM A JOIN B ON A.K = B.V JOIN C ON ID_1 > 5", {"1|7|900", "2|8|900"}},
      {u"SELECT A.ID, B.ID, W FROM A JOIN B ON A.K = B.V LEFT JOIN C ON ID_1 = A.K", {"1|7|100", "2|8|NULL"}},
      {u"SELECT A.ID, B.ID, ID_1 FROM A JOIN B ON A.K = B.V, C WHERE W = 100", {"1|7|1", "2|8|1"}},
      {u"SELECT A.ID + ID_1 FROM A JOIN B ON A.K = B.V, C", {"10", "11", "2", "3"}},
      {u"SELECT ID_1, COUNT(*) FROM A JOIN B ON A.K = B.V, C GROUP BY ID_1", {"1|2", "9|2"}},
      {u"SELECT W FROM A JOIN B ON A.K = B.V, C GROUP BY W HAVING MAX(ID_1) > 5", {"900"}},
  };
  EXPECT_EQ(Run(u"SELECT A.ID, B.ID, W FROM A JOIN B ON A.K = B.V, C ORDER BY ID_1 DESC, B.ID"),
            (std::vector<std::string>{"1|7|900", "2|8|900", "1|7|100", "2|8|100"}));
  ExpectRows(cases);
}

// The name a join gives a column to tell it apart (B's ID as ID_1) is no name of the statement's FROM items,
// nor of an enclosing statement's: an unqualified ID_1 means the column of the one item that has it, a FROM
// subquery without a name too, or the enclosing row's, and where none has it, it is refused. A table's own
// column of that name is kept for the rows above, whatever else the join calls ID_1, and ORDER BY under "*"
// sorts by it.
TEST_F(JoinChainRun, ANameAJoinToldApartAnswersToNoNameOfTheStatement) {
  CreateTable(u"A", {{u"ID"}, {u"K"}});
  CreateTable(u"B", {{u"ID"}, {u"V"}});
  CreateTable(u"C", {{u"ID_1"}, {u"W"}});
  CreateTable(u"D", {{u"ID"}, {u"K"}, {u"ID_1"}});
  PutInts(u"A", {{1, 1}, {2, 2}});
  PutInts(u"B", {{7, 1}, {8, 2}});
  PutInts(u"C", {{1, 100}, {9, 900}});
  PutInts(u"D", {{5, 2, 50}, {6, 3, 60}});
  const std::vector<std::string> both{"100", "900"}, nine{"900", "900"};
  const std::vector<std::pair<const char16_t*, std::vector<std::string>>> cases = {
      // A FROM subquery without a name, beside a join and in one.
      {u"SELECT W FROM A JOIN B ON A.K = B.V, (SELECT ID_1, W FROM C) WHERE ID_1 > 5", nine},
      {u"SELECT ID_1 FROM A JOIN B ON A.K = B.V, (SELECT ID_1, W FROM C) ORDER BY ID_1", {"1", "1", "9", "9"}},
      {u"SELECT W FROM A JOIN B ON A.K = B.V, (SELECT ID_1, W FROM C) WHERE ID_1 = A.K", {"100"}},
      {u"SELECT W FROM A, B, (SELECT ID_1, W FROM C) WHERE A.K = B.V AND ID_1 = A.K", {"100"}},
      {u"SELECT W FROM A JOIN B ON A.K = B.V JOIN (SELECT ID_1, W FROM C) ON ID_1 = A.K", {"100"}},
      {u"SELECT COUNT(*) FROM A JOIN B USING (ID), (SELECT ID_1, W FROM C) WHERE ID_1 > 5", {"0"}},
      {u"SELECT COUNT(*) FROM A JOIN B ON A.K = B.V, (SELECT ID_1 FROM C) GROUP BY ID_1", {"2", "2"}},
      // No FROM item has it.
      {u"SELECT ID_1 FROM A JOIN B ON A.K = B.V", {"error 10305"}},
      {u"SELECT A.ID FROM A JOIN B ON A.K = B.V WHERE ID_1 = 7", {"error 10305"}},
      // The enclosing statement's, through a subquery's own join, in WHERE and in the select list.
      {u"SELECT W FROM C WHERE EXISTS (SELECT 1 FROM A JOIN B ON A.K = B.V WHERE ID_1 = 9)", {"900"}},
      {u"SELECT W FROM C WHERE (SELECT COUNT(*) FROM A X JOIN B Y ON X.K = Y.V WHERE ID_1 = X.K) > 0", {"100"}},
      {u"SELECT W FROM C WHERE ID_1 IN (SELECT ID_1 FROM A JOIN B ON A.K = B.V)", both},
      {u"SELECT W FROM C WHERE W IN (SELECT W FROM A)", both},
      // D's own ID_1, which the join beside A calls ID_12, read above a join that keeps its rows.
      {u"SELECT D.ID_1 FROM A JOIN D ON D.K = 2 LEFT JOIN B ON D.K = 1", {"50", "50"}},
      {u"SELECT ID_1 FROM A JOIN D ON D.K = 2 FULL JOIN B ON ID_1 = 1", {"50", "50", "NULL", "NULL"}},
  };
  ExpectRows(cases);
  // Under "*", ORDER BY names a returned column by the column's own name, the first that has it, before the
  // name a join told a column apart by.
  const std::vector<std::string> byC{"1|1|7|1|9|900", "2|2|8|2|9|900", "1|1|7|1|1|100", "2|2|8|2|1|100"};
  EXPECT_EQ(Run(u"SELECT * FROM A JOIN B ON A.K = B.V, C ORDER BY ID_1 DESC, A.ID"), byC);
  EXPECT_EQ(Run(u"SELECT * FROM A JOIN B ON A.K = B.V, (SELECT * FROM C) ORDER BY ID_1 DESC, A.ID"), byC);
  EXPECT_EQ(Run(u"SELECT * FROM A JOIN B ON A.K = B.V ORDER BY ID DESC"), (std::vector<std::string>{"2|2|8|2", "1|1|7|1"}));
  EXPECT_EQ(Run(u"SELECT * FROM A JOIN B ON A.K = B.V ORDER BY ID_1 DESC"), (std::vector<std::string>{"2|2|8|2", "1|1|7|1"}));
  // A DELETE so chosen removes the rows the enclosing name picks, and only those.
  Execute(u"DELETE FROM C WHERE EXISTS (SELECT 1 FROM A JOIN B ON A.K = B.V WHERE ID_1 = 9)");
  EXPECT_EQ(Sorted(Run(u"SELECT ID_1, W FROM C")), std::vector<std::string>{"1|100"});
}

// A name is never bound by the order of the FROM items: a join's ON in a subquery does not read a column that
// only a comma item of its own statement has (the join cannot read that item) from the first enclosing item
// that has one, whichever order the enclosing items come in, nor from the comma item: it is refused as at the
// top level, for inner and outer joins alike. Without the comma item, two enclosing items refuse it.
TEST_F(JoinChainRun, AnOnReadsNoEnclosingColumnByTheOrderOfTheFromItems) {
  CreateTable(u"W1", {{u"ID"}, {u"ID_1"}});
  CreateTable(u"X", {{u"ID"}, {u"K"}});
  CreateTable(u"Z", {{u"ID"}, {u"V"}});
  CreateTable(u"Y", {{u"ID"}, {u"ID_1"}});
  CreateTable(u"Y2", {{u"ID"}, {u"ID_1"}});
  PutInts(u"W1", {{1, 1}, {2, 5}});
  PutInts(u"X", {{1, 1}, {2, 2}, {3, 3}});
  PutInts(u"Z", {{1, 1}, {2, 2}});
  PutInts(u"Y", {{1, 1}, {2, 2}, {3, 3}});
  PutInts(u"Y2", {{1, 3}, {2, 2}, {3, 1}});
  ExpectRows({
      {u"SELECT A.ID, B.ID FROM Y A, Y2 B WHERE EXISTS (SELECT 1 FROM W1, X P1 LEFT JOIN Z Q ON ID_1 = P1.K WHERE "
       u"Q.ID = 2 AND W1.ID = 2)",
       {"error 20270"}},
      {u"SELECT A.ID, B.ID FROM Y2 B, Y A WHERE EXISTS (SELECT 1 FROM W1, X P1 LEFT JOIN Z Q ON ID_1 = P1.K WHERE "
       u"Q.ID = 2 AND W1.ID = 2)",
       {"error 20270"}},
      {u"SELECT A.ID FROM Y A WHERE EXISTS (SELECT 1 FROM W1, X P1 LEFT JOIN Z Q ON ID_1 = P1.K WHERE Q.ID = A.ID)",
       {"error 20270"}},
      {u"SELECT A.ID FROM Y A, Y2 B WHERE EXISTS (SELECT 1 FROM X P1 LEFT JOIN Z Q ON ID_1 = P1.K WHERE Q.ID = A.ID)",
       {"error 10404"}},
      {u"SELECT A.ID FROM Y A WHERE EXISTS (SELECT 1 FROM W1, X P1 JOIN Z Q ON ID_1 = P1.K WHERE Q.ID = 2)",
       {"error 20270"}},
      {u"SELECT A.ID FROM Y A WHERE EXISTS (SELECT 1 FROM W1, X P1 LEFT JOIN Z Q ON W1.ID_1 = P1.K WHERE Q.ID = 1)",
       {"error 20270"}},
  });
  // An ON inside parentheses sees the items written there, whatever the other FROM items have; without the
  // parentheses the comma items before the join are on its left, and a name two have is refused. Parentheses
  // that begin the list they stand in bound nothing: the ON in them sees Y beside them, which has ID too.
  CreateTable(u"WB", {{u"ID_1"}, {u"V"}});
  PutInts(u"WB", {{1, 1}, {2, 5}});
  ExpectRows({
      {u"SELECT COUNT(*) FROM X, (Z D2 JOIN WB P3 ON ID < ID_1)", {"3"}},
      {u"SELECT COUNT(*) FROM X, (Z D2 LEFT JOIN WB P3 ON ID < ID_1)", {"6"}},
      {u"SELECT COUNT(*) FROM X, ((Z D2 JOIN WB P3 ON ID < ID_1) JOIN Y ON Y.ID = D2.ID)", {"error 10404"}},
      {u"SELECT COUNT(*) FROM X, (Y JOIN (Z D2 JOIN WB P3 ON ID < ID_1) ON Y.ID = D2.ID)", {"3"}},
      {u"SELECT COUNT(*) FROM X, Z D2 JOIN WB P3 ON ID < ID_1", {"error 10404"}},
      {u"SELECT COUNT(*) FROM X, (Z D2 JOIN W1 P3 ON ID < ID_1)", {"error 10404"}},
  });
}

// ORDER BY finds a returned column by the name its header shows: the second of two IDs, shown as ID_1, and
// beside a "t.*" item the first returned column a name shows, as "*" does; a name no header shows that two
// FROM items have is refused.
TEST_F(JoinChainRun, OrderByFindsAReturnedColumnByItsHeader) {
  CreateTable(u"U", {{u"ID"}, {u"K"}});
  CreateTable(u"X", {{u"ID"}, {u"K"}});
  PutInts(u"U", {{1, 30}, {2, 20}, {3, 10}});
  PutInts(u"X", {{3, 30}, {2, 20}, {1, 10}});
  const std::vector<std::string> byU{"1|30|3", "2|20|2", "3|10|1"};
  EXPECT_EQ(Run(u"SELECT U.ID, X.ID FROM U JOIN X ON U.K = X.K ORDER BY ID_1"),
            (std::vector<std::string>{"3|1", "2|2", "1|3"}));
  EXPECT_EQ(Run(u"SELECT U.ID, X.ID FROM U JOIN X ON U.K = X.K ORDER BY ID_1 DESC"),
            (std::vector<std::string>{"1|3", "2|2", "3|1"}));
  EXPECT_EQ(Run(u"SELECT U.*, X.ID FROM U JOIN X ON U.K = X.K ORDER BY ID"), byU);
  EXPECT_EQ(Run(u"SELECT * FROM U JOIN X ON U.K = X.K ORDER BY ID"),
            (std::vector<std::string>{"1|30|3|30", "2|20|2|20", "3|10|1|10"}));
  EXPECT_EQ(Run(u"SELECT U.*, X.K FROM U JOIN X ON U.K = X.K ORDER BY K DESC"),
            (std::vector<std::string>{"1|30|30", "2|20|20", "3|10|10"}));
  ExpectRows({{u"SELECT U.ID, X.ID FROM U JOIN X ON U.K = X.K ORDER BY ID", {"error 10404"}}});
}
