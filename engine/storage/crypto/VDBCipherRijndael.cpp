// TCipher_Rijndael: AES with 10, 12 or 14 rounds (16-byte block), table-driven, with a path through the
// CPU's AES instructions when present (see VDBCipher.h).
//
// Notes on the design:
//  1. State and round keys are little-endian 32-bit words, one per column: byte r of a column is row r.
//     In memory on a little-endian CPU this is exactly the byte layout the AES instructions expect, so
//     both paths share one key schedule.
//  2. Key schedule area: 60 encryption words, then 60 decryption words (the equivalent inverse cipher:
//     encryption keys in reverse order, InvMixColumns on all but the first and the last).
//  3. A 32-byte key expands with the engine's own step (all seven words chained, then SubWord into word 4
//     and words 5-7 chained again); 16- and 24-byte keys expand as AES does.
#include "engine/storage/crypto/VDBCipher.h"
#include "engine/storage/crypto/VDBCipherBits.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QZR_AESNI 1
#endif

namespace qzr {

namespace {

struct TAesTables {
  uint8_t S[256], Si[256];
  uint32_t Te[4][256], Td[4][256];

  TAesTables() {
    // The S-box from its definition: inverse in GF(2^8) mod x^8+x^4+x^3+x+1, then the affine map.
    uint8_t p = 1, q = 1;
    S[0] = 0x63;
    do {
      p = static_cast<uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0)); // p *= 3
      q ^= static_cast<uint8_t>(q << 1);                                  // q /= 3
      q ^= static_cast<uint8_t>(q << 2);
      q ^= static_cast<uint8_t>(q << 4);
      if (q & 0x80) q ^= 0x09;
      const auto rol8 = [](uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); };
      S[p] = static_cast<uint8_t>(q ^ rol8(q, 1) ^ rol8(q, 2) ^ rol8(q, 3) ^ rol8(q, 4) ^ 0x63);
    } while (p != 1);
    for (int i = 0; i < 256; ++i) Si[S[i]] = static_cast<uint8_t>(i);
    for (int i = 0; i < 256; ++i) {
      const uint32_t s = S[i], si = Si[i];
      const uint32_t e = Mul(s, 2) | (s << 8) | (s << 16) | (Mul(s, 3) << 24);
      const uint32_t d = Mul(si, 14) | (Mul(si, 9) << 8) | (Mul(si, 13) << 16) | (Mul(si, 11) << 24);
      for (int k = 0; k < 4; ++k) {
        Te[k][i] = k == 0 ? e : (e << (8 * k)) | (e >> (32 - 8 * k));
        Td[k][i] = k == 0 ? d : (d << (8 * k)) | (d >> (32 - 8 * k));
      }
    }
  }

  static uint32_t Mul(uint32_t a, uint32_t b) {
    uint32_t r = 0;
    while (b) {
      if (b & 1) r ^= a;
      a <<= 1;
      if (a & 0x100) a ^= 0x11B;
      b >>= 1;
    }
    return r;
  }
};

const TAesTables& Tables() {
  static const TAesTables t;
  return t;
}

using cipherbits::LoadLE32;

using cipherbits::StoreLE32;

inline uint32_t SubWord(const TAesTables& t, uint32_t w) {
  return uint32_t{t.S[w & 0xFF]} | (uint32_t{t.S[(w >> 8) & 0xFF]} << 8) | (uint32_t{t.S[(w >> 16) & 0xFF]} << 16) |
         (uint32_t{t.S[w >> 24]} << 24);
}

inline uint32_t InvMixColumn(const TAesTables& t, uint32_t w) {
  return t.Td[0][t.S[w & 0xFF]] ^ t.Td[1][t.S[(w >> 8) & 0xFF]] ^ t.Td[2][t.S[(w >> 16) & 0xFF]] ^
         t.Td[3][t.S[w >> 24]];
}

