// Editing through two local cursors on one table: the result codes of a change or delete by the other.
#include "tests/engine/storage/cursor/CursorTestSupport.h"

#include <cstring>

using namespace qzr;
using namespace qzrtest;

namespace {

class TVDBLocalCursorEditTest : public CursorTest {
protected:
  void SetUp() override {
    CreateAndOpen(u"T", {{u"A"}, {u"S", aftChar, 8}});
    Open(Other, u"T");
    Cursor.BeginInsert();
    Cursor.InitRecord(Cursor.RecordBuffer, true);
    SetA(Cursor, 0);
    Cursor.PostRecord(true);
    EXPECT_EQ(Cursor.ResultCode, 0);
    EXPECT_EQ(Cursor.RecordBuffer[Cursor.RecordIDOffset + 6], 3);
  }
  // Puts the cursor on the one record and begins an edit with a copy of it.
  void BeginEdit(TVDBLocalCursor& c, std::vector<uint8_t>& old) {
    c.First();
    ASSERT_EQ(c.GetRecord(grmNext), grOK);
    old.assign(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize);
    c.OldRecordBuffer = old.data();
    c.EditRecord();
    EXPECT_EQ(c.ResultCode, 0);
  }
  static void SetA(TVDBLocalCursor& c, int32_t v) {
    TVDBVariant value;
    value.SetAsInteger(v);
    c.SetFieldValue(value, 0, nullptr, false);
  }
  static int32_t A(TVDBLocalCursor& c) {
    TVDBVariant value;
    c.GetFieldValue(value, 0, false);
    return value.GetAsInteger();
  }
  int32_t StoredA() {
    TVDBLocalCursor c;
    Open(c, u"T");
    c.First();
    EXPECT_EQ(c.GetRecord(grmNext), grOK);
    return A(c);
  }

  TVDBLocalCursor Other;
  std::vector<uint8_t> OldMine, OldOther;
};

TEST_F(TVDBLocalCursorEditTest, PostWithoutInterference) {
  BeginEdit(Cursor, OldMine);
  SetA(Cursor, 5);
  Cursor.PostRecord(false);
  EXPECT_EQ(Cursor.ResultCode, 0);
  EXPECT_EQ(StoredA(), 5);
}

// A step in stored order goes on from the record's ID, so a post there keeps no copy of the record: of a
// record with a text column of many megabytes it would double what the row costs.
TEST_F(TVDBLocalCursorEditTest, APostInStoredOrderKeepsNoCopyOfTheRecord) {
  ASSERT_EQ(Cursor.IndexID, -1);
  EXPECT_TRUE(Cursor.ShownRecord.empty()); // after the insert
  BeginEdit(Cursor, OldMine);
  SetA(Cursor, 5);
  Cursor.PostRecord(false);
  EXPECT_EQ(Cursor.ResultCode, 0);
  EXPECT_TRUE(Cursor.ShownRecord.empty());
  EXPECT_EQ(StoredA(), 5);
}

TEST_F(TVDBLocalCursorEditTest, PostAfterAnotherChangeGivesMinus4) {
  // The other cursor's value differs from the old one only in its second byte: 0 -> 256.
  BeginEdit(Cursor, OldMine);
  BeginEdit(Other, OldOther);
  SetA(Other, 256);
  Other.PostRecord(false);
  ASSERT_EQ(Other.ResultCode, 0);
  SetA(Cursor, 7);
  const std::vector<uint8_t> mine(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
  Cursor.PostRecord(false);
  EXPECT_EQ(Cursor.ResultCode, -4);
  EXPECT_EQ(std::vector<uint8_t>(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize), mine);
  EXPECT_EQ(StoredA(), 256);
}

TEST_F(TVDBLocalCursorEditTest, PostAfterAnotherDeleteGivesMinus6) {
  BeginEdit(Cursor, OldMine);
  BeginEdit(Other, OldOther);
  Other.DeleteRecord();
  ASSERT_EQ(Other.ResultCode, 0);
  SetA(Cursor, 7);
  Cursor.PostRecord(false);
  EXPECT_EQ(Cursor.ResultCode, -6);
  EXPECT_EQ(A(Cursor), 7); // the caller's data, not the failed re-read
}

TEST_F(TVDBLocalCursorEditTest, DeleteAfterAnotherChangeGivesMinus5) {
  BeginEdit(Cursor, OldMine);
  BeginEdit(Other, OldOther);
  SetA(Other, 9);
  Other.PostRecord(false);
  ASSERT_EQ(Other.ResultCode, 0);
  Cursor.DeleteRecord();
  EXPECT_EQ(Cursor.ResultCode, -5);
  EXPECT_EQ(StoredA(), 9);
}

TEST_F(TVDBLocalCursorEditTest, DeleteAfterAnotherDeleteGivesMinus7) {
  BeginEdit(Cursor, OldMine);
  BeginEdit(Other, OldOther);
  Other.DeleteRecord();
  ASSERT_EQ(Other.ResultCode, 0);
  Cursor.DeleteRecord();
  EXPECT_EQ(Cursor.ResultCode, -7);
  EXPECT_EQ(A(Cursor), 0);
}

TEST_F(TVDBLocalCursorEditTest, NotNullViolationGivesMinus8AndInsertsNothing) {
  TTestTableData& table = Table(u"T");
  auto& nn = table.ConstraintManager->ConstraintDefs.AddNotNull();
  nn.SetName(u"NN_S");
  nn.Pairs[2] = {"S", table.FieldManager->FieldDefs.GetDef(1).ObjectID};
  Cursor.InitRecord(Cursor.RecordBuffer, false);
  SetA(Cursor, 3);
  const std::vector<uint8_t> mine(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
  Cursor.PostRecord(true);
  EXPECT_EQ(Cursor.ResultCode, -8);
  EXPECT_NE(Cursor.ErrorText.find(u"NN_S"), UnicodeString::npos);
  EXPECT_NE(Cursor.ErrorText.find(u"cannot be null"), UnicodeString::npos);
  EXPECT_EQ(Cursor.GetRecordCount(), 1);
  EXPECT_EQ(std::vector<uint8_t>(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize), mine);
  EXPECT_FALSE(Cursor.CheckConstraints(true));
}

TEST_F(TVDBLocalCursorEditTest, TemporaryCursorRefusesEditAndDelete) {
  Cursor.Temporary = true;
  Cursor.EditRecord();
  EXPECT_EQ(Cursor.ResultCode, -9);
  Cursor.DeleteRecord();
  EXPECT_EQ(Cursor.ResultCode, -10);
  EXPECT_EQ(Cursor.GetRecordCount(), 1);
}

} // namespace
