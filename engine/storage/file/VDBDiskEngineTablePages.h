// The table pages cache of a database file. When processes share a file (multi-user mode), a cached page
// may have been rewritten by another process, and the page cache can check a page against the file
// before handing it out. This cache lets the disk store skip that check while a session works on a table
// under a held table lock and has read the table's change counter under that lock: a page last validated
// for the session under the same counter is handed out unchecked. The counter compared is the one of the
// table the session is working on at the moment of the fetch.
//
// Notes on the design
// -------------------
//   1. Per session (index session + 2, so the engine's session -2 is entry 0) and per table key, the
//      counts of held table locks of type 1 (A) and type 4 (B) and the change counter seen under them.
//   2. A table entry is idle (counts 0, no state), locked (a count above 0, no state) or locked with
//      state (SaveState ran under the lock). Releasing the last counted lock, or taking the first, resets
//      the state, so a new lock period always validates pages afresh.
//   3. The first counter saved in a lock period stays for the whole period.
//   4. The current table of a session is the last one begun and not yet ended.
//   5. Entries are never removed while the cache lives; counts never go below 0.
// Outside multi-user mode the disk store never consults this cache.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

using TVDBTableKey = uintptr_t; // the table data's object identity, compared by equality

struct TVDBDTPCTableInfo {
  TVDBTableKey TableKey = 0;
  int32_t LockCountA = 0;  // table locks of type 1 held by the session on the table
  int32_t LockCountB = 0;  // table locks of type 4
  bool StateSaved = false; // a change counter was recorded in the current lock period
  int32_t State = -1;      // the recorded change counter; -1 when none

  void Reset() {
    StateSaved = false;
    State = -1;
  }
};

struct TVDBDTPCSessionInfo {
  std::vector<std::unique_ptr<TVDBDTPCTableInfo>> Tables; // in order of first use
  std::vector<TVDBTableKey> ActiveTables;                 // the last one is the current table

  TVDBDTPCTableInfo& Table(TVDBTableKey table); // found or created
};

class TVDBDiskTablePagesCacheManager {
public:
  TVDBDiskTablePagesCacheManager() = default;
  TVDBDiskTablePagesCacheManager(const TVDBDiskTablePagesCacheManager&) = delete;
  TVDBDiskTablePagesCacheManager& operator=(const TVDBDiskTablePagesCacheManager&) = delete;

  void IncLockCountA(int32_t session, TVDBTableKey table);
  void DecLockCountA(int32_t session, TVDBTableKey table);
  void IncLockCountB(int32_t session, TVDBTableKey table);
  void DecLockCountB(int32_t session, TVDBTableKey table);
  bool IsStateSaved(int32_t session, TVDBTableKey table);
  void SaveState(int32_t session, TVDBTableKey table, int32_t changeCounter);
  void BeginTable(int32_t session, TVDBTableKey table);
  void EndTable(int32_t session, TVDBTableKey table);
  // True when the session's current table is held by a counted lock and has a saved counter; state is
  // the current table's counter in either case.
  bool GetCurrentState(int32_t session, int32_t& state);

  size_t SessionCount() const { return FSessions.size(); }

private:
  TVDBDTPCSessionInfo& Session(int32_t session); // grows the array up to the session's index
  std::vector<std::unique_ptr<TVDBDTPCSessionInfo>> FSessions; // indexed by session + 2
};

} // namespace qzr
