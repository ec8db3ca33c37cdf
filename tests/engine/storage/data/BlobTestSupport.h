// A compressed BLOB image made from a value, and the value read back from an image: what the table layer's
// BLOB streams hand to the MEMORY and TEMP stores and take from them.
#pragma once

#include "engine/storage/stream/VDBCompression.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzrtest {

inline std::vector<uint8_t> BlobValue(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = uint8_t((i % 7 == 0) ? (x >> 24) : 'a' + i % 13); // compressible, not trivially
  }
  return v;
}

inline qzr::TVDBBlobDescriptor BlobDescriptor() {
  qzr::TVDBBlobDescriptor d;
  d.BlockSize = 1000;
  d.CompressionAlgorithm = qzr::cmpZLIB;
  d.CompressionMode = 6;
  return d;
}

// The value compressed into `image` (from its start); block count and size as the BLOB stream reports them.
struct TBlobImage {
  TBlobImage(const std::vector<uint8_t>& value) : Image(true) {
    qzr::TVDBCompressedBLOBStream w(Image, false, true, BlobDescriptor());
    w.WriteBuffer(value.data(), int64_t(value.size()));
    BlockCount = w.BlockCount();
    UncompressedSize = w.Size();
  }
  std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> b(size_t(Image.GetSize()));
    Image.SetPosition(0);
    Image.ReadBuffer(b.data(), int64_t(b.size()));
    return b;
  }
  qzr::TVDBTemporaryStream Image;
  int64_t BlockCount = 0;
  int64_t UncompressedSize = 0;
};

// The value of an image held in `image`.
inline std::vector<uint8_t> ReadBlobValue(qzr::TStream& image, int64_t blockCount, int64_t size) {
  qzr::TVDBBlobDescriptor d = BlobDescriptor();
  d.BlockCount = blockCount;
  d.UncompressedSize = size;
  qzr::TVDBCompressedBLOBStream r(image, false, false, d);
  std::vector<uint8_t> value(size_t(r.GetSize()));
  r.ReadBuffer(value.data(), int64_t(value.size()));
  return value;
}

} // namespace qzrtest
