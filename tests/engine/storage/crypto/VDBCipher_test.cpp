// The block ciphers and the cipher frame: standard forms against Crypto++ and published vectors, the
// engine's departures against the test-only second implementations, the chaining modes, key set-up and
// the frame's errors.
#include "engine/storage/crypto/VDBCipher.h"

#include "CipherReference.h"

#include <gtest/gtest.h>

#include <random>

using namespace qzr;
using cipherref::Bytes;

namespace {

// Takes two digits for each byte; the loop bound drops an odd last digit, so "abc" gives the
// single byte 0xAB.
Bytes Hex(const std::string& h) {
  Bytes r;
  for (size_t i = 0; i + 1 < h.size(); i += 2) r.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return r;
}

// Keeps the low 8 bits of each draw. The tests seed the generator with constants, so a failing key
// or block comes back on the next run.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes r(n);
  for (auto& b : r) b = static_cast<uint8_t>(rng());
  return r;
}

// Init takes the key bytes as they are, whereas InitKey hashes a password first. Tests that
// compare with another implementation need this form, so that both sides hold the same key. No
// vector is given.
template <typename C>
std::unique_ptr<C> Keyed(const Bytes& key) {
  auto c = std::make_unique<C>();
  c->Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
  return c;
}

// Enciphers with ours and with the oracle, then deciphers ours back.
template <typename C, typename Oracle>
void ExpectSameAsOracle(const Bytes& key, int blockSize, int rounds, std::mt19937& rng) {
  auto c = Keyed<C>(key);
  typename Oracle::Encryption oracle(key.data(), key.size());
  for (int i = 0; i < rounds; ++i) {
    // Our cipher works in place, so p stays untouched as the oracle's input and as the value that
    // deciphering has to restore.
    Bytes p = RandomBytes(rng, static_cast<size_t>(blockSize)), mine = p, theirs(p.size());
    // EncodeBlock codes one block without chaining, which is what makes it comparable with the
    // oracle's ProcessBlock. One keyed object serves all rounds, so coding a block must not
    // disturb the key schedule.
    c->EncodeBlock(mine.data());
    oracle.ProcessBlock(p.data(), theirs.data());
    ASSERT_EQ(mine, theirs) << "key length " << key.size();
    c->DecodeBlock(mine.data());
    ASSERT_EQ(mine, p);
  }
}

} // namespace

// ---- Standard forms ------------------------------------------------------------------------------------

TEST(BlockCipher, StandardFormsMatchCryptoPP) {
  std::mt19937 rng(7);
  for (int round = 0; round < 8; ++round) {
    // Rijndael appears here with 16 and 24 byte keys alone. With 32 bytes the default expansion
    // departs from the standard, and so do Twofish's default subkeys; both are compared below with
    // the published schedule switched on.
    ExpectSameAsOracle<TCipher_Rijndael, CryptoPP::AES>(RandomBytes(rng, 16), 16, 8, rng);
    ExpectSameAsOracle<TCipher_Rijndael, CryptoPP::AES>(RandomBytes(rng, 24), 16, 8, rng);
    ExpectSameAsOracle<TCipher_1DES, CryptoPP::DES>(RandomBytes(rng, 8), 8, 8, rng);
    ExpectSameAsOracle<TCipher_3DES, CryptoPP::DES_EDE3>(RandomBytes(rng, 24), 8, 8, rng);
    ExpectSameAsOracle<TCipher_Blowfish, CryptoPP::Blowfish>(RandomBytes(rng, 32), 8, 8, rng);
    // The key length is 4 + (0 to 52), so 4 to 56 bytes, and changes from round to round.
    ExpectSameAsOracle<TCipher_Blowfish, CryptoPP::Blowfish>(RandomBytes(rng, 4 + rng() % 53), 8, 4, rng);
    ExpectSameAsOracle<TCipher_Square, CryptoPP::Square>(RandomBytes(rng, 16), 16, 8, rng);
  }
}

