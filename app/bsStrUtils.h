// Small string routines of the viewer.
#pragma once

#include "platform/Strings.h"

namespace qzr {

// S with every occurrence of every character of Chars removed ("&Open" without "&" is "Open").
UnicodeString RemoveChars(const UnicodeString& S, const UnicodeString& Chars);

} // namespace qzr
