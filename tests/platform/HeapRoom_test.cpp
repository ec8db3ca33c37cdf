// Pages given back: the whole pages inside the range read as zeros and the bytes around them keep their
// values; a range of a few pages is left as it is.
#include "platform/HeapRoom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(GiveBackPages, WholePagesInsideTheRangeReadZeroAndTheRestIsKept) {
  constexpr size_t kPage = 4096;
  const struct {
    size_t offset, bytes;
    bool given;
  } cases[] = {{100, 512 * 1024, true}, {0, 64 * kPage, true}, {kPage - 1, 16 * kPage + 1, true},
               {100, 15 * kPage, false}, {0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    SCOPED_TRACE(c.bytes);
    std::vector<uint8_t> block(size_t(1) << 20, 0xAB);
    uint8_t* begin = block.data() + c.offset;
    qzr::GiveBackPages(begin, c.bytes);
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(begin) + c.bytes) & ~(kPage - 1);
    size_t zeros = 0, changedOutside = 0;
    for (size_t i = 0; i < block.size(); ++i) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(block.data() + i);
      const bool inside = at >= from && at < to;
      if (inside) zeros += block[i] == 0;
      else changedOutside += block[i] != 0xAB;
    }
    EXPECT_EQ(changedOutside, 0u);
    EXPECT_EQ(zeros, c.given ? size_t(to - from) : 0u);
  }
  qzr::GiveBackPages(nullptr, size_t(1) << 20); // nothing to give
}

} // namespace
