// The dataset over an engine cursor on MEMORY tables: navigation, record numbers, bookmarks, Locate,
// editing and its errors, field data forms, calculated fields, filters by handler.
#include "engine/access/VDBDataSet.h"
#include "engine/access/VDBSession.h"
#include "platform/CodePages.h"
#include "tests/engine/access/DataSetTestSupport.h"

using namespace qzr;
using namespace qzrtest;

namespace {

class DataSet : public DataSetTest {
protected:
  void SetUp() override {
    DataSetTest::SetUp();
    CreateNodes({{1, 0, u"one"}, {2, 0, u"two"}, {3, 1, u"three"}, {4, 1, u"four"}, {5, 0, u"five"}});
  }
  int Id(TDataSet& t) { return t.FieldByName(u"ID").AsInteger(); }
  // A MEMORY table opened by the component, in the order of index when one is named.
  static void OpenMemory(TVDBTable& t, const UnicodeString& table, const UnicodeString& index = {}) {
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(table);
    if (!index.empty()) t.SetIndexName(index);
    t.Open();
  }
};

TEST_F(DataSet, FirstThenMoveByShowsTheRecordThatManyPlacesOnAndStopsOnTheLastWithEof) {
  TVDBTable t;
  OpenNodes(t);
  EXPECT_EQ(t.RecordCount(), 5);
  t.First();
  EXPECT_TRUE(t.Bof());
  EXPECT_EQ(t.MoveBy(3), 3);
  EXPECT_EQ(Id(t), 4);
  EXPECT_FALSE(t.Eof());
  EXPECT_EQ(t.MoveBy(10), 1);
  EXPECT_EQ(Id(t), 5);
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.MoveBy(-2), -2);
  EXPECT_EQ(Id(t), 3);
  t.Last();
  EXPECT_EQ(Id(t), 5);
  EXPECT_EQ(t.RecNo(), 5);
}

// Long texts are read row after row through one block a field keeps: every read gives its own row's text,
// whatever a longer one before it left there, and two text fields of a row keep apart.
TEST_F(DataSet, LongTextsReadRowAfterRowGiveEachRowItsOwnText) {
  const UnicodeString full(255, u'\u00E9'), hundred(100, u'w');
  const std::vector<std::pair<UnicodeString, UnicodeString>> rows = {
      {full, u"b1"}, {u"short", hundred}, {UnicodeString(), full}, {hundred, UnicodeString()}, {u"x", u"y"}};
  CreateTable(u"WIDE", {{u"ID"}, {u"A", aftWideString, 255}, {u"B", aftWideString, 255}}, {{u"ByID", {u"ID"}, true}});
  {
    TVDBTable w;
    OpenMemory(w, u"WIDE");
    for (size_t i = 0; i < rows.size(); ++i) {
      w.Append();
      w.FieldByName(u"ID").SetAsInteger(int32_t(i));
      if (!rows[i].first.empty()) w.FieldByName(u"A").SetAsString(rows[i].first);
      if (!rows[i].second.empty()) w.FieldByName(u"B").SetAsString(rows[i].second);
      w.Post();
    }
  }
  TVDBTable t;
  OpenMemory(t, u"WIDE", u"ByID");
  auto check = [&] {
    const auto& r = rows[size_t(Id(t))];
    EXPECT_EQ(t.FieldByName(u"A").AsString(), r.first) << Id(t);
    EXPECT_EQ(t.FieldByName(u"B").AsString(), r.second) << Id(t);
    EXPECT_EQ(t.FieldByName(u"A").AsString(), r.first) << Id(t);
  };
  for (t.First(); !t.Eof(); t.Next()) check();
  for (t.Last(); !t.Bof(); t.Prior()) check();
  EXPECT_EQ(t.RecordCount(), int64_t(rows.size()));
}

TEST_F(DataSet, AClosedDatasetCountsNoRecords) {
  TVDBTable t;
  OpenNodes(t);
  t.Close();
  EXPECT_EQ(t.RecordCount(), 0);
}

TEST_F(DataSet, NextAfterAFailedLocateGoesOnFromTheCurrentRow) {
  TVDBTable t;
  OpenNodes(t);
  t.First();
  t.Next();
  ASSERT_EQ(Id(t), 2);
  EXPECT_FALSE(t.Locate(u"ID", TVariant::FromInteger(99), 0));
  EXPECT_EQ(Id(t), 2);
  t.Next();
  EXPECT_EQ(Id(t), 3);
  EXPECT_TRUE(t.Locate(u"ID", TVariant::FromInteger(5), 0));
  EXPECT_EQ(Id(t), 5);
  EXPECT_EQ(t.FieldByName(u"Name").AsString(), u"five");
  t.Prior();
  EXPECT_EQ(Id(t), 4);
}

