// The password prompt of a protected knowledge base: a small modal dialog with one hidden edit, OK and
// Cancel. The viewer asks through the UI services (so that tests answer the question instead of a person)
// and hands the database not the typed text but its digest (PasswordHash).
//
// Invariants:
// 1. BtnOk is enabled exactly when PassEdit is not empty; blanks count as text.
// 2. Enter in PassEdit closes the dialog: with OK when BtnOk is enabled, otherwise with Cancel.
// 3. The captions are those of the language in force when the prompt is made; an open dialog keeps them.
// 4. The group box's title names the file the password opens, so that a prompt that comes up on its own
//    (an open from the command line, a link into another file) says what it asks for.
#pragma once

#include "platform/Strings.h"
#include "platform/UIServices.h"

#include <QDialog>
#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qzr {

class TMainForm;

class TPasswordForm : public QDialog {
  Q_OBJECT

public:
  // The client area's size, inside the 6-pixel border.
  static constexpr int FormClientWidth = 329;
  static constexpr int FormClientHeight = 134;
  static constexpr int FormBorderWidth = 6;

  TPasswordForm(QWidget* Parent, const TPasswordPrompt& Prompt);

  QGroupBox* GroupBox1 = nullptr;
  QLabel* LabelPass = nullptr;
  QLineEdit* PassEdit = nullptr;
  QWidget* Panel1 = nullptr;
  QPushButton* BtnOk = nullptr;
  QPushButton* BtnCancel = nullptr;

  void FormShow();
  void PassEditChange();
  // Key is a Qt key code; Enter and Return are the one key the classic code 13 stands for.
  void PassEditKeyDown(int& Key, Qt::KeyboardModifiers Shift);

protected:
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void FormCreate(const TPasswordPrompt& Prompt);
};

// What the prompt shows for Owner: the main window's caption as its title, FileName (the file the password
// opens) above the edit, and the password word with ":", OK and Cancel in Owner's language (English without
// an owner).
TPasswordPrompt PasswordFormPrompt(const TMainForm* Owner, const UnicodeString& FileName = {});

// Shows the dialog for Prompt and waits for it; true and Password = the typed text when it closed with OK.
// OnTop keeps it above a window that stays on top, such as a wait dialog it is asked over.
bool ExecutePasswordForm(QWidget* Parent, const TPasswordPrompt& Prompt, UnicodeString& Password,
                         bool OnTop = false);

// Asks for the password of a protected knowledge base through the UI services: the digest of the typed
// text when the user confirmed, nothing when the prompt was cancelled. The typed text is not kept.
std::optional<UnicodeString> AskPasswordHash(const TMainForm* Owner, const UnicodeString& FileName = {});

} // namespace qzr
