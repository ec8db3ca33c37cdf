// The common type of two operands against its literal table, every cell of the conversion table, and the
// comparison's edge cases. Day numbers are checked against Python's date.toordinal().
#include "engine/storage/base/VDBVariantConvert.h"

#include "engine/storage/base/VDBExcept.h"
#include "platform/CodePages.h"
#include "platform/FormatSettings.h"
#include "platform/TextCase.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace qzr;
using qzrtest::NativeCodeOf;

namespace {

// ---- ResultDataType ------------------------------------------------------------------------------------

// Rows are the first operand's type 0..24, columns the second's, with the date-time rules off.
const char* const kResultTable[25] = {
    /*  0 */ "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
    /*  1 */ "0 1 2 3 4 1 1 1 1 1 1 1 1 1 1 1 1 1 0 1 2 1 1 0 0",
    /*  2 */ "0 2 2 2 4 2 2 2 2 2 2 2 2 2 2 2 2 2 0 2 2 2 2 0 0",
    /*  3 */ "0 3 2 3 4 3 3 3 3 3 3 3 3 3 3 3 3 3 0 3 4 3 3 0 0",
    /*  4 */ "0 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 0 4 4 4 4 0 0",
    /*  5 */ "0 1 2 3 4 5 6 7 8 6 10 11 12 13 14 15 16 17 0 0 0 5 22 0 0",
    /*  6 */ "0 1 2 3 4 6 6 7 8 6 10 11 12 13 14 15 16 17 0 0 0 6 22 0 0",
    /*  7 */ "0 1 2 3 4 7 7 7 8 7 7 8 12 13 14 15 16 17 0 0 0 7 22 0 0",
    /*  8 */ "0 1 2 3 4 8 8 8 8 8 8 8 12 13 14 15 16 17 0 0 0 8 22 0 0",
    /*  9 */ "0 1 2 3 4 6 6 7 8 9 10 11 12 13 14 15 16 17 0 0 0 9 22 0 0",
    /* 10 */ "0 1 2 3 4 7 7 7 8 10 10 11 12 13 14 15 16 17 0 0 0 10 22 0 0",
    /* 11 */ "0 1 2 3 4 8 8 8 8 11 11 11 12 13 14 15 16 17 0 0 0 11 22 0 0",
    /* 12 */ "0 1 2 3 4 12 12 12 12 12 12 12 12 13 14 15 16 17 0 0 0 12 22 0 0",
    /* 13 */ "0 1 2 3 4 13 13 13 13 13 13 13 13 13 14 15 16 17 0 0 0 13 22 0 0",
    /* 14 */ "0 1 2 3 4 14 14 14 14 14 14 14 14 14 14 15 16 17 0 0 0 14 22 0 0",
    /* 15 */ "0 1 2 3 4 15 15 15 15 15 15 15 15 15 15 15 17 17 0 0 0 0 0 0 0",
    /* 16 */ "0 1 2 3 4 16 16 16 16 16 16 16 16 16 16 17 16 17 0 0 0 0 0 0 0",
    /* 17 */ "0 1 2 3 4 17 17 17 17 17 17 17 17 17 17 17 17 17 0 0 0 0 0 0 0",
    /* 18 */ "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
    /* 19 */ "0 1 2 3 4 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 2 0 0 0 0",
    /* 20 */ "0 2 2 4 4 0 0 0 0 0 0 0 0 0 0 0 0 0 0 2 2 0 0 0 0",
    /* 21 */ "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 0 0 0 0 0 0 21 0 0 0",
    /* 22 */ "0 1 2 3 4 22 22 22 22 22 22 22 12 13 14 0 0 0 0 0 0 0 22 0 0",
    /* 23 */ "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
    /* 24 */ "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
};

// Each cell is checked twice, once as it stands in the table and once with the date-time rules on,
// so a change to those rules cannot disturb the plain table unnoticed.
TEST(ResultDataType, LiteralTableWithAndWithoutDateTimeRules) {
  for (int a = 0; a < 25; ++a) {
    std::istringstream row(kResultTable[a]);
    // Both orders of a pair have to be tested because the table is not symmetric: 12 with 22 gives
    // 22, while 22 with 12 gives 12.
    for (int b = 0; b < 25; ++b) {
      int expected = -1;
      // A row that is too short or malformed stops the test here instead of comparing against a
      // leftover number.
      ASSERT_TRUE(row >> expected);
      EXPECT_EQ(ResultDataType(uint8_t(a), uint8_t(b), false), expected) << a << " x " << b;
      // The date-time rules change only texts meeting dates: the date-time type wins on either side.
      int withRules = expected;
      // For example, type 3 with type 16 is 3 in the table and becomes 16 here; type 16 with type
      // 3 takes the next line and becomes 16 too.
      if (a >= 1 && a <= 4 && b >= 15 && b <= 17) withRules = b;
      if (a >= 15 && a <= 17 && b >= 1 && b <= 4) withRules = a;
      EXPECT_EQ(ResultDataType(uint8_t(a), uint8_t(b), true), withRules) << a << " x " << b << " dt";
    }
  }
  // 25 is the first number past the table and 255 the largest the parameter can hold. Both must
  // give 0, the answer for no common type, instead of indexing outside the table.
  EXPECT_EQ(ResultDataType(25, 7, false), 0);
  EXPECT_EQ(ResultDataType(7, 255, true), 0);
}

TEST(ResultDataType, AdvancedTypes) {
  EXPECT_EQ(CommonAdvancedDataType(aftAutoInc, aftSmallInt, false), aftAutoInc); // INTEGER row wins as a
  EXPECT_EQ(CommonAdvancedDataType(aftSmallInt, aftDouble, false), aftDouble);  // b's type
  EXPECT_EQ(CommonAdvancedDataType(aftSmallInt, aftCardinal, false), aftCardinal);
  // In the table this is type 10 with type 5, which gives 7. Neither operand has that type, so
  // there is no advanced type to carry over from one of them.
  EXPECT_EQ(CommonAdvancedDataType(aftWord, aftShortInt, false), aftInteger); // neither: the type's first row
}

// ---- ConvertValue --------------------------------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

template <typename T>
Bytes B(T v) {
  // The value's bytes are copied in the machine's own order, so an expected result matches only if
  // the width is right too: a 16-bit 5 and a 32-bit 5 are different buffers.
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}
Bytes Ansi(const std::string& s) {
  Bytes b(s.begin(), s.end());
  // The terminator is part of the buffer and so of the size handed to the conversion. Expected
  // texts are built the same way, which means a converted text must come back with its terminator
  // counted.
  b.push_back(0);
  return b;
}
Bytes Wide(const std::u16string& s) {
  // The buffer is one unit longer than the text and filled with zeros, so the two bytes left after
  // the copy are the terminator.
  Bytes b((s.size() + 1) * 2, 0);
  std::memcpy(b.data(), s.data(), s.size() * 2);
  return b;
}
// A timestamp is eight bytes, the day number first and the milliseconds of the day after it; noon
// is 43200000.
Bytes Stamp(int32_t d, int32_t t) {
  Bytes b = B(d), tb = B(t);
  b.insert(b.end(), tb.begin(), tb.end());
  return b;
}
Bytes Ext(long double v) {
  // An extended value is stored in ten bytes, while a long double may take more room in memory, so
  // the raw copy that serves the other types would give a buffer of the wrong size.
  Bytes b(10);
  WriteExtendedValue(v, b.data());
  return b;
}

// Either the code is 0 and the bytes are those of the converted value, or the code is set and the
// bytes stay empty.
struct ConvertResult {
  int32_t Code = 0; // engine error, 0 for none
  Bytes Value;
};

// A size of -2 stands for the whole buffer. It cannot be -1, because that is a size which callers
// pass to ConvertValue itself. Engine errors become codes so that tables can list them; an
// exception of another kind passes through and fails the test.
ConvertResult Convert(uint8_t source, const Bytes& data, uint8_t target, int32_t size = -2,
                      TVDBRangeRule rule = TVDBRangeRule::Refuse) {
  ConvertResult r;
  try {
    int32_t outSize = 0;
    TVDBMemBlock block =
        ConvertValue(data.data(), size == -2 ? int32_t(data.size()) : size, source, outSize, target, rule);
    // The bytes are copied out while the block is alive, as it is released at the end of the try.
    // The length comes from the reported size, so a wrong one shows up as a mismatch.
    r.Value.assign(block.Data(), block.Data() + outSize);
  } catch (const EVDBException& e) {
    r.Code = e.NativeError();
  }
  return r;
}

// Code pages and format settings are shared by the whole process, so the fixture sets them before
// each test and puts them back afterwards. Tests may change the settings freely in between.
class ConvertValueTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Code page 1252 is what pairs the byte E9 with U+00E9 in the text cells; with another one
    // those expectations would not hold.
    SetSystemCodePages({1252, 850, 10000});
    TFormatSettings fs = FormatSettingsForLocale("en_US");
    // The slash in the pattern stands for the date separator, so with the next line dates read
    // 2024-01-15. The locale form then looks like the SQL form, and the cells need a trailing T to
    // tell apart the sources that try the SQL form from those that do not.
    fs.ShortDateFormat = u"yyyy/mm/dd";
    fs.DateSeparator = u'-';
    fs.LongTimeFormat = u"hh:nn:ss";
    SetFormatSettings(fs);
  }
  // This runs even after a fatal assertion in the test body, so changed settings do not reach
  // later tests.
  void TearDown() override {
    ResetFormatSettings();
    ResetSystemCodePages();
  }
};

