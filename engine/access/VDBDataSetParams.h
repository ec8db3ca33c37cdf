// The dataset framework's parameter list, as the query component uses it: named parameters with a field
// type and a value, the parser that finds ":name" placeholders in SQL text, and the table name a simple
// SELECT reads from.
//
// Notes on the design:
//  1. A parameter's value is the platform variant; BLOB parameters keep their bytes as 8-bit text.
//  2. Bound tells that a caller gave the value; a detail query fills only unbound parameters from its
//     master and leaves them unbound, so the next master record fills them again.
#pragma once

#include "engine/access/VDBDataSetBase.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TParam {
public:
  UnicodeString Name;
  TFieldType DataType = ftUnknown;
  TVariant Value;  // Empty until set
  bool Bound = false;

  bool IsNull() const { return Value.IsNull() || Value.IsEmpty(); }
  // A parameter without a type takes the value's, as the dataset framework's parameters do.
  void SetValue(const TVariant& value);
  void Clear() { Value = TVariant::Null(); }
  // The field's type and value (a BLOB field's bytes as 8-bit text).
  void AssignField(TField& field);
  void Assign(const TParam& other);
};

class TParams {
public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TParam& Items(int32_t index) const; // EListError outside the list
  TParam& Add(const UnicodeString& name);
  // A parameter holding value (a provider's parameters; an empty name is taken by position).
  TParam& Add(const UnicodeString& name, const TVariant& value) {
    TParam& p = Add(name);
    p.SetValue(value);
    return p;
  }
  void Clear() { FItems.clear(); }
  TParam* FindParam(const UnicodeString& name) const; // ignoring ASCII case
  TParam& ParamByName(const UnicodeString& name) const; // EDatabaseError "Parameter '%s' not found"
  // Values of the other list's parameters go to the parameters of the same name here.
  void AssignValues(const TParams& other);
  void Assign(const TParams& other);
  bool IsEqual(const TParams& other) const;
  // Finds the ":name" placeholders of the text (not inside quotes; "::" is a plain colon) and, with
  // doCreate, adds a parameter for each name not yet in the list. Answers the text with every
  // placeholder replaced by "?" and "::" by ":".
  UnicodeString ParseSQL(const UnicodeString& sql, bool doCreate);

private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

// The table a SELECT reads when its FROM names exactly one table (empty otherwise).
UnicodeString GetTableNameFromSQL(const UnicodeString& sql);

} // namespace qzr
