// The node base, constants and field references; see VDBExprNode.h.
#include "engine/access/expr/VDBExprNode.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "platform/CodePages.h"
#include "platform/TextCase.h"

namespace qzr {

TVDBExprFieldSource::~TVDBExprFieldSource() = default;

UnicodeString OperatorName(uint8_t op) {
  switch (op) {
  case 1: return u"=";
  case 2: return u"<>";
  case 3: return u">";
  case 4: return u"<";
  case 5: return u">=";
  case 6: return u"<=";
  case 7: return u"NOT";
  case 8: return u"AND";
  case 9: return u"OR";
  case 15: return u"LIKE";
  case 16: return u"NOT LIKE";
  case 17: return u"IS NULL";
  case 18: return u"IS NOT NULL";
  case 21: return u"+";
  case 22: return u"-";
  case 23: return u"*";
  case 24: return u"/";
  case 25: return u"||";
  case 26: return u"UPPER";
  case 27: return u"LOWER";
  case 28: return u"TRIM";
  case 29: return u"LTRIM";
  case 30: return u"RTRIM";
  case 34: return u"SUM";
  case 35: return u"AVG";
  case 36: return u"MIN";
  case 37: return u"MAX";
  case 38: return u"COUNT";
  case 39: return u"COUNT(*)";
  default: return u"unknown";
  }
}

uint8_t FindSQLTypeByName(const UnicodeString& name) {
  const UnicodeString upper = UpperCase(std::u16string_view(name));
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (upper == row.Name) return row.AdvancedType;
  return 0;
}

uint8_t MirrorComparisonOperator(uint8_t op) {
  static const uint8_t mirror[7] = {0, 1, 2, 4, 3, 6, 5};
  return op <= 6 ? mirror[op] : 0;
}

uint8_t NegateComparisonOperator(uint8_t op) {
  static const uint8_t negate[7] = {0, 2, 1, 6, 5, 4, 3};
  return op <= 6 ? negate[op] : 0;
}

// ---- Base ---------------------------------------------------------------------------------------------------

TVDBExprNode::TVDBExprNode(uint8_t op, bool caseInsensitive, bool partialCompare)
    : Operator(op), CaseInsensitive(caseInsensitive), PartialCompare(partialCompare) {}

TVDBExprNode::~TVDBExprNode() = default;

TVDBExprNode* TVDBExprNode::AddOperand(std::unique_ptr<TVDBExprNode> node) {
  Operands.push_back(std::move(node));
  return Operands.back().get();
}

void TVDBExprNode::Prepare() {
  for (auto& o : Operands) o->Prepare();
}

bool TVDBExprNode::IsAggregated() const {
  for (const auto& o : Operands)
    if (o && o->IsAggregated()) return true;
  return false;
}

void TVDBExprNode::ResetAggregates() {
  for (auto& o : Operands) o->ResetAggregates();
}

void TVDBExprNode::Accumulate() {
  for (auto& o : Operands) o->Accumulate();
}

void TVDBExprNode::BindToCursor(const TVDBExprFieldSource* source) {
  for (auto& o : Operands) o->BindToCursor(source);
}

void TVDBExprNode::SetRecordBuffer(const uint8_t* buffer, bool outer) {
  for (auto& o : Operands) o->SetRecordBuffer(buffer, outer);
}

uint8_t TVDBExprNode::GetDataType() {
  uint8_t type = 0;
  if (!Operands.empty()) {
    type = Operands[0]->GetDataType();
    for (size_t i = 1; i < Operands.size() && type; ++i)
      type = CommonAdvancedDataType(type, Operands[i]->GetDataType(), false);
  }
  if (!type) throw EVDBException::CreateNative(30283, u"Cannot determine expression type");
  return type;
}

int32_t TVDBExprNode::GetDataSize() {
  if ((Operator == eoAdd || Operator == eoConcat || Operator == eoCast) &&
      IsStringType(AdvancedTypeToBaseType(GetDataType()))) {
    int32_t size = 0;
    for (auto& o : Operands) size += o->GetDataSize();
    return size;
  }
  return 0;
}

bool TVDBExprNode::CanUseIndexColumn(int32_t, uint8_t, int32_t, const TVDBIndexDef&) { return false; }
void TVDBExprNode::AddScanCondition(TVDBScanSearchConditionArray&, const TVDBIndexDef&, TVDBExpression*) {}
bool TVDBExprNode::AddScanConditionKey(TVDBScanSearchCondition&, const TVDBIndexDef&, TVDBExpression*) {
  return false;
}

bool TVDBExprNode::UsesOnlyFields(const UnicodeString& list) {
  for (auto& o : Operands)
    if (!o->UsesOnlyFields(list)) return false;
  return true;
}

bool TVDBExprNode::IsIndexableFieldOperand(const TVDBExprNode* node) {
  if (auto* f = dynamic_cast<const TVDBExprNodeField*>(node)) return !f->Outer;
  if (node && (node->Operator == eoUpper || node->Operator == eoLower) && node->OperandCount() > 0) {
    auto* f = dynamic_cast<const TVDBExprNodeField*>(node->Operand(0));
    return f && !f->Outer && std::u16string_view(node->ClassName()) == u"TVDBExprNodeStringFunction";
  }
  return false;
}

bool TVDBExprNode::IsConstantOperand(const TVDBExprNode* node) {
  if (dynamic_cast<const TVDBExprNodeConst*>(node)) return true;
  if (auto* f = dynamic_cast<const TVDBExprNodeField*>(node)) return f->Outer;
  return false;
}

// ---- Constants ----------------------------------------------------------------------------------------------

uint8_t TVDBExprNodeConst::GetDataType() { return Value.DataType() ? BaseTypeToAdvancedType(Value.DataType()) : 0; }

int32_t TVDBExprNodeConst::GetDataSize() {
  if (Value.IsNull() || !Value.IsString()) return 0;
  if (Value.IsWideString()) return Value.GetStringCharLength() * 2;
  return Value.GetStringCharLength();
}

namespace {

UnicodeString TextOf(const TVDBVariant& v) { return v.GetAsWideString(); }

void StoreText(TVDBVariant& v, const UnicodeString& text) {
  const uint8_t type = v.DataType();
  if (IsWideStringType(type)) {
    v.Clear(type);
    v.SetAsWideString(text);
  } else {
    v.Clear(type);
    v.SetAsString(UnicodeToAnsi(text));
  }
}

} // namespace

bool IsTrailingPercentPattern(const TVDBExprNode* node) {
  if (!dynamic_cast<const TVDBExprNodeConst*>(node) || node->Value.IsNull() || !node->Value.IsString()) return false;
  const UnicodeString s = TextOf(node->Value);
  return s.size() >= 2 && s.find(u'%') == s.size() - 1;
}

void CutLastChar(TVDBExprNode* node) {
  UnicodeString s = TextOf(node->Value);
  if (!s.empty()) s.pop_back();
  StoreText(node->Value, s);
}

bool IsLowerCaseText(const TVDBExprNode* node) {
  if (!node->Value.IsString() || node->Value.IsNull()) return false;
  const UnicodeString s = TextOf(node->Value);
  return s == EngineWideLowerCase(s);
}

bool IsUpperCaseText(const TVDBExprNode* node) {
  if (!node->Value.IsString() || node->Value.IsNull()) return false;
  const UnicodeString s = TextOf(node->Value);
  return s == EngineWideUpperCase(s);
}

bool StripTrailingStar(TVDBExprNode* node) {
  if (typeid(*node) != typeid(TVDBExprNodeConst) || node->Value.IsNull() || !node->Value.IsString()) return false;
  UnicodeString s = TextOf(node->Value);
  if (s.empty() || s.back() != u'*') return false;
  s.pop_back();
  StoreText(node->Value, s);
  return true;
}

std::vector<UnicodeString> SplitFieldNameList(const UnicodeString& list) {
  std::vector<UnicodeString> names;
  size_t p = 0;
  while (p < list.size()) {
    size_t end = list.find(u';', p);
    if (end == UnicodeString::npos) end = list.size();
    size_t a = p, b = end;
    while (a < b && list[a] <= u' ') ++a;
    while (b > a && list[b - 1] <= u' ') --b;
    names.push_back(UpperCase(std::u16string_view(list).substr(a, b - a)));
    p = end + 1;
  }
  return names;
}

// ---- Field references ----------------------------------------------------------------------------------------

TVDBExprNodeField::TVDBExprNodeField(const TVDBExprFieldSource* source, const UnicodeString& tableName,
                                     const UnicodeString& fieldName)
    : TVDBExprNode(eoNone, true, false), TableName(tableName), FieldName(fieldName) {
  if (source) BindToCursor(source);
}

void TVDBExprNodeField::BindToCursor(const TVDBExprFieldSource* source) {
  if (!source) throw EVDBException::CreateNative(30202, u"Value is Null");
  Cursor = nullptr;
  const TVDBFieldDefs& fields = source->GetExprFieldDefs();
  const int32_t i = fields.IndexOfName(FieldName);
  if (i < 0) throw EVDBException::CreateNativeFmt(30115, u"Field '%s' not found", {FieldName.c_str()});
  Cursor = source;
  FieldNo = i;
  const TVDBFieldDef& def = fields.GetDef(i);
  Offset = def.BufferOffset;
  AdvancedType = def.AdvancedDataType;
  BaseType = AdvancedTypeToBaseType(AdvancedType);
  DataSize = def.DataSize;
  SetRecordBuffer(source->GetExprRecordBuffer(), Outer);
}

void TVDBExprNodeField::SetRecordBuffer(const uint8_t* buffer, bool outer) {
  if (outer == Outer) RecordBuffer = buffer;
}

TVDBVariant& TVDBExprNodeField::GetValue() {
  Value.SetNull();
  if (!RecordBuffer || !Cursor) throw EVDBException::CreateNative(30196, u"Dataset and AO not assigned");
  if (TestBit(FieldNo, RecordBuffer)) return Value;
  // Text BLOBs live in the table's BLOB pages, reachable only through a cursor's table data.
  if (BaseType == bftClob || BaseType == bftWideClob)
    throw EVDBException::CreateNative(30035, u"Not implemented yet");
  Value.SetData(RecordBuffer + Offset, DataSize, false, BaseType);
  return Value;
}

uint8_t TVDBExprNodeField::GetDataType() {
  if (!Cursor || !AdvancedType) throw EVDBException::CreateNative(30284, u"Cannot determine expression type");
  return AdvancedType;
}

bool TVDBExprNodeField::UsesOnlyFields(const UnicodeString& list) {
  const UnicodeString upper = UpperCase(std::u16string_view(FieldName));
  for (const UnicodeString& name : SplitFieldNameList(list))
    if (name == upper) return true;
  return false;
}

} // namespace qzr
