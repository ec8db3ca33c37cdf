// Files and byte-range locks over POSIX; the design notes are in Files.h.
#include "platform/Files.h"
#include "platform/FileChangeLog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace qzr {

namespace {

thread_local int tLastError = 0;

struct THandleInfo {
  bool Writable = false;           // opened with GENERIC_WRITE: its locks are write locks
  std::string Path;                // as opened; empty for an adopted descriptor
  // Ranges this handle has locked, offset to count; they never overlap. Ordered, so that a handle holding
  // many locks (a session slot per byte) finds a conflict without walking them all.
  std::map<int64_t, int64_t> Held;
};

// Every handle made by this unit, keyed by descriptor. Entries leave with CloseHandle, before the
// descriptor number can be reused.
std::mutex gHandlesLock;
std::map<int, THandleInfo> gHandles;

bool Fail(int error) {
  tLastError = error;
  return false;
}

std::atomic<uint64_t> gWriteFailures{0};
std::atomic<int> gLastWriteError{0};

// A write, reservation or flush that failed: counted when the disk said it has no room or cannot store.
bool FailWrite(int error) {
  if (error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO) {
    gLastWriteError.store(error, std::memory_order_relaxed);
    gWriteFailures.fetch_add(1, std::memory_order_relaxed);
  }
  return Fail(error);
}

THandle Register(int fd, bool writable, std::string path = {}) {
  std::lock_guard guard(gHandlesLock);
  gHandles[fd] = THandleInfo{writable, std::move(path), {}};
  return fd;
}

// The test log of changes (SetFileChangeLogForTesting); the flag spares every write the lock.
std::atomic<bool> gChangeLogOn{false};
std::mutex gChangeLogLock;
std::function<void(const TFileChange&)> gChangeLog;

std::string HandlePath(THandle handle) {
  std::lock_guard guard(gHandlesLock);
  auto it = gHandles.find(handle);
  return it == gHandles.end() ? std::string() : it->second.Path;
}

void LogChange(TFileChange::TKind kind, std::string path, int64_t position = 0, const void* bytes = nullptr,
               size_t count = 0) {
  TFileChange c;
  c.Kind = kind;
  c.Path = std::move(path);
  c.Position = position;
  if (bytes) c.Bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
  std::lock_guard guard(gChangeLogLock);
  if (gChangeLog) gChangeLog(c);
}

bool ChangeLogOn() { return gChangeLogOn.load(std::memory_order_relaxed); }

// Whether a held range overlaps [offset, offset + count): only the last range starting before its end can.
bool OverlapsHeld(const std::map<int64_t, int64_t>& held, int64_t offset, int64_t count) {
  auto next = held.lower_bound(offset + count);
  if (next == held.begin()) return false;
  --next;
  return offset < next->first + next->second;
}

bool ValidRange(int64_t offset, int64_t count) {
  return offset >= 0 && count > 0 && count <= INT64_MAX - offset;
}

bool SetOfdLock(int fd, short type, int64_t offset, int64_t count) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = count;
  fl.l_pid = 0; // required by F_OFD_SETLK
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  return Fail(errno);
}

} // namespace

int GetLastError() { return tLastError; }
void SetLastError(int error) { tLastError = error; }

std::string PathToNative(const UnicodeString& name) { return Utf16ToUtf8(name); }

namespace {

// Gives the open file like's ownership. Strict: false when the system refuses the owner and group or the
// bits. Otherwise an owner the process may not give is left, and a group it may not give costs the group's
// bits what every user may not do; false only when the bits cannot be set.
bool GiveOwnership(int fd, const TFileOwnership& like, bool strict) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return Fail(errno);
  mode_t mode = mode_t(like.Mode) & 07777;
  // The owner first: a change of owner clears the set-id bits, which the mode then restores.
  if ((now.st_uid != like.Owner || now.st_gid != like.Group) && ::fchown(fd, like.Owner, like.Group) != 0) {
    if (strict) return Fail(errno);
    if (now.st_gid != like.Group && ::fchown(fd, uid_t(-1), like.Group) != 0)
      mode = (mode & ~mode_t(S_IRWXG)) | ((mode & S_IRWXG) & ((mode & S_IRWXO) << 3));
  }
  if (::fchmod(fd, mode) != 0) return Fail(errno);
  return true;
}

