// Field access in a record buffer: the null bit, the four representation changes, and checks made before the
// buffer is touched.
#include "engine/storage/data/VDBBaseEngineFields.h"

#include "engine/storage/base/VDBVariantConvert.h"
#include "platform/CodePages.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

using namespace qzr;
using qzrtest::NativeCodeOf;

namespace {

// Checks writing and reading single fields of a raw record buffer, down to the stored bytes. Each
// test builds its own Table, with nine fields numbered 0 to 8 in the order listed, whose buffer
// starts with its bits all set; a set null bit means null. Values go in through SetRecordFieldData
// in the caller's form and come back through GetRecordFieldData, and the first test also looks at
// the stored bytes through the field's BufferOffset and DataSize.
struct Table {
  TVDBFieldDefs Fields;
  std::vector<uint8_t> Record;
  Table() {
    const struct {
      const char16_t* Name;
      uint8_t Type;
      int32_t Size;
    } fields[] = {{u"S", aftShortInt, 0}, {u"C", aftCardinal, 0}, {u"F", aftSingle, 0},  {u"E", aftExtended, 0},
                  {u"T", aftString, 5},   {u"W", aftWideString, 3}, {u"G", aftGuid, 38}, {u"B", aftBlob, 0},
                  {u"I", aftInteger, 0}};
    for (const auto& f : fields) {
      TVDBFieldDef& d = Fields.AddFieldDef();
      d.SetName(f.Name);
      d.SetDataType(f.Type, f.Size);
    }
    // The layout is calculated once all the fields are in, before the buffer is sized and before a
    // test reads by offset.
    Fields.CalculateOffsets();
    Record.assign(size_t(Fields.GetRecordBufferSize()), 0xFF); // every field null
  }
};

// Gives the raw bytes of v in machine order. The type sets the length, so Value<int16_t>(-1) is
// two bytes of 0xFF.
template <typename T>
std::vector<uint8_t> Value(T v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Field 0 shrinks from two bytes to one, field 1 from eight to four and field 2 from double to
// float, while field 3 grows from eight bytes to ten. Field 8 passes through unchanged.
TEST(VDBBaseEngineFields, RepresentationChanges) {
  Table t;
  struct Case {
    int32_t Field;
    std::vector<uint8_t> In;  // the caller's form
    std::vector<uint8_t> Stored;
  } cases[] = {
      {0, Value<int16_t>(-1), {0xFF}},
      {1, Value<uint64_t>(4000000000u), Value<uint32_t>(4000000000u)},
      {2, Value<double>(0.1), Value<float>(0.1f)},
      {3, Value<double>(2.5), [] { std::vector<uint8_t> b(10); WriteExtendedValue(2.5L, b.data()); return b; }()},
      {8, Value<int32_t>(-7), Value<int32_t>(-7)},
  };
  for (const auto& c : cases) {
    SetRecordFieldData(c.Field, t.Fields, c.In.data(), t.Record.data());
    const TVDBFieldDef& f = t.Fields.GetDef(c.Field);
    EXPECT_EQ(std::vector<uint8_t>(t.Record.begin() + f.BufferOffset, t.Record.begin() + f.BufferOffset + f.DataSize),
              c.Stored)
        << c.Field;
    // The 0xAA filler shows up as a mismatch if the read leaves a byte of the caller's form
    // unwritten.
    std::vector<uint8_t> out(c.In.size(), 0xAA);
    ASSERT_TRUE(GetRecordFieldData(c.Field, t.Fields, out.data(), t.Record.data()));
    std::vector<uint8_t> expected = c.In;
    // 0.1 loses precision as a float, so what returns is that float widened again, about
    // 0.1000000015. 2.5 is exact in both forms and needs no such allowance.
    if (c.Field == 2) expected = Value<double>(double(0.1f));
    EXPECT_EQ(out, expected) << c.Field;
  }
  std::vector<uint8_t> wide(8, 0xAA);
  ASSERT_TRUE(GetRecordFieldData(1, t.Fields, wide.data(), t.Record.data()));
  EXPECT_EQ(wide, Value<uint64_t>(4000000000u)); // the upper four bytes are zero
}

// A narrowing form keeps no number its column does not hold: the field and its null bit stay as they were.
TEST(VDBBaseEngineFields, NarrowingRefusesWhatTheColumnDoesNotHold) {
  Table t;
  // 128 and -129 lie one past the ends of a signed byte, 4294967296 is 2^32, one past the largest
  // Cardinal, and -3.5e38 is beyond the float range, which ends near 3.4e38.
  const struct {
    int32_t Field;
    std::vector<uint8_t> In;
  } cases[] = {{0, Value<int16_t>(128)},
               {0, Value<int16_t>(-129)},
               {1, Value<int64_t>(-1)},
               {1, Value<int64_t>(4294967296LL)},
               {2, Value<double>(1e300)},
               {2, Value<double>(-3.5e38)}};
  for (const auto& c : cases) {
    // The whole record is copied, so a changed null bit or a touched neighbour would show as well.
    const std::vector<uint8_t> before = t.Record;
    EXPECT_EQ(NativeCodeOf([&] { SetRecordFieldData(c.Field, t.Fields, c.In.data(), t.Record.data()); }), 30051)
        << c.Field;
    EXPECT_EQ(t.Record, before) << c.Field;
  }
  // The edges themselves, and a float that is no finite number, are kept.
  const double infinity = std::numeric_limits<double>::infinity();
  // Indexed by field number, so each entry has the caller's width for that field: two bytes, eight
  // and eight.
  const std::vector<uint8_t> kept[] = {Value<int16_t>(-128), Value<int64_t>(4294967295LL), Value<double>(-infinity)};
  for (int32_t field = 0; field < 3; ++field) {
    SetRecordFieldData(field, t.Fields, kept[field].data(), t.Record.data());
    std::vector<uint8_t> out(kept[field].size());
    ASSERT_TRUE(GetRecordFieldData(field, t.Fields, out.data(), t.Record.data()));
    EXPECT_EQ(out, kept[field]) << field;
  }
}

TEST(VDBBaseEngineFields, NullsAndEmptyTexts) {
  Table t;
  std::vector<uint8_t> out(8, 0xAA);
  EXPECT_FALSE(GetRecordFieldData(8, t.Fields, out.data(), t.Record.data()));
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0xAA)); // untouched
  const char empty[6] = {};
  const char16_t emptyWide[4] = {};
  const char abc[6] = "abc"; // a value buffer holds the field's whole data size
  // T gets a real value first, so the empty text below has to turn a set field back into null.
  SetRecordFieldData(4, t.Fields, abc, t.Record.data());
  // With a null output pointer the call only tells whether the field has a value.
  EXPECT_TRUE(GetRecordFieldData(4, t.Fields, nullptr, t.Record.data()));
  for (int field : {4, 6}) {
    SetRecordFieldData(field, t.Fields, empty, t.Record.data());
    EXPECT_FALSE(GetRecordFieldData(field, t.Fields, nullptr, t.Record.data())) << field;
  }
  SetRecordFieldData(5, t.Fields, emptyWide, t.Record.data());
  EXPECT_FALSE(GetRecordFieldData(5, t.Fields, nullptr, t.Record.data()));
  // A null input pointer stands for a null value.
  SetRecordFieldData(8, t.Fields, nullptr, t.Record.data());
  EXPECT_FALSE(GetRecordFieldData(8, t.Fields, nullptr, t.Record.data()));
  // A BLOB answers only whether it is null.
  const uint8_t reference[10] = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0};
  SetRecordFieldData(7, t.Fields, reference, t.Record.data());
  std::vector<uint8_t> blob(10, 0xAA);
  EXPECT_TRUE(GetRecordFieldData(7, t.Fields, blob.data(), t.Record.data()));
  EXPECT_EQ(blob, std::vector<uint8_t>(10, 0xAA));
}

