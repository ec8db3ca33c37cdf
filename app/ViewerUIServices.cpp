// The viewer's UI services.
#include "app/ViewerUIServices.h"

#include "app/PasswordFrm.h"

#include <QApplication>

namespace qzr {

bool TViewerUIServices::PasswordDialog(const TPasswordPrompt& Prompt, UnicodeString& Password) {
  // A dialog that cannot be shown counts as cancelled, as with every service.
  try {
    return ExecutePasswordForm(QApplication::activeWindow(), Prompt, Password);
  } catch (...) {
    return false;
  }
}

} // namespace qzr
