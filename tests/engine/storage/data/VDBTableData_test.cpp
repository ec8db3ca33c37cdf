// Table data over a vector record store: navigation in physical, index, filtered and distinct modes, locate,
// key search, record numbers and counts, DDL checks and temporary indexes.
#include "engine/storage/data/VDBTableData.h"
#include "tests/engine/storage/data/TableTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using namespace qzrtest;

namespace {


TEST(TableData, EmptyTableAnswersEOFInEveryMode) {
  TTableFixture t({u"A", u"B"}, {{u"ByA", {{u"A"}}}});
  for (const char16_t* index : {static_cast<const char16_t*>(nullptr), u"ByA"})
    for (bool filtered : {false, true}) {
      t.UseIndex(index);
      if (filtered)
        t.SetFilter().AddComparison(u"A", coGreater, Int(1));
      else
        t.Cursor.Filter.reset();
      for (uint8_t mode : {grmCurrent, grmNext, grmPrior}) EXPECT_EQ(t.Table->GetRecord(t.Cursor, mode), grEOF);
      EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), 0);
      EXPECT_EQ(t.Table->GetRecNo(t.Cursor), -1);
      t.Table->SetRecNo(t.Cursor, 3);
      EXPECT_TRUE(t.Cursor.AtBeginning);
    }
}

TEST(TableData, NavigatesInPhysicalAndIndexOrder) {
  TTableFixture t({u"A", u"B"}, {{u"ByA", {{u"A"}}}, {u"ByBDesc", {{u"B", true}}}});
  const int32_t a[] = {5, 3, 9, 1, 7};
  for (int32_t i = 0; i < 5; ++i) t.Insert({a[i], i});
  t.UseIndex(nullptr);
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(t.Walk(false), (std::vector<int32_t>{4, 3, 2, 1, 0}));
  t.UseIndex(u"ByA");
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{3, 1, 0, 4, 2}));
  EXPECT_EQ(t.Walk(false), (std::vector<int32_t>{2, 4, 0, 1, 3}));
  t.UseIndex(u"ByBDesc");
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{4, 3, 2, 1, 0}));
  // Past the end the cursor is at the end; the record numbers follow the index.
  t.UseIndex(u"ByA");
  t.Table->SetRecNo(t.Cursor, 2);
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 1);
  EXPECT_EQ(t.Table->GetRecNo(t.Cursor), 2);
  t.Table->SetRecNo(t.Cursor, 99); // the last record
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 2);
  t.Table->SetRecNo(t.Cursor, 0); // below 1: the first, not the entry before it
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 3);
  t.Table->SetRecNo(t.Cursor, -5);
  EXPECT_EQ(t.Table->GetRecNo(t.Cursor), 1);
  EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), 5);
  t.UseIndex(nullptr);
  t.Table->SetRecNo(t.Cursor, 4);
  EXPECT_EQ(t.Table->GetRecNo(t.Cursor), 4);
  t.Table->SetRecNo(t.Cursor, 0);
  EXPECT_EQ(t.Table->GetRecNo(t.Cursor), 1);
  t.Cursor.AtEnd = true;
  EXPECT_EQ(t.Table->GetRecNo(t.Cursor), -1);
}

