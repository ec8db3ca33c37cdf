// The wait dialog as a Qt window: a message, a progress bar, "Abort" and "Background Mode". It is not
// modal; while it is visible every other window of the application is disabled, and hiding it enables
// them again and gives the focus back to the window that had it.
#pragma once

#include "platform/UIServices.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qzr {

class TQtWaitDialog : public QDialog, public TWaitDialog {
  Q_OBJECT

public:
  TQtWaitDialog();
  ~TQtWaitDialog() override;

  void Start(const UnicodeString& Message) override;
  void Progress(int PercentDone) override;
  bool Aborted() override { return FAborted; }
  void Finish() override;
  bool Visible() override { return isVisible(); }

  bool IsFinished() const { return FFinished; }

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Escape presses "Abort"; the dialog stays until the operation finishes.
  void reject() override;
  // Watches the windows that "Background Mode" minimised for their restore.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void btnCancelClick();
  void btnBgModeClick();
  void ShowFormOnTimer();
  void AppRestore();
  void RemoveRestoreHook();
  void RestoreApplication();

  QLabel* lMessage;
  QPushButton* btnCancel;
  QProgressBar* pb;
  QPushButton* btnBgMode;
  QTimer* ShowTimer;
  QList<QPointer<QWidget>> FDisabledWindows; // disabled by this dialog while shown
  QPointer<QWidget> FActiveWindow;           // active when the dialog was shown
  QList<QPointer<QWidget>> FMinimised;       // minimised by "Background Mode"
  bool FRestoreHooked = false;               // a restore of those windows restarts the dialog
  bool FShown = false;                       // the other windows are disabled
  bool FFinished = false;
  bool FAborted = false;
  bool FClosing = false;                     // Finish closes; nothing else may
};

} // namespace qzr
