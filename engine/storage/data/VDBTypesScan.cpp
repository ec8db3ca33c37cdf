// Index range conditions; see VDBTypesScan.h.
#include "engine/storage/data/VDBTypesScan.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/data/VDBExpression.h"

#include <algorithm>
#include <cstring>

namespace qzr {

// A borrowed key buffer belongs to someone else and is left alone here, so whoever lent it must
// free it.
TVDBScanSearchCondition::~TVDBScanSearchCondition() {
  if (KeyBuffer && !Borrowed) MemoryManager().TryFreeMem(KeyBuffer);
}

// Drops the pointer in both cases but frees the block only when it is owned. KeyBufferSize and
// Borrowed keep their values, so callers that reuse the condition must set them again.
void TVDBScanSearchCondition::FreeKeyBuffer() {
  if (KeyBuffer && !Borrowed) MemoryManager().FreeAndNillMem(KeyBuffer);
  KeyBuffer = nullptr;
}

void TVDBScanSearchCondition::Assign(const TVDBScanSearchCondition& source) {
  // Without this test, assigning a condition to itself would free the key buffer before it could
  // be copied.
  if (&source == this) return;
  FreeKeyBuffer();
  // Cleared only after FreeKeyBuffer has read it: the other way round, a borrowed block would be
  // freed as if it were owned.
  Borrowed = false;
  if (source.KeyBuffer && source.KeyBufferSize > 0) {
    KeyBuffer = static_cast<uint8_t*>(MemoryManager().AllocMem(source.KeyBufferSize));
    std::memcpy(KeyBuffer, source.KeyBuffer, size_t(source.KeyBufferSize));
  }
  ScanKind = source.ScanKind;
  KeyBufferSize = source.KeyBufferSize;
  KeyFieldCount = source.KeyFieldCount;
  IndexID = source.IndexID;
  Expression = source.Expression;
  Derived = source.Derived;
  Inexact = source.Inexact;
  // Only the pointers are copied, so both conditions name the same expressions and nodes. The two
  // lists are copied together because entry k of one belongs to entry k of the other.
  SourceExpressions = source.SourceExpressions;
  SourceNodes = source.SourceNodes;
}

// The reference stays valid while the array grows, since the vector moves only the owning
// pointers. It ends when the condition is deleted or the array is cleared.
TVDBScanSearchCondition& TVDBScanSearchConditionArray::Add() {
  FItems.push_back(std::make_unique<TVDBScanSearchCondition>());
  return *FItems.back();
}

void TVDBScanSearchConditionArray::AddExpressionItem(TVDBExpression* expression) { Add().Expression = expression; }

void TVDBScanSearchConditionArray::AddCondition(const TVDBScanSearchCondition& condition) {
  // An expression item passes whatever its IndexID; without an expression, the default IndexID of
  // -1 is refused.
  if (!condition.Expression && condition.IndexID == -1)
    throw EVDBException::CreateNativeFmt(10388, u"Invalid scan condition - indexID = %d, count = %d",
                                         {condition.IndexID, Count()});
  // Filled before it joins the array, so a failing copy leaves the array as it was.
  auto item = std::make_unique<TVDBScanSearchCondition>();
  item->Assign(condition);
  FItems.push_back(std::move(item));
}

void TVDBScanSearchConditionArray::DeleteCondition(int32_t position) {
  if (position < 0 || position >= Count())
    throw EVDBException::CreateNativeFmt(10413, u"Invalid item number - ItemNo = %d, ItemCount = %d",
                                         {position, Count()});
  if (!FItems[size_t(position)]) throw EVDBException::CreateNative(10414, u"Nil pointer occured");
  // Destroys the condition and moves later ones down by one, so positions held by callers above
  // this one must be lowered.
  FItems.erase(FItems.begin() + position);
}

void TVDBScanSearchConditionArray::AddExpressionConditions(const TVDBIndexDefs& indexes, int32_t sessionID) {
  // Only the expression items present at the start are asked; the conditions they add are not.
  std::vector<TVDBExpression*> items;
  for (auto& c : FItems)
    if (c->Expression) items.push_back(c->Expression);
  // Looping over the copied list is needed because this call can append to FItems, which would
  // invalidate an iterator over it.
  for (TVDBExpression* e : items) e->CollectScanConditions(indexes, *this, sessionID);
  std::vector<TVDBExpression*> expressions;
  for (auto& c : FItems)
    if (c->Expression) expressions.push_back(c->Expression);
  if (expressions.empty()) return;
  for (int32_t i = 0; i < Count(); ++i) {
    TVDBScanSearchCondition& c = *FItems[size_t(i)];
    if (c.Expression) continue;
    auto* index = static_cast<const TVDBIndexDef*>(indexes.FindByID(c.IndexID));
    // A condition whose index ID is not found among the definitions stays as it was collected.
    if (index) ExtendCondition(i, *index, expressions);
  }
}

void TVDBScanSearchConditionArray::ExtendCondition(int32_t position, const TVDBIndexDef& index,
                                                   const std::vector<TVDBExpression*>& expressions) {
  if (index.GetColumnCount() < 2) return;
  TVDBScanSearchCondition& c = (*this)[position];
  // Each round lets one expression add a column; a round where none does ends it. Every added column makes
  // the condition longer, so the rounds end with the index's columns.
  for (int32_t rounds = 0; rounds < index.GetColumnCount(); ++rounds) {
    bool added = false;
    for (TVDBExpression* e : expressions)
      if (e->ExtendScanCondition(c, index)) {
        added = true;
        // The next round starts again from the first expression, because one that could add
        // nothing before may fit the column that now follows.
        break;
      }
    if (!added) break;
  }
}

// Drops derived conditions that the chosen start and stop do not use, keeping both positions on
// the same conditions. With start 2 and stop 3, deleting position 0 makes them 1 and 2, and the
// search begins again at 0.
void TVDBScanSearchConditionArray::DeleteDerivedConditions(int32_t& start, int32_t& stop) {
  int32_t i = 0;
  while (i < Count() - 1) {
    if (i != start && i != stop && FItems[size_t(i)]->Derived) {
      DeleteCondition(i);
      if (start > i) --start;
      if (stop > i) --stop;
      i = 0;
    } else {
      ++i;
    }
  }
}

// Changes positions, so a start or stop chosen earlier may name another condition afterwards.
void TVDBScanSearchConditionArray::MoveRangesFirst() {
  std::stable_partition(FItems.begin(), FItems.end(), [](const auto& c) { return c->Expression == nullptr; });
}

void TVDBScanSearchConditionArray::RemoveIndexedConditions(int32_t start, int32_t stop) {
  // A scan that reads through no index takes nothing out: a step of a filtered walk asks this once per row.
  if ((start < 0 || start >= Count()) && (stop < 0 || stop >= Count())) return;
  // Collected first, so that the loop below does not depend on FItems while the expressions work
  // on the array.
  std::vector<TVDBExpression*> items;
  for (auto& c : FItems)
    if (c->Expression) items.push_back(c->Expression);
  for (TVDBExpression* e : items) e->RemoveIndexedConditions(*this, start, stop);
}

// Counterpart of RemoveIndexedConditions: hands each recorded node back to the expression it came
// from. Positions outside the array, such as -1, are skipped.
void TVDBScanSearchConditionArray::RestoreIndexedConditions(int32_t start, int32_t stop) {
  for (int32_t position : {start, stop}) {
    if (position < 0 || position >= Count()) continue;
    TVDBScanSearchCondition& c = *FItems[size_t(position)];
    for (size_t k = 0; k < c.SourceNodes.size() && k < c.SourceExpressions.size(); ++k)
      c.SourceExpressions[k]->AddConditionNode(c.SourceNodes[k]);
    // When one condition serves as both start and stop, a second pass would add its nodes twice.
    if (start == stop) break;
  }
}

} // namespace qzr
