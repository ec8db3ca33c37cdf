// Opening and closing knowledge-base files in the browser, on files built as kbtool builds them: plain and
// protected files, the password prompt and its answers, files that were not closed cleanly, files that are
// not knowledge bases, and inputs that are not database files at all. No open ever changes the file.
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/ShaHash.h"
#include "app/ViewerMain.h"
#include "engine/access/VDBDatabase.h"
#include "engine/access/VDBSession.h"
#include "engine/access/stmt/VDBQuery.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/CodePages.h"
#include "platform/UIServices.h"
#include "widgets/QtStrings.h"
#include "tools/KnowledgeBase.h"

#include "tests/support/QtTestSupport.h"
#include "tests/support/TestSupport.h"

#include "widgets/VirtualTree.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <functional>

namespace qzr {
namespace {

using qzrtest::ReadAll;
using qzrtest::WriteAll;

// The bytes of a file and the time it was last written: what an open must leave as it found it.
struct TFileMark {
  std::vector<unsigned char> Bytes;
  std::filesystem::file_time_type Time;
  bool operator==(const TFileMark&) const = default;
};

TFileMark MarkOf(const std::string& Path) {
  return {ReadAll(Path), std::filesystem::last_write_time(Path)};
}

TKnowledgeBase SmallBase() {
  return ParseKnowledgeBase("folder+ 1 Recipes\n"
                            "  note 2 Bread = flour\n"
                            "  folder 3 Cakes\n"
                            "    note 4 Sponge = eggs\n"
                            "note 5 Shopping = milk\n"
                            "folder 6 Empty\n",
                            ".");
}

TVDBPassword ViewerPassword(const UnicodeString& Typed) {
  TVDBPassword p;
  p.Password = UnicodeToAnsi(PasswordHash(Typed));
  return p;
}

class FileFormTest : public testing::Test {
protected:
  void SetUp() override {
    Path = Dir.File("Cookbook.qzr");
    WriteKnowledgeBase(SmallBase(), Path, {});
  }
  void TearDown() override { Main.reset(); }

  TFileForm& Form() {
    if (!Main)
      Main = std::make_unique<TMainForm>(TParamList{u"qzrviewer"});
    return *Main->FileForm;
  }
  bool Open(const std::string& File, const UnicodeString& Root = u"0", const UnicodeString& Caption = {}) {
    return Form().OpenFile(Utf8ToUtf16(File), Root, Caption);
  }
  // The captions of the top node and of the nodes below it, reached as the tree shows them.
  std::vector<QString> TreeTitles() {
    std::vector<QString> titles;
    TVirtualStringTree& t = *Form().TreeView;
    TVirtualNode* top = t.GetFirst();
    if (!top)
      return titles;
    titles.push_back(t.model()->data(t.IndexOf(top)).toString());
    for (TVirtualNode* n = t.GetFirstChild(top); n; n = t.GetNextSibling(n))
      titles.push_back(t.model()->data(t.IndexOf(n)).toString());
    return titles;
  }
  int TreeRows() { return Form().TreeView->model()->rowCount(); }
  std::vector<UnicodeString> BoxTexts() {
    std::vector<UnicodeString> texts;
    for (const auto& m : UI.Messages)
      texts.push_back(m.Text);
    return texts;
  }

