/*
 * Tests the engine's data type helpers: value sizes and copies, bit fields, unique names, the SQL
 * type table with its lookups, date and time conversion, and LIKE matching. Most tests run a table
 * of inputs and expected results through one function and add the values just outside the valid
 * range. The LIKE tests go further: BothLike sends one case through the narrow, wide and prepared
 * matchers and requires one answer, which is then compared with a literal, a plain recursion or
 * Python's regular expressions. Tests that need Python skip themselves when it is not available.
 */
#include "engine/storage/base/VDBDataTypes.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "tests/support/TestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>

using namespace qzr;
using qzrtest::CaughtVDB;

namespace {

std::u16string W(const std::string& s) { return AsciiToUtf16(s); }

} // namespace

// ---- Sizes -----------------------------------------------------------------------------------------------

TEST(VDBDataTypes, DataTypeSize) {
  struct Row {
    TVDBBaseFieldType type;
    int32_t length, size;
  };
  // Text sizes include the terminator: ten narrow characters take 10 + 1 = 11 bytes, ten wide ones
  // (10 + 1) * 2 = 22. VarBytes also adds one byte, 7 giving 8. The lengths 99 and 12345 show that
  // fixed-size types ignore the length.
  const Row rows[] = {
      {bftFixedChar, 10, 11},  {bftFixedWideChar, 10, 22}, {bftString, 10, 11}, {bftWideString, 10, 22},
      {bftShortInt, 99, 1},    {bftSmallInt, 0, 2},        {bftInteger, 0, 4},   {bftLargeInt, 0, 8},
      {bftByte, 0, 1},         {bftWord, 0, 2},            {bftCardinal, 0, 4},  {bftSingle, 0, 4},
      {bftDouble, 0, 8},       {bftExtended, 0, 10},       {bftDate, 0, 4},      {bftTime, 0, 4},
      {bftTimeStamp, 0, 8},    {bftBlob, 0, 10},           {bftClob, 0, 10},     {bftWideClob, 0, 10},
      {bftLogical, 0, 2},      {bftCurrency, 12345, 8},    {bftBytes, 0, 1},     {bftVarBytes, 7, 8},
  };
  for (const auto& r : rows) EXPECT_EQ(DataTypeSize(r.type, r.length), r.size) << int(r.type);

  // Valid codes run from 1 to 24, so 0 and 25 are the nearest invalid ones and 255 is the largest
  // a byte can hold.
  for (int code : {0, 25, 255}) {
    auto e = CaughtVDB([&] { DataTypeSize(TVDBBaseFieldType(code), 1); });
    EXPECT_EQ(e.Message(), u"Unknown DataType: 'Unknown' - Native error: 30050") << code;
  }
  EXPECT_THROW(DataTypeSize(bftString, std::numeric_limits<int32_t>::max()), EIntOverflow);
  // Half the maximum is 1073741823. With the terminator and two bytes per unit that makes
  // 2147483648, one more than an int32_t holds.
  EXPECT_THROW(DataTypeSize(bftWideString, std::numeric_limits<int32_t>::max() / 2), EIntOverflow);
  // A negative length is refused for the types whose size depends on it, with a different
  // exception than an overflow.
  for (auto type : {bftFixedChar, bftFixedWideChar, bftString, bftWideString, bftBytes, bftVarBytes})
    EXPECT_THROW(DataTypeSize(type, -1), ERangeError) << int(type);
  EXPECT_EQ(DataTypeSize(bftInteger, -1), 4); // the length means nothing to fixed-size types
}

TEST(VDBDataTypes, CopyTypedValue) {
  TVDBMemoryManager& mm = MemoryManager();
  // Both outputs start with values that no successful call produces, so the checks below prove
  // that the call wrote them.
  void* data = reinterpret_cast<void*>(1);
  int32_t size = -1;

  const char* text = "abc";
  // For string types the source is the address of a pointer to the text, not the text itself. The
  // copy includes the terminator, hence 4 bytes for "abc". The caller owns the new block and frees
  // it through the memory manager.
  CopyTypedValue(bftString, &text, data, size);
  ASSERT_EQ(size, 4);
  EXPECT_EQ(std::memcmp(data, "abc", 4), 0);
  EXPECT_EQ(mm.GetMemSize(data), 4);
  mm.FreeAndNillMem(data);

  const char16_t* wide = u"xy";
  CopyTypedValue(bftFixedWideChar, &wide, data, size);
  ASSERT_EQ(size, 6);
  EXPECT_EQ(std::memcmp(data, u"xy", 6), 0);
  mm.FreeAndNillMem(data);

  // A null text pointer is copied as an empty text, a single zero byte. That differs from a null
  // source address, which fails at the end of this test.
  const char* none = nullptr;
  CopyTypedValue(bftFixedChar, &none, data, size);
  ASSERT_EQ(size, 1);
  EXPECT_EQ(*static_cast<uint8_t*>(data), 0);
  mm.FreeAndNillMem(data);

  int64_t big = -2;
  CopyTypedValue(bftLargeInt, &big, data, size);
  ASSERT_EQ(size, 8);
  EXPECT_EQ(std::memcmp(data, &big, 8), 0);
  mm.FreeAndNillMem(data);

  for (int code : {0, 25}) {
    // The pointer is made non-null again before each failing call, so finding it null afterwards
    // shows that the function clears it even when it throws.
    data = reinterpret_cast<void*>(1);
    auto e = CaughtVDB([&] { CopyTypedValue(TVDBBaseFieldType(code), &big, data, size); });
    EXPECT_EQ(e.Message(), u"Cannot copy data into new memory - Native error: 30054");
    EXPECT_EQ(data, nullptr);
  }
  EXPECT_EQ(CaughtVDB([&] { CopyTypedValue(bftInteger, nullptr, data, size); }).NativeError(), 30054);
}

