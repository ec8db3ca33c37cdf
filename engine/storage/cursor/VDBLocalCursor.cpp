// The local cursor; see VDBLocalCursor.h.
#include "engine/storage/cursor/VDBLocalCursor.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariant.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/data/VDBBaseSession.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/stream/VDBLocalBLOBStream.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

namespace qzr {

namespace {

// The code passed in tells the failing checks apart, since the text is the same for each of them.
// Being [[noreturn]], it lets callers use the pointer after the check without an else branch.
[[noreturn]] void NilPointer(int32_t code) { throw EVDBException::CreateNative(code, u"Nil pointer occured"); }

// Holds the database's re-entrant lock for a scope.
class TDatabaseLock {
public:
  // If Lock throws here, construction fails and the destructor does not run, so no Unlock is made
  // for a lock that was not obtained.
  explicit TDatabaseLock(TVDBDatabaseData& db) : FDb(db) { FDb.Lock(); }
  ~TDatabaseLock() { FDb.Unlock(); }
  TDatabaseLock(const TDatabaseLock&) = delete;
  TDatabaseLock& operator=(const TDatabaseLock&) = delete;

private:
  TVDBDatabaseData& FDb;
};

// Folds a to z only and leaves other characters as they are: "Kundé1" becomes "KUNDé1".
// RenameTable compares names through it to recognise a change that affects letter case alone.
UnicodeString AsciiUpper(const UnicodeString& s) {
  UnicodeString out = s;
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return out;
}

} // namespace

// CloseTable rethrows an error of the table's own close only after it has reset the cursor, so
// swallowing that error here leaves no half-closed state behind.
TVDBLocalCursor::~TVDBLocalCursor() {
  try {
    CloseTable();
  } catch (...) {
    // A destructor must not throw; the table layer has already dropped the cursor from its list.
  }
}

// Asks the session again on each call instead of relying on the stored pointer. After a disconnect
// the pointer becomes null and error 20151 is raised, so work does not go on with a database that
// the session has left.
TVDBDatabaseData& TVDBLocalCursor::FetchDatabaseData() {
  DatabaseData = Session ? Session->ConnectedDatabaseData() : nullptr;
  if (!DatabaseData) throw EVDBException::CreateNative(20151, u"Pointer is nil");
  return *DatabaseData;
}

// The gate for methods that need a table. It tests TableData and not TableOpen, because the
// opening steps, LoadFieldDefs among them, already need the table while TableOpen is still false.
TVDBTableData& TVDBLocalCursor::OpenTableData() const {
  if (!TableData) NilPointer(10260);
  return *TableData;
}

template <class Work> void TVDBLocalCursor::TableLevel(Work work) {
  // The frame of the table-level operations: the database lock is held from before the first close
  // until after the last one, and the work starts and ends with the cursor closed. CloseTable
  // takes the same lock again inside it, which works because that lock is re-entrant. The work
  // sets TableData itself, so the closing call has something to close.
  TVDBDatabaseData& db = FetchDatabaseData();
  TDatabaseLock lock(db);
  CloseTable();
  try {
    work(db);
  } catch (...) {
    // The work may have failed with TableData already set; closing here keeps the cursor from
    // holding on to that table. The work's own error goes on to the caller unless this close
    // raises another one.
    CloseTable();
    throw;
  }
  CloseTable();
}

// ---- Table-level operations -------------------------------------------------------------------------------

void TVDBLocalCursor::DropTable(TVDBDatabaseData& db) {
  TableData = &db.GetTableData(TableName);
  // The session's objects are keyed by the ObjectID of each field, so they are removed while the
  // table and its field definitions can still be read.
  if (TableData->FieldManager && Session) {
    const TVDBFieldDefs& fields = TableData->FieldManager->FieldDefs;
    for (int32_t i = 0; i < fields.GetCount(); ++i) Session->DeleteNamedObject(fields.GetDef(i).ObjectID);
  }
  // The local copy keeps the table reachable for the DeleteTable call after TableData has been
  // cleared.
  TVDBTableData* table = TableData;
  // A MEMORY or TEMP table frees itself once it is dropped, so the cursor must not close it afterwards.
  if (!table->IsDiskTable()) TableData = nullptr;
  table->DeleteTable(this, false);
}

// Makes the table, replacing one of the same name if there is one. For a table T the replacement
// runs in four steps: create under a generated name starting with NEW_T_, rename T to one starting
// with OLD_T_, rename the new table to T, and drop the old one. Each step has its own undo, and
// TableName goes back to T after each.
void TVDBLocalCursor::CreateTable(TVDBFieldDefs& fields, TVDBIndexDefs& indexes, TVDBConstraintDefs& constraints) {
  TableLevel([&](TVDBDatabaseData& db) {
    // A table that cannot be made must not cost the one it would replace.
    db.CheckTableFits(fields, indexes);
    // With no table of that name there is nothing to protect, so the table is made directly under
    // its final name.
    if (!db.TableExists(TableName)) {
      TableData = &db.GetTableData(TableName);
      TableData->CreateTable(this, fields, indexes, constraints);
      return;
    }
    // The table it replaces goes only once the new one stands: the new one is made under a name of its
    // own, and only then do the two change names. Whatever fails on the way, a table keeps the name.
    const UnicodeString name = TableName;
    // A table another dataset has open cannot be replaced; refused before anything is made.
    db.GetTableData(name).CheckDeletable();
    const UnicodeString fresh = MakeUniqueName(u"NEW_" + name + u"_");
    const UnicodeString old = MakeUniqueName(u"OLD_" + name + u"_");
    // Borrows TableName for the table being renamed, closes the cursor and puts the name back. If
    // RenameTable throws, TableName still holds the borrowed name, so each handler below resets it
    // before doing anything else.
    auto rename = [&](const UnicodeString& from, const UnicodeString& to) {
      TableName = from;
      TableData = &db.GetTableData(from);
      TableData->RenameTable(to, this);
      CloseTable();
      TableName = name;
    };
    // Used while another error is on its way out, so it lets none of its own escape. It checks for
    // the table first, because the failed step may not have got as far as making it.
    auto dropQuietly = [&](const UnicodeString& which) noexcept {
      try {
        CloseTable();
        if (db.TableExists(which)) {
          TableName = which;
          DropTable(db);
          CloseTable();
        }
      } catch (...) {
        // Left under its generated name; the table under the starting name is what matters.
      }
      TableName = name;
    };
    // Step one touches only the generated name. A failure here removes the partial new table and
    // leaves the existing one under its name.
    try {
      TableName = fresh;
      TableData = &db.GetTableData(fresh);
      TableData->CreateTable(this, fields, indexes, constraints);
      CloseTable();
      TableName = name;
    } catch (...) {
      dropQuietly(fresh);
      throw;
    }
    // Step two frees the final name. If it fails, the new table is dropped and the caller gets the
    // rename's error.
    try {
      rename(name, old);
    } catch (...) {
      TableName = name;
      dropQuietly(fresh);
      throw;
    }
    try {
      rename(fresh, name);
    } catch (...) {
      TableName = name;
      try {
        CloseTable();
        // At this point the old table bears its OLD_ name. It gets its name back unless some table
        // already has that name, which would make the rename collide. An error of this attempt is
        // swallowed so that the caller sees the one that started it.
        if (!db.TableExists(name)) rename(old, name);
      } catch (...) {
      }
      TableName = name;
      dropQuietly(fresh);
      throw;
    }
    // The replaced table goes last, after the new one has its final name. A failure to drop it
    // does not fail the creation.
    dropQuietly(old);
  });
}

void TVDBLocalCursor::DeleteTable() {
  TableLevel([&](TVDBDatabaseData& db) {
    // The check runs under the database lock held by TableLevel, so another holder of that lock
    // cannot remove the table between the check and the drop.
    if (!db.TableExists(TableName))
      throw EVDBException::CreateNativeFmt(20132, u"Table '%s' not found", {TableName});
    DropTable(db);
  });
}

void TVDBLocalCursor::EmptyTable() {
  TableLevel([&](TVDBDatabaseData& db) {
    if (!db.TableExists(TableName))
      throw EVDBException::CreateNativeFmt(20133, u"Table '%s' not found", {TableName});
    TableData = &db.GetTableData(TableName);
    TableData->EmptyTable(this);
  });
}

// Asks in advance what CreateTable asks before it replaces a table, and passes when there is no
// such table. It goes through TableLevel, so this cursor is closed first and does not count as a
// user of the table; it is still closed when the call returns.
void TVDBLocalCursor::CheckReplaceable() {
  TableLevel([&](TVDBDatabaseData& db) {
    if (db.TableExists(TableName)) db.GetTableData(TableName).CheckDeletable();
  });
}

void TVDBLocalCursor::RenameTable(const UnicodeString& newName) {
  TableLevel([&](TVDBDatabaseData& db) {
    if (!db.TableExists(TableName))
      throw EVDBException::CreateNativeFmt(20134, u"Table '%s' not found", {TableName});
    // Names that differ only in ASCII case count as the same table, so "Orders" can become
    // "ORDERS" although a lookup may find it already there. "Orders" to "Items" is refused when
    // Items exists.
    if (AsciiUpper(newName) != AsciiUpper(TableName) && db.TableExists(newName))
      throw EVDBException::CreateNativeFmt(30451, u"Table %s already exists", {newName});
    // An exact match passes the check above, because the folded names are equal, and is refused
    // here instead.
    if (newName == TableName)
      throw EVDBException::CreateNativeFmt(30452, u"Cannot rename table '%s' into itself", {newName});
    TableData = &db.GetTableData(TableName);
    TableData->RenameTable(newName, this);
  });
  // Reached only when the rename and the closing both succeeded; after an error the cursor keeps
  // the old name.
  TableName = newName;
}

// ---- Opening and closing ----------------------------------------------------------------------------------

void TVDBLocalCursor::OpenTable(TVDBFieldDefs& fields, TVDBIndexDefs& indexes, TVDBConstraintDefs& constraints) {
  // A second call on an open cursor does nothing, so its position, filter and copied definitions
  // stay as they are.
  if (TableOpen) return;
  TVDBDatabaseData& db = FetchDatabaseData();
  TDatabaseLock lock(db);
  TVDBTableData* table = db.FindTableData(TableName);
  if (!table) {
    // A MEMORY or TEMP table that is not registered has nothing to be opened from. In design mode
    // it is made from the definitions passed in, which are used in this case alone, and CloseTable
    // deletes it again; otherwise the open fails. For a disk table only the table object is made
    // here, and OpenTable below does the rest.
    if (InMemory || Temporary) {
      if (!DesignMode)
        throw EVDBException::CreateNativeFmt(10028, u"Table not found, table name = %s", {TableName});
      table = &db.CreateTableData(TableName);
      table->CreateTable(this, fields, indexes, constraints);
    } else {
      table = &db.CreateTableData(TableName);
    }
  }
  table->Repair = RepairTable;
  table->OpenTable(*this);
  // Set after the table's open has succeeded. Had it been set earlier, a failed open would leave
  // the cursor closing a table that it had not opened.
  TableData = table;
  First();
  IndexDefs.Clear();
  if (TableData->IndexManager) IndexDefs.Assign(TableData->IndexManager->IndexDefs);
  CreateRecordBitmap(*TableData);
  // Last, so that an error in the steps above leaves TableOpen false. TableData is set by then, so
  // CloseTable can still undo the open.
  TableOpen = true;
}

// Opens the cursor on a table object the caller already has, without a lookup by TableName or the
// creation that OpenTable may do. It follows the same order: the table's open first, then
// TableData, and TableOpen at the end.
void TVDBLocalCursor::OpenOnTableData(TVDBTableData& tableData) {
  TVDBDatabaseData& db = FetchDatabaseData();
  TDatabaseLock lock(db);
  tableData.OpenTable(*this);
  TableData = &tableData;
  First();
  IndexDefs.Clear();
  if (TableData->IndexManager) IndexDefs.Assign(TableData->IndexManager->IndexDefs);
  LoadFieldDefs();
  CreateRecordBitmap(*TableData);
  TableOpen = true;
}

void TVDBLocalCursor::LoadFieldDefs() {
  TVDBTableData& table = OpenTableData();
  // A kept search expression was built against the former field definitions, so it goes before
  // they are replaced.
  LocateExpression.reset();
  FieldDefs.Clear();
  if (table.FieldManager) FieldDefs.Assign(table.FieldManager->FieldDefs);
  FieldDefs.CalculateOffsets();
  const int32_t count = FieldDefs.GetCount();
  FieldDefs.NumberFields();
  int32_t firstFieldOffset = 0, dataEnd = 0;
  if (count > 0) {
    // The record's data runs from the first field's offset to the end of the last field. With a
    // first field at offset 2 and a last one at offset 40 of size 8, the range is 2 to 48. A table
    // without fields gives 0 and 0, and GetDef is not asked for a field that does not exist.
    firstFieldOffset = FieldDefs.GetDef(0).BufferOffset;
    const TVDBFieldDef& last = FieldDefs.GetDef(count - 1);
    dataEnd = last.BufferOffset + last.DataSize;
  }
  SetRecordLayout(firstFieldOffset, dataEnd);
  RecordBufferSize = RecordLength;
  // Without a projection the visible fields mirror the table's. With one they stay untouched, and
  // the FieldNumber of each leads to the table field behind it.
  if (!ProjectionSet) {
    VisibleFieldDefs.Clear();
    VisibleFieldDefs.Assign(FieldDefs);
    VisibleFieldDefs.NumberFields();
  }
  ConstraintDefs.Clear();
  if (table.ConstraintManager) ConstraintDefs.Assign(table.ConstraintManager->ConstraintDefs);
}

// Can be called on a cursor that is not open and on one whose session has disconnected: without a
// database the lock is skipped and the cleanup still runs. The order matters, since the table is
// detached first and the streams and definitions that went with it are cleared after that.
void TVDBLocalCursor::CloseTable() {
  TVDBDatabaseData* db = Session ? Session->ConnectedDatabaseData() : nullptr;
  if (db) {
    DatabaseData = db;
    db->Lock();
  }
  try {
    // A batch left open keeps the store's lock no longer than the cursor.
    ReleaseBatchStoreLock();
    // An error of the table's close (a value written and never posted) is reported once the cursor is
    // closed, so that nothing stays half open.
    std::exception_ptr closeError;
    if (TVDBTableData* table = TableData) {
      // Cleared before the table is told, so a call that comes back into this cursor during the
      // close finds no table and cannot close it twice.
      TableData = nullptr;
      try {
        table->CloseTable(*this);
      } catch (...) {
        closeError = std::current_exception();
      }
      // Undoes what OpenTable did: a design-mode MEMORY or TEMP table is deleted with the cursor,
      // and a disk table's object is freed if nobody else uses it. A MEMORY or TEMP table outside
      // design mode is left alone. This happens even when the close above failed.
      if (DesignMode && (InMemory || Temporary))
        table->DeleteTable(this, true);
      else if (table->IsDiskTable())
        table->FreeIfUnused();
    }
    // Whatever the table did, a closed cursor opens again on the next OpenTable.
    TableOpen = false;
    RecordBitmap.reset();
    Filter.reset();
    LocateExpression.reset();
    FieldDefs.Clear();
    if (!ProjectionSet) VisibleFieldDefs.Clear();
    IndexDefs.Clear();
    // TableData is null by now, so FreeBlobs takes its branch without a lock: stream owners are
    // told of the release, but no value is stored.
    FreeBlobs(false);
    SpareBlobReader.reset();
    ConstraintDefs.Clear();
    if (closeError) std::rethrow_exception(closeError);
  } catch (...) {
    // A close error rethrown at the end of the block above also passes through here, so the
    // database lock is released once on either way out.
    if (db) db->Unlock();
    throw;
  }
  if (db) db->Unlock();
}

// Lock and Unlock each use TableData as it is at that moment. Code between the two must not clear
// it, or Unlock raises 10261 and the table's lock stays taken.
void TVDBLocalCursor::Lock() {
  if (!TableData) NilPointer(10260);
  TableData->Lock();
}

void TVDBLocalCursor::Unlock() {
  if (!TableData) NilPointer(10261);
  TableData->Unlock();
}

// The lock is taken in the name of the session, not of this cursor, and must be given back with
// the same lock type through UnlockTable.
bool TVDBLocalCursor::LockTable(uint8_t lockType, int32_t retryCount, int32_t delayMs, bool ignoreEditLocks) {
  if (!TableData) throw EVDBException::CreateNative(20221, u"Pointer is nil");
  return TableData->LockTable(GetSessionID(), lockType, retryCount, delayMs, ignoreEditLocks);
}

bool TVDBLocalCursor::UnlockTable(uint8_t lockType, bool onlyIfHeld) {
  if (!TableData) throw EVDBException::CreateNative(20222, u"Pointer is nil");
  return TableData->UnlockTable(GetSessionID(), lockType, onlyIfHeld);
}

// ---- Definitions and indexes ------------------------------------------------------------------------------

void TVDBLocalCursor::RenameField(const UnicodeString& oldName, const UnicodeString& newName) {
  OpenTableData().RenameField(oldName, newName);
}

// The cursor works with copies of the table's index and constraint definitions. After a change to
// the indexes they have to be copied again, because AddIndex and DeleteIndex look names up in the
// copy.
void TVDBLocalCursor::RefreshIndexDefs() {
  TVDBTableData& table = OpenTableData();
  IndexDefs.Clear();
  if (table.IndexManager) IndexDefs.Assign(table.IndexManager->IndexDefs);
  ConstraintDefs.Clear();
  if (table.ConstraintManager) ConstraintDefs.Assign(table.ConstraintManager->ConstraintDefs);
}

// Refreshes the copy on each call when a table with an index manager is there, and otherwise
// returns the last copy, which is empty after CloseTable. The reference is to the member itself,
// so its contents change with the next refresh.
TVDBIndexDefs& TVDBLocalCursor::GetIndexDefs() {
  if (TableData && TableData->IndexManager) {
    IndexDefs.Clear();
    IndexDefs.Assign(TableData->IndexManager->IndexDefs);
  }
  return IndexDefs;
}

void TVDBLocalCursor::AddIndex(TVDBIndexDef& def) {
  TVDBTableData& table = OpenTableData();
  if (IndexDefs.FindByName(def.GetName()))
    throw EVDBException::CreateNativeFmt(20022, u"Cannot create index '%s'. Index already exists", {def.GetName()});
  table.AddIndex(def, *this);
  RefreshIndexDefs();
}

void TVDBLocalCursor::DeleteIndex(const UnicodeString& name) {
  TVDBTableData& table = OpenTableData();
  const TVDBMetaObjectDef* def = IndexDefs.FindByName(name);
  if (!def) throw EVDBException::CreateNativeFmt(20021, u"Cannot delete index '%s'. Index not found", {name});
  // def points into IndexDefs, which RefreshIndexDefs clears; the ObjectID must be read before
  // that call.
  table.DeleteIndex(def->ObjectID, this);
  RefreshIndexDefs();
}

void TVDBLocalCursor::DeleteAllIndexes() {
  OpenTableData().DeleteAllIndexes(this);
  RefreshIndexDefs();
}

// Rewrites the caller's list in place. A name the table knows stays, even if a visible field bears
// it too; a visible name is replaced by that of its table field, so "Total" with FieldNumber 3
// becomes the name of table field 3. Names found in neither list are left for the table to judge.
void TVDBLocalCursor::MapVisibleNames(TVDBStringList& names) const {
  for (UnicodeString& name : names) {
    if (FieldDefs.IndexOfName(name) >= 0) continue;
    const int32_t visible = VisibleFieldDefs.IndexOfName(name);
    if (visible < 0) continue;
    const int32_t tableNo = VisibleFieldDefs.GetDef(visible).FieldNumber;
    if (tableNo >= 0 && tableNo < FieldDefs.GetCount()) name = FieldDefs.GetDef(tableNo).GetName();
  }
}

void TVDBLocalCursor::CreateTemporaryIndex(TVDBStringList& names, const TVDBStringList& orders,
                                           const TVDBStringList& cases, bool& created, UnicodeString& indexName,
                                           bool conditionOnly) {
  TVDBTableData& table = OpenTableData();
  MapVisibleNames(names);
  indexName = table.CreateTemporaryIndex(*this, names, orders, cases, created, conditionOnly);
  // Brings the new index into the cursor's copy, so that the name handed back can be found in
  // IndexDefs.
  RefreshIndexDefs();
}

bool TVDBLocalCursor::FindIndexForFields(TVDBStringList& names, const TVDBStringList& orders,
                                         const TVDBStringList& cases) {
  TVDBTableData& table = OpenTableData();
  MapVisibleNames(names);
  return table.HasIndexForColumns(*this, names, orders, cases);
}

void TVDBLocalCursor::SetTemporaryIndex(TVDBStringList& names, const TVDBStringList& orders,
                                        const TVDBStringList& cases) {
  // The lock spans both the creation and the switch to the index, so other users of the table's
  // lock cannot come between them.
  Lock();
  try {
    bool created = false;
    UnicodeString name;
    CreateTemporaryIndex(names, orders, cases, created, name);
    SetIndexName(name);
    TemporaryIndexFieldCount = int32_t(names.size());
    ResetRecordBitmap();
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

// ---- Records ----------------------------------------------------------------------------------------------

void TVDBLocalCursor::CopyFieldValue(int32_t fieldNo, bool byTableNumber, int32_t destFieldNo, TVDBCursor& dest,
                                     bool destByTableNumber) {
  // The source and destination numbers are read separately, each either as a table field number or
  // as a visible one. The copy then takes one of four ways: raw bytes, a null, a BLOB, or a
  // conversion through a variant.
  const TVDBFieldDefs& source = byTableNumber ? FieldDefs : VisibleFieldDefs;
  const TVDBFieldDefs& targets = destByTableNumber ? dest.FieldDefs : dest.VisibleFieldDefs;
  CheckFieldNumber(10501, fieldNo, source.GetCount());
  CheckFieldNumber(10502, destFieldNo, targets.GetCount());
  if (!RecordBuffer || !dest.RecordBuffer) NilPointer(10260);
  const TVDBFieldDef& from = source.GetDef(fieldNo);
  const TVDBFieldDef& to = targets.GetDef(destFieldNo);
  // Null bits and the table's BLOB calls go by table field number, so a visible number is
  // translated through FieldNumber first.
  const int32_t fromNo = byTableNumber ? fieldNo : from.FieldNumber;
  const int32_t toNo = destByTableNumber ? destFieldNo : to.FieldNumber;
  // One bit per table field, set when the value is null. Field 10 sits in byte 1, bit 2.
  const bool sourceNull = (RecordBuffer[fromNo / 8] >> (fromNo % 8)) & 1;
  // Values of one type and size, the most common copy, carry their bytes over without asking what the
  // destination is.
  if (!sourceNull && from.BaseDataType == to.BaseDataType && from.DataSize == to.DataSize &&
      !IsBlobType(from.BaseDataType)) {
    std::memcpy(dest.RecordBuffer + to.BufferOffset, RecordBuffer + from.BufferOffset, size_t(from.DataSize));
    // Without this a destination field that was null before would still read as null, although its
    // bytes are there.
    SetNullBit(dest.RecordBuffer, toNo, false);
    return;
  }
  // Null when the destination is another kind of cursor. BLOB destinations need the table behind a
  // local cursor, while plain values go through the general cursor interface.
  auto* target = dynamic_cast<TVDBLocalCursor*>(&dest);
  if (sourceNull) {
    // The destination's buffer lets go of the value it named.
    if (IsBlobType(to.BaseDataType) && target && target->TableData)
      target->TableData->FreeBlobData(dest.RecordBuffer, toNo);
    SetNullBit(dest.RecordBuffer, toNo, true);
    return;
  }
  if (IsBlobType(from.BaseDataType)) {
    if (!TableData || (IsBlobType(to.BaseDataType) && (!target || !target->TableData)))
      throw EVDBException::CreateNative(30035, u"Not implemented yet");
    // Equal BLOB types, or an untyped BLOB on either side, need no text conversion, so the value
    // can be handed over as it is stored or streamed.
    if (IsBlobType(to.BaseDataType) &&
        (from.BaseDataType == to.BaseDataType || from.BaseDataType == bftBlob || to.BaseDataType == bftBlob)) {
      CopyBlobValue(fromNo, *target, toNo);
      return;
    }
    // A text of the other width, or for a plain column: the value itself, converted on the way in.
    const std::string bytes = ReadBlobValue(fromNo, RecordBuffer);
    TVDBVariant value(from.BaseDataType);
    if (!bytes.empty()) value.SetData(bytes.data(), int32_t(bytes.size()), true, from.BaseDataType);
    if (!IsBlobType(to.BaseDataType)) {
      dest.SetFieldValue(value, destFieldNo, nullptr, destByTableNumber);
      return;
    }
    // Declared here so that the bytes the span may refer to outlive the call and are still there
    // for the write.
    std::string converted;
    const std::span<const uint8_t> image = value.StoredBytesAs(to.BaseDataType, converted);
    TVDBTableData& table = *target->TableData;
    std::unique_ptr<TVDBLocalBLOBStream> writer = table.OpenBlob(dest, false, bomWrite, toNo);
    if (!image.empty()) writer->WriteBuffer(image.data(), int64_t(image.size()));
    // An empty image writes nothing, so this mark is the only sign that the stream carries a new
    // value.
    writer->SetModified(true);
    table.CloseBlob(dest, toNo, *writer);
    return;
  }
  // What is left are plain values that differ in type or size; the variant carries them and the
  // destination converts on SetFieldValue.
  TVDBVariant value;
  GetFieldValue(value, fromNo, true);
  dest.SetFieldValue(value, destFieldNo, nullptr, destByTableNumber);
}

// Counts BLOB values opened for reading, here and in OpenBlobStream. Each thread has its own
// count, so no locking is needed.
thread_local uint64_t TVDBLocalCursor::FBlobValuesRead = 0;

// Returns the whole value of a BLOB field as bytes, for a record that need not be the cursor's
// current one. An empty string stands both for an empty value and for a table that gave no stream.
std::string TVDBLocalCursor::ReadBlobValue(int32_t fieldNo, const uint8_t* buffer) {
  TVDBTableData& table = OpenTableData();
  ++FBlobValuesRead;
  // The table finds the value through the cursor's record buffer, which shows the given record only while
  // the stream opens.
  uint8_t* const current = RecordBuffer;
  RecordBuffer = const_cast<uint8_t*>(buffer);
  std::unique_ptr<TVDBLocalBLOBStream> stream;
  try {
    stream = table.OpenBlob(*this, false, bomRead, fieldNo);
  } catch (...) {
    RecordBuffer = current;
    throw;
  }
  RecordBuffer = current;
  // As after a cursor's unmodified stream: a disk table lets go of what it loaded for the field.
  struct TRelease {
    TVDBTableData& Table;
    uint8_t* Buffer;
    int32_t Field;
    ~TRelease() {
      // Runs on each way out once the stream is open, the overflow error included. Errors are
      // swallowed because a destructor may run while another exception is under way.
      if (!Table.IsDiskTable()) return;
      try {
        Table.FreeBlobData(Buffer, Field);
      } catch (...) {
      }
    }
  } release{table, const_cast<uint8_t*>(buffer), fieldNo};
  std::string bytes;
  if (!stream) return bytes;
  const int64_t size = stream->GetSize();
  // The callers pass the length on as an int32_t. A size of 2147483645 still passes, and
  // 2147483646 raises the overflow error before any memory is asked for.
  if (size > INT32_MAX - 2) throw EIntOverflow(SIntOverflow);
  bytes.resize(size_t(std::max<int64_t>(size, 0)));
  stream->Seek(0, soBeginning);
  // The stream may deliver less than its size: of 100 bytes announced and 60 read, 60 remain. A
  // negative result leaves the string empty.
  if (!bytes.empty()) bytes.resize(size_t(std::max<int64_t>(stream->Read(bytes.data(), int64_t(bytes.size())), 0)));
  return bytes;
}

// Appends the field's stored reference, not its value, to place, to be read later by
// ReadStoredBlob. A null field returns false and leaves place as it was.
bool TVDBLocalCursor::StoredBlobPlace(int32_t fieldNo, const uint8_t* buffer, std::string& place) const {
  const TVDBTableData& table = OpenTableData();
  const TVDBFieldDef& f = FieldDefs.GetDef(fieldNo);
  if (!buffer || !IsBlobType(f.BaseDataType)) throw EVDBException::CreateNativeFmt(
      10110, u"Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, FieldDefs.GetCount()});
  if ((buffer[fieldNo / 8] >> (fieldNo % 8)) & 1) return false;
  // place may already hold references of other fields. With 20 bytes in it and a DataSize of 12,
  // the new one takes bytes 20 to 31, and only those are handed to ForgetLoadedBlob.
  const size_t from = place.size();
  place.append(reinterpret_cast<const char*>(buffer + f.BufferOffset), size_t(std::max(f.DataSize, 0)));
  // Works on the copy, so the caller's record buffer keeps whatever it has loaded for the field.
  table.ForgetLoadedBlob(reinterpret_cast<uint8_t*>(place.data() + from), f);
  return true;
}

void TVDBLocalCursor::ReadStoredBlob(int32_t fieldNo, std::string_view place, TVDBVariant& value) {
  // Called for its check alone: without a table it raises before a buffer is allocated.
  OpenTableData();
  const TVDBFieldDef& f = FieldDefs.GetDef(fieldNo);
  if (!IsBlobType(f.BaseDataType) || place.size() != size_t(std::max(f.DataSize, 0)))
    throw EVDBException::CreateNativeFmt(10110, u"Invalid field number - FieldNo = %d, FieldCount = %d",
                                         {fieldNo, FieldDefs.GetCount()});
  // A record buffer of its own shows the place while the value is read: the cursor's record stays as it is.
  struct TBuffer {
    TVDBLocalCursor& Cursor;
    uint8_t* Buffer;
    ~TBuffer() { Cursor.FreeRecordBuffer(Buffer); }
  } buffer{*this, AllocRecordBuffer()};
  // Marks all fields null first. Only the field being read is then given bytes and a cleared null
  // bit, so the rest of this made-up record refers to nothing.
  InitRecord(buffer.Buffer, false);
  std::memcpy(buffer.Buffer + f.BufferOffset, place.data(), place.size());
  SetNullBit(buffer.Buffer, fieldNo, false);
  const std::string bytes = ReadBlobValue(fieldNo, buffer.Buffer);
  // The value takes the field's type even when there are no bytes, so an empty BLOB keeps its
  // type.
  value.Clear(f.BaseDataType);
  if (bytes.size() > size_t(INT32_MAX - 2)) throw EIntOverflow(SIntOverflow);
  if (!bytes.empty()) value.SetData(bytes.data(), int32_t(bytes.size()), true, f.BaseDataType);
}

int32_t TVDBLocalCursor::StoredChangeStamp() const { return OpenTableData().GetChangeCounter(); }

// A question rather than a demand: a number out of range or a field that is not a BLOB gives
// false, and an open table is needed only once both checks have passed.
bool TVDBLocalCursor::StoredBlobHasValue(int32_t fieldNo, const uint8_t* place) const {
  if (fieldNo < 0 || fieldNo >= FieldDefs.GetCount()) return false;
  const TVDBFieldDef& f = FieldDefs.GetDef(fieldNo);
  return IsBlobType(f.BaseDataType) && OpenTableData().StoredBlobHasValue(place, f);
}

void TVDBLocalCursor::CopyBlobValue(int32_t fromNo, TVDBLocalCursor& dest, int32_t toNo) {
  // Both tables and both record buffers have been checked by CopyFieldValue before it calls this.
  TVDBTableData& source = *TableData;
  TVDBTableData& target = *dest.TableData;
  const TVDBFieldDef& from = FieldDefs.GetDef(fromNo);
  const TVDBFieldDef& to = dest.FieldDefs.GetDef(toNo);
  // A compressed image is cut into blocks of its field's size: only an equal layout takes it unchanged.
  const bool sameImage = from.CompressionAlgorithm == to.CompressionAlgorithm &&
                         (from.CompressionAlgorithm == cmpNone || from.BlobBlockSize == to.BlobBlockSize);
  if (sameImage) {
    TVDBMemBlock image;
    TVDBBlobInfo info;
    source.GetBlobData(*this, fromNo, image, info, RecordBuffer);
    struct TFree {
      TVDBTableData& Table;
      int32_t Field;
      uint8_t* Buffer;
      TVDBMemBlock& Image;
      // Gives the image back to the source table even if SetBlobData throws.
      ~TFree() {
        try {
          Table.FreeBlobBuffer(Field, Buffer, Image);
        } catch (...) {
        }
      }
    } release{source, fromNo, RecordBuffer, image};
    target.SetBlobData(dest, toNo, image.Data(), info, dest.RecordBuffer);
    return;
  }
  std::unique_ptr<TVDBLocalBLOBStream> reader = source.OpenBlob(*this, false, bomRead, fromNo);
  std::unique_ptr<TVDBLocalBLOBStream> writer = target.OpenBlob(dest, false, bomWrite, toNo);
  if (reader->GetSize() > 0) writer->CopyFrom(*reader, 0);
  // Set even when the source was empty and nothing was copied, so that the destination takes on an
  // empty value.
  writer->SetModified(true);
  target.CloseBlob(dest, toNo, *writer);
  // As after a cursor's unmodified stream: a disk table lets go of what it loaded for the source field.
  if (source.IsDiskTable()) source.FreeBlobData(RecordBuffer, fromNo);
}

// Prepares an empty record: null bits all set, everything behind them zero. With a bitmap of 3
// bytes and a buffer of 100, that is 3 bytes of 0xFF and 97 of zero. Defaults come last, since
// they would otherwise be wiped out, and are not applied for a temporary cursor.
void TVDBLocalCursor::InitRecord(uint8_t* buffer, bool applyDefaults) {
  if (!buffer) NilPointer(10260);
  const int32_t bitmap = FieldDefs.GetNullBitmapSize();
  std::memset(buffer, 0xFF, size_t(bitmap));
  std::memset(buffer + bitmap, 0, size_t(FieldDefs.GetRecordBufferSize() - bitmap));
  if (applyDefaults && !Temporary && TableData && TableData->FieldManager)
    TableData->FieldManager->ApplyDefaultValues(Session, buffer);
}

// The table goes first, while the buffer and the references in it still exist; the base class then
// releases the memory. A null buffer skips the table's part.
void TVDBLocalCursor::FreeRecordBuffer(uint8_t*& buffer) {
  if (TableData && buffer) TableData->FreeRecordBuffer(buffer);
  TVDBCursor::FreeRecordBuffer(buffer);
}

int64_t TVDBLocalCursor::GetRecordCount() { return OpenTableData().GetRecordCount(*this); }

uint8_t TVDBLocalCursor::GetRecord(uint8_t mode) {
  Lock();
  try {
    const uint8_t result = TableData->GetRecord(*this, mode);
    // The buffer carries its record's ID: posting and deleting it find the record by it.
    if (result == grOK && RecordBuffer) WriteRecordIDToBuffer();
    Unlock();
    return result;
  } catch (...) {
    Unlock();
    throw;
  }
}

void TVDBLocalCursor::SetRecNo(int64_t recNo) { OpenTableData().SetRecNo(*this, recNo); }

int64_t TVDBLocalCursor::GetRecNo() { return OpenTableData().GetRecNo(*this); }

// Orders two records as the cursor walks them: by key when an index is set, otherwise by place.
// Equal keys are also settled by place, so page 3 slot 9 comes before page 4 slot 1, and 0 is left
// for the same record.
int32_t TVDBLocalCursor::CompareBookmarks(const TVDBRecordID& a, const TVDBRecordID& b) {
  if (HasIndex()) {
    TVDBTableData& table = OpenTableData();
    const TVDBCursorPosition position = SavePosition();
    uint8_t* const callerBuffer = RecordBuffer;
    uint8_t* bufferA = AllocRecordBuffer();
    uint8_t* bufferB = nullptr;
    int32_t result = 0;
    // Whatever happens, the position and the caller's buffer come back and both buffers go.
    auto restore = [&] {
      RestorePosition(position);
      RecordBuffer = callerBuffer;
      FreeRecordBuffer(bufferA);
      FreeRecordBuffer(bufferB);
    };
    try {
      bufferB = AllocRecordBuffer();
      auto read = [&](uint8_t* buffer, const TVDBRecordID& id) {
        // GetRecord fills RecordBuffer from the record at CurrentRecordID, so both are pointed at
        // the wanted record for the read. The restore step puts them back.
        RecordBuffer = buffer;
        AtBeginning = AtEnd = false;
        CurrentRecordID = id;
        return GetRecord(grmCurrent) == grOK;
      };
      if (!read(bufferA, a)) {
        // A record that cannot be read sorts first: a missing a gives -1 without b being looked
        // at, and a missing b gives 1.
        result = -1;
      } else if (!read(bufferB, b)) {
        result = 1;
      } else {
        const auto* def = static_cast<const TVDBIndexDef*>(IndexDefs.FindByID(IndexID));
        TVDBIndex* index = table.IndexManager ? table.IndexManager->FindIndexObject(IndexID) : nullptr;
        if (def && index) result = index->CompareRecordKeys(bufferA, bufferB, def->GetColumnCount());
      }
    } catch (...) {
      restore();
      throw;
    }
    restore();
    if (result != 0) return result < 0 ? -1 : 1;
  }
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  if (a.SlotNo != b.SlotNo) return a.SlotNo < b.SlotNo ? -1 : 1;
  return 0;
}

// ---- Filters and searching --------------------------------------------------------------------------------

void TVDBLocalCursor::SetFilter(const UnicodeString& text, bool caseInsensitive, bool partialCompare) {
  OpenTableData();
  // The old filter stays until the new text has parsed: a text in error changes nothing.
  std::unique_ptr<TVDBExpression> parsed = CreateExpression();
  parsed->ParseFilter(*this, text, caseInsensitive, partialCompare);
  Filter = std::move(parsed);
  ResetRecordBitmap();
}

void TVDBLocalCursor::CancelFilter() {
  Filter.reset();
  ResetRecordBitmap();
}

// A repeated search with the same fields and flags keeps its expression and swaps only the values:
// searching ID for 5 and then for 6 builds it once. ReplaceLocateKey is last in the condition, so
// it touches the expression only when everything else matches; if it refuses the values, the
// expression is built anew.
bool TVDBLocalCursor::Locate(const UnicodeString& keyFields, const TVariant& keyValues, bool caseInsensitive,
                             bool partialKey) {
  TVDBTableData& table = OpenTableData();
  const bool reuse = LocateExpression && LocateCaseInsensitive == caseInsensitive &&
                     LocatePartialKey == partialKey && LocateKeyFields == keyFields &&
                     LocateExpression->ReplaceLocateKey(keyValues);
  if (!reuse) {
    // Dropped before the new one is built. If building fails, no old expression is left to be
    // matched against the stored fields and flags.
    LocateExpression.reset();
    std::unique_ptr<TVDBExpression> expression = CreateExpression();
    expression->BuildLocateExpression(*this, keyFields, keyValues, caseInsensitive, partialKey);
    LocateExpression = std::move(expression);
    LocateKeyFields = keyFields;
    LocateCaseInsensitive = caseInsensitive;
    LocatePartialKey = partialKey;
  }
  return table.Locate(*this, LocateExpression.get());
}

// Uses an expression of its own for one search, leaving the one Locate keeps for its next call.
bool TVDBLocalCursor::LocateByCondition(const UnicodeString& fieldName, uint8_t op, const TVDBVariant& value) {
  TVDBTableData& table = OpenTableData();
  std::unique_ptr<TVDBExpression> expression = CreateExpression();
  expression->BuildFieldComparison(*this, fieldName, op, value);
  return table.Locate(*this, expression.get());
}

bool TVDBLocalCursor::FindKey(uint8_t scanKind) { return OpenTableData().FindKey(*this, scanKind); }

bool TVDBLocalCursor::HasKey() { return OpenTableData().HasKey(*this); }

int64_t TVDBLocalCursor::GetLastAutoinc(int32_t fieldNo) { return OpenTableData().GetLastAutoinc(Session, fieldNo); }

// ---- Editing ----------------------------------------------------------------------------------------------

template <class Step> void TVDBLocalCursor::Locked(Step step) {
  // A return inside a step ends only that step, so the unlock still happens; steps report through
  // ResultCode or captured variables. Locked sections nest, as when CancelRecord calls FreeBlobs,
  // so the table's lock has to be re-entrant.
  Lock();
  try {
    step();
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

// Tells whether table and record locks between sessions are needed. It uses TableData without a
// check, so it is called inside Locked, where Lock has already made that check.
bool TVDBLocalCursor::MultiUserDisk() const { return Session && Session->MultiUser && TableData->IsDiskTable(); }

// The ID lies at RecordIDOffset as 4 bytes of page and 2 of slot: at offset 40, the page takes 40
// to 43 and the slot 44 and 45. The bytes are copied because that address need not be aligned.
// WriteRecordIDToBuffer must keep to the same layout.
TVDBRecordID TVDBLocalCursor::RecordIDInBuffer() const {
  TVDBRecordID id;
  std::memcpy(&id.PageNo, RecordBuffer + RecordIDOffset, 4);
  std::memcpy(&id.SlotNo, RecordBuffer + RecordIDOffset + 4, 2);
  return id;
}

void TVDBLocalCursor::WriteRecordIDToBuffer() {
  std::memcpy(RecordBuffer + RecordIDOffset, &CurrentRecordID.PageNo, 4);
  std::memcpy(RecordBuffer + RecordIDOffset + 4, &CurrentRecordID.SlotNo, 2);
}

// Reads the stored record at CurrentRecordID into RecordBuffer, after putting the former contents
// into saved. It does not put them back: the caller compares the two and then calls RestoreBuffer
// where the former contents are still wanted.
bool TVDBLocalCursor::Reread(std::vector<uint8_t>& saved) {
  saved.assign(RecordBuffer, RecordBuffer + RecordBufferSize);
  AtBeginning = AtEnd = false;
  // A check of the stored record against the one shown: what the cursor shows stays, whatever it finds.
  std::vector<uint8_t> shown = ShownRecord;
  const TVDBRecordID shownID = ShownRecordID;
  const bool read = GetRecord(grmCurrent) == grOK;
  ShownRecord.swap(shown);
  ShownRecordID = shownID;
  return read;
}

void TVDBLocalCursor::RestoreBuffer(const std::vector<uint8_t>& saved) {
  std::memcpy(RecordBuffer, saved.data(), saved.size());
}

// Expects the table's lock to be held and returns with it held, but lets go of it during each
// pause, so the table may have changed in between. With 2250 attempts of 40 ms, or 900 of 100 ms,
// the pauses add up to 90 seconds.
bool TVDBLocalCursor::LockTableWithRetries(uint8_t lockType, int32_t attempts, int32_t sleepMs) {
  for (int32_t i = 0; i < attempts; ++i) {
    if (TableData->LockTable(GetSessionID(), lockType, 1, 0, true)) return true;
    // Other cursors of the process may work on the table while this one waits.
    Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    Lock();
  }
  return false;
}

// Makes a record ready for editing. Failures of the locks or the check come back in ResultCode:
// -13 for the table lock, -12 for the record lock, -6 if the record can no longer be read, -4 if
// it differs from the one shown. On success the locks are kept until PostRecord or CancelRecord.
// Without several users or a disk table, no lock is taken.
void TVDBLocalCursor::EditRecord() {
  Locked([&] {
    ResultCode = 0;
    if (Temporary) {
      ResultCode = -9;
      return;
    }
    if (!MultiUserDisk()) return;
    const int32_t session = GetSessionID();
    const uint8_t lockType = Session->InTransaction ? 3 : 2;
    if (!TableData->LockTable(session, lockType, 900, 100, true)) {
      ResultCode = -13;
      return;
    }
    if (!TableData->LockRecord(session, CurrentRecordID, 15, 100)) {
      // The table lock is taken before the record lock, so it has to be given back when the second
      // one fails.
      TableData->UnlockTable(session, lockType, false);
      ResultCode = -12;
      return;
    }
    std::vector<uint8_t> saved;
    // If the stored record equals the shown one, the freshly read bytes stay in the buffer; in the
    // other cases the caller gets its own bytes back.
    if (!Reread(saved)) {
      ResultCode = -6;
      RestoreBuffer(saved);
    } else if (!TableData->FieldManager->RecordBuffersEqual(saved.data(), RecordBuffer)) {
      ResultCode = -4;
      RestoreBuffer(saved);
    }
    if (ResultCode != 0) {
      TableData->UnlockRecord(session, CurrentRecordID);
      TableData->UnlockTable(session, lockType, false);
    }
  });
}

void TVDBLocalCursor::CancelRecord(bool wasInserting) {
  Locked([&] {
    ResultCode = 0;
    // Open writers are closed first, which may still store their values for this buffer.
    // DiscardBlobCache can then remove those values along with the earlier ones.
    FreeBlobs(true);
    // Values the abandoned edit wrote go; the stored record keeps its own.
    TableData->DiscardBlobCache(RecordBuffer);
    if (wasInserting) TableData->FreeAllBlobData(RecordBuffer);
    // An insert took no record lock, so there is nothing to release for it. Inside a transaction
    // the table lock stays.
    if (!wasInserting && MultiUserDisk()) {
      TableData->UnlockRecord(GetSessionID(), CurrentRecordID);
      if (!Session->InTransaction) TableData->UnlockTable(GetSessionID(), 2, true);
    }
  });
}

void TVDBLocalCursor::PostSteps(bool inserting) {
  try {
    if (inserting) {
      // Brings the counters in memory to the stored ones before the next autoincrement value is
      // taken. The values are assigned before validation, so constraints see the record as it will
      // be stored.
      if (TableData->IsDiskTable()) TableData->LoadTableHeader(GetSessionID());
      if (TableData->FieldManager) TableData->FieldManager->AssignAutoincValues(Session, RecordBuffer);
    }
    if (!Temporary && TableData->ConstraintManager)
      TableData->ConstraintManager->ValidateRecord(GetSessionID(), RecordBuffer, true, true, inserting,
                                                   OldRecordBuffer);
  } catch (const Exception& e) {
    // Tells the caller that the record itself was refused. PostRecord keeps the edit's locks for
    // this code, so the user can correct the values and post again.
    ResultCode = -8;
    ErrorText = e.Message();
    return;
  }
  // Only after validation, so a refused record keeps its writers open; but before the write, since
  // closing them is what puts their values into the record.
  FreeBlobs(true);
  if (inserting) {
    ResultCode = TableData->InsertRecord(*this) ? 0 : -1;
    WriteRecordIDToBuffer();
    if (ResultCode == 0) KeepShownRecord();
    RecordBuffer[RecordIDOffset + 6] = 3;
    return;
  }
  // The record to update is named by the ID in the buffer, not by where the cursor stands.
  CurrentRecordID = RecordIDInBuffer();
  std::vector<uint8_t> saved;
  if (!Reread(saved)) {
    ResultCode = -6;
    RestoreBuffer(saved);
  } else if (OldRecordBuffer && TableData->FieldManager->RecordBuffersEqual(OldRecordBuffer, RecordBuffer)) {
    // The stored record still equals the one the edit started from, so nobody changed it
    // meanwhile. The user's values go back into the buffer and are written. Without an old record
    // to compare, the update is refused with -4.
    RestoreBuffer(saved);
    ResultCode = TableData->UpdateRecord(*this) ? 0 : -2;
    if (ResultCode == 0) KeepShownRecord();
  } else {
    ResultCode = -4;
    RestoreBuffer(saved);
  }
}

void TVDBLocalCursor::PostRecord(bool inserting) {
  Locked([&] {
    ResultCode = 0;
    if (!Session || !Session->MultiUser) {
      PostSteps(inserting);
      return;
    }
    const int32_t session = GetSessionID();
    const bool disk = TableData->IsDiskTable();
    const bool inTransaction = Session->InTransaction;
    // A longer-lasting session may hold the table, so this waits up to the limit and then reports
    // -13. The locks of the edit are left in place, and the post can be tried again.
    if (disk && !LockTableWithRetries(inTransaction ? 3 : 4, 2250, 40)) {
      ResultCode = -13;
      return;
    }
    auto unlock = [&] {
      if (!disk) return;
      // Releases what EditRecord took, unless validation refused the record. Within a transaction
      // EditRecord took type 3 instead of 2, so type 2 is then released only if it is held.
      if (!inserting && ResultCode != -8) {
        TableData->UnlockRecord(session, CurrentRecordID);
        TableData->UnlockTable(session, 2, inTransaction);
      }
      // Type 3, taken inside a transaction, is not released here and outlasts the post.
      if (!inTransaction) TableData->UnlockTable(session, 4, false);
    };
    try {
      PostSteps(inserting);
    } catch (...) {
      unlock();
      throw;
    }
    unlock();
  });
}

void TVDBLocalCursor::DeleteSteps() {
  if (Temporary) {
    ResultCode = -10;
    return;
  }
  CurrentRecordID = RecordIDInBuffer();
  std::vector<uint8_t> saved;
  // The delete goes ahead only if the stored record still has the bytes shown. A record that
  // cannot be read gives -7, a changed one -5, and a delete the table refuses -3. In each case the
  // buffer gets its former contents back.
  if (!Reread(saved)) {
    ResultCode = -7;
    RestoreBuffer(saved);
  } else if (TableData->SameRecordBytes(saved.data(), RecordBuffer, size_t(RecordLength))) {
    RestoreBuffer(saved);
    ResultCode = TableData->DeleteRecord(*this) ? 0 : -3;
  } else {
    ResultCode = -5;
    RestoreBuffer(saved);
  }
}

void TVDBLocalCursor::DeleteRecord() {
  Locked([&] {
    ResultCode = 0;
    if (!Session || !Session->MultiUser) {
      DeleteSteps();
      return;
    }
    const int32_t session = GetSessionID();
    const bool disk = TableData->IsDiskTable();
    const bool inTransaction = Session->InTransaction;
    const uint8_t lockType = inTransaction ? 3 : 4;
    if (disk) {
      if (!LockTableWithRetries(lockType, 900, 100)) {
        ResultCode = -13;
        return;
      }
      if (!TableData->LockRecord(session, CurrentRecordID, 15, 100)) {
        TableData->UnlockTable(session, lockType, false);
        ResultCode = -12;
        return;
      }
    }
    // Unlike after a post, both locks go whatever the result, since no edit is waiting to be tried
    // again; only a transaction keeps its table lock.
    auto unlock = [&] {
      if (!disk) return;
      TableData->UnlockRecord(session, CurrentRecordID);
      if (!inTransaction) TableData->UnlockTable(session, 4, false);
    };
    try {
      DeleteSteps();
    } catch (...) {
      unlock();
      throw;
    }
    unlock();
  });
}

// Moves CurrentRecordID to the record named in the buffer. For a table that is not on disk the
// answer is false without asking.
bool TVDBLocalCursor::IsRecordFree() {
  bool free = false;
  Locked([&] {
    CurrentRecordID = RecordIDInBuffer();
    free = TableData->IsDiskTable() && TableData->IsRecordFree(GetSessionID(), CurrentRecordID);
  });
  return free;
}

bool TVDBLocalCursor::CheckConstraints(bool inserting) {
  bool valid = true;
  Locked([&] {
    if (TableData->ConstraintManager)
      valid = TableData->ConstraintManager->ValidateRecord(GetSessionID(), RecordBuffer, true, false, inserting,
                                                           OldRecordBuffer);
  });
  return valid;
}

// ---- BLOB streams -----------------------------------------------------------------------------------------

TVDBStream* TVDBLocalCursor::OpenBlob(bool inserting, bool editing, int32_t fieldNo, uint8_t mode, bool browsing) {
  // Stays null if the table lock cannot be had or the record can no longer be read, so the caller
  // has to check the result. A stream that is returned belongs to BlobStreams, and CloseBlob ends
  // it.
  TVDBStream* stream = nullptr;
  Locked([&] {
    if (!MultiUserDisk()) {
      stream = OpenBlobStream(inserting, fieldNo, mode);
      return;
    }
    const int32_t session = GetSessionID();
    if (!TableData->LockTable(session, 1, 2250, 40, true)) return;
    try {
      bool read = true;
      // Rereading overwrites the record buffer. During an insert or edit that would lose the
      // user's values, and streams already open go with the buffer as it is.
      if (!inserting && !editing && browsing && BlobStreams.empty()) {
        // Another session may have replaced the value since the buffer was read: read the stored record.
        const TVDBCursorPosition position = SavePosition();
        AtBeginning = AtEnd = false;
        read = GetRecord(grmCurrent) == grOK;
        RestorePosition(position);
      }
      if (read) stream = OpenBlobStream(inserting, fieldNo, mode);
    } catch (...) {
      // An error of the unlock is swallowed so that the one that stopped the opening reaches the
      // caller.
      try {
        TableData->UnlockTable(session, 1, false);
      } catch (...) {
      }
      throw;
    }
    TableData->UnlockTable(session, 1, false);
  });
  return stream;
}

TVDBStream* TVDBLocalCursor::OpenBlobStream(bool inserting, int32_t fieldNo, uint8_t mode) {
  CheckFieldNumber(10110, fieldNo, VisibleFieldDefs.GetCount());
  const TVDBFieldDef& visible = VisibleFieldDefs.GetDef(fieldNo);
  const int32_t tableNo = visible.FieldNumber;
  // Any other field would have its bytes taken for a BLOB reference.
  if (!IsBlobType(visible.BaseDataType) || tableNo < 0 || tableNo >= FieldDefs.GetCount())
    throw EVDBException::CreateNativeFmt(10110, u"Invalid field number - FieldNo = %d, FieldCount = %d",
                                         {fieldNo, VisibleFieldDefs.GetCount()});
  // One writer per field at a time; readers do not stand in its way. The check goes by table
  // number, so two visible fields over the same table field count as one.
  if (IsWritingBlobMode(mode))
    for (const auto& entry : BlobStreams)
      if (entry->FieldNo() == tableNo && entry->IsWriter())
        throw EVDBException::CreateNativeFmt(10115, u"BLOB field already opened. FieldNo = %d, FieldName = %s",
                                             {tableNo, FieldDefs.GetDef(tableNo).GetName()});
  std::unique_ptr<TVDBLocalBLOBStream> stream = TableData->OpenBlob(*this, inserting, mode, tableNo);
  if (!stream) return nullptr;
  if (!IsWritingBlobMode(mode)) ++FBlobValuesRead;
  BlobStreams.push_back(std::move(stream));
  return BlobStreams.back().get();
}

void TVDBLocalCursor::CloseBlob(int32_t fieldNo) {
  Locked([&] {
    CheckFieldNumber(10118, fieldNo, VisibleFieldDefs.GetCount());
    CloseBlobEntries(VisibleFieldDefs.GetDef(fieldNo).FieldNumber, true);
  });
}

// Closes the streams open on one table field, readers as well as writers. With store set and a
// table present, writers hand over their values; otherwise the owners are only told of the
// release.
void TVDBLocalCursor::CloseBlobEntries(int32_t tableFieldNo, bool store) {
  for (size_t i = 0; i < BlobStreams.size();) {
    if (BlobStreams[i]->FieldNo() != tableFieldNo) {
      ++i;
      continue;
    }
    // Out of the list before anything else happens: an owner that closes its field through this cursor
    // again, or an error of the table, can never close the entry a second time.
    std::unique_ptr<TVDBLocalBLOBStream> entry = std::move(BlobStreams[i]);
    BlobStreams.erase(BlobStreams.begin() + std::ptrdiff_t(i));
    TVDBBlobStreamOwner* owner = entry->Owner;
    entry->Owner = nullptr;
    // The owner hears of the release also when storing fails; its own error then gives way to that one.
    // Without a table (the cursor is closing) nothing it raises can be acted on.
    const auto releaseQuietly = [owner] {
      try {
        if (owner) owner->Release();
      } catch (...) {
      }
    };
    if (store && TableData) {
      try {
        if (entry->IsWriter()) TableData->CloseBlob(*this, tableFieldNo, *entry);
        // An unmodified stream leaves nothing worth keeping in memory, so a disk table lets go of
        // the value it loaded for the field.
        if (!entry->Modified() && TableData->IsDiskTable()) TableData->FreeBlobData(RecordBuffer, tableFieldNo);
      } catch (...) {
        releaseQuietly();
        throw;
      }
      if (owner) owner->Release();
      // TableData is tested again because the owner's release may have closed the cursor. At most
      // one stream is kept as a spare.
      if (!SpareBlobReader && TableData && TableData->IsDiskTable() && entry->KeepAsSpare())
        SpareBlobReader = std::move(entry);
    } else {
      releaseQuietly();
    }
    // An owner's release may have closed other entries: the walk goes on from the start.
    i = 0;
  }
}

// With onlyWriters set, a field is chosen by its writer, but CloseBlobEntries then closes the
// readers of that field too.
void TVDBLocalCursor::FreeBlobs(bool onlyWriters) {
  // Each round closes at least the selected entry, so the walk ends with owners or without.
  for (size_t i = 0; i < BlobStreams.size();) {
    if (onlyWriters && !BlobStreams[i]->IsWriter()) {
      ++i;
      continue;
    }
    const int32_t field = BlobStreams[i]->FieldNo();
    // Locked needs a table and would raise 10260 without one, so the closing cursor goes round it
    // and stores nothing.
    if (TableData)
      Locked([&] { CloseBlobEntries(field, true); });
    else
      CloseBlobEntries(field, false);
    i = 0;
  }
}

// ---- Batches ----------------------------------------------------------------------------------------------

void TVDBLocalCursor::BeginBatch() {
  TVDBTableData& table = OpenTableData();
  BatchBroken = false;
  // Inside a transaction, or without a session, no batch is marked as pending, so CommitBatch and
  // RollbackBatch return without doing anything.
  if (!Session || Session->InTransaction) return;
  BatchPending = true;
  // The flag remembers whether the lock was obtained, so a repeated call does not take it twice
  // and only a held lock is released.
  if (!StoreLockHeld) StoreLockHeld = table.HoldStoreLock();
}

// The flag is cleared first, so a second call does nothing. CloseTable calls this while TableData
// is still set, because the lock could not be given back afterwards.
void TVDBLocalCursor::ReleaseBatchStoreLock() noexcept {
  if (!StoreLockHeld) return;
  StoreLockHeld = false;
  if (TableData) TableData->ReleaseStoreLock();
}

// The store lock a batch holds goes with the batch, however it ends.
struct TVDBLocalCursor::TBatchStoreLockRelease {
  TVDBLocalCursor& Cursor;
  ~TBatchStoreLockRelease() { Cursor.ReleaseBatchStoreLock(); }
};

void TVDBLocalCursor::CommitBatch() {
  TVDBTableData& table = OpenTableData();
  if (!BatchPending) return;
  // Cleared before the writing starts: if that fails, the batch is over and a later rollback finds
  // nothing to do.
  BatchPending = false;
  BatchBroken = false;
  // Declared outside the try block, so the store lock is still held while a failed batch is
  // cancelled and goes after that.
  TBatchStoreLockRelease release{*this};
  try {
    table.ApplyChanges(GetSessionID(), false);
  } catch (...) {
    // What was not written goes, and the counters in memory go back to the stored ones.
    try {
      // An error while cancelling is swallowed, and the caller gets the one that made the commit
      // fail.
      CancelBatchChanges(table);
    } catch (...) {
    }
    throw;
  }
}

void TVDBLocalCursor::RollbackBatch() {
  TVDBTableData& table = OpenTableData();
  if (!BatchPending) return;
  BatchPending = false;
  BatchBroken = false;
  TBatchStoreLockRelease release{*this};
  CancelBatchChanges(table);
}

void TVDBLocalCursor::CancelBatchChanges(TVDBTableData& table) {
  table.CancelChanges(GetSessionID(), false);
  // The counters in memory go back to the stored ones, as after a single change that failed.
  if (table.IsDiskTable()) table.LoadTableHeader(GetSessionID());
}

bool TVDBLocalCursor::KeepsBatches() const { return TableData && TableData->IsDiskTable(); }

// Gives 0 when no batch is pending, even if the session has unwritten pages for another reason.
int64_t TVDBLocalCursor::BatchPendingBytes() const {
  return TableData && BatchPending ? TableData->PendingPageBytes(GetSessionID()) : 0;
}

} // namespace qzr
