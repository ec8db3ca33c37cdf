// One knowledge base reached by more than one name: a kbtool writer through a symbolic link or a hard link,
// killed while its commit writes pages, and the file opened again through its other name. The journal is
// found through every name and the change rolled back; where no name finds it (hard links in two folders,
// a journal deleted) the file keeps saying that a change was cut short, no writer writes over it, and only
// a repair mends it. And a file made before headers carried identities gets its own at its first change, so
// that the journal of that change is never applied to an older copy of the file put in its place.
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/VDBTable.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/file/VDBDiskEngineJournal.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "platform/ByteIO.h"
#include "platform/Files.h"
#include "platform/UIServices.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace qzr;
using qzrtest::ReadAll;
using qzrtest::TempDir;
using qzrtest::WriteAll;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace kbtool_journal_names_test {

namespace {

std::string Tool(const std::string& arguments, int& status) {
  return qzrtest::RunCommand("'" + std::string(QZR_KBTOOL) + "' " + arguments + " 2>&1", status);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A knowledge base of notes named prefix and their number, built by kbtool.
void Build(const TempDir& dir, const std::string& file, const std::string& prefix, int notes = 300) {
  const std::string description = dir.File(prefix + ".txt");
  std::ofstream out(description);
  out << "container 1 Top\n";
  for (int i = 2; i <= notes; ++i) out << "  note " << i << " " << prefix << " " << i << " = text of note " << i << "\n";
  out.close();
  int status = -1;
  const std::string said = Tool("build '" + file + "' --from '" + description + "'", status);
  ASSERT_EQ(status, 0) << said;
}

uint8_t StateByte(const std::string& file) {
  const std::vector<unsigned char> b = ReadAll(file);
  return b.size() > 42 ? b[42] : 0;
}

// Notes renamed by the killed writer, as a reader through name counts them; -1 when it could not read.
int Renamed(const std::string& name) {
  int status = -1;
  const std::string out = Tool("sql '" + name + "' \"SELECT COUNT(*) FROM NODE WHERE NAME='Renamed'\"", status);
  if (status != 0) return -1;
  const size_t line = out.rfind('\n', out.size() - 2);
  return std::atoi(out.c_str() + (line == std::string::npos ? 0 : line + 1));
}

std::vector<std::string> JournalsIn(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().ends_with("-journal")) found.push_back(e.path().string());
  return found;
}

// A kbtool writer renaming every note through name, killed inside its commit (the header read through the
// file's own path, real).
bool KillInsideCommit(const std::string& name, const std::string& real) {
  return qzrtest::KillKbtoolInsideCommit({"sql", name, "UPDATE NODE SET NAME='Renamed' WHERE ID>1"}, real);
}

} // namespace

// A writer killed inside its commit through one name of the file; every other name finds its journal: a
// reader through it rolls the change back, so no renamed note is left, a writer through it commits on a
// sound file, and no journal stays behind.
TEST(KbtoolJournalNames, AWriterKilledInItsCommitIsRolledBackThroughEveryOtherNameOfTheFile) {
  struct TCase {
    const char* Name;
    bool Hard;          // a hard link, else a symbolic one
    bool WriterThroughLink;
  };
  const TCase cases[] = {
      {"a symbolic link, the writer through the link", false, true},
      {"a symbolic link, the writer through the file", false, false},
      {"a hard link in the same folder", true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string file = dir.File("kb.qzr"), link = dir.File("link.qzr");
    Build(dir, file, "Note");
    if (c.Hard)
      std::filesystem::create_hard_link(file, link);
    else
      std::filesystem::create_symlink(file, link);
    const std::string writer = c.WriterThroughLink ? link : file, other = c.WriterThroughLink ? file : link;
    ASSERT_TRUE(KillInsideCommit(writer, file)) << "the writer always finished before it was caught";
    ASSERT_EQ(StateByte(file), VDB_STATE_APPLYING);
    ASSERT_EQ(JournalsIn(dir.Path()).size(), 1u);

    int status = -1;
    std::string out = Tool("check '" + other + "'", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Has(out, "rolled back")) << out;
    EXPECT_TRUE(Has(out, "Clean")) << out;
    EXPECT_EQ(Renamed(other), 0);
    out = Tool("sql '" + other + "' \"UPDATE NODE SET NAME='Again' WHERE ID=2\"", status);
    EXPECT_EQ(status, 0) << out;
    out = Tool("check '" + writer + "'", status);
    EXPECT_TRUE(Has(out, "Clean")) << out;
    EXPECT_EQ(JournalsIn(dir.Path()), std::vector<std::string>{});
  }
}

// Where no name of the file leads to the journal of the change cut short (hard links in two folders, or the
// journal deleted), the header's state byte still says so: a writer is refused and told of the repair,
// check keeps reporting it, a second writer changes nothing, the viewer's read-only open is told the file
// is damaged and reads it, and a writer that declines the repair it is offered reads it too. Then the file
// is mended: through the name that finds the journal, or by kbtool repair.
TEST(KbtoolJournalNames, AChangeCutShortThatNoJournalUndoesIsNeverCommittedOver) {
  struct TCase {
    const char* Name;
    bool OtherFolder; // the second name is a hard link in another folder, else the journal is deleted
  };
  const TCase cases[] = {{"a hard link in another folder", true}, {"the journal deleted", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "a");
    std::filesystem::create_directory(dir.Path() / "b");
    const std::string file = dir.File("a/kb.qzr"), other = c.OtherFolder ? dir.File("b/kb.qzr") : file;
    Build(dir, file, "Note");
    if (c.OtherFolder) std::filesystem::create_hard_link(file, other);
    ASSERT_TRUE(KillInsideCommit(file, file)) << "the writer always finished before it was caught";
    ASSERT_EQ(JournalsIn(dir.Path() / "a").size(), 1u);
    if (!c.OtherFolder) std::filesystem::remove(JournalsIn(dir.Path() / "a")[0]);
    const std::vector<unsigned char> cut = ReadAll(file);
    ASSERT_EQ(cut[42], VDB_STATE_APPLYING);

    int status = -1;
    for (int round = 0; round < 2; ++round) {
      std::string out = Tool("sql '" + other + "' \"UPDATE NODE SET NAME='Again' WHERE ID=2\"", status);
      EXPECT_NE(status, 0) << out;
      EXPECT_TRUE(Has(out, "kbtool repair")) << out;
      out = Tool("check '" + other + "'", status);
      EXPECT_NE(status, 0) << out;
      EXPECT_TRUE(Has(out, "state byte says changes were being applied")) << out;
    }
    EXPECT_EQ(ReadAll(file), cut);
    {
      TVDBAccessUnit access;
      THeadlessUIServices ui;
      TUIServicesScope scope(ui);
      for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "the viewer's open" : "a writer that declines the repair");
        TVDBDatabase db;
        db.SetDatabaseName(u"names");
        db.SetDatabaseFileName(Utf8ToUtf16(other));
        db.ReadOnly = readOnly;
        int asked = 0;
        db.OnNeedRepair = [&](TComponent&, bool& repair) {
          ++asked;
          repair = false;
        };
        db.Open();
        EXPECT_TRUE(db.Connected());
        EXPECT_TRUE(db.ReadOnly);
        EXPECT_EQ(asked, 1);
        db.Close();
      }
      EXPECT_TRUE(ui.Messages.empty());
      TVDBDatabase silent;
      silent.SetDatabaseName(u"silent");
      silent.SetDatabaseFileName(Utf8ToUtf16(other));
      silent.SilentMode = true;
      try {
        silent.Open();
        ADD_FAILURE() << "a silent writer opened the file";
      } catch (const EVDBException& e) {
        EXPECT_EQ(e.NativeError(), VDB_ERR_HALF_APPLIED);
      }
    }
    EXPECT_EQ(ReadAll(file), cut);

    std::string out = Tool((c.OtherFolder ? "check '" + file + "'" : "repair '" + other + "'"), status);
    EXPECT_EQ(status, 0) << out;
    out = Tool("sql '" + other + "' \"UPDATE NODE SET NAME='Again' WHERE ID=2\"", status);
    EXPECT_EQ(status, 0) << out;
    out = Tool("check '" + other + "'", status);
    EXPECT_TRUE(Has(out, "Clean")) << out;
    if (c.OtherFolder) {
      EXPECT_EQ(Renamed(other), 0);
    }
  }
}

