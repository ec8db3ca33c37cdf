// Random statements on random tables, run by the SQL processor on a database file and by SQLite over the same
// rows; the rows must be the same set. The generator (SQLQueryGenerator.h) writes down where the dialects
// knowingly differ. Every fault this found stays below as a row of the regression table, reduced to the
// statement that shows it.
// A run by hand: QZR_SQL_DIFF_SEED=<n> QZR_SQL_DIFF_COUNT=<queries> test_engine_access_sql_differential
//   --gtest_filter='SQLDifferential.*'; mismatches are printed with their seed, schema and statement.
#include "tests/engine/access/sql/SQLQueryGenerator.h"
#include "tests/engine/access/stmt/SQLRunSupport.h"

#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/access/stmt/VDBSQLCursorCommand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifdef QZR_HAVE_SQLITE

using namespace qzr;
using namespace qzrtest;

namespace {

[[maybe_unused]] ::testing::Environment* const gAccessLayer =
    ::testing::AddGlobalTestEnvironment(new TAccessLayerEnvironment);

std::string Number(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(int64_t(d));
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", d);
  return text;
}

// Whether our error is the refusal of a name two inputs answer to (10405: the second column of an equality).
bool RefusedAsAmbiguous(const std::string& ourError) {
  return ourError.find("Native error: 10404") != std::string::npos ||
         ourError.find("Native error: 10405") != std::string::npos;
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// A number of up to 128 bits in decimal, as a statement writes it.
std::string DecimalText(__int128 v) {
  std::string t;
  const bool negative = v < 0;
  unsigned __int128 u = negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  do t.insert(t.begin(), char('0' + int(u % 10))); while ((u /= 10) != 0);
  return negative ? "-" + t : t;
}

std::string SchemaText(const TGenSchema& schema) {
  std::string text;
  for (const auto& [ours, theirs] : schema.Statements()) text += "  " + ours + ";\n";
  return text;
}

class SQLDifferential : public SQLRun {
protected:
  void SetUp() override {
    SQLRun::SetUp();
    Lite_("PRAGMA case_sensitive_like = ON");
  }

  void Load(const std::vector<std::pair<std::string, std::string>>& statements) {
    for (const auto& [ours, theirs] : statements) {
      try {
        Run(Utf8ToUtf16(ours));
      } catch (const Exception& e) {
        ADD_FAILURE() << ours << ": " << Utf16ToUtf8(e.Message());
      }
      Lite_(theirs);
    }
  }
  void Drop(const TGenSchema& schema) {
    for (const TGenTable& t : schema.Tables) {
      Run(Utf8ToUtf16("DROP TABLE " + t.Name));
      Lite_("DROP TABLE " + t.Name);
    }
  }

  // The rows of a query, sorted; an error's message in place of rows.
  std::vector<std::string> Ours(const std::string& sql, std::string& error) {
    std::vector<std::string> rows;
    try {
      Processor = std::make_unique<TVDBSQLProcessor>(&Query);
      Processor->FRequestLive = false;
      Processor->SetSQLText(Utf8ToUtf16(sql));
      Processor->ExecuteStatements();
      auto* command = dynamic_cast<TVDBSQLCursorCommand*>(Processor->Statement());
      if (!command || !command->FTree) {
        error = "no rows";
        return rows;
      }
      TVDBAO& tree = *command->FTree;
      const int32_t columns = int32_t(tree.FVisibleFields.size());
      for (tree.First(); !tree.Eof(); tree.Next()) {
        std::string row;
        for (int32_t i = 0; i < columns; ++i) {
          TVDBVariant v;
          tree.GetFieldValue(v, tree.VisibleToLinkIndex(i), false);
          row += (i ? "|" : "") + (v.IsNull() ? std::string("NULL")
                                   : v.IsNumeric() ? Number(v.GetAsDouble())
                                                   : Utf16ToUtf8(v.GetAsWideString()));
        }
        rows.push_back(row);
      }
    } catch (const Exception& e) {
      error = Utf16ToUtf8(e.Message());
    }
    Processor.reset();
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<std::string> Theirs(const std::string& sql, std::string& error) {
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(Lite, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(Lite);
      return rows;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        std::string cell;
        switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL: cell = "NULL"; break;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: cell = Number(sqlite3_column_double(st, i)); break;
        default: cell = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        }
        row += (i ? "|" : "") + cell;
      }
      rows.push_back(row);
    }
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(Lite);
    sqlite3_finalize(st);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The message a change fails with on each engine; empty when it ran.
  std::string OurChangeError(const std::string& sql) {
    try {
      Run(Utf8ToUtf16(sql));
    } catch (const Exception& e) {
      return Utf16ToUtf8(e.Message());
    }
    return std::string();
  }
  std::string TheirChangeError(const std::string& sql) {
    char* liteError = nullptr;
    const bool failed = sqlite3_exec(Lite, sql.c_str(), nullptr, nullptr, &liteError) != SQLITE_OK;
    std::string error = failed ? (liteError ? liteError : "failed") : "";
    sqlite3_free(liteError);
    return error;
  }

  // Runs a text of a table of cases on both engines, giving the message each refuses it with (empty when it
  // ran); answers whether it is a change (anything but a SELECT).
  bool RunOnBoth(const std::string& sql, std::string& ourError, std::string& theirError) {
    const bool change = sql.rfind("SELECT", 0) != 0;
    if (change) {
      theirError = TheirChangeError(sql);
      ourError = OurChangeError(sql);
    } else {
      Theirs(sql, theirError);
      Ours(sql, ourError);
    }
    return change;
  }
  // Both engines ran the text alike: the same rows, or for a change the same rows left in the table changed.
  void ExpectRanAlike(const std::string& sql, bool change, const std::string& changed, const std::string& ourError,
                      const std::string& theirError) {
    EXPECT_EQ(theirError, "");
    EXPECT_EQ(ourError, "");
    const std::string all = "SELECT * FROM " + changed;
    EXPECT_EQ(change ? Differs({all, all}) : Differs({sql, sql}), "");
  }

  // Makes the tables e, t and u of the tables of enclosing names on both engines, then runs each text over an
  // empty e and over e holding the rows given, put back before each text.
  void OverEmptyAndFullE(const std::string& rows, const std::vector<const char*>& texts,
                         const std::function<void(const std::string&)>& run) {
    for (const char* sql : {"CREATE TABLE e (a INTEGER, k INTEGER)", "CREATE TABLE t (b INTEGER, k INTEGER)",
                            "CREATE TABLE u (c INTEGER, k INTEGER)", "INSERT INTO t VALUES (1, 1), (5, 2)",
                            "INSERT INTO u VALUES (2, 1), (3, 3)"}) {
      Run(Utf8ToUtf16(sql));
      Lite_(sql);
    }
    for (const std::string& fill : {std::string(), "INSERT INTO e VALUES " + rows}) {
      SCOPED_TRACE(fill.empty() ? "e is empty" : "e has rows");
      for (const char* text : texts) {
        SCOPED_TRACE(text);
        for (const std::string& s : {std::string("DELETE FROM e"), fill}) {
          if (s.empty()) continue;
          Run(Utf8ToUtf16(s));
          Lite_(s);
        }
        run(text);
      }
    }
  }

  // Empty when both engines give the same rows; else what differs.
  std::string Differs(const TGenQuery& q) {
    std::string ourError, theirError;
    const std::vector<std::string> theirs = Theirs(q.Theirs, theirError);
    if (!theirError.empty()) return "SQLite refused: " + theirError;
    const std::vector<std::string> ours = Ours(q.Ours, ourError);
    if (!ourError.empty()) return "error: " + ourError;
    if (ours == theirs) return std::string();
    std::string text = "rows differ:\n ours:";
    for (size_t i = 0; i < ours.size() && i < 12; ++i) text += " [" + ours[i] + "]";
    text += "\n SQLite:";
    for (size_t i = 0; i < theirs.size() && i < 12; ++i) text += " [" + theirs[i] + "]";
    return text + "\n (" + std::to_string(ours.size()) + " against " + std::to_string(theirs.size()) + " rows)";
  }

  // Runs count statements, ten to each random schema, which is loaded on both engines and dropped after;
  // step runs one, given the schema's generator and a random source of its own, and answers what differs
  // (the statement and the problem) or nothing. Answers the statements that differed; the rest of a schema
  // is left after one, its tables may differ from there on.
  uint64_t StatementsThatDiffer(
      uint64_t seed, uint64_t count,
      const std::function<std::string(TSqlGenerator&, const TGenSchema&, std::mt19937_64&)>& step) {
    const uint64_t perSchema = 10;
    uint64_t mismatches = 0;
    for (uint64_t done = 0, round = 0; done < count; ++round) {
      TSqlGenerator generator(seed * 1000003u + round);
      const TGenSchema schema = generator.MakeSchema();
      Load(schema.Statements());
      std::mt19937_64 random(seed + round);
      for (uint64_t i = 0; i < perSchema && done < count; ++i, ++done) {
        const std::string problem = step(generator, schema, random);
        if (problem.empty()) continue;
        if (++mismatches <= 20)
          ADD_FAILURE() << "seed " << seed << " round " << round << "\n" << SchemaText(schema) << problem;
        break;
      }
      Drop(schema);
    }
    return mismatches;
  }

  // Runs count changes that make gives (the table it changes in its argument) on both engines; after each,
  // the table changed must hold SQLite's rows. Answers the changes that did not.
  uint64_t ChangesThatDiffer(uint64_t seed, uint64_t count,
                             const std::function<TGenQuery(TSqlGenerator&, std::string&)>& make) {
    return StatementsThatDiffer(seed, count, [&](TSqlGenerator& generator, const TGenSchema&, std::mt19937_64&) {
      std::string table;
      const TGenQuery q = make(generator, table);
      const std::string theirs = q.Theirs.empty() ? q.Ours : q.Theirs;
      std::string problem;
      char* liteError = nullptr;
      if (sqlite3_exec(Lite, theirs.c_str(), nullptr, nullptr, &liteError) != SQLITE_OK) {
        problem = std::string("SQLite refused: ") + (liteError ? liteError : "");
        sqlite3_free(liteError);
      } else {
        try {
          Run(Utf8ToUtf16(q.Ours));
          problem = Differs({"SELECT * FROM " + table, "SELECT * FROM " + table});
        } catch (const Exception& e) {
          problem = "error: " + Utf16ToUtf8(e.Message());
        }
      }
      if (problem.empty()) return problem;
      return "  " + q.Ours + (theirs != q.Ours ? "\n  SQLite: " + theirs : std::string()) + "\n " + problem;
    });
  }
};

// Random schemas, a batch of statements on each. The fixed seed keeps CI's run short and the same.
TEST_F(SQLDifferential, RandomStatementsAnswerAsSQLite) {
  const uint64_t seed = EnvNumber("QZR_SQL_DIFF_SEED", 20261214);
  const uint64_t count = EnvNumber("QZR_SQL_DIFF_COUNT", 160);
  const uint64_t perSchema = 40;
  uint64_t mismatches = 0;
  std::map<std::string, int> kinds;
  for (uint64_t done = 0, round = 0; done < count; ++round) {
    TSqlGenerator generator(seed * 1000003u + round);
    const TGenSchema schema = generator.MakeSchema();
    Load(schema.Statements());
    for (uint64_t i = 0; i < perSchema && done < count; ++i, ++done) {
      const TGenQuery q = generator.MakeQuery();
      const std::string diff = Differs(q);
      if (diff.empty()) continue;
      ++mismatches;
      ++kinds[diff.substr(0, diff.find_first_of(":\n"))];
      if (mismatches <= 20)
        ADD_FAILURE() << "seed " << seed << " round " << round << "\n" << SchemaText(schema) << "  " << q.Ours
                      << "\n  SQLite: " << q.Theirs << "\n " << diff;
    }
    Drop(schema);
  }
  for (const auto& [kind, n] : kinds) std::printf("%s: %d\n", kind.c_str(), n);
  EXPECT_EQ(mismatches, 0u) << "of " << count << " statements, seed " << seed;
}

// Random UPDATE and DELETE statements whose rows are chosen or computed through names an alias or a FROM
// subquery hides; after each, the table changed holds the rows SQLite's holds.
TEST_F(SQLDifferential, RandomChangesLeaveTheRowsSQLiteLeaves) {
  const uint64_t seed = EnvNumber("QZR_SQL_DIFF_SEED", 20261215);
  const uint64_t count = EnvNumber("QZR_SQL_DIFF_COUNT", 160) / 2;
  const uint64_t mismatches =
      ChangesThatDiffer(seed, count, [](TSqlGenerator& g, std::string& table) { return g.MakeChange(table); });
  EXPECT_EQ(mismatches, 0u) << "of " << count << " changes, seed " << seed;
}

// Random UPDATE and DELETE statements whose SET and WHERE hold subqueries over joins of two and three
// tables, correlated with the row changed and filtered on one side: each subquery answers per row as it
// does in a SELECT, so the table changed holds the rows SQLite's holds.
TEST_F(SQLDifferential, RandomJoinedChangesLeaveTheRowsSQLiteLeaves) {
  const uint64_t seed = EnvNumber("QZR_SQL_DIFF_SEED", 20261216);
  const uint64_t count = EnvNumber("QZR_SQL_DIFF_COUNT", 160) / 3;
  const uint64_t mismatches =
      ChangesThatDiffer(seed, count, [](TSqlGenerator& g, std::string& table) { return g.MakeJoinedChange(table); });
  EXPECT_EQ(mismatches, 0u) << "of " << count << " changes, seed " << seed;
}

// Random statements over a table read twice (or under an alias another item has) whose names two inputs
// answer to, in FROM, in ON (and in a subquery there), in ORDER BY and from a nested subquery, as queries and
// inside DELETE: both engines refuse each, and no table changes; the same statements with the names made
// plain (qualified, or made one by USING) answer as SQLite, and so does a subquery's LEFT JOIN whose ON reads
// the enclosing row.
TEST_F(SQLDifferential, RandomNamesTwoInputsAnswerToAreRefused) {
  const uint64_t seed = EnvNumber("QZR_SQL_DIFF_SEED", 20261218);
  const uint64_t count = EnvNumber("QZR_SQL_DIFF_COUNT", 160) / 2;
  const uint64_t mismatches = StatementsThatDiffer(seed, count, [&](TSqlGenerator&, const TGenSchema& schema,
                                                                    std::mt19937_64& random) -> std::string {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const TGenTable& t = schema.Tables[size_t(pick(0, int(schema.Tables.size()) - 1))];
    const TGenTable& o = schema.Tables[size_t(pick(0, int(schema.Tables.size()) - 1))];
    if (&o == &t) return std::string();
    const std::string k = t.Columns[0].Name, c = t.Columns[size_t(pick(0, int(t.Columns.size()) - 1))].Name;
    const std::string ok = o.Columns[0].Name, n = std::to_string(pick(-3, 9));
    const std::string join = pick(0, 1) ? " JOIN " : " LEFT JOIN ";
    // The two reads of t that the refused form leaves apart and the answered one joins on k, naming the
    // column by p or q, or by itself where USING makes the two one.
    const bool merged = pick(0, 1) == 1;
    const std::string both = merged ? " p JOIN " + t.Name + " q USING (" + k + ")" : " p, " + t.Name + " q";
    const std::string plain = merged ? k : "q." + k, joined = merged ? "" : " AND p." + k + " = q." + k;
    // The refused form, and the one that names what it means.
    std::string refused, answered;
    int code = 10404;
    switch (pick(0, 8)) {
    case 0:
      refused = "SELECT x." + c + " FROM " + t.Name + " x, " + o.Name + " y, " + t.Name + " x";
      answered = "SELECT x." + c + " FROM " + t.Name + " x, " + o.Name + " y, " + t.Name + " z";
      code = 20271;
      break;
    case 1:
      refused = "SELECT " + t.Name + "." + c + " FROM " + t.Name + join + t.Name + " ON " + t.Name + "." + k + " = " + n;
      answered = "SELECT " + t.Name + "." + c + " FROM " + t.Name + join + t.Name + " q ON q." + k + " = " + n;
      code = 20271;
      break;
    case 2:
      refused = "SELECT p." + c + " FROM " + t.Name + " p" + join + t.Name + " q ON " + k + " = " + n;
      answered = "SELECT p." + c + " FROM " + t.Name + " p" + join + t.Name + " q ON q." + k + " = " + n;
      break;
    case 3:
      refused = "SELECT p." + c + ", q." + k + " FROM " + t.Name + " p, " + t.Name + " q ORDER BY " + k;
      answered = "SELECT p." + c + ", q." + k + " AS " + k + " FROM " + t.Name + " p, " + t.Name + " q ORDER BY " + k;
      break;
    case 4:
      refused = "SELECT p." + c + " FROM " + t.Name + " p, " + t.Name + " q WHERE EXISTS (SELECT 1 FROM " + o.Name +
                " z WHERE z." + ok + " = " + k + ")";
      answered = "SELECT p." + c + " FROM " + t.Name + both + " WHERE EXISTS (SELECT 1 FROM " + o.Name + " z WHERE z." +
                 ok + " = " + plain + joined + ")";
      break;
    case 5:
      refused = "SELECT (SELECT COUNT(*) FROM " + o.Name + " z WHERE z." + ok + " < " + k + ") FROM " + t.Name +
                " p, " + t.Name + " q WHERE p." + k + " = q." + k;
      answered = "SELECT (SELECT COUNT(*) FROM " + o.Name + " z WHERE z." + ok + " < " + plain + ") FROM " + t.Name +
                 both + (merged ? "" : " WHERE p." + k + " = q." + k);
      break;
    case 6:
      refused = "SELECT " + ok + " FROM " + o.Name + " WHERE EXISTS (SELECT 1 FROM " + t.Name + " p, " + t.Name +
                " q WHERE p." + k + " = q." + k + " AND EXISTS (SELECT 1 FROM " + o.Name + " z WHERE z." + ok + " = " +
                k + "))";
      // The column USING makes one is also compared with the enclosing row's, an equality of no two sides.
      answered = "SELECT " + ok + " FROM " + o.Name + " WHERE EXISTS (SELECT 1 FROM " + t.Name + both + " WHERE " +
                 (merged ? (pick(0, 1) ? k + " = " + o.Name + "." + ok + " AND " : "") : "p." + k + " = q." + k + " AND ") +
                 "EXISTS (SELECT 1 FROM " + o.Name + " z WHERE z." + ok + " = " + plain + "))";
      break;
    case 7:
      // In a subquery of a join's ON, which reads the join's sides.
      refused = "SELECT p." + c + " FROM " + t.Name + " p" + join + t.Name + " q ON q." + k + " = (SELECT MAX(z." + ok +
                ") FROM " + o.Name + " z WHERE z." + ok + " <= " + k + ")";
      answered = "SELECT p." + c + ", q." + c + " FROM " + t.Name + " p" + join + t.Name + " q ON q." + k +
                 " = (SELECT MAX(z." + ok + ") FROM " + o.Name + " z WHERE z." + ok + " <= p." + k + ")";
      break;
    default:
      // A subquery's LEFT JOIN whose ON reads the enclosing row: the left rows that no right row matches for
      // that row are counted once each.
      refused = "SELECT y." + ok + " FROM " + o.Name + " y WHERE " + n + " < (SELECT COUNT(*) FROM " + t.Name +
                " p LEFT JOIN " + t.Name + " q ON " + k + " = y." + ok + ")";
      answered = "SELECT y." + ok + ", (SELECT COUNT(*) + 10 * COUNT(q." + k + ") FROM " + t.Name + " p LEFT JOIN " +
                 t.Name + " q ON q." + k + " = p." + k + " AND q." + k + " < y." + ok + ") FROM " + o.Name + " y";
      break;
    }
    // Half of them choose the rows a DELETE removes; the table is compared with SQLite's after it.
    const bool change = pick(0, 1) == 1;
    if (change) {
      refused = "DELETE FROM " + o.Name + " WHERE EXISTS (" + refused + ")";
      answered = "DELETE FROM " + o.Name + " WHERE " + ok + " > 2 AND EXISTS (" + answered + ")";
    }
    std::string problem;
    std::string ourError, theirError;
    Theirs(refused, theirError);
    if (change) ourError = OurChangeError(refused);
    else Ours(refused, ourError);
    if (theirError.find("ambiguous") == std::string::npos) problem = "SQLite did not refuse: " + theirError;
    else if (ourError.find("Native error: " + std::to_string(code)) == std::string::npos) problem = "ours: " + ourError;
    else if (change) problem = Differs({"SELECT * FROM " + o.Name, "SELECT * FROM " + o.Name});
    if (problem.empty() && change) {
      Lite_(answered);
      try {
        Run(Utf8ToUtf16(answered));
        problem = Differs({"SELECT * FROM " + o.Name, "SELECT * FROM " + o.Name});
      } catch (const Exception& e) {
        problem = "error: " + Utf16ToUtf8(e.Message());
      }
    } else if (problem.empty()) {
      problem = Differs({answered, answered});
    }
    if (problem.empty()) return problem;
    return "  " + refused + "\n  " + answered + "\n " + problem;
  });
  EXPECT_EQ(mismatches, 0u) << "of " << count << " statements, seed " << seed;
}

// Chains of three to five explicit JOINs of every kind over tables whose columns share their names, with comma
// items beside them and a full join that USING or NATURAL makes one column of (TJoinChainGenerator), as
// queries and inside changes of m: a name two inputs answer to is refused by both engines, and a change so
// refused leaves m as it was; every other statement answers as SQLite's, and leaves m as SQLite's.
TEST_F(SQLDifferential, RandomJoinChainsOfSharedNamesAnswerAsSQLite) {
  const uint64_t seed = EnvNumber("QZR_SQL_DIFF_SEED", 20261219);
  const uint64_t count = EnvNumber("QZR_SQL_DIFF_COUNT", 160) / 2;
  const uint64_t perSchema = 20;
  uint64_t mismatches = 0, refused = 0, answered = 0;
  for (uint64_t done = 0, round = 0; done < count; ++round) {
    TJoinChainGenerator generator(seed * 1000003u + round);
    const TGenSchema schema = generator.MakeSchema();
    const auto statements = schema.Statements();
    Load(statements);
    const std::string fillM = statements[1].first; // m's rows, put back after every change
    for (uint64_t i = 0; i < perSchema && done < count; ++i, ++done) {
      const bool change = i % 2 == 1;
      const std::string sql = change ? generator.MakeChange() : generator.MakeQuery();
      std::string theirError, ourError, problem;
      if (change) {
        theirError = TheirChangeError(sql);
        ourError = OurChangeError(sql);
      } else {
        Theirs(sql, theirError);
        if (theirError.empty()) problem = Differs({sql, sql});
        else Ours(sql, ourError);
      }
      const bool ambiguous = theirError.find("ambiguous") != std::string::npos;
      if (ambiguous) {
        ++refused;
        if (!RefusedAsAmbiguous(ourError))
          problem = "not refused: " + (ourError.empty() ? std::string("answered") : ourError);
      } else if (theirError.empty()) {
        ++answered;
        if (!ourError.empty()) problem = "error: " + ourError;
      }
      // A change SQLite refuses for another reason is not compared. m is made again after any but one both refused.
      if (problem.empty() && change && (ambiguous || theirError.empty()))
        problem = Differs({"SELECT * FROM m", "SELECT * FROM m"});
      if (change && !(ambiguous && !ourError.empty()))
        for (const std::string& s : {std::string("DELETE FROM m"), fillM}) {
          Run(Utf8ToUtf16(s));
          Lite_(s);
        }
      if (problem.empty()) continue;
      if (++mismatches <= 20)
        ADD_FAILURE() << "seed " << seed << " round " << round << "\n" << SchemaText(schema) << "  " << sql << "\n "
                      << problem;
    }
    Drop(schema);
  }
  EXPECT_EQ(mismatches, 0u) << "of " << count << " statements, seed " << seed;
  // Both kinds are met: names two inputs answer to, and names one does.
  EXPECT_GE(refused, count / 16);
  EXPECT_GE(answered, count / 16);
}

// Subqueries whose join's ON (inner or outer) names a column unqualified that only a comma item of the
// subquery's own FROM, before or after the join, or only items of the enclosing statement hold, beside a join
// written inside parentheses, as queries (by EXISTS and from the select list) and inside DELETE and UPDATE:
// where SQLite answers, the rows (and the table changed) are SQLite's; a name two items of the nearest
// statement holding it answer to is refused by both. An ON inside parentheses reads the items there and then
// the enclosing statements', past the comma item outside them, as SQLite does. One rule of this dialect stands
// where SQLite answers: an ON sees only its own join's inputs, so a name that only a comma item the ON could
// mean holds is refused (20270), where SQLite reads the comma item. Beside them, INSERT column lists that name
// a column twice are refused with 20273 and leave the table as it was.
TEST_F(SQLDifferential, RandomNamesOfCommaAndEnclosingItemsAnswerAsSQLite) {
  const uint64_t seed = EnvNumber("QZR_SQL_DIFF_SEED", 20261220);
  const uint64_t count = EnvNumber("QZR_SQL_DIFF_COUNT", 160) / 2;
  // Tables whose columns share names in every mix; r is the table DELETE changes.
  struct TTable {
    std::string Name;
    std::vector<std::string> Columns;
  };
  const std::vector<TTable> tables = {{"ta", {"id", "k"}},     {"tb", {"id", "id_1"}}, {"tc", {"k", "id_1"}},
                                      {"td", {"id"}},          {"te", {"id_1", "v"}},  {"tf", {"v", "k", "id"}}};
  const std::vector<std::string> names = {"id", "k", "id_1", "v"};
  auto holds = [](const TTable& t, const std::string& name) {
    return std::find(t.Columns.begin(), t.Columns.end(), name) != t.Columns.end();
  };
  const std::string fillR = "INSERT INTO r VALUES (1, 0), (2, 1), (3, 2), (4, 3), (5, NULL)";
  auto Restore = [&]() {
    for (const std::string& s : {std::string("DELETE FROM r"), fillR}) {
      Run(Utf8ToUtf16(s));
      Lite_(s);
    }
  };
  uint64_t mismatches = 0, answered = 0, ambiguous = 0, dialect = 0, repeats = 0, refusedOverEmpty = 0;
  std::map<std::string, int> dialectKinds;
  for (uint64_t done = 0, round = 0; done < count; ++round) {
    std::mt19937_64 random(seed * 1000003u + round);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto value = [&]() { return pick(0, 9) == 0 ? std::string("NULL") : std::to_string(pick(0, 5)); };
    std::vector<std::string> schema;
    std::set<std::string> empty; // the tables given no rows
    for (const TTable& t : tables) {
      std::string columns, rows;
      for (const std::string& c : t.Columns) columns += (columns.empty() ? "" : ", ") + c + " INTEGER";
      // A quarter of the tables have no rows: a text is refused over enclosing items without rows as over
      // items with rows, where no row runs the subquery.
      const int n = pick(0, 3) == 0 ? 0 : pick(1, 5);
      if (n == 0) empty.insert(t.Name);
      for (int r = n; r > 0; --r) {
        std::string row;
        for (size_t c = 0; c < t.Columns.size(); ++c) row += (c ? ", " : "") + value();
        rows += (rows.empty() ? "(" : ", (") + row + ")";
      }
      schema.push_back("CREATE TABLE " + t.Name + " (" + columns + ")");
      if (!rows.empty()) schema.push_back("INSERT INTO " + t.Name + " VALUES " + rows);
    }
    schema.push_back("CREATE TABLE r (id INTEGER, w INTEGER)");
    schema.push_back(fillR);
    // One row whose column no other table has: a statement over it between the subquery and the enclosing
    // items puts them two levels out.
    schema.push_back("CREATE TABLE tm (m INTEGER)");
    schema.push_back("INSERT INTO tm VALUES (1)");
    std::vector<std::pair<std::string, std::string>> load;
    for (const std::string& s : schema) load.emplace_back(s, s);
    Load(load);
    std::string schemaText;
    for (const std::string& s : schema) schemaText += "  " + s + ";\n";
    for (uint64_t i = 0; i < 10 && done < count; ++i, ++done) {
      auto table = [&]() -> const TTable& { return tables[size_t(pick(0, int(tables.size()) - 1))]; };
      std::string problem, sql;
      if (pick(0, 5) == 0) {
        // A column list that names a column twice, by VALUES or by a query.
        ++repeats;
        const TTable& t = table();
        std::vector<std::string> list = t.Columns;
        list.insert(list.begin() + pick(0, int(list.size())), list[size_t(pick(0, int(list.size()) - 1))]);
        std::string columns, values, selected;
        for (const std::string& c : list) {
          columns += (columns.empty() ? "" : ", ") + c;
          values += (values.empty() ? "" : ", ") + value();
          selected += (selected.empty() ? "" : ", ") + std::string("id");
        }
        sql = "INSERT INTO " + t.Name + " (" + columns + ") " +
              (pick(0, 1) ? "VALUES (" + values + ")" : "SELECT " + selected + " FROM r WHERE id > " + value());
        const std::string error = OurChangeError(sql);
        if (error.find("Native error: 20273") == std::string::npos)
          problem = "not refused with 20273: " + (error.empty() ? std::string("stored") : error);
        else
          problem = Differs({"SELECT * FROM " + t.Name, "SELECT * FROM " + t.Name});
      } else {
        // The subquery: p JOIN q ON <name> < p.<col> (inner, left, right or full), in parentheses or not, with a
        // comma item c before or after it or none, under one or two enclosing items; the statement asks it by
        // EXISTS, from its select list (now and then from a statement over tm in the select list, which reads
        // no enclosing row itself), or inside DELETE or UPDATE.
        const TTable &p = table(), &q = table(), &o1 = table();
        const bool withComma = pick(0, 2) != 0, commaFirst = pick(0, 3) != 0;
        const bool parenthesised = withComma && pick(0, 2) == 0;
        // Roads: 0 EXISTS, 1 the select list, 2 DELETE, 3 UPDATE (rarest: a refused UPDATE is tried again
        // after pauses before it fails).
        const int roads[] = {0, 0, 0, 1, 1, 2, 2, 3};
        int kind = pick(0, 5), road = roads[pick(0, 7)];
        // A join after a comma item is read onto the item after the comma, where SQLite joins it to everything
        // before it: for inner and left joins the rows are the same, for right and full joins they are not.
        if (kind >= 4 && withComma && commaFirst && !parenthesised) kind -= 2;
        const bool twoOuter = pick(0, 1) == 1, outer = kind >= 3, change = road >= 2;
        const TTable& c = table();
        const TTable& o2 = table();
        const std::string name = names[size_t(pick(0, int(names.size()) - 1))];
        const std::string& pc = p.Columns[size_t(pick(0, int(p.Columns.size()) - 1))];
        const std::string op = pick(0, 1) ? " = " : " < ";
        const char* const kinds[] = {"JOIN ", "JOIN ", "JOIN ", "LEFT JOIN ", "RIGHT JOIN ", "FULL JOIN "};
        // Now and then the name is qualified: by the comma item, the first enclosing item or an item nothing
        // answers to.
        const char* const qualifiers[] = {"", "", "", "", "c.", "o1.", "zz."};
        const std::string qualifier = qualifiers[pick(0, 6)];
        const std::string written = qualifier + name;
        const std::string join = "p " + std::string(kinds[kind]) + q.Name + " q ON " +
                                 (pick(0, 1) ? written + op + "p." + pc : "p." + pc + op + written);
        std::string from = p.Name + " " + join;
        if (parenthesised) from = "(" + from + ")";
        if (withComma) from = commaFirst ? c.Name + " c, " + from : from + ", " + c.Name + " c";
        const std::string sub = "SELECT 1 FROM " + from;
        const std::string enclosing = o1.Name + " o1" + (twoOuter ? ", " + o2.Name + " o2" : "");
        const std::string inner =
            "SELECT 1 FROM " + enclosing + " WHERE o1." + o1.Columns[0] + " = r.w AND EXISTS (" + sub + ")";
        sql = road == 0   ? "SELECT COUNT(*) FROM " + enclosing + " WHERE EXISTS (" + sub + ")"
              : road == 1 ? "SELECT (SELECT " + (pick(0, 1) ? "(SELECT COUNT(*) FROM " + from + ") FROM tm" : "COUNT(*) FROM " + from) +
                                ") FROM " + enclosing
              : road == 2 ? "DELETE FROM r WHERE EXISTS (" + inner + ")"
                          : "UPDATE r SET id = id + 10 WHERE EXISTS (" + inner + ")";
        // Parentheses that begin the FROM list bound nothing: the ON in them sees the comma item after them.
        const bool commaSeen = withComma && !(parenthesised && commaFirst);
        // Which items hold the name: the join's own sides, the comma item, the enclosing items.
        const int own = qualifier.empty() ? int(holds(p, name)) + int(holds(q, name)) : 0;
        const bool comma = commaSeen && holds(c, name) && (qualifier.empty() || qualifier == "c.");
        std::string ourError, theirError;
        if (change) {
          theirError = TheirChangeError(sql);
          ourError = OurChangeError(sql);
        } else {
          Theirs(sql, theirError);
          if (theirError.empty()) problem = Differs({sql, sql});
          else Ours(sql, ourError);
          if (problem.rfind("error: ", 0) == 0) ourError = problem.substr(7), problem.clear();
        }
        const bool ruleShape = comma && own == 0;
        const bool refusedByRule = !ourError.empty() && ruleShape;
        const bool ambiguousName = theirError.find("ambiguous") != std::string::npos;
        // A name nothing has, where the enclosing items (or the changed table's matching rows) may be none.
        if (!theirError.empty() && !ambiguousName && (empty.count(o1.Name) || (twoOuter && empty.count(o2.Name))))
          ++refusedOverEmpty;
        if (ambiguousName) {
          ++ambiguous;
          if (!RefusedAsAmbiguous(ourError) && !refusedByRule)
            problem = "not refused: " + (ourError.empty() ? std::string("answered") : ourError);
        } else if (theirError.empty() && refusedByRule) {
          ++dialect;
          ++dialectKinds[std::string(outer ? "outer join" : "inner join") + " ON naming a comma item's column: " +
                         ourError.substr(ourError.find("Native error"))];
          problem.clear();
        } else if (theirError.empty()) {
          ++answered;
          if (!ourError.empty()) problem = "error: " + ourError;
        } else if (ourError.empty()) {
          problem = "SQLite refused: " + theirError;
        }
        if (problem.empty() && change && (theirError.empty() || ambiguousName)) {
          if (!theirError.empty() || !ourError.empty()) {
            // Neither removed a row, or ours refused by rule where SQLite removed some: put SQLite's back.
            if (!ourError.empty() && theirError.empty()) Restore();
          }
          problem = Differs({"SELECT * FROM r", "SELECT * FROM r"});
        }
      }
      if (problem.empty()) continue;
      if (++mismatches <= 20)
        ADD_FAILURE() << "seed " << seed << " round " << round << "\n" << schemaText << "  " << sql << "\n " << problem;
    }
    for (const TTable& t : tables) {
      Run(Utf8ToUtf16("DROP TABLE " + t.Name));
      Lite_("DROP TABLE " + t.Name);
    }
    Run(u"DROP TABLE r");
    Lite_("DROP TABLE r");
    Run(u"DROP TABLE tm");
    Lite_("DROP TABLE tm");
  }
  for (const auto& [kind, n] : dialectKinds) std::printf("refused by rule, %s: %d\n", kind.c_str(), n);
  std::printf("answered %llu, ambiguous %llu, refused by rule %llu, repeated columns %llu, a name nothing has over "
              "enclosing items without rows %llu\n",
              (unsigned long long)answered, (unsigned long long)ambiguous, (unsigned long long)dialect,
              (unsigned long long)repeats, (unsigned long long)refusedOverEmpty);
  EXPECT_EQ(mismatches, 0u) << "of " << count << " statements, seed " << seed;
  EXPECT_GE(answered, count / 8);
  EXPECT_GE(ambiguous, count / 32);
  EXPECT_GT(refusedOverEmpty, 0u);
}

// Faults the random statements found, each reduced to the statement that shows it, with the rows SQLite
// gives for it (sorted, columns joined by "|").
struct TRegression {
  const char* Schema; // statements separated by ";"
  const char* Ours;
  const char* Theirs; // nil: the same text
  std::vector<std::string> Rows;
};

const TRegression Regressions[] = {
    // GROUP BY a qualified column groups by that column, not by the select list's alias of its name.
    {"CREATE TABLE t2 (col0 INTEGER); INSERT INTO t2 VALUES (1), (2), (3), (2)",
     "SELECT 95 AS col0 FROM t2 GROUP BY t2.col0", nullptr, {"95", "95", "95"}},
    // DISTINCT with ORDER BY a column not selected returns each distinct row once.
    {"CREATE TABLE t (id INTEGER, a INTEGER); INSERT INTO t VALUES (1, 20), (2, 10), (3, 20)",
     "SELECT DISTINCT a FROM t ORDER BY id", "SELECT DISTINCT a FROM t", {"10", "20"}},
    // A parenthesised group that a subquery only starts is a value expression with the subquery as an
    // operand, not the subquery with a stray parenthesis.
    {"CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (5)",
     "SELECT a FROM t WHERE a < ((SELECT MAX(a) FROM t) - 2)", nullptr, {"1", "2"}},
    {"CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (5)",
     "SELECT a, ((SELECT MIN(a) FROM t) + a) FROM t", nullptr, {"1|2", "2|3", "5|6"}},
    // A condition's operand that a subquery only starts goes on with the arithmetic after it, on either side
    // of the comparison.
    {"CREATE TABLE t (a INTEGER); CREATE TABLE t2 (b INTEGER); INSERT INTO t VALUES (1), (2), (5); "
     "INSERT INTO t2 VALUES (7), (45), (50)",
     "SELECT b FROM t2 WHERE (SELECT MAX(a) FROM t) + 40 > b", nullptr, {"7"}},
    {"CREATE TABLE t (a INTEGER); CREATE TABLE t2 (b INTEGER); INSERT INTO t VALUES (1), (2), (5); "
     "INSERT INTO t2 VALUES (7), (45), (50)",
     "SELECT b FROM t2 WHERE b >= (SELECT MIN(a) FROM t) * 45 AND (SELECT MAX(a) FROM t) - b < 0", nullptr,
     {"45", "50"}},
    // AVG over integers is a double, fraction and all, and an integral mean keeps its value.
    {"CREATE TABLE tab (col0 INTEGER, col1 INTEGER); INSERT INTO tab VALUES (1, 10), (7, 2), (7, 3), (9, 0)",
     "SELECT col0, AVG(col1) FROM tab GROUP BY col0", nullptr, {"1|10", "7|2.5", "9|0"}},
    // HAVING reads a plain column's alias as the column it names, as WHERE does, also where the alias is
    // another column's name; SQLite would read that other column, which GROUP BY does not name.
    {"CREATE TABLE tab (col0 INTEGER, col1 INTEGER); INSERT INTO tab VALUES (1, 10), (7, 2), (7, 3), (9, 0)",
     "SELECT col0 AS col1 FROM tab GROUP BY col0 HAVING col1 > 5",
     "SELECT col0 AS col1 FROM tab GROUP BY col0 HAVING col0 > 5", {"7", "9"}},
    // A table joined to itself: the same column selected twice under GROUP BY is one group column, by
    // whichever name it is read.
    {"CREATE TABLE t (id INTEGER, a INTEGER); INSERT INTO t VALUES (1, 10), (2, 10), (3, 20)",
     "SELECT y.a AS x0, y.a AS x1, COUNT(*) FROM t x, t y WHERE x.id = y.id GROUP BY y.a, y.a", nullptr,
     {"10|10|2", "20|20|1"}},
    // Once a FROM item has an alias, the table's own name reaches only the other items: the enclosing row in
    // a subquery, the other side of a join, the unaliased side under GROUP BY.
    {"CREATE TABLE u (id INTEGER, tid INTEGER, b INTEGER); INSERT INTO u VALUES (1, 1, 10), (2, 1, 20), (3, 2, 45)",
     "SELECT id FROM u WHERE b = (SELECT MAX(b) FROM u x WHERE x.tid = u.tid)", nullptr, {"2", "3"}},
    {"CREATE TABLE u (id INTEGER, tid INTEGER, b INTEGER); INSERT INTO u VALUES (1, 1, 10), (2, 1, 20), (3, 2, 45)",
     "SELECT u.id AS l, x.id AS r FROM u JOIN u x ON u.tid = x.tid", nullptr, {"1|1", "1|2", "2|1", "2|2", "3|3"}},
    {"CREATE TABLE tab0 (col0 INTEGER, col1 INTEGER); INSERT INTO tab0 VALUES (1, 5), (2, 6)",
     "SELECT tab0.col1 FROM tab0, tab0 AS cor0 GROUP BY tab0.col1", nullptr, {"5", "6"}},
    // A name two FROM items answer to is refused wherever it stands (ChangesAnswerAsSQLite); qualified, the
    // select list and GROUP BY read the item named.
    {"CREATE TABLE tab0 (col0 INTEGER, col1 INTEGER); INSERT INTO tab0 VALUES (1, 5), (2, 6)",
     "SELECT x.col1, COUNT(*) FROM tab0 x, tab0 y GROUP BY x.col1", nullptr, {"5|2", "6|2"}},
    // A FROM subquery shows its output names only: id is the subquery's second column, t's a.
    {"CREATE TABLE t (id INTEGER, a INTEGER); INSERT INTO t VALUES (1, 10), (2, 20), (3, 1)",
     "SELECT y FROM (SELECT id AS y, a AS id FROM t) q WHERE id = 1", nullptr, {"3"}},
    {"CREATE TABLE t (id INTEGER, a INTEGER); INSERT INTO t VALUES (1, 10), (2, 20), (3, 1)",
     "SELECT k FROM (SELECT a AS k FROM t) q WHERE k = 20", nullptr, {"20"}},
    // 0.0 and -0.0 are one value wherever equal values are made one, as = and GROUP BY take them.
    {"CREATE TABLE t (id INTEGER, d DOUBLE); INSERT INTO t VALUES (1, 0.0), (2, 0.0), (3, 0.0)",
     "SELECT DISTINCT d * (id - 2) FROM t", nullptr, {"0"}},
    {"CREATE TABLE t (id INTEGER, d DOUBLE); INSERT INTO t VALUES (1, 0.0), (2, 0.0)",
     "SELECT COUNT(*) FROM (SELECT d * (id - 2) AS z FROM t) q GROUP BY z", nullptr, {"2"}},
    // The smallest LARGEINT is written as a literal, alone and in a list.
    {"CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (1), (2)",
     "SELECT CAST(-9223372036854775808 AS VARCHAR(24)), CAST(-9223372036854775808 + id AS VARCHAR(24)) FROM t",
     nullptr, {"-9223372036854775808|-9223372036854775806", "-9223372036854775808|-9223372036854775807"}},
    {"CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (1), (2)",
     "SELECT id FROM t WHERE -9223372036854775808 IN (-9223372036854775808, id)", nullptr, {"1", "2"}},
    // A column item names the table's column, not an earlier item's alias of another column.
    {"CREATE TABLE t1 (a1 INTEGER, b1 INTEGER, c1 INTEGER); INSERT INTO t1 VALUES (1, 2, 3), (4, 5, 6)",
     "SELECT * FROM (SELECT c1 AS a1, a1 AS b1, b1 AS c1 FROM t1) q0 WHERE c1 = 2", nullptr, {"3|1|2"}},
};

// Changes whose subqueries read joins, FROM subqueries that read the enclosing row, and names two FROM items
// answer to, each beside SQLite on the same rows: the table afterwards holds SQLite's rows, or both refuse.
struct TChangeCase {
  const char* Statement;
  const char* Check; // the rows compared afterwards; nil: both engines must refuse the statement
  int Code = 10404;  // the code a refusal carries
};

const char* const ChangeSchema =
    "CREATE TABLE u (id INTEGER, tid INTEGER, c INTEGER, b INTEGER); INSERT INTO u VALUES (1, 1, 0, 0), (2, 1, 0, 0), "
    "(3, 2, 0, 0), (4, 2, 5, 5), (5, 3, 0, 0), (6, 1, 7, 0), (7, 9, 0, 0); CREATE TABLE v (id INTEGER, tid INTEGER); "
    "INSERT INTO v VALUES (1, 1), (2, 2), (3, 2); CREATE TABLE w (id INTEGER, wt INTEGER); INSERT INTO w VALUES (1, 2), "
    "(2, 1); CREATE TABLE x (id INTEGER, n INTEGER); CREATE TABLE y (id INTEGER, id_1 INTEGER); INSERT INTO y VALUES "
    "(1, 5), (2, 6)";

const TChangeCase ChangeCases[] = {
    // A subquery's column qualified by a table of its own join is that table's, not the changed row's
    // column of the same name.
    {"UPDATE u SET c = (SELECT COUNT(*) FROM v, w WHERE w.id = u.tid)", "SELECT id, c FROM u"},
    {"UPDATE u SET c = (SELECT MAX(v.id) FROM v, w WHERE v.tid = u.tid AND w.id = 1)", "SELECT id, c FROM u"},
    {"UPDATE u SET c = (SELECT MAX(v.id) FROM v JOIN w ON w.id = 1 WHERE v.tid = u.tid)", "SELECT id, c FROM u"},
    {"UPDATE u SET (c, b) = (SELECT COUNT(*), MAX(w.wt) FROM v, w WHERE v.tid = u.tid AND w.id = v.id)",
     "SELECT id, c, b FROM u"},
    // An unqualified name is the subquery's own table's before it is the changed row's.
    {"UPDATE u SET c = (SELECT COUNT(*) FROM w, v WHERE tid = 2 AND v.id = u.id)", "SELECT id, c FROM u"},
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM w, v WHERE tid = 2 AND v.id = u.id)", "SELECT id FROM u"},
    {"UPDATE u SET c = 1 WHERE (SELECT COUNT(*) FROM v, w WHERE w.id = u.tid AND v.tid = w.wt) > 0",
     "SELECT id, c FROM u"},
    {"INSERT INTO x SELECT id, (SELECT COUNT(*) FROM v, w WHERE w.id = u.tid) FROM u", "SELECT id, n FROM x"},
    // A FROM subquery reads the enclosing row, also inside a correlated subquery and in DELETE.
    {"INSERT INTO x SELECT id, 0 FROM u WHERE EXISTS (SELECT 1 FROM (SELECT id FROM v WHERE v.tid = u.tid) q)",
     "SELECT id FROM x"},
    {"INSERT INTO x SELECT id, 1 FROM u WHERE EXISTS (SELECT 1 FROM w WHERE w.wt = u.tid AND EXISTS "
     "(SELECT 1 FROM (SELECT id FROM v WHERE v.tid = u.tid AND v.id > w.id) q))",
     "SELECT id, n FROM x"},
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM (SELECT id FROM v WHERE v.tid = u.tid AND v.id = 2) q)",
     "SELECT id FROM u"},
    // A name two FROM items answer to is refused, wherever it stands; USING makes the two one.
    {"DELETE FROM w WHERE EXISTS (SELECT 1 FROM v p, v q WHERE p.id = q.id AND id = 2)", nullptr},
    {"INSERT INTO x SELECT id, 0 FROM u, v WHERE u.id = v.id", nullptr},
    {"INSERT INTO x SELECT u.id, 0 FROM u, v WHERE u.id = v.id AND tid = 1", nullptr},
    {"UPDATE u SET c = (SELECT COUNT(*) FROM v, w WHERE id = 1)", nullptr},
    {"INSERT INTO x SELECT u.id, COUNT(*) FROM u, v WHERE u.tid = v.tid GROUP BY id", nullptr},
    {"INSERT INTO x SELECT id, tid FROM v NATURAL JOIN u", "SELECT id, n FROM x"},
    {"INSERT INTO x SELECT id, 2 FROM v JOIN w USING (id)", "SELECT id, n FROM x"},
    // ... in a join's ON, inner or outer, in ORDER BY, and seen from a subquery nested in the statement that
    // has it twice, in its conditions and its select list.
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM v p JOIN v q ON id = 2 WHERE p.id = u.id)", nullptr},
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM v p LEFT JOIN v q ON id = 2 WHERE p.id = u.id)", nullptr},
    {"INSERT INTO x SELECT p.tid, q.wt FROM v p, w q ORDER BY id DESC", nullptr},
    {"INSERT INTO x SELECT p.tid, 0 FROM v p, v q WHERE p.id = q.id ORDER BY tid", nullptr},
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM v p, v q WHERE p.id = q.id AND p.id = u.id AND EXISTS "
     "(SELECT 1 FROM w WHERE w.id = tid + 1))",
     nullptr},
    {"UPDATE u SET c = (SELECT MAX((SELECT MAX(wt) FROM w WHERE w.id = tid)) FROM v p, v q WHERE p.id = u.id)", nullptr},
    {"INSERT INTO x SELECT p.id, (SELECT COUNT(*) FROM w WHERE w.id = tid) FROM v p, v q", nullptr},
    // Qualified, or made one by USING, or an alias of the select list, the same names answer.
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM v p JOIN v q ON p.id = 2 WHERE q.id = u.id)", "SELECT id FROM u"},
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM v p LEFT JOIN v q ON q.id = 2 WHERE p.id = u.id AND q.id IS NULL)",
     "SELECT id FROM u"},
    {"INSERT INTO x SELECT p.id AS id, q.tid FROM v p, v q ORDER BY id", "SELECT id, n FROM x"},
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM v p JOIN v q USING (tid) WHERE p.id = u.id AND EXISTS "
     "(SELECT 1 FROM w WHERE w.id = tid))",
     "SELECT id FROM u"},
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM v p, v q WHERE p.id = q.id AND p.id = u.id AND EXISTS "
     "(SELECT 1 FROM w WHERE w.id = p.tid + 1))",
     "SELECT id FROM u"},
    // A subquery reads the changed row's columns in its join's ON and as a plain column of its select list.
    {"UPDATE u SET c = (SELECT MAX(w.id) FROM w JOIN v ON v.id = w.id AND v.tid = u.tid)", "SELECT id, c FROM u"},
    {"UPDATE u SET c = (SELECT COUNT(*) FROM w JOIN v ON v.id = w.id WHERE v.tid = u.tid) + "
     "(SELECT COUNT(*) FROM v JOIN w ON w.wt = u.tid)",
     "SELECT id, c FROM u"},
    {"UPDATE u SET c = (SELECT u.tid FROM w WHERE w.id = 1)", "SELECT id, c FROM u"},
    {"INSERT INTO x SELECT id, (SELECT u.b FROM w WHERE w.id = 2) FROM u", "SELECT id, n FROM x"},
    // A subquery's LEFT JOIN reads the changed row in its ON: the left rows no right row matches for that row
    // stay, null-extended, row by row; also from a subquery nested one level further in.
    {"UPDATE u SET c = (SELECT COUNT(*) FROM v LEFT JOIN w ON w.id = v.id AND w.wt = u.tid)", "SELECT id, c FROM u"},
    {"UPDATE u SET c = (SELECT COUNT(w.id) FROM v LEFT JOIN w ON w.wt = u.tid)", "SELECT id, c FROM u"},
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM v LEFT JOIN w ON w.id = v.id AND w.wt = u.tid WHERE w.id IS NULL "
     "AND v.id = u.id)",
     "SELECT id FROM u"},
    {"UPDATE u SET c = (SELECT COUNT(*) FROM w WHERE w.wt <= (SELECT COUNT(q.id) FROM v p LEFT JOIN v q ON "
     "q.id = w.id AND q.tid = u.tid))",
     "SELECT id, c FROM u"},
    // A subquery in a join's ON reads the names of the join's sides and of the statements enclosing it: one
    // that two sides answer to is refused, a plain one is read.
    {"INSERT INTO x SELECT p.id, q.id FROM v p JOIN v q ON q.id = (SELECT MAX(w.wt) FROM w WHERE w.id = tid)", nullptr},
    {"INSERT INTO x SELECT p.id, q.id FROM v p LEFT JOIN v q ON q.id = (SELECT MAX(w.wt) FROM w WHERE w.id = tid)",
     nullptr},
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM v p LEFT JOIN v q ON q.id = (SELECT MAX(w.id) FROM w WHERE w.wt = "
     "tid) WHERE p.id = u.id)",
     nullptr},
    // ... also where no pair is ever tested (x is empty).
    {"DELETE FROM w WHERE EXISTS (SELECT 1 FROM x p LEFT JOIN x q ON q.id = (SELECT MAX(u.c) FROM u WHERE u.id = n))",
     nullptr},
    {"INSERT INTO x SELECT p.id, q.id FROM v p LEFT JOIN v q ON q.id = (SELECT MAX(w.wt) FROM w WHERE w.id = q.tid)",
     "SELECT id, n FROM x"},
    {"INSERT INTO x SELECT p.id, q.id FROM v p LEFT JOIN w q ON q.id = (SELECT MIN(u.id) FROM u WHERE u.tid = wt "
     "AND u.id > p.id)",
     "SELECT id, n FROM x"},
    // A column USING makes one is read as one from a subquery, and names no pair of the join's sides.
    {"INSERT INTO x SELECT p.id, (SELECT COUNT(*) FROM w WHERE w.id = tid) FROM v p JOIN v q USING (tid)",
     "SELECT id, n FROM x"},
    {"INSERT INTO x SELECT v.id, (SELECT COUNT(*) FROM w WHERE w.wt = tid) FROM v JOIN u USING (id, tid)",
     "SELECT id, n FROM x"},
    {"UPDATE u SET c = (SELECT COUNT(*) FROM v JOIN w USING (id) WHERE id = u.tid)", "SELECT id, c FROM u"},
    {"INSERT INTO x SELECT tid, wt FROM (v JOIN u USING (id, tid)) JOIN w ON w.wt = tid", "SELECT id, n FROM x"},
    {"INSERT INTO x SELECT tid, (SELECT COUNT(*) FROM w WHERE w.id = tid) FROM v RIGHT JOIN u USING (tid)",
     "SELECT id, n FROM x"},
    {"INSERT INTO x SELECT tid, 1 FROM u LEFT JOIN v USING (tid) WHERE tid = 2", "SELECT id, n FROM x"},
    // UNION makes 0.0 and -0.0 one row, as = does.
    {"INSERT INTO x SELECT 1, COUNT(*) FROM (SELECT w.wt * 0.0 * (w.id - 1.5) AS z FROM w UNION SELECT 0.0 FROM w) q",
     "SELECT id, n FROM x"},
    // A table name or alias given to two FROM items is refused, with the names of either item.
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM v x, u x WHERE x.tid = 4)", nullptr, 20271},
    {"DELETE FROM u WHERE EXISTS (SELECT 1 FROM u x, v x WHERE x.tid = 4)", nullptr, 20271},
    {"DELETE FROM u WHERE id IN (SELECT u.id FROM u, u WHERE u.tid = 2)", nullptr, 20271},
    {"UPDATE u SET c = (SELECT COUNT(*) FROM v q JOIN v q ON q.id = 1)", nullptr, 20271},
    {"UPDATE u SET c = (SELECT COUNT(*) FROM v JOIN u v ON v.id = 1 WHERE v.tid = u.tid)", nullptr, 20271},
    {"INSERT INTO x SELECT p.id, 0 FROM v p LEFT JOIN (SELECT id, tid FROM u) p ON p.tid = 1", nullptr, 20271},
    {"INSERT INTO x SELECT v.id, 0 FROM v, w JOIN v ON v.id = w.id", nullptr, 20271},
    // A name two inputs of a chain of joins answer to is refused wherever it stands: in a later JOIN's ON, in
    // WHERE, in the select list, behind a JOIN whose ON tests only its own side, and as one side of a WHERE
    // equality beside a comma item, where it would have been taken as a join pair.
    {"INSERT INTO x SELECT tid, 0 FROM u p JOIN v q ON p.id = q.id JOIN w d ON d.id = 1", nullptr},
    {"INSERT INTO x SELECT tid, 0 FROM v p JOIN u q ON p.id = q.id JOIN w d ON d.id = 1", nullptr},
    {"DELETE FROM w WHERE EXISTS (SELECT 1 FROM u p JOIN v q ON p.id = q.id JOIN w d ON tid = 2 WHERE d.id = w.id)",
     nullptr},
    {"DELETE FROM w WHERE EXISTS (SELECT 1 FROM v p JOIN u q ON p.id = q.id JOIN w d ON d.id = 1 WHERE tid = 2 AND "
     "d.id = w.id)",
     nullptr},
    {"DELETE FROM w WHERE EXISTS (SELECT 1 FROM u p JOIN v q ON p.id = q.id JOIN u r ON r.b = r.id WHERE tid > 0 AND "
     "r.id = w.id)",
     nullptr},
    {"UPDATE w SET wt = (SELECT MAX(tid) FROM u p JOIN v q ON p.id = q.id JOIN x r ON r.n = r.id)", nullptr},
    // (The second column of an equality of two is refused with 10405, as a join pair's.)
    {"DELETE FROM w WHERE id IN (SELECT d.id FROM u p JOIN w q USING (id), v d WHERE q.wt = tid)", nullptr, 10405},
    {"DELETE FROM w WHERE EXISTS (SELECT 1 FROM v p JOIN w q ON p.id = q.id, u d WHERE d.c = tid AND d.id = w.id)",
     nullptr, 10405},
    // The column USING or NATURAL makes of a full join's two sides is the joined value: the left side's where it
    // has a row, else the right side's; so for a right join, the right side's.
    {"INSERT INTO x SELECT id, 1 FROM w FULL JOIN v USING (id)", "SELECT id, n FROM x"},
    {"INSERT INTO x SELECT id, wt FROM w NATURAL FULL JOIN v", "SELECT id, n FROM x"},
    {"INSERT INTO x SELECT id, tid FROM v FULL JOIN w USING (id) WHERE id = 3", "SELECT id, n FROM x"},
    {"INSERT INTO x SELECT id, 3 FROM w RIGHT JOIN v USING (id)", "SELECT id, n FROM x"},
    {"UPDATE u SET c = (SELECT MAX(id) FROM w FULL JOIN v USING (id) WHERE id = u.id)", "SELECT id, c FROM u"},
    {"UPDATE u SET c = (SELECT COUNT(*) FROM w p NATURAL FULL JOIN v q WHERE id < u.tid)", "SELECT id, c FROM u"},
    // ... and is that one column for the joins after it, in their ON, in WHERE and from a subquery.
    {"INSERT INTO x SELECT tid, 5 FROM u p NATURAL RIGHT JOIN v q JOIN w r ON r.id = q.id AND tid > 0 WHERE tid = "
     "r.wt",
     "SELECT id, n FROM x"},
    {"INSERT INTO x SELECT tid, 6 FROM v p NATURAL FULL JOIN u q LEFT JOIN w r ON r.id = q.id WHERE tid > 1",
     "SELECT id, n FROM x"},
    {"INSERT INTO x SELECT tid, 7 FROM v p FULL JOIN u q USING (tid) JOIN w r ON r.id = q.id WHERE EXISTS (SELECT 1 "
     "FROM w z WHERE z.wt = tid)",
     "SELECT id, n FROM x"},
    // USING after a join pairs the column the left side answers to with the right side's.
    {"INSERT INTO x SELECT id, wt FROM w p JOIN v q USING (id) JOIN u r USING (id)", "SELECT id, n FROM x"},
    {"INSERT INTO x SELECT id, 8 FROM w p FULL JOIN v q USING (id) LEFT JOIN u r USING (id)", "SELECT id, n FROM x"},
    {"INSERT INTO x SELECT tid, c FROM w p JOIN v q ON p.id = q.id RIGHT JOIN u r USING (tid)", "SELECT id, n FROM x"},
    // NATURAL after a join pairs only the names both sides have: not the ID_1 a join below named q's id by.
    {"DELETE FROM w WHERE NOT EXISTS (SELECT 1 FROM v p NATURAL JOIN v q NATURAL JOIN y WHERE p.id = w.id)",
     "SELECT id FROM w"},
    {"UPDATE w SET wt = (SELECT COUNT(*) FROM v p NATURAL JOIN v q NATURAL JOIN y)", "SELECT id, wt FROM w"},
    {"INSERT INTO x SELECT COUNT(*), 0 FROM v p JOIN w q ON p.id = q.id NATURAL JOIN (SELECT wt AS id_1 FROM w) d",
     "SELECT id, n FROM x"},
    // ... and refuses a name its left side holds in two inputs, as USING does.
    {"INSERT INTO x SELECT 1, 2 FROM v p RIGHT JOIN u q ON p.id = q.id NATURAL JOIN w", nullptr, 10331},
    {"INSERT INTO x SELECT 1, 2 FROM v p FULL JOIN u q ON p.tid = q.tid NATURAL JOIN w", nullptr, 10331},
    {"INSERT INTO x SELECT 1, 2 FROM w p NATURAL JOIN y q RIGHT JOIN v r ON r.id = q.id NATURAL JOIN u", nullptr, 10331},
};

