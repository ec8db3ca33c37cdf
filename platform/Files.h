// Files and byte-range locks over POSIX, shaped like the handle-based file calls the engine was written
// against: a handle is opened with an access, a share mode, a creation rule and flags, moves bytes at a file
// pointer or at absolute 64-bit positions, and takes one-byte locks that other handles see.
//
// Notes on the design:
// 1. A handle is one open file description of its own (one open() per CreateFileW), so its byte locks are
//    Linux open-file-description locks (F_OFD_SETLK): two handles in one process conflict with each other,
//    and closing some other descriptor of the same file drops nothing.
// 2. A handle opened without GENERIC_WRITE takes read locks (POSIX refuses a write lock on a read-only
//    descriptor); read locks of two read-only handles do not exclude each other, but exclude every
//    read-write handle's lock of the same byte.
// 3. A handle refuses a second lock of a range it already holds (the OFD lock would merge silently), and an
//    unlock of a range it does not hold exactly.
// 4. Share modes have no POSIX equivalent: they are accepted and recorded, not enforced.
// 5. Failures answer false (or -1 / INVALID_HANDLE_VALUE) and leave errno in the thread's last error
//    (GetLastError); nothing here raises except where a function says so.
#pragma once

#include "platform/Strings.h"

#include <cstddef>
#include <cstdint>

