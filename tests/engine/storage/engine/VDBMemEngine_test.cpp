// MEMORY tables through their table data and a cursor: DDL, records by slot, record numbers, navigation in
// physical, index and filtered order, the position after a delete, BLOB block ownership, and random
// operation sequences against a plain model.
#include "engine/storage/engine/VDBMemEngine.h"
#include "tests/engine/storage/data/TableTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

using namespace qzr;
using namespace qzrtest;

namespace {

// A MEMORY table of INTEGER fields (and an optional BLOB field "M" last) with one cursor open on it.
class TMemTable {
public:
  // The order of the steps matters: the session is connected before the cursor uses it, the table
  // is created before it is opened, and the buffer is sized last, from the RecordBufferSize the
  // cursor has by then.
  explicit TMemTable(std::vector<const char16_t*> fields, std::vector<TIndexSpec> indexes = {}, bool blob = false) {
    Session.SessionID = 0;
    Db.ConnectSession(Session);
    TVDBFieldDefs f;
    for (const char16_t* name : fields) {
      TVDBFieldDef& d = f.AddFieldDef();
      d.SetName(name);
      d.SetDataType(aftInteger, 0);
    }
    if (blob) {
      TVDBFieldDef& d = f.AddFieldDef();
      d.SetName(u"M");
      d.SetDataType(aftBlob, 0);
      d.BlobBlockSize = 1000;
    }
    // Offsets are worked out after the last field, the BLOB included, because Fill and Value
    // address the buffer through each field's BufferOffset.
    f.CalculateOffsets();
    TVDBIndexDefs x;
    for (const TIndexSpec& wanted : indexes) TTableFixture::AddIndexDef(x, wanted);
    TVDBConstraintDefs c;
    Cursor.Session = &Session;
    Cursor.TableName.assign(1, u'T');
    // The downcast is unchecked and rests on a MEMORY database making TVDBMemoryTableData objects,
    // which the first test below checks with a dynamic_cast.
    Table = static_cast<TVDBMemoryTableData*>(&Db.GetTableData(Cursor.TableName));
    Table->CreateTable(&Cursor, f, x, c);
    Table->OpenTable(Cursor);
    Buffer.assign(size_t(Cursor.RecordBufferSize), 0);
    Cursor.RecordBuffer = Buffer.data();
  }
  // The filter goes first because it was built on a pointer to the table's own field definitions.
  // The lookup by name covers tests that drop the table: Table then points at nothing usable, and
  // only the session is left to disconnect.
  ~TMemTable() {
    Cursor.Filter.reset();
    if (Db.FindTableData(Cursor.TableName)) Table->CloseTable(Cursor);
    Db.DisconnectSession(Session);
  }
  const TVDBFieldDefs& Fields() const { return Table->FieldManager->FieldDefs; }
  // A null name gives -1, which selects physical order. Any other name must belong to an existing
  // index, since the lookup result is dereferenced unchecked.
  int32_t IndexID(const char16_t* name) const {
    return name ? Table->IndexManager->IndexDefs.FindIndexDef(name)->ObjectID : -1;
  }
  // Changing the order also puts the cursor back at the beginning, so no position found in the old
  // order is carried into the new one. The filter stays as it is.
  void UseIndex(const char16_t* name) {
    Cursor.IndexID = IndexID(name);
    Cursor.AtBeginning = true;
    Cursor.AtEnd = false;
  }
  // Meaningful only when the fixture was built with blob = true; otherwise this is the last
  // INTEGER field.
  int32_t BlobField() const { return Fields().GetCount() - 1; }
  // Fills the cursor's buffer: values by INTEGER field (nullopt is null), then the BLOB handle (0: null).
  void Fill(const std::vector<std::optional<int32_t>>& values, uint32_t blob = 0) {
    // Clearing the whole buffer resets the null bits as well as the values. A BLOB handle that was
    // there is overwritten without its block being released.
    std::fill(Buffer.begin(), Buffer.end(), 0);
    // The null bits lie at the start of the buffer, one per field, lowest bit first: field 9 is
    // bit 1 of byte 1, so a null there sets the value 2 in that byte.
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i])
        std::memcpy(&Buffer[size_t(Fields().GetDef(int32_t(i)).BufferOffset)], &*values[i], 4);
      else
        Buffer[i / 8] |= uint8_t(1 << (i % 8));
    }
    // Fewer values than fields is taken to mean that the table ends in a BLOB field, so callers
    // must pass an entry for every INTEGER field, nullopt included.
    if (values.size() < size_t(Fields().GetCount())) {
      const int32_t b = BlobField();
      if (blob)
        SetMemoryBlobHandle(&Buffer[size_t(Fields().GetDef(b).BufferOffset)], blob);
      else
        Buffer[size_t(b / 8)] |= uint8_t(1 << (b % 8));
    }
  }
  // Returns the slot the record was given, read from the position the insert leaves on the cursor.
  // A failed insert is reported but does not stop the test, and the result is then whatever slot
  // the cursor held.
  int32_t Insert(const std::vector<std::optional<int32_t>>& values, uint32_t blob = 0) {
    Fill(values, blob);
    EXPECT_TRUE(Table->InsertRecord(Cursor));
    return Cursor.CurrentRecordID.PageNo;
  }
  // Positions the cursor on slot s and reads it into the buffer.
  void Go(int32_t s) {
    // Both flags are cleared so that the cursor counts as standing on a record and not before the
    // first or after the last one.
    Cursor.AtBeginning = Cursor.AtEnd = false;
    Cursor.CurrentRecordID = {s, 0};
    ASSERT_EQ(Table->GetRecord(Cursor, grmCurrent), grOK);
  }
  // The buffer is not reloaded, so DeleteRecord meets whatever an earlier Insert, Fill or Go left
  // in it. Tests that need the buffer to match the record call Go and then DeleteRecord
  // themselves.
  bool Delete(int32_t s) {
    Cursor.AtBeginning = Cursor.AtEnd = false;
    Cursor.CurrentRecordID = {s, 0};
    return Table->DeleteRecord(Cursor);
  }
  std::optional<int32_t> Value(int32_t field) const {
    if ((Buffer[size_t(field / 8)] >> (field % 8)) & 1) return std::nullopt;
    int32_t v;
    std::memcpy(&v, &Buffer[size_t(Fields().GetDef(field).BufferOffset)], 4);
    return v;
  }
  // Null is reported as 0, the same convention Fill uses, so callers can test the result directly
  // as a condition.
  uint32_t BlobHandle() const {
    const int32_t b = BlobField();
    if ((Buffer[size_t(b / 8)] >> (b % 8)) & 1) return 0;
    return GetMemoryBlobHandle(&Buffer[size_t(Fields().GetDef(b).BufferOffset)]);
  }
  // Returns the new, still empty expression so that the caller can add comparisons to it. The
  // bitmap is reset so that records selected by an earlier filter do not count for this one.
  TVDBStandInExpression& SetFilter() {
    auto e = std::make_unique<TVDBStandInExpression>(&Fields());
    // Moving the unique_ptr hands over ownership but leaves the object where it is, so the
    // reference stays valid until the cursor's filter is replaced or reset.
    auto& ref = *e;
    Cursor.Filter = std::move(e);
    Cursor.RecordBitmap->Reset();
    return ref;
  }
  // Collects slots in the cursor's current order and through its filter, starting before the first
  // record or after the last. Any result other than grOK ends the walk, so an error shows up as a
  // list that is too short.
  std::vector<int32_t> Walk(bool forward = true) {
    std::vector<int32_t> out;
    Cursor.AtBeginning = forward;
    Cursor.AtEnd = !forward;
    const uint8_t mode = forward ? grmNext : grmPrior;
    for (uint8_t r = Table->GetRecord(Cursor, mode); r == grOK; r = Table->GetRecord(Cursor, mode))
      out.push_back(Cursor.CurrentRecordID.PageNo);
    return out;
  }
  // The image is 10 to 16 bytes long and filled with the low byte of the seed: seed 5 gives 15
  // bytes of value 5. No record names the new block until the handle is stored by an insert or
  // update.
  uint32_t MakeBlob(uint32_t seed) {
    const std::vector<uint8_t> image(10 + seed % 7, uint8_t(seed));
    TVDBBlobInfo info;
    info.BlockCount = 1;
    info.UncompressedSize = int64_t(image.size());
    info.ImageSize = int64_t(image.size());
    return Table->Blobs.CreateBlock(info, image.data());
  }

  // Members are destroyed in reverse order, so the buffer, cursor and session go before the
  // database that owns the table.
  TVDBMemoryDatabaseData Db;
  TTestSession Session;
  TVDBMemoryTableData* Table = nullptr; // owned by Db
  TVDBCursor Cursor;
  std::vector<uint8_t> Buffer;
};

