// A change of a table's definition as a user of kbtool sql makes it, each kbtool command in a process of its
// own: every kind of ALTER TABLE on NODE, ATTACH and tables of the user's (with NOT NULL columns, a primary
// key, an index, or none) leaves a table that names itself in its own definitions, so that check finds the
// file clean and a repair keeps every row; the rows read after it, by kbtool and by the independent reader
// (tests/tools/kb_reader.py), are the rows before it with the column changed. And such a change is a change
// group of several applies: a writer killed before any one of its writes leaves a file that reads as sound
// only where it is, and with its journal gone one that check reports, no writer writes over, and a repair
// gives back the table under its own name with every row.
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBPage.h"
#include "platform/FileChangeLog.h"
#include "platform/Strings.h"
#include "platform/UIServices.h"
#include "tools/KnowledgeBase.h"
#include "tests/engine/storage/engine/DiskSessionSupport.h"
#include "tests/support/DiskModel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace kbtool_alter_test {

namespace {

using qzrtest::TempDir;

std::string Tool(const std::string& arguments, int& status) {
  return qzrtest::RunCommand("'" + std::string(QZR_KBTOOL) + "' " + arguments + " 2>&1", status);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) parts.push_back(part);
  return parts;
}

// A table as kbtool rows prints it: the column names and every row's fields.
struct TRows {
  std::vector<std::string> Columns;
  std::vector<std::vector<std::string>> Rows;

  static TRows Parse(const std::string& printed) {
    TRows t;
    for (const std::string& line : Split(printed, '\n')) {
      if (line.empty()) continue;
      if (line[0] == '#')
        t.Columns = Split(line.substr(1), '\t');
      else
        t.Rows.push_back(Split(line, '\t'));
    }
    return t;
  }
  // The rows as lines, sorted: the order of record pages is no part of a table's contents.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& r : Rows) {
      std::string line;
      for (size_t i = 0; i < r.size(); ++i) line += (i ? "\t" : "") + r[i];
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

TRows RowsOf(const std::string& file, const std::string& table) {
  int status = -1;
  const std::string out = Tool("rows '" + file + "' " + table, status);
  EXPECT_EQ(status, 0) << out;
  return TRows::Parse(out);
}

// The independent reader's rows of the table that kbtool info numbers so, read with the schema given.
std::vector<std::string> IndependentLines(const std::string& file, const std::string& table, const std::string& schema) {
  int status = -1;
  const std::string info = Tool("info '" + file + "'", status);
  const std::string key = "  " + table + ": id ";
  const size_t at = info.find(key);
  EXPECT_NE(at, std::string::npos) << info;
  if (at == std::string::npos) return {};
  const std::string out = qzrtest::RunCommand(std::string(QZR_PYTHON) + " '" + QZR_SOURCE_DIR + "/tests/tools/kb_reader.py' '" +
                                                  file + "' " + std::to_string(std::atoi(info.c_str() + at + key.size())) +
                                                  " '" + schema + "'",
                                              status);
  EXPECT_EQ(status, 0) << out;
  TRows t = TRows::Parse(out);
  return t.Lines();
}

const char* const kNodeSchema = "ID=i,ParentID=i,Idx=i,TYP=b,Expanded=l,NAME=w255,Icon=i,DateTime=ts,TXT=zblob";
const char* const kAttachSchema =
    "ID=i,ParentFolder=i,NAME=w255,NOTE=w255,TYP=b,FSize=i,Attribute=i,Modifed=ts,THUMB=zblob,FILE=zblob";
const char* const kUserSchema = "A=i,B=i";

// A knowledge base of a few notes and attachments, and two tables of the user's: P with a NOT NULL column
// that is its primary key, U whose columns all allow null, with an index.
std::string MakeBase(const TempDir& dir) {
  const std::string description = dir.File("kb.txt"), file = dir.File("base.qzr");
  std::ofstream out(description);
  out << "container 1 Top\n  folder+ 2 Folder\n";
  for (int i = 3; i <= 8; ++i) out << "    note " << i << " Note " << i << " = text of note " << i << "\n";
  for (int i = 1; i <= 3; ++i) out << "    attach " << 20 + i << " file" << i << ".bin = bytes of " << i << "\n";
  out.close();
  int status = -1;
  std::string said = Tool("build '" + file + "' --from '" + description + "'", status);
  EXPECT_EQ(status, 0) << said;
  said = Tool("sql '" + file +
                  "' \"CREATE TABLE P (A INTEGER NOT NULL, B INTEGER, PRIMARY KEY (A)); "
                  "INSERT INTO P (A, B) VALUES (1, 10); INSERT INTO P (A, B) VALUES (2, NULL); "
                  "INSERT INTO P (A, B) VALUES (3, 30); CREATE TABLE U (A INTEGER, B INTEGER); "
                  "CREATE INDEX ByB ON U (B); INSERT INTO U (A, B) VALUES (1, 5); "
                  "INSERT INTO U (A, B) VALUES (NULL, 6)\"",
              status);
  EXPECT_EQ(status, 0) << said;
  return file;
}

enum class TKind { Add, Drop, Modify, Rename };

struct TAlter {
  const char* Table;
  const char* Schema; // the independent reader's, before the change
  const char* Statement;
  TKind Kind;
  const char* Column;   // added, dropped or modified; the new name for a rename
  const char* Added;    // the value every row takes in an added column
};

// The rows and the reader's schema once the statement has changed the table.
TRows Expected(const TRows& before, const TAlter& a, std::string& schema) {
  TRows t = before;
  std::vector<std::string> parts = Split(a.Schema, ',');
  if (a.Kind == TKind::Add) {
    t.Columns.push_back(a.Column);
    for (auto& r : t.Rows) r.push_back(a.Added);
    parts.push_back(std::string(a.Column) + "=i");
  } else if (a.Kind == TKind::Drop) {
    const size_t at = size_t(std::find(t.Columns.begin(), t.Columns.end(), a.Column) - t.Columns.begin());
    EXPECT_LT(at, t.Columns.size()) << a.Column;
    if (at >= t.Columns.size()) return t;
    t.Columns.erase(t.Columns.begin() + long(at));
    for (auto& r : t.Rows) r.erase(r.begin() + long(at));
    parts.erase(parts.begin() + long(at));
  }
  schema.clear();
  for (const std::string& p : parts) schema += (schema.empty() ? "" : ",") + p;
  return t;
}

} // namespace

