// The read of a whole B-tree; see VDBBTreeLeafWalker.h.
#include "engine/storage/data/VDBBTreeLeafWalker.h"

#include <utility>
#include <vector>

namespace qzr {

bool TVDBBTreeLeafWalker::Walk(int32_t root, const std::function<bool(TVDBBTreePage& leaf)>& leaf) {
  if (root == -1) return true;
  TVDBBTreeWalk walk(FManager);
  // Pages still to read with their depths; children go on in reverse, so that the first comes off first.
  std::vector<std::pair<int32_t, int32_t>> todo{{root, 0}};
  while (!todo.empty()) {
    const auto [pageNo, depth] = todo.back();
    todo.pop_back();
    const TVDBBTreeStep step = OnPage ? OnPage(pageNo, depth) : TVDBBTreeStep::Read;
    if (step == TVDBBTreeStep::Stop) return false;
    if (step == TVDBBTreeStep::PassOver) continue;
    try {
      auto page = TVDBBTreePage::Fetch(FManager, FKeyRef, FSession, pageNo, walk, depth);
      if (page->IsLeaf()) {
        if (!leaf(*page)) return false;
      } else {
        for (int32_t i = page->GetEntryCount() - 1; i >= 0; --i) todo.emplace_back(page->ChildPageNo(i), depth + 1);
      }
    } catch (const std::exception& e) {
      if (!OnUnreadable) throw;
      if (OnUnreadable(pageNo, e) == TVDBBTreeStep::Stop) return false;
    }
  }
  return true;
}

} // namespace qzr
