// GUIDs: random (version 4) identifiers from the system's random source, and their braced upper-case
// registry text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". The viewer names its session and database objects
// with them, and the engine its temporary indexes and tables.
#pragma once

#include "platform/Strings.h"

#include <cstdint>

namespace qzr {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  bool operator==(const TGUID&) const = default;
};

// A new version-4 GUID. Raises EOSError when the system has no random bytes to give.
TGUID CreateGUID();
UnicodeString GUIDToString(const TGUID& guid);
// Accepts only the braced form (hex digits in either case).
bool TryStringToGUID(std::u16string_view text, TGUID& guid);
// Raises EConvertError "'%s' is not a valid GUID value".
TGUID StringToGUID(std::u16string_view text);
// GUIDToString(CreateGUID()).
UnicodeString NewGUIDString();
// A version-4 GUID that no other call in this process returns: one random GUID drawn at the first call, its
// last 48 bits counted on from there. For names that must not clash but need not be unpredictable, made
// often enough that a system call for each would show.
TGUID CreateProcessUniqueGUID();

} // namespace qzr
