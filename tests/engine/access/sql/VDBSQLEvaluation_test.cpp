// Values of expressions over a record buffer: null rules, IN, BETWEEN, LIKE, CAST, CASE, COALESCE, the string
// and mathematical functions, ROUND's modes (against Python's decimal), dates, MIMETOBIN (against Python's
// base64), ROWNUM and the aggregates.
#include "engine/access/expr/VDBDecimalRound.h"
#include "engine/access/expr/VDBExprNodeAggregated.h"
#include "engine/access/sql/VDBSQLExpression.h"

#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "tests/engine/access/sql/ExprTestSupport.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

using namespace qzr;
using qzrtest::NativeCodeOf;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace VDBSQLEvaluation_test {

namespace {

// Positions of the fields in TExprTable, passed to its setters and to Fields.GetDef, while the SQL
// texts name the same fields by their spelling. The order here has to follow the table's own, or a
// test would fill one field and query another.
enum { ID, PARENTID, IDX, NAME, WNAME, D, F, L, T };

// GoogleTest builds a new fixture for each test, so values set in one test do not reach the next.
// Several tests count on that: PARENTID, for instance, is read as null simply because the test has
// not set it.
struct Evaluation : ::testing::Test, qzrtest::TExprTable {
  // The condition's answer for the current record.
  bool Holds(const std::u16string& filter) {
    // Parsing anew on each call means that nothing an expression remembers can pass from one
    // filter to the next. The two false flags stand for ignoring case and for partial compare;
    // tests that need either, or one tree over several rows, call ParseFilter themselves.
    TVDBSQLExpression e;
    e.ParseFilter(&Source, filter, false, false);
    return e.EvaluateCondition();
  }
  // A value expression's value as text ("NULL" for null), evaluated over the current record.
  std::string Value(const std::u16string& text) {
    TVDBSQLExpression e;
    // The lexer has to be moved to its first command by NextCommand before the parser may take
    // tokens from it.
    TVDBLexer lexer(text, true, nullptr);
    lexer.NextCommand();
    e.ParseValueFor(&Source, lexer);
    EXPECT_TRUE(e.Root) << qzrtest::Narrow(text);
    // EXPECT_TRUE records a failure but lets the function go on, so the missing tree has to be
    // caught here before it is dereferenced.
    if (!e.Root) return "<none>";
    // GetValue hands out a reference to a value of the tree, so it is turned into text while the
    // expression still exists.
    return qzrtest::ValueText(e.Root->GetValue());
  }
};

// A comparison with null does not hold, and its negation depends on where it stands: PARENTID <> 1
// is false for a null PARENTID, but NOT (PARENTID = 1) is true, because the inner equality has
// already become False. Rewriting one form into the other would change which rows a filter keeps.
TEST_F(Evaluation, NullRulesAndPredicates) {
  SetInt(ID, 2);
  SetText(NAME, "abc");
  // x is null below; y is 2.
  struct Case {
    // The texts also pin how case is treated: IN and BETWEEN ignore it, so 'abc' is found in
    // ('ABC') and 'b' lies between 'A' and 'C', whereas LIKE 'A_c' does not match abc. The comma
    // between IN items may be left out, as in (1 2).
    const char16_t* filter;
    bool holds;
  } cases[] = {
      {u"ID = NULL", false},           {u"ID <> NULL", false},        {u"PARENTID = NULL", false},
      {u"PARENTID <> 1", false},       {u"PARENTID IS NULL", true},   {u"ID IS NOT NULL", true},
      {u"ID IN (1, NULL)", false},     {u"ID IN (1, 2)", true},       {u"ID NOT IN (1, 3)", true},
      {u"PARENTID IN (1, 2)", false},  {u"NAME IN ('ABC')", true},    {u"'b' BETWEEN 'A' AND 'C'", true},
      {u"ID BETWEEN 1 AND 2", true},   {u"ID NOT BETWEEN 1 AND 2", false}, {u"PARENTID BETWEEN 1 AND 2", false},
      {u"WNAME LIKE '%'", true},       {u"WNAME LIKE 'a%'", false},   {u"NAME LIKE 'a_c'", true},
      {u"NAME LIKE 'A_c'", false},     {u"'a%' LIKE 'a\\%' ESCAPE '\\'", true}, {u"'ab' LIKE 'a\\%' ESCAPE '\\'", false},
      {u"NAME LIKE 'ab%'", true},      {u"NAME NOT LIKE 'ab%'", false}, {u"NAME = 'abc'", true},
      {u"NAME <> 'b'", true},          {u"WNAME <> 'b'", true},       {u"WNAME = 'b'", false},
      {u"NOT (PARENTID = 1)", true},   {u"ID = 2 AND NAME = 'abc'", true}, {u"ID = 3 OR NAME = 'abc'", true},
      {u"5 > ID", true},               {u"ID * 2 = 4", true},         {u"ID / 2 = 1", true},
      {u"ID - 3 = -1", true},          {u"NAME || 'd' = 'abcd'", true}, {u"UPPER(NAME) = 'ABC'", true},
      {u"LENGTH(WNAME) = 0", true},    {u"POS('c', NAME) = 3", true}, {u"POS('x', WNAME) = 0", true},
      {u"TRUE", true},                 {u"FALSE", false},             {u"L", false},
      {u"NAME = 'abc*'", false},       {u"ID IN (1 2)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Holds(c.filter), c.holds) << qzrtest::Narrow(c.filter);
  // NativeCodeOf gives the native code of the error that the call raises, and 0 when it raises
  // none. A zero divisor must therefore end in an error, not in a null or a false condition.
  EXPECT_EQ(NativeCodeOf([&] { Holds(u"ID / 0 = 1"); }), 30128);
  EXPECT_EQ(NativeCodeOf([&] { Holds(u"ID LIKE 5"); }), 30120);
  // Partial compare for the dataset's prefix filters.
  TVDBSQLExpression e;
  // Holds passes false for partial compare, so this filter is parsed directly. With the flag set,
  // 'ab*' matches abc by its prefix; in the table above, the star of 'abc*' is an ordinary
  // character and the comparison fails.
  e.ParseFilter(&Source, u"NAME = 'ab*'", false, true);
  EXPECT_TRUE(e.EvaluateCondition());
  // 'x' LIKE NULL is null, which a condition counts as False; so is NOT of it.
  EXPECT_FALSE(Holds(u"'x' LIKE NULL"));
  // LIKE keeps its null through NOT, unlike the equality in NOT (PARENTID = 1) above, which has
  // become False before NOT sees it and so turns true.
  EXPECT_FALSE(Holds(u"NOT ('x' LIKE NULL)"));
}

// One condition over row after row, as a scan runs it: the pattern read for one row must give way to the
// next row's, and wide texts are matched where the record holds them.
TEST_F(Evaluation, LikeOverChangingRows) {
  // All three are parsed once, before any row is set. They stay bound to the fixture's record, so
  // the setters in the loop change what they read without a new bind.
  TVDBSQLExpression wide, narrow, escaped;
  wide.ParseFilter(&Source, u"WNAME LIKE NAME", false, false);
  narrow.ParseFilter(&Source, u"NAME LIKE WNAME", false, false);
  escaped.ParseFilter(&Source, u"WNAME LIKE NAME ESCAPE '!'", false, false);
  struct Row {
    const char16_t* wname;
    const char* name;
    // Rows one and two share their text and differ in the pattern, so a pattern kept from row one
    // would wrongly answer true for row two. For "50% off" and "50!%%", the plain form looks for a
    // real exclamation mark and fails; with ESCAPE '!' the pair "!%" is a literal percent sign and
    // the last % takes " off".
    bool wideHolds, narrowHolds, escapedHolds;
  } rows[] = {
      {u"Walrus tusk", "%rus%", true, false, true},
      {u"Walrus tusk", "%rus!%", false, false, false},
      {u"\u00c4rger", "\xc4%", true, false, true},
      {u"50% off", "50!%%", false, false, true},
      {u"%", "%", true, true, true},
      {u"", "%", true, false, true}, // NULL LIKE '%' holds, '%' LIKE NULL does not
      {u"ab", "a_", true, false, true},
      {u"a_", "ab", false, true, false},
  };
  for (const auto& r : rows) {
    SetWide(WNAME, r.wname);
    // An empty text in the table stands for null. SetNull comes after SetWide, so null is what the
    // evaluation sees.
    if (r.wname[0] == 0) SetNull(WNAME);
    SetText(NAME, r.name);
    EXPECT_EQ(wide.EvaluateCondition(), r.wideHolds) << r.name;
    EXPECT_EQ(narrow.EvaluateCondition(), r.narrowHolds) << r.name;
    // The 8-bit pattern "\xc4%" has to match a wide text beginning with U+00C4, so the two
    // encodings must meet as characters and not as raw units.
    EXPECT_EQ(escaped.EvaluateCondition(), r.escapedHolds) << r.name;
  }
}

// ValueText puts quotes around texts and leaves numbers bare, so each expected value also checks
// the kind of result: CAST(ID AS VARCHAR) must give '7', while ABS(-ID) gives 7.
TEST_F(Evaluation, ValuesOfFunctions) {
  SetInt(ID, 7);
  // Two blanks in front and one behind make the results of TRIM, LTRIM and RTRIM differ from one
  // another.
  SetText(NAME, "  Ab ");
  struct Case {
    // Some less obvious rules are held here. CASE NULL WHEN NULL takes its branch, although ID =
    // NULL does not hold. SUBSTRING from position 0 for 2 gives 'ab', so 0 counts as the first
    // character and does not use up one of the two. LENGTH and POS turn a null into 0, whereas ||
    // and + pass it on. 2147483647 + 1 grows past 32 bits instead of wrapping.
    const char16_t* text;
    // ROUND without a mode sends halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. HALFUP
    // works on the decimal as written: the double nearest to 2.675 lies slightly below it, yet the
    // answer is 2.68. For 2024-03-05, 'RM Q DY DW' gives month III, quarter 1, day 31 + 29 + 5 =
    // 65 of the year and weekday 2, a Tuesday counted from Monday.
    const char* value;
  } cases[] = {
      {u"CAST('12345' AS VARCHAR(3))", "'123'"},
      {u"CAST(NULL AS INTEGER)", "NULL"},
      {u"CAST(ID AS VARCHAR)", "'7'"},
      {u"CASE 'a' WHEN 'A' THEN 1 END", "1"},
      {u"CASE NULL WHEN NULL THEN 1 ELSE 2 END", "1"},
      {u"CASE WHEN ID > 5 THEN 'big' ELSE 'small' END", "'big'"},
      {u"CASE 3 WHEN 1 THEN 1 END", "NULL"},
      {u"COALESCE(NULL, NULL)", "NULL"},
      {u"COALESCE(NULL, 2, 3)", "2"},
      {u"COALESCE(PARENTID, ID)", "7"},
      {u"'a' || NULL", "NULL"},
      {u"LENGTH(NULL)", "0"},
      {u"POS('x', NULL)", "0"},
      {u"SUBSTRING('abcdef', 3)", "'cdef'"},
      {u"SUBSTRING('abcdef', 2, 3)", "'bcd'"},
      {u"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
      {u"TRIM(NAME)", "'Ab'"},
      {u"LTRIM(NAME)", "'Ab '"},
      {u"RTRIM(NAME)", "'  Ab'"},
      {u"LOWER(NAME)", "'  ab '"},
      {u"CEIL(1.2)", "2"},
      {u"FLOOR(-1.2)", "-2"},
      {u"SIGN(-0.5)", "-1"},
      {u"ABS(-ID)", "7"},
      {u"SQR(ID)", "49"},
      {u"SQRT(16)", "4"},
      {u"POWER(2, 10)", "1024"},
      {u"ROUND(2.5)", "2"},
      {u"ROUND(3.5)", "4"},
      {u"ROUND(-2.5)", "-2"},
      {u"ROUND(2.675, 2, HALFUP)", "2.68"},
      {u"ROUND(2.665, 2, HALFEVEN)", "2.66"},
      {u"ROUND(1250, -2, HALFEVEN)", "1200"},
      {u"ROUND(1350, -2, HALFEVEN)", "1400"},
      {u"1 + 2 * 3", "7"},
      {u"2147483647 + 1", "2147483648"},
      {u"ROWNUM", "1"},
      {u"EXTRACT(MONTH FROM DATE '2024-03-05')", "3"},
      {u"EXTRACT(SECOND FROM TIME '13:07:09')", "9"},
      {u"TOSTRING(TIMESTAMP '2024-03-05 13:07:09', 'YYYY-MM-DD HH24:NN:SS')", "'2024-03-05 13:07:09'"},
      {u"TOSTRING(TIMESTAMP '2024-03-05 13:07:09', 'DD.MM.YY HH:NN AMPM')", "'05.03.24 01:07 PM'"},
      {u"TOSTRING(DATE '2024-03-05', 'RM Q DY DW')", "'III 1 65 2'"},
      {u"TOSTRING(DATE '2024-03-05', 'YYYY\"-\"MM')", "'2024-03'"},
      {u"TOSTRING(DATE '2024-03-05', 'yyyy')", "'2024'"},
      {u"TOSTRING(NULL, 'YYYY')", "NULL"},
      {u"TOSTRING(TODATE('08 pm', 'HH AMPM'), 'HH24')", "'20'"},
      {u"NULL + 1", "NULL"},
      {u"1 + NULL", "NULL"},
      {u"TOSTRING(TODATE('1-3-2024', 'D-M-YYYY'), 'YYYY-MM-DD')", "'2024-03-01'"},
      {u"TOSTRING(TODATE('05.03.24', 'DD.MM.YY'), 'YYYY-MM-DD')", "'2024-03-05'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(c.text), c.value) << qzrtest::Narrow(c.text);
}

// CAST gives the number itself or refuses it (30051), from a number, a text or a computed value alike, at
// the edges of every integer type and of SINGLE; it never keeps the low bits of a number past the range.
TEST_F(Evaluation, CastGivesTheNumberItselfOrRefusesIt) {
  // With ID at 7, ID + 32760 is 32767, the last SMALLINT, and ID + 32761 is the first number past
  // it, so the range is also tested on a value that is known only at evaluation.
  SetInt(ID, 7);
  struct Case {
    // Keeping the low bits would turn 256 into BYTE 0, 70000 into WORD 4464 and 3000000000 into
    // INTEGER -1294967296; all of these must be refused instead. For SINGLE, 1e39 lies past the
    // largest finite value of about 3.4e38, while 0.5 and -0.25 are exact in binary and come back
    // unchanged.
    const char16_t* text;
    const char* value; // nullptr: refused with 30051
  } cases[] = {
      {u"CAST('127' AS SHORTINT)", "127"},        {u"CAST('128' AS SHORTINT)", nullptr},
      {u"CAST('-128' AS SHORTINT)", "-128"},      {u"CAST(-129 AS SHORTINT)", nullptr},
      {u"CAST('32767' AS SMALLINT)", "32767"},    {u"CAST('32768' AS SMALLINT)", nullptr},
      {u"CAST(ID + 32761 AS SMALLINT)", nullptr}, {u"CAST(ID + 32760 AS SMALLINT)", "32767"},
      {u"CAST('2147483647' AS INTEGER)", "2147483647"}, {u"CAST('3000000000' AS INTEGER)", nullptr},
      {u"CAST(3000000000.0 AS INTEGER)", nullptr},  {u"CAST(6e9 AS LARGEINT)", "6000000000"},
      {u"CAST('255' AS BYTE)", "255"},            {u"CAST('256' AS BYTE)", nullptr},
      {u"CAST(256 AS BYTE)", nullptr},            {u"CAST('-1' AS BYTE)", nullptr},
      {u"CAST('65535' AS WORD)", "65535"},        {u"CAST('70000' AS WORD)", nullptr},
      {u"CAST('4294967295' AS CARDINAL)", "4294967295"}, {u"CAST('-1' AS CARDINAL)", nullptr},
      {u"CAST(-1 AS CARDINAL)", nullptr},         {u"CAST(6e9 AS CARDINAL)", nullptr},
      {u"CAST('0.5' AS SINGLE)", "0.5"},          {u"CAST(-0.25 AS SINGLE)", "-0.25"},
      {u"CAST(1e300 AS SINGLE)", nullptr},        {u"CAST(-1e39 AS SINGLE)", nullptr},
      {u"CAST('1e300' AS SINGLE)", nullptr},      {u"CAST(ID * 1e300 AS SINGLE)", nullptr},
  };
  for (const auto& c : cases) {
    // A null pointer marks a refusal and must not reach the text comparison, so these cases go
    // through NativeCodeOf.
    if (c.value)
      EXPECT_EQ(Value(c.text), c.value) << qzrtest::Narrow(c.text);
    else
      EXPECT_EQ(NativeCodeOf([&] { Value(c.text); }), 30051) << qzrtest::Narrow(c.text);
  }
}

TEST_F(Evaluation, TypesAndSizes) {
  // The lambda hands over the whole expression because the nodes belong to it. In the checks
  // below, the temporary lives to the end of its statement, long enough to ask Root for its type
  // or size.
  auto tree = [&](const std::u16string& text) {
    auto e = std::make_unique<TVDBSQLExpression>();
    TVDBLexer lexer(text, true, nullptr);
    lexer.NextCommand();
    e->ParseValueFor(&Source, lexer);
    return e;
  };
  // An integer needs up to 11 characters as text: the sign and ten digits of -2147483648.
  EXPECT_EQ(tree(u"CAST(ID AS CHAR)")->Root->GetDataSize(), 11);
  EXPECT_EQ(tree(u"CAST(D AS CHAR)")->Root->GetDataSize(), 26);
  // The declared length counts here, not the three characters that the constant has.
  EXPECT_EQ(tree(u"CAST('abc' AS VARCHAR(7))")->Root->GetDataSize(), 7);
  EXPECT_EQ(tree(u"MIMETOBIN('AQID')")->Root->GetDataType(), aftBlob);
  // The parts named in the format decide the type: day, month and year, or a year alone, give a
  // date, while hours and minutes alone give a time.
  EXPECT_EQ(tree(u"TODATE('05.03.24', 'DD.MM.YY')")->Root->GetValue().DataType(), bftDate);
  EXPECT_EQ(tree(u"TODATE('13:07', 'HH24:NN')")->Root->GetValue().DataType(), bftTime);
  EXPECT_EQ(tree(u"TODATE('2024', 'YYYY')")->Root->GetValue().DataType(), bftDate);
  // The size is the longest text the format can produce: 2 for the day, 9 for September, 4 for the
  // year and two blanks make 17.
  EXPECT_EQ(tree(u"TOSTRING(D, 'DD MONTH YYYY')")->Root->GetDataSize(), 17);
  EXPECT_EQ(tree(u"NAME || ID")->Root->GetDataSize(), Fields.GetDef(NAME).DataSize + 11); // ID is cast to text
  EXPECT_EQ(tree(u"NAME || 'x'")->Root->GetDataType(), aftString);
  // The sum of a 32-bit field is typed as 64-bit, because a few large rows already pass the 32-bit
  // range.
  EXPECT_EQ(tree(u"SUM(ID)")->Root->GetDataType(), aftLargeInt);
  // Without a digit count ROUND gives a whole number and is typed as one; with a count it stays a
  // double.
  EXPECT_EQ(tree(u"ROUND(F)")->Root->GetDataType(), aftInteger);
  EXPECT_EQ(tree(u"ROUND(F, 1)")->Root->GetDataType(), aftDouble);
  EXPECT_EQ(NativeCodeOf([&] { tree(u"L + D")->Root->GetDataType(); }), 30283);
  // COALESCE and CASE cast their branches to the common type once their size is asked.
  auto c = tree(u"COALESCE(ID, 2.5)");
  EXPECT_EQ(c->Root->GetDataType(), aftDouble);
  // The size itself is not used. The call is needed before GetValue, because it is what puts the
  // cast around ID.
  c->Root->GetDataSize();
  // ID must hold a value here: were it null, COALESCE would take 2.5, which is a double without
  // any cast, and the check would prove nothing.
  SetInt(ID, 3);
  EXPECT_EQ(c->Root->GetValue().DataType(), bftDouble);
}

TEST_F(Evaluation, BadInputEndsInClearErrors) {
  // Catching just the platform's Exception means that another kind of throw escapes and fails the
  // test, so bad input has to end in one of the engine's own errors.
  auto raises = [&](const std::u16string& text) {
    try {
      Value(text);
    } catch (const Exception&) {
      return true;
    }
    return false;
  };
  // These mix bad arguments with results that do not fit: ROUND without digits gives an integer,
  // which cannot hold 1e10, and EXP(1000) passes the range of a double. February 30 does not exist
  // even in the leap year 2024. TODATE does not read month names, though TOSTRING can write them.
  const char16_t* cases[] = {
      u"CAST('ab' AS VARCHAR(-1))", u"CAST('ab' AS VARCHAR(NULL))", u"ROUND(1.5, 100000)", u"ROUND(1.5, -100000)",
      u"CEIL(1e10)", u"FLOOR(-1e10)", u"ROUND(1e10)", u"SQRT(-1)", u"LOG(0)", u"ACOS(2)", u"RAND(0)",
      u"TODATE('12 PM', 'HH AMPM')", u"TODATE('2024-02-30', 'YYYY-MM-DD')", u"TODATE('20', 'YYYY')",
      u"TODATE('September 2024', 'MONTH YYYY')", u"SQRT(NULL)", u"ROUND(1e300, 2)", u"EXP(1000)",
  };
  for (const char16_t* text : cases) EXPECT_TRUE(raises(text)) << qzrtest::Narrow(text);
  EXPECT_EQ(NativeCodeOf([&] { Value(u"TODATE('08 XM', 'HH AMPM')"); }), 30129);
  EXPECT_EQ(NativeCodeOf([&] { Value(u"SQRT(NULL)"); }), 30016);
  // Code 0 means that no error was raised: asking for more decimals than the number has is
  // allowed.
  EXPECT_EQ(NativeCodeOf([&] { Value(u"ROUND(1, 2, HALFUP)"); }), 0);
}

TEST(DecimalRound, ModesAgreeWithPythonDecimal) {
  // RoundDecimal against Python's decimal on the decimal text of each value.
  const double values[] = {2.5, 3.5, -2.5, 2.25, -2.25, 2.675, 2.665, -2.3, 2.3, -2.7, -2.1, 2.0, 1250, 1350,
                           0.125, -0.375, 1234.5678, 576650390625000.75};
  // A negative count rounds to the left of the decimal point: -2 means whole hundreds.
  const int digits[] = {0, 1, 2, -2};
  // The order matters, since entry m is compared with rounding mode m + 1. ROUND_HALF_UP_POS and
  // ROUND_HALF_DOWN_NEG are not modes of decimal; the script builds them from the sign. The first
  // takes 2.5 to 3 and -2.5 to -2, the second takes them to 2 and -3.
  const char* modes[] = {"ROUND_HALF_EVEN", "ROUND_HALF_UP_POS", "ROUND_HALF_DOWN_NEG", "ROUND_HALF_DOWN", "ROUND_HALF_UP",
                         "ROUND_FLOOR", "ROUND_CEILING", "ROUND_DOWN", "ROUND_UP"};
  // For a negative digit count, the script shifts the number down, rounds it to a whole and shifts
  // it back: 1250 with -2 becomes 12.5, then 12 under half-even, then 1200.
  std::string script =
      "import decimal, os\n"
      "D = decimal.Decimal\n"
      "def q(x, n, m):\n"
      "    e = D(1).scaleb(-n)\n"
      "    if m == 'ROUND_HALF_UP_POS': m = decimal.ROUND_HALF_UP if x >= 0 else decimal.ROUND_HALF_DOWN\n"
      "    elif m == 'ROUND_HALF_DOWN_NEG': m = decimal.ROUND_HALF_DOWN if x >= 0 else decimal.ROUND_HALF_UP\n"
      "    else: m = getattr(decimal, m)\n"
      "    return x.quantize(e, rounding=m) if n >= 0 else (x.scaleb(n).quantize(D(1), rounding=m)).scaleb(-n)\n"
      "for line in open(os.environ['QZR_INPUT']).read().split():\n"
      "    x, n, m = line.split(',')\n"
      "    print(float(q(D(x), int(n), m)))\n";
  std::string input;
  std::vector<long double> ours;
  for (double v : values)
    for (int n : digits)
      for (int m = 0; m < 9; ++m) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        // The decimal the value was written as: the shortest text that reads back as it.
        for (int p = 1; p <= 17; ++p) {
          // The text sent to Python must be the decimal that was meant. With 17 digits, 2.675
          // would read 2.6749999999999998 and round half-up to 2.67; the search stops at four
          // digits with "2.675". Seventeen digits are enough for any finite double, so the loop
          // ends with a text that reads back exactly.
          std::snprintf(text, sizeof text, "%.*g", p, v);
          if (std::strtod(text, nullptr) == v) break;
        }
        // The script splits its input at white space and then at commas, so a case must contain no
        // blanks.
        input += std::string(text) + "," + std::to_string(n) + "," + modes[m] + "\n";
        // The result is stored in the same step as its input line, so index i later means the same
        // case on both sides.
        ours.push_back(RoundDecimalDefault(n, uint8_t(m + 1), v));
      }
  auto out = qzrtest::RunPython(script, std::vector<unsigned char>(input.begin(), input.end()));
  // Without Python there is nothing to compare with, and the test is skipped rather than failed.
  if (!out) GTEST_SKIP() << "no Python";
  std::istringstream lines(*out);
  size_t i = 0;
  std::string line;
  while (std::getline(lines, line) && i < ours.size()) {
    // Python prints a double, so the long double result is narrowed to the same precision before
    // the two are compared.
    EXPECT_EQ(double(ours[i]), std::stod(line)) << "case " << i << " of " << input.substr(0, 0);
    ++i;
  }
  // The loop also ends when Python's output stops early; this check turns such missing lines into
  // a failure.
  EXPECT_EQ(i, ours.size());
}

TEST(DecimalRound, EdgeCases) {
  // The fraction .75 is still exact in a double of this size. Rounding downwards must drop it and
  // give the number ending in 000, although 001 would be nearer.
  EXPECT_EQ(RoundDecimalDefault(0, rmRndNeg, 576650390625000.75), 576650390625000.0L);
  // NaN must come through as NaN, and as it is unequal to itself it has to be tested with isnan.
  EXPECT_TRUE(std::isnan(double(RoundDecimalDefault(2, rmHalfEven, NAN))));
  // Mode rmNone leaves the value alone, even though two digits are asked for.
  EXPECT_EQ(double(RoundDecimalDefault(2, rmNone, 2.675)), 2.675);
  EXPECT_THROW(RoundDecimalDefault(MaxRoundDigits + 1, rmHalfEven, 1.0), EInvalidArgument);
  EXPECT_THROW(RoundDecimalDefault(0, rmHalfEven, 1e300), EInvalidArgument);
  EXPECT_EQ(std::u16string(RoundingModes[1].Name), u"HalfEven");
}

TEST_F(Evaluation, MimeToBinAgreesWithPythonBase64) {
  // The zero byte would cut short any copy that treats the data as a text, and 0x80 and 0xFF show
  // whether high bytes survive. Seven bytes are no multiple of three, so the base64 text also ends
  // in padding.
  const std::vector<unsigned char> bytes = {0x00, 0xFF, 0x10, 0x80, 0x7F, 'a', 'b'};
  // The script writes without a line end, because its output is placed between the quotes of a SQL
  // constant.
  auto encoded = qzrtest::RunPython("import base64,os,sys\nsys.stdout.write(base64.b64encode(open(os.environ['QZR_INPUT'],'rb').read()).decode())", bytes);
  if (!encoded) GTEST_SKIP() << "no Python";
  TVDBSQLExpression e;
  TVDBLexer lexer(u"MIMETOBIN('" + UnicodeString(encoded->begin(), encoded->end()) + u"')", true, nullptr);
  lexer.NextCommand();
  e.ParseValueFor(&Source, lexer);
  TVDBVariant& v = e.Root->GetValue();
  EXPECT_EQ(v.DataType(), bftBlob);
  // This has to stop the test on a mismatch, because the comparison below reads as many bytes from
  // the value as the original has.
  ASSERT_EQ(v.Size(), int32_t(bytes.size()));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), v.Data()));
}

TEST_F(Evaluation, DatesAgreeWithPythonDatetime) {
  // TOSTRING of a spread of days against Python's own calendar (day of year, ISO weekday, quarter).
  auto out = qzrtest::RunPython(
      "import datetime\n"
      "d = datetime.date(1999, 12, 25)\n"
      "for i in range(0, 800, 13):\n"
      "    x = d + datetime.timedelta(days=i)\n"
      "    print(x.strftime('%Y-%m-%d'), x.timetuple().tm_yday, x.isoweekday(), (x.month - 1) // 3 + 1)\n");
  if (!out) GTEST_SKIP() << "no Python";
  std::istringstream lines(*out);
  std::string date, yday, wday, q;
  int checked = 0;
  // Python prints four columns a line, in the order of the format 'YYYY-MM-DD DY DW Q', so they
  // can be joined with blanks into the expected text.
  while (lines >> date >> yday >> wday >> q) {
    const std::u16string d(date.begin(), date.end());
    EXPECT_EQ(Value(u"TOSTRING(DATE '" + d + u"', 'YYYY-MM-DD DY DW Q')"),
              "'" + date + " " + yday + " " + wday + " " + q + "'");
    // The same day also goes through TODATE and back, which checks reading as well as writing.
    EXPECT_EQ(Value(u"TOSTRING(TODATE('" + d + u"', 'YYYY-MM-DD'), 'YYYY-MM-DD')"), "'" + date + "'");
    ++checked;
  }
  // Empty output would leave the loop without a single check. The script gives 62 days, 0 to 793
  // in steps of 13.
  EXPECT_GT(checked, 50);
}

TEST_F(Evaluation, Aggregates) {
  // A 0 in the rows stands for a null ID. The order of calls is the one an aggregate needs: reset,
  // then set the record and accumulate for each row, then read the value.
  auto run = [&](const std::u16string& text, std::initializer_list<int> rows, bool nullFor0 = true) {
    TVDBSQLExpression e;
    TVDBLexer lexer(text, true, nullptr);
    lexer.NextCommand();
    e.ParseValueFor(&Source, lexer);
    // The reset comes even when no rows follow, as in the empty AVG below, so the aggregate starts
    // from a defined state.
    e.Root->ResetAggregates();
    for (int r : rows) {
      if (r == 0 && nullFor0)
        SetNull(ID);
      else
        SetInt(ID, r);
      // Called on the root, this has to reach aggregates deeper in the tree too; SUM(ID) + 1
      // depends on it.
      e.Root->Accumulate();
    }
    return qzrtest::ValueText(e.Root->GetValue());
  };
  EXPECT_EQ(run(u"SUM(ID)", {1, 0, 2}), "3");
  EXPECT_EQ(run(u"SUM(ID)", {2147483647, 2147483647}), "4294967294"); // 64-bit sums
  // The average of two integers keeps its fraction: 3 / 2 is 1.5, not 1.
  EXPECT_EQ(run(u"AVG(ID)", {1, 2}), "1.5");
  EXPECT_EQ(run(u"AVG(ID)", {}), "NULL");
  EXPECT_EQ(run(u"AVG(ID)", {0, 0}), "NULL");
  EXPECT_EQ(run(u"COUNT(ID)", {1, 0, 3}), "2");
  // COUNT(*) counts rows and so includes the null one, which COUNT(ID) leaves out.
  EXPECT_EQ(run(u"COUNT(*)", {1, 0, 3}), "3");
  // The repeated 1 counts once and the null not at all, which leaves 1 and 3.
  EXPECT_EQ(run(u"COUNT(DISTINCT ID)", {1, 1, 3, 0}), "2");
  EXPECT_EQ(run(u"SUM(DISTINCT ID)", {2, 2, 3}), "5");
  EXPECT_EQ(run(u"MIN(ID)", {3, 0, 1}), "1");
  EXPECT_EQ(run(u"MAX(ID)", {3, 0, 1}), "3");
  EXPECT_EQ(run(u"SUM(ID) + 1", {1, 2}), "4");
  // Strings: MIN and MAX ignore case; SUM refuses them.
  TVDBSQLExpression e;
  TVDBLexer lexer(u"MIN(NAME)", true, nullptr);
  lexer.NextCommand();
  e.ParseValueFor(&Source, lexer);
  e.Root->ResetAggregates();
  for (const char* s : {"b", "A", "c"}) {
    SetText(NAME, s);
    e.Root->Accumulate();
  }
  EXPECT_EQ(qzrtest::ValueText(e.Root->GetValue()), "'A'");
  EXPECT_EQ(NativeCodeOf([&] { run(u"SUM(NAME)", {1}); }), 30132);
  // Reading AVG twice gives the same value.
  TVDBSQLExpression avg;
  TVDBLexer l2(u"AVG(ID)", true, nullptr);
  l2.NextCommand();
  avg.ParseValueFor(&Source, l2);
  avg.Root->ResetAggregates();
  SetInt(ID, 1);
  avg.Root->Accumulate();
  SetInt(ID, 2);
  avg.Root->Accumulate();
  // Reading must not divide the stored sum in place, or a second read would divide 1.5 again.
  EXPECT_EQ(avg.Root->GetValue().GetAsDouble(), 1.5);
  EXPECT_EQ(avg.Root->GetValue().GetAsDouble(), 1.5);
}

TEST_F(Evaluation, GetValueNeverWritesThroughTheRecord) {
  SetNull(ID);
  TVDBSQLExpression e;
  TVDBLexer lexer(u"ID", true, nullptr);
  lexer.NextCommand();
  e.ParseValueFor(&Source, lexer);
  // The record is copied first, so that a write through a value that refers to the record's bytes
  // would be seen afterwards.
  const std::vector<uint8_t> before = Record;
  auto v = e.GetValue(false);
  ASSERT_TRUE(v);
  // With false, a null integer is given out as 0; with true, the last check expects the null
  // itself. Turning the null into 0 must happen outside the record.
  EXPECT_EQ(v->GetAsInteger(), 0);
  EXPECT_EQ(Record, before);
  EXPECT_TRUE(e.GetValue(true)->IsNull());
}

// A condition pointed at the same record buffer again is not walked again; one bound anew (to its source's
// record, or reshaped) reads the buffer it is then handed, also when that is the buffer it had before.
TEST_F(Evaluation, ARecordBufferHandedAgainAfterABindIsRead) {
  TExprTable other;
  SetInt(ID, 1);
  other.SetInt(ID, 2);
  TVDBSQLExpression e;
  // AND binds tighter than OR, so this holds for ID 2 and fails for ID 1. Each answer therefore
  // tells which of the two records was read.
  e.ParseFilter(&Source, u"ID = 2 AND ID <> 3 OR ID = 7", false, false);
  EXPECT_FALSE(e.EvaluateCondition()) << "the source's record";
  // The expression reads directly from this buffer, so the table that owns it has to outlive the
  // evaluations.
  e.SetRecordBuffer(other.Record.data(), false);
  EXPECT_TRUE(e.EvaluateCondition());
  e.SetRecordBuffer(other.Record.data(), false);
  EXPECT_TRUE(e.EvaluateCondition()) << "the same buffer again";
  e.SetRecordBuffer(Record.data(), false);
  EXPECT_FALSE(e.EvaluateCondition()) << "another buffer";
  e.SetRecordBuffer(other.Record.data(), false);
  // The bind points the fields back at the source's record. The buffer last handed over has to be
  // forgotten with it, or handing over the same address next would be taken for no change and ID
  // would still read 1.
  e.BindToFields(&Source);
  EXPECT_FALSE(e.EvaluateCondition()) << "bound to the source's record again";
  e.SetRecordBuffer(other.Record.data(), false);
  EXPECT_TRUE(e.EvaluateCondition()) << "the buffer handed before the bind";
  e.SetRecordBuffer(other.Record.data(), true);
  EXPECT_TRUE(e.EvaluateCondition()) << "outer references only: inner ones keep their buffer";
  // Parsing builds new nodes, bound to the source. The buffer that follows is the one the old tree
  // had, and the new one must still take it.
  e.ParseFilter(&Source, u"ID = 2", false, false);
  e.SetRecordBuffer(other.Record.data(), false);
  EXPECT_TRUE(e.EvaluateCondition()) << "a new tree";
}

TEST_F(Evaluation, UnicodeConstantsAreNarrowedOnlyWhenLossless) {
  // Six question marks are what a lossy conversion of the six Cyrillic letters below would
  // commonly leave, so a constant narrowed that way would match this record.
  SetText(NAME, "??????");
  EXPECT_FALSE(Holds(u"NAME = '\u041f\u0440\u0438\u0432\u0435\u0442'"));
  SetText(NAME, "abc");
  EXPECT_TRUE(Holds(u"NAME = 'abc'"));
}

} // namespace

namespace {

TEST_F(Evaluation, LocateAndFieldComparisons) {
  SetInt(ID, 4);
  SetText(NAME, "Abc");
  TVDBSQLExpression e;
  // The field name is found without regard to case, and the print shows the name as the table
  // spells it.
  e.BuildLocateExpression(&Source, u"id", TVariant::FromInteger(4), false, false);
  EXPECT_EQ(qzrtest::Print(e.Root.get()), "=(ID, 4)"); // one value: no AND node
  EXPECT_TRUE(e.EvaluateCondition());
  // Each build replaces the tree of the one before, so a single expression serves all the searches
  // here.
  e.BuildLocateExpression(&Source, u"NAME", TVariant::FromUString(u"ab"), true, true);
  EXPECT_TRUE(e.EvaluateCondition()); // prefix, ignoring case
  e.BuildLocateExpression(&Source, u"NAME", TVariant::FromUString(u"ab"), false, false);
  EXPECT_FALSE(e.EvaluateCondition());
  auto error = qzrtest::CaughtVDB([&] { e.BuildLocateExpression(&Source, u"ID;NAME", TVariant::FromInteger(4), false, false); });
  EXPECT_EQ(error.Message(), u"Count of FieldNames (2) not equal counts of KeyValues (1) - Native error: 30112");
  EXPECT_EQ(NativeCodeOf([&] { e.BuildLocateExpression(&Source, u"NOPE", TVariant::FromInteger(4), false, false); }), 30115);
  // A variant array of key values: an AND in name order, also for a single element.
  using Keys = std::vector<TVariant>;
  e.BuildLocateExpression(&Source, u"ID", Keys{TVariant::FromInteger(4)}, false, false);
  EXPECT_EQ(qzrtest::Print(e.Root.get()), "AND(=(ID, 4))");
  EXPECT_TRUE(e.EvaluateCondition());
  // Blanks after the semicolon and another case in the names are accepted, and the key 'abc'
  // matches the stored Abc without regard to case.
  e.BuildLocateExpression(&Source, u"ID; name", Keys{TVariant::FromInteger(4), TVariant::FromUString(u"abc")}, false,
                          true);
  EXPECT_EQ(qzrtest::Print(e.Root.get()), "AND(=(ID, 4), =(NAME, 'abc'))");
  EXPECT_TRUE(e.EvaluateCondition());
  e.BuildLocateExpression(&Source, u"ID;NAME", Keys{TVariant::FromInteger(4), TVariant::Null()}, false, false);
  // The ID part holds, but a null key does not match a filled NAME, so the AND fails.
  EXPECT_FALSE(e.EvaluateCondition());
  auto counts = qzrtest::CaughtVDB([&] {
    e.BuildLocateExpression(&Source, u"ID;NAME", Keys{TVariant::FromInteger(1), TVariant::FromInteger(2),
                                                      TVariant::FromInteger(3)}, false, false);
  });
  EXPECT_EQ(counts.Message(), u"Count of FieldNames (2) not equal counts of KeyValues (3) - Native error: 30112");
  // A number for a date field is a day count.
  TVDBVariant day(bftDate);
  day.SetDateFromDateTime(45000);
  // The value is written into the record in the field's own form, so the search has to convert the
  // integer 45000 to a date before it compares.
  SetRecordFieldData(D, Fields, day.Data(), Record.data());
  e.BuildLocateExpression(&Source, u"D", TVariant::FromInteger(45000), false, false);
  EXPECT_TRUE(e.EvaluateCondition());

  TVDBVariant three(bftInteger);
  three.SetAsInteger(3);
  e.BuildFieldComparison(&Source, u"ID", three, eoGreater);
  EXPECT_TRUE(e.EvaluateCondition());
  SetNull(ID);
  EXPECT_FALSE(e.EvaluateCondition());
  e.BuildFieldComparison(&Source, u"ID", three, eoLess);
  EXPECT_TRUE(e.EvaluateCondition()); // without strict nulls a null sorts first

  // Empty expressions.
  TVDBSQLExpression empty;
  EXPECT_TRUE(empty.IsEmpty());
  // An expression without a tree raises an error; it does not pass for a condition that holds.
  EXPECT_EQ(NativeCodeOf([&] { empty.EvaluateCondition(); }), 30110);
  // An AND node without operands counts as empty too, so IsEmpty has to look beyond whether Root
  // is set.
  empty.Root = std::make_unique<TVDBExprNodeBoolean>(eoAnd, false);
  EXPECT_TRUE(empty.IsEmpty());
}

// An IN list answers as the OR of its equalities does (both compare texts without regard to case in such a
// filter), whatever the types of the value and of the items: numbers against texts of digits, fractions
// against whole numbers, wide against 8-bit texts, negative numbers, nulls and other items than constants
// among them; a text that converts to no number fails alike.
TEST_F(Evaluation, InListsAnswerAsTheOrOfTheirEqualities) {
  // The answer is given as text so that errors can be compared like answers: an IN list that fails
  // has to fail with the same code as its equalities.
  const auto outcome = [this](const std::u16string& filter) {
    std::string answer;
    const int32_t code = NativeCodeOf([&] {
      TVDBSQLExpression e;
      e.ParseFilter(&Source, filter, true, false);
      answer = e.EvaluateCondition() ? "true" : "false";
    });
    return code ? "error " + std::to_string(code) : answer;
  };
  // NAME against the number 1 is where conversions fail: the name "1" converts and matches, while
  // "x" is no number.
  const struct {
    std::u16string value;
    std::vector<std::u16string> items;
  } lists[] = {
      {u"ID", {u"3", u"'2'", u"2.0", u"NULL", u"-1"}},
      {u"ID", {u"'7'", u"5", u"-2", u"+3", u"-2"}},
      {u"ID", {u"ID", u"9"}},
      {u"ID + 0", {u"2", u"3"}},
      {u"F", {u"2", u"2.5", u"'3'", u"-2.5"}},
      {u"NAME", {u"'ABC'", u"'x'", u"'abd'", u"'12'"}},
      {u"NAME", {u"'abc'", u"1"}},
      {u"WNAME", {u"'abc'", u"'zz'", u"'ABC'", u"'1'"}},
      {u"NAME", {u"WNAME", u"'q'"}},
  };
  const struct {
    int32_t id;
    double f;
    std::string name;
    std::u16string wide;
  } rows[] = {{2, 2.5, "abc", u"ABC"}, {-1, -2.5, "x", u"zz"}, {3, 3.0, "q", u"q"}, {7, 0, "12", u"x"},
              {-2, 7, "1", u"1"}};
  for (const auto& row : rows) {
    SetInt(ID, row.id);
    SetDouble(F, row.f);
    SetText(NAME, row.name);
    SetWide(WNAME, row.wide);
    for (const auto& list : lists) {
      std::u16string items, equalities;
      for (const std::u16string& item : list.items) {
        items += (items.empty() ? u"" : u", ") + item;
        // Both texts are built from the same items in the same order, so they differ in nothing
        // but the form of the condition.
        equalities += (equalities.empty() ? u"" : u" OR ") + list.value + u" = " + item;
      }
      const std::u16string in = list.value + u" IN (" + items + u")";
      SCOPED_TRACE(qzrtest::Narrow(in) + " on the row of ID " + std::to_string(row.id));
      const std::string either = outcome(u"(" + equalities + u")");
      EXPECT_EQ(outcome(in), either);
      // NOT IN swaps true and false and leaves an error as it is. A NULL item does not change
      // that: equality with it is simply false, so NOT IN may still be true, unlike under standard
      // SQL's three-valued logic.
      EXPECT_EQ(outcome(list.value + u" NOT IN (" + items + u")"),
                either == "true" ? "false" : either == "false" ? "true" : either);
    }
  }
}

// A list of constants costs a sort once and a halving per row: over 2,000 rows a list of 20,000 numbers in no
// order takes a small multiple of (rows + items) x log2(items) comparisons, where comparing each row with
// every item takes 40 million. Each answer is the one a set of the numbers gives.
TEST_F(Evaluation, AnInListIsSortedOnceAndHalvedForEachRow) {
  const size_t items = 20000, rows = 2000;
  std::vector<int32_t> numbers(items);
  // 7919 and 60013 have no common factor, so the 20,000 numbers are distinct, scattered and
  // between -30000 and 30012: the first are -30000, -22081 and -14162.
  for (size_t i = 0; i < items; ++i) numbers[i] = int32_t(i * 7919 % 60013) - 30000;
  std::u16string list;
  for (int32_t n : numbers) {
    if (!list.empty()) list += u", ";
    for (char c : std::to_string(n)) list += char16_t(c);
  }
  const std::set<int32_t> oracle(numbers.begin(), numbers.end());
  for (const bool negated : {false, true}) {
    TVDBSQLExpression e;
    e.ParseFilter(&Source, std::u16string(u"ID ") + (negated ? u"NOT " : u"") + u"IN (" + list + u")", false, false);
    // The counter runs on across expressions, so the cost is taken as a difference between two
    // readings.
    const uint64_t before = InListComparisons();
    size_t found = 0;
    for (size_t r = 0; r < rows; ++r) {
      const int32_t id = int32_t(r * 31 % 60013) - 30000;
      SetInt(ID, id);
      const bool held = e.EvaluateCondition();
      // Comparing with negated by != flips the expected answer for NOT IN and leaves it alone for
      // IN.
      EXPECT_EQ(held, (oracle.count(id) != 0) != negated) << id;
      found += oracle.count(id);
    }
    // This makes sure that the rows contain hits, since a search that finds nothing would
    // otherwise agree with the set throughout.
    EXPECT_GT(found, 0u);
    // log2(20000) is about 14.3, taken as 15, which makes the limit 4 x 22,000 x 15 = 1,320,000
    // comparisons.
    EXPECT_LT(InListComparisons() - before, 4 * (items + rows) * 15);
  }
}

TEST(ExpressionFactory, InstallsTheParser) {
  SQLExpressionsInstall();
  auto e = CreateExpression();
  EXPECT_NE(dynamic_cast<TVDBSQLExpression*>(e.get()), nullptr);
  EXPECT_TRUE(e->TryParseValue(u"1 + 2"));
  EXPECT_EQ(e->GetValue(true)->GetAsInteger(), 3);
  // The factory is shared by the whole program, so it is removed again for the tests that run
  // later; without it, CreateExpression gives no SQL parser.
  SetExpressionFactory(nullptr);
  EXPECT_EQ(dynamic_cast<TVDBSQLExpression*>(CreateExpression().get()), nullptr);
}

} // namespace

}  // namespace VDBSQLEvaluation_test
