// The table component's maintenance operations on a database file: refusals inside a transaction, renames,
// indexes, copies into the same file, another file and MEMORY, restructures that keep every row, the wait
// dialog and the events, and failures injected at every step of a copy, an import, a restructure and SQL's
// ALTER TABLE ... ADD, after which one table under the starting name holds every row, a copy's source and
// the table a copy or an import would replace are untouched, the file checks clean and its header is
// consistent; and a restructure cut short by a crash at each step, which the next open undoes whole.
#include "engine/access/VDBTable.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBQuery.h"
#include "engine/storage/engine/VDBDiskEngineCheck.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/Files.h"
#include "tests/engine/access/DataSetTestSupport.h"
#include "tests/engine/access/NodeTable.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <unistd.h>

using namespace qzr;
using namespace qzrtest;

namespace {

constexpr int kRows = 40;

class Maintenance : public ::testing::Test {
protected:
  void SetUp() override {
    Path = Utf8ToUtf16(Dir.File("kb.qzr"));
    MakeFile(Path);
    Db = std::make_unique<TVDBDatabase>();
    Db->SetDatabaseName(u"kb");
    Db->SetDatabaseFileName(Path);
    Db->SetKeepConnection(true);
    Db->Open();
    MakeNodeTable(*Db->EngineSession(), u"NODE");
    TVDBTable t;
    Bind(t);
    t.Open();
    for (int id = 1; id <= kRows; ++id) {
      t.Append();
      t.FieldByName(u"ID").SetAsInteger(id);
      t.FieldByName(u"ParentID").SetAsInteger(id % 7);
      t.FieldByName(u"Name").SetAsString(u"node " + IntToStr(id));
      t.Post();
    }
    t.Close();
    Original = Rows(u"NODE");
  }
  void TearDown() override {
    TVDBStringList names;
    TVDBTable t;
    t.SetDatabaseName(u"MEMORY");
    for (const char16_t* n : {u"NODE", u"COPY"}) {
      t.SetTableName(n);
      try {
        if (t.Exists()) t.DeleteTable();
      } catch (...) {
      }
    }
    Db.reset();
  }
  static void MakeFile(const UnicodeString& path) {
    TVDBDatabase creator;
    creator.SetDatabaseName(u"creator");
    creator.SetDatabaseFileName(path);
    creator.CreateDatabase();
  }
  void Bind(TVDBTable& t, const UnicodeString& name = u"NODE") {
    t.SetDatabaseName(u"kb");
    t.SetTableName(name);
  }
  std::vector<std::string> Rows(const UnicodeString& name, const UnicodeString& database = u"kb") {
    TVDBTable t;
    t.SetDatabaseName(database);
    t.SetTableName(name);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (int32_t i = 0; i < t.FieldCount(); ++i) row += (i ? "|" : "") + Utf16ToUtf8(t.Fields(i).AsString());
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<UnicodeString> Tables() {
    TVDBStringList names;
    Db->EngineSession()->GetTableNames(names);
    std::vector<UnicodeString> v(names.begin(), names.end());
    std::sort(v.begin(), v.end());
    return v;
  }
  // What the file's consistency check finds: nothing damaged, unreachable or leaked.
  std::string CheckFindings() {
    std::string found;
    for (const TVDBCheckFinding& f : CheckDiskDatabase(*Db->EngineSession()).Findings) found += f.Text + "\n";
    return found;
  }
  // The header's state byte as the file holds it now.
  int StateByte() const { return ReadAll(Utf16ToUtf8(Path)).at(42); }
  // After a failure: the starting table once (its rows those of rows, prefix-compared when a restructure may
  // have widened them), the check clean, the header consistent; tables a failed drop left under generated
  // names are dropped for the next case.
  void ExpectOneTable(const UnicodeString& name, const std::vector<std::string>& rows, const UnicodeString& database = u"kb") {
    std::vector<UnicodeString> tables = Tables();
    ASSERT_EQ(std::count(tables.begin(), tables.end(), name), 1);
    std::vector<std::string> now = Rows(name, database);
    ASSERT_EQ(now.size(), rows.size());
    for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i].substr(0, rows[i].size()), rows[i]);
    EXPECT_EQ(CheckFindings(), "");
    EXPECT_EQ(StateByte(), 2);
    for (const UnicodeString& other : tables)
      if (other != u"NODE" && other != u"COPY") {
        TVDBTable old;
        Bind(old, other);
        old.DeleteTable();
      }
  }
  // Failing steps of an operation that replaces a table: each one, the renames and drops at each occurrence.
  struct TStepCase {
    TVDBTable::TMaintenanceStep Step;
    int Occurrence;
  };
  static std::vector<TStepCase> ReplacingSteps() {
    using S = TVDBTable::TMaintenanceStep;
    return {{S::msCreate, 1}, {S::msCopy, 1}, {S::msRename, 1}, {S::msRename, 2}, {S::msDrop, 1}};
  }
  // A hook that raises the n-th time (from 1) the step is reached.
  static std::function<void(TVDBTable::TMaintenanceStep)> FailAt(TVDBTable::TMaintenanceStep step, int n) {
    auto count = std::make_shared<int>(0);
    return [=](TVDBTable::TMaintenanceStep s) {
      if (s == step && ++*count == n) throw EVDBException::CreateNative(99999, u"injected");
    };
  }

