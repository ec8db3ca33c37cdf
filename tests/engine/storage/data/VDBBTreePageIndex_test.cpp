// The record-page and BLOB-page indexes over the B-tree.
#include "engine/storage/data/VDBBTreePageIndex.h"
#include "engine/storage/file/VDBDiskEngineJournal.h"
#include "platform/ByteIO.h"
#include "tests/engine/storage/data/BTreeTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

using namespace qzr;
using namespace qzrtest;

namespace {

class PageIndex : public ::testing::Test {
protected:
  explicit PageIndex(TStoreKind kind = TStoreKind::File4096) : Store(kind), Records(*Store.Manager), Blobs(*Store.Manager) {
    Records.RecordsPerPage = 10;
    Records.CreateRoot(0);
    Blobs.CreateRoot(0);
    Store.Manager->ApplySessionPages(0);
  }
  void Apply() { Store.Manager->ApplySessionPages(0); }
  int32_t Count(int32_t page) {
    TVDBKeyPath path;
    return Records.FindPage(0, page, path) ? Records.GetValue(0, path) : 0;
  }
  TStore Store;
  TVDBBTreeRecordPageIndex Records;
  TVDBBTreeBlobPageIndex Blobs;
};

TEST_F(PageIndex, ANewIndexListsPagesAsTheyGetRecords) {
  int32_t page = -1;
  EXPECT_FALSE(Records.FindPageWithFreeSlot(0, page));
  Records.AddRecord(0, 7, 1);
  Records.AddRecord(0, 7, 1);
  Apply();
  EXPECT_EQ(Count(7), 2);
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page));
  EXPECT_EQ(page, 7);
  Records.SetRecordCount(0, 7, 0);
  Apply();
  EXPECT_EQ(Count(7), 0);
  int32_t next;
  EXPECT_EQ(NativeCodeOf([&] { Records.GetNextPage(0, 7, next); }), 20104);
  EXPECT_EQ(NativeCodeOf([&] { Records.GetPriorPage(0, 7, next); }), 20105);
  EXPECT_EQ(NativeCodeOf([&] { Records.SetRecordCount(0, 7, 3); }), 20111);
  TVDBBTreeRecordPageIndex none(*Store.Manager);
  TVDBKeyPath path;
  EXPECT_EQ(NativeCodeOf([&] { none.GoFirst(0, path); }), 20115);
  EXPECT_EQ(NativeCodeOf([&] { none.GoLast(0, path); }), 20116);
  EXPECT_EQ(NativeCodeOf([&] { none.FindPage(0, 1, path); }), 20117);
  EXPECT_EQ(NativeCodeOf([&] { none.AddValue(0, 1, 1); }), 20118);
  EXPECT_EQ(NativeCodeOf([&] { none.SubtractValue(0, 1, -1, 1); }), 20110);
  path.Clear();
  EXPECT_EQ(NativeCodeOf([&] { Records.GetValue(0, path); }), 20107);
  EXPECT_EQ(NativeCodeOf([&] { Records.SetValue(0, path, 1); }), 20108);
  EXPECT_EQ(NativeCodeOf([&] { Records.GetPageNo(0, path); }), 20103);
  EXPECT_EQ(NativeCodeOf([&] { Records.Next(0, path); }), 20099);
  EXPECT_EQ(NativeCodeOf([&] { Records.Prior(0, path); }), 20101);
}

