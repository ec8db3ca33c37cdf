// Index scan conditions derived from parsed filters: which comparisons an index serves, with which scan
// kind and key, how equalities extend a key over further columns, and the nodes taken out and put back.
#include "engine/access/sql/VDBSQLExpression.h"

#include "tests/engine/access/sql/ExprTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qzr;

// The test program compiles its files together: what this file declares stays in a namespace of its own.
namespace VDBSQLScanConditions_test {

namespace {

enum { ID, PARENTID, IDX, NAME, WNAME, D, F, L, T };

struct ScanConditions : ::testing::Test, qzrtest::TExprTable {
  TVDBSQLExpression E;
  TVDBScanSearchConditionArray Conditions;

  // "index:kind:keycolumns" per condition, after extending each with further equal columns.
  std::string Derive(const std::u16string& filter, bool caseInsensitive = false) {
    E.ParseFilter(&Source, filter, caseInsensitive, false);
    Conditions.Clear();
    E.CollectScanConditions(Indexes, Conditions, 1);
    std::string out;
    for (int32_t i = 0; i < Conditions.Count(); ++i) {
      TVDBScanSearchCondition& c = Conditions[i];
      for (int32_t k = 0; k < Indexes.GetCount(); ++k)
        if (Indexes.GetIndexDef(k).ObjectID == c.IndexID)
          while (E.ExtendScanCondition(c, Indexes.GetIndexDef(k))) {
          }
      if (!out.empty()) out += " ";
      out += std::to_string(c.IndexID) + ":" + std::to_string(c.ScanKind) + ":" + std::to_string(c.KeyFieldCount);
    }
    return out;
  }
  int32_t KeyInt(int32_t condition, int32_t field) {
    int32_t v = 0;
    std::memcpy(&v, Conditions[condition].KeyBuffer + Fields.GetDef(field).BufferOffset, 4);
    return v;
  }
};

TEST_F(ScanConditions, WhatAnIndexServes) {
  struct Case {
    const char16_t* filter;
    bool caseInsensitive;
    const char* conditions;
  } cases[] = {
      {u"ParentID=5", false, "1:1:1"},
      {u"ParentID=5 AND Idx=3", false, "1:1:2"},
      {u"Idx=3 AND ParentID=5", false, "1:1:2"},
      {u"ParentID=5 AND Idx>3", false, "1:1:1"},
      {u"ParentID>5", false, "1:3:1"},
      {u"ParentID<5", false, "1:2:1"},
      {u"ParentID>=5", false, "1:5:1"},
      {u"ParentID<=5", false, "1:4:1"},
      {u"5 < ParentID", false, "1:3:1"},   // mirrored: ParentID > 5
      {u"5 >= ParentID", false, "1:4:1"},
      {u"ParentID<>5", false, ""},
      {u"ParentID=2.5", false, ""},        // not in the column's type
      {u"ParentID>'5'", false, ""},        // compares as text
      {u"ParentID=5 OR Idx=3", false, ""},
      {u"NOT ParentID=5", false, ""},
      {u"ParentID IS NULL", false, "1:1:1"},
      {u"ParentID IS NOT NULL", false, "1:3:1"},
      {u"ParentID IS NULL AND Idx IS NULL", false, "1:1:2"},
      {u"UPPER(NAME)='ABC'", false, "2:1:1"},
      {u"UPPER(NAME)='Abc'", false, ""},
      {u"LOWER(NAME)='abc'", false, "2:1:1"},
      {u"NAME='abc'", false, ""},          // the index ignores case, the comparison does not
      {u"NAME='abc'", true, "2:1:1"},
      {u"NAME='abcdefghijklmnopqrstuvwxyz'", true, ""}, // longer than the column
      {u"NAME LIKE 'ab%'", true, ""},      // a prefix match is not an equal key
  };
  for (const auto& c : cases) EXPECT_EQ(Derive(c.filter, c.caseInsensitive), c.conditions) << qzrtest::Narrow(c.filter);
}

TEST_F(ScanConditions, KeysAndSources) {
  EXPECT_EQ(Derive(u"ParentID=5 AND Idx=3 AND NAME='x'"), "1:1:2");
  EXPECT_EQ(KeyInt(0, PARENTID), 5);
  EXPECT_EQ(KeyInt(0, IDX), 3);
  EXPECT_FALSE(TestBit(PARENTID, Conditions[0].KeyBuffer));
  EXPECT_TRUE(TestBit(ID, Conditions[0].KeyBuffer));
  ASSERT_EQ(Conditions[0].SourceNodes.size(), 2u);
  EXPECT_EQ(Conditions[0].SourceExpressions[0], &E);

  // The index does the two comparisons' work: they leave the condition and can be put back.
  E.RemoveIndexedConditions(Conditions, 0, 0);
  EXPECT_EQ(qzrtest::Print(E.Root.get()), "AND(=(NAME, 'x'))");
  for (auto* node : Conditions[0].SourceNodes) E.AddConditionNode(node);
  EXPECT_EQ(qzrtest::Print(E.Root.get()), "AND(=(NAME, 'x'), =(ParentID, 5), =(Idx, 3))");

  // A lone comparison taken out leaves an empty expression.
  EXPECT_EQ(Derive(u"ParentID=5"), "1:1:1");
  E.RemoveIndexedConditions(Conditions, 0, 0);
  EXPECT_TRUE(E.IsEmpty());
  E.AddConditionNode(Conditions[0].SourceNodes[0]);
  EXPECT_FALSE(E.IsEmpty());
  // A range below a value holds the null rows, which ParentID < 5 rejects: it stays to be tested per record.
  EXPECT_EQ(Derive(u"ParentID<5 AND NAME='x'"), "1:2:1");
  EXPECT_TRUE(Conditions[0].SourceNodes.empty());
  E.RemoveIndexedConditions(Conditions, 0, 0);
  EXPECT_EQ(qzrtest::Print(E.Root.get()), "AND(<(ParentID, 5), =(NAME, 'x'))");
  // Against a text the comparison orders nulls first, as the index does: the index answers it alone.
  EXPECT_EQ(Derive(u"NAME<'x'", true), "2:2:1");
  E.RemoveIndexedConditions(Conditions, 0, 0);
  EXPECT_TRUE(E.IsEmpty());
}

TEST_F(ScanConditions, DescendingAndTemporaryIndexes) {
  AddIndex(u"ByIdDesc", 3, {u"ID"}, {u"DESC"}, {u"CASE"});
  EXPECT_EQ(Derive(u"ID>5"), "3:2:1");
  EXPECT_EQ(Derive(u"ID<=5"), "3:5:1");
  EXPECT_EQ(Derive(u"ID IS NOT NULL"), "3:2:1");
  TVDBIndexDef& temp = Indexes.GetIndexDef(Indexes.GetCount() - 1);
  temp.Temporary = 1;
  temp.CreatorSession = 7; // another session's index is not used
  EXPECT_EQ(Derive(u"ID>5"), "");
}

TEST_F(ScanConditions, ConditionsHoldForTheRecordsTheyAdmit) {
  // The per-record test and the key agree: a record whose ParentID equals the key satisfies the filter.
  SetInt(PARENTID, 5);
  SetInt(IDX, 3);
  E.ParseFilter(&Source, u"ParentID=5 AND Idx=3", false, false);
  EXPECT_TRUE(E.EvaluateCondition());
  SetInt(IDX, 4);
  EXPECT_FALSE(E.EvaluateCondition());
}

} // namespace

}  // namespace VDBSQLScanConditions_test
