// The table component: a dataset that opens one table of a database by name, chooses the cursor's index by
// name or by field list, reads the table's field and index definitions from the engine, follows a master
// through key ranges, and offers the cursor services the SQL operators need. Its answers to a data provider
// live in VDBTableProvider.cpp, its component-stream properties in VDBTableStreaming.cpp.
//
// Notes on the design:
//  1. Moving onto a new range or leaving one happens under the table's read lock when the lock can be had,
//     and without it when not: a busy table slows the move down, it never stops it.
//  2. Definitions loaded from the engine are the table's own; only changes made from outside (a caller
//     filling FieldDefs or IndexDefs, a component stream) turn StoreDefs on.
#pragma once

#include "engine/access/VDBDataSet.h"
#include "engine/access/VDBDataSetParams.h"
#include "engine/access/VDBDlgWait.h"

#include <array>
#include <functional>
#include <memory>

namespace qzr {

class TVDBPageManager;

class TVDBTable : public TVDBDataSet {
public:
  TVDBTable();
  ~TVDBTable() override;

  const UnicodeString& TableName() const { return FTableName; }
  void SetTableName(const UnicodeString& value);
  UnicodeString TableNameForMessages() const override { return FTableName; }
  bool Exclusive = false;
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value);
  bool TableDisableTempFiles = false;
  bool RepairMode = false;
  // The index definitions (IndexDefs, AdvIndexDefs) are built when asked for through IndexDefs().Update()
  // rather than on every open and index switch. A statement's own table component is opened for every run
  // and switched onto its temporary index, and nothing reads its definitions.
  bool IndexDefsOnDemand = false;
  // Opens of a table in a file of this process alone read no row: the table shows none (Bof and Eof) until
  // First or another move. For an owner that sets its filter and order after the open and then moves to its
  // first row in that order, as a statement's table does: the row the open would read, in stored order, would
  // be left at once, and reading it walks the table's list of record pages.
  bool OpenUnread = false;

  UnicodeString IndexName() const { return FIndexByFields ? UnicodeString() : FIndexText; }
  void SetIndexName(const UnicodeString& value) { SetIndex(value, false); }
  UnicodeString IndexFieldNames() const { return FIndexByFields ? FIndexText : UnicodeString(); }
  void SetIndexFieldNames(const UnicodeString& value) { SetIndex(value, !value.empty()); }
  // Never raises: false for a blank DatabaseName or any failure.
  bool Exists();

  // The columns (and their display names) the next open shows, so that an SQL statement that reads only some
  // columns opens its table once instead of opening it whole and again for the projection. Names the table
  // lacks leave the open showing every column. Opening ends the wish; ShowsProjection then tells whether the
  // open table shows exactly these columns under these names.
  void SetOpenProjection(TVDBStringList fieldNames, TVDBStringList displayNames);
  bool ShowsProjection(const TVDBStringList& fieldNames, const TVDBStringList& displayNames) const;
  // The columns and display names the open table shows, as ShowsProjection compares them; false when it was
  // not opened with a projection that still stands.
  bool ShownProjection(const TVDBStringList*& fieldNames, const TVDBStringList*& displayNames) const;
  // After the open: later reloads of the definitions show every column again, as after SetProjection.
  void EndOpenProjection();

  TDataSource* MasterSource() const { return FMasterLink.GetDataSource(); }
  void SetMasterSource(TDataSource* source); // "Circular datalinks are not allowed"
  const UnicodeString& MasterFields() const { return FMasterLink.FieldNames; }
  void SetMasterFields(const UnicodeString& value);

  // "Field index out of range"; "Cannot access index field '%s'".
  TField& GetIndexField(int32_t index);
  void SetIndexField(int32_t index, const TVariant& value);

  // Whether a record the table shows (its filter and range apply) has Value in the first field of the
  // active index, as the index compares keys. The index answers without the record being read where no
  // filter needs it; the dataset's position, buffers and events are left alone. A value the field cannot
  // hold exactly is in no record. Without an active index: 20258, as a key search.
  bool KeyExists(const TVariant& value);

