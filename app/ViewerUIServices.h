// The viewer's UI services: the Qt services, with the program's own password dialog in place of the
// toolkit's generic prompt. Installed by the start routine; tests keep the headless services instead.
#pragma once

#include "widgets/QtUIServices.h"

namespace qzr {

class TViewerUIServices : public TQtUIServices {
public:
  // TPasswordForm, worded by Prompt, over the active window or a wait dialog on screen.
  bool PasswordDialog(const TPasswordPrompt& Prompt, UnicodeString& Password) override;
};

} // namespace qzr
