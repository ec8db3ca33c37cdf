// The node base, constants and field references; see VDBExprNode.h.
#include "engine/access/expr/VDBExprNode.h"

#include "engine/access/VDBAOInterface.h"
#include "engine/access/expr/VDBSharedLiteral.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "platform/CodePages.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qzr {

// Supplies the shared behaviour of expression tree nodes, together with constants and field
// references. Base methods mostly pass a call down to Operands and combine the answers, so a node
// type overrides just what differs. A field reference must be bound before it is read: either to a
// record source, with a field number and an offset into the current record buffer, or to an
// operator that delivers the value itself. Helpers for constant texts inspect and shorten patterns
// in place, and TVDBConstantTexts keeps a slot for each operand whose text stays the same.
TVDBExprFieldSource::~TVDBExprFieldSource() = default;

bool TVDBExprFieldSource::AnswersTo(const UnicodeString&) const { return true; }

// The default raises, so a source with CLOB or BLOB columns must override this:
// TVDBExprNodeField::GetValue calls it for those types.
std::string TVDBExprFieldSource::ReadExprBlob(int32_t, const uint8_t*) const {
  throw EVDBException::CreateNative(30035, u"Not implemented yet");
}

// A code without a name here yields "unknown" and not an error.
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

// Only the searched name is upper-cased, so a row of SQLFieldTypes must hold its name in upper
// case to be found. Zero means no such type.
uint8_t FindSQLTypeByName(const UnicodeString& name) {
  const UnicodeString upper = UpperCase(std::u16string_view(name));
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (upper == row.Name) return row.AdvancedType;
  return 0;
}

// The operator to use once the two operands are swapped: a > b becomes b < a, so 3 maps to 4,
// while = and <> stay as they are. Codes above 6 have no mirror and give 0.
uint8_t MirrorComparisonOperator(uint8_t op) {
  static const uint8_t mirror[7] = {0, 1, 2, 4, 3, 6, 5};
  return op <= 6 ? mirror[op] : 0;
}

// The operator that is true where the given one is false: > (3) becomes <= (6). Unlike mirroring,
// the operands keep their places. Codes above 6 give 0.
uint8_t NegateComparisonOperator(uint8_t op) {
  static const uint8_t negate[7] = {0, 2, 1, 6, 5, 4, 3};
  return op <= 6 ? negate[op] : 0;
}

// ---- Base ---------------------------------------------------------------------------------------------------

TVDBExprNode::TVDBExprNode(uint8_t op, bool caseInsensitive, bool partialCompare)
    : Operator(op), CaseInsensitive(caseInsensitive), PartialCompare(partialCompare) {}

TVDBExprNode::~TVDBExprNode() = default;

// The node takes ownership; the returned pointer is only borrowed and is valid as long as the
// operand stays in the tree.
TVDBExprNode* TVDBExprNode::AddOperand(std::unique_ptr<TVDBExprNode> node) {
  Operands.push_back(std::move(node));
  return Operands.back().get();
}

// An override must still reach the operands, or the nodes below it keep values from before.
void TVDBExprNode::Prepare() {
  ForgetKeptValue();
  for (auto& o : Operands) o->Prepare();
}

// One aggregate anywhere below makes the whole expression aggregated; a node without operands
// answers false unless it overrides this.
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

void TVDBExprNode::BindToOperators(TVDBAOInterface* op, TVDBAOInterface* outerOperator,
                                   const TVDBExprFieldSource* outerCursor) {
  for (auto& o : Operands) o->BindToOperators(op, outerOperator, outerCursor);
}

void TVDBExprNode::BindToCursor(const TVDBExprFieldSource* source, TVDBAOInterface* outerOperator,
                                const TVDBExprFieldSource* outerCursor) {
  for (auto& o : Operands) o->BindToCursor(source, outerOperator, outerCursor);
}

