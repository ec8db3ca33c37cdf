// The password record that travels from the access layer to the page cipher, and the page-encryption
// algorithm byte. The algorithm byte is stored in the file (crypto header and every page header), so its
// values are fixed forever; a byte read from a file may hold any value, and a value above caSquare
// selects no cipher.
#pragma once

#include "engine/storage/base/VDBConst.h"
#include "platform/Strings.h"

#include <cstdint>

namespace qzr {

enum TVDBCryptoAlgorithm : uint8_t {
  caRijndael_128 = 0,
  caRijndael_256 = 1,
  caDES_Single = 2,
  caDES_Triple = 3,
  caBlowfish = 4,
  caTwofish_128 = 5,
  caTwofish_256 = 6,
  caSquare = 7,
};

// The names of the values are the engine's one table, CryptoAlgorithmNames (VDBConst.h).
inline constexpr int VDBCryptoAlgorithmCount = CryptoAlgorithmCount;

struct TVDBPassword {
  AnsiString Password;                                 // 8-bit text in the system code page; empty = none
  TVDBCryptoAlgorithm CryptoAlgorithm = caRijndael_128; // meaningful only with a password
};

} // namespace qzr
