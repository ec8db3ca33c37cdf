// The SELECT parser; see VDBSQLSelect.h. Each rule carries its grammar as a one-line comment.
#include "engine/access/stmt/VDBSQLSelect.h"
#include "engine/access/sql/VDBExprNodeSubquery.h"
#include "engine/access/VDBTable.h"
#include "engine/access/VDBDatabase.h"
#include "engine/access/ao/VDBAOTable.h"
#include "engine/access/ao/VDBAOTableExpr.h"

#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBSQLUnion.h"
#include "engine/storage/base/VDBExcept.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace qzr {

namespace {

constexpr const char16_t* TableNameExpected = u"Table name expected, but '%s' found at line %d, column %d";
constexpr const char16_t* UnexpectedToken = u"Unexpected token '%s' found at line %d, column %d";

UnicodeString Numbered(const UnicodeString& name, int32_t n) {
  UnicodeString s = name + u"_";
  for (char c : std::to_string(n)) s += char16_t(c);
  return s;
}

// A name as SameName compares it, with the table it belongs to.
std::u16string NameKey(const UnicodeString& table, const UnicodeString& name) {
  std::u16string key;
  key.reserve(table.size() + 1 + name.size());
  for (const UnicodeString* part : {&table, &name}) {
    for (char16_t c : *part) key += c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    if (part == &table) key += u'\0';
  }
  return key;
}

} // namespace

// The names the select list uses while it is parsed, so that each item is placed in one look-up where
// scanning the items before it would cost the square of a long list's length (one column named thousands of
// times).
struct TVDBSQLSelect::TSelectListNames {
  std::unordered_set<std::u16string> Plain; // table and field of each plain column item
  std::unordered_set<std::u16string> Used;  // table and field, table and alias of every item
  std::unordered_map<std::u16string, int32_t> LastNumber; // table and field: the last n of field_n given
  void Add(const TVDBSelectListItem& item) {
    Used.insert(NameKey(item.TableName, item.FieldName));
    Used.insert(NameKey(item.TableName, item.Alias));
  }
};

// ---- Table references ---------------------------------------------------------------------------------------

TVDBTableReference::TVDBTableReference() = default;
TVDBTableReference::~TVDBTableReference() = default;

void TVDBTableReference::MakeJoin(std::unique_ptr<TVDBTableReference> right, uint8_t joinKind,
                                  std::unique_ptr<TVDBSQLExpression> onCondition,
                                  std::unique_ptr<std::vector<UnicodeString>> usingList, bool natural) {
  auto left = std::make_unique<TVDBTableReference>();
  left->Kind = Kind;
  left->DatabaseName = std::move(DatabaseName);
  left->TableName = std::move(TableName);
  left->Alias = std::move(Alias);
  left->Password = std::move(Password);
  left->InMemory = InMemory;
  left->Natural = Natural;
  left->Parenthesised = Parenthesised;
  left->JoinKind = JoinKind;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->UsingFields = std::move(UsingFields);
  left->OnCondition = std::move(OnCondition);
  left->Subquery = std::move(Subquery);
  DatabaseName.clear();
  TableName.clear();
  Alias.clear();
  Password.clear();
  InMemory = false;
  Parenthesised = false;
  Kind = trkJoin;
  Left = std::move(left);
  Right = std::move(right);
  JoinKind = joinKind;
  OnCondition = std::move(onCondition);
  UsingFields = std::move(usingList);
  Natural = natural;
}

void TVDBTableReference::MakeSubquery(TVDBLexer& lexer, TVDBSQLQueryInfo* query, int32_t depth) {
  Kind = trkSubquery;
  Subquery = TVDBSQLCommand::Make<TVDBSQLUnion>(lexer, query, depth);
}

// ---- SELECT -------------------------------------------------------------------------------------------------

TVDBSQLSelect::~TVDBSQLSelect() {
  for (auto& item : FSelectList) delete item.Expression;
}