TEST_F(SQLDifferential, ChangesAnswerAsSQLite) {
  auto statements = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find(';', at);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  };
  // The tables are made once; after a case that changed rows, the one table its statement changes is made
  // again (a refused statement changes none, which the case checks).
  std::map<std::string, std::vector<std::string>> made; // each table's CREATE and INSERT
  for (const std::string& s : statements(ChangeSchema)) {
    Run(Utf8ToUtf16(s));
    Lite_(s);
    const size_t name = s.find("TABLE ") != std::string::npos ? s.find("TABLE ") + 6 : s.find("INTO ") + 5;
    made[s.substr(name, s.find(' ', name) - name)].push_back(s);
  }
  for (const TChangeCase& c : ChangeCases) {
    SCOPED_TRACE(c.Statement);
    char* liteError = nullptr;
    const bool liteRefused = sqlite3_exec(Lite, c.Statement, nullptr, nullptr, &liteError) != SQLITE_OK;
    const std::string theirError = liteError ? liteError : "";
    sqlite3_free(liteError);
    std::string ourError;
    try {
      Run(Utf8ToUtf16(c.Statement));
    } catch (const Exception& e) {
      ourError = Utf16ToUtf8(e.Message());
    }
    if (!c.Check) {
      EXPECT_TRUE(liteRefused);
      EXPECT_NE(theirError.find("ambiguous"), std::string::npos) << theirError;
      EXPECT_NE(ourError.find(c.Code == 20271   ? "names more than one FROM item"
                              : c.Code == 10331 ? "Invalid field for join operation"
                                                : "Ambiguous field reference"),
                std::string::npos)
          << ourError;
      EXPECT_NE(ourError.find(std::to_string(c.Code)), std::string::npos) << ourError;
      // Refused before any row changed: every table holds what SQLite's holds.
      for (const char* t : {"SELECT id, c, b FROM u", "SELECT * FROM v", "SELECT * FROM w", "SELECT * FROM x", "SELECT * FROM y"})
        EXPECT_EQ(Differs({t, t}), "") << t;
    } else {
      EXPECT_FALSE(liteRefused) << theirError;
      EXPECT_EQ(ourError, "");
      EXPECT_EQ(Differs({c.Check, c.Check}), "");
    }
    std::string changed = c.Statement;
    for (const char* verb : {"UPDATE ", "DELETE FROM ", "INSERT INTO "})
      if (changed.rfind(verb, 0) == 0) changed = changed.substr(std::strlen(verb));
    changed = changed.substr(0, changed.find(' '));
    if (!c.Check) continue;
    Run(Utf8ToUtf16("DROP TABLE " + changed));
    Lite_("DROP TABLE " + changed);
    for (const std::string& s : made[changed]) {
      Run(Utf8ToUtf16(s));
      Lite_(s);
    }
  }
}

