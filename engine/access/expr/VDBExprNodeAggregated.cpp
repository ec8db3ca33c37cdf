// Aggregate nodes; see VDBExprNodeAggregated.h.
#include "engine/access/expr/VDBExprNodeAggregated.h"

#include "engine/access/VDBAOInterface.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "platform/Exceptions.h"

namespace qzr {

// Folds rows one at a time: Accumulate reads the operand for the current row and updates Count,
// Sum or Value, and GetValue turns that state into the result. SUM, MIN and MAX keep their answer
// in Value itself, while AVG and the counts build Value only when it is read. Reading leaves Count
// and Sum in place, so ResetAggregates has to run before another group starts.
TVDBExprNodeAggregated::TVDBExprNodeAggregated(uint8_t op, std::unique_ptr<TVDBExprNode> operand, bool distinct)
    : TVDBExprNode(op, true, false), Distinct(distinct) {
  AddOperand(std::move(operand));
}

TVDBExprNodeAggregated::~TVDBExprNodeAggregated() = default;

bool TVDBExprNodeAggregated::CanBindTo(TVDBAOInterface* op, TVDBAOInterface* outerOperator, bool,
                                       const TVDBExprFieldSource* outerCursor) {
  if (!op || !op->IsGroupBy()) return false;
  return TVDBExprNode::CanBindTo(op, outerOperator, false, outerCursor);
}

// A null Value (SUM, MIN, MAX) or a null Sum (AVG) marks a group with nothing accumulated yet, and
// the next non-null value then becomes the starting point.
void TVDBExprNodeAggregated::ResetAggregates() {
  Count = 0;
  Value.SetNull();
  Sum.SetNull();
  FSeen.clear();
}

// Not a pure test: a new value is recorded here, so a second call for the same row would report it
// as repeated. Nulls are not recorded and are left to each operator. The comparison respects case,
// so 'a' and 'A' are two values, and each call scans the group's distinct values in turn.
bool TVDBExprNodeAggregated::SeenBefore(const TVDBVariant& v) {
  if (!Distinct || v.IsNull()) return false;
  for (const auto& seen : FSeen)
    if (seen->CompareWith(v, false, false, false) == crEqual) return true;
  FSeen.push_back(std::make_unique<TVDBVariant>());
  FSeen.back()->Assign(v, true);
  return false;
}

namespace {

// A range test, so it depends on the order in which the bft constants are declared.
bool IsIntegerType(uint8_t t) { return t >= bftShortInt && t <= bftCardinal; }

} // namespace

void TVDBExprNodeAggregated::Accumulate() {
  if (Operator == eoCountAll) {
    if (__builtin_add_overflow(Count, 1, &Count)) throw EIntOverflow(u"Integer overflow");
    return;
  }
  if (Operator == eoCount && !Distinct) {
    // Only whether the value is null counts: a BLOB column need not be read for it.
    if (!Operand(0)->ValueIsNull() && __builtin_add_overflow(Count, 1, &Count)) throw EIntOverflow(u"Integer overflow");
    return;
  }
  TVDBVariant& v = Operand(0)->GetValue();
  if (SeenBefore(v)) return;
  switch (Operator) {
  case eoSum:
    if (v.IsNull()) return;
    if (!v.IsNumeric())
      throw EVDBException::CreateNativeFmt(30132, u"Not numeric argument in numeric operator '%s'", {u"SUM"});
    if (Value.IsNull()) {
      TVDBVariant copy;
      copy.Assign(v, true);
      // Widened before the first addition: 2000000000 + 2000000000 does not fit in 32 bits.
      if (IsIntegerType(v.DataType())) copy.CastTo(bftLargeInt);
      Value.Assign(copy, true);
    } else {
      Value.Add(v);
    }
    return;
  case eoAvg:
    if (v.IsNull()) return;
    if (!v.IsNumeric())
      throw EVDBException::CreateNativeFmt(30133, u"Not numeric argument in numeric operator '%s'", {u"AVG"});
    if (Sum.IsNull()) {
      Sum.Assign(v, true);
      if (Sum.DataType() != bftDouble) Sum.CastTo(bftDouble);
    } else {
      Sum.Add(v);
    }
    // Only non-null rows reach this, so 2, null, 4 average to 6 / 2 = 3.
    if (__builtin_add_overflow(Count, 1, &Count)) throw EIntOverflow(u"Integer overflow");
    return;
  case eoMin:
  case eoMax: {
    const uint8_t wanted = Operator == eoMin ? crLess : crGreater;
    // Ties keep the value already held, and the comparison ignores case, so of 'a' and 'A' the
    // first one read stays.
    if (Value.IsNull()) {
      if (Operator == eoMin || !v.IsNull()) Value.Assign(v, true);
    } else if (!v.IsNull() && v.CompareWith(Value, true, false, true) == wanted) {
      Value.Assign(v, true);
    }
    return;
  }
  // Reached only with DISTINCT; the plain count returned above.
  case eoCount:
    if (!v.IsNull() && __builtin_add_overflow(Count, 1, &Count)) throw EIntOverflow(u"Integer overflow");
    return;
  default:
    throw EVDBException::CreateNativeFmt(30134, u"Unknown operator: '%s'", {OperatorName(Operator).c_str()});
  }
}

TVDBVariant& TVDBExprNodeAggregated::GetValue() {
  switch (Operator) {
  case eoAvg: {
    Value.Clear(bftDouble);
    if (Count == 0) return Value;
    // Dividing a copy keeps Sum intact, so a repeated read gives the same average.
    TVDBVariant result, divisor(bftDouble);
    result.Assign(Sum, true);
    divisor.SetAsDouble(double(Count));
    result.Divide(divisor);
    Value.Assign(result, true);
    return Value;
  }
  case eoCount:
  case eoCountAll:
    Value.Clear(bftInteger);
    Value.SetAsInteger(Count);
    return Value;
  default: return Value;
  }
}

uint8_t TVDBExprNodeAggregated::GetDataType() {
  if (Operator == eoCount || Operator == eoCountAll) return aftInteger;
  if (Operands.empty()) return 0;
  const uint8_t t = Operand(0)->GetDataType();
  switch (Operator) {
  // Has to agree with the 64-bit cast in Accumulate.
  case eoSum: return t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency ? t : uint8_t(aftLargeInt);
  case eoAvg: return aftDouble;
  default: return t;
  }
}

int32_t TVDBExprNodeAggregated::GetDataSize() {
  // MIN and MAX return one of the operand's own values, so its size applies to them.
  if ((Operator == eoMin || Operator == eoMax) && !Operands.empty()) return Operand(0)->GetDataSize();
  return 0;
}

} // namespace qzr