TEST(VDBDataTypes, Bits) {
  uint8_t bits[3] = {0, 0, 0};
  // Bit n lives in byte n / 8 under the mask 1 << (n % 8). Bits 0 and 7 give 0x81 in the first
  // byte, bits 8 and 13 give 0x01 + 0x20 = 0x21 in the second, and bit 23 gives 0x80 in the third.
  for (int n : {0, 7, 8, 13, 23}) SetBit(true, n, bits);
  EXPECT_EQ(bits[0], 0x81);
  EXPECT_EQ(bits[1], 0x21);
  EXPECT_EQ(bits[2], 0x80);
  for (int n = 0; n < 24; ++n) EXPECT_EQ(TestBit(n, bits), n == 0 || n == 7 || n == 8 || n == 13 || n == 23) << n;
  // Clearing bit 7 must leave its neighbour, bit 0, set: 0x81 becomes 0x01.
  SetBit(false, 7, bits);
  EXPECT_EQ(bits[0], 0x01);
  // TestBit is overloaded to take the array and the bit number in either order; both forms must
  // count bits alike.
  EXPECT_FALSE(TestBit(bits, 7));
  EXPECT_TRUE(TestBit(bits, 0));
}

TEST(VDBDataTypes, UniqueNames) {
  UnicodeString a = MakeUniqueName(u"TEMPORARY_INDEX_"), b = MakeUniqueName(u"TEMPORARY_INDEX_");
  // The prefix has 16 characters, and the GUID text adds 38: 32 hex digits, four hyphens and two
  // braces. A wrong length stops the test here, before the fixed positions below are read.
  ASSERT_EQ(a.size(), 16u + 38u);
  EXPECT_EQ(a.substr(0, 16), u"TEMPORARY_INDEX_");
  EXPECT_NE(a, b);
  const std::u16string guid = a.substr(16);
  for (size_t i = 0; i < guid.size(); ++i) {
    char16_t c = guid[i];
    if (i == 0) {
      EXPECT_EQ(c, u'{');
    }
    else if (i == 37) {
      EXPECT_EQ(c, u'}');
    }
    else if (i == 9 || i == 14 || i == 19 || i == 24) {
      // With the opening brace at 0, the groups of 8, 4, 4, 4 and 12 digits put the hyphens at 9,
      // 14, 19 and 24.
      EXPECT_EQ(c, u'-') << i;
    }
    else
      EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << i;
  }
}

// ---- The SQL type table --------------------------------------------------------------------------------

TEST(VDBDataTypes, TypeTableRowsThatOthersRelyOn) {
  struct Row {
    int row;
    const char16_t* name;
    int advanced, base, field;
  };
  // Names are not unique: rows 33 and 34 are both FLOAT with the same advanced and base type and
  // differ only in the field type, 6 against 8. Lookups by name or type therefore depend on the
  // row order.
  const Row rows[] = {
      {1, u"CHAR", 1, 1, 23},       {5, u"VARCHAR2", 2, 3, 1},   {9, u"WIDEVARCHAR", 4, 4, 24},
      {12, u"SHORTINT", 5, 5, 2},   {23, u"CARDINAL", 11, 11, 25}, {29, u"AUTOINCLARGEINT", 16, 8, 25},
      {33, u"FLOAT", 21, 13, 6},    {34, u"FLOAT", 21, 13, 8},   {37, u"EXTENDED", 22, 14, 6},
      {46, u"DATETIME", 27, 17, 11}, {47, u"TIMESTAMP", 28, 17, 36}, {53, u"BLOB", 31, 18, 20},
      {56, u"GRAPHIC", 32, 18, 17}, {59, u"FORMATTEDMEMO", 34, 19, 18}, {61, u"WIDECLOB", 35, 20, 39},
      {62, u"GUID", 36, 1, 35},
  };
  for (const auto& r : rows) {
    // Row numbers in this test count from 1, the array from 0.
    const TSQLFieldType& t = SQLFieldTypes[r.row - 1];
    EXPECT_EQ(std::u16string(t.Name), r.name) << r.row;
    EXPECT_EQ(int(t.AdvancedType), r.advanced) << r.row;
    EXPECT_EQ(int(t.BaseType), r.base) << r.row;
    EXPECT_EQ(int(t.FieldType), r.field) << r.row;
  }
  // Every advanced type 1..36 and every base type 1..24 has a row.
  std::set<int> advanced, base;
  for (const auto& t : SQLFieldTypes) {
    advanced.insert(t.AdvancedType);
    base.insert(t.BaseType);
  }
  EXPECT_EQ(advanced.size(), 36u);
  EXPECT_EQ(base.size(), 24u);
}