// An ON reads its own join's inputs and then the enclosing statements' rows, by every road a statement
// reaches one: parentheses (unless they begin their list without an alias, where SQLite reads on past them)
// hide the comma items outside them, which SQLite hides too. Where SQLite reads a comma item or another item
// written with the join, the join cannot: the statement is refused (20270), at the top level and in a
// subquery alike, and never answered from an enclosing row in its place.
enum class TOnRoad { Answers, RefusedByRule, BothRefuse };
struct TOnCase {
  const char* Statement;
  TOnRoad Road;
  int Code = 20270; // the code ours refuses with
};

const TOnCase OnCases[] = {
    // k is o1's (or r's): the comma item c outside the parentheses is not looked at, by EXISTS, IN, the
    // select list, DELETE and UPDATE, outer joins, nested parentheses and a subquery nested one level in.
    {"SELECT COUNT(*) FROM tk o1 WHERE EXISTS (SELECT 1 FROM ta c, (te p JOIN td q ON p.v > k))", TOnRoad::Answers},
    {"SELECT k FROM tk o1 WHERE 1 IN (SELECT 1 FROM ta c, (te p JOIN td q ON p.v > k))", TOnRoad::Answers},
    {"SELECT k, (SELECT COUNT(*) FROM ta c, (te p JOIN td q ON p.v > k)) FROM tk o1", TOnRoad::Answers},
    {"SELECT k, (SELECT COUNT(q.w) FROM ta c, (te p LEFT JOIN td q ON p.v > k)) FROM tk o1", TOnRoad::Answers},
    {"SELECT k, (SELECT COUNT(p.v) FROM ta c, (te p RIGHT JOIN td q ON p.v > k)) FROM tk o1", TOnRoad::Answers},
    {"SELECT k, (SELECT COUNT(p.v) FROM ta c, (te p FULL JOIN td q ON p.v > k)) FROM tk o1", TOnRoad::Answers},
    {"SELECT k, (SELECT COUNT(*) FROM ta c, ((te p JOIN td q ON p.v > k))) FROM tk o1", TOnRoad::Answers},
    {"SELECT k, (SELECT COUNT(*) FROM ta c, (te p JOIN td q ON p.v > o1.k)) FROM tk o1", TOnRoad::Answers},
    {"SELECT k, (SELECT COUNT(*) FROM ta c, (te p JOIN td q ON p.v > (SELECT MAX(x.v) FROM te x WHERE x.v < k))) "
     "FROM tk o1",
     TOnRoad::Answers},
    {"SELECT COUNT(*) FROM tk o1 WHERE EXISTS (SELECT 1 FROM te o2 WHERE EXISTS (SELECT 1 FROM ta c, (te p JOIN td q "
     "ON p.v > k)))",
     TOnRoad::Answers},
    {"SELECT COUNT(*) FROM tk o1 WHERE EXISTS (SELECT 1 FROM (te p JOIN td q ON p.v > k) g, ta c)", TOnRoad::Answers},
    {"SELECT COUNT(*) FROM tk o1 WHERE EXISTS (SELECT 1 FROM ta c JOIN (te p JOIN td q ON p.v > k) ON 1 = 1)",
     TOnRoad::Answers},
    {"SELECT COUNT(*) FROM tk o1 WHERE EXISTS (SELECT 1 FROM ta c2, (td q2 JOIN (te p JOIN td q ON p.v > k) ON 1 = 1 "
     "JOIN ta c ON 1 = 1))",
     TOnRoad::Answers},
    {"DELETE FROM r WHERE EXISTS (SELECT 1 FROM ta c, (te p JOIN td q ON p.v > k))", TOnRoad::Answers},
    {"UPDATE r SET id = (SELECT COUNT(*) FROM ta c, (te p JOIN td q ON p.v > k))", TOnRoad::Answers},
    {"DELETE FROM r WHERE EXISTS (SELECT 1 FROM tk o2 WHERE o2.k = r.k AND EXISTS (SELECT 1 FROM ta c, (te p JOIN "
     "td q ON p.v > k)))",
     TOnRoad::Answers},
    // SQLite reads c's k, which the join cannot: refused wherever the statement stands, also where the comma
    // item follows the join, where parentheses begin the list, and from a subquery inside the ON.
    {"SELECT COUNT(*) FROM ta c, te p JOIN td q ON p.v > k", TOnRoad::RefusedByRule},
    {"SELECT COUNT(*) FROM tk o1 WHERE EXISTS (SELECT 1 FROM ta c, te p JOIN td q ON p.v > k)", TOnRoad::RefusedByRule},
    {"SELECT COUNT(*) FROM tk o1 WHERE EXISTS (SELECT 1 FROM te p JOIN td q ON p.v > k, ta c)", TOnRoad::RefusedByRule},
    {"SELECT k, (SELECT COUNT(*) FROM ta c, te p JOIN td q ON p.v > c.k) FROM tk o1", TOnRoad::RefusedByRule},
    {"SELECT k, (SELECT COUNT(*) FROM (te p JOIN td q ON p.v > k JOIN ta c ON c.k < q.w)) FROM tk o1",
     TOnRoad::RefusedByRule},
    {"SELECT k, (SELECT COUNT(*) FROM ta c, ((te p JOIN td q ON p.v > k) JOIN ta c2 ON c2.k < q.w)) FROM tk o1",
     TOnRoad::RefusedByRule},
    {"SELECT k, (SELECT COUNT(*) FROM ta c, (te p JOIN td q ON p.v > k) JOIN td q2 ON q2.w > k) FROM tk o1",
     TOnRoad::RefusedByRule},
    {"SELECT COUNT(*) FROM tk o1 WHERE EXISTS (SELECT 1 FROM (te p JOIN td q ON p.v > k), ta c)", TOnRoad::RefusedByRule},
    {"SELECT COUNT(*) FROM tk o1 WHERE EXISTS (SELECT 1 FROM ((te p JOIN td q ON p.v > k)) JOIN ta c ON 1 = 1)",
     TOnRoad::RefusedByRule},
    {"SELECT k, (SELECT COUNT(*) FROM ta c, te p JOIN td q ON p.v > (SELECT MAX(x.v) FROM te x WHERE x.v < k)) FROM "
     "tk o1",
     TOnRoad::RefusedByRule},
    {"DELETE FROM r WHERE EXISTS (SELECT 1 FROM ta c, te p JOIN td q ON p.v > k)", TOnRoad::RefusedByRule},
    {"UPDATE r SET id = (SELECT COUNT(*) FROM ta c, te p LEFT JOIN td q ON p.v > k)", TOnRoad::RefusedByRule},
    // No item the ON may read has k, or two enclosing items have it: both refuse, an ON's name that nothing
    // has as the ON's own (in a subquery as at the top level).
    {"SELECT COUNT(*) FROM ta c, (te p JOIN td q ON p.v > k)", TOnRoad::BothRefuse},
    {"SELECT COUNT(*) FROM td o1 WHERE EXISTS (SELECT 1 FROM ta c, (te p JOIN td q ON p.v > k))", TOnRoad::BothRefuse},
    {"SELECT COUNT(*) FROM tk o1 WHERE EXISTS (SELECT 1 FROM ta c, (te p JOIN td q ON p.v > c.k))",
     TOnRoad::BothRefuse},
    {"SELECT COUNT(*) FROM tk o1, tk o2 WHERE EXISTS (SELECT 1 FROM ta c, (te p JOIN td q ON p.v > k))",
     TOnRoad::BothRefuse, 10404},
    {"DELETE FROM r WHERE EXISTS (SELECT 1 FROM tk o2, tk o3 WHERE EXISTS (SELECT 1 FROM ta c, (te p JOIN td q ON "
     "p.v > k)))",
     TOnRoad::BothRefuse, 10404},
};

