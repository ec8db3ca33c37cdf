// A table for the index tests: records in physical order (by record ID) in memory, the memory page store
// the indexes live in, and a cursor that hands an index one record.
#pragma once

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBaseEngineIndex.h"
#include "engine/storage/data/VDBBTreeRecordIndex.h"
#include "engine/storage/file/VDBMemoryEnginePages.h"
#include "tests/engine/storage/data/BTreeTestSupport.h"

#include <functional>
#include <map>
#include <vector>

namespace qzrtest {

// A memory store that counts the pages asked of it, cached or not: the work of one index operation.
class TCountingMemoryPages : public qzr::TVDBMemoryPageManager {
public:
  qzr::TVDBPage* GetPage(int32_t session, int32_t pageNo, bool checkChanges, uint16_t expectedType) override {
    ++Gets;
    return TVDBMemoryPageManager::GetPage(session, pageNo, checkChanges, expectedType);
  }
  // Small pages give a deep tree of few entries; set before the first page is made.
  void UsePageSize(uint16_t size) { SetPageSizes(size, 0); }
  int64_t Gets = 0;
};

class TIndexTestHost : public qzr::TVDBIndexHost, public qzr::TVDBRecordBitmapSource {
public:
  const qzr::TVDBFieldDefs* GetFieldDefs() const override { return &Table.Fields; }
  int32_t GetRecordBufferSize() const override { return Table.GetRecordBufferSize(); }
  bool ReadRecord(int32_t session, const qzr::TVDBRecordID& id, uint8_t* buffer) override {
    return Table.ReadRecord(session, id, buffer);
  }
  qzr::TVDBPageManager& GetIndexPageManager(bool temporary) override { return temporary ? TempPages : Pages; }
  void GetRecord(int32_t, qzr::TVDBNavigationInfo& n) override {
    if (FailReads) throw qzr::EVDBException::CreateNative(1, u"read failed");
    auto& recs = Table.Records;
    auto deliver = [&](std::map<int64_t, std::vector<uint8_t>>::iterator it) {
      n.RecordID = {int32_t(it->first >> 16), uint16_t(it->first & 0xFFFF)};
      std::memcpy(n.RecordBuffer, it->second.data(), it->second.size());
      n.Result = qzr::grOK;
      n.AtBeginning = n.AtEnd = false;
    };
    const int64_t k = RecordKey(n.RecordID);
    if (n.GetRecordMode == qzr::grmCurrent) {
      auto it = recs.find(k);
      if (it == recs.end())
        n.Result = qzr::grError;
      else
        deliver(it);
    } else if (n.GetRecordMode == qzr::grmNext) {
      auto it = n.AtBeginning ? recs.begin() : (n.AtEnd ? recs.end() : recs.upper_bound(k));
      if (it == recs.end()) {
        n.Result = qzr::grEOF;
        n.AtEnd = true;
        n.AtBeginning = false;
      } else {
        deliver(it);
      }
    } else {
      auto it = n.AtEnd ? recs.end() : (n.AtBeginning ? recs.begin() : recs.lower_bound(k));
      if (it == recs.begin()) {
        n.Result = qzr::grBOF;
        n.AtBeginning = true;
        n.AtEnd = false;
      } else {
        deliver(std::prev(it));
      }
    }
  }
  // Bitmap source: index mode only, by key path position.
  int32_t GetChangeCounter() const override { return 0; }
  int64_t RecordIDToIndex(const qzr::TVDBRecordID& id) override { return RecordKey(id); }
  qzr::TVDBRecordID IndexToRecordID(int64_t n) override { return {int32_t(n >> 16), uint16_t(n & 0xFFFF)}; }
  int64_t KeyPathToPosition(int32_t, const qzr::TVDBKeyPath& path) override {
    return path.ToNumber(BitmapIndex->GetMaxNodeEntries());
  }
  void PositionToKeyPath(int32_t, qzr::TVDBKeyPath& path, int64_t position) override {
    path.FromNumber(int32_t(position), BitmapIndex->GetMaxNodeEntries());
  }

  TTableDouble Table;
  TCountingMemoryPages Pages;
  qzr::TVDBMemoryPageManager TempPages;
  qzr::TVDBIndex* BitmapIndex = nullptr;
  bool FailReads = false;
};

class TIndexTestCursor : public qzr::TVDBIndexCursor {
public:
  int32_t GetSessionID() const override { return Session; }
  const uint8_t* GetRecordBuffer() const override { return Buffer.data(); }
  const uint8_t* GetPrevRecordBuffer() const override { return Prev.data(); }
  qzr::TVDBRecordID GetRecordID() const override { return Id; }
  int32_t Session = 0;
  std::vector<uint8_t> Buffer, Prev;
  qzr::TVDBRecordID Id;
};

// Record IDs in the order of the index, by stepping from one end.
inline std::vector<qzr::TVDBRecordID> IndexOrder(qzr::TVDBIndex& index, const TTableDouble& table,
                                                 bool forward = true) {
  std::vector<qzr::TVDBRecordID> out;
  auto buf = table.NewBuffer();
  qzr::TVDBNavigationInfo n;
  n.GetRecordMode = forward ? qzr::grmNext : qzr::grmPrior;
  n.RecordBuffer = buf.data();
  (forward ? n.AtBeginning : n.AtEnd) = true;
  for (index.GetRecord(0, n, 0, nullptr); n.Result == qzr::grOK; index.GetRecord(0, n, 0, nullptr))
    out.push_back(n.RecordID);
  return out;
}

} // namespace qzrtest
