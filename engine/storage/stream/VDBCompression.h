// Compressed BLOB values and the engine's compression routines. A BLOB value (a note's text, an attachment)
// is kept as a BLOB image: the value cut into blocks of a fixed uncompressed size B, each block one zlib
// stream behind a 20-byte header. TVDBCompressedBLOBStream lies over the stream that holds the image and
// presents the uncompressed value: it decompresses and verifies (size and CRC-32) only the blocks a read
// touches and compresses blocks as they are appended. A value of a field without compression is its plain
// bytes, and the stream passes reads and writes through. The unit also holds the buffer compression
// routines of the internal files, the CRC-32 of BLOB blocks, page data and the password check block, and the
// names of the compression algorithms.
//
// Notes on the design (compressed values):
//  1. Image layout, from the start position: header 0, compressed bytes 0, header 1, ... Each header holds
//     compressed size c, uncompressed size u, CRC-32 of the u value bytes (UpdateCrc32 from 0) and the
//     distance 20 + c to the next header. Block k holds value bytes k * B to k * B + u - 1.
//  2. Every block but the last has u = B; the last has 1 <= u <= B; so the value's size is the sum of the
//     u and position p lies in block p div B. Loading the headers enforces this, together with c and the
//     distance fitting inside the image, so that a damaged header can neither send a read outside the
//     image nor loop: stored headers come from files and are not trusted.
//  3. A block is checked when it is read: its zlib stream must inflate to exactly u bytes (inflating is
//     stopped at u, so a block cannot make us allocate more than its header says, and u itself is bounded
//     by the block size and by what c compressed bytes can hold), its Adler-32 trailer must match, and those
//     bytes must have the stored CRC. A damaged block fails only the reads that touch it.
//  7. Both sizes of a block are known before it is inflated, so a whole block goes through libdeflate, which
//     inflates a complete buffer several times faster than zlib's streaming inflate. Any block libdeflate
//     does not take as exactly u bytes is inflated again by zlib, whose verdict (and byte count) makes the
//     error: a damaged block fails with the same error whichever inflater met it first. Compressing stays
//     with zlib, so every stored byte is what it always was.
//  4. A compressed value is only appended to; rewriting means setting a smaller size first. Only the last,
//     partial block is ever decompressed and compressed again.
//  5. The stream keeps the last block it decompressed for a partial read (verified, so a damaged block
//     still fails every read that touches it) and drops it on every write and size change; a read that
//     takes a whole block inflates straight into the caller's buffer.
//  6. A failure of the underlying stream while appending or cutting keeps note 2: the size stays the sum of
//     the listed blocks' sizes. An append keeps the blocks it wrote; a cut keeps the new size, and only the
//     reads of a block whose image could not be rewritten fail.
#pragma once

#include "engine/storage/stream/VDBCompressionStreams.h"
#include "engine/storage/base/VDBTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

enum TVDBCompressionAlgorithm : uint8_t { cmpNone = 0, cmpZLIB = 1, cmpBZIP = 2, cmpPPM = 3 };

inline constexpr int CompressionAlgorithmCount = 4;
// "NONE", "ZLIB", "BZIP", "PPM", indexed by the algorithm byte.
extern const char16_t* const CompressionAlgorithmNames[CompressionAlgorithmCount];

// The most bytes DecompressBuffer produces unless its caller allows more: a bound against zlib bombs in
// stored metadata, far above anything the engine compresses as one buffer.
inline constexpr int64_t VDB_MAX_DECOMPRESSED_SIZE = 256 * 1024 * 1024;

// What the owner of an image knows about it; the image itself stores neither its size nor its block count.
struct TVDBBlobDescriptor {
  uint32_t BlockSize = 0;        // B; 0 means the default of the compression mode
  int64_t BlockCount = 0;        // blocks of the image
  int64_t UncompressedSize = 0;  // size of the value
  int64_t StartPosition = 0;     // where the image begins in the underlying stream
  uint8_t CompressionAlgorithm = cmpNone;
  uint8_t CompressionMode = 0;
};

