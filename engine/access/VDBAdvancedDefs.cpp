// Advanced field and index definitions and their conversions; see VDBAdvancedDefs.h.
#include "engine/access/VDBAdvancedDefs.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBExpression.h"
#include "platform/CodePages.h"
#include "platform/FormatSettings.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

namespace {

// The result is never null: without a source it is a new, empty variant.
std::unique_ptr<TVDBVariant> CopyOf(const TVDBVariant* v) {
  auto copy = std::make_unique<TVDBVariant>();
  if (v) copy->Assign(*v, true);
  return copy;
}

// Copies into the variant a definition already holds: a new definition comes with empty ones, and copying
// a list of definitions would otherwise make each value twice.
void CopyInto(std::unique_ptr<TVDBVariant>& target, const TVDBVariant* source) {
  if (!target || !source) {
    target = CopyOf(source);
    return;
  }
  target->Assign(*source, true);
}

// A missing variant and one that holds null mean the same here: no value is set.
bool IsNullValue(const std::unique_ptr<TVDBVariant>& v) { return !v || v->IsNull(); }

UnicodeString Join(const std::vector<UnicodeString>& parts) {
  UnicodeString out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += u';';
    out += parts[i];
  }
  return out;
}

bool ListHas(const std::vector<UnicodeString>& list, const UnicodeString& name) {
  return std::any_of(list.begin(), list.end(), [&](const UnicodeString& s) { return SameText(s, name); });
}

// The parts the framework's and the advanced index definitions share.
template <class From, class To> void CopyIndexTexts(const From& from, To& to) {
  to.Name = from.Name;
  to.Fields = from.Fields;
  to.DescFields = from.DescFields;
  to.CaseInsFields = from.CaseInsFields;
  to.Options = from.Options;
}

// Brings a field list to one spelling, so that two lists can be compared as plain strings. The
// order of the names still counts.
UnicodeString TrimUpper(const UnicodeString& s) {
  const std::vector<UnicodeString> parts = SplitNames(s);
  return UpperCase(Join(parts));
}

} // namespace

// The three values exist from the start, so CopyInto can assign into them instead of allocating.
TVDBAdvFieldDef::TVDBAdvFieldDef()
    : DefaultValue(std::make_unique<TVDBVariant>()), MinValue(std::make_unique<TVDBVariant>()),
      MaxValue(std::make_unique<TVDBVariant>()) {}

// CopyItemsFrom reuses old definitions as targets, so each member has to be assigned here. One
// left out would keep the value of the definition that was held before.
void TVDBAdvFieldDef::Assign(const TVDBAdvFieldDef& o) {
  if (&o == this) return;
  Name = o.Name;
  FieldID = o.FieldID;
  DataType = o.DataType;
  Required = o.Required;
  Size = o.Size;
  CopyInto(DefaultValue, o.DefaultValue.get());
  CopyInto(MinValue, o.MinValue.get());
  CopyInto(MaxValue, o.MaxValue.get());
  AutoincIncrement = o.AutoincIncrement;
  AutoincInitialValue = o.AutoincInitialValue;
  AutoincMinValue = o.AutoincMinValue;
  AutoincMaxValue = o.AutoincMaxValue;
  AutoincCycled = o.AutoincCycled;
  BlobCompressionAlgorithm = o.BlobCompressionAlgorithm;
  BlobCompressionMode = o.BlobCompressionMode;
  BlobBlockSize = o.BlobBlockSize;
}

// ---- Deferred copies ----------------------------------------------------------------------------------------

template <class TDef> TVDBDeferredDefList<TDef>::~TVDBDeferredDefList() {
  Detach();
  // The copy outlives this list: it keeps the definitions, which nobody else can change any more.
  if (FCopy) ClearItems();
}

// Clears both ends of the link and copies nothing; this list keeps whatever definitions it already
// holds.
template <class TDef> void TVDBDeferredDefList<TDef>::Detach() const {
  if (!FSource) return;
  FSource->FCopy = nullptr;
  FSource = nullptr;
}

