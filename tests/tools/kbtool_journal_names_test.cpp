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

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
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

// Flips a byte of the last record of a journal, whose records before it stay sound; answers the journal's
// bytes now, or nothing when it has no record before the last.
std::vector<unsigned char> DamageLastRecord(const std::string& name) {
  std::vector<unsigned char> journal = ReadAll(name);
  const uint32_t count = GetU32(journal, 20), pageSize = GetU32(journal, 16);
  if (count < 2) return {};
  journal.at(VDB_JOURNAL_HEADER_SIZE + (count - 1) * (pageSize + 8) + 100) ^= 0xFF;
  WriteAll(name, journal);
  return journal;
}

struct stat StatOf(const std::string& name) {
  struct stat st {};
  ::stat(name.c_str(), &st);
  return st;
}

// Folders a and b of dir, and kb.qzr built in a with a hard link to it in b, or beside it as kb2.qzr.
struct THardLinked {
  explicit THardLinked(bool twoFolders, bool link = true) {
    std::filesystem::create_directory(Dir.Path() / "a");
    std::filesystem::create_directory(Dir.Path() / "b");
    File = Dir.File("a/kb.qzr");
    Other = twoFolders ? Dir.File("b/kb.qzr") : Dir.File("a/kb2.qzr");
    Build(Dir, File, "Note");
    if (link) std::filesystem::create_hard_link(File, Other);
  }
  std::vector<std::string> Journals() const {
    std::vector<std::string> all = JournalsIn(Dir.Path() / "a"), b = JournalsIn(Dir.Path() / "b");
    all.insert(all.end(), b.begin(), b.end());
    return all;
  }
  TempDir Dir;
  std::string File, Other;
};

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

    // A listing reads the file as it stands and says what check says of it.
    std::string out = Tool("rows '" + other + "' NODE", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Has(out, "state byte says changes were being applied")) << out;
    // The repair that mends a file of one name keeps what of the change reached it, and says so.
    out = Tool((c.OtherFolder ? "check '" + file + "'" : "repair '" + other + "'"), status);
    if (c.OtherFolder) {
      EXPECT_EQ(status, 0) << out;
    } else {
      EXPECT_NE(status, 0) << out;
      EXPECT_TRUE(Has(out, "was cut short while its pages were written, and no journal undid it")) << out;
      EXPECT_TRUE(Has(out, "cannot be told without its journal")) << out;
    }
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

// Hard links of one knowledge base, in one folder and in two; a writer killed inside its commit through
// one name. build, sample and create through the other name put a new file under that name, and the old
// file, which lives on under the first name, keeps what it needs: a reader through its name finds it rolled
// back whole, nothing renamed, a sound file that check calls Clean, and no journal is left anywhere. The
// same when the second name was made after the kill, so that only the name replaced leads to the journal:
// the change is rolled back before the name leads elsewhere.
TEST(KbtoolJournalNames, ReplacingOneNameLeavesTheFileUnderItsOtherNameItsJournal) {
  enum class TLinks { OneFolder, TwoFolders, MadeAfterTheKill };
  for (const TLinks links : {TLinks::OneFolder, TLinks::TwoFolders, TLinks::MadeAfterTheKill}) {
    for (const std::string command : {"build", "sample", "create"}) {
      SCOPED_TRACE(command + (links == TLinks::OneFolder    ? ", hard links in one folder"
                              : links == TLinks::TwoFolders ? ", hard links in two folders"
                                                            : ", the hard link made after the kill"));
      THardLinked kb(links == TLinks::TwoFolders, links != TLinks::MadeAfterTheKill);
      ASSERT_TRUE(KillInsideCommit(kb.File, kb.File)) << "the writer always finished before it was caught";
      ASSERT_EQ(StateByte(kb.File), VDB_STATE_APPLYING);
      ASSERT_EQ(kb.Journals().size(), 1u);
      // Replaced: the name the writer went through, or the other one.
      std::string replaced = kb.Other, kept = kb.File;
      if (links == TLinks::MadeAfterTheKill) {
        std::filesystem::create_hard_link(kb.File, kb.Other);
        std::swap(replaced, kept);
      }

      std::string arguments = command + " '" + replaced + "'";
      if (command == "build") {
        std::ofstream(kb.Dir.File("fresh.txt")) << "container 1 Fresh\n  note 2 Fresh note = fresh text\n";
        arguments += " --from '" + kb.Dir.File("fresh.txt") + "'";
      }
      int status = -1;
      std::string out = Tool(arguments, status);
      ASSERT_EQ(status, 0) << out;
      EXPECT_NE(StatOf(kept).st_ino, StatOf(replaced).st_ino) << "the name does not lead to a new file";

      EXPECT_EQ(Renamed(kept), 0) << "the old file lost its journal, or it was not rolled back whole";
      out = Tool("check '" + kept + "'", status);
      EXPECT_EQ(status, 0) << out;
      EXPECT_TRUE(Has(out, "Clean")) << out;
      EXPECT_EQ(StateByte(kept), VDB_STATE_CONSISTENT);
      out = Tool("rows '" + kept + "' NODE", status);
      EXPECT_TRUE(Has(out, "Note 299")) << out;
      out = Tool("check '" + replaced + "'", status);
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(kb.Journals(), std::vector<std::string>{});
    }
  }
}

