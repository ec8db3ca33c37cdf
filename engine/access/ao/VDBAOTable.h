// The base-table operator: the leaf of every operator tree, one table of a FROM clause. It never copies rows:
// its result is the table component itself, its condition becomes the table cursor's filter, its ORDER BY a
// temporary index of that cursor and its select list the cursor's projection, so a query over one table is a
// live view of the table.
//
// Notes on the design:
//  1. The operator owns the table component from construction on and opens it there; every column starts
//     hidden and the select list unhides what it names. The component builds its index definitions only
//     when asked for them: every run of a statement opens it anew and nothing of the statement reads them.
//  2. Links read column FieldNo of the table's current record, counting the table's own columns, so the
//     projection does not move them.
#pragma once

#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/storage/data/VDBBaseDefs.h"

#include <memory>

namespace qzr {

class TVDBTable;

class TVDBAOTable : public TVDBAO {
public:
  // Opens the table (10303 on failure); disableTempFiles is its database component's setting.
  TVDBAOTable(const UnicodeString& tableName, std::unique_ptr<TVDBTable> table, bool disableTempFiles,
              const UnicodeString& tableAlias);
  ~TVDBAOTable() override;

  void Execute(bool topLevel, int32_t context1, int32_t context2) override;
  void SetSelectList(std::vector<TVDBSelectListItem>& items, int32_t high, bool distinct) override;
  // The columns and display names SetSelectList (items, high) shows the table with; false when it shows
  // every column.
  static bool ProjectionOf(const std::vector<TVDBSelectListItem>& items, int32_t high, TVDBStringList& names,
                           TVDBStringList& aliases);
  // Moves the ORDER BY lists to the caller when no index of the table serves them; 10513 without a table.
  bool HandOverOrderBy(TVDBOrderLists& lists);

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int32_t InternalRecordCount() override;
  bool CanSavePosition() const override { return true; }
  std::vector<uint8_t> SavePosition() override;               // the table's bookmark
  void GotoPosition(const std::vector<uint8_t>& position) override;

  TVDBTable& Table() const { return *FTable; }
  TVDBTable* ResultTable() const override { return FTable.get(); }

protected:
  void GetTableFieldValue(TVDBVariant& value, const TVDBFieldLink& link) override;
  bool OpenOwnTable() override;
  bool LockOwnTable() override;
  bool UnlockOwnTable() override;

private:
  void SetDistinctIndex();

  std::unique_ptr<TVDBTable> FTable; // the table component, owned
};

} // namespace qzr
