// Small string routines of the viewer.
#include "app/bsStrUtils.h"

#include "platform/Guid.h"

#include <algorithm>

namespace qzr {

UnicodeString RemoveChars(const UnicodeString& S, const UnicodeString& Chars) {
  UnicodeString result = S;
  for (char16_t c : Chars)
    result.erase(std::remove(result.begin(), result.end(), c), result.end());
  return result;
}

UnicodeString NewGuidText() { return NewGUIDString(); }

} // namespace qzr
