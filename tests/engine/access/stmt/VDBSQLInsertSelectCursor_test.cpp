// INSERT ... SELECT whose fields the engine copies between record buffers inserts through the target's engine
// cursor: each case compares what it leaves and what it raises with the same rows put in through INSERT ...
// VALUES, which goes through the table component's Insert and Post: new-record defaults, AUTOINC values, the
// required-field check, MINVALUE/MAXVALUE, a unique index, BLOB bytes, the rollback of the whole statement
// outside a transaction and of the transaction inside one.
#include "tests/engine/access/stmt/SQLRunSupport.h"

#include <algorithm>
#include <set>

using namespace qzr;
using namespace qzrtest;

namespace {

class InsertSelectCursor : public SQLRun {
protected:
  // The message of running the text; empty when it runs.
  std::string ErrorOf(const UnicodeString& sql) {
    try {
      Run(sql);
    } catch (const Exception& e) {
      return Utf16ToUtf8(e.Message());
    }
    return {};
  }
  std::vector<uint8_t> BlobOf(const UnicodeString& table, int32_t id) {
    TVDBTable t;
    t.SetDatabaseName(u"kb");
    t.SetTableName(table);
    t.Open();
    for (t.First(); !t.Eof(); t.Next())
      if (t.FieldByName(u"ID").AsInteger() == id)
        return t.FieldByName(u"DATA").IsNull() ? std::vector<uint8_t>{0xEE} : t.FieldByName(u"DATA").AsBytes();
    return {0xDD};
  }
};

TEST_F(InsertSelectCursor, NewRecordsTakeDefaultsAndAutoincValues) {
  Run(u"CREATE TABLE SRC (X INTEGER)");
  Run(u"INSERT INTO SRC VALUES (10), (20), (30)");
  for (const char16_t* t : {u"D", u"E"})
    Run(UnicodeString(u"CREATE TABLE ") + t +
        u" (ID AUTOINC, N INTEGER, W INTEGER DEFAULT 7, S VARCHAR(10) DEFAULT 'x', Z INTEGER)");
  EXPECT_EQ(Run(u"INSERT INTO D (N) SELECT X FROM SRC"), 3);
  EXPECT_EQ(Run(u"INSERT INTO E (N) VALUES (10), (20), (30)"), 3);
  const std::vector<std::string> rows = Rows(u"D");
  EXPECT_EQ(rows, Rows(u"E"));
  ASSERT_EQ(rows.size(), 3u);
  std::set<std::string> ids;
  for (const std::string& r : rows) {
    const std::string id = r.substr(0, r.find('|'));
    EXPECT_NE(id, "NULL");
    ids.insert(id);
    EXPECT_EQ(r.substr(r.find('|', r.find('|') + 1)), "|7|x|NULL") << r;
  }
  EXPECT_EQ(ids.size(), 3u) << "each record its own counter value";
  // The next statement goes on from the counter the copy left.
  EXPECT_EQ(Run(u"INSERT INTO D (N) SELECT X FROM SRC WHERE X = 10"), 1);
  EXPECT_EQ(Run(u"INSERT INTO E (N) VALUES (10)"), 1);
  EXPECT_EQ(Rows(u"D"), Rows(u"E"));
}

// A violating record in the middle of the copy: the message of the component's path, and the table as it was.
TEST_F(InsertSelectCursor, AViolationMidCopyRaisesAsTheComponentDoesAndLeavesTheTable) {
  struct TCase {
    const char16_t* Create;   // the target
    const char16_t* Source;   // rows of SRC (K, V); the third one violates
    const char16_t* Violator; // that row as VALUES
  };
  const TCase cases[] = {
      {u"(K INTEGER NOT NULL, V INTEGER)", u"(1, 1), (2, 2), (NULL, 3), (4, 4)", u"(NULL, 3)"},
      {u"(K INTEGER MINVALUE 0 MAXVALUE 9, V INTEGER)", u"(1, 1), (2, 2), (12, 3), (4, 4)", u"(12, 3)"},
      {u"(K INTEGER MINVALUE 0 MAXVALUE 9, V INTEGER)", u"(1, 1), (2, 2), (-1, 3), (4, 4)", u"(-1, 3)"},
      {u"(K INTEGER, V INTEGER, UNIQUE INDEX uK (K))", u"(1, 1), (2, 2), (0, 3), (4, 4)", u"(0, 3)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Create));
    for (const char16_t* t : {u"C", u"SRC"}) RunCode(UnicodeString(u"DROP TABLE ") + t);
    Run(UnicodeString(u"CREATE TABLE C ") + c.Create);
    Run(u"CREATE TABLE SRC (K INTEGER, V INTEGER)");
    Run(UnicodeString(u"INSERT INTO SRC VALUES ") + c.Source);
    Run(u"INSERT INTO C VALUES (0, 0)");
    const std::string expected = ErrorOf(UnicodeString(u"INSERT INTO C VALUES ") + c.Violator);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(Rows(u"C"), std::vector<std::string>{"0|0"});
    EXPECT_EQ(ErrorOf(u"INSERT INTO C SELECT * FROM SRC"), expected);
    EXPECT_EQ(Rows(u"C"), std::vector<std::string>{"0|0"});
    EXPECT_EQ(StoredRecordCount(Db, u"C"), 1);
    // The table takes records again afterwards.
    EXPECT_EQ(Run(u"INSERT INTO C SELECT * FROM SRC WHERE V <> 3"), 3);
    EXPECT_EQ(Rows(u"C"), (std::vector<std::string>{"0|0", "1|1", "2|2", "4|4"}));
  }
}

TEST_F(InsertSelectCursor, BlobBytesArriveExactly) {
  Run(u"CREATE TABLE BS (ID INTEGER, DATA BLOB)");
  Run(u"CREATE TABLE BT (ID INTEGER, DATA BLOB)");
  Run(u"CREATE TABLE BZ (ID INTEGER, DATA BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6)");
  std::vector<uint8_t> big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + i / 256);
  const std::vector<uint8_t> small{0, 1, 127, 128, 255, 0};
  {
    TVDBTable s;
    s.SetDatabaseName(u"kb");
    s.SetTableName(u"BS");
    s.Open();
    for (int32_t id = 1; id <= 4; ++id) {
      s.Append();
      s.FieldByName(u"ID").SetAsInteger(id);
      if (id == 1) s.FieldByName(u"DATA").SetAsBytes(big);
      if (id == 2) s.FieldByName(u"DATA").SetAsBytes(small);
      if (id == 4) s.FieldByName(u"DATA").SetAsBytes(big);
      s.Post();
    }
  }
  EXPECT_EQ(Run(u"INSERT INTO BT SELECT * FROM BS"), 4);
  EXPECT_EQ(Run(u"INSERT INTO BZ SELECT * FROM BS"), 4);
  for (const char16_t* table : {u"BT", u"BZ"}) {
    SCOPED_TRACE(Utf16ToUtf8(table));
    EXPECT_EQ(BlobOf(table, 1), big);
    EXPECT_EQ(BlobOf(table, 2), small);
    EXPECT_EQ(BlobOf(table, 3), std::vector<uint8_t>{0xEE}) << "a NULL BLOB stays NULL";
    EXPECT_EQ(BlobOf(table, 4), big);
  }
  // The copy reads its own rows once, BLOBs and all.
  EXPECT_EQ(Run(u"INSERT INTO BT SELECT ID + 10, DATA FROM BT"), 4);
  EXPECT_EQ(BlobOf(u"BT", 11), big);
  EXPECT_EQ(BlobOf(u"BT", 12), small);
  EXPECT_EQ(BlobOf(u"BT", 1), big);
}

TEST_F(InsertSelectCursor, InsideATransactionTheRollbackTakesTheRowsBack) {
  Run(u"CREATE TABLE SRC (K INTEGER, V INTEGER)");
  Run(u"INSERT INTO SRC VALUES (1, 1), (2, 2)");
  Run(u"CREATE TABLE C (K INTEGER, V INTEGER)");
  Run(u"INSERT INTO C VALUES (0, 0)");
  Run(u"START TRANSACTION");
  EXPECT_EQ(Run(u"INSERT INTO C SELECT * FROM SRC"), 2);
  EXPECT_EQ(Rows(u"C"), (std::vector<std::string>{"0|0", "1|1", "2|2"}));
  Run(u"ROLLBACK");
  EXPECT_EQ(Rows(u"C"), std::vector<std::string>{"0|0"});
  Run(u"START TRANSACTION");
  EXPECT_EQ(Run(u"INSERT INTO C SELECT * FROM SRC"), 2);
  Run(u"COMMIT");
  EXPECT_EQ(Rows(u"C"), (std::vector<std::string>{"0|0", "1|1", "2|2"}));
}

} // namespace

