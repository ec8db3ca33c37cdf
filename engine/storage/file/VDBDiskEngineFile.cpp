// TVDBDatabaseFile: the database file over the platform's POSIX file calls. The states, the retry rule and
// the failure rules are described in VDBDiskEngineFile.h.
#include "engine/storage/file/VDBDiskEngineFile.h"

#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/file/VDBCopyInUse.h"
#include "platform/ByteIO.h"
#include "platform/Exceptions.h"
#include "platform/RetrySettings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qzr {

namespace {

// A transfer is one system call of a 32-bit count, as the file format's callers expect.
constexpr int64_t MaxTransferCount = 0xFFFFFFFFLL;

// Turns an access mode byte into the access flags CreateFileW takes. OpenFile calls it before the
// system call, so an unknown mode raises 30366 while the object is still closed.
uint32_t AccessFor(uint8_t accessMode) {
  switch (accessMode) {
  case vdbfaReadOnly: return GENERIC_READ;
  case vdbfaReadWrite: return GENERIC_READ | GENERIC_WRITE;
  default:
    throw EVDBException::CreateNativeFmt(VDB_ERR_UNKNOWN_ACCESS_MODE, u"Unknown Access mode: '%d'",
                                         {static_cast<int>(accessMode)});
  }
}

// Exclusive maps to 0, meaning no share flag at all, so a 0 from here is a valid answer and not a
// failure. Unknown bytes raise instead.
uint32_t ShareFor(uint8_t shareMode) {
  switch (shareMode) {
  case vdbfsExclusive: return 0;
  case vdbfsShareReadWrite: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  case vdbfsShareRead: return FILE_SHARE_READ;
  default:
    throw EVDBException::CreateNativeFmt(VDB_ERR_UNKNOWN_SHARE_MODE, u"Unknown Share mode: '%d'",
                                         {static_cast<int>(shareMode)});
  }
}

// An empty name and one made of spaces, tabs or other control characters both count as blank; one
// character above the space is enough to make it a name.
bool IsBlank(const UnicodeString& s) {
  for (char16_t c : s)
    if (c > u' ') return false;
  return true;
}

} // namespace

TVDBDatabaseFile::TVDBDatabaseFile() = default;

