// How a record key reference compares, set for the length of one operation. A search compares fewer
// columns than the index has, or text columns by a prefix; a walk that checks the order of stored keys
// compares them whole. Each sets the key reference for what it does and hands back what it found, so that
// whatever ran before and runs after compares as it did.
//
// Notes on the design:
//  1. Inside a scope every column compares its whole value until the operation sets prefix lengths.
//  2. The column count and the prefix lengths the scope found are back in place on every way out, errors
//     included, also when scopes nest.
#pragma once

#include "engine/storage/data/VDBBTreeKeys.h"

#include <cstdint>
#include <vector>

namespace qzr {

class TVDBKeyCompareScope {
public:
  // Compares the first columns of every key (the key reference caps it at its part count), whole values.
  TVDBKeyCompareScope(TVDBRecordKeyRef& keyRef, int32_t columns);
  ~TVDBKeyCompareScope();
  TVDBKeyCompareScope(const TVDBKeyCompareScope&) = delete;
  TVDBKeyCompareScope& operator=(const TVDBKeyCompareScope&) = delete;

private:
  TVDBRecordKeyRef& FKeyRef;
  int32_t FColumns;              // the column count found
  std::vector<int32_t> FLengths; // the prefix lengths found
};

} // namespace qzr
