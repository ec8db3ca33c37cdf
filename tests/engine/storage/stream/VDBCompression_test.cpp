// CRC-32, the buffer compression routines and the compressed BLOB stream: round trips for every mode and
// the sizes around block boundaries, reads across blocks, seeks, appends and size changes, Python's zlib as
// an independent reader of our images, and damaged images (each with its error, none with a crash, a loop
// or an unbounded allocation).
#include "engine/storage/stream/VDBCompression.h"

#include "engine/storage/base/VDBExcept.h"
#include "platform/ByteIO.h"
#include "tests/support/TestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace qzr;
using qzrtest::NativeCodeOf;

namespace {

// Text-like bytes that compress, with some noise so that every block differs.
std::vector<uint8_t> Value(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  static const char* words[] = {"note ", "tree ", "page ", "style ", "\\par ", "{\\b ", "} ", "table "};
  std::vector<uint8_t> v;
  v.reserve(n);
  while (v.size() < n) {
    if (rng() % 7 == 0) {
      v.push_back(static_cast<uint8_t>(rng()));
      continue;
    }
    for (const char* p = words[rng() % 8]; *p && v.size() < n; ++p) v.push_back(static_cast<uint8_t>(*p));
  }
  return v;
}

uint32_t BitwiseCrc(uint32_t c, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c;
}

TEST(Crc32, KnownValuesAndIdentity) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(UpdateCrc32(0, abc, 3), 0xCA6598D0u);
  EXPECT_EQ(~UpdateCrc32(0xFFFFFFFFu, abc, 3), 0x352441C2u); // the published form, with both inversions
  EXPECT_EQ(~UpdateCrc32(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u); // the published check value
  EXPECT_EQ(UpdateCrc32(0x12345678u, abc, 0), 0x12345678u); // an empty buffer leaves the start value
  EXPECT_EQ(UpdateCrc32(0, nullptr, 0), 0u);
}

// The folded and the table paths agree with a bit-at-a-time CRC for every length around their switch-over
// points, any alignment and any start value.
TEST(Crc32, MatchesBitwiseReference) {
  std::mt19937 rng(3);
  std::vector<uint8_t> buf(5000);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  for (size_t len : {1u, 7u, 8u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 191u, 255u, 1000u, 4093u}) {
    for (size_t offset : {0u, 1u, 3u, 8u}) {
      const uint32_t start = static_cast<uint32_t>(rng());
      std::vector<uint8_t> slice(buf.begin() + static_cast<long>(offset), buf.begin() + static_cast<long>(offset + len));
      ASSERT_EQ(UpdateCrc32(start, buf.data() + offset, len), BitwiseCrc(start, slice)) << len << " @" << offset;
    }
  }
  // Continuing a CRC over a split buffer gives the CRC of the whole.
  EXPECT_EQ(UpdateCrc32(UpdateCrc32(0, buf.data(), 1000), buf.data() + 1000, 4000), UpdateCrc32(0, buf.data(), 5000));
}

// The wide fold, where the processor has it, against the present 16-byte fold and the tables on random
// buffers of random lengths, offsets and start values.
TEST(Crc32, WideFoldMatchesTheNarrowFoldAndTheTables) {
  std::mt19937 rng(11);
  std::vector<uint8_t> buf(9000);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  uint32_t probe = 0;
  if (!UpdateCrc32With(crcFold256, 0, buf.data(), 256, probe)) GTEST_SKIP() << "no 32-byte carry-less multiply";
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    size_t len = 128 + rng() % 8000;
    size_t offset = rng() % 64;
    uint32_t start = static_cast<uint32_t>(rng());
    uint32_t wide = 0, narrow = 0, tables = 0;
    ASSERT_TRUE(UpdateCrc32With(crcFold256, start, buf.data() + offset, len, wide));
    ASSERT_TRUE(UpdateCrc32With(crcTables, start, buf.data() + offset, len, tables));
    ASSERT_EQ(wide, tables) << len << " @" << offset;
    if (UpdateCrc32With(crcFold128, start, buf.data() + offset, len, narrow)) {
      ASSERT_EQ(wide, narrow) << len << " @" << offset;
      ++compared;
    }
    ASSERT_EQ(UpdateCrc32(start, buf.data() + offset, len), tables);
  }
  EXPECT_GT(compared, 0);
  EXPECT_FALSE(UpdateCrc32With(crcFold256, 0, buf.data(), 127, probe)); // below its minimum
}

// The CRC of two pieces joined, from the pieces' CRCs and the second's length, is the CRC of the whole, for
// lengths around the byte and bit steps of the combination, zero lengths and a length past 2^32 bytes (checked
// by moving a CRC over zero bytes in pieces, which continuing the CRC gives directly).
TEST(Crc32, CombinedCrcsAreTheCrcOfTheJoinedBytes) {
  std::mt19937 rng(5);
  std::vector<uint8_t> buf(70000);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  for (size_t a : {0u, 1u, 13u, 255u, 256u, 1000u}) {
    for (size_t b : {0u, 1u, 2u, 255u, 256u, 257u, 4096u, 65535u, 65536u, 69000u}) {
      const uint32_t crcA = UpdateCrc32(0, buf.data(), a), crcB = UpdateCrc32(0, buf.data() + a, b);
      ASSERT_EQ(CombineCrc32(crcA, crcB, b), UpdateCrc32(0, buf.data(), a + b)) << a << "+" << b;
    }
  }
  // The published CRC of "123456789" from the engine's, by moving the all-ones start past the bytes.
  EXPECT_EQ(~CombineCrc32(0xFFFFFFFFu, UpdateCrc32(0, "123456789", 9), 9), 0xCBF43926u);
  // A CRC moved over 16 MB and 3 zero bytes, each byte of the length in use.
  const std::vector<uint8_t> big((size_t(1) << 24) + (size_t(1) << 16) + (size_t(1) << 8) + 3, 0);
  EXPECT_EQ(CombineCrc32(0x1234567u, 0, big.size()), UpdateCrc32(0x1234567u, big.data(), big.size()));
  // Past 2^32 bytes: n zero bytes move a CRC as CombineCrc32(crc, 0, n) does; 2^32 + 5 as 2^31 twice and 5.
  const std::vector<uint8_t> zeros(5, 0);
  const uint64_t half = uint64_t(1) << 31;
  const uint32_t stepwise = UpdateCrc32(CombineCrc32(CombineCrc32(0x1234567u, 0, half), 0, half), zeros.data(), 5);
  EXPECT_EQ(CombineCrc32(0x1234567u, 0, 2 * half + 5), stepwise);
}

