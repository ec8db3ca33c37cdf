// Random schemas, rows and SELECT statements for running the same question through this engine and through
// SQLite. Each statement comes in two texts: ours, in this dialect, and SQLite's, which states this
// dialect's rule wherever the two knowingly differ, so that equal rows mean the engine kept its rules.
//
// The differences SQLite's text spells out, and why they stay:
//  - A comparison is never null: with a null operand it is False, and NOT then makes it True. SQLite gets
//    "(x op y) IS 1".
//  - A column compared with a text constant orders nulls first (the condition is the filter a cursor would
//    use, where null sorts below every value): d < 'b' and d <> 'b' keep null rows. SQLite gets a CASE that
//    answers the comparison for a null column.
//  - x IN (SELECT c ...) and NOT IN look the probe up in the subquery's rows as a Locate does, so a null
//    probe meets a null row and the answer is never null. SQLite gets EXISTS (... WHERE c IS x).
//  - LIKE matches a null text as the empty text and is case-sensitive: SQLite gets COALESCE(x, '') LIKE p
//    under PRAGMA case_sensitive_like.
//  - LENGTH of a null text is 0: SQLite gets COALESCE(LENGTH(x), 0).
// What the generator leaves out, because the dialect answers otherwise by design or lacks the construct:
//  - empty texts (stored as null), upper-case letters (IN, BETWEEN, CASE, MIN and MAX ignore case), and
//    texts compared with numbers (SQLite's type affinity);
//  - null elements of IN lists and null BETWEEN bounds (ours: a null element never matches, a null bound
//    makes the test null);
//  - "/" (ours divides integers exactly and refuses a zero divisor), sums and products past 64 bits (ours
//    raises the overflow error where SQLite goes on in floating point; EdgeCondition stays inside them);
//  - a select-list expression over columns that GROUP BY does not name (ours: 20269), scalar subqueries that
//    may return no row (ours: 20249), a simple CASE over a null WHEN value (ours matches null to null);
//  - SELECT without FROM, chains of signs, NULLIF, MIN(ALL x): the dialect has no such form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace qzrtest {

enum class TSqlType { Int, Dbl, Str };

struct TGenColumn {
  std::string Name;
  TSqlType Type;
  bool Wide = false; // a text column of UTF-16 characters
};

struct TGenTable {
  std::string Name;
  std::vector<TGenColumn> Columns;
  std::vector<std::vector<std::string>> Rows; // SQL literals, "NULL" for none
};

struct TGenSchema {
  std::vector<TGenTable> Tables;
  // CREATE TABLE and INSERT statements: ours, then SQLite's.
  std::vector<std::pair<std::string, std::string>> Statements() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const TGenTable& t : Tables) {
      std::string ours = "CREATE TABLE " + t.Name + " (", theirs = ours;
      for (size_t i = 0; i < t.Columns.size(); ++i) {
        const TGenColumn& c = t.Columns[i];
        ours += (i ? ", " : "") + c.Name +
                (c.Type == TSqlType::Int ? " INTEGER" : c.Type == TSqlType::Dbl ? " DOUBLE" : c.Wide ? " WIDESTRING(8)" : " VARCHAR(8)");
        theirs += (i ? ", " : "") + c.Name + (c.Type == TSqlType::Int ? " INTEGER" : c.Type == TSqlType::Dbl ? " REAL" : " TEXT");
      }
      out.push_back({ours + ")", theirs + ")"});
      if (t.Rows.empty()) continue;
      std::string insert = "INSERT INTO " + t.Name + " VALUES ";
      for (size_t r = 0; r < t.Rows.size(); ++r) {
        insert += r ? ", (" : "(";
        for (size_t i = 0; i < t.Rows[r].size(); ++i) insert += (i ? ", " : "") + t.Rows[r][i];
        insert += ")";
      }
      out.push_back({insert, insert});
    }
    return out;
  }
};

struct TGenQuery {
  std::string Ours, Theirs;
};

class TSqlGenerator {
public:
  explicit TSqlGenerator(uint64_t seed) : FRandom(seed) {}

  // Two to four tables of two to five columns, the first an INTEGER; three to eight rows each.
  TGenSchema MakeSchema() {
    TGenSchema s;
    const int tables = Pick(2, 4);
    for (int t = 1; t <= tables; ++t) {
      TGenTable table;
      table.Name = "t" + std::to_string(t);
      const int columns = Pick(2, 5);
      for (int c = 0; c < columns; ++c) {
        const TSqlType type = c == 0 ? TSqlType::Int : TSqlType(Pick(0, 2));
        table.Columns.push_back({std::string(1, char('a' + c)) + std::to_string(t), type, type == TSqlType::Str && Chance(40)});
      }
      const int rows = Pick(3, 8);
      for (int r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        for (const TGenColumn& c : table.Columns) row.push_back(Chance(15) ? "NULL" : Literal(c.Type));
        table.Rows.push_back(row);
      }
      s.Tables.push_back(table);
    }
    FSchema = s;
    return s;
  }

  TGenQuery MakeQuery() {
    FAliasCount = 0;
    FSubqueryDepth = 0;
    std::vector<TRef> outer;
    return Select(outer, TSelectKind::Top);
  }

  // An UPDATE or DELETE of one table whose rows are chosen or computed through names that an alias or a FROM
  // subquery hides: the table read again under an alias and correlated by its own name, or a FROM subquery
  // whose output names are other columns' names. Table is the table changed, for comparing its rows after.
  TGenQuery MakeChange(std::string& table) {
    FAliasCount = 0;
    FSubqueryDepth = 0;
    const TGenTable& t = OneOf(FSchema.Tables);
    table = t.Name;
    const std::string key = t.Name + "." + t.Columns[0].Name;
    std::vector<std::string> others; // the integer columns besides the key
    for (size_t i = 1; i < t.Columns.size(); ++i)
      if (t.Columns[i].Type == TSqlType::Int) others.push_back(t.Columns[i].Name);
    // An UPDATE changes a column besides the key, and nothing that chooses its rows reads that column: SQLite
    // chooses a row after changing the rows before it, where this engine chooses every row first.
    const bool update = !others.empty() && Chance(50);
    const std::string target = update ? OneOf(others) : std::string();
    std::vector<std::string> readable{t.Columns[0].Name};
    for (const std::string& o : others)
      if (o != target) readable.push_back(o);
    std::string whereOurs, whereTheirs;
    switch (Pick(0, 2)) {
    case 0: {
      // The row's value against the largest or smallest of its key's rows, read under an alias.
      const TExpr agg = SelfAggregate(t, target);
      const std::string v = t.Name + "." + OneOf(readable);
      const std::string op = OneOf(std::vector<std::string>{"=", "<>", "<", ">="});
      whereOurs = "(" + v + " " + op + " " + agg.Ours + ")";
      whereTheirs = Strict(v, op, agg.Theirs);
      break;
    }
    case 1: {
      const std::string other = OneOf(readable);
      const std::string nt = Chance(30) ? "NOT " : "";
      whereOurs = nt + "EXISTS (SELECT * FROM " + t.Name + " s0 WHERE s0." + t.Columns[0].Name + " = " + key +
                  " AND s0." + other + " > " + t.Name + "." + other + ")";
      whereTheirs = nt + "EXISTS (SELECT * FROM " + t.Name + " s0 WHERE " + Strict("s0." + t.Columns[0].Name, "=", key) +
                    " AND " + Strict("s0." + other, ">", t.Name + "." + other) + ")";
      break;
    }
    default: {
      // The key among an output column of a FROM subquery that shadows base names, chosen by such a name; an
      // UPDATE's subquery reads another table.
      std::vector<TGenTable> sources;
      for (const TGenTable& s : FSchema.Tables)
        if (!update || s.Name != t.Name) sources.push_back(s);
      const TShadow q = Shadow(OneOf(sources), "q0");
      const TGenColumn* out = nullptr;
      for (const TGenColumn& c : q.Out)
        if (c.Type == TSqlType::Int && !out) out = &c;
      if (!out) return MakeChange(table);
      const TExpr c = ShadowCondition(q, "");
      whereOurs = key + " IN (SELECT " + out->Name + " FROM " + q.From + " WHERE " + c.Ours + ")";
      whereTheirs = "EXISTS (SELECT 1 FROM " + q.From + " WHERE " + c.Theirs + " AND q0." + out->Name + " IS " + key + ")";
      if (Chance(30)) {
        whereOurs = "NOT " + whereOurs;
        whereTheirs = "NOT " + whereTheirs;
      }
    }
    }
    if (!update) return {"DELETE FROM " + t.Name + " WHERE " + whereOurs, "DELETE FROM " + t.Name + " WHERE " + whereTheirs};
    // The new value reads the table again under an alias, correlated by the table's own name.
    const TExpr agg = SelfAggregate(t, target);
    const std::string set = " SET " + target + " = " +
                            (Chance(50) ? agg.Ours + " + 1" : "COALESCE(" + agg.Ours + ", 0) - " + t.Name + "." + target);
    if (Chance(30)) return {"UPDATE " + t.Name + set, "UPDATE " + t.Name + set};
    return {"UPDATE " + t.Name + set + " WHERE " + whereOurs, "UPDATE " + t.Name + set + " WHERE " + whereTheirs};
  }

