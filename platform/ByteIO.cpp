/*
 * Moves floating-point values as the bit pattern of the same-sized integer, so they share its byte
 * order and bounds check, and copies raw blocks after a single range check.
 */
#include "platform/ByteIO.h"

namespace qzr {

void RaiseRangeError() { throw ERangeError(SRangeError); }

double GetF64(std::span<const uint8_t> b, size_t o) {
  uint64_t bits = GetU64(b, o);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

float GetF32(std::span<const uint8_t> b, size_t o) {
  uint32_t bits = GetU32(b, o);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void PutF64(std::span<uint8_t> b, size_t o, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof v);
  PutU64(b, o, bits);
}

void PutF32(std::span<uint8_t> b, size_t o, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof v);
  PutU32(b, o, bits);
}

void GetBytes(std::span<const uint8_t> b, size_t o, void* dest, size_t count) {
  CheckRange(b.size(), o, count);
  // An empty buffer may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (count) std::memcpy(dest, b.data() + o, count);
}

void PutBytes(std::span<uint8_t> b, size_t o, const void* src, size_t count) {
  CheckRange(b.size(), o, count);
  if (count) std::memcpy(b.data() + o, src, count);
}

} // namespace qzr
