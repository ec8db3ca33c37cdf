// The database component on files made by the engine: the viewer's open, passwords, files that were not
// closed cleanly, read-only fallbacks, bad input, shared connections, the table and transaction calls,
// and streaming. Around every open the file's digest and modification time (asked of Python) and its
// bytes must stay as they were.
#include "engine/access/VDBDatabase.h"

#include "engine/access/VDBPasswordDialog.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBDiskEngineFile.h"
#include "engine/storage/file/VDBPage.h"
#include "platform/Classes.h"
#include "platform/ComponentStream.h"
#include "platform/FormatSettings.h"
#include "platform/Guid.h"
#include "platform/RetrySettings.h"
#include "platform/UIServices.h"
#include "tests/engine/storage/engine/DiskSessionSupport.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace qzr;
using namespace qzrtest;

namespace {

// Runs the call and returns the message of the EDatabaseError it throws, so a test can compare the
// exact text. Another std::exception, or no exception, records a test failure and gives an empty
// string; the test itself goes on, since ADD_FAILURE does not return from it.
template <typename F>
UnicodeString DatabaseErrorOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a dataset error: " << e.what();
    return {};
  }
  ADD_FAILURE() << "no EDatabaseError";
  return {};
}

// The file as an outside observer sees it: SHA-256 of its bytes and its modification time in ns, from
// Python; empty when Python is not there.
std::string OutsideMark(const std::string& path) {
  // The path travels as input data, which the script reads from the file named in QZR_INPUT, so no
  // character in it needs quoting inside the Python source.
  static const char* script =
      "import hashlib, os\n"
      "p = open(os.environ['QZR_INPUT'], 'rb').read().decode()\n"
      "print(hashlib.sha256(open(p, 'rb').read()).hexdigest(), os.stat(p).st_mtime_ns)\n";
  return RunPython(script, std::vector<unsigned char>(path.begin(), path.end())).value_or("");
}

// Two marks are equal only if both parts are. A mark taken with Python and one taken without it
// therefore differ even for an untouched file, so the marks before and after must be taken the
// same way.
struct TMark {
  TFileState State;
  std::string Outside;
  bool operator==(const TMark&) const = default;
};

// Bytes and time as this process reads them; WithPython adds the outside view (slow to start, so the
// viewer's open asks it and the other tests rely on the byte-for-byte comparison).
TMark MarkOf(const std::string& path, bool WithPython = false) {
  return {StateOf(path), WithPython ? OutsideMark(path) : std::string()};
}

// Slots becomes the MaxConnections stored in the file, which an open reports back. A test that
// passes no options therefore sees 4 connections, whatever the component was set to before.
struct TKbOptions {
  AnsiString Password = {};
  uint8_t Algorithm = 0;
  int32_t PageSize = 4096;
  int32_t ExtentSize = 8;
  int32_t Slots = 4;
  bool Tables = true;
};

// A knowledge-base file made by the engine's own creation code, with the three tables the viewer needs
// listed in it.
void MakeKb(const std::string& path, const TKbOptions& o = {}) {
  auto creator = NewSession(path, {.Password = o.Password, .Algorithm = o.Algorithm, .MaxConnections = o.Slots});
  creator->PageSize = o.PageSize;
  creator->ExtentSize = o.ExtentSize;
  creator->CreateDatabase();
  if (!o.Tables) return;
  auto writer = Connected(path, {.Password = o.Password, .Algorithm = o.Algorithm});
  TVDBDiskDatabaseData& d = DiskOf(*writer);
  // An ASSERT in a helper returns from the helper only. If the lock is refused the calling test
  // carries on with a file that has no tables, and its later checks run against that.
  ASSERT_TRUE(d.LockTablesArea());
  // Each table takes three consecutive page numbers: INFO gets 5, 6 and 7, NODE gets 8, 9 and 10,
  // ATTACH gets 11, 12 and 13, so no two tables share one.
  int32_t page = 5;
  for (const char* name : {"INFO", "NODE", "ATTACH"}) {
    d.AddTable(d.GetNextObjectID(), name, page, page + 1, page + 2);
    page += 3;
  }
  d.UnlockTablesArea();
  d.Commit(VDB_INTERNAL_SESSION, true);
}

// Overwrites bytes in place by reading the whole file, changing the copy and writing it back, so
// the length stays the same. The offset plus the number of new bytes must lie inside the file.
// With offset 42 and {1}, only byte 42 changes.
void PatchFile(const std::string& path, size_t offset, std::vector<unsigned char> bytes) {
  std::vector<unsigned char> b = ReadAll(path);
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
  WriteAll(path, b);
}

// Gives each test its own folder, session and scripted dialogs, and checks afterwards that the
// process-wide lists are back where they started. A test that leaves something connected outside
// its own session fails in TearDown, not in some later test.
class DatabaseTest : public ::testing::Test {
protected:
  void SetUp() override {
    Path = Dir.File("kb.qzr");
    // Taken before the test opens anything; Added and TearDown both measure against this number,
    // so they don't depend on what was in the list already.
    FListCount = DatabaseDataList().Count();
    Session = new TVDBSession(nullptr);
    // A fresh GUID keeps the session's name from meeting that of any other session. Databases find
    // their session by this name, as ViewerDatabase shows.
    Session->SetSessionName(NewGUIDString());
  }
  void TearDown() override {
    // Goes before the counts below, because deleting the session also frees the databases it owns,
    // which many tests leave open. Counted earlier, those connections would look like leftovers.
    delete Session;
    DefaultSession()->Close();
    // Nothing connected stays behind, and no component is left in the default session.
    EXPECT_EQ(DatabaseDataList().Count(), FListCount);
    EXPECT_EQ(DefaultSession()->DatabaseCount(), 0);
    EXPECT_EQ(Sessions()->Count(), 1);
  }

