// Lookups over the links of a streamed operator (a join, a row buffer, a grouping), kept between calls:
// which own links carry a given column of an input, which own links answer to a name, and the first link
// below that is not passed on unchanged by a streamed operator. Finding a column passes through every level
// of the tree, and a join of many tables is as deep as it has tables: scanning every level's links at every
// lookup made one lookup cost the whole tree, and planning such a join grow with the cube of its tables.
//
// Notes on the design:
//  1. A streamed operator never materialises, so its links keep their sources and are only ever appended
//     to: what depends on sources is made again when the number of links differs.
//  2. Its names change only where it names them (TVDBAO::MakeUniqueDisplayNames, TVDBAO::SetSelectList),
//     which drop the names (DropNames). Hidden flags change often and are read from the links at each lookup.
//  3. Operators that materialise re-point and rename their links as they run; they have no index.
#pragma once

#include "platform/Strings.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qzr {

class TVDBAO;

class TVDBAOLinkIndex {
public:
  // The index of a streamed operator, made or brought up to date; nil for any other operator.
  static TVDBAOLinkIndex* Of(const TVDBAO& op);
  // The same when the index is made and up to date; nil otherwise (nothing is made).
  static const TVDBAOLinkIndex* IfMade(const TVDBAO& op);

  // The first own link that passes column index of input on unchanged (-1: none); NextCarrier goes on in
  // link order.
  int32_t FirstCarrier(const TVDBAO* input, int32_t index) const;
  int32_t NextCarrier(int32_t link) const { return FNext[size_t(link)]; }
  // The first own link called name or returned under it, as names compare (a hidden one only without
  // skipHidden); -1 when none.
  int32_t FirstNamed(const TVDBAO& op, const UnicodeString& name, bool skipHidden);
  // Where the column of a link comes from past the streamed operators that pass it on unchanged: a link that
  // ends the walk of TVDBAO::GetSourceFieldName (read from a table, computed, or without a source) of a
  // streamed operator, or a link of the first operator below that is not streamed.
  std::pair<const TVDBAO*, int32_t> Origin(int32_t link) const { return FOrigin[size_t(link)]; }

  void DropNames() { FNamed = false; }

  // FNV-1a over the upper-cased units: names that compare equal hash alike, and no upper-cased copy is made.
  static uint64_t NameHash(const UnicodeString& name);

  // Steps taken by lookups of names in operators on this thread (levels entered, links looked at, entries
  // of an index read): a measure of planning work that tests can bound where a time would vary.
  static uint64_t Steps() { return FSteps; }
  static void Step(uint64_t n = 1) { FSteps += n; }
  // A check that repeats a lookup another way puts the count back.
  static void SetSteps(uint64_t n) { FSteps = n; }

private:
  void Build(const TVDBAO& op);

  struct TInput {
    const TVDBAO* Input;
    std::vector<int32_t> First; // by the input's link index
  };
  size_t FLinkCount = 0;
  bool FBuilt = false;
  std::vector<TInput> FInputs;
  std::vector<int32_t> FNext;
  std::vector<std::pair<const TVDBAO*, int32_t>> FOrigin;
  bool FNamed = false;
  size_t FNamedCount = 0;
  // (hash of the upper-cased name, link) for every link's FieldName and DisplayName, sorted: a name's links
  // are a range in link order (a hash shared by other names is told apart by comparing the names).
  std::vector<std::pair<uint64_t, int32_t>> FNames;

  static thread_local uint64_t FSteps;
};

} // namespace qzr
