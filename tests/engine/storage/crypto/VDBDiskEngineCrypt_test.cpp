// Page encryption: every algorithm byte against the test-only chaining over Crypto++'s block functions
// (and the reference transforms for the engine's departures), pinned known answers, the bad inputs, and
// a round-trip property over random passwords, lengths and algorithms.
#include "engine/storage/crypto/VDBDiskEngineCrypt.h"

#include "CipherReference.h"

#include <gtest/gtest.h>

#include <random>

using namespace qzr;
using cipherref::Bytes;

namespace {

// 4056 bytes divide evenly into blocks of 8 (507) and 24 (169), but blocks of 16 leave a tail of 8
// after 253 of them.
constexpr int32_t kPageData = 4096 - 40; // the data area of a 4 KiB page

// The cast keeps the low eight bits, so with seed 0 position 20 gives 265 - 256 = 9. As 13 is odd,
// the values repeat after 256 bytes and not sooner.
Bytes Pattern(size_t n, int seed = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 5 + seed);
  return b;
}

std::string HexOf(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (uint8_t x : b) r += {d[x >> 4], d[x & 15]};
  return r;
}

// The cast checks no range, which lets BadInputs pass 8 and 255.
TVDBCryptoAlgorithm Alg(int a) { return static_cast<TVDBCryptoAlgorithm>(a); }

} // namespace

TEST(PageEncryption, EveryAlgorithmMatchesTheReferenceAndRoundTrips) {
  const std::string password = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  for (int a = 0; a < 8; ++a) {
    // The short lengths sit on and just below multiples of 8, 16 and 24, so that whole blocks and
    // partial tails are both exercised.
    for (int32_t len : {1, 7, 8, 15, 16, 23, 24, 256, kPageData}) {
      const Bytes plain = Pattern(static_cast<size_t>(len), a);
      Bytes mine = plain, ref = plain;
      ASSERT_TRUE(EncryptBuffer(Alg(a), mine.data(), len, password));
      cipherref::PageEncrypt(a, password, ref.data(), ref.size());
      // Comparing the enciphered bytes comes before deciphering: a round trip alone would also
      // pass if both directions shared the same mistake.
      ASSERT_EQ(mine, ref) << "algorithm " << a << " length " << len;
      ASSERT_TRUE(DecryptBuffer(Alg(a), mine.data(), len, password));
      ASSERT_EQ(mine, plain) << "algorithm " << a << " length " << len;
    }
  }
}

// Pinned once from the reference above: 40 bytes (a tail for every block size but 8), password "QZR".
TEST(PageEncryption, KnownAnswers) {
  // The index is the algorithm number, and 80 hex digits stand for 40 bytes. Fixed answers catch a
  // change that alters the engine and the reference alike, which comparing the two cannot.
  const char* expected[8] = {
      "4ade9c7b303abbf229aa4f326aa822296faa90d683160bdcb71264e565999290eea51c4c575a0a5c",
      "64a44f3f08129c765da0077becd4beb68d6ff7d9e18f0a1cfbc93eaeb37a09882fdd2a26c5ee6f26",
      "868f055a7092579f15cc001e93859b62ae2c3e9d307e266932d46b4cdf76f5ac238178a3a062c439",
      "c3749f082f87ff443b4d892fa64132b455a8077a203b093f874a191e00ada5a7ae51e3f615145753",
      "d2fbb35cc15505eb2f436240038a7496d613e08d18108d11d123305f2e1b097d58a2b98148775e3a",
      "d9a74f9ba5be42318284c073c37bb4630786a8a59edb046027328ab78efc020746a63c13222de939",
      "5b2bb911596dfe99ac051f537f3f50245088681976fbb2bf049b61eee29c8ccf9fc162fd286b99cd",
      "a212236a850b402d0195c8a08289d5648a428f7e8d44f296ea3e9f277bbef8081f09961204aaa4ca",
  };
  for (int a = 0; a < 8; ++a) {
    Bytes b = Pattern(40);
    ASSERT_TRUE(EncryptBuffer(Alg(a), b.data(), 40, "QZR"));
    EXPECT_EQ(HexOf(b), expected[a]) << "algorithm " << a;
  }
}

