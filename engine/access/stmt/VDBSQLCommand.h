// The base of every SQL statement: it reads the tokens of one command through the lexer and holds what all
// statements parse alike (token expectations, table references, aliases, name and field lists), the query
// the statement runs for and the rows it affected. Statements parse themselves when they are made
// (TVDBSQLCommand::Make) and run through Execute.
//
// Notes on the design:
//  1. FToken always points at the lexer's current token, or tktNone past the end of the command; FLastToken is the
//     last real token, whose position an "Unexpected end of SQL command" names.
//  2. Every parse error is an EVDBException whose text names the offending token and ends with its line and
//     column (1-based). A statement never reads past the end of its command.
//  3. Statements nest (subqueries in FROM, parenthesised query expressions); FDepth counts the nesting and
//     MaxStatementNesting bounds it, so no text can exhaust the stack.
//  4. What a statement needs of its query is TVDBSQLQueryInfo: the query component implements it, tests
//     give a small stand-in.
#pragma once

#include "engine/access/sql/VDBLexer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TVDBCursor;
class TVDBDatabase;
class TVDBSQLExpression;
class TVDBDataSet;
class TVDBTable;
class TVDBFields;

inline constexpr int32_t MaxStatementNesting = 64;

// What the statements read of the query they run for.
class TVDBSQLQueryInfo {
public:
  virtual ~TVDBSQLQueryInfo();
  virtual UnicodeString DatabaseName() const = 0;
  virtual UnicodeString SessionName() const = 0;
  virtual bool InMemory() const = 0;
  virtual bool RequestLive() const = 0;
};

// Masks of token types for ExpectNextToken: bit n allows TTokenType n.
inline constexpr uint16_t tkmNames = 14;                   // string, quoted string, bracketed string
inline constexpr uint16_t tkmReservedWord = 64;
inline constexpr uint16_t tkmNamesOrWord = 78;
inline constexpr uint16_t tkmNamesIntOrWord = 94;
inline constexpr uint16_t tkmQuotedOrParameter = 132;
inline constexpr uint16_t tkmNamesOrParameter = 142;
inline constexpr uint16_t tkmNamesWordOrParameter = 206;
inline constexpr uint16_t tkmTableReferenceStart = 462;    // 206 and "("

inline bool TokenInMask(const TToken& token, uint16_t mask) {
  return token.Type < 16 && (mask & (1u << token.Type)) != 0;
}

// Reserved-word codes the statements test (their index in the reserved-word table).
enum : int32_t {
  rwAll = 3, rwAlter = 5, rwAs = 9, rwAsc = 10, rwBy = 20, rwCommit = 36, rwCorresponding = 43, rwCreate = 45,
  rwCross = 46, rwDelete = 62, rwDesc = 63, rwDistinct = 68, rwDrop = 71, rwExcept = 76, rwFrom = 90,
  rwFull = 91, rwGroup = 97, rwHaving = 98, rwImmediate = 101, rwInner = 105, rwInsert = 108,
  rwIntersect = 111, rwInto = 113, rwJoin = 116, rwLeft = 121, rwMemory = 128, rwMinus = 130, rwNatural = 136,
  rwOn = 146, rwOrder = 151, rwOuter = 152, rwRight = 172, rwRollback = 173, rwSelect = 179, rwTable = 194,
  rwTop = 202, rwUnion = 209, rwUnique = 210, rwUpdate = 212, rwUsing = 216, rwWhere = 224,
  rwPassword = 230, rwIndex = 237, rwRename = 259, rwStart = 260, rwTruncate = 266,
  rwAdd = 2, rwCase = 23, rwColumn = 35, rwDefault = 59, rwExists = 80, rwKey = 117, rwNot = 140, rwNull = 141,
  rwPrimary = 161, rwSet = 182, rwTo = 201, rwTransaction = 204, rwValues = 218, rwBlobBlockSize = 231,
  rwBlobCompressionMode = 232, rwBlobCompressionAlgorithm = 233, rwModify = 235, rwNoCase = 238,
  rwIncrement = 249, rwMaxValue = 251, rwMinValue = 252, rwCycled = 253, rwNoMaxValue = 254, rwNoMinValue = 255,
  rwNoCycled = 256, rwInitialValue = 257, rwStartValue = 258, rwFlush = 261, rwIf = 265,
};

class TVDBSQLCommand {
public:
  virtual ~TVDBSQLCommand();
  TVDBSQLCommand(const TVDBSQLCommand&) = delete;
  TVDBSQLCommand& operator=(const TVDBSQLCommand&) = delete;

