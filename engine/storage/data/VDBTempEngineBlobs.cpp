// The TEMP BLOB store's entries; see VDBTempEngineBlobs.h.
#include "engine/storage/data/VDBTempEngineBlobs.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"

#include <algorithm>
#include <vector>

namespace qzr {

namespace {

// Bytes moved per read and write in CopyChecked, so a large image never has to be held in memory
// whole.
constexpr int64_t CopyPiece = 65536;

// Puts the stream back where it was, also when a read fails.
class TPositionKeeper {
public:
  // Must be built before the first seek, since the position it restores is the one it finds here.
  explicit TPositionKeeper(TStream& stream) : FStream(stream), FPosition(stream.GetPosition()) {}
  ~TPositionKeeper() {
    // A destructor that runs while another exception unwinds must not throw, so a failed restore
    // is swallowed and the original error survives.
    try {
      FStream.SetPosition(FPosition);
    } catch (...) {
    }
  }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

private:
  TStream& FStream;
  int64_t FPosition;
};

// Copies count bytes from source's position to target's, each piece checked under its own code.
void CopyChecked(TStream& source, TStream& target, int64_t count, int32_t readCode, int32_t writeCode) {
  // The lower bound of 1 keeps the buffer non-empty for a count of 0, where the loop does not run.
  // A count of 150000 takes pieces of 65536, 65536 and 18928 bytes.
  std::vector<uint8_t> piece(size_t(std::clamp<int64_t>(count, 1, CopyPiece)));
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, int64_t(piece.size()));
    ReadStreamChecked(piece.data(), n, source, readCode);
    WriteStreamChecked(piece.data(), n, target, writeCode);
    count -= n;
  }
}

// A failed append leaves no part of an entry behind.
template <typename F>
int64_t Append(TStream& store, TVDBBlobEntryCodes codes, F&& writeEntry) {
  // The old size serves both as the new entry's offset and as the length to cut back to. The seek
  // stands outside the try because nothing has been written yet.
  const int64_t offset = store.GetSize();
  SeekStreamChecked(store, codes.Seek, offset);
  try {
    writeEntry();
  } catch (...) {
    // The truncation has its own catch so that its failure cannot replace the write error, which
    // the bare throw below then passes on.
    try {
      store.SetSize(offset);
    } catch (...) {
    }
    throw;
  }
  return offset;
}

} // namespace

// The fields lie at 0, 4 and 12 and end at byte 20. The caller must supply that much room, since
// the span's length is assumed, not checked.
void EncodeBlobInfo(const TVDBBlobInfo& info, uint8_t* bytes) {
  std::span<uint8_t> b{bytes, size_t(VDB_BLOB_INFO_SIZE)};
  PutI32(b, 0, info.BlockCount);
  PutI64(b, 4, info.UncompressedSize);
  PutI64(b, 12, info.ImageSize);
}

TVDBBlobInfo DecodeBlobInfo(const uint8_t* bytes) {
  std::span<const uint8_t> b{bytes, size_t(VDB_BLOB_INFO_SIZE)};
  return TVDBBlobInfo{GetI32(b, 0), GetI64(b, 4), GetI64(b, 12)};
}

int64_t GetTemporaryBlobOffset(const uint8_t* fieldPlace) { return GetI64({fieldPlace, 8}, 0); }

void SetTemporaryBlobOffset(uint8_t* fieldPlace, int64_t offset) { PutI64({fieldPlace, 8}, 0, offset); }

int64_t AppendBlobEntry(TStream& store, const TVDBBlobInfo& info, const uint8_t* image, TVDBBlobEntryCodes codes) {
  // Refused before Append touches the store. With an image size of 0 the image pointer is never
  // used and the entry is its header alone.
  if (info.ImageSize < 0) RaiseIntOverflow();
  return Append(store, codes, [&] {
    uint8_t header[VDB_BLOB_INFO_SIZE];
    EncodeBlobInfo(info, header);
    WriteStreamChecked(header, VDB_BLOB_INFO_SIZE, store, codes.Transfer);
    if (info.ImageSize > 0) WriteStreamChecked(image, info.ImageSize, store, codes.Transfer);
  });
}

// The size is fixed before anything is written, so the header can go out ahead of the image. The
// image stream must not be the store itself, because reading and writing would then share one
// position.
int64_t AppendBlobEntryFromStream(TStream& store, int32_t blockCount, int64_t uncompressedSize, TStream& image,
                                  TVDBBlobEntryCodes codes) {
  const TVDBBlobInfo info{blockCount, uncompressedSize, image.GetSize()};
  return Append(store, codes, [&] {
    uint8_t header[VDB_BLOB_INFO_SIZE];
    EncodeBlobInfo(info, header);
    WriteStreamChecked(header, VDB_BLOB_INFO_SIZE, store, codes.Transfer);
    image.SetPosition(0);
    CopyChecked(image, store, info.ImageSize, codes.Transfer, codes.Transfer);
  });
}

TVDBBlobInfo ReadBlobEntryInfo(TStream& store, int64_t offset, TVDBBlobEntryCodes codes) {
  const int64_t size = store.GetSize();
  // An offset equal to the size passes here and fails at the header read instead, under
  // codes.Transfer.
  if (offset < 0 || offset > size)
    throw EVDBException::CreateNativeFmt(codes.Seek, SVDBCannotSetPosition, {offset, store.GetPosition(), size});
  SeekStreamChecked(store, codes.Seek, offset);
  uint8_t header[VDB_BLOB_INFO_SIZE];
  ReadStreamChecked(header, VDB_BLOB_INFO_SIZE, store, codes.Transfer);
  const TVDBBlobInfo info = DecodeBlobInfo(header);
  // Bytes left for the image: with a store of 1000 bytes and an entry at 900, 80 remain, so an
  // image size of 81 is refused. Comparing against the remainder avoids adding an unchecked 64-bit
  // size to the offset, which could overflow.
  const int64_t left = size - offset - VDB_BLOB_INFO_SIZE;
  if (info.BlockCount < 0 || info.UncompressedSize < 0 || info.ImageSize < 0 || info.ImageSize > left)
    throw EVDBException::CreateNativeFmt(codes.Transfer, SVDBCannotReadStream,
                                         {offset + VDB_BLOB_INFO_SIZE, size, info.ImageSize, std::max<int64_t>(left, 0)});
  // The store now stands on the image's first byte, and both callers below read on from there
  // without another seek.
  return info;
}

TVDBMemBlock ReadBlobEntry(TStream& store, int64_t offset, TVDBBlobInfo& info, TVDBBlobEntryCodes codes) {
  // Taken before ReadBlobEntryInfo moves the store, so the position comes back on the empty-image
  // return and on exceptions too.
  TPositionKeeper keep(store);
  info = ReadBlobEntryInfo(store, offset, codes);
  if (info.ImageSize == 0) return {};
  // Allocated only after the size was checked against the store, so a damaged header cannot ask
  // for more than the store holds.
  TVDBMemBlock image(info.ImageSize);
  ReadStreamChecked(image.Data(), info.ImageSize, store, codes.Transfer);
  return image;
}

TVDBBlobInfo CopyBlobEntryImage(TStream& store, int64_t offset, TStream& target, TVDBBlobEntryCodes codes) {
  TPositionKeeper keep(store);
  const TVDBBlobInfo info = ReadBlobEntryInfo(store, offset, codes);
  // Writes at target's current position, without seeking to its end; an image size of 0 copies
  // nothing.
  CopyChecked(store, target, info.ImageSize, codes.Transfer, codes.Transfer);
  return info;
}

} // namespace qzr
