// The dataset over an engine cursor; see VDBDataSet.h.
#include "engine/access/VDBDataSet.h"

#include "engine/access/VDBSession.h"
#include "engine/access/VDBFieldCopy.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBBTreeLeafWalker.h"
#include "engine/storage/data/VDBBTreeRecordIndex.h"
#include "engine/storage/data/VDBBaseSession.h"
#include "engine/storage/data/VDBKeyCompareScope.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace qzr {

namespace {

[[noreturn]] void NilPointer(int32_t code) { throw EVDBException::CreateNative(code, u"Nil pointer occured"); }

// The engine's dataset a field belongs to; 10108 for a field of another kind of dataset.
TVDBDataSet& EngineDataSetOf(TField& field) {
  auto* ds = dynamic_cast<TVDBDataSet*>(&field.DataSet);
  if (!ds) NilPointer(10108);
  return *ds;
}
[[noreturn]] void Raise(int32_t code, const char16_t* text) { throw EVDBException::CreateNative(code, text); }

constexpr double MSecsPerDayF = 86400000.0;


TVDBRecordID ReadRecordID(const uint8_t* p) {
  TVDBRecordID id;
  std::memcpy(&id.PageNo, p, 4);
  std::memcpy(&id.SlotNo, p + 4, 2);
  return id;
}

// Restores a cursor's position and record buffer on every way out.
class TCursorKeeper {
public:
  explicit TCursorKeeper(TVDBCursor& c) : FCursor(c), FPosition(c.SavePosition()), FBuffer(c.RecordBuffer) {}
  ~TCursorKeeper() {
    FCursor.RestorePosition(FPosition);
    FCursor.RecordBuffer = FBuffer;
  }
  TCursorKeeper(const TCursorKeeper&) = delete;
  TCursorKeeper& operator=(const TCursorKeeper&) = delete;

private:
  TVDBCursor& FCursor;
  TVDBCursorPosition FPosition;
  uint8_t* FBuffer;
};

} // namespace

// ---- Construction and properties ---------------------------------------------------------------------------

TVDBDataSet::TVDBDataSet(TComponent* AOwner) : TDataSet(AOwner) { BookmarkSize = 7; }

TVDBDataSet::~TVDBDataSet() {
  try {
    SetActive(false);
  } catch (...) {
  }
  if (FCursor) FreeCursor();
  try {
    while (FDatabaseUses) UseDatabase(std::countr_zero(FDatabaseUses), false);
  } catch (...) {
  }
  DetachBlobStreams(0);
}

TVDBCursor& TVDBDataSet::Checked(int32_t code) const {
  if (!FCursor) NilPointer(code);
  return *FCursor;
}

void TVDBDataSet::UpdateInMemory() { FInMemory = SameText(FDatabaseName, u"MEMORY"); }

void TVDBDataSet::Loaded() {
  TDataSet::Loaded();
  if (!FStreamedActive) return;
  FStreamedActive = false;
  SetActive(true);
}

void TVDBDataSet::SetDatabaseName(const UnicodeString& value) {
  if (IsStreaming()) {
    FDatabaseName = value;
    return UpdateInMemory();
  }
  if (value == FDatabaseName) return;
  CheckInactive();
  if (FDatabase) throw EDatabaseError(u"Cannot perform this operation on an open database");
  FDatabaseName = value;
  UpdateInMemory();
  DataEventPropertyChange();
}

void TVDBDataSet::SetSessionName(const UnicodeString& value) {
  CheckInactive();
  FSessionName = value;
  DataEventPropertyChange();
}

void TVDBDataSet::SetInMemory(bool value) {
  CheckInactive();
  FInMemory = value;
  if (value) FDatabaseName = u"MEMORY";
}

void TVDBDataSet::SetActive(bool value) {
  if (IsLoading()) {
    FStreamedActive = value;
    return;
  }
  if (!value && (State() == dsEdit || State() == dsInsert)) Cancel();
  TDataSet::SetActive(value);
}

// ---- Database use ----------------------------------------------------------------------------------------------

TVDBDatabase& TVDBDataSet::OpenDatabase() {
  if (!Sessions()) return GetDefaultSession().OpenDatabase(FDatabaseName, Owner()); // 20007 before start-up
  return Sessions()->GetSessionByName(FSessionName).OpenDatabase(FDatabaseName, Owner());
}

void TVDBDataSet::CloseDatabase(TVDBDatabase* database) {
  if (database) database->Session().ReleaseDatabase(*database);
}

void TVDBDataSet::AdoptDatabase() {
  if (FSessionName.empty() || FDatabaseName.empty() || !Sessions()) return;
  TVDBSession* named = Sessions()->FindSession(FSessionName);
  TVDBSession* fallback = DefaultSession();
  if (!named || !fallback || named == fallback || named->FindDatabaseFor(FDatabaseName, this)) return;
  TVDBDatabase* db = fallback->FindDatabaseFor(FDatabaseName, this);
  if (db) db->BindSession(true);
}

void TVDBDataSet::UseDatabase(int32_t reason, bool on) {
  if (reason < 0 || reason > 15) return;
  const auto bit = uint16_t(1u << reason);
  if (on) {
    if (FDatabaseUses & bit) return;
    if (!FDatabaseUses) {
      AdoptDatabase();
      FDatabase = &OpenDatabase();
      FDatabase->AttachDataSet(*this);
    }
    FDatabaseUses |= bit;
    return;
  }
  if (!(FDatabaseUses & bit)) return;
  FDatabaseUses &= uint16_t(~bit);
  if (FDatabaseUses) return;
  TVDBDatabase* db = FDatabase;
  FDatabase = nullptr;
  if (!db) return;
  TVDBSession& session = db->Session();
  session.Lock();
  try {
    db->DetachDataSet(*this);
    session.ReleaseDatabase(*db);
  } catch (...) {
    session.Unlock();
    throw;
  }
  session.Unlock();
}

void TVDBDataSet::FreeCursor() {
  RecordLayoutChanged();
  if (!FPendingCursor && FCursor) {
    FCursor->ProjectionSet = false;
    delete FCursor;
  }
  FCursor = nullptr;
  FPendingCursor = nullptr;
}

// ---- Open and close ----------------------------------------------------------------------------------------------

void TVDBDataSet::InternalOpen() { OpenEngineCursor(); }

void TVDBDataSet::OpenEngineCursor() {
  if (FDatabaseName.empty() && !FPendingCursor) throw EDatabaseError(u"DatabaseName property is blank");
  if (!FDatabaseName.empty()) UseDatabase(0, true);
  FFieldDefsFrom = nullptr; // only what this open reads counts
  if (!FCursor) FCursor = FPendingCursor ? FPendingCursor : CreateCursor();
  if (!FCursor) Raise(20001, u"Error creating table handle");
  OpenData();
}

void TVDBDataSet::OpenData() {
  if (!FCursor) return;
  BookmarkSize = 7;
  // Creating the cursor may have read them already (a table component's index definitions need them).
  if (!FieldDefs().Updated || FFieldDefsFrom != FCursor) {
    FieldDefs().Updated = false;
    FieldDefs().Update();
  }
  LoadIndexFieldMap();
  FreeOldValueBuffer();
  for (int32_t i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs().Items(i).DataType == ftGuid) FieldDefs().Items(i).Size = 38;
  CreateFields();
  BindFields(true);
  FCursor->RecordBufferSize = FCursor->RecordLength + CalcFieldsSize();
  if (Filtered())
    InstallFilter();
  else
    RemoveFilter();
  AllocKeyBuffers();
  ResetRange();
  RecordLayoutChanged();
  MasterChanged();
}

void TVDBDataSet::InternalInitFieldDefs() { LoadFieldDefinitions(); }

void TVDBDataSet::LoadFieldDefinitions() {
  RecordLayoutChanged(); // the cursor reads its definitions again, its visible list among them
  FFieldDefsFrom = nullptr;
  FieldDefs().Clear();
  if (!FCursor) return;
  AdvFieldDefs.ResolveBuild(); // it is built from the lists that change next
  const bool cursorDefsRead = FCursorDefsReader && FCursorDefsReader->FFieldDefsFrom == FCursor;
  FCursorDefsReader = nullptr;
  if (!cursorDefsRead) FCursor->LoadFieldDefs();
  CursorFieldDefsLoaded();
  EngineFieldDefs.Assign(FCursor->FieldDefs);
  ConstraintDefs.Assign(FCursor->ConstraintDefs);
  EngineDefsToFieldDefs(FCursor->VisibleFieldDefs, FCursor->ConstraintDefs, FieldDefs());
  // The advanced definitions are made when first read, from the copies just taken: many opens never read them.
  AdvFieldDefs.BuildFromEngineDefs(EngineFieldDefs, ConstraintDefs);
  AdvFieldDefsCopy.AssignDeferred(AdvFieldDefs);
  FFieldDefsFrom = FCursor;
}

void TVDBDataSet::InternalClose() { CloseEngineCursor(); }

void TVDBDataSet::CloseEngineCursor() {
  FFieldDefsFrom = nullptr;
  FCursorDefsReader = nullptr;
  CloseData();
  if (FCursor) FreeCursor();
  UseDatabase(0, false);
}

