// Marking the copy that a repair (or a conversion) makes beside a database file while the copy is in use.
// The copy has a name that readers know (FILE.tmp), and the next open of FILE removes one that no process
// holds, a dead repair's (RemoveDeadRepairCopy): a copy is judged by its locks, never by its name or age.
// An engine connection holds locks only while it is connected, and the copy passes through moments with
// none (just created and written by the engine's create, between its opens, after its last table): its
// maker marks it with a lock of its own for as long as it may need it.
//
// Invariants:
//   1. While a TVDBCopyInUse of a name lives, the file under that name holds the mark: a file there when
//      the scope begins at once, a file created later under the name (TVDBDatabaseFile::CreateFile) before
//      its first byte is written, so that no reader ever finds the copy whole and unmarked.
//   2. The mark is a read lock on one byte far past any file's end, which no engine lock reaches and the
//      whole-file write lock of a judge of leftovers meets.
//   3. Scopes of one name (the folder as the system resolves it, and the file's own name) nest; the mark
//      goes with the last of them.
#pragma once

#include "platform/Strings.h"

namespace qzr {

class TVDBCopyInUse {
public:
  explicit TVDBCopyInUse(const UnicodeString& fileName);
  ~TVDBCopyInUse();
  TVDBCopyInUse(const TVDBCopyInUse&) = delete;
  TVDBCopyInUse& operator=(const TVDBCopyInUse&) = delete;

private:
  UnicodeString FKey;
};

// A file just created under fileName, before its first byte: it takes the mark while a scope of the name
// lives (invariant 1).
void MarkIfCopyInUse(const UnicodeString& fileName);

} // namespace qzr