TEST_F(DataSet, LocateOnTwoFieldsTakesAnArrayAndRefusesUnequalCounts) {
  TVDBTable t;
  OpenNodes(t);
  EXPECT_TRUE(t.Locate(u"ParentID;ID", TVariant::Array({TVariant::FromInteger(1), TVariant::FromInteger(4)}), 0));
  EXPECT_EQ(Id(t), 4);
  EXPECT_EQ(NativeCode([&] { t.Locate(u"ParentID;ID", TVariant::FromInteger(1), 0); }), 30112);
  EXPECT_EQ(Id(t), 4);
}

TEST_F(DataSet, LocateAndLookupOnAClosedDatasetRaise10271) {
  TVDBTable t;
  OpenNodes(t);
  t.Close();
  EXPECT_EQ(NativeCode([&] { t.Locate(u"ID", TVariant::FromInteger(1), 0); }), 10271);
  EXPECT_EQ(NativeCode([&] { t.Lookup(u"ID", TVariant::FromInteger(1), u"Name"); }), 10271);
  EXPECT_EQ(MessageOf([&] { t.Locate(u"ID", TVariant::FromInteger(1), 0); }),
            u"Cannot perform LOCATE on a closed dataset - Native error: 10271");
}

TEST_F(DataSet, LookupAnswersTheValueOrNullAndNeverMoves) {
  TVDBTable t;
  OpenNodes(t);
  t.First();
  EXPECT_EQ(t.Lookup(u"ID", TVariant::FromInteger(3), u"Name").AsAnsi(), "three");
  EXPECT_TRUE(t.Lookup(u"ID", TVariant::FromInteger(33), u"Name").IsNull());
  EXPECT_EQ(Id(t), 1);
  t.Next();
  EXPECT_EQ(Id(t), 2);
}

TEST_F(DataSet, CheckBrowseModePostsAPendingEdit) {
  {
    TVDBTable t;
    OpenNodes(t);
    t.Locate(u"ID", TVariant::FromInteger(2), 0);
    t.Edit();
    t.FieldByName(u"Name").SetAsString(u"changed");
    t.CheckBrowseMode();
    EXPECT_EQ(t.State(), dsBrowse);
  }
  TVDBTable u;
  OpenNodes(u);
  ASSERT_TRUE(u.Locate(u"ID", TVariant::FromInteger(2), 0));
  EXPECT_EQ(u.FieldByName(u"Name").AsString(), u"changed");
  EXPECT_EQ(u.RecordCount(), 5);
}

TEST_F(DataSet, WritingAFieldInBrowseStateRaises10007) {
  TVDBTable t;
  OpenNodes(t);
  EXPECT_EQ(NativeCode([&] { t.FieldByName(u"Name").SetAsString(u"x"); }), 10007);
  EXPECT_EQ(t.FieldByName(u"Name").AsString(), u"one");
}

TEST_F(DataSet, BookmarksCompareByRecordAndNilSortsLast) {
  TVDBTable t;
  OpenNodes(t);
  t.First();
  const TBookmark a = t.GetBookmark();
  t.Next();
  const TBookmark b = t.GetBookmark();
  EXPECT_EQ(t.CompareBookmarks(a, a), 0);
  EXPECT_EQ(t.CompareBookmarks(a, {}), -1);
  EXPECT_EQ(t.CompareBookmarks({}, a), 1);
  EXPECT_LT(t.CompareBookmarks(a, b), 0);
  EXPECT_TRUE(t.BookmarkValid(a));
  t.GotoBookmark(a);
  EXPECT_EQ(Id(t), 1);
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(a));
}

