// Disk tables through sessions on real database files: create, fill, reopen read-only and browse as the
// viewer does, then the table lifecycle and damaged table files.
#include "engine/storage/engine/VDBDiskEngineTable.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBTreeKeys.h"
#include "engine/storage/engine/VDBDiskEngineCheck.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/file/VDBDiskEngineFile.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "platform/ByteIO.h"
#include "platform/Files.h"
#include "platform/RetrySettings.h"
#include "tests/engine/storage/cursor/LocalCursorSupport.h"
#include "tests/engine/storage/engine/DiskSessionSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

using namespace qzr;
using namespace qzrtest;

namespace {

constexpr int32_t kID = 0, kParent = 1, kText = 3; // Title (2) stays empty

// A cursor on one table of a session, with a record buffer of its own.
struct TOpenTable {
  TOpenTable(TVDBLocalSession& s, const UnicodeString& name = u"NODE") {
    Table = &dynamic_cast<TVDBDiskTableData&>(s.DatabaseData()->GetTableData(name));
    Cursor.Session = &s;
    Cursor.TableName = name;
  }
  ~TOpenTable() {
    if (!Buffer.empty()) Table->FreeRecordBuffer(Buffer.data());
    try {
      if (Open) Table->CloseTable(Cursor);
    } catch (const EVDBException&) {
      // A value a test wrote and left unposted; the table is closed all the same.
    }
    Table->FreeIfUnused();
  }
  void Opened() {
    Table->OpenTable(Cursor);
    Open = true;
    Buffer.assign(size_t(Cursor.RecordBufferSize), 0);
    Cursor.RecordBuffer = Buffer.data();
  }
  const TVDBFieldDef& Field(int32_t f) const { return Table->FieldManager->FieldDefs.GetDef(f); }
  void SetInt(int32_t f, int32_t v) {
    std::memcpy(&Buffer[size_t(Field(f).BufferOffset)], &v, 4);
    Buffer[size_t(f / 8)] &= uint8_t(~(1 << (f % 8)));
  }
  int32_t Int(int32_t f) const {
    int32_t v;
    std::memcpy(&v, &Buffer[size_t(Field(f).BufferOffset)], 4);
    return v;
  }
  void SetText(const std::string& text) {
    TVDBBlobInfo info{1, int64_t(text.size()), int64_t(text.size())};
    Table->BlobManager()->SetFieldBlobImage(Buffer.data(), kText, reinterpret_cast<const uint8_t*>(text.data()),
                                            info);
    Buffer[size_t(kText / 8)] &= uint8_t(~(1 << (kText % 8)));
  }
  std::string Text() {
    TVDBBlobInfo info;
    const uint8_t* p = Table->BlobManager()->GetFieldBlobImage(Cursor.GetSessionID(), Buffer.data(), kText, info);
    return p ? std::string(reinterpret_cast<const char*>(p), size_t(info.ImageSize)) : std::string();
  }
  bool Insert(int32_t id, int32_t parent, const std::string& text) {
    Table->FreeRecordBuffer(Buffer.data());
    std::fill(Buffer.begin(), Buffer.end(), 0);
    for (int32_t f = 0; f < 4; ++f) Buffer[size_t(f / 8)] |= uint8_t(1 << (f % 8));
    SetInt(kID, id);
    SetInt(kParent, parent);
    if (!text.empty()) SetText(text);
    return Table->InsertRecord(Cursor);
  }
  // IDs of every record the cursor shows, walking from the start; texts too when asked.
  std::vector<int32_t> Walk(std::vector<std::string>* texts = nullptr) {
    std::vector<int32_t> out;
    Cursor.AtBeginning = true;
    Cursor.AtEnd = false;
    while (Table->GetRecord(Cursor, grmNext) == grOK) {
      out.push_back(Int(kID));
      if (texts) texts->push_back(Text());
      Table->FreeRecordBuffer(Buffer.data());
    }
    return out;
  }
  void UseIndex(const char16_t* name) {
    Cursor.IndexID = name ? Table->IndexManager->IndexDefs.FindIndexDef(name)->ObjectID : -1;
  }

  TVDBDiskTableData* Table = nullptr;
  TVDBCursor Cursor;
  std::vector<uint8_t> Buffer;
  bool Open = false;
};

void AddIndex(TVDBIndexDefs& x, const char16_t* name, const char16_t* column, bool unique) {
  TVDBIndexDef& d = x.AddIndexDef();
  d.SetName(name);
  TVDBStringList names{column}, orders{u"ASC"}, cases{u"CASE"};
  d.SetColumnsFromLists(names, orders, cases);
  d.Unique = unique;
}

// NODE as the viewer reads it: ID, ParentID, Title, TXT; indexes ByID and ByParentID.
void CreateNode(TVDBLocalSession& s, const UnicodeString& name = u"NODE", uint8_t textAlgorithm = cmpNone,
                int32_t textBlockSize = VDB_DEFAULT_BLOB_BLOCK_SIZE) {
  TVDBFieldDefs f;
  auto add = [&](const char16_t* n, uint8_t type, int32_t size) {
    TVDBFieldDef& d = f.AddFieldDef();
    d.SetName(n);
    d.SetDataType(type, size);
  };
  add(u"ID", aftInteger, 0);
  add(u"ParentID", aftInteger, 0);
  add(u"Title", aftString, 40);
  add(u"TXT", aftBlob, 0);
  f.EditDef(kText).CompressionAlgorithm = textAlgorithm;
  f.EditDef(kText).CompressionMode = textAlgorithm == cmpNone ? 0 : 5;
  f.EditDef(kText).BlobBlockSize = textBlockSize;
  f.CalculateOffsets();
  TVDBIndexDefs x;
  AddIndex(x, u"ByID", u"ID", true);
  AddIndex(x, u"ByParentID", u"ParentID", false);
  TVDBConstraintDefs c;
  TOpenTable t(s, name);
  t.Table->CreateTable(&t.Cursor, f, x, c);
}

class DiskTable : public ::testing::Test {
protected:
  void SetUp() override {
    Path = Dir.File("kb.qzr");
    CreateDb(Path);
  }
  // The tree: 1 and 2 under the root 0, 3..8 under 1 and 2 by turns, inserted in a scrambled ID order.
  void Fill() {
    auto s = Connected(Path);
    CreateNode(*s);
    TOpenTable t(*s);
    t.Opened();
    for (int32_t id : {5, 1, 8, 3, 2, 7, 4, 6})
      ASSERT_TRUE(t.Insert(id, id <= 2 ? 0 : 1 + id % 2, "note " + std::to_string(id)));
  }
  TempDir Dir;
  std::string Path;
};

TEST_F(DiskTable, RowsReadBackAfterReopenReadOnlyWithoutTouchingTheFile) {
  Fill();
  const TFileState before = StateOf(Path);
  {
    auto s = Connected(Path, {.ReadOnly = true});
    TOpenTable t(*s);
    t.Opened();
    std::vector<std::string> texts;
    EXPECT_EQ(t.Walk(&texts), (std::vector<int32_t>{5, 1, 8, 3, 2, 7, 4, 6}));
    EXPECT_EQ(texts[0], "note 5");
    EXPECT_EQ(texts[7], "note 6");
    EXPECT_EQ(t.Table->GetPhysicalRecordCount(t.Cursor), 8);
    t.UseIndex(u"ByID");
    EXPECT_EQ(t.Walk(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    t.UseIndex(u"ByParentID");
    t.Cursor.FilterCallback = [&t](const uint8_t* b, void*) {
      int32_t v;
      std::memcpy(&v, b + t.Field(kParent).BufferOffset, 4);
      return v == 2;
    };
    t.Cursor.RecordBitmap->Reset();
    EXPECT_EQ(t.Walk(), (std::vector<int32_t>{5, 3, 7})); // equal keys in physical order
  }
  EXPECT_EQ(StateOf(Path), before);
}

TEST_F(DiskTable, CountersAndRecordNumbersSurviveReopen) {
  Fill();
  auto s = Connected(Path);
  TOpenTable t(*s);
  t.Opened();
  auto& records = t.Table->DiskRecords();
  EXPECT_EQ(records.RecordCount, 8);
  EXPECT_EQ(t.Table->SeenChangeCounter(), records.ChangeCounter);
  t.Table->SetPhysicalRecNo(t.Cursor, 4);
  EXPECT_EQ(t.Table->GetPhysicalRecNo(t.Cursor), 4);
  const TVDBRecordID id = t.Cursor.CurrentRecordID;
  EXPECT_EQ(t.Table->IndexToRecordID(t.Table->RecordIDToIndex(id)), id);
  EXPECT_GT(t.Table->GetRecordIndexLimit(0), t.Table->RecordIDToIndex(id));
}

TEST_F(DiskTable, UpdateAndDeleteMoveKeysAndTheCurrentRecord) {
  Fill();
  {
    auto s = Connected(Path);
    TOpenTable t(*s);
    t.Opened();
    t.UseIndex(u"ByID");
    t.Cursor.AtBeginning = true;
    ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK); // ID 1
    std::vector<uint8_t> old = t.Buffer;
    t.Cursor.OldRecordBuffer = old.data();
    t.SetInt(kID, 10);
    ASSERT_TRUE(t.Table->UpdateRecord(t.Cursor));
    t.Cursor.OldRecordBuffer = nullptr;
    EXPECT_EQ(t.Walk(), (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 10}));
    t.UseIndex(nullptr);
    t.Cursor.AtBeginning = true;
    ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK); // physical first: ID 5
    ASSERT_TRUE(t.Table->DeleteRecord(t.Cursor));
    ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmCurrent), grOK);
    EXPECT_EQ(t.Int(kID), 10); // the next record became current
  }
  auto s = Connected(Path, {.ReadOnly = true});
  TOpenTable t(*s);
  t.Opened();
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{10, 8, 3, 2, 7, 4, 6}));
  t.UseIndex(u"ByID");
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{2, 3, 4, 6, 7, 8, 10}));
}

