#include "platform/FileReplacement.h"

#include "platform/Files.h"

#include <atomic>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qzr {

namespace {

// A name beside fileName, in its folder and with its extension, that no file has yet.
UnicodeString BesideName(const UnicodeString& fileName) {
  static std::atomic<unsigned> serial{0};
  const UnicodeString folder = ExtractFilePath(fileName);
  const UnicodeString ext = ExtractFileExt(fileName);
  const UnicodeString base = ChangeFileExt(ExtractFileName(fileName), u"");
  for (;;) {
    const UnicodeString name = folder + u".~" + base + u"." + IntToStr(::getpid()) + u"-" + IntToStr(++serial) + ext;
    struct stat st {};
    // A folder that cannot be read fails the write there, which says so.
    if (::lstat(PathToNative(name).c_str(), &st) != 0) return name;
  }
}

} // namespace

TFileReplacement::TFileReplacement(const UnicodeString& chosenName) {
  if (chosenName.empty() || !FollowLinks(chosenName, FTarget)) {
    Failed(chosenName.empty() ? ENOENT : GetLastError());
    return;
  }
  const std::string target = PathToNative(FTarget);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      Failed(EISDIR);
      return;
    }
    FDirect = true;
    FWriteName = FTarget;
    return;
  }
  FWriteName = BesideName(FTarget);
}

TFileReplacement::~TFileReplacement() {
  if (!FDirect && !FCommitted && !FWriteName.empty()) ::unlink(PathToNative(FWriteName).c_str());
}

bool TFileReplacement::Failed(int error) {
  if (FError == 0) FError = error;
  SetLastError(error);
  return false;
}

// A device or a pipe takes the bytes in order (a pipe has no positions); a file at their positions, through the
// file unit, whose writes a test can make find the disk full.
bool TFileReplacement::WriteAll(const void* data, size_t size) {
  if (FWriteName.empty()) return Failed(FError ? FError : ENOENT);
  if (FDirect) {
    const int fd = ::open(PathToNative(FWriteName).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Failed(errno);
    const auto* p = static_cast<const char*>(data);
    int error = 0;
    for (size_t done = 0; done < size && error == 0;) {
      const ssize_t n = ::write(fd, p + done, size - done);
      if (n > 0) done += static_cast<size_t>(n);
      else if (n == 0) error = EIO;
      else if (errno != EINTR) error = errno;
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    return error == 0 || Failed(error);
  }
  const THandle handle = CreateFileW(FWriteName, GENERIC_WRITE, 0, CREATE_NEW, 0);
  if (handle == INVALID_HANDLE_VALUE) return Failed(GetLastError());
  size_t done = 0;
  int error = 0;
  if (!WriteFileAt(handle, 0, data, size, done)) error = GetLastError() ? GetLastError() : EIO;
  // A file system may report a lost write only when the data reach the disk, or at the close.
  else if (!FlushFileBuffers(handle)) error = GetLastError();
  if (!CloseHandle(handle) && error == 0) error = GetLastError();
  return error == 0 || Failed(error);
}

bool TFileReplacement::Commit() {
  if (FWriteName.empty()) return Failed(FError ? FError : ENOENT);
  if (FDirect) return FCommitted = true;
  const std::string written = PathToNative(FWriteName), target = PathToNative(FTarget);
  // A writer of its own may have left its data in the cache only.
  const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed(errno);
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  const int syncError = errno;
  ::close(fd);
  if (!synced) return Failed(syncError);
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && !CopyFileOwnerAndMode(FTarget, FWriteName)) {
    // Not allowed to give the file away: it keeps at least the old one's permissions.
    ::chmod(written.c_str(), old.st_mode & 07777);
  }
  if (!RenameFile(FWriteName, FTarget)) return Failed(GetLastError());
  FCommitted = true;
  SyncFolderOf(FTarget);
  return true;
}

} // namespace qzr
