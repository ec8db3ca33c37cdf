// Repair and old-format conversion of files kbtool builds with a header that says "not closed cleanly"
// (state 1) or "format 2.98": the open repairs or converts, every table's rows (dumped by kbtool rows in a
// process of its own) are the same before and after, progress reaches the events or the wait dialog, and
// every way the repair can fail (the user's abort, no room, a folder that refuses the new name, a file the
// user may not write, a copy name already taken) leaves the original's bytes where they were.
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/engine/VDBDiskEngineTable.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "platform/FileChangeLog.h"
#include "platform/Files.h"
#include "platform/UIServices.h"
#include "tests/engine/storage/engine/DiskSessionSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qzr;
using qzrtest::ReadAll;
using qzrtest::TempDir;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace kbtool_repair_test {

namespace {

std::string RunTool(const std::string& arguments, int* status = nullptr) {
  std::string out;
  const std::string cmd = "'" + std::string(QZR_KBTOOL) + "' " + arguments + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int s = pclose(p);
  if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

// A knowledge base of some size: 3 folders of 40 notes with texts, and attachments.
std::string Description() {
  std::string d = "container 1 Top\n";
  int id = 2;
  for (int f = 0; f < 3; ++f) {
    const int folder = id++;
    d += "  folder " + std::to_string(folder) + " Folder " + std::to_string(f) + "\n";
    for (int n = 0; n < 40; ++n) {
      const int note = id++;
      d += "    note " + std::to_string(note) + " Note " + std::to_string(note) + " = text of note " +
           std::to_string(note) + std::string(size_t(note % 7) * 30, 'x') + "\n";
    }
    d += "    attach " + std::to_string(500 + f) + " file" + std::to_string(f) + ".bin = bytes " + std::to_string(f) +
         "\n";
  }
  return d;
}

const char* const kTables[] = {"INFO", "NODE", "ATTACH"};

struct TKb {
  TempDir Dir;
  std::string Folder = Dir.Path().string();
  std::string File = Dir.File("kb.qzr");
  std::string DescriptionFile = Dir.File("kb.txt");

  // Builds the file with extra build options; answers the rows of every table.
  std::vector<std::string> Build(const std::string& options) {
    std::ofstream(DescriptionFile) << Description();
    int status = -1;
    const std::string out = RunTool("build '" + File + "' --from '" + DescriptionFile + "' " + options, &status);
    EXPECT_EQ(status, 0) << out;
    return Rows();
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const char* t : kTables) rows.push_back(RowsOf(t));
    return rows;
  }
  std::string RowsOf(const std::string& table) const {
    int status = -1;
    std::string rows = RunTool("rows '" + File + "' " + table, &status);
    EXPECT_EQ(status, 0) << rows;
    // The rows alone: a file that says a change was being applied is listed with a warning first.
    if (rows.starts_with("kbtool: warning: ")) rows.erase(0, rows.find('\n') + 1);
    return rows;
  }
  TVDBDatabaseHeader Header() const {
    std::vector<unsigned char> bytes = ReadAll(File);
    TVDBDatabaseHeader h;
    h.Load(std::span<const uint8_t>(bytes.data(), TVDBDatabaseHeader::Size));
    return h;
  }
  // Files in the folder besides the description and the database.
  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
      const std::string name = e.path().filename().string();
      if (name != "kb.qzr" && name != "kb.txt") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The viewer's database component, but writable (a repair writes a new file).
struct TOpen {
  explicit TOpen(const std::string& path) {
    Db.MaxConnections = 1;
    Db.SetDatabaseName(u"repair");
    Db.SetDatabaseFileName(Utf8ToUtf16(path));
  }
  TVDBAccessUnit Access;
  THeadlessUIServices UI;
  TUIServicesScope Scope{UI};
  TVDBDatabase Db;
};

int32_t NativeCode(const std::function<void()>& f, UnicodeString* message = nullptr) {
  try {
    f();
  } catch (const EVDBException& e) {
    if (message) *message = e.Message();
    return e.NativeError();
  }
  return 0;
}

bool Contains(const UnicodeString& text, const UnicodeString& part) { return text.find(part) != UnicodeString::npos; }

TEST(Repair, AcceptingOnNeedRepairRepairsAndEveryRowStays) {
  TKb kb;
  const std::vector<std::string> before = kb.Build("--state 1");
  ASSERT_EQ(kb.Header().State, 1);
  {
    TOpen o(kb.File);
    std::vector<std::string> events;
    std::vector<int> progress;
    o.Db.OnNeedRepair = [&](TComponent&, bool& doRepair) {
      events.push_back("asked");
      doRepair = true;
    };
    o.Db.BeforeRepair = [&](TComponent& sender) {
      EXPECT_EQ(&sender, &o.Db);
      events.push_back("before");
    };
    o.Db.OnRepairProgress = [&](TComponent&, int percent, bool& doContinue) {
      EXPECT_TRUE(doContinue);
      progress.push_back(percent);
    };
    o.Db.AfterRepair = [&](TComponent&) { events.push_back("after"); };
    o.Db.Open();
    EXPECT_TRUE(o.Db.Connected());
    EXPECT_EQ(events, (std::vector<std::string>{"asked", "before", "after"}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(o.UI.Messages.empty()); // nothing went wrong, nothing to say
    EXPECT_TRUE(o.UI.WaitDialogs.empty()); // the events took the place of the wait dialog
    o.Db.Close();
  }
  EXPECT_EQ(kb.Header().State, VDB_STATE_CONSISTENT);
  EXPECT_EQ(kb.Rows(), before);
  EXPECT_TRUE(kb.Others().empty());
  // It opens clean now: nobody is asked.
  TOpen again(kb.File);
  again.Db.OnNeedRepair = [](TComponent&, bool&) { ADD_FAILURE() << "asked again"; };
  again.Db.Open();
  EXPECT_TRUE(again.Db.Connected());
}

TEST(Repair, AnOldFormatIsConvertedEvenWhenOnNeedRepairWouldDecline) {
  TKb kb;
  const std::vector<std::string> before = kb.Build("--version 2.98");
  ASSERT_DOUBLE_EQ(kb.Header().Version, 2.98);
  {
    TOpen o(kb.File);
    o.Db.OnNeedRepair = [](TComponent&, bool& doRepair) {
      ADD_FAILURE() << "a conversion does not ask";
      doRepair = false;
    };
    o.Db.Open();
    EXPECT_TRUE(o.Db.Connected());
    ASSERT_EQ(o.UI.Messages.size(), 1u);
    EXPECT_TRUE(Contains(o.UI.Messages[0].Text, u"Database file you are opening is of old format."));
    EXPECT_EQ(o.UI.Messages[0].DlgType, mtInformation);
    // Without repair events the wait dialog shows the progress.
    ASSERT_EQ(o.UI.WaitDialogs.size(), 1u);
    EXPECT_EQ(o.UI.WaitDialogs[0]->Messages, std::vector<UnicodeString>{u"Repairing Database..."});
    ASSERT_FALSE(o.UI.WaitDialogs[0]->Progress.empty());
    EXPECT_EQ(o.UI.WaitDialogs[0]->Progress.back(), 100);
    EXPECT_TRUE(o.UI.WaitDialogs[0]->Finished);
    o.Db.Close();
  }
  EXPECT_GT(kb.Header().Version, 2.98);
  EXPECT_EQ(kb.Rows(), before);
  EXPECT_TRUE(kb.Others().empty());
}

TEST(Repair, AbortKeepsTheOriginalDeletesTheCopyAndTheOpenGoesOn) {
  TKb kb;
  kb.Build("--state 1");
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  TOpen o(kb.File);
  o.UI.MessageAnswers = {mrYes};          // "Do you want to repair it?"
  o.UI.WaitAbortAnswers = {false, true};  // "Abort" at the second report
  o.Db.Open();
  EXPECT_TRUE(o.Db.Connected());
  // The copy's exclusive, silent connection ended with it.
  EXPECT_FALSE(o.Db.Exclusive);
  EXPECT_FALSE(o.Db.SilentMode);
  ASSERT_EQ(o.UI.Messages.size(), 2u);
  EXPECT_EQ(o.UI.Messages[0].Text, u"Database file was not correctly closed last time. Do you want to repair it?");
  EXPECT_EQ(o.UI.Messages[1].DlgType, mtWarning);
  UnicodeString shown = o.UI.Messages[1].Text;
  while (!shown.empty() && (shown.back() == u'\n' || shown.back() == u'\r')) shown.pop_back();
  EXPECT_TRUE(shown.ends_with(u"Terminated by User.")) << Utf16ToUtf8(shown);
  o.Db.Close();
  EXPECT_EQ(ReadAll(kb.File), bytes);
  EXPECT_TRUE(kb.Others().empty());
}

TEST(Repair, ALostTableKeepsTheOriginalAsABackupThatTheWarningNames) {
  TKb kb;
  const std::vector<std::string> before = kb.Build("--state 1");
  // INFO's metadata page (page 6 after the 380 bytes of headers) becomes noise.
  {
    std::fstream f(kb.File, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(380 + 6 * 4096);
    const std::string noise(4096, '\x5A');
    f.write(noise.data(), std::streamsize(noise.size()));
  }
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  {
    TOpen o(kb.File);
    o.Db.OnNeedRepair = [](TComponent&, bool& doRepair) { doRepair = true; };
    o.Db.Open();
    EXPECT_TRUE(o.Db.Connected());
    ASSERT_EQ(o.UI.Messages.size(), 1u);
    const UnicodeString& shown = o.UI.Messages[0].Text;
    EXPECT_TRUE(Contains(shown, u"Problem occured while copying table 'INFO'")) << Utf16ToUtf8(shown);
    EXPECT_TRUE(Contains(shown, Utf8ToUtf16(kb.File + ".bak"))) << Utf16ToUtf8(shown);
    o.Db.Close();
  }
  EXPECT_EQ(kb.Others(), std::vector<std::string>{"kb.qzr.bak"});
  EXPECT_EQ(ReadAll(kb.File + ".bak"), bytes);
  // NODE and ATTACH arrived whole.
  EXPECT_EQ(kb.RowsOf("NODE"), before[1]);
  EXPECT_EQ(kb.RowsOf("ATTACH"), before[2]);
}

TEST(Repair, AStrictCopyRaisesForALostTableAndEndsClosed) {
  TKb kb;
  kb.Build("");
  {
    std::fstream f(kb.File, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(380 + 6 * 4096);
    const std::string noise(4096, '\x5A');
    f.write(noise.data(), std::streamsize(noise.size()));
  }
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  TOpen o(kb.File);
  const UnicodeString target = Utf8ToUtf16(kb.Folder + "/copy.qzr");
  std::vector<std::string> events;
  UnicodeString errorText, message;
  const int32_t code = NativeCode(
      [&] {
        o.Db.CopyDatabase(target, errorText, false, u"", 0, 4096, 8, 500,
                          [&](TComponent&) { events.push_back("before"); }, nullptr,
                          [&](TComponent&) { events.push_back("after"); });
      },
      &message);
  EXPECT_EQ(code, 20199);
  EXPECT_TRUE(message.starts_with(u"Problem occured while copying table 'INFO': '")) << Utf16ToUtf8(message);
  // The wrapped error's number is not repeated inside the wrapping one's: one number, the copy's.
  EXPECT_EQ(message.find(u"Native error"), message.rfind(u"Native error")) << Utf16ToUtf8(message);
  EXPECT_TRUE(message.ends_with(u"' - Native error: 20199")) << Utf16ToUtf8(message);
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
  EXPECT_FALSE(o.Db.Connected());
  EXPECT_FALSE(o.Db.Exclusive);
  EXPECT_FALSE(o.Db.SilentMode);
  EXPECT_EQ(ReadAll(kb.File), bytes);
  // A target that cannot be made: 30449 when strict, the text and False when tolerant.
  const UnicodeString nowhere = Utf8ToUtf16(kb.Folder + "/no/such/folder/copy.qzr");
  EXPECT_EQ(NativeCode([&] {
              o.Db.CopyDatabase(nowhere, errorText, false, u"", 0, 4096, 8, 500, nullptr, nullptr, nullptr);
            }, &message),
            30449);
  EXPECT_TRUE(message.starts_with(u"Create database error: '")) << Utf16ToUtf8(message);
  EXPECT_EQ(message.find(u"Native error"), message.rfind(u"Native error")) << Utf16ToUtf8(message);
  EXPECT_FALSE(o.Db.CopyDatabase(nowhere, errorText, true, u"", 0, 4096, 8, 500, nullptr, nullptr, nullptr));
  EXPECT_TRUE(errorText.starts_with(u"Create database error: '")) << Utf16ToUtf8(errorText);
  EXPECT_FALSE(o.Db.Connected());
}

TEST(Repair, ACopyNameAlreadyTakenIsLeftAlone) {
  TKb kb;
  const std::vector<std::string> before = kb.Build("--state 1");
  std::ofstream(kb.File + ".tmp") << "someone's file";
  TOpen o(kb.File);
  o.Db.OnNeedRepair = [](TComponent&, bool& doRepair) { doRepair = true; };
  o.Db.Open();
  o.Db.Close();
  EXPECT_EQ(kb.Header().State, VDB_STATE_CONSISTENT);
  EXPECT_EQ(kb.Rows(), before);
  EXPECT_EQ(kb.Others(), std::vector<std::string>{"kb.qzr.tmp"});
  const std::vector<unsigned char> kept = ReadAll(kb.File + ".tmp");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "someone's file");
}

TEST(Repair, KbtoolBuildTakesAStateAndAVersionAndRefusesBadOnes) {
  TKb kb;
  kb.Build("--state 1 --version 2.98");
  EXPECT_EQ(kb.Header().State, 1);
  EXPECT_DOUBLE_EQ(kb.Header().Version, 2.98);
  struct TCase {
    std::string Options, Problem;
  } cases[] = {
      {"--state 256", "state must be a number from 0 to 255"},
      {"--state x", "state must be a number from 0 to 255"},
      {"--version 0", "version must be a number above 0 and below 100"},
      {"--version 2.9x", "version must be a number above 0 and below 100"},
  };
  for (const TCase& c : cases) {
    int status = -1;
    const std::string out = RunTool("build '" + kb.File + "' --from '" + kb.DescriptionFile + "' " + c.Options, &status);
    EXPECT_EQ(status, 2) << c.Options;
    EXPECT_NE(out.find(c.Problem), std::string::npos) << out;
  }
  int status = -1;
  const std::string out = RunTool("rows '" + kb.File + "' NODE --state 1", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("option --state belongs to build"), std::string::npos) << out;
  // The refused builds wrote nothing.
  EXPECT_EQ(kb.Header().State, 1);
}

int64_t NoRoom(const UnicodeString&) { return 1000; }

TEST(Repair, TooLittleFreeSpaceFailsWith20238AndKeepsTheOriginal) {
  TKb kb;
  kb.Build("--state 1");
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  auto* const saved = TVDBDatabase::FreeSpaceProbe;
  TVDBDatabase::FreeSpaceProbe = NoRoom;
  UnicodeString message;
  int32_t code = 0;
  {
    TOpen o(kb.File);
    o.Db.OnNeedRepair = [](TComponent&, bool& doRepair) { doRepair = true; };
    code = NativeCode([&] { o.Db.Open(); }, &message);
    EXPECT_FALSE(o.Db.Connected());
  }
  TVDBDatabase::FreeSpaceProbe = saved;
  EXPECT_EQ(code, 20238);
  EXPECT_TRUE(message.starts_with(u"Cannot convert database to the new format.")) << Utf16ToUtf8(message);
  EXPECT_TRUE(Contains(message, u"There is not enough free space on drive")) << Utf16ToUtf8(message);
  EXPECT_TRUE(Contains(message, u" " + NeededSpaceText(int64_t(bytes.size())) + u" needed.")) << Utf16ToUtf8(message);
  EXPECT_EQ(message.find(u"Native error"), message.rfind(u"Native error")) << Utf16ToUtf8(message);
  EXPECT_EQ(ReadAll(kb.File), bytes);
  EXPECT_TRUE(kb.Others().empty());
}

// Runs f in a forked child (as an ordinary user when the test runs as root, so that permissions count);
// answers the child's exit status.
int InChild(const std::string& folder, const std::function<int()>& f) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (chown(e.path().c_str(), 65534, 65534) != 0) _exit(90);
      if (chown(folder.c_str(), 65534, 65534) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(91);
    }
    _exit(f());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TEST(Repair, AFolderThatRefusesTheNewNameKeepsTheOriginalAndTheOpenGoesOn) {
  TKb kb;
  kb.Build("--state 1");
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  const int status = InChild(kb.Folder, [&] {
    TOpen o(kb.File);
    o.Db.OnNeedRepair = [](TComponent&, bool& doRepair) { doRepair = true; };
    // The copy is complete: now the folder stops taking new names.
    o.Db.OnRepairProgress = [&](TComponent&, int percent, bool&) {
      if (percent == 100) chmod(kb.Folder.c_str(), 0555);
    };
    o.Db.Open();
    const bool ok = o.Db.Connected() && o.UI.Messages.size() == 1 &&
                    Contains(o.UI.Messages[0].Text, u"cannot take the place of the database file") &&
                    Contains(o.UI.Messages[0].Text, u"was left as it was");
    o.Db.Close();
    return ok ? 0 : 1;
  });
  chmod(kb.Folder.c_str(), 0755);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadAll(kb.File), bytes);
}

TEST(Repair, ACopyThatCannotBeCreatedSaysWhyAndTheOpenGoesOn) {
  TKb kb;
  kb.Build("--state 1");
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  const int status = InChild(kb.Folder, [&] {
    if (chmod(kb.Folder.c_str(), 0555) != 0) return 2;
    TOpen o(kb.File);
    o.Db.OnNeedRepair = [](TComponent&, bool& doRepair) { doRepair = true; };
    o.Db.Open();
    const bool ok = o.Db.Connected() && o.UI.Messages.size() == 1 &&
                    o.UI.Messages[0].Text.starts_with(u"Create database error: '");
    if (!ok)
      for (auto& m : o.UI.Messages) fprintf(stderr, "message: %s\n", Utf16ToUtf8(m.Text).c_str());
    o.Db.Close();
    return ok ? 0 : 1;
  });
  chmod(kb.Folder.c_str(), 0755);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadAll(kb.File), bytes);
  EXPECT_TRUE(kb.Others().empty());
}

TEST(Repair, AConversionKeepsAFileTheUserMayNotWrite) {
  TKb kb;
  const std::vector<std::string> before = kb.Build("--version 2.98");
  chmod(kb.File.c_str(), 0444);
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  const int status = InChild(kb.Folder, [&] {
    TOpen o(kb.File);
    o.Db.Open();
    const bool ok = o.Db.Connected() && o.UI.Messages.size() == 2 &&
                    Contains(o.UI.Messages[1].Text, u"may not be written, so it was opened as it stands");
    o.Db.Close();
    return ok ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadAll(kb.File), bytes);
  EXPECT_TRUE(kb.Others().empty());
}

TEST(Repair, AFullDiskKeepsTheOriginalsBytes) {
  TKb kb;
  kb.Build("--state 1");
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  const std::string file = kb.File;
  const int status = InChild(kb.Folder, [&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = rlim_t(bytes.size() / 3);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    TOpen o(file);
    o.Db.OnNeedRepair = [](TComponent&, bool& doRepair) { doRepair = true; };
    try {
      o.Db.Open();
    } catch (const EVDBException& e) {
      return e.NativeError() == 20238 ? 0 : 3;
    }
    // The open went on: it says why.
    return o.UI.Messages.size() == 1 && o.UI.Messages[0].DlgType == mtWarning ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  // The original keeps its bytes: in its place, or as the backup the warning named.
  std::vector<std::string> others = kb.Others();
  if (ReadAll(kb.File) != bytes) {
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(ReadAll(kb.Folder + "/" + others[0]), bytes);
  } else {
    EXPECT_TRUE(others.empty());
  }
}

// The disk fills while the copy is made (here: the copy may grow no further once a third of it is done).
// The copy is abandoned whole, never put in place with the rows that did not fit counted as lost: the
// original stays in its place with its bytes, no file of the copy is left, and the error says how much
// room a repair needs.
TEST(Repair, ADiskThatFillsDuringTheCopyAbandonsTheCopy) {
  TKb kb;
  kb.Build("--state 1");
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  UnicodeString message;
  int32_t code = 0;
  bool limited = false;
  {
    TOpen o(kb.File);
    o.Db.OnNeedRepair = [](TComponent&, bool& doRepair) { doRepair = true; };
    o.Db.OnRepairProgress = [&](TComponent&, int percent, bool&) {
      if (percent >= 30 && !limited && std::filesystem::exists(kb.File + ".tmp")) {
        SetDiskSpaceLimitForTesting(int64_t(std::filesystem::file_size(kb.File + ".tmp")));
        limited = true;
      }
    };
    code = NativeCode([&] { o.Db.Open(); }, &message);
    SetDiskSpaceLimitForTesting(-1);
    EXPECT_FALSE(o.Db.Connected());
  }
  ASSERT_TRUE(limited);
  EXPECT_EQ(code, 20238);
  EXPECT_TRUE(Contains(message, Utf8ToUtf16("not enough disk space to repair " + kb.File + ": ")))
      << Utf16ToUtf8(message);
  EXPECT_TRUE(Contains(message, u": " + NeededSpaceText(int64_t(bytes.size())) + u" needed")) << Utf16ToUtf8(message);
  EXPECT_FALSE(Contains(message, u"\\x0D")) << Utf16ToUtf8(message);
  EXPECT_EQ(ReadAll(kb.File), bytes);
  EXPECT_TRUE(kb.Others().empty());
}

TEST(Repair, KbtoolRepairOfAReadOnlyFileSaysNothingWasDone) {
  TKb kb;
  kb.Build("");
  chmod(kb.File.c_str(), 0444);
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  int status = -1;
  const std::string out = RunTool("repair '" + kb.File + "'", &status);
  chmod(kb.File.c_str(), 0644);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("nothing was done: " + kb.File + " may not be written"), std::string::npos) << out;
  EXPECT_EQ(ReadAll(kb.File), bytes);
  EXPECT_TRUE(kb.Others().empty());
}

// A repair that replaces nothing tells what stopped it and that the file is as it was, and no rows kept or
// lost: here the copy cannot be made, the repair run by a user who may write the file but not its folder.
TEST(Repair, KbtoolRepairThatReplacesNothingTellsNoRowsKept) {
  if (geteuid() != 0) GTEST_SKIP() << "running the repair as another user needs root";
  TKb kb;
  kb.Build("--state 1");
  ASSERT_EQ(chmod(kb.File.c_str(), 0666), 0);
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  int status = -1;
  const std::string out = qzrtest::RunCommand(
      "setpriv --reuid=65534 --regid=65534 --clear-groups '" + std::string(QZR_KBTOOL) + "' repair '" + kb.File + "' 2>&1",
      status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("Create database error"), std::string::npos) << out;
  EXPECT_NE(out.find("The file was not replaced: " + kb.File + " is as it was"), std::string::npos) << out;
  EXPECT_EQ(out.find("kept"), std::string::npos) << out;
  EXPECT_EQ(ReadAll(kb.File), bytes);
}

// A repair that died left its copy and the copy's journal: the next repair removes them (and only them: a
// file of that name that is no database, or that a process has open, is someone else's).
TEST(Repair, TheFilesOfARepairThatDiedAreRemovedByTheNext) {
  TKb kb;
  const std::vector<std::string> before = kb.Build("");
  std::filesystem::copy_file(kb.File, kb.File + ".tmp");
  qzrtest::WriteAll(kb.File + ".tmp-journal", std::vector<unsigned char>(300, 7));
  int status = -1;
  std::string out = RunTool("repair '" + kb.File + "'", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(kb.Others().empty()) << out;
  EXPECT_EQ(kb.Rows(), before);
  // A journal whose copy is gone goes too.
  qzrtest::WriteAll(kb.File + ".tmp-journal", std::vector<unsigned char>(300, 7));
  out = RunTool("repair '" + kb.File + "'", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(kb.Others().empty()) << out;
  // A copy another process has open stays.
  std::filesystem::copy_file(kb.File, kb.File + ".tmp");
  {
    TOpen live(kb.File + ".tmp");
    live.Db.Open();
    ASSERT_TRUE(live.Db.Connected());
    out = RunTool("repair '" + kb.File + "'", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(kb.Others(), std::vector<std::string>{"kb.qzr.tmp"}) << out;
    live.Db.Close();
  }
}

// A repair in a process of its own, its output dropped; answers the child's id.
pid_t StartRepair(const std::string& file) {
  const pid_t child = fork();
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stdout) && std::freopen("/dev/null", "w", stderr))
      execl(QZR_KBTOOL, QZR_KBTOOL, "repair", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// Waits (some seconds at most) for the file to reach the size; false when the child ended first.
bool WaitForCopy(pid_t child, const std::string& copy, uintmax_t size) {
  for (int i = 0; i < 20000; ++i) {
    std::error_code error;
    if (std::filesystem::file_size(copy, error) >= size && !error) return true;
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return false;
    usleep(500);
  }
  return false;
}

// A repair killed while it builds its copy leaves the copy (and maybe its journal): the next open of the
// file, read-only as the viewer's, removes them. An open beside a repair that is alive, only stopped, leaves
// the repair's copy alone, and the repair ends as it would have.
TEST(Repair, AnOpenRemovesTheCopyOfARepairThatWasKilledAndNoOtherCopy) {
  TKb kb;
  const std::vector<std::string> before = kb.Build("");
  const std::string copy = kb.File + ".tmp";
  const uintmax_t someOfIt = 12 * 4096;
  bool stopped = false, killed = false;
  for (int attempt = 0; attempt < 5 && !(stopped && killed); ++attempt) {
    const bool kill = stopped;
    const pid_t child = StartRepair(kb.File);
    ASSERT_GT(child, 0);
    if (!WaitForCopy(child, copy, someOfIt)) continue; // the repair was done before it could be caught
    ::kill(child, kill ? SIGKILL : SIGSTOP);
    int status = 0;
    if (!kill) {
      // The open goes on beside the repair however it may (the repair holds the file for itself).
      qzrtest::RunCommand("timeout 60 '" + std::string(QZR_KBTOOL) + "' rows '" + kb.File + "' NODE", status);
      EXPECT_TRUE(std::filesystem::exists(copy)) << "an open removed the copy of a live repair";
      ::kill(child, SIGCONT);
    }
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (kill) {
      ASSERT_TRUE(WIFSIGNALED(status));
      ASSERT_TRUE(std::filesystem::exists(copy));
      EXPECT_EQ(kb.RowsOf("NODE"), before[1]);
      EXPECT_TRUE(kb.Others().empty()) << kb.Others()[0];
      killed = true;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_TRUE(kb.Others().empty()) << kb.Others()[0];
      EXPECT_EQ(kb.Rows(), before);
      stopped = true;
    }
  }
  if (!stopped || !killed) GTEST_SKIP() << "the repair ended before its copy could be caught";
}

// A repair's copy passes through moments that no session holds it: just created and written by the
// engine's create, between its opens, after its last table. An open of the file beside the repair, a
// reader in a process of its own, comes at the worst of them, just after the create wrote the copy's
// header, and leaves the copy alone: the repair ends with the file replaced, as it would have.
TEST(Repair, AnOpenBesideALiveRepairLeavesItsCopyAlone) {
  TKb kb;
  const std::vector<std::string> before = kb.Build("--state 1");
  const std::string copy = kb.File + ".tmp";
  int reads = 0;
  SetFileChangeLogForTesting([&](const TFileChange& c) {
    if (reads > 0 || c.Kind != TFileChange::TKind::Write || c.Path != copy) return;
    ++reads;
    int status = -1;
    const std::string rows = RunTool("rows '" + kb.File + "' NODE", &status);
    EXPECT_EQ(status, 0) << rows;
    EXPECT_TRUE(std::filesystem::exists(copy)) << "an open removed the copy of a live repair";
  });
  {
    TOpen o(kb.File);
    o.Db.OnNeedRepair = [](TComponent&, bool& doRepair) { doRepair = true; };
    o.Db.Open();
    o.Db.Close();
  }
  SetFileChangeLogForTesting({});
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(kb.Header().State, VDB_STATE_CONSISTENT);
  EXPECT_EQ(kb.Rows(), before);
}

// A writer that finds the file open in another program gets it read-only and says so before its first
// change, rather than failing at it with "Cannot modify a read-only dataset".
TEST(Repair, AWriterBesideAnotherProgramSaysWhyItCannotWrite) {
  TKb kb;
  kb.Build("");
  TOpen other(kb.File);
  other.Db.Open();
  ASSERT_TRUE(other.Db.Connected());
  int status = -1;
  const std::string out = RunTool("set '" + kb.File + "' NODE --locate ID=2 --field NAME=x", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find(kb.File + " is open in another program: read-only"), std::string::npos) << out;
  EXPECT_EQ(out.find("read-only dataset"), std::string::npos) << out;
  other.Db.Close();
}

// A disk that is really full: a small tmpfs, filled so that the copy finds less room than it needs, or
// about as much as it needs. Every repair either puts a whole copy in place or fails saying how much room
// it needs, and then the original keeps its bytes and its name, and no file of the copy is left.
TEST(Repair, OnARealFullDiskTheRepairEitherCompletesOrLeavesTheOriginalAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TKb kb;
  const std::vector<std::string> before = kb.Build("--state 1");
  const std::vector<unsigned char> bytes = ReadAll(kb.File);
  const std::string mount = kb.Dir.File("disk");
  std::filesystem::create_directory(mount);
  const std::string size = std::to_string(bytes.size() * 2 + 256 * 1024);
  if (std::system(("mount -t tmpfs -o size=" + size + " tmpfs '" + mount + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this machine lets no tmpfs be mounted here";
  struct TUnmount {
    std::string Path;
    ~TUnmount() { std::system(("umount -l '" + Path + "'").c_str()); }
  } unmount{mount};
  const std::string file = mount + "/kb.qzr";
  int outcomes[2] = {0, 0};
  // Room left for the copy, from half the file to a little more than it.
  for (const long room : {long(bytes.size() / 2), long(bytes.size()) - 4096, long(bytes.size()) + 4096,
                          long(bytes.size()) + 64 * 1024}) {
    SCOPED_TRACE("room " + std::to_string(room));
    std::filesystem::remove(mount + "/filler");
    qzrtest::WriteAll(file, bytes);
    struct statvfs disk {};
    ASSERT_EQ(statvfs(mount.c_str(), &disk), 0);
    const long fill = long(disk.f_bavail * disk.f_frsize) - room;
    if (fill > 0) qzrtest::WriteAll(mount + "/filler", std::vector<unsigned char>(size_t(fill), 1));
    int status = -1;
    const std::string out = RunTool("repair '" + file + "'", &status);
    ASSERT_TRUE(status == 0 || status == 1) << out;
    ++outcomes[status];
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(mount)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // A file not closed correctly is damage that a repair mends: the original is kept beside the copy.
    const std::vector<std::string> expected =
        status == 0 ? std::vector<std::string>{"filler", "kb.qzr", "kb.qzr.bak"} : std::vector<std::string>{"filler", "kb.qzr"};
    EXPECT_EQ(left, expected) << out;
    if (status == 0) {
      EXPECT_EQ(ReadAll(file + ".bak"), bytes);
      std::filesystem::remove(file + ".bak");
    }
    if (status == 1) {
      EXPECT_TRUE(out.find("not enough disk space to repair " + file + ": ") != std::string::npos ||
                  out.find("There is not enough free space on drive") != std::string::npos)
          << out;
      EXPECT_EQ(ReadAll(file), bytes);
    } else {
      EXPECT_NE(out.find("Table NODE: kept "), std::string::npos) << out;
      EXPECT_NE(out.find(" rows, lost 0;"), std::string::npos) << out;
      EXPECT_EQ(out.find("lost 1"), std::string::npos) << out;
    }
  }
  EXPECT_GT(outcomes[1], 0) << "no repair met the full disk";
}

// Gives every table a stored record count that its record pages do not hold, as a damaged table header
// would: a repair lists the table's pages anew before it copies the table.
void MiscountRecords(const std::string& file) {
  auto s = qzrtest::Connected(file);
  for (const char* name : kTables) {
    auto& table = dynamic_cast<TVDBDiskTableData&>(s->DatabaseData()->GetTableData(Utf8ToUtf16(name)));
    TVDBCursor cursor;
    cursor.Session = s.get();
    cursor.TableName = Utf8ToUtf16(name);
    table.OpenTable(cursor);
    table.DiskRecords().RecordCount += 5;
    table.SaveTableHeader(cursor.GetSessionID());
    table.ApplyChanges(cursor.GetSessionID(), false);
    table.CloseTable(cursor);
    table.FreeIfUnused();
  }
}

// The backups a repair left beside the file.
std::vector<std::string> Backups(const TKb& kb) {
  std::vector<std::string> found;
  for (const std::string& name : kb.Others())
    if (name.starts_with("kb.qzr.bak")) found.push_back(kb.Folder + "/" + name);
  return found;
}

// A repair reads the file it repairs and never writes it, also where it has to list a table's record
// pages anew: the original keeps its bytes when the finished copy takes its place (the original's inode,
// which a backup links to and a handle held here reads, is left untouched), when the copy is refused the
// file's place at the end, and when the repair dies midway. Each repair runs in a kbtool process of its own.
TEST(Repair, TheOriginalKeepsItsBytesHoweverTheRepairEnds) {
  {
    SCOPED_TRACE("the copy takes the file's place");
    TKb kb;
    const std::vector<std::string> rows = kb.Build("");
    MiscountRecords(kb.File);
    const std::vector<unsigned char> bytes = ReadAll(kb.File);
    // The original's inode, read through a handle of its own (a second name would make the repair refuse it).
    const int original = ::open(kb.File.c_str(), O_RDONLY);
    ASSERT_GE(original, 0);
    int status = -1;
    const std::string out = RunTool("repair '" + kb.File + "'", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(kb.Rows(), rows);
    std::vector<unsigned char> kept(bytes.size() + 1);
    EXPECT_EQ(::pread(original, kept.data(), kept.size(), 0), static_cast<ssize_t>(bytes.size()));
    kept.resize(bytes.size());
    EXPECT_EQ(kept, bytes);
    ::close(original);
    for (const std::string& backup : Backups(kb)) EXPECT_EQ(ReadAll(backup), bytes) << backup;
  }
  if (geteuid() == 0) {
    SCOPED_TRACE("the copy is refused the file's place");
    // A folder anyone may add to, whose sticky bit keeps others from replacing root's file: a repair run
    // by another user makes its whole copy and is refused the file's place at the end (the copy cannot
    // take root's ownership, nor the original's name).
    TKb kb;
    kb.Build("");
    MiscountRecords(kb.File);
    const std::vector<unsigned char> bytes = ReadAll(kb.File);
    ASSERT_EQ(chmod(kb.Folder.c_str(), 01777), 0);
    ASSERT_EQ(chmod(kb.File.c_str(), 0666), 0);
    int status = -1;
    const std::string out = qzrtest::RunCommand(
        "setpriv --reuid=65534 --regid=65534 --clear-groups '" + std::string(QZR_KBTOOL) + "' repair '" + kb.File +
            "' 2>&1",
        status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("' was left as it was."), std::string::npos) << out;
    EXPECT_EQ(ReadAll(kb.File), bytes);
    for (const std::string& backup : Backups(kb)) EXPECT_EQ(ReadAll(backup), bytes) << backup;
    chmod(kb.Folder.c_str(), 0755);
  }
  {
    SCOPED_TRACE("the repair dies midway");
    TKb kb;
    kb.Build("");
    MiscountRecords(kb.File);
    const std::vector<unsigned char> bytes = ReadAll(kb.File);
    const pid_t child = StartRepair(kb.File);
    ASSERT_GT(child, 0);
    // Half the original's size in the copy: the first tables are copied, so their pages were listed anew.
    if (WaitForCopy(child, kb.File + ".tmp", bytes.size() / 2)) {
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(ReadAll(kb.File), bytes);
    }
  }
}

} // namespace

}  // namespace kbtool_repair_test
