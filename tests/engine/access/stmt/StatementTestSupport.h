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

inline std::string PrintUnion(const qzr::TVDBSQLUnion& u);

inline std::string PrintNames(const std::vector<UnicodeString>& names) {
  std::string s = "(";
  for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + Narrow(names[i]);
  return s + ")";
}

inline std::string PrintExpression(const qzr::TVDBSQLExpression* e) { return e ? Print(e->Root.get()) : "<none>"; }

inline std::string PrintQualified(const UnicodeString& table, const UnicodeString& name) {
  return table.empty() ? Narrow(name) : Narrow(table) + "." + Narrow(name);
}

inline std::string PrintReference(const qzr::TVDBTableReference& r) {
  using namespace qzr;
  std::string s;
  if (r.Kind == trkTable) {
    s = (r.InMemory ? "MEMORY " : "") + PrintQualified(r.DatabaseName, r.TableName);
  } else if (r.Kind == trkSubquery) {
    s = "(" + PrintUnion(*r.Subquery) + ")";
  } else {
    static const char* kinds[] = {"CROSS", "INNER", "LEFT", "RIGHT", "FULL"};
    s = "(" + PrintReference(*r.Left) + (r.Natural ? " NATURAL " : " ") + kinds[r.JoinKind] + " JOIN " +
        PrintReference(*r.Right);
    if (r.OnCondition) s += " ON " + PrintExpression(r.OnCondition.get());
    if (r.UsingFields) s += " USING " + PrintNames(*r.UsingFields);
    s += ")";
  }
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

inline std::string PrintInto(const qzr::TVDBSQLCursorCommand& c) {
  if (c.FIntoTableName.empty()) return "";
  return std::string(" INTO ") + (c.InMemoryTarget() ? "MEMORY " : "") + (c.FImmediate ? "IMMEDIATE " : "") +
         PrintQualified(c.FIntoDatabaseName, c.FIntoTableName);
}

inline std::string PrintSelect(const qzr::TVDBSQLSelect& q) {
  std::string s = "SELECT";
  if (q.FDistinct) s += " DISTINCT";
  if (q.FTopCount >= 0 || q.FTopFirstRow >= 0) {
    s += " TOP " + std::to_string(q.FTopCount);
    if (q.FTopFirstRow >= 0) s += "," + std::to_string(q.FTopFirstRow);
  }
  if (q.FAllColumns) s += " *";
  for (size_t i = 0; i < q.FSelectList.size(); ++i) {
    const auto& item = q.FSelectList[i];
    s += i ? ", " : " ";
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

inline std::string PrintNode(const qzr::TVDBQueryExprNode& n) {
  using namespace qzr;
  if (n.Operation == qeoSelect) return PrintSelect(*n.Select);
  static const char* ops[] = {"", "UNION", "EXCEPT", "INTERSECT"};
  std::string s = "(" + PrintNode(*n.Left) + " " + ops[n.Operation];
  if (n.All) s += " ALL";
  if (n.Corresponding) s += " CORRESPONDING";
  if (n.CorrespondingNames) s += " BY " + PrintNames(*n.CorrespondingNames);
  return s + " " + PrintNode(*n.Right) + ")";
}

inline std::string PrintUnion(const qzr::TVDBSQLUnion& u) {
  std::string s = PrintNode(*u.FRoot) + PrintOrderBy(u.FOrderBy);
  if (u.FRoot->Operation != qzr::qeoSelect) s += PrintInto(u);
  return s;
}

// "<code>: <message>" without the message's code suffix (kept when it does not name the same code).
inline std::string ErrorText(const qzr::EVDBException& e) {
  std::string message = Narrow(e.Message());
  const std::string suffix = " - Native error: " + std::to_string(e.NativeError());
  if (message.size() >= suffix.size() && message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0)
    message.resize(message.size() - suffix.size());
  return std::to_string(e.NativeError()) + ": " + message;
}

// Parses the first command of text as the processor does; answers its print or "<code>: <message>".
inline std::string ParseAndPrint(const UnicodeString& text, const qzr::TVDBSQLParams* params = nullptr,
                                 TTestQuery* query = nullptr) {
  using namespace qzr;
  TTestQuery standIn;
  TVDBSQLProcessor processor(query ? query : &standIn);
  try {
    TVDBLexer lexer(text, false, params);
    processor.ParseStatement(lexer);
    auto* u = dynamic_cast<TVDBSQLUnion*>(processor.Statement());
    return u ? PrintUnion(*u) : "<not a query>";
  } catch (const EVDBException& e) {
    return ErrorText(e);
  }
}

} // namespace qzrtest
