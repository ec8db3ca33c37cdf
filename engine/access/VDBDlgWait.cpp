// The database component's wait dialog over the UI services' window.
#include "engine/access/VDBDlgWait.h"

namespace qzr {

// Drives one window of the UI services from start through progress to finish, with FFinished as
// the one-way latch that stops later starts.
TfrmWait::TfrmWait() : FDialog(UIServices().CreateWaitDialog()) {}

TfrmWait::~TfrmWait() { Finish(); }

void TfrmWait::Start(const UnicodeString& Message) {
  if (!FFinished) FDialog->Start(Message);
}

void TfrmWait::StartVisible(const UnicodeString& Message) {
  if (FFinished) return;
  FDialog->Start(Message);
  FDialog->Progress(0);
  UIServices().ProcessMessages();
}

bool TfrmWait::Progress(int PercentDone) {
  if (FFinished) return !FDialog->Aborted();
  FDialog->Progress(PercentDone);
  // Events run before the flag is read, so an abort they deliver is answered by this same call.
  UIServices().ProcessMessages();
  return !FDialog->Aborted();
}

bool TfrmWait::Aborted() { return FDialog->Aborted(); }

void TfrmWait::Finish() {
  if (FFinished) return;
  FFinished = true;
  FDialog->Finish();
}

} // namespace qzr
