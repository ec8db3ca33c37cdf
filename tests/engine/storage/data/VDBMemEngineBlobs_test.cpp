// The MEMORY table's BLOB blocks: the block layout, values through a compressed BLOB stream and back,
// handles in a record's field, and who may free a block (stored records and buffers).
#include "engine/storage/data/VDBMemEngineBlobs.h"

#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "tests/engine/storage/data/BlobTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qzr;
using namespace qzrtest;

namespace {

// Tests a store that keeps each BLOB value in one memory block and hands out a numeric handle for
// it. A value enters as a finished image or through a stream, is read back by handle, and leaves
// when its references allow it or the store is cleared. Stored records are counted as references,
// while a buffer letting go frees the block if that count is zero. Lookups take the native error
// code to raise for an unknown handle, and this constant is the one most tests pass. Engine memory
// in use is compared before and after to show that blocks are given back.
constexpr int32_t NilCode = 10112;

TEST(MemoryBlobs, ABlockIsItsCountsThenTheImageInOneEngineBlock) {
  TVDBMemoryBlobBlocks blocks;
  const uint8_t image[] = {9, 8, 7, 6, 5};
  // The bytes of both counts differ from each other, so a swapped byte order or a shifted field
  // shows up in the comparison below.
  const uint32_t h = blocks.CreateBlock(TVDBBlobInfo{0x01020304, 0x1122334455667788LL, 5}, image);
  EXPECT_NE(h, 0u);
  // GetImage points behind the header, so stepping back by the header size reaches the start of
  // the block.
  const uint8_t* block = blocks.GetImage(h, NilCode) - VDB_MEMORY_BLOB_HEADER_SIZE;
  const uint8_t expected[] = {4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 9, 8, 7, 6, 5};
  EXPECT_EQ(0, std::memcmp(block, expected, sizeof expected));
  // Four bytes of block count, eight of uncompressed size and five of image make 17. The image
  // size has no place of its own in the layout.
  EXPECT_EQ(MemoryManager().GetMemSize(block), 17);
  EXPECT_EQ(blocks.GetInfo(h, NilCode), (TVDBBlobInfo{0x01020304, 0x1122334455667788LL, 5}));
  TVDBBlobInfo info;
  TVDBMemBlock copy = blocks.CopyImage(h, info, NilCode);
  EXPECT_EQ(info.ImageSize, 5);
  EXPECT_EQ(0, std::memcmp(copy.Data(), image, 5));
  // The copy has its own memory, so it does not depend on the stored block.
  EXPECT_NE(copy.Data(), blocks.GetImage(h, NilCode));
}

TEST(MemoryBlobs, AValueGoesInThroughItsStreamAndComesOutTheSame) {
  const auto value = BlobValue(3500, 1);
  TBlobImage written(value);
  TVDBMemoryBlobBlocks blocks;
  // Both counts are passed beside the stream, and the image size is taken from the stream itself.
  // The last argument is the native error raised if reading falls short.
  const uint32_t h = blocks.CreateBlockFromStream(written.BlockCount, written.UncompressedSize, written.Image, 10117);
  const TVDBBlobInfo info = blocks.GetInfo(h, NilCode);
  EXPECT_EQ(info.BlockCount, 4);
  EXPECT_EQ(info.UncompressedSize, 3500);
  EXPECT_EQ(info.ImageSize, written.Image.GetSize());
  TVDBTemporaryStream reopened(true);
  blocks.WriteImageTo(h, reopened, NilCode);
  // The image alone is not enough to read the value back: the block count and uncompressed size
  // have to come from the block's info.
  EXPECT_EQ(ReadBlobValue(reopened, info.BlockCount, info.UncompressedSize), value);
  // The same through a copy of the image, as a value copied to another table travels.
  TVDBBlobInfo copied;
  TVDBMemBlock image = blocks.CopyImage(h, copied, NilCode);
  const uint32_t h2 = blocks.CreateBlock(copied, image.Data());
  TVDBTemporaryStream again(true);
  blocks.WriteImageTo(h2, again, NilCode);
  EXPECT_EQ(ReadBlobValue(again, copied.BlockCount, copied.UncompressedSize), value);
}

// A stream that delivers fewer bytes than its size claims.
class TShortStream : public TVDBMemoryStream {
public:
  // Only the reported size grows: after 30 written bytes it claims 40, while a read still delivers
  // 30.
  int64_t GetSize() override { return TVDBMemoryStream::GetSize() + 10; }
};

TEST(MemoryBlobs, AShortImageStreamLeavesNoBlock) {
  TVDBMemoryBlobBlocks blocks;
  TShortStream s;
  const uint8_t bytes[30] = {};
  s.WriteBuffer(bytes, 30);
  // Measured after the stream is filled, so the stream's own memory does not enter the comparison.
  const int64_t before = MemoryManager().GetBytesInUse();
  // Position 0 in the message shows that the image is read from the start, although writing left
  // the stream at its end, and that all 40 bytes are asked for in one read.
  EXPECT_EQ(CaughtVDB([&] { blocks.CreateBlockFromStream(1, 100, s, 10117); }).Message(),
            u"Cannot read from stream. Position = 0, Stream size = 40, Block size = 40, Bytes Read = 30"
            u" - Native error: 10117");
  EXPECT_EQ(blocks.Count(), 0u);
  EXPECT_EQ(MemoryManager().GetBytesInUse(), before);
}

TEST(MemoryBlobs, HandlesSitInTheFirstFourBytesOfTheField) {
  uint8_t field[10];
  std::memset(field, 0xAB, sizeof field);
  SetMemoryBlobHandle(field, 0x0A0B0C0D);
  // The handle is stored low byte first. The fifth byte must still be the 0xAB fill, since the
  // handle may use no more than four bytes.
  const uint8_t expected[] = {0x0D, 0x0C, 0x0B, 0x0A, 0xAB};
  EXPECT_EQ(0, std::memcmp(field, expected, sizeof expected));
  EXPECT_EQ(GetMemoryBlobHandle(field), 0x0A0B0C0Du);
}

TEST(MemoryBlobs, UnknownHandlesAreErrorsNeverAddresses) {
  TVDBMemoryBlobBlocks blocks;
  const uint8_t image[] = {1};
  const uint32_t h = blocks.CreateBlock(TVDBBlobInfo{1, 1, 1}, image);
  // Zero, the number after the one issued, and the largest value: none of them names a block.
  // Lookups raise the caller's error code, while the reference calls answer false.
  for (uint32_t bad : {0u, h + 1, 0xFFFFFFFFu}) {
    EXPECT_EQ(CaughtVDB([&] { blocks.GetInfo(bad, 10511); }).Message(), u"Nil pointer occured - Native error: 10511");
    EXPECT_EQ(NativeCodeOf([&] { blocks.GetImage(bad, 10112); }), 10112);
    TVDBMemoryStream target;
    EXPECT_EQ(NativeCodeOf([&] { blocks.WriteImageTo(bad, target, 10112); }), 10112);
    EXPECT_FALSE(blocks.AddStoredReference(bad));
    EXPECT_FALSE(blocks.RemoveStoredReference(bad));
    EXPECT_FALSE(blocks.ReleaseFromBuffer(bad));
    EXPECT_EQ(blocks.StoredReferences(bad), -1);
  }
  EXPECT_FALSE(blocks.RemoveStoredReference(h)); // no stored record names it yet
  EXPECT_TRUE(blocks.Contains(h));
  // A negative count or size is refused before a block is kept, so the store still holds just the
  // first one.
  EXPECT_THROW(blocks.CreateBlock(TVDBBlobInfo{-1, 1, 1}, image), EIntOverflow);
  EXPECT_THROW(blocks.CreateBlock(TVDBBlobInfo{1, -1, 1}, image), EIntOverflow);
  EXPECT_THROW(blocks.CreateBlock(TVDBBlobInfo{1, 1, -1}, image), EIntOverflow);
  EXPECT_EQ(blocks.Count(), 1u);
}

// Each row is what the table layer does to one value, and whether the block is there afterwards.
TEST(MemoryBlobs, ABlockGoesOnlyWhenNeitherAStoredRecordNorABufferHoldsIt) {
  enum TAct { StoreRef, UnstoreRef, BufferRelease };
  // A new block starts with no stored references. Stored by two records, its count goes 1, 2, then
  // 1 after one deletion, and the block stays; the second deletion brings it to 0 and frees it.
  // Buffer releases are not counted, so two of them leave a stored block alone.
  struct {
    const char* What;
    std::vector<TAct> Acts;
    bool Alive;
  } rows[] = {
      {"written into a buffer, the edit cancelled", {BufferRelease}, false},
      {"stored, then the buffer that wrote it lets go", {StoreRef, BufferRelease}, true},
      {"stored, an edit cancelled (the buffer lets go)", {StoreRef, BufferRelease, BufferRelease}, true},
      {"stored, then replaced by an update", {StoreRef, UnstoreRef}, false},
      {"stored by two records, one deleted", {StoreRef, StoreRef, UnstoreRef}, true},
      {"stored by two records, both deleted", {StoreRef, StoreRef, UnstoreRef, UnstoreRef}, false},
      {"never stored, never released", {}, true},
  };
  for (const auto& r : rows) {
    TVDBMemoryBlobBlocks blocks;
    const uint8_t image[] = {1, 2, 3};
    const uint32_t h = blocks.CreateBlock(TVDBBlobInfo{1, 3, 3}, image);
    for (TAct a : r.Acts) {
      // The answer tells whether the handle was known, not whether the block survived: the act
      // that frees the block also answers true.
      const bool known = a == StoreRef      ? blocks.AddStoredReference(h)
                         : a == UnstoreRef ? blocks.RemoveStoredReference(h)
                                           : blocks.ReleaseFromBuffer(h);
      EXPECT_TRUE(known) << r.What;
    }
    EXPECT_EQ(blocks.Contains(h), r.Alive) << r.What;
  }
}

TEST(MemoryBlobs, HandlesAreNotReusedAndClearFreesEveryBlock) {
  const int64_t before = MemoryManager().GetBytesInUse();
  {
    TVDBMemoryBlobBlocks blocks;
    const uint8_t image[64] = {};
    const uint32_t a = blocks.CreateBlock(TVDBBlobInfo{1, 64, 64}, image);
    // No stored record names the block, so the buffer letting go frees it at once.
    EXPECT_TRUE(blocks.ReleaseFromBuffer(a));
    const uint32_t b = blocks.CreateBlock(TVDBBlobInfo{1, 64, 64}, image);
    EXPECT_NE(a, b); // a buffer still naming a finds nothing rather than b's value
    // Only b is left: 64 image bytes and the 12 of the header.
    EXPECT_EQ(MemoryManager().GetBytesInUse() - before, 64 + 12);
    // An empty value may come with a null image pointer, as there is nothing to copy.
    blocks.CreateBlock(TVDBBlobInfo{0, 0, 0}, nullptr);
    blocks.Clear();
    EXPECT_EQ(blocks.Count(), 0u);
    EXPECT_EQ(MemoryManager().GetBytesInUse(), before);
    // Leaves one block behind so that the destructor has something to free, which the last check
    // measures.
    blocks.CreateBlock(TVDBBlobInfo{1, 64, 64}, image);
  }
  EXPECT_EQ(MemoryManager().GetBytesInUse(), before);
}

} // namespace