// Records the source and copies nothing until the definitions are needed. If B is a deferred copy
// of A and C then defers a copy of B, B is filled from A first and C waits on B alone. If C defers
// a copy of A instead, B is filled first, because A can track one copy only.
template <class TDef> void TVDBDeferredDefList<TDef>::DeferCopyOf(const TVDBDeferredDefList& source) {
  if (&source == this) return;
  ReleaseCopy();   // this list changes
  Detach();        // its old source no longer counts
  FBuildPending = false;
  if (source.FSource) source.Resolve(); // a copy is never the source of another, so no chain forms
  source.ReleaseCopy(); // a source has one deferred copy at most
  FSource = &source;
  source.FCopy = this;
}

// Makes the definitions real before they are used. A list waits either for a build or for a
// source, never for both, since setting up one drops the other.
template <class TDef> void TVDBDeferredDefList<TDef>::Resolve() const {
  if (FBuildPending) {
    FBuildPending = false;
    BuildItems();
    return;
  }
  if (!FSource) return;
  const TVDBDeferredDefList* source = FSource;
  // The link is cut before the copy, while the local pointer still reaches the source. After this
  // the two lists change independently.
  Detach();
  source->Resolve(); // a source still to be built is built first
  CopyItemsFrom(*source);
}

// Has to run before this list changes, so that a waiting copy receives the definitions as they
// were when the copy was asked for.
template <class TDef> void TVDBDeferredDefList<TDef>::ReleaseCopy() const {
  if (FCopy) FCopy->Resolve();
}

// A waiting source is dropped without copying, since its definitions would be thrown away at once.
template <class TDef> void TVDBDeferredDefList<TDef>::ClearItems() {
  Detach();
  if (FCopy) {
    // The copy would copy these values only for them to be freed: it takes the definitions instead.
    Resolve();
    // The pointer is kept locally because Detach on the copy clears FCopy. The copy's old
    // definitions are replaced by the moved ones.
    TVDBDeferredDefList* copy = FCopy;
    copy->Detach();
    copy->FItems = std::move(FItems);
  }
  FBuildPending = false;
  FItems.clear();
}

template <class TDef> void TVDBDeferredDefList<TDef>::CopyItemsFrom(const TVDBDeferredDefList& source) const {
  // A data set copies its list on every open over the list of the open before: the definitions it holds
  // take the new values (every member is assigned), and only missing ones are made.
  const auto& from = source.FItems;
  // Surplus definitions go first, then the rest are overwritten in place. With five held and three
  // in the source, two are freed and three reassigned; with two held, one is made.
  if (FItems.size() > from.size()) FItems.resize(from.size());
  FItems.reserve(from.size());
  for (size_t i = 0; i < from.size(); ++i) {
    if (i == FItems.size()) FItems.push_back(std::make_unique<TDef>());
    FItems[i]->Assign(*from[i]);
  }
}

// The template's bodies are in this source file, so each definition type used elsewhere needs its
// instantiation here, or linking fails.
template class TVDBDeferredDefList<TVDBAdvFieldDef>;
template class TVDBDeferredDefList<TVDBAdvIndexDef>;

// ---- Field definitions ------------------------------------------------------------------------------------------

TVDBAdvFieldDef& TVDBAdvFieldDefs::Add() {
  // Resolve comes first to give this list its own definitions; ReleaseCopy then fills a waiting
  // copy before the new entry appears. The returned reference survives later additions, because
  // the vector holds pointers.
  Resolve();
  ReleaseCopy();
  FItems.push_back(std::make_unique<TVDBAdvFieldDef>());
  return *FItems.back();
}

void TVDBAdvFieldDefs::Assign(const TVDBAdvFieldDefs& other) {
  if (&other == this) return;
  // If the other list is this list's own waiting copy, it is filled here, before its source is
  // overwritten.
  ReleaseCopy();
  Detach();
  other.Resolve();
  CopyItemsFrom(other);
}

