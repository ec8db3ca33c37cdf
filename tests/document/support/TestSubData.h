// A sub-document for the container's tests: it stands in cell `cell` of the item at ownerIndex of its
// container, as a table cell does, and leaves every question of settings and hosts to that container.
#pragma once

#include "document/model/CZVData.h"

#include <memory>

namespace qzrtest {

// The place of a TTestSubData in its owner item; places compare by cell.
class TCellPosition : public qzr::TZVStoreSubZVData {
public:
  explicit TCellPosition(int cell) : Cell(cell) {}
  int Compare(const qzr::TZVStoreSubZVData& other) const override {
    return Cell - static_cast<const TCellPosition&>(other).Cell;
  }
  int Cell;
};

class TTestSubData : public qzr::TCustomZVData {
public:
  explicit TTestSubData(qzr::TCustomZVData* container, int ownerIndex = 0, int cell = 0)
      : FContainer(container), FOwnerIndex(ownerIndex), FCell(cell) {}
  qzr::TCustomZVData* GetContainerData() override { return FContainer; }
  qzr::TCustomZVData* GetTopData() override { return FContainer->GetTopData(); }
  qzr::TCustomZVData* GetOuterContainerData() override { return FContainer; }
  qzr::TCustomZVData* GetOutermostData() override { return FContainer->GetOutermostData(); }
  uint16_t GetStateBits() override { return 0; }
  void SetStateBits(uint16_t) override {}
  int GetOwnerItemPosition(std::unique_ptr<qzr::TZVStoreSubZVData>& position) override {
    position = std::make_unique<TCellPosition>(FCell);
    return FOwnerIndex;
  }

private:
  qzr::TCustomZVData* FContainer; // not owned
  int FOwnerIndex;
  int FCell;
};

} // namespace qzrtest
