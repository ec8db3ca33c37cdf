// Calculated wide-string values live in holders that belong to record buffers: navigating back and forth
// over a table must not leave one behind per fetch. Counted through the program's allocations, so that the
// check holds in every build, not only under the leak sanitizer.
#include "engine/access/VDBTable.h"
#include "tests/engine/access/DataSetTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int64_t> gLiveAllocations{0};
} // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  gLiveAllocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}
// The standard library's temporary buffers come from the no-throw form and go back through the plain
// delete below, so both forms must take their blocks from the same place.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size ? size : 1);
  if (p) gLiveAllocations.fetch_add(1, std::memory_order_relaxed);
  return p;
}
// The replacement operator new takes its blocks from malloc, so free is the matching release here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  if (!p) return;
  gLiveAllocations.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

using namespace qzr;
using namespace qzrtest;

namespace {

class Holders : public DataSetTest {};

TEST_F(Holders, FetchingAgainAndAgainKeepsNoHolderBehind) {
  CreateNodes({{1, 0, u"a"}, {2, 0, u"b"}, {3, 1, u"c"}, {4, 1, u"d"}, {5, 2, u"e"}});
  TVDBTable t;
  t.AddField(u"ID", ftInteger, 0, fkData);
  // Longer than any short-string buffer, so that every value is an allocation of its own as well.
  t.AddField(u"Label", ftWideString, 60, fkCalculated);
  t.OnCalcFields = [](TDataSet& ds) {
    ds.FieldByName(u"Label").SetAsString(u"a calculated label of record number " + IntToStr(ds.FieldByName(u"ID").AsInteger()));
  };
  OpenNodes(t);
  auto round = [&] {
    for (t.First(); !t.Eof(); t.Next()) ASSERT_FALSE(t.FieldByName(u"Label").AsString().empty());
    for (t.Last(); !t.Bof(); t.Prior()) ASSERT_FALSE(t.FieldByName(u"Label").AsString().empty());
  };
  round();
  const int64_t before = gLiveAllocations.load();
  for (int i = 0; i < 10; ++i) round();
  EXPECT_EQ(gLiveAllocations.load(), before); // 100 fetches later
  t.Close();
}

} // namespace
