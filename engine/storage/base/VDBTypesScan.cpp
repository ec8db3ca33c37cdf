// Index range conditions; see VDBTypesScan.h.
#include "engine/storage/base/VDBTypesScan.h"

#include "engine/storage/base/VDBMemory.h"

namespace qzr {

// Frees a condition's key buffer unless it is borrowed; each condition is allocated separately, so
// a reference from Add stays valid while others are added.
TVDBScanSearchCondition::~TVDBScanSearchCondition() {
  if (KeyBuffer && !Borrowed) MemoryManager().TryFreeMem(KeyBuffer);
}

TVDBScanSearchCondition& TVDBScanSearchConditionArray::Add() {
  FItems.push_back(std::make_unique<TVDBScanSearchCondition>());
  return *FItems.back();
}

} // namespace qzr
