// The cursor command's facts: ORDER BY by name, ordinal, qualifier and direction handed to the tree as source
// column names, its errors, and execution under read locks that are retried, given up with 20225 and
// always released; the INTO target and the read-only answer.
#include "tests/engine/access/ao/AOTestSupport.h"
#include "tests/engine/access/stmt/StatementTestSupport.h"

#include "platform/RetrySettings.h"

#include <gtest/gtest.h>

using namespace qzr;
using qzrtest::ErrorText;
using qzrtest::Narrow;
using qzrtest::TValuesAO;
using qzrtest::TwoTables;

namespace {

// The cast is unchecked: the input must be a TValuesAO, and the right one may be asked for only
// when the tree has two inputs.
TValuesAO& Leaf(TVDBAO& tree, bool right) { return static_cast<TValuesAO&>(right ? *tree.FRight : *tree.FLeft); }

// A statement of "X [MEMORY] [ORDER BY ...]" whose operator tree the test supplies.
class TStubQuery : public TVDBSQLCursorCommand {
public:
  // Skips the leading word without looking at it, so X is only a placeholder; MEMORY has to come
  // before ORDER BY.
  void Parse() override {
    NextToken();
    if (AtWord(rwMemory)) {
      FInMemoryTarget = true;
      NextToken();
    }
    ParseOrderBy();
  }
  bool IsUncorrelated() override { return true; }
  // Ignores the arguments and hands out what Build makes. Build must be set before Execute, since
  // calling an empty std::function throws; tests that only call ApplyOrderBy leave it unset.
  std::unique_ptr<TVDBAO> BuildOperatorTree(TVDBSQLQueryInfo*, bool, int32_t, int32_t, bool) override {
    return Build();
  }

  std::function<std::unique_ptr<TVDBAO>()> Build;

protected:
  friend class TVDBSQLCommand;
  using TVDBSQLCursorCommand::TVDBSQLCursorCommand;
};

std::unique_ptr<TStubQuery> Stub(const UnicodeString& text = u"X") {
  // The lexer dies when this function returns, so the text has to be parsed inside Make; callers
  // go straight on to ApplyOrderBy or Execute.
  TVDBLexer lexer(text, false, nullptr);
  lexer.NextCommand();
  return TVDBSQLCommand::Make<TStubQuery>(lexer, nullptr);
}

// The tree's ORDER BY lists after the ORDER BY of text ("X ORDER BY ...") was applied to it, or the error.
std::string Ordered(const UnicodeString& text) {
  auto tree = TwoTables();
  // Fixes the visible columns the cases count on: ordinal 1 is V, shown as vee, and ordinal 2 is
  // NAME.
  qzrtest::SelectVeeAndName(*tree);
  try {
    // The stub is made inside the try, so an error raised while parsing is returned as text too.
    Stub(text)->ApplyOrderBy(*tree);
  } catch (const EVDBException& e) {
    return ErrorText(e);
  }
  if (!tree->FOrderLists) return "<none>";
  std::string s;
  // Fields and Directions run in parallel, one entry per sort column: "2 DESC, vee" becomes "NAME
  // DESC, V ASC".
  for (size_t i = 0; i < tree->FOrderLists->Fields.size(); ++i)
    s += (i ? ", " : "") + Narrow(tree->FOrderLists->Fields[i]) + " " + Narrow(tree->FOrderLists->Directions[i]);
  return s;
}

TEST(VDBSQLCursorCommand, OrderByNamesSourceColumns) {
  // A quoted number also counts as an ordinal: '+2' picks the second column and '-2' is an invalid
  // field number. '-1' is the exception, reported as a column name that was not found. Errors
  // about a qualified name give the name without its qualifier.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"X", "<none>"},
      {u"X ORDER BY vee", "V ASC"},
      {u"X ORDER BY 2 DESC, vee, U.ID", "NAME DESC, V ASC, ID ASC"},
      {u"X ORDER BY 1 ASC", "V ASC"},
      {u"X ORDER BY x.NAME DESC", "NAME DESC"},
      {u"X ORDER BY ID", "ID ASC"},           // in both inputs: the first match
      {u"X ORDER BY '+2'", "NAME ASC"},
      {u"X ORDER BY nope", "30195: Column 'nope' from ORDER BY clause not found"},
      {u"X ORDER BY '-1'", "30195: Column '-1' from ORDER BY clause not found"},
      {u"X ORDER BY U.NAME", "30195: Column 'NAME' from ORDER BY clause not found"},
      {u"X ORDER BY 3", "20243: Invalid field number in ORDER BY clause: 3"},
      {u"X ORDER BY 0", "20243: Invalid field number in ORDER BY clause: 0"},
      {u"X ORDER BY '-2'", "20243: Invalid field number in ORDER BY clause: -2"},
  };
  for (const auto& [text, ordered] : cases) EXPECT_EQ(Ordered(text), ordered) << Narrow(text);
}

