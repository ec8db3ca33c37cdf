// The operator base: links, column lookup, select list, ORDER BY lists, DISTINCT, names and the tree-wide
// table operations; see VDBRelationalAlgebra.h.
#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "engine/access/ao/VDBAOLinkIndex.h"
#include "platform/RetrySettings.h"

#include "engine/access/VDBTable.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_set>

namespace qzr {

namespace {

UnicodeString Upper(const UnicodeString& s) { return AnsiUpperCase(s); }
// Column names compare after the locale's upper-casing, as the index keys do.
bool SameColumnName(const UnicodeString& a, const UnicodeString& b) { return SameUpperCase(a, b); }

UnicodeString Digits(int64_t n) {
  UnicodeString s;
  for (char c : std::to_string(n)) s += char16_t(c);
  return s;
}

// A list of link indexes that a lookup gathers from an input and drops again. Lookups run for every column
// reference a tree binds or places, each with a list per level of the tree, so the lists come from a small
// per-thread store that keeps their room instead of from the heap each time.
thread_local bool IndexListsGone = false;
struct TIndexLists {
  std::vector<std::vector<int32_t>> Items;
  ~TIndexLists() { IndexListsGone = true; }
};
thread_local TIndexLists IndexLists;

class TIndexScratch {
public:
  TIndexScratch() {
    if (!IndexListsGone && !IndexLists.Items.empty()) {
      List.swap(IndexLists.Items.back());
      IndexLists.Items.pop_back();
    }
  }
  ~TIndexScratch() {
    List.clear();
    if (!IndexListsGone && List.capacity() <= 256 && IndexLists.Items.size() < 64) {
      try {
        IndexLists.Items.push_back(std::move(List));
      } catch (...) { // the list is only let go
      }
    }
  }
  TIndexScratch(const TIndexScratch&) = delete;
  TIndexScratch& operator=(const TIndexScratch&) = delete;
  std::vector<int32_t> List;
};

// The levels a qualified lookup passes (TVDBAO::FindThroughLevels), for every lookup of the thread in turn.
thread_local std::vector<TVDBAO*> LevelStack;

bool InList(const std::vector<UnicodeString>& list, const UnicodeString& upperName) {
  for (const auto& e : list)
    if (Upper(e) == upperName) return true;
  return false;
}

// The first link (a hidden one only without skipHidden) called name or returned under it; -1 when none.
int32_t FirstNamedLink(const std::vector<TVDBFieldLink>& links, const UnicodeString& name, bool skipHidden) {
  for (size_t i = 0; i < links.size(); ++i) {
    const TVDBFieldLink& l = links[i];
    if (skipHidden && l.Hidden) continue;
    if (SameColumnName(l.FieldName, name) || SameColumnName(l.DisplayName, name)) return int32_t(i);
  }
  return -1;
}

UnicodeString JoinList(const std::vector<UnicodeString>& list) {
  UnicodeString s;
  for (size_t i = 0; i < list.size(); ++i) s += (i ? u";" : u"") + list[i];
  return s;
}

} // namespace

// ---- ORDER BY lists ---------------------------------------------------------------------------------------

std::vector<UnicodeString> SplitFieldList(const UnicodeString& list) {
  std::vector<UnicodeString> r;
  for (auto& e : SplitFieldNameList(list))
    if (!e.empty()) r.push_back(std::move(e));
  return r;
}

void BuildOrderLists(const UnicodeString& fields, const UnicodeString& descFields,
                     const UnicodeString& caseInsensitiveFields, TVDBOrderLists& lists) {
  const auto desc = SplitFieldList(descFields);
  const auto noCase = SplitFieldList(caseInsensitiveFields);
  for (const auto& f : SplitFieldList(fields)) {
    const UnicodeString name = Upper(f);
    lists.Fields.push_back(name);
    lists.Directions.push_back(InList(desc, name) ? u"DESC" : u"ASC");
    lists.Cases.push_back(InList(noCase, name) ? u"NO_CASE" : u"CASE");
  }
}

void JoinOrderLists(const TVDBOrderLists& lists, UnicodeString& fields, UnicodeString& descFields,
                    UnicodeString& caseInsensitiveFields) {
  std::vector<UnicodeString> desc, noCase;
  for (size_t i = 0; i < lists.Fields.size(); ++i) {
    if (lists.Directions[i] == u"DESC") desc.push_back(lists.Fields[i]);
    if (lists.Cases[i] == u"NO_CASE") noCase.push_back(lists.Fields[i]);
  }
  fields = JoinList(lists.Fields);
  descFields = JoinList(desc);
  caseInsensitiveFields = JoinList(noCase);
}

// ---- Construction -----------------------------------------------------------------------------------------

TVDBAO::TVDBAO(std::unique_ptr<TVDBAO> left, std::unique_ptr<TVDBAO> right, const UnicodeString& tableName,
               const UnicodeString& tableAlias)
    : FTableName(tableName), FTableAlias(tableAlias), FLeft(std::move(left)), FRight(std::move(right)) {
  FDisableTempFiles = (FLeft && FLeft->FDisableTempFiles) || (FRight && FRight->FDisableTempFiles);
}

TVDBAO::~TVDBAO() {
  FMaterialiser.DropResultTable();
  for (auto& l : FLinks)
    if (l.IsExpression) delete l.Expression;
}

int32_t TVDBAO::AddLink(const TVDBFieldLink& link) { return AddLink(TVDBFieldLink(link)); }

int32_t TVDBAO::AddLink(TVDBFieldLink&& link) {
  if (link.IsExpression) FHasExpressions = true;
  if (!link.IsExpression && link.Source && link.Source != this) FCarriersOutsideRuns = true;
  LinksChanged();
  FLinks.push_back(std::move(link));
  return int32_t(FLinks.size()) - 1;
}

namespace {

void SetLinkToColumn(TVDBFieldLink& l, TVDBAO& source, int32_t fieldNo) {
  const TVDBFieldLink& in = source.Link(fieldNo);
  l.FieldName = in.FieldName;
  l.DataType = in.DataType;
  l.Size = in.Size;
  l.Precision = in.Precision;
  l.BlobCompression = in.BlobCompression;
  l.BlobCompressionMode = in.BlobCompressionMode;
  l.BlobBlockSize = in.BlobBlockSize;
  l.Source = &source;
  l.FieldNo = fieldNo;
  l.Hidden = in.Hidden;
}

} // namespace

TVDBFieldLink TVDBAO::LinkToColumn(TVDBAO& source, int32_t fieldNo) {
  TVDBFieldLink l;
  SetLinkToColumn(l, source, fieldNo);
  return l;
}

void TVDBAO::AddLinksToColumns(TVDBAO& source) {
  // Made in place: a join of many tables carries hundreds of columns at each of its levels.
  LinksChanged();
  FLinks.reserve(FLinks.size() + size_t(source.LinkCount()));
  FColumnRuns.push_back({&source, int32_t(FLinks.size()), source.LinkCount()});
  for (int32_t i = 0; i < source.LinkCount(); ++i) SetLinkToColumn(FLinks.emplace_back(), source, i);
}

int32_t TVDBAO::AddInputLink(int32_t index, bool skipHidden) {
  const TVDBFieldLink& in = FLeft->Link(index);
  if (skipHidden && in.Hidden && FLeft->FSelectListSet) return -1;
  TVDBFieldLink l = LinkToColumn(*FLeft, index);
  if (FLeft->FSelectListSet && !in.DisplayName.empty()) l.FieldName = in.DisplayName;
  return AddLink(l);
}

void TVDBAO::AddCondition(std::unique_ptr<TVDBSQLExpression> condition) {
  if (!condition) return;
  if (!FCondition) {
    FCondition = std::move(condition);
    return;
  }
  FCondition->AndMerge(*condition);
}

void TVDBAO::SetTarget(bool inMemory, bool immediate, const UnicodeString& databaseName,
                       const UnicodeString& tableName) {
  FTargetInMemory = inMemory;
  FTargetImmediate = immediate;
  FTargetDatabaseName = databaseName;
  FTargetTableName = tableName;
}

// ---- Running ----------------------------------------------------------------------------------------------

void TVDBAO::Execute(bool topLevel, int32_t context1, int32_t context2) {
  FTopLevel = topLevel;
  if (!FBaseTable && FCondition) FCondition->BindToOperators(this, nullptr, nullptr);
  if (FLeft) FLeft->Execute(false, context1, context2);
  if (FRight) FRight->Execute(false, context1, context2);
  if (FStreamed) return;
  if (FRowLimit > 0 && FOrderLists && !FOrderLists->Fields.empty() && FLeft && FLeft->ResultTable()) {
    // The first rows read must be the first rows in order.
    TVDBTable& input = *FLeft->ResultTable();
    TVDBStringList fields = FOrderLists->Fields;
    UnicodeString indexName;
    input.CreateCursorTemporaryIndex(fields, FOrderLists->Directions, FOrderLists->Cases, indexName);
    input.SetIndexName(indexName);
  }
  if (FLeft) Materialise();
  if (FOrderLists && !FOrderLists->Fields.empty()) ApplyOrderIndex(true);
}

void TVDBAO::First() {
  if (FMaterialised && ResultTable()) return ResultTable()->First();
  InternalFirst();
}

void TVDBAO::Next() {
  if (FMaterialised && ResultTable()) return ResultTable()->Next();
  InternalNext();
}

bool TVDBAO::Eof() {
  if (FMaterialised && ResultTable()) return ResultTable()->Eof();
  return InternalEof();
}

int32_t TVDBAO::RecordCount() {
  if (FMaterialised && ResultTable()) return int32_t(ResultTable()->RecordCount());
  return InternalRecordCount();
}

std::vector<uint8_t> TVDBAO::SavePosition() {
  throw EVDBException::CreateNative(10308, u"Nil pointer occured");
}

void TVDBAO::GotoPosition(const std::vector<uint8_t>&) {
  throw EVDBException::CreateNative(10308, u"Nil pointer occured");
}

void TVDBAO::ReadLockTables() {
  if (OpenTables()) {
    const TRetrySettings settings = GetRetrySettings();
    for (int32_t attempt = 0; attempt < settings.TableLockAttempts; ++attempt) {
      if (LockTables()) return;
      if (!UnlockTables()) throw EVDBException::CreateNative(20226, u"Cannot unlock table");
      RetrySleep(settings.TableLockDelayMs);
    }
  }
  throw EVDBException::CreateNative(20225, u"Table is locked");
}

bool TVDBAO::OpenTables() {
  if (!OpenOwnTable()) return false;
  if (FLeft && !FLeft->OpenTables()) return false;
  return !FRight || FRight->OpenTables();
}

bool TVDBAO::LockTables() {
  if (FBaseTable) {
    FLocked = LockOwnTable();
    if (!FLocked) return false;
  }
  if (FLeft && !FLeft->LockTables()) return false;
  return !FRight || FRight->LockTables();
}

bool TVDBAO::UnlockTables() {
  if (FLocked) {
    if (!UnlockOwnTable()) return false;
    FLocked = false;
  }
  if (FLeft && !FLeft->UnlockTables()) return false;
  return !FRight || FRight->UnlockTables();
}

// ---- Materialising ----------------------------------------------------------------------------------------

const TVDBFieldLink* TVDBAO::TableColumnLink(int32_t link, bool& visible) const {
  const TVDBAO* op = this;
  for (;;) {
    // A streamed operator's columns are only right through its own GetFieldValue.
    if (op->FStreamed || link < 0 || link >= op->LinkCount()) return nullptr;
    const TVDBFieldLink& l = op->FLinks[size_t(link)];
    if (l.IsExpression) return nullptr;
    if (l.Table) {
      visible = op->FReadProjected;
      return &l;
    }
    if (!l.Source || l.Source == op || op->FRight) return nullptr;
    link = l.FieldNo;
    op = l.Source;
  }
}

void TVDBAO::DropResultTables() noexcept {
  FMaterialiser.DropResultTable();
  if (FLeft) FLeft->DropResultTables();
  if (FRight) FRight->DropResultTables();
}

void TVDBAO::Materialise() {
  if (FMaterialised) return;
  TVDBAOResultTableDef def;
  def.OperatorName = FTableName;
  for (TVDBAO* side : {FLeft.get(), FRight.get()})
    if (side && side->ResultTable() && !side->ResultTable()->SessionName().empty())
      def.SessionName = side->ResultTable()->SessionName();
  if (!FVisibleFields.empty() && !(FTopLevel && FTargetImmediate)) {
    FTargetTableName.clear();
    FTargetDatabaseName.clear();
  }
  def.TargetTableName = FTargetTableName;
  def.TargetDatabaseName = FTargetDatabaseName;
  def.TargetInMemory = FTargetInMemory;
  def.DisableTempFiles = FDisableTempFiles;
  FMaterialiser.PrepareResultTable(def, FCondition.get());
  LinksChanged(); // renamed and re-pointed at the result table
  FMaterialiser.FillResultTable(FCondition.get(), FDistinct, FDistinctLinks, FRowLimit, FFirstRow);
  if (FRowLimit >= 0) {
    FRowLimit = -1;
    FFirstRow = -1;
  }
  MapOrderFieldsToFieldNames();
  FReadProjected = FMaterialiser.FinishMaterialisation(FTopLevel, FTableName);
  FMaterialised = true;
  FLeft.reset();
  FRight.reset();
  LinksChanged();
}

void TVDBAO::MapOrderFieldsToFieldNames() {
  if (!FOrderLists) return;
  for (UnicodeString& f : FOrderLists->Fields) {
    const UnicodeString wanted = AnsiUpperCase(f);
    auto find = [&](auto nameOf) -> bool {
      for (size_t i = 0; i < FLinks.size(); ++i)
        if (!FLinks[i].Hidden && AnsiUpperCase(nameOf(i)) == wanted) {
          f = AnsiUpperCase(FLinks[i].FieldName);
          return true;
        }
      return false;
    };
    if (find([&](size_t i) { return FLinks[i].FieldName; })) continue;
    if (find([&](size_t i) { return FLinks[i].DisplayName; })) continue;
    find([&](size_t i) { return GetSourceFieldName(int32_t(i), false); });
  }
}

void TVDBAO::ApplyOrderIndex(bool freeLists, bool conditionOnly) {
  TVDBTable* t = ResultTable();
  if (!t) throw EVDBException::CreateNative(10308, u"Nil pointer occured");
  try {
    if (t->IndexName().empty()) {
      TVDBStringList fields = FOrderLists->Fields;
      UnicodeString indexName;
      t->CreateCursorTemporaryIndex(fields, FOrderLists->Directions, FOrderLists->Cases, indexName, conditionOnly);
      t->SetIndexName(indexName);
    }
  } catch (...) {
    if (freeLists) FOrderLists.reset();
    throw;
  }
  if (freeLists) FOrderLists.reset();
}

// ---- Finding columns ----------------------------------------------------------------------------------------

bool TVDBAO::QualifierMatches(const UnicodeString& tableName) const {
  // An alias is the only name its FROM item answers to: the table's own name then reaches another item
  // (the same table without alias, or an enclosing statement's), as in "FROM u JOIN u x ON u.tid = x.tid".
  return tableName.empty() || SameColumnName(tableName, FTableAlias.empty() ? FTableName : FTableAlias);
}

void TVDBAO::CollectQualifiers(std::vector<uint64_t>& out) const {
  const UnicodeString& own = FTableAlias.empty() ? FTableName : FTableAlias;
  if (!own.empty()) out.push_back(TVDBAOLinkIndex::NameHash(own));
  // A FROM subquery answers a qualified name by its own columns only.
  if (FOutputNamesOnly) return;
  if (FStreamed) {
    const std::vector<uint64_t>& below = QualifiersBelow();
    out.insert(out.end(), below.begin(), below.end());
    return;
  }
  for (const TVDBAO* side : {FLeft.get(), FRight.get()})
    if (side) side->CollectQualifiers(out);
}

bool TVDBAO::MayAnswerTo(uint64_t qualifier) const {
  const UnicodeString& own = FTableAlias.empty() ? FTableName : FTableAlias;
  if (!own.empty() && TVDBAOLinkIndex::NameHash(own) == qualifier) return true;
  if (FOutputNamesOnly) return false;
  if (!FStreamed) {
    // Materialising operators drop their inputs as they run: asked anew each time, through inputs that are
    // mostly streamed ones.
    for (const TVDBAO* side : {FLeft.get(), FRight.get()})
      if (side && side->MayAnswerTo(qualifier)) return true;
    return false;
  }
  const std::vector<uint64_t>& below = QualifiersBelow();
  return std::binary_search(below.begin(), below.end(), qualifier);
}

const std::vector<uint64_t>& TVDBAO::QualifiersBelow() const {
  const TVDBAO *left = FLeft.get(), *right = FRight.get();
  if (!FQualifiersBelow || !((FQualifiersBelow->Left == left && FQualifiersBelow->Right == right) ||
                             (FQualifiersBelow->Left == right && FQualifiersBelow->Right == left))) {
    auto below = std::make_unique<TQualifiersBelow>();
    below->Left = left;
    below->Right = right;
    for (const TVDBAO* side : {left, right})
      if (side) side->CollectQualifiers(below->Hashes);
    std::sort(below->Hashes.begin(), below->Hashes.end());
    below->Hashes.erase(std::unique(below->Hashes.begin(), below->Hashes.end()), below->Hashes.end());
    FQualifiersBelow = std::move(below);
  }
  return FQualifiersBelow->Hashes;
}

const TVDBFieldLink* TVDBAO::CarrierRun(const TVDBAO* input, const std::vector<int32_t>& inputFound) const {
  if (FCarriersOutsideRuns) return nullptr;
  const TColumnRun* found = nullptr;
  for (const TColumnRun& run : FColumnRuns)
    if (run.Source == input) {
      if (found) return nullptr; // the input's columns twice: each has two carriers
      found = &run;
    }
  if (!found) return nullptr;
  // A run stays as it was appended unless the links were re-pointed (at a result table): the links the
  // lookup takes are checked to be still the input's.
  for (int32_t k : inputFound) {
    if (k < 0 || k >= found->Count) return nullptr;
    const TVDBFieldLink& l = FLinks[size_t(found->First + k)];
    if (l.Source != input || l.FieldNo != k || l.IsExpression) return nullptr;
  }
  return FLinks.data() + found->First;
}

int32_t TVDBAO::TakeInputMatches(const TVDBAO* input, const std::vector<int32_t>& inputFound, bool skipHidden,
                                 bool countOnly, std::vector<int32_t>* found, bool unhide) {
  int32_t count = 0;
  auto take = [&](size_t i) {
    TVDBFieldLink& l = FLinks[i];
    if (skipHidden && l.Hidden) return;
    if (found) found->push_back(int32_t(i));
    if (!countOnly && unhide) l.Hidden = false;
    ++count;
  };
  if (const TVDBFieldLink* run = CarrierRun(input, inputFound)) {
    // Each column of the input is carried once, at its place in the run.
    for (int32_t k : inputFound) {
      TVDBAOLinkIndex::Step();
      take(size_t(run - FLinks.data()) + size_t(k));
    }
    return count;
  }
  if (const TVDBAOLinkIndex* index = TVDBAOLinkIndex::Of(*this)) {
    for (int32_t k : inputFound)
      for (int32_t i = index->FirstCarrier(input, k); i >= 0; i = index->NextCarrier(i)) {
        TVDBAOLinkIndex::Step();
        take(size_t(i));
      }
    return count;
  }
  if (FCarriers) {
    for (; FCarried < FLinks.size(); ++FCarried) {
      const TVDBFieldLink& l = FLinks[FCarried];
      if (l.Source && !l.IsExpression) (*FCarriers)[{l.Source, l.FieldNo}].push_back(int32_t(FCarried));
    }
    for (int32_t k : inputFound) {
      const auto at = FCarriers->find({input, k});
      if (at == FCarriers->end()) continue;
      for (int32_t i : at->second) {
        TVDBAOLinkIndex::Step();
        // Kept only while links are appended: one re-pointed under it would bind a column elsewhere.
        assert(FLinks[size_t(i)].Source == input && FLinks[size_t(i)].FieldNo == k && !FLinks[size_t(i)].IsExpression);
        take(size_t(i));
      }
    }
    return count;
  }
  for (int32_t index : inputFound)
    for (size_t i = 0; i < FLinks.size(); ++i) {
      TVDBAOLinkIndex::Step();
      const TVDBFieldLink& l = FLinks[i];
      if (l.Source == input && l.FieldNo == index && !l.IsExpression) take(i);
    }
  return count;
}

int32_t TVDBAO::FindFields(const UnicodeString& fieldName, const UnicodeString& tableName, bool skipHidden,
                           bool countOnly, std::vector<int32_t>* found, bool unhide) {
  TVDBAOLinkIndex::Step();
  if (FStreamed && tableName.empty() && !skipHidden && fieldName != u"*") {
    std::span<const int32_t> links;
    if (TVDBAOColumnMap::Find(*this, fieldName, links)) {
#ifndef NDEBUG
      // The map stands for the levels: asked one by one, they find the same links in the same order.
      {
        const uint64_t steps = TVDBAOLinkIndex::Steps();
        TVDBAOColumnMap::FBypass = true;
        std::vector<int32_t> levels;
        FindFields(fieldName, tableName, false, true, &levels, false);
        TVDBAOColumnMap::FBypass = false;
        assert(std::equal(levels.begin(), levels.end(), links.begin(), links.end()));
        TVDBAOLinkIndex::SetSteps(steps);
      }
#endif
      TVDBAOLinkIndex::Step(links.size());
      if (found) found->insert(found->end(), links.begin(), links.end());
      if (!countOnly && unhide) TVDBAOColumnMap::Unhide(*this, fieldName, links);
      return int32_t(links.size());
    }
  }
  if ((FBaseTable || FOutputNamesOnly) && !tableName.empty() && !QualifierMatches(tableName)) return 0;
  int32_t count = 0;
  if (FOutputNamesOnly) {
    // A FROM subquery answers by the names its select list gives its columns, never by the names of the
    // tables inside it: (SELECT id AS y, a AS id FROM t) q has a column id, which is t's a.
    for (size_t i = 0; i < FLinks.size(); ++i) {
      TVDBFieldLink& l = FLinks[i];
      if (skipHidden && l.Hidden) continue;
      if (fieldName == u"*" ? l.IsExpression
                            : !SameColumnName(l.FieldName, fieldName) && !SameColumnName(l.DisplayName, fieldName))
        continue;
      if (found) found->push_back(int32_t(i));
      if (!countOnly && unhide) l.Hidden = false;
      ++count;
      if (fieldName != u"*") break;
    }
    return count;
  }
  if (fieldName == u"*") {
    if (FBaseTable) {
      for (size_t i = 0; i < FLinks.size(); ++i) {
        if (skipHidden && FLinks[i].Hidden) continue;
        if (found) found->push_back(int32_t(i));
        if (!countOnly && unhide) FLinks[i].Hidden = false;
        ++count;
      }
      return count;
    }
    const bool unhideInputs = unhide && !IsGroupByOperator();
    TIndexScratch scratch;
    for (TVDBAO* side : {FLeft.get(), FRight.get()}) {
      if (!side) continue;
      scratch.List.clear();
      side->FindFields(u"*", tableName, skipHidden, countOnly, &scratch.List, unhide);
      count += TakeInputMatches(side, scratch.List, skipHidden, countOnly, found, unhideInputs);
      if (side == FLeft.get() && SameColumnName(tableName, FTableName))
        for (size_t i = 0; i < FLinks.size(); ++i) {
          if (!FLinks[i].IsExpression || (skipHidden && FLinks[i].Hidden)) continue;
          if (found) found->push_back(int32_t(i));
          if (!countOnly && unhide) FLinks[i].Hidden = false;
          ++count;
        }
    }
    return count;
  }
  if (!tableName.empty()) {
    int32_t count = 0;
    if (FindThroughLevels(fieldName, tableName, skipHidden, countOnly, found, unhide, count)) return count;
  }
  // own: what this call found when the caller keeps no list; the levels below are always given one.
  std::optional<TIndexScratch> own;
  if (!found) own.emplace();
  TIndexScratch scratch;
  std::vector<int32_t>& list = found ? *found : own->List;
  const size_t start = list.size();
  const uint64_t qualifier = tableName.empty() ? 0 : TVDBAOLinkIndex::NameHash(tableName);
  for (TVDBAO* side : {FLeft.get(), FRight.get()}) {
    if (!side || (!tableName.empty() && !side->MayAnswerTo(qualifier))) continue;
    scratch.List.clear();
    side->FindFields(fieldName, tableName, skipHidden, countOnly, &scratch.List, unhide);
    count += TakeInputMatches(side, scratch.List, skipHidden, countOnly, &list, unhide);
  }
  if (!QualifierMatches(tableName)) return count;
  int32_t named = -1;
  if (TVDBAOLinkIndex* index = TVDBAOLinkIndex::Of(*this)) {
    named = index->FirstNamed(*this, fieldName, skipHidden);
    // The index stands for the scan: a rename it was not told of would bind names to other columns.
    assert(named == FirstNamedLink(FLinks, fieldName, skipHidden));
  } else {
    named = FirstNamedLink(FLinks, fieldName, skipHidden);
    TVDBAOLinkIndex::Step(named < 0 ? FLinks.size() : size_t(named) + 1);
  }
  if (named < 0 || (tableName.empty() && InputAnswersFor(named, fieldName))) return count;
  if (!countOnly && unhide) FLinks[size_t(named)].Hidden = false;
  if (std::find(list.begin() + std::ptrdiff_t(start), list.end(), named) == list.end()) {
    list.push_back(named);
    ++count;
  }
  return count;
}

TVDBAO* TVDBAO::OnlyInputAnswering(const UnicodeString& tableName, uint64_t qualifier) {
  // As the lookup below goes: a level that answers to the qualifier itself also looks at its own names, and
  // a base table or a FROM subquery answers by its own columns.
  if (FBaseTable || FOutputNamesOnly || QualifierMatches(tableName)) return nullptr;
  TVDBAO* answering = nullptr;
  for (TVDBAO* side : {FLeft.get(), FRight.get()})
    if (side && side->MayAnswerTo(qualifier)) {
      if (answering) return nullptr;
      answering = side;
    }
  return answering;
}

bool TVDBAO::FindThroughLevels(const UnicodeString& fieldName, const UnicodeString& tableName, bool skipHidden,
                               bool countOnly, std::vector<int32_t>* found, bool unhide, int32_t& count) {
  // A qualified name is one FROM item's column, and in a chain of joins one input of each level leads to
  // it: such a level finds what that input finds, carried by its own links. The levels are passed on the way
  // down without each looking the name up anew (hashing the qualifier, gathering a list of its own), and
  // their carriers are taken on the way up as each level's lookup takes them. No operator finds a qualified
  // column other than TVDBAO::FindFields does, so the levels passed are those its own lookups would pass.
  const uint64_t qualifier = TVDBAOLinkIndex::NameHash(tableName);
  TVDBAO* input = OnlyInputAnswering(tableName, qualifier);
  if (!input) return false;
  // The levels below this one, on a per-thread stack that the lookup at the bottom may use in turn (it
  // leaves the stack as it found it): a list of its own for every lookup cost an allocation each.
  std::vector<TVDBAO*>& levels = LevelStack;
  const size_t first = levels.size();
  struct TPop {
    std::vector<TVDBAO*>& Levels;
    size_t First;
    ~TPop() { Levels.resize(First); }
  } pop{levels, first};
  while (TVDBAO* next = input->OnlyInputAnswering(tableName, qualifier)) {
    TVDBAOLinkIndex::Step();
    levels.push_back(input);
    input = next;
  }
  TIndexScratch lists[2];
  std::vector<int32_t>* below = &lists[0].List;
  input->FindFields(fieldName, tableName, skipHidden, countOnly, below, unhide);
  for (size_t k = levels.size(); k-- > first;) {
    std::vector<int32_t>* carried = below == &lists[0].List ? &lists[1].List : &lists[0].List;
    carried->clear();
    levels[k]->TakeInputMatches(input, *below, skipHidden, countOnly, carried, unhide);
    input = levels[k];
    below = carried;
  }
  count = TakeInputMatches(input, *below, skipHidden, countOnly, found, unhide);
  return true;
}

const TVDBFieldLink* TVDBAO::CarriedInput(int32_t link) const {
  const TVDBFieldLink& l = FLinks[size_t(link)];
  if (l.IsExpression || l.Table || !l.Source || (l.Source != FLeft.get() && l.Source != FRight.get())) return nullptr;
  if (l.FieldNo < 0 || l.FieldNo >= l.Source->LinkCount()) return nullptr;
  return &l.Source->Link(l.FieldNo);
}

bool TVDBAO::InputAnswersFor(int32_t link, const UnicodeString& name) const {
  const TVDBFieldLink* in = CarriedInput(link);
  if (!in) return false;
  if (SameColumnName(in->FieldName, name) || SameColumnName(in->DisplayName, name)) return true;
  // A carried column goes by a name of its own only where a join told equal names apart (X, X_1), or where
  // the select list returns it under one. The first is no FROM item's name: answering to it would bind a
  // statement's name, or an enclosing statement's, to whichever column the renaming reached.
  return !SameColumnName(FLinks[size_t(link)].DisplayName, name);
}

// ---- Select list ------------------------------------------------------------------------------------------

void TVDBAO::SetSelectList(std::vector<TVDBSelectListItem>& items, int32_t high, bool distinct) {
  if (high < 0) {
    FindFields(u"*", UnicodeString(), false, false, &FVisibleFields, true);
  } else {
    if (high >= int32_t(items.size())) high = int32_t(items.size()) - 1;
    // The names the column items are returned under are given once every item has found its column: in
    // "c AS a, a AS b, b AS x" the b of the last item is the column b, not the a returned as b.
    std::vector<std::pair<int32_t, UnicodeString>> displayNames;
    FCarriers = std::make_unique<std::map<TCarrierKey, std::vector<int32_t>>>();
    FCarried = 0;
    struct TDropCarriers {
      TVDBAO& Op;
      ~TDropCarriers() { Op.FCarriers.reset(); }
    } dropCarriers{*this};
    for (int32_t i = 0; i <= high; ++i) {
      TVDBSelectListItem& item = items[size_t(i)];
      const bool aggregated = item.Expression && item.Expression->Root && item.Expression->Root->IsAggregated();
      if (item.IsExpression && item.Expression && (!aggregated || IsGroupByOperator())) {
        std::unique_ptr<TVDBSQLExpression> e(item.Expression);
        item.Expression = nullptr;
        e->BindToOperators(this, FEnclosingRow, nullptr);
        TVDBFieldLink l;
        l.FieldName = item.Alias.empty() ? MakeUniqueName(u"Expr") : item.Alias;
        l.DisplayName = l.FieldName;
        if (e->Root) {
          l.DataType = e->Root->GetDataType();
          l.Size = e->Root->GetDataSize();
          l.Precision = uint32_t(std::max(0, e->Root->GetPrecision()));
        }
        l.Source = this;
        l.IsExpression = true;
        l.IsAggregate = aggregated;
        l.Expression = e.release();
        FVisibleFields.push_back(AddLink(l));
        if (!IsGroupByOperator()) {
          item.IsExpression = false;
          item.FieldName = l.FieldName;
        }
        continue;
      }
      const UnicodeString name = item.AllFields ? UnicodeString(u"*") : item.FieldName;
      const size_t before = FVisibleFields.size();
      const int32_t n = FindFields(name, item.TableName, false, false, &FVisibleFields, true);
      if (n == 0) throw EVDBException::CreateNativeFmt(10305, u"Cannot find field %s", {name.c_str()});
      if (name != u"*" && FVisibleFields.size() > before + 1) FVisibleFields.resize(before + 1);
      if (FVisibleFields.size() > before) {
        if (!item.Alias.empty()) displayNames.emplace_back(FVisibleFields.back(), item.Alias);
        else if (name != u"*") displayNames.emplace_back(FVisibleFields.back(), item.FieldName);
      }
    }
    for (const auto& [link, name] : displayNames) FLinks[size_t(link)].DisplayName = name;
  }
  for (int32_t v : FVisibleFields)
    if (FLinks[size_t(v)].DisplayName.empty()) FLinks[size_t(v)].DisplayName = FLinks[size_t(v)].FieldName;
  DropLinkNames();
  if (distinct) {
    std::vector<UnicodeString> names;
    for (int32_t v : FVisibleFields) names.push_back(FLinks[size_t(v)].FieldName);
    SetDistinct(JoinList(names));
  }
  FSelectListSet = true;
}

// ---- ORDER BY, DISTINCT, row limit ----------------------------------------------------------------------------

void TVDBAO::SetRowLimit(int32_t firstRow, int32_t count) {
  // An operator that sorts or removes duplicates copies every row; the TOP operator above it limits them.
  if (FDistinct || (FOrderLists && !FOrderLists->Fields.empty())) return;
  FRowLimit = count;
  FFirstRow = firstRow < 0 ? 1 : firstRow;
}

void TVDBAO::SetOrderBy(const UnicodeString& fields, const UnicodeString& descFields,
                        const UnicodeString& caseInsensitiveFields) {
  FOrderLists = std::make_unique<TVDBOrderLists>();
  BuildOrderLists(fields, descFields, caseInsensitiveFields, *FOrderLists);
  if (FDistinct) SetDistinct(FDistinctFields);
}

void TVDBAO::SetDistinct(const UnicodeString& fields) {
  const auto list = SplitFieldList(fields);
  FDistinct = !list.empty();
  FDistinctFields = fields;
  FDistinctLinks.assign(list.size(), -1);
  for (size_t i = 0; i < list.size(); ++i) {
    // The returned column in the same place first (the select list names them in order): two of them may
    // share a name, and an expression's alias may also be the name of a column carried below it.
    if (list.size() == FVisibleFields.size() &&
        SameColumnName(FLinks[size_t(FVisibleFields[i])].FieldName, list[i])) {
      FDistinctLinks[i] = FVisibleFields[i];
      continue;
    }
    for (size_t j = 0; j < FLinks.size(); ++j)
      if (SameColumnName(FLinks[j].FieldName, list[i])) {
        FDistinctLinks[i] = int32_t(j);
        break;
      }
  }
}

// ---- Names ----------------------------------------------------------------------------------------------

void TVDBAO::MakeUniqueDisplayNames() {
  std::vector<int32_t> order(FLinks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
  MakeUniqueDisplayNames(order);
}

void TVDBAO::MakeUniqueDisplayNames(const std::vector<int32_t>& order) {
  bool sourced = true; // every link is called by its source's name
  for (size_t i = 0; i < FLinks.size(); ++i) {
    UnicodeString name = GetSourceFieldName(int32_t(i), false);
    sourced = sourced && !name.empty();
    FLinks[i].FieldName = name.empty() ? MakeUniqueName(u"Expr") : name;
  }
  // X, X_1, X_12, X_123: the first retry adds "_1", every further one only the counter's digits. A name is
  // looked up among the names the links before it in order have at that moment, by their upper-cased keys
  // (a set, not a scan of every earlier link: a join of many tables names hundreds of columns).
  std::vector<UnicodeString> keys(order.size());
  for (size_t k = 0; k < order.size(); ++k) keys[k] = WideUpperCase(FLinks[size_t(order[k])].FieldName);
  std::unordered_set<UnicodeString> before;
  before.reserve(order.size());
  bool clash = false; // two names alike after the first pass, which only renames hidden links
  auto makeUnique = [&](size_t k) {
    TVDBFieldLink& link = FLinks[size_t(order[k])];
    UnicodeString& key = keys[k];
    for (int64_t counter = 1; before.count(key) != 0; ++counter) {
      const UnicodeString suffix = (counter == 1 ? u"_" : u"") + Digits(counter);
      link.FieldName += suffix;
      key += suffix;
      clash = true;
    }
    before.insert(key);
  };
  for (size_t k = 0; k < order.size(); ++k) {
    if (FLinks[size_t(order[k])].Hidden) makeUnique(k);
    else clash = !before.insert(keys[k]).second || clash;
  }
  // Names that were all apart stay as they are in the second pass: it would rename nothing.
  if (clash) {
    before.clear();
    for (size_t k = 0; k < order.size(); ++k) {
      if (k > 0) makeUnique(k);
      else before.insert(keys[k]);
    }
  }
  DropLinkNames();
  if (!clash && sourced && order.size() == FLinks.size())
    FApartNames = std::make_unique<std::unordered_set<UnicodeString>>(std::move(before));
}

void TVDBAO::DropLinkNames() noexcept {
  if (FLinkIndex) FLinkIndex->DropNames();
  LinksChanged();
}

void TVDBAO::LinksChanged() noexcept {
  FApartNames.reset();
  TVDBAOColumnMap::Changed(*this);
}

bool TVDBAO::KeepsInputNames() {
  if (!FLeft || !FRight || FLinks.size() != FLeft->FLinks.size() + FRight->FLinks.size()) return false;
  // An input's names, when each is its source's and none repeats: the left's as it handed them on, the
  // right's (one table, most often) looked at here.
  auto apart = [](TVDBAO& input) -> std::unique_ptr<std::unordered_set<UnicodeString>> {
    if (input.FApartNames && input.FApartNames->size() == input.FLinks.size()) return std::move(input.FApartNames);
    auto keys = std::make_unique<std::unordered_set<UnicodeString>>();
    for (int32_t i = 0; i < input.LinkCount(); ++i) {
      const UnicodeString& name = input.FLinks[size_t(i)].FieldName;
      if (name.empty() || input.GetSourceFieldName(i, false) != name || !keys->insert(WideUpperCase(name)).second)
        return nullptr;
    }
    return keys;
  };
  auto keys = apart(*FLeft);
  if (!keys) return false;
  const auto right = apart(*FRight);
  if (!right) return false;
  for (const UnicodeString& key : *right)
    if (!keys->insert(key).second) return false;
  FApartNames = std::move(keys);
  return true;
}

UnicodeString TVDBAO::GetSourceFieldName(int32_t link, bool ownNames) {
  // Down the inputs link by link, copying only the name found: the tree of a join of many tables is as deep.
  // Runs of streamed operators (joins and their row buffers, level after level) are passed in one step where
  // their link index is at hand. It is made for this only while a join is being made, whose renaming asks
  // every link of every level as the chain grows: once made, the chain is asked once, at its top, and
  // making the index there (and at every level below) visited every link of every level.
  const TVDBAO* op = this;
  for (;;) {
    TVDBAOLinkIndex::Step();
    op->CheckLink(link, 10306);
    const TVDBFieldLink& l = op->FLinks[size_t(link)];
    if ((ownNames && op == this) || l.Table || !l.Source || l.Source == op) return l.FieldName;
    const TVDBAOLinkIndex* index =
        op->FAppendingLinks ? TVDBAOLinkIndex::Of(*op) : TVDBAOLinkIndex::IfMade(*op);
    if (index) std::tie(op, link) = index->Origin(link);
    else {
      op = l.Source;
      link = l.FieldNo;
    }
  }
}

UnicodeString TVDBAO::GetLinkFieldName(int32_t link) {
  CheckLink(link, 10306);
  return FLinks[size_t(link)].FieldName;
}

bool TVDBAO::FindLinkByName(const UnicodeString& name, int32_t& index) const {
  for (size_t i = 0; i < FLinks.size(); ++i)
    if (SameColumnName(FLinks[i].FieldName, name) || SameColumnName(FLinks[i].DisplayName, name)) {
      index = int32_t(i);
      return true;
    }
  return false;
}

int32_t TVDBAO::VisibleToLinkIndex(int32_t n) const {
  if (FVisibleFields.empty()) return n;
  return n >= 0 && size_t(n) < FVisibleFields.size() ? FVisibleFields[size_t(n)] : -1;
}

UnicodeString TVDBAO::GetOrderByOrdinalName(int32_t n) const {
  const int32_t count = FVisibleFields.empty() ? LinkCount() : int32_t(FVisibleFields.size());
  if (n < 0 || n >= count)
    throw EVDBException::CreateNativeFmt(20243, u"Invalid field number in ORDER BY clause: %d", {int64_t(n) + 1});
  const TVDBFieldLink& l = FLinks[size_t(VisibleToLinkIndex(n))];
  return l.DisplayName.empty() ? l.FieldName : l.DisplayName;
}

// ---- Columns ----------------------------------------------------------------------------------------------

void TVDBAO::RaiseInvalidLink(int32_t link, int32_t code) const {
  throw EVDBException::CreateNativeFmt(code, u"Invalid field number - FieldNo = %d, FieldCount = %d",
                                       {link, LinkCount()});
}

void TVDBAO::GetFieldValue(TVDBVariant& value, int32_t link, bool allowHidden) {
  value.SetNull();
  CheckLink(link, 10307);
  const TVDBFieldLink& l = FLinks[size_t(link)];
  if (!l.Table && !l.Source)
    throw EVDBException::CreateNativeFmt(10309, u"Invalid field link: table name = %s, FieldNo = %d",
                                         {FTableName.c_str(), l.FieldNo});
  if (l.Hidden && !allowHidden)
    throw EVDBException::CreateNativeFmt(
        10310, u"Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
        {FTableName.c_str(), l.FieldName.c_str(), l.DisplayName.c_str(), l.FieldNo});
  if (l.IsExpression) {
    if (l.Expression && l.Expression->Root) value.Assign(l.Expression->Root->GetValue(), false);
    return;
  }
  if (l.Source) {
    if ((l.Source == FLeft.get() && FLeftIsNull) || (l.Source == FRight.get() && FRightIsNull)) return;
    l.Source->GetFieldValue(value, l.FieldNo, true);
    return;
  }
  GetTableFieldValue(value, l);
}

bool TVDBAO::GetBlobPlace(TVDBBlobPlace& place, int32_t link) {
  // The way GetFieldValue goes, without reading the value.
  if (link < 0 || link >= LinkCount()) return false;
  const TVDBFieldLink& l = FLinks[size_t(link)];
  if (l.IsExpression || !IsBlobAdvancedType(l.DataType)) return false;
  if (l.Source) {
    if (l.Source == this) return false;
    if ((l.Source == FLeft.get() && FLeftIsNull) || (l.Source == FRight.get() && FRightIsNull)) {
      place.Cursor = nullptr;
      place.Null = true;
      return true;
    }
    return l.Source->GetBlobPlace(place, l.FieldNo);
  }
  if (!l.Table) return false;
  if (l.Table->Bof() && l.Table->Eof()) {
    place.Cursor = nullptr;
    place.Null = true;
    return true;
  }
  return l.Table->GetBlobPlace(l.FieldNo, FReadProjected, place.Cursor, place.FieldNo, place.Null, place.Bytes);
}

TVDBKnownNull TVDBAO::FieldNullness(int32_t link) {
  if (link < 0 || link >= LinkCount() || !IsBlobAdvancedType(FLinks[size_t(link)].DataType))
    return TVDBKnownNull::Unknown;
  TVDBBlobPlace place;
  if (!GetBlobPlace(place, link)) return TVDBKnownNull::Unknown;
  if (place.Null) return TVDBKnownNull::Null;
  const auto* bytes = reinterpret_cast<const uint8_t*>(place.Bytes.data());
  return place.Cursor && place.Cursor->StoredBlobHasValue(place.FieldNo, bytes) ? TVDBKnownNull::NotNull
                                                                                 : TVDBKnownNull::Unknown;
}

void TVDBAO::GetTableFieldValue(TVDBVariant& value, const TVDBFieldLink& link) {
  if (link.Table) {
    if (link.Table->Bof() && link.Table->Eof()) return; // the caller has set the value null
    return link.Table->GetFieldValue(value, link.FieldNo, FReadProjected);
  }
  throw EVDBException::CreateNativeFmt(10309, u"Invalid field link: table name = %s, FieldNo = %d",
                                       {FTableName.c_str(), link.FieldNo});
}

uint8_t TVDBAO::GetFieldDataType(int32_t link) {
  CheckLink(link, 10376);
  return FLinks[size_t(link)].DataType;
}

int32_t TVDBAO::GetFieldSize(int32_t link) {
  CheckLink(link, 10377);
  return FLinks[size_t(link)].Size;
}

int32_t TVDBAO::GetFieldPrecision(int32_t link) {
  CheckLink(link, 10378);
  return int32_t(FLinks[size_t(link)].Precision);
}

} // namespace qzr
