// The version code of the running Windows (0 to 22), which decides whether the tree icons must be masked.
// There is no Windows to ask here: the version cannot be read, and the code is 0, as on a Windows whose
// version query fails, so nothing is masked.
#pragma once

#include <cstdint>

namespace qzr {

uint8_t GetWindowsVersionCode();

// Set once when the program starts; read by the browser when it makes its tree icons.
extern const uint8_t WindowsVersionCode;

// The code of Windows 2000 Professional, whose image lists draw 32-bit icons badly unless masked.
inline constexpr uint8_t WindowsVersionCodeMasked = 8;

} // namespace qzr