// One conversion: source type and bytes, target type, and either the exact bytes expected or the
// error code. The type numbers are those of the result table above.
struct Cell {
  const char* Name;
  uint8_t Source;
  Bytes Data;
  uint8_t Target;
  Bytes Expected; // empty when Code is set
  int32_t Code;
};

// A value that cannot be converted gives 30051 and a pair of types with no conversion gives 30052.
// Text that is no number is refused, but text that is no logical word is not: "yes" becomes 0. A
// logical is stored as -1 for true, yet converts to the number 1.
TEST_F(ConvertValueTest, EveryCellOfTheTable) {
  // The empty date prints as an empty text, counts as false, and adds nothing to a number: an
  // empty date at noon becomes 0.5. A time turned into a timestamp gets it as its date part.
  const int32_t Empty = EngineEmptyDate;
  // Stamps become days plus a fraction, so noon on 738900 is 738900.5. Going back cuts toward zero
  // and keeps the sign: -1.5 is day -1 and -43200000 ms. To a time, 86400005 from a date and
  // -86400001.5 from a double lose whole days, leaving 5 and -1, while an integer's 90000000
  // stays. Currency keeps four decimals, so 1 + 1/86400000 is 1.0. The double nearest 0.00025 lies
  // just above it and rounds up to 0.0003. 16777217 is 2^24 + 1, which a single cannot hold, and
  // becomes 16777216 without an error.
  const Cell cells[] = {
      // 8-bit text sources
      {"str->fixedchar", 3, Ansi("ab"), 1, Ansi("ab"), 0},
      {"str->wide", 3, Ansi("caf\xE9"), 4, Wide(u"caf\u00E9"), 0},
      {"str->shortint past the range", 3, Ansi("300"), 5, {}, 30051},
      {"str->integer", 3, Ansi(" -42"), 7, B<int32_t>(-42), 0},
      {"str->integer too big", 3, Ansi("2147483648"), 7, {}, 30051},
      {"str->largeint", 3, Ansi("9223372036854775807"), 8, B<int64_t>(INT64_MAX), 0},
      {"str->cardinal max", 3, Ansi("4294967295"), 11, B<uint32_t>(4294967295u), 0},
      {"str->cardinal -1", 3, Ansi("-1"), 11, {}, 30051},
      {"str->cardinal above", 3, Ansi("4294967296"), 11, {}, 30051},
      {"str->cardinal below", 3, Ansi("-2147483649"), 11, {}, 30051},
      {"str->double", 3, Ansi("12.5"), 13, B<double>(12.5), 0},
      {"str->double comma", 3, Ansi("12,5"), 13, {}, 30051},
      {"str->single", 3, Ansi("0.1"), 12, B<float>(0.1f), 0},
      {"str->extended", 3, Ansi("0.5"), 14, Ext(0.5L), 0},
      {"str->date sql", 3, Ansi("2024-01-15"), 15, B<int32_t>(738900), 0},
      {"str->date sql stamp", 3, Ansi("2024-01-15 10:00:00"), 15, B<int32_t>(738900), 0},
      {"str->date junk", 3, Ansi("x"), 15, {}, 30051},
      {"str->date sql form with a trailer", 3, Ansi("2024-01-15T"), 15, B<int32_t>(738900), 0},
      {"str->time sql", 3, Ansi("12:00:00"), 16, B<int32_t>(43200000), 0},
      {"str->stamp sql", 3, Ansi("2024-01-15 12:00:00"), 17, Stamp(738900, 43200000), 0},
      {"str->stamp sql date", 3, Ansi("2024-01-15"), 17, Stamp(738900, 0), 0},
      {"str->blob", 3, Ansi("ab"), 18, Ansi("ab"), 0},
      {"str->logical true", 3, Ansi("true"), 21, B<int16_t>(-1), 0},
      {"str->logical 1", 3, Ansi("1"), 21, B<int16_t>(-1), 0},
      {"str->logical yes", 3, Ansi("yes"), 21, B<int16_t>(0), 0},
      {"str->currency", 3, Ansi("12.5"), 22, B<double>(12.5), 0},
      {"str->clob", 3, Ansi("a"), 19, {}, 30052},
      {"str->memo", 3, Ansi("a"), 20, {}, 30052},
      {"str->bytes", 3, Ansi("a"), 23, {}, 30052},
      // wide text sources
      {"wide->str", 4, Wide(u"caf\u00E9"), 3, Ansi("caf\xE9"), 0},
      {"wide->str unmapped", 4, Wide(u"\u4E2D"), 3, Ansi("?"), 0},
      {"wide->fixedwide", 4, Wide(u"x"), 2, Wide(u"x"), 0},
      {"wide->integer", 4, Wide(u"17"), 7, B<int32_t>(17), 0},
      {"wide->double", 4, Wide(u"1e3"), 13, B<double>(1000), 0},
      {"wide->date locale", 4, Wide(u"2024-01-15"), 15, B<int32_t>(738900), 0},
      {"wide->time locale", 4, Wide(u"12:00:00"), 16, B<int32_t>(43200000), 0},
      {"wide->stamp locale", 4, Wide(u"2024-01-15 12:00:00"), 17, Stamp(738900, 43200000), 0},
      {"wide->blob", 4, Wide(u"ab"), 18, Wide(u"ab"), 0},
      {"wide->logical", 4, Wide(u"TRUE"), 21, B<int16_t>(-1), 0},
      {"wide->currency", 4, Wide(u"-0.00005"), 22, B<double>(0), 0},
      // CLOB sources: the whole data is the text
      {"clob->str", 19, Bytes{'a', 'b'}, 3, Ansi("ab"), 0},
      {"clob->wide", 19, Bytes{'a', 'b'}, 4, Wide(u"ab"), 0},
      {"clob->integer", 19, Bytes{'4', '2'}, 7, B<int32_t>(42), 0},
      {"clob->double", 19, Bytes{'2', '.', '5'}, 13, B<double>(2.5), 0},
      {"clob->date locale", 19, Bytes{'2', '0', '2', '4', '-', '0', '1', '-', '1', '5'}, 15, B<int32_t>(738900), 0},
      {"clob->time locale", 19, Bytes{'0', '1', ':', '0', '0', ':', '0', '0'}, 16, B<int32_t>(3600000), 0},
      {"clob->stamp locale", 19, Bytes{'2', '0', '2', '4', '-', '0', '1', '-', '1', '5'}, 17, Stamp(738900, 0), 0},
      {"clob sql time is not tried", 19, Bytes{'2', '0', '2', '4', '-', '0', '1', '-', '1', '5', 'T'}, 15, {}, 30051},
      {"clob->blob", 19, Bytes{'a'}, 18, Ansi("a"), 0},
      {"clob->logical", 19, Bytes{'1'}, 21, B<int16_t>(-1), 0},
      {"clob->currency", 19, Bytes{'3'}, 22, B<double>(3), 0},
      {"wideclob->str", 20, Bytes{'a', 0, 'b', 0}, 3, Ansi("ab"), 0},
      {"wideclob->wide", 20, Bytes{'a', 0}, 4, Wide(u"a"), 0},
      {"wideclob->time", 20, Bytes{'0', 0, '1', 0, ':', 0, '0', 0, '0', 0}, 16, B<int32_t>(3600000), 0},
      {"wideclob->blob", 20, Bytes{'a', 0}, 18, Wide(u"a"), 0},
      {"wideclob->smallint", 20, Bytes{'-', 0, '3', 0}, 6, B<int16_t>(-3), 0},
      {"wideclob->double", 20, Bytes{'.', 0, '5', 0}, 13, B<double>(0.5), 0},
      {"wideclob->date", 20, Bytes{'2', 0, '0', 0, '2', 0, '4', 0, '-', 0, '0', 0, '1', 0, '-', 0, '1', 0, '5', 0}, 15,
       B<int32_t>(738900), 0},
      {"wideclob->stamp", 20, Bytes{'2', 0, '0', 0, '2', 0, '4', 0, '-', 0, '0', 0, '1', 0, '-', 0, '1', 0, '5', 0}, 17,
       Stamp(738900, 0), 0},
      {"wideclob->logical", 20, Bytes{'t', 0, 'r', 0, 'u', 0, 'e', 0}, 21, B<int16_t>(-1), 0},
      {"wideclob->currency", 20, Bytes{'2', 0}, 22, B<double>(2), 0},
      {"wide->stamp sql form not tried", 4, Wide(u"2024-01-15T"), 17, {}, 30051},
      {"float->wide", 13, B<double>(-0.25), 4, Wide(u"-0.25"), 0},
      {"extended->str", 14, Ext(0.5L), 3, Ansi("0.5"), 0},
      // integer sources
      {"word->shortint", 10, B<uint16_t>(65535), 5, {}, 30051},
      {"word->shortint inside", 10, B<uint16_t>(127), 5, B<int8_t>(127), 0},
      {"shortint->word", 5, B<int8_t>(-1), 10, {}, 30051},
      {"cardinal->largeint", 11, B<uint32_t>(4294967295u), 8, B<int64_t>(4294967295LL), 0},
      {"largeint->integer past the range", 8, B<int64_t>(0x100000005LL), 7, {}, 30051},
      {"integer->str", 7, B<int32_t>(-42), 3, Ansi("-42"), 0},
      {"cardinal->wide", 11, B<uint32_t>(4000000000u), 4, Wide(u"4000000000"), 0},
      {"cardinal->double", 11, B<uint32_t>(4294967295u), 13, B<double>(4294967295.0), 0},
      {"largeint->single", 8, B<int64_t>(16777217), 12, B<float>(16777216.0f), 0},
      {"integer->date", 7, B<int32_t>(738900), 15, B<int32_t>(738900), 0},
      {"largeint->time", 8, B<int64_t>(90000000), 16, B<int32_t>(90000000), 0},
      {"integer->stamp", 7, B<int32_t>(5), 17, Stamp(5, 0), 0},
      {"integer->blob", 7, B<int32_t>(5), 18, {}, 30052},
      {"byte->logical", 9, B<uint8_t>(2), 21, B<int16_t>(-1), 0},
      {"integer->logical 0", 7, B<int32_t>(0), 21, B<int16_t>(0), 0},
      {"integer->currency", 7, B<int32_t>(-3), 22, B<double>(-3), 0},
      // float sources
      {"double->integer", 13, B<double>(-1.5), 7, B<int32_t>(-1), 0},
      {"double->largeint", 13, B<double>(1e18), 8, B<int64_t>(1000000000000000000LL), 0},
      {"double nan->integer", 13, B<double>(NAN), 7, {}, 30051},
      {"double big->largeint", 13, B<double>(1e19), 8, {}, 30051},
      {"double->str", 13, B<double>(2.5), 3, Ansi("2.5"), 0},
      {"double->single", 13, B<double>(0.1), 12, B<float>(0.1f), 0},
      {"single->double", 12, B<float>(0.5f), 13, B<double>(0.5), 0},
      {"double->extended", 13, B<double>(0.1), 14, Ext(0.1), 0},
      {"extended->double", 14, Ext(2.25L), 13, B<double>(2.25), 0},
      {"double->date", 13, B<double>(738900.9), 15, B<int32_t>(738900), 0},
      {"double->date range", 13, B<double>(3e9), 15, {}, 30051},
      {"double->time", 13, B<double>(-86400001.5), 16, B<int32_t>(-1), 0},
      {"double->stamp", 13, B<double>(-1.5), 17, Stamp(-1, -43200000), 0},
      {"double->blob", 13, B<double>(1), 18, {}, 30052},
      {"double->logical nan", 13, B<double>(NAN), 21, B<int16_t>(0), 0},
      {"double->logical", 13, B<double>(-0.1), 21, B<int16_t>(-1), 0},
      {"single->currency", 12, B<float>(0.5f), 22, B<double>(0.5), 0},
      // DATE sources
      {"date->str", 15, B<int32_t>(738900), 3, Ansi("2024-01-15"), 0},
      {"date empty->str", 15, B<int32_t>(Empty), 3, Ansi(""), 0},
      {"date empty->wide", 15, B<int32_t>(Empty), 4, Wide(u""), 0},
      {"date->integer", 15, B<int32_t>(738900), 7, B<int32_t>(738900), 0},
      {"date->double", 15, B<int32_t>(738900), 13, B<double>(738900), 0},
      {"date->time", 15, B<int32_t>(86400005), 16, B<int32_t>(5), 0},
      {"date->stamp", 15, B<int32_t>(738900), 17, Stamp(738900, 0), 0},
      {"date->blob", 15, B<int32_t>(1), 18, {}, 30052},
      {"date empty->logical", 15, B<int32_t>(Empty), 21, B<int16_t>(0), 0},
      {"date->logical", 15, B<int32_t>(0), 21, B<int16_t>(-1), 0},
      {"date->currency", 15, B<int32_t>(7), 22, B<double>(7), 0},
      // TIME sources
      {"time 0->str", 16, B<int32_t>(0), 3, Ansi(""), 0},
      {"time->str", 16, B<int32_t>(45296000), 3, Ansi("12:34:56"), 0},
      {"time->largeint", 16, B<int32_t>(5), 8, B<int64_t>(5), 0},
      {"time->double", 16, B<int32_t>(5), 13, B<double>(5), 0},
      {"time->date", 16, B<int32_t>(5), 15, B<int32_t>(5), 0},
      {"time->stamp", 16, B<int32_t>(5), 17, Stamp(Empty, 5), 0},
      {"time->logical", 16, B<int32_t>(5), 21, B<int16_t>(-1), 0},
      {"time->currency", 16, B<int32_t>(5), 22, B<double>(5), 0},
      {"time->blob", 16, B<int32_t>(5), 18, {}, 30052},
      // TIMESTAMP sources
      {"stamp->str", 17, Stamp(738900, 43200000), 3, Ansi("2024-01-15 12:00:00"), 0},
      {"stamp date only->str", 17, Stamp(738900, 0), 3, Ansi("2024-01-15"), 0},
      {"stamp empty->str", 17, Stamp(Empty, 0), 3, Ansi(""), 0},
      {"stamp->integer", 17, Stamp(738900, 43200000), 7, B<int32_t>(738900), 0},
      {"stamp->double", 17, Stamp(738900, 43200000), 13, B<double>(738900.5), 0},
      {"stamp empty->double", 17, Stamp(Empty, 43200000), 13, B<double>(0.5), 0},
      {"stamp->date", 17, Stamp(738900, 5), 15, B<int32_t>(738900), 0},
      {"stamp->time", 17, Stamp(738900, 5), 16, B<int32_t>(5), 0},
      {"stamp->logical", 17, Stamp(Empty, 0), 21, B<int16_t>(0), 0},
      {"stamp->currency", 17, Stamp(1, 1), 22, B<double>(1.0), 0},
      {"stamp->blob", 17, Stamp(1, 1), 18, {}, 30052},
      // LOGICAL sources
      {"logical->str", 21, B<int16_t>(5), 3, Ansi("True"), 0},
      {"logical->wide", 21, B<int16_t>(0), 4, Wide(u"False"), 0},
      {"logical->integer", 21, B<int16_t>(-1), 7, B<int32_t>(1), 0},
      {"logical->double", 21, B<int16_t>(-1), 13, B<double>(1), 0},
      {"logical->date", 21, B<int16_t>(-1), 15, {}, 30052},
      {"logical->time", 21, B<int16_t>(-1), 16, {}, 30052},
      {"logical->stamp", 21, B<int16_t>(-1), 17, {}, 30052},
      {"logical->blob", 21, B<int16_t>(-1), 18, {}, 30052},
      {"logical->currency", 21, B<int16_t>(-1), 22, {}, 30052},
      // CURRENCY sources
      {"currency->str", 22, B<double>(12.34565), 3, Ansi("12.3456"), 0},
      {"currency->str rounds the binary value", 22, B<double>(0.00025), 3, Ansi("0.0003"), 0},
      {"currency->integer", 22, B<double>(-2.9), 7, B<int32_t>(-2), 0},
      {"currency->double", 22, B<double>(2.5), 13, B<double>(2.5), 0},
      {"currency->logical", 22, B<double>(0), 21, B<int16_t>(0), 0},
      {"currency->date", 22, B<double>(1), 15, {}, 30052},
      {"currency->stamp", 22, B<double>(1), 17, {}, 30052},
      {"currency->blob", 22, B<double>(1), 18, {}, 30052},
      // no conversions from these
      {"blob->str", 18, Ansi("a"), 3, {}, 30052},
      {"bytes->str", 23, Ansi("a"), 3, {}, 30052},
      {"varbytes->str", 24, Ansi("a"), 3, {}, 30052},
      {"none->str", 0, Ansi("a"), 3, {}, 30052},
      {"integer->none", 7, B<int32_t>(1), 0, {}, 30052},
  };
  // The rows are independent and the checks are not fatal, so one run reports every cell that
  // differs, by name.
  for (const Cell& c : cells) {
    ConvertResult r = Convert(c.Source, c.Data, c.Target);
    EXPECT_EQ(r.Code, c.Code) << c.Name;
    if (c.Code == 0) {
      // Comparing bytes is stricter than comparing numbers: the currency text -0.00005 has to give
      // a positive zero, since a negative zero has its sign bit set.
      EXPECT_EQ(r.Value, c.Expected) << c.Name;
    }
  }
}