TEST(KbtoolAlter, EveryKindOfAlterLeavesATableThatChecksCleanAndKeepsEveryRowThroughARepair) {
  if (std::string(QZR_PYTHON).empty()) GTEST_SKIP() << "python3 is not available";
  const TAlter cases[] = {
      {"NODE", kNodeSchema, "ALTER TABLE NODE ADD (XX INTEGER)", TKind::Add, "XX", "\\N"},
      {"NODE", kNodeSchema, "ALTER TABLE NODE DROP COLUMN Icon", TKind::Drop, "Icon", ""},
      {"NODE", kNodeSchema, "ALTER TABLE NODE MODIFY (Icon INTEGER NOT NULL)", TKind::Modify, "Icon", ""},
      {"NODE", kNodeSchema, "ALTER TABLE NODE RENAME TO NOTES", TKind::Rename, "NOTES", ""},
      {"ATTACH", kAttachSchema, "ALTER TABLE ATTACH ADD (K INTEGER)", TKind::Add, "K", "\\N"},
      {"ATTACH", kAttachSchema, "ALTER TABLE ATTACH DROP COLUMN Attribute", TKind::Drop, "Attribute", ""},
      {"ATTACH", kAttachSchema, "ALTER TABLE ATTACH MODIFY (FSize INTEGER NOT NULL)", TKind::Modify, "FSize", ""},
      {"ATTACH", kAttachSchema, "RENAME TABLE ATTACH TO FILES", TKind::Rename, "FILES", ""},
      {"P", kUserSchema, "ALTER TABLE P ADD (C INTEGER NOT NULL DEFAULT 5)", TKind::Add, "C", "5"},
      {"P", kUserSchema, "ALTER TABLE P DROP COLUMN B", TKind::Drop, "B", ""},
      {"P", kUserSchema, "ALTER TABLE P MODIFY (A INTEGER NOT NULL)", TKind::Modify, "A", ""},
      {"P", kUserSchema, "ALTER TABLE P RENAME TO Q", TKind::Rename, "Q", ""},
      {"U", kUserSchema, "ALTER TABLE U ADD (C INTEGER)", TKind::Add, "C", "\\N"},
      {"U", kUserSchema, "ALTER TABLE U MODIFY (B INTEGER NOT NULL)", TKind::Modify, "B", ""},
      {"U", kUserSchema, "ALTER TABLE U RENAME TO V", TKind::Rename, "V", ""},
  };
  TempDir dir;
  const std::string base = MakeBase(dir);
  for (const TAlter& a : cases) {
    SCOPED_TRACE(a.Statement);
    const std::string file = dir.File("kb.qzr");
    std::filesystem::copy_file(base, file, std::filesystem::copy_options::overwrite_existing);
    const TRows before = RowsOf(file, a.Table);
    ASSERT_FALSE(before.Rows.empty());
    int status = -1;
    std::string out = Tool("sql '" + file + "' \"" + a.Statement + "\"", status);
    ASSERT_EQ(status, 0) << out;
    const std::string table = a.Kind == TKind::Rename ? a.Column : a.Table;
    std::string schema;
    const TRows expected = Expected(before, a, schema);

    out = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Has(out, "Clean")) << out;
    const TRows after = RowsOf(file, table);
    EXPECT_EQ(after.Columns, expected.Columns);
    EXPECT_EQ(after.Lines(), expected.Lines());
    EXPECT_EQ(IndependentLines(file, table, schema), expected.Lines());

    out = Tool("repair '" + file + "'", status);
    EXPECT_EQ(status, 0) << out;
    const std::string kept = std::to_string(before.Rows.size());
    EXPECT_TRUE(Has(out, "Table " + table + ": kept " + kept + " of " + kept + " rows, lost 0")) << out;
    out = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 0) << out;
    const TRows repaired = RowsOf(file, table);
    EXPECT_EQ(repaired.Columns, expected.Columns);
    EXPECT_EQ(repaired.Lines(), expected.Lines());
  }
}

