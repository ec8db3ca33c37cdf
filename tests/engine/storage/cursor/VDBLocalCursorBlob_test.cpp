// BLOB fields as streams through local cursors on MEMORY and TEMP tables: writing, closing and reading
// values, the conflicts between streams, read-only streams, empty values, edits that are cancelled or posted,
// the owners of streams and the field-number checks. The oracle is the bytes written.
#include "engine/storage/data/VDBTempEngineBlobs.h"
#include "engine/storage/engine/VDBMemEngine.h"
#include "engine/storage/engine/VDBTempEngine.h"
#include "engine/storage/stream/VDBLocalBLOBStream.h"
#include "tests/engine/storage/cursor/CursorTestSupport.h"

#include <cstring>
#include <map>
#include <optional>
#include <random>

using namespace qzr;
using namespace qzrtest;

namespace {

using TBytes = std::vector<uint8_t>;

TBytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  TBytes bytes(n);
  // Runs of repeated bytes between random ones, so that compression has something to do.
  for (size_t i = 0; i < n; ++i) bytes[i] = (i / 7) % 3 == 0 ? uint8_t(random()) : uint8_t(i / 7);
  return bytes;
}

// Field numbers of the test table: ID INTEGER, NAME CHAR(20), DATA BLOB (plain), Z BLOB (ZLIB).
constexpr int32_t FID = 0, FNAME = 1, FDATA = 2, FZ = 3;

// An owner as the access layer's stream object is one: it closes its field through the cursor when it is
// released, and counts its releases.
class TCountingOwner : public TVDBBlobStreamOwner {
public:
  TCountingOwner(TVDBCursor& cursor, int32_t fieldNo, bool closeOnRelease = true)
      : FCursor(cursor), FFieldNo(fieldNo), FCloseOnRelease(closeOnRelease) {}
  void Release() override {
    ++Releases;
    if (FCloseOnRelease) FCursor.CloseBlob(FFieldNo);
  }
  int Releases = 0;

private:
  TVDBCursor& FCursor;
  int32_t FFieldNo;
  bool FCloseOnRelease;
};

class BlobCursorTest : public ::testing::Test {
protected:
  void SetUp() override {
    Db.ConnectSession(Session);
    CreateTable(u"T");
    Open(Cursor, u"T");
    Open(Other, u"T");
  }
  void TearDown() override {
    Cursor.CloseTable();
    Other.CloseTable();
    Db.DisconnectSession(Session);
  }
  void CreateTable(const UnicodeString& name, uint8_t zAlgorithm = cmpZLIB, int32_t zBlockSize = 1000) {
    TVDBLocalCursor c;
    c.Session = &Session;
    c.InMemory = true;
    c.TableName = name;
    TVDBFieldDefs f;
    MakeFields(f, {{u"ID"}, {u"NAME", aftChar, 20}, {u"DATA", aftBlob}, {u"Z", aftBlob}});
    f.EditDef(FDATA).BlobBlockSize = 1000;
    f.EditDef(FZ).CompressionAlgorithm = zAlgorithm;
    f.EditDef(FZ).CompressionMode = 6;
    f.EditDef(FZ).BlobBlockSize = zBlockSize;
    TVDBIndexDefs x;
    TTableFixture::AddIndexDef(x, {u"ByID", {{u"ID"}}});
    TVDBConstraintDefs k;
    c.CreateTable(f, x, k);
  }
  void Open(TVDBLocalCursor& c, const UnicodeString& name) {
    c.Session = &Session;
    c.InMemory = true;
    c.TableName = name;
    TVDBFieldDefs f;
    TVDBIndexDefs x;
    TVDBConstraintDefs k;
    c.OpenTable(f, x, k);
    c.LoadFieldDefs();
    c.SetIndexName(u"ByID");
    Buffers.emplace_back(size_t(c.RecordBufferSize), 0);
    c.RecordBuffer = Buffers.back().data();
  }
  TVDBMemoryTableData& Table(const UnicodeString& name = u"T") {
    return static_cast<TVDBMemoryTableData&>(*Db.FindTableData(name));
  }

  static void SetID(TVDBCursor& c, int32_t id) {
    TVDBVariant v;
    v.SetAsInteger(id);
    c.SetFieldValue(v, FID, nullptr, false);
  }
  static int32_t ID(TVDBCursor& c) {
    TVDBVariant v;
    c.GetFieldValue(v, FID, false);
    return v.GetAsInteger();
  }
  static bool IsNull(TVDBCursor& c, int32_t fieldNo) { return (c.RecordBuffer[fieldNo / 8] >> (fieldNo % 8)) & 1; }