TEST(CompressionRoutines, BufferRoundTripAndFailures) {
  auto data = Value(50000);
  int64_t size = 0;
  std::vector<uint8_t> packed, unpacked;
  ASSERT_TRUE(CompressBuffer(cmpZLIB, 6, data.data(), static_cast<int64_t>(data.size()), size, packed));
  EXPECT_EQ(size, static_cast<int64_t>(packed.size()));
  int64_t outSize = 10; // an estimate far too small
  ASSERT_TRUE(DecompressBuffer(cmpZLIB, packed.data(), size, outSize, unpacked));
  EXPECT_EQ(unpacked, data);

  EXPECT_FALSE(CompressBuffer(cmpNone, 6, data.data(), 10, size, packed));
  EXPECT_FALSE(CompressBuffer(cmpBZIP, 6, data.data(), 10, size, packed));
  EXPECT_FALSE(CompressBuffer(cmpZLIB, 6, data.data(), 0, size, packed));
  EXPECT_EQ(size, 0);
  EXPECT_FALSE(DecompressBuffer(cmpPPM, data.data(), 10, outSize, unpacked));

  const uint8_t garbage[] = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0x00, 0x01};
  EXPECT_FALSE(DecompressBuffer(cmpZLIB, garbage, sizeof garbage, outSize, unpacked));
  EXPECT_EQ(GetLastCompressionError(), u"Invalid ZStream operation!");
  // Truncated stream, and a stream longer than the caller allows.
  ASSERT_TRUE(CompressBuffer(cmpZLIB, 6, data.data(), static_cast<int64_t>(data.size()), size, packed));
  EXPECT_FALSE(DecompressBuffer(cmpZLIB, packed.data(), size - 5, outSize, unpacked));
  outSize = 0;
  EXPECT_FALSE(DecompressBuffer(cmpZLIB, packed.data(), size, outSize, unpacked, 1000));
}

// The zlib header's level bits show the level that each mode chose.
// The deflate state is kept between buffers: each buffer must still pack to exactly what a fresh zlib
// stream of its level makes, whatever was packed before it (another level, a longer buffer, a failure).
TEST(CompressionRoutines, KeptStatePacksAsAFreshStream) {
  std::mt19937 rng(11);
  auto text = [&](size_t n) {
    std::string s;
    while (s.size() < n) s += "note " + std::to_string(rng() % 97) + (rng() % 5 ? " " : "\n");
    s.resize(n);
    return s;
  };
  const std::string big = text(300000), small = text(3000), tiny = "a";
  // Bytes that do not pack (stored blocks), and a run whose Adler-32 sums wrap many times.
  std::string noise(70000, '\0'), ones(200000, '\xFF');
  for (char& c : noise) c = static_cast<char>(rng());
  const struct {
    uint8_t Mode;
    const std::string* Input;
  } cases[] = {{1, &big},   {1, &small}, {9, &small}, {1, &tiny}, {5, &big},  {0, &small},
               {1, &small}, {9, &big},   {1, &noise}, {0, &ones}, {5, &ones}, {9, &tiny}};
  for (const auto& c : cases) {
    const int level = CompressionLevelForMode(c.Mode);
    uLongf expectedSize = compressBound(uLong(c.Input->size()));
    std::vector<uint8_t> expected(expectedSize);
    ASSERT_EQ(compress2(expected.data(), &expectedSize, reinterpret_cast<const Bytef*>(c.Input->data()),
                        uLong(c.Input->size()), level),
              Z_OK);
    expected.resize(expectedSize);
    std::vector<uint8_t> packed;
    int64_t size = 0;
    ASSERT_TRUE(CompressBuffer(cmpZLIB, c.Mode, c.Input->data(), int64_t(c.Input->size()), size, packed));
    EXPECT_EQ(size, int64_t(expected.size())) << "mode " << int(c.Mode) << ", " << c.Input->size() << " bytes";
    EXPECT_EQ(packed, expected) << "mode " << int(c.Mode) << ", " << c.Input->size() << " bytes";
    // An empty buffer is refused without touching the kept state.
    std::vector<uint8_t> none;
    EXPECT_FALSE(CompressBuffer(cmpZLIB, c.Mode, c.Input->data(), 0, size, none));
  }
}

TEST(CompressionRoutines, ModeTables) {
  struct Case {
    uint8_t mode;
    uint8_t flg;
    uint32_t blockSize;
  };
  const Case cases[] = {{0, 0x01, 102400},  {1, 0x01, 524288},  {2, 0x9C, 524288},  {3, 0x9C, 524288},
                        {4, 0x9C, 1048576}, {6, 0x9C, 1048576}, {7, 0x9C, 1572864}, {8, 0x9C, 1572864},
                        {9, 0xDA, 1572864}, {200, 0xDA, 1572864}};
  auto data = Value(3000);
  for (const Case& c : cases) {
    int64_t size = 0;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(CompressBuffer(cmpZLIB, c.mode, data.data(), 3000, size, packed));
    EXPECT_EQ(packed[1], c.flg) << int(c.mode);
    if (c.mode == 0) {
      EXPECT_GT(size, 3000); // stored, still zlib-framed
    }
    EXPECT_EQ(TVDBCompressedBLOBStream::BlockSizeForMode(c.mode), c.blockSize) << int(c.mode);
  }
  struct Name {
    const char16_t* name;
    uint8_t algorithm;
  };
  for (Name n : {Name{u"zlib", 1}, Name{u"NONE", 0}, Name{u"Bzip", 2}, Name{u"ppm", 3}, Name{u"lzma", 0}, Name{u"", 0}})
    EXPECT_EQ(CompressionAlgorithmFromName(n.name), n.algorithm);
}

// ---------------------------------------------------------------------------------------------------------
// BLOB stream fixtures

TVDBBlobDescriptor NewDescriptor(uint8_t algorithm, uint8_t mode, uint32_t blockSize, int64_t start = 0) {
  TVDBBlobDescriptor d;
  d.BlockSize = blockSize;
  d.CompressionAlgorithm = algorithm;
  d.CompressionMode = mode;
  d.StartPosition = start;
  return d;
}

struct TImage {
  std::vector<uint8_t> bytes;  // the underlying stream's contents
  TVDBBlobDescriptor descriptor;
};

