// The engine containers: integer array, block-header array and bit array.
#include "engine/storage/base/VDBTypes.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBStreamChecked.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace qzr {

namespace {

constexpr char16_t SInvalidBitNo[] = u"Invalid bit no = %d, number of bits = %d";

// Number of set bits of each byte value.
constexpr std::array<uint8_t, 256> MakeCountTable() {
  // Built at compile time. Entry 0x05 holds 2, for example, since bits 0 and 2 are set.
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(b)));
  return t;
}
constexpr std::array<uint8_t, 256> CountTable = MakeCountTable();

// Next step of the growth and shrink rules: step 40 with maximum 100 gives 80, step 80 gives 100.
// The doubling is checked before the cap applies, so an overflowing step raises instead of
// wrapping.
template <typename T>
T DoubledStep(T step, T maxStep) {
  return std::min(CheckedMul<T>(step, 2), maxStep);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TVDBIntegerArray

TVDBIntegerArray::TVDBIntegerArray(int32_t initialCount, int32_t maxStep, int32_t initialStep)
    : FGrowthStep(initialStep), FShrinkStep(initialStep), FMaxStep(maxStep) {
  SetSize(initialCount);
}

// Changes the count and moves the capacity only by the step rule. Growth within the capacity, or a
// shrink that would free no more than the current shrink step, leaves the allocation alone. Zero
// releases the storage but keeps both steps as they have become.
void TVDBIntegerArray::SetSize(int32_t n) {
  if (n < 0) throw ERangeError(SRangeError);
  if (n == 0) {
    FItems.clear();
    FItems.shrink_to_fit();
    FCapacity = 0;
  } else if (n > FCapacity) {
    // The step doubles before it is used, so an initial step of 10 makes the first growth 20.
    FGrowthStep = DoubledStep(FGrowthStep, FMaxStep);
    // Summed in 64 bits so that it cannot wrap; the checked cast below raises if the result does
    // not fit. With capacity 60 and step 80 the candidate is 140: a request for 100 takes 140, a
    // request for 200 takes exactly 200.
    int64_t grown = static_cast<int64_t>(FCapacity) + FGrowthStep;
    FCapacity = n < grown ? CheckedCast<int32_t>(grown) : n;
    FItems.resize(static_cast<size_t>(FCapacity));
  } else if (n < FCount && FShrinkStep < FCapacity - n) {
    // The test above used the step before this doubling. With capacity 140, count 100 and step 10,
    // a shrink to 95 frees 45 items, cuts the capacity to 95 and leaves a step of 20 for the next
    // release.
    FShrinkStep = DoubledStep(FShrinkStep, FMaxStep);
    FItems.resize(static_cast<size_t>(n));
    FItems.shrink_to_fit();
    FCapacity = n;
  }
  // Items that come back into use after a shrink within the capacity start at zero, like new ones.
  if (n > FCount) std::fill(FItems.begin() + FCount, FItems.begin() + n, 0);
  FCount = n;
}

void TVDBIntegerArray::Append(int32_t value) {
  SetSize(CheckedAdd<int32_t>(FCount, 1));
  FItems[static_cast<size_t>(FCount - 1)] = value;
}

// Closes the gap and keeps the order of the remaining items. The capacity stays, and the old last
// value remains in its slot until SetSize zeroes it or Append overwrites it.
void TVDBIntegerArray::Delete(int32_t position) {
  if (position < 0 || position >= FCount) return;
  std::copy(FItems.begin() + position + 1, FItems.begin() + FCount, FItems.begin() + position);
  --FCount;
}

bool TVDBIntegerArray::Contains(int32_t value) const {
  // The search ends at the count, not at the vector's end, since slots up to the capacity can hold
  // stale values.
  return std::find(FItems.begin(), FItems.begin() + FCount, value) != FItems.begin() + FCount;
}

// ---------------------------------------------------------------------------------------------------------
// Block headers

void PutBlockHeader(uint8_t* dest, const TVDBCompressedStreamBlockHeader& h) {
  std::span<uint8_t> b(dest, VDB_BLOCK_HEADER_SIZE);
  PutU32(b, 0, h.CompSize);
  PutU32(b, 4, h.UncompSize);
  PutU32(b, 8, h.Crc32);
  PutI64(b, 12, h.Distance);
}

TVDBCompressedStreamBlockHeader GetBlockHeader(const uint8_t* src) {
  std::span<const uint8_t> b(src, VDB_BLOCK_HEADER_SIZE);
  TVDBCompressedStreamBlockHeader h;
  h.CompSize = GetU32(b, 0);
  h.UncompSize = GetU32(b, 4);
  h.Crc32 = GetU32(b, 8);
  h.Distance = GetI64(b, 12);
  return h;
}

// Follows the same step rule as TVDBIntegerArray::SetSize. Headers and positions are resized
// together, because one index addresses both.
void TVDBCompressedStreamBlockHeadersArray::SetSize(int64_t n) {
  if (n < 0) throw ERangeError(SRangeError);
  if (n == 0) {
    FHeaders.clear();
    FHeaders.shrink_to_fit();
    FPositions.clear();
    FPositions.shrink_to_fit();
    FCapacity = 0;
  } else if (n > FCapacity) {
    FGrowthStep = DoubledStep(FGrowthStep, FMaxStep);
    int64_t grown = CheckedAdd(FCapacity, FGrowthStep);
    FCapacity = n < grown ? grown : n;
    FHeaders.resize(static_cast<size_t>(FCapacity));
    FPositions.resize(static_cast<size_t>(FCapacity));
  } else if (n < FCount && FShrinkStep < FCapacity - n) {
    FShrinkStep = DoubledStep(FShrinkStep, FMaxStep);
    FHeaders.resize(static_cast<size_t>(n));
    FHeaders.shrink_to_fit();
    FPositions.resize(static_cast<size_t>(n));
    FPositions.shrink_to_fit();
    FCapacity = n;
  }
  // Clear only resets the count, so slots that come back into use may still hold old entries and
  // are reset here.
  if (n > FCount) {
    std::fill(FHeaders.begin() + FCount, FHeaders.begin() + n, TVDBCompressedStreamBlockHeader{});
    std::fill(FPositions.begin() + FCount, FPositions.begin() + n, 0);
  }
  FCount = n;
}

void TVDBCompressedStreamBlockHeadersArray::AddBlock(const TVDBCompressedStreamBlockHeader& header,
                                                     int64_t position) {
  SetSize(CheckedAdd<int64_t>(FCount, 1));
  FHeaders[static_cast<size_t>(FCount - 1)] = header;
  FPositions[static_cast<size_t>(FCount - 1)] = position;
}

// Binary search, so positions must have been added in ascending order. With positions 0, 120 and
// 300, a search for 150 finds 300 as the first entry beyond it and returns index 1; a search for
// exactly 120 also returns 1.
int64_t TVDBCompressedStreamBlockHeadersArray::FindBlock(int64_t position) const {
  if (FCount == 0) return 0;
  auto end = FPositions.begin() + FCount;
  auto it = std::upper_bound(FPositions.begin(), end, position); // first entry beyond p
  return it == FPositions.begin() ? 0 : (it - FPositions.begin()) - 1;
}

// ---------------------------------------------------------------------------------------------------------
// TVDBBitsArray

void TVDBBitsArray::ClearPadding() {
  // With 10 bits, the last byte keeps only its low two bits (mask 0x03). A multiple of 8, zero
  // included, has no padding, which also keeps back() from being called on an empty vector. The
  // buffer and the bit count must already match.
  if (FBitCount % 8 != 0) FBits.back() &= static_cast<uint8_t>((1u << (FBitCount % 8)) - 1);
}

// Set bits among bits 0 to n - 1 (n at most the bit count): whole 64-bit words first, then bytes, then the
// bits of the last, partial byte.
int32_t TVDBBitsArray::CountBitsBelow(int32_t n) const {
  // For n = 77 there are 9 whole bytes: one 64-bit word, one table lookup, then 5 bits under mask
  // 0x1F. The byte order of the word does not affect its number of set bits.
  const size_t wholeBytes = static_cast<size_t>(n / 8);
  size_t i = 0;
  int64_t total = 0;
  for (; i + 8 <= wholeBytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, FBits.data() + i, 8);
    total += std::popcount(w);
  }
  for (; i < wholeBytes; ++i) total += CountTable[FBits[i]];
  // When n is a multiple of 8 this byte is not touched; it may lie past the end of the buffer.
  if (n % 8 != 0) total += CountTable[FBits[wholeBytes] & ((1u << (n % 8)) - 1)];
  return static_cast<int32_t>(total);
}

