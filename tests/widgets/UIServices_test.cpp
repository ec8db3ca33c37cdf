// The UI services: the scripted headless answers the tests rely on, the choice of services in force, and
// the Qt dialogs answering with the button the user pressed.
#include "platform/UIServices.h"
#include "widgets/QtStrings.h"
#include "widgets/QtUIServices.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace qzr {
namespace {

TEST(HeadlessUIServices, AnswersFromTheScriptThenCancels) {
  THeadlessUIServices ui;
  ui.MessageAnswers = {mrYes};
  EXPECT_EQ(ui.MessageDlg(u"Sure?", u"Q", mtConfirmation, mbYesNo), mrYes);
  EXPECT_EQ(ui.MessageDlg(u"Sure?", u"Q", mtConfirmation, mbYesNo), mrCancel) << "no script, no OK button";
  EXPECT_EQ(ui.MessageDlg(u"Broken", u"Q", mtError, mbOKOnly), mrOk) << "an error box is acknowledged";
  ASSERT_EQ(ui.Messages.size(), 3u);
  EXPECT_EQ(ui.Messages[2].Text, u"Broken");
  EXPECT_EQ(ui.Messages[2].DlgType, mtError);

  TFileDialogParams params;
  params.FileName = u"proposed";
  ui.FileAnswers = {u"/tmp/a.qzr", std::nullopt};
  EXPECT_TRUE(ui.OpenFileDialog(params));
  EXPECT_EQ(params.FileName, u"/tmp/a.qzr");
  EXPECT_FALSE(ui.SaveFileDialog(params));
  EXPECT_FALSE(ui.OpenFileDialog(params));
  EXPECT_EQ(params.FileName, u"/tmp/a.qzr") << "a cancelled dialog leaves the name alone";
  ASSERT_EQ(ui.FileDialogs.size(), 3u);
  EXPECT_EQ(ui.FileDialogs[0].FileName, u"proposed") << "recorded as asked";

  UnicodeString password = u"unchanged";
  ui.PasswordAnswers = {u"secret", std::nullopt};
  EXPECT_TRUE(ui.PasswordDialog({u"Notes", u"Password:", u"Ok", u"Cancel", u""}, password));
  EXPECT_EQ(password, u"secret");
  EXPECT_FALSE(ui.PasswordDialog({}, password));
  EXPECT_FALSE(ui.PasswordDialog({}, password));
  EXPECT_EQ(password, u"secret");
  EXPECT_EQ(ui.PasswordPrompts.size(), 3u);
  EXPECT_EQ(ui.PasswordPrompts[0].Caption, u"Notes");

  ui.ShellOpen(u"https://example.org");
  EXPECT_EQ(ui.ShellTargets, std::vector<UnicodeString>{u"https://example.org"});
  ui.BeginWait();
  ui.BeginWait();
  ui.EndWait();
  EXPECT_EQ(ui.WaitDepth, 1);
}

TEST(UIServicesChoice, ScopeInstallsAndRestores) {
  TUIServices& before = UIServices();
  THeadlessUIServices outer;
  {
    TUIServicesScope a(outer);
    EXPECT_EQ(&UIServices(), &outer);
    THeadlessUIServices inner;
    {
      TUIServicesScope b(inner);
      EXPECT_EQ(&UIServices(), &inner);
      TWaitCursor wait;
      EXPECT_EQ(inner.WaitDepth, 1);
    }
    EXPECT_EQ(inner.WaitDepth, 0);
    EXPECT_EQ(&UIServices(), &outer);
  }
  EXPECT_EQ(&UIServices(), &before);
  // The default never blocks: questions are cancelled.
  UnicodeString password;
  EXPECT_FALSE(UIServices().PasswordDialog({}, password));
  TFileDialogParams params;
  EXPECT_FALSE(UIServices().OpenFileDialog(params));
}

TEST(QtNameFilters, ClassicFiltersToQt) {
  const struct {
    const char16_t* Filter;
    QStringList Expected;
  } cases[] = {
      {u"Quillstone (*.qzr)|*.qzr", {"Quillstone (*.qzr)"}},
      {u"Text|*.txt;*.text|All files (*.*)|*.*", {"Text (*.txt *.text)", "All files (*.*)"}},
      {u"", {}},
      {u"Dangling description", {}},
      {u"A|*.a|B", {"A (*.a)"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QtNameFilters(c.Filter), c.Expected) << Utf16ToUtf8(c.Filter);
}

// Runs Act on the next modal dialog once it is up.
void WhenModal(std::function<void(QWidget*)> Act) {
  QTimer::singleShot(0, [Act] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    Act(modal);
  });
}

TEST(QtUIServices, MessageBoxAnswersThePressedButton) {
  TQtUIServices ui;
  const struct {
    TMsgDlgType Type;
    TMsgDlgButtons Buttons;
    QMessageBox::StandardButton Press;
    QMessageBox::Icon Icon;
    TModalResult Result;
  } cases[] = {
      {mtError, mbOKOnly, QMessageBox::Ok, QMessageBox::Critical, mrOk},
      {mtConfirmation, mbYesNo, QMessageBox::No, QMessageBox::Question, mrNo},
      {mtWarning, mbOKCancel, QMessageBox::Cancel, QMessageBox::Warning, mrCancel},
      {mtInformation, 0, QMessageBox::Ok, QMessageBox::Information, mrOk}, // no buttons asked: OK
  };
  for (const auto& c : cases) {
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), QStringLiteral("Notes"));
      EXPECT_EQ(box->text(), QStringLiteral("Täxt"));
      EXPECT_EQ(box->icon(), c.Icon);
      box->button(c.Press)->click();
    });
    EXPECT_EQ(ui.MessageDlg(u"Täxt", u"Notes", c.Type, c.Buttons), c.Result);
  }
}

TEST(QtUIServices, PasswordPromptReturnsTheTypedText) {
  TQtUIServices ui;
  for (bool confirm : {true, false}) {
    WhenModal([confirm](QWidget* modal) {
      auto* edit = modal->findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
      edit->setText(QStringLiteral("pässwörd"));
      auto* buttons = modal->findChild<QDialogButtonBox*>();
      EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Gut"));
      buttons->button(confirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    UnicodeString password = u"before";
    EXPECT_EQ(ui.PasswordDialog({u"Notes", u"Password:", u"Gut", u"", u""}, password), confirm);
    EXPECT_EQ(password, confirm ? u"pässwörd" : u"before");
  }
}

TEST(QtUIServices, WaitCursorNestsAndNeverUnderflows) {
  TQtUIServices ui;
  ui.EndWait(); // nothing pushed: nothing popped
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ui.BeginWait();
  ui.BeginWait();
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  ui.EndWait();
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  ui.EndWait();
  ui.EndWait();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
} // namespace qzr