TEST(BlockCipher, PublishedSchedulesMatchCryptoPP) {
  std::mt19937 rng(8);
  for (size_t len : {16u, 24u, 32u}) {
    Bytes key = RandomBytes(rng, len);
    auto aes = std::make_unique<TCipher_Rijndael>();
    // The schedule is chosen before Init hands over the key. Keyed cannot be used here, since it
    // calls Init straight after construction.
    aes->SetPublishedKeySchedule(true);
    aes->Init(key.data(), static_cast<int32_t>(len), nullptr);
    auto tf = std::make_unique<TCipher_Twofish>();
    tf->SetPublishedKeySchedule(true);
    tf->Init(key.data(), static_cast<int32_t>(len), nullptr);
    CryptoPP::AES::Encryption aesOracle(key.data(), len);
    CryptoPP::Twofish::Encryption tfOracle(key.data(), len);
    for (int i = 0; i < 8; ++i) {
      Bytes p = RandomBytes(rng, 16), a = p, t = p, ea(16), et(16);
      aes->EncodeBlock(a.data());
      tf->EncodeBlock(t.data());
      aesOracle.ProcessBlock(p.data(), ea.data());
      tfOracle.ProcessBlock(p.data(), et.data());
      EXPECT_EQ(a, ea) << len;
      EXPECT_EQ(t, et) << len;
    }
  }
}

