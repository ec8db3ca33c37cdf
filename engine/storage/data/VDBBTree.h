// B-tree pages, search, insertion and deletion. Every index of the engine is a B+-tree in pages of type 12
// of a page cache: all keys in the leaves, separators and child page numbers in the nodes ("nodes"), every
// level a doubly linked list. The root never changes its page number; it grows and shrinks in place.
//
// Page data area (after the page header: offset 40 in a database file, 0 in the memory stores; D = data
// size), little-endian:
//   0  u8  root flag          1 in the root page
//   1  u8  leaf flag          1 = leaf, 0 = node
//   2  i32 previous page      on the same level, -1 = none
//   6  i32 next page          on the same level, -1 = none
//   10 u8  format byte        1 in every page of a tree
//   11 u8  ref extension      non-zero: every entry carries 6 more bytes after its ref; written 0
//   12 u16 key size K
//   14 u16 entry count n
//   16 u16 extra header size X; written 0
//   18 + X: n entries of E = K + R (+ 6) bytes: the key, then the ref (R = the key reference's ref size in
//   leaves, a signed 32-bit child page number in nodes)
//
// Notes on the design:
//  1. Pages come from files and are untrusted. Every page an operation fetches is checked first (entry
//     count, extra header and ref extension within the page, the key size of the key reference, a node with
//     entries, a child number that is a page number); a descent deeper than 32 levels, and an operation that
//     visits more pages than its store holds (a cycle or shared children), raise a corruption error instead
//     of running on.
//  2. Every page that empties leaves the tree, also when its neighbour is exactly full, so that no walk
//     meets an empty leaf in a tree this engine changed; walks still step over empty leaves of older files.
//  3. A merge repairs the separator above with the actual first key of the merged subtree, never with an
//     entry-0 key, which is not compared and may be zero.
//  4. Every fetched page is released, also when an error passes (the page objects are released with their
//     owners); pages changed before an error stay among the session's changed pages.
#pragma once

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/data/VDBBTreeKeys.h"
#include "engine/storage/file/VDBPage.h"
#include "platform/ByteIO.h"

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_set>

namespace qzr {

inline constexpr int32_t VDB_BTREE_HEADER_SIZE = 18;
inline constexpr int32_t VDB_BTREE_NODE_REF_SIZE = 4;
// Offsets of the fields of a tree page's data header.
inline constexpr size_t BH_ROOT = 0, BH_LEAF = 1, BH_PREV = 2, BH_NEXT = 6, BH_FORMAT = 10, BH_REFEXT = 11,
                        BH_KEYSIZE = 12, BH_COUNT = 14, BH_EXTRA = 16;

// FindPosition results.
inline constexpr int VDB_POS_FOUND = 1;
inline constexpr int VDB_POS_NOT_FOUND = 2;
inline constexpr int VDB_POS_EMPTY = 5;

// A stored node page must hold two entries beside its data header: a root split leaves two entries in the
// root, and a key that leaves no room for them would split the root again without end.
inline constexpr int32_t VDB_BTREE_MIN_STORED_NODE_ENTRIES = 2;
// A new tree needs room for four: with fewer, a split leaves a node of one child, each insertion at the
// edge splits again and the tree grows a level per key until it is too deep to use.
inline constexpr int32_t VDB_BTREE_MIN_NEW_NODE_ENTRIES = 4;
bool BTreeKeyFits(int32_t dataSize, int32_t keySize, int32_t nodeEntries);
// 20174 for a key that does not fit four times into a node page of dataSize data bytes: a tree with it is
// not made.
void CheckBTreeKeyFits(int32_t dataSize, int32_t keySize);

// The work of one tree operation: pages visited against what the store can hold.
struct TVDBBTreeWalk {
  explicit TVDBBTreeWalk(TVDBPageManager& manager);
  void Visit(int32_t pageNo);
  int64_t Visits = 0;
  int64_t Limit = 0;

private:
  TVDBPageManager& FManager;
  bool FCounted = false; // the limit follows a count read for this walk
};

// Raises the corruption error of a tree page.
[[noreturn]] void RaiseIndexCorruption(int32_t pageNo, const char16_t* what);

class TVDBBTreePage;

class TVDBBTreePageController {
public:
  explicit TVDBBTreePageController(TVDBBTreePage& page) : FPage(page) {}
  virtual ~TVDBBTreePageController() = default;
  virtual int CompareWithEntry(int32_t session, int32_t i, const uint8_t* ref, const uint8_t* key) = 0;
  virtual void InsertEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) = 0;
  virtual bool DeleteEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) = 0;
  virtual void FreePages(int32_t session, bool keepRoot, std::unordered_set<int32_t>& seen) = 0;
  virtual void CheckIntegrity(int32_t session, TVDBKeyPath& path) = 0;
  virtual bool FindEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) = 0;
  virtual bool GoFirst(int32_t session, TVDBKeyPath& path) = 0;
  virtual bool GoLast(int32_t session, TVDBKeyPath& path) = 0;
  virtual bool FindKey(int32_t session, bool forward, TVDBKeyPath& path, uint8_t kind, const uint8_t* key) = 0;
  // The four answer false for a subtree without entries.
  virtual bool GetFirstKey(int32_t session, uint8_t* key) = 0;
  virtual bool GetLastKey(int32_t session, uint8_t* key) = 0;
  virtual bool GetFirstEntry(int32_t session, uint8_t* key, uint8_t* ref) = 0;
  virtual bool GetLastEntry(int32_t session, uint8_t* key, uint8_t* ref) = 0;

