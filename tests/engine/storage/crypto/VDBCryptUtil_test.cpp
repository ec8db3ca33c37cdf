// The string formats and the generic coding paths of TProtection: Base64 against Python's base64, the
// malformed-text error, line breaks that must not add bytes, the formats that refuse work, the registry;
// coding whole files into others and in place.
#include "engine/storage/crypto/VDBCryptUtil.h"

#include "engine/storage/crypto/VDBCipher.h"
#include "tests/support/TestSupport.h"

#include <cryptopp/ripemd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

using namespace qzr;

namespace {

// The lookup is dereferenced unchecked, so these tests depend on Base64 being registered before
// they run. It is repeated on each call and so follows the registry if the format is replaced.
const TStringFormat& B64() { return *FindStringFormat(sfBase64); }

} // namespace

TEST(Base64, DecodeTable) {
  struct Row {
    std::string text, bytes;
  } rows[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QQ", "A"},          // a final group without its "=" decodes as if they were there
      {"QUI", "AB"},
      {"QUJD\r\n", "ABC"},  // line breaks are skipped and add nothing
      {"QU\r\nJD\r\nRA==\r\n", "ABCD"},
      {" Q U J D ", "ABC"},
      {"QUJD====", "ABC"},
  };
  for (const auto& r : rows) EXPECT_EQ(B64().DecodeText(r.text), r.bytes) << "\"" << r.text << "\"";
}

TEST(Base64, MalformedTextRaises) {
  // One character holds 6 bits, too few for a byte, so "Q" fails, and so does an "R" left after a
  // full group, with or without a line break between. The other two have data after padding, and
  // padding in the second place of a group.
  for (std::string text : {"Q", "QUJDR", "QQ==QQ==", "Q=UJ", "QUJD\nR"}) {
    try {
      B64().DecodeText(text);
      ADD_FAILURE() << text;
    } catch (const EStringFormat& e) {
      EXPECT_EQ(e.Message(), u"Input is not an valid MIME Base 64 Format.") << text;
    }
    // The validity check, the direct decoder and FormatToStr have to agree on what is malformed.
    EXPECT_FALSE(B64().IsValidInput(text.data(), static_cast<int32_t>(text.size()), true));
    EXPECT_THROW(FormatToStr(text, sfBase64), EStringFormat);
  }
}

// A negative length means that the text runs up to its first zero byte. Both literals carry on
// past that byte, so reading further would show: "AB" encodes to "QUI=", and the C after the zero
// must not appear.
TEST(Base64, NegativeLengthStopsAtZeroByte) {
  const char text[] = "QUJD\0QUJD";
  EXPECT_EQ(B64().DecodeText(text, -1), "ABC");
  EXPECT_EQ(B64().EncodeText("AB\0C", -1), "QUI=");
}

TEST(Base64, AgreesWithPython) {
  std::mt19937 rng(41);
  std::vector<unsigned char> input;
  std::vector<std::string> blobs;
  for (int i = 0; i < 40; ++i) {
    std::string b(rng() % 70, '\0');
    for (auto& c : b) c = static_cast<char>(rng());
    blobs.push_back(b);
    // Each blob goes to Python as a length byte and its data. The length is at most 69, so it fits
    // in one byte; a larger modulus above must stay below 257.
    input.push_back(static_cast<unsigned char>(b.size()));
    input.insert(input.end(), b.begin(), b.end());
  }
  // Python encodes with line breaks every 76 characters (MIME) and plain; both must decode back.
  auto out = qzrtest::RunPython(R"(
import base64, os
data = open(os.environ['QZR_INPUT'], 'rb').read()
i = 0
while i < len(data):
    n = data[i]; b = data[i+1:i+1+n]; i += 1 + n
    print(base64.b64encode(b).decode(), base64.encodebytes(b).decode().replace('\n', '|'))
)",
                                input);
  if (!out) GTEST_SKIP() << "python3 not available";
  std::istringstream lines(*out);
  for (const auto& b : blobs) {
    std::string plain, mime;
    lines >> plain;
    if (!b.empty()) lines >> mime;
    std::string withBreaks;
    // The script writes "|" for a line break so that the MIME text stays one word for the stream.
    // It is not a Base64 character, so turning it into CR LF is unambiguous. Blobs over 57 bytes
    // exceed 76 characters and get a break in the middle.
    for (char c : mime) withBreaks += c == '|' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(B64().EncodeText(b), b.empty() ? "" : plain);
    EXPECT_EQ(B64().DecodeText(plain), b);
    EXPECT_EQ(B64().DecodeText(withBreaks), b);
  }
}