TEST_F(DataSet, RecNoInInsertStateIsMinusOneAndCancelReturns) {
  TVDBTable t;
  OpenNodes(t);
  t.Locate(u"ID", TVariant::FromInteger(3), 0);
  EXPECT_EQ(t.RecNo(), 3);
  t.Insert();
  EXPECT_EQ(t.RecNo(), -1);
  t.Cancel();
  EXPECT_EQ(Id(t), 3);
  EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(DataSet, AReadOnlyDatasetRefusesDeleteAndPostAndKeepsTheRow) {
  TVDBTable t;
  OpenNodes(t);
  t.Locate(u"ID", TVariant::FromInteger(2), 0);
  t.Edit();
  t.FieldByName(u"Name").SetAsString(u"lost");
  t.ReadOnly = true;
  EXPECT_EQ(NativeCode([&] { t.Post(); }), 10032);
  t.Cancel();
  EXPECT_EQ(NativeCode([&] { t.Delete(); }), 10069);
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_EQ(t.FieldByName(u"Name").AsString(), u"two");
  EXPECT_THROW(t.Edit(), EDatabaseError);
}

TEST_F(DataSet, APostRefusedAsModifiedByAnotherKeepsTheOldValues) {
  TVDBTable a, b;
  OpenNodes(a);
  OpenNodes(b);
  a.Locate(u"ID", TVariant::FromInteger(2), 0);
  b.Locate(u"ID", TVariant::FromInteger(2), 0);
  a.Edit();
  a.FieldByName(u"Name").SetAsString(u"by a");
  b.Edit();
  b.FieldByName(u"Name").SetAsString(u"by b");
  b.Post();
  try {
    a.Post();
    FAIL() << "no error";
  } catch (const EVDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -4);
    EXPECT_EQ(e.Message(), u"Vavadeze Engine Error # -4 Error updating record - record was modified by other process");
  }
  EXPECT_EQ(a.State(), dsEdit);
  EXPECT_TRUE(a.HasOldValueBuffer());
  a.Cancel();
  EXPECT_FALSE(a.HasOldValueBuffer());
  EXPECT_EQ(a.FieldByName(u"Name").AsString(), u"by b");
}

TEST_F(DataSet, ABlankDatabaseOrTableNameIsRefusedByName) {
  TVDBTable t;
  t.SetTableName(u"NODE");
  EXPECT_EQ(MessageOf([&] { t.Open(); }), u"DatabaseName property is blank");
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"   ");
  EXPECT_EQ(MessageOf([&] { t.Open(); }), u"Missing TableName property");
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.Database(), nullptr);
}

TEST_F(DataSet, MemoryInAnyCaseSetsInMemory) {
  TVDBTable t;
  t.SetDatabaseName(u"memory");
  EXPECT_TRUE(t.InMemory());
  t.SetDatabaseName(u"other");
  EXPECT_FALSE(t.InMemory());
}

TEST_F(DataSet, ADatabaseIsUsedWhileOpenAndClosingItClosesItsDatasets) {
  TVDBTable t;
  OpenNodes(t);
  TVDBDatabase* db = t.Database();
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->Automatic());
  ASSERT_EQ(db->DataSetCount(), 1);
  EXPECT_EQ(&db->GetDataSet(0), static_cast<IVDBDataSetLink*>(&t));
  db->CloseDataSets();
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.Database(), nullptr);
}

TEST_F(DataSet, CalculatedWideStringsKeepOneHolderPerBuffer) {
  TVDBTable t;
  t.AddField(u"ID", ftInteger, 0, fkData);
  t.AddField(u"Label", ftWideString, 30, fkCalculated);
  int calls = 0;
  t.OnCalcFields = [&](TDataSet& ds) {
    ++calls;
    ds.FieldByName(u"Label").SetAsString(u"#" + IntToStr(ds.FieldByName(u"ID").AsInteger()));
  };
  OpenNodes(t);
  for (int round = 0; round < 3; ++round)
    for (t.First(); !t.Eof(); t.Next()) EXPECT_EQ(t.FieldByName(u"Label").AsString(), u"#" + IntToStr(t.FieldByName(u"ID").AsInteger()));
  EXPECT_GE(calls, 15);
  // Every holder goes with its buffer: the sanitizer build finds any left behind.
}

TEST_F(DataSet, AFilterHandlerThatSaysNothingAcceptsTheRecord) {
  TVDBTable t;
  OpenNodes(t);
  t.SetOnFilterRecord([](TDataSet&, bool&) {});
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), 5);
  t.SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName(u"ParentID").AsInteger() == 0; });
  t.RefreshCursor();
  EXPECT_EQ(t.RecordCount(), 3);
  std::vector<int> seen;
  for (t.First(); !t.Eof(); t.Next()) seen.push_back(Id(t));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 5}));
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 5);
}

