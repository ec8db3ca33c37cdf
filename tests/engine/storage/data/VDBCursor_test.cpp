// The cursor's own helpers, through a local cursor on a table of the tests' own.
#include "engine/storage/base/VDBVariant.h"
#include "tests/engine/storage/cursor/CursorTestSupport.h"

#include <cstring>

using namespace qzr;
using namespace qzrtest;

namespace {

class TVDBCursorTest : public CursorTest {};

TEST_F(TVDBCursorTest, NoFieldsLayout) {
  // A table data without fields reached directly: nothing to lay out but the record ID and the caller's byte.
  TVDBTableData& table = Db.GetTableData(u"E");
  TVDBLocalCursor c;
  c.Session = &Session;
  c.OpenOnTableData(table);
  EXPECT_EQ(c.FirstFieldOffset, 0);
  EXPECT_EQ(c.DataEnd, 0);
  // With no data in front, the key buffer is just the 6-byte record ID, and the caller's byte
  // makes the record 7 bytes long.
  EXPECT_EQ(c.KeyBufferSize, 6);
  EXPECT_EQ(c.RecordLength, 7);
  EXPECT_EQ(c.RecordBufferSize, 7);
}

TEST_F(TVDBCursorTest, IntegerAndCharLayout) {
  CreateAndOpen(u"T", {{u"I"}, {u"S", aftChar, 10}});
  EXPECT_EQ(Cursor.FirstFieldOffset, 1);
  EXPECT_EQ(Cursor.FieldDefs.GetDef(0).BufferOffset, 1);
  EXPECT_EQ(Cursor.FieldDefs.GetDef(1).BufferOffset, 5);
  EXPECT_EQ(Cursor.DataEnd, 16);
  EXPECT_EQ(Cursor.RecordIDOffset, 16);
  EXPECT_EQ(Cursor.KeyBufferSize, 22);
  EXPECT_EQ(Cursor.RecordLength, 23);
  EXPECT_EQ(Cursor.RecordBufferSize, 23);
  EXPECT_EQ(Cursor.CallerAreaOffset, 23);
  ASSERT_EQ(Cursor.VisibleFieldDefs.GetCount(), 2);
  EXPECT_EQ(Cursor.VisibleFieldDefs.GetDef(1).FieldNumber, 1);
}

TEST_F(TVDBCursorTest, InitRecordOnNineFields) {
  CreateAndOpen(u"T", {{u"A"}, {u"B"}, {u"C"}, {u"D"}, {u"E"}, {u"F"}, {u"G"}, {u"H"}, {u"I"}});
  std::vector<uint8_t> b(size_t(Cursor.RecordBufferSize), 0x5A);
  Cursor.InitRecord(b.data(), false);
  // Nine fields need two bitmap bytes. Both are set whole, though the second has just one bit in
  // use.
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xFF);
  for (int32_t i = 2; i < Cursor.DataEnd; ++i) EXPECT_EQ(b[size_t(i)], 0) << i;
  // The record ID and the byte behind it lie past DataEnd and must survive InitRecord, so they
  // still hold the fill value.
  for (int32_t i = Cursor.DataEnd; i < Cursor.RecordBufferSize; ++i) EXPECT_EQ(b[size_t(i)], 0x5A) << i;
}

// Display names that are equal ignoring case get a number behind them, X_1 and x_2, with their own
// case kept. FieldNumber still leads back to the table's field.
TEST_F(TVDBCursorTest, ProjectionNumbersEqualDisplayNames) {
  CreateAndOpen(u"T", {{u"A"}, {u"B"}, {u"C"}});
  Cursor.SetProjection({u"A", u"b", u"C"}, {u"X", u"X", u"x"});
  const TVDBFieldDefs& v = Cursor.VisibleFieldDefs;
  ASSERT_EQ(v.GetCount(), 3);
  EXPECT_EQ(v.GetDef(0).GetName(), u"X");
  EXPECT_EQ(v.GetDef(1).GetName(), u"X_1");
  EXPECT_EQ(v.GetDef(2).GetName(), u"x_2");
  EXPECT_EQ(v.GetDef(1).FieldNumber, 1);
  EXPECT_EQ(v.GetDef(2).FieldNumber, 2);
}