  TempDir Dir;
  UnicodeString Path;
  std::unique_ptr<TVDBDatabase> Db;
  std::vector<std::string> Original;
};

TEST_F(Maintenance, StructureChangesAreRefusedInsideATransaction) {
  Db->StartTransaction();
  TVDBTable t;
  Bind(t);
  struct Case {
    const char* What;
    std::function<void()> Call;
    int32_t Code;
    const char16_t* Operation;
  } cases[] = {
      {"DeleteTable", [&] { t.DeleteTable(); }, 20183, u"DeleteTable"},
      {"RenameTable", [&] { t.RenameTable(u"X"); }, 20181, u"RenameTable"},
      {"AddIndex", [&] { t.AddIndex(u"byName", u"Name", 0); }, 20175, u"AddIndex"},
      {"DeleteIndex", [&] { t.DeleteIndex(u"ByParentID"); }, 20177, u"DeleteIndex"},
      {"RenameField", [&] { t.RenameField(u"Name", u"Title"); }, 20179, u"RenameField"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      c.Call();
      ADD_FAILURE() << "no error";
    } catch (const EVDBException& e) {
      EXPECT_EQ(e.NativeError(), c.Code);
      EXPECT_NE(e.Message().find(UnicodeString(u"Cannot perform '") + c.Operation +
                                 u"' operation on a database in transaction"),
                UnicodeString::npos);
    }
    EXPECT_FALSE(t.Active());
  }
  Db->Rollback();
  EXPECT_EQ(Tables(), std::vector<UnicodeString>{u"NODE"});
  EXPECT_EQ(Rows(u"NODE"), Original);
  TVDBTable check;
  Bind(check);
  check.Open();
  EXPECT_NE(check.FindField(u"Name"), nullptr);
  EXPECT_EQ(check.IndexDefs().Count(), 2);
}

TEST_F(Maintenance, RenamesIndexesAndEmptying) {
  TVDBTable t;
  Bind(t);
  t.RenameTable(u"NODE2");
  EXPECT_EQ(t.TableName(), u"NODE2");
  EXPECT_EQ(Tables(), std::vector<UnicodeString>{u"NODE2"});
  t.RenameField(u"Name", u"Title");
  EXPECT_FALSE(t.Active());
  t.AddIndex(u"byTitle", u"Title", ixUnique, u"Title", u"Title");
  t.DeleteIndex(u"ByParentID");
  t.Open();
  ASSERT_NE(t.FindField(u"Title"), nullptr);
  EXPECT_EQ(t.FindField(u"Name"), nullptr);
  EXPECT_EQ(t.IndexDefs().Count(), 2);
  EXPECT_NE(t.IndexDefs().FindIndex(u"byTitle"), nullptr);
  EXPECT_EQ(t.IndexDefs().FindIndex(u"ByParentID"), nullptr);
  t.SetIndexName(u"byTitle");
  t.First();
  EXPECT_EQ(t.FieldByName(u"Title").AsString(), u"node 9") << "descending on the title";
  EXPECT_EQ(t.RecordCount(), kRows);
  t.Close();
  EXPECT_EQ(NativeCode([&] { t.AddIndex(u"", u"Title", 0); }), 20046);
  EXPECT_EQ(NativeCode([&] { t.AddIndex(u"x", u"", 0); }), 20047);
  EXPECT_EQ(NativeCode([&] { t.AddIndex(u"byTitle", u"Title", 0); }), 20022);
  t.EmptyTable();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
}