void TVDBBitsArray::SetSize(int32_t n) {
  if (n < 0) throw ERangeError(SRangeError);
  if (n == 0) {
    FBits.clear();
    FBits.shrink_to_fit();
    FCharge.Release();
    FBitCount = 0;
    FSetBitCount = 0;
    return;
  }
  // Rounds up without adding 7 to n first, which would overflow near the largest 32-bit value.
  const size_t bytes = static_cast<size_t>(n / 8 + (n % 8 != 0 ? 1 : 0));
  // Charged before anything changes, so a refused charge leaves the array as it was. The charge is
  // only raised here, so growing inside reserved room keeps the larger charge.
  if (static_cast<int64_t>(bytes) > FCharge.Bytes()) FCharge.Set(static_cast<int64_t>(bytes));
  if (n < FBitCount) {
    // Must be counted before the resize, which drops the bytes holding the bits above n.
    FSetBitCount = CountBitsBelow(n);
    FBits.resize(bytes);
    FBitCount = n;
    ClearPadding(); // bits that a later growth adds start clear
    FCharge.Set(static_cast<int64_t>(bytes));
  } else {
    FBits.resize(bytes, 0); // the old padding bits are already clear; reserved room is charged already
    FBitCount = n;
  }
}

void TVDBBitsArray::Reserve(int32_t n) {
  if (n < 0) throw ERangeError(SRangeError);
  const size_t bytes = static_cast<size_t>(n / 8 + (n % 8 != 0 ? 1 : 0));
  if (bytes <= FBits.capacity()) return;
  // The charge comes before the allocation, so that a refusal allocates nothing. The bit count and
  // the bits do not change.
  if (static_cast<int64_t>(bytes) > FCharge.Bytes()) FCharge.Set(static_cast<int64_t>(bytes));
  FBits.reserve(bytes);
}

