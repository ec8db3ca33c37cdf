// Streams over file handles.
#include "platform/FileStream.h"

#include "platform/Format.h"

#include <algorithm>
#include <cerrno>

namespace qzr {

namespace {
// One system call moves at most this much, so that 32-bit transfer counts never overflow.
constexpr int64_t kChunk = 1 << 30;
} // namespace

// Goes on after short reads until count bytes have arrived. Both the end of the data and a failed
// read end the loop, so a result below count does not tell which it was. A request for 3 GiB takes
// at least three calls.
int64_t ReadHandle(THandle handle, void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (total < count) {
    uint32_t done = 0;
    const auto piece = static_cast<uint32_t>(std::min(count - total, kChunk));
    if (!ReadFile(handle, p + total, piece, done) || done == 0) break;
    total += done;
  }
  return total;
}

int64_t WriteHandle(THandle handle, const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t total = 0;
  while (total < count) {
    uint32_t done = 0;
    const auto piece = static_cast<uint32_t>(std::min(count - total, kChunk));
    // A call that succeeds but moves nothing also stops the loop, which would otherwise never end.
    if (!WriteFile(handle, p + total, piece, done) || done == 0) break;
    total += done;
  }
  return total;
}

int64_t THandleStream::Read(void* buffer, int64_t count) { return ReadHandle(FHandle, buffer, count); }

int64_t THandleStream::Write(const void* buffer, int64_t count) { return WriteHandle(FHandle, buffer, count); }

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FileSeek(FHandle, offset, origin == soBeginning ? FILE_BEGIN : origin == soCurrent ? FILE_CURRENT : FILE_END);
}

int64_t THandleStream::GetSize() { return GetFileSize64(FHandle); }

void THandleStream::SetSize(int64_t newSize) {
  const int64_t position = Seek(0, soCurrent);
  if (!SetFileSize(FHandle, newSize)) throw EStreamError(SysErrorMessage(GetLastError()));
  // A position past the new end is drawn back to it: at 100, a cut to 40 leaves the stream at 40,
  // while a position of 10 stays.
  if (position > newSize) Seek(newSize, soBeginning);
}

// The handle starts out invalid and a failed open throws from the constructor, so a fully built
// stream holds an open file. With fmCreate the other bits of mode are ignored.
TFileStream::TFileStream(const UnicodeString& fileName, uint16_t mode)
    : THandleStream(INVALID_HANDLE_VALUE), FFileName(fileName) {
  if ((mode & fmCreate) == fmCreate) {
    FHandle = CreateFileW(fileName, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (FHandle == INVALID_HANDLE_VALUE)
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {fileName, SysErrorMessage(GetLastError())}));
    return;
  }
  uint32_t access;
  // Only the low two bits choose the access; sharing is fixed below, whatever mode says.
  switch (mode & 3) {
  case fmOpenRead: access = GENERIC_READ; break;
  case fmOpenWrite: access = GENERIC_WRITE; break;
  case fmOpenReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
  default:
    throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {fileName, SysErrorMessage(EINVAL)}));
  }
  FHandle = CreateFileW(fileName, access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (FHandle == INVALID_HANDLE_VALUE)
    throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {fileName, SysErrorMessage(GetLastError())}));
}

TFileStream::~TFileStream() {
  if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
}

// The file is created before write runs, so a name that cannot be created raises before the
// content is produced. The content gathers in memory and goes out in a single WriteBuffer, even
// when write answers false; if write throws, none of it reaches the file.
bool WriteFileInOnePiece(const UnicodeString& fileName, const std::function<bool(TStream&)>& write) {
  TFileStream file(fileName, fmCreate);
  TMemoryStream memory;
  const bool result = write(memory);
  file.WriteBuffer(memory.Memory(), memory.GetSize());
  return result;
}

} // namespace qzr