  // A database component set up as the viewer sets it up before an open.
  TVDBDatabase* ViewerDatabase(const UnicodeString& Password = {}) {
    // The session owns the component, so a test may delete it early or leave it to TearDown. Tests
    // that loop over cases delete it themselves, to start each case without the previous
    // connection.
    auto* db = TComponent::NewComponent<TVDBDatabase>(Session);
    // A value no test file has: an open replaces it with the number stored in the file.
    db->MaxConnections = 1;
    db->MultiUser = false;
    db->ReadOnly = true;
    // A new GUID for each call lets one test put several databases into the same session without a
    // duplicate name error.
    db->SetDatabaseName(NewGUIDString());
    db->SetDatabaseFileName(Utf8ToUtf16(Path));
    db->SetSessionName(Session->SessionName());
    db->Exclusive = false;
    db->Password = Password;
    return db;
  }
  // Engine databases listed since SetUp: 1 while a connection is open, 0 once it is closed or has
  // failed. Two components that share one engine session still count as 1.
  int32_t Added() { return DatabaseDataList().Count() - FListCount; }

  // Dialogs answer from the test's script; nothing is shown.
  THeadlessUIServices UI;
  // Declared after the object it refers to. Members are destroyed in reverse order, so the scope
  // ends while that object still exists.
  TUIServicesScope UIScope{UI};
  TempDir Dir;
  std::string Path;
  TVDBSession* Session = nullptr;

private:
  int32_t FListCount = 0;
};

// ---- The viewer's open ------------------------------------------------------------------------------------

