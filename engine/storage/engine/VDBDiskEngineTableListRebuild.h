// The table list of a database file found again from the tables' own pages, for a repair that cannot read
// the stored list.
//
// A table's metadata file holds its definitions; its constraints carry the table's name, and its fields
// carry the object identifiers given right after the table's own. A table whose metadata holds no
// constraint (none was declared, and no index was added after the table was made) does not name itself:
// then nothing is rebuilt, since a list without that table would drop its rows for good.
#pragma once

#include "engine/storage/file/VDBDiskEngineDirectory.h"

#include "platform/Strings.h"

#include <cstdint>
#include <vector>

namespace qzr {

class TVDBDiskPageManager;

// The entries, in the order the tables were made. Raises code, with the reason the stored list could not be
// read, naming the table list's page and the metadata pages of the tables that cannot be named, or whose
// own files cannot be told apart.
std::vector<TVDBTableListItem> RebuildTableListFromPages(TVDBDiskPageManager& pages, int32_t tableListPage,
                                                         int32_t code, const UnicodeString& reason);

} // namespace qzr
