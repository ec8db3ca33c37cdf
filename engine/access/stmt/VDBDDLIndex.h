// The index and transaction statements: CREATE [UNIQUE] INDEX, DROP INDEX, START TRANSACTION, COMMIT [FLUSH]
// and ROLLBACK, parsed and run.
//
// Notes on the design:
//  1. DROP INDEX reads its dotted reference with the shared table-name rule, which takes a pair as database
//     and table; the parts are moved to their places afterwards (table.index, or db.table.index).
//  2. Running them needs the table and database components; until they are there Execute refuses with 30035.
#pragma once

#include "engine/access/stmt/VDBDDLTable.h"

namespace qzr {

class TVDBDDLCreateIndex : public TVDBSQLCommand {
public:
  void Parse() override;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;

  bool FUnique = false;
  UnicodeString FIndexName, FDatabaseFileName, FTableName, FAlias, FPassword;
  std::vector<TVDBIndexField> FColumns;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCommand::TVDBSQLCommand;
};

class TVDBDDLDropIndex : public TVDBSQLCommand {
public:
  void Parse() override;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;

  UnicodeString FIndexName, FDatabaseFileName, FTableName, FAlias, FPassword;
  bool FInMemory = false;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCommand::TVDBSQLCommand;
};

class TVDBSQLStartTransaction : public TVDBSQLCommand {
public:
  void Parse() override;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCommand::TVDBSQLCommand;
};

class TVDBSQLCommit : public TVDBSQLCommand {
public:
  void Parse() override;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;

  bool FFlush = false;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCommand::TVDBSQLCommand;
};

class TVDBSQLRollback : public TVDBSQLCommand {
public:
  void Parse() override;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCommand::TVDBSQLCommand;
};

} // namespace qzr