// Writes value through a new stream in pieces of the given sizes (cycled) and returns the image.
TImage WriteImage(const std::vector<uint8_t>& value, TVDBBlobDescriptor d, std::vector<size_t> pieces = {1u << 30}) {
  TVDBMemoryStream underlying;
  std::vector<uint8_t> prefix(static_cast<size_t>(d.StartPosition), 0xEE);
  underlying.Write(prefix.data(), static_cast<int64_t>(prefix.size()));
  TVDBCompressedBLOBStream s(underlying, false, true, d);
  size_t done = 0;
  for (size_t i = 0; done < value.size(); ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], value.size() - done);
    EXPECT_EQ(s.Write(value.data() + done, static_cast<int64_t>(n)), static_cast<int64_t>(n));
    done += n;
  }
  EXPECT_EQ(s.GetSize(), static_cast<int64_t>(value.size()));
  TImage image{std::vector<uint8_t>(underlying.Memory(), underlying.Memory() + underlying.GetSize()), s.Descriptor()};
  return image;
}

// An opened existing value together with the stream that holds its image.
struct TOpened {
  explicit TOpened(const TImage& image, bool tolerate = false)
      : underlying(std::make_unique<TVDBMemoryStream>(image.bytes)),
        stream(std::make_unique<TVDBCompressedBLOBStream>(*underlying, tolerate, false, image.descriptor)) {}
  std::vector<uint8_t> ReadAll(size_t piece = 1u << 30) {
    std::vector<uint8_t> out(static_cast<size_t>(stream->GetSize()));
    stream->SetPosition(0);
    for (size_t done = 0; done < out.size();) {
      const int64_t got = stream->Read(out.data() + done, static_cast<int64_t>(std::min(piece, out.size() - done)));
      EXPECT_GT(got, 0);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    return out;
  }
  std::unique_ptr<TVDBMemoryStream> underlying;
  std::unique_ptr<TVDBCompressedBLOBStream> stream;
};

constexpr uint32_t B = 1000;

TEST(CompressedBlobStream, RoundTripForEveryModeAndBoundarySize) {
  for (int mode = 0; mode <= 10; ++mode) {
    for (size_t size : {size_t(0), size_t(1), size_t(B - 1), size_t(B), size_t(B + 1), size_t(3 * B)}) {
      auto value = Value(size, static_cast<uint32_t>(mode * 100 + size));
      TImage image = WriteImage(value, NewDescriptor(cmpZLIB, static_cast<uint8_t>(mode), B), {B / 3 + 1, 7, B});
      EXPECT_EQ(image.descriptor.BlockCount, static_cast<int64_t>((size + B - 1) / B)) << mode << "/" << size;
      EXPECT_EQ(image.descriptor.UncompressedSize, static_cast<int64_t>(size));
      TOpened opened(image);
      EXPECT_EQ(opened.stream->GetSize(), static_cast<int64_t>(size));
      EXPECT_EQ(opened.ReadAll(), value) << mode << "/" << size;
      EXPECT_EQ(opened.ReadAll(333), value) << mode << "/" << size;
    }
  }
}

TEST(CompressedBlobStream, BlockLayoutAndDescriptor) {
  auto value = Value(3 * B + 1);
  TImage image = WriteImage(value, NewDescriptor(cmpZLIB, 6, B, 100));
  TOpened opened(image);
  const auto& headers = opened.stream->BlockHeaders();
  ASSERT_EQ(headers.Count(), 4);
  int64_t at = 100, compressed = 0;
  for (int64_t k = 0; k < 4; ++k) {
    EXPECT_EQ(headers.Positions(k), at);
    EXPECT_EQ(headers.Headers(k).UncompSize, k < 3 ? B : 1u);
    EXPECT_EQ(headers.Headers(k).Distance, 20 + int64_t(headers.Headers(k).CompSize));
    at += headers.Headers(k).Distance;
    compressed += headers.Headers(k).CompSize;
  }
  EXPECT_EQ(opened.stream->GetUnderlyingSize(), at);
  EXPECT_EQ(opened.stream->CompressedSize(), compressed);
  EXPECT_NEAR(opened.stream->CompressionRatio(), (1.0 - double(compressed) / double(value.size())) * 100, 1e-9);
  EXPECT_EQ(opened.ReadAll(), value);
  // A new value with block size 0 takes the mode's default.
  TVDBMemoryStream u;
  TVDBCompressedBLOBStream fresh(u, false, true, NewDescriptor(cmpZLIB, 4, 0));
  EXPECT_EQ(fresh.Descriptor().BlockSize, 1048576u);
}

// Python reads each block of an image we wrote with zlib.decompress and checks its CRC and size; and
// zlib.crc32 with complemented start and result gives our CRC from any start value.
TEST(CompressedBlobStream, PythonZlibReadsOurImage) {
  auto value = Value(5 * B + 123, 77);
  TImage image = WriteImage(value, NewDescriptor(cmpZLIB, 9, B), {777});
  std::vector<uint8_t> input(8);
  PutU64(input, 0, image.bytes.size());
  input.insert(input.end(), image.bytes.begin(), image.bytes.end());
  input.insert(input.end(), value.begin(), value.end());
  auto out = qzrtest::RunPython(
      "import os, struct, zlib\n"
      "d = open(os.environ['QZR_INPUT'], 'rb').read()\n"
      "n = struct.unpack_from('<Q', d, 0)[0]\n"
      "img, value = d[8:8 + n], d[8 + n:]\n"
      "pos, parts = 0, []\n"
      "while pos < len(img):\n"
      "    c, u, crc, dist = struct.unpack_from('<IIIq', img, pos)\n"
      "    block = zlib.decompress(img[pos + 20:pos + 20 + c])\n"
      "    assert len(block) == u and dist == 20 + c\n"
      "    assert crc == (~zlib.crc32(block, 0xFFFFFFFF)) & 0xFFFFFFFF\n"
      "    parts.append(block)\n"
      "    pos += dist\n"
      "assert b''.join(parts) == value\n"
      "print(len(parts), (~zlib.crc32(value, ~0x0BADF00D & 0xFFFFFFFF)) & 0xFFFFFFFF)\n",
      input);
  if (!out) GTEST_SKIP() << "python3 not available";
  const std::string expected =
      "6 " + std::to_string(UpdateCrc32(0x0BADF00Du, value.data(), value.size())) + "\n";
  EXPECT_EQ(*out, expected);
}

// The stream gives the value's CRC from its blocks' stored CRCs only once every block was read and checked
// since it was opened or last changed, and that CRC is the one of the value's bytes.
TEST(CompressedBlobStream, KnowsTheValuesCrcOnlyOnceEveryBlockWasChecked) {
  for (size_t size : {size_t(0), size_t(1), size_t(B), size_t(B + 1), size_t(4 * B + 17)}) {
    auto value = Value(size, static_cast<uint32_t>(size) + 9);
    TImage image = WriteImage(value, NewDescriptor(cmpZLIB, 6, B));
    TOpened opened(image);
    auto& s = *opened.stream;
    uint32_t crc = 0xDEADu;
    EXPECT_EQ(s.CheckedCrc32(crc), size == 0) << size; // nothing to read: the empty value's CRC, 0
    if (size == 0) {
      EXPECT_EQ(crc, 0u);
    }
    if (size > B) {
      // Every block but the first: not all checked.
      std::vector<uint8_t> part(size - B);
      s.SetPosition(B);
      ASSERT_EQ(s.Read(part.data(), int64_t(part.size())), int64_t(part.size()));
      EXPECT_FALSE(s.CheckedCrc32(crc)) << size;
    }
    EXPECT_EQ(opened.ReadAll(333), value);
    ASSERT_TRUE(s.CheckedCrc32(crc)) << size;
    EXPECT_EQ(crc, UpdateCrc32(0, value.data(), value.size())) << size;
    // A change forgets the checks: the appended bytes were never read back.
    const uint8_t more[] = {1, 2, 3};
    s.Seek(0, soEnd);
    ASSERT_EQ(s.Write(more, 3), 3);
    EXPECT_FALSE(s.CheckedCrc32(crc)) << size;
    value.insert(value.end(), more, more + 3);
    EXPECT_EQ(opened.ReadAll(), value);
    ASSERT_TRUE(s.CheckedCrc32(crc));
    EXPECT_EQ(crc, UpdateCrc32(0, value.data(), value.size())) << size;
    s.SetSize(int64_t(size / 2));
    EXPECT_EQ(s.CheckedCrc32(crc), size / 2 == 0) << size; // only a value cut to nothing has no block to check
  }
  // A value stored without compression has no block CRCs to give.
  auto plain = Value(100);
  TOpened opened(WriteImage(plain, NewDescriptor(cmpNone, 0, B)));
  EXPECT_EQ(opened.ReadAll(), plain);
  uint32_t crc = 0;
  EXPECT_FALSE(opened.stream->CheckedCrc32(crc));
}

TEST(CompressedBlobStream, ReadsAcrossBlocksAndSeeks) {
  auto value = Value(4 * B + 10);
  TOpened opened(WriteImage(value, NewDescriptor(cmpZLIB, 6, B)));
  auto& s = *opened.stream;
  std::vector<uint8_t> buf(2 * B);
  EXPECT_EQ(s.Seek(B - 5, soBeginning), B - 5);
  ASSERT_EQ(s.Read(buf.data(), 1010), 1010); // the end of block 0, all of block 1, the start of block 2
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 1010, value.begin() + (B - 5)));
  EXPECT_EQ(s.GetPosition(), 2 * B + 5);
  EXPECT_EQ(s.Seek(-10, soCurrent), 2 * B - 5);
  EXPECT_EQ(s.Seek(-3, soEnd), 4 * B + 7);
  ASSERT_EQ(s.Read(buf.data(), 100), 3);
  EXPECT_EQ(buf[2], value.back());
  EXPECT_EQ(s.Seek(-50, soBeginning), 0); // before the beginning: 0
  EXPECT_EQ(s.Seek(10 * B, soBeginning), 10 * B);
  EXPECT_EQ(s.Read(buf.data(), 10), 0); // past the end: nothing
  EXPECT_EQ(s.Read(buf.data(), 0), 0);
}

