// The expression engine against SQLite (Python's sqlite3) on the same generated rows: arithmetic,
// comparisons, three-valued logic, LIKE, CASE, COALESCE, string and mathematical functions, aggregates.
// Then metamorphic checks on the same rows: a condition answers the same with its operands swapped, and the
// rows an index range selects, tested with what is left of the condition, are the rows the whole condition
// selects.
// Where this engine's rules knowingly differ from SQLite's, the table gives SQLite the text that states our
// rule, so that the difference is written down beside the case:
//  - a comparison is never null: conditions are compared as conditions (null counts as False);
//  - a column against a text constant orders nulls first: NAME <> 'b' and NAME < 'b' keep null rows;
//  - LIKE matches a null text as the empty text, and is case-sensitive (SQLite's case_sensitive_like);
//  - LENGTH(NULL) and POS(x, NULL) are 0; an empty text is null (the engine keeps no empty texts);
//  - the mathematical functions refuse null (30016), so their operands are made non-null on both sides;
//  - ROUND rounds halves to even, so no value below is a half at the digits rounded to;
//  - x NOT IN (..., NULL) and BETWEEN with a null bound differ (ours: False and null) and are left out, as are
//    division by zero (ours: 30128), integer overflow (ours wraps), + on texts (ours concatenates) and
//    comparisons between texts and numbers (SQLite's type affinity);
//  - IN, BETWEEN, CASE, MIN and MAX ignore case here: the texts below are lower case, so no case differs.
// Texts are lower-case letters and blanks, whose order is the same in the engine's comparator and in SQLite's
// binary one.
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/base/VDBVariantConvert.h"

#include "tests/engine/access/sql/ExprTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>