// The comparison ignores case and the first match wins. A name that is not found gives null, while
// Delete raises an error for it.
TVDBAdvFieldDef* TVDBAdvFieldDefs::FindDef(const UnicodeString& name) const {
  Resolve();
  ReleaseCopy(); // the definition is handed out for writing
  const UnicodeString wanted = UpperCase(name);
  for (const auto& d : FItems)
    if (UpperCase(d->Name) == wanted) return d.get();
  return nullptr;
}

void TVDBAdvFieldDefs::Delete(const UnicodeString& name) {
  Resolve();
  const AnsiString wanted = UnicodeToAnsi(name);
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (AnsiCompareText(UnicodeToAnsi((*it)->Name), wanted) == 0) {
      // Called only once a match is found, so a failed deletion leaves a waiting copy deferred.
      ReleaseCopy();
      FItems.erase(it);
      return;
    }
  throw EVDBException::CreateNativeFmt(30349, u"Field '%s' not found", {name});
}

// ---- Index definitions -----------------------------------------------------------------------------------------

TVDBAdvIndexDef& TVDBAdvIndexDefs::Add() {
  Resolve();
  ReleaseCopy();
  FItems.push_back(std::make_unique<TVDBAdvIndexDef>());
  return *FItems.back();
}

void TVDBAdvIndexDefs::Assign(const TVDBAdvIndexDefs& other, bool skipTemporary) {
  if (&other == this) return;
  // Resolved before Clear, because the other list may be waiting for a copy of this one.
  other.Resolve();
  Clear();
  for (const auto& d : other.FItems) {
    // An index counts as temporary by its flag or by its name, in any case: "my_temporary_1" is
    // skipped even with the flag off.
    if (skipTemporary && (d->Temporary || UpperCase(d->Name).find(u"TEMPORARY") != UnicodeString::npos)) continue;
    Add().Assign(*d);
  }
}

bool FieldDefsContain(const TFieldDefs& fieldDefs, const UnicodeString& name) {
  const UnicodeString wanted = AnsiUpperCase(std::u16string_view(name));
  for (int32_t i = 0; i < fieldDefs.Count(); ++i)
    if (AnsiUpperCase(std::u16string_view(fieldDefs.Items(i).Name)) == wanted) return true;
  return false;
}

void FieldDefsToEngineFieldDefs(const TFieldDefs& fieldDefs, TVDBFieldDefs& engineFields) {
  engineFields.Clear();
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
    const TFieldDef& d = fieldDefs.Items(i);
    TVDBFieldDef& e = engineFields.AddFieldDef();
    e.SetName(d.Name);
    e.SetDataType(FieldTypeToAdvancedType(d.DataType), d.Size);
  }
}

// The framework's definitions supply just these four members. Defaults, limits and the
// autoincrement and BLOB settings stay as a new definition has them.
void FieldDefsToAdvFieldDefs(const TFieldDefs& fieldDefs, TVDBAdvFieldDefs& advanced) {
  advanced.Clear();
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
    const TFieldDef& d = fieldDefs.Items(i);
    TVDBAdvFieldDef& a = advanced.Add();
    a.Name = d.Name;
    a.DataType = FieldTypeToAdvancedType(d.DataType);
    a.Size = d.Size;
    a.Required = d.Required;
  }
}

// Goes the other way with the same four members; the advanced settings are lost in the conversion.
void AdvFieldDefsToFieldDefs(const TVDBAdvFieldDefs& advanced, TFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  for (int32_t i = 0; i < advanced.Count(); ++i) {
    const TVDBAdvFieldDef& a = advanced.Def(i);
    fieldDefs.Add(a.Name, TFieldType(AdvancedTypeToFieldType(a.DataType)), a.Size, a.Required);
  }
}

