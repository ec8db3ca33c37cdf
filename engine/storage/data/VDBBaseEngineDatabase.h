// The shared state of one open database: every session connected to the same database shares one database
// data object, kept in the process-wide DatabaseDataList. It registers the sessions, owns the table data
// of the open tables, gives out object IDs, commits and rolls back a session's page changes, and carries
// the re-entrant lock that serialises every cursor and table operation on the database. The disk, MEMORY
// and TEMP databases are its subclasses.
//
// Lock order: DatabaseDataList's lock before a database data's lock; every locked operation leaves the
// lock on every way out.
#pragma once

#include "engine/storage/data/VDBBaseDefs.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qzr {

class TVDBBaseSession;
class TVDBPageManager;

class TVDBTableData; // the table layer's (VDBTableData.h); it leaves the database's list when it is freed

class TVDBDatabaseData {
public:
  TVDBDatabaseData();
  // Frees the table data (always the first, until none is left) and leaves DatabaseDataList.
  virtual ~TVDBDatabaseData();
  TVDBDatabaseData(const TVDBDatabaseData&) = delete;
  TVDBDatabaseData& operator=(const TVDBDatabaseData&) = delete;

  virtual void ConnectSession(TVDBBaseSession& session);    // appends it; its ID becomes 0
  virtual void DisconnectSession(TVDBBaseSession& session);
  // Frees this object (allocated with new) when no session is connected; answers whether it did. The
  // caller must not use the object afterwards when it answered true.
  virtual bool FreeIfUnused();
  virtual void GetTableNames(TVDBStringList& names);
  virtual void CreateDatabase() {}
  // A table data object of the subclass's kind, appended to the list.
  virtual TVDBTableData& CreateTableData(const UnicodeString& tableName) = 0;
  virtual TVDBTableData* FindTableData(const UnicodeString& tableName); // locale upper-case comparison
  virtual TVDBTableData& GetTableData(const UnicodeString& tableName);
  virtual int32_t GetNextObjectID() = 0;
  virtual void Commit(int32_t sessionID, bool flush);
  virtual void Rollback(int32_t sessionID);
  virtual void FlushBuffers() {}

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  // Whether a table of that name is known, ignoring case: here one whose table data is in the list, found
  // as FindTableData finds it; a database whose tables are listed elsewhere (a file's) asks that list.
  virtual bool TableExists(const UnicodeString& name);
  // The same through GetTableNames, collated ignoring case.
  bool ListedTableExists(const UnicodeString& name);
  // 20174 for a table of this database whose index keys, or whose page indexes, would not fit twice into a
  // node page; asked before anything is made, dropped or numbered for the table.
  void CheckTableFits(const TVDBFieldDefs& fields, const TVDBIndexDefs& indexes) const;

  int32_t SessionCount();
  bool HasSession(const TVDBBaseSession& session);
  int32_t TableDataCount();
  TVDBTableData& TableDataAt(int32_t i);

  UnicodeString DatabaseName;
  TVDBPageManager* PageManager = nullptr; // set by the disk subclass; not owned here
  bool ReadOnly = false;
  bool MultiUser = false;
  UnicodeString SessionName;

protected:
  // Takes a new table data object into the list (for CreateTableData).
  TVDBTableData& AdoptTableData(std::unique_ptr<TVDBTableData> tableData);

private:
  friend class TVDBTableData;
  void RemoveTableData(TVDBTableData* tableData);
  // The table data has taken another name.
  void RenameTableData(TVDBTableData* tableData);

  std::recursive_mutex FLock;              // the database's main lock; re-entrant
  std::vector<TVDBBaseSession*> FSessions; // connected sessions; not owned
  // The table data, owned, in the order they came; each removes itself when freed. A statement may hold
  // tens of thousands of TEMP tables at once (one per subquery of a long select list), each found by its
  // name when it opens and freed with the statement: the tables are found through their upper-cased names
  // and removed through their places, so that neither walks the list.
  std::list<TVDBTableData*> FTableData;
  struct TEntry {
    std::list<TVDBTableData*>::iterator Place;
    std::u16string Key; // the upper-cased name it is found under
  };
  std::unordered_map<TVDBTableData*, TEntry> FEntries;
  std::unordered_map<std::u16string, std::vector<TVDBTableData*>> FByName; // in the order they came
  void Index(TVDBTableData* tableData);
  void Unindex(TVDBTableData* tableData);
};

// The process-wide list of shared database data, with a lock its holder may take again. It does not own
// the objects: a database data object removes itself when freed, and FreeAll frees what is left at the
// end of the run.
class TVDBDatabaseDataList {
public:
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  bool TryLock() { return FLock.try_lock(); }
  void Add(TVDBDatabaseData* data);
  void Remove(TVDBDatabaseData* data);
  int32_t Count();
  TVDBDatabaseData* Items(int32_t i);
  // The object of a database name and session name (the disk database's key), nil when none.
  TVDBDatabaseData* Find(const UnicodeString& databaseName, const UnicodeString& sessionName);
  void FreeAll();

private:
  std::recursive_mutex FLock;
  std::vector<TVDBDatabaseData*> FItems;
};

TVDBDatabaseDataList& DatabaseDataList();

} // namespace qzr