void EncryptPortable(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  const TAesTables& t = Tables();
  uint32_t s0 = LoadLE32(in) ^ rk[0], s1 = LoadLE32(in + 4) ^ rk[1];
  uint32_t s2 = LoadLE32(in + 8) ^ rk[2], s3 = LoadLE32(in + 12) ^ rk[3];
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    const uint32_t t0 = t.Te[0][s0 & 0xFF] ^ t.Te[1][(s1 >> 8) & 0xFF] ^ t.Te[2][(s2 >> 16) & 0xFF] ^ t.Te[3][s3 >> 24] ^ rk[0];
    const uint32_t t1 = t.Te[0][s1 & 0xFF] ^ t.Te[1][(s2 >> 8) & 0xFF] ^ t.Te[2][(s3 >> 16) & 0xFF] ^ t.Te[3][s0 >> 24] ^ rk[1];
    const uint32_t t2 = t.Te[0][s2 & 0xFF] ^ t.Te[1][(s3 >> 8) & 0xFF] ^ t.Te[2][(s0 >> 16) & 0xFF] ^ t.Te[3][s1 >> 24] ^ rk[2];
    const uint32_t t3 = t.Te[0][s3 & 0xFF] ^ t.Te[1][(s0 >> 8) & 0xFF] ^ t.Te[2][(s1 >> 16) & 0xFF] ^ t.Te[3][s2 >> 24] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t{t.S[a & 0xFF]} | (uint32_t{t.S[(b >> 8) & 0xFF]} << 8) | (uint32_t{t.S[(c >> 16) & 0xFF]} << 16) |
           (uint32_t{t.S[d >> 24]} << 24);
  };
  StoreLE32(out, last(s0, s1, s2, s3) ^ rk[0]);
  StoreLE32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
  StoreLE32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
  StoreLE32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void DecryptPortable(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
  const TAesTables& t = Tables();
  uint32_t s0 = LoadLE32(in) ^ rk[0], s1 = LoadLE32(in + 4) ^ rk[1];
  uint32_t s2 = LoadLE32(in + 8) ^ rk[2], s3 = LoadLE32(in + 12) ^ rk[3];
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    const uint32_t t0 = t.Td[0][s0 & 0xFF] ^ t.Td[1][(s3 >> 8) & 0xFF] ^ t.Td[2][(s2 >> 16) & 0xFF] ^ t.Td[3][s1 >> 24] ^ rk[0];
    const uint32_t t1 = t.Td[0][s1 & 0xFF] ^ t.Td[1][(s0 >> 8) & 0xFF] ^ t.Td[2][(s3 >> 16) & 0xFF] ^ t.Td[3][s2 >> 24] ^ rk[1];
    const uint32_t t2 = t.Td[0][s2 & 0xFF] ^ t.Td[1][(s1 >> 8) & 0xFF] ^ t.Td[2][(s0 >> 16) & 0xFF] ^ t.Td[3][s3 >> 24] ^ rk[2];
    const uint32_t t3 = t.Td[0][s3 & 0xFF] ^ t.Td[1][(s2 >> 8) & 0xFF] ^ t.Td[2][(s1 >> 16) & 0xFF] ^ t.Td[3][s0 >> 24] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint32_t{t.Si[a & 0xFF]} | (uint32_t{t.Si[(b >> 8) & 0xFF]} << 8) | (uint32_t{t.Si[(c >> 16) & 0xFF]} << 16) |
           (uint32_t{t.Si[d >> 24]} << 24);
  };
  StoreLE32(out, last(s0, s3, s2, s1) ^ rk[0]);
  StoreLE32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
  StoreLE32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
  StoreLE32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