void AdvFieldDefsToEngineDefs(const TVDBAdvFieldDefs& advanced, TVDBFieldDefs& engineFields,
                              TVDBIndexDefs& engineIndexes, bool noConstraints, TVDBConstraintDefs& constraints) {
  advanced.ResolveBuild(); // it may be built from the lists cleared next
  engineFields.Clear();
  constraints.Clear();
  for (int32_t i = 0; i < advanced.Count(); ++i) {
    const TVDBAdvFieldDef& a = advanced.Def(i);
    TVDBFieldDef& e = engineFields.AddFieldDef();
    e.SetName(a.Name);
    e.SetDataType(a.DataType, a.Size);
    e.CompressionAlgorithm = a.BlobCompressionAlgorithm;
    e.CompressionMode = a.BlobCompressionMode;
    // A block size of zero or less means that none was chosen, and the default is used.
    e.BlobBlockSize = a.BlobBlockSize > 0 ? a.BlobBlockSize : VDB_DEFAULT_BLOB_BLOCK_SIZE;
    e.AutoincIncrement = a.AutoincIncrement;
    e.AutoincInitialValue = a.AutoincInitialValue;
    e.AutoincMinimum = a.AutoincMinValue;
    e.AutoincMaximum = a.AutoincMaxValue;
    e.AutoincCycled = a.AutoincCycled ? 1 : 0;
    e.DefaultValue = CopyOf(a.DefaultValue.get());
    // This skips the NOT NULL and CHECK constraints of the fields. The loop over the indexes at
    // the end still runs.
    if (noConstraints) continue;
    if (a.Required) {
      TVDBConstraintDefNotNull& c = constraints.AddNotNull();
      c.Pairs[2].Name = MetaNameFromUnicode(a.Name);
    }
    // One check covers both limits. With a minimum of 1 and no maximum, the check gets 1 and a
    // null value, and a null limit is read back as not set.
    if (!IsNullValue(a.MinValue) || !IsNullValue(a.MaxValue)) {
      TVDBConstraintDefCheck& c = constraints.AddCheck();
      c.Pairs[2].Name = MetaNameFromUnicode(a.Name);
      c.MinValue = CopyOf(a.MinValue.get());
      c.MaxValue = CopyOf(a.MaxValue.get());
    }
  }
  for (int32_t i = 0; i < engineIndexes.GetCount(); ++i) CreateConstraintFromIndex(engineIndexes.GetIndexDef(i), constraints);
}

namespace {

// Required and the two limits are not touched here, since the engine keeps them as constraints.
// The target should be a new definition, or it would keep older ones until ApplyEngineConstraint
// sets them.
void EngineFieldDefToAdvFieldDef(const TVDBFieldDef& e, TVDBAdvFieldDef& a) {
  a.Name = e.GetName();
  a.FieldID = e.ObjectID;
  a.DataType = e.AdvancedDataType;
  a.Size = AdvancedFieldSize(e);
  a.AutoincIncrement = e.AutoincIncrement;
  a.AutoincInitialValue = e.AutoincInitialValue;
  a.AutoincMinValue = e.AutoincMinimum;
  a.AutoincMaxValue = e.AutoincMaximum;
  a.AutoincCycled = e.AutoincCycled != 0;
  a.BlobCompressionAlgorithm = AdvancedBlobCompression(e);
  a.BlobCompressionMode = e.CompressionMode;
  a.BlobBlockSize = e.BlobBlockSize;
  CopyInto(a.DefaultValue, e.DefaultValue.get()); // into the empty value a new definition holds
}

// A NOT NULL or CHECK constraint on the definition of its field.
void ApplyEngineConstraint(const TVDBConstraintDef& c, TVDBAdvFieldDef& a) {
  // The other branch casts without a test: callers pass only constraints for which
  // PlaceOfConstraint gave a field, and these are NOT NULL or CHECK.
  if (c.ConstraintType == ctNotNull) {
    a.Required = true;
  } else {
    const auto& check = static_cast<const TVDBConstraintDefCheck&>(c);
    CopyInto(a.MinValue, check.MinValue.get());
    CopyInto(a.MaxValue, check.MaxValue.get());
  }
}

// Where a constraint of an engine list goes among the advanced field definitions: Field is the index of the
// field it belongs to, -1 for a constraint of the table (primary key, unique); Error is the code that the
// conversion raises for it, 0 when it converts.
struct TConstraintPlace {
  int32_t Field = -1;
  int32_t Error = 0;
};

// Decides without raising, so that the check before a deferred build and the conversion itself
// follow one rule. A primary key gives -1 with error 0, and a NOT NULL on an unknown field ID
// gives -1 with 30032.
TConstraintPlace PlaceOfConstraint(const TVDBFieldDefs& fields, const TVDBConstraintDef& c) {
  switch (c.ConstraintType) {
  case ctPrimary:
  case ctUnique:
    return {};
  case ctNotNull:
  case ctCheck: {
    const int32_t at = fields.IndexOfID(c.Pairs[2].ID);
    if (at < 0) return {-1, c.ConstraintType == ctNotNull ? 30032 : 30031};
    return {at, 0};
  }
  default:
    return {-1, 30039};
  }
}

} // namespace

