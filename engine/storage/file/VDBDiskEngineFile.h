// The engine's handle on the operating-system file that holds a database: create and open in the modes the
// page manager asks for, transfers at absolute 64-bit positions, size, flush, one-byte locks, recovery from
// a broken handle, and the signature search that finds a database inside a larger file.
//
// Notes on the design:
// 1. States: closed -> (CreateFile | OpenFile) -> open -> (CloseFile) -> closed. CreateFile and OpenFile
//    refuse an open object (30377), every other operation a closed one (30376). Reopen keeps the object
//    open and replaces its handle; when every reopen attempt fails the handle stays invalid while the
//    object still counts as open, and the next operation fails with its own message.
// 2. Every operation that can fail makes one attempt and, when Reopen answers true, exactly one more.
// 3. Failures raise EVDBException with the file name, the positions and the system error (errno and its
//    text); lock operations never raise, they answer false and the callers decide.
// 4. Once the file system has said that it cannot lock at all, the file is "not lockable" and every lock
//    and unlock answers true; a refused lock (a conflict) never sets that.
// 5. A short read at the end of the file is not a failure: the bytes not read keep their previous content.
// 6. Share modes have no POSIX equivalent; they are validated and kept for reopening, not enforced.
// 7. The file pointer is the object's own: a seek only records the position and a transfer goes to its
//    absolute position in one system call, so that a read costs no seeks around it. A broken handle shows
//    at the transfer, which then recovers as note 2 says.
// The object has no lock of its own: its one page manager serialises the calls (the file pointer is shared
// state between a seek and the following transfer).
#pragma once

#include "engine/storage/base/VDBExcept.h"
#include "platform/Files.h"
#include "platform/Strings.h"

#include <cstdint>
#include <vector>

namespace qzr {

// The database signature: 16 bytes followed by the 16-bit header size 76 at Start + 16.
inline constexpr char VDBDatabaseSignature[] = "ZOZ0IVAZIDEDARAD";
inline constexpr int32_t VDBDatabaseSignatureSize = 16;
inline constexpr uint16_t VDBDatabaseHeaderSizeMark = 76;
inline constexpr int32_t VDBSignatureSearchWindowSize = 10000;
inline constexpr int32_t VDBSignatureSearchWindowStep = VDBSignatureSearchWindowSize - VDBDatabaseSignatureSize;
// Highest offset inside a window at which a signature is tested (the next window starts there).
inline constexpr int32_t VDBSignatureSearchLastOffset = VDBSignatureSearchWindowStep;

// Access and share mode bytes.
inline constexpr uint8_t vdbfaReadOnly = 0;
inline constexpr uint8_t vdbfaReadWrite = 1;
inline constexpr uint8_t vdbfsExclusive = 0;      // not shared
inline constexpr uint8_t vdbfsShareReadWrite = 1; // others may read and write
inline constexpr uint8_t vdbfsShareRead = 2;      // others may read
// Flags and attributes given to every create and open: normal file with the sequential-scan hint.
inline constexpr uint32_t VDBDatabaseFileFlags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;

// Native codes of this unit.
inline constexpr int32_t VDB_ERR_CANNOT_CREATE_FILE = 30361;
inline constexpr int32_t VDB_ERR_CANNOT_OPEN_FILE = 30364;
inline constexpr int32_t VDB_ERR_CANNOT_CLOSE_FILE = 30365;
inline constexpr int32_t VDB_ERR_UNKNOWN_ACCESS_MODE = 30366;
inline constexpr int32_t VDB_ERR_UNKNOWN_SHARE_MODE = 30367;
inline constexpr int32_t VDB_ERR_CANNOT_TRUNCATE_FILE = 30370;
inline constexpr int32_t VDB_ERR_CANNOT_GET_FILE_SIZE = 30371;
inline constexpr int32_t VDB_ERR_CANNOT_SET_FILE_POSITION = 30372;
inline constexpr int32_t VDB_ERR_CANNOT_GET_FILE_POSITION = 30373;
inline constexpr int32_t VDB_ERR_BLANK_FILE_NAME = 30374;
inline constexpr int32_t VDB_ERR_SIGNATURE_SEARCH_READ = 30375; // a read of the signature search failed
inline constexpr int32_t VDB_ERR_FILE_CLOSED = 30376;
inline constexpr int32_t VDB_ERR_FILE_OPENED = 30377;
inline constexpr int32_t VDB_ERR_CANNOT_FLUSH_FILE = 30379;

class TVDBDatabaseFile {
public:
  TVDBDatabaseFile();
  ~TVDBDatabaseFile(); // closes an open file; never raises
  TVDBDatabaseFile(const TVDBDatabaseFile&) = delete;
  TVDBDatabaseFile& operator=(const TVDBDatabaseFile&) = delete;