TEST(VDBDataTypes, NamesOfBaseTypesComeFromTheirFirstRow) {
  const char16_t* names[] = {u"CHAR",  u"WIDECHAR", u"STRING", u"WIDESTRING", u"SHORTINT", u"SMALLINT",
                             u"INTEGER", u"LARGEINT", u"BYTE", u"WORD",     u"CARDINAL", u"SINGLE",
                             u"FLOAT", u"EXTENDED", u"DATE",   u"TIME",       u"DATETIME", u"BLOB",
                             u"MEMO",  u"WIDEMEMO", u"LOGICAL", u"CURRENCY",  u"BYTES",    u"VARBYTES"};
  // Where several rows share a base type, the earliest one names it: base 17 is DATETIME from row
  // 46, not TIMESTAMP from row 47.
  for (int b = 1; b <= 24; ++b) EXPECT_EQ(BaseTypeName(uint8_t(b)), names[b - 1]) << b;
  EXPECT_EQ(BaseTypeName(0), u"Unknown");
  EXPECT_EQ(BaseTypeName(25), u"Unknown");
}

TEST(VDBDataTypes, TypeLookups) {
  struct Base {
    int base, advanced;
  };
  // Base and advanced numbers are separate scales, so base 3 maps to advanced 2. Again the first
  // row decides: base 17 gives 27, not the 28 of the later TIMESTAMP row. Codes outside 1 to 24
  // give 0 instead of an exception.
  for (auto [b, a] : {Base{1, 1}, Base{3, 2}, Base{7, 7}, Base{13, 21}, Base{17, 27}, Base{18, 31}, Base{19, 33},
                      Base{20, 35}, Base{0, 0}, Base{25, 0}})
    EXPECT_EQ(int(BaseTypeToAdvancedType(uint8_t(b))), a) << b;

  // Several advanced types can share one base type, so this mapping loses detail: a GUID becomes
  // base 1, the same as CHAR, and converting back gives 1 instead of 36.
  EXPECT_EQ(int(AdvancedTypeToBaseType(aftGuid)), 1);
  EXPECT_EQ(int(AdvancedTypeToBaseType(aftAutoInc)), 7);
  EXPECT_EQ(int(AdvancedTypeToBaseType(aftTimeStamp)), 17);
  EXPECT_EQ(int(AdvancedTypeToBaseType(0)), 0);
  EXPECT_EQ(int(AdvancedTypeToBaseType(37)), 0);

  EXPECT_EQ(int(AdvancedTypeToFieldType(aftGuid)), 35);
  EXPECT_EQ(int(AdvancedTypeToFieldType(aftDouble)), 6);
  EXPECT_EQ(int(AdvancedTypeToFieldType(aftBlob)), 15);
  EXPECT_EQ(int(AdvancedTypeToFieldType(0)), 0);

  EXPECT_EQ(AdvancedTypeName(0), u"Unknown");
  EXPECT_EQ(AdvancedTypeName(aftDouble), u"FLOAT");
  EXPECT_EQ(AdvancedTypeName(aftMemo), u"MEMO");
  EXPECT_EQ(AdvancedTypeName(aftGuid), u"GUID");

  EXPECT_EQ(int(FieldTypeToAdvancedType(8)), 21);  // ftBCD: the second FLOAT row
  EXPECT_EQ(int(FieldTypeToAdvancedType(6)), 21);  // ftFloat: the first FLOAT row, not SINGLE
  EXPECT_EQ(int(FieldTypeToAdvancedType(14)), 12); // ftAutoInc: AUTOINC
  EXPECT_EQ(int(FieldTypeToAdvancedType(25)), 8);  // ftLargeint: LARGEINT
  // Unlike the other lookups, which return 0 for an unknown code, this one throws, and its message
  // carries the ordinal.
  for (int ordinal : {0, 42, 255}) {
    auto e = CaughtVDB([&] { FieldTypeToAdvancedType(uint8_t(ordinal)); });
    EXPECT_EQ(e.NativeError(), 30289);
    EXPECT_EQ(e.Message(), u"Unknown DataType: '" + IntToStr(ordinal) + u"' - Native error: 30289");
  }
}

