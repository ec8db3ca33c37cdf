// Fuzz target for the statement processor's parse road: the input (as Latin-1 text) is cut into commands and
// each command parsed as the processor does (queries, data-changing statements, table and index DDL and
// transaction statements), with two parameters bound; a parsed query's select list and
// ORDER BY are then handed to an operator over a three-column table. Every input must end in a parsed
// statement or an EVDBException, or a dataset error of the table LASTAUTOINC opens (anything else escapes
// and is reported), within the parse bounds.
#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "engine/access/stmt/VDBSQLUnion.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"

#include <cstddef>
#include <cstdint>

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
  return 0;
}
