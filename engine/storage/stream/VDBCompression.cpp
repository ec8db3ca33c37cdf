// CRC-32, the buffer compression routines and the compressed BLOB stream.
#include "engine/storage/stream/VDBCompression.h"

#include "engine/storage/base/VDBExcept.h"
#include "platform/CheckedInt.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QZR_HAVE_PCLMUL_CRC 1
#endif

namespace qzr {

const char16_t* const CompressionAlgorithmNames[CompressionAlgorithmCount] = {u"NONE", u"ZLIB", u"BZIP", u"PPM"};

namespace {

constexpr char16_t SInvalidZStream[] = u"Invalid ZStream operation!";

std::mutex LastErrorLock;
UnicodeString LastCompressionError; // guarded by LastErrorLock

void SetLastCompressionError(const UnicodeString& text) {
  std::lock_guard<std::mutex> guard(LastErrorLock);
  LastCompressionError = text;
}

// ---------------------------------------------------------------------------------------------------------
// CRC-32. Eight tables for the slicing-by-8 loop: T[0] is the table of the reflected polynomial, T[s][b] the
// CRC of byte b followed by s zero bytes. Where the processor multiplies carry-less, long buffers are folded
// 64 bytes at a time first and only the last 16 bytes of the fold go through the tables.

struct TCrcTables {
  uint32_t T[8][256];
};

constexpr TCrcTables MakeCrcTables() {
  TCrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t.T[0][i] = c;
  }
  for (int s = 1; s < 8; ++s)
    for (int i = 0; i < 256; ++i) t.T[s][i] = (t.T[s - 1][i] >> 8) ^ t.T[0][t.T[s - 1][i] & 0xFF];
  return t;
}

constexpr TCrcTables CrcTables = MakeCrcTables();

uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t Crc32Tables(uint32_t c, const uint8_t* p, size_t n) {
  const auto& T = CrcTables.T;
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t a = LoadLE32(p) ^ c;
    const uint32_t b = LoadLE32(p + 4);
    c = T[7][a & 0xFF] ^ T[6][(a >> 8) & 0xFF] ^ T[5][(a >> 16) & 0xFF] ^ T[4][a >> 24] ^ T[3][b & 0xFF] ^
        T[2][(b >> 8) & 0xFF] ^ T[1][(b >> 16) & 0xFF] ^ T[0][b >> 24];
  }
  for (; n > 0; ++p, --n) c = T[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c;
}

#ifdef QZR_HAVE_PCLMUL_CRC
// Fold constants: x^e mod P for the reflected domain. A 16-byte chunk X (bit i of the little-endian
// 128-bit value is the coefficient of x^(127 - i)) moved forward by D bits becomes
// lo(X) * (x^(D + 32) mod P) + hi(X) * (x^(D - 32) mod P), where each constant is stored bit-reflected in 32
// bits and shifted left by one, so that the carry-less product lands in the same 128-bit form.
constexpr uint64_t FoldConstant(int exponent) {
  uint64_t r = 1; // x^0, normal bit order, degree < 32 after each step
  for (int i = 0; i < exponent; ++i) {
    r <<= 1;
    if (r & (uint64_t(1) << 32)) r ^= 0x104C11DB7ull;
  }
  uint64_t reflected = 0;
  for (int t = 0; t < 32; ++t)
    if (r & (uint64_t(1) << t)) reflected |= uint64_t(1) << (31 - t);
  return reflected << 1;
}

constexpr uint64_t K512Lo = FoldConstant(512 + 32), K512Hi = FoldConstant(512 - 32);
constexpr uint64_t K128Lo = FoldConstant(128 + 32), K128Hi = FoldConstant(128 - 32);

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// n at least 64. Folds the whole 16-byte chunks and finishes the last 16 bytes and the tail by table.
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Fold(uint32_t c, const uint8_t* p, size_t n) {
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(K512Hi), static_cast<long long>(K512Lo));
  for (; n >= 64; p += 64, n -= 64) {
    x0 = Fold(x0, k512, load(p));
    x1 = Fold(x1, k512, load(p + 16));
    x2 = Fold(x2, k512, load(p + 32));
    x3 = Fold(x3, k512, load(p + 48));
  }
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(K128Hi), static_cast<long long>(K128Lo));
  __m128i x = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
  for (; n >= 16; p += 16, n -= 16) x = Fold(x, k128, load(p));
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return Crc32Tables(Crc32Tables(0, rest, 16), p, n);
}

// The same fold over 32-byte registers, each holding two 16-byte chunks that fold independently with the
// 128-bit constants: four registers take 128 bytes a step (distance 1024 bits), then their eight chunks
// fold into one in order. n at least 128. The upper register halves are cleared before returning, so
// that the SSE code that follows pays no transition penalty.
constexpr uint64_t K1024Lo = FoldConstant(1024 + 32), K1024Hi = FoldConstant(1024 - 32);

__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) uint32_t Crc32FoldWide(uint32_t c, const uint8_t* p, size_t n) {
  const auto* q = reinterpret_cast<const __m256i*>(p);
  __m256i y0 = _mm256_xor_si256(_mm256_loadu_si256(q), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(c))));
  __m256i y1 = _mm256_loadu_si256(q + 1), y2 = _mm256_loadu_si256(q + 2), y3 = _mm256_loadu_si256(q + 3);
  p += 128;
  n -= 128;
  const __m256i k = _mm256_set_epi64x(static_cast<long long>(K1024Hi), static_cast<long long>(K1024Lo),
                                      static_cast<long long>(K1024Hi), static_cast<long long>(K1024Lo));
  for (; n >= 128; p += 128, n -= 128) {
    q = reinterpret_cast<const __m256i*>(p);
    // Each lane: lo(X) * (x^(D + 32) mod P) + hi(X) * (x^(D - 32) mod P) + the chunk D bits further on.
    y0 = _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(y0, k, 0x00), _mm256_clmulepi64_epi128(y0, k, 0x11)),
                          _mm256_loadu_si256(q));
    y1 = _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(y1, k, 0x00), _mm256_clmulepi64_epi128(y1, k, 0x11)),
                          _mm256_loadu_si256(q + 1));
    y2 = _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(y2, k, 0x00), _mm256_clmulepi64_epi128(y2, k, 0x11)),
                          _mm256_loadu_si256(q + 2));
    y3 = _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(y3, k, 0x00), _mm256_clmulepi64_epi128(y3, k, 0x11)),
                          _mm256_loadu_si256(q + 3));
  }
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(K128Hi), static_cast<long long>(K128Lo));
  alignas(32) __m128i lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), y0);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 2), y1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 4), y2);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 6), y3);
  _mm256_zeroupper();
  __m128i x = lanes[0];
  for (int i = 1; i < 8; ++i) x = Fold(x, k128, lanes[i]);
  for (; n >= 16; p += 16, n -= 16) x = Fold(x, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return Crc32Tables(Crc32Tables(0, rest, 16), p, n);
}