TEST(TableData, FilteredNavigationCountsAndRecordNumbers) {
  TTableFixture t({u"A", u"B"}, {{u"ByA", {{u"A"}}}});
  for (int32_t i = 0; i < 20; ++i) t.Insert({(i * 7) % 20, i % 3});
  for (const char16_t* index : {static_cast<const char16_t*>(nullptr), u"ByA"}) {
    t.UseIndex(index);
    auto& f = t.SetFilter();
    f.AddComparison(u"B", coEqual, Int(1));
    const std::vector<int32_t> rows = t.Walk();
    EXPECT_EQ(rows.size(), 7u);
    EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), 7);
    // grmNext after the last match: EOF, the cursor stays on the last match.
    t.Cursor.AtBeginning = true;
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK);
    EXPECT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grEOF);
    EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, rows.back());
    EXPECT_EQ(t.Table->GetRecNo(t.Cursor), 7);
    t.Table->SetRecNo(t.Cursor, 3);
    EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, rows[2]);
    EXPECT_EQ(t.Table->GetRecNo(t.Cursor), 3);
    t.Table->SetRecNo(t.Cursor, -1);
    EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, rows[0]);
    t.Table->SetRecNo(t.Cursor, 3);
    // The current record leaves the filter: grmCurrent answers grError.
    std::vector<uint8_t> b = t.Record({0, 2});
    t.Cursor.RecordBuffer = b.data();
    std::vector<uint8_t> old(t.Buffer);
    t.Table->GetRecord(t.Cursor, grmCurrent);
    old.assign(b.begin(), b.end());
    t.Cursor.OldRecordBuffer = old.data();
    std::vector<uint8_t> changed = t.Record({*t.Value(0, b.data()), 2});
    t.Cursor.RecordBuffer = changed.data();
    ASSERT_TRUE(t.Table->UpdateRecord(t.Cursor));
    t.Cursor.OldRecordBuffer = nullptr;
    EXPECT_EQ(t.Table->GetRecord(t.Cursor, grmCurrent), grError);
    EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), 6);
    // Put it back for the next round.
    t.Cursor.OldRecordBuffer = changed.data();
    b = t.Record({*t.Value(0, changed.data()), 1});
    t.Cursor.RecordBuffer = b.data();
    ASSERT_TRUE(t.Table->UpdateRecord(t.Cursor));
    t.Cursor.OldRecordBuffer = nullptr;
    t.Cursor.RecordBuffer = t.Buffer.data();
  }
}

TEST(TableData, LocateAndFindKey) {
  TTableFixture t({u"A", u"B"}, {{u"ByA", {{u"A"}}}});
  for (int32_t i = 0; i < 10; ++i) t.Insert({i * 10, i % 2});
  EXPECT_EQ(NativeCodeOf([&] { t.Table->Locate(t.Cursor, nullptr); }), 10272);
  TVDBStandInExpression e(&t.Fields());
  e.AddComparison(u"A", coGreaterOrEqual, Int(35));
  e.AddComparison(u"B", coEqual, Int(0));
  ASSERT_TRUE(t.Table->Locate(t.Cursor, &e));
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 4);
  EXPECT_EQ(t.Value(0), 40);
  // A failed locate keeps the position exactly.
  TVDBStandInExpression none(&t.Fields());
  none.AddComparison(u"A", coGreater, Int(1000));
  const TVDBCursorPosition before = t.Cursor.SavePosition();
  EXPECT_FALSE(t.Table->Locate(t.Cursor, &none));
  EXPECT_EQ(t.Cursor.CurrentRecordID, before.CurrentRecordID);
  EXPECT_EQ(t.Cursor.AtBeginning, before.AtBeginning);
  EXPECT_EQ(t.Cursor.AtEnd, before.AtEnd);
  EXPECT_EQ(none.OperandCount(), 1); // the covered comparison is back
  // Key search needs an active index.
  std::vector<uint8_t> key = t.Record({60, std::nullopt});
  key.resize(size_t(t.Cursor.KeyBufferSize), 0);
  t.Cursor.SearchKey = key.data();
  t.Cursor.SearchKeyFieldCount = 1;
  t.UseIndex(nullptr);
  const EVDBException err = CaughtVDB([&] { t.Table->FindKey(t.Cursor, skEqual); });
  EXPECT_EQ(err.NativeError(), 20258);
  EXPECT_NE(err.Message().find(u"No active index is set for Key search. Set Table.IndexName to the index on search "
                             u"fields."),
            UnicodeString::npos);
  t.UseIndex(u"ByA");
  ASSERT_TRUE(t.Table->FindKey(t.Cursor, skEqual));
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 6);
  ASSERT_TRUE(t.Table->FindKey(t.Cursor, skAfter));
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 7);
  key = t.Record({65, std::nullopt});
  key.resize(size_t(t.Cursor.KeyBufferSize), 0);
  t.Cursor.SearchKey = key.data();
  EXPECT_FALSE(t.Table->FindKey(t.Cursor, skEqual));
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 7);
  // HasKey answers what FindKey would, and the cursor stays where it stands.
  for (int32_t v : {0, 40, 90, 65, -10, 100}) {
    key = t.Record({v, std::nullopt});
    key.resize(size_t(t.Cursor.KeyBufferSize), 0);
    t.Cursor.SearchKey = key.data();
    EXPECT_EQ(t.Table->HasKey(t.Cursor), v >= 0 && v <= 90 && v % 10 == 0) << v;
    EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 7) << v;
  }
  t.UseIndex(nullptr);
  EXPECT_EQ(NativeCodeOf([&] { t.Table->HasKey(t.Cursor); }), 20258);
}

