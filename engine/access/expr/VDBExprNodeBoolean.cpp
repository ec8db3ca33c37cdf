// Comparison and Boolean nodes; see VDBExprNodeBoolean.h.
#include "engine/access/expr/VDBExprNodeBoolean.h"

#include "engine/access/VDBAOInterface.h"
#include "engine/access/expr/VDBSharedLiteral.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "platform/CodePages.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qzr {

namespace {

// Scan kind of an operator on the index's first column.
uint8_t ScanKindOf(uint8_t op, bool descending) {
  switch (op) {
  case eoEqual: return skEqual;
  case eoGreater: return descending ? skBefore : skAfter;
  case eoLess: return descending ? skAfter : skBefore;
  case eoGreaterOrEqual: return descending ? skBeforeOrEqual : skAfterOrEqual;
  case eoLessOrEqual: return descending ? skAfterOrEqual : skBeforeOrEqual;
  default: return skNone;
  }
}

// A key buffer in record-buffer layout with every field null until a key column is written.
uint8_t* NewKeyBuffer(const TVDBFieldDefs& fields, int32_t& size) {
  size = fields.GetRecordBufferSize();
  TVDBMemBlock key(size, true);
  std::memset(key.Data(), 0xFF, size_t(fields.GetNullBitmapSize()));
  return static_cast<uint8_t*>(key.Release());
}

void WriteKeyField(const TVDBExprNodeField& field, const uint8_t* data, int32_t size, uint8_t* keyBuffer) {
  const TVDBFieldDef& def = field.Cursor->GetExprFieldDefs().GetDef(field.FieldNo);
  if (!data) {
    SetBit(true, field.FieldNo, keyBuffer);
    return;
  }
  std::memset(keyBuffer + def.BufferOffset, 0, size_t(def.DataSize));
  std::memcpy(keyBuffer + def.BufferOffset, data, size_t(std::min(size, def.DataSize)));
  SetBit(false, field.FieldNo, keyBuffer);
}

// A key column the node restricts. Unless the node's own test must still run on every record of the
// range (retest), the node is listed as answered by the index, which takes it out of the condition.
void RecordKeySource(TVDBScanSearchCondition& c, TVDBExpression* expression, TVDBExprNode* node,
                     bool retest = false) {
  ++c.KeyFieldCount;
  if (retest) return;
  c.SourceExpressions.push_back(expression);
  c.SourceNodes.push_back(node);
}

// A constant, or a negative number (the negation of a numeric constant): the same value on every row, read from
// no record.
bool IsConstantValued(const TVDBExprNode* node) {
  if (dynamic_cast<const TVDBExprNodeConst*>(node)) return true;
  return node->Operator == eoNegate && node->OperandCount() == 1 &&
         dynamic_cast<const TVDBExprNodeConst*>(node->Operand(0)) && node->Operand(0)->Value.IsNumeric();
}

// A text constant compared with a column that makes the comparison wide is made wide once, to the very type
// each comparison would convert it to, instead of again on every row: a long literal against a wide column
// cost its whole conversion per row. The column is read first (left) when columnFirst is set.
void WidenConstantFor(const TVDBExprNodeField& field, TVDBExprNode* operand, bool columnFirst) {
  auto* constant = dynamic_cast<TVDBExprNodeConst*>(operand);
  if (!constant || constant->Value.IsNull() || !constant->Value.IsString() || !(field.Cursor || field.AO)) return;
  const uint8_t own = constant->Value.DataType();
  const uint8_t common = columnFirst ? ResultDataType(field.BaseType, own, true) : ResultDataType(own, field.BaseType, true);
  if (common == own || !IsWideStringType(common)) return;
  if (constant->Shared && constant->Shared->TextOf(constant->Value))
    constant->Value.Assign(constant->Shared->As(common), false); // made wide once for every parse
  else
    constant->Value.CastTo(common);
}

} // namespace

// ---- IN lists ----------------------------------------------------------------------------------------------

