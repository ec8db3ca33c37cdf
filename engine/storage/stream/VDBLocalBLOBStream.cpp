/*
 * Presents one BLOB value uncompressed by passing reads, writes, seeks and size changes to a
 * compressed stream that works over the image stream held beside it. Create builds that pair. A
 * reader that KeepAsSpare has accepted can serve another value: its image stream is filled first,
 * then Reopen is called with the new descriptor.
 */
#include "engine/storage/stream/VDBLocalBLOBStream.h"

#include "engine/storage/base/VDBExcept.h"

#include <typeinfo>

namespace qzr {

namespace {

constexpr char16_t SReadOnlyStream[] = u"Cannot write to read only stream";

// The most room a spare reader keeps in its image stream and its block buffer (note 4): a note's image
// fits many times over, a large attachment's does not stay in memory for the cursor's life.
constexpr int64_t SpareReaderRoom = 256 * 1024;

} // namespace

TVDBLocalBLOBStream::TVDBLocalBLOBStream(std::unique_ptr<TStream> image,
                                         std::unique_ptr<TVDBCompressedBLOBStream> value, int32_t fieldNo,
                                         uint8_t openMode, TVDBCursor* cursor)
    : FImage(std::move(image)), FValue(std::move(value)), FOpenMode(openMode), FFieldNo(fieldNo), FCursor(cursor) {
  // The exact type is compared, so a class derived from the temporary stream leaves
  // FTemporaryImage null and KeepAsSpare refuses the stream.
  if (TStream* held = FImage.get(); held && typeid(*held) == typeid(TVDBTemporaryStream))
    FTemporaryImage = static_cast<TVDBTemporaryStream*>(held);
}

TVDBLocalBLOBStream::~TVDBLocalBLOBStream() {
  FValue.reset(); // note 1
  FImage.reset();
}

std::unique_ptr<TVDBLocalBLOBStream> TVDBLocalBLOBStream::Create(std::unique_ptr<TStream> image,
                                                                 const TVDBBlobDescriptor& descriptor, bool newValue,
                                                                 int32_t fieldNo, uint8_t openMode,
                                                                 TVDBCursor* cursor) {
  // Must come before the move below, which leaves image null; the stream object itself stays at
  // its address, so the reference taken here remains valid.
  auto value = std::make_unique<TVDBCompressedBLOBStream>(*image, false, newValue, descriptor);
  return std::make_unique<TVDBLocalBLOBStream>(std::move(image), std::move(value), fieldNo, openMode, cursor);
}

bool TVDBLocalBLOBStream::KeepAsSpare() {
  TVDBTemporaryStream* image = FTemporaryImage;
  // InMemory comes before Capacity because MemoryStream is null once the image is file-backed.
  // Capacity counts, not size: a 10 KB image in a 300 KB buffer is refused.
  if (FOpenMode != bomRead || Modified() || !image || !image->InMemory() ||
      image->MemoryStream()->Capacity() > SpareReaderRoom)
    return false;
  if (FValue->BlockBufferSize() > size_t(SpareReaderRoom)) FValue->ReleaseBlockBuffer();
  image->MemoryStream()->Clear();
  Owner = nullptr;
  OnProgress = nullptr;
  return true;
}

// Open mode and cursor stay as constructed, so a spare serves only the cursor that opened it.
void TVDBLocalBLOBStream::Reopen(const TVDBBlobDescriptor& descriptor, int32_t fieldNo) {
  FFieldNo = fieldNo;
  FValue->Reopen(descriptor);
}

int64_t TVDBLocalBLOBStream::Read(void* buffer, int64_t count) { return FValue->Read(buffer, count); }

int64_t TVDBLocalBLOBStream::Write(const void* buffer, int64_t count) {
  // Tested before the count, so even a write of 0 bytes raises.
  if (FOpenMode == bomRead) throw EVDBException::CreateNative(10115, SReadOnlyStream);
  return FValue->Write(buffer, count);
}

int64_t TVDBLocalBLOBStream::Seek(int64_t offset, TSeekOrigin origin) { return FValue->Seek(offset, origin); }

bool TVDBLocalBLOBStream::CheckedCrc32(uint32_t& crc) { return FValue->CheckedCrc32(crc); }

void TVDBLocalBLOBStream::SetSize(int64_t newSize) {
  if (FOpenMode == bomRead) throw EVDBException::CreateNative(10116, SReadOnlyStream);
  FValue->SetSize(newSize);
}

} // namespace qzr