// A file made before headers carried identities (zeros in bytes 44 to 67) is read as it is, without a byte
// written, and gets an identity of its own with its first change. A writer that died after that change left
// its spent journal; an older file of the same shape copied over it, without an identity, is not the file
// that journal names: nothing of the journal is applied to it.
TEST(KbtoolJournalNames, AnIdentityLessFileGetsOneAtItsFirstChangeAndNoOthersJournalIsAppliedToIt) {
  TempDir dir;
  const std::string file = dir.File("kb.qzr"), older = dir.File("older.qzr");
  Build(dir, file, "Alpha");
  Build(dir, older, "Bravo");
  for (const std::string& f : {file, older}) {
    std::vector<unsigned char> b = ReadAll(f);
    std::fill(b.begin() + VDB_JOURNAL_ID_OFFSET, b.begin() + VDB_FILE_ID_OFFSET + 8, 0);
    WriteAll(f, b);
  }
  const std::vector<unsigned char> olderBytes = ReadAll(older);
  ASSERT_TRUE(std::equal(olderBytes.begin(), olderBytes.begin() + 76, ReadAll(file).begin()))
      << "the two files differ in their headers";
  int status = -1;
  const std::string olderRows = Tool("rows '" + older + "' NODE", status);
  ASSERT_EQ(status, 0) << olderRows;
  std::string out = Tool("check '" + older + "'", status);
  EXPECT_TRUE(Has(out, "Clean")) << out;
  EXPECT_EQ(ReadAll(older), olderBytes) << "a read-only open wrote the file";

  // Seven notes renamed and committed; the writer dies before it closes the file, its journal kept.
  ASSERT_EQ(qzrtest::InChild([&] {
              // Never closed, never finalized: the process dies with the file open.
              new TVDBAccessUnit;
              auto* db = new TVDBDatabase;
              db->SetDatabaseName(u"writer");
              db->SetDatabaseFileName(Utf8ToUtf16(file));
              db->SilentMode = true;
              db->Open();
              TVDBTable t;
              t.SetDatabaseName(u"writer");
              t.SetTableName(u"NODE");
              t.Open();
              db->StartTransaction();
              t.First();
              for (int i = 0; i < 7; ++i, t.Next()) {
                t.Edit();
                t.FieldByName(u"NAME").SetAsString(u"Changed");
                t.Post();
              }
              db->Commit(true);
              return 'o';
            }),
            'o');
  ASSERT_EQ(JournalsIn(dir.Path()).size(), 1u);
  EXPECT_NE(GetU64(ReadAll(file), VDB_FILE_ID_OFFSET), 0u) << "the file got no identity";

  WriteAll(file, olderBytes);
  out = Tool("check '" + file + "'", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_FALSE(Has(out, "rolled back")) << out;
  EXPECT_TRUE(Has(out, "Clean")) << out;
  const std::string rows = Tool("rows '" + file + "' NODE", status);
  EXPECT_FALSE(Has(rows, "Alpha")) << "notes of the file the journal was written for came back";
  EXPECT_TRUE(rows == olderRows);
}

} // namespace kbtool_journal_names_test
