// Lookups over a streamed operator's links; see VDBAOLinkIndex.h.
#include "engine/access/ao/VDBAOLinkIndex.h"

#include "engine/access/ao/VDBRelationalAlgebra.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <memory>

namespace qzr {

thread_local uint64_t TVDBAOLinkIndex::FSteps = 0;

uint64_t TVDBAOLinkIndex::NameHash(const UnicodeString& name) {
  uint64_t h = 14695981039346656037ull;
  for (char16_t c : name) {
    // ASCII letters are folded inline and other units one at a time by CharUpperBuffW. The folding
    // has to agree with SameUpperCase, because FirstNamed compares only names whose hashes match.
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    else if (c >= 0x80) CharUpperBuffW(&c, 1);
    h = (h ^ c) * 1099511628211ull;
  }
  return h;
}

TVDBAOLinkIndex* TVDBAOLinkIndex::Of(const TVDBAO& op) {
  if (!op.FStreamed && !op.FAppendingLinks) return nullptr;
  if (!op.FLinkIndex) op.FLinkIndex = std::make_unique<TVDBAOLinkIndex>();
  TVDBAOLinkIndex& index = *op.FLinkIndex;
  // The link count is the only sign of change checked here, so re-pointing an existing link
  // without adding one would leave the old carriers and origins in use.
  if (!index.FBuilt || index.FLinkCount != op.FLinks.size()) index.Build(op);
  return &index;
}

const TVDBAOLinkIndex* TVDBAOLinkIndex::IfMade(const TVDBAO& op) {
  if (!op.FStreamed && !op.FAppendingLinks) return nullptr;
  const TVDBAOLinkIndex* index = op.FLinkIndex.get();
  return index && index->FBuilt && index->FLinkCount == op.FLinks.size() ? index : nullptr;
}

void TVDBAOLinkIndex::Build(const TVDBAO& op) {
  const std::vector<TVDBFieldLink>& links = op.FLinks;
  Step(links.size());
  FInputs.clear();
  FNext.assign(links.size(), -1);
  FOrigin.assign(links.size(), {&op, -1});
  // Backwards, each carrier put in front of the ones after it: the lists come out in link order. The links
  // of one input come in runs (a join's are its left input's, then its right input's): what is found of a
  // source serves the run.
  constexpr size_t kUnknown = ~size_t(0);
  const TVDBAO* runSource = nullptr;
  const TVDBAOLinkIndex* runIndex = nullptr; // the source's, when it streams
  size_t runInput = kUnknown;                // its entry in FInputs, once a link of it is listed there
  for (size_t r = links.size(); r-- > 0;) {
    const TVDBFieldLink& l = links[r];
    const TVDBAO* source = l.Source;
    if (r + 1 == links.size() || source != runSource) {
      runSource = source;
      // Of brings the source's own index up to date first, recursing down through streamed
      // operators. Its FOrigin entries are then already fully resolved, and one lookup per link
      // replaces a walk down the tree.
      runIndex = source && source != &op && source->FStreamed ? Of(*source) : nullptr;
      runInput = kUnknown;
    }
    if (l.Table || !source || source == &op) FOrigin[r] = {&op, int32_t(r)};
    else if (runIndex && l.FieldNo >= 0 && l.FieldNo < source->LinkCount())
      FOrigin[r] = runIndex->FOrigin[size_t(l.FieldNo)];
    else FOrigin[r] = {source, l.FieldNo};
    // Computed links and links without a source column keep the origin set above but join no
    // carrier list.
    if (l.IsExpression || !source || l.FieldNo < 0) continue;
    if (runInput == kUnknown) {
      runInput = FInputs.size();
      // An input may come back in a later run, so its existing entry is searched for before a new
      // one is added.
      for (size_t k = 0; k < FInputs.size(); ++k)
        if (FInputs[k].Input == source) runInput = k;
      if (runInput == FInputs.size()) FInputs.push_back(TInput{source, {}});
    }
    // Taken afresh for each link from the index runInput, since push_back may move the entries of
    // FInputs.
    TInput* input = &FInputs[runInput];
    if (input->First.size() <= size_t(l.FieldNo)) input->First.resize(size_t(l.FieldNo) + 1, -1);
    // If links 2 and 5 both carry column 3, link 5 comes first and sets First[3] = 5 with FNext[5]
    // = -1; link 2 then sets FNext[2] = 5 and First[3] = 2, so the list reads 2, 5, end.
    FNext[r] = input->First[size_t(l.FieldNo)];
    input->First[size_t(l.FieldNo)] = int32_t(r);
  }
  FLinkCount = links.size();
  FBuilt = true;
}

int32_t TVDBAOLinkIndex::FirstCarrier(const TVDBAO* input, int32_t index) const {
  for (const TInput& in : FInputs)
    if (in.Input == input) return index >= 0 && size_t(index) < in.First.size() ? in.First[size_t(index)] : -1;
  return -1;
}

int32_t TVDBAOLinkIndex::FirstNamed(const TVDBAO& op, const UnicodeString& name, bool skipHidden) {
  const std::vector<TVDBFieldLink>& links = op.FLinks;
  if (!FNamed || FNamedCount != links.size()) {
    Step(links.size());
    FNames.clear();
    FNames.reserve(links.size() + links.size() / 4);
    for (size_t i = 0; i < links.size(); ++i) {
      const uint64_t field = NameHash(links[i].FieldName), display = NameHash(links[i].DisplayName);
      FNames.emplace_back(field, int32_t(i));
      // One entry is enough when both hashes agree, even by collision, because the lookup compares
      // both names of the link.
      if (display != field) FNames.emplace_back(display, int32_t(i));
    }
    std::sort(FNames.begin(), FNames.end());
    FNamedCount = links.size();
    FNamed = true;
  }
  const uint64_t hash = NameHash(name);
  // Link numbers start at 0, so pairing the hash with -1 lands on the lowest link having that
  // hash.
  for (auto at = std::lower_bound(FNames.begin(), FNames.end(), std::make_pair(hash, int32_t(-1)));
       at != FNames.end() && at->first == hash; ++at) {
    Step();
    const TVDBFieldLink& l = links[size_t(at->second)];
    if (skipHidden && l.Hidden) continue;
    if (SameUpperCase(l.FieldName, name) || SameUpperCase(l.DisplayName, name)) return at->second;
  }
  return -1;
}

} // namespace qzr