TEST_F(DiskTable, DeletingTheOnlyRecordLeavesTheCursorAtTheBeginning) {
  auto s = Connected(Path);
  CreateNode(*s);
  TOpenTable t(*s);
  t.Opened();
  ASSERT_TRUE(t.Insert(1, 0, "x"));
  ASSERT_TRUE(t.Table->DeleteRecord(t.Cursor));
  EXPECT_TRUE(t.Cursor.AtBeginning);
  EXPECT_EQ(t.Table->GetPhysicalRecordCount(t.Cursor), 0);
  EXPECT_EQ(t.Table->GetRecordIndexLimit(0) >= 1, true);
}

TEST_F(DiskTable, AFailedInsertLeavesNothingForTheNextApply) {
  auto s = Connected(Path);
  CreateNode(*s);
  TOpenTable t(*s);
  t.Opened();
  ASSERT_TRUE(t.Insert(1, 0, "a"));
  // An index whose root is not an index page fails after the BLOB and the record were stored.
  const int32_t byIDIndex = t.Table->IndexManager->IndexDefs.FindIndexDef(u"ByID")->ObjectID;
  auto& byID = t.Table->IndexManager->GetIndex(byIDIndex).GetDefinition()->RootPage;
  const int32_t root = byID;
  int32_t tableID, metadata, mostUpdated, locks;
  DiskOf(*s).FindTable("NODE", tableID, metadata, mostUpdated, locks);
  byID = metadata;
  EXPECT_THROW(t.Insert(2, 0, "b"), EVDBException);
  byID = root;
  EXPECT_EQ(t.Table->DiskRecords().RecordCount, 1);
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{1}));
  ASSERT_TRUE(t.Insert(2, 0, "c"));
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{1, 2}));
  t.UseIndex(u"ByID");
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{1, 2}));
}

TEST_F(DiskTable, EmptyRenameAndDrop) {
  Fill();
  auto s = Connected(Path);
  {
    TOpenTable t(*s);
    t.Table->EmptyTable(&t.Cursor);
  }
  {
    TOpenTable t(*s);
    t.Opened();
    EXPECT_EQ(t.Walk(), std::vector<int32_t>{});
    ASSERT_TRUE(t.Insert(9, 0, "after"));
    t.UseIndex(u"ByID");
    EXPECT_EQ(t.Walk(), std::vector<int32_t>{9});
  }
  {
    TOpenTable t(*s);
    t.Table->RenameTable(u"NOTES", &t.Cursor);
  }
  TVDBStringList names;
  s->DatabaseData()->GetTableNames(names);
  EXPECT_EQ(names, TVDBStringList{u"NOTES"});
  {
    TOpenTable t(*s, u"NOTES");
    t.Opened();
    EXPECT_EQ(t.Walk(), std::vector<int32_t>{9});
  }
  {
    TOpenTable t(*s, u"NOTES");
    t.Table->DeleteTable(&t.Cursor, false);
  }
  s->DatabaseData()->GetTableNames(names);
  EXPECT_TRUE(names.empty());
  // A single user never opened the table's locks file until the drop; its pages went all the same.
  for (const auto& finding : CheckDiskDatabase(*s).Findings) ADD_FAILURE() << finding.Text;
  TOpenTable t(*s, u"NOTES");
  EXPECT_THROW(t.Opened(), EVDBException);
  EXPECT_FALSE(t.Open);
  EXPECT_TRUE(t.Table->OpenCursors.empty());
}

TEST_F(DiskTable, ADuplicateNameLeavesNoPages) {
  auto s = Connected(Path);
  CreateNode(*s);
  s->SetConnected(false);
  const auto size = ReadAll(Path).size();
  s->SetConnected(true);
  EXPECT_THROW(CreateNode(*s), EVDBException);
  s->SetConnected(false);
  EXPECT_EQ(ReadAll(Path).size(), size);
  s->SetConnected(true);
  TOpenTable t(*s);
  t.Opened();
  EXPECT_EQ(t.Walk(), std::vector<int32_t>{});
}

TEST_F(DiskTable, AMostUpdatedFileThatDisagreesWithTheFieldsIsAnEngineError) {
  Fill();
  // The most-updated file claims 4 bytes (stored and uncompressed) where its 4 fields need 44.
  int64_t offset = 0;
  {
    auto s = Connected(Path);
    int32_t tableID, metadata, mostUpdated, locks;
    DiskOf(*s).FindTable("NODE", tableID, metadata, mostUpdated, locks);
    offset = DiskOf(*s).DiskPageManager()->GetPageOffset(mostUpdated) + 40;
  }
  {
    std::fstream f(Path, std::ios::in | std::ios::out | std::ios::binary);
    const char four[4] = {4, 0, 0, 0};
    f.seekp(offset + 1);
    f.write(four, 4);
    f.write(four, 4);
  }
  auto s = Connected(Path);
  TOpenTable t(*s);
  try {
    t.Opened();
    ADD_FAILURE() << "opened";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError(), 20164);
  }
  EXPECT_TRUE(t.Table->OpenCursors.empty());
}

// A repair open lists the record pages anew where the counts disagree, and reads every record through that
// list; the list lies apart from the file, which keeps its bytes (a repair only reads the file it copies),
// and a write through the table is refused before it touches a page.
TEST_F(DiskTable, RepairOpenRebuildsADisagreeingRecordCountApartFromTheFile) {
  Fill();
  {
    auto s = Connected(Path);
    TOpenTable t(*s);
    t.Opened();
    t.Table->DiskRecords().RecordCount = 3;
    t.Table->SaveTableHeader(0);
    t.Table->ApplyChanges(0, false);
  }
  {
    auto s = Connected(Path);
    TOpenTable t(*s);
    t.Opened();
    EXPECT_EQ(t.Table->DiskRecords().RecordCount, 3);
    EXPECT_THROW(t.Table->CheckRecordCount(t.Cursor), EVDBException);
  }
  const std::vector<unsigned char> bytes = ReadAll(Path);
  {
    auto s = Connected(Path);
    TOpenTable t(*s);
    t.Cursor.RepairTable = true;
    t.Opened();
    EXPECT_EQ(t.Table->DiskRecords().RecordCount, 8);
    EXPECT_EQ(t.Table->GetPhysicalRecordCount(t.Cursor), 8);
    std::vector<int32_t> ids = t.Walk();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(NativeCodeOf([&] { t.Insert(9, 0, ""); }), 20324);
    EXPECT_EQ(NativeCodeOf([&] { t.Table->SaveTableHeader(t.Cursor.GetSessionID()); }), 20324);
  }
  EXPECT_EQ(ReadAll(Path), bytes);
  auto s = Connected(Path);
  TOpenTable t(*s);
  t.Opened();
  EXPECT_EQ(t.Table->DiskRecords().RecordCount, 3);
}

} // namespace

namespace {

TEST_F(DiskTable, ARefusedTableLockTakesTheCursorOutOfTheList) {
  {
    auto s = Connected(Path, {.MultiUser = true});
    CreateNode(*s);
  }
  TOtherProcess other([&] {
    LeaveParentsDatabases();
    auto* s = Connected(Path, {.MultiUser = true}).release(); // kept until the child ends
    auto* t = new TOpenTable(*s);
    t->Cursor.Exclusive = true;
    t->Opened();
    return 'W';
  });
  ASSERT_EQ(other.Answer(), 'W');
  auto s = Connected(Path, {.MultiUser = true});
  TOpenTable t(*s);
  try {
    t.Opened();
    ADD_FAILURE() << "opened beside an exclusive user";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError(), 20209);
  }
  EXPECT_TRUE(t.Table->OpenCursors.empty());
  other.Stop();
  t.Opened();
  EXPECT_EQ(t.Table->OpenCursors.size(), 1u);
}

} // namespace

namespace {

TEST_F(DiskTable, ASingleUserTableHasNoLocksAndAnEmptyOneAnIndexLimitOfOne) {
  auto s = Connected(Path);
  CreateNode(*s);
  TOpenTable t(*s);
  t.Opened();
  const TVDBRecordID id{1, 0};
  EXPECT_TRUE(t.Table->LockTable(0, 6, 1, 1, false));
  EXPECT_TRUE(t.Table->UnlockTable(0, 6, false));
  EXPECT_TRUE(t.Table->LockRecord(0, id, 1, 1));
  EXPECT_TRUE(t.Table->IsRecordFree(1, id));
  EXPECT_TRUE(t.Table->UnlockRecord(0, id));
  EXPECT_EQ(t.Table->GetRecordIndexLimit(0), 1);
}

// In a child process: the tables-area lock byte of the file, held until the child exits.
char HoldTablesArea(const std::string& path) {
  LeaveParentsDatabases();
  auto* f = new TVDBDatabaseFile; // kept open, with its lock, until the child exits
  f->OpenFile(Utf8ToUtf16(path), vdbfaReadWrite, vdbfsShareReadWrite);
  return f->LockByte(1, 356 + 3) ? 'L' : 'F';
}

// A single user's cursor that joins a table already loaded takes no file lock: it opens while another
// process holds the tables area, which still keeps out a cursor that must load the table, and any cursor
// of a multi-user session.
TEST_F(DiskTable, ASingleUserJoinsALoadedTableWhileAnotherProcessHoldsTheTablesArea) {
  Fill();
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single user");
    auto s = Connected(Path, {.ReadOnly = true, .MultiUser = multiUser});
    TOpenTable first(*s);
    first.Opened();
    TOtherProcess holder([&] { return HoldTablesArea(Path); });
    ASSERT_EQ(holder.Answer(), 'L');
    TRetrySettingsScope fast(FastRetrySettings());
    {
      TOpenTable second(*s);
      if (multiUser) {
        EXPECT_EQ(NativeCodeOf([&] { second.Opened(); }), 20210);
      } else {
        second.Opened();
        EXPECT_EQ(second.Walk(), first.Walk());
      }
    }
    holder.Stop();
  }
  // Nothing open: the table must be loaded, under the lock.
  auto s = Connected(Path, {.ReadOnly = true});
  TOtherProcess holder([&] { return HoldTablesArea(Path); });
  ASSERT_EQ(holder.Answer(), 'L');
  TRetrySettingsScope fast(FastRetrySettings());
  TOpenTable t(*s);
  EXPECT_EQ(NativeCodeOf([&] { t.Opened(); }), 20210);
  EXPECT_TRUE(t.Table->OpenCursors.empty());
}

