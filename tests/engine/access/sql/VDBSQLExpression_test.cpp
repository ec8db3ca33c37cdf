// The expression parser's facts: the trees of filters and values in canonical print, every error with its
// token, line and column, TryParseValue and IsDefaultValueExpression, and the bounds on hostile input.
#include "engine/access/sql/VDBSQLExpression.h"

#include "tests/engine/access/sql/ExprTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using qzrtest::CaughtVDB;
using qzrtest::Print;

namespace {

// The source is null, so the tree is printed as parsed, without binding names to fields. That is
// why these tests may use names such as a or x that belong to no table.
std::string Filter(const std::u16string& text, bool partial = false) {
  TVDBSQLExpression e;
  e.ParseFilter(nullptr, text, false, partial);
  return Print(e.Root.get());
}

// TryParseValue reports a failure by its result instead of raising it, so the text is added to the
// check to show which case failed.
std::string ValueTree(const std::u16string& text) {
  TVDBSQLExpression e;
  EXPECT_TRUE(e.TryParseValue(text)) << qzrtest::Narrow(text);
  return Print(e.Root.get());
}

// The print puts the operator first and its operands in parentheses. The expected trees therefore
// fix precedence and grouping as well as which rewrites the parser makes, and a change in the
// shape of a tree shows up here even when its answers stay the same.
TEST(VDBSQLExpression, FilterTrees) {
  struct Case {
    // Subtraction becomes a sum of negated terms, so a - b - c is one + node over a, -(b) and
    // -(c). A leading minus binds tighter than *, which gives *(-(a), b). An AND in parentheses is
    // merged into the outer AND, with its terms placed behind the others, while an OR in
    // parentheses keeps its own node.
    const char16_t* text;
    // A LIKE pattern whose only wildcard is a % at the end becomes the prefix comparison =~, and
    // NOT LIKE becomes <>~. An underscore, a leading % or an ESCAPE clause keeps the general LIKE
    // node, which prints its escape character in brackets. IS TRUE vanishes, IS NOT TRUE becomes
    // NOT, and IS UNKNOWN becomes IS NULL.
    const char* tree;
  } cases[] = {
      {u"ParentID=5", "=(ParentID, 5)"},
      {u"a - b - c = 0", "=(+(a, -(b), -(c)), 0)"},
      {u"a * b / c = 1", "=(/(*(a, b), c), 1)"},
      {u"-a * b = 1", "=(*(-(a), b), 1)"},
      {u"(a AND b) AND c", "AND(c, a, b)"},
      {u"a OR b OR c", "OR(a, b, c)"},               // one node over every term, as AND
      {u"(a OR b) OR c", "OR(OR(a, b), c)"},         // a group stays a node of its own
      {u"a * b * c / d / e * f = 1", "=(*(/(*(a, b, c), d, e), f), 1)"}, // a run of one operator is one node
      {u"NOT a = 1", "NOT(=(a, 1))"},
      {u"a IS TRUE", "a"},
      {u"a IS NOT TRUE", "NOT(a)"},
      {u"a IS UNKNOWN", "IS NULL(a)"},
      {u"a IS NOT NULL", "IS NOT NULL(a)"},
      {u"Name LIKE 'Ab%'", "=~(Name, 'Ab')"},
      {u"Name NOT LIKE 'Ab%'", "<>~(Name, 'Ab')"},
      {u"Name LIKE 'A_b%'", "LIKE(Name, 'A_b%')"},
      {u"Name LIKE '%b'", "LIKE(Name, '%b')"},
      {u"Name LIKE 'a\\%' ESCAPE '\\'", "LIKE[\\](Name, 'a\\%')"},
      {u"x IN (1 2, 3)", "IN(x, 1, 2, 3)"},
      {u"x NOT IN ('a')", "NOT IN(x, 'a')"},
      {u"x BETWEEN 1 AND 3", "BETWEEN(x, 1, 3)"},
      {u"x = NULL", "=(x, NULL)"},
      {u"t.x >= 2.5", ">=(t.x, 2.5)"},
      {u"[my col] <> 'v'", "<>(my col, 'v')"},
      {u"a || 'b' = 'ab'", "=(||(a, 'b'), 'ab')"},
      {u"UPPER(NAME) = 'ABC'", "=(UPPER(NAME), 'ABC')"},
      {u"x = 2147483647", "=(x, 2147483647)"},
      {u"TRUE", "True"},
      {u"b", "b"},
      {u"((((a = 1))))", "=(a, 1)"},
      {u"(NOW + 1 > x)", ">(+(NOW, +(1)), x)"}, // a parenthesised date sum inside a group is no error
  };
  for (const auto& c : cases) EXPECT_EQ(Filter(c.text), c.tree) << qzrtest::Narrow(c.text);
  // With partial compare a final "*" makes a prefix match; without it the star is a character.
  EXPECT_EQ(Filter(u"Name = 'Ab*'", true), "=~(Name, 'Ab')");
  // The same text is parsed with both settings, so the flag alone accounts for the different
  // trees.
  EXPECT_EQ(Filter(u"Name = 'Ab*'", false), "=(Name, 'Ab*')");
}

// The print leaves out some details: CAST shows the length but not the type, TODATE omits its
// format and EXTRACT its part. These trees therefore do not prove that such details were read
// correctly.
TEST(VDBSQLExpression, ValueTrees) {
  struct Case {
    // Forms spelled with keywords end in the same tree as those with commas: SUBSTRING with FROM
    // and FOR gives three plain arguments, and POSITION with IN becomes POS with the searched text
    // first.
    const char16_t* text;
    // NOW + 1 keeps a sign node around the 1, whereas 1 + 2 is a plain sum. The last case is the
    // largest signed 64-bit integer, which has to stay exact, as a double could not hold all of
    // its digits.
    const char* tree;
  } cases[] = {
      {u"1 + 2", "+(1, 2)"},
      {u"NOW", "NOW"},
      {u"'abc'", "'abc'"},
      {u"CAST('12345' AS VARCHAR(3))", "CAST('12345', 3)"},
      {u"CASE 'a' WHEN 'A' THEN 1 END", "CASE('a', 'A', 1)"},
      {u"CASE WHEN 1=1 THEN 2 ELSE 3 END", "CASEWHEN(=(1, 1), 2, 3)"},
      {u"COALESCE(NULL, 2, 3)", "COALESCE(NULL, 2, 3)"},
      {u"SUBSTRING('abcdef' FROM 2 FOR 3)", "SUBSTRING('abcdef', 2, 3)"},
      {u"ROUND(2.5)", "ROUND(2.5)"},
      {u"ROUND(2.675, 2, HALFUP)", "ROUND(2.675, 2, 287)"},
      {u"POSITION('b' IN 'abc')", "POS('b', 'abc')"},
      {u"TODATE('05.03.24', 'DD.MM.YY')", "TODATE('05.03.24')"},
      {u"EXTRACT(YEAR FROM x)", "EXTRACT(x)"},
      {u"NOW + 1", "+(NOW, +(1))"},
      // Date arithmetic whose date-time value is the last token, also inside groups and after a string.
      {u"'2024' - NOW", "+('2024', -(NOW))"},
      {u"x || 'a' - CURRENT_DATE", "+(||(x, 'a'), -(CURRENT_DATE))"},
      {u"(('2024' - SYSDATE))", "+('2024', -(NOW))"},
      {u"1 + CURRENT_TIME", "||(1, CURRENT_TIME)"},
      {u"MIMETOBIN('AQID')", "MIMETOBIN('AQID')"},
      {u"ROWNUM", "ROWNUM"},
      {u"COUNT(x)", "COUNT(x)"},
      {u"COUNT(*)", "COUNT(*)"},
      {u"LENGTH(NULL)", "LENGTH(NULL)"},
      {u"9223372036854775807", "9223372036854775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueTree(c.text), c.tree) << qzrtest::Narrow(c.text);
}

// The whole text has to be one value: "1 2" and "1; 2" begin with a valid value and are refused
// for what follows it. A bare name such as abc parses, since it is taken for a field.
TEST(VDBSQLExpression, TryParseValue) {
  struct Case {
    const char16_t* text;
    // The false cases also cover texts that raise errors in ParseFilter, such as a number too
    // large or a CAST to BLOB; here these have to come back as a plain false.
    bool parses;
  } cases[] = {
      {u"NOW", true},      {u"1 + 2", true},   {u"'abc'", true}, {u"abc", true}, {u"1 2", false},
      {u"*", false},       {u"1; 2", false},   {u"", false},     {u"1 +", false}, {u"(1", false},
      {u"'abc' ||", false}, {u"99999999999999999999", false}, {u"1.2.3", false}, {u"SELECT 1", false},
      {u"LASTAUTOINC(t, f)", false}, {u"CAST(1 AS BLOB)", false}, {u"x IN (1, )", false},
  };
  for (const auto& c : cases) {
    TVDBSQLExpression e;
    // Called without a guard, so an exception that leaves TryParseValue fails the test as well.
    EXPECT_EQ(e.TryParseValue(c.text), c.parses) << qzrtest::Narrow(c.text);
  }
}

TEST(VDBSQLExpression, DefaultValueExpressions) {
  // The factory is installed for the length of this test and removed at its end, because it is
  // shared by the tests of the program.
  SQLExpressionsInstall();
  // Builds the string variant that holds a default as text. The pointer returned is a temporary,
  // which lives until the check using it is done.
  auto text = [](const char* s) {
    auto v = std::make_unique<TVDBVariant>(bftString);
    v->SetAsString(s);
    return v;
  };
  EXPECT_TRUE(IsDefaultValueExpression(*text("NOW")));
  EXPECT_TRUE(IsDefaultValueExpression(*text("'abc'")));
  EXPECT_TRUE(IsDefaultValueExpression(*text("1 + 2")));
  // Parsing alone is not enough: abc and 12 are values too, but as defaults they are plain texts.
  // The quoted 'abc' above does count as an expression.
  EXPECT_FALSE(IsDefaultValueExpression(*text("abc")));
  EXPECT_FALSE(IsDefaultValueExpression(*text("12")));
  EXPECT_FALSE(IsDefaultValueExpression(*text("")));
  // A variant that has been given no value is answered with false, like the empty text before it.
  EXPECT_FALSE(IsDefaultValueExpression(TVDBVariant(bftString)));
  TVDBVariant number(bftInteger);
  number.SetAsInteger(5);
  // A value that is already a number is no expression, whatever its digits would give when parsed.
  EXPECT_FALSE(IsDefaultValueExpression(number));
  SetExpressionFactory(nullptr);
}

// Several places share their wording and differ in the code: a missing END is 30472 in CASE with
// an input value and 30478 in CASE WHEN. ABS and POWER likewise have separate codes for the same
// missing parenthesis. Parsing code shared between such forms has to keep their numbers apart.
TEST(VDBSQLExpression, Errors) {
  struct Case {
    // Lines and columns count from 1, and a string starts at its opening quote: in "a = DATE 5"
    // and "a = DATE '2024-13-01'" the argument stands at column 10 in both.
    const char16_t* text;
    int32_t code;
    const char16_t* message; // without " - Native error: ..."
  } cases[] = {
      {u"  ", 30119, u"Blank SQL command"},
      {u"a = 1 b", 30064, u"Unexpected token 'b' found at line 1, column 7"},
      {u"a = 1; b = 2", 30064, u"Unexpected token ';' found at line 1, column 8"},
      {u"a =", 30064, u"Unexpected token '=' found at line 1, column 3"},
      {u"= a", 30066, u"Boolean expression expected, but '=' found at line 1, column 1"},
      {u"a = 1 AND", 30069, u"Boolean expression expected, but '' found at line 1, column 7"},
      {u"a = 1 OR )(", 30070, u"Boolean expression expected, but ')' found at line 1, column 10"},
      {u"(a = 1) IS maybe", 30067, u"Token 'TRUE, FALSE or UNKNOWN' expected, but 'maybe' found at line 1, column 12"},
      {u"a LIKE 'x' ESCAPE 'ab'", 20294, u"Invalid escape character length (should be a single character) at line 1, column 19"},
      {u"a = COUNT(* 1)", 30073, u"Token ')' expected, but '1' found at line 1, column 13"},
      {u"a = SUM 1", 30074, u"Token '(' expected, but '1' found at line 1, column 9"},
      {u"a = SUM()", 30102, u"Argument expected for function 'SUM' at line 1, column 9"},
      {u"a = SUM(1 2)", 30075, u"Token ')' expected, but '2' found at line 1, column 11"},
      {u"a = CAST(1 AS BLOB)", 30077, u"Cannot convert an expression to specified type: 'BLOB'"},
      {u"a = CAST(1 AS NOSUCHTYPE)", 30077, u"Cannot convert an expression to specified type: 'Unknown'"},
      {u"a = CAST(1 AS INTEGER 2)", 30076, u"Token ')' expected, but '2' found at line 1, column 23"},
      {u"a = CASE WHEN 1=1 THEN 2", 30478, u"Token 'END' expected, but '' found at line 1, column 24"},
      {u"a = CASE WHEN 1=1 2 END", 30475, u"Token 'THEN' expected, but '2' found at line 1, column 19"},
      {u"a = CASE 1 THEN 2 END", 30468, u"Token 'WHEN' expected, but 'THEN' found at line 1, column 12"},
      {u"a = CASE 1 WHEN 1 THEN 2 ELSE END", 30471, u"'Else Result Expression' for CASE function expected, but 'END' found at line 1, column 31"},
      {u"a = COALESCE()", 20276, u"COALESCE arguments are missing at line 1, column 14"},
      {u"a = COALESCE 1", 20275, u"Token '(' expected, but '1' found at line 1, column 14"},
      {u"a = MIMETOBIN(1)", 30480, u"String argument expected for function 'MimeToBin()', but '1' found at line 1, column 15"},
      {u"a = EXTRACT(WEEK FROM x)", 20278, u"Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'WEEK' found at line 1, column 13"},
      {u"a = EXTRACT(YEAR x)", 20280, u"Token 'FROM' expected, but 'x' found at line 1, column 18"},
      {u"a = TODATE('1', x)", 30109, u"Const DateFormat string expected, but 'x' found at line 1, column 17"},
      {u"a = TOSTRING(x 'YY')", 30095, u"Token ',' expected, but 'YY' found at line 1, column 16"},
      {u"a = POS('a' 'b')", 30080, u"Token ',' or 'IN' expected, but 'b' found at line 1, column 13"},
      {u"a = LENGTH('a' 'b')", 30084, u"Token ')' expected, but 'b' found at line 1, column 16"},
      {u"a = UPPER()", 30092, u"String argument expected for function 'UPPER', but ')' found at line 1, column 11"},
      {u"a = SUBSTRING('a' 1)", 30100, u"Token ',' or 'from' expected, but '1' found at line 1, column 19"},
      {u"a = SQRT(4 5)", 20263, u"Token ')' expected, but '5' found at line 1, column 12"},
      {u"a = POWER(2 3)", 20267, u"comma (\",\") expected but not found at line 1, column 13"},
      {u"a = ROUND(1, 2, FROM)", 30505, u"Argument expected for function 'ROUND' at line 1, column 17"},
      {u"a = ROUND(1, 2, SELECT)", 30505, u"Argument expected for function 'ROUND' at line 1, column 17"},
      {u"a = DATE 5", 20283, u"Date string expected \"YYYY-MM-DD\", but found \"5\" at line 1, column 10"},
      {u"a = DATE '2024-13-01'", 20284, u"Token 'YYYY-MM-DD' expected, but '2024-13-01' found at line 1, column 10"},
      {u"a = TIME 'x'", 20286, u"Token 'HH:MM:SS' expected, but 'x' found at line 1, column 10"},
      {u"a = 99999999999999999999", 30062, u"Invalid numeric symbol '99999999999999999999' at line 1, column 5"},
      {u"a = 1.2.3", 30062, u"Invalid numeric symbol '1.2.3' at line 1, column 5"},
      {u"a = 1e999", 30062, u"Invalid numeric symbol '1e999' at line 1, column 5"},
      {u"a = ?", 30358, u"Value for parameter '' not found"},
      {u"EXISTS (SELECT * FROM t)", 30035, u"Not implemented yet"},
      {u"a IN (SELECT b FROM t)", 30035, u"Not implemented yet"},
      {u"a = LASTAUTOINC(t f)", 30334, u"Token ',' expected, but 'f' found at line 1, column 19"},
      {u"a = LASTAUTOINC(t, f g)", 30089, u"Token ')' expected, but 'g' found at line 1, column 22"},
      {u"a > ALL (SELECT b FROM t)", 30035, u"Not implemented yet"},
      {u"a = (SELECT MAX(b) FROM t)", 30035, u"Not implemented yet"},
      {u"a\n  = \n  (1", 30059, u"Missing symbol ')' at line 3, column 3"},
      {u"a = ABS 1", 20261, u"Token '(' expected, but '1' found at line 1, column 9"},
      {u"a = ABS()", 20262, u"Argument expected for function 'ABS' at line 1, column 9"},
      {u"a = POWER 2", 20264, u"Token '(' expected, but '2' found at line 1, column 11"},
      {u"a = POWER(,2)", 20265, u"Argument expected for function 'POWER' at line 1, column 11"},
      {u"a = POWER(2, 3 4)", 20266, u"Token ')' expected, but '4' found at line 1, column 16"},
      {u"a = POWER(2,)", 20268, u"Argument expected for function 'POWER' at line 1, column 13"},
      {u"a = EXTRACT YEAR", 20277, u"Token '(' expected, but 'YEAR' found at line 1, column 13"},
      {u"a = EXTRACT(SELECT FROM x)", 20279, u"Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'SELECT' found at line 1, column 13"},
      {u"a = EXTRACT(YEAR FROM)", 20281, u"Argument expected for function 'EXTRACT (... FROM ...)' at line 1, column 22"},
      {u"a = EXTRACT(YEAR FROM x y)", 20282, u"Token ')' expected, but 'y' found at line 1, column 25"},
      {u"a = TIME 5", 20285, u"Time string expected \"HH:MM:SS\", but found \"5\" at line 1, column 10"},
      {u"a = TIMESTAMP 5", 20287, u"Time string expected \"HH:MM:SS\", but found \"5\" at line 1, column 15"},
      {u"a = TIMESTAMP 'x'", 20288, u"Token 'YYYY-MM-DD' expected, but 'x' found at line 1, column 15"},
      {u"a = POS 'a'", 30078, u"Token '(' expected, but 'a' found at line 1, column 9"},
      {u"a = POS(, 'a')", 30079, u"Argument expected for function 'POS' at line 1, column 9"},
      {u"a = POSITION('a' IN)", 30081, u"Argument expected for function 'POS' at line 1, column 20"},
      {u"a = POS('a', 'b' 'c')", 30082, u"Token ')' expected, but 'c' found at line 1, column 18"},
      {u"a = LENGTH 'a'", 30083, u"Token '(' expected, but 'a' found at line 1, column 12"},
      {u"a = LENGTH()", 30085, u"Argument expected for function 'LENGTH' at line 1, column 12"},
      {u"a = TRIM 'a'", 30090, u"Token '(' expected, but 'a' found at line 1, column 10"},
      {u"a = LOWER('a' 'b')", 30091, u"Token ')' expected, but 'b' found at line 1, column 15"},
      {u"a = TOSTRING x", 30093, u"Token '(' expected, but 'x' found at line 1, column 14"},
      {u"a = TOSTRING(, 'YY')", 30094, u"Argument expected for function 'TOSTRING' at line 1, column 14"},
      {u"a = TOSTRING(x, YY)", 30096, u"Const DateFormat string expected, but 'YY' found at line 1, column 17"},
      {u"a = TOSTRING(x, 'YY' 'MM')", 30097, u"Token ')' expected, but 'MM' found at line 1, column 22"},
      {u"a = SUBSTRING 'a'", 30098, u"Token '(' expected, but 'a' found at line 1, column 15"},
      {u"a = SUBSTRING(, 1)", 30099, u"Argument expected for function 'SUBSTRING' at line 1, column 15"},
      {u"a = SUBSTRING('a' FROM)", 30101, u"Argument expected for function 'SUBSTRING' at line 1, column 23"},
      {u"a = SUBSTRING('a', 1 2)", 30103, u"Token ')' or ',' or 'FOR' expected, but '2' found at line 1, column 22"},
      {u"a = SUBSTRING('a', 1, 2 3)", 30104, u"Token ')' expected, but '3' found at line 1, column 25"},
      {u"a = TODATE '1'", 30105, u"Token '(' expected, but '1' found at line 1, column 12"},
      {u"a = TODATE('1', 'YY' x)", 30106, u"Token ')' expected, but 'x' found at line 1, column 22"},
      {u"a = TODATE(, 'YY')", 30107, u"Argument expected for function 'ToDate' at line 1, column 12"},
      {u"a = TODATE('1' 'YY')", 30108, u"Token ',' expected, but 'YY' found at line 1, column 16"},
      {u"a = CAST('1' AS VARCHAR(2 3))", 30465, u"Token ')' expected, but '3' found at line 1, column 27"},
      {u"a = CASE WHEN END", 30474, u"Search Condition for CASE function expected, but 'END' found at line 1, column 15"},
      {u"a = CASE WHEN 1=1 THEN END", 30476, u"When Expression for CASE function expected, but 'END' found at line 1, column 24"},
      {u"a = CASE WHEN 1=1 THEN 1 ELSE END", 30477, u"'Else Result Expression' for CASE function expected, but 'END' found at line 1, column 31"},
      {u"a = CASE END", 30467, u"Input expression for CASE function expected, but 'END' found at line 1, column 10"},
      {u"a = CASE 1 WHEN THEN 2 END", 30469, u"When Expression for CASE function expected, but 'THEN' found at line 1, column 17"},
      {u"a = CASE 1 WHEN 1 2 END", 30470, u"Token 'THEN' expected, but '2' found at line 1, column 19"},
      {u"a = CASE 1 WHEN 1 THEN 2", 30472, u"Token 'END' expected, but '' found at line 1, column 24"},
      {u"a = MIMETOBIN 'AQID'", 30479, u"Token '(' expected, but 'AQID' found at line 1, column 15"},
      {u"a = MIMETOBIN('AQID' 'x')", 30481, u"Token ')' expected, but 'x' found at line 1, column 22"},
      {u"a = ROUND 1", 30502, u"Token '(' expected, but '1' found at line 1, column 11"},
      {u"a = ROUND()", 30503, u"Argument expected for function 'ROUND' at line 1, column 11"},
      {u"a = ROUND(1,)", 30504, u"Argument expected for function 'ROUND' at line 1, column 13"},
      {u"a = ROUND(1, 2 3)", 30506, u"Token ')' expected, but '3' found at line 1, column 16"},
  };
  for (const auto& c : cases) {
    // The expression is created inside the call, so each text meets a new parser and nothing left
    // by a failed parse can affect the next case.
    auto e = CaughtVDB([&] { TVDBSQLExpression x; x.ParseFilter(nullptr, c.text, false, false); });
    EXPECT_EQ(e.NativeError(), c.code) << qzrtest::Narrow(c.text);
    const std::string code = std::to_string(c.code);
    // The code consists of ASCII characters, so it can be widened one by one to build the ending
    // that the engine adds to its messages.
    const UnicodeString suffix = u" - Native error: " + UnicodeString(code.begin(), code.end());
    // Both sides are narrowed so that a mismatch is printed as readable text.
    EXPECT_EQ(qzrtest::Narrow(e.Message()), qzrtest::Narrow(c.message + suffix)) << qzrtest::Narrow(c.text);
  }
}

TEST(VDBSQLExpression, NothingLeftToParse) {
  // A lexer already past its last token: no condition, no value.
  TVDBLexer lexer(u"x", true, nullptr);
  // An ASSERT is used because the token read below needs a current command.
  ASSERT_TRUE(lexer.NextCommand());
  TToken t;
  // Takes the single token x, which leaves the lexer at its end while its command is still the
  // current one.
  lexer.GetNextToken(t);
  TVDBSQLExpression e;
  EXPECT_EQ(qzrtest::NativeCodeOf([&] { e.ParseCondition(lexer); }), 30118);
  // The same lexer serves both calls. A missing condition and a missing value have codes of their
  // own, 30118 and 30136.
  EXPECT_EQ(qzrtest::NativeCodeOf([&] { e.ParseValue(lexer); }), 30136);
  // Only a field reference has field names.
  TVDBSQLExpression named;
  ASSERT_TRUE(named.TryParseValue(u"t.x"));
  UnicodeString table, field;
  // The table and the field come back separately, so "t.x" is split into t and x; the bar in the
  // check shows where one ends and the other begins.
  named.GetFieldName(table, field);
  EXPECT_EQ(qzrtest::Narrow(table + u"|" + field), "t|x");
  TVDBSQLExpression sum;
  // The sum contains a field, but its root is the + node, and GetFieldName looks at the root.
  ASSERT_TRUE(sum.TryParseValue(u"x + 1"));
  EXPECT_EQ(CaughtVDB([&] { sum.GetFieldName(table, field); }).Message(), u"Node is not a field - Native error: 30198");
}

// The parser calls itself for nested input, so depth has to be limited by the parser before the
// stack runs out, which no test could catch as an exception.
TEST(VDBSQLExpression, HostileInputEndsInAnError) {
  // Deep nesting and long chains finish quickly with a parse error or a tree, never a crash.
  for (const char16_t open : {u'(', u'-'}) {
    std::u16string text = u"a = ";
    for (int i = 0; i < 5000; ++i) text += open;
    text += u"1";
    // The parentheses are closed again, so the text is well formed and its depth is all that can
    // be objected to. The minus signs need no counterpart.
    if (open == u'(') text += std::u16string(5000, u')');
    auto e = CaughtVDB([&] { TVDBSQLExpression x; x.ParseFilter(nullptr, text, false, false); });
    // The depth limit is reported as an unexpected token, the same code that a misplaced symbol
    // gets.
    EXPECT_EQ(e.NativeError(), 30064);
  }
  std::u16string chain = u"a = ";
  // Thirty levels are few for the stack but many for a parser that reads a group twice, once as a
  // condition and once as a value: the work would double with each level and reach 2 to the power
  // of 30, about a billion steps.
  for (int i = 0; i < 30; ++i) chain += u"(";
  chain += u"1";
  // Every group closes after another || 'x', so each level holds an operator and is more than a
  // redundant pair of parentheses.
  for (int i = 0; i < 30; ++i) chain += u"||'x')";
  TVDBSQLExpression x;
  // The result is not looked at: a tree and a refusal are both acceptable, as long as the call
  // returns without an exception.
  EXPECT_NO_THROW(x.TryParseValue(chain));
}

} // namespace