// Every operand must bind, and the walk stops at the first that cannot. Field references change
// their own state when asked, so after a false answer the operands already visited may have a new
// Outer or LookupFlag.
bool TVDBExprNode::CanBindTo(TVDBAOInterface* op, TVDBAOInterface* outerOperator, bool lookupFlag,
                             const TVDBExprFieldSource* outerCursor) {
  for (auto& o : Operands)
    if (!o->CanBindTo(op, outerOperator, lookupFlag, outerCursor)) return false;
  return true;
}

bool TVDBExprNode::IsJoinCondition(TVDBAOInterface*, TVDBAOInterface*) { return false; }

void TVDBExprNode::ApplySelectListAliases(const std::vector<TVDBSelectListItem>& items) {
  for (auto& o : Operands) o->ApplySelectListAliases(items);
}

// Passes both kinds of buffer through the whole tree; each field reference picks the one that
// matches its own Outer flag.
void TVDBExprNode::SetRecordBuffer(const uint8_t* buffer, bool outer) {
  for (auto& o : Operands) o->SetRecordBuffer(buffer, outer);
}

// Folds the operand types from left to right into one common type. A zero at any step ends the
// fold and raises the error, as does a node with no operands, so such node types need their own
// override.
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

// Text joined from parts can be as long as all of them together: sizes 10 and 20 give 30. Zero
// stands for a size that is not known here, and an operand that reports zero adds nothing to the
// sum.
int32_t TVDBExprNode::GetDataSize() {
  if ((Operator == eoAdd || Operator == eoConcat || Operator == eoCast) &&
      IsStringType(AdvancedTypeToBaseType(GetDataType()))) {
    int32_t size = 0;
    for (auto& o : Operands) size += o->GetDataSize();
    return size;
  }
  return 0;
}

// Defaults of the index hooks: a node type that overrides none of them offers no condition for an
// index scan.
bool TVDBExprNode::CanUseIndexColumn(int32_t, uint8_t, int32_t, const TVDBIndexDef&) { return false; }
void TVDBExprNode::AddScanCondition(TVDBScanSearchConditionArray&, const TVDBIndexDef&, TVDBExpression*) {}
bool TVDBExprNode::AddScanConditionKey(TVDBScanSearchCondition&, const TVDBIndexDef&, TVDBExpression*) {
  return false;
}

// True for a node without operands, so constants never stand in the way.
bool TVDBExprNode::UsesOnlyFields(const UnicodeString& list) {
  for (auto& o : Operands)
    if (!o->UsesOnlyFields(list)) return false;
  return true;
}

// Accepts a column of the current query's own row, either bare or directly inside UPPER or LOWER.
// A column of the enclosing row is refused, because it is a value to search for and not something
// to search in.
bool TVDBExprNode::IsIndexableFieldOperand(const TVDBExprNode* node) {
  if (auto* f = dynamic_cast<const TVDBExprNodeField*>(node)) return !f->Outer;
  if (node && (node->Operator == eoUpper || node->Operator == eoLower) && node->OperandCount() > 0) {
    auto* f = dynamic_cast<const TVDBExprNodeField*>(node->Operand(0));
    // The operator code alone is not enough; the class name must match as well. Comparing through
    // a string view compares characters and not pointers.
    return f && !f->Outer && std::u16string_view(node->ClassName()) == u"TVDBExprNodeStringFunction";
  }
  return false;
}

// A column of the enclosing row counts as constant, since it does not change while the rows of
// this query are read.
bool TVDBExprNode::IsConstantOperand(const TVDBExprNode* node) {
  if (dynamic_cast<const TVDBExprNodeConst*>(node)) return true;
  if (auto* f = dynamic_cast<const TVDBExprNodeField*>(node)) return f->Outer;
  return false;
}

// A constant that reports size 0 really is null, empty or no text, so only for other nodes does
// zero mean an unknown length.
bool TVDBExprNode::IsOpenTextSize(const TVDBExprNode* node, int32_t size) {
  return size <= 0 && !dynamic_cast<const TVDBExprNodeConst*>(node);
}