  // An UPDATE or DELETE of one table whose SET and WHERE hold subqueries over a join of two or three tables,
  // correlated with the row changed and filtered on one side: a scalar aggregate as the new value, and
  // EXISTS or an aggregate compared with a constant to choose the rows. An UPDATE's subqueries read other
  // tables than the one it changes (SQLite would read rows it has already changed).
  TGenQuery MakeJoinedChange(std::string& table) {
    FAliasCount = 0;
    FSubqueryDepth = 0;
    const TGenTable& t = OneOf(FSchema.Tables);
    table = t.Name;
    std::vector<std::string> targets; // integer columns besides the key
    for (size_t i = 1; i < t.Columns.size(); ++i)
      if (t.Columns[i].Type == TSqlType::Int) targets.push_back(t.Columns[i].Name);
    const bool update = !targets.empty() && Chance(60);
    // The changed table is read again under aliases, its columns named as the changed row's; an UPDATE's
    // subqueries read none of the column it changes.
    const std::string target = update ? OneOf(targets) : std::string();
    FAvoid = target;
    std::vector<const TGenTable*> sources{&t, &t};
    for (const TGenTable& s : FSchema.Tables) sources.push_back(&s);
    std::string where;
    if (!update || Chance(60)) {
      const TExpr sub = JoinedSubquery(t, sources);
      if (Chance(50)) {
        where = std::string(Chance(30) ? "NOT " : "") + "EXISTS (SELECT *" + sub.Ours + ")";
      } else {
        const std::string op = OneOf(std::vector<std::string>{"=", "<>", "<", ">="});
        where = "(COALESCE((SELECT " + JoinedAggregate(sub.Theirs) + sub.Ours + "), 0) " + op + " " +
                std::to_string(Pick(0, 3)) + ")";
      }
    }
    if (!update) return {"DELETE FROM " + t.Name + (where.empty() ? "" : " WHERE " + where), ""};
    const TExpr sub = JoinedSubquery(t, sources);
    std::string value = "(SELECT " + JoinedAggregate(sub.Theirs) + sub.Ours + ")";
    if (Chance(30)) value = "COALESCE(" + value + ", 0) + " + t.Name + "." + t.Columns[0].Name;
    const std::string change = "UPDATE " + t.Name + " SET " + target + " = " + value + (where.empty() ? "" : " WHERE " + where);
    return {change, ""};
  }

private:
  struct TRef {
    const TGenTable* Table;
    std::string Alias;
  };
  struct TExpr {
    std::string Ours, Theirs;
    TSqlType Type;
  };
  struct TCol {
    std::string Ours;
    TSqlType Type;
  };
  enum class TSelectKind { Top, Exists, InList, Scalar };

  // " FROM a j0, b j1 [, c j2] WHERE ..." over sources: joined on keys or not, filtered on one side,
  // correlated with t's row by an integer column; Theirs holds the name of an integer column of j0 and j1
  // both may aggregate ("c0)" style completion is done by the caller).
  TExpr JoinedSubquery(const TGenTable& t, const std::vector<const TGenTable*>& sources) {
    const int n = Pick(2, 3);
    std::vector<TRef> refs;
    for (int i = 0; i < n; ++i) refs.push_back({OneOf(sources), "j" + std::to_string(i)});
    auto intCol = [&](const TRef& r) {
      std::vector<std::string> ints;
      for (const TGenColumn& c : r.Table->Columns)
        if (c.Type == TSqlType::Int && (r.Table != &t || c.Name != FAvoid)) ints.push_back(c.Name);
      return r.Alias + "." + OneOf(ints);
    };
    std::string from;
    for (size_t i = 0; i < refs.size(); ++i) from += (i ? ", " : "") + refs[i].Table->Name + " " + refs[i].Alias;
    std::vector<std::string> conds;
    for (size_t i = 1; i < refs.size(); ++i)
      if (Chance(60)) conds.push_back(intCol(refs[size_t(Pick(0, int(i) - 1))]) + " = " + intCol(refs[i]));
    // The filter on one side.
    const TRef& side = refs[size_t(Pick(0, n - 1))];
    conds.push_back(intCol(side) + " " + OneOf(std::vector<std::string>{"=", "<", ">", "<>"}) + " " + Constant(TSqlType::Int));
    // The correlation with the changed row, on any of the joined tables.
    std::vector<std::string> tInts;
    for (const TGenColumn& c : t.Columns)
      if (c.Type == TSqlType::Int) tInts.push_back(c.Name);
    conds.push_back(intCol(refs[size_t(Pick(0, n - 1))]) + " = " + t.Name + "." + OneOf(tInts));
    std::shuffle(conds.begin(), conds.end(), FRandom);
    std::string w;
    for (const std::string& c : conds) w += (w.empty() ? "" : " AND ") + c;
    return {" FROM " + from + " WHERE " + w, "j0." + refs[0].Table->Columns[0].Name, TSqlType::Int};
  }
  std::string JoinedAggregate(const std::string& column) {
    switch (Pick(0, 3)) {
    case 0: return "COUNT(*)";
    case 1: return "MAX(" + column + ")";
    case 2: return "MIN(" + column + ")";
    default: return "SUM(" + column + ")";
    }
  }