TEST(CompressedBlobStream, AppendWriteInMiddleAndGaps) {
  auto value = Value(2 * B + 300);
  TImage image = WriteImage(value, NewDescriptor(cmpZLIB, 1, B));
  TOpened opened(image);
  auto& s = *opened.stream;
  auto more = Value(B + 50, 5);
  s.Seek(0, soEnd);
  ASSERT_EQ(s.Write(more.data(), static_cast<int64_t>(more.size())), static_cast<int64_t>(more.size()));
  value.insert(value.end(), more.begin(), more.end());
  EXPECT_EQ(s.BlockCount(), 4);
  EXPECT_EQ(opened.ReadAll(100), value);

  s.Seek(10, soBeginning);
  EXPECT_EQ(s.Write(more.data(), 5), 0); // a compressed value is only appended to
  EXPECT_EQ(s.GetSize(), static_cast<int64_t>(value.size()));

  s.Seek(static_cast<int64_t>(value.size()) + 1500, soBeginning); // a gap is filled with zeros
  ASSERT_EQ(s.Write(more.data(), 4), 4);
  value.resize(value.size() + 1500, 0);
  value.insert(value.end(), more.begin(), more.begin() + 4);
  EXPECT_EQ(opened.ReadAll(), value);
  EXPECT_EQ(s.Descriptor().UncompressedSize, static_cast<int64_t>(value.size()));
  // The stored image reads back through a fresh stream as well.
  TImage stored{std::vector<uint8_t>(opened.underlying->Memory(), opened.underlying->Memory() + opened.underlying->GetSize()),
                s.Descriptor()};
  EXPECT_EQ(TOpened(stored).ReadAll(), value);
}

TEST(CompressedBlobStream, SetSizeShrinksAndGrows) {
  auto value = Value(3 * B + 200);
  struct Case {
    int64_t newSize;
    int64_t blocks;
  };
  for (Case c : {Case{2 * B + 17, 3}, Case{2 * B, 2}, Case{0, 0}, Case{5 * B + 3, 6}, Case{3 * B + 200, 4}}) {
    TOpened opened(WriteImage(value, NewDescriptor(cmpZLIB, 6, B)));
    auto& s = *opened.stream;
    s.Seek(0, soEnd);
    s.SetSize(c.newSize);
    EXPECT_EQ(s.GetSize(), c.newSize);
    EXPECT_EQ(s.BlockCount(), c.blocks) << c.newSize;
    EXPECT_LE(s.GetPosition(), c.newSize);
    std::vector<uint8_t> expected = value;
    expected.resize(static_cast<size_t>(c.newSize), 0);
    EXPECT_EQ(opened.ReadAll(), expected) << c.newSize;
    // The last block stays appendable.
    s.Seek(0, soEnd);
    ASSERT_EQ(s.Write("xyz", 3), 3);
    expected.insert(expected.end(), {'x', 'y', 'z'});
    EXPECT_EQ(opened.ReadAll(), expected) << c.newSize;
    TImage stored{std::vector<uint8_t>(opened.underlying->Memory(), opened.underlying->Memory() + opened.underlying->GetSize()),
                  s.Descriptor()};
    EXPECT_EQ(TOpened(stored).ReadAll(), expected) << c.newSize;
  }
}

