// The document model started for as long as an object lives. The model counts its starts for the whole
// process, so a test that starts it and never finishes it hands every later test of the same executable a
// model that is already running, with whatever that test registered in it.
#pragma once

#include "document/io/ZVStartup.h"

namespace qzrtest {

struct TDocumentModelScope {
  TDocumentModelScope() { qzr::InitializeDocumentModel(); }
  ~TDocumentModelScope() { qzr::FinalizeDocumentModel(); }
  TDocumentModelScope(const TDocumentModelScope&) = delete;
  TDocumentModelScope& operator=(const TDocumentModelScope&) = delete;
};

} // namespace qzrtest
