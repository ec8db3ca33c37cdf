// The table component; see VDBTable.h.
#include "engine/access/VDBTable.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariant.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/data/VDBTypesScan.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/Format.h"
#include "platform/RetrySettings.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace qzr {

namespace {

// Key buffers holding the range last handed to the cursor. ApplyKeyRange compares the editable
// pair, kiRangeStart and kiRangeEnd, with these to see whether anything changed.
constexpr int32_t kiAppliedStart = 1, kiAppliedEnd = 2;

// Raised with a native code so that each caller keeps its own number. Being noreturn, it lets
// callers dereference FCursor right after the check.
[[noreturn]] void NilPointer(int32_t code) { throw EVDBException::CreateNative(code, u"Nil pointer occured"); }

} // namespace

TVDBTable::TVDBTable() {
  FMasterLink.OnMasterChange = [this] { MasterChange(); };
  FMasterLink.OnMasterDisable = [this] { MasterDisable(); };
}

TVDBTable::~TVDBTable() {
  // Nothing reads the copies kept for restructuring any more, unless a close handler does: they need not take
  // their values as the close clears the definitions.
  if (!BeforeClose && !AfterClose) {
    AdvFieldDefsCopy.Clear();
    AdvIndexDefsCopy.Clear();
  }
  // An exception must not leave a destructor, so a failing close is swallowed. Closing here,
  // rather than leaving it to the base destructor, still reaches this class's overrides and
  // members.
  try {
    Close();
  } catch (...) {
  }
  FMasterLink.SetDataSource(nullptr);
}

void TVDBTable::SetTableName(const UnicodeString& value) {
  // While a component stream is read the name is only stored: no comparison, no inactive check and
  // no property event.
  if (IsStreaming()) {
    FTableName = value;
    return;
  }
  // Tested before CheckInactive, so setting the name it already has is accepted on an open table.
  if (value == FTableName) return;
  CheckInactive();
  FTableName = value;
  // Marks IndexDefs as out of date, so the next Update reads the indexes of the newly named table.
  DataEventPropertyChange();
}

void TVDBTable::SetTemporary(bool value) {
  CheckInactive();
  FTemporary = value;
  // Only turning the flag on touches DatabaseName; turning it off leaves "TEMP" there.
  if (value) SetDatabaseName(u"TEMP");
}

void TVDBTable::CheckTableName() const {
  // Skips every character up to and including the space at both ends, so a name of one space and
  // one tab ends with b == e == 2 and raises. The trimming serves the test only: FTableName keeps
  // its blanks.
  size_t b = 0, e = FTableName.size();
  while (b < e && FTableName[b] <= u' ') ++b;
  while (e > b && FTableName[e - 1] <= u' ') --e;
  if (b == e) throw EDatabaseError(u"Missing TableName property");
}

bool TVDBTable::Exists() {
  if (DatabaseName().empty()) return false;
  TVDBDatabase* db = Database();
  // Set only when this call opens the database itself, so that a database the dataset already
  // holds is not closed below.
  TVDBDatabase* own = nullptr;
  bool result = false;
  try {
    if (!db) db = own = &OpenDatabase();
    result = db && db->TableExists(FTableName);
  } catch (...) {
    result = false;
  }
  try {
    // A failure to close does not change the answer already found.
    if (own) CloseDatabase(own);
  } catch (...) {
  }
  return result;
}

void TVDBTable::SetMasterSource(TDataSource* source) {
  // Checked before the link is touched, so a refused source leaves the earlier master in place.
  if (source && source->GetDataSet() == this) throw EDatabaseError(u"Circular datalinks are not allowed");
  FMasterLink.SetDataSource(source);
}

void TVDBTable::SetMasterFields(const UnicodeString& value) {
  // Stored before the range is applied, as ApplyMasterRange reads the names from the link.
  FMasterLink.FieldNames = value;
  if (Active()) ApplyMasterRange();
}

// ---- Cursor and definitions ----------------------------------------------------------------------------------

