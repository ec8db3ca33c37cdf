// Shared fixtures of the expression tests: a table layout with one record buffer, filters parsed over it,
// and the canonical print of a tree ("+(A, -(B))", "AND(C, A, B)", "=~(NAME, 'Ab')" for a prefix match).
#pragma once

#include "engine/access/expr/VDBExprNodeBoolean.h"
#include "engine/access/expr/VDBExprNodeCase.h"
#include "engine/access/sql/VDBExprNodeSubquery.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/data/VDBBaseEngineFields.h"

#include <string>
#include <vector>

namespace qzrtest {

inline std::string Narrow(const UnicodeString& s) {
  std::string r;
  for (char16_t c : s) r += c < 0x80 ? char(c) : '?';
  return r;
}

// The quotes keep the text '1' apart from the number 1 in a printed tree. Quotes inside a text are
// not doubled.
inline std::string ValueText(const qzr::TVDBVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsString()) return "'" + Narrow(v.GetAsWideString()) + "'";
  return Narrow(v.GetAsWideString());
}

inline std::string NodeName(const qzr::TVDBExprNode& n) {
  using namespace qzr;
  // This table is searched before the range test below, so eoSqrt, though it ends that range,
  // prints as SQRT and not as a number.
  static const std::pair<uint8_t, const char*> names[] = {
      {eoIn, "IN"}, {eoNotIn, "NOT IN"}, {eoBetween, "BETWEEN"}, {eoNotBetween, "NOT BETWEEN"}, {eoLength, "LENGTH"},
      {eoPos, "POS"}, {eoSubstring, "SUBSTRING"}, {eoNow, "NOW"}, {eoCurrentDate, "CURRENT_DATE"},
      {eoCurrentTime, "CURRENT_TIME"}, {eoToDate, "TODATE"}, {eoToString, "TOSTRING"}, {eoExtract, "EXTRACT"},
      {eoCast, "CAST"}, {eoMimeToBin, "MIMETOBIN"}, {eoRowNum, "ROWNUM"}, {eoRound, "ROUND"}, {eoSqrt, "SQRT"}};
  for (const auto& [op, name] : names)
    if (n.Operator == op) return name;
  // The other operators of the range print by their numeric value, so expected texts holding MATH
  // depend on the order of the enumeration.
  if (n.Operator >= eoAbs && n.Operator <= eoSqrt) return "MATH" + std::to_string(n.Operator);
  return Narrow(OperatorName(n.Operator));
}

// Recursive prefix print. Fields, constants and subqueries return early as leaves; other nodes
// build a head, then add the operands in stored order.
inline std::string Print(const qzr::TVDBExprNode* n) {
  using namespace qzr;
  // An absent operand still takes its place in the list instead of being dropped or dereferenced.
  if (!n) return "<none>";
  if (auto* f = dynamic_cast<const TVDBExprNodeField*>(n))
    return f->TableName.empty() ? Narrow(f->FieldName) : Narrow(f->TableName) + "." + Narrow(f->FieldName);
  if (dynamic_cast<const TVDBExprNodeConst*>(n)) return ValueText(n->Value);
  // The inner statement is not printed, so two different subqueries give the same text.
  if (dynamic_cast<const TVDBExprNodeSubquery*>(n)) return "SUBQUERY";
  std::string head;
  if (auto* c = dynamic_cast<const TVDBExprNodeCase*>(n))
    head = c->Kind == TVDBExprNodeCase::ckCoalesce ? "COALESCE" : c->Kind == TVDBExprNodeCase::ckSimple ? "CASE" : "CASEWHEN";
  else
    head = NodeName(*n);
  if (auto* c = dynamic_cast<const TVDBExprNodeComparison*>(n); c && c->PartialCompare) head += "~";
  // The escape follows any "~" and stands before the operands: an operator X with escape '!'
  // starts "X[!](".
  if (auto* b = dynamic_cast<const TVDBExprNodeBoolean*>(n); b && !b->FEscape.empty()) head += "[" + Narrow(b->FEscape) + "]";
  // Without operands there are no parentheses: a bare eoNow node prints "NOW".
  if (n->Operands.empty()) return head;
  std::string s = head + "(";
  for (size_t i = 0; i < n->Operands.size(); ++i) s += (i ? ", " : "") + Print(n->Operands[i].get());
  return s + ")";
}

