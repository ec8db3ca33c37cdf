// The engine cursor: one table of one database seen through an optional index, filter and key range, with
// one current position and one current record buffer. The table layer (TVDBTableData) and the record bitmap
// read and write its position, buffers, filter and range fields directly, so these are public fields.
//
// Notes on the design:
//  1. The cursor hands an index its session, its current and previous record buffers and its record ID
//     through TVDBIndexCursor, which is all an index needs of the record it files.
//  2. Record buffers come from the engine memory manager, sized by the record buffer size; the caller owns
//     them and gives them back through FreeRecordBuffer.
//  3. The operations that need a table are virtual; a bare TVDBCursor has no table, so they raise what a
//     closed cursor raises (10260 "Nil pointer occured"). TVDBLocalCursor carries them out.
//  4. A display name or a renamed name is tested for uniqueness as it will be kept (cut to 255
//     characters), so two visible fields never end up under one name.
//  5. The cursor owns its BLOB streams; callers borrow them until the field's CloseBlob, FreeBlobs or
//     CloseTable, which also release the access layer's owner of each stream.
#pragma once

#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/data/VDBBaseEngineIndex.h"
#include "engine/storage/data/VDBExpression.h"
#include "engine/storage/data/VDBRecordBitmap.h"
#include "engine/storage/stream/VDBLocalBLOBStream.h" // TVDBBlobOpenMode

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Variants.h"

namespace qzr {

class TVDBBaseSession;
class TVDBStream;
class TVDBVariant;

// The caller's per-record filter: the record buffer in cursor layout (record ID at the data end), the
// caller's object; answers whether the record is visible.
using TVDBFilterCallback = std::function<bool(const uint8_t* recordBuffer, void* data)>;

// A saved position.
struct TVDBCursorPosition {
  bool AtBeginning = false;
  bool AtEnd = false;
  TVDBRecordID CurrentRecordID;
};

class TVDBCursor : public TVDBIndexCursor {
public:
  TVDBCursor();
  ~TVDBCursor() override;
  TVDBCursor(const TVDBCursor&) = delete;
  TVDBCursor& operator=(const TVDBCursor&) = delete;

  // TVDBIndexCursor
  int32_t GetSessionID() const override;
  const uint8_t* GetRecordBuffer() const override { return RecordBuffer; }
  const uint8_t* GetPrevRecordBuffer() const override { return OldRecordBuffer ? OldRecordBuffer : RecordBuffer; }
  TVDBRecordID GetRecordID() const override { return CurrentRecordID; }
  uint8_t* GetRecordBufferForUpdate() override { return RecordBuffer; }

  // ---- Table-level operations (they leave the cursor closed)
  virtual void CreateTable(TVDBFieldDefs& fields, TVDBIndexDefs& indexes, TVDBConstraintDefs& constraints);
  virtual void DeleteTable();
  virtual void EmptyTable();
  virtual void RenameTable(const UnicodeString& newName);
  // Raises what deleting the table would (20017 while another dataset has it open), and nothing when there
  // is no such table; changes nothing.
  virtual void CheckReplaceable() {}
  // ---- Opening and definitions
  virtual void LoadFieldDefs();
  virtual void OpenTable(TVDBFieldDefs& fields, TVDBIndexDefs& indexes, TVDBConstraintDefs& constraints);
  virtual void CloseTable();
  virtual void Lock();
  virtual void Unlock();
  virtual bool LockTable(uint8_t lockType, int32_t retryCount, int32_t delayMs, bool ignoreEditLocks);
  virtual bool UnlockTable(uint8_t lockType, bool onlyIfHeld);
  // Renames the field in the cursor's own field definitions: 30345, 30346.
  virtual void RenameField(const UnicodeString& oldName, const UnicodeString& newName);
  virtual TVDBIndexDefs& GetIndexDefs();
  virtual void AddIndex(TVDBIndexDef& def);
  virtual void DeleteIndex(const UnicodeString& name);
  virtual void DeleteAllIndexes();
  // conditionOnly: an index over the records the cursor's condition (second filter) admits will do (see
  // TVDBTableData::CreateTemporaryIndex).
  virtual void CreateTemporaryIndex(TVDBStringList& names, const TVDBStringList& orders, const TVDBStringList& cases,
                                    bool& created, UnicodeString& indexName, bool conditionOnly = false);
  virtual bool FindIndexForFields(TVDBStringList& names, const TVDBStringList& orders, const TVDBStringList& cases);
  // ---- Records
  // destByTableNumber: destFieldNo counts the destination's table columns, not the ones it shows.
  virtual void CopyFieldValue(int32_t fieldNo, bool byTableNumber, int32_t destFieldNo, TVDBCursor& dest,
                              bool destByTableNumber);
  virtual void InitRecord(uint8_t* buffer, bool applyDefaults);
  // Releases a record or key buffer and clears the variable.
  virtual void FreeRecordBuffer(uint8_t*& buffer);
  virtual int64_t GetRecordCount();
  virtual uint8_t GetRecord(uint8_t mode);
  virtual void SetRecNo(int64_t recNo);
  virtual int64_t GetRecNo();
  virtual int32_t CompareBookmarks(const TVDBRecordID& a, const TVDBRecordID& b);
  virtual void First();
  virtual void Last();
  virtual void BeginInsert();
  virtual void EditRecord();
  virtual void CancelRecord(bool wasInserting);
  virtual void PostRecord(bool inserting);
  virtual void DeleteRecord();
  virtual bool IsRecordFree();
  virtual void SetTemporaryIndex(TVDBStringList& names, const TVDBStringList& orders, const TVDBStringList& cases);
  // ---- Filters and searching
  virtual void SetFilter(const UnicodeString& text, bool caseInsensitive, bool partialCompare);
  virtual void CancelFilter();
  virtual bool Locate(const UnicodeString& keyFields, const TVariant& keyValues, bool caseInsensitive,
                      bool partialKey);
  virtual bool FindKey(uint8_t scanKind);
  // Whether FindKey(skEqual) would find a record, without moving the cursor.
  virtual bool HasKey();
  virtual bool LocateByCondition(const UnicodeString& fieldName, uint8_t op, const TVDBVariant& value);
  // ---- BLOB streams
  virtual TVDBStream* OpenBlob(bool inserting, bool editing, int32_t fieldNo, uint8_t mode, bool browsing);
  virtual void CloseBlob(int32_t fieldNo);
  virtual void FreeBlobs(bool onlyWriters);
  virtual int64_t GetLastAutoinc(int32_t fieldNo);
  // ---- Batches and constraints
  virtual void BeginBatch();
  virtual void CommitBatch();
  virtual void RollbackBatch();
  // Whether the cursor's table keeps a batch's changes back until its commit (disk tables).
  virtual bool KeepsBatches() const { return false; }
  // Bytes of changed pages the open batch holds back.
  virtual int64_t BatchPendingBytes() const { return 0; }
  virtual bool CheckConstraints(bool inserting);

