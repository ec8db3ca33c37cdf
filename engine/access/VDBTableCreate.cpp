// The table component's create, drop and import operations; see VDBTable.h. Each works through a short-lived
// engine cursor of its own, exclusive and not read-only, and refuses to run inside a transaction, which the
// engine cannot undo.
#include "engine/access/VDBTable.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBExpression.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/Format.h"

#include <string>

namespace qzr {

namespace {

int32_t ParseSize(const UnicodeString& text) {
  int64_t v = 0;
  bool any = false;
  for (char16_t c : text) {
    if (c == u' ') continue;
    if (c < u'0' || c > u'9') return 0;
    v = v * 10 + (c - u'0');
    if (v > INT32_MAX) return 0;
    any = true;
  }
  return any ? int32_t(v) : 0;
}

UnicodeString Digits(int64_t n) {
  UnicodeString s;
  for (char c : std::to_string(n)) s += char16_t(c);
  return s;
}

} // namespace

void TVDBTable::FixGuidFieldSizes() {
  for (int32_t i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs().Items(i).DataType == ftGuid) FieldDefs().Items(i).Size = 38;
}

namespace {

// A default or bound that the column cannot hold as it is would be stored as another number into every row
// that takes it: the conversion refuses it, and a number is refused with the field's range error, as a store
// of the number is.
void CastToColumn(TVDBVariant& value, uint8_t base, const UnicodeString& name) {
  try {
    value.CastTo(base);
  } catch (const EVDBException& e) {
    const UnicodeString range = NumberRangeText(base);
    bool number = false;
    if (e.NativeError() == 30051 && !range.empty()) try {
        value.GetAsExtended();
        number = true;
      } catch (const Exception&) {
        // no number: the conversion's own error stands
      }
    if (number) RaiseFieldRangeError(value.GetAsWideString(), name, range);
    throw;
  }
}

// The value a default expression without field references gives now (null when it gives none).
std::unique_ptr<TVDBVariant> DefaultExpressionValue(const TVDBVariant& text) {
  try {
    auto expression = CreateExpression();
    if (expression->TryParseValue(text.GetAsWideString())) return expression->GetValue(true);
  } catch (const Exception&) {
    // evaluated again, and its failure told, when a row takes it
  }
  return nullptr;
}

} // namespace

void TVDBTable::NormalizeAdvFieldDefs() {
  for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    TVDBAdvFieldDef& d = AdvFieldDefs.GetDef(i);
    const uint8_t base = AdvancedTypeToBaseType(d.DataType);
    if (d.DefaultValue && !d.DefaultValue->IsNull()) {
      if (d.DefaultValue->GetAsWideString().empty()) {
        d.DefaultValue->SetNull();
      } else {
        bool expression = false;
        try {
          expression = IsDefaultValueExpression(*d.DefaultValue);
        } catch (const Exception&) {
          expression = false;
        }
        if (!expression && base != 0) {
          CastToColumn(*d.DefaultValue, base, d.Name);
        } else if (expression && base != 0) {
          // Evaluated again for every row that takes it; only a number past the column's range is refused
          // here, what else fails is told then.
          if (auto now = DefaultExpressionValue(*d.DefaultValue); now && !now->IsNull()) try {
              CastToColumn(*now, base, d.Name);
            } catch (const ERangeError&) {
              throw;
            } catch (const Exception&) {
            }
        }
      }
    }
    for (TVDBVariant* v : {d.MinValue.get(), d.MaxValue.get()}) {
      if (!v || base == 0) continue;
      if (!v->IsNull() && v->GetAsWideString().empty())
        v->SetNull();
      else if (!v->IsNull())
        CastToColumn(*v, base, d.Name);
    }
    if (d.Size > 0 && !IsStringType(base) && base != bftBytes && base != bftVarBytes) d.Size = 0;
    if (d.DataType == aftGuid) d.Size = 38;
  }
}

