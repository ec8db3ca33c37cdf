// The part of TVDBSQLSelect that builds the operator tree of a SELECT with joins or grouping (see
// VDBSQLSelect.h): each FROM reference becomes a base-table operator or a join; several FROM items are joined
// left to right, the WHERE equalities between the two sides becoming join columns; WHERE is pushed down to
// the deepest operator that can evaluate each of its parts; a grouped statement gets a group-by operator
// with HAVING as its condition; ORDER BY sorts the finished rows, and a final projection copies them into a
// result table, where DISTINCT and TOP apply. A subquery in FROM becomes a result table of its own.
#include "engine/access/stmt/VDBSQLSelect.h"

#include "engine/access/VDBTable.h"
#include "engine/access/ao/VDBAOGroupBy.h"
#include "engine/access/ao/VDBAOJoin.h"
#include "engine/access/ao/VDBAORowBuffer.h"
#include "engine/access/ao/VDBAOTable.h"
#include "engine/access/ao/VDBAOTableExpr.h"
#include "engine/access/expr/VDBExprNodeBoolean.h"
#include "engine/access/sql/VDBExprNodeSubquery.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/access/stmt/VDBSQLUnion.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qzr {

// How many columns of the FROM items (built, in written order) answer to a name, as each item's FindFields
// counts them: choosing the join order and placing the WHERE equalities ask every item about every name of
// the statement, which grew with the square of the number of tables. A base table's names are kept in a map
// (a table answers to a name at most once); any other item is asked as it stands.
class TVDBFromItemNames {
public:
  explicit TVDBFromItemNames(std::vector<std::unique_ptr<TVDBAO>>& items) : FItems(items) {
    for (size_t k = 0; k < items.size(); ++k) {
      const TVDBAO& op = *items[k];
      if (!op.FBaseTable || op.FOutputNamesOnly) {
        FOthers.push_back(k);
        continue;
      }
      for (int32_t i = 0; i < op.LinkCount(); ++i)
        for (const UnicodeString* name : {&op.Link(i).FieldName, &op.Link(i).DisplayName}) {
          if (name->empty()) continue;
          std::vector<size_t>& list = FNames[AnsiUpperCase(*name)];
          if (list.empty() || list.back() != k) list.push_back(k);
        }
    }
  }
  size_t Size() const { return FItems.size(); }
  // Calls each(item, count) for every item with columns of the name (qualified by table when not empty), in
  // written order of the base tables and then of the other items; answers the count over all items.
  template <class F>
  int32_t Find(const UnicodeString& name, const UnicodeString& table, F&& each) const {
    int32_t total = 0;
    auto ask = [&](size_t k) {
      const int32_t n = FItems[k]->FindFields(name, table, false, true, nullptr, false);
      if (n > 0) each(k, n);
      total += n;
    };
    if (name.empty() || name == u"*") {
      for (size_t k = 0; k < FItems.size(); ++k) ask(k);
      return total;
    }
    const auto at = FNames.find(AnsiUpperCase(name));
    if (at != FNames.end())
      for (size_t k : at->second) {
        const TVDBAO& op = *FItems[k];
        if (!table.empty() && !SameUpperCase(table, op.FTableAlias.empty() ? op.FTableName : op.FTableAlias)) continue;
        each(k, 1);
        ++total;
      }
    for (size_t k : FOthers) ask(k);
    return total;
  }
  int32_t Count(const UnicodeString& name, const UnicodeString& table) const {
    return Find(name, table, [](size_t, int32_t) {});
  }

private:
  std::vector<std::unique_ptr<TVDBAO>>& FItems;
  std::unordered_map<UnicodeString, std::vector<size_t>> FNames; // upper-cased name: base tables having it
  std::vector<size_t> FOthers;                                  // items asked as they stand
};

namespace {

[[noreturn]] void NotYet() { throw EVDBException::CreateNative(30035, u"Not implemented yet"); }

bool HasAggregate(const TVDBSelectListItem& item) {
  return item.IsExpression && item.Expression && item.Expression->Root && item.Expression->Root->IsAggregated();
}

// A column number as written (ORDER BY 2).
bool Ordinal(const UnicodeString& text, int32_t& n) {
  if (text.empty() || text.size() > 9) return false;
  n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + (c - u'0');
  }
  return true;
}

// The name that qualifies a reference's columns: its alias, else its table name.
UnicodeString Qualifier(const TVDBTableReference& r) { return r.Alias.empty() ? r.TableName : r.Alias; }

// A column a node refers to, with its qualifier (empty when it has none) and the code that refuses it when two
// columns answer to it: 10405 for the second column of an equality of two, as a join pair names it.
struct TFieldUse {
  UnicodeString Name, Table;
  int32_t Code;
};
void CollectFieldNames(const TVDBExprNode* node, std::vector<TFieldUse>& uses) {
  if (!node) return;
  if (const auto* field = dynamic_cast<const TVDBExprNodeField*>(node))
    uses.push_back({field->FieldName, field->TableName, 10404});
  const auto* equality = dynamic_cast<const TVDBExprNodeComparison*>(node);
  TVDBExprNodeField *first = nullptr, *second = nullptr;
  const bool pair = equality && equality->EqualsTwoColumns(first, second);
  for (const auto& o : node->Operands) {
    const size_t at = uses.size();
    CollectFieldNames(o.get(), uses);
    if (pair && o.get() == second && uses.size() > at) uses.back().Code = 10405;
  }
}
// The column names a node refers to without a qualifier, each with the code that refuses it.
void CollectUnqualifiedNames(const TVDBExprNode* node, std::vector<TNameUse>& names) {
  std::vector<TFieldUse> uses;
  CollectFieldNames(node, uses);
  for (TFieldUse& use : uses)
    if (use.Table.empty()) names.push_back({std::move(use.Name), use.Code});
}
void CollectUnqualifiedNames(const TVDBExprNode* node, std::vector<UnicodeString>& names) {
  std::vector<TNameUse> uses;
  CollectUnqualifiedNames(node, uses);
  for (auto& use : uses) names.push_back(std::move(use.first));
}

// Whether a WHERE equality pairs a column of left with one of right (the parts ExtractJoinFieldPairs takes).
bool Connects(const TVDBSQLExpression* where, TVDBAO& left, TVDBAO& right) {
  if (!where || !where->Root) return false;
  TVDBExprNode& root = *where->Root;
  if (root.Operator != eoAnd) return root.Operator == eoEqual && root.IsJoinCondition(&left, &right);
  for (const auto& part : root.Operands)
    if (part->IsJoinCondition(&left, &right)) return true;
  return false;
}