TVDBDatabaseFile::~TVDBDatabaseFile() {
  // Both tests are needed: after a failed Reopen the object still counts as opened but has no
  // handle. The result of the close is dropped because a destructor must not raise.
  if (FOpened && FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
}

// Looks at FOpened and not at the handle, so an object whose reopen failed passes here and its
// next operation gets another chance to recover through Reopen.
void TVDBDatabaseFile::CheckOpened(const UnicodeString& operation) const {
  if (!FOpened)
    throw EVDBException::CreateNativeFmt(VDB_ERR_FILE_CLOSED, u"Cannot perform this operation (%s) on a closed file",
                                         {operation});
}

void TVDBDatabaseFile::CheckClosed(const UnicodeString& operation) const {
  if (FOpened)
    throw EVDBException::CreateNativeFmt(VDB_ERR_FILE_OPENED, u"Cannot perform this operation (%s) on a opened file",
                                         {operation});
}

// Reads the thread's last error, so it must run directly after the failed lock call, before
// another system call overwrites that value.
bool TVDBDatabaseFile::IsLockingUnsupportedError() { return IsLockingUnsupportedErrno(GetLastError()); }

// ---- Open and close -----------------------------------------------------------------------------------

void TVDBDatabaseFile::CreateFile(const UnicodeString& fileName, const UnicodeString& like) {
  CheckClosed(u"CreateFile");
  if (IsBlank(fileName))
    throw EVDBException::CreateNative(VDB_ERR_BLANK_FILE_NAME, u"Cannot create file with blank FileName");
  // A read-only file is replaced as well: drop its read-only mark, then remove it.
  if (FileExists(fileName)) {
    // The new attribute value carries no read-only bit, which is what lifts the mark. Neither
    // result is checked here; if the old file stands in the way, the create below reports it.
    SetFileAttributesW(fileName, FILE_ATTRIBUTE_SYSTEM);
    DeleteFileW(fileName);
  }
  THandle h = CreateFileLikeW(fileName, AccessFor(vdbfaReadWrite), ShareFor(vdbfsExclusive), CREATE_ALWAYS,
                              FFlagsAndAttributes, like.empty() ? TFileOwnership{} : OwnershipOf(like));
  if (h == INVALID_HANDLE_VALUE) {
    // Taken before the message is built, since the calls that build it could change the thread's
    // last error.
    const int err = GetLastError();
    throw EVDBException::CreateNativeFmt(VDB_ERR_CANNOT_CREATE_FILE, u"Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                                         {fileName, err, SysErrorMessage(err)});
  }
  // Before its first byte: a repair's copy is never seen whole without its mark.
  MarkIfCopyInUse(fileName);
  // The fields are filled only after the create has succeeded, so a failed create leaves the
  // object closed and ready for another CreateFile or OpenFile.
  FFileName = fileName;
  FAccessMode = vdbfaReadWrite;
  FShareMode = vdbfsExclusive;
  FHandle = h;
  FPosition = 0;
  FOpened = true;
  // A new file counts as unflushed even with no byte written, so the first FlushFileBuffers does
  // reach the system.
  FUnflushed = true;
}

void TVDBDatabaseFile::OpenFile(const UnicodeString& fileName, uint8_t accessMode, uint8_t shareMode) {
  CheckClosed(u"OpenFile");
  // Both modes are translated before the open, so an invalid one raises without touching the file.
  // The raw bytes are kept below because Reopen translates them again.
  const uint32_t access = AccessFor(accessMode);
  const uint32_t share = ShareFor(shareMode);
  THandle h = CreateFileW(fileName, access, share, OPEN_EXISTING, FFlagsAndAttributes);
  if (h == INVALID_HANDLE_VALUE) {
    const int err = GetLastError();
    throw EVDBException::CreateNativeFmt(VDB_ERR_CANNOT_OPEN_FILE, u"Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                                         {fileName, err, SysErrorMessage(err)});
  }
  FFileName = fileName;
  FAccessMode = accessMode;
  FShareMode = shareMode;
  FHandle = h;
  FPosition = 0;
  FOpened = true;
  // Nothing is known about what was written to the file before this open, so the first flush is
  // made even if this object writes nothing.
  FUnflushed = true;
}

void TVDBDatabaseFile::CloseFile() {
  CheckOpened(u"CloseFile");
  // The object is marked closed before the system call. If CloseHandle fails, the exception leaves
  // a closed object, and the destructor does not close the same handle a second time.
  const THandle h = FHandle;
  FHandle = INVALID_HANDLE_VALUE;
  FOpened = false;
  // After a failed Reopen there is no handle left, and closing such an object succeeds without a
  // system call.
  if (h != INVALID_HANDLE_VALUE && !CloseHandle(h)) {
    const int err = GetLastError();
    throw EVDBException::CreateNativeFmt(VDB_ERR_CANNOT_CLOSE_FILE, u"Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                                         {FFileName, err, SysErrorMessage(err)});
  }
}

// Answers true at once when the current handle can still tell the file's size, so true means
// "worth another attempt" and not "the handle was replaced". FPosition is not touched, so the file
// pointer survives a change of handle.
bool TVDBDatabaseFile::Reopen() {
  if (FHandle != INVALID_HANDLE_VALUE && GetFileSize64(FHandle) >= 0) return true;
  const TRetrySettings settings = GetRetrySettings();
  for (int32_t attempt = 0; attempt < settings.ReopenAttempts; ++attempt) {
    // Pauses only between attempts: with ReopenAttempts at 3 there are at most two pauses, and the
    // first attempt starts immediately.
    if (attempt > 0) RetrySleep(settings.ReopenPauseMs);
    // The broken handle is closed once, on the first attempt; marking it invalid keeps later
    // attempts, and the destructor, from closing it again.
    if (FHandle != INVALID_HANDLE_VALUE) {
      CloseHandle(FHandle);
      FHandle = INVALID_HANDLE_VALUE;
    }
    // OPEN_EXISTING makes a vanished file a failed attempt. Creating it here would put an empty
    // file in the place of the database.
    FHandle = CreateFileW(FFileName, AccessFor(FAccessMode), ShareFor(FShareMode), OPEN_EXISTING, FFlagsAndAttributes);
    if (FHandle != INVALID_HANDLE_VALUE) return true;
  }
  return false;
}

// ---- Position and size --------------------------------------------------------------------------------

bool TVDBDatabaseFile::TrySeek(int64_t position) {
  // No system call is made here, so the errno is set by hand; callers build their messages from
  // GetLastError. A position behind the end of the file is accepted.
  if (position < 0) {
    SetLastError(EINVAL);
    return false;
  }
  if (FHandle == INVALID_HANDLE_VALUE) {
    SetLastError(EBADF);
    return false;
  }
  FPosition = position;
  return true;
}

bool TVDBDatabaseFile::Seek(int64_t position) {
  CheckOpened(u"Seek");
  // A negative position is refused twice: Reopen answers true on a working handle and the second
  // TrySeek fails in the same way.
  if (TrySeek(position)) return true;
  return Reopen() && TrySeek(position);
}

// The caller chooses the native code of the failure. WriteBuffer passes its own, so a bad write
// position is reported under the code of the write.
void TVDBDatabaseFile::SetPosition(int64_t position, int32_t nativeCode) {
  CheckOpened(u"SetPosition");
  if (Seek(position)) return;
  // These two can raise themselves. With no handle left, GetPosition raises 30373, and that error
  // reaches the caller instead of nativeCode.
  const int64_t current = GetPosition();
  const int64_t size = GetSize();
  throw EVDBException::CreateNativeFmt(nativeCode,
                                       u"Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                                       {position, FFileName, current, size});
}

int64_t TVDBDatabaseFile::GetPosition() {
  CheckOpened(u"GetPosition");
  auto position = [this]() -> int64_t {
    if (FHandle != INVALID_HANDLE_VALUE) return FPosition;
    SetLastError(EBADF);
    return -1;
  };
  // TrySeek refuses negative positions, so a negative value here stands for a missing handle,
  // which Reopen may be able to replace.
  int64_t pos = position();
  if (pos < 0 && Reopen()) pos = position();
  if (pos < 0) {
    const int err = GetLastError();
    throw EVDBException::CreateNativeFmt(VDB_ERR_CANNOT_GET_FILE_POSITION,
                                         u"Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s",
                                         {FFileName, err, SysErrorMessage(err)});
  }
  return pos;
}

void TVDBDatabaseFile::SetSize(int64_t size) {
  CheckOpened(u"SetSize");
  // Set before the attempt, because a resize that fails may still have changed something that the
  // next flush has to cover.
  FUnflushed = true;
  // Growth reserves the new pages' blocks before it answers: a full disk must fail here, while the change
  // that needs the room can still be cancelled, not when its pages are written and only half of them fit.
  auto attempt = [&] { return TrySeek(size) && SetFileSizeReserved(FHandle, size); };
  // The attempt also moves the file pointer to the new end. A negative size is stopped by TrySeek
  // before the file is touched.
  if (attempt()) return;
  // Saved before Reopen, whose own system calls overwrite the last error. If Reopen fails, this
  // first error is the one reported; if the second attempt fails, its error replaces this one.
  int err = GetLastError();
  if (Reopen()) {
    if (attempt()) return;
    err = GetLastError();
  }
  throw EVDBException::CreateNativeFmt(VDB_ERR_CANNOT_TRUNCATE_FILE,
                                       u"Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                                       {FFileName, size, err, SysErrorMessage(err)});
}

int64_t TVDBDatabaseFile::GetSize() {
  CheckOpened(u"GetSize");
  int64_t size = GetFileSize64(FHandle);
  // Read right behind the call so that nothing comes between; the value has a meaning only when
  // size is negative.
  int err = GetLastError();
  if (size < 0 && Reopen()) {
    size = GetFileSize64(FHandle);
    err = GetLastError();
  }
  if (size < 0)
    throw EVDBException::CreateNativeFmt(VDB_ERR_CANNOT_GET_FILE_SIZE,
                                         u"Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                                         {FFileName, err, SysErrorMessage(err)});
  return size;
}

// ---- Transfers ----------------------------------------------------------------------------------------

bool TVDBDatabaseFile::TryRead(void* buffer, int64_t position, int64_t count, int64_t& bytesRead) {
  // Cleared first, so a refused or failed read never leaves an old count with the caller.
  bytesRead = 0;
  // A count that does not fit one transfer would be cut silently; refuse it instead.
  if (count < 0 || count > MaxTransferCount || (count > 0 && buffer == nullptr)) {
    SetLastError(EINVAL);
    return false;
  }
  // Stops a negative position and a missing handle before the system call, each with its errno
  // set.
  if (!TrySeek(position)) return false;
  size_t done = 0;
  if (!ReadFileAt(FHandle, position, buffer, static_cast<size_t>(count), done)) return false;
  // With 20 bytes left behind position 100, a read of 50 answers true with bytesRead 20 and leaves
  // the file pointer at 120.
  bytesRead = static_cast<int64_t>(done);
  // The file pointer ends behind what moved, as after a read at the pointer.
  FPosition = position + bytesRead;
  return true;
}

// Does not check the position itself. WriteBuffer calls SetPosition first, which refuses a
// negative one; a new caller has to do the same.
bool TVDBDatabaseFile::TryWrite(const void* buffer, int64_t position, int64_t count) {
  if (count < 0 || count > MaxTransferCount || (count > 0 && buffer == nullptr)) {
    SetLastError(EINVAL);
    return false;
  }
  size_t done = 0;
  if (!WriteFileAt(FHandle, position, buffer, static_cast<size_t>(count), done)) return false;
  FPosition = position + static_cast<int64_t>(done);
  return true;
}

// Answers false instead of raising and leaves the cause in the thread's last error, so the caller
// must read that before it makes other calls. The second TryRead starts the whole transfer again
// and resets bytesRead.
bool TVDBDatabaseFile::ReadBuffer(void* buffer, int64_t position, int64_t count, int64_t& bytesRead) {
  CheckOpened(u"ReadBuffer");
  if (TryRead(buffer, position, count, bytesRead)) return true;
  return Reopen() && TryRead(buffer, position, count, bytesRead);
}

// A short read answers true here too and the count is lost. A caller that has to notice the end of
// the file uses the overload with bytesRead.
bool TVDBDatabaseFile::ReadBuffer(void* buffer, int64_t position, int64_t count) {
  int64_t bytesRead = 0;
  return ReadBuffer(buffer, position, count, bytesRead);
}

// The error arrives as a parameter because GetPosition and GetSize below may overwrite the last
// error. If one of them raises, its exception takes the place of the transfer error.
void TVDBDatabaseFile::RaiseTransferError(int32_t nativeCode, const char16_t* fmt, int64_t position, int64_t count,
                                          int error) {
  const int64_t current = GetPosition();
  const int64_t size = GetSize();
  throw EVDBException::CreateNativeFmt(nativeCode, fmt,
                                       {FFileName, position, count, current, size, error, SysErrorMessage(error)});
}

namespace {
// Both formats take the same seven arguments in the order RaiseTransferError passes them: name,
// position, count, file pointer, size, error code and error text. Changing one means changing all
// three places.
constexpr char16_t SReadFailed[] =
    u"Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s";
constexpr char16_t SWriteFailed[] =
    u"Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s";
} // namespace

void TVDBDatabaseFile::ReadBufferChecked(void* buffer, int32_t nativeCode, int64_t position, int64_t count) {
  int err = 0;
  // One pass is two ReadBuffer calls, each with up to two transfers, and a second pass follows
  // when Reopen answers true. A lasting failure on a working handle therefore costs eight
  // transfers before it raises. Only failures count: a short read ends the loop as a success.
  auto pass = [&] {
    for (int i = 0; i < 2; ++i) {
      if (ReadBuffer(buffer, position, count)) return true;
      err = GetLastError();
    }
    return false;
  };
  if (pass()) return;
  if (Reopen() && pass()) return;
  RaiseTransferError(nativeCode, SReadFailed, position, count, err);
}

void TVDBDatabaseFile::WriteBuffer(const void* buffer, int32_t nativeCode, int64_t position, int64_t count) {
  CheckOpened(u"WriteBuffer");
  // Set before the transfer, since a write that fails can already have put some of its bytes into
  // the file.
  FUnflushed = true;
  // Raises with nativeCode on a negative position, which TryWrite would not notice by itself.
  SetPosition(position, nativeCode);
  if (TryWrite(buffer, position, count)) return;
  int err = GetLastError();
  if (Reopen()) {
    if (TryWrite(buffer, position, count)) return;
    err = GetLastError();
  }
  RaiseTransferError(nativeCode, SWriteFailed, position, count, err);
}

void TVDBDatabaseFile::FlushFileBuffers() {
  CheckOpened(u"FlushFileBuffers");
  // A commit's flush that follows the journal's own syncs finds nothing left to make durable.
  if (!FUnflushed) return;
  // The qzr:: prefix is needed to reach the platform function, as the member of the same name
  // hides it here.
  if (qzr::FlushFileBuffers(FHandle)) {
    // Cleared only after a sync that succeeded; after a failure the flag stays set and the next
    // call tries again. FSyncCount likewise counts successful syncs only.
    FUnflushed = false;
    ++FSyncCount;
    return;
  }
  int err = GetLastError();
  if (Reopen()) {
    if (qzr::FlushFileBuffers(FHandle)) {
      FUnflushed = false;
      ++FSyncCount;
      return;
    }
    err = GetLastError();
  }
  throw EVDBException::CreateNativeFmt(VDB_ERR_CANNOT_FLUSH_FILE,
                                       u"Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                                       {FFileName, err, SysErrorMessage(err)});
}

// ---- Byte locks ---------------------------------------------------------------------------------------

bool TVDBDatabaseFile::TryLock(int64_t count, int64_t position, bool lock) {
  const bool ok = lock ? LockFile(FHandle, position, count) : UnlockFile(FHandle, position, count);
  if (ok) return true;
  // Only an error that says locking is unsupported sets the flag. A conflict leaves it unset and
  // answers false. Once it is set, the system call is still made but its failure no longer counts.
  if (!FNotLockable && IsLockingUnsupportedError()) FNotLockable = true;
  return FNotLockable;
}

bool TVDBDatabaseFile::LockOrUnlock(int64_t count, int64_t position, bool lock) {
  // A conflict and a broken handle both arrive here as false. On a working handle Reopen answers
  // true without a change, so a conflicting lock is tried twice before false goes back.
  if (TryLock(count, position, lock)) return true;
  if (!Reopen()) return false;
  FNotLockable = false;
  return TryLock(count, position, lock);
}

// The count comes before the position, the other way round from the read and write calls; both are
// int64_t, so swapped arguments compile.
bool TVDBDatabaseFile::LockByte(int64_t count, int64_t position) {
  CheckOpened(u"LockByte");
  return LockOrUnlock(count, position, true);
}

bool TVDBDatabaseFile::UnlockByte(int64_t count, int64_t position) {
  CheckOpened(u"UnlockByte");
  return LockOrUnlock(count, position, false);
}

bool TVDBDatabaseFile::IsByteLocked(int64_t position) {
  CheckOpened(u"IsByteLocked");
  // The probe takes the lock itself: failure to get it is read as "locked", which includes a
  // handle that could not be reopened. On a file that cannot lock, the answer is "not locked".
  if (!LockOrUnlock(1, position, true)) return true;
  // Gives the probe's own lock back; without this the question would leave the byte locked.
  LockOrUnlock(1, position, false);
  return false;
}

bool TVDBDatabaseFile::IsRegionLocked(int64_t count, int64_t position) {
  CheckOpened(u"IsRegionLocked");
  // Works as IsByteLocked does, but the whole range is one lock, so a single conflicting byte
  // makes the region count as locked.
  if (!LockOrUnlock(count, position, true)) return true;
  LockOrUnlock(count, position, false);
  return false;
}

// ---- Signature search ---------------------------------------------------------------------------------

// Tests the signature at the start of bytes, of which available were read from filePosition. Only bytes
// that were read take part; the header-size mark behind a signature that ends the bytes comes from the file.
bool TVDBDatabaseFile::TestSignature(const uint8_t* bytes, int64_t available, int64_t filePosition) {
  if (available < VDBDatabaseSignatureSize) return false;
  if (std::memcmp(bytes, VDBDatabaseSignature, VDBDatabaseSignatureSize) != 0) return false;
  uint8_t mark[2];
  // Eighteen bytes hold both signature and mark. A signature at offset 9984 of a full window of
  // 10000 has only 16 bytes available, so its mark is read from the file at window position +
  // 10000.
  if (available >= VDBDatabaseSignatureSize + 2) {
    mark[0] = bytes[VDBDatabaseSignatureSize];
    mark[1] = bytes[VDBDatabaseSignatureSize + 1];
  } else {
    const int64_t markPosition = filePosition + VDBDatabaseSignatureSize;
    int64_t got = 0;
    if (!ReadBuffer(mark, markPosition, 2, got))
      RaiseTransferError(VDB_ERR_SIGNATURE_SEARCH_READ, SReadFailed, markPosition, 2, GetLastError());
    // The file ends inside the mark, so this is no database start, though the 16 bytes matched.
    if (got < 2) return false;
  }
  return GetU16(std::span<const uint8_t>(mark, sizeof mark), 0) == VDBDatabaseHeaderSizeMark;
}

bool TVDBDatabaseFile::SearchWindow(int64_t windowPosition, int64_t& start) {
  // Allocates a window for this one call; FindDatabaseStart uses SearchWindowIn directly so that
  // one buffer serves the whole search.
  TVDBMemBlock buffer(VDBSignatureSearchWindowSize);
  return SearchWindowIn(buffer.Data(), windowPosition, start);
}

// Reads one window into buffer and tests its offsets 0 .. VDBSignatureSearchLastOffset in ascending order.
bool TVDBDatabaseFile::SearchWindowIn(uint8_t* buffer, int64_t windowPosition, int64_t& start) {
  int64_t got = 0;
  if (!ReadBuffer(buffer, windowPosition, VDBSignatureSearchWindowSize, got))
    RaiseTransferError(VDB_ERR_SIGNATURE_SEARCH_READ, SReadFailed, windowPosition, VDBSignatureSearchWindowSize,
                       GetLastError());
  // A full window gives 9984, a last window of 100 bytes gives 84, and one of 10 bytes gives -6,
  // so the loop does not run.
  const int64_t last = std::min<int64_t>(VDBSignatureSearchLastOffset, got - VDBDatabaseSignatureSize);
  for (int64_t offset = 0; offset <= last; ++offset) {
    // A cheap test of the first byte that spares the full comparison at nearly every offset.
    if (buffer[offset] != static_cast<uint8_t>(VDBDatabaseSignature[0])) continue;
    if (TestSignature(buffer + offset, got - offset, windowPosition + offset)) {
      start = windowPosition + offset;
      return true;
    }
  }
  return false;
}

bool TVDBDatabaseFile::FindDatabaseStart(int64_t& start, std::vector<uint8_t>* head) {
  start = 0;
  if (head) head->clear();
  // The reads below move the file pointer, and each way out of this method puts it back.
  const int64_t saved = GetPosition();
  bool found = false;
  try {
    TVDBMemBlock block(VDBSignatureSearchWindowSize);
    auto* buffer = block.Data();
    // 16 + 76 = 92 bytes, enough for the signature and header of a database at offset 0, so that
    // common case needs no full window.
    const int64_t headCount = VDBDatabaseSignatureSize + VDBDatabaseHeaderSizeMark;
    int64_t got = 0;
    if (!ReadBuffer(buffer, 0, headCount, got))
      RaiseTransferError(VDB_ERR_SIGNATURE_SEARCH_READ, SReadFailed, 0, headCount, GetLastError());
    if (TestSignature(buffer, got, 0)) {
      found = true;
      // Holds fewer than 92 bytes when the file is shorter, so the caller must check the size of
      // head before reading fields from it.
      if (head) head->assign(buffer, buffer + got);
    } else {
      const int64_t size = GetSize();
      // Windows start 9984 bytes apart and are 10000 long, so a signature across a border lies
      // whole in one of them. A file of 20000 bytes is searched at 0, 9984 and 19968. Ascending
      // order makes the first hit the lowest.
      for (int64_t window = 0; window < size && !found; window += VDBSignatureSearchWindowStep)
        found = SearchWindowIn(buffer, window, start);
    }
  } catch (...) {
    try {
      SetPosition(saved);
    } catch (...) {
      // The search's own error is the one to report.
    }
    throw;
  }
  // Outside the try block: after a search without errors, a failure to restore the position is
  // itself raised to the caller.
  SetPosition(saved);
  if (!found) start = 0;
  return found;
}

} // namespace qzr
