// The expression services the engine relies on, through the stand-in: evaluation over a record buffer, the
// index range conditions it derives (descending columns swap the scan kinds), nodes taken out and put back,
// default-value expressions and constraints built from indexes.
#include "engine/storage/data/VDBExpressionStandIn.h"

#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/data/VDBBaseEngineFields.h"
#include "platform/CodePages.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qzr;
using qzrtest::NativeCodeOf;

namespace {

// Checks evaluation over a record buffer, the index scan conditions derived from comparisons, the
// taking out and putting back of condition nodes, default value expressions, and constraints made
// from indexes. The fixture supplies three fields, two indexes and one filled record: ID 5, NAME
// "abc" and TXT null. An expression gets the field definitions at construction, the record buffer
// before evaluation, and the index definitions when scan conditions are collected. Field offsets
// are calculated before the buffer size is asked for and before a value is written, because both
// depend on them.
struct Fixture {
  TVDBFieldDefs Fields;
  TVDBIndexDefs Indexes;
  std::vector<uint8_t> Record;
  Fixture() {
    TVDBFieldDef& id = Fields.AddFieldDef();
    id.SetName(u"ID");
    id.SetDataType(aftInteger, 0);
    TVDBFieldDef& name = Fields.AddFieldDef();
    name.SetName(u"NAME");
    name.SetDataType(aftString, 5);
    TVDBFieldDef& txt = Fields.AddFieldDef();
    txt.SetName(u"TXT");
    txt.SetDataType(aftMemo, 0);
    Fields.CalculateOffsets();
    // Scan conditions name an index by its object ID, here 1, while GetIndexDef takes its
    // position, here 0.
    AddIndex(u"ByID", 1, {u"ID", u"NAME"}, {u"ASC", u"ASC"}, {u"CASE", u"CASE"});
    AddIndex(u"ByNameDesc", 2, {u"NAME"}, {u"DESC"}, {u"CASE"});
    Record.assign(size_t(Fields.GetRecordBufferSize()), 0);
    int32_t v = 5;
    SetRecordFieldData(0, Fields, &v, Record.data());
    const char nameValue[6] = "abc"; // the field's whole data size
    SetRecordFieldData(1, Fields, nameValue, Record.data());
    // A null data pointer leaves TXT null, which the null tests below depend on.
    SetRecordFieldData(2, Fields, nullptr, Record.data());
  }
  // The three lists run in parallel: entry i of each describes key column i. The definition is
  // returned so that a test can set more flags on it, as the temporary index below needs.
  TVDBIndexDef& AddIndex(const char16_t* name, int32_t id, TVDBStringList names, TVDBStringList orders,
                         TVDBStringList cases) {
    TVDBIndexDef& x = Indexes.AddIndexDef();
    x.SetName(name);
    x.ObjectID = id;
    x.SetColumnsFromLists(names, orders, cases);
    return x;
  }
};

// The variant is static and shared, so a second call overwrites the value behind a reference kept
// from the first. Use the result within the same expression statement.
TVDBVariant& Int(int32_t v) {
  static TVDBVariant value(bftInteger);
  value.SetAsInteger(v);
  return value;
}

// Has its own static variant, so one Int and one Str result can be in use together, but not two
// Str results.
TVDBVariant& Str(const char* v) {
  static TVDBVariant value(bftString);
  value.SetAsString(v);
  return value;
}

TEST(VDBExpressionStandIn, Evaluates) {
  Fixture f;
  TVDBStandInExpression e(&f.Fields);
  EXPECT_TRUE(e.IsEmpty());
  // The expression has neither a condition nor a record buffer yet, and evaluating it raises a
  // native error instead of answering true or false.
  EXPECT_EQ(NativeCodeOf([&] { e.EvaluateCondition(); }), 30110);
  e.SetRecordBuffer(f.Record.data(), false);
  struct Case {
    const char16_t* Field;
    uint8_t Op;
    int32_t Number;     // compared when Text is nil
    const char* Text;
    bool Expected;
  };
  // Rows are judged against ID 5 and NAME "abc", so "abc" < "abd" holds and 5 >= 6 does not. The
  // lower-case "name" shows that field lookup ignores case.
  const Case cases[] = {
      {u"ID", coEqual, 5, nullptr, true},          {u"ID", coLess, 5, nullptr, false},
      {u"ID", coLessOrEqual, 5, nullptr, true},    {u"ID", coGreater, 4, nullptr, true},
      {u"ID", coGreaterOrEqual, 6, nullptr, false}, {u"ID", coNotEqual, 5, nullptr, false},
      {u"NAME", coEqual, 0, "abc", true},          {u"name", coLess, 0, "abd", true},
      {u"NAME", coGreater, 0, "abd", false},
      {u"TXT", coEqual, 0, "x", false}, // a null field makes the comparison null
  };
  for (const auto& c : cases) {
    // A new expression for each row, since conditions added to one expression are joined by AND
    // and earlier rows would affect later results.
    TVDBStandInExpression one(&f.Fields);
    one.SetRecordBuffer(f.Record.data(), false);
    one.AddComparison(c.Field, c.Op, c.Text ? Str(c.Text) : Int(c.Number));
    EXPECT_EQ(one.EvaluateCondition(), c.Expected) << int(c.Op) << " " << (c.Text ? c.Text : "");
  }
  // With false, MakeNullTest asks for null; with true, for not null. TXT is null and ID is 5, so
  // both operands hold.
  e.SetCondition(e.MakeAnd({e.MakeNullTest(u"TXT", false), e.MakeComparison(u"ID", coEqual, Int(5))}));
  EXPECT_TRUE(e.EvaluateCondition());
  // NAME holds "abc", so this added operand is false and turns the whole AND false.
  e.AddConditionNode(e.MakeNullTest(u"NAME", false));
  EXPECT_FALSE(e.EvaluateCondition());
  TVDBStandInExpression unknown(&f.Fields);
  unknown.SetRecordBuffer(f.Record.data(), false);
  // Adding a comparison on an unknown field is accepted; the name is reported when the condition
  // is evaluated.
  unknown.AddComparison(u"NOPE", coEqual, Int(1));
  EXPECT_EQ(NativeCodeOf([&] { unknown.EvaluateCondition(); }), 20057);
  EXPECT_FALSE(e.TryParseValue(u"1 + 1"));
}

TEST(VDBExpressionStandIn, ScanKindsAndDescendingColumns) {
  Fixture f;
  // Asc is the scan kind expected for ID on the ascending ByID, Desc the one for NAME on
  // ByNameDesc. Descending order turns 2 into 3 and 4 into 5, and the reverse, while equality
  // stays 1. A not-null test gets the kind of "greater", because nulls sort below the values.
  struct Case {
    uint8_t Op;
    uint8_t Asc;
    uint8_t Desc;
  } cases[] = {{coEqual, 1, 1},       {coLess, 2, 3},    {coGreater, 3, 2}, {coLessOrEqual, 4, 5},
               {coGreaterOrEqual, 5, 4}, {coIsNull, 1, 1}, {coIsNotNull, 3, 2}};
  for (const auto& c : cases) {
    TVDBStandInExpression e(&f.Fields);
    if (c.Op == coIsNull || c.Op == coIsNotNull) {
      e.AddConditionNode(e.MakeNullTest(u"NAME", c.Op == coIsNotNull));
      e.AddConditionNode(e.MakeNullTest(u"ID", c.Op == coIsNotNull));
    } else {
      // NAME is added first, so its condition comes out as a[0]. The constant is shorter than the
      // field's five characters, because one that fills the field gives no condition.
      e.AddComparison(u"NAME", c.Op, Str("ab"));
      e.AddComparison(u"ID", c.Op, Int(7));
    }
    TVDBScanSearchConditionArray a;
    e.CollectScanConditions(f.Indexes, a, 0);
    ASSERT_EQ(a.Count(), 2) << int(c.Op);
    EXPECT_EQ(a[0].IndexID, 2);
    EXPECT_EQ(a[0].ScanKind, c.Desc) << int(c.Op);
    EXPECT_EQ(a[1].IndexID, 1);
    EXPECT_EQ(a[1].ScanKind, c.Asc) << int(c.Op);
    EXPECT_EQ(a[1].KeyFieldCount, 1);
    EXPECT_TRUE(a[1].Derived);
    // A range below a value holds the null rows the comparison rejects: the comparison stays to be tested.
    const bool below = c.Op == coLess || c.Op == coLessOrEqual;
    // SourceNodes holds the comparisons the scan fully answers, which RemoveIndexedConditions may
    // then take out. For ID < 7 it is empty and the comparison remains in the expression.
    ASSERT_EQ(a[1].SourceNodes.size(), below ? 0u : 1u) << int(c.Op);
    if (!below) {
      EXPECT_EQ(a[1].SourceExpressions[0], &e);
    }
    // The key buffer has the layout of a whole record, so the record field functions can read a
    // key value from it by field number.
    EXPECT_EQ(a[1].KeyBufferSize, f.Fields.GetRecordBufferSize());
    const bool nullKey = c.Op == coIsNull || c.Op == coIsNotNull;
    int32_t key = 0;
    // GetRecordFieldData answers false for a null field, and a null test searches with a null key.
    EXPECT_EQ(GetRecordFieldData(0, f.Fields, &key, a[1].KeyBuffer), !nullKey);
    if (!nullKey) {
      EXPECT_EQ(key, 7);
    }
  }
}

TEST(VDBExpressionStandIn, UnusableComparisons) {
  Fixture f;
  TVDBIndexDef& ci = f.AddIndex(u"ByNameNoCase", 3, {u"NAME"}, {u"ASC"}, {u"NO_CASE"});
  TVDBIndexDef& temp = f.AddIndex(u"Temp", 4, {u"ID"}, {u"ASC"}, {u"CASE"});
  // The index is temporary and belongs to session 7, so it may serve that session but not session
  // 0.
  temp.Temporary = 0xFF;
  temp.CreatorSession = 7;
  // With an index on TXT present, the BLOB row cannot come out empty merely because no index
  // exists.
  f.AddIndex(u"ByTxt", 5, {u"TXT"}, {u"ASC"}, {u"CASE"});
  (void)ci;
  // Indexes lists the object IDs expected, in order, when conditions are collected for Session. ID
  // = 1 gives {1} for session 0 and {1, 4} for session 7, where the temporary index joins in. The
  // case-insensitive NAME comparison finds index 3 but not the case-sensitive index 2.
  struct Case {
    const char* Name;
    std::function<void(TVDBStandInExpression&)> Build;
    int32_t Session;
    std::vector<int32_t> Indexes;
  } cases[] = {
      {"not equal", [](auto& e) { e.AddComparison(u"ID", coNotEqual, Int(1)); }, 0, {}},
      {"temporary index of another session", [](auto& e) { e.AddComparison(u"ID", coEqual, Int(1)); }, 0, {1}},
      {"temporary index of this session", [](auto& e) { e.AddComparison(u"ID", coEqual, Int(1)); }, 7, {1, 4}},
      {"case-insensitive comparison", [](auto& e) { e.AddComparison(u"NAME", coEqual, Str("a"), true); }, 0, {3}},
      {"partial comparison", [](auto& e) { e.AddComparison(u"NAME", coEqual, Str("a"), false, true); }, 0, {}},
      {"constant as long as the field", [](auto& e) { e.AddComparison(u"NAME", coEqual, Str("abcde")); }, 0, {}},
      {"BLOB field", [](auto& e) { e.AddComparison(u"TXT", coEqual, Str("a")); }, 0, {}},
      {"constant that does not convert", [](auto& e) { e.AddComparison(u"ID", coEqual, Str("x")); }, 0, {}},
  };
  for (auto& c : cases) {
    TVDBStandInExpression e(&f.Fields);
    c.Build(e);
    TVDBScanSearchConditionArray a;
    e.CollectScanConditions(f.Indexes, a, c.Session);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < a.Count(); ++i) ids.push_back(a[i].IndexID);
    EXPECT_EQ(ids, c.Indexes) << c.Name;
  }
}

