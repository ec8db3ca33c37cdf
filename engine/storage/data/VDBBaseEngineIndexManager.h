// The index manager of a table: its index definitions, the index objects (opened lazily and kept), the
// per-session temporary indexes, and keeping every index in step with record changes.
//
// Notes on the design:
//  1. A build that fails removes its definition again, so no definition names a tree that was never
//     finished.
//  2. A temporary index is rebuilt only when its change stamp lags behind the table's change counter; a
//     failed creation cancels the session's pages.
//  3. A partial temporary index holds the records its owner (a cursor) lists through its record source, and
//     every record changed since: inserts and updates add their entries, so it never misses a record of the
//     owner's set, and an entry that is not there is no error when a change removes it. Its records are
//     listed again whenever it is built or rebuilt.
#pragma once

#include "engine/storage/data/VDBBTreeRecordIndex.h"

#include <functional>
#include <memory>
#include <vector>

namespace qzr {

// What the index manager needs of its table data.
class TStream;

class TVDBIndexTable : public TVDBKeyRecordSource {
public:
  virtual void GetRecord(int32_t session, TVDBNavigationInfo& info) = 0;
  virtual void ReadAllRecords(int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each) {
    ReadAllRecordsByStep(session, buffer, each, [this](int32_t s, TVDBNavigationInfo& i) { GetRecord(s, i); });
  }
  virtual int32_t GetChangeCounter() const = 0;
  virtual int32_t GetNextObjectID() = 0;
  // Where a table keeps its temporary indexes apart from its own pages, made when the first one is; nil
  // when they share the table's pages.
  virtual TVDBPageManager* TemporaryIndexPages() { return nullptr; }
};

class TVDBBaseIndexManager : public TVDBIndexHost {
public:
  TVDBBaseIndexManager(TVDBIndexTable& table, TVDBPageManager& pages, TVDBPageManager* temporaryPages)
      : FTable(table), FPageManager(pages), FTemporaryPageManager(temporaryPages) {}

  // TVDBIndexHost
  const TVDBFieldDefs* GetFieldDefs() const override { return FTable.GetFieldDefs(); }
  int32_t GetRecordBufferSize() const override { return FTable.GetRecordBufferSize(); }
  bool ReadRecord(int32_t session, const TVDBRecordID& id, uint8_t* buffer) override {
    return FTable.ReadRecord(session, id, buffer);
  }
  TVDBPageManager& GetIndexPageManager(bool temporary) override {
    if (!temporary) return FPageManager;
    if (!FTemporaryPageManager) FTemporaryPageManager = FTable.TemporaryIndexPages();
    return FTemporaryPageManager ? *FTemporaryPageManager : FPageManager;
  }
  void GetRecord(int32_t session, TVDBNavigationInfo& info) override { FTable.GetRecord(session, info); }
  void ReadAllRecords(int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each) override {
    if (FBuildingSource)
      (*FBuildingSource)(session, buffer, each);
    else
      FTable.ReadAllRecords(session, buffer, each);
  }

  // Lists the records of a partial index into the buffer, calling each for every one.
  using TRecordSource = std::function<void(int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each)>;

  // The definitions' stream form (temporary indexes are not written). Loading closes the open index objects.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;
  virtual void SetIndexDefs(const TVDBIndexDefs& defs);

  int32_t AddIndexDef(TVDBIndexCursor* cursor, TVDBIndexDef& def);
  void CreateIndexObject(TVDBIndexCursor* cursor, TVDBIndexDef& def);
  void CreateAllIndexes(TVDBIndexCursor* cursor);
  TVDBIndex* FindIndexObject(int32_t indexID) const;
  TVDBIndex& OpenIndexObject(int32_t indexID); // 20018 "Index not found"
  TVDBIndex& GetIndex(int32_t indexID);
  void CloseIndexObject(int32_t indexID);
  void DropIndex(int32_t session, int32_t indexID);
  void EmptyIndex(int32_t session, int32_t indexID);
  void EmptyAllIndexes(int32_t session);
  // One step in the order of the navigation's index; a current record that is gone steps from its key.
  void NavigateIndex(int32_t session, TVDBNavigationInfo& info, int32_t changeCounter, TVDBIndexPositionCache* cache);
  void InsertIndexEntries(TVDBIndexCursor& cursor);
  void UpdateIndexEntries(TVDBIndexCursor& cursor, bool removeOld);
  void DeleteIndexEntries(TVDBIndexCursor& cursor);
  int32_t CreateTemporaryIndex(TVDBIndexCursor& cursor, const TVDBStringList& names, const TVDBStringList& cases,
                               const TVDBStringList& orders);
  int32_t FindOrCreateTemporaryIndex(TVDBIndexCursor& cursor, const TVDBStringList& names, bool& created,
                                     const TVDBStringList& cases, const TVDBStringList& orders);
  void RefreshTemporaryIndexes(TVDBIndexCursor& cursor, bool& rebuilt);
  // A partial temporary index of owner over the records that source lists, those that condition admits;
  // dropped by DropPartialIndexes.
  int32_t CreatePartialIndex(TVDBIndexCursor& cursor, const TVDBStringList& names, const TVDBStringList& cases,
                             const TVDBStringList& orders, const void* owner, TRecordSource source,
                             const void* condition = nullptr);
  // Whether indexID is a partial index of owner made for condition whose entries are still exactly the
  // records its source listed: neither the table nor the index has changed since it was made or rebuilt.
  bool HoldsExactly(int32_t indexID, const void* owner, const void* condition) const;
  // Drops the partial indexes of owner (answers whether there were any); a failing drop still forgets the
  // definition (its pages stay unused).
  bool DropPartialIndexes(int32_t session, const void* owner);
  void RenameColumn(const UnicodeString& oldName, const UnicodeString& newName);
  // A temporary index counts only for the session that made it.
  bool HasIndexForColumns(const TVDBStringList& names, const TVDBStringList& orders, const TVDBStringList& cases,
                          const TVDBFieldDefs& fields, int32_t session) const {
    return IndexDefs.HasIndexForColumns(&names, &orders, &cases, fields, session);
  }
  int32_t FindIndexForColumns(const TVDBStringList& names, const TVDBStringList& orders, const TVDBStringList& cases,
                              const TVDBFieldDefs& fields, int32_t session) const {
    return IndexDefs.FindIndexForColumns(&names, &orders, &cases, fields, session);
  }

  TVDBIndexDefs IndexDefs;

private:
  TVDBIndexTable& FTable;
  TVDBPageManager& FPageManager;
  TVDBPageManager* FTemporaryPageManager; // nil until the table gives pages of their own, if it does
  struct TPartialIndex {
    int32_t IndexID;
    const void* Owner;
    TRecordSource Source;
    const void* Condition = nullptr;
    // The table's change counter and the index's change stamp when its entries were last made from the
    // source: while both stand, the entries are the source's records and no others.
    int32_t TableStamp = -1, IndexStamp = -1;
  };
  const TPartialIndex* FindPartial(int32_t indexID) const;
  void MarkExact(TPartialIndex& partial);
  int32_t AddTemporaryIndex(TVDBIndexCursor& cursor, const TVDBStringList& names, const TVDBStringList& cases,
                            const TVDBStringList& orders, const TRecordSource* source);

  std::vector<std::unique_ptr<TVDBIndex>> FIndexes;
  std::vector<TPartialIndex> FPartials;
  const TRecordSource* FBuildingSource = nullptr; // while a partial index is built
  bool FRebuilding = false;
};

} // namespace qzr