void EngineDefsToAdvFieldDefs(const TVDBFieldDefs& engineFields, const TVDBFieldDefs& visibleFields,
                              const TVDBConstraintDefs& constraints, TVDBAdvFieldDefs& advanced) {
  (void)visibleFields; // the field is found by its object ID, whatever the visible list shows
  advanced.Clear();
  // The advanced definitions are added in engine order, so a field's index in one list is its
  // index in the other; the constraint loop relies on this.
  for (int32_t i = 0; i < engineFields.GetCount(); ++i) EngineFieldDefToAdvFieldDef(engineFields.GetDef(i), advanced.Add());
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    const TVDBConstraintDef& c = constraints.GetDef(i);
    const TConstraintPlace place = PlaceOfConstraint(engineFields, c);
    // An error stops in the middle: the list then holds all the fields and the constraints applied
    // so far.
    if (place.Error == 30039) throw EVDBException::CreateNative(30039, u"Not implemented yet");
    if (place.Error) throw EVDBException::CreateNativeFmt(place.Error, u"Field #%d not found", {c.Pairs[2].ID});
    if (place.Field >= 0) ApplyEngineConstraint(c, advanced.GetDef(place.Field));
  }
}

bool AdvFieldConstraintsConvert(const TVDBFieldDefs& engineFields, const TVDBConstraintDefs& constraints) {
  for (int32_t i = 0; i < constraints.GetCount(); ++i)
    if (PlaceOfConstraint(engineFields, constraints.GetDef(i)).Error != 0) return false;
  return true;
}

// Keeps pointers to the engine lists and builds from them when the definitions are first needed.
// Both lists must stay alive and unchanged until then, which is why AdvFieldDefsToEngineDefs
// resolves the build before clearing.
void TVDBAdvFieldDefs::BuildFromEngineDefs(const TVDBFieldDefs& engineFields, const TVDBConstraintDefs& constraints) {
  // A list that would not convert raises here, as the conversion does, and is left as it leaves it.
  if (!AdvFieldConstraintsConvert(engineFields, constraints))
    return EngineDefsToAdvFieldDefs(engineFields, engineFields, constraints, *this);
  ReleaseCopy(); // this list changes
  Detach();
  FBuildFields = &engineFields;
  FBuildConstraints = &constraints;
  FBuildPending = true;
  // Lists taken over by an earlier build are freed, as the pointers now lead to the caller's
  // lists.
  FOwnFields.reset();
  FOwnConstraints.reset();
}

