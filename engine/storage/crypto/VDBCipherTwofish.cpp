// TCipher_Twofish: 16-round Twofish with the engine's odd round subkeys (see VDBCipher.h).
//
// Notes on the design:
//  1. Key schedule area: 40 round subkeys (whitening K0-K7, round keys K8-K39), then four key-dependent
//     tables of 256 words, each the MDS column j times the byte that the key's q-chain gives for x, so
//     that g(X) is four look-ups xor-ed together.
//  2. Odd subkeys are K(2i+1) = ROL(A + (B >> 1), 9), where the published cipher uses ROL(A + 2B, 9); the
//     even subkeys and everything else are published Twofish. Keys are zero-padded to 16, 24 or 32 bytes.
//  3. Blocks are four little-endian words.
#include "engine/storage/crypto/VDBCipher.h"
#include "engine/storage/crypto/VDBCipherBits.h"

#include <cstring>

namespace qzr {

namespace {

using cipherbits::Rol;
using cipherbits::Ror;

using cipherbits::LoadLE32;

using cipherbits::StoreLE32;

// Multiplication in GF(2^8) modulo the given polynomial.
uint8_t GfMul(uint8_t a, uint8_t b, uint32_t poly) {
  uint32_t x = a, r = 0;
  while (b) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
    b >>= 1;
  }
  return static_cast<uint8_t>(r);
}

constexpr uint8_t kMDS[4][4] = {{0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
constexpr uint8_t kRS[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// The 4-bit permutations from which q0 and q1 are built.
constexpr uint8_t kQT[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};

struct TTwofishTables {
  uint8_t Q[2][256];
  uint32_t MDS[4][256]; // MDS column j times the byte x

  TTwofishTables() {
    for (int n = 0; n < 2; ++n)
      for (int x = 0; x < 256; ++x) {
        const auto ror4 = [](int v) { return ((v >> 1) | (v << 3)) & 15; };
        int a = x >> 4, b = x & 15;
        int a1 = a ^ b, b1 = (a ^ ror4(b) ^ (8 * a)) & 15;
        a = kQT[n][0][a1], b = kQT[n][1][b1];
        a1 = a ^ b, b1 = (a ^ ror4(b) ^ (8 * a)) & 15;
        a = kQT[n][2][a1], b = kQT[n][3][b1];
        Q[n][x] = static_cast<uint8_t>(16 * b + a);
      }
    for (int j = 0; j < 4; ++j)
      for (int x = 0; x < 256; ++x) {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= uint32_t{GfMul(static_cast<uint8_t>(x), kMDS[i][j], 0x169)} << (8 * i);
        MDS[j][x] = w;
      }
  }
};

const TTwofishTables& Tables() {
  static const TTwofishTables t;
  return t;
}

// The q-chain of h for byte position j of input byte x, with the key words l[0..k-1].
uint8_t QChain(const TTwofishTables& t, int j, uint8_t x, const uint32_t* l, int k) {
  // Which q each stage uses, per byte position: stage 4 (k = 4), stage 3 (k >= 3), then the fixed two.
  static constexpr int q4[4] = {1, 0, 0, 1}, q3[4] = {1, 1, 0, 0}, q2[4] = {0, 1, 0, 1}, q1[4] = {0, 0, 1, 1},
                       q0[4] = {1, 0, 1, 0};
  const auto byte = [&](int w) { return static_cast<uint8_t>(l[w] >> (8 * j)); };
  if (k == 4) x = t.Q[q4[j]][x] ^ byte(3);
  if (k >= 3) x = t.Q[q3[j]][x] ^ byte(2);
  x = t.Q[q2[j]][x] ^ byte(1);
  x = t.Q[q1[j]][x] ^ byte(0);
  return t.Q[q0[j]][x];
}

uint32_t H(const TTwofishTables& t, uint32_t x, const uint32_t* l, int k) {
  uint32_t r = 0;
  for (int j = 0; j < 4; ++j) r ^= t.MDS[j][QChain(t, j, static_cast<uint8_t>(x >> (8 * j)), l, k)];
  return r;
}

struct TTwofishKey {
  uint32_t K[40];
  uint32_t S[4][256];
};
static_assert(sizeof(TTwofishKey) == 4256);

inline uint32_t G(const TTwofishKey& k, uint32_t x) {
  return k.S[0][x & 0xFF] ^ k.S[1][(x >> 8) & 0xFF] ^ k.S[2][(x >> 16) & 0xFF] ^ k.S[3][x >> 24];
}

std::unique_ptr<TCipher> Create(const AnsiString& password) { return std::make_unique<TCipher_Twofish>(password); }

} // namespace

const TCipherClassInfo TCipher_Twofish::ClassInfo = {u"TCipher_Twofish", 16, 32, 4256, &Create};

TCipher_Twofish::TCipher_Twofish(const AnsiString& password) : TCipher(&ClassInfo) { ConstructKey(password); }

void TCipher_Twofish::TestVector() { throw Exception(u"TCipher_Twofish.TestVector not implemented 26"); }

void TCipher_Twofish::Init(const uint8_t* key, int32_t length, const uint8_t* vector) {
  StartKeySetup(length);
  const TTwofishTables& t = Tables();
  const int bytes = length <= 16 ? 16 : length <= 24 ? 24 : 32;
  const int k = bytes / 8;
  uint8_t m[32] = {};
  if (length > 0) std::memcpy(m, key, static_cast<size_t>(length));
  uint32_t me[4], mo[4], s[4];
  for (int i = 0; i < k; ++i) {
    me[i] = LoadLE32(m + 8 * i);
    mo[i] = LoadLE32(m + 8 * i + 4);
    uint32_t w = 0;
    for (int r = 0; r < 4; ++r) {
      uint8_t acc = 0;
      for (int c = 0; c < 8; ++c) acc ^= GfMul(kRS[r][c], m[8 * i + c], 0x14D);
      w |= uint32_t{acc} << (8 * r);
    }
    s[k - 1 - i] = w; // h takes the S words in reverse order
  }
  auto& key_ = *reinterpret_cast<TTwofishKey*>(User());
  constexpr uint32_t rho = 0x01010101;
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t a = H(t, 2 * i * rho, me, k);
    const uint32_t b = Rol(H(t, (2 * i + 1) * rho, mo, k), 8);
    key_.K[2 * i] = a + b;
    key_.K[2 * i + 1] = Rol(FPublished ? a + 2 * b : a + (b >> 1), 9);
  }
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 256; ++x) key_.S[j][x] = t.MDS[j][QChain(t, j, static_cast<uint8_t>(x), s, k)];
  SecureFill(m, sizeof m, 0);
  SecureFill(me, sizeof me, 0);
  SecureFill(mo, sizeof mo, 0);
  SecureFill(s, sizeof s, 0);
  FinishKeySetup(vector);
}

void TCipher_Twofish::EncodeBlock(uint8_t* block) {
  const auto& k = *reinterpret_cast<const TTwofishKey*>(User());
  uint32_t r0 = LoadLE32(block) ^ k.K[0], r1 = LoadLE32(block + 4) ^ k.K[1];
  uint32_t r2 = LoadLE32(block + 8) ^ k.K[2], r3 = LoadLE32(block + 12) ^ k.K[3];
  for (int r = 0; r < 16; r += 2) {
    uint32_t t0 = G(k, r0), t1 = G(k, Rol(r1, 8));
    r2 = Ror(r2 ^ (t0 + t1 + k.K[2 * r + 8]), 1);
    r3 = Rol(r3, 1) ^ (t0 + 2 * t1 + k.K[2 * r + 9]);
    t0 = G(k, r2), t1 = G(k, Rol(r3, 8));
    r0 = Ror(r0 ^ (t0 + t1 + k.K[2 * r + 10]), 1);
    r1 = Rol(r1, 1) ^ (t0 + 2 * t1 + k.K[2 * r + 11]);
  }
  StoreLE32(block, r2 ^ k.K[4]);
  StoreLE32(block + 4, r3 ^ k.K[5]);
  StoreLE32(block + 8, r0 ^ k.K[6]);
  StoreLE32(block + 12, r1 ^ k.K[7]);
}

void TCipher_Twofish::DecodeBlock(uint8_t* block) {
  const auto& k = *reinterpret_cast<const TTwofishKey*>(User());
  uint32_t r2 = LoadLE32(block) ^ k.K[4], r3 = LoadLE32(block + 4) ^ k.K[5];
  uint32_t r0 = LoadLE32(block + 8) ^ k.K[6], r1 = LoadLE32(block + 12) ^ k.K[7];
  for (int r = 14; r >= 0; r -= 2) {
    uint32_t t0 = G(k, r2), t1 = G(k, Rol(r3, 8));
    r0 = Rol(r0, 1) ^ (t0 + t1 + k.K[2 * r + 10]);
    r1 = Ror(r1 ^ (t0 + 2 * t1 + k.K[2 * r + 11]), 1);
    t0 = G(k, r0), t1 = G(k, Rol(r1, 8));
    r2 = Rol(r2, 1) ^ (t0 + t1 + k.K[2 * r + 8]);
    r3 = Ror(r3 ^ (t0 + 2 * t1 + k.K[2 * r + 9]), 1);
  }
  StoreLE32(block, r0 ^ k.K[0]);
  StoreLE32(block + 4, r1 ^ k.K[1]);
  StoreLE32(block + 8, r2 ^ k.K[2]);
  StoreLE32(block + 12, r3 ^ k.K[3]);
}

} // namespace qzr