// The WHERE equalities of two columns, each column placed once in the one FROM item that has it. Joining the
// items is then a matter of which items a join brings together: looking each name up again in the tree
// built so far costs the tree's size for every condition at every join, which grew with the fourth power of
// the number of tables.
class TFromEqualities {
public:
  // False when a column of such an equality is found in two items, or twice in one: which one it means, or
  // whether it is an error, is decided by the joins as they are built.
  bool Place(const TVDBSQLExpression* where, const TVDBFromItemNames& items) {
    if (!where || !where->Root) return true;
    const TVDBExprNode& root = *where->Root;
    if (root.Operator != eoAnd) return Place(root, items);
    for (const auto& part : root.Operands)
      if (!Place(*part, items)) return false;
    return true;
  }
  // Whether an equality pairs an item of the set with the item.
  bool Connects(const std::vector<bool>& set, size_t item) const {
    const auto at = FLinked.find(item);
    if (at != FLinked.end())
      for (size_t other : at->second)
        if (set[other]) return true;
    return false;
  }
  // Takes the equalities between an item of left and an item of right out of where, as join columns.
  int32_t Extract(TVDBSQLExpression& where, const std::vector<bool>& left, const std::vector<bool>& right,
                  TVDBFields& leftFields, TVDBFields& rightFields) const {
    return where.ExtractJoinFieldPairs(
        [&](TVDBExprNode& part) {
          const auto at = FByPart.find(&part);
          if (at == FByPart.end()) return false;
          const TPair& p = FPairs[at->second];
          return (left[p.First] && right[p.Second]) || (left[p.Second] && right[p.First]);
        },
        leftFields, rightFields);
  }

private:
  struct TPair {
    const TVDBExprNode* Part;
    size_t First, Second; // the items of its two columns
  };
  bool Place(const TVDBExprNode& part, const TVDBFromItemNames& items) {
    const auto* equality = dynamic_cast<const TVDBExprNodeComparison*>(&part);
    TVDBExprNodeField* fields[2];
    if (!equality || !equality->EqualsTwoColumns(fields[0], fields[1])) return true;
    size_t where[2];
    for (int i = 0; i < 2; ++i) {
      const int32_t found =
          items.Find(fields[i]->FieldName, fields[i]->TableName, [&](size_t k, int32_t) { where[i] = k; });
      if (found > 1) return false;
      if (found == 0) return true; // a column of no item: a condition, never a join pair
    }
    if (where[0] != where[1]) {
      FByPart.emplace(&part, FPairs.size());
      FPairs.push_back({&part, where[0], where[1]});
      FLinked[where[0]].push_back(where[1]);
      FLinked[where[1]].push_back(where[0]);
    }
    return true;
  }

  // Joining n items asks which pairs join two trees at every one of n joins: by part and by item, not by a
  // walk of every pair.
  std::vector<TPair> FPairs;
  std::unordered_map<const TVDBExprNode*, size_t> FByPart;
  std::unordered_map<size_t, std::vector<size_t>> FLinked; // the items an equality pairs each item with
};

// The FROM item (its place in the written order) and its link that a link of the joined tree comes from;
// places: each FROM item's place.
std::pair<size_t, int32_t> Origin(TVDBAO* op, int32_t link, const std::unordered_map<const TVDBAO*, size_t>& places) {
  for (;;) {
    const auto at = places.find(op);
    if (at != places.end()) return {at->second, link};
    const TVDBFieldLink& l = op->Link(link);
    if (!l.Source || l.Source == op) return {places.size(), link};
    op = l.Source;
    link = l.FieldNo;
  }
}

} // namespace

// The names one FROM table or subquery answers to: the qualifier and its column names (upper-cased).
struct TFromItem {
  UnicodeString Qualifier;
  std::vector<UnicodeString> Names;
};

// The names an operator of a FROM table or subquery answers to.
static TFromItem ItemNames(const TVDBAO& op) {
  TFromItem item;
  item.Qualifier = op.FTableAlias.empty() ? op.FTableName : op.FTableAlias;
  for (int32_t i = 0; i < op.LinkCount(); ++i)
    for (const UnicodeString* name : {&op.Link(i).FieldName, &op.Link(i).DisplayName})
      if (!name->empty()) item.Names.push_back(UpperCase(std::u16string_view(*name)));
  return item;
}

// The operators of a statement's FROM tables and subqueries, built before any join: the statement's names
// are looked up in them as written, before planning takes conditions apart or wraps an input in another
// operator. Each operator goes into the join tree when that is built.
class TFromLeaves {
public:
  void Add(const TVDBTableReference& ref, std::unique_ptr<TVDBAO> op) {
    TLeaf& leaf = FLeaves[&ref];
    leaf.Names = ItemNames(*op);
    leaf.Op = std::move(op);
  }
  const TFromItem& Names(const TVDBTableReference& ref) const { return FLeaves.at(&ref).Names; }
  std::unique_ptr<TVDBAO> Take(const TVDBTableReference& ref) { return std::move(FLeaves.at(&ref).Op); }

private:
  struct TLeaf {
    TFromItem Names;
    std::unique_ptr<TVDBAO> Op;
  };
  std::unordered_map<const TVDBTableReference*, TLeaf> FLeaves;
};

// The names one statement's FROM items answer to, by the references as written: each table or FROM
// subquery with the qualifier it answers to and its column names, and the columns a USING or NATURAL join
// makes one.
class TFromScope {
public:
  void Add(const TVDBTableReference& ref, const TFromLeaves& leaves) {
    if (ref.Kind == trkJoin) {
      const size_t begin = FItems.size();
      Add(*ref.Left, leaves);
      const size_t middle = FItems.size();
      Add(*ref.Right, leaves);
      if (ref.Natural) FMerges.push_back({UnicodeString(), begin, middle, FItems.size()});
      else if (ref.UsingFields)
        for (const UnicodeString& name : *ref.UsingFields) FMerges.push_back({Upper(name), begin, middle, FItems.size()});
      return;
    }
    Add(leaves.Names(ref));
  }
  void Add(TFromItem item) {
    FItems.push_back(std::move(item));
    FByName.reset();
  }
  // How many columns of the items answer to the name (qualified by table when not empty); the two columns a
  // USING or NATURAL join makes one count once.
  int32_t Count(const UnicodeString& name, const UnicodeString& table) const {
    const UnicodeString upper = Upper(name);
    const std::vector<size_t>& holders = Holders(upper);
    int32_t n = CountIn(holders, table, 0, FItems.size());
    if (table.empty() && !holders.empty())
      for (const TMerge& m : FMerges)
        if ((m.Name.empty() || m.Name == upper) && CountIn(holders, table, m.Begin, m.Middle) > 0 &&
            CountIn(holders, table, m.Middle, m.End) > 0)
          --n;
    return n;
  }
  size_t Size() const { return FItems.size(); }
  // The qualifier of the one item that has a column of the name: empty when none has it, or two (those a
  // USING or NATURAL join makes one too), or when the item answers to no qualifier.
  UnicodeString OnlyQualifier(const UnicodeString& name) const {
    const std::vector<size_t>& holders = Holders(Upper(name));
    return holders.size() == 1 ? FItems[holders.front()].Qualifier : UnicodeString();
  }
private:
  using TItem = TFromItem;
  struct TMerge {
    UnicodeString Name; // upper-cased; empty for NATURAL: every name both sides have
    size_t Begin, Middle, End; // the items of the left side, then of the right
  };
  static UnicodeString Upper(const UnicodeString& s) { return UpperCase(std::u16string_view(s)); }
  // The items (in order, each once) that have a column of the upper-cased name. A statement looks up every
  // name it uses, and a search of every item's names for each made a FROM list of many tables cost the
  // square of its size.
  const std::vector<size_t>& Holders(const UnicodeString& upper) const {
    static const std::vector<size_t> none;
    if (!FByName) {
      auto byName = std::make_shared<std::unordered_map<UnicodeString, std::vector<size_t>>>();
      for (size_t k = 0; k < FItems.size(); ++k)
        for (const UnicodeString& n : FItems[k].Names) {
          std::vector<size_t>& holders = (*byName)[n];
          if (holders.empty() || holders.back() != k) holders.push_back(k);
        }
      FByName = std::move(byName);
    }
    const auto at = FByName->find(upper);
    return at == FByName->end() ? none : at->second;
  }
  int32_t CountIn(const std::vector<size_t>& holders, const UnicodeString& table, size_t begin, size_t end) const {
    int32_t n = 0;
    for (size_t k : holders) {
      if (k < begin || k >= end) continue;
      if (!table.empty() && !SameName(table, FItems[k].Qualifier)) continue;
      ++n;
    }
    return n;
  }
  std::vector<TItem> FItems;
  std::vector<TMerge> FMerges;
  // Made at the first lookup after an item was added; copies of the scope share it.
  mutable std::shared_ptr<const std::unordered_map<UnicodeString, std::vector<size_t>>> FByName;
};