void TVDBDataSet::CloseData() {
  DetachBlobStreams(0);
  if (FCursor) {
    FreeOldValueBuffer();
    FreeKeyBuffers();
  }
  BindFields(false);
  DestroyDefaultFields();
  // The copy kept for restructuring outlives the close. While the advanced definitions are not built yet it
  // takes the engine definitions they would be built from, which the close clears anyway, and is built from
  // them if ever read; otherwise it takes the advanced definitions themselves.
  if (AdvFieldDefs.BuildDeferred() && AdvFieldDefsCopy.IsDeferredCopyOf(AdvFieldDefs))
    AdvFieldDefsCopy.BuildFromEngineDefsTaking(EngineFieldDefs, ConstraintDefs);
  AdvFieldDefs.Clear();
  EngineFieldDefs.Clear();
  AdvIndexDefs.Clear();
  EngineIndexDefs.Clear();
  FIndexFieldMap.clear();
  FKeySize = 0;
}

void TVDBDataSet::FreeOldValueBuffer() {
  if (FOldValueBuffer && FCursor) FCursor->FreeRecordBuffer(FOldValueBuffer);
  FOldValueBuffer = nullptr;
}

// ---- Buffers -------------------------------------------------------------------------------------------------------

int32_t TVDBDataSet::GetCalcAreaOffset() const { return FCursor ? FCursor->CallerAreaOffset : 0; }

TRecordBuffer TVDBDataSet::AllocRecordBuffer() { return Checked(10052).AllocRecordBuffer(); }

UnicodeString** TVDBDataSet::WideHolderSlot(TRecordBuffer buffer, const TField& field) const {
  return reinterpret_cast<UnicodeString**>(buffer + GetCalcAreaOffset() + field.Offset + 1);
}

void TVDBDataSet::FreeWideHolders(TRecordBuffer buffer) {
  if (!buffer || CalcFieldsSize() == 0) return;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField& f = Fields(i);
    if (f.FieldKind == fkData || f.DataType != ftWideString) continue;
    UnicodeString* holder = nullptr;
    std::memcpy(&holder, WideHolderSlot(buffer, f), sizeof holder);
    delete holder;
    std::memset(WideHolderSlot(buffer, f), 0, sizeof holder);
  }
}

void TVDBDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  FreeWideHolders(buffer);
  Checked(10053).FreeRecordBuffer(buffer);
}

void TVDBDataSet::InternalInitRecord(TRecordBuffer buffer) { Checked(10054).InitRecord(buffer, true); }

void TVDBDataSet::InitNewRecord(TRecordBuffer buffer) {
  TDataSet::InitNewRecord(buffer);
  const TVDBRecordID none{-1, 0xFFFF};
  std::memcpy(buffer + FCursor->RecordIDOffset, &none.PageNo, 4);
  std::memcpy(buffer + FCursor->RecordIDOffset + 4, &none.SlotNo, 2);
}

void TVDBDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (!buffer) NilPointer(10039);
  Checked(10040);
  if (CalcFieldsSize() <= 0) return;
  FreeWideHolders(buffer);
  std::memset(buffer + GetCalcAreaOffset(), 0, size_t(CalcFieldsSize()));
}

TRecordBuffer TVDBDataSet::GetActiveRecordBuffer() {
  if (State() == dsSetKey) return FCurrentKeyBuffer;
  if (State() == dsOldValue) return FOldValueBuffer;
  return TDataSet::GetActiveRecordBuffer();
}

namespace {

// A stored date and time outside the type's range reads as an error, as the check reports it, never as a
// date it is not.
void CheckTimeStamp(const TField& field, const TVDBTimeStamp& ts) {
  if (!IsEngineTimeStampInRange(ts))
    throw Exception(Format(u"Field '%s' holds no valid date and time (day number %d, %d ms): the record is damaged",
                           {field.FieldName, ts.Date, ts.Time}));
}

} // namespace

// ---- Navigation --------------------------------------------------------------------------------------------------

void TVDBDataSet::InternalFirst() { Checked(10044).First(); }
void TVDBDataSet::InternalLast() { Checked(10045).Last(); }

TGetResult TVDBDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  TVDBCursor& c = Checked(10041);
  c.RecordBuffer = buffer;
  const uint8_t engineMode = mode == gmNext ? 1 : mode == gmPrior ? 2 : 0;
  switch (c.GetRecord(engineMode)) {
  case 0: {
    std::memcpy(buffer + c.RecordIDOffset, &c.CurrentRecordID.PageNo, 4);
    std::memcpy(buffer + c.RecordIDOffset + 4, &c.CurrentRecordID.SlotNo, 2);
    buffer[c.RecordIDOffset + 6] = bfCurrent;
    if (CalcFieldsSize() > 0 || OnCalcFields) { // else both would find nothing to do
      ClearCalcFields(buffer);
      GetCalcFields(buffer);
    }
    return TGetResult::grOK;
  }
  case 1:
    return TGetResult::grBOF;
  case 2:
    return TGetResult::grEOF;
  default:
    if (doCheck) Raise(10026, u"Cannot retrieve record");
    return TGetResult::grError;
  }
}

bool TVDBDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  CursorPosChanged();
  if (!FCursor || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  uint8_t* saved = FCursor->RecordBuffer;
  FCursor->RecordBuffer = buffer;
  uint8_t r = 0;
  try {
    r = FCursor->GetRecord(0);
  } catch (...) {
    FCursor->RecordBuffer = saved;
    throw;
  }
  FCursor->RecordBuffer = saved;
  return r == 0;
}

int64_t TVDBDataSet::RecordCount() {
  if (!Active()) return 0;
  return Checked(10056).GetRecordCount();
}

int64_t TVDBDataSet::RecNo() {
  TVDBCursor& c = Checked(10043);
  if (State() == dsInsert) return -1;
  TRecordBuffer b = State() == dsCalcFields ? CalcBuffer() : (IsEmpty() ? nullptr : ActiveBuffer());
  if (!b) return -1;
  TCursorKeeper keep(c);
  c.AtBeginning = c.AtEnd = false;
  c.CurrentRecordID = ReadRecordID(b + c.RecordIDOffset);
  return c.GetRecNo();
}

void TVDBDataSet::SetRecNo(int64_t value) {
  CursorPosChanged();
  CheckBrowseMode();
  DoBeforeScroll();
  Checked(10042).SetRecNo(value);
  Resync(true);
  DoAfterScroll();
}

void TVDBDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  if (!buffer) NilPointer(10047);
  Checked(10046);
  InternalGotoBookmark(buffer + FCursor->RecordIDOffset);
}

void TVDBDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  if (!bookmark) NilPointer(10037);
  TVDBCursor& c = Checked(10038);
  c.CurrentRecordID = ReadRecordID(bookmark);
  c.AtBeginning = c.AtEnd = false;
}

TBookmarkFlag TVDBDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  if (!buffer) NilPointer(10059);
  const uint8_t f = buffer[Checked(10060).RecordIDOffset + 6];
  return f >= 1 && f <= 3 ? TBookmarkFlag(f) : bfCurrent;
}

void TVDBDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  TVDBCursor& c = Checked(10057);
  if (buffer && flag <= bfInserted) buffer[c.RecordIDOffset + 6] = flag;
}

void TVDBDataSet::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  if (!buffer) NilPointer(10034);
  if (!data) NilPointer(10035);
  std::memcpy(data, buffer + Checked(10036).RecordIDOffset, 6);
}

void TVDBDataSet::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  TVDBCursor& c = Checked(10058);
  if (!buffer) NilPointer(10061);
  if (data) std::memcpy(buffer + c.RecordIDOffset, data, 6);
}

int32_t TVDBDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (b.empty()) return -1;
  if (a.empty()) return 1;
  return Checked(10063).CompareBookmarks(ReadRecordID(a.data()), ReadRecordID(b.data()));
}

bool TVDBDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!FCursor || bookmark.size() < 6) return false;
  TCursorKeeper keep(*FCursor);
  uint8_t* scratch = FCursor->AllocRecordBuffer();
  bool valid = false;
  try {
    FCursor->RecordBuffer = scratch;
    FCursor->AtBeginning = FCursor->AtEnd = false;
    FCursor->CurrentRecordID = ReadRecordID(bookmark.data());
    valid = FCursor->GetRecord(0) == 0;
  } catch (...) {
    FCursor->FreeRecordBuffer(scratch);
    throw;
  }
  FCursor->FreeRecordBuffer(scratch);
  return valid;
}

void TVDBDataSet::InternalRefresh() {
  if (Active() && HasFilterHandler() && FCursor) FCursor->ResetRecordBitmap();
}

// ---- Key buffers and the index field map ---------------------------------------------------------------------------

void TVDBDataSet::AllocKeyBuffers() {
  Checked(10281);
  FreeKeyBuffers();
  FKeyBuffers.assign(KeyBufferCount, nullptr);
}

uint8_t* TVDBDataSet::KeyBuffer(int32_t i) const {
  uint8_t*& b = FKeyBuffers[size_t(i)];
  if (!b) {
    TVDBCursor& c = Checked(10281);
    b = c.AllocKeyBuffer();
    try {
      c.InitKeyBuffer(b);
    } catch (...) {
      c.FreeRecordBuffer(b);
      throw;
    }
  }
  return b;
}