// select := SELECT [ALL | DISTINCT] [TOP n [, f]] select-list [INTO target] FROM references
//           [WHERE condition] [GROUP BY fields] [HAVING condition] [ORDER BY sort items]
void TVDBSQLSelect::Parse() {
  if (AtEnd()) throw EVDBException::CreateNative(30155, u"Blank SQL command");
  if (!AtWord(rwSelect)) RaiseFound(30156, u"SQL token expected, but '%s' found at line %d, column %d");
  NextToken();
  if (AtType(tktReservedWord)) {
    if (AtWord(rwAll)) {
      NextToken();
    } else if (AtWord(rwDistinct)) {
      FDistinct = true;
      NextToken();
    }
  }
  if (AtWord(rwTop)) ParseTop();
  ParseSelectList();
  if (AtWord(rwInto)) ParseInto();
  ParseFrom();
  if (AtWord(rwWhere)) {
    NextToken();
    FWhere = ParseSearchCondition();
  }
  if (AtWord(rwGroup)) {
    NextToken();
    if (!AtWord(rwBy)) RaiseExpected(30185, u"BY");
    NextToken();
    ParseFieldList(FGroupBy);
  }
  if (AtWord(rwHaving)) {
    NextToken();
    FHaving = ParseSearchCondition();
  }
  if (AtWord(rwOrder)) ParseOrderBy();
}

// top := TOP ( integer | parameter ) [ "," ( integer | parameter ) ]
void TVDBSQLSelect::ParseTop() {
  static constexpr const char16_t* expected = u"Integer expected, but '%s' found at line %d, column %d";
  ExpectNextToken(0, 30158, expected);
  if (!TokenInteger(FTopCount)) RaiseFound(30158, expected);
  if (NextToken() && AtType(tktComma)) {
    ExpectNextToken(0, 30159, expected);
    if (!TokenInteger(FTopFirstRow)) RaiseFound(30159, expected);
    NextToken();
  }
}

// select list := "*" | item { "," item }
void TVDBSQLSelect::ParseSelectList() {
  if (AtType(tktString) && FToken->Text == u"*") {
    FAllColumns = true;
    NextToken();
    return;
  }
  TSelectListNames names;
  for (bool first = true;; first = false) {
    if (AtEnd())
      RaiseFound(first ? 30164 : 30163, first ? u"Field list expected, but '%s' found at line %d, column %d"
                                              : u"Field name expected, but '%s' found at line %d, column %d");
    ParseSelectItem(names);
    if (!AtType(tktComma)) return;
    NextToken();
  }
}

// item := value expression [ [AS] alias ]
void TVDBSQLSelect::ParseSelectItem(TSelectListNames& names) {
  auto e = std::make_unique<TVDBSQLExpression>();
  PrepareExpression(*e);
  e->ParseValue(FLexer);
  ReadCurrentToken();
  if (!e->Root) RaiseFound(30160, u"Expression expected, but '%s' found at line %d, column %d");
  TVDBSelectListItem item;
  if (AtWord(rwAs)) {
    ExpectNextToken(tkmNames, 30162, u"Field pseudonym expected, but '%s' found at line %d, column %d");
    item.Alias = FToken->Text;
    NextToken();
  } else if (AtType(tktString) || AtType(tktQuotedString) || AtType(tktBracketedString)) {
    item.Alias = FToken->Text;
    NextToken();
  }
  if (e->IsFieldReference()) {
    e->GetFieldName(item.TableName, item.FieldName);
    if (item.FieldName == u"*") {
      item.AllFields = true;
      names.Add(item);
      FSelectList.push_back(std::move(item));
      return;
    }
    const std::u16string column = NameKey(item.TableName, item.FieldName);
    if (names.Plain.insert(column).second) {
      names.Add(item);
      FSelectList.push_back(std::move(item));
      return;
    }
    // The same column twice is computed as a copy, under a name of its own: the first field_n that no item
    // of the table uses. Names are only ever added, so the search goes on from the last n given.
    item.DuplicateColumn = true;
    item.IsExpression = true;
    if (item.Alias.empty()) {
      int32_t& n = names.LastNumber[column];
      for (;;) {
        const UnicodeString name = Numbered(item.FieldName, ++n);
        if (!names.Used.count(NameKey(item.TableName, name))) {
          item.Alias = name;
          break;
        }
      }
    }
  } else {
    item.IsExpression = true;
  }
  item.Expression = e.get();
  names.Add(item);
  FSelectList.push_back(std::move(item));
  e.release(); // owned through the select list from here on
}

