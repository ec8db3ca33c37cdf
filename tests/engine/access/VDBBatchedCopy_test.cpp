// Copies and restructures of a disk table write their records in batches of pages: a table large enough for
// several batches arrives whole and is read back by another session on the file; a copy that fails midway
// keeps the complete records written before the failure, and a restructure that fails midway leaves the old
// table under its name with every row.
#include "engine/access/VDBTable.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "platform/RetrySettings.h"
#include "tests/engine/access/DataSetTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace qzr;
using namespace qzrtest;

namespace {

// 12 MB of BLOB values: more than one batch holds back.
constexpr int kRows = 3000;
constexpr size_t kBlobBytes = 4096;

std::vector<uint8_t> Blob(int id) {
  std::vector<uint8_t> b(kBlobBytes);
  uint32_t seed = uint32_t(id) * 2654435761u;
  for (uint8_t& x : b) {
    seed = seed * 1103515245u + 12345u;
    x = uint8_t(seed >> 16);
  }
  return b;
}

class BatchedCopy : public ::testing::Test {
protected:
  void SetUp() override {
    Path = Utf8ToUtf16(Dir.File("kb.qzr"));
    {
      TVDBDatabase creator;
      creator.SetDatabaseName(u"creator");
      creator.SetDatabaseFileName(Path);
      creator.CreateDatabase();
    }
    Db = Open(u"kb");
    TVDBLocalCursor c;
    c.Session = Db->EngineSession();
    c.TableName = u"DOC";
    TVDBFieldDefs f;
    f.AddFieldDef().SetName(u"ID");
    f.EditDef(0).SetDataType(aftInteger, 0);
    f.AddFieldDef().SetName(u"DATA");
    f.EditDef(1).SetDataType(aftBlob, 0);
    TVDBIndexDefs x;
    TVDBConstraintDefs k;
    c.CreateTable(f, x, k);
    TVDBTable t;
    Bind(t, u"DOC");
    t.Open();
    for (int id = 1; id <= kRows; ++id) {
      t.Append();
      t.FieldByName(u"ID").SetAsInteger(id);
      t.FieldByName(u"DATA").SetAsBytes(Blob(id));
      t.Post();
    }
    t.Close();
  }
  std::unique_ptr<TVDBDatabase> Open(const UnicodeString& name) {
    auto db = std::make_unique<TVDBDatabase>();
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(Path);
    db->SetKeepConnection(true);
    db->Open();
    return db;
  }
  void Bind(TVDBTable& t, const UnicodeString& table, const UnicodeString& database = u"kb") {
    t.SetDatabaseName(database);
    t.SetTableName(table);
  }
  // The IDs of a table as another session on the file reads them; every row must carry its own BLOB.
  std::vector<int> IdsSeenByAnotherSession(const UnicodeString& table) {
    std::unique_ptr<TVDBDatabase> other = Open(u"other");
    TVDBTable t;
    Bind(t, table, u"other");
    t.Open();
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) {
      const int id = t.FieldByName(u"ID").AsInteger();
      EXPECT_EQ(t.FieldByName(u"DATA").AsBytes(), Blob(id)) << "row " << id;
      ids.push_back(id);
    }
    EXPECT_EQ(int64_t(ids.size()), t.RecordCount());
    t.Close();
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The record count the file's own header gives once every connection of this process has closed.
  int64_t StoredRecordCount(const UnicodeString& table) {
    Db.reset();
    Db = Open(u"kb");
    TVDBTable t;
    Bind(t, table);
    t.Open();
    int64_t walked = 0;
    for (t.First(); !t.Eof(); t.Next()) ++walked;
    EXPECT_EQ(walked, t.RecordCount());
    return t.RecordCount();
  }
  // Whether a handle of its own on the file gets the database lock: no batch has kept it.
  bool DatabaseLockFree() {
    TRetrySettingsScope fast(FastRetrySettings());
    TVDBDiskPageManager m;
    bool multiUser = true, needsRepair = false, readOnly = true;
    try {
      m.OpenDatabaseFile(Path, TVDBPassword{}, multiUser, false, needsRepair, readOnly);
    } catch (const EVDBException&) {
      return false;
    }
    m.CloseDatabaseFile();
    return true;
  }
  std::vector<UnicodeString> Tables() {
    TVDBStringList names;
    Db->EngineSession()->GetTableNames(names);
    std::vector<UnicodeString> v(names.begin(), names.end());
    std::sort(v.begin(), v.end());
    return v;
  }
  static std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  }