TEST_F(DataSet, DatesKeepTheirDayNumbersThroughTheField) {
  CreateTable(u"D", {{u"ID"}, {u"Day", aftDate}, {u"At", aftDateTime}, {u"Big", aftLargeInt}});
  TVDBTable t;
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"D");
  t.Open();
  t.Append();
  t.FieldByName(u"ID").SetAsInteger(1);
  t.FieldByName(u"Day").SetAsDateTime(0); // 1899-12-30
  t.FieldByName(u"At").SetAsDateTime(45306.75);
  t.FieldByName(u"Big").SetAsLargeInt(int64_t(1) << 40);
  t.Post();
  EXPECT_EQ(t.FieldByName(u"Day").AsDateTime(), 0.0);
  EXPECT_DOUBLE_EQ(t.FieldByName(u"At").AsDateTime(), 45306.75);
  EXPECT_EQ(t.FieldByName(u"Big").AsLargeInt(), int64_t(1) << 40);
  TVDBVariant v;
  t.GetFieldValue(v, 1, true);
  EXPECT_EQ(v.GetAsDate(), 693594);
}

TEST_F(DataSet, LocateOptionsIgnoreCaseAndTakeAPrefix) {
  TVDBTable t;
  OpenNodes(t);
  EXPECT_FALSE(t.Locate(u"Name", TVariant::FromUString(u"FOUR"), 0));
  EXPECT_TRUE(t.Locate(u"Name", TVariant::FromUString(u"FOUR"), loCaseInsensitive));
  EXPECT_EQ(Id(t), 4);
  EXPECT_TRUE(t.Locate(u"Name", TVariant::FromUString(u"fi"), loPartialKey));
  EXPECT_EQ(Id(t), 5);
}

// A cursor over a table far larger than 32 bits can count.
class THugeCursor : public TVDBLocalCursor {
public:
  int64_t GetRecordCount() override { return (int64_t(1) << 32) + 5; }
  int64_t GetRecNo() override { return (int64_t(1) << 32) + 3; }
};

TEST_F(DataSet, CountsAndRecordNumbersKeepSixtyFourBits) {
  THugeCursor c;
  c.Session = &Engine;
  c.TableName = u"NODE";
  TVDBFieldDefs f;
  TVDBIndexDefs x;
  TVDBConstraintDefs k;
  c.OpenTable(f, x, k);
  {
    TVDBTable t;
    t.SetPendingCursor(&c);
    OpenNodes(t);
    EXPECT_EQ(t.RecordCount(), (int64_t(1) << 32) + 5);
    EXPECT_EQ(t.RecNo(), (int64_t(1) << 32) + 3);
  }
  c.CloseTable();
}

} // namespace

namespace {

// A field's value as the copying read gives it: through its variant, which fills a block of its own.
UnicodeString CopiedText(TField& f) {
  const TVariant v = f.AsVariant();
  if (v.IsNull()) return {};
  if (v.VarType() == varString) return AnsiToUnicode(v.AsAnsi());
  if (v.VarType() == varUString || v.VarType() == varOleStr) return v.AsWide();
  return IntToStr(v.AsInt());
}

} // namespace

