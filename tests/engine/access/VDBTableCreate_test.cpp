// The table component's create, drop and import on MEMORY tables: the definition checks with their codes and
// texts, the sizes the checks fix, the refusal inside a transaction, and an import that copies definitions
// and rows.
#include "engine/access/VDBTable.h"
#include "tests/engine/access/DataSetTestSupport.h"

using namespace qzr;
using namespace qzrtest;

namespace {

[[maybe_unused]] ::testing::Environment* const gAccessLayer =
    ::testing::AddGlobalTestEnvironment(new TAccessLayerEnvironment);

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

} // namespace
