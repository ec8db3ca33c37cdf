// BLOB streams of a dataset on MEMORY tables: reading in chunks and whole, writing, the read-only and state
// errors, a second writer, several streams on one field, streams outliving their dataset, the refresh and
// retry when no engine stream opens, and BLOB values through the engine field-value routines.
#include "engine/access/VDBDataSet.h"
#include "engine/storage/base/VDBMemory.h"
#include "tests/engine/access/DataSetTestSupport.h"

#include <zlib.h>

using namespace qzr;
using namespace qzrtest;

namespace {

// The result depends only on the length and the seed, so a test rebuilds the expected bytes with
// the same call instead of keeping a copy. The arithmetic is unsigned and wraps at 32 bits, and
// each byte is taken from bits 16 to 23 of the running seed.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = uint8_t(seed >> 16);
  }
  return b;
}

// Starts from zlib's initial value 0 and covers the vector in a single call, so its size must fit
// in uInt.
uint32_t Crc(const std::vector<uint8_t>& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }

// Every test starts with three posted rows: ID 1 holds 10007 bytes from seed 1, ID 2 holds no
// BLOB, and ID 3 holds 30007 bytes from seed 3. The tests repeat these sizes and seeds as
// literals, so a change in SetUp has to be carried into them.
class BlobStream : public DataSetTest {
protected:
  void SetUp() override {
    DataSetTest::SetUp();
    CreateTable(u"ATTACH", {{u"ID"}, {u"FILE", aftBlob}}, {{u"ByID", {u"ID"}, true}});
    Open(T);
    for (int id = 1; id <= 3; ++id) {
      T.Append();
      T.FieldByName(u"ID").SetAsInteger(id);
      if (id != 2) {
        // The stream lives only inside this block, so it is freed before the Post that follows.
        auto s = T.CreateBlobStream(T.FieldByName(u"FILE"), bmWrite);
        const std::vector<uint8_t> bytes = Pattern(size_t(10000 * id + 7), uint32_t(id));
        s->WriteBuffer(bytes.data(), int64_t(bytes.size()));
      }
      T.Post();
    }
  }
  // T is a member and is destroyed only after TearDown has run, so it is closed here before the
  // base fixture does its own teardown.
  void TearDown() override {
    T.Close();
    DataSetTest::TearDown();
  }
  // The ByID index puts the rows in ID order, which tests that walk with First and Next rely on.
  void Open(TVDBTable& t) {
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"ATTACH");
    t.SetIndexName(u"ByID");
    t.Open();
  }
  TVDBTable T;
};

TEST_F(BlobStream, ReadingInChunksGivesTheStoredBytes) {
  ASSERT_TRUE(T.Locate(u"ID", TVariant::FromInteger(3), 0));
  const std::vector<uint8_t> expected = Pattern(30007, 3);
  auto s = T.CreateBlobStream(T.FieldByName(u"FILE"), bmRead);
  EXPECT_EQ(s->GetSize(), 30007);
  std::vector<uint8_t> chunks;
  uint8_t buffer[4096];
  // A result of 0 ends the loop. 30007 bytes are seven full buffers of 4096 and a last read of
  // 1335, so the insert must use n and not the buffer size.
  for (int64_t n; (n = s->Read(buffer, sizeof buffer)) > 0;) chunks.insert(chunks.end(), buffer, buffer + n);
  EXPECT_EQ(Crc(chunks), Crc(expected));
  EXPECT_EQ(chunks, expected);
  EXPECT_EQ(T.FieldByName(u"FILE").AsBytes(), expected);
}

TEST_F(BlobStream, ANullBlobReadsNothing) {
  ASSERT_TRUE(T.Locate(u"ID", TVariant::FromInteger(2), 0));
  EXPECT_TRUE(T.FieldByName(u"FILE").IsNull());
  // A null value still gives a read stream: it has size 0 and its first Read returns 0 instead of
  // raising an error.
  auto s = T.CreateBlobStream(T.FieldByName(u"FILE"), bmRead);
  EXPECT_EQ(s->GetSize(), 0);
  uint8_t b[8];
  EXPECT_EQ(s->Read(b, 8), 0);
}

