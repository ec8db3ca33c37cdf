// Checked stream transfers; see VDBStreamChecked.h.
#include "engine/storage/base/VDBStreamChecked.h"

#include "engine/storage/base/VDBExcept.h"

namespace qzr {

void WriteStreamChecked(const void* buffer, int64_t count, TStream& stream, int32_t nativeCode) {
  // Taken before the write, because the write moves the position and the error message must report
  // where the transfer started.
  const int64_t position = stream.GetPosition();
  const int64_t written = stream.Write(buffer, count);
  if (written != count)
    throw EVDBException::CreateNativeFmt(nativeCode, SVDBCannotWriteStream, {position, stream.GetSize(), count, written});
}

void ReadStreamChecked(void* buffer, int64_t count, TStream& stream, int32_t nativeCode) {
  // A short read still leaves the bytes that did arrive in the buffer, so callers must not use it
  // after the exception.
  const int64_t position = stream.GetPosition();
  const int64_t got = stream.Read(buffer, count);
  if (got != count)
    throw EVDBException::CreateNativeFmt(nativeCode, SVDBCannotReadStream, {position, stream.GetSize(), count, got});
}

void SeekStreamChecked(TStream& stream, int32_t nativeCode, int64_t position) {
  const int64_t before = stream.GetPosition();
  // Both the result of the seek and the position read back must match, so a stream that reports
  // success without moving is caught too.
  if (stream.Seek(position, soBeginning) != position || stream.GetPosition() != position)
    throw EVDBException::CreateNativeFmt(nativeCode, SVDBCannotSetPosition, {position, before, stream.GetSize()});
}

} // namespace qzr