#ifdef QZR_AESNI
// The round keys are read straight from the schedule words (little-endian CPU, note 1).
__attribute__((target("aes,sse2"))) void FeedbackXorEncryptNI(const uint32_t* ek, int rounds, uint8_t* feedback,
                                                                 const uint8_t* src, uint8_t* dst, size_t blocks) {
  __m128i k[15];
  for (int i = 0; i <= rounds; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ek + 4 * i));
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
  for (size_t n = 0; n < blocks; ++n, src += 16, dst += 16) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), f);
    x = _mm_xor_si128(x, k[0]);
    for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, k[r]);
    x = _mm_aesenclast_si128(x, k[rounds]);
    f = _mm_xor_si128(f, x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), x);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
}

// One block, for the key-stream block of a tail: a page's data (4056 bytes in 4 KiB pages) ends in 8 bytes
// that would otherwise go through the tables, whose cache misses cost more than the block itself.
__attribute__((target("aes,sse2"))) void EncryptBlockNI(const uint32_t* ek, int rounds, uint8_t* block) {
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(ek)));
  for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ek + 4 * r)));
  x = _mm_aesenclast_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ek + 4 * rounds)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), x);
}

// Deciphering needs only the cipher blocks for F, so eight blocks go through the rounds together: enough
// independent rounds in flight to cover the latency of each.
__attribute__((target("aes,sse2"))) void FeedbackXorDecryptNI(const uint32_t* dk, int rounds, uint8_t* feedback,
                                                                 const uint8_t* src, uint8_t* dst, size_t blocks) {
  constexpr size_t kWide = 8;
  __m128i k[15];
  for (int i = 0; i <= rounds; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dk + 4 * i));
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
  size_t n = 0;
  for (; n + kWide <= blocks; n += kWide, src += 16 * kWide, dst += 16 * kWide) {
    __m128i c[kWide], x[kWide];
    for (size_t j = 0; j < kWide; ++j) {
      c[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * j));
      x[j] = _mm_xor_si128(c[j], k[0]);
    }
    for (int r = 1; r < rounds; ++r)
      for (size_t j = 0; j < kWide; ++j) x[j] = _mm_aesdec_si128(x[j], k[r]);
    for (size_t j = 0; j < kWide; ++j) {
      x[j] = _mm_aesdeclast_si128(x[j], k[rounds]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * j), _mm_xor_si128(x[j], f));
      f = _mm_xor_si128(f, c[j]);
    }
  }
  for (; n < blocks; ++n, src += 16, dst += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i x = _mm_xor_si128(c, k[0]);
    for (int r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, k[r]);
    x = _mm_aesdeclast_si128(x, k[rounds]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_xor_si128(x, f));
    f = _mm_xor_si128(f, c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
}
#endif

std::atomic<bool> gHardwareAllowed{true};

std::unique_ptr<TCipher> CreateRijndael(const AnsiString& password) {
  return std::make_unique<TCipher_Rijndael>(password);
}

} // namespace

const TCipherClassInfo TCipher_Rijndael::ClassInfo = {u"TCipher_Rijndael", 16, 32, 480, &CreateRijndael};

TCipher_Rijndael::TCipher_Rijndael(const AnsiString& password) : TCipher(&ClassInfo) { ConstructKey(password); }

void TCipher_Rijndael::TestVector() { throw Exception(u"TCipher_Rijndael.TestVector not implemented 20"); }

bool TCipher_Rijndael::HardwareAvailable() {
#ifdef QZR_AESNI
  static const bool available = [] {
    __builtin_cpu_init(); // may run before the runtime's own initialisation when called from a static
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
  }();
  return available;
#else
  return false;
#endif
}

void TCipher_Rijndael::AllowHardware(bool allow) { gHardwareAllowed.store(allow, std::memory_order_relaxed); }
bool TCipher_Rijndael::HardwareAllowed() { return gHardwareAllowed.load(std::memory_order_relaxed); }

bool TCipher_Rijndael::UseHardware() const { return HardwareAllowed() && HardwareAvailable(); }

