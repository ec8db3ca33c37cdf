// Temporary files: mkstemp in the temporary folder, unlinked as soon as they are open.
#include "platform/TempFiles.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qzr {

namespace {

std::string TemplateFor(const UnicodeString& prefix, const char* suffix) {
  std::string path = PathToNative(GetTempPath());
  path += PathToNative(prefix);
  path += "XXXXXX";
  path += suffix;
  return path;
}

} // namespace

UnicodeString GetTempPath() {
  const char* dir = std::getenv("TMPDIR");
  std::string path;
  struct stat st {};
  // A TMPDIR that is unset, empty, missing or not a folder falls back to /tmp, so a stale setting
  // does not make every temporary file fail.
  if (dir && *dir && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode))
    path = dir;
  else
    path = "/tmp";
  if (path.back() != '/') path += '/';
  return Utf8ToUtf16(path);
}

THandle CreateTempFile(const UnicodeString& prefix) {
  std::string path = TemplateFor(prefix, "");
  // mkostemp writes the chosen name over the X's, so it needs a writable buffer ending in a zero.
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) RaiseLastOSError();
  ::unlink(buf.data());
  return AdoptFileDescriptor(fd, GENERIC_READ | GENERIC_WRITE);
}

UnicodeString MakeTempFileName(const UnicodeString& prefix) {
  std::string path = TemplateFor(prefix, ".tmp");
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  // The 4 is the length of ".tmp", which tells mkostemps where the X's end; it must change
  // together with the suffix.
  int fd = ::mkostemps(buf.data(), 4, O_CLOEXEC);
  if (fd < 0) RaiseLastOSError();
  ::close(fd);
  // The file is closed but stays in the folder, which keeps the name taken. Removing it is left to
  // the caller.
  return Utf8ToUtf16(buf.data());
}

THandle OpenDeleteOnClose(const UnicodeString& name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
}

} // namespace qzr
