// The projection and TOP operators; see VDBAOTableExpr.h.
#include "engine/access/ao/VDBAOTableExpr.h"

#include "engine/access/ao/VDBAOTable.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cstdint>

namespace qzr {

namespace {

// One link per returned input column (select-list order), or per input link without a select list.
void AddPassThroughLinks(TVDBAO& op) {
  TVDBAO& input = *op.FLeft;
  if (input.FSelectListSet && !input.FVisibleFields.empty()) {
    for (int32_t v : input.FVisibleFields) op.AddInputLink(v, true);
    return;
  }
  for (int32_t i = 0; i < input.LinkCount(); ++i) op.AddInputLink(i, true);
}

} // namespace

TVDBAOTableExpr::TVDBAOTableExpr(std::unique_ptr<TVDBAO> input) : TVDBAO(std::move(input), nullptr, u"", u"") {
  FMaterialised = false;
  AddPassThroughLinks(*this);
}

void TVDBAOTableExpr::SetRowLimit(int32_t firstRow, int32_t count) {
  TVDBAO::SetRowLimit(firstRow, count);
  if (FRowLimit >= 0) FLeft->SetRowLimit(firstRow, count);
}

void TVDBAOTableExpr::ReturnInputColumns(bool distinct) {
  FVisibleFields.clear();
  for (size_t i = 0; i < FLinks.size(); ++i) {
    TVDBFieldLink& l = FLinks[i];
    const TVDBFieldLink& in = FLeft->Link(l.FieldNo);
    l.DisplayName = in.DisplayName.empty() ? l.FieldName : in.DisplayName;
    FVisibleFields.push_back(int32_t(i));
  }
  FSelectListSet = true;
  // By link, not by name: two returned columns may share a name.
  FDistinct = distinct && !FVisibleFields.empty();
  FDistinctLinks = FDistinct ? FVisibleFields : std::vector<int32_t>();
}

void TVDBAOTableExpr::Execute(bool topLevel, int32_t context1, int32_t context2) {
  auto* table = dynamic_cast<TVDBAOTable*>(FLeft.get());
  TVDBOrderLists lists;
  if (table && table->HandOverOrderBy(lists)) {
    for (UnicodeString& f : lists.Fields) {
      int32_t own = -1;
      if (FindLinkByName(f, own)) continue;
      int32_t in = -1;
      if (!FLeft->FindLinkByName(f, in)) continue;
      const TVDBFieldLink& inputLink = FLeft->Link(in);
      if (!inputLink.DisplayName.empty()) {
        f = AnsiUpperCase(inputLink.DisplayName);
        if (FindLinkByName(f, own)) continue;
      }
      // A sort column outside the select list is carried into the result (not returned) to sort on.
      const int32_t added = AddInputLink(in, false);
      FLinks[size_t(added)].Hidden = false;
      f = AnsiUpperCase(FLinks[size_t(added)].FieldName);
    }
    FOrderLists = std::make_unique<TVDBOrderLists>(std::move(lists));
  }
  if (FOrderLists)
    for (const UnicodeString& f : FOrderLists->Fields) {
      // The index that sorts the result needs the column in the result table, returned or not.
      int32_t own = -1;
      if (FindLinkByName(f, own) && FLinks[size_t(own)].Hidden) FLinks[size_t(own)].Hidden = false;
    }
  TVDBAO::Execute(topLevel, context1, context2);
}

TVDBAOSQLTopRowCount::TVDBAOSQLTopRowCount(std::unique_ptr<TVDBAO> input)
    : TVDBAO(std::move(input), nullptr, u"", u"") {
  FMaterialised = false;
  AddPassThroughLinks(*this);
}

void TVDBAOSQLTopRowCount::SetRowLimit(int32_t firstRow, int32_t count) {
  TVDBAO::SetRowLimit(firstRow, count);
  // The input keeps every row up to the last one wanted; the rows before the first are skipped here, once.
  const int64_t last = int64_t(count) + (firstRow > 1 ? firstRow - 1 : 0);
  FLeft->SetRowLimit(1, int32_t(std::min<int64_t>(last, INT32_MAX)));
}

} // namespace qzr
