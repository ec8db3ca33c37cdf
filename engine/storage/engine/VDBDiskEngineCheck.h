// The consistency check of a database file: a read-only walk over everything the file's structures reach
// (free-space maps, system directory, table list, the active-sessions list, each table's internal files,
// its record-page and BLOB-page indexes, record pages, BLOB images and record indexes), set against what the
// free-space maps say is in use. It reports instead of raising: a part that cannot be read is a finding, and
// the walk goes on with the rest.
//
// Notes on the design:
//  1. Nothing is written: pages are fetched through the session's page cache and released unchanged, and
//     the caller opens the file read-only; the walk never applies or cancels a session's pages.
//  2. Every page is counted once per owner that names it, so a page named twice, a page named but free in
//     the maps and a page in use that nothing names are told apart.
//  3. The walk sees one committed state when the caller opened the file for a steady read
//     (TVDBLocalSession::SteadyRead): no commit of another process falls into it. A transaction of a
//     multi-user writer still open in another process has taken its pages in the maps already and writes
//     them at its commit: while another process has the file open multi-user, a page in use that nothing
//     names and that holds nothing yet is a note, not a leak.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qzr {

class TVDBDiskPageManager;
class TVDBLocalSession;

enum class TVDBCheckKind {
  Damaged,      // a page or structure that cannot be read as what names it
  Unreachable,  // named by a structure but marked free in the free-space maps
  Leaked,       // in use in the free-space maps, named by nothing
  ReachedTwice, // named by two owners
  Index,        // an index entry without its record, or a record missing from an index
  Blob,         // a BLOB value whose pages do not hold together, or whose stream does not unpack
  Journal,      // a journal beside the file that the open left alone (stale, foreign, or damaged)
};

struct TVDBCheckFinding {
  TVDBCheckKind Kind;
  std::string Text; // UTF-8, one line
};

// The kind's word as a report prints it: "damaged", "unreachable", "leaked", "reached-twice", "index", "blob",
// "journal".
const char* CheckKindName(TVDBCheckKind kind);

// What the walk found of one table.
struct TVDBCheckTable {
  std::string Name; // UTF-8
  int64_t Records = 0;
  int32_t Indexes = 0;
  int64_t Blobs = 0; // stored BLOB values
};

struct TVDBCheckReport {
  std::vector<TVDBCheckFinding> Findings;
  std::vector<TVDBCheckTable> Tables;
  int32_t PagesInUse = 0;
  std::vector<std::string> Notes; // what the open found and settled, which is no damage
};

// The first fault of the page chain of an internal file from its start page: a loop, a page of another type,
// a page that cannot be read; empty when every page reads as the file's. reach is asked for each page before
// it is read (false ends the walk without a fault of its own); without it, a page outside the file is the
// fault. A direct file (a locks file) is read from the file itself, past the page cache.
std::string InternalFileFault(TVDBDiskPageManager& pages, int32_t session, int32_t start, uint16_t pageType,
                              bool direct, const std::function<bool(int32_t)>& reach = {});

// Walks the database the session is connected to (a disk database, opened read-only).
TVDBCheckReport CheckDiskDatabase(TVDBLocalSession& session);

} // namespace qzr