TEST(TableData, RangeAndDistinctNavigation) {
  TTableFixture t({u"A", u"B"}, {{u"ByAB", {{u"A"}, {u"B"}}}});
  // (A, B) pairs: A from 0 to 4, B from 0 to 2.
  for (int32_t a = 4; a >= 0; --a)
    for (int32_t b = 0; b < 3; ++b) t.Insert({a, b});
  t.UseIndex(u"ByAB");
  std::vector<uint8_t> lo = t.Record({1, 1}), hi = t.Record({3, std::nullopt});
  lo.resize(size_t(t.Cursor.KeyBufferSize));
  hi.resize(size_t(t.Cursor.KeyBufferSize));
  t.Cursor.RangeStartKey = lo.data();
  t.Cursor.RangeStartFieldCount = 2;
  t.Cursor.RangeEndKey = hi.data();
  t.Cursor.RangeEndFieldCount = 1;
  t.Cursor.RangeEndExclusive = true;
  std::vector<std::pair<int32_t, int32_t>> seen;
  t.Cursor.AtBeginning = true;
  while (t.Table->GetRecord(t.Cursor, grmNext) == grOK) seen.push_back({*t.Value(0), *t.Value(1)});
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}));
  EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), 5);
  t.Cursor.RangeStartKey = t.Cursor.RangeEndKey = nullptr;
  // Distinct on the first column: one record per A, the first of each run.
  t.Cursor.TemporaryIndexFieldCount = 1;
  t.Cursor.RecordBitmap->Reset();
  seen.clear();
  t.Cursor.AtBeginning = true;
  while (t.Table->GetRecord(t.Cursor, grmNext) == grOK) seen.push_back({*t.Value(0), *t.Value(1)});
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
  EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), 5);
  // Stepping from a record with A = 3 goes to the first record with A > 3.
  t.Cursor.RecordBitmap->Reset();
  t.Cursor.RecordBitmap->ChangeStamp = -100; // stale: the step plans a search again
  for (uint16_t s = 0; s < 15; ++s) {
    t.Cursor.CurrentRecordID = {s, 0};
    t.Cursor.AtBeginning = t.Cursor.AtEnd = false;
    t.Table->GetRecord(t.Cursor, grmCurrent);
    if (t.Value(0) == 3 && t.Value(1) == 1) break;
  }
  ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK);
  EXPECT_EQ(t.Value(0), 4);
  EXPECT_EQ(t.Value(1), 0);
  EXPECT_EQ(t.Cursor.NavigationBuffer, nullptr);
}

