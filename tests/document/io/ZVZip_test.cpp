// The zip packer against the ZIP application note's layout, zlib's crc32 and raw inflate, and Python's
// zipfile and unzip as independent readers.
#include "document/io/ZVZip.h"
#include "platform/Classes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>

using namespace qzr;
using namespace qzrtest;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace ZVZip_test {

namespace {

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  // The bytes are put together in little-endian order, as zip stores its numbers: 50 4B 03 04
  // reads as 0x04034B50. Each byte is widened to uint32_t first, because shifting a promoted int
  // left by 24 could reach its sign bit. Nothing checks the range, so the caller must know that at
  // + 3 lies inside b.
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint32_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8; }

std::vector<uint8_t> Inflate(const uint8_t* data, size_t count, size_t expected) {
  // One byte more than expected, so a stream that is a byte too long shows in the result's size
  // instead of being cut to fit. It also keeps the buffer non-empty when expected is 0.
  std::vector<uint8_t> out(expected + 1);
  z_stream z{};
  // Negative window bits tell zlib to take raw deflate data, with no zlib header or checksum
  // around it, which is how zip entries hold it.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(count);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// A stream that fails every write after the first limit bytes.
class TFailingStream : public TMemoryStream {
public:
  explicit TFailingStream(int64_t limit) : Limit(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    // A write that would cross the limit is refused whole and returns 0, so no part of it reaches
    // the stream.
    if (GetPosition() + count > Limit) return 0;
    return TMemoryStream::Write(buffer, count);
  }
  int64_t Limit;
};

TEST(ZipCrc32, EqualsZlibOnBuffersOfEveryTail) {
  EXPECT_EQ(ZipCrc32("abc", 3), 0x352441C2u);
  EXPECT_EQ(ZipCrc32("", 0), 0u);
  EXPECT_EQ(ZipCrc32("123456789", 9), 0xCBF43926u); // the published check value
  std::mt19937 rng(7);
  std::vector<uint8_t> data(5000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // The lengths lie around multiples of eight (7, 8, 9; 63, 64; 4999, 5000), leaving remainders of
  // 7, 0 and 1.
  for (size_t n : {1u, 7u, 8u, 9u, 63u, 64u, 4999u, 5000u}) {
    EXPECT_EQ(ZipCrc32(data.data(), n), crc32(0, data.data(), static_cast<uInt>(n))) << n;
    // Continuing a value gives the CRC of the whole.
    EXPECT_EQ(ZipCrc32(data.data() + n / 2, n - n / 2, ZipCrc32(data.data(), n / 2)),
              crc32(0, data.data(), static_cast<uInt>(n)));
  }
}

TEST(ZVZipPacker, OneEntryHasTheNotesLayout) {
  TMemoryStream ms;
  TZVZipPacker zip;
  zip.SetStream(&ms);
  ASSERT_TRUE(zip.AddEntry("a", "abc"));
  ASSERT_TRUE(zip.FinishArchive());
  const std::vector<uint8_t> b = ms.ToBytes();
  // Local header 30, name 1, end record 22, directory header 46 and name 1, without the packed
  // data. It must hold before the fixed offsets below are read.
  ASSERT_GE(b.size(), 30u + 1 + 22 + 46 + 1);
  EXPECT_EQ(Get32(b, 0), 0x04034B50u);
  EXPECT_EQ(Get16(b, 4), 20u);
  // No flag bits: the CRC and sizes stand in this header, not in a descriptor after the data.
  EXPECT_EQ(Get16(b, 6), 0u);
  EXPECT_EQ(Get16(b, 8), 8u);
  EXPECT_EQ(Get32(b, 14), 0x352441C2u);
  const uint32_t packed = Get32(b, 18);
  EXPECT_EQ(Get32(b, 22), 3u);
  EXPECT_EQ(Get16(b, 26), 1u);
  EXPECT_EQ(Get16(b, 28), 0u);
  EXPECT_EQ(b[30], 'a');
  EXPECT_EQ(Inflate(b.data() + 31, packed, 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
  // The directory follows the packed data directly, with 31 being the 30-byte header and the
  // one-letter name.
  const size_t dir = 31 + packed;
  EXPECT_EQ(Get32(b, dir), 0x02014B50u);
  EXPECT_EQ(Get16(b, dir + 4), 20u);
  // The directory header repeats 26 bytes of the local header, from the version needed to the
  // extra field's length, shifted by two for its own "made by" version.
  EXPECT_EQ(0, std::memcmp(b.data() + dir + 6, b.data() + 4, 26));
  EXPECT_EQ(Get32(b, dir + 42), 0u);
  const size_t end = dir + 47;
  // The end record is exactly 22 bytes, so there is no archive comment.
  ASSERT_EQ(b.size(), end + 22);
  EXPECT_EQ(Get32(b, end), 0x06054B50u);
  EXPECT_EQ(Get16(b, end + 8), 1u);
  EXPECT_EQ(Get16(b, end + 10), 1u);
  EXPECT_EQ(Get32(b, end + 12), 47u);
  EXPECT_EQ(Get32(b, end + 16), dir);
}

TEST(ZVZipPacker, AnEmptyEntryIsAnEmptyFinalBlock) {
  TMemoryStream ms;
  TZVZipPacker zip;
  zip.SetStream(&ms);
  ASSERT_TRUE(zip.AddEntry("empty", "", 0));
  ASSERT_TRUE(zip.FinishArchive());
  const std::vector<uint8_t> b = ms.ToBytes();
  EXPECT_EQ(Get32(b, 14), 0u);
  EXPECT_EQ(Get32(b, 18), 2u);
  EXPECT_EQ(Get32(b, 22), 0u);
  // Offset 35 is the 30-byte header plus the five letters of the name. 0x03 sets the final-block
  // bit and the fixed Huffman type; the seven zero bits of the end code spill into the second
  // byte.
  EXPECT_EQ(b[35], 0x03);
  EXPECT_EQ(b[36], 0x00);
}

TEST(ZVZipPacker, NothingFollowsAFailedEntry) {
  struct TCase {
    const char* Name;
    int64_t Limit;       // the target's capacity
    uint32_t MaxEntries; // the format's entry limit, shrunk
    uint64_t MaxOffset;  // the format's size limit, shrunk
  };
  const TCase cases[] = {
      {"a write fails", 40, 0xFFFF, 0xFFFFFFFFull},
      {"the entry count would wrap", 1 << 20, 1, 0xFFFFFFFFull},
      {"the offsets would wrap", 1 << 20, 0xFFFF, 60},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFailingStream ms(c.Limit);
    TZVZipPacker zip;
    zip.MaxEntries = c.MaxEntries;
    zip.MaxOffset = c.MaxOffset;
    zip.SetStream(&ms);
    // The first entry must fit in every case, so that the failure belongs to the second. That one
    // needs 36 bytes for header and name alone, which after the first entry's 31 or more passes
    // both 40 and 60.
    ASSERT_TRUE(zip.AddEntry("first", "abc"));
    EXPECT_FALSE(zip.AddEntry("second", std::string(100, 'x')));
    // Measured after the failure, so bytes the second entry may have left do not count; only later
    // growth does.
    const int64_t size = ms.GetSize();
    EXPECT_FALSE(zip.AddEntry("third", "abc"));
    EXPECT_FALSE(zip.FinishArchive());
    EXPECT_EQ(ms.GetSize(), size) << "nothing written after the failure";
  }
  TZVZipPacker none;
  EXPECT_FALSE(none.AddEntry("a", "abc"));
  EXPECT_FALSE(none.FinishArchive());
}

TEST(ZVZipPacker, ZipfileAndUnzipReadEveryEntry) {
  TempDir dir;
  const std::string path = dir.File("t.zip");
  TMemoryStream ms;
  TZVZipPacker zip;
  zip.SetStream(&ms);
  std::mt19937 rng(3);
  // Random bytes hardly compress, and 70000 is more than one stored deflate block can hold
  // (65535).
  std::string random(70000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(zip.AddEntry("[Content_Types].xml", "<Types/>"));
  ASSERT_TRUE(zip.AddEntry("word/media/img1.png", random));
  ASSERT_TRUE(zip.AddEntry("word/document.xml", text));
  ASSERT_TRUE(zip.AddEntry("empty", ""));
  ASSERT_TRUE(zip.FinishArchive());
  const std::vector<uint8_t> bytes = ms.ToBytes();
  WriteAll(path, {bytes.begin(), bytes.end()});
  // infolist keeps the directory's order, so the output also proves that entries are listed as
  // they were added.
  const std::optional<std::string> out = RunPython(
      "import os, zipfile, zlib\n"
      "z = zipfile.ZipFile(os.environ['QZR_INPUT'])\n"
      "assert z.testzip() is None\n"
      "print(' '.join('%s:%d:%08x' % (i.filename, i.file_size, zlib.crc32(z.read(i))) for i in z.infolist()))\n",
      {bytes.begin(), bytes.end()});
  if (!out) GTEST_SKIP() << "no Python";
  char expected[512];
  std::snprintf(expected, sizeof expected, "[Content_Types].xml:8:%08x word/media/img1.png:70000:%08x "
                "word/document.xml:%zu:%08x empty:0:00000000\n",
                ZipCrc32("<Types/>", 8), ZipCrc32(random.data(), random.size()), text.size(),
                ZipCrc32(text.data(), text.size()));
  EXPECT_EQ(*out, expected);
  int status = 0;
  const std::string unzip = RunCommand("unzip -t '" + path + "'", status);
  if (status == 127) GTEST_SKIP() << "no unzip";
  EXPECT_EQ(status, 0) << unzip;
  EXPECT_NE(unzip.find("No errors detected"), std::string::npos) << unzip;
}

} // namespace

}  // namespace ZVZip_test