TVDBCursor* TVDBTable::NewCursor() {
  TDefsLoading own(*this);
  TVDBDatabase* db = Database();
  // Owned here until the release at the end, so an exception from any step, OpenTable included,
  // frees the cursor. The caller then owns the raw pointer.
  auto cursor = std::make_unique<TVDBLocalCursor>();
  cursor->Session = db ? db->EngineSession() : nullptr;
  cursor->TableName = FTableName;
  cursor->Exclusive = Exclusive;
  cursor->ReadOnly = ReadOnly || (db && db->ReadOnly);
  cursor->InMemory = InMemory();
  cursor->Temporary = FTemporary;
  // An in-memory table is always kept from temporary files. Otherwise an automatic database leaves
  // the choice to the table's own flag, any other database decides itself, and without a database
  // the answer is false.
  cursor->DisableTempFiles =
      InMemory() ? true : (db && db->Automatic() ? TableDisableTempFiles : (db && db->DisableTempFiles));
  cursor->RepairTable = RepairMode;
  // Data fields defined on the component but absent from FieldDefs are added, so that the
  // definitions handed to the engine below can include them. Other field kinds have no column in
  // the table and are skipped.
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField& f = Fields(i);
    if (f.FieldKind == fkData && !FieldDefsContain(FieldDefs(), f.FieldName))
      FieldDefs().Add(f.FieldName, f.DataType, f.Size, f.Required);
  }
  // Only for these tables are the component's definitions converted for the engine before the
  // open. For an ordinary table the engine lists go to OpenTable as they stand.
  if (FTemporary || InMemory()) {
    if (FieldDefs().Count() == 0) {
      AdvFieldDefsToFieldDefs(AdvFieldDefs, FieldDefs());
    } else {
      AdvFieldDefs.ResolveBuild(); // it may still be built from the list that changes here
      FieldDefsToEngineFieldDefs(FieldDefs(), EngineFieldDefs);
    }
    if (IndexDefs().Count() > 0) {
      // Two conversions in a fixed order: the advanced list is filled from IndexDefs first, then
      // the engine list is built from the advanced one.
      IndexDefsToAdvIndexDefs(IndexDefs(), AdvIndexDefs);
      AdvIndexDefsToEngineIndexDefs(AdvIndexDefs, EngineIndexDefs, FieldDefs());
    }
  }
  cursor->OpenTable(EngineFieldDefs, EngineIndexDefs, ConstraintDefs);
  ReadOnly = cursor->ReadOnly;
  return cursor.release();
}

TVDBCursor* TVDBTable::CreateCursor() {
  CheckTableName();
  IndexDefs().Updated = false;
  // Both pointers are compared by address with FCursor, so they are cleared before a new cursor
  // can take the address of an old one.
  FProjectedCursor = nullptr;
  FCursorToProject = nullptr;
  FKeyFieldCounts.fill(0); // the key buffers of this open start empty
  // A cursor prepared beforehand is taken as it is. A projection wish is not carried out on it,
  // yet the wish still ends with this open.
  FCursor = FPendingCursor ? FPendingCursor : NewCursor();
  // The projection goes on when the cursor has read its field definitions, which this open does next.
  if (FOpenProjectionWanted && !FPendingCursor) FCursorToProject = FCursor;
  FOpenProjectionWanted = false;
  if (!IndexDefsOnDemand) IndexDefs().Update();
  const UnicodeString name = ResolveIndexName(FIndexText, FIndexByFields);
  // An empty name means no index was asked for, and the cursor keeps the order it opened with.
  if (!name.empty()) FCursor->SetIndexName(name);
  return FCursor;
}

bool TVDBTable::OpenReadsFirstRow() const {
  if (!OpenUnread) return true;
  // Only a table of a file that no other process shares has told at its open all that a first read tells:
  // a table the memory database lacks, or one that another process holds, shows only when a row is read.
  const auto* cursor = dynamic_cast<const TVDBLocalCursor*>(FCursor);
  // Without a local cursor or its table data nothing is known about the file, and the row is read.
  const TVDBTableData* data = cursor ? cursor->TableData : nullptr;
  return !data || !data->IsDiskTable() || data->Database().MultiUser;
}