void TVDBDataSet::FreeKeyBuffers() {
  for (uint8_t*& b : FKeyBuffers)
    if (b && FCursor) FCursor->FreeRecordBuffer(b);
  FKeyBuffers.clear();
  FCurrentKeyBuffer = nullptr;
}

bool TVDBDataSet::KeySet(int32_t i) const {
  // A buffer not made yet holds no key.
  return size_t(i) < FKeyBuffers.size() && FCursor && FKeyBuffers[size_t(i)] &&
         FKeyBuffers[size_t(i)][FCursor->DataEnd] != 0;
}

void TVDBDataSet::SetKeySet(int32_t i, bool set) {
  if (size_t(i) >= FKeyBuffers.size() || !FCursor) return;
  if (!set && !FKeyBuffers[size_t(i)]) return; // not made yet: already no key
  KeyBuffer(i)[FCursor->DataEnd] = set ? 1 : 0;
}

bool TVDBDataSet::ResetRange() {
  CursorPosChanged();
  TVDBCursor& c = Checked(10287);
  if (KeySet(kiRangeStart) || KeySet(kiRangeEnd)) {
    c.InitKeyBuffer(KeyBuffer(kiRangeStart));
    c.InitKeyBuffer(KeyBuffer(kiRangeEnd));
    c.CancelRange();
    return true;
  }
  c.CancelRange();
  return false;
}

void TVDBDataSet::SwitchIndex(const UnicodeString& indexName) {
  CursorPosChanged();
  ResetRange();
  UpdateCursorPos();
  if (FCursor) FCursor->SetIndexName(indexName);
  FIndexFieldMap.clear();
  FKeySize = 0;
  LoadIndexFieldMap();
  CursorPosChanged(); // the next step finds the record in the new order
}

void TVDBDataSet::LoadIndexFieldMap() {
  FIndexFieldMap.clear();
  FKeySize = 0;
  if (!FCursor || FCursor->IndexName.empty()) return;
  const TVDBIndexDef* def = FCursor->GetIndexDefs().FindIndexDef(FCursor->IndexName);
  if (!def) throw EVDBException::CreateNativeFmt(10325, u"Cannot find index %s", {FCursor->IndexName});
  for (int32_t j = 0; j < def->GetColumnCount(); ++j) {
    const int32_t at = FCursor->VisibleFieldDefs.IndexOfName(def->GetIndexColumn(j).Name);
    FIndexFieldMap.push_back(uint16_t(at + 1));
    if (at >= 0) FKeySize += FCursor->VisibleFieldDefs.GetDef(at).DataSize;
  }
}

bool TVDBDataSet::IsKeyField(const TField& field) const {
  return field.FieldNo > 0 && std::find(FIndexFieldMap.begin(), FIndexFieldMap.end(), field.FieldNo) != FIndexFieldMap.end();
}

bool TVDBDataSet::HasTemporaryIndexFields() { return Checked(10326).HasIndexFieldCount(); }

// ---- Field data ----------------------------------------------------------------------------------------------------

int32_t TVDBDataSet::FieldBufferSize(const TField& field) const {
  int32_t size = field.DataSize();
  if (FCursor && field.FieldNo > 0 && field.FieldNo <= FCursor->VisibleFieldDefs.GetCount())
    size = std::max(size, FCursor->VisibleFieldDefs.GetDef(field.FieldNo - 1).DataSize + 8);
  return size;
}

uint8_t TVDBDataSet::FieldColumnType(const TField& field) const {
  if (field.FieldKind != fkData || !FCursor || field.FieldNo < 1 || field.FieldNo > FCursor->VisibleFieldDefs.GetCount())
    return 0;
  // The column's own definition: a visible one names it by number.
  const int32_t fieldNo = FCursor->VisibleFieldDefs.GetDef(field.FieldNo - 1).FieldNumber;
  if (fieldNo < 0 || fieldNo >= FCursor->FieldDefs.GetCount()) return 0;
  return FCursor->FieldDefs.GetDef(fieldNo).BaseDataType;
}

bool TVDBDataSet::FieldHoldsNumber(const TField& field, long double value, UnicodeString& range) {
  const uint8_t type = FieldColumnType(field);
  if (type == 0) return TDataSet::FieldHoldsNumber(field, value, range);
  if (NumberFitsType(value, type)) return true;
  range = NumberRangeText(type);
  return false;
}

bool TVDBDataSet::GetFieldData(TField& field, void* buffer) {
  if (!Active()) return false;
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) return false;
  TVDBCursor& c = Checked(10050);
  if (field.FieldKind != fkData) {
    const uint8_t* slot = record + GetCalcAreaOffset() + field.Offset;
    if (slot[0] == 0) return false;
    if (!buffer) return true;
    if (field.DataType == ftWideString) {
      UnicodeString* holder = nullptr;
      std::memcpy(&holder, slot + 1, sizeof holder);
      const UnicodeString value = holder ? *holder : UnicodeString();
      std::memcpy(buffer, value.c_str(), (value.size() + 1) * 2);
    } else {
      std::memcpy(buffer, slot + 1, size_t(field.DataSize()));
    }
    return true;
  }
  if (!c.GetFieldData(field.FieldNo - 1, buffer, record)) return false;
  if (!buffer) return true;
  switch (field.DataType) {
  case ftDate:
  case ftTime:
    break; // the day number and the milliseconds of the day are the same in both forms
  case ftDateTime: {
    TVDBTimeStamp ts;
    std::memcpy(&ts, buffer, 8);
    CheckTimeStamp(field, ts);
    const double ms = std::round((EngineTimeStampToDateTime(ts) + EngineDateDelta) * MSecsPerDayF);
    std::memcpy(buffer, &ms, 8);
    break;
  }
  default:
    break;
  }
  return true;
}

bool TVDBDataSet::FindFieldPlace(const TField& field, TFieldPlace& place) {
  // Only the types whose bytes GetFieldData hands over unchanged: integers and texts. Anything unusual (no
  // cursor, a field number out of range, a converted engine type) goes the copying way and its checks.
  switch (field.DataType) {
  case ftSmallint:
  case ftWord:
  case ftInteger:
  case ftAutoInc:
  case ftLargeint:
  case ftString:
  case ftFixedChar:
  case ftGuid:
  case ftWideString:
  case ftFixedWideChar:
    break;
  default:
    return false;
  }
  if (field.FieldKind != fkData || !FCursor || !Active()) return false;
  const TVDBCursor& c = *FCursor;
  if (field.FieldNo < 1 || field.FieldNo > c.VisibleFieldDefs.GetCount()) return false;
  const int32_t fieldNo = c.VisibleFieldDefs.GetDef(field.FieldNo - 1).FieldNumber;
  if (fieldNo < 0 || fieldNo >= c.FieldDefs.GetCount()) return false;
  const TVDBFieldDef& f = c.FieldDefs.GetDef(fieldNo);
  switch (f.AdvancedDataType) {
  case aftShortInt:
  case aftCardinal:
  case aftSingle:
  case aftExtended:
    return false;
  default:
    if (IsBlobAdvancedType(f.AdvancedDataType) || f.DataSize < 0) return false;
  }
  place.NullByte = fieldNo >> 3;
  place.NullMask = uint8_t(1u << (fieldNo & 7));
  place.Offset = f.BufferOffset;
  place.Size = f.DataSize;
  // An integer whose stored bytes are narrower than the type loads is read through the zero-extending copy.
  const int32_t loaded = field.DataType == ftSmallint || field.DataType == ftWord ? 2
                         : field.DataType == ftLargeint                           ? 8
                                                                                  : 4;
  if (f.DataSize >= loaded) {
    switch (field.DataType) {
    case ftSmallint:
      place.IntegerLoad = 1;
      break;
    case ftWord:
      place.IntegerLoad = 2;
      break;
    case ftInteger:
    case ftAutoInc:
      place.IntegerLoad = 3;
      break;
    case ftLargeint:
      place.IntegerLoad = 4;
      break;
    default:
      break;
    }
  }
  return true;
}

void TVDBDataSet::SetFieldData(TField& field, const void* buffer) {
  const TDataSetState s = State();
  if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter && s != dsNewValue &&
      s != dsInternalCalc)
    Raise(10007, u"Dataset not in edit or insert mode");
  if (s == dsSetKey && (field.FieldNo < 0 || (!FIndexFieldMap.empty() && !IsKeyField(field))))
    throw EVDBException::CreateNativeFmt(20019, u"Field %s is not in the current index", {field.DisplayName()});
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record) NilPointer(10051);
  if (field.FieldKind != fkData) {
    uint8_t* slot = record + GetCalcAreaOffset() + field.Offset;
    slot[0] = buffer ? 1 : 0;
    if (field.DataType == ftWideString) {
      UnicodeString* holder = nullptr;
      std::memcpy(&holder, slot + 1, sizeof holder);
      if (!holder) {
        holder = new UnicodeString;
        std::memcpy(slot + 1, &holder, sizeof holder);
      }
      *holder = buffer ? UnicodeString(static_cast<const char16_t*>(buffer)) : UnicodeString();
    } else if (buffer) {
      std::memcpy(slot + 1, buffer, size_t(field.DataSize()));
    }
  } else {
    TVDBCursor& c = Checked(10051);
    std::vector<uint8_t> engine;
    const void* source = buffer;
    if (buffer && field.DataType == ftDateTime) {
      engine.assign(16, 0);
      double ms;
      std::memcpy(&ms, buffer, 8);
      const TVDBTimeStamp ts = DateTimeToEngineTimeStamp(ms / MSecsPerDayF - EngineDateDelta);
      std::memcpy(engine.data(), &ts, 8);
      source = engine.data();
    }
    c.SetFieldData(field.FieldNo - 1, source, record);
  }
  if (s == dsSetKey) KeyFieldSet(field);
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue) FieldChanged(field);
}