// True when the value cannot change from row to row: a constant, or a pure node whose operands all
// qualify. A pure node without operands passes too, so IsPure must be false for one that reads the
// row.
bool TVDBExprNode::HasOneValue(const TVDBExprNode* node) {
  if (dynamic_cast<const TVDBExprNodeConst*>(node)) return true;
  if (!node || !node->IsPure()) return false;
  for (const auto& o : node->Operands)
    if (!HasOneValue(o.get())) return false;
  return true;
}

// Looks only at operands from the given index on; plain constants and field references pass, and
// any computed operand fails. An empty range gives true.
bool TVDBExprNode::LeavesEarlierValues(const TVDBExprNode& node, int32_t from) {
  for (int32_t i = from; i < node.OperandCount(); ++i) {
    TVDBExprNode* o = node.Operand(i);
    if (!dynamic_cast<TVDBExprNodeConst*>(o) && !dynamic_cast<TVDBExprNodeField*>(o)) return false;
  }
  return true;
}

// ---- Texts of one value ----------------------------------------------------------------------------------

void TVDBConstantTexts::Prepare(const TVDBExprNode& node) {
  const size_t n = size_t(std::max(node.OperandCount(), 0));
  // FSlot is indexed by operand and holds -1 where no text is kept; FConstant and FTexts are
  // indexed by slot. A column, 'abc', the number 5 and a pure call on constants get the slots -1,
  // 0, -1 and 1.
  FSlot.assign(n, -1);
  FConstant.clear();
  int32_t texts = 0;
  for (size_t i = 0; i < n; ++i) {
    TVDBExprNode* operand = node.Operand(int32_t(i));
    if (!TVDBExprNode::HasOneValue(operand)) continue;
    auto* c = dynamic_cast<TVDBExprNodeConst*>(operand);
    const uint8_t type = c ? c->Value.DataType() : 0;
    // A null constant may be given a text later (a parameter's); a number never becomes one.
    if (c && !(c->Value.IsNull() || IsStringType(type) || type == bftClob || type == bftWideClob)) continue;
    FSlot[i] = texts++;
    // Pushes a null pointer for a computed operand as well, so that FConstant stays in step with
    // the slot numbers.
    FConstant.push_back(c);
  }
  // Sized once, after all slots are counted. Pointers handed out by For therefore stay valid until
  // the next Prepare, which replaces the texts.
  FTexts.assign(size_t(texts), TVDBKnownText());
}

TVDBKnownText* TVDBConstantTexts::For(int32_t operand) {
  // The cast turns a negative index into a huge one, so a single comparison covers both ends. A
  // null result tells the caller that no text is kept for this operand.
  if (size_t(operand) >= FSlot.size() || FSlot[size_t(operand)] < 0) return nullptr;
  const size_t slot = size_t(FSlot[size_t(operand)]);
  // A text kept by the shared literal is preferred, so that nodes with the same literal use one
  // copy; if it offers none, the operand's own slot serves.
  if (TVDBExprNodeConst* constant = FConstant[slot]; constant && constant->Shared)
    if (TVDBKnownText* shared = constant->Shared->TextOf(constant->Value)) return shared;
  return &FTexts[slot];
}

// ---- Constants ----------------------------------------------------------------------------------------------

uint8_t TVDBExprNodeConst::GetDataType() { return Value.DataType() ? BaseTypeToAdvancedType(Value.DataType()) : 0; }

// Holds on to the literal as well as its value, because TVDBConstantTexts::For later asks it for
// the shared text. The pointer must not be null, as it is used at once.
void TVDBExprNodeConst::Share(std::shared_ptr<TVDBSharedLiteral> literal) {
  Shared = std::move(literal);
  Value.Assign(Shared->Value(), false);
}

int32_t TVDBExprNodeConst::GetDataSize() {
  if (Value.IsNull() || !Value.IsString()) return 0;
  // Wide text is measured in bytes, two for each UTF-16 unit: five units give 10.
  if (Value.IsWideString()) return Value.GetStringCharLength() * 2;
  return Value.GetStringCharLength();
}

