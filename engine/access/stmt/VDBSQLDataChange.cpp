// The INSERT, UPDATE and DELETE parsers; see VDBSQLDataChange.h. Each rule carries its grammar as a one-line
// comment.
#include "engine/access/stmt/VDBSQLDataChange.h"

#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/TextCase.h"

namespace qzr {

namespace {

constexpr const char16_t* TableNameExpected = u"Table name expected, but '%s' found at line %d, column %d";
constexpr const char16_t* PasswordExpected =
    u"Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";

[[noreturn]] void RaiseNotImplemented() { throw EVDBException::CreateNative(30035, u"Not implemented yet"); }

TToken MadeToken(TTokenType type, const UnicodeString& text, const TToken& at, int16_t code = NoReservedWord) {
  TToken t;
  t.Type = type;
  t.Code = code;
  t.Text = text;
  t.Line = at.Line;
  t.Column = at.Column;
  return t;
}

} // namespace

// Parses the internal SELECT from its own token stream and refuses anything it leaves over.
static std::unique_ptr<TVDBSQLSelect> ParseInternalSelect(TVDBLexer& lexer, TVDBSQLQueryInfo* query, int32_t depth) {
  lexer.SetPosition(0);
  auto select = TVDBSQLCommand::Make<TVDBSQLSelect>(lexer, query, depth);
  TToken left;
  if (lexer.GetCurrentToken(left))
    throw EVDBException::CreateNativeFmt(20260, u"End of SQL command expected, but '%s' found at line %d, column %d",
                                         {left.Text.c_str(), left.Line, left.Column});
  return select;
}

// Moves the shared lexer past the rest of the command, which the internal SELECT has taken over.
static void UseUpCommand(TVDBLexer& lexer) {
  lexer.SetPosition(int32_t(lexer.CurrentTokens().size()));
}

// ---- INSERT -------------------------------------------------------------------------------------------------

TVDBSQLInsert::~TVDBSQLInsert() = default;

// insert := INSERT INTO [MEMORY] [db "."] table [PASSWORD 'p'] [ "(" columns ")" | "(" select ")" ]
//           ( VALUES row { "," row } | [ "(" ] select [ ")" ] )
void TVDBSQLInsert::Parse() {
  if (AtEnd()) throw EVDBException::CreateNative(30204, u"Blank SQL command");
  if (!NextToken()) RaiseEnd(30205);
  if (!AtWord(rwInto)) RaiseExpected(30206, u"INTO");
  ExpectNextToken(tkmNamesWordOrParameter, 30207, TableNameExpected);
  if (AtWord(rwMemory)) {
    FInMemoryTarget = true;
    ExpectNextToken(tkmNamesWordOrParameter, 30208, TableNameExpected);
  }
  FTableName = TokenName();
  if (!NextToken()) RaiseEnd(30209);
  if (AtType(tktDot)) {
    FDatabaseFileName = FTableName;
    ExpectNextToken(tkmNamesOrParameter, 30493, TableNameExpected);
    FTableName = TokenName();
    NextToken();
  }
  if (AtWord(rwPassword)) {
    ExpectNextToken(tkmQuotedOrParameter, 30210, PasswordExpected);
    FPassword = TokenName();
    if (!NextToken()) RaiseEnd(30211);
  }
  if (AtType(tktLeftParenthesis)) {
    TToken next;
    FLexer.PeekNextToken(next);
    if (IsReservedWordToken(next, rwSelect)) {
      NextToken();
      FSelect = Make<TVDBSQLSelect>(FLexer, FQuery, FDepth + 1);
      ReadCurrentToken();
      if (!AtType(tktRightParenthesis))
        throw EVDBException::CreateNativeFmt(20256, u"Missing symbol ')' at line %d, column %d",
                                             {ErrorLine(), ErrorColumn()});
      NextToken();
    } else {
      ParseColumnNames();
    }
  }
  if (AtWord(rwValues)) {
    ExpectNextToken(0, 30214, nullptr);
    if (!AtType(tktLeftParenthesis)) RaiseFound(30214, u"'(' symbol expected, but '%s' found at line %d, column %d");
    ParseInsertValues();
  } else {
    ParseSource();
  }
}

// columns := name { "," name }, from the "(" before them to the token after ")"
void TVDBSQLInsert::ParseColumnNames() {
  do {
    ExpectNextToken(tkmNamesOrWord, 2156, u"Field name expected, but '%s' found at line %d, column %d");
    FColumnNames.push_back(FToken.Text);
    ExpectNextToken(0, 30212, nullptr);
    if (!AtType(tktRightParenthesis) && !AtType(tktComma))
      RaiseFound(30212, u"')' or ',' symbol expected, but '%s' found at line %d, column %d");
  } while (!AtType(tktRightParenthesis));
  if (!NextToken()) RaiseEnd(30213);
}

// row := "(" value { "," value } ")"
void TVDBSQLInsert::ParseInsertValues() {
  while (AtType(tktLeftParenthesis)) {
    auto& row = FValueRows.emplace_back();
    do {
      if (!NextToken()) RaiseEnd(30203);
      auto e = std::make_unique<TVDBSQLExpression>();
      e->Query = FQuery;
      e->Depth = FDepth;
      e->ParseValue(FLexer);
      ReadCurrentToken();
      if (!e->Root) RaiseFound(30357, u"Error parsing parameter '%s' at line %d, column %d");
      row.push_back(std::move(e));
    } while (!AtType(tktRightParenthesis));
    if (!FColumnNames.empty() && row.size() != FColumnNames.size())
      throw EVDBException::CreateNativeFmt(
          20259, u"Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d",
          {int32_t(FColumnNames.size()), int32_t(row.size()), ErrorLine(), ErrorColumn()});
    if (NextToken() && AtType(tktComma)) NextToken();
  }
}

// source := [ "(" ] select [ ")" ]
void TVDBSQLInsert::ParseSource() {
  if (!AtEnd() && !AtType(tktLeftParenthesis) && !AtWord(rwSelect) && !AtType(tktRightParenthesis))
    throw EVDBException::CreateNativeFmt(30213, u"Unexpected end of SQL command found at line %d, column %d",
                                         {FToken.Line, FToken.Column});
  if (AtType(tktLeftParenthesis)) NextToken();
  if (AtWord(rwSelect)) {
    FSelect = Make<TVDBSQLSelect>(FLexer, FQuery, FDepth + 1);
    ReadCurrentToken();
    if (AtType(tktRightParenthesis)) NextToken();
  }
}

void TVDBSQLInsert::Execute(TVDBSQLQueryInfo*, bool, bool, bool&, int32_t, int32_t) {
  FRowsAffected = 0;
  RaiseNotImplemented();
}

// ---- UPDATE -------------------------------------------------------------------------------------------------

TVDBSQLUpdate::~TVDBSQLUpdate() = default;

// update := UPDATE table-name SET ( column "=" value { "," column "=" value }
//                                  | "(" column { "," column } ")" "=" row ) [WHERE condition]
void TVDBSQLUpdate::Parse() {
  if (AtEnd()) throw EVDBException::CreateNative(30216, u"Blank SQL command");
  const TToken keyword = FToken;
  ExpectNextToken(tkmNamesWordOrParameter, 30217, TableNameExpected);
  bool inMemory = false;
  ParseTableName(FDatabaseFileName, FTableName, inMemory, FPassword, FAlias);
  FInMemoryTarget = inMemory;
  if (!AtWord(rwSet)) RaiseExpected(30220, u"SET");
  NextToken();
  if (AtType(tktLeftParenthesis)) {
    FRowForm = true;
    do {
      NextToken();
      ParseTargetColumn();
    } while (AtType(tktComma));
    if (!AtType(tktRightParenthesis)) RaiseExpected(30494, u")");
    NextToken();
    if (!AtSign(u"=")) RaiseExpected(30495, u"=");
    NextToken();
    FRowExpression = std::make_unique<TVDBSQLExpression>();
    FRowExpression->Query = FQuery;
    FRowExpression->Depth = FDepth;
    // A subquery gives a row of values; any other value stands for itself.
    FRowExpression->ParseSubquery(FLexer);
    if (!FRowExpression->Root) FRowExpression->ParseValue(FLexer);
    ReadCurrentToken();
    if (!FRowExpression->Root) RaiseFound(30357, u"Error parsing parameter '%s' at line %d, column %d");
  } else {
    for (;;) {
      ParseTargetColumn();
      if (!AtSign(u"=")) RaiseExpected(30221, u"=");
      NextToken();
      auto e = std::make_unique<TVDBSQLExpression>();
      e->Query = FQuery;
      e->Depth = FDepth;
      e->ParseValue(FLexer);
      ReadCurrentToken();
      if (!e->Root) RaiseFound(30357, u"Error parsing parameter '%s' at line %d, column %d");
      FSetExpressions.push_back(std::move(e));
      if (AtEnd() || AtWord(rwWhere)) break;
      if (!AtType(tktComma)) RaiseExpected(30222, u",");
      if (!NextToken()) RaiseEnd(30223);
    }
  }

  // select * from [MEMORY] ["db" "."] table [alias] [PASSWORD 'p'] [WHERE ...]
  FInternalLexer = std::make_unique<TVDBLexer>(UnicodeString(), true, nullptr);
  FInternalLexer->AddCommand();
  TVDBLexer& l = *FInternalLexer;
  l.AddToken(MadeToken(tktReservedWord, u"select", keyword, rwSelect));
  l.AddToken(MadeToken(tktString, u"*", keyword));
  l.AddToken(MadeToken(tktReservedWord, u"from", keyword, rwFrom));
  if (FInMemoryTarget) l.AddToken(MadeToken(tktReservedWord, u"MEMORY", keyword, rwMemory));
  if (!FDatabaseFileName.empty()) {
    l.AddToken(MadeToken(tktQuotedString, FDatabaseFileName, keyword));
    l.AddToken(MadeToken(tktDot, u".", keyword));
  }
  l.AddToken(MadeToken(tktQuotedString, FTableName, keyword));
  if (!FAlias.empty()) l.AddToken(MadeToken(tktString, FAlias, keyword));
  if (!FPassword.empty()) {
    l.AddToken(MadeToken(tktReservedWord, u"PASSWORD", keyword, rwPassword));
    l.AddToken(MadeToken(tktQuotedString, FPassword, keyword));
  }
  if (AtWord(rwWhere)) {
    const auto& tokens = FLexer.CurrentTokens();
    for (size_t i = size_t(FLexer.GetPosition()); i < tokens.size(); ++i) l.AddToken(tokens[i]);
    UseUpCommand(FLexer);
    ReadCurrentToken();
  }
  FSelect = ParseInternalSelect(l, FQuery, FDepth + 1);
}

// column := name | table "." name
void TVDBSQLUpdate::ParseTargetColumn() {
  FColumnNames.push_back(FToken.Text);
  const bool qualifier = UpperCase(std::u16string_view(FToken.Text)) == UpperCase(std::u16string_view(FTableName));
  NextToken();
  if (qualifier && AtType(tktDot)) {
    NextToken();
    FColumnNames.back() = FToken.Text;
    NextToken();
  }
}

void TVDBSQLUpdate::Execute(TVDBSQLQueryInfo*, bool, bool, bool&, int32_t, int32_t) {
  FRowsAffected = 0;
  RaiseNotImplemented();
}

// ---- DELETE -------------------------------------------------------------------------------------------------

TVDBSQLDelete::~TVDBSQLDelete() = default;

// delete := DELETE FROM table-reference [WHERE condition], read as select * FROM ...
void TVDBSQLDelete::Parse() {
  if (AtEnd())
    throw EVDBException::CreateNativeFmt(30224, u"Unexpected end of SQL command found at line %d, column %d",
                                         {FLastToken.Line, FLastToken.Column});
  FInternalLexer = std::make_unique<TVDBLexer>(UnicodeString(), true, nullptr);
  FInternalLexer->AddCommand();
  FInternalLexer->AddToken(MadeToken(tktReservedWord, u"select", FToken, rwSelect));
  FInternalLexer->AddToken(MadeToken(tktString, u"*", FToken));
  const auto& tokens = FLexer.CurrentTokens();
  for (size_t i = size_t(FLexer.GetPosition()) + 1; i < tokens.size(); ++i) FInternalLexer->AddToken(tokens[i]);
  UseUpCommand(FLexer);
  ReadCurrentToken();
  FSelect = ParseInternalSelect(*FInternalLexer, FQuery, FDepth + 1);
}

void TVDBSQLDelete::Execute(TVDBSQLQueryInfo*, bool, bool, bool&, int32_t, int32_t) {
  FRowsAffected = 0;
  RaiseNotImplemented();
}

} // namespace qzr
