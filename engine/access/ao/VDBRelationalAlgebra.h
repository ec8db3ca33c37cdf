// The relational-algebra operators a SELECT runs on, and their base TVDBAO: an operator describes its output
// as a list of field links, each passing a column of an input (or of a table) through or computing it from
// an expression, and it is configured by the statement (select list, ORDER BY, DISTINCT, row limit, INTO
// target) before it runs.
//
// Contract of an operator (what every subclass keeps):
//  1. Construction builds the links; SetSelectList, SetOrderBy, SetRowLimit and SetTarget configure it, in
//     that order; Execute runs it once; First/Next/Eof read its rows afterwards.
//  2. An operator owns its inputs, its condition, the expressions of its computed links and its ORDER BY
//     lists. The statement owns the top operator, so freeing the top frees the tree.
//  3. Links are addressed by index; a link whose Source is an input names the input's link by FieldNo.
//     Hidden links are carried (for conditions, joins and sorts) but never returned.
//  4. A link's FieldName is unique within its operator once MakeUniqueDisplayNames has run; names compare
//     after the locale's upper-casing.
//
// Materialising: an operator with inputs copies the rows that pass its condition, its first-row and row-limit
// settings and DISTINCT into a result table of its own ("TEMPORARY_TABLE_" + GUID in TEMP, or the INTO
// table), re-points its links at that table and frees its inputs. Its materialiser (VDBAOMaterialiser.h) makes,
// fills and drops the table, reading the operator as a row source; the result table is dropped with the
// operator, and ORDER BY becomes a temporary index of its cursor.
//
// The ORDER BY lists are three parallel lists: the column names (trimmed, upper-cased), "ASC"/"DESC" and
// "CASE"/"NO_CASE"; JoinOrderLists turns them into the ";" strings an index definition takes.
#pragma once

#include "engine/access/VDBAOInterface.h"
#include "engine/access/ao/VDBAOColumnMap.h"
#include "engine/access/ao/VDBAOFieldLink.h"
#include "engine/access/ao/VDBAOMaterialiser.h"
#include "engine/access/ao/VDBAORowSource.h"
#include "engine/access/sql/VDBSQLExpression.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace qzr {

class TVDBAO;
class TVDBAOLinkIndex;
class TVDBDataSet;
class TVDBLocalCursor;
class TVDBTable;

// A BLOB value of an operator's current row named by where it is stored in a table (its field's place in
// the record, TVDBDataSet::GetBlobPlace), to be read only when the value itself is wanted.
struct TVDBBlobPlace {
  TVDBLocalCursor* Cursor = nullptr; // reads the value back; nil for a null value
  int32_t FieldNo = -1;              // the table's field number
  bool Null = false;
  std::string Bytes;                 // the place
};

// The ORDER BY lists of an operator.
struct TVDBOrderLists {
  std::vector<UnicodeString> Fields;      // trimmed, upper-cased
  std::vector<UnicodeString> Directions;  // "ASC" or "DESC"
  std::vector<UnicodeString> Cases;       // "CASE" or "NO_CASE"
};

// Splits a ";" list into trimmed, upper-cased names; empty entries are dropped.
std::vector<UnicodeString> SplitFieldList(const UnicodeString& list);
// Fills the lists from the ";" lists of columns, descending columns and case-insensitive columns.
void BuildOrderLists(const UnicodeString& fields, const UnicodeString& descFields,
                     const UnicodeString& caseInsensitiveFields, TVDBOrderLists& lists);
// The three ";" strings of an index definition: all columns, the descending ones, the case-insensitive ones.
void JoinOrderLists(const TVDBOrderLists& lists, UnicodeString& fields, UnicodeString& descFields,
                    UnicodeString& caseInsensitiveFields);

class TVDBAO : public TVDBAORowSource {
public:
  TVDBAO(std::unique_ptr<TVDBAO> left, std::unique_ptr<TVDBAO> right, const UnicodeString& tableName,
         const UnicodeString& tableAlias);
  ~TVDBAO() override;
  TVDBAO(const TVDBAO&) = delete;
  TVDBAO& operator=(const TVDBAO&) = delete;