// Valid numbers run from 0 to 8, so 9 and -1 are the nearest bad ones. A bad number gives 10000
// when reading and 10004 when writing, a missing record 10003 both ways. A null value pointer does
// not keep these checks from running.
TEST(VDBBaseEngineFields, ChecksComeFirst) {
  Table t;
  int32_t v = 0;
  EXPECT_EQ(qzrtest::CaughtVDB([&] { GetRecordFieldData(9, t.Fields, &v, t.Record.data()); }).Message(),
            u"Invalid field number - FieldNo = 9, FieldCount = 9 - Native error: 10000");
  EXPECT_EQ(NativeCodeOf([&] { GetRecordFieldData(-1, t.Fields, &v, t.Record.data()); }), 10000);
  EXPECT_EQ(NativeCodeOf([&] { GetRecordFieldData(1000000, t.Fields, nullptr, t.Record.data()); }), 10000);
  EXPECT_EQ(NativeCodeOf([&] { GetRecordFieldData(0, t.Fields, &v, nullptr); }), 10003);
  EXPECT_EQ(NativeCodeOf([&] { GetRecordFieldData(0, t.Fields, nullptr, nullptr); }), 10003);
  EXPECT_EQ(NativeCodeOf([&] { SetRecordFieldData(9, t.Fields, &v, t.Record.data()); }), 10004);
  EXPECT_EQ(NativeCodeOf([&] { SetRecordFieldData(-3, t.Fields, nullptr, t.Record.data()); }), 10004);
  EXPECT_EQ(NativeCodeOf([&] { SetRecordFieldData(0, t.Fields, &v, nullptr); }), 10003);
}

// The texts differ first in their fourth byte, so length 3 finds them equal and length 4 does not.
// A null pointer has its own code for each side.
TEST(VDBBaseEngineFields, BuffersEqual) {
  const char a[] = "abcd", b[] = "abce";
  EXPECT_TRUE(BuffersEqual(a, b, 3));
  EXPECT_FALSE(BuffersEqual(a, b, 4));
  EXPECT_EQ(NativeCodeOf([&] { BuffersEqual(nullptr, b, 1); }), 10122);
  EXPECT_EQ(NativeCodeOf([&] { BuffersEqual(a, nullptr, 1); }), 10123);
}

} // namespace
