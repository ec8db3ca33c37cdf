// The hash components and the password digest against the published SHA-512 vectors, Crypto++ and
// Python's hashlib, and the state rules of a hash component.
#include "app/ShaHash.h"
#include "tests/support/TestSupport.h"

#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qzr {
namespace {

using Bytes = std::vector<uint8_t>;

// The high half of each byte comes first, so 0x0F gives "0f", and each byte gives two digits. The
// digits are lower case, as in the published vectors.
std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string OracleSha512(const Bytes& data) {
  uint8_t digest[CryptoPP::SHA512::DIGESTSIZE];
  CryptoPP::SHA512().CalculateDigest(digest, data.data(), data.size());
  return Hex(digest, sizeof digest);
}

// Builds the bytes without relying on the machine's byte order: U+20AC gives AC 20. Surrogates are
// written as they stand, so a lone one is no error.
Bytes Utf16LE(const UnicodeString& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// Hashes data with updates of the given sizes in turn (the last size repeats until the data is used up).
std::string OurSha512(const Bytes& data, const std::vector<size_t>& chunks = {1 << 20}) {
  TShaHashSha512 hash;
  hash.Sha512Init();
  size_t pos = 0, k = 0;
  // With empty data no update is made at all, and the final follows the init directly.
  while (pos < data.size()) {
    // k moves on through the sizes and stays at the last one; the rest of the data caps each
    // piece. 112 bytes with sizes 1, 7, 127, 3 are fed as 1, 7 and 104.
    size_t n = std::min(chunks[std::min(k++, chunks.size() - 1)], data.size() - pos);
    hash.Sha512Update(data.data() + pos, n);
    pos += n;
  }
  TShaHashSha512::TSha512Digest digest{};
  hash.Sha512Final(digest);
  return Hex(digest.data(), digest.size());
}

TEST(ShaHashSha512, PublishedVectors) {
  const std::string twoBlocks = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                                "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  // The long message has 112 bytes, too many to share a 128-byte block with the padding byte and
  // the 16-byte length, so it takes two blocks. Messages that appear twice are fed in different
  // pieces and must give the same digest.
  const struct {
    std::string Message;
    std::vector<size_t> Chunks;
    const char* Digest;
  } cases[] = {
      {"abc", {3},
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"", {1},
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {twoBlocks, {112},
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
       "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {twoBlocks, {1, 7, 127, 3},
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
       "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {std::string(1000000, 'a'), {1000},
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
       "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
      {std::string(1000000, 'a'), {1000000},
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
       "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const auto& c : cases) {
    Bytes data(c.Message.begin(), c.Message.end());
    EXPECT_EQ(OurSha512(data, c.Chunks), c.Digest) << c.Message.size() << " bytes";
  }
}

// Every length around the block and padding boundaries (111 bytes leave room for the length, 112 do not),
// each hashed whole and in uneven pieces, against Crypto++.
TEST(ShaHashSha512, AgreesWithCryptoppAcrossBlockBoundaries) {
  // The seed is fixed and the standard defines this generator's output, so a length that fails
  // does so again with the same bytes.
  std::mt19937 random(20261212);
  for (size_t length = 0; length <= 400; ++length) {
    Bytes data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    const std::string expected = OracleSha512(data);
    EXPECT_EQ(OurSha512(data), expected) << length;
    // The first three pieces make 117 bytes and the next would reach 134, so from there the block
    // end at 128 falls inside an update.
    EXPECT_EQ(OurSha512(data, {5, 111, 1, 17}), expected) << length;
  }
}

TEST(ShaHashSha512, UpdateOfNothingChangesNothing) {
  TShaHashSha512 hash;
  hash.Sha512Init();
  // A null pointer is allowed as long as the length is 0. The digest at the end must be that of
  // "abc" alone.
  hash.Sha512Update(nullptr, 0);
  hash.HashUpdateAnsi("");
  hash.HashUpdateUnicode(u"");
  hash.HashUpdateAnsi("abc");
  TShaHashSha512::TSha512Digest digest{};
  hash.Sha512Final(digest);
  EXPECT_EQ(Hex(digest.data(), 64), OracleSha512({'a', 'b', 'c'}));
}

TEST(ShaHashSha512, UnicodeUpdateTakesTheCodeUnitsLowByteFirst) {
  // A lone surrogate is a code unit like any other: it is hashed as stored.
  for (const UnicodeString& text : {UnicodeString(u"Ab"), UnicodeString(u"\u20AC\U0001F600"),
                                    UnicodeString(u"x\xD800y"), UnicodeString(300, u'\u0101')}) {
    TShaHashSha512 hash;
    hash.Sha512Init();
    hash.HashUpdateUnicode(text);
    TShaHashSha512::TSha512Digest digest{};
    hash.Sha512Final(digest);
    // The 300 units make 600 bytes, so that text also runs through four full blocks with 88 bytes
    // left over.
    EXPECT_EQ(Hex(digest.data(), 64), OracleSha512(Utf16LE(text))) << text.size();
  }
}

TEST(ShaHashComponents, WhatEachAlgorithmSaysOfItself) {
  // Both components are used through the base class, so the answers show what the overrides say.
  // The base itself has no algorithm and answers -1, an empty name and a failed self-test.
  const struct {
    std::unique_ptr<TShaHashBase> Hash;
    const char* ClassName;
    int32_t Id;
    UnicodeString Algorithm;
    int32_t Size;
    bool SelfTest;
  } cases[] = {
      {std::make_unique<TShaHashBase>(), "TShaHashBase", -1, u"", -1, false},
      {std::make_unique<TShaHashSha512>(), "TShaHashSha512", 30, u"SHA512", 512, true},
  };
  for (const auto& c : cases) {
    // c is const, but the constness of a unique_ptr does not reach the object it points to, so the
    // setters can be called.
    TShaHashBase& h = *c.Hash;
    EXPECT_EQ(h.ClassName(), c.ClassName);
    EXPECT_EQ(h.Id(), c.Id);
    EXPECT_EQ(h.Algorithm(), c.Algorithm);
    EXPECT_EQ(h.HashSize(), c.Size);
    EXPECT_EQ(h.HashSelfTestBase(), c.SelfTest);
    // The published properties read the algorithm and ignore writes, through the class table as well.
    h.SetId(7);
    h.SetAlgorithm(u"MD5");
    h.SetHashSize(128);
    EXPECT_EQ(h.Id(), c.Id);
    const TClassInfo& info = h.GetClassInfo();
    const TPropInfo* id = info.FindProp("Id");
    const TPropInfo* algorithm = info.FindProp("Algorithm");
    const TPropInfo* size = info.FindProp("HashSize");
    // The pointers are used right below, so a missing property has to end the test here.
    ASSERT_TRUE(id && algorithm && size) << c.ClassName;
    id->SetOrd(h, 99);
    algorithm->SetStr(h, u"MD5");
    size->SetOrd(h, 1);
    // The values written differ from the true ones, so a setter that stored its argument would
    // show here, whether it was called directly or through the class table.
    EXPECT_EQ(id->GetOrd(h), c.Id);
    EXPECT_EQ(algorithm->GetStr(h), c.Algorithm);
    EXPECT_EQ(size->GetOrd(h), c.Size);
    // The base hashes nothing and never fails.
    h.HashInitBase();
    h.HashUpdateAnsi("abc");
  }
}

TEST(ShaHashSha512, SelfTestLeavesAHashInProgressAlone) {
  TShaHashSha512 hash;
  hash.Sha512Init();
  hash.HashUpdateAnsi("ab");
  // "ab" is already in the hash at this point. A self-test that worked on this object's own state
  // would spoil it, and adding "c" would no longer give the digest of "abc".
  EXPECT_TRUE(hash.HashSelfTestBase());
  EXPECT_TRUE(hash.Initialized());
  hash.HashUpdateAnsi("c");
  TShaHashSha512::TSha512Digest digest{};
  hash.HashFinalBase(digest);
  EXPECT_EQ(Hex(digest.data(), 64), OracleSha512({'a', 'b', 'c'}));
}

// Sees the state that the algorithm keeps to itself.
class TProbe : public TShaHashSha512 {
public:
  // Checks everything that could tell about the input: both halves of the length, the fill index,
  // the running hash and the buffer.
  bool StateIsZero() const {
    bool zero = FLenHi == 0 && FLenLo == 0 && FIndex == 0;
    for (uint64_t w : FCurrentHash) zero = zero && w == 0;
    for (uint8_t b : FBuffer) zero = zero && b == 0;
    return zero;
  }
  bool CompressedPartIsZero() const {
    // The bytes before FIndex are input still waiting for a full block, so only the rest has to be
    // zero.
    for (size_t i = FIndex; i < FBuffer.size(); ++i)
      if (FBuffer[i] != 0) return false;
    return true;
  }
  uint32_t Index() const { return FIndex; }
  uint64_t LenLo() const { return FLenLo; }
};

TEST(ShaHashSha512, StateRules) {
  // True only for an EShaHashError with exactly this message. A call that goes through gives
  // false, and an exception of another type leaves the lambda and fails the test.
  auto refused = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const EShaHashError& e) {
      return e.Message() == u"Hash not initialized";
    }
    return false;
  };
  TProbe hash;
  TShaHashSha512::TSha512Digest digest{};
  EXPECT_FALSE(hash.Initialized());
  EXPECT_TRUE(refused([&] { hash.HashUpdateAnsi("x"); })) << "update before init";
  EXPECT_TRUE(refused([&] { hash.Sha512Final(digest); })) << "final before init";
  EXPECT_TRUE(hash.StateIsZero());

  hash.Sha512Init();
  EXPECT_TRUE(hash.Initialized());
  hash.HashUpdateAnsi(std::string(130, 'q'));
  // 130 bytes fill one block of 128, which is compressed, and leave 2 waiting. The length is kept
  // in bits and counts all 130.
  EXPECT_EQ(hash.Index(), 2u);
  EXPECT_EQ(hash.LenLo(), 130u * 8);
  EXPECT_TRUE(hash.CompressedPartIsZero()) << "the compressed block is cleared";
  // A digest needs 64 bytes. The short span is refused before the state is touched, so the same
  // hash can still be finished below.
  EXPECT_THROW(hash.Sha512Final(std::span<uint8_t>(digest.data(), 63)), EInvalidArgument);
  EXPECT_TRUE(hash.Initialized()) << "a refused final keeps the hash going";
  hash.Sha512Final(digest);
  EXPECT_FALSE(hash.Initialized());
  EXPECT_TRUE(hash.StateIsZero()) << "final wipes";
  EXPECT_TRUE(refused([&] { hash.HashUpdateAnsi("x"); })) << "update after final";
  EXPECT_TRUE(refused([&] { hash.Sha512Final(digest); })) << "final after final";

  hash.Sha512Init();
  hash.HashUpdateAnsi("secret");
  // A wipe ends the hash as a final does, but gives no digest; a new init is needed before the
  // next update.
  hash.Sha512Wipe();
  EXPECT_FALSE(hash.Initialized());
  EXPECT_TRUE(hash.StateIsZero()) << "wipe";
  EXPECT_TRUE(refused([&] { hash.HashUpdateAnsi("x"); })) << "update after wipe";

  // A new init starts afresh, whatever went before.
  hash.Sha512Init();
  hash.HashUpdateAnsi("junk");
  // This init comes without a final or a wipe before it, and has to drop "junk" by itself.
  hash.Sha512Init();
  hash.HashUpdateAnsi("abc");
  hash.Sha512Final(digest);
  EXPECT_EQ(Hex(digest.data(), 64), OracleSha512({'a', 'b', 'c'}));
}

UnicodeString Repeat(const UnicodeString& s, int n) {
  UnicodeString r;
  while (n-- > 0) r += s;
  return r;
}

// Texts given to Python as UTF-8, which it turns into UTF-16LE itself.
const std::vector<UnicodeString>& PasswordTexts() {
  // The list is built once, on the first call, and returned by reference, so the loops that write
  // the script and read its output see the same texts in the same order.
  static const std::vector<UnicodeString> texts = {
      u"a",
      u"secret",
      u"   ",                           // blanks are hashed unchanged
      u" secret ",
      u"Пароль",                        // outside the 8-bit range
      u"密碼",
      u"\U0001F600\U00010348x",         // outside the basic plane: surrogate pairs
      UnicodeString(55, u'z'),          // 110 bytes
      UnicodeString(56, u'z'),          // 112 bytes: the length no longer fits in the block
      UnicodeString(63, u'z'),
      UnicodeString(64, u'z'),          // exactly one block
      UnicodeString(1000, u'\u00E9'),   // many blocks
      Repeat(u"\U0001F600", 333),      // pairs across block boundaries
  };
  return texts;
}

TEST(PasswordHash, AgreesWithPythonHashlib) {
  std::ostringstream script;
  script << "import hashlib\n"
            "texts = [\n";
  for (const UnicodeString& t : PasswordTexts()) {
    // UTF-8 has no form for a lone surrogate, so the list holds only whole pairs.
    const std::string utf8 = Utf16ToUtf8(t);
    // Sent as hex digits, the texts need no quoting and do not depend on the encoding Python
    // assumes for its source.
    script << "  bytes.fromhex('" << Hex(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size())
           << "').decode('utf-8'),\n";
  }
  script << "]\n"
            "for t in texts: print(hashlib.sha512(t.encode('utf-16-le')).hexdigest().upper())\n";
  auto out = qzrtest::RunPython(script.str());
  // Without Python the comparison is skipped, not failed; the next test checks the same texts
  // against Crypto++.
  if (!out) GTEST_SKIP() << "python3 is not available";
  std::istringstream lines(*out);
  for (const UnicodeString& t : PasswordTexts()) {
    std::string expected;
    // Python prints one line per text in the order of the list. Output that ends early stops the
    // test here instead of comparing with an empty line.
    ASSERT_TRUE(std::getline(lines, expected));
    EXPECT_EQ(Utf16ToUtf8(PasswordHash(t)), expected) << Utf16ToUtf8(t);
  }
}

TEST(PasswordHash, DigitsAndLength) {
  // An empty password gives an empty string, not the digest of zero bytes, so it can be told from
  // any real digest.
  EXPECT_EQ(PasswordHash(u""), u"") << "no password";
  for (const UnicodeString& t : PasswordTexts()) {
    const UnicodeString h = PasswordHash(t);
    // 64 bytes as two digits each. The digits are upper case, which is why the oracle's go through
    // Upper.
    ASSERT_EQ(h.size(), 128u);
    for (char16_t c : h) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << Utf16ToUtf8(h);
    EXPECT_EQ(Utf16ToUtf8(h), Upper(OracleSha512(Utf16LE(t))));
  }
  // Not the digest of a UTF-8 or 8-bit form.
  const std::string utf8 = Utf16ToUtf8(u"Пароль");
  // Both forms of this word are 12 bytes long, so only the encoding can make the digests differ.
  EXPECT_NE(Utf16ToUtf8(PasswordHash(u"Пароль")), Upper(OracleSha512(Bytes(utf8.begin(), utf8.end()))));
}

} // namespace
} // namespace qzr