TEST_F(SQLDifferential, AnOnReadsItsJoinsInputsThenTheEnclosingRows) {
  // k = 5 and 7 enclosing, 1 in the comma item: p.v > k holds for one enclosing row, for both with c's k.
  const std::vector<std::string> schema = {
      "CREATE TABLE tk (k INTEGER)",    "CREATE TABLE ta (k INTEGER)",  "CREATE TABLE te (v INTEGER)",
      "CREATE TABLE td (w INTEGER)",    "CREATE TABLE r (id INTEGER, k INTEGER)",
      "INSERT INTO tk VALUES (5), (7)", "INSERT INTO ta VALUES (1)",    "INSERT INTO te VALUES (3), (6)",
      "INSERT INTO td VALUES (4)"};
  const std::string fillR = "INSERT INTO r VALUES (1, 5), (2, 7), (3, 1)";
  for (const std::string& s : schema) {
    Run(Utf8ToUtf16(s));
    Lite_(s);
  }
  for (const TOnCase& c : OnCases) {
    SCOPED_TRACE(c.Statement);
    for (const std::string& s : {std::string("DELETE FROM r"), fillR}) {
      Run(Utf8ToUtf16(s));
      Lite_(s);
    }
    const std::string sql = c.Statement;
    std::string ourError, theirError;
    const bool change = RunOnBoth(sql, ourError, theirError);
    if (c.Road == TOnRoad::Answers) {
      ExpectRanAlike(sql, change, "r", ourError, theirError);
      continue;
    }
    EXPECT_EQ(theirError.empty(), c.Road == TOnRoad::RefusedByRule) << theirError;
    EXPECT_NE(ourError.find("Native error: " + std::to_string(c.Code)), std::string::npos) << ourError;
    if (c.Road == TOnRoad::RefusedByRule) {
      EXPECT_NE(ourError.find("ON condition for JOIN is not applicable"), std::string::npos) << ourError;
    }
    // A refused change leaves the table as it was.
    if (change) {
      std::string error;
      EXPECT_EQ(Ours("SELECT * FROM r", error), (std::vector<std::string>{"1|5", "2|7", "3|1"})) << error;
    }
  }
}