// Runs during static initialisation, where the processor-feature builtins need their set-up call first.
const bool HavePclmul = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();
const bool HaveWidePclmul = [] {
  __builtin_cpu_init();
  return HavePclmul && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}();
#endif

// ---------------------------------------------------------------------------------------------------------

constexpr int64_t MaxDeflateRatio = 1032; // the most value bytes one compressed byte can stand for
constexpr char16_t SDecompressFailed[] = u"Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";

} // namespace

uint32_t UpdateCrc32(uint32_t crc, const void* buffer, size_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
#ifdef QZR_HAVE_PCLMUL_CRC
  if (length >= 256 && HaveWidePclmul) return Crc32FoldWide(crc, p, length);
  if (length >= 64 && HavePclmul) return Crc32Fold(crc, p, length);
#endif
  return Crc32Tables(crc, p, length);
}

namespace {

// Polynomials over GF(2) modulo the CRC's, in its reflected order (the x^0 coefficient in the top bit).
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0 && a != 0; m >>= 1) {
    if (a & m) {
      product ^= b;
      a ^= m;
    }
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial, k = 0..63: a shift by n bits is the product of the powers of n's set bits.
constexpr std::array<uint32_t, 64> PowersOfX = [] {
  std::array<uint32_t, 64> t{};
  t[0] = 1u << 30; // x^1
  for (size_t k = 1; k < t.size(); ++k) t[k] = MultiplyModP(t[k - 1], t[k - 1]);
  return t;
}();

// x^(8 * d * 256^i) for each byte d of a length at byte i, i = 0..3: the shift by a length below 2^32 bytes
// takes a product per byte rather than per bit.
constexpr std::array<std::array<uint32_t, 256>, 4> ByteShifts = [] {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (size_t i = 0; i < t.size(); ++i) {
    t[i][0] = 1u << 31; // x^0
    for (size_t d = 1; d < 256; ++d) t[i][d] = MultiplyModP(t[i][d - 1], PowersOfX[3 + 8 * i]);
  }
  return t;
}();

#ifdef QZR_HAVE_PCLMUL_CRC
// The same product with the carry-less multiply: the 63 bits of a * b, moved up one so that bit j stands for
// x^(63 - j), are H * x^32 + L with H the low 32 bits and L the high ones, both in the reflected order; H * x^32
// modulo the polynomial is the CRC of H's four bytes, which the tables give in one step.
__attribute__((target("pclmul,sse4.1"))) uint32_t MultiplyModPCarryless(uint32_t a, uint32_t b) {
  const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)),
                                               _mm_cvtsi32_si128(static_cast<int>(b)), 0x00);
  uint64_t v;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&v), product);
  v <<= 1;
  const uint32_t h = static_cast<uint32_t>(v);
  const auto& T = CrcTables.T;
  return T[3][h & 0xFF] ^ T[2][(h >> 8) & 0xFF] ^ T[1][(h >> 16) & 0xFF] ^ T[0][h >> 24] ^
         static_cast<uint32_t>(v >> 32);
}
#endif

template <uint32_t (*Multiply)(uint32_t, uint32_t)>
uint32_t CombineCrc32With(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  // Appending n zero bytes to A multiplies its CRC by x^(8n); B's bytes then add their own CRC.
  if (crcA == 0) return crcB;
  uint32_t shift = ByteShifts[0][lengthB & 0xFF];
  for (size_t i = 1; i < ByteShifts.size(); ++i)
    if (const uint32_t d = (lengthB >> (8 * i)) & 0xFF; d != 0) shift = Multiply(ByteShifts[i][d], shift);
  for (size_t k = 35; (lengthB >> (k - 3)) != 0 && k < PowersOfX.size(); ++k)
    if ((lengthB >> (k - 3)) & 1) shift = Multiply(PowersOfX[k], shift);
  return Multiply(shift, crcA) ^ crcB;
}

uint32_t MultiplyModPBits(uint32_t a, uint32_t b) { return MultiplyModP(a, b); }

} // namespace

uint32_t CombineCrc32(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
#ifdef QZR_HAVE_PCLMUL_CRC
  if (HavePclmul) return CombineCrc32With<MultiplyModPCarryless>(crcA, crcB, lengthB);
#endif
  return CombineCrc32With<MultiplyModPBits>(crcA, crcB, lengthB);
}

bool UpdateCrc32With(TVDBCrc32Routine routine, uint32_t crc, const void* buffer, size_t length, uint32_t& result) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  switch (routine) {
  case crcTables:
    result = Crc32Tables(crc, p, length);
    return true;
#ifdef QZR_HAVE_PCLMUL_CRC
  case crcFold128:
    if (!HavePclmul || length < 64) return false;
    result = Crc32Fold(crc, p, length);
    return true;
  case crcFold256:
    if (!HaveWidePclmul || length < 128) return false;
    result = Crc32FoldWide(crc, p, length);
    return true;
#endif
  default:
    return false;
  }
}

int CompressionLevelForMode(uint8_t mode) {
  if (mode == 0) return 0;
  if (mode == 1) return 1;
  if (mode >= 9) return 9;
  return Z_DEFAULT_COMPRESSION;
}