  // ---- Iteration ------------------------------------------------------------------------------------------
  virtual void InternalFirst() {}
  virtual void InternalNext() {}
  virtual bool InternalEof() { return false; }
  virtual int32_t InternalRecordCount() { return 0; }
  // A materialised operator reads its result table; any other walks its inputs.
  void First() override;
  void Next() override;
  bool Eof() override;
  virtual int32_t RecordCount();
  // The table the rows are read from once the operator has run (the base table for a base-table operator);
  // nil before.
  virtual TVDBTable* ResultTable() const { return FMaterialiser.ResultTable(); }
  // Drops the result tables of the whole tree (after a failed execution).
  void DropResultTables() noexcept;
  // A handle of the current row that GotoPosition returns to: how a merge join revisits a group of rows of
  // an input. Operators that cannot go back answer false from CanSavePosition.
  virtual bool CanSavePosition() const { return false; }
  virtual std::vector<uint8_t> SavePosition();
  virtual void GotoPosition(const std::vector<uint8_t>& position);

  // ---- Running ------------------------------------------------------------------------------------------
  // Runs the operator: binds its condition, runs its inputs (TopLevel false), then materialises.
  virtual void Execute(bool topLevel, int32_t context1, int32_t context2);
  // Tree-wide, left then right, stopping at the first false: open every base table, read-lock it, unlock it.
  bool OpenTables();
  // Opens every base table of the tree and read-locks them all or none, trying again after a pause as the
  // retry settings say: 20226 when giving the locks back fails, 20225 when they cannot all be had.
  void ReadLockTables();
  bool LockTables();
  bool UnlockTables();

  // ---- Configuration ----------------------------------------------------------------------------------------
  virtual void MakeUniqueDisplayNames();
  // The same with the links taken in order (a permutation of their indexes): of two equal names the link
  // earlier in order keeps the name.
  void MakeUniqueDisplayNames(const std::vector<int32_t>& order);
  // The links were just copied from the inputs, the left's then the right's, under their names: true when
  // those are already the names MakeUniqueDisplayNames would give (each its source's name, none repeated).
  bool KeepsInputNames();
  virtual void SetRowLimit(int32_t firstRow, int32_t count);
  // items[0..high]; high < 0: no select list, every column is returned.
  virtual void SetSelectList(std::vector<TVDBSelectListItem>& items, int32_t high, bool distinct);
  int32_t FindFields(const UnicodeString& fieldName, const UnicodeString& tableName, bool skipHidden,
                     bool countOnly, std::vector<int32_t>* found, bool unhide) override;
  virtual void SetOrderBy(const UnicodeString& fields, const UnicodeString& descFields,
                          const UnicodeString& caseInsensitiveFields);
  void AddCondition(std::unique_ptr<TVDBSQLExpression> condition) override;
  void SetTarget(bool inMemory, bool immediate, const UnicodeString& databaseName, const UnicodeString& tableName);
  void SetDistinct(const UnicodeString& fields);

  // ---- Columns ----------------------------------------------------------------------------------------------
  void GetFieldValue(TVDBVariant& value, int32_t link, bool allowHidden) override;
  // The current value of a link by its stored place, when the link passes a table's BLOB column on as it
  // stands there (place.Null for a null value, a null-extended side among them); false when the value is
  // only had through GetFieldValue (computed, grouped, or kept by value). Hidden links answer too.
  virtual bool GetBlobPlace(TVDBBlobPlace& place, int32_t link);
  // A BLOB column by its place: null, or holding a value where the place tells it without reading it.
  TVDBKnownNull FieldNullness(int32_t link) override;
  uint8_t GetFieldDataType(int32_t link) override;
  int32_t GetFieldSize(int32_t link) override;
  int32_t GetFieldPrecision(int32_t link) override;
  UnicodeString GetLinkFieldName(int32_t link) override;
  // The name of the column a link reads: its own name when it is computed here or materialised, else the
  // source's name for it, recursively.
  UnicodeString GetSourceFieldName(int32_t link, bool ownNames);
  // The input's link that the link carries unchanged; nil for a computed link or a table's column.
  const TVDBFieldLink* CarriedInput(int32_t link) const;
  bool FindLinkByName(const UnicodeString& name, int32_t& index) const;
  int32_t VisibleToLinkIndex(int32_t n) const;
  // The returned name of visible column n (0-based); 20243 beyond the visible columns.
  UnicodeString GetOrderByOrdinalName(int32_t n) const;

  TVDBAOInterface* GetLeft() const override { return FLeft.get(); }
  bool HidesInputNames() const override { return FOutputNamesOnly; }
  TVDBAOInterface* GetRight() const override { return FRight.get(); }

