// Shared fixtures of the statement tests: a stand-in for the query component, parsing one command through the
// processor, and the canonical print of a parsed query expression:
//   SELECT [DISTINCT] [TOP n[,f]] items [INTO [MEMORY] [IMMEDIATE] [db.]t] FROM refs [WHERE c] [GROUP BY f]
//   [HAVING c] [ORDER BY s]
// with items "t.a AS x", "t.*", "EXPR(+(a, 1)) AS e", "DUP(a) AS a_1"; references "MEMORY db.t AS x
// PASSWORD 'p'", "(l LEFT JOIN r ON c)", "(SELECT ...) AS s"; set operations "(l UNION ALL r)".
#pragma once

#include "tests/engine/access/sql/ExprTestSupport.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/access/stmt/VDBSQLUnion.h"
#include "engine/storage/base/VDBExcept.h"
#include "tests/support/EngineTestSupport.h"

#include <string>

namespace qzrtest {

// The four answers are public fields read on each call, so a test changes what the processor is
// told by assigning them, for instance Memory = true, and passing the object to ParseAndPrint.
// Left alone, they describe database DB in session S, neither in memory nor live.
class TTestQuery : public qzr::TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return Database; }
  UnicodeString SessionName() const override { return Session; }
  bool InMemory() const override { return Memory; }
  bool RequestLive() const override { return Live; }

  UnicodeString Database = u"DB";
  UnicodeString Session = u"S";
  bool Memory = false;
  bool Live = false;
};

// Declared ahead because the printers are mutually recursive: PrintReference prints a subquery
// through PrintUnion, which comes back to PrintReference by way of PrintNode and PrintSelect.
inline std::string PrintUnion(const qzr::TVDBSQLUnion& u);

// An empty list still prints its parentheses, "()", so a caller that wants nothing for an empty
// list has to test for that first, as the INSERT branch of PrintStatement does.
inline std::string PrintNames(const std::vector<UnicodeString>& names) {
  std::string s = "(";
  for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + Narrow(names[i]);
  return s + ")";
}

inline std::string PrintExpression(const qzr::TVDBSQLExpression* e) { return e ? Print(e->Root.get()) : "<none>"; }

inline std::string PrintQualified(const UnicodeString& table, const UnicodeString& name) {
  return table.empty() ? Narrow(name) : Narrow(table) + "." + Narrow(name);
}

// Joins recurse on both sides and each one adds its own parentheses, so the print shows how the
// parser nested them: a joined to b and the result to c gives "((a INNER JOIN b ON x) LEFT JOIN c
// ON y)". Any kind other than table and subquery is taken as a join, which must have both Left and
// Right.
inline std::string PrintReference(const qzr::TVDBTableReference& r) {
  using namespace qzr;
  std::string s;
  if (r.Kind == trkTable) {
    s = (r.InMemory ? "MEMORY " : "") + PrintQualified(r.DatabaseName, r.TableName);
  } else if (r.Kind == trkSubquery) {
    s = "(" + PrintUnion(*r.Subquery) + ")";
  } else {
    // Indexed by the numeric value of JoinKind, so the order of the words must follow the
    // enumeration, and a further join kind needs an entry here or the index runs past the array.
    static const char* kinds[] = {"CROSS", "INNER", "LEFT", "RIGHT", "FULL"};
    s = "(" + PrintReference(*r.Left) + (r.Natural ? " NATURAL " : " ") + kinds[r.JoinKind] + " JOIN " +
        PrintReference(*r.Right);
    if (r.OnCondition) s += " ON " + PrintExpression(r.OnCondition.get());
    // UsingFields is a pointer, so a missing USING differs from one with an empty list. ON and
    // USING are tested separately and would both print if both were set.
    if (r.UsingFields) s += " USING " + PrintNames(*r.UsingFields);
    s += ")";
  }
  // Alias and password are added after the branches, so a table, a subquery and a join all show
  // them in the same way.
  if (!r.Alias.empty()) s += " AS " + Narrow(r.Alias);
  if (!r.Password.empty()) s += " PASSWORD '" + Narrow(r.Password) + "'";
  return s;
}

inline std::string PrintOrderBy(const std::vector<qzr::TVDBSortSpecification>& list) {
  if (list.empty()) return "";
  std::string s = " ORDER BY ";
  for (size_t i = 0; i < list.size(); ++i)
    s += (i ? ", " : "") + PrintQualified(list[i].TableName, list[i].FieldName) + (list[i].Descending ? " DESC" : "");
  return s;
}

