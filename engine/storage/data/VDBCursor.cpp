// The engine cursor; see VDBCursor.h.
#include "engine/storage/data/VDBCursor.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/base/VDBVariant.h"
#include "engine/storage/data/VDBBaseEngineFields.h"
#include "engine/storage/data/VDBBaseSession.h"
#include "platform/Strings.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace qzr {

// Holds the part of a cursor that works without a table: access to fields in record buffers, the
// projection, ranges, the position and the buffer layout; most operations that need a table just
// throw. Fields are numbered in two ways, by place in FieldDefs or by place in VisibleFieldDefs,
// whose FieldNumber leads back to the first; null bits go by the first. SetRecordLayout has to run
// before buffers are allocated, since it sets their sizes. Changing a range resets the record
// bitmap.
TVDBCursor::TVDBCursor() : IndexPositionCache(std::make_unique<TVDBIndexPositionCache>()) {}

// RecordBuffer and the range keys are not freed here; they stay with whoever allocated them.
TVDBCursor::~TVDBCursor() {
  if (NavigationBuffer) MemoryManager().TryFreeMem(NavigationBuffer);
}

// -2 tells a cursor without a session from one whose session is not connected yet, which gives -1.
int32_t TVDBCursor::GetSessionID() const { return Session ? Session->SessionID : -2; }

// ---- The operations a bare cursor cannot carry out --------------------------------------------------------

namespace {

// Being noreturn, it lets the stubs below that have a result type end without a return statement.
[[noreturn]] void NoTable() { throw EVDBException::CreateNative(10260, u"Nil pointer occured"); }

// A set bit means null. Field 10 is found in byte 1, bit 2. The number is the place in FieldDefs,
// not in the projection.
bool NullBit(const uint8_t* buffer, int32_t tableFieldNo) { return (buffer[tableFieldNo / 8] >> (tableFieldNo % 8)) & 1; }

// The name as the definitions keep it (at most 255 characters).
UnicodeString KeptName(const UnicodeString& name) {
  // Passing the name through a real definition applies the very cut that storing it would, so
  // names can be compared in their final form.
  TVDBMetaObjectDef def;
  def.SetName(name);
  return def.GetName();
}

// The base name followed by the suffix, the base shortened so that the kept name still ends in the suffix:
// a numbered display name must differ from the names it was numbered against also when it is long.
UnicodeString WithSuffix(UnicodeString base, const UnicodeString& suffix) {
  while (!base.empty() && KeptName(base + suffix).size() < base.size() + suffix.size()) base.pop_back();
  // With the limit of 255, a base of 255 characters and the suffix "_1" lose two characters of the
  // base: 253 + 2 just fits. A short base is left whole.
  return base + suffix;
}

} // namespace