TFileOwnership OwnershipFrom(const struct stat& st) {
  return {true, uint32_t(st.st_uid), uint32_t(st.st_gid), uint32_t(st.st_mode & 07777)};
}

THandle OpenFile(const UnicodeString& name, uint32_t access, uint32_t creation, uint32_t flagsAndAttributes,
                 const TFileOwnership& like) {
  if (name.empty() || name.find(u'\0') != UnicodeString::npos) {
    Fail(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  const bool canRead = (access & GENERIC_READ) != 0;
  const bool canWrite = (access & GENERIC_WRITE) != 0;
  int flags = O_CLOEXEC;
  if (canWrite)
    flags |= canRead ? O_RDWR : O_WRONLY;
  else
    flags |= O_RDONLY;
  switch (creation) {
  case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
  case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
  case OPEN_EXISTING: break;
  case OPEN_ALWAYS: flags |= O_CREAT; break;
  case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
  default: Fail(EINVAL); return INVALID_HANDLE_VALUE;
  }
  if ((flags & O_TRUNC) && !canWrite) {
    Fail(EACCES); // truncating through a read-only handle is refused, as the platform does
    return INVALID_HANDLE_VALUE;
  }
  const bool takesLike = like.Known && canWrite;
  const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : takesLike ? 0600 : 0666;
  const std::string path = PathToNative(name);
  const bool logging = ChangeLogOn();
  struct stat before {};
  const bool existed = logging && ::stat(path.c_str(), &before) == 0;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  if (logging && (flags & O_CREAT) && !existed) LogChange(TFileChange::TKind::Create, path);
  if (logging && existed && (flags & O_TRUNC)) LogChange(TFileChange::TKind::Size, path, 0);
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    Fail(EISDIR);
    return INVALID_HANDLE_VALUE;
  }
  // A file this process may not change keeps what it has; one created here stays its owner's alone.
  if (takesLike && S_ISREG(st.st_mode)) GiveOwnership(fd, like, false);
  if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) {
    ::unlink(path.c_str());
    if (logging) LogChange(TFileChange::TKind::Delete, path);
  }
  return Register(fd, canWrite, path);
}

} // namespace

THandle CreateFileW(const UnicodeString& name, uint32_t access, uint32_t /*share: not enforced*/, uint32_t creation,
                    uint32_t flagsAndAttributes) {
  return OpenFile(name, access, creation, flagsAndAttributes, {});
}

THandle CreateFileLikeW(const UnicodeString& name, uint32_t access, uint32_t /*share: not enforced*/,
                        uint32_t creation, uint32_t flagsAndAttributes, const TFileOwnership& like) {
  return OpenFile(name, access, creation, flagsAndAttributes, like);
}

TFileOwnership OwnershipOf(const UnicodeString& name) {
  struct stat st {};
  if (name.empty() || ::stat(PathToNative(name).c_str(), &st) != 0) return {};
  return OwnershipFrom(st);
}

TFileOwnership OwnershipOf(THandle handle) {
  struct stat st {};
  if (handle == INVALID_HANDLE_VALUE || ::fstat(handle, &st) != 0) return {};
  return OwnershipFrom(st);
}

THandle AdoptFileDescriptor(int fd, uint32_t access) {
  if (fd < 0) {
    Fail(EBADF);
    return INVALID_HANDLE_VALUE;
  }
  return Register(fd, (access & GENERIC_WRITE) != 0);
}

bool CloseHandle(THandle handle) {
  if (handle < 0) return Fail(EBADF);
  {
    std::lock_guard guard(gHandlesLock);
    gHandles.erase(handle);
  }
  // Closing the descriptor ends its open file description and with it every OFD lock it held.
  if (::close(handle) != 0 && errno != EINTR) return Fail(errno);
  return true;
}

