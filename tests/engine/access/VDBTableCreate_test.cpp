// The table component's create, drop and import on MEMORY tables: the definition checks with their codes and
// texts, the sizes the checks fix, the refusal inside a transaction, imports from engine datasets and from
// any other dataset with their events and wait dialog; refused definitions on a database file leave its bytes.
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBQuery.h"
#include "platform/CodePages.h"
#include "platform/UIServices.h"
#include "tests/engine/access/DataSetTestSupport.h"
#include "tests/engine/access/NodeTable.h"
#include "tests/support/TestSupport.h"

#include <cstring>

using namespace qzr;
using namespace qzrtest;

namespace {

// A dataset of the framework that is no engine dataset: rows of integer and string values held in a list.
class TListDataSet : public TDataSet {
public:
  TListDataSet(std::vector<TFieldDef> defs, std::vector<std::vector<TVariant>> rows)
      : FDefs(std::move(defs)), FRows(std::move(rows)) {}
  ~TListDataSet() override { Close(); }

  int64_t RecordCount() override { return int64_t(FRows.size()); }
  bool GetFieldData(TField& field, void* buffer) override {
    const TRecordBuffer record = GetActiveRecordBuffer();
    if (!record) return false;
    const TVariant& v = FRows.at(size_t(Row(record))).at(size_t(field.FieldNo - 1));
    if (v.IsNull()) return false;
    if (!buffer) return true;
    if (field.DataType == ftInteger) {
      const int32_t n = int32_t(v.AsInt());
      std::memcpy(buffer, &n, 4);
    } else {
      const AnsiString text = UnicodeToAnsi(v.AsWide());
      std::memcpy(buffer, text.c_str(), text.size() + 1);
    }
    return true;
  }
  void SetFieldData(TField&, const void*) override { DatabaseError(u"read only"); }

protected:
  TRecordBuffer AllocRecordBuffer() override { return new uint8_t[9]{}; }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    delete[] buffer;
    buffer = nullptr;
  }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    const int64_t n = int64_t(FRows.size());
    if (mode == gmNext && ++FAt >= n) return FAt = n, TGetResult::grEOF;
    if (mode == gmPrior && --FAt < 0) return FAt = -1, TGetResult::grBOF;
    if (FAt < 0 || FAt >= n) return TGetResult::grError;
    std::memcpy(buffer, &FAt, 8);
    buffer[8] = bfCurrent;
    return TGetResult::grOK;
  }
  void InternalOpen() override {
    FieldDefs().Updated = false;
    FieldDefs().Update();
    CreateFields();
    BindFields(true);
    BookmarkSize = 8;
    FAt = -1;
    FOpen = true;
  }
  void InternalClose() override {
    BindFields(false);
    DestroyDefaultFields();
    FOpen = false;
  }
  bool IsCursorOpen() const override { return FOpen; }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const TFieldDef& d : FDefs) FieldDefs().Add(d.Name, d.DataType, d.Size, d.Required);
  }
  void InternalFirst() override { FAt = -1; }
  void InternalLast() override { FAt = int64_t(FRows.size()); }
  void InternalSetToRecord(TRecordBuffer buffer) override { FAt = Row(buffer); }
  void InternalGotoBookmark(const uint8_t* bookmark) override { std::memcpy(&FAt, bookmark, 8); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override { return TBookmarkFlag(buffer[8]); }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override { buffer[8] = flag; }
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override { std::memcpy(data, buffer, 8); }
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override { std::memcpy(buffer, data, 8); }
  void InternalInitRecord(TRecordBuffer buffer) override { std::memset(buffer, 0, 9); }
  void InternalDelete() override { DatabaseError(u"read only"); }
  int32_t GetCalcAreaOffset() const override { return 9; }

private:
  static int64_t Row(const uint8_t* buffer) {
    int64_t row;
    std::memcpy(&row, buffer, 8);
    return row;
  }
  std::vector<TFieldDef> FDefs;
  std::vector<std::vector<TVariant>> FRows;
  int64_t FAt = -1;
  bool FOpen = false;
};

TFieldDef Def(const char16_t* name, TFieldType type, int32_t size = 0) {
  TFieldDef d;
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  return d;
}

