// Shared database data and the list of them; see VDBBaseEngineDatabase.h.
#include "engine/storage/data/VDBBaseEngineDatabase.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBTreeRecordIndex.h"
#include "engine/storage/data/VDBBaseSession.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/file/VDBMemoryEnginePages.h"
#include "engine/storage/file/VDBPage.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace qzr {

// ---- TVDBDatabaseData ---------------------------------------------------------------------------------------

TVDBDatabaseData::TVDBDatabaseData() = default;

TVDBDatabaseData::~TVDBDatabaseData() {
  // Each table data object unlinks itself, so the first of the list is always the next one to free.
  while (!FTableData.empty()) delete FTableData.front();
  DatabaseDataList().Remove(this);
}

void TVDBDatabaseData::ConnectSession(TVDBBaseSession& session) {
  std::lock_guard guard(FLock);
  FSessions.push_back(&session);
  session.SessionID = 0;
}

void TVDBDatabaseData::DisconnectSession(TVDBBaseSession& session) {
  std::lock_guard guard(FLock);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), &session), FSessions.end());
}

bool TVDBDatabaseData::FreeIfUnused() {
  if (SessionCount() != 0) return false;
  delete this;
  return true;
}

void TVDBDatabaseData::GetTableNames(TVDBStringList& names) {
  std::lock_guard guard(FLock);
  for (TVDBTableData* t : FTableData) names.push_back(t->TableName());
}

TVDBTableData* TVDBDatabaseData::FindTableData(const UnicodeString& tableName) {
  std::lock_guard guard(FLock);
  // Equal names are equal upper-cased: the first table of that upper-cased name is the one a walk of the
  // list would meet first.
  const auto at = FByName.find(AnsiUpperCase(std::u16string_view(tableName)));
  return at == FByName.end() || at->second.empty() ? nullptr : at->second.front();
}

void TVDBDatabaseData::Index(TVDBTableData* tableData) {
  std::u16string key = AnsiUpperCase(std::u16string_view(tableData->TableName()));
  FByName[key].push_back(tableData);
  FEntries.at(tableData).Key = std::move(key);
}

void TVDBDatabaseData::Unindex(TVDBTableData* tableData) {
  const auto entry = FEntries.find(tableData);
  if (entry == FEntries.end()) return;
  const auto named = FByName.find(entry->second.Key);
  if (named == FByName.end()) return;
  std::vector<TVDBTableData*>& list = named->second;
  list.erase(std::find(list.begin(), list.end(), tableData));
  if (list.empty()) FByName.erase(named);
}

TVDBTableData& TVDBDatabaseData::GetTableData(const UnicodeString& tableName) {
  std::lock_guard guard(FLock);
  if (TVDBTableData* t = FindTableData(tableName)) return *t;
  return CreateTableData(tableName);
}

void TVDBDatabaseData::Commit(int32_t sessionID, bool flush) {
  std::lock_guard guard(FLock);
  const std::vector<TVDBTableData*> tables(FTableData.begin(), FTableData.end());
  for (TVDBTableData* t : tables) t->BeforeCommit(sessionID);
  if (PageManager) PageManager->ApplySessionPages(sessionID);
}

void TVDBDatabaseData::Rollback(int32_t sessionID) {
  std::lock_guard guard(FLock);
  if (PageManager) PageManager->CancelSessionPages(sessionID);
  // A table's rollback may free nothing of the list, but take a copy so that one that does cannot upset
  // the walk.
  const std::vector<TVDBTableData*> tables(FTableData.begin(), FTableData.end());
  for (TVDBTableData* t : tables) t->Rollback(sessionID);
}

void TVDBDatabaseData::CheckTableFits(const TVDBFieldDefs& fields, const TVDBIndexDefs& indexes) const {
  // The MEMORY and TEMP databases keep their index pages in memory pages without a header.
  const int32_t dataSize = PageManager ? PageManager->PageDataSize() : VDB_MEMORY_PAGE_SIZE;
  CheckBTreeKeyFits(dataSize, VDB_PAGE_KEY_SIZE);
  for (int32_t i = 0; i < indexes.GetCount(); ++i)
    if (!IndexKeyFits(indexes.GetIndexDef(i), fields, dataSize, VDB_BTREE_MIN_NEW_NODE_ENTRIES)) RaiseTooLargeForPage();
}