bool TVDBBitsArray::GetBit(int32_t n) const {
  if (n < 0 || n >= FBitCount) throw EVDBException::CreateNativeFmt(10394, SInvalidBitNo, {n, FBitCount});
  return (FBits[static_cast<size_t>(n / 8)] >> (n % 8)) & 1;
}

void TVDBBitsArray::SetBit(int32_t n, bool value) {
  if (n < 0 || n >= FBitCount) throw EVDBException::CreateNativeFmt(10395, SInvalidBitNo, {n, FBitCount});
  uint8_t& byte = FBits[static_cast<size_t>(n / 8)];
  const auto mask = static_cast<uint8_t>(1u << (n % 8));
  // An unchanged bit returns early; otherwise the running set-bit count would drift from the bits.
  if (((byte & mask) != 0) == value) return;
  if (value) {
    byte |= mask;
    ++FSetBitCount;
  } else {
    byte &= static_cast<uint8_t>(~mask);
    --FSetBitCount;
  }
}

void TVDBBitsArray::SetAll() {
  std::fill(FBits.begin(), FBits.end(), 0xFF);
  // The fill also set the padding bits, which must be clear for the word and byte counts in
  // IndexOfSetBit to be right.
  ClearPadding();
  FSetBitCount = FBitCount;
}

