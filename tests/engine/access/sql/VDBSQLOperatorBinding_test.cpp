// Expressions over relational-algebra operators, with a small fake operator tree standing in for the
// operators: binding field references to result columns (also of an enclosing query), where a condition can
// be evaluated, pushing conjuncts down to the inputs, taking equality join pairs out, select-list aliases.
#include "engine/access/VDBAOInterface.h"
#include "engine/access/expr/VDBExprNodeAggregated.h"
#include "engine/access/sql/VDBSQLExpression.h"

#include "platform/TextCase.h"
#include "tests/engine/access/sql/ExprTestSupport.h"
#include "tests/support/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace qzr;
using qzrtest::CaughtVDB;
using qzrtest::Print;

namespace {

// Name comparisons fold both sides through this, so "name" finds a column declared as NAME; stored
// text values are not folded.
UnicodeString Upper(const UnicodeString& s) { return UpperCase(std::u16string_view(s)); }

// A base table (columns of its own) or a join (the columns of its two inputs, left first). Names compare
// case-insensitively; a qualified name matches a base table's name or alias only.
class TFakeAO : public TVDBAOInterface {
public:
  // One column of a base table with its current value. Its position in Columns is the link number
  // by which the operator interface addresses it.
  struct Column {
    UnicodeString Name;
    uint8_t Type;
    int32_t Size;
    // Tests overwrite this value after binding to imitate moving to another row; GetFieldValue
    // reads it again on each call.
    std::unique_ptr<TVDBVariant> Value;
  };

  TFakeAO(UnicodeString name, UnicodeString alias) : Name(std::move(name)), Alias(std::move(alias)) {}
  // The inputs are borrowed, not owned, so both must outlive the join. A join keeps its own
  // Columns empty and answers from its inputs.
  TFakeAO(TFakeAO* left, TFakeAO* right, bool outer = false) : Left(left), Right(right), Outer(outer) {}

  // Returns the table so that calls can be chained. The order of the calls fixes the link numbers:
  // in T1, ID is 0, X is 1 and NAME is 2.
  TFakeAO& Int(const UnicodeString& name, int32_t v) {
    Column& c = Columns.emplace_back(Column{name, aftInteger, 0, std::make_unique<TVDBVariant>(bftInteger)});
    c.Value->SetAsInteger(v);
    return *this;
  }
  TFakeAO& Text(const UnicodeString& name, const std::string& v) {
    Column& c = Columns.emplace_back(Column{name, aftString, 20, std::make_unique<TVDBVariant>(bftString)});
    c.Value->SetAsString(v);
    return *this;
  }
  TFakeAO& Logical(const UnicodeString& name, bool v) {
    Column& c = Columns.emplace_back(Column{name, aftLogical, 0, std::make_unique<TVDBVariant>(bftLogical)});
    c.Value->SetAsLogical(v);
    return *this;
  }

  // Returns how many columns match and appends their links to found, which may be null when just
  // the count is wanted. Zero means unknown and more than one means ambiguous; ID on the join of
  // T1 and T2 gives 2.
  int32_t FindFields(const UnicodeString& fieldName, const UnicodeString& tableName, bool, bool,
                     std::vector<int32_t>* found, bool) override {
    ++FindCalls;
    int32_t n = 0;
    if (Left) {
      std::vector<int32_t> l, r;
      n = Left->FindFields(fieldName, tableName, false, false, &l, false) +
          Right->FindFields(fieldName, tableName, false, false, &r, false);
      // Links of the right input are shifted past the left input's columns. Y is link 1 in T2, and
      // T1 has 3 columns, so the join reports it as 4. Col undoes this shift, and the two must
      // stay in step.
      for (int32_t i : r) l.push_back(i + Left->LinkCount());
      if (found) found->insert(found->end(), l.begin(), l.end());
      return n;
    }
    // An empty qualifier matches whatever the table is called. Otherwise the name works even where
    // an alias exists, so T1.X and A.X both find the same column.
    if (!tableName.empty() && Upper(tableName) != Upper(Name) && Upper(tableName) != Upper(Alias)) return 0;
    for (int32_t i = 0; i < int32_t(Columns.size()); ++i) {
      if (Upper(Columns[size_t(i)].Name) != Upper(fieldName)) continue;
      ++n;
      if (found) found->push_back(i);
    }
    return n;
  }
  UnicodeString GetLinkFieldName(int32_t link) override { return Col(link).Name; }
  uint8_t GetFieldDataType(int32_t link) override { return Col(link).Type; }
  int32_t GetFieldSize(int32_t link) override { return Col(link).Size; }
  int32_t GetFieldPrecision(int32_t) override { return 0; }
  void GetFieldValue(TVDBVariant& value, int32_t link, bool) override { value.Assign(*Col(link).Value, true); }
  bool IsGroupBy() const override { return GroupBy; }
  bool IsOuterJoin() const override { return Outer; }
  TVDBAOInterface* GetLeft() const override { return Left; }
  TVDBAOInterface* GetRight() const override { return Right; }
  // Takes ownership of a first condition as it stands and merges later ones into it. A single
  // condition therefore prints bare, as "=(X, 1)", and an AND appears from the second one on.
  void AddCondition(std::unique_ptr<TVDBSQLExpression> condition) override {
    if (Condition)
      Condition->AndMerge(*condition);
    else
      Condition = std::move(condition);
  }

