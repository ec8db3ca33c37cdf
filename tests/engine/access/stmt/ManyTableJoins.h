// Statements that join many small tables, as a logic test suite's large join files write them: tables t1..tN
// of ten rows each (aN 1..10, bN a permutation of 1..10, xN a text naming table and row), and SELECTs of k
// of them named in a scrambled order under a WHERE whose equalities link every table to the others (a random
// spanning tree, its terms in a scrambled order, either side first), now and then an equality that closes a
// cycle, and constant filters. The select list is "*" or xN columns in yet another order. Both engines read
// the texts as they stand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qzrtest {

class TManyTableJoins {
public:
  explicit TManyTableJoins(int32_t tables, uint32_t seed = 5) : FTables(tables), FRng(seed) {}

  static int32_t A(int32_t, int32_t row) { return row + 1; }
  static int32_t B(int32_t table, int32_t row) { return (row * 3 + table) % 10 + 1; }
  static std::string X(int32_t table, int32_t row) {
    return "table t" + std::to_string(table) + " row " + std::to_string(row + 1);
  }

  // CREATE TABLE and one INSERT per table.
  std::vector<std::string> Setup() const {
    std::vector<std::string> texts;
    for (int32_t t = 1; t <= FTables; ++t) {
      const std::string n = std::to_string(t);
      texts.push_back("CREATE TABLE t" + n + " (a" + n + " INTEGER, b" + n + " INTEGER, x" + n + " VARCHAR(40))");
      std::string insert = "INSERT INTO t" + n + " VALUES ";
      for (int32_t r = 0; r < 10; ++r)
        insert += std::string(r ? ", " : "") + "(" + std::to_string(A(t, r)) + ", " + std::to_string(B(t, r)) +
                  ", '" + X(t, r) + "')";
      texts.push_back(insert);
    }
    return texts;
  }

  // A SELECT joining k of the tables; filters: how many constant conditions to add.
  std::string Select(int32_t k, bool star, int32_t filters) {
    std::vector<int32_t> all;
    for (int32_t t = 1; t <= FTables; ++t) all.push_back(t);
    std::shuffle(all.begin(), all.end(), FRng);
    const std::vector<int32_t> tables(all.begin(), all.begin() + std::min<int32_t>(k, FTables));
    auto column = [&](int32_t t) { return std::string(Pick(2) ? "a" : "b") + std::to_string(t); };
    std::vector<std::string> terms;
    for (size_t i = 1; i < tables.size(); ++i) {
      const int32_t other = tables[Pick(int32_t(i))];
      terms.push_back(Pick(2) ? column(tables[i]) + "=" + column(other) : column(other) + "=" + column(tables[i]));
    }
    if (tables.size() > 3 && Pick(3) == 0)
      terms.push_back(column(tables[Pick(int32_t(tables.size()))]) + "=" + column(tables[Pick(int32_t(tables.size()))]));
    for (int32_t f = 0; f < filters; ++f) {
      const std::string c = column(tables[Pick(int32_t(tables.size()))]);
      const std::string v = std::to_string(1 + Pick(10));
      switch (Pick(4)) {
      case 0: terms.push_back(c + "<>" + v); break;
      case 1: terms.push_back(c + " IN (" + v + "," + std::to_string(1 + Pick(10)) + "," + std::to_string(1 + Pick(10)) + ")"); break;
      case 2: terms.push_back(c + ">" + std::to_string(Pick(4))); break;
      default: terms.push_back(c + " BETWEEN " + std::to_string(1 + Pick(3)) + " AND " + std::to_string(6 + Pick(5))); break;
      }
    }
    std::shuffle(terms.begin(), terms.end(), FRng);
    std::vector<int32_t> from = tables, listed = tables;
    std::shuffle(from.begin(), from.end(), FRng);
    std::shuffle(listed.begin(), listed.end(), FRng);
    std::string sql = "SELECT ";
    if (star) sql += "*";
    for (size_t i = 0; !star && i < listed.size(); ++i) sql += (i ? "," : "") + std::string("x") + std::to_string(listed[i]);
    sql += "\n  FROM ";
    for (size_t i = 0; i < from.size(); ++i) sql += (i ? "," : "") + std::string("t") + std::to_string(from[i]);
    for (size_t i = 0; i < terms.size(); ++i) sql += (i ? "\n   AND " : "\n WHERE ") + terms[i];
    return sql;
  }

  // A chain t1..tk in written order, each table's b equal to the next one's a.
  static std::string Chain(int32_t k) {
    std::string sql = "SELECT ", from, where;
    for (int32_t t = 1; t <= k; ++t) {
      sql += (t > 1 ? ",x" : "x") + std::to_string(t);
      from += (t > 1 ? ",t" : "t") + std::to_string(t);
      if (t > 1) where += (t > 2 ? " AND b" : " WHERE b") + std::to_string(t - 1) + "=a" + std::to_string(t);
    }
    return sql + " FROM " + from + where;
  }

private:
  int32_t Pick(int32_t n) { return int32_t(FRng() % uint32_t(n)); }

  int32_t FTables;
  std::mt19937 FRng;
};

} // namespace qzrtest
