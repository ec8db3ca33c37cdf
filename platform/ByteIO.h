// Little-endian, bounds-checked access to byte buffers. Every on-disk and in-stream structure is read and
// written field by field through these helpers; a read or write outside the buffer raises ERangeError, so
// a caller that has not validated a stored length still never touches memory beyond the buffer.
#pragma once

#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace qzr {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void RaiseRangeError();

// Comparing count with what is left avoids offset + count, which could wrap for a huge stored
// length. With size 10 and offset 8, a count of 2 passes and 3 raises; offset 10 with count 0 is
// allowed.
inline void CheckRange(size_t size, size_t offset, size_t count) {
  if (offset > size || count > size - offset) RaiseRangeError();
}

// Builds the value byte by byte, so neither the host's byte order nor alignment matters: the bytes
// 34 12 (hexadecimal) read as uint16_t give 0x1234. The work is done in the unsigned type and cast
// to T only at the end, which keeps sign bits out of the shifts.
template <typename T>
T GetLE(std::span<const uint8_t> buf, size_t offset) {
  CheckRange(buf.size(), offset, sizeof(T));
  std::make_unsigned_t<T> v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(buf[offset + i]) << (8 * i));
  return static_cast<T>(v);
}

// The whole range is checked before the first byte is stored, so a refused write leaves the buffer
// unchanged.
template <typename T>
void PutLE(std::span<uint8_t> buf, size_t offset, T value) {
  CheckRange(buf.size(), offset, sizeof(T));
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) buf[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint8_t GetU8(std::span<const uint8_t> b, size_t o) { return GetLE<uint8_t>(b, o); }
inline uint16_t GetU16(std::span<const uint8_t> b, size_t o) { return GetLE<uint16_t>(b, o); }
inline uint32_t GetU32(std::span<const uint8_t> b, size_t o) { return GetLE<uint32_t>(b, o); }
inline uint64_t GetU64(std::span<const uint8_t> b, size_t o) { return GetLE<uint64_t>(b, o); }
// Signed reads take the same bytes as two's complement: 0xFF is -1 here and 255 from GetU8.
inline int8_t GetI8(std::span<const uint8_t> b, size_t o) { return GetLE<int8_t>(b, o); }
inline int16_t GetI16(std::span<const uint8_t> b, size_t o) { return GetLE<int16_t>(b, o); }
inline int32_t GetI32(std::span<const uint8_t> b, size_t o) { return GetLE<int32_t>(b, o); }
inline int64_t GetI64(std::span<const uint8_t> b, size_t o) { return GetLE<int64_t>(b, o); }
double GetF64(std::span<const uint8_t> b, size_t o);
float GetF32(std::span<const uint8_t> b, size_t o);

inline void PutU8(std::span<uint8_t> b, size_t o, uint8_t v) { PutLE(b, o, v); }
inline void PutU16(std::span<uint8_t> b, size_t o, uint16_t v) { PutLE(b, o, v); }
inline void PutU32(std::span<uint8_t> b, size_t o, uint32_t v) { PutLE(b, o, v); }
inline void PutU64(std::span<uint8_t> b, size_t o, uint64_t v) { PutLE(b, o, v); }
inline void PutI8(std::span<uint8_t> b, size_t o, int8_t v) { PutLE(b, o, v); }
inline void PutI16(std::span<uint8_t> b, size_t o, int16_t v) { PutLE(b, o, v); }
inline void PutI32(std::span<uint8_t> b, size_t o, int32_t v) { PutLE(b, o, v); }
inline void PutI64(std::span<uint8_t> b, size_t o, int64_t v) { PutLE(b, o, v); }
void PutF64(std::span<uint8_t> b, size_t o, double v);
void PutF32(std::span<uint8_t> b, size_t o, float v);

// Copies count bytes between a buffer and raw memory, checking the buffer's side.
void GetBytes(std::span<const uint8_t> b, size_t o, void* dest, size_t count);
void PutBytes(std::span<uint8_t> b, size_t o, const void* src, size_t count);

// Sequential reader over a byte buffer.
class TByteReader {
public:
  // The reader only views the buffer, which must outlive it. pos is not checked here; a start past
  // the end raises at the first read.
  explicit TByteReader(std::span<const uint8_t> buf, size_t pos = 0) : FBuf(buf), FPos(pos) {}
  template <typename T>
  T Read() {
    // The position moves only after the read has succeeded, so after an ERangeError it still
    // points at the value that did not fit.
    T v = GetLE<T>(FBuf, FPos);
    FPos += sizeof(T);
    return v;
  }
  double ReadF64() { double v = GetF64(FBuf, FPos); FPos += 8; return v; }
  void ReadBytes(void* dest, size_t count) { GetBytes(FBuf, FPos, dest, count); FPos += count; }
  // Returns a view into the buffer, not a copy, so it is valid only as long as the buffer's memory
  // is.
  std::span<const uint8_t> ReadSpan(size_t count) {
    CheckRange(FBuf.size(), FPos, count);
    auto s = FBuf.subspan(FPos, count);
    FPos += count;
    return s;
  }
  void Skip(size_t count) { CheckRange(FBuf.size(), FPos, count); FPos += count; }
  size_t Position() const { return FPos; }
  // A start position past the end gives 0 instead of a wrapped, huge difference.
  size_t Remaining() const { return FPos <= FBuf.size() ? FBuf.size() - FPos : 0; }
  bool AtEnd() const { return FPos >= FBuf.size(); }

private:
  std::span<const uint8_t> FBuf;
  size_t FPos; // next byte to read
};

// Appending writer into a growing byte vector.
class TByteWriter {
public:
  // Writing begins at the vector's current end, so bytes already in it are kept.
  explicit TByteWriter(Bytes& out) : FOut(out) {}
  template <typename T>
  void Write(T v) {
    // The vector grows first because PutLE only writes inside the existing size. The width comes
    // from the argument's type: a plain int literal appends four bytes, so cast or name T when the
    // format wants fewer.
    size_t o = FOut.size();
    FOut.resize(o + sizeof(T));
    PutLE<T>(FOut, o, v);
  }
  void WriteF64(double v) { size_t o = FOut.size(); FOut.resize(o + 8); PutF64(FOut, o, v); }
  // src must not point into the output vector itself, since the insertion may move its storage.
  void WriteBytes(const void* src, size_t count) {
    const auto* p = static_cast<const uint8_t*>(src);
    FOut.insert(FOut.end(), p, p + count);
  }

private:
  Bytes& FOut; // not owned
};

} // namespace qzr