// Each field of a dataset binds to the first definition of its name, case folded from a to z, whether the
// definitions are few or many: a repeated name's second field reads the first one's column.
TEST(DataSetFields, EachFieldBindsToTheFirstDefinitionOfItsName) {
  for (const size_t count : {size_t(3), size_t(40)}) {
    SCOPED_TRACE(count);
    std::vector<TFieldDef> defs;
    for (size_t i = 0; i + 1 < count; ++i)
      defs.push_back(Def(i == 0 ? u"ID" : (u"F" + IntToStr(int64_t(i))).c_str(), ftInteger));
    defs.push_back(Def(u"id", ftInteger)); // the name of the first, once more
    std::vector<TVariant> row;
    for (size_t i = 0; i < count; ++i) row.push_back(TVariant::FromInteger(int64_t(i + 1)));
    TListDataSet data(defs, {row});
    data.Open();
    ASSERT_EQ(size_t(data.FieldCount()), count);
    for (size_t i = 0; i + 1 < count; ++i) EXPECT_EQ(data.Fields(int32_t(i)).FieldNo, int32_t(i + 1));
    EXPECT_EQ(data.Fields(int32_t(count - 1)).FieldNo, 1);
    EXPECT_EQ(data.Fields(int32_t(count - 1)).AsInteger(), 1);
  }
}

class TableCreate : public DataSetTest {
protected:
  // A MEMORY table component named name with the advanced fields (name, type, size).
  static void Define(TVDBTable& t, const UnicodeString& name,
                     const std::vector<std::tuple<const char16_t*, uint8_t, int32_t>>& fields) {
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(name);
    for (const auto& [field, type, size] : fields) {
      TVDBAdvFieldDef& d = t.AdvFieldDefs.Add();
      d.Name = field;
      d.DataType = type;
      d.Size = size;
    }
  }
};

TEST_F(TableCreate, DefinitionChecksRaiseBeforeAnythingIsCreated) {
  struct Case {
    std::vector<std::tuple<const char16_t*, uint8_t, int32_t>> Fields;
    const char16_t* Message;
  };
  const Case cases[] = {
      {{{u"A", aftInteger, 0}, {u"C", aftChar, 0}},
       u"Cannot create table 'T' with field: C CHAR(0) - Native error: 30453"},
      {{{u"W", aftVarBytes, -3}}, u"Cannot create table 'T' with field: W VARBYTES(-3) - Native error: 30453"},
      {{{u"A", aftInteger, 0}, {u"", aftInteger, 0}}, u"Missing field name. FieldNo=1, table 'T' - Native error: 30499"},
  };
  for (const Case& c : cases) {
    TVDBTable t;
    Define(t, u"T", c.Fields);
    EXPECT_EQ(MessageOf([&] { t.CreateTable(); }), c.Message);
    EXPECT_FALSE(t.Exists());
  }
  TVDBTable b;
  Define(b, u"T", {{u"B", aftBlob, 0}});
  b.AdvFieldDefs.GetDef(0).BlobCompressionAlgorithm = 1;
  b.AdvFieldDefs.GetDef(0).BlobCompressionMode = 10;
  EXPECT_EQ(MessageOf([&] { b.CreateTable(); }),
            u"Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'B'. Cannot create table 'T' - "
            u"Native error: 20257");
}

TEST_F(TableCreate, GuidSizesAndIndexKeySizesAreFixed) {
  TVDBTable t;
  Define(t, u"T", {{u"ID", aftInteger, 7}, {u"G", aftGuid, 5}, {u"S", aftString, 30}});
  TVDBAdvIndexDef& x = t.AdvIndexDefs.Add();
  x.Name = u"ByAll";
  x.Fields = u"ID;S";
  x.MaxIndexedSizes = u"8;12";
  t.CreateTable();
  EXPECT_EQ(t.AdvFieldDefs.GetDef(0).Size, 0);
  EXPECT_EQ(t.AdvFieldDefs.GetDef(1).Size, 38);
  EXPECT_EQ(t.AdvIndexDefs.GetDef(0).MaxIndexedSizes, u"20;12");
  TVDBTable r;
  r.SetDatabaseName(u"MEMORY");
  r.SetTableName(u"T");
  r.Open();
  ASSERT_EQ(r.AdvIndexDefs.Count(), 1);
  EXPECT_EQ(r.AdvIndexDefs.GetDef(0).MaxIndexedSizes, u"20;12");
}