TEST_F(Maintenance, SetRepairModeOpensTheTableOnceAndLeavesTheFlagOff) {
  TVDBTable t;
  Bind(t);
  t.SetRepairMode();
  EXPECT_FALSE(t.RepairMode);
  EXPECT_FALSE(t.Active());
  t.SetTableName(u"MISSING");
  EXPECT_ANY_THROW(t.SetRepairMode());
  EXPECT_FALSE(t.RepairMode);
}

TEST_F(Maintenance, CopyTableIntoTheSameFileAnotherFileAndMemory) {
  const UnicodeString other = Utf8ToUtf16(Dir.File("other.qzr"));
  MakeFile(other);
  TVDBTable t;
  Bind(t);
  struct Case {
    const char* What;
    UnicodeString File;
    bool Indexes;
    UnicodeString ReadDatabase;
  } cases[] = {{"same file", u"", true, u"kb"}, {"memory", u"MEMORY", false, u"MEMORY"}, {"other file", other, true, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    UnicodeString errors;
    bool go = true;
    EXPECT_TRUE(t.CopyTable(u"COPY", errors, go, c.File, u"", false, false, c.Indexes));
    EXPECT_EQ(errors, u"");
    EXPECT_FALSE(t.Active());
    if (c.ReadDatabase.empty()) {
      TVDBDatabase odb;
      odb.SetDatabaseName(u"odb");
      odb.SetDatabaseFileName(other);
      odb.Open();
      EXPECT_EQ(Rows(u"COPY", u"odb"), Original);
      TVDBTable ct;
      ct.SetDatabaseName(u"odb");
      ct.SetTableName(u"COPY");
      ct.Open();
      EXPECT_EQ(ct.IndexDefs().Count(), 2);
    } else {
      EXPECT_EQ(Rows(u"COPY", c.ReadDatabase), Original);
      TVDBTable ct;
      ct.SetDatabaseName(c.ReadDatabase);
      ct.SetTableName(u"COPY");
      ct.Open();
      EXPECT_EQ(ct.IndexDefs().Count(), c.Indexes ? 2 : 0);
    }
  }
  EXPECT_EQ(Rows(u"NODE"), Original);
}

TEST_F(Maintenance, CopyTableOntoAnExistingOrItsOwnTable) {
  TVDBTable t;
  Bind(t);
  UnicodeString errors;
  bool go = true;
  ASSERT_TRUE(t.CopyTable(u"COPY", errors, go));
  // Onto an existing table: refused, appended when tolerant, replaced with Overwrite.
  EXPECT_EQ(NativeCode([&] { t.CopyTable(u"COPY", errors, go); }), 30448);
  errors.clear();
  EXPECT_FALSE(t.CopyTable(u"COPY", errors, go, u"", u"", true));
  EXPECT_NE(errors.find(u"Table '" + Path + u".COPY' already exists"), UnicodeString::npos) << Utf16ToUtf8(errors);
  errors.clear();
  EXPECT_TRUE(t.CopyTable(u"COPY", errors, go, u"", u"", false, true));
  EXPECT_EQ(Rows(u"COPY"), Original) << "overwritten, not doubled";

  // Onto itself, whatever names the file: the path, another spelling of it, a link to it.
  const std::string link = Dir.File("link.qzr");
  std::filesystem::create_symlink(Utf16ToUtf8(Path), link);
  const UnicodeString spellings[] = {u"", Path, Utf8ToUtf16(Dir.File(".")) + u"/kb.qzr", Utf8ToUtf16(link)};
  for (const UnicodeString& file : spellings) {
    SCOPED_TRACE(Utf16ToUtf8(file));
    for (const char16_t* name : {u"NODE", u"node"}) {
      EXPECT_EQ(NativeCode([&] { t.CopyTable(name, errors, go, file, u"", false, true); }), 30447);
      errors.clear();
      EXPECT_FALSE(t.CopyTable(name, errors, go, file, u"", true, true));
      EXPECT_NE(errors.find(u"into it self"), UnicodeString::npos);
      EXPECT_EQ(Rows(u"NODE"), Original);
    }
  }
  // A memory table onto itself in MEMORY.
  ASSERT_TRUE(t.CopyTable(u"NODE", errors, go, u"MEMORY"));
  TVDBTable m;
  m.SetDatabaseName(u"MEMORY");
  m.SetTableName(u"NODE");
  EXPECT_EQ(NativeCode([&] { m.CopyTable(u"NODE", errors, go, u"MEMORY", u"", false, true); }), 30447);
  EXPECT_EQ(Rows(u"NODE", u"MEMORY"), Original);
}

TEST_F(Maintenance, CopyAnswersFalseWhenRowsWereLeftBehind) {
  // A progress handler that stops the copy after the first rows.
  TVDBTable t;
  Bind(t);
  t.OnCopyProgress = [](TComponent&, int percent, bool& go) { go = percent < 10; };
  UnicodeString errors;
  bool go = true;
  EXPECT_FALSE(t.CopyTable(u"COPY", errors, go));
  EXPECT_NE(errors.find(u"Terminated by User."), UnicodeString::npos);
  EXPECT_LT(Rows(u"COPY").size(), Original.size());
}

TEST_F(Maintenance, ProgressGoesToTheHandlersElseTheWaitDialog) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  TVDBTable t;
  Bind(t);
  UnicodeString errors;
  bool go = true;
  ASSERT_TRUE(t.CopyTable(u"COPY", errors, go));
  ASSERT_EQ(ui.WaitDialogs.size(), 1u);
  EXPECT_EQ(ui.WaitDialogs[0]->Messages, std::vector<UnicodeString>{u"Copy Table..."});
  EXPECT_EQ(ui.WaitDialogs[0]->Progress.back(), 100);
  EXPECT_TRUE(ui.WaitDialogs[0]->Finished);

  // A Before handler and no progress handler: nothing on the screen.
  std::vector<std::string> events;
  t.BeforeCopy = [&](TDataSet&) { events.push_back("before"); };
  t.AfterCopy = [&](TDataSet&) { events.push_back("after"); };
  ASSERT_TRUE(t.CopyTable(u"COPY", errors, go, u"", u"", false, true));
  EXPECT_EQ(ui.WaitDialogs.size(), 1u);
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));

  std::vector<int> percents;
  t.OnRestructureProgress = [&](TComponent&, int p, bool&) { percents.push_back(p); };
  t.Open();
  t.Close();
  ASSERT_TRUE(t.RestructureTable(errors));
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 99);
  // No Before handler: the dialog comes, but the progress goes to the handler.
  ASSERT_EQ(ui.WaitDialogs.size(), 2u);
  EXPECT_EQ(ui.WaitDialogs[1]->Messages, std::vector<UnicodeString>{u"Restructure Table..."});
  EXPECT_TRUE(ui.WaitDialogs[1]->Progress.empty() || ui.WaitDialogs[1]->Progress.back() == 0);
  EXPECT_TRUE(ui.WaitDialogs[1]->Finished);

  // Without handlers the dialog shows the progress; a silent database shows none.
  t.OnRestructureProgress = nullptr;
  ASSERT_TRUE(t.RestructureTable(errors));
  ASSERT_EQ(ui.WaitDialogs.size(), 3u);
  EXPECT_EQ(ui.WaitDialogs[2]->Progress.back(), 99);
  Db->SilentMode = true;
  ASSERT_TRUE(t.RestructureTable(errors));
  EXPECT_EQ(ui.WaitDialogs.size(), 3u);
  EXPECT_EQ(Rows(u"NODE"), Original);
}