TEST(StringFormats, RegistryNamesAndCodes) {
  struct Row {
    int32_t code;
    const char* name;
  } rows[] = {{sfCopy, "copy Input to Output"}, {sfHex, "Hexadecimal"}, {sfHexLower, "Hexadecimal lowercase"},
              {sfBase64, "MIME Base 64"},       {sfUU, "UU Coding"},    {sfXX, "XX Coding"}};
  auto all = RegisteredStringFormats();
  ASSERT_GE(all.size(), 6u);
  // The built-in formats must come first and in this order. The size is checked with "at least",
  // so further registrations do no harm.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(all[i]->FormatCode(), rows[i].code);
    EXPECT_EQ(all[i]->FormatName(), rows[i].name);
    EXPECT_EQ(FindStringFormat(rows[i].code), all[i]);
  }
  // -1 stands for the default format, which is Base64, while a code that nobody registered gives
  // null and no error.
  EXPECT_EQ(FindStringFormat(-1), FindStringFormat(sfBase64));
  EXPECT_EQ(FindStringFormat(7), nullptr);
}

TEST(StringFormats, UnusableFormatsRefuse) {
  struct Row {
    int32_t code;
    std::u16string text;
  } rows[] = {{sfHex, u"Not Implemented 2"}, {sfHexLower, u"Not implemented 3"}, {sfUU, u"Not implemented 5"}, {sfXX, u"Not implemented 6"}};
  for (const auto& r : rows) {
    for (int dir = 0; dir < 2; ++dir) {
      try {
        // Direction 0 encodes and 1 decodes; both must refuse with the same text.
        dir == 0 ? StrToFormat("abc", r.code) : FormatToStr("abc", r.code);
        ADD_FAILURE() << r.code;
      } catch (const EStringFormat&) {
        ADD_FAILURE() << "wrong class " << r.code;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), r.text);
      }
    }
    EXPECT_EQ(StrToFormat("", r.code), ""); // empty input is never checked
  }
}

TEST(StringFormats, ConversionErrors) {
  try {
    // FindStringFormat gives null for code 7, but the conversion turns that into an error that
    // names the code.
    StrToFormat("abc", 7);
    FAIL();
  } catch (const EStringFormat& e) {
    EXPECT_EQ(e.Message(), u"String Format \"7\" not exists.");
  }
  EXPECT_EQ(StrToFormat("abc", sfCopy), "abc");
  EXPECT_EQ(StrToFormat("abc", -1), "YWJj");
  EXPECT_EQ(FormatToStr("YWJj", sfBase64), "abc");
}

TEST(StringFormats, RegisteringAnExistingCodeReplacesIt) {
  class TUpper : public TStringFormat {
  public:
    int32_t FormatCode() const override { return sfCopy; }
    AnsiString FormatName() const override { return "upper"; }
  };
  // -1 is the request for the default and not a code of its own, so a format that reports it must
  // not be added.
  class TIgnored : public TStringFormat {
  public:
    int32_t FormatCode() const override { return -1; }
  };
  const size_t before = RegisteredStringFormats().size();
  RegisterStringFormat(std::make_unique<TUpper>());
  RegisterStringFormat(std::make_unique<TIgnored>());
  EXPECT_EQ(RegisteredStringFormats().size(), before);
  EXPECT_EQ(FindStringFormat(sfCopy)->FormatName(), "upper");
  // The base class is itself the copy format. Registering it puts the original behaviour back,
  // which matters because the registry is shared by the tests that run in the same process.
  RegisterStringFormat(std::make_unique<TStringFormat>());
  EXPECT_EQ(FindStringFormat(sfCopy)->FormatName(), "copy Input to Output");
}

TEST(Protection, ProcessTextAndStreamRoundTrip) {
  TCipher_Twofish c("text key");
  const RawByteString text(5000, 'x');
  const RawByteString coded = c.ProcessText(text, paEncipher, sfBase64);
  EXPECT_NE(coded, text);
  // The cipher keeps the length: 5000 bytes are 312 blocks of 16 and a tail of 8, and all 5000
  // come back from the Base64 text without padding.
  EXPECT_EQ(B64().DecodeText(coded).size(), text.size());
  EXPECT_EQ(c.ProcessText(coded, paDecipher, sfBase64), text);

  TMemoryStream src, dst;
  // Writing leaves the position at the end of src. That dst still receives 5000 bytes shows that
  // ProcessStream does not merely code what follows the position.
  src.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  c.ProcessStream(src, &dst, paEncipher);
  EXPECT_EQ(dst.GetSize(), 5000);
  dst.SetPosition(0);
  // Without a destination the stream is coded over itself, so the plain text is then read from
  // dst.
  c.ProcessStream(dst, nullptr, paDecipher);
  EXPECT_EQ(RawByteString(reinterpret_cast<const char*>(dst.Memory()), 5000), text);
}

// ---- Coding whole files --------------------------------------------------------------------------------