namespace {

std::atomic<uint64_t> gInListComparisons{0};

// value against an item as IN compares them: texts without regard to case, equal or not.
uint8_t CompareWithItem(const TVDBVariant& value, const TVDBVariant& item, TVDBKnownText* valueText,
                        TVDBKnownText* itemText) {
  gInListComparisons.fetch_add(1, std::memory_order_relaxed);
  return value.CompareWith(item, true, false, true, valueText, itemText);
}

// The type CompareValues compares two values of these types in.
uint8_t ComparisonType(uint8_t first, uint8_t second) {
  return first != second || first == bftClob || first == bftWideClob ? ResultDataType(first, second, true) : first;
}

// Types whose values sort by CompareValues alone, converted from another type by a plain cast.
bool SortableType(uint8_t type) { return type != 0 && !IsBlobType(type) && type != bftLogical; }

} // namespace

uint64_t InListComparisons() { return gInListComparisons.load(std::memory_order_relaxed); }

void TVDBInList::Prepare(const TVDBExprNode&) {
  FRead = false;
  FConstants.clear();
  FFolded.clear();
  FOthers.clear();
  FSorted.clear();
}

void TVDBInList::Read(const TVDBExprNode& node) {
  for (int32_t i = 1; i < node.OperandCount(); ++i) {
    TVDBExprNode* item = node.Operand(i);
    if (dynamic_cast<const TVDBExprNodeConst*>(item)) {
      if (!item->Value.IsNull()) FConstants.push_back({&item->Value, i});
      continue;
    }
    // A negative number is worked out once.
    if (IsConstantValued(item)) {
      TVDBVariant& folded = FFolded.emplace_back();
      folded.Assign(item->GetValue(), true);
      if (!folded.IsNull()) FConstants.push_back({&folded, -1});
      continue;
    }
    FOthers.push_back(i);
  }
  FRead = true;
}

TVDBInList::TSorted& TVDBInList::SortedFor(uint8_t valueType, TVDBConstantTexts& texts) {
  for (auto& sorted : FSorted)
    if (sorted->ValueType == valueType) return *sorted;
  auto made = std::make_unique<TSorted>();
  TSorted& sorted = *made;
  sorted.ValueType = valueType;
  // Constants of one type compare with the value in one type, into which each of them is converted here once.
  for (const TConstant& constant : FConstants) {
    const TVDBVariant& v = *constant.Value;
    auto group = std::find_if(sorted.Groups.begin(), sorted.Groups.end(),
                              [&v](const TSorted::TGroup& g) { return g.ItemType == v.DataType(); });
    if (group == sorted.Groups.end()) {
      sorted.Groups.emplace_back().ItemType = v.DataType();
      group = sorted.Groups.end() - 1;
    }
    group->Items.push_back({&v, constant.Operand < 0 ? nullptr : texts.For(constant.Operand)});
  }
  try {
    for (auto& group : sorted.Groups) {
      const uint8_t common = ComparisonType(valueType, group.ItemType);
      // The value must meet the converted items in the same type again, and that type must order its values.
      if (!SortableType(common) || !SortableType(group.ItemType) || ComparisonType(valueType, common) != common ||
          ComparisonType(common, common) != common) {
        sorted.Usable = false;
        break;
      }
      if (group.ItemType != common)
        for (TItem& item : group.Items) {
          TVDBVariant& copy = sorted.Converted.emplace_back();
          copy.Assign(*item.Value, true);
          copy.CastTo(common, TVDBRangeRule::Wrap); // as the comparison converts it
          item = {&copy, IsStringType(common) ? &sorted.ConvertedTexts.emplace_back() : nullptr};
        }
      const auto before = [](const TItem& a, const TItem& b) {
        return CompareWithItem(*a.Value, *b.Value, a.Text, b.Text) == crLess;
      };
      if (!std::is_sorted(group.Items.begin(), group.Items.end(), before))
        std::stable_sort(group.Items.begin(), group.Items.end(), before);
    }
  } catch (const EVDBException&) {
    sorted.Usable = false; // a constant the comparison cannot convert: compared as written, it fails there
  }
  if (!sorted.Usable) {
    sorted.Groups.clear();
    sorted.Converted.clear();
    sorted.ConvertedTexts.clear();
  }
  FSorted.push_back(std::move(made));
  return sorted;
}