// A number of any source that the target type does not hold as it is: refused (30051) under the rule every
// store and CAST takes, cut to the target's width under the one comparisons and arithmetic take; a number at
// the edge is exact under both.
TEST_F(ConvertValueTest, NumbersPastTheTargetsRangeAreRefusedUnlessTheRuleWraps) {
  const double inf = std::numeric_limits<double>::infinity();
  // Wrapping keeps the low bits of the number: 300 is 256 + 44 and gives 44, 70000 - 65536 gives
  // 4464, 6000000000 - 4294967296 gives 1705032704, and 128 read as a signed byte is -128.
  struct Case {
    const char* Name;
    uint8_t Source;
    Bytes Data;
    uint8_t Target;
    Bytes Wrapped; // what the wrapping rule gives; the refusing rule gives it too when Refused is false
    // The range is checked after the fraction is cut: 127.9 and -128.9 become 127 and -128 and fit
    // a signed byte, while 128 does not. For floats, a finite number that turns infinite in the
    // target is refused, but a source that is infinite already passes under both rules, and lost
    // precision is no reason to refuse.
    bool Refused;
  } cases[] = {
      {"text 127 shortint", 3, Ansi("127"), 5, B<int8_t>(127), false},
      {"text 128 shortint", 3, Ansi("128"), 5, B<int8_t>(-128), true},
      {"text -128 shortint", 3, Ansi("-128"), 5, B<int8_t>(-128), false},
      {"text 300 shortint", 3, Ansi("300"), 5, B<int8_t>(44), true},
      {"text 32768 smallint", 3, Ansi("32768"), 6, B<int16_t>(-32768), true},
      {"wide 3000000000 integer", 4, Wide(u"3000000000"), 7, B<int32_t>(-1294967296), true},
      {"text 255 byte", 3, Ansi("255"), 9, B<uint8_t>(255), false},
      {"text 256 byte", 3, Ansi("256"), 9, B<uint8_t>(0), true},
      {"text 70000 word", 3, Ansi("70000"), 10, B<uint16_t>(4464), true},
      {"text -1 cardinal", 3, Ansi("-1"), 11, B<uint32_t>(4294967295u), true},
      {"clob 4294967295 cardinal", 19, Bytes{'4', '2', '9', '4', '9', '6', '7', '2', '9', '5'}, 11,
       B<uint32_t>(4294967295u), false},
      {"word 65535 shortint", 10, B<uint16_t>(65535), 5, B<int8_t>(-1), true},
      {"shortint -1 word", 5, B<int8_t>(-1), 10, B<uint16_t>(65535), true},
      {"largeint 256 byte", 8, B<int64_t>(256), 9, B<uint8_t>(0), true},
      {"largeint 6e9 cardinal", 8, B<int64_t>(6000000000LL), 11, B<uint32_t>(1705032704u), true},
      {"cardinal max integer", 11, B<uint32_t>(4294967295u), 7, B<int32_t>(-1), true},
      {"double 127.9 shortint", 13, B<double>(127.9), 5, B<int8_t>(127), false},
      {"double 128 shortint", 13, B<double>(128), 5, B<int8_t>(-128), true},
      {"double -128.9 shortint", 13, B<double>(-128.9), 5, B<int8_t>(-128), false},
      {"double 3e9 integer", 13, B<double>(3e9), 7, B<int32_t>(-1294967296), true},
      {"double 6e9 largeint", 13, B<double>(6e9), 8, B<int64_t>(6000000000LL), false},
      {"currency 70000 word", 22, B<double>(70000), 10, B<uint16_t>(4464), true},
      {"largeint 2^32 date", 8, B<int64_t>(4294967296LL), 15, B<int32_t>(0), true},
      {"double 3.4e38 single", 13, B<double>(3.4e38), 12, B<float>(3.4e38f), false},
      {"double 1e300 single", 13, B<double>(1e300), 12, B<float>(float(inf)), true},
      {"double -1e300 single", 13, B<double>(-1e300), 12, B<float>(float(-inf)), true},
      {"double inf single", 13, B<double>(inf), 12, B<float>(float(inf)), false},
      {"text 1e300 single", 3, Ansi("1e300"), 12, B<float>(float(inf)), true},
      {"extended 1e4000 double", 14, Ext(1e4000L), 13, B<double>(inf), true},
  };
  for (const Case& c : cases) {
    // None of these rows may raise under the wrapping rule, not even those that the other rule
    // refuses.
    const ConvertResult wrapped = Convert(c.Source, c.Data, c.Target, -2, TVDBRangeRule::Wrap);
    EXPECT_EQ(wrapped.Code, 0) << c.Name;
    EXPECT_EQ(wrapped.Value, c.Wrapped) << c.Name;
    // No rule is passed, so this takes the helper's default, which refuses.
    const ConvertResult refused = Convert(c.Source, c.Data, c.Target);
    EXPECT_EQ(refused.Code, c.Refused ? 30051 : 0) << c.Name;
    // A number that fits must not depend on the rule, so both results are held against the same
    // bytes.
    if (!c.Refused) {
      EXPECT_EQ(refused.Value, c.Wrapped) << c.Name;
    }
  }
}