struct VDBSQLCursorCommandRun : ::testing::Test {
  // Starts from the current settings and changes two: five tries for a table lock, and no pause
  // between them, so that the retries do not slow the tests.
  VDBSQLCursorCommandRun() : Settings([] {
    TRetrySettings s = GetRetrySettings();
    s.TableLockAttempts = 5;
    s.PausePercent = 0;
    return s;
  }()) {}

  // Declared before Query, so the settings are in force before the query is built and until after
  // it is destroyed.
  TRetrySettingsScope Settings;
  qzrtest::TTestQuery Query;
};

TEST_F(VDBSQLCursorCommandRun, LocksAreRetriedAndReleasedBetweenTries) {
  auto q = Stub();
  q->Build = [] { return TwoTables(3); };
  bool readOnly = false;
  q->Execute(&Query, true, false, readOnly, 0, 0);
  TValuesAO& left = Leaf(*q->FTree, false);
  TValuesAO& right = Leaf(*q->FTree, true);
  // The right input refuses three times. In tries 1 to 3 the left lock is taken and given back;
  // the fourth gets both, and both are released after the execution. That makes 3 + 1 unlocks on
  // the left and one on the right.
  EXPECT_EQ(right.LockCalls, 4);
  EXPECT_EQ(left.LockCalls, 4);
  EXPECT_EQ(left.UnlockCalls, 4);  // after each failed try, and after the execution
  EXPECT_EQ(right.UnlockCalls, 1);
  EXPECT_FALSE(left.FLocked);
  EXPECT_TRUE(q->FTree->FTopLevel);
  EXPECT_FALSE(left.FTopLevel);
}

TEST_F(VDBSQLCursorCommandRun, LocksThatNeverComeEndIn20225) {
  auto q = Stub();
  // Far more refusals than the five tries allowed, so the tries run out first.
  q->Build = [] { return TwoTables(1000); };
  bool readOnly = false;
  EXPECT_EQ(ErrorText(qzrtest::CaughtVDB([&] { q->Execute(&Query, true, false, readOnly, 0, 0); })),
            "20225: Table is locked");
  // The tree stays with the command after the exception, so its counters can still be read.
  EXPECT_EQ(Leaf(*q->FTree, true).LockCalls, 5);
  EXPECT_FALSE(Leaf(*q->FTree, false).FLocked);
}

// An operator whose execution fails.
class TFailingAO : public TVDBAO {
public:
  using TVDBAO::TVDBAO;
  void Execute(bool topLevel, int32_t context1, int32_t context2) override {
    // The base runs first, so the error comes from an execution already under way, with the locks
    // held.
    TVDBAO::Execute(topLevel, context1, context2);
    throw EVDBException::CreateNative(10304, u"failed");
  }
};

TEST_F(VDBSQLCursorCommandRun, FailedExecutionReleasesTheLocks) {
  auto q = Stub();
  q->Build = [] {
    return std::make_unique<TFailingAO>(
        std::make_unique<TValuesAO>(u"T", u"", std::vector<UnicodeString>{u"ID"}), nullptr, u"", u"");
  };
  bool readOnly = false;
  EXPECT_EQ(qzrtest::CaughtVDB([&] { q->Execute(&Query, true, false, readOnly, 0, 0); }).NativeError(), 10304);
  TValuesAO& leaf = Leaf(*q->FTree, false);
  // A single unlock also shows that this error, unlike a refused lock, does not start another try.
  EXPECT_EQ(leaf.UnlockCalls, 1);
  EXPECT_FALSE(leaf.FLocked);
}