void TVDBCursor::CreateTable(TVDBFieldDefs&, TVDBIndexDefs&, TVDBConstraintDefs&) { NoTable(); }
void TVDBCursor::DeleteTable() { NoTable(); }
void TVDBCursor::EmptyTable() { NoTable(); }
void TVDBCursor::RenameTable(const UnicodeString&) { NoTable(); }
void TVDBCursor::LoadFieldDefs() { NoTable(); }
void TVDBCursor::OpenTable(TVDBFieldDefs&, TVDBIndexDefs&, TVDBConstraintDefs&) { NoTable(); }
// Returns quietly instead of throwing, as BeginInsert and FreeBlobs do, so it may be called when
// no table is open.
void TVDBCursor::CloseTable() {}
void TVDBCursor::Lock() { NoTable(); }
// The separate code tells a failed Unlock from the operations that share 10260; LockTable and
// UnlockTable have their own codes too.
void TVDBCursor::Unlock() { throw EVDBException::CreateNative(10261, u"Nil pointer occured"); }
bool TVDBCursor::LockTable(uint8_t, int32_t, int32_t, bool) {
  throw EVDBException::CreateNative(20221, u"Pointer is nil");
}
bool TVDBCursor::UnlockTable(uint8_t, bool) { throw EVDBException::CreateNative(20222, u"Pointer is nil"); }
void TVDBCursor::AddIndex(TVDBIndexDef&) { NoTable(); }
void TVDBCursor::DeleteIndex(const UnicodeString&) { NoTable(); }
void TVDBCursor::DeleteAllIndexes() { NoTable(); }
void TVDBCursor::CreateTemporaryIndex(TVDBStringList&, const TVDBStringList&, const TVDBStringList&, bool&,
                                      UnicodeString&, bool) {
  NoTable();
}
bool TVDBCursor::FindIndexForFields(TVDBStringList&, const TVDBStringList&, const TVDBStringList&) { NoTable(); }
void TVDBCursor::CopyFieldValue(int32_t, bool, int32_t, TVDBCursor&, bool) { NoTable(); }
void TVDBCursor::InitRecord(uint8_t*, bool) { NoTable(); }
int64_t TVDBCursor::GetRecordCount() { NoTable(); }
uint8_t TVDBCursor::GetRecord(uint8_t) { NoTable(); }
void TVDBCursor::SetRecNo(int64_t) { NoTable(); }
int64_t TVDBCursor::GetRecNo() { NoTable(); }
int32_t TVDBCursor::CompareBookmarks(const TVDBRecordID&, const TVDBRecordID&) { NoTable(); }
// Reads no record: only the flags change and CurrentRecordID keeps its value. While either flag is
// set, ShownRecordHere gives nothing.
void TVDBCursor::First() {
  AtBeginning = true;
  AtEnd = false;
}
void TVDBCursor::Last() {
  AtBeginning = false;
  AtEnd = true;
}
void TVDBCursor::BeginInsert() {}
void TVDBCursor::EditRecord() { NoTable(); }
void TVDBCursor::CancelRecord(bool) { NoTable(); }
void TVDBCursor::PostRecord(bool) { NoTable(); }
void TVDBCursor::DeleteRecord() { NoTable(); }
bool TVDBCursor::IsRecordFree() { NoTable(); }
void TVDBCursor::SetTemporaryIndex(TVDBStringList&, const TVDBStringList&, const TVDBStringList&) { NoTable(); }
void TVDBCursor::SetFilter(const UnicodeString&, bool, bool) { NoTable(); }
void TVDBCursor::CancelFilter() { NoTable(); }
bool TVDBCursor::Locate(const UnicodeString&, const TVariant&, bool, bool) { NoTable(); }
bool TVDBCursor::FindKey(uint8_t) { NoTable(); }
bool TVDBCursor::HasKey() { NoTable(); }
bool TVDBCursor::LocateByCondition(const UnicodeString&, uint8_t, const TVDBVariant&) { NoTable(); }
TVDBStream* TVDBCursor::OpenBlob(bool, bool, int32_t, uint8_t, bool) { NoTable(); }
void TVDBCursor::CloseBlob(int32_t) { NoTable(); }
void TVDBCursor::FreeBlobs(bool) {}
int64_t TVDBCursor::GetLastAutoinc(int32_t) { NoTable(); }
void TVDBCursor::BeginBatch() { NoTable(); }
void TVDBCursor::CommitBatch() { NoTable(); }
void TVDBCursor::RollbackBatch() { NoTable(); }
bool TVDBCursor::CheckConstraints(bool) { NoTable(); }

// ---- The cursor's own operations ------------------------------------------------------------------------

void TVDBCursor::RenameField(const UnicodeString& oldName, const UnicodeString& newName) {
  TVDBFieldDef* field = FieldDefs.EditField(oldName);
  if (!field) throw EVDBException::CreateNativeFmt(30345, u"Field '%s' not found", {oldName});
  // The new name is looked up as it will be stored, otherwise two long names that differ only past
  // the cut would pass as different and end up equal. Finding the field itself is no conflict, so
  // renaming it to its present name passes.
  const TVDBFieldDef* other = FieldDefs.FindField(KeptName(newName));
  if (other && other != field)
    throw EVDBException::CreateNativeFmt(30346, u"Cannot rename field '%s'. Field '%s' already exists",
                                         {oldName, newName});
  // Only the table's definition changes; a copy in VisibleFieldDefs keeps its name until the
  // projection is set again.
  field->SetName(newName);
}

TVDBIndexDefs& TVDBCursor::GetIndexDefs() { return IndexDefs; }

// The caller's pointer is cleared, so a second call with it does nothing.
void TVDBCursor::FreeRecordBuffer(uint8_t*& buffer) {
  if (buffer) MemoryManager().FreeAndNillMem(buffer);
  buffer = nullptr;
}

// ---- Helpers ----------------------------------------------------------------------------------------------

