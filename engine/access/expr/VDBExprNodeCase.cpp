// System value, CAST, CASE / COALESCE and MIMETOBIN nodes; see VDBExprNodeCase.h.
#include "engine/access/expr/VDBExprNodeCase.h"
#include "engine/access/VDBTable.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/crypto/VDBCryptUtil.h"
#include "platform/Exceptions.h"

namespace qzr {

// ---- ROWNUM ------------------------------------------------------------------------------------------------

TVDBExprNodeSystem::TVDBExprNodeSystem(uint8_t op) : TVDBExprNode(op, true, false) {}

// Defined here, where VDBTable.h is included: the header only forward-declares TVDBTable, and the
// unique_ptr in Table needs the complete type to delete it.
TVDBExprNodeSystem::~TVDBExprNodeSystem() = default;

// Builds a node that owns its own table component. Everything Open depends on is set first, and
// the field is looked up only afterwards, in the definitions of the opened table. If Open or the
// lookup raises, the local unique_ptr destroys the node together with its table.
std::unique_ptr<TVDBExprNodeSystem> TVDBExprNodeSystem::LastAutoinc(const UnicodeString& sessionName,
                                                                    const UnicodeString& databaseName,
                                                                    const UnicodeString& tableName,
                                                                    const UnicodeString& fieldName, bool inMemory) {
  auto node = std::make_unique<TVDBExprNodeSystem>(eoLastAutoInc);
  node->TableName = tableName;
  node->FieldName = fieldName;
  node->InMemory = inMemory;
  node->Table = std::make_unique<TVDBTable>();
  TVDBTable& t = *node->Table;
  t.SetSessionName(sessionName);
  t.SetDatabaseName(inMemory ? UnicodeString(u"MEMORY") : databaseName);
  t.SetTableName(tableName);
  t.SetInMemory(inMemory);
  t.ReadOnly = true;
  t.Open();
  const TVDBAdvFieldDef* def = t.AdvFieldDefs.FindDef(fieldName);
  if (!def) throw EVDBException::CreateNativeFmt(30337, u"Field '%s' not found", {fieldName});
  node->FieldType = def->DataType;
  return node;
}

// Neither operator consults ValueIsKept, so LASTAUTOINC asks the table again at every call and
// ROWNUM moves on by one at every call. A caller that needs the same row number twice must hold on
// to the first result.
TVDBVariant& TVDBExprNodeSystem::GetValue() {
  if (Operator == eoLastAutoInc) {
    const int64_t last = Table->GetLastAutoincByName(FieldName);
    Value.Clear(bftLargeInt);
    Value.SetAsLargeInt(last);
    return Value;
  }
  if (Operator != eoRowNum)
    throw EVDBException::CreateNativeFmt(30338, u"Unknown operator: '%s'", {OperatorName(Operator).c_str()});
  // The count is raised before it is delivered, so the first evaluation gives 1. Going past
  // 2147483647 raises EIntOverflow instead of delivering a negative row number.
  if (__builtin_add_overflow(RowCount, 1, &RowCount)) throw EIntOverflow(u"Integer overflow");
  Value.Clear(bftInteger);
  Value.SetAsInteger(RowCount);
  return Value;
}

// The field's type was stored by LastAutoinc, so asking for it does not touch the table. An
// operator GetValue would refuse gets type 0 here, without a raise.
uint8_t TVDBExprNodeSystem::GetDataType() {
  if (Operator == eoLastAutoInc) return FieldType;
  return Operator == eoRowNum ? uint8_t(aftInteger) : uint8_t(0);
}

// ---- CAST ------------------------------------------------------------------------------------------------

int32_t TVDBExprNodeCast::Length() {
  if (!HasLength) return 4096;
  TVDBVariant& v = Operand(1)->GetValue();
  // The range is tested on the 64-bit value before GetAsInteger narrows it: a length of 3000000000
  // raises 30077 with the type and length in its text.
  if (v.IsNull() || v.GetAsLargeInt() < 0 || v.GetAsLargeInt() > INT32_MAX)
    throw EVDBException::CreateNativeFmt(30077, u"Cannot convert an expression to specified type: '%s'",
                                         {(AdvancedTypeName(TargetType) + u"(" + v.GetAsWideString() + u")").c_str()});
  return v.GetAsInteger();
}

// Works on the local v and assigns Value only at the end, so a conversion or a length that raises
// leaves Value as it was.
TVDBVariant& TVDBExprNodeCast::GetValue() {
  if (ValueIsKept()) return Value;
  TVDBVariant v;
  v.Assign(Operand(0)->GetValue(), true);
  // A number or a text's number past the type's range is refused (30051), not cut to the type's width.
  v.CastTo(AdvancedTypeToBaseType(TargetType));
  // An adapting CAST skips the cut, since nobody wrote a length for it. Otherwise CAST('abcdef' AS
  // VARCHAR(3)) gives 'abc'. Length() is asked before the null test, so a bad length raises even
  // when the text is null.
  if (IsStringAdvancedType(TargetType) && !Adapts) {
    const int32_t length = Length();
    if (!v.IsNull() && v.GetStringCharLength() > length) {
      if (IsWideStringAdvancedType(TargetType))
        v.SetAsWideString(v.GetAsWideString().substr(0, size_t(length)));
      else
        v.SetAsString(v.GetAsString().substr(0, size_t(length)));
    }
  }
  Value.Assign(v, true);
  return KeepValue();
}

// Without a written length, the size of a text target is the longest text the operand's type can
// produce, sign included: 11 for an integer, as in -2147483648, and 5 for a word, as in 65535.
// Operands that are texts or bytes pass on their own size.
int32_t TVDBExprNodeCast::GetDataSize() {
  if (HasLength) return Length();
  if (!IsStringAdvancedType(TargetType)) return 0;
  const uint8_t t = Operand(0)->GetDataType();
  switch (t) {
  case aftChar: case aftString: case aftWideChar: case aftWideString: case aftBytes: case aftVarBytes:
  case aftBlob: case aftGraphic:
    return Operand(0)->GetDataSize();
  case aftShortInt: case aftAutoIncShortInt: return 4;
  case aftSmallInt: case aftAutoIncSmallInt: return 6;
  case aftInteger: case aftAutoInc: case aftAutoIncInteger: return 11;
  case aftLargeInt: case aftAutoIncLargeInt: return 20;
  case aftByte: case aftAutoIncByte: return 3;
  case aftWord: case aftAutoIncWord: return 5;
  case aftCardinal: case aftAutoIncCardinal: return 10;
  case aftSingle: case aftDouble: case aftExtended: return 26;
  case aftLogical: return 5;
  case aftCurrency: return 21;
  case aftDate: case aftTime: case aftDateTime: case aftTimeStamp: return 26;
  case aftMemo: case aftFormattedMemo: case aftWideMemo: return Adapts ? 0 : 4096;
  case aftGuid: return 38;
  default:
    throw EVDBException::CreateNativeFmt(30466, u"Unsupported data type '%s'", {AdvancedTypeName(t).c_str()});
  }
}

// ---- CASE and COALESCE ------------------------------------------------------------------------------------

TVDBVariant& TVDBExprNodeCase::GetValue() {
  if (ValueIsKept()) return Value;
  Value.SetNull();
  int32_t chosen = -1;
  if (Kind == ckCoalesce) {
    // chosen is set before the test, so when every argument is null the last one is still chosen
    // and its null becomes the result.
    for (int32_t i = 0; i < OperandCount(); ++i) {
      chosen = i;
      if (!Operand(i)->GetValue().IsNull()) break;
    }
  } else if (Kind == ckSimple) {
    TVDBVariant input;
    input.Assign(Operand(InputIndex)->GetValue(), true);
    // The loop ends once chosen is set, so the first match wins and later WHEN operands are not
    // evaluated. ThenIndexes is read at the same k and must be as long as WhenIndexes.
    for (size_t k = 0; k < WhenIndexes.size() && chosen < 0; ++k)
      if (Operand(WhenIndexes[k])->GetValue().CompareWith(input, false, false, true) == crEqual)
        chosen = ThenIndexes[k];
  } else {
    for (size_t k = 0; k < WhenIndexes.size() && chosen < 0; ++k) {
      TVDBVariant& c = Operand(WhenIndexes[k])->GetValue();
      // A null condition counts as not true and is tested first, so TruthOf is not asked about a
      // null.
      if (!c.IsNull() && TruthOf(c)) chosen = ThenIndexes[k];
    }
  }
  // With no match and no ELSE, chosen stays -1 and the result is the null set at the start.
  if (chosen < 0) chosen = ElseIndex;
  if (chosen >= 0) Value.Assign(Operand(chosen)->GetValue(), false);
  return KeepValue();
}

std::vector<int32_t> TVDBExprNodeCase::Branches() const {
  if (Kind == ckCoalesce) {
    std::vector<int32_t> all;
    for (int32_t i = 0; i < OperandCount(); ++i) all.push_back(i);
    return all;
  }
  std::vector<int32_t> branches = ThenIndexes;
  if (ElseIndex >= 0) branches.push_back(ElseIndex);
  return branches;
}

uint8_t TVDBExprNodeCase::GetDataType() {
  uint8_t type = 0;
  bool first = true;
  for (int32_t i : Branches()) {
    const uint8_t t = Operand(i)->GetDataType();
    // The type is folded from left to right, each branch against the common type so far. Once that
    // is 0 it stays 0, so a later branch cannot hide an earlier mismatch.
    type = first ? t : type ? CommonAdvancedDataType(type, t, false) : 0;
    first = false;
  }
  return type;
}

void CastOperandTo(std::unique_ptr<TVDBExprNode>& slot, uint8_t type) {
  // A CAST already in place is left alone whatever its type, so a length written in the query
  // survives and repeated size requests do not stack one CAST on another.
  if (slot->GetDataType() == type || dynamic_cast<TVDBExprNodeCast*>(slot.get())) return;
  auto cast = std::make_unique<TVDBExprNodeCast>(type);
  cast->Adapts = true;
  cast->AddOperand(std::move(slot));
  slot = std::move(cast);
}

// Not a plain query: it rewrites Operands, and the common type is taken before any branch is
// wrapped. Branches of 10 and 20 characters give 20, but if one text branch is open the answer is
// 0, because a maximum over the others would be too short for it.
int32_t TVDBExprNodeCase::GetDataSize() {
  const uint8_t type = GetDataType();
  int32_t size = 0;
  bool open = false; // a branch's longest text is known only from its values
  for (int32_t i : Branches()) {
    auto& slot = Operands[size_t(i)];
    CastOperandTo(slot, type);
    ForgetKeptValue(); // a branch may have been put under a CAST
    const int32_t branch = slot->GetDataSize();
    open = open || IsOpenTextSize(slot.get(), branch);
    size = std::max(size, branch);
  }
  return open && IsStringAdvancedType(type) ? 0 : size;
}

// ---- MIMETOBIN ---------------------------------------------------------------------------------------------

TVDBVariant& TVDBExprNodeBlob::GetValue() {
  if (ValueIsKept()) return Value;
  TVDBVariant& text = Operand(0)->GetValue();
  Value.Clear(bftBlob);
  if (text.IsNull()) return KeepValue();
  const AnsiString s = text.GetAsString();
  const RawByteString bytes = TStringFormat_Base64().DecodeText(s.data(), int32_t(s.size()));
  Value.SetData(bytes.data(), int32_t(bytes.size()), true, bftBlob);
  return KeepValue();
}

} // namespace qzr