TEST_F(TableCreate, CreateAndDeleteAreRefusedInsideATransaction) {
  TVDBTable t;
  Define(t, u"T", {{u"A", aftInteger, 0}});
  TVDBDatabase& db = t.OpenDatabase();
  db.StartTransaction();
  EXPECT_EQ(MessageOf([&] { t.CreateTable(); }),
            u"Cannot perform 'CreateTable' operation on a database in transaction - Native error: 20182");
  db.Rollback();
  t.CreateTable();
  EXPECT_TRUE(t.Exists());
  db.StartTransaction();
  EXPECT_EQ(MessageOf([&] { t.DeleteTable(); }),
            u"Cannot perform 'DeleteTable' operation on a database in transaction - Native error: 20183");
  db.Rollback();
  t.DeleteTable();
  EXPECT_FALSE(t.Exists());
  EXPECT_EQ(NativeCode([&] { t.DeleteTable(); }), 20132);
  t.CloseDatabase(&db);
}

TEST_F(TableCreate, ImportCopiesDefinitionsAndRows) {
  CreateNodes({{1, 0, u"a"}, {2, 0, u"b"}, {3, 1, u"c"}});
  TVDBTable source;
  OpenNodes(source);
  TVDBTable copy;
  copy.SetDatabaseName(u"MEMORY");
  copy.SetTableName(u"COPY");
  UnicodeString errors = u"before\r\n";
  EXPECT_TRUE(copy.ImportTable(source, errors));
  EXPECT_EQ(errors, u"before\r\n");
  EXPECT_FALSE(copy.Active());
  copy.SetIndexName(u"ByParentID");
  copy.Open();
  std::vector<std::string> rows;
  for (copy.First(); !copy.Eof(); copy.Next())
    rows.push_back(std::to_string(copy.FieldByName(u"ID").AsInteger()) + Utf16ToUtf8(copy.FieldByName(u"Name").AsString()));
  EXPECT_EQ(rows, (std::vector<std::string>{"1a", "2b", "3c"}));
  copy.Close();
  TVDBTable bad;
  bad.SetDatabaseName(u"MEMORY");
  bad.SetTableName(u"  ");
  EXPECT_FALSE(bad.ImportTable(source, errors));
  EXPECT_EQ(errors, u"before\r\nError importing table. Cannot create table due to error: Missing TableName property\r\n");
}

// Any dataset of the framework can be imported: its field definitions, and of the index definitions given
// those with fields; the first without a name becomes the primary key's "idxPrimaryKey".
TEST_F(TableCreate, ImportFromAnyDatasetTakesItsFieldsAndTheIndexesWithFields) {
  TListDataSet source({Def(u"ID", ftInteger), Def(u"Name", ftString, 12)},
                      {{TVariant::FromInteger(3), TVariant::FromUString(u"c")},
                       {TVariant::FromInteger(1), TVariant::FromUString(u"a")},
                       {TVariant::FromInteger(2), TVariant::Null()}});
  source.Open();
  source.Next(); // the source goes back to the record it showed
  TIndexDefs indexes;
  TIndexDef& primary = indexes.AddIndexDef();
  primary.Fields = u"ID";
  primary.Options = ixPrimary | ixUnique;
  TIndexDef& byName = indexes.AddIndexDef();
  byName.Name = u"ByName";
  byName.Fields = u"Name";
  byName.DescFields = u"Name";
  TIndexDef& expression = indexes.AddIndexDef();
  expression.Name = u"ByExpr";
  expression.Options = ixExpression;
  TIndexDef& two = indexes.AddIndexDef();
  two.Name = u"ByNameID";
  two.Fields = u"Name;ID";
  TVDBTable copy;
  copy.SetDatabaseName(u"MEMORY");
  copy.SetTableName(u"COPY");
  UnicodeString errors;
  EXPECT_FALSE(copy.ImportTable(source, errors, &indexes)); // the skipped index counts as a problem
  EXPECT_EQ(errors, u"Cannot import index 'ByExpr'. Index type is not supported, index skipped\r\n");
  EXPECT_EQ(source.FieldByName(u"ID").AsInteger(), 1);

  TVDBTable r;
  r.SetDatabaseName(u"MEMORY");
  r.SetTableName(u"COPY");
  r.IndexDefs().Update();
  ASSERT_EQ(r.IndexDefs().Count(), 3);
  EXPECT_EQ(r.IndexDefs().Items(0).Name, u"idxPrimaryKey");
  EXPECT_EQ(r.IndexDefs().Items(0).Options & ixPrimary, ixPrimary);
  EXPECT_EQ(r.IndexDefs().Items(1).Name, u"ByName");
  EXPECT_EQ(r.IndexDefs().Items(1).Options & ixDescending, ixDescending);
  r.SetIndexName(u"idxPrimaryKey");
  r.Open();
  std::vector<std::string> rows;
  for (r.First(); !r.Eof(); r.Next())
    rows.push_back(Utf16ToUtf8(r.FieldByName(u"ID").AsString() + u"|" +
                               (r.FieldByName(u"Name").IsNull() ? u"null" : r.FieldByName(u"Name").AsString())));
  EXPECT_EQ(rows, (std::vector<std::string>{"1|a", "2|null", "3|c"}));
  r.SetIndexName(u"ByName");
  r.First();
  EXPECT_EQ(r.FieldByName(u"Name").AsString(), u"c");
  r.Close();

  // Without index definitions the table has none; with fields and indexes fine the answer is True.
  TVDBTable plain;
  plain.SetDatabaseName(u"MEMORY");
  plain.SetTableName(u"PLAIN");
  UnicodeString none;
  EXPECT_TRUE(plain.ImportTable(source, none));
  EXPECT_EQ(none, u"");
  plain.Open();
  EXPECT_EQ(plain.RecordCount(), 3);
  EXPECT_EQ(plain.IndexDefs().Count(), 0);
}

