// Statements of the shapes of two well-known SQL logic test files, made from a fixed seed:
//
//  - joins: 64 tables t1..t64 of 10 rows each (an integer key aN of 1 to 10, an integer bN that names a key of
//    another table, a text xN), and queries that join 2 to 8 of them through chains of equalities between one
//    table's key and another's reference, written in a scrambled FROM order with the terms of WHERE shuffled,
//    some with a literal filter on a key or a reference;
//  - compounds: four tables t1..t4 of 12 rows each (integers a and b, a text c), and SELECTs of two columns
//    chained 2 to 5 deep by UNION, UNION ALL, EXCEPT and INTERSECT, each with a WHERE filter, some with ORDER BY
//    over every column.
//
// Every statement is spelt alike in this engine's dialect and SQLite's. SQLite chains every set operator from
// the left, while INTERSECT binds tighter here, so an INTERSECT only ever follows SELECTs joined by INTERSECT:
// both read the chain the same way. Texts are lower-case letters and digits, which the locale's collation
// orders as bytes do. A query without ORDER BY answers its rows in an order of its own: Ordered says which
// answers are compared as they come and which sorted.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qzrbench {

struct TSqlLogicShapes {
  std::vector<std::string> Setup;   // CREATE TABLE, then INSERT texts of one row each, as the files give them
  std::vector<std::string> Queries; // one SELECT each
  std::vector<bool> Ordered;        // the query has ORDER BY over all its columns
};

// A small generator of its own, so that the same seed gives the same statements with every library.
class TShapeRandom {
public:
  explicit TShapeRandom(uint64_t seed) : FState(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Below(uint32_t n) {
    FState = FState * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t((FState >> 33) % n);
  }
  template <class T> void Shuffle(std::vector<T>& v) {
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[Below(uint32_t(i))]);
  }

private:
  uint64_t FState;
};

inline TSqlLogicShapes JoinShapes(uint64_t seed, int queries, int tables = 64) {
  TShapeRandom r(seed);
  TSqlLogicShapes s;
  for (int t = 1; t <= tables; ++t) {
    const std::string n = std::to_string(t);
    s.Setup.push_back("CREATE TABLE t" + n + " (a" + n + " INTEGER, b" + n + " INTEGER, x" + n + " VARCHAR(40))");
    for (int row = 1; row <= 10; ++row)
      s.Setup.push_back("INSERT INTO t" + n + " VALUES (" + std::to_string(row) + ", " +
                        std::to_string(1 + r.Below(10)) + ", 'table " + n + " row " + std::to_string(row) + "')");
  }
  for (int q = 0; q < queries; ++q) {
    const int k = 2 + int(r.Below(7));
    std::vector<int> pick;
    while (int(pick.size()) < k) {
      const int t = 1 + int(r.Below(uint32_t(tables)));
      bool seen = false;
      for (int p : pick) seen = seen || p == t;
      if (!seen) pick.push_back(t);
    }
    std::vector<std::string> terms;
    for (int m = 1; m < k; ++m) { // a tree over the picked tables: each joins one picked before it
      const std::string child = std::to_string(pick[m]), parent = std::to_string(pick[r.Below(uint32_t(m))]);
      const std::string lhs = r.Below(2) ? "a" + child : "b" + child;
      const std::string rhs = lhs[0] == 'a' ? "b" + parent : "a" + parent;
      terms.push_back(r.Below(2) ? lhs + "=" + rhs : rhs + "=" + lhs);
    }
    for (int f = int(r.Below(3)); f > 0; --f) {
      const std::string t = std::to_string(pick[r.Below(uint32_t(k))]);
      switch (r.Below(3)) {
      case 0: terms.push_back("a" + t + "=" + std::to_string(1 + r.Below(10))); break;
      case 1: terms.push_back("b" + t + "<" + std::to_string(2 + r.Below(9))); break;
      default: terms.push_back(std::to_string(1 + r.Below(10)) + "<>a" + t); break;
      }
    }
    r.Shuffle(terms);
    std::vector<int> shown = pick;
    r.Shuffle(shown);
    shown.resize(std::min<size_t>(shown.size(), 2 + r.Below(3)));
    std::vector<int> from = pick;
    r.Shuffle(from);
    std::string sql = "SELECT ";
    for (size_t i = 0; i < shown.size(); ++i) sql += (i ? "," : "") + ("x" + std::to_string(shown[i]));
    sql += " FROM ";
    for (size_t i = 0; i < from.size(); ++i) sql += (i ? "," : "") + ("t" + std::to_string(from[i]));
    sql += " WHERE ";
    for (size_t i = 0; i < terms.size(); ++i) sql += (i ? " AND " : "") + terms[i];
    s.Queries.push_back(sql);
    s.Ordered.push_back(false);
  }
  return s;
}