// ID INTEGER, PARENTID INTEGER, IDX INTEGER, NAME STRING(20), WNAME WIDESTRING(20), D DATE, F DOUBLE, L LOGICAL,
// T TIMESTAMP; an index (PARENTID, IDX) and a case-insensitive one on NAME.
struct TExprTable {
  qzr::TVDBFieldDefs Fields;
  qzr::TVDBIndexDefs Indexes;
  std::vector<uint8_t> Record;
  // Must stay declared after Fields, because members are initialised in declaration order and this
  // one is built from Fields.
  qzr::TVDBFieldDefsSource Source{Fields};

  TExprTable() {
    using namespace qzr;
    // The position here is the index the setters take: ID is 0, NAME 3, T 8. Inserting a field in
    // the middle shifts the later ones.
    const std::pair<const char16_t*, std::pair<uint8_t, int32_t>> fields[] = {
        {u"ID", {aftInteger, 0}},   {u"PARENTID", {aftInteger, 0}}, {u"IDX", {aftInteger, 0}},
        {u"NAME", {aftString, 20}}, {u"WNAME", {aftWideString, 20}}, {u"D", {aftDate, 0}},
        {u"F", {aftDouble, 0}},     {u"L", {aftLogical, 0}},        {u"T", {aftTimeStamp, 0}}};
    for (const auto& [name, type] : fields) {
      TVDBFieldDef& f = Fields.AddFieldDef();
      f.SetName(name);
      f.SetDataType(type.first, type.second);
    }
    Fields.CalculateOffsets();
    AddIndex(u"ByParent", 1, {u"PARENTID", u"IDX"}, {u"ASC", u"ASC"}, {u"CASE", u"CASE"});
    AddIndex(u"ByName", 2, {u"NAME"}, {u"ASC"}, {u"NO_CASE"});
    // The buffer is sized only after CalculateOffsets, and each field is then set to null, so a
    // test fills in just the fields it needs.
    Record.assign(size_t(Fields.GetRecordBufferSize()), 0);
    for (int32_t i = 0; i < Fields.GetCount(); ++i) SetNull(i);
    Source.SetRecord(Record.data());
  }
  // The three lists run in parallel: entry i of orders and cases belongs to column i of names.
  void AddIndex(const char16_t* name, int32_t id, qzr::TVDBStringList names, qzr::TVDBStringList orders,
                qzr::TVDBStringList cases) {
    qzr::TVDBIndexDef& x = Indexes.AddIndexDef();
    x.SetName(name);
    x.ObjectID = id;
    x.SetColumnsFromLists(names, orders, cases);
  }
  void SetNull(int32_t field) { qzr::SetRecordFieldData(field, Fields, nullptr, Record.data()); }
  // The value is passed by bare address, so the caller must choose the setter that matches the
  // field's type.
  void SetInt(int32_t field, int32_t v) { qzr::SetRecordFieldData(field, Fields, &v, Record.data()); }
  void SetDouble(int32_t field, double v) { qzr::SetRecordFieldData(field, Fields, &v, Record.data()); }
  // v may hold at most DataSize bytes. The buffer starts zeroed, so "Ab" is followed by zero bytes
  // up to the field's full size.
  void SetText(int32_t field, const std::string& v) {
    std::vector<char> buffer(size_t(Fields.GetDef(field).DataSize), 0);
    std::copy(v.begin(), v.end(), buffer.begin());
    qzr::SetRecordFieldData(field, Fields, buffer.data(), Record.data());
  }
  void SetWide(int32_t field, const std::u16string& v) {
    // DataSize counts bytes, so half of it is the number of UTF-16 units, and v may be no longer
    // than that.
    std::vector<char16_t> buffer(size_t(Fields.GetDef(field).DataSize) / 2, 0);
    std::copy(v.begin(), v.end(), buffer.begin());
    qzr::SetRecordFieldData(field, Fields, buffer.data(), Record.data());
  }
};

} // namespace qzrtest
