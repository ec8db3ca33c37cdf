// The viewer's UI services.
#include "app/ViewerUIServices.h"

#include "app/PasswordFrm.h"


namespace qzr {

bool TViewerUIServices::PasswordDialog(const TPasswordPrompt& Prompt, UnicodeString& Password) {
  // A dialog that cannot be shown counts as cancelled, as with every service.
  try {
    const TQuestionScope question(*this);
    return ExecutePasswordForm(question.Parent(), Prompt, Password, question.OnTop());
  } catch (...) {
    return false;
  }
}

} // namespace qzr
