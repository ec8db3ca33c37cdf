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
  // The name as it was written matches without upper-casing either; the first table that matches either
  // way is the one the upper-cased names alone would find, since equal names are equal upper-cased.
  UnicodeString upper;
  bool upperMade = false;
  for (TVDBTableData* t : FTableData) {
    if (t->TableName() == tableName) return t;
    if (!upperMade) {
      upper = AnsiUpperCase(std::u16string_view(tableName));
      upperMade = true;
    }
    if (AnsiUpperCase(std::u16string_view(t->TableName())) == upper) return t;
  }
  return nullptr;
}

TVDBTableData& TVDBDatabaseData::GetTableData(const UnicodeString& tableName) {
  std::lock_guard guard(FLock);
  if (TVDBTableData* t = FindTableData(tableName)) return *t;
  return CreateTableData(tableName);
}

void TVDBDatabaseData::Commit(int32_t sessionID, bool flush) {
  std::lock_guard guard(FLock);
  std::vector<TVDBTableData*> tables = FTableData;
  for (TVDBTableData* t : tables) t->BeforeCommit(sessionID);
  if (PageManager) PageManager->ApplySessionPages(sessionID);
}

void TVDBDatabaseData::Rollback(int32_t sessionID) {
  std::lock_guard guard(FLock);
  if (PageManager) PageManager->CancelSessionPages(sessionID);
  // A table's rollback may free nothing of the list, but take a copy so that one that does cannot upset
  // the walk.
  std::vector<TVDBTableData*> tables = FTableData;
  for (TVDBTableData* t : tables) t->Rollback(sessionID);
}

void TVDBDatabaseData::CheckTableFits(const TVDBFieldDefs& fields, const TVDBIndexDefs& indexes) const {
  // The MEMORY and TEMP databases keep their index pages in memory pages without a header.
  const int32_t dataSize = PageManager ? PageManager->PageDataSize() : VDB_MEMORY_PAGE_SIZE;
  CheckBTreeKeyFits(dataSize, VDB_PAGE_KEY_SIZE);
  for (int32_t i = 0; i < indexes.GetCount(); ++i)
    if (!IndexKeyFits(indexes.GetIndexDef(i), fields, dataSize, VDB_BTREE_MIN_NEW_NODE_ENTRIES)) RaiseTooLargeForPage();
}

bool TVDBDatabaseData::TableExists(const UnicodeString& name) {
  std::lock_guard guard(FLock);
  TVDBStringList names;
  GetTableNames(names);
  // The name as it was written is the common case (a TEMP table dropped by its own operator); collating two
  // equal names is the dearest comparison there is.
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
  return *FTableData.at(size_t(i));
}

TVDBTableData& TVDBDatabaseData::AdoptTableData(std::unique_ptr<TVDBTableData> tableData) {
  std::lock_guard guard(FLock);
  FTableData.push_back(tableData.get());
  return *tableData.release();
}

void TVDBDatabaseData::RemoveTableData(TVDBTableData* tableData) {
  std::lock_guard guard(FLock);
  FTableData.erase(std::remove(FTableData.begin(), FTableData.end(), tableData), FTableData.end());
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
