// TCipher_Square: the published 8-round Square cipher (see VDBCipher.h).
//
// Notes on the design:
//  1. The state is four rows of four bytes, each row a little-endian word (row i = bytes 4i..4i+3).
//  2. theta multiplies each row by c(x) = 2 + x + x^2 + 3x^3 modulo x^4 + 1 over GF(2^8) with the
//     polynomial 0x1F5; its inverse is 0x0E + 0x09x + 0x0Dx^2 + 0x0Bx^3. gamma is the S-box on every byte
//     (inverse in that field followed by an affine map with constant 0xB1), pi transposes the matrix.
//  3. Table form: enciphering adds theta(k0), runs 7 rounds of gamma, pi and theta through four tables,
//     each followed by theta(k_t), and a last round of gamma and pi followed by k8. Deciphering has the
//     same shape with the inverse tables and the keys k8, k7, ..., k1, theta(k0).
//  4. Key schedule area: 9 encryption round keys, then 9 decryption round keys (16 bytes each).
#include "engine/storage/crypto/VDBCipher.h"
#include "engine/storage/crypto/VDBCipherBits.h"

#include <cstring>

namespace qzr {

namespace {

constexpr uint8_t kSquareS[256] = {
    0xB1, 0xCE, 0xC3, 0x95, 0x5A, 0xAD, 0xE7, 0x02, 0x4D, 0x44, 0xFB, 0x91, 0x0C, 0x87, 0xA1, 0x50,
    0xCB, 0x67, 0x54, 0xDD, 0x46, 0x8F, 0xE1, 0x4E, 0xF0, 0xFD, 0xFC, 0xEB, 0xF9, 0xC4, 0x1A, 0x6E,
    0x5E, 0xF5, 0xCC, 0x8D, 0x1C, 0x56, 0x43, 0xFE, 0x07, 0x61, 0xF8, 0x75, 0x59, 0xFF, 0x03, 0x22,
    0x8A, 0xD1, 0x13, 0xEE, 0x88, 0x00, 0x0E, 0x34, 0x15, 0x80, 0x94, 0xE3, 0xED, 0xB5, 0x53, 0x23,
    0x4B, 0x47, 0x17, 0xA7, 0x90, 0x35, 0xAB, 0xD8, 0xB8, 0xDF, 0x4F, 0x57, 0x9A, 0x92, 0xDB, 0x1B,
    0x3C, 0xC8, 0x99, 0x04, 0x8E, 0xE0, 0xD7, 0x7D, 0x85, 0xBB, 0x40, 0x2C, 0x3A, 0x45, 0xF1, 0x42,
    0x65, 0x20, 0x41, 0x18, 0x72, 0x25, 0x93, 0x70, 0x36, 0x05, 0xF2, 0x0B, 0xA3, 0x79, 0xEC, 0x08,
    0x27, 0x31, 0x32, 0xB6, 0x7C, 0xB0, 0x0A, 0x73, 0x5B, 0x7B, 0xB7, 0x81, 0xD2, 0x0D, 0x6A, 0x26,
    0x9E, 0x58, 0x9C, 0x83, 0x74, 0xB3, 0xAC, 0x30, 0x7A, 0x69, 0x77, 0x0F, 0xAE, 0x21, 0xDE, 0xD0,
    0x2E, 0x97, 0x10, 0xA4, 0x98, 0xA8, 0xD4, 0x68, 0x2D, 0x62, 0x29, 0x6D, 0x16, 0x49, 0x76, 0xC7,
    0xE8, 0xC1, 0x96, 0x37, 0xE5, 0xCA, 0xF4, 0xE9, 0x63, 0x12, 0xC2, 0xA6, 0x14, 0xBC, 0xD3, 0x28,
    0xAF, 0x2F, 0xE6, 0x24, 0x52, 0xC6, 0xA0, 0x09, 0xBD, 0x8C, 0xCF, 0x5D, 0x11, 0x5F, 0x01, 0xC5,
    0x9F, 0x3D, 0xA2, 0x9B, 0xC9, 0x3B, 0xBE, 0x51, 0x19, 0x1F, 0x3F, 0x5C, 0xB2, 0xEF, 0x4A, 0xCD,
    0xBF, 0xBA, 0x6F, 0x64, 0xD9, 0xF3, 0x3E, 0xB4, 0xAA, 0xDC, 0xD5, 0x06, 0xC0, 0x7E, 0xF6, 0x66,
    0x6C, 0x84, 0x71, 0x38, 0xB9, 0x1D, 0x7F, 0x9D, 0x48, 0x8B, 0x2A, 0xDA, 0xA5, 0x33, 0x82, 0x39,
    0xD6, 0x78, 0x86, 0xFA, 0xE4, 0x2B, 0xA9, 0x1E, 0x89, 0x60, 0x6B, 0xEA, 0x55, 0x4C, 0xF7, 0xE2,
};

uint8_t GfMul(uint8_t a, uint8_t b) {
  uint32_t x = a, r = 0;
  while (b) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x1F5;
    b >>= 1;
  }
  return static_cast<uint8_t>(r);
}

constexpr uint8_t kTheta[4] = {0x02, 0x01, 0x01, 0x03};
constexpr uint8_t kThetaInv[4] = {0x0E, 0x09, 0x0D, 0x0B};

// A row times the polynomial coefficients c: byte m of the result is the sum of c[m-j] * a[j].
uint32_t MulRow(uint32_t row, const uint8_t (&c)[4]) {
  uint32_t r = 0;
  for (int m = 0; m < 4; ++m) {
    uint8_t acc = 0;
    for (int j = 0; j < 4; ++j) acc ^= GfMul(c[(m - j + 4) % 4], static_cast<uint8_t>(row >> (8 * j)));
    r |= uint32_t{acc} << (8 * m);
  }
  return r;
}

struct TSquareTables {
  uint8_t Si[256];
  uint32_t Te[4][256], Td[4][256];