// FIPS-197 appendix C, the DES textbook vector and the Blowfish vectors of its author.
TEST(BlockCipher, PublishedVectors) {
  struct Row {
    std::string name, key, plain, cipher;
  } rows[] = {
      {"AES-128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"AES-192", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"DES", "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {"Blowfish", "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"Blowfish", "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
  };
  for (const auto& r : rows) {
    std::unique_ptr<TCipher> c;
    // Finding "AES" at position 0 is a prefix test, so both AES rows select Rijndael and the key
    // length alone tells them apart. A row with a name that matches none of the three would leave
    // c null for the Init call.
    if (r.name.rfind("AES", 0) == 0) c = std::make_unique<TCipher_Rijndael>();
    if (r.name == "DES") c = std::make_unique<TCipher_1DES>();
    if (r.name == "Blowfish") c = std::make_unique<TCipher_Blowfish>();
    Bytes key = Hex(r.key), block = Hex(r.plain);
    c->Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
    c->EncodeBlock(block.data());
    EXPECT_EQ(block, Hex(r.cipher)) << r.name;
    c->DecodeBlock(block.data());
    EXPECT_EQ(block, Hex(r.plain)) << r.name;
  }
}

// ---- Departures ------------------------------------------------------------------------------------------

TEST(BlockCipher, Rijndael32ByteKeyUsesTheEngineExpansion) {
  // FIPS-197 C.3 does not hold for the engine's expansion.
  Bytes key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  Bytes block = Hex("00112233445566778899aabbccddeeff");
  auto c = Keyed<TCipher_Rijndael>(key);
  // The round count is the standard 14 for a 32-byte key, so the departure lies in the expanded
  // key and not in the number of rounds.
  EXPECT_EQ(c->Rounds(), 14);
  c->EncodeBlock(block.data());
  // This is the published ciphertext for the key and block above. A match would mean that the
  // standard expansion had replaced the engine's.
  EXPECT_NE(block, Hex("8ea2b7ca516745bfeafc49904b496089"));

  std::mt19937 rng(9);
  for (int i = 0; i < 16; ++i) {
    Bytes k = RandomBytes(rng, 32), p = RandomBytes(rng, 16), mine = p, ref = p;
    // The last argument selects the engine's expansion in the reference; the next test passes
    // false to get the published one. Each pass takes a new key, so the expansion is compared over
    // 16 keys.
    cipherref::Aes reference(k.data(), 32, true);
    auto ours = Keyed<TCipher_Rijndael>(k);
    ours->EncodeBlock(mine.data());
    reference.Encrypt(ref.data());
    ASSERT_EQ(mine, ref);
    ours->DecodeBlock(mine.data());
    ASSERT_EQ(mine, p);
  }
}

// Ties the reference to Crypto++ with the departure switched off. Without this, an error in the
// reference's rounds could not be told from the engine's own expansion when the two are compared
// above.
TEST(BlockCipher, RijndaelReferenceAgreesWithCryptoPPInPublishedForm) {
  std::mt19937 rng(10);
  Bytes k = RandomBytes(rng, 32), p = RandomBytes(rng, 16), ref = p, oracle(16);
  cipherref::Aes(k.data(), 32, false).Encrypt(ref.data());
  CryptoPP::AES::Encryption(k.data(), 32).ProcessBlock(p.data(), oracle.data());
  EXPECT_EQ(ref, oracle);
}

TEST(BlockCipher, TwofishUsesTheEngineOddSubkeys) {
  // The published all-zero vector of Twofish-128 does not hold.
  Bytes zero(16, 0), block(16, 0);
  auto c = Keyed<TCipher_Twofish>(zero);
  c->EncodeBlock(block.data());
  EXPECT_NE(block, Hex("9f589f5cf6122c32b6bfec2f2ae8c35a"));

  std::mt19937 rng(11);
  Bytes k = RandomBytes(rng, 32), p = RandomBytes(rng, 16), ref = p, oracle(16);
  // The reference has to prove itself against Crypto++ in published form before it may judge the
  // engine's variant. The assertion ends the test if it does not, as the comparisons below would
  // then mean nothing.
  cipherref::Twofish(k.data(), 32, false).Encrypt(ref.data());
  CryptoPP::Twofish::Encryption(k.data(), 32).ProcessBlock(p.data(), oracle.data());
  ASSERT_EQ(ref, oracle) << "reference in published form";

  for (size_t len : {16u, 24u, 32u}) {
    for (int i = 0; i < 6; ++i) {
      Bytes key = RandomBytes(rng, len), plain = RandomBytes(rng, 16), mine = plain, expect = plain;
      auto ours = Keyed<TCipher_Twofish>(key);
      ours->EncodeBlock(mine.data());
      // True switches the reference to the engine's subkeys, with the rest of the cipher as it was
      // checked against Crypto++.
      cipherref::Twofish(key.data(), static_cast<int>(len), true).Encrypt(expect.data());
      ASSERT_EQ(mine, expect) << len;
      ours->DecodeBlock(mine.data());
      ASSERT_EQ(mine, plain);
    }
  }
}

// A 20-byte key lies between the lengths 16 and 24. It must act as the 24-byte key made of the
// same 20 bytes and four zeros, so the two ciphers have to agree on the same block.
TEST(BlockCipher, TwofishPadsShortKeysWithZeros) {
  Bytes k20(20, 0x5A), k24 = k20;
  k24.resize(24, 0);
  Bytes a(16, 1), b(16, 1);
  Keyed<TCipher_Twofish>(k20)->EncodeBlock(a.data());
  Keyed<TCipher_Twofish>(k24)->EncodeBlock(b.data());
  EXPECT_EQ(a, b);
}

TEST(BlockCipher, ThreeBlockTripleDes) {
  std::mt19937 rng(12);
  for (int i = 0; i < 8; ++i) {
    Bytes key = RandomBytes(rng, 24), p = RandomBytes(rng, 24), mine = p, ref = p;
    auto c = Keyed<TCipher_3TDES>(key);
    c->EncodeBlock(mine.data());
    cipherref::TripleTDesEncrypt(key.data(), ref.data());
    ASSERT_EQ(mine, ref);
    // Bytes 16-23 are three DES stages of their own input alone.
    Bytes last(p.begin() + 16, p.end());
    // With one argument ProcessBlock codes in place, so last turns from input into expected
    // output.
    CryptoPP::DES_EDE3::Encryption(key.data(), 24).ProcessBlock(last.data());
    EXPECT_TRUE(std::equal(last.begin(), last.end(), mine.begin() + 16));
    c->DecodeBlock(mine.data());
    ASSERT_EQ(mine, p);
  }
  // Changing bytes 16-23 of the input leaves bytes 0-15 of the output alone.
  Bytes key = RandomBytes(rng, 24), a = RandomBytes(rng, 24), b = a;
  // Byte 20 lies in the third 8-byte part, bytes 16 to 23. The flip must therefore change that
  // part of the output and nothing before it.
  b[20] ^= 1;
  auto c = Keyed<TCipher_3TDES>(key);
  c->EncodeBlock(a.data());
  c->EncodeBlock(b.data());
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 16, b.begin()));
  EXPECT_FALSE(std::equal(a.begin() + 16, a.end(), b.begin() + 16));
}