// Everything hangs on the target table name: without one the result is empty, even if the memory
// or immediate flag is set. The text starts with a space so that callers can append it directly.
inline std::string PrintInto(const qzr::TVDBSQLCursorCommand& c) {
  if (c.FIntoTableName.empty()) return "";
  return std::string(" INTO ") + (c.InMemoryTarget() ? "MEMORY " : "") + (c.FImmediate ? "IMMEDIATE " : "") +
         PrintQualified(c.FIntoDatabaseName, c.FIntoTableName);
}

inline std::string PrintSelect(const qzr::TVDBSQLSelect& q) {
  std::string s = "SELECT";
  if (q.FDistinct) s += " DISTINCT";
  // A negative number means not given, so a TOP of 0 is still printed. The count comes first:
  // count 10 with first row 5 prints " TOP 10,5", and count 10 alone prints " TOP 10".
  if (q.FTopCount >= 0 || q.FTopFirstRow >= 0) {
    s += " TOP " + std::to_string(q.FTopCount);
    if (q.FTopFirstRow >= 0) s += "," + std::to_string(q.FTopFirstRow);
  }
  if (q.FAllColumns) s += " *";
  for (size_t i = 0; i < q.FSelectList.size(); ++i) {
    const auto& item = q.FSelectList[i];
    s += i ? ", " : " ";
    // The duplicate mark is tested before the expression mark, so an item with both prints as DUP.
    // The "[ALL]" suffix is what tells an item that stands for all fields from a plain column.
    if (item.DuplicateColumn) s += "DUP(" + PrintExpression(item.Expression) + ")";
    else if (item.IsExpression) s += "EXPR(" + PrintExpression(item.Expression) + ")";
    else s += PrintQualified(item.TableName, item.FieldName) + (item.AllFields ? "[ALL]" : "");
    if (!item.Alias.empty()) s += " AS " + Narrow(item.Alias);
  }
  s += PrintInto(q);
  s += " FROM ";
  for (size_t i = 0; i < q.FFrom.size(); ++i) s += (i ? ", " : "") + PrintReference(*q.FFrom[i]);
  if (q.FWhere) s += " WHERE " + PrintExpression(q.FWhere.get());
  if (q.FGroupBy.Count()) {
    s += " GROUP BY ";
    for (int32_t i = 0; i < q.FGroupBy.Count(); ++i)
      s += (i ? ", " : "") + PrintQualified(q.FGroupBy.Item(i).TableName, q.FGroupBy.Item(i).FieldName);
  }
  if (q.FHaving) s += " HAVING " + PrintExpression(q.FHaving.get());
  return s + PrintOrderBy(q.FOrderBy);
}

// Every set operation gets its own parentheses, so precedence and grouping can be read from the
// print: a UNION ALL whose result goes into an EXCEPT gives "((q1 UNION ALL q2) EXCEPT q3)". A set
// operation must have both children; a leaf needs only Select.
inline std::string PrintNode(const qzr::TVDBQueryExprNode& n) {
  using namespace qzr;
  if (n.Operation == qeoSelect) return PrintSelect(*n.Select);
  // Indexed by the operation's numeric value. The empty first entry keeps UNION at 1, EXCEPT at 2
  // and INTERSECT at 3, so the table has to change together with the enumeration.
  static const char* ops[] = {"", "UNION", "EXCEPT", "INTERSECT"};
  std::string s = "(" + PrintNode(*n.Left) + " " + ops[n.Operation];
  if (n.All) s += " ALL";
  if (n.Corresponding) s += " CORRESPONDING";
  if (n.CorrespondingNames) s += " BY " + PrintNames(*n.CorrespondingNames);
  return s + " " + PrintNode(*n.Right) + ")";
}

inline std::string PrintUnion(const qzr::TVDBSQLUnion& u) {
  std::string s = PrintNode(*u.FRoot) + PrintOrderBy(u.FOrderBy);
  // A lone SELECT has its INTO printed by PrintSelect, ahead of FROM. Only a set operation takes
  // it from the union itself, and there it ends up after the ORDER BY.
  if (u.FRoot->Operation != qzr::qeoSelect) s += PrintInto(u);
  return s;
}