// What the table layer hands around with a BLOB image when it copies a value between tables without
// decompressing it; the TEMP store keeps it in front of each image. Stored as 20 bytes, little-endian, no
// padding: i32 block count, i64 uncompressed size, i64 image size.
struct TVDBBlobInfo {
  int32_t BlockCount = 0;
  int64_t UncompressedSize = 0;
  int64_t ImageSize = 0; // bytes of the compressed image
  friend bool operator==(const TVDBBlobInfo&, const TVDBBlobInfo&) = default;
};
inline constexpr int64_t VDB_BLOB_INFO_SIZE = 20;

// Reflected CRC-32 (polynomial 0xEDB88320) continued from crc, without initial or final inversion; the
// engine always starts from 0. An empty buffer leaves crc unchanged.
uint32_t UpdateCrc32(uint32_t crc, const void* buffer, size_t length);

// The CRC-32 (UpdateCrc32 from 0) of bytes A followed by bytes B from that of A, that of B and B's length,
// in steps of the length's bits rather than of its bytes: a value's CRC from the CRCs of its blocks.
uint32_t CombineCrc32(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// The routines behind UpdateCrc32, chosen by length and by what the processor offers: slicing-by-8 tables,
// a carry-less multiply fold over 16-byte registers (64 bytes or more), and the same over 32-byte
// registers (256 bytes or more, where the processor has them). Tests compare them with each other; false
// when the processor lacks the routine or the length is below its minimum (64 and 128 bytes).
enum TVDBCrc32Routine { crcTables, crcFold128, crcFold256 };
bool UpdateCrc32With(TVDBCrc32Routine routine, uint32_t crc, const void* buffer, size_t length, uint32_t& result);

// The zlib level of a compression mode (0 stored, 1 fastest, 2 to 8 zlib's default, 9 and above best).
int CompressionLevelForMode(uint8_t mode);

// Compresses input into one zlib stream (output replaced, outputSize its length). False for an algorithm
// other than ZLIB, an empty input, or a failure of zlib (which sets the last compression error).
bool CompressBuffer(uint8_t algorithm, uint8_t mode, const void* input, int64_t inputSize, int64_t& outputSize,
                    std::vector<uint8_t>& output);
// Inflates one zlib stream. outputSize is the expected size on entry (a first estimate only, 0: none) and
// the decompressed size on success. False for an algorithm other than ZLIB or an empty input; a damaged
// stream, an empty result or one longer than maxOutputSize sets the last compression error and answers
// False.
bool DecompressBuffer(uint8_t algorithm, const void* input, int64_t inputSize, int64_t& outputSize,
                      std::vector<uint8_t>& output, int64_t maxOutputSize = VDB_MAX_DECOMPRESSED_SIZE);

// The algorithm byte of "NONE", "ZLIB", "BZIP" or "PPM" (any case); 0 for any other name.
uint8_t CompressionAlgorithmFromName(const UnicodeString& name);
// The text of the last compression failure, empty until one happens.
UnicodeString GetLastCompressionError();

// Inflates whole zlib streams of a known size; one per BLOB stream, reused for every block.
class TVDBInflater {
public:
  enum TResult { irOK, irDamaged, irTooLong, irShort };
  // rtAuto: libdeflate, and zlib for what libdeflate refuses (note 7). rtZlib and rtLibdeflate: one of them
  // only, for tests that set the two side by side.
  enum TRoutine { rtAuto, rtZlib, rtLibdeflate };

  TVDBInflater();
  ~TVDBInflater();
  TVDBInflater(const TVDBInflater&) = delete;
  TVDBInflater& operator=(const TVDBInflater&) = delete;

  // Inflates the zlib stream of in[0..inSize) into exactly outSize bytes at out. produced answers how many
  // value bytes the stream holds (counted up to a bound past outSize when it holds more; rtLibdeflate
  // answers -1 where it cannot tell).
  TResult Inflate(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, int64_t& produced,
                  TRoutine routine = rtAuto);

private:
  TResult InflateZlib(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, int64_t& produced);
  TResult InflateLibdeflate(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, int64_t& produced);

  struct TZlibState;
  std::unique_ptr<TZlibState> FZlib;          // made on first use: most streams never need it
};

// The inflater that BLOB streams read their blocks with, for the tests that read one damaged image through
// each routine in turn; rtAuto unless a test says otherwise.
void SetBlockInflateRoutine(TVDBInflater::TRoutine routine);

class TVDBCompressedBLOBStream : public TVDBStream {
public:
  // stream holds the image and is not owned. With newValue the value starts empty (a block size of 0 in the
  // descriptor becomes the mode's default); otherwise the image is checked as described above.
  TVDBCompressedBLOBStream(TStream& stream, bool tolerateShortImage, bool newValue,
                           const TVDBBlobDescriptor& descriptor);
  ~TVDBCompressedBLOBStream() override;

  // Presents another stored value, whose image the same stream holds now, as a new stream over it (newValue
  // false) would, checks included; the buffers of the earlier value are kept for it.
  void Reopen(const TVDBBlobDescriptor& descriptor);
  // Gives back the buffer of the block kept for partial reads (it is taken again when one needs it).
  void ReleaseBlockBuffer();
  size_t BlockBufferSize() const { return FBlockBufferSize; }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;

  static uint32_t BlockSizeForMode(uint8_t mode);
  // The underlying stream's size: the image plus anything before the start position.
  int64_t GetUnderlyingSize();

  // The CRC-32 (UpdateCrc32 from 0) of the whole value, made from its blocks' stored CRCs, when every block
  // was read, and so checked against them, since the value was presented or last changed; else false.
  bool CheckedCrc32(uint32_t& crc) override;

  int64_t Size() const { return FSize; }
  int64_t CompressedSize() const { return FCompressedSize; }
  double CompressionRatio() const { return FCompressionRatio; }
  int64_t BlockCount() const { return IsCompressed() ? FBlockHeaders.Count() : 0; }
  const TVDBBlobDescriptor& Descriptor() const { return FDescriptor; }
  const TVDBCompressedStreamBlockHeadersArray& BlockHeaders() const { return FBlockHeaders; }

private:
  bool IsCompressed() const { return FCompressionAlgorithm != cmpNone; }
  void Open(bool newValue, const TVDBBlobDescriptor& descriptor);
  void LoadBlockHeaders();
  void CheckBlockClaim(int64_t k);
  void ReadBlock(int64_t k, uint8_t* dest);
  void CompressBlock(int64_t k, const uint8_t* data, uint32_t n);
  void WriteBlock(int64_t k);
  int64_t AppendCompressed(const uint8_t* data, int64_t count);
  int64_t AppendBlocks(const uint8_t* data, int64_t count);
  void ExtendWithZeros(int64_t newSize);
  void CutCompressed(int64_t newSize);
  void UpdateDescriptor();
  uint8_t* BlockBuffer(size_t size);

  bool FTolerateShortImage;                             // accept an image with fewer blocks than announced
  TVDBCompressedStreamBlockHeadersArray FBlockHeaders;  // compressed values only; mirrors the image
  int64_t FSize = 0;                                    // value bytes
  int64_t FCompressedSize = 0;                          // sum of c (compressed), the size (uncompressed)
  int64_t FStartPosition = 0;                           // first byte of the image in FStream
  int64_t FBlockSizeB = 1;                              // B, at least 1 for a compressed value
  int64_t FCurrentBlock = 0;                            // block last read or written
  int64_t FPosition = 0;                                // within the value; may lie past FSize
  uint8_t FCompressionMode = 0;
  uint8_t FCompressionAlgorithm = cmpNone;
  double FCompressionRatio = 0;                         // (1 - compressed / size) * 100, or 0
  TStream& FStream;                                     // holds the image; not owned
  TVDBBlobDescriptor FDescriptor;                       // copy; block count and size follow the value
  TVDBMemoryStream* FMemoryImage = nullptr;             // FStream, when it is one: blocks inflate in place
  TVDBTemporaryStream* FTemporaryImage = nullptr;       // likewise, while it holds the image in memory

  TVDBInflater FInflater;                               // reused for every block (inflateReset)
  std::vector<uint8_t> FCompBuffer;                     // compressed bytes of the block at hand
  std::unique_ptr<uint8_t[]> FBlockBuffer;              // value bytes of one block
  size_t FBlockBufferSize = 0;                          // capacity of FBlockBuffer
  TVDBMemoryCharge FBlockCharge;                        // FBlockBufferSize, counted by the memory manager
  int64_t FCachedBlock = -1;                            // block whose verified bytes FBlockBuffer holds
  int64_t FCheckedBlocks = 0;                           // leading blocks read and checked since the last change
};

} // namespace qzr
