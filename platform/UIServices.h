// The seam between the system's code and whatever talks to the user: message boxes, the open and save
// dialogs, the password prompt, the wait cursor, the wait dialog of a long copy, handing a target to the desktop's "open" and letting
// pending window events run. Code below the GUI and the forms themselves ask through UIServices(), so
// that the viewer answers with real dialogs (widgets/QtUIServices) and tests answer with a script
// (THeadlessUIServices).
//
// Invariants:
// 1. UIServices() always answers an object: the one installed last, or a process-wide headless default
//    that says Cancel to every question, so nothing ever blocks on a dialog that nobody can see.
// 2. Only the GUI thread calls these services; nothing here locks.
// 3. No service raises: a dialog that cannot be shown counts as cancelled.
#pragma once

#include "platform/Strings.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace qzr {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };
using TMsgDlgButtons = uint32_t; // bit (1 << TMsgDlgBtn) per button
inline constexpr TMsgDlgButtons MsgDlgButton(TMsgDlgBtn b) { return TMsgDlgButtons(1) << b; }
inline constexpr TMsgDlgButtons mbOKOnly = MsgDlgButton(mbOK);
inline constexpr TMsgDlgButtons mbOKCancel = MsgDlgButton(mbOK) | MsgDlgButton(mbCancel);
inline constexpr TMsgDlgButtons mbYesNo = MsgDlgButton(mbYes) | MsgDlgButton(mbNo);

using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;

// Options of the open and save dialogs, in the bit positions of the classic option set (ofReadOnly is
// bit 0, ofOverwritePrompt bit 1, ...).
inline constexpr uint32_t ofOverwritePrompt = 1u << 1;
inline constexpr uint32_t ofHideReadOnly = 1u << 2;
inline constexpr uint32_t ofPathMustExist = 1u << 8;
inline constexpr uint32_t ofFileMustExist = 1u << 9;
inline constexpr uint32_t ofEnableSizing = 1u << 19;

// What an open or save dialog is asked to show, and, when confirmed, the chosen file.
struct TFileDialogParams {
  UnicodeString Title;
  UnicodeString Filter;      // "Description|pattern;pattern|Description|pattern..." pairs
  int FilterIndex = 1;       // 1-based entry of Filter shown first; answered with the entry chosen
  UnicodeString DefaultExt;  // with or without the leading "."; added when the typed name has none
  UnicodeString InitialDir;
  UnicodeString FileName;    // proposed name in, chosen path out
  uint32_t Options = 0;      // of* bits above
};

// What the encoding question of a text export offers: code pages (the system's ANSI page, 1200 for UTF-16,
// 65001 for UTF-8, ...) with the one preset first in, the chosen one out.
struct TEncodingDialogParams {
  UnicodeString Title;
  std::vector<int> CodePages; // offered, in this order
  int CodePage = 0;           // preset in, chosen out
};

// Which of the pages asked for are printed: all, or those of odd or of even page number.
enum TPrintPageSet { ppsAllPages, ppsOddPages, ppsEvenPages };

// What a print dialog asks: the pages, the copies and their order, and where the job goes.
struct TPrintChoice {
  bool PageRange = false;       // FromPage to ToPage, else every page
  int FromPage = 0;
  int ToPage = 0;
  int Copies = 1;
  bool Collate = true;          // each copy whole before the next, else each page Copies times
  bool Reverse = false;         // the pages last to first (within each copy when collated)
  TPrintPageSet PageSet = ppsAllPages;
  UnicodeString OutputFileName; // a PDF file instead of the printer; empty: the printer
  bool GrayScale = false;       // colours printed as shades of grey
};

struct TPrintDialogParams {
  UnicodeString Title;     // the job's
  int MinPage = 1;         // the pages there are
  int MaxPage = 1;
  TPrintChoice Choice;     // preset in, chosen out
  void* Printer = nullptr; // the toolkit's printer that the dialog sets up (a QPrinter under Qt), or nil
};

// What a password prompt shows.
struct TPasswordPrompt {
  UnicodeString Caption;     // window title
  UnicodeString Label;       // text beside the edit, e.g. "Password:"
  UnicodeString OkText;      // button captions; empty means the toolkit's own
  UnicodeString CancelText;
  UnicodeString Name;        // a line above the edit naming what the password opens; empty: none
};

// A window that shows the progress of a long operation with an "Abort" button. It is not modal: the
// operation runs on the caller's thread and reports progress, and the other windows of the application
// stay disabled while the dialog is visible.
class TWaitDialog {
public:
  virtual ~TWaitDialog() = default;
  // Shows Message, clears the abort flag and shows the dialog after a short delay unless a report has
  // shown it by then or the operation is past its half.
  virtual void Start(const UnicodeString& Message) = 0;
  // Every report makes the dialog visible and moves its bar to PercentDone (0 to 100).
  virtual void Progress(int PercentDone) = 0;
  // True once the user asked to abort since the last Start.
  virtual bool Aborted() = 0;
  // Hides the dialog for good and enables the windows it disabled.
  virtual void Finish() = 0;
  // True while the dialog is on screen (and the other windows are disabled).
  virtual bool Visible() = 0;
};

class TUIServices {
public:
  virtual ~TUIServices() = default;

