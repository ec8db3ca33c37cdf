// The hash components and the password digest.
#include "app/ShaHash.h"

#include "engine/storage/crypto/VDBCryptUtil.h"

#include <algorithm>
#include <cstring>

namespace qzr {

namespace {

// The hash words before the first block of a message; Sha512Init copies them into FCurrentHash.
constexpr std::array<uint64_t, 8> Sha512InitialHash = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// One constant for each of the 80 rounds in Compress, used in this order.
constexpr uint64_t Sha512RoundConstants[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// n must lie in 1..63: for 0 the left shift would be by 64, which is undefined for a 64-bit value.
inline uint64_t Ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Built by shifts, so the result depends neither on the machine's byte order nor on the alignment
// of p.
inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Fills from the last byte backwards, as the low byte of v comes off first: 896 (0x380) ends in
// 0x03, 0x80.
inline void StoreBE64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// The self-test's known answers: SHA-512 of "abc" as UTF-16LE, and of the 112-byte message that FIPS 180
// uses for two blocks.
constexpr char16_t SelfTestText[] = u"abc";
// Taken over the six bytes 61 00 62 00 63 00, so it also proves the byte order HashUpdateUnicode
// produces; the digest of the 8-bit "abc" is a different one.
constexpr uint8_t SelfTestTextDigest[64] = {
    0xad, 0xd8, 0xb8, 0x15, 0x4d, 0xf7, 0xa7, 0x34, 0xd2, 0x94, 0x7a, 0x98, 0x1f, 0x4e, 0x61, 0xc5,
    0x36, 0x67, 0x10, 0xd6, 0x10, 0x04, 0x0e, 0x5b, 0x54, 0x89, 0x4d, 0x10, 0x06, 0xe8, 0x92, 0x83,
    0xcb, 0xa0, 0x82, 0x28, 0x7e, 0xd5, 0xdd, 0x4c, 0x25, 0xcd, 0xaa, 0x5a, 0xf5, 0x6d, 0x24, 0xab,
    0x9f, 0xbe, 0xdc, 0x56, 0x89, 0x71, 0x30, 0xb0, 0xb5, 0xf3, 0xe5, 0x0c, 0x7f, 0x9e, 0xe6, 0xdf};
// At 112 bytes the message leaves no room for the length in its own block, so it exercises the
// extra compression in Sha512Final.
constexpr char SelfTestTwoBlocks[] = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                                     "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
constexpr uint8_t SelfTestTwoBlocksDigest[64] = {
    0x8e, 0x95, 0x9b, 0x75, 0xda, 0xe3, 0x13, 0xda, 0x8c, 0xf4, 0xf7, 0x28, 0x14, 0xfc, 0x14, 0x3f,
    0x8f, 0x77, 0x79, 0xc6, 0xeb, 0x9f, 0x7f, 0xa1, 0x72, 0x99, 0xae, 0xad, 0xb6, 0x88, 0x90, 0x18,
    0x50, 0x1d, 0x28, 0x9e, 0x49, 0x00, 0xf7, 0xe4, 0x33, 0x1b, 0x99, 0xde, 0xc4, 0xb5, 0x43, 0x3a,
    0xc7, 0xd3, 0x29, 0xee, 0xb6, 0xdd, 0x26, 0x54, 0x5e, 0x96, 0xe5, 0x5b, 0x87, 0x4b, 0xe9, 0x09};

// The description is built on the first call and then shared; the derived class's description
// takes it as its parent.
const TClassInfo& BaseClassInfo() {
  static const TClassInfo info =
      TClassBuilder<TShaHashBase>("TShaHashBase", &TComponent::StaticClassInfo())
          .Integer("Id", &TShaHashBase::Id, &TShaHashBase::SetId)
          .String("Algorithm", &TShaHashBase::Algorithm, &TShaHashBase::SetAlgorithm)
          .Integer("HashSize", &TShaHashBase::HashSize, &TShaHashBase::SetHashSize)
          .Build();
  return info;
}

} // namespace

// ----- TShaHashBase ----------------------------------------------------------------------------------------

const TClassInfo& TShaHashBase::StaticClassInfo() { return BaseClassInfo(); }
const TClassInfo& TShaHashBase::GetClassInfo() const { return StaticClassInfo(); }

void TShaHashBase::HashUpdateAnsi(const AnsiString& S) { HashUpdateBase(S.data(), S.size()); }

void TShaHashBase::HashUpdateUnicode(const UnicodeString& S) {
  // Byte order is fixed by the digest, not by the machine: the units go through a little-endian copy.
  uint8_t bytes[256];
  // Works through 128 units at a time: a text of 300 units goes on as pieces of 256, 256 and 88
  // bytes. Piece boundaries do not affect the digest, as the block buffer joins them.
  size_t i = 0;
  while (i < S.size()) {
    const size_t n = std::min(S.size() - i, sizeof bytes / 2);
    for (size_t k = 0; k < n; ++k) {
      bytes[2 * k] = static_cast<uint8_t>(S[i + k]);
      bytes[2 * k + 1] = static_cast<uint8_t>(S[i + k] >> 8);
    }
    HashUpdateBase(bytes, 2 * n);
    i += n;
  }
  // The copy holds plain message text, possibly a password, and would otherwise stay on the stack.
  SecureFill(bytes, sizeof bytes, 0);
}

// ----- TShaHashSha512Base ----------------------------------------------------------------------------------

TShaHashSha512Base::~TShaHashSha512Base() {
  // An uninitialised component already holds only zeros, so there is nothing to wipe.
  if (FInitialized) Sha512Wipe();
}

const TClassInfo& TShaHashSha512Base::StaticClassInfo() {
  static const TClassInfo info = TClassBuilder<TShaHashSha512Base>("TShaHashSha512Base", &BaseClassInfo()).Build();
  return info;
}
const TClassInfo& TShaHashSha512Base::GetClassInfo() const { return StaticClassInfo(); }

void TShaHashSha512Base::Sha512Wipe() {
  FLenHi = FLenLo = 0;
  FIndex = 0;
  SecureFill(FBuffer.data(), FBuffer.size(), 0);
  // sizeof gives the 64 bytes needed here; size() would give 8, the number of words, and leave
  // most of the state in place.
  SecureFill(FCurrentHash.data(), sizeof FCurrentHash, 0);
  FInitialized = false;
}

void TShaHashSha512Base::Sha512Update(const void* Buffer, size_t Count) {
  if (!FInitialized) throw EShaHashError(SHashNotInitialized);
  // Returning here means a null Buffer with a zero Count is never touched.
  if (Count == 0) return;
  // Count * 8 may need more than the low half: the bits shifted out go to the high half with the carry.
  const uint64_t addLo = static_cast<uint64_t>(Count) << 3;
  const uint64_t addHi = static_cast<uint64_t>(Count) >> 61;
  const uint64_t lo = FLenLo + addLo;
  // Unsigned addition wraps, so a sum below the old value means a carry. With FLenLo at 2^64 - 8,
  // two more bytes add 16 bits: lo becomes 8 and FLenHi rises by 1.
  FLenHi += addHi + (lo < FLenLo ? 1 : 0);
  FLenLo = lo;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  // Fills the block and compresses whenever it is full. With 100 bytes waiting and 200 arriving,
  // the steps take 28, 128 and 44 bytes, with a compression after each of the first two. FIndex is
  // therefore below BlockSize on leaving, which Sha512Final needs for its padding byte.
  while (Count > 0) {
    const size_t n = std::min(Count, BlockSize - FIndex);
    std::memcpy(FBuffer.data() + FIndex, p, n);
    FIndex += static_cast<uint32_t>(n);
    p += n;
    Count -= n;
    if (FIndex == BlockSize) Compress();
  }
}

void TShaHashSha512Base::Compress() {
  uint64_t w[80];
  // The block supplies the first 16 schedule words, read high byte first; the other 64 are each
  // mixed from four earlier words, so they must be computed in ascending order.
  for (int t = 0; t < 16; ++t) w[t] = LoadBE64(FBuffer.data() + 8 * t);
  for (int t = 16; t < 80; ++t) {
    const uint64_t s0 = Ror64(w[t - 15], 1) ^ Ror64(w[t - 15], 8) ^ (w[t - 15] >> 7);
    const uint64_t s1 = Ror64(w[t - 2], 19) ^ Ror64(w[t - 2], 61) ^ (w[t - 2] >> 6);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint64_t a = FCurrentHash[0], b = FCurrentHash[1], c = FCurrentHash[2], d = FCurrentHash[3];
  uint64_t e = FCurrentHash[4], f = FCurrentHash[5], g = FCurrentHash[6], h = FCurrentHash[7];
  for (int t = 0; t < 80; ++t) {
    const uint64_t S1 = Ror64(e, 14) ^ Ror64(e, 18) ^ Ror64(e, 41);
    const uint64_t ch = (e & f) ^ (~e & g);
    const uint64_t t1 = h + S1 + ch + Sha512RoundConstants[t] + w[t];
    const uint64_t S0 = Ror64(a, 28) ^ Ror64(a, 34) ^ Ror64(a, 39);
    const uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
    const uint64_t t2 = S0 + maj;
    // The order matters: each variable passes its old value on before it is overwritten. Moving
    // from a towards h instead would spread one value through them all.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const uint64_t worked[8] = {a, b, c, d, e, f, g, h};
  // The result is added to the previous hash words, modulo 2^64, not stored over them; this chains
  // each block to those before it.
  for (size_t i = 0; i < FCurrentHash.size(); ++i) FCurrentHash[i] += worked[i];
  FIndex = 0;
  SecureFill(FBuffer.data(), FBuffer.size(), 0);
  // The first 16 words are the message block itself, so the schedule is as sensitive as the
  // buffer.
  SecureFill(w, sizeof w, 0);
}

// ----- TShaHashSha512 ----------------------------------------------------------------------------------------

const TClassInfo& TShaHashSha512::StaticClassInfo() {
  static const TClassInfo info =
      TClassBuilder<TShaHashSha512>("TShaHashSha512", &TShaHashSha512Base::StaticClassInfo()).Build();
  return info;
}
const TClassInfo& TShaHashSha512::GetClassInfo() const { return StaticClassInfo(); }

void TShaHashSha512::Sha512Init() {
  // Starting again in the middle of a message discards what was fed so far, including its length.
  Sha512Wipe();
  FCurrentHash = Sha512InitialHash;
  FInitialized = true;
}

void TShaHashSha512::Sha512Final(std::span<uint8_t> Digest) {
  // Both checks come before any change to the state, so after a Digest that is too short the
  // caller can call again with a larger one.
  if (!FInitialized) throw EShaHashError(SHashNotInitialized);
  if (Digest.size() < DigestSize) throw EInvalidArgument(u"The digest needs 64 bytes");
  // The buffer past FIndex is zero (invariant 3), so the padding needs only the 0x80 and the length.
  FBuffer[FIndex] = 0x80;
  // The length takes bytes 112 to 127. With FIndex 111 the 0x80 lands just before it and one block
  // is enough; with 112 it lies where the length belongs, so this block is compressed first and
  // the length goes into a second one that is otherwise zero.
  if (FIndex >= BlockSize - 16) Compress();
  // High half first, making one 128-bit big-endian number. FLenHi and FLenLo count message bits
  // only, as the padding is written directly into the buffer and not through Sha512Update.
  StoreBE64(FBuffer.data() + 112, FLenHi);
  StoreBE64(FBuffer.data() + 120, FLenLo);
  Compress();
  for (size_t i = 0; i < FCurrentHash.size(); ++i) StoreBE64(Digest.data() + 8 * i, FCurrentHash[i]);
  Sha512Wipe();
}

bool TShaHashSha512::Sha512SelfTest() {
  TSha512Digest digest{};
  TShaHashSha512 hash;
  hash.Sha512Init();
  hash.HashUpdateUnicode(SelfTestText);
  hash.Sha512Final(digest);
  const bool textOk = std::equal(digest.begin(), digest.end(), SelfTestTextDigest);
  // The same component is used again, so the second answer also shows that a final followed by an
  // init starts afresh.
  hash.Sha512Init();
  hash.HashUpdateAnsi(SelfTestTwoBlocks);
  hash.Sha512Final(digest);
  const bool blocksOk = std::equal(digest.begin(), digest.end(), SelfTestTwoBlocksDigest);
  return textOk && blocksOk;
}

// ----- PasswordHash ----------------------------------------------------------------------------------------

UnicodeString PasswordHash(const UnicodeString& Text) {
  // An empty text stays empty instead of becoming the digest of a zero-length message, so no
  // password remains distinguishable from a typed one.
  if (Text.empty()) return {};
  TShaHashSha512::TSha512Digest digest{};
  {
    TShaHashSha512 hash;
    hash.Sha512Init();
    hash.HashUpdateUnicode(Text);
    hash.Sha512Final(digest);
  }
  static constexpr char16_t HexDigits[] = u"0123456789ABCDEF";
  UnicodeString result;
  result.reserve(2 * digest.size());
  for (uint8_t b : digest) {
    // High half first, keeping leading zeros: 0xAD gives "AD" and 0x05 gives "05", so 64 bytes
    // make exactly 128 digits.
    result.push_back(HexDigits[b >> 4]);
    result.push_back(HexDigits[b & 0x0F]);
  }
  // The digest is what opens the file, so the local copy is cleared; the returned string is the
  // caller's to look after.
  SecureFill(digest.data(), digest.size(), 0);
  return result;
}

} // namespace qzr