TEST(PageEncryption, EmptyPasswordHashesZeroBytes) {
  for (int a = 0; a < 8; ++a) {
    // 48 is a multiple of 8, 16 and 24, so no tail is involved here.
    Bytes mine = Pattern(48), ref = mine;
    ASSERT_TRUE(EncryptBuffer(Alg(a), mine.data(), 48, ""));
    cipherref::PageEncrypt(a, "", ref.data(), ref.size());
    EXPECT_EQ(mine, ref) << a;
  }
}

TEST(PageEncryption, FeedbackMakesEqualBlocksDifferButCallsRepeat) {
  for (int a = 0; a < 8; ++a) {
    Bytes b(96, 0x41), c = b;
    ASSERT_TRUE(EncryptBuffer(Alg(a), b.data(), 96, "pw"));
    ASSERT_TRUE(EncryptBuffer(Alg(a), c.data(), 96, "pw"));
    EXPECT_EQ(b, c) << a;
    // Offsets 0 and 48 both fall on block boundaries for sizes 8, 16 and 24. Without feedback the
    // equal plaintext there would encipher to equal bytes.
    EXPECT_FALSE(std::equal(b.begin(), b.begin() + 24, b.begin() + 48)) << a;
  }
}

TEST(PageEncryption, BadInputs) {
  // Zero length wins over a null buffer: null with length 0 succeeds, null with length 16 fails.
  // An unknown algorithm also reports success but leaves the bytes as they were, so a true result
  // does not prove that anything was enciphered.
  struct Row {
    const char* what;
    int algorithm;
    int32_t length;
    bool nullBuffer;
    bool result;
    bool unchanged;
  } rows[] = {
      {"length 0", 0, 0, false, true, true},
      {"algorithm 8", 8, 32, false, true, true},
      {"algorithm 255", 255, 32, false, true, true},
      {"negative length", 4, -1, false, false, true},
      {"null buffer", 2, 16, true, false, true},
      {"null buffer, length 0", 2, 0, true, true, true},
  };
  for (const auto& r : rows) {
    // Guard bytes on both sides catch any write outside the buffer.
    Bytes area(64 + 32, 0xEE);
    const Bytes before = area;
    // For length 32 the buffer is bytes 32 to 63 of the 96, with 32 guard bytes before and after
    // it.
    uint8_t* buffer = r.nullBuffer ? nullptr : area.data() + 32;
    EXPECT_EQ(EncryptBuffer(Alg(r.algorithm), buffer, r.length, "pw"), r.result) << r.what;
    EXPECT_EQ(DecryptBuffer(Alg(r.algorithm), buffer, r.length, "pw"), r.result) << r.what;
    if (r.unchanged) {
      EXPECT_EQ(area, before) << r.what;
    }
  }
}

TEST(PageEncryption, NoWriteOutsideTheBuffer) {
  for (int a = 0; a < 8; ++a)
    for (int32_t len : {1, 5, 17, 25, 33}) {
      Bytes area(static_cast<size_t>(len) + 64, 0xC3);
      ASSERT_TRUE(EncryptBuffer(Alg(a), area.data() + 32, len, "pw"));
      for (size_t i = 0; i < 32; ++i) {
        ASSERT_EQ(area[i], 0xC3);
        // Counts back from the end: i = 31 reaches index len + 32, the first byte after the
        // buffer.
        ASSERT_EQ(area[area.size() - 1 - i], 0xC3);
      }
    }
}