// A single user who may write holds every session slot, so no other process can change the directory: loading
// a table takes no file lock, and a reader that holds the tables area does not keep it waiting.
TEST_F(DiskTable, ASingleUserWhoMayWriteLoadsATableWhileAnotherProcessHoldsTheTablesArea) {
  Fill();
  auto s = Connected(Path);
  TOtherProcess holder([&] { return HoldTablesArea(Path); });
  ASSERT_EQ(holder.Answer(), 'L');
  TRetrySettingsScope fast(FastRetrySettings());
  TOpenTable t(*s);
  t.Opened();
  EXPECT_EQ(t.Walk().size(), 8u);
  holder.Stop();
}

// A temporary index lives only in this process: it takes no identifier from the file, and its identifier is
// never one of the table's stored indexes, made before or after it.
TEST_F(DiskTable, ATemporaryIndexTakesNoObjectIdentifierFromTheFile) {
  Fill();
  auto s = Connected(Path);
  auto& disk = dynamic_cast<TVDBDiskDatabaseData&>(*s->DatabaseData());
  TOpenTable t(*s);
  t.Opened();
  const int32_t before = disk.GetNextObjectID();
  bool created = false;
  const UnicodeString name = t.Table->CreateTemporaryIndex(t.Cursor, {u"ID"}, {u"DESC"}, {u"CASE"}, created);
  ASSERT_TRUE(created);
  EXPECT_EQ(disk.GetNextObjectID(), before + 1);
  t.UseIndex(name.c_str());
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  TVDBIndexDef stored;
  stored.SetName(u"ByIDToo");
  stored.SetColumnsFromLists({u"ID"}, {u"ASC"}, {u"CASE"});
  t.Table->AddIndex(stored, t.Cursor);
  std::vector<int32_t> ids;
  const TVDBIndexDefs& defs = t.Table->IndexManager->IndexDefs;
  for (int32_t i = 0; i < defs.GetCount(); ++i) ids.push_back(defs.GetIndexDef(i).ObjectID);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  t.UseIndex(name.c_str());
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  t.UseIndex(u"ByIDToo");
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(DiskTable, TheMostUpdatedFileHoldsTwelvePlusEightBytesPerField) {
  Fill();
  auto s = Connected(Path);
  int32_t tableID, metadata, mostUpdated, locks;
  DiskOf(*s).FindTable("NODE", tableID, metadata, mostUpdated, locks);
  const int64_t offset = DiskOf(*s).DiskPageManager()->GetPageOffset(mostUpdated) + 40;
  s->SetConnected(false);
  const std::vector<unsigned char> bytes = ReadAll(Path);
  auto i32 = [&](int64_t at) {
    int32_t v;
    std::memcpy(&v, &bytes[size_t(at)], 4);
    return v;
  };
  EXPECT_EQ(i32(offset + 1), 12 + 8 * 4); // stored size
  EXPECT_EQ(i32(offset + 5), 12 + 8 * 4); // uncompressed size
  EXPECT_EQ(i32(offset + 10), 4);         // the field count leads the content
  EXPECT_EQ(i32(offset + 10 + 4 + 32 + 4), 8); // the record count follows the change counter
}

} // namespace

// ---- BLOB values through the table's streams ----------------------------------------------------------------

namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = uint8_t(i % 7 == 0 ? seed >> 24 : 'a' + i % 13); // compressible, not trivially
  }
  return v;
}

std::vector<uint8_t> ReadStream(TStream& s) {
  std::vector<uint8_t> v(size_t(s.GetSize()));
  s.SetPosition(0);
  if (!v.empty()) s.ReadBuffer(v.data(), int64_t(v.size()));
  return v;
}

// Writes the value into TXT of the cursor's buffer as a cursor's writer stream does.
void WriteText(TOpenTable& t, const std::vector<uint8_t>& value, uint8_t mode = bomWrite) {
  std::unique_ptr<TVDBLocalBLOBStream> w = t.Table->OpenBlob(t.Cursor, true, mode, kText);
  if (mode == bomReadWrite) w->SetSize(0);
  if (!value.empty()) w->WriteBuffer(value.data(), int64_t(value.size()));
  w->SetModified(true);
  t.Table->CloseBlob(t.Cursor, kText, *w);
}

std::vector<uint8_t> ReadText(TOpenTable& t, uint8_t mode = bomRead) {
  std::unique_ptr<TVDBLocalBLOBStream> r = t.Table->OpenBlob(t.Cursor, false, mode, kText);
  return ReadStream(*r);
}

void NewRow(TOpenTable& t, int32_t id) {
  t.Table->FreeRecordBuffer(t.Buffer.data());
  std::fill(t.Buffer.begin(), t.Buffer.end(), 0);
  for (int32_t f = 0; f < 4; ++f) TVDBCursor::SetNullBit(t.Buffer.data(), f, true);
  t.SetInt(kID, id);
  t.SetInt(kParent, 0);
}

// A new NODE with TXT compressed, open on a cursor whose buffer holds a new row with ID 1.
class DiskTableBlobs : public DiskTable {
protected:
  void SetUp() override {
    DiskTable::SetUp();
    Session = Connected(Path);
    CreateNode(*Session, u"NODE", cmpZLIB);
    Table = std::make_unique<TOpenTable>(*Session);
    Table->Opened();
    NewRow(*Table, 1);
  }
  void TearDown() override {
    Table.reset();
    Session.reset();
  }
  // Inserts the row with the value in TXT.
  void InsertWithText(const std::vector<uint8_t>& value) {
    WriteText(*Table, value);
    ASSERT_TRUE(Table->Table->InsertRecord(Table->Cursor));
  }
  std::unique_ptr<TVDBLocalSession> Session;
  std::unique_ptr<TOpenTable> Table;
};

} // namespace

TEST_F(DiskTable, BlobStreamsWriteAndReadValuesOfEverySizeAcrossReopen) {
  // Empty, one block, a small image near the page size, several blocks spanning many pages.
  const std::vector<size_t> sizes = {0, 1, 3000, 4100, 70000, 300000};
  {
    auto s = Connected(Path);
    CreateNode(*s, u"NODE", cmpZLIB, 16384);
    TOpenTable t(*s);
    t.Opened();
    for (size_t i = 0; i < sizes.size(); ++i) {
      NewRow(t, int32_t(i + 1));
      WriteText(t, Pattern(sizes[i], uint32_t(i)));
      EXPECT_EQ(ReadText(t), Pattern(sizes[i], uint32_t(i))) << "before the insert, " << sizes[i];
      ASSERT_TRUE(t.Table->InsertRecord(t.Cursor));
    }
  }
  const TFileState before = StateOf(Path);
  {
    auto s = Connected(Path, {.ReadOnly = true});
    TOpenTable t(*s);
    t.Opened();
    t.UseIndex(u"ByID");
    t.Cursor.AtBeginning = true;
    for (size_t i = 0; i < sizes.size(); ++i) {
      ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK);
      EXPECT_EQ(ReadText(t), Pattern(sizes[i], uint32_t(i))) << sizes[i];
      EXPECT_EQ(ReadText(t, bomReadWrite), Pattern(sizes[i], uint32_t(i))) << sizes[i];
      t.Table->FreeRecordBuffer(t.Buffer.data());
    }
    EXPECT_EQ(t.Table->BlobManager()->CacheCount(), 0u);
  }
  EXPECT_EQ(StateOf(Path), before);
}

TEST_F(DiskTableBlobs, AWriterStartsEmptyAndReplacesTheValueOnlyWhenPosted) {
  TOpenTable& t = *Table;
  TVDBLocalSession* s = Session.get();
  InsertWithText(Pattern(5000, 1));
  t.Table->FreeRecordBuffer(t.Buffer.data());
  t.Cursor.AtBeginning = true;
  ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK);
  {
    std::unique_ptr<TVDBLocalBLOBStream> w = t.Table->OpenBlob(t.Cursor, false, bomWrite, kText);
    EXPECT_EQ(w->GetSize(), 0); // bomWrite: the value starts empty, whatever the field holds
    w->WriteBuffer("new", 3);
    w->SetModified(true);
    t.Table->CloseBlob(t.Cursor, kText, *w);
  }
  EXPECT_EQ(ReadText(t), (std::vector<uint8_t>{'n', 'e', 'w'}));
  // Not posted: the stored record still names the old value.
  {
    TOpenTable other(*s);
    other.Opened();
    other.Cursor.AtBeginning = true;
    ASSERT_EQ(other.Table->GetRecord(other.Cursor, grmNext), grOK);
    EXPECT_EQ(ReadText(other), Pattern(5000, 1));
  }
  std::vector<uint8_t> old = t.Buffer;
  t.Cursor.OldRecordBuffer = old.data();
  ASSERT_TRUE(t.Table->UpdateRecord(t.Cursor));
  t.Cursor.OldRecordBuffer = nullptr;
  t.Table->FreeRecordBuffer(t.Buffer.data());
  t.Cursor.AtBeginning = true;
  ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK);
  EXPECT_EQ(ReadText(t), (std::vector<uint8_t>{'n', 'e', 'w'}));
  // A stream that was not modified stores nothing, even a writer.
  {
    std::unique_ptr<TVDBLocalBLOBStream> w = t.Table->OpenBlob(t.Cursor, false, bomWrite, kText);
    t.Table->CloseBlob(t.Cursor, kText, *w);
  }
  EXPECT_EQ(ReadText(t), (std::vector<uint8_t>{'n', 'e', 'w'}));
}