// A change cut short in a file of two names whose journal cannot be applied (a record of it damaged): the
// name is not replaced, since the file that lives on under the other name could not be rolled back first.
// The command says why and changes nothing: the names, the file's bytes and the journal are as they were.
TEST(KbtoolJournalNames, ReplacingOneNameIsRefusedWhileTheFileCannotBeRolledBackFirst) {
  THardLinked kb(false);
  ASSERT_TRUE(KillInsideCommit(kb.File, kb.File)) << "the writer always finished before it was caught";
  const std::vector<std::string> journals = kb.Journals();
  ASSERT_EQ(journals.size(), 1u);
  const std::vector<unsigned char> journal = DamageLastRecord(journals[0]);
  ASSERT_FALSE(journal.empty());
  const std::vector<unsigned char> cut = ReadAll(kb.File);
  for (const std::string command : {"sample", "create"}) {
    SCOPED_TRACE(command);
    int status = -1;
    const std::string out = Tool(command + " '" + kb.Other + "'", status);
    EXPECT_NE(status, 0) << out;
    EXPECT_TRUE(Has(out, "nothing was done")) << out;
    EXPECT_TRUE(Has(out, "has 2 names (hard links)")) << out;
    EXPECT_EQ(StatOf(kb.File).st_ino, StatOf(kb.Other).st_ino);
    EXPECT_EQ(ReadAll(kb.File), cut);
    EXPECT_EQ(ReadAll(journals[0]), journal);
  }
}

// Repair puts a new file in the place of one name: a file of several names (hard links, in one folder or
// two) is refused, with a non-zero status, saying why and what the header says of the change a writer
// through the other name was killed in; nothing is changed, both names lead to the same file with the same
// bytes, and the name whose folder holds the journal still rolls the change back. A file of one name whose
// journal of the cut change is damaged is repaired, and the repair says which change it kept half of and
// which tables that change touched, with a non-zero status.
TEST(KbtoolJournalNames, RepairSplitsNoFileAndTellsOfAChangeItCannotUndo) {
  for (const bool twoFolders : {false, true}) {
    SCOPED_TRACE(twoFolders ? "hard links in two folders" : "hard links in one folder");
    THardLinked kb(twoFolders);
    // The writer goes through the other name: in two folders no name beside the repaired one finds its journal.
    ASSERT_TRUE(KillInsideCommit(kb.Other, kb.File)) << "the writer always finished before it was caught";
    const std::vector<unsigned char> cut = ReadAll(kb.File);
    ASSERT_EQ(cut[42], VDB_STATE_APPLYING);
    const auto folderBefore = std::distance(std::filesystem::directory_iterator(kb.Dir.Path() / "a"), {});

    int status = -1;
    std::string out = Tool("repair '" + kb.File + "'", status);
    EXPECT_NE(status, 0) << out;
    EXPECT_TRUE(Has(out, "has 2 names (hard links)")) << out;
    EXPECT_TRUE(Has(out, "was cut short")) << out;
    EXPECT_TRUE(Has(out, "is as it was")) << out;
    EXPECT_FALSE(Has(out, "kept")) << out;
    EXPECT_EQ(ReadAll(kb.File), cut);
    EXPECT_EQ(StatOf(kb.File).st_ino, StatOf(kb.Other).st_ino) << "the repair split the names";
    EXPECT_EQ(StatOf(kb.File).st_nlink, 2u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kb.Dir.Path() / "a"), {}), folderBefore);

    out = Tool("check '" + kb.Other + "'", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Has(out, "rolled back")) << out;
    EXPECT_EQ(Renamed(kb.File), 0);
    EXPECT_EQ(Renamed(kb.Other), 0);
  }

  // One name, the journal of the change damaged in its last record: nothing rolls the change back.
  TempDir dir;
  const std::string file = dir.File("kb.qzr");
  Build(dir, file, "Note");
  ASSERT_TRUE(KillInsideCommit(file, file)) << "the writer always finished before it was caught";
  const std::vector<std::string> journals = JournalsIn(dir.Path());
  ASSERT_EQ(journals.size(), 1u);
  ASSERT_FALSE(DamageLastRecord(journals[0]).empty());
  int status = -1;
  std::string out = Tool("repair '" + file + "'", status);
  EXPECT_NE(status, 0) << out;
  EXPECT_TRUE(Has(out, "was cut short while its pages were written, and no journal undid it")) << out;
  EXPECT_TRUE(Has(out, "It touched the table NODE.")) << out;
  out = Tool("check '" + file + "'", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(Has(out, "Clean")) << out;
}