// Both messages have the same wording. The native number alone separates a value that does not fit
// the target, 30051, from a pair of types that is never converted, 30052, so callers have to look
// at the code.
TEST_F(ConvertValueTest, MessagesNameBothTypes) {
  Bytes data = Ansi("x");
  auto e = qzrtest::CaughtVDB([&] {
    // The size is an output of the call. It needs no start value here because the call raises and
    // nothing reads it afterwards.
    int32_t size;
    ConvertValue(data.data(), -1, bftString, size, bftInteger);
  });
  EXPECT_EQ(e.Message(), u"Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");
  auto e2 = qzrtest::CaughtVDB([&] {
    int32_t size;
    // The two bytes of the text serve as a 16-bit logical. Their content does not matter, as the
    // pair of types is refused for other logical values as well.
    ConvertValue(data.data(), -1, bftLogical, size, bftDate);
  });
  EXPECT_EQ(e2.Message(), u"Cannot cast from 'LOGICAL' to 'DATE' - Native error: 30052");
}

TEST_F(ConvertValueTest, FloatParseIgnoresTheLocaleSeparatorAndLeavesTheSettingsAlone) {
  // Starting from the fixture's settings and changing just the decimal separator keeps the date
  // and time forms as they were, so a difference below can come from the separator only.
  TFormatSettings de = GetFormatSettings();
  de.DecimalSeparator = u',';
  SetFormatSettings(de);
  EXPECT_EQ(Convert(bftString, Ansi("12,5"), bftDouble).Code, 30051);
  EXPECT_EQ(Convert(bftString, Ansi("12.5"), bftDouble).Value, B<double>(12.5));
  // The shared settings must still hold the comma after both a failed and a successful parse; a
  // conversion that swapped the separator for its own use and did not restore it would be caught
  // here.
  EXPECT_EQ(GetFormatSettings().DecimalSeparator, u',');
  // Currency texts do follow the user's separator.
  EXPECT_EQ(Convert(bftString, Ansi("12,5"), bftCurrency).Value, B<double>(12.5));
  // Float text uses it too.
  EXPECT_EQ(Convert(bftDouble, B<double>(2.5), bftString).Value, Ansi("2,5"));
}