// A value cleared to null gives its pages back, and deleting the record afterwards leaves none in use;
// a new record copied from one with a value names no image once its field is null.
TEST_F(DiskTableBlobs, AValueClearedToNullGivesUpItsPages) {
  // Pages marked in use in the first free-space page (page 0, unenciphered, 4,096 bytes a page).
  auto usedPages = [this] {
    const std::vector<unsigned char> f = ReadAll(Path);
    int used = 0;
    for (size_t i = 380 + 40; i < 380 + 4096 && i < f.size(); ++i) used += std::popcount(f[i]);
    return used;
  };
  TOpenTable& t = *Table;
  std::vector<uint8_t> value(20 * 1024);
  std::mt19937 rng(3);
  for (uint8_t& b : value) b = uint8_t(rng()); // beyond compression: five pages of its own and more
  InsertWithText(value);
  const int withValue = usedPages();
  t.Table->FreeRecordBuffer(t.Buffer.data());
  t.Cursor.AtBeginning = true;
  ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK);

  // A copy of the record inserted with the field null stores no reference to the other's image.
  std::vector<uint8_t> copy = t.Buffer;
  std::vector<uint8_t> saved = t.Buffer;
  TVDBCursor::SetNullBit(copy.data(), kText, true);
  t.Buffer = copy;
  t.Cursor.RecordBuffer = t.Buffer.data();
  t.SetInt(kID, 2);
  ASSERT_TRUE(t.Table->InsertRecord(t.Cursor));
  t.Buffer = saved;
  t.Cursor.RecordBuffer = t.Buffer.data();
  t.Cursor.AtBeginning = true;
  ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK);
  ASSERT_EQ(t.Int(kID), 1);

  std::vector<uint8_t> old = t.Buffer;
  t.Cursor.OldRecordBuffer = old.data();
  TVDBCursor::SetNullBit(t.Buffer.data(), kText, true);
  ASSERT_TRUE(t.Table->UpdateRecord(t.Cursor));
  t.Cursor.OldRecordBuffer = nullptr;
  EXPECT_LE(usedPages(), withValue - 5);
  ASSERT_TRUE(t.Table->DeleteRecord(t.Cursor));
  EXPECT_LE(usedPages(), withValue - 5);
  // The copy's record still reads, null, and its delete frees nothing of another record's.
  t.Cursor.AtBeginning = true;
  ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK);
  EXPECT_EQ(t.Int(kID), 2);
  EXPECT_TRUE(ReadText(t).empty());
  ASSERT_TRUE(t.Table->DeleteRecord(t.Cursor));
}

TEST_F(DiskTableBlobs, ANullFieldOrNoBufferGivesAnEmptyStreamInEveryMode) {
  TOpenTable& t = *Table;
  for (uint8_t mode : {bomWrite, bomRead, bomReadWrite}) {
    EXPECT_EQ(t.Table->OpenBlob(t.Cursor, false, mode, kText)->GetSize(), 0) << int(mode);
    uint8_t* buffer = t.Cursor.RecordBuffer;
    t.Cursor.RecordBuffer = nullptr;
    EXPECT_EQ(t.Table->OpenBlob(t.Cursor, false, mode, kText)->GetSize(), 0) << int(mode);
    t.Cursor.RecordBuffer = buffer;
  }
  // Writing an empty value leaves the field null.
  WriteText(t, {});
  EXPECT_NE(t.Buffer[kText / 8] & (1 << (kText % 8)), 0);
}

TEST_F(DiskTableBlobs, BlobImagesCopyBetweenRecordsWithoutDecompressing) {
  TOpenTable& t = *Table;
  InsertWithText(Pattern(9000, 4));
  TVDBMemBlock image;
  TVDBBlobInfo info;
  t.Table->GetBlobData(t.Cursor, kText, image, info, t.Buffer.data());
  EXPECT_EQ(info.UncompressedSize, 9000);
  EXPECT_LT(info.ImageSize, 9000); // the compressed image, not the value
  EXPECT_GT(info.BlockCount, 0);
  std::vector<uint8_t> second(t.Buffer.size(), 0);
  second[0] = 0xFF;
  t.Table->SetBlobData(t.Cursor, kText, image.Data(), info, second.data());
  EXPECT_EQ(second[kText / 8] & (1 << (kText % 8)), 0);
  t.Table->FreeBlobBuffer(kText, t.Buffer.data(), image);
  EXPECT_EQ(image.Data(), nullptr);
  t.Table->FreeRecordBuffer(t.Buffer.data());
  std::copy(second.begin(), second.end(), t.Buffer.begin());
  t.SetInt(kID, 2);
  t.SetInt(kParent, 0);
  ASSERT_TRUE(t.Table->InsertRecord(t.Cursor));
  t.Table->FreeRecordBuffer(t.Buffer.data());
  t.UseIndex(u"ByID");
  t.Cursor.AtEnd = true;
  t.Cursor.AtBeginning = false;
  ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmPrior), grOK);
  EXPECT_EQ(t.Int(kID), 2);
  EXPECT_EQ(ReadText(t), Pattern(9000, 4));
  // A null field hands out no image.
  NewRow(t, 3);
  t.Table->GetBlobData(t.Cursor, kText, image, info, t.Buffer.data());
  EXPECT_EQ(image.Data(), nullptr);
  EXPECT_EQ(info, TVDBBlobInfo{});
}

TEST_F(DiskTableBlobs, OpenBlobRefusesAFieldWithoutBlockSize) {
  TOpenTable& t = *Table;
  // Creating such a table is refused; a definition loaded from a damaged file may still say so.
  int32_t& blockSize = t.Table->FieldManager->FieldDefs.EditDef(kText).BlobBlockSize;
  const int32_t kept = blockSize;
  blockSize = 0;
  EXPECT_EQ(NativeCodeOf([&] { t.Table->OpenBlob(t.Cursor, false, bomRead, kText); }), 20149);
  blockSize = kept;
  EXPECT_EQ(t.Table->BlobManager()->CacheCount(), 0u);
}

TEST_F(DiskTableBlobs, AReaderHoldsNoCacheItemAndADamagedBlockFailsItAsItFailsAWriter) {
  TOpenTable& t = *Table;
  // Row 1: one block inside one small-BLOB page; row 2: an image over several pages, its first block
  // running from the first page onto the second.
  const std::vector<uint8_t> small = Pattern(3000, 5), large = Pattern(150000, 6);
  InsertWithText(small);
  NewRow(t, 2);
  InsertWithText(large);
  const int32_t session = t.Cursor.GetSessionID();
  TVDBPageManager& pages = *t.Table->PageManager;
  const auto go = [&](int32_t id) {
    t.Table->FreeRecordBuffer(t.Buffer.data());
    t.Cursor.AtBeginning = true;
    while (t.Table->GetRecord(t.Cursor, grmNext) == grOK)
      if (t.Int(kID) == id) return;
    FAIL() << "no row " << id;
  };
  // The page bytes as a damaged file would give them: changed in the cache, where every reader finds them.
  const auto damage = [&](int32_t pageNo, size_t at) {
    TVDBPageRef page(pages, GetTypedPage(pages, session, pageNo, ptTableBlob));
    page->Data()[at] ^= 0x5A;
  };
  for (int32_t id : {1, 2}) {
    SCOPED_TRACE(id);
    go(id);
    {
      std::unique_ptr<TVDBLocalBLOBStream> r = t.Table->OpenBlob(t.Cursor, false, bomRead, kText);
      EXPECT_EQ(t.Table->BlobManager()->CacheCount(), 0u);
      EXPECT_EQ(ReadStream(*r), id == 1 ? small : large);
    }
    const TVDBBlobReference ref = TVDBDiskBlobManager::GetReference(t.Buffer.data(), t.Field(kText));
    if (id == 1) {
      TVDBPageRef page(pages, GetTypedPage(pages, session, ref.PageNo, ptTableBlob));
      TVDBBlobCacheItem sizes;
      const std::span<const uint8_t> image = TVDBSmallBlobPage(page.Get()).EntryImage(ref, sizes);
      const size_t at = size_t(image.data() - page->Data()) + 200; // inside the block's deflate data
      page.Release();
      damage(ref.PageNo, at);
    } else {
      const std::vector<int32_t> onPages = t.Table->BlobManager()->LargeBlobPages(session, ref.PageNo);
      ASSERT_GE(onPages.size(), 3u);
      damage(onPages[1], 100);
    }
    std::unique_ptr<TVDBLocalBLOBStream> r = t.Table->OpenBlob(t.Cursor, false, bomRead, kText);
    const EVDBException byReader = CaughtVDB([&] { ReadStream(*r); });
    r.reset();
    EXPECT_EQ(t.Table->BlobManager()->CacheCount(), 0u);
    std::unique_ptr<TVDBLocalBLOBStream> w = t.Table->OpenBlob(t.Cursor, false, bomReadWrite, kText);
    const EVDBException byWriter = CaughtVDB([&] { ReadStream(*w); });
    w.reset();
    EXPECT_TRUE(byReader.NativeError() >= 10087 && byReader.NativeError() <= 10089) << byReader.NativeError();
    EXPECT_EQ(byReader.NativeError(), byWriter.NativeError());
    EXPECT_EQ(byReader.Message(), byWriter.Message());
  }
  t.Table->FreeRecordBuffer(t.Buffer.data());
  EXPECT_EQ(t.Table->BlobManager()->CacheCount(), 0u);
}

