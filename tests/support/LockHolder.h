// A second process that holds a lock byte of a database file, as another program that writes the file
// does, until it is told to let go.
#pragma once

#include "engine/storage/file/VDBDiskEngineFile.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "tests/support/TestSupport.h"

#include <cstdint>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qzrtest {

class TLockHolder {
public:
  TLockHolder(const std::string& Path, int64_t Position) {
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0)
      return;
    FPid = fork();
    if (FPid == 0) {
      qzr::TVDBDatabaseFile f;
      f.OpenFile(qzr::Utf8ToUtf16(Path), qzr::vdbfaReadWrite, qzr::vdbfsShareReadWrite);
      char ok = f.LockByte(1, Position) ? 'L' : 'F';
      (void)!write(toParent[1], &ok, 1);
      char c;
      (void)!read(toChild[0], &c, 1);
      _exit(0);
    }
    FToChild = toChild[1];
    close(toChild[0]);
    close(toParent[1]);
    char ok = 0;
    (void)!read(toParent[0], &ok, 1);
    close(toParent[0]);
    FLocked = ok == 'L';
  }
  ~TLockHolder() { Release(); }
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;

  bool Locked() const { return FLocked; }
  // The process lets go of the lock and ends; waits for its end.
  void Release() {
    if (FPid <= 0)
      return;
    char c = 'x';
    (void)!write(FToChild, &c, 1);
    close(FToChild);
    int status;
    waitpid(FPid, &status, 0);
    FPid = -1;
    FLocked = false;
  }

private:
  pid_t FPid = -1;
  int FToChild = -1;
  bool FLocked = false;
};

// The database lock byte of a file that starts at its first byte: after the header (whose size is stored
// at offset 16) and the crypto header, at the lock area's database offset.
inline int64_t DatabaseLockPosition(const std::string& Path) {
  const std::vector<unsigned char> bytes = ReadAll(Path);
  if (bytes.size() < 18)
    return -1;
  const int16_t headerSize = static_cast<int16_t>(bytes[16] | bytes[17] << 8);
  return headerSize + qzr::VDB_CRYPTO_HEADER_SIZE + qzr::TVDBLockAreaHeader::DatabaseLockOffset;
}

} // namespace qzrtest
