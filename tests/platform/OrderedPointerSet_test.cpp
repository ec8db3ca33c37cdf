// The ordered pointer set against a plain vector worked the slow way (search, erase), over a long random run
// of adds and removes: the same pointers in the same order after every step, the last one at the back, and
// closing the whole list from the back or the front as the engine does.
#include "platform/OrderedPointerSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace qzr;

namespace {

TEST(OrderedPointerSet, KeepsTheOrderAndTheMembersOfAPlainList) {
  std::vector<int> items(200);
  TOrderedPointerSet<int> set;
  std::vector<int*> oracle;
  uint32_t seed = 7;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int step = 0; step < 20000; ++step) {
    int* p = &items[next() % items.size()];
    const bool held = std::find(oracle.begin(), oracle.end(), p) != oracle.end();
    ASSERT_EQ(set.Contains(p), held);
    if (next() % 3 == 0) {
      ASSERT_EQ(set.Add(p), !held);
      if (!held) oracle.push_back(p);
    } else {
      ASSERT_EQ(set.Remove(p), held);
      oracle.erase(std::remove(oracle.begin(), oracle.end(), p), oracle.end());
    }
    ASSERT_EQ(set.size(), oracle.size());
    ASSERT_EQ(set.empty(), oracle.empty());
    if (!oracle.empty()) {
      ASSERT_EQ(set.back(), oracle.back());
    }
    if (step % 97 == 0) {
      ASSERT_EQ(set.Ordered(), oracle);
    }
  }
  EXPECT_EQ(set.Ordered(), oracle);
}

TEST(OrderedPointerSet, EmptiesFromEitherEnd) {
  std::vector<int> items(1000);
  for (const bool fromBack : {true, false}) {
    TOrderedPointerSet<int> set;
    for (int& i : items) EXPECT_TRUE(set.Add(&i));
    EXPECT_FALSE(set.Add(&items[3])) << "a pointer is held once";
    for (size_t n = 0; n < items.size(); ++n) {
      int* first = set.Ordered().front();
      ASSERT_EQ(first, fromBack ? &items[0] : &items[n]);
      ASSERT_TRUE(set.Remove(fromBack ? set.back() : first));
    }
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(set.Ordered().empty());
    EXPECT_FALSE(set.Remove(&items[0]));
  }
}

} // namespace
