// The table component's provider answers, BLOB defaults of a new record, the read lock around range moves,
// the change notification of its definitions and its component stream, on MEMORY tables.
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "platform/ComponentStream.h"
#include "platform/RetrySettings.h"
#include "tests/engine/access/DataSetTestSupport.h"
#include "tests/support/TestSupport.h"

#include <string>

using namespace qzr;
using namespace qzrtest;

namespace {

// Each test starts with the same six NODE rows of ID, ParentID and Name. Parent 0 has IDs 1 and 2,
// parent 1 has 3, 4 and 6, parent 2 has 5. ID 6 sits under parent 1 on purpose: ByParentID sorts
// by ParentID and then ID, giving 1, 2, 3, 4, 6, 5, so a result in the wrong index order shows up.
class TableServices : public DataSetTest {
protected:
  void SetUp() override {
    DataSetTest::SetUp();
    CreateNodes({{1, 0, u"a"}, {2, 0, u"b"}, {3, 1, u"c"}, {4, 1, u"d"}, {5, 2, u"e"}, {6, 1, u"f"}});
  }
  // Walks from First to Eof, so the result reflects the active index, range and distinct rows, in
  // order. It moves the cursor and leaves the table at Eof; a check on the current record has to
  // come before this call.
  static std::vector<int> Ids(TDataSet& t) {
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName(u"ID").AsInteger());
    return ids;
  }
  // Names the table without opening it, so a test can still look at the closed state or hand over
  // a cursor first.
  static void Name(TVDBTable& t, const UnicodeString& table) {
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(table);
  }
};

// ---- Provider answers -----------------------------------------------------------------------------------------

TEST_F(TableServices, KeyFieldsComeFromTheFlagsThenAUniqueIndexThenEveryField) {
  TVDBTable t;
  Name(t, u"NODE");
  EXPECT_EQ(t.PSGetKeyFields(), u"ID"); // closed, no field objects: the first unique index
  t.Open();
  EXPECT_EQ(t.PSGetKeyFields(), u"ID");
  // Flags on the field objects win over the unique index. With two fields flagged, ID drops out of
  // the answer although ByID still exists.
  t.FieldByName(u"ParentID").InKey = true;
  t.FieldByName(u"Name").InKey = true;
  EXPECT_EQ(t.PSGetKeyFields(), u"ParentID;Name");

  // ByB is an index but not a unique one, so it can't identify a record and the answer falls back
  // to all the fields, open or closed.
  CreateTable(u"PLAIN", {{u"A"}, {u"B", aftString, 5}}, {{u"ByB", {u"B"}}});
  TVDBTable p;
  Name(p, u"PLAIN");
  EXPECT_EQ(p.PSGetKeyFields(), u"A;B"); // no unique index
  p.Open();
  EXPECT_EQ(p.PSGetKeyFields(), u"A;B");
}

TEST_F(TableServices, TableNameCommandTextAndIndexSelection) {
  TVDBTable t;
  Name(t, u"NODE");
  EXPECT_EQ(t.PSGetTableName(), u"NODE");
  // An empty command text keeps the current table name; any other text used here replaces it.
  t.PSSetCommandText(u"");
  EXPECT_EQ(t.TableName(), u"NODE");
  t.PSSetCommandText(u"ATTACH");
  EXPECT_EQ(t.PSGetTableName(), u"ATTACH");
  // Back to NODE, since the index cases below expect its two indexes.
  t.PSSetCommandText(u"NODE");
  EXPECT_TRUE(TVDBTable::PSIsSQLSupported());
  EXPECT_TRUE(TVDBTable::PSIsSQLBased());
  EXPECT_EQ(TVDBTable::PSGetQuoteChar(), u"`");

  // Zero means no filtering. Otherwise one matching flag is enough: ixPrimary | ixDescending finds
  // ByID, while ixDescending alone finds nothing, so it was the primary flag that matched.
  const struct {
    TIndexOptions Types;
    std::vector<UnicodeString> Names;
  } cases[] = {{0, {u"ByID", u"ByParentID"}}, {ixUnique, {u"ByID"}}, {ixPrimary | ixDescending, {u"ByID"}},
               {ixDescending, {}}};
  for (const auto& c : cases) {
    std::unique_ptr<TIndexDefs> defs = t.PSGetIndexDefs(c.Types);
    std::vector<UnicodeString> names;
    // The test for null is needed for the last case: when no index matches, the answer is a null
    // pointer and not an empty list.
    for (int32_t i = 0; defs && i < defs->Count(); ++i) names.push_back(defs->Items(i).Name);
    EXPECT_EQ(names, c.Names) << int(c.Types);
    if (c.Names.empty()) {
      EXPECT_EQ(defs, nullptr);
    }
  }
}

