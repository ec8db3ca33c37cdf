// The statement processor: runs the SQL text of a query command by command. It tokenises the whole text
// once, makes the statement that each command's first words ask for, lets it parse and execute itself, sums
// the rows affected and answers the result cursor of the last statement.
//
// Notes on the design:
//  1. At most one statement lives at a time; the last one stays alive after a run because the query's
//     result cursor belongs to it, and is freed by the next run, FreeStatements or the processor.
//  2. A failure propagates unchanged; statements run before it keep their effects, the rows affected hold
//     the sum up to it and the failing statement stays in the list.
//  3. The statement classes other than the query expression are registered by the units that hold them
//     (SetStatementFactory); a kind without a class is refused with 30035 "Not implemented yet".
#pragma once

#include "engine/access/ao/VDBAOColumnDemand.h"
#include "engine/access/ao/VDBAOResultStorage.h"
#include "engine/access/stmt/VDBSQLCommand.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace qzr {

// The statement kinds the first words of a command select.
enum TVDBSQLStatementKind : uint8_t {
  skQuery, skInsert, skUpdate, skDelete, skCreateTable, skCreateIndex, skDropTable, skDropIndex, skAlterTable,
  skRenameTable, skTruncateTable, skStartTransaction, skCommit, skRollback, skStatementKindCount
};

using TVDBSQLStatementFactory =
    std::function<std::unique_ptr<TVDBSQLCommand>(TVDBLexer& lexer, TVDBSQLQueryInfo* query)>;

// Registers the class of a statement kind (nil removes it); answers the previous factory.
TVDBSQLStatementFactory SetStatementFactory(TVDBSQLStatementKind kind, TVDBSQLStatementFactory factory);

class TVDBSQLProcessor {
public:
  explicit TVDBSQLProcessor(TVDBSQLQueryInfo* query);
  virtual ~TVDBSQLProcessor();
  TVDBSQLProcessor(const TVDBSQLProcessor&) = delete;
  TVDBSQLProcessor& operator=(const TVDBSQLProcessor&) = delete;

  // The text ends at its first NUL, as the query's null-terminated buffer does.
  void SetSQLText(UnicodeString text) {
    text.resize(std::min(text.size(), text.find(u'\0')));
    FSQLText = std::move(text);
  }
  // Runs the text; answers the last statement's result cursor (before its first record) or nil.
  TVDBCursor* ExecuteStatements();
  TVDBCursor* Execute() { return ExecuteStatements(); }
  // Runs the text as ExecuteStatements does for a caller that will not run it again: the text goes to the
  // lexer instead of being kept, and each command's tokens go once its statement is made, so that a huge
  // literal is held as its value alone while the statement runs. A later run finds no text (30145) until
  // SetSQLText gives one.
  TVDBCursor* ExecuteOnce() { return Run(true); }
  // Makes and parses the statement of the lexer's next command; false when there is none.
  bool ParseStatement(TVDBLexer& lexer);
  void FreeStatements() { FStatement.reset(); }

  TVDBSQLParams& Params() { return FParams; }
  TVDBSQLCommand* Statement() const { return FStatement.get(); }
  int64_t RowsAffected() const { return FRowsAffected; }
  bool ReadOnlyResult() const { return FReadOnlyResult; }
  // What the result sets keep for the next execution of the text.
  const TVDBResultStorage& ResultStorage() const { return *FResultStorage; }
  bool FRequestLive = false;  // copied from the query
  bool FInMemory = false;     // copied from the query

private:
  TVDBCursor* Run(bool once);

  TVDBSQLQueryInfo* FQuery;                  // not owned
  // Declared before the statement, so that the statement's operators can still give their storage back
  // while the processor goes.
  std::shared_ptr<TVDBResultStorage> FResultStorage = std::make_shared<TVDBResultStorage>();
  bool FReadOnlyResult = false;
  int64_t FRowsAffected = 0;
  std::unique_ptr<TVDBLexer> FLexer;         // replaced at every run
  UnicodeString FSQLText;
  TVDBSQLParams FParams;
  std::unique_ptr<TVDBSQLCommand> FStatement; // the statement of the last command
  // The columns a query's text names, made current while it executes; none for other commands.
  std::shared_ptr<const TVDBColumnDemand> FColumnDemand;
};

// The processor the query component makes; it adds nothing of its own.
class TVDBLocalSQLProcessor : public TVDBSQLProcessor {
public:
  using TVDBSQLProcessor::TVDBSQLProcessor;
};

} // namespace qzr