// A subquery's name two of its FROM items answer to is refused whatever rows the changed table holds: none
// (emptied, as SQLite's table never is here), none its WHERE keeps, none that reach the subquery, or rows
// put back after a DELETE. Nothing changes; SQLite refuses each text.
TEST_F(SQLDifferential, AmbiguousNameRefusedWhateverRowsTheTableHolds) {
  for (const char* sql : {"CREATE TABLE u (id INTEGER, tid INTEGER, c INTEGER)", "CREATE TABLE v (id INTEGER, tid INTEGER)",
                          "CREATE TABLE w (id INTEGER, wt INTEGER)", "INSERT INTO u VALUES (1, 1, 0), (2, 2, 0)",
                          "INSERT INTO v VALUES (1, 1), (2, 2)", "INSERT INTO w VALUES (1, 2)"}) {
    Run(Utf8ToUtf16(sql));
    Lite_(sql);
  }
  const char16_t* const refused[] = {
      u"UPDATE u SET c = (SELECT COUNT(*) FROM v, w WHERE id = 1)",
      u"UPDATE u SET c = 1 + (SELECT COUNT(*) FROM v, w WHERE id = 1)",
      u"UPDATE u SET (c, tid) = (SELECT COUNT(*), 1 FROM v, w WHERE id = 1)",
      u"UPDATE u SET c = (SELECT COUNT(*) FROM v, w WHERE id = 1) WHERE id = 99",
      u"UPDATE u SET c = CASE WHEN id < 0 THEN (SELECT COUNT(*) FROM v, w WHERE id = 1) ELSE 0 END",
      u"DELETE FROM u WHERE EXISTS (SELECT 1 FROM v, w WHERE id = 1)",
      u"INSERT INTO w SELECT id, (SELECT COUNT(*) FROM v, w WHERE id = 1) FROM u",
  };
  for (const char16_t* history : {u"", u"DELETE FROM u", u"INSERT INTO u VALUES (1, 1, 0), (2, 2, 0)",
                                  u"DELETE FROM u WHERE id = 2", u"INSERT INTO u VALUES (2, 2, 0)"}) {
    SCOPED_TRACE(Utf16ToUtf8(history));
    if (*history) Run(history);
    const std::vector<std::string> before = Rows(u"u"), beforeW = Rows(u"w");
    for (const char16_t* sql : refused) {
      SCOPED_TRACE(Utf16ToUtf8(sql));
      EXPECT_EQ(RunCode(sql), 10404);
      EXPECT_EQ(Rows(u"u"), before);
      EXPECT_EQ(Rows(u"w"), beforeW);
      sqlite3_stmt* st = nullptr;
      EXPECT_NE(sqlite3_prepare_v2(Lite, Utf16ToUtf8(sql).c_str(), -1, &st, nullptr), SQLITE_OK);
      EXPECT_NE(std::string(sqlite3_errmsg(Lite)).find("ambiguous"), std::string::npos) << sqlite3_errmsg(Lite);
      sqlite3_finalize(st);
    }
  }
}