  // An integer condition at the edges of 64 bits whose arithmetic stays inside them for the generated values
  // (-3 to 9): both engines compute it exactly.
  TExpr EdgeCondition(const std::vector<TRef>& scope) {
    std::vector<TCol> ints = Columns(scope, Mask(TSqlType::Int));
    if (ints.empty()) return Same("(1 = 1)", TSqlType::Int);
    const std::string c = OneOf(ints).Ours;
    std::string e;
    switch (Pick(0, 3)) {
    case 0: e = "(9223372036854775797 + " + c + ")"; break;
    case 1: e = "((0 - 9223372036854775797) - " + c + ")"; break;
    case 2: e = "(" + c + " * 1000000000000000000)"; break;
    default: e = "(9223372036854775780 - " + c + " * 3)"; break;
    }
    const std::string k = OneOf(std::vector<std::string>{"9223372036854775800", "9223372036854775806",
                                                         "(0 - 9223372036854775800)", "3000000000000000000", "0"});
    const std::string op = OneOf(std::vector<std::string>{"=", "<>", "<", ">", "<=", ">="});
    return {"(" + e + " " + op + " " + k + ")", Strict(e, op, k), TSqlType::Int};
  }


  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(FRandom); }
  bool Chance(int percent) { return Pick(1, 100) <= percent; }
  template <typename T> const T& OneOf(const std::vector<T>& v) { return v[size_t(Pick(0, int(v.size()) - 1))]; }

  std::string Literal(TSqlType type) {
    switch (type) {
    case TSqlType::Int: return std::to_string(Pick(-3, 9));
    case TSqlType::Dbl: return OneOf(std::vector<std::string>{"-2.5", "-1.0", "0.0", "0.5", "1.25", "3.0", "7.75"});
    default: return "'" + OneOf(std::vector<std::string>{"a", "ab", "abc", "b", "ba", "c", "zz"}) + "'";
    }
  }
  // A constant as written in an expression: no sign in front (a sign after an operator would make a chain).
  std::string Constant(TSqlType type) {
    std::string s = Literal(type);
    if (s[0] == '-') s = "(0 " + s + ")";
    return s;
  }

  std::vector<TCol> Columns(const std::vector<TRef>& refs, int typeMask) const {
    std::vector<TCol> out;
    for (const TRef& r : refs)
      for (const TGenColumn& c : r.Table->Columns)
        if (typeMask & (1 << int(c.Type))) out.push_back({r.Alias + "." + c.Name, c.Type});
    return out;
  }
  static int Mask(TSqlType t) { return 1 << int(t); }
  static constexpr int kNumeric = 1 | 2;

  // ---- Value expressions ------------------------------------------------------------------------------

  TExpr Same(const std::string& s, TSqlType t) { return {s, s, t}; }

  TExpr Value(const std::vector<TRef>& scope, const std::vector<TRef>& outer, TSqlType type, int depth) {
    std::vector<TCol> cols = Columns(scope, Mask(type));
    if (Chance(25)) {
      std::vector<TCol> more = Columns(outer, Mask(type));
      cols.insert(cols.end(), more.begin(), more.end());
    }
    const int choice = depth <= 0 ? Pick(0, 2) : Pick(0, 9);
    if (choice <= 1 && !cols.empty()) return Same(OneOf(cols).Ours, type);
    if (choice <= 2 || (type == TSqlType::Str && choice <= 5)) return Same(Constant(type), type);
    if (type == TSqlType::Str) {
      if (choice <= 7) {
        TExpr a = Value(scope, outer, type, depth - 1), b = Value(scope, outer, type, depth - 1);
        return {"COALESCE(" + a.Ours + ", " + b.Ours + ")", "COALESCE(" + a.Theirs + ", " + b.Theirs + ")", type};
      }
      return Case(scope, outer, type, depth);
    }
    if (type == TSqlType::Int && choice == 9 && Chance(50)) {
      // The characters a text holds, whatever its column's size.
      TExpr t = Value(scope, outer, TSqlType::Str, depth - 1);
      const std::string f = Chance(30) ? "UPPER(" + t.Ours + ")" : t.Ours;
      const std::string g = Chance(30) ? "UPPER(" + t.Theirs + ")" : t.Theirs;
      return {"LENGTH(" + f + ")", "COALESCE(LENGTH(" + g + "), 0)", type};
    }
    switch (choice) {
    case 3: case 4: case 5: {
      // Integers only under "*", so that double products stay exact in the digits compared.
      const TSqlType t = type;
      TExpr a = Value(scope, outer, t, depth - 1), b = Value(scope, outer, t, depth - 1);
      const std::string op = OneOf(std::vector<std::string>{"+", "-", t == TSqlType::Int ? "*" : "+"});
      // A scalar subquery that only starts an operand, as in "(SELECT MAX(x) ...) + 1 > y", without the
      // parentheses that would make the whole a primary; both engines read the same precedence.
      if (a.Ours.rfind("(SELECT ", 0) == 0 && Chance(50))
        return {a.Ours + " " + op + " " + b.Ours, a.Theirs + " " + op + " " + b.Theirs, t};
      return {"(" + a.Ours + " " + op + " " + b.Ours + ")", "(" + a.Theirs + " " + op + " " + b.Theirs + ")", t};
    }
    case 6: {
      TExpr a = Value(scope, outer, type, depth - 1), b = Value(scope, outer, type, depth - 1);
      return {"COALESCE(" + a.Ours + ", " + b.Ours + ")", "COALESCE(" + a.Theirs + ", " + b.Theirs + ")", type};
    }
    case 7: return Case(scope, outer, type, depth);
    case 8:
      if (FSubqueryDepth < 2) return ScalarSubquery(scope, outer, type);
      return Same(Constant(type), type);
    default: {
      if (type == TSqlType::Int && !cols.empty()) return Same(OneOf(cols).Ours, type);
      return Same(Constant(type), type);
    }
    }
  }

  TExpr Case(const std::vector<TRef>& scope, const std::vector<TRef>& outer, TSqlType type, int depth) {
    std::vector<TCol> ints = Columns(scope, Mask(TSqlType::Int));
    if (Chance(50) && !ints.empty()) {
      // Simple CASE over a column: WHEN values are constants, never null.
      const std::string input = OneOf(ints).Ours;
      std::string ours = "CASE " + input, theirs = ours;
      const int whens = Pick(1, 3);
      for (int i = 0; i < whens; ++i) {
        const std::string k = Constant(TSqlType::Int);
        TExpr r = Value(scope, outer, type, depth - 1);
        ours += " WHEN " + k + " THEN " + r.Ours;
        theirs += " WHEN " + k + " THEN " + r.Theirs;
      }
      if (Chance(70)) {
        TExpr e = Value(scope, outer, type, depth - 1);
        ours += " ELSE " + e.Ours;
        theirs += " ELSE " + e.Theirs;
      }
      return {ours + " END", theirs + " END", type};
    }
    std::string ours = "CASE", theirs = "CASE";
    const int whens = Pick(1, 2);
    for (int i = 0; i < whens; ++i) {
      TExpr c = Condition(scope, outer, depth - 1, false);
      TExpr r = Value(scope, outer, type, depth - 1);
      ours += " WHEN " + c.Ours + " THEN " + r.Ours;
      theirs += " WHEN " + c.Theirs + " THEN " + r.Theirs;
    }
    if (Chance(70)) {
      TExpr e = Value(scope, outer, type, depth - 1);
      ours += " ELSE " + e.Ours;
      theirs += " ELSE " + e.Theirs;
    }
    return {ours + " END", theirs + " END", type};
  }

  // One row always: an aggregate without grouping.
  TExpr ScalarSubquery(const std::vector<TRef>& scope, const std::vector<TRef>& outer, TSqlType type) {
    std::vector<TRef> enclosing = scope;
    enclosing.insert(enclosing.end(), outer.begin(), outer.end());
    TRef ref{&OneOf(FSchema.Tables), "s" + std::to_string(FAliasCount++)};
    std::vector<TRef> inner{ref};
    ++FSubqueryDepth;
    std::string aggOurs, aggTheirs;
    std::vector<TCol> cols = Columns(inner, Mask(type));
    if (type == TSqlType::Int && (cols.empty() || Chance(30))) {
      aggOurs = aggTheirs = "COUNT(*)";
    } else if (cols.empty()) {
      --FSubqueryDepth;
      return Same(Constant(type), type);
    } else {
      const std::string f = type == TSqlType::Str ? OneOf(std::vector<std::string>{"MIN", "MAX"})
                                                  : OneOf(std::vector<std::string>{"MIN", "MAX", "SUM"});
      aggOurs = aggTheirs = f + "(" + OneOf(cols).Ours + ")";
    }
    std::string ours = "(SELECT " + aggOurs + " FROM " + ref.Table->Name + " " + ref.Alias;
    std::string theirs = "(SELECT " + aggTheirs + " FROM " + ref.Table->Name + " " + ref.Alias;
    if (Chance(70)) {
      TExpr w = Condition(inner, enclosing, 1, true);
      ours += " WHERE " + w.Ours;
      theirs += " WHERE " + w.Theirs;
    }
    --FSubqueryDepth;
    return {ours + ")", theirs + ")", type};
  }

  // ---- Conditions ---------------------------------------------------------------------------------------

  static std::string Strict(const std::string& a, const std::string& op, const std::string& b) {
    return "((" + a + " " + op + " " + b + ") IS 1)";
  }

  TExpr Condition(const std::vector<TRef>& scope, const std::vector<TRef>& outer, int depth, bool correlate) {
    const int choice = depth <= 0 ? Pick(0, 6) : Pick(0, 13);
    switch (choice) {
    case 0: case 1: case 2: {
      // Comparison of numbers.
      const TSqlType t = TSqlType(Pick(0, 1));
      TExpr a = Value(scope, correlate ? outer : std::vector<TRef>{}, t, depth);
      TExpr b = Chance(60) ? Same(Constant(t), t) : Value(scope, outer, t, depth);
      const std::string op = OneOf(std::vector<std::string>{"=", "<>", "<", ">", "<=", ">="});
      return {"(" + a.Ours + " " + op + " " + b.Ours + ")", Strict(a.Theirs, op, b.Theirs), TSqlType::Int};
    }
    case 3: {
      // A text column against a text constant: nulls sort first.
      std::vector<TCol> cols = Columns(scope, Mask(TSqlType::Str));
      if (cols.empty()) return Condition(scope, outer, depth, correlate);
      const std::string c = OneOf(cols).Ours, k = Constant(TSqlType::Str);
      const std::string op = OneOf(std::vector<std::string>{"=", "<>", "<", ">", "<=", ">="});
      const bool nullHolds = op == "<>" || op == "<" || op == "<=";
      return {"(" + c + " " + op + " " + k + ")",
              "(CASE WHEN " + c + " IS NULL THEN " + (nullHolds ? "1" : "0") + " ELSE " + c + " " + op + " " + k + " END)",
              TSqlType::Int};
    }
    case 4: {
      const TSqlType t = TSqlType(Pick(0, 2));
      TExpr a = Value(scope, outer, t, depth);
      const std::string is = Chance(50) ? " IS NULL" : " IS NOT NULL";
      return {"(" + a.Ours + is + ")", "(" + a.Theirs + is + ")", TSqlType::Int};
    }
    case 5: {
      const TSqlType t = TSqlType(Pick(0, 1));
      TExpr a = Value(scope, outer, t, depth);
      std::string lo = Constant(t), hi = Constant(t);
      const std::string nt = Chance(30) ? " NOT" : "";
      return {"(" + a.Ours + nt + " BETWEEN " + lo + " AND " + hi + ")",
              "(" + a.Theirs + nt + " BETWEEN " + lo + " AND " + hi + ")", TSqlType::Int};
    }
    case 6: {
      const TSqlType t = TSqlType(Pick(0, 2));
      TExpr a = Value(scope, outer, t, depth);
      std::string list;
      const int n = Pick(1, 4);
      for (int i = 0; i < n; ++i) list += (i ? ", " : "") + Constant(t);
      const std::string nt = Chance(30) ? " NOT" : "";
      return {"(" + a.Ours + nt + " IN (" + list + "))", "(" + a.Theirs + nt + " IN (" + list + "))", TSqlType::Int};
    }
    case 7: {
      std::vector<TCol> cols = Columns(scope, Mask(TSqlType::Str));
      if (cols.empty()) return Condition(scope, outer, depth, correlate);
      return Like(OneOf(cols).Ours);
    }
    case 8: case 9: {
      TExpr a = Condition(scope, outer, depth - 1, correlate), b = Condition(scope, outer, depth - 1, correlate);
      const std::string op = Chance(60) ? " AND " : " OR ";
      return {"(" + a.Ours + op + b.Ours + ")", "(" + a.Theirs + op + b.Theirs + ")", TSqlType::Int};
    }
    case 10: {
      TExpr a = Condition(scope, outer, depth - 1, correlate);
      return {"(NOT " + a.Ours + ")", "(NOT " + a.Theirs + ")", TSqlType::Int};
    }
    case 11: case 12: {
      // EXISTS nests up to four queries deep, so that a condition reads rows three and four levels out.
      if (FSubqueryDepth >= 2 && (FSubqueryDepth >= 4 || !Chance(50))) return Condition(scope, outer, 0, correlate);
      return Chance(50) || FSubqueryDepth >= 2 ? ExistsSubquery(scope, outer) : InSubquery(scope, outer);
    }
    default: {
      if (FSubqueryDepth >= 2) return Condition(scope, outer, 0, correlate);
      return InSubquery(scope, outer);
    }
    }
  }

  TExpr Like(const std::string& c) {
      // Runs of "%" at the end, which a null text (matched as the empty one) meets, come often.
      const std::string p =
          "'" +
          (Chance(30) ? OneOf(std::vector<std::string>{"%%", "a%%", "%%%", "ab%%"})
                      : OneOf(std::vector<std::string>{"a%", "%b", "%a%", "_", "a_", "%", "ab%", "z%", "%%b", "%_%%", "a!%", "!_%",
                                                       "a!%%%"})) +
          "'";
      // "!" escapes only when ESCAPE names it; without it, a pattern holding it matches nothing here.
      const std::string escape = p.find('!') != std::string::npos || Chance(20) ? " ESCAPE '!'" : "";
      const std::string nt = Chance(30) ? " NOT" : "";
      return {"(" + c + nt + " LIKE " + p + escape + ")", "(COALESCE(" + c + ", ''" + ")" + nt + " LIKE " + p + escape + ")",
              TSqlType::Int};
  }

  TExpr ExistsSubquery(const std::vector<TRef>& scope, const std::vector<TRef>& outer) {
    std::vector<TRef> enclosing = scope;
    enclosing.insert(enclosing.end(), outer.begin(), outer.end());
    TRef ref{&OneOf(FSchema.Tables), "s" + std::to_string(FAliasCount++)};
    std::vector<TRef> inner{ref};
    ++FSubqueryDepth;
    TExpr w = Condition(inner, enclosing, FSubqueryDepth >= 2 ? 2 : 1, true);
    if (FSubqueryDepth >= 3 && !outer.empty()) {
      // A column of the outermost rows, read from deep inside.
      std::vector<TCol> far = Columns(outer, Mask(TSqlType::Int)), here = Columns(inner, Mask(TSqlType::Int));
      if (!far.empty() && !here.empty()) {
        const std::string a = OneOf(here).Ours, b = far.back().Ours;
        w = {"(" + w.Ours + " OR (" + a + " = " + b + "))", "(" + w.Theirs + " OR " + Strict(a, "=", b) + ")", TSqlType::Int};
      }
    }
    --FSubqueryDepth;
    const std::string nt = Chance(30) ? "NOT " : "";
    const std::string from = " FROM " + ref.Table->Name + " " + ref.Alias + " WHERE ";
    return {"(" + nt + "EXISTS (SELECT *" + from + w.Ours + "))", "(" + nt + "EXISTS (SELECT *" + from + w.Theirs + "))",
            TSqlType::Int};
  }

  TExpr InSubquery(const std::vector<TRef>& scope, const std::vector<TRef>& outer) {
    std::vector<TRef> enclosing = scope;
    enclosing.insert(enclosing.end(), outer.begin(), outer.end());
    TRef ref{&OneOf(FSchema.Tables), "s" + std::to_string(FAliasCount++)};
    std::vector<TRef> inner{ref};
    const TSqlType t = Chance(70) ? TSqlType::Int : TSqlType::Str;
    std::vector<TCol> cols = Columns(inner, Mask(t));
    std::vector<TCol> probes = Columns(scope, Mask(t));
    if (cols.empty() || probes.empty()) return Condition(scope, outer, 0, false);
    const std::string column = OneOf(cols).Ours, probe = OneOf(probes).Ours;
    ++FSubqueryDepth;
    TExpr w = Chance(60) ? Condition(inner, enclosing, 1, true) : TExpr{"", "", TSqlType::Int};
    --FSubqueryDepth;
    const bool negated = Chance(30);
    const std::string from = " FROM " + ref.Table->Name + " " + ref.Alias;
    const std::string ours = "(" + probe + (negated ? " NOT" : "") + " IN (SELECT " + column + from +
                             (w.Ours.empty() ? "" : " WHERE " + w.Ours) + "))";
    const std::string theirs = "(" + std::string(negated ? "NOT " : "") + "EXISTS (SELECT 1" + from + " WHERE " +
                               (w.Theirs.empty() ? "" : w.Theirs + " AND ") + column + " IS " + probe + "))";
    return {ours, theirs, TSqlType::Int};
  }

  // ---- Names hidden by aliases and FROM subqueries ----------------------------------------------------------

  // MAX or MIN of an integer column over the rows of t that share the current row's key, t read again under
  // an alias and the current row named by the table's own name: one row always, null when none.
  // Another column than avoid where there is one, so that an UPDATE of avoid reads no value it changed.
  TExpr SelfAggregate(const TGenTable& t, const std::string& avoid = std::string()) {
    std::vector<std::string> ints;
    for (const TGenColumn& c : t.Columns)
      if (c.Type == TSqlType::Int && c.Name != avoid) ints.push_back(c.Name);
    if (ints.empty()) ints.push_back(t.Columns[0].Name);
    const std::string alias = "s" + std::to_string(FAliasCount++);
    const std::string k = t.Columns[0].Name;
    const std::string e = "(SELECT " + OneOf(std::vector<std::string>{"MAX", "MIN"}) + "(" + alias + "." + OneOf(ints) +
                          ") FROM " + t.Name + " " + alias + " WHERE " + alias + "." + k + " = " + t.Name + "." + k + ")";
    return {e, e, TSqlType::Int};
  }

  // A FROM subquery over t whose output columns carry t's column names in another order: the name c of the
  // subquery is some other column of t. Out lists the output names with the types of the columns behind them.
  struct TShadow {
    std::string From; // "(SELECT ... FROM t) alias"
    std::vector<TGenColumn> Out;
  };
  TShadow Shadow(const TGenTable& t, const std::string& alias) {
    std::vector<size_t> order(t.Columns.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), FRandom);
    if (order.size() > 1 && order[0] == 0) std::swap(order[0], order[1]); // the key column named otherwise
    TShadow q;
    std::string list;
    for (size_t i = 0; i < order.size(); ++i) {
      const TGenColumn& source = t.Columns[order[i]];
      list += (i ? ", " : "") + source.Name + " AS " + t.Columns[i].Name;
      q.Out.push_back({t.Columns[i].Name, source.Type, source.Wide});
    }
    q.From = "(SELECT " + list + " FROM " + t.Name + ") " + alias;
    return q;
  }
  // A condition on an output column of the subquery, by its bare name or qualified by qualifier.
  TExpr ShadowCondition(const TShadow& q, const std::string& qualifier) {
    const TGenColumn& c = OneOf(q.Out);
    const std::string name = qualifier + c.Name;
    if (c.Type == TSqlType::Str || Chance(20)) {
      const std::string is = Chance(50) ? " IS NULL" : " IS NOT NULL";
      return Same("(" + name + is + ")", TSqlType::Int);
    }
    const std::string k = Constant(c.Type);
    const std::string op = OneOf(std::vector<std::string>{"=", "<>", "<", ">", "<=", ">="});
    return {"(" + name + " " + op + " " + k + ")", Strict(name, op, k), TSqlType::Int};
  }

  // The table read twice, once under its own name and once under an alias: a correlated subquery over the
  // alias that names the outer row by the table's name, or a join of the two.
  TGenQuery AliasedSelfSelect() {
    const TGenTable& t = OneOf(FSchema.Tables);
    const std::string k = t.Columns[0].Name;
    std::vector<std::string> ints;
    for (const TGenColumn& c : t.Columns)
      if (c.Type == TSqlType::Int) ints.push_back(c.Name);
    const std::string a = OneOf(ints), b = OneOf(ints);
    switch (Pick(0, 2)) {
    case 0: {
      const TExpr agg = SelfAggregate(t);
      const std::string op = OneOf(std::vector<std::string>{"=", "<>", "<", ">="});
      const std::string head = "SELECT " + t.Name + "." + k + " AS x0, " + t.Name + "." + a + " AS x1 FROM " + t.Name + " WHERE ";
      return {head + "(" + t.Name + "." + b + " " + op + " " + agg.Ours + ")", head + Strict(t.Name + "." + b, op, agg.Theirs)};
    }
    case 1: {
      const std::string head = "SELECT " + t.Name + "." + a + " AS x0, q0." + b + " AS x1 FROM " + t.Name;
      if (Chance(50))
        return {head + " JOIN " + t.Name + " q0 ON " + t.Name + "." + k + " = q0." + k,
                head + " JOIN " + t.Name + " q0 ON " + t.Name + "." + k + " = q0." + k};
      const std::string extraOurs = Chance(50) ? " AND (q0." + a + " < " + t.Name + "." + b + ")" : "";
      const std::string extraTheirs = extraOurs.empty() ? "" : " AND " + Strict("q0." + a, "<", t.Name + "." + b);
      return {head + ", " + t.Name + " q0 WHERE " + t.Name + "." + k + " = q0." + k + extraOurs,
              head + ", " + t.Name + " q0 WHERE " + t.Name + "." + k + " = q0." + k + extraTheirs};
    }
    default: {
      // Grouped by the unaliased side's column over the product with the aliased side.
      const std::string g = t.Name + "." + a;
      const std::string q = "SELECT " + g + " AS x0, COUNT(*) AS x1 FROM " + t.Name + ", " + t.Name + " AS q0 WHERE q0." + k +
                            " = " + t.Name + "." + k + " GROUP BY " + g;
      return {q, q};
    }
    }
  }

  // A FROM subquery whose output names are other columns' names, read by those names in WHERE, in the select
  // list and in a join with another table.
  TGenQuery ShadowSelect() {
    const TGenTable& t = OneOf(FSchema.Tables);
    const TShadow q = Shadow(t, "q0");
    // Joined to a table of the same names, the subquery's are qualified.
    const bool joined = Chance(40);
    const std::string qualifier = joined || Chance(50) ? "q0." : "";
    std::string list;
    for (size_t i = 0; i < q.Out.size() && i < 3; ++i)
      list += (i ? ", " : "") + qualifier + q.Out[i].Name + " AS x" + std::to_string(i);
    const TExpr c = ShadowCondition(q, qualifier);
    if (joined) {
      // Joined on an integer output column with another table's key.
      const TGenTable& r = OneOf(FSchema.Tables);
      const TGenColumn* on = nullptr;
      for (const TGenColumn& o : q.Out)
        if (o.Type == TSqlType::Int && !on) on = &o;
      if (on) {
        const std::string head = "SELECT " + list + ", r0." + r.Columns[0].Name + " AS y0 FROM " + q.From + ", " + r.Name +
                                 " r0 WHERE q0." + on->Name + " = r0." + r.Columns[0].Name + " AND ";
        return {head + c.Ours, head + c.Theirs};
      }
    }
    const std::string head = "SELECT " + list + " FROM " + q.From + " WHERE ";
    return {head + c.Ours, head + c.Theirs};
  }

  // ---- Statements -----------------------------------------------------------------------------------------

  // FROM of one to five references, each with its alias; references WHERE leaves unconnected make a product,
  // kept small by joining the larger ones on an equality.
  std::vector<TRef> From(int count) {
    std::vector<TRef> refs;
    for (int i = 0; i < count; ++i) refs.push_back({&OneOf(FSchema.Tables), "q" + std::to_string(FAliasCount++)});
    return refs;
  }

  std::string Joins(const std::vector<TRef>& refs, std::vector<std::string>& equalities) {
    // Union-find over the references an equality joins.
    std::vector<size_t> parent(refs.size());
    for (size_t i = 0; i < refs.size(); ++i) parent[i] = i;
    auto find = [&](size_t i) {
      while (parent[i] != i) i = parent[i];
      return i;
    };
    auto link = [&](size_t a, size_t b) {
      const std::string l = refs[a].Alias + "." + refs[a].Table->Columns[0].Name;
      const std::string r = refs[b].Alias + "." + refs[b].Table->Columns[0].Name;
      equalities.push_back(l + " = " + r);
      parent[find(a)] = find(b);
    };
    for (size_t i = 1; i < refs.size(); ++i)
      if (Chance(60)) link(size_t(Pick(0, int(i) - 1)), i);
    // The product of the components' rows stays within a few thousand.
    for (;;) {
      std::vector<double> rows(refs.size(), 1);
      for (size_t i = 0; i < refs.size(); ++i) rows[find(i)] *= double(refs[i].Table->Rows.size());
      double product = 1;
      std::vector<size_t> roots;
      for (size_t i = 0; i < refs.size(); ++i)
        if (find(i) == i) {
          product *= rows[i];
          roots.push_back(i);
        }
      if (product <= 4000 || roots.size() < 2) break;
      link(roots[0], roots[1]);
    }
    std::string from;
    for (size_t i = 0; i < refs.size(); ++i) from += (i ? ", " : "") + refs[i].Table->Name + " " + refs[i].Alias;
    return from;
  }

  // An inner join on one side of a LEFT, RIGHT or FULL join, and WHERE conditions that name both sides,
  // among them an equality between the two tables of the inner join.
  TGenQuery OuterJoinSelect(std::vector<TRef>& outer) {
    std::vector<TRef> refs = From(3);
    auto key = [](const TRef& r) { return r.Alias + "." + r.Table->Columns[0].Name; };
    auto item = [](const TRef& r) { return r.Table->Name + " " + r.Alias; };
    const std::string kind = OneOf(std::vector<std::string>{"LEFT", "RIGHT", "FULL"});
    const std::string joined = "(" + item(refs[0]) + " JOIN " + item(refs[1]) + " ON " + key(refs[0]) + " = " + key(refs[1]) + ")";
    std::string from = Chance(50) ? joined + " " + kind + " JOIN " + item(refs[2]) : item(refs[2]) + " " + kind + " JOIN " + joined;
    from += " ON " + key(refs[2]) + " = " + key(refs[size_t(Pick(0, 1))]);
    std::string selectList = key(refs[0]) + " AS x0, " + key(refs[1]) + " AS x1, " + key(refs[2]) + " AS x2";
    std::string ours = "SELECT " + selectList, theirs = ours;
    if (Chance(50)) {
      TExpr v = Value(refs, outer, TSqlType(Pick(0, 2)), 1);
      ours += ", " + v.Ours + " AS x3";
      theirs += ", " + v.Theirs + " AS x3";
    }
    ours += " FROM " + from;
    theirs += " FROM " + from;
    std::vector<std::string> whereOurs, whereTheirs;
    std::vector<TCol> left = Columns({refs[0]}, Mask(TSqlType::Int)), right = Columns({refs[1]}, Mask(TSqlType::Int));
    if (Chance(70)) {
      const std::string a = OneOf(left).Ours, b = OneOf(right).Ours;
      whereOurs.push_back(a + " = " + b);
      whereTheirs.push_back(Strict(a, "=", b));
    }
    if (whereOurs.empty() || Chance(50)) {
      TExpr w = Condition(refs, outer, 1, false);
      whereOurs.push_back(w.Ours);
      whereTheirs.push_back(w.Theirs);
    }
    for (size_t i = 0; i < whereOurs.size(); ++i) {
      ours += (i ? " AND " : " WHERE ") + whereOurs[i];
      theirs += (i ? " AND " : " WHERE ") + whereTheirs[i];
    }
    return {ours, theirs};
  }

  // A select-list alias that is a column's name, and GROUP BY and HAVING naming it: both mean the column.
  TGenQuery AliasGroupSelect() {
    const TGenTable& t = OneOf(FSchema.Tables);
    const std::string c = t.Columns[0].Name;
    std::string first;
    switch (Pick(0, 2)) {
    case 0: first = c + " + 0"; break;
    case 1: first = c + " * 2"; break;
    default: first = Constant(TSqlType::Int);
    }
    std::string list = Chance(40) ? Constant(TSqlType::Int) + " AS x0, " + first + " AS " + c : first + " AS " + c;
    list += ", COUNT(*) AS x1";
    std::string ours = "SELECT " + list + " FROM " + t.Name + " GROUP BY " + c, theirs = ours;
    if (Chance(60)) {
      const std::string op = OneOf(std::vector<std::string>{"=", "<>", "<", ">"});
      ours += " HAVING COUNT(*) " + op + " " + c;
      theirs += " HAVING " + Strict("COUNT(*)", op, c);
    }
    return {ours, theirs};
  }

  // EXISTS nested three or four deep, the innermost condition reading a column of the outermost row (and
  // perhaps of the rows between).
  TGenQuery DeepCorrelationSelect() {
    std::vector<TRef> levels{{&OneOf(FSchema.Tables), "q" + std::to_string(FAliasCount++)}};
    const int depth = Pick(3, 4);
    for (int d = 0; d < depth; ++d) levels.push_back({&OneOf(FSchema.Tables), "s" + std::to_string(FAliasCount++)});
    auto intColumn = [&](const TRef& r) { return OneOf(Columns({r}, Mask(TSqlType::Int))).Ours; };
    const std::string a = intColumn(levels.back()), b = intColumn(levels.front());
    std::string ours = "(" + a + " = " + b + ")", theirs = Strict(a, "=", b);
    if (Chance(50)) {
      const std::string m = intColumn(levels[size_t(Pick(1, depth - 1))]), n = intColumn(levels.back());
      ours += " AND (" + n + " <> " + m + ")";
      theirs += " AND " + Strict(n, "<>", m);
    }
    FSubqueryDepth = 4; // no further subqueries inside
    for (int d = depth; d >= 1; --d) {
      const std::string nt = d < depth && Chance(25) ? "NOT " : "";
      const TRef& r = levels[size_t(d)];
      std::string extraOurs, extraTheirs;
      if (d < depth && Chance(30)) {
        std::vector<TRef> enclosing(levels.begin(), levels.begin() + d);
        TExpr w = Condition({r}, enclosing, 0, true);
        extraOurs = w.Ours + " AND ";
        extraTheirs = w.Theirs + " AND ";
      }
      ours = nt + "EXISTS (SELECT * FROM " + r.Table->Name + " " + r.Alias + " WHERE " + extraOurs + ours + ")";
      theirs = nt + "EXISTS (SELECT * FROM " + r.Table->Name + " " + r.Alias + " WHERE " + extraTheirs + theirs + ")";
    }
    FSubqueryDepth = 0;
    const TRef& top = levels.front();
    const std::string head = "SELECT " + top.Alias + "." + top.Table->Columns[0].Name + " AS x0 FROM " + top.Table->Name +
                             " " + top.Alias + " WHERE ";
    return {head + ours, head + theirs};
  }

  TGenQuery Select(std::vector<TRef>& outer, TSelectKind) {
    if (Chance(8)) return DeepCorrelationSelect();
    if (Chance(10)) return OuterJoinSelect(outer);
    if (Chance(6)) return AliasGroupSelect();
    if (Chance(8)) return AliasedSelfSelect();
    if (Chance(8)) return ShadowSelect();
    const int count = Chance(40) ? 1 : Pick(2, 5);
    std::vector<TRef> refs = From(count);
    std::vector<std::string> equalities;
    const std::string from = Joins(refs, equalities);
    const bool grouped = Chance(30);
    const bool aggregateOnly = !grouped && Chance(10);
    const bool distinct = !grouped && !aggregateOnly && Chance(20);
    std::string selectOurs, selectTheirs;
    std::vector<std::string> groupBy;
    int items = 0;
    auto add = [&](const TExpr& e) {
      const std::string alias = " AS x" + std::to_string(items++);
      selectOurs += (selectOurs.empty() ? "" : ", ") + e.Ours + alias;
      selectTheirs += (selectTheirs.empty() ? "" : ", ") + e.Theirs + alias;
    };
    if (grouped) {
      std::vector<TCol> cols = Columns(refs, 7);
      const int keys = Pick(1, 2);
      for (int k = 0; k < keys; ++k) {
        const std::string c = OneOf(cols).Ours;
        groupBy.push_back(c);
        add(Same(c, TSqlType::Int));
      }
    }
    if (grouped || aggregateOnly) {
      const int aggs = Pick(1, 3);
      for (int a = 0; a < aggs; ++a) add(Aggregate(refs));
    } else {
      const int n = Pick(1, 4);
      for (int i = 0; i < n; ++i) add(Value(refs, outer, TSqlType(Pick(0, 2)), 2));
    }
    std::string whereOurs, whereTheirs;
    for (const std::string& e : equalities) {
      whereOurs += (whereOurs.empty() ? "" : " AND ") + e;
      whereTheirs += (whereTheirs.empty() ? "" : " AND ") + e;
    }
    if (Chance(75)) {
      TExpr w = Condition(refs, outer, 2, false);
      whereOurs += (whereOurs.empty() ? "" : " AND ") + w.Ours;
      whereTheirs += (whereTheirs.empty() ? "" : " AND ") + w.Theirs;
    }
    if (Chance(12)) {
      TExpr w = EdgeCondition(refs);
      whereOurs += (whereOurs.empty() ? "" : " AND ") + w.Ours;
      whereTheirs += (whereTheirs.empty() ? "" : " AND ") + w.Theirs;
    }
    if (std::vector<TCol> texts = Columns(refs, Mask(TSqlType::Str)); !texts.empty() && Chance(20)) {
      TExpr w = Like(OneOf(texts).Ours);
      whereOurs += (whereOurs.empty() ? "" : " AND ") + w.Ours;
      whereTheirs += (whereTheirs.empty() ? "" : " AND ") + w.Theirs;
    }
    std::string ours = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + selectOurs + " FROM " + from;
    std::string theirs = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + selectTheirs + " FROM " + from;
    if (!whereOurs.empty()) {
      ours += " WHERE " + whereOurs;
      theirs += " WHERE " + whereTheirs;
    }
    if (grouped) {
      std::string g;
      for (const std::string& c : groupBy) g += (g.empty() ? "" : ", ") + c;
      ours += " GROUP BY " + g;
      theirs += " GROUP BY " + g;
      if (Chance(40)) {
        TExpr a = Aggregate(refs);
        const std::string op = OneOf(std::vector<std::string>{"=", "<>", "<", ">", "<=", ">="});
        const std::string k = Constant(a.Type == TSqlType::Str ? TSqlType::Str : TSqlType::Int);
        if (a.Type == TSqlType::Str) {
          ours += " HAVING " + a.Ours + " IS NOT NULL";
          theirs += " HAVING " + a.Theirs + " IS NOT NULL";
        } else {
          ours += " HAVING " + a.Ours + " " + op + " " + k;
          theirs += " HAVING " + Strict(a.Theirs, op, k);
        }
      }
    }
    if (!aggregateOnly && Chance(40)) {
      std::vector<TCol> cols = grouped ? std::vector<TCol>{} : Columns(refs, 7);
      std::string order;
      if (grouped || Chance(50)) {
        order = "x0";
      } else {
        order = OneOf(cols).Ours;
      }
      if (Chance(30)) order += " DESC";
      ours += " ORDER BY " + order;
      theirs += " ORDER BY " + order;
    }
    return {ours, theirs};
  }

  TExpr Aggregate(const std::vector<TRef>& refs) {
    std::vector<TCol> nums = Columns(refs, kNumeric), all = Columns(refs, 7);
    switch (Pick(0, 5)) {
    case 0: return Same("COUNT(*)", TSqlType::Int);
    case 1: return Same("COUNT(" + OneOf(all).Ours + ")", TSqlType::Int);
    case 2: {
      if (nums.empty()) return Same("COUNT(*)", TSqlType::Int);
      const TCol c = OneOf(nums);
      return Same("SUM(" + c.Ours + ")", c.Type);
    }
    case 3: {
      std::vector<TCol> ints = Columns(refs, Mask(TSqlType::Int));
      return Same("AVG(" + OneOf(ints).Ours + ")", TSqlType::Dbl);
    }
    default: {
      const TCol c = OneOf(all);
      return Same(std::string(Chance(50) ? "MIN(" : "MAX(") + c.Ours + ")", c.Type);
    }
    }
  }

  std::mt19937_64 FRandom;
  TGenSchema FSchema;
  int FAliasCount = 0;
  int FSubqueryDepth = 0;
  std::string FAvoid; // the column an UPDATE changes, which its subqueries do not read
};