// An empty display name means the field's own name. Such names are not numbered, so the same field
// can be shown twice as B.
TEST_F(TVDBCursorTest, ProjectionOfOneFieldTwice) {
  CreateAndOpen(u"T", {{u"A"}, {u"B"}});
  Cursor.SetProjection({u"B", u"B"}, {u"", u""});
  const TVDBFieldDefs& v = Cursor.VisibleFieldDefs;
  ASSERT_EQ(v.GetCount(), 2);
  EXPECT_EQ(v.GetDef(0).GetName(), u"B");
  EXPECT_EQ(v.GetDef(1).GetName(), u"B");
  EXPECT_EQ(v.GetDef(0).FieldNumber, 1);
  EXPECT_EQ(v.GetDef(1).FieldNumber, 1);
}

TEST_F(TVDBCursorTest, LongDisplayNamesStayDistinctAsKept) {
  CreateAndOpen(u"T", {{u"A"}, {u"B"}, {u"C"}});
  const UnicodeString longName(300, u'N');
  Cursor.SetProjection({u"A", u"B", u"C"}, {longName, longName, longName});
  const TVDBFieldDefs& v = Cursor.VisibleFieldDefs;
  ASSERT_EQ(v.GetCount(), 3);
  EXPECT_EQ(v.GetDef(0).GetName(), UnicodeString(255, u'N'));
  // A name is kept to 255 characters. The text is cut to 253 to leave room for the two characters
  // of "_1"; added behind the full name, the number would be cut off again.
  EXPECT_EQ(v.GetDef(1).GetName(), UnicodeString(253, u'N') + u"_1");
  EXPECT_EQ(v.GetDef(2).GetName(), UnicodeString(253, u'N') + u"_2");
}

TEST_F(TVDBCursorTest, BadProjections) {
  CreateAndOpen(u"T", {{u"A"}, {u"B"}});
  struct Case {
    TVDBStringList Names, Display;
    int32_t Code;
    const char16_t* Message;
  } cases[] = {
      {{u"A", u"B"}, {u"X"}, 10321, u"Error - different list lengths. L1 = 2, L2 = 1"},
      {{}, {}, 10322, u"No fields were specified while setting projection"},
      {{u"A", u"Z"}, {u"", u""}, 10323, u"Cannot find field Z"},
  };
  for (const Case& c : cases) {
    // The list lengths are compared before names are looked up. An empty projection is an error
    // too, not a way to show all the fields.
    const TRaised r = Raised([&] { Cursor.SetProjection(c.Names, c.Display); });
    EXPECT_EQ(r.Code, c.Code);
    EXPECT_EQ(r.Message, c.Message);
  }
}

TEST_F(TVDBCursorTest, RenameFieldInCursorTestsTheKeptName) {
  const UnicodeString kept(255, u'a');
  CreateAndOpen(u"T", {{kept.c_str()}, {u"B"}});
  // A longer name is kept as the other field's name, so it is taken.
  TRaised r = Raised([&] { Cursor.TVDBCursor::RenameField(u"B", UnicodeString(300, u'a')); });
  EXPECT_EQ(r.Code, 30346);
  r = Raised([&] { Cursor.TVDBCursor::RenameField(u"Q", u"R"); });
  EXPECT_EQ(r.Code, 30345);
  EXPECT_EQ(r.Message, u"Field 'Q' not found");
  Cursor.TVDBCursor::RenameField(u"b", u"C");
  EXPECT_EQ(Cursor.FieldDefs.GetDef(1).GetName(), u"C");
}

TEST_F(TVDBCursorTest, ClosedCursor) {
  TVDBLocalCursor c;
  c.Session = &Session;
  c.CloseTable(); // safe on a closed cursor
  struct Case {
    std::function<void()> Call;
    int32_t Code;
    const char16_t* Message;
  } cases[] = {
      {[&] { c.Lock(); }, 10260, u"Nil pointer occured"},
      {[&] { c.Unlock(); }, 10261, u"Nil pointer occured"},
      {[&] { c.GetRecord(grmNext); }, 10260, u"Nil pointer occured"},
      {[&] { c.LockTable(0, 0, 0, false); }, 20221, u"Pointer is nil"},
      {[&] { c.UnlockTable(0, false); }, 20222, u"Pointer is nil"},
  };
  // Each call needs an open table and must raise its own code instead of following a null pointer.
  // GetRecord reports the same code as Lock.
  for (const Case& k : cases) {
    const TRaised r = Raised(k.Call);
    EXPECT_EQ(r.Code, k.Code);
    EXPECT_EQ(r.Message, k.Message);
  }
  // A bare cursor has no table either.
  TVDBCursor bare;
  EXPECT_EQ(Raised([&] { bare.Lock(); }).Code, 10260);
}