void TVDBCursor::CheckFieldNumber(int32_t code, int32_t fieldNo, int32_t count) {
  // Each caller passes its own code, so the error shows which operation got the bad number. With a
  // count of 0 every number is refused.
  if (fieldNo < 0 || fieldNo >= count)
    throw EVDBException::CreateNativeFmt(code, u"Invalid field number - FieldNo = %d, FieldCount = %d",
                                         {fieldNo, count});
}


void TVDBCursor::SetIndexName(const UnicodeString& name) {
  IndexName = name;
  const TVDBMetaObjectDef* def = name.empty() ? nullptr : IndexDefs.FindByName(name);
  // An unknown name raises no error: it stays in IndexName, but the ID becomes -1 as for no index,
  // which means physical order.
  IndexID = def ? def->ObjectID : -1;
}

bool TVDBCursor::GetFieldData(int32_t fieldNo, void* dest, const uint8_t* buffer) const {
  CheckFieldNumber(10005, fieldNo, VisibleFieldDefs.GetCount());
  // Turns the projection's number into the table's. With table fields ID, Name, Total shown as
  // Total, ID, number 0 becomes 2.
  return GetRecordFieldData(VisibleFieldDefs.GetDef(fieldNo).FieldNumber, FieldDefs, dest, buffer);
}

void TVDBCursor::SetFieldData(int32_t fieldNo, const void* source, uint8_t* buffer) const {
  CheckFieldNumber(10006, fieldNo, VisibleFieldDefs.GetCount());
  SetRecordFieldData(VisibleFieldDefs.GetDef(fieldNo).FieldNumber, FieldDefs, source, buffer);
}

// Clears the bytes of text fields that carry no meaning, so that equal texts also have equal
// bytes: "AB", a terminator and two leftover bytes become "AB" and three zeros. A null text is
// zeroed whole, a text that fills its field without a terminator stays as it is, and fields of
// other types are not touched.
void TVDBCursor::NormalizeRecordBuffer(uint8_t* buffer) const {
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) {
    const TVDBFieldDef& f = FieldDefs.GetDef(i);
    const uint8_t t = f.BaseDataType;
    const bool narrow = t == bftFixedChar || t == bftString;
    if (!narrow && !IsWideStringType(t)) continue;
    uint8_t* data = buffer + f.BufferOffset;
    const size_t size = size_t(std::max(f.DataSize, 0));
    if (NullBit(buffer, i)) {
      std::memset(data, 0, size);
      continue;
    }
    // Wide text is walked in two-byte units, because a single zero byte is ordinary there: "A" is
    // stored as 41 00. Only a unit with both bytes zero ends the text.
    const size_t step = narrow ? 1 : 2;
    for (size_t at = 0; at + step <= size; at += step) {
      if (data[at] == 0 && (narrow || data[at + 1] == 0)) {
        std::memset(data + at, 0, size - at);
        break;
      }
    }
  }
}

void TVDBCursor::GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool byTableNumber) const {
  const TVDBFieldDef* def;
  int32_t tableNo;
  if (byTableNumber) {
    CheckFieldNumber(20191, fieldNo, FieldDefs.GetCount());
    def = &FieldDefs.GetDef(fieldNo);
    tableNo = fieldNo;
  } else {
    CheckFieldNumber(10317, fieldNo, VisibleFieldDefs.GetCount());
    def = &VisibleFieldDefs.GetDef(fieldNo);
    tableNo = def->FieldNumber;
  }
  // Tested after the field number, so a bad number is reported as such even when there is no
  // record buffer.
  if (!RecordBuffer) NoTable();
  if (NullBit(RecordBuffer, tableNo)) {
    value.SetNull();
    return;
  }
  // For a projected field the offset and size come from the visible copy, so after the table's
  // fields are laid out anew the projection has to be set again before values are read.
  value.SetData(RecordBuffer + def->BufferOffset, def->DataSize, true, def->BaseDataType);
}