TEST_F(TableServices, TheDefaultOrderIsTheActiveIndexElseThePrimaryOne) {
  TVDBTable t;
  OpenNodes(t, u"ByParentID");
  ASSERT_NE(t.PSGetDefaultOrder(), nullptr);
  EXPECT_EQ(t.PSGetDefaultOrder()->Name, u"ByParentID");
  t.SetIndexName(u"");
  EXPECT_EQ(t.PSGetDefaultOrder()->Name, u"ByID");
  // Naming the leading column is enough to select an index. ParentID picks ByParentID, and the
  // order returned lists its full fields, ParentID;ID.
  t.SetIndexFieldNames(u"ParentID");
  EXPECT_EQ(t.PSGetDefaultOrder()->Fields, u"ParentID;ID");
  // The copy is the caller's: changing it leaves the table's definitions alone.
  std::unique_ptr<TIndexDef> order = t.PSGetDefaultOrder();
  order->Name = u"changed";
  EXPECT_NE(t.IndexDefs().FindIndex(u"ByParentID"), nullptr);

  CreateTable(u"PLAIN", {{u"A"}}, {{u"ByA", {u"A"}}});
  TVDBTable p;
  Name(p, u"PLAIN");
  p.Open();
  EXPECT_EQ(p.PSGetDefaultOrder(), nullptr); // neither primary nor unique
}

TEST_F(TableServices, ParametersBecomeARangeOnTheActiveIndex) {
  TVDBTable t;
  Name(t, u"NODE");
  t.SetIndexName(u"ByParentID");
  TParams byPosition;
  // A parameter without a name is matched by position, so this one goes to the first column of
  // ByParentID and means ParentID = 1.
  byPosition.Add(u"", TVariant::FromInteger(1));
  t.PSSetParams(byPosition); // opens the table
  ASSERT_TRUE(t.Active());
  // Checked before Ids moves the cursor: setting the parameters already places the table on the
  // first record of the range.
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 3);
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 4, 6}));
  TParams byName;
  byName.Add(u"ParentID", TVariant::FromInteger(2));
  t.PSSetParams(byName);
  EXPECT_EQ(Ids(t), (std::vector<int>{5}));
  // Two unnamed parameters fill both index columns, ParentID = 1 and ID = 4, which narrows the
  // three children of parent 1 to one row.
  TParams both;
  both.Add(u"", TVariant::FromInteger(1));
  both.Add(u"", TVariant::FromInteger(4));
  t.PSSetParams(both);
  EXPECT_EQ(Ids(t), (std::vector<int>{4}));
  // An empty list removes the range, and all six rows return in ByParentID order, where 5 comes
  // last.
  t.PSSetParams(TParams());
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4, 6, 5}));
  TParams unknown;
  // The name fails to resolve while key values are being entered. The table must come out of that
  // in browse state and with no leftover range, hence the checks of State and RecordCount.
  unknown.Add(u"NoSuchField", TVariant::FromInteger(1));
  EXPECT_EQ(MessageOf([&] { t.PSSetParams(unknown); }), u"Field 'NoSuchField' not found");
  EXPECT_EQ(t.State(), dsBrowse); // the key entry was dropped
  EXPECT_EQ(t.RecordCount(), 6);
}