// A subquery's name that nothing has (none of its own FROM items, none of any enclosing statement's) is
// refused when the statement is prepared, by every road a subquery stands in, whatever rows the enclosing
// table holds: over an empty one no row ever runs the subquery, and it must not answer there what it refuses
// over a full one. Each text is refused by SQLite too, by ours with the code its clause gives an unknown name,
// and leaves the table as it was; the names that do exist read the enclosing row and answer as SQLite, over
// either table. e is the enclosing (and changed) table.
struct TUnknownNameCase {
  const char* Statement;
  int Code; // ours refuses with it; 0: both answer alike
};

const TUnknownNameCase UnknownNameCases[] = {
    // The select list.
    {"SELECT (SELECT nosuch FROM t) FROM e", 10305},
    {"SELECT (SELECT t.nosuch FROM t) FROM e", 10305},
    {"SELECT (SELECT b + nosuch FROM t) FROM e", 30197},
    {"SELECT (SELECT b FROM t WHERE nosuch = 1) FROM e", 30144},
    {"SELECT (SELECT b FROM t WHERE zz.b = 1) FROM e", 30144},
    {"SELECT (SELECT b FROM t, u WHERE nosuch = 1) FROM e", 10305},
    {"SELECT (SELECT b FROM t WHERE b = e.a GROUP BY b HAVING nosuch > 0) FROM e", 20244},
    {"SELECT (SELECT COUNT(*) FROM t JOIN u ON t.k = u.k AND nosuch = 1) FROM e", 20270},
    {"SELECT (SELECT COUNT(*) FROM t JOIN u ON t.k = zz.k) FROM e", 20270},
    {"SELECT (SELECT COUNT(*) FROM t LEFT JOIN u ON t.k = u.k AND nosuch = 1) FROM e", 20270},
    {"SELECT (SELECT COUNT(*) FROM t, (u JOIN e e2 ON u.k = t.k)) FROM e", 20270},
    {"SELECT (SELECT COUNT(*) FROM t, (u LEFT JOIN e e2 ON u.k = t.k)) FROM e", 20270},
    {"SELECT (SELECT (SELECT c FROM u WHERE nosuch = 1) FROM t) FROM e", 30144},
    {"SELECT (SELECT x.b FROM (SELECT b FROM t WHERE nosuch = 1) x) FROM e", 30144},
    {"SELECT (SELECT b FROM t WHERE 1 = 0 UNION SELECT c FROM u WHERE nosuch = 1) FROM e", 30144},
    {"SELECT CASE WHEN a > 100 THEN (SELECT b FROM t WHERE nosuch = 1) END FROM e", 30144},
    {"SELECT a, (SELECT b FROM t WHERE nosuch = 1) FROM e, u WHERE e.k = u.k", 30144},
    // WHERE, HAVING and an ON of the enclosing statement.
    {"SELECT a FROM e WHERE EXISTS (SELECT 1 FROM t WHERE nosuch = 1)", 30144},
    {"SELECT a FROM e WHERE a IN (SELECT b FROM t WHERE zz.b = 1)", 30144},
    {"SELECT COUNT(*) FROM e WHERE EXISTS (SELECT 1 FROM t, (u JOIN t t2 ON u.k = t.k))", 20270},
    {"SELECT a FROM e, u WHERE e.k = u.k AND EXISTS (SELECT 1 FROM t WHERE nosuch = 1)", 30144},
    {"SELECT a, COUNT(*) FROM e GROUP BY a HAVING COUNT(*) > (SELECT COUNT(*) FROM t WHERE nosuch = 1)", 30144},
    {"SELECT COUNT(*) FROM e LEFT JOIN u ON e.k = u.k AND EXISTS (SELECT 1 FROM t WHERE nosuch = 1)", 30144},
    // UPDATE, DELETE and INSERT ... SELECT.
    {"UPDATE e SET a = (SELECT b FROM t WHERE nosuch = 1)", 30144},
    {"UPDATE e SET a = (SELECT b FROM t WHERE zz.b = 1)", 30144},
    {"UPDATE e SET a = 1 + (SELECT COUNT(*) FROM t JOIN u ON t.k = u.k AND nosuch = 1)", 20270},
    {"UPDATE e SET a = (SELECT COUNT(*) FROM t, (u JOIN e e2 ON u.k = t.k))", 20270},
    {"UPDATE e SET (a, k) = (SELECT b, nosuch FROM t)", 10305},
    {"UPDATE e SET a = 1 WHERE EXISTS (SELECT 1 FROM t WHERE nosuch = 1)", 30144},
    {"DELETE FROM e WHERE EXISTS (SELECT 1 FROM t WHERE nosuch = 1)", 30144},
    {"DELETE FROM e WHERE a IN (SELECT b FROM t WHERE zz.b = 1)", 30144},
    {"DELETE FROM e WHERE EXISTS (SELECT 1 FROM t, (u JOIN e e2 ON u.k = t.k))", 20270},
    {"INSERT INTO e (a) SELECT (SELECT b FROM t WHERE nosuch = 1) FROM e", 30144},
    {"INSERT INTO e (a) SELECT a FROM e WHERE EXISTS (SELECT 1 FROM t WHERE nosuch = 1)", 30144},
    // Names that exist: the enclosing row's, read the same way.
    {"SELECT (SELECT COUNT(*) FROM t WHERE t.k = e.k) FROM e", 0},
    {"SELECT (SELECT COUNT(*) FROM t, (u JOIN t t2 ON u.k = e.k)) FROM e", 0},
    {"SELECT (SELECT COUNT(*) FROM t LEFT JOIN u ON t.k = u.k AND a = 1) FROM e", 0},
    {"SELECT a FROM e WHERE EXISTS (SELECT 1 FROM t WHERE b = a)", 0},
    {"UPDATE e SET a = (SELECT COUNT(*) FROM t WHERE b = e.a)", 0},
    {"DELETE FROM e WHERE EXISTS (SELECT 1 FROM t, (u JOIN t t2 ON u.k = e.k))", 0},
};

TEST_F(SQLDifferential, ANameNothingHasIsRefusedOverEmptyAndFullEnclosingTables) {
  std::vector<const char*> texts;
  std::map<std::string, int> codes;
  for (const TUnknownNameCase& c : UnknownNameCases) {
    texts.push_back(c.Statement);
    codes[c.Statement] = c.Code;
  }
  OverEmptyAndFullE("(1, 1), (2, 5)", texts, [&](const std::string& sql) {
    const std::vector<std::string> before = Rows(u"e");
    const int code = codes[sql];
    std::string ourError, theirError;
    const bool change = RunOnBoth(sql, ourError, theirError);
    if (code == 0) {
      ExpectRanAlike(sql, change, "e", ourError, theirError);
      return;
    }
    EXPECT_NE(theirError.find("no such column"), std::string::npos) << theirError;
    EXPECT_NE(ourError.find("Native error: " + std::to_string(code)), std::string::npos) << ourError;
    EXPECT_EQ(Rows(u"e"), before);
  });
}

// A subquery two or three statements down reads the row of each statement it stands in, nearest first: the
// middle statement's row and, past it, the outermost's, by plain and by qualified names, in the select list,
// WHERE, an ON, EXISTS and IN, and inside DELETE and UPDATE. A middle statement that reads no row of its own
// enclosing statement but holds such a subquery is built for each of those rows; each text answers as SQLite,
// over an empty and over a full outermost table. e is the outermost (and changed) table.
const char* const NestedNameCases[] = {
    "SELECT (SELECT (SELECT c FROM u WHERE u.k = e.k AND t.k = b) FROM t WHERE b = 1) FROM e",
    "SELECT (SELECT (SELECT c FROM u WHERE u.k = a) FROM t WHERE b = 1) FROM e",
    "SELECT (SELECT (SELECT c FROM u WHERE u.k = e.k) FROM t WHERE b = 5) FROM e",
    "SELECT (SELECT (SELECT c + a + b FROM u WHERE u.k = 1) FROM t WHERE b = 1) FROM e",
    "SELECT (SELECT (SELECT COUNT(*) FROM u WHERE u.k = e.k OR c = b) FROM t WHERE b = 1) FROM e",
    "SELECT (SELECT (SELECT COUNT(*) FROM u JOIN t t2 ON u.k = e.k AND t2.b = t.b) FROM t WHERE b = 1) FROM e",
    "SELECT (SELECT COUNT(*) FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.k = e.k AND t.k = u.k)) FROM e",
    "SELECT (SELECT COUNT(*) FROM t WHERE b IN (SELECT c - 1 FROM u WHERE u.k = a)) FROM e",
    "SELECT a FROM e WHERE EXISTS (SELECT 1 FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.k = e.k AND t.k = b))",
    "SELECT a FROM e WHERE (SELECT (SELECT c FROM u WHERE u.k = e.k) FROM t WHERE b = 1) = 2",
    "SELECT (SELECT (SELECT (SELECT c FROM u WHERE u.k = e.k AND t2.k = t.k) FROM t t2 WHERE t2.b = 1) FROM t "
    "WHERE b = 1) FROM e",
    "SELECT (SELECT (SELECT (SELECT c FROM u WHERE u.k = a) FROM t t2 WHERE t2.b = 5) FROM t WHERE b = 1) FROM e",
    "SELECT (SELECT (SELECT (SELECT COUNT(*) FROM u WHERE u.k = t.k) + a FROM t t2 WHERE t2.b = 1) FROM t "
    "WHERE b = 1) FROM e",
    "DELETE FROM e WHERE (SELECT (SELECT c FROM u WHERE u.k = e.k AND t.k = b) FROM t WHERE b = 1) = 2",
    "DELETE FROM e WHERE EXISTS (SELECT 1 FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.k = a AND t.k = u.k))",
    "UPDATE e SET a = (SELECT (SELECT c FROM u WHERE u.k = e.k AND t.k = b) FROM t WHERE b = 1)",
    "UPDATE e SET a = (SELECT (SELECT COUNT(*) FROM u WHERE u.k = k) FROM t WHERE b = 5) + a",
    "UPDATE e SET a = 7 WHERE a IN (SELECT (SELECT c - 1 FROM u WHERE u.k = e.k) FROM t WHERE b = 1)",
};

TEST_F(SQLDifferential, ANestedSubqueryReadsTheMiddleAndTheOutermostRow) {
  OverEmptyAndFullE("(1, 1), (2, 5), (3, 3)", std::vector<const char*>(std::begin(NestedNameCases), std::end(NestedNameCases)),
                    [&](const std::string& sql) {
                      std::string ourError, theirError;
                      const bool change = RunOnBoth(sql, ourError, theirError);
                      ExpectRanAlike(sql, change, "e", ourError, theirError);
                    });
}