  int32_t LinkCount() const { return int32_t(FLinks.size()); }
  const TVDBFieldLink& Link(int32_t i) const { return FLinks.at(size_t(i)); }
  // Appends a link (subclasses and tests); a computed link hands over its expression.
  int32_t AddLink(const TVDBFieldLink& link);
  int32_t AddLink(TVDBFieldLink&& link);
  void ReserveLinks(size_t count) { FLinks.reserve(count); }
  // Appends a link passing input link `index` of FLeft through; with skipHidden a hidden column of an input
  // that has a select list is left out (answers -1).
  int32_t AddInputLink(int32_t index, bool skipHidden);
  // A link that reads column fieldNo of source as it stands there: its name, type and storage settings.
  static TVDBFieldLink LinkToColumn(TVDBAO& source, int32_t fieldNo);
  // Appends a link to each column of source, in order, as LinkToColumn makes them.
  void AddLinksToColumns(TVDBAO& source);

  bool FTopLevel = false;
  bool FBaseTable = false;
  std::unique_ptr<TVDBSQLExpression> FCondition;   // evaluated per input row
  int64_t FRowLimit = -1;                          // -1: none
  int64_t FFirstRow = -1;                          // 1-based; -1: none
  bool FSelectListSet = false;
  UnicodeString FTargetTableName;
  bool FTargetInMemory = false;
  bool FTargetImmediate = false;
  UnicodeString FTargetDatabaseName;
  UnicodeString FTableName;
  UnicodeString FTableAlias;
  // The rows of a FROM subquery: names reach its columns by their output names only, and no condition of the
  // enclosing statement moves into the subquery, where the same names mean other columns.
  bool FOutputNamesOnly = false;
  // A subquery's operator: the row of the enclosing statement that its select list may read; not owned.
  TVDBAOInterface* FEnclosingRow = nullptr;
  bool FMaterialised = true;                       // operators with inputs clear it
  std::vector<int32_t> FVisibleFields;             // link indexes of the select list, in order
  bool FLeftIsNull = false, FRightIsNull = false;  // the side is null-extended for the current row
  bool FDistinct = false;
  UnicodeString FDistinctFields;                   // ";" list
  std::vector<int32_t> FDistinctLinks;
  std::unique_ptr<TVDBOrderLists> FOrderLists;     // nil: no ORDER BY
  bool FHasExpressions = false;
  bool FDisableTempFiles = false;
  bool FLocked = false;                            // the base table is read-locked by LockTables
  std::unique_ptr<TVDBAO> FLeft, FRight;
  TVDBAOMaterialiser FMaterialiser{*this, FLinks, FVisibleFields}; // owns the result table
  bool FReadProjected = false;                     // links count the result's returned columns
  // Rows are made by walking the inputs at every read (joins, grouping, row buffers): such an operator
  // keeps no result table of its own, and the projection above it copies its rows into one.
  bool FStreamed = false;
  // The links are only being appended, as they are while a join is made: lookups may answer from what they
  // keep of them (VDBAOLinkIndex.h), as they do once the operator streams.
  bool FAppendingLinks = false;

protected:
  // ---- Materialising
  // Copies the rows into the result table through the materialiser and re-points the links at it.
  void Materialise();
  // The link that reads the table column a link passes on unchanged through unary operators (joins are read
  // through their links, for their null-extended sides); nil for a computed column.
  const TVDBFieldLink* TableColumnLink(int32_t link, bool& visible) const override;
  // ORDER BY entries that name a column by its source or returned name name it by its result-table name.
  void MapOrderFieldsToFieldNames();
  // ORDER BY as a temporary index of the result table's cursor, made its index (10308 without a table).
  // conditionOnly: the order may cover only the rows the result table's condition admits.
  void ApplyOrderIndex(bool freeLists, bool conditionOnly = false);

