// The table component on MEMORY tables: existence, index choice by name and by fields, index fields, key
// ranges and master/detail links.
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "tests/engine/access/DataSetTestSupport.h"

#include <cstring>

using namespace qzr;
using namespace qzrtest;

namespace {

class Table : public DataSetTest {
protected:
  void SetUp() override {
    DataSetTest::SetUp();
    CreateNodes({{1, 0, u"a"}, {2, 0, u"b"}, {3, 1, u"c"}, {4, 1, u"d"}, {5, 2, u"e"}, {6, 1, u"f"}});
  }
  std::vector<int> Ids(TDataSet& t) {
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName(u"ID").AsInteger());
    return ids;
  }
};

TEST_F(Table, ExistsAnswersWithoutRaising) {
  TVDBTable t;
  t.SetTableName(u"NODE");
  EXPECT_FALSE(t.Exists());
  t.SetDatabaseName(u"MEMORY");
  EXPECT_TRUE(t.Exists());
  t.SetTableName(u"ATTACH");
  EXPECT_FALSE(t.Exists());
  EXPECT_EQ(t.Database(), nullptr);
  t.SetSessionName(u"NoSuchSession");
  EXPECT_FALSE(t.Exists());
}

TEST_F(Table, SwitchingTheIndexKeepsTheCurrentRecordAndChangesTheOrder) {
  TVDBTable t;
  OpenNodes(t, u"ByParentID");
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4, 6, 5}));
  ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(4), 0));
  t.SetIndexName(u"ByID");
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 4);
  t.Next();
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 5);
  t.SetIndexName(u"ByID"); // the same name again changes nothing
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 5);
  t.SetIndexName(u"ByParentID");
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 5);
  t.Prior();
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 6);
}

TEST_F(Table, AnUnknownIndexRaises10325AndLeavesTheTableClosed) {
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"NODE");
  t.SetIndexName(u"ByNothing");
  EXPECT_EQ(NativeCode([&] { t.Open(); }), 10325);
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(MessageOf([&] { t.Open(); }), u"Cannot find index ByNothing - Native error: 10325");
}

TEST_F(Table, IndexFieldNamesFindTheCoveringIndexOrRaise) {
  TVDBTable t;
  OpenNodes(t);
  t.SetIndexFieldNames(u"ParentID");
  EXPECT_EQ(t.IndexName(), u"");
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4, 6, 5}));
  EXPECT_EQ(MessageOf([&] { t.SetIndexFieldNames(u"Name"); }), u"Index for fields 'Name' not found");
  TVDBTable u;
  u.SetDatabaseName(u"MEMORY");
  u.SetTableName(u"NODE");
  u.SetIndexFieldNames(u"Name");
  EXPECT_THROW(u.Open(), EDatabaseError);
  EXPECT_FALSE(u.Active());
}

TEST_F(Table, IndexFieldsAreCheckedByPosition) {
  TVDBTable t;
  OpenNodes(t, u"ByParentID");
  EXPECT_EQ(t.GetIndexField(0).FieldName, u"ParentID");
  EXPECT_EQ(t.GetIndexField(1).FieldName, u"ID");
  EXPECT_EQ(MessageOf([&] { t.GetIndexField(-1); }), u"Field index out of range");
  EXPECT_EQ(MessageOf([&] { t.GetIndexField(2); }), u"Field index out of range");
}

TEST_F(Table, ARangeShowsOnlyItsKeysAndANonKeyFieldIsRefusedInSetKeyState) {
  TVDBTable t;
  OpenNodes(t, u"ByParentID");
  t.SetRangeStart();
  t.FieldByName(u"ParentID").SetAsInteger(1);
  EXPECT_EQ(NativeCode([&] { t.FieldByName(u"Name").SetAsString(u"x"); }), 20019);
  EXPECT_EQ(MessageOf([&] { t.FieldByName(u"Name").SetAsString(u"x"); }),
            u"Field Name is not in the current index - Native error: 20019");
  t.FieldByName(u"ID").SetAsInteger(0);
  t.Post();
  t.SetRangeEnd(); // every column of the index takes part
  t.FieldByName(u"ParentID").SetAsInteger(1);
  t.FieldByName(u"ID").SetAsInteger(100);
  t.Post();
  t.ApplyRange();
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 4, 6}));
  EXPECT_EQ(t.RecordCount(), 3);
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 6);
}

