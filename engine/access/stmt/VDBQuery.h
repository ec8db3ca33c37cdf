// The query component: a dataset that runs SQL text. It keeps the text as lines, finds its ":name"
// parameters, makes a statement processor when it is prepared, hands the parameter values to it, runs the
// statements and opens itself on the result cursor of the last one. A detail query takes the values of
// parameters nobody bound from the fields of its master's current record.
//
// Notes on the design:
//  1. Opening prepares and runs; closing closes and unprepares, so every open runs the statements again.
//     Assigning the text an open query already has leaves it open; any other text closes it.
//  2. The result cursor, its operator tree and any temporary result table belong to the processor's last
//     statement: the dataset only borrows the cursor (as a pending cursor), and unpreparing frees them all.
//  3. While the cursor is made the database runs silent (no engine dialog), and is put back however the
//     statement ends; a failed statement leaves the query closed and unprepared.
//  4. Rows affected are a 64-bit count throughout; the count of the last run that gave no cursor is kept
//     when the query is unprepared.
#pragma once

#include "engine/access/VDBDataSet.h"
#include "engine/access/VDBDataSetParams.h"
#include "engine/access/stmt/VDBSQLProcessor.h"
#include "platform/StringList.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TVDBQuery;

// The link from a detail query to its master's data source.
class TVDBQueryDataLink : public TDataLink {
public:
  explicit TVDBQueryDataLink(TVDBQuery& query) : FQuery(query) {}
  TVDBQuery& DetailDataSet() const { return FQuery; }
  void ActiveChanged() override;
  void RecordChanged() override;
  void CheckBrowseMode() override;

private:
  TVDBQuery& FQuery;
};

inline constexpr char16_t SCircularDataLink[] = u"Circular datalinks are not allowed";

class TVDBQuery : public TVDBDataSet {
public:
  explicit TVDBQuery(TComponent* AOwner = nullptr);
  ~TVDBQuery() override;

  // ---- SQL text
  const TStringList& SQL() const { return FSQL; }
  // Direct edits of the lines: every change closes the query and parses the parameters again.
  TStringList& EditSQL() { return FSQL; }
  // Replaces the lines when their text differs; the same text leaves an open query open.
  void SetSQL(const TStringList& value);
  void SetSQLText(const UnicodeString& text);
  // Counts the changes of the SQL text: a caller that set the text can tell it still stands.
  uint64_t SQLGeneration() const { return FSQLGeneration; }
  bool RequestLive = false;
  bool ParamCheck = true;

  // ---- Parameters
  TParams& Params() { return FParams; }
  void SetParams(const TParams& value) { FParams.AssignValues(value); }
  TParam& ParamByName(const UnicodeString& name) { return FParams.ParamByName(name); }

  // ---- Master
  TDataSource* DataSource() const { return FDataLink.GetDataSource(); }
  void SetDataSource(TDataSource* source); // "Circular datalinks are not allowed"
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
  void RefreshFromMaster();

  // ---- Running
  bool Prepared() const { return FPrepared; }
  void Prepare() { SetPrepared(true); }
  void UnPrepare() { SetPrepared(false); }
  void SetPrepared(bool prepare);
  void ExecSQL();
  int64_t RowsAffected() const;
  TVDBSQLProcessor* Processor() const { return FProcessor.get(); }

  // ---- Dataset overrides
  void CloseDataSet() override;
  bool IsQueryDataSet() const override { return true; }
  void UseDatabase(int32_t reason, bool on) override;

  // ---- Provider support
  int64_t PSExecuteStatement() {
    ExecSQL();
    return RowsAffected();
  }
  void PSExecute() { ExecSQL(); }
  TParams& PSGetParams() { return FParams; }
  UnicodeString PSGetTableName() const { return GetTableNameFromSQL(FSQL.Text()); }
  void PSSetCommandText(const UnicodeString& text);
  void PSSetParams(const TParams& params);
  // The ORDER BY of the text as an index definition (fields and descending fields); nil without one.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() const;

protected:
  TVDBCursor* CreateCursor() override;
  void InternalRefresh() override;

private:
  class TQueryInfo : public TVDBSQLQueryInfo {
  public:
    explicit TQueryInfo(TVDBQuery& q) : Q(q) {}
    UnicodeString DatabaseName() const override { return Q.DatabaseName(); }
    UnicodeString SessionName() const override { return Q.SessionName(); }
    bool InMemory() const override { return Q.InMemory(); }
    bool RequestLive() const override { return Q.RequestLive; }
    TVDBQuery& Q;
  };

  void SQLChanged();
  void CreateProcessor(const UnicodeString& text);
  void FreeProcessor() { FProcessor.reset(); }
  TVDBCursor* ExecuteQuery(bool wantCursor);
  TVDBCursor* RunProcessor(bool wantCursor);
  void BindMasterParams();

  TStringList FSQL;
  uint64_t FSQLGeneration = 0;
  TParams FParams;
  std::unique_ptr<TVDBLocalSQLProcessor> FProcessor;
  bool FPrepared = false;
  TVDBQueryDataLink FDataLink{*this};
  int64_t FSavedRowsAffected = -1;
  bool FSaveRowsAffected = false;
  TQueryInfo FInfo{*this};
};

} // namespace qzr