TEST(MemoryDatabase, IsNamedMemoryAndCountsObjectIDs) {
  TVDBMemoryDatabaseData db;
  EXPECT_EQ(db.DatabaseName, u"MEMORY");
  EXPECT_EQ(db.GetNextObjectID(), 1);
  EXPECT_EQ(db.GetNextObjectID(), 2);
  TTestSession s;
  // Starting from 7 makes it visible that connecting overwrites the ID with 0.
  s.SessionID = 7;
  db.ConnectSession(s);
  EXPECT_EQ(s.SessionID, 0);
  db.DisconnectSession(s);
  auto& t = db.CreateTableData(u"X");
  EXPECT_NE(dynamic_cast<TVDBMemoryTableData*>(&t), nullptr);
  EXPECT_EQ(static_cast<TVDBMemoryTableData&>(t).GrowStep(), 1000);
  EXPECT_TRUE(t.InMemory);
  // Created as "X" and found as "x": table names are compared without regard to case.
  EXPECT_TRUE(db.TableExists(u"x"));
}

TEST(MemoryTable, CreateWithoutFieldsIsRefusedOutsideDesignMode) {
  TVDBMemoryDatabaseData db;
  TVDBCursor cursor;
  cursor.TableName = u"E";
  TVDBFieldDefs f;
  TVDBIndexDefs x;
  TVDBConstraintDefs c;
  TVDBTableData& t = db.CreateTableData(u"E");
  const EVDBException e = CaughtVDB([&] { t.CreateTable(&cursor, f, x, c); });
  EXPECT_EQ(e.NativeError(), 10025);
  EXPECT_EQ(e.Message(), u"Error creating table - no fields were specified - Native error: 10025");
  cursor.DesignMode = true;
  t.CreateTable(&cursor, f, x, c);
  // Design mode lets the table exist without fields; with no records its slot limit is 0.
  EXPECT_EQ(t.GetRecordIndexLimit(0), 0);
}

