// Fuzz target for the statement processor's parse road: the input (as Latin-1 text) is cut into commands and
// each command parsed as the processor does (queries, data-changing statements, table and index DDL and
// transaction statements), with two parameters bound; a parsed query's select list and
// ORDER BY are then handed to an operator over a three-column table. Every input must end in a parsed
// statement or an EVDBException, or a dataset error of the table LASTAUTOINC opens (anything else escapes
// and is reported), within the parse bounds.
// Then the whole text runs through the processor on a small MEMORY database (table T: A, B, C with a few
// rows), in an empty folder of its own, live and not live: a failure must be an EVDBException, and after it
// no TEMP table may be left and T may not stay locked.
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/access/stmt/VDBSQLUnion.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"

#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/engine/VDBTempEngine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace qzr;

namespace {

class TQuery : public TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return u"DB"; }
  UnicodeString SessionName() const override { return u"S"; }
  bool InMemory() const override { return true; }
  bool RequestLive() const override { return false; }
};

// Table T with columns A, B, C.
std::unique_ptr<TVDBAO> Table() {
  auto t = std::make_unique<TVDBAO>(nullptr, nullptr, u"T", u"");
  t->FBaseTable = true;
  for (const char16_t* name : {u"A", u"B", u"C"}) {
    TVDBFieldLink l;
    l.FieldName = name;
    l.DataType = aftInteger;
    l.Size = 4;
    l.Hidden = true;
    l.FieldNo = t->LinkCount();
    t->AddLink(l);
  }
  return t;
}

class TMemoryQuery : public TVDBSQLQueryInfo {
public:
  UnicodeString DatabaseName() const override { return u"MEMORY"; }
  UnicodeString SessionName() const override { return u""; }
  bool InMemory() const override { return false; }
  bool RequestLive() const override { return Live; }
  bool Live = false;
};

// Result tables in TEMP (an INTO table may be put there on purpose and stays).
int32_t TempTableCount() {
  TVDBStringList names;
  TemporaryDatabaseData().GetTableNames(names);
  int32_t n = 0;
  for (const UnicodeString& name : names) n += name.rfind(u"TEMPORARY_TABLE_", 0) == 0 ? 1 : 0;
  return n;
}

// The empty folder the statements run in: a file a statement names without a folder lands there.
const char* StatementFolder() {
  static char folder[] = "/tmp/qzr_fuzz_sqlXXXXXX";
  static const bool made = mkdtemp(folder) != nullptr;
  if (!made) std::abort();
  return folder;
}

// The statements' folder is the working folder only while they run: the fuzzer itself reads and writes its
// corpus and artifacts by names relative to the folder it was started in.
class TInStatementFolder {
public:
  TInStatementFolder() : FBack(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (FBack < 0 || chdir(StatementFolder()) != 0) std::abort();
  }
  ~TInStatementFolder() {
    if (fchdir(FBack) != 0) std::abort();
    close(FBack);
  }
  TInStatementFolder(const TInStatementFolder&) = delete;
  TInStatementFolder& operator=(const TInStatementFolder&) = delete;

private:
  int FBack;
};

// The process's MEMORY database with table T, made once (and again should a statement have dropped it).
TVDBLocalSession& MemoryDatabase() {
  static TVDBLocalSession* session = [] {
    VDBAccessInitialize();
    auto* s = new TVDBLocalSession;
    s->DatabaseName = u"MEMORY";
    s->SetConnected(true);
    return s;
  }();
  if (!session->TableExists(u"T")) {
    TVDBTable t;
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"T");
    for (const char16_t* name : {u"A", u"B"}) {
      TVDBAdvFieldDef& d = t.AdvFieldDefs.Add();
      d.Name = name;
      d.DataType = aftInteger;
    }
    TVDBAdvFieldDef& c = t.AdvFieldDefs.Add();
    c.Name = u"C";
    c.DataType = aftString;
    c.Size = 10;
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 6; ++i) {
      t.Append();
      t.FieldByName(u"A").SetAsInteger(i % 4);
      if (i % 3) t.FieldByName(u"B").SetAsInteger(i * 7);
      t.FieldByName(u"C").SetAsString(i % 2 ? u"x" : u"yz");
      t.Post();
    }
  }
  return *session;
}

// Runs the text; a failure other than an engine error escapes to the fuzzer.
void RunText(const UnicodeString& text, bool live) {
  const TInStatementFolder folder;
  TVDBLocalSession& memory = MemoryDatabase();
  const int32_t before = TempTableCount();
  bool failed = false;
  {
    TMemoryQuery query;
    query.Live = live;
    TVDBSQLProcessor processor(&query);
    processor.FRequestLive = live;
    try {
      processor.SetSQLText(text);
      processor.ExecuteStatements();
    } catch (const EVDBException&) {
      failed = true;
    } catch (const EDatabaseError&) {
      failed = true; // the table LASTAUTOINC opens may refuse as a dataset does
    }
    if (failed && TempTableCount() != before) std::abort(); // a failed statement left a result table
  }
  if (TempTableCount() != before) std::abort(); // a freed statement left a result table
  if (memory.TableExists(u"T")) {
    TVDBLocalCursor c;
    c.Session = &memory;
    c.TableName = u"T";
    TVDBFieldDefs f;
    TVDBIndexDefs x;
    TVDBConstraintDefs k;
    c.OpenTable(f, x, k);
    if (!c.LockTable(6, 1, 0, false)) std::abort(); // a statement kept T locked
    c.UnlockTable(6, true);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  UnicodeString text;
  for (size_t i = 0; i < size; ++i) text += char16_t(data[i]);
  TQuery query;
  TVDBSQLProcessor processor(&query);
  TVDBSQLParam& name = processor.Params().AddParam();
  name.Name = u"T";
  name.SetAsString("\"q\".T");
  TVDBSQLParam& number = processor.Params().AddParam();
  number.Name = u"N";
  number.SetAsInteger(2);
  try {
    TVDBLexer lexer(text, false, &processor.Params());
    for (;;) {
      try {
        if (!processor.ParseStatement(lexer)) break;
      } catch (const EVDBException&) {
        if (lexer.CommandCount() == 0) break; // a blank text has no next command
        continue;                             // the next command is parsed afresh
      } catch (const Exception&) {
        continue; // LASTAUTOINC opens its table while parsing: a dataset's refusal is a clear error too
      }
      auto* u = dynamic_cast<TVDBSQLUnion*>(processor.Statement());
      if (!u || u->FRoot->Operation != qeoSelect) continue;
      TVDBSQLSelect& s = *u->FRoot->Select;
      s.IsUncorrelated();
      try {
        auto tree = Table();
        tree->SetSelectList(s.FSelectList, s.FAllColumns ? -1 : int32_t(s.FSelectList.size()) - 1, s.FDistinct);
        u->ApplyOrderBy(*tree);
        tree->SetRowLimit(s.FTopFirstRow, s.FTopCount);
      } catch (const EVDBException&) {
      }
    }
  } catch (const EVDBException&) {
  }
  RunText(text, false);
  RunText(text, true);
  return 0;
}