TEST_F(Maintenance, RestructureAddsDropsAndKeepsEveryRow) {
  TVDBTable t;
  Bind(t);
  t.Open();
  t.Close();
  t.AdvFieldDefsCopy.Delete(u"ParentID");
  TVDBAdvFieldDef& extra = t.AdvFieldDefsCopy.Add();
  extra.Name = u"Extra";
  extra.DataType = aftInteger;
  t.AdvIndexDefsCopy.Clear();
  TVDBAdvIndexDef& d = t.AdvIndexDefsCopy.Add();
  d.Name = u"ByID";
  d.Fields = u"ID";
  d.Options = ixPrimary | ixUnique;
  UnicodeString errors;
  ASSERT_TRUE(t.RestructureTable(errors)) << Utf16ToUtf8(errors);
  EXPECT_EQ(t.TableName(), u"NODE");
  EXPECT_EQ(Tables(), std::vector<UnicodeString>{u"NODE"});
  std::vector<std::string> expected;
  for (int id = 1; id <= kRows; ++id) expected.push_back(std::to_string(id) + "|node " + std::to_string(id) + "|");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Rows(u"NODE"), expected);
}

TEST_F(Maintenance, RestructureThatCannotCreateLeavesTheOldTable) {
  TVDBTable t;
  Bind(t);
  t.Open();
  t.Close();
  TVDBAdvFieldDef& bad = t.AdvFieldDefsCopy.Add();
  bad.Name = u"Bad";
  bad.DataType = aftString; // no size
  UnicodeString errors;
  EXPECT_FALSE(t.RestructureTable(errors));
  EXPECT_NE(errors.find(u"Error restructuring table. Cannot create table due to error:"), UnicodeString::npos);
  EXPECT_EQ(t.TableName(), u"NODE");
  EXPECT_EQ(Tables(), std::vector<UnicodeString>{u"NODE"});
  EXPECT_EQ(Rows(u"NODE"), Original);
}

