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
#include "platform/CodePages.h"
#include "platform/Format.h"
#include "platform/Strings.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <span>
#include <string_view>

namespace qzr {

namespace {

// A page of an internal file as its header tells it; a page header is never enciphered.
struct TChainPage {
  int32_t Next = -1;
  bool Free = false; // the space map calls the page free (or cannot say)
};

using TPagesOfType = std::map<int32_t, TChainPage>;

struct TPagesFound {
  std::map<uint16_t, TPagesOfType> Files;                  // the pages of each type of internal file
  std::map<int32_t, std::vector<int32_t>> RecordPagesOf;   // the record pages of each owner table
};

// The pages of each type of internal file, and the record pages, by their headers. A page's own header
// decides: a page moved onto one the space map calls free is still the page it was, and a freed page says
// so by its stamp. What the map says is kept, so that a page in use wins over a free one that looks alike.
TPagesFound FindPages(TVDBDiskPageManager& pages) {
  const int32_t total = std::min(pages.GetDatabaseHeader().TotalPages, pages.PagesInStoreNow());
  TVDBDatabaseFreeSpaceManager* space = pages.FreeSpaceManager();
  TPagesFound found;
  for (int32_t p = 0; p < total; ++p) {
    if (space && space->IsMapPage(p)) continue;
    bool free = false;
    try {
      free = space && !space->IsPageUsed(p);
    } catch (const std::exception&) {
      // A space map that cannot be read says nothing for or against the page.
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
    const uint16_t type = GetU16(b, PH_TYPE);
    switch (type) {
    case ptActiveSessionList:
    case ptTableList:
    case ptTableLocks:
    case ptTableMetaData:
    case ptTableMostUpdated: found.Files[type][p] = TChainPage{GetI32(b, PH_NEXT_PAGE), free}; break;
    case ptTableRecord:
      if (!free) found.RecordPagesOf[GetI32(b, PH_OWNER)].push_back(p);
      break;
    default: break;
    }
  }
  return found;
}

// The first page of every chain of the type: a page no other page of the type links to. Chains that start
// on a page in use come first, then those that start on a free page (one moved there, or left behind).
std::vector<int32_t> ChainStarts(const TPagesOfType& pages) {
  std::set<int32_t> linked;
  for (const auto& [no, page] : pages)
    if (page.Next >= 0 && pages.count(page.Next)) linked.insert(page.Next);
  std::vector<int32_t> starts;
  for (const bool free : {false, true})
    for (const auto& [no, page] : pages)
      if (!linked.count(no) && page.Free == free) starts.push_back(no);
  return starts;
}

bool StartsOnFreePage(const TPagesOfType& pages, int32_t start) {
  const auto at = pages.find(start);
  return at != pages.end() && at->second.Free;
}

bool SameName(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 'a' + 'A') : a[i];
    const char y = b[i] >= 'a' && b[i] <= 'z' ? char(b[i] - 'a' + 'A') : b[i];
    if (x != y) return false;
  }
  return true;
}

// The table of a knowledge base that fields of these names make, told by the fields the viewer reads of
// it; null for any other table, and for one that would pass for more than one of them.
const char* KnowledgeBaseTable(const TVDBFieldDefs& fields) {
  auto has = [&](std::initializer_list<const char16_t*> names) {
    return std::all_of(names.begin(), names.end(), [&](const char16_t* n) { return fields.FindField(n) != nullptr; });
  };
  const bool node = has({u"ID", u"ParentID", u"Idx", u"TYP", u"NAME", u"TXT"});
  const bool attach = has({u"ID", u"NAME", u"NOTE", u"TYP", u"FILE"});
  const bool info = has({u"NAME", u"VALUE"}) && !has({u"ID"});
  if (int(node) + int(attach) + int(info) != 1) return nullptr;
  return node ? "NODE" : attach ? "ATTACH" : "INFO";
}

// The definitions a table's metadata file holds, as the table's open reads them; raises where they cannot be read.
void LoadDefinitions(TVDBDiskPageManager& pages, int32_t start, TVDBFieldDefs& fields, TVDBIndexDefs& indexes,
                     TVDBConstraintDefs& constraints) {
  TVDBInternalDBTransactedAccessFile file(pages, ptTableMetaData);
  file.Open(start);
  std::vector<uint8_t> content;
  file.ReadContent(VDB_INTERNAL_SESSION, false, content);
  TMemoryStream stream;
  if (!content.empty()) stream.Write(content.data(), int64_t(content.size()));
  stream.SetPosition(0);
  fields.LoadFromStream(stream);
  indexes.LoadFromStream(stream);
  constraints.LoadFromStream(stream);
}

struct TFoundMetadata {
  int32_t Start = -1;
  int32_t TableID = -1;
  int32_t FieldCount = 0;
  AnsiString Name;               // empty when the table does not name itself
  const char* Known = nullptr;   // the table of a knowledge base its fields make, if any
};

// What a metadata file tells of its table: the name its constraints carry (all the same, or none), and the
// identifier given just before its fields' (a table is numbered first, then its fields, as it is made).
bool ReadMetadata(TVDBDiskPageManager& pages, int32_t start, TFoundMetadata& found) {
  try {
    TVDBFieldDefs fields;
    TVDBIndexDefs indexes;
    TVDBConstraintDefs constraints;
    LoadDefinitions(pages, start, fields, indexes, constraints);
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
    found.Known = KnowledgeBaseTable(fields);
    return found.FieldCount > 0 && found.TableID > 0;
  } catch (const std::exception&) {
    return false;
  }
}

// What a most-updated file holds of its table, read without the table's definitions: the field count it
// was written for, and the rows it counts (its last four bytes); both -1 when its content is not one.
struct TMostUpdated {
  int32_t Fields = -1;
  int64_t Rows = -1;
};
TMostUpdated ReadMostUpdated(TVDBDiskPageManager& pages, int32_t start) {
  try {
    TVDBInternalDBTransactedAccessFile file(pages, ptTableMostUpdated);
    file.Open(start);
    std::vector<uint8_t> content;
    file.ReadContent(VDB_INTERNAL_SESSION, false, content);
    if (content.size() < 12) return {};
    const std::span<const uint8_t> b(content);
    const int32_t n = GetI32(b, 0);
    if (n <= 0 || size_t(n) > (content.size() - 12) / 8 || content.size() != 12 + size_t(n) * 8) return {};
    return {n, int64_t(GetU32(b, content.size() - 4))};
  } catch (const std::exception&) {
    return {};
  }
}

int32_t MostUpdatedFieldCount(TVDBDiskPageManager& pages, int32_t start) { return ReadMostUpdated(pages, start).Fields; }

// The name of the entry numbered id, other than the one at skip; empty when there is none.
UnicodeString OtherEntryNumbered(const std::vector<TVDBTableListItem>& entries, size_t skip, int32_t id) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (i != skip && entries[i].TableID == id) return AnsiToUnicode(entries[i].GetName());
  return {};
}