namespace {

// One deflate state per thread and level, reset between buffers: making a state costs its 260 KB of window
// and tables, which the allocator hands back to the system after each small buffer and maps in again
// (page faults, and TLB flushes on every core) for the next one. A buffer packs to the same bytes either
// way: a reset state is a fresh one.
// The states make bare deflate data; DeflateWhole frames it as zlib does. zlib's own framing sums the input
// with its scalar Adler-32, which cost a note's build an eighth of what deflating it did; libdeflate's
// vectorised sum gives the same four bytes.
class TDeflateStates {
public:
  ~TDeflateStates() {
    for (auto& [level, z] : FStates) deflateEnd(z.get());
  }
  z_stream* Get(int level) {
    for (auto& [l, z] : FStates)
      if (l == level) return deflateReset(z.get()) == Z_OK ? z.get() : nullptr;
    // zlib's state points back at its stream: the stream stays where it was made.
    auto z = std::make_unique<z_stream>();
    if (deflateInit2(z.get(), level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    FStates.emplace_back(level, std::move(z));
    return FStates.back().second.get();
  }

private:
  std::vector<std::pair<int, std::unique_ptr<z_stream>>> FStates;
};

// The two header bytes zlib writes for a stream of the default window at this level, without a dictionary:
// method and window, then the level's two bits and the check bits that make the pair a multiple of 31.
uint16_t ZlibHeader(int level) {
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8 | levelFlags << 6;
  header += 31 - header % 31;
  return static_cast<uint16_t>(header);
}

// compress2, on a kept state: the header, the deflate data and the Adler-32 of the input, big-endian.
int DeflateWhole(Bytef* dest, uLongf& destLen, const Bytef* source, uLong sourceLen, int level) {
  constexpr uLong kHeader = 2, kTrailer = 4;
  if (destLen < kHeader + kTrailer) return Z_BUF_ERROR;
  thread_local TDeflateStates states;
  z_stream* z = states.Get(level);
  if (!z) return Z_MEM_ERROR;
  const uint16_t header = ZlibHeader(level);
  dest[0] = static_cast<Bytef>(header >> 8);
  dest[1] = static_cast<Bytef>(header);
  z->next_in = const_cast<Bytef*>(source);
  z->avail_in = static_cast<uInt>(std::min<uLong>(sourceLen, std::numeric_limits<uInt>::max()));
  uLong leftIn = sourceLen - z->avail_in;
  const uLong room = destLen - kHeader - kTrailer;
  z->next_out = dest + kHeader;
  z->avail_out = static_cast<uInt>(std::min<uLong>(room, std::numeric_limits<uInt>::max()));
  uLong leftOut = room - z->avail_out;
  int rc;
  do {
    if (z->avail_in == 0 && leftIn > 0) {
      z->avail_in = static_cast<uInt>(std::min<uLong>(leftIn, std::numeric_limits<uInt>::max()));
      leftIn -= z->avail_in;
    }
    if (z->avail_out == 0 && leftOut > 0) {
      z->avail_out = static_cast<uInt>(std::min<uLong>(leftOut, std::numeric_limits<uInt>::max()));
      leftOut -= z->avail_out;
    }
    rc = deflate(z, leftIn > 0 ? Z_NO_FLUSH : Z_FINISH);
  } while (rc == Z_OK);
  if (rc != Z_STREAM_END) return rc;
  const uLong packed = kHeader + z->total_out;
  const uint32_t sum = libdeflate_adler32(1, source, sourceLen);
  for (uLong i = 0; i < kTrailer; ++i) dest[packed + i] = static_cast<Bytef>(sum >> (8 * (kTrailer - 1 - i)));
  destLen = packed + kTrailer;
  return Z_OK;
}

} // namespace

bool CompressBuffer(uint8_t algorithm, uint8_t mode, const void* input, int64_t inputSize, int64_t& outputSize,
                    std::vector<uint8_t>& output) {
  outputSize = 0;
  if (algorithm != cmpZLIB || inputSize <= 0) return false;
  if (static_cast<uint64_t>(inputSize) > std::numeric_limits<uLong>::max() / 2) {
    SetLastCompressionError(SInvalidZStream);
    return false;
  }
  uLongf length = compressBound(static_cast<uLong>(inputSize));
  // A buffer of a few pages is compressed into room the thread keeps and copied out at its compressed size:
  // growing the output to the bound cleared the bound's bytes first, each time, for a note more than the copy.
  constexpr uLongf kScratchBytes = uLongf(1) << 16;
  thread_local std::unique_ptr<Bytef[]> scratch;
  const bool small = length <= kScratchBytes;
  if (small && !scratch) scratch = std::make_unique_for_overwrite<Bytef[]>(kScratchBytes);
  if (!small) output.resize(length);
  const int rc = DeflateWhole(small ? scratch.get() : output.data(), length, static_cast<const Bytef*>(input),
                              static_cast<uLong>(inputSize), CompressionLevelForMode(mode));
  if (rc != Z_OK) {
    output.clear();
    SetLastCompressionError(SInvalidZStream);
    return false;
  }
  if (small)
    output.assign(scratch.get(), scratch.get() + length);
  else
    output.resize(length);
  outputSize = static_cast<int64_t>(length);
  return outputSize > 0;
}

bool DecompressBuffer(uint8_t algorithm, const void* input, int64_t inputSize, int64_t& outputSize,
                      std::vector<uint8_t>& output, int64_t maxOutputSize) {
  if (algorithm != cmpZLIB || inputSize <= 0) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    SetLastCompressionError(SInvalidZStream);
    return false;
  }
  // The estimate is trusted only up to a bound; the buffer grows by doubling as output really arrives.
  int64_t capacity = outputSize > 0 ? outputSize : std::min<int64_t>(inputSize, maxOutputSize) * 2;
  capacity = std::clamp<int64_t>(capacity, 256, std::max<int64_t>(maxOutputSize, 1));
  output.resize(static_cast<size_t>(capacity));
  const auto* in = static_cast<const uint8_t*>(input);
  int64_t consumed = 0, produced = 0;
  int rc = Z_OK;
  while (true) {
    const auto inPiece = static_cast<uInt>(std::min<int64_t>(inputSize - consumed, 1 << 30));
    const auto outPiece = static_cast<uInt>(std::min<int64_t>(capacity - produced, 1 << 30));
    z.next_in = const_cast<Bytef*>(in + consumed);
    z.avail_in = inPiece;
    z.next_out = output.data() + produced;
    z.avail_out = outPiece;
    rc = inflate(&z, Z_NO_FLUSH);
    consumed += inPiece - z.avail_in;
    produced += outPiece - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (z.avail_out == 0) {
      if (capacity >= maxOutputSize) {
        rc = Z_MEM_ERROR;
        break;
      }
      capacity = std::min(capacity * 2, maxOutputSize);
      output.resize(static_cast<size_t>(capacity));
    } else if (consumed >= inputSize || rc == Z_BUF_ERROR) {
      rc = Z_DATA_ERROR; // the input ended inside the stream
      break;
    }
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || produced == 0) {
    output.clear();
    SetLastCompressionError(SInvalidZStream);
    return false;
  }
  output.resize(static_cast<size_t>(produced));
  outputSize = produced;
  return true;
}

uint8_t CompressionAlgorithmFromName(const UnicodeString& name) {
  UnicodeString upper = name;
  for (auto& ch : upper)
    if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
  for (int i = 0; i < CompressionAlgorithmCount; ++i)
    if (upper == CompressionAlgorithmNames[i]) return static_cast<uint8_t>(i);
  return cmpNone;
}

UnicodeString GetLastCompressionError() {
  std::lock_guard<std::mutex> guard(LastErrorLock);
  return LastCompressionError;
}

// ---------------------------------------------------------------------------------------------------------
// Inflating whole blocks (note 7).

namespace {
std::atomic<TVDBInflater::TRoutine> BlockInflateRoutine{TVDBInflater::rtAuto};
} // namespace

void SetBlockInflateRoutine(TVDBInflater::TRoutine routine) { BlockInflateRoutine = routine; }

struct TVDBInflater::TZlibState {
  z_stream Z{};
  TZlibState() {
    if (inflateInit(&Z) != Z_OK) throw EOutOfMemory(SOutOfMemory);
  }
  ~TZlibState() { inflateEnd(&Z); }
};

// libdeflate keeps no state between calls, so one decompressor per thread serves every inflater: a note read
// opens a stream per value, and making (and clearing) a decompressor each time costs as much as a small note.
namespace {
libdeflate_decompressor& ThreadDecompressor() {
  struct TOwner {
    libdeflate_decompressor* D = libdeflate_alloc_decompressor();
    ~TOwner() { libdeflate_free_decompressor(D); }
  };
  thread_local TOwner owner;
  if (!owner.D) throw EOutOfMemory(SOutOfMemory);
  return *owner.D;
}
} // namespace

TVDBInflater::TVDBInflater() = default;
TVDBInflater::~TVDBInflater() = default;

TVDBInflater::TResult TVDBInflater::Inflate(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                                            int64_t& produced, TRoutine routine) {
  if (routine == rtZlib) return InflateZlib(in, inSize, out, outSize, produced);
  const TResult r = InflateLibdeflate(in, inSize, out, outSize, produced);
  if (routine == rtLibdeflate || r == irOK) return r;
  return InflateZlib(in, inSize, out, outSize, produced);
}

TVDBInflater::TResult TVDBInflater::InflateLibdeflate(const uint8_t* in, uint32_t inSize, uint8_t* out,
                                                      uint32_t outSize, int64_t& produced) {
  size_t actual = 0;
  switch (libdeflate_zlib_decompress(&ThreadDecompressor(), in, inSize, out, outSize, &actual)) {
  case LIBDEFLATE_SUCCESS:
    produced = static_cast<int64_t>(actual);
    return actual == outSize ? irOK : irShort;
  case LIBDEFLATE_INSUFFICIENT_SPACE:
    produced = -1;
    return irTooLong;
  default:
    produced = -1;
    return irDamaged;
  }
}

TVDBInflater::TResult TVDBInflater::InflateZlib(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                                                int64_t& produced) {
  if (!FZlib) FZlib = std::make_unique<TZlibState>();
  z_stream& z = FZlib->Z;
  inflateReset(&z);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = inSize;
  z.next_out = out;
  z.avail_out = outSize;
  int rc = inflate(&z, Z_FINISH);
  produced = outSize - z.avail_out;
  if (rc == Z_STREAM_END) return produced == outSize ? irOK : irShort;
  if (z.avail_out != 0) return irDamaged; // a data error, or the input ended inside the stream
  // The output is full but the stream has not ended: either only its trailer is left, or it holds more
  // than the header says. Count the excess into scratch space, up to a bound.
  uint8_t scratch[4096];
  const int64_t limit = static_cast<int64_t>(outSize) + (16 << 20);
  while (produced <= limit) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    rc = inflate(&z, Z_FINISH);
    produced += static_cast<int64_t>(sizeof scratch - z.avail_out);
    if (rc == Z_STREAM_END) return produced == outSize ? irOK : irTooLong;
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_out == 0)) return produced > outSize ? irTooLong : irDamaged;
  }
  return irTooLong;
}