TEST_F(Maintenance, FailuresAtEveryStepOfARestructureKeepOneCompleteTable) {
  using S = TVDBTable::TMaintenanceStep;
  for (S step : {S::msCreate, S::msCopy, S::msDrop, S::msRename}) {
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE("step " + std::to_string(int(step)) + " occurrence " + std::to_string(n));
      TVDBTable t;
      Bind(t);
      t.Open();
      t.Close();
      TVDBAdvFieldDef& extra = t.AdvFieldDefsCopy.Add();
      extra.Name = u"Extra";
      extra.DataType = aftInteger;
      t.OnMaintenanceStep = FailAt(step, n);
      UnicodeString errors;
      try {
        t.RestructureTable(errors);
      } catch (const EVDBException& e) {
        EXPECT_EQ(e.NativeError(), 99999);
      }
      EXPECT_EQ(t.TableName(), u"NODE");
      std::vector<UnicodeString> tables = Tables();
      ASSERT_EQ(std::count(tables.begin(), tables.end(), UnicodeString(u"NODE")), 1);
      std::vector<std::string> rows = Rows(u"NODE");
      ASSERT_EQ(rows.size(), Original.size());
      for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].substr(0, Original[i].size()), Original[i]);
      EXPECT_EQ(CheckFindings(), "");
      // A drop of the old data that failed leaves it under its generated name; clear it for the next case.
      for (const UnicodeString& name : tables)
        if (name != u"NODE") {
          TVDBTable old;
          Bind(old, name);
          old.DeleteTable();
        }
      // Back to the starting shape.
      TVDBTable r;
      Bind(r);
      r.Open();
      r.Close();
      if (r.AdvFieldDefsCopy.FindDef(u"Extra")) {
        r.AdvFieldDefsCopy.Delete(u"Extra");
        ASSERT_TRUE(r.RestructureTable(errors));
      }
      EXPECT_EQ(Rows(u"NODE"), Original);
    }
  }
}

TEST_F(Maintenance, FailuresAtEveryStepOfACopyLeaveTheSourceUntouched) {
  using S = TVDBTable::TMaintenanceStep;
  TVDBTable t;
  Bind(t);
  UnicodeString errors;
  bool go = true;
  ASSERT_TRUE(t.CopyTable(u"COPY", errors, go));
  for (S step : {S::msCreate, S::msCopy, S::msDrop}) {
    SCOPED_TRACE(int(step));
    t.OnMaintenanceStep = FailAt(step, 1);
    bool answered = true;
    try {
      answered = t.CopyTable(u"COPY", errors, go, u"", u"", false, true);
    } catch (const EVDBException&) {
      answered = false;
    }
    EXPECT_FALSE(answered);
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(Rows(u"NODE"), Original);
    EXPECT_EQ(CheckFindings(), "");
    t.OnMaintenanceStep = nullptr;
  }
}

