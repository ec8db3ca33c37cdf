// The dataset over one engine cursor: record buffers, navigation, bookmarks and field data answered by the
// cursor; filters and Locate as cursor conditions; BLOB fields through TVDBBLOBStream; editing with the
// cursor's result codes; the field-value routines of the SQL layer; the record copy between datasets.
//
// Record buffer: the cursor's record buffer (null bitmap, fields, 6-byte record ID, 1 bookmark-flag byte)
// followed by the calculated area. A calculated wide-string field keeps a pointer-sized reference to a
// holder in its slot; the holder belongs to the buffer and goes with it (or when the area is cleared).
//
// Notes on the design:
//  1. The database a dataset works in comes from the session named by SessionName (found, or opened
//     automatically) and goes back to it when the last reason to use it ends.
//  2. Every BLOB stream a dataset hands out is registered with it. Freeing a stream releases only its own
//     engine stream; when the cursor must close the field's streams (a written value goes back to the
//     record), the other streams of that field are detached, and a detached stream, or one that outlives
//     its dataset's close, raises on use instead of reaching freed memory.
//  3. Record numbers and counts are 64-bit all the way.
#pragma once

#include "engine/access/VDBAdvancedDefs.h"
#include "engine/access/VDBDataSetBase.h"
#include "engine/access/VDBDatabase.h"
#include "engine/storage/data/VDBCursor.h"
#include "engine/storage/stream/VDBCompressionStreams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qzr {

class TVDBBaseSession;
class TVDBLocalCursor;
class TVDBDataSet;
class TParams;
class TVDBTable;

class TVDBBLOBStream : public TVDBStream {
public:
  // 10106 for a writing mode on a read-only dataset.
  TVDBBLOBStream(TField& field, TBlobStreamMode mode);
  // The same for a field of dataSet, whose kind the caller knows, so that it is not asked again.
  TVDBBLOBStream(TVDBDataSet& dataSet, TField& field, TBlobStreamMode mode);
  ~TVDBBLOBStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  bool CheckedCrc32(uint32_t& crc) override;
  void Truncate() { SetSize(Seek(0, soCurrent)); }
  bool HasEngineStream() const { return FEngine != nullptr; }

private:
  friend class TVDBDataSet;
  void CheckAttached() const; // 10108 once the dataset let the engine stream go
  TField* FField = nullptr;
  TVDBDataSet* FDataSet = nullptr;
  TVDBStream* FEngine = nullptr; // the cursor's
  bool FDetached = false;
};

class TVDBDataSet : public TDataSet, public IVDBDataSetLink {
public:
  explicit TVDBDataSet(TComponent* AOwner = nullptr);
  ~TVDBDataSet() override;

