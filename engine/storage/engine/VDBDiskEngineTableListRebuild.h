// The system directory and the table list of a database file found again from the tables' own pages, for a
// repair that cannot read them, and a table's metadata file found again where the list no longer points.
//
// Every page carries its type in its header, which is never enciphered, and the pages of an internal file
// link to the next one: the first page of each file of a type is the one no other page of the type links to.
// A table's metadata file holds its definitions; its constraints carry the table's name, and its fields
// carry the object identifiers given right after the table's own. A table whose metadata holds no
// constraint (none was declared, and no index was added after the table was made) does not name itself:
// the tables of a knowledge base (NODE, ATTACH, INFO) are then told by their fields, and any other table is
// kept under a name of its own, RECOVERED_1, RECOVERED_2, ... in the order the tables were made.
//
// The identifiers the definitions hold also tell the highest object identifier in use, which a damaged
// counter in the file's header must never hand out again.
#pragma once

#include "engine/storage/file/VDBDiskEngineDirectory.h"

#include "platform/Strings.h"

#include <cstdint>
#include <vector>

namespace qzr {

class TVDBDiskPageManager;

struct TVDBRebuiltTableList {
  std::vector<TVDBTableListItem> Entries; // in the order the tables were made
  std::vector<UnicodeString> Notes;       // a line for each table that did not name itself
};

// The table list found again. Raises code, with the reason the stored list could not be read, naming the
// table list's page (-1: the directory could not say where it is) when no table is found at all.
TVDBRebuiltTableList RebuildTableListFromPages(TVDBDiskPageManager& pages, int32_t tableListPage, int32_t code,
                                               const UnicodeString& reason);

// The first page of the one internal file of the type (ptTableList, ptActiveSessionList) in the file; -1
// when there is none, or more than one and so none that is sure.
int32_t FindInternalFileByType(TVDBDiskPageManager& pages, uint16_t pageType);

// Points each entry whose metadata file cannot be read there, or holds another table's definitions, at the
// metadata file that its table's name or identifier finds; answers a line for each entry it moved. An
// entry whose metadata cannot be read and is found nowhere else stays as it is; one whose metadata is
// another table's and whose own is found nowhere is left without any (metadata page -1), so that none of
// its records is read through another table's fields, with lines that say so and what the table held.
std::vector<UnicodeString> RelocateMovedMetadata(TVDBDiskPageManager& pages, std::vector<TVDBTableListItem>& entries);

// The name by which entry i's metadata file names its table where the definitions are the table's own under
// a name it went by before (see RelocateMovedMetadata); empty otherwise.
UnicodeString FormerNameInMetadata(TVDBDiskPageManager& pages, const std::vector<TVDBTableListItem>& entries, size_t i);

// A change of a table's definition makes the new table under NEW_<table>_{GUID}, then gives the old data the
// name OLD_<table>_{GUID} and the new table the table's name, each step its own apply. Where such a change
// was cut short and no journal undid it, the entries it left are mended for the repaired copy: where no
// table goes by the table's name, the old data, whole under OLD_, take it back; and where the header says
// that the change was cut short (cutShort), the tables it left beside the table under its own name are not
// copied (a new table half filled, or old data the table holds anew). Answers a line for each entry mended.
std::vector<UnicodeString> RestoreCutRestructures(std::vector<TVDBTableListItem>& entries, bool cutShort);
// The table whose change of definition names entry i so (NEW_<table>_{GUID} or OLD_<table>_{GUID}), and
// whether no entry goes by that table's name; empty when entry i goes by no such name.
UnicodeString RestructuredTableOf(const std::vector<TVDBTableListItem>& entries, size_t i, bool& missing);

// The highest object identifier the tables of the list use (their own, and their fields', indexes' and
// constraints' as their metadata files hold them), with the table that uses it; 0 when there is none.
// Definitions that cannot be read are passed over.
// The rows a table's most-updated file counts, read without the table's definitions; -1 when the file
// cannot be read or is not one.
int64_t HeaderRowCount(TVDBDiskPageManager& pages, int32_t mostUpdatedStart);

// The table whose definitions entry i's metadata file holds when they are not entry i's own; empty when
// they are its own or cannot be read.
UnicodeString ForeignMetadataOwner(TVDBDiskPageManager& pages, const std::vector<TVDBTableListItem>& entries, size_t i);

struct TVDBObjectIDInUse {
  int32_t ID = 0;
  UnicodeString Table;
};
TVDBObjectIDInUse HighestObjectIDInUse(TVDBDiskPageManager& pages, const std::vector<TVDBTableListItem>& entries);

// A space-map page swapped with a page of data: the map page's place holds a page that is no map page, and
// one other place, where no map page belongs, holds the only page of that map type out of place. The page
// manager then reads each from the other's place (the file is made read-only first); answers a line for each
// pair put back. Nothing is done where the pages found do not pair up so.
std::vector<UnicodeString> ReadSwappedMapPagesInPlace(TVDBDiskPageManager& pages);

} // namespace qzr