namespace {

// The rows enclosing a subquery's statement as its conditions see them: a name that one of the statement's
// own FROM items answers to is that item's, however far out an enclosing row has a column of the name, so it
// is never looked for outside.
class TScopedOuterRow : public TVDBAOForwardingRow {
public:
  TScopedOuterRow(TFromScope scope, TVDBAOInterface* outer) : TVDBAOForwardingRow(outer), FScope(std::move(scope)) {}
  int32_t FindFields(const UnicodeString& fieldName, const UnicodeString& tableName, bool skipHidden, bool countOnly,
                     std::vector<int32_t>* found, bool unhide) override {
    if (fieldName == u"*" || FScope.Count(fieldName, tableName) > 0) return 0;
    return TVDBAOForwardingRow::FindFields(fieldName, tableName, skipHidden, countOnly, found, unhide);
  }
  void AddCondition(std::unique_ptr<TVDBSQLExpression>) override {
    throw EVDBException::CreateNative(30144, u"Search condition is not applicable");
  }

private:
  TFromScope FScope;
};

// A statement's FROM names as the subqueries inside it look them up.
class TStatementNames : public TVDBNameScope {
public:
  TStatementNames(TFromScope scope, std::shared_ptr<const TVDBNameScope> enclosing, bool outermost)
      : TVDBNameScope(std::move(enclosing), outermost), FScope(std::move(scope)) {}
  int32_t Count(const UnicodeString& name, const UnicodeString& table) const override {
    return FScope.Count(name, table);
  }

private:
  TFromScope FScope;
};

// An ON's names as the subqueries inside it look them up: its join's inputs, then the enclosing statements'.
// A name that an item written with the join has and its inputs do not is refused as the ON's own is.
class TOnNames : public TVDBNameScope {
public:
  TOnNames(TFromScope sides, TFromScope written, std::shared_ptr<const TVDBNameScope> enclosing, bool outermost)
      : TVDBNameScope(std::move(enclosing), outermost), FSides(std::move(sides)), FWritten(std::move(written)) {}
  int32_t Count(const UnicodeString& name, const UnicodeString& table) const override {
    const int32_t n = FWritten.Count(name, table);
    if (n == 1 && FSides.Count(name, table) == 0)
      throw EVDBException::CreateNative(20270, u"ON condition for JOIN is not applicable");
    return n;
  }

private:
  TFromScope FSides, FWritten;
};

// Qualifies each unqualified column of the expression that one item of scope has by that item's name. The
// planner looks names up on the operators it builds, where a join's inputs are wrapped and its columns named
// apart (ID, ID_1): qualified, a name finds the column this statement's rule bound it to and no other.
void QualifyByItems(TVDBExprNode* node, const TFromScope& scope) {
  if (!node) return;
  if (auto* field = dynamic_cast<TVDBExprNodeField*>(node); field && field->TableName.empty())
    field->TableName = scope.OnlyQualifier(field->FieldName);
  for (const auto& o : node->Operands) QualifyByItems(o.get(), scope);
}

} // namespace

void TVDBSQLSelect::CheckFromNames() const {
  std::vector<const TVDBTableReference*> refs, items;
  for (const auto& ref : FFrom) refs.push_back(ref.get());
  while (!refs.empty()) {
    const TVDBTableReference* ref = refs.back();
    refs.pop_back();
    if (ref->Kind != trkJoin) {
      // A column qualified by a name two items answer to could be either item's.
      const UnicodeString& name = ref->Kind == trkTable ? Qualifier(*ref) : ref->Alias;
      for (const TVDBTableReference* other : items)
        if (!name.empty() && SameName(name, other->Kind == trkTable ? Qualifier(*other) : other->Alias))
          throw EVDBException::CreateNativeFmt(20271, u"Table name or alias '%s' names more than one FROM item",
                                               {name.c_str()});
      items.push_back(ref);
    }
    for (const TVDBTableReference* child : {ref->Left.get(), ref->Right.get()})
      if (child) refs.push_back(child);
  }
}

