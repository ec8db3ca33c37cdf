// The stream a table hands out for one BLOB field of a cursor's record buffer. It presents the value
// uncompressed through a TVDBCompressedBLOBStream over an image stream (a temporary stream holding the
// compressed image); the table reads the image back when the stream is closed and the value was modified.
// The access layer wraps it in a stream object of its own, the owner, which the cursor releases when it
// closes the stream itself.
//
// Notes on the design:
//  1. The stream owns both the image stream and the compressed stream over it; the compressed stream goes
//     first, since it refers to the image stream.
//  2. A stream opened for reading refuses every change: a write with 10115, a size change with 10116.
//  3. The modified flag (TVDBStream) is set by the owner after every write that wrote a byte, never by this
//     stream: the table stores the value only when the owner says it was changed.
//  4. A cursor keeps one closed reader of a disk table as its spare, so that reading note after note makes
//     no streams and takes no buffers of its own each time: the table fills the spare's image stream with
//     the next image and reopens it. Only a reader whose image is in memory and whose buffers are small is
//     kept (KeepAsSpare); it holds nothing of the value it read but those buffers, whose bytes no reader
//     sees again (the next image replaces them, and the kept block is forgotten).
#pragma once

#include "engine/storage/stream/VDBCompression.h"
#include "engine/storage/stream/VDBCompressionStreams.h"

#include <cstdint>
#include <memory>

namespace qzr {

class TVDBCursor;

// How a BLOB stream is opened.
enum TVDBBlobOpenMode : uint8_t { bomWrite = 0, bomRead = 1, bomReadWrite = 2 };

inline bool IsWritingBlobMode(uint8_t mode) { return mode == bomWrite || mode == bomReadWrite; }

// The access layer's object around a BLOB stream. The cursor calls Release when it closes the stream on
// its own (the field's CloseBlob, FreeBlobs, closing the table); the stream is detached before the call,
// so an owner that closes its field through the cursor again finds nothing left to close twice.
class TVDBBlobStreamOwner {
public:
  virtual ~TVDBBlobStreamOwner() = default;
  virtual void Release() = 0;
};

class TVDBLocalBLOBStream : public TVDBStream {
public:
  // value lies over image; both are taken over.
  TVDBLocalBLOBStream(std::unique_ptr<TStream> image, std::unique_ptr<TVDBCompressedBLOBStream> value,
                      int32_t fieldNo, uint8_t openMode, TVDBCursor* cursor);
  ~TVDBLocalBLOBStream() override;

  // A stream over image (positioned by the descriptor's start position): an empty value when newValue,
  // else the value the image and descriptor hold.
  static std::unique_ptr<TVDBLocalBLOBStream> Create(std::unique_ptr<TStream> image,
                                                     const TVDBBlobDescriptor& descriptor, bool newValue,
                                                     int32_t fieldNo, uint8_t openMode, TVDBCursor* cursor);

  // Readies a closed reader to be a cursor's spare (note 4): false, and nothing changed, when it is not
  // one to keep. Its big buffers go; its image stream is emptied, keeping its room.
  bool KeepAsSpare();
  // A spare reader presents the value its image stream holds now, for the field, as Create would.
  void Reopen(const TVDBBlobDescriptor& descriptor, int32_t fieldNo);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override; // 10115 when opened for reading
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override; // 10116 when opened for reading
  bool CheckedCrc32(uint32_t& crc) override;

  uint8_t OpenMode() const { return FOpenMode; }
  bool IsWriter() const { return IsWritingBlobMode(FOpenMode); }
  int32_t FieldNo() const { return FFieldNo; } // table field number
  TVDBCursor* Cursor() const { return FCursor; }
  TVDBCompressedBLOBStream& ValueStream() { return *FValue; }
  TStream& ImageStream() { return *FImage; }

  TVDBBlobStreamOwner* Owner = nullptr; // not owned; nil until the access layer attaches itself

private:
  std::unique_ptr<TStream> FImage;
  std::unique_ptr<TVDBCompressedBLOBStream> FValue;
  uint8_t FOpenMode;
  int32_t FFieldNo;
  TVDBCursor* FCursor; // the cursor that opened the stream; not owned
  // FImage, when it is a temporary stream: its kind is fixed for the stream's life, and a spare reader is
  // asked it after every value it reads.
  TVDBTemporaryStream* FTemporaryImage = nullptr;
};

} // namespace qzr