  // Replaces any file of that name (read-only ones too) by a new empty one, opened read-write, not shared.
  // With like, the new file has like's owner, group and permissions from its first moment (CreateFileLikeW).
  void CreateFile(const UnicodeString& fileName, const UnicodeString& like = {});
  // Opens an existing file with access mode 0 (read) or 1 (read-write) and share mode 0, 1 or 2.
  void OpenFile(const UnicodeString& fileName, uint8_t accessMode, uint8_t shareMode);
  void CloseFile();

  bool Seek(int64_t position);
  void SetPosition(int64_t position, int32_t nativeCode = VDB_ERR_CANNOT_SET_FILE_POSITION);
  int64_t GetPosition();
  // Growing reserves the disk blocks of the new bytes first: a full disk fails the call (30370), and the
  // file keeps its size.
  void SetSize(int64_t size);
  int64_t GetSize();

  // count must lie in 0..2^32-1 (a transfer is one system call of the whole count); anything else fails.
  bool ReadBuffer(void* buffer, int64_t position, int64_t count);
  // The same, answering in bytesRead how many bytes the file had (fewer at its end).
  bool ReadBuffer(void* buffer, int64_t position, int64_t count, int64_t& bytesRead);
  void ReadBufferChecked(void* buffer, int32_t nativeCode, int64_t position, int64_t count);
  void WriteBuffer(const void* buffer, int32_t nativeCode, int64_t position, int64_t count);
  // Syncs what this object wrote or resized since its last flush; with nothing of the kind it makes no call.
  // Writes through Handle() elsewhere flush by themselves, or call MarkUnflushed.
  void FlushFileBuffers();
  void MarkUnflushed() { FUnflushed = true; }
  // Syncs this object has made so far (for tests).
  int64_t SyncCount() const { return FSyncCount; }

  bool LockByte(int64_t count, int64_t position);
  bool UnlockByte(int64_t count, int64_t position);
  bool IsByteLocked(int64_t position);
  bool IsRegionLocked(int64_t count, int64_t position);

  // The lowest offset at which the signature and the header-size mark stand; the file position is the same
  // afterwards, whether the search succeeded, failed or raised. When the first probe at offset 0 finds the
  // database, head (if given) receives the bytes that probe read, so that the header need not be read again.
  bool FindDatabaseStart(int64_t& start, std::vector<uint8_t>* head = nullptr);
  // One window of the search at windowPosition (see FindDatabaseStart).
  bool SearchWindow(int64_t windowPosition, int64_t& start);

  bool Reopen();
  void CheckOpened(const UnicodeString& operation) const;
  void CheckClosed(const UnicodeString& operation) const;
  // Whether the thread's last error means that the file system cannot lock.
  static bool IsLockingUnsupportedError();

  const UnicodeString& FileName() const { return FFileName; }
  uint8_t AccessMode() const { return FAccessMode; }
  uint8_t ShareMode() const { return FShareMode; }
  THandle Handle() const { return FHandle; }
  bool Opened() const { return FOpened; }
  bool NotLockable() const { return FNotLockable; }

private:
  bool TrySeek(int64_t position);
  bool TryRead(void* buffer, int64_t position, int64_t count, int64_t& bytesRead);
  bool TryWrite(const void* buffer, int64_t position, int64_t count);
  bool TryLock(int64_t count, int64_t position, bool lock);
  bool LockOrUnlock(int64_t count, int64_t position, bool lock);
  bool SearchWindowIn(uint8_t* buffer, int64_t windowPosition, int64_t& start);
  bool TestSignature(const uint8_t* bytes, int64_t available, int64_t filePosition);
  [[noreturn]] void RaiseTransferError(int32_t nativeCode, const char16_t* verb, int64_t position, int64_t count,
                                       int error);

  UnicodeString FFileName;              // kept for reopening and for messages
  uint8_t FAccessMode = vdbfaReadWrite; // 0 read only, 1 read and write
  uint8_t FShareMode = vdbfsExclusive;  // 0 not shared, 1 read and write, 2 read
  uint32_t FFlagsAndAttributes = VDBDatabaseFileFlags;
  THandle FHandle = INVALID_HANDLE_VALUE;
  int64_t FPosition = 0; // the file pointer (note 7)
  bool FOpened = false;
  bool FNotLockable = false; // the file system refused byte locks; every lock now answers true
  bool FUnflushed = true;     // written or resized since the last flush (or since opening)
  int64_t FSyncCount = 0;
};

} // namespace qzr