void TVDBDataSet::DataConvert(TField& field, const void* source, void* dest, bool toNative) {
  if (field.DataType != ftTimeStamp) return TDataSet::DataConvert(field, source, dest, toNative);
  if (toNative) {
    TVDBTimeStamp ts;
    std::memcpy(&ts, source, 8);
    CheckTimeStamp(field, ts);
    const TSQLTimeStamp r = DateTimeToSQLTimeStamp(EngineTimeStampToDateTime(ts));
    std::memcpy(dest, &r, sizeof r);
  } else {
    TSQLTimeStamp r;
    std::memcpy(&r, source, sizeof r);
    const TVDBTimeStamp ts = DateTimeToEngineTimeStamp(SQLTimeStampToDateTime(r));
    std::memcpy(dest, &ts, 8);
  }
}

// ---- Filters --------------------------------------------------------------------------------------------------------

void TVDBDataSet::ApplyFilterText(const UnicodeString& text, TFilterOptions options) {
  if (Active()) {
    CheckBrowseMode();
    Checked(10266);
  }
  const UnicodeString oldText = Filter();
  const TFilterOptions oldOptions = FilterOptions();
  TDataSet::SetFilter(text);
  TDataSet::SetFilterOptions(options);
  if (Active() && Filtered()) {
    try {
      InstallFilter();
    } catch (...) {
      // The cursor kept its filter; text and options go back to the ones it still shows.
      TDataSet::SetFilter(oldText);
      TDataSet::SetFilterOptions(oldOptions);
      throw;
    }
    First();
  }
}

void TVDBDataSet::SetFiltered(bool value) {
  if (!Active()) return TDataSet::SetFiltered(value);
  CheckBrowseMode();
  Checked(10267);
  if (value != Filtered()) {
    // Stored only once the cursor took the change: a text that does not parse leaves the dataset unfiltered.
    if (value)
      InstallFilter();
    else
      RemoveFilter();
    TDataSet::SetFiltered(value);
  }
  if (value)
    First();
  else
    Refresh();
}

void TVDBDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active()) return TDataSet::SetOnFilterRecord(std::move(handler));
  Checked(10275);
  CheckBrowseMode();
  const bool changed = bool(handler) != bool(OnFilterRecord());
  TDataSet::SetOnFilterRecord(std::move(handler));
  if (changed) {
    if (Filtered())
      InstallFilter();
    else
      RemoveFilter();
  }
  if (Filtered()) First();
}

void TVDBDataSet::InstallFilter() {
  CursorPosChanged();
  TVDBCursor& c = Checked(10269);
  if (!Filter().empty())
    c.SetFilter(Filter(), (FilterOptions() & foCaseInsensitive) != 0, (FilterOptions() & foNoPartialCompare) == 0);
  else
    c.CancelFilter();
  if (OnFilterRecord()) {
    c.FilterCallback = [this](const uint8_t* buffer, void*) { return CallFilterHandler(buffer); };
    c.FilterCallbackData = this;
  } else {
    c.FilterCallback = nullptr;
    c.FilterCallbackData = nullptr;
  }
  c.ResetRecordBitmap();
}

void TVDBDataSet::RemoveFilter() {
  CursorPosChanged();
  TVDBCursor& c = Checked(10270);
  c.CancelFilter();
  if (!OnFilterRecord()) c.FilterCallback = nullptr;
}

bool TVDBDataSet::CallFilterHandler(const uint8_t* buffer) {
  if (!HasFilterHandler()) return true;
  bool accept = true; // a handler that says nothing keeps the record
  TDataSetState saved;
  SetTempState(dsFilter, const_cast<uint8_t*>(buffer), saved);
  try {
    OnFilterRecord()(*this, accept);
  } catch (const std::exception& e) {
    HandleException(e);
  }
  RestoreState(saved);
  return accept;
}

bool TVDBDataSet::FindRecord(bool restart, bool goForward) {
  CursorPosChanged();
  CheckBrowseMode();
  DoBeforeScroll();
  TVDBCursor& c = Checked(10268);
  UpdateCursorPos();
  const bool temporary = !Filtered();
  if (temporary) InstallFilter();
  TGetResult r = TGetResult::grError;
  uint8_t* scratch = c.AllocRecordBuffer();
  try {
    if (restart) {
      if (goForward)
        InternalFirst();
      else
        InternalLast();
    }
    r = GetRecord(scratch, goForward ? gmNext : gmPrior, false);
  } catch (...) {
    c.FreeRecordBuffer(scratch);
    if (temporary) RemoveFilter();
    throw;
  }
  c.FreeRecordBuffer(scratch);
  if (temporary) RemoveFilter();
  if (r != TGetResult::grOK) return false;
  Resync(true);
  DoAfterScroll();
  return true;
}

// ---- Locate and Lookup -----------------------------------------------------------------------------------------------