TEST_F(DiskTableBlobs, AValueWithANegativeSizeIsRefusedAndItsCacheItemFreed) {
  TOpenTable& t = *Table;
  const uint8_t junk[4] = {1, 2, 3, 4};
  t.Table->SetBlobData(t.Cursor, kText, junk, TVDBBlobInfo{1, -5, 4}, t.Buffer.data());
  ASSERT_EQ(t.Table->BlobManager()->CacheCount(), 1u);
  EXPECT_EQ(NativeCodeOf([&] { t.Table->OpenBlob(t.Cursor, false, bomRead, kText); }), 20248);
  EXPECT_EQ(t.Table->BlobManager()->CacheCount(), 0u);
  // A damaged image (here four bytes that are no block) fails too and leaves nothing either.
  t.Table->SetBlobData(t.Cursor, kText, junk, TVDBBlobInfo{1, 4, 4}, t.Buffer.data());
  EXPECT_NE(NativeCodeOf([&] { t.Table->OpenBlob(t.Cursor, false, bomRead, kText); }), 0);
  EXPECT_EQ(t.Table->BlobManager()->CacheCount(), 0u);
}

// A cursor's readers of a disk table: each value read whole through the cursor's own streams (in two parts,
// so that the first keeps a block), by ID; the cursor keeps a closed reader as its spare for the next one.
namespace {

struct TCursorReader {
  TCursorReader(TVDBLocalSession& s, const UnicodeString& name) { OpenCursorOn(Cursor, s, name, false, Buffer); }
  ~TCursorReader() { Cursor.CloseTable(); }
  int32_t ID() const {
    int32_t v;
    std::memcpy(&v, Buffer.data() + Cursor.FieldDefs.GetDef(kID).BufferOffset, 4);
    return v;
  }
  // The TXT of the record with the ID, through a stream of the cursor, closed again.
  std::vector<uint8_t> Text(int32_t id) {
    Cursor.AtBeginning = true;
    while (Cursor.GetRecord(grmNext) == grOK)
      if (ID() == id) return Read();
    ADD_FAILURE() << "no row " << id;
    return {};
  }
  std::vector<uint8_t> Read() {
    TVDBStream* r = Cursor.OpenBlob(false, false, kText, bomRead, true);
    std::vector<uint8_t> v = ReadParts(*r);
    Cursor.CloseBlob(kText);
    return v;
  }
  static std::vector<uint8_t> ReadParts(TStream& r) {
    std::vector<uint8_t> v(size_t(r.GetSize()));
    const int64_t head = std::min<int64_t>(int64_t(v.size()), 7);
    if (head > 0) r.ReadBuffer(v.data(), head);
    if (int64_t(v.size()) > head) r.ReadBuffer(v.data() + head, int64_t(v.size()) - head);
    return v;
  }
  TVDBLocalCursor Cursor;
  std::vector<uint8_t> Buffer;
};

} // namespace

TEST_F(DiskTableBlobs, ACursorsSpareReaderReadsValuesOfEverySizeAroundTheSmallImageLimit) {
  // Plain values are their own images: their sizes fall on either side of the small-image limit n + 24 < D.
  // The compressed ones bring a block the spare keeps from a partial read, which the next value must not see.
  CreateNode(*Session, u"PLAIN", cmpNone);
  const int32_t d = Table->Table->PageManager->PageDataSize();
  struct TCase {
    const char16_t* Table;
    size_t Size;
  };
  const std::vector<TCase> cases = {
      {u"PLAIN", 10},         {u"PLAIN", size_t(d - 25)}, {u"PLAIN", size_t(d - 24)}, {u"PLAIN", size_t(d - 23)},
      {u"PLAIN", 3},          {u"PLAIN", 40000},          {u"PLAIN", size_t(d - 25)}, {u"NODE", 3000},
      {u"NODE", 120000},      {u"NODE", 5},               {u"NODE", 40000},           {u"NODE", 3001}};
  {
    TOpenTable plain(*Session, u"PLAIN");
    plain.Opened();
    for (size_t i = 0; i < cases.size(); ++i) {
      TOpenTable& t = std::u16string_view(cases[i].Table) == u"NODE" ? *Table : plain;
      NewRow(t, int32_t(i + 1));
      WriteText(t, Pattern(cases[i].Size, uint32_t(i)));
      ASSERT_TRUE(t.Table->InsertRecord(t.Cursor));
    }
  }
  for (const char16_t* name : {u"PLAIN", u"NODE"}) {
    TCursorReader reader(*Session, name);
    for (int round = 0; round < 2; ++round)
      for (size_t i = 0; i < cases.size(); ++i) {
        if (std::u16string_view(cases[i].Table) != name) continue;
        SCOPED_TRACE(testing::Message() << "size " << cases[i].Size << ", round " << round);
        EXPECT_EQ(reader.Text(int32_t(i + 1)), Pattern(cases[i].Size, uint32_t(i)));
        EXPECT_NE(reader.Cursor.SpareBlobReader, nullptr);
        EXPECT_EQ(Table->Table->BlobManager()->CacheCount(), 0u);
      }
  }
}

TEST_F(DiskTableBlobs, ReadersOpenSideBySideOnOneCursorEachReadTheirValue) {
  InsertWithText(Pattern(3000, 1));
  NewRow(*Table, 2);
  InsertWithText(Pattern(9000, 2));
  TCursorReader reader(*Session, u"NODE");
  EXPECT_EQ(reader.Text(1), Pattern(3000, 1)); // leaves a spare
  ASSERT_NE(reader.Cursor.SpareBlobReader, nullptr);
  TVDBLocalCursor& c = reader.Cursor;
  TVDBStream* first = c.OpenBlob(false, false, kText, bomRead, true); // takes the spare
  EXPECT_EQ(c.SpareBlobReader, nullptr);
  TVDBStream* second = c.OpenBlob(false, false, kText, bomRead, true); // a new one beside it
  ASSERT_NE(first, second);
  uint8_t head[5];
  first->ReadBuffer(head, 5);
  EXPECT_EQ(TCursorReader::ReadParts(*second), Pattern(3000, 1));
  std::vector<uint8_t> rest(2995);
  first->ReadBuffer(rest.data(), int64_t(rest.size()));
  rest.insert(rest.begin(), head, head + 5);
  EXPECT_EQ(rest, Pattern(3000, 1));
  c.CloseBlob(kText); // closes both; one stays as the spare
  EXPECT_TRUE(c.BlobStreams.empty());
  EXPECT_NE(c.SpareBlobReader, nullptr);
  EXPECT_EQ(reader.Text(2), Pattern(9000, 2));
  EXPECT_EQ(reader.Text(1), Pattern(3000, 1));
}

TEST_F(DiskTableBlobs, ASpareReaderFailsOnADamagedValueAsANewOneDoesAndServesTheNextValue) {
  InsertWithText(Pattern(3000, 1));
  NewRow(*Table, 2);
  InsertWithText(Pattern(3000, 2));
  TOpenTable& t = *Table;
  const int32_t session = t.Cursor.GetSessionID();
  TVDBPageManager& pages = *t.Table->PageManager;
  TCursorReader reader(*Session, u"NODE");
  // The first value's deflate data damaged in the cache, where every reader finds it.
  reader.Text(1);
  const TVDBBlobReference ref = TVDBDiskBlobManager::GetReference(reader.Buffer.data(), t.Field(kText));
  {
    TVDBPageRef page(pages, GetTypedPage(pages, session, ref.PageNo, ptTableBlob));
    TVDBBlobCacheItem sizes;
    const std::span<const uint8_t> image = TVDBSmallBlobPage(page.Get()).EntryImage(ref, sizes);
    page->Data()[size_t(image.data() - page->Data()) + 200] ^= 0x5A;
  }
  std::vector<int32_t> codes;
  for (bool spare : {false, true, true}) {
    SCOPED_TRACE(spare);
    if (!spare) reader.Cursor.SpareBlobReader.reset();
    EXPECT_EQ(reader.Cursor.SpareBlobReader != nullptr, spare);
    codes.push_back(NativeCodeOf([&] { reader.Text(1); }));
    reader.Cursor.CloseBlob(kText);
    EXPECT_EQ(reader.Text(2), Pattern(3000, 2));
  }
  EXPECT_TRUE(codes[0] >= 10087 && codes[0] <= 10089) << codes[0];
  EXPECT_EQ(codes, std::vector<int32_t>(3, codes[0]));
  // A damaged entry fails the opening itself: the spare goes with the error, and the next reader is new.
  {
    TVDBPageRef page(pages, GetTypedPage(pages, session, ref.PageNo, ptTableBlob));
    PutI64(std::span<uint8_t>(page->Data(), page->DataSize()), 2 + 6, int64_t(page->DataSize()));
  }
  ASSERT_NE(reader.Cursor.SpareBlobReader, nullptr);
  EXPECT_EQ(NativeCodeOf([&] { reader.Text(1); }), 20173);
  EXPECT_EQ(reader.Cursor.SpareBlobReader, nullptr);
  EXPECT_TRUE(reader.Cursor.BlobStreams.empty());
  EXPECT_EQ(t.Table->BlobManager()->CacheCount(), 0u);
}

// ---- Index geometry, record copies, closing, neighbours ------------------------------------------------------

namespace {

// Fields: ID INTEGER, S CHAR(size); with an index on S keeping keep bytes of it when keep > 0.
void WideDefs(int32_t size, int32_t keep, TVDBFieldDefs& f, TVDBIndexDefs& x) {
  auto add = [&](const char16_t* n, uint8_t type, int32_t s) {
    TVDBFieldDef& d = f.AddFieldDef();
    d.SetName(n);
    d.SetDataType(type, s);
  };
  add(u"ID", aftInteger, 0);
  add(u"S", aftString, size);
  f.CalculateOffsets();
  AddIndex(x, u"ByID", u"ID", true);
  if (keep <= 0) return;
  AddIndex(x, u"ByS", u"S", false);
  x.GetIndexDef(1).GetIndexColumn(0).MaxIndexedSize = keep;
}

void CreateThroughCursor(TVDBLocalSession& s, const UnicodeString& name, TVDBFieldDefs& f, TVDBIndexDefs& x) {
  TVDBLocalCursor c;
  c.Session = &s;
  c.TableName = name;
  TVDBConstraintDefs k;
  c.CreateTable(f, x, k);
}

} // namespace