bool TVDBInList::Holds(const TVDBExprNode& node, const TVDBVariant& value, TVDBKnownText* valueText,
                       TVDBConstantTexts& texts) {
  if (!FRead) Read(node);
  const TSorted& sorted = SortedFor(value.DataType(), texts);
  if (!sorted.Usable) {
    for (int32_t i = 1; i < node.OperandCount(); ++i) {
      TVDBVariant& item = node.Operand(i)->GetValue();
      if (!item.IsNull() && CompareWithItem(value, item, valueText, texts.For(i)) == crEqual) return true;
    }
    return false;
  }
  for (const auto& group : sorted.Groups) {
    const auto at = std::partition_point(group.Items.begin(), group.Items.end(), [&](const TItem& item) {
      return CompareWithItem(value, *item.Value, valueText, item.Text) == crGreater;
    });
    if (at != group.Items.end() && CompareWithItem(value, *at->Value, valueText, at->Text) == crEqual) return true;
  }
  for (int32_t i : FOthers) {
    TVDBVariant& item = node.Operand(i)->GetValue();
    if (!item.IsNull() && CompareWithItem(value, item, valueText, texts.For(i)) == crEqual) return true;
  }
  return false;
}

// ---- Comparison --------------------------------------------------------------------------------------------

TVDBExprNodeComparison::TVDBExprNodeComparison(uint8_t op, bool partialCompare, bool caseInsensitive,
                                               bool nullsUnequal, uint8_t quantifier)
    : TVDBExprNode(op, caseInsensitive, partialCompare), FNullsUnequal(nullsUnequal), FQuantifier(quantifier) {
  Value.Clear(bftLogical);
}

void TVDBExprNodeComparison::Prepare() {
  TVDBExprNode::Prepare();
  TVDBExprNodeField* field = nullptr;
  TVDBExprNodeConst* constant = nullptr;
  for (auto& o : Operands) {
    if (auto* f = dynamic_cast<TVDBExprNodeField*>(o.get())) field = f;
    if (auto* c = dynamic_cast<TVDBExprNodeConst*>(o.get())) constant = c;
  }
  // Narrowing is lossless or not done: 'Привет' must not meet '??????'.
  if (field && constant && (field->Cursor || field->AO) && IsStringType(field->BaseType) && !IsWideStringType(field->BaseType) &&
      constant->Value.IsWideString())
    constant->Value.NarrowWideString();
  if (field && constant && OperandCount() == 2) WidenConstantFor(*field, constant, Operand(0) == field);
  FTexts.Prepare(*this);
}

TVDBVariant& TVDBExprNodeComparison::GetValue() {
  if (FQuantifier != 0) {
    auto* subquery = OperandCount() == 2 ? dynamic_cast<TVDBExprNodeRows*>(Operand(1)) : nullptr;
    if (!subquery) throw EVDBException::CreateNative(30035, u"Not implemented yet");
    TVDBVariant probe;
    probe.Assign(Operand(0)->GetValue(), true);
    Value.SetAsLogical(subquery->CompareQuantified(Operator, FQuantifier, probe));
    return Value;
  }
  TVDBVariant& left = Operand(0)->GetValue();
  TVDBVariant& right = Operand(1)->GetValue();
  const uint8_t code =
      left.CompareWith(right, FNullsUnequal, PartialCompare, CaseInsensitive, FTexts.For(0), FTexts.For(1));
  bool result;
  switch (Operator) {
  case eoEqual: result = code == crEqual; break;
  case eoNotEqual: result = FNullsUnequal ? (code == crLess || code == crGreater) : code != crEqual; break;
  case eoGreater: result = code == crGreater; break;
  case eoLess: result = code == crLess; break;
  case eoGreaterOrEqual: result = code == crEqual || code == crGreater; break;
  case eoLessOrEqual: result = code == crEqual || code == crLess; break;
  default:
    throw EVDBException::CreateNativeFmt(30117, u"Unknown operator: '%s'", {OperatorName(Operator).c_str()});
  }
  Value.SetAsLogical(result);
  return Value;
}