TEST_F(PageIndex, RecordNumbersInPhysicalOrder) {
  Records.AddRecord(0, 12, 5);
  Records.AddRecord(0, 10, 3);
  Apply();
  int32_t page = -1, position = -1;
  Records.LocateRecNo(0, page, position, 4);
  EXPECT_EQ(page, 12);
  EXPECT_EQ(position, 1);
  Records.LocateRecNo(0, page, position, 0);
  EXPECT_EQ(page, 10);
  int64_t n = -1;
  Records.GetRecNo(0, 12, n, 1);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(NativeCodeOf([&] { Records.GetRecNo(0, 11, n, 0); }), 20114);
  page = position = 99;
  EXPECT_EQ(NativeCodeOf([&] { Records.LocateRecNo(0, page, position, 8); }), 20113);
  EXPECT_EQ(NativeCodeOf([&] { Records.LocateRecNo(0, page, position, -1); }), 20041);
  EXPECT_EQ(Records.CheckRecordCount(0, 8), 8);
  auto e = CaughtVDB([&] { Records.CheckRecordCount(0, 9); });
  EXPECT_EQ(e.NativeError(), 20292);
  EXPECT_NE(e.Message().find(u"RecordPageIndex.RecordCount=8, MostUpdated.RecordCount=9"), std::u16string::npos);
  int32_t first, last, next;
  ASSERT_TRUE(Records.GetFirstPage(0, first));
  ASSERT_TRUE(Records.GetLastPage(0, last));
  EXPECT_EQ(first, 10);
  EXPECT_EQ(last, 12);
  ASSERT_TRUE(Records.GetNextPage(0, 10, next));
  EXPECT_EQ(next, 12);
  EXPECT_FALSE(Records.GetNextPage(0, 12, next));
}

TEST_F(PageIndex, TheNextPageIsTheFollowingOneInNumberOrder) {
  for (int32_t page : {14, 10, 12})
    Records.AddRecord(0, page, 1);
  Apply();
  struct {
    int32_t Page, Candidate;
    bool Next;
  } cases[] = {{10, 12, true}, {12, 14, true}, {10, 14, false}, {12, 10, false}, {12, 12, false},
               {14, 15, false}, {11, 12, false}, {9, 10, false}};
  for (const auto& c : cases)
    EXPECT_EQ(Records.IsNextPage(0, c.Page, c.Candidate), c.Next) << c.Page << " -> " << c.Candidate;
  // A step back or in place is answered without a search: an index that cannot be searched answers it too.
  TVDBBTreeRecordPageIndex none(*Store.Manager);
  EXPECT_FALSE(none.IsNextPage(0, 12, 10));
  EXPECT_FALSE(none.IsNextPage(0, 12, 12));
  EXPECT_EQ(NativeCodeOf([&] { none.IsNextPage(0, 10, 12); }), 20117);
}

TEST(PageIndexReads, PagesFarApartAreToldApartFromTheNodesAlone) {
  // Every other page number, so that the next page is always two on; thousands of them, over many leaves.
  constexpr int32_t kFirst = 1000, kCount = 3000, kLast = kFirst + 2 * (kCount - 1);
  TStore store(TStoreKind::File4096);
  auto& disk = static_cast<TVDBDiskPageManager&>(*store.Manager);
  int32_t root = -1;
  {
    TVDBBTreeRecordPageIndex index(disk);
    index.RecordsPerPage = 10;
    index.CreateRoot(0);
    for (int32_t p = kFirst; p <= kLast; p += 2) index.AddRecord(0, p, 1);
    disk.ApplySessionPages(0);
    root = index.GetRootPage();
  }
  const std::string file = store.Dir->File("t.vdb");
  disk.CloseDatabaseFile();
  struct TCounting : TVDBDiskPageManager {
    int Reads = 0;
    bool ReadPage(TVDBPage* page) override {
      ++Reads;
      return TVDBDiskPageManager::ReadPage(page);
    }
  };
  // Each case on a file just opened: what it reads is what the answer needs.
  auto ask = [&](int32_t page, int32_t candidate, int& reads) {
    TCounting counting;
    bool multiUser = false, needsRepair = false, readOnly = false;
    counting.OpenDatabaseFile(Utf8ToUtf16(file), TVDBPassword(), multiUser, false, needsRepair, readOnly);
    TVDBBTreeRecordPageIndex index(counting);
    index.RecordsPerPage = 10;
    index.SetRootPage(root);
    const int before = counting.Reads;
    const bool next = index.IsNextPage(0, page, candidate);
    reads = counting.Reads - before;
    TVDBKeyPath path;
    EXPECT_TRUE(index.GoLast(0, path));
    EXPECT_GT(path.Count, 1) << "the index must have leaves under a node";
    return next;
  };
  struct {
    int32_t Page, Candidate;
    bool Next;
    int MostReads;
  } cases[] = {{kFirst, kFirst + 2, true, 9},       {kFirst, kFirst + 4, false, 9},
               {kLast - 2, kLast, true, 9},         {kFirst, kLast, false, 1},
               {kFirst + 2, kLast - 2, false, 1},   {kFirst - 1, kLast, false, 1}};
  for (const auto& c : cases) {
    int reads = 0;
    EXPECT_EQ(ask(c.Page, c.Candidate, reads), c.Next) << c.Page << " -> " << c.Candidate;
    EXPECT_LE(reads, c.MostReads) << c.Page << " -> " << c.Candidate;
  }
  // Every step along the index, across the leaves' ends too, and one page beyond it.
  TVDBBTreeRecordPageIndex index(disk);
  bool multiUser = false, needsRepair = false, readOnly = false;
  disk.OpenDatabaseFile(Utf8ToUtf16(file), TVDBPassword(), multiUser, false, needsRepair, readOnly);
  index.RecordsPerPage = 10;
  index.SetRootPage(root);
  for (int32_t p = kFirst; p < kLast; p += 2) {
    ASSERT_TRUE(index.IsNextPage(0, p, p + 2)) << p;
    ASSERT_FALSE(index.IsNextPage(0, p, p + 4)) << p;
  }
}