  // ---- Helpers
  void SetIndexName(const UnicodeString& name);
  // 10005 for a number outside the visible fields; false for a null field.
  bool GetFieldData(int32_t fieldNo, void* dest, const uint8_t* buffer) const;
  // 10006 for a number outside the visible fields; a nil source makes the field null.
  void SetFieldData(int32_t fieldNo, const void* source, uint8_t* buffer) const;
  // Equal string keys become bytewise equal: the bytes after a value's terminating zero become zero.
  void NormalizeRecordBuffer(uint8_t* buffer) const;
  void GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool byTableNumber) const;
  // Converts the value in place to the field's type; 20056 when it does not fit, with nothing written.
  void SetFieldValue(TVDBVariant& value, int32_t fieldNo, uint8_t* buffer, bool byTableNumber) const;
  // A zero-filled block of the record buffer size; freed through FreeRecordBuffer, which clears the variable.
  uint8_t* AllocRecordBuffer();
  uint8_t* AllocKeyBuffer();
  void InitKeyBuffer(uint8_t* buffer);
  void ResetRecordBitmap();
  // Builds the visible fields from table field names and display names: 10321, 10322, 10323.
  void SetProjection(const TVDBStringList& fieldNames, const TVDBStringList& displayNames);
  bool HasIndex() const { return IndexID != -1; }
  bool HasIndexFieldCount() const { return TemporaryIndexFieldCount > 0; }
  bool HasFilter() const { return Filter || SecondFilter || FilterCallback; }
  void CancelRange();
  void SetRange(uint8_t* startKey, uint8_t* endKey, int32_t startFieldCount, int32_t endFieldCount,
                bool startExclusive, bool endExclusive);
  void SetFilterExpression(TVDBExpression* expression, bool flag1, bool flag2);

  // True when the cursor shows a subset of the table: a filter (either expression or the callback), a
  // range, or distinct keys of a temporary index.
  bool UsesRecordBitmap() const;
  bool HasRange() const { return RangeStartKey != nullptr || RangeEndKey != nullptr; }
  // The offsets that follow from the data end (the part of a record buffer that holds null bitmap and fields).
  void SetRecordLayout(int32_t firstFieldOffset, int32_t dataEnd);
  TVDBCursorPosition SavePosition() const { return {AtBeginning, AtEnd, CurrentRecordID}; }
  // Keeps the record buffer's fields as the record the cursor shows at its current record ID.
  void KeepShownRecord();
  // The record kept for the cursor's current position, or none when the cursor stands elsewhere.
  const uint8_t* ShownRecordHere() const;
  void RestorePosition(const TVDBCursorPosition& position);
  // The record bitmap over the table (replacing an earlier one).
  void CreateRecordBitmap(TVDBRecordBitmapSource& table);