// The import reports through its events; without them, a database that is not silent shows the wait dialog
// "Import Table...", for SELECT ... INTO as well.
TEST_F(TableCreate, ImportReportsThroughItsEventsElseTheWaitDialog) {
  CreateNodes({{1, 0, u"a"}, {2, 0, u"b"}, {3, 1, u"c"}});
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  TVDBTable source;
  OpenNodes(source);
  TVDBTable copy;
  copy.SetDatabaseName(u"MEMORY");
  copy.SetTableName(u"COPY");
  // The database made on demand is silent; this one is not, and stays open for the whole test.
  TVDBDatabase& db = copy.OpenDatabase();
  db.SilentMode = false;
  UnicodeString errors;
  ASSERT_TRUE(copy.ImportTable(source, errors));
  ASSERT_EQ(ui.WaitDialogs.size(), 1u);
  EXPECT_EQ(ui.WaitDialogs[0]->Messages, std::vector<UnicodeString>{u"Import Table..."});
  ASSERT_FALSE(ui.WaitDialogs[0]->Progress.empty());
  EXPECT_EQ(ui.WaitDialogs[0]->Progress.back(), 100);
  EXPECT_TRUE(ui.WaitDialogs[0]->Finished);

  std::vector<std::string> events;
  copy.BeforeImport = [&](TDataSet& d) {
    events.push_back("before");
    EXPECT_TRUE(d.Active());
  };
  copy.OnImportProgress = [&](TComponent&, int percent, bool&) { events.push_back(std::to_string(percent)); };
  copy.AfterImport = [&](TDataSet&) { events.push_back("after"); };
  ASSERT_TRUE(copy.ImportTable(source, errors));
  EXPECT_EQ(events, (std::vector<std::string>{"before", "33", "67", "100", "after"}));
  EXPECT_EQ(ui.WaitDialogs.size(), 1u);

  // A handler that stops the copy: the rows so far, and the stop in the text.
  copy.OnImportProgress = [&](TComponent&, int, bool& go) { go = false; };
  EXPECT_FALSE(copy.ImportTable(source, errors));
  EXPECT_EQ(errors, u"Error importing table. Cannot copy data due to error: Terminated by User.\r\n\r\n");

  SQLExpressionsInstall();
  struct TFactoryReset {
    ~TFactoryReset() { SetExpressionFactory(nullptr); }
  } reset;
  TVDBQuery q;
  q.SetDatabaseName(u"MEMORY");
  q.RequestLive = true;
  q.SetSQLText(u"SELECT ID, Name INTO INTOCOPY FROM NODE");
  q.ExecSQL();
  ASSERT_EQ(ui.WaitDialogs.size(), 2u);
  EXPECT_EQ(ui.WaitDialogs[1]->Messages, std::vector<UnicodeString>{u"Import Table..."});
  EXPECT_TRUE(ui.WaitDialogs[1]->Finished);
  TVDBTable into;
  into.SetDatabaseName(u"MEMORY");
  into.SetTableName(u"INTOCOPY");
  into.Open();
  EXPECT_EQ(into.RecordCount(), 3);
  into.Close();
  // A silent database shows nothing.
  db.SilentMode = true;
  copy.OnImportProgress = nullptr;
  copy.BeforeImport = nullptr;
  copy.AfterImport = nullptr;
  ASSERT_TRUE(copy.ImportTable(source, errors));
  EXPECT_EQ(ui.WaitDialogs.size(), 2u);
  copy.CloseDatabase(&db);
}