  // ---- Properties
  static UnicodeString CurrentVersion() { return u"7.10 "; }
  const UnicodeString& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const UnicodeString& value);
  const UnicodeString& SessionName() const { return FSessionName; }
  void SetSessionName(const UnicodeString& value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value);
  bool ReadOnly = false;
  bool Loading = false; // read from a component stream: setters only store
  bool IsStreaming() const { return Loading || IsLoading(); }
  // While the dataset is read from a component stream, Active is kept and applied by Loaded.
  void SetActive(bool value) override;
  void Loaded() override;
  const TClassInfo& GetClassInfo() const override; // VDBTableStreaming.cpp
  static const TClassInfo& StaticClassInfo();

  // The table name that copy messages show; empty for datasets that are not tables.
  virtual UnicodeString TableNameForMessages() const { return {}; }

  // ---- Database use
  void CloseDataSet() override { Close(); }
  bool IsQueryDataSet() const override { return false; }
  UnicodeString DataSetSessionName() const override { return FSessionName; }
  void StoreDataSetSessionName(const UnicodeString& name) override { FSessionName = name; }
  virtual void UseDatabase(int32_t reason, bool on);
  virtual TVDBCursor* CreateCursor() { return nullptr; }
  virtual void FreeCursor();
  virtual void MasterChanged() {}
  TVDBDatabase* Database() const { return FDatabase; }
  TVDBDatabase& OpenDatabase();
  void CloseDatabase(TVDBDatabase* database);
  // A database of this name found in the default session moves into the session SessionName names.
  void AdoptDatabase();
  TVDBCursor* Cursor() const { return FCursor; }
  // A cursor handed in from outside; the dataset takes it at its next open and never frees it.
  void SetPendingCursor(TVDBCursor* cursor) { FPendingCursor = cursor; }

  // ---- Records
  int64_t RecordCount() override;
  int64_t RecNo() override;
  void SetRecNo(int64_t value) override;
  int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  bool GetCurrentRecord(TRecordBuffer buffer);
  bool GetFieldData(TField& field, void* buffer) override;
  void SetFieldData(TField& field, const void* buffer) override;
  void DataConvert(TField& field, const void* source, void* dest, bool toNative) override;
  int32_t FieldBufferSize(const TField& field) const override;
  // The engine column's own range: SHORTINT and BYTE come as 16-bit fields, CARDINAL as a 64-bit one and
  // SINGLE as a double.
  bool FieldHoldsNumber(const TField& field, long double value, UnicodeString& range) override;
  uint8_t FieldColumnType(const TField& field) const override;
  bool IsKeyField(const TField& field) const;
  bool HasTemporaryIndexFields();
  void SwitchIndex(const UnicodeString& indexName);
  bool ResetRange();
  int32_t IndexFieldCount() const { return int32_t(FIndexFieldMap.size()); }
  const std::vector<uint16_t>& IndexFieldMap() const { return FIndexFieldMap; }

  // ---- Filters, Locate, Lookup
  void SetFilter(const UnicodeString& text) override { ApplyFilterText(text, FilterOptions()); }
  void SetFilterOptions(TFilterOptions options) override { ApplyFilterText(Filter(), options); }
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  bool Locate(const UnicodeString& keyFields, const TVariant& keyValues, TLocateOptions options) override;
  TVariant Lookup(const UnicodeString& keyFields, const TVariant& keyValues, const UnicodeString& resultFields) override;
  void RefreshCursor() { InternalRefresh(); }

  // ---- Engine field values (the SQL layer)
  void GetFieldValue(TVDBVariant& value, int32_t fieldIndex, bool visible);
  void SetFieldValue(TVDBVariant& value, int32_t fieldIndex, bool visible);
  void CopyFieldValueTo(int32_t fieldNo, int32_t destFieldNo, TVDBDataSet* dest, bool visible);
  // A BLOB field of the active record by its stored place (TVDBLocalCursor::StoredBlobPlace): the cursor
  // that reads it back and the field's table number, with the place appended to place and null set for a
  // null value. False when the field is no BLOB field or its cursor keeps no places.
  bool GetBlobPlace(int32_t fieldIndex, bool visible, TVDBLocalCursor*& cursor, int32_t& tableFieldNo, bool& null,
                    std::string& place);
  // The same into the record buffer a cursor points at (a row being built outside a dataset); with
  // destByTableNumber destFieldNo counts the cursor's table columns, not the ones it shows.
  void CopyFieldValueToCursor(int32_t fieldNo, int32_t destFieldNo, TVDBCursor& dest, bool visible,
                              bool destByTableNumber);
  void SetFilterExpression(TVDBExpression* expression, bool flag1, bool flag2);
  void SetProjection(const TVDBStringList& fieldNames, const TVDBStringList& displayNames);

  // ---- BLOB streams
  // 10107 for a writing mode on a read-only dataset; a non-null BLOB whose engine stream cannot be opened
  // even after a refresh raises 10109.
  // Every stream it makes is a TVDBBLOBStream, which BlobStreamCrc32 relies on.
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) final;
  bool BlobStreamCrc32(TStream& stream, uint32_t& crc32) override;
  TVDBStream* OpenBlob(TField& field, TBlobStreamMode mode);
  int32_t OpenBlobStreamCount() const { return int32_t(FBlobStreams.size()); }

  // ---- Editing (the cursor's result codes become EVDBEngineError)
  bool HasOldValueBuffer() const { return FOldValueBuffer != nullptr; }
  // The add-record step of InsertRecord and AppendRecord: buffer goes to the cursor as a new record, in the
  // place its keys give it whatever append says. 10075 inactive, 10076 not inserting, 10077 read-only, 10078
  // without a cursor or a buffer.
  void AppendRecordData(TRecordBuffer buffer, bool append);

  // ---- Provider support
  bool InTransaction() const;
  void StartTransaction();
  void EndTransaction(bool commit);
  static bool PSIsSQLSupported() { return true; }
  static bool PSIsSQLBased() { return true; }
  static UnicodeString PSGetQuoteChar() { return u"`"; }
  // An active dataset closes and opens again.
  void PSReset() override;
  // OnUpdateRecord decides (its action starts as uaFail); true when it answered uaApplied.
  bool PSUpdateRecord(TUpdateKind updateKind, TDataSet& delta);
  // Runs sql as a statement through a new query of this dataset's database, session and memory setting, with
  // params as its parameters; answers the rows it affected. With resultSet the query is handed back there.
  int64_t PSExecuteStatement(const UnicodeString& sql, const TParams& params,
                             std::unique_ptr<TVDBDataSet>* resultSet = nullptr);

  // ---- Definitions
  TVDBFieldDefs EngineFieldDefs;
  TVDBIndexDefs EngineIndexDefs;
  TVDBConstraintDefs ConstraintDefs;
  TVDBAdvFieldDefs AdvFieldDefs, AdvFieldDefsCopy; // the table's fields, and a copy for restructuring
  TVDBAdvIndexDefs AdvIndexDefs{this}, AdvIndexDefsCopy{this};
  bool StoreDefs = false;
  bool KeepDesignMode = false;
  std::function<void(TDataSet& dataSet, TUpdateKind updateKind, TUpdateAction& action)> OnUpdateRecord;

  // Key buffers: 3 and 4 hold a range's start and end keys.
  enum { KeyBufferCount = 6, kiRangeStart = 3, kiRangeEnd = 4 };
  // Made (and initialised) on first use: most opens never set a key or a range.
  uint8_t* KeyBuffer(int32_t i) const;
  bool KeySet(int32_t i) const;
  void SetKeySet(int32_t i, bool set);

protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FCursor != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InitNewRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override { AppendRecordData(buffer, append); }
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  bool GetCanModify() override { return !ReadOnly; }
  bool FindRecord(bool restart, bool goForward) override;
  TRecordBuffer GetActiveRecordBuffer() override;
  bool FindFieldPlace(const TField& field, TFieldPlace& place) override;
  int32_t GetCalcAreaOffset() const override;

  // Opening and closing, by role.
  virtual void OpenEngineCursor();
  virtual void CloseEngineCursor();
  void OpenData();
  void CloseData();
  virtual void LoadFieldDefinitions();
  // Called by LoadFieldDefinitions once the cursor has read its definitions, before the dataset copies them.
  virtual void CursorFieldDefsLoaded() {}
  // A value went into the key buffer shown in the set-key state.
  virtual void KeyFieldSet(const TField&) {}
  void LoadIndexFieldMap();
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  void InstallFilter();
  void RemoveFilter();
  bool CallFilterHandler(const uint8_t* buffer);
  bool HasFilterHandler() const { return Filtered() && OnFilterRecord(); }
  bool LocateRecord(const UnicodeString& keyFields, const TVariant& keyValues, TLocateOptions options);
  void ReleaseBlob(TField& field, TVDBBLOBStream& stream);
  void DetachBlobStreams(int32_t fieldNo); // 0: all

  TVDBCursor* FCursor = nullptr;
  TVDBCursor* FPendingCursor = nullptr;
  // The cursor the field definitions were read from since the last close: opening the data need not read
  // them again from the same cursor.
  TVDBCursor* FFieldDefsFrom = nullptr;
  // The dataset that made the pending cursor and read its field definitions (a statement's table, whose
  // cursor a query shows): the next reading of the definitions takes the cursor's as that dataset left them
  // instead of having the cursor read the table's again. Cleared by that reading, and by whoever frees it.
  const TVDBDataSet* FCursorDefsReader = nullptr;
  TVDBDatabase* FDatabase = nullptr;
  uint16_t FDatabaseUses = 0;
  mutable std::vector<uint8_t*> FKeyBuffers; // KeyBufferCount slots while open; nil until first used
  uint8_t* FCurrentKeyBuffer = nullptr;

private:
  friend class TVDBBLOBStream;
  void ApplyFilterText(const UnicodeString& text, TFilterOptions options);
  void UpdateInMemory();
  TVDBCursor& Checked(int32_t code) const; // "Nil pointer occured" without a cursor
  UnicodeString** WideHolderSlot(TRecordBuffer buffer, const TField& field) const;
  void FreeWideHolders(TRecordBuffer buffer);
  void FreeOldValueBuffer();

  UnicodeString FDatabaseName, FSessionName;
  bool FInMemory = false;
  std::vector<uint16_t> FIndexFieldMap;
  int32_t FKeySize = 0;
  uint8_t* FOldValueBuffer = nullptr;
  bool FBlobRefresh = false;
  bool FStreamedActive = false;
  std::vector<TVDBBLOBStream*> FBlobStreams; // live streams handed out (not owned)
};

// Whether the engine copies the value of from (a field of source) into to (a field of dest) between the record
// buffers as CopyFieldValueTo does: fields of one type and size, whose bytes or BLOB image carry over as they
// are, where to has no handlers that the field's own assignment would call.
bool FieldCopiesDirectly(TVDBDataSet& source, TField& from, TVDBDataSet& dest, TField& to);

// Copies every record of source into dest field by field; answers whether nothing went wrong. Messages are
// appended to errorText; tolerant goes on after a problem.
bool CopyDataSetRecords(TDataSet* nameSource, TDataSet& source, TVDBDataSet& dest, UnicodeString& errorText,
                        bool& doContinue, bool tolerant, bool matchByDefinitions, const TVDBProgressEvent& progress,
                        int32_t startPercent, int32_t endPercent);

} // namespace qzr