void TVDBCursor::SetFieldValue(TVDBVariant& value, int32_t fieldNo, uint8_t* buffer, bool byTableNumber) const {
  // No buffer given means the current record.
  if (!buffer) buffer = RecordBuffer;
  const TVDBFieldDef* def;
  int32_t tableNo;
  if (byTableNumber) {
    CheckFieldNumber(20192, fieldNo, FieldDefs.GetCount());
    def = &FieldDefs.GetDef(fieldNo);
    tableNo = fieldNo;
  } else {
    CheckFieldNumber(20193, fieldNo, VisibleFieldDefs.GetCount());
    def = &VisibleFieldDefs.GetDef(fieldNo);
    tableNo = def->FieldNumber;
  }
  if (!buffer) NoTable();
  if (value.IsNull()) {
    // Only the bit is set; the old data bytes stay in the field, so readers must test the bit
    // before they use the data.
    SetNullBit(buffer, tableNo, true);
    return;
  }
  // This converts the caller's own variant, which holds the field's type afterwards.
  value.CastTo(def->BaseDataType);
  // GetData checks the size before it copies, so a value that does not fit leaves the field untouched.
  value.GetData(buffer + def->BufferOffset, def->DataSize);
  // Cleared last, so an exception from the conversion or the copy leaves the field's null state as
  // it was.
  SetNullBit(buffer, tableNo, false);
}

// The size is read at the time of the call; a buffer allocated before SetRecordLayout raised it is
// too short for the new layout. At least one byte is requested, even with no layout set.
uint8_t* TVDBCursor::AllocRecordBuffer() {
  return static_cast<uint8_t*>(MemoryManager().AllocMem(std::max(RecordBufferSize, 1)));
}

uint8_t* TVDBCursor::AllocKeyBuffer() {
  return static_cast<uint8_t*>(MemoryManager().AllocMem(std::max(KeyBufferSize, 1)));
}

void TVDBCursor::InitKeyBuffer(uint8_t* buffer) {
  // Zeroing has to come first, as it would wipe what InitRecord writes. The buffer must hold
  // KeyBufferSize bytes.
  std::memset(buffer, 0, size_t(std::max(KeyBufferSize, 0)));
  InitRecord(buffer, false);
}

void TVDBCursor::ResetRecordBitmap() {
  if (RecordBitmap) RecordBitmap->Reset();
}

void TVDBCursor::SetProjection(const TVDBStringList& fieldNames, const TVDBStringList& displayNames) {
  if (fieldNames.size() != displayNames.size())
    throw EVDBException::CreateNativeFmt(10321, u"Error - different list lengths. L1 = %d, L2 = %d",
                                         {int32_t(fieldNames.size()), int32_t(displayNames.size())});
  if (fieldNames.empty())
    throw EVDBException::CreateNative(10322, u"No fields were specified while setting projection");
  // The list checks come before this, so lists that are empty or of different lengths throw with
  // the former projection still in place.
  LocateExpression.reset();
  VisibleFieldDefs.Clear();
  VisibleFieldDefs.Reserve(int32_t(fieldNames.size()));
  // Names are looked up in sets rather than by scanning the lists, and a display name repeated goes on
  // numbering from where its last copy stopped (names are only added, so no smaller number has come free):
  // a projection of thousands of columns, or of one column named thousands of times, costs one pass.
  const std::unordered_map<UnicodeString, int32_t> fields = FieldDefs.NameIndex();
  std::unordered_set<UnicodeString> visible;
  std::unordered_map<UnicodeString, size_t> nextNumber;
  for (size_t i = 0; i < fieldNames.size(); ++i) {
    const auto found = fields.find(TVDBMetaObjectDefs::NameKey(fieldNames[i]));
    if (found == fields.end()) throw EVDBException::CreateNativeFmt(10323, u"Cannot find field %s", {fieldNames[i]});
    const int32_t at = found->second;
    TVDBFieldDef& copy = VisibleFieldDefs.AddFieldDef();
    copy.Assign(FieldDefs.GetDef(at));
    // Set after Assign, which would overwrite it. This is the place in FieldDefs that the field
    // access methods use for the null bit.
    copy.FieldNumber = at;
    if (!displayNames[i].empty()) {
      copy.Name.clear();
      // Starts at 0, the plain name, and is a reference, so the next copy of the name goes on from
      // here. "A" given three times becomes A, A_1 and A_2: the third round finds A_1 taken and
      // moves on to 2.
      size_t& n = nextNumber[TVDBMetaObjectDefs::NameKey(displayNames[i])];
      UnicodeString candidate;
      // The bound suffices: n runs over one more candidate than there are columns, and fewer names
      // than columns are taken so far, so a free one turns up.
      for (; n <= fieldNames.size(); ++n) {
        candidate = n == 0 ? displayNames[i] : WithSuffix(displayNames[i], u"_" + IntToStr(int64_t(n)));
        if (!visible.count(TVDBMetaObjectDefs::NameKey(KeptName(candidate)))) break;
      }
      copy.SetName(candidate);
    }
    // Names kept from the table, where the display name is empty, are not numbered themselves, but
    // they are entered too so that later display names avoid them.
    visible.insert(TVDBMetaObjectDefs::NameKey(copy.GetName()));
  }
}

