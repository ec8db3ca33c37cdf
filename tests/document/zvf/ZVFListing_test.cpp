// The listing of a document: a table's record leaves out its cells' documents, which are listed beneath
// it, so that the listing of nested tables grows with their number, not with the square of it or worse.
#include "tests/document/support/ZVFTestSupport.h"

#include "document/model/ZVItem.h"
#include "document/table/ZVTable.h"

#include <sstream>

using namespace qzr;
using namespace qzrtest;

namespace {

class ZVFListing : public TZVFTest {
public:
  // A 1 x 1 table in doc whose cell holds "L<level>" and the next table, depth tables in all.
  void Nest(TCustomZVData& doc, int level, int depth) {
    auto table = TZVTableItemInfo::CreateWithSize(1, 1, &doc);
    TCustomZVData& cell = *table->GetCells(0, 0);
    cell.ClearItems();
    cell.AppendItemObject("L" + std::to_string(level), NewItemForStyle(0, &cell), false);
    if (level < depth) Nest(cell, level + 1, depth);
    doc.AppendItemObject({}, std::move(table), false);
  }
  size_t ListingSize(int depth) {
    TZVFDoc doc(Sheet);
    Nest(doc, 1, depth);
    const std::string listing = ListZVFDocument(doc);
    EXPECT_NE(listing.find("text \"L" + std::to_string(depth) + "\""), std::string::npos) << listing;
    return listing.size();
  }
};

TEST_F(ZVFListing, NestedTablesGrowLinearly) {
  const size_t four = ListingSize(4), eight = ListingSize(8), twelve = ListingSize(12);
  // Each level adds the same: its record, its cell's line and the indentation.
  EXPECT_LT(eight, 2 * four + 2000) << four << " " << eight;
  EXPECT_LT(twelve, 3 * four + 4000) << four << " " << twelve;
}

TEST_F(ZVFListing, ATablesRecordHoldsNoCellDocument) {
  Nest(Doc, 1, 2);
  const std::string listing = List();
  // Both tables' records are alike: the outer one does not carry the inner one.
  std::vector<std::string> records;
  std::stringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (line.find("kind -60") != std::string::npos) records.push_back(line.substr(line.find(" record ")));
  ASSERT_EQ(records.size(), 2u) << listing;
  EXPECT_EQ(records[0], records[1]) << listing;
  // What the listing leaves out the ZVF keeps: the saved note still holds both cells' text.
  TZVFDoc back(Sheet);
  ASSERT_TRUE(Load(back, Save(Doc)));
  EXPECT_NE(ListZVFDocument(back).find("text \"L2\""), std::string::npos) << ListZVFDocument(back);
}

} // namespace