// Integers and texts are read where they lie in the record: every integer width (the engine's byte and
// short types widened, its unsigned 32 bits converted), texts that fill their field to its last byte, fields
// at odd offsets and nulls read as the copying read gives them.
TEST_F(DataSet, FieldsReadInPlaceGiveWhatTheirCopiesGive) {
  CreateTable(u"T", {{u"ID"},
                     {u"B", aftByte},
                     {u"S", aftString, 5},
                     {u"W", aftWideString, 3},
                     {u"Sm", aftSmallInt},
                     {u"Wd", aftWord},
                     {u"Sh", aftShortInt},
                     {u"C", aftCardinal},
                     {u"L", aftLargeInt}},
              {{u"ByID", {u"ID"}, true}});
  struct TRow {
    int32_t B;
    const char16_t *S, *W;
    int32_t Sm, Wd, Sh;
    int64_t C, L;
  };
  const std::vector<TRow> rows = {
      {7, u"abcde", u"xyz", -2, 65535, -100, 4000000000, int64_t(-5) << 40},
      {255, u"\u00E9t\u00E9", u"\u00E9", 32767, 1, 127, 0, 1},
      {0, u"a", u"w", 0, 0, 0, 1, 0},
  };
  {
    TVDBTable w;
    OpenMemory(w, u"T");
    for (size_t i = 0; i < rows.size(); ++i) {
      w.Append();
      w.FieldByName(u"ID").SetAsInteger(int32_t(i));
      const TRow& r = rows[i];
      w.FieldByName(u"B").SetAsInteger(r.B);
      w.FieldByName(u"S").SetAsString(r.S);
      w.FieldByName(u"W").SetAsString(r.W);
      w.FieldByName(u"Sm").SetAsInteger(r.Sm);
      w.FieldByName(u"Wd").SetAsInteger(r.Wd);
      w.FieldByName(u"Sh").SetAsInteger(r.Sh);
      w.FieldByName(u"C").SetAsLargeInt(r.C);
      w.FieldByName(u"L").SetAsLargeInt(r.L);
      w.Post();
    }
    w.Append(); // a row of nulls but its ID
    w.FieldByName(u"ID").SetAsInteger(int32_t(rows.size()));
    w.Post();
  }
  TVDBTable t;
  OpenMemory(t, u"T", u"ByID");
  const char16_t* const names[] = {u"B", u"S", u"W", u"Sm", u"Wd", u"Sh", u"C", u"L"};
  for (t.First(); !t.Eof(); t.Next()) {
    const size_t id = size_t(Id(t));
    for (const char16_t* name : names) {
      TField& f = t.FieldByName(name);
      EXPECT_EQ(f.AsString(), CopiedText(f)) << id << " " << Utf16ToUtf8(name);
      EXPECT_EQ(f.IsNull(), f.AsVariant().IsNull()) << id << " " << Utf16ToUtf8(name);
      if (f.DataType != ftString && f.DataType != ftWideString) {
        EXPECT_EQ(f.AsLargeInt(), f.IsNull() ? 0 : f.AsVariant().AsInt()) << id << " " << Utf16ToUtf8(name);
      }
    }
    if (id == rows.size()) {
      EXPECT_TRUE(t.FieldByName(u"S").IsNull());
      EXPECT_EQ(t.FieldByName(u"L").AsLargeInt(), 0);
      continue;
    }
    const TRow& r = rows[id];
    EXPECT_EQ(t.FieldByName(u"B").AsInteger(), r.B);
    EXPECT_EQ(t.FieldByName(u"S").AsString(), r.S);
    EXPECT_EQ(t.FieldByName(u"W").AsString(), r.W);
    EXPECT_EQ(t.FieldByName(u"Sm").AsInteger(), r.Sm);
    EXPECT_EQ(t.FieldByName(u"Wd").AsInteger(), r.Wd);
    EXPECT_EQ(t.FieldByName(u"Sh").AsInteger(), r.Sh);
    EXPECT_EQ(t.FieldByName(u"C").AsLargeInt(), r.C);
    EXPECT_EQ(t.FieldByName(u"L").AsLargeInt(), r.L);
    EXPECT_FALSE(t.FieldByName(u"S").IsNull());
  }
}

// ---- Fields read where they lie while the record layout stays, and a scan's steps ----------------------------

namespace {

class FieldPlace : public DataSet {
protected:
  // Every row's ID, ParentID and Name as the persistent or default fields read them, in the table's order.
  static std::vector<std::tuple<int, int, UnicodeString>> Rows(TDataSet& t) {
    std::vector<std::tuple<int, int, UnicodeString>> rows;
    TField& id = t.FieldByName(u"ID");
    TField& parent = t.FieldByName(u"ParentID");
    TField& name = t.FieldByName(u"Name");
    for (t.First(); !t.Eof(); t.Next()) rows.emplace_back(id.AsInteger(), parent.AsInteger(), name.AsString());
    return rows;
  }
  static std::vector<std::tuple<int, int, UnicodeString>> Nodes() {
    return {{1, 0, u"one"}, {2, 0, u"two"}, {3, 1, u"three"}, {4, 1, u"four"}, {5, 0, u"five"}};
  }
};

} // namespace

// The same field objects read a table whose columns moved: closed and opened on a table made again with
// a longer text before an integer (the fields keep their numbers), then in another order, their places are
// found again.
TEST_F(FieldPlace, PersistentFieldsReadATableMadeAgainInAnotherOrder) {
  CreateTable(u"R", {{u"ID"}, {u"Name", aftString, 10}, {u"ParentID"}});
  TVDBTable t;
  TField& id = t.AddField(u"ID", ftInteger, 0, fkData);
  TField& name = t.AddField(u"Name", ftString, 10, fkData);
  TField& parent = t.AddField(u"ParentID", ftInteger, 0, fkData);
  OpenMemory(t, u"R");
  // One row written and read back through the same fields.
  auto roundTrip = [&](int i, const UnicodeString& text) {
    t.Append();
    id.SetAsInteger(i);
    name.SetAsString(text);
    parent.SetAsInteger(i * 10);
    t.Post();
    t.First();
    EXPECT_EQ(id.AsInteger(), i);
    EXPECT_EQ(name.AsString(), text);
    EXPECT_EQ(parent.AsInteger(), i * 10);
    EXPECT_FALSE(id.IsNull());
  };
  auto remake = [&](const std::vector<TFieldSpec>& fields) {
    t.Close();
    TVDBLocalCursor drop;
    drop.Session = &Engine;
    drop.TableName = u"R";
    drop.DeleteTable();
    CreateTable(u"R", fields);
    t.Open();
  };
  roundTrip(7, u"seven");
  remake({{u"ID"}, {u"Name", aftString, 30}, {u"ParentID"}, {u"Extra", aftLargeInt}});
  EXPECT_EQ(parent.FieldNo, 3);
  roundTrip(8, u"eighth");
  // ParentID first, the text after it: every offset and null bit moves.
  remake({{u"ParentID"}, {u"Extra", aftLargeInt}, {u"Name", aftString, 30}, {u"ID"}});
  roundTrip(9, u"ninth");
}