// A file written before a renamed table took its new name into its own definitions: the table list names
// the table, its definitions name it as it was named before (the NEW_ name a change of its definition made
// it under, or its name before RENAME TO). Those definitions are the table's own: check says what they name,
// walks the table and finds no page leaked, and a repair keeps every row, says what it mended, and writes
// definitions that name the table, so that the repaired file checks clean.
TEST(KbtoolAlter, DefinitionsNamingTheTableAsItWasNamedBeforeAreItsOwnAndTheRepairKeepsItsRows) {
  struct TCase {
    const char* Table;
    const char* Alter;  // the change that gives the table definitions of its own first
    const char* Before; // the name its definitions are left with
  };
  const TCase cases[] = {
      {"NODE", "ALTER TABLE NODE ADD (XX INTEGER)", "NEW_NODE_{0F827A1B-094B-4805-B9CE-52414DD93B27}"},
      {"P", "ALTER TABLE P ADD (C INTEGER)", "NEW_P_{5FF37D7C-8C91-4188-9DB0-943A60377A66}"},
      {"P", "", "R"},
  };
  TempDir dir;
  const std::string base = MakeBase(dir);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Table) + " named " + c.Before);
    const std::string file = dir.File("kb.qzr");
    std::filesystem::copy_file(base, file, std::filesystem::copy_options::overwrite_existing);
    int status = -1;
    std::string out;
    if (*c.Alter) {
      out = Tool("sql '" + file + "' \"" + c.Alter + "\"", status);
      ASSERT_EQ(status, 0) << out;
    }
    const TRows before = RowsOf(file, c.Table);
    {
      // As a rename wrote the file before: the definitions take the name, the list does not.
      auto session = qzrtest::Connected(file);
      qzr::TVDBLocalCursor cursor;
      cursor.Session = session.get();
      cursor.TableName = qzr::Utf8ToUtf16(c.Table);
      cursor.RenameTable(qzr::Utf8ToUtf16(c.Before));
      qzrtest::DiskOf(*session).RenameTable(c.Before, c.Table);
      session->DatabaseData()->PageManager->ApplySessionPages(qzr::VDB_INTERNAL_SESSION);
      session->SetConnected(false);
    }
    out = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(Has(out, "names the table " + std::string(c.Before) + ", a name it went by before")) << out;
    EXPECT_FALSE(Has(out, "leaked")) << out;
    EXPECT_FALSE(Has(out, "not its own")) << out;
    out = Tool("repair '" + file + "'", status);
    EXPECT_EQ(status, 0) << out;
    const std::string kept = std::to_string(before.Rows.size());
    EXPECT_TRUE(Has(out, "Table " + std::string(c.Table) + ": kept " + kept + " of " + kept + " rows, lost 0")) << out;
    EXPECT_TRUE(Has(out, "name it " + std::string(c.Before) + ", a name it went by before")) << out;
    const std::string report = out;
    out = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 0) << out << report;
    const TRows repaired = RowsOf(file, c.Table);
    EXPECT_EQ(repaired.Columns, before.Columns);
    EXPECT_EQ(repaired.Lines(), before.Lines());
  }
}