// Drops the pointers without freeing the keys. The field counts and exclusive flags keep their
// last values until the next SetRange.
void TVDBCursor::CancelRange() {
  RangeStartKey = nullptr;
  RangeEndKey = nullptr;
  ResetRecordBitmap();
}

void TVDBCursor::SetRange(uint8_t* startKey, uint8_t* endKey, int32_t startFieldCount, int32_t endFieldCount,
                          bool startExclusive, bool endExclusive) {
  // The keys are not copied: both buffers must stay allocated and unchanged in place for as long
  // as the range is set.
  RangeStartKey = startKey;
  RangeEndKey = endKey;
  RangeStartFieldCount = startFieldCount;
  RangeEndFieldCount = endFieldCount;
  RangeStartExclusive = startExclusive;
  RangeEndExclusive = endExclusive;
  // The bitmap depends on the range, so what it gathered for the former one no longer holds.
  ResetRecordBitmap();
}

void TVDBCursor::SetFilterExpression(TVDBExpression* expression, bool flag1, bool flag2) {
  SecondFilter = expression;
  // Null takes the second filter away and binds nothing.
  if (expression) expression->BindToCursor(*this, flag1, flag2);
}

bool TVDBCursor::UsesRecordBitmap() const { return HasFilter() || HasRange() || HasIndexFieldCount(); }

// With dataEnd 100 the record ID starts at 100, a key buffer ends six bytes later at 106, the
// record is 107 bytes long, and the caller's own area starts at 107.
void TVDBCursor::SetRecordLayout(int32_t firstFieldOffset, int32_t dataEnd) {
  FirstFieldOffset = firstFieldOffset;
  DataEnd = dataEnd;
  RecordIDOffset = dataEnd;
  KeyBufferSize = dataEnd + 6;
  RecordLength = dataEnd + 7;
  CallerAreaOffset = dataEnd + 7;
  // Only ever raised, so a larger size set beforehand, with room for the caller's area, is kept.
  if (RecordBufferSize < RecordLength) RecordBufferSize = RecordLength;
}

// Puts back the place only; RecordBuffer is not read again and may still hold another record.
void TVDBCursor::RestorePosition(const TVDBCursorPosition& position) {
  AtBeginning = position.AtBeginning;
  AtEnd = position.AtEnd;
  CurrentRecordID = position.CurrentRecordID;
}

void TVDBCursor::KeepShownRecord() {
  // Only a step in index order goes on from the record shown; in physical order the record's ID marks the
  // place, and a copy of a wide record would only double what a posted row costs.
  if (!RecordBuffer || DataEnd <= 0 || IndexID == -1) {
    // An empty copy fails the size test in ShownRecordHere, so a stale record cannot be taken for
    // the current one.
    ShownRecord.clear();
    return;
  }
  // Copied because RecordBuffer is reused; only the null bitmap and the fields are taken, not the
  // record ID behind them.
  ShownRecord.assign(RecordBuffer, RecordBuffer + DataEnd);
  ShownRecordID = CurrentRecordID;
}

const uint8_t* TVDBCursor::ShownRecordHere() const {
  // A record kept before the table's fields changed has another layout.
  if (AtBeginning || AtEnd || DataEnd <= 0 || ShownRecord.size() != size_t(DataEnd) ||
      !(ShownRecordID == CurrentRecordID))
    return nullptr;
  // Points into the kept copy, so it is good only until the next KeepShownRecord.
  return ShownRecord.data();
}

void TVDBCursor::CreateRecordBitmap(TVDBRecordBitmapSource& table) {
  // Replaces any earlier bitmap along with its contents. Until this has run, ResetRecordBitmap has
  // nothing to do.
  RecordBitmap = std::make_unique<TVDBRecordBitmap>(&table);
}

} // namespace qzr
