// Pages of a database file that are copies of one another.
//
// Every page the engine adds gets a random write stamp, and each write moves it on, so no two pages in use
// hold the same bytes, header included: two that do are one page copied over another (a disk or a copy
// tool that wrote a page to the wrong place). Nothing tells which of the two stands where it belongs.
#pragma once

#include <cstdint>
#include <vector>

namespace qzr {

class TVDBDiskPageManager;

// The groups of pages in use (by the free-space map) whose stored bytes are the same, each ascending.
std::vector<std::vector<int32_t>> FindCopiedPages(TVDBDiskPageManager& pages);

} // namespace qzr
