// The process-wide choice of UI services and the scripted headless implementation.
#include "platform/UIServices.h"

namespace qzr {

namespace {

THeadlessUIServices& DefaultServices() {
  static THeadlessUIServices services;
  return services;
}

TUIServices* GCurrent = nullptr; // installed services; nullptr means the default

} // namespace

TUIServices& UIServices() { return GCurrent ? *GCurrent : DefaultServices(); }

TUIServices* SetUIServices(TUIServices* Services) {
  TUIServices* previous = GCurrent;
  GCurrent = Services;
  return previous;
}

TModalResult THeadlessUIServices::MessageDlg(const UnicodeString& Text, const UnicodeString& Caption,
                                             TMsgDlgType DlgType, TMsgDlgButtons Buttons) {
  Messages.push_back({Text, Caption, DlgType, Buttons});
  if (!MessageAnswers.empty()) {
    TModalResult answer = MessageAnswers.front();
    MessageAnswers.pop_front();
    return answer;
  }
  return (Buttons & MsgDlgButton(mbOK)) ? mrOk : mrCancel;
}

bool THeadlessUIServices::AnswerFile(TFileDialogParams& Params) {
  FileDialogs.push_back(Params);
  if (FileAnswers.empty())
    return false;
  std::optional<UnicodeString> answer = FileAnswers.front();
  FileAnswers.pop_front();
  if (!answer)
    return false;
  Params.FileName = *answer;
  return true;
}

bool THeadlessUIServices::OpenFileDialog(TFileDialogParams& Params) { return AnswerFile(Params); }

bool THeadlessUIServices::SaveFileDialog(TFileDialogParams& Params) { return AnswerFile(Params); }

bool THeadlessUIServices::PasswordDialog(const TPasswordPrompt& Prompt, UnicodeString& Password) {
  PasswordPrompts.push_back(Prompt);
  if (PasswordAnswers.empty())
    return false;
  std::optional<UnicodeString> answer = PasswordAnswers.front();
  PasswordAnswers.pop_front();
  if (!answer)
    return false;
  Password = *answer;
  return true;
}

void THeadlessUIServices::ShellOpen(const UnicodeString& Target) { ShellTargets.push_back(Target); }

void THeadlessUIServices::BeginWait() { ++WaitDepth; }

void THeadlessUIServices::EndWait() { --WaitDepth; }

void THeadlessUIServices::ProcessMessages() { ++ProcessMessagesCalls; }

} // namespace qzr
