// The compare scope of a record key reference; see VDBKeyCompareScope.h.
#include "engine/storage/data/VDBKeyCompareScope.h"

namespace qzr {

// No lengths at all compare whole values as a length of -1 for each column does; taking the found ones by
// swap costs an allocation only where the operation sets lengths of its own.
TVDBKeyCompareScope::TVDBKeyCompareScope(TVDBRecordKeyRef& keyRef, int32_t columns)
    : FKeyRef(keyRef), FColumns(keyRef.CompareColumnCount) {
  FLengths.swap(FKeyRef.CompareLengths);
  FKeyRef.CompareColumnCount = columns;
}

TVDBKeyCompareScope::~TVDBKeyCompareScope() {
  FKeyRef.CompareColumnCount = FColumns;
  FKeyRef.CompareLengths.swap(FLengths);
}

} // namespace qzr