TEST(MemoryTable, OpeningAMissingTableRaises10028OutsideDesignMode) {
  TVDBMemoryDatabaseData db;
  TVDBCursor cursor;
  cursor.TableName = u"Missing";
  TVDBFieldDefs f;
  f.AddFieldDef().SetName(u"A");
  f.EditDef(0).SetDataType(aftInteger, 0);
  TVDBIndexDefs x;
  TVDBConstraintDefs c;
  const EVDBException e = CaughtVDB([&] { db.OpenTableData(cursor, f, x, c); });
  EXPECT_EQ(e.NativeError(), 10028);
  EXPECT_EQ(e.Message(), u"Table not found, table name = Missing - Native error: 10028");
  // The refused open must not leave an empty table entry behind under the missing name.
  EXPECT_EQ(db.TableDataCount(), 0);
  cursor.DesignMode = true;
  TVDBTableData& t = db.OpenTableData(cursor, f, x, c);
  EXPECT_EQ(t.TableName(), u"Missing");
  // A second open finds the entry made by the first and returns the same object, so the count
  // below stays at 1.
  EXPECT_EQ(&db.OpenTableData(cursor, f, x, c), &t);
  EXPECT_EQ(db.TableDataCount(), 1);
}

TEST(MemoryTable, MiddleDeletedLeavesAHoleThatIsNotReused) {
  TMemTable t({u"A"});
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(t.Insert({i * 10}), i);
  EXPECT_TRUE(t.Delete(1));
  // Slots 0 and 2 are in use, and the new record takes the highest slot plus one, 3, instead of
  // filling the gap at 1.
  EXPECT_EQ(t.Insert({30}), 3);
  EXPECT_EQ(t.Table->GetPhysicalRecordCount(t.Cursor), 3);
  // The limit is the highest slot plus one, holes included: 4 here, although only 3 records exist.
  EXPECT_EQ(t.Table->GetRecordIndexLimit(0), 4);
  const int32_t slots[] = {0, 2, 3};
  // Record numbers start at 1 and count occupied slots only, so slots 0, 2 and 3 are records 1, 2
  // and 3. The two calls must be inverse to each other across the hole.
  for (int32_t n = 1; n <= 3; ++n) {
    t.Cursor.CurrentRecordID = {slots[n - 1], 0};
    EXPECT_EQ(t.Table->GetPhysicalRecNo(t.Cursor), n);
    // Position -1 is no slot, so the check below cannot pass on the position set a few lines
    // earlier.
    t.Cursor.CurrentRecordID = {-1, 0};
    t.Table->SetPhysicalRecNo(t.Cursor, n);
    EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, slots[n - 1]);
  }
  // Out of range leaves the position alone.
  t.Table->SetPhysicalRecNo(t.Cursor, 4);
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 3);
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(t.Walk(false), (std::vector<int32_t>{3, 2, 0}));
  // A deleted slot is no record any more.
  EXPECT_FALSE(t.Delete(1));
  t.Cursor.CurrentRecordID = {1, 0};
  EXPECT_EQ(t.Table->GetRecord(t.Cursor, grmCurrent), grError);
}

TEST(MemoryTable, DeletingTheHighestAndTheOnlyRecord) {
  TMemTable t({u"A"});
  for (int32_t i = 0; i < 3; ++i) t.Insert({i});
  EXPECT_TRUE(t.Delete(2));
  EXPECT_EQ(t.Table->MemoryRecords()->HighestSlot(), 1);
  EXPECT_EQ(t.Table->GetRecordIndexLimit(0), 2);
  // Unlike a hole in the middle, a slot freed at the top is handed out again, because the highest
  // slot has dropped to 1.
  EXPECT_EQ(t.Insert({7}), 2);
  // The low end goes first, then the high end, then the one left between them, so both bounds have
  // to close in before the table is empty.
  EXPECT_TRUE(t.Delete(0));
  EXPECT_TRUE(t.Delete(2));
  EXPECT_TRUE(t.Delete(1));
  // Lowest and highest slot are both 0 for an empty table, just as for a single record in slot 0.
  // The limit tells them apart: 0 when empty, 1 with that record.
  EXPECT_EQ(t.Table->MemoryRecords()->LowestSlot(), 0);
  EXPECT_EQ(t.Table->MemoryRecords()->HighestSlot(), 0);
  EXPECT_EQ(t.Table->GetRecordIndexLimit(0), 0);
  EXPECT_TRUE(t.Cursor.AtBeginning);
  EXPECT_EQ(t.Insert({8}), 0);
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{0}));
}