TEST(CompressedBlobStream, UncompressedValuesPassThrough) {
  auto value = Value(2500);
  TVDBMemoryStream underlying;
  underlying.Write("pre", 3);
  TVDBCompressedBLOBStream s(underlying, false, true, NewDescriptor(cmpNone, 0, 0, 3));
  ASSERT_EQ(s.Write(value.data(), 2500), 2500);
  EXPECT_EQ(underlying.GetSize(), 2503);
  EXPECT_EQ(0, memcmp(underlying.Memory() + 3, value.data(), 2500));
  EXPECT_EQ(s.CompressedSize(), 2500);
  EXPECT_EQ(s.CompressionRatio(), 0);
  s.Seek(1000, soBeginning);
  uint8_t buf[10];
  ASSERT_EQ(s.Read(buf, 10), 10);
  EXPECT_EQ(buf[0], value[1000]);
  s.SetSize(1200);
  EXPECT_EQ(underlying.GetSize(), 1203);
  EXPECT_EQ(s.GetPosition(), 1010);

  TVDBBlobDescriptor d = s.Descriptor();
  EXPECT_EQ(d.UncompressedSize, 1200);
  TVDBCompressedBLOBStream again(underlying, false, false, d);
  EXPECT_EQ(again.GetSize(), 1200);
  d.UncompressedSize = 5000;
  EXPECT_EQ(NativeCodeOf([&] { TVDBCompressedBLOBStream tooShort(underlying, false, false, d); }), 10081);
  TVDBCompressedBLOBStream tolerated(underlying, true, false, d);
  EXPECT_EQ(tolerated.GetSize(), 5000);
  EXPECT_EQ(tolerated.Seek(1300, soBeginning), 1300);
  EXPECT_EQ(tolerated.Read(buf, 10), 0); // nothing past the image
}

// ---------------------------------------------------------------------------------------------------------
// Damaged images. The image is three blocks of B bytes and a last one of 300.

TImage Damaged(const std::function<void(std::vector<uint8_t>& bytes, TVDBBlobDescriptor& d)>& damage) {
  TImage image = WriteImage(Value(3 * B + 300, 11), NewDescriptor(cmpZLIB, 6, B));
  damage(image.bytes, image.descriptor);
  return image;
}

// Header offsets of the stored image.
std::vector<size_t> HeaderPositions(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> at;
  for (size_t p = 0; p + 20 <= bytes.size(); p += static_cast<size_t>(GetI64(bytes, p + 12))) at.push_back(p);
  return at;
}

TEST(CompressedBlobStream, DamagedBlocksFailOnlyTheReadsThatTouchThem) {
  struct Case {
    const char* what;
    int64_t block;
    std::function<void(std::vector<uint8_t>&, size_t header)> damage;
    int32_t code;
  };
  const Case cases[] = {
      {"flipped CRC", 1, [](auto& b, size_t h) { b[h + 8] ^= 0x40; }, 10089},
      {"flipped value byte inside a stored zlib stream", 1, [](auto& b, size_t h) { b[h + 20 + 10] ^= 0x01; }, 10087},
      {"garbage zlib bytes", 2, [](auto& b, size_t h) { std::fill(b.begin() + long(h) + 20, b.begin() + long(h) + 40, 0xA5); }, 10087},
      {"last block claims one byte less", 3, [](auto& b, size_t h) { PutU32(b, h + 4, 299); }, 10088},
      {"last block claims more bytes", 3, [](auto& b, size_t h) { PutU32(b, h + 4, 301); }, 10088},
      {"zlib trailer damaged", 0, [](auto& b, size_t h) { b[h + 20 + GetU32(b, h) - 1] ^= 0xFF; }, 10087},
  };
  for (const Case& c : cases) {
    TImage image = Damaged([&](auto& bytes, auto&) { c.damage(bytes, HeaderPositions(bytes)[static_cast<size_t>(c.block)]); });
    TOpened opened(image); // headers still load: the damage shows only when the block is read
    auto& s = *opened.stream;
    std::vector<uint8_t> buf(B);
    s.Seek(c.block * B + 5, soBeginning);
    EXPECT_EQ(NativeCodeOf([&] { s.Read(buf.data(), 10); }), c.code) << c.what;
    for (int64_t k = 0; k < 4; ++k) {
      if (k == c.block) continue;
      s.Seek(k * B, soBeginning);
      EXPECT_EQ(s.Read(buf.data(), 100), 100) << c.what << " block " << k;
    }
  }
}

// A block whose zlib stream inflates far beyond its header's size (a zlib bomb) stops at the size.
TEST(CompressedBlobStream, InflatingPastTheHeaderIsAnError) {
  std::vector<uint8_t> zeros(2 << 20, 0);
  int64_t c = 0;
  std::vector<uint8_t> bomb;
  ASSERT_TRUE(CompressBuffer(cmpZLIB, 1, zeros.data(), static_cast<int64_t>(zeros.size()), c, bomb));
  std::vector<uint8_t> image(20);
  PutU32(image, 0, static_cast<uint32_t>(c));
  PutU32(image, 4, B);
  PutU32(image, 8, UpdateCrc32(0, zeros.data(), B));
  PutI64(image, 12, 20 + c);
  image.insert(image.end(), bomb.begin(), bomb.end());
  TVDBBlobDescriptor d = NewDescriptor(cmpZLIB, 9, B);
  d.BlockCount = 1;
  TOpened opened(TImage{image, d});
  std::vector<uint8_t> buf(B);
  EXPECT_EQ(NativeCodeOf([&] { opened.stream->Read(buf.data(), B); }), 10088);
  // A header that claims more than its compressed bytes can hold sizes no buffer.
  PutU32(image, 4, 0x7FFFFFFF);
  d.BlockSize = 0x7FFFFFFF;
  TOpened claims(TImage{image, d});
  EXPECT_EQ(NativeCodeOf([&] { claims.stream->Read(buf.data(), 10); }), 10087);
}

