// The group-by operator; see VDBAOGroupBy.h.
#include "engine/access/ao/VDBAOGroupBy.h"

#include "engine/access/ao/VDBAORowBuffer.h"
#include "engine/access/expr/VDBExprNodeAggregated.h"
#include "engine/access/sql/VDBSQLExpression.h"
#include "engine/storage/base/VDBExcept.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <functional>

namespace qzr {

namespace {

// Groups need their input sorted; one group of every row reads the input once as it comes, so that a join
// under a count is not copied into memory first.
std::unique_ptr<TVDBAO> GroupInput(std::unique_ptr<TVDBAO> input, const TVDBFields* groupFields) {
  if (!groupFields || groupFields->Count() == 0) return input;
  return RevisitableInput(std::move(input));
}

} // namespace

// The base receives whatever GroupInput returns, so FLeft may be a wrapper around the input passed
// in. The body then gives every input column a link, resolves each GROUP BY name to one of those
// links, and sorts the input on them; the names can only be found once the links exist.
TVDBAOGroupBy::TVDBAOGroupBy(std::unique_ptr<TVDBAO> input, int32_t high,
                             const std::vector<TVDBSelectListItem>& items, const TVDBFields* groupFields)
    : TVDBAO(GroupInput(std::move(input), groupFields), nullptr, UnicodeString(), UnicodeString()) {
  FNoGroupColumns = !groupFields || groupFields->Count() == 0;
  FMaterialised = false;
  FStreamed = true;
  // All links start hidden: the input's columns are there for grouping, aggregates and HAVING, and
  // become visible only when something asks for them.
  for (int32_t i = 0; i < FLeft->LinkCount(); ++i) {
    TVDBFieldLink l = LinkToColumn(*FLeft, i);
    l.Hidden = true;
    AddLink(l);
  }
  // high is an inclusive index. With an empty item list it becomes -1, and the alias loop below
  // does not run.
  if (high >= int32_t(items.size())) high = int32_t(items.size()) - 1;
  for (int32_t g = 0; g < (groupFields ? groupFields->Count() : 0); ++g) {
    const TVDBSelectListItem& item = groupFields->Item(g);
    // Appends at most one link to FGroupLinks but returns the full match count, so n may be 2
    // while a single link was kept. The callers only tell zero from non-zero.
    auto find = [&](const UnicodeString& field, const UnicodeString& table) {
      const size_t before = FGroupLinks.size();
      const int32_t n = FindFields(field, table, false, false, &FGroupLinks, true);
      if (FGroupLinks.size() > before + 1) FGroupLinks.resize(before + 1); // the first of equal names
      return n;
    };
    int32_t n = find(item.FieldName, item.TableName);
    // An input column takes precedence over an alias, and a qualified name is never tried as an
    // alias. With SELECT Dept AS D, GROUP BY D groups on Dept unless the input itself has a column
    // D.
    if (n == 0 && item.TableName.empty())
      for (int32_t i = 0; i <= high; ++i) {
        const TVDBSelectListItem& s = items[size_t(i)];
        if (!SameName(s.Alias, item.FieldName)) continue;
        // The first item with the alias settles the matter. If it is an aggregate or has no column
        // name, n stays 0 and the error below is raised.
        const bool aggregate = s.Expression && s.Expression->Root && s.Expression->Root->IsAggregated();
        if (!aggregate && !s.FieldName.empty()) n = find(s.FieldName, s.TableName);
        break;
      }
    if (n <= 0)
      throw EVDBException::CreateNativeFmt(
          20245, u"Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
          {item.TableName.c_str(), item.FieldName.c_str(), g, n});
    FGroupFieldNames += (FGroupFieldNames.empty() ? u"" : u";") + FLinks[size_t(FGroupLinks.back())].FieldName;
  }
  if (!FGroupLinks.empty()) {
    // The sort is given the input's own column names, since a link here may carry a different
    // name. NextGroup depends on this order: it only compares neighbouring rows, so equal keys
    // that were apart would come out as separate groups.
    UnicodeString inputNames;
    for (int32_t link : FGroupLinks)
      inputNames += (inputNames.empty() ? u"" : u";") + FLeft->GetLinkFieldName(FLinks[size_t(link)].FieldNo);
    FLeft->SetOrderBy(inputNames, UnicodeString(), UnicodeString());
  }
}

void TVDBAOGroupBy::SetSelectList(std::vector<TVDBSelectListItem>& items, int32_t high, bool) {
  // Column items are checked against the grouping before the base turns them into visible links.
  if (high >= int32_t(items.size())) high = int32_t(items.size()) - 1;
  for (int32_t i = 0; i <= high; ++i) {
    const TVDBSelectListItem& item = items[size_t(i)];
    if (item.IsExpression || item.AllFields) continue;
    std::vector<int32_t> found;
    // Hidden links must be included, because the constructor hid them all. This call only looks;
    // it leaves the Hidden flags as they are.
    if (FindFields(item.FieldName, item.TableName, false, true, &found, false) == 0)
      throw EVDBException::CreateNativeFmt(10341, u"Cannot find field %s in table %s",
                                           {item.FieldName.c_str(), item.TableName.c_str()});
    // A name several columns answer to means its first, in the select list as in GROUP BY.
    found.resize(1);
    for (int32_t link : found) {
      bool grouped = false;
      for (int32_t g : FGroupLinks) grouped = grouped || g == link;
      if (!grouped)
        throw EVDBException::CreateNativeFmt(
            10342,
            u"Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, Found field name = '%s'",
            {item.TableName.c_str(), item.FieldName.c_str(), link, FLinks[size_t(link)].FieldName.c_str()});
    }
  }
  // The computed links checked below are made by this call, so the expression check has to come
  // after it.
  TVDBAO::SetSelectList(items, high, false);
  if (high < 0) return;
  // A column this operator reads is a group column when its link is one: the same column may go by another
  // name here than in the query (a table joined to itself).
  std::function<bool(TVDBExprNode*)> usesGroupLinks = [&](TVDBExprNode* n) {
    // An aggregate is accepted without looking at its operands, which need not be grouped. With
    // GROUP BY Dept, Dept + SUM(Pay) passes, while Pay + SUM(Pay) fails on the bare Pay.
    if (dynamic_cast<TVDBExprNodeAggregated*>(n)) return true;
    if (auto* f = dynamic_cast<TVDBExprNodeField*>(n))
      return f->Outer || f->AO != this || std::find(FGroupLinks.begin(), FGroupLinks.end(), f->FieldNo) != FGroupLinks.end();
    for (auto& o : n->Operands)
      if (!usesGroupLinks(o.get())) return false;
    return true;
  };
  for (int32_t v : FVisibleFields) {
    const TVDBFieldLink& l = FLinks[size_t(v)];
    // Either test is enough: by link number, or by name against the GROUP BY list. An expression
    // without a root has only the name test.
    if (l.IsExpression && l.Expression && !(l.Expression->Root && usesGroupLinks(l.Expression->Root.get())) &&
        !l.Expression->UsesOnlyFields(FGroupFieldNames))
      throw EVDBException::CreateNativeFmt(
          20269,
          u"Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly expression is not aggregate, but it uses fields not included into group fields",
          {l.FieldName.c_str(), l.DisplayName.c_str()});
  }
}

// ---- Groups -----------------------------------------------------------------------------------------------

void TVDBAOGroupBy::ResetAggregates() {
  // HAVING holds aggregates of its own, apart from those of the select list; both sets must start
  // afresh with each group.
  if (FCondition && FCondition->Root) FCondition->Root->ResetAggregates();
  for (const TVDBFieldLink& l : FLinks)
    if (l.IsAggregate && l.Expression && l.Expression->Root) l.Expression->Root->ResetAggregates();
}

void TVDBAOGroupBy::Accumulate() {
  // While this is set, GetFieldValue bypasses the saved key. It must be cleared on an exception
  // too, or later reads of group columns would come from the input's current row.
  FAccumulating = true;
  try {
    if (FCondition && FCondition->Root) FCondition->Root->Accumulate();
    for (const TVDBFieldLink& l : FLinks)
      if (l.IsAggregate && l.Expression && l.Expression->Root) l.Expression->Root->Accumulate();
  } catch (...) {
    FAccumulating = false;
    throw;
  }
  FAccumulating = false;
}

void TVDBAOGroupBy::ReadKey(TKey& key) {
  // The variants are allocated on the first read and reused for every later row.
  if (key.size() != FGroupLinks.size()) {
    key.clear();
    for (size_t k = 0; k < FGroupLinks.size(); ++k) key.push_back(std::make_unique<TVDBVariant>());
  }
  // The input is a base table (the value is copied) or a row buffer (it borrows storage that stays).
  for (size_t k = 0; k < FGroupLinks.size(); ++k)
    FLeft->GetFieldValue(*key[k], FLinks[size_t(FGroupLinks[k])].FieldNo, true);
}

bool TVDBAOGroupBy::SameKey(const TKey& a, const TKey& b) {
  for (size_t k = 0; k < a.size(); ++k) {
    try {
      if (a[k]->CompareWith(*b[k], false, false, false) != 0) return false;
    } catch (const EVDBException& e) {
      const UnicodeString name = FLinks[size_t(FGroupLinks[k])].FieldName;
      throw EVDBException::CreateNativeFmt(10340, u"Cannot compare values for fields: %s, %s. Error: %s",
                                           {name.c_str(), name.c_str(), e.Message().c_str()});
    }
  }
  return true;
}

void TVDBAOGroupBy::InternalFirst() {
  FGroupEof = false;
  FLeft->First();
  // Must be set before InternalNext: without GROUP BY, NextGroup returns its one row only while
  // this flag is up.
  FFirstGroupStep = true;
  InternalNext();
}

void TVDBAOGroupBy::InternalNext() {
  for (;;) {
    if (FGroupEof) return;
    if (!NextGroup()) {
      FGroupEof = true;
      return;
    }
    // A group that fails HAVING is skipped and the next one is built. If three groups count 1, 5
    // and 2 rows, HAVING COUNT(*) > 3 returns the second; the following call consumes the third
    // and ends.
    if (!FCondition || !FCondition->Root || FCondition->EvaluateCondition()) return;
  }
}

bool TVDBAOGroupBy::NextGroup() {
  if (FNoGroupColumns) {
    if (!FFirstGroupStep) return false; // the one row has been returned
    FFirstGroupStep = false;
    bool countOnly = !(FCondition && FCondition->Root && FCondition->Root->IsAggregated());
    bool anyAggregate = false;
    for (const TVDBFieldLink& l : FLinks)
      if (l.IsAggregate) {
        anyAggregate = true;
        countOnly = countOnly && l.Expression && l.Expression->Root && l.Expression->Root->IsCountAll();
      }
    // countOnly also stays true when there are no aggregates, hence the second flag. Once both
    // hold, every aggregate link is known to have an expression with a root, so the loop below
    // uses them unchecked.
    if (anyAggregate && countOnly) {
      const int32_t count = FLeft->RecordCount();
      for (const TVDBFieldLink& l : FLinks)
        if (l.IsAggregate) l.Expression->Root->SetAggregateCount(count);
      return true;
    }
    // Over an empty input the loop never runs and the row is returned with the aggregates as
    // reset. Otherwise the input ends past its last row, and First puts it back on one.
    ResetAggregates();
    for (; !FLeft->Eof(); FLeft->Next()) Accumulate();
    FLeft->First();
    return true;
  }
  FFirstGroupStep = false;
  if (FLeft->Eof()) return false; // no rows, no groups
  ResetAggregates();
  // On entry the input stands on the first row of a new group. For keys A, A, B the loop
  // accumulates two rows and stops on B; FGroupKey still holds A, and the next call starts from B
  // without moving the input.
  ReadKey(FGroupKey);
  for (;;) {
    Accumulate();
    FLeft->Next();
    if (FLeft->Eof()) break;
    ReadKey(FNextKey);
    if (!SameKey(FNextKey, FGroupKey)) break;
  }
  return true;
}

void TVDBAOGroupBy::GetFieldValue(TVDBVariant& value, int32_t link, bool allowHidden) {
  // Before the first group is read FGroupKey is empty, so the size check sends the read to the
  // base, as it does for links that are not group columns.
  if (!FAccumulating && !FNoGroupColumns)
    for (size_t k = 0; k < FGroupLinks.size() && k < FGroupKey.size(); ++k)
      if (FGroupLinks[k] == link) {
        CheckLink(link, 10307);
        if (FLinks[size_t(link)].Hidden && !allowHidden)
          return TVDBAO::GetFieldValue(value, link, allowHidden); // raises 10310
        value.SetNull();
        value.Assign(*FGroupKey[k], false);
        return;
      }
  TVDBAO::GetFieldValue(value, link, allowHidden);
}

} // namespace qzr