TEST_F(PageIndex, SubtractingMoreThanAPageHoldsIsRefused) {
  Blobs.AddUsedSpace(0, 100, 3);
  Apply();
  EXPECT_EQ(NativeCodeOf([&] { Blobs.RemoveUsedSpace(0, 101, 3); }), 20040);
  EXPECT_EQ(Blobs.GetUsedSpace(0, 3), 100);
  Blobs.RemoveUsedSpace(0, 100, 3);
  Apply();
  EXPECT_EQ(Blobs.GetUsedSpace(0, 3), -1);
}

TEST_F(PageIndex, BlobPagesTakeBytesBelowTheDataSizeLessTwo) {
  Blobs.AddUsedSpace(0, 4000, 9); // D = 4,056: room while used + needed < 4,054
  Blobs.AddUsedSpace(0, 30, 9);
  Apply();
  EXPECT_EQ(Blobs.GetUsedSpace(0, 9), 4030);
  EXPECT_EQ(NativeCodeOf([&] { Blobs.AddUsedSpace(0, 30, 9); }), 20106);
  EXPECT_EQ(Blobs.GetUsedSpace(0, 9), 4030);
  int32_t page;
  EXPECT_TRUE(Blobs.FindPageWithSpace(0, 23, page));
  EXPECT_FALSE(Blobs.FindPageWithSpace(0, 24, page));
  EXPECT_EQ(Blobs.GetUsedSpace(0, 1), -1);
}

TEST_F(PageIndex, RoomIsLookedForOnlyAtTheEnds) {
  for (int32_t p = 1; p <= 2000; ++p) Records.AddRecord(0, p, 10); // every page full
  Apply();
  TVDBKeyPath path;
  ASSERT_TRUE(Records.GoLast(0, path));
  ASSERT_GE(path.Count, 2);
  const int32_t m = path.Levels[size_t(path.Count - 1)].EntryCount;
  const int32_t lastPage = Records.GetPageNo(0, path);
  const int32_t firstOfLastLeaf = lastPage - m + 1;
  Records.SetRecordCount(0, firstOfLastLeaf, 9);
  Apply();
  int32_t page = -1;
  EXPECT_FALSE(Records.FindPageWithFreeSlot(0, page));
  Records.SetRecordCount(0, lastPage, 9);
  Records.SetRecordCount(0, lastPage - 1, 9);
  Apply();
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page));
  EXPECT_EQ(page, lastPage);
  Records.SetRecordCount(0, 1, 9);
  Records.SetRecordCount(0, lastPage, 10);
  Records.SetRecordCount(0, lastPage - 1, 10);
  Apply();
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page));
  EXPECT_EQ(page, 1);
}