namespace {

// A column list names the target of each selected column; the columns it leaves out take their defaults,
// a BLOB default among them (written by the component, whose path such a target keeps).
TEST_F(InsertSelectCursor, ColumnListsAndColumnsLeftToTheirDefaults) {
  Run(u"CREATE TABLE SRC (X INTEGER, Y INTEGER, T VARCHAR(10))");
  Run(u"INSERT INTO SRC VALUES (1, 10, 'a'), (2, 20, NULL)");
  Run(u"CREATE TABLE C (A INTEGER, B INTEGER DEFAULT 5, S VARCHAR(10) DEFAULT 'd')");
  EXPECT_EQ(Run(u"INSERT INTO C (B, A) SELECT X, Y FROM SRC"), 2);
  EXPECT_EQ(Run(u"INSERT INTO C (S) SELECT T FROM SRC"), 2);
  EXPECT_EQ(Rows(u"C"), (std::vector<std::string>{"10|1|d", "20|2|d", "NULL|5|NULL", "NULL|5|a"}));
  Run(u"CREATE TABLE BD (ID INTEGER, N INTEGER, DATA BLOB DEFAULT 'zz')");
  EXPECT_EQ(Run(u"INSERT INTO BD (ID, N) SELECT X, Y FROM SRC"), 2);
  EXPECT_EQ(BlobOf(u"BD", 1), (std::vector<uint8_t>{'z', 'z'}));
  EXPECT_EQ(BlobOf(u"BD", 2), (std::vector<uint8_t>{'z', 'z'}));
}

} // namespace