  TempDir Dir;
  UnicodeString Path;
  std::unique_ptr<TVDBDatabase> Db;
};

TEST_F(BatchedCopy, EveryRowArrivesAndAnotherSessionReadsItBack) {
  TVDBTable t;
  Bind(t, u"DOC");
  UnicodeString errors;
  bool go = true;
  std::vector<int> percents;
  t.OnCopyProgress = [&](TComponent&, int p, bool&) { percents.push_back(p); };
  ASSERT_TRUE(t.CopyTable(u"COPY", errors, go)) << Utf16ToUtf8(errors);
  ASSERT_FALSE(percents.empty());
  EXPECT_GE(percents.back(), 99);
  EXPECT_EQ(IdsSeenByAnotherSession(u"COPY"), Range(1, kRows));
  EXPECT_TRUE(DatabaseLockFree());

  t.Open();
  t.Close();
  TVDBAdvFieldDef& extra = t.AdvFieldDefsCopy.Add();
  extra.Name = u"Extra";
  extra.DataType = aftInteger;
  ASSERT_TRUE(t.RestructureTable(errors)) << Utf16ToUtf8(errors);
  EXPECT_EQ(Tables(), (std::vector<UnicodeString>{u"COPY", u"DOC"}));
  EXPECT_EQ(IdsSeenByAnotherSession(u"DOC"), Range(1, kRows));
  EXPECT_TRUE(DatabaseLockFree());
  EXPECT_EQ(StoredRecordCount(u"DOC"), kRows);
  EXPECT_EQ(StoredRecordCount(u"COPY"), kRows);
}

TEST_F(BatchedCopy, ACopyThatFailsMidwayKeepsTheRecordsWrittenBefore) {
  TVDBTable t;
  Bind(t, u"DOC");
  UnicodeString errors;
  bool go = true;
  t.OnCopyProgress = [](TComponent&, int p, bool&) {
    if (p >= 50) throw EVDBException::CreateNative(99999, u"injected");
  };
  EXPECT_THROW(t.CopyTable(u"COPY", errors, go), EVDBException);
  // The records posted before the failure are all there, each whole; the source is untouched.
  const std::vector<int> copied = IdsSeenByAnotherSession(u"COPY");
  ASSERT_GE(copied.size(), size_t(kRows / 2));
  EXPECT_LT(copied.size(), size_t(kRows));
  EXPECT_TRUE(DatabaseLockFree());
  EXPECT_EQ(StoredRecordCount(u"COPY"), int64_t(copied.size()));
  EXPECT_EQ(copied, Range(1, int(copied.size())));
  EXPECT_EQ(IdsSeenByAnotherSession(u"DOC"), Range(1, kRows));
}

TEST_F(BatchedCopy, ARestructureThatFailsMidwayLeavesTheOldTable) {
  TVDBTable t;
  Bind(t, u"DOC");
  t.Open();
  t.Close();
  TVDBAdvFieldDef& extra = t.AdvFieldDefsCopy.Add();
  extra.Name = u"Extra";
  extra.DataType = aftInteger;
  t.OnRestructureProgress = [](TComponent&, int p, bool&) {
    if (p >= 60) throw EVDBException::CreateNative(99999, u"injected");
  };
  UnicodeString errors;
  EXPECT_THROW(t.RestructureTable(errors), EVDBException);
  EXPECT_EQ(t.TableName(), u"DOC");
  EXPECT_EQ(Tables(), std::vector<UnicodeString>{u"DOC"});
  EXPECT_EQ(IdsSeenByAnotherSession(u"DOC"), Range(1, kRows));
  EXPECT_TRUE(DatabaseLockFree());
  // The table takes further rows as before.
  t.Open();
  t.Append();
  t.FieldByName(u"ID").SetAsInteger(kRows + 1);
  t.FieldByName(u"DATA").SetAsBytes(Blob(kRows + 1));
  t.Post();
  t.Close();
  EXPECT_EQ(IdsSeenByAnotherSession(u"DOC"), Range(1, kRows + 1));
}

} // namespace