namespace {

UnicodeString TextOf(const TVDBVariant& v) { return v.GetAsWideString(); }

void StoreText(TVDBVariant& v, const UnicodeString& text) {
  // The type is read before Clear and handed back to it, so a changed constant stays wide or
  // narrow as it was.
  const uint8_t type = v.DataType();
  if (IsWideStringType(type)) {
    v.Clear(type);
    v.SetAsWideString(text);
  } else {
    v.Clear(type);
    v.SetAsString(UnicodeToAnsi(text));
  }
}

bool IsStringConstant(const TVDBExprNode* node) {
  return dynamic_cast<const TVDBExprNodeConst*>(node) && !node->Value.IsNull() && node->Value.IsString();
}

} // namespace

// The text of an 8-bit string value where the value keeps it, without a copy; false for any other value. The
// pattern characters "%" and "_" are single bytes in every code page, and "%" is never the second byte of a
// double-byte character, so a long pattern is searched for them in place instead of converted first.
bool NarrowTextInPlace(const TVDBVariant& v, std::string_view& text) {
  if (v.IsNull() || (v.DataType() != bftString && v.DataType() != bftFixedChar) || !v.Data()) return false;
  const char* p = reinterpret_cast<const char*>(v.Data());
  // Ends at the first zero byte or at the value's size, whichever comes first; the lower bound of
  // 0 keeps a negative size from becoming a huge length. The view points into the value and is
  // void once the value changes.
  text = std::string_view(p, strnlen(p, size_t(std::max(v.Size(), 0))));
  return true;
}

// The first "%" must also be the last character, with at least one character before it: 'abc%'
// qualifies, while '%' and 'a%b%' do not.
bool IsTrailingPercentPattern(const TVDBExprNode* node) {
  if (!IsStringConstant(node)) return false;
  std::string_view narrow;
  if (NarrowTextInPlace(node->Value, narrow)) return narrow.size() >= 2 && narrow.find('%') == narrow.size() - 1;
  const UnicodeString s = TextOf(node->Value);
  return s.size() >= 2 && s.find(u'%') == s.size() - 1;
}

// The character must be plain ASCII, because the narrow path compares single bytes and the wide
// path widens the char directly.
bool ConstantTextHolds(const TVDBExprNode* node, char ascii) {
  if (!IsStringConstant(node)) return false;
  std::string_view narrow;
  if (NarrowTextInPlace(node->Value, narrow)) return narrow.find(ascii) != std::string_view::npos;
  return TextOf(node->Value).find(char16_t(ascii)) != UnicodeString::npos;
}

void CutLastChar(TVDBExprNode* node) {
  std::string_view narrow;
  if (NarrowTextInPlace(node->Value, narrow) && !narrow.empty() && static_cast<unsigned char>(narrow.back()) < 0x80) {
    // The copy must be made before Clear, since the view still points into the value being
    // cleared.
    AnsiString s(narrow.substr(0, narrow.size() - 1)); // a single-byte last character: the bytes before it
    node->Value.Clear(node->Value.DataType());
    node->Value.TakeString(s);
    return;
  }
  // Wide text and a narrow text ending in a byte of 0x80 or above go through UTF-16, so that a
  // whole character is cut and not half of one.
  UnicodeString s = TextOf(node->Value);
  if (!s.empty()) s.pop_back();
  StoreText(node->Value, s);
}

// Text without letters, such as '123', equals its own conversion and so passes both this test and
// the upper-case one. Null and non-text values fail both.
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
  // The exact type is required, so a class derived from the constant node is left alone, which a
  // dynamic_cast would not ensure.
  if (typeid(*node) != typeid(TVDBExprNodeConst) || node->Value.IsNull() || !node->Value.IsString()) return false;
  UnicodeString s = TextOf(node->Value);
  if (s.empty() || s.back() != u'*') return false;
  // Removes a single star: 'ab**' becomes 'ab*'.
  s.pop_back();
  StoreText(node->Value, s);
  return true;
}

