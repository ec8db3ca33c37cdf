// Table and index DDL and transactions run through the processor on a database file: the definitions a
// CREATE TABLE leaves, read back through the table component against an expectation table; IF [NOT] EXISTS;
// TRUNCATE; every ALTER action keeping every row; a failed ALTER leaving the table as it was; index
// statements; START TRANSACTION, COMMIT [FLUSH], ROLLBACK and 20229 outside a transaction.
#include "tests/engine/access/stmt/SQLRunSupport.h"

using namespace qzr;
using namespace qzrtest;

namespace {

// The helpers turn stored definitions and errors into plain strings, so a test can compare a whole
// table layout or failure at once. Definitions are read through a table component and not through
// SQL, which keeps the check independent of the statements under test.
class DDLRun : public SQLRun {
protected:
  // "name type(size) [NOT NULL] [inc/init] [default]" per field; "name fields [P][U] desc=.. nocase=.." per index.
  std::vector<std::string> FieldsOf(const UnicodeString& name) {
    // A new component is opened on each call, so the definitions are those that stand after the
    // latest statement.
    TVDBTable t;
    t.SetDatabaseName(u"kb");
    t.SetTableName(name);
    t.Open();
    std::vector<std::string> out;
    for (int32_t i = 0; i < t.AdvFieldDefs.Count(); ++i) {
      const TVDBAdvFieldDef& d = t.AdvFieldDefs.GetDef(i);
      std::string s = Utf16ToUtf8(d.Name) + " " + Utf16ToUtf8(AdvancedTypeName(d.DataType));
      // A size of 0 is left out: an INTEGER prints bare, a VARCHAR(40) as STRING(40).
      if (d.Size) s += "(" + std::to_string(d.Size) + ")";
      if (d.Required) s += " NOT NULL";
      // This range test relies on the autoincrement types standing next to each other in the
      // enumeration, from aftAutoInc to aftAutoIncCardinal.
      if (d.DataType >= aftAutoInc && d.DataType <= aftAutoIncCardinal)
        s += " inc " + std::to_string(d.AutoincIncrement) + " init " + std::to_string(d.AutoincInitialValue);
      // A missing default and a null one both print nothing, so a column declared DEFAULT NULL
      // looks like one without a default. A text default keeps its quotes, as in default "x".
      if (d.DefaultValue && !d.DefaultValue->IsNull()) s += " default " + Utf16ToUtf8(d.DefaultValue->GetAsWideString());
      if (d.MinValue && !d.MinValue->IsNull()) s += " min " + Utf16ToUtf8(d.MinValue->GetAsWideString());
      if (d.MaxValue && !d.MaxValue->IsNull()) s += " max " + Utf16ToUtf8(d.MaxValue->GetAsWideString());
      if (d.BlobCompressionAlgorithm)
        s += " zip " + std::to_string(d.BlobCompressionAlgorithm) + "/" + std::to_string(d.BlobCompressionMode) +
             "/" + std::to_string(d.BlobBlockSize);
      out.push_back(s);
    }
    return out;
  }
  // Flags and lists that are not set are left out, so a plain index prints just its name and
  // fields, such as "byA A".
  std::vector<std::string> IndexesOf(const UnicodeString& name) {
    TVDBTable t;
    t.SetDatabaseName(u"kb");
    t.SetTableName(name);
    t.Open();
    std::vector<std::string> out;
    for (int32_t i = 0; i < t.AdvIndexDefs.Count(); ++i) {
      const TVDBAdvIndexDef& d = t.AdvIndexDefs.GetDef(i);
      std::string s = Utf16ToUtf8(d.Name) + " " + Utf16ToUtf8(d.Fields);
      if (d.Options & ixPrimary) s += " P";
      if (d.Options & ixUnique) s += " U";
      if (!d.DescFields.empty()) s += " desc=" + Utf16ToUtf8(d.DescFields);
      if (!d.CaseInsFields.empty()) s += " nocase=" + Utf16ToUtf8(d.CaseInsFields);
      out.push_back(s);
    }
    // Sorting by text makes the result independent of the order of the definitions. Capitals sort
    // before small letters, so C_Unique$B comes ahead of i$A$B.
    std::sort(out.begin(), out.end());
    return out;
  }
  // An empty result means success. An engine error starts with its native code, so callers compare
  // the first five characters; any other exception starts with "?: " and cannot pass for a code.
  std::string ErrorOf(const UnicodeString& sql) {
    try {
      Run(sql);
    } catch (const EVDBException& e) {
      return std::to_string(e.NativeError()) + ": " + Utf16ToUtf8(e.Message());
    } catch (const Exception& e) {
      return "?: " + Utf16ToUtf8(e.Message());
    }
    return "";
  }
};

// Besides the layouts, the cases fix the names given to unnamed indexes: C_PK$ID for a primary key
// on ID, C_Unique$B for a UNIQUE column B and i$A$B for a plain index over A and B.
TEST_F(DDLRun, CreateTableDefinitionsAgainstTheirExpectations) {
  struct Case {
    const char16_t* Sql;
    const char16_t* Table;
    std::vector<std::string> Fields;
    std::vector<std::string> Indexes;
  } cases[] = {
      {u"CREATE TABLE t1 (ID AUTOINC(LARGEINT, INCREMENT 2, STARTVALUE 10), NAME VARCHAR(40) NOT NULL DEFAULT 'x', "
       u"PRIMARY KEY (ID))",
       u"t1",
       {"ID AUTOINCLARGEINT inc 2 init 10", "NAME STRING(40) NOT NULL default \"x\""},
       {"C_PK$ID ID P"}},
      {u"CREATE TABLE t2 (A INTEGER, INDEX byA (A DESC NOCASE))", u"t2", {"A INTEGER"}, {"byA A desc=A nocase=A"}},
      {u"CREATE TABLE t3 (A INTEGER, B INTEGER UNIQUE, INDEX (A, B))", u"t3", {"A INTEGER", "B INTEGER"},
       {"C_Unique$B B U", "i$A$B A;B"}},
      {u"CREATE TABLE t4 (N INTEGER MINVALUE 1 MAXVALUE 9, B BLOB BLOBCOMPRESSIONALGORITHM ZLIB "
       u"BLOBCOMPRESSIONMODE 6 BLOBBLOCKSIZE 2048)",
       u"t4",
       {"N INTEGER min 1 max 9", "B BLOB zip 1/6/2048"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    // Without the table there is nothing to read back, so a failed CREATE ends the test here.
    ASSERT_EQ(ErrorOf(c.Sql), "");
    EXPECT_EQ(FieldsOf(c.Table), c.Fields);
    EXPECT_EQ(IndexesOf(c.Table), c.Indexes);
  }
  // The bounds are checked.
  EXPECT_EQ(ErrorOf(u"INSERT INTO t4 (N) VALUES (5)"), "");
  // 10 is above MAXVALUE 9. The row count that follows shows that the refused insert left nothing
  // behind.
  EXPECT_NE(ErrorOf(u"INSERT INTO t4 (N) VALUES (10)"), "");
  EXPECT_EQ(Rows(u"t4").size(), 1u);
  // The counter goes on from its initial value by 2.
  Run(u"INSERT INTO t1 (NAME) VALUES ('a')");
  Run(u"INSERT INTO t1 (NAME) VALUES ('b')");
  // The counter is stepped before it is used: from 10 by 2 the first row gets 12 and the second
  // 14, and 10 itself is not given out.
  EXPECT_EQ(Rows(u"t1"), (std::vector<std::string>{"12|a", "14|b"}));
}

TEST_F(DDLRun, CreateDropTruncateAndTheirExistenceRules) {
  Run(u"CREATE TABLE t (A INTEGER)");
  Run(u"INSERT INTO t VALUES (1), (2)");
  EXPECT_EQ(ErrorOf(u"CREATE TABLE IF NOT EXISTS t (B INTEGER)"), "");
  // The statement succeeded but changed nothing: the column is still A, not the B it asked for.
  EXPECT_EQ(FieldsOf(u"t"), std::vector<std::string>{"A INTEGER"});
  EXPECT_EQ(ErrorOf(u"CREATE TABLE t (B INTEGER)").substr(0, 5), "30247");
  EXPECT_EQ(ErrorOf(u"CREATE TABLE x (B CHAR)").substr(0, 5), "30233");
  EXPECT_EQ(ErrorOf(u"DROP TABLE missing"), "");
  EXPECT_EQ(ErrorOf(u"DROP TABLE IF EXISTS missing"), "");
  // The result is 0 although the table held two rows.
  EXPECT_EQ(Run(u"TRUNCATE TABLE t"), 0);
  EXPECT_TRUE(Rows(u"t").empty());
  Run(u"DROP TABLE t");
  EXPECT_TRUE(Tables().empty());
}

// The table t has an index on A and three rows, two of which share B = 20. That duplicate is what
// makes a unique index on B fail in a later test, so keep it when changing the rows.
class AlterRun : public DDLRun {
protected:
  void SetUp() override {
    DDLRun::SetUp();
    Run(u"CREATE TABLE t (A INTEGER, B INTEGER, S VARCHAR(10), INDEX byA (A))");
    Run(u"INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 20, 'c')");
  }
};

// The cases form a chain in which each statement works on the table left by the one before, so
// their order matters. The second adds C under IF NOT EXISTS with another type, and C stays the
// INTEGER of the first.
TEST_F(AlterRun, EveryActionKeepsEveryRow) {
  struct Case {
    const char16_t* Sql;
    const char16_t* Table;
    std::vector<std::string> Fields;
    std::vector<std::string> Rows;
  } cases[] = {
      {u"ALTER TABLE t ADD (C INTEGER)", u"t", {"A INTEGER", "B INTEGER", "S STRING(10)", "C INTEGER"},
       {"1|10|a|NULL", "2|20|b|NULL", "3|20|c|NULL"}},
      {u"ALTER TABLE t ADD (IF NOT EXISTS C VARCHAR(5))", u"t", {"A INTEGER", "B INTEGER", "S STRING(10)", "C INTEGER"},
       {"1|10|a|NULL", "2|20|b|NULL", "3|20|c|NULL"}},
      {u"ALTER TABLE t MODIFY (S VARCHAR(20))", u"t", {"A INTEGER", "B INTEGER", "S STRING(20)", "C INTEGER"},
       {"1|10|a|NULL", "2|20|b|NULL", "3|20|c|NULL"}},
      {u"ALTER TABLE t DROP COLUMN B, C", u"t", {"A INTEGER", "S STRING(20)"}, {"1|a", "2|b", "3|c"}},
      {u"ALTER TABLE t RENAME COLUMN S TO T", u"t", {"A INTEGER", "T STRING(20)"}, {"1|a", "2|b", "3|c"}},
      {u"ALTER TABLE t RENAME TO u", u"u", {"A INTEGER", "T STRING(20)"}, {"1|a", "2|b", "3|c"}},
      {u"RENAME TABLE u TO v", u"v", {"A INTEGER", "T STRING(20)"}, {"1|a", "2|b", "3|c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    // A failed step would make every later expectation wrong, so the chain stops here.
    ASSERT_EQ(ErrorOf(c.Sql), "");
    EXPECT_EQ(FieldsOf(c.Table), c.Fields);
    EXPECT_EQ(Rows(c.Table), c.Rows);
    // A single table name proves that no working copy is left behind and that the old name is gone
    // after a rename.
    EXPECT_EQ(Tables(), std::vector<UnicodeString>{c.Table});
  }
  // The index made in SetUp has survived every rebuild and both table renames.
  EXPECT_EQ(IndexesOf(u"v"), std::vector<std::string>{"byA A"});
}

TEST_F(DDLRun, NullAndNumericDefaultsKeepTheirKind) {
  ASSERT_EQ(ErrorOf(u"CREATE TABLE d (A INTEGER DEFAULT 5, B VARCHAR(5) DEFAULT NULL, C DOUBLE DEFAULT 1.5, "
                    u"S VARCHAR(5) DEFAULT 'x')"),
            "");
  EXPECT_EQ(FieldsOf(u"d"), (std::vector<std::string>{"A INTEGER default 5", "B STRING(5)", "C FLOAT default 1.5",
                                                      "S STRING(5) default \"x\""}));
  // Just B is named, so the other three columns must fill themselves from their defaults.
  Run(u"INSERT INTO d (B) VALUES ('y')");
  EXPECT_EQ(Rows(u"d"), std::vector<std::string>{"5|y|1.5|x"});
}

TEST_F(DDLRun, AlterAMemoryTable) {
  // The unqualified table names in the statements below now refer to the in-memory database; Rows
  // has to be told so separately.
  Query.Database = u"MEMORY";
  Run(u"CREATE TABLE MA (A INTEGER, S VARCHAR(5))");
  Run(u"INSERT INTO MA VALUES (1, 'x'), (2, 'y')");
  ASSERT_EQ(ErrorOf(u"ALTER TABLE MA ADD (C INTEGER)"), "");
  EXPECT_EQ(Rows(u"MA", u"MEMORY"), (std::vector<std::string>{"1|x|NULL", "2|y|NULL"}));
  ASSERT_EQ(ErrorOf(u"ALTER TABLE MA DROP COLUMN S"), "");
  // The NULL is the value of C from the ADD before; dropping S must not shift it or lose it.
  EXPECT_EQ(Rows(u"MA", u"MEMORY"), (std::vector<std::string>{"1|NULL", "2|NULL"}));
  Run(u"DROP TABLE MA");
}

// Each refused statement is followed by a comparison of rows, fields and table names with those
// taken at the start. The outer code is 30265 in every case, and the cause is looked for inside
// the message.
TEST_F(AlterRun, AFailedAlterLeavesTheTableAsItWas) {
  const std::vector<std::string> rows = Rows(u"t");
  const std::vector<std::string> fields = FieldsOf(u"t");
  struct Case {
    const char16_t* Sql;
    const char* Code;
    const char* Inner;
  } cases[] = {
      {u"ALTER TABLE t ADD (A INTEGER)", "30265", "Field by name 'A' already exists"},
      {u"ALTER TABLE t MODIFY (X INTEGER)", "30265", "Field 'X' not found"},
      {u"ALTER TABLE t DROP COLUMN X", "30265", "Field 'X' not found"},
      {u"ALTER TABLE t ADD (UNIQUE INDEX uB (B))", "30265", ""},
      {u"ALTER TABLE missing ADD (C INTEGER)", "30265", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Sql));
    const std::string error = ErrorOf(c.Sql);
    EXPECT_EQ(error.substr(0, 5), c.Code);
    // An empty Inner is found at position 0 of any text, so those cases check the code alone.
    EXPECT_NE(error.find(c.Inner), std::string::npos) << error;
    EXPECT_EQ(Rows(u"t"), rows);
    EXPECT_EQ(FieldsOf(u"t"), fields);
    EXPECT_EQ(Tables(), std::vector<UnicodeString>{u"t"});
  }
  // Without the word COLUMN a list of names is refused, with a code other than the 30265 of a
  // failed alteration.
  EXPECT_EQ(ErrorOf(u"ALTER TABLE t DROP X, Y").substr(0, 5), "10408");
}

TEST_F(AlterRun, IndexStatements) {
  // DESC and NOCASE belong to S alone, so A is in neither list of the definition read back.
  Run(u"CREATE UNIQUE INDEX byS ON t (S DESC NOCASE, A)");
  EXPECT_EQ(IndexesOf(u"t"), (std::vector<std::string>{"byA A", "byS S;A U desc=S nocase=S"}));
  // The pair ('A', 1) meets the existing ('a', 1), because S is compared without regard to case.
  EXPECT_NE(ErrorOf(u"INSERT INTO t VALUES (1, 0, 'A')"), "") << "unique, case-insensitive";
  Run(u"DROP INDEX t.byS");
  EXPECT_EQ(IndexesOf(u"t"), std::vector<std::string>{"byA A"});
  EXPECT_EQ(ErrorOf(u"DROP INDEX byA").substr(0, 5), "30498");
  EXPECT_EQ(ErrorOf(u"DROP INDEX t.nosuch").substr(0, 5), "20021");
  const std::string ownPath = Utf16ToUtf8(Path);
  // The quoted file path stands in the place of the database name, so the index is reached without
  // the name kb.
  EXPECT_EQ(ErrorOf(Utf8ToUtf16("DROP INDEX \"" + ownPath + "\".t.byA")), "");
  EXPECT_TRUE(IndexesOf(u"t").empty());
}

TEST_F(AlterRun, TransactionsAndTheirRefusals) {
  const std::vector<std::string> before = Rows(u"t");
  EXPECT_EQ(ErrorOf(u"COMMIT").substr(0, 5), "20229");
  EXPECT_EQ(ErrorOf(u"ROLLBACK").substr(0, 5), "20229");
  Run(u"START TRANSACTION");
  EXPECT_TRUE(Db->InTransaction());
  // The refused second START must leave the first transaction open, since the changes below are
  // rolled back with it.
  EXPECT_NE(ErrorOf(u"START TRANSACTION"), "");
  Run(u"INSERT INTO t VALUES (4, 40, 'd')");
  Run(u"UPDATE t SET B = 0");
  Run(u"DELETE FROM t WHERE A = 1");
  // Table definitions cannot change inside a transaction. The statement's own code 30248 comes
  // first, and the engine's reason follows in the same message.
  const std::string refused = ErrorOf(u"CREATE TABLE x (A INTEGER)");
  EXPECT_EQ(refused.substr(0, 5), "30248");
  EXPECT_NE(refused.find("Cannot perform 'CreateTable' operation on a database in transaction"), std::string::npos);
  EXPECT_NE(ErrorOf(u"ALTER TABLE t ADD (C INTEGER)").find("operation on a database in transaction"),
            std::string::npos);
  Run(u"ROLLBACK");
  EXPECT_FALSE(Db->InTransaction());
  // The inserted row, the changed B values and the deleted row are all undone together.
  EXPECT_EQ(Rows(u"t"), before);
  Run(u"START TRANSACTION");
  Run(u"INSERT INTO t VALUES (4, 40, 'd')");
  Run(u"COMMIT WORK FLUSH");
  EXPECT_EQ(Rows(u"t").size(), before.size() + 1);
  // The refused CREATE TABLE left no x behind, neither after the rollback nor after the commit.
  EXPECT_EQ(Tables(), std::vector<UnicodeString>{u"t"});
}

} // namespace