TEST_F(TVDBCursorTest, FieldNumbersOutOfRange) {
  CreateAndOpen(u"T", {{u"A"}, {u"B"}});
  // The cursor now shows one field of a table with two, so the count in each message tells which
  // numbering was tested: 1 for shown fields, 2 for table fields. The last argument of
  // GetFieldValue and SetFieldValue chooses between them.
  Cursor.SetProjection({u"B"}, {u""});
  TVDBLocalCursor other;
  Open(other, u"T");
  int32_t v = 0;
  TVDBVariant value;
  value.SetAsInteger(1);
  struct Case {
    std::function<void()> Call;
    int32_t Code;
    const char16_t* Message;
  } cases[] = {
      {[&] { Cursor.GetFieldData(1, &v, Cursor.RecordBuffer); }, 10005, u"FieldNo = 1, FieldCount = 1"},
      {[&] { Cursor.SetFieldData(-1, &v, Cursor.RecordBuffer); }, 10006, u"FieldNo = -1, FieldCount = 1"},
      {[&] { Cursor.GetFieldValue(value, 1, false); }, 10317, u"FieldNo = 1, FieldCount = 1"},
      {[&] { Cursor.GetFieldValue(value, 2, true); }, 20191, u"FieldNo = 2, FieldCount = 2"},
      {[&] { Cursor.SetFieldValue(value, 2, nullptr, true); }, 20192, u"FieldNo = 2, FieldCount = 2"},
      {[&] { Cursor.SetFieldValue(value, 1, nullptr, false); }, 20193, u"FieldNo = 1, FieldCount = 1"},
      {[&] { Cursor.CopyFieldValue(1, false, 0, other, false); }, 10501, u"FieldNo = 1, FieldCount = 1"},
      {[&] { Cursor.CopyFieldValue(0, false, 2, other, false); }, 10502, u"FieldNo = 2, FieldCount = 2"},
  };
  for (const Case& k : cases) {
    const TRaised r = Raised(k.Call);
    EXPECT_EQ(r.Code, k.Code);
    EXPECT_EQ(r.Message, UnicodeString(u"Invalid field number - ") + k.Message);
  }
}

