// The open of the command line's file through the program's start routine, with the viewer's own dialogs,
// on a file that another process holds locked as a writer does: the window is on screen before the open
// starts, the wait runs under a wait cursor, past half a second the wait dialog comes up and its "Abort"
// ends the open without a box, and the open's prompt and boxes stand over the wait dialog, enabled, with
// the cursor lifted while they wait.
#include "app/FileFrm.h"
#include "app/MainFrm.h"
#include "app/PasswordFrm.h"
#include "app/ShaHash.h"
#include "app/ViewerMain.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "platform/Files.h"
#include "platform/CodePages.h"
#include "platform/RetrySettings.h"
#include "widgets/QtWaitDialog.h"
#include "widgets/VirtualTree.h"
#include "tools/KnowledgeBase.h"

#include "tests/support/LockHolder.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>

namespace qzr {
namespace {

// What a look at the windows found, taken every 20 ms while the program runs (also inside the open's wait,
// which runs the event loop).
struct TSample {
  qint64 Ms = 0;           // since the loop began
  bool WaitCursor = false; // the application's cursor is the busy one
  bool DialogShown = false;
  bool MainOnScreen = false;
  bool MainEnabled = false;
};

QWidget* ShownWaitDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<TQtWaitDialog*>(w) && w->isVisible())
      return w;
  return nullptr;
}

bool WaitCursorShown() {
  const QCursor* cursor = QApplication::overrideCursor();
  return cursor && cursor->shape() == Qt::WaitCursor;
}

// What a question (a modal dialog) looked like when it came up during the open.
struct TQuestionSeen {
  QString Kind; // the class
  bool Enabled = false;
  bool OverWaitDialog = false; // its parent is the wait dialog on screen
  bool OnTop = false;
  bool WaitCursor = true;
  QString Title;               // the password form's group box title
};

class CommandLineOpenTest : public testing::Test {
protected:
  void SetUp() override {
    Path = Dir.File("Cookbook.qzr");
    const TProgramUnits units; // the writer needs the access layer; the start routine makes its own
    WriteKnowledgeBase(ParseKnowledgeBase("folder 1 Recipes\n  note 2 Bread = flour\nnote 5 Shopping = milk\n", "."),
                       Path, Password, 4096, {});
  }

  // Runs the program on the file. Probe runs at every look; Answer gets each question and must close it.
  // The loop ends once the open is over: Done answers true, or after 20 s.
  void Run(const std::function<void(const TSample&, TMainForm&)>& Probe,
           const std::function<void(QWidget*)>& Answer, const std::function<bool(TMainForm&)>& Done) {
    const std::string path = Path;
    char program[] = "qzrviewer";
    std::string file = path;
    char* argv[] = {program, file.data(), nullptr};
    RunViewer(2, argv, [&](TMainForm& Form) {
      OpenBeforeLoop = Form.FileForm->IsOpen();
      QElapsedTimer clock;
      clock.start();
      QTimer look;
      look.setInterval(20);
      QObject::connect(&look, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
          if (AnsweredModal == modal)
            return;
          AnsweredModal = modal;
          TQuestionSeen seen;
          seen.Kind = QString::fromLatin1(modal->metaObject()->className());
          seen.Enabled = modal->isEnabled();
          seen.OverWaitDialog = modal->parentWidget() && modal->parentWidget() == ShownWaitDialog();
          seen.OnTop = modal->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
          seen.WaitCursor = WaitCursorShown();
          if (auto* form = qobject_cast<TPasswordForm*>(modal))
            seen.Title = form->GroupBox1->title();
          Questions.push_back(seen);
          Answer(modal);
          return;
        }
        TSample s;
        s.Ms = clock.elapsed();
        s.WaitCursor = WaitCursorShown();
        s.DialogShown = ShownWaitDialog() != nullptr;
        s.MainOnScreen = Form.isVisible() && Form.windowHandle() && Form.windowHandle()->isExposed();
        s.MainEnabled = Form.isEnabled();
        Samples.push_back(s);
        Probe(s, Form);
      });
      look.start();
      while (clock.elapsed() < 20000 && !Done(Form))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
      look.stop();
      Elapsed = clock.elapsed();
      // The state once the open is over.
      After.WaitCursor = WaitCursorShown();
      After.DialogShown = ShownWaitDialog() != nullptr;
      After.MainEnabled = Form.isEnabled();
      After.MainOnScreen = Form.isVisible();
      IsOpenAfter = Form.FileForm->IsOpen();
      TreeRows = Form.FileForm->TreeView->model()->rowCount();
      AfterCheck(Form);
      return 0;
    });
  }

  // The file's header says format 2.98: the open converts it.
  static void MarkOldFormat(std::vector<unsigned char>& bytes) {
    TVDBDatabaseHeader h;
    h.Load(std::span<const uint8_t>(bytes.data(), TVDBDatabaseHeader::Size));
    h.Version = 2.98;
    h.Save(std::span<uint8_t>(bytes.data(), TVDBDatabaseHeader::Size));
  }

  // Runs the program until the open has shown Count message boxes, each accepted; answers their texts.
  std::vector<QString> RunAcceptingBoxes(size_t Count) {
    std::vector<QString> texts;
    Run([](const TSample&, TMainForm&) {},
        [&](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          ASSERT_TRUE(box);
          texts.push_back(box->text());
          box->accept();
        },
        [&](TMainForm&) { return texts.size() >= Count && !QApplication::activeModalWidget(); });
    return texts;
  }

  qzrtest::TempDir Dir;
  std::string Path;
  TVDBPassword Password;
  std::vector<TSample> Samples;
  std::vector<TQuestionSeen> Questions;
  QWidget* AnsweredModal = nullptr;
  TSample After;
  bool OpenBeforeLoop = true;
  bool IsOpenAfter = false;
  int TreeRows = -1;
  qint64 Elapsed = 0;
  std::function<void(TMainForm&)> AfterCheck = [](TMainForm&) {};
};

