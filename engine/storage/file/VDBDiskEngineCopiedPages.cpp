#include "engine/storage/file/VDBDiskEngineCopiedPages.h"

#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBDiskEngineSpace.h"
#include "engine/storage/file/VDBPage.h"
#include "platform/ByteIO.h"

#include <algorithm>
#include <map>
#include <span>

namespace qzr {

namespace {

bool ReadWhole(TVDBDiskPageManager& pages, int32_t pageNo, std::vector<uint8_t>& bytes) {
  try {
    const size_t size = pages.PageSize();
    bytes.resize(size);
    for (size_t at = 0; at < size;) {
      const size_t part = std::min<size_t>(size - at, 32768);
      pages.ReadPagePart(bytes.data() + at, pageNo, uint16_t(part), uint16_t(at));
      at += part;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

} // namespace

std::vector<std::vector<int32_t>> FindCopiedPages(TVDBDiskPageManager& pages) {
  const int32_t total = std::min(pages.GetDatabaseHeader().TotalPages, pages.PagesInStoreNow());
  TVDBDatabaseFreeSpaceManager* space = pages.FreeSpaceManager();
  std::map<uint64_t, std::vector<int32_t>> byHash;
  std::vector<uint8_t> bytes;
  for (int32_t p = 0; p < total; ++p) {
    try {
      if (space && (space->IsMapPage(p) || !space->IsPageUsed(p))) continue;
    } catch (const std::exception&) {
      // A map that cannot be read says nothing against the page.
    }
    if (!ReadWhole(pages, p, bytes)) continue;
    // A freed page keeps its old bytes under the freed stamp: it is no copy of anything in use.
    if (GetI32(std::span<const uint8_t>(bytes), PH_STAMP) == VDB_INVALID_STAMP) continue;
    // Nor is a page the file grew by and nothing ever wrote: all such pages read as the same zeros.
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) continue;
    byHash[Fnv1a(bytes)].push_back(p);
  }
  std::vector<std::vector<int32_t>> groups;
  std::vector<uint8_t> other;
  for (auto& [hash, candidates] : byHash) {
    // Pages of one hash that are not the same bytes go on to be compared among themselves.
    while (candidates.size() > 1) {
      std::vector<int32_t> same{candidates.front()}, rest;
      if (!ReadWhole(pages, candidates.front(), bytes)) break;
      for (size_t i = 1; i < candidates.size(); ++i)
        (ReadWhole(pages, candidates[i], other) && other == bytes ? same : rest).push_back(candidates[i]);
      if (same.size() > 1) groups.push_back(same);
      candidates = rest;
    }
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

} // namespace qzr