TEST_F(ConvertValueTest, TextSourcesStopAtTheirSize) {
  Bytes unterminated = {'1', '2', '3'};
  // The buffer has no terminator and the size covers two of its three digits, so reading on to the
  // third would give 123 instead of 12.
  EXPECT_EQ(Convert(bftString, unterminated, bftInteger, 2).Value, B<int32_t>(12));
  Bytes wide = {'7', 0, '8', 0};
  // The size counts bytes for wide texts too: 2 bytes are the single unit 7, whereas a count of
  // characters would give 78.
  EXPECT_EQ(Convert(bftWideString, wide, bftInteger, 2).Value, B<int32_t>(7));
}

// The engine's day number is the proleptic Gregorian ordinal: Python's date.toordinal().
TEST_F(ConvertValueTest, DayNumbersAgainstPythonOrdinals) {
  // The dates take in the first and last day of the four-digit years, a leap day in a century
  // year, and 1 March 1900, which follows a February without one.
  const char* dates[] = {"0001-01-01", "1899-12-30", "1900-03-01", "1970-01-01", "2000-02-29", "2024-01-15",
                         "9999-12-31"};
  // One script prints the ordinals of all the dates, one to a line and in the same order, so the
  // loop below can read them back in step with the array.
  std::string script = "import datetime\nfor s in [";
  for (const char* d : dates) script += std::string("'") + d + "',";
  script += "]:\n  print(datetime.date.fromisoformat(s).toordinal())\n";
  auto out = qzrtest::RunPython(script);
  // A machine without Python skips the test instead of failing it; the fixed day number 738900 in
  // the conversion table is still checked there.
  if (!out) GTEST_SKIP() << "Python is not available";
  std::istringstream lines(*out);
  for (const char* d : dates) {
    int32_t ordinal = 0;
    ASSERT_TRUE(lines >> ordinal);
    // The conversion is checked in both directions: the text must give Python's number, and that
    // number must print as the date again.
    EXPECT_EQ(Convert(bftString, Ansi(d), bftDate).Value, B<int32_t>(ordinal)) << d;
    EXPECT_EQ(Convert(bftDate, B<int32_t>(ordinal), bftString).Value, Ansi(std::string(d).replace(4, 1, "-")))
        << d;
  }
}

