// The hash family of the cipher library: the THash coding paths, the 64-byte-block frame of THash_MD4 and
// the compression functions of MD4, RIPEMD-128 and RIPEMD-256 (see VDBCipher.h). All three are the
// published algorithms.
#include "engine/storage/crypto/VDBCipher.h"
#include "engine/storage/crypto/VDBCipherBits.h"

#include <algorithm>
#include <cstring>

namespace qzr {

namespace {

using cipherbits::Rol;

using cipherbits::LoadLE32;

using cipherbits::StoreLE32;

// Each ClassInfo below stores the address of an instance of this template, so a hash can be
// created from its class record without naming its type.
template <typename T>
std::shared_ptr<THash> MakeHash() {
  return std::make_shared<T>();
}

// RIPEMD message-word order and rotations, per round (left line, then right line).
constexpr uint8_t kRL[4][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                {7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8},
                                {3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12},
                                {1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2}};
// Each row, like those of kRL, holds every index from 0 to 15 once, so a round consumes the whole
// block. A repeated entry would leave a message word out of that round.
constexpr uint8_t kRR[4][16] = {{5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12},
                                {6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2},
                                {15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13},
                                {8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14}};
// Rotation counts, paired step by step with the word order in kRL. They must stay between 1 and
// 31, because Rol also shifts by 32 - n and a count of 0 would make that an undefined shift by 32.
constexpr uint8_t kSL[4][16] = {{11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8},
                                {7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12},
                                {11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5},
                                {11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12}};
constexpr uint8_t kSR[4][16] = {{8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6},
                                {9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11},
                                {9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5},
                                {15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8}};
// Additive constant of each round, added in all 16 steps; the left line starts with none and the
// right line ends with none.
constexpr uint32_t kKL[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr uint32_t kKR[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

// The four boolean functions; the right line uses them in reverse round order.
inline uint32_t RF(int f, uint32_t x, uint32_t y, uint32_t z) {
  switch (f) {
  case 0: return x ^ y ^ z;
  case 1: return (x & y) | (~x & z);
  case 2: return (x | ~y) ^ z;
  default: return (x & z) | (y & ~z);
  }
}

// One round (16 steps) of one line on (a, b, c, d).
inline void RipeRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* x, int f,
                      const uint8_t* r, const uint8_t* s, uint32_t k) {
  // The registers shift by one place per step and only b gets a new value, so after 16 steps each
  // name is back in its original role and the caller can go on with the same argument order.
  for (int j = 0; j < 16; ++j) {
    const uint32_t t = Rol(a + RF(f, b, c, d) + x[r[j]] + k, s[j]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// THash

void THash::TestVector() { RaiseNotImplemented(14); }
// CodeBlock reads its results through this call, so a hash used for chunk digests or as a key
// stream has to override it.
uint8_t* THash::GetDigest() { RaiseNotImplemented(14); }

void THash::BeginCoding(TPAction action) {
  if (action == paUnimplemented) RaiseNotImplemented(12);
  StartDigest();
  TProtection::BeginCoding(action);
}

// After paFeedHash the digest is completed here and can then be read. For the other actions the
// running state only served the coding and is reset instead.
void THash::EndCoding(TPAction action) {
  if (action == paUnimplemented) RaiseNotImplemented(12);
  if (action == paFeedHash)
    FinishDigest();
  else
    StartDigest();
  TProtection::EndCoding(action);
}

void THash::CodeBlock(uint8_t* buffer, int32_t size, TPAction action) {
  TProtection::CodeBlock(buffer, size, action);
  if (!HasAction(action) || buffer == nullptr || size <= 0) return;
  const int32_t d = GetDigestSize();
  if (action == paFeedHash) {
    UpdateDigest(buffer, size);
  } else if (action == paDigestChunks || action == paUnimplemented) {
    // Each run of d bytes is replaced by its own digest, independent of its neighbours. With d =
    // 16 and size = 40 the runs are 16, 16 and 8 bytes, and the last one receives only the first 8
    // bytes of its digest.
    for (int32_t i = 0; i < size; i += d) {
      const int32_t n = std::min(d, size - i);
      StartDigest();
      UpdateDigest(buffer + i, n);
      FinishDigest();
      std::memcpy(buffer + i, GetDigest(), static_cast<size_t>(n));
    }
  } else {
    // A key stream of successive digests: each digest is the hash of the one before it.
    for (int32_t i = 0; i < size; i += d) {
      // The first digest closes whatever was hashed since the last StartDigest, and later ones
      // close the previous digest. The chain continues into the next call, but the unused tail of
      // a short digest is dropped: with d = 16, calls of 10 and 22 bytes give a different stream
      // from one call of 32. As the bytes are xored, the same path enciphers and deciphers.
      FinishDigest();
      const int32_t n = std::min(d, size - i);
      const uint8_t* k = GetDigest();
      for (int32_t j = 0; j < n; ++j) buffer[i + j] ^= k[j];
      // Sized for the largest digest declared here, 32 bytes; a hash with a longer one needs a
      // larger buffer.
      uint8_t prev[32];
      std::memcpy(prev, k, static_cast<size_t>(d));
      StartDigest();
      UpdateDigest(prev, d);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// THash_MD4 frame

const THashClassInfo THash_MD4::ClassInfo = {u"THash_MD4", 16, &MakeHash<THash_MD4>};
const THashClassInfo THash_RipeMD128::ClassInfo = {u"THash_RipeMD128", 16, &MakeHash<THash_RipeMD128>};
const THashClassInfo THash_RipeMD256::ClassInfo = {u"THash_RipeMD256", 32, &MakeHash<THash_RipeMD256>};

THash_MD4::~THash_MD4() {
  SecureFill(FDigest, sizeof FDigest, 0);
  SecureFill(FState, sizeof FState, 0);
  SecureFill(FBuffer, sizeof FBuffer, 0);
}

void THash_MD4::TestVector() { throw Exception(u"THash_MD4.TestVector not implemented 28"); }
void THash_RipeMD128::TestVector() { throw Exception(u"THash_RipeMD128.TestVector not implemented 30"); }
void THash_RipeMD256::TestVector() { throw Exception(u"THash_RipeMD256.TestVector not implemented 31"); }

// Sets all ten state words, although the MD4 and RIPEMD-128 compressions use only the first four.
// FDigest is left alone, so the last finished digest survives a restart.
void THash_MD4::StartDigest() {
  std::memset(FBuffer, 0, sizeof FBuffer);
  FState[0] = 0x67452301;
  FState[1] = 0xEFCDAB89;
  FState[2] = 0x98BADCFE;
  FState[3] = 0x10325476;
  FState[4] = 0xC3D2E1F0;
  FState[5] = 0x76543210;
  FState[6] = 0xFEDCBA98;
  FState[7] = 0x89ABCDEF;
  FState[8] = 0x01234567;
  FState[9] = 0x3C2D1E0F;
  FCount = 0;
}

void THash_RipeMD256::StartDigest() {
  THash_MD4::StartDigest();
  // The second line starts from these values, which must be written after the base call because
  // that call fills the same words differently.
  FState[4] = 0x76543210;
  FState[5] = 0xFEDCBA98;
  FState[6] = 0x89ABCDEF;
  FState[7] = 0x01234567;
}

void THash_MD4::UpdateDigest(const void* data, int32_t length) {
  if (length <= 0 || data == nullptr) return;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t n = static_cast<size_t>(length);
  // The fill level of FBuffer is not stored but derived from FCount, so it has to be taken before
  // the count is advanced. With used = 10 and 100 new bytes, 54 complete the buffered block and
  // the remaining 46 are kept at the start of FBuffer.
  const size_t used = FCount % 64;
  FCount += static_cast<uint32_t>(length);
  if (used != 0) {
    const size_t take = std::min(n, 64 - used);
    std::memcpy(FBuffer + used, p, take);
    p += take;
    n -= take;
    if (used + take < 64) return;
    TransformBlock(FBuffer);
  }
  for (; n >= 64; n -= 64, p += 64) TransformBlock(p);
  if (n != 0) std::memcpy(FBuffer, p, n);
}

void THash_MD4::FinishDigest() {
  size_t used = FCount % 64;
  FBuffer[used++] = 0x80;
  // The length field needs the last 8 bytes of a block. With 55 bytes pending, the 0x80 marker
  // makes 56 and everything fits; with 56 it makes 57, so this block is zero-filled and compressed
  // and the length goes into another one.
  if (used > 56) {
    std::memset(FBuffer + used, 0, 64 - used);
    TransformBlock(FBuffer);
    used = 0;
  }
  std::memset(FBuffer + used, 0, 56 - used);
  // The bit length is kept in 32 bits, as the stored keys were made with it.
  StoreLE32(FBuffer + 56, FCount * 8u);
  // The upper length word is always zero, so the recorded bit length wraps at 2^29 bytes. Carrying
  // into it would change the digests of longer inputs.
  StoreLE32(FBuffer + 60, 0);
  TransformBlock(FBuffer);
  std::memset(FBuffer, 0, sizeof FBuffer);
  // Eight words are copied whatever the digest size, so FDigest must hold 32 bytes; for the
  // 16-byte hashes only the first four words are the result. FState and FCount are not reset, so
  // StartDigest must come before the next message.
  for (int i = 0; i < 8; ++i) StoreLE32(FDigest + 4 * i, FState[i]);
}

void THash_MD4::TransformBlock(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
  auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
  auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  static constexpr int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
  // Word order of the second round: the block read as a 4 x 4 grid, column by column.
  static constexpr int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = Rol(a + F(b, c, d) + x[i], s1[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = Rol(a + G(b, c, d) + x[o2[i]] + 0x5A827999u, s2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = Rol(a + H(b, c, d) + x[o3[i]] + 0x6ED9EBA1u, s3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
  SecureFill(x, sizeof x, 0);
}

void THash_RipeMD128::TransformBlock(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  uint32_t aa = a, bb = b, cc = c, dd = d;
  for (int r = 0; r < 4; ++r) {
    RipeRound(a, b, c, d, x, r, kRL[r], kSL[r], kKL[r]);
    // The right line takes the boolean functions backwards: in round 0 it uses function 3 while
    // the left line uses function 0.
    RipeRound(aa, bb, cc, dd, x, 3 - r, kRR[r], kSR[r], kKR[r]);
  }
  // The two lines meet only here, each sum joining one old state word with a register from either
  // line, shifted by one place. The new first word waits in t because the old FState[0] is still
  // needed for FState[3].
  const uint32_t t = FState[1] + c + dd;
  FState[1] = FState[2] + d + aa;
  FState[2] = FState[3] + a + bb;
  FState[3] = FState[0] + b + cc;
  FState[0] = t;
  SecureFill(x, sizeof x, 0);
}

void THash_RipeMD256::TransformBlock(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  uint32_t aa = FState[4], bb = FState[5], cc = FState[6], dd = FState[7];
  for (int r = 0; r < 4; ++r) {
    RipeRound(a, b, c, d, x, r, kRL[r], kSL[r], kKL[r]);
    RipeRound(aa, bb, cc, dd, x, 3 - r, kRR[r], kSR[r], kKR[r]);
    // After each round one register changes line: a, then b, c, d.
    switch (r) {
    case 0: std::swap(a, aa); break;
    case 1: std::swap(b, bb); break;
    case 2: std::swap(c, cc); break;
    default: std::swap(d, dd); break;
    }
  }
  // Unlike RIPEMD-128, each line is added to its own half of the state, which keeps all eight
  // words.
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
  FState[4] += aa;
  FState[5] += bb;
  FState[6] += cc;
  FState[7] += dd;
  SecureFill(x, sizeof x, 0);
}

} // namespace qzr
