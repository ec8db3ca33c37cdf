// The DES family: TCipher_1DES, TCipher_3DES (encrypt-decrypt-encrypt with three keys) and TCipher_3TDES,
// the engine's three-block construction on DES for 24-byte blocks (see VDBCipher.h).
//
// Notes on the design:
//  1. A block is two big-endian 32-bit halves, byte 0 the most significant byte of the left half.
//  2. A DES schedule is 16 rounds x 2 words: the eight 6-bit subkey groups of a round, the even groups in
//     the bytes of the first word and the odd groups in the second, so that a round xors them with two
//     rotations of the right half and looks up eight combined S-box/P tables.
//  3. The decryption schedule is the encryption schedule in reverse round order.
//  4. Triple DES keeps six schedules: E(K1), D(K2), E(K3) to encipher, D(K3), E(K2), D(K1) to decipher.
//  5. TCipher_3TDES exchanges words 1 and 2 (bytes 4-7 and 8-11) between its stages and nothing else;
//     so bytes 16-23 never mix with bytes 0-15. Stored files depend on exactly this exchange.
#include "engine/storage/crypto/VDBCipher.h"
#include "engine/storage/crypto/VDBCipherBits.h"

#include <cstring>

namespace qzr {

namespace {

constexpr uint8_t kDesS[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8, 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5, 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1, 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9, 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6, 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8, 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6, 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2, 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Bit n (1-based, from the most significant end) of a value that is `width` bits wide.
inline uint64_t Bit(uint64_t v, int n, int width) { return (v >> (width - n)) & 1; }

struct TDesTables {
  uint32_t SP[8][64];      // S-box i of a 6-bit group, passed through P
  uint64_t IP[8][256];     // initial permutation, by input byte position and value
  uint64_t FP[8][256];     // final permutation (inverse of IP)

  TDesTables() {
    for (int i = 0; i < 8; ++i)
      for (int x = 0; x < 64; ++x) {
        const int row = ((x >> 4) & 2) | (x & 1);
        const int col = (x >> 1) & 15;
        const uint32_t s = static_cast<uint32_t>(kDesS[i][row * 16 + col]) << (28 - 4 * i);
        uint32_t p = 0;
        for (int k = 0; k < 32; ++k)
          if (Bit(s, kP[k], 32)) p |= 1u << (31 - k);
        SP[i][x] = p;
      }
    uint8_t fp[64];
    for (int k = 0; k < 64; ++k) fp[kIP[k] - 1] = static_cast<uint8_t>(k + 1);
    for (int pos = 0; pos < 8; ++pos)
      for (int v = 0; v < 256; ++v) {
        const uint64_t in = static_cast<uint64_t>(v) << (56 - 8 * pos);
        uint64_t a = 0, b = 0;
        for (int k = 0; k < 64; ++k) {
          if (Bit(in, kIP[k], 64)) a |= uint64_t{1} << (63 - k);
          if (Bit(in, fp[k], 64)) b |= uint64_t{1} << (63 - k);
        }
        IP[pos][v] = a;
        FP[pos][v] = b;
      }
  }
};

const TDesTables& Tables() {
  static const TDesTables t;
  return t;
}

inline uint64_t Permute(const uint64_t (&table)[8][256], uint64_t v) {
  uint64_t r = 0;
  for (int pos = 0; pos < 8; ++pos) r |= table[pos][(v >> (56 - 8 * pos)) & 0xFF];
  return r;
}

using cipherbits::Ror;

// Encryption schedule of one 8-byte key: 32 words (note 2). Parity bits are ignored by PC-1.
void DesKey(const uint8_t* key, uint32_t* ks) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  uint64_t cd = 0;
  for (int i = 0; i < 56; ++i) cd = (cd << 1) | Bit(k, kPC1[i], 64);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF, d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  for (int r = 0; r < 16; ++r) {
    for (int s = 0; s < kShifts[r]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const uint64_t both = (static_cast<uint64_t>(c) << 28) | d;
    uint64_t k48 = 0;
    for (int i = 0; i < 48; ++i) k48 = (k48 << 1) | Bit(both, kPC2[i], 56);
    uint32_t even = 0, odd = 0;
    for (int g = 0; g < 8; ++g) {
      const auto group = static_cast<uint32_t>((k48 >> (42 - 6 * g)) & 63);
      if (g % 2 == 0)
        even |= group << (24 - 8 * (g / 2));
      else
        odd |= group << (24 - 8 * (g / 2));
    }
    ks[2 * r] = even;
    ks[2 * r + 1] = odd;
  }
}

void Reverse(const uint32_t* ks, uint32_t* out) {
  for (int r = 0; r < 16; ++r) {
    out[2 * r] = ks[2 * (15 - r)];
    out[2 * r + 1] = ks[2 * (15 - r) + 1];
  }
}

// The 16 rounds on the permuted halves, without IP and FP (so that triple DES skips the inner ones).
inline void DesRounds(const TDesTables& t, const uint32_t* ks, uint32_t& left, uint32_t& right) {
  uint32_t l = left, r = right;
  for (int i = 0; i < 16; ++i) {
    const uint32_t u = Ror(r, 3) ^ ks[2 * i];
    const uint32_t v = Ror(r, 31) ^ ks[2 * i + 1];
    const uint32_t f = t.SP[0][(u >> 24) & 63] | t.SP[2][(u >> 16) & 63] | t.SP[4][(u >> 8) & 63] | t.SP[6][u & 63] |
                       t.SP[1][(v >> 24) & 63] | t.SP[3][(v >> 16) & 63] | t.SP[5][(v >> 8) & 63] | t.SP[7][v & 63];
    const uint32_t n = l ^ f;
    l = r;
    r = n;
  }
  left = r; // the last round does not exchange the halves
  right = l;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// One DES block through `count` schedules in turn (1 for DES, 3 for triple DES).
void DesBlock(const uint32_t* ks, int count, uint8_t* block) {
  const TDesTables& t = Tables();
  const uint64_t x = Permute(t.IP, Load64(block));
  auto l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
  // FP and IP between stages cancel, so the stages run on the permuted halves directly.
  for (int i = 0; i < count; ++i) DesRounds(t, ks + 32 * i, l, r);
  Store64(block, Permute(t.FP, (static_cast<uint64_t>(l) << 32) | r));
}

template <typename T>
std::unique_ptr<TCipher> Make(const AnsiString& password) {
  return std::make_unique<T>(password);
}

inline void ExchangeWords12(uint8_t* block) {
  uint8_t tmp[4];
  std::memcpy(tmp, block + 4, 4);
  std::memmove(block + 4, block + 8, 4);
  std::memcpy(block + 8, tmp, 4);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

const TCipherClassInfo TCipher_1DES::ClassInfo = {u"TCipher_1DES", 8, 8, 256, &Make<TCipher_1DES>};
const TCipherClassInfo TCipher_3DES::ClassInfo = {u"TCipher_3DES", 8, 24, 768, &Make<TCipher_3DES>};
const TCipherClassInfo TCipher_3TDES::ClassInfo = {u"TCipher_3TDES", 24, 24, 768, &Make<TCipher_3TDES>};

TCipher_1DES::TCipher_1DES(const AnsiString& password) : TCipher(&ClassInfo) { ConstructKey(password); }
TCipher_3DES::TCipher_3DES(const AnsiString& password) : TCipher(&ClassInfo) { ConstructKey(password); }
TCipher_3TDES::TCipher_3TDES(const AnsiString& password) : TCipher_3DES(&ClassInfo) { ConstructKey(password); }

void TCipher_1DES::TestVector() { throw Exception(u"TCipher_1DES.TestVector not implemented"); }
void TCipher_3DES::TestVector() { throw Exception(u"TCipher_3DES.TestVector not implemented 24"); }
void TCipher_3TDES::TestVector() { throw Exception(u"TCipher_3TDES.TestVector not implemented 25"); }

void TCipher_1DES::Init(const uint8_t* key, int32_t length, const uint8_t* vector) {
  StartKeySetup(length);
  uint8_t k[8] = {};
  if (length > 0) std::memcpy(k, key, static_cast<size_t>(length));
  DesKey(k, User32());
  Reverse(User32(), User32() + 32);
  SecureFill(k, sizeof k, 0);
  FinishKeySetup(vector);
}

void TCipher_1DES::EncodeBlock(uint8_t* block) { DesBlock(User32(), 1, block); }
void TCipher_1DES::DecodeBlock(uint8_t* block) { DesBlock(User32() + 32, 1, block); }

void TCipher_3DES::Init(const uint8_t* key, int32_t length, const uint8_t* vector) {
  StartKeySetup(length);
  uint8_t k[24] = {};
  if (length > 0) std::memcpy(k, key, static_cast<size_t>(length));
  uint32_t* ks = User32();
  uint32_t e[3][32];
  for (int i = 0; i < 3; ++i) DesKey(k + 8 * i, e[i]);
  std::memcpy(ks, e[0], sizeof e[0]);       // E(K1)
  Reverse(e[1], ks + 32);                   // D(K2)
  std::memcpy(ks + 64, e[2], sizeof e[2]);  // E(K3)
  Reverse(e[2], ks + 96);                   // D(K3)
  std::memcpy(ks + 128, e[1], sizeof e[1]); // E(K2)
  Reverse(e[0], ks + 160);                  // D(K1)
  SecureFill(k, sizeof k, 0);
  SecureFill(e, sizeof e, 0);
  FinishKeySetup(vector);
}

void TCipher_3DES::EncodeBlock(uint8_t* block) { DesBlock(User32(), 3, block); }
void TCipher_3DES::DecodeBlock(uint8_t* block) { DesBlock(User32() + 96, 3, block); }

void TCipher_3TDES::EncodeBlock(uint8_t* block) {
  const uint32_t* ks = User32();
  for (int i = 0; i < 3; ++i) DesBlock(ks, 1, block + 8 * i);
  ExchangeWords12(block);
  for (int i = 0; i < 3; ++i) DesBlock(ks + 32, 1, block + 8 * i);
  ExchangeWords12(block);
  for (int i = 0; i < 3; ++i) DesBlock(ks + 64, 1, block + 8 * i);
}

void TCipher_3TDES::DecodeBlock(uint8_t* block) {
  const uint32_t* ks = User32();
  for (int i = 0; i < 3; ++i) DesBlock(ks + 96, 1, block + 8 * i);
  ExchangeWords12(block);
  for (int i = 0; i < 3; ++i) DesBlock(ks + 128, 1, block + 8 * i);
  ExchangeWords12(block);
  for (int i = 0; i < 3; ++i) DesBlock(ks + 160, 1, block + 8 * i);
}

} // namespace qzr