protected:
  TVDBBTreePage& FPage;
};

class TVDBBTreeLeafController : public TVDBBTreePageController {
public:
  using TVDBBTreePageController::TVDBBTreePageController;
  int CompareWithEntry(int32_t session, int32_t i, const uint8_t* ref, const uint8_t* key) override;
  void InsertEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) override;
  bool DeleteEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) override;
  void FreePages(int32_t session, bool keepRoot, std::unordered_set<int32_t>& seen) override;
  void CheckIntegrity(int32_t session, TVDBKeyPath& path) override;
  bool FindEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) override;
  bool GoFirst(int32_t session, TVDBKeyPath& path) override;
  bool GoLast(int32_t session, TVDBKeyPath& path) override;
  bool FindKey(int32_t session, bool forward, TVDBKeyPath& path, uint8_t kind, const uint8_t* key) override;
  bool GetFirstKey(int32_t session, uint8_t* key) override;
  bool GetLastKey(int32_t session, uint8_t* key) override;
  bool GetFirstEntry(int32_t session, uint8_t* key, uint8_t* ref) override;
  bool GetLastEntry(int32_t session, uint8_t* key, uint8_t* ref) override;
  // The position of the entry with the key (or, without a key, the ref); -1 when there is none.
  int32_t FindEntryPosition(int32_t session, const uint8_t* key, const uint8_t* ref);
};

class TVDBBTreeNodeController : public TVDBBTreePageController {
public:
  using TVDBBTreePageController::TVDBBTreePageController;
  int CompareWithEntry(int32_t session, int32_t i, const uint8_t* ref, const uint8_t* key) override;
  void InsertEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) override;
  bool DeleteEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) override;
  void FreePages(int32_t session, bool keepRoot, std::unordered_set<int32_t>& seen) override;
  void CheckIntegrity(int32_t session, TVDBKeyPath& path) override;
  bool FindEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref) override;
  bool GoFirst(int32_t session, TVDBKeyPath& path) override;
  bool GoLast(int32_t session, TVDBKeyPath& path) override;
  bool FindKey(int32_t session, bool forward, TVDBKeyPath& path, uint8_t kind, const uint8_t* key) override;
  bool GetFirstKey(int32_t session, uint8_t* key) override;
  bool GetLastKey(int32_t session, uint8_t* key) override;
  bool GetFirstEntry(int32_t session, uint8_t* key, uint8_t* ref) override;
  bool GetLastEntry(int32_t session, uint8_t* key, uint8_t* ref) override;
  void GetChildRange(int32_t session, uint8_t kind, const uint8_t* key, int32_t& first, int32_t& last);

private:
  int32_t LastChildStartingBefore(int32_t session, const uint8_t* key, int32_t from, int32_t to, bool orEqual);
};