TEST_F(DatabaseTest, TheViewersOpenReadsTheFilesOwnSettings) {
  // The cases vary page size, extent size and slots, and none has 1 slot, the value ViewerDatabase
  // presets. The MaxConnections check below can therefore pass only with the number read from the
  // file.
  struct TCase {
    const char* Name;
    TKbOptions Kb;
  } cases[] = {
      {"plain", {.PageSize = 8192, .ExtentSize = 16, .Slots = 3}},
      {"algorithm 0", {.Password = "Secret", .Algorithm = 0, .PageSize = 4096, .ExtentSize = 8, .Slots = 500}},
      {"algorithm 4", {.Password = "Secret", .Algorithm = 4, .PageSize = 1024, .ExtentSize = 4, .Slots = 2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Does nothing in the first round, since removing a missing file is no error; later it clears
    // the previous case's file so that creation starts from nothing.
    std::filesystem::remove(Path);
    MakeKb(Path, c.Kb);
    const TMark before = MarkOf(Path, true);
    // Without Python both marks would have an empty outside part and still compare equal, so its
    // absence has to fail here.
    EXPECT_FALSE(before.Outside.empty()) << "no Python to ask";
    TVDBDatabase* db = ViewerDatabase(Utf8ToUtf16(c.Kb.Password));
    db->CipherByte = 7; // what a new file would get; the open answers the file's own
    EXPECT_TRUE(db->FileExists());
    db->Open();
    ASSERT_TRUE(db->Connected());
    EXPECT_NE(db->EngineSession(), nullptr);
    EXPECT_TRUE(db->ReadOnly);
    // The plain file was made without a password, so nothing is expected of its CipherByte.
    if (!c.Kb.Password.empty()) {
      EXPECT_EQ(db->CipherByte, c.Kb.Algorithm);
    }
    EXPECT_EQ(db->PageSize, c.Kb.PageSize);
    EXPECT_EQ(db->ExtentSize, c.Kb.ExtentSize);
    EXPECT_EQ(db->MaxConnections, c.Kb.Slots);
    EXPECT_EQ(Added(), 1);
    // The table is stored as NODE; finding it as \"node\" shows that the lookup ignores case.
    EXPECT_TRUE(db->TableExists(u"node"));
    EXPECT_FALSE(db->TableExists(u"NOTES"));
    TVDBStringList names;
    db->GetTableNames(names);
    EXPECT_EQ(names, (TVDBStringList{u"INFO", u"NODE", u"ATTACH"}));
    EXPECT_TRUE(UI.PasswordPrompts.empty());
    EXPECT_TRUE(UI.Messages.empty());
    db->Close();
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(Added(), 0);
    // Python is asked again because the first mark holds its answer. The comparison spans the
    // open, the table lookups and the close.
    EXPECT_EQ(MarkOf(Path, true), before);
    delete db;
  }
}

TEST_F(DatabaseTest, OpeningAnOpenDatabaseAndClosingAClosedOneDoNothing) {
  MakeKb(Path);
  TVDBDatabase* db = ViewerDatabase();
  std::vector<int> hooked;
  // Records the code of every notification the session passes on, so that calls which change
  // nothing show up as missing entries.
  Session->DatabaseHook = [&](int code, TVDBDatabase&) { hooked.push_back(code); };
  db->Close();
  db->Open();
  TVDBLocalSession* engine = db->EngineSession();
  db->Open();
  db->SetConnected(true);
  EXPECT_EQ(db->EngineSession(), engine);
  db->Close();
  db->Close();
  db->SetConnected(false);
  // One entry for the single real open and one for the single real close. The Close before the
  // first open, the repeated Open and Close and both SetConnected calls add nothing.
  EXPECT_EQ(hooked, (std::vector<int>{0, 1}));
  // The hook holds a reference to a local vector, while the database lives until TearDown.
  // Clearing it here keeps a later notification from writing to a vector that is gone.
  Session->DatabaseHook = nullptr;
}

// ---- Passwords --------------------------------------------------------------------------------------------

TEST_F(DatabaseTest, APasswordEventAnsweringTrueReconnectsWithTheNewPassword) {
  MakeKb(Path, {.Password = "right", .Algorithm = 4});
  const TMark before = MarkOf(Path);
  TVDBDatabase* db = ViewerDatabase(u"wrong");
  // Keeps the value Continue has on entry to each event, to show that it is set back to false
  // every time, even after the previous call answered true.
  std::vector<bool> presets;
  // Asked once per refused password: \"wrong\" fails and the event stores \"still wrong\", which
  // fails too, and the second event stores \"right\", which opens. By the time it is called the
  // failed engine session is already gone, so the handler sees a disconnected component.
  db->OnPassword = [&](TComponent& Sender, bool& Continue) {
    EXPECT_EQ(&Sender, db);
    presets.push_back(Continue);
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(db->EngineSession(), nullptr);
    EXPECT_EQ(Added(), 0);
    db->Password = presets.size() == 1 ? u"still wrong" : u"right";
    Continue = true;
  };
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(presets, (std::vector<bool>{false, false}));
  EXPECT_EQ(db->CipherByte, 4);
  db->Close();
  EXPECT_EQ(MarkOf(Path), before);
}

TEST_F(DatabaseTest, APasswordEventAnsweringFalseLetsTheWrongPasswordErrorOut) {
  MakeKb(Path, {.Password = "right"});
  const TMark before = MarkOf(Path);
  // With an event assigned, SilentMode makes no difference: the event is asked once in both rounds
  // and no dialog appears.
  for (bool silent : {false, true}) {
    TVDBDatabase* db = ViewerDatabase(u"wrong");
    db->SilentMode = silent;
    int asked = 0;
    db->OnPassword = [&](TComponent&, bool& Continue) {
      // Leaves Continue as preset; a preset that asked again would be stopped here, not loop forever.
      if (++asked > 3) Continue = false;
    };
    EXPECT_EQ(NativeCodeOf([&] { db->Open(); }), 30445);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(db->EngineSession(), nullptr);
    EXPECT_EQ(Added(), 0);
    EXPECT_TRUE(UI.PasswordPrompts.empty());
    delete db;
  }
  EXPECT_EQ(MarkOf(Path), before);
}

TEST_F(DatabaseTest, WithoutAPasswordEventSilentModeRaisesAtOnceAndOtherwiseTheDialogAsks) {
  MakeKb(Path, {.Password = "right", .Algorithm = 0});
  const TMark before = MarkOf(Path);
  TVDBDatabase* db = ViewerDatabase(u"");
  db->SilentMode = true;
  // Silent and without an event, nobody can supply another password, so the first refusal comes
  // straight out as the error.
  EXPECT_EQ(NativeCodeOf([&] { db->Open(); }), 30445);
  EXPECT_TRUE(UI.PasswordPrompts.empty());

  db->SilentMode = false;
  // The answers are used in order. The empty password fails, the first prompt stores \"also
  // wrong\", that fails as well, and the second prompt is cancelled, which lets the error out: two
  // prompts in all.
  UI.PasswordAnswers = {u"also wrong", std::nullopt};
  EXPECT_EQ(NativeCodeOf([&] { db->Open(); }), 30445);
  ASSERT_EQ(UI.PasswordPrompts.size(), 2u);
  EXPECT_EQ(UI.PasswordPrompts[0].Caption, u"Database authentication");
  EXPECT_EQ(UI.PasswordPrompts[0].Label, u"Password:");
  EXPECT_EQ(UI.PasswordPrompts[0].Name, u"");
  EXPECT_EQ(db->Password, u"also wrong"); // Cancel left what OK had stored
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(Added(), 0);

  // The component still holds \"also wrong\" from the cancelled attempt, so this open is refused
  // once and then succeeds with the dialog's answer. The failed opens before it do not stand in
  // the way.
  UI.PasswordAnswers = {u"right"};
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->Password, u"right");
  db->Close();
  EXPECT_EQ(MarkOf(Path), before);
}

// ---- A file that was not closed cleanly -------------------------------------------------------------------

TEST_F(DatabaseTest, AFileNeedingRepairOpensUnrepairedWhenTheRepairIsDeclined) {
  MakeKb(Path);
  PatchFile(Path, 42, {1}); // the state byte: changes were being applied
  const TMark before = MarkOf(Path);
  // Asked counts calls of the event, Boxes counts message boxes. The second row has both a handler
  // and SilentMode and expects neither, so silent mode wins over the event here, unlike with
  // passwords.
  struct TCase {
    const char* Name;
    bool Handler, Silent;
    std::optional<TModalResult> Answer;
    int Asked, Boxes;
  } cases[] = {
      {"event declines", true, false, std::nullopt, 1, 0},
      {"silent mode: nobody is asked", true, true, std::nullopt, 0, 0},
      {"the box is answered No", false, false, mrNo, 0, 1},
      {"the box is closed", false, false, std::nullopt, 0, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    UI.Messages.clear();
    // Without a scripted answer the box counts as closed, which must decline the repair just as No
    // does.
    if (c.Answer) UI.MessageAnswers = {*c.Answer};
    TVDBDatabase* db = ViewerDatabase();
    db->SilentMode = c.Silent;
    int asked = 0;
    if (c.Handler)
      db->OnNeedRepair = [&](TComponent& Sender, bool& DoRepair) {
        EXPECT_EQ(&Sender, db);
        // Preset to false, so a handler that leaves the argument alone declines the repair.
        EXPECT_FALSE(DoRepair);
        // Unlike the password event, this one comes when the engine session is already connected;
        // declining simply keeps that connection.
        EXPECT_TRUE(db->EngineSession() && db->EngineSession()->GetConnected());
        ++asked;
      };
    db->Open();
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(asked, c.Asked);
    ASSERT_EQ(int(UI.Messages.size()), c.Boxes);
    if (c.Boxes) {
      EXPECT_EQ(UI.Messages[0].Text, u"Database file was not correctly closed last time. Do you want to repair it?");
      EXPECT_EQ(UI.Messages[0].DlgType, mtConfirmation);
      EXPECT_EQ(UI.Messages[0].Buttons, mbYesNo);
    }
    TVDBStringList names;
    db->GetTableNames(names);
    EXPECT_EQ(names.size(), 3u);
    db->Close();
    delete db;
    // The patched state byte is part of the mark, so the file must still be flagged as not cleanly
    // closed after the open and close.
    EXPECT_EQ(MarkOf(Path), before);
  }
}

// Only a version an older engine could have written (a number above 0 and below 2.99) converts without a
// question; a version field that is no such number is damage and goes the repair road, which the viewer
// declines, leaving the file as it was. A 2.99 file is current: asked only when it was not closed cleanly.
TEST_F(DatabaseTest, OnlyAnOldVersionConvertsAndADamagedOneAsksForARepair) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Rows with state 2 isolate the version: a question there can come only from the version field.
  // 2.99 appears with both states, to show that state 1 alone is enough to ask. The infinities,
  // both zeros and a negative number are all treated as damage.
  struct TCase {
    double Version;
    uint8_t State;
    int Asked;
  } cases[] = {{nan, 2, 1},  {inf, 2, 1},  {-inf, 2, 1}, {0.0, 2, 1},  {-0.0, 2, 1},
               {-2.5, 2, 1}, {2.99, 1, 1}, {2.99, 2, 0}, {7.1, 2, 0}};
  // Copies the double's bytes as they lie in memory. They fill bytes 18 to 25 of the file, clear
  // of the state byte at 42.
  auto version = [](double v) {
    std::vector<unsigned char> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  int i = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Version << " state " << int(c.State));
    // A new name for each case, so no earlier file has to be removed first.
    Path = Dir.File("kb" + std::to_string(i++) + ".qzr");
    MakeKb(Path);
    PatchFile(Path, 18, version(c.Version));
    PatchFile(Path, 42, {c.State});
    const TMark before = MarkOf(Path);
    UI.Messages.clear();
    TVDBDatabase* db = ViewerDatabase();
    int asked = 0;
    db->OnNeedRepair = [&](TComponent&, bool& DoRepair) {
      DoRepair = false;
      ++asked;
    };
    db->Open();
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(asked, c.Asked);
    EXPECT_TRUE(UI.Messages.empty());
    db->Close();
    delete db;
    EXPECT_EQ(MarkOf(Path), before);
  }
  // 2.98: the notice, no question, and the file is converted to the current version.
  Path = Dir.File("old.qzr");
  MakeKb(Path, {.Tables = false});
  PatchFile(Path, 18, version(2.98));
  UI.Messages.clear();
  TVDBDatabase* db = ViewerDatabase();
  int asked = 0;
  db->OnNeedRepair = [&](TComponent&, bool&) { ++asked; };
  // ReadOnly is still true from ViewerDatabase, yet the conversion writes the file: the flag does
  // not hold back the change to the current version.
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(asked, 0);
  // An ASSERT, because the next line indexes the first message and must not run on an empty list.
  ASSERT_EQ(UI.Messages.size(), 1u);
  EXPECT_EQ(UI.Messages[0].DlgType, mtInformation);
  db->Close();
  delete db;
  double now = 0;
  const std::vector<unsigned char> bytes = ReadAll(Path);
  std::memcpy(&now, &bytes[18], 8);
  EXPECT_EQ(now, 7.1);
}