TEST(CompressedBlobStream, DamagedHeadersFailOnOpening) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, TVDBBlobDescriptor&)> damage;
    int32_t code;
  };
  const Case cases[] = {
      {"truncated image", [](auto& b, auto&) { b.resize(b.size() - 5); }, 10082},
      {"header cut short", [](auto& b, auto&) { b.resize(HeaderPositions(b)[3] + 10); }, 10082},
      {"absurd block count", [](auto&, auto& d) { d.BlockCount = int64_t(1) << 60; }, 10082},
      {"zero distance", [](auto& b, auto&) { PutI64(b, HeaderPositions(b)[1] + 12, 0); }, 10083},
      {"negative distance", [](auto& b, auto&) { PutI64(b, HeaderPositions(b)[1] + 12, -40); }, 10083},
      {"huge distance", [](auto& b, auto&) { PutI64(b, HeaderPositions(b)[0] + 12, INT64_MAX); }, 10083},
      {"compressed size past the end", [](auto& b, auto&) { PutU32(b, HeaderPositions(b)[3], 0x7FFFFFF0); }, 10082},
      {"block of size 0", [](auto& b, auto&) { PutU32(b, HeaderPositions(b)[2] + 4, 0); }, 10088},
      {"block longer than the block size", [](auto& b, auto&) { PutU32(b, HeaderPositions(b)[0] + 4, B + 1); }, 10088},
      {"short block in the middle", [](auto& b, auto&) { PutU32(b, HeaderPositions(b)[1] + 4, B - 1); }, 10088},
      {"block size 0 reads with the default", [](auto&, auto& d) { d.BlockSize = 0; }, 10088},
      {"start position before the stream", [](auto&, auto& d) { d.StartPosition = -1; }, 10103},
  };
  for (const Case& c : cases) {
    TImage image = Damaged(c.damage);
    EXPECT_EQ(NativeCodeOf([&] { TOpened opened(image); }), c.code) << c.what;
  }
  // With short images tolerated, the blocks found are kept.
  TImage truncated = Damaged([](auto& b, auto&) { b.resize(HeaderPositions(b)[2] + 10); });
  TOpened tolerated(truncated, true);
  EXPECT_EQ(tolerated.stream->BlockCount(), 2);
  EXPECT_EQ(tolerated.stream->GetSize(), 2 * B);
  auto value = Value(3 * B + 300, 11);
  value.resize(2 * B);
  EXPECT_EQ(tolerated.ReadAll(), value);
}

TEST(CompressedBlobStream, UnimplementedAlgorithmsFailCleanly) {
  TVDBMemoryStream u;
  TVDBCompressedBLOBStream s(u, false, true, NewDescriptor(cmpBZIP, 6, B));
  EXPECT_EQ(NativeCodeOf([&] { s.Write("abc", 3); }), 10085);
  TImage image = WriteImage(Value(10), NewDescriptor(cmpZLIB, 6, B));
  image.descriptor.CompressionAlgorithm = cmpPPM;
  TOpened opened(image);
  uint8_t buf[10];
  EXPECT_EQ(NativeCodeOf([&] { opened.stream->Read(buf, 10); }), 10087);
}

// A value larger than the spill threshold written and read through a temporary stream (a file by then).
TEST(CompressedBlobStream, LargeValueOverATemporaryFile) {
  auto value = Value(3 * 1048576 + 77, 21);
  TVDBTemporaryStream image;
  TVDBCompressedBLOBStream w(image, false, true, NewDescriptor(cmpZLIB, 0, 0)); // stored blocks of 102400
  ASSERT_EQ(w.Write(value.data(), static_cast<int64_t>(value.size())), static_cast<int64_t>(value.size()));
  EXPECT_FALSE(image.InMemory());
  TVDBCompressedBLOBStream r(image, false, false, w.Descriptor());
  std::vector<uint8_t> back(value.size());
  ASSERT_EQ(r.Read(back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, value);
}

// ---------------------------------------------------------------------------------------------------------
// libdeflate against zlib: whole blocks are inflated by libdeflate, with zlib as the oracle.

// Reads a block through the stream with each inflater in turn; the routine goes back to automatic after.
struct TRoutineGuard {
  ~TRoutineGuard() { SetBlockInflateRoutine(TVDBInflater::rtAuto); }
};

// zlib's own compress2 output for n value bytes, as every stored block is made.
std::vector<uint8_t> ZlibStream(const std::vector<uint8_t>& value, int level) {
  uLongf length = compressBound(static_cast<uLong>(value.size()));
  std::vector<uint8_t> out(length);
  EXPECT_EQ(compress2(out.data(), &length, value.data(), static_cast<uLong>(value.size()), level), Z_OK);
  out.resize(length);
  return out;
}

TEST(BlockInflaters, LibdeflateAndZlibGiveTheSameValuesFromNothingToFiveMegabytes) {
  TVDBInflater inflater;
  const size_t sizes[] = {0, 1, 2, 255, 4096, 65537, 1048576, 5 * 1048576};
  std::vector<std::vector<uint8_t>> values;
  for (size_t n : sizes) values.push_back(Value(n, static_cast<uint32_t>(n + 3)));
  for (const auto& value : values) {
    const size_t n = value.size();
    for (int level : {0, 1, 6, 9}) {
      const auto stream = ZlibStream(value, level);
      for (auto routine : {TVDBInflater::rtZlib, TVDBInflater::rtLibdeflate, TVDBInflater::rtAuto}) {
        std::vector<uint8_t> out(n + 1, 0xCD);
        int64_t produced = -2;
        EXPECT_EQ(inflater.Inflate(stream.data(), static_cast<uint32_t>(stream.size()), out.data(),
                                   static_cast<uint32_t>(n), produced, routine),
                  TVDBInflater::irOK)
            << n << " bytes, level " << level << ", routine " << routine;
        EXPECT_EQ(produced, static_cast<int64_t>(n));
        EXPECT_TRUE(std::equal(value.begin(), value.end(), out.begin())) << n << " level " << level;
        EXPECT_EQ(out[n], 0xCD) << "wrote past the block";
      }
    }
  }
  // Whole values through the stream, with each mode's own block size, read by each inflater.
  TRoutineGuard restore;
  for (const auto& value : values) {
    const size_t n = value.size();
    for (uint8_t mode : {0, 1, 6, 9}) {
      const TImage image = WriteImage(value, NewDescriptor(cmpZLIB, mode, 0));
      for (auto routine : {TVDBInflater::rtZlib, TVDBInflater::rtLibdeflate}) {
        SetBlockInflateRoutine(routine);
        TOpened opened(image);
        EXPECT_EQ(opened.ReadAll(), value) << n << " bytes, mode " << int(mode) << ", routine " << routine;
      }
    }
  }
}

// Damaged zlib streams: bit flips in the header, the deflate data and the Adler-32 trailer, truncations,
// overwritten runs and wrong sizes. libdeflate and zlib refuse exactly the same inputs, and where both take
// one they give the same bytes.
TEST(BlockInflaters, LibdeflateAndZlibRefuseTheSameDamagedStreams) {
  TVDBInflater inflater;
  std::mt19937 rng(77);
  int refused = 0, compared = 0;
  auto compare = [&](const std::vector<uint8_t>& stream, uint32_t outSize, const std::string& what) {
    std::vector<uint8_t> byZlib(outSize + 1), byLibdeflate(outSize + 1);
    int64_t pz = 0, pl = 0;
    const auto rz = inflater.Inflate(stream.data(), static_cast<uint32_t>(stream.size()), byZlib.data(), outSize, pz,
                                     TVDBInflater::rtZlib);
    const auto rl = inflater.Inflate(stream.data(), static_cast<uint32_t>(stream.size()), byLibdeflate.data(), outSize,
                                     pl, TVDBInflater::rtLibdeflate);
    ++compared;
    EXPECT_EQ(rz == TVDBInflater::irOK, rl == TVDBInflater::irOK) << what << ": zlib " << rz << ", libdeflate " << rl;
    if (rz != TVDBInflater::irOK) ++refused;
    if (rz == TVDBInflater::irOK && rl == TVDBInflater::irOK) {
      byZlib.resize(outSize);
      byLibdeflate.resize(outSize);
      EXPECT_EQ(byZlib, byLibdeflate) << what;
    }
  };
  for (int level : {0, 1, 6, 9}) {
    for (size_t n : {size_t(0), size_t(1), size_t(700), size_t(40000)}) {
      const auto value = Value(n, static_cast<uint32_t>(level * 31 + n));
      const auto good = ZlibStream(value, level);
      const std::string name = "level " + std::to_string(level) + ", " + std::to_string(n) + " bytes";
      const auto outSize = static_cast<uint32_t>(n);
      compare(good, outSize, name);
      if (outSize > 0) compare(good, outSize - 1, name + ", one byte short");
      compare(good, outSize + 1, name + ", one byte more");
      // Every bit of the first 64 bytes and of the last 8 (the trailer), and random bits between.
      std::vector<size_t> bits;
      for (size_t b = 0; b < std::min<size_t>(good.size(), 64) * 8; ++b) bits.push_back(b);
      for (size_t b = good.size() > 8 ? (good.size() - 8) * 8 : 0; b < good.size() * 8; ++b) bits.push_back(b);
      for (int i = 0; i < 400; ++i) bits.push_back(rng() % (good.size() * 8));
      for (size_t b : bits) {
        auto bad = good;
        bad[b / 8] ^= static_cast<uint8_t>(1u << (b % 8));
        compare(bad, outSize, name + ", bit " + std::to_string(b));
      }
      for (size_t cut = 0; cut < good.size(); cut += std::max<size_t>(1, good.size() / 97))
        compare(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)), outSize, name + ", cut to " + std::to_string(cut));
      for (int i = 0; i < 100; ++i) {
        auto bad = good;
        const size_t at = rng() % bad.size(), len = 1 + rng() % 16;
        for (size_t k = at; k < std::min(bad.size(), at + len); ++k) bad[k] = static_cast<uint8_t>(rng());
        compare(bad, outSize, name + ", run at " + std::to_string(at));
      }
    }
  }
  EXPECT_GT(refused, compared / 2); // the damage was real
}