// A projection made while the table is open shows other columns under the fields' numbers, and an index
// added to the open table reads the cursor's definitions again: the fields read what they name.
TEST_F(FieldPlace, FieldsFollowAProjectionAndAnIndexAddedWhileOpen) {
  {
    TVDBTable t;
    OpenNodes(t);
    EXPECT_EQ(Rows(t), Nodes());
    t.SetProjection({u"Name", u"ID", u"ParentID"}, {u"", u"", u""});
    EXPECT_EQ(t.Fields(0).FieldName, u"Name");
    EXPECT_EQ(Rows(t), Nodes());
  }
  TVDBTable t;
  OpenNodes(t);
  EXPECT_EQ(Rows(t), Nodes());
  t.AddIndex(u"ByName", u"Name", 0, u"", u"");
  EXPECT_EQ(Rows(t), Nodes());
}

// Edit, Insert and Cancel read the buffer of the state: the edited value while editing, the row's own
// after Cancel, nulls in a new record; a set-key state reads its key buffer.
TEST_F(FieldPlace, EachStateReadsItsOwnBuffer) {
  TVDBTable t;
  OpenNodes(t, u"ByParentID");
  TField& id = t.FieldByName(u"ID");
  TField& name = t.FieldByName(u"Name");
  TField& parent = t.FieldByName(u"ParentID");
  t.First();
  ASSERT_EQ(name.AsString(), u"one");
  t.Edit();
  name.SetAsString(u"uno, changed");
  parent.SetAsInteger(9);
  EXPECT_EQ(name.AsString(), u"uno, changed");
  EXPECT_EQ(parent.AsInteger(), 9);
  t.Cancel();
  EXPECT_EQ(name.AsString(), u"one");
  EXPECT_EQ(parent.AsInteger(), 0);
  t.Insert();
  EXPECT_TRUE(id.IsNull());
  EXPECT_EQ(id.AsInteger(), 0);
  EXPECT_EQ(name.AsString(), u"");
  id.SetAsInteger(6);
  EXPECT_EQ(id.AsInteger(), 6);
  t.Cancel();
  EXPECT_EQ(id.AsInteger(), 1);
  EXPECT_EQ(name.AsString(), u"one");

  t.SetRangeStart();
  EXPECT_TRUE(parent.IsNull());
  parent.SetAsInteger(1);
  EXPECT_EQ(parent.AsInteger(), 1);
  EXPECT_TRUE(id.IsNull());
  t.SetRangeEnd();
  parent.SetAsInteger(1);
  t.ApplyRange();
  std::vector<int> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(id.AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{3, 4}));
}

// Calculated and lookup fields are worked out from the record being fetched, not from the one shown before
// it; their own values come from the calculated area.
TEST_F(FieldPlace, CalculatedAndLookupFieldsReadTheRecordBeingFetched) {
  TVDBTable parents;
  OpenNodes(parents);
  TVDBTable t;
  t.AddField(u"ID", ftInteger, 0, fkData);
  t.AddField(u"ParentID", ftInteger, 0, fkData);
  t.AddField(u"Name", ftString, 20, fkData);
  TField& label = t.AddField(u"Label", ftWideString, 30, fkCalculated);
  TField& tenfold = t.AddField(u"Tenfold", ftInteger, 0, fkCalculated);
  TField& parentName = t.AddField(u"ParentName", ftString, 20, fkLookup);
  parentName.LookupDataSet = &parents;
  parentName.KeyFields = u"ParentID";
  parentName.LookupKeyFields = u"ID";
  parentName.LookupResultField = u"Name";
  t.OnCalcFields = [](TDataSet& ds) {
    ds.FieldByName(u"Label").SetAsString(ds.FieldByName(u"Name").AsString() + u"#" +
                                         IntToStr(ds.FieldByName(u"ID").AsInteger()));
    ds.FieldByName(u"Tenfold").SetAsInteger(ds.FieldByName(u"ID").AsInteger() * 10);
  };
  OpenNodes(t);
  std::vector<UnicodeString> seen;
  for (t.First(); !t.Eof(); t.Next())
    seen.push_back(label.AsString() + u" " + IntToStr(tenfold.AsInteger()) + u" " + parentName.AsString());
  EXPECT_EQ(seen, (std::vector<UnicodeString>{u"one#1 10 ", u"two#2 20 ", u"three#3 30 one", u"four#4 40 one",
                                              u"five#5 50 "}));
}