TEST_F(PageIndex, APageThatEmptiesLeavesTheTreeBesideAFullNeighbour) {
  // 674 pages split into 337 + 337; 336 more fill the right leaf exactly (673 entries of 6 bytes).
  for (int32_t p = 1; p <= 1010; ++p) Records.AddRecord(0, p, 1);
  Apply();
  TTree tree(*Store.Manager, Records.KeyRef(), 0, Records.GetRootPage());
  tree.WithRoot([&](TVDBBTreePage& r) {
    EXPECT_EQ(r.GetEntryCount(), 2);
    EXPECT_EQ(r.FetchChild(0, 0)->GetEntryCount(), 337);
    EXPECT_EQ(r.FetchChild(0, 1)->GetEntryCount(), 673);
    return 0;
  });
  for (int32_t p = 1; p <= 337; ++p) {
    Records.SetRecordCount(0, p, 0);
    Apply();
  }
  EXPECT_EQ(tree.Walk().size(), 673u); // no empty leaf left behind
  tree.CheckIntegrity();
  int32_t first = -1;
  ASSERT_TRUE(Records.GetFirstPage(0, first));
  EXPECT_EQ(first, 338);
  int64_t n = -1;
  Records.GetRecNo(0, 338, n, 0);
  EXPECT_EQ(n, 0);
}

TEST_F(PageIndex, DropAndEmpty) {
  for (int32_t p = 1; p <= 1500; ++p) Records.AddRecord(0, p, 2);
  Apply();
  int32_t first = -1, last = -1;
  ASSERT_TRUE(Records.GetFirstPage(0, first)); // the ends of a tree of more than one level
  ASSERT_TRUE(Records.GetLastPage(0, last));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 1500);
  const int32_t root = Records.GetRootPage();
  Records.EmptyIndex(0);
  Apply();
  EXPECT_EQ(Records.GetRootPage(), root);
  TVDBKeyPath path;
  EXPECT_FALSE(Records.GoFirst(0, path));
  EXPECT_FALSE(Records.GetFirstPage(0, first));
  EXPECT_FALSE(Records.GetLastPage(0, last));
  Records.DropIndex(0);
  Apply();
  EXPECT_EQ(Records.GetRootPage(), -1);
  EXPECT_EQ(NativeCodeOf([&] { Records.GetFirstPage(0, first); }), 20115);
  EXPECT_EQ(NativeCodeOf([&] { Records.GetLastPage(0, last); }), 20116);
}

} // namespace

