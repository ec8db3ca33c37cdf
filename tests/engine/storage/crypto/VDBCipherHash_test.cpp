// The password hashes: published RIPEMD and MD4 values, Crypto++ as the oracle over the block-boundary
// lengths, and the frame's piecewise updates.
#include "engine/storage/crypto/VDBCipher.h"

#include "CipherReference.h"

#include <gtest/gtest.h>

#include <random>

using namespace qzr;

namespace {

// Each byte gives two digits, high nibble first, so 0xC1 becomes "c1". The digits are lower case,
// and the expected strings must be too, as they are compared as text.
std::string HexOf(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (size_t i = 0; i < n; ++i) r += {d[p[i] >> 4], d[p[i] & 15]};
  return r;
}

// One object can digest many texts in turn because StartDigest opens each run. The size is asked
// of the object, so the same helper serves the 16-byte and the 32-byte hashes.
std::string Digest(THash& h, const std::string& text) {
  h.StartDigest();
  h.UpdateDigest(text.data(), static_cast<int32_t>(text.size()));
  h.FinishDigest();
  return HexOf(h.GetDigest(), static_cast<size_t>(h.GetDigestSize()));
}

template <typename Oracle>
std::string OracleDigest(const std::string& text) {
  Oracle o;
  std::vector<uint8_t> d(o.DigestSize());
  o.CalculateDigest(d.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return HexOf(d.data(), d.size());
}

} // namespace

TEST(Hash, PublishedValues) {
  struct Row {
    THashClass cls;
    std::string text, digest;
  } rows[] = {
      {&THash_RipeMD128::ClassInfo, "", "cdf26213a150dc3ecb610f18f6b38b46"},
      {&THash_RipeMD128::ClassInfo, "abc", "c14a12199c66e4ba84636b0f69144c77"},
      {&THash_RipeMD128::ClassInfo, "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
      {&THash_RipeMD256::ClassInfo, "", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {&THash_RipeMD256::ClassInfo, "abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {&THash_MD4::ClassInfo, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {&THash_MD4::ClassInfo, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
  };
  for (const auto& r : rows) {
    auto h = r.cls->Create();
    EXPECT_EQ(Digest(*h, r.text), r.digest) << Utf16ToUtf8(r.cls->ClassName) << " \"" << r.text << "\"";
  }
}

TEST(Hash, MatchesCryptoPPAcrossBlockBoundaries) {
  std::mt19937 rng(21);
  THash_RipeMD128 r128;
  THash_RipeMD256 r256;
  THash_MD4 md4;
  // These hashes pad with one 0x80 byte and an 8-byte length up to a multiple of 64. A text of 55
  // bytes just fits one block (55 + 1 + 8 = 64), while 56 needs a second; 119 and 120 straddle the
  // next edge in the same way.
  for (size_t len : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    std::string s(len, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    EXPECT_EQ(Digest(r128, s), OracleDigest<CryptoPP::RIPEMD128>(s)) << len;
    EXPECT_EQ(Digest(r256, s), OracleDigest<CryptoPP::RIPEMD256>(s)) << len;
    EXPECT_EQ(Digest(md4, s), OracleDigest<CryptoPP::Weak::MD4>(s)) << len;
  }
}

TEST(Hash, PiecewiseUpdateEqualsOneCall) {
  std::string s(128, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 31 + 7);
  THash_RipeMD256 h;
  const std::string whole = Digest(h, s);
  h.StartDigest();
  h.UpdateDigest(s.data(), 1);
  // The 63 bytes join the one already held and complete the first block exactly.
  h.UpdateDigest(s.data() + 1, 63);
  // A length of zero or below must add nothing, neither to the data nor to the length in the
  // padding, or the digest would differ from the one-call value.
  h.UpdateDigest(s.data() + 64, 0);
  h.UpdateDigest(s.data() + 64, -5);
  // The second block arrives whole, at a point where no part block is waiting.
  h.UpdateDigest(s.data() + 64, 64);
  h.FinishDigest();
  EXPECT_EQ(HexOf(h.GetDigest(), 32), whole);
}

TEST(Hash, SizesAndDefault) {
  EXPECT_EQ(THash_RipeMD128().GetDigestSize(), 16);
  EXPECT_EQ(THash_RipeMD256().GetDigestSize(), 32);
  EXPECT_EQ(THash_MD4().GetDigestSize(), 16);
  EXPECT_EQ(DefaultHashClass(), &THash_RipeMD256::ClassInfo);
  TCipher_Square c;
  EXPECT_EQ(c.GetHashClass(), DefaultHashClass());
  c.SetHashClass(&THash_RipeMD128::ClassInfo);
  EXPECT_EQ(c.GetHashObject().GetDigestSize(), 16);
  // Null brings the default hash back, so the digest size goes from 16 to 32 again.
  c.SetHashClass(nullptr);
  EXPECT_EQ(c.GetHashObject().GetDigestSize(), 32);
}

TEST(Hash, FeedActionDigestsAStream) {
  THash_RipeMD128 h;
  std::string s = "abc";
  std::vector<uint8_t> b(s.begin(), s.end());
  // No StartDigest or FinishDigest is called here: the feed action has to do both for GetDigest to
  // give the published "abc" value. The buffer is input alone and must come out unchanged.
  h.ProcessBuffer(b.data(), 3, paFeedHash);
  EXPECT_EQ(HexOf(h.GetDigest(), 16), "c14a12199c66e4ba84636b0f69144c77");
  EXPECT_EQ(std::string(b.begin(), b.end()), "abc");
}