// Moves the field definitions out of the caller's list and copies the constraints, so the later
// build no longer depends on the caller's lists. The check comes before the move, so a list that
// does not convert raises with the fields still in place.
void TVDBAdvFieldDefs::BuildFromEngineDefsTaking(TVDBFieldDefs& engineFields, const TVDBConstraintDefs& constraints) {
  if (!AdvFieldConstraintsConvert(engineFields, constraints))
    return EngineDefsToAdvFieldDefs(engineFields, engineFields, constraints, *this);
  auto ownConstraints = std::make_unique<TVDBConstraintDefs>();
  ownConstraints->Assign(constraints);
  auto ownFields = std::make_unique<TVDBFieldDefs>();
  ownFields->TakeDefsFrom(engineFields);
  // Must come before the owned lists are replaced: filling a waiting copy may first build this
  // list from the old ones.
  ReleaseCopy(); // this list changes
  Detach();
  FOwnFields = std::move(ownFields);
  FOwnConstraints = std::move(ownConstraints);
  FBuildFields = FOwnFields.get();
  FBuildConstraints = FOwnConstraints.get();
  FBuildPending = true;
}

void TVDBAdvFieldDefs::BuildItems() const {
  // What EngineDefsToAdvFieldDefs makes, into new definitions; the constraints were checked when the
  // build was deferred.
  const TVDBFieldDefs& fields = *FBuildFields;
  // Unlike CopyItemsFrom, a build starts from new definitions, because the conversion does not set
  // every member.
  FItems.clear();
  FItems.reserve(size_t(fields.GetCount()));
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    FItems.push_back(std::make_unique<TVDBAdvFieldDef>());
    EngineFieldDefToAdvFieldDef(fields.GetDef(i), *FItems.back());
  }
  for (int32_t i = 0; i < FBuildConstraints->GetCount(); ++i) {
    const TVDBConstraintDef& c = FBuildConstraints->GetDef(i);
    // The error code is ignored because BuildFromEngineDefs and its taking form defer only lists
    // that convert. A table constraint gives -1 and is passed over.
    const int32_t at = PlaceOfConstraint(fields, c).Field;
    if (at >= 0) ApplyEngineConstraint(c, *FItems[size_t(at)]);
  }
}

void EngineDefsToFieldDefs(const TVDBFieldDefs& engineFields, const TVDBConstraintDefs& constraints,
                           TFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  fieldDefs.Reserve(engineFields.GetCount()); // made on every open: the list is not grown step by step
  for (int32_t i = 0; i < engineFields.GetCount(); ++i) {
    const TVDBFieldDef& e = engineFields.GetDef(i);
    const auto type = TFieldType(AdvancedTypeToFieldType(e.AdvancedDataType));
    // Only character fields carry a size here: a string of 20 keeps 20, while an integer or a GUID
    // gets 0.
    const int32_t size = type != ftGuid && IsCharacterAdvancedType(e.AdvancedDataType) ? e.Size : 0;
    fieldDefs.Add(e.GetName(), type, size, false);
  }
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    const TVDBConstraintDef& c = constraints.GetDef(i);
    if (c.ConstraintType != ctNotNull) continue;
    const TVDBMetaObjectDef* field = engineFields.FindByID(c.Pairs[2].ID);
    // An unknown field ID is skipped here, where EngineDefsToAdvFieldDefs raises an error.
    if (!field) continue;
    TFieldDef* d = fieldDefs.Find(field->GetName());
    // An autoincrement field stays optional even under NOT NULL, so a data set does not demand a
    // value for it.
    if (d && d->DataType != ftAutoInc) d->Required = true;
  }
}

// "," becomes ";"; names trimmed.
static std::vector<UnicodeString> SplitIndexFieldList(const UnicodeString& text) {
  UnicodeString t = text;
  std::replace(t.begin(), t.end(), u',', u';');
  return SplitNames(t);
}