  // Ranges over the active index (key buffers 3 and 4).
  void SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
  void SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
  void ApplyRange();
  void CancelRange();
  void SetKeyBuffer(int32_t kind, bool clear);
  void PostKeyBuffer(bool commit);
  // In the set-key state these end the key entry (keeping or dropping it).
  void Post() override;
  void Cancel() override;

  // Services of the SQL operators (10311, 10514, 10319 without a cursor).
  // conditionOnly: see TVDBCursor::CreateTemporaryIndex.
  void CreateCursorTemporaryIndex(TVDBStringList& fields, const TVDBStringList& descFields,
                                  const TVDBStringList& caseInsFields, UnicodeString& indexName,
                                  bool conditionOnly = false);
  bool FindCursorIndexForFields(TVDBStringList& fields, const TVDBStringList& descFields,
                                const TVDBStringList& caseInsFields);
  void SetTemporaryIndex(TVDBStringList& fields, const TVDBStringList& descFields, const TVDBStringList& caseInsFields);
  // Takes other's index and its temporary-index field count (a DISTINCT index) onto this table's cursor.
  void CopyIndexFrom(TVDBTable& other);
  int64_t GetLastAutoinc(int32_t fieldIndex);
  int64_t GetLastAutoincByName(const UnicodeString& name);

  // ---- Creating, dropping and importing the table (VDBTableCreate.cpp)
  // Creates the table from the advanced definitions (or, without them, from FieldDefs and IndexDefs):
  // 30499, 30453 and 20257 from the definition checks, 20182 inside a transaction. An existing table of the
  // name is replaced.
  void CreateTable();
  // Closes the dataset; 20183 inside a transaction; 20132 when the table does not exist.
  void DeleteTable();
  // Creates the table with source's definitions and copies its records, reporting through the import events
  // (or the wait dialog); true when nothing was appended to errorText. An engine dataset gives its advanced
  // definitions (temporary indexes left out); any other its FieldDefs and, of sourceIndexDefs, the indexes
  // that have fields (the first without a name becomes "idxPrimaryKey"). A table of the same name is replaced
  // only once the imported one stands: an import that raises leaves it as it was.
  bool ImportTable(TDataSet& source, UnicodeString& errorText, const TIndexDefs* sourceIndexDefs = nullptr);
  void NormalizeAdvFieldDefs();
  void CheckAdvFieldDefs() const;
  void FixIndexMaxSizes();
  void FixGuidFieldSizes();

  // ---- Maintenance (VDBTableMaintenance.cpp) -------------------------------------------------------------
  // Structure changes refuse to run inside a transaction ("Cannot perform '%s' operation on a database in
  // transaction"); EmptyTable does not ask.
  void EmptyTable();
  void RenameTable(const UnicodeString& newName);                                   // 20181
  void RenameField(const UnicodeString& oldName, const UnicodeString& newName);     // 20179
  // 20046 empty name, 20047 empty fields, 20175 in a transaction, 20228 no exclusive lock.
  void AddIndex(const UnicodeString& name, const UnicodeString& fields, TIndexOptions options,
                const UnicodeString& descFields = {}, const UnicodeString& caseInsFields = {});
  void DeleteIndex(const UnicodeString& name);                                      // 20177
  // Opens the table once with the repair flag, which the engine keeps on the table's shared data.
  void SetRepairMode();
  // Copies every row into newTableName of this database, of "MEMORY" or of another database file. Answers
  // True only when every row arrived; a copy onto this very table is refused (30447) whatever names it. A
  // table that overwrite replaces goes only once the copy stands: a copy that raises leaves it as it was.
  bool CopyTable(const UnicodeString& newTableName, UnicodeString& errorText, bool& doContinue,
                 const UnicodeString& databaseFileName = {}, const UnicodeString& password = {},
                 bool tolerant = false, bool overwrite = false, bool copyIndexes = true, int32_t startPercent = 0,
                 int32_t endPercent = 100);
  // Rebuilds the table from AdvFieldDefsCopy and AdvIndexDefsCopy, keeping every row; on any failure one
  // table stays under the starting name with all its rows.
  bool RestructureTable(UnicodeString& errorText);