// Triple DES enciphers, deciphers and enciphers again. With K1 = K2 = K3 the second stage undoes
// the first, and what remains is single DES under the same key.
TEST(BlockCipher, TripleDesWithThreeEqualKeysIsDes) {
  Bytes k = Hex("0123456789abcdef"), k3 = k;
  k3.insert(k3.end(), k.begin(), k.end());
  k3.insert(k3.end(), k.begin(), k.end());
  Bytes a = Hex("4e6f772069732074"), b = a;
  Keyed<TCipher_1DES>(k)->EncodeBlock(a.data());
  Keyed<TCipher_3DES>(k3)->EncodeBlock(b.data());
  EXPECT_EQ(a, b);
}

TEST(BlockCipher, BlowfishUsesAllThirtyTwoKeyBytes) {
  Bytes k(32, 0x11), k2 = k;
  // Flips the top bit of the last key byte, 0x11 to 0x91. A set-up that stopped short of byte 32
  // would give both ciphers the same subkeys, and so the same block.
  k2[31] ^= 0x80;
  Bytes a(8, 0), b(8, 0);
  Keyed<TCipher_Blowfish>(k)->EncodeBlock(a.data());
  Keyed<TCipher_Blowfish>(k2)->EncodeBlock(b.data());
  EXPECT_NE(a, b);
}

TEST(BlockCipher, PortableRijndaelMatchesHardwarePath) {
  std::mt19937 rng(13);
  for (size_t len : {16u, 32u}) {
    // 4056 is 253 blocks of 16 and 8 bytes over, so both paths have to handle a long run of whole
    // blocks and a tail.
    Bytes key = RandomBytes(rng, len), data = RandomBytes(rng, 4056), a = data, b = data;
    auto c = Keyed<TCipher_Rijndael>(key);
    c->EncryptData(a.data(), a.data(), static_cast<int32_t>(a.size()));
    // The switch belongs to the class, not to the object, so it affects a cipher that is already
    // keyed and would carry over into other tests. The checks before it is turned on again are
    // EXPECTs, which do not leave the function early.
    TCipher_Rijndael::AllowHardware(false);
    // Coding moves the feedback on. Without the reset the second run would start from where the
    // first one ended, and the two outputs would differ for that reason alone.
    c->ResetFeedback();
    c->EncryptData(b.data(), b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(a, b);
    c->ResetFeedback();
    c->DecryptData(b.data(), b.data(), static_cast<int32_t>(b.size()));
    TCipher_Rijndael::AllowHardware(true);
    EXPECT_EQ(b, data);
    c->ResetFeedback();
    c->DecryptData(a.data(), a.data(), static_cast<int32_t>(a.size()));
    EXPECT_EQ(a, data);
  }
}

// ---- Frame ---------------------------------------------------------------------------------------------

TEST(CipherFrame, Sizes) {
  // The key size is the longest key a cipher takes, not the one in use: Rijndael reports 32
  // although the tests above also key it with 16 and 24 bytes.
  struct Row {
    TCipherClass cls;
    int block, key, user;
  } rows[] = {{&TCipher_Rijndael::ClassInfo, 16, 32, 480}, {&TCipher_Blowfish::ClassInfo, 8, 56, 4168},
              {&TCipher_1DES::ClassInfo, 8, 8, 256},       {&TCipher_3DES::ClassInfo, 8, 24, 768},
              {&TCipher_3TDES::ClassInfo, 24, 24, 768},    {&TCipher_Twofish::ClassInfo, 16, 32, 4256},
              {&TCipher_Square::ClassInfo, 16, 16, 288}};
  for (const auto& r : rows) {
    auto c = r.cls->Create({});
    EXPECT_EQ(c->BlockSize(), r.block);
    EXPECT_EQ(c->KeySize(), r.key);
    EXPECT_EQ(c->UserSize(), r.user);
    EXPECT_EQ(c->ClassType(), r.cls);
  }
}

TEST(CipherFrame, CodingBeforeKeySetupRaisesCode3) {
  TCipher_Square c;
  uint8_t b[4] = {};
  try {
    // Four bytes are less than a Square block, yet the missing key is what must be reported. The
    // message opens with the name of the object's class, so it differs from cipher to cipher.
    c.EncryptData(b, b, 4);
    FAIL();
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode(), 3);
    EXPECT_EQ(e.Message(), u"TCipher_Square is not initialized call Init() or InitKey() before.");
  }
  EXPECT_THROW(c.DecryptData(b, b, 4), ECipherException);
  EXPECT_THROW(c.ProcessBuffer(b, 4, paEncipher), ECipherException);
}

