// Test-only second implementations for the cipher tests: plain byte-oriented AES and Twofish encryption
// that take the key expansion as a choice (published, or the engine's variant), the three-block triple
// DES and the page chaining over Crypto++'s block functions. They are written for clarity, not speed, and
// their published forms are themselves checked against Crypto++ in the tests.
#pragma once

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/modes.h>
#include <cryptopp/des.h>
#include <cryptopp/md4.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace cipherref {

using Bytes = std::vector<uint8_t>;
using BlockFn = std::function<void(uint8_t*)>; // enciphers one block in place

inline uint8_t GfMul(uint8_t a, uint8_t b, unsigned poly) {
  unsigned x = a, r = 0;
  for (; b; b >>= 1) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return static_cast<uint8_t>(r);
}

// ---- AES, FIPS-197 style, with the round keys as bytes --------------------------------------------------

inline uint8_t AesSbox(uint8_t x) {
  uint8_t inv = 0;
  if (x != 0)
    for (int b = 1; b < 256; ++b)
      if (GfMul(x, static_cast<uint8_t>(b), 0x11B) == 1) inv = static_cast<uint8_t>(b);
  uint8_t r = 0x63;
  for (int i = 0; i < 8; ++i) {
    int bit = 0;
    for (int k : {0, 4, 5, 6, 7}) bit ^= (inv >> ((i + k) % 8)) & 1;
    r ^= static_cast<uint8_t>(bit << i);
  }
  return r;
}

struct Aes {
  uint8_t S[256];
  std::vector<std::array<uint8_t, 4>> W; // key words
  int Rounds = 0;

  // engineVariant: the 32-byte expansion that chains all seven words before the SubWord step.
  Aes(const uint8_t* key, int len, bool engineVariant) {
    for (int i = 0; i < 256; ++i) S[i] = AesSbox(static_cast<uint8_t>(i));
    Rounds = len <= 16 ? 10 : len <= 24 ? 12 : 14;
    const int nk = Rounds - 6;
    uint8_t k[32] = {};
    std::memcpy(k, key, static_cast<size_t>(len));
    const int total = 4 * (Rounds + 1);
    if (!engineVariant || nk != 8) {
      W.resize(static_cast<size_t>(total));
      uint8_t rcon = 1;
      for (int i = 0; i < total; ++i) {
        if (i < nk) {
          std::memcpy(W[i].data(), k + 4 * i, 4);
          continue;
        }
        auto t = W[i - 1];
        if (i % nk == 0) {
          t = {static_cast<uint8_t>(S[t[1]] ^ rcon), S[t[2]], S[t[3]], S[t[0]]};
          rcon = GfMul(rcon, 2, 0x11B);
        } else if (nk > 6 && i % nk == 4) {
          t = {S[t[0]], S[t[1]], S[t[2]], S[t[3]]};
        }
        for (int b = 0; b < 4; ++b) W[i][b] = W[i - nk][b] ^ t[b];
      }
    } else {
      // Working copy tk[0..7]: tk0 ^= SubWord(RotWord(tk7)) ^ Rcon; tk1..tk7 chained; tk4 ^= SubWord(tk3);
      // tk5..tk7 chained again.
      std::array<uint8_t, 4> tk[8];
      for (int i = 0; i < 8; ++i) std::memcpy(tk[i].data(), k + 4 * i, 4);
      for (int i = 0; i < 8; ++i) W.push_back(tk[i]);
      uint8_t rcon = 1;
      while (static_cast<int>(W.size()) < total) {
        const auto& l = tk[7];
        const std::array<uint8_t, 4> sub = {static_cast<uint8_t>(S[l[1]] ^ rcon), S[l[2]], S[l[3]], S[l[0]]};
        rcon = GfMul(rcon, 2, 0x11B);
        for (int b = 0; b < 4; ++b) tk[0][b] ^= sub[b];
        for (int i = 1; i < 8; ++i)
          for (int b = 0; b < 4; ++b) tk[i][b] ^= tk[i - 1][b];
        for (int b = 0; b < 4; ++b) tk[4][b] ^= S[tk[3][b]];
        for (int i = 5; i < 8; ++i)
          for (int b = 0; b < 4; ++b) tk[i][b] ^= tk[i - 1][b];
        for (int i = 0; i < 8 && static_cast<int>(W.size()) < total; ++i) W.push_back(tk[i]);
      }
    }
  }

