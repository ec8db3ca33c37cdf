// The cursor command: ORDER BY, and running the operator tree under read locks; see VDBSQLCursorCommand.h.
#include "engine/access/stmt/VDBSQLCursorCommand.h"
#include "engine/access/VDBTable.h"
#include "engine/access/ao/VDBAOTable.h"

#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/storage/base/VDBExcept.h"

namespace qzr {

namespace {

// A column number as written: digits with an optional sign, fitting 32 bits.
bool ColumnNumber(const UnicodeString& text, int32_t& n) {
  // A sign counts only when something follows it, so a lone "-" keeps i at 0 and fails the digit
  // test.
  size_t i = text.size() > 1 && (text[0] == u'-' || text[0] == u'+') ? 1 : 0;
  // Ten digits at most keep v below 10^10, so the 64-bit sum cannot overflow. The 32-bit range is
  // tested afterwards: "2147483648" has ten digits and is still refused.
  if (i >= text.size() || text.size() - i > 10) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    v = v * 10 + (text[i] - u'0');
  }
  if (text[0] == u'-') v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  // Written only on success; on every false return the caller's n keeps its value.
  n = int32_t(v);
  return true;
}

// Releases the tree's locks however the execution ends.
class TUnlockGuard {
public:
  explicit TUnlockGuard(TVDBAO& tree) : FTree(tree) {}
  ~TUnlockGuard() {
    // The result is ignored here: when an exception is already unwinding the stack, that error
    // stays the one reported.
    if (FArmed) FTree.UnlockTables();
  }
  void Release() {
    // Disarmed before unlocking, so the throw below does not make the destructor unlock a second
    // time.
    FArmed = false;
    if (!FTree.UnlockTables()) throw EVDBException::CreateNative(20227, u"Cannot unlock table");
  }

private:
  TVDBAO& FTree;
  bool FArmed = true;
};

} // namespace

TVDBSQLCursorCommand::~TVDBSQLCursorCommand() = default;

// order by := ORDER BY sort item { "," sort item }
// sort item := [ table "." ] column [ASC | DESC]
bool TVDBSQLCursorCommand::ParseOrderBy() {
  // On false no token has been consumed. On true the current token is the first one after the
  // list, left for the caller.
  if (!AtWord(rwOrder)) return false;
  NextToken();
  if (!AtWord(rwBy)) RaiseExpected(30188, u"BY");
  static constexpr const char16_t* unexpected = u"Unexpected token '%s' found at line %d, column %d";
  ExpectNextToken(0, 30187, nullptr);
  for (;;) {
    if (!(AtType(tktString) || AtType(tktQuotedString) || AtType(tktBracketedString) || AtType(tktInt) ||
          AtType(tktReservedWord) || AtType(tktParameter)))
      RaiseFound(30187, u"Field name expected, but '%s' found at line %d, column %d");
    TVDBSortSpecification sort;
    sort.FieldName = TokenName();
    // A signed number is one item: ORDER BY -1 names a column "-1", which no column is.
    if (AtSign(u"-")) {
      // The position of the sign is kept so that a "-" with no integer after it becomes the
      // current token again and stands alone as the name.
      const int32_t sign = FLexer.GetPosition();
      if (NextToken() && AtType(tktInt)) {
        sort.FieldName += TokenName();
      } else {
        FLexer.SetPosition(sign);
        ReadCurrentToken();
      }
    }
    if (NextToken() && AtType(tktDot)) {
      // The name read first turns out to be the qualifier. For "t.c DESC, 2" the first item ends
      // as table "t", field "c", descending; the second has the field name "2" and no table.
      sort.TableName = sort.FieldName;
      ExpectNextToken(tkmNamesWordOrParameter, 30186, unexpected);
      sort.FieldName = TokenName();
      NextToken();
    }
    if (AtWord(rwAsc)) {
      NextToken();
    } else if (AtWord(rwDesc)) {
      sort.Descending = true;
      NextToken();
    }
    FOrderBy.push_back(std::move(sort));
    if (!AtType(tktComma)) return true;
    ExpectNextToken(tkmNamesIntOrWord, 30189, unexpected);
  }
}

void TVDBSQLCursorCommand::ApplyOrderBy(TVDBAO& tree) {
  // Without a list SetOrderBy is not called at all, rather than called with empty names.
  if (FOrderBy.empty()) return;
  UnicodeString fields, descFields;
  for (const auto& sort : FOrderBy) {
    UnicodeString name = sort.FieldName;
    int32_t n = 0;
    // Only an unqualified number is an ordinal, and ordinals are 1-based: "2" asks the tree for
    // index 1. "-1" skips this and is looked up as a name.
    if (sort.TableName.empty() && ColumnNumber(name, n) && n != -1) name = tree.GetOrderByOrdinalName(n - 1);
    std::vector<int32_t> found;
    if (tree.FindFields(name, sort.TableName, false, false, &found, false) == 0 || found.empty())
      throw EVDBException::CreateNativeFmt(30195, u"Column '%s' from ORDER BY clause not found", {name.c_str()});
    // When several columns match, the first one found decides.
    const UnicodeString source = tree.GetSourceFieldName(found.front(), false);
    fields += (fields.empty() ? u"" : u";") + source;
    // Descending columns stand in both lists: with source names a and b, ORDER BY a, b DESC gives
    // fields "a;b" and descFields "b".
    if (sort.Descending) descFields += (descFields.empty() ? u"" : u";") + source;
  }
  tree.SetOrderBy(fields, descFields, UnicodeString());
}