using namespace qzr;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace VDBSQLDifferential_test {

namespace {

enum { ID, PARENTID, IDX, NAME, WNAME, D, F, L, T };

struct TRow {
  std::optional<int32_t> Id, ParentId, Idx;
  std::optional<double> F;
  std::optional<std::string> Name, WName;
};

// Every combination would be large; an LCG walks the pools instead, and the first rows are all-null and
// all-set so both extremes are always there.
std::vector<TRow> GenerateRows() {
  const std::optional<int32_t> ints[] = {std::nullopt, -3, 0, 1, 2, 7, 40};
  const std::optional<double> reals[] = {std::nullopt, 0.0, 1.26, -3.71, 10.0, 123.456, -0.04};
  const std::optional<std::string> texts[] = {std::nullopt, "ab", "abc", "b", " ab ", "zz", "a%b", "ba  "};
  std::vector<TRow> rows;
  rows.push_back(TRow{});
  rows.push_back(TRow{1, 2, 7, 1.26, "ab", "abc"});
  uint32_t s = 12345;
  auto next = [&](size_t n) {
    s = s * 1103515245u + 12345u;
    return size_t((s >> 16) % n);
  };
  for (int i = 0; i < 62; ++i)
    rows.push_back(TRow{ints[next(7)], ints[next(7)], ints[next(7)], reals[next(7)], texts[next(8)], texts[next(8)]});
  return rows;
}

// A value expression, a condition (null counts as False), a condition's own three-valued value, an aggregate.
enum TKind { kValue, kCondition, kTruth, kAggregate };

struct TCase {
  const char16_t* Ours;
  const char* SQLite; // nil: the same text
  TKind Kind;
};

const TCase Cases[] = {
    // Arithmetic.
    {u"ID + PARENTID", nullptr, kValue},
    {u"ID - PARENTID * 2", nullptr, kValue},
    {u"-ID + 3", nullptr, kValue},
    {u"(ID + 1) * (IDX - 2)", nullptr, kValue},
    {u"ID * F", nullptr, kValue},
    {u"F / 4", nullptr, kValue},
    {u"F - ID - IDX", nullptr, kValue},
    {u"ID / 3", nullptr, kValue},
    {u"ABS(COALESCE(F, 0))", nullptr, kValue},
    {u"ABS(COALESCE(ID, 0))", nullptr, kValue},
    {u"SIGN(COALESCE(F, 0))", nullptr, kValue},
    {u"CEIL(COALESCE(F, 0))", nullptr, kValue},
    {u"FLOOR(COALESCE(F, 0))", nullptr, kValue},
    {u"SQRT(ABS(COALESCE(F, 2)))", nullptr, kValue},
    {u"POWER(COALESCE(ID, 1), 2)", nullptr, kValue},
    {u"EXP(COALESCE(IDX, 0) / 10.0)", nullptr, kValue},
    {u"LOG(ABS(COALESCE(F, 1)) + 1)", "LN(ABS(COALESCE(F, 1)) + 1)", kValue},
    {u"ROUND(COALESCE(F, 0), 1)", nullptr, kValue},
    {u"ROUND(COALESCE(F, 0))", nullptr, kValue},
    {u"SQR(COALESCE(ID, 0))", "COALESCE(ID, 0) * COALESCE(ID, 0)", kValue},
    // Comparisons (never null here, so compared as conditions).
    {u"ID = PARENTID", nullptr, kCondition},
    {u"ID <> PARENTID", nullptr, kCondition},
    {u"ID < 2", nullptr, kCondition},
    {u"2 > ID", nullptr, kCondition},
    {u"ID >= PARENTID", nullptr, kCondition},
    {u"F > 1", nullptr, kCondition},
    {u"F <= ID", nullptr, kCondition},
    {u"ID = 1.0", nullptr, kCondition},
    {u"NAME = WNAME", nullptr, kCondition},
    {u"NAME < WNAME", nullptr, kCondition},
    {u"NAME >= WNAME", nullptr, kCondition},
    {u"NAME = 'ab'", nullptr, kCondition},
    {u"NAME > 'b'", nullptr, kCondition},
    {u"NAME <> 'b'", "NAME IS NULL OR NAME <> 'b'", kCondition},
    {u"NAME < 'b'", "NAME IS NULL OR NAME < 'b'", kCondition},
    {u"'b' > NAME", "NAME IS NULL OR NAME < 'b'", kCondition},
    {u"NOT (ID = 2)", "NOT COALESCE(ID = 2, 0)", kCondition},
    // Three-valued logic, with operands that are null in both engines.
    {u"ID BETWEEN 1 AND 5", nullptr, kTruth},
    {u"ID NOT BETWEEN 0 AND 2", nullptr, kTruth},
    {u"F BETWEEN -1 AND 2", nullptr, kTruth},
    {u"ID IN (1, 2, 7)", nullptr, kTruth},
    {u"ID NOT IN (1, 2)", nullptr, kTruth},
    {u"NAME IN ('ab', 'zz')", nullptr, kTruth},
    {u"(ID BETWEEN 1 AND 5) AND (PARENTID IN (0, 7))", nullptr, kTruth},
    {u"(ID IN (1, 2)) OR (F BETWEEN 0 AND 5)", nullptr, kTruth},
    {u"NOT (IDX IN (1, 2))", nullptr, kTruth},
    {u"NOT ((ID BETWEEN 0 AND 3) OR (IDX NOT IN (7)))", nullptr, kTruth},
    {u"(ID IN (1)) AND (PARENTID IN (2)) AND (IDX IN (7))", nullptr, kTruth},
    {u"NAME IS NULL", nullptr, kTruth},
    {u"ID IS NOT NULL", nullptr, kTruth},
    {u"(ID > 0 OR PARENTID > 0) AND NOT (IDX = 7)", "(ID > 0 OR PARENTID > 0) AND NOT COALESCE(IDX = 7, 0)", kCondition},
    // LIKE.
    {u"NAME LIKE 'a%'", "COALESCE(NAME, '') LIKE 'a%'", kCondition},
    {u"NAME LIKE '%b%'", "COALESCE(NAME, '') LIKE '%b%'", kCondition},
    {u"NAME LIKE '_b%'", "COALESCE(NAME, '') LIKE '_b%'", kCondition},
    {u"NAME NOT LIKE '%c'", "COALESCE(NAME, '') NOT LIKE '%c'", kCondition},
    {u"NAME NOT LIKE 'ab%'", "COALESCE(NAME, '') NOT LIKE 'ab%'", kCondition},
    {u"WNAME LIKE 'a_c'", "COALESCE(WNAME, '') LIKE 'a_c'", kCondition},
    {u"NAME LIKE 'A%'", "COALESCE(NAME, '') LIKE 'A%'", kCondition},
    {u"NAME LIKE '%'", "COALESCE(NAME, '') LIKE '%'", kCondition},
    {u"UPPER(NAME) LIKE 'A%'", "COALESCE(UPPER(NAME), '') LIKE 'A%'", kCondition},
    {u"NAME LIKE 'a\\%b' ESCAPE '\\'", "COALESCE(NAME, '') LIKE 'a\\%b' ESCAPE '\\'", kCondition},
    {u"NAME LIKE WNAME", "COALESCE(NAME, '') LIKE WNAME", kCondition},
    // CASE and COALESCE.
    {u"CASE WHEN ID > 1 THEN 'big' WHEN ID IS NULL THEN 'none' ELSE 'small' END", nullptr, kValue},
    {u"CASE NAME WHEN 'ab' THEN 1 WHEN 'b' THEN 2 ELSE 0 END", nullptr, kValue},
    {u"CASE ID WHEN 1 THEN NAME END", nullptr, kValue},
    {u"CASE WHEN NAME LIKE '%b' THEN ID * 2 ELSE -1 END", "CASE WHEN NAME LIKE '%b' THEN ID * 2 ELSE -1 END", kValue},
    {u"COALESCE(ID, PARENTID, -1)", nullptr, kValue},
    {u"COALESCE(NAME, WNAME, 'x')", nullptr, kValue},
    {u"COALESCE(F, ID)", nullptr, kValue},
    // Strings.
    {u"UPPER(NAME)", nullptr, kValue},
    {u"LOWER(UPPER(WNAME))", nullptr, kValue},
    {u"TRIM(NAME)", nullptr, kValue},
    {u"LTRIM(NAME)", nullptr, kValue},
    {u"RTRIM(WNAME)", nullptr, kValue},
    {u"NAME || WNAME", nullptr, kValue},
    {u"NAME || '-' || WNAME", nullptr, kValue},
    {u"NAME || ID", nullptr, kValue},
    {u"LENGTH(NAME)", "COALESCE(LENGTH(NAME), 0)", kValue},
    {u"LENGTH(TRIM(WNAME))", "COALESCE(LENGTH(TRIM(WNAME)), 0)", kValue},
    {u"POS('b', NAME)", "COALESCE(INSTR(NAME, 'b'), 0)", kValue},
    {u"POSITION('ab' IN WNAME)", "COALESCE(INSTR(WNAME, 'ab'), 0)", kValue},
    {u"SUBSTRING(NAME FROM 2)", "NULLIF(SUBSTR(NAME, 2), '')", kValue},
    {u"SUBSTRING(NAME, 2, 2)", "NULLIF(SUBSTR(NAME, 2, 2), '')", kValue},
    {u"SUBSTRING(WNAME FROM 1 FOR 1)", "SUBSTR(WNAME, 1, 1)", kValue},
    // Aggregates over all rows.
    {u"SUM(ID)", nullptr, kAggregate},
    {u"SUM(F)", nullptr, kAggregate},
    {u"AVG(IDX)", nullptr, kAggregate},
    {u"MIN(NAME)", nullptr, kAggregate},
    {u"MAX(WNAME)", nullptr, kAggregate},
    {u"MIN(F)", nullptr, kAggregate},
    {u"MAX(ID * 2)", nullptr, kAggregate},
    {u"COUNT(NAME)", nullptr, kAggregate},
    {u"COUNT(*)", nullptr, kAggregate},
    {u"SUM(DISTINCT PARENTID)", nullptr, kAggregate},
    {u"COUNT(DISTINCT IDX)", nullptr, kAggregate},
    {u"SUM(ID) + COUNT(*)", nullptr, kAggregate},
};

const char* Script = R"(import os, sqlite3, sys
text = open(os.environ['QZR_INPUT'], encoding='utf-8').read().split('\n')
split = text.index('EXPRS')
db = sqlite3.connect(':memory:')
db.execute('PRAGMA case_sensitive_like = ON')
db.execute('CREATE TABLE t (ID INTEGER, PARENTID INTEGER, IDX INTEGER, F REAL, NAME TEXT, WNAME TEXT)')
convert = [int, int, int, float, str, str]
for line in text[1:split]:
    cells = line.split('\t')
    db.execute('INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)',
               [None if c == '\\N' else f(c) for c, f in zip(cells, convert)])
def show(v):
    if v is None: return 'N'
    if isinstance(v, int): return 'R%d' % v
    if isinstance(v, float): return 'R' + repr(v)
    return 'T' + v
out = []
for e in text[split + 1:]:
    if not e: continue
    if e.startswith('A:'):
        values = [db.execute('SELECT ' + e[2:] + ' FROM t').fetchone()[0]]
    else:
        values = [r[0] for r in db.execute('SELECT ' + e + ' FROM t ORDER BY rowid')]
    out.append('\t'.join(show(v) for v in values))
sys.stdout.write('\n'.join(out) + '\n')
)";

std::string Cell(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : "\\N"; }
std::string Cell(const std::optional<std::string>& v) { return v ? *v : "\\N"; }
std::string Cell(const std::optional<double>& v) {
  if (!v) return "\\N";
  std::ostringstream s;
  s.precision(17);
  s << *v;
  return s.str();
}

// Our value in SQLite's terms: "N", "R<number>" (Booleans as 1 and 0) or "T<text>".
std::string Show(const TVDBVariant& v) {
  if (v.IsNull()) return "N";
  if (v.DataType() == bftLogical) return v.GetAsLogical() ? "R1" : "R0";
  if (v.IsNumeric()) {
    std::ostringstream s;
    s.precision(17);
    s << v.GetAsDouble();
    return "R" + s.str();
  }
  return "T" + qzrtest::Narrow(v.GetAsWideString());
}

bool Agree(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return true;
  if (ours.empty() || theirs.empty() || ours[0] != 'R' || theirs[0] != 'R') return false;
  const double a = std::stod(ours.substr(1)), b = std::stod(theirs.substr(1));
  return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b));
}