// Names come back trimmed and in upper case, ready for direct comparison. An empty place between
// two separators gives an empty name, but a closing separator adds none: "a;;b;" gives A, an empty
// name and B.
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

// ---- Values and names -----------------------------------------------------------------------------------------

bool TruthOf(const TVDBVariant& v) {
  // A logical value is a 16-bit word in which any nonzero pattern is true. It is copied out with
  // memcpy because the data need not be aligned; every other type goes through the general
  // conversion.
  if (v.DataType() == bftLogical && v.Data() && v.Size() >= 2) {
    int16_t w;
    std::memcpy(&w, v.Data(), sizeof w);
    return w != 0;
  }
  return v.GetAsLogical();
}

bool SameName(const UnicodeString& a, const UnicodeString& b) {
  // Equal after ASCII upper-casing, compared in place: the parser asks this of every select item.
  if (a.size() != b.size()) return false;
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// ---- Field references ----------------------------------------------------------------------------------------

TVDBExprNodeField::TVDBExprNodeField(const TVDBExprFieldSource* source, const UnicodeString& tableName,
                                     const UnicodeString& fieldName)
    : TVDBExprNode(eoNone, true, false), TableName(tableName), FieldName(fieldName) {
  // Without a source the node starts unbound and needs one of the binding calls before its value
  // can be read.
  if (source) BindToCursor(source);
}

bool TVDBExprNodeField::FindInCursor(const TVDBExprFieldSource* source, int32_t& fieldNo) const {
  fieldNo = -1;
  if (!source) return false;
  const TVDBFieldDefs& fields = source->GetExprFieldDefs();
  fieldNo = fields.IndexOfName(FieldName);
  // The link name was noted when the node was bound to an operator, so a column that appears under
  // that name in the cursor is still found.
  if (fieldNo < 0 && !LinkFieldName.empty()) fieldNo = fields.IndexOfName(LinkFieldName);
  return fieldNo >= 0;
}

// Binding to a record source: an outer reference looks in the outer cursor, then in the outer operator, and
// stays unbound without error when neither has it (the enclosing query binds it); any other reference looks
// in the cursor, then in the outer cursor.
void TVDBExprNodeField::BindToCursor(const TVDBExprFieldSource* source, TVDBAOInterface* outerOperator,
                                     const TVDBExprFieldSource* outerCursor) {
  if (!source) throw EVDBException::CreateNative(30202, u"Value is Null");
  // An existing binding is dropped only where a replacement is offered, so an outer reference
  // called without outer operator or cursor keeps the one it has.
  if (outerOperator) AO = nullptr;
  if (outerCursor) Cursor = nullptr;
  const TVDBExprFieldSource* bound = nullptr;
  int32_t fieldNo = -1;
  if (Outer) {
    if (!FindInCursor(outerCursor, fieldNo)) {
      BindToOperator(outerOperator);
      return;
    }
    bound = outerCursor;
  } else {
    AO = nullptr;
    Cursor = nullptr;
    if (FindInCursor(source, fieldNo))
      bound = source;
    else if (FindInCursor(outerCursor, fieldNo))
      bound = outerCursor;
  }
  if (!bound) throw EVDBException::CreateNativeFmt(30115, u"Field '%s' not found", {FieldName.c_str()});
  Cursor = bound;
  AO = nullptr;
  FieldNo = fieldNo;
  const TVDBFieldDef& def = bound->GetExprFieldDefs().GetDef(fieldNo);
  // The column's place and type are copied here, so reading a row needs no further lookup in the
  // field definitions.
  Offset = def.BufferOffset;
  AdvancedType = def.AdvancedDataType;
  BaseType = AdvancedTypeToBaseType(AdvancedType);
  DataSize = def.DataSize;
  // Passing the node's own Outer flag makes SetRecordBuffer accept the buffer; the opposite flag
  // would be ignored there.
  SetRecordBuffer(bound->GetExprRecordBuffer(), Outer);
}

// Returns false and leaves the node untouched when there is no operator or the name is not found,
// so callers can try one operator after another.
bool TVDBExprNodeField::BindToOperator(TVDBAOInterface* op) {
  if (!op) return false;
  std::vector<int32_t> found;
  if (op->FindFields(FieldName, TableName, LookupFlag, true, &found, !LookupFlag) < 1 || found.empty()) return false;
  FieldNo = found.front();
  // Kept for a later BindToCursor, where the column may be known only by this name.
  LinkFieldName = op->GetLinkFieldName(FieldNo);
  Offset = 0;
  AdvancedType = op->GetFieldDataType(FieldNo);
  BaseType = AdvancedTypeToBaseType(AdvancedType);
  DataSize = op->GetFieldSize(FieldNo);
  Precision = op->GetFieldPrecision(FieldNo);
  AO = op;
  Cursor = nullptr; // the value is read through the operator from now on
  RecordBuffer = nullptr;
  return true;
}

// The query's own operator is tried before the enclosing one, so an inner column hides an outer
// one of the same name. The cursor and buffer are dropped first, because GetValue would otherwise
// go on reading through them.
void TVDBExprNodeField::BindToOperators(TVDBAOInterface* op, TVDBAOInterface* outerOperator,
                                        const TVDBExprFieldSource* outerCursor) {
  Cursor = nullptr;
  RecordBuffer = nullptr;
  if (BindToOperator(op)) {
    Outer = false;
    return;
  }
  if (BindToOperator(outerOperator)) {
    Outer = true; // the enclosing row's column
    return;
  }
  if (Outer) {
    if (AO && !outerCursor) return; // stays bound to the enclosing row
    // Here the outer cursor also stands in as the source, which must not be null; with Outer set,
    // the search itself goes to the outer cursor.
    BindToCursor(outerCursor, outerOperator, outerCursor);
    return;
  }
  // A reference that found nothing now but still has an operator from an earlier binding keeps it;
  // only one with no binding at all is an error.
  if (!AO) {
    const UnicodeString name = TableName + u"." + FieldName;
    throw EVDBException::CreateNativeFmt(30197, u"Field '%s' not found", {name.c_str()});
  }
}

// More than a question: it sets Outer and LookupFlag, and a match in the enclosing operator binds
// the node at once. The order is own operator, enclosing operator, outer cursor.
bool TVDBExprNodeField::CanBindTo(TVDBAOInterface* op, TVDBAOInterface* outerOperator, bool lookupFlag,
                                  const TVDBExprFieldSource* outerCursor) {
  Outer = false;
  // Exactly one match is required, so a name that fits two columns does not count as found.
  bool found = op && op->FindFields(FieldName, TableName, false, lookupFlag, nullptr, false) == 1;
  if (!found && outerOperator && outerOperator->FindFields(FieldName, TableName, false, lookupFlag, nullptr, false) == 1) {
    found = Outer = true;
    // Bound now: wherever the condition is evaluated (a cursor's filter too), the column reads the
    // enclosing row.
    LookupFlag = lookupFlag;
    BindToOperator(outerOperator);
  }
  if (!found && outerCursor) {
    int32_t fieldNo = -1;
    found = Outer = FindInCursor(outerCursor, fieldNo);
  }
  if (found) LookupFlag = lookupFlag;
  return found;
}

void TVDBExprNodeField::ApplySelectListAliases(const std::vector<TVDBSelectListItem>& items) {
  for (const TVDBSelectListItem& item : items) {
    // An alias of an expression has no column behind it and cannot be replaced here.
    if (item.IsExpression || !SameName(FieldName, item.Alias)) continue;
    // A reference without a table name accepts an alias from any table: with Price AS P in the
    // list, P becomes Price along with its table.
    if (!TableName.empty() && !SameName(TableName, item.TableName)) continue;
    FieldName = item.FieldName;
    TableName = item.TableName;
  }
}

void TVDBExprNodeField::SetRecordBuffer(const uint8_t* buffer, bool outer) {
  // Buffers for the other row are ignored, so one walk of the tree can be made for each row
  // without disturbing the other's fields.
  if (outer == Outer) RecordBuffer = buffer;
}

TVDBVariant& TVDBExprNodeField::GetValue() {
  // Starting from null lets the test of the null bit simply return.
  Value.SetNull();
  // A buffer is of use only with the cursor that describes it; with either missing, the operator
  // must supply the value.
  if (!RecordBuffer || !Cursor) {
    if (!AO || FieldNo == -1) throw EVDBException::CreateNative(30196, u"Dataset and AO not assigned");
    AO->GetFieldValue(Value, FieldNo, true);
    return Value;
  }
  // The record buffer begins with one null bit for each field, tested by field number; a set bit
  // means null.
  if (TestBit(FieldNo, RecordBuffer)) return Value;
  if (BaseType == bftClob) {
    AnsiString text = Cursor->ReadExprBlob(FieldNo, RecordBuffer);
    Value.TakeString(text);
    return Value;
  }
  if (BaseType == bftWideClob) {
    const std::string bytes = Cursor->ReadExprBlob(FieldNo, RecordBuffer);
    UnicodeString text(bytes.size() / 2, u'\0'); // an odd last byte is no character
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
    Value.SetAsWideString(text);
    return Value;
  }
  if (BaseType == bftBlob) {
    // The record buffer holds only the BLOB's descriptor; a column's value is what the BLOB holds, or an
    // UPDATE that copies one BLOB column into another would store the descriptor's bytes.
    const std::string bytes = Cursor->ReadExprBlob(FieldNo, RecordBuffer);
    Value.SetData(bytes.data(), int32_t(bytes.size()), true, bftBlob);
    return Value;
  }
  Value.SetData(RecordBuffer + Offset, DataSize, false, BaseType);
  return Value;
}

// Tries the cheap answers first and reads the whole value only when they do not settle the matter,
// which spares loading a BLOB just to test it.
bool TVDBExprNodeField::ValueIsNull() {
  if (!RecordBuffer || !Cursor) {
    if (AO && FieldNo != -1) {
      const TVDBKnownNull known = AO->FieldNullness(FieldNo);
      if (known != TVDBKnownNull::Unknown) return known == TVDBKnownNull::Null;
    }
  } else {
    if (TestBit(FieldNo, RecordBuffer)) return true;
    // Only a yes is final here; a no falls through to the full read, which decides.
    if (IsBlobType(BaseType) && Cursor->ExprBlobHasValue(FieldNo, RecordBuffer)) return false;
  }
  return GetValue().IsNull();
}

uint8_t TVDBExprNodeField::GetDataType() {
  uint8_t type = 0;
  // A cursor's type was stored at binding, whereas an operator is asked again each time; a node
  // bound to neither raises.
  if (Cursor)
    type = AdvancedType;
  else if (AO && FieldNo >= 0)
    type = AO->GetFieldDataType(FieldNo);
  if (!type) throw EVDBException::CreateNative(30284, u"Cannot determine expression type");
  return type;
}

bool TVDBExprNodeField::UsesOnlyFields(const UnicodeString& list) {
  if (Outer) return true; // one value for all the rows of a group: the enclosing row's
  // Compares the column name alone, without the table, against names that SplitFieldNameList has
  // already upper-cased.
  const UnicodeString upper = UpperCase(std::u16string_view(FieldName));
  for (const UnicodeString& name : SplitFieldNameList(list))
    if (name == upper) return true;
  return false;
}

// Fills in only the two names; everything else in the item stays as the caller set it.
void SelectListItemFromField(const TVDBExprNodeField& node, TVDBSelectListItem& item) {
  item.TableName = node.TableName;
  item.FieldName = node.FieldName;
}

} // namespace qzr