// A damaged block fails with the engine's error, the same code and text whichever inflater reads it.
TEST(BlockInflaters, ADamagedBlockFailsWithTheSameErrorWhicheverInflaterReadsIt) {
  TRoutineGuard restore;
  std::mt19937 rng(5);
  const TImage good = Damaged([](auto&, auto&) {});
  const auto headers = HeaderPositions(good.bytes);
  int failures = 0;
  for (int i = 0; i < 300; ++i) {
    TImage image = good;
    const size_t k = rng() % headers.size();
    const size_t data = headers[k] + 20, size = GetU32(image.bytes, headers[k]);
    image.bytes[data + rng() % size] ^= static_cast<uint8_t>(1u << (rng() % 8));
    std::u16string message[2];
    int32_t code[2] = {0, 0};
    for (int r = 0; r < 2; ++r) {
      SetBlockInflateRoutine(r == 0 ? TVDBInflater::rtZlib : TVDBInflater::rtAuto);
      TOpened opened(image);
      std::vector<uint8_t> buf(static_cast<size_t>(opened.stream->GetSize()));
      try {
        opened.stream->Read(buf.data(), static_cast<int64_t>(buf.size()));
      } catch (const EVDBException& e) {
        code[r] = e.NativeError();
        message[r] = e.Message();
      }
    }
    EXPECT_EQ(code[0], code[1]) << "case " << i;
    EXPECT_EQ(message[0], message[1]) << "case " << i;
    failures += code[1] != 0;
  }
  EXPECT_GT(failures, 250);
}

} // namespace

// ---- An underlying stream that fails on purpose ---------------------------------------------------------

namespace {

// A memory stream with faults that a test arms: a seek to one position that lands a byte further, a
// position query that answers one byte too far, writes cut short after a budget, a size change that does
// not happen.
class TFailingStream : public TVDBMemoryStream {
public:
  using TVDBMemoryStream::TVDBMemoryStream;
  int64_t MissTarget = -1;     // a seek from the beginning to this position lands one byte further
  bool MissEnd = false;        // a seek to the end lands one byte past it
  int LieAtQuery = 0;          // the position query with this number (1 = the next) answers one byte too far
  int64_t WriteBudget = -1;    // bytes that writes may still move; -1: no limit
  bool SetSizeIgnored = false; // SetSize leaves the size as it is

  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin == soBeginning && offset == MissTarget) offset += 1;
    if (origin == soEnd && MissEnd) offset += 1;
    const int64_t at = TVDBMemoryStream::Seek(offset, origin);
    if (origin == soCurrent && offset == 0 && LieAtQuery > 0 && --LieAtQuery == 0) return at + 1;
    return at;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (WriteBudget >= 0) {
      count = std::min(count, WriteBudget);
      WriteBudget -= count;
    }
    return TVDBMemoryStream::Write(buffer, count);
  }
  void SetSize(int64_t newSize) override {
    if (!SetSizeIgnored) TVDBMemoryStream::SetSize(newSize);
  }
  void Disarm() {
    MissTarget = -1;
    MissEnd = false;
    LieAtQuery = 0;
    WriteBudget = -1;
    SetSizeIgnored = false;
  }
};

std::u16string Num(int64_t n) { return Utf8ToUtf16(std::to_string(n)); }

std::u16string CannotSetPosition(int64_t to, int64_t at, int64_t size, int code) {
  return u"Cannot set stream position to " + Num(to) + u". Position = " + Num(at) + u", Size = " + Num(size) +
         u" - Native error: " + Num(code);
}

// Where block k's header lies in an image.
int64_t HeaderPosition(const TImage& image, int64_t k) { return TOpened(image).stream->BlockHeaders().Positions(k); }

