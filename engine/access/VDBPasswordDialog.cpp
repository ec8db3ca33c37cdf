// The database password prompt over the UI services.
#include "engine/access/VDBPasswordDialog.h"

#include "platform/UIServices.h"

namespace qzr {

bool ShowPasswordDialog(UnicodeString& Password, const UnicodeString& Caption) {
  TPasswordPrompt prompt;
  prompt.Caption = SPasswordDialogCaption;
  prompt.Label = SPasswordDialogLabel;
  prompt.OkText = u"OK";
  prompt.CancelText = u"Cancel";
  prompt.Name = Caption;
  UnicodeString typed;
  if (!UIServices().PasswordDialog(prompt, typed)) return false;
  Password = typed;
  return true;
}

} // namespace qzr