// Every integer operator and SUM raise the overflow error past 64 bits instead of wrapping, in a select list
// and in WHERE; SQLite leaves the integers there too (its + and * go on in floating point, its SUM raises).
// Inside the range the edges compute exactly, as in SQLite.
TEST_F(SQLDifferential, IntegerOverflowRaises) {
  Run(u"CREATE TABLE t (a INTEGER, k LARGEINT)");
  Run(u"INSERT INTO t VALUES (1, 9223372036854775807), (2, -9223372036854775807)");
  Lite_("CREATE TABLE t (a INTEGER, k INTEGER)");
  Lite_("INSERT INTO t VALUES (1, 9223372036854775807), (2, -9223372036854775807)");
  const char* const overflowing[] = {
      "SELECT 9223372036854775807 + 1 FROM t",
      "SELECT 9223372036854775807 * 2 FROM t",
      "SELECT k + a FROM t WHERE a = 1",
      "SELECT k - a - a FROM t WHERE a = 2",
      "SELECT k * 2 FROM t WHERE a = 2",
      "SELECT a FROM t WHERE 9223372036854775807 + 1 < 0",
      "SELECT a FROM t WHERE k + a > 0",
      "SELECT SUM(t.k) FROM t, t x WHERE t.a = 1",
      "SELECT SUM(t.k + 0) FROM t, t x WHERE t.a = 1",
      "SELECT ABS(k - 1) FROM t WHERE a = 2",
  };
  for (const char* sql : overflowing) {
    SCOPED_TRACE(sql);
    std::string ourError, theirError;
    const std::vector<std::string> rows = Ours(sql, ourError);
    EXPECT_NE(ourError.find("Integer overflow"), std::string::npos) << ourError << " with " << rows.size() << " rows";
    // SQLite: the value is no 64-bit integer (it is real, or the statement fails).
    sqlite3_stmt* st = nullptr;
    const std::string typed = std::string("SELECT typeof(") + std::string(sql).substr(7, std::string(sql).find(" FROM") - 7) +
                              ")" + std::string(sql).substr(std::string(sql).find(" FROM"));
    if (std::string(sql).find("WHERE k + a") != std::string::npos || std::string(sql).find("+ 1 < 0") != std::string::npos)
      continue; // a condition: SQLite's typeof of the select list tells nothing
    ASSERT_EQ(sqlite3_prepare_v2(Lite, typed.c_str(), -1, &st, nullptr), SQLITE_OK) << typed;
    std::string type;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    EXPECT_TRUE(rc != SQLITE_DONE || type == "real") << typed << ": " << type;
  }
  for (const char* sql : {"SELECT k - 7 + a FROM t WHERE a = 1", "SELECT k + 7 - a FROM t WHERE a = 2",
                          "SELECT a FROM t WHERE k + a * 0 = 9223372036854775807", "SELECT SUM(k) FROM t",
                          "SELECT a * 4611686018427387903 FROM t"}) {
    SCOPED_TRACE(sql);
    std::string ourError, theirError;
    EXPECT_EQ(Ours(sql, ourError), Theirs(sql, theirError)) << ourError << theirError;
    EXPECT_EQ(ourError, "");
  }
  // CURRENCY counts ten-thousandths in 64 bits: a sum or product past them overflows as an integer does,
  // where it read as -922337203685478.
  Run(u"CREATE TABLE m (a INTEGER, c CURRENCY)");
  Run(u"INSERT INTO m VALUES (1, 922337203685477), (2, 100000000000000), (3, -5.25)");
  for (const char* sql : {"SELECT SUM(c) FROM m", "SELECT c * 10 FROM m WHERE a = 2", "SELECT c + c FROM m WHERE a = 1",
                          "SELECT a FROM m WHERE c * 2 > 0"}) {
    SCOPED_TRACE(sql);
    std::string ourError;
    Ours(sql, ourError);
    EXPECT_NE(ourError.find("Integer overflow"), std::string::npos) << ourError;
  }
  std::string ourError;
  EXPECT_EQ(Ours("SELECT SUM(c), c * 2 FROM m WHERE a > 1 GROUP BY c", ourError),
            (std::vector<std::string>{"-5.25|-10.5", "100000000000000|200000000000000"}));
  EXPECT_EQ(ourError, "");
}

// Integers stored near and past the range of every integer column type, by every way a statement stores
// one: a value inside is stored exactly, as in SQLite; one past it is refused (the field's range error, or
// the cast's or the operator's), never cut to the column's width, and the table holds SQLite's rows, which
// never saw the statement.
// A column of each integer type, with the numbers it holds.
struct TIntegerColumn {
  const char* Name;
  const char* Type;
  int64_t Lo, Hi;
};
const TIntegerColumn IntegerColumns[] = {
    {"n8", "SHORTINT", INT8_MIN, INT8_MAX},   {"n16", "SMALLINT", INT16_MIN, INT16_MAX},
    {"n32", "INTEGER", INT32_MIN, INT32_MAX}, {"n64", "LARGEINT", INT64_MIN, INT64_MAX},
    {"u8", "BYTE", 0, UINT8_MAX},             {"u16", "WORD", 0, UINT16_MAX},
    {"u32", "CARDINAL", 0, int64_t(UINT32_MAX)},
};

TEST_F(SQLDifferential, RandomStoresNearIntegerRangesAnswerAsSQLite) {
  using TColumn = TIntegerColumn;
  const auto& columns = IntegerColumns;
  std::string ours = "CREATE TABLE r (id INTEGER, d DOUBLE", theirs = "CREATE TABLE r (id INTEGER, d REAL";
  for (const TColumn& c : columns) {
    ours += std::string(", ") + c.Name + " " + c.Type;
    theirs += std::string(", ") + c.Name + " INTEGER";
  }
  Run(Utf8ToUtf16(ours + ")"));
  Lite_(theirs + ")");
  Run(u"CREATE TABLE s (id INTEGER, v LARGEINT, d DOUBLE)");
  Lite_("CREATE TABLE s (id INTEGER, v INTEGER, d REAL)");
  for (const char* sql : {"INSERT INTO r (id) VALUES (1)", "INSERT INTO s (id) VALUES (1)"}) {
    Run(Utf8ToUtf16(sql));
    Lite_(sql);
  }
  std::mt19937_64 random(EnvNumber("QZR_SQL_DIFF_SEED", 20261217));
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const uint64_t count = EnvNumber("QZR_SQL_DIFF_COUNT", 160);
  uint64_t mismatches = 0;
  for (uint64_t done = 0, id = 2; done < count; ++done, ++id) {
    const TColumn& c = columns[size_t(pick(0, int(std::size(columns)) - 1))];
    // An edge, a step inside or outside it, or a number well inside.
    const bool low = pick(0, 1) == 0;
    const int step = pick(-2, 2);
    const __int128 edge = low ? c.Lo : c.Hi;
    const __int128 value = pick(0, 5) == 0 ? (__int128(c.Lo) + c.Hi) / 2 + step : edge + (low ? -step : step);
    const bool inside = value >= c.Lo && value <= c.Hi;
    const bool wide = c.Lo == INT64_MIN; // past the edge no integer literal is written
    if (wide && !inside) continue;
    const std::string v = DecimalText(value), ids = std::to_string(id), col = c.Name;
    std::vector<std::string> steps; // the last one stores the value into col; those before prepare on both
    const bool exactDouble = value > -(__int128(1) << 53) && value < (__int128(1) << 53);
    switch (pick(0, 5)) {
    case 0: steps = {"INSERT INTO r (id, " + col + ") VALUES (" + ids + ", " + v + ")"}; break;
    case 1: steps = {"UPDATE r SET " + col + " = " + v + " WHERE id = 1"}; break;
    case 2:
      if (!exactDouble) continue;
      steps = {"UPDATE r SET d = " + v + " WHERE id = 1", "UPDATE r SET " + col + " = d WHERE id = 1"};
      break;
    case 3: {
      // Computed: the edge's neighbour plus or minus one.
      const bool up = !low;
      steps = {"UPDATE r SET " + col + " = " + DecimalText(up ? value - 1 : value + 1) + (up ? " + 1" : " - 1") + " WHERE id = 1"};
      break;
    }
    case 4:
      steps = {"UPDATE s SET v = " + v + " WHERE id = 1",
               "INSERT INTO r (id, " + col + ") SELECT " + ids + ", v FROM s WHERE id = 1"};
      break;
    default:
      steps = {"INSERT INTO r (id, " + col + ") VALUES (" + ids + ", CAST(" + v + " AS " + c.Type + "))"};
      break;
    }
    std::string problem;
    for (size_t k = 0; k < steps.size() && problem.empty(); ++k) {
      const bool last = k + 1 == steps.size();
      std::string ourError;
      try {
        Run(Utf8ToUtf16(steps[k]));
      } catch (const Exception& e) {
        ourError = Utf16ToUtf8(e.Message());
      }
      if (!last || inside) {
        // SQLite keeps every integer of 64 bits; its CAST names the affinity, not the type.
        const std::string lite = steps[k].find("CAST(") != std::string::npos
                                     ? "INSERT INTO r (id, " + col + ") VALUES (" + ids + ", " + v + ")"
                                     : steps[k];
        Lite_(lite);
        if (!ourError.empty()) problem = steps[k] + ": " + ourError;
      } else if (ourError.empty()) {
        problem = steps[k] + ": stored a value past the column's range";
      } else if (steps[k].find("CAST(") == std::string::npos && c.Lo != INT64_MIN &&
                 ourError.find("allowed range is " + std::to_string(c.Lo) + " to " + std::to_string(c.Hi)) ==
                     std::string::npos) {
        problem = steps[k] + ": not the field's range error: " + ourError;
      }
    }
    const std::string check = "SELECT id, CAST(" + col + " AS VARCHAR(24)) FROM r";
    if (problem.empty()) problem = Differs({check, check});
    if (problem.empty()) continue;
    ++mismatches;
    ADD_FAILURE() << c.Type << " " << v << "\n " << problem;
    break; // the tables differ from here on
  }
  EXPECT_EQ(mismatches, 0u) << "of " << count << " stores";
}

// Numbers stored near and past the range of every integer column type and of SINGLE by the roads besides
// the integer literal: written as text in VALUES (after a row that goes with a refused one) and SET, copied by INSERT ... SELECT from a VARCHAR, a MEMO,
// a DOUBLE and a computed column, and given as a column's DEFAULT, to the row a new table takes and by ALTER
// TABLE ADD to the rows a table has. A number inside is stored exactly, as SQLite stores it; one past is
// refused with the field's range error, and every table holds SQLite's rows, which never saw the statement.
TEST_F(SQLDifferential, RandomTextCopiedAndDefaultStoresNearRangesAnswerAsSQLite) {
  struct TColumn {
    const char* Name;
    const char* Type;
    int64_t Lo, Hi; // for SINGLE unused: its numbers are listed below
    const char* Range;
  };
  const TColumn columns[] = {
      {"n8", "SHORTINT", INT8_MIN, INT8_MAX, "-128 to 127"},
      {"n16", "SMALLINT", INT16_MIN, INT16_MAX, "-32768 to 32767"},
      {"n32", "INTEGER", INT32_MIN, INT32_MAX, "-2147483648 to 2147483647"},
      {"n64", "LARGEINT", INT64_MIN, INT64_MAX, "-9223372036854775808 to 9223372036854775807"},
      {"u8", "BYTE", 0, UINT8_MAX, "0 to 255"},
      {"u16", "WORD", 0, UINT16_MAX, "0 to 65535"},
      {"u32", "CARDINAL", 0, int64_t(UINT32_MAX), "0 to 4294967295"},
      {"f32", "SINGLE", 0, 0, "-3.40282346638529E38 to 3.40282346638529E38"},
  };
  // SINGLE's numbers: exact in 32 bits or past its largest.
  const std::pair<const char*, bool> singles[] = {{"0.5", true},     {"-0.25", true},  {"3.4e38", true},
                                                  {"-3.4e38", true}, {"3.5e38", false}, {"-1e39", false},
                                                  {"1e300", false},  {"-1e300", false}};
  std::string ours = "CREATE TABLE r (id INTEGER", theirs = "CREATE TABLE r (id INTEGER";
  std::string check = "SELECT id";
  for (const TColumn& c : columns) {
    const bool single = std::string(c.Type) == "SINGLE";
    ours += std::string(", ") + c.Name + " " + c.Type;
    theirs += std::string(", ") + c.Name + (single ? " REAL" : " INTEGER");
    check += single ? std::string(", ") + c.Name : std::string(", CAST(") + c.Name + " AS VARCHAR(24))";
  }
  check += " FROM r";
  const std::vector<std::pair<std::string, std::string>> setup = {
      {ours + ")", theirs + ")"},
      {"CREATE TABLE s (id INTEGER, v LARGEINT, d DOUBLE, t VARCHAR(40), m MEMO)",
       "CREATE TABLE s (id INTEGER, v INTEGER, d REAL, t TEXT, m TEXT)"},
      {"CREATE TABLE g (id INTEGER)", "CREATE TABLE g (id INTEGER)"},
      {"INSERT INTO r (id) VALUES (1)", "INSERT INTO r (id) VALUES (1)"},
      {"INSERT INTO s (id) VALUES (1)", "INSERT INTO s (id) VALUES (1)"},
      {"INSERT INTO g (id) VALUES (1)", "INSERT INTO g (id) VALUES (1)"}};
  Load(setup);
  std::mt19937_64 random(EnvNumber("QZR_SQL_DIFF_SEED", 20261219));
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const uint64_t count = EnvNumber("QZR_SQL_DIFF_COUNT", 160);
  uint64_t mismatches = 0;
  for (uint64_t done = 0, id = 2; done < count; ++done, ++id) {
    const TColumn& c = columns[size_t(pick(0, int(std::size(columns)) - 1))];
    const bool single = std::string(c.Type) == "SINGLE";
    std::string v;
    bool inside = true, exactDouble = true;
    if (single) {
      const auto& [number, fits] = singles[size_t(pick(0, int(std::size(singles)) - 1))];
      v = number;
      inside = fits;
    } else {
      // An edge, a step inside or outside it, or a number well inside.
      const bool low = pick(0, 1) == 0;
      const int step = pick(-2, 2);
      const __int128 edge = low ? c.Lo : c.Hi;
      __int128 value = pick(0, 5) == 0 ? (__int128(c.Lo) + c.Hi) / 2 + step : edge + (low ? -step : step);
      // LARGEINT also takes numbers just past 32 bits, which a double holds exactly.
      if (c.Lo == INT64_MIN && pick(0, 2) == 0) value = (low ? -1 : 1) * (__int128(3000000000) + step * 1500000000);
      inside = value >= c.Lo && value <= c.Hi;
      if (c.Lo == INT64_MIN && !inside) continue; // past 64 bits no integer is written
      v = DecimalText(value);
      exactDouble = value > -(__int128(1) << 53) && value < (__int128(1) << 53);
    }
    const std::string ids = std::to_string(id), col = c.Name;
    const std::string liteType = single ? "REAL" : "INTEGER";
    // Each step: ours, SQLite's (empty: the same), and the rows compared after it.
    struct TStep {
      std::string Ours, Theirs, Check;
    };
    std::vector<TStep> steps; // the last one stores the number; those before prepare on both
    bool dropAfter = false;   // the last step made table q, which goes once compared
    switch (pick(0, 9)) {
    case 0: steps = {{"INSERT INTO r (id, " + col + ") VALUES (" + ids + ", '" + v + "')", "", check}}; break;
    case 8:
      // Rows before the refused one go with it.
      steps = {{"INSERT INTO r (id, " + col + ") VALUES (" + ids + ", NULL), (" + ids + ", '" + v + "')", "", check}};
      break;
    case 1:
    case 9: steps = {{"UPDATE r SET " + col + " = '" + v + "' WHERE id = 1", "", check}}; break;
    case 2:
      steps = {{"UPDATE s SET t = '" + v + "' WHERE id = 1", "", ""},
               {"INSERT INTO r (id, " + col + ") SELECT " + ids + ", t FROM s WHERE id = 1", "", check}};
      break;
    case 3:
      steps = {{"UPDATE s SET m = '" + v + "' WHERE id = 1", "", ""},
               {"INSERT INTO r (id, " + col + ") SELECT " + ids + ", m FROM s WHERE id = 1", "", check}};
      break;
    case 4:
      if (!exactDouble) continue;
      steps = {{"UPDATE s SET d = " + v + " WHERE id = 1", "", ""},
               {"INSERT INTO r (id, " + col + ") SELECT " + ids + ", d FROM s WHERE id = 1", "", check}};
      break;
    case 5:
      // Computed: a sum of the copied column's type.
      if (exactDouble) {
        steps = {{"UPDATE s SET d = " + v + " WHERE id = 1", "", ""},
                 {"INSERT INTO r (id, " + col + ") SELECT " + ids + ", d + 0 FROM s WHERE id = 1", "", check}};
      } else {
        steps = {{"UPDATE s SET v = " + v + " WHERE id = 1", "", ""},
                 {"INSERT INTO r (id, " + col + ") SELECT " + ids + ", v + 0 FROM s WHERE id = 1", "", check}};
      }
      break;
    case 6: {
      // A new table's DEFAULT, as a number or a text, taken by the row it is given.
      const std::string given = pick(0, 1) ? v : "'" + v + "'";
      steps = {{"CREATE TABLE q (id INTEGER, c " + std::string(c.Type) + " DEFAULT " + given + ")",
                "CREATE TABLE q (id INTEGER, c " + liteType + " DEFAULT " + given + ")", "SELECT * FROM q"}};
      if (inside) {
        steps.push_back({"INSERT INTO q (id) VALUES (" + ids + ")", "",
                         single ? "SELECT id, c FROM q" : "SELECT id, CAST(c AS VARCHAR(24)) FROM q"});
        dropAfter = true;
      }
      break;
    }
    case 7:
      // ALTER TABLE ADD fills the rows the table has with the DEFAULT.
      steps = {{"ALTER TABLE g ADD (c " + std::string(c.Type) + " DEFAULT " + v + ")",
                "ALTER TABLE g ADD COLUMN c " + liteType + " DEFAULT " + v,
                single ? "SELECT id, c FROM g" : "SELECT id, CAST(c AS VARCHAR(24)) FROM g"}};
      if (!inside) steps.back().Check = "SELECT * FROM g";
      break;
    }
    std::string problem;
    for (size_t k = 0; k < steps.size() && problem.empty(); ++k) {
      const TStep& step = steps[k];
      const bool last = k + 1 == steps.size();
      std::string ourError;
      try {
        Run(Utf8ToUtf16(step.Ours));
      } catch (const Exception& e) {
        ourError = Utf16ToUtf8(e.Message());
      }
      // A number past the range comes with the last step (a refused DEFAULT's table is the only step), which
      // SQLite, storing any number, is not given.
      if (!last || inside) {
        Lite_(step.Theirs.empty() ? step.Ours : step.Theirs);
        if (!ourError.empty()) problem = step.Ours + ": " + ourError;
      } else if (ourError.empty()) {
        problem = step.Ours + ": stored a number past the column's range";
      } else if (ourError.find(std::string("allowed range is ") + c.Range) == std::string::npos) {
        problem = step.Ours + ": not the field's range error: " + ourError;
      } else if (step.Ours.rfind("CREATE TABLE q", 0) == 0) {
        // Not made at all.
        std::string error;
        Ours("SELECT * FROM q", error);
        if (error.find("not exist") == std::string::npos && error.find("not found") == std::string::npos)
          problem = step.Ours + ": the refused table was made: " + error;
        break;
      }
      if (problem.empty() && !step.Check.empty()) problem = Differs({step.Check, step.Check});
    }
    if (problem.empty() && !steps.empty() && steps[0].Ours.rfind("ALTER TABLE g", 0) == 0 && inside) {
      Run(u"ALTER TABLE g DROP COLUMN c");
      Lite_("ALTER TABLE g DROP COLUMN c");
    }
    if (dropAfter) {
      Run(u"DROP TABLE q");
      Lite_("DROP TABLE q");
    }
    if (problem.empty()) continue;
    ++mismatches;
    ADD_FAILURE() << c.Type << " " << v << "\n " << problem;
    break; // the tables differ from here on
  }
  EXPECT_EQ(mismatches, 0u) << "of " << count << " stores";
}