// A converted file keeps its owner, group and permissions; one the user may not write is opened as it
// stands, with a warning, and never replaced.
TEST_F(DatabaseTest, ConversionKeepsTheFilesOwnerAndModeAndLeavesAnUnwritableFileAsItIs) {
  auto version = [](double v) {
    std::vector<unsigned char> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  auto versionOf = [](const std::string& path) {
    double v = 0;
    const std::vector<unsigned char> bytes = ReadAll(path);
    std::memcpy(&v, &bytes[18], 8);
    return v;
  };
  // Only root may give a file to another user. Under root, foreign ids show that the converted
  // file is not simply left to the process that wrote it; otherwise the process's own ids make the
  // chown succeed without changing anything.
  const bool root = ::geteuid() == 0;
  const uid_t uid = root ? 4321 : ::geteuid();
  const gid_t gid = root ? 8765 : ::getegid();
  // The first two modes let the owner write and differ in who else may read, so a conversion that
  // fell back to some default mode would be noticed. 0444 has no write bit at all and takes the
  // other branch below.
  for (const mode_t mode : {mode_t(0640), mode_t(0604), mode_t(0444)}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    Path = Dir.File("old" + std::to_string(mode) + ".qzr");
    MakeKb(Path, {.Tables = false});
    // Patched before the chmod, because without root a 0444 file could no longer be written.
    PatchFile(Path, 18, version(2.98));
    ASSERT_EQ(::chown(Path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(Path.c_str(), mode), 0);
    const TMark before = MarkOf(Path);
    UI.Messages.clear();
    TVDBDatabase* db = ViewerDatabase();
    db->Open();
    EXPECT_TRUE(db->Connected());
    db->Close();
    delete db;
    struct stat st {};
    ASSERT_EQ(::stat(Path.c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds as well, and keeps the permissions
    // together with the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    // True when any write bit is set. A file without one must stay unconverted under root too,
    // although root's writes are not stopped by permission bits.
    if (mode & 0222) {
      EXPECT_EQ(versionOf(Path), 7.1);
      EXPECT_EQ(UI.Messages.size(), 1u); // the notice only
    } else {
      EXPECT_EQ(MarkOf(Path), before);
      EXPECT_EQ(versionOf(Path), 2.98);
      // The conversion notice comes first and the warning second, hence the index 1 below.
      ASSERT_EQ(UI.Messages.size(), 2u);
      EXPECT_EQ(UI.Messages[1].DlgType, mtWarning);
      EXPECT_EQ(UI.Messages[1].Text, Utf8ToUtf16("The database file '" + Path +
                                                 "' may not be written, so it was opened as it stands."));
    }
    // Every database made here ends in .qzr, so a file with another extension is something the
    // conversion left behind.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
      if (e.path().extension() != ".qzr") left.push_back(e.path().filename().string());
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// ---- Read-only fallbacks ----------------------------------------------------------------------------------

TEST_F(DatabaseTest, AFileWithoutWritePermissionOpensReadOnly) {
  MakeKb(Path);
  std::filesystem::permissions(Path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const TMark before = MarkOf(Path);
  TVDBDatabase* db = ViewerDatabase();
  // Asks for write access, so that the true found after the open is the open's own doing and not
  // the viewer's preset.
  db->ReadOnly = false;
  db->Open();
  EXPECT_TRUE(db->ReadOnly);
  db->Close();
  EXPECT_EQ(MarkOf(Path), before);
}

TEST_F(DatabaseTest, AFileHeldSingleUserByAnotherProcessOpensReadOnly) {
  MakeKb(Path);
  TOtherProcess holder([&] { return ConnectInChild(Path, {}); });
  // Waits for the child's answer, so that the child already holds the file when the mark is taken
  // and the parent tries to open it.
  ASSERT_EQ(holder.Answer(), 'W');
  const TMark before = MarkOf(Path);
  TVDBDatabase* db = ViewerDatabase();
  db->ReadOnly = false;
  db->Open();
  EXPECT_TRUE(db->Connected());
  EXPECT_TRUE(db->ReadOnly);
  db->Close();
  EXPECT_EQ(MarkOf(Path), before);
}

// ---- Bad input --------------------------------------------------------------------------------------------

TEST_F(DatabaseTest, BadInputLeavesTheComponentDisconnectedAndTheFileAsItWas) {
  // Spoil changes the component and Damage changes the file; an empty function skips that step.
  // Code 0 means that a dataset error with Message is expected, any other Code an engine error
  // with that number.
  struct TCase {
    const char* Name;
    std::function<void(TVDBDatabase&)> Spoil;
    std::function<void(const std::string&)> Damage;
    UnicodeString Message;                 // a dataset error's message, or
    int32_t Code;                          // the engine's native code
  } cases[] = {
      {"missing file", [&](TVDBDatabase& db) { db.SetDatabaseFileName(Utf8ToUtf16(Dir.File("none.qzr"))); }, {},
       u"Database file '" + Utf8ToUtf16(Dir.File("none.qzr")) + u"' does not exist", 0},
      {"a folder", [&](TVDBDatabase& db) { db.SetDatabaseFileName(Utf8ToUtf16(Dir.Path().string())); }, {},
       u"Database file '" + Utf8ToUtf16(Dir.Path().string()) + u"' does not exist", 0},
      {"empty name", [](TVDBDatabase& db) { db.SetDatabaseName(u""); }, {}, u"Database name missing", 0},
      {"unknown session", [](TVDBDatabase& db) { db.SetSessionName(u"{no such session}"); }, {}, {}, 20002},
      {"wrong signature", {}, [](const std::string& p) { PatchFile(p, 0, {'X'}); }, {}, 10470},
      {"damaged header", {}, [](const std::string& p) { PatchFile(p, 26, {0, 0}); }, {}, 20237},
      {"empty file", {}, [](const std::string& p) { WriteAll(p, {}); }, {}, 10470},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Path);
    MakeKb(Path);
    // Damaged before the mark is taken, so the comparison shows that the failed open left the
    // damaged file exactly as it found it.
    if (c.Damage) c.Damage(Path);
    const TMark before = MarkOf(Path);
    TVDBDatabase* db = ViewerDatabase();
    if (c.Spoil) c.Spoil(*db);
    if (c.Code) {
      EXPECT_EQ(NativeCodeOf([&] { db->Open(); }), c.Code);
    } else {
      EXPECT_EQ(DatabaseErrorOf([&] { db->Open(); }), c.Message);
    }
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(db->EngineSession(), nullptr);
    EXPECT_EQ(Added(), 0);
    EXPECT_EQ(MarkOf(Path), before);
    EXPECT_TRUE(UI.Messages.empty());
    delete db;
  }
  // The file is still the emptied one from the last case, which gave 10470. Getting 20002 instead
  // shows that the session name is looked up before the file is judged. The unique_ptr frees the
  // component when Open throws.
  EXPECT_EQ(CaughtVDB([&] {
              TVDBDatabase* db = ViewerDatabase();
              std::unique_ptr<TVDBDatabase> drop(db);
              db->SetSessionName(u"Nobody");
              db->Open();
            }).Message(),
            u"Invalid session name 'Nobody' - Native error: 20002");
}

TEST_F(DatabaseTest, AFileLockedByAnotherProcessFailsAfterTheRetries) {
  MakeKb(Path);
  TOtherProcess holder([&] {
    auto* f = new TVDBDatabaseFile; // kept open, with its lock, until the child exits
    f->OpenFile(Utf8ToUtf16(Path), vdbfaReadWrite, vdbfsShareReadWrite);
    return f->LockByte(1, 356 + 4) ? 'L' : 'F';
  });
  ASSERT_EQ(holder.Answer(), 'L');
  const TMark before = MarkOf(Path);
  // Shortens the waiting, since the open tries several times before it gives up. The settings hold
  // until the end of the test.
  TRetrySettingsScope fast(FastRetrySettings());
  TVDBDatabase* db = ViewerDatabase();
  EXPECT_EQ(NativeCodeOf([&] { db->Open(); }), 20230);
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->EngineSession(), nullptr);
  EXPECT_EQ(Added(), 0);
  EXPECT_EQ(MarkOf(Path), before);
  // When the child ends its lock goes with it. The same component must then open normally, so the
  // failed attempt may not leave any state behind.
  holder.Stop();
  db->Open();
  EXPECT_TRUE(db->Connected());
}

TEST_F(DatabaseTest, NamesAreUniqueInASessionAndFixedWhileConnected) {
  MakeKb(Path);
  TVDBDatabase* a = ViewerDatabase();
  a->SetDatabaseName(u"Kb");
  TVDBDatabase* b = ViewerDatabase();
  // Names are compared without regard to case: \"KB\" meets \"Kb\". The message quotes the name as
  // it was asked for.
  EXPECT_EQ(DatabaseErrorOf([&] { b->SetDatabaseName(u"KB"); }), u"Duplicate database name 'KB'");
  // Once the component has a Name of its own, its error messages start with it.
  b->SetName(u"Second");
  EXPECT_EQ(DatabaseErrorOf([&] { b->SetDatabaseName(u"kb"); }), u"Second: Duplicate database name 'kb'");
  // Moving into a session that has the name already clears it.
  TVDBDatabase* c = TComponent::NewComponent<TVDBDatabase>(DefaultSession());
  c->SetDatabaseName(u"kb");
  // The move raises the error but still takes effect: c ends up in the new session with an empty
  // name.
  EXPECT_EQ(DatabaseErrorOf([&] { c->SetSessionName(Session->SessionName()); }), u"Duplicate database name 'kb'");
  EXPECT_EQ(c->DatabaseName(), u"");
  EXPECT_EQ(&c->Session(), Session);
  // An automatic database of that name that nobody uses makes room.
  TVDBDatabase& automatic = Session->OpenDatabase(u"MEMORY", nullptr);
  // Releasing leaves the automatic database in the session, unused, and it still counts there
  // until its name is claimed below.
  Session->ReleaseDatabase(automatic);
  a->Open();
  EXPECT_EQ(DatabaseErrorOf([&] { a->SetDatabaseName(u"Other"); }), u"Cannot perform this operation on an open database");
  EXPECT_EQ(DatabaseErrorOf([&] { a->SetSessionName(u""); }), u"Cannot perform this operation on an open database");
  // Both refusals must leave the connection and the name untouched.
  EXPECT_TRUE(a->Connected());
  EXPECT_EQ(a->DatabaseName(), u"Kb");
  a->SetDatabaseFileName(Utf8ToUtf16(Dir.File("other.qzr"))); // a new file: disconnected first
  EXPECT_FALSE(a->Connected());
  const int before = Session->DatabaseCount();
  // Claiming the name removes the unused automatic database, so the count falls by one, and a
  // search in another case now finds b.
  b->SetDatabaseName(u"MEMORY");
  EXPECT_EQ(Session->DatabaseCount(), before - 1);
  EXPECT_EQ(Session->FindDatabase(u"memory"), b);
  // Owned by the default session, so deleting the fixture's session would not free it.
  delete c;
}

// ---- Shared connections -----------------------------------------------------------------------------------

TEST_F(DatabaseTest, HandleSharedDatabasesOfOneNameShareOneEngineSession) {
  MakeKb(Path);
  TVDBDatabase* lender = ViewerDatabase();
  lender->SetDatabaseName(u"KB");
  lender->HandleShared = true;
  TVDBDatabase* borrower = ViewerDatabase();
  // Has to come before the name: without HandleShared on both sides, \"kb\" next to \"KB\" would
  // be refused as a duplicate.
  borrower->HandleShared = true;
  borrower->SetDatabaseName(u"kb"); // no duplicate between two HandleShared databases
  lender->Open();
  borrower->Open();
  EXPECT_EQ(borrower->EngineSession(), lender->EngineSession());
  EXPECT_TRUE(borrower->Borrowed());
  EXPECT_EQ(Added(), 1);
  // A borrower only lets go of the connection when it closes; the engine session belongs to the
  // lender and stays connected.
  borrower->Close();
  EXPECT_TRUE(lender->Connected());
  EXPECT_TRUE(lender->EngineSession()->GetConnected());
  // The lender closing takes the borrower's connection along, so that none is left dangling.
  borrower->Open();
  lender->Close();
  EXPECT_FALSE(borrower->Connected());
  EXPECT_EQ(Added(), 0);
  // Without HandleShared a second connection of its own.
  borrower->HandleShared = false;
  lender->Open();
  borrower->SetDatabaseName(u"Apart");
  borrower->Open();
  // Both are now open on the same file at the same time, each with an engine session of its own.
  EXPECT_NE(borrower->EngineSession(), lender->EngineSession());
  EXPECT_FALSE(borrower->Borrowed());
}

// ---- Engine calls ------------------------------------------------------------------------------------------

TEST_F(DatabaseTest, GetTableNamesConnectsOnlyForTheCallAndTableExistsStays) {
  MakeKb(Path);
  TVDBDatabase* db = ViewerDatabase();
  // The old entry must disappear on success: the list is replaced, not added to.
  TVDBStringList names{u"kept"};
  db->GetTableNames(names);
  EXPECT_EQ(names, (TVDBStringList{u"INFO", u"NODE", u"ATTACH"}));
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(Added(), 0);
  // A failure is swallowed and the list stays.
  db->SetDatabaseFileName(Utf8ToUtf16(Dir.File("none.qzr")));
  names = {u"kept"};
  db->GetTableNames(names);
  EXPECT_EQ(names, TVDBStringList{u"kept"});
  db->SetDatabaseFileName(Utf8ToUtf16(Path));
  EXPECT_TRUE(db->TableExists(u"Attach"));
  // Unlike GetTableNames, which restores the closed state, TableExists opens the database and
  // leaves it open.
  EXPECT_TRUE(db->Connected());
}

TEST_F(DatabaseTest, CreateDatabaseMakesAFileAndStaysDisconnected) {
  TVDBDatabase* db = ViewerDatabase(u"pw");
  db->ReadOnly = false;
  db->CipherByte = 5;
  db->PageSize = 2048;
  db->ExtentSize = 2;
  db->MaxConnections = 6;
  db->CreateDatabase();
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(Added(), 0);
  EXPECT_EQ(NativeCodeOf([&] { db->CreateDatabase(); }) != 0 || std::filesystem::exists(Path), true);
  // Moved away from the values the file was created with, so the 5 and 2048 expected after the
  // open can come only from the file.
  db->CipherByte = 0;
  db->PageSize = 4096;
  db->Open();
  EXPECT_EQ(db->CipherByte, 5);
  EXPECT_EQ(db->PageSize, 2048);
  EXPECT_EQ(db->ExtentSize, 2);
  EXPECT_EQ(db->MaxConnections, 6);
  EXPECT_EQ(DatabaseErrorOf([&] { db->CreateDatabase(); }), u"Cannot perform this operation on an open database");
  db->Close();
  db->DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST_F(DatabaseTest, TransactionsNeedAConnectionAndDoNotNest) {
  MakeKb(Path);
  TVDBDatabase* db = ViewerDatabase();
  db->ReadOnly = false;
  const UnicodeString closed = u"Cannot perform this operation on a closed database";
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }), closed);
  EXPECT_EQ(DatabaseErrorOf([&] { db->Commit(); }), closed);
  EXPECT_EQ(DatabaseErrorOf([&] { db->Rollback(); }), closed);
  EXPECT_FALSE(db->InTransaction());
  db->Open();
  db->StartTransaction();
  EXPECT_TRUE(db->InTransaction());
  // The component itself refuses a nested transaction, with a dataset error.
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }), u"Database is already within a transaction");
  db->Commit(true);
  EXPECT_FALSE(db->InTransaction());
  db->StartTransaction();
  db->Rollback();
  EXPECT_FALSE(db->InTransaction());
  // The component checks only that it is connected; that no transaction is running is noticed by
  // the engine, so a native code comes back instead of a dataset message.
  EXPECT_EQ(NativeCodeOf([&] { db->Rollback(); }), 20229); // the engine's own answer
}

