// The password dialog: its layout, its captions in the language in force, the OK button that follows the
// edit, Enter, and the question asked through the UI services, answered by a script or by the dialog.
#include "app/LangUtils.h"
#include "app/MainFrm.h"
#include "app/PasswordFrm.h"
#include "app/ShaHash.h"
#include "app/ViewerUIServices.h"
#include "platform/UIServices.h"
#include "widgets/QtStrings.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>

#include <functional>

namespace qzr {
namespace {

// Tests the password dialog at two levels. Some tests build a TPasswordForm from a prompt, show it
// without a modal loop, drive it with synthetic keys or clicks, and read geometry, captions and
// result() back. The others call AskPasswordHash, which puts the question to the UI services in
// force and answers with the digest of the typed text, or with nothing on a cancel. A
// TUIServicesScope puts those services in force before the main form is built and the question is
// asked.
const TPasswordPrompt EnglishPrompt{u"Notes", u"Password:", u"Ok", u"Cancel", u""};

// sendEvent handles an event before it returns and does not take ownership, so the events can live
// on the stack and a caller can check the outcome at once. With an empty Text a letter key such as
// Key_A inserts nothing into an edit.
void PressKey(QWidget* Target, int Key, const QString& Text = {}) {
  QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
  QApplication::sendEvent(Target, &press);
  QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier, Text);
  QApplication::sendEvent(Target, &release);
}

// One key press per character, a surrogate pair being one character.
void Type(QWidget* Target, const QString& Text) {
  // toUcs4 joins surrogate pairs, so U+1F600 is sent as one press whose text holds two code units;
  // walking the QString itself would send two lone halves.
  for (char32_t c : Text.toUcs4()) PressKey(Target, Qt::Key_unknown, QString::fromUcs4(&c, 1));
}

TEST(PasswordForm, Layout) {
  TPasswordForm form(nullptr, EnglishPrompt);
  form.show();
  // Showing a window posts further events; they have to run before geometry and focus are read.
  QApplication::processEvents();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Notes"));
  EXPECT_EQ(form.font(), QToolTip::font());
  // 341 x 146 in all: the height of 134 is the group box's 83 plus the panel's 51.
  EXPECT_EQ(form.size(), QSize(329 + 12, 134 + 12)) << "client area inside a 6-pixel border";
  EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "a dialog frame does not resize";
  EXPECT_EQ(form.GroupBox1->geometry(), QRect(6, 6, 329, 83));
  // The panel starts where the group box ends, at 89, and ends at 140, which leaves the 6-pixel
  // border below it.
  EXPECT_EQ(form.Panel1->geometry(), QRect(6, 6 + 83, 329, 51));
  EXPECT_EQ(form.LabelPass->pos(), QPoint(20, 20));
  EXPECT_EQ(form.LabelPass->text(), QStringLiteral("Password:"));
  EXPECT_TRUE(form.LabelPass->alignment() & Qt::AlignRight);
  EXPECT_EQ(form.PassEdit->pos(), QPoint(20, 39));
  EXPECT_EQ(form.PassEdit->width(), 285);
  EXPECT_EQ(form.BtnOk->geometry(), QRect(110, 13, 100, 25));
  EXPECT_EQ(form.BtnCancel->geometry(), QRect(222, 13, 100, 25));
  EXPECT_EQ(form.BtnOk->text(), QStringLiteral("Ok"));
  EXPECT_EQ(form.BtnCancel->text(), QStringLiteral("Cancel"));
  EXPECT_TRUE(form.BtnOk->isDefault());
  EXPECT_FALSE(form.BtnOk->isEnabled()) << "nothing typed yet";
  // focusWidget() is the form's own focus child, so the check does not depend on the window being
  // the active one.
  EXPECT_EQ(form.focusWidget(), form.PassEdit) << "the edit has the focus once shown";
  // Every typed character shows as "*".
  EXPECT_EQ(form.PassEdit->echoMode(), QLineEdit::Password);
  // Three characters, the last a blank, must give three stars: the blank is counted too.
  form.PassEdit->setText(QStringLiteral("p\u00E4 "));
  EXPECT_EQ(form.PassEdit->displayText(), QStringLiteral("***"));
}

// The group box names the file the password opens; a file's "&" is no shortcut mark.
TEST(PasswordForm, TheGroupBoxNamesTheFile) {
  // Qt reads a single "&" in a title as the mark of a shortcut letter, so "R&D" has to be handed
  // over as "R&&D" to be shown as it is. An empty name gives an empty title.
  const struct {
    const char16_t* Name;
    const char* Title; // as given to Qt, where "&&" shows one "&"
  } cases[] = {{u"Cookbook.qzr", "Cookbook.qzr"}, {u"R&D notes.qzr", "R&&D notes.qzr"}, {u"", ""}};
  for (const auto& c : cases) {
    TPasswordPrompt prompt = EnglishPrompt;
    prompt.Name = c.Name;
    TPasswordForm form(nullptr, prompt);
    EXPECT_EQ(form.GroupBox1->title(), QString::fromUtf8(c.Title));
    EXPECT_EQ(form.LabelPass->pos(), QPoint(20, 20)) << "the title moves nothing";
    EXPECT_EQ(form.PassEdit->pos(), QPoint(20, 39));
  }
}

TEST(PasswordForm, CentredOnTheScreen) {
  TPasswordForm form(nullptr, EnglishPrompt);
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // Halving an odd size can put each centre a pixel off, so one pixel in each direction is
  // allowed.
  EXPECT_LE((form.geometry().center() - centre).manhattanLength(), 2);
}

TEST(PasswordForm, EditAndButtonsFollowTheSize) {
  TPasswordForm form(nullptr, EnglishPrompt);
  // The form has equal minimum and maximum sizes, so a plain resize would have no effect;
  // setFixedSize moves both limits. It grows by 40 across and 10 down.
  form.setFixedSize(341 + 40, 146 + 10);
  form.show();
  QApplication::processEvents();
  EXPECT_EQ(form.PassEdit->geometry().left(), 20);
  // The extra 40 pixels go into the edit's width, while the buttons keep their size and move
  // right. The 10 pixels of height leave the buttons' top at 13.
  EXPECT_EQ(form.PassEdit->width(), 285 + 40);
  EXPECT_EQ(form.BtnOk->pos(), QPoint(110 + 40, 13));
  EXPECT_EQ(form.BtnCancel->pos(), QPoint(222 + 40, 13));
}

TEST(PasswordForm, OkIsEnabledExactlyWhenSomethingIsTyped) {
  TPasswordForm form(nullptr, EnglishPrompt);
  // The steps run on one form in this order, so the empty rows test that the button goes off again
  // after having been on. Blanks alone count as text.
  const struct {
    const char16_t* Text;
    bool Enabled;
  } steps[] = {{u"a", true}, {u"", false}, {u" ", true}, {u"   ", true}, {u"\U0001F600", true}, {u"", false}};
  for (const auto& s : steps) {
    form.PassEdit->setText(ToQString(s.Text));
    EXPECT_EQ(form.BtnOk->isEnabled(), s.Enabled) << Utf16ToUtf8(s.Text).size();
  }
  // The last step left the edit empty and the button disabled, so only this key press can have
  // enabled it.
  Type(form.PassEdit, QStringLiteral("x"));
  EXPECT_TRUE(form.BtnOk->isEnabled()) << "typing counts as a change";
}

TEST(PasswordForm, EnterClosesWithOkWhenEnabledElseCancel) {
  const struct {
    const char16_t* Text;
    int Key;
    int Result; // QDialog result, -1: still open
  } cases[] = {
      {u"secret", Qt::Key_Return, QDialog::Accepted},
      {u"secret", Qt::Key_Enter, QDialog::Accepted}, // the keypad's Enter is the same key
      {u"", Qt::Key_Return, QDialog::Rejected},
      {u"", Qt::Key_Enter, QDialog::Rejected},
      {u" ", Qt::Key_Return, QDialog::Accepted},
      {u"secret", Qt::Key_Escape, QDialog::Rejected},
      {u"secret", Qt::Key_Tab, -1},
      {u"secret", Qt::Key_A, -1},
  };
  for (const auto& c : cases) {
    TPasswordForm form(nullptr, EnglishPrompt);
    // QDialog's result starts at 0, which is also Rejected. Without the -1 a dialog that stayed
    // open would look like a cancelled one.
    form.setResult(-1);
    form.show();
    QApplication::processEvents();
    form.PassEdit->setText(ToQString(c.Text));
    PressKey(form.PassEdit, c.Key);
    EXPECT_EQ(form.result(), c.Result) << c.Key << " after " << Utf16ToUtf8(c.Text).size() << " characters";
    EXPECT_EQ(form.isVisible(), c.Result == -1) << c.Key;
  }
}

TEST(PasswordForm, ButtonsClose) {
  for (bool ok : {true, false}) {
    TPasswordForm form(nullptr, EnglishPrompt);
    form.show();
    // click() does nothing on a disabled button, so OK needs some text first.
    form.PassEdit->setText(QStringLiteral("x"));
    (ok ? form.BtnOk : form.BtnCancel)->click();
    EXPECT_EQ(form.result(), ok ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_FALSE(form.isVisible());
  }
}

TEST(PasswordFormPrompt, WordsOfTheLanguageInForceAndTheMainWindowsCaption) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  TMainForm main({u"qzrviewer"});
  const TPasswordPrompt english = PasswordFormPrompt(&main, u"Cookbook.qzr");
  EXPECT_EQ(english.Caption, main.Caption());
  EXPECT_EQ(english.Name, u"Cookbook.qzr");
  EXPECT_EQ(english.Label, u"Password:");
  EXPECT_EQ(english.OkText, u"Ok");
  EXPECT_EQ(english.CancelText, u"Cancel");
  // Without a main form there is no language to take over, and the words come out in English.
  const TPasswordPrompt orphan = PasswordFormPrompt(nullptr);
  EXPECT_EQ(orphan.Label, u"Password:");
  EXPECT_EQ(orphan.OkText, u"Ok");
  // Each language is set on the same main form, so every pass also tests the change from the one
  // before. Tag switches the form, while Table finds the expected words independently of it; the
  // colon is not part of the table's word.
  for (const TLanguageMenuItem& item : LanguageMenuItems) {
    main.SetLanguage(item.Tag);
    const TLanguage table = LanguageTable(item.Table);
    const TPasswordPrompt prompt = PasswordFormPrompt(&main);
    EXPECT_EQ(prompt.Label, table[langPassword] + u":") << item.Name;
    EXPECT_EQ(prompt.OkText, table[langOk]) << item.Name;
    EXPECT_EQ(prompt.CancelText, table[langCancel]) << item.Name;
    TPasswordForm form(&main, prompt);
    EXPECT_EQ(form.LabelPass->text(), ToQString(table[langPassword] + u":")) << item.Name;
    EXPECT_EQ(form.BtnOk->text(), ToQString(table[langOk])) << item.Name;
    EXPECT_EQ(form.BtnCancel->text(), ToQString(table[langCancel])) << item.Name;
  }
}

TEST(AskPasswordHash, AnswersTheDigestOfWhatTheScriptTyped) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  TMainForm main({u"qzrviewer"});
  main.SetLanguage(0x0407); // German
  // Each question takes the next answer in order; nullopt stands for a cancel, which is different
  // from typing nothing.
  ui.PasswordAnswers = {u"wrong", u"Geheim \U0001F600", std::nullopt};
  EXPECT_EQ(AskPasswordHash(&main), PasswordHash(u"wrong"));
  EXPECT_EQ(AskPasswordHash(&main), PasswordHash(u"Geheim \U0001F600"));
  EXPECT_EQ(AskPasswordHash(&main), std::nullopt) << "cancelled";
  // The cancelled question is recorded as well. The count is asserted first because the loop below
  // would pass on an empty list.
  ASSERT_EQ(ui.PasswordPrompts.size(), 3u);
  for (const TPasswordPrompt& p : ui.PasswordPrompts) {
    EXPECT_EQ(p.Caption, main.Caption());
    EXPECT_EQ(p.Label, u"Passwort:");
    EXPECT_EQ(p.CancelText, u"Abbrechen");
  }
}

