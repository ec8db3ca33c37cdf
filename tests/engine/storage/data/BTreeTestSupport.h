// Shared pieces of the B-tree tests: a table double that the key reference reads records from, the page
// stores the trees run on (the memory store and database files of 512 and 4,096-byte pages), and a tree
// driven through its root page, as the indexes drive it.
#pragma once

#include "engine/storage/data/VDBBTree.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBMemoryEnginePages.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qzrtest {

inline int64_t RecordKey(const qzr::TVDBRecordID& id) { return (int64_t(id.PageNo) << 16) | id.SlotNo; }

// Records by ID; counts the reads that the resolution of truncated columns makes.
class TTableDouble : public qzr::TVDBKeyRecordSource {
public:
  const qzr::TVDBFieldDefs* GetFieldDefs() const override { return &Fields; }
  int32_t GetRecordBufferSize() const override { return Fields.GetRecordBufferSize(); }
  bool ReadRecord(int32_t, const qzr::TVDBRecordID& id, uint8_t* buffer) override {
    ++Reads;
    auto it = Records.find(RecordKey(id));
    if (it == Records.end()) return false;
    std::memcpy(buffer, it->second.data(), it->second.size());
    return true;
  }
  qzr::TVDBFieldDef& AddField(const char16_t* name, uint8_t advancedType, int32_t size = 0) {
    qzr::TVDBFieldDef& f = Fields.AddFieldDef();
    f.SetName(name);
    f.SetDataType(advancedType, size);
    Fields.CalculateOffsets();
    return f;
  }
  std::vector<uint8_t> NewBuffer() const { return std::vector<uint8_t>(size_t(GetRecordBufferSize()), 0); }
  void SetNull(std::vector<uint8_t>& b, int32_t field, bool null) const {
    if (null)
      b[size_t(field / 8)] |= uint8_t(1 << (field % 8));
    else
      b[size_t(field / 8)] &= uint8_t(~(1 << (field % 8)));
  }
  void SetInt(std::vector<uint8_t>& b, int32_t field, int32_t v) const {
    std::memcpy(&b[size_t(Fields.GetDef(field).BufferOffset)], &v, 4);
  }
  void SetText(std::vector<uint8_t>& b, int32_t field, const std::string& s) const {
    const qzr::TVDBFieldDef& f = Fields.GetDef(field);
    std::memset(&b[size_t(f.BufferOffset)], 0, size_t(f.DataSize));
    std::memcpy(&b[size_t(f.BufferOffset)], s.data(), std::min<size_t>(s.size(), size_t(f.DataSize - 1)));
  }

  qzr::TVDBFieldDefs Fields;
  std::map<int64_t, std::vector<uint8_t>> Records;
  int64_t Reads = 0;
};

// Builds the keys of an index on columns of the table, each given by its name and its most indexed bytes.
inline void BuildIndexKeys(TTableDouble& table, qzr::TVDBRecordKeyRef& keys,
                           std::initializer_list<std::pair<const char16_t*, int32_t>> columns) {
  qzr::TVDBIndexDef def;
  def.SetColumnCount(int32_t(columns.size()));
  int32_t i = 0;
  for (const auto& [name, most] : columns) {
    def.GetIndexColumn(i).Name = name;
    def.GetIndexColumn(i++).MaxIndexedSize = most;
  }
  keys.BuildFromIndexDef(def, &table);
}

// A table of one 32-bit integer column A and the keys of an index on it.
inline void OneIntegerKey(TTableDouble& table, qzr::TVDBRecordKeyRef& keys) {
  table.AddField(u"A", qzr::aftInteger);
  BuildIndexKeys(table, keys, {{u"A", 20}});
}

enum class TStoreKind { Memory, File512, File4096 };

inline const char* StoreName(TStoreKind k) {
  return k == TStoreKind::Memory ? "Memory" : (k == TStoreKind::File512 ? "File512" : "File4096");
}

// A page store of the kind, with the session that works on it.
struct TStore {
  explicit TStore(TStoreKind kind) {
    if (kind == TStoreKind::Memory) {
      Manager = std::make_unique<qzr::TVDBMemoryPageManager>();
      return;
    }
    Dir = std::make_unique<TempDir>();
    auto disk = std::make_unique<qzr::TVDBDiskPageManager>();
    qzr::TVDBPassword pw;
    disk->CreateDatabaseFile(qzr::Utf8ToUtf16(Dir->File("t.vdb")), pw, kind == TStoreKind::File512 ? 512 : 4096, 8);
    Manager = std::move(disk);
  }
  ~TStore() {
    if (auto* disk = dynamic_cast<qzr::TVDBDiskPageManager*>(Manager.get())) {
      try {
        disk->CloseDatabaseFile();
      } catch (...) {
      }
    }
  }
  std::unique_ptr<TempDir> Dir;
  std::unique_ptr<qzr::TVDBPageManager> Manager;
  int32_t Session = 0;
};