// into := INTO [MEMORY [IMMEDIATE]] name [ "." name ]
void TVDBSQLSelect::ParseInto() {
  ExpectNextToken(tkmNamesWordOrParameter, 30165, TableNameExpected);
  if (AtWord(rwMemory)) {
    FInMemoryTarget = true;
    ExpectNextToken(tkmNamesWordOrParameter, 30165, TableNameExpected);
    if (AtWord(rwImmediate)) {
      FImmediate = true;
      ExpectNextToken(tkmNamesWordOrParameter, 30165, TableNameExpected);
    }
  }
  ParseDottedName(FIntoDatabaseName, FIntoTableName, tkmNamesOrParameter, 30166, TableNameExpected);
}

// from := FROM reference { "," reference }
void TVDBSQLSelect::ParseFrom() {
  if (!AtWord(rwFrom)) RaiseExpected(30184, u"FROM");
  for (bool first = true;; first = false) {
    ExpectNextToken(tkmTableReferenceStart, first ? 30180 : 30181, TableNameExpected);
    auto reference = ParseTableReference(nullptr, FDepth + 1);
    if (!reference) RaiseFound(first ? 30183 : 30182, TableNameExpected);
    FFrom.push_back(std::move(reference));
    if (!AtType(tktComma)) return;
  }
}

std::unique_ptr<TVDBSQLExpression> TVDBSQLSelect::ParseSearchCondition() {
  if (AtEnd()) RaiseEnd(30118);
  auto condition = std::make_unique<TVDBSQLExpression>();
  PrepareExpression(*condition);
  condition->ParseCondition(FLexer);
  ReadCurrentToken();
  if (!FAllColumns) condition->ApplySelectListAliases(FSelectList);
  return condition;
}