// One page of a tree for the length of one operation. The page is released when the object goes.
class TVDBBTreePage : public TVDBPageController {
public:
  // Fetches and checks an existing page of the tree; depth is its level below the root.
  static std::unique_ptr<TVDBBTreePage> Fetch(TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef, int32_t session,
                                               int32_t pageNo, TVDBBTreeWalk& walk, int32_t depth = 0);
  // A new page (AddPage, type 12) with its data header initialised.
  static std::unique_ptr<TVDBBTreePage> Add(TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef, int32_t session,
                                            TVDBBTreeWalk& walk, int32_t depth);
  ~TVDBBTreePage() override;

  // The data header.
  bool GetRootFlag() const;
  void SetRootFlag(bool value);
  bool IsLeaf() const;
  void SetLeafFlag(bool value);
  int32_t GetPrevPage() const;
  void SetPrevPage(int32_t pageNo);
  int32_t GetNextPage() const;
  void SetNextPage(int32_t pageNo);
  uint8_t GetFormat() const;
  void SetFormat(uint8_t value);
  uint8_t GetRefExtension() const;
  uint16_t GetKeySize() const;
  void SetKeySize(uint16_t value);
  int32_t GetEntryCount() const;
  void SetEntryCount(int32_t value);
  uint16_t GetExtraHeaderSize() const;
  void InitDataHeader();
  void InitRootLeaf();

  int32_t RefSize() const;
  int32_t EntrySize() const;
  int32_t FirstEntryOffset() const;
  uint8_t* EntryKey(int32_t i);
  uint8_t* EntryRef(int32_t i);
  int32_t ChildPageNo(int32_t i);
  void SetEntryKey(int32_t i, const uint8_t* key);
  bool Overfull() const;
  bool Underfull() const;

  void CopyHeaderAndEntries(TVDBBTreePage& source, int32_t from, int32_t count);
  void AppendEntries(TVDBBTreePage& source, int32_t from, int32_t count);
  void PrependEntries(TVDBBTreePage& source, int32_t from, int32_t count);
  // Inserts one entry (zero key bytes without a key), growing the cached buffer for an overfull moment.
  void InsertAt(int32_t position, const uint8_t* key, const uint8_t* ref, int32_t refSize);
  void RemoveAt(int32_t position);

  // FindPosition: mode 0 first equal, 1 last equal, 2 any equal; start 0 in leaves, 1 in nodes.
  int FindPosition(int32_t session, const uint8_t* key, const uint8_t* ref, bool resolve, int mode, int32_t start,
                   int32_t& position);

  // The controller operations, dispatched by the leaf flag.
  int CompareWithEntry(int32_t session, int32_t i, const uint8_t* ref, const uint8_t* key);
  void InsertEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref);
  bool DeleteEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref);
  void FreePages(int32_t session, bool keepRoot);
  void FreePages(int32_t session, bool keepRoot, std::unordered_set<int32_t>& seen);
  void CheckIntegrity(int32_t session, TVDBKeyPath& path);
  bool FindEntry(int32_t session, const uint8_t* key, TVDBKeyPath& path, const uint8_t* ref);
  bool GoFirst(int32_t session, TVDBKeyPath& path);
  bool GoLast(int32_t session, TVDBKeyPath& path);
  bool FindKey(int32_t session, bool forward, TVDBKeyPath& path, uint8_t kind, const uint8_t* key);
  bool GetFirstKey(int32_t session, uint8_t* key);
  bool GetLastKey(int32_t session, uint8_t* key);
  bool GetFirstEntry(int32_t session, uint8_t* key, uint8_t* ref);
  bool GetLastEntry(int32_t session, uint8_t* key, uint8_t* ref);

  // Node side of splits and merges: 20020 / 20024 on a leaf.
  void InsertChildEntry(int32_t session, TVDBKeyPath& path, const uint8_t* key, int32_t childPageNo);
  // repairKey: the first key of the subtree that took the merged entries (merge into next), or null.
  void DeleteChildEntry(int32_t session, TVDBKeyPath& path, bool intoPrior, const uint8_t* repairKey);

  std::unique_ptr<TVDBBTreePage> FetchChild(int32_t session, int32_t i);
  std::unique_ptr<TVDBBTreePage> FetchSibling(int32_t session, int32_t pageNo);
  std::unique_ptr<TVDBBTreePage> AddSibling(int32_t session);

  TVDBBTreeKeyRef& KeyRef() const { return FKeyRef; }
  TVDBPageManager& Manager() const { return FManager; }
  TVDBBTreeWalk& Walk() const { return FWalk; }
  int32_t Depth() const { return FDepth; }

  // Fills this empty root leaf with count leaf entries already in tree order (KeySize + RefSize bytes each,
  // as a leaf stores them): leaves filled left to right, evenly, then the nodes above them, each level in
  // one pass, where inserting them one by one costs a descent from the root for every entry. 20020 for a
  // page that is not an empty root leaf.
  void LoadSortedEntries(int32_t session, const uint8_t* entries, int32_t count);

  void SplitPage(int32_t session, TVDBKeyPath& path);
  void SplitRoot(int32_t session);
  bool TryMerge(int32_t session, TVDBKeyPath& path);
  void ShrinkRoot(int32_t session);