// Null values between rows that have them read as null, 0 and the empty text, and the row after reads its own.
TEST_F(FieldPlace, NullRowsBetweenValuesReadAsNull) {
  CreateTable(u"N", {{u"ID"}, {u"V"}, {u"Big", aftLargeInt}, {u"S", aftString, 12}, {u"W", aftWideString, 12}},
              {{u"ByID", {u"ID"}, true}});
  {
    TVDBTable w;
    OpenMemory(w, u"N");
    for (int id = 1; id <= 4; ++id) {
      w.Append();
      w.FieldByName(u"ID").SetAsInteger(id);
      if (id % 2 == 1) {
        w.FieldByName(u"V").SetAsInteger(-id);
        w.FieldByName(u"Big").SetAsLargeInt(int64_t(id) << 40);
        w.FieldByName(u"S").SetAsString(u"text " + IntToStr(id));
        w.FieldByName(u"W").SetAsString(u"w\u00E9 " + IntToStr(id));
      }
      w.Post();
    }
  }
  TVDBTable t;
  OpenMemory(t, u"N", u"ByID");
  for (t.First(); !t.Eof(); t.Next()) {
    const int id = t.FieldByName(u"ID").AsInteger();
    const bool null = id % 2 == 0;
    for (const char16_t* name : {u"V", u"Big", u"S", u"W"}) EXPECT_EQ(t.FieldByName(name).IsNull(), null) << id;
    EXPECT_EQ(t.FieldByName(u"V").AsInteger(), null ? 0 : -id);
    EXPECT_EQ(t.FieldByName(u"Big").AsLargeInt(), null ? 0 : int64_t(id) << 40);
    EXPECT_EQ(t.FieldByName(u"S").AsString(), null ? u"" : u"text " + IntToStr(id));
    EXPECT_EQ(t.FieldByName(u"W").AsString(), null ? u"" : u"w\u00E9 " + IntToStr(id));
  }
}

// 8-bit texts of every length around the eight-byte steps, up to filling their field, with a character
// outside ASCII at the start, in the middle and at the end, read as their characters are.
TEST_F(FieldPlace, NarrowTextsOfEveryLengthReadAsTheirCharacters) {
  constexpr int size = 20;
  CreateTable(u"S", {{u"ID"}, {u"S", aftString, size}, {u"After", aftString, 4}}, {{u"ByID", {u"ID"}, true}});
  std::vector<UnicodeString> texts;
  for (int n = 0; n <= size; ++n) {
    UnicodeString s;
    for (int i = 0; i < n; ++i) s += char16_t(u'a' + i % 26);
    texts.push_back(s);
    for (int at : {0, n / 2, n - 1})
      if (n > 0) {
        UnicodeString accented = s;
        accented[size_t(at)] = u'\u00E9';
        texts.push_back(accented);
      }
  }
  {
    TVDBTable w;
    OpenMemory(w, u"S");
    for (size_t i = 0; i < texts.size(); ++i) {
      w.Append();
      w.FieldByName(u"ID").SetAsInteger(int32_t(i));
      w.FieldByName(u"S").SetAsString(texts[i]);
      w.FieldByName(u"After").SetAsString(u"zzzz"); // no zero between the texts in the record
      w.Post();
    }
  }
  TVDBTable t;
  OpenMemory(t, u"S", u"ByID");
  size_t rows = 0;
  for (t.First(); !t.Eof(); t.Next(), ++rows) {
    const size_t id = size_t(t.FieldByName(u"ID").AsInteger());
    ASSERT_LT(id, texts.size());
    EXPECT_EQ(t.FieldByName(u"S").AsString(), texts[id]) << id;
    EXPECT_EQ(t.FieldByName(u"S").AsString(), CopiedText(t.FieldByName(u"S"))) << id;
  }
  EXPECT_EQ(rows, texts.size());
}