TEST_F(DatabaseTest, CurrentVersionUsesAPointWhateverTheLocale) {
  TVDBDatabase* db = ViewerDatabase();
  // German writes the decimal separator as a comma, so a version formatted with these settings
  // would read 7,10.
  SetFormatSettings(FormatSettingsForLocale("de_DE"));
  EXPECT_EQ(db->CurrentVersion(), u"7.10 ");
  // The format settings are shared, so they are put back before later tests format numbers.
  ResetFormatSettings();
  // The setter accepts a value and ignores it; the version read back stays the same.
  db->SetCurrentVersion(u"1.0");
  EXPECT_EQ(db->CurrentVersion(), u"7.10 ");
}

// ---- Streaming and datasets --------------------------------------------------------------------------------

TEST_F(DatabaseTest, AStreamedConnectedIsAppliedByLoaded) {
  MakeKb(Path);
  TVDBDatabase* db = ViewerDatabase();
  // Open while it is written, so that the stream holds Connected as true and the settings read
  // from the file.
  db->Open();
  TMemoryStream stream;
  WriteComponentToStream(stream, *db);
  const UnicodeString name = db->DatabaseName();
  // The component read back takes the same database name in the same session, which would be a
  // duplicate if this one still existed.
  delete db;
  stream.SetPosition(0);
  auto* read = TComponent::NewComponent<TVDBDatabase>(Session);
  // While the stream is read nothing connects; after it, Loaded opens with every property in place.
  ReadComponentFromStream(stream, *read);
  EXPECT_TRUE(read->Connected());
  EXPECT_EQ(read->DatabaseName(), name);
  EXPECT_TRUE(read->ReadOnly);
  // The file's slot count, taken over by the first open in place of the preset 1.
  EXPECT_EQ(read->MaxConnections, 4);
}