void TVDBTable::CheckAdvFieldDefs() const {
  for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TVDBAdvFieldDef& d = AdvFieldDefs.GetDef(i);
    if (d.Name.empty())
      throw EVDBException::CreateNativeFmt(30499, u"Missing field name. FieldNo=%d, table '%s'", {i, FTableName});
    if ((IsStringAdvancedType(d.DataType) || IsBytesAdvancedType(d.DataType)) && d.Size <= 0)
      throw EVDBException::CreateNativeFmt(30453, u"Cannot create table '%s' with field: %s %s(%d)",
                                           {FTableName, d.Name, BaseTypeName(AdvancedTypeToBaseType(d.DataType)),
                                            d.Size});
    if (IsBlobAdvancedType(d.DataType) && d.BlobCompressionAlgorithm != 0 &&
        (d.BlobCompressionMode == 0 || d.BlobCompressionMode > 9))
      throw EVDBException::CreateNativeFmt(
          20257, u"Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create table '%s'",
          {d.Name, FTableName});
  }
}

void TVDBTable::FixIndexMaxSizes() {
  for (int32_t i = 0; i < AdvIndexDefs.Count(); ++i) {
    TVDBAdvIndexDef& x = AdvIndexDefs.GetDef(i);
    const std::vector<UnicodeString> columns = SplitNames(x.Fields);
    const std::vector<UnicodeString> given = SplitNames(x.MaxIndexedSizes);
    UnicodeString sizes;
    for (size_t c = 0; c < columns.size(); ++c) {
      const int32_t size = c < given.size() ? ParseSize(given[c]) : 0;
      const TVDBAdvFieldDef* field = AdvFieldDefs.FindDef(columns[c]);
      const bool keep = size > 0 && (!field || IsCharacterAdvancedType(field->DataType));
      sizes += (c ? u";" : u"") + Digits(keep ? size : 20);
    }
    if (sizes != x.MaxIndexedSizes) x.MaxIndexedSizes = sizes;
  }
}

void TVDBTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  TDatabaseUse use(*this, 3);
  std::unique_ptr<TVDBCursor> cursor(NewMaintenanceCursor());
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField& f = Fields(i);
    if (f.FieldKind == fkData && !FieldDefsContain(FieldDefs(), f.FieldName))
      FieldDefs().Add(f.FieldName, f.DataType, f.Size, f.Required);
  }
  if (AdvFieldDefs.Count() == 0) {
    FixGuidFieldSizes();
    FieldDefsToAdvFieldDefs(FieldDefs(), AdvFieldDefs);
    CheckAdvFieldDefs();
  } else {
    NormalizeAdvFieldDefs();
    CheckAdvFieldDefs();
    AdvFieldDefsToFieldDefs(AdvFieldDefs, FieldDefs());
  }
  if (AdvIndexDefs.Count() == 0)
    IndexDefsToAdvIndexDefs(IndexDefs(), AdvIndexDefs);
  else
    AdvIndexDefsToIndexDefs(AdvIndexDefs, IndexDefs());
  FixIndexMaxSizes();
  AdvIndexDefsToEngineIndexDefs(AdvIndexDefs, EngineIndexDefs, FieldDefs());
  AdvFieldDefsToEngineDefs(AdvFieldDefs, EngineFieldDefs, EngineIndexDefs, FTemporary, ConstraintDefs);
  CheckNotInTransaction(u"CreateTable", 20182);
  // The engine drops a table of the name before it makes the new one, so what it would refuse only then must
  // be refused here, while the old table still stands.
  if (EngineFieldDefs.GetCount() == 0)
    throw EVDBException::CreateNative(InMemory() ? 10025 : FTemporary ? 10132 : 20142,
                                      u"Error creating table - no fields were specified");
  cursor->CreateTable(EngineFieldDefs, EngineIndexDefs, ConstraintDefs);
}

void TVDBTable::DeleteTable() {
  if (Active()) Close();
  CheckTableName();
  TDatabaseUse use(*this, 3);
  CheckNotInTransaction(u"DeleteTable", 20183);
  std::unique_ptr<TVDBCursor> cursor(NewMaintenanceCursor());
  cursor->DeleteTable();
}