// A range set by hand after parameters made one bounds the index columns it gives values to, not as many as
// the parameters had.
TEST_F(TableServices, AHandRangeAfterParametersCoversTheKeyFieldsItSets) {
  TVDBTable t;
  Name(t, u"NODE");
  t.SetIndexName(u"ByParentID");
  TParams one;
  one.Add(u"", TVariant::FromInteger(1));
  t.PSSetParams(one);
  ASSERT_EQ(Ids(t), (std::vector<int>{3, 4, 6}));
  // Enters both ends the way a user would: each end is opened, filled by index column position and
  // posted, and ApplyRange then puts the pair into effect. A vector shorter than the index leaves
  // the remaining columns unset, and those must not limit the range.
  auto handRange = [&](std::vector<int> from, std::vector<int> to) {
    t.SetRangeStart();
    for (size_t i = 0; i < from.size(); ++i) t.GetIndexField(int32_t(i)).SetAsInteger(from[i]);
    t.Post();
    t.SetRangeEnd();
    for (size_t i = 0; i < to.size(); ++i) t.GetIndexField(int32_t(i)).SetAsInteger(to[i]);
    t.Post();
    t.ApplyRange();
  };
  // The parameters before this bounded one column. If that count were kept, ID 3 would still be in
  // the range; with both columns counted, (1, 4) to (1, 100) leaves 4 and 6.
  handRange({1, 4}, {1, 100}); // both columns given: ID bounds the range too
  EXPECT_EQ(Ids(t), (std::vector<int>{4, 6}));
  EXPECT_EQ(t.RecordCount(), 2);
  TParams two;
  two.Add(u"", TVariant::FromInteger(1));
  two.Add(u"", TVariant::FromInteger(4));
  t.PSSetParams(two);
  ASSERT_EQ(Ids(t), (std::vector<int>{4}));
  // The opposite case: two columns were bounded before and one is given now. Parents 0 and 1 are
  // covered whole, which leaves out ID 5 under parent 2.
  handRange({0}, {1}); // ParentID alone: every ID of those parents
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4, 6}));
  // A key entry dropped with Cancel keeps the range it replaced.
  t.SetRangeEnd();
  // Had this end been posted, the range would run from parent 0 to (0, 1) and hold just ID 1.
  // After Cancel, ApplyRange works with the earlier end again and five rows remain.
  t.GetIndexField(0).SetAsInteger(0);
  t.GetIndexField(1).SetAsInteger(1);
  t.Cancel();
  t.ApplyRange();
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4, 6}));
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 6);
}

TEST_F(TableServices, ResetReopensAnActiveDatasetAndUpdateRecordAsksTheHandler) {
  TVDBTable t;
  int opened = 0;
  t.AfterOpen = [&](TDataSet&) { ++opened; };
  Name(t, u"NODE");
  // Resetting a closed table must not open it, so AfterOpen has not run yet.
  t.PSReset();
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(opened, 0);
  t.Open();
  // Moves off the first record, so that Bof after the reset proves the table was reopened and did
  // not merely keep its position.
  t.Last();
  t.PSReset();
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(opened, 2);
  EXPECT_TRUE(t.Bof());

  EXPECT_FALSE(t.PSUpdateRecord(ukModify, t)); // no handler
  TVDBTable delta;
  const struct {
    TUpdateAction Answer;
    bool Applied;
  } cases[] = {{uaApplied, true}, {uaSkip, false}, {uaFail, false}, {uaRetry, false}};
  for (const auto& c : cases) {
    // The starting values differ from what the handler should receive. A handler that is not
    // called, or is called without uaFail preset, therefore fails the checks below.
    TDataSet* seen = nullptr;
    TUpdateKind kind = ukModify;
    TUpdateAction preset = uaApplied;
    t.OnUpdateRecord = [&](TDataSet& d, TUpdateKind k, TUpdateAction& a) {
      seen = &d;
      kind = k;
      preset = a;
      a = c.Answer;
    };
    // The handler must get the dataset passed in, not the table it is attached to. Its answer
    // decides the result, and uaApplied is the one action of the four that yields true.
    EXPECT_EQ(t.PSUpdateRecord(ukDelete, delta), c.Applied);
    EXPECT_EQ(seen, &delta);
    EXPECT_EQ(kind, ukDelete);
    EXPECT_EQ(preset, uaFail);
  }
}

