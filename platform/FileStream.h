// The platform's streams over files: THandleStream moves bytes through a handle of Files.h (the caller keeps
// the handle), TFileStream opens or creates a named file and owns its handle. Open modes are the platform's:
// fmCreate, or fmOpenRead / fmOpenWrite / fmOpenReadWrite combined with a share flag (accepted, not
// enforced: POSIX has no share modes).
#pragma once

#include "platform/Classes.h"
#include "platform/Files.h"

#include <cstdint>
#include <functional>

namespace qzr {

inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

// Move up to count bytes through a handle, in pieces that the 32-bit file calls can take; they answer how
// many bytes moved and stop at the end of the file or at the first failure.
int64_t ReadHandle(THandle handle, void* buffer, int64_t count);
int64_t WriteHandle(THandle handle, const void* buffer, int64_t count);

class THandleStream : public TStream {
public:
  explicit THandleStream(THandle handle) : FHandle(handle) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  // Raises EStreamError with the system's text when the file cannot be resized.
  void SetSize(int64_t newSize) override;
  THandle Handle() const { return FHandle; }

protected:
  THandle FHandle; // not owned here; TFileStream owns its own
};

class TFileStream : public THandleStream {
public:
  // Raises EFCreateError "Cannot create file \"%s\". %s" or EFOpenError "Cannot open file \"%s\". %s" with
  // the system's text.
  TFileStream(const UnicodeString& fileName, uint16_t mode);
  ~TFileStream() override;
  const UnicodeString& FileName() const { return FFileName; }

private:
  UnicodeString FFileName;
};

// Makes the file (raising as TFileStream does), runs write over a stream in memory and puts what it wrote
// into the file in one piece, also when write answers False. Document writers put out many small pieces;
// straight to the file each would cost a system call, a hundred times the writing itself.
bool WriteFileInOnePiece(const UnicodeString& fileName, const std::function<bool(TStream&)>& write);

} // namespace qzr