namespace {

// Damaged pages from a file: each ends in an engine error, never in a crash, a hang or unbounded work.
struct TDamage {
  const char* Name;
  std::function<void(TVDBBTreePage& root, TVDBBTreePage& leaf)> Break;
  int32_t Code; // of a search for a listed page
};

TEST(PageIndexDamage, DamagedPagesRaiseCorruptionErrors) {
  const TDamage cases[] = {
      {"entry count beyond the page", [](TVDBBTreePage& r, TVDBBTreePage&) { r.SetEntryCount(0xFFFF); }, 20026},
      {"extra header beyond the page",
       [](TVDBBTreePage& r, TVDBBTreePage&) { PutU16(std::span<uint8_t>(r.Data(), 18), 16, 5000); }, 20026},
      {"ref extension too large",
       [](TVDBBTreePage&, TVDBBTreePage& l) {
         l.SetEntryCount(400);
         l.Data()[11] = 1;
       },
       20026},
      {"key size of another index", [](TVDBBTreePage&, TVDBBTreePage& l) { l.SetKeySize(5); }, 20026},
      {"node without entries", [](TVDBBTreePage& r, TVDBBTreePage&) { r.SetEntryCount(0); }, 20026},
      {"child cycle",
       [](TVDBBTreePage& r, TVDBBTreePage&) {
         for (int32_t i = 0; i < r.GetEntryCount(); ++i) PutI32(std::span<uint8_t>(r.EntryRef(i), 4), 0, r.GetPageNo());
       },
       20035},
      {"child beyond the store",
       [](TVDBBTreePage& r, TVDBBTreePage&) {
         for (int32_t i = 0; i < r.GetEntryCount(); ++i) PutI32(std::span<uint8_t>(r.EntryRef(i), 4), 0, 999);
       },
       10392},
      {"negative child",
       [](TVDBBTreePage& r, TVDBBTreePage&) {
         for (int32_t i = 0; i < r.GetEntryCount(); ++i) PutI32(std::span<uint8_t>(r.EntryRef(i), 4), 0, -7);
       },
       20026},
  };
  for (const TDamage& c : cases) {
    SCOPED_TRACE(c.Name);
    TStore store(TStoreKind::Memory);
    TVDBBTreeRecordPageIndex index(*store.Manager);
    index.RecordsPerPage = 10;
    index.CreateRoot(0);
    for (int32_t p = 1; p <= 2000; ++p) index.AddRecord(0, p, 1);
    store.Manager->ApplySessionPages(0);
    {
      TVDBBTreeWalk walk(*store.Manager);
      auto root = TVDBBTreePage::Fetch(*store.Manager, index.KeyRef(), 0, index.GetRootPage(), walk);
      ASSERT_FALSE(root->IsLeaf());
      auto leaf = root->FetchChild(0, 0);
      c.Break(*root, *leaf);
    }
    store.Manager->ApplySessionPages(0);
    TVDBKeyPath path;
    EXPECT_EQ(NativeCodeOf([&] { index.FindPage(0, 5, path); }), c.Code);
    store.Manager->CancelSessionPages(0);
    // Every other operation ends in an error too, or answers; none runs away.
    int32_t page, position;
    int64_t n;
    for (auto op : std::initializer_list<std::function<void()>>{
             [&] { index.CheckRecordCount(0, 2000); }, [&] { index.LocateRecNo(0, page, position, 1500); },
             [&] { index.GetRecNo(0, 1999, n, 0); }, [&] { index.FindPageWithFreeSlot(0, page); },
             [&] { index.AddRecord(0, 3000, 1); }, [&] { index.SetRecordCount(0, 5, 0); },
             [&] {
               TTree tree(*store.Manager, index.KeyRef(), 0, index.GetRootPage());
               tree.CheckIntegrity();
             },
             [&] { index.DropIndex(0); }}) {
      try {
        op();
      } catch (const EVDBException&) {
      }
      store.Manager->CancelSessionPages(0);
    }
  }
}

TEST(PageIndexDamage, SiblingCyclesAndSharedChildrenEndInErrors) {
  TStore store(TStoreKind::Memory);
  TVDBBTreeRecordPageIndex index(*store.Manager);
  index.RecordsPerPage = 10;
  index.CreateRoot(0);
  for (int32_t p = 1; p <= 3000; ++p) index.AddRecord(0, p, 1);
  store.Manager->ApplySessionPages(0);
  {
    TVDBBTreeWalk walk(*store.Manager);
    auto root = TVDBBTreePage::Fetch(*store.Manager, index.KeyRef(), 0, index.GetRootPage(), walk);
    ASSERT_GE(root->GetEntryCount(), 3);
    auto second = root->FetchChild(0, 1);
    second->SetNextPage(root->ChildPageNo(0)); // the leaf level runs in a circle
    PutI32(std::span<uint8_t>(root->EntryRef(2), 4), 0, root->ChildPageNo(1)); // two entries, one child
  }
  store.Manager->ApplySessionPages(0);
  EXPECT_NE(NativeCodeOf([&] { index.CheckRecordCount(0, 3000); }), 0);
  store.Manager->CancelSessionPages(0);
  EXPECT_EQ(NativeCodeOf([&] { index.DropIndex(0); }), 20026);
}

TEST(PageIndexDamage, APageBeyondTheFileIsRefused) {
  TStore store(TStoreKind::File512);
  TVDBBTreeRecordPageIndex index(*store.Manager);
  index.RecordsPerPage = 10;
  index.SetRootPage(100000);
  TVDBKeyPath path;
  EXPECT_NE(NativeCodeOf([&] { index.FindPage(0, 1, path); }), 0);
}

} // namespace

