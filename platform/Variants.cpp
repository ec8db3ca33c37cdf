// The platform's variant; see Variants.h.
#include "platform/Variants.h"

namespace qzr {

// Builds variants by setting a type number and at most one of the separate value fields, leaving
// the others at their defaults. A reader therefore has to choose the accessor that fits the type
// number; a mismatched one yields a default, not a conversion. References are followed only when
// Deref is called.
TVariant TVariant::Null() { return OfType(varNull); }

TVariant TVariant::OfType(uint16_t varType) {
  TVariant v;
  v.FVarType = varType;
  return v;
}

TVariant TVariant::Int(uint16_t t, int64_t value) {
  TVariant v;
  v.FVarType = t;
  v.FInt = value;
  return v;
}

TVariant TVariant::Float(uint16_t t, double value) {
  TVariant v;
  v.FVarType = t;
  v.FFloat = value;
  return v;
}

TVariant TVariant::Text(uint16_t t, UnicodeString value) {
  TVariant v;
  v.FVarType = t;
  v.FWide = std::move(value);
  return v;
}

TVariant TVariant::FromString(AnsiString value) {
  TVariant v;
  v.FVarType = varString;
  v.FAnsi = std::move(value);
  return v;
}

TVariant TVariant::ByRef(const TVariant& target) {
  TVariant v;
  // The target's own bits stay readable beside the flag: varInteger 0x0003 becomes 0x4003. The
  // value is not copied, so readers call Deref first.
  v.FVarType = uint16_t(target.FVarType | varByRef);
  v.FRef = &target;
  return v;
}

const TVariant& TVariant::Deref() const {
  const TVariant* v = this;
  // A chain of references ends at a plain variant; a reference without a target stands for itself.
  while ((v->FVarType & varByRef) && v->FRef) v = v->FRef;
  return *v;
}

TVariant TVariant::Array(std::vector<TVariant> elements) {
  TVariant v;
  v.FVarType = varArray | varVariant;
  v.FElements = std::make_shared<const std::vector<TVariant>>(std::move(elements));
  return v;
}

const std::vector<TVariant>& TVariant::Elements() const {
  // Static, so that the returned reference stays valid after the call.
  static const std::vector<TVariant> none;
  return FElements ? *FElements : none;
}

} // namespace qzr