// ---------------------------------------------------------------------------------------------------------
// TVDBCompressedBLOBStream

uint32_t TVDBCompressedBLOBStream::BlockSizeForMode(uint8_t mode) {
  if (mode == 0) return 102400;
  if (mode <= 3) return 524288;
  if (mode <= 6) return 1048576;
  return 1572864;
}

TVDBCompressedBLOBStream::TVDBCompressedBLOBStream(TStream& stream, bool tolerateShortImage, bool newValue,
                                                   const TVDBBlobDescriptor& descriptor)
    : FTolerateShortImage(tolerateShortImage), FStream(stream) {
  // The image stream's kind is fixed for the stream's life: asked once, not at every block or reopening.
  if (typeid(stream) == typeid(TVDBTemporaryStream))
    FTemporaryImage = static_cast<TVDBTemporaryStream*>(&stream);
  else
    FMemoryImage = dynamic_cast<TVDBMemoryStream*>(&stream);
  Open(newValue, descriptor);
}

void TVDBCompressedBLOBStream::Reopen(const TVDBBlobDescriptor& descriptor) { Open(false, descriptor); }

void TVDBCompressedBLOBStream::Open(bool newValue, const TVDBBlobDescriptor& descriptor) {
  FStartPosition = descriptor.StartPosition;
  FCompressionMode = descriptor.CompressionMode;
  FCompressionAlgorithm = descriptor.CompressionAlgorithm;
  FDescriptor = descriptor;
  FSize = FCompressedSize = 0;
  FCompressionRatio = 0;
  FPosition = 0;
  FCurrentBlock = 0;
  FCachedBlock = -1; // a block buffer kept from an earlier value holds none of this one's bytes
  FCheckedBlocks = 0;
  FBlockHeaders.Clear();
  if (FStartPosition >= 0) FStream.Seek(FStartPosition, soBeginning);
  const int64_t reached = FStream.GetPosition();
  if (FStartPosition < 0 || reached != FStartPosition)
    throw EVDBException::CreateNativeFmt(10103, SVDBCannotSetPosition, {FStartPosition, reached, FStream.GetSize()});

  if (IsCompressed()) {
    // Positions are divided by B, so B is never 0: an existing image without a block size is read with the
    // mode's default, and its headers must agree with it (they are checked against B on loading).
    if (FDescriptor.BlockSize == 0) FDescriptor.BlockSize = BlockSizeForMode(FCompressionMode);
    if (newValue) FDescriptor.BlockCount = 0;
    FBlockSizeB = FDescriptor.BlockSize;
    FBlockSize = static_cast<int32_t>(std::min<int64_t>(FBlockSizeB, std::numeric_limits<int32_t>::max()));
    LoadBlockHeaders();
  } else {
    FBlockSizeB = std::max<uint32_t>(FDescriptor.BlockSize, 1);
    FBlockSize = VDB_DEFAULT_STREAM_BLOCK_SIZE;
    if (FDescriptor.BlockSize != 0)
      FBlockSize = static_cast<int32_t>(std::min<int64_t>(FDescriptor.BlockSize, std::numeric_limits<int32_t>::max()));
    if (!newValue) {
      FSize = FCompressedSize = std::max<int64_t>(FDescriptor.UncompressedSize, 0);
      const int64_t underlying = FStream.GetSize();
      if (!FTolerateShortImage && (FDescriptor.UncompressedSize < 0 || underlying - FStartPosition < FSize))
        throw EVDBException::CreateNativeFmt(10081, u"Stream size = %d too small. Should be at least = %d",
                                             {underlying, FStartPosition + FDescriptor.UncompressedSize});
    }
  }
}