  TSquareTables() {
    for (int i = 0; i < 256; ++i) Si[kSquareS[i]] = static_cast<uint8_t>(i);
    for (int i = 0; i < 256; ++i) {
      const uint32_t e = MulRow(kSquareS[i], kTheta);
      const uint32_t d = MulRow(Si[i], kThetaInv);
      for (int k = 0; k < 4; ++k) {
        Te[k][i] = k == 0 ? e : (e << (8 * k)) | (e >> (32 - 8 * k));
        Td[k][i] = k == 0 ? d : (d << (8 * k)) | (d >> (32 - 8 * k));
      }
    }
  }
};

const TSquareTables& Tables() {
  static const TSquareTables t;
  return t;
}

using cipherbits::LoadLE32;

using cipherbits::StoreLE32;

inline uint32_t B(uint32_t w, int i) { return (w >> (8 * i)) & 0xFF; }

// Rounds in table form (note 3). `rk` holds 9 round keys; `sbox` is the last round's byte map.
void SquareCrypt(const uint32_t (&tab)[4][256], const uint8_t* sbox, const uint32_t* rk, uint8_t* block) {
  const uint32_t* t0 = tab[0];
  const uint32_t* t1 = tab[1];
  const uint32_t* t2 = tab[2];
  const uint32_t* t3 = tab[3];
  uint32_t s0 = LoadLE32(block) ^ rk[0], s1 = LoadLE32(block + 4) ^ rk[1];
  uint32_t s2 = LoadLE32(block + 8) ^ rk[2], s3 = LoadLE32(block + 12) ^ rk[3];
  for (int r = 1; r < 8; ++r) {
    rk += 4;
    // Row i of the result gathers byte i of every row (pi), through gamma and theta.
    const uint32_t n0 = t0[s0 & 0xFF] ^ t1[s1 & 0xFF] ^ t2[s2 & 0xFF] ^ t3[s3 & 0xFF] ^ rk[0];
    const uint32_t n1 = t0[B(s0, 1)] ^ t1[B(s1, 1)] ^ t2[B(s2, 1)] ^ t3[B(s3, 1)] ^ rk[1];
    const uint32_t n2 = t0[B(s0, 2)] ^ t1[B(s1, 2)] ^ t2[B(s2, 2)] ^ t3[B(s3, 2)] ^ rk[2];
    const uint32_t n3 = t0[s0 >> 24] ^ t1[s1 >> 24] ^ t2[s2 >> 24] ^ t3[s3 >> 24] ^ rk[3];
    s0 = n0, s1 = n1, s2 = n2, s3 = n3;
  }
  rk += 4;
  const auto row = [&](int i) {
    return uint32_t{sbox[B(s0, i)]} | (uint32_t{sbox[B(s1, i)]} << 8) | (uint32_t{sbox[B(s2, i)]} << 16) |
           (uint32_t{sbox[B(s3, i)]} << 24);
  };
  const uint32_t o0 = row(0) ^ rk[0], o1 = row(1) ^ rk[1], o2 = row(2) ^ rk[2], o3 = row(3) ^ rk[3];
  StoreLE32(block, o0);
  StoreLE32(block + 4, o1);
  StoreLE32(block + 8, o2);
  StoreLE32(block + 12, o3);
}

std::unique_ptr<TCipher> Create(const AnsiString& password) { return std::make_unique<TCipher_Square>(password); }

} // namespace

const TCipherClassInfo TCipher_Square::ClassInfo = {u"TCipher_Square", 16, 16, 288, &Create};

TCipher_Square::TCipher_Square(const AnsiString& password) : TCipher(&ClassInfo) { ConstructKey(password); }

void TCipher_Square::TestVector() { throw Exception(u"TCipher_Square.TestVector not implemented 27"); }

void TCipher_Square::Init(const uint8_t* key, int32_t length, const uint8_t* vector) {
  StartKeySetup(length);
  uint8_t kb[16] = {};
  if (length > 0) std::memcpy(kb, key, static_cast<size_t>(length));
  uint32_t k[9][4];
  for (int j = 0; j < 4; ++j) k[0][j] = LoadLE32(kb + 4 * j);
  for (int t = 1; t <= 8; ++t) {
    const uint32_t last = k[t - 1][3];
    k[t][0] = k[t - 1][0] ^ ((last >> 8) | (last << 24)) ^ (1u << (t - 1));
    for (int j = 1; j < 4; ++j) k[t][j] = k[t - 1][j] ^ k[t][j - 1];
  }
  uint32_t* ek = User32();
  uint32_t* dk = ek + 36;
  for (int t = 0; t <= 8; ++t)
    for (int j = 0; j < 4; ++j) {
      ek[4 * t + j] = t < 8 ? MulRow(k[t][j], kTheta) : k[t][j];
      dk[4 * t + j] = t < 8 ? k[8 - t][j] : MulRow(k[0][j], kTheta);
    }
  SecureFill(kb, sizeof kb, 0);
  SecureFill(k, sizeof k, 0);
  FinishKeySetup(vector);
}

void TCipher_Square::EncodeBlock(uint8_t* block) { SquareCrypt(Tables().Te, kSquareS, User32(), block); }
void TCipher_Square::DecodeBlock(uint8_t* block) { SquareCrypt(Tables().Td, Tables().Si, User32() + 36, block); }

} // namespace qzr