void TVDBTable::SetOpenProjection(TVDBStringList fieldNames, TVDBStringList displayNames) {
  FOpenFieldNames = std::move(fieldNames);
  FOpenDisplayNames = std::move(displayNames);
  // Names and display names pair up by position, so lists of unequal length, say two columns and
  // one display name, count as no wish at all, as do empty ones.
  FOpenProjectionWanted = !FOpenFieldNames.empty() && FOpenFieldNames.size() == FOpenDisplayNames.size();
}

void TVDBTable::LoadFieldDefinitions() {
  // A cursor with a projection set keeps its visible list when it reads its definitions: the projection
  // about to be set replaces that list, so it need not be copied first.
  FVisibleLeftToProjection = FCursor && FCursor == FCursorToProject && !FCursor->ProjectionSet;
  // The flag is borrowed: no projection exists yet. CursorFieldDefsLoaded takes it back once the
  // definitions are read.
  if (FVisibleLeftToProjection) FCursor->ProjectionSet = true;
  try {
    TVDBDataSet::LoadFieldDefinitions();
  } catch (...) {
    // FVisibleLeftToProjection is still true only if the failure came before CursorFieldDefsLoaded
    // ran. After that the flag on the cursor speaks of a real projection and must stay.
    if (FVisibleLeftToProjection && FCursor) FCursor->ProjectionSet = false;
    FVisibleLeftToProjection = false;
    throw;
  }
}

void TVDBTable::CursorFieldDefsLoaded() {
  if (!FCursor || FCursor != FCursorToProject) return;
  // Cleared first, so a later reload on the same cursor does not project again.
  FCursorToProject = nullptr;
  const bool visibleLeft = FVisibleLeftToProjection;
  FVisibleLeftToProjection = false;
  // The borrowed flag goes before the projection is tried, so that afterwards ProjectionSet tells
  // whether one was really set.
  if (visibleLeft) FCursor->ProjectionSet = false;
  ApplyOpenProjection();
  TVDBCursor& c = *FCursor;
  if (visibleLeft && !c.ProjectionSet) {
    // Opened whole: the visible list is what reading the definitions makes without a projection.
    c.VisibleFieldDefs.Clear();
    c.VisibleFieldDefs.Assign(c.FieldDefs);
    c.VisibleFieldDefs.NumberFields();
  }
}

void TVDBTable::ApplyOpenProjection() {
  TVDBCursor& c = *FCursor;
  // Every wished name is looked up before SetProjection is called, so the cursor gets the whole
  // projection or none of it.
  const std::unordered_map<UnicodeString, int32_t> fields = c.FieldDefs.NameIndex();
  for (const UnicodeString& name : FOpenFieldNames)
    if (!fields.count(TVDBMetaObjectDefs::NameKey(name))) return; // the statement reports the missing column itself
  c.SetProjection(FOpenFieldNames, FOpenDisplayNames);
  // Kept while this open reads the definitions; the operator that asked ends it once the table is open.
  c.ProjectionSet = true;
  FProjectedCursor = &c;
}

bool TVDBTable::ShownProjection(const TVDBStringList*& fieldNames, const TVDBStringList*& displayNames) const {
  if (!FProjectedCursor || FProjectedCursor != FCursor || !Active()) return false;
  // The pointers lead into this object's own lists and show other contents after the next
  // SetOpenProjection.
  fieldNames = &FOpenFieldNames;
  displayNames = &FOpenDisplayNames;
  return true;
}

bool TVDBTable::ShowsProjection(const TVDBStringList& fieldNames, const TVDBStringList& displayNames) const {
  const TVDBStringList *names = nullptr, *display = nullptr;
  // The pointers are null unless ShownProjection answers true; the && keeps them from being read
  // before that.
  return ShownProjection(names, display) && fieldNames == *names && displayNames == *display;
}