  // The invalid-field-number error of the code when the number is not below the count.
  static void CheckFieldNumber(int32_t code, int32_t fieldNo, int32_t count);
  // Inline: record copies set it for every field of every row.
  static void SetNullBit(uint8_t* buffer, int32_t tableFieldNo, bool null) {
    const uint8_t bit = uint8_t(1u << (tableFieldNo % 8));
    if (null)
      buffer[tableFieldNo / 8] |= bit;
    else
      buffer[tableFieldNo / 8] &= uint8_t(~bit);
  }

  bool ProjectionSet = false;
  UnicodeString TableName;
  UnicodeString IndexName;
  int32_t IndexID = -1;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  bool Temporary = false;
  TVDBBaseSession* Session = nullptr; // not owned
  bool TableOpen = false;
  uint8_t* RecordBuffer = nullptr;     // the caller's
  uint8_t* NavigationBuffer = nullptr; // one step of distinct navigation only
  uint8_t* OldRecordBuffer = nullptr;  // the caller's
  TVDBConstraintDefs ConstraintDefs;
  TVDBFieldDefs FieldDefs;
  TVDBFieldDefs VisibleFieldDefs;
  TVDBIndexDefs IndexDefs;
  std::unique_ptr<TVDBRecordBitmap> RecordBitmap;
  std::unique_ptr<TVDBIndexPositionCache> IndexPositionCache;
  bool OpenLockHeld = false;
  bool BatchPending = false;
  // A change inside the batch failed after it had touched pages: only a rollback of the batch is sound.
  bool BatchBroken = false;
  bool DisableTempFiles = false;
  bool RepairTable = false;
  int32_t ResultCode = 0;
  UnicodeString ErrorText;
  bool DesignMode = false;
  int32_t RecordBufferSize = 0;
  int32_t RecordLength = 0;
  int32_t KeyBufferSize = 0;
  int32_t RecordIDOffset = 0;
  int32_t SearchKeyFieldCount = 0;
  int32_t FirstFieldOffset = 0;
  int32_t CallerAreaOffset = 0;
  int32_t DataEnd = 0;
  std::unique_ptr<TVDBExpression> Filter;
  // The last Locate's condition with what it was built from; a Locate with the same names and options takes
  // it again with the new key where the key allows. Dropped whenever the fields the cursor shows change.
  std::unique_ptr<TVDBExpression> LocateExpression;
  UnicodeString LocateKeyFields;
  bool LocateCaseInsensitive = false;
  bool LocatePartialKey = false;
  TVDBExpression* SecondFilter = nullptr; // owned by whoever set it
  uint8_t* SearchKey = nullptr;           // the caller's key buffers
  uint8_t* RangeStartKey = nullptr;
  uint8_t* RangeEndKey = nullptr;
  bool RangeStartExclusive = false;
  bool RangeEndExclusive = false;
  int32_t RangeStartFieldCount = 0;
  int32_t RangeEndFieldCount = 0;
  int32_t TemporaryIndexFieldCount = 0;
  TVDBRecordID CurrentRecordID;
  // The fields of the record the cursor last read or wrote, and its ID: where its steps in index order go
  // on from when another session has since deleted that record, changed its key or put a new record
  // under its ID.
  std::vector<uint8_t> ShownRecord;
  TVDBRecordID ShownRecordID;
  // The record a search of the cursor's table reads into, kept from one step to the next (see TScanBuffer);
  // busy while a scan uses it.
  std::vector<uint8_t> ScanRecord;
  bool ScanRecordBusy = false;
  // The record a search stopped on, as it is stored: the scan buffer holds it whole, read under the table's
  // change count ScanRecordStamp. The step that made the search shows it from there rather than reading it
  // again; any scan that reads into the buffer again forgets it first.
  TVDBRecordID ScanRecordID;
  int32_t ScanRecordStamp = 0;
  bool ScanRecordKept = false;
  // The kept record when it is the record id under the change count stamp, with size bytes; else null.
  const uint8_t* ScannedRecord(const TVDBRecordID& id, int32_t stamp, size_t size) const {
    if (!ScanRecordKept || ScanRecordBusy || !(ScanRecordID == id) || ScanRecordStamp != stamp ||
        ScanRecord.size() < size)
      return nullptr;
    return ScanRecord.data();
  }
  // The open BLOB streams of the cursor, in opening order; the callers borrow them.
  std::vector<std::unique_ptr<TVDBLocalBLOBStream>> BlobStreams;
  // A closed reader that the next reader of a stored value takes over (see TVDBLocalBLOBStream, note 4).
  std::unique_ptr<TVDBLocalBLOBStream> SpareBlobReader;
  bool AtBeginning = true;
  bool AtEnd = false;
  TVDBFilterCallback FilterCallback;
  void* FilterCallbackData = nullptr;
};

} // namespace qzr