// ---- Cursor services of the SQL operators ---------------------------------------------------------------------

TEST_F(TableServices, ASecondTableTakesOverADistinctIndex) {
  TVDBTable a, b;
  OpenNodes(a);
  // Parallel lists, one entry per index column: the field, its direction and its case handling.
  TVDBStringList fields{u"ParentID"}, orders{u"ASC"}, cases{u"CASE"};
  a.SetTemporaryIndex(fields, orders, cases);
  EXPECT_TRUE(a.HasTemporaryIndexFields());
  const std::vector<int> distinct = Ids(a); // one row per parent: 0, 1 and 2
  ASSERT_EQ(distinct.size(), 3u);
  // As long as b is not open the copy fails with this native error code. Once b is open the same
  // call succeeds.
  EXPECT_EQ(NativeCode([&] { b.CopyIndexFrom(a); }), 10319);
  OpenNodes(b);
  // Shows that b has all six rows on its own, so the three rows after the copy come from the index
  // taken over from a.
  EXPECT_EQ(Ids(b).size(), 6u);
  b.CopyIndexFrom(a);
  EXPECT_EQ(b.IndexName(), a.IndexName());
  EXPECT_TRUE(b.HasTemporaryIndexFields());
  EXPECT_EQ(Ids(b), distinct);
}

// ---- BLOB defaults ---------------------------------------------------------------------------------------------

class BlobDefaults : public DataSetTest {
protected:
  // Creates DOC straight through a local cursor, because the defaults belong to the engine's field
  // definitions. A null Default leaves the definition without one, as for N. Where there is a
  // text, it has to be set before ParseDefaultValue is called, since that works on the stored
  // value.
  void SetUp() override {
    DataSetTest::SetUp();
    TVDBLocalCursor c;
    c.Session = &Engine;
    c.TableName = u"DOC";
    TVDBFieldDefs f;
    const struct {
      const char16_t* Name;
      uint8_t Type;
      const char* Default;
    } fields[] = {{u"ID", aftInteger, nullptr},
                  {u"B", aftBlob, "blob default"},
                  {u"M", aftMemo, "memo default"},
                  {u"N", aftBlob, nullptr},
                  {u"E", aftBlob, ""}};
    for (const auto& s : fields) {
      TVDBFieldDef& d = f.AddFieldDef();
      d.SetName(s.Name);
      d.SetDataType(s.Type, 0);
      if (s.Default) {
        d.DefaultValue->SetAsString(s.Default);
        d.ParseDefaultValue();
      }
    }
    TVDBIndexDefs x;
    TVDBConstraintDefs k;
    c.CreateTable(f, x, k);
  }
  static std::string Text(TField& f) {
    const std::vector<uint8_t> b = f.AsBytes();
    return std::string(b.begin(), b.end());
  }
};

TEST_F(BlobDefaults, ANewRecordTakesTheTextOfItsBlobDefaults) {
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"DOC");
  t.Open();
  t.Append();
  EXPECT_EQ(Text(t.FieldByName(u"B")), "blob default");
  EXPECT_EQ(Text(t.FieldByName(u"M")), "memo default");
  EXPECT_TRUE(t.FieldByName(u"N").IsNull());
  EXPECT_EQ(Text(t.FieldByName(u"E")), "");
  t.FieldByName(u"ID").SetAsInteger(1);
  t.Post();
  // Closing and reopening makes the next checks read the stored record, not the buffer the new
  // record was edited in.
  t.Close();
  t.Open();
  EXPECT_EQ(Text(t.FieldByName(u"B")), "blob default");
  EXPECT_EQ(Text(t.FieldByName(u"M")), "memo default");
  // A value written by OnNewRecord is then replaced: the defaults come after the handler, as stored.
  t.OnNewRecord = [](TDataSet& d) { d.FieldByName(u"N").SetAsBytes({'x'}); };
  // N has no default, so the x written by the handler survives the filling in of defaults, while B
  // shows its default text again.
  t.Insert();
  EXPECT_EQ(Text(t.FieldByName(u"N")), "x");
  EXPECT_EQ(Text(t.FieldByName(u"B")), "blob default");
  t.Cancel();
}