  TProgramUnits Units;
  THeadlessUIServices UI;
  TUIServicesScope Scope{UI};
  qzrtest::TempDir Dir;
  std::string Path;
  std::unique_ptr<TMainForm> Main;
};

TEST_F(FileFormTest, APlainFileOpensAndTheTreeShowsItsTopLevel) {
  const TFileMark before = MarkOf(Path);
  ASSERT_TRUE(Open(Path));
  EXPECT_TRUE(Form().IsOpen());
  EXPECT_TRUE(Form().DataBase->Connected());
  EXPECT_TRUE(Form().DataBase->ReadOnly);
  EXPECT_TRUE(UI.Messages.empty());
  EXPECT_TRUE(UI.PasswordPrompts.empty());
  EXPECT_EQ(TreeTitles(), (std::vector<QString>{"Cookbook", "Recipes", "Shopping", "Empty"}));
  EXPECT_EQ(TreeRows(), 1) << "one top node";
  EXPECT_TRUE(Form().TreeView->isExpanded(Form().TreeView->model()->index(0, 0)));
  ASSERT_TRUE(Form().CloseFile());
  EXPECT_FALSE(Form().IsOpen());
  EXPECT_FALSE(Form().DataBase->Connected());
  EXPECT_FALSE(Form().DBSession->Active());
  EXPECT_EQ(TreeRows(), 0);
  EXPECT_EQ(MarkOf(Path), before);
}

TEST_F(FileFormTest, TheRootAndItsCaptionComeFromTheCaller) {
  ASSERT_TRUE(Open(Path, u"1", u"Kitchen"));
  EXPECT_EQ(TreeTitles(), (std::vector<QString>{"Kitchen", "Bread", "Cakes"}));
  EXPECT_EQ(Form().RootID, u"1");
  Form().CloseFile();
  EXPECT_EQ(Form().RootID, u"0") << "closing forgets the root";
  EXPECT_EQ(Form().RootCaption, u"");
}

TEST_F(FileFormTest, TheFolderListShowsTheChildrenOfANode) {
  ASSERT_TRUE(Open(Path));
  Form().SelectNode(u"3");
  QAbstractItemModel* side = Form().SideTree->model();
  ASSERT_EQ(side->rowCount(), 1);
  EXPECT_EQ(side->data(side->index(0, 0)).toString(), QStringLiteral("Sponge"));
  Form().FillSideTree(u"");
  EXPECT_EQ(side->rowCount(), 0);
  for (const char16_t* odd : {u"6", u"999", u"abc", u"99999999999", u"-"})
    EXPECT_TRUE(Form().ReadChildren(odd).empty()) << Utf16ToUtf8(odd);
}

// The parent's result is kept between the rows of its nodes, but not once somebody else has given the query
// another text, even when they opened it again.
TEST_F(FileFormTest, AQueryGivenAnotherTextRunsTheParentsStatementAgain) {
  ASSERT_TRUE(Open(Path));
  (void)TreeTitles();
  TVDBQuery& q = *Form().SqlQuery;
  ASSERT_TRUE(Form().NodeQuery(u"0"));
  const int64_t runs = Form().NodeQueryRuns();
  q.SetSQLText(u"SELECT ID, ParentID, Idx, TYP, Expanded, NAME, Icon, DateTime FROM NODE WHERE ParentID=1 ORDER BY Idx;");
  q.Open();
  std::vector<UnicodeString> names;
  for (const TNodeRow& row : Form().ReadChildren(u"0"))
    names.push_back(row.Name);
  EXPECT_EQ(names, (std::vector<UnicodeString>{u"Recipes", u"Shopping", u"Empty"}));
  EXPECT_EQ(Form().NodeQueryRuns(), runs + 1);
  EXPECT_EQ(q.SQL().Text(),
            u"SELECT ID, ParentID, Idx, TYP, Expanded, NAME, Icon, DateTime FROM NODE WHERE ParentID=0 ORDER BY Idx;\r\n");
  ASSERT_TRUE(Form().NodeQuery(u"0"));
  EXPECT_EQ(Form().NodeQueryRuns(), runs + 1);
}

TEST_F(FileFormTest, ChildrenComeFromOneLiveQueryPerParent) {
  ASSERT_TRUE(Open(Path));
  (void)TreeTitles();
  TVDBQuery& q = *Form().SqlQuery;
  EXPECT_TRUE(q.Active()) << "the top level's result stays open";
  EXPECT_TRUE(q.RequestLive);
  EXPECT_FALSE(q.ParamCheck);
  EXPECT_TRUE(q.ReadOnly);
  EXPECT_EQ(q.SessionName(), Form().DBSession->SessionName());
  EXPECT_EQ(q.DatabaseName(), Form().DataBase->DatabaseName());
  EXPECT_EQ(q.SQL().Text(),
            u"SELECT ID, ParentID, Idx, TYP, Expanded, NAME, Icon, DateTime FROM NODE WHERE ParentID=0 ORDER BY Idx;\r\n");
  // The same parent again runs nothing; another parent runs its own statement once.
  const int64_t runs = Form().NodeQueryRuns();
  EXPECT_TRUE(Form().NodeQuery(u"0"));
  EXPECT_EQ(Form().NodeQueryRuns(), runs);
  std::vector<UnicodeString> names;
  for (const TNodeRow& row : Form().ReadChildren(u"1"))
    names.push_back(row.Name);
  EXPECT_EQ(names, (std::vector<UnicodeString>{u"Bread", u"Cakes"}));
  EXPECT_EQ(Form().NodeQueryRuns(), runs + 1);
  // Rows are reached from wherever the result stands, in either direction.
  TNodeRow row;
  ASSERT_TRUE(Form().NodeQuery(u"0"));
  for (int64_t i : {2, 0, 1, 2, 1})
    ASSERT_TRUE(Form().NodeQueryRow(i, row) && row.Name == (std::vector<UnicodeString>{u"Recipes", u"Shopping", u"Empty"})[size_t(i)]) << i;
  EXPECT_FALSE(Form().NodeQueryRow(3, row));
  EXPECT_TRUE(Form().NodeQueryRow(0, row) && row.Name == u"Recipes");
  // Text that is no number never becomes part of a statement.
  EXPECT_FALSE(Form().NodeQuery(u"0 OR 1=1"));
  EXPECT_FALSE(q.Active());
  // A second open uses new names; the query follows them.
  ASSERT_TRUE(Open(Path));
  (void)TreeTitles();
  EXPECT_EQ(q.SessionName(), Form().DBSession->SessionName());
  EXPECT_EQ(q.DatabaseName(), Form().DataBase->DatabaseName());
  ASSERT_TRUE(Form().CloseFile());
  EXPECT_FALSE(q.Active());
}

TEST_F(FileFormTest, TheSameFileTwiceGetsNewSessionAndDatabaseNames) {
  ASSERT_TRUE(Open(Path));
  const UnicodeString session = Form().DBSession->SessionName();
  const UnicodeString database = Form().DataBase->DatabaseName();
  EXPECT_EQ(session.size(), 38u);
  EXPECT_EQ(database.size(), 38u);
  EXPECT_NE(session, database);
  ASSERT_TRUE(Open(Path));
  EXPECT_NE(Form().DBSession->SessionName(), session);
  EXPECT_NE(Form().DataBase->DatabaseName(), database);
  EXPECT_EQ(Form().DataBase->SessionName(), Form().DBSession->SessionName());
  EXPECT_EQ(TreeTitles().size(), 4u) << "the tree was emptied before it was filled again";
  EXPECT_TRUE(UI.Messages.empty());
}

TEST_F(FileFormTest, AProtectedFileOpensWithTheTypedPassword) {
  WriteKnowledgeBase(SmallBase(), Path, ViewerPassword(u"s\u00E9same \U0001F511"));
  const TFileMark before = MarkOf(Path);
  UI.PasswordAnswers = {u"s\u00E9same \U0001F511"};
  ASSERT_TRUE(Open(Path));
  ASSERT_EQ(UI.PasswordPrompts.size(), 1u);
  EXPECT_EQ(UI.PasswordPrompts[0].Caption, Main->Caption()) << "the prompt wears the main window's caption";
  EXPECT_EQ(UI.PasswordPrompts[0].Name, u"Cookbook.qzr") << "and names the file";
  EXPECT_EQ(Form().DataBase->Password, PasswordHash(u"s\u00E9same \U0001F511"));
  EXPECT_EQ(TreeTitles().front(), QStringLiteral("Cookbook"));
  EXPECT_TRUE(UI.Messages.empty());
  Form().CloseFile();
  EXPECT_EQ(MarkOf(Path), before);
}

TEST_F(FileFormTest, WrongPasswordsAreAskedAgainUntilTheUserCancels) {
  WriteKnowledgeBase(SmallBase(), Path, ViewerPassword(u"right"));
  const TFileMark before = MarkOf(Path);
  // The prompt comes back after every wrong text, as long as the user goes on typing; the cancel ends the
  // open with nothing more. Two wrong texts and the cancel make three prompts; three wrong texts, four.
  const struct {
    std::deque<std::optional<UnicodeString>> Answers;
    size_t Prompts;
  } cases[] = {
      {{std::nullopt}, 1},
      {{u"wrong", u"Right", std::nullopt}, 3},
      {{u"wrong", u"Right", u"right ", std::nullopt}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Prompts);
    UI.PasswordPrompts.clear();
    UI.PasswordAnswers = c.Answers;
    EXPECT_FALSE(Open(Path));
    EXPECT_EQ(UI.PasswordPrompts.size(), c.Prompts);
    EXPECT_TRUE(UI.Messages.empty());
    EXPECT_FALSE(Form().IsOpen());
    EXPECT_FALSE(Form().DataBase->Connected());
    EXPECT_EQ(TreeRows(), 0);
    EXPECT_EQ(MarkOf(Path), before);
  }
  // The right text at the third prompt opens the file.
  UI.PasswordPrompts.clear();
  UI.PasswordAnswers = {u"wrong", u"Right", u"right"};
  EXPECT_TRUE(Open(Path));
  EXPECT_EQ(UI.PasswordPrompts.size(), 3u);
  Form().CloseFile();
  EXPECT_EQ(MarkOf(Path), before);
}

TEST_F(FileFormTest, CancellingThePromptThenOpeningAnotherFileSucceeds) {
  const std::string locked = Dir.File("Locked.qzr");
  WriteKnowledgeBase(SmallBase(), locked, ViewerPassword(u"pw"));
  EXPECT_FALSE(Open(locked));
  EXPECT_EQ(UI.PasswordPrompts.size(), 1u) << "an empty script cancels";
  EXPECT_TRUE(Form().DBSession->Active()) << "left so until the next close";
  ASSERT_TRUE(Open(Path));
  EXPECT_EQ(TreeTitles().front(), QStringLiteral("Cookbook"));
  EXPECT_TRUE(UI.Messages.empty());
}

TEST_F(FileFormTest, AFileWithoutTheTablesEndsQuietlyAndIsClosedByTheNextOpen) {
  const std::string bare = Dir.File("Bare.qzr");
  {
    TVDBLocalSession s;
    s.DatabaseFileName = Utf8ToUtf16(bare);
    s.PageSize = 4096;
    s.ExtentSize = 8;
    s.MaxConnections = 1;
    s.CreateDatabase();
  }
  const TFileMark before = MarkOf(bare);
  EXPECT_FALSE(Open(bare));
  EXPECT_TRUE(UI.Messages.empty());
  EXPECT_TRUE(Form().DataBase->Connected()) << "the half-open database stays connected";
  EXPECT_FALSE(Form().IsOpen());
  EXPECT_EQ(TreeRows(), 0);
  ASSERT_TRUE(Open(Path));
  EXPECT_EQ(TreeTitles().size(), 4u);
  Form().CloseFile();
  EXPECT_EQ(MarkOf(bare), before);
}

TEST_F(FileFormTest, AFileNotClosedCleanlyIsReportedDamagedAndOpensAllTheSame) {
  std::vector<unsigned char> bytes = ReadAll(Path);
  bytes.at(42) = 1; // the header's state byte: changes were being applied
  WriteAll(Path, bytes);
  const TFileMark before = MarkOf(Path);
  ASSERT_TRUE(Open(Path));
  ASSERT_EQ(BoxTexts(), std::vector<UnicodeString>{u"The file is damaged!"});
  EXPECT_EQ(UI.Messages[0].Caption, u"Cookbook.qzr");
  EXPECT_EQ(UI.Messages[0].DlgType, mtError);
  EXPECT_EQ(TreeTitles().size(), 4u);
  Form().CloseFile();
  EXPECT_EQ(MarkOf(Path), before);
}

// A writer killed inside its commit through a symbolic link to the file left its journal where the file
// itself is: the viewer, opening the file by its own name, rolls the change back and shows the notes as
// they were, with no damage to report.
TEST_F(FileFormTest, AWriterKilledInItsCommitThroughALinkIsRolledBackWhenTheViewerOpensTheFile) {
  const std::string description = Dir.File("notes.txt"), link = Dir.File("Link.qzr");
  {
    std::ofstream out(description);
    for (int i = 2; i <= 300; ++i) out << "note " << i << " Note " << i << " = text " << i << "\n";
  }
  int status = -1;
  const std::string built =
      qzrtest::RunCommand("'" + std::string(QZR_KBTOOL) + "' build '" + Path + "' --from '" + description + "'", status);
  ASSERT_EQ(status, 0) << built;
  std::filesystem::create_symlink(Path, link);
  ASSERT_TRUE(qzrtest::KillKbtoolInsideCommit({"sql", link, "UPDATE NODE SET NAME='Renamed' WHERE ID>1"}, Path));
  ASSERT_EQ(ReadAll(Path).at(42), 1);
  ASSERT_TRUE(Open(Path));
  EXPECT_EQ(BoxTexts(), std::vector<UnicodeString>{});
  const std::vector<QString> titles = TreeTitles();
  ASSERT_EQ(titles.size(), 300u) << "the file's node and its notes";
  EXPECT_EQ(titles[1], "Note 2");
  EXPECT_EQ(titles.back(), "Note 300");
  Form().CloseFile();
  EXPECT_EQ(ReadAll(Path).at(42), 2);
  for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
    EXPECT_FALSE(e.path().filename().string().ends_with("-journal")) << e.path();
}

// A file whose system pages could not be read, or whose table definitions moved, is one the repair mends:
// what it puts in the file's place opens in the browser as the original did, with the same tree.
TEST_F(FileFormTest, AFileRepairedPastUnreadableSystemPagesOrMovedDefinitionsOpens) {
  const std::vector<unsigned char> good = ReadAll(Path);
  // The page area, as the header blocks place it: the 76-byte header, then the lock area after 280 bytes.
  const size_t pagesAt = 76 + 280 + size_t(good.at(76 + 280) | good.at(76 + 281) << 8) + 4, pageSize = 4096;
  auto field = [&](int32_t page, size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint32_t(good.at(pagesAt + size_t(page) * pageSize + at + i)) << (8 * i);
    return v;
  };
  // The tables are made INFO, NODE, ATTACH, each with its metadata page after the last's; NODE's record
  // page is the one of the larger owner (ATTACH holds no row here).
  std::vector<int32_t> metadata, records;
  for (int32_t p = 0; size_t(p + 1) * pageSize + pagesAt <= good.size(); ++p) {
    if (field(p, 8, 2) == 8) metadata.push_back(p);
    if (field(p, 8, 2) == 10) records.push_back(p);
  }
  ASSERT_EQ(metadata.size(), 3u);
  ASSERT_EQ(records.size(), 2u);
  const int32_t nodeRecords = field(records[0], 22, 4) > field(records[1], 22, 4) ? records[0] : records[1];
  auto swap = [&](std::vector<unsigned char>& f, int32_t a, int32_t b) {
    std::swap_ranges(f.begin() + ptrdiff_t(pagesAt + size_t(a) * pageSize),
                     f.begin() + ptrdiff_t(pagesAt + size_t(a + 1) * pageSize), f.begin() + ptrdiff_t(pagesAt + size_t(b) * pageSize));
  };
  auto zero = [&](std::vector<unsigned char>& f, int32_t page) {
    std::fill_n(f.begin() + ptrdiff_t(pagesAt + size_t(page) * pageSize), pageSize, 0);
  };
  const struct {
    const char* Name;
    std::function<void(std::vector<unsigned char>&)> Make;
  } cases[] = {
      {"NODE's metadata page swapped with its record page", [&](auto& f) { swap(f, metadata[1], nodeRecords); }},
      {"the system directory and the table list zeroed",
       [&](auto& f) {
         zero(f, 2);
         zero(f, int32_t(field(2, 40 + 10 + 5 + 1, 4))); // the directory's second entry: the table list
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<unsigned char> bytes = good;
    c.Make(bytes);
    WriteAll(Path, bytes);
    std::ostringstream report;
    ASSERT_TRUE(RepairKnowledgeBase(Path, u"", report)) << report.str();
    ASSERT_TRUE(Open(Path)) << report.str();
    EXPECT_TRUE(UI.Messages.empty());
    EXPECT_EQ(TreeTitles(), (std::vector<QString>{"Cookbook", "Recipes", "Shopping", "Empty"}));
    ASSERT_TRUE(Form().CloseFile());
    std::filesystem::remove(Path + ".bak");
  }
}

TEST_F(FileFormTest, BadInputsEndInTheirBoxOrNothingAndLeaveTheFileAlone) {
  const std::vector<unsigned char> good = ReadAll(Path);
  struct TCase {
    const char* Name;
    std::function<std::vector<unsigned char>()> Bytes;
  } cases[] = {
      {"text file", [] { return std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o', '\n'}; }},
      {"empty file", [] { return std::vector<unsigned char>{}; }},
      {"truncated header", [&] { return std::vector<unsigned char>(good.begin(), good.begin() + 100); }},
      {"truncated body", [&] { return std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2); }},
      {"wrong signature",
       [&] {
         auto b = good;
         for (size_t i = 0; i < 8; ++i)
           b[i] ^= 0x5A;
         return b;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Dir.File("Bad.kb");
    WriteAll(file, c.Bytes());
    const TFileMark before = MarkOf(file);
    UI.Messages.clear();
    EXPECT_FALSE(Open(file));
    EXPECT_FALSE(Form().IsOpen());
    EXPECT_LE(UI.Messages.size(), 1u);
    for (const auto& m : UI.Messages) {
      EXPECT_FALSE(m.Text.empty());
      EXPECT_TRUE(m.Caption == u"Bad" || m.Caption == u"Bad.kb") << Utf16ToUtf8(m.Caption);
    }
    EXPECT_EQ(MarkOf(file), before);
    // The form is ready for the next file.
    ASSERT_TRUE(Open(Path));
    Form().CloseFile();
  }
  UI.Messages.clear();
  EXPECT_FALSE(Open(Dir.File("missing.qzr")));
  EXPECT_FALSE(Open(""));
  EXPECT_TRUE(UI.Messages.empty()) << "a missing path ends silently";
  EXPECT_FALSE(std::filesystem::exists(Dir.File("missing.qzr")));
}

TEST_F(FileFormTest, TheCommandLineOpensTheFile) {
  Main = std::make_unique<TMainForm>(TParamList{u"qzrviewer", Utf8ToUtf16(Path)});
  EXPECT_FALSE(Main->FileForm->IsOpen()) << "nothing is opened before the window is on screen";
  ASSERT_TRUE(qzrtest::ShowOnScreen(*Main));
  EXPECT_TRUE(Main->FileForm->IsOpen());
  EXPECT_EQ(TreeTitles(), (std::vector<QString>{"Cookbook", "Recipes", "Shopping", "Empty"}));
}

} // namespace
} // namespace qzr