namespace {

// A knowledge base of one note with a small table G of the user's: a NOT NULL column that is its primary key,
// and two rows.
void MakeSmall(const TempDir& dir, const std::string& file) {
  std::ofstream(dir.File("kb.txt")) << "container 1 Top\n  note 2 Note = text\n";
  int status = -1;
  std::string said = Tool("build '" + file + "' --from '" + dir.File("kb.txt") + "'", status);
  ASSERT_EQ(status, 0) << said;
  said = Tool("sql '" + file +
                  "' \"CREATE TABLE G (A INTEGER NOT NULL, B INTEGER, PRIMARY KEY (A)); "
                  "INSERT INTO G (A, B) VALUES (1, 10); INSERT INTO G (A, B) VALUES (2, 20)\"",
              status);
  ASSERT_EQ(status, 0) << said;
}

uint8_t StateByte(const std::vector<uint8_t>& file) { return file.size() > 42 ? file[42] : 0; }

// The tables kbtool info lists.
std::vector<std::string> Tables(const std::string& file) {
  int status = -1;
  const std::string info = Tool("info '" + file + "'", status);
  EXPECT_EQ(status, 0) << info;
  std::vector<std::string> names;
  for (const std::string& line : Split(info, '\n'))
    if (line.rfind("  ", 0) == 0 && line.find(": id ") != std::string::npos && line.find(':') > 2)
      names.push_back(line.substr(2, line.find(':') - 2));
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

// The ALTER runs once in this process with every change it makes on the disk logged, and the log is replayed
// to the moment before each write, with nothing of what was written lost: the files a writer killed there
// leaves. Each such state is then taken up as a user would, each kbtool command in a process of its own:
// with the journal beside the file, the change is rolled back; with the journal removed (deleted, or not
// found through another hard link), a file the change had begun to write over says so, check reports it,
// a writer is refused, and the repair gives the table back under its own name with every row and leaves
// none of the change's own tables behind. So too after a power cut at each moment that kept all the writes
// not yet flushed but one, or none of them: the file alone then says that it is sound only where it is
// the file before the group or after it. A small table shows it: every write of the group is one of the
// steps (the new table, its rows, the renames, the drop) or of their journal.
TEST(KbtoolAlter, AChangeGroupCutBeforeAnyOfItsWritesIsRolledBackOrReportedAndRepairedWhole) {
  TempDir dir;
  const std::string folder = dir.File("disk");
  std::filesystem::create_directory(folder);
  const std::string file = folder + "/kb.qzr";
  MakeSmall(dir, file);
  std::filesystem::remove(file + "-journal"); // the spent one: the change below begins without one
  const std::vector<uint8_t> before = qzrtest::ReadAll(file);
  const std::vector<std::string> original = RowsOf(file, "G").Lines();
  const std::vector<std::string> tables = Tables(file);
  qzrtest::TDiskModel disk(folder);
  std::vector<qzr::TFileChange> log;
  qzr::SetFileChangeLogForTesting([&](const qzr::TFileChange& c) { log.push_back(c); });
  try {
    std::ostringstream out;
    qzr::RunSqlText(file, u"ALTER TABLE G ADD (C INTEGER)", u"", out);
  } catch (...) {
    qzr::SetFileChangeLogForTesting({});
    throw;
  }
  qzr::SetFileChangeLogForTesting({});
  const std::vector<uint8_t> after = qzrtest::ReadAll(file);
  const std::vector<std::string> altered = RowsOf(file, "G").Lines();
  ASSERT_NE(altered, original);
  size_t writes = 0;
  for (const qzr::TFileChange& c : log) writes += c.Kind == qzr::TFileChange::TKind::Write ? 1 : 0;
  ASSERT_GT(writes, 10u);

  const std::string cut = dir.File("cut");
  const std::string found = cut + "/kb.qzr";
  auto put = [&](const std::vector<uint8_t>& db, const std::vector<uint8_t>* journal) {
    std::filesystem::remove_all(cut);
    std::filesystem::create_directory(cut);
    qzrtest::WriteAll(found, db);
    if (journal) qzrtest::WriteAll(found + "-journal", *journal);
  };
  std::set<std::string> seen, alone;
  int marked = 0, rolledBack = 0, repaired = 0;
  // The file alone, its journal gone: one that says it is sound is the file before the group or after it;
  // any other says that a change was cut short, check reports it, a writer is refused, and the repair gives
  // the table back under its name with every row.
  auto withoutJournal = [&](const std::vector<uint8_t>& db) {
    if (!alone.insert(std::string(db.begin(), db.end())).second) return;
    put(db, nullptr);
    int status = -1;
    std::string out = Tool("check '" + found + "'", status);
    if (StateByte(db) != 1) {
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(Tables(found), tables);
      const std::vector<std::string> rows = RowsOf(found, "G").Lines();
      EXPECT_TRUE(rows == original || rows == altered);
      return;
    }
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(Has(out, "state byte says changes were being applied")) << out;
    // The tables the change left under its own names are told.
    const bool leftOver = Has(out, "is left over from a change of table G's definition that was cut short");
    out = Tool("sql '" + found + "' \"INSERT INTO G (A, B) VALUES (9, 90)\"", status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(Has(out, "20325")) << out;
    out = Tool("repair '" + found + "'", status);
    const std::string report = out;
    // What the change left under its own names is mended, and said, as check told it: the repair undid the
    // change. Where it left no table of its own names, nothing tells the cut change apart from any other,
    // and the repair says it kept what of it reached the file.
    EXPECT_EQ(leftOver, Has(report, "definition that was cut short")) << report;
    EXPECT_EQ(status, leftOver ? 0 : 1) << report;
    EXPECT_EQ(Has(report, "it changed a table's definition, and the repair put the table back"), leftOver) << report;
    EXPECT_EQ(Has(report, "the repaired file keeps what of it reached the file"), !leftOver) << report;
    out = Tool("check '" + found + "'", status);
    EXPECT_EQ(status, 0) << out << report;
    EXPECT_EQ(Tables(found), tables) << report;
    const std::vector<std::string> rows = RowsOf(found, "G").Lines();
    EXPECT_TRUE(rows == original || rows == altered) << report;
    ++repaired;
  };
  for (size_t k = 0; k <= log.size(); ++k) {
    if (k > 0) disk.Apply(log[k - 1]);
    const std::string moment = "cut before change " + std::to_string(k) + " of " + std::to_string(log.size());
    SCOPED_TRACE(moment);
    // A power cut here, the journal not found: the disk kept every write not yet flushed but one, or none.
    {
      SCOPED_TRACE("a power cut");
      const size_t pending = disk.PendingCount();
      for (size_t lost = 0; lost < pending; ++lost) {
        std::vector<bool> keep(pending, true);
        keep[lost] = false;
        withoutJournal(disk.AfterKeeping(keep).at("kb.qzr"));
      }
      withoutJournal(disk.After(qzrtest::TDiskModel::TLoss::All).at("kb.qzr"));
    }
    // Killed before the next write: everything written so far is in the files, nothing after it.
    if (k < log.size() && log[k].Kind != qzr::TFileChange::TKind::Write) continue;
    const std::map<std::string, std::vector<uint8_t>> files = disk.After(qzrtest::TDiskModel::TLoss::Nothing);
    if (!seen.insert(qzrtest::Fingerprint(files)).second) continue;
    const auto db = files.find("kb.qzr");
    ASSERT_NE(db, files.end());
    const auto journal = files.find("kb.qzr-journal");
    const bool cutShort = StateByte(db->second) == 1;
    marked += cutShort ? 1 : 0;
    SCOPED_TRACE("killed");
    // The journal beside the file: the group is rolled back, or had not begun, or had ended.
    if (journal != files.end()) {
      put(db->second, &journal->second);
      int status = -1;
      const std::string out = Tool("check '" + found + "'", status);
      EXPECT_EQ(status, 0) << out;
      const std::vector<std::string> rows = RowsOf(found, "G").Lines();
      if (cutShort) {
        ++rolledBack;
        EXPECT_TRUE(Has(out, "rolled back")) << out;
        EXPECT_EQ(rows, original);
      } else {
        EXPECT_TRUE(rows == original || rows == altered);
      }
      EXPECT_EQ(Tables(found), tables);
    }
    withoutJournal(db->second);
  }
  EXPECT_GT(marked, 3);
  EXPECT_GT(rolledBack, 3);
  EXPECT_GT(repaired, 3);
}

// A writer between two applies of its change group (its new table made and filled, the renames to come),
// and a check beside it in a process of its own: the header says that a change is being applied, and check
// tells that another process is making it, holding its journal, instead of calling the file damaged; the
// table reads whole. Killed there, the writer leaves its journal, and the next open rolls the group back.
TEST(KbtoolAlter, BesideAWriterBetweenTheAppliesOfItsGroupCheckTellsTheChangeInFlight) {
  TempDir dir;
  const std::string file = dir.File("kb.qzr");
  MakeSmall(dir, file);
  const std::vector<std::string> original = RowsOf(file, "G").Lines();
  const std::vector<std::string> tables = Tables(file);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(fds[0]);
    qzr::TVDBTable::MaintenanceStepHookForTesting = [&](qzr::TVDBTable::TMaintenanceStep step) {
      if (step != qzr::TVDBTable::msRename) return;
      (void)!write(fds[1], "r", 1);
      for (;;) pause();
    };
    try {
      std::ostringstream out;
      qzr::RunSqlText(file, u"ALTER TABLE G ADD (C INTEGER)", u"", out);
    } catch (...) {
    }
    _exit(0);
  }
  close(fds[1]);
  char said = 0;
  const bool paused = read(fds[0], &said, 1) == 1;
  close(fds[0]);
  if (paused) {
    EXPECT_EQ(StateByte(qzrtest::ReadAll(file)), 1);
    int status = -1;
    const std::string out = Tool("check '" + file + "'", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Has(out, "another process that has the file open is making it")) << out;
    EXPECT_EQ(RowsOf(file, "G").Lines(), original);
    // The viewer's open: a change in flight is no file to offer a repair of.
    qzr::TVDBAccessUnit access;
    qzr::THeadlessUIServices ui;
    qzr::TUIServicesScope scope{ui};
    qzr::TVDBDatabase db;
    db.MaxConnections = 1;
    db.ReadOnly = true;
    db.SetDatabaseName(u"viewer");
    db.SetDatabaseFileName(qzr::Utf8ToUtf16(file));
    int offered = 0;
    db.OnNeedRepair = [&](qzr::TComponent&, bool& doRepair) {
      ++offered;
      doRepair = false;
    };
    db.Open();
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(offered, 0);
    db.Close();
  }
  kill(writer, SIGKILL);
  int status = -1;
  waitpid(writer, &status, 0);
  ASSERT_TRUE(paused) << "the writer never came between two applies of its group";
  const std::string out = Tool("check '" + file + "'", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(Has(out, "rolled back")) << out;
  EXPECT_EQ(Tables(file), tables);
  EXPECT_EQ(RowsOf(file, "G").Lines(), original);
}

// A file that an earlier engine, or a writer sharing it multi-user, left with its header saying it is sound
// after a change of a table's definition was cut between its renames: the table's old data under OLD_, no
// table of the name. Check reports the table missing, and a repair gives the old data the table's name back
// with every row.
TEST(KbtoolAlter, ATableLeftUnderTheNameOfItsCutChangeInASoundFileGetsItsNameBack) {
  TempDir dir;
  const std::string file = dir.File("kb.qzr");
  MakeSmall(dir, file);
  const std::vector<std::string> original = RowsOf(file, "G").Lines();
  const std::string old = "OLD_G_{0F827A1B-094B-4805-B9CE-52414DD93B27}";
  int status = -1;
  std::string out = Tool("sql '" + file + "' \"ALTER TABLE G RENAME TO [" + old + "]\"", status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(StateByte(qzrtest::ReadAll(file)), 2);
  out = Tool("check '" + file + "'", status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(Has(out, "table " + old + " is left over from a change of table G's definition that was cut short; "
                       "table G is missing"))
      << out;
  out = Tool("repair '" + file + "'", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(Has(out, "Table G was found under " + old)) << out;
  EXPECT_TRUE(Has(out, "Table G: kept 2 of 2 rows, lost 0")) << out;
  out = Tool("check '" + file + "'", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(RowsOf(file, "G").Lines(), original);
  const std::vector<std::string> tables = Tables(file);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), old), 0);
}

} // namespace kbtool_alter_test