// The size of zlib's stream of the bytes at the default level (modes 2 to 8), as a second opinion.
int64_t ZlibSize(const std::string& bytes) {
  uLongf n = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<Bytef> out(n);
  EXPECT_EQ(compress2(out.data(), &n, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                      Z_DEFAULT_COMPRESSION),
            Z_OK);
  return static_cast<int64_t>(n);
}

std::u16string CannotWrite(int64_t at, int64_t size, int64_t count, int64_t written, int code) {
  return u"Cannot write to stream. Position = " + Num(at) + u", Stream size = " + Num(size) + u", Block size = " +
         Num(count) + u", Bytes Write = " + Num(written) + u" - Native error: " + Num(code);
}

// After any failure the value and its block list agree: the size is the sum of the blocks' sizes, and a
// read at any position up to the size the value had reads either what is there or fails with the engine's
// error, never from outside the block list.
void ExpectConsistent(TVDBCompressedBLOBStream& s, int64_t formerSize) {
  const auto& h = s.BlockHeaders();
  int64_t sum = 0;
  for (int64_t k = 0; k < h.Count(); ++k) sum += h.Headers(k).UncompSize;
  EXPECT_EQ(s.GetSize(), sum);
  for (int64_t p = 0; p <= formerSize; p += B / 2) {
    uint8_t byte = 0;
    s.SetPosition(p);
    try {
      EXPECT_EQ(s.Read(&byte, 1), p < s.GetSize() ? 1 : 0) << p;
    } catch (const EVDBException&) {
    }
  }
}

} // namespace

// Each check of the stream's traffic with the underlying stream, met by the operation that makes the
// traffic, with its own code and text; afterwards the value is still whole. (10090, 10091, 10092, 10097 and
// 10098 guard states of the value itself that no underlying stream can bring about.)
TEST(CompressedBlobStreamFailingStream, EachCheckRaisesItsOwnError) {
  const auto one = Value(B);     // one full block
  const auto part = Value(B / 2); // one partial block
  const auto many = Value(12 * B + 300);
  struct Row {
    const char* what;
    const std::vector<uint8_t>* value;
    std::function<void(TFailingStream&, const TImage&)> arm;
    std::function<void(TVDBCompressedBLOBStream&)> act;
    int code;
    std::function<std::u16string(const TImage&)> message;
  };
  const Row rows[] = {
      {"opening: headers not at the start", &one, nullptr, nullptr, 10080,
       [](const TImage& i) { return CannotSetPosition(0, 1, int64_t(i.bytes.size()), 10080); }},
      {"appending: next header position missed", &one,
       [](TFailingStream& f, const TImage& i) { f.MissTarget = int64_t(i.bytes.size()); },
       [](TVDBCompressedBLOBStream& s) { s.Seek(0, soEnd); s.Write("x", 1); }, 10102,
       [](const TImage& i) {
         const int64_t end = int64_t(i.bytes.size());
         return CannotSetPosition(end, end + 1, end, 10102);
       }},
      {"rewriting the last block: header position missed", &part,
       [](TFailingStream& f, const TImage&) { f.MissTarget = 0; },
       [](TVDBCompressedBLOBStream& s) { s.Seek(0, soEnd); s.Write("x", 1); }, 10099,
       [](const TImage& i) { return CannotSetPosition(0, 1, int64_t(i.bytes.size()), 10099); }},
      {"writing a block header", &part, [](TFailingStream& f, const TImage&) { f.WriteBudget = 10; },
       [](TVDBCompressedBLOBStream& s) { s.Seek(0, soEnd); s.Write("x", 1); }, 10100,
       [](const TImage& i) { return CannotWrite(0, int64_t(i.bytes.size()), 20, 10, 10100); }},
      {"writing a block's compressed bytes", &one, [](TFailingStream& f, const TImage&) { f.WriteBudget = 25; },
       [](TVDBCompressedBLOBStream& s) { s.Seek(0, soEnd); s.Write("xyz", 3); }, 10101,
       [](const TImage& i) {
         const int64_t end = int64_t(i.bytes.size());
         return CannotWrite(end + 20, end + 25, ZlibSize("xyz"), 5, 10101);
       }},
      {"cutting: the underlying size stays", &many, [](TFailingStream& f, const TImage&) { f.SetSizeIgnored = true; },
       [](TVDBCompressedBLOBStream& s) { s.SetSize(B + 10); }, 10093,
       [](const TImage& i) {
         return u"Invalid stream size = " + Num(int64_t(i.bytes.size())) + u". Should be = " +
                Num(HeaderPosition(i, 1)) + u" - Native error: 10093";
       }},
      {"cutting: the end missed", &many, [](TFailingStream& f, const TImage&) { f.MissEnd = true; },
       [](TVDBCompressedBLOBStream& s) { s.SetSize(B + 10); }, 10094,
       [](const TImage& i) {
         const int64_t at = HeaderPosition(i, 1);
         return CannotSetPosition(at, at + 1, at, 10094);
       }},
      {"cutting: the last header", &many, [](TFailingStream& f, const TImage&) { f.WriteBudget = 10; },
       [](TVDBCompressedBLOBStream& s) { s.SetSize(B + 10); }, 10095,
       [](const TImage&) { return std::u16string(u"Error writing to stream - Native error: 10095"); }},
      {"cutting: the last block's data", &many, [](TFailingStream& f, const TImage&) { f.WriteBudget = 21; },
       [](TVDBCompressedBLOBStream& s) { s.SetSize(B + 10); }, 10096,
       [](const TImage&) { return std::u16string(u"Error writing to stream - Native error: 10096"); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const TImage image = WriteImage(*r.value, NewDescriptor(cmpZLIB, 6, B));
    TFailingStream underlying(image.bytes);
    std::unique_ptr<TVDBCompressedBLOBStream> s;
    if (!r.act) {
      underlying.LieAtQuery = 2; // the opening's own check of the start position is the first query
      auto e = qzrtest::CaughtVDB([&] { TVDBCompressedBLOBStream(underlying, false, false, image.descriptor); });
      EXPECT_EQ(e.NativeError(), r.code);
      EXPECT_EQ(e.Message(), r.message(image));
      continue;
    }
    s = std::make_unique<TVDBCompressedBLOBStream>(underlying, false, false, image.descriptor);
    r.arm(underlying, image);
    auto e = qzrtest::CaughtVDB([&] { r.act(*s); });
    EXPECT_EQ(e.NativeError(), r.code);
    EXPECT_EQ(e.Message(), r.message(image));
    underlying.Disarm();
    ExpectConsistent(*s, static_cast<int64_t>(r.value->size()));
  }
}