void TVDBSQLSelect::CheckNames(const TFromLeaves& leaves) {
  TFromScope scope;
  for (const auto& ref : FFrom) scope.Add(*ref, leaves);
  // A name no FROM item has is no column at all when every statement this one stands in is known and none
  // of them has it either: it is refused here, as its clause refuses a name it cannot place, and not left
  // for the enclosing row a correlated statement is built against for each row, which over no rows never
  // comes. Where the enclosing statements are not known the name may still be theirs.
  const bool outermost = !FEnclosingNames && !FOuterOperator && !FSubquery;
  const bool namesKnown = outermost || (FEnclosingNames && FEnclosingNames->Whole);
  auto noneFurtherOut = [&](const UnicodeString& name, const UnicodeString& table) {
    return namesKnown && !(FEnclosingNames && FEnclosingNames->Holds(name, table));
  };
  auto noColumn = [&](const UnicodeString& name, const UnicodeString& table) {
    return scope.Count(name, table) == 0 && noneFurtherOut(name, table);
  };
  // An ON reads the inputs of its own join and, past them, the enclosing statements' rows. The items it
  // could otherwise mean are those written with it: the items of the parentheses around it, else every FROM
  // item of the statement. Parentheses that begin the list they stand in, without an alias, bound nothing: the
  // list goes on past them as if they were not written. A name two of those items have is refused; so is a
  // name they have but the join's inputs do not, which the join cannot read and which no enclosing row may
  // answer for in its place. A name none of them has goes to the enclosing statements, past the statement's
  // items outside the parentheses.
  FJoinGroups.clear();
  std::vector<std::unique_ptr<TFromScope>> groups; // the items of each bounding pair of parentheses
  struct TAt {
    const TVDBTableReference* Ref;
    const TVDBTableReference* Group; // the parentheses that bound its ONs; nil: the statement's FROM
    const TFromScope* Written;       // their items
    bool First;                      // the reference begins the list it stands in
  };
  std::vector<TAt> refs;
  for (size_t i = 0; i < FFrom.size(); ++i) refs.push_back({FFrom[i].get(), nullptr, &scope, i == 0});
  while (!refs.empty()) {
    TAt at = refs.back();
    refs.pop_back();
    const TVDBTableReference* ref = at.Ref;
    if (ref->Kind != trkJoin) continue;
    if (ref->Parenthesised && (!at.First || !ref->Alias.empty())) {
      groups.push_back(std::make_unique<TFromScope>());
      groups.back()->Add(*ref, leaves);
      at.Group = ref;
      at.Written = groups.back().get();
      at.First = true;
    }
    FJoinGroups[ref] = at.Group;
    if (ref->OnCondition && ref->OnCondition->Root) {
      TFromScope sides;
      sides.Add(*ref->Left, leaves);
      sides.Add(*ref->Right, leaves);
      std::vector<TFieldUse> uses;
      CollectFieldNames(ref->OnCondition->Root.get(), uses);
      for (const TFieldUse& use : uses) {
        const int32_t n = at.Written->Count(use.Name, use.Table);
        if (n > 1 && use.Table.empty())
          throw EVDBException::CreateNativeFmt(use.Code, u"Ambiguous field reference to '%s'", {use.Name.c_str()});
        if (n > 0 && sides.Count(use.Name, use.Table) == 0)
          throw EVDBException::CreateNative(20270, u"ON condition for JOIN is not applicable");
        if (n == 0 && use.Table.empty() && FEnclosingNames) FEnclosingNames->RefuseAmbiguous(use.Name);
        if (n == 0 && FEnclosingNames) FEnclosingNames->Reach(use.Name, use.Table);
        if (n == 0 && noneFurtherOut(use.Name, use.Table))
          throw EVDBException::CreateNative(20270, u"ON condition for JOIN is not applicable");
      }
    }
    refs.push_back({ref->Left.get(), at.Group, at.Written, at.First});
    refs.push_back({ref->Right.get(), at.Group, at.Written, false});
  }
  std::vector<TNameUse> names;
  for (const TVDBSelectListItem& item : FSelectList) {
    if (item.IsExpression && item.Expression) CollectUnqualifiedNames(item.Expression->Root.get(), names);
    else if (item.TableName.empty() && !item.AllFields && item.FieldName != u"*") names.push_back({item.FieldName, 10404});
  }
  if (FWhere) CollectUnqualifiedNames(FWhere->Root.get(), names);
  if (FHaving) CollectUnqualifiedNames(FHaving->Root.get(), names);
  for (int32_t g = 0; g < FGroupBy.Count(); ++g)
    if (FGroupBy.Item(g).TableName.empty()) names.push_back({FGroupBy.Item(g).FieldName, 10404});
  // ORDER BY reads a name the select list gives with AS first; any other name is a FROM column's. Under "*"
  // it names a returned column, by the column's own name (the first of two that have it) before the name a
  // join told it apart by (ID, ID_1): a name a FROM item has is that item's column.
  auto fromColumn = [&](const TVDBSortSpecification& sort) {
    int32_t n = 0;
    if (!sort.TableName.empty() || Ordinal(sort.FieldName, n)) return false;
    if (FAllColumns) return scope.Count(sort.FieldName, UnicodeString()) > 0;
    return std::none_of(FSelectList.begin(), FSelectList.end(), [&](const TVDBSelectListItem& item) {
      return !item.Alias.empty() && SameName(item.Alias, sort.FieldName);
    });
  };
  // Beside a "t.*" item the name goes by the returned columns first, as under "*": the first whose header
  // shows it (the rows are sorted by the column the reader sees under that name).
  const bool tableStars = !FAllColumns && std::any_of(FSelectList.begin(), FSelectList.end(),
                                                      [](const TVDBSelectListItem& item) { return item.AllFields; });
  for (TVDBSortSpecification& sort : FOrderBy) {
    sort.FromColumn = fromColumn(sort);
    if (sort.FromColumn && tableStars) {
      sort.FromColumn = false;
      sort.ByHeader = true;
    }
    if (sort.FromColumn && !FAllColumns) names.push_back({sort.FieldName, 10404});
  }
  // A name none of the items has is the nearest enclosing statement's that has it: which of two columns
  // there it means would decide the rows just as well.
  std::vector<UnicodeString> enclosing; // the names an enclosing statement answers for
  for (const auto& [name, code] : names) {
    const int32_t n = scope.Count(name, UnicodeString());
    if (n > 1) throw EVDBException::CreateNativeFmt(code, u"Ambiguous field reference to '%s'", {name.c_str()});
    if (n != 0) continue;
    // An enclosing statement read through a cursor has one table, whose row answers for itself; a subquery
    // built without that row to learn whether it reads it takes the name for the row's, and is then built
    // against each row, where a name the row lacks is refused.
    if (FEnclosingNames ? FEnclosingNames->RefuseAmbiguous(name)
                        : FOuterOperator ? FOuterOperator->FindFields(name, UnicodeString(), false, true, nullptr, false) == 1
                                         : FSubquery)
      enclosing.push_back(name);
  }
  // A name that no FROM item has and the nearest enclosing statement has neither is read from a row further
  // out: the statements between read that row as well. A statement that reads no row of its own enclosing
  // statement is otherwise built once for all of them, where this one would find no row to read.
  if (FEnclosingNames) {
    std::vector<TFieldUse> uses;
    for (const TVDBSelectListItem& item : FSelectList) {
      if (item.IsExpression && item.Expression) CollectFieldNames(item.Expression->Root.get(), uses);
      else if (!item.AllFields && item.FieldName != u"*") uses.push_back({item.FieldName, item.TableName, 0});
    }
    if (FWhere) CollectFieldNames(FWhere->Root.get(), uses);
    if (FHaving) CollectFieldNames(FHaving->Root.get(), uses);
    for (int32_t g = 0; g < FGroupBy.Count(); ++g) uses.push_back({FGroupBy.Item(g).FieldName, FGroupBy.Item(g).TableName, 0});
    for (const TVDBSortSpecification& sort : FOrderBy)
      if (sort.FromColumn) uses.push_back({sort.FieldName, sort.TableName, 0});
    for (const TFieldUse& use : uses)
      if (scope.Count(use.Name, use.Table) == 0) FEnclosingNames->Reach(use.Name, use.Table);
  }
  // The unknown names of the select list's expressions, WHERE and HAVING (a plain column of the select list is
  // refused where its column is looked for). A WHERE name without qualifier over a join is said to be no
  // column, as the select list says it, rather than a condition no operator could take.
  auto refuseUnknown = [&](const TVDBExprNode* root, int32_t code) {
    std::vector<TFieldUse> uses;
    CollectFieldNames(root, uses);
    for (const TFieldUse& use : uses) {
      if (!noColumn(use.Name, use.Table)) continue;
      if (code == 30197)
        throw EVDBException::CreateNativeFmt(30197, u"Field '%s' not found", {(use.Table + u"." + use.Name).c_str()});
      if (code == 30144 && use.Table.empty() && scope.Size() > 1)
        throw EVDBException::CreateNativeFmt(10305, u"Cannot find field %s", {use.Name.c_str()});
      if (code == 30144) throw EVDBException::CreateNative(30144, u"Search condition is not applicable");
      throw EVDBException::CreateNative(20244, u"'Having' condition is not applicable");
    }
  };
  for (const TVDBSelectListItem& item : FSelectList)
    if (item.IsExpression && item.Expression) refuseUnknown(item.Expression->Root.get(), 30197);
  if (FWhere) refuseUnknown(FWhere->Root.get(), 30144);
  if (FHaving) refuseUnknown(FHaving->Root.get(), 20244);
  // Taking join pairs out of WHERE, ordering the joins, pushing conditions down and finding the columns the
  // select list, GROUP BY, HAVING and ORDER BY read all take the names as bound here, by the FROM table or
  // subquery that has them.
  if (scope.Size() > 1) {
    if (FWhere) QualifyByItems(FWhere->Root.get(), scope);
    for (TVDBSelectListItem& item : FSelectList) {
      if (item.IsExpression && item.Expression) QualifyByItems(item.Expression->Root.get(), scope);
      else if (item.TableName.empty() && !item.AllFields && item.FieldName != u"*")
        item.TableName = scope.OnlyQualifier(item.FieldName);
    }
    if (FHaving) QualifyByItems(FHaving->Root.get(), scope);
    TVDBFields groupBy;
    for (int32_t g = 0; g < FGroupBy.Count(); ++g) {
      TVDBSelectListItem item = FGroupBy.Item(g);
      if (item.TableName.empty()) item.TableName = scope.OnlyQualifier(item.FieldName);
      groupBy.Add(item);
    }
    FGroupBy = std::move(groupBy);
    for (TVDBSortSpecification& sort : FOrderBy)
      if (sort.FromColumn) sort.TableName = scope.OnlyQualifier(sort.FieldName);
  }
  // A subquery's plain column that an enclosing statement answers for, by its table or by the name alone,
  // reads the enclosing row: it is computed, as any expression over that row is, where the table's own
  // columns are copied.
  auto enclosingColumn = [&](const TVDBSelectListItem& item) {
    if (!item.TableName.empty())
      return scope.Count(item.FieldName, item.TableName) == 0 && !noColumn(item.FieldName, item.TableName);
    return std::any_of(enclosing.begin(), enclosing.end(),
                       [&](const UnicodeString& name) { return SameName(name, item.FieldName); });
  };
  if (FSubquery || FOuterOperator)
    for (TVDBSelectListItem& item : FSelectList)
      if (!item.IsExpression && !item.AllFields && item.FieldName != u"*" && enclosingColumn(item)) {
        item.Expression = new TVDBSQLExpression(std::make_unique<TVDBExprNodeField>(nullptr, item.TableName, item.FieldName));
        item.IsExpression = true;
        if (item.Alias.empty()) item.Alias = item.FieldName;
      }
  const auto own = std::make_shared<const TStatementNames>(scope, FEnclosingNames, outermost);
  FOwnNames = own;
  for (TVDBSelectListItem& item : FSelectList)
    if (item.IsExpression && item.Expression) GiveEnclosingNames(item.Expression->Root.get(), own);
  if (FWhere) GiveEnclosingNames(FWhere->Root.get(), own);
  if (FHaving) GiveEnclosingNames(FHaving->Root.get(), own);
  FScopedOuter = ScopeOuterRow(std::move(scope));
}