void TVDBSQLCursorCommand::Execute(TVDBSQLQueryInfo* query, bool topLevel, bool requestLive, bool& readOnly,
                                   int32_t context1, int32_t context2) {
  FRowsAffected = 0;
  FTree.reset();
  try {
    RunTree(query, requestLive, context1, context2);
    if (topLevel) {
      // Set only at top level; a nested run leaves the caller's flag alone. With a live request,
      // the result is read-only only if there is neither a base table nor an INTO.
      readOnly = !requestLive || (!FTree->FBaseTable && FIntoTableName.empty());
      TVDBTable* result = FTree->ResultTable();
      if (readOnly && result && result->Cursor()) {
        result->Cursor()->ReadOnly = true;
        result->ReadOnly = true;
      }
    }
    // RunTree sets no target when the result is a base table, so its rows must be copied.
    // Otherwise a target name held by the tree means the rows need no copy. The read locks are
    // already released at this point.
    if (!FIntoTableName.empty() && (FTree->FBaseTable || FTree->FTargetTableName.empty())) CopyIntoTarget(query);
  } catch (...) {
    // A failed statement leaves no result table behind (its locks went with the unlock guard).
    if (FTree) FTree->DropResultTables();
    // FTree was reset before the run, so it is null here if building the tree threw, and an
    // earlier execution's result is never what gets dropped.
    throw;
  }
}

void TVDBSQLCursorCommand::RunTree(TVDBSQLQueryInfo* query, bool requestLive, int32_t context1, int32_t context2) {
  FTree = BuildOperatorTree(query, requestLive, context1, context2, false);
  // The target has to be set before the tree executes. A base table result is left to
  // CopyIntoTarget.
  if (!FTree->FBaseTable && !FIntoTableName.empty()) {
    UnicodeString database = FIntoDatabaseName;
    if (!FInMemoryTarget && database.empty() && query) database = query->DatabaseName();
    FTree->SetTarget(FInMemoryTarget || (query && query->InMemory()), FImmediate, database, FIntoTableName);
  }
  // The guard is created after this call, so it unlocks only if locking did not throw.
  FTree->ReadLockTables();
  TUnlockGuard guard(*FTree);
  FTree->Execute(true, context1, context2);
  // Unlocking explicitly turns a failed unlock into error 20227, which makes Execute drop the
  // result tables; the guard's destructor would pass over it.
  guard.Release();
}

void TVDBSQLCursorCommand::CopyIntoTarget(TVDBSQLQueryInfo* query) {
  TVDBTable* result = FTree->ResultTable();
  if (!result) throw EVDBException::CreateNative(10308, u"Nil pointer occured");
  const bool inMemory = FInMemoryTarget || (query && query->InMemory());
  TVDBTable target;
  target.SetTableName(FIntoTableName);
  target.SetInMemory(inMemory);
  // The INTO database is honoured here too; without one the rows go to the query's database.
  UnicodeString database = inMemory ? UnicodeString(u"MEMORY") : FIntoDatabaseName;
  // This fallback concerns disk targets only, since an in-memory one already has the name
  // "MEMORY".
  if (database.empty() && query) database = query->DatabaseName();
  target.SetDatabaseName(database);
  if (query) target.SetSessionName(query->SessionName());
  // Cleared before the import, which is therefore handed a result without these definitions.
  result->AdvIndexDefs.Clear();
  UnicodeString errorText;
  bool imported = false;
  try {
    imported = target.ImportTable(*result, errorText);
  } catch (const EVDBException&) {
    // Engine errors keep their own code. Other exceptions add their message to whatever text the
    // import left, and as imported is still false they surface as 10403.
    throw;
  } catch (const Exception& e) {
    errorText += e.Message();
  }
  if (!imported)
    throw EVDBException::CreateNativeFmt(10403, u"Error importing table. Cannot copy data due to error: %s\r\n",
                                         {errorText.c_str()});
}

TVDBDataSet* TVDBSQLCursorCommand::GetResultDataSet() { return FTree ? FTree->ResultTable() : nullptr; }

// Null when there is no tree yet or the tree has no result table, so callers must test it.
TVDBCursor* TVDBSQLCursorCommand::GetCursor() {
  TVDBDataSet* result = GetResultDataSet();
  return result ? result->Cursor() : nullptr;
}

} // namespace qzr