// A tree driven through its root page; every call applies the session's pages afterwards.
struct TTree {
  TTree(qzr::TVDBPageManager& manager, qzr::TVDBBTreeKeyRef& keyRef, int32_t session = 0)
      : M(manager), Keys(keyRef), Session(session) {
    qzr::TVDBBTreeWalk walk(M);
    auto root = qzr::TVDBBTreePage::Add(M, Keys, Session, walk, 0);
    root->InitRootLeaf();
    RootNo = root->GetPageNo();
    root.reset();
    M.ApplySessionPages(Session);
  }
  // A tree whose root exists already.
  TTree(qzr::TVDBPageManager& manager, qzr::TVDBBTreeKeyRef& keyRef, int32_t session, int32_t rootNo)
      : M(manager), Keys(keyRef), Session(session), RootNo(rootNo) {}
  template <typename F>
  auto WithRoot(F&& f) {
    qzr::TVDBBTreeWalk walk(M);
    struct Apply {
      TTree& T;
      ~Apply() {
        try {
          T.M.ApplySessionPages(T.Session);
        } catch (...) {
        }
      }
    } apply{*this};
    auto root = qzr::TVDBBTreePage::Fetch(M, Keys, Session, RootNo, walk, 0);
    return f(*root);
  }
  void Insert(const uint8_t* key, const uint8_t* ref) {
    WithRoot([&](qzr::TVDBBTreePage& r) {
      qzr::TVDBKeyPath path;
      r.InsertEntry(Session, key, path, ref);
      return 0;
    });
  }
  bool Delete(const uint8_t* key, const uint8_t* ref) {
    return WithRoot([&](qzr::TVDBBTreePage& r) {
      qzr::TVDBKeyPath path;
      return r.DeleteEntry(Session, key, path, ref);
    });
  }
  // The entry with the key and ref, as a record lookup finds it: its ref at the path, or nothing.
  std::optional<std::vector<uint8_t>> Find(const uint8_t* key, const uint8_t* ref, int64_t* visits = nullptr) {
    qzr::TVDBKeyPath path;
    qzr::TVDBBTreeWalk walk(M);
    bool found;
    {
      auto root = qzr::TVDBBTreePage::Fetch(M, Keys, Session, RootNo, walk, 0);
      found = root->FindEntry(Session, key, path, ref);
    }
    if (visits) *visits = walk.Visits;
    std::optional<std::vector<uint8_t>> out;
    if (found) {
      const qzr::TVDBKeyPathLevel& leaf = path.Levels[size_t(path.Count - 1)];
      auto page = qzr::TVDBBTreePage::Fetch(M, Keys, Session, leaf.PageNo, walk, path.Count - 1);
      EXPECT_TRUE(page->IsLeaf());
      out.emplace(page->EntryRef(leaf.EntryNo), page->EntryRef(leaf.EntryNo) + Keys.RefSize);
    }
    M.ApplySessionPages(Session);
    return out;
  }
  void CheckIntegrity() {
    WithRoot([&](qzr::TVDBBTreePage& r) {
      qzr::TVDBKeyPath path;
      r.CheckIntegrity(Session, path);
      return 0;
    });
  }
  // Keys and refs of all leaf entries along the leaf level, after checking the shape of every level:
  // levels linked both ways in child order, equal leaf depth, nodes with entries, leaves other than the root
  // not empty, entry counts within the page.
  struct TEntry {
    std::vector<uint8_t> Key, Ref;
  };
  std::vector<TEntry> Walk(int* depthOut = nullptr) {
    std::vector<TEntry> out;
    qzr::TVDBBTreeWalk walk(M);
    std::vector<int32_t> level{RootNo};
    int depth = 0;
    for (;;) {
      std::vector<int32_t> next;
      bool leaves = false;
      for (size_t i = 0; i < level.size(); ++i) {
        auto p = qzr::TVDBBTreePage::Fetch(M, Keys, Session, level[i], walk, std::min(depth, 31));
        EXPECT_EQ(p->GetRootFlag(), depth == 0) << level[i];
        EXPECT_EQ(p->GetPrevPage(), i == 0 ? -1 : level[i - 1]) << level[i];
        EXPECT_EQ(p->GetNextPage(), i + 1 == level.size() ? -1 : level[i + 1]) << level[i];
        EXPECT_EQ(p->GetFormat(), 1);
        EXPECT_FALSE(p->Overfull());
        if (i == 0) leaves = p->IsLeaf();
        EXPECT_EQ(p->IsLeaf(), leaves) << "leaves at different depths";
        if (p->IsLeaf()) {
          EXPECT_TRUE(depth == 0 || p->GetEntryCount() > 0) << "empty leaf " << level[i];
          for (int32_t e = 0; e < p->GetEntryCount(); ++e)
            out.push_back({std::vector<uint8_t>(p->EntryKey(e), p->EntryKey(e) + Keys.KeySize),
                           std::vector<uint8_t>(p->EntryRef(e), p->EntryRef(e) + Keys.RefSize)});
        } else {
          for (int32_t e = 0; e < p->GetEntryCount(); ++e) next.push_back(p->ChildPageNo(e));
        }
      }
      if (leaves) break;
      level = next;
      ++depth;
      if (depth > 32) {
        ADD_FAILURE() << "too deep";
        break;
      }
    }
    M.ApplySessionPages(Session);
    if (depthOut) *depthOut = depth;
    return out;
  }

  qzr::TVDBPageManager& M;
  qzr::TVDBBTreeKeyRef& Keys;
  int32_t Session;
  int32_t RootNo = -1;
};

} // namespace qzrtest