int64_t FileSeek(THandle handle, int64_t offset, int origin) {
  int whence = origin == FILE_BEGIN ? SEEK_SET : origin == FILE_CURRENT ? SEEK_CUR : origin == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    Fail(EINVAL);
    return -1;
  }
  off_t r = ::lseek(handle, offset, whence);
  if (r < 0) {
    Fail(errno);
    return -1;
  }
  return r;
}

namespace {

std::atomic<uint64_t> BytesRead{0}; // every byte the read calls of this unit moved, process-wide

} // namespace

uint64_t FileBytesRead() { return BytesRead.load(std::memory_order_relaxed); }

bool ReadFileScatterAt(THandle handle, int64_t position, uint8_t* const* buffers, size_t bufferCount,
                       size_t bufferSize, size_t& done) {
  done = 0;
  if (position < 0 || bufferCount > static_cast<size_t>(IOV_MAX)) return Fail(EINVAL);
  // Most calls read one buffer: their parts live on the stack.
  iovec few[16];
  std::vector<iovec> many;
  iovec* parts = few;
  if (bufferCount > std::size(few)) {
    many.resize(bufferCount);
    parts = many.data();
  }
  for (size_t i = 0; i < bufferCount; ++i) parts[i] = {buffers[i], bufferSize};
  const size_t count = bufferCount * bufferSize;
  size_t first = 0; // the part the next transfer starts in
  while (done < count) {
    if (position > INT64_MAX - static_cast<int64_t>(done)) return Fail(EINVAL);
    ssize_t n = ::preadv(handle, parts + first, static_cast<int>(bufferCount - first),
                         position + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) break; // end of file
    done += static_cast<size_t>(n);
    BytesRead.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    // A partial transfer continues where it stopped, inside a part if need be.
    first = done / bufferSize;
    if (first < bufferCount) parts[first] = {buffers[first] + done % bufferSize, bufferSize - done % bufferSize};
  }
  return true;
}

bool ReadFileAt(THandle handle, int64_t position, void* buffer, size_t count, size_t& done) {
  uint8_t* one[] = {static_cast<uint8_t*>(buffer)};
  return ReadFileScatterAt(handle, position, one, 1, count, done);
}

namespace {

std::atomic<int64_t> gDiskSpaceLimit{-1};

// Whether the test limit forbids bytes up to end.
bool PastDiskSpaceLimit(int64_t end) {
  const int64_t limit = gDiskSpaceLimit.load(std::memory_order_relaxed);
  return limit >= 0 && end > limit;
}

} // namespace

void SetDiskSpaceLimitForTesting(int64_t limit) { gDiskSpaceLimit.store(limit < 0 ? -1 : limit); }

void SetFileChangeLogForTesting(std::function<void(const TFileChange&)> log) {
  std::lock_guard guard(gChangeLogLock);
  gChangeLogOn.store(static_cast<bool>(log));
  gChangeLog = std::move(log);
}

bool WriteFileAt(THandle handle, int64_t position, const void* buffer, size_t count, size_t& done) {
  done = 0;
  if (position < 0) return Fail(EINVAL);
  if (count > 0 && PastDiskSpaceLimit(count > static_cast<size_t>(INT64_MAX - position)
                                          ? INT64_MAX
                                          : position + static_cast<int64_t>(count)))
    return FailWrite(ENOSPC);
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    if (position > INT64_MAX - static_cast<int64_t>(done)) return Fail(EINVAL);
    ssize_t n = ::pwrite(handle, p + done, count - done, position + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailWrite(errno);
    }
    if (n == 0) return FailWrite(EIO);
    done += static_cast<size_t>(n);
  }
  if (ChangeLogOn()) LogChange(TFileChange::TKind::Write, HandlePath(handle), position, buffer, count);
  return true;
}

bool ReadFile(THandle handle, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (count > static_cast<uint32_t>(INT32_MAX)) return Fail(EINVAL);
  int64_t pos = FileSeek(handle, 0, FILE_CURRENT);
  if (pos < 0) return false;
  size_t moved = 0;
  bool ok = ReadFileAt(handle, pos, buffer, count, moved);
  done = static_cast<uint32_t>(moved);
  if (moved > 0 && FileSeek(handle, pos + static_cast<int64_t>(moved), FILE_BEGIN) < 0) return false;
  return ok;
}