// Attaches itself on construction and detaches only in CloseDataSet. The database outlives it in
// these tests, so it has to be closed before it goes out of scope, or the database would keep a
// reference to a dead object.
class TFakeDataSet : public IVDBDataSetLink {
public:
  TFakeDataSet(TVDBDatabase& Db, std::vector<std::string>& Log, std::string Name, bool Query)
      : FDb(Db), FLog(Log), FName(std::move(Name)), FQuery(Query) {
    FDb.AttachDataSet(*this);
  }
  void CloseDataSet() override {
    // Logged before detaching, so the log shows the order in which the database closes its
    // datasets.
    FLog.push_back(FName);
    FDb.DetachDataSet(*this);
  }
  bool IsQueryDataSet() const override { return FQuery; }
  UnicodeString DataSetSessionName() const override { return {}; }
  void StoreDataSetSessionName(const UnicodeString&) override {}

private:
  TVDBDatabase& FDb;
  std::vector<std::string>& FLog;
  std::string FName;
  bool FQuery;
};

TEST_F(DatabaseTest, CloseClosesTheQueryFirstThenTheTablesFromTheLast) {
  MakeKb(Path);
  TVDBDatabase* db = ViewerDatabase();
  std::vector<std::string> log;
  // The query is attached in the middle on purpose: plain forward order would give nodes, query,
  // attach and plain reverse order attach, query, nodes, and neither matches the expected log.
  TFakeDataSet nodes(*db, log, "nodes", false), query(*db, log, "query", true), attach(*db, log, "attach", false);
  EXPECT_EQ(db->DataSetCount(), 3);
  db->Open();
  db->Close();
  EXPECT_EQ(log, (std::vector<std::string>{"query", "attach", "nodes"}));
  EXPECT_EQ(db->DataSetCount(), 0);
}