TEST(MemoryTable, DeletePositionsOnTheNextThenThePriorThenTheBeginning) {
  TMemTable t({u"A"}, {{u"ByA", {{u"A"}}}});
  // The values land in slots 0 to 3, so the index order by slot is 3, 1, 0, 2 (10, 30, 50, 90).
  const int32_t a[] = {50, 30, 90, 10};
  for (int32_t v : a) t.Insert({v});
  // Physical order: the next slot, else the prior one.
  t.UseIndex(nullptr);
  EXPECT_TRUE(t.Delete(1));
  EXPECT_FALSE(t.Cursor.AtBeginning);
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 2);
  // Slot 3 is the last one in physical order, so the cursor falls back to slot 2.
  EXPECT_TRUE(t.Delete(3));
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 2);
  // Index order (10 is gone: 50, 90 left): deleting 50 moves to 90, then 90 has only the beginning.
  t.UseIndex(u"ByA");
  EXPECT_TRUE(t.Delete(0));
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 2);
  EXPECT_TRUE(t.Delete(2));
  EXPECT_TRUE(t.Cursor.AtBeginning);
  EXPECT_FALSE(t.Cursor.AtEnd);
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{}));
}

TEST(MemoryTable, DeleteFindsIndexEntriesByTheStoredValuesAndKeepsTheCallersBuffer) {
  TMemTable t({u"A", u"B"}, {{u"ByA", {{u"A"}}}});
  for (int32_t i = 0; i < 3; ++i) t.Insert({i, i});
  t.Go(1);
  // The four bytes are the integer with its low byte first, 0x63 being 99, so this line expects a
  // little-endian machine.
  std::memcpy(&t.Buffer[size_t(t.Fields().GetDef(0).BufferOffset)], "\x63\0\0\0", 4); // A := 99, not posted
  EXPECT_TRUE(t.Table->DeleteRecord(t.Cursor));
  EXPECT_EQ(t.Value(0), 99);
  t.UseIndex(u"ByA");
  // The index entry to remove has key 1, from the stored record. A search by the buffer's 99 would
  // miss it and leave an entry pointing at an empty slot.
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{0, 2}));
}

TEST(MemoryTable, NavigatesIndexOrderAndFiltersAfterDeletions) {
  TMemTable t({u"A", u"B"}, {{u"ByB", {{u"B"}}}});
  // B falls as the slot number rises (slot 0 holds 100, slot 9 holds 91), so the order by B is the
  // exact reverse of the physical one and the two cannot be confused.
  for (int32_t i = 0; i < 10; ++i) t.Insert({i, 100 - i});
  for (int32_t s : {0, 3, 4}) EXPECT_TRUE(t.Delete(s));
  t.UseIndex(u"ByB");
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{9, 8, 7, 6, 5, 2, 1}));
  // A filter that every record passes must still see the highest records, and no hole.
  for (bool full : {false, true}) {
    t.Table->ForceFullScan = full;
    t.UseIndex(nullptr);
    t.SetFilter().AddComparison(u"A", coGreaterOrEqual, Int(0));
    EXPECT_EQ(t.Walk(), (std::vector<int32_t>{1, 2, 5, 6, 7, 8, 9}));
    EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), 7);
    // The filter replaces the previous one instead of adding to it. A equals the slot number here,
    // so A > 6 leaves slots 7, 8 and 9.
    t.SetFilter().AddComparison(u"A", coGreater, Int(6));
    EXPECT_EQ(t.Walk(), (std::vector<int32_t>{7, 8, 9}));
    t.UseIndex(u"ByB");
    EXPECT_EQ(t.Walk(), (std::vector<int32_t>{9, 8, 7}));
    t.Cursor.Filter.reset();
  }
}

TEST(MemoryTable, DeleteThroughAFilteredCursorKeepsItsSet) {
  TMemTable t({u"A"});
  // A alternates between 0 and 1, so the odd slots 1, 3, 5 and 7 pass the filter.
  for (int32_t i = 0; i < 8; ++i) t.Insert({i % 2});
  t.SetFilter().AddComparison(u"A", coEqual, Int(1));
  // Counting before the delete means the filter has already been used when the record disappears;
  // the later count and walks must still come out right.
  EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), 4);
  t.Cursor.AtBeginning = t.Cursor.AtEnd = false;
  t.Cursor.CurrentRecordID = {3, 0};
  EXPECT_TRUE(t.Table->DeleteRecord(t.Cursor));
  // Slot 4 still holds a record, but it fails the filter, so the cursor moves on to 5.
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 5);
  EXPECT_EQ(t.Table->GetRecordCount(t.Cursor), 3);
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{1, 5, 7}));
  t.Cursor.AtBeginning = t.Cursor.AtEnd = false;
  t.Cursor.CurrentRecordID = {7, 0};
  EXPECT_TRUE(t.Table->DeleteRecord(t.Cursor));
  // No passing record follows slot 7, so the cursor goes back to the previous passing one.
  EXPECT_EQ(t.Cursor.CurrentRecordID.PageNo, 5);
  EXPECT_EQ(t.Walk(false), (std::vector<int32_t>{5, 1}));
}

