// A list of distinct pointers in the order they were added, whose adding, finding and removing cost the same
// however many it holds. The engine lists what is open on a table or a database this way: a statement may
// open tens of thousands of cursors and close them in the order it opened them, and a plain vector would
// search and shift the whole list for each one.
//
// Removing leaves a hole where the pointer stood (or shortens the list when it stood last); the holes are
// squeezed out once they are as many as the pointers held, and before the list is read in order.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace qzr {

template <typename T> class TOrderedPointerSet {
public:
  // False when the pointer is held already.
  bool Add(T* item) {
    if (!FPlaces.emplace(item, FSlots.size()).second) return false;
    FSlots.push_back(item);
    return true;
  }
  // False when the pointer is not held.
  bool Remove(T* item) {
    const auto it = FPlaces.find(item);
    if (it == FPlaces.end()) return false;
    FSlots[it->second] = nullptr;
    FPlaces.erase(it);
    ++FHoles;
    while (!FSlots.empty() && !FSlots.back()) {
      FSlots.pop_back();
      --FHoles;
    }
    if (FHoles > FPlaces.size()) Squeeze();
    return true;
  }
  bool Contains(T* item) const { return FPlaces.count(item) != 0; }
  bool empty() const { return FPlaces.empty(); }
  size_t size() const { return FPlaces.size(); }
  // The last pointer added of those held (the list never ends in a hole).
  T* back() const { return FSlots.back(); }
  void clear() {
    FSlots.clear();
    FPlaces.clear();
    FHoles = 0;
  }
  // The pointers held, in the order they were added.
  const std::vector<T*>& Ordered() const {
    if (FHoles) Squeeze();
    return FSlots;
  }

private:
  void Squeeze() const {
    size_t kept = 0;
    for (T* item : FSlots) {
      if (!item) continue;
      FPlaces[item] = kept;
      FSlots[kept++] = item;
    }
    FSlots.resize(kept);
    FHoles = 0;
  }

  // Squeezing out the holes changes no pointer held nor their order: a reader may do it.
  mutable std::vector<T*> FSlots;                // nil where a removed pointer stood
  mutable std::unordered_map<T*, size_t> FPlaces; // each held pointer's slot
  mutable size_t FHoles = 0;
};

} // namespace qzr