// "<code>: <message>" without the message's code suffix (kept when it does not name the same code).
inline std::string ErrorText(const qzr::EVDBException& e) {
  std::string message = Narrow(e.Message());
  const std::string suffix = " - Native error: " + std::to_string(e.NativeError());
  // The length test must come first: for a message shorter than the suffix the subtraction would
  // wrap around and compare would throw. With code 5, "Bad name - Native error: 5" becomes "5: Bad
  // name"; with code 7 the same message keeps its ending.
  if (message.size() >= suffix.size() && message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0)
    message.resize(message.size() - suffix.size());
  return std::to_string(e.NativeError()) + ": " + message;
}

// Parses the first command of text as the processor does; answers its print or "<code>: <message>".
inline std::string ParseAndPrint(const UnicodeString& text, const qzr::TVDBSQLParams* params = nullptr,
                                 TTestQuery* query = nullptr) {
  using namespace qzr;
  // Declared before the processor, which is given its address, so that it is destroyed after it.
  TTestQuery standIn;
  TVDBSQLProcessor processor(query ? query : &standIn);
  // Only engine exceptions become text; any other exception leaves the function and reaches the
  // test.
  try {
    TVDBLexer lexer(text, false, params);
    processor.ParseStatement(lexer);
    // The cast also gives null when there is no statement at all, so that case answers "<not a
    // query>" as well.
    auto* u = dynamic_cast<TVDBSQLUnion*>(processor.Statement());
    return u ? PrintUnion(*u) : "<not a query>";
  } catch (const EVDBException& e) {
    return ErrorText(e);
  }
}

} // namespace qzrtest

// ---- Data-changing, table, index and transaction statements ---------------------------------------------------
// "INSERT INTO MEMORY db.t PASSWORD 'p' (a, b) VALUES (1, 2), (3, 4)", "UPDATE t AS x SET a = 1 | <select>",
// "DELETE | <select>", "CREATE TABLE IF NOT EXISTS t (<column>, ...; <key>, ...)" with columns
// "[IF NOT EXISTS] A <type>(size) NOT NULL INC 2 INIT 10 ... DEFAULT <value>" and keys "PRIMARY C(ID DESC NOCASE)".
// Values print as "int:5", "dbl:1.5", "str:NOW" (8-bit), "wstr:"x"" (UTF-16) or "NULL".

#include "engine/access/stmt/VDBDDLIndex.h"
#include "engine/access/stmt/VDBSQLDataChange.h"
#include "engine/storage/base/VDBDataTypes.h"