int32_t TVDBBitsArray::CountSetBits() const { return CountBitsBelow(FBitCount); }

// Select: skips words, then bytes, while the wanted rank lies beyond them, then walks the bits of
// one byte. With bytes 0x05 and 0x80 and k = 2, the first byte accounts for ranks 0 and 1, and bit
// 7 of the second gives 15.
int32_t TVDBBitsArray::IndexOfSetBit(int32_t k) const {
  if (k < 0 || k >= FSetBitCount) throw EVDBException::CreateNativeFmt(10428, SInvalidBitNo, {k, FSetBitCount});
  // With every bit set, rank and bit number are the same.
  if (FSetBitCount == FBitCount) return k;
  int64_t seen = 0; // set bits in the bytes before i
  const size_t bytes = FBits.size();
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, FBits.data() + i, 8);
    int c = std::popcount(w);
    // The wanted bit is inside this word; the byte loop continues from its first byte.
    if (seen + c > k) break;
    seen += c;
  }
  for (; i < bytes; ++i) {
    const uint8_t b = FBits[i];
    if (seen + CountTable[b] > k) {
      for (int bit = 0; bit < 8; ++bit)
        if ((b >> bit) & 1 && ++seen > k) return static_cast<int32_t>(i * 8) + bit;
    }
    seen += CountTable[b];
  }
  // Unreachable while the set-bit count is exact (invariant 3).
  throw EVDBException::CreateNativeFmt(10428, SInvalidBitNo, {k, FSetBitCount});
}

// The inverse of IndexOfSetBit for a set bit: with bytes 0x05 and 0x80, bit 15 has rank 2. For a
// clear bit the result is the rank of the nearest set bit below it, or -1 if there is none.
int32_t TVDBBitsArray::RankOfBit(int32_t n) const {
  if (n < 0 || n >= FBitCount) throw EVDBException::CreateNativeFmt(10429, SInvalidBitNo, {n, FBitCount});
  if (FSetBitCount == FBitCount) return n;
  return CountBitsBelow(n + 1) - 1;
}

bool TVDBBitsArray::FindFirst(bool value, int32_t& n) const {
  const uint8_t skip = value ? 0x00 : 0xFF; // bytes that cannot hold the wanted bit
  for (size_t i = 0; i < FBits.size(); ++i) {
    if (FBits[i] == skip) continue;
    for (int bit = 0; bit < 8; ++bit) {
      const int64_t pos = static_cast<int64_t>(i) * 8 + bit;
      // Padding bits are clear and would match a search for a clear bit. With 10 bits, all set,
      // the scan reaches position 10 and must answer false.
      if (pos >= FBitCount) return false;
      if ((((FBits[i] >> bit) & 1) != 0) == value) {
        n = static_cast<int32_t>(pos);
        return true;
      }
    }
  }
  return false;
}

