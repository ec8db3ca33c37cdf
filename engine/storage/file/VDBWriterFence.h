// Keeping writers off a database file while its replacement takes its name (a build, a repair). Every
// connection that may write the file holds write locks on bytes of it for as long as it is connected (the
// session slots); a connection that may only read takes read locks. A shared lock on the whole file can
// therefore be had exactly while no other connection writes it, and while it is held no writer can connect:
// a single-user writer falls back to reading, a multi-user one finds no slot and the database lock waits.
// A file replaced under a live writer would take the writer's next acknowledged changes with the old file
// (its handle still reaches that), lost to the name the user opens.
//
// Invariants:
//   1. Held() only while this object keeps its lock; the lock goes with the object.
//   2. The fence's own process opens the file only for reading while it holds the fence: a write lock of
//      its own would meet the fence as another writer's does.
#pragma once

#include "platform/Files.h"
#include "platform/Strings.h"

namespace qzr {

class TVDBWriterFence {
public:
  // Takes the fence on fileName, trying for a short while only (a writer that holds the file keeps it).
  // A file that does not exist, or whose file system cannot lock, needs no fence and counts as held.
  explicit TVDBWriterFence(const UnicodeString& fileName);
  ~TVDBWriterFence();
  TVDBWriterFence(const TVDBWriterFence&) = delete;
  TVDBWriterFence& operator=(const TVDBWriterFence&) = delete;

  // False while another connection has the file open for writing.
  bool Held() const { return FHeld; }
  // Lets go before the object does.
  void Release() noexcept;

private:
  THandle FHandle = INVALID_HANDLE_VALUE;
  bool FHeld = false;
};

// The message with which a replacement of fileName is refused while another process writes it.
UnicodeString WriterPresentText(const UnicodeString& fileName);
// The message with which a repair refuses a file of several names (hard links): it puts a new file in the
// place of one name only, and the other names would keep the old file.
UnicodeString SeveralNamesText(const UnicodeString& fileName, int64_t links);

} // namespace qzr