void TCipher_Rijndael::Init(const uint8_t* key, int32_t length, const uint8_t* vector) {
  StartKeySetup(length);
  const TAesTables& t = Tables();
  FRounds = length <= 16 ? 10 : length <= 24 ? 12 : 14;
  const int nk = FRounds - 6;
  uint8_t padded[32] = {};
  if (length > 0) std::memcpy(padded, key, static_cast<size_t>(length));
  uint32_t tk[8];
  for (int i = 0; i < 8; ++i) tk[i] = LoadLE32(padded + 4 * i);
  uint32_t* ek = User32();
  uint32_t* dk = ek + 60;
  const int total = 4 * (FRounds + 1);
  int count = 0;
  for (int i = 0; i < nk && count < total; ++i) ek[count++] = tk[i];
  uint32_t rcon = 1;
  while (count < total) {
    const uint32_t w = tk[nk - 1];
    tk[0] ^= SubWord(t, (w >> 8) | (w << 24)) ^ rcon;
    rcon = TAesTables::Mul(rcon, 2);
    if (nk != 8) {
      for (int i = 1; i < nk; ++i) tk[i] ^= tk[i - 1];
    } else {
      // The engine's 32-byte expansion chains all seven words before the SubWord step; AES chains three.
      for (int i = 1; i < (FPublished ? 4 : 8); ++i) tk[i] ^= tk[i - 1];
      tk[4] ^= SubWord(t, tk[3]);
      for (int i = 5; i < 8; ++i) tk[i] ^= tk[i - 1];
    }
    for (int i = 0; i < nk && count < total; ++i) ek[count++] = tk[i];
  }
  for (int r = 0; r <= FRounds; ++r)
    for (int c = 0; c < 4; ++c) {
      const uint32_t w = ek[4 * (FRounds - r) + c];
      dk[4 * r + c] = (r == 0 || r == FRounds) ? w : InvMixColumn(t, w);
    }
  SecureFill(padded, sizeof padded, 0);
  SecureFill(tk, sizeof tk, 0);
  FinishKeySetup(vector);
}

void TCipher_Rijndael::EncodeBlock(uint8_t* block) {
#ifdef QZR_AESNI
  if (UseHardware()) {
    EncryptBlockNI(User32(), FRounds, block);
    return;
  }
#endif
  EncryptPortable(User32(), FRounds, block, block);
}
void TCipher_Rijndael::DecodeBlock(uint8_t* block) { DecryptPortable(User32() + 60, FRounds, block, block); }

void TCipher_Rijndael::EncodeFeedbackXor(const uint8_t* src, uint8_t* dst, size_t blocks) {
  uint8_t* f = MutableFeedback();
#ifdef QZR_AESNI
  if (UseHardware()) {
    FeedbackXorEncryptNI(User32(), FRounds, f, src, dst, blocks);
    return;
  }
#endif
  uint8_t x[16];
  for (size_t n = 0; n < blocks; ++n, src += 16, dst += 16) {
    for (int i = 0; i < 16; ++i) x[i] = src[i] ^ f[i];
    EncryptPortable(User32(), FRounds, x, x);
    for (int i = 0; i < 16; ++i) f[i] ^= x[i];
    std::memcpy(dst, x, 16);
  }
  SecureFill(x, sizeof x, 0);
}

void TCipher_Rijndael::DecodeFeedbackXor(const uint8_t* src, uint8_t* dst, size_t blocks) {
  uint8_t* f = MutableFeedback();
#ifdef QZR_AESNI
  if (UseHardware()) {
    FeedbackXorDecryptNI(User32() + 60, FRounds, f, src, dst, blocks);
    return;
  }
#endif
  uint8_t c[16], x[16];
  for (size_t n = 0; n < blocks; ++n, src += 16, dst += 16) {
    std::memcpy(c, src, 16);
    DecryptPortable(User32() + 60, FRounds, c, x);
    for (int i = 0; i < 16; ++i) {
      dst[i] = x[i] ^ f[i];
      f[i] ^= c[i];
    }
  }
  SecureFill(x, sizeof x, 0);
}

} // namespace qzr