TEST(CipherFrame, TestVectorMessages) {
  // The call is held in a function so that it runs, and throws, inside the try block below. The
  // number at the end is part of the compared text and differs between classes; TCipher_1DES has
  // none.
  struct Row {
    std::function<void()> run;
    std::u16string text;
  } rows[] = {{[] { TCipher_Rijndael().TestVector(); }, u"TCipher_Rijndael.TestVector not implemented 20"},
              {[] { TCipher_Blowfish().TestVector(); }, u"TCipher_Blowfish.TestVector not implemented 21"},
              {[] { TCipher_1DES().TestVector(); }, u"TCipher_1DES.TestVector not implemented"},
              {[] { TCipher_3DES().TestVector(); }, u"TCipher_3DES.TestVector not implemented 24"},
              {[] { TCipher_3TDES().TestVector(); }, u"TCipher_3TDES.TestVector not implemented 25"},
              {[] { TCipher_Twofish().TestVector(); }, u"TCipher_Twofish.TestVector not implemented 26"},
              {[] { TCipher_Square().TestVector(); }, u"TCipher_Square.TestVector not implemented 27"},
              {[] { THash_MD4().TestVector(); }, u"THash_MD4.TestVector not implemented 28"},
              {[] { THash_RipeMD128().TestVector(); }, u"THash_RipeMD128.TestVector not implemented 30"},
              {[] { THash_RipeMD256().TestVector(); }, u"THash_RipeMD256.TestVector not implemented 31"}};
  for (const auto& r : rows) {
    try {
      r.run();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), r.text);
    }
  }
}

// No mode is set, so the cipher is in its default, mode 0. A buffer shorter than a block is coded
// as a tail: the vector is enciphered and its first bytes are XORed with the text, so here d[0] =
// 1 ^ k[0].
TEST(CipherFrame, ShortBufferInModeZeroIsATailOfTheVectorsEncryption) {
  Bytes key(16, 3);
  auto c = Keyed<TCipher_Rijndael>(key);
  const Bytes iv(c->Vector(), c->Vector() + 16);
  Bytes k = iv;
  // EncodeBlock leaves the feedback alone, so the EncryptData call below still starts from the
  // vector.
  c->EncodeBlock(k.data());
  Bytes p = {1, 2, 3, 4, 5}, d = p;
  c->EncryptData(d.data(), d.data(), 5);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(d[i], p[i] ^ k[i]);
}