bool OtherEntryNamed(const std::vector<TVDBTableListItem>& entries, size_t skip, const AnsiString& name) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (i != skip && SameName(entries[i].GetName(), name)) return true;
  return false;
}

// The name a change of a table's definition gives the new table while it is made and filled (NEW_) or the old
// data once the table's name has passed on (OLD_): the prefix, the table's name and a GUID in braces.
constexpr size_t kGuidLength = 38;

bool IsGuid(std::string_view text) {
  if (text.size() != kGuidLength || text.front() != '{' || text.back() != '}') return false;
  for (size_t k = 1; k + 1 < text.size(); ++k) {
    const char c = text[k];
    const bool dash = k == 9 || k == 14 || k == 19 || k == 24;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The table whose change of definition named a table so, and whether the name is the old data's; nothing
// when it is no such name.
bool RestructureName(const AnsiString& name, AnsiString& table, bool& old) {
  const std::string_view n(name);
  if (n.size() < 4 + 1 + 1 + kGuidLength) return false;
  old = SameName(AnsiString(n.substr(0, 4)), "OLD_");
  if (!old && !SameName(AnsiString(n.substr(0, 4)), "NEW_")) return false;
  if (n[n.size() - kGuidLength - 1] != '_' || !IsGuid(n.substr(n.size() - kGuidLength))) return false;
  table = AnsiString(n.substr(4, n.size() - 4 - 1 - kGuidLength));
  return true;
}

enum class TOwnership { Own, FormerName, Foreign };

// Whether definitions read from an entry's metadata file are that table's own: named as the entry is, or,
// not naming themselves, numbered as the entry is or as no other entry is. Definitions that name the table
// by a name it went by before (the name a change of its definition gave it for the while, or its name
// before a rename, which files written before a rename took the new name into the definitions hold) are
// its own too where no other table of the list goes by that name: they were made with this table, as its
// number or that name says.
TOwnership Ownership(const std::vector<TVDBTableListItem>& entries, size_t i, const TFoundMetadata& t) {
  if (t.Name.empty())
    return t.TableID == entries[i].TableID || OtherEntryNumbered(entries, i, t.TableID).empty() ? TOwnership::Own
                                                                                              : TOwnership::Foreign;
  if (SameName(t.Name, entries[i].GetName())) return TOwnership::Own;
  AnsiString table;
  bool old = false;
  const bool restructure = RestructureName(t.Name, table, old) && SameName(table, entries[i].GetName());
  return (restructure || t.TableID == entries[i].TableID) && !OtherEntryNamed(entries, i, t.Name)
             ? TOwnership::FormerName
             : TOwnership::Foreign;
}

bool OwnMetadata(const std::vector<TVDBTableListItem>& entries, size_t i, const TFoundMetadata& t) {
  return Ownership(entries, i, t) != TOwnership::Foreign;
}

// Gives each table a name: its own where its constraints carry one that no other table carries; else the
// knowledge-base table its fields make, where no other table is that one; else RECOVERED_n.
void NameTables(std::vector<TFoundMetadata>& tables, std::vector<UnicodeString>& notes) {
  std::map<AnsiString, int> own, known;
  for (const TFoundMetadata& t : tables) {
    if (!t.Name.empty()) {
      AnsiString upper = t.Name;
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      ++own[upper];
    }
  }
  auto taken = [&](const AnsiString& name) {
    return std::any_of(tables.begin(), tables.end(), [&](const TFoundMetadata& t) { return SameName(t.Name, name); });
  };
  for (TFoundMetadata& t : tables) {
    AnsiString upper = t.Name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (!t.Name.empty() && own[upper] > 1) t.Name.clear(); // two tables of one name: neither is sure
  }
  for (const TFoundMetadata& t : tables)
    if (t.Name.empty() && t.Known) ++known[t.Known];
  for (TFoundMetadata& t : tables) {
    if (!t.Name.empty() || !t.Known || known[t.Known] != 1 || taken(t.Known)) continue;
    t.Name = t.Known;
    notes.push_back(Format(u"Table %s (metadata page %d) does not name itself; it was told by its fields.",
                           {AnsiToUnicode(t.Name), t.Start}));
  }
  int32_t n = 0;
  for (TFoundMetadata& t : tables) {
    if (!t.Name.empty()) continue;
    AnsiString name;
    do name = "RECOVERED_" + std::to_string(++n);
    while (taken(name));
    t.Name = name;
    notes.push_back(Format(u"A table that does not name itself (metadata page %d) is kept as %s.",
                           {t.Start, AnsiToUnicode(t.Name)}));
  }
}

} // namespace

int64_t HeaderRowCount(TVDBDiskPageManager& pages, int32_t mostUpdatedStart) {
  return mostUpdatedStart < 0 ? -1 : ReadMostUpdated(pages, mostUpdatedStart).Rows;
}

int32_t FindInternalFileByType(TVDBDiskPageManager& pages, uint16_t pageType) {
  const TPagesFound found = FindPages(pages);
  const auto of = found.Files.find(pageType);
  if (of == found.Files.end()) return -1;
  // One chain on pages in use is the file; only where there is none can one on free pages be.
  std::vector<int32_t> starts = ChainStarts(of->second), inUse;
  for (int32_t s : starts)
    if (!StartsOnFreePage(of->second, s)) inUse.push_back(s);
  if (!inUse.empty()) starts = inUse;
  return starts.size() == 1 ? starts[0] : -1;
}

TVDBRebuiltTableList RebuildTableListFromPages(TVDBDiskPageManager& pages, int32_t tableListPage, int32_t code,
                                               const UnicodeString& reason) {
  TPagesFound found = FindPages(pages);
  TVDBRebuiltTableList result;
  std::vector<TFoundMetadata> tables;
  const TPagesOfType& metadata = found.Files[ptTableMetaData];
  for (int32_t start : ChainStarts(metadata)) {
    TFoundMetadata t;
    if (ReadMetadata(pages, start, t)) {
      // Definitions on a free page stand in only for a table whose own were not found on pages in use.
      if (StartsOnFreePage(metadata, start) &&
          std::any_of(tables.begin(), tables.end(), [&](const TFoundMetadata& o) { return o.TableID == t.TableID; }))
        continue;
      tables.push_back(t);
    } else
      result.Notes.push_back(Format(u"The definitions of a table (metadata page %d) cannot be read; its rows are lost.", {start}));
  }
  if (tables.empty())
    throw EVDBException::CreateNativeFmt(
        code, u"The table list (page %d) cannot be read: %s. It cannot be rebuilt from the tables' own pages: no table definition was found",
        {tableListPage, reason});
  // In the order the tables were made, which is the order of their identifiers.
  std::sort(tables.begin(), tables.end(), [](const TFoundMetadata& a, const TFoundMetadata& b) {
    return a.TableID != b.TableID ? a.TableID < b.TableID : a.Start < b.Start;
  });
  NameTables(tables, result.Notes);

  std::map<int32_t, int32_t> counters; // most-updated start -> its field count
  // Counters and locks carry no rows: those on pages in use are taken, and a table without them gets new ones.
  const TPagesOfType& counterPages = found.Files[ptTableMostUpdated];
  for (int32_t start : ChainStarts(counterPages))
    if (!StartsOnFreePage(counterPages, start)) counters[start] = MostUpdatedFieldCount(pages, start);
  std::vector<int32_t> lockStarts;
  const TPagesOfType& lockPages = found.Files[ptTableLocks];
  for (int32_t start : ChainStarts(lockPages))
    if (!StartsOnFreePage(lockPages, start)) lockStarts.push_back(start);

  // A table's files are made together, the locks file first, then the metadata, then the most-updated file:
  // each table takes the nearest counters after its metadata that were written for its fields, and the
  // nearest locks file before. A table left without either gets a new one in the repaired file.
  std::vector<const TFoundMetadata*> byPage;
  for (const TFoundMetadata& t : tables) byPage.push_back(&t);
  std::sort(byPage.begin(), byPage.end(), [](const TFoundMetadata* a, const TFoundMetadata* b) { return a->Start < b->Start; });
  std::set<int32_t> taken;
  std::map<const TFoundMetadata*, std::pair<int32_t, int32_t>> files;
  for (const TFoundMetadata* t : byPage) {
    int32_t chosen = -1;
    for (auto it = counters.upper_bound(t->Start); it != counters.end() && chosen < 0; ++it)
      if (it->second == t->FieldCount && !taken.count(it->first)) chosen = it->first;
    for (auto it = counters.begin(); it != counters.end() && chosen < 0; ++it)
      if (it->second == t->FieldCount && !taken.count(it->first)) chosen = it->first;
    if (chosen >= 0) taken.insert(chosen);
    int32_t lockStart = -1;
    for (int32_t l : lockStarts)
      if (l < t->Start && !taken.count(l)) lockStart = l;
    if (lockStart >= 0) taken.insert(lockStart);
    files[t] = {chosen, lockStart};
  }
  for (const TFoundMetadata& t : tables) {
    TVDBTableListItem e;
    e.SetName(t.Name);
    e.TableID = t.TableID;
    e.MetadataStartPage = t.Start;
    e.MostUpdatedStartPage = files[&t].first;
    e.LocksStartPage = files[&t].second;
    result.Entries.push_back(e);
  }
  // Rows no definition found describes: the user hears that they were in the file, and where.
  for (const auto& ownerPages : found.RecordPagesOf) {
    const auto owner = ownerPages.first;
    const auto& list = ownerPages.second;
    if (std::any_of(tables.begin(), tables.end(), [&](const TFoundMetadata& t) { return t.TableID == owner; })) continue;
    std::u16string at;
    for (int32_t p : list) at += (at.empty() ? u"" : u", ") + IntToStr(p);
    result.Notes.push_back(Format(u"The record pages of a table numbered %d whose definitions were not found (pages %s) "
                                  u"are not in the repaired file; their rows are lost.",
                                  {owner, at}));
  }
  return result;
}

UnicodeString ForeignMetadataOwner(TVDBDiskPageManager& pages, const std::vector<TVDBTableListItem>& entries, size_t i) {
  TFoundMetadata t;
  if (!ReadMetadata(pages, entries[i].MetadataStartPage, t) || OwnMetadata(entries, i, t)) return {};
  if (!t.Name.empty()) return AnsiToUnicode(t.Name);
  const UnicodeString other = OtherEntryNumbered(entries, i, t.TableID);
  return other.empty() ? UnicodeString(u"another table") : other;
}

UnicodeString FormerNameInMetadata(TVDBDiskPageManager& pages, const std::vector<TVDBTableListItem>& entries, size_t i) {
  TFoundMetadata t;
  if (!ReadMetadata(pages, entries[i].MetadataStartPage, t) || Ownership(entries, i, t) != TOwnership::FormerName)
    return {};
  return AnsiToUnicode(t.Name);
}

std::vector<UnicodeString> RelocateMovedMetadata(TVDBDiskPageManager& pages, std::vector<TVDBTableListItem>& entries) {
  // An entry is sound when its metadata reads there and is its own table's.
  std::vector<bool> sound(entries.size()), foreign(entries.size());
  std::set<int32_t> claimed;
  std::vector<UnicodeString> formerNames;
  for (size_t i = 0; i < entries.size(); ++i) {
    TFoundMetadata t;
    if (!ReadMetadata(pages, entries[i].MetadataStartPage, t)) continue;
    const TOwnership ownership = Ownership(entries, i, t);
    sound[i] = ownership != TOwnership::Foreign;
    foreign[i] = !sound[i];
    if (sound[i]) claimed.insert(t.Start);
    if (ownership == TOwnership::FormerName)
      formerNames.push_back(Format(u"The definitions of table %s (page %d) name it %s, a name it went by before; "
                                   u"they were read as its own, and the repaired table names itself.",
                                   {AnsiToUnicode(entries[i].GetName()), t.Start, AnsiToUnicode(t.Name)}));
  }
  if (std::all_of(sound.begin(), sound.end(), [](bool s) { return s; })) return formerNames;

  std::vector<TFoundMetadata> candidates;
  for (int32_t start : ChainStarts(FindPages(pages).Files[ptTableMetaData])) {
    TFoundMetadata t;
    if (!claimed.count(start) && ReadMetadata(pages, start, t)) candidates.push_back(t);
  }
  std::vector<UnicodeString> notes;
  std::set<int32_t> moved;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (sound[i]) continue;
    TVDBTableListItem& e = entries[i];
    // By name first, then by number: a table that names itself names itself in one file only.
    // Candidates on pages in use come first: the first that fits is taken.
    const TFoundMetadata* found = nullptr;
    for (const TFoundMetadata& t : candidates)
      if (!found && !moved.count(t.Start) && SameName(t.Name, e.GetName())) found = &t;
    if (!found)
      for (const TFoundMetadata& t : candidates)
        if (!found && !moved.count(t.Start) && t.Name.empty() && t.TableID == e.TableID) found = &t;
    if (!found && foreign[i]) {
      // Another table's definitions would read this table's records as that table's rows: made-up values
      // under the wrong columns. The table keeps none; what it held is told, as far as its own pages say.
      const UnicodeString owner = ForeignMetadataOwner(pages, entries, i);
      notes.push_back(Format(u"The definitions at page %d are not table %s's own but %s's, and its own were not found: "
                             u"none of its rows can be read.",
                             {e.MetadataStartPage, AnsiToUnicode(e.GetName()), owner}));
      const std::vector<int32_t> recordPages = FindPages(pages).RecordPagesOf[e.TableID];
      const int64_t rows = HeaderRowCount(pages, e.MostUpdatedStartPage);
      if (rows >= 0)
        notes.push_back(Format(u"Table %s: %d rows were left unread on its %d record pages.",
                               {AnsiToUnicode(e.GetName()), rows, int64_t(recordPages.size())}));
      else if (!recordPages.empty())
        notes.push_back(Format(u"Table %s: its %d record pages were left unread.",
                               {AnsiToUnicode(e.GetName()), int64_t(recordPages.size())}));
      e.MetadataStartPage = -1;
      continue;
    }
    if (!found || found->Start == e.MetadataStartPage) continue;
    moved.insert(found->Start);
    notes.push_back(Format(u"The metadata of table %s was not at page %d; it was found at page %d.",
                           {AnsiToUnicode(e.GetName()), e.MetadataStartPage, found->Start}));
    e.MetadataStartPage = found->Start;
  }
  notes.insert(notes.begin(), formerNames.begin(), formerNames.end());
  return notes;
}