void TVDBSQLSelect::GiveTableNames(const TVDBAO& table) {
  TFromScope scope;
  scope.Add(ItemNames(table));
  FOwnNames = std::make_shared<const TStatementNames>(std::move(scope), FEnclosingNames, !FOuterOperator && !FSubquery);
  for (TVDBSelectListItem& item : FSelectList)
    if (item.IsExpression && item.Expression) GiveEnclosingNames(item.Expression->Root.get(), FOwnNames);
  if (FWhere) GiveEnclosingNames(FWhere->Root.get(), FOwnNames);
}

TVDBAOInterface* TVDBSQLSelect::ScopeOuterRow(TFromScope scope) {
  if (!FOuterOperator) return nullptr;
  // Kept with the statement: the subqueries bound to it read the enclosing rows through it while the tree
  // runs, after the FROM items are gone.
  FScopes.push_back(std::make_unique<TScopedOuterRow>(std::move(scope), FOuterOperator));
  return FScopes.back().get();
}

bool TVDBSQLSelect::MayReorderFrom(const TVDBFromItemNames& items) const {
  if (!FWhere || !FWhere->Root) return false;
  bool wholeRows = FAllColumns, grouped = FGroupBy.Count() != 0;
  for (const TVDBSelectListItem& item : FSelectList) {
    wholeRows = wholeRows || item.AllFields;
    grouped = grouped || (!FAllColumns && HasAggregate(item));
  }
  // "*" and "t.*" are put back into the written order over the joined rows (BuildJoinedTree), a grouping's
  // columns are not.
  if (wholeRows && grouped) return false;
  std::vector<UnicodeString> names;
  for (const TVDBSelectListItem& item : FSelectList) {
    if (item.IsExpression && item.Expression) CollectUnqualifiedNames(item.Expression->Root.get(), names);
    else if (item.TableName.empty()) names.push_back(item.FieldName);
  }
  CollectUnqualifiedNames(FWhere->Root.get(), names);
  if (FHaving) CollectUnqualifiedNames(FHaving->Root.get(), names);
  for (int32_t g = 0; g < FGroupBy.Count(); ++g)
    if (FGroupBy.Item(g).TableName.empty()) names.push_back(FGroupBy.Item(g).FieldName);
  for (const TVDBSortSpecification& sort : FOrderBy)
    if (sort.TableName.empty()) names.push_back(sort.FieldName);
  // An unqualified name found in two FROM items means its first match, which the order decides.
  for (const UnicodeString& name : names)
    if (items.Count(name, UnicodeString()) > 1) return false;
  return true;
}

bool TVDBSQLSelect::NeedsJoinedTree() const {
  // A subquery's statement places its conditions against the enclosing row.
  if (FSubquery || FOuterOperator || FFrom.size() != 1 || FFrom.front()->Kind != trkTable || FGroupBy.Count() != 0 ||
      (FHaving && FHaving->Root))
    return true;
  if (FAllColumns) return false;
  for (const TVDBSelectListItem& item : FSelectList)
    if (HasAggregate(item)) return true;
  return false;
}