  // Steps of CopyTable, RestructureTable and ImportTable at which a test may inject a failure (the hook
  // raises).
  enum TMaintenanceStep : uint8_t { msCreate, msCopy, msDrop, msRename };
  std::function<void(TMaintenanceStep step)> OnMaintenanceStep;
  // The same for every table of the process, for tests of operations whose table they cannot reach (the
  // ones SQL statements make).
  static inline std::function<void(TMaintenanceStep step)> MaintenanceStepHookForTesting;

  // ---- Provider support (VDBTableProvider.cpp)
  // The flagged key fields; else those of the first unique index whose fields all exist; else every field.
  UnicodeString PSGetKeyFields() override;
  UnicodeString PSGetTableName() const { return FTableName; }
  void PSSetCommandText(const UnicodeString& text); // a non-empty text names the table
  // The index definitions with any of the options (all for none); nil when none qualifies.
  std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions types);
  // The active index, else the first primary, else the first unique index whose fields all exist; or nil.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder();
  // Parameters become a range on the active index (by name, or by position among the index fields); none
  // cancel the range.
  void PSSetParams(const TParams& params);

  // ---- Component streams (VDBTableStreaming.cpp)
  const TClassInfo& GetClassInfo() const override;
  static const TClassInfo& StaticClassInfo();

  TVDBExportToSqlOptions ExportToSqlOptions;
  TVDBProgressEvent OnCopyProgress, OnImportProgress, OnExportProgress, OnRestructureProgress, OnBatchMoveProgress;
  TDataSetNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeExport, AfterExport, BeforeRestructure,
      AfterRestructure, BeforeBatchMove, AfterBatchMove;

protected:
  TVDBCursor* CreateCursor() override;
  void MasterChanged() override { ApplyMasterRange(); }
  void InternalInitFieldDefs() override;
  bool OpenReadsFirstRow() const override;
  void InternalUpdateIndexDefs() override;
  void LoadFieldDefinitions() override;
  void CursorFieldDefsLoaded() override;
  void DataEventPropertyChange() override { IndexDefs().Updated = false; }
  void DoOnNewRecord() override;
  void DefChanged() override { StoreDefs = true; }
  // Writes the text of each BLOB and CLOB field's default into the new record.
  void ApplyBlobDefaults();
  TVDBCursor* NewCursor();
  void CheckTableName() const;

