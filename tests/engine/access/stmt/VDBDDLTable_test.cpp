// Table statements as the processor parses them: SQL text in, canonical print or error out.
#include "tests/engine/access/stmt/StatementTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using namespace qzrtest;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace VDBDDLTable_test {

namespace {

// A row pairs a statement with its full outcome. Accepted and refused statements share one table,
// since the parse helper returns a string in both cases.
struct TCase {
  const char16_t* Text;
  // The comparison is exact, so a change to the printer's spacing, to an error code or to a
  // reported column shows up here.
  const char* Expected;
};

// The three tests below pass their tables through this one loop; a new case needs just another
// row.
void CheckCases(std::initializer_list<TCase> cases) {
  // The SQL is added to the failure message because the line number is the same for every row.
  for (const TCase& c : cases) EXPECT_EQ(ParseStatementAndPrint(c.Text), c.Expected) << Narrow(c.Text);
}

// The columns are printed first and the indexes after a semicolon. A UNIQUE or PRIMARY KEY written
// on a column moves to that second part, so "A INTEGER UNIQUE" becomes the column A INTEGER and
// the entry UNIQUE(A).
TEST(VDBDDLTable, CreateTable) {
  // Defaults print with the kind of value they hold: 2 * 3 is worked out to int:6, 1.5 is dbl, and
  // 'a''b' becomes a wstr with one quote. NOW and 'CURRENT_DATE' stay as names under str and are
  // not turned into a time. For AUTOINC, NOMINVALUE means 0 and NOMAXVALUE means
  // 9223372036854775807, the largest signed 64-bit number, whereas on an ordinary column both give
  // NULL. NULL or NOT NULL is printed just where it was written, and the parser accepts an empty
  // column list.
  CheckCases({
      {u"CREATE TABLE t (ID AUTOINC(LARGEINT, INCREMENT 2, STARTVALUE 10), NAME VARCHAR(40) NOT NULL DEFAULT 'x', "
       u"PRIMARY KEY (ID))", "CREATE TABLE t (ID AUTOINCLARGEINT INC 2 INIT 10, NAME STRING(40) NOT NULL DEFAULT wstr:\"x\"; PRIMARY(ID))"},
      {u"CREATE TABLE t (A INTEGER, INDEX byA (A DESC NOCASE))", "CREATE TABLE t (A INTEGER; INDEX byA(A DESC NOCASE))"},
      {u"CREATE TABLE t (A INTEGER, INDEX (A DESC NOCASE, B ASC CASE))", "CREATE TABLE t (A INTEGER; INDEX(A DESC NOCASE, B))"},
      {u"CREATE TABLE IF NOT EXISTS MEMORY db.t (A INTEGER UNIQUE, B CHAR(5) NULL PRIMARY KEY)", "CREATE TABLE IF NOT EXISTS MEMORY db.t (A INTEGER, B CHAR(5) NULL; UNIQUE(A), PRIMARY(B))"},
      {u"CREATE TABLE t (A AUTOINC(INITIALVALUE 1, MINVALUE 0, MAXVALUE 99, CYCLED), B AUTOINC(NOMINVALUE, NOMAXVALUE, NOCYCLED))", "CREATE TABLE t (A AUTOINC INIT 1 AMIN 0 AMAX 99 CYCLED, B AUTOINC AMIN 0 AMAX 9223372036854775807 NOCYCLED)"},
      {u"CREATE TABLE t (A AUTOINC(SMALLINT), B AUTOINC(WORD), C AUTOINC(INTEGER), D AUTOINC(AUTOINC))", "CREATE TABLE t (A AUTOINCSMALLINT, B AUTOINCWORD, C AUTOINC, D AUTOINC)"},
      {u"CREATE TABLE t (B BLOB BLOBBLOCKSIZE 512 BLOBCOMPRESSIONALGORITHM zlib BLOBCOMPRESSIONMODE 6)", "CREATE TABLE t (B BLOB BLOCK 512 ALG 1 MODE 6)"},
      {u"CREATE TABLE t (D TIMESTAMP DEFAULT NOW, E DATE DEFAULT 'CURRENT_DATE', F INTEGER DEFAULT 5, "
       u"G DOUBLE DEFAULT 1.5, H INTEGER DEFAULT NULL, I VARCHAR(9) DEFAULT 'a''b', J INTEGER DEFAULT 2 * 3)", "CREATE TABLE t (D TIMESTAMP DEFAULT str:NOW, E DATE DEFAULT str:CURRENT_DATE, F INTEGER DEFAULT int:5, G FLOAT DEFAULT dbl:1.5, H INTEGER DEFAULT NULL, I STRING(9) DEFAULT wstr:\"a'b\", J INTEGER DEFAULT int:6)"},
      {u"CREATE TABLE t (A INTEGER MINVALUE 1 MAXVALUE 10, B INTEGER NOMINVALUE NOMAXVALUE)", "CREATE TABLE t (A INTEGER MINVALUE int:1 MAXVALUE int:10, B INTEGER MINVALUE NULL MAXVALUE NULL)"},
      {u"CREATE TABLE t (A INTEGER COLLATE, B GUID)", "CREATE TABLE t (A INTEGER, B GUID)"},
      {u"CREATE TABLE t (A INTEGER, UNIQUE INDEX u1 (A), PRIMARY pk (A))", "CREATE TABLE t (A INTEGER; UNIQUE u1(A), PRIMARY pk(A))"},
      {u"CREATE TABLE t ()", "CREATE TABLE t ()"},
  });
}

// One row is a valid statement on purpose: the blank between the closing parenthesis of AUTOINC
// and the comma must not upset the parser.
TEST(VDBDDLTable, CreateTableErrors) {
  // The same mistake has different codes in different places: a missing NOT after IF is 30486 for
  // the table and 30488 for a column. A CHAR length of 99999999999 does not fit 32 bits and is
  // reported like a word, with 30235, whereas an INCREMENT too large for 64 bits has its own code
  // 30291 beside the 30292 for a word. An unclosed list is reported at its opening parenthesis,
  // column 16, and not at the end of the text. In DEFAULT 1 + 1 DEFAULT 2 the expression ends at
  // the second DEFAULT, which is then refused as a repetition.
  CheckCases({
      {u"CREATE TABLE t (A INTEGER UNIQUE, B CHAR)", "30233: '(' symbol expected, but ')' found at line 1, column 41"},
      {u"CREATE TABLE t (A INTEGER) X", "30246: Unexpected token 'X' found at line 1, column 28"},
      {u"CREATE TABLE IF EXISTS t (A INTEGER)", "30486: Token 'NOT' expected, but 'EXISTS' found at line 1, column 17"},
      {u"CREATE TABLE IF NOT t (A INTEGER)", "30487: Token 'EXISTS' expected, but 't' found at line 1, column 21"},
      {u"CREATE TABLE t A INTEGER", "30226: Token '(' expected, but 'INTEGER' found at line 1, column 18"},
      {u"CREATE TABLE t (5 INTEGER)", "30227: Field name expected, but '5' found at line 1, column 17"},
      {u"CREATE TABLE t (A 'INTEGER')", "30228: Field type expected, but 'INTEGER' found at line 1, column 19"},
      {u"CREATE TABLE t (A INTEGER 5 6)", "30229: ')' or ',' symbol expected, but '6' found at line 1, column 29"},
      {u"CREATE TABLE t (A FROB)", "30232: Unknown field type 'FROB' at line 1, column 19"},
      {u"CREATE TABLE t (A CHAR(x))", "30235: Decimal constant expected, but 'x' found at line 1, column 24"},
      {u"CREATE TABLE t (A CHAR(5 6))", "30236: ')' or ',' symbol expected, but '6' found at line 1, column 26"},
      {u"CREATE TABLE t (A CHAR(99999999999))", "30235: Decimal constant expected, but '99999999999' found at line 1, column 24"},
      {u"CREATE TABLE t (A INTEGER NOT 5)", "30237: Unexpected end of SQL command found at line 1, column 31"},
      {u"CREATE TABLE t (A INTEGER NOT DEFAULT)", "2011: 'NULL' expected (for NOT NULL), but 'DEFAULT' found at line 1, column 31 - Native error:  2011"},
      {u"CREATE TABLE t (A AUTOINC(INCREMENT x))", "30292: Integer expected, but 'x' found at line 1, column 37"},
      {u"CREATE TABLE t (A AUTOINC(INCREMENT 99999999999999999999))", "30291: Integer expected, but '99999999999999999999' found at line 1, column 37"},
      {u"CREATE TABLE t (A AUTOINC(DOUBLE))", "30295: Unsupported Autoinc DataType (DOUBLE) found at line 1, column 27"},
      {u"CREATE TABLE t (A AUTOINC(FROB))", "30294: Unexpected token 'FROB' found at line 1, column 27"},
      {u"CREATE TABLE t (A AUTOINC(LARGEINT) , B AUTOINC(SMALLINT))", "CREATE TABLE t (A AUTOINCLARGEINT, B AUTOINCSMALLINT)"},
      {u"CREATE TABLE t (A INTEGER DEFAULT 1 + 1 DEFAULT 2)", "30299: default value for column 'A' declared twice"},
      {u"CREATE TABLE t (A INTEGER DEFAULT ,)", "30297: Error parsing parameter ',' at line 1, column 35"},
      {u"CREATE TABLE t (A INTEGER DEFAULT x)", "30297: Error parsing parameter 'x' at line 1, column 35"},
      {u"CREATE TABLE t (A INTEGER MINVALUE abc)", "30292: Integer expected, but 'abc' found at line 1, column 36"},
      {u"CREATE TABLE t (IF NOT A INTEGER)", "30489: Token 'EXISTS' expected, but 'A' found at line 1, column 24"},
      {u"CREATE TABLE t (IF EXISTS A INTEGER)", "30488: Token 'NOT' expected, but 'EXISTS' found at line 1, column 20"},
      {u"CREATE TABLE t (UNIQUE KEY (A))", "30268: 'INDEX' keyword expected, but 'KEY' found at line 1, column 24"},
      {u"CREATE TABLE t (INDEX 5 (A))", "30269: index name expected, but '5' found at line 1, column 23"},
      {u"CREATE TABLE t (INDEX i (5))", "30274: Field name expected, but '5' found at line 1, column 26"},
      {u"CREATE TABLE t (PRIMARY KEY A)", "30226: Token '(' expected, but ')' found at line 1, column 30"},
      {u"CREATE TABLE t (A INTEGER", "30059: Missing symbol ')' at line 1, column 16"},
  });
}

// Optional words do not reach the print in the same way: TRUNCATE TABLE t loses TABLE, while
// RENAME a TO b gains it and prints like RENAME TABLE a TO b.
TEST(VDBDDLTable, DropTruncateAlterRename) {
  // What follows RENAME in an ALTER decides its meaning: TO at once renames the table, while a
  // name first, with or without COLUMN, renames a column. DROP COLUMN takes a list, but DROP alone
  // takes one name, so the comma in "DROP X, Y" is refused at column 21. ADD needs its parentheses
  // even for one column. With no action word, a keyword such as SELECT gives 30252, and a string
  // or the end of the text gives 30253. In "RENAME a b" the complaint is about the end of the
  // text, reported at b, the last token.
  CheckCases({
      {u"DROP TABLE t", "DROP TABLE t"},
      {u"DROP TABLE IF EXISTS db.t PASSWORD 'p'", "DROP TABLE IF EXISTS db.t PASSWORD 'p'"},
      {u"DROP TABLE", "30251: Blank SQL command"},
      {u"DROP TABLE IF t", "30485: Token 'EXISTS' expected, but 't' found at line 1, column 15"},
      {u"DROP TABLE t, u", "30246: Unexpected token ',' found at line 1, column 13"},
      {u"TRUNCATE TABLE t", "TRUNCATE t"},
      {u"TRUNCATE MEMORY t", "TRUNCATE MEMORY t"},
      {u"TRUNCATE", "30490: Blank SQL command"},
      {u"TRUNCATE t 'x'", "30246: Unexpected token 'x' found at line 1, column 12"},
      {u"ALTER TABLE t ADD (C INTEGER, IF NOT EXISTS D VARCHAR(3), INDEX (C))", "ALTER TABLE t ADD (C INTEGER, IF NOT EXISTS D STRING(3); INDEX(C))"},
      {u"ALTER TABLE t DROP COLUMN X, Y", "ALTER TABLE t DROP (X, Y)"},
      {u"ALTER TABLE t DROP X, Y", "10408: Field name expected, but expression ',...' found at line 1, column 21"},
      {u"ALTER TABLE t MODIFY (C LARGEINT NOT NULL)", "ALTER TABLE t MODIFY (C LARGEINT NOT NULL)"},
      {u"ALTER TABLE t RENAME COLUMN a TO b", "ALTER TABLE t RENAME COLUMN (a) TO (b)"},
      {u"ALTER TABLE t RENAME a TO b", "ALTER TABLE t RENAME COLUMN (a) TO (b)"},
      {u"ALTER TABLE t RENAME TO u", "ALTER TABLE t RENAME TO u"},
      {u"ALTER TABLE t RENAME a b", "30352: Token 'TO' expected, but 'b' found at line 1, column 24"},
      {u"ALTER TABLE t SELECT", "30252: ADD, DROP or MODIFY keyword expected, but 'SELECT' found at line 1, column 15"},
      {u"ALTER TABLE t 'x'", "30253: ADD, DROP or MODIFY keyword expected, but 'x' found at line 1, column 15"},
      {u"ALTER TABLE t", "30253: ADD, DROP or MODIFY keyword expected, but '' found at line 1, column 13"},
      {u"ALTER TABLE t ADD C INTEGER", "30226: Token '(' expected, but 'C' found at line 1, column 19"},
      {u"RENAME TABLE a TO b", "RENAME TABLE a RENAME TO b"},
      {u"RENAME a TO b", "RENAME TABLE a RENAME TO b"},
      {u"RENAME a b", "30355: Token 'TO' expected, but '' found at line 1, column 10"},
      {u"RENAME a TO", "30161: Unexpected end of SQL command found at line 1, column 10"},
  });
}

} // namespace

}  // namespace VDBDDLTable_test