struct Differential : ::testing::Test, qzrtest::TExprTable {
  void Load(const TRow& r) {
    auto setInt = [&](int32_t field, const std::optional<int32_t>& v) { v ? SetInt(field, *v) : SetNull(field); };
    setInt(ID, r.Id);
    setInt(PARENTID, r.ParentId);
    setInt(IDX, r.Idx);
    r.F ? SetDouble(F, *r.F) : SetNull(F);
    r.Name ? SetText(NAME, *r.Name) : SetNull(NAME);
    r.WName ? SetWide(WNAME, std::u16string(r.WName->begin(), r.WName->end())) : SetNull(WNAME);
  }
  // Our answers for one case, one per row (one for an aggregate).
  std::vector<std::string> Evaluate(const TCase& c, const std::vector<TRow>& rows) {
    TVDBSQLExpression e;
    if (c.Kind == kCondition || c.Kind == kTruth) {
      e.ParseFilter(&Source, c.Ours, false, false);
    } else {
      TVDBLexer lexer(c.Ours, true, nullptr);
      lexer.NextCommand();
      e.ParseValueFor(&Source, lexer);
    }
    std::vector<std::string> answers;
    if (!e.Root) return answers;
    if (c.Kind == kAggregate) e.Root->ResetAggregates();
    for (const TRow& r : rows) {
      Load(r);
      if (c.Kind == kCondition)
        answers.push_back(e.EvaluateCondition() ? "R1" : "R0");
      else if (c.Kind == kValue || c.Kind == kTruth)
        answers.push_back(Show(e.Root->GetValue()));
      else
        e.Root->Accumulate();
    }
    if (c.Kind == kAggregate) answers.push_back(Show(e.Root->GetValue()));
    return answers;
  }
};