TEST_F(BlobStream, WritingNeedsAWritableDatasetInEditOrInsertState) {
  ASSERT_TRUE(T.Locate(u"ID", TVariant::FromInteger(1), 0));
  // Locate leaves the dataset browsing; with no Edit or Append before it, a write stream is
  // refused with 10111.
  EXPECT_EQ(NativeCode([&] { T.CreateBlobStream(T.FieldByName(u"FILE"), bmWrite); }), 10111);
  T.ReadOnly = true;
  // The dataset is still only browsing, yet the code is now 10107, so being read-only is reported
  // ahead of the wrong state.
  EXPECT_EQ(NativeCode([&] { T.CreateBlobStream(T.FieldByName(u"FILE"), bmWrite); }), 10107);
  // Building the stream directly for bmReadWrite reports a code of its own, 10106.
  EXPECT_EQ(NativeCode([&] { TVDBBLOBStream s(T.FieldByName(u"FILE"), bmReadWrite); }), 10106);
  EXPECT_EQ(T.FieldByName(u"FILE").AsBytes(), Pattern(10007, 1));
}

TEST_F(BlobStream, ASecondWriterOnTheSameFieldIsRefused) {
  ASSERT_TRUE(T.Locate(u"ID", TVariant::FromInteger(1), 0));
  T.Edit();
  auto w = T.CreateBlobStream(T.FieldByName(u"FILE"), bmWrite);
  EXPECT_EQ(NativeCode([&] { T.CreateBlobStream(T.FieldByName(u"FILE"), bmWrite); }), 10115);
  // The first writer has to be alive during the second attempt above, and it is freed before
  // Cancel ends the edit.
  w.reset();
  T.Cancel();
}

TEST_F(BlobStream, AnEditedBlobReachesTheTableWhenPostedAndOthersStay) {
  ASSERT_TRUE(T.Locate(u"ID", TVariant::FromInteger(1), 0));
  T.Edit();
  {
    auto w = T.CreateBlobStream(T.FieldByName(u"FILE"), bmWrite);
    EXPECT_EQ(w->GetSize(), 0); // truncated at once
    // The length 7 leaves out the literal's terminating zero, so exactly seven characters are
    // stored.
    w->WriteBuffer("changed", 7);
  }
  EXPECT_TRUE(T.FieldByName(u"FILE").Modified);
  T.Post();
  // A second table component reads what was posted, independent of T's record buffer.
  TVDBTable u;
  Open(u);
  u.First();
  // The seven bytes replace all 10007 old ones; nothing of the longer value remains behind them.
  EXPECT_EQ(u.FieldByName(u"FILE").AsBytes(), (std::vector<uint8_t>{'c', 'h', 'a', 'n', 'g', 'e', 'd'}));
  u.Next();
  EXPECT_TRUE(u.FieldByName(u"FILE").IsNull());
  u.Next();
  EXPECT_EQ(u.FieldByName(u"FILE").AsBytes(), Pattern(30007, 3));
}

// A write stream truncates the value when it opens: freed without a write, it leaves the field cleared and
// modified, and the post stores no value.
TEST_F(BlobStream, AWriteStreamWithoutWritesClearsTheValue) {
  ASSERT_TRUE(T.Locate(u"ID", TVariant::FromInteger(3), 0));
  T.Edit();
  // The returned pointer is reset in the same statement, so the stream opens, truncates and is
  // freed with no write in between.
  T.CreateBlobStream(T.FieldByName(u"FILE"), bmWrite).reset();
  EXPECT_TRUE(T.FieldByName(u"FILE").Modified);
  EXPECT_TRUE(T.FieldByName(u"FILE").IsNull());
  T.Post();
  TVDBTable u;
  Open(u);
  ASSERT_TRUE(u.Locate(u"ID", TVariant::FromInteger(3), 0));
  EXPECT_TRUE(u.FieldByName(u"FILE").IsNull());
  EXPECT_EQ(u.CreateBlobStream(u.FieldByName(u"FILE"), bmRead)->GetSize(), 0);
  ASSERT_TRUE(u.Locate(u"ID", TVariant::FromInteger(1), 0));
  EXPECT_EQ(u.FieldByName(u"FILE").AsBytes(), Pattern(10007, 1));
}

TEST_F(BlobStream, FreeingOneStreamLeavesTheOtherStreamsOfTheFieldReadable) {
  ASSERT_TRUE(T.Locate(u"ID", TVariant::FromInteger(3), 0));
  auto a = T.CreateBlobStream(T.FieldByName(u"FILE"), bmRead);
  auto b = T.CreateBlobStream(T.FieldByName(u"FILE"), bmRead);
  // Both buffers must hold the first 100 bytes: b still starts at the beginning after a has read,
  // so each stream keeps its own position.
  uint8_t x[100], y[100];
  ASSERT_EQ(a->Read(x, 100), 100);
  a.reset();
  ASSERT_EQ(b->Read(y, 100), 100);
  EXPECT_EQ(std::memcmp(x, y, 100), 0);
  EXPECT_EQ(b->GetSize(), 30007);
}

