// A table data object for tests of the database layer, which never stores records through its tables.
#pragma once

#include "engine/storage/data/VDBTableData.h"

namespace qzr::test {

class TStubTableData : public TVDBTableData {
public:
  using TVDBTableData::TVDBTableData;
  void CreateRecordManager() override {}
  void CreateTable(TVDBCursor*, TVDBFieldDefs&, TVDBIndexDefs&, TVDBConstraintDefs&) override {}
  int64_t GetRecordIndexLimit(int32_t) override { return 0; }
  int64_t RecordIDToIndex(const TVDBRecordID&) override { return 0; }
  TVDBRecordID IndexToRecordID(int64_t) override { return {}; }
  bool InsertRecord(TVDBCursor&) override { return false; }
  bool DeleteRecord(TVDBCursor&) override { return false; }
  bool UpdateRecord(TVDBCursor&) override { return false; }
  void SetPhysicalRecNo(TVDBCursor&, int64_t) override {}
  int64_t GetPhysicalRecNo(TVDBCursor&) override { return 0; }
  int64_t GetPhysicalRecordCount(TVDBCursor&) override { return 0; }
};

} // namespace qzr::test