namespace qzr {

using THandle = int;                               // a file descriptor
inline constexpr THandle INVALID_HANDLE_VALUE = -1;

// Access.
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
// Share modes (recorded, not enforced).
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr uint32_t FILE_SHARE_DELETE = 0x4;
// Creation rules.
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;
// Attributes and flags.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr uint32_t FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr uint32_t FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
// Seek origins.
inline constexpr int FILE_BEGIN = 0;
inline constexpr int FILE_CURRENT = 1;
inline constexpr int FILE_END = 2;

// The thread's last error: an errno value set by the failing call of this unit.
int GetLastError();
void SetLastError(int error);

// Opens or creates name (UTF-16 path, passed to the system as UTF-8). FILE_FLAG_DELETE_ON_CLOSE unlinks
// the file as soon as it is open, so it disappears with its last handle. A file created here gets mode
// 0666 less the umask, or 0444 with FILE_ATTRIBUTE_READONLY. Answers INVALID_HANDLE_VALUE on failure.
THandle CreateFileW(const UnicodeString& name, uint32_t access, uint32_t share, uint32_t creation,
                    uint32_t flagsAndAttributes);
// The owner, group and permission bits (set-id bits included) of a file, which the files made beside it
// take (CreateFileLikeW): its journal, its copies, its backups. Known is false when the file cannot be read.
struct TFileOwnership {
  bool Known = false;
  uint32_t Owner = 0, Group = 0, Mode = 0;
};
TFileOwnership OwnershipOf(const UnicodeString& name);
TFileOwnership OwnershipOf(THandle handle);
// CreateFileW, but a file opened for writing takes like's ownership before a byte goes into it: created
// readable by its owner alone, then given like's owner and group where this process may (where it may
// not give the group, the group's bits are narrowed to what every user may), then like's permission bits.
// A file beside a protected database is so never readable by more users than the database, not even for a
// moment, and umask does not widen or narrow it. An unknown like makes it CreateFileW.
THandle CreateFileLikeW(const UnicodeString& name, uint32_t access, uint32_t share, uint32_t creation,
                        uint32_t flagsAndAttributes, const TFileOwnership& like);
// Wraps an already open descriptor (temporary files) as a handle; access as for CreateFileW.
THandle AdoptFileDescriptor(int fd, uint32_t access);
// Closes the handle and drops its locks and its table of held ranges.
bool CloseHandle(THandle handle);

// Moves the file pointer; answers the new position or -1.
int64_t FileSeek(THandle handle, int64_t offset, int origin);
// Transfers at the file pointer and advances it by what moved; a short transfer at the end of the file is
// not a failure. count is at most 2^31 - 1 bytes per call.
bool ReadFile(THandle handle, void* buffer, uint32_t count, uint32_t& done);
bool WriteFile(THandle handle, const void* buffer, uint32_t count, uint32_t& done);
// Transfers at an absolute position without touching the file pointer; loops over partial transfers and
// stops early only at the end of the file (reads).
bool ReadFileAt(THandle handle, int64_t position, void* buffer, size_t count, size_t& done);
bool WriteFileAt(THandle handle, int64_t position, const void* buffer, size_t count, size_t& done);
// ReadFileAt into bufferCount buffers of bufferSize bytes each, filled in order by one positioned transfer
// (more only after a partial one); at most IOV_MAX buffers.
bool ReadFileScatterAt(THandle handle, int64_t position, uint8_t* const* buffers, size_t bufferCount,
                       size_t bufferSize, size_t& done);
// Bytes moved by every read of this unit in this process so far (a diagnostic: tests compare two values).
uint64_t FileBytesRead();
// Size of the open file, or -1.
int64_t GetFileSize64(THandle handle);
// Ends the file at the file pointer (growing adds zeros).
bool SetEndOfFile(THandle handle);
bool SetFileSize(THandle handle, int64_t size);
// Sets the size like SetFileSize, but a file that grows first gets the disk blocks of its new bytes
// reserved, so that no later write into them can find the disk full: a full disk fails the growth itself
// (ENOSPC) and leaves the size as it was. Where the file system cannot reserve, the new bytes are written
// as zeros, which reserves them all the same. Shrinking is SetFileSize.
bool SetFileSizeReserved(THandle handle, int64_t size);
// For tests of full disks where none can be mounted: every write or reservation of this unit that would
// reach past byte limit of its file fails with ENOSPC, while SetFileSize still grows a file (leaving a
// hole, as a real full disk lets it). A negative limit (the default) lifts it.
void SetDiskSpaceLimitForTesting(int64_t limit);
// Reserves the disk blocks of the file's first bytes without changing its size, so that a copy whose
// size is known finds a full disk before it begins rather than half way: false with ENOSPC (or EFBIG,
// EDQUOT) when there is no room; true, reserving nothing, where the file system cannot reserve.
bool ReserveFileSpace(THandle handle, int64_t bytes);
// Gives back what a reservation holds beyond the file's end.
bool ReleaseReservedSpace(THandle handle);
// Writes, reservations and flushes of this unit that failed for want of room or for a device error
// (ENOSPC, EDQUOT, EFBIG, EIO), counted over the process, and the error of the last of them: work that must
// not go on after the disk refused a byte compares two counts.
uint64_t FileWriteFailures();
int LastFileWriteError();
bool FlushFileBuffers(THandle handle);
// Syncs the folder that holds name, so that a file created or removed there stays so after a crash.
bool SyncFolderOf(const UnicodeString& name);
// Whether the handle was opened for writing; false for an unknown handle.
bool IsWritableHandle(THandle handle);

// Byte-range locks (see the notes above). count 0 is refused (EINVAL).
bool LockFile(THandle handle, int64_t offset, int64_t count);
bool UnlockFile(THandle handle, int64_t offset, int64_t count);
// Whether the file exists and no handle, of any process (this one's too), holds a lock on any byte of it:
// a leftover that its maker no longer holds. False when it cannot be opened for writing.
bool NobodyLocks(const UnicodeString& name);
// True for the errors by which a file system says it cannot lock at all (as opposed to a conflict).
bool IsLockingUnsupportedErrno(int error);
// True for the error of an ordinary lock conflict.
bool IsLockConflictErrno(int error);

// Names and attributes.
bool FileExists(const UnicodeString& name);      // a regular file (or a link to one)
bool DirectoryExists(const UnicodeString& name);
bool DeleteFileW(const UnicodeString& name);
// Gives the file `from` the name `to`, in place of any file of that name, in one step. Durable once the
// folder is synced (SyncFolderOf).
bool RenameFile(const UnicodeString& from, const UnicodeString& to);
// Read-only comes from the permission bits, directory from the type, hidden from a leading dot, archive
// for every regular file; INVALID_FILE_ATTRIBUTES when the name does not exist.
uint32_t GetFileAttributesW(const UnicodeString& name);
// Applies read-only (clears every write bit, or restores the owner's); the other bits have no meaning
// here and are ignored.
bool SetFileAttributesW(const UnicodeString& name, uint32_t attributes);
// Whether this process may write the file: it exists, its permission bits hold a write bit (a file without
// one counts as read-only even where the process could override that) and the system grants write access.
bool MayWriteFile(const UnicodeString& name);
// How many names (hard links) the file a name leads to has; 0 when there is no such file.
int64_t FileLinkCount(const UnicodeString& name);
// Gives the file to the owner and group of from and sets its permission bits (set-id bits included) to
// from's, so that it can take from's place unchanged; false when the system refuses either.
bool CopyFileOwnerAndMode(const UnicodeString& from, const UnicodeString& to);
// The file a name leads to: through a symbolic link (and a link to a link) the file the link names, whether
// it exists or not, so that a file replaced or created under the name is the one the link names and the
// link stays; a name that is no link is answered as it is. A chain that does not end answers the name.
UnicodeString FileNamedBy(const UnicodeString& name);
// The same, told apart from a chain that cannot be followed: false with the last error (ELOOP for a chain
// that does not end, or what reading a link met) where FileNamedBy answers the name.
bool FollowLinks(const UnicodeString& name, UnicodeString& file);
// The canonical absolute form of an existing path (realpath), else the path made absolute lexically.
UnicodeString ExpandFileName(const UnicodeString& name);
// Folder, file name and extension of a path, '/' separated, as the platform's path routines.
UnicodeString ExtractFilePath(const UnicodeString& name);   // with the trailing '/'
UnicodeString ExtractFileName(const UnicodeString& name);
UnicodeString ExtractFileExt(const UnicodeString& name);    // with the dot, or empty
UnicodeString ChangeFileExt(const UnicodeString& name, const UnicodeString& ext);

// Path conversion at the system boundary.
std::string PathToNative(const UnicodeString& name);

} // namespace qzr