TEST_F(DataSetTest, ABlobDefaultThatIsAnExpressionGivesItsValue) {
  SQLExpressionsInstall(); // defaults are parsed by the SQL layer
  // The expression factory is global to the process. The destructor resets it even when an ASSERT
  // leaves the test early, so later tests don't inherit it.
  struct TUninstall {
    ~TUninstall() { SetExpressionFactory(nullptr); }
  } uninstall;
  TVDBLocalCursor c;
  c.Session = &Engine;
  c.TableName = u"EXPR";
  TVDBFieldDefs f;
  f.AddFieldDef().SetName(u"ID");
  f.EditDef(0).SetDataType(aftInteger, 0);
  TVDBFieldDef& d = f.AddFieldDef();
  d.SetName(u"B");
  d.SetDataType(aftBlob, 0);
  // The inner quotes are part of the expression: two string literals joined by ||, which gives the
  // four bytes abcd.
  d.DefaultValue->SetAsString("'ab' || 'cd'");
  d.ParseDefaultValue();
  // Stops here if the text was not parsed into an expression; the value check at the end would
  // then say nothing about evaluation.
  ASSERT_NE(d.DefaultExpression, nullptr);
  TVDBIndexDefs x;
  TVDBConstraintDefs k;
  c.CreateTable(f, x, k);
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"EXPR");
  t.Open();
  t.Append();
  const std::vector<uint8_t> b = t.FieldByName(u"B").AsBytes();
  EXPECT_EQ(std::string(b.begin(), b.end()), "abcd");
  t.Cancel();
}

// ---- The read lock around range moves ----------------------------------------------------------------------

class TLockCountingCursor : public TVDBLocalCursor {
public:
  // Records the request and answers with Grant. The base class is not called, so no lock is really
  // taken, and a refusal can be played out without a second user.
  bool LockTable(uint8_t lockType, int32_t retryCount, int32_t delayMs, bool) override {
    Locks.push_back({lockType, retryCount, delayMs});
    return Grant;
  }
  bool UnlockTable(uint8_t lockType, bool) override {
    Unlocks.push_back(lockType);
    return true;
  }
  struct TLock {
    uint8_t Type;
    int32_t Tries, Delay;
    bool operator==(const TLock&) const = default;
  };
  std::vector<TLock> Locks;
  std::vector<uint8_t> Unlocks;
  // Set to false to make each lock request fail.
  bool Grant = true;
};

