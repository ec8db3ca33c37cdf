// The join operator's column lists: lengths, columns found once, pairs from two inputs turned the right
// way round (the rows of every join kind are checked against SQLite in the statement tests).
#include "tests/engine/access/ao/AOTestSupport.h"

#include "engine/access/ao/VDBAOJoin.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/Strings.h"

#include <gtest/gtest.h>

using namespace qzr;
using qzrtest::TValuesAO;

namespace {

// A stand-in for a base table that can go back (the join reads it in place).
class TCountingAO : public TValuesAO {
public:
  using TValuesAO::TValuesAO;
  bool CanSavePosition() const override { return true; }
};

} // namespace

namespace {

std::unique_ptr<TCountingAO> Values(const char16_t* name, std::vector<UnicodeString> columns) {
  return std::make_unique<TCountingAO>(name, u"", std::move(columns), std::vector<std::vector<int32_t>>{{1, 2}});
}

TVDBSelectListItem Column(const char16_t* table, const char16_t* field) {
  TVDBSelectListItem item;
  item.TableName = table;
  item.FieldName = field;
  return item;
}

int32_t JoinError(std::vector<TVDBSelectListItem> left, std::vector<TVDBSelectListItem> right, std::string& text) {
  TVDBFields l, r;
  for (auto& i : left) l.Add(i);
  for (auto& i : right) r.Add(i);
  try {
    TVDBAOJoin join(Values(u"T", {u"A", u"B"}), Values(u"U", {u"C", u"D"}), nullptr, &l, &r, false, jkInner);
  } catch (const EVDBException& e) {
    text = Utf16ToUtf8(e.Message());
    return e.NativeError();
  }
  return 0;
}

TEST(VDBAOJoin, ColumnListsAreChecked) {
  std::string text;
  EXPECT_EQ(JoinError({Column(u"T", u"A")}, {}, text), 10330);
  EXPECT_EQ(text, "Error - different list lengths. L1 = 1, L2 = 0 - Native error: 10330");
  EXPECT_EQ(JoinError({Column(u"T", u"A")}, {Column(u"T", u"B")}, text), 10334);
  EXPECT_EQ(text, "Both join fields are from the same table. Field1 = 'A', Field2 = 'B', No1 = 0, No2 = 1. - Native error: 10334");
  EXPECT_EQ(JoinError({Column(u"U", u"C")}, {Column(u"T", u"A")}, text), 0); // turned the right way round
  EXPECT_EQ(JoinError({Column(u"T", u"X")}, {Column(u"U", u"C")}, text), 10331);
  EXPECT_EQ(text, "Invalid field for join operation. Table name = 'T', FieldName = 'X', i = 0, FieldExists = 0 - Native error: 10331");
}

} // namespace