// Refused definitions change nothing in a database file: not its bytes, not the table of the name.
TEST_F(TableCreate, RefusedDefinitionsLeaveTheFileAsItWas) {
  TempDir dir;
  const std::string file = dir.File("kb.qzr");
  {
    TVDBDatabase creator;
    creator.SetDatabaseName(u"creator");
    creator.SetDatabaseFileName(Utf8ToUtf16(file));
    creator.CreateDatabase();
  }
  TVDBDatabase db;
  db.SetDatabaseName(u"kb");
  db.SetDatabaseFileName(Utf8ToUtf16(file));
  db.SetKeepConnection(true);
  db.Open();
  MakeNodeTable(*db.EngineSession(), u"NODE");
  {
    TVDBTable t;
    t.SetDatabaseName(u"kb");
    t.SetTableName(u"NODE");
    t.Open();
    t.AppendRecord({TVariant::FromInteger(1), TVariant::FromInteger(0), TVariant::FromUString(u"kept")});
  }
  const std::vector<unsigned char> bytes = ReadAll(file);
  auto define = [](TVDBTable& t) {
    t.SetDatabaseName(u"kb");
    t.SetTableName(u"NODE");
  };
  // A compressed BLOB field with compression mode 0.
  TVDBTable blob;
  define(blob);
  TVDBAdvFieldDef& b = blob.AdvFieldDefs.Add();
  b.Name = u"B";
  b.DataType = aftBlob;
  b.BlobCompressionAlgorithm = 1;
  b.BlobCompressionMode = 0;
  EXPECT_EQ(MessageOf([&] { blob.CreateTable(); }),
            u"Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'B'. Cannot create table 'NODE' - "
            u"Native error: 20257");
  // An import whose source has a string field without a size.
  TListDataSet source({Def(u"ID", ftInteger), Def(u"S", ftString, 0)}, {{TVariant::FromInteger(5), TVariant::Null()}});
  source.Open();
  TVDBTable import;
  define(import);
  UnicodeString errors;
  EXPECT_FALSE(import.ImportTable(source, errors));
  EXPECT_EQ(errors, u"Error importing table. Cannot create table due to error: Cannot create table 'NODE' with "
                    u"field: S STRING(0) - Native error: 30453\r\n");
  EXPECT_EQ(ReadAll(file), bytes);
  TVDBTable t;
  define(t);
  t.Open();
  ASSERT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.FieldByName(u"Name").AsString(), u"kept");
}

// An import whose source cannot be read changes no table: a closed source is refused before anything is
// created, and an open source cannot be replaced by its own import.
TEST_F(TableCreate, AnImportThatCannotReadItsSourceChangesNoTable) {
  CreateNodes({{1, 0, u"a"}, {2, 0, u"b"}, {3, 1, u"c"}});
  TVDBTable source;
  source.SetDatabaseName(u"MEMORY");
  source.SetTableName(u"NODE");
  TVDBTable target;
  target.SetDatabaseName(u"MEMORY");
  target.SetTableName(u"NODE");
  UnicodeString errors;
  EXPECT_EQ(MessageOf([&] { target.ImportTable(source, errors); }), u"Cannot perform this operation on a closed dataset");
  EXPECT_EQ(errors, u"");
  // A definition without fields is refused before the table of the name is dropped.
  EXPECT_EQ(MessageOf([&] { target.CreateTable(); }),
            u"Error creating table - no fields were specified - Native error: 10025");
  source.Open();
  EXPECT_EQ(source.RecordCount(), 3);
  EXPECT_FALSE(target.ImportTable(source, errors));
  EXPECT_NE(errors.find(u"Native error: 20017"), UnicodeString::npos) << Utf16ToUtf8(errors);
  source.Close();
  source.Open();
  EXPECT_EQ(source.RecordCount(), 3);
}

} // namespace