TEST(VDBDataTypes, Predicates) {
  // Both ends of each range are inclusive, so {2, 2} stands for a single code.
  auto in = [](int t, std::initializer_list<std::pair<int, int>> ranges) {
    for (auto [lo, hi] : ranges)
      if (t >= lo && t <= hi) return true;
    return false;
  };
  // Going through all 256 byte values also covers the gaps between ranges and the codes past the
  // last type.
  for (int t = 0; t < 256; ++t) {
    uint8_t c = uint8_t(t);
    EXPECT_EQ(IsStringType(c), in(t, {{1, 4}})) << t;
    EXPECT_EQ(IsWideStringType(c), in(t, {{2, 2}, {4, 4}})) << t;
    EXPECT_EQ(IsNumericType(c), in(t, {{5, 14}, {22, 22}})) << t;
    EXPECT_EQ(IsDateTimeType(c), in(t, {{15, 17}})) << t;
    EXPECT_EQ(IsBlobType(c), in(t, {{18, 20}})) << t;
    EXPECT_EQ(IsStringAdvancedType(c), in(t, {{1, 4}, {36, 36}})) << t;
    EXPECT_EQ(IsWideStringAdvancedType(c), in(t, {{3, 4}})) << t;
    EXPECT_EQ(IsBytesAdvancedType(c), in(t, {{29, 30}})) << t;
    EXPECT_EQ(IsAutoincAdvancedType(c), in(t, {{12, 19}})) << t;
    EXPECT_EQ(IsBlobAdvancedType(c), in(t, {{31, 35}})) << t;
    // Code 36, the GUID, counts as a string type above but not as a character type here. Codes 29
    // and 30, the bytes types, are the other way round.
    EXPECT_EQ(IsCharacterAdvancedType(c), in(t, {{1, 4}, {29, 30}})) << t;
    EXPECT_EQ(IsComparableAdvancedType(c), in(t, {{1, 28}, {33, 35}})) << t;
  }
}

// ---- Dates and times -------------------------------------------------------------------------------------