TEST(TableData, DefinitionChecks) {
  TTableFixture t({u"A", u"B"}, {{u"ByA", {{u"a"}}}});
  EXPECT_EQ(NativeCodeOf([&] { t.Table->DeleteTable(&t.Cursor, false); }), 20017);
  t.Table->DeleteTable(&t.Cursor, true);
  EXPECT_EQ(NativeCodeOf([&] { t.Table->RenameTable(u"U", &t.Cursor); }), 10150);
  EXPECT_EQ(NativeCodeOf([&] { t.Table->RenameField(u"X", u"Y"); }), 30343);
  const EVDBException e = CaughtVDB([&] { t.Table->RenameField(u"A", u"b"); });
  EXPECT_EQ(e.NativeError(), 30344);
  EXPECT_NE(e.Message().find(u"Cannot rename field 'A'. Field 'b' already exists"), UnicodeString::npos);
  t.Table->RenameField(u"A", u"Alpha");
  EXPECT_EQ(t.Table->IndexManager->IndexDefs.GetIndexDef(0).GetIndexColumn(0).Name, u"Alpha");
  // A new name cut to 255 characters that is the other field's name is refused.
  const UnicodeString longName(255, u'x'), longerName(257, u'x');
  t.Table->RenameField(u"B", longName);
  EXPECT_EQ(NativeCodeOf([&] { t.Table->RenameField(u"Alpha", longerName); }), 30344);
  t.Table->CloseTable(t.Cursor);
  t.Table->RenameTable(u"U", nullptr);
  EXPECT_EQ(t.Table->TableName(), u"U");
  t.Table->OpenTable(t.Cursor);
  // Constraints of other kinds are refused.
  TVDBConstraintDefs c;
  c.AddNotNull().Pairs[2].Name = "Alpha";
  t.Table->SetConstraintDefs(c);
  EXPECT_EQ(t.Table->ConstraintManager->ConstraintDefs.GetCount(), 1);
  EXPECT_EQ(t.Table->ConstraintManager->ConstraintDefs.GetDef(0).Pairs[2].ID, t.Fields().GetDef(0).ObjectID);
}

TEST(TableData, IndexesAddedAndDroppedWithTheirConstraints) {
  TTableFixture t({u"A", u"B"});
  for (int32_t i = 0; i < 30; ++i) t.Insert({i % 10, i});
  TVDBIndexDefs x;
  TTableFixture::AddIndexDef(x, {u"PK", {{u"B"}}, true, true});
  TVDBIndexDef& pk = x.GetIndexDef(0);
  t.Cursor.CurrentRecordID = {7, 0};
  t.Cursor.AtBeginning = false;
  t.Table->AddIndex(pk, t.Cursor);
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 7); // position restored
  EXPECT_FALSE(t.Cursor.AtBeginning);
  ASSERT_EQ(t.Table->ConstraintManager->ConstraintDefs.GetCount(), 1);
  const TVDBConstraintDef& c = t.Table->ConstraintManager->ConstraintDefs.GetDef(0);
  EXPECT_EQ(c.ConstraintType, ctPrimary);
  EXPECT_EQ(c.Pairs[2].ID, pk.ObjectID);
  // The primary key refuses a duplicate through the table's test.
  std::vector<uint8_t> dup = t.Record({1, 5});
  EXPECT_EQ(NativeCodeOf([&] {
              t.Table->ConstraintManager->ValidateRecord(0, dup.data(), true, true, true, nullptr);
            }),
            30319);
  std::vector<uint8_t> fresh = t.Record({1, 50});
  EXPECT_TRUE(t.Table->ConstraintManager->ValidateRecord(0, fresh.data(), true, true, true, nullptr));
  // A unique index builds over duplicates (the constraint checks new records only) and brings its constraint.
  TVDBIndexDefs y;
  TTableFixture::AddIndexDef(y, {u"UA", {{u"A"}}, true});
  TVDBIndexDef& ua = y.GetIndexDef(0);
  t.Table->AddIndex(ua, t.Cursor);
  EXPECT_EQ(t.Table->IndexManager->IndexDefs.GetCount(), 2); // unique indexes are checked by constraints
  EXPECT_EQ(t.Table->ConstraintManager->ConstraintDefs.GetCount(), 2);
  t.Table->DeleteIndex(ua.ObjectID, &t.Cursor);
  EXPECT_EQ(t.Table->ConstraintManager->ConstraintDefs.GetCount(), 1);
  t.Table->DeleteAllIndexes(&t.Cursor);
  EXPECT_EQ(t.Table->IndexManager->IndexDefs.GetCount(), 0);
  EXPECT_EQ(t.Table->ConstraintManager->ConstraintDefs.GetCount(), 0);
}

