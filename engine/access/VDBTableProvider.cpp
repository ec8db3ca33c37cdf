// The table component's answers to a data provider: its key fields, table name, index definitions and
// default order, and parameters applied as a range. See VDBTable.h.
#include "engine/access/VDBTable.h"

#include <algorithm>

namespace qzr {

namespace {

// Whether every field of the ";"-separated list exists as a field object.
bool AllFieldsExist(const TDataSet& d, const UnicodeString& fields) {
  const std::vector<UnicodeString> names = SplitNames(fields);
  if (names.empty()) return false;
  for (const UnicodeString& n : names)
    if (!d.FindField(n)) return false;
  return true;
}

} // namespace

UnicodeString TVDBTable::PSGetKeyFields() {
  UnicodeString keys = TVDBDataSet::PSGetKeyFields();
  if (!keys.empty()) return keys;
  if (Exists()) {
    IndexDefs().Update();
    for (int32_t i = 0; i < IndexDefs().Count(); ++i) {
      const TIndexDef& d = IndexDefs().Items(i);
      if ((d.Options & ixUnique) == 0) continue;
      if (FieldCount() == 0 || AllFieldsExist(*this, d.Fields)) return d.Fields;
    }
  }
  // No unique index to go by: a record is told apart by all its values.
  if (FieldCount() > 0) {
    for (int32_t i = 0; i < FieldCount(); ++i) keys += (i ? u";" : u"") + Fields(i).FieldName;
  } else {
    FieldDefs().Update();
    for (int32_t i = 0; i < FieldDefs().Count(); ++i) keys += (i ? u";" : u"") + FieldDefs().Items(i).Name;
  }
  return keys;
}

void TVDBTable::PSSetCommandText(const UnicodeString& text) {
  if (!text.empty()) SetTableName(text);
}

std::unique_ptr<TIndexDefs> TVDBTable::PSGetIndexDefs(TIndexOptions types) {
  IndexDefs().Update();
  std::unique_ptr<TIndexDefs> result;
  for (int32_t i = 0; i < IndexDefs().Count(); ++i) {
    const TIndexDef& d = IndexDefs().Items(i);
    if (types != 0 && (d.Options & types) == 0) continue;
    if (!result) result = std::make_unique<TIndexDefs>();
    result->AddIndexDef() = d;
  }
  return result;
}

std::unique_ptr<TIndexDef> TVDBTable::PSGetDefaultOrder() {
  IndexDefs().Update();
  const TIndexDef* chosen = nullptr;
  if (!IndexName().empty())
    chosen = IndexDefs().FindIndex(IndexName());
  else if (!IndexFieldNames().empty())
    chosen = IndexDefs().GetIndexForFields(IndexFieldNames(), false);
  if (chosen && !AllFieldsExist(*this, chosen->Fields)) chosen = nullptr;
  for (TIndexOptions wanted : {TIndexOptions(ixPrimary), TIndexOptions(ixUnique)})
    for (int32_t i = 0; i < IndexDefs().Count() && !chosen; ++i) {
      const TIndexDef& d = IndexDefs().Items(i);
      if ((d.Options & wanted) != 0 && AllFieldsExist(*this, d.Fields)) chosen = &d;
    }
  return chosen ? std::make_unique<TIndexDef>(*chosen) : nullptr;
}

void TVDBTable::PSSetParams(const TParams& params) {
  if (params.Count() == 0) {
    if (Active()) CancelRange();
    PSReset();
    return;
  }
  Open();
  auto assign = [&] {
    for (int32_t i = 0; i < params.Count(); ++i) {
      const TParam& p = params.Items(i);
      TField& f = p.Name.empty() ? GetIndexField(i) : FieldByName(p.Name);
      f.SetAsVariant(p.Value);
    }
  };
  for (int32_t kind : {int32_t(kiRangeStart), int32_t(kiRangeEnd)}) {
    SetKeyBuffer(kind, true);
    try {
      assign();
    } catch (...) {
      Cancel();
      throw;
    }
    Post();
  }
  // The range bounds only the leading index columns that received values (the key buffers count them); the
  // range already stands on its first record; reopening here, as a reset does, would drop it again.
  ApplyRange();
}

} // namespace qzr