// Runs Act on the next modal dialog once it is up. A dialog that Act leaves open is a failure, and is
// closed, so that the test ends instead of waiting for a person.
void WhenModal(std::function<void(QWidget*)> Act) {
  // The timer fires only when an event loop runs, which here is the dialog's own, so WhenModal
  // must be called before the question is asked. Act is copied because this function has returned
  // by then.
  QTimer::singleShot(0, [Act] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    Act(modal);
    // Passing modal as the context drops this timer if the dialog is destroyed first, so the
    // lambda cannot run with a dangling pointer.
    QTimer::singleShot(100, modal, [modal] {
      if (!modal->isVisible()) return;
      ADD_FAILURE() << "the dialog is still open";
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
  });
}

TEST(ViewerUIServices, ThePasswordQuestionShowsThePasswordForm) {
  TViewerUIServices ui;
  TUIServicesScope scope(ui);
  TMainForm main({u"qzrviewer"});
  const struct {
    QString Typed;
    int Key;              // what closes the dialog
    bool Confirmed;
  } cases[] = {
      {QStringLiteral("p\u00E4ss \U0001F600"), Qt::Key_Return, true},
      {QStringLiteral("secret"), Qt::Key_Escape, false},
      {QString(), Qt::Key_Return, false},
  };
  for (const auto& c : cases) {
    // Capturing by reference works because AskPasswordHash below does not return until the dialog
    // is closed, while c and main still exist.
    WhenModal([&](QWidget* modal) {
      auto* form = qobject_cast<TPasswordForm*>(modal);
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(form->windowTitle(), main.windowTitle());
      EXPECT_EQ(form->LabelPass->text(), QStringLiteral("Password:"));
      EXPECT_EQ(form->GroupBox1->title(), QStringLiteral("Cookbook.qzr"));
      EXPECT_EQ(form->focusWidget(), form->PassEdit);
      Type(form->PassEdit, c.Typed);
      PressKey(form->PassEdit, c.Key);
    });
    const std::optional<UnicodeString> hash = AskPasswordHash(&main, u"Cookbook.qzr");
    EXPECT_EQ(hash.has_value(), c.Confirmed) << c.Typed.toStdString();
    // The expectation above does not stop the test, so hash is tested again before it is read.
    if (c.Confirmed && hash) {
      EXPECT_EQ(*hash, PasswordHash(FromQString(c.Typed)));
    }
    // The next pass looks for the active modal widget, and a leftover dialog could be taken for
    // the new one.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog is gone";
  }
}

} // namespace
} // namespace qzr