bool TVDBExprNodeComparison::FindColumnAndValue(TVDBExprNodeField*& field, TVDBExprNode*& column,
                                                TVDBExprNode*& constant, bool& columnOnRight) const {
  field = nullptr;
  column = constant = nullptr;
  columnOnRight = false;
  if (OperandCount() != 2) return false;
  for (int32_t i = 0; i < 2; ++i) {
    TVDBExprNode* o = Operand(i);
    if (IsIndexableFieldOperand(o)) {
      column = o;
      columnOnRight = i == 1;
    } else if (IsConstantOperand(o)) {
      constant = o;
    }
  }
  if (!column || !constant) return false;
  field = dynamic_cast<TVDBExprNodeField*>(column);
  if (!field) field = dynamic_cast<TVDBExprNodeField*>(column->Operand(0));
  return field && field->Cursor;
}

bool TVDBExprNodeComparison::KeyValue(TVDBExprNodeField& field, TVDBExprNode& constant, TVDBMemBlock& key,
                                      int32_t& size) const {
  TVDBVariant& v = constant.GetValue();
  if (v.IsNull()) return false;
  const uint8_t target = field.BaseType;
  const uint8_t common = ResultDataType(target, v.DataType(), true);
  const bool bothText = IsStringType(target) && IsStringType(v.DataType());
  if (common != target && !bothText) return false;
  // A whole number of the column's own type is its key as it stands: converting it there and back changes
  // nothing, and a Locate on an integer key goes through here for every index on the column.
  if (v.DataType() == target && (target == bftShortInt || target == bftSmallInt || target == bftInteger ||
                                 target == bftLargeInt || target == bftByte || target == bftWord ||
                                 target == bftCardinal)) {
    size = v.Size();
    key = TVDBMemBlock(size);
    std::memcpy(key.Data(), v.Data(), size_t(size));
    return true;
  }
  try {
    key = ConvertValue(v.Data(), v.Size(), v.DataType(), size, target);
    int32_t backSize = 0;
    TVDBMemBlock back = ConvertValue(key.Data(), size, target, backSize, v.DataType());
    if (CompareValues(back.Data(), v.Data(), v.DataType(), 1024, false, -1, false, false, v.DataType(), backSize,
                      v.Size()) != crEqual)
      return false;
  } catch (const EVDBException&) {
    return false;
  }
  return true;
}

bool TVDBExprNodeComparison::EqualsTwoColumns(TVDBExprNodeField*& first, TVDBExprNodeField*& second) const {
  if (Operator != eoEqual || FQuantifier || OperandCount() != 2) return false;
  first = dynamic_cast<TVDBExprNodeField*>(Operand(0));
  second = dynamic_cast<TVDBExprNodeField*>(Operand(1));
  return first && second && !first->Outer && !second->Outer;
}

bool TVDBExprNodeComparison::IsJoinCondition(TVDBAOInterface* left, TVDBAOInterface* right) {
  TVDBExprNodeField* fields[2];
  if (!EqualsTwoColumns(fields[0], fields[1])) return false;
  bool inLeft[2];
  int32_t counts[2];
  for (int32_t i = 0; i < 2; ++i) {
    const TVDBExprNodeField& f = *fields[i];
    const int32_t l = left ? left->FindFields(f.FieldName, f.TableName, false, false, nullptr, true) : 0;
    const int32_t r = right ? right->FindFields(f.FieldName, f.TableName, false, false, nullptr, true) : 0;
    if (l + r > 1)
      throw EVDBException::CreateNativeFmt(i == 0 ? 10404 : 10405, u"Ambiguous field reference to '%s'",
                                           {f.FieldName.c_str()});
    counts[i] = l + r;
    inLeft[i] = l == 1;
  }
  return counts[0] == 1 && counts[1] == 1 && inLeft[0] != inLeft[1];
}