TEST(CipherFrame, InitKeyLeavesFeedbackAtVector) {
  for (auto cls : {&TCipher_Rijndael::ClassInfo, &TCipher_1DES::ClassInfo, &TCipher_3TDES::ClassInfo}) {
    auto c = cls->Create("secret");
    EXPECT_TRUE(c->HasFlag(cfKeySet));
    EXPECT_TRUE(c->HasFlag(cfInitialized));
    // Key set-up has to leave the feedback equal to the vector, since the first EncryptData after
    // it starts there without a call of ResetFeedback.
    EXPECT_TRUE(std::equal(c->Vector(), c->Vector() + c->BlockSize(), c->Feedback()));
    // Own vector buffer as the vector: a block of 0xFF bytes.
    c->InitKey("secret", c->Vector());
    EXPECT_TRUE(std::all_of(c->Vector(), c->Vector() + c->BlockSize(), [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST(CipherFrame, DigestLongerThanKeyIsCut) {
  // RIPEMD-256 into single DES: the first 8 digest bytes are the key.
  TCipher_1DES c;
  c.InitKey("pw", c.Vector());
  Bytes digest = cipherref::Ripemd("pw", true);
  CryptoPP::DES::Encryption oracle(digest.data(), 8);
  Bytes a(8, 0x42), b(8);
  oracle.ProcessBlock(a.data(), b.data());
  // A single block is coded without the vector, so the comparison depends on the key alone.
  c.EncodeBlock(a.data());
  EXPECT_EQ(a, b);
}

TEST(CipherFrame, EveryModeRoundTripsWithTails) {
  std::mt19937 rng(14);
  for (int mode = 0; mode <= 7; ++mode) {
    for (auto cls : {&TCipher_Blowfish::ClassInfo, &TCipher_Square::ClassInfo, &TCipher_3TDES::ClassInfo}) {
      auto c = cls->Create("k");
      c->SetMode(static_cast<TCipherMode>(mode));
      // The block sizes are 8, 16 and 24, and the lengths sit on and beside them, with an empty
      // buffer as well. 100 leaves 4 bytes over for each: 12 * 8 + 4, 6 * 16 + 4 and 4 * 24 + 4.
      for (int len : {0, 1, 7, 8, 15, 16, 23, 24, 25, 100}) {
        Bytes p = RandomBytes(rng, static_cast<size_t>(len)), x = p, out(p.size());
        // Every length starts again from the vector; the same reset is needed before deciphering,
        // as enciphering has moved the feedback on.
        c->ResetFeedback();
        // Enciphering goes from one buffer to another and deciphering works in place, so both ways
        // of passing buffers are covered.
        c->EncryptData(x.data(), out.data(), len);
        const Bytes macE(c->Feedback(), c->Feedback() + c->BlockSize());
        c->ResetFeedback();
        c->DecryptData(out.data(), out.data(), len);
        const Bytes macD(c->Feedback(), c->Feedback() + c->BlockSize());
        EXPECT_EQ(out, p) << "mode " << mode << " len " << len;
        // From mode 5 up the feedback left at the end acts as a checksum of the data, so
        // enciphering and deciphering the same text must finish with the same value. The lower
        // modes make no such promise.
        if (mode >= 5) {
          EXPECT_EQ(macE, macD) << "mode " << mode;
        }
      }
    }
  }
}

// CBC and CFB8 against Crypto++'s modes over the same cipher.
TEST(CipherFrame, CbcAndCfb8MatchCryptoPP) {
  Bytes key(16, 9);
  auto c = Keyed<TCipher_Square>(key);
  const Bytes iv(c->Vector(), c->Vector() + 16);
  Bytes p(64);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7);

  // No reset is needed here because Init has just left the feedback at the vector. The CBC run
  // moves it, so the CFB8 part below has to reset it before it can match an oracle that starts
  // from iv.
  c->SetMode(cmCBC);
  Bytes mine = p, theirs(p.size());
  c->EncryptData(mine.data(), mine.data(), 64);
  CryptoPP::CBC_Mode<CryptoPP::Square>::Encryption cbc(key.data(), 16, iv.data());
  cbc.ProcessData(theirs.data(), p.data(), p.size());
  EXPECT_EQ(mine, theirs);

  c->SetMode(cmCFB8);
  c->ResetFeedback();
  mine = p;
  c->EncryptData(mine.data(), mine.data(), 64);
  // The last argument is the feedback size in bytes; 1 turns Crypto++'s CFB, which otherwise feeds
  // back a whole block, into CFB8.
  CryptoPP::CFB_Mode<CryptoPP::Square>::Encryption cfb(key.data(), 16, iv.data(), 1);
  cfb.ProcessData(theirs.data(), p.data(), p.size());
  EXPECT_EQ(mine, theirs);
}

TEST(CipherFrame, Registry) {
  auto entries = RegisteredCiphers();
  ASSERT_FALSE(entries.empty());
  // An entry's text is the name, "=" and the description, so a cipher without a description ends
  // in the equals sign.
  EXPECT_EQ(entries[0].first, "Rijndael=");
  EXPECT_EQ(entries[0].second, &TCipher_Rijndael::ClassInfo);
  RegisterCipher(&TCipher_Rijndael::ClassInfo);
  // A class has one entry however often it is registered. The blank name given here does not last:
  // the next call for the same class replaces name and description, which leaves "TF=again".
  RegisterCipher(&TCipher_Twofish::ClassInfo, "  ", "the fish");
  RegisterCipher(&TCipher_Twofish::ClassInfo, "TF", "again");
  entries = RegisteredCiphers();
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](auto& e) { return e.second == &TCipher_Rijndael::ClassInfo; }), 1);
  auto tf = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.second == &TCipher_Twofish::ClassInfo; });
  ASSERT_NE(tf, entries.end());
  EXPECT_EQ(tf->first, "TF=again");
}