TEST_F(DiskTable, AnIndexKeyTooLargeForThePagesIsRefusedAndChangesNothing) {
  Fill();
  auto s = Connected(Path);
  {
    TVDBFieldDefs f;
    TVDBIndexDefs x;
    WideDefs(2200, 0, f, x);
    CreateThroughCursor(*s, u"WIDE", f, x);
  }
  TOpenTable t(*s);
  t.Opened();
  TOpenTable wide(*s, u"WIDE");
  wide.Opened();
  const TFileState before = StateOf(Path);
  // A 2,100-byte key in 4,096-byte pages (D = 4,056 holds keys of 2,015 bytes at most): as a new table, as
  // the replacement of an existing one, and as a new index of an open table.
  for (const char16_t* name : {u"BIG", u"WIDE"}) {
    TVDBFieldDefs f;
    TVDBIndexDefs x;
    WideDefs(2200, 2100, f, x);
    EXPECT_EQ(NativeCodeOf([&] { CreateThroughCursor(*s, name, f, x); }), 20174) << Utf16ToUtf8(name);
  }
  TVDBIndexDefs more;
  AddIndex(more, u"ByS", u"S", false);
  more.GetIndexDef(0).GetIndexColumn(0).MaxIndexedSize = 2100;
  const EVDBException e = CaughtVDB([&] { wide.Table->AddIndex(more.GetIndexDef(0), wide.Cursor); });
  EXPECT_EQ(e.Message(), u"Cannot create table. Record is too large to fit in current database page. Please "
                         u"increase page size of database file or decrease record size - Native error: 20174");
  EXPECT_EQ(StateOf(Path), before);
  EXPECT_FALSE(s->DatabaseData()->TableExists(u"BIG"));
  EXPECT_EQ(wide.Table->IndexManager->IndexDefs.GetCount(), 1);
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{5, 1, 8, 3, 2, 7, 4, 6}));
  // 900 bytes fit: a new tree has room for four of them in a node.
  more.GetIndexDef(0).GetIndexColumn(0).MaxIndexedSize = 900;
  wide.Table->AddIndex(more.GetIndexDef(0), wide.Cursor);
  EXPECT_EQ(wide.Table->IndexManager->IndexDefs.GetCount(), 2);
}

TEST_F(DiskTable, PagesTooSmallForAPageIndexRefuseEveryTable) {
  for (int32_t pageSize : {64, 73}) {
    const std::string path = Dir.File("small" + std::to_string(pageSize) + ".qzr");
    auto n = NewSession(path);
    n->PageSize = pageSize;
    n->CreateDatabase();
    n.reset();
    auto s = Connected(path);
    const TFileState before = StateOf(path);
    EXPECT_EQ(NativeCodeOf([&] { CreateNode(*s); }), 20174) << pageSize;
    TVDBFieldDefs f;
    TVDBIndexDefs x;
    WideDefs(4, 0, f, x);
    EXPECT_EQ(NativeCodeOf([&] { CreateThroughCursor(*s, u"T", f, x); }), 20174) << pageSize;
    EXPECT_EQ(StateOf(path), before) << pageSize;
    EXPECT_FALSE(s->DatabaseData()->TableExists(u"NODE"));
  }
}

// A file whose index says a key too large for its pages (with a root page of that key size) is damaged: the
// table does not open, where an insertion would split the root without end.
TEST_F(DiskTable, AStoredIndexWithAKeyTooLargeForThePagesIsDamage) {
  {
    auto s = Connected(Path);
    TVDBFieldDefs f;
    TVDBIndexDefs x;
    WideDefs(3000, 1000, f, x);
    CreateThroughCursor(*s, u"WIDE", f, x);
    TOpenTable t(*s, u"WIDE");
    t.Opened();
    TVDBIndexDef& def = *t.Table->IndexManager->IndexDefs.FindIndexDef(u"ByS");
    def.GetIndexColumn(0).MaxIndexedSize = 3000;
    TVDBRecordKeyRef keys;
    keys.BuildFromFields(def, t.Table->FieldManager->FieldDefs);
    ASSERT_GT(keys.KeySize, 2015);
    TVDBPage* root = t.Table->PageManager->GetPage(0, def.RootPage, false, ptTableIndex);
    ASSERT_EQ(GetU16(std::span<const uint8_t>(root->Data(), 18), 12), 1003);
    PutU16(std::span<uint8_t>(root->Data(), 18), 12, uint16_t(keys.KeySize));
    root->Dirty = true;
    t.Table->PageManager->ReleasePage(root);
    t.Table->SaveMetadata(0);
    t.Table->ApplyChanges(0, false);
  }
  auto s = Connected(Path);
  const TFileState before = StateOf(Path);
  {
    TOpenTable t(*s, u"WIDE");
    EXPECT_EQ(NativeCodeOf([&] { t.Opened(); }), 20026);
    t.Open = false;
    t.Buffer.clear();
  }
  EXPECT_EQ(StateOf(Path), before);
}

TEST_F(DiskTable, DeletingTheLastRecordInPhysicalOrderMakesThePriorOneCurrent) {
  Fill();
  auto s = Connected(Path);
  TOpenTable t(*s);
  t.Opened();
  t.Cursor.AtBeginning = false;
  t.Cursor.AtEnd = true;
  ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmPrior), grOK);
  ASSERT_EQ(t.Int(kID), 6);
  ASSERT_TRUE(t.Table->DeleteRecord(t.Cursor));
  EXPECT_FALSE(t.Cursor.AtBeginning);
  EXPECT_FALSE(t.Cursor.AtEnd);
  ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmCurrent), grOK);
  EXPECT_EQ(t.Int(kID), 4);
  ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grEOF);
}

TEST_F(DiskTable, TheSameSessionOpensATableExclusivelyTwice) {
  Fill();
  auto s = Connected(Path);
  TOpenTable c(*s); // the last to go: it frees the table data
  TOpenTable a(*s), b(*s);
  a.Cursor.Exclusive = b.Cursor.Exclusive = true;
  a.Opened();
  b.Opened();
  EXPECT_EQ(b.Walk().size(), 8u);
  // Opened shared first, the table is not the exclusive cursor's to have.
  for (TOpenTable* o : {&a, &b}) {
    o->Table->FreeRecordBuffer(o->Buffer.data());
    o->Buffer.clear();
    o->Table->CloseTable(o->Cursor);
    o->Open = false;
  }
  c.Opened();
  EXPECT_EQ(NativeCodeOf([&] { a.Opened(); }), 20242);
  a.Open = false;
}