inline TSqlLogicShapes CompoundShapes(uint64_t seed, int queries) {
  TShapeRandom r(seed);
  TSqlLogicShapes s;
  const char* const words[] = {"red", "green", "blue", "grey", "black", "white"};
  for (int t = 1; t <= 4; ++t) {
    const std::string n = std::to_string(t);
    s.Setup.push_back("CREATE TABLE t" + n + " (a INTEGER, b INTEGER, c VARCHAR(20))");
    for (int row = 1; row <= 12; ++row)
      s.Setup.push_back("INSERT INTO t" + n + " VALUES (" + std::to_string(r.Below(8)) + ", " +
                        std::to_string(r.Below(20)) + ", '" + words[r.Below(6)] + std::to_string(r.Below(3)) + "')");
  }
  const char* const columns[] = {"a", "b", "c"};
  for (int q = 0; q < queries; ++q) {
    // Both sides of a set operator carry the same two kinds of column: an integer and a text, or two integers.
    const bool text = r.Below(2);
    const int depth = 2 + int(r.Below(4));
    std::string sql;
    bool onlyIntersect = true;
    for (int i = 0; i < depth; ++i) {
      if (i > 0) {
        uint32_t op = r.Below(onlyIntersect ? 4 : 3);
        static const char* const ops[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
        if (op != 3) onlyIntersect = false;
        sql += ops[op];
      }
      const std::string t = std::to_string(1 + r.Below(4));
      const std::string first = columns[r.Below(2)], second = text ? "c" : columns[1 - (first == "b")];
      sql += "SELECT " + first + ", " + second + " FROM t" + t + " WHERE ";
      switch (r.Below(5)) {
      case 0: sql += columns[r.Below(2)] + std::string(">") + std::to_string(r.Below(15)); break;
      case 1: sql += columns[r.Below(2)] + std::string("<") + std::to_string(r.Below(15)); break;
      case 2: sql += "c<>'" + std::string(words[r.Below(6)]) + std::to_string(r.Below(3)) + "'"; break;
      case 3: sql += "a IN (" + std::to_string(r.Below(8)) + "," + std::to_string(r.Below(8)) + ")"; break;
      default: sql += "b BETWEEN " + std::to_string(r.Below(10)) + " AND " + std::to_string(5 + r.Below(15)); break;
      }
    }
    const bool ordered = r.Below(2);
    if (ordered) sql += r.Below(2) ? " ORDER BY 1, 2" : " ORDER BY 2 DESC, 1";
    s.Queries.push_back(sql);
    s.Ordered.push_back(ordered);
  }
  return s;
}

// The texts as kbtool sql --batch reads them (each followed by a line ";;") or as one SQLite script.
inline std::string BatchText(const std::vector<std::string>& texts) {
  std::string s;
  for (const std::string& t : texts) s += t + "\n;;\n";
  return s;
}
inline std::string ScriptText(const std::vector<std::string>& texts) {
  std::string s;
  for (const std::string& t : texts) s += t + ";\n";
  return s;
}

} // namespace qzrbench