TEST_F(Maintenance, ATableThatCannotBeMadeDoesNotCostTheOneItWouldReplace) {
  // Creating a table over one of the same name replaces it; when the new one cannot be made (here the disk
  // has no room for its pages), the old one stays whole under its name and the file stays clean.
  TVDBTable t;
  Bind(t);
  t.Open();
  t.Close();
  t.AdvFieldDefs.Assign(t.AdvFieldDefsCopy);
  t.AdvIndexDefs.Assign(t.AdvIndexDefsCopy, false);
  TVDBAdvFieldDef& extra = t.AdvFieldDefs.Add();
  extra.Name = u"Extra";
  extra.DataType = aftInteger;
  SetDiskSpaceLimitForTesting(static_cast<int64_t>(std::filesystem::file_size(Utf16ToUtf8(Path))));
  EXPECT_THROW(t.CreateTable(), Exception);
  SetDiskSpaceLimitForTesting(-1);
  EXPECT_EQ(Tables(), std::vector<UnicodeString>{u"NODE"});
  EXPECT_EQ(Rows(u"NODE"), Original);
  EXPECT_EQ(CheckFindings(), "");
  // With room, the replacement stands and the old table is gone.
  t.CreateTable();
  EXPECT_EQ(Tables(), std::vector<UnicodeString>{u"NODE"});
  EXPECT_TRUE(Rows(u"NODE").empty());
  EXPECT_EQ(CheckFindings(), "");
}

TEST_F(Maintenance, FailuresAtEveryStepOfACopyOverATableKeepThatTable) {
  TVDBTable t;
  Bind(t);
  UnicodeString errors;
  bool go = true;
  ASSERT_TRUE(t.CopyTable(u"COPY", errors, go));
  {
    // The table to be replaced differs from the source by a row.
    TVDBTable c;
    Bind(c, u"COPY");
    c.Open();
    c.First();
    c.Delete();
    c.Close();
  }
  const std::vector<std::string> target = Rows(u"COPY");
  for (const TStepCase& c : ReplacingSteps()) {
    SCOPED_TRACE("step " + std::to_string(int(c.Step)) + " occurrence " + std::to_string(c.Occurrence));
    t.OnMaintenanceStep = FailAt(c.Step, c.Occurrence);
    bool answered = true;
    try {
      answered = t.CopyTable(u"COPY", errors, go, u"", u"", false, true);
    } catch (const EVDBException& e) {
      answered = false;
      EXPECT_NE(e.Message().find(u"injected"), UnicodeString::npos);
    }
    t.OnMaintenanceStep = nullptr;
    EXPECT_FALSE(answered);
    EXPECT_EQ(Rows(u"NODE"), Original);
    // A drop of the replaced table is the only step after the copy took the name.
    ExpectOneTable(u"COPY", c.Step == TVDBTable::msDrop ? Original : target);
    if (c.Step == TVDBTable::msDrop) {
      TVDBTable r;
      Bind(r, u"COPY");
      r.DeleteTable();
      ASSERT_TRUE(t.CopyTable(u"COPY", errors, go));
      r.Open();
      r.First();
      r.Delete();
      r.Close();
    }
  }
}

TEST_F(Maintenance, FailuresAtEveryStepOfAnImportKeepTheTableItWouldReplace) {
  TVDBTable t;
  Bind(t);
  UnicodeString errors;
  bool go = true;
  ASSERT_TRUE(t.CopyTable(u"NODE", errors, go, u"MEMORY"));
  TVDBTable source;
  source.SetDatabaseName(u"MEMORY");
  source.SetTableName(u"NODE");
  source.Open();
  for (const TStepCase& c : ReplacingSteps()) {
    SCOPED_TRACE("step " + std::to_string(int(c.Step)) + " occurrence " + std::to_string(c.Occurrence));
    TVDBTable target;
    Bind(target);
    target.OnMaintenanceStep = FailAt(c.Step, c.Occurrence);
    UnicodeString importErrors;
    bool answered = true;
    try {
      answered = target.ImportTable(source, importErrors);
    } catch (const EVDBException& e) {
      answered = false;
      EXPECT_NE(e.Message().find(u"injected"), UnicodeString::npos);
    }
    EXPECT_FALSE(answered);
    EXPECT_EQ(target.TableName(), u"NODE");
    ExpectOneTable(u"NODE", Original);
  }
  source.Close();
}