// Amounts, texts and fractions stored by every road a statement stores one: an amount of CURRENCY past the
// ten-thousandths of 64 bits and a text longer than its column are refused (the field's error naming the
// column), never kept as another value; a fraction given to any integer column is truncated toward zero, as
// CAST gives it, by every road, and refused only where that integer is past the column's range. The table
// holds SQLite's rows (SQLite given the truncated number, and nothing of a refused statement) after each.
TEST_F(SQLDifferential, RandomAmountsTextsAndFractionsAreStoredWholeOrRefused) {
  using TColumn = TIntegerColumn;
  const auto& integers = IntegerColumns;
  const char* const texts[] = {"v", "w", "c"}; // VARCHAR(5), WIDEVARCHAR(5), CHAR(5)
  std::string ours = "CREATE TABLE r (id INTEGER, m CURRENCY, v VARCHAR(5), w WIDEVARCHAR(5), c CHAR(5)";
  std::string theirs = "CREATE TABLE r (id INTEGER, m REAL, v TEXT, w TEXT, c TEXT";
  std::string check = "SELECT id, m, v, w, c";
  for (const TColumn& c : integers) {
    ours += std::string(", ") + c.Name + " " + c.Type;
    theirs += std::string(", ") + c.Name + " INTEGER";
    check += std::string(", CAST(") + c.Name + " AS VARCHAR(24))";
  }
  check += " FROM r";
  Load({{ours + ")", theirs + ")"},
        {"CREATE TABLE s (id INTEGER, d DOUBLE, t VARCHAR(40))", "CREATE TABLE s (id INTEGER, d REAL, t TEXT)"},
        {"INSERT INTO r (id) VALUES (1)", "INSERT INTO r (id) VALUES (1)"},
        {"INSERT INTO s (id) VALUES (1)", "INSERT INTO s (id) VALUES (1)"}});
  // CURRENCY's amounts: inside its range (a double holds them as written) or at and past it.
  const std::pair<const char*, bool> amounts[] = {
      {"12.5", true},          {"-0.25", true},     {"922337203685477", true}, {"-922337203685477", true},
      {"100000000000000", true}, {"922337203685477.58", false}, {"-922337203685477.9", false},
      {"1e15", false},         {"1e20", false},     {"-1e300", false}};
  const char* const fractions[] = {".1", ".5", ".7", ".9"};
  std::mt19937_64 random(EnvNumber("QZR_SQL_DIFF_SEED", 20261223));
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const uint64_t count = EnvNumber("QZR_SQL_DIFF_COUNT", 160);
  uint64_t mismatches = 0;
  for (uint64_t done = 0, id = 2; done < count; ++done, ++id) {
    const std::string ids = std::to_string(id);
    std::vector<std::pair<std::string, std::string>> prepare; // run on both, ours then SQLite's
    std::string store, liteStore, col, expected;              // expected: what a refusal's message holds
    bool inside = true;
    switch (pick(0, 2)) {
    case 0: {
      const auto& [amount, fits] = amounts[size_t(pick(0, int(std::size(amounts)) - 1))];
      const std::string a = amount;
      inside = fits;
      col = "m";
      expected = "allowed range is -922337203685477.5808 to 922337203685477.5807";
      switch (pick(0, 5)) {
      case 0: store = "INSERT INTO r (id, m) VALUES (" + ids + ", " + a + ")"; break;
      case 1: store = "INSERT INTO r (id, m) VALUES (" + ids + ", '" + a + "')"; break;
      case 2: store = "UPDATE r SET m = " + a + " WHERE id = 1"; break;
      case 3:
        prepare = {{"UPDATE s SET d = " + a + " WHERE id = 1", ""}};
        store = "INSERT INTO r (id, m) SELECT " + ids + ", d FROM s WHERE id = 1";
        break;
      case 4:
        prepare = {{"UPDATE s SET t = '" + a + "' WHERE id = 1", ""}};
        store = "INSERT INTO r (id, m) SELECT " + ids + ", t FROM s WHERE id = 1";
        liteStore = "INSERT INTO r (id, m) SELECT " + ids + ", CAST(t AS REAL) FROM s WHERE id = 1";
        break;
      default:
        // Computed from the stored amount: ten times it, which may leave the range.
        prepare = {{"UPDATE r SET m = " + a + " WHERE id = 1", ""}};
        if (!fits) continue;
        inside = std::fabs(std::strtod(amount, nullptr) * 10) < 922337203685477.0;
        store = "UPDATE r SET m = m * 10 WHERE id = 1";
        expected = "";
      }
      break;
    }
    case 1: {
      col = texts[pick(0, 2)];
      const int length = pick(1, 8); // an empty text is null here, not in SQLite
      std::string text;
      for (int i = 0; i < length; ++i) text += char('a' + pick(0, 25));
      inside = length <= 5;
      expected = "does not fit field '" + col + "' of 5 characters";
      switch (pick(0, 3)) {
      case 0: store = "INSERT INTO r (id, " + col + ") VALUES (" + ids + ", '" + text + "')"; break;
      case 1: store = "UPDATE r SET " + col + " = '" + text + "' WHERE id = 1"; break;
      case 2:
        prepare = {{"UPDATE s SET t = '" + text + "' WHERE id = 1", ""}};
        store = "INSERT INTO r (id, " + col + ") SELECT " + ids + ", t FROM s WHERE id = 1";
        break;
      default:
        // Computed: two stored texts joined.
        prepare = {{"UPDATE s SET t = '" + text + "' WHERE id = 1", ""}, {"UPDATE r SET " + col + " = 'ab' WHERE id = 1", ""}};
        inside = length + 2 <= 5;
        store = "UPDATE r SET " + col + " = " + col + " || (SELECT t FROM s WHERE id = 1) WHERE id = 1";
      }
      break;
    }
    default: {
      const TColumn& c = integers[size_t(pick(0, int(std::size(integers)) - 1))];
      col = c.Name;
      // A fraction beside an edge, on either side of it, or well inside; LARGEINT's edges are past what a
      // double tells apart.
      const bool low = pick(0, 1) == 0;
      const int step = pick(-1, 1);
      __int128 whole = c.Lo == INT64_MIN || pick(0, 3) == 0 ? 12 * (low ? -1 : 1) + step
                                                            : (low ? c.Lo : c.Hi) + (low ? -step : step);
      const bool negative = whole < 0 || (whole == 0 && pick(0, 1) == 0);
      const std::string v = (negative && whole == 0 ? "-" : "") + DecimalText(whole) +
                            fractions[pick(0, int(std::size(fractions)) - 1)];
      inside = whole >= c.Lo && whole <= c.Hi;
      expected = "allowed range is " + std::to_string(c.Lo) + " to " + std::to_string(c.Hi);
      const std::string cut = "CAST(" + v + " AS INTEGER)";
      switch (pick(0, 4)) {
      case 0:
        store = "INSERT INTO r (id, " + col + ") VALUES (" + ids + ", " + v + ")";
        liteStore = "INSERT INTO r (id, " + col + ") VALUES (" + ids + ", " + cut + ")";
        break;
      case 1:
        store = "UPDATE r SET " + col + " = " + v + " WHERE id = 1";
        liteStore = "UPDATE r SET " + col + " = " + cut + " WHERE id = 1";
        break;
      case 2:
        prepare = {{"UPDATE s SET d = " + v + " WHERE id = 1", ""}};
        store = "INSERT INTO r (id, " + col + ") SELECT " + ids + ", d FROM s WHERE id = 1";
        liteStore = "INSERT INTO r (id, " + col + ") SELECT " + ids + ", CAST(d AS INTEGER) FROM s WHERE id = 1";
        break;
      case 3:
        prepare = {{"UPDATE s SET d = " + v + " WHERE id = 1", ""}};
        store = "UPDATE r SET " + col + " = (SELECT d FROM s WHERE id = 1) WHERE id = 1";
        liteStore = "UPDATE r SET " + col + " = (SELECT CAST(d AS INTEGER) FROM s WHERE id = 1) WHERE id = 1";
        break;
      default:
        store = "INSERT INTO r (id, " + col + ") VALUES (" + ids + ", CAST(" + v + " AS " + c.Type + "))";
        liteStore = "INSERT INTO r (id, " + col + ") VALUES (" + ids + ", " + cut + ")";
        expected = "";
      }
    }
    }
    std::string problem;
    for (const auto& [step, lite] : prepare) {
      try {
        Run(Utf8ToUtf16(step));
      } catch (const Exception& e) {
        problem = step + ": " + Utf16ToUtf8(e.Message());
      }
      Lite_(lite.empty() ? step : lite);
    }
    std::string ourError;
    if (problem.empty()) {
      try {
        Run(Utf8ToUtf16(store));
      } catch (const Exception& e) {
        ourError = Utf16ToUtf8(e.Message());
      }
      if (inside) {
        Lite_(liteStore.empty() ? store : liteStore);
        if (!ourError.empty()) problem = store + ": " + ourError;
      } else if (ourError.empty()) {
        problem = store + ": stored a value its column does not hold";
      } else if (ourError.find(expected) == std::string::npos) {
        problem = store + ": not the field's error: " + ourError;
      }
    }
    if (problem.empty()) problem = Differs({check, check});
    if (problem.empty()) continue;
    ++mismatches;
    ADD_FAILURE() << problem;
    break; // the tables differ from here on
  }
  EXPECT_EQ(mismatches, 0u) << "of " << count << " stores";
}

TEST_F(SQLDifferential, ReducedFaultsStayFixed) {
  for (const TRegression& r : Regressions) {
    SCOPED_TRACE(r.Ours);
    std::vector<std::string> tables;
    std::string schema = r.Schema;
    for (size_t at = 0; at < schema.size();) {
      size_t end = schema.find(';', at);
      if (end == std::string::npos) end = schema.size();
      const std::string statement = schema.substr(at, end - at);
      Run(Utf8ToUtf16(statement));
      Lite_(statement);
      if (statement.find("CREATE TABLE ") != std::string::npos) {
        const size_t name = statement.find("TABLE ") + 6;
        tables.push_back(statement.substr(name, statement.find(' ', name) - name));
      }
      at = end + 1;
    }
    std::string ourError, theirError;
    EXPECT_EQ(Theirs(r.Theirs ? r.Theirs : r.Ours, theirError), r.Rows) << theirError;
    EXPECT_EQ(Ours(r.Ours, ourError), r.Rows) << ourError;
    for (const std::string& t : tables) {
      Run(Utf8ToUtf16("DROP TABLE " + t));
      Lite_("DROP TABLE " + t);
    }
  }
}

} // namespace

#endif
