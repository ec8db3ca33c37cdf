// The process-wide choice of UI services and the scripted headless implementation.
#include "platform/UIServices.h"

namespace qzr {

namespace {

// Built on the first call, so services asked for before anything is installed already exist. This
// one object lasts until the process ends, and so do its records and any script left in it.
THeadlessUIServices& DefaultServices() {
  static THeadlessUIServices services;
  return services;
}

TUIServices* GCurrent = nullptr; // installed services; nullptr means the default

// Records into a record the services keep and answers Aborted from the services' script. The record is
// shared, and the services are asked only while their token lives, so a dialog that outlives a test's
// services neither dangles nor loses what it saw.
class THeadlessWaitDialog : public TWaitDialog {
public:
  THeadlessWaitDialog(std::shared_ptr<THeadlessUIServices::TWaitRecord> Record, THeadlessUIServices& Services,
                      std::weak_ptr<const int> ServicesAlive)
      : FRecord(std::move(Record)), FServices(Services), FServicesAlive(std::move(ServicesAlive)) {}
  ~THeadlessWaitDialog() override { FRecord->Destroyed = true; }
  void Start(const UnicodeString& Message) override {
    FRecord->Messages.push_back(Message);
    FAborted = false;
  }
  void Progress(int PercentDone) override {
    FRecord->Progress.push_back(PercentDone);
    FRecord->Visible = true;
  }
  bool Aborted() override {
    ++FRecord->AbortAsks;
    // The token is tested first because FServices may refer to a destroyed object by then; the
    // short circuit keeps the script from being touched.
    if (!FServicesAlive.expired() && !FServices.WaitAbortAnswers.empty()) {
      // A false answer uses up its entry but does not release the button: the script false, true,
      // false answers false, true, true until Start clears the flag.
      if (FServices.WaitAbortAnswers.front()) FAborted = true;
      FServices.WaitAbortAnswers.pop_front();
    }
    return FAborted;
  }
  void Finish() override {
    FRecord->Visible = false;
    FRecord->Finished = true;
  }
  bool Visible() override { return FRecord->Visible; }

private:
  std::shared_ptr<THeadlessUIServices::TWaitRecord> FRecord;
  THeadlessUIServices& FServices;         // asked only while FServicesAlive holds
  std::weak_ptr<const int> FServicesAlive;
  bool FAborted = false;
};

} // namespace

TUIServices& UIServices() { return GCurrent ? *GCurrent : DefaultServices(); }

// The result may be nullptr, meaning the default was in force; passing it back here restores that.
// Nested replacements must therefore be undone in reverse order.
TUIServices* SetUIServices(TUIServices* Services) {
  TUIServices* previous = GCurrent;
  GCurrent = Services;
  return previous;
}

TModalResult THeadlessUIServices::MessageDlg(const UnicodeString& Text, const UnicodeString& Caption,
                                             TMsgDlgType DlgType, TMsgDlgButtons Buttons) {
  Messages.push_back({Text, Caption, DlgType, Buttons});
  if (!MessageAnswers.empty()) {
    // Copied before the pop, which destroys the front element.
    TModalResult answer = MessageAnswers.front();
    MessageAnswers.pop_front();
    return answer;
  }
  // mbOKCancel is 4 | 8 = 12, and 12 & 4 is nonzero, so it gives mrOk; mbYesNo is 1 | 2 = 3, and 3
  // & 4 is 0, so it gives mrCancel although the box has no such button.
  return (Buttons & MsgDlgButton(mbOK)) ? mrOk : mrCancel;
}

// Open and save dialogs draw on the same two queues, so a script lists their answers in the order
// the calls come, whichever kind they are.
bool THeadlessUIServices::AnswerFile(TFileDialogParams& Params) {
  FileDialogs.push_back(Params);
  if (FileAnswers.empty())
    return false;
  std::optional<UnicodeString> answer = FileAnswers.front();
  FileAnswers.pop_front();
  // A cancel uses up its file answer but no filter answer: with files nullopt, "a" and filter 2,
  // the second dialog gets both "a" and 2.
  if (!answer)
    return false;
  Params.FileName = *answer;
  if (!FilterIndexAnswers.empty()) {
    Params.FilterIndex = FilterIndexAnswers.front();
    FilterIndexAnswers.pop_front();
  }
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

bool THeadlessUIServices::EncodingDialog(TEncodingDialogParams& Params) {
  EncodingDialogs.push_back(Params);
  if (EncodingAnswers.empty())
    return false;
  const std::optional<int> answer = EncodingAnswers.front();
  EncodingAnswers.pop_front();
  if (!answer)
    return false;
  // Taken as scripted, without checking that CodePages offers it.
  Params.CodePage = *answer;
  return true;
}

bool THeadlessUIServices::PrintDialog(TPrintDialogParams& Params) {
  PrintDialogs.push_back(Params);
  if (PrintAnswers.empty())
    return false;
  const std::optional<TPrintChoice> answer = PrintAnswers.front();
  PrintAnswers.pop_front();
  if (!answer)
    return false;
  // Replaces the whole preset, so a script must fill every field it cares about; Printer stays as
  // the caller set it.
  Params.Choice = *answer;
  return true;
}

void THeadlessUIServices::ShellOpen(const UnicodeString& Target) { ShellTargets.push_back(Target); }

void THeadlessUIServices::BeginWait() { ++WaitDepth; }

void THeadlessUIServices::EndWait() { --WaitDepth; }

void THeadlessUIServices::ProcessMessages() { ++ProcessMessagesCalls; }

std::unique_ptr<TWaitDialog> THeadlessUIServices::CreateWaitDialog() {
  WaitDialogs.push_back(std::make_shared<TWaitRecord>());
  // The dialog shares the record, which stays put when WaitDialogs grows, and holds FAlive only
  // weakly, so it can't prolong the token's life.
  return std::make_unique<THeadlessWaitDialog>(WaitDialogs.back(), *this, FAlive);
}

} // namespace qzr