// ---- CompareValues --------------------------------------------------------------------------------------

uint8_t Cmp(uint8_t t1, const Bytes& d1, uint8_t t2, const Bytes& d2, bool ci = false, int32_t length = -1) {
  // Neither value is marked null, and each buffer's size is passed along, which is what lets CLOB
  // data without a terminator be compared.
  return CompareValues(d1.data(), d2.data(), t1, 1024, ci, length, false, false, t2, int32_t(d1.size()),
                       int32_t(d2.size()));
}

TEST_F(ConvertValueTest, CompareEdgeCases) {
  Bytes one = B<int32_t>(1);
  // A value flagged as null may come with a null pointer. CompareValues reports which side is null
  // as separate results instead of placing nulls in an order.
  EXPECT_EQ(CompareValues(nullptr, nullptr, 7, 1024, false, -1, true, true, 7), crBothNull);
  EXPECT_EQ(CompareValues(nullptr, one.data(), 7, 1024, false, -1, false, true, 7), crFirstNull);
  EXPECT_EQ(CompareValues(one.data(), nullptr, 7, 1024, false, -1, true, false, 7), crSecondNull);
  // The key comparison returns a sign instead and does order nulls: two of them are equal, and one
  // comes before a value on either side.
  EXPECT_EQ(CompareKeyValues(nullptr, nullptr, 7, 1024, false, -1, true, true, 7), 0);
  EXPECT_EQ(CompareKeyValues(nullptr, one.data(), 7, 1024, false, -1, false, true, 7), -1);
  EXPECT_EQ(CompareKeyValues(one.data(), nullptr, 7, 1024, false, -1, true, false, 7), 1);

  // Operands of different types meet in the type from the result table. Types 7 and 11 meet in 8,
  // which holds both, so -1 is below 4294967295. Types 6 and 10 meet in 10, where -1 wraps to
  // 65535, so the two are equal. NaN equals itself and follows the numbers, which gives a usable
  // order that plain floating-point comparison does not. Two logicals are equal when both are
  // nonzero, whatever their values.
  struct Case {
    const char* Name;
    uint8_t T1;
    Bytes D1;
    uint8_t T2;
    Bytes D2;
    bool Ci;
    // The number of characters to compare, or -1 for the whole texts: "ab" and "abc" are equal
    // over 2 and differ over -1.
    int32_t Length;
    uint8_t Expected;
  } cases[] = {
      {"abc ABC ci", 3, Ansi("abc"), 3, Ansi("ABC"), true, -1, crEqual},
      {"ab abc prefix", 3, Ansi("ab"), 3, Ansi("abc"), false, 2, crEqual},
      {"ab abc whole", 3, Ansi("ab"), 3, Ansi("abc"), false, -1, crLess},
      {"wide ab abc prefix", 4, Wide(u"ab"), 4, Wide(u"abc"), false, 2, crEqual},
      {"integer -1 cardinal max", 7, B<int32_t>(-1), 11, B<uint32_t>(4294967295u), false, -1, crLess},
      {"smallint -1 word max", 6, B<int16_t>(-1), 10, B<uint16_t>(65535), false, -1, crEqual},
      {"string date", 3, Ansi("2024-01-15"), 15, B<int32_t>(738900), false, -1, crEqual},
      {"logical 5 -1", 21, B<int16_t>(5), 21, B<int16_t>(-1), false, -1, crEqual},
      {"logical 0 1", 21, B<int16_t>(0), 21, B<int16_t>(1), false, -1, crLess},
      {"cardinal order", 11, B<uint32_t>(4000000000u), 11, B<uint32_t>(1), false, -1, crGreater},
      {"stamp time breaks tie", 17, Stamp(5, 2), 17, Stamp(5, 1), false, -1, crGreater},
      {"stamp date first", 17, Stamp(4, 9), 17, Stamp(5, 1), false, -1, crLess},
      {"date signed", 15, B<int32_t>(-5), 15, B<int32_t>(5), false, -1, crLess},
      {"nan equals nan", 13, B<double>(NAN), 13, B<double>(NAN), false, -1, crEqual},
      {"nan after numbers", 13, B<double>(NAN), 13, B<double>(5), false, -1, crGreater},
      {"numbers before nan", 13, B<double>(1e308), 13, B<double>(NAN), false, -1, crLess},
      {"integer vs nan", 7, B<int32_t>(5), 13, B<double>(NAN), false, -1, crLess},
      {"two clobs", 19, Bytes{'a', 'b'}, 19, Bytes{'a', 'c'}, false, -1, crLess},
      {"extended", 14, Ext(1.5L), 14, Ext(1.25L), false, -1, crGreater},
      {"single vs double", 12, B<float>(0.5f), 13, B<double>(0.5), false, -1, crEqual},
      {"currency", 22, B<double>(-1), 22, B<double>(1), false, -1, crLess},
  };
  for (const auto& c : cases) EXPECT_EQ(Cmp(c.T1, c.D1, c.T2, c.D2, c.Ci, c.Length), c.Expected) << c.Name;
  // Without the case flag the two texts must differ, but which of them comes first is left open.
  EXPECT_NE(Cmp(3, Ansi("abc"), 3, Ansi("ABC")), crEqual);
  // A wide text compares with the same comparator as the platform.
  EXPECT_EQ(Cmp(4, Wide(u"a"), 4, Wide(u"b")),
            CompareStringW(1024, SORT_STRINGSORT, u"a", u"b") == CSTR_LESS_THAN ? crLess : crGreater);
  // The wide text is converted by the locale form only: an SQL date is not one under this locale's order.
  TFormatSettings us = FormatSettingsForLocale("en_US");
  SetFormatSettings(us);
  // An 8-bit text is still read in the SQL form although the settings now have another date order,
  // so the same characters succeed here and fail as a wide text on the next line.
  EXPECT_EQ(Cmp(3, Ansi("2024-01-15"), 15, B<int32_t>(738900)), crEqual);
  EXPECT_EQ(NativeCodeOf([&] { Cmp(4, Wide(u"2024-01-15"), 15, B<int32_t>(738900)); }), 30051);
}