bool WriteFile(THandle handle, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (count > static_cast<uint32_t>(INT32_MAX)) return Fail(EINVAL);
  int64_t pos = FileSeek(handle, 0, FILE_CURRENT);
  if (pos < 0) return false;
  size_t moved = 0;
  bool ok = WriteFileAt(handle, pos, buffer, count, moved);
  done = static_cast<uint32_t>(moved);
  if (moved > 0 && FileSeek(handle, pos + static_cast<int64_t>(moved), FILE_BEGIN) < 0) return false;
  return ok;
}

int64_t GetFileSize64(THandle handle) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) {
    Fail(errno);
    return -1;
  }
  return st.st_size;
}

bool SetFileSize(THandle handle, int64_t size) {
  if (size < 0) return Fail(EINVAL);
  int r;
  do {
    r = ::ftruncate(handle, size);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return Fail(errno);
  if (ChangeLogOn()) LogChange(TFileChange::TKind::Size, HandlePath(handle), size);
  return true;
}

namespace {

// The fallback of a file system without fallocate: one zero byte in every block of the range that reads
// as zero (a hole reads so too), which makes the file system give the block its room; other bytes are data
// and keep their blocks. Past the old end everything reads as zero.
bool ReserveByWriting(THandle handle, int64_t offset, int64_t end) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return Fail(errno);
  const int64_t step = st.st_blksize > 0 ? st.st_blksize : 4096;
  const int64_t oldSize = st.st_size;
  for (int64_t at = offset; at < end; at = at - at % step + step) {
    uint8_t byte = 0;
    if (at < oldSize) {
      ssize_t n;
      do n = ::pread(handle, &byte, 1, at);
      while (n < 0 && errno == EINTR);
      if (n < 0) return Fail(errno);
      if (n == 1 && byte != 0) continue;
      byte = 0;
    }
    ssize_t n;
    do n = ::pwrite(handle, &byte, 1, at);
    while (n < 0 && errno == EINTR);
    if (n != 1) return Fail(n < 0 ? errno : EIO);
  }
  // The last block may end before end; the size is set exactly.
  return SetFileSize(handle, std::max<int64_t>(end, oldSize));
}

} // namespace

bool SetFileSizeReserved(THandle handle, int64_t size) {
  if (size < 0) return Fail(EINVAL);
  const int64_t oldSize = GetFileSize64(handle);
  if (oldSize < 0) return false;
  if (size <= oldSize) return SetFileSize(handle, size);
  if (PastDiskSpaceLimit(size)) return FailWrite(ENOSPC);
  int error;
  do {
    error = ::posix_fallocate(handle, oldSize, size - oldSize);
  } while (error == EINTR);
  if (error == 0) {
    if (ChangeLogOn()) LogChange(TFileChange::TKind::Size, HandlePath(handle), size);
    return true;
  }
  if (error == EOPNOTSUPP || error == ENOSYS) {
    if (ReserveByWriting(handle, oldSize, size)) return true;
    error = GetLastError();
  }
  // A growth that failed half way may have moved the end: put it back, so that the file is as it was.
  if (GetFileSize64(handle) != oldSize) SetFileSize(handle, oldSize);
  return FailWrite(error);
}

bool ReserveFileSpace(THandle handle, int64_t bytes) {
  if (bytes <= 0) return true;
  if (PastDiskSpaceLimit(bytes)) return FailWrite(ENOSPC);
  int result;
  do result = ::fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, bytes);
  while (result != 0 && errno == EINTR);
  if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return true;
  return FailWrite(errno);
}

bool ReleaseReservedSpace(THandle handle) {
  const int64_t size = GetFileSize64(handle);
  return size >= 0 && (::ftruncate(handle, size) == 0 || Fail(errno));
}

uint64_t FileWriteFailures() { return gWriteFailures.load(std::memory_order_relaxed); }
int LastFileWriteError() { return gLastWriteError.load(std::memory_order_relaxed); }

