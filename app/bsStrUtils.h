// Small string routines of the viewer.
#pragma once

#include "platform/Strings.h"

namespace qzr {

// S with every occurrence of every character of Chars removed ("&Open" without "&" is "Open").
UnicodeString RemoveChars(const UnicodeString& S, const UnicodeString& Chars);

// A newly created GUID in its braced registry form: 38 characters, hexadecimal digits in upper case.
// Raises EOSError when the system has no random bytes to give.
UnicodeString NewGuidText();

} // namespace qzr