bool TVDBExprNodeComparison::CanUseIndexColumn(int32_t columnNo, uint8_t prevKind, int32_t sessionID,
                                               const TVDBIndexDef& index) {
  TVDBExprNodeField* field;
  TVDBExprNode *column, *constant;
  bool onRight;
  if (FQuantifier || !FindColumnAndValue(field, column, constant, onRight)) return false;
  if (column->Operator == eoUpper || column->Operator == eoLower) {
    if (!(column->Operator == eoUpper ? IsUpperCaseText(constant) : IsLowerCaseText(constant))) return false;
    CaseInsensitive = true;
  }
  if (columnNo >= index.GetColumnCount()) return false;
  const TVDBIndexColumn& c = index.GetIndexColumn(columnNo);
  if (!SameName(c.Name, field->FieldName)) return false;
  if (columnNo == 0 && !index.ServesSession(sessionID)) return false;
  if (IsBlobType(field->BaseType)) return false;
  if (IsStringType(field->BaseType)) {
    if ((c.CaseInsensitive != 0) != CaseInsensitive) return false;
    const TVDBFieldDef& def = field->Cursor->GetExprFieldDefs().GetDef(field->FieldNo);
    const TVDBVariant& v = constant->GetValue();
    if (!v.IsNull() && v.IsString() && v.GetStringCharLength() >= def.Size) return false;
  } else if (column != field) {
    return false; // UPPER / LOWER of a number
  }
  if (PartialCompare) return false;
  if (Operator < eoEqual || Operator > eoLessOrEqual || Operator == eoNotEqual) return false;
  if (columnNo > 0 && (Operator != eoEqual || prevKind != skEqual)) return false;
  TVDBMemBlock key;
  int32_t size = 0;
  return KeyValue(*field, *constant, key, size);
}

void TVDBExprNodeComparison::AddScanCondition(TVDBScanSearchConditionArray& conditions, const TVDBIndexDef& index,
                                              TVDBExpression* expression) {
  TVDBExprNodeField* field;
  TVDBExprNode *column, *constant;
  bool onRight;
  if (!FindColumnAndValue(field, column, constant, onRight)) {
    if (field && !field->Cursor) throw EVDBException::CreateNative(20054, u"Pointer is nil");
    throw EVDBException::CreateNative(20055, u"Pointer is nil");
  }
  if (index.GetColumnCount() == 0) throw EVDBException::CreateNative(20057, u"Invalid index for search");
  const uint8_t op = onRight ? MirrorComparisonOperator(Operator) : Operator;
  TVDBMemBlock value;
  int32_t valueSize = 0;
  if (!KeyValue(*field, *constant, value, valueSize)) return;
  TVDBScanSearchCondition& c = conditions.Add();
  c.ScanKind = ScanKindOf(op, index.GetIndexColumn(0).Descending != 0);
  c.KeyBuffer = NewKeyBuffer(field->Cursor->GetExprFieldDefs(), c.KeyBufferSize);
  c.IndexID = index.ObjectID;
  c.Derived = true;
  c.Inexact = PartialCompare;
  WriteKeyField(*field, value.Data(), valueSize, c.KeyBuffer);
  // Index keys order nulls first (last in a descending column), so a range below a value, in either
  // direction of the index, holds the null rows, which the SQL rule of this comparison rejects: the
  // comparison stays in the condition to be tested on each record of the range.
  RecordKeySource(c, expression, this, FNullsUnequal && (op == eoLess || op == eoLessOrEqual));
}

bool TVDBExprNodeComparison::AddScanConditionKey(TVDBScanSearchCondition& condition, const TVDBIndexDef&,
                                                 TVDBExpression* expression) {
  TVDBExprNodeField* field;
  TVDBExprNode *column, *constant;
  bool onRight;
  if (!FindColumnAndValue(field, column, constant, onRight) || !condition.KeyBuffer) return false;
  if (condition.KeyBufferSize < field->Cursor->GetExprFieldDefs().GetRecordBufferSize())
    throw EVDBException::CreateNative(20255, u"Invalid index for search");
  TVDBMemBlock value;
  int32_t valueSize = 0;
  if (!KeyValue(*field, *constant, value, valueSize)) return false;
  WriteKeyField(*field, value.Data(), valueSize, condition.KeyBuffer);
  RecordKeySource(condition, expression, this);
  return true;
}