private:
  TVDBBTreePage(TVDBPage* page, TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef, TVDBBTreeWalk& walk, int32_t depth);
  void Validate();
  TVDBBTreePageController& Controller() { return IsLeaf() ? static_cast<TVDBBTreePageController&>(FLeaf) : FNode; }
  std::span<uint8_t> HeaderBytes();
  std::span<const uint8_t> HeaderBytes() const;

  TVDBPageManager& FManager;
  TVDBBTreeKeyRef& FKeyRef;
  TVDBBTreeWalk& FWalk;
  int32_t FDepth;
  TVDBBTreeLeafController FLeaf;
  TVDBBTreeNodeController FNode;
};

// The header getters run for every entry a search or walk touches, so they are inline.
inline std::span<uint8_t> TVDBBTreePage::HeaderBytes() { return {Data(), size_t(VDB_BTREE_HEADER_SIZE)}; }
inline std::span<const uint8_t> TVDBBTreePage::HeaderBytes() const {
  return {FPage->Buffer() + FPage->HeaderSize(), size_t(VDB_BTREE_HEADER_SIZE)};
}
inline bool TVDBBTreePage::GetRootFlag() const { return GetU8(HeaderBytes(), BH_ROOT) != 0; }
inline bool TVDBBTreePage::IsLeaf() const { return GetU8(HeaderBytes(), BH_LEAF) != 0; }
inline int32_t TVDBBTreePage::GetPrevPage() const { return GetI32(HeaderBytes(), BH_PREV); }
inline int32_t TVDBBTreePage::GetNextPage() const { return GetI32(HeaderBytes(), BH_NEXT); }
inline uint8_t TVDBBTreePage::GetFormat() const { return GetU8(HeaderBytes(), BH_FORMAT); }
inline uint8_t TVDBBTreePage::GetRefExtension() const { return GetU8(HeaderBytes(), BH_REFEXT); }
inline uint16_t TVDBBTreePage::GetKeySize() const { return GetU16(HeaderBytes(), BH_KEYSIZE); }
inline int32_t TVDBBTreePage::GetEntryCount() const { return GetU16(HeaderBytes(), BH_COUNT); }
inline uint16_t TVDBBTreePage::GetExtraHeaderSize() const { return GetU16(HeaderBytes(), BH_EXTRA); }
inline int32_t TVDBBTreePage::RefSize() const { return IsLeaf() ? FKeyRef.RefSize : VDB_BTREE_NODE_REF_SIZE; }
inline int32_t TVDBBTreePage::EntrySize() const {
  return GetKeySize() + RefSize() + (GetRefExtension() != 0 ? 6 : 0);
}
inline int32_t TVDBBTreePage::FirstEntryOffset() const { return VDB_BTREE_HEADER_SIZE + GetExtraHeaderSize(); }
inline uint8_t* TVDBBTreePage::EntryKey(int32_t i) {
  return Data() + FirstEntryOffset() + int64_t(i) * EntrySize();
}
inline uint8_t* TVDBBTreePage::EntryRef(int32_t i) { return EntryKey(i) + GetKeySize(); }

// Steps of a key path along the leaves (the navigation of the indexes), stepping over empty leaves of older
// files. emptyCode is raised for an empty path, linkCode for a sibling link that is -1.
bool BTreeNext(TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef, int32_t session, TVDBKeyPath& path,
               TVDBBTreeWalk& walk, int32_t emptyCode, int32_t linkCode);
bool BTreePrior(TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef, int32_t session, TVDBKeyPath& path,
                TVDBBTreeWalk& walk, int32_t emptyCode, int32_t linkCode);

} // namespace qzr