TEST_F(ConvertValueTest, TextsAreBoundedByTheirSize) {
  Bytes a = {'a', 'b', 'c'}, b = {'a', 'b', 'd'}; // no terminators
  // The third characters differ, c against d, and lie outside a size of 2. Reading past the size
  // would make the first result unequal; the next call, with size 3, shows that the difference is
  // seen once it is inside.
  EXPECT_EQ(CompareValues(a.data(), b.data(), 3, 1024, false, -1, false, false, 3, 2, 2), crEqual);
  EXPECT_EQ(CompareValues(a.data(), b.data(), 3, 1024, false, -1, false, false, 3, 3, 3), crLess);
  Bytes wa = {'a', 0, 'b', 0}, wb = {'a', 0, 'c', 0};
  // Sizes are in bytes, so 2 covers the letter a alone in both texts and the differing second
  // units stay out.
  EXPECT_EQ(CompareValues(wa.data(), wb.data(), 4, 1024, false, -1, false, false, 4, 2, 2), crEqual);
}

TEST_F(ConvertValueTest, CompareErrors) {
  Bytes i = B<int32_t>(1), s = Ansi("a");
  // Types 7 and 19 have 0 in the result table, so there is no type to compare them in and the
  // error names both.
  auto e = qzrtest::CaughtVDB([&] { Cmp(7, i, 19, s); });
  EXPECT_EQ(e.Message(), u"Cannot compare Incompatible DataTypes: 'INTEGER' and 'MEMO' - Native error: 30044");
  // A null pointer is accepted only together with its null flag; with the flag off it is an error
  // of its own.
  EXPECT_EQ(NativeCodeOf([&] { CompareValues(i.data(), nullptr, 7, 1024, false, -1, false, false, 7); }), 30140);
  // Two values of one type are not reported as incompatible, even though 18 with 18 is 0 in the
  // table. The error says instead that this type cannot be compared.
  auto u = qzrtest::CaughtVDB([&] { Cmp(18, s, 18, s); });
  EXPECT_EQ(u.Message(), u"Unknown DataType: 'BLOB' - Native error: 30047");
  auto v = qzrtest::CaughtVDB([&] { Cmp(24, s, 24, s); });
  EXPECT_EQ(v.Message(), u"Unknown DataType: 'VARBYTES' - Native error: 30047");
  // The text has to become a date first, and a failure there comes out as the conversion's own
  // error, not as "not equal".
  EXPECT_EQ(NativeCodeOf([&] { Cmp(15, i, 3, Ansi("x")); }), 30051);
}