TEST(CipherFrame, CircularProtectionIsRefused) {
  auto a = std::make_shared<TCipher_Square>("a");
  auto b = std::make_shared<TCipher_Square>("b");
  // With b protected by a, protecting a with b would close a loop, and coding through the chain
  // would never end. The shortest loop, an object protecting itself, is refused below as well.
  b->SetProtection(a);
  try {
    a->SetProtection(b);
    FAIL();
  } catch (const EProtection& e) {
    EXPECT_EQ(e.Message(), u"Circular Protection detected, Protection Object is invalid.");
  }
  EXPECT_THROW(a->SetProtection(a), EProtection);
  b->SetProtection(nullptr);
}

TEST(CipherFrame, ChainedProtectionCodesBothAndUndoes) {
  auto inner = std::make_shared<TCipher_Blowfish>("inner");
  TCipher_Square outer("outer");
  outer.SetProtection(inner);
  // 40 bytes are five whole Blowfish blocks but two and a half Square blocks, so the outer cipher
  // also has a tail to code.
  Bytes p(40, 0x33), x = p;
  outer.ProcessBuffer(x.data(), 40, paEncipher);
  EXPECT_NE(x, p);
  // There is no ResetFeedback between the two calls. ProcessBuffer must therefore start both from
  // the same state for either cipher, and undo the two layers in reverse order.
  outer.ProcessBuffer(x.data(), 40, paDecipher);
  EXPECT_EQ(x, p);
  Bytes dummy(4);
  EXPECT_THROW(outer.ProcessBuffer(dummy.data(), 4, paUnimplemented), Exception);
}

TEST(CipherFrame, DestructionWipesBuffers) {
  TCipher_Rijndael c("pw");
  // The wipe is called directly because a destroyed object can no longer be looked at. Afterwards
  // the cipher counts as not keyed, and its vector holds 0xFF bytes, not zeros.
  c.WipeBuffers();
  EXPECT_FALSE(c.HasFlag(cfInitialized));
  EXPECT_FALSE(c.HasFlag(cfKeySet));
  EXPECT_TRUE(std::all_of(c.Vector(), c.Vector() + 16, [](uint8_t b) { return b == 0xFF; }));
}