TEST(VDBExpressionStandIn, NodesMovedOutAndBack) {
  Fixture f;
  TVDBStandInExpression e(&f.Fields);
  // The node pointers are kept because id and name are put back after removal; they must stay
  // valid while they are outside the condition.
  auto* id = e.MakeComparison(u"ID", coEqual, Int(5));
  auto* name = e.MakeComparison(u"NAME", coEqual, Str("abc"));
  auto* txt = e.MakeNullTest(u"TXT", false);
  e.SetCondition(e.MakeAnd({id, e.MakeAnd({name, txt})}));
  TVDBScanSearchConditionArray a;
  e.CollectScanConditions(f.Indexes, a, 0);
  ASSERT_EQ(a.Count(), 2); // ID on ByID, NAME on ByNameDesc (nested AND walked)
  // ByID starts with ID and continues with NAME, so the NAME comparison from the nested AND can
  // fill the second key column. The key grows from one field to two, and both comparisons become
  // source nodes.
  EXPECT_TRUE(e.ExtendScanCondition(a[0], f.Indexes.GetIndexDef(0)));
  EXPECT_EQ(a[0].KeyFieldCount, 2);
  EXPECT_EQ(a[0].SourceNodes.size(), 2u);
  char key[6] = {};
  EXPECT_TRUE(GetRecordFieldData(1, f.Fields, key, a[0].KeyBuffer));
  EXPECT_STREQ(key, "abc");
  EXPECT_FALSE(e.ExtendScanCondition(a[0], f.Indexes.GetIndexDef(0))); // no third column

  // Takes out both source nodes of a[0], id from the outer AND and name from the nested one.
  e.RemoveIndexedConditions(a, 0, 0);
  EXPECT_EQ(e.OperandCount(), 1); // only the nested AND with the null test is left
  e.SetRecordBuffer(f.Record.data(), false);
  EXPECT_TRUE(e.EvaluateCondition());
  // Nodes come back as operands of the outer AND, not at their old places: the nested AND, id and
  // name make three operands where there were two.
  e.AddConditionNode(id);
  e.AddConditionNode(name);
  EXPECT_EQ(e.OperandCount(), 3);
  EXPECT_TRUE(e.EvaluateCondition());

  TVDBStandInExpression single(&f.Fields);
  single.AddComparison(u"ID", coEqual, Int(5));
  TVDBScanSearchConditionArray b;
  single.CollectScanConditions(f.Indexes, b, 0);
  ASSERT_EQ(b.Count(), 1);
  // Here the condition is the comparison itself with no AND around it, so removal must leave the
  // expression empty, and adding it back must make the same node the root again.
  TVDBExpressionNode* whole = single.Condition();
  single.RemoveIndexedConditions(b, 0, 0);
  EXPECT_TRUE(single.IsEmpty());
  single.AddConditionNode(whole);
  EXPECT_EQ(single.Condition(), whole);
}

