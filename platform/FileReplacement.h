// The replacement of a user's file by a whole new one, for the commands that write a file the user named
// (exports, a print to a PDF file).
//
// Notes on the design:
// 1. The new content is written under another name in the folder of the file replaced, and takes the
//    file's name in one step (rename) only once it is complete and on the disk (fsync). Until then, and
//    after any failure, the file is as it was and the name written first is gone.
// 2. A symbolic link stays a link: the file it leads to (through every link of a chain, a dangling one
//    too) is the one replaced, in that file's folder.
// 3. The new file takes the old one's owner, group and permission bits, as far as the system allows.
// 4. A name that is not a regular file cannot be replaced: a folder is refused (EISDIR), and a device, a
//    pipe or a socket is written to directly, as the user asked; nothing is renamed over it.
// 5. Failures answer false and leave the system's error in Error() (and in the thread's last error).
#pragma once

#include "platform/Strings.h"

#include <cstddef>

namespace qzr {

class TFileReplacement {
public:
  // Resolves the chosen name's links and picks the name to write under; nothing is created yet.
  explicit TFileReplacement(const UnicodeString& chosenName);
  // Removes what was written under the other name unless Commit put it in place.
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  const UnicodeString& Target() const { return FTarget; }       // the file replaced, links resolved
  const UnicodeString& WriteName() const { return FWriteName; } // where the content goes; empty when refused
  bool Direct() const { return FDirect; }                       // WriteName is the target itself (a device)
  int Error() const { return FError; }                          // errno of the first failure, or 0

  // Writes size bytes as the whole content of WriteName, every write checked, and flushes them to the disk.
  bool WriteAll(const void* data, size_t size);
  // Puts what was written under WriteName (by WriteAll or by a writer of its own) in the target's place.
  bool Commit();

private:
  bool Failed(int error);

  UnicodeString FTarget;
  UnicodeString FWriteName;
  bool FDirect = false;    // no rename: the target is written to
  bool FCommitted = false; // WriteName has become the target
  int FError = 0;
};

} // namespace qzr
