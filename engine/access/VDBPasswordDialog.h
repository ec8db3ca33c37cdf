// The password dialog of the database component, asked when the engine refuses the password and no
// password event answers instead. The window belongs to the UI services' password prompt.
#pragma once

#include "platform/Strings.h"

namespace qzr {

inline constexpr char16_t SPasswordDialogCaption[] = u"Database authentication";
inline constexpr char16_t SPasswordDialogLabel[] = u"Password:";

// Asks for the password of a database; Caption is a line naming it (the database component passes an
// empty one). The edit starts empty. OK stores the typed text in Password and answers True; Cancel, or a
// dialog that cannot be shown, leaves Password as it was and answers False.
bool ShowPasswordDialog(UnicodeString& Password, const UnicodeString& Caption);

} // namespace qzr