// A disk-full message never names less space than is needed, in the largest unit the amount reaches.
TEST(VDBDatabase, NeededSpaceIsRoundedUpInTheUnitThatFits) {
  const int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
  // The unit is chosen before rounding, so MB - 1 is 1024 KB, not 1 MB. Bytes and KB are whole
  // numbers: MB * 35 / 100 is 367001 bytes, about 358.4 KB, shown as 359. Larger units round up to
  // tenths below 10, so MB + 1 gives 1.1 MB, and to whole numbers from 10 on, so 10 * MB + 1 gives
  // 11 MB. Exact amounts such as 1.5 MB stay as they are.
  const struct {
    int64_t bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"0 bytes"},           {1, u"1 byte"},           {1023, u"1023 bytes"},
      {KB, u"1 KB"},             {KB + 1, u"2 KB"},         {MB * 35 / 100, u"359 KB"},
      {MB - 1, u"1024 KB"},      {MB, u"1 MB"},             {MB + 1, u"1.1 MB"},
      {MB * 151 / 100, u"1.6 MB"}, {MB * 3 / 2, u"1.5 MB"}, {10 * MB - 1, u"10 MB"},
      {10 * MB + 1, u"11 MB"},   {GB - 1, u"1024 MB"},      {GB, u"1 GB"},
      {GB * 5 / 2 + 1, u"2.6 GB"}, {40 * GB, u"40 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(NeededSpaceText(c.bytes), c.text) << c.bytes;
}

} // namespace
