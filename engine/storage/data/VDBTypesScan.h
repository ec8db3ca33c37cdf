// Index range conditions: what a scan of one index must satisfy (a scan kind against a key in record-buffer
// layout over the leading index columns), or an expression item tested per record. The conditioned search
// plans with arrays of them; conditions derived from an expression record the comparison nodes they came
// from, so that the planner can take those nodes out of the expression while the index does their work.
//
// The array asks the expressions (the SQL layer's, or the stand-in) to derive, extend, remove and restore
// conditions; those operations are implemented with the expression interface (VDBExpression).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

class TVDBExpression;
class TVDBExpressionNode;
class TVDBIndexDef;
class TVDBIndexDefs;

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
  explicit TVDBScanSearchCondition(bool borrowed = false) : Borrowed(borrowed) {}
  ~TVDBScanSearchCondition(); // frees an owned key buffer
  TVDBScanSearchCondition(const TVDBScanSearchCondition&) = delete;
  TVDBScanSearchCondition& operator=(const TVDBScanSearchCondition&) = delete;

  void FreeKeyBuffer();
  // A copy of the source with a key buffer of its own (never borrowed).
  void Assign(const TVDBScanSearchCondition& source);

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
  TVDBScanSearchCondition& Add(); // a new empty condition at the end
  int32_t Count() const { return int32_t(FItems.size()); }
  TVDBScanSearchCondition& operator[](int32_t i) { return *FItems.at(size_t(i)); }
  void Clear() { FItems.clear(); }

  void AddExpressionItem(TVDBExpression* expression);
  // 10388 for a condition with neither an expression nor an index.
  void AddCondition(const TVDBScanSearchCondition& condition);
  // 10413 for a position outside the array.
  void DeleteCondition(int32_t position);
  void AddExpressionConditions(const TVDBIndexDefs& indexes, int32_t sessionID);
  void ExtendCondition(int32_t position, const TVDBIndexDef& index, const std::vector<TVDBExpression*>& expressions);
  void DeleteDerivedConditions(int32_t& start, int32_t& stop);
  void RemoveIndexedConditions(int32_t start, int32_t stop);
  void RestoreIndexedConditions(int32_t start, int32_t stop);
  // The range conditions (those without an expression) before the others, each group in its own order.
  void MoveRangesFirst();

private:
  std::vector<std::unique_ptr<TVDBScanSearchCondition>> FItems; // owned
};

} // namespace qzr