  // A modal message box; answers the button pressed (mrOk, mrCancel, ...), or mrCancel when none was.
  virtual TModalResult MessageDlg(const UnicodeString& Text, const UnicodeString& Caption, TMsgDlgType DlgType,
                                  TMsgDlgButtons Buttons) = 0;
  // True and Params.FileName (and FilterIndex) set when the user confirmed a file.
  virtual bool OpenFileDialog(TFileDialogParams& Params) = 0;
  virtual bool SaveFileDialog(TFileDialogParams& Params) = 0;
  // True and Password set when the user confirmed.
  virtual bool PasswordDialog(const TPasswordPrompt& Prompt, UnicodeString& Password) = 0;
  // Hands a URL or path to the desktop's "open"; the result is not reported, as the shell's is not.
  virtual void ShellOpen(const UnicodeString& Target) = 0;
  // Wait cursor while a long operation (a lock wait, a search) runs; calls nest.
  virtual void BeginWait() = 0;
  virtual void EndWait() = 0;
  // Lets pending window events run during a long operation.
  virtual void ProcessMessages() = 0;
  // The system's warning sound (a refused edit); silent unless a toolkit answers it.
  virtual void Beep() {}
  // True and Params.CodePage set when the user chose an encoding; services without the question cancel.
  virtual bool EncodingDialog(TEncodingDialogParams& Params) { return false; }
  // True and Params.Choice set (and Params.Printer set up) when the user confirmed the print; services
  // without the question cancel.
  virtual bool PrintDialog(TPrintDialogParams& Params) { return false; }
  // A new wait dialog, not yet started; never nil.
  virtual std::unique_ptr<TWaitDialog> CreateWaitDialog() = 0;
};

// The services in force (see invariant 1).
TUIServices& UIServices();
// Installs Services (not owned; nullptr restores the default) and answers the one in force before.
TUIServices* SetUIServices(TUIServices* Services);

// Installs services for the lifetime of the scope and restores the previous ones afterwards.
class TUIServicesScope {
public:
  explicit TUIServicesScope(TUIServices& Services) : FPrevious(SetUIServices(&Services)) {}
  ~TUIServicesScope() { SetUIServices(FPrevious); }
  TUIServicesScope(const TUIServicesScope&) = delete;
  TUIServicesScope& operator=(const TUIServicesScope&) = delete;

private:
  TUIServices* FPrevious; // restored on destruction
};

// Waits while the guard lives.
class TWaitCursor {
public:
  TWaitCursor() { UIServices().BeginWait(); }
  ~TWaitCursor() { UIServices().EndWait(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Services without a screen: every call is recorded, and every question is answered from a script that a
// test fills beforehand; an empty script answers "cancelled".
class THeadlessUIServices : public TUIServices {
public:
  struct TMessage {
    UnicodeString Text;
    UnicodeString Caption;
    TMsgDlgType DlgType;
    TMsgDlgButtons Buttons;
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
  void Beep() override { ++BeepCount; }
  bool EncodingDialog(TEncodingDialogParams& Params) override;
  bool PrintDialog(TPrintDialogParams& Params) override;
  std::unique_ptr<TWaitDialog> CreateWaitDialog() override;

  // What one wait dialog was told and asked. Kept by the services, so it outlives the dialog.
  struct TWaitRecord {
    std::vector<UnicodeString> Messages; // Start calls
    std::vector<int> Progress;           // reports, as given
    int AbortAsks = 0;                   // Aborted calls
    bool Visible = false;                // shown by a report and not finished
    bool Finished = false;
    bool Destroyed = false;
  };

  // Script. A message box without a scripted answer answers its OK button when it has one (an error box
  // is acknowledged), else mrCancel.
  std::deque<TModalResult> MessageAnswers;
  std::deque<std::optional<UnicodeString>> FileAnswers;     // a path confirms, nullopt cancels
  std::deque<int> FilterIndexAnswers; // the filter entry a confirmed file dialog answers; none: as preset
  std::deque<std::optional<UnicodeString>> PasswordAnswers; // a password confirms, nullopt cancels
  // Answers of Aborted, one per call, for whatever wait dialog asks; True presses "Abort", which stays
  // pressed until the next Start. An empty script never aborts.
  std::deque<bool> WaitAbortAnswers;
  std::deque<std::optional<int>> EncodingAnswers;       // a code page confirms, nullopt cancels
  std::deque<std::optional<TPrintChoice>> PrintAnswers; // a choice confirms, nullopt cancels

  // Record.
  std::vector<TMessage> Messages;
  std::vector<TFileDialogParams> FileDialogs;   // as asked, before the answer
  std::vector<TPasswordPrompt> PasswordPrompts;
  std::vector<UnicodeString> ShellTargets;
  std::vector<TEncodingDialogParams> EncodingDialogs; // as asked, before the answer
  std::vector<TPrintDialogParams> PrintDialogs;       // as asked, before the answer
  std::vector<std::shared_ptr<TWaitRecord>> WaitDialogs; // in creation order
  int BeepCount = 0;       // Beep calls
  int WaitDepth = 0;       // BeginWait minus EndWait calls
  int ProcessMessagesCalls = 0;

private:
  bool AnswerFile(TFileDialogParams& Params);
  std::shared_ptr<const int> FAlive = std::make_shared<const int>(0); // lives as long as these services
};

} // namespace qzr