TEST(TableData, TemporaryIndexesPerSession) {
  TTableFixture t({u"A", u"B"});
  for (int32_t i = 0; i < 12; ++i) t.Insert({11 - i, i % 4});
  bool created = false;
  const UnicodeString name = t.Table->CreateTemporaryIndex(t.Cursor, {u"A"}, {u"ASC"}, {u"CASE"}, created);
  EXPECT_TRUE(created);
  EXPECT_EQ(name.rfind(u"TEMPORARY_INDEX_", 0), 0u);
  EXPECT_TRUE(t.Table->HasIndexForColumns(t.Cursor, {u"A"}, {u"ASC"}, {u"CASE"}));
  EXPECT_EQ(t.Table->CreateTemporaryIndex(t.Cursor, {u"A"}, {u"ASC"}, {u"CASE"}, created), name);
  EXPECT_FALSE(created);
  t.UseIndex(name.c_str());
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  // Another session gets its own.
  TTestSession other;
  other.SessionID = 1;
  TVDBCursor c2;
  c2.Session = &other;
  t.Table->InitRecordLayout(c2);
  t.Table->OpenTable(c2);
  EXPECT_FALSE(t.Table->HasIndexForColumns(c2, {u"A"}, {u"ASC"}, {u"CASE"}));
  EXPECT_NE(t.Table->CreateTemporaryIndex(c2, {u"A"}, {u"ASC"}, {u"CASE"}, created), name);
  EXPECT_TRUE(created);
  // A failed creation cancels the session's pages and leaves no definition.
  const int32_t before = t.Table->IndexManager->IndexDefs.GetCount();
  t.Table->Store().FailSteps = true; // the build's walk over the records fails after the root exists
  EXPECT_EQ(NativeCodeOf([&] { t.Table->CreateTemporaryIndex(c2, {u"B"}, {u"ASC"}, {u"CASE"}, created); }), 1);
  t.Table->Store().FailSteps = false;
  EXPECT_EQ(t.Table->IndexManager->IndexDefs.GetCount(), before);
  EXPECT_EQ(NativeCodeOf([&] { t.Table->TempPages.CheckNoUncommittedPages(); }), 0);
  t.Table->CloseTable(c2);
}

// The table's constraints run through its indexes: null keys, duplicates found by the primary index, CHECK
// bounds and NOT NULL, each with its code.
TEST(TableData, ConstraintsThroughTheTable) {
  TTableFixture t({u"A", u"B", u"C"}, {{u"PK", {{u"A"}, {u"B"}}, true, true}});
  TVDBConstraintDefs defs;
  auto& pk = defs.AddPrimary();
  pk.SetName(u"PKC");
  pk.Pairs[2].Name = "PK";
  pk.Columns = {{"A", 0}, {"B", 0}};
  auto& check = defs.AddCheck();
  check.Pairs[2].Name = "C";
  check.MinValue = std::make_unique<TVDBVariant>();
  check.MinValue->SetAsInteger(10);
  for (int i = 0; i < 2; ++i) defs.AddNotNull().Pairs[2].Name = "B";
  t.Table->SetConstraintDefs(defs);
  TVDBConstraintDefs& c = t.Table->ConstraintManager->ConstraintDefs;
  EXPECT_EQ(c.GetDef(1).GetName(), u"$C_Check$T$C");
  EXPECT_NE(c.GetDef(2).GetName(), c.GetDef(3).GetName());
  t.Insert({1, 1, 10});
  const struct {
    std::optional<int32_t> A, B, C;
    int32_t Code;
  } cases[] = {
      {std::nullopt, std::nullopt, 10, 30330}, // every key column null
      {std::nullopt, 2, 10, 0},                // one of them given
      {1, 1, 12, 30319},                       // the primary index has the key
      {1, 2, std::nullopt, 0},                 // a null passes the CHECK
      {1, 2, 10, 0},
      {1, 2, 9, 30029},
      {7, std::nullopt, 10, 30026}, // B null: the key is not all null, NOT NULL refuses it
  };
  for (const auto& k : cases) {
    std::vector<uint8_t> b = t.Record({k.A, k.B, k.C});
    SCOPED_TRACE(k.Code);
    EXPECT_EQ(NativeCodeOf([&] { t.Table->ConstraintManager->ValidateRecord(0, b.data(), true, true, true, nullptr); }),
              k.Code);
  }
  const EVDBException e = CaughtVDB([&] {
    std::vector<uint8_t> b = t.Record({std::nullopt, std::nullopt, 10});
    t.Table->ConstraintManager->ValidateRecord(0, b.data(), true, true, true, nullptr);
  });
  EXPECT_NE(e.Message().find(u"Constraint 'PKC' violated. Value in field 'A,B' cannot be null"), UnicodeString::npos);
  // Another kind of constraint is refused before anything is stored.
  TVDBConstraintDefs other;
  other.AddCheck().Pairs[2].Name = "C";
  other.EditDef(0).ConstraintType = 1;
  EXPECT_EQ(NativeCodeOf([&] { t.Table->SetConstraintDefs(other); }), 30058);
}