  // Writes the bytes through a new stream of the field and closes it, as the access layer does.
  static void WriteBlob(TVDBCursor& c, int32_t fieldNo, const TBytes& bytes, bool inserting, uint8_t mode = bomWrite) {
    TVDBStream* s = c.OpenBlob(inserting, !inserting, fieldNo, mode, false);
    ASSERT_NE(s, nullptr);
    if (!bytes.empty()) s->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s->SetModified(true);
    c.CloseBlob(fieldNo);
  }
  // The field's value through a reading stream; nullopt for a null field.
  static std::optional<TBytes> ReadBlob(TVDBCursor& c, int32_t fieldNo) {
    if (IsNull(c, fieldNo)) return std::nullopt;
    TVDBStream* s = c.OpenBlob(false, false, fieldNo, bomRead, true);
    TBytes bytes(size_t(s->GetSize()));
    s->Seek(0, soBeginning);
    if (!bytes.empty()) s->ReadBuffer(bytes.data(), int64_t(bytes.size()));
    c.CloseBlob(fieldNo);
    return bytes;
  }

  void Insert(TVDBCursor& c, int32_t id, const std::optional<TBytes>& data, const std::optional<TBytes>& z = {}) {
    c.BeginInsert();
    c.InitRecord(c.RecordBuffer, true);
    SetID(c, id);
    if (data) WriteBlob(c, FDATA, *data, true);
    if (z) WriteBlob(c, FZ, *z, true);
    c.PostRecord(true);
    ASSERT_EQ(c.ResultCode, 0);
  }
  // Puts the cursor on the record with the ID and reads it into its buffer.
  static void Go(TVDBCursor& c, int32_t id) {
    c.First();
    while (c.GetRecord(grmNext) == grOK)
      if (ID(c) == id) return;
    FAIL() << "no record " << id;
  }
  void BeginEdit(TVDBCursor& c, int32_t id) {
    Go(c, id);
    OldBuffers.emplace_back(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize);
    c.OldRecordBuffer = OldBuffers.back().data();
    c.EditRecord();
    ASSERT_EQ(c.ResultCode, 0);
  }
  std::optional<TBytes> StoredBlob(int32_t id, int32_t fieldNo) {
    Go(Other, id);
    return ReadBlob(Other, fieldNo);
  }

  TVDBMemoryDatabaseData Db;
  TCursorSession Session{Db};
  std::vector<TBytes> Buffers, OldBuffers;
  TVDBLocalCursor Cursor, Other; // freed before the database
};

TEST_F(BlobCursorTest, ValuesOfEverySizeReadBackAsWritten) {
  // Around the block size of both fields, plain and compressed.
  const size_t sizes[] = {1, 2, 999, 1000, 1001, 2000, 4097, 70000};
  int32_t id = 0;
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    Insert(Cursor, ++id, RandomBytes(n, uint32_t(n)), RandomBytes(n, uint32_t(n + 1)));
  }
  id = 0;
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    EXPECT_EQ(StoredBlob(++id, FDATA), RandomBytes(n, uint32_t(n)));
    EXPECT_EQ(StoredBlob(id, FZ), RandomBytes(n, uint32_t(n + 1)));
  }
  EXPECT_EQ(Table().Blobs.Count(), 2 * std::size(sizes));
}

TEST_F(BlobCursorTest, AFieldNeverWrittenIsNullAndReadsEmpty) {
  Insert(Cursor, 1, std::nullopt);
  Go(Cursor, 1);
  EXPECT_TRUE(IsNull(Cursor, FDATA));
  TVDBStream* s = Cursor.OpenBlob(false, false, FDATA, bomReadWrite, true);
  EXPECT_EQ(s->GetSize(), 0);
  Cursor.CloseBlob(FDATA);
  EXPECT_TRUE(IsNull(Cursor, FDATA)); // not modified: nothing stored
  EXPECT_EQ(Table().Blobs.Count(), 0u);
}

TEST_F(BlobCursorTest, SecondWriterOnAFieldRaises10115AndAReaderBesideItWorks) {
  Insert(Cursor, 1, TBytes{1, 2, 3});
  BeginEdit(Cursor, 1);
  ASSERT_NE(Cursor.OpenBlob(false, true, FDATA, bomReadWrite, false), nullptr);
  for (uint8_t mode : {bomWrite, bomReadWrite}) {
    const TRaised r = Raised([&] { Cursor.OpenBlob(false, true, FDATA, mode, false); });
    EXPECT_EQ(r.Code, 10115);
    EXPECT_EQ(r.Message, u"BLOB field already opened. FieldNo = 2, FieldName = DATA");
  }
  TVDBStream* reader = Cursor.OpenBlob(false, true, FDATA, bomRead, false);
  ASSERT_NE(reader, nullptr);
  TBytes bytes(3);
  reader->ReadBuffer(bytes.data(), 3);
  EXPECT_EQ(bytes, (TBytes{1, 2, 3}));
  // Another field and another cursor have writers of their own.
  EXPECT_NE(Cursor.OpenBlob(false, true, FZ, bomWrite, false), nullptr);
  Go(Other, 1);
  EXPECT_NE(Other.OpenBlob(false, true, FDATA, bomWrite, false), nullptr);
  EXPECT_EQ(Cursor.BlobStreams.size(), 3u);
  Cursor.CloseBlob(FDATA); // closes the writer and the reader of the field
  EXPECT_EQ(Cursor.BlobStreams.size(), 1u);
}