UnicodeString RestructuredTableOf(const std::vector<TVDBTableListItem>& entries, size_t i, bool& missing) {
  AnsiString table;
  bool old = false;
  if (!RestructureName(entries[i].GetName(), table, old)) return {};
  missing = std::none_of(entries.begin(), entries.end(), [&](const TVDBTableListItem& e) { return SameName(e.GetName(), table); });
  return AnsiToUnicode(table);
}

std::vector<UnicodeString> RestoreCutRestructures(std::vector<TVDBTableListItem>& entries, bool cutShort) {
  std::vector<UnicodeString> notes;
  auto tableNamed = [&](const AnsiString& name) {
    for (const TVDBTableListItem& e : entries) {
      AnsiString table;
      bool old = false;
      if (SameName(e.GetName(), name) && !RestructureName(e.GetName(), table, old)) return true;
    }
    return false;
  };
  // The old data first: where the table's name had passed on to nothing yet, they take it back, and the new
  // table made beside them is then a leftover as well.
  for (const bool oldData : {true, false}) {
    for (size_t i = 0; i < entries.size();) {
      AnsiString table;
      bool old = false;
      const AnsiString name = entries[i].GetName();
      if (!RestructureName(name, table, old) || old != oldData) {
        ++i;
        continue;
      }
      if (tableNamed(table)) {
        // Beside a file that says it is sound, the table stands, and what the change left beside it (a drop
        // that failed and said so) is copied as it is.
        if (!cutShort) {
          ++i;
          continue;
        }
        notes.push_back(Format(u"Table %s was left over from a change of table %s's definition that was cut short: "
                               u"table %s keeps its rows, and the table left over was not copied.",
                               {AnsiToUnicode(name), AnsiToUnicode(table), AnsiToUnicode(table)}));
        entries.erase(entries.begin() + std::ptrdiff_t(i));
        continue;
      }
      if (old) {
        notes.push_back(Format(u"Table %s was found under %s, the name a change of its definition that was cut short "
                               u"gave it for the while: it has its own name back with all its rows.",
                               {AnsiToUnicode(table), AnsiToUnicode(name)}));
        entries[i].SetName(table);
      }
      ++i;
    }
  }
  return notes;
}

