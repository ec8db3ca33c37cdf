// The viewer's UI services: real Qt dialogs, the desktop's "open", the application's wait cursor. Installed
// by the start routine; tests keep the headless services instead.
#pragma once

#include "platform/UIServices.h"

#include <QString>

class QWidget;

namespace qzr {

class TQtUIServices : public TUIServices {
public:
  // A question (a box, a prompt, a file dialog) while it waits for the user: the wait cursor is lifted, to
  // come back when the question is answered, and the question stands over a wait dialog on screen, the only
  // window the wait dialog leaves enabled.
  class TQuestionScope {
  public:
    explicit TQuestionScope(TQtUIServices& Services);
    ~TQuestionScope();
    TQuestionScope(const TQuestionScope&) = delete;
    TQuestionScope& operator=(const TQuestionScope&) = delete;
    QWidget* Parent() const { return FParent; }
    // Over a wait dialog, which stays on top, the question must stay on top too.
    bool OnTop() const { return FOnTop; }

  private:
    TQtUIServices& FServices;
    int FLifted = 0; // wait cursors taken off for the question
    QWidget* FParent = nullptr;
    bool FOnTop = false;
  };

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
  // A list of the offered code pages, the preset one selected.
  bool EncodingDialog(TEncodingDialogParams& Params) override;
  // Qt's print dialog on Params.Printer (a QPrinter; one of its own when nil).
  bool PrintDialog(TPrintDialogParams& Params) override;
  std::unique_ptr<TWaitDialog> CreateWaitDialog() override;

private:
  bool FileDialog(TFileDialogParams& Params, bool Save);
  int FWaitDepth = 0; // override cursors pushed by BeginWait and not yet popped
};

// Text that a message box can show whole with its buttons on the screen: at most MaxLines lines (line
// breaks CR LF, LF or CR), the first of them and then "… and N more" for the N left out.
QString ScreenfulText(const QString& Text, int MaxLines);

// A classic "Description|patterns|Description|patterns" filter as Qt's name filters, one per pair; a
// description that already ends with its patterns in parentheses is kept as it is.
QStringList QtNameFilters(const UnicodeString& Filter);
// The extension of a Qt name filter's first pattern without its dot ("Web (*.htm *.html)" gives "htm");
// empty for "*" and "*.*".
QString FilterDefaultSuffix(const QString& Filter);

} // namespace qzr
