// The table pages cache: lock counts and change counters per session and table. The rules are stated
// once, in VDBDiskEngineTablePages.h.
#include "engine/storage/file/VDBDiskEngineTablePages.h"

#include "engine/storage/base/VDBExcept.h"

#include <algorithm>

namespace qzr {

// Keeps two lock counts and one remembered change counter per session and table, in entries
// created on first use, even by a query. SaveState records the counter, and GetCurrentState reads
// it back for the table begun last and not yet ended. An entry is Reset before its first lock and
// whenever a release leaves both counts at zero.
TVDBDTPCTableInfo& TVDBDTPCSessionInfo::Table(TVDBTableKey table) {
  for (auto& t : Tables)
    if (t->TableKey == table) return *t;
  auto entry = std::make_unique<TVDBDTPCTableInfo>();
  entry->TableKey = table;
  // Entries are held by pointer, so references returned earlier survive the growth of Tables.
  Tables.push_back(std::move(entry));
  return *Tables.back();
}

TVDBDTPCSessionInfo& TVDBDiskTablePagesCacheManager::Session(int32_t session) {
  // Session -2 maps to index 0 and session 3 to index 5; the 64-bit sum cannot overflow.
  int64_t index = static_cast<int64_t>(session) + 2;
  // Session identifiers are -2, 0 and slot numbers; anything below -2 has no entry to give.
  if (index < 0) throw EVDBException::CreateNative(20186, u"Invalid Session ID");
  while (static_cast<int64_t>(FSessions.size()) <= index) FSessions.push_back(std::make_unique<TVDBDTPCSessionInfo>());
  return *FSessions[static_cast<size_t>(index)];
}

void TVDBDiskTablePagesCacheManager::IncLockCountA(int32_t session, TVDBTableKey table) {
  TVDBDTPCTableInfo& t = Session(session).Table(table);
  if (t.LockCountA == 0 && t.LockCountB == 0) t.Reset();
  ++t.LockCountA;
}

void TVDBDiskTablePagesCacheManager::DecLockCountA(int32_t session, TVDBTableKey table) {
  TVDBDTPCTableInfo& t = Session(session).Table(table);
  // An unmatched release leaves the count at zero instead of making it negative.
  if (t.LockCountA > 0) --t.LockCountA;
  if (t.LockCountA == 0 && t.LockCountB == 0) t.Reset();
}

void TVDBDiskTablePagesCacheManager::IncLockCountB(int32_t session, TVDBTableKey table) {
  TVDBDTPCTableInfo& t = Session(session).Table(table);
  if (t.LockCountA == 0 && t.LockCountB == 0) t.Reset();
  ++t.LockCountB;
}

void TVDBDiskTablePagesCacheManager::DecLockCountB(int32_t session, TVDBTableKey table) {
  TVDBDTPCTableInfo& t = Session(session).Table(table);
  if (t.LockCountB > 0) --t.LockCountB;
  if (t.LockCountA == 0 && t.LockCountB == 0) t.Reset();
}

bool TVDBDiskTablePagesCacheManager::IsStateSaved(int32_t session, TVDBTableKey table) {
  return Session(session).Table(table).StateSaved;
}

void TVDBDiskTablePagesCacheManager::SaveState(int32_t session, TVDBTableKey table, int32_t changeCounter) {
  TVDBDTPCTableInfo& t = Session(session).Table(table);
  // The first value wins: after saving 7, a call with 9 changes nothing while StateSaved is set.
  if (t.StateSaved) return;
  t.StateSaved = true;
  t.State = changeCounter;
}

void TVDBDiskTablePagesCacheManager::BeginTable(int32_t session, TVDBTableKey table) {
  Session(session).ActiveTables.push_back(table);
}

void TVDBDiskTablePagesCacheManager::EndTable(int32_t session, TVDBTableKey table) {
  auto& active = Session(session).ActiveTables;
  // Only the earliest occurrence goes: with A, B, A active, ending A leaves B, A.
  auto it = std::find(active.begin(), active.end(), table);
  if (it != active.end()) active.erase(it);
}

bool TVDBDiskTablePagesCacheManager::GetCurrentState(int32_t session, int32_t& state) {
  TVDBDTPCSessionInfo& s = Session(session);
  if (s.ActiveTables.empty()) return false;
  TVDBDTPCTableInfo& t = s.Table(s.ActiveTables.back());
  // With an active table, state is overwritten even when the result is false.
  state = t.State;
  return t.LockCountA + t.LockCountB > 0 && t.StateSaved;
}

} // namespace qzr