// Comparing two values of one fixed-size type takes no block from the memory manager.
TEST_F(ConvertValueTest, FixedSizeComparisonAllocatesNothing) {
  int blocks = 0;
  // The manager asks the selector for a method when it allocates, so counting the calls counts the
  // blocks. The ordinary heap is still chosen, so allocation itself works as usual. The vectors
  // that hold the test data do not go through the manager and are not counted.
  MemoryManager().SetMethodSelector([&](int64_t) {
    ++blocks;
    return gmmHeap;
  });
  Bytes a = B<int64_t>(5), b = B<int64_t>(6), d1 = B<double>(1), d2 = B<double>(NAN);
  for (int k = 0; k < 100; ++k) {
    Cmp(8, a, 8, b);
    Cmp(13, d1, 13, d2);
    Cmp(17, Stamp(1, 2), 17, Stamp(1, 3));
  }
  EXPECT_EQ(blocks, 0);
  // The operands meet in type 8, which the second has already, so just the first is converted and
  // exactly one block is taken. This also proves that the counter works, without which the 0 above
  // would mean little.
  Cmp(7, B<int32_t>(1), 8, a); // a conversion does take one
  EXPECT_EQ(blocks, 1);
  // The selector refers to a local counter and sits in the shared manager, so it has to be removed
  // before the test returns, or a later allocation would use a dead variable. The checks above are
  // non-fatal, so a failing one still reaches this line.
  MemoryManager().SetMethodSelector(nullptr);
}

} // namespace