bool TVDBDataSet::LocateRecord(const UnicodeString& keyFields, const TVariant& keyValues, TLocateOptions options) {
  CursorPosChanged();
  if (!FCursor) Raise(10271, u"Cannot perform LOCATE on a closed dataset");
  CheckBrowseMode();
  TDataSetState saved;
  SetTempState(dsFilter, SpareBuffer(), saved);
  bool found = false;
  try {
    FCursor->RecordBuffer = SpareBuffer();
    found = FCursor->Locate(keyFields, keyValues, (options & loCaseInsensitive) != 0, (options & loPartialKey) != 0);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return found;
}

bool TVDBDataSet::Locate(const UnicodeString& keyFields, const TVariant& keyValues, TLocateOptions options) {
  DoBeforeScroll();
  if (!LocateRecord(keyFields, keyValues, options)) return false;
  // The cursor read the found record into the spare: it is finished as a fetch would and shown, not read
  // a second time.
  TVDBCursor& c = *FCursor;
  TRecordBuffer spare = SpareBuffer();
  std::memcpy(spare + c.RecordIDOffset, &c.CurrentRecordID.PageNo, 4);
  std::memcpy(spare + c.RecordIDOffset + 4, &c.CurrentRecordID.SlotNo, 2);
  spare[c.RecordIDOffset + 6] = bfCurrent;
  ClearCalcFields(spare);
  GetCalcFields(spare);
  ShowSpare();
  DoAfterScroll();
  return true;
}

TVariant TVDBDataSet::Lookup(const UnicodeString& keyFields, const TVariant& keyValues, const UnicodeString& resultFields) {
  if (!LocateRecord(keyFields, keyValues, 0)) return TVariant::Null();
  TDataSetState saved;
  SetTempState(dsCalcFields, SpareBuffer(), saved);
  TVariant result;
  try {
    // The spare holds the found record as the cursor read it; its record ID and calculated fields follow.
    TVDBCursor& c = *FCursor;
    std::memcpy(SpareBuffer() + c.RecordIDOffset, &c.CurrentRecordID.PageNo, 4);
    std::memcpy(SpareBuffer() + c.RecordIDOffset + 4, &c.CurrentRecordID.SlotNo, 2);
    ClearCalcFields(SpareBuffer());
    RestoreState(saved);
    GetCalcFields(SpareBuffer());
    SetTempState(dsCalcFields, SpareBuffer(), saved);
    result = FieldValues(resultFields);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return result;
}

// ---- Engine field values -----------------------------------------------------------------------------------------------

void TVDBDataSet::GetFieldValue(TVDBVariant& value, int32_t fieldIndex, bool visible) {
  TVDBCursor& c = Checked(10315);
  c.RecordBuffer = GetActiveRecordBuffer();
  const TVDBFieldDefs& defs = visible ? c.VisibleFieldDefs : c.FieldDefs;
  const TVDBFieldDef& def = defs.GetDef(fieldIndex);
  if (!IsBlobType(def.BaseDataType)) return c.GetFieldValue(value, fieldIndex, !visible);
  value.Clear(def.BaseDataType);
  // The dataset field of this engine field: by its number in the visible list.
  const int32_t visibleNo = visible ? fieldIndex : c.VisibleFieldDefs.IndexOfID(def.ObjectID);
  TField* field = nullptr;
  for (int32_t i = 0; i < FieldCount() && !field; ++i)
    if (Fields(i).FieldNo == visibleNo + 1) field = &Fields(i);
  if (!field) return;
  std::unique_ptr<TStream> s = CreateBlobStream(*field, bmRead);
  const int64_t size = s->GetSize();
  if (size <= 0) return;
  if (size > INT32_MAX - 2) throw EIntOverflow(SIntOverflow);
  s->Seek(0, soBeginning);
  uint8_t* block = value.ReserveData(int32_t(size), def.BaseDataType);
  try {
    s->ReadBuffer(block, size);
  } catch (...) {
    value.Clear(def.BaseDataType);
    throw;
  }
}

void TVDBDataSet::SetFieldValue(TVDBVariant& value, int32_t fieldIndex, bool visible) {
  TVDBCursor& c = Checked(10316);
  c.RecordBuffer = GetActiveRecordBuffer();
  const TVDBFieldDefs& defs = visible ? c.VisibleFieldDefs : c.FieldDefs;
  const TVDBFieldDef& def = defs.GetDef(fieldIndex);
  if (!IsBlobType(def.BaseDataType) || value.IsNull())
    return c.SetFieldValue(value, fieldIndex, c.RecordBuffer, !visible);
  const int32_t visibleNo = visible ? fieldIndex : c.VisibleFieldDefs.IndexOfID(def.ObjectID);
  TField* field = nullptr;
  for (int32_t i = 0; i < FieldCount() && !field; ++i)
    if (Fields(i).FieldNo == visibleNo + 1) field = &Fields(i);
  if (!field) return;
  std::unique_ptr<TStream> s = CreateBlobStream(*field, bmWrite);
  // Not the value's whole block: a text taken from a record's column would carry the column's padding; and
  // in the field's width, as a UNION's result column takes the texts of both its sides.
  std::string converted;
  const std::span<const uint8_t> bytes = value.StoredBytesAs(def.BaseDataType, converted);
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

bool TVDBDataSet::GetBlobPlace(int32_t fieldIndex, bool visible, TVDBLocalCursor*& cursor, int32_t& tableFieldNo,
                               bool& null, std::string& place) {
  auto* local = dynamic_cast<TVDBLocalCursor*>(FCursor);
  if (!local) return false;
  const TVDBFieldDefs& defs = visible ? local->VisibleFieldDefs : local->FieldDefs;
  if (fieldIndex < 0 || fieldIndex >= defs.GetCount()) return false;
  const TVDBFieldDef& def = defs.GetDef(fieldIndex);
  if (!IsBlobType(def.BaseDataType)) return false;
  tableFieldNo = visible ? def.FieldNumber : fieldIndex;
  if (tableFieldNo < 0 || tableFieldNo >= local->FieldDefs.GetCount()) return false;
  cursor = local;
  null = !local->StoredBlobPlace(tableFieldNo, GetActiveRecordBuffer(), place);
  return true;
}

void TVDBDataSet::CopyFieldValueTo(int32_t fieldNo, int32_t destFieldNo, TVDBDataSet* dest, bool visible) {
  TVDBCursor& c = Checked(10500);
  if (!dest) NilPointer(10503);
  if (!dest->FCursor) NilPointer(10504);
  c.RecordBuffer = GetActiveRecordBuffer();
  dest->FCursor->RecordBuffer = dest->GetActiveRecordBuffer();
  c.CopyFieldValue(fieldNo, !visible, destFieldNo, *dest->FCursor, false);
}

void TVDBDataSet::CopyFieldValueToCursor(int32_t fieldNo, int32_t destFieldNo, TVDBCursor& dest, bool visible,
                                         bool destByTableNumber) {
  TVDBCursor& c = Checked(10500);
  if (!dest.RecordBuffer) NilPointer(10504);
  c.RecordBuffer = GetActiveRecordBuffer();
  c.CopyFieldValue(fieldNo, !visible, destFieldNo, dest, destByTableNumber);
}

void TVDBDataSet::SetFilterExpression(TVDBExpression* expression, bool flag1, bool flag2) {
  Checked(10300).SetFilterExpression(expression, flag1, flag2);
}

void TVDBDataSet::SetProjection(const TVDBStringList& fieldNames, const TVDBStringList& displayNames) {
  CursorPosChanged();
  TVDBCursor& c = Checked(10320);
  c.SetProjection(fieldNames, displayNames);
  RecordLayoutChanged();
  c.ProjectionSet = true;
  FPendingCursor = &c;
  c.First();
  auto finish = [&] {
    c.ProjectionSet = false;
    FPendingCursor = nullptr;
  };
  try {
    Close();
    FPendingCursor = &c;
    FCursor = nullptr;
    if (FDatabase && FDatabase->EngineSession()) c.Session = FDatabase->EngineSession();
    Open();
  } catch (...) {
    try {
      Close();
      c.ProjectionSet = false;
      FPendingCursor = &c;
      Open();
    } catch (...) {
    }
    finish();
    throw;
  }
  finish();
}

// ---- BLOB streams ------------------------------------------------------------------------------------------------------

TVDBStream* TVDBDataSet::OpenBlob(TField& field, TBlobStreamMode mode) {
  TVDBCursor& c = Checked(10108);
  if (mode != bmRead && State() != dsEdit && State() != dsInsert) Raise(10111, u"Dataset not in edit or insert mode");
  const uint8_t engineMode = mode == bmRead ? bomRead : mode == bmWrite ? bomWrite : bomReadWrite;
  uint8_t* saved = c.RecordBuffer;
  TVDBStream* stream = nullptr;
  TRecordBuffer active = GetActiveRecordBuffer();
  try {
    c.RecordBuffer = active;
    if (active) {
      TCursorKeeper keep(c);
      c.CurrentRecordID = ReadRecordID(active + c.RecordIDOffset);
      c.AtBeginning = c.AtEnd = false;
      c.RecordBuffer = active;
      stream = c.OpenBlob(State() == dsInsert, State() == dsEdit, field.FieldNo - 1, engineMode, State() == dsBrowse);
    } else {
      stream = c.OpenBlob(true, false, field.FieldNo - 1, engineMode, false);
    }
  } catch (...) {
    c.RecordBuffer = saved;
    throw;
  }
  c.RecordBuffer = saved;
  return stream;
}

std::unique_ptr<TStream> TVDBDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (mode != bmRead && ReadOnly) Raise(10107, u"Dataset is in read only mode");
  // The stream belongs to the field's own dataset, which is nearly always this one.
  TVDBDataSet& owner = &field.DataSet == this ? *this : EngineDataSetOf(field);
  auto stream = std::make_unique<TVDBBLOBStream>(owner, field, mode);
  if (stream->HasEngineStream() || field.IsNull()) return stream;
  if (!FBlobRefresh) {
    FBlobRefresh = true;
    try {
      Refresh();
    } catch (...) {
      FBlobRefresh = false;
      throw;
    }
    FBlobRefresh = false;
    stream.reset();
    stream = std::make_unique<TVDBBLOBStream>(owner, field, mode);
    if (stream->HasEngineStream() || field.IsNull()) return stream;
  }
  throw EVDBException::CreateNativeFmt(10109, u"Cannot open BLOB field '%s'", {field.FieldName});
}

bool TVDBDataSet::BlobStreamCrc32(TStream& stream, uint32_t& crc32) {
  return static_cast<TVDBBLOBStream&>(stream).CheckedCrc32(crc32);
}

void TVDBDataSet::ReleaseBlob(TField& field, TVDBBLOBStream& stream) {
  CursorPosChanged();
  std::erase(FBlobStreams, &stream);
  TVDBCursor& c = Checked(10108);
  const bool written = stream.FEngine && stream.FEngine->Modified();
  const bool othersOpen = std::any_of(FBlobStreams.begin(), FBlobStreams.end(), [&](TVDBBLOBStream* s) {
    return s->FField->FieldNo == field.FieldNo && s->FEngine;
  });
  stream.FEngine = nullptr;
  // The cursor closes every engine stream of the field at once: keep the others' open unless the value
  // written must go back to the record now.
  if (othersOpen && !written) return;
  uint8_t* saved = c.RecordBuffer;
  c.RecordBuffer = GetActiveRecordBuffer();
  try {
    c.CloseBlob(field.FieldNo - 1);
  } catch (...) {
    c.RecordBuffer = saved;
    DetachBlobStreams(field.FieldNo);
    throw;
  }
  c.RecordBuffer = saved;
  DetachBlobStreams(field.FieldNo);
}

void TVDBDataSet::DetachBlobStreams(int32_t fieldNo) {
  for (TVDBBLOBStream* s : std::vector<TVDBBLOBStream*>(FBlobStreams)) {
    if (fieldNo != 0 && s->FField->FieldNo != fieldNo) continue;
    s->FEngine = nullptr;
    s->FDetached = true;
    s->FDataSet = nullptr;
    std::erase(FBlobStreams, s);
  }
}

TVDBBLOBStream::TVDBBLOBStream(TField& field, TBlobStreamMode mode)
    : TVDBBLOBStream(EngineDataSetOf(field), field, mode) {}

TVDBBLOBStream::TVDBBLOBStream(TVDBDataSet& dataSet, TField& field, TBlobStreamMode mode) {
  TVDBDataSet* ds = &dataSet;
  if (mode != bmRead && ds->ReadOnly) Raise(10106, u"Dataset is in read only mode");
  TField& own = ds->FieldByName(field.FieldName);
  FEngine = ds->OpenBlob(own, mode);
  if (!FEngine) return;
  SetBlockSize(FEngine->BlockSize());
  FField = &own;
  FDataSet = ds;
  ds->FBlobStreams.push_back(this);
  if (mode == bmWrite) Truncate();
}

TVDBBLOBStream::~TVDBBLOBStream() {
  if (!FDataSet) return;
  TVDBDataSet* ds = FDataSet;
  const bool modified = FEngine && FEngine->Modified();
  try {
    ds->ReleaseBlob(*FField, *this);
    if (modified) {
      FField->Modified = true;
      ds->FieldChanged(*FField);
    }
  } catch (const std::exception& e) {
    ds->HandleException(e);
  }
}

void TVDBBLOBStream::CheckAttached() const {
  if (FDetached) NilPointer(10108);
}

int64_t TVDBBLOBStream::Read(void* buffer, int64_t count) {
  CheckAttached();
  return FEngine ? FEngine->Read(buffer, count) : 0;
}

int64_t TVDBBLOBStream::Write(const void* buffer, int64_t count) {
  CheckAttached();
  if (!FEngine) return 0;
  const int64_t n = FEngine->Write(buffer, count);
  if (n > 0) FEngine->SetModified(true);
  return n;
}

bool TVDBBLOBStream::CheckedCrc32(uint32_t& crc) {
  CheckAttached();
  return FEngine && FEngine->CheckedCrc32(crc);
}

int64_t TVDBBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
  CheckAttached();
  return FEngine ? FEngine->Seek(offset, origin) : 0;
}

int64_t TVDBBLOBStream::GetSize() {
  CheckAttached();
  return FEngine ? FEngine->GetSize() : 0;
}

void TVDBBLOBStream::SetSize(int64_t newSize) {
  CheckAttached();
  if (!FEngine) return;
  FEngine->SetSize(newSize);
  if (FEngine->GetSize() == newSize) FEngine->SetModified(true);
}

// ---- Editing ------------------------------------------------------------------------------------------------------------

void TVDBDataSet::InternalInsert() {
  CursorPosChanged();
  if (!ReadOnly) Checked(10064).BeginInsert();
}

void TVDBDataSet::InternalEdit() {
  CursorPosChanged();
  if (ReadOnly) return;
  TVDBCursor& c = Checked(10065);
  TRecordBuffer active = ActiveBuffer();
  if (!active || IsEmpty()) NilPointer(10067);
  FreeOldValueBuffer();
  FOldValueBuffer = c.AllocRecordBuffer();
  std::memcpy(FOldValueBuffer, active, size_t(c.RecordLength));
  c.RecordBuffer = active;
  try {
    c.EditRecord();
    CheckEngineResult(c.ResultCode, c.ErrorText);
  } catch (...) {
    FreeOldValueBuffer();
    throw;
  }
}

void TVDBDataSet::InternalCancel() {
  CursorPosChanged();
  TVDBCursor& c = Checked(10066);
  FreeOldValueBuffer();
  c.RecordBuffer = GetActiveRecordBuffer();
  c.CancelRecord(State() == dsInsert);
  CheckEngineResult(c.ResultCode, c.ErrorText);
}

void TVDBDataSet::InternalPost() {
  CursorPosChanged();
  TDataSet::InternalPost();
  if (!Active()) Raise(10029, u"Dataset is not opened");
  if (State() != dsInsert && State() != dsEdit) Raise(10030, u"Dataset is not in insert or edit mode");
  if (ReadOnly) Raise(10032, u"Dataset is in read only mode");
  TVDBCursor& c = Checked(10048);
  const bool inserting = State() == dsInsert;
  c.RecordBuffer = GetActiveRecordBuffer();
  if (!inserting) c.OldRecordBuffer = FOldValueBuffer;
  try {
    c.PostRecord(inserting);
  } catch (...) {
    c.OldRecordBuffer = nullptr;
    throw;
  }
  c.OldRecordBuffer = nullptr;
  if (!inserting && c.ResultCode == 0) FreeOldValueBuffer();
  CheckEngineResult(c.ResultCode, c.ErrorText);
}

void TVDBDataSet::AppendRecordData(TRecordBuffer buffer, bool) {
  CursorPosChanged();
  if (!Active()) Raise(10075, u"Dataset is not opened");
  if (State() != dsInsert) Raise(10076, u"Dataset is not in insert or edit mode");
  if (ReadOnly) Raise(10077, u"Dataset is in read only mode");
  TVDBCursor& c = Checked(10078);
  if (!buffer) NilPointer(10078);
  c.RecordBuffer = buffer;
  c.PostRecord(true);
  CheckEngineResult(c.ResultCode, c.ErrorText);
}

void TVDBDataSet::InternalDelete() {
  CursorPosChanged();
  if (!Active()) Raise(10068, u"Dataset is not opened");
  if (ReadOnly) Raise(10069, u"Dataset is in read only mode");
  TVDBCursor& c = Checked(10070);
  TRecordBuffer active = IsEmpty() ? nullptr : ActiveBuffer();
  if (!active) NilPointer(10071);
  c.RecordBuffer = active;
  c.DeleteRecord();
  CheckEngineResult(c.ResultCode, c.ErrorText);
}

// ---- Provider support ----------------------------------------------------------------------------------------------------

bool TVDBDataSet::InTransaction() const { return FCursor && FCursor->Session && FCursor->Session->InTransaction; }

void TVDBDataSet::StartTransaction() {
  UseDatabase(10, true);
  try {
    FDatabase->StartTransaction();
  } catch (...) {
    UseDatabase(10, false);
    throw;
  }
}

void TVDBDataSet::EndTransaction(bool commit) {
  try {
    if (FDatabase) {
      if (commit)
        FDatabase->Commit(true);
      else
        FDatabase->Rollback();
    }
  } catch (...) {
    UseDatabase(10, false);
    throw;
  }
  UseDatabase(10, false);
}

void TVDBDataSet::PSReset() {
  if (!Active()) return;
  Close();
  Open();
}

bool TVDBDataSet::PSUpdateRecord(TUpdateKind updateKind, TDataSet& delta) {
  if (!OnUpdateRecord) return false;
  TUpdateAction action = uaFail;
  OnUpdateRecord(delta, updateKind, action);
  return action == uaApplied;
}

// ---- Record copy -----------------------------------------------------------------------------------------------------------

namespace {

UnicodeString TableNameOf(TDataSet* nameSource);

// The batches a copy writes its records in. Outside a transaction a disk table takes a batch's records
// under one write lock and writes their pages and its header once, at the batch's commit, instead of once
// per record. A batch ends when the pages it holds back reach the limit, so memory stays bounded whatever
// the rows carry; other sessions get the table between batches.
class TCopyBatches {
public:
  static constexpr int64_t PendingLimit = int64_t(8) << 20;

  explicit TCopyBatches(TVDBDataSet& dest) {
    TVDBCursor* c = dest.Cursor();
    if (c && c->KeepsBatches() && !dest.InTransaction()) FCursor = c;
  }
  ~TCopyBatches() { Rollback(); }
  TCopyBatches(const TCopyBatches&) = delete;
  TCopyBatches& operator=(const TCopyBatches&) = delete;

  bool IsOpen() const { return FOpen; }
  // Opens a batch; false when there is none to open or the write lock is not free now (the records then
  // take it one by one, waiting as they always do).
  bool Begin() {
    if (!FCursor || FOpen) return false;
    if (!FCursor->LockTable(4, 1, 0, true)) return false;
    try {
      FCursor->BeginBatch();
    } catch (...) {
      Unlock();
      throw;
    }
    FOpen = true;
    return true;
  }
  bool Full() const { return FOpen && FCursor->BatchPendingBytes() >= PendingLimit; }
  bool Broken() const { return FOpen && FCursor->BatchBroken; }
  void Commit() {
    if (!FOpen) return;
    FOpen = false;
    try {
      FCursor->CommitBatch();
    } catch (...) {
      Unlock();
      throw;
    }
    Unlock();
  }
  void Rollback() noexcept {
    if (!FOpen) return;
    FOpen = false;
    try {
      FCursor->RollbackBatch();
    } catch (...) {
    }
    Unlock();
  }
  // After a failure: what the batch holds is kept unless a failed record left its changes in it.
  void Finish() noexcept {
    if (Broken()) return Rollback();
    try {
      Commit();
    } catch (...) {
      // The failure that ends the copy is the one reported.
    }
  }

private:
  void Unlock() noexcept {
    try {
      FCursor->UnlockTable(4, true);
    } catch (...) {
    }
  }
  TVDBCursor* FCursor = nullptr; // the target's; null when its records are not batched
  bool FOpen = false;
};

// A field of the copy: where its value comes from and goes, and whether the engine copies it between the
// record buffers.
struct TCopiedField {
  TField* From = nullptr;
  TField* To = nullptr;
  bool Direct = false;
};

// Reads the field's value to its end, unpacking every block, and drops it.
void ReadThroughBlob(TDataSet& source, TField& field) {
  if (field.IsNull()) return;
  std::unique_ptr<TStream> value = source.CreateBlobStream(field, bmRead);
  if (!value) return;
  std::vector<uint8_t> chunk(64 * 1024);
  while (value->Read(chunk.data(), int64_t(chunk.size())) > 0) {
  }
}

// An index of a table opened for repair as a witness of its records: the key each leaf entry files its
// record under, by record. An index whose leaves do not hold their keys in order (or cannot be read) is
// damaged itself: the repair rebuilds it, and it witnesses nothing, so its damage costs no record.
struct TIndexWitness {
  bool Sound = false;
  std::map<std::pair<int32_t, uint16_t>, std::vector<uint8_t>> Keys;
  // The records the index speaks against (see TRecordWitnesses::Judge).
  std::set<std::pair<int32_t, uint16_t>> Against;
};

TIndexWitness ReadIndexWitness(TVDBTableData& table, TVDBBTreeRecordIndex& index, int32_t root, int32_t session) {
  if (root == -1 || !table.PageManager) return {};
  TVDBRecordKeyRef& keys = index.KeyRef();
  const auto keySize = size_t(keys.KeySize);
  TIndexWitness w;
  try {
    // The order of the leaves is checked on all the columns, whatever a search left the key reference set to.
    TVDBKeyCompareScope whole(keys, keys.GetPartCount());
    TVDBBTreeLeafWalker walker(*table.PageManager, keys, session);
    // A page named twice is a damaged tree.
    std::set<int32_t> seen;
    walker.OnPage = [&](int32_t pageNo, int32_t) {
      return seen.insert(pageNo).second ? TVDBBTreeStep::Read : TVDBBTreeStep::Stop;
    };
    std::vector<uint8_t> last;
    const bool read = walker.Walk(root, [&](TVDBBTreePage& leaf) {
      for (int32_t i = 0; i < leaf.GetEntryCount(); ++i) {
        const uint8_t* key = leaf.EntryKey(i);
        if (!last.empty() && keys.CompareKeys(last.data(), key, false, session, nullptr, nullptr) > 0) return false;
        last.assign(key, key + keySize);
        const TVDBRecordID id = GetRecordRef(leaf.EntryRef(i));
        if (!w.Keys.emplace(std::make_pair(id.PageNo, id.SlotNo), last).second) return false;
      }
      return true;
    });
    if (!read) return {};
  } catch (const std::exception&) {
    return {};
  }
  w.Sound = true;
  return w;
}

// The witnesses of the tables a copy reads, read once each. A record is judged by what the index files
// under its place and under its key, so that records whose pages were moved whole (two pages swapped, a
// page found off the table's page list) keep their rows, and the indexes of the copy are built anew from
// the records themselves.
class TRecordWitnesses {
public:
  const TIndexWitness& Of(TVDBTableData& table, TVDBBTreeRecordIndex& index, const TVDBIndexDef& def, int32_t session) {
    auto at = FRead.find(&index);
    if (at != FRead.end()) return at->second;
    TIndexWitness w = ReadIndexWitness(table, index, def.RootPage, session);
    if (w.Sound) Judge(table, index, def, session, w);
    return FRead.emplace(&index, std::move(w)).first->second;
  }

private:
  using TId = std::pair<int32_t, uint16_t>;

  // Every record the table delivers is matched with the index's entries: first each with the entry of its
  // own place whose key its values make; then each of the others with an entry left over of its key
  // (the record was moved, and the index still files it where it lay). What stays is damage when the index
  // files another key under the record's place (a changed value, or the bytes of another place read as the
  // record) or, in a unique index, when another record holds the key (a page copied over another); a
  // record the index merely lacks is one the index lost, and is kept.
  void Judge(TVDBTableData& table, TVDBBTreeRecordIndex& index, const TVDBIndexDef& def, int32_t session,
             TIndexWitness& w) {
    TVDBRecordKeyRef& keys = index.KeyRef();
    TVDBKeyCompareScope whole(keys, keys.GetPartCount());
    const auto keySize = size_t(keys.KeySize);
    std::vector<std::pair<TId, std::vector<uint8_t>>> records;
    if (table.RecordManager) {
      std::vector<uint8_t> buffer(size_t(std::max(table.GetRecordBufferSize(), 1)) + 1, 0);
      TVDBKeyBuffer key(keys.KeySize);
      try {
        table.RecordManager->ReadAllRecords(session, buffer.data(), [&](const TVDBRecordID& id) {
          keys.BuildKey(buffer.data(), key.Data());
          records.emplace_back(TId{id.PageNo, id.SlotNo}, std::vector<uint8_t>(key.Data(), key.Data() + keySize));
        });
      } catch (const std::exception&) {
        // As far as the read got: a record past the break is judged when the copy reaches it, if it does.
      }
    }
    auto less = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
      return keys.CompareKeys(a.data(), b.data(), false, session, nullptr, nullptr) < 0;
    };
    std::set<TId> exact;
    std::vector<const std::pair<TId, std::vector<uint8_t>>*> others;
    for (const auto& r : records) {
      auto entry = w.Keys.find(r.first);
      if (entry != w.Keys.end() && !less(r.second, entry->second) && !less(entry->second, r.second))
        exact.insert(r.first);
      else
        others.push_back(&r);
    }
    std::multimap<std::vector<uint8_t>, TId, decltype(less)> leftOver(less);
    std::set<std::vector<uint8_t>, decltype(less)> held(less);
    for (const auto& [id, key] : w.Keys) {
      if (exact.count(id))
        held.insert(key);
      else
        leftOver.emplace(key, id);
    }
    for (const auto* r : others) {
      if (auto entry = leftOver.find(r->second); entry != leftOver.end()) {
        leftOver.erase(entry);
        continue;
      }
      if (w.Keys.count(r->first) || (def.Unique && held.count(r->second))) w.Against.insert(r->first);
    }
  }

  std::map<const TVDBBTreeRecordIndex*, TIndexWitness> FRead;
};

// Whether the source's current record, in a table opened for repair (or in a database in repair mode),
// reads as a record of its table: every text ends within its field, and every sound index of the table
// files the record under the key its values make. A record that fails is damage (bits changed in it, or a
// page of another table or of another place read as its page): copied, it would put rows in the copy that
// the table never held.
bool RecordHoldsTogether(TVDBDataSet& source, TRecordWitnesses& witnesses, UnicodeString& why) {
  auto* cursor = dynamic_cast<TVDBLocalCursor*>(source.Cursor());
  if (!cursor || !cursor->TableData) return true;
  if (!cursor->RepairTable && !(cursor->Session && cursor->Session->GetRepairMode())) return true;
  TVDBTableData& table = *cursor->TableData;
  const TBookmark mark = source.GetBookmark();
  if (mark.size() < 6) return true;
  const TVDBRecordID id = ReadRecordID(mark.data());
  const int32_t session = cursor->GetSessionID();
  std::vector<uint8_t> buffer(size_t(std::max(table.GetRecordBufferSize(), 1)) + 1, 0);
  if (!table.ReadRecord(session, id, buffer.data())) {
    why = u"the record cannot be read";
    return false;
  }
  const TVDBFieldDefs& fields = *table.GetFieldDefs();
  for (int32_t f = 0; f < fields.GetCount(); ++f) {
    const TVDBFieldDef& field = fields.GetDef(f);
    if (buffer[size_t(f / 8)] & (1u << (f % 8))) continue; // null
    const uint8_t* value = buffer.data() + field.BufferOffset;
    const auto size = size_t(std::max(field.DataSize, 0));
    bool ends = true;
    switch (field.BaseDataType) {
    case bftFixedChar:
    case bftString:
      ends = std::memchr(value, 0, size) != nullptr;
      break;
    case bftFixedWideChar:
    case bftWideString:
      ends = false;
      for (size_t i = 0; i + 1 < size && !ends; i += 2) ends = value[i] == 0 && value[i + 1] == 0;
      break;
    default:
      break;
    }
    if (!ends) {
      why = Format(u"the text of field '%s' runs past its end", {field.GetName()});
      return false;
    }
  }
  if (!table.IndexManager) return true;
  TVDBBaseIndexManager& indexes = *table.IndexManager;
  for (int32_t i = 0; i < indexes.IndexDefs.GetCount(); ++i) {
    const TVDBIndexDef& def = indexes.IndexDefs.GetIndexDef(i);
    if (def.Temporary) continue;
    auto* index = dynamic_cast<TVDBBTreeRecordIndex*>(&indexes.GetIndex(def.ObjectID));
    if (!index) continue;
    const TIndexWitness& witness = witnesses.Of(table, *index, def, session);
    const bool filed = !witness.Sound || !witness.Against.count({id.PageNo, id.SlotNo});
    if (!filed) {
      why = Format(u"its values are not what the index '%s' files it under", {def.GetName()});
      return false;
    }
  }
  return true;
}

// The fields of the source's current record whose stored bytes the file does not hold whole (it ends
// inside the record), by their names; empty for a record the file holds whole, and outside a repair.
std::set<UnicodeString> FieldsPastTheEnd(TVDBDataSet& source) {
  auto* cursor = dynamic_cast<TVDBLocalCursor*>(source.Cursor());
  if (!cursor || !cursor->TableData) return {};
  if (!cursor->RepairTable && !(cursor->Session && cursor->Session->GetRepairMode())) return {};
  const TBookmark mark = source.GetBookmark();
  if (mark.size() < 6) return {};
  TVDBTableData& table = *cursor->TableData;
  const int64_t held = table.RecordBytesInFile(ReadRecordID(mark.data()));
  if (held < 0) return {};
  const TVDBFieldDefs& fields = *table.GetFieldDefs();
  // Without its whole null bitmap no field is known to hold a value or none.
  const int64_t bitmap = (fields.GetCount() + 7) / 8;
  std::set<UnicodeString> cut;
  for (int32_t f = 0; f < fields.GetCount(); ++f) {
    const TVDBFieldDef& field = fields.GetDef(f);
    if (held < bitmap || int64_t(field.StoredOffset) + field.StoredSize > held) cut.insert(field.GetName());
  }
  return cut;
}

} // namespace

