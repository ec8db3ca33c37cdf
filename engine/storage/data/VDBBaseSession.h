// The engine session as cursors, the table layer and the access layer see it: the database it names, its
// identifier, the connection flags, the transaction flag, and the session's named objects (the last value
// each sequence gave in this session). The connection work is left to the local session.
//
// Session identifiers: -1 until connected; 0 for every single-user session; the session slot in
// multi-user mode.
#pragma once

#include "engine/storage/data/VDBBaseDefs.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TVDBDatabaseData;

class TVDBSessionNamedObject {
public:
  explicit TVDBSessionNamedObject(int32_t objectID) : ObjectID(objectID) {}
  virtual ~TVDBSessionNamedObject() = default;
  TVDBSessionNamedObject(const TVDBSessionNamedObject&) = delete;
  TVDBSessionNamedObject& operator=(const TVDBSessionNamedObject&) = delete;

  UnicodeString GetObjectName() const;
  void SetObjectName(const UnicodeString& name) { ObjectName = MetaNameFromUnicode(name); }

  int32_t ObjectID;
  AnsiString ObjectName; // at most 255 bytes
};

// The last value a field's sequence gave in this session; ObjectID is the field's object ID.
class TVDBSessionNamedObjectSequenceValue : public TVDBSessionNamedObject {
public:
  using TVDBSessionNamedObject::TVDBSessionNamedObject;
  int64_t Value = 0;
};

class TVDBBaseSession {
public:
  TVDBBaseSession() = default;
  virtual ~TVDBBaseSession(); // frees every named object
  TVDBBaseSession(const TVDBBaseSession&) = delete;
  TVDBBaseSession& operator=(const TVDBBaseSession&) = delete;

  virtual bool GetConnected() = 0;
  virtual void SetConnected(bool value) = 0;
  virtual bool GetRepairMode() = 0;
  virtual void SetRepairMode(bool value) = 0;
  virtual void CreateDatabase() = 0;
  virtual void Reserved6() = 0;                           // nothing calls the sixth and seventh operations
  virtual void Reserved7(const UnicodeString& text) = 0;
  virtual void GetTableNames(TVDBStringList& names) = 0;
  virtual bool TableExists(const UnicodeString& tableName) = 0;
  // Takes ownership. Replaces the stored object of the same ID (or, for ID -1, of the same name ignoring
  // case); giving back an object that is already stored changes nothing.
  virtual void SetNamedObject(std::unique_ptr<TVDBSessionNamedObject> object);
  virtual TVDBSessionNamedObject* FindNamedObject(const UnicodeString& name) const;
  virtual TVDBSessionNamedObject* FindNamedObjectByID(int32_t objectID) const;
  virtual void DeleteNamedObject(int32_t objectID);
  virtual void StartTransaction() = 0;
  virtual void Commit(bool flush) = 0;
  virtual void Rollback() = 0;
  virtual void FlushBuffers() = 0;
  // The shared data of the database the session is connected to; nil when it is not connected.
  virtual TVDBDatabaseData* ConnectedDatabaseData() const { return nullptr; }

  int32_t NamedObjectCount() const { return int32_t(NamedObjects.size()); }

  UnicodeString DatabaseName;     // "MEMORY" and "TEMP" name the built-in databases
  UnicodeString DatabaseFileName;
  int32_t SessionID = -1;
  bool InTransaction = false;
  bool ReadOnly = false;
  bool Exclusive = false;
  std::vector<std::unique_ptr<TVDBSessionNamedObject>> NamedObjects; // owned
  int32_t MaxConnections = 0;
  bool NeedsRepair = false;
  bool MultiUser = false;
  UnicodeString SessionName; // multi-user mode only
};

} // namespace qzr