namespace {

// A table's rows in the order its steps show them (the physical order), each as "a|b|...".
std::vector<std::string> RowsInOrder(const UnicodeString& table, const std::vector<UnicodeString>& fields) {
  TVDBTable t;
  t.SetDatabaseName(u"kb");
  t.SetTableName(table);
  t.Open();
  std::vector<std::string> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
      TField& f = t.FieldByName(fields[i]);
      row += (i ? "|" : "") + (f.IsNull() ? std::string("NULL") : Utf16ToUtf8(f.AsString()));
    }
    rows.push_back(row);
  }
  return rows;
}

// A plain table as the source is read a page at a time: every row arrives once, in the source's order, with
// its NULLs, over pages with holes and pages emptied, whatever the column list; SQLite runs the same
// statements for the rows and counts.
TEST_F(InsertSelectCursor, APlainTableSourceIsReadAPageAtATimeAsItsStepsReadIt) {
  const std::string create = "CREATE TABLE SRC (ID INTEGER, S VARCHAR(20), G DOUBLE, N INTEGER)";
  Run(Utf8ToUtf16(create));
  Lite_(create);
  for (int32_t from = 0; from < 600; from += 50) {
    std::string values;
    for (int32_t i = from; i < from + 50; ++i)
      values += (i > from ? ", (" : "(") + std::to_string(i) + ", " + (i % 5 == 0 ? "NULL" : "'s" + std::to_string(i) + "'") +
                ", " + (i % 4 == 0 ? "NULL" : std::to_string(i) + ".5") + ", " +
                (i % 3 == 0 ? "NULL" : std::to_string(i * 11)) + ")";
    Run(Utf8ToUtf16("INSERT INTO SRC VALUES " + values));
    Lite_("INSERT INTO SRC VALUES " + values);
  }
  for (const std::string d : {"DELETE FROM SRC WHERE ID - (ID / 7) * 7 = 3", "DELETE FROM SRC WHERE ID >= 100 AND ID < 260",
                              "DELETE FROM SRC WHERE ID < 2 OR ID > 597"}) {
    Run(Utf8ToUtf16(d));
    Lite_(d);
  }
  struct TCase {
    const char* Target;
    const char* Insert;
    std::vector<UnicodeString> TargetFields; // in the order of the source's
    std::vector<UnicodeString> SourceFields;
  } cases[] = {
      {"CREATE TABLE A (ID INTEGER, S VARCHAR(20), G DOUBLE, N INTEGER)", "INSERT INTO A SELECT * FROM SRC",
       {u"ID", u"S", u"G", u"N"}, {u"ID", u"S", u"G", u"N"}},
      {"CREATE TABLE B (X INTEGER, N INTEGER, ID INTEGER, S VARCHAR(20))", "INSERT INTO B (ID, N, S) SELECT N, ID, S FROM SRC",
       {u"N", u"ID", u"S"}, {u"ID", u"N", u"S"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Insert);
    Run(Utf8ToUtf16(c.Target));
    Lite_(c.Target);
    const int64_t n = Run(Utf8ToUtf16(c.Insert));
    Lite_(c.Insert);
    EXPECT_EQ(n, LiteChanges());
    const std::string table(1, c.Target[13]);
    EXPECT_EQ(Rows(Utf8ToUtf16(table)), LiteRows(table));
    const std::vector<std::string> source = RowsInOrder(u"SRC", c.SourceFields);
    EXPECT_EQ(int64_t(source.size()), n);
    EXPECT_EQ(RowsInOrder(Utf8ToUtf16(table), c.TargetFields), source);
  }
  // A result in an index's order or with a filter keeps its own steps: the rows arrive in its order.
  Run(u"CREATE INDEX iID ON SRC (ID)");
  Run(u"CREATE TABLE D (ID INTEGER, S VARCHAR(20), G DOUBLE, N INTEGER)");
  Run(u"CREATE TABLE E (ID INTEGER, S VARCHAR(20), G DOUBLE, N INTEGER)");
  std::vector<std::string> source = RowsInOrder(u"SRC", {u"ID", u"S", u"G", u"N"});
  EXPECT_EQ(Run(u"INSERT INTO D SELECT * FROM SRC ORDER BY ID DESC"), int64_t(source.size()));
  EXPECT_EQ(Run(u"INSERT INTO E SELECT * FROM SRC WHERE N IS NULL OR N >= 0"), int64_t(source.size()));
  EXPECT_EQ(RowsInOrder(u"E", {u"ID", u"S", u"G", u"N"}), source);
  std::reverse(source.begin(), source.end());
  EXPECT_EQ(RowsInOrder(u"D", {u"ID", u"S", u"G", u"N"}), source);
  // TOP and DISTINCT take only some of the rows, as SQLite's LIMIT and DISTINCT do.
  for (const auto& [engine, lite] : std::vector<std::pair<std::string, std::string>>{
           {"INSERT INTO F SELECT TOP 5 * FROM SRC", "INSERT INTO F SELECT * FROM SRC LIMIT 5"},
           {"INSERT INTO H SELECT DISTINCT N - (N / 4) * 4 FROM SRC", "INSERT INTO H SELECT DISTINCT N - (N / 4) * 4 FROM SRC"}}) {
    SCOPED_TRACE(engine);
    const std::string table(1, engine[12]);
    const std::string create = table == "F" ? "CREATE TABLE F (ID INTEGER, S VARCHAR(20), G DOUBLE, N INTEGER)"
                                            : "CREATE TABLE H (M INTEGER)";
    Run(Utf8ToUtf16(create));
    Lite_(create);
    const int64_t n = Run(Utf8ToUtf16(engine));
    Lite_(lite);
    EXPECT_EQ(n, LiteChanges());
    EXPECT_EQ(Rows(Utf8ToUtf16(table)), LiteRows(table));
  }
}

} // namespace