private:
  // Maintenance helpers (VDBTableMaintenance.cpp), shared with VDBTableCreate.cpp.
  void CheckNotInTransaction(const char16_t* operation, int32_t code);
  // An engine cursor on this table of the component's session: exclusive, writable.
  TVDBCursor* NewMaintenanceCursor();
  // Holds one reason to use the database for an operation and gives it back however the operation ends.
  class TDatabaseUse {
  public:
    TDatabaseUse(TVDBDataSet& dataSet, int32_t reason) : FDataSet(dataSet), FReason(reason) {
      FDataSet.UseDatabase(reason, true);
    }
    ~TDatabaseUse() {
      try {
        FDataSet.UseDatabase(FReason, false);
      } catch (...) {
      }
    }
    TDatabaseUse(const TDatabaseUse&) = delete;
    TDatabaseUse& operator=(const TDatabaseUse&) = delete;

  private:
    TVDBDataSet& FDataSet;
    int32_t FReason;
  };
  // The steps of a maintenance operation on a table's database, as one change for a crash: a crash
  // anywhere between construction and End leaves the file as it was before (the engine's change group,
  // where its store can undo; the database stays connected meanwhile).
  class TChangeGroup {
  public:
    explicit TChangeGroup(TVDBDataSet& dataSet);
    ~TChangeGroup(); // ends quietly when End was not reached
    void End();
    TChangeGroup(const TChangeGroup&) = delete;
    TChangeGroup& operator=(const TChangeGroup&) = delete;

  private:
    TVDBDataSet& FDataSet;
    TVDBPageManager* FPages = nullptr;
    bool FUsing = false; // holds the database; a database that cannot be opened is refused by the steps
  };
  // Raises what replacing the table would before anything is made (20017 while another dataset has it open).
  void CheckReplaceable();
  // A failure's message as it would read had the table under the generated name been made under name.
  static UnicodeString NamedAs(const UnicodeString& message, const UnicodeString& generated, const UnicodeString& name);
  // A table component on another table of the same database as source.
  static std::unique_ptr<TVDBTable> Sibling(const TVDBTable& source, const UnicodeString& name);
  // Gives fresh, built under a name of its own, the name of the table it replaces (when there is one) and
  // drops the replaced one: that one keeps the name until fresh takes it, and gets it back when fresh
  // cannot. A drop that fails leaves the replaced table under a generated name and answers false with
  // dropError (a format taking the message) in errorText.
  bool PutInPlace(TVDBTable& fresh, const UnicodeString& name, UnicodeString& errorText, const char16_t* dropError);
  void MaintenanceStep(TMaintenanceStep step) {
    if (OnMaintenanceStep) OnMaintenanceStep(step);
    if (MaintenanceStepHookForTesting) MaintenanceStepHookForTesting(step);
  }
  bool IsSilent();
  void DoBeforeCopy();
  void DoCopyProgress(TComponent& sender, int percentDone, bool& doContinue);
  void DoAfterCopy();
  void DoBeforeImport();
  void DoImportProgress(TComponent& sender, int percentDone, bool& doContinue);
  void DoAfterImport();
  void DoBeforeRestructure();
  void DoRestructureProgress(TComponent& sender, int percentDone, bool& doContinue);
  void DoAfterRestructure();
  void StartWait(const char16_t* message, bool visible);
  void WaitProgress(int percentDone, bool& doContinue);
  void FinishWait();
  std::unique_ptr<TfrmWait> FWait; // the wait dialog of a copy, import or restructure without handlers

  // Takes the text by value: a name read from IndexDefs would go with the refresh of IndexDefs.
  void SetIndex(UnicodeString text, bool byFields);
  void ApplyOpenProjection();
  TVDBStringList FOpenFieldNames, FOpenDisplayNames; // the wish of SetOpenProjection, then what the open shows
  bool FOpenProjectionWanted = false;
  const TVDBCursor* FCursorToProject = nullptr;  // the cursor of this open, until it has read its definitions
  // The cursor of this open read its definitions without making its visible list, which the projection makes.
  bool FVisibleLeftToProjection = false;
  const TVDBCursor* FProjectedCursor = nullptr; // the cursor that was opened with the projection
  UnicodeString ResolveIndexName(const UnicodeString& text, bool byFields);
  void ApplyMasterRange();
  void SetLinkRanges(const std::vector<TField*>& masterFields);
  bool ApplyKeyRange();
  void MasterChange();
  void MasterDisable() { CancelRange(); }
  // Runs step under the table's read lock when it can be had, and without it otherwise.
  template <class Step> void UnderReadLock(Step step);

  UnicodeString FTableName;
  bool FTemporary = false;
  UnicodeString FIndexText;
  bool FIndexByFields = false;
  TMasterDataLink FMasterLink{*this};
  std::vector<uint8_t> FSavedKey;      // the key buffer as it was when the set-key state began
  // Per key buffer, the leading index columns its values cover (up to the last column given a value); 0: none
  // given, which a range reads as every column of the index.
  std::array<int32_t, KeyBufferCount> FKeyFieldCounts{};
  int32_t FSavedKeyFieldCount = 0;     // the count as it was when the set-key state began
  void KeyFieldSet(const TField& field) override;
  int32_t KeyBufferKind(const uint8_t* buffer) const; // -1 for none of the key buffers
  int32_t RangeFieldCount(int32_t kind) const {
    return FKeyFieldCounts[size_t(kind)] > 0 ? FKeyFieldCounts[size_t(kind)] : IndexFieldCount();
  }
};

} // namespace qzr