// Tables whose columns share their names (id, tid, k, b, and id_1, the name a join gives the second of two
// id columns), read in chains of three to five explicit JOINs of every kind, with comma items beside them,
// FROM subqueries with and without a name among them, and with a full join that USING or NATURAL makes one
// column of: every unqualified name is drawn from the names of the chain, so that as often one table as two
// answer to it, in the select list, WHERE, GROUP BY, an aggregate, a later JOIN's ON, and subqueries one and
// two levels down, which may join tables of their own. The changes read such a chain from a subquery and
// change the table m, whose own names an unqualified name may mean too. Only integers, and no NOT, IN or
// CASE: where the dialects differ on nulls.
class TJoinChainGenerator {
public:
  explicit TJoinChainGenerator(uint64_t seed) : FRandom(seed) {}

  // c1 to c4: id and some of tid, k, b, id_1; m: id, tid, k. Two to five rows each.
  TGenSchema MakeSchema() {
    TGenSchema s;
    for (int t = 0; t <= 4; ++t) {
      TGenTable table;
      table.Name = t == 0 ? "m" : "c" + std::to_string(t);
      std::vector<std::string> names{"id"};
      for (const std::string n : {"tid", "k", "b", "id_1"})
        if (t == 0 ? n != "b" && n != "id_1" : Chance(n == "id_1" ? 35 : 65)) names.push_back(n);
      for (const std::string& n : names) table.Columns.push_back({n, TSqlType::Int});
      const int rows = Pick(2, 5);
      for (int r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        for (size_t c = 0; c < names.size(); ++c)
          row.push_back(Chance(12) ? "NULL" : std::to_string(c == 0 && t == 0 ? r + 1 : Pick(-1, 4)));
        table.Rows.push_back(row);
      }
      s.Tables.push_back(table);
    }
    FSchema = s;
    return s;
  }