TEST_F(CommandLineOpenTest, AFileHeldByAWriterWaitsInABusyWindowAndAbortEndsTheOpenCleanly) {
  const std::vector<unsigned char> before = qzrtest::ReadAll(Path);
  qzrtest::TLockHolder writer(Path, qzrtest::DatabaseLockPosition(Path));
  ASSERT_TRUE(writer.Locked());
  bool aborted = false;
  bool closeTried = false, closeRefused = false;
  qint64 shownAt = -1;
  Run(
      [&](const TSample& s, TMainForm& Form) {
        // A close that reaches the window while the open waits (as the window manager's would) is refused.
        if (s.Ms > 200 && !closeTried) {
          closeTried = true;
          Form.close();
          closeRefused = Form.isVisible() && Form.FileForm;
        }
        if (s.DialogShown && shownAt < 0)
          shownAt = s.Ms;
        // Abort a little after the dialog came up, as a person would.
        if (shownAt >= 0 && s.Ms > shownAt + 100 && !aborted) {
          QWidget* dialog = ShownWaitDialog();
          ASSERT_TRUE(dialog);
          auto* abort = dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"));
          ASSERT_TRUE(abort);
          EXPECT_EQ(abort->text(), QStringLiteral("Abort"));
          abort->click();
          aborted = true;
        }
      },
      [](QWidget* modal) {
        ADD_FAILURE() << "a box: " << modal->metaObject()->className();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
          dialog->reject();
      },
      [&](TMainForm&) { return aborted; });
  EXPECT_FALSE(OpenBeforeLoop) << "the open waits for the window to be on screen";
  ASSERT_TRUE(aborted) << "the wait dialog never came up";
  EXPECT_TRUE(writer.Locked()) << "the wait ended by the abort, not by the lock";
  EXPECT_LT(Elapsed, 10000) << "Abort ends the wait at once, not after the retries";
  EXPECT_TRUE(closeTried);
  EXPECT_TRUE(closeRefused) << "no close while the open waits";
  // While the open waited: the window on screen under the wait cursor; the dialog from half a second on.
  ASSERT_FALSE(Samples.empty());
  for (const TSample& s : Samples) {
    SCOPED_TRACE(s.Ms);
    if (s.Ms > Elapsed - 100)
      break; // the last looks may fall after the open
    EXPECT_TRUE(s.MainOnScreen);
    EXPECT_TRUE(s.WaitCursor);
    if (s.Ms < 400) {
      EXPECT_FALSE(s.DialogShown) << "the dialog waits half a second";
    }
    EXPECT_EQ(s.MainEnabled, !s.DialogShown) << "the dialog disables the window while it is up";
  }
  EXPECT_GE(shownAt, 450);
  EXPECT_LE(shownAt, 1500);
  // Afterwards: no box, nothing open, nothing busy, the window usable, the file as it was.
  EXPECT_TRUE(Questions.empty());
  EXPECT_FALSE(IsOpenAfter);
  EXPECT_EQ(TreeRows, 0);
  EXPECT_FALSE(After.WaitCursor);
  EXPECT_FALSE(After.DialogShown);
  EXPECT_TRUE(After.MainEnabled);
  writer.Release();
  EXPECT_EQ(qzrtest::ReadAll(Path), before);
}