  virtual bool IsGroupByOperator() const { return false; }
  // FindFields answers with fewer links than TVDBAO::FindFields finds (a NATURAL join's merged columns).
  virtual bool FiltersFoundLinks() const { return false; }
  // The links, their names or the inputs changed after lookups were answered from them.
  void LinksChanged() noexcept;
  // Column link.FieldNo of the table a link reads (operators that own a table); 10309 here.
  virtual void GetTableFieldValue(TVDBVariant& value, const TVDBFieldLink& link);
  // The operator's own table (base-table operators): open it, take and release its read lock.
  virtual bool OpenOwnTable() { return true; }
  virtual bool LockOwnTable() { return true; }
  virtual bool UnlockOwnTable() { return true; }
  // "Invalid field number - FieldNo = %d, FieldCount = %d"; inline, as every read of a link checks it.
  void CheckLink(int32_t link, int32_t code) const {
    if (link < 0 || link >= LinkCount()) RaiseInvalidLink(link, code);
  }
  [[noreturn]] void RaiseInvalidLink(int32_t link, int32_t code) const;
  bool QualifierMatches(const UnicodeString& tableName) const;
  // Whether the link passes on an input's column that the input itself answers to under the name: asked by
  // that name, the input decides whether it stands for the name (a join's column that USING or NATURAL
  // makes one answers by one side, or by a link of its own), and its own name adds nothing here. A link
  // that carries an input's column under a name told apart (X_1) answers to that name nowhere.
  bool InputAnswersFor(int32_t link, const UnicodeString& name) const;
  // Counts (and collects, and unhides) the own links that carry the columns an input reported.
  int32_t TakeInputMatches(const TVDBAO* input, const std::vector<int32_t>& inputFound, bool skipHidden,
                           bool countOnly, std::vector<int32_t>* found, bool unhide);
  // The first link of the run AddLinksToColumns appended for input, when those links are the only carriers
  // of the input's columns and still carry each column found (inputFound) at its place; nil otherwise.
  const TVDBFieldLink* CarrierRun(const TVDBAO* input, const std::vector<int32_t>& inputFound) const;
  // The only input that may hold a column qualified so, where this operator itself does not answer to the
  // qualifier (hashed: TVDBAOLinkIndex::NameHash); nil otherwise.
  TVDBAO* OnlyInputAnswering(const UnicodeString& tableName, uint64_t qualifier);
  // A qualified lookup through the levels that each have only one input leading to the column; false when
  // this operator is not such a level (count is then untouched).
  bool FindThroughLevels(const UnicodeString& fieldName, const UnicodeString& tableName, bool skipHidden,
                         bool countOnly, std::vector<int32_t>* found, bool unhide, int32_t& count);

  std::vector<TVDBFieldLink> FLinks;

private:
  // The links AddLinksToColumns appended, a run for each source (the carriers of its columns, in order),
  // and whether a link appended otherwise carries an input's column too. A join passes its inputs' columns
  // on in two such runs: a lookup takes the carrier of a column at its place, where the link index (made
  // anew for each level, over every link the level has) was the way to it.
  struct TColumnRun {
    const TVDBAO* Source;
    int32_t First;
    int32_t Count;
  };
  std::vector<TColumnRun> FColumnRuns;
  bool FCarriersOutsideRuns = false;
  friend class TVDBAOLinkIndex;
  friend class TVDBAOColumnMap;
  // The chain of joins this operator is a level of or an input to (VDBAOColumnMap.h); nil until asked.
  std::unique_ptr<TVDBAOColumnMap::TSlot> FColumnMapSlot;
  // The upper-cased names of the links while each is its source's name and none repeats, as
  // MakeUniqueDisplayNames leaves them when it renames nothing; nil when not known. A join takes its left
  // input's and adds its right input's: a chain of n tables no longer names every column at every level.
  std::unique_ptr<std::unordered_set<UnicodeString>> FApartNames;
  // What lookups keep of a streamed operator's links between calls (VDBAOLinkIndex.h); nil until asked.
  mutable std::unique_ptr<TVDBAOLinkIndex> FLinkIndex;
  void DropLinkNames() noexcept;
  // While a select list binds its items, links are only appended: the own links that carry each input
  // column, in link order, are kept as they come (FCarried links counted so far). Without it every item
  // naming a column looked at every link the items before it had added.
  struct TCarrierKey {
    const TVDBAO* Input;
    int32_t FieldNo;
    bool operator<(const TCarrierKey& o) const {
      return Input != o.Input ? std::less<const TVDBAO*>()(Input, o.Input) : FieldNo < o.FieldNo;
    }
  };
  std::unique_ptr<std::map<TCarrierKey, std::vector<int32_t>>> FCarriers;
  size_t FCarried = 0;
  // Whether a lookup qualified by the name with this hash (TVDBAOLinkIndex::NameHash) can find anything here:
  // false only when no operator it reaches answers to the qualifier. A qualified name is the column of one
  // FROM item, and a lookup passed through every level of a join of many tables to find it in one of them.
  bool MayAnswerTo(uint64_t qualifier) const;
  // Appends the hashes of the qualifiers a qualified lookup reaches here (this operator's own among them).
  void CollectQualifiers(std::vector<uint64_t>& out) const;
  // A streamed operator's inputs only trade places: the qualifiers below it are kept, sorted, for the inputs
  // they were gathered from.
  struct TQualifiersBelow {
    const TVDBAO* Left = nullptr;
    const TVDBAO* Right = nullptr;
    std::vector<uint64_t> Hashes;
  };
  mutable std::unique_ptr<TQualifiersBelow> FQualifiersBelow;
  const std::vector<uint64_t>& QualifiersBelow() const;
};

} // namespace qzr