bool TVDBSQLSelect::NeedsComputedColumns() const {
  for (const TVDBSelectListItem& item : FSelectList)
    if ((item.IsExpression || item.DuplicateColumn) && !HasAggregate(item)) return true;
  return false;
}

void TVDBSQLSelect::BuildLeaves(TVDBSQLQueryInfo* outer, TVDBTableReference& ref, TFromLeaves& leaves) {
  if (ref.Kind == trkJoin) {
    BuildLeaves(outer, *ref.Left, leaves);
    BuildLeaves(outer, *ref.Right, leaves);
    return;
  }
  if (ref.Kind == trkTable) {
    std::unique_ptr<TVDBTable> table =
        OpenTable(outer, ref.DatabaseName, ref.Database, ref.InMemory, ref.Password, ref.TableName);
    leaves.Add(ref, std::make_unique<TVDBAOTable>(ref.TableName, std::move(table), false, ref.Alias));
    return;
  }
  if (!ref.Subquery) NotYet();
  // The subquery's rows are a result table of their own, whose columns the reference's alias qualifies. Its
  // conditions may read the rows enclosing this statement (never this statement's other FROM items), and are
  // placed as this statement's are.
  ref.Subquery->FOuterOperator = FOuterOperator;
  ref.Subquery->FSubquery = FSubquery;
  ref.Subquery->FEnclosingNames = FEnclosingNames;
  auto rows = std::make_unique<TVDBAOTableExpr>(ref.Subquery->BuildOperatorTree(outer, true, 0, 0, FAllowLeftovers));
  FCorrelated = FCorrelated || !ref.Subquery->IsUncorrelated();
  rows->FTableAlias = ref.Alias;
  rows->FOutputNamesOnly = true;
  leaves.Add(ref, std::move(rows));
}

std::unique_ptr<TVDBAO> TVDBSQLSelect::BuildReference(TVDBTableReference& ref, TFromLeaves& leaves, bool nullExtended) {
  if (ref.Kind != trkJoin) return leaves.Take(ref);
  const bool outerJoin = ref.JoinKind == jkLeftOuter || ref.JoinKind == jkRightOuter || ref.JoinKind == jkFullOuter;
  auto left = BuildReference(*ref.Left, leaves, nullExtended || ref.JoinKind == jkRightOuter || ref.JoinKind == jkFullOuter);
  auto right = BuildReference(*ref.Right, leaves, nullExtended || ref.JoinKind == jkLeftOuter || ref.JoinKind == jkFullOuter);
  // The names of the two sides, which the ON condition and the subqueries in it read before any enclosing
  // statement's; ON's names are bound to the side's table or subquery that has them before it is taken apart.
  TFromScope sides;
  sides.Add(*ref.Left, leaves);
  sides.Add(*ref.Right, leaves);
  if (ref.OnCondition && ref.OnCondition->Root) QualifyByItems(ref.OnCondition->Root.get(), sides);
  TVDBFields leftFields, rightFields;
  if (!ref.Natural && ref.JoinKind != jkCross) {
    if (ref.UsingFields) {
      for (const UnicodeString& name : *ref.UsingFields) {
        TVDBSelectListItem l, r;
        l.TableName = Qualifier(*ref.Left);
        r.TableName = Qualifier(*ref.Right);
        l.FieldName = r.FieldName = name;
        leftFields.Add(l);
        rightFields.Add(r);
      }
    } else if (ref.OnCondition) {
      ref.OnCondition->ExtractJoinFieldPairs(left.get(), right.get(), leftFields, rightFields);
    } else {
      for (TVDBTableReference* child : {ref.Left.get(), ref.Right.get()})
        if (child->OnCondition)
          child->OnCondition->ExtractJoinFieldPairs(left.get(), right.get(), leftFields, rightFields);
    }
    // WHERE filters the joined rows: below the null-extended side of an outer join its equalities would
    // drop rows that the outer join then brings back null-extended.
    if (ref.JoinKind == jkInner && !nullExtended && FWhere && FWhere->Root) {
      // A name USING or NATURAL makes one is both sides' column: an equality naming it pairs neither side
      // with the other, it filters the joined rows.
      auto merged = [&](const TVDBExprNodeField& field) {
        if (!field.TableName.empty()) return false;
        if (ref.Natural) return left->FindFields(field.FieldName, UnicodeString(), false, true, nullptr, false) > 0 &&
                                right->FindFields(field.FieldName, UnicodeString(), false, true, nullptr, false) > 0;
        return ref.UsingFields && std::any_of(ref.UsingFields->begin(), ref.UsingFields->end(),
                                              [&](const UnicodeString& name) { return SameName(name, field.FieldName); });
      };
      FWhere->ExtractJoinFieldPairs(
          [&](TVDBExprNode& part) {
            const auto* equality = dynamic_cast<const TVDBExprNodeComparison*>(&part);
            TVDBExprNodeField *a = nullptr, *b = nullptr;
            if (equality && equality->EqualsTwoColumns(a, b) && (merged(*a) || merged(*b))) return false;
            return part.IsJoinCondition(left.get(), right.get());
          },
          leftFields, rightFields);
    }
  }
  // The items written with the join: those inside the parentheses that bound its ON, else all of the
  // statement's. CheckNames refused every name of the ON that they have and the join's inputs do not, so the
  // rows enclosing the statement answer it only for names none of them has: a comma item's column, which the
  // join cannot read, is no enclosing row's, and an item outside the parentheses hides no enclosing row's.
  TFromScope written;
  const auto group = FJoinGroups.find(&ref);
  if (group != FJoinGroups.end() && group->second) written.Add(*group->second, leaves);
  else
    for (const auto& item : FFrom) written.Add(*item, leaves);
  if (ref.OnCondition && ref.OnCondition->Root) {
    FOnNames.push_back(std::make_shared<const TOnNames>(sides, written, FEnclosingNames, !FOuterOperator && !FSubquery));
    GiveEnclosingNames(ref.OnCondition->Root.get(), FOnNames.back());
  }
  std::unique_ptr<TVDBSQLExpression> on;
  if (outerJoin && ref.OnCondition && ref.OnCondition->Root) on = std::move(ref.OnCondition);
  auto join = std::make_unique<TVDBAOJoin>(std::move(left), std::move(right), std::move(on), &leftFields,
                                           &rightFields, ref.Natural, ref.JoinKind);
  if (ref.UsingFields) join->MergeColumns(*ref.UsingFields);
  if (join->FOnCondition) {
    // An outer join's ON decides which rows are null-extended, so it stays with the join, which tests it on
    // every pair against the enclosing row as well. A build without that row (to learn whether the statement
    // reads it) cannot bind it: the statement is then correlated, and built against each enclosing row. The
    // subqueries in it are built here, as a condition's are where it is placed, so that their names are
    // checked whether or not a pair ever tests them.
    join->FOnOuter = ScopeOuterRow(written);
    if (!join->FOnCondition->Root->CanBindTo(join.get(), join->FOnOuter, false, nullptr) && FAllowLeftovers)
      FCorrelated = true;
  }
  if (!outerJoin && ref.OnCondition && ref.OnCondition->Root) {
    ref.OnCondition->PushDownConditions(join.get(), ScopeOuterRow(std::move(written)), nullptr, true, false);
    if (ref.OnCondition->Root) {
      if (!FAllowLeftovers) throw EVDBException::CreateNative(20270, u"ON condition for JOIN is not applicable");
      // In a subquery a part may read the enclosing row, which a build without that row cannot place: the
      // statement is correlated, and built against each enclosing row, where the part goes into the join.
      // It stays an ON of this join: in WHERE its names would be looked up in every FROM item.
      FCorrelated = true;
    }
  }
  return join;
}