TEST(MemoryTable, UpdateMovesIndexEntriesAndRefusesAMissingRecord) {
  TMemTable t({u"A"}, {{u"ByA", {{u"A"}}}});
  for (int32_t v : {5, 6, 7}) t.Insert({v});
  t.Go(0);
  t.Fill({100});
  EXPECT_TRUE(t.Table->UpdateRecord(t.Cursor));
  t.UseIndex(u"ByA");
  // Key 5 of slot 0 has become 100, which moves that slot from first to last in the index while
  // the record keeps its slot.
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_TRUE(t.Delete(1));
  // The delete moved the cursor to a neighbouring record, so it is put back on the empty slot;
  // otherwise the update would overwrite that neighbour.
  t.Cursor.CurrentRecordID = {1, 0};
  t.Fill({1});
  EXPECT_FALSE(t.Table->UpdateRecord(t.Cursor));
  // The refused update must not have left an index entry for key 1 either.
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{2, 0}));
}

TEST(MemoryTable, EmptyTableFreesRecordsIndexesAndBlobs) {
  TMemTable t({u"A"}, {{u"ByA", {{u"A"}}}}, true);
  for (int32_t i = 0; i < 5; ++i) t.Insert({i}, t.MakeBlob(uint32_t(i)));
  EXPECT_EQ(t.Table->Blobs.Count(), 5u);
  t.Table->EmptyTable(&t.Cursor);
  EXPECT_EQ(t.Table->Blobs.Count(), 0u);
  EXPECT_EQ(t.Table->GetPhysicalRecordCount(t.Cursor), 0);
  t.UseIndex(u"ByA");
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{}));
  // Slot numbering starts again at 0 once the table has been emptied.
  EXPECT_EQ(t.Insert({3}), 0);
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{0}));
}

TEST(MemoryTable, RenameAndDropThroughTheTableData) {
  TMemTable t({u"A"});
  t.Insert({1});
  // The fixture's cursor still has the table open, and that is what makes both the rename and the
  // unforced drop fail.
  EXPECT_EQ(NativeCodeOf([&] { t.Table->RenameTable(u"U", nullptr); }), 10150);
  EXPECT_EQ(NativeCodeOf([&] { t.Table->DeleteTable(nullptr, false); }), 20017);
  t.Table->CloseTable(t.Cursor);
  // The new name differs from "T" only in case, so the table must not be taken for a clash with
  // itself.
  t.Table->RenameTable(u"t", nullptr);
  EXPECT_EQ(t.Table->TableName(), u"t");
  // The cursor's name has to follow the rename, as the fixture's destructor uses it to look for
  // the table.
  t.Cursor.TableName = u"t";
  t.Table->OpenTable(t.Cursor);
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{0}));
  t.Table->CloseTable(t.Cursor);
  // From here on t.Table must not be used. The destructor finds no table under this name and skips
  // closing it.
  t.Table->DeleteTable(&t.Cursor, false);
  EXPECT_FALSE(t.Db.TableExists(u"t"));
  EXPECT_EQ(t.Db.TableDataCount(), 0);
}

TEST(MemoryTable, ForcedDropOfAnOpenTableKeepsItForItsCursors) {
  TMemTable t({u"A"});
  t.Insert({1});
  t.Table->DeleteTable(nullptr, true);
  // The entry stays while a cursor is open on it, so the walk below still reads the record and the
  // destructor can still close the table.
  EXPECT_EQ(t.Db.TableDataCount(), 1);
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{0}));
}

TEST(MemoryTable, ConstraintsOfOtherKindsAreNotImplemented) {
  TVDBMemoryDatabaseData db;
  TVDBMemoryTableData t(db, 10);
  TVDBConstraintDefs c;
  c.AddNotNull();
  // The definition starts as a NOT NULL one and then has its kind changed, which is what
  // SetConstraintDefs turns down.
  c.EditDef(0).ConstraintType = 1;
  const EVDBException e = CaughtVDB([&] { t.SetConstraintDefs(c); });
  EXPECT_EQ(e.NativeError(), 30040);
  EXPECT_EQ(e.Message(), u"Not implemented yet - Native error: 30040");
}

TEST(MemoryTable, NilManagersRaiseTheirCodes) {
  TVDBMemoryDatabaseData db;
  TVDBMemoryTableData t(db, 10);
  TVDBCursor c;
  uint8_t b[8] = {};
  c.RecordBuffer = b;
  // CreateTable was never called on this table, so its managers are not there. Each operation
  // reports a code of its own, which tells which call met the missing manager.
  const std::pair<int32_t, std::function<void()>> cases[] = {
      {10010, [&] { t.InsertRecord(c); }},        {10013, [&] { t.DeleteRecord(c); }},
      {10014, [&] { t.UpdateRecord(c); }},        {10074, [&] { t.SetPhysicalRecNo(c, 1); }},
      {10033, [&] { t.GetPhysicalRecNo(c); }},    {10009, [&] { t.GetPhysicalRecordCount(c); }},
  };
  for (const auto& [code, f] : cases) {
    const EVDBException e = CaughtVDB(f);
    EXPECT_EQ(e.NativeError(), code);
    // The 37 characters end after the first digit of the code. All six codes begin with 1, and the
    // full code is compared on the line above.
    EXPECT_EQ(e.Message().substr(0, 37), u"Nil pointer occured - Native error: 1");
  }
}

