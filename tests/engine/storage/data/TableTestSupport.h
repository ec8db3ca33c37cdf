// A table over a record store of the tests' own: records in a vector by slot (record ID {slot, 0}, deleted
// slots stay empty), indexes in the memory page store, a database data that hands out object IDs, and a
// cursor opened on the table with a record buffer of its own.
#pragma once

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/data/VDBExpressionStandIn.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/file/VDBMemoryEnginePages.h"
#include "tests/engine/storage/engine/TestSession.h"

#include <cstring>
#include <optional>
#include <vector>

namespace qzrtest {

// An INTEGER value for comparisons.
struct Int : qzr::TVDBVariant {
  explicit Int(int32_t v) { SetAsInteger(v); }
};

class TVectorRecordManager : public qzr::TVDBBaseRecordManager {
public:
  // The size given here is the length of every image this store copies in or out, so the buffers
  // of insert, update and read must hold at least that many bytes.
  explicit TVectorRecordManager(uint32_t size) { RecordBufferDataSize = size; }

  void EmptyTable(int32_t) override {
    Slots.clear();
    RecordCount = 0;
    ++ChangeCounter;
  }
  // A record goes into a new slot at the end, and emptied slots are not filled again, so physical
  // order is insertion order. With three slots and the second one deleted, the next record gets ID
  // {3, 0}.
  bool InsertRecord(int32_t, const uint8_t* buffer, qzr::TVDBRecordID& id) override {
    Slots.emplace_back(std::vector<uint8_t>(buffer, buffer + RecordBufferDataSize));
    id = {int32_t(Slots.size() - 1), 0};
    ++RecordCount;
    ++ChangeCounter;
    return true;
  }
  // The new image replaces the old one in the same slot, so the ID and the physical position stay.
  // An ID without a live record gives false and leaves ChangeCounter alone.
  bool UpdateRecord(int32_t, const qzr::TVDBRecordID& id, const uint8_t* buffer) override {
    if (!Live(id)) return false;
    Slots[size_t(id.PageNo)]->assign(buffer, buffer + RecordBufferDataSize);
    ++ChangeCounter;
    return true;
  }
  bool DeleteRecord(int32_t, const qzr::TVDBRecordID& id) override {
    if (!Live(id)) return false;
    // Only the content goes. Erasing the slot would shift the later ones and change their record
    // IDs.
    Slots[size_t(id.PageNo)].reset();
    --RecordCount;
    ++ChangeCounter;
    return true;
  }
  // A step works from the flags first and from the record ID only when neither flag is set. The ID
  // need not be live: a step from a deleted record goes on to its neighbour.
  void GetRecord(int32_t, qzr::TVDBNavigationInfo& n) override {
    ++Reads;
    // Reads of the current record still work under FailSteps, and a step that raises has already
    // been counted in Reads.
    if (FailSteps && n.GetRecordMode != qzr::grmCurrent)
      throw qzr::EVDBException::CreateNative(1, u"the store cannot be read");
    auto deliver = [&](int64_t s) {
      n.RecordID = {int32_t(s), 0};
      std::memcpy(n.RecordBuffer, Slots[size_t(s)]->data(), RecordBufferDataSize);
      n.Result = qzr::grOK;
      n.AtBeginning = n.AtEnd = false;
    };
    const int64_t count = int64_t(Slots.size());
    if (n.GetRecordMode == qzr::grmCurrent) {
      if (Live(n.RecordID))
        deliver(n.RecordID.PageNo);
      else
        n.Result = qzr::grError;
      return;
    }
    if (n.GetRecordMode == qzr::grmNext) {
      // With slots 0 and 2 live and 1 empty, a step from ID 0 starts at 1 and delivers 2. The next
      // one starts at 3, which is the count, and reports the end.
      int64_t s = n.AtBeginning ? 0 : (n.AtEnd ? count : int64_t(n.RecordID.PageNo) + 1);
      while (s < count && !Slots[size_t(s)]) ++s;
      if (s < count) return deliver(s);
      // The record ID and the buffer keep the last record here. The flag alone holds the position,
      // so a step back from it starts at the last slot.
      n.Result = qzr::grEOF;
      n.AtEnd = true;
      n.AtBeginning = false;
      return;
    }
    // The minimum brings an ID beyond the last slot back into range: page number 9 with three
    // slots starts at 2. Page number 0 gives -1, which skips the loop and reports the beginning.
    int64_t s = n.AtEnd ? count - 1 : (n.AtBeginning ? -1 : std::min<int64_t>(n.RecordID.PageNo, count) - 1);
    while (s >= 0 && !Slots[size_t(s)]) --s;
    if (s >= 0) return deliver(s);
    n.Result = qzr::grBOF;
    n.AtBeginning = true;
    n.AtEnd = false;
  }
  int CompareRecordIDs(int32_t, const qzr::TVDBRecordID& a, const qzr::TVDBRecordID& b) override {
    return a.PageNo == b.PageNo ? 0 : (a.PageNo < b.PageNo ? -1 : 1);
  }
  // Takes the slot number plus one as the estimate, which is too high after deletions, and caps it
  // at the live count: slot 4 of five slots with two emptied gives 3, not 5. An empty table gives
  // 0.
  int64_t GetApproxRecNo(int32_t, const qzr::TVDBRecordID& id) override {
    return std::clamp<int64_t>(int64_t(id.PageNo) + 1, 0, RecordCount);
  }
  // The range tests come before the slot is read, so an ID that is negative or past the end is
  // simply not live.
  bool Live(const qzr::TVDBRecordID& id) const {
    return id.PageNo >= 0 && size_t(id.PageNo) < Slots.size() && Slots[size_t(id.PageNo)].has_value();
  }

