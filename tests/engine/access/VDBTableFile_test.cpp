// Table components on a database file, as the viewer goes: a named database component, Exists, open,
// IndexName switched, Locate on ID, fields; edits reach the file and leave every other row as it was; a
// read-only database refuses changes and leaves the file's bytes alone. (BLOB values of disk tables come
// with the disk table's BLOB store; the BLOB tests run on MEMORY tables.)
#include "engine/access/VDBTable.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "tests/engine/access/DataSetTestSupport.h"
#include "tests/engine/access/NodeTable.h"
#include "tests/support/TestSupport.h"

#include <sys/stat.h>

using namespace qzr;
using namespace qzrtest;

namespace {

class TableFile : public ::testing::Test {
protected:
  void SetUp() override {
    Path = Utf8ToUtf16(Dir.File("kb.qzr"));
    {
      TVDBDatabase creator;
      creator.SetDatabaseName(u"creator");
      creator.SetDatabaseFileName(Path);
      creator.CreateDatabase();
    }
    TVDBDatabase& db = Database(false);
    db.Open();
    MakeNodeTable(*db.EngineSession(), u"NODE");
    TVDBTable t;
    Bind(t);
    t.Open();
    for (int id = 1; id <= 8; ++id) {
      t.Append();
      t.FieldByName(u"ID").SetAsInteger(id);
      t.FieldByName(u"ParentID").SetAsInteger(id <= 3 ? 0 : id % 3 + 1);
      t.FieldByName(u"Name").SetAsString(u"node " + IntToStr(id));
      t.Post();
    }
    t.Close();
    db.Close();
  }
  void TearDown() override { delete FDb; }
  TVDBDatabase& Database(bool readOnly) {
    delete FDb;
    FDb = new TVDBDatabase;
    FDb->SetDatabaseName(u"kb");
    FDb->SetDatabaseFileName(Path);
    FDb->ReadOnly = readOnly;
    FDb->SetKeepConnection(true);
    return *FDb;
  }
  void Bind(TVDBTable& t) {
    t.SetDatabaseName(u"kb");
    t.SetTableName(u"NODE");
    t.ReadOnly = FDb->ReadOnly;
  }
  // Every row as text: ID, ParentID, Name.
  std::vector<std::string> Rows(TVDBTable& t) {
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next())
      rows.push_back(Utf16ToUtf8(t.FieldByName(u"ID").AsString() + u"|" + t.FieldByName(u"ParentID").AsString() +
                                 u"|" + t.FieldByName(u"Name").AsString()));
    return rows;
  }
  TempDir Dir;
  UnicodeString Path;
  TVDBDatabase* FDb = nullptr;
};

TEST_F(TableFile, TheViewersRoadReadsRows) {
  Database(true);
  TVDBTable t;
  Bind(t);
  ASSERT_TRUE(t.Exists());
  t.Open();
  t.SetIndexName(u"ByParentID");
  t.SetIndexName(u"ByID");
  ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(6), 0));
  EXPECT_EQ(t.FieldByName(u"Name").AsString(), u"node 6");
  t.SetIndexName(u"ByParentID");
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 6);
  FDb->Close(); // closing the database closes its datasets
  EXPECT_FALSE(t.Active());
}

TEST_F(TableFile, AnEditedRowReachesTheFileAndNothingElseChanges) {
  Database(false);
  std::vector<std::string> before;
  {
    TVDBTable t;
    Bind(t);
    t.Open();
    before = Rows(t);
    ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(4), 0));
    t.Edit();
    t.FieldByName(u"Name").SetAsString(u"renamed");
    t.Post();
  }
  FDb->Close();
  Database(true);
  TVDBTable t;
  Bind(t);
  t.Open();
  const std::vector<std::string> after = Rows(t);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    if (i == 3) {
      EXPECT_EQ(after[i], "4|2|renamed");
    }
    else
      EXPECT_EQ(after[i], before[i]);
  }
}