// The key buffers are made on first use; each starts as the cursor initialises a key, open after open, and a
// range set in one open is gone in the next.
TEST_F(Table, EveryKeyBufferStartsAsAnEmptyKeyOfItsOpen) {
  TVDBTable t;
  OpenNodes(t, u"ByParentID");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TVDBCursor& c = *t.Cursor();
    const size_t size = size_t(c.KeyBufferSize);
    uint8_t* empty = c.AllocKeyBuffer();
    c.InitKeyBuffer(empty);
    for (int32_t i = 0; i < TVDBDataSet::KeyBufferCount; ++i) EXPECT_FALSE(t.KeySet(i)) << i;
    for (int32_t i = 0; i < TVDBDataSet::KeyBufferCount; ++i) {
      EXPECT_EQ(std::memcmp(t.KeyBuffer(i), empty, size), 0) << i;
      EXPECT_FALSE(t.KeySet(i)) << i;
    }
    c.FreeRecordBuffer(empty);
    t.SetRangeStart();
    t.FieldByName(u"ParentID").SetAsInteger(1);
    t.FieldByName(u"ID").SetAsInteger(0);
    t.Post();
    t.SetRangeEnd();
    t.FieldByName(u"ParentID").SetAsInteger(1);
    t.FieldByName(u"ID").SetAsInteger(100);
    t.Post();
    t.ApplyRange();
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_TRUE(t.KeySet(TVDBDataSet::kiRangeStart));
    t.Close();
    t.Open();
    EXPECT_EQ(t.RecordCount(), 6);
  }
}

// KeyExists answers what a Locate on the first index field answers, from the index alone and without
// moving the table.
TEST_F(Table, KeyExistsAnswersAsALocateOnTheFirstIndexFieldWithoutMoving) {
  TVDBTable t;
  OpenNodes(t, u"ByParentID");
  ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(4), 0));
  const struct {
    TVariant Value;
    bool Expected;
  } cases[] = {
      {TVariant::FromInteger(0), true},     {TVariant::FromInteger(1), true},
      {TVariant::FromInteger(2), true},     {TVariant::FromInteger(3), false},
      {TVariant::FromInteger(-1), false},   {TVariant::FromInt64(1), true},
      {TVariant::FromDouble(1.0), true},    {TVariant::FromDouble(1.5), false}, // no integer holds 1.5
      {TVariant::FromInt64(int64_t(1) << 32 | 1), false},                      // beyond the field
      {TVariant::Null(), false},                                                // no row has a null parent
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(t.KeyExists(c.Value), c.Expected);
    EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 4);
  }
  // The table goes on from where it stood.
  t.Next();
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 6);
  t.Prior();
  t.Prior();
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 3);
  // What the table shows is what counts: a filter hides parent 2's only child, and a range parent 1.
  SQLExpressionsInstall();
  struct TFactoryReset {
    ~TFactoryReset() { SetExpressionFactory(nullptr); }
  } reset;
  t.SetFilter(u"ID<>5");
  t.SetFiltered(true);
  EXPECT_FALSE(t.KeyExists(TVariant::FromInteger(2)));
  EXPECT_TRUE(t.KeyExists(TVariant::FromInteger(1)));
  t.SetFiltered(false);
  EXPECT_TRUE(t.KeyExists(TVariant::FromInteger(2)));
  t.SetRangeStart();
  t.FieldByName(u"ParentID").SetAsInteger(2);
  t.FieldByName(u"ID").SetAsInteger(0);
  t.Post();
  t.SetRangeEnd();
  t.FieldByName(u"ParentID").SetAsInteger(2);
  t.FieldByName(u"ID").SetAsInteger(100);
  t.Post();
  t.ApplyRange();
  EXPECT_TRUE(t.KeyExists(TVariant::FromInteger(2)));
  EXPECT_FALSE(t.KeyExists(TVariant::FromInteger(1)));
  t.CancelRange();
  // On "ByID" the first field is ID.
  t.SetIndexName(u"ByID");
  EXPECT_TRUE(t.KeyExists(TVariant::FromInteger(6)));
  EXPECT_FALSE(t.KeyExists(TVariant::FromInteger(7)));
  // Without an active index there is no key to search.
  t.SetIndexName(u"");
  EXPECT_EQ(NativeCode([&] { t.KeyExists(TVariant::FromInteger(1)); }), 20258);
  t.Close();
  EXPECT_THROW(t.KeyExists(TVariant::FromInteger(1)), EDatabaseError);
}

