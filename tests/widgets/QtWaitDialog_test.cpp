// The Qt wait dialog and the database's wait and password dialogs against the Qt windows: shown after
// its delay or at once by a report, the abort flag, the other windows disabled while it shows and
// enabled again after the end, and "Background Mode".
#include "widgets/QtWaitDialog.h"

#include "engine/access/VDBDlgWait.h"
#include "engine/access/VDBPasswordDialog.h"
#include "widgets/QtUIServices.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace qzr {
namespace {

template <class T>
T* Child(QWidget* parent, const char* name) {
  T* c = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// A main window of the application, shown, as the viewer's browser form.
struct TMainWindow {
  TMainWindow() {
    Window.resize(400, 300);
    Window.show();
    // show() only asks the window system for the window. Waiting until it is exposed gives the
    // enabled and minimised checks a window that is really up.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window));
  }
  QMainWindow Window;
};

TEST(QtWaitDialog, TheFormCarriesItsTexts) {
  TQtWaitDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Please Wait..."));
  EXPECT_EQ(Child<QPushButton>(&dialog, "btnCancel")->text(), QStringLiteral("Abort"));
  EXPECT_EQ(Child<QPushButton>(&dialog, "btnBgMode")->text(), QStringLiteral("Background Mode"));
  EXPECT_EQ(Child<QLabel>(&dialog, "lMessage")->text(), QStringLiteral("Wait..."));
  // The waits of the later tests are measured against these 500 ms.
  EXPECT_EQ(Child<QTimer>(&dialog, "ShowTimer")->interval(), 500);
  EXPECT_FALSE(Child<QTimer>(&dialog, "ShowTimer")->isActive()) << "disabled until Start";
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST(QtWaitDialog, StartShowsAfterItsDelayAndDisablesTheOtherWindowsUntilFinish) {
  TMainWindow main;
  TQtWaitDialog dialog;
  dialog.Start(u"Repairing Database...");
  EXPECT_EQ(Child<QLabel>(&dialog, "lMessage")->text(), QStringLiteral("Repairing Database..."));
  // No events have run since Start, so the timer cannot have fired yet, however slow the machine
  // is.
  EXPECT_FALSE(dialog.isVisible()) << "not before the show timer";
  EXPECT_TRUE(main.Window.isEnabled());
  // Runs the event loop, which lets the show timer fire, and goes on as soon as the dialog is
  // visible. The 3000 ms are only the upper limit.
  QTRY_VERIFY_WITH_TIMEOUT(dialog.isVisible(), 3000);
  EXPECT_FALSE(main.Window.isEnabled());
  // The dialog is a top-level window too and has to be left out of the disabling, or nobody could
  // press its buttons.
  EXPECT_TRUE(dialog.isEnabled());
  dialog.Finish();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(main.Window.isEnabled()) << "enabled again after the end";
  EXPECT_TRUE(dialog.IsFinished());
}

// A question that waits for the user when the delay ends keeps the dialog away (it would disable the
// question); the dialog comes up a delay after the question is answered.
TEST(QtWaitDialog, ItDoesNotComeUpOverAQuestionThatWaits) {
  TMainWindow main;
  TQtWaitDialog dialog;
  dialog.Start(u"Wait...");
  QMessageBox box(QMessageBox::Information, QStringLiteral("Q"), QStringLiteral("Still there?"), QMessageBox::Ok);
  bool enabledThroughout = true;
  bool dialogMeanwhile = false;
  // 1200 ms is more than two delays of 500 ms, so the show timer has had time to elapse while the
  // question is open. The states are read in here because the box is hidden once exec() returns.
  QTimer::singleShot(1200, &box, [&] {
    enabledThroughout = box.isEnabled();
    dialogMeanwhile = dialog.isVisible();
    box.accept();
  });
  // exec() runs its own event loop, in which both the dialog's timer and the single shot above are
  // served.
  box.exec();
  EXPECT_TRUE(enabledThroughout);
  EXPECT_FALSE(dialogMeanwhile) << "not over the question";
  EXPECT_FALSE(dialog.isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(dialog.isVisible(), 3000);
  EXPECT_FALSE(main.Window.isEnabled());
  dialog.Finish();
  EXPECT_TRUE(main.Window.isEnabled());
}

TEST(QtWaitDialog, EveryReportShowsItAtOnceEvenPastHalf) {
  TMainWindow main;
  TQtWaitDialog dialog;
  dialog.Start(u"Copying");
  // No events run between Start and this report, so the dialog can only have been shown by the
  // report itself, not by the timer. 70 is past half, where the timer alone would leave it hidden.
  dialog.Progress(70);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(Child<QProgressBar>(&dialog, "pb")->value(), 70);
  EXPECT_FALSE(Child<QTimer>(&dialog, "ShowTimer")->isActive()) << "shown: the timer has nothing left to do";
  EXPECT_FALSE(main.Window.isEnabled());
  dialog.Progress(250); // out of range: the bar stops at its end
  EXPECT_EQ(Child<QProgressBar>(&dialog, "pb")->value(), 100);
  dialog.Finish();
  EXPECT_TRUE(main.Window.isEnabled());
}

TEST(QtWaitDialog, AbortSetsTheFlagWhichStartClears) {
  TMainWindow main;
  TQtWaitDialog dialog;
  dialog.Start(u"Copying");
  dialog.Progress(10);
  EXPECT_FALSE(dialog.Aborted());
  QTest::mouseClick(Child<QPushButton>(&dialog, "btnCancel"), Qt::LeftButton);
  EXPECT_TRUE(dialog.Aborted());
  EXPECT_TRUE(dialog.isVisible()) << "the copy ends at its next report; the dialog waits for Finish";
  // Started again without a Finish in between: the dialog is still up, and the flag of the earlier
  // abort must not end the new run.
  dialog.Start(u"Copying");
  EXPECT_FALSE(dialog.Aborted());
  // Sent to the dialog, not to the button. A plain QDialog would hide on Escape, hence the check
  // below that it stays visible.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.Aborted()) << "Escape is the Abort button";
  EXPECT_TRUE(dialog.isVisible());
  dialog.close(); // only Finish closes it
  EXPECT_TRUE(dialog.isVisible());
  dialog.Finish();
  EXPECT_TRUE(main.Window.isEnabled());
}

TEST(QtWaitDialog, BackgroundModeHidesUntilTheApplicationIsRestored) {
  TMainWindow main;
  TQtWaitDialog dialog;
  dialog.Start(u"Copying");
  // 60 is past half, which decides what the timer does after the restore below.
  dialog.Progress(60);
  QTest::mouseClick(Child<QPushButton>(&dialog, "btnBgMode"), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(main.Window.isEnabled());
  EXPECT_TRUE(main.Window.windowState() & Qt::WindowMinimized);
  QTest::mouseClick(Child<QPushButton>(&dialog, "btnCancel"), Qt::LeftButton); // a stale flag
  main.Window.showNormal();
  // The dialog learns of the restore through events, so pending ones are delivered before its
  // timer is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(Child<QTimer>(&dialog, "ShowTimer")->isActive()) << "restored: started again";
  EXPECT_EQ(Child<QLabel>(&dialog, "lMessage")->text(), QStringLiteral("Copying"));
  EXPECT_FALSE(dialog.Aborted());
  // Past half the timer leaves it hidden; the next report shows it.
  QTest::qWait(700);
  // The 700 ms wait outlasts the 500 ms timer, so it has elapsed by now and has left the dialog
  // hidden at 60.
  EXPECT_FALSE(dialog.isVisible());
  dialog.Progress(65);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(main.Window.isEnabled());
  dialog.Finish();
  EXPECT_TRUE(main.Window.isEnabled());
}

TEST(QtWaitDialog, FinishInBackgroundModeRestoresTheApplication) {
  TMainWindow main;
  TQtWaitDialog dialog;
  dialog.Start(u"Copying");
  dialog.Progress(20);
  QTest::mouseClick(Child<QPushButton>(&dialog, "btnBgMode"), Qt::LeftButton);
  // An ASSERT, because the check after Finish would prove nothing if the window had never been
  // minimised.
  ASSERT_TRUE(main.Window.windowState() & Qt::WindowMinimized);
  dialog.Finish();
  EXPECT_FALSE(main.Window.windowState() & Qt::WindowMinimized);
  EXPECT_FALSE(dialog.isVisible());
  // Unlike a restore by the user, the one made by Finish must not bring the dialog back for work
  // that is over.
  EXPECT_FALSE(Child<QTimer>(&dialog, "ShowTimer")->isActive()) << "the restore no longer restarts it";
  EXPECT_TRUE(main.Window.isEnabled());
}

// No Finish is called here: the dialog's destruction alone has to enable the windows. The inner
// block ends its life while the main window still exists.
TEST(QtWaitDialog, ADialogDroppedWhileShownEnablesTheWindows) {
  TMainWindow main;
  {
    auto dialog = std::make_unique<TQtWaitDialog>();
    dialog->Start(u"Copying");
    dialog->Progress(5);
    EXPECT_FALSE(main.Window.isEnabled());
  }
  EXPECT_TRUE(main.Window.isEnabled());
}

// The database's dialog through the Qt services: a copy that the user aborts.
TEST(VDBDlgWaitQt, TheCopyHearsAbortAndTheWindowsComeBack) {
  TMainWindow main;
  TQtUIServices qt;
  // Declared after the services it refers to, so it is destroyed before them.
  TUIServicesScope scope(qt);
  auto wait = std::make_unique<TfrmWait>();
  wait->StartVisible(SRepairingDatabase);
  QWidget* dialog = nullptr;
  // The test holds only the TfrmWait, so the Qt dialog behind it is looked up among the top-level
  // widgets by object name.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("frmWait")) dialog = w;
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(Child<QLabel>(dialog, "lMessage")->text(), QStringLiteral("Repairing Database..."));
  EXPECT_FALSE(main.Window.isEnabled());
  // The result tells the copy whether to go on: true here, false once Abort has been pressed.
  EXPECT_TRUE(wait->Progress(40));
  QTest::mouseClick(Child<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  EXPECT_FALSE(wait->Progress(45)) << "the next report ends the copy";
  wait->Finish();
  EXPECT_TRUE(main.Window.isEnabled());
  wait.reset();
}

// Runs Act on the next modal dialog once it is up.
void WhenModal(std::function<void(QWidget*)> Act) {
  QTimer::singleShot(0, [Act] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    Act(modal);
  });
}

TEST(VDBPasswordDialogQt, OkStoresTheTextCancelLeavesIt) {
  TQtUIServices qt;
  TUIServicesScope scope(qt);
  // Both rounds type the same text over the same start value, so only the button differs: OK gives
  // true and "geheim", Cancel gives false and leaves "before".
  for (bool confirm : {true, false}) {
    WhenModal([confirm](QWidget* modal) {
      EXPECT_EQ(modal->windowTitle(), QStringLiteral("Database authentication"));
      bool labelled = false;
      for (QLabel* l : modal->findChildren<QLabel*>())
        labelled = labelled || l->text() == QStringLiteral("Password:");
      EXPECT_TRUE(labelled);
      EXPECT_EQ(modal->findChild<QLabel*>(QStringLiteral("lbName")), nullptr) << "an empty caption shows no line";
      auto* edit = modal->findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      // The field starts empty although the variable passed in holds "before": the old value is
      // not shown.
      EXPECT_TRUE(edit->text().isEmpty());
      EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
      QTest::keyClicks(edit, QStringLiteral("geheim"));
      auto* buttons = modal->findChild<QDialogButtonBox*>();
      EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));
      EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
      QTest::mouseClick(buttons->button(confirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    UnicodeString password = u"before";
    EXPECT_EQ(ShowPasswordDialog(password, u""), confirm);
    EXPECT_EQ(password, confirm ? u"geheim" : u"before");
  }
  // With a caption the dialog does have the lbName line, the counterpart of the empty caption
  // above.
  WhenModal([](QWidget* modal) {
    auto* name = modal->findChild<QLabel*>(QStringLiteral("lbName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("notes.qzr"));
    modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  });
  UnicodeString password;
  EXPECT_FALSE(ShowPasswordDialog(password, u"notes.qzr"));
}

} // namespace
} // namespace qzr
