// Which links of a chain of joins answer to a column name, kept once for the whole chain. A join carries every
// column of both inputs, so a chain of n tables is n joins deep and a name looked up at its top passed through
// every level, each asking its inputs and taking the links that carry what they found: a lookup cost the whole
// depth, and planning a chain looks up every name of its conditions and select list at several levels.
//
// Notes on the design:
//  1. A join whose links are its left input's, then its right input's, each once and in order, under the same
//     names, finds by a name exactly the left's links and the right's links moved past the left's (an own
//     link under its input's name is found only where the input answers to that name: TVDBAO::InputAnswersFor).
//     Its entries are then those of its left input, plus those of its right input: a chain keeps one map, each
//     level adding its right input's entries, and a level sees the part of each list below its own link count
//     (the levels above it append their entries after).
//  2. An input that is not such a join (a base table, a row buffer, a subquery, a join of another shape) is
//     asked by each name its tree holds, once, as a lookup would ask it; a large one makes no map.
//  3. A level's entries stand until the links or names of that level or of an input below it change
//     (TVDBAO::AddLink, the renames, re-pointing links at a result table, swapping a join's inputs): each such
//     operator tells the maps built from it (Changed), which then drop the levels from that one up; they are
//     made again at the next lookup. Hidden flags change freely: the map answers lookups that include hidden
//     links, and making found links visible walks down their chains.
//  4. Only unqualified names of lookups that include hidden links use the map: a qualifier or a lookup that
//     skips hidden links goes through the levels one by one, as does every lookup in a join the map refuses.
#pragma once

#include "platform/Strings.h"

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qzr {

class TVDBAO;

class TVDBAOColumnMap {
public:
  // What an operator keeps of the maps it takes part in.
  struct TSlot {
    std::shared_ptr<TVDBAOColumnMap> Map; // the map the operator is a level of; nil when none
    int32_t Start = 0;                    // the entries of this level are links Start .. End - 1
    int32_t End = 0;
    int32_t LeftCount = 0;                // links of the left input
    const TVDBAO* Left = nullptr;         // the inputs when the level was made
    const TVDBAO* Right = nullptr;
    bool Refused = false;                 // no map until the operator's links change
    // The maps whose entries come from this operator's links, and the level from which each is made again.
    std::vector<std::pair<std::shared_ptr<TVDBAOColumnMap>, int32_t>> Users;
  };

  // The links of op that the unqualified name finds (hidden ones included), in the order and number that
  // TVDBAO::FindFields gives; false when op has no map.
  static bool Find(TVDBAO& op, const UnicodeString& name, std::span<const int32_t>& links);
  // Makes the links a lookup of name found in op visible, with what they carry at every level below, as a
  // lookup that unhides does.
  static void Unhide(TVDBAO& op, const UnicodeString& name, std::span<const int32_t> links);
  // op's links, their names or its inputs changed: the maps made from them are made again from its level up.
  static void Changed(TVDBAO& op) noexcept;

  // Lookups bypass the maps while this is set (a check that repeats a lookup level by level).
  static thread_local bool FBypass;

private:
  struct TEntry {
    std::vector<int32_t> Links; // in the order found, each level's after the levels below
    int32_t FirstNamed = -1;    // the first link whose own name this is; -1 when none
  };
  // Levels whose End is at most this are sound.
  int32_t FValidTo = 0;
  std::unordered_map<UnicodeString, TEntry> FEntries; // by upper-cased name
  // What each level appended, in order: a list a link was appended to, or a FirstNamed set (Links nil).
  struct TLogItem {
    TEntry* Entry;
    bool Named;
  };
  std::vector<TLogItem> FLog;

  static bool Attach(TVDBAO& op);
  static bool Eligible(const TVDBAO& op);
  void Truncate(int32_t from);
  TEntry& EntryOf(const UnicodeString& name);
  void Append(TEntry& entry, int32_t link);
  void SetFirstNamed(TEntry& entry, int32_t link);
  bool AddInput(TVDBAO& input, int32_t offset, std::vector<TVDBAO*>& ops);
  void AddOwnNames(TVDBAO& op, int32_t first, int32_t last);
  static void Register(TVDBAO& op, const std::shared_ptr<TVDBAOColumnMap>& map, int32_t from);
};

} // namespace qzr