TEST_F(TableServices, RangeMovesTakeTheReadLockWhenTheyCanAndMoveAnyway) {
  const TRetrySettings settings = GetRetrySettings();
  // What the table is expected to ask for: lock type 1, with the number of attempts and the delay
  // from the current retry settings. Reading them here keeps the test valid when the settings
  // change.
  const TLockCountingCursor::TLock readLock{1, settings.TableLockAttempts, int32_t(settings.TableLockDelayMs)};
  for (bool grant : {true, false}) {
    TLockCountingCursor c;
    c.Session = &Engine;
    c.TableName = u"NODE";
    TVDBFieldDefs f;
    TVDBIndexDefs x;
    TVDBConstraintDefs k;
    c.OpenTable(f, x, k);
    c.Grant = grant;
    TVDBTable t;
    // The cursor is opened by hand and handed over before Open, so the table works through the
    // counting one. It is declared before the table and thus outlives it.
    t.SetPendingCursor(&c);
    Name(t, u"NODE");
    t.Open();
    t.SetIndexName(u"ByParentID");
    // Opening the table and choosing an index take no lock, so the counts below belong to the
    // range moves alone.
    ASSERT_TRUE(c.Locks.empty());
    t.SetRangeStart();
    t.FieldByName(u"ParentID").SetAsInteger(1);
    t.FieldByName(u"ID").SetAsInteger(0);
    t.Post();
    t.SetRangeEnd();
    t.FieldByName(u"ParentID").SetAsInteger(1);
    t.FieldByName(u"ID").SetAsInteger(100);
    t.Post();
    t.ApplyRange();
    // The move succeeds whether or not the lock was granted: (1, 0) to (1, 100) starts at ID 3.
    EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 3) << grant;
    EXPECT_EQ(c.Locks, std::vector<TLockCountingCursor::TLock>{readLock});
    // An unlock may follow only a lock that was obtained; after a refusal there must be none.
    EXPECT_EQ(c.Unlocks, grant ? std::vector<uint8_t>{1} : std::vector<uint8_t>{});
    t.ApplyRange(); // the same range again: nothing moves, nothing is locked
    EXPECT_EQ(c.Locks.size(), 1u);
    // Goes to ID 6, the last row of the range. Without the range ID 5 follows it, so staying on 6
    // shows that CancelRange resyncs to the record and doesn't jump to an end.
    t.Last();
    t.CancelRange();
    EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 6) << grant; // the record shown stays
    EXPECT_EQ(t.RecordCount(), 6);
    EXPECT_EQ(c.Locks.size(), 2u);
    EXPECT_EQ(c.Unlocks.size(), grant ? 2u : 0u);
    t.CancelRange(); // no range: nothing to resync
    EXPECT_EQ(c.Locks.size(), 2u);
    t.Close();
  }
}

// Counts the record reads and passes each one on, so the table behaves as with an ordinary cursor.
class TFetchCountingCursor : public TVDBLocalCursor {
public:
  uint8_t GetRecord(uint8_t mode) override {
    ++Fetches;
    return TVDBLocalCursor::GetRecord(mode);
  }
  int Fetches = 0;
};

TEST_F(TableServices, LocateShowsTheFoundRecordWithoutReadingItAgain) {
  TFetchCountingCursor c;
  c.Session = &Engine;
  c.TableName = u"NODE";
  TVDBFieldDefs f;
  TVDBIndexDefs x;
  TVDBConstraintDefs k;
  c.OpenTable(f, x, k);
  TVDBTable t;
  t.SetPendingCursor(&c);
  Name(t, u"NODE");
  t.Open();
  t.SetIndexName(u"ByID");
  t.First();
  const TBookmark first = t.GetBookmark();
  // The order 5, 2, 6 searches forward, backward and onto the last row. ID 6 must still report Eof
  // as false, since the table is on a record and not past it.
  for (int id : {5, 2, 6}) {
    // Cleared before each search, so reads from earlier navigation don't count. Zero afterwards
    // means that Locate filled the record buffer without a further GetRecord.
    c.Fetches = 0;
    ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(id), 0));
    EXPECT_EQ(c.Fetches, 0) << id;
    EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), id);
    // Names run in step with the IDs: 5 gives 'a' + 4, which is e. Under ByID the record number
    // equals the ID as well.
    EXPECT_EQ(t.FieldByName(u"Name").AsString(), UnicodeString(1, char16_t(u'a' + id - 1)));
    EXPECT_EQ(t.RecNo(), id);
    EXPECT_FALSE(t.Bof() || t.Eof());
  }
  // The record shown is a whole one: its bookmark leads back to it, editing and the next step start from it.
  const TBookmark six = t.GetBookmark();
  // Leaves the record first; otherwise going to its bookmark would prove nothing.
  t.GotoBookmark(first);
  t.GotoBookmark(six);
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 6);
  // Name is not part of ByID, so the edited record keeps its place and Next leads to 4. Locating 3
  // again then shows the posted C.
  ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(3), 0));
  t.Edit();
  t.FieldByName(u"Name").SetAsString(u"C");
  t.Post();
  t.Next();
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 4);
  ASSERT_TRUE(t.Locate(u"ID", TVariant::FromInteger(3), 0));
  EXPECT_EQ(t.FieldByName(u"Name").AsString(), u"C");
  t.Close();
}

