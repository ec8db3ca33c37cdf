// The TEMP table's BLOB store: entries appended and read back (Python's struct and zlib read the store as
// an independent check), offsets in a record's field, untrusted offsets, and failed appends.
#include "engine/storage/data/VDBTempEngineBlobs.h"

#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/ByteIO.h"
#include "tests/engine/storage/data/BlobTestSupport.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace qzr;
using namespace qzrtest;

namespace {

// Each pair holds two codes: the first answers an offset that lies outside the store, the second a
// read or write that falls short. The pairs share no number, so a test can tell whether the
// caller's own codes came back.
constexpr TVDBBlobEntryCodes OpenCodes{10141, 10142};
constexpr TVDBBlobEntryCodes GetCodes{10509, 10510};
constexpr TVDBBlobEntryCodes CloseCodes{10422, 10145};

std::vector<uint8_t> StoreBytes(TStream& store) {
  std::vector<uint8_t> b(size_t(store.GetSize()));
  // The position is saved and put back, so taking this snapshot does not disturb what a test does
  // next with the store.
  const int64_t at = store.GetPosition();
  store.SetPosition(0);
  store.ReadBuffer(b.data(), int64_t(b.size()));
  store.SetPosition(at);
  return b;
}

TEST(TempBlobStore, TheInfoIsTwentyLittleEndianBytes) {
  uint8_t b[VDB_BLOB_INFO_SIZE];
  // Nearly every byte differs, so a swapped field or a wrong byte order shows. The count -2
  // becomes FE FF FF FF, then come two 8-byte values: 4 + 8 + 8 = 20 bytes without padding.
  const TVDBBlobInfo info{-2, 0x0102030405060708LL, 0x1112131415161718LL};
  EncodeBlobInfo(info, b);
  const uint8_t expected[] = {0xFE, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};
  EXPECT_EQ(0, std::memcmp(b, expected, sizeof expected));
  EXPECT_EQ(DecodeBlobInfo(b), info);
  uint8_t field[10] = {};
  SetTemporaryBlobOffset(field, 0x123456789ALL);
  EXPECT_EQ(GetU64(field, 0), 0x123456789AULL);
  EXPECT_EQ(GetTemporaryBlobOffset(field), 0x123456789ALL);
}

// Three values, one replaced twice: every entry stays, each offset finds its own value, and Python walks the
// store entry by entry and inflates every block.
TEST(TempBlobStore, EntriesAreAppendedAndReadBackPythonAgrees) {
  TVDBTemporaryStream store(true);
  std::vector<std::vector<uint8_t>> values = {BlobValue(2500, 1), BlobValue(10, 2), BlobValue(4000, 3), BlobValue(1, 4)};
  std::vector<int64_t> offsets;
  for (size_t i = 0; i < values.size(); ++i) {
    TBlobImage image(values[i]);
    // Values 0 and 2 are appended from a stream, 1 and 3 from a plain buffer. Both ways must give
    // the same layout, because the reads and the Python walk below treat all four entries alike.
    if (i % 2 == 0) {
      offsets.push_back(AppendBlobEntryFromStream(store, int32_t(image.BlockCount), image.UncompressedSize,
                                                  image.Image, CloseCodes));
    } else {
      const auto bytes = image.Bytes();
      offsets.push_back(AppendBlobEntry(
          store, TVDBBlobInfo{int32_t(image.BlockCount), image.UncompressedSize, int64_t(bytes.size())},
          bytes.data(), GetCodes));
    }
  }
  EXPECT_EQ(offsets[0], 0);
  // Position 7 is inside the first entry and is no offset a read would end at, so finding it again
  // proves that ReadBlobEntry restored it.
  store.SetPosition(7);
  for (size_t i = 0; i < values.size(); ++i) {
    TVDBBlobInfo info;
    TVDBMemBlock image = ReadBlobEntry(store, offsets[i], info, GetCodes);
    EXPECT_EQ(store.GetPosition(), 7); // put back
    EXPECT_EQ(info.UncompressedSize, int64_t(values[i].size()));
    TVDBMemoryStream copy;
    copy.WriteBuffer(image.Data(), info.ImageSize);
    EXPECT_EQ(ReadBlobValue(copy, info.BlockCount, info.UncompressedSize), values[i]) << i;
    // The copy must hold the image alone, without the 20-byte info in front, or ReadBlobValue
    // would take the info for a block.
    TVDBTemporaryStream target(true);
    EXPECT_EQ(CopyBlobEntryImage(store, offsets[i], target, OpenCodes), info);
    EXPECT_EQ(ReadBlobValue(target, info.BlockCount, info.UncompressedSize), values[i]) << i;
  }
  std::vector<uint8_t> input = StoreBytes(store);
  // The script steps from entry to entry by the stored image size alone, so one wrong size derails
  // the rest of the walk. Both '<iqq' and '<IIIq' are 20 bytes, since '<' turns padding off.
  // Counting down per block checks the block count as well as the value's length.
  auto out = RunPython(
      "import os, struct, zlib\n"
      "d = open(os.environ['QZR_INPUT'], 'rb').read()\n"
      "pos = 0\n"
      "while pos < len(d):\n"
      "    count, size, isize = struct.unpack_from('<iqq', d, pos)\n"
      "    img, pos = d[pos + 20:pos + 20 + isize], pos + 20 + isize\n"
      "    at, value = 0, b''\n"
      "    while at < len(img):\n"
      "        c, u, crc, dist = struct.unpack_from('<IIIq', img, at)\n"
      "        value += zlib.decompress(img[at + 20:at + 20 + c])\n"
      "        at += dist\n"
      "        count -= 1\n"
      "    assert count == 0 and len(value) == size\n"
      "    print(size, zlib.crc32(value))\n",
      input);
  if (!out) GTEST_SKIP() << "python3 not available";
  std::string expected;
  for (const auto& v : values) {
    // zlib's CRC-32 is the engine's with inversion before and after.
    expected += std::to_string(v.size()) + " " + std::to_string(~UpdateCrc32(0xFFFFFFFFu, v.data(), v.size())) + "\n";
  }
  EXPECT_EQ(*out, expected);
}

TEST(TempBlobStore, AnEmptyImageReadsAsNoBlock) {
  TVDBMemoryStream store;
  const int64_t at = AppendBlobEntry(store, TVDBBlobInfo{0, 0, 0}, nullptr, GetCodes);
  // The fives are there to be overwritten: zeros afterwards can only come from the entry that was
  // read.
  TVDBBlobInfo info{5, 5, 5};
  TVDBMemBlock image = ReadBlobEntry(store, at, info, GetCodes);
  EXPECT_EQ(image.Data(), nullptr);
  EXPECT_EQ(info, (TVDBBlobInfo{0, 0, 0}));
}

// Offsets come from record buffers: whatever they say, the answer is an error with the caller's code.
TEST(TempBlobStore, OffsetsThatNameNoEntryAreErrors) {
  TVDBMemoryStream store;
  const uint8_t image[40] = {1};
  AppendBlobEntry(store, TVDBBlobInfo{1, 100, 40}, image, GetCodes); // 60 bytes
  // Writes an info with no image behind it. Each call below starts where the previous one ended,
  // from 60 in steps of 20, so the store ends at 160.
  auto put = [&](int64_t offset, const TVDBBlobInfo& info) {
    uint8_t b[VDB_BLOB_INFO_SIZE];
    EncodeBlobInfo(info, b);
    store.SetPosition(offset);
    store.WriteBuffer(b, VDB_BLOB_INFO_SIZE);
  };
  put(60, TVDBBlobInfo{1, 10, int64_t(1) << 60}); // an image far past the end
  put(80, TVDBBlobInfo{-1, 10, 0});
  put(100, TVDBBlobInfo{1, -10, 0});
  put(120, TVDBBlobInfo{1, 10, -5});
  put(140, TVDBBlobInfo{1, 10, 1}); // one byte more than the store holds
  // Offsets outside 0 to 160 fail on positioning and give the first code. 160 is a valid position
  // with nothing left to read, and 150 leaves only 10 of the 20 info bytes, so both give the
  // second code, as do the infos with impossible values.
  struct {
    int64_t Offset;
    int32_t Code;
  } rows[] = {{-1, 10509}, {INT64_MIN, 10509}, {161, 10509}, {INT64_MAX, 10509}, {160, 10510}, {150, 10510},
              {60, 10510}, {80, 10510},        {100, 10510}, {120, 10510},       {140, 10510}};
  for (auto r : rows) {
    TVDBBlobInfo info;
    EXPECT_EQ(NativeCodeOf([&] { ReadBlobEntry(store, r.Offset, info, GetCodes); }), r.Code) << r.Offset;
    TVDBMemoryStream target;
    // Both pairs are consecutive numbers, so the shift maps 10509 to 10141 and 10510 to 10142.
    EXPECT_EQ(NativeCodeOf([&] { CopyBlobEntryImage(store, r.Offset, target, OpenCodes); }), r.Code - 10509 + 10141)
        << r.Offset;
    // The entry must be refused before a byte of it reaches the target.
    EXPECT_EQ(target.GetSize(), 0);
  }
  // The info at 60 ends at 80, which leaves 80 of the 160 bytes for an image said to have 2^60.
  EXPECT_EQ(CaughtVDB([&] { TVDBBlobInfo i; ReadBlobEntry(store, 60, i, GetCodes); }).Message(),
            u"Cannot read from stream. Position = 80, Stream size = 160, Block size = 1152921504606846976, "
            u"Bytes Read = 80 - Native error: 10510");
  TVDBBlobInfo info;
  EXPECT_EQ(ReadBlobEntry(store, 0, info, GetCodes).Data()[0], 1);
}

// A store that refuses to grow past a budget, as a full disk would.
class TFullStore : public TVDBMemoryStream {
public:
  explicit TFullStore(int64_t budget) : FBudget(budget) {}
  int64_t Write(const void* buffer, int64_t count) override {
    // Writes what still fits and returns that short count. With a budget of 50, a write of 20
    // bytes at position 40 stores 10; at or past the budget it stores none.
    const int64_t n = std::max<int64_t>(0, std::min(count, FBudget - GetPosition()));
    return TVDBMemoryStream::Write(buffer, n);
  }

private:
  int64_t FBudget;
};

TEST(TempBlobStore, AFailedAppendLeavesNothingBehind) {
  const uint8_t image[100] = {};
  // The first entry takes 20 bytes, so the second would need the store to reach 140. A budget of
  // 30 ends inside its info, 50 and 110 inside its image.
  for (int64_t budget : {30, 50, 110}) {
    TFullStore store(budget);
    const int64_t first = AppendBlobEntry(store, TVDBBlobInfo{0, 0, 0}, nullptr, CloseCodes);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(NativeCodeOf([&] { AppendBlobEntry(store, TVDBBlobInfo{1, 100, 100}, image, CloseCodes); }), 10145);
    // The partial entry has to be cut off again, leaving only the first entry's 20 bytes, so the
    // second attempt below starts from the same state.
    EXPECT_EQ(store.GetSize(), 20) << budget;
    TVDBMemoryStream source;
    source.WriteBuffer(image, 100);
    EXPECT_EQ(NativeCodeOf([&] { AppendBlobEntryFromStream(store, 1, 100, source, CloseCodes); }), 10145);
    EXPECT_EQ(store.GetSize(), 20) << budget;
  }
}

} // namespace