// A table whose add-record step a test calls directly, with the buffer shown and without its cursor.
class TAddingTable : public TVDBTable {
public:
  using TDataSet::ActiveBuffer;
  void DropCursor() { std::swap(FCursor, FKept); }
  void RestoreCursor() { std::swap(FCursor, FKept); }

private:
  TVDBCursor* FKept = nullptr;
};

// Records inserted with values reach the file; every refusal of the add-record step leaves the file's bytes,
// the rows and the record shown as they were.
TEST_F(TableFile, RecordsInsertedWithValuesAndTheRefusalsOfTheAddStep) {
  Database(false).Open();
  TAddingTable t;
  Bind(t);
  t.SetIndexName(u"ByID");
  EXPECT_EQ(MessageOf([&] { t.AppendRecordData(nullptr, true); }), u"Dataset is not opened - Native error: 10075");
  t.Open();
  t.InsertRecord({TVariant::FromInteger(20), TVariant::FromInteger(1), TVariant::FromUString(u"inserted")});
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 20);
  t.AppendRecord({TVariant::FromInteger(21), TVariant(), TVariant::Null()});
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 21);
  EXPECT_TRUE(t.FieldByName(u"ParentID").IsNull());
  EXPECT_EQ(t.RecordCount(), 10);

  ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(5), 0));
  const std::vector<std::string> rows = Rows(t);
  ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(5), 0));
  const std::vector<unsigned char> bytes = ReadAll(Utf16ToUtf8(Path));
  EXPECT_EQ(MessageOf([&] { t.AppendRecordData(t.ActiveBuffer(), true); }),
            u"Dataset is not in insert or edit mode - Native error: 10076");
  t.Insert();
  t.FieldByName(u"ID").SetAsInteger(30);
  t.ReadOnly = true;
  EXPECT_EQ(MessageOf([&] { t.AppendRecordData(t.ActiveBuffer(), false); }),
            u"Dataset is in read only mode - Native error: 10077");
  t.ReadOnly = false;
  t.DropCursor();
  EXPECT_EQ(MessageOf([&] { t.AppendRecordData(t.ActiveBuffer(), false); }), u"Nil pointer occured - Native error: 10078");
  t.RestoreCursor();
  EXPECT_EQ(NativeCode([&] { t.AppendRecordData(nullptr, false); }), 10078);
  t.Cancel();
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 5);
  // Values a field refuses, and a required field left empty, cancel the new record.
  EXPECT_THROW(t.InsertRecord({TVariant::FromUString(u"no number")}), Exception);
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 5);
  t.FieldByName(u"Name").Required = true;
  EXPECT_EQ(MessageOf([&] { t.AppendRecord({TVariant::FromInteger(31)}); }), u"Field 'Name' must have a value");
  t.FieldByName(u"Name").Required = false;
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 5);
  EXPECT_EQ(ReadAll(Utf16ToUtf8(Path)), bytes);
  EXPECT_EQ(Rows(t), rows);
}

TEST_F(TableFile, AReadOnlyFileRefusesChangesAndKeepsItsBytes) {
  const std::string file = Utf16ToUtf8(Path);
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  struct stat st0 {};
  stat(file.c_str(), &st0);
  const std::vector<unsigned char> bytes = ReadAll(file);
  {
    Database(true);
    TVDBTable t;
    Bind(t);
    t.Open();
    ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(2), 0));
    EXPECT_THROW(t.Edit(), EDatabaseError);
    EXPECT_EQ(NativeCode([&] { t.Delete(); }), 10069);
    EXPECT_EQ(t.RecordCount(), 8);
    FDb->Close();
  }
  struct stat st1 {};
  stat(file.c_str(), &st1);
  EXPECT_EQ(ReadAll(file), bytes);
  EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec);
  EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
  chmod(file.c_str(), 0644);
}

} // namespace