std::vector<UnicodeString> ReadSwappedMapPagesInPlace(TVDBDiskPageManager& pages) {
  TVDBDatabaseFreeSpaceManager* space = pages.FreeSpaceManager();
  if (!space) return {};
  const int32_t total = std::min(pages.GetDatabaseHeader().TotalPages, pages.PagesInStoreNow());
  auto typeAt = [&](int32_t p) -> int32_t {
    uint8_t header[VDB_PAGE_HEADER_SIZE] = {};
    try {
      pages.ReadPagePart(header + 1, p, VDB_PAGE_HEADER_SIZE - 1, 1);
    } catch (const std::exception&) {
      return -1;
    }
    return GetU16(std::span<const uint8_t>(header, sizeof header), PH_TYPE);
  };
  auto isMapType = [](int32_t type) { return type == ptPFS || type == ptEAM; };
  std::map<uint16_t, std::vector<int32_t>> wrong, stray; // by the map type that belongs there, or is found there
  for (int32_t p = 0; p < total; ++p) {
    if (!space->IsMapPage(p)) continue;
    const uint16_t expected = p % space->PFSInterval() == 0 ? ptPFS : ptEAM;
    if (typeAt(p) != expected) wrong[expected].push_back(p);
  }
  if (wrong.empty()) return {};
  for (int32_t p = 0; p < total; ++p) {
    if (space->IsMapPage(p)) continue;
    const int32_t type = typeAt(p);
    if (isMapType(type)) stray[uint16_t(type)].push_back(p);
  }
  std::vector<UnicodeString> notes;
  for (const uint16_t type : {uint16_t(ptPFS), uint16_t(ptEAM)}) {
    if (wrong[type].size() != 1 || stray[type].size() != 1) continue;
    const int32_t place = wrong[type][0], found = stray[type][0];
    if (isMapType(typeAt(place))) continue; // two map pages in each other's places: no page of data to put back
    pages.SetReadOnly();
    pages.ReadSwappedPages(place, found);
    notes.push_back(Format(u"Page %d (%s) and page %d were found in each other's places; each was read from the other's.",
                           {place, type == ptPFS ? UnicodeString(u"free-space map") : UnicodeString(u"extent map"), found}));
  }
  return notes;
}

TVDBObjectIDInUse HighestObjectIDInUse(TVDBDiskPageManager& pages, const std::vector<TVDBTableListItem>& entries) {
  TVDBObjectIDInUse highest;
  auto take = [&](int32_t id, const AnsiString& table) {
    if (id > highest.ID) highest = {id, AnsiToUnicode(table)};
  };
  for (const TVDBTableListItem& e : entries) {
    take(e.TableID, e.GetName());
    try {
      TVDBFieldDefs fields;
      TVDBIndexDefs indexes;
      TVDBConstraintDefs constraints;
      LoadDefinitions(pages, e.MetadataStartPage, fields, indexes, constraints);
      for (const TVDBMetaObjectDefs* defs : {static_cast<const TVDBMetaObjectDefs*>(&fields),
                                             static_cast<const TVDBMetaObjectDefs*>(&indexes),
                                             static_cast<const TVDBMetaObjectDefs*>(&constraints)})
        for (int32_t i = 0; i < defs->GetCount(); ++i) take(defs->GetDef(i).ObjectID, e.GetName());
    } catch (const std::exception&) {
      // Definitions that cannot be read name no identifier; the table's own is taken above.
    }
  }
  return highest;
}

} // namespace qzr