// reference := ( subquery | [MEMORY] name [ "." name ] [alias] [PASSWORD quoted-string]
//               | "(" reference [")"] [alias] ) { join }
std::unique_ptr<TVDBTableReference> TVDBSQLSelect::ParseTableReference(std::unique_ptr<TVDBTableReference> target,
                                                                       int32_t depth, bool joins) {
  if (depth > MaxStatementNesting) RaiseNestedTooDeep(MaxStatementNesting, ErrorLine(), ErrorColumn());
  if (AtType(tktString) || AtType(tktQuotedString) || AtType(tktBracketedString) || AtType(tktReservedWord) ||
      AtType(tktParameter)) {
    if (++FFromTables > MaxJoinedTables)
      throw EVDBException::CreateNativeFmt(30064, u"Too many tables in one FROM clause at line %d, column %d (limit %d)",
                                           {ErrorLine(), ErrorColumn(), int32_t(MaxJoinedTables)});
    if (!target) target = std::make_unique<TVDBTableReference>();
    if (AtWord(rwSelect)) {
      target->MakeSubquery(FLexer, FQuery, depth);
      ReadCurrentToken();
    } else {
      target->Kind = trkTable;
      target->InMemory = FQuery && FQuery->InMemory();
      if (AtWord(rwMemory)) {
        target->InMemory = true;
        ExpectNextToken(tkmNamesWordOrParameter, 30183, TableNameExpected);
      }
      const bool parameter = AtType(tktParameter);
      ParseDottedName(target->DatabaseName, target->TableName, tkmNamesWordOrParameter, 30183, TableNameExpected);
      UnicodeString& name = target->TableName;
      if (parameter && target->DatabaseName.empty() && !name.empty() && name[0] == u'"') {
        // A quoted prefix in a parameter's table name is dropped with the character after it.
        const size_t close = name.find(u'"', 1);
        name = close == UnicodeString::npos || close + 2 > name.size() ? UnicodeString() : name.substr(close + 2);
      }
      ParseAlias(target->Alias);
      if (AtWord(rwPassword)) {
        ExpectNextToken(tkmQuotedOrParameter, 30178,
                        u"Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
        target->Password = TokenName();
        NextToken();
      }
    }
  } else if (AtType(tktLeftParenthesis)) {
    if (!NextToken()) RaiseEnd(30161);
    target = ParseTableReference(std::move(target), depth + 1);
    if (!target) RaiseFound(30179, u"Field name expected, but '%s' found at line %d, column %d");
    if (AtType(tktRightParenthesis)) NextToken();
    target->Parenthesised = true;
    ParseAlias(target->Alias);
  } else {
    return nullptr;
  }
  if (joins) ParseJoins(*target, depth);
  return target;
}

// join := [CROSS | NATURAL [INNER | LEFT | RIGHT | FULL] | INNER | (LEFT | RIGHT | FULL)] [OUTER] JOIN reference
//         [ON condition | USING "(" names [")"]]
bool TVDBSQLSelect::ParseJoins(TVDBTableReference& reference, int32_t depth) {
  bool joined = false;
  for (bool firstPass = true;; firstPass = false) {
    const bool joinWord = AtWord(rwCross) || AtWord(rwNatural) || AtWord(rwInner) || AtWord(rwLeft) ||
                          AtWord(rwRight) || AtWord(rwFull) || AtWord(rwOuter) || AtWord(rwJoin);
    if (firstPass ? !AtType(tktReservedWord) : !joinWord) return joined;
    bool natural = false, wordsRead = false;
    uint8_t kind = jkInner;
    if (AtWord(rwCross)) {
      kind = jkCross;
      wordsRead = true;
      ExpectNextToken(tkmReservedWord, 30168, UnexpectedToken);
    } else {
      bool outerAllowed = false;
      if (AtWord(rwNatural)) {
        natural = wordsRead = outerAllowed = true;
        ExpectNextToken(tkmReservedWord, 30169, UnexpectedToken);
      }
      if (AtWord(rwInner)) {
        wordsRead = true;
        outerAllowed = false;
        ExpectNextToken(tkmReservedWord, 30170, UnexpectedToken);
      } else if (AtWord(rwLeft) || AtWord(rwRight) || AtWord(rwFull)) {
        kind = AtWord(rwLeft) ? jkLeftOuter : AtWord(rwRight) ? jkRightOuter : jkFullOuter;
        wordsRead = outerAllowed = true;
        ExpectNextToken(tkmReservedWord, kind == jkLeftOuter ? 30171 : kind == jkRightOuter ? 30172 : 30173,
                        UnexpectedToken);
      }
      if (outerAllowed && AtWord(rwOuter)) ExpectNextToken(tkmReservedWord, 30174, UnexpectedToken);
    }
    if (!AtWord(rwJoin)) {
      if (wordsRead) RaiseExpected(30175, u"JOIN");
      return joined;
    }
    if (!NextToken()) RaiseEnd(30161);
    // A NATURAL or CROSS join takes no ON or USING: the joins after its right table join the whole of it, as
    // joins go left to right (a NATURAL JOIN b JOIN c ON ... joins c to the natural join of a and b).
    auto right = ParseTableReference(nullptr, depth + 1, !natural && kind != jkCross);
    if (!right) RaiseFound(30176, TableNameExpected);
    std::unique_ptr<TVDBSQLExpression> on;
    std::unique_ptr<std::vector<UnicodeString>> usingList;
    if (AtWord(rwOn)) {
      NextToken();
      on = ParseSearchCondition();
    } else if (AtWord(rwUsing)) {
      NextToken();
      if (!AtType(tktLeftParenthesis)) RaiseExpected(30167, u"(");
      NextToken();
      usingList = std::make_unique<std::vector<UnicodeString>>();
      ParseFieldNameList(*usingList);
      if (AtType(tktRightParenthesis)) NextToken();
    }
    reference.MakeJoin(std::move(right), kind, std::move(on), std::move(usingList), natural);
    joined = true;
  }
}

bool TVDBSQLSelect::OrdersByUnselectedColumn() const {
  if (FAllColumns) return false;
  for (const TVDBSortSpecification& sort : FOrderBy) {
    // A column number names a selected column.
    if (sort.TableName.empty() && !sort.FieldName.empty() && sort.FieldName[0] >= u'0' && sort.FieldName[0] <= u'9')
      continue;
    bool selected = false;
    for (const TVDBSelectListItem& item : FSelectList)
      selected = selected || (!item.IsExpression && SameName(item.FieldName, sort.FieldName)) ||
                 (sort.TableName.empty() && SameName(item.Alias, sort.FieldName));
    if (!selected) return true;
  }
  return false;
}

bool TVDBSQLSelect::IsUncorrelated() {
  // A subquery that reads a row enclosing this statement reads it through this statement's row: built without
  // that row, the statement binds nowhere, and is built for each enclosing row instead.
  const auto readPast = [this](const std::shared_ptr<const TVDBNameScope>& names) {
    if (!names) return false;
    for (const auto& [name, table] : names->PastNames)
      if (!FOuterOperator || FOuterOperator->FindFields(name, table, false, true, nullptr, false) < 1) return true;
    return false;
  };
  return !FCorrelated && !(FWhere && FWhere->Root) && !(FHaving && FHaving->Root) && !readPast(FOwnNames) &&
         std::none_of(FOnNames.begin(), FOnNames.end(), readPast);
}

std::unique_ptr<TVDBAO> TVDBSQLSelect::BuildOperatorTree(TVDBSQLQueryInfo* outer, bool keepTable, int32_t context1,
                                                         int32_t context2, bool allowLeftovers) {
  FOuterContext = outer;
  FCorrelated = false;
  if (NeedsJoinedTree()) return BuildJoinedTree(outer, allowLeftovers);
  (void)context1;
  (void)context2;
  // Grouping: GROUP BY columns, or aggregates in a select list that is not a lone "*".
  bool grouped = FGroupBy.Count() != 0;
  for (const TVDBSelectListItem& item : FSelectList) {
    const bool aggregated = item.Expression && item.Expression->Root && item.Expression->Root->IsAggregated();
    grouped = grouped || (!FAllColumns && item.IsExpression && aggregated);
  }
  const bool needsProjection = NeedsComputedColumns();
  // One table in FROM is answered here; joins, FROM subqueries and grouping have operators of their own.
  if (FFrom.size() != 1 || FFrom.front()->Kind != trkTable || grouped || (FHaving && FHaving->Root))
    throw EVDBException::CreateNative(30035, u"Not implemented yet");
  TVDBTableReference& ref = *FFrom.front();
  std::unique_ptr<TVDBTable> table =
      OpenTable(outer, ref.DatabaseName, ref.Database, ref.InMemory, ref.Password, ref.TableName);
  const int32_t high = FAllColumns ? -1 : int32_t(FSelectList.size()) - 1;
  if (!needsProjection) {
    // Plain columns: the table opens showing them, so the select list below need not open it again.
    TVDBStringList names, aliases;
    if (TVDBAOTable::ProjectionOf(FSelectList, high, names, aliases))
      table->SetOpenProjection(std::move(names), std::move(aliases));
  }
  std::unique_ptr<TVDBAO> tree = std::make_unique<TVDBAOTable>(ref.TableName, std::move(table), false, ref.Alias);
  GiveTableNames(*tree);
  // select list := expressions need a projection that computes them
  if (needsProjection) tree = std::make_unique<TVDBAOTableExpr>(std::move(tree));
  if (FWhere && FWhere->Root) FWhere->PushDownConditions(tree.get(), nullptr, nullptr, true, false);
  // A live result over one table is the table itself; any other shape is copied by a final projection. So is
  // DISTINCT in the order of a column it does not return: the table's distinct index keys the rows by the
  // order's columns first, and every row would count as distinct.
  const bool finalProjection = (!keepTable || (FDistinct && OrdersByUnselectedColumn())) && tree->FBaseTable && FTopCount < 0;
  tree->SetSelectList(FSelectList, high, FDistinct && !finalProjection);
  ApplyOrderBy(*tree);
  if (FWhere && FWhere->Root) {
    FWhere->PushDownConditions(tree.get(), nullptr, nullptr, true, false);
    if (FWhere->Root && !allowLeftovers)
      throw EVDBException::CreateNative(30144, u"Search condition is not applicable");
  }
  if (FTopCount >= 0) {
    tree = std::make_unique<TVDBAOSQLTopRowCount>(std::move(tree));
    tree->SetRowLimit(FTopFirstRow, FTopCount);
  }
  if (finalProjection) {
    tree = std::make_unique<TVDBAOTableExpr>(std::move(tree));
    tree->SetSelectList(FSelectList, high, FDistinct);
  }
  return tree;
}

} // namespace qzr