TEST(TableData, UnknownIndexAndMissingPieces) {
  TTableFixture t({u"A"});
  t.Insert({1});
  t.Cursor.IndexID = 4711;
  t.Cursor.AtBeginning = true;
  EXPECT_EQ(NativeCodeOf([&] { t.Table->GetRecord(t.Cursor, grmNext); }), 20018);
  t.Cursor.IndexID = -1;
  t.Cursor.RecordBuffer = nullptr;
  EXPECT_EQ(NativeCodeOf([&] { t.Table->GetRecord(t.Cursor, grmNext); }), 10016);
  t.Cursor.RecordBuffer = t.Buffer.data();
  EXPECT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK);
  TTestDatabaseData db;
  TTestTableData bare(db, u"X");
  EXPECT_EQ(NativeCodeOf([&] { bare.GetRecordBufferSize(); }), 10131);
  TVDBCursor c;
  EXPECT_EQ(NativeCodeOf([&] { bare.GetRecord(c, grmNext); }), 10015);
}

TEST(TableData, RollbackRebuildsTheSessionsTemporaryIndexes) {
  TTableFixture t({u"A"});
  for (int32_t i = 0; i < 5; ++i) t.Insert({10 - i});
  bool created = false;
  const UnicodeString name = t.Table->CreateTemporaryIndex(t.Cursor, {u"A"}, {u"ASC"}, {u"CASE"}, created);
  t.UseIndex(name.c_str());
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{4, 3, 2, 1, 0}));
  // Records change behind the index's back (as a rolled-back transaction leaves them).
  std::vector<uint8_t> b = t.Record({1});
  TVDBRecordID id;
  t.Table->RecordManager->InsertRecord(0, b.data(), id);
  t.Table->Rollback(1); // another session: nothing
  EXPECT_EQ(t.Walk().size(), 5u);
  t.Table->Rollback(0);
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{5, 4, 3, 2, 1, 0}));
}

TEST(TableData, DeletingFindsTheEntriesByTheStoredValues) {
  TTableFixture t({u"A"}, {{u"ByA", {{u"A"}}}});
  for (int32_t i = 0; i < 6; ++i) t.Insert({i * 3});
  t.UseIndex(u"ByA");
  t.Cursor.CurrentRecordID = {2, 0};
  t.Cursor.AtBeginning = false;
  std::vector<uint8_t> edited = t.Record({999}); // the caller's buffer no longer holds the stored key
  t.Cursor.RecordBuffer = edited.data();
  ASSERT_TRUE(t.Table->DeleteRecord(t.Cursor));
  EXPECT_EQ(t.Value(0, edited.data()), 6); // refreshed from the store before the entries went
  t.Cursor.RecordBuffer = t.Buffer.data();
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{0, 1, 3, 4, 5}));
  // A record that is gone already leaves the indexes alone.
  t.Cursor.CurrentRecordID = {2, 0};
  t.Table->IndexManager->DeleteIndexEntries(t.Cursor);
  EXPECT_EQ(t.Walk().size(), 5u);
}

} // namespace