// Finds the next set bit in either direction. The search starts beside current, which is itself
// excluded, or at the first or last bit when fromEdge is set, and then current is ignored. When
// nothing is found, n is left unchanged. Positions are 64-bit so that stepping past the largest
// bit number cannot wrap.
bool TVDBBitsArray::FindNext(bool fromEdge, bool forward, int32_t& n, int32_t current) const {
  int64_t pos = fromEdge ? (forward ? 0 : static_cast<int64_t>(FBitCount) - 1)
                         : static_cast<int64_t>(current) + (forward ? 1 : -1);
  const int step = forward ? 1 : -1;
  const int64_t count = FBitCount;
  // Bits 64w .. 64w + 63 as one number, bit n of the array at bit n mod 64.
  auto word = [this](int64_t w) {
    uint64_t value;
    std::memcpy(&value, FBits.data() + w * 8, 8);
    // Makes the first byte the lowest on big-endian machines too, since the zero counts below turn
    // bit places into bit numbers.
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
  };
  while (pos >= 0 && pos < count) {
    // A sparse set (a few rows of a large table, numbered by key path) has long runs of clear bits: whole
    // words of them are passed at once.
    if (forward ? pos % 64 == 0 && pos + 64 <= count : pos % 64 == 63) {
      const uint64_t bits = word(pos / 64);
      if (bits == 0) {
        // Keeps the alignment the test needs: 64 leads to 128 going forward, 127 to 63 going
        // backward.
        pos += forward ? 64 : -64;
        continue;
      }
      // Lowest set bit going forward, highest going backward. If word 2 holds only bit 4, both
      // directions give 128 + 4 = 132.
      n = static_cast<int32_t>(pos / 64 * 64 + (forward ? std::countr_zero(bits) : 63 - std::countl_zero(bits)));
      return true;
    }
    // Reached between word boundaries and in a last partial word. From position 21, an empty byte
    // sends the search to 24 going forward or 15 going backward; a jump past either end stops the
    // loop.
    const uint8_t byte = FBits[static_cast<size_t>(pos / 8)];
    if (byte == 0) {
      // Jump over the rest of an empty byte.
      pos = forward ? (pos / 8 + 1) * 8 : (pos / 8) * 8 - 1;
      continue;
    }
    if ((byte >> (pos % 8)) & 1) {
      n = static_cast<int32_t>(pos);
      return true;
    }
    pos += step;
  }
  return false;
}

// Stores the bit count, the set-bit count and then the bytes, each write with its own native code.
// An empty array is just the two 4-byte counts.
void TVDBBitsArray::SaveToStream(TStream& stream) const {
  uint8_t word[4];
  PutI32(word, 0, FBitCount);
  WriteStreamChecked(word, 4, stream, 10398);
  PutI32(word, 0, FSetBitCount);
  WriteStreamChecked(word, 4, stream, 10427);
  if (FBitCount >= 1) {
    if (FBits.empty()) throw EVDBException::CreateNative(10399, u"Nil pointer occured");
    WriteStreamChecked(FBits.data(), static_cast<int64_t>(FBits.size()), stream, 10400);
  }
}

// The stored set-bit count is read but not trusted: the bits are counted again, and padding bits past the
// bit count are cleared, so that a damaged stream cannot send a later rank or select walk past the bits.
void TVDBBitsArray::LoadFromStream(TStream& stream) {
  uint8_t word[4];
  ReadStreamChecked(word, 4, stream, 10401);
  const int32_t bitCount = GetI32(word, 0);
  ReadStreamChecked(word, 4, stream, 10426);
  if (bitCount < 0) throw EVDBException::CreateNativeFmt(10401, u"Invalid number of bits = %d", {bitCount});
  const int64_t bytes = bitCount / 8 + (bitCount % 8 != 0 ? 1 : 0);
  const int64_t pos = stream.GetPosition();
  const int64_t size = stream.GetSize();
  // Compared with what the stream still holds before the old contents are dropped or a buffer is
  // allocated, so a damaged bit count raises here and leaves the array unchanged.
  if (size - pos < bytes)
    throw EVDBException::CreateNativeFmt(
        10402, u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {pos, size, bytes, std::max<int64_t>(size - pos, 0)});
  // From here on a failure leaves the array empty: the bytes go to a local buffer first, and the
  // members are set only after the read and the charge have succeeded.
  SetSize(0);
  if (bitCount == 0) return;
  std::vector<uint8_t> bits(static_cast<size_t>(bytes));
  ReadStreamChecked(bits.data(), bytes, stream, 10402);
  FCharge.Set(bytes);
  FBits = std::move(bits);
  // The bit count must be in place first, since ClearPadding works from it and the recount covers
  // exactly that many bits.
  FBitCount = bitCount;
  ClearPadding();
  FSetBitCount = CountBitsBelow(FBitCount);
}

} // namespace qzr