bool TVDBTable::ImportTable(TDataSet& source, UnicodeString& errorText, const TIndexDefs* sourceIndexDefs) {
  SetFiltered(false);
  const UnicodeString remembered = errorText;
  CheckInactive();
  // The records are read only after the table is made: a source that cannot be read is refused first.
  source.CheckBrowseMode();
  IndexDefs().Clear();
  AdvIndexDefs.Clear();
  FieldDefs().Clear();
  AdvFieldDefs.Clear();
  if (auto* engine = dynamic_cast<TVDBDataSet*>(&source)) {
    AdvFieldDefs.Assign(engine->AdvFieldDefs);
    // An open source gives the columns its cursor shows (a projection may hide, reorder and rename them).
    if (TVDBCursor* c = engine->Cursor()) {
      AdvFieldDefs.Clear();
      for (int32_t i = 0; i < c->VisibleFieldDefs.GetCount(); ++i) {
        const TVDBFieldDef& v = c->VisibleFieldDefs.GetDef(i);
        for (int32_t j = 0; j < engine->AdvFieldDefs.Count(); ++j)
          if (engine->AdvFieldDefs.GetDef(j).FieldID == v.ObjectID) {
            TVDBAdvFieldDef& d = AdvFieldDefs.Add();
            d.Assign(engine->AdvFieldDefs.GetDef(j));
            d.Name = v.GetName();
            break;
          }
      }
    }
    AdvIndexDefs.Assign(engine->AdvIndexDefs, true);
  } else {
    source.FieldDefs().Update();
    FieldDefs().Assign(source.FieldDefs());
    if (sourceIndexDefs)
      for (int32_t i = 0; i < sourceIndexDefs->Count(); ++i) {
        const TIndexDef& d = sourceIndexDefs->Items(i);
        if (d.Fields.empty())
          errorText += Format(u"Cannot import index '%s'. Index type is not supported, index skipped", {d.Name}) +
                       u"\r\n";
        else
          IndexDefs().AddIndexDef() = d;
      }
    for (int32_t i = 0; i < IndexDefs().Count(); ++i)
      if (IndexDefs().Items(i).Name.empty()) {
        IndexDefs().Items(i).Name = u"idxPrimaryKey";
        break;
      }
  }
  // A table the import replaces goes only once the imported one stands: that one is made and filled under
  // a name of its own and takes the name at the end, all of it one change for a crash.
  const UnicodeString start = FTableName;
  const bool replacing = Exists();
  TChangeGroup group(*this);
  try {
    if (replacing) {
      CheckReplaceable();
      FTableName = MakeUniqueName(u"NEW_" + start + u"_");
    }
    MaintenanceStep(msCreate);
    CreateTable();
  } catch (const Exception& e) {
    const UnicodeString message = NamedAs(e.Message(), FTableName, start);
    FTableName = start;
    errorText += Format(u"Error importing table. Cannot create table due to error: %s\r\n", {message});
    return false;
  }
  try {
    Open();
    if (!FCursor) {
      Close();
      throw EVDBException::CreateNative(10259, u"Nil pointer occured");
    }
    FCursor->Lock();
    auto finish = [this] {
      try {
        DoAfterImport();
      } catch (...) {
        FCursor->Unlock();
        Close();
        throw;
      }
      FCursor->Unlock();
      Close();
    };
    try {
      DoBeforeImport();
      UnicodeString copyErrors;
      bool doContinue = true;
      MaintenanceStep(msCopy);
      CopyDataSetRecords(&source, source, *this, copyErrors, doContinue, true, false,
                         [this](TComponent& s, int p, bool& c) { DoImportProgress(s, p, c); }, 0, 100);
      if (!copyErrors.empty())
        errorText += Format(u"Error importing table. Cannot copy data due to error: %s\r\n", {copyErrors});
    } catch (...) {
      try {
        finish();
      } catch (...) {
      }
      throw;
    }
    finish();
    if (replacing) PutInPlace(*this, start, errorText, nullptr);
  } catch (...) {
    // The table the import replaces keeps its name and rows; the one made for it goes.
    try {
      if (Active()) Close();
      if (replacing && FTableName != start) DeleteTable();
    } catch (...) {
    }
    FTableName = start;
    throw;
  }
  group.End();
  return errorText == remembered;
}

} // namespace qzr
