// Page encryption: the transform that the page manager applies to the data area of every page and to the
// password check block of an encrypted database. Every stored file depends on these bytes.
//
// Notes on the design:
//  1. The key is the first bytes of a RIPEMD digest of the password (RIPEMD-128 or RIPEMD-256 by the
//     algorithm byte), run through the cipher's key schedule. Chaining is the feedback-xor mode of
//     TCipher with an initial feedback of one block of 0xFF bytes; every call starts from that block, so
//     a buffer always enciphers to the same bytes under the same password and algorithm.
//  2. A call transforms exactly `length` bytes in place and touches nothing outside them; a tail shorter
//     than the cipher's block is xor-ed with a key-stream block, so the length never changes.
//  3. An algorithm byte above caSquare selects no cipher: the buffer stays as it is and the call reports
//     success. A wrong password is not detected here; the caller checks the CRC-32 of the plain bytes.
//  4. No failure escapes: anything that goes wrong inside yields false (the buffer may then be partly
//     transformed). A negative length or a null buffer with a positive length is refused with false
//     before any byte is touched.
//  5. Deriving a key costs one hash and one key schedule (Blowfish: 521 block encryptions). A
//     TVDBPageCrypt keeps the derived cipher per algorithm for one password, so that a page manager pays
//     it once; the free functions keep one such context per thread for the last password they saw.
#pragma once

#include "engine/storage/crypto/VDBSecurity.h"
#include "platform/Strings.h"

#include <array>
#include <cstdint>
#include <memory>

namespace qzr {

class TCipher;

// Enciphers / deciphers `length` bytes at `buffer` in place. True when the transform ran (or the
// algorithm byte selects no cipher), false on any failure.
bool EncryptBuffer(TVDBCryptoAlgorithm algorithm, void* buffer, int32_t length, const AnsiString& password) noexcept;
bool DecryptBuffer(TVDBCryptoAlgorithm algorithm, void* buffer, int32_t length, const AnsiString& password) noexcept;

// The page cipher of one password, with the key schedule of each algorithm derived on first use and kept.
// Gives exactly the bytes of EncryptBuffer/DecryptBuffer. One object is used by one thread at a time.
class TVDBPageCrypt {
public:
  explicit TVDBPageCrypt(AnsiString password = {});
  ~TVDBPageCrypt();
  TVDBPageCrypt(const TVDBPageCrypt&) = delete;
  TVDBPageCrypt& operator=(const TVDBPageCrypt&) = delete;

  // Drops (and wipes) every derived key when the password changes.
  void SetPassword(const AnsiString& password);
  const AnsiString& GetPassword() const { return FPassword; }

  bool Encrypt(TVDBCryptoAlgorithm algorithm, void* buffer, int32_t length) noexcept;
  bool Decrypt(TVDBCryptoAlgorithm algorithm, void* buffer, int32_t length) noexcept;
  // The same into dest from a source that does not overlap it.
  bool Decrypt(TVDBCryptoAlgorithm algorithm, const void* source, void* dest, int32_t length) noexcept;

private:
  bool Run(TVDBCryptoAlgorithm algorithm, const void* source, void* dest, int32_t length, bool encrypt) noexcept;
  TCipher& CipherFor(TVDBCryptoAlgorithm algorithm); // derives on first use

  AnsiString FPassword;
  std::array<std::unique_ptr<TCipher>, VDBCryptoAlgorithmCount> FCiphers; // owned; nullptr until first use
};

} // namespace qzr