TEST_F(Table, ADetailFollowsItsMaster) {
  TVDBTable master, detail;
  OpenNodes(master, u"ByID");
  TDataSource source;
  source.SetDataSet(&master);
  detail.SetDatabaseName(u"MEMORY");
  detail.SetTableName(u"NODE");
  detail.SetIndexName(u"ByParentID");
  detail.SetMasterSource(&source);
  detail.SetMasterFields(u"ID");
  detail.Open();
  master.First(); // ID 1
  EXPECT_EQ(Ids(detail), (std::vector<int>{3, 4, 6}));
  master.Next(); // ID 2
  EXPECT_EQ(Ids(detail), (std::vector<int>{5}));
  master.Next(); // ID 3
  EXPECT_TRUE(detail.IsEmpty());
  master.First();
  detail.Append(); // the index fields take the master's values
  detail.FieldByName(u"ID").SetAsInteger(7);
  detail.Post();
  EXPECT_EQ(Ids(detail), (std::vector<int>{3, 4, 6, 7}));
  TDataSource self;
  self.SetDataSet(&detail);
  EXPECT_EQ(MessageOf([&] { detail.SetMasterSource(&self); }), u"Circular datalinks are not allowed");
}

// Switching the detail's index to another that leads with the link field keeps the master's range, in the
// new order, and the range goes on following the master.
TEST_F(Table, ADetailKeepsItsMastersRangeAcrossAnIndexSwitch) {
  CreateTable(u"KIDS", {{u"ID"}, {u"ParentID"}, {u"Name", aftString, 20}},
              {{u"ByID", {u"ID"}, true}, {u"ByParentID", {u"ParentID", u"ID"}}, {u"ByParentName", {u"ParentID", u"Name"}}});
  {
    TVDBTable k;
    k.SetDatabaseName(u"MEMORY");
    k.SetTableName(u"KIDS");
    k.Open();
    for (auto [id, parent, name] : {std::tuple{10, 1, u"z"}, {11, 1, u"x"}, {12, 2, u"y"}, {13, 1, u"y"}, {14, 3, u"w"}}) {
      k.Append();
      k.FieldByName(u"ID").SetAsInteger(id);
      k.FieldByName(u"ParentID").SetAsInteger(parent);
      k.FieldByName(u"Name").SetAsString(name);
      k.Post();
    }
  }
  TVDBTable master, detail;
  OpenNodes(master, u"ByID");
  TDataSource source;
  source.SetDataSet(&master);
  detail.SetDatabaseName(u"MEMORY");
  detail.SetTableName(u"KIDS");
  detail.SetIndexName(u"ByParentID");
  detail.SetMasterSource(&source);
  detail.SetMasterFields(u"ID");
  detail.Open();
  master.First(); // ID 1
  EXPECT_EQ(Ids(detail), (std::vector<int>{10, 11, 13}));
  detail.SetIndexName(u"ByParentName");
  EXPECT_EQ(detail.RecordCount(), 3);
  EXPECT_EQ(Ids(detail), (std::vector<int>{11, 13, 10}));
  master.Next(); // ID 2
  EXPECT_EQ(Ids(detail), (std::vector<int>{12}));
  detail.SetIndexFieldNames(u"ParentID;ID");
  EXPECT_EQ(Ids(detail), (std::vector<int>{12}));
  master.Next(); // ID 3
  EXPECT_EQ(Ids(detail), (std::vector<int>{14}));
}

TEST_F(Table, DefinitionsComeFromTheEngine) {
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"NODE");
  t.FieldDefs().Update();
  ASSERT_EQ(t.FieldDefs().Count(), 3);
  EXPECT_EQ(t.FieldDefs().Items(2).Name, u"Name");
  EXPECT_EQ(t.FieldDefs().Items(2).DataType, ftString);
  EXPECT_EQ(t.FieldDefs().Items(2).Size, 20);
  t.IndexDefs().Update();
  ASSERT_EQ(t.IndexDefs().Count(), 2);
  EXPECT_EQ(t.IndexDefs().Items(1).Fields, u"ParentID;ID");
  EXPECT_NE(t.AdvFieldDefs.FindDef(u"parentid"), nullptr);
  EXPECT_EQ(t.Database(), nullptr);
}

// The copy of the definitions kept for restructuring shows what the open read, after the table closes too,
// and whatever is written into the definitions meanwhile.
TEST_F(Table, TheKeptCopyOfTheDefinitionsIsTheOneTheOpenRead) {
  TVDBTable t;
  OpenNodes(t, u"ByID");
  EXPECT_TRUE(t.AdvFieldDefs.BuildDeferred()); // made when first read
  std::vector<std::pair<UnicodeString, int32_t>> read; // what another table component shows of NODE
  {
    TVDBTable u;
    OpenNodes(u, u"ByID");
    for (int32_t i = 0; i < u.AdvFieldDefs.Count(); ++i) read.emplace_back(u.AdvFieldDefs.Def(i).Name, u.AdvFieldDefs.Def(i).FieldID);
  }
  ASSERT_EQ(read.size(), 3u);
  // Round 0 closes with the copies untouched; round 1 writes into the definitions first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(t.AdvFieldDefsCopy.CopyDeferred());
    EXPECT_TRUE(t.AdvIndexDefsCopy.CopyDeferred());
    if (round == 1) {
      t.AdvFieldDefs.GetDef(0).Name = u"Renamed";
      t.AdvIndexDefs.GetDef(0).Name = u"Renamed";
    }
    t.Close();
    EXPECT_EQ(t.AdvFieldDefs.Count(), 0);
    EXPECT_EQ(t.EngineFieldDefs.GetCount(), 0);
    EXPECT_EQ(t.AdvFieldDefsCopy.BuildDeferred(), round == 0); // the copy took what it is built from
    ASSERT_EQ(t.AdvFieldDefsCopy.Count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(t.AdvFieldDefsCopy.Def(i).Name, read[size_t(i)].first);
      EXPECT_EQ(t.AdvFieldDefsCopy.Def(i).FieldID, read[size_t(i)].second);
    }
    ASSERT_EQ(t.AdvIndexDefsCopy.Count(), 2);
    EXPECT_EQ(t.AdvIndexDefsCopy.Def(1).Fields, u"ParentID;ID");
    EXPECT_NE(t.AdvIndexDefsCopy.Def(0).Name, u"Renamed");
    t.Open();
  }
}

