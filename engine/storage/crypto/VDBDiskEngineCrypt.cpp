// Page encryption (see VDBDiskEngineCrypt.h): the algorithm table, the per-password context and the two
// routines that the page manager calls.
#include "engine/storage/crypto/VDBDiskEngineCrypt.h"

#include "engine/storage/crypto/VDBCipher.h"

#include <cstring>

namespace qzr {

namespace {

struct TAlgorithm {
  TCipherClass Cipher;
  THashClass Hash; // the key is the first min(digest size, key size) bytes of this digest
};

// Indexed by the algorithm byte; stored files depend on every row.
const TAlgorithm& AlgorithmInfo(TVDBCryptoAlgorithm algorithm) {
  static const TAlgorithm table[VDBCryptoAlgorithmCount] = {
      {&TCipher_Rijndael::ClassInfo, &THash_RipeMD128::ClassInfo}, // caRijndael_128
      {&TCipher_Rijndael::ClassInfo, &THash_RipeMD256::ClassInfo}, // caRijndael_256
      {&TCipher_1DES::ClassInfo, &THash_RipeMD128::ClassInfo},     // caDES_Single
      {&TCipher_3TDES::ClassInfo, &THash_RipeMD128::ClassInfo},    // caDES_Triple
      {&TCipher_Blowfish::ClassInfo, &THash_RipeMD256::ClassInfo}, // caBlowfish
      {&TCipher_Twofish::ClassInfo, &THash_RipeMD128::ClassInfo},  // caTwofish_128
      {&TCipher_Twofish::ClassInfo, &THash_RipeMD256::ClassInfo},  // caTwofish_256
      {&TCipher_Square::ClassInfo, &THash_RipeMD128::ClassInfo},   // caSquare
  };
  return table[algorithm];
}

} // namespace

TVDBPageCrypt::TVDBPageCrypt(AnsiString password) : FPassword(std::move(password)) {}

TVDBPageCrypt::~TVDBPageCrypt() { SecureFill(FPassword.data(), FPassword.size(), 0); }

void TVDBPageCrypt::SetPassword(const AnsiString& password) {
  if (password == FPassword) return;
  for (auto& c : FCiphers) c.reset(); // each cipher wipes its schedule on destruction
  SecureFill(FPassword.data(), FPassword.size(), 0);
  FPassword = password;
}

bool TVDBPageCrypt::Encrypt(TVDBCryptoAlgorithm algorithm, void* buffer, int32_t length) noexcept {
  return Run(algorithm, buffer, buffer, length, true);
}

bool TVDBPageCrypt::Decrypt(TVDBCryptoAlgorithm algorithm, void* buffer, int32_t length) noexcept {
  return Run(algorithm, buffer, buffer, length, false);
}

bool TVDBPageCrypt::Decrypt(TVDBCryptoAlgorithm algorithm, const void* source, void* dest, int32_t length) noexcept {
  return Run(algorithm, source, dest, length, false);
}

// The cipher object is created without a password: the key it would derive from the default hash is
// replaced at once by InitKey and leaves no trace. The vector is the cipher's own vector buffer, which the
// key set-up has just wiped to 0xFF bytes.
TCipher& TVDBPageCrypt::CipherFor(TVDBCryptoAlgorithm algorithm) {
  auto& slot = FCiphers[algorithm];
  if (!slot) {
    const TAlgorithm& a = AlgorithmInfo(algorithm);
    std::unique_ptr<TCipher> cipher = a.Cipher->Create(AnsiString());
    cipher->SetHashClass(a.Hash);
    cipher->InitKey(FPassword, cipher->Vector());
    slot = std::move(cipher);
  }
  return *slot;
}

bool TVDBPageCrypt::Run(TVDBCryptoAlgorithm algorithm, const void* source, void* dest, int32_t length,
                        bool encrypt) noexcept {
  if (length < 0 || ((source == nullptr || dest == nullptr) && length > 0)) return false;
  if (length == 0) return true;
  if (algorithm >= VDBCryptoAlgorithmCount) {
    // An unknown algorithm leaves the bytes as they are, wherever they are to go.
    if (source != dest) std::memmove(dest, source, static_cast<size_t>(length));
    return true;
  }
  try {
    TCipher& cipher = CipherFor(algorithm);
    cipher.ResetFeedback(); // every call starts from the 0xFF block
    if (encrypt)
      cipher.EncryptData(source, dest, length);
    else
      cipher.DecryptData(source, dest, length);
    return true;
  } catch (...) {
    FCiphers[algorithm].reset();
    return false;
  }
}

namespace {

// One context per thread for the free routines: a page manager passes the same password for every page.
TVDBPageCrypt& ThreadContext(const AnsiString& password) {
  thread_local TVDBPageCrypt context;
  context.SetPassword(password);
  return context;
}

} // namespace

bool EncryptBuffer(TVDBCryptoAlgorithm algorithm, void* buffer, int32_t length, const AnsiString& password) noexcept {
  try {
    return ThreadContext(password).Encrypt(algorithm, buffer, length);
  } catch (...) {
    return false;
  }
}

bool DecryptBuffer(TVDBCryptoAlgorithm algorithm, void* buffer, int32_t length, const AnsiString& password) noexcept {
  try {
    return ThreadContext(password).Decrypt(algorithm, buffer, length);
  } catch (...) {
    return false;
  }
}

} // namespace qzr