  std::vector<std::optional<std::vector<uint8_t>>> Slots;
  int64_t Reads = 0;
  bool FailSteps = false; // physical steps raise
};

class TTestTableData : public qzr::TVDBTableData {
public:
  TTestTableData(qzr::TVDBDatabaseData& db, const UnicodeString& name) : TVDBTableData(db, name) {
    PageManager = &Pages;
    TemporaryPageManager = &TempPages;
  }
  // Members of this class are destroyed before those of its base, so without these resets the
  // managers would outlive the page stores below.
  ~TTestTableData() override {
    FieldManager.reset();
    IndexManager.reset();
  }

  void CreateRecordManager() override {
    RecordManager = std::make_unique<TVectorRecordManager>(uint32_t(GetRecordBufferSize()));
  }
  // The field definitions must be set before the record manager is made, since it takes its record
  // size from them, and the record manager must exist before the indexes are created. The cursor
  // may be null; then the name and the record layout are left alone.
  void CreateTable(qzr::TVDBCursor* cursor, qzr::TVDBFieldDefs& fields, qzr::TVDBIndexDefs& indexes,
                   qzr::TVDBConstraintDefs& constraints) override {
    if (cursor) SetTableName(cursor->TableName);
    SetFieldDefs(fields);
    SetIndexDefs(indexes);
    SetConstraintDefs(constraints);
    CreateRecordManager();
    if (cursor) InitRecordLayout(*cursor);
    IndexManager->CreateAllIndexes(cursor);
    ApplyChanges(cursor ? cursor->GetSessionID() : -2, false);
  }
  // Counts empty slots too, because a record's index is its slot number: three slots with one
  // deleted still need positions 0 to 2.
  int64_t GetRecordIndexLimit(int32_t) override { return int64_t(Store().Slots.size()); }
  int64_t RecordIDToIndex(const qzr::TVDBRecordID& id) override { return id.PageNo; }
  qzr::TVDBRecordID IndexToRecordID(int64_t n) override { return {int32_t(n), 0}; }
  // Brings the bit of the cursor's current record in line with whether it matches the cursor now.
  // Does nothing while the cursor has no bitmap in use.
  void KeepBitmap(qzr::TVDBCursor& cursor) {
    if (!cursor.RecordBitmap || !cursor.RecordBitmap->InUse) return;
    if (RecordMatchesCursor(cursor))
      cursor.RecordBitmap->SetRecord(cursor.CurrentRecordID);
    else
      cursor.RecordBitmap->ClearRecord(cursor.CurrentRecordID);
  }
  // The store writes the new ID into the cursor first; the bitmap and the index manager are handed
  // only the cursor and depend on it.
  bool InsertRecord(qzr::TVDBCursor& cursor) override {
    if (!RecordManager->InsertRecord(cursor.GetSessionID(), cursor.RecordBuffer, cursor.CurrentRecordID))
      return false;
    KeepBitmap(cursor);
    IndexManager->InsertIndexEntries(cursor);
    cursor.AtBeginning = cursor.AtEnd = false;
    ApplyChanges(cursor.GetSessionID(), false);
    return true;
  }
  // Index entries go first, while the record can still be read from its slot. Afterwards the
  // cursor stands at the beginning, whatever the result.
  bool DeleteRecord(qzr::TVDBCursor& cursor) override {
    IndexManager->DeleteIndexEntries(cursor);
    const bool done = RecordManager->DeleteRecord(cursor.GetSessionID(), cursor.CurrentRecordID);
    if (done && cursor.RecordBitmap && cursor.RecordBitmap->InUse)
      cursor.RecordBitmap->ClearRecord(cursor.CurrentRecordID);
    cursor.AtBeginning = true;
    cursor.AtEnd = false;
    ApplyChanges(cursor.GetSessionID(), false);
    return done;
  }
  // The indexes are called on both sides of the write: first while the slot holds the old image,
  // then when it holds the new one.
  bool UpdateRecord(qzr::TVDBCursor& cursor) override {
    IndexManager->UpdateIndexEntries(cursor, true);
    const bool done = RecordManager->UpdateRecord(cursor.GetSessionID(), cursor.CurrentRecordID, cursor.RecordBuffer);
    IndexManager->UpdateIndexEntries(cursor, false);
    if (done) KeepBitmap(cursor);
    ApplyChanges(cursor.GetSessionID(), false);
    return done;
  }
  // Record numbers count live slots from 1. With slots 0 and 2 live, number 2 drops to 1 at slot
  // 0, passes the empty slot and reaches 0 at slot 2. A number out of range leaves the cursor
  // where it was.
  void SetPhysicalRecNo(qzr::TVDBCursor& cursor, int64_t n) override {
    for (size_t s = 0; s < Store().Slots.size(); ++s)
      if (Store().Slots[s] && --n == 0) {
        cursor.CurrentRecordID = {int32_t(s), 0};
        return;
      }
  }
  int64_t GetPhysicalRecNo(qzr::TVDBCursor& cursor) override {
    int64_t n = 0;
    for (size_t s = 0; s <= size_t(cursor.CurrentRecordID.PageNo) && s < Store().Slots.size(); ++s)
      if (Store().Slots[s]) ++n;
    return n;
  }
  int64_t GetPhysicalRecordCount(qzr::TVDBCursor&) override { return RecordManager->RecordCount; }