// ---- BLOB blocks: never freed while a stored record names them -------------------------------------------

TEST(MemoryTableBlobs, StoredRecordsOwnTheirBlocks) {
  TMemTable t({u"A"}, {}, true);
  const uint32_t h = t.MakeBlob(1);
  t.Insert({1}, h);
  EXPECT_EQ(t.Table->Blobs.StoredReferences(h), 1);
  // A buffer that lets go of the stored value (a cancelled edit) leaves it alone.
  t.Go(0);
  t.Table->FreeBlobData(t.Buffer.data(), t.BlobField());
  EXPECT_EQ(t.BlobHandle(), 0u);
  EXPECT_TRUE(t.Table->Blobs.Contains(h));
  // A refused delete frees nothing.
  t.Go(0);
  // Slot 5 was never filled, yet the buffer still names h from the Go before. The refusal has to
  // come before any block is let go.
  t.Cursor.CurrentRecordID = {5, 0};
  EXPECT_FALSE(t.Table->DeleteRecord(t.Cursor));
  EXPECT_TRUE(t.Table->Blobs.Contains(h));
  // An update to a new value frees the old one only once the new record is stored.
  t.Go(0);
  const uint32_t h2 = t.MakeBlob(2);
  // Fill drops h from the buffer, so from here until the update only the stored record names it.
  t.Fill({1}, h2);
  EXPECT_TRUE(t.Table->Blobs.Contains(h));
  EXPECT_TRUE(t.Table->UpdateRecord(t.Cursor));
  EXPECT_FALSE(t.Table->Blobs.Contains(h));
  EXPECT_EQ(t.Table->Blobs.StoredReferences(h2), 1);
  // An update that keeps the value keeps its block.
  t.Go(0);
  // Old and new record name the same block here; releasing the old value must not take away the
  // block the new one relies on, and the count must end at 1 again.
  EXPECT_TRUE(t.Table->UpdateRecord(t.Cursor));
  EXPECT_EQ(t.Table->Blobs.StoredReferences(h2), 1);
  // Delete frees the stored block.
  EXPECT_TRUE(t.Delete(0));
  EXPECT_EQ(t.Table->Blobs.Count(), 0u);
}

TEST(MemoryTableBlobs, AValueTwoRecordsStoreLivesUntilBothAreGone) {
  TMemTable t({u"A"}, {}, true);
  const uint32_t h = t.MakeBlob(3);
  t.Insert({1}, h);
  t.Insert({2}, h);
  // The buffer still names h from the second insert. Neither the deleted record nor that copy may
  // free the block while slot 1 stores it.
  EXPECT_TRUE(t.Delete(0));
  EXPECT_TRUE(t.Table->Blobs.Contains(h));
  EXPECT_TRUE(t.Delete(1));
  EXPECT_FALSE(t.Table->Blobs.Contains(h));
}

TEST(MemoryTableBlobs, DeleteReleasesAnUnpostedValueOfTheBuffer) {
  TMemTable t({u"A"}, {}, true);
  const uint32_t stored = t.MakeBlob(4);
  t.Insert({1}, stored);
  t.Go(0);
  const uint32_t edited = t.MakeBlob(5);
  t.Fill({1}, edited);
  EXPECT_TRUE(t.Table->DeleteRecord(t.Cursor));
  // One block was named by the stored record and the other only by the buffer; the delete has to
  // release both, since nothing would name either of them afterwards.
  EXPECT_EQ(t.Table->Blobs.Count(), 0u);
  EXPECT_EQ(t.BlobHandle(), 0u);
}

TEST(MemoryTableBlobs, ABufferNamingAnUnknownBlockIsRefusedBeforeAnythingIsStored) {
  TMemTable t({u"A"}, {{u"ByA", {{u"A"}}}}, true);
  // No block has been created in this table, so the handle cannot match one.
  t.Fill({1}, 12345);
  EXPECT_EQ(NativeCodeOf([&] { t.Table->InsertRecord(t.Cursor); }), 10112);
  EXPECT_EQ(t.Table->GetPhysicalRecordCount(t.Cursor), 0);
  t.Insert({1});
  t.Go(0);
  t.Fill({2}, 999);
  EXPECT_EQ(NativeCodeOf([&] { t.Table->UpdateRecord(t.Cursor); }), 10112);
  // Reading the record again replaces the buffer's 2 with the stored value, which shows that the
  // refused update changed nothing.
  t.Go(0);
  EXPECT_EQ(t.Value(0), 1);
}

// ---- Random operation sequences against a model ------------------------------------------------------------

