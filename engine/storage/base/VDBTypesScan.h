// Index range conditions: what a scan of one index must satisfy (a scan kind against a key in record-buffer
// layout over the leading index columns), or an expression item tested per record. The conditioned search
// plans with arrays of them; conditions derived from an expression record the comparison nodes they came
// from, so that the planner can take those nodes out of the expression while the index does their work.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TVDBExpression;
class TVDBExpressionNode;

// Scan kinds, in index order.
enum TVDBScanKind : uint8_t {
  skNone = 0,
  skEqual = 1,
  skBefore = 2,
  skAfter = 3,
  skBeforeOrEqual = 4,
  skAfterOrEqual = 5,
};

class TVDBScanSearchCondition {
public:
  TVDBScanSearchCondition() = default;
  ~TVDBScanSearchCondition(); // frees an owned key buffer
  TVDBScanSearchCondition(const TVDBScanSearchCondition&) = delete;
  TVDBScanSearchCondition& operator=(const TVDBScanSearchCondition&) = delete;

  TVDBExpression* Expression = nullptr; // an expression item; not owned
  uint8_t ScanKind = skNone;
  uint8_t* KeyBuffer = nullptr;         // a block of MemoryManager() unless Borrowed
  int32_t KeyBufferSize = 0;
  int32_t KeyFieldCount = 0;            // leading index columns that take part
  int32_t IndexID = -1;
  bool Derived = false;                 // taken from a comparison that the expression still tests
  std::vector<TVDBExpression*> SourceExpressions;  // parallel to SourceNodes; not owned
  std::vector<TVDBExpressionNode*> SourceNodes;    // owned by their expressions
  bool Borrowed = false;
  bool Inexact = false;                 // equality is a prefix match
};

class TVDBScanSearchConditionArray {
public:
  TVDBScanSearchCondition& Add();
  int32_t Count() const { return int32_t(FItems.size()); }
  TVDBScanSearchCondition& operator[](int32_t i) { return *FItems.at(size_t(i)); }
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TVDBScanSearchCondition>> FItems; // owned
};

} // namespace qzr