// ---- Definitions: change notification and component streams ----------------------------------------------

TEST_F(TableServices, ChangingTheDefinitionsFromOutsideSetsStoreDefs) {
  TVDBTable t;
  OpenNodes(t);
  t.IndexDefs().Update();
  t.SetIndexName(u"ByParentID");
  t.Close();
  t.Open();
  EXPECT_FALSE(t.StoreDefs); // the engine's definitions were loaded, nothing was changed
  t.Close();
  // Two separate tables, so that each kind of definition has to set StoreDefs by itself.
  TVDBTable f, i;
  f.FieldDefs().Add(u"A", ftInteger);
  EXPECT_TRUE(f.StoreDefs);
  i.IndexDefs().AddIndexDef().Name = u"ByA";
  EXPECT_TRUE(i.StoreDefs);
}

Bytes StreamOf(const TComponent& c) {
  TMemoryStream s;
  WriteComponentToStream(s, c);
  Bytes b(size_t(s.GetSize()));
  // Writing leaves the position at the end of the stream; without going back to the start there
  // would be nothing to read. ReadInto rewinds for the same reason.
  s.SetPosition(0);
  if (!b.empty()) s.ReadBuffer(b.data(), int64_t(b.size()));
  return b;
}

void ReadInto(const Bytes& bytes, TComponent& c) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  ReadComponentFromStream(s, c);
}

TEST_F(TableServices, StoredDefinitionsAndPropertiesTravelThroughAComponentStream) {
  TVDBTable a;
  a.SetName(u"NodeTable");
  Name(a, u"NODE");
  a.SetIndexName(u"ByParentID");
  a.SetFilter(u"ParentID=1");
  a.SetFilterOptions(foCaseInsensitive);
  a.Exclusive = true;
  a.ExportToSqlOptions.Data = true;
  a.ExportToSqlOptions.AddDropTable = false;
  // The table is never opened here. The definitions are entered by hand, and that turns StoreDefs
  // on, without which they would not be written.
  a.FieldDefs().Add(u"ID", ftInteger, 0, true);
  a.FieldDefs().Add(u"Name", ftString, 20);
  TIndexDef& x = a.IndexDefs().AddIndexDef();
  x.Name = u"ByName";
  x.Fields = u"Name;ID";
  // DescFields names a part of Fields: the index runs ascending by Name and descending by ID.
  x.DescFields = u"ID";
  x.Options = ixUnique | ixCaseInsensitive;
  ASSERT_TRUE(a.StoreDefs);
  const Bytes bytes = StreamOf(a);

  TVDBTable b;
  ReadInto(bytes, b);
  EXPECT_EQ(b.Name(), u"NodeTable");
  EXPECT_EQ(b.DatabaseName(), u"MEMORY");
  EXPECT_EQ(b.TableName(), u"NODE");
  EXPECT_EQ(b.IndexName(), u"ByParentID");
  EXPECT_EQ(b.Filter(), u"ParentID=1");
  EXPECT_EQ(b.FilterOptions(), foCaseInsensitive);
  EXPECT_TRUE(b.Exclusive);
  EXPECT_TRUE(b.StoreDefs);
  EXPECT_TRUE(b.ExportToSqlOptions.Data);
  EXPECT_FALSE(b.ExportToSqlOptions.AddDropTable);
  // Structure was not touched and is missing from the text expected below, so its default has to
  // be true in a freshly created table too.
  EXPECT_TRUE(b.ExportToSqlOptions.Structure);
  ASSERT_EQ(b.FieldDefs().Count(), 2);
  EXPECT_EQ(b.FieldDefs().Items(0).Name, u"ID");
  EXPECT_TRUE(b.FieldDefs().Items(0).Required);
  EXPECT_EQ(b.FieldDefs().Items(1).DataType, ftString);
  EXPECT_EQ(b.FieldDefs().Items(1).Size, 20);
  EXPECT_FALSE(b.FieldDefs().Items(1).Required);
  ASSERT_EQ(b.IndexDefs().Count(), 1);
  EXPECT_EQ(b.IndexDefs().Items(0).Fields, u"Name;ID");
  EXPECT_EQ(b.IndexDefs().Items(0).DescFields, u"ID");
  EXPECT_EQ(b.IndexDefs().Items(0).Options, ixUnique | ixCaseInsensitive);
  // Writing the copy again must give identical bytes, which also catches properties that have no
  // check of their own above.
  EXPECT_EQ(StreamOf(b), bytes);

  // Free Pascal's reading of the same bytes (it writes two blanks after an opening "<" and between items).
  auto text = qzrtest::FpcConvert("b2t", std::vector<unsigned char>(bytes.begin(), bytes.end()));
  // The skip comes after the checks that need no outside tool, so those run on machines without
  // the compiler too.
  if (!text) GTEST_SKIP() << "fpc is not installed: the Free Pascal oracle cannot run";
  const std::string expected = "object NodeTable: TVDBTable\n"
                               "  DatabaseName = 'MEMORY'\n"
                               "  InMemory = True\n"
                               "  Filter = 'ParentID=1'\n"
                               "  FilterOptions = [foCaseInsensitive]\n"
                               "  StoreDefs = True\n"
                               "  IndexName = 'ByParentID'\n"
                               "  TableName = 'NODE'\n"
                               "  Exclusive = True\n"
                               "  ExportToSqlOptions.AddDropTable = False\n"
                               "  ExportToSqlOptions.Data = True\n"
                               "  FieldDefs = <  \n"
                               "    item\n"
                               "      Name = 'ID'\n"
                               "      Attributes = [faRequired]\n"
                               "      DataType = ftInteger\n"
                               "    end  \n"
                               "    item\n"
                               "      Name = 'Name'\n"
                               "      DataType = ftString\n"
                               "      Size = 20\n"
                               "    end>\n"
                               "  IndexDefs = <  \n"
                               "    item\n"
                               "      Name = 'ByName'\n"
                               "      DescFields = 'ID'\n"
                               "      Fields = 'Name;ID'\n"
                               "      Options = [ixUnique, ixCaseInsensitive]\n"
                               "    end>\n"
                               "end\n";
  EXPECT_EQ(std::string(text->begin(), text->end()), expected);
}