// Fills an engine index from separated lists and checks each name against the field definitions.
// An unknown field raises partway, with the columns before it already set.
void BuildEngineIndexDef(TVDBIndexDef& indexDef, const UnicodeString& name, const UnicodeString& fields,
                         const TFieldDefs& fieldDefs, const UnicodeString& maxIndexedSizes,
                         const UnicodeString& caseInsFields, const UnicodeString& descFields, bool temporary,
                         TIndexOptions options) {
  if (name.empty()) throw EVDBException::CreateNativeFmt(20048, u"Invalid index name '%s'", {name});
  if (fields.empty()) throw EVDBException::CreateNativeFmt(20049, u"Cannot find index field '%s'", {fields});
  indexDef.SetName(name);
  indexDef.Unique = (options & ixUnique) ? 1 : 0;
  indexDef.Primary = (options & ixPrimary) ? 1 : 0;
  indexDef.Temporary = temporary ? 1 : 0;
  const std::vector<UnicodeString> names = SplitIndexFieldList(fields);
  const std::vector<UnicodeString> desc = SplitIndexFieldList(descFields);
  const std::vector<UnicodeString> cases = SplitIndexFieldList(caseInsFields);
  const std::vector<UnicodeString> sizes = SplitIndexFieldList(maxIndexedSizes);
  indexDef.SetColumnCount(int32_t(names.size()));
  for (size_t j = 0; j < names.size(); ++j) {
    if (!fieldDefs.Find(names[j]))
      throw EVDBException::CreateNativeFmt(20050, u"Cannot find index field '%s'", {names[j]});
    TVDBIndexColumn& c = indexDef.GetIndexColumn(int32_t(j));
    c.Name = names[j].substr(0, 255);
    // A list that is given overrides the option. With fields "A;B" and descending fields "B", only
    // B is descending, whatever ixDescending says; with no list, the option applies to both. Case
    // works the same way.
    c.Descending = (desc.empty() ? (options & ixDescending) != 0 : ListHas(desc, names[j])) ? 1 : 0;
    c.CaseInsensitive = (cases.empty() ? (options & ixCaseInsensitive) != 0 : ListHas(cases, names[j])) ? 1 : 0;
    // Sizes are matched by position, and 20 stands in for a missing or unreadable one. For three
    // fields, "10;x" gives 10, 20 and 20. The value is set again after a failed conversion, which
    // may have changed it.
    int32_t size = 20;
    if (j < sizes.size() && !TryStrToInt(sizes[j], size)) size = 20;
    c.MaxIndexedSize = size;
  }
}

void AdvIndexDefToEngineIndexDef(const TVDBAdvIndexDef& a, TVDBIndexDef& indexDef, const TFieldDefs& fieldDefs) {
  BuildEngineIndexDef(indexDef, a.Name, a.Fields, fieldDefs, a.MaxIndexedSizes, a.CaseInsFields, a.DescFields,
                      a.Temporary, a.Options);
}

void AdvIndexDefsToEngineIndexDefs(const TVDBAdvIndexDefs& advanced, TVDBIndexDefs& engineIndexes,
                                   const TFieldDefs& fieldDefs) {
  engineIndexes.Clear();
  for (int32_t i = 0; i < advanced.Count(); ++i)
    AdvIndexDefToEngineIndexDef(advanced.Def(i), engineIndexes.AddIndexDef(), fieldDefs);
}

// Turns the columns into lists that run in column order. Columns A descending and B ascending,
// both of size 20, give fields "A;B", sizes "20;20" and descending fields "A".
void EngineIndexDefToAdvIndexDef(const TVDBIndexDef& indexDef, TVDBAdvIndexDef& a) {
  // The ";"-separated lists are written in place: every open of a table converts its indexes.
  a.Fields.clear();
  a.DescFields.clear();
  a.CaseInsFields.clear();
  a.MaxIndexedSizes.clear();
  bool anyDesc = false, anyCase = false;
  for (int32_t j = 0; j < indexDef.GetColumnCount(); ++j) {
    const TVDBIndexColumn& c = indexDef.GetIndexColumn(j);
    if (j) {
      a.Fields += u';';
      a.MaxIndexedSizes += u';';
    }
    a.Fields += c.Name;
    a.MaxIndexedSizes += IntToStr(c.MaxIndexedSize);
    if (c.Descending) {
      if (anyDesc) a.DescFields += u';';
      a.DescFields += c.Name;
      anyDesc = true;
    }
    if (c.CaseInsensitive) {
      if (anyCase) a.CaseInsFields += u';';
      a.CaseInsFields += c.Name;
      anyCase = true;
    }
  }
  a.Name = indexDef.GetName();
  // Direction and case are not put in the options, because the lists above name the exact columns.
  // BuildEngineIndexDef reads an empty list without the option as ascending and case-sensitive.
  a.Options = TIndexOptions((indexDef.Unique ? ixUnique : 0) | (indexDef.Primary ? ixPrimary : 0));
  a.Temporary = indexDef.Temporary != 0;
}

