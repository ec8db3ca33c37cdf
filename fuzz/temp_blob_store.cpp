// Fuzzes the TEMP table's BLOB store reader: an entry offset taken from a record's field (the first eight
// bytes, as a record buffer of any origin may hold them) and a store made of the rest. Reading the entry and
// copying its image must end in an engine error or in exactly the image the entry announces; nothing may
// over-read or allocate more than the store holds. A readable entry is then opened as a BLOB value.
#include "engine/storage/data/VDBTempEngineBlobs.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/ByteIO.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace qzr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int64_t offset = GetTemporaryBlobOffset(data);
  TVDBMemoryStream store(std::vector<uint8_t>(data + 8, data + size));
  const TVDBBlobEntryCodes codes{10509, 10510};
  try {
    TVDBBlobInfo info;
    TVDBMemBlock image = ReadBlobEntry(store, offset, info, codes);
    if (info.ImageSize > store.GetSize()) std::abort();
    TVDBMemoryStream copy;
    if (CopyBlobEntryImage(store, offset, copy, codes) != info || copy.GetSize() != info.ImageSize) std::abort();
    TVDBBlobDescriptor d;
    d.BlockSize = 4096;
    d.BlockCount = info.BlockCount;
    d.UncompressedSize = info.UncompressedSize;
    d.CompressionAlgorithm = cmpZLIB;
    TVDBCompressedBLOBStream value(copy, false, false, d);
    std::vector<uint8_t> buf(4096);
    while (value.Read(buf.data(), int64_t(buf.size())) > 0) {
    }
  } catch (const Exception&) {
  }
  return 0;
}