TEST(VDBDataTypes, DayNumbersAndMilliseconds) {
  EXPECT_EQ(DateTimeToEngineDate(0.0), 693594);
  // The engine's day number is the whole part of the value plus 693594, so -693593 gives day 1.
  EXPECT_EQ(DateTimeToEngineDate(-693593.0), 1);
  EXPECT_EQ(EngineDateToDateTime(738900), 45306.0); // 2024-01-15
  EXPECT_EQ(EngineDateToDateTime(693594), 0.0);

  struct Row {
    double value;
    int32_t date, time;
  };
  const Row rows[] = {
      {0.5, 693594, 43200000},
      {45306.75, 738900, 64800000},
      {0.99999999999, 693594, 86400000}, // rounds up to a full day, not 86399999
      {-1.25, 693593, -21600000},        // truncation toward zero, signed fraction
      {1.0 / 2048, 693594, 42188},       // 42187.5: ties to even
      {3.0 / 2048, 693594, 126562},      // 126562.5: ties to even
  };
  for (const auto& r : rows) {
    EXPECT_EQ(DateTimeToEngineDate(r.value), r.date) << r.value;
    EXPECT_EQ(DateTimeToEngineTime(r.value), r.time) << r.value;
    // The combined conversion must agree with the two separate ones. The time's rounding does not
    // carry into the date: 0.99999999999 stays on day 693594 although its time is a full 86400000
    // milliseconds.
    TVDBTimeStamp ts = DateTimeToEngineTimeStamp(r.value);
    EXPECT_EQ(ts.Date, r.date);
    EXPECT_EQ(ts.Time, r.time);
  }
  EXPECT_EQ(EngineTimeToDateTime(43200000), 0.5);
  // A full day of milliseconds wraps to zero, while a negative time keeps its sign.
  EXPECT_EQ(EngineTimeToDateTime(86400000), 0.0);
  EXPECT_EQ(EngineTimeToDateTime(-21600000), -0.25);
  EXPECT_EQ(EngineTimeStampToDateTime({738900, 64800000}), 45306.75);

  // The largest and smallest day numbers, then one beyond, and values that are not numbers.
  EXPECT_EQ(DateTimeToEngineDate(2146790053.0), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(DateTimeToEngineDate(-2148177242.0), std::numeric_limits<int32_t>::min());
  const double bad[] = {2146790054.0, -2148177243.0, 1e300, -1e300, std::nan(""),
                        std::numeric_limits<double>::infinity()};
  for (double v : bad) EXPECT_THROW(DateTimeToEngineDate(v), EIntOverflow) << v;
  EXPECT_THROW(DateTimeToEngineTime(std::nan("")), EIntOverflow);
  EXPECT_THROW(DateTimeToEngineTime(std::numeric_limits<double>::infinity()), EIntOverflow);
}

TEST(VDBDataTypes, ParseSQLDateTimeTexts) {
  struct Row {
    const char* text;
    bool ok;
    int32_t date; // day number when ok
  };
  // The digit groups have fixed widths, and "-" or "/" separates them. One extra character after
  // the day is tolerated, as in "2024-01-15x", but two are not, nor is a further digit as in
  // "2024-01-150".
  const Row dates[] = {
      {"2024-01-15", true, 738900},  {"2024/01/15", true, 738900}, {"2024-01-15x", true, 738900},
      {"2024-01-15 ", true, 738900}, {"1899-12-30", true, 693594}, {"0001-01-01", true, 1},
      {"9999-12-31", true, 3652059}, {"2024-01-15xy", false, 0},   {"2024-1-15", false, 0},
      {"20240115", false, 0},        {"", false, 0},               {"2024-01-1", false, 0},
      {"2024-01-150", false, 0},     {"12024-01-15", false, 0},    {"2024--01-15", false, 0},
      {" 2024-01-15", false, 0},     {"2024-01", false, 0},
  };
  for (const auto& r : dates) {
    // The start value -1 is day 693593, which no row expects, so a parser that reports success
    // without storing a result fails the comparison.
    TDateTime v = -1;
    EXPECT_EQ(ParseSQLDate(W(r.text), v), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(DateTimeToEngineDate(v), r.date) << r.text;
    }
  }
  TDateTime v = 0;
  // An endless run of digits must be refused like any other malformed text, not overflow while it
  // is being read.
  EXPECT_FALSE(ParseSQLDate(std::u16string(100000, u'9'), v));

  // The third column holds milliseconds since midnight here, not a day number: 12:30:45 is 45045
  // seconds, so 45045000.
  const Row times[] = {{"12:30:45", true, 45045000}, {"00:00:00", true, 0}, {"23:59:59x", true, 86399000},
                       {"1:30:45", false, 0},        {"12:30", false, 0},    {"12:30:45:1", false, 0}};
  for (const auto& r : times) {
    TDateTime t = -1;
    EXPECT_EQ(ParseSQLTime(W(r.text), t), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(DateTimeToEngineTime(t), r.date) << r.text;
    }
  }

  TDateTime ts = 0;
  ASSERT_TRUE(ParseSQLTimeStamp(u"2024-01-15 12:30:45", ts));
  EXPECT_EQ(DateTimeToEngineDate(ts), 738900);
  EXPECT_EQ(DateTimeToEngineTime(ts), 45045000);
  ASSERT_TRUE(ParseSQLTimeStamp(u"2024-01-15T12:30:45Z", ts));
  // A timestamp needs its time part, and fractions of a second are not accepted.
  EXPECT_FALSE(ParseSQLTimeStamp(u"2024-01-15", ts));
  EXPECT_FALSE(ParseSQLTimeStamp(u"2024-01-15 12:30:45.5", ts));

  // Well-formed but impossible: the encoding's conversion error reaches the caller.
  for (const char* bad : {"2024-13-01", "2023-02-29", "0000-01-01", "2024-00-10", "2024-04-31"})
    EXPECT_THROW(ParseSQLDate(W(bad), v), EConvertError) << bad;
  for (const char* bad : {"24:00:00", "12:60:00", "12:00:60"}) EXPECT_THROW(ParseSQLTime(W(bad), v), EConvertError) << bad;
  // One text has an impossible date with a good time, the other a good date with an impossible
  // hour; an error in either half must get through.
  EXPECT_THROW(ParseSQLTimeStamp(u"2024-02-30 10:00:00", v), EConvertError);
  EXPECT_THROW(ParseSQLTimeStamp(u"2024-02-03 25:00:00", v), EConvertError);
}

// Day numbers are the proleptic Gregorian ordinals that Python's date.toordinal() computes.
TEST(VDBDataTypes, DayNumbersAgreeWithPythonOrdinals) {
  // The fixed seed makes each run test the same dates, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> texts = {"0001-01-01", "1582-10-15", "1600-02-29", "1899-12-30", "1900-03-01",
                                    "2000-02-29", "2100-12-31", "9999-12-31"};
  while (texts.size() < 300) {
    char buf[16];
    // Days stop at 28 because each month has that many, which keeps the random dates valid for
    // both the parser and Python.
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", unsigned(rng() % 9999 + 1), unsigned(rng() % 12 + 1),
                  unsigned(rng() % 28 + 1));
    texts.push_back(buf);
  }
  std::string input;
  for (const auto& t : texts) input += t + "\n";
  auto out = qzrtest::RunPython("import os, datetime\n"
                                "for t in open(os.environ['QZR_INPUT']).read().split():\n"
                                "    print(datetime.date.fromisoformat(t).toordinal())\n",
                                std::vector<unsigned char>(input.begin(), input.end()));
  if (!out) GTEST_SKIP() << "python3 not available";
  std::istringstream answers(*out);
  for (const auto& t : texts) {
    int64_t ordinal = -1;
    answers >> ordinal;
    TDateTime v = 0;
    ASSERT_TRUE(ParseSQLDate(W(t), v)) << t;
    EXPECT_EQ(DateTimeToEngineDate(v), ordinal) << t;
    // The opposite direction is checked as well: ordinal to date value and back must return the
    // same number.
    EXPECT_EQ(DateTimeToEngineDate(EngineDateToDateTime(int32_t(ordinal))), ordinal) << t;
  }
}

