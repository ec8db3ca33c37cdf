// The read of a whole B-tree: leaves in key order, and what the hooks make of pages passed over, stops and
// pages that cannot be read.
#include "engine/storage/data/VDBBTreeLeafWalker.h"
#include "tests/engine/storage/data/BTreeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

using namespace qzr;
using namespace qzrtest;

namespace {

// A tree of three levels in 512-byte pages over one integer column, filled in random order with 0..N-1.
class BTreeLeafWalker : public ::testing::Test {
protected:
  static constexpr int32_t N = 3000;
  BTreeLeafWalker() : Store(TStoreKind::File512) {
    OneIntegerKey(Table, Keys);
    Tree = std::make_unique<TTree>(*Store.Manager, Keys);
    std::vector<int32_t> values(N);
    std::iota(values.begin(), values.end(), 0);
    std::shuffle(values.begin(), values.end(), std::mt19937(7));
    // One change for all the insertions: an apply each would make the fixture the slowest part.
    Tree->WithRoot([&](TVDBBTreePage& root) {
      for (int32_t v : values) {
        uint8_t key[5] = {0}, ref[6];
        std::memcpy(key + 1, &v, 4);
        PutRecordRef(ref, {v, 0});
        TVDBKeyPath path;
        root.InsertEntry(Store.Session, key, path, ref);
      }
      return 0;
    });
  }
  // The values of the leaves the walker hands over, in the order it hands them.
  std::vector<int32_t> Values(TVDBBTreeLeafWalker& walker, bool* read = nullptr) {
    std::vector<int32_t> out;
    const bool r = walker.Walk(Tree->RootNo, [&](TVDBBTreePage& leaf) {
      for (int32_t e = 0; e < leaf.GetEntryCount(); ++e) {
        int32_t v;
        std::memcpy(&v, leaf.EntryKey(e) + 1, 4);
        out.push_back(v);
      }
      return true;
    });
    if (read) *read = r;
    return out;
  }
  TStore Store;
  TTableDouble Table;
  TVDBRecordKeyRef Keys;
  std::unique_ptr<TTree> Tree;
};

TEST_F(BTreeLeafWalker, HandsOverEveryLeafInKeyOrderWithTheDepthOfEachPage) {
  TVDBBTreeLeafWalker walker(*Store.Manager, Keys, Store.Session);
  std::vector<int32_t> depths;
  walker.OnPage = [&](int32_t, int32_t depth) {
    depths.push_back(depth);
    return TVDBBTreeStep::Read;
  };
  bool read = false;
  const std::vector<int32_t> values = Values(walker, &read);
  EXPECT_TRUE(read);
  std::vector<int32_t> all(N);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(values, all);
  ASSERT_FALSE(depths.empty());
  EXPECT_EQ(depths.front(), 0);
  EXPECT_GE(*std::max_element(depths.begin(), depths.end()), 2);
  // A root of -1 is a tree without pages.
  EXPECT_TRUE(walker.Walk(-1, [](TVDBBTreePage&) { return false; }));
}

// The page the hook passes over takes its subtree with it and the walk goes on; a stop ends it there.
TEST_F(BTreeLeafWalker, PassingOverAPageLeavesItsSubtreeAndAStopEndsTheWalk) {
  int32_t second = -1; // the root's second child
  Tree->WithRoot([&](TVDBBTreePage& root) {
    EXPECT_FALSE(root.IsLeaf());
    second = root.ChildPageNo(1);
    return 0;
  });
  for (TVDBBTreeStep step : {TVDBBTreeStep::PassOver, TVDBBTreeStep::Stop}) {
    TVDBBTreeLeafWalker walker(*Store.Manager, Keys, Store.Session);
    walker.OnPage = [&](int32_t pageNo, int32_t) { return pageNo == second ? step : TVDBBTreeStep::Read; };
    bool read = true;
    const std::vector<int32_t> values = Values(walker, &read);
    EXPECT_EQ(read, step == TVDBBTreeStep::PassOver);
    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.front(), 0);
    if (step == TVDBBTreeStep::PassOver) {
      EXPECT_EQ(values.back(), N - 1);
      EXPECT_LT(values.size(), size_t(N));
    } else {
      EXPECT_LT(values.back(), N - 1);
    }
  }
}

// A page that is no tree page: without the hook its error passes, with it the walk goes on or stops.
TEST_F(BTreeLeafWalker, APageThatCannotBeReadGoesToItsHook) {
  const int32_t notATree = 0; // the file header page
  TVDBBTreeLeafWalker walker(*Store.Manager, Keys, Store.Session);
  auto none = [](TVDBBTreePage&) { return true; };
  EXPECT_ANY_THROW(walker.Walk(notATree, none));
  std::vector<int32_t> named;
  for (TVDBBTreeStep step : {TVDBBTreeStep::PassOver, TVDBBTreeStep::Stop}) {
    walker.OnUnreadable = [&](int32_t pageNo, const std::exception&) {
      named.push_back(pageNo);
      return step;
    };
    EXPECT_EQ(walker.Walk(notATree, none), step == TVDBBTreeStep::PassOver);
  }
  EXPECT_EQ(named, (std::vector<int32_t>{notATree, notATree}));
}

} // namespace
