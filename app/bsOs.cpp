// The Windows version code.
#include "app/bsOs.h"

namespace qzr {

uint8_t GetWindowsVersionCode() {
  // Neither the extended nor the basic version structure can be asked for.
  return 0;
}

const uint8_t WindowsVersionCode = GetWindowsVersionCode();

} // namespace qzr