// Next sends the scroll events and tells the links whenever any is there, and with none a scan still stops
// on the last row with EOF, starts again from a row a failed Locate left, and posts a pending edit first.
TEST_F(FieldPlace, NextSendsScrollEventsWhenHookedAndStepsAlikeWithout) {
  struct TCountingLink : TDataLink {
    int Changes = 0;
    void RecordChanged() override { ++Changes; }
  };
  TVDBTable t;
  OpenNodes(t);
  int before = 0, after = 0;
  t.BeforeScroll = [&](TDataSet&) { ++before; };
  t.First();
  before = 0;
  t.Next();
  EXPECT_EQ(before, 1);
  t.BeforeScroll = nullptr;
  t.AfterScroll = [&](TDataSet& ds) { after += ds.FieldByName(u"ID").AsInteger(); };
  t.Next();
  EXPECT_EQ(after, 3);
  t.AfterScroll = nullptr;
  {
    TDataSource source;
    source.SetDataSet(&t);
    TCountingLink link;
    link.SetDataSource(&source);
    t.Next();
    EXPECT_EQ(link.Changes, 1);
    t.Next();
    t.Next(); // at the end: no move, but the scroll is still told
    EXPECT_EQ(link.Changes, 3);
    EXPECT_TRUE(t.Eof());
    link.SetDataSource(nullptr);
  }
  // No one hooked: the same steps.
  t.First();
  EXPECT_FALSE(t.Locate(u"ID", TVariant::FromInteger(99), 0));
  t.Next();
  EXPECT_EQ(Id(t), 2);
  t.Edit();
  t.FieldByName(u"Name").SetAsString(u"zwei");
  t.Next();
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(Id(t), 3);
  EXPECT_EQ(t.Lookup(u"ID", TVariant::FromInteger(2), u"Name").AsAnsi(), "zwei");
  t.Next();
  t.Next();
  EXPECT_EQ(Id(t), 5);
  EXPECT_FALSE(t.Eof());
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_FALSE(t.Bof());
  EXPECT_EQ(Id(t), 5);
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 3);
}

// An empty table: Next leaves BOF and EOF both set and reads nothing.
TEST_F(FieldPlace, NextOnAnEmptyTableKeepsBothEnds) {
  CreateTable(u"E", {{u"ID"}}, {{u"ByID", {u"ID"}, true}});
  TVDBTable t;
  OpenMemory(t, u"E");
  t.First();
  t.Next();
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.FieldByName(u"ID").IsNull());
  EXPECT_EQ(t.FieldByName(u"ID").AsInteger(), 0);
}

// Adding or dropping an index on an open table keeps what its fields are bound to: the projection's columns
// in the projection's order, and the record size that holds the calculated fields.
TEST_F(FieldPlace, AnIndexAddedOrDroppedKeepsTheProjectionAndTheCalculatedArea) {
  for (const bool projected : {false, true}) {
    SCOPED_TRACE(projected ? "projected" : "whole");
    TVDBTable t;
    TField* label = nullptr;
    if (!projected) {
      t.AddField(u"ID", ftInteger, 0, fkData);
      t.AddField(u"ParentID", ftInteger, 0, fkData);
      t.AddField(u"Name", ftString, 20, fkData);
      label = &t.AddField(u"Label", ftWideString, 40, fkCalculated);
      t.OnCalcFields = [](TDataSet& ds) {
        ds.FieldByName(u"Label").SetAsString(ds.FieldByName(u"Name").AsString() + u"!");
      };
    }
    OpenNodes(t);
    if (projected) t.SetProjection({u"Name", u"ID", u"ParentID"}, {u"", u"", u""});
    const auto rows = Rows(t);
    const int32_t bufferSize = t.Cursor()->RecordBufferSize;
    t.AddIndex(u"ByName", u"Name", 0, u"", u"");
    EXPECT_EQ(t.Fields(0).FieldName, projected ? u"Name" : u"ID");
    EXPECT_EQ(Rows(t), rows);
    EXPECT_EQ(t.Cursor()->RecordBufferSize, bufferSize);
    t.DeleteIndex(u"ByName");
    EXPECT_EQ(Rows(t), rows);
    EXPECT_EQ(t.Cursor()->RecordBufferSize, bufferSize);
    t.First();
    EXPECT_EQ(t.FieldByName(u"Name").AsString(), u"one");
    if (label) {
      EXPECT_EQ(label->AsString(), u"one!");
    }
  }
}