// A parsed expression of the SQL layer, as far as default values need one.
class TNowExpression : public TVDBStandInExpression {
public:
  // Keeps the text even when it is refused. GetValue works from it, so parsing has to come first.
  bool TryParseValue(const UnicodeString& text) noexcept override {
    FText = text;
    return text == u"NOW" || text == u"12";
  }
  bool HasFieldReferences() const override { return false; }
  // For "NOW" the value differs from the text, for "12" it equals it. That difference decides
  // whether a default counts as an expression.
  std::unique_ptr<TVDBVariant> GetValue(bool) override {
    auto v = std::make_unique<TVDBVariant>(bftString);
    v->SetAsString(FText == u"NOW" ? "2024-01-15 12:00:00" : "12");
    return v;
  }

private:
  UnicodeString FText;
};

TEST(VDBExpression, DefaultValueExpressions) {
  TVDBVariant now(bftString), quoted(bftString), empty(bftString), number(bftInteger);
  now.SetAsString("NOW");
  quoted.SetAsString("12");
  number.SetAsInteger(1);
  EXPECT_FALSE(IsDefaultValueExpression(now)); // the stand-in parses nothing
  // The factory is shared state outside this test, so it is set back to null further down.
  SetExpressionFactory([] { return std::make_unique<TNowExpression>(); });
  EXPECT_TRUE(IsDefaultValueExpression(now));
  EXPECT_FALSE(IsDefaultValueExpression(quoted)); // its value's text is its own text
  EXPECT_FALSE(IsDefaultValueExpression(empty));
  EXPECT_FALSE(IsDefaultValueExpression(number));
  TVDBFieldDef f;
  f.DefaultValue->SetAsString("NOW");
  f.ParseDefaultValue();
  EXPECT_NE(f.DefaultExpression, nullptr);
  TVDBFieldDef copy;
  // Assign must give the copy an expression of its own, not share the pointer of the source.
  copy.Assign(f);
  EXPECT_NE(copy.DefaultExpression, nullptr);
  EXPECT_NE(copy.DefaultExpression, f.DefaultExpression);
  SetExpressionFactory(nullptr);
  // Parsing again without the factory must drop the expression made earlier, not keep a stale one.
  f.ParseDefaultValue();
  EXPECT_EQ(f.DefaultExpression, nullptr);
}

