// The engine's small general containers: a growable array of 32-bit integers (page lists of the page cache,
// record lists of the table and SQL layers), the block-header array of a compressed BLOB stream, a bit
// array that keeps the number of its set bits (record bitmaps, page maps of the in-memory engines), and the
// pointer list of the definition lists.
//
// Notes on the design:
//  1. The integer and block-header arrays grow and shrink by steps that double up to a maximum step, so a
//     list filled one item at a time costs few reallocations; their capacity follows the step rule exactly
//     (callers and tests rely on the sequence 20, 60, 140, 240, 340 ... for steps 10 / 100).
//  2. The arrays trust their callers for positions 0 to count - 1; counts and step doubling are checked and
//     raise EIntOverflow rather than wrap.
//  3. TVDBBitsArray: bits at or past the bit count are always clear, and the set-bit count always equals
//     the number of set bits among bits 0 to bit count - 1. Every operation, loading from a stream
//     included, keeps both, so that rank and select walks never leave the bit buffer.
#pragma once

#include "engine/storage/base/VDBMemory.h"
#include "platform/Classes.h"

#include <cstdint>
#include <vector>

namespace qzr {

class TVDBIntegerArray {
public:
  // initialCount items (their values are zero), steps starting at initialStep and doubling up to maxStep.
  TVDBIntegerArray(int32_t initialCount, int32_t maxStep, int32_t initialStep);

  void SetSize(int32_t count);
  void Append(int32_t value);
  void Delete(int32_t position); // an invalid position changes nothing
  bool Contains(int32_t value) const;

  int32_t& operator[](int32_t i) { return FItems[static_cast<size_t>(i)]; }
  int32_t operator[](int32_t i) const { return FItems[static_cast<size_t>(i)]; }
  int32_t* Items() { return FItems.data(); }
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  int32_t GrowthStep() const { return FGrowthStep; }
  int32_t ShrinkStep() const { return FShrinkStep; }

private:
  std::vector<int32_t> FItems; // length = FCapacity
  int32_t FCount = 0;          // items in use
  int32_t FGrowthStep;         // doubles on every growth, up to FMaxStep
  int32_t FShrinkStep;         // doubles on every release, up to FMaxStep
  int32_t FMaxStep;
  int32_t FCapacity = 0;
};

// The 20-byte header in front of every compressed block of a BLOB image (all fields little-endian on disk).
struct TVDBCompressedStreamBlockHeader {
  uint32_t CompSize = 0;   // compressed bytes following the header
  uint32_t UncompSize = 0; // value bytes of the block: the block size for all but the last block
  uint32_t Crc32 = 0;      // UpdateCrc32 (0, value bytes)
  int64_t Distance = 0;    // from this header to the next block's header: 20 + CompSize
};

inline constexpr int32_t VDB_BLOCK_HEADER_SIZE = 20;

// Serialises a header in its stored byte order.
void PutBlockHeader(uint8_t* dest, const TVDBCompressedStreamBlockHeader& header);
TVDBCompressedStreamBlockHeader GetBlockHeader(const uint8_t* src);

class TVDBCompressedStreamBlockHeadersArray {
public:
  TVDBCompressedStreamBlockHeadersArray() = default;

  void SetSize(int64_t count);
  void Clear() { FCount = 0; } // empty, keeping the room (SetSize(0) gives it back)
  void AddBlock(const TVDBCompressedStreamBlockHeader& header, int64_t position);
  // Index of the last entry whose position is at most p: 0 for an empty array or a p before the first.
  int64_t FindBlock(int64_t position) const;

  TVDBCompressedStreamBlockHeader& Headers(int64_t i) { return FHeaders[static_cast<size_t>(i)]; }
  const TVDBCompressedStreamBlockHeader& Headers(int64_t i) const { return FHeaders[static_cast<size_t>(i)]; }
  int64_t& Positions(int64_t i) { return FPositions[static_cast<size_t>(i)]; }
  int64_t Positions(int64_t i) const { return FPositions[static_cast<size_t>(i)]; }
  int64_t Count() const { return FCount; }
  int64_t Capacity() const { return FCapacity; }

private:
  int64_t FGrowthStep = 10;
  int64_t FShrinkStep = 10;
  int64_t FMaxStep = 10000;
  int64_t FCapacity = 0;
  std::vector<TVDBCompressedStreamBlockHeader> FHeaders; // length = FCapacity
  std::vector<int64_t> FPositions;                       // header positions in the underlying stream
  int64_t FCount = 0;
};

class TVDBBitsArray {
public:
  TVDBBitsArray() = default;

  void SetSize(int32_t bitCount);
  // Room for bitCount bits, charged now, so that growing up to it neither allocates nor charges again.
  // Shrinking the array (or emptying it) gives the room back.
  void Reserve(int32_t bitCount);
  int64_t RoomBits() const { return int64_t(FBits.capacity()) * 8; }
  bool GetBit(int32_t n) const;
  void SetBit(int32_t n, bool value);
  void SetAll();
  int32_t CountSetBits() const;
  int32_t IndexOfSetBit(int32_t k) const; // bit number of the set bit of 0-based rank k
  int32_t RankOfBit(int32_t n) const;     // set bits among 0..n, minus one
  bool FindFirst(bool value, int32_t& n) const;
  bool FindNext(bool fromEdge, bool forward, int32_t& n, int32_t current) const;
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);

  int32_t BitCount() const { return FBitCount; }
  int32_t SetBitCount() const { return FSetBitCount; }
  const uint8_t* Bits() const { return FBits.empty() ? nullptr : FBits.data(); }

private:
  void ClearPadding();
  int32_t CountBitsBelow(int32_t n) const;

  std::vector<uint8_t> FBits; // ceil(FBitCount / 8) bytes, bit n = bit (n mod 8) of byte (n div 8)
  TVDBMemoryCharge FCharge;   // FBits.size(), counted by the engine memory manager
  int32_t FBitCount = 0;
  int32_t FSetBitCount = 0;
};

// The definition lists' pointer list: the platform's pointer list under the engine's name.
class TVDBSortedStringPtrArray : public std::vector<void*> {};

} // namespace qzr