TEST_F(Differential, AgreesWithSQLite) {
  if (!qzrtest::RunPython("import sqlite3")) GTEST_SKIP() << "no Python with sqlite3";
  const std::vector<TRow> rows = GenerateRows();
  std::string input = "ROWS\n";
  for (const TRow& r : rows)
    input += Cell(r.Id) + "\t" + Cell(r.ParentId) + "\t" + Cell(r.Idx) + "\t" + Cell(r.F) + "\t" + Cell(r.Name) +
             "\t" + Cell(r.WName) + "\n";
  input += "EXPRS\n";
  for (const TCase& c : Cases) {
    const std::string text = c.SQLite ? c.SQLite : qzrtest::Narrow(c.Ours);
    if (c.Kind == kCondition)
      input += "CASE WHEN " + text + " THEN 1 ELSE 0 END\n";
    else
      input += (c.Kind == kAggregate ? "A:" : "") + text + "\n";
  }
  const auto out = qzrtest::RunPython(Script, std::vector<unsigned char>(input.begin(), input.end()));
  ASSERT_TRUE(out) << "the SQLite script failed";
  std::istringstream lines(*out);
  int32_t compared = 0;
  for (const TCase& c : Cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << qzrtest::Narrow(c.Ours);
    std::vector<std::string> theirs;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) theirs.push_back(cell);
    const std::vector<std::string> ours = Evaluate(c, rows);
    ASSERT_EQ(ours.size(), theirs.size()) << qzrtest::Narrow(c.Ours);
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_TRUE(Agree(ours[i], theirs[i])) << qzrtest::Narrow(c.Ours) << " on row " << i << ": ours " << ours[i]
                                             << ", SQLite " << theirs[i];
      ++compared;
    }
  }
  EXPECT_GT(compared, 5000);
}