  // A SELECT over a chain.
  std::string MakeQuery() {
    const TChain c = Chain({});
    std::string select;
    std::string groupBy;
    switch (Pick(0, 3)) {
    case 0: select = MergedOrName(c) + ", " + Qualified(c.Refs); break;
    case 1: {
      // Grouped by a name, with an aggregate of another.
      const std::string g = Name(c.Refs, 0, c.Refs.size());
      select = g + ", COUNT(*), MAX(" + Name(c.Refs, 0, c.Refs.size()) + ")";
      groupBy = " GROUP BY " + g;
      break;
    }
    case 2: select = Qualified(c.Refs) + ", " + Qualified(c.Refs); break;
    default: select = Name(c.Refs, 0, c.Refs.size()) + " + " + Qualified(c.Refs); break;
    }
    std::string order = Chance(30) ? " ORDER BY " + Name(c.Refs, 0, c.Refs.size()) : "";
    if (!groupBy.empty()) order.clear();
    std::string where = c.Where;
    if (!c.Merged.empty() && Chance(40)) where += (where.empty() ? " WHERE " : " AND ") + c.Merged + " > " + Constant();
    return "SELECT " + select + c.From + where + groupBy + order;
  }

  // A DELETE, UPDATE or INSERT of m whose rows or values come from a chain in a subquery.
  std::string MakeChange() {
    const int kind = Pick(0, 2);
    if (kind == 2) {
      const TChain c = Chain({});
      return "INSERT INTO m SELECT " + MergedOrName(c) + ", " + Qualified(c.Refs) + ", 0" + c.From + c.Where;
    }
    const TRef m{&FSchema.Tables[0], "m"};
    const TChain c = Chain({m});
    std::vector<TRef> withId = Named(c.Refs);
    std::erase_if(withId, [](const TRef& r) { return !Has(r, "id"); });
    const std::string link = (!c.Merged.empty() && Chance(50) ? c.Merged : OneOf(withId).Alias + ".id") + " = m.id";
    const std::string where = c.Where.empty() ? " WHERE " + link : c.Where + " AND " + link;
    if (kind == 0) return "DELETE FROM m WHERE EXISTS (SELECT 1" + c.From + where + ")";
    return "UPDATE m SET k = (SELECT COUNT(*)" + c.From + where + ")";
  }

private:
  struct TRef {
    const TGenTable* Table;
    std::string Alias;
    bool Unnamed = false; // a FROM subquery without a name: its columns are read unqualified only
  };
  static std::vector<TRef> Named(const std::vector<TRef>& refs) {
    std::vector<TRef> named;
    std::copy_if(refs.begin(), refs.end(), std::back_inserter(named), [](const TRef& r) { return !r.Unnamed; });
    return named;
  }
  struct TChain {
    std::vector<TRef> Refs; // in written order
    std::string From, Where;
    std::string Merged; // a name USING or NATURAL makes one column of the first join's two sides
  };
  // The chain's merged name, more often than not, else a name of its inputs.
  std::string MergedOrName(const TChain& c) { return !c.Merged.empty() && Chance(70) ? c.Merged : Name(c.Refs, 0, c.Refs.size()); }

  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(FRandom); }
  bool Chance(int percent) { return Pick(1, 100) <= percent; }
  template <typename T> const T& OneOf(const std::vector<T>& v) { return v[size_t(Pick(0, int(v.size()) - 1))]; }
  static bool Has(const TRef& r, const std::string& name) {
    return std::any_of(r.Table->Columns.begin(), r.Table->Columns.end(),
                       [&](const TGenColumn& c) { return c.Name == name; });
  }
  // An unqualified name one of the refs from .. to - 1 has; more often than not one that no other of refs has.
  std::string Name(const std::vector<TRef>& refs, size_t from, size_t to) {
    std::vector<std::string> names, once;
    for (size_t i = from; i < to && i < refs.size(); ++i)
      for (const TGenColumn& c : refs[i].Table->Columns) {
        names.push_back(c.Name);
        if (std::count_if(refs.begin(), refs.end(), [&](const TRef& r) { return Has(r, c.Name); }) == 1)
          once.push_back(c.Name);
      }
    return OneOf(!once.empty() && Chance(88) ? once : names);
  }
  std::string Qualified(const std::vector<TRef>& refs) {
    const TRef r = OneOf(Named(refs));
    return r.Alias + "." + OneOf(r.Table->Columns).Name;
  }
  std::string Constant() { return std::to_string(Pick(0, 3)); }
  // A condition on the first count refs: a name against a constant or another column, or a subquery one
  // or two levels down whose own table may lack the name it reads.
  std::string Condition(const std::vector<TRef>& refs, size_t count, int depth) {
    const std::string op = OneOf(std::vector<std::string>{"=", "<", ">"});
    switch (Pick(0, depth > 0 ? 4 : 3)) {
    case 0: return Name(refs, 0, count) + " " + op + " " + Constant();
    case 1: return Name(refs, 0, count) + " = " + Qualified(std::vector<TRef>(refs.begin(), refs.begin() + std::ptrdiff_t(count)));
    case 2: return Name(refs, 0, count) + " = " + Name(refs, 0, count);
    case 3: return Qualified(std::vector<TRef>(refs.begin(), refs.begin() + std::ptrdiff_t(count))) + " " + op + " " + Constant();
    default: {
      TRef s{&FSchema.Tables[size_t(Pick(1, 4))], "s" + std::to_string(depth)};
      std::vector<TRef> inner{s};
      // Its own join names equal columns apart (id, id_1) as the chain's do.
      std::string from = s.Table->Name + " " + s.Alias;
      if (Chance(40)) {
        const TRef j{&FSchema.Tables[size_t(Pick(1, 4))], "j" + std::to_string(depth)};
        from += " JOIN " + j.Table->Name + " " + j.Alias + " ON " + s.Alias + ".id = " + j.Alias + ".id";
        inner.push_back(j);
      }
      inner.insert(inner.end(), refs.begin(), refs.begin() + std::ptrdiff_t(count));
      // The name is looked for in the subquery's tables first, then in the chain.
      return "EXISTS (SELECT 1 FROM " + from + " WHERE " + s.Alias + ".id " + op + " " +
             Name(inner, 0, inner.size()) + (Chance(40) ? " AND " + Condition(inner, inner.size(), depth - 1) : "") + ")";
    }
    }
  }
  // outer: the refs of the statement the chain's subquery stands in (their names may be read too).
  TChain Chain(const std::vector<TRef>& outer) {
    TChain c;
    const int n = Pick(3, 5);
    for (int i = 0; i < n; ++i) c.Refs.push_back({&FSchema.Tables[size_t(Pick(1, 4))], "a" + std::to_string(i)});
    std::vector<TRef> scope = c.Refs;
    scope.insert(scope.end(), outer.begin(), outer.end());
    // A comma item after this many inputs, joined by WHERE; it may be a FROM subquery without a name.
    const int comma = Chance(35) ? Pick(1, n - 1) : n;
    std::vector<bool> subquery(size_t(n), false);
    for (int i = 1; i < n; ++i) {
      subquery[size_t(i)] = Chance(20);
      c.Refs[size_t(i)].Unnamed = i == comma && subquery[size_t(i)] && Chance(50);
    }
    auto item = [&](size_t i) {
      const TRef& r = c.Refs[i];
      if (!subquery[i]) return r.Table->Name + " " + r.Alias;
      return "(SELECT * FROM " + r.Table->Name + ")" + (r.Unnamed ? std::string() : " " + r.Alias);
    };
    auto column = [&](const TRef& r, const std::string& name) { return r.Unnamed ? name : r.Alias + "." + name; };
    c.From = " FROM " + item(0);
    std::vector<std::string> where;
    const int merging = Pick(0, 5); // 0: USING, 1: NATURAL at the first join
    for (int i = 1; i < n; ++i) {
      if (i == comma) {
        c.From += ", " + item(size_t(i));
        where.push_back(c.Refs[size_t(Pick(0, i - 1))].Alias + ".id = " +
                        column(c.Refs[size_t(i)], OneOf(c.Refs[size_t(i)].Table->Columns).Name));
        continue;
      }
      const std::string kind = OneOf(std::vector<std::string>{" JOIN ", " JOIN ", " LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN "});
      if (i == 1 && merging <= 1) {
        // The name made one is read unqualified (MakeQuery, MakeChange): one no later input has where there is.
        std::vector<std::string> common, alone;
        for (const TGenColumn& col : c.Refs[0].Table->Columns)
          if (Has(c.Refs[1], col.Name)) {
            common.push_back(col.Name);
            if (std::none_of(c.Refs.begin() + 2, c.Refs.end(), [&](const TRef& r) { return Has(r, col.Name); }))
              alone.push_back(col.Name);
          }
        c.Merged = OneOf(alone.empty() ? common : alone);
        c.From += (merging == 0 ? kind + item(1) + " USING (" + c.Merged + ")" : " NATURAL" + kind + item(1));
        continue;
      }
      // The ON reads the inputs so far: a pair with an earlier one, its own side alone, or a name.
      // Past a comma item an ON reads the item's own joins only.
      const size_t first = comma < i ? size_t(comma) : 0;
      if (i >= 2 && i == n - 1 && Chance(40) && NaturalAfterJoins(c, i, first)) continue;
      const TRef& r = c.Refs[size_t(i)];
      if (Chance(20)) {
        // USING after a join: a name one input of the left side has, and no item before it (SQLite looks
        // for the name in every table to the left, and takes the leftmost of several).
        std::vector<std::string> once;
        for (const TGenColumn& col : r.Table->Columns)
          if (std::count_if(c.Refs.begin(), c.Refs.begin() + i, [&](const TRef& l) { return Has(l, col.Name); }) == 1 &&
              std::none_of(c.Refs.begin(), c.Refs.begin() + std::ptrdiff_t(first),
                           [&](const TRef& l) { return Has(l, col.Name); }))
            once.push_back(col.Name);
        if (!once.empty()) {
          c.From += kind + item(size_t(i)) + " USING (" + OneOf(once) + ")";
          continue;
        }
      }
      std::string on;
      switch (Pick(0, 3)) {
      case 0: on = column(c.Refs[size_t(Pick(int(first), i - 1))], "id") + " = " + r.Alias + ".id"; break;
      case 1: on = r.Alias + "." + OneOf(r.Table->Columns).Name + " = " + r.Alias + ".id"; break;
      case 2: on = Name(c.Refs, first, size_t(i) + 1) + " = " + Constant(); break;
      default: on = column(c.Refs[size_t(Pick(int(first), i - 1))], "id") + " = " + r.Alias + ".id AND " +
                    Name(c.Refs, first, size_t(i) + 1) + " > 0";
      }
      c.From += kind + item(size_t(i)) + " ON " + on;
    }
    // A FROM subquery NaturalAfterJoins made has only some of its table's columns.
    std::copy(c.Refs.begin(), c.Refs.end(), scope.begin());
    const int conditions = Pick(0, 2);
    for (int k = 0; k < conditions; ++k) where.push_back(Condition(scope, scope.size(), Pick(0, 2)));
    for (size_t k = 0; k < where.size(); ++k) c.Where += (k ? " AND " : " WHERE ") + where[k];
    return c;
  }

  // NATURAL after joins, the last of the chain, to a FROM subquery of some of input i's columns without id (so
  // that the joins before have told their ids apart as id, id_1): it pairs the names the inputs have, never
  // the id_1 a join made up.
  // Only where each common name is one input's of the left side and no comma item's before it, as SQLite
  // pairs them (it looks for the name in every table to the left).
  bool NaturalAfterJoins(TChain& c, int i, size_t first) {
    TGenTable part;
    part.Name = c.Refs[size_t(i)].Table->Name;
    for (const TGenColumn& col : c.Refs[size_t(i)].Table->Columns)
      if (col.Name != "id" && Chance(col.Name == "id_1" ? 90 : 35)) part.Columns.push_back(col);
    if (part.Columns.empty()) return false;
    for (const TGenColumn& col : part.Columns) {
      const auto has = [&](const TRef& l) { return Has(l, col.Name); };
      if (std::count_if(c.Refs.begin() + std::ptrdiff_t(first), c.Refs.begin() + i, has) > 1 ||
          std::any_of(c.Refs.begin(), c.Refs.begin() + std::ptrdiff_t(first), has))
        return false;
    }
    std::string columns;
    for (const TGenColumn& col : part.Columns) columns += (columns.empty() ? "" : ", ") + col.Name;
    FParts.push_back(part);
    c.Refs[size_t(i)].Table = &FParts.back();
    c.From += std::string(Chance(50) ? " NATURAL JOIN " : " NATURAL LEFT JOIN ") + "(SELECT " + columns + " FROM " +
              part.Name + ") " + c.Refs[size_t(i)].Alias;
    return true;
  }

  std::mt19937_64 FRandom;
  TGenSchema FSchema;
  std::deque<TGenTable> FParts; // the columns of the FROM subqueries NaturalAfterJoins makes
};

} // namespace qzrtest