TEST_F(VDBSQLCursorCommandRun, ReadOnlyAnswer) {
  struct Case {
    bool baseTableOnTop, requestLive, topLevel, expected;
  } cases[] = {
      {true, false, true, true},   {true, true, true, false},
      {false, true, true, true},   {false, false, true, true},
      {true, true, false, true},   // only a top-level statement answers
  };
  for (const Case& c : cases) {
    auto q = Stub();
    q->Build = [&]() -> std::unique_ptr<TVDBAO> {
      if (c.baseTableOnTop) return std::make_unique<TValuesAO>(u"T", u"", std::vector<UnicodeString>{u"ID"});
      return TwoTables();
    };
    // Starts as true, so only a false answer proves that Execute wrote it: that takes a base table
    // on top, a live request and a top-level statement together.
    bool readOnly = true;
    q->Execute(&Query, c.topLevel, c.requestLive, readOnly, 0, 0);
    EXPECT_EQ(readOnly, c.expected) << c.baseTableOnTop << c.requestLive << c.topLevel;
  }
}

TEST_F(VDBSQLCursorCommandRun, IntoTargetGoesToTheTree) {
  struct Case {
    // The two ways into memory differ: the word MEMORY empties the target database name, while a
    // query in memory keeps its own name, "DB".
    bool memory, queryInMemory;
    const char16_t* database;
    const char *targetDatabase;
    bool targetInMemory;
  } cases[] = {
      {false, false, u"", "DB", false},  // the query's database
      {false, false, u"other", "other", false},
      {true, false, u"", "", true},
      {false, true, u"", "DB", true},
  };
  for (const Case& c : cases) {
    auto q = Stub(c.memory ? u"X MEMORY" : u"X");
    q->Build = [] { return TwoTables(); };
    q->FIntoTableName = u"r";
    q->FIntoDatabaseName = c.database;
    q->FImmediate = true;
    // Query is shared by all the cases, so Memory is set each time to keep one case from leaking
    // into the next.
    Query.Memory = c.queryInMemory;
    bool readOnly = true;
    q->Execute(&Query, true, true, readOnly, 0, 0);
    EXPECT_EQ(Narrow(q->FTree->FTargetTableName), "r");
    EXPECT_EQ(Narrow(q->FTree->FTargetDatabaseName), c.targetDatabase);
    EXPECT_EQ(q->FTree->FTargetInMemory, c.targetInMemory);
    EXPECT_TRUE(q->FTree->FTargetImmediate);
    EXPECT_FALSE(readOnly); // an INTO result can be edited
  }
}

} // namespace

namespace {

// A parsed select list handed to an operator: a column named twice becomes a computed copy under its alias.
TEST(VDBSQLCursorCommand, ParsedSelectListFeedsTheOperator) {
  TVDBLexer lexer(u"SELECT V, V, x.ID * 2 AS twice, NAME n FROM T x, U ORDER BY 3 DESC, V_1", false, nullptr);
  lexer.NextCommand();
  auto u = TVDBSQLCommand::Make<TVDBSQLUnion>(lexer, nullptr);
  TVDBSQLSelect& s = *u->FRoot->Select;
  auto tree = TwoTables();
  // The second argument is the index of the last column, 3 for this list of four.
  tree->SetSelectList(s.FSelectList, int32_t(s.FSelectList.size()) - 1, false);
  std::string names;
  for (int32_t v : tree->FVisibleFields) names += (names.empty() ? "" : ",") + Narrow(tree->Link(v).DisplayName);
  EXPECT_EQ(names, "V,V_1,twice,n");
  EXPECT_TRUE(u->FOrderBy.empty()); // after a lone SELECT the ORDER BY stays with it
  // Ordinal 3 resolves to the computed column twice, and V_1 to the alias given to the second V,
  // so ORDER BY can use names that exist only in the select list.
  s.ApplyOrderBy(*tree);
  ASSERT_TRUE(tree->FOrderLists);
  EXPECT_EQ(tree->FOrderLists->Fields, (std::vector<UnicodeString>{u"TWICE", u"V_1"}));
  EXPECT_EQ(tree->FOrderLists->Directions, (std::vector<UnicodeString>{u"DESC", u"ASC"}));
  // Both inputs need a current row before a field is read. On the first one V is 70 and ID is 1,
  // so V_1 gives 70 and twice gives 1 * 2 = 2.
  tree->FLeft->First();
  tree->FRight->First();
  TVDBVariant v;
  tree->GetFieldValue(v, tree->FVisibleFields[1], false);
  EXPECT_EQ(v.GetAsInteger(), 70);
  tree->GetFieldValue(v, tree->FVisibleFields[2], false);
  EXPECT_EQ(v.GetAsInteger(), 2);
}

} // namespace