TEST(PageEncryption, ContextGivesTheSameBytesAndFollowsThePassword) {
  TVDBPageCrypt ctx("first");
  for (int a = 0; a < 8; ++a) {
    // 100 bytes leave a tail of 4 for block sizes 8, 16 and 24.
    Bytes x = Pattern(100, a), y = x;
    ASSERT_TRUE(ctx.Encrypt(Alg(a), x.data(), 100));
    ASSERT_TRUE(EncryptBuffer(Alg(a), y.data(), 100, "first"));
    EXPECT_EQ(x, y);
  }
  // The context has already worked with "first" for all eight algorithms, so a key kept from then
  // would show up in the comparison below.
  ctx.SetPassword("second");
  Bytes x = Pattern(100), y = x;
  ASSERT_TRUE(ctx.Encrypt(caBlowfish, x.data(), 100));
  ASSERT_TRUE(EncryptBuffer(caBlowfish, y.data(), 100, "second"));
  EXPECT_EQ(x, y);
  EXPECT_EQ(ctx.GetPassword(), "second");
}

TEST(PageEncryption, DecipheringIntoAnotherBufferGivesTheBytesOfDecipheringInPlace) {
  TVDBPageCrypt ctx("pw");
  // A page's data area and lengths around the widest run of blocks deciphered together, with a tail.
  for (int a = 0; a < 9; ++a)
    for (int32_t len : {1, 16, 127, 128, 129, 255, kPageData}) {
      SCOPED_TRACE(testing::Message() << "algorithm " << a << " length " << len);
      const auto alg = static_cast<TVDBCryptoAlgorithm>(a); // 8 is past the table: the bytes stay
      Bytes enciphered = Pattern(static_cast<size_t>(len), a);
      ASSERT_TRUE(ctx.Encrypt(alg, enciphered.data(), len));
      // Deciphers a copy, because the enciphered bytes are needed again as the source of the
      // second call.
      Bytes inPlace = enciphered;
      ASSERT_TRUE(ctx.Decrypt(alg, inPlace.data(), len));
      EXPECT_EQ(inPlace, Pattern(static_cast<size_t>(len), a));
      Bytes into(static_cast<size_t>(len) + 2, 0xC3);
      // The destination starts out as 0xC3, so for algorithm 8 the call must still copy the source
      // across; leaving the destination alone would fail.
      ASSERT_TRUE(ctx.Decrypt(alg, enciphered.data(), into.data() + 1, len));
      EXPECT_EQ(Bytes(into.begin() + 1, into.end() - 1), inPlace);
      EXPECT_EQ(into.front(), 0xC3);
      EXPECT_EQ(into.back(), 0xC3);
    }
}

TEST(PageEncryption, RoundTripProperty) {
  // A fixed seed repeats the same 300 cases on each run, so a failure can be reproduced.
  std::mt19937 rng(31);
  TVDBPageCrypt ctx;
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 0 to 19 and the bytes are arbitrary, zeros included, so a password cut at
    // its first zero byte could be noticed.
    std::string password(rng() % 20, '\0');
    for (auto& c : password) c = static_cast<char>(rng());
    const auto a = Alg(static_cast<int>(rng() % 8));
    // Lengths run from 0 to 599; at 0 the vector's data pointer may be null, and both calls must
    // still return true.
    const auto len = static_cast<int32_t>(rng() % 600);
    Bytes plain(static_cast<size_t>(len));
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    Bytes x = plain;
    ctx.SetPassword(password);
    ASSERT_TRUE(ctx.Encrypt(a, x.data(), len));
    // The reused context enciphers and the free function deciphers from the password alone, so key
    // state left over from an earlier pass would break the round trip.
    ASSERT_TRUE(DecryptBuffer(a, x.data(), len, password));
    ASSERT_EQ(x, plain) << "algorithm " << int(a) << " length " << len;
  }
}

TEST(PageEncryption, AlgorithmNames) {
  // The enumerator is the index, so the name table must keep the order of the enumeration.
  EXPECT_STREQ(CryptoAlgorithmNames[caRijndael_128], "Rijndael_128");
  EXPECT_STREQ(CryptoAlgorithmNames[caDES_Triple], "DES_Triple");
  EXPECT_STREQ(CryptoAlgorithmNames[caSquare], "Square");
}