  int32_t LinkCount() const { return Left ? Left->LinkCount() + Right->LinkCount() : int32_t(Columns.size()); }
  // Walks down to the base table that owns the link: for the join of T1 and T2, link 4 is not
  // below 3, so it becomes link 1 of T2, which is Y.
  Column& Col(int32_t link) {
    if (Left) return link < Left->LinkCount() ? Left->Col(link) : Right->Col(link - Left->LinkCount());
    // at() throws on a link outside the table, so a wrong binding fails the test instead of
    // reading stray memory.
    return Columns.at(size_t(link));
  }
  std::string ConditionText() const { return Condition ? Print(Condition->Root.get()) : "<none>"; }

  UnicodeString Name, Alias;
  std::vector<Column> Columns;
  TFakeAO* Left = nullptr;
  TFakeAO* Right = nullptr;
  bool Outer = false;
  bool GroupBy = false;
  int32_t FindCalls = 0;
  std::unique_ptr<TVDBSQLExpression> Condition;
};

// T1 (alias A): ID 1, X 10, NAME 'abc'; T2 (alias B): ID 2, Y 10, FLAG True; their inner join.
struct OperatorBinding : ::testing::Test {
  // T1 and T2 are declared before Join because it stores their addresses; members are destroyed in
  // reverse order, so the join goes first.
  TFakeAO T1{u"T1", u"A"};
  TFakeAO T2{u"T2", u"B"};
  TFakeAO Join{&T1, &T2};

  OperatorBinding() {
    // X and Y start out equal so that X = Y holds until a test changes one, while ID exists in
    // both tables with different values to exercise ambiguity and qualifiers.
    T1.Int(u"ID", 1).Int(u"X", 10).Text(u"NAME", "abc");
    T2.Int(u"ID", 2).Int(u"Y", 10).Logical(u"FLAG", true);
  }
  // Parsing without a field source leaves names unresolved, so even an unknown name parses, and
  // the error comes later, when binding.
  static std::unique_ptr<TVDBSQLExpression> Parse(const std::u16string& text) {
    auto e = std::make_unique<TVDBSQLExpression>();
    e->ParseFilter(nullptr, text, false, false);
    return e;
  }
  // Parses afresh for each question, so no binding state carries over from one case to the next.
  bool CanBind(const std::u16string& text, TVDBAOInterface* op, TVDBAOInterface* outer = nullptr) {
    return Parse(text)->Root->CanBindTo(op, outer, false, nullptr);
  }
};

TEST_F(OperatorBinding, ConditionsReadTheOperatorsCurrentRow) {
  struct Case {
    const char16_t* condition;
    bool holds;
  } cases[] = {
      {u"A.ID = 1 AND B.ID = 2", true}, {u"X = Y", true},           {u"T1.X + B.ID = 12", true},
      {u"NAME LIKE 'a%'", true},        {u"FLAG", true},            {u"NOT FLAG OR X > 10", false},
      {u"name = 'ABC'", false},         {u"T2.Y BETWEEN 1 AND 9", false},
  };
  for (const auto& c : cases) {
    auto e = Parse(c.condition);
    // Binding comes before evaluation, since an unbound reference has no value to read. T1.X +
    // B.ID then gives 10 + 2 = 12.
    e->BindToOperators(&Join, nullptr, nullptr);
    EXPECT_EQ(e->EvaluateCondition(), c.holds) << qzrtest::Narrow(c.condition);
  }
  // The next row of the operator is read by the same bound tree.
  auto e = Parse(u"X = Y");
  e->BindToOperators(&Join, nullptr, nullptr);
  // Link 1 of T2 is Y. Raising it from 10 to 11 makes X = Y false without binding again.
  T2.Col(1).Value->SetAsInteger(11);
  EXPECT_FALSE(e->EvaluateCondition());
}

TEST_F(OperatorBinding, BoundReferencesTakeTheColumnsTypeAndSize) {
  auto e = Parse(u"NAME = 'x'");
  e->BindToOperators(&Join, nullptr, nullptr);
  auto* f = dynamic_cast<TVDBExprNodeField*>(e->Root->Operand(0));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->GetDataType(), aftString);
  EXPECT_EQ(f->GetDataSize(), 20);
  // NAME is the third column of the left input, so its link in the join is the same 2 as in T1,
  // with no shift.
  EXPECT_EQ(f->FieldNo, 2);
  EXPECT_EQ(qzrtest::Narrow(f->LinkFieldName), "NAME");
  // Unbound, the reference has neither a type nor a value.
  TVDBExprNodeField loose(nullptr, u"", u"NAME");
  EXPECT_EQ(qzrtest::NativeCodeOf([&] { loose.GetDataType(); }), 30284);
  EXPECT_EQ(qzrtest::NativeCodeOf([&] { loose.GetValue(); }), 30196);
}