bool TVDBDatabaseData::TableExists(const UnicodeString& name) { return FindTableData(name) != nullptr; }

bool TVDBDatabaseData::ListedTableExists(const UnicodeString& name) {
  std::lock_guard guard(FLock);
  TVDBStringList names;
  GetTableNames(names);
  // The name as it was written is the common case; collating two equal names is the dearest comparison
  // there is.
  for (const auto& n : names)
    if (n == name || AnsiSameText(std::u16string_view(n), std::u16string_view(name))) return true;
  return false;
}

int32_t TVDBDatabaseData::SessionCount() {
  std::lock_guard guard(FLock);
  return int32_t(FSessions.size());
}

bool TVDBDatabaseData::HasSession(const TVDBBaseSession& session) {
  std::lock_guard guard(FLock);
  return std::find(FSessions.begin(), FSessions.end(), &session) != FSessions.end();
}

int32_t TVDBDatabaseData::TableDataCount() {
  std::lock_guard guard(FLock);
  return int32_t(FTableData.size());
}

TVDBTableData& TVDBDatabaseData::TableDataAt(int32_t i) {
  std::lock_guard guard(FLock);
  if (i < 0 || size_t(i) >= FTableData.size()) throw std::out_of_range("table data index");
  return **std::next(FTableData.begin(), i);
}

TVDBTableData& TVDBDatabaseData::AdoptTableData(std::unique_ptr<TVDBTableData> tableData) {
  std::lock_guard guard(FLock);
  TVDBTableData* t = tableData.get();
  FTableData.push_back(t);
  try {
    FEntries[t].Place = std::prev(FTableData.end());
    Index(t);
  } catch (...) {
    FEntries.erase(t);
    FTableData.pop_back();
    throw;
  }
  return *tableData.release();
}

void TVDBDatabaseData::RemoveTableData(TVDBTableData* tableData) {
  std::lock_guard guard(FLock);
  const auto entry = FEntries.find(tableData);
  if (entry == FEntries.end()) return;
  Unindex(tableData);
  FTableData.erase(entry->second.Place);
  FEntries.erase(entry);
}

void TVDBDatabaseData::RenameTableData(TVDBTableData* tableData) {
  std::lock_guard guard(FLock);
  if (!FEntries.count(tableData)) return;
  Unindex(tableData);
  Index(tableData);
}

// ---- DatabaseDataList -----------------------------------------------------------------------------------------

void TVDBDatabaseDataList::Add(TVDBDatabaseData* data) {
  std::lock_guard guard(FLock);
  FItems.push_back(data);
}

void TVDBDatabaseDataList::Remove(TVDBDatabaseData* data) {
  std::lock_guard guard(FLock);
  FItems.erase(std::remove(FItems.begin(), FItems.end(), data), FItems.end());
}

int32_t TVDBDatabaseDataList::Count() {
  std::lock_guard guard(FLock);
  return int32_t(FItems.size());
}

TVDBDatabaseData* TVDBDatabaseDataList::Items(int32_t i) {
  std::lock_guard guard(FLock);
  return FItems.at(size_t(i));
}

TVDBDatabaseData* TVDBDatabaseDataList::Find(const UnicodeString& databaseName, const UnicodeString& sessionName) {
  std::lock_guard guard(FLock);
  for (TVDBDatabaseData* d : FItems)
    if (d->DatabaseName == databaseName && d->SessionName == sessionName) return d;
  return nullptr;
}

void TVDBDatabaseDataList::FreeAll() {
  std::lock_guard guard(FLock);
  // Each object removes itself from the list while it is freed.
  while (!FItems.empty()) delete FItems.front();
}

TVDBDatabaseDataList& DatabaseDataList() {
  static TVDBDatabaseDataList* list = new TVDBDatabaseDataList; // never destroyed: objects may outlive exit
  return *list;
}

} // namespace qzr