// ---- Boolean ---------------------------------------------------------------------------------------------

TVDBExprNodeBoolean::TVDBExprNodeBoolean(uint8_t op, bool caseInsensitive, const UnicodeString& escape)
    : TVDBExprNode(op, caseInsensitive, false), FEscape(escape) {
  Value.Clear(bftLogical);
}

void TVDBExprNodeBoolean::Prepare() {
  TVDBExprNode::Prepare();
  FLikeReady = false; // a constant pattern may have changed
  FTexts.Prepare(*this);
  FInList.Prepare(*this);
  FItemsLeaveValue = -1;
  // IN and BETWEEN compare their first operand with each of the others.
  const bool listed = Operator == eoIn || Operator == eoNotIn || Operator == eoBetween || Operator == eoNotBetween;
  auto* field = listed && OperandCount() > 1 ? dynamic_cast<TVDBExprNodeField*>(Operand(0)) : nullptr;
  if (!field) return;
  for (int32_t i = 1; i < OperandCount(); ++i) WidenConstantFor(*field, Operand(i), true);
}

void TVDBExprNodeBoolean::SetRecordBuffer(const uint8_t* buffer, bool outer) {
  if (FReadersOf != OperandCount()) {
    FRecordReaders.clear();
    for (int32_t i = 0; i < OperandCount(); ++i)
      if (!IsConstantValued(Operand(i))) FRecordReaders.push_back(i);
    FReadersOf = OperandCount();
  }
  for (int32_t i : FRecordReaders) Operand(i)->SetRecordBuffer(buffer, outer);
}

TVDBVariant& TVDBExprNodeBoolean::GetValue() {
  Value.SetNull();
  switch (Operator) {
  case eoNot: {
    TVDBVariant& v = Operand(0)->GetValue();
    if (!v.IsNull()) Value.SetAsLogical(!TruthOf(v));
    break;
  }
  case eoAnd:
  case eoOr: {
    const bool stopAt = Operator == eoOr;
    bool sawNull = false;
    for (auto& o : Operands) {
      TVDBVariant& v = o->GetValue();
      if (v.IsNull()) {
        sawNull = true;
        continue;
      }
      if (TruthOf(v) == stopAt) {
        Value.SetAsLogical(stopAt);
        return Value;
      }
    }
    if (!sawNull) Value.SetAsLogical(!stopAt);
    break;
  }
  case eoIn:
  case eoNotIn: {
    TVDBVariant copy;
    const TVDBVariant* probe = &Operand(0)->GetValue();
    if (FItemsLeaveValue < 0) FItemsLeaveValue = LeavesEarlierValues(*this, 1) ? 1 : 0;
    if (!FItemsLeaveValue) {
      copy.Assign(*probe, true);
      probe = &copy;
    }
    const TVDBVariant& tested = *probe;
    if (OperandCount() == 2)
      if (auto* subquery = dynamic_cast<TVDBExprNodeRows*>(Operand(1))) {
        // A subquery's rows compare with the probe as values: a null finds a null, never unknown.
        const bool found = subquery->IsInResult(tested);
        Value.SetAsLogical(Operator == eoIn ? found : !found);
        break;
      }
    if (tested.IsNull()) break;
    const bool found = FInList.Holds(*this, tested, probe == &copy ? nullptr : FTexts.For(0), FTexts);
    Value.SetAsLogical(Operator == eoIn ? found : !found);
    break;
  }
  case eoBetween:
  case eoNotBetween: {
    TVDBVariant copies[2];
    const TVDBVariant* read[2];
    for (int32_t i = 0; i < 2; ++i) {
      read[i] = &Operand(i)->GetValue();
      if (!LeavesEarlierValues(*this, i + 1)) {
        copies[i].Assign(*read[i], true);
        read[i] = &copies[i];
      }
    }
    const TVDBVariant &v = *read[0], &low = *read[1], &high = Operand(2)->GetValue();
    if (v.IsNull() || low.IsNull() || high.IsNull()) break;
    TVDBKnownText* texts[2];
    for (int32_t i = 0; i < 2; ++i) texts[i] = read[i] == &copies[i] ? nullptr : FTexts.For(i);
    const uint8_t a = v.CompareWith(low, true, false, true, texts[0], texts[1]),
                  b = v.CompareWith(high, true, false, true, texts[0], FTexts.For(2));
    const bool inside = (a == crEqual || a == crGreater) && (b == crEqual || b == crLess);
    Value.SetAsLogical(Operator == eoBetween ? inside : !inside);
    break;
  }
  case eoLike:
  case eoNotLike: EvaluateLike(); break;
  case eoIsNull:
  case eoIsNotNull: {
    const bool isNull = Operand(0)->ValueIsNull();
    Value.SetAsLogical(Operator == eoIsNull ? isNull : !isNull);
    break;
  }
  case eoExists: {
    auto* subquery = OperandCount() == 1 ? dynamic_cast<TVDBExprNodeRows*>(Operand(0)) : nullptr;
    if (!subquery) throw EVDBException::CreateNative(30035, u"Not implemented yet");
    Value.SetAsLogical(subquery->HasRows());
    break;
  }
  default:
    throw EVDBException::CreateNativeFmt(30116, u"Unknown operator: '%s'", {OperatorName(Operator).c_str()});
  }
  return Value;
}