void EngineIndexDefsToAdvIndexDefs(const TVDBIndexDefs& engineIndexes, TVDBAdvIndexDefs& advanced) {
  advanced.Clear();
  for (int32_t i = 0; i < engineIndexes.GetCount(); ++i) EngineIndexDefToAdvIndexDef(engineIndexes.GetIndexDef(i), advanced.Add());
}

// The framework's definitions have no sizes or temporary flag to copy, so these stay as a new
// definition has them.
void IndexDefsToAdvIndexDefs(const TIndexDefs& indexDefs, TVDBAdvIndexDefs& advanced) {
  advanced.Clear();
  for (int32_t i = 0; i < indexDefs.Count(); ++i) {
    CopyIndexTexts(indexDefs.Items(i), advanced.Add());
  }
}

void AdvIndexDefsToIndexDefs(const TVDBAdvIndexDefs& advanced, TIndexDefs& indexDefs) {
  indexDefs.Clear();
  for (int32_t i = 0; i < advanced.Count(); ++i) {
    const TVDBAdvIndexDef& a = advanced.Def(i);
    TIndexDef& d = indexDefs.AddIndexDef();
    CopyIndexTexts(a, d);
    // An empty list matches no fields: most indexes have neither kind of column.
    if (a.DescFields.empty() && a.CaseInsFields.empty()) continue;
    // The option describes the whole index, so it is set only when the list names every field in
    // the same order. Fields "A;B" with descending fields "a;b" set ixDescending; "A" alone does
    // not.
    const UnicodeString fields = TrimUpper(a.Fields);
    if (!fields.empty() && fields == TrimUpper(a.DescFields)) d.Options |= ixDescending;
    if (!fields.empty() && fields == TrimUpper(a.CaseInsFields)) d.Options |= ixCaseInsensitive;
  }
}

// ---- Export options ------------------------------------------------------------------------------------

const TClassInfo& TVDBExportToSqlOptions::StaticClassInfo() {
  using O = TVDBExportToSqlOptions;
  // Built on the first call and shared afterwards; C++ makes the initialization of a local static
  // thread-safe. The defaults declare a script with structure and drop statements but no data.
  static const TClassInfo info = TClassBuilder<O>("TVDBExportToSqlOptions", &TPersistent::StaticClassInfo())
                                     .Boolean("Structure", &O::Structure, {.Default = 1})
                                     .Boolean("AddDropTable", &O::AddDropTable, {.Default = 1})
                                     .Boolean("BlobSettings", &O::BlobSettings, {.Default = 0})
                                     .Boolean("Data", &O::Data, {.Default = 0})
                                     .Boolean("FieldNamesInInserts", &O::FieldNamesInInserts, {.Default = 0})
                                     .Build();
  return info;
}

const TClassInfo& TVDBExportToSqlOptions::GetClassInfo() const { return StaticClassInfo(); }

void TVDBExportToSqlOptions::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TVDBExportToSqlOptions*>(&source);
  // A source of another class is left to the base class, and no option here is changed.
  if (!other) return TPersistent::Assign(source);
  Structure = other->Structure;
  AddDropTable = other->AddDropTable;
  BlobSettings = other->BlobSettings;
  Data = other->Data;
  FieldNamesInInserts = other->FieldNamesInInserts;
}

} // namespace qzr
