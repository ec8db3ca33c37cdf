// One column map for a chain of joins; see VDBAOColumnMap.h.
#include "engine/access/ao/VDBAOColumnMap.h"

#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "platform/TextCase.h"

#include <algorithm>

namespace qzr {

thread_local bool TVDBAOColumnMap::FBypass = false;

namespace {

// An input larger than this (all the links of its tree) makes no map: asking it by every name its tree holds
// would cost more than the lookups it saves.
constexpr size_t kMaxInputLinks = 1024;

UnicodeString Key(const UnicodeString& name) {
  UnicodeString key = name;
  CharUpperBuffW(key.data(), key.size());
  return key;
}

TVDBAOColumnMap::TSlot& SlotOf(std::unique_ptr<TVDBAOColumnMap::TSlot>& slot) {
  if (!slot) slot = std::make_unique<TVDBAOColumnMap::TSlot>();
  return *slot;
}

} // namespace

bool TVDBAOColumnMap::Eligible(const TVDBAO& op) {
  if (!op.FStreamed || op.FBaseTable || op.FOutputNamesOnly || !op.FLeft || !op.FRight || op.FiltersFoundLinks())
    return false;
  const TVDBAO* inputs[2] = {op.FLeft.get(), op.FRight.get()};
  const int32_t leftCount = inputs[0]->LinkCount();
  if (op.LinkCount() != leftCount + inputs[1]->LinkCount()) return false;
  for (int32_t i = 0; i < op.LinkCount(); ++i) {
    const TVDBFieldLink& l = op.FLinks[size_t(i)];
    const TVDBAO* input = inputs[i < leftCount ? 0 : 1];
    const int32_t k = i < leftCount ? i : i - leftCount;
    if (l.IsExpression || l.Table || l.Source != input || l.FieldNo != k) return false;
    // The same names as the input's link: a level's own names then find what the input's found.
    const TVDBFieldLink& in = input->FLinks[size_t(k)];
    if (l.FieldName != in.FieldName || l.DisplayName != in.DisplayName) return false;
  }
  return true;
}

bool TVDBAOColumnMap::Attach(TVDBAO& op) {
  TSlot& slot = SlotOf(op.FColumnMapSlot);
  // USING names are given to a join after it is made: from then on its lookups leave links out.
  if (slot.Map && slot.Map->FValidTo >= slot.End && slot.End == op.LinkCount() && slot.Left == op.FLeft.get() &&
      slot.Right == op.FRight.get() && !op.FiltersFoundLinks())
    return true;
  if (slot.Refused) return false;
  slot.Map.reset();
  if (!Eligible(op)) {
    slot.Refused = true;
    return false;
  }
  TVDBAO& left = *op.FLeft;
  TVDBAO& right = *op.FRight;
  const int32_t leftCount = left.LinkCount();
  std::shared_ptr<TVDBAOColumnMap> map;
  int32_t start = 0;
  std::vector<TVDBAO*> inputs; // the operators of inputs asked by name, whose changes drop this level
  if (Attach(left)) {
    map = left.FColumnMapSlot->Map;
    start = leftCount;
    map->Truncate(start);
  } else {
    map = std::make_shared<TVDBAOColumnMap>();
    if (!map->AddInput(left, 0, inputs)) {
      slot.Refused = true;
      return false;
    }
  }
  if (!map->AddInput(right, leftCount, inputs)) {
    // The left's map stays sound: what this level appended goes.
    map->Truncate(start);
    slot.Refused = true;
    return false;
  }
  // After both inputs' entries, as a lookup appends its level's own name last.
  map->AddOwnNames(op, start, op.LinkCount());
  map->FValidTo = op.LinkCount();
  slot.Map = map;
  slot.Start = start;
  slot.End = op.LinkCount();
  slot.LeftCount = leftCount;
  slot.Left = &left;
  slot.Right = &right;
  Register(op, map, start);
  for (TVDBAO* input : inputs) Register(*input, map, start);
  return true;
}

void TVDBAOColumnMap::Register(TVDBAO& op, const std::shared_ptr<TVDBAOColumnMap>& map, int32_t from) {
  TSlot& slot = SlotOf(op.FColumnMapSlot);
  for (auto& [m, f] : slot.Users)
    if (m == map) {
      f = std::min(f, from);
      return;
    }
  slot.Users.emplace_back(map, from);
}

void TVDBAOColumnMap::Changed(TVDBAO& op) noexcept {
  TSlot* slot = op.FColumnMapSlot.get();
  if (!slot) return;
  slot->Refused = false;
  for (auto& [map, from] : slot->Users) map->FValidTo = std::min(map->FValidTo, from);
}

void TVDBAOColumnMap::Truncate(int32_t from) {
  while (!FLog.empty()) {
    TLogItem& item = FLog.back();
    if (item.Named) {
      if (item.Entry->FirstNamed < from) break;
      item.Entry->FirstNamed = -1;
    } else {
      if (item.Entry->Links.back() < from) break;
      item.Entry->Links.pop_back();
    }
    FLog.pop_back();
  }
}

TVDBAOColumnMap::TEntry& TVDBAOColumnMap::EntryOf(const UnicodeString& name) { return FEntries[Key(name)]; }

void TVDBAOColumnMap::Append(TEntry& entry, int32_t link) {
  entry.Links.push_back(link);
  FLog.push_back({&entry, false});
}

void TVDBAOColumnMap::SetFirstNamed(TEntry& entry, int32_t link) {
  entry.FirstNamed = link;
  FLog.push_back({&entry, true});
}

bool TVDBAOColumnMap::AddInput(TVDBAO& input, int32_t offset, std::vector<TVDBAO*>& ops) {
  // Every name the input's tree holds, each asked once, as a level above asks it.
  const size_t first = ops.size();
  ops.push_back(&input);
  std::vector<UnicodeString> keys;
  size_t links = 0;
  for (size_t k = first; k < ops.size(); ++k) {
    TVDBAO& o = *ops[k];
    links += o.FLinks.size();
    if (links > kMaxInputLinks) return false;
    for (const TVDBFieldLink& l : o.FLinks)
      for (const UnicodeString* name : {&l.FieldName, &l.DisplayName})
        if (!name->empty()) keys.push_back(Key(*name));
    for (TVDBAO* side : {o.FLeft.get(), o.FRight.get()})
      if (side) ops.push_back(side);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<int32_t> found;
  for (const UnicodeString& key : keys) {
    found.clear();
    input.FindFields(key, UnicodeString(), false, true, &found, false);
    if (found.empty()) continue;
    TEntry& entry = FEntries[key];
    for (int32_t link : found) Append(entry, offset + link);
  }
  return true;
}

void TVDBAOColumnMap::AddOwnNames(TVDBAO& op, int32_t first, int32_t last) {
  // The first own link of a name that the inputs' entries do not hold yet is found by its own name.
  for (int32_t i = first; i < last; ++i) {
    const TVDBFieldLink& l = op.FLinks[size_t(i)];
    for (const UnicodeString* name : {&l.FieldName, &l.DisplayName}) {
      if (name->empty()) continue;
      TEntry& entry = EntryOf(*name);
      if (entry.FirstNamed >= 0) continue;
      SetFirstNamed(entry, i);
      if (!op.InputAnswersFor(i, *name) && std::find(entry.Links.begin(), entry.Links.end(), i) == entry.Links.end())
        Append(entry, i);
    }
  }
}

bool TVDBAOColumnMap::Find(TVDBAO& op, const UnicodeString& name, std::span<const int32_t>& links) {
  if (FBypass || !Attach(op)) return false;
  const TVDBAOColumnMap& map = *op.FColumnMapSlot->Map;
  const auto at = map.FEntries.find(Key(name));
  if (at == map.FEntries.end()) {
    links = {};
    return true;
  }
  // The levels above append after this level's entries.
  const std::vector<int32_t>& all = at->second.Links;
  const int32_t end = op.FColumnMapSlot->End;
  size_t n = 0;
  while (n < all.size() && all[n] < end) ++n;
  links = std::span<const int32_t>(all.data(), n);
  return true;
}

void TVDBAOColumnMap::Unhide(TVDBAO& op, const UnicodeString& name, std::span<const int32_t> links) {
  std::vector<TVDBAO*> asked; // inputs outside the map, each unhiding by its own lookup once
  for (int32_t top : links) {
    TVDBAO* level = &op;
    int32_t link = top;
    for (;;) {
      level->FLinks[size_t(link)].Hidden = false;
      const TSlot& slot = *level->FColumnMapSlot;
      const bool fromLeft = link < slot.LeftCount;
      TVDBAO* input = fromLeft ? level->FLeft.get() : level->FRight.get();
      const int32_t inputLink = fromLeft ? link : link - slot.LeftCount;
      const TSlot* inputSlot = input->FColumnMapSlot.get();
      if (fromLeft && slot.Start > 0 && inputSlot && inputSlot->Map == slot.Map) {
        // A level below: the link goes on down only where that level found it (else it answered by its own
        // name here).
        std::span<const int32_t> below;
        Find(*input, name, below);
        if (std::find(below.begin(), below.end(), inputLink) == below.end()) break;
        level = input;
        link = inputLink;
        continue;
      }
      if (std::find(asked.begin(), asked.end(), input) == asked.end()) {
        asked.push_back(input);
        input->FindFields(name, UnicodeString(), false, false, nullptr, true);
      }
      break;
    }
  }
}

} // namespace qzr
