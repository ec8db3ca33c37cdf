// The subquery statement; see VDBSQLSubquery.h.
#include "engine/access/stmt/VDBSQLSubquery.h"

#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/access/stmt/VDBSQLUnion.h"
#include "engine/storage/base/VDBExcept.h"

namespace qzr {

namespace {

// Adapts a parsed query expression to the subquery interface. Enclosing names must be set before
// Build, which turns the statement into an operator tree; Run executes that tree under read locks,
// and the cursor methods then walk its rows.
class TUnionSubquery : public TVDBSubqueryStatement {
public:
  TUnionSubquery(std::unique_ptr<TVDBSQLUnion> statement, TVDBSQLQueryInfo* query)
      : FStatement(std::move(statement)), FQuery(query) {}
  ~TUnionSubquery() override {
    // Still set only when Execute threw in Run, so the read locks are released here.
    if (FLocked) FTree->UnlockTables();
  }

  void SetEnclosingNames(std::shared_ptr<const TVDBNameScope> names) override {
    FStatement->FEnclosingNames = std::move(names);
  }
  bool Build(TVDBAOInterface* outer, bool allowLeftovers) override {
    // BuildNode copies these fields into each SELECT, so they must be set before the tree is
    // built.
    FStatement->FOuterOperator = outer;
    FStatement->FSubquery = true;
    FTree = FStatement->BuildOperatorTree(FQuery, true, 0, 0, allowLeftovers);
    // For a set operation, true only if both sides are uncorrelated.
    return FStatement->IsUncorrelated();
  }

  void Run() override {
    if (!FTree) throw EVDBException::CreateNative(10308, u"Nil pointer occured");
    FTree->ReadLockTables();
    FLocked = true;
    FTree->Execute(true, 0, 0);
    // Cleared before unlocking so that a failed unlock is not repeated by the destructor.
    FLocked = false;
    if (!FTree->UnlockTables()) throw EVDBException::CreateNative(20227, u"Cannot unlock table");
  }

  int32_t FieldCount() override {
    // With no visible-field list, every link counts as a column.
    return FTree->FVisibleFields.empty() ? FTree->LinkCount() : int32_t(FTree->FVisibleFields.size());
  }
  void First() override { FTree->First(); }
  void Next() override { FTree->Next(); }
  bool Eof() override { return FTree->Eof(); }
  void GetValue(TVDBVariant& value, int32_t column) override {
    TVDBVariant v;
    // Callers number visible columns; the tree expects link indexes.
    FTree->GetFieldValue(v, FTree->VisibleToLinkIndex(column), false);
    value.Assign(v, true);
  }
  uint8_t GetDataType(int32_t column) override { return FTree->GetFieldDataType(FTree->VisibleToLinkIndex(column)); }
  int32_t GetDataSize(int32_t column) override { return FTree->GetFieldSize(FTree->VisibleToLinkIndex(column)); }

private:
  std::unique_ptr<TVDBSQLUnion> FStatement;
  TVDBSQLQueryInfo* FQuery; // not owned
  std::unique_ptr<TVDBAO> FTree; // built from FStatement; freed before it
  bool FLocked = false;
};

} // namespace

std::unique_ptr<TVDBSubqueryStatement> ParseSubqueryStatement(TVDBLexer& lexer, TVDBSQLQueryInfo* query,
                                                              int32_t depth) {
  // The statement keeps the raw query pointer for Build, so query must outlive it.
  return std::make_unique<TUnionSubquery>(TVDBSQLCommand::Make<TVDBSQLUnion>(lexer, query, depth), query);
}

} // namespace qzr