  // Makes a statement of class T and lets it parse itself from the lexer's current token.
  template <typename T>
  static std::unique_ptr<T> Make(TVDBLexer& lexer, TVDBSQLQueryInfo* query, int32_t depth = 0) {
    std::unique_ptr<T> c(new T(lexer, query, depth));
    c->Parse();
    return c;
  }

  virtual void Parse() = 0;
  virtual void Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly, int32_t context1,
                       int32_t context2) = 0;
  virtual TVDBCursor* GetCursor() { return nullptr; }
  virtual TVDBDataSet* GetResultDataSet() { return nullptr; }

  int32_t RowsAffected() const { return FRowsAffected; }
  bool InMemoryTarget() const { return FInMemoryTarget; }
  const TToken& CurrentToken() const { return *FToken; }

  // ---- Token reading (shared by every statement parser) ------------------------------------------------
  bool ReadCurrentToken();
  bool NextToken();
  // Moves on; raises code with message (the token's text, line and column) when the token's type is not in
  // mask, and 30161 at the end of the command; code -1 raises nothing.
  bool ExpectNextToken(uint16_t mask, int32_t code, const char16_t* message);

  // database.table [alias] [PASSWORD 'text'], with MEMORY before the name.
  void ParseTableName(UnicodeString& databaseName, UnicodeString& tableName, bool& inMemory, UnicodeString& password,
                      UnicodeString& alias);
  bool ParseAlias(UnicodeString& alias);
  // name [ "." name ] from the current token: a lone name goes to name; with a dot the first goes to qualifier
  // and the token after the dot (of mask, else code with message) to name. The token after it becomes current.
  void ParseDottedName(UnicodeString& qualifier, UnicodeString& name, uint16_t mask, int32_t code,
                       const char16_t* message);
  void ParseFieldNameList(std::vector<UnicodeString>& list);
  // A table component for a table of the query's database, not yet opened; MEMORY when inMemory or the
  // query is in memory.
  std::unique_ptr<TVDBTable> OpenTable(TVDBSQLQueryInfo* query, bool inMemory, const UnicodeString& tableName);
  // The same for a reference that names a database file: the file gets a database component of its own
  // ("TEMP_DB" + GUID, silent, with the password) in database, which the caller keeps as long as the table.
  // Without a file name it is the call above and database stays nil.
  std::unique_ptr<TVDBTable> OpenTable(TVDBSQLQueryInfo* query, const UnicodeString& databaseFileName,
                                       std::unique_ptr<TVDBDatabase>& database, bool inMemory,
                                       const UnicodeString& password, const UnicodeString& tableName);
  void ParseFieldList(TVDBFields& fields);
  // Tells a value expression the query it runs for (its subqueries run for it too), the statement depth, and
  // the query's database, for the tables that LASTAUTOINC opens.
  void PrepareExpression(TVDBSQLExpression& expression) const;

protected:
  TVDBSQLCommand(TVDBLexer& lexer, TVDBSQLQueryInfo* query, int32_t depth);

  // The text of a name token, or a parameter's value as text.
  UnicodeString TokenName() const;
  // The value of an integer or parameter token; false when it is not an integer that fits.
  bool TokenInteger(int32_t& value) const;
  bool AtWord(int32_t code) const { return IsReservedWordToken(*FToken, code); }
  bool AtType(TTokenType type) const { return FToken->Type == type; }
  bool AtEnd() const { return FToken->Type == tktNone; }
  // An operator sign such as "=", which the lexer gives as a plain name token.
  bool AtSign(const char16_t* sign) const { return FToken->Type == tktString && FToken->Text == sign; }
  int32_t ErrorLine() const { return AtEnd() ? FLastToken.Line : FToken->Line; }
  int32_t ErrorColumn() const { return AtEnd() ? FLastToken.Column : FToken->Column; }
  // message formatted with the current token's text, line and column.
  [[noreturn]] void RaiseFound(int32_t code, const char16_t* message) const;
  // "Token '%s' expected, but '%s' found at line %d, column %d".
  [[noreturn]] void RaiseExpected(int32_t code, const char16_t* expected) const;
  [[noreturn]] void RaiseEnd(int32_t code) const; // "Unexpected end of SQL command ..."

  TVDBLexer& FLexer;               // not owned
  const TToken* FToken = &NoToken(); // the current token, the lexer's own: a literal is not copied at each step
  TToken FLastToken;               // line and column of the last token not past the end (nothing else kept)
  TVDBSQLQueryInfo* FQuery;        // not owned; may be nil
  int32_t FRowsAffected = 0;       // reset by every execution
  bool FInMemoryTarget = false;    // SELECT ... INTO MEMORY
  TVDBSQLQueryInfo* FOuterContext = nullptr; // the query the operator tree was built for
  int32_t FDepth;                  // statements around this one
};

} // namespace qzr
