// Fuzzes the BLOB image reader: a descriptor taken from the first ten bytes and an image made of the rest,
// opened, read whole and in pieces, sought, and (when the flags ask) appended to and cut. Every failure must
// be an engine error; nothing may crash, over-read, loop or allocate without bound. Every block the image
// lists is also inflated by zlib and by libdeflate on their own: the two must take and refuse the same blocks
// and give the same bytes.
//
// Input: u32 block size (low 16 bits), u32 block count, u8 mode, u8 flags (1 tolerate short images,
// 2 uncompressed value, 4 also write), then the image.
#include "engine/storage/stream/VDBCompression.h"
#include "platform/ByteIO.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace qzr;

namespace {

void CompareInflaters(const TVDBCompressedBLOBStream& s, const std::vector<uint8_t>& image) {
  TVDBInflater inflater;
  const auto& headers = s.BlockHeaders();
  for (int64_t k = 0; k < headers.Count(); ++k) {
    const auto& h = headers.Headers(k);
    const int64_t at = headers.Positions(k) + 20;
    if (at < 0 || at + int64_t(h.CompSize) > int64_t(image.size()) || h.UncompSize > (1u << 20)) continue;
    std::vector<uint8_t> byZlib(h.UncompSize), byLibdeflate(h.UncompSize);
    int64_t pz = 0, pl = 0;
    const auto rz = inflater.Inflate(image.data() + at, h.CompSize, byZlib.data(), h.UncompSize, pz, TVDBInflater::rtZlib);
    const auto rl =
        inflater.Inflate(image.data() + at, h.CompSize, byLibdeflate.data(), h.UncompSize, pl, TVDBInflater::rtLibdeflate);
    if ((rz == TVDBInflater::irOK) != (rl == TVDBInflater::irOK)) abort();
    if (rz == TVDBInflater::irOK && byZlib != byLibdeflate) abort();
  }
}

} // namespace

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
    if (d.CompressionAlgorithm == cmpZLIB) CompareInflaters(s, image);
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