// Two files in one folder share an inode number, one mounted in from another file system (a file system of
// its own for the folder, and the other file bound into it). A writer of the mounted one, a file of two
// hard links, is killed inside its commit. A read-only check of the other file, which never names the same
// journal, says Clean and leaves that journal where it is, also under the name an older writer gave it (the
// inode number alone), as do a writer and a repair of it; the mounted file, opened by its own name, then
// rolls the change back whole.
TEST(KbtoolJournalNames, AJournalIsNeverTakenForThatOfAFileOfTheSameInodeNumberOnAnotherFileSystem) {
  TempDir dir;
  const std::string folder = dir.File("folder"), elsewhere = dir.File("elsewhere");
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(elsewhere);
  struct TMounts {
    std::vector<std::string> Points;
    ~TMounts() {
      for (auto p = Points.rbegin(); p != Points.rend(); ++p) ::umount2(p->c_str(), MNT_DETACH);
    }
  } mounts;
  for (const std::string& point : {folder, elsewhere}) {
    if (::mount("qzrtest", point.c_str(), "tmpfs", 0, "size=64m") != 0)
      GTEST_SKIP() << "no file system can be mounted here (" << std::strerror(errno)
                   << "): two files of one inode number in one folder cannot be made";
    mounts.Points.push_back(point);
  }
  const std::string a = folder + "/a.qzr", b = folder + "/b.qzr", real = elsewhere + "/b.qzr";
  // Enough notes that the writer, on a file system that syncs nothing, is caught inside its commit.
  Build(dir, real, "Bravo", 3000);
  std::filesystem::create_hard_link(real, elsewhere + "/b2.qzr");
  Build(dir, dir.File("a.qzr"), "Alpha");
  // a.qzr takes the inode number that b.qzr has on its own file system.
  const ino_t inode = StatOf(real).st_ino;
  for (int i = 0;; ++i) {
    const std::string filler = folder + "/filler" + std::to_string(i);
    WriteAll(filler, {});
    const ino_t given = StatOf(filler).st_ino;
    if (given == inode) {
      std::filesystem::rename(filler, a);
      break;
    }
    std::filesystem::remove(filler);
    if (given > inode || i > 1000) GTEST_SKIP() << "the folder's file system gives no file inode " << inode;
  }
  WriteAll(a, ReadAll(dir.File("a.qzr")));
  WriteAll(b, {});
  ASSERT_EQ(::mount(real.c_str(), b.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  mounts.Points.push_back(b);
  // a.qzr has two names too, so that its writers name their journals by its inode.
  std::filesystem::create_hard_link(a, folder + "/a2.qzr");
  ASSERT_EQ(StatOf(a).st_ino, StatOf(b).st_ino);
  ASSERT_NE(StatOf(a).st_dev, StatOf(b).st_dev);

  for (const bool olderName : {false, true}) {
    SCOPED_TRACE(olderName ? "the journal under the inode number alone" : "the journal as the writer named it");
    ASSERT_TRUE(KillInsideCommit(b, b)) << "the writer always finished before it was caught";
    std::vector<std::string> journals = JournalsIn(folder);
    ASSERT_EQ(journals.size(), 1u);
    if (olderName) {
      const std::string older = folder + "/inode-" + std::to_string(inode) + ".qzr-journal";
      std::filesystem::rename(journals[0], older);
      journals = {older};
    }
    const std::vector<unsigned char> aBytes = ReadAll(a), journal = ReadAll(journals[0]);
    int status = -1;
    std::string out = Tool("check '" + a + "'", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Has(out, "Clean")) << out;
    EXPECT_FALSE(Has(out, "journal")) << out;
    EXPECT_EQ(ReadAll(a), aBytes);
    ASSERT_TRUE(std::filesystem::exists(journals[0])) << "the check of a.qzr removed b.qzr's journal";
    EXPECT_EQ(ReadAll(journals[0]), journal);
    EXPECT_EQ(StateByte(b), VDB_STATE_APPLYING);
    // A writer of a.qzr journals its change under a name of its own, and leaves b.qzr's journal as it was.
    out = Tool("sql '" + a + "' \"UPDATE NODE SET NAME='Other' WHERE ID=2\"", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(ReadAll(journals[0]), journal) << "a writer of a.qzr took b.qzr's journal for its own";
    if (olderName) {
      // Nor does a repair of a.qzr, once it has one name, take the journal with the original it keeps.
      std::filesystem::remove(folder + "/a2.qzr");
      out = Tool("repair '" + a + "'", status);
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(ReadAll(journals[0]), journal) << "the repair of a.qzr took b.qzr's journal with it\n" << out;
    }

    out = Tool("check '" + b + "'", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Has(out, "rolled back")) << out;
    EXPECT_EQ(Renamed(b), 0);
    EXPECT_EQ(JournalsIn(folder), std::vector<std::string>{});
  }
}

// The engine's repair, whoever calls it, puts no copy in the place of one name of a file of several: it
// says why and leaves the file and its names as they were.
TEST(KbtoolJournalNames, TheEnginesRepairRefusesAFileOfSeveralNames) {
  THardLinked kb(true);
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  TVDBAccessUnit access;
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  TVDBDatabase db;
  db.SetDatabaseName(u"links");
  db.SetDatabaseFileName(Utf8ToUtf16(kb.File));
  db.SilentMode = true;
  db.RepairMendsDamage = true;
  UnicodeString error;
  db.RepairDatabase(error);
  EXPECT_TRUE(Has(Utf16ToUtf8(error), "has 2 names (hard links)")) << Utf16ToUtf8(error);
  EXPECT_EQ(ReadAll(kb.File), bytes);
  EXPECT_EQ(StatOf(kb.File).st_ino, StatOf(kb.Other).st_ino);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kb.Dir.Path() / "a"), {}), 1);
}

