// A read of a whole B-tree from its root: every page it names, depth first, so that its leaves come in key
// order. The consistency check counts each page for its owner and reads on past a damaged one; the repair
// reads an index's entries as a witness of its records and gives up on the first page that does not belong.
// Each says so through the walker's hooks; the order of the pages and the fetching are the walker's.
//
// Notes on the design:
//  1. Every page is fetched and checked as a tree operation fetches it (TVDBBTreePage::Fetch), with the
//     depth it was named at, and all fetches of one walk share one page budget, so a cycle or a tree too
//     deep ends in a corruption error instead of running on.
//  2. Nothing is written: pages are released unchanged.
#pragma once

#include "engine/storage/data/VDBBTree.h"

#include <cstdint>
#include <exception>
#include <functional>

namespace qzr {

// What a walk does next with a page.
enum class TVDBBTreeStep {
  Read,     // read it (a leaf goes to the caller, a node's children are walked)
  PassOver, // leave it and what is below it, and go on with the rest
  Stop,     // end the walk
};

class TVDBBTreeLeafWalker {
public:
  TVDBBTreeLeafWalker(TVDBPageManager& manager, TVDBBTreeKeyRef& keyRef, int32_t session)
      : FManager(manager), FKeyRef(keyRef), FSession(session) {}

  // Asked for every page the tree names before it is read (depth 0: the root); without it, every page is read.
  std::function<TVDBBTreeStep(int32_t pageNo, int32_t depth)> OnPage;
  // Asked when a page cannot be read or the leaf hook raised (never Read); without it, the error passes.
  std::function<TVDBBTreeStep(int32_t pageNo, const std::exception& error)> OnUnreadable;

  // Hands every leaf to leaf, in key order, until a hook or leaf (answering false) stops the walk. A root of
  // -1 is a tree without pages. False when the walk was stopped.
  bool Walk(int32_t root, const std::function<bool(TVDBBTreePage& leaf)>& leaf);

private:
  TVDBPageManager& FManager;
  TVDBBTreeKeyRef& FKeyRef;
  int32_t FSession;
};

} // namespace qzr
