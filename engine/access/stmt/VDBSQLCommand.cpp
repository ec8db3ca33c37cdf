// The statement base: token reading and the parse rules every statement shares; see VDBSQLCommand.h.
#include "engine/access/stmt/VDBSQLCommand.h"
#include "engine/access/VDBTable.h"
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/storage/base/VDBDataTypes.h"

#include "engine/access/VDBAOInterface.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"

#include <cstdlib>

namespace qzr {

TVDBSQLQueryInfo::~TVDBSQLQueryInfo() = default;

TVDBSQLCommand::TVDBSQLCommand(TVDBLexer& lexer, TVDBSQLQueryInfo* query, int32_t depth)
    : FLexer(lexer), FQuery(query), FDepth(depth) {
  // Depth 64 is still accepted and 65 raises. The token is read first so that the error can name a
  // line and column.
  if (depth > MaxStatementNesting) {
    ReadCurrentToken();
    RaiseNestedTooDeep(MaxStatementNesting, ErrorLine(), ErrorColumn());
  }
  // A statement that starts past the command's last word (DROP INDEX and nothing after) reports its end there.
  if (!ReadCurrentToken() && !lexer.CurrentTokens().empty()) FLastToken = lexer.CurrentTokens().back();
}

TVDBSQLCommand::~TVDBSQLCommand() = default;

// ---- Token reading ------------------------------------------------------------------------------------------

bool TVDBSQLCommand::ReadCurrentToken() {
  // FToken points into the lexer, so it must be read again whenever the lexer has moved. The
  // position is copied because it is still needed once the command has ended.
  FToken = &FLexer.CurrentToken();
  const bool found = FToken->Type != tktNone;
  if (found) { // only its place is read
    FLastToken.Line = FToken->Line;
    FLastToken.Column = FToken->Column;
  }
  return found;
}

bool TVDBSQLCommand::NextToken() {
  FLexer.SkipToken();
  return ReadCurrentToken();
}

// With code -1 the result tells whether a token is there at all, and a token of the wrong type
// still gives true. A mask of 0 accepts every type.
bool TVDBSQLCommand::ExpectNextToken(uint16_t mask, int32_t code, const char16_t* message) {
  if (!NextToken()) {
    if (code != -1) RaiseEnd(30161);
    return false;
  }
  if (mask != 0 && code != -1 && !TokenInMask(*FToken, mask)) RaiseFound(code, message);
  return true;
}

void TVDBSQLCommand::RaiseFound(int32_t code, const char16_t* message) const {
  // Past the end, ErrorLine and ErrorColumn fall back to FLastToken, so the message still has a
  // position.
  throw EVDBException::CreateNativeFmt(code, message, {FToken->Text.c_str(), ErrorLine(), ErrorColumn()});
}

void TVDBSQLCommand::RaiseExpected(int32_t code, const char16_t* expected) const {
  throw EVDBException::CreateNativeFmt(code, u"Token '%s' expected, but '%s' found at line %d, column %d",
                                       {expected, FToken->Text.c_str(), ErrorLine(), ErrorColumn()});
}

void TVDBSQLCommand::RaiseEnd(int32_t code) const {
  // The end has no position of its own: the token before it names the place.
  throw EVDBException::CreateNativeFmt(code, u"Unexpected end of SQL command found at line %d, column %d",
                                       {FLastToken.Line, FLastToken.Column});
}

UnicodeString TVDBSQLCommand::TokenName() const {
  // A parameter may stand where a name is expected; without a value it gives an empty name.
  // Callers read the name before NextToken, which changes FToken.
  if (FToken->Type == tktParameter) return FToken->Value && !FToken->Value->IsNull() ? FToken->Value->GetAsWideString() : UnicodeString();
  return FToken->Text;
}

// When the answer is false, value keeps what it held before.
bool TVDBSQLCommand::TokenInteger(int32_t& value) const {
  if (FToken->Type == tktParameter) {
    if (!FToken->Value || FToken->Value->IsNull()) return false;
    try {
      value = FToken->Value->GetAsInteger();
    } catch (const Exception&) {
      return false; // a parameter that holds no integer is no integer
    }
    return true;
  }
  // Ten digits are enough for 2147483647 and keep the 64-bit sum from overflowing. 2147483648
  // passes this test and is refused by the range check below.
  if (FToken->Type != tktInt || FToken->Text.empty() || FToken->Text.size() > 10) return false;
  int64_t v = 0;
  for (char16_t c : FToken->Text) {
    // A sign is no digit, so a token with one is refused.
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  if (v > INT32_MAX) return false;
  value = int32_t(v);
  return true;
}

// ---- Shared rules ---------------------------------------------------------------------------------------------

// table name := [MEMORY] name [ "." name ] [alias] [PASSWORD quoted-string]
void TVDBSQLCommand::ParseTableName(UnicodeString& databaseName, UnicodeString& tableName, bool& inMemory,
                                    UnicodeString& password, UnicodeString& alias) {
  databaseName.clear();
  password.clear();
  inMemory = false;
  static constexpr const char16_t* expected = u"Table name expected, but '%s' found at line %d, column %d";
  if (!(AtType(tktString) || AtType(tktQuotedString) || AtType(tktBracketedString) || AtType(tktReservedWord) ||
        AtType(tktParameter)))
    RaiseFound(30230, expected);
  // From MEMORY db.Orders o PASSWORD "x" come inMemory true, databaseName db, tableName Orders,
  // alias o and password x.
  if (AtWord(rwMemory)) {
    inMemory = true;
    ExpectNextToken(tkmNamesWordOrParameter, 30231, expected);
  }
  ParseDottedName(databaseName, tableName, tkmNamesWordOrParameter, 30231, expected);
  ParseAlias(alias);
  if (AtWord(rwPassword)) {
    ExpectNextToken(tkmQuotedOrParameter, 30238,
                    u"Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    password = TokenName();
    NextToken();
  }
}

// dotted name := name [ "." name ]
void TVDBSQLCommand::ParseDottedName(UnicodeString& qualifier, UnicodeString& name, uint16_t mask, int32_t code,
                                     const char16_t* message) {
  name = TokenName();
  // Without a dot the qualifier is not touched, so a caller that reuses the variable clears it
  // first, as ParseTableName does. The token after the name is already current on return.
  if (!NextToken() || !AtType(tktDot)) return;
  qualifier = name;
  ExpectNextToken(mask, code, message);
  name = TokenName();
  NextToken();
}

// alias := AS name | name
bool TVDBSQLCommand::ParseAlias(UnicodeString& alias) {
  alias.clear();
  // After AS a quoted name is accepted too, because the keyword leaves no doubt about its meaning.
  // A reserved word such as PASSWORD is not taken as an alias without AS, so ParseTableName still
  // finds it.
  if (AtWord(rwAs)) {
    ExpectNextToken(tkmNamesOrParameter, 30177, u"Field pseudonym expected, but '%s' found at line %d, column %d");
    alias = TokenName();
    NextToken();
    return true;
  }
  // A quoted string straight after a name is left to the statement (a password, a value).
  if (AtType(tktString) || AtType(tktBracketedString) || AtType(tktParameter)) {
    alias = TokenName();
    NextToken();
    return true;
  }
  return false;
}

// name list := name { "," name }
void TVDBSQLCommand::ParseFieldNameList(std::vector<UnicodeString>& list) {
  static constexpr const char16_t* expected = u"Field name expected, but expression '%s...' found at line %d, column %d";
  if (!(AtType(tktString) || AtType(tktQuotedString) || AtType(tktBracketedString))) RaiseFound(10408, expected);
  // Names are appended to what list already holds. From a, b) it adds a and b and leaves the
  // bracket current for the caller.
  for (;;) {
    list.push_back(FToken->Text);
    if (!NextToken() || !AtType(tktComma)) return;
    // A comma must be followed by another name: the end of the command and a token of the wrong
    // type have separate codes.
    if (!NextToken()) RaiseFound(10407, expected);
    if (!TokenInMask(*FToken, tkmNames)) RaiseFound(10406, u"Unexpected token '%s' found at line %d, column %d");
  }
}

// field list := field reference { "," field reference }
void TVDBSQLCommand::PrepareExpression(TVDBSQLExpression& expression) const {
  expression.Query = FQuery;
  expression.Depth = FDepth;
  // Without a query the database, session and memory settings stay as the expression has them; the
  // depth is already set, so nested subqueries go on counting from this statement.
  if (!FQuery) return;
  expression.DatabaseName = FQuery->DatabaseName();
  expression.SessionName = FQuery->SessionName();
  expression.InMemory = FQuery->InMemory();
}

void TVDBSQLCommand::ParseFieldList(TVDBFields& fields) {
  static constexpr const char16_t* expected = u"Field name expected, but expression '%s...' found at line %d, column %d";
  for (bool first = true;; first = false) {
    const TToken* start = FToken;
    TVDBSQLExpression e;
    // At the end of the command nothing is parsed, Root stays null and the next line raises.
    if (!AtEnd()) e.ParseValue(FLexer);
    if (!e.Root) RaiseFound(first ? 10412 : 10411, expected);
    if (!e.IsFieldReference()) {
      // The expression was read through the lexer; the error is to name its first token, so FToken
      // is put on that one.
      FToken = start;
      RaiseFound(10409, expected);
    }
    TVDBSelectListItem item;
    e.GetFieldName(item.TableName, item.FieldName);
    fields.Add(item);
    // ParseValue moved the lexer without telling this statement, so the current token is fetched
    // again before the comma is looked for.
    if (!ReadCurrentToken() || !AtType(tktComma)) return;
    ExpectNextToken(tkmNamesOrWord, 10410, u"Unexpected token '%s' found at line %d, column %d");
  }
}

// The table is set up but not opened. Either flag is enough: a query in memory makes the table one
// even if inMemory is false.
std::unique_ptr<TVDBTable> TVDBSQLCommand::OpenTable(TVDBSQLQueryInfo* query, bool inMemory,
                                                    const UnicodeString& tableName) {
  auto table = std::make_unique<TVDBTable>();
  if (query) {
    table->SetSessionName(query->SessionName());
    table->SetDatabaseName(query->DatabaseName());
  }
  table->SetTableName(tableName);
  table->SetInMemory(inMemory || (query && query->InMemory()));
  return table;
}

std::unique_ptr<TVDBTable> TVDBSQLCommand::OpenTable(TVDBSQLQueryInfo* query, const UnicodeString& databaseFileName,
                                                    std::unique_ptr<TVDBDatabase>& database, bool inMemory,
                                                    const UnicodeString& password, const UnicodeString& tableName) {
  // Cleared first, so a database left from an earlier call is freed and the caller holds none if a
  // later step raises.
  database.reset();
  if (databaseFileName.empty()) return OpenTable(query, inMemory, tableName);
  auto db = std::make_unique<TVDBDatabase>();
  // The session is set before FindDatabase is called below, because names are looked up in the
  // session of this component.
  if (query) db->SetSessionName(query->SessionName());
  db->SetDatabaseFileName(databaseFileName);
  // A drawn name may clash with a database of the session: draw again, a few times; any other failure
  // raises at once.
  UnicodeString name = MakeUniqueName(u"TEMP_DB");
  // The first name and up to four redraws make five at most.
  for (int attempt = 0; attempt < 4 && db->Session().FindDatabase(name); ++attempt) name = MakeUniqueName(u"TEMP_DB");
  db->SetDatabaseName(name);
  db->Password = password;
  db->SilentMode = true;
  auto table = std::make_unique<TVDBTable>();
  if (query) table->SetSessionName(query->SessionName());
  // The table finds its database by name, so it gets the drawn name, and the query's session just
  // as db did.
  table->SetDatabaseName(db->DatabaseName());
  table->SetTableName(tableName);
  if (inMemory || (query && query->InMemory())) table->SetInMemory(true);
  // Handed over last: if a step before this raises, the locals free the table first and then its
  // database.
  database = std::move(db);
  return table;
}

} // namespace qzr