TEST_F(TableServices, DefinitionsStayOutOfTheStreamWithoutStoreDefsAndActiveWaitsForLoaded) {
  TVDBTable a;
  Name(a, u"NODE");
  a.SetFilter(u"ParentID=1");
  a.SetFiltered(true);
  // Has to come before Open, which applies the filter, and must stay in force while b opens itself
  // during reading.
  SQLExpressionsInstall(); // filter texts are parsed by the SQL layer
  struct TUninstall {
    ~TUninstall() { SetExpressionFactory(nullptr); }
  } uninstall;
  a.Open(); // its definitions come from the engine: StoreDefs stays off
  // Makes sure there are definitions to leave out; otherwise their absence from the stream would
  // mean nothing.
  ASSERT_GT(a.FieldDefs().Count(), 0);
  const Bytes bytes = StreamOf(a);
  // Property names are stored as plain text in the binary stream, so a simple search is enough to
  // show that one was not written.
  const std::string raw(bytes.begin(), bytes.end());
  EXPECT_EQ(raw.find("FieldDefs"), std::string::npos);
  EXPECT_EQ(raw.find("IndexDefs"), std::string::npos);
  EXPECT_EQ(raw.find("CurrentVersion"), std::string::npos);
  // Active comes before TableName in the stream; opening waits until everything was read.
  TVDBTable b;
  ReadInto(bytes, b);
  EXPECT_TRUE(b.Active());
  EXPECT_TRUE(b.Filtered());
  // Three rows, IDs 3, 4 and 6, show that the filter was in effect when the copy opened, not just
  // restored as a property.
  EXPECT_EQ(b.RecordCount(), 3);
}

} // namespace