void TVDBTable::EndOpenProjection() {
  FOpenProjectionWanted = false;
  FCursorToProject = nullptr;
  // FProjectedCursor stays set, so ShownProjection goes on answering true for the open table after
  // the cursor's flag is gone.
  if (FProjectedCursor && FProjectedCursor == FCursor) FCursor->ProjectionSet = false;
}

void TVDBTable::InternalInitFieldDefs() {
  // An open table reads through its own cursor. The rest serves a closed one with a cursor made
  // just for the definitions.
  if (FCursor) return LoadFieldDefinitions();
  UseDatabase(4, true);
  try {
    CheckTableName();
    // Declared inside the try block so that it is destroyed before UseDatabase gives the database
    // back, on success and on failure alike.
    std::unique_ptr<TVDBCursor> c(NewCursor());
    c->LoadFieldDefs();
    AdvFieldDefs.ResolveBuild(); // it may still be built from the list that changes here
    EngineFieldDefs.Assign(c->FieldDefs);
    EngineDefsToFieldDefs(c->VisibleFieldDefs, c->ConstraintDefs, FieldDefs());
    EngineDefsToAdvFieldDefs(c->FieldDefs, c->VisibleFieldDefs, c->ConstraintDefs, AdvFieldDefs);
    // The copy describes the table as the engine has it; RestructureTable builds from it, so later
    // edits of the copy are the wanted changes.
    AdvFieldDefsCopy.AssignDeferred(AdvFieldDefs);
  } catch (...) {
    UseDatabase(4, false);
    throw;
  }
  UseDatabase(4, false);
}

void TVDBTable::InternalUpdateIndexDefs() {
  UseDatabase(5, true);
  try {
    FieldDefs().Update();
    // Owns a cursor only when the table is closed; an open table's cursor is merely borrowed
    // through c. Its scope ends before the database is given back.
    std::unique_ptr<TVDBCursor> temporary;
    TVDBCursor* c = FCursor;
    if (!c) {
      temporary.reset(NewCursor());
      c = temporary.get();
    }
    EngineIndexDefsToAdvIndexDefs(c->GetIndexDefs(), AdvIndexDefs);
    AdvIndexDefsToIndexDefs(AdvIndexDefs, IndexDefs());
    AdvIndexDefsCopy.AssignDeferred(AdvIndexDefs);
  } catch (...) {
    UseDatabase(5, false);
    throw;
  }
  UseDatabase(5, false);
}

// ---- Index choice --------------------------------------------------------------------------------------------------

UnicodeString TVDBTable::ResolveIndexName(const UnicodeString& text, bool byFields) {
  if (text.empty()) return {};
  // Makes the Update below read the definitions again instead of relying on an earlier load.
  IndexDefs().Updated = false;
  // A name needs no definitions to be found; the cursor reports a name it lacks.
  if (byFields || !IndexDefsOnDemand) IndexDefs().Update();
  return byFields ? IndexDefs().FindIndexForFields(text).Name : text;
}

void TVDBTable::SetIndex(UnicodeString text, bool byFields) {
  // Comes before the comparison, so the check runs on an open table even when the index asked for
  // is the current one.
  if (Active()) CheckBrowseMode();
  if (text == FIndexText && byFields == FIndexByFields) return;
  if (Active()) {
    // The cursor switches before the new text is stored: if the switch or the master range raises,
    // FIndexText and FIndexByFields still hold the former choice. The range is set again because
    // its values belong to the columns of the new index.
    SwitchIndex(ResolveIndexName(text, byFields));
    ApplyMasterRange();
  }
  FIndexText = std::move(text);
  FIndexByFields = byFields;
  if (Active()) Resync(false);
}