// ---- Text ----------------------------------------------------------------------------------------------

TEST(VDBDataTypes, WideCaseKeepsLength) {
  EXPECT_EQ(EngineWideUpperCase(u"abc\u00e4"), u"ABC\u00c4");
  EXPECT_EQ(EngineWideLowerCase(u"ABC\u00c4"), u"abc\u00e4");
  EXPECT_EQ(EngineWideUpperCase(u""), u"");
  // The sharp s stays a single unit; expanding it to "SS" would give 7 units and break callers
  // that rely on equal length.
  EXPECT_EQ(EngineWideUpperCase(u"stra\u00dfe").size(), 6u);
}

namespace {

// The matcher as the recursion defines it, used as the reference on short inputs only.
bool ReferenceLike(const std::string& t, size_t i, const std::string& p, size_t j, bool useEscape, char esc) {
  if (p.compare(j, std::string::npos, "%") == 0) return true;
  // Once the text is used up, the rest of the pattern may hold nothing but "%", or nothing at all.
  // An escaped "\%" does not qualify, because the backslash is not a "%".
  if (i == t.size()) return p.find_first_not_of('%', j) == std::string::npos;
  if (j < p.size() && p[j] == '%') {
    // The loop includes s == t.size(), so "%" can take anything from no characters to the whole
    // rest.
    for (size_t s = i; s <= t.size(); ++s)
      if (ReferenceLike(t, s, p, j + 1, useEscape, esc)) return true;
    return false;
  }
  if (j < p.size() && p[j] == '_') return ReferenceLike(t, i + 1, p, j + 1, useEscape, esc);
  // Wildcards were tested before this step, so the character after the escape is compared
  // literally: in "a\_c" the "_" must meet a real "_" in the text.
  if (useEscape && j < p.size() && p[j] == esc) ++j;
  // Past the pattern's end a zero stands in. The test texts contain no zero, so leftover text
  // fails here and j never moves beyond p.size(), where compare would throw.
  char pc = j < p.size() ? p[j] : '\0';
  if (t[i] != pc) return false;
  return ReferenceLike(t, i + 1, p, j + 1, useEscape, esc);
}

// Runs one case along five paths: the two one-off calls and the three match methods of a prepared
// pattern. Disagreement is reported here, and the narrow one-off answer is returned, so callers
// need to check just that one result.
bool BothLike(const std::string& t, const std::string& p, bool esc, bool ci, char e = '\\') {
  bool ansi = LikeMatchAnsi(t, p, esc, ci, e);
  bool wide = LikeMatchWide(W(t), W(p), esc, ci, char16_t(e));
  EXPECT_EQ(ansi, wide) << "'" << t << "' LIKE '" << p << "'";
  // A pattern read once matches as the one-off calls do, also on UTF-16 text at an odd address.
  TVDBLikePattern pattern;
  // One object keeps the narrow and the wide reading side by side; the second read must not
  // disturb the first, since both are matched below.
  pattern.ReadAnsi(p, esc, e);
  pattern.ReadWide(W(p), esc, char16_t(e));
  const std::u16string wt = W(t);
  // The extra leading byte puts the text at an odd address. It is copied as bytes because writing
  // char16_t values there directly would be misaligned.
  std::vector<uint8_t> units(1 + 2 * wt.size());
  if (!wt.empty()) std::memcpy(units.data() + 1, wt.data(), 2 * wt.size());
  EXPECT_EQ(pattern.MatchAnsi(t, ci), ansi) << "'" << t << "' LIKE '" << p << "'";
  EXPECT_EQ(pattern.MatchWide(wt, ci), ansi) << "'" << t << "' LIKE '" << p << "'";
  EXPECT_EQ(pattern.MatchWideUnits(units.data() + 1, wt.size(), ci), ansi) << "'" << t << "' LIKE '" << p << "'";
  return ansi;
}

// Builds the strings breadth first, starting from the empty one: each round appends each letter to
// the strings of the previous length, which occupy begin to end. Two letters up to length 4 give 1
// + 2 + 4 + 8 + 16 = 31 strings, five letters up to length 5 give 3906. Positions are used instead
// of iterators because push_back may move the storage.
void AllStrings(const std::string& alphabet, size_t maxLen, std::vector<std::string>& out) {
  out.assign(1, "");
  for (size_t begin = 0, len = 1; len <= maxLen; ++len) {
    size_t end = out.size();
    for (size_t k = begin; k < end; ++k)
      for (char c : alphabet) out.push_back(out[k] + c);
    begin = end;
  }
}

} // namespace