// A protected file whose writer lets go while the wait dialog is up: the password prompt comes over the
// dialog, names the file, and is answered with the cursor lifted; the open then completes.
TEST_F(CommandLineOpenTest, ThePromptOfAnOpenStandsOverTheWaitDialog) {
  Password.Password = UnicodeToAnsi(PasswordHash(u"pw"));
  SetUp();
  qzrtest::TLockHolder writer(Path, qzrtest::DatabaseLockPosition(Path));
  ASSERT_TRUE(writer.Locked());
  qint64 shownAt = -1;
  Run(
      [&](const TSample& s, TMainForm&) {
        if (s.DialogShown && shownAt < 0)
          shownAt = s.Ms;
        if (shownAt >= 0 && s.Ms > shownAt + 100)
          writer.Release();
      },
      [](QWidget* modal) {
        auto* form = qobject_cast<TPasswordForm*>(modal);
        ASSERT_TRUE(form);
        form->PassEdit->setText(QStringLiteral("pw"));
        form->BtnOk->click();
      },
      [](TMainForm& Form) { return Form.FileForm->IsOpen(); });
  EXPECT_GE(shownAt, 0) << "the wait dialog came up";
  ASSERT_EQ(Questions.size(), 1u);
  const TQuestionSeen& prompt = Questions[0];
  EXPECT_EQ(prompt.Kind, QStringLiteral("qzr::TPasswordForm"));
  EXPECT_TRUE(prompt.Enabled);
  EXPECT_TRUE(prompt.OverWaitDialog);
  EXPECT_TRUE(prompt.OnTop);
  EXPECT_FALSE(prompt.WaitCursor) << "the cursor is not busy while the prompt waits";
  EXPECT_EQ(prompt.Title, QStringLiteral("Cookbook.qzr"));
  EXPECT_TRUE(IsOpenAfter);
  EXPECT_EQ(TreeRows, 1);
  EXPECT_FALSE(After.WaitCursor);
  EXPECT_FALSE(After.DialogShown);
  EXPECT_TRUE(After.MainEnabled);
}

// A writer that keeps the file for all the (here shortened) retries: the lock's error box comes over the
// wait dialog, and afterwards the window is empty and usable.
TEST_F(CommandLineOpenTest, TheErrorBoxOfAnOpenStandsOverTheWaitDialog) {
  TRetrySettings settings = GetRetrySettings();
  settings.LockAttempts = 60; // 1.2 s
  const TRetrySettingsScope shortWait(settings);
  qzrtest::TLockHolder writer(Path, qzrtest::DatabaseLockPosition(Path));
  ASSERT_TRUE(writer.Locked());
  QString text;
  Run([](const TSample&, TMainForm&) {},
      [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_TRUE(box);
        text = box->text();
        box->accept();
      },
      [&](TMainForm&) { return !Questions.empty() && !QApplication::activeModalWidget(); });
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Questions[0].Kind, QStringLiteral("QMessageBox"));
  EXPECT_TRUE(Questions[0].Enabled);
  EXPECT_TRUE(Questions[0].OverWaitDialog);
  EXPECT_TRUE(Questions[0].OnTop);
  EXPECT_FALSE(Questions[0].WaitCursor);
  EXPECT_TRUE(text.contains(QStringLiteral("locked"), Qt::CaseInsensitive)) << text.toStdString();
  EXPECT_FALSE(IsOpenAfter);
  EXPECT_FALSE(After.WaitCursor);
  EXPECT_FALSE(After.DialogShown);
  EXPECT_TRUE(After.MainEnabled);
}