TEST(VDBExpression, ConstraintFromIndex) {
  SetSystemCodePages({1252, 850, 10000});
  TVDBIndexDef pk;
  pk.SetName(u"ByID");
  pk.ObjectID = 4;
  // A primary index is also flagged unique here, and primary has to win: the result is a primary
  // constraint, not a unique one.
  pk.Primary = pk.Unique = 0xFF;
  pk.SetColumnsFromLists({u"ID"}, {u"ASC"}, {u"CASE"});
  TVDBConstraintDefs constraints;
  auto* c = CreateConstraintFromIndex(pk, constraints);
  ASSERT_NE(c, nullptr);
  // The name is built from the kind and the column names joined by $, not from the index name,
  // which goes into Pairs[2] with the object ID.
  EXPECT_EQ(c->GetName(), u"C_PK$ID");
  EXPECT_EQ(c->ConstraintType, ctPrimary);
  EXPECT_EQ(c->Pairs[2].Name, "ByID");
  EXPECT_EQ(c->Pairs[2].ID, 4);
  TVDBIndexDef unique;
  unique.Unique = 0xFF;
  unique.SetColumnsFromLists({u"A", u"B"}, {u"ASC", u"ASC"}, {u"CASE", u"CASE"});
  auto* u = CreateConstraintFromIndex(unique, constraints);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->GetName(), u"C_Unique$A$B");
  EXPECT_EQ(static_cast<TVDBConstraintDefUnique*>(u)->Columns.size(), 2u);
  // An index that is neither primary nor unique gives no constraint, and the list stays at two.
  TVDBIndexDef plain;
  EXPECT_EQ(CreateConstraintFromIndex(plain, constraints), nullptr);
  EXPECT_EQ(constraints.GetCount(), 2);
  ResetSystemCodePages();
}

} // namespace
