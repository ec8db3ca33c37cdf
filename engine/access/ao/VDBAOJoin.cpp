// The join operator; see VDBAOJoin.h.
#include "engine/access/ao/VDBAOJoin.h"

#include "engine/access/ao/VDBAORowBuffer.h"
#include "engine/access/expr/VDBExprNode.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBVariantConvert.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <utility>

namespace qzr {

namespace {

UnicodeString JoinNames(const std::vector<UnicodeString>& names) {
  UnicodeString s;
  for (size_t i = 0; i < names.size(); ++i) s += (i ? u";" : u"") + names[i];
  return s;
}

int32_t CountOf(const TVDBFields* f) { return f ? f->Count() : 0; }

// The rows a lookup join's sort moves one place back before it leaves the rest to a merge sort: past this,
// moving them one at a time could cost the square of the rows.
constexpr size_t kInsertionSortMoves = 256;

// Whether a join of the kind and columns is a lookup join (VDBAOJoin.h).
bool IsLookupJoin(uint8_t kind, const TVDBFields* leftFields, const TVDBFields* rightFields, bool natural) {
  return (kind == jkInner || kind == jkLeftOuter) && !natural && CountOf(leftFields) > 0 &&
         CountOf(leftFields) == CountOf(rightFields);
}

// The value of a column a full join makes one of its two sides' (TVDBAOJoin::MergeColumns).
class TVDBExprNodeMergedColumn : public TVDBExprNode {
public:
  TVDBExprNodeMergedColumn(TVDBAOJoin& join, int32_t leftLink, int32_t rightLink)
      : FJoin(join), FLeftLink(leftLink), FRightLink(rightLink) {}
  TVDBVariant& GetValue() override {
    FJoin.ReadMergedColumn(Value, FLeftLink, FRightLink);
    return Value;
  }
  uint8_t GetDataType() override {
    const uint8_t a = FJoin.Link(FLeftLink).DataType, b = FJoin.Link(FRightLink).DataType;
    if (a == b) return a;
    const uint8_t common = CommonAdvancedDataType(a, b, false);
    return common ? common : a;
  }
  int32_t GetDataSize() override { return std::max(FJoin.Link(FLeftLink).Size, FJoin.Link(FRightLink).Size); }
  const char16_t* ClassName() const override { return u"TVDBExprNodeMergedColumn"; }

private:
  TVDBAOJoin& FJoin;
  const int32_t FLeftLink, FRightLink;
};

} // namespace

// ---- Construction -----------------------------------------------------------------------------------------

TVDBAOJoin::TVDBAOJoin(std::unique_ptr<TVDBAO> left, std::unique_ptr<TVDBAO> right,
                       std::unique_ptr<TVDBSQLExpression> onCondition, const TVDBFields* leftFields,
                       const TVDBFields* rightFields, bool natural, uint8_t kind)
    : TVDBAO(IsLookupJoin(kind, leftFields, rightFields, natural) ? std::move(left) : RevisitableInput(std::move(left)),
             RevisitableInput(std::move(right)), UnicodeString(), UnicodeString()) {
  FLookup = IsLookupJoin(kind, leftFields, rightFields, natural);
  if (onCondition && !onCondition->Root) onCondition.reset();
  // A NATURAL join finds its columns by name below, so it stays a join with columns.
  if (kind == jkInner && !onCondition && CountOf(leftFields) == 0 && CountOf(rightFields) == 0 && !natural)
    kind = jkCross;
  FKind = kind;
  FOnCondition = std::move(onCondition);
  FIsInner = kind == jkInner;
  FIsCross = kind == jkCross;
  FIsOuter = kind == jkLeftOuter || kind == jkRightOuter || kind == jkFullOuter;
  if (!FIsCross && !natural && CountOf(leftFields) != CountOf(rightFields))
    throw EVDBException::CreateNativeFmt(10330, u"Error - different list lengths. L1 = %d, L2 = %d",
                                         {CountOf(leftFields), CountOf(rightFields)});
  // A cross join walks its right input once for every left row: a base table is read once into memory,
  // with only the columns the statement names, so that each pass reads neither records nor unused columns.
  if (FIsCross && FRight->FBaseTable) FRight = std::make_unique<TVDBAORowBuffer>(std::move(FRight));
  const int32_t leftCount = FLeft->LinkCount();
  ReserveLinks(size_t(leftCount) + size_t(FRight->LinkCount()));
  for (TVDBAO* side : {FLeft.get(), FRight.get()}) AddLinksToColumns(*side);
  FAppendingLinks = true;
  FLeftLinks = leftCount;
  FInputLinks = LinkCount();
  static constexpr const char16_t* invalid =
      u"Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
  std::vector<UnicodeString> naturalNames;
  if (natural) {
    // The common names are those both inputs answer to: a name a join below made up to tell two columns
    // apart (B's ID as ID_1) is no input's, and pairing it with a real ID_1 would join by the wrong column.
    // A name one side holds in two of its inputs is refused, as USING refuses it.
    for (int32_t j = 0; j < FRight->LinkCount(); ++j) {
      const UnicodeString name = FLinks[size_t(leftCount + j)].FieldName;
      std::vector<int32_t> inRight, inLeft;
      FRight->FindFields(name, UnicodeString(), false, true, &inRight, false);
      if (std::find(inRight.begin(), inRight.end(), j) == inRight.end()) continue;
      if (FLeft->FindFields(name, UnicodeString(), false, true, &inLeft, false) == 0) continue;
      if (inLeft.size() != 1 || inRight.size() != 1)
        throw EVDBException::CreateNativeFmt(inLeft.size() != 1 ? 10331 : 10332, invalid,
                                             {u"", name.c_str(), int32_t(naturalNames.size()),
                                              int32_t(inLeft.size() != 1 ? inLeft.size() : inRight.size())});
      const int32_t i = inLeft.front();
      FLeftJoinLinks.push_back(i);
      FRightJoinLinks.push_back(leftCount + j);
      naturalNames.push_back(name);
      FLinks[size_t(i)].Hidden = false;
      FLinks[size_t(leftCount + j)].Hidden = false;
      FLeft->FindFields(name, UnicodeString(), false, false, nullptr, true);
      FRight->FindFields(name, UnicodeString(), false, false, nullptr, true);
    }
  } else if (!FIsCross) {
    for (int32_t side = 0; side < 2; ++side) {
      const TVDBFields* fields = side == 0 ? leftFields : rightFields;
      std::vector<int32_t>& links = side == 0 ? FLeftJoinLinks : FRightJoinLinks;
      for (int32_t i = 0; i < CountOf(fields); ++i) {
        const TVDBSelectListItem& item = fields->Item(i);
        std::vector<int32_t> found;
        int32_t n = FindFields(item.FieldName, item.TableName, false, false, &found, true);
        if (n > 1 && item.TableName.empty()) {
          // USING after a join: the name is the left side's column (the one its own USING made, say) and the
          // right side's, each found on its side; no qualifier names a side that is itself a join.
          TVDBAO& input = side == 0 ? *FLeft : *FRight;
          std::vector<int32_t> inInput;
          found.clear();
          if (input.FindFields(item.FieldName, UnicodeString(), false, false, &inInput, true) == 1)
            for (int32_t k = 0; k < LinkCount(); ++k)
              if (FLinks[size_t(k)].Source == &input && FLinks[size_t(k)].FieldNo == inInput.front()) found.push_back(k);
          n = int32_t(found.size());
        }
        if (n != 1 || found.size() != 1)
          throw EVDBException::CreateNativeFmt(side == 0 ? 10331 : 10332, invalid,
                                               {item.TableName.c_str(), item.FieldName.c_str(), i, n});
        links.push_back(found.front());
      }
    }
  }
  if (!FIsCross) {
    if (FLeftJoinLinks.size() != FRightJoinLinks.size())
      throw EVDBException::CreateNativeFmt(10332, u"Error - different list lengths. L1 = %d, L2 = %d",
                                           {int32_t(FLeftJoinLinks.size()), int32_t(FRightJoinLinks.size())});
    std::vector<UnicodeString> leftNames, rightNames;
    for (size_t k = 0; k < FLeftJoinLinks.size(); ++k) {
      const TVDBFieldLink& a = FLinks[size_t(FLeftJoinLinks[k])];
      const TVDBFieldLink& b = FLinks[size_t(FRightJoinLinks[k])];
      if (a.Source == b.Source)
        throw EVDBException::CreateNativeFmt(
            10334, u"Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.",
            {a.FieldName.c_str(), b.FieldName.c_str(), FLeftJoinLinks[k], FRightJoinLinks[k]});
      if (a.Source == FRight.get()) std::swap(FLeftJoinLinks[k], FRightJoinLinks[k]);
      const TVDBFieldLink& l = FLinks[size_t(FLeftJoinLinks[k])];
      const TVDBFieldLink& r = FLinks[size_t(FRightJoinLinks[k])];
      leftNames.push_back(FLeft->GetLinkFieldName(l.FieldNo));
      rightNames.push_back(FRight->GetLinkFieldName(r.FieldNo));
    }
    if (!leftNames.empty() && !FLookup) {
      // Ascending and case-sensitive: the order CompareKeyValues walks in.
      FLeft->SetOrderBy(JoinNames(leftNames), UnicodeString(), UnicodeString());
      FRight->SetOrderBy(JoinNames(rightNames), UnicodeString(), UnicodeString());
    }
  }
  FHasJoinColumns = !FLeftJoinLinks.empty();
  if (!KeepsInputNames()) MakeUniqueDisplayNames();
  FMaterialised = false;
  FStreamed = true;
  FAppendingLinks = false;
  if (natural) MergeColumns(naturalNames);
}

void TVDBAOJoin::MergeColumns(const std::vector<UnicodeString>& names) {
  FMergedNames = names;
  if (FKind != jkFullOuter) return;
  for (size_t k = 0; k < names.size() && k < FLeftJoinLinks.size() && k < FRightJoinLinks.size(); ++k) {
    auto node = std::make_unique<TVDBExprNodeMergedColumn>(*this, FLeftJoinLinks[k], FRightJoinLinks[k]);
    TVDBFieldLink l;
    // A name of its own: the columns of the two sides keep theirs, and "*" returns those.
    l.FieldName = MakeUniqueName(u"Joined");
    l.DataType = node->GetDataType();
    l.Size = node->GetDataSize();
    l.Source = this;
    l.Hidden = true;
    l.IsExpression = true;
    l.Expression = new TVDBSQLExpression(std::move(node));
    FMergedLinks.push_back(AddLink(std::move(l)));
  }
}

void TVDBAOJoin::ReadMergedColumn(TVDBVariant& value, int32_t leftLink, int32_t rightLink) {
  // The links name the input they come from, also after the inputs were exchanged.
  const TVDBAO* side = FLinks[size_t(leftLink)].Source;
  const bool leftRow = !((side == FLeft.get() && FLeftIsNull) || (side == FRight.get() && FRightIsNull));
  GetFieldValue(value, leftRow ? leftLink : rightLink, true);
}

TVDBAOJoin::~TVDBAOJoin() = default;

int32_t TVDBAOJoin::FindFields(const UnicodeString& fieldName, const UnicodeString& tableName, bool skipHidden,
                               bool countOnly, std::vector<int32_t>* found, bool unhide) {
  if (fieldName == u"*" && !FMergedLinks.empty()) {
    // The merged columns' own links are none of "*": the two sides' columns are.
    std::vector<int32_t> all;
    std::vector<bool> hidden;
    for (int32_t link : FMergedLinks) hidden.push_back(FLinks[size_t(link)].Hidden);
    TVDBAO::FindFields(fieldName, tableName, skipHidden, countOnly, &all, unhide);
    for (size_t k = 0; k < FMergedLinks.size(); ++k) FLinks[size_t(FMergedLinks[k])].Hidden = hidden[k];
    std::erase_if(all, [&](int32_t link) {
      return std::find(FMergedLinks.begin(), FMergedLinks.end(), link) != FMergedLinks.end();
    });
    if (found) found->insert(found->end(), all.begin(), all.end());
    return int32_t(all.size());
  }
  const auto merged = std::find_if(FMergedNames.begin(), FMergedNames.end(),
                                   [&](const UnicodeString& name) { return SameUpperCase(name, fieldName); });
  if (!tableName.empty() || fieldName == u"*" || merged == FMergedNames.end())
    return TVDBAO::FindFields(fieldName, tableName, skipHidden, countOnly, found, unhide);
  if (FKind == jkFullOuter) {
    // A full join's merged column is either side's, whichever has a row: its own link answers.
    const size_t k = size_t(merged - FMergedNames.begin());
    if (k >= FMergedLinks.size()) return 0;
    TVDBFieldLink& l = FLinks[size_t(FMergedLinks[k])];
    if (skipHidden && l.Hidden) return 0;
    // The value reads the two join columns, which the join keeps visible.
    if (!countOnly && unhide) l.Hidden = false;
    if (found) found->push_back(FMergedLinks[k]);
    return 1;
  }
  std::vector<int32_t> all;
  const int32_t n = TVDBAO::FindFields(fieldName, tableName, skipHidden, countOnly, &all, unhide);
  const bool rightSide = FKind == jkRightOuter;
  std::vector<int32_t> kept;
  for (int32_t link : all)
    if (link >= FInputLinks || (link >= FLeftLinks) == rightSide) kept.push_back(link);
  if (kept.empty() || kept.size() == all.size()) {
    if (found) found->insert(found->end(), all.begin(), all.end());
    return n;
  }
  if (found) found->insert(found->end(), kept.begin(), kept.end());
  return int32_t(kept.size());
}

// ---- Running ----------------------------------------------------------------------------------------------

void TVDBAOJoin::Execute(bool topLevel, int32_t context1, int32_t context2) {
  if (FOnCondition) FOnCondition->BindToOperators(this, FOnOuter, nullptr);
  TVDBAO::Execute(topLevel, context1, context2);
  // The smaller input drives inner and full joins; the links still name their own inputs.
  if (!FLookup && (FKind == jkInner || FKind == jkFullOuter) && FRight->RecordCount() < FLeft->RecordCount()) {
    std::swap(FLeft, FRight);
    std::swap(FLeftJoinLinks, FRightJoinLinks);
    LinksChanged(); // a lookup now finds the right input's links first
  }
}

int32_t TVDBAOJoin::InternalRecordCount() {
  // A cross join with no condition of its own holds every pair; any other join holds the pairs it walks to.
  if (FIsCross && !(FCondition && FCondition->Root)) {
    int32_t product = 0;
    if (__builtin_mul_overflow(FLeft->RecordCount(), FRight->RecordCount(), &product))
      throw EIntOverflow(u"Integer overflow");
    return product;
  }
  int32_t count = 0;
  for (InternalFirst(); !InternalEof(); InternalNext())
    if (__builtin_add_overflow(count, 1, &count)) throw EIntOverflow(u"Integer overflow");
  InternalFirst();
  return count;
}

void TVDBAOJoin::InternalFirst() {
  FLeftKeyFields.clear();
  FRightKeyFields.clear();
  for (size_t k = 0; k < FLeftJoinLinks.size(); ++k) {
    const TVDBFieldLink& a = FLinks[size_t(FLeftJoinLinks[k])];
    const TVDBFieldLink& b = FLinks[size_t(FRightJoinLinks[k])];
    const bool aLeft = a.Source == FLeft.get();
    FLeftKeyFields.push_back(aLeft ? a.FieldNo : b.FieldNo);
    FRightKeyFields.push_back(aLeft ? b.FieldNo : a.FieldNo);
  }
  FLeft->First();
  if (!FLookup) FRight->First(); // a lookup join reads it whole below
  FJoinEof = false;
  FFirstPending = true;
  FRowActive = FInnerPending = FNoCandidates = FGroupValid = false;
  FMatchCount = 0;
  FFullPhase = FHasJoinColumns ? 0 : 10;
  FPendingMove = 0;
  FLeftRowDone = false;
  FRightMatched.clear();
  FRightOrdinal = 0;
  if (FLookup) BuildLookup();
  InternalNext();
}

void TVDBAOJoin::InternalNext() {
  for (;;) {
    FLeftIsNull = FRightIsNull = false;
    if (FJoinEof) return;
    const bool found = FIsCross                ? NextCrossPair()
                       : FLookup               ? NextLookupPair()
                       : FKind == jkFullOuter ? NextFullJoinPair()
                                               : NextOuterJoinPair();
    if (!found) {
      FLeftIsNull = FRightIsNull = false;
      FJoinEof = true;
      return;
    }
    // WHERE parts placed on the join filter the joined rows, null-extended ones included.
    if (!FCondition || !FCondition->Root || FCondition->EvaluateCondition()) return;
  }
}

// ---- Keys -------------------------------------------------------------------------------------------------

void TVDBAOJoin::ReadKey(TVDBAO& side, const std::vector<int32_t>& fields, TKey& key) {
  if (key.size() != fields.size()) {
    key.clear();
    for (size_t k = 0; k < fields.size(); ++k) key.push_back(std::make_unique<TVDBVariant>());
  }
  // Inputs are base tables (the value is copied) or row buffers (it borrows storage that stays): the key
  // outlives the input's move.
  for (size_t k = 0; k < fields.size(); ++k) side.GetFieldValue(*key[k], fields[k], true);
}

bool TVDBAOJoin::HasNull(const TKey& key) {
  for (const auto& v : key)
    if (v->IsNull()) return true;
  return false;
}

uint8_t TVDBAOJoin::CompareKeyValues(const TKey& a, const TKey& b) {
  return CompareKeyValuesAt(
      std::min(a.size(), b.size()), [&a](size_t k) -> const TVDBVariant& { return *a[k]; },
      [&b](size_t k) -> const TVDBVariant& { return *b[k]; });
}

uint8_t TVDBAOJoin::CompareLookupKey(const TLookupRow& row, const TKey& key) {
  return CompareKeyValuesAt(
      std::min(FRightKeyFields.size(), key.size()),
      [this, &row](size_t k) -> const TVDBVariant& { return FLookupKeys[row.KeyAt + k]; },
      [&key](size_t k) -> const TVDBVariant& { return *key[k]; });
}

template <typename A, typename B>
uint8_t TVDBAOJoin::CompareKeyValuesAt(size_t count, A at, B bt) {
  for (size_t k = 0; k < count; ++k) {
    const TVDBVariant& a = at(k);
    const TVDBVariant& b = bt(k);
    uint8_t c = a.CompareWholeNumbers(b);
    if (c != 0 && c != 255) return c;
    if (c == 0) continue;
    try {
      c = a.CompareWith(b, false, false, false);
    } catch (const EVDBException& e) {
      const int32_t l = k < FLeftJoinLinks.size() ? FLeftJoinLinks[k] : 0;
      const int32_t r = k < FRightJoinLinks.size() ? FRightJoinLinks[k] : 0;
      throw EVDBException::CreateNativeFmt(10328, u"Cannot compare values for fields: %s, %s. Error: %s",
                                           {FLinks[size_t(l)].FieldName.c_str(), FLinks[size_t(r)].FieldName.c_str(),
                                            e.Message().c_str()});
    }
    if (c != 0) return c;
  }
  return 0;
}

bool TVDBAOJoin::OnHolds() {
  if (!FOnCondition) return true;
  const bool leftIsNull = FLeftIsNull, rightIsNull = FRightIsNull;
  FLeftIsNull = FRightIsNull = false;
  bool holds = false;
  try {
    holds = FOnCondition->EvaluateCondition();
  } catch (...) {
    FLeftIsNull = leftIsNull;
    FRightIsNull = rightIsNull;
    throw;
  }
  FLeftIsNull = leftIsNull;
  FRightIsNull = rightIsNull;
  return holds;
}

// ---- Stepping ---------------------------------------------------------------------------------------------

bool TVDBAOJoin::NextCrossPair() {
  if (FFirstPending) {
    FFirstPending = false;
    return !FLeft->Eof() && !FRight->Eof();
  }
  FRight->Next();
  if (FRight->Eof()) {
    FLeft->Next();
    if (FLeft->Eof()) return false;
    FRight->First();
    if (FRight->Eof()) return false;
  }
  return true;
}

bool TVDBAOJoin::StartOuterRow(TVDBAO& outer) {
  if (FFirstPending) FFirstPending = false;
  else outer.Next();
  if (outer.Eof()) return false;
  FRowActive = true;
  FMatchCount = 0;
  return true;
}

bool TVDBAOJoin::NextOuterJoinPair() {
  const bool outerIsLeft = FKind != jkRightOuter;
  TVDBAO& outer = outerIsLeft ? *FLeft : *FRight;
  TVDBAO& inner = outerIsLeft ? *FRight : *FLeft;
  const std::vector<int32_t>& outerKeys = outerIsLeft ? FLeftKeyFields : FRightKeyFields;
  const std::vector<int32_t>& innerKeys = outerIsLeft ? FRightKeyFields : FLeftKeyFields;
  for (;;) {
    if (!FRowActive) {
      if (!StartOuterRow(outer)) return false;
      FInnerPending = false;
      FNoCandidates = false;
      if (!FHasJoinColumns) {
        inner.First();
      } else {
        ReadKey(outer, outerKeys, FOuterKey);
        if (HasNull(FOuterKey)) {
          FNoCandidates = true; // a null key pairs with nothing
        } else if (FGroupValid && CompareKeyValues(FOuterKey, FGroupKey) == 0) {
          inner.GotoPosition(FGroupStart); // the same key again: revisit its group
        } else {
          FGroupValid = false;
          bool atKey = false;
          for (; !inner.Eof(); inner.Next()) {
            ReadKey(inner, innerKeys, FInnerKey);
            if (HasNull(FInnerKey)) continue;
            const uint8_t c = CompareKeyValues(FInnerKey, FOuterKey);
            if (c == 1) continue;
            atKey = c == 0;
            break;
          }
          if (atKey) {
            FGroupStart = inner.SavePosition();
            ReadKey(inner, innerKeys, FGroupKey);
            FGroupValid = true;
          } else {
            FNoCandidates = true;
          }
        }
      }
    }
    if (!FNoCandidates) {
      if (FInnerPending) {
        inner.Next();
        FInnerPending = false;
      }
      while (!inner.Eof()) {
        if (FHasJoinColumns) {
          ReadKey(inner, innerKeys, FInnerKey);
          if (HasNull(FInnerKey) || CompareKeyValues(FInnerKey, FOuterKey) != 0) break;
        }
        FInnerPending = true;
        if (OnHolds()) {
          ++FMatchCount;
          return true;
        }
        inner.Next();
        FInnerPending = false;
      }
    }
    FRowActive = false;
    if (FMatchCount == 0 && FIsOuter) {
      (outerIsLeft ? FRightIsNull : FLeftIsNull) = true;
      return true;
    }
  }
}

void TVDBAOJoin::BuildLookup() {
  FLookupRows.clear();
  FLookupKeys.clear();
  FLookupAt = FLookupEnd = 0;
  TVDBAO& inner = *FRight;
  const size_t count = FRightKeyFields.size();
  for (inner.First(); !inner.Eof(); inner.Next()) {
    ReadKey(inner, FRightKeyFields, FInnerKey);
    if (HasNull(FInnerKey)) continue; // a null key pairs with nothing
    TLookupRow row;
    row.KeyAt = FLookupKeys.size();
    for (const auto& v : FInnerKey) FLookupKeys.emplace_back().Assign(*v, true); // stays after the input moves on
    row.Position = inner.SavePosition();
    FLookupRows.push_back(std::move(row));
  }
  // Stable: a group's rows pair in the order the input gave them.
  const auto less = [this, count](const TLookupRow& a, const TLookupRow& b) {
    return CompareKeyValuesAt(
               count, [this, &a](size_t k) -> const TVDBVariant& { return FLookupKeys[a.KeyAt + k]; },
               [this, &b](size_t k) -> const TVDBVariant& { return FLookupKeys[b.KeyAt + k]; }) == 1;
  };
  // A few rows, or rows that come in key order (a key the table is kept in), are sorted in place by moving
  // each row back past the greater ones before it: one comparison a row when in order, and no merge buffer.
  // Many rows out of order are merge-sorted.
  size_t outOfOrder = 0;
  for (size_t i = 1; i < FLookupRows.size() && outOfOrder <= kInsertionSortMoves; ++i) {
    if (!less(FLookupRows[i], FLookupRows[i - 1])) continue;
    TLookupRow row = std::move(FLookupRows[i]);
    size_t j = i;
    for (; j > 0 && less(row, FLookupRows[j - 1]); --j) {
      FLookupRows[j] = std::move(FLookupRows[j - 1]);
      ++outOfOrder;
    }
    FLookupRows[j] = std::move(row);
  }
  if (outOfOrder > kInsertionSortMoves) std::stable_sort(FLookupRows.begin(), FLookupRows.end(), less);
}

bool TVDBAOJoin::NextLookupPair() {
  TVDBAO& outer = *FLeft;
  TVDBAO& inner = *FRight;
  for (;;) {
    if (!FRowActive) {
      if (!StartOuterRow(outer)) return false;
      FLookupAt = FLookupEnd = 0;
      ReadKey(outer, FLeftKeyFields, FOuterKey);
      if (!HasNull(FOuterKey)) {
        const auto first = std::lower_bound(FLookupRows.begin(), FLookupRows.end(), FOuterKey,
                                            [this](const TLookupRow& row, const TKey& key) {
                                              return CompareLookupKey(row, key) == 1;
                                            });
        FLookupAt = FLookupEnd = size_t(first - FLookupRows.begin());
        while (FLookupEnd < FLookupRows.size() && CompareLookupKey(FLookupRows[FLookupEnd], FOuterKey) == 0)
          ++FLookupEnd;
      }
    }
    while (FLookupAt < FLookupEnd) {
      inner.GotoPosition(FLookupRows[FLookupAt++].Position);
      if (OnHolds()) {
        ++FMatchCount;
        return true;
      }
    }
    FRowActive = false;
    if (FMatchCount == 0 && FIsOuter) {
      FRightIsNull = true;
      return true;
    }
  }
}

bool TVDBAOJoin::NextFullJoinPair() {
  TVDBAO& left = *FLeft;
  TVDBAO& right = *FRight;
  for (;;) {
    switch (FFullPhase) {
    case 0: { // merge the two sorted inputs
      if (FPendingMove == 1) left.Next();
      else if (FPendingMove == 2) right.Next();
      FPendingMove = 0;
      FFirstPending = false;
      if (left.Eof() && right.Eof()) return false;
      if (left.Eof() || right.Eof()) {
        (left.Eof() ? FLeftIsNull : FRightIsNull) = true;
        FPendingMove = left.Eof() ? 2 : 1;
        return true;
      }
      ReadKey(left, FLeftKeyFields, FOuterKey);
      ReadKey(right, FRightKeyFields, FInnerKey);
      const uint8_t c = HasNull(FOuterKey) ? 1 : HasNull(FInnerKey) ? 2 : CompareKeyValues(FOuterKey, FInnerKey);
      if (c == 1) {
        FRightIsNull = true;
        FPendingMove = 1;
        return true;
      }
      if (c == 2) {
        FLeftIsNull = true;
        FPendingMove = 2;
        return true;
      }
      // A group of equal keys: remember the right rows, try each with every left row of the key.
      FGroupPositions.clear();
      ReadKey(left, FLeftKeyFields, FGroupKey);
      for (; !right.Eof(); right.Next()) {
        ReadKey(right, FRightKeyFields, FInnerKey);
        if (CompareKeyValues(FInnerKey, FGroupKey) != 0) break;
        FGroupPositions.push_back(right.SavePosition());
      }
      FRightAfterGroupEof = right.Eof();
      if (!FRightAfterGroupEof) FLastGroupRow = right.SavePosition();
      FGroupMatched.assign(FGroupPositions.size(), false);
      FGroupIndex = 0;
      FMatchCount = 0;
      FLeftRowDone = false;
      FFullPhase = 1;
      continue;
    }
    case 1: // the left row against every right row of the group
      if (FGroupIndex < FGroupPositions.size()) {
        const size_t i = FGroupIndex++;
        right.GotoPosition(FGroupPositions[i]);
        if (OnHolds()) {
          FGroupMatched[i] = true;
          ++FMatchCount;
          return true;
        }
        continue;
      }
      if (!FLeftRowDone) {
        FLeftRowDone = true;
        if (FMatchCount == 0) {
          FRightIsNull = true;
          return true;
        }
      }
      left.Next();
      FLeftRowDone = false;
      FGroupIndex = 0;
      FMatchCount = 0;
      if (!left.Eof()) {
        ReadKey(left, FLeftKeyFields, FOuterKey);
        if (!HasNull(FOuterKey) && CompareKeyValues(FOuterKey, FGroupKey) == 0) continue;
      }
      FFullPhase = 2;
      continue;
    case 2: // the right rows of the group that found no pair
      while (FGroupIndex < FGroupPositions.size()) {
        const size_t i = FGroupIndex++;
        if (FGroupMatched[i]) continue;
        right.GotoPosition(FGroupPositions[i]);
        FLeftIsNull = true;
        return true;
      }
      if (FRightAfterGroupEof) {
        right.GotoPosition(FGroupPositions.back());
        right.Next();
      } else {
        right.GotoPosition(FLastGroupRow);
      }
      FFullPhase = 0;
      continue;
    case 10: // no join columns: a new left row against every right row
      if (FFirstPending) FFirstPending = false;
      else left.Next();
      right.First();
      FRightOrdinal = 0;
      FInnerPending = false;
      FMatchCount = 0;
      FFullPhase = left.Eof() ? 12 : 11;
      continue;
    case 11:
      if (FInnerPending) {
        right.Next();
        ++FRightOrdinal;
        FInnerPending = false;
      }
      for (; !right.Eof(); right.Next(), ++FRightOrdinal) {
        if (FRightMatched.size() <= size_t(FRightOrdinal)) FRightMatched.resize(size_t(FRightOrdinal) + 1, false);
        if (!OnHolds()) continue;
        FRightMatched[size_t(FRightOrdinal)] = true;
        ++FMatchCount;
        FInnerPending = true;
        return true;
      }
      FFullPhase = 10;
      if (FMatchCount == 0) {
        FRightIsNull = true;
        return true;
      }
      continue;
    case 12: // then the right rows no left row paired with
      if (FInnerPending) {
        right.Next();
        ++FRightOrdinal;
        FInnerPending = false;
      }
      for (; !right.Eof(); right.Next(), ++FRightOrdinal)
        if (size_t(FRightOrdinal) >= FRightMatched.size() || !FRightMatched[size_t(FRightOrdinal)]) {
          FInnerPending = true;
          FLeftIsNull = true;
          return true;
        }
      return false;
    default:
      return false;
    }
  }
}

} // namespace qzr
