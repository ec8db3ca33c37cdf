#include "engine/storage/engine/VDBDiskEngineTableListRebuild.h"

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/file/VDBDiskEngineFiles.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBDiskEngineSpace.h"
#include "engine/storage/file/VDBPage.h"
#include "platform/ByteIO.h"
#include "platform/Classes.h"
#include "platform/Strings.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>

namespace qzr {

namespace {

// A page of an internal file as its header tells it; a page header is never enciphered.
struct TChainPage {
  int32_t Next = -1;
};

// The first page of every chain of the type whose pages are in use: a page no other page of the type links
// to. A freed page (its stamp says so) or one the space map calls free belongs to no file.
std::vector<int32_t> ChainStarts(const std::map<int32_t, TChainPage>& pages) {
  std::set<int32_t> linked;
  for (const auto& [no, page] : pages)
    if (page.Next >= 0 && pages.count(page.Next)) linked.insert(page.Next);
  std::vector<int32_t> starts;
  for (const auto& [no, page] : pages)
    if (!linked.count(no)) starts.push_back(no);
  return starts;
}

struct TFoundMetadata {
  int32_t Start = -1;
  int32_t TableID = -1;
  int32_t FieldCount = 0;
  AnsiString Name; // empty when the table does not name itself
};

// What a metadata file tells of its table: the name its constraints carry (all the same, or none), and the
// identifier given just before its fields' (a table is numbered first, then its fields, as it is made).
bool ReadMetadata(TVDBDiskPageManager& pages, int32_t start, TFoundMetadata& found) {
  try {
    TVDBInternalDBTransactedAccessFile file(pages, ptTableMetaData);
    file.Open(start);
    std::vector<uint8_t> content;
    file.ReadContent(VDB_INTERNAL_SESSION, false, content);
    TMemoryStream stream;
    if (!content.empty()) stream.Write(content.data(), int64_t(content.size()));
    stream.SetPosition(0);
    TVDBFieldDefs fields;
    fields.LoadFromStream(stream);
    TVDBIndexDefs indexes;
    indexes.LoadFromStream(stream);
    TVDBConstraintDefs constraints;
    constraints.LoadFromStream(stream);
    found.Start = start;
    found.FieldCount = fields.GetCount();
    int32_t first = -1;
    for (int32_t i = 0; i < fields.GetCount(); ++i) {
      const int32_t id = fields.GetDef(i).ObjectID;
      if (id > 0 && (first < 0 || id < first)) first = id;
    }
    found.TableID = first > 0 ? first - 1 : -1;
    std::set<AnsiString> names;
    for (int32_t i = 0; i < constraints.GetCount(); ++i)
      if (!constraints.GetDef(i).Pairs[1].Name.empty()) names.insert(constraints.GetDef(i).Pairs[1].Name);
    if (names.size() == 1) found.Name = *names.begin();
    return found.FieldCount > 0 && found.TableID > 0;
  } catch (const std::exception&) {
    return false;
  }
}

// The field count a most-updated file was written for; -1 when its content is not one.
int32_t MostUpdatedFieldCount(TVDBDiskPageManager& pages, int32_t start) {
  try {
    TVDBInternalDBTransactedAccessFile file(pages, ptTableMostUpdated);
    file.Open(start);
    std::vector<uint8_t> content;
    file.ReadContent(VDB_INTERNAL_SESSION, false, content);
    if (content.size() < 12) return -1;
    const int32_t n = GetI32(std::span<const uint8_t>(content), 0);
    if (n <= 0 || size_t(n) > (content.size() - 12) / 8 || content.size() != 12 + size_t(n) * 8) return -1;
    return n;
  } catch (const std::exception&) {
    return -1;
  }
}

std::string PageList(const std::vector<int32_t>& pages) {
  std::string text;
  for (int32_t p : pages) text += (text.empty() ? "" : ", ") + std::to_string(p);
  return text;
}

} // namespace

std::vector<TVDBTableListItem> RebuildTableListFromPages(TVDBDiskPageManager& pages, int32_t tableListPage,
                                                         int32_t code, const UnicodeString& reason) {
  const int32_t total = std::min(pages.GetDatabaseHeader().TotalPages, pages.PagesInStoreNow());
  TVDBDatabaseFreeSpaceManager* space = pages.FreeSpaceManager();
  std::map<int32_t, TChainPage> metadata, mostUpdated, locks;
  for (int32_t p = 0; p < total; ++p) {
    if (p == tableListPage) continue;
    try {
      if (space && (space->IsMapPage(p) || !space->IsPageUsed(p))) continue;
    } catch (const std::exception&) {
      // A space map that cannot be read says nothing against the page.
    }
    uint8_t header[VDB_PAGE_HEADER_SIZE] = {};
    try {
      // As the direct files read it: the lock byte at the start is left alone.
      pages.ReadPagePart(header + 1, p, VDB_PAGE_HEADER_SIZE - 1, 1);
    } catch (const std::exception&) {
      continue;
    }
    const std::span<const uint8_t> b(header, sizeof header);
    if (GetI32(b, PH_STAMP) == VDB_INVALID_STAMP) continue;
    const TChainPage page{GetI32(b, PH_NEXT_PAGE)};
    switch (GetU16(b, PH_TYPE)) {
    case ptTableMetaData: metadata[p] = page; break;
    case ptTableMostUpdated: mostUpdated[p] = page; break;
    case ptTableLocks: locks[p] = page; break;
    default: break;
    }
  }

  std::vector<TFoundMetadata> tables;
  std::vector<int32_t> nameless;
  for (int32_t start : ChainStarts(metadata)) {
    TFoundMetadata found;
    if (!ReadMetadata(pages, start, found) || found.Name.empty())
      nameless.push_back(start);
    else
      tables.push_back(found);
  }
  std::set<AnsiString> seen;
  for (const TFoundMetadata& t : tables)
    if (!seen.insert(t.Name).second) nameless.push_back(t.Start); // two tables of one name: neither is sure
  std::map<int32_t, int32_t> counters; // most-updated start -> its field count
  for (int32_t start : ChainStarts(mostUpdated)) counters[start] = MostUpdatedFieldCount(pages, start);
  const std::vector<int32_t> lockStarts = ChainStarts(locks);

  // A table's files are made together, the locks file first, then the metadata, then the most-updated file:
  // each table takes the nearest counters after its metadata that were written for its fields, and the
  // nearest locks file before.
  std::sort(tables.begin(), tables.end(), [](const TFoundMetadata& a, const TFoundMetadata& b) { return a.Start < b.Start; });
  std::set<int32_t> taken;
  std::vector<TVDBTableListItem> entries;
  for (const TFoundMetadata& t : tables) {
    int32_t chosen = -1;
    for (auto it = counters.upper_bound(t.Start); it != counters.end() && chosen < 0; ++it)
      if (it->second == t.FieldCount && !taken.count(it->first)) chosen = it->first;
    for (auto it = counters.begin(); it != counters.end() && chosen < 0; ++it)
      if (it->second == t.FieldCount && !taken.count(it->first)) chosen = it->first;
    if (chosen < 0) {
      nameless.push_back(t.Start);
      continue;
    }
    taken.insert(chosen);
    int32_t lockStart = -1;
    for (int32_t l : lockStarts)
      if (l < t.Start && !taken.count(l)) lockStart = l;
    if (lockStart >= 0) taken.insert(lockStart);
    TVDBTableListItem e;
    e.SetName(t.Name);
    e.TableID = t.TableID;
    e.MetadataStartPage = t.Start;
    e.MostUpdatedStartPage = chosen;
    e.LocksStartPage = lockStart;
    entries.push_back(e);
  }
  if (!nameless.empty()) {
    std::sort(nameless.begin(), nameless.end());
    throw EVDBException::CreateNativeFmt(
        code,
        nameless.size() == 1
            ? u"The table list (page %d) cannot be read: %s. It cannot be rebuilt from the tables' own pages: "
              u"the table whose metadata starts at page %s does not name itself"
            : u"The table list (page %d) cannot be read: %s. It cannot be rebuilt from the tables' own pages: "
              u"the tables whose metadata starts at pages %s do not name themselves",
        {tableListPage, reason, Utf8ToUtf16(PageList(nameless))});
  }
  std::sort(entries.begin(), entries.end(),
            [](const TVDBTableListItem& a, const TVDBTableListItem& b) { return a.TableID < b.TableID; });
  return entries;
}

} // namespace qzr