TEST_F(OperatorBinding, UnknownNamesRaise30197WithTheQualifiedName) {
  struct Case {
    const char16_t* condition;
    const char* message;
  } cases[] = {
      {u"NOPE = 1", "Field '.NOPE' not found - Native error: 30197"},
      {u"B.NAME = 1", "Field 'B.NAME' not found - Native error: 30197"},
  };
  // Without a qualifier the message still has the dot, hence '.NOPE'. B.NAME fails although T1 has
  // a NAME, because B limits the search to T2.
  for (const auto& c : cases) {
    auto e = Parse(c.condition);
    auto x = CaughtVDB([&] { e->BindToOperators(&Join, nullptr, nullptr); });
    EXPECT_EQ(qzrtest::Narrow(x.Message()), c.message);
  }
}

TEST_F(OperatorBinding, WhereAConditionCanBeEvaluated) {
  TFakeAO grouped{u"G", u""};
  grouped.Int(u"X", 1);
  // This flag alone decides whether an aggregate can be bound: SUM(X) > 1 is refused on T1, which
  // also has a column X.
  grouped.GroupBy = true;
  struct Case {
    const char16_t* condition;
    TVDBAOInterface* op;
    bool can;
  } cases[] = {
      {u"X = 1", &T1, true},          {u"X = 1", &T2, false},      {u"A.ID = 1", &T1, true},
      {u"B.ID = 1", &T1, false},      {u"ID = 1", &Join, false},   // two columns are called ID
      {u"T1.ID = T2.ID", &Join, true}, {u"X = Y", &T1, false},     {u"1 = 1", &T2, true},
      {u"SUM(X) > 1", &T1, false},    {u"SUM(X) > 1", &grouped, true}, {u"COUNT(*) > 1", &grouped, true},
      {u"UPPER(NAME) = 'A'", &T1, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CanBind(c.condition, c.op), c.can) << qzrtest::Narrow(c.condition);
}

TEST_F(OperatorBinding, OuterReferencesReadTheEnclosingQuerysRow) {
  // In a correlated subquery over T2, X names the enclosing query's T1 column.
  auto e = Parse(u"Y = X");
  // T2 has no X, so the name can be found only through the second operator. The same pair is then
  // passed to the binding.
  ASSERT_TRUE(e->Root->CanBindTo(&T2, &T1, false, nullptr));
  e->BindToOperators(&T2, &T1, nullptr);
  auto* x = dynamic_cast<TVDBExprNodeField*>(e->Root->Operand(1));
  ASSERT_TRUE(x);
  EXPECT_TRUE(x->Outer);
  EXPECT_TRUE(e->EvaluateCondition());
  // Changes the enclosing row, not the scanned one: X becomes 3 while Y stays 10, and the bound
  // tree sees it.
  T1.Col(1).Value->SetAsInteger(3);
  EXPECT_FALSE(e->EvaluateCondition());
  // Without the outer operator the name is nowhere.
  EXPECT_FALSE(CanBind(u"Y = X", &T2));
  // An outer reference is a constant of the inner scan: an index of T2 may use it.
  EXPECT_TRUE(TVDBExprNode::IsConstantOperand(x));
}

TEST_F(OperatorBinding, ConjunctsMoveToTheOperatorThatCanEvaluateThem) {
  auto e = Parse(u"A.X = 1 AND B.Y = 2 AND T1.X = T2.Y AND FLAG AND A.X + B.Y > 0");
  // Each conjunct goes to the lowest operator that has all its columns. A.X + B.Y > 0 needs both
  // tables, so it stops at the join, while FLAG joins B.Y = 2 on T2.
  e->PushDownConditions(&Join, nullptr, nullptr, true, false);
  EXPECT_EQ(T1.ConditionText(), "=(A.X, 1)");
  EXPECT_EQ(T2.ConditionText(), "AND(=(B.Y, 2), FLAG)");
  EXPECT_EQ(Join.ConditionText(), "AND(=(T1.X, T2.Y), >(+(A.X, B.Y), 0))");
  EXPECT_TRUE(e->IsEmpty());
  EXPECT_FALSE(e->Root);
}

TEST_F(OperatorBinding, NothingIsPushedBelowAnOuterJoin) {
  // Same inputs as Join, with just the outer flag added. Filtering an input first could turn a
  // rejected match into a null-extended row, so the conditions must stay at the join.
  TFakeAO left{&T1, &T2, true};
  auto e = Parse(u"A.X = 1 AND B.Y = 2");
  e->PushDownConditions(&left, nullptr, nullptr, true, false);
  EXPECT_EQ(T1.ConditionText(), "<none>");
  EXPECT_EQ(T2.ConditionText(), "<none>");
  EXPECT_EQ(left.ConditionText(), "AND(=(A.X, 1), =(B.Y, 2))");
}

TEST_F(OperatorBinding, ALoneBooleanColumnMovesOnlyToItsInput) {
  auto e = Parse(u"FLAG");
  // T1 has no FLAG, so the expression is left whole and can be offered to T2 next.
  e->PushDownConditions(&T1, nullptr, nullptr, false, false);
  EXPECT_EQ(Print(e->Root.get()), "FLAG");
  EXPECT_EQ(T1.ConditionText(), "<none>");
  e->PushDownConditions(&T2, nullptr, nullptr, false, false);
  EXPECT_FALSE(e->Root);
  EXPECT_EQ(T2.ConditionText(), "FLAG");
  // What no operator can evaluate stays where it is.
  auto rest = Parse(u"NOPE = 1 AND X = 1");
  rest->PushDownConditions(&Join, nullptr, nullptr, true, false);
  // The AND node remains even with a single operand left, unlike a condition that was parsed
  // alone.
  EXPECT_EQ(Print(rest->Root.get()), "AND(=(NOPE, 1))");
  EXPECT_EQ(T1.ConditionText(), "=(X, 1)");
}

TEST_F(OperatorBinding, PushedConditionsAreAndedWithWhatTheOperatorHas) {
  // The parsed expression is a temporary that ends with this statement, so T1 has to own the
  // condition it receives.
  Parse(u"X = 1")->PushDownConditions(&T1, nullptr, nullptr, false, false);
  auto e = Parse(u"X > 0 AND NAME = 'a'");
  e->PushDownConditions(&T1, nullptr, nullptr, false, false);
  EXPECT_EQ(T1.ConditionText(), "AND(=(X, 1), >(X, 0), =(NAME, 'a'))");
}

TEST_F(OperatorBinding, EqualitiesBetweenTheInputsBecomeJoinPairs) {
  auto e = Parse(u"T1.X = T2.Y AND B.ID = A.ID AND A.X > 1 AND X = NAME");
  TVDBFields left, right;
  // The result counts the pairs found, and left and right run in parallel, one entry per pair. A.X
  // > 1 is no equality, so it stays in the expression.
  EXPECT_EQ(e->ExtractJoinFieldPairs(&T1, &T2, left, right), 2);
  ASSERT_EQ(left.Count(), 2);
  // In written order, whichever input each column belongs to.
  EXPECT_EQ(qzrtest::Narrow(left.Item(0).TableName + u"." + left.Item(0).FieldName), "T1.X");
  EXPECT_EQ(qzrtest::Narrow(right.Item(0).TableName + u"." + right.Item(0).FieldName), "T2.Y");
  EXPECT_EQ(qzrtest::Narrow(left.Item(1).TableName + u"." + left.Item(1).FieldName), "B.ID");
  EXPECT_EQ(qzrtest::Narrow(right.Item(1).TableName + u"." + right.Item(1).FieldName), "A.ID");
  EXPECT_EQ(Print(e->Root.get()), "AND(>(A.X, 1), =(X, NAME))"); // X = NAME is within T1
  // A lone equality is taken whole; an inequality is no pair.
  auto single = Parse(u"X = Y");
  // The lists already hold two pairs from the call above, yet the result is 1: it counts this
  // call's pairs alone.
  EXPECT_EQ(single->ExtractJoinFieldPairs(&T1, &T2, left, right), 1);
  EXPECT_FALSE(single->Root);
  auto less = Parse(u"X < Y");
  EXPECT_EQ(less->ExtractJoinFieldPairs(&T1, &T2, left, right), 0);
  EXPECT_EQ(Print(less->Root.get()), "<(X, Y)");
}

TEST_F(OperatorBinding, AnAmbiguousJoinColumnRaises) {
  // ID is in both inputs. Ambiguity on the left of the equality raises 10404, and on the right, as
  // in the second expression below, 10405.
  auto e = Parse(u"ID = T2.Y");
  TVDBFields l, r;
  auto x = CaughtVDB([&] { e->ExtractJoinFieldPairs(&T1, &T2, l, r); });
  EXPECT_EQ(x.NativeError(), 10404);
  EXPECT_EQ(qzrtest::Narrow(x.Message()), "Ambiguous field reference to 'ID' - Native error: 10404");
  auto second = Parse(u"T1.X = ID");
  EXPECT_EQ(qzrtest::NativeCodeOf([&] { second->ExtractJoinFieldPairs(&T1, &T2, l, r); }), 10405);
}

TEST_F(OperatorBinding, SelectListAliasesNameTheirColumns) {
  std::vector<TVDBSelectListItem> items(3);
  items[0].FieldName = u"X";
  items[0].TableName = u"T1";
  items[0].Alias = u"P";
  // An expression item has no column to put in place of its alias, so q stays in the tree as
  // written.
  items[1].IsExpression = true; // X + 1 AS Q
  items[1].Alias = u"Q";
  items[2].FieldName = u"Y";
  items[2].Alias = u"Z";
  struct Case {
    const char16_t* condition;
    const char* tree;
  } cases[] = {
      {u"p = 1", "=(T1.X, 1)"},    {u"q = 1", "=(q, 1)"},     {u"T1.P = 1", "=(T1.X, 1)"},
      {u"T2.P = 1", "=(T2.P, 1)"}, {u"Z + P = 1", "=(+(Y, T1.X), 1)"},
  };
  for (const auto& c : cases) {
    auto e = Parse(c.condition);
    // An alias is replaced by the item's column together with its table. A qualifier must agree
    // with that table: T1.P becomes T1.X, but T2.P is left alone. Z comes out as plain Y because
    // its item names no table.
    e->ApplySelectListAliases(items);
    EXPECT_EQ(Print(e->Root.get()), c.tree) << qzrtest::Narrow(c.condition);
  }
}

TEST_F(OperatorBinding, AndMergeFlattens) {
  auto a = Parse(u"(X = 1 AND Y = 2)");
  auto b = Parse(u"Z = 3 AND (W = 4 AND V = 5)");
  // Nested ANDs on either side are spliced into one level, 2 + 3 = 5 operands, and the operands
  // are moved out of b, which ends up without a root.
  a->AndMerge(*b);
  EXPECT_EQ(Print(a->Root.get()), "AND(=(X, 1), =(Y, 2), =(Z, 3), =(W, 4), =(V, 5))");
  EXPECT_FALSE(b->Root);
  TVDBSQLExpression empty;
  auto c = Parse(u"X = 1");
  // Merging into an expression with no root takes the other's condition without wrapping it in an
  // AND. From here on, empty holds X = 1, which is what the last merge adds to d.
  empty.AndMerge(*c);
  EXPECT_EQ(Print(empty.Root.get()), "=(X, 1)");
  auto d = Parse(u"Y = 1");
  d->AndMerge(empty);
  EXPECT_EQ(Print(d->Root.get()), "AND(=(Y, 1), =(X, 1))");
}

} // namespace
