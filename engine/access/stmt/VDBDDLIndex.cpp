// The index and transaction statements, parsed and run; see VDBDDLIndex.h.
#include "engine/access/stmt/VDBDDLIndex.h"

#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/storage/base/VDBExcept.h"

namespace qzr {

namespace {

// The placeholders take the found token's text, its line and its column, in that order. Several
// checks share one wording, so the error code is what tells them apart.
constexpr const char16_t* PasswordExpected =
    u"Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";
constexpr const char16_t* IndexKeywordExpected = u"'INDEX' keyword expected, but '%s' found at line %d, column %d";
constexpr const char16_t* IndexNameExpected = u"index name expected, but '%s' found at line %d, column %d";
constexpr const char16_t* OnKeywordExpected = u"'ON' keyword expected, but '%s' found at line %d, column %d";


} // namespace

// CREATE [UNIQUE] INDEX name ON table-name "(" column [ASC | DESC] [CASE | NOCASE] { "," ... } ")"
void TVDBDDLCreateIndex::Parse() {
  if (AtEnd()) throw EVDBException::CreateNative(30266, u"Blank SQL command");
  // The processor has passed CREATE and the word after it: the current token follows UNIQUE or INDEX.
  const int32_t position = FLexer.GetPosition();
  // Looking back one token decides the form. In CREATE UNIQUE INDEX byName the current token is
  // INDEX and the one before it is UNIQUE; in CREATE INDEX byName the current token is already the
  // name. The test for position > 0 keeps the subscript from going below zero.
  if (position > 0 && IsReservedWordToken(FLexer.CurrentTokens()[size_t(position - 1)], rwUnique)) {
    FUnique = true;
    if (!AtType(tktReservedWord)) RaiseFound(30267, IndexKeywordExpected);
    if (!AtWord(rwIndex)) RaiseFound(30268, IndexKeywordExpected);
    ExpectNextToken(tkmNamesOrWord, 30269, IndexNameExpected);
  } else if (!TokenInMask(*FToken, tkmNamesOrWord)) {
    RaiseFound(30269, IndexNameExpected);
  }
  FIndexName = FToken->Text;
  ExpectNextToken(tkmReservedWord, 30270, OnKeywordExpected);
  if (!AtWord(rwOn)) RaiseFound(30271, OnKeywordExpected);
  NextToken();
  bool inMemory = false;
  ParseTableName(FDatabaseFileName, FTableName, inMemory, FPassword, FAlias);
  FInMemoryTarget = inMemory;
  if (!AtType(tktLeftParenthesis)) RaiseFound(30273, u"'(' symbol expected, but '%s' found at line %d, column %d");
  // On entry to each round the current token is "(" or a comma, and the round ends on a comma or
  // ")". An empty list or a trailing comma therefore fails with 30274, because a name must follow.
  while (!AtType(tktRightParenthesis)) {
    ExpectNextToken(tkmNamesOrWord, 30274, u"Field name expected, but '%s' found at line %d, column %d");
    // The name mask also admits reserved words, so PASSWORD has to be recognised here before a
    // column is added. Its value replaces whatever ParseTableName stored, and the entry adds no
    // column.
    if (AtWord(rwPassword)) {
      ExpectNextToken(tkmQuotedOrParameter, 30275, PasswordExpected);
      FPassword = TokenName();
      ExpectNextToken(0, 30276, nullptr);
      if (!AtType(tktRightParenthesis) && !AtType(tktComma))
        RaiseFound(30276, u"')' or ',' symbol expected, but '%s' found at line %d, column %d");
      continue;
    }
    TVDBIndexField& field = FColumns.emplace_back();
    field.Name = FToken->Text;
    // Modifiers may come in either order, and the last of a contradictory pair wins. Running out
    // of text before a comma or ")" raises 30277.
    do {
      if (!NextToken()) RaiseEnd(30277);
      if (AtWord(rwAsc)) field.Descending = false;
      else if (AtWord(rwDesc)) field.Descending = true;
      else if (AtWord(rwCase)) field.CaseInsensitive = false;
      else if (AtWord(rwNoCase)) field.CaseInsensitive = true;
    } while (!AtType(tktRightParenthesis) && !AtType(tktComma));
  }
}

void TVDBDDLCreateIndex::Execute(TVDBSQLQueryInfo* query, bool, bool, bool&, int32_t, int32_t) {
  // The three lists are joined with semicolons. For (Name DESC NOCASE, City) they become
  // "Name;City", "Name" and "Name".
  UnicodeString fields, desc, caseIns;
  for (const TVDBIndexField& c : FColumns) {
    fields += (fields.empty() ? u"" : u";") + c.Name;
    if (c.Descending) desc += (desc.empty() ? u"" : u";") + c.Name;
    if (c.CaseInsensitive) caseIns += (caseIns.empty() ? u"" : u";") + c.Name;
  }
  // Declared before the table so that it is destroyed after it, also when a call below throws.
  std::unique_ptr<TVDBDatabase> database;
  std::unique_ptr<TVDBTable> table = OpenTable(query, FDatabaseFileName, database, FInMemoryTarget, FPassword, FTableName);
  table->Open();
  table->AddIndex(FIndexName, fields, FUnique ? ixUnique : 0, desc, caseIns);
  table->Close();
}

// DROP INDEX [db "."] table "." index [PASSWORD 'p']
void TVDBDDLDropIndex::Parse() {
  if (AtEnd()) RaiseEnd(30278);
  ParseTableName(FDatabaseFileName, FTableName, FInMemory, FPassword, FAlias);
  FInMemoryTarget = FInMemory;
  // A dot still waiting here means three parts were written, and the index name follows it.
  if (AtType(tktDot)) {
    if (!NextToken()) RaiseEnd(30281);
    FIndexName = FToken->Text;
    NextToken();
  } else {
    // With two parts, ParseTableName has taken them as database and table, so each moves one
    // place: orders.byDate first arrives as database orders and table byDate, and ends as table
    // orders and index byDate. The index name must be copied before FTableName is overwritten.
    FIndexName = FTableName;
    FTableName = FDatabaseFileName;
    FDatabaseFileName.clear();
  }
  // A single name leaves no table after the shift, so it is reported here as the index name
  // without its table.
  if (FTableName.empty())
    throw EVDBException::CreateNativeFmt(30498, u"Table name expected, but '%s' found at line %d, column %d",
                                         {FIndexName.c_str(), ErrorLine(), ErrorColumn()});
  if (AtWord(rwPassword)) {
    ExpectNextToken(tkmQuotedOrParameter, 30282, PasswordExpected);
    FPassword = TokenName();
    NextToken();
  }
}

void TVDBDDLDropIndex::Execute(TVDBSQLQueryInfo* query, bool, bool, bool&, int32_t, int32_t) {
  std::unique_ptr<TVDBDatabase> database;
  std::unique_ptr<TVDBTable> table = OpenTable(query, FDatabaseFileName, database, FInMemory, FPassword, FTableName);
  table->Open();
  table->DeleteIndex(FIndexName);
  table->Close();
}

// The database component of the query: the one its session knows by name, else one opened for it.
static TVDBDatabase& QueryDatabase(TVDBSQLQueryInfo* query) {
  if (!query) throw EVDBException::CreateNative(10259, u"Nil pointer occured");
  TVDBSession& session = Sessions()->GetSessionByName(query->SessionName());
  // The transaction statements all find their database through this lookup by session and database
  // name, so a COMMIT or ROLLBACK reaches the component that START TRANSACTION used. A known but
  // closed database is opened first.
  if (TVDBDatabase* db = session.FindDatabase(query->DatabaseName())) {
    if (!db->Connected()) db->Open();
    return *db;
  }
  return session.OpenDatabase(query->DatabaseName(), nullptr);
}

// START TRANSACTION
void TVDBSQLStartTransaction::Parse() {
  if (AtEnd()) throw EVDBException::CreateNative(30457, u"Blank SQL command");
  // Unlike the index statements, the transaction statements begin parsing on their own first
  // keyword.
  if (!AtWord(rwStart)) RaiseExpected(30458, u"START");
  if (!NextToken()) RaiseEnd(30459);
  if (!AtWord(rwTransaction)) RaiseExpected(30460, u"TRANSACTION");
}

void TVDBSQLStartTransaction::Execute(TVDBSQLQueryInfo* query, bool, bool, bool&, int32_t, int32_t) {
  QueryDatabase(query).StartTransaction();
}

// COMMIT [WORK] [FLUSH]: other words are passed over
void TVDBSQLCommit::Parse() {
  // Cleared first so that parsing again does not keep an earlier FLUSH.
  FFlush = false;
  if (AtEnd()) throw EVDBException::CreateNative(30461, u"Blank SQL command");
  if (!AtWord(rwCommit)) RaiseExpected(30462, u"COMMIT");
  while (NextToken())
    if (AtWord(rwFlush)) FFlush = true;
}

void TVDBSQLCommit::Execute(TVDBSQLQueryInfo* query, bool, bool, bool&, int32_t, int32_t) {
  QueryDatabase(query).Commit(FFlush);
}

// ROLLBACK
void TVDBSQLRollback::Parse() {
  if (AtEnd()) throw EVDBException::CreateNative(30463, u"Blank SQL command");
  if (!AtWord(rwRollback)) RaiseExpected(30464, u"ROLLBACK");
}

void TVDBSQLRollback::Execute(TVDBSQLQueryInfo* query, bool, bool, bool&, int32_t, int32_t) {
  QueryDatabase(query).Rollback();
}

} // namespace qzr
