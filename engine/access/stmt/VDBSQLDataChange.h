// The data-changing statements: INSERT INTO ... VALUES or SELECT, UPDATE ... SET ... [WHERE] and
// DELETE FROM ... [WHERE], parsed and run.
//
// Notes on the design:
//  1. UPDATE and DELETE select their rows with an internal SELECT over the target table. It reads its own
//     token stream (select * from the table, then the WHERE clause of the command), so the shared lexer is
//     never rewritten; the command is used up when the statement has parsed.
//  2. A token left after the WHERE clause of UPDATE or DELETE is refused (20260): taken silently, a mistyped
//     WHERE would be read as an alias and the statement would change every row.
//  3. Every row of INSERT ... VALUES must match the column list, not only the first.
//  4. UPDATE evaluates every SET value of a row against the row as it was, then assigns them all, so
//     SET a = b, b = a swaps. UPDATE and DELETE take the rows of their internal SELECT as a list of
//     bookmarks before they change any, so a change that moves a row within the result's order (an index
//     on the column it changes) never brings it back: every row is changed once.
//  5. INSERT ... SELECT that reads the table it fills takes the rows of its SELECT as bookmarks first, so it
//     never reads the rows it inserts; another table is read as it goes.
//  6. Outside a transaction INSERT ... SELECT, INSERT ... VALUES of more than one row, UPDATE and DELETE
//     change their rows in one batch of the engine cursor, undone on failure (a disk table; MEMORY tables cannot undo, and an UPDATE of one is
//     not run again after a failure, which would change its rows twice).
//  7. A non-text value stored into a BLOB field (MIMETOBIN) keeps its bytes exactly.
#pragma once

#include "engine/access/stmt/VDBSQLSelect.h"

#include <memory>
#include <vector>

namespace qzr {

class TVDBSQLExpression;
class TField;
class TVDBVariant;

// Stores an engine value into a field of a table component in edit or insert state: 30359 without a
// value, a null value clears the field.
void CopyValueToField(const TVDBVariant* value, TField& field);

class TVDBSQLInsert : public TVDBSQLCommand {
public:
  ~TVDBSQLInsert() override;
  void Parse() override;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;

  UnicodeString FTableName;
  UnicodeString FDatabaseFileName;   // the part before "." in db.table
  UnicodeString FPassword;
  std::vector<UnicodeString> FColumnNames;
  std::vector<std::vector<std::unique_ptr<TVDBSQLExpression>>> FValueRows;
  std::unique_ptr<TVDBSQLSelect> FSelect;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCommand::TVDBSQLCommand;

private:
  void InsertValues(TVDBTable& target);
  void InsertValueRows(TVDBTable& target);
  void InsertSelect(TVDBSQLQueryInfo* query, bool topLevel, int32_t context1, TVDBTable& target);
  void ParseColumnNames();
  void ParseInsertValues();
  void ParseSource();
};

class TVDBSQLUpdate : public TVDBSQLCommand {
public:
  ~TVDBSQLUpdate() override;
  void Parse() override;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;

  UnicodeString FDatabaseFileName, FTableName, FPassword;
  std::vector<UnicodeString> FColumnNames;                   // the SET targets in order
  std::vector<std::unique_ptr<TVDBSQLExpression>> FSetExpressions; // single form
  std::unique_ptr<TVDBSQLExpression> FRowExpression;         // row form
  std::unique_ptr<TVDBLexer> FInternalLexer;
  std::unique_ptr<TVDBSQLSelect> FSelect;
  UnicodeString FAlias;
  bool FRowForm = false;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCommand::TVDBSQLCommand;

private:
  void ParseTargetColumn();
  void UpdateRows(TVDBDataSet& result, TVDBTable& target);
};

class TVDBSQLDelete : public TVDBSQLCommand {
public:
  ~TVDBSQLDelete() override;
  void Parse() override;
  void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
               int32_t context2) override;

  std::unique_ptr<TVDBLexer> FInternalLexer;
  std::unique_ptr<TVDBSQLSelect> FSelect;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCommand::TVDBSQLCommand;

private:
  // Refuses, at the word that starts it, whatever makes the statement read anything but one table's rows.
  void CheckOneTable();
};

} // namespace qzr
