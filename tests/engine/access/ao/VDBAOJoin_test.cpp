// The join operator's column lists: lengths, columns found once, pairs from two inputs turned the right
// way round (the rows of every join kind are checked against SQLite in the statement tests); names found in a
// chain of joins from its map as level by level.
#include "tests/engine/access/ao/AOTestSupport.h"

#include "engine/access/ao/VDBAOColumnMap.h"
#include "engine/access/ao/VDBAOJoin.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/Strings.h"

#include <gtest/gtest.h>

using namespace qzr;
using qzrtest::TValuesAO;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace VDBAOJoin_test {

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

// A chain T(ID, K) - U(UID, K) - V(VID, W) - X(XID, W): the inputs' equal names make renamed links (K_1, W_1)
// at some levels, so that the map takes a level both as one of its own and as an input asked by name. Every
// name at every level finds what the levels asked one by one find, names two tables carry stay ambiguous, a
// renamed link answers to no name, and a found column is made visible down to its table.
TEST(VDBAOJoin, AChainFindsNamesAsItsLevelsDo) {
  auto join = [](std::unique_ptr<TVDBAO> left, std::unique_ptr<TVDBAO> right, TVDBSelectListItem l,
                 TVDBSelectListItem r) {
    TVDBFields lf, rf;
    lf.Add(l);
    rf.Add(r);
    return std::make_unique<TVDBAOJoin>(std::move(left), std::move(right), nullptr, &lf, &rf, false, jkInner);
  };
  auto j1 = join(Values(u"T", {u"ID", u"K"}), Values(u"U", {u"UID", u"K"}), Column(u"T", u"ID"), Column(u"U", u"UID"));
  // Unqualified join columns: found through the map of the level being made.
  auto j2 = join(std::move(j1), Values(u"V", {u"VID", u"W"}), Column(u"", u"id"), Column(u"", u"VID"));
  auto j3 = join(std::move(j2), Values(u"X", {u"XID", u"W"}), Column(u"", u"VID"), Column(u"", u"XID"));
  TVDBAO* levels[3] = {j3->FLeft->FLeft.get(), j3->FLeft.get(), j3.get()};
  auto find = [](TVDBAO& op, const char16_t* name, bool viaLevels) {
    std::vector<int32_t> found;
    TVDBAOColumnMap::FBypass = viaLevels;
    const int32_t n = op.FindFields(name, UnicodeString(), false, true, &found, false);
    TVDBAOColumnMap::FBypass = false;
    EXPECT_EQ(size_t(n), found.size());
    return found;
  };
  auto expectLevelsAgree = [&] {
    for (TVDBAO* level : levels)
      for (const char16_t* name : {u"ID", u"K", u"k", u"K_1", u"UID", u"VID", u"W", u"W_1", u"XID", u"NONE", u"NEW"})
        EXPECT_EQ(find(*level, name, false), find(*level, name, true)) << Utf16ToUtf8(name);
  };
  expectLevelsAgree();
  const struct {
    int level;
    const char16_t* name;
    size_t found;
  } kCases[] = {{1, u"K", 2}, {2, u"K", 2}, {1, u"W", 1}, {2, u"W", 2}, {2, u"ID", 1}, {2, u"NONE", 0},
                // The names that told equal names apart are no table's: they find nothing, or a statement's
                // name would reach whichever column the renaming gave it to.
                {2, u"k_1", 0}, {2, u"W_1", 0}};
  for (const auto& c : kCases) EXPECT_EQ(find(*levels[c.level], c.name, false).size(), c.found) << Utf16ToUtf8(c.name);
  // A join over a column two tables below carry is refused, as at the level that carries both.
  auto* top = j3.release();
  EXPECT_THROW(join(std::unique_ptr<TVDBAO>(top), Values(u"Y", {u"YK"}), Column(u"", u"K"), Column(u"", u"YK")),
               EVDBException);
  // (the failed join freed the chain with its inputs)
}

TEST(VDBAOJoin, AColumnFoundAtTheTopOfAChainIsVisibleAtEveryLevel) {
  auto join = [](std::unique_ptr<TVDBAO> left, std::unique_ptr<TVDBAO> right, const char16_t* l, const char16_t* r) {
    TVDBFields lf, rf;
    lf.Add(Column(u"", l));
    rf.Add(Column(u"", r));
    return std::make_unique<TVDBAOJoin>(std::move(left), std::move(right), nullptr, &lf, &rf, false, jkInner);
  };
  auto top = join(join(Values(u"T", {u"ID", u"A"}), Values(u"U", {u"UID", u"B"}), u"ID", u"UID"),
                  Values(u"V", {u"VID", u"C"}), u"UID", u"VID");
  TVDBAO& mid = *top->FLeft;
  TVDBAO& t = *mid.FLeft;
  // A count leaves the columns as they are; a lookup that unhides shows the column at every level.
  top->FindFields(u"A", UnicodeString(), false, true, nullptr, true);
  EXPECT_TRUE(top->Link(1).Hidden && mid.Link(1).Hidden && t.Link(1).Hidden);
  EXPECT_EQ(top->FindFields(u"A", UnicodeString(), false, false, nullptr, true), 1);
  EXPECT_FALSE(top->Link(1).Hidden);
  EXPECT_FALSE(mid.Link(1).Hidden);
  EXPECT_FALSE(t.Link(1).Hidden);
  EXPECT_TRUE(top->Link(3).Hidden && mid.Link(3).Hidden); // B was not asked for
  // A link added below after the map was made is found from then on, at its level and (not carried) not above.
  TVDBFieldLink l;
  l.FieldName = u"NEW";
  mid.AddLink(l);
  EXPECT_EQ(mid.FindFields(u"NEW", UnicodeString(), false, true, nullptr, false), 1);
  EXPECT_EQ(top->FindFields(u"NEW", UnicodeString(), false, true, nullptr, false), 0);
  EXPECT_EQ(top->FindFields(u"C", UnicodeString(), false, true, nullptr, false), 1);
}

// A join keeps the names its inputs hand on when none repeats, and renames as MakeUniqueDisplayNames does
// (run again over the finished chain as the oracle) when a name of its right input is one of any table below,
// in any case.
TEST(VDBAOJoin, AChainNamesItsColumnsApartAtEveryLevel) {
  const std::vector<std::vector<std::vector<UnicodeString>>> kChains = {
      {{u"ID", u"A"}, {u"UID", u"B"}, {u"VID", u"C"}},
      {{u"ID", u"A"}, {u"UID", u"B"}, {u"VID", u"a"}},
      {{u"ID", u"A"}, {u"UID", u"id"}},
      {{u"X", u"X_1"}, {u"UID", u"X"}, {u"VID", u"x_1"}},
      {{u"ID"}, {u"UID"}, {u"VID"}, {u"WID", u"UID"}},
  };
  for (const auto& chain : kChains) {
    std::unique_ptr<TVDBAO> tree = Values(u"T0", chain[0]);
    for (size_t t = 1; t < chain.size(); ++t) {
      TVDBFields none;
      tree = std::make_unique<TVDBAOJoin>(std::move(tree), Values(u"T", chain[t]), nullptr, &none, &none, false,
                                          jkCross);
    }
    std::vector<UnicodeString> names;
    for (int32_t i = 0; i < tree->LinkCount(); ++i) names.push_back(tree->Link(i).FieldName);
    tree->MakeUniqueDisplayNames();
    for (int32_t i = 0; i < tree->LinkCount(); ++i)
      EXPECT_EQ(Utf16ToUtf8(names[size_t(i)]), Utf16ToUtf8(tree->Link(i).FieldName)) << i;
  }
}

} // namespace

}  // namespace VDBAOJoin_test