bool SetEndOfFile(THandle handle) {
  int64_t pos = FileSeek(handle, 0, FILE_CURRENT);
  if (pos < 0) return false;
  return SetFileSize(handle, pos);
}

bool FlushFileBuffers(THandle handle) {
  // The data and what reading it back needs (the size); a change of the times alone is not worth a sync.
  if (::fdatasync(handle) != 0) {
    // A read-only descriptor or a special file has nothing to flush.
    if (errno == EINVAL || errno == EROFS) return true;
    return FailWrite(errno);
  }
  if (ChangeLogOn()) LogChange(TFileChange::TKind::Flush, HandlePath(handle));
  return true;
}

bool SyncFolderOf(const UnicodeString& name) {
  const UnicodeString folder = ExtractFilePath(name);
  const std::string native = folder.empty() ? std::string(".") : PathToNative(folder);
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  const int error = errno;
  ::close(fd);
  if (ok && ChangeLogOn()) LogChange(TFileChange::TKind::SyncFolder, native);
  return ok || Fail(error);
}

bool IsWritableHandle(THandle handle) {
  std::lock_guard guard(gHandlesLock);
  auto it = gHandles.find(handle);
  return it != gHandles.end() && it->second.Writable;
}

bool LockFile(THandle handle, int64_t offset, int64_t count) {
  if (!ValidRange(offset, count)) return Fail(EINVAL);
  std::lock_guard guard(gHandlesLock);
  auto it = gHandles.find(handle);
  if (it == gHandles.end()) return Fail(EBADF);
  if (OverlapsHeld(it->second.Held, offset, count)) return Fail(EAGAIN); // the handle's own lock conflicts, as elsewhere
  if (!SetOfdLock(handle, it->second.Writable ? F_WRLCK : F_RDLCK, offset, count)) return false;
  it->second.Held.emplace(offset, count);
  return true;
}

bool UnlockFile(THandle handle, int64_t offset, int64_t count) {
  if (!ValidRange(offset, count)) return Fail(EINVAL);
  std::lock_guard guard(gHandlesLock);
  auto it = gHandles.find(handle);
  if (it == gHandles.end()) return Fail(EBADF);
  auto& held = it->second.Held;
  auto r = held.find(offset);
  if (r == held.end() || r->second != count) return Fail(EINVAL); // not a range this handle locked
  if (!SetOfdLock(handle, F_UNLCK, offset, count)) return false;
  held.erase(r);
  return true;
}

bool NobodyLocks(const UnicodeString& name) {
  if (!FileExists(name)) return false;
  const THandle h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool free = LockFile(h, 0, INT64_MAX);
  CloseHandle(h);
  return free;
}

bool IsLockingUnsupportedErrno(int error) {
  // A bad descriptor is a broken handle, which reopening repairs; it says nothing about the file system.
  switch (error) {
  case ENOLCK:
  case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
  case ENOTSUP:
#endif
  case ENOSYS:
  case EIO:
  case ENODEV:
  case ENXIO:
  case ESTALE:
  case ENOLINK:
  case ECOMM:
  case EREMOTEIO:
    return true;
  default:
    return false;
  }
}

bool IsLockConflictErrno(int error) { return error == EAGAIN || error == EACCES || error == EWOULDBLOCK; }