// The stream object itself is still valid after the close, so calling it is legal, but both Read
// and GetSize must raise 10108.
TEST_F(BlobStream, AStreamOutlivingItsDatasetsCloseRaisesInsteadOfReadingFreedMemory) {
  ASSERT_TRUE(T.Locate(u"ID", TVariant::FromInteger(3), 0));
  auto s = T.CreateBlobStream(T.FieldByName(u"FILE"), bmRead);
  T.Close();
  uint8_t b[10];
  EXPECT_EQ(NativeCode([&] { s->Read(b, 10); }), 10108);
  EXPECT_EQ(NativeCode([&] { s->GetSize(); }), 10108);
  s.reset(); // freeing it afterwards is harmless
}

// A cursor that opens no BLOB stream for a number of attempts.
class TStubbornCursor : public TVDBLocalCursor {
public:
  // Each refusal uses up one count and never reaches the real cursor. With Refusals at 1, the
  // first call returns null and the second opens the stream.
  TVDBStream* OpenBlob(bool inserting, bool editing, int32_t fieldNo, uint8_t mode, bool browsing) override {
    if (Refusals > 0) {
      --Refusals;
      return nullptr;
    }
    return TVDBLocalCursor::OpenBlob(inserting, editing, fieldNo, mode, browsing);
  }
  int Refusals = 0;
};

class BlobRetry : public BlobStream {
protected:
  // The cursor has to be open and handed to S before S opens, because S then works on it and its
  // BLOB requests reach the override above. Refusals is still 0 here; tests set it afterwards.
  void OpenStubborn() {
    T.Close();
    Cursor.Session = &Engine;
    Cursor.TableName = u"ATTACH";
    TVDBFieldDefs f;
    TVDBIndexDefs x;
    TVDBConstraintDefs k;
    Cursor.OpenTable(f, x, k);
    S.SetPendingCursor(&Cursor);
    Open(S);
    // A fatal assertion in a helper leaves only the helper, so the calling test would carry on
    // after a failure here.
    ASSERT_TRUE(S.Locate(u"ID", TVariant::FromInteger(3), 0));
  }
  // S uses Cursor, so it closes first, then the cursor, and the inherited teardown comes last.
  void TearDown() override {
    S.Close();
    Cursor.CloseTable();
    BlobStream::TearDown();
  }
  TStubbornCursor Cursor; // outlives S
  TVDBTable S;
};

TEST_F(BlobRetry, AFailedOpenIsTriedAgainAfterTheRefresh) {
  OpenStubborn();
  Cursor.Refusals = 1;
  auto s = S.CreateBlobStream(S.FieldByName(u"FILE"), bmRead);
  EXPECT_EQ(s->GetSize(), 30007);
}

TEST_F(BlobRetry, ABlobThatNeverOpensRaisesRatherThanReadingAsEmpty) {
  OpenStubborn();
  // Two refusals use up both the first attempt and the one retry, so the caller gets 10109 and not
  // an empty stream.
  Cursor.Refusals = 2;
  EXPECT_EQ(NativeCode([&] { S.CreateBlobStream(S.FieldByName(u"FILE"), bmRead); }), 10109);
  // The refresh between the attempts has kept the current row.
  EXPECT_EQ(S.FieldByName(u"ID").AsInteger(), 3);
}

TEST_F(BlobStream, EngineFieldValuesCarryTheValuesOwnSize) {
  ASSERT_TRUE(T.Locate(u"ID", TVariant::FromInteger(2), 0));
  T.Edit();
  TVDBVariant v;
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  v.SetData(five, 5, true, bftBlob);
  // Field numbers count from 0 here, so 1 is FILE. Row 2 held no value before.
  T.SetFieldValue(v, 1, true);
  T.Post();
  TVDBVariant back;
  T.GetFieldValue(back, 1, true);
  ASSERT_EQ(back.Size(), 5);
  EXPECT_EQ(std::memcmp(back.Data(), five, 5), 0);
  EXPECT_EQ(T.FieldByName(u"FILE").AsBytes().size(), 5u);

  // A value held in a larger block of engine memory: only the value's bytes are written.
  uint8_t* block = static_cast<uint8_t*>(MemoryManager().GetMem(16));
  std::memset(block, 7, 16);
  TVDBVariant borrowed;
  // The value is 3 bytes long in a block of 16. Taking the size from the block would store sixteen
  // sevens.
  borrowed.SetData(block, 3, false, bftBlob);
  T.Edit();
  T.SetFieldValue(borrowed, 1, true);
  T.Post();
  // The variant still refers to the block, so it is cleared before the block is freed.
  borrowed.Clear(0);
  MemoryManager().FreeAndNillMem(block);
  EXPECT_EQ(T.FieldByName(u"FILE").AsBytes(), (std::vector<uint8_t>{7, 7, 7}));
}

} // namespace