// A record buffer copied from another record names that record's BLOB image; storing a new value through it
// replaces no image of that record, on insert and on update.
TEST_F(DiskTable, ACopiedBufferNeverFreesTheSourceRecordsBlob) {
  Fill();
  auto s = Connected(Path);
  TOpenTable t(*s);
  t.Opened();
  t.UseIndex(u"ByID");
  auto at = [&](int32_t id) {
    t.Table->FreeRecordBuffer(t.Buffer.data());
    t.Cursor.AtBeginning = true;
    while (t.Table->GetRecord(t.Cursor, grmNext) == grOK)
      if (t.Int(kID) == id) return;
    FAIL() << id;
  };
  at(5);
  std::vector<uint8_t> five = t.Buffer; // ID 5 with its reference to "note 5"
  t.SetInt(kID, 9);
  t.SetText("nine");
  ASSERT_TRUE(t.Table->InsertRecord(t.Cursor));
  at(3);
  std::vector<uint8_t> old = t.Buffer;
  t.Cursor.OldRecordBuffer = old.data();
  std::memcpy(t.Buffer.data(), five.data(), size_t(t.Field(kText).BufferOffset + 6)); // 5's values, 3's place
  t.SetInt(kID, 3);
  t.SetText("three again");
  ASSERT_TRUE(t.Table->UpdateRecord(t.Cursor));
  t.Cursor.OldRecordBuffer = nullptr;
  t.Table->FreeRecordBuffer(t.Buffer.data());
  std::vector<std::string> texts;
  EXPECT_EQ(t.Walk(&texts), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(texts, (std::vector<std::string>{"note 1", "note 2", "three again", "note 4", "note 5", "note 6",
                                             "note 7", "note 8", "nine"}));
}

// Closing the table while a written value was never posted nor cancelled closes it and reports the loss.
TEST_F(DiskTable, ClosingWithAnUnpostedBlobValueRaisesAfterClosing) {
  Fill();
  auto s = Connected(Path);
  {
    TOpenTable t(*s);
    t.Opened();
    t.Cursor.AtBeginning = true;
    ASSERT_EQ(t.Table->GetRecord(t.Cursor, grmNext), grOK);
    t.SetText("never posted");
    EXPECT_EQ(NativeCodeOf([&] { t.Table->CloseTable(t.Cursor); }), 20150);
    EXPECT_EQ(t.Table->FieldManager, nullptr);
    t.Open = false;
    t.Buffer.clear();
  }
  // A local cursor closes all the same; the stored value stays.
  TVDBLocalCursor c;
  std::vector<uint8_t> buffer;
  OpenCursorOn(c, *s, u"NODE", false, buffer);
  c.AtBeginning = true;
  ASSERT_EQ(c.GetRecord(grmNext), grOK);
  c.EditRecord();
  TVDBStream* w = c.OpenBlob(false, true, kText, bomWrite, false);
  ASSERT_NE(w, nullptr);
  w->WriteBuffer("x", 1);
  w->SetModified(true);
  c.CloseBlob(kText);
  EXPECT_EQ(NativeCodeOf([&] { c.CloseTable(); }), 20150);
  EXPECT_EQ(c.TableData, nullptr);
  EXPECT_EQ(s->DatabaseData()->FindTableData(u"NODE"), nullptr);
  TOpenTable t(*s);
  t.Opened();
  std::vector<std::string> texts;
  t.Walk(&texts);
  EXPECT_EQ(texts[0], "note 5");
}

// A reading stream loads the value into the buffer; that is no change of the record, so a delete goes ahead.
TEST_F(DiskTable, ADeleteWhileTheRecordsBlobIsBeingReadGoesAhead) {
  Fill();
  auto s = Connected(Path);
  TVDBLocalCursor c;
  std::vector<uint8_t> buffer;
  OpenCursorOn(c, *s, u"NODE", false, buffer);
  c.AtBeginning = true;
  ASSERT_EQ(c.GetRecord(grmNext), grOK);
  TVDBStream* r = c.OpenBlob(false, false, kText, bomRead, true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetSize(), 6);
  c.DeleteRecord();
  EXPECT_EQ(c.ResultCode, 0);
  c.CloseBlob(kText);
  c.CloseTable();
  TOpenTable t(*s);
  t.Opened();
  EXPECT_EQ(t.Walk(), (std::vector<int32_t>{1, 8, 3, 2, 7, 4, 6}));
}

namespace {

// What a cursor that opens NODE anew finds: its field names and its index names.
struct TSeenDefs {
  std::vector<UnicodeString> Fields, Indexes;
  bool operator==(const TSeenDefs&) const = default;
};

// Names a failing expectation shows.
void PrintTo(const TSeenDefs& seen, std::ostream* os) {
  for (const auto* list : {&seen.Fields, &seen.Indexes}) {
    *os << (list == &seen.Fields ? "fields" : "; indexes");
    for (const UnicodeString& name : *list) *os << ' ' << Utf16ToUtf8(name);
  }
}

void OpenNodeCursor(TVDBLocalCursor& c, TVDBLocalSession& s) {
  c.Session = &s;
  c.TableName = u"NODE";
  TVDBFieldDefs f;
  TVDBIndexDefs x;
  TVDBConstraintDefs k;
  c.OpenTable(f, x, k);
  c.LoadFieldDefs();
}

TSeenDefs SeenByNewCursor(TVDBLocalSession& s) {
  TVDBLocalCursor c;
  OpenNodeCursor(c, s);
  TSeenDefs seen;
  for (int32_t i = 0; i < c.FieldDefs.GetCount(); ++i) seen.Fields.push_back(c.FieldDefs.GetDef(i).GetName());
  const TVDBIndexDefs& x = c.GetIndexDefs();
  for (int32_t i = 0; i < x.GetCount(); ++i) seen.Indexes.push_back(x.GetDef(i).GetName());
  c.CloseTable();
  return seen;
}

void AddIndexByCursor(TVDBLocalSession& s) {
  TVDBLocalCursor c;
  OpenNodeCursor(c, s);
  TVDBIndexDefs x;
  AddIndex(x, u"ByTitle", u"Title", false);
  c.AddIndex(x.GetIndexDef(0));
  c.CloseTable();
}

void RenameTitleByCursor(TVDBLocalSession& s) {
  TVDBLocalCursor c;
  OpenNodeCursor(c, s);
  c.RenameField(u"Title", u"Caption");
  c.CloseTable();
}

const TSeenDefs kNodeDefs{{u"ID", u"ParentID", u"Title", u"TXT"}, {u"ByID", u"ByParentID"}};
const TSeenDefs kWithByTitle{{u"ID", u"ParentID", u"Title", u"TXT"}, {u"ByID", u"ByParentID", u"ByTitle"}};
const TSeenDefs kTitleRenamed{{u"ID", u"ParentID", u"Caption", u"TXT"}, {u"ByID", u"ByParentID"}};

// A table's metadata read by one open serves the next while its pages hold the same bytes; every change of
// them is read again, whoever made it.
TEST_F(DiskTable, MetadataKeptBetweenOpensFollowsEveryChangeOfItsPages) {
  {
    auto s = Connected(Path);
    CreateNode(*s);
  }
  // A structure change of this session.
  {
    auto s = Connected(Path);
    EXPECT_EQ(SeenByNewCursor(*s), kNodeDefs);
    EXPECT_EQ(SeenByNewCursor(*s), kNodeDefs);
    AddIndexByCursor(*s);
    EXPECT_EQ(SeenByNewCursor(*s), kWithByTitle);
    RenameTitleByCursor(*s);
    EXPECT_EQ(SeenByNewCursor(*s), (TSeenDefs{kTitleRenamed.Fields, kWithByTitle.Indexes}));
  }
}

TEST_F(DiskTable, MetadataKeptBetweenOpensIsReadAgainAfterARollback) {
  auto s = Connected(Path);
  CreateNode(*s);
  EXPECT_EQ(SeenByNewCursor(*s), kNodeDefs);
  s->StartTransaction();
  AddIndexByCursor(*s);
  EXPECT_EQ(SeenByNewCursor(*s), kWithByTitle);
  s->Rollback();
  EXPECT_EQ(SeenByNewCursor(*s), kNodeDefs);
}

TEST_F(DiskTable, MetadataKeptBetweenOpensIsReadAgainAfterAnotherSessionsChange) {
  auto s = Connected(Path);
  CreateNode(*s);
  auto other = Connected(Path);
  EXPECT_EQ(SeenByNewCursor(*s), kNodeDefs);
  RenameTitleByCursor(*other);
  EXPECT_EQ(SeenByNewCursor(*s), kTitleRenamed);
}

TEST_F(DiskTable, MetadataKeptBetweenOpensIsReadAgainAfterAnotherProcesssChange) {
  {
    auto s = Connected(Path, {.MultiUser = true});
    CreateNode(*s);
  }
  auto s = Connected(Path, {.MultiUser = true});
  EXPECT_EQ(SeenByNewCursor(*s), kNodeDefs);
  for (auto [change, expected] : {std::pair{&AddIndexByCursor, kWithByTitle},
                                  std::pair{&RenameTitleByCursor, TSeenDefs{kTitleRenamed.Fields, kWithByTitle.Indexes}}}) {
    TOtherProcess other([&, change = change] {
      LeaveParentsDatabases();
      auto* o = Connected(Path, {.MultiUser = true}).release(); // kept until the child ends
      change(*o);
      return 'W';
    });
    ASSERT_EQ(other.Answer(), 'W');
    EXPECT_EQ(SeenByNewCursor(*s), expected);
  }
}

// The session's table NODE with one field, Title, under a NOT NULL constraint the engine names after the table.
static void CreateWithNotNullTitle(TVDBLocalSession& s) {
  TVDBFieldDefs f;
  TVDBFieldDef& title = f.AddFieldDef();
  title.SetName(u"Title");
  title.SetDataType(aftString, 40);
  f.CalculateOffsets();
  TVDBIndexDefs x;
  TVDBConstraintDefs k;
  k.AddNotNull().Pairs[2].Name = "Title";
  TOpenTable t(s);
  t.Table->CreateTable(&t.Cursor, f, x, k);
}

// Each constraint of TABLE as a fresh cursor opens it: its name and the table its second pair names.
static std::vector<std::string> ConstraintsOf(TVDBLocalSession& s, const UnicodeString& table) {
  TVDBLocalCursor c;
  c.Session = &s;
  c.TableName = table;
  TVDBFieldDefs f;
  TVDBIndexDefs x;
  TVDBConstraintDefs k;
  c.OpenTable(f, x, k);
  c.LoadFieldDefs();
  std::vector<std::string> names;
  for (int32_t i = 0; i < c.ConstraintDefs.GetCount(); ++i) {
    const TVDBConstraintDef& d = c.ConstraintDefs.GetDef(i);
    names.push_back(Utf16ToUtf8(d.GetName()) + " on " + std::string(d.Pairs[1].Name.begin(), d.Pairs[1].Name.end()));
  }
  c.CloseTable();
  return names;
}

// The constraints follow the definitions read before them: a rename of the table by another session, which
// renames its constraints in the same pages, is seen by the next open of this one.
TEST_F(DiskTable, ConstraintsKeptBetweenOpensFollowARenameByAnotherSession) {
  auto s = Connected(Path, {.MultiUser = true});
  CreateWithNotNullTitle(*s);
  const std::vector<std::string> before = ConstraintsOf(*s, u"NODE");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NE(before[0].find("NODE"), std::string::npos) << before[0];
  EXPECT_EQ(ConstraintsOf(*s, u"NODE"), before);
  {
    auto other = Connected(Path, {.MultiUser = true});
    TVDBLocalCursor c;
    c.Session = other.get();
    c.TableName = u"NODE";
    c.RenameTable(u"NOTE");
  }
  const std::vector<std::string> after = ConstraintsOf(*s, u"NOTE");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].find("NOTE"), std::string::npos) << after[0];
  EXPECT_EQ(after[0].find("NODE"), std::string::npos) << after[0];
}

