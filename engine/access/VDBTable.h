// The table component: a dataset that opens one table of a database by name, chooses the cursor's index by
// name or by field list, reads the table's field and index definitions from the engine, follows a master
// through key ranges, and offers the cursor services the SQL operators need.
#pragma once

#include "engine/access/VDBDataSet.h"

namespace qzr {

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

  UnicodeString IndexName() const { return FIndexByFields ? UnicodeString() : FIndexText; }
  void SetIndexName(const UnicodeString& value) { SetIndex(value, false); }
  UnicodeString IndexFieldNames() const { return FIndexByFields ? FIndexText : UnicodeString(); }
  void SetIndexFieldNames(const UnicodeString& value) { SetIndex(value, !value.empty()); }
  // Never raises: false for a blank DatabaseName or any failure.
  bool Exists();

  TDataSource* MasterSource() const { return FMasterLink.GetDataSource(); }
  void SetMasterSource(TDataSource* source); // "Circular datalinks are not allowed"
  const UnicodeString& MasterFields() const { return FMasterLink.FieldNames; }
  void SetMasterFields(const UnicodeString& value);

  // "Field index out of range"; "Cannot access index field '%s'".
  TField& GetIndexField(int32_t index);
  void SetIndexField(int32_t index, const TVariant& value);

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
  void CreateCursorTemporaryIndex(TVDBStringList& fields, const TVDBStringList& descFields,
                                  const TVDBStringList& caseInsFields, UnicodeString& indexName);
  bool FindCursorIndexForFields(TVDBStringList& fields, const TVDBStringList& descFields,
                                const TVDBStringList& caseInsFields);
  void SetTemporaryIndex(TVDBStringList& fields, const TVDBStringList& descFields, const TVDBStringList& caseInsFields);
  int64_t GetLastAutoinc(int32_t fieldIndex);
  int64_t GetLastAutoincByName(const UnicodeString& name);

  // ---- Creating, dropping and importing the table (VDBTableCreate.cpp)
  // Creates the table from the advanced definitions (or, without them, from FieldDefs and IndexDefs):
  // 30499, 30453 and 20257 from the definition checks, 20182 inside a transaction. An existing table of the
  // name is replaced.
  void CreateTable();
  // Closes the dataset; 20183 inside a transaction; 20132 when the table does not exist.
  void DeleteTable();
  // Creates the table with source's definitions (temporary indexes left out) and copies its records; true
  // when nothing was appended to errorText.
  bool ImportTable(TVDBDataSet& source, UnicodeString& errorText);
  void NormalizeAdvFieldDefs();
  void CheckAdvFieldDefs() const;
  void FixIndexMaxSizes();
  void FixGuidFieldSizes();

  TVDBExportToSqlOptions ExportToSqlOptions;
  TVDBProgressEvent OnCopyProgress, OnImportProgress, OnExportProgress, OnRestructureProgress, OnBatchMoveProgress;
  TDataSetNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeExport, AfterExport, BeforeRestructure,
      AfterRestructure, BeforeBatchMove, AfterBatchMove;

protected:
  TVDBCursor* CreateCursor() override;
  void MasterChanged() override { ApplyMasterRange(); }
  void InternalInitFieldDefs() override;
  void InternalUpdateIndexDefs() override;
  void DataEventPropertyChange() override { IndexDefs().Updated = false; }
  void DoOnNewRecord() override;
  TVDBCursor* NewCursor();
  void CheckTableName() const;

private:
  // Takes the text by value: a name read from IndexDefs would go with the refresh of IndexDefs.
  void SetIndex(UnicodeString text, bool byFields);
  UnicodeString ResolveIndexName(const UnicodeString& text, bool byFields);
  void ApplyMasterRange();
  void SetLinkRanges(const std::vector<TField*>& masterFields);
  bool ApplyKeyRange();
  void MasterChange();
  void MasterDisable() { CancelRange(); }

  UnicodeString FTableName;
  bool FTemporary = false;
  UnicodeString FIndexText;
  bool FIndexByFields = false;
  TMasterDataLink FMasterLink{*this};
  std::vector<uint8_t> FSavedKey;      // the key buffer as it was when the set-key state began
  int32_t FRangeFieldCount = 0;        // key columns of the range; 0: all of the index
};

} // namespace qzr
