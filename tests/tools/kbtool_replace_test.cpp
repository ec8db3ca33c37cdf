// kbtool build and kbtool repair put a new file in the place of one that other processes use, each tool and
// each writer in a process of its own, on real files: a writer killed after a commit leaves its spent
// journal, which never reaches the file built in its place (nor does an open report it); a writer that holds
// the file between its commits keeps it, the build and the repair refusing with a message that says why and
// changing nothing; a build keeps the file's permissions and writes through a symbolic link to the file it
// names; and the next build clears a killed build's file whatever became of its process number.
#include "platform/FileChangeLog.h"
#include "tests/support/BatchSession.h"
#include "tests/support/LockHolder.h"
#include "tests/support/TestSupport.h"
#include "tools/KnowledgeBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using qzrtest::TBatchSession;
using qzrtest::TempDir;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace kbtool_replace_test {

namespace {

struct TRun {
  int Status = -1;
  std::string Output;
};

TRun Tool(const std::string& arguments) {
  TRun r;
  r.Output = qzrtest::RunCommand("'" + std::string(QZR_KBTOOL) + "' " + arguments, r.Status);
  return r;
}

void Describe(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Two trees of one shape: their files' headers are alike, byte for byte.
const char* const kFirst = "container 1 Top\n  note 2 Alpha = one\n  note 3 Beta = two\n";
const char* const kSameShape = "container 1 Top\n  note 2 Delta = one\n  note 3 Omega = two\n";
const char* const kOtherShape =
    "container 1 Top\n  note 2 Delta = one\n  note 3 Omega = two\n  note 4 Kappa = three\n  note 5 Sigma = four\n";

std::string Rows(const std::string& file) { return Tool("rows '" + file + "' NODE").Output; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The process's file-creation mask, which a new file with nothing to take its mode from gets.
mode_t Umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A writer's answer to one text: what it printed up to its ";;" line.
std::string Send(TBatchSession& writer, const std::string& sql) {
  writer.Send(sql + "\n;;\n");
  return writer.Answer();
}

// A writer of the file that commits one change and is killed: it leaves the journal of that change.
void KillAfterCommit(const std::string& file, const std::string& sql) {
  TBatchSession writer(20000);
  writer.Start(file);
  ASSERT_TRUE(Has(Send(writer, sql), "Rows affected: 1"));
  kill(writer.Pid(), SIGKILL);
  int status = 0;
  writer.Wait(status);
  ASSERT_TRUE(std::filesystem::exists(file + "-journal")) << "the killed writer left no journal";
}

// A folder with the descriptions first.txt (kFirst) and second.txt, and kb.qzr built from the first.
struct TBuilt {
  explicit TBuilt(const char* second = kOtherShape, const std::string& options = "") {
    Describe(Dir.File("first.txt"), kFirst);
    Describe(Dir.File("second.txt"), second);
    EXPECT_EQ(Tool("build '" + Kb + "' --from '" + Dir.File("first.txt") + "'" + options).Status, 0);
  }
  TempDir Dir;
  const std::string Kb = Dir.File("kb.qzr");
};

} // namespace

// A writer killed after its commit leaves the journal of that commit beside the file. A build of new
// contents under the name then takes the file's place; the first opens (rows, check) read the new file as
// built, byte for byte, and say nothing of a journal: whether the build removed the old file's journal, or a
// power cut kept it from the disk (it is put back here) and the journal, written for another file, stays
// beside the new one.
TEST(KbToolReplace, AKilledWritersJournalNeverReachesTheFileBuiltInItsPlace) {
  struct TCase {
    const char* Name;
    const char* Description;
  };
  for (const TCase& c : {TCase{"a tree of the same shape", kSameShape}, TCase{"a tree of another shape", kOtherShape}}) {
    SCOPED_TRACE(c.Name);
    TBuilt built(c.Description);
    const TempDir& dir = built.Dir;
    const std::string& kb = built.Kb;
    const std::string journal = kb + "-journal";
    ASSERT_NO_FATAL_FAILURE(KillAfterCommit(kb, "UPDATE NODE SET NAME = 'Gamma' WHERE ID = 2"));
    const auto spent = qzrtest::ReadAll(journal);
    for (const bool putBack : {false, true}) {
      SCOPED_TRACE(putBack ? "the old journal put back beside the new file" : "as the build leaves it");
      const TRun built = Tool("build '" + kb + "' --from '" + dir.File("second.txt") + "'");
      ASSERT_EQ(built.Status, 0) << built.Output;
      EXPECT_FALSE(std::filesystem::exists(journal)) << "the build left the old file's journal";
      if (putBack) qzrtest::WriteAll(journal, spent);
      const auto bytes = qzrtest::ReadAll(kb);
      const std::string rows = Rows(kb);
      EXPECT_TRUE(Has(rows, "Delta") && Has(rows, "Omega")) << rows;
      EXPECT_FALSE(Has(rows, "Alpha") || Has(rows, "Gamma") || Has(rows, "Beta")) << rows;
      EXPECT_EQ(qzrtest::ReadAll(kb), bytes) << "an open changed the new file";
      const TRun check = Tool("check '" + kb + "'");
      EXPECT_EQ(check.Status, 0) << check.Output;
      EXPECT_FALSE(Has(check.Output, "journal")) << check.Output;
      EXPECT_EQ(qzrtest::ReadAll(kb), bytes) << "check changed the new file";
    }
  }
}

// A writer holds the file between its commits (single-user, its spent journal kept). Every command that
// puts a new file in its place (build, repair, sample, create) refuses at once, saying only that another
// process writes the file (a repair says nothing of rows it would have kept), with a non-zero status, and
// changes nothing: the file's bytes and its neighbours are as they were, and the writer's commits before
// and after are all in the file the user has.
TEST(KbToolReplace, ReplacingCommandsRefuseAFileThatAnotherProcessWrites) {
  TBuilt built;
  const TempDir& dir = built.Dir;
  const std::string& kb = built.Kb;
  TBatchSession writer(20000);
  writer.Start(kb);
  ASSERT_TRUE(Has(Send(writer, "UPDATE NODE SET NAME = 'Before' WHERE ID = 2"), "Rows affected: 1"));
  const auto bytes = qzrtest::ReadAll(kb);
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.insert(e.path().filename().string());
  for (const std::string& command : {"build '" + kb + "' --from '" + dir.File("second.txt") + "'", "repair '" + kb + "'",
                                    "sample '" + kb + "'", "create '" + kb + "'", "create '" + kb + "' --connections 2"}) {
    SCOPED_TRACE(command);
    const auto began = std::chrono::steady_clock::now();
    const TRun refused = Tool(command);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_NE(refused.Status, 0) << refused.Output;
    EXPECT_TRUE(Has(refused.Output, "open for writing in another process")) << refused.Output;
    EXPECT_EQ(std::count(refused.Output.begin(), refused.Output.end(), '\n'), 1) << refused.Output;
    EXPECT_LT(seconds, 30.0) << "the refusal waited for the writer";
    EXPECT_EQ(qzrtest::ReadAll(kb), bytes);
    std::set<std::string> now;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) now.insert(e.path().filename().string());
    EXPECT_EQ(now, names);
  }
  ASSERT_TRUE(Has(Send(writer, "UPDATE NODE SET NAME = 'After' WHERE ID = 3"), "Rows affected: 1"));
  int status = -1;
  writer.Wait(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string rows = Rows(kb);
  EXPECT_TRUE(Has(rows, "Before") && Has(rows, "After")) << rows;
  EXPECT_EQ(Tool("check '" + kb + "'").Status, 0);
}

// A build over a file of mode 0600 leaves a file of mode 0600; a build through a symbolic link writes the
// file the link names (its mode kept too) and leaves the link a link.
TEST(KbToolReplace, ABuildKeepsTheFilesModeAndWritesThroughASymbolicLink) {
  TempDir dir;
  const std::string kb = dir.File("kb.qzr"), link = dir.File("link.qzr");
  Describe(dir.File("first.txt"), kFirst);
  Describe(dir.File("second.txt"), kOtherShape);
  ASSERT_EQ(Tool("build '" + kb + "' --from '" + dir.File("first.txt") + "'").Status, 0);
  ASSERT_EQ(::chmod(kb.c_str(), 0600), 0);
  ASSERT_EQ(Tool("build '" + kb + "' --from '" + dir.File("first.txt") + "'").Status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(kb.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::chmod(kb.c_str(), 0640), 0);
  std::filesystem::create_symlink("kb.qzr", link);
  const TRun built = Tool("build '" + link + "' --from '" + dir.File("second.txt") + "'");
  ASSERT_EQ(built.Status, 0) << built.Output;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(Has(Rows(kb), "Kappa"));
  ASSERT_EQ(::stat(kb.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
    EXPECT_EQ(e.path().filename().string().find(".building."), std::string::npos) << e.path();
}

// Every command that writes a new file, given a symbolic link, writes the file the link names and leaves
// the link a link: over a file there (keeping its mode), and where the link dangles, making the file it
// names. A repair through a link mends the file the link names and keeps the damaged original beside that
// file as a file of its own with its bytes and its mode, never as a link.
TEST(KbToolReplace, EveryCommandThatWritesAFileWritesTheFileALinkNames) {
  TempDir dir;
  Describe(dir.File("first.txt"), kFirst);
  std::filesystem::create_directory(dir.File("real"));
  const std::string link = dir.File("link.qzr");
  for (const std::string& command : {"build '" + link + "' --from '" + dir.File("first.txt") + "'", "sample '" + link + "'",
                                    "create '" + link + "'", "create '" + link + "' --connections 2"}) {
    for (const bool dangling : {true, false}) {
      SCOPED_TRACE(command + (dangling ? " through a dangling link" : " through a link"));
      const std::string file = dir.File("real/kb.qzr");
      std::filesystem::remove(file);
      std::filesystem::remove(link);
      if (!dangling) {
        ASSERT_EQ(Tool("build '" + file + "' --from '" + dir.File("first.txt") + "'").Status, 0);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
      }
      std::filesystem::create_symlink("real/kb.qzr", link);
      const TRun made = Tool(command);
      ASSERT_EQ(made.Status, 0) << made.Output;
      EXPECT_TRUE(std::filesystem::is_symlink(link));
      EXPECT_TRUE(std::filesystem::is_regular_file(file));
      EXPECT_EQ(Tool("info '" + file + "'").Status, 0);
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, dangling ? (0666u & ~Umask()) : 0640u);
    }
  }
  SCOPED_TRACE("repair");
  const std::string file = dir.File("real/kb.qzr");
  // Not closed correctly: the repair mends that, and keeps the original.
  ASSERT_EQ(Tool("build '" + file + "' --from '" + dir.File("first.txt") + "' --state 1").Status, 0);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  const auto damaged = qzrtest::ReadAll(file);
  const TRun repaired = Tool("repair '" + link + "'");
  ASSERT_EQ(repaired.Status, 0) << repaired.Output;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Tool("check '" + file + "'").Status, 0);
  EXPECT_NE(qzrtest::ReadAll(file), damaged);
  const std::string backup = file + ".bak";
  EXPECT_TRUE(Has(repaired.Output, "kept as '" + backup + "'")) << repaired.Output;
  ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(backup)));
  EXPECT_EQ(qzrtest::ReadAll(backup), damaged);
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link + ".bak")));
}