TEST_F(TVDBCursorTest, SetFieldValueTooLongWritesNothing) {
  CreateAndOpen(u"T", {{u"I"}, {u"S", aftChar, 10}});
  // The known fill makes a partial write visible: after the refused value, 20 characters for a
  // field of 10, the whole record must equal the copy taken before.
  std::memset(Cursor.RecordBuffer, 0xAB, size_t(Cursor.RecordBufferSize));
  const std::vector<uint8_t> before(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
  TVDBVariant value;
  value.SetAsString(AnsiString(20, 'x'));
  const TRaised r = Raised([&] { Cursor.SetFieldValue(value, 1, nullptr, false); });
  EXPECT_EQ(r.Code, 20056);
  EXPECT_EQ(r.Message, u"Buffer size exceeded");
  EXPECT_EQ(std::vector<uint8_t>(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize), before);
  // A value that fits lands in the field and clears its null bit; reading it back gives it.
  value.SetAsString("abc");
  Cursor.SetFieldValue(value, 1, nullptr, false);
  EXPECT_EQ(Cursor.RecordBuffer[0] & 2, 0);
  TVDBVariant back;
  Cursor.GetFieldValue(back, 1, false);
  EXPECT_EQ(back.GetAsString(), "abc");
  EXPECT_EQ(Cursor.RecordBuffer[16], 0xAB); // the record ID is untouched
}

TEST_F(TVDBCursorTest, NullValueKeepsTheDataBytes) {
  CreateAndOpen(u"T", {{u"I"}});
  TVDBVariant value;
  value.SetAsInteger(77);
  Cursor.SetFieldValue(value, 0, nullptr, false);
  value.SetNull();
  Cursor.SetFieldValue(value, 0, nullptr, false);
  int32_t stored;
  std::memcpy(&stored, Cursor.RecordBuffer + 1, 4);
  // Setting null marks the bit in the bitmap and leaves the old 77 in the data bytes, which begin
  // at 1 behind the one bitmap byte. Code that reads the bytes must look at the null bit first.
  EXPECT_EQ(stored, 77);
  TVDBVariant back;
  Cursor.GetFieldValue(back, 0, false);
  EXPECT_TRUE(back.IsNull());
}

// Two records with equal values can differ in unused bytes: behind a terminator, or in a null
// field. Normalizing must bring both to the same bytes, so that a plain byte comparison holds.
TEST_F(TVDBCursorTest, NormalizeClearsBytesAfterTheTerminator) {
  CreateAndOpen(u"T", {{u"S", aftChar, 6}, {u"N", aftChar, 4}});
  std::vector<uint8_t> a(size_t(Cursor.KeyBufferSize), 0), b(size_t(Cursor.KeyBufferSize), 0);
  const int32_t s = Cursor.FieldDefs.GetDef(0).BufferOffset, n = Cursor.FieldDefs.GetDef(1).BufferOffset;
  std::memcpy(&a[size_t(s)], "ab\0xyz", 6);
  std::memcpy(&b[size_t(s)], "ab\0qrs", 6);
  a[0] = b[0] = 2; // N null, with different garbage
  a[size_t(n)] = 'k';
  Cursor.NormalizeRecordBuffer(a.data());
  Cursor.NormalizeRecordBuffer(b.data());
  EXPECT_EQ(a, b);
}

// Bytes carried over, a value converted, a null; into a destination that shows every column by its shown
// number, and into one that shows only Y (as its first column) by its table numbers.
TEST_F(TVDBCursorTest, CopyFieldValueBytesAndConversion) {
  Create(u"S", {{u"A", aftChar, 10}, {u"B"}});
  Create(u"D", {{u"X", aftChar, 10}, {u"Y", aftChar, 4}});
  for (const bool projected : {false, true}) {
    SCOPED_TRACE(projected);
    TVDBLocalCursor src, dst;
    Open(src, u"S");
    Open(dst, u"D");
    if (projected) dst.SetProjection({u"Y"}, {u"Y"});
    TVDBVariant v;
    v.SetAsString("hello");
    src.SetFieldValue(v, 0, nullptr, false);
    v.SetAsInteger(42);
    src.SetFieldValue(v, 1, nullptr, false);
    // A and X have the same type and size, so the bytes can be carried over. B to Y goes from an
    // integer to text, and 42 arrives as "42".
    src.CopyFieldValue(0, false, 0, dst, projected);
    src.CopyFieldValue(1, true, 1, dst, projected);
    TVDBVariant out;
    // The results are read by table number, so X can be checked even when the projection hides it.
    dst.GetFieldValue(out, 0, true);
    EXPECT_EQ(out.GetAsString(), "hello");
    dst.GetFieldValue(out, 1, true);
    EXPECT_EQ(out.GetAsString(), "42");
    v.SetNull();
    src.SetFieldValue(v, 0, nullptr, false);
    src.CopyFieldValue(0, false, 0, dst, projected);
    dst.GetFieldValue(out, 0, true);
    EXPECT_TRUE(out.IsNull());
    dst.GetFieldValue(out, 1, true);
    // Copying the null into X must leave the neighbouring Y as it was.
    EXPECT_EQ(out.GetAsString(), "42");
    // Number 2 is past the destination's last column in both numberings, so the two rounds give
    // the same code.
    EXPECT_EQ(Raised([&] { src.CopyFieldValue(0, false, 2, dst, projected); }).Code, 10502);
  }
}

TEST_F(TVDBCursorTest, RangesAndSecondFilter) {
  CreateAndOpen(u"T", {{u"A"}});
  uint8_t key[8] = {};
  // A lower bound alone already makes a range, and with it the cursor uses its record bitmap.
  // Passing null for both bounds takes the two away again.
  Cursor.SetRange(key, nullptr, 1, 0, true, false);
  EXPECT_TRUE(Cursor.HasRange());
  EXPECT_TRUE(Cursor.UsesRecordBitmap());
  Cursor.SetRange(nullptr, nullptr, 0, 0, false, false);
  EXPECT_FALSE(Cursor.HasRange());
  EXPECT_FALSE(Cursor.UsesRecordBitmap());
  Cursor.SetFilterExpression(nullptr, false, false);
  EXPECT_FALSE(Cursor.HasFilter());
}

} // namespace