TEST(VDBDataTypes, LikeCases) {
  struct Row {
    // A string_view with an explicit length can carry a zero inside the text; a plain literal
    // would be cut off at it.
    std::string_view text, pattern;
    bool useEscape, caseInsensitive, expected;
  };
  const Row rows[] = {
      {"abc", "a%", false, false, true},
      {"", "%", false, false, true},
      {"", "%%", false, false, true}, // a run of "%" matches the empty rest of a text
      {"ab", "ab%%", false, false, true},
      {"ab", "a%%_%%", false, false, true},
      {"", "", false, false, true},
      {"a", "a%%", false, false, true},
      {"ab", "a%%", false, false, true},
      {"a", "a%", false, false, true},
      {"abc", "%", false, false, true},
      {"abc", "%%", false, false, true},
      {"abc", "a%c", false, false, true},
      {"ac", "a%c", false, false, true},
      {"abc", "%b%", false, false, true},
      {"abc", "_b_", false, false, true},
      {"abc", "__", false, false, false},
      {"a_c", "a\\_c", true, false, true},
      {"abc", "a\\_c", true, false, false},
      {"a%c", "a\\%c", true, false, true},
      {"abc", "a\\%c", true, false, false},
      {"a\\c", "a\\\\c", true, false, true},
      {"a\\", "a\\", true, false, false}, // a trailing escape meets the terminator
      {"a\\c", "a\\c", false, false, true},
      {"ABC", "abc", false, true, true},
      {"ABC", "abc", false, false, false},
      {"ABC", "a_C", false, true, true},
      {"abcd", "abc", false, false, false},
      {"abc", "abcd", false, false, false},
      {std::string_view("ab\0cd", 5), "ab", false, false, true}, // text and pattern end at their zero
      {"ab", std::string_view("ab\0cd", 5), false, false, true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(BothLike(std::string(r.text), std::string(r.pattern), r.useEscape, r.caseInsensitive), r.expected)
        << "'" << r.text << "' LIKE '" << r.pattern << "'";
}

// A stored text ends at its first zero unit wherever that falls in its field, or fills the field; units
// past its end, beyond a zero, never take part, whatever they hold.
TEST(VDBDataTypes, LikeOnStoredUnitsEndsWhereTheTextEnds) {
  TVDBLikePattern pattern;
  pattern.ReadWide(u"%w%", false, 0);
  constexpr size_t kField = 40;
  // Length 0 puts the zero in the very first unit, and length 40 leaves no room for a zero, so the
  // field size alone must end the text.
  for (size_t length = 0; length <= kField; ++length)
    for (const bool wAtEnd : {false, true}) {
      // "xx..x" or "xx..w" of the length, then a zero, then w's to the end of the field; at an odd address.
      std::u16string field(kField, u'w');
      for (size_t i = 0; i < length; ++i) field[i] = u'x';
      if (wAtEnd && length > 0) field[length - 1] = u'w';
      if (length < kField) field[length] = 0;
      std::vector<uint8_t> units(1 + 2 * kField);
      std::memcpy(units.data() + 1, field.data(), 2 * kField);
      // The w's behind the zero are decoys: a search that runs past the end finds one and wrongly
      // reports a match. The w placed as the last unit catches the opposite error, stopping one
      // unit early.
      EXPECT_EQ(pattern.MatchWideUnits(units.data() + 1, kField, false), wAtEnd && length > 0)
          << length << (wAtEnd ? " ending in w" : "");
      // A field shorter than the text: the field's end is the text's.
      EXPECT_EQ(pattern.MatchWideUnits(units.data() + 1, length / 2, false), false) << length;
    }
}

TEST(VDBDataTypes, LikeNonAsciiCase) {
  EXPECT_TRUE(LikeMatchWide(u"\u00c4RGER", u"\u00e4rger", false, true, 0));
  EXPECT_FALSE(LikeMatchWide(u"\u00c4RGER", u"\u00e4rger", false, false, 0));
  EXPECT_TRUE(LikeMatchWide(u"\u041c\u0418\u0420", u"\u043c%", false, true, 0));
  EXPECT_FALSE(LikeMatchWide(u"\u041c\u0418\u0420", u"\u043c%", false, false, 0));
  EXPECT_TRUE(LikeMatchWide(u"x\u00e9y", u"x_y", false, false, 0));
  // A search for a run of characters anywhere, case folded beyond ASCII, and one cut short by the text's end.
  EXPECT_TRUE(LikeMatchWide(u"Der \u00c4RGER ist", u"%\u00e4rger%", false, true, 0));
  EXPECT_FALSE(LikeMatchWide(u"Der \u00c4RGER ist", u"%\u00e4rger%", false, false, 0));
  EXPECT_FALSE(LikeMatchWide(u"Der \u00c4RGE", u"%\u00e4rger%", false, true, 0));
  EXPECT_TRUE(LikeMatchWide(u"arar\u00c4RGER", u"%\u00e4rger%", false, true, 0));
  // The wide matcher works on 16-bit units: a character outside the basic plane takes two "_".
  EXPECT_TRUE(LikeMatchWide(u"\U0001F600", u"__", false, true, 0));
  EXPECT_FALSE(LikeMatchWide(u"\U0001F600", u"_", false, true, 0));
  // These two characters share their first surrogate and differ only in the second, so ignoring
  // case must not make the units equal.
  EXPECT_FALSE(LikeMatchWide(u"\U0001F600", u"\U0001F601", false, true, 0));
  EXPECT_TRUE(LikeMatchWide(u"a\U0001F600b", u"A%B", false, true, 0));
}

// Every short text over {a, b} against every short pattern over {a, b, %, _, \}: the matcher must give the
// recursion's answer, with and without the escape.
TEST(VDBDataTypes, LikeAgreesWithTheRecursionOnAllShortInputs) {
  std::vector<std::string> texts, patterns;
  AllStrings("ab", 4, texts);
  AllStrings("ab%_\\", 5, patterns);
  // Both matchers share this counter. It covers every disagreement, while only the first nine are
  // printed, so a broken matcher does not flood the log.
  int mismatches = 0;
  for (bool esc : {false, true})
    for (const auto& p : patterns)
      for (const auto& t : texts) {
        bool expected = ReferenceLike(t, 0, p, 0, esc, '\\');
        if (LikeMatchAnsi(t, p, esc, false, '\\') != expected && ++mismatches < 10)
          ADD_FAILURE() << "'" << t << "' LIKE '" << p << "' escape " << esc << ": expected " << expected;
        if (LikeMatchWide(W(t), W(p), esc, false, u'\\') != expected && ++mismatches < 10)
          ADD_FAILURE() << "wide '" << t << "' LIKE '" << p << "' escape " << esc;
      }
  EXPECT_EQ(mismatches, 0);
}

// Python's regular expressions as an independent oracle on random ASCII cases.
TEST(VDBDataTypes, LikeAgreesWithPythonRegex) {
  std::mt19937 rng(12345);
  // Returns a random string of 0 to maxLen characters, so empty texts and patterns occur too.
  // Neither alphabet contains a tab or a line break, which lets the script split the cases again.
  auto pick = [&](const std::string& alphabet, size_t maxLen) {
    std::string s(rng() % (maxLen + 1), ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  std::vector<std::pair<std::string, std::string>> cases;
  while (cases.size() < 400) {
    cases.push_back({pick("abcAB", 9), pick("abcA%_", 7)});
  }
  std::ostringstream input;
  for (const auto& [t, p] : cases) input << t << '\t' << p << '\n';
  std::string data = input.str();
  // The script turns each pattern into a regular expression, so "a%_" becomes "a.*.", and requires
  // it to cover the whole text as LIKE does. It prints the case-sensitive and the case-insensitive
  // answer. A case with empty text and empty pattern still has its tab and is kept; the empty
  // piece after the last line is dropped.
  auto out = qzrtest::RunPython(
      "import os, re\n"
      "for line in open(os.environ['QZR_INPUT']).read().split('\\n'):\n"
      "    if not line and line != '': continue\n"
      "    if '\\t' not in line: continue\n"
      "    t, p = line.split('\\t')\n"
      "    rx = ''.join('.*' if c == '%' else '.' if c == '_' else re.escape(c) for c in p)\n"
      "    cs = re.fullmatch(rx, t, re.S) is not None\n"
      "    ci = re.fullmatch(rx, t, re.S | re.I) is not None\n"
      "    print(int(cs), int(ci))\n",
      std::vector<unsigned char>(data.begin(), data.end()));
  if (!out) GTEST_SKIP() << "python3 not available";
  std::istringstream answers(*out);
  for (const auto& [t, p] : cases) {
    // The start value -1 reveals missing output: if the script printed fewer lines than there are
    // cases, the assertion stops the test.
    int cs = -1, ci = -1;
    answers >> cs >> ci;
    ASSERT_NE(cs, -1);
    EXPECT_EQ(BothLike(t, p, false, false), cs == 1) << "'" << t << "' LIKE '" << p << "'";
    EXPECT_EQ(BothLike(t, p, false, true), ci == 1) << "'" << t << "' ILIKE '" << p << "'";
  }
}

// Many "%" against a long text that never matches: the recursion would take exponential time; the matcher
// must answer at once (no timing is asserted, the test simply has to finish).
TEST(VDBDataTypes, LikeWithManyWildcardsOnALongText) {
  std::string text(20000, 'a');
  std::string pattern;
  // 150 repetitions need only 150 of the 20000 letters, so there is a vast number of ways to place
  // them. The added "b" makes each of them fail, and a matcher that retries every earlier "%"
  // would have to try them all.
  for (int i = 0; i < 150; ++i) pattern += "%a";
  EXPECT_FALSE(LikeMatchAnsi(text, pattern + "b", false, false, 0));
  EXPECT_TRUE(LikeMatchAnsi(text, pattern, false, false, 0));
  // The wide run ignores case and surrounds the missing "b" with doubled wildcards, so the search
  // for it also starts behind a run of "%".
  EXPECT_FALSE(LikeMatchWide(W(text), W(pattern + "%%b%%"), false, true, 0));
  EXPECT_TRUE(LikeMatchWide(W(text), W(pattern + "%%"), false, true, 0));
}