const TVDBLikePattern& TVDBExprNodeBoolean::LikePattern(const TVDBVariant& pattern, bool wide) {
  const auto* bytes = pattern.Data();
  const size_t size = size_t(std::max(pattern.Size(), 0));
  // A constant's value stays as it is from row to row (only Prepare changes it, and that reads it anew): it
  // is not compared again on every row, which cost a long pattern's whole length per row, nor is its node
  // asked again what it is.
  const bool same = OperandCount() > 1 && &pattern == &Operand(1)->Value;
  if (FLikeReady && FLikeConstant && same && Operand(1) == FLikeFrom && FLikeWide == wide && FLikeEscape == FEscape)
    return *FLike;
  const bool constant = same && dynamic_cast<TVDBExprNodeConst*>(Operand(1)) != nullptr;
  if (FLikeReady && FLikeWide == wide && FLikeEscape == FEscape && constant && FLikeConstant) return *FLike;
  if (FLikeReady && FLikeWide == wide && FLikeSourceType == pattern.DataType() && FLikeEscape == FEscape &&
      !FLikeConstant && FLikeSource.size() == size && (size == 0 || std::memcmp(FLikeSource.data(), bytes, size) == 0))
    return *FLike;
  if (!FLike) FLike = std::make_unique<TVDBLikePattern>();
  FLikeReady = false; // until read whole
  const bool useEscape = !FEscape.empty();
  if (wide) {
    FLike->ReadWide(pattern.GetAsWideString(), useEscape, useEscape ? FEscape[0] : u'\0');
  } else {
    const AnsiString esc = useEscape ? UnicodeToAnsi(FEscape) : AnsiString();
    FLike->ReadAnsi(pattern.GetAsString(), useEscape, esc.empty() ? '\0' : esc[0]);
  }
  FLikeConstant = constant;
  FLikeFrom = constant ? Operand(1) : nullptr;
  if (constant) FLikeSource.clear();
  else FLikeSource.assign(bytes, bytes + size);
  FLikeSourceType = pattern.DataType();
  FLikeWide = wide;
  FLikeEscape = FEscape;
  FLikeReady = true;
  return *FLike;
}