void TVDBCompressedBLOBStream::ReleaseBlockBuffer() {
  FCachedBlock = -1;
  FBlockBuffer.reset();
  FBlockBufferSize = 0;
  FBlockCharge.Release();
}

TVDBCompressedBLOBStream::~TVDBCompressedBLOBStream() = default;

int64_t TVDBCompressedBLOBStream::GetUnderlyingSize() { return FStream.GetSize(); }

void TVDBCompressedBLOBStream::LoadBlockHeaders() {
  const int64_t at = FStream.GetPosition();
  if (at != FStartPosition)
    throw EVDBException::CreateNativeFmt(10080, SVDBCannotSetPosition, {FStartPosition, at, FStream.GetSize()});
  FBlockHeaders.Clear();
  FSize = FCompressedSize = 0;
  const int64_t underlying = FStream.GetSize();
  uint8_t raw[VDB_BLOCK_HEADER_SIZE];
  for (int64_t i = 0; i < FDescriptor.BlockCount; ++i) {
    const int64_t pos = FStream.GetPosition();
    if (underlying - pos < VDB_BLOCK_HEADER_SIZE) {
      if (FTolerateShortImage) {
        FDescriptor.BlockCount = i;
        break;
      }
      throw EVDBException::CreateNativeFmt(10082, u"Stream size = %d too small. Should be at least = %d",
                                           {underlying, pos + VDB_BLOCK_HEADER_SIZE});
    }
    ReadStreamChecked(raw, VDB_BLOCK_HEADER_SIZE, FStream, 10082);
    const TVDBCompressedStreamBlockHeader h = GetBlockHeader(raw);
    // A block whose compressed bytes run past the end of the image is as short as a missing header.
    if (underlying - pos - VDB_BLOCK_HEADER_SIZE < static_cast<int64_t>(h.CompSize)) {
      if (FTolerateShortImage) {
        FDescriptor.BlockCount = i;
        break;
      }
      throw EVDBException::CreateNativeFmt(10082, u"Stream size = %d too small. Should be at least = %d",
                                           {underlying, pos + VDB_BLOCK_HEADER_SIZE + h.CompSize});
    }
    // Only the last block may be short, and no block is empty or longer than B (note 2).
    if (h.UncompSize == 0 || h.UncompSize > FBlockSizeB)
      throw EVDBException::CreateNativeFmt(10088, u"Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                                           {FBlockSizeB, h.UncompSize});
    if (i > 0 && FBlockHeaders.Headers(i - 1).UncompSize != FBlockSizeB)
      throw EVDBException::CreateNativeFmt(10088, u"Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                                           {FBlockSizeB, FBlockHeaders.Headers(i - 1).UncompSize});
    int64_t next = 0;
    if (h.Distance < VDB_BLOCK_HEADER_SIZE + static_cast<int64_t>(h.CompSize) ||
        __builtin_add_overflow(pos, h.Distance, &next) || next > underlying)
      throw EVDBException::CreateNativeFmt(10083, SVDBCannotSetPosition, {pos + VDB_BLOCK_HEADER_SIZE + h.CompSize, pos, underlying});
    FSize += h.UncompSize;
    FCompressedSize += h.CompSize;
    FBlockHeaders.AddBlock(h, pos);
    FStream.Seek(next, soBeginning);
    const int64_t reached = FStream.GetPosition();
    if (reached != next) throw EVDBException::CreateNativeFmt(10083, SVDBCannotSetPosition, {next, reached, underlying});
  }
  FDescriptor.BlockCount = FBlockHeaders.Count();
  if (FSize > 0) FCompressionRatio = (1.0 - static_cast<double>(FCompressedSize) / static_cast<double>(FSize)) * 100;
}

uint8_t* TVDBCompressedBLOBStream::BlockBuffer(size_t size) {
  if (size > FBlockBufferSize) {
    FCachedBlock = -1;
    FBlockBuffer.reset();
    FBlockBufferSize = 0;
    FBlockCharge.Set(static_cast<int64_t>(size));
    FBlockBuffer = std::make_unique_for_overwrite<uint8_t[]>(size);
    FBlockBufferSize = size;
  }
  return FBlockBuffer.get();
}

// No c bytes of deflate data hold more than about 1032 * c value bytes: a header that claims more is damaged,
// and its claim must not size a buffer. Checked before any buffer for block k is taken.
void TVDBCompressedBLOBStream::CheckBlockClaim(int64_t k) {
  const TVDBCompressedStreamBlockHeader& h = FBlockHeaders.Headers(k);
  if (static_cast<int64_t>(h.UncompSize) > (static_cast<int64_t>(h.CompSize) + 1) * MaxDeflateRatio) {
    SetLastCompressionError(SInvalidZStream);
    throw EVDBException::CreateNativeFmt(10087, SDecompressFailed, {FCompressionAlgorithm, h.CompSize, 0});
  }
}

// Decompresses block k into dest (UncompSize bytes) and checks it; see note 3.
void TVDBCompressedBLOBStream::ReadBlock(int64_t k, uint8_t* dest) {
  CheckBlockClaim(k);
  const TVDBCompressedStreamBlockHeader& h = FBlockHeaders.Headers(k);
  const int64_t at = FBlockHeaders.Positions(k) + VDB_BLOCK_HEADER_SIZE;
  // An image in memory is inflated where it lies; any other is read into FCompBuffer first.
  const uint8_t* compressed = nullptr;
  TVDBMemoryStream* memory = FMemoryImage;
  if (FTemporaryImage && FTemporaryImage->InMemory()) memory = FTemporaryImage->MemoryStream();
  if (memory && at >= 0 && h.CompSize > 0 && at + int64_t(h.CompSize) <= memory->GetSize()) {
    compressed = memory->Memory() + at;
  } else {
    FCompBuffer.resize(h.CompSize);
    int64_t got = 0;
    if (FStream.Seek(at, soBeginning) == at) got = FStream.Read(FCompBuffer.data(), h.CompSize);
    if (got != h.CompSize)
      throw EVDBException::CreateNativeFmt(10086, SVDBCannotReadStream, {at, FStream.GetSize(), h.CompSize, got});
    compressed = FCompBuffer.data();
  }

  if (FCompressionAlgorithm != cmpZLIB || h.CompSize == 0)
    throw EVDBException::CreateNativeFmt(10087, SDecompressFailed, {FCompressionAlgorithm, h.CompSize, 0});
  int64_t produced = 0;
  switch (FInflater.Inflate(compressed, h.CompSize, dest, h.UncompSize, produced, BlockInflateRoutine)) {
  case TVDBInflater::irOK: break;
  case TVDBInflater::irDamaged:
    SetLastCompressionError(SInvalidZStream);
    throw EVDBException::CreateNativeFmt(10087, SDecompressFailed, {FCompressionAlgorithm, h.CompSize, produced});
  case TVDBInflater::irTooLong:
  case TVDBInflater::irShort:
    throw EVDBException::CreateNativeFmt(10088, u"Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                                         {produced, h.UncompSize});
  }
  const uint32_t crc = UpdateCrc32(0, dest, h.UncompSize);
  if (crc != h.Crc32)
    throw EVDBException::CreateNativeFmt(10089, u"Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                                         {crc, h.Crc32});
  if (k == FCheckedBlocks) ++FCheckedBlocks;
}

bool TVDBCompressedBLOBStream::CheckedCrc32(uint32_t& crc) {
  if (!IsCompressed() || FCheckedBlocks != FBlockHeaders.Count()) return false;
  uint32_t whole = 0;
  for (int64_t k = 0; k < FBlockHeaders.Count(); ++k) {
    const TVDBCompressedStreamBlockHeader& h = FBlockHeaders.Headers(k);
    whole = CombineCrc32(whole, h.Crc32, h.UncompSize);
  }
  crc = whole;
  return true;
}

void TVDBCompressedBLOBStream::CompressBlock(int64_t k, const uint8_t* data, uint32_t n) {
  TVDBCompressedStreamBlockHeader& h = FBlockHeaders.Headers(k);
  FCompressedSize -= h.CompSize; // the block's old bytes, when it is compressed again
  h.CompSize = 0;
  h.UncompSize = n;
  h.Crc32 = UpdateCrc32(0, data, n);
  int64_t outSize = 0;
  if (!CompressBuffer(FCompressionAlgorithm, FCompressionMode, data, n, outSize, FCompBuffer) ||
      outSize > std::numeric_limits<uint32_t>::max())
    throw EVDBException::CreateNativeFmt(10085, u"Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                                         {FCompressionAlgorithm, FCompressionMode, n, outSize});
  h.CompSize = static_cast<uint32_t>(outSize);
  FCompressedSize += h.CompSize;
}

// Writes block k's header and the compressed bytes in FCompBuffer at the block's header position.
void TVDBCompressedBLOBStream::WriteBlock(int64_t k) {
  TVDBCompressedStreamBlockHeader& h = FBlockHeaders.Headers(k);
  h.Distance = VDB_BLOCK_HEADER_SIZE + static_cast<int64_t>(h.CompSize);
  const int64_t at = FBlockHeaders.Positions(k);
  FStream.Seek(at, soBeginning);
  const int64_t reached = FStream.GetPosition();
  if (reached != at) throw EVDBException::CreateNativeFmt(10099, SVDBCannotSetPosition, {at, reached, FStream.GetSize()});
  uint8_t raw[VDB_BLOCK_HEADER_SIZE];
  PutBlockHeader(raw, h);
  WriteStreamChecked(raw, VDB_BLOCK_HEADER_SIZE, FStream, 10100);
  WriteStreamChecked(FCompBuffer.data(), h.CompSize, FStream, 10101);
}

void TVDBCompressedBLOBStream::UpdateDescriptor() {
  FDescriptor.UncompressedSize = FSize;
  if (IsCompressed()) FDescriptor.BlockCount = FBlockHeaders.Count();
  if (!IsCompressed() || FSize == 0) {
    FCompressedSize = FSize; // a compressed value of size 0 has no blocks
    FCompressionRatio = 0;
  } else {
    FCompressionRatio = (1.0 - static_cast<double>(FCompressedSize) / static_cast<double>(FSize)) * 100;
  }
}

int64_t TVDBCompressedBLOBStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  if (!IsCompressed()) {
    if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    FStream.Seek(FStartPosition + FPosition, soBeginning);
    const int64_t got = FStream.Read(out, std::min(count, FSize - FPosition));
    FPosition = FStream.GetPosition() - FStartPosition;
    return got;
  }
  if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  int64_t delivered = 0;
  while (FPosition < FSize && delivered < count) {
    const int64_t k = FPosition / FBlockSizeB;
    const int64_t offset = FPosition - k * FBlockSizeB;
    const uint32_t u = FBlockHeaders.Headers(k).UncompSize;
    const int64_t n = std::min<int64_t>(u - offset, count - delivered);
    if (n <= 0) throw EVDBException::CreateNativeFmt(10090, u"Cannot read from stream. ReadSize = %d", {n});
    FCurrentBlock = k;
    if (k != FCachedBlock && offset == 0 && n == u) {
      ReadBlock(k, out + delivered); // the whole block: straight into the caller's buffer
    } else {
      if (k != FCachedBlock) {
        CheckBlockClaim(k);
        uint8_t* block = BlockBuffer(u);
        FCachedBlock = -1;
        ReadBlock(k, block);
        FCachedBlock = k;
      }
      std::memcpy(out + delivered, FBlockBuffer.get() + offset, static_cast<size_t>(n));
    }
    FPosition += n;
    delivered += n;
  }
  return delivered;
}

int64_t TVDBCompressedBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soCurrent) base = FPosition;
  if (origin == soEnd) base = FSize;
  // A position before the beginning means nothing in a value; it becomes 0.
  const int64_t target = std::max<int64_t>(CheckedAdd(base, offset), 0);
  if (!IsCompressed()) {
    FStream.Seek(CheckedAdd(FStartPosition, target), soBeginning);
    FPosition = FStream.GetPosition() - FStartPosition;
    return FPosition;
  }
  FPosition = target;
  return FPosition;
}

namespace {
// A change leaves the value's blocks unchecked, however it ends: a block read to be extended was checked
// under a header the change rewrites.
struct TForgetCheckedBlocks {
  int64_t& Count;
  ~TForgetCheckedBlocks() { Count = 0; }
};
} // namespace

int64_t TVDBCompressedBLOBStream::Write(const void* buffer, int64_t count) {
  TForgetCheckedBlocks forget{FCheckedBlocks};
  if (!IsCompressed()) {
    if (count <= 0) return 0;
    FStream.Seek(CheckedAdd(FStartPosition, FPosition), soBeginning);
    const int64_t written = FStream.Write(buffer, count);
    FSize = FStream.GetSize() - FStartPosition;
    FPosition = FStream.GetPosition() - FStartPosition;
    UpdateDescriptor();
    return written;
  }
  if (count <= 0 || FPosition < FSize) return 0;
  if (FPosition > FSize) {
    const int64_t target = FPosition;
    SetSize(target); // fills the gap with zero bytes and leaves the position at the new end
    if (FSize != target)
      throw EVDBException::CreateNativeFmt(10092, u"Invalid stream size = %d. Should be = %d", {FSize, target});
    if (FPosition != target)
      throw EVDBException::CreateNativeFmt(10091, SVDBCannotSetPosition, {target, FPosition, FSize});
  }
  const int64_t written = AppendCompressed(static_cast<const uint8_t*>(buffer), count);
  UpdateDescriptor();
  return written;
}

// Appends count value bytes at the end of the value (the position is the size). A failure keeps the blocks
// written so far and drops the rest from the block list: a new block that could not be written goes, and the
// last block keeps its previous header when its rewrite failed, so that the size stays the sum of the
// blocks' sizes (note 2) and no read can reach a block that is not there.
int64_t TVDBCompressedBLOBStream::AppendCompressed(const uint8_t* data, int64_t count) {
  const int64_t lastBefore = FBlockHeaders.Count() - 1;
  const TVDBCompressedStreamBlockHeader lastHeader =
      lastBefore >= 0 ? FBlockHeaders.Headers(lastBefore) : TVDBCompressedStreamBlockHeader{};
  const int64_t sizeBefore = FSize;
  try {
    return AppendBlocks(data, count);
  } catch (...) {
    FCachedBlock = -1;
    FBlockHeaders.SetSize((FSize + FBlockSizeB - 1) / FBlockSizeB);
    if (FSize == sizeBefore && lastBefore >= 0) FBlockHeaders.Headers(lastBefore) = lastHeader;
    FCompressedSize = 0;
    for (int64_t k = 0; k < FBlockHeaders.Count(); ++k) FCompressedSize += FBlockHeaders.Headers(k).CompSize;
    UpdateDescriptor();
    throw;
  }
}

int64_t TVDBCompressedBLOBStream::AppendBlocks(const uint8_t* data, int64_t count) {
  FCachedBlock = -1;
  const int64_t B = FBlockSizeB;
  int64_t written = 0;
  const int64_t f = FSize % B;
  if (FBlockHeaders.Count() > 0 && f > 0) {
    // The last block is partial: decompress it, add the new bytes behind it and compress it again in place.
    const int64_t k = FBlockHeaders.Count() - 1;
    FCurrentBlock = k;
    const int64_t take = std::min(count, B - f);
    CheckBlockClaim(k);
    uint8_t* block = BlockBuffer(static_cast<size_t>(f + take));
    ReadBlock(k, block);
    std::memcpy(block + f, data, static_cast<size_t>(take));
    CompressBlock(k, block, static_cast<uint32_t>(f + take));
    WriteBlock(k);
    written = take;
    FSize += take;
    FPosition += take;
    FDescriptor.BlockCount = FBlockHeaders.Count();
  }
  if (written < count) {
    const int64_t last = FBlockHeaders.Count() - 1;
    const int64_t at = last >= 0 ? FBlockHeaders.Positions(last) + FBlockHeaders.Headers(last).Distance : FStartPosition;
    FStream.Seek(at, soBeginning);
    const int64_t reached = FStream.GetPosition();
    if (reached != at) throw EVDBException::CreateNativeFmt(10102, SVDBCannotSetPosition, {at, reached, FStream.GetSize()});
    const int64_t remaining = count - written;
    int64_t k = FBlockHeaders.Count();
    FBlockHeaders.SetSize(CheckedAdd(k, (remaining + B - 1) / B));
    for (; written < count; ++k) {
      const int64_t n = std::min(B, count - written);
      FCurrentBlock = k;
      FBlockHeaders.Headers(k) = {};
      FBlockHeaders.Positions(k) = FStream.GetPosition();
      CompressBlock(k, data + written, static_cast<uint32_t>(n));
      WriteBlock(k);
      written += n;
      FSize += n;
      FPosition += n;
      FDescriptor.BlockCount = k + 1;
    }
  }
  return written;
}

void TVDBCompressedBLOBStream::ExtendWithZeros(int64_t newSize) {
  const int64_t extension = newSize - FSize;
  if (extension <= 0)
    throw EVDBException::CreateNativeFmt(10098, u"Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d",
                                         {newSize, FSize, extension});
  FPosition = FSize;
  // Pieces that end on block boundaries, so that no block is compressed twice; never more than 16 MiB of
  // zeros in memory at once.
  const int64_t pieceMax = std::min<int64_t>(FBlockSizeB, 16 << 20);
  std::vector<uint8_t> zeros(static_cast<size_t>(std::min(pieceMax, extension)), 0);
  while (FSize < newSize) {
    const int64_t toBoundary = FBlockSizeB - FSize % FBlockSizeB;
    const int64_t n = std::min({newSize - FSize, toBoundary, static_cast<int64_t>(zeros.size())});
    const int64_t before = FPosition;
    const int64_t w = Write(zeros.data(), n);
    if (w != n) throw EVDBException::CreateNativeFmt(10097, SVDBCannotWriteStream, {before, FSize, n, w});
  }
}

void TVDBCompressedBLOBStream::CutCompressed(int64_t newSize) {
  FCachedBlock = -1;
  const int64_t q = newSize / FBlockSizeB;
  const int64_t r = newSize % FBlockSizeB;
  const int64_t count = q + (r > 0 ? 1 : 0);
  if (r > 0) {
    const TVDBCompressedStreamBlockHeader kept = FBlockHeaders.Headers(q);
    const int64_t keptCompressedSize = FCompressedSize;
    try {
      CheckBlockClaim(q);
      uint8_t* block = BlockBuffer(FBlockHeaders.Headers(q).UncompSize);
      ReadBlock(q, block);
      CompressBlock(q, block, static_cast<uint32_t>(r));
    } catch (...) {
      // Nothing is cut yet: the value stays as it was.
      FBlockHeaders.Headers(q) = kept;
      FCompressedSize = keptCompressedSize;
      throw;
    }
  }
  FBlockHeaders.SetSize(count);
  FCompressedSize = 0;
  for (int64_t i = 0; i < count; ++i) FCompressedSize += FBlockHeaders.Headers(i).CompSize;
  // From here on the value has its new size, also when the image cannot be brought into line below: the size
  // and the block list then still agree, and only reads of block q fail (its stored bytes are the old ones).
  FSize = newSize;
  if (FPosition > FSize) FPosition = FSize;
  UpdateDescriptor();
  if (r > 0) {
    const int64_t at = FBlockHeaders.Positions(q);
    FStream.SetSize(at);
    const int64_t size = FStream.GetSize();
    if (size != at) throw EVDBException::CreateNativeFmt(10093, u"Invalid stream size = %d. Should be = %d", {size, at});
    FStream.Seek(0, soEnd);
    const int64_t reached = FStream.GetPosition();
    if (reached != at) throw EVDBException::CreateNativeFmt(10094, SVDBCannotSetPosition, {at, reached, size});
    TVDBCompressedStreamBlockHeader& h = FBlockHeaders.Headers(q);
    h.Distance = VDB_BLOCK_HEADER_SIZE + static_cast<int64_t>(h.CompSize);
    uint8_t raw[VDB_BLOCK_HEADER_SIZE];
    PutBlockHeader(raw, h);
    if (FStream.Write(raw, VDB_BLOCK_HEADER_SIZE) != VDB_BLOCK_HEADER_SIZE)
      throw EVDBException::CreateNative(10095, u"Error writing to stream");
    if (FStream.Write(FCompBuffer.data(), h.CompSize) != static_cast<int64_t>(h.CompSize))
      throw EVDBException::CreateNative(10096, u"Error writing to stream");
  }
  FDescriptor.BlockCount = count;
}

void TVDBCompressedBLOBStream::SetSize(int64_t newSize) {
  TForgetCheckedBlocks forget{FCheckedBlocks};
  newSize = std::max<int64_t>(newSize, 0);
  if (!IsCompressed()) {
    FStream.SetSize(CheckedAdd(FStartPosition, newSize));
    FSize = newSize;
  } else if (newSize > FSize) {
    ExtendWithZeros(newSize);
  } else if (newSize < FSize) {
    CutCompressed(newSize);
    FSize = newSize;
  }
  if (FPosition > FSize) FPosition = FSize;
  UpdateDescriptor();
}

} // namespace qzr