// ---- Metamorphic ---------------------------------------------------------------------------------------------

struct Metamorphic : Differential {
  // The condition's three-valued value on every row.
  std::vector<std::string> Truths(const std::u16string& condition, bool caseInsensitive = false) {
    TVDBSQLExpression e;
    e.ParseFilter(&Source, condition, caseInsensitive, false);
    std::vector<std::string> out;
    for (const TRow& r : Rows) {
      Load(r);
      out.push_back(Show(e.Root->GetValue()));
    }
    return out;
  }
  std::vector<bool> Holds(const std::u16string& condition, bool caseInsensitive = false) {
    TVDBSQLExpression e;
    e.ParseFilter(&Source, condition, caseInsensitive, false);
    std::vector<bool> out;
    for (const TRow& r : Rows) {
      Load(r);
      out.push_back(e.EvaluateCondition());
    }
    return out;
  }
  // Whether the current record lies in the condition's key range, compared as the index orders keys.
  bool InRange(const TVDBScanSearchCondition& c, const TVDBIndexDef& index) {
    for (int32_t k = 0; k < c.KeyFieldCount; ++k) {
      const TVDBIndexColumn& column = index.GetIndexColumn(k);
      const int32_t field = Fields.IndexOfName(column.Name);
      const TVDBFieldDef& def = Fields.GetDef(field);
      const uint8_t type = AdvancedTypeToBaseType(def.AdvancedDataType);
      int cmp = CompareKeyValues(Record.data() + def.BufferOffset, c.KeyBuffer + def.BufferOffset, type, 1024,
                                 column.CaseInsensitive != 0, -1, TestBit(field, c.KeyBuffer),
                                 TestBit(field, Record.data()), type, def.DataSize, def.DataSize);
      if (column.Descending) cmp = -cmp;
      switch (c.ScanKind) {
      case skEqual:
        if (cmp != 0) return false;
        break;
      case skBefore: return cmp < 0;
      case skAfter: return cmp > 0;
      case skBeforeOrEqual: return cmp <= 0;
      case skAfterOrEqual: return cmp >= 0;
      default: return false;
      }
    }
    return true;
  }

  std::vector<TRow> Rows = GenerateRows();
};

TEST_F(Metamorphic, SwappedOperandsAnswerAlike) {
  const char16_t* groups[][6] = {{u"ID", u"PARENTID", u"F", u"2", u"-1.5", u"NULL"},
                                 {u"NAME", u"WNAME", u"'ab'", u"'b'", u"'zz'", u"NULL"}};
  const char16_t* ops[] = {u"=", u"<>", u"<", u">", u"<=", u">="};
  const char16_t* mirrored[] = {u"=", u"<>", u">", u"<", u">=", u"<="};
  int32_t compared = 0;
  for (const auto& group : groups)
    for (const char16_t* a : group)
      for (const char16_t* b : group)
        for (size_t o = 0; o < 6; ++o) {
          const std::u16string left = std::u16string(a) + u" " + ops[o] + u" " + b;
          const std::u16string right = std::u16string(b) + u" " + mirrored[o] + u" " + a;
          EXPECT_EQ(Truths(left), Truths(right)) << qzrtest::Narrow(left);
          ++compared;
        }
  const char16_t* predicates[] = {u"ID BETWEEN 0 AND 2", u"NAME LIKE '%b'", u"PARENTID IN (1, 7)", u"F > 1",
                                  u"WNAME IS NULL", u"NOT (IDX IN (2))"};
  for (const char16_t* a : predicates)
    for (const char16_t* b : predicates)
      for (const char16_t* op : {u" AND ", u" OR "}) {
        const std::u16string x = u"(" + std::u16string(a) + u")" + op + u"(" + b + u")";
        const std::u16string y = u"(" + std::u16string(b) + u")" + op + u"(" + a + u")";
        EXPECT_EQ(Truths(x), Truths(y)) << qzrtest::Narrow(x);
      }
  // Rewritings that hold as conditions on numbers.
  const std::pair<const char16_t*, const char16_t*> same[] = {
      {u"ID IN (1, 7)", u"ID = 1 OR ID = 7"},
      {u"ID BETWEEN PARENTID AND 7", u"ID >= PARENTID AND ID <= 7"},
      {u"F NOT BETWEEN -1 AND 2", u"NOT (F BETWEEN -1 AND 2) AND F IS NOT NULL"},
      {u"ID + PARENTID = IDX", u"PARENTID + ID = IDX"},
      {u"ID * 2 > F", u"F < 2 * ID"},
      {u"ID - PARENTID > 0", u"ID > PARENTID"},
  };
  for (const auto& [x, y] : same) EXPECT_EQ(Holds(x), Holds(y)) << qzrtest::Narrow(x);
  EXPECT_GT(compared, 400);
}