bool FileExists(const UnicodeString& name) {
  struct stat st {};
  if (name.empty() || ::stat(PathToNative(name).c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

bool DirectoryExists(const UnicodeString& name) {
  struct stat st {};
  if (name.empty() || ::stat(PathToNative(name).c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

bool DeleteFileW(const UnicodeString& name) {
  if (name.empty()) return Fail(ENOENT);
  if (::unlink(PathToNative(name).c_str()) != 0) return Fail(errno);
  if (ChangeLogOn()) LogChange(TFileChange::TKind::Delete, PathToNative(name));
  return true;
}

bool RenameFile(const UnicodeString& from, const UnicodeString& to) {
  if (from.empty() || to.empty()) return Fail(ENOENT);
  const std::string source = PathToNative(from), target = PathToNative(to);
  if (::rename(source.c_str(), target.c_str()) != 0) return Fail(errno);
  if (ChangeLogOn()) LogChange(TFileChange::TKind::Rename, source, 0, target.data(), target.size());
  return true;
}

bool MayWriteFile(const UnicodeString& name) {
  const uint32_t attrs = GetFileAttributesW(name);
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return false;
  if (::access(PathToNative(name).c_str(), W_OK) != 0) return Fail(errno);
  return true;
}

int64_t FileLinkCount(const UnicodeString& name) {
  struct stat st {};
  if (::stat(PathToNative(name).c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_nlink);
}

bool CopyFileOwnerAndMode(const UnicodeString& from, const UnicodeString& to) {
  const TFileOwnership like = OwnershipOf(from);
  if (!like.Known) return Fail(errno);
  const int fd = ::open(PathToNative(to).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  const bool given = GiveOwnership(fd, like, true);
  ::close(fd);
  return given;
}

bool FollowLinks(const UnicodeString& name, UnicodeString& file) {
  std::string path = PathToNative(name);
  // As many links as the system follows in one name.
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      file = Utf8ToUtf16(path);
      return true;
    }
    std::string target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return Fail(errno);
    if (n == 0 || size_t(n) >= target.size()) return Fail(EINVAL);
    target.resize(size_t(n));
    // A relative link names a file beside it.
    const size_t slash = path.rfind('/');
    path = target.front() == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
  }
  return Fail(ELOOP);
}

UnicodeString FileNamedBy(const UnicodeString& name) {
  UnicodeString file;
  return FollowLinks(name, file) ? file : name;
}

uint32_t GetFileAttributesW(const UnicodeString& name) {
  struct stat st {};
  if (name.empty()) {
    Fail(ENOENT);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::string path = PathToNative(name);
  if (::stat(path.c_str(), &st) != 0) {
    Fail(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  uint32_t attrs = 0;
  if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  else attrs |= FILE_ATTRIBUTE_ARCHIVE;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attrs |= FILE_ATTRIBUTE_READONLY;
  UnicodeString base = ExtractFileName(name);
  if (!base.empty() && base[0] == u'.') attrs |= FILE_ATTRIBUTE_HIDDEN;
  return attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
}

bool SetFileAttributesW(const UnicodeString& name, uint32_t attributes) {
  struct stat st {};
  const std::string path = PathToNative(name);
  if (name.empty() || ::stat(path.c_str(), &st) != 0) return Fail(name.empty() ? ENOENT : errno);
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  if (::chmod(path.c_str(), mode) != 0) return Fail(errno);
  return true;
}

UnicodeString ExpandFileName(const UnicodeString& name) {
  if (name.empty()) return name;
  const std::string path = PathToNative(name);
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    UnicodeString out = Utf8ToUtf16(real);
    std::free(real);
    return out;
  }
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return name;
  return Utf8ToUtf16(abs.lexically_normal().string());
}

UnicodeString ExtractFilePath(const UnicodeString& name) {
  size_t slash = name.rfind(u'/');
  return slash == UnicodeString::npos ? UnicodeString() : name.substr(0, slash + 1);
}

UnicodeString ExtractFileName(const UnicodeString& name) {
  size_t slash = name.rfind(u'/');
  return slash == UnicodeString::npos ? name : name.substr(slash + 1);
}

UnicodeString ExtractFileExt(const UnicodeString& name) {
  size_t dot = name.rfind(u'.');
  size_t slash = name.rfind(u'/');
  if (dot == UnicodeString::npos || (slash != UnicodeString::npos && dot < slash)) return {};
  return name.substr(dot);
}

UnicodeString ChangeFileExt(const UnicodeString& name, const UnicodeString& ext) {
  size_t dot = name.rfind(u'.');
  size_t slash = name.rfind(u'/');
  if (dot == UnicodeString::npos || (slash != UnicodeString::npos && dot < slash)) return name + ext;
  return name.substr(0, dot) + ext;
}

} // namespace qzr