namespace qzrtest {

inline std::string PrintTableRef(bool memory, const UnicodeString& db, const UnicodeString& table,
                                 const UnicodeString& alias, const UnicodeString& password) {
  std::string s = (memory ? "MEMORY " : "") + PrintQualified(db, table);
  if (!alias.empty()) s += " AS " + Narrow(alias);
  if (!password.empty()) s += " PASSWORD '" + Narrow(password) + "'";
  return s;
}

// A missing value and a null one print alike. The type prefix keeps equal-looking values apart:
// the integer 5 is "int:5", while the 8-bit text 5 is "str:5". Types without a prefix of their own
// show their number.
inline std::string PrintValue(const qzr::TVDBVariant* v) {
  using namespace qzr;
  if (!v || v->IsNull()) return "NULL";
  switch (v->DataType()) {
  case bftLargeInt: return "int:" + std::to_string(v->GetAsLargeInt());
  case bftDouble: return "dbl:" + Narrow(v->GetAsWideString());
  case bftString: return "str:" + Narrow(v->GetAsWideString());
  case bftWideString: return "wstr:" + Narrow(v->GetAsWideString());
  default: return "type" + std::to_string(v->DataType()) + ":" + Narrow(v->GetAsWideString());
  }
}

// Each clause depends on its Given flag and not on its value, so an explicit INIT 0 or NULL is
// printed while an omitted one leaves no trace. The order is fixed here, whatever order the
// statement used.
inline std::string PrintColumn(const qzr::TSQLFieldDef& d) {
  using namespace qzr;
  std::string s = (d.IfNotExists ? "IF NOT EXISTS " : "") + Narrow(d.Name);
  if (d.TypeGiven) s += " " + Narrow(AdvancedTypeName(d.DataType));
  if (d.SizeGiven) s += "(" + std::to_string(d.Size) + ")";
  if (d.NullabilityGiven) s += d.Required ? " NOT NULL" : " NULL";
  if (d.IncrementGiven) s += " INC " + std::to_string(d.Increment);
  if (d.InitialValueGiven) s += " INIT " + std::to_string(d.InitialValue);
  if (d.AutoIncMinGiven) s += " AMIN " + std::to_string(d.AutoIncMin);
  if (d.AutoIncMaxGiven) s += " AMAX " + std::to_string(d.AutoIncMax);
  if (d.CycledGiven) s += d.Cycled ? " CYCLED" : " NOCYCLED";
  if (d.BlockSizeGiven) s += " BLOCK " + std::to_string(d.BlobBlockSize);
  if (d.AlgorithmGiven) s += " ALG " + std::to_string(d.BlobCompressionAlgorithm);
  if (d.ModeGiven) s += " MODE " + std::to_string(d.BlobCompressionMode);
  if (d.DefaultGiven) s += " DEFAULT " + PrintValue(d.DefaultValue.get());
  if (d.MinimumGiven) s += " MINVALUE " + PrintValue(d.MinimumValue.get());
  if (d.MaximumGiven) s += " MAXVALUE " + PrintValue(d.MaximumValue.get());
  return s;
}

inline std::string PrintIndexFields(const std::vector<qzr::TVDBIndexField>& fields) {
  std::string s = "(";
  for (size_t i = 0; i < fields.size(); ++i)
    s += (i ? ", " : "") + Narrow(fields[i].Name) + (fields[i].Descending ? " DESC" : "") +
         (fields[i].CaseInsensitive ? " NOCASE" : "");
  return s + ")";
}

inline std::string PrintColumns(const qzr::TVDBDDLTableManipulation& t) {
  std::string s = "(";
  for (int32_t i = 0; i < t.FColumns.Count(); ++i) s += (i ? ", " : "") + PrintColumn(t.FColumns.GetDef(i));
  if (!t.FIndexes.empty()) {
    s += "; ";
    for (size_t i = 0; i < t.FIndexes.size(); ++i) {
      const auto& e = t.FIndexes[i];
      // PRIMARY is tested before UNIQUE, so a key flagged as both prints as PRIMARY. The
      // std::string around the word is needed because two character pointers cannot be added.
      s += (i ? ", " : "") + std::string(e.Primary ? "PRIMARY" : e.Unique ? "UNIQUE" : "INDEX") +
           (e.Name.empty() ? "" : " " + Narrow(e.Name)) + PrintIndexFields(e.Columns);
    }
  }
  return s + ")";
}

inline std::string PrintExpressions(const std::vector<std::unique_ptr<qzr::TVDBSQLExpression>>& list) {
  std::string s = "(";
  for (size_t i = 0; i < list.size(); ++i) s += (i ? ", " : "") + PrintExpression(list[i].get());
  return s + ")";
}

// The canonical print of any statement but the query expression.
inline std::string PrintStatement(qzr::TVDBSQLCommand* c) {
  using namespace qzr;
  // The first matching cast decides, so a base class must not be tested ahead of a derived class
  // that has a branch of its own further down. A null command matches nothing and ends at
  // "<unknown statement>".
  if (auto* u = dynamic_cast<TVDBSQLUnion*>(c)) return PrintUnion(*u);
  if (auto* s = dynamic_cast<TVDBSQLInsert*>(c)) {
    std::string r = "INSERT INTO " + PrintTableRef(s->InMemoryTarget(), s->FDatabaseFileName, s->FTableName, u"",
                                                   s->FPassword);
    if (!s->FColumnNames.empty()) r += " " + PrintNames(s->FColumnNames);
    if (!s->FValueRows.empty()) {
      r += " VALUES ";
      for (size_t i = 0; i < s->FValueRows.size(); ++i) r += (i ? ", " : "") + PrintExpressions(s->FValueRows[i]);
    }
    if (s->FSelect) r += " " + PrintSelect(*s->FSelect);
    return r;
  }
  if (auto* s = dynamic_cast<TVDBSQLUpdate*>(c)) {
    std::string r = "UPDATE " + PrintTableRef(s->InMemoryTarget(), s->FDatabaseFileName, s->FTableName, s->FAlias,
                                              s->FPassword) + " SET ";
    // The row form assigns one expression to the whole column list, "(a, b) = ...". The other form
    // pairs names and expressions by index, so FSetExpressions must be at least as long as
    // FColumnNames.
    if (s->FRowForm) {
      r += PrintNames(s->FColumnNames) + " = " + PrintExpression(s->FRowExpression.get());
    } else {
      for (size_t i = 0; i < s->FColumnNames.size(); ++i)
        r += (i ? ", " : "") + Narrow(s->FColumnNames[i]) + " = " + PrintExpression(s->FSetExpressions[i].get());
    }
    return r + " | " + PrintSelect(*s->FSelect);
  }
  // The target is not printed separately; it shows only in the FROM of the select.
  if (auto* s = dynamic_cast<TVDBSQLDelete*>(c)) return "DELETE | " + PrintSelect(*s->FSelect);
  // Table statements share this base class, so the reference is built once here and the derived
  // types are told apart inside.
  if (auto* s = dynamic_cast<TVDBDDLTableManipulation*>(c)) {
    const std::string ref = PrintTableRef(s->FInMemory, s->FDatabaseFileName, s->FTableName, s->FAlias, s->FPassword);
    if (auto* t = dynamic_cast<TVDBDDLCreateTable*>(c))
      return std::string("CREATE TABLE ") + (t->FIfNotExists ? "IF NOT EXISTS " : "") + ref + " " + PrintColumns(*t);
    if (auto* t = dynamic_cast<TVDBDDLDropTable*>(c))
      return std::string("DROP TABLE ") + (t->FIfExists ? "IF EXISTS " : "") + ref;
    if (dynamic_cast<TVDBDDLTruncateTable*>(c)) return "TRUNCATE " + ref;
    // Whatever was not create, drop or truncate is read as an alter statement without a check.
    // Another class derived from the same base needs its own branch above this line.
    auto* a = dynamic_cast<TVDBDDLAlterTable*>(c);
    std::string r = (dynamic_cast<TVDBDDLRenameTable*>(c) ? "RENAME TABLE " : "ALTER TABLE ") + ref;
    switch (a->FAction) {
    case aaAdd: return r + " ADD " + PrintColumns(*a);
    case aaDrop: return r + " DROP " + PrintNames(a->FDropColumns);
    case aaModify: return r + " MODIFY " + PrintColumns(*a);
    case aaRenameColumn:
      return r + " RENAME COLUMN " + PrintNames(a->FOldColumnNames) + " TO " + PrintNames(a->FNewColumnNames);
    default: return r + " RENAME TO " + Narrow(a->FNewTableName);
    }
  }
  if (auto* s = dynamic_cast<TVDBDDLCreateIndex*>(c))
    return std::string("CREATE ") + (s->FUnique ? "UNIQUE " : "") + "INDEX " + Narrow(s->FIndexName) + " ON " +
           PrintTableRef(s->InMemoryTarget(), s->FDatabaseFileName, s->FTableName, s->FAlias, s->FPassword) + " " +
           PrintIndexFields(s->FColumns);
  if (auto* s = dynamic_cast<TVDBDDLDropIndex*>(c))
    return "DROP INDEX " + PrintTableRef(s->FInMemory, s->FDatabaseFileName, s->FTableName, s->FAlias, s->FPassword) +
           " INDEX " + Narrow(s->FIndexName);
  if (dynamic_cast<TVDBSQLStartTransaction*>(c)) return "START TRANSACTION";
  if (auto* s = dynamic_cast<TVDBSQLCommit*>(c)) return s->FFlush ? "COMMIT FLUSH" : "COMMIT";
  if (dynamic_cast<TVDBSQLRollback*>(c)) return "ROLLBACK";
  return "<unknown statement>";
}

// Parses the first command of text through the processor; answers the statement's print or its error.
inline std::string ParseStatementAndPrint(const UnicodeString& text, const qzr::TVDBSQLParams* params = nullptr) {
  using namespace qzr;
  TTestQuery query;
  TVDBSQLProcessor processor(&query);
  try {
    TVDBLexer lexer(text, false, params);
    processor.ParseStatement(lexer);
    // A query is accepted here too, since PrintStatement tries the union first.
    return PrintStatement(processor.Statement());
  } catch (const EVDBException& e) {
    return ErrorText(e);
  }
}

} // namespace qzrtest
