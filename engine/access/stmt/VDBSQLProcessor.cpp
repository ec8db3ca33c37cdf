// The statement processor; see VDBSQLProcessor.h.
#include "engine/access/stmt/VDBSQLProcessor.h"

#include "engine/access/sql/VDBExprNodeSubquery.h"
#include "engine/access/stmt/VDBDDLIndex.h"
#include "engine/access/stmt/VDBDDLTable.h"
#include "engine/access/stmt/VDBSQLDataChange.h"
#include "engine/access/stmt/VDBSQLUnion.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBCursor.h"

#include <array>
#include <mutex>

namespace qzr {

namespace {

// Captures nothing, so each T gives one stateless factory, and the same lambda can serve every
// processor.
template <typename T>
TVDBSQLStatementFactory FactoryFor() {
  return [](TVDBLexer& lexer, TVDBSQLQueryInfo* query) -> std::unique_ptr<TVDBSQLCommand> {
    return TVDBSQLCommand::Make<T>(lexer, query);
  };
}

// The statement classes of the engine itself; a caller may replace any of them.
struct TFactoryTable {
  std::mutex Lock;
  // Indexed by TVDBSQLStatementKind, so these entries must stay in the order of that enum. A null
  // entry makes ParseStatement raise 30035 for its kind.
  std::array<TVDBSQLStatementFactory, skStatementKindCount> Items{{
      nullptr, FactoryFor<TVDBSQLInsert>(), FactoryFor<TVDBSQLUpdate>(), FactoryFor<TVDBSQLDelete>(),
      FactoryFor<TVDBDDLCreateTable>(), FactoryFor<TVDBDDLCreateIndex>(), FactoryFor<TVDBDDLDropTable>(),
      FactoryFor<TVDBDDLDropIndex>(), FactoryFor<TVDBDDLAlterTable>(), FactoryFor<TVDBDDLRenameTable>(),
      FactoryFor<TVDBDDLTruncateTable>(), FactoryFor<TVDBSQLStartTransaction>(), FactoryFor<TVDBSQLCommit>(),
      FactoryFor<TVDBSQLRollback>()}};
};

TFactoryTable& Factories() {
  static TFactoryTable* table = new TFactoryTable(); // lives until the process ends
  return *table;
}

// Returns a copy, so the lock is released before the factory runs and parsing never holds it.
TVDBSQLStatementFactory FactoryOf(TVDBSQLStatementKind kind) {
  TFactoryTable& t = Factories();
  std::lock_guard<std::mutex> guard(t.Lock);
  return t.Items[kind];
}

[[noreturn]] void RaiseAtToken(int32_t code, const char16_t* message, const TToken& token) {
  throw EVDBException::CreateNativeFmt(code, message, {token.Text.c_str(), token.Line, token.Column});
}

// The token passed is the last one read before the end, since the end has no position of its own.
[[noreturn]] void RaiseEndAt(int32_t code, const TToken& token) {
  throw EVDBException::CreateNativeFmt(code, u"Unexpected end of SQL command found at line %d, column %d",
                                       {token.Line, token.Column});
}

} // namespace

// Returns the factory that was in place, so a caller can put it back later. Setting one for
// skQuery changes nothing, because ParseStatement builds queries without asking the table.
TVDBSQLStatementFactory SetStatementFactory(TVDBSQLStatementKind kind, TVDBSQLStatementFactory factory) {
  TFactoryTable& t = Factories();
  std::lock_guard<std::mutex> guard(t.Lock);
  std::swap(t.Items[kind], factory);
  return factory;
}

TVDBSQLProcessor::TVDBSQLProcessor(TVDBSQLQueryInfo* query) : FQuery(query) {}

TVDBSQLProcessor::~TVDBSQLProcessor() = default;

TVDBCursor* TVDBSQLProcessor::ExecuteStatements() { return Run(false); }

// Parses and executes one statement at a time, so a later statement can use a table an earlier one
// created, and a syntax error in the third is raised only after the first two have run. With once
// set, the SQL text moves into the lexer and cannot be run again from here.
TVDBCursor* TVDBSQLProcessor::Run(bool once) {
  TVDBResultStorage::TExecution execution(*FResultStorage);
  FRowsAffected = 0;
  // Statements were built with a reference to the lexer, so they go before it does.
  FreeStatements();
  FLexer.reset();
  FLexer = once ? std::make_unique<TVDBLexer>(std::move(FSQLText), false, &FParams)
                : std::make_unique<TVDBLexer>(FSQLText, false, &FParams);
  // A moved-from string may still hold its contents; the swap leaves it empty for certain.
  if (once) UnicodeString().swap(FSQLText);
  while (ParseStatement(*FLexer)) {
    if (once) FLexer->ReleaseCurrentCommand();
    // Takes the demand ParseStatement has just collected and ends with this pass, so it covers one
    // statement's execution only.
    TVDBColumnDemand::TScope demand(std::move(FColumnDemand));
    FStatement->Execute(FQuery, true, FRequestLive, FReadOnlyResult, 0, 0);
    FRowsAffected += FStatement->RowsAffected();
  }
  // ParseStatement frees the previous statement only when another command follows, so the last one
  // is still here. Its cursor is the result, and cursors of earlier statements are gone.
  TVDBCursor* cursor = FStatement ? FStatement->GetCursor() : nullptr;
  if (cursor) cursor->First();
  // Reached only when every statement and the move to the first row went through; an exception
  // skips it.
  execution.Succeeded();
  return cursor;
}

bool TVDBSQLProcessor::ParseStatement(TVDBLexer& lexer) {
  if (lexer.CommandCount() == 0) throw EVDBException::CreateNative(30145, u"Blank SQL command");
  if (!lexer.NextCommand()) return false;
  FreeStatements();
  FColumnDemand.reset();
  TToken token;
  if (!lexer.GetCurrentToken(token)) throw EVDBException::CreateNative(30146, u"Blank SQL command");

  // Words after the first that name the object: the statement starts after them.
  auto objectWord = [&](int32_t endCode, int32_t wrongCode, std::initializer_list<std::pair<int32_t, TVDBSQLStatementKind>> words) {
    // Copied because GetNextToken writes into token, and the end-of-command error needs the
    // keyword's position.
    const TToken keyword = token;
    if (!lexer.GetNextToken(token)) RaiseEndAt(endCode, keyword);
    for (const auto& [code, kind] : words)
      if (IsReservedWordToken(token, code)) {
        lexer.GetNextToken(token);
        return kind;
      }
    RaiseAtToken(wrongCode, u"Object type keyword expected, but '%s' found at line %d, column %d", token);
  };

  TVDBSQLStatementKind kind = skQuery;
  if (token.Type == tktReservedWord) {
    switch (token.Code) {
    case rwSelect: kind = skQuery; break;
    case rwInsert: kind = skInsert; break;
    case rwUpdate: kind = skUpdate; break;
    case rwDelete: kind = skDelete; break;
    case rwCreate:
      // CREATE INDEX i leaves the lexer at i, but CREATE UNIQUE INDEX i leaves it at INDEX, as
      // only one word is skipped.
      kind = objectWord(30148, 30147, {{rwTable, skCreateTable}, {rwUnique, skCreateIndex}, {rwIndex, skCreateIndex}});
      break;
    case rwDrop: kind = objectWord(30150, 30149, {{rwTable, skDropTable}, {rwIndex, skDropIndex}}); break;
    case rwAlter: kind = objectWord(30152, 30151, {{rwTable, skAlterTable}}); break;
    case rwRename: {
      const TToken keyword = token;
      if (!lexer.GetNextToken(token)) RaiseEndAt(30353, keyword);
      // TABLE is optional: RENAME TABLE a and RENAME a both leave the lexer at a.
      if (IsReservedWordToken(token, rwTable)) lexer.GetNextToken(token);
      kind = skRenameTable;
      break;
    }
    case rwTruncate: kind = skTruncateTable; break;
    case rwStart: kind = skStartTransaction; break;
    case rwCommit: kind = skCommit; break;
    case rwRollback: kind = skRollback; break;
    default: RaiseAtToken(30153, u"SQL token expected, but '%s' found at line %d, column %d", token);
    }
  } else if (token.Type != tktLeftParenthesis) {
    RaiseAtToken(30154, u"SQL token expected, but '%s' found at line %d, column %d", token);
  }

  if (kind == skQuery) {
    // A query that writes nothing lets its correlated subqueries keep answers between rows: the tables they
    // read stay as they are while it runs. SELECT ... INTO fills a table as it goes.
    bool into = false;
    // Looks at every token of the command, so an INTO at any depth turns the kept answers off.
    for (const TToken& t : lexer.CurrentTokens()) into = into || IsReservedWordToken(t, rwInto);
    TVDBSubqueryAnswersScope answers(!into);
    FColumnDemand = TVDBColumnDemand::FromTokens(lexer.CurrentTokens());
    // A plain SELECT is built as a union too, so all queries take this one path.
    FStatement = TVDBSQLCommand::Make<TVDBSQLUnion>(lexer, FQuery);
    if (lexer.GetCurrentToken(token))
      RaiseAtToken(20260, u"End of SQL command expected, but '%s' found at line %d, column %d", token);
    return true;
  }
  const TVDBSQLStatementFactory factory = FactoryOf(kind);
  if (!factory) throw EVDBException::CreateNative(30035, u"Not implemented yet");
  FStatement = factory(lexer, FQuery);
  return true;
}

} // namespace qzr