bool FieldCopiesDirectly(TVDBDataSet& source, TField& from, TVDBDataSet& dest, TField& to) {
  TVDBCursor* s = source.Cursor();
  TVDBCursor* d = dest.Cursor();
  if (!s || !d || from.FieldKind != fkData || to.FieldKind != fkData || from.DataType != to.DataType) return false;
  // Wide text and fields with handlers keep the field's own assignment.
  if (from.DataType == ftWideString || from.DataType == ftWideMemo || to.ReadOnly || to.OnChange || to.OnValidate)
    return false;
  const int32_t a = from.FieldNo - 1, b = to.FieldNo - 1;
  if (a < 0 || b < 0 || a >= s->VisibleFieldDefs.GetCount() || b >= d->VisibleFieldDefs.GetCount()) return false;
  const TVDBFieldDef& x = s->VisibleFieldDefs.GetDef(a);
  const TVDBFieldDef& y = d->VisibleFieldDefs.GetDef(b);
  return x.BaseDataType == y.BaseDataType && x.DataSize == y.DataSize;
}

bool CopyDataSetRecords(TDataSet* nameSource, TDataSet& source, TVDBDataSet& dest, UnicodeString& errorText,
                        bool& doContinue, bool tolerant, bool matchByDefinitions, const TVDBProgressEvent& progress,
                        int32_t startPercent, int32_t endPercent) {
  bool result = true;
  // An engine source matches fields by definition and hands values over between the record buffers.
  auto* const engine = dynamic_cast<TVDBDataSet*>(&source);
  source.CheckBrowseMode();
  const UnicodeString table = TableNameOf(nameSource);
  int64_t n = 1;
  const int64_t count0 = source.RecordCount();
  const int64_t step = endPercent == startPercent ? 1 : count0 / (endPercent - startPercent) + 1;
  try {
    source.Refresh();
  } catch (...) {
  }
  const TBookmark mark = source.GetBookmark();
  auto back = [&] {
    try {
      if (!mark.empty()) source.GotoBookmark(mark);
    } catch (...) {
    }
  };
  // The field pairs are the same for every record.
  std::vector<TCopiedField> fields;
  for (int32_t i = 0; i < source.FieldDefs().Count(); ++i) {
    const TFieldDef& def = source.FieldDefs().Items(i);
    TCopiedField& f = fields.emplace_back();
    f.From = source.FieldCount() == source.FieldDefs().Count() ? &source.Fields(i) : source.FindField(def.Name);
    if (!f.From) continue;
    if (matchByDefinitions && engine) {
      const int32_t pos = f.From->FieldNo - 1;
      if (pos >= 0 && pos < engine->AdvFieldDefs.Count()) {
        const int32_t id = engine->AdvFieldDefs.Def(pos).FieldID;
        for (int32_t j = 0; j < engine->AdvFieldDefsCopy.Count() && !f.To; ++j)
          if (engine->AdvFieldDefsCopy.Def(j).FieldID == id && j < dest.FieldCount()) f.To = &dest.Fields(j);
      }
    }
    if (!f.To) f.To = dest.FindField(f.From->FieldName);
    f.Direct = f.To && engine && FieldCopiesDirectly(*engine, *f.From, dest, *f.To);
  }
  TCopyBatches batches(dest);
  TRecordWitnesses witnesses;
  // A record the disk had no room for is not a record the source lost: the copy ends there.
  const uint64_t writeFailures = FileWriteFailures();
  // Where the open batch began: a record that fails after touching the batch's pages takes the batch with
  // it, and its records are then copied again one by one, up to and including the failed one.
  struct {
    TBookmark Mark;
    int64_t N = 0;
    size_t TextLength = 0;
    bool Result = true;
  } batchStart;
  int64_t oneByOneThrough = 0;
  try {
    source.First();
    while (!source.Eof()) {
      if (n > oneByOneThrough && !batches.IsOpen() && batches.Begin()) {
        batchStart.Mark = source.GetBookmark();
        batchStart.N = n;
        batchStart.TextLength = errorText.size();
        batchStart.Result = result;
      }
      bool again = false;
      try {
        // A damaged record is left out whole, as one that could not be read at all is.
        UnicodeString damage;
        if (tolerant && engine && !RecordHoldsTogether(*engine, witnesses, damage))
          throw EVDBException::CreateNative(20323, damage);
        // Fields past the end of a file cut inside the record were never read: they become null, and a
        // required one leaves the row out, rather than keep the zeros that stand in for the bytes.
        const std::set<UnicodeString> cut = tolerant && engine ? FieldsPastTheEnd(*engine) : std::set<UnicodeString>();
        dest.Insert();
        for (const TCopiedField& f : fields) {
          if (!f.From) {
            const UnicodeString msg = Format(
                u"Field type is not supported by this version of the development tool. Table: %s, field: %s",
                {table, source.FieldDefs().Items(int32_t(&f - fields.data())).Name});
            result = false;
            errorText += msg + u"\r\n";
            if (!tolerant) throw EVDBException::CreateNative(10499, msg);
            continue;
          }
          if (!f.To) continue;
          try {
            if (cut.count(f.From->FieldName))
              throw Exception(u"the file ends inside the record, before the field's value: it could not be read");
            // A tolerant copy keeps only what a reader could read: a BLOB whose stream does not unpack is
            // lost (null), not carried over as it lies.
            if (f.Direct && tolerant && f.From->IsBlob()) ReadThroughBlob(source, *f.From);
            // Nor a date and time out of the type's range: the read refuses it.
            if (f.Direct && tolerant && (f.From->DataType == ftDateTime || f.From->DataType == ftTimeStamp))
              (void)f.From->AsDateTime();
            if (f.Direct)
              engine->CopyFieldValueTo(f.From->FieldNo - 1, f.To->FieldNo - 1, &dest, true);
            else
              CopyFieldValue(*f.From, *f.To);
          } catch (const Exception& e) {
            errorText += Format(u"Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due to error: %s\r\n",
                                {table, n, f.From->FieldName, e.Message()});
            try {
              f.To->Clear();
            } catch (...) {
            }
            result = false;
            if (!tolerant) throw;
          }
        }
        dest.Post();
      } catch (const Exception& e) {
        if (FileWriteFailures() != writeFailures) throw;
        if (batches.Broken()) {
          try {
            dest.Cancel();
          } catch (...) {
          }
          batches.Rollback();
          errorText.resize(batchStart.TextLength);
          result = batchStart.Result;
          oneByOneThrough = n;
          n = batchStart.N;
          source.GotoBookmark(batchStart.Mark);
          again = true;
        } else {
          if (dynamic_cast<const EVDBException*>(&e) && static_cast<const EVDBException&>(e).NativeError() == 10499 &&
              !tolerant)
            throw;
          errorText += Format(u"Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n",
                              {table, n, e.Message()}) + u"\r\n";
          try {
            dest.Cancel();
          } catch (...) {
          }
          result = false;
          if (!tolerant) throw;
        }
      }
      if (again) continue;
      ++n;
      if (batches.Full()) batches.Commit();
      bool moved = true;
      try {
        source.Next();
      } catch (...) {
        moved = false;
      }
      if (!moved) {
        // Jump over damaged records: every record up to the count is tried once, then the copy ends.
        const int64_t count = source.RecordCount();
        bool found = false;
        while (n <= count && !found) {
          try {
            source.SetRecNo(n);
            found = true;
          } catch (...) {
            errorText += Format(u"Error copying table \"%s\". Record #%d corrupted and skipped.\r\n", {table, n});
            ++n;
          }
        }
        if (!found) break;
      }
      const int64_t s = std::min<int64_t>(step, 30);
      if (s > 0 && (n - 2) % s == 0 && count0 > 0) {
        const double exact = double(n - 1) * double(endPercent - startPercent) / double(count0);
        const auto percent = int32_t(startPercent + std::nearbyint(exact));
        if (progress) progress(source, percent, doContinue);
        if (!doContinue) {
          errorText += u"Terminated by User.\r\n";
          result = false;
          break;
        }
      }
    }
    batches.Commit();
  } catch (...) {
    batches.Finish();
    back();
    throw;
  }
  back();
  return result;
}

namespace {

UnicodeString TableNameOf(TDataSet* nameSource) {
  if (auto* t = dynamic_cast<TVDBDataSet*>(nameSource)) {
    const UnicodeString name = t->TableNameForMessages();
    if (!name.empty()) return name;
  }
  return u"unknown";
}

} // namespace

} // namespace qzr
