// The record copy between datasets: progress, termination, empty sources, and damaged records that are
// skipped a bounded number of times.
#include "engine/access/VDBDataSet.h"
#include "engine/access/VDBTable.h"
#include "tests/engine/access/DataSetTestSupport.h"

#include <set>

using namespace qzr;
using namespace qzrtest;

namespace {

// A table whose records of the given IDs cannot be read.
class TDamagedTable : public TVDBTable {
public:
  std::set<int32_t> Bad;

protected:
  // The inherited call runs first, because the ID is read from the buffer it fills. Only a record
  // that was read successfully and whose ID is listed raises the error; end of table and other
  // results pass through unchanged.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    const TGetResult r = TVDBTable::GetRecord(buffer, mode, doCheck);
    int32_t id = 0;
    if (r == TGetResult::grOK && Cursor()->GetFieldData(0, &id, buffer) && Bad.count(id))
      throw EVDBException::CreateNative(10026, u"Cannot retrieve record");
    return r;
  }
};

class CopyRecords : public DataSetTest {
protected:
  // Both tables get the same fields and a unique ByID index, so records are read in ID order and
  // record numbers equal IDs. Src is left on its first row and Dst stays empty.
  void Make(int rows) {
    CreateTable(u"A", {{u"ID"}, {u"Name", aftString, 10}}, {{u"ByID", {u"ID"}, true}});
    CreateTable(u"B", {{u"ID"}, {u"Name", aftString, 10}}, {{u"ByID", {u"ID"}, true}});
    // The cast gives both list elements one pointer type; without it the braced list has no common
    // type to deduce.
    for (TVDBTable* t : {static_cast<TVDBTable*>(&Src), &Dst}) {
      t->SetDatabaseName(u"MEMORY");
      t->SetTableName(t == &Src ? u"A" : u"B");
      t->SetIndexName(u"ByID");
      t->Open();
    }
    for (int id = 1; id <= rows; ++id) {
      Src.Append();
      Src.FieldByName(u"ID").SetAsInteger(id);
      Src.FieldByName(u"Name").SetAsString(u"n" + IntToStr(id));
      Src.Post();
    }
    Src.First();
  }
  void TearDown() override {
    Src.Close();
    Dst.Close();
    DataSetTest::TearDown();
  }
  // Walks Dst to its end in ByID order, so the current row of Dst is lost.
  std::vector<int> DestIds() {
    std::vector<int> ids;
    for (Dst.First(); !Dst.Eof(); Dst.Next()) ids.push_back(Dst.FieldByName(u"ID").AsInteger());
    return ids;
  }
  bool Copy(TVDBProgressEvent progress = nullptr, int start = 0, int end = 100) {
    return CopyDataSetRecords(&Src, Src, Dst, Errors, Continue, true, false, progress, start, end);
  }
  TDamagedTable Src;
  TVDBTable Dst;
  // Starts with text of its own, which lets the tests see that messages are appended and earlier
  // ones kept.
  UnicodeString Errors = u"before\r\n";
  bool Continue = true;
};

TEST_F(CopyRecords, AnEmptySourceCopiesNothingAndCallsNoProgress) {
  Make(0);
  int calls = 0;
  EXPECT_TRUE(Copy([&](TComponent&, int, bool&) { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Errors, u"before\r\n");
  EXPECT_TRUE(DestIds().empty());
}

TEST_F(CopyRecords, TenRecordsReportProgressAfterEachRecord) {
  Make(10);
  std::vector<int> percents;
  EXPECT_TRUE(Copy([&](TComponent& sender, int percent, bool&) {
    EXPECT_EQ(&sender, static_cast<TComponent*>(&Src));
    percents.push_back(percent);
  }));
  // With the range 0 to 100 and ten records, record k reports k * 10, the last one exactly 100.
  EXPECT_EQ(percents, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_EQ(DestIds(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  ASSERT_TRUE(Dst.Locate(u"ID", TVariant::FromInteger(7), 0));
  EXPECT_EQ(Dst.FieldByName(u"Name").AsString(), u"n7");
}

TEST_F(CopyRecords, AHandlerThatStopsEndsTheCopyAfterTheCurrentRecord) {
  Make(10);
  // The third record is already written when its 30 percent is reported, so it stays in the
  // destination; the call then returns false.
  EXPECT_FALSE(Copy([&](TComponent&, int percent, bool& go) { go = percent < 30; }));
  EXPECT_EQ(DestIds(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Errors, u"before\r\nTerminated by User.\r\n");
}

TEST_F(CopyRecords, ADamagedRecordIsSkippedAndTheLastOneIsTried) {
  Make(5);
  // Set only after Make, so filling the table is not disturbed. A damaged record in the middle and
  // one at the very end are both covered.
  Src.Bad = {3, 5};
  Copy();
  EXPECT_EQ(DestIds(), (std::vector<int>{1, 2, 4}));
  EXPECT_NE(Errors.find(u"Error copying table \"" + Src.TableName() + u"\". Record #3 corrupted and skipped.\r\n"), UnicodeString::npos);
  EXPECT_NE(Errors.find(u"Error copying table \"" + Src.TableName() + u"\". Record #5 corrupted and skipped.\r\n"), UnicodeString::npos);
}

TEST_F(CopyRecords, ASourceWithNothingReadableAfterTheFirstRecordEnds) {
  Make(6);
  // Five failures in a row follow the single good record. The copy must finish by itself and still
  // name each skipped record.
  Src.Bad = {2, 3, 4, 5, 6};
  Copy();
  EXPECT_EQ(DestIds(), (std::vector<int>{1}));
  for (int n = 2; n <= 6; ++n)
    EXPECT_NE(Errors.find(u"Error copying table \"" + Src.TableName() + u"\". Record #" + IntToStr(n) + u" corrupted and skipped."), UnicodeString::npos) << n;
}

} // namespace
