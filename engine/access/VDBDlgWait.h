// The wait dialog of the database component: shown while a repair or a format conversion copies a file,
// with a progress bar and an "Abort" button. The window itself belongs to the UI services (a Qt form in
// the viewer, a recording stand-in in tests); this class drives it the way the database's repair events
// need it.
#pragma once

#include "platform/UIServices.h"

#include <memory>

namespace qzr {

inline constexpr char16_t SRepairingDatabase[] = u"Repairing Database...";

class TfrmWait {
public:
  // Asks the UI services in force for the window; nothing shows before Start.
  TfrmWait();
  // A dialog dropped before Finish is finished first, so no window stays disabled.
  ~TfrmWait();
  TfrmWait(const TfrmWait&) = delete;
  TfrmWait& operator=(const TfrmWait&) = delete;

  // Shows Message and clears the abort flag; the window appears after its show delay.
  void Start(const UnicodeString& Message);
  // The start of a copy: the bar at 0, Message shown at once, pending window events run.
  void StartVisible(const UnicodeString& Message);
  // A progress report: the window becomes visible, its bar moves to PercentDone, pending window events
  // run. Answers whether the copy may go on (not aborted).
  bool Progress(int PercentDone);
  bool Aborted();
  // True while the window is on screen.
  bool Visible() const { return FDialog->Visible(); }
  // Hides the window for good; later calls do nothing.
  void Finish();
  bool Finished() const { return FFinished; }

private:
  std::unique_ptr<TWaitDialog> FDialog; // the window; owned
  bool FFinished = false;
};

} // namespace qzr