// Every open finds its table by name in the table list. The list changes by a rename, a drop or a create of
// this session or of another process, and each open after the change finds the table that now has the name:
// a name given up by a rename or a drop finds nothing, and a name taken again finds the new table.
TEST_F(DiskTable, TablesFoundByNameFollowEveryChangeOfTheListByThisAndAnotherProcess) {
  auto s = Connected(Path, {.MultiUser = true});
  const UnicodeString umlaut = u"TABELLE\u00C4"; // a name that goes through the code page
  for (const UnicodeString& name : {UnicodeString(u"NODE"), UnicodeString(u"ATTACH"), umlaut}) CreateNode(*s, name);
  const auto idOf = [&](const UnicodeString& name) -> int32_t {
    TOpenTable t(*s, name);
    try {
      t.Opened();
    } catch (const EVDBException&) {
      return -1;
    }
    return t.Table->TableID;
  };
  const int32_t node = idOf(u"NODE"), attach = idOf(u"ATTACH"), table = idOf(umlaut);
  ASSERT_GE(node, 0);
  ASSERT_GE(attach, 0);
  ASSERT_GE(table, 0);
  EXPECT_EQ(idOf(u"node"), node);
  EXPECT_EQ(idOf(u"Tabelle\u00C4"), table);
  EXPECT_EQ(idOf(u"tabelle\u00E4"), -1); // only a to z fold
  EXPECT_EQ(idOf(u"NOTE"), -1);

  TOtherProcess other([&] {
    LeaveParentsDatabases();
    auto* o = Connected(Path, {.MultiUser = true}).release(); // kept until the child ends
    TVDBLocalCursor c;
    c.Session = o;
    c.TableName = u"NODE";
    c.RenameTable(u"NOTE");
    {
      TOpenTable t(*o, u"ATTACH");
      t.Table->DeleteTable(&t.Cursor, false);
    }
    CreateNode(*o, u"ATTACH");
    CreateNode(*o, u"NODE");
    return 'W';
  });
  ASSERT_EQ(other.Answer(), 'W');
  EXPECT_EQ(idOf(u"NOTE"), node);
  const int32_t newNode = idOf(u"NODE"), newAttach = idOf(u"ATTACH");
  EXPECT_GE(newNode, 0);
  EXPECT_NE(newNode, node);
  EXPECT_GE(newAttach, 0);
  EXPECT_NE(newAttach, attach);
  EXPECT_NE(newAttach, newNode);
  EXPECT_EQ(idOf(umlaut), table);
  other.Stop();

  // This session's own changes.
  {
    TVDBLocalCursor c;
    c.Session = s.get();
    c.TableName = u"note";
    c.RenameTable(u"Notiz");
  }
  EXPECT_EQ(idOf(u"NOTE"), -1);
  EXPECT_EQ(idOf(u"NOTIZ"), node);
  {
    TOpenTable t(*s, u"NODE");
    t.Table->DeleteTable(&t.Cursor, false);
  }
  EXPECT_EQ(idOf(u"NODE"), -1);
  EXPECT_EQ(idOf(u"ATTACH"), newAttach);
  CreateNode(*s, u"node");
  const int32_t third = idOf(u"NODE");
  EXPECT_GE(third, 0);
  EXPECT_NE(third, newNode);
  EXPECT_EQ(idOf(umlaut), table);
}

// While it lives, every write to a file fails as on a full disk.
struct TFullDisk {
  TFullDisk() { SetDiskSpaceLimitForTesting(0); }
  ~TFullDisk() { SetDiskSpaceLimitForTesting(-1); }
};

// A table's constraints are shared by the lists that take them at each open, the kept metadata among them.
// A rename renames the constraints in memory before the change is written; when the disk refuses it, the
// stored definitions stay as they were, and the next open, which finds the stored bytes unchanged, shows the
// constraints under the table's own name.
TEST_F(DiskTable, ConstraintsOfAFailedRenameStayTheTablesOwn) {
  auto s = Connected(Path);
  CreateWithNotNullTitle(*s);
  const std::vector<std::string> before = ConstraintsOf(*s, u"NODE");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NE(before[0].find("on NODE"), std::string::npos) << before[0];
  {
    TFullDisk full;
    TVDBLocalCursor c;
    c.Session = s.get();
    c.TableName = u"NODE";
    EXPECT_THROW(c.RenameTable(u"NOTE"), Exception);
  }
  EXPECT_EQ(ConstraintsOf(*s, u"NODE"), before);
  TVDBStringList names;
  s->DatabaseData()->GetTableNames(names);
  EXPECT_EQ(names, TVDBStringList{u"NODE"});
}

// A rename or a create that the disk refuses is cancelled; the table list then answers as the file holds it:
// the table keeps its name, and the name of the table not created finds nothing and can be taken again.
TEST_F(DiskTable, AListChangeTheDiskRefusesLeavesTheNamesAsTheFileHoldsThem) {
  auto s = Connected(Path);
  CreateNode(*s);
  const auto opens = [&](const UnicodeString& name) {
    TOpenTable t(*s, name);
    return NativeCodeOf([&] { t.Opened(); });
  };
  {
    TFullDisk full;
    TVDBLocalCursor c;
    c.Session = s.get();
    c.TableName = u"NODE";
    EXPECT_THROW(c.RenameTable(u"NOTE"), Exception);
  }
  EXPECT_EQ(opens(u"NODE"), 0);
  EXPECT_EQ(opens(u"NOTE"), 30396);
  {
    TFullDisk full;
    EXPECT_THROW(CreateNode(*s, u"ATTACH"), Exception);
  }
  EXPECT_EQ(opens(u"ATTACH"), 30396);
  CreateNode(*s, u"ATTACH");
  EXPECT_EQ(opens(u"ATTACH"), 0);
  TVDBStringList names;
  s->DatabaseData()->GetTableNames(names);
  EXPECT_EQ(names, (TVDBStringList{u"NODE", u"ATTACH"}));
  for (const auto& finding : CheckDiskDatabase(*s).Findings) ADD_FAILURE() << finding.Text;
}

// A walk along an index keeps the leaf it stands on between its steps. A record that lands in that leaf
// behind the walk, while it stands still, moves every entry after it: the next step goes on with the record
// after the current one, whoever added it (the walking session through another cursor, another session of
// the process, another process).
TEST_F(DiskTable, AWalkAlongAnIndexGoesOnRightAfterAnyoneAddsToItsLeafBehindIt) {
  Fill();
  enum TWho { ThisSession, OtherSession, OtherProcess };
  std::vector<int32_t> expected{1, 2, 3, 4, 5, 6, 7, 8};
  for (TWho who : {ThisSession, OtherSession, OtherProcess}) {
    SCOPED_TRACE(int(who));
    const TSessionOptions options{.MultiUser = who == OtherProcess}; // a writer beside another process shares
    auto s = Connected(Path, options);
    TOpenTable t(*s);
    t.Opened();
    t.UseIndex(u"ByID");
    const int32_t added = -1 - int32_t(who); // sorts before every record there is
    std::vector<int32_t> seen;
    t.Cursor.AtBeginning = true;
    for (int i = 0; i < 2 && t.Table->GetRecord(t.Cursor, grmNext) == grOK; ++i) seen.push_back(t.Int(kID));
    auto add = [&](TVDBLocalSession& by) {
      TOpenTable other(by);
      other.Opened();
      return other.Insert(added, 0, "");
    };
    if (who == ThisSession) {
      ASSERT_TRUE(add(*s));
    } else if (who == OtherSession) {
      ASSERT_TRUE(add(*Connected(Path)));
    } else {
      TOtherProcess other([&] {
        LeaveParentsDatabases();
        return add(*Connected(Path, {.MultiUser = true}).release()) ? 'W' : 'F'; // kept until the child ends
      });
      ASSERT_EQ(other.Answer(), 'W');
    }
    while (t.Table->GetRecord(t.Cursor, grmNext) == grOK) seen.push_back(t.Int(kID));
    EXPECT_EQ(seen, expected);
    expected.insert(expected.begin(), added);
  }
}

// A leaf the walk read while its own session had changed it is read again once the change is rolled back.
TEST_F(DiskTable, AWalkAlongAnIndexGoesOnRightAfterItsSessionRollsBackAChangeOfItsLeaf) {
  Fill();
  auto s = Connected(Path);
  TOpenTable t(*s);
  t.Opened();
  t.UseIndex(u"ByID");
  s->StartTransaction();
  {
    TOpenTable other(*s);
    other.Opened();
    ASSERT_TRUE(other.Insert(0, 0, ""));
  }
  std::vector<int32_t> seen;
  t.Cursor.AtBeginning = true;
  for (int i = 0; i < 2 && t.Table->GetRecord(t.Cursor, grmNext) == grOK; ++i) seen.push_back(t.Int(kID));
  s->Rollback();
  while (t.Table->GetRecord(t.Cursor, grmNext) == grOK) seen.push_back(t.Int(kID));
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// Cursors share the definitions of the table they open; none of them sees what another changes in its own.
TEST_F(DiskTable, CursorsSharingDefinitionsKeepTheirOwnChanges) {
  auto s = Connected(Path);
  CreateNode(*s);
  TVDBLocalCursor a, b;
  OpenNodeCursor(a, *s);
  OpenNodeCursor(b, *s);
  a.TVDBCursor::RenameField(u"Title", u"Heading");
  a.FieldDefs.EditDef(0).Size = 77;
  EXPECT_EQ(a.FieldDefs.GetDef(2).GetName(), u"Heading");
  EXPECT_EQ(b.FieldDefs.GetDef(2).GetName(), u"Title");
  EXPECT_EQ(b.FieldDefs.GetDef(0).Size, 0);
  TVDBFieldDefs mine;
  mine.Assign(b.FieldDefs);
  mine.EditDef(1).SetName(u"Mine");
  EXPECT_EQ(b.FieldDefs.GetDef(1).GetName(), u"ParentID");
  // A rename in the table reaches the cursors that read the definitions after it, not those that hold them.
  b.RenameField(u"Title", u"Caption");
  EXPECT_EQ(b.FieldDefs.GetDef(2).GetName(), u"Title");
  TVDBLocalCursor c;
  OpenNodeCursor(c, *s);
  EXPECT_EQ(c.FieldDefs.GetDef(2).GetName(), u"Caption");
  c.CloseTable();
  a.CloseTable();
  b.CloseTable();
  EXPECT_EQ(SeenByNewCursor(*s), kTitleRenamed);
}

} // namespace