// The path a search for room hands to AddValue is taken while its entry is still the page's; one that an
// insertion before it has moved leads elsewhere, and the value goes to the page asked for all the same.
TEST_F(PageIndex, AddValueTakesAHandedOverPathOnlyWhileItLeadsToThePage) {
  for (int32_t page : {10, 20, 30}) Records.AddRecord(0, page, 9);
  int32_t page = -1;
  TVDBKeyPath where;
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page, &where));
  EXPECT_EQ(page, 30);
  Records.AddRecord(0, page, 1, &where);
  EXPECT_EQ(Count(30), 10);

  Records.SetRecordCount(0, 20, 5);
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page, &where));
  EXPECT_EQ(page, 20);
  Records.AddRecord(0, 15, 1); // an entry before page 20's: the path now leads to page 15
  Records.AddRecord(0, 20, 2, &where);
  EXPECT_EQ(Count(20), 7);
  EXPECT_EQ(Count(15), 1);
  EXPECT_EQ(Count(10), 9);
  Apply();
}

// The page the last search for room found is tried first by the next search of the session: adding to it
// keeps it, and a page that is full now is searched past, so the answer is the search from the root's.
TEST_F(PageIndex, ARememberedPageIsTakenWhileItHasRoomAndSearchedPastWhenFull) {
  Records.AddRecord(0, 10, 5);
  Records.AddRecord(0, 20, 8);
  Apply();
  int32_t page = -1;
  TVDBKeyPath where;
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page, &where));
  EXPECT_EQ(page, 20);
  EXPECT_TRUE(Records.RemembersRoomFor(0));
  EXPECT_FALSE(Records.RemembersRoomFor(1));
  Records.AddRecord(0, page, 1, &where);
  EXPECT_TRUE(Records.RemembersRoomFor(0)); // adding to the remembered entry keeps it
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page, &where));
  EXPECT_EQ(page, 20);
  Records.AddRecord(0, page, 1, &where);
  EXPECT_EQ(Count(20), 10);
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page, &where)); // page 20 is full now
  EXPECT_EQ(page, 10);
  Records.AddRecord(0, page, 5, &where);
  EXPECT_FALSE(Records.FindPageWithFreeSlot(0, page, &where));
  EXPECT_FALSE(Records.RemembersRoomFor(0));
  // Any other change of the index forgets it.
  Records.SetRecordCount(0, 10, 9);
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page, &where));
  EXPECT_EQ(page, 10);
  Records.AddRecord(0, 30, 1);
  EXPECT_FALSE(Records.RemembersRoomFor(0));
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page, &where));
  EXPECT_EQ(page, 30);
  Apply();
}

// The remembered page found and counted in one visit: taken while it has room, with nothing changed when the
// caller's check refuses it, and left to the search once it is full or forgotten.
TEST_F(PageIndex, ARememberedPageIsFoundAndCountedInOneVisit) {
  Records.AddRecord(0, 10, 5);
  Records.AddRecord(0, 20, 8);
  Apply();
  int32_t page = -1;
  const auto yes = [](int32_t) { return true; };
  EXPECT_EQ(Records.AddToRemembered(0, 1, 1, page, yes), 0); // nothing remembered yet
  TVDBKeyPath where;
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page, &where));
  Records.AddRecord(0, page, 1, &where);
  EXPECT_EQ(Count(20), 9);
  int32_t asked = -1;
  EXPECT_EQ(Records.AddToRemembered(0, 1, 1, page, [&](int32_t p) {
    asked = p;
    return false;
  }), -1);
  EXPECT_EQ(asked, 20);
  EXPECT_EQ(Count(20), 9);
  EXPECT_EQ(Records.AddToRemembered(1, 1, 1, page, yes), 0); // another session's
  EXPECT_FALSE(Records.RemembersRoomFor(0));
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page));
  EXPECT_EQ(Records.AddToRemembered(0, 1, 1, page, yes), 1);
  EXPECT_EQ(page, 20);
  EXPECT_EQ(Count(20), 10);
  EXPECT_TRUE(Records.RemembersRoomFor(0));
  EXPECT_EQ(Records.AddToRemembered(0, 1, 1, page, yes), 0); // full now
  EXPECT_FALSE(Records.RemembersRoomFor(0));
  EXPECT_EQ(Count(20), 10);
  EXPECT_EQ(Count(10), 5);
  Apply();
}