TEST_F(Maintenance, FailuresAtEveryStepOfAlterTableAddKeepOneCompleteTable) {
  SQLExpressionsInstall();
  for (const TStepCase& c : ReplacingSteps()) {
    SCOPED_TRACE("step " + std::to_string(int(c.Step)) + " occurrence " + std::to_string(c.Occurrence));
    TVDBTable::MaintenanceStepHookForTesting = FailAt(c.Step, c.Occurrence);
    TVDBQuery q;
    q.SetDatabaseName(u"kb");
    q.SetSQLText(u"ALTER TABLE NODE ADD (Extra INTEGER)");
    EXPECT_THROW(q.ExecSQL(), EVDBException);
    TVDBTable::MaintenanceStepHookForTesting = nullptr;
    ExpectOneTable(u"NODE", Original);
    // Back to the starting shape when the restructure stood.
    TVDBTable r;
    Bind(r);
    r.Open();
    r.Close();
    if (r.AdvFieldDefsCopy.FindDef(u"Extra")) {
      r.AdvFieldDefsCopy.Delete(u"Extra");
      UnicodeString errors;
      ASSERT_TRUE(r.RestructureTable(errors));
    }
    EXPECT_EQ(Rows(u"NODE"), Original);
  }
}

TEST_F(Maintenance, ACrashAnywhereInARestructureLeavesTheStartingTable) {
  // A writer killed at each step of a restructure (and half way through its rows): the next open rolls the
  // whole restructure back, whatever steps had been committed.
  using S = TVDBTable::TMaintenanceStep;
  struct TCrash {
    const char* Name;
    S Step;
    int Occurrence;
  };
  const TCrash crashes[] = {
      {"before the copy", S::msCopy, 1},    {"half way through the rows", S::msCopy, 0},
      {"before the first rename", S::msRename, 1}, {"between the renames", S::msRename, 2},
      {"before the drop", S::msDrop, 1},
  };
  for (const TCrash& crash : crashes) {
    SCOPED_TRACE(crash.Name);
    Db.reset();
    const char answer = InChild([&]() -> char {
      TVDBDatabase db;
      db.SetDatabaseName(u"kb");
      db.SetDatabaseFileName(Path);
      db.SetKeepConnection(true);
      db.Open();
      TVDBTable t;
      Bind(t);
      t.Open();
      t.Close();
      TVDBAdvFieldDef& extra = t.AdvFieldDefsCopy.Add();
      extra.Name = u"Extra";
      extra.DataType = aftInteger;
      auto count = std::make_shared<int>(0);
      t.OnMaintenanceStep = [&, count](TVDBTable::TMaintenanceStep s) {
        if (s == crash.Step && ++*count == crash.Occurrence) ::_exit(0);
      };
      if (crash.Occurrence == 0)
        t.OnRestructureProgress = [](TComponent&, int p, bool&) {
          if (p >= 50) ::_exit(0);
        };
      UnicodeString errors;
      t.RestructureTable(errors);
      return 'f';
    });
    ASSERT_EQ(answer, '?') << "the restructure ran to its end";
    ASSERT_TRUE(std::filesystem::exists(Utf16ToUtf8(Path) + "-journal"));
    Db = std::make_unique<TVDBDatabase>();
    Db->SetDatabaseName(u"kb");
    Db->SetDatabaseFileName(Path);
    Db->SetKeepConnection(true);
    Db->Open();
    EXPECT_FALSE(std::filesystem::exists(Utf16ToUtf8(Path) + "-journal"));
    EXPECT_EQ(Tables(), std::vector<UnicodeString>{u"NODE"});
    EXPECT_EQ(Rows(u"NODE"), Original);
    EXPECT_EQ(CheckFindings(), "");
    EXPECT_EQ(StateByte(), 2);
  }
}

} // namespace