std::unique_ptr<TVDBAO> TVDBSQLSelect::BuildJoinedTree(TVDBSQLQueryInfo* outer, bool allowLeftovers) {
  // A subquery in an expression reads its rows where they are made, unless DISTINCT or TOP needs them copied
  // (each run of a subquery builds its tree anew, so a result table per run is sound).
  const bool nested = (FSubquery || FOuterOperator) && FTopCount < 0 && !FDistinct;
  if ((FSubquery || FOuterOperator) && !FIntoTableName.empty()) NotYet();
  FAllowLeftovers = allowLeftovers;
  CheckFromNames();
  // Every name is looked up in the tables and subqueries as written before planning joins them: building a
  // join takes equalities out of WHERE and ON as join columns, and wraps inputs in operators of its own.
  TFromLeaves leaves;
  for (auto& ref : FFrom) BuildLeaves(outer, *ref, leaves);
  FOnNames.clear();
  CheckNames(leaves);
  std::vector<std::unique_ptr<TVDBAO>> items;
  for (auto& ref : FFrom) items.push_back(BuildReference(*ref, leaves));
  // FROM items join left to right. Where the next item shares no WHERE equality with the tree so far, a
  // later one that does joins first, when the result cannot tell: a cross join of two items that WHERE
  // connects only through a third would multiply their rows before any condition could thin them. Items that
  // no equality reaches from the tree start a component of their own, joined on its own equalities, and the
  // components meet in a product at the end: their rows are as few as their conditions make them before
  // they multiply.
  bool reorder = false, placed = false;
  TFromEqualities equalities;
  {
    const TVDBFromItemNames itemNames(items);
    reorder = items.size() > 2 && MayReorderFrom(itemNames);
    placed = equalities.Place(FWhere.get(), itemNames);
  }
  std::vector<TVDBAO*> fromItems;
  for (auto& item : items) fromItems.push_back(item.get());
  // Each item's place in the written order, and for each tree the places it holds.
  std::vector<size_t> places;
  for (size_t k = 0; k < items.size(); ++k) places.push_back(k);
  auto joinOn = [&](std::unique_ptr<TVDBAO> left, std::unique_ptr<TVDBAO> right, const std::vector<bool>& leftHolds,
                    const std::vector<bool>& rightHolds) {
    TVDBFields leftFields, rightFields;
    int32_t pairs = 0;
    if (FWhere && FWhere->Root)
      pairs = placed ? equalities.Extract(*FWhere, leftHolds, rightHolds, leftFields, rightFields)
                     : FWhere->ExtractJoinFieldPairs(left.get(), right.get(), leftFields, rightFields);
    return std::unique_ptr<TVDBAO>(std::make_unique<TVDBAOJoin>(std::move(left), std::move(right), nullptr, &leftFields,
                                                                &rightFields, false, pairs > 0 ? jkInner : jkCross));
  };
  std::vector<std::unique_ptr<TVDBAO>> components;
  std::vector<std::vector<bool>> componentHolds;
  bool moved = false; // an item joined before one written ahead of it
  while (!items.empty()) {
    std::unique_ptr<TVDBAO> component = std::move(items.front());
    std::vector<bool> holds(fromItems.size(), false);
    holds[places.front()] = true;
    moved = moved || places.front() != fromItems.size() - items.size();
    items.erase(items.begin());
    places.erase(places.begin());
    while (!items.empty()) {
      size_t pick = 0;
      if (reorder) {
        pick = items.size();
        for (size_t j = 0; j < items.size() && pick == items.size(); ++j)
          if (placed ? equalities.Connects(holds, places[j]) : Connects(FWhere.get(), *component, *items[j])) pick = j;
        if (pick == items.size()) break; // the component is whole
      }
      moved = moved || pick != 0;
      std::unique_ptr<TVDBAO> next = std::move(items[pick]);
      std::vector<bool> nextHolds(fromItems.size(), false);
      nextHolds[places[pick]] = true;
      items.erase(items.begin() + std::ptrdiff_t(pick));
      places.erase(places.begin() + std::ptrdiff_t(pick));
      component = joinOn(std::move(component), std::move(next), holds, nextHolds);
      for (size_t k = 0; k < holds.size(); ++k) holds[k] = holds[k] || nextHolds[k];
    }
    components.push_back(std::move(component));
    componentHolds.push_back(std::move(holds));
  }
  std::unique_ptr<TVDBAO> tree = std::move(components.front());
  std::vector<bool> holds = componentHolds.front();
  for (size_t c = 1; c < components.size(); ++c) {
    tree = joinOn(std::move(tree), std::move(components[c]), holds, componentHolds[c]);
    for (size_t k = 0; k < holds.size(); ++k) holds[k] = holds[k] || componentHolds[c][k];
  }
  // Joined in another order, the rows still show their columns in the written order, and equal column names
  // are told apart (X, X_1) in that order too: the result is the one the written order gives.
  std::vector<int32_t> writtenOrder;
  if (moved) {
    // Each link is followed down the tree, as deep as the joins: the FROM items are found by a map, not by
    // a search of the list at every level.
    std::unordered_map<const TVDBAO*, size_t> itemPlaces;
    for (size_t k = 0; k < fromItems.size(); ++k) itemPlaces.emplace(fromItems[k], k);
    std::vector<std::pair<std::pair<size_t, int32_t>, int32_t>> origins;
    for (int32_t i = 0; i < tree->LinkCount(); ++i) origins.push_back({Origin(tree.get(), i, itemPlaces), i});
    std::stable_sort(origins.begin(), origins.end());
    for (const auto& o : origins) writtenOrder.push_back(o.second);
    tree->MakeUniqueDisplayNames(writtenOrder);
  }
  const bool grouped = FGroupBy.Count() != 0 || (!FAllColumns && [&] {
    for (const TVDBSelectListItem& item : FSelectList)
      if (HasAggregate(item)) return true;
    return false;
  }());
  const int32_t high = FAllColumns ? -1 : int32_t(FSelectList.size()) - 1;
  // A GROUP BY name is a column of the FROM tables first; only an unqualified name that no column has can be
  // a select-list alias.
  auto namesAlias = [&](int32_t g, const UnicodeString& alias) {
    const TVDBSelectListItem& entry = FGroupBy.Item(g);
    return entry.TableName.empty() && SameName(alias, entry.FieldName) &&
           tree->FindFields(entry.FieldName, UnicodeString(), false, true, nullptr, false) == 0;
  };
  auto groupsByAlias = [&](const TVDBSelectListItem& item) {
    if (!(item.IsExpression || item.DuplicateColumn) || HasAggregate(item)) return false;
    for (int32_t g = 0; g < FGroupBy.Count(); ++g)
      if (namesAlias(g, item.Alias)) return true;
    return false;
  };
  std::vector<bool> computedGroup(FSelectList.size(), false);
  bool groupsByComputed = false;
  if (grouped)
    for (size_t i = 0; i < FSelectList.size(); ++i)
      groupsByComputed = (computedGroup[i] = groupsByAlias(FSelectList[i])) || groupsByComputed;
  if (!grouped && tree->FBaseTable && NeedsComputedColumns()) {
    // A base table returns its own columns only: the select list's expressions are computed by a
    // projection over it.
    tree = std::make_unique<TVDBAOTableExpr>(std::move(tree));
  }
  if (groupsByComputed) {
    // GROUP BY names a computed column: a projection below the grouping computes the items it names, which
    // the grouping then reads as columns under their aliases. The other items stay the grouping's own.
    tree = std::make_unique<TVDBAOTableExpr>(std::move(tree));
    std::vector<TVDBSelectListItem> items;
    std::vector<size_t> places;
    for (size_t i = 0; i < FSelectList.size(); ++i)
      if (computedGroup[i]) {
        items.push_back(FSelectList[i]);
        places.push_back(i);
      }
    // The computed column goes by a name of its own, which the GROUP BY entries naming the alias take too.
    std::vector<UnicodeString> aliases(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
      aliases[k] = items[k].Alias;
      items[k].Alias = MakeUniqueName(u"Expr");
    }
    tree->SetSelectList(items, int32_t(items.size()) - 1, false);
    TVDBFields groupBy;
    for (int32_t g = 0; g < FGroupBy.Count(); ++g) {
      TVDBSelectListItem entry = FGroupBy.Item(g);
      for (size_t k = 0; k < items.size(); ++k)
        if (SameName(aliases[k], entry.FieldName) && entry.TableName.empty()) {
          entry.FieldName = items[k].FieldName;
          break;
        }
      groupBy.Add(entry);
    }
    FGroupBy = groupBy;
    for (size_t k = 0; k < items.size(); ++k) items[k].Alias = aliases[k];
    // Every input column goes along into its rows: the aggregates and items above read columns the select
    // list hides.
    for (int32_t i = 0; i < tree->LinkCount(); ++i)
      if (tree->Link(i).Hidden) tree->FindFields(tree->Link(i).FieldName, UnicodeString(), false, false, nullptr, true);
    for (size_t k = 0; k < items.size(); ++k) {
      // A computed item is now a column of the projection, which has no qualifier.
      items[k].TableName.clear();
      FSelectList[places[k]] = items[k];
    }
  }
  if (FWhere && FWhere->Root) FWhere->PushDownConditions(tree.get(), FScopedOuter, nullptr, true, false);
  if (grouped) {
    try {
      tree = std::make_unique<TVDBAOGroupBy>(std::move(tree), high, FSelectList, &FGroupBy);
    } catch (...) {
      for (auto& item : FSelectList) {
        delete item.Expression;
        item.Expression = nullptr;
      }
      throw;
    }
  }
  tree->FEnclosingRow = FOuterOperator;
  tree->SetSelectList(FSelectList, high, false);
  if (FAllColumns && !writtenOrder.empty()) {
    std::vector<int32_t> visible;
    for (int32_t link : writtenOrder)
      if (std::find(tree->FVisibleFields.begin(), tree->FVisibleFields.end(), link) != tree->FVisibleFields.end())
        visible.push_back(link);
    tree->FVisibleFields = visible;
  }
  if (FHaving && FHaving->Root) {
    if (grouped) FHaving->PushDownConditions(tree.get(), FScopedOuter, nullptr, true, false);
    if (FHaving->Root && !allowLeftovers)
      throw EVDBException::CreateNative(20244, u"'Having' condition is not applicable");
  }
  if (FWhere && FWhere->Root && !allowLeftovers)
    throw EVDBException::CreateNative(30144, u"Search condition is not applicable");
  if (!FOrderBy.empty()) {
    // The finished rows are sorted in a row buffer, by the links the ORDER BY items name.
    std::vector<TVDBAORowBuffer::TSortKey> keys;
    for (const TVDBSortSpecification& sort : FOrderBy) {
      int32_t n = 0, link = -1;
      if (sort.TableName.empty() && Ordinal(sort.FieldName, n)) {
        tree->GetOrderByOrdinalName(n - 1); // 20243 beyond the columns
        link = tree->VisibleToLinkIndex(n - 1);
      } else {
        std::vector<int32_t> found;
        // A returned name first (an alias), then any column of the tree; a FROM column's name goes by the
        // FROM items alone.
        for (int32_t v : tree->FVisibleFields)
          if (sort.TableName.empty() && !sort.FromColumn && SameName(tree->Link(v).DisplayName, sort.FieldName)) {
            link = v;
            break;
          }
        if (link < 0 && tree->FindFields(sort.FieldName, sort.TableName, false, false, &found, true) > 0 &&
            !found.empty()) {
          // No header shows the name: a column two FROM items have could be either.
          if (sort.ByHeader && found.size() > 1)
            throw EVDBException::CreateNativeFmt(10404, u"Ambiguous field reference to '%s'", {sort.FieldName.c_str()});
          link = found.front();
        }
        // A name no FROM item has may still be a returned column's, under the name its header shows (the
        // second of two IDs as ID_1).
        for (size_t k = 0; link < 0 && sort.TableName.empty() && k < tree->FVisibleFields.size(); ++k)
          if (SameName(tree->Link(tree->FVisibleFields[k]).FieldName, sort.FieldName)) link = tree->FVisibleFields[k];
      }
      if (link < 0)
        throw EVDBException::CreateNativeFmt(30195, u"Column '%s' from ORDER BY clause not found",
                                             {sort.FieldName.c_str()});
      keys.push_back({link, sort.Descending});
    }
    auto buffer = std::make_unique<TVDBAORowBuffer>(std::move(tree));
    buffer->SetSortLinks(std::move(keys));
    tree = std::move(buffer);
  }
  if (nested) return tree;
  // The rows land in a result table through a projection of the returned columns, which removes duplicates
  // for DISTINCT; TOP then keeps the first of them.
  auto projection = std::make_unique<TVDBAOTableExpr>(std::move(tree));
  projection->ReturnInputColumns(FDistinct);
  tree = std::move(projection);
  if (FTopCount >= 0) {
    tree = std::make_unique<TVDBAOSQLTopRowCount>(std::move(tree));
    tree->SetRowLimit(FTopFirstRow, FTopCount);
  }
  return tree;
}

} // namespace qzr