void TVDBExprNodeBoolean::EvaluateLike() {
  // A condition runs once per row: the text is matched where its node holds it, and the pattern is read
  // into its parts only when it changes.
  TVDBVariant& text = Operand(0)->GetValue();
  TVDBVariant* heldText = &text;
  TVDBVariant copy;
  TVDBVariant& pattern = Operand(1)->GetValue();
  if (&pattern == &text) {
    copy.Assign(text, true);
    heldText = &copy;
  }
  if (pattern.IsNull()) return;
  const TVDBVariant& t = *heldText;
  const uint8_t textType = t.DataType() ? t.DataType() : pattern.DataType();
  const uint8_t common = ResultDataType(textType, pattern.DataType(), true);
  if (!IsStringType(common))
    throw EVDBException::CreateNativeFmt(30120, u"Not string argument in function '%s'", {u"LIKE"});
  const bool wide = IsWideStringType(common);
  const TVDBLikePattern& like = LikePattern(pattern, wide);
  bool match;
  if (t.IsNull()) {
    match = wide ? like.MatchWide(std::u16string_view(), CaseInsensitive)
                 : like.MatchAnsi(std::string_view(), CaseInsensitive);
  } else if (wide && t.DataType() == bftWideString) {
    match = like.MatchWideUnits(t.Data(), size_t(std::max(t.Size(), 0)) / 2, CaseInsensitive);
  } else if (wide) {
    match = like.MatchWide(t.GetAsWideString(), CaseInsensitive);
  } else if (t.DataType() == bftString) {
    const char* p = reinterpret_cast<const char*>(t.Data());
    match = like.MatchAnsi(std::string_view(p, strnlen(p, size_t(std::max(t.Size(), 0)))), CaseInsensitive);
  } else {
    match = like.MatchAnsi(t.GetAsString(), CaseInsensitive);
  }
  Value.SetAsLogical(Operator == eoLike ? match : !match);
}

TVDBExprNodeField* TVDBExprNodeBoolean::NullTestField() const {
  if ((Operator != eoIsNull && Operator != eoIsNotNull) || OperandCount() != 1) return nullptr;
  TVDBExprNode* o = Operand(0);
  if (!IsIndexableFieldOperand(o)) return nullptr;
  auto* f = dynamic_cast<TVDBExprNodeField*>(o);
  return f ? f : dynamic_cast<TVDBExprNodeField*>(o->Operand(0));
}

bool TVDBExprNodeBoolean::CanUseIndexColumn(int32_t columnNo, uint8_t prevKind, int32_t sessionID,
                                            const TVDBIndexDef& index) {
  TVDBExprNodeField* field = NullTestField();
  if (!field || !field->Cursor || columnNo >= index.GetColumnCount()) return false;
  if (!SameName(index.GetIndexColumn(columnNo).Name, field->FieldName)) return false;
  if (columnNo == 0) return index.ServesSession(sessionID);
  return Operator == eoIsNull && prevKind == skEqual;
}

void TVDBExprNodeBoolean::AddScanCondition(TVDBScanSearchConditionArray& conditions, const TVDBIndexDef& index,
                                           TVDBExpression* expression) {
  TVDBExprNodeField* field = NullTestField();
  if (!field || !field->Cursor) throw EVDBException::CreateNative(20254, u"Pointer is nil");
  if (index.GetColumnCount() == 0) throw EVDBException::CreateNative(20255, u"Invalid index for search");
  TVDBScanSearchCondition& c = conditions.Add();
  const bool descending = index.GetIndexColumn(0).Descending != 0;
  c.ScanKind = Operator == eoIsNull ? skEqual : descending ? skBefore : skAfter;
  c.KeyBuffer = NewKeyBuffer(field->Cursor->GetExprFieldDefs(), c.KeyBufferSize);
  c.IndexID = index.ObjectID;
  c.Derived = true;
  WriteKeyField(*field, nullptr, 0, c.KeyBuffer);
  RecordKeySource(c, expression, this);
}

bool TVDBExprNodeBoolean::AddScanConditionKey(TVDBScanSearchCondition& condition, const TVDBIndexDef&,
                                              TVDBExpression* expression) {
  TVDBExprNodeField* field = NullTestField();
  if (!field || !field->Cursor || !condition.KeyBuffer) return false;
  WriteKeyField(*field, nullptr, 0, condition.KeyBuffer);
  RecordKeySource(condition, expression, this);
  return true;
}

} // namespace qzr
