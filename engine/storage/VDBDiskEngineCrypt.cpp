// Page encryption (see VDBDiskEngineCrypt.h).
#include "engine/storage/VDBDiskEngineCrypt.h"

namespace qzr {

class TCipher {
public:
  virtual ~TCipher() = default;
};

TVDBPageCrypt::TVDBPageCrypt(AnsiString password) : FPassword(std::move(password)) {}
TVDBPageCrypt::~TVDBPageCrypt() = default;
// Replaces the password given at construction with a copy, so the caller's string may change or go
// away afterwards.
void TVDBPageCrypt::SetPassword(const AnsiString& password) { FPassword = password; }
bool TVDBPageCrypt::Encrypt(TVDBCryptoAlgorithm algorithm, void* buffer, int32_t length) noexcept {
  // Both directions share Run; the last argument alone tells them apart, true here and false in
  // Decrypt.
  return Run(algorithm, buffer, length, true);
}
bool TVDBPageCrypt::Decrypt(TVDBCryptoAlgorithm algorithm, void* buffer, int32_t length) noexcept {
  return Run(algorithm, buffer, length, false);
}
bool TVDBPageCrypt::Run(TVDBCryptoAlgorithm, void*, int32_t, bool) noexcept { return false; }

bool EncryptBuffer(TVDBCryptoAlgorithm algorithm, void* buffer, int32_t length, const AnsiString& password) noexcept {
  // The cipher object lives for this one call and holds its own copy of the password, so nothing
  // carries over between calls.
  TVDBPageCrypt c(password);
  return c.Encrypt(algorithm, buffer, length);
}
bool DecryptBuffer(TVDBCryptoAlgorithm algorithm, void* buffer, int32_t length, const AnsiString& password) noexcept {
  TVDBPageCrypt c(password);
  return c.Decrypt(algorithm, buffer, length);
}

} // namespace qzr