// A journal under the inode's name with another file system number (the number the file system had on the
// boot its writer ran in) is found by an open that the header tells of a change, and applied as it names
// that change; a file of such a name that names no change of the file is neither touched nor reported.
TEST(KbtoolJournalNames, AJournalNamedOnAnotherBootIsFoundAndNoOtherIsTouched) {
  THardLinked kb(false);
  ASSERT_TRUE(KillInsideCommit(kb.File, kb.File)) << "the writer always finished before it was caught";
  const std::vector<std::string> journals = kb.Journals();
  ASSERT_EQ(journals.size(), 1u);
  const std::string inode = kb.Dir.File("a/inode-" + std::to_string(StatOf(kb.File).st_ino));
  ASSERT_TRUE(journals[0].starts_with(inode + "-dev-")) << journals[0];
  std::filesystem::rename(journals[0], inode + "-dev-1.qzr-journal");
  const std::string other = inode + "-dev-2.qzr-journal";
  WriteAll(other, std::vector<unsigned char>(500, 0x41));

  int status = -1;
  const std::string out = Tool("check '" + kb.Other + "'", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(Has(out, "rolled back")) << out;
  EXPECT_FALSE(Has(out, "dev-2")) << out;
  EXPECT_EQ(Renamed(kb.File), 0);
  EXPECT_EQ(kb.Journals(), std::vector<std::string>{other});
  EXPECT_EQ(ReadAll(other), std::vector<unsigned char>(500, 0x41));
}

} // namespace kbtool_journal_names_test
