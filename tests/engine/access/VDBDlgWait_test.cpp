// The database's wait dialog over scripted UI services: what the window is told in a copy's life, the
// abort answer reaching the copy, and no window left behind.
#include "engine/access/VDBDlgWait.h"

#include <gtest/gtest.h>

using namespace qzr;

namespace {

// Drives TfrmWait against headless UI services and reads back a record of what its window was
// told. Each test puts the services in scope before it makes the dialog, because the dialog's
// record is kept there. Start, Progress and Finish then change that record, and the scripted abort
// answers travel back as the result of Progress. The records are held by shared pointers, so they
// can be read after the window is gone.
TEST(VDBDlgWait, ACopyStartsReportsAndFinishes) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  {
    TfrmWait wait;
    ASSERT_EQ(ui.WaitDialogs.size(), 1u);
    const auto& rec = *ui.WaitDialogs[0];
    EXPECT_TRUE(rec.Messages.empty()) << "nothing before Start";
    wait.StartVisible(SRepairingDatabase);
    EXPECT_EQ(rec.Messages, std::vector<UnicodeString>{u"Repairing Database..."});
    EXPECT_TRUE(rec.Visible) << "the start of a copy shows the window at once";
    const int pumped = ui.ProcessMessagesCalls;
    EXPECT_TRUE(wait.Progress(30));
    EXPECT_TRUE(wait.Progress(100));
    EXPECT_EQ(ui.ProcessMessagesCalls, pumped + 2) << "each report lets window events run";
    // Neither report above passed 0, so the first entry comes from the start: a copy begins with
    // the bar set to zero.
    EXPECT_EQ(rec.Progress, (std::vector<int>{0, 30, 100}));
    wait.Finish();
    EXPECT_FALSE(rec.Visible);
    EXPECT_TRUE(rec.Finished);
    EXPECT_TRUE(wait.Finished());
    wait.Progress(50); // after the end nothing reaches the window
    EXPECT_EQ(rec.Progress.size(), 3u);
  }
  EXPECT_TRUE(ui.WaitDialogs[0]->Destroyed);
}

TEST(VDBDlgWait, AbortStaysPressedUntilTheNextStart) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  // One True between two False answers: the dialog itself has to remember a single press for later
  // reports to fail.
  ui.WaitAbortAnswers = {false, true, false};
  TfrmWait wait;
  wait.StartVisible(u"Copying");
  EXPECT_TRUE(wait.Progress(10));
  EXPECT_FALSE(wait.Progress(20)) << "the user pressed Abort";
  EXPECT_FALSE(wait.Progress(30)) << "the flag stays until Start";
  EXPECT_TRUE(wait.Aborted());
  wait.Start(u"Copying");
  EXPECT_FALSE(wait.Aborted());
  EXPECT_EQ(ui.WaitDialogs[0]->AbortAsks, 5);
}

TEST(VDBDlgWait, ADialogDroppedUnfinishedIsFinished) {
  THeadlessUIServices ui;
  TUIServicesScope scope(ui);
  {
    TfrmWait wait;
    wait.StartVisible(u"Copying");
    wait.Progress(60);
  }
  EXPECT_TRUE(ui.WaitDialogs[0]->Finished);
  EXPECT_FALSE(ui.WaitDialogs[0]->Visible);
}

TEST(VDBDlgWait, ADialogOutlivingItsServicesNeverAbortsAndNeverDangles) {
  std::unique_ptr<TfrmWait> wait;
  std::shared_ptr<THeadlessUIServices::TWaitRecord> rec;
  {
    THeadlessUIServices ui;
    TUIServicesScope scope(ui);
    ui.WaitAbortAnswers = {true};
    wait = std::make_unique<TfrmWait>();
    rec = ui.WaitDialogs[0];
    wait->StartVisible(u"Copying");
  }
  EXPECT_TRUE(wait->Progress(40)); // the scripted True was never asked for
  // The destructor runs when the services are already destroyed; it must still mark the record
  // finished.
  wait.reset();
  EXPECT_TRUE(rec->Finished);
}

} // namespace