TEST_F(Metamorphic, IndexRangeAndRestSelectTheSameRows) {
  AddIndex(u"ByIdxDesc", 3, {u"IDX"}, {u"DESC"}, {u"CASE"});
  AddIndex(u"ByWName", 4, {u"WNAME"}, {u"ASC"}, {u"CASE"});
  const std::pair<const char16_t*, bool> filters[] = {
      {u"ParentID = 2", false},  {u"ParentID = 1 AND Idx = 7", false}, {u"ParentID > 0 AND Idx < 7", false},
      {u"5 < ParentID", false},  {u"ParentID >= 1 AND NAME = 'ab'", false}, {u"NAME < 'b'", true},
      {u"NAME = 'AB'", true},    {u"ParentID IS NULL", false},        {u"ParentID IS NOT NULL AND Idx = 2", false},
      {u"UPPER(NAME) = 'AB'", false}, {u"ParentID = 2.5", false},     {u"ParentID > '5'", false},
      {u"Idx >= 2", false},      {u"2 > Idx", false},                 {u"WNAME <= 'b'", false},
      {u"WNAME IS NOT NULL", false}, {u"NAME LIKE 'a%'", false},      {u"Idx = 7 AND ParentID = 40", false},
      {u"ParentID < 2", false},  {u"ParentID <= 1 AND Idx > 0", false}, {u"7 >= Idx", false},
      {u"Idx IS NULL", false},   {u"Idx IS NOT NULL", false},         {u"WNAME > 'ab'", false},
  };
  int32_t conditions = 0;
  for (const auto& [filter, caseInsensitive] : filters) {
    const std::vector<bool> whole = Holds(filter, caseInsensitive);
    TVDBSQLExpression probe;
    probe.ParseFilter(&Source, filter, caseInsensitive, false);
    TVDBScanSearchConditionArray found;
    probe.CollectScanConditions(Indexes, found, 1);
    for (int32_t i = 0; i < found.Count(); ++i) {
      // Each condition on a fresh copy of the condition: derive, extend, take the indexed part out.
      TVDBSQLExpression e;
      e.ParseFilter(&Source, filter, caseInsensitive, false);
      TVDBScanSearchConditionArray all;
      e.CollectScanConditions(Indexes, all, 1);
      TVDBScanSearchCondition& c = all[i];
      const TVDBIndexDef* index = nullptr;
      for (int32_t k = 0; k < Indexes.GetCount(); ++k)
        if (Indexes.GetIndexDef(k).ObjectID == c.IndexID) index = &Indexes.GetIndexDef(k);
      ASSERT_TRUE(index);
      while (e.ExtendScanCondition(c, *index)) {
      }
      e.RemoveIndexedConditions(all, i, i);
      for (size_t r = 0; r < Rows.size(); ++r) {
        Load(Rows[r]);
        const bool viaIndex = InRange(c, *index) && (e.IsEmpty() || e.EvaluateCondition());
        EXPECT_EQ(viaIndex, bool(whole[r])) << qzrtest::Narrow(filter) << " on index " << c.IndexID << ", row " << r;
      }
      ++conditions;
    }
  }
  EXPECT_GT(conditions, 15);
}

} // namespace

}  // namespace VDBSQLDifferential_test