// Beside a knowledge base of mode 0600, every file that a writer or a command makes of its contents is its
// owner's alone from its first change on: a writer's journal (a killed writer's left so), a build's file
// under construction, a repair's copy and the copy's journal, and the backup the repair keeps. The build
// and the repair run here as kbtool runs them, each file's mode read at every change made to it.
TEST(KbToolReplace, EveryFileMadeBesideAProtectedFileIsAsProtected) {
  TBuilt built(kOtherShape, " --state 1");
  const TempDir& dir = built.Dir;
  const std::string& kb = built.Kb;
  ASSERT_EQ(::chmod(kb.c_str(), 0600), 0);
  auto modeOf = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  std::map<std::string, unsigned> seen; // each file's permission bits at any of its changes
  qzr::SetFileChangeLogForTesting([&](const qzr::TFileChange& c) {
    if (c.Path != kb && c.Path.back() != '/' && std::filesystem::exists(c.Path)) seen[c.Path] |= modeOf(c.Path);
  });
  struct TStopLog {
    ~TStopLog() { qzr::SetFileChangeLogForTesting({}); }
  } stopLog;
  std::ostringstream out;
  EXPECT_TRUE(qzr::RepairKnowledgeBase(kb, u"", out)) << out.str();
  const std::string backup = kb + ".bak";
  ASSERT_TRUE(std::filesystem::is_regular_file(backup)) << out.str();
  EXPECT_EQ(modeOf(backup), 0600u);
  qzr::BuildKnowledgeBase(dir.File("second.txt"), kb, {});
  qzr::SetFileChangeLogForTesting({});
  EXPECT_EQ(modeOf(kb), 0600u);
  std::set<std::string> kinds;
  for (const auto& [path, mode] : seen) {
    EXPECT_EQ(mode, 0600u) << path;
    for (const char* kind : {".tmp", ".tmp-journal", ".building."})
      if (path.rfind(kb, 0) == 0 && Has(path.substr(kb.size()), kind)) kinds.insert(kind);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{".tmp", ".tmp-journal", ".building."}));
  ASSERT_NO_FATAL_FAILURE(KillAfterCommit(kb, "UPDATE NODE SET NAME = 'Kappa' WHERE ID = 4"));
  EXPECT_EQ(modeOf(kb + "-journal"), 0600u);
}

// A killed build's file (and the journal named after it) goes with the next build, even when its process
// number now belongs to a live process (this one); a build at work, which holds its file's locks, keeps its.
TEST(KbToolReplace, TheNextBuildClearsAKilledBuildsFileWhateverItsProcessNumber) {
  TempDir dir;
  const std::string kb = dir.File("kb.qzr");
  Describe(dir.File("first.txt"), kFirst);
  const std::string dead = kb + ".building." + std::to_string(getpid());
  const std::string live = kb + ".building.1";
  qzrtest::WriteAll(dead, std::vector<unsigned char>(4096, 1));
  qzrtest::WriteAll(dead + "-journal", std::vector<unsigned char>(200, 2));
  qzrtest::WriteAll(live, std::vector<unsigned char>(4096, 3));
  qzrtest::TLockHolder holder(live, 100);
  ASSERT_TRUE(holder.Locked());
  ASSERT_EQ(Tool("build '" + kb + "' --from '" + dir.File("first.txt") + "'").Status, 0);
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_FALSE(std::filesystem::exists(dead + "-journal"));
  EXPECT_TRUE(std::filesystem::exists(live));
}

} // namespace kbtool_replace_test
