// The table statements: CREATE TABLE [IF NOT EXISTS], DROP TABLE [IF EXISTS], TRUNCATE [TABLE], ALTER TABLE
// (ADD, DROP, MODIFY, RENAME [COLUMN] ... TO ..., RENAME TO ...) and RENAME [TABLE] ... TO ..., with the parser
// of column definitions, column constraints and table-level key and index clauses they share.
//
// Notes on the design:
//  1. A parsed column keeps a flag per attribute: only what the statement gave reaches the table's
//     definition, so MODIFY changes exactly the attributes written.
//  2. A default that is NULL stays a null value; an integer default is a 64-bit integer and a decimal one a
//     double; any other value is kept as text.
//  3. CREATE, DROP and TRUNCATE refuse any token after the statement (30246).
//  4. Execution works through a table component (PrepareTable): the parsed columns become its advanced
//     field definitions, the parsed keys its advanced index definitions; ALTER edits the restructure copy
//     of the definitions and restructures, so a failed ALTER leaves the table as it was.
#pragma once

#include "engine/access/stmt/VDBSQLCommand.h"
#include "engine/storage/base/VDBVariant.h"

#include <memory>
#include <vector>

namespace qzr {

// One parsed column; each attribute carries whether the statement gave it.
class TSQLFieldDef {
public:
  UnicodeString Name;
  bool IfNotExists = false;
  bool TypeGiven = false;
  uint8_t DataType = 0;
  bool SizeGiven = false;
  int32_t Size = 0;
  bool NullabilityGiven = false;
  bool Required = false;
  bool IncrementGiven = false;
  int64_t Increment = 0;
  bool InitialValueGiven = false;
  int64_t InitialValue = 0;
  bool AutoIncMinGiven = false;
  int64_t AutoIncMin = 0;
  bool AutoIncMaxGiven = false;
  int64_t AutoIncMax = 0;
  bool CycledGiven = false;
  bool Cycled = false;
  bool BlockSizeGiven = false;
  int32_t BlobBlockSize = 0;
  bool AlgorithmGiven = false;
  uint8_t BlobCompressionAlgorithm = 0;
  bool ModeGiven = false;
  uint8_t BlobCompressionMode = 0;
  bool DefaultGiven = false;
  std::unique_ptr<TVDBVariant> DefaultValue;  // nil or null: no value
  bool MinimumGiven = false;
  std::unique_ptr<TVDBVariant> MinimumValue;
  bool MaximumGiven = false;
  std::unique_ptr<TVDBVariant> MaximumValue;
};

class TSQLFieldDefs {
public:
  TSQLFieldDef& Add() { return *FItems.emplace_back(std::make_unique<TSQLFieldDef>()); }
  int32_t Count() const { return int32_t(FItems.size()); }
  TSQLFieldDef& GetDef(int32_t index) const { return *FItems.at(size_t(index)); }

private:
  std::vector<std::unique_ptr<TSQLFieldDef>> FItems;
};

struct TVDBIndexField {
  UnicodeString Name;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// A parsed key or index entry; Name is empty when none was written. (The engine's TVDBIndex is the index
// itself, hence the longer name.)
struct TVDBIndexEntry {
  UnicodeString Name;
  bool Unique = false;
  bool Primary = false;
  std::vector<TVDBIndexField> Columns;
};

class TVDBAdvFieldDef;
class TVDBDatabase;
class TVDBTable;

class TVDBDDLTableManipulation : public TVDBSQLCommand {
public:
  void Parse() override { CheckStatementEnd(); }
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;

  // The table component the statement works on; database is made for a table of another file.
  std::unique_ptr<TVDBTable> PrepareTable(TVDBSQLQueryInfo* query, bool fillColumns,
                                          std::unique_ptr<TVDBDatabase>& database);
  // The attributes the statement gave, copied into a table's definition.
  static void CopyToAdvFieldDef(TVDBAdvFieldDef& target, const TSQLFieldDef& source);
  // The parsed keys and indexes as index definitions of the table (both advanced lists).
  void ApplyIndexEntries(TVDBTable& table);

  UnicodeString FPassword, FDatabaseFileName, FTableName, FAlias;
  bool FInMemory = false;
  TSQLFieldDefs FColumns;
  std::vector<TVDBIndexEntry> FIndexes;

protected:
  using TVDBSQLCommand::TVDBSQLCommand;

  void CheckStatementEnd();
  void ParseTableReference();
  void ParseColumnList();
  void ParseFieldType(TSQLFieldDef& def);
  void ParseAutoIncOptions(TSQLFieldDef& def);
  void ParseNullability(TSQLFieldDef& def);
  void ParseDefault(TSQLFieldDef& def);
  void ParseMinValue(TSQLFieldDef& def);
  void ParseMaxValue(TSQLFieldDef& def);
  void ParseColumnPrimaryKey(TSQLFieldDef& def);
  void ParseColumnUnique(TSQLFieldDef& def);
  void ParsePrimaryKeyClause();
  void ParseIndexClause();
  void ParseIndexFieldList(TVDBIndexEntry& entry);
  void ParseIndexField(TVDBIndexEntry& entry);
  int64_t ParseInt64();

private:
  const TSQLFieldDef* FDefaultExpressionOf = nullptr; // the column whose DEFAULT was an expression
};

class TVDBDDLCreateTable : public TVDBDDLTableManipulation {
public:
  void Parse() override;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;
  bool FIfNotExists = false;

protected:
  friend class TVDBSQLCommand;
  using TVDBDDLTableManipulation::TVDBDDLTableManipulation;
};

class TVDBDDLDropTable : public TVDBDDLTableManipulation {
public:
  void Parse() override;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;
  bool FIfExists = false;

protected:
  friend class TVDBSQLCommand;
  using TVDBDDLTableManipulation::TVDBDDLTableManipulation;
};

class TVDBDDLTruncateTable : public TVDBDDLTableManipulation {
public:
  void Parse() override;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;

protected:
  friend class TVDBSQLCommand;
  using TVDBDDLTableManipulation::TVDBDDLTableManipulation;
};

enum TVDBAlterAction : uint8_t { aaAdd = 0, aaDrop = 1, aaModify = 2, aaRenameColumn = 3, aaRenameTo = 4 };

class TVDBDDLAlterTable : public TVDBDDLTableManipulation {
public:
  void Parse() override;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;

  uint8_t FAction = aaAdd;
  std::vector<UnicodeString> FDropColumns;
  std::vector<UnicodeString> FOldColumnNames, FNewColumnNames;
  UnicodeString FNewTableName;

protected:
  friend class TVDBSQLCommand;
  using TVDBDDLTableManipulation::TVDBDDLTableManipulation;

  void ParseAction();
  void ParseRenameColumn();
  void AddColumns(TVDBTable& table);
  void DropColumns(TVDBTable& table);
  void ModifyColumns(TVDBTable& table);
  void RenameColumns(TVDBTable& table);
};

class TVDBDDLRenameTable : public TVDBDDLAlterTable {
public:
  void Parse() override;

protected:
  friend class TVDBSQLCommand;
  using TVDBDDLAlterTable::TVDBDDLAlterTable;
};

} // namespace qzr