// A file of the old format whose conversion runs out of disk space: the error box says so, the tree stays
// empty and the file stays as it was, with no partial copy beside it.
TEST_F(CommandLineOpenTest, AConversionThatRunsOutOfSpaceLeavesTheTreeEmptyWithTheError) {
  {
    std::vector<unsigned char> bytes = qzrtest::ReadAll(Path);
    MarkOldFormat(bytes);
    qzrtest::WriteAll(Path, bytes);
  }
  const std::vector<unsigned char> before = qzrtest::ReadAll(Path);
  // No write reaches past the third page of any file: the copy's rows do not fit.
  SetDiskSpaceLimitForTesting(3 * 4096);
  struct TNoLimit {
    ~TNoLimit() { SetDiskSpaceLimitForTesting(-1); }
  } noLimit;
  const std::vector<QString> texts = RunAcceptingBoxes(2);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].contains(QStringLiteral("old format"))) << texts[0].toStdString();
  EXPECT_TRUE(texts[1].contains(QStringLiteral("Cannot convert database to the new format"))) << texts[1].toStdString();
  EXPECT_TRUE(texts[1].contains(QStringLiteral("not enough disk space"))) << texts[1].toStdString();
  EXPECT_FALSE(IsOpenAfter);
  EXPECT_EQ(TreeRows, 0);
  SetDiskSpaceLimitForTesting(-1);
  EXPECT_EQ(qzrtest::ReadAll(Path), before);
  std::vector<std::string> others;
  for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
    if (e.path().string() != Path) others.push_back(e.path().filename().string());
  EXPECT_TRUE(others.empty()) << others[0];
}

// A file of the old format with a damaged BLOB page: the conversion's warning box gives first each table's
// kept and lost rows, then where the original was kept, and only then the lines of the records whose values
// were lost, each naming its table; the box is cut to the screen at its end, never at its head.
TEST_F(CommandLineOpenTest, TheConversionBoxGivesEachTablesCountsAndTheBackupBeforeTheRecordLines) {
  {
    std::string description = "folder 1 Recipes\n";
    for (int n = 2; n < 42; ++n) {
      description += "  note " + std::to_string(n) + " Note " + std::to_string(n) + " =";
      for (int w = 0; w < 120; ++w) description += " word" + std::to_string((n * 131 + w * 17) % 997);
      description += "\n";
    }
    const TProgramUnits units;
    WriteKnowledgeBase(ParseKnowledgeBase(description, "."), Path, Password, 4096, {});
  }
  std::vector<unsigned char> bytes = qzrtest::ReadAll(Path);
  MarkOldFormat(bytes);
  // The first BLOB page (type 11) of the plain file, whose pages follow 380 bytes of headers, is zeroed.
  const size_t pagesAt = 380, pageSize = 4096;
  size_t blob = 0;
  for (size_t p = 1; blob == 0 && pagesAt + (p + 1) * pageSize <= bytes.size(); ++p)
    if (bytes[pagesAt + p * pageSize + 8] == 11 && bytes[pagesAt + p * pageSize + 9] == 0) blob = p;
  ASSERT_NE(blob, 0u);
  std::fill_n(bytes.begin() + ptrdiff_t(pagesAt + blob * pageSize), pageSize, 0);
  qzrtest::WriteAll(Path, bytes);

  const std::vector<QString> texts = RunAcceptingBoxes(2);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].contains(QStringLiteral("old format"))) << texts[0].toStdString();
  const QStringList lines = texts[1].split(u'\n');
  const QStringList head = {QStringLiteral("Table INFO: kept 1 of 1 rows, lost 0."),
                            QStringLiteral("Table NODE: kept 41 of 41 rows, lost 0."),
                            QStringLiteral("Table ATTACH: kept 0 of 0 rows, lost 0."),
                            QStringLiteral("The database file as it was before the repair is kept as '%1.bak'.")
                                .arg(QString::fromStdString(Path))};
  ASSERT_GT(lines.size(), head.size()) << texts[1].toStdString();
  EXPECT_EQ(lines.mid(0, head.size()), head) << texts[1].toStdString();
  for (qsizetype i = head.size(); i < lines.size(); ++i) {
    if (lines[i].startsWith(QStringLiteral("\u2026 and "))) {
      EXPECT_EQ(i, lines.size() - 1);
      continue;
    }
    EXPECT_TRUE(lines[i].startsWith(QStringLiteral("Error copying table \"NODE\". Record #"))) << lines[i].toStdString();
  }
  EXPECT_TRUE(IsOpenAfter);
  EXPECT_EQ(qzrtest::ReadAll(Path + ".bak"), bytes);
}

} // namespace
} // namespace qzr
