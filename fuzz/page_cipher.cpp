// Fuzz target for the cipher library's untrusted inputs: the Base64 text that MIMETOBIN decodes, and page
// buffers of any length under any algorithm byte and password. Checks that decoding either raises the
// format error or yields bytes that encode back to the same digits, and that deciphering inverts
// enciphering for every algorithm byte (bytes above 7 leave the buffer alone).
#include "engine/storage/crypto/VDBCryptUtil.h"
#include "engine/storage/crypto/VDBDiskEngineCrypt.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace qzr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto algorithm = static_cast<TVDBCryptoAlgorithm>(data[0]);
  const size_t passwordLength = std::min<size_t>(data[1], size - 2);
  const AnsiString password(reinterpret_cast<const char*>(data + 2), passwordLength);
  const uint8_t* rest = data + 2 + passwordLength;
  const size_t restSize = size - 2 - passwordLength;

  // Base64 over the rest as text.
  const TStringFormat* b64 = FindStringFormat(sfBase64);
  const RawByteString text(reinterpret_cast<const char*>(rest), restSize);
  try {
    const RawByteString bytes = b64->DecodeText(text);
    const RawByteString again = b64->DecodeText(b64->EncodeText(bytes));
    if (again != bytes) std::abort();
  } catch (const EStringFormat&) {
  }

  // The rest as a page buffer, in a copy exactly as long as the data so that ASan sees any overrun.
  if (restSize == 0) return 0;
  std::vector<uint8_t> page(rest, rest + restSize);
  const auto length = static_cast<int32_t>(page.size());
  if (!EncryptBuffer(algorithm, page.data(), length, password)) std::abort();
  if (algorithm > caSquare && std::memcmp(page.data(), rest, restSize) != 0) std::abort();
  if (!DecryptBuffer(algorithm, page.data(), length, password)) std::abort();
  if (std::memcmp(page.data(), rest, restSize) != 0) std::abort();
  return 0;
}