TEST(MemoryTableRandom, MatchesAModel) {
  // The seeds are fixed, so a failing sequence can be repeated; the trace adds the seed to the
  // failure message.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    TMemTable t({u"A", u"B"}, {{u"ByA", {{u"A"}}}}, true);
    // A second cursor keeps its filter over the whole run while the first one changes the table.
    TVDBCursor other;
    other.Session = &t.Session;
    other.TableName = t.Cursor.TableName;
    // This cursor did not take part in CreateTable, so its record layout is set up here, before
    // RecordBufferSize is used to size its buffer.
    t.Table->InitRecordLayout(other);
    t.Table->OpenTable(other);
    std::vector<uint8_t> otherBuffer(size_t(other.RecordBufferSize), 0);
    other.RecordBuffer = otherBuffer.data();
    auto otherFilter = std::make_unique<TVDBStandInExpression>(&t.Fields());
    otherFilter->AddComparison(u"B", coLess, Int(2));
    other.Filter = std::move(otherFilter);
    // Closes the second cursor on every way out of the loop body, including the return inside a
    // failed ASSERT. Being declared last, it runs while the table, the cursor and its buffer still
    // exist.
    struct TClose {
      TVDBTableData& T;
      TVDBCursor& C;
      ~TClose() { T.CloseTable(C); }
    } close{*t.Table, other};
    std::mt19937 rng(seed);
    // The map is sorted by slot, so walking it gives physical order and its last entry is the
    // highest slot in use.
    std::map<int32_t, std::pair<int32_t, int32_t>> model; // slot -> A (unique), B
    int32_t nextA = 0, nextSlot = 0;
    for (int step = 0; step < 300; ++step) {
      // Values 0 to 4 insert, 5 to 7 delete, 8 updates, and 9 empties the table in one case out of
      // twenty and otherwise does nothing. An empty model always inserts, so there is a record to
      // pick in the other branch.
      const uint32_t op = rng() % 10;
      if (op < 5 || model.empty()) {
        // 7919 and 100003 share no factor, so the keys do not repeat within a run, and they wrap
        // out of slot order: step 12 gives 95028, step 13 gives 2944. Unique keys leave one
        // correct index order. With at most 300 steps the product stays far below the int32_t
        // limit.
        const int32_t a = int32_t((nextA++ * 7919) % 100003), b = int32_t(rng() % 5);
        const uint32_t h = rng() % 2 ? t.MakeBlob(rng()) : 0;
        ASSERT_EQ(t.Insert({a, b}, h), nextSlot);
        model[nextSlot] = {a, b};
        nextSlot += 1;
      } else {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        const int32_t s = it->first;
        if (op < 8) {
          ASSERT_TRUE(t.Delete(s));
          model.erase(it);
          // The next insert goes one past the highest slot left. With slots 0, 2 and 5, deleting 2
          // keeps it at 6, while deleting 5 brings it down to 3.
          nextSlot = model.empty() ? 0 : model.rbegin()->first + 1;
        } else if (op < 9) {
          t.Go(s);
          const int32_t a = int32_t((nextA++ * 7919) % 100003);
          // The update gives the record a new key and a new or null BLOB but keeps B, so the model
          // changes only the key, and the slot stays the same.
          t.Fill({a, it->second.second}, rng() % 2 ? t.MakeBlob(rng()) : 0);
          ASSERT_TRUE(t.Table->UpdateRecord(t.Cursor));
          it->second.first = a;
        } else if (rng() % 20 == 0) {
          t.Table->EmptyTable(&t.Cursor);
          model.clear();
          nextSlot = 0;
        }
      }
      // The full comparison runs on every fifteenth step, 20 times per seed. It moves the cursor
      // and overwrites the buffer, which the operations tolerate because they set the position
      // they need.
      if (step % 15 != 0) continue;
      std::vector<int32_t> slots, byA;
      std::vector<std::pair<int32_t, int32_t>> order;
      for (const auto& [s, v] : model) {
        slots.push_back(s);
        // Sorting pairs of key and slot gives the slots in key order; the slot never decides, as
        // the keys are unique.
        order.push_back({v.first, s});
      }
      std::sort(order.begin(), order.end());
      for (const auto& o : order) byA.push_back(o.second);
      t.UseIndex(nullptr);
      ASSERT_EQ(t.Walk(), slots);
      ASSERT_EQ(t.Table->GetPhysicalRecordCount(t.Cursor), int64_t(model.size()));
      ASSERT_EQ(t.Table->GetRecordIndexLimit(0), model.empty() ? 0 : model.rbegin()->first + 1);
      for (size_t n = 0; n < slots.size(); ++n) {
        t.Cursor.CurrentRecordID = {slots[n], 0};
        ASSERT_EQ(t.Table->GetPhysicalRecNo(t.Cursor), int64_t(n + 1));
        t.Table->SetPhysicalRecNo(t.Cursor, int64_t(n + 1));
        ASSERT_EQ(t.Cursor.CurrentRecordID.PageNo, slots[n]);
      }
      t.UseIndex(u"ByA");
      ASSERT_EQ(t.Walk(), byA);
      // Filtered by B through the planner, in both orders.
      std::vector<int32_t> filtered;
      for (const auto& [s, v] : model)
        if (v.second == 2) filtered.push_back(s);
      t.UseIndex(nullptr);
      t.SetFilter().AddComparison(u"B", coEqual, Int(2));
      ASSERT_EQ(t.Walk(), filtered);
      ASSERT_EQ(t.Table->GetRecordCount(t.Cursor), int64_t(filtered.size()));
      t.Cursor.Filter.reset();
      std::vector<int32_t> low, seen;
      for (const auto& [s, v] : model)
        if (v.second < 2) low.push_back(s);
      // This filter was set once, before the first insert, and its bitmap is never reset here, so
      // every change made through the other cursor has to reach it.
      other.AtBeginning = true;
      other.AtEnd = false;
      for (uint8_t r = t.Table->GetRecord(other, grmNext); r == grOK; r = t.Table->GetRecord(other, grmNext))
        seen.push_back(other.CurrentRecordID.PageNo);
      ASSERT_EQ(seen, low);
      ASSERT_EQ(t.Table->GetRecordCount(other), int64_t(low.size()));
      // Each stored record names a live block, and no block outlives every record and buffer.
      size_t named = 0;
      // Each block made above is given to a single record, so the number of records with a handle
      // must equal the number of blocks. A larger count would mean that a delete, update or
      // emptying left a block behind.
      for (int32_t s : slots) {
        t.Go(s);
        if (const uint32_t h = t.BlobHandle()) {
          ASSERT_TRUE(t.Table->Blobs.Contains(h));
          ++named;
        }
      }
      ASSERT_EQ(t.Table->Blobs.Count(), named);
    }
  }
}