  void AddKey(uint8_t* s, int r) const {
    for (int c = 0; c < 4; ++c)
      for (int b = 0; b < 4; ++b) s[4 * c + b] ^= W[4 * r + c][b];
  }

  void Encrypt(uint8_t* s) const {
    AddKey(s, 0);
    for (int r = 1; r <= Rounds; ++r) {
      uint8_t t[16];
      for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) t[4 * c + row] = S[s[4 * ((c + row) % 4) + row]];
      if (r != Rounds)
        for (int c = 0; c < 4; ++c) {
          const uint8_t* a = t + 4 * c;
          uint8_t m[4];
          for (int row = 0; row < 4; ++row)
            m[row] = GfMul(a[row], 2, 0x11B) ^ GfMul(a[(row + 1) % 4], 3, 0x11B) ^ a[(row + 2) % 4] ^ a[(row + 3) % 4];
          std::memcpy(t + 4 * c, m, 4);
        }
      std::memcpy(s, t, 16);
      AddKey(s, r);
    }
  }
};

// ---- Twofish, from the algorithm's description ---------------------------------------------------------

struct Twofish {
  uint32_t K[40];
  uint32_t SW[4]; // S words in h order
  int k = 2;

  static uint8_t Q(int n, uint8_t x) {
    static const uint8_t t[2][4][16] = {
        {{8, 1, 7, 13, 6, 15, 3, 2, 0, 11, 5, 9, 14, 12, 10, 4}, {14, 12, 11, 8, 1, 2, 3, 5, 15, 4, 10, 6, 7, 0, 9, 13},
         {11, 10, 5, 14, 6, 13, 9, 0, 12, 8, 15, 3, 2, 4, 7, 1}, {13, 7, 15, 4, 1, 2, 6, 14, 9, 11, 3, 0, 8, 5, 12, 10}},
        {{2, 8, 11, 13, 15, 7, 6, 14, 3, 1, 9, 4, 0, 10, 12, 5}, {1, 14, 2, 11, 4, 12, 3, 7, 6, 13, 10, 5, 15, 9, 0, 8},
         {4, 12, 7, 5, 1, 6, 9, 10, 0, 14, 13, 8, 2, 11, 3, 15}, {11, 9, 5, 1, 12, 3, 13, 14, 6, 4, 7, 15, 2, 0, 8, 10}}};
    auto ror4 = [](int v) { return ((v >> 1) | (v << 3)) & 15; };
    int a = x >> 4, b = x & 15;
    for (int s = 0; s < 2; ++s) {
      const int a1 = a ^ b, b1 = (a ^ ror4(b) ^ (8 * a)) & 15;
      a = t[n][2 * s][a1];
      b = t[n][2 * s + 1][b1];
    }
    return static_cast<uint8_t>(16 * b + a);
  }