// The field definitions read while an open makes its cursor serve that open; another open reads them again.
TEST_F(Table, EveryOpenHasTheFieldDefinitionsOfItsOwnCursor) {
  TVDBTable t;
  OpenNodes(t, u"ByID");
  EXPECT_EQ(t.FieldDefs().Count(), 3);
  // The projection keeps the columns of the table's indexes.
  t.SetProjection({u"ParentID", u"ID"}, {u"ParentID", u"ID"});
  ASSERT_EQ(t.FieldDefs().Count(), 2);
  EXPECT_EQ(t.FieldCount(), 2);
  EXPECT_EQ(t.FieldDefs().Items(0).Name, u"ParentID");
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldDefs().Count(), 3);
  EXPECT_EQ(t.FieldCount(), 3);
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// A table opened with the columns a statement reads shows what opening it whole and setting the projection
// shows, also when its definitions are read again; names it lacks open it whole; the next open is whole again.
TEST_F(Table, OpeningWithAProjectionShowsWhatSettingItAfterTheOpenShows) {
  struct TCase {
    TVDBStringList Names, Display;
    bool Shown;
  };
  const TCase cases[] = {
      {{u"Name", u"ID"}, {u"Label", u"ID"}, true},
      {{u"id", u"ParentID"}, {u"X", u"x"}, true}, // display names made unique as SetProjection makes them
      {{u"ID", u"Missing"}, {u"ID", u"Missing"}, false},
  };
  auto shape = [](TVDBTable& t) {
    std::vector<UnicodeString> names;
    for (int32_t i = 0; i < t.FieldCount(); ++i) names.push_back(t.Fields(i).FieldName);
    return names;
  };
  auto rows = [](TVDBTable& t) {
    std::vector<UnicodeString> values;
    for (t.First(); !t.Eof(); t.Next())
      for (int32_t i = 0; i < t.FieldCount(); ++i) values.push_back(t.Fields(i).AsString());
    return values;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Names[1]));
    TVDBTable before;
    before.SetOpenProjection(c.Names, c.Display);
    OpenNodes(before);
    EXPECT_EQ(before.ShowsProjection(c.Names, c.Display), c.Shown);
    EXPECT_FALSE(before.ShowsProjection(c.Names, {c.Display[1], c.Display[0]}));
    before.EndOpenProjection();
    TVDBTable after;
    OpenNodes(after);
    if (c.Shown) after.SetProjection(c.Names, c.Display);
    EXPECT_EQ(shape(before), shape(after));
    EXPECT_EQ(shape(before).size(), c.Shown ? 2u : 3u);
    EXPECT_EQ(rows(before), rows(after));
    EXPECT_EQ(rows(before).size(), 6 * shape(before).size());
    before.FieldDefs().Updated = false;
    before.FieldDefs().Update();
    after.FieldDefs().Updated = false;
    after.FieldDefs().Update();
    EXPECT_EQ(before.FieldDefs().Count(), after.FieldDefs().Count());
    before.Close();
    before.Open();
    EXPECT_EQ(before.FieldCount(), 3);
    EXPECT_FALSE(before.ShowsProjection(c.Names, c.Display));
  }
}

TEST_F(Table, AnIndexNameTakenFromIndexDefsSurvivesTheirRefresh) {
  TVDBTable t;
  OpenNodes(t);
  t.IndexDefs().Update();
  ASSERT_EQ(t.IndexDefs().Items(1).Name, u"ByParentID");
  t.SetIndexName(t.IndexDefs().Items(1).Name);
  EXPECT_EQ(t.IndexName(), u"ByParentID");
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4, 6, 5}));
}

} // namespace