namespace {

std::vector<unsigned char> RandomFileBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// What the cipher makes of the bytes in one piece from a fresh key: the file is coded in chunks of 4096
// bytes, whole blocks each, so the feedback runs on across them.
std::vector<unsigned char> EncipheredInOnePiece(const char* password, std::vector<unsigned char> bytes) {
  TCipher_Rijndael reference(password);
  reference.EncryptData(bytes.data(), bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

} // namespace

TEST(ProtectionFile, CodesAFileIntoANewOneAndBack) {
  qzrtest::TempDir dir;
  const std::string src = dir.File("plain.bin"), dst = dir.File("coded.bin"), back = dir.File("back.bin");
  // 10003 is 4096 + 4096 + 1811, and 1811 is 113 blocks and 3 bytes. The tail thus comes after
  // feedback that has crossed two chunk borders.
  const auto plain = RandomFileBytes(10003, 1); // three chunks, the last one ending in a part block
  qzrtest::WriteAll(src, plain);
  qzrtest::WriteAll(dst, std::vector<unsigned char>(20000, 0x77)); // an older, longer file goes
  TCipher_Rijndael c("file key");
  c.ProcessFile(Utf8ToUtf16(src), Utf8ToUtf16(dst), paEncipher);
  // The comparison includes the length, so bytes left over from the 20000-byte file would make it
  // fail.
  EXPECT_EQ(qzrtest::ReadAll(dst), EncipheredInOnePiece("file key", plain));
  EXPECT_EQ(qzrtest::ReadAll(src), plain);
  c.ProcessFile(Utf8ToUtf16(dst), Utf8ToUtf16(back), paDecipher);
  EXPECT_EQ(qzrtest::ReadAll(back), plain);
}

// An empty destination, or one that names the source by any path, codes the source in place: creating the
// destination would otherwise empty the source before it was read.
TEST(ProtectionFile, CodesInPlaceWhenTheDestinationIsTheSource) {
  qzrtest::TempDir dir;
  const std::string src = dir.File("a.bin");
  // A symbolic link may be made before its target exists; src is first written in the loop below.
  std::filesystem::create_symlink(src, dir.File("link.bin"));
  const auto plain = RandomFileBytes(5000, 2);
  const auto expected = EncipheredInOnePiece("in place", plain);
  const std::string dests[] = {"", src, (dir.Path() / "." / "a.bin").string(), dir.File("link.bin"),
                               dir.File("hard.bin")};
  for (const std::string& dest : dests) {
    SCOPED_TRACE(dest);
    // The previous pass left src coded, so the plain bytes are written again before each
    // destination is tried.
    qzrtest::WriteAll(src, plain);
    // A hard link shares no path with the source, so comparing names, even resolved ones, cannot
    // show that both are one file. It is made here because it needs src to exist.
    if (dest == dir.File("hard.bin")) std::filesystem::create_hard_link(src, dest);
    TCipher_Rijndael c("in place");
    c.ProcessFile(Utf8ToUtf16(src), Utf8ToUtf16(dest), paEncipher);
    EXPECT_EQ(qzrtest::ReadAll(src), expected);
  }
}

TEST(ProtectionFile, FeedingAHashOnlyReadsTheSource) {
  qzrtest::TempDir dir;
  const std::string src = dir.File("data.bin"), dst = dir.File("never.bin");
  const auto bytes = RandomFileBytes(9000, 3);
  qzrtest::WriteAll(src, bytes);
  THash_RipeMD256 h;
  // A destination is named on purpose: feeding a hash has no output, so the file must not even be
  // created. The digest is complete on return, with the 9000 bytes read as more than one chunk.
  h.ProcessFile(Utf8ToUtf16(src), Utf8ToUtf16(dst), paFeedHash);
  EXPECT_FALSE(std::filesystem::exists(dst));
  EXPECT_EQ(qzrtest::ReadAll(src), bytes);
  uint8_t digest[32];
  CryptoPP::RIPEMD256().CalculateDigest(digest, bytes.data(), bytes.size());
  EXPECT_EQ(std::memcmp(h.GetDigest(), digest, 32), 0);
}

TEST(ProtectionFile, FailuresLeaveTheFilesAlone) {
  qzrtest::TempDir dir;
  const std::string src = dir.File("a.bin"), dst = dir.File("b.bin");
  const auto bytes = RandomFileBytes(100, 4), other = RandomFileBytes(50, 5);
  qzrtest::WriteAll(dst, other);
  TCipher_Rijndael keyed("k");
  // The source has to be opened before the destination is created. In the other order a missing
  // source would still have emptied dst, which must keep its 50 bytes.
  EXPECT_THROW(keyed.ProcessFile(Utf8ToUtf16(dir.File("missing.bin")), Utf8ToUtf16(dst), paEncipher), EFOpenError);
  EXPECT_EQ(qzrtest::ReadAll(dst), other);

  qzrtest::WriteAll(src, bytes);
  TCipher_Rijndael unkeyed;
  try {
    // An empty destination means coding in place, where a late error would be costly: the missing
    // key must be noticed before anything is written back to src.
    unkeyed.ProcessFile(Utf8ToUtf16(src), u"", paEncipher);
    ADD_FAILURE() << "no error";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode(), 3);
    EXPECT_EQ(e.Message(), u"TCipher_Rijndael is not initialized call Init() or InitKey() before.");
  }
  EXPECT_EQ(qzrtest::ReadAll(src), bytes);
}