  // Usable only once CreateRecordManager has run; the cast holds because that method makes this
  // very type.
  TVectorRecordManager& Store() { return static_cast<TVectorRecordManager&>(*RecordManager); }

  qzr::TVDBMemoryPageManager Pages, TempPages;
};

class TTestDatabaseData : public qzr::TVDBDatabaseData {
public:
  // Every table this database makes is a TTestTableData, which the fixture's cast relies on.
  // Ownership passes to the database.
  qzr::TVDBTableData& CreateTableData(const UnicodeString& name) override {
    return AdoptTableData(std::make_unique<TTestTableData>(*this, name));
  }
  int32_t GetNextObjectID() override { return ++FNext; }

private:
  int32_t FNext = 0;
};

// One integer column of an index: name, descending, case-insensitive.
struct TColumn {
  const char16_t* Name;
  bool Descending = false;
};

struct TIndexSpec {
  const char16_t* Name;
  std::vector<TColumn> Columns;
  bool Unique = false;
  bool Primary = false;
};

// A table of INTEGER fields with indexes, and one cursor open on it.
class TTableFixture {
public:
  TTableFixture(std::vector<const char16_t*> fields, std::vector<TIndexSpec> indexes = {}) {
    Session.SessionID = 0;
    qzr::TVDBFieldDefs f;
    for (const char16_t* name : fields) {
      qzr::TVDBFieldDef& d = f.AddFieldDef();
      d.SetName(name);
      d.SetDataType(qzr::aftInteger, 0);
    }
    f.CalculateOffsets();
    qzr::TVDBIndexDefs x;
    for (const TIndexSpec& wanted : indexes) AddIndexDef(x, wanted);
    qzr::TVDBConstraintDefs c;
    Table = static_cast<TTestTableData*>(&Db.GetTableData(u"T"));
    Cursor.Session = &Session;
    Cursor.TableName.assign(1, u'T'); // one character: gcc 12 warns falsely about assigning a literal here
    Table->CreateTable(&Cursor, f, x, c);
    Table->OpenTable(Cursor);
    // The record size is taken from the cursor only after the table has been created and opened on
    // it.
    Buffer.assign(size_t(Cursor.RecordBufferSize), 0);
    Cursor.RecordBuffer = Buffer.data();
  }
  ~TTableFixture() {
    // The filter was built on the table's field definitions, so it goes before the table is
    // closed.
    Cursor.Filter.reset();
    Table->CloseTable(Cursor);
  }
  static void AddIndexDef(qzr::TVDBIndexDefs& x, const TIndexSpec& wanted) {
    qzr::TVDBIndexDef& d = x.AddIndexDef();
    d.SetName(wanted.Name);
    qzr::TVDBStringList names, orders, cases;
    // The three lists run in parallel: entry i of each describes column i.
    for (const TColumn& c : wanted.Columns) {
      names.push_back(c.Name);
      orders.push_back(c.Descending ? u"DESC" : u"ASC");
      cases.push_back(u"CASE");
    }
    d.SetColumnsFromLists(names, orders, cases);
    d.Unique = wanted.Unique;
    d.Primary = wanted.Primary;
  }
  const qzr::TVDBFieldDefs& Fields() const { return Table->FieldManager->FieldDefs; }
  int32_t IndexID(const char16_t* name) const {
    // A null name gives -1 without a lookup. Any other name must belong to an existing index, as
    // the result is used directly.
    return name ? Table->IndexManager->IndexDefs.FindIndexDef(name)->ObjectID : -1;
  }
  void UseIndex(const char16_t* name) {
    Cursor.IndexID = IndexID(name);
    Cursor.AtBeginning = true;
    Cursor.AtEnd = false;
  }
  // Values by field; nullopt is null.
  std::vector<uint8_t> Record(const std::vector<std::optional<int32_t>>& values) const {
    // Null bits start at byte 0 of the record: a null in field 9 sets bit 1 of byte 1. Fields
    // beyond the given values stay zero and not null.
    std::vector<uint8_t> b(size_t(Cursor.RecordBufferSize), 0);
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i]) {
        std::memcpy(&b[size_t(Fields().GetDef(int32_t(i)).BufferOffset)], &*values[i], 4);
      } else {
        b[i / 8] |= uint8_t(1 << (i % 8));
      }
    }
    return b;
  }
  qzr::TVDBRecordID Insert(const std::vector<std::optional<int32_t>>& values) {
    std::vector<uint8_t> b = Record(values);
    // The local image is gone when this method returns, so the cursor gets its own buffer back.
    // That buffer keeps its old content, although the cursor now stands on the new record.
    uint8_t* saved = Cursor.RecordBuffer;
    Cursor.RecordBuffer = b.data();
    Table->InsertRecord(Cursor);
    Cursor.RecordBuffer = saved;
    return Cursor.CurrentRecordID;
  }
  std::optional<int32_t> Value(int32_t field, const uint8_t* buffer = nullptr) const {
    if (!buffer) buffer = Cursor.RecordBuffer;
    if ((buffer[field / 8] >> (field % 8)) & 1) return std::nullopt;
    int32_t v;
    std::memcpy(&v, buffer + Fields().GetDef(field).BufferOffset, 4);
    return v;
  }
  // A filter over the table's fields, installed on the cursor.
  qzr::TVDBStandInExpression& SetFilter() {
    auto e = std::make_unique<qzr::TVDBStandInExpression>(&Fields());
    // Taken before the move, which empties the pointer but leaves the expression in place. The
    // reference holds until the cursor's filter is replaced or reset.
    auto& ref = *e;
    Cursor.Filter = std::move(e);
    // Bits collected under an earlier filter say nothing about this one.
    Cursor.RecordBitmap->Reset();
    return ref;
  }
  // Every record the cursor shows, walking from the edge.
  std::vector<int32_t> Walk(bool forward = true) {
    std::vector<int32_t> out;
    Cursor.AtBeginning = forward;
    Cursor.AtEnd = !forward;
    const uint8_t mode = forward ? qzr::grmNext : qzr::grmPrior;
    // Collects slot numbers, not field values. Any result other than grOK ends the walk, an error
    // as well as the edge.
    for (uint8_t r = Table->GetRecord(Cursor, mode); r == qzr::grOK; r = Table->GetRecord(Cursor, mode))
      out.push_back(Cursor.CurrentRecordID.PageNo);
    return out;
  }

  // Declared before the cursor and so destroyed after it: the table the cursor worked on lives in
  // here.
  TTestDatabaseData Db;
  TTestSession Session;
  TTestTableData* Table = nullptr; // owned by Db
  qzr::TVDBCursor Cursor;
  std::vector<uint8_t> Buffer;
  std::vector<uint8_t> KeyLow, KeyHigh; // range keys the cursor points at
};

} // namespace qzrtest