TEST_F(BlobCursorTest, AReadStreamRefusesWritingWith10115AndResizingWith10116) {
  Insert(Cursor, 1, TBytes{9, 9});
  Go(Cursor, 1);
  TVDBStream* s = Cursor.OpenBlob(false, false, FDATA, bomRead, true);
  const uint8_t b = 1;
  TRaised r = Raised([&] { s->Write(&b, 1); });
  EXPECT_EQ(r.Code, 10115);
  EXPECT_EQ(r.Message, u"Cannot write to read only stream");
  r = Raised([&] { s->SetSize(0); });
  EXPECT_EQ(r.Code, 10116);
  EXPECT_EQ(r.Message, u"Cannot write to read only stream");
  EXPECT_EQ(s->GetSize(), 2);
  Cursor.CloseBlob(FDATA);
  EXPECT_EQ(StoredBlob(1, FDATA), (TBytes{9, 9}));
}

TEST_F(BlobCursorTest, ClosingAModifiedEmptyStreamMakesTheFieldNull) {
  Insert(Cursor, 1, TBytes{5, 6, 7});
  BeginEdit(Cursor, 1);
  TVDBStream* s = Cursor.OpenBlob(false, true, FDATA, bomReadWrite, false);
  s->SetSize(0);
  s->SetModified(true);
  Cursor.CloseBlob(FDATA);
  EXPECT_TRUE(IsNull(Cursor, FDATA));
  EXPECT_EQ(StoredBlob(1, FDATA), (TBytes{5, 6, 7})); // not posted yet
  Cursor.PostRecord(false);
  ASSERT_EQ(Cursor.ResultCode, 0);
  EXPECT_EQ(StoredBlob(1, FDATA), std::nullopt);
  EXPECT_EQ(Table().Blobs.Count(), 0u); // the old value went with the last record naming it
}