// What another writer of the same tree changed, and a session's pages cancelled, are never hidden behind a
// remembered page: the next search answers what the search from the root answers.
TEST_F(PageIndex, ARememberedPageIsNotTakenAfterAnotherWriterOrACancel) {
  Records.AddRecord(0, 10, 5);
  Records.AddRecord(0, 20, 5);
  Apply();
  int32_t page = -1;
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page));
  EXPECT_EQ(page, 20);
  // Another handle on the same tree, with a session of its own, lists a later page with room.
  TVDBBTreeRecordPageIndex other(*Store.Manager);
  other.RecordsPerPage = 10;
  other.SetRootPage(Records.GetRootPage());
  other.AddRecord(1, 30, 1);
  Store.Manager->ApplySessionPages(1);
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page));
  EXPECT_EQ(page, 30);
  // A page listed in session pages that are then cancelled is gone again.
  Records.AddRecord(0, 40, 1);
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page));
  EXPECT_EQ(page, 40);
  EXPECT_TRUE(Records.RemembersRoomFor(0));
  Store.Manager->CancelSessionPages(0);
  ASSERT_TRUE(Records.FindPageWithFreeSlot(0, page));
  EXPECT_EQ(page, 30);
  EXPECT_EQ(Count(40), 0);
}

namespace {

std::vector<char> ReadFileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// A run of inserts and deletes chooses the same pages, and leaves the same file bytes, as the search from
// the root for every insert (the index told to forget before each one).
TEST(PageIndexRemembered, ChoosesAndStoresWhatTheSearchFromTheRootDoes) {
  struct TSide {
    TStore Store{TStoreKind::File512};
    TVDBBTreeRecordPageIndex Index{*Store.Manager};
    // The file's bytes once it is closed, each page's write stamp (random at first), the file's own
    // identity and its last finished change's (both random) left out.
    std::vector<char> Bytes() {
      auto& disk = static_cast<TVDBDiskPageManager&>(*Store.Manager);
      const int32_t pages = disk.GetPageCount();
      std::vector<int64_t> stamps;
      for (int32_t p = 0; p < pages; ++p) stamps.push_back(disk.GetPageOffset(p) + int64_t(PH_STAMP));
      disk.CloseDatabaseFile();
      std::vector<char> bytes = ReadFileBytes(Store.Dir->File("t.vdb"));
      for (int64_t at : stamps)
        for (size_t i = 0; i < 4 && size_t(at) + i < bytes.size(); ++i) bytes[size_t(at) + i] = 0;
      if (bytes.size() >= VDB_FILE_ID_OFFSET + 8)
        std::fill(bytes.begin() + VDB_JOURNAL_LAST_ID_OFFSET, bytes.begin() + VDB_FILE_ID_OFFSET + 8, 0);
      return bytes;
    }
  };
  // fast searches and adds in two calls; combined finds and adds in one visit while it can, as an insert does.
  TSide fast, slow, combined;
  for (TSide* s : {&fast, &slow, &combined}) {
    s->Index.RecordsPerPage = 7;
    s->Index.CreateRoot(0);
    s->Store.Manager->ApplySessionPages(0);
  }
  std::map<int32_t, int32_t> counts; // page -> records, the same on both sides
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int32_t newPage = 1000, remembered = 0, inOneVisit = 0;
  for (int step = 0; step < 6000; ++step) {
    const uint32_t what = next(100);
    if (what < 80 || counts.empty()) {
      int32_t a = -1, b = -1;
      TVDBKeyPath wa, wb;
      const bool fa = fast.Index.FindPageWithFreeSlot(0, a, &wa);
      slow.Index.Forget();
      const bool fb = slow.Index.FindPageWithFreeSlot(0, b, &wb);
      ASSERT_EQ(fa, fb) << step;
      int32_t c = -1, checked = -1;
      TVDBKeyPath wc;
      const int added = combined.Index.AddToRemembered(0, 1, 1, c, [&](int32_t p) {
        checked = p;
        return true;
      });
      const bool fc = added > 0 || combined.Index.FindPageWithFreeSlot(0, c, &wc);
      ASSERT_EQ(fc, fb) << step;
      if (fc) {
        ASSERT_EQ(c, b) << step;
      }
      if (added > 0) {
        ASSERT_EQ(checked, c) << step;
        ++inOneVisit;
      }
      if (fa) {
        ASSERT_EQ(a, b) << step;
      } else {
        // A new page: mostly beyond the others, now and then a low number as a freed page's reuse.
        a = next(10) == 0 ? int32_t(next(900)) : newPage++;
        if (counts.count(a)) a = newPage++;
      }
      remembered += fast.Index.RemembersRoomFor(0) ? 1 : 0;
      fast.Index.AddRecord(0, a, 1, fa ? &wa : nullptr);
      slow.Index.AddRecord(0, a, 1, fa ? &wb : nullptr);
      if (added == 0) combined.Index.AddRecord(0, a, 1, fa ? &wc : nullptr);
      ++counts[a];
    } else if (what < 97) {
      auto it = counts.begin();
      std::advance(it, next(uint32_t(counts.size())));
      const int32_t left = it->second - 1;
      for (TSide* side : {&fast, &slow, &combined}) side->Index.SetRecordCount(0, it->first, left);
      if (left == 0) counts.erase(it);
      else it->second = left;
    } else {
      for (TSide* side : {&fast, &slow, &combined}) side->Store.Manager->ApplySessionPages(0);
    }
  }
  EXPECT_GT(remembered, 1000); // the remembered page was in use for most inserts
  EXPECT_GT(inOneVisit, 1000);
  for (TSide* s : {&fast, &slow, &combined}) {
    s->Store.Manager->ApplySessionPages(0);
    int64_t total = 0;
    for (auto& [p, c] : counts) total += c;
    EXPECT_EQ(s->Index.CheckRecordCount(0, total), total);
    TVDBKeyPath path;
    std::map<int32_t, int32_t> listed;
    if (s->Index.GoFirst(0, path)) {
      do
        listed[s->Index.GetPageNo(0, path)] = s->Index.GetValue(0, path);
      while (s->Index.Next(0, path));
    }
    EXPECT_EQ(listed, counts);
  }
  const std::vector<char> bytes = slow.Bytes();
  EXPECT_EQ(fast.Bytes(), bytes);
  EXPECT_EQ(combined.Bytes(), bytes);
}

// Where another process may write the file, nothing is remembered: what it wrote shows at the next lock.
TEST(PageIndexRemembered, NothingIsRememberedOnAFileOtherProcessesShare) {
  TStore store(TStoreKind::File4096);
  auto& disk = static_cast<TVDBDiskPageManager&>(*store.Manager);
  const std::string file = store.Dir->File("t.vdb");
  disk.CloseDatabaseFile();
  bool multiUser = true, needsRepair = false, readOnly = false;
  disk.OpenDatabaseFile(Utf8ToUtf16(file), TVDBPassword(), multiUser, false, needsRepair, readOnly);
  ASSERT_TRUE(disk.ChecksPageStamps());
  TVDBBTreeRecordPageIndex index(disk);
  index.RecordsPerPage = 10;
  index.CreateRoot(0);
  index.AddRecord(0, 10, 1);
  int32_t page = -1;
  TVDBKeyPath where;
  ASSERT_TRUE(index.FindPageWithFreeSlot(0, page, &where));
  EXPECT_EQ(page, 10);
  EXPECT_FALSE(index.RemembersRoomFor(0));
  index.AddRecord(0, page, 1, &where);
  EXPECT_FALSE(index.RemembersRoomFor(0));
  disk.CancelSessionPages(0);
}