  static uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  static uint32_t H(uint32_t X, const uint32_t* L, int k) {
    uint8_t y[4];
    for (int i = 0; i < 4; ++i) y[i] = static_cast<uint8_t>(X >> (8 * i));
    auto l = [&](int w, int i) { return static_cast<uint8_t>(L[w] >> (8 * i)); };
    if (k == 4) {
      y[0] = Q(1, y[0]) ^ l(3, 0); y[1] = Q(0, y[1]) ^ l(3, 1);
      y[2] = Q(0, y[2]) ^ l(3, 2); y[3] = Q(1, y[3]) ^ l(3, 3);
    }
    if (k >= 3) {
      y[0] = Q(1, y[0]) ^ l(2, 0); y[1] = Q(1, y[1]) ^ l(2, 1);
      y[2] = Q(0, y[2]) ^ l(2, 2); y[3] = Q(0, y[3]) ^ l(2, 3);
    }
    y[0] = Q(1, Q(0, Q(0, y[0]) ^ l(1, 0)) ^ l(0, 0));
    y[1] = Q(0, Q(0, Q(1, y[1]) ^ l(1, 1)) ^ l(0, 1));
    y[2] = Q(1, Q(1, Q(0, y[2]) ^ l(1, 2)) ^ l(0, 2));
    y[3] = Q(0, Q(1, Q(1, y[3]) ^ l(1, 3)) ^ l(0, 3));
    static const uint8_t mds[4][4] = {{0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
    uint32_t z = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t acc = 0;
      for (int j = 0; j < 4; ++j) acc ^= GfMul(mds[i][j], y[j], 0x169);
      z |= uint32_t{acc} << (8 * i);
    }
    return z;
  }

  // engineVariant: odd subkeys ROL(A + (B >> 1), 9).
  Twofish(const uint8_t* key, int len, bool engineVariant) {
    const int n = len <= 16 ? 16 : len <= 24 ? 24 : 32;
    k = n / 8;
    uint8_t m[32] = {};
    std::memcpy(m, key, static_cast<size_t>(len));
    auto word = [&](int i) { return uint32_t{m[4 * i]} | (uint32_t{m[4 * i + 1]} << 8) | (uint32_t{m[4 * i + 2]} << 16) | (uint32_t{m[4 * i + 3]} << 24); };
    uint32_t me[4], mo[4];
    static const uint8_t rs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E}, {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                     {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19}, {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};
    for (int i = 0; i < k; ++i) {
      me[i] = word(2 * i);
      mo[i] = word(2 * i + 1);
      uint32_t s = 0;
      for (int r = 0; r < 4; ++r) {
        uint8_t acc = 0;
        for (int c = 0; c < 8; ++c) acc ^= GfMul(rs[r][c], m[8 * i + c], 0x14D);
        s |= uint32_t{acc} << (8 * r);
      }
      SW[k - 1 - i] = s;
    }
    for (uint32_t i = 0; i < 20; ++i) {
      const uint32_t A = H(2 * i * 0x01010101u, me, k);
      const uint32_t B = Rol(H((2 * i + 1) * 0x01010101u, mo, k), 8);
      K[2 * i] = A + B;
      K[2 * i + 1] = Rol(engineVariant ? A + (B >> 1) : A + 2 * B, 9);
    }
  }

  void Encrypt(uint8_t* b) const {
    uint32_t R[4];
    for (int i = 0; i < 4; ++i) R[i] = (uint32_t{b[4 * i]} | (uint32_t{b[4 * i + 1]} << 8) | (uint32_t{b[4 * i + 2]} << 16) | (uint32_t{b[4 * i + 3]} << 24)) ^ K[i];
    for (int r = 0; r < 16; ++r) {
      const uint32_t T0 = H(R[0], SW, k), T1 = H(Rol(R[1], 8), SW, k);
      const uint32_t F0 = T0 + T1 + K[2 * r + 8], F1 = T0 + 2 * T1 + K[2 * r + 9];
      const uint32_t n2 = R[0], n3 = R[1];
      R[0] = (((R[2] ^ F0) >> 1) | ((R[2] ^ F0) << 31));
      R[1] = Rol(R[3], 1) ^ F1;
      R[2] = n2;
      R[3] = n3;
    }
    for (int i = 0; i < 4; ++i) {
      const uint32_t c = R[(i + 2) % 4] ^ K[i + 4];
      for (int j = 0; j < 4; ++j) b[4 * i + j] = static_cast<uint8_t>(c >> (8 * j));
    }
  }
};

// ---- Three-block triple DES over Crypto++'s DES ----------------------------------------------------------

inline void TripleTDesEncrypt(const uint8_t* key24, uint8_t* block) {
  CryptoPP::DES::Encryption e1(key24, 8), e3(key24 + 16, 8);
  CryptoPP::DES::Decryption d2(key24 + 8, 8);
  auto exchange = [&] {
    uint8_t t[4];
    std::memcpy(t, block + 4, 4);
    std::memcpy(block + 4, block + 8, 4);
    std::memcpy(block + 8, t, 4);
  };
  for (int i = 0; i < 3; ++i) e1.ProcessBlock(block + 8 * i);
  exchange();
  for (int i = 0; i < 3; ++i) d2.ProcessBlock(block + 8 * i);
  exchange();
  for (int i = 0; i < 3; ++i) e3.ProcessBlock(block + 8 * i);
}

// ---- The page chaining (feedback xor, initial feedback 0xFF) ---------------------------------------------

inline void FeedbackXorEncrypt(const BlockFn& E, size_t b, uint8_t* data, size_t len) {
  std::vector<uint8_t> f(b, 0xFF), k(b);
  size_t i = 0;
  for (; i + b <= len; i += b) {
    for (size_t j = 0; j < b; ++j) data[i + j] ^= f[j];
    E(data + i);
    for (size_t j = 0; j < b; ++j) f[j] ^= data[i + j];
  }
  if (i < len) {
    k = f;
    E(k.data());
    for (size_t j = 0; i + j < len; ++j) data[i + j] ^= k[j];
  }
}

inline Bytes Ripemd(const std::string& password, bool wide) {
  Bytes d(wide ? 32 : 16);
  if (wide)
    CryptoPP::RIPEMD256().CalculateDigest(d.data(), reinterpret_cast<const uint8_t*>(password.data()), password.size());
  else
    CryptoPP::RIPEMD128().CalculateDigest(d.data(), reinterpret_cast<const uint8_t*>(password.data()), password.size());
  return d;
}

// The page transform of an algorithm byte, built from the pieces above.
inline void PageEncrypt(int algorithm, const std::string& password, uint8_t* data, size_t len) {
  const bool wide = algorithm == 1 || algorithm == 4 || algorithm == 6;
  Bytes key = Ripemd(password, wide);
  switch (algorithm) {
  case 0: {
    CryptoPP::AES::Encryption e(key.data(), 16);
    FeedbackXorEncrypt([&](uint8_t* p) { e.ProcessBlock(p); }, 16, data, len);
    break;
  }
  case 1: {
    Aes a(key.data(), 32, true);
    FeedbackXorEncrypt([&](uint8_t* p) { a.Encrypt(p); }, 16, data, len);
    break;
  }
  case 2: {
    CryptoPP::DES::Encryption e(key.data(), 8);
    FeedbackXorEncrypt([&](uint8_t* p) { e.ProcessBlock(p); }, 8, data, len);
    break;
  }
  case 3: {
    key.resize(24, 0);
    FeedbackXorEncrypt([&](uint8_t* p) { TripleTDesEncrypt(key.data(), p); }, 24, data, len);
    break;
  }
  case 4: {
    CryptoPP::Blowfish::Encryption e(key.data(), 32);
    FeedbackXorEncrypt([&](uint8_t* p) { e.ProcessBlock(p); }, 8, data, len);
    break;
  }
  case 5:
  case 6: {
    Twofish t(key.data(), static_cast<int>(key.size()), true);
    FeedbackXorEncrypt([&](uint8_t* p) { t.Encrypt(p); }, 16, data, len);
    break;
  }
  case 7: {
    CryptoPP::Square::Encryption e(key.data(), 16);
    FeedbackXorEncrypt([&](uint8_t* p) { e.ProcessBlock(p); }, 16, data, len);
    break;
  }
  default:
    break;
  }
}

} // namespace cipherref
