// The engine's stand-in expressions; see VDBExpressionStandIn.h.
#include "engine/storage/data/VDBExpressionStandIn.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/data/VDBCursor.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cstring>

namespace qzr {

// One node kind serves both leaves and ANDs: Kind decides whether the comparison fields or
// Operands count. Operands are plain pointers, so taking a node out of an AND never frees it.
struct TVDBStandInExpression::TNode : TVDBExpressionNode {
  enum TKind { nkCompare, nkAnd } Kind = nkCompare;
  UnicodeString FieldName;               // compared field
  uint8_t Op = coEqual;                  // TVDBCompareOperator
  std::unique_ptr<TVDBVariant> Constant; // a copy; none for null tests
  bool CaseInsensitive = false;
  bool Partial = false;                  // prefix comparison of texts
  std::vector<TNode*> Operands;          // of an AND; nodes owned by the expression
  // The field found for FieldName last time, with its stored name then: field names are unique, so while
  // the field at that place still has that name it is still the one, and a scan does not look the name up
  // again for every record.
  mutable int32_t FoundField = -1;
  mutable AnsiString FoundName;
};

namespace {

[[noreturn]] void NotImplemented() { throw EVDBException::CreateNative(30035, u"Not implemented yet"); }

} // namespace

TVDBStandInExpression::~TVDBStandInExpression() = default;

// The cast is unchecked, so the node must have been made by this class. Callers that handle nodes
// of several expressions compare the owner first.
TVDBStandInExpression::TNode* TVDBStandInExpression::Node(TVDBExpressionNode* node) const {
  return static_cast<TNode*>(node);
}

// The new node is only stored in FNodes; it takes no part in the condition until it becomes the
// root or an operand. The returned pointer stays valid as more nodes are added, because each node
// is allocated separately.
TVDBExpressionNode* TVDBStandInExpression::MakeComparison(const UnicodeString& fieldName, uint8_t op,
                                                          const TVDBVariant& value, bool caseInsensitive,
                                                          bool partial) {
  auto node = std::make_unique<TNode>();
  node->FieldName = fieldName;
  node->Op = op;
  node->Constant = std::make_unique<TVDBVariant>();
  node->Constant->Assign(value, true);
  node->CaseInsensitive = caseInsensitive;
  node->Partial = partial;
  FNodes.push_back(std::move(node));
  return FNodes.back().get();
}

// Constant stays null here, so code that reads it must deal with coIsNull and coIsNotNull
// beforehand.
TVDBExpressionNode* TVDBStandInExpression::MakeNullTest(const UnicodeString& fieldName, bool notNull) {
  auto node = std::make_unique<TNode>();
  node->FieldName = fieldName;
  node->Op = notNull ? coIsNotNull : coIsNull;
  FNodes.push_back(std::move(node));
  return FNodes.back().get();
}

TVDBExpressionNode* TVDBStandInExpression::MakeAnd(std::initializer_list<TVDBExpressionNode*> operands) {
  auto node = std::make_unique<TNode>();
  node->Kind = TNode::nkAnd;
  for (auto* operand : operands) node->Operands.push_back(Node(operand));
  FNodes.push_back(std::move(node));
  return FNodes.back().get();
}

// Counts the top level only: a nested AND is one operand, and a lone comparison as root counts as
// 1.
int32_t TVDBStandInExpression::OperandCount() const {
  if (!FRoot) return 0;
  TNode* root = Node(FRoot);
  return root->Kind == TNode::nkAnd ? int32_t(root->Operands.size()) : 1;
}

void TVDBStandInExpression::ParseFilter(TVDBCursor&, const UnicodeString&, bool, bool) { NotImplemented(); }
// Splits the names at semicolons, pairs them with the key values by position and adds one equality
// for each pair. The counts are checked before the expression is touched, so a mismatch leaves it
// as it was.
void TVDBStandInExpression::BuildLocateExpression(TVDBCursor& cursor, const UnicodeString& keyFields,
                                                  const TVariant& keyValues, bool caseInsensitive, bool partialKey) {
  std::vector<UnicodeString> names;
  // The bound is inclusive so that the part after the last semicolon is reached; blank parts are
  // dropped. "A; B;" yields A and B, and an empty text yields no names.
  for (size_t start = 0; start <= keyFields.size();) {
    size_t end = keyFields.find(u';', start);
    if (end == UnicodeString::npos) end = keyFields.size();
    UnicodeString name = keyFields.substr(start, end - start);
    while (!name.empty() && name.front() <= u' ') name.erase(name.begin());
    while (!name.empty() && name.back() <= u' ') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  const TVariant& keys = keyValues.Deref();
  // A key that is not an array is treated as a list of one value, so a single field needs no
  // array.
  const std::vector<TVariant> single{keys};
  const std::vector<TVariant>& values = keys.IsArray() ? keys.Elements() : single;
  if (names.size() != values.size())
    throw EVDBException::CreateNativeFmt(30112, u"Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                                         {int32_t(names.size()), int32_t(values.size())});
  BindToFields(&cursor.FieldDefs);
  for (size_t i = 0; i < names.size(); ++i) {
    const TVariant& v = values[i].Deref();
    // An equality with null is never true in Evaluate, so a null or empty key value becomes an IS
    // NULL test, which can find the null rows.
    if (v.IsNull() || v.IsEmpty()) {
      AddConditionNode(MakeNullTest(names[i], false));
      continue;
    }
    TVDBVariant value;
    value.SetAsVariant(v);
    AddComparison(names[i], coEqual, value, caseInsensitive, partialKey);
  }
}
void TVDBStandInExpression::BuildFieldComparison(TVDBCursor&, const UnicodeString&, uint8_t, const TVDBVariant&) {
  NotImplemented();
}
void TVDBStandInExpression::BindToCursor(TVDBCursor&, bool, bool) { NotImplemented(); }

std::unique_ptr<TVDBVariant> TVDBStandInExpression::GetValue(bool) {
  throw EVDBException::CreateNative(30110, u"Value is Null"); // nothing is ever parsed into a value
}

// An AND whose operands were all detached counts as empty, although Evaluate would answer true for
// it.
bool TVDBStandInExpression::IsEmpty() const {
  return !FRoot || (Node(FRoot)->Kind == TNode::nkAnd && Node(FRoot)->Operands.empty());
}

// Resolves the field's position, trying the remembered one first. The range test must precede
// GetDef because the field list may have become shorter, and the name test catches a different
// field at that place.
int32_t TVDBStandInExpression::FieldIndexOf(const TNode& node) const {
  if (!FFields) throw EVDBException::CreateNative(20055, u"Pointer is nil");
  const int32_t found = node.FoundField;
  if (found >= 0 && found < FFields->GetCount() && FFields->GetDef(found).Name == node.FoundName) return found;
  int32_t i = FFields->IndexOfName(node.FieldName);
  if (i < 0) throw EVDBException::CreateNative(20057, u"Invalid index for search");
  node.FoundField = i;
  node.FoundName = FFields->GetDef(i).Name;
  return i;
}

// ---- Evaluation ---------------------------------------------------------------------------------------------

bool TVDBStandInExpression::Evaluate(const TNode& node) const {
  // Stops at the first operand that fails. An AND without operands is true, so a nested AND
  // emptied by Detach does not reject records.
  if (node.Kind == TNode::nkAnd) {
    for (const TNode* operand : node.Operands)
      if (!Evaluate(*operand)) return false;
    return true;
  }
  const int32_t i = FieldIndexOf(node);
  const TVDBFieldDef& f = FFields->GetDef(i);
  // The record buffer starts with the null bitmap, in which a set bit means null.
  const bool isNull = TestBit(i, FRecord);
  if (node.Op == coIsNull) return isNull;
  if (node.Op == coIsNotNull) return !isNull;
  // The null tests are answered above, so from here a null on either side makes the comparison
  // false. This includes <>: a null field does not satisfy "field <> 5".
  if (isNull || node.Constant->IsNull()) return false;
  // For a prefix comparison the constant's own length limits how many characters count: the
  // constant "Sm" passes 2. The value -1 asks for a full comparison.
  const uint8_t r = CompareValues(FRecord + f.BufferOffset, node.Constant->Data(), f.BaseDataType, 1024,
                                  node.CaseInsensitive, node.Partial ? node.Constant->GetStringCharLength() : -1,
                                  false, false, node.Constant->DataType(), f.DataSize, node.Constant->Size());
  switch (node.Op) {
  case coEqual: return r == crEqual;
  case coLess: return r == crLess;
  case coGreater: return r == crGreater;
  case coLessOrEqual: return r != crGreater;
  case coGreaterOrEqual: return r != crLess;
  case coNotEqual: return r != crEqual;
  }
  return false;
}

// Both a condition and a record buffer are required; an expression whose root was removed raises
// 30110 instead of accepting the record.
bool TVDBStandInExpression::EvaluateCondition() {
  if (!FRoot || !FRecord) throw EVDBException::CreateNative(30110, u"Value is Null");
  return Evaluate(*Node(FRoot));
}

// ---- Index range conditions ---------------------------------------------------------------------------------

void TVDBStandInExpression::TopComparisons(TNode* node, std::vector<TNode*>& out) const {
  if (!node) return;
  if (node->Kind == TNode::nkCompare) {
    out.push_back(node);
    return;
  }
  for (TNode* operand : node->Operands) TopComparisons(operand, out);
}

// Decides whether an index column can serve a comparison. <> is refused because its matches lie on
// both sides of the value and form no single range. The column count is checked before the column
// is fetched.
bool TVDBStandInExpression::Usable(const TNode& node, const TVDBIndexDef& index, int32_t column) const {
  if (node.Op == coNotEqual || column >= index.GetColumnCount()) return false;
  const TVDBIndexColumn& c = index.GetIndexColumn(column);
  if (UpperCase(std::u16string_view(c.Name)) != UpperCase(std::u16string_view(node.FieldName))) return false;
  const TVDBFieldDef& f = FFields->GetDef(FieldIndexOf(node));
  if (IsBlobType(f.BaseDataType)) return false;
  // Null tests have no constant, so they must be accepted before the checks below read it.
  if (node.Op == coIsNull || node.Op == coIsNotNull) return true;
  if (node.Partial) return false;
  if (IsStringType(f.BaseDataType)) {
    // The index orders texts by its own case rule. A comparison with the other rule would find its
    // matches scattered or miss some, so it stays with the expression.
    if (node.CaseInsensitive != (c.CaseInsensitive != 0)) return false;
    if (node.Constant->IsString() && node.Constant->GetStringCharLength() >= f.Size) return false;
  }
  return true;
}

// Writes the compared value into the field's place of a key buffer in record-buffer layout; false when the
// constant does not convert to the field's type (the comparison then stays with the expression).
bool TVDBStandInExpression::WriteKey(const TNode& node, uint8_t* keyBuffer) const {
  const int32_t i = FieldIndexOf(node);
  const TVDBFieldDef& f = FFields->GetDef(i);
  if (node.Op == coIsNull || node.Op == coIsNotNull || node.Constant->IsNull()) {
    SetBit(true, i, keyBuffer);
    return true;
  }
  const TVDBVariant& v = *node.Constant;
  if (v.DataType() == f.BaseDataType) {
    // The smaller of the two sizes bounds the copy, so it neither reads past the constant nor
    // writes into the next field of the key.
    std::memcpy(keyBuffer + f.BufferOffset, v.Data(), size_t(std::min(v.Size(), f.DataSize)));
  } else {
    int32_t size = 0;
    try {
      TVDBMemBlock converted = ConvertValue(v.Data(), v.Size(), v.DataType(), size, f.BaseDataType);
      std::memcpy(keyBuffer + f.BufferOffset, converted.Data(), size_t(std::min(size, f.DataSize)));
    } catch (const EVDBException&) {
      return false;
    }
  }
  // The null bit is cleared only once the value is in place; a failed conversion returns earlier
  // and leaves the buffer unchanged.
  SetBit(false, i, keyBuffer);
  return true;
}

// Tries every top-level comparison against the first column of every index the session can use.
// One comparison may yield several conditions, one for each suitable index, as alternatives for
// the caller to choose from.
void TVDBStandInExpression::CollectScanConditions(const TVDBIndexDefs& indexes,
                                                  TVDBScanSearchConditionArray& conditions, int32_t sessionID) {
  std::vector<TNode*> comparisons;
  TopComparisons(FRoot ? Node(FRoot) : nullptr, comparisons);
  for (TNode* node : comparisons) {
    for (int32_t k = 0; k < indexes.GetCount(); ++k) {
      const TVDBIndexDef& index = indexes.GetIndexDef(k);
      if (!index.ServesSession(sessionID)) continue;
      if (!Usable(*node, index, 0)) continue;
      // A descending column stores larger values first, which swaps the sides: "field > 5" is the
      // range after 5 in an ascending index and before 5 in a descending one.
      const bool descending = index.GetIndexColumn(0).Descending != 0;
      uint8_t kind = skNone;
      switch (node->Op) {
      case coEqual:
      case coIsNull: kind = skEqual; break;
      case coLess: kind = descending ? skAfter : skBefore; break;
      case coGreater:
      // The key of IS NOT NULL is null itself. Nulls come first in ascending order, so the other
      // rows lie after it, and before it in descending order.
      case coIsNotNull: kind = descending ? skBefore : skAfter; break;
      case coLessOrEqual: kind = descending ? skAfterOrEqual : skBeforeOrEqual; break;
      case coGreaterOrEqual: kind = descending ? skBeforeOrEqual : skAfterOrEqual; break;
      }
      const int32_t size = FFields->GetRecordBufferSize();
      TVDBMemBlock key(size, true);
      std::memset(key.Data(), 0xFF, size_t(FFields->GetNullBitmapSize())); // only the key's own field is set
      // The entry is added only after the key was written, so a constant that does not convert
      // leaves no half-filled condition behind.
      if (!WriteKey(*node, key.Data())) continue;
      TVDBScanSearchCondition& c = conditions.Add();
      c.IndexID = index.ObjectID;
      c.ScanKind = kind;
      // Release hands the buffer over to the condition; the local block no longer frees it.
      c.KeyBuffer = static_cast<uint8_t*>(key.Release());
      c.KeyBufferSize = size;
      c.KeyFieldCount = 1;
      c.Derived = true;
      // Keys order nulls first (last in a descending column), so a range below a value holds the null rows,
      // which the comparison rejects: it stays in the condition to be tested on each record of the range.
      if (node->Op == coLess || node->Op == coLessOrEqual) continue;
      // The two lists run in parallel and name the comparison that the range fully covers.
      // RemoveIndexedConditions relies on them, so a condition without entries removes nothing
      // from the expression.
      c.SourceExpressions.push_back(this);
      c.SourceNodes.push_back(node);
    }
  }
}

// Adds at most one column per call. KeyFieldCount is both the number of columns already in the key
// and the position of the next: with 1, the second column is tried. Callers repeat the call until
// it returns false to use as many columns as possible.
bool TVDBStandInExpression::ExtendScanCondition(TVDBScanSearchCondition& condition, const TVDBIndexDef& index) {
  // Only an equality can be extended, since later columns are ordered just within equal values of
  // the earlier ones.
  if (condition.ScanKind != skEqual || condition.KeyFieldCount >= index.GetColumnCount()) return false;
  if (!condition.KeyBuffer) throw EVDBException::CreateNative(20254, u"Pointer is nil");
  if (condition.KeyFieldCount < 0) throw EVDBException::CreateNative(20255, u"Invalid index for search");
  std::vector<TNode*> comparisons;
  TopComparisons(FRoot ? Node(FRoot) : nullptr, comparisons);
  for (TNode* node : comparisons) {
    if (node->Op != coEqual && node->Op != coIsNull) continue;
    if (!Usable(*node, index, condition.KeyFieldCount)) continue;
    // The key buffer came with the condition, so its size is checked against this field layout
    // before WriteKey writes at a field's offset.
    if (condition.KeyBufferSize < FFields->GetRecordBufferSize())
      throw EVDBException::CreateNative(20255, u"Invalid index for search");
    if (!WriteKey(*node, condition.KeyBuffer)) continue;
    ++condition.KeyFieldCount;
    condition.SourceExpressions.push_back(this);
    condition.SourceNodes.push_back(node);
    return true;
  }
  return false;
}

// Searches the direct operands first, then the nested ANDs. The node is only unlinked and remains
// in FNodes, so it can be put back later.
bool TVDBStandInExpression::Detach(TNode* parent, TNode* node) {
  if (!parent || parent->Kind != TNode::nkAnd) return false;
  auto& ops = parent->Operands;
  auto it = std::find(ops.begin(), ops.end(), node);
  if (it != ops.end()) {
    ops.erase(it);
    return true;
  }
  for (TNode* operand : ops)
    if (Detach(operand, node)) return true;
  return false;
}

// Handles the conditions at start and stop, not those between them. A position outside the array
// is skipped, so a range open at one end can pass -1 there.
void TVDBStandInExpression::RemoveIndexedConditions(TVDBScanSearchConditionArray& conditions, int32_t start,
                                                    int32_t stop) {
  for (int32_t position : {start, stop}) {
    if (position < 0 || position >= conditions.Count()) continue;
    TVDBScanSearchCondition& c = conditions[position];
    for (size_t k = 0; k < c.SourceNodes.size() && k < c.SourceExpressions.size(); ++k) {
      // A condition can carry nodes of other expressions; they are skipped before the cast, which
      // holds for this class's nodes only.
      if (c.SourceExpressions[k] != this) continue;
      TNode* node = Node(c.SourceNodes[k]);
      if (FRoot == node)
        FRoot = nullptr;
      else
        Detach(FRoot ? Node(FRoot) : nullptr, node);
    }
    // Equal positions name one condition, which needs no second pass.
    if (start == stop) break;
  }
}

// Joins the node to the condition by AND. A lone comparison as root is first wrapped: with root A,
// adding B makes A AND B, and adding C then appends to that same AND.
void TVDBStandInExpression::AddConditionNode(TVDBExpressionNode* node) {
  if (!node) throw EVDBException::CreateNative(20055, u"Pointer is nil");
  TNode* n = Node(node);
  if (!FRoot) {
    FRoot = n;
  } else if (Node(FRoot)->Kind == TNode::nkAnd) {
    Node(FRoot)->Operands.push_back(n);
  } else {
    FRoot = MakeAnd({FRoot, n});
  }
}

} // namespace qzr
