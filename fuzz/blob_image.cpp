// Fuzzes the BLOB image reader: a descriptor taken from the first ten bytes and an image made of the rest,
// opened, read whole and in pieces, sought, and (when the flags ask) appended to and cut. Every failure must
// be an engine error; nothing may crash, over-read, loop or allocate without bound.
//
// Input: u32 block size (low 16 bits), u32 block count, u8 mode, u8 flags (1 tolerate short images,
// 2 uncompressed value, 4 also write), then the image.
#include "engine/storage/stream/VDBCompression.h"
#include "platform/ByteIO.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace qzr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  std::span<const uint8_t> in(data, size);
  TVDBBlobDescriptor d;
  d.BlockSize = GetU32(in, 0) & 0xFFFF;
  d.BlockCount = GetU32(in, 4);
  d.CompressionMode = GetU8(in, 8);
  const uint8_t flags = GetU8(in, 9);
  d.CompressionAlgorithm = (flags & 2) ? cmpNone : cmpZLIB;
  std::vector<uint8_t> image(data + 10, data + size);
  d.UncompressedSize = static_cast<int64_t>(image.size());
  try {
    TVDBMemoryStream underlying(image);
    TVDBCompressedBLOBStream s(underlying, (flags & 1) != 0, false, d);
    std::vector<uint8_t> buf(static_cast<size_t>(s.GetSize()));
    try {
      s.Read(buf.data(), static_cast<int64_t>(buf.size()));
    } catch (const Exception&) {
    }
    s.Seek(0, soBeginning);
    uint8_t piece[777];
    for (int i = 0; i < 64; ++i) {
      try {
        if (s.Read(piece, sizeof piece) == 0) break;
      } catch (const Exception&) {
        s.Seek(static_cast<int64_t>(sizeof piece), soCurrent);
      }
    }
    if (flags & 4) {
      s.Seek(0, soEnd);
      s.Write(piece, 100);
      s.SetSize(s.GetSize() / 2);
      s.Seek(0, soBeginning);
      s.Read(buf.data(), std::min<int64_t>(s.GetSize(), static_cast<int64_t>(buf.size())));
    }
  } catch (const Exception&) {
  }
  return 0;
}