TField& TVDBTable::GetIndexField(int32_t index) {
  if (index < 0 || index >= IndexFieldCount()) throw EDatabaseError(u"Field index out of range");
  // The map holds field numbers counted from 1. With a map of {3, 1}, index 0 looks for the
  // component field whose FieldNo is 3; if there is none, the message takes its name from
  // FieldDefs item 2.
  const uint16_t no = IndexFieldMap()[size_t(index)];
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (Fields(i).FieldNo == no) return Fields(i);
  const UnicodeString name = no >= 1 && no <= FieldDefs().Count() ? FieldDefs().Items(no - 1).Name : UnicodeString();
  throw EDatabaseError(Format(u"Cannot access index field '%s'", {name}));
}

void TVDBTable::SetIndexField(int32_t index, const TVariant& value) { GetIndexField(index).SetAsVariant(value); }

bool TVDBTable::KeyExists(const TVariant& value) {
  CheckActive();
  CheckBrowseMode();
  if (!FCursor) NilPointer(10271);
  TVDBCursor& c = *FCursor;
  // The probe key is private, so the dataset's own key buffers stay as they are. The extra byte
  // keeps data() usable when the buffer size is zero.
  std::vector<uint8_t> key(size_t(std::max(c.KeyBufferSize, 0)) + 1, 0);
  c.InitKeyBuffer(key.data());
  // Field positions in the cursor count from 0, the map from 1. Without an active index the result
  // is -1, no value is stored, and HasKey is left to report the error.
  const int32_t fieldNo = IndexFieldCount() > 0 ? int32_t(IndexFieldMap()[0]) - 1 : -1;
  if (fieldNo >= 0 && value.VarType() == varInteger &&
      c.VisibleFieldDefs.GetDef(fieldNo).BaseDataType == bftInteger) {
    // The common probe, a whole number in an integer field, needs no conversion.
    const int32_t v = int32_t(value.AsInt());
    c.SetFieldData(fieldNo, &v, key.data());
  } else if (fieldNo >= 0) {
    TVDBVariant given;
    given.SetAsVariant(value);
    TVDBVariant stored;
    // A second copy goes to the conversion, so that the value as given remains for the comparison
    // below.
    stored.Assign(given, true);
    try {
      c.SetFieldValue(stored, fieldNo, key.data(), false);
    } catch (const EVDBException&) {
      return false; // no conversion to the field's type, or too long for it
    }
    // A conversion may succeed and still change the value: 2.5 offered to an integer field comes
    // back as a whole number, which no record can match. Null skips this test and is searched for
    // as a null key.
    if (!given.IsNull() && stored.CompareWith(given, false, false, false) != crEqual) return false;
  }
  // The cursor's search key is borrowed for the probe. It must be put back on every way out, since
  // the local buffer dies with this call and the cursor would keep a dangling pointer.
  uint8_t* const oldKey = c.SearchKey;
  const int32_t oldCount = c.SearchKeyFieldCount;
  auto restore = [&] {
    c.SearchKey = oldKey;
    c.SearchKeyFieldCount = oldCount;
  };
  c.SearchKey = key.data();
  // Only the first index column takes part, whatever the number of columns in the index.
  c.SearchKeyFieldCount = 1;
  bool found = false;
  try {
    found = c.HasKey();
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return found;
}

// ---- Ranges and master/detail ---------------------------------------------------------------------------------------

void TVDBTable::SetKeyBuffer(int32_t kind, bool clear) {
  CheckBrowseMode();
  FCurrentKeyBuffer = KeyBuffer(kind);
  const size_t size = size_t(FCursor->KeyBufferSize);
  // Kept so that Cancel can bring back both the bytes and the column count. With clear false, the
  // entry goes on from the values already there.
  FSavedKey.assign(FCurrentKeyBuffer, FCurrentKeyBuffer + size);
  FSavedKeyFieldCount = FKeyFieldCounts[size_t(kind)];
  if (clear) {
    FCursor->InitKeyBuffer(FCurrentKeyBuffer);
    FKeyFieldCounts[size_t(kind)] = 0;
  }
  SetState(dsSetKey);
  // Starts from whether this buffer already held a key, so posting an entry without changes keeps
  // that state rather than turning it on or off.
  FModified = KeySet(kind);
}

// The null test matters because an entry of FKeyBuffers may itself be null and would otherwise
// match a null buffer.
int32_t TVDBTable::KeyBufferKind(const uint8_t* buffer) const {
  for (size_t i = 0; i < FKeyBuffers.size(); ++i)
    if (buffer && buffer == FKeyBuffers[i]) return int32_t(i);
  return -1;
}

void TVDBTable::KeyFieldSet(const TField& field) {
  const int32_t kind = KeyBufferKind(FCurrentKeyBuffer);
  if (kind < 0) return;
  const std::vector<uint16_t>& map = IndexFieldMap();
  const auto at = std::find(map.begin(), map.end(), uint16_t(field.FieldNo));
  if (at == map.end()) return;
  int32_t& count = FKeyFieldCounts[size_t(kind)];
  // The count only grows, to the last column given a value. With an index on A, B, C, setting B
  // gives 2, and setting A afterwards leaves it at 2. Fields outside the index were turned away
  // above.
  count = std::max(count, int32_t(at - map.begin()) + 1);
}

void TVDBTable::PostKeyBuffer(bool commit) {
  // Any buffer other than the range end is treated as the range start.
  const int32_t kind = FCurrentKeyBuffer == KeyBuffer(kiRangeEnd) ? kiRangeEnd : kiRangeStart;
  if (commit) {
    SetKeySet(kind, FModified);
  } else {
    std::memcpy(FCurrentKeyBuffer, FSavedKey.data(), FSavedKey.size());
    FKeyFieldCounts[size_t(kind)] = FSavedKeyFieldCount;
  }
  SetState(dsBrowse);
  FModified = false;
}

void TVDBTable::Post() {
  if (State() == dsSetKey) return PostKeyBuffer(true);
  TVDBDataSet::Post();
}

void TVDBTable::Cancel() {
  if (State() == dsSetKey) return PostKeyBuffer(false);
  TVDBDataSet::Cancel();
}

// Sets the range but moves to no row, unlike MasterChange, which goes through ApplyRange to the
// first row. SetIndex resyncs by itself afterwards.
void TVDBTable::ApplyMasterRange() {
  if (!FMasterLink.Active() || FMasterLink.FieldNames.empty()) return;
  SetLinkRanges(FMasterLink.Fields());
  ApplyKeyRange();
}

void TVDBTable::SetLinkRanges(const std::vector<TField*>& masterFields) {
  TVDBCursor& c = *FCursor;
  uint8_t* start = KeyBuffer(kiRangeStart);
  c.InitKeyBuffer(start);
  FKeyFieldCounts[kiRangeStart] = 0;
  const TDataSetState saved = State();
  // GetIndexField yields ordinary fields; the set-key state and this pointer send the values
  // written to them into the start key instead of a record. The former state returns even when a
  // value cannot be converted.
  FCurrentKeyBuffer = start;
  SetState(dsSetKey);
  try {
    // Master fields pair with index columns by position, so more master fields than index columns
    // raises the index range error.
    for (size_t i = 0; i < masterFields.size(); ++i) GetIndexField(int32_t(i)).SetAsVariant(masterFields[i]->AsVariant());
  } catch (...) {
    SetState(saved);
    throw;
  }
  SetState(saved);
  FKeyFieldCounts[kiRangeStart] = FKeyFieldCounts[kiRangeEnd] = int32_t(masterFields.size());
  SetKeySet(kiRangeStart, true);
  // Both bounds become the same key, which limits the table to rows whose leading columns equal
  // the master's values: a master value of 7 gives the range 7 to 7.
  std::memcpy(KeyBuffer(kiRangeEnd), start, size_t(c.KeyBufferSize));
}

bool TVDBTable::ApplyKeyRange() {
  CursorPosChanged();
  TVDBCursor& c = *FCursor;
  const size_t size = size_t(c.KeyBufferSize);
  // The comparison below is byte by byte, so all four buffers are brought to one form first;
  // otherwise equal keys could look different.
  for (int32_t i : {int32_t(kiRangeStart), int32_t(kiRangeEnd), kiAppliedStart, kiAppliedEnd}) c.NormalizeRecordBuffer(KeyBuffer(i));
  // Equal keys are not enough. The last test catches a range that was cancelled, or never applied,
  // while the buffers happen to match.
  if (std::memcmp(KeyBuffer(kiRangeStart), KeyBuffer(kiAppliedStart), size) == 0 &&
      std::memcmp(KeyBuffer(kiRangeEnd), KeyBuffer(kiAppliedEnd), size) == 0 &&
      FKeyFieldCounts[kiRangeStart] == FKeyFieldCounts[kiAppliedStart] &&
      FKeyFieldCounts[kiRangeEnd] == FKeyFieldCounts[kiAppliedEnd] && c.HasRange() == KeySet(kiRangeStart))
    return false;
  // The cursor gets the applied copies, so filling in a new range start or end does not disturb
  // the range in force until it is applied.
  std::memcpy(KeyBuffer(kiAppliedStart), KeyBuffer(kiRangeStart), size);
  std::memcpy(KeyBuffer(kiAppliedEnd), KeyBuffer(kiRangeEnd), size);
  FKeyFieldCounts[kiAppliedStart] = FKeyFieldCounts[kiRangeStart];
  FKeyFieldCounts[kiAppliedEnd] = FKeyFieldCounts[kiRangeEnd];
  // A bound without a key is passed as null. A column count of 0 is turned by RangeFieldCount into
  // all columns of the index.
  c.SetRange(KeySet(kiRangeStart) ? KeyBuffer(kiAppliedStart) : nullptr,
             KeySet(kiRangeEnd) ? KeyBuffer(kiAppliedEnd) : nullptr, RangeFieldCount(kiRangeStart),
             RangeFieldCount(kiRangeEnd), false, false);
  return true;
}

template <class Step> void TVDBTable::UnderReadLock(Step step) {
  const TRetrySettings settings = GetRetrySettings();
  // The result only decides whether to unlock; step runs either way. An exception from step
  // releases the lock before it goes on.
  const bool locked = FCursor->LockTable(1, settings.TableLockAttempts, int32_t(settings.TableLockDelayMs), true);
  try {
    step();
  } catch (...) {
    if (locked) FCursor->UnlockTable(1, true);
    throw;
  }
  if (locked) FCursor->UnlockTable(1, true);
}

void TVDBTable::ApplyRange() {
  CheckBrowseMode();
  // An unchanged range leaves the current row where it is; only a new one moves to the first row.
  if (ApplyKeyRange()) UnderReadLock([this] { First(); });
}

void TVDBTable::CancelRange() {
  CheckBrowseMode();
  // The cursor is brought to the current record while the range still stands, so that the Resync
  // after its removal starts from there.
  UpdateCursorPos();
  FKeyFieldCounts.fill(0);
  if (ResetRange()) {
    // Emptied to match the cursor, which has no range now. The editable start and end buffers keep
    // their values.
    FCursor->InitKeyBuffer(KeyBuffer(kiAppliedStart));
    FCursor->InitKeyBuffer(KeyBuffer(kiAppliedEnd));
    UnderReadLock([this] { Resync(false); });
  }
}

void TVDBTable::MasterChange() {
  // Must come before SetLinkRanges, which overwrites the start key and changes the dataset's state
  // for a while.
  CheckBrowseMode();
  SetLinkRanges(FMasterLink.Fields());
  ApplyRange();
}

void TVDBTable::DoOnNewRecord() {
  if (FMasterLink.Active() && !FMasterLink.FieldNames.empty()) {
    const std::vector<TField*> master = FMasterLink.Fields();
    // A new detail record takes the master's values in the linked index columns, so that it falls
    // within the range shown. This happens before the base's work for new records; the BLOB
    // defaults follow last.
    for (size_t i = 0; i < master.size(); ++i) GetIndexField(int32_t(i)).SetAsVariant(master[i]->AsVariant());
  }
  TVDBDataSet::DoOnNewRecord();
  ApplyBlobDefaults();
}

void TVDBTable::ApplyBlobDefaults() {
  if (!FCursor) return;
  for (int32_t i = 0; i < EngineFieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& def = EngineFieldDefs.GetDef(i);
    if (def.BaseDataType != bftBlob && def.BaseDataType != bftClob) continue;
    if (!def.DefaultValue || def.DefaultValue->IsNull()) continue;
    // The field of this definition by its object ID: under a projection positions differ.
    const int32_t visible = FCursor->VisibleFieldDefs.IndexOfID(def.ObjectID);
    TField* field = nullptr;
    for (int32_t j = 0; j < FieldCount() && !field; ++j)
      if (Fields(j).FieldKind == fkData && Fields(j).FieldNo == visible + 1) field = &Fields(j);
    // FieldNo counts from 1 and visible from 0, so position 2 belongs to FieldNo 3. A column
    // hidden by the projection, or one without a component field, gets no default here.
    if (visible < 0 || !field) continue;
    AnsiString text;
    bool evaluated = false;
    if (def.DefaultExpression) {
      // The expression is evaluated anew for each record. If it raises or yields nothing, the
      // stored default value is used, so a failing default does not stop the insert.
      try {
        if (std::unique_ptr<TVDBVariant> v = def.DefaultExpression->GetValue(true)) {
          text = v->GetAsString();
          evaluated = true;
        }
      } catch (const Exception&) {
      }
    }
    if (!evaluated) text = def.DefaultValue->GetAsString();
    std::unique_ptr<TStream> s = CreateBlobStream(*field, bmWrite);
    if (!text.empty()) s->WriteBuffer(text.data(), int64_t(text.size()));
  }
}

// ---- Services of the SQL operators ---------------------------------------------------------------------------------

void TVDBTable::CreateCursorTemporaryIndex(TVDBStringList& fields, const TVDBStringList& descFields,
                                           const TVDBStringList& caseInsFields, UnicodeString& indexName,
                                           bool conditionOnly) {
  if (!FCursor) NilPointer(10311);
  // Required by the cursor's call but not passed on: the caller learns only the index name.
  bool created = false;
  FCursor->CreateTemporaryIndex(fields, descFields, caseInsFields, created, indexName, conditionOnly);
}

bool TVDBTable::FindCursorIndexForFields(TVDBStringList& fields, const TVDBStringList& descFields,
                                         const TVDBStringList& caseInsFields) {
  if (!FCursor) NilPointer(10514);
  return FCursor->FindIndexForFields(fields, descFields, caseInsFields);
}

void TVDBTable::SetTemporaryIndex(TVDBStringList& fields, const TVDBStringList& descFields,
                                  const TVDBStringList& caseInsFields) {
  if (!FCursor) NilPointer(10319);
  FCursor->SetTemporaryIndex(fields, descFields, caseInsFields);
  // Brings the component's index choice in line with the index the cursor has just taken.
  SetIndexName(FCursor->IndexName);
}

void TVDBTable::CopyIndexFrom(TVDBTable& other) {
  if (!FCursor || !other.FCursor) NilPointer(10319);
  SetIndexName(other.FCursor->IndexName);
  // Set after the index switch, so that the switch cannot replace the count taken from the other
  // table.
  FCursor->TemporaryIndexFieldCount = other.FCursor->TemporaryIndexFieldCount;
  FCursor->ResetRecordBitmap();
}

int64_t TVDBTable::GetLastAutoinc(int32_t fieldIndex) {
  if (!FCursor) NilPointer(10319);
  return FCursor->GetLastAutoinc(fieldIndex);
}

int64_t TVDBTable::GetLastAutoincByName(const UnicodeString& name) {
  TField& f = FieldByName(name);
  // GetLastAutoinc takes a position, so the field found by name is traced back to its place among
  // the component's fields by address.
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (&Fields(i) == &f) return GetLastAutoinc(i);
  return 0;
}

} // namespace qzr
