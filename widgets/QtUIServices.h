// The viewer's UI services: real Qt dialogs, the desktop's "open", the application's wait cursor. Installed
// by the start routine; tests keep the headless services instead.
#pragma once

#include "platform/UIServices.h"

#include <QString>

namespace qzr {

class TQtUIServices : public TUIServices {
public:
  TModalResult MessageDlg(const UnicodeString& Text, const UnicodeString& Caption, TMsgDlgType DlgType,
                          TMsgDlgButtons Buttons) override;
  bool OpenFileDialog(TFileDialogParams& Params) override;
  bool SaveFileDialog(TFileDialogParams& Params) override;
  bool PasswordDialog(const TPasswordPrompt& Prompt, UnicodeString& Password) override;
  void ShellOpen(const UnicodeString& Target) override;
  void BeginWait() override;
  void EndWait() override;
  void ProcessMessages() override;
  void Beep() override;
  std::unique_ptr<TWaitDialog> CreateWaitDialog() override;

private:
  bool FileDialog(TFileDialogParams& Params, bool Save);
  int FWaitDepth = 0; // override cursors pushed by BeginWait and not yet popped
};

// A classic "Description|patterns|Description|patterns" filter as Qt's name filters, one per pair; a
// description that already ends with its patterns in parentheses is kept as it is.
QStringList QtNameFilters(const UnicodeString& Filter);

} // namespace qzr