TEST_F(BlobCursorTest, AStreamClosedUnmodifiedChangesNothing) {
  Insert(Cursor, 1, TBytes{4});
  BeginEdit(Cursor, 1);
  const TBytes before(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
  TVDBStream* s = Cursor.OpenBlob(false, true, FDATA, bomWrite, false);
  s->WriteBuffer("xy", 2); // written, but the owner never says so
  Cursor.CloseBlob(FDATA);
  EXPECT_EQ(TBytes(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize), before);
  EXPECT_EQ(Table().Blobs.Count(), 1u);
}

TEST_F(BlobCursorTest, ACancelledEditKeepsTheStoredValueAndFreesTheWrittenOne) {
  Insert(Cursor, 1, TBytes{1, 1, 1});
  BeginEdit(Cursor, 1);
  WriteBlob(Cursor, FDATA, TBytes{2, 2}, false);
  WriteBlob(Cursor, FDATA, TBytes{3, 3, 3, 3}, false); // the value written before goes at once
  EXPECT_EQ(Table().Blobs.Count(), 2u);
  Cursor.CancelRecord(false);
  EXPECT_EQ(Table().Blobs.Count(), 1u);
  EXPECT_EQ(StoredBlob(1, FDATA), (TBytes{1, 1, 1}));
  // The cursor reads the stored value again, and can edit it once more.
  Go(Cursor, 1);
  EXPECT_EQ(ReadBlob(Cursor, FDATA), (TBytes{1, 1, 1}));
  BeginEdit(Cursor, 1);
  WriteBlob(Cursor, FDATA, TBytes{4}, false);
  Cursor.PostRecord(false);
  ASSERT_EQ(Cursor.ResultCode, 0);
  EXPECT_EQ(StoredBlob(1, FDATA), (TBytes{4}));
  EXPECT_EQ(Table().Blobs.Count(), 1u);
}

TEST_F(BlobCursorTest, ACancelledInsertFreesItsValues) {
  Cursor.BeginInsert();
  Cursor.InitRecord(Cursor.RecordBuffer, true);
  SetID(Cursor, 1);
  WriteBlob(Cursor, FDATA, TBytes{8, 8}, true);
  EXPECT_EQ(Table().Blobs.Count(), 1u);
  Cursor.CancelRecord(true);
  EXPECT_EQ(Table().Blobs.Count(), 0u);
}

TEST_F(BlobCursorTest, AReadWriteStreamStartsWithTheStoredValueAndAppends) {
  Insert(Cursor, 1, TBytes{1, 2}, TBytes{3, 4});
  BeginEdit(Cursor, 1);
  for (int32_t field : {FDATA, FZ}) {
    TVDBStream* s = Cursor.OpenBlob(false, true, field, bomReadWrite, false);
    EXPECT_EQ(s->GetSize(), 2);
    s->Seek(0, soEnd);
    s->WriteBuffer("\x05", 1);
    s->SetModified(true);
    Cursor.CloseBlob(field);
  }
  Cursor.PostRecord(false);
  ASSERT_EQ(Cursor.ResultCode, 0);
  EXPECT_EQ(StoredBlob(1, FDATA), (TBytes{1, 2, 5}));
  EXPECT_EQ(StoredBlob(1, FZ), (TBytes{3, 4, 5}));
}

TEST_F(BlobCursorTest, AConflictingPostKeepsBothValuesUntilTheCancel) {
  Insert(Cursor, 1, TBytes{1});
  BeginEdit(Cursor, 1);
  BeginEdit(Other, 1);
  WriteBlob(Other, FDATA, TBytes{2}, false);
  Other.PostRecord(false);
  ASSERT_EQ(Other.ResultCode, 0);
  WriteBlob(Cursor, FDATA, TBytes{3}, false);
  Cursor.PostRecord(false);
  EXPECT_EQ(Cursor.ResultCode, -4);
  EXPECT_EQ(ReadBlob(Cursor, FDATA), (TBytes{3})); // the caller's buffer is kept
  Cursor.CancelRecord(false);
  EXPECT_EQ(StoredBlob(1, FDATA), (TBytes{2}));
  EXPECT_EQ(Table().Blobs.Count(), 1u);
}

TEST_F(BlobCursorTest, DeletingARecordFreesItsValuesAndNoOther) {
  Insert(Cursor, 1, TBytes{1});
  Insert(Cursor, 2, TBytes{2});
  Go(Cursor, 1);
  Cursor.DeleteRecord();
  ASSERT_EQ(Cursor.ResultCode, 0);
  EXPECT_EQ(Table().Blobs.Count(), 1u);
  EXPECT_EQ(StoredBlob(2, FDATA), (TBytes{2}));
}

TEST_F(BlobCursorTest, FreeBlobsEndsForStreamsWithoutAnOwnerAndStoresTheWriters) {
  Insert(Cursor, 1, TBytes{1});
  BeginEdit(Cursor, 1);
  Cursor.OpenBlob(false, true, FDATA, bomRead, false);
  TVDBStream* w = Cursor.OpenBlob(false, true, FZ, bomWrite, false);
  w->WriteBuffer("\x07\x07", 2);
  w->SetModified(true);
  Go(Other, 1);
  Other.OpenBlob(false, false, FZ, bomRead, true);
  Cursor.FreeBlobs(true);
  ASSERT_EQ(Cursor.BlobStreams.size(), 1u); // the reader of another field stays
  EXPECT_FALSE(Cursor.BlobStreams[0]->IsWriter());
  Cursor.FreeBlobs(false);
  EXPECT_TRUE(Cursor.BlobStreams.empty());
  Cursor.PostRecord(false);
  ASSERT_EQ(Cursor.ResultCode, 0);
  EXPECT_EQ(StoredBlob(1, FZ), (TBytes{7, 7}));
}

TEST_F(BlobCursorTest, FreeBlobsWithOnlyWritersPassesReadersBeforeAWriterOfTheSameField) {
  Insert(Cursor, 1, TBytes{1});
  BeginEdit(Cursor, 1);
  Cursor.OpenBlob(false, true, FZ, bomRead, false);
  Cursor.OpenBlob(false, true, FDATA, bomRead, false);
  Cursor.OpenBlob(false, true, FDATA, bomWrite, false);
  Cursor.OpenBlob(false, true, FZ, bomWrite, false);
  Cursor.FreeBlobs(true); // each writer closes its field, readers included
  EXPECT_TRUE(Cursor.BlobStreams.empty());
}

TEST_F(BlobCursorTest, AnOwnerIsReleasedOnceAndItsOwnCloseFindsNothingToCloseTwice) {
  Insert(Cursor, 1, TBytes{1});
  BeginEdit(Cursor, 1);
  struct TCase {
    const char* What;
    std::function<void()> Close;
  };
  const TCase cases[] = {
      {"CloseBlob", [&] { Cursor.CloseBlob(FDATA); }},
      {"FreeBlobs", [&] { Cursor.FreeBlobs(true); }},
      {"CloseTable", [&] { Cursor.CloseTable(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (!Cursor.TableData) {
      Open(Cursor, u"T");
      BeginEdit(Cursor, 1);
    }
    auto* writer = static_cast<TVDBLocalBLOBStream*>(Cursor.OpenBlob(false, true, FDATA, bomWrite, false));
    auto* reader = static_cast<TVDBLocalBLOBStream*>(Cursor.OpenBlob(false, true, FDATA, bomRead, false));
    // On closing the table the owners' CloseBlob meets a closed cursor (10260): the close goes on.
    TCountingOwner writerOwner(Cursor, FDATA);
    TCountingOwner readerOwner(Cursor, FDATA);
    writer->Owner = &writerOwner;
    reader->Owner = &readerOwner;
    writer->WriteBuffer("\x09", 1);
    writer->SetModified(true);
    c.Close();
    EXPECT_EQ(writerOwner.Releases, 1);
    EXPECT_EQ(readerOwner.Releases, 1);
    EXPECT_TRUE(Cursor.BlobStreams.empty());
  }
  // Closing the table drops the written value: the block is never made.
  EXPECT_EQ(Table().Blobs.Count(), 2u); // the stored value and the edit's value in the buffer
}

TEST_F(BlobCursorTest, ACursorFreedWithAnAttachedOwnerReleasesIt) {
  auto c = std::make_unique<TVDBLocalCursor>();
  Open(*c, u"T");
  auto* stream = static_cast<TVDBLocalBLOBStream*>(c->OpenBlob(true, false, FDATA, bomWrite, false));
  TCountingOwner owner(*c, FDATA);
  stream->Owner = &owner;
  c.reset();
  EXPECT_EQ(owner.Releases, 1);
}

TEST_F(BlobCursorTest, FieldNumbersOutsideTheVisibleFieldsRaise10110And10118) {
  Insert(Cursor, 1, TBytes{1});
  Go(Cursor, 1);
  const auto message = [](int32_t n) {
    return u"Invalid field number - FieldNo = " + UnicodeString(n == -1 ? u"-1" : n == 4 ? u"4" : u"0") +
           u", FieldCount = 4";
  };
  for (int32_t n : {-1, 4}) {
    TRaised r = Raised([&] { Cursor.OpenBlob(false, false, n, bomRead, true); });
    EXPECT_EQ(r.Code, 10110);
    EXPECT_EQ(r.Message, message(n));
    r = Raised([&] { Cursor.CloseBlob(n); });
    EXPECT_EQ(r.Code, 10118);
    EXPECT_EQ(r.Message, message(n));
  }
  // A field that is not a BLOB field cannot have its bytes taken for a value.
  const TRaised r = Raised([&] { Cursor.OpenBlob(false, false, FID, bomWrite, true); });
  EXPECT_EQ(r.Code, 10110);
  EXPECT_EQ(r.Message, message(0));
  EXPECT_TRUE(Cursor.BlobStreams.empty());
}

TEST_F(BlobCursorTest, AProjectionMapsVisibleNumbersToTableFields) {
  Insert(Cursor, 1, TBytes{1}, TBytes{2, 2});
  TVDBLocalCursor c;
  Open(c, u"T");
  c.SetProjection({u"Z", u"ID"}, {u"ZZ", u"I"});
  Go(Other, 1);
  std::memcpy(c.RecordBuffer, Other.RecordBuffer, size_t(c.RecordBufferSize));
  TVDBStream* s = c.OpenBlob(false, false, 0, bomRead, true); // table field Z
  EXPECT_EQ(s->GetSize(), 2);
  EXPECT_EQ(Raised([&] { c.OpenBlob(false, false, 2, bomRead, true); }).Code, 10110);
  c.CloseTable();
}

TEST_F(BlobCursorTest, AClosedCursorRaises10260) {
  TVDBLocalCursor c;
  EXPECT_EQ(Raised([&] { c.OpenBlob(false, false, 0, bomRead, true); }).Code, 10260);
  EXPECT_EQ(Raised([&] { c.CloseBlob(0); }).Code, 10260);
  c.FreeBlobs(false); // nothing open: nothing to do
}

TEST_F(BlobCursorTest, ABufferNamingAFreedBlockIsRefusedNotRead) {
  Insert(Cursor, 1, TBytes{1});
  Go(Cursor, 1);
  Go(Other, 1);
  Other.DeleteRecord();
  ASSERT_EQ(Other.ResultCode, 0);
  // Cursor's buffer still names the block that went with the record.
  EXPECT_EQ(Raised([&] { Cursor.OpenBlob(false, false, FDATA, bomRead, true); }).Code, 10112);
  EXPECT_TRUE(Cursor.BlobStreams.empty());
}

TEST_F(BlobCursorTest, CopyFieldValueMovesBlobValuesBetweenTables) {
  // Same layout: the image is copied; another compression: the value goes through streams.
  for (uint8_t algorithm : {uint8_t(cmpZLIB), uint8_t(cmpNone)}) {
    SCOPED_TRACE(int(algorithm));
    CreateTable(u"U", algorithm, 500);
    TVDBLocalCursor dest;
    Open(dest, u"U");
    const TBytes value = RandomBytes(3000, 7);
    Insert(Cursor, int32_t(algorithm) + 1, value, value);
    Go(Cursor, int32_t(algorithm) + 1);
    dest.BeginInsert();
    dest.InitRecord(dest.RecordBuffer, true);
    Cursor.CopyFieldValue(FID, false, FID, dest, false);
    Cursor.CopyFieldValue(FDATA, false, FDATA, dest, false);
    Cursor.CopyFieldValue(FZ, false, FZ, dest, false);
    Cursor.CopyFieldValue(FNAME, false, FZ, dest, false); // null: the value copied before goes
    EXPECT_TRUE(IsNull(dest, FZ));
    Cursor.CopyFieldValue(FZ, false, FZ, dest, false);
    dest.PostRecord(true);
    ASSERT_EQ(dest.ResultCode, 0);
    EXPECT_EQ(Table(u"U").Blobs.Count(), 2u);
    Go(dest, int32_t(algorithm) + 1);
    EXPECT_EQ(ReadBlob(dest, FDATA), value);
    EXPECT_EQ(ReadBlob(dest, FZ), value);
    dest.DeleteTable();
  }
}

// A text reaches a field of another width or kind as the same characters: MEMO to wide MEMO and back,
// either MEMO into a text column of either width; a binary BLOB keeps its bytes in a MEMO, and is no text
// for a text column (30052).
TEST_F(BlobCursorTest, CopyFieldValueCarriesTextsAcrossWidths) {
  constexpr int32_t S = 1, N = 2, M = 3, W = 4, B = 5;
  TVDBLocalCursor c;
  c.Session = &Session;
  c.InMemory = true;
  c.TableName = u"X";
  TVDBFieldDefs f;
  MakeFields(f, {{u"ID"}, {u"S", aftString, 20}, {u"N", aftWideString, 20}, {u"M", aftMemo}, {u"W", aftWideMemo},
                 {u"B", aftBlob}});
  TVDBIndexDefs x;
  TTableFixture::AddIndexDef(x, {u"ByID", {{u"ID"}}});
  TVDBConstraintDefs k;
  c.CreateTable(f, x, k);
  TVDBLocalCursor from, to;
  Open(from, u"X");
  Open(to, u"X");
  const TBytes narrow = {'m', 'e', 'm', 'o', 0xE9}, wide = {'w', 0, 'i', 0, 0xE9, 0};
  from.BeginInsert();
  from.InitRecord(from.RecordBuffer, true);
  SetID(from, 1);
  WriteBlob(from, M, narrow, true);
  WriteBlob(from, W, wide, true);
  WriteBlob(from, B, {1, 0, 2}, true);
  from.PostRecord(true);
  ASSERT_EQ(from.ResultCode, 0);
  Go(from, 1);
  to.BeginInsert();
  to.InitRecord(to.RecordBuffer, true);
  SetID(to, 2);
  from.CopyFieldValue(M, false, W, to, false);
  from.CopyFieldValue(W, false, M, to, false);
  from.CopyFieldValue(M, false, N, to, false);
  from.CopyFieldValue(W, false, S, to, false);
  to.PostRecord(true);
  ASSERT_EQ(to.ResultCode, 0);
  Go(to, 2);
  EXPECT_EQ(ReadBlob(to, W), (TBytes{'m', 0, 'e', 0, 'm', 0, 'o', 0, 0xE9, 0}));
  EXPECT_EQ(ReadBlob(to, M), (TBytes{'w', 'i', 0xE9}));
  TVDBVariant v;
  to.GetFieldValue(v, N, false);
  EXPECT_TRUE(v.GetAsWideString() == u"memo\u00E9");
  to.GetFieldValue(v, S, false);
  EXPECT_TRUE(v.GetAsString() == "wi\xE9");
  Go(from, 1);
  to.BeginInsert();
  to.InitRecord(to.RecordBuffer, true);
  SetID(to, 3);
  from.CopyFieldValue(B, false, M, to, false);
  EXPECT_EQ(Raised([&] { from.CopyFieldValue(B, false, S, to, false); }).Code, 30052);
  to.PostRecord(true);
  ASSERT_EQ(to.ResultCode, 0);
  Go(to, 3);
  EXPECT_EQ(ReadBlob(to, M), (TBytes{1, 0, 2}));
  to.CloseTable();
  from.DeleteTable();
}

// Random inserts, edits (posted or cancelled) and deletes against a map of the values: every stored value
// reads back, and the table holds exactly one block per stored value (nothing freed early, nothing left).
TEST_F(BlobCursorTest, RandomEditsMatchAModelAndLeaveOneBlockPerStoredValue) {
  std::mt19937 random(11);
  std::map<int32_t, std::optional<TBytes>> model;
  int32_t nextID = 1;
  const auto randomValue = [&] { return RandomBytes(size_t(random() % 2500), uint32_t(random())); };
  const auto storedValues = [&] {
    size_t n = 0;
    for (const auto& [id, value] : model) n += value.has_value();
    return n;
  };
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    const uint32_t op = model.empty() ? 0 : random() % 4;
    if (op == 0) {
      const int32_t id = nextID++;
      std::optional<TBytes> value;
      if (random() % 3 != 0) value = randomValue();
      Insert(Cursor, id, value);
      model[id] = value && !value->empty() ? value : std::nullopt;
    } else {
      auto it = model.begin();
      std::advance(it, random() % model.size());
      const int32_t id = it->first;
      if (op == 3) {
        Go(Cursor, id);
        Cursor.DeleteRecord();
        ASSERT_EQ(Cursor.ResultCode, 0);
        model.erase(it);
      } else {
        BeginEdit(Cursor, id);
        std::optional<TBytes> value = it->second;
        for (uint32_t writes = random() % 3; writes > 0; --writes) {
          if (random() % 2) {
            value = randomValue();
            WriteBlob(Cursor, FDATA, *value, false);
          } else {
            // Appends to what the buffer holds now.
            TVDBStream* s = Cursor.OpenBlob(false, true, FDATA, bomReadWrite, false);
            s->Seek(0, soEnd);
            const TBytes more = RandomBytes(size_t(random() % 100), uint32_t(random()));
            if (!more.empty()) s->WriteBuffer(more.data(), int64_t(more.size()));
            s->SetModified(true);
            Cursor.CloseBlob(FDATA);
            if (!value) value = TBytes{};
            value->insert(value->end(), more.begin(), more.end());
          }
          if (value && value->empty()) value.reset();
        }
        if (op == 1) {
          Cursor.PostRecord(false);
          ASSERT_EQ(Cursor.ResultCode, 0);
          it->second = value;
        } else {
          Cursor.CancelRecord(false);
        }
      }
    }
    ASSERT_EQ(Table().Blobs.Count(), storedValues());
    if (step % 50 == 49) {
      for (const auto& [id, value] : model) ASSERT_EQ(StoredBlob(id, FDATA), value) << id;
    }
  }
}

// ---- TEMP tables ------------------------------------------------------------------------------------------

// Creates the cursor's table of ID and DATA (a BLOB) and opens the cursor on it with buffer as its record
// buffer.
void CreateAndOpenIDData(TVDBLocalCursor& c, TBytes& buffer) {
  TVDBFieldDefs f;
  MakeFields(f, {{u"ID"}, {u"DATA", aftBlob}});
  TVDBIndexDefs x;
  TVDBConstraintDefs k;
  c.CreateTable(f, x, k);
  c.OpenTable(f, x, k);
  c.LoadFieldDefs();
  buffer.assign(size_t(c.RecordBufferSize), 0);
  c.RecordBuffer = buffer.data();
}

class TempBlobCursorTest : public ::testing::Test {
protected:
  void SetUp() override {
    Cursor.Session = &Session;
    Cursor.Temporary = true;
    Cursor.TableName = u"BLOBCURSORTEST";
    CreateAndOpenIDData(Cursor, Buffer);
  }
  void TearDown() override { Cursor.DeleteTable(); }
  // A value replaced before the post leaves its entry behind; the field names the last one.
  void WriteTwice(const TBytes& value) {
    for (const TBytes& v : {TBytes{0xEE}, value}) {
      TVDBStream* s = Cursor.OpenBlob(true, false, 1, bomWrite, false);
      if (!v.empty()) s->WriteBuffer(v.data(), int64_t(v.size()));
      s->SetModified(true);
      Cursor.CloseBlob(1);
    }
  }
  TVDBTemporaryTableData& Table() {
    return static_cast<TVDBTemporaryTableData&>(*TemporaryDatabaseData().FindTableData(Cursor.TableName));
  }

  TCursorSession Session{TemporaryDatabaseData()};
  TBytes Buffer;
  TVDBLocalCursor Cursor;
};

TEST_F(TempBlobCursorTest, ValuesAreAppendedToTheStoreAndReadBack) {
  const TBytes values[] = {RandomBytes(10, 1), {}, RandomBytes(5000, 2)};
  int32_t id = 0;
  for (const TBytes& v : values) {
    Cursor.BeginInsert();
    Cursor.InitRecord(Cursor.RecordBuffer, true);
    TVDBVariant i;
    i.SetAsInteger(++id);
    Cursor.SetFieldValue(i, 0, nullptr, false);
    WriteTwice(v);
    Cursor.PostRecord(true);
    ASSERT_EQ(Cursor.ResultCode, 0);
  }
  const int64_t storeSize = Table().BlobStore->GetSize();
  EXPECT_EQ(storeSize, 3 * (20 + 1) + (20 + 10) + (20 + 5000)); // the empty value stores nothing
  Cursor.First();
  for (const TBytes& v : values) {
    ASSERT_EQ(Cursor.GetRecord(grmNext), grOK);
    const bool null = Cursor.RecordBuffer[0] & 2;
    EXPECT_EQ(null, v.empty());
    if (null) continue;
    TVDBStream* s = Cursor.OpenBlob(false, false, 1, bomRead, true);
    TBytes read(size_t(s->GetSize()));
    s->ReadBuffer(read.data(), int64_t(read.size()));
    Cursor.CloseBlob(1);
    EXPECT_EQ(read, v);
  }
  EXPECT_EQ(Table().BlobStore->GetSize(), storeSize); // reading appends nothing
}

TEST_F(TempBlobCursorTest, AStreamClosedUnmodifiedAppendsNothing) {
  Cursor.BeginInsert();
  Cursor.InitRecord(Cursor.RecordBuffer, true);
  TVDBStream* s = Cursor.OpenBlob(true, false, 1, bomWrite, false);
  s->WriteBuffer("abc", 3);
  Cursor.CloseBlob(1);
  EXPECT_EQ(Table().BlobStore->GetSize(), 0);
  EXPECT_TRUE(Cursor.RecordBuffer[0] & 2);
}

TEST_F(TempBlobCursorTest, AnOffsetOutsideTheStoreIsRefusedNotRead) {
  WriteTwice(TBytes{1, 2, 3});
  const int32_t place = Cursor.FieldDefs.GetDef(1).BufferOffset;
  struct TCase {
    int64_t Offset;
    int32_t Code;
  };
  // Past the end, inside the store but with an entry running past it, before the start.
  for (const TCase& c : {TCase{1000, 10141}, TCase{30, 10142}, TCase{-5, 10141}}) {
    SCOPED_TRACE(c.Offset);
    SetTemporaryBlobOffset(Cursor.RecordBuffer + place, c.Offset);
    EXPECT_EQ(Raised([&] { Cursor.OpenBlob(false, false, 1, bomRead, true); }).Code, c.Code);
    EXPECT_TRUE(Cursor.BlobStreams.empty());
  }
}

TEST_F(TempBlobCursorTest, CopyFieldValueMovesValuesBetweenTemporaryAndMemoryTables) {
  TVDBMemoryDatabaseData db;
  TCursorSession session{db};
  db.ConnectSession(session);
  {
    TVDBLocalCursor mem;
    mem.Session = &session;
    mem.InMemory = true;
    mem.TableName = u"M";
    TBytes memBuffer;
    CreateAndOpenIDData(mem, memBuffer);

    const TBytes value = RandomBytes(2500, 3);
    Cursor.BeginInsert();
    Cursor.InitRecord(Cursor.RecordBuffer, true);
    WriteTwice(value);
    mem.InitRecord(mem.RecordBuffer, true);
    Cursor.CopyFieldValue(1, false, 1, mem, false); // TEMP to MEMORY
    Cursor.InitRecord(Cursor.RecordBuffer, true);
    mem.CopyFieldValue(1, false, 1, Cursor, false); // and back
    for (TVDBLocalCursor* c : {&mem, &Cursor}) {
      TVDBStream* s = c->OpenBlob(false, false, 1, bomRead, true);
      TBytes read(size_t(s->GetSize()));
      s->ReadBuffer(read.data(), int64_t(read.size()));
      c->CloseBlob(1);
      EXPECT_EQ(read, value);
    }
    mem.DeleteTable();
  }
  db.DisconnectSession(session);
}

} // namespace