// MEMORY index pages are 4,096-byte memory pages: a key keeping 2,100 bytes of a text (2,103 key bytes, where
// 2,035 fit) is refused, as the definition of a table that then stays as it was and as a new index.
TEST(MemoryTable, AnIndexKeyTooLargeForItsPagesIsRefusedAndTheTableStays) {
  TVDBMemoryDatabaseData db;
  TTestSession session;
  session.SessionID = 0;
  db.ConnectSession(session);
  auto defs = [](int32_t keep, TVDBFieldDefs& f, TVDBIndexDefs& x) {
    TVDBFieldDef& d = f.AddFieldDef();
    d.SetName(u"S");
    d.SetDataType(aftString, 3000);
    f.CalculateOffsets();
    TTableFixture::AddIndexDef(x, {u"ByS", {{u"S"}}});
    // The limit is set on the definition after it has been added, as the index specification above
    // names only the column.
    x.GetIndexDef(0).GetIndexColumn(0).MaxIndexedSize = keep;
  };
  TVDBCursor cursor;
  cursor.Session = &session;
  cursor.TableName = u"M";
  TVDBTableData& table = db.GetTableData(cursor.TableName);
  TVDBConstraintDefs c;
  {
    TVDBFieldDefs f;
    TVDBIndexDefs x;
    defs(100, f, x);
    table.CreateTable(&cursor, f, x, c);
  }
  table.OpenTable(cursor);
  std::vector<uint8_t> buffer(size_t(cursor.RecordBufferSize), 0);
  cursor.RecordBuffer = buffer.data();
  std::memcpy(&buffer[size_t(table.FieldManager->FieldDefs.GetDef(0).BufferOffset)], "abc", 3);
  ASSERT_TRUE(table.InsertRecord(cursor));
  {
    TVDBFieldDefs f;
    TVDBIndexDefs x;
    defs(2100, f, x);
    // The table already holds a record and is open, so the key size has to be refused before the
    // old definitions or records are touched.
    EXPECT_EQ(NativeCodeOf([&] { table.CreateTable(&cursor, f, x, c); }), 20174);
  }
  EXPECT_EQ(table.GetPhysicalRecordCount(cursor), 1);
  // A fatal check, because the next line reads the definition at position 0.
  ASSERT_EQ(table.IndexManager->IndexDefs.GetCount(), 1);
  EXPECT_EQ(table.IndexManager->IndexDefs.GetIndexDef(0).GetIndexColumn(0).MaxIndexedSize, 100);
  TVDBIndexDefs more;
  TTableFixture::AddIndexDef(more, {u"ByS2", {{u"S"}}});
  more.GetIndexDef(0).GetIndexColumn(0).MaxIndexedSize = 2100;
  EXPECT_EQ(NativeCodeOf([&] { table.AddIndex(more.GetIndexDef(0), cursor); }), 20174);
  EXPECT_EQ(table.IndexManager->IndexDefs.GetCount(), 1);
  // 900 bytes fit: a new tree has room for four of them in a node.
  more.GetIndexDef(0).GetIndexColumn(0).MaxIndexedSize = 900;
  // With the same three extra bytes a key takes 903, and four of them 3,612 of the page's 4,096.
  // The index is added to a table that already holds a record.
  table.AddIndex(more.GetIndexDef(0), cursor);
  EXPECT_EQ(table.IndexManager->IndexDefs.GetCount(), 2);
  // The cursor is closed while its buffer is still alive and before its session is disconnected.
  table.CloseTable(cursor);
  db.DisconnectSession(session);
}

} // namespace
