#include "engine/storage/engine/VDBDiskEngineCheck.h"

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBBTree.h"
#include "engine/storage/data/VDBBTreeLeafWalker.h"
#include "engine/storage/data/VDBBTreeRecordIndex.h"
#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/data/VDBDiskEngineBlobs.h"
#include "engine/storage/data/VDBDiskEngineRecords.h"
#include "engine/storage/data/VDBKeyCompareScope.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/engine/VDBDiskEngineTable.h"
#include "engine/storage/engine/VDBDiskEngineTableListRebuild.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBDiskEngineCopiedPages.h"
#include "engine/storage/file/VDBDiskEngineDirectory.h"
#include "engine/storage/file/VDBDiskEngineFile.h"
#include "engine/storage/file/VDBDiskEngineFiles.h"
#include "engine/storage/file/VDBDiskEngineLocks.h"
#include "engine/storage/file/VDBDiskEngineSessions.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBDiskEngineSpace.h"
#include "engine/storage/stream/VDBCompression.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/ByteIO.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>
#include <utility>

namespace qzr {

namespace {

// Reads the value out of its image as a cursor does, every block unpacked and checked, and drops it.
void UnpackBlob(const TVDBFieldDef& field, const TVDBBlobCacheItem& item) {
  const uint8_t* data = item.Image.Data();
  const int64_t size = data ? item.ImageSize() : 0;
  TVDBMemoryStream image(std::vector<uint8_t>(data, data + size));
  TVDBBlobDescriptor descriptor;
  descriptor.BlockSize = uint32_t(std::max(field.BlobBlockSize, 1));
  descriptor.BlockCount = item.BlockCount;
  descriptor.UncompressedSize = item.UncompressedSize;
  descriptor.CompressionAlgorithm = field.CompressionAlgorithm;
  descriptor.CompressionMode = field.CompressionMode;
  TVDBCompressedBLOBStream value(image, false, false, descriptor);
  std::vector<uint8_t> chunk(64 * 1024);
  int64_t total = 0;
  for (int64_t n; (n = value.Read(chunk.data(), int64_t(chunk.size()))) > 0;) total += n;
  if (total != item.UncompressedSize)
    throw std::runtime_error("the value unpacks to " + std::to_string(total) + " bytes of " +
                             std::to_string(item.UncompressedSize));
}

} // namespace

const char* CheckKindName(TVDBCheckKind kind) {
  switch (kind) {
  case TVDBCheckKind::Damaged: return "damaged";
  case TVDBCheckKind::Unreachable: return "unreachable";
  case TVDBCheckKind::Leaked: return "leaked";
  case TVDBCheckKind::ReachedTwice: return "reached-twice";
  case TVDBCheckKind::Journal: return "journal";
  case TVDBCheckKind::Index: return "index";
  case TVDBCheckKind::Blob: return "blob";
  }
  return "damaged";
}

std::string InternalFileFault(TVDBDiskPageManager& pages, int32_t session, int32_t start, uint16_t pageType,
                              bool direct, const std::function<bool(int32_t)>& reach) {
  if (start == -1) return {};
  const int32_t total = pages.GetDatabaseHeader().TotalPages;
  int32_t n = start;
  for (int32_t steps = 0; n != -1; ++steps) {
    if (steps > total) return "its page chain loops";
    if (reach && !reach(n)) return {};
    if (!reach && (n < 0 || n >= total)) return "page " + std::to_string(n) + " lies outside the file";
    try {
      uint16_t type;
      int32_t next;
      if (direct) {
        // A direct file's pages are read straight from the file, as the engine reads them.
        uint8_t header[VDB_PAGE_HEADER_SIZE] = {};
        pages.ReadPagePart(header + 1, n, VDB_PAGE_HEADER_SIZE - 1, 1);
        std::span<const uint8_t> b(header, sizeof header);
        type = GetU16(b, PH_TYPE);
        next = GetI32(b, PH_NEXT_PAGE);
      } else {
        TVDBPageRef page(pages, pages.GetPage(session, n, false, VDB_ANY_PAGE_TYPE));
        type = page->GetPageType();
        next = page->GetNextPage();
      }
      if (type != pageType)
        return "page " + std::to_string(n) + " is a " + Utf16ToUtf8(PageTypeName(type)) + ", not a " +
               Utf16ToUtf8(PageTypeName(pageType));
      n = next;
    } catch (const std::exception& e) {
      return "page " + std::to_string(n) + " cannot be read: " + std::string(e.what());
    }
  }
  return {};
}

namespace {

std::string ErrorText(const std::exception& e) { return e.what(); }

std::string RecordText(const TVDBRecordID& id) {
  return "(" + std::to_string(id.PageNo) + "," + std::to_string(id.SlotNo) + ")";
}

class TChecker {
public:
  TChecker(TVDBLocalSession& session, TVDBDiskDatabaseData& data)
      : FData(data), FPages(*data.DiskPageManager()), FSession(session.SessionID), FLocal(session) {
    FTotal = FPages.GetDatabaseHeader().TotalPages;
  }

  TVDBCheckReport Run() {
    Header();
    if (TVDBDatabaseFreeSpaceManager* space = FPages.FreeSpaceManager())
      for (int32_t p = 0; p < FTotal; ++p)
        if (space->IsMapPage(p)) Reach(p, "free-space map");
    // A file not yet laid out has no directory to walk: it is the empty database.
    if (TVDBSystemDirectory* dir = FData.SystemDirectory()) {
      Chain(VDB_SYSTEM_DIRECTORY_PAGE, ptFileSystemDirectory, "system directory", false);
      Chain(dir->GetEntry(vdbokTableList), ptTableList, "table list", false);
      Chain(dir->GetEntry(vdbokActiveSessions), ptActiveSessionList, "active-sessions list", true);
      if (FData.ActiveSessions()) FSlots = FData.ActiveSessions()->SlotCount();
      DirectFileSize(dir->GetEntry(vdbokActiveSessions), ptActiveSessionList, "the active-sessions list", -1);
    }
    if (TVDBTableListFile* list = FData.TableList()) {
      ObjectCounter(*list);
      const std::vector<TVDBTableListItem>& entries = list->Entries();
      for (size_t i = 0; i < entries.size(); ++i) Table(entries, i);
      for (size_t i = 0; i < entries.size(); ++i) LeftOver(entries, i);
    }
    Maps();
    for (const std::vector<int32_t>& group : FindCopiedPages(FPages)) {
      std::string pages;
      for (int32_t p : group) pages += (pages.empty() ? "" : " and ") + std::to_string(p);
      // Equal stamps alone prove no copy: processes of an earlier engine could draw the same ones, and
      // equal values then fill pages of the same bytes. Small-BLOB pages that each hold just what their
      // index counts for them stand where they belong whatever their bytes.
      if (std::all_of(group.begin(), group.end(), [&](int32_t p) { return FSoundSmallBlobPages.count(p) > 0; })) {
        FReport.Notes.push_back("pages " + pages + " hold the same bytes, each the small-BLOB page its index counts");
        continue;
      }
      Add(TVDBCheckKind::Damaged, "pages " + pages + " hold the same bytes: one was copied over the other");
    }
    return std::move(FReport);
  }

private:
  void Add(TVDBCheckKind kind, std::string text) { FReport.Findings.push_back({kind, std::move(text)}); }

  // What the database header says of the file as a whole: a read-only open goes on past a state byte or a
  // format version that asks for a repair, and reads no page past the file's end until it needs one.
  void Header() {
    const TVDBDatabaseHeader& header = FPages.GetDatabaseHeader();
    char version[32];
    std::snprintf(version, sizeof version, "%g", header.Version);
    if (header.State == VDB_STATE_APPLYING && FPages.JournalHeldByWriter())
      // Between two applies of a change group another process's change goes on, its journal held.
      FReport.Notes.push_back("the header's state byte says that a change is being applied: another process that "
                              "has the file open is making it, and holds its journal");
    else if (header.State == VDB_STATE_APPLYING)
      Add(TVDBCheckKind::Damaged, "the header's state byte says changes were being applied to the file when it was "
                                  "last written");
    else if (header.State != VDB_STATE_CONSISTENT)
      Add(TVDBCheckKind::Damaged, "the header's state byte holds " + std::to_string(header.State) +
                                      ", which is no state of a file");
    if (IsOldFormatVersion(header.Version))
      Add(TVDBCheckKind::Damaged, "the header's format version " + std::string(version) +
                                      " is one of an older engine: the file is to be converted");
    else if (NeedsNewFormat(header.Version))
      Add(TVDBCheckKind::Damaged, "the header's format version " + std::string(version) +
                                      " is no format version");
    const int64_t pageSize = FPages.PageSize();
    int64_t bytes = 0;
    try {
      bytes = FPages.DatabaseFile().GetSize() - FPages.PagesPosition();
    } catch (const std::exception& e) {
      Add(TVDBCheckKind::Damaged, "the file's size cannot be read: " + ErrorText(e));
      return;
    }
    if (pageSize <= 0) return;
    const int64_t whole = std::max<int64_t>(bytes, 0) / pageSize, cut = std::max<int64_t>(bytes, 0) % pageSize;
    if (cut != 0)
      Add(TVDBCheckKind::Damaged, "the file ends " + std::to_string(cut) + " bytes into page " + std::to_string(whole) +
                                      ": its tail is cut off");
    if (header.TotalPages > whole + (cut != 0))
      Add(TVDBCheckKind::Damaged, "the header counts " + std::to_string(header.TotalPages) + " pages, the file holds " +
                                      std::to_string(whole) + (cut != 0 ? " and part of one more" : ""));
  }

  // The header's counter of object identifiers hands out the identifiers of new tables, fields, indexes and
  // constraints: one below an identifier in use would give that identifier to a new object.
  void ObjectCounter(TVDBTableListFile& list) {
    int32_t stored = 0;
    try {
      std::array<uint8_t, 4> b{};
      FPages.DatabaseFile().ReadBufferChecked(b.data(), 30400, FPages.NextObjectIDPosition(), 4);
      stored = GetI32(b, 0);
    } catch (const std::exception& e) {
      Add(TVDBCheckKind::Damaged, "the header's counter of object identifiers cannot be read: " + ErrorText(e));
      return;
    }
    const TVDBObjectIDInUse inUse = HighestObjectIDInUse(FPages, list.Entries());
    if (stored < inUse.ID)
      Add(TVDBCheckKind::Damaged, "the header's counter of object identifiers holds " + std::to_string(stored) +
                                      ", below identifier " + std::to_string(inUse.ID) + ", which table " +
                                      Utf16ToUtf8(inUse.Table) + " uses: a new object would take an identifier in use");
  }

  // Counts a page for its owner; false when the page cannot be one (outside the file, or named before).
  bool Reach(int32_t pageNo, const std::string& owner) {
    if (pageNo < 0 || pageNo >= FTotal) {
      Add(TVDBCheckKind::Damaged, owner + " names page " + std::to_string(pageNo) + ", outside the file");
      return false;
    }
    auto [at, added] = FOwners.emplace(pageNo, owner);
    if (!added) {
      Add(TVDBCheckKind::ReachedTwice,
          "page " + std::to_string(pageNo) + " is reached by " + at->second + " and by " + owner);
      return false;
    }
    return true;
  }

  // The pages of an internal file, along the next-page links of their headers.
  void Chain(int32_t start, uint16_t pageType, const std::string& owner, bool direct) {
    const std::string fault = InternalFileFault(FPages, FSession, start, pageType, direct,
                                                [&](int32_t n) { return Reach(n, owner); });
    if (!fault.empty()) Add(TVDBCheckKind::Damaged, owner + ": " + fault);
  }

  // Every page of a B-tree from its root, each counted for the owner; calls leaf(page) for each leaf. A page
  // that cannot be read is a finding, and the walk goes on with the rest.
  void Tree(int32_t root, TVDBBTreeKeyRef& keys, const std::string& owner,
            const std::function<void(TVDBBTreePage&)>& leaf) {
    TVDBBTreeLeafWalker walker(FPages, keys, FSession);
    walker.OnPage = [&](int32_t pageNo, int32_t) {
      return Reach(pageNo, owner) ? TVDBBTreeStep::Read : TVDBBTreeStep::PassOver;
    };
    walker.OnUnreadable = [&](int32_t pageNo, const std::exception& e) {
      Add(TVDBCheckKind::Damaged, owner + ": page " + std::to_string(pageNo) + " cannot be read: " + ErrorText(e));
      return TVDBBTreeStep::PassOver;
    };
    walker.Walk(root, [&](TVDBBTreePage& page) {
      leaf(page);
      return true;
    });
  }

  // The size a direct internal file's header stores, which the file's next open takes as it stands: the
  // slots of the active-sessions list, and of a table's locks file the slots it can lock (12 bytes a slot,
  // one for each of the list's). expected: the size it must be; -1 for any the chain can hold.
  void DirectFileSize(int32_t start, uint16_t pageType, const std::string& owner, int64_t expected) {
    if (start < 0) return;
    try {
      TVDBInternalDBDirectAccessFile file(FPages, pageType);
      file.Open(start);
      const int32_t stored = file.OpenedSize();
      if (stored <= 0 || stored > file.AddressableSize())
        Add(TVDBCheckKind::Damaged, owner + ": its header stores a size of " + std::to_string(stored) +
                                        " bytes, which its pages cannot hold");
      else if (expected >= 0 && stored != expected)
        Add(TVDBCheckKind::Damaged, owner + ": its header stores a size of " + std::to_string(stored) + " bytes, not the " +
                                        std::to_string(expected) + " that the file's " + std::to_string(FSlots) +
                                        " session slots take");
    } catch (const std::exception& e) {
      Add(TVDBCheckKind::Damaged, owner + ": cannot be opened: " + ErrorText(e));
    }
  }

  void Table(const std::vector<TVDBTableListItem>& entries, size_t index) {
    const TVDBTableListItem& item = entries[index];
    const std::string name = Utf16ToUtf8(AnsiToUnicode(item.GetName()));
    const std::string of = " of table " + name;
    FReport.Tables.push_back({name, 0, 0, 0});
    Chain(item.MetadataStartPage, ptTableMetaData, "the metadata" + of, false);
    Chain(item.MostUpdatedStartPage, ptTableMostUpdated, "the most-updated file" + of, false);
    Chain(item.LocksStartPage, ptTableLocks, "the locks file" + of, true);
    DirectFileSize(item.LocksStartPage, ptTableLocks, "the locks file" + of,
                   FSlots > 0 ? int64_t(FSlots) * 12 : -1);
    const UnicodeString owner = ForeignMetadataOwner(FPages, entries, index);
    if (!owner.empty()) {
      Add(TVDBCheckKind::Damaged, "the metadata" + of + " (page " + std::to_string(item.MetadataStartPage) +
                                      ") holds the definitions of " + Utf16ToUtf8(owner) + ", not its own");
      return;
    }
    const UnicodeString former = FormerNameInMetadata(FPages, entries, index);
    if (!former.empty())
      Add(TVDBCheckKind::Damaged, "the metadata" + of + " (page " + std::to_string(item.MetadataStartPage) +
                                      ") names the table " + Utf16ToUtf8(former) +
                                      ", a name it went by before: its definitions are its own, and a repair "
                                      "writes them under its name");
    TVDBLocalCursor cursor;
    cursor.Session = &FLocal;
    cursor.TableName = AnsiToUnicode(item.GetName());
    cursor.ReadOnly = true;
    try {
      TVDBFieldDefs f;
      TVDBIndexDefs x;
      TVDBConstraintDefs k;
      cursor.OpenTable(f, x, k);
    } catch (const std::exception& e) {
      Add(TVDBCheckKind::Damaged, "table " + name + " cannot be opened: " + ErrorText(e));
      return;
    }
    try {
      if (auto* table = dynamic_cast<TVDBDiskTableData*>(cursor.TableData)) TableParts(*table, of);
    } catch (const std::exception& e) {
      Add(TVDBCheckKind::Damaged, "table " + name + " cannot be walked: " + ErrorText(e));
    }
    try {
      cursor.CloseTable();
    } catch (const std::exception&) {
      // What made the close fail is among the findings already.
    }
  }

  void TableParts(TVDBDiskTableData& table, const std::string& of) {
    TVDBDiskRecordManager& records = table.DiskRecords();
    TVDBBTreeRecordPageIndex& pageIndex = records.RecordPageIndex();
    // The record pages the record-page index lists, with the count it keeps for each.
    std::map<int32_t, int32_t> listed;
    Tree(pageIndex.GetRootPage(), pageIndex.KeyRef(), "the record-page index" + of, [&](TVDBBTreePage& leaf) {
      for (int32_t i = 0; i < leaf.GetEntryCount(); ++i) {
        const uint8_t* key = leaf.EntryKey(i);
        const uint8_t* ref = leaf.EntryRef(i);
        const int32_t pageNo = GetI32(std::span<const uint8_t>(key, 4), 0);
        const uint16_t count = GetU16(std::span<const uint8_t>(ref, 2), 0);
        if (count != 0) listed[pageNo] = count;
      }
    });
    std::vector<TVDBRecordID> ids;
    std::set<int32_t> unreadable; // record pages already named as damaged
    for (auto [pageNo, count] : listed) {
      const std::string owner = "record page" + of;
      if (!Reach(pageNo, owner)) continue;
      try {
        TVDBPageRef page(FPages, GetTypedPage(FPages, FSession, pageNo, ptTableRecord));
        if (!records.IsTablePage(*page.Get())) {
          Add(TVDBCheckKind::Damaged, owner + " " + std::to_string(pageNo) + " belongs to another table");
          continue;
        }
        TVDBSmallRecordPage slots(page.Get(), records.GetRecordsPerPage(), records.GetStoredRecordSize());
        const int32_t held = slots.GetRecordCount();
        if (held != count)
          Add(TVDBCheckKind::Damaged, owner + " " + std::to_string(pageNo) + " holds " + std::to_string(held) +
                                          " records, its index says " + std::to_string(count));
        if (held == 0) continue;
        TVDBRecordID id = slots.FindFirst();
        do ids.push_back(id);
        while (slots.FindNext(id));
      } catch (const std::exception& e) {
        Add(TVDBCheckKind::Damaged, owner + " " + std::to_string(pageNo) + " cannot be read: " + ErrorText(e));
        unreadable.insert(pageNo);
      }
    }
    FReport.Tables.back().Records = int64_t(ids.size());
    Blobs(table, ids, of);
    Indexes(table, ids, unreadable, of);
  }

  void Blobs(TVDBDiskTableData& table, const std::vector<TVDBRecordID>& ids, const std::string& of) {
    TVDBDiskBlobManager* blobs = table.BlobManager();
    if (!blobs) return;
    std::set<int32_t> smallPages;
    TVDBBTreeBlobPageIndex& index = blobs->BlobPageIndex();
    Tree(index.GetRootPage(), index.KeyRef(), "the BLOB-page index" + of, [&](TVDBBTreePage& leaf) {
      for (int32_t i = 0; i < leaf.GetEntryCount(); ++i) {
        const int32_t pageNo = GetI32(std::span<const uint8_t>(leaf.EntryKey(i), 4), 0);
        if (GetU16(std::span<const uint8_t>(leaf.EntryRef(i), 2), 0) != 0) smallPages.insert(pageNo);
      }
    });
    for (int32_t pageNo : smallPages) {
      const std::string owner = "small-BLOB page" + of;
      if (!Reach(pageNo, owner)) continue;
      try {
        TVDBPageRef page(FPages, GetTypedPage(FPages, FSession, pageNo, ptTableBlob));
      } catch (const std::exception& e) {
        Add(TVDBCheckKind::Damaged, owner + " " + std::to_string(pageNo) + " cannot be read: " + ErrorText(e));
        continue;
      }
      try {
        blobs->CheckSmallPage(FSession, pageNo);
        FSoundSmallBlobPages.insert(pageNo);
      } catch (const std::exception& e) {
        Add(TVDBCheckKind::Damaged, owner + " " + std::to_string(pageNo) + ": " + ErrorText(e));
      }
    }
    const TVDBFieldDefs* fields = table.GetFieldDefs();
    std::vector<uint8_t> buffer(size_t(std::max(table.GetRecordBufferSize(), 1)), 0);
    for (const TVDBRecordID& id : ids) {
      try {
        if (!table.ReadRecord(FSession, id, buffer.data())) continue;
      } catch (const std::exception& e) {
        Add(TVDBCheckKind::Damaged, "record " + RecordText(id) + of + " cannot be read: " + ErrorText(e));
        continue;
      }
      for (int32_t f = 0; f < fields->GetCount(); ++f) {
        const TVDBFieldDef& field = fields->GetDef(f);
        if (buffer[size_t(f / 8)] & (1u << (f % 8))) continue; // null
        if (field.BaseDataType == bftTimeStamp) {
          const TVDBTimeStamp ts{GetI32(std::span<const uint8_t>(buffer.data() + field.BufferOffset, 8), 0),
                                 GetI32(std::span<const uint8_t>(buffer.data() + field.BufferOffset, 8), 4)};
          if (!IsEngineTimeStampInRange(ts))
            Add(TVDBCheckKind::Damaged, "the field " + Utf16ToUtf8(field.GetName()) + " of record " + RecordText(id) + of +
                                            " holds no valid date and time (day number " + std::to_string(ts.Date) +
                                            ", " + std::to_string(ts.Time) + " ms)");
          continue;
        }
        if (!IsBlobType(field.BaseDataType)) continue;
        const TVDBBlobReference ref = TVDBDiskBlobManager::GetReference(buffer.data(), field);
        if (!ref.HasImage()) continue;
        ++FReport.Tables.back().Blobs;
        const std::string what = "the BLOB " + Utf16ToUtf8(field.GetName()) + " of record " + RecordText(id) + of;
        try {
          const bool large = ref.EntryID == VDB_LARGE_BLOB_ID ||
                             (ref.EntryID == VDB_PROBED_BLOB_ID && blobs->LooksLikeLargeBlob(FSession, ref));
          if (large) {
            for (int32_t p : blobs->LargeBlobPages(FSession, ref.PageNo)) Reach(p, what);
          } else if (!smallPages.count(ref.PageNo)) {
            Add(TVDBCheckKind::Blob, what + " lies on page " + std::to_string(ref.PageNo) +
                                         ", which the BLOB-page index does not list");
          }
          TVDBBlobCacheItem item;
          blobs->ReadBlob(FSession, ref, item);
          // Pages that hold together may still hold a stream that does not unpack: a reader loses that
          // value all the same.
          UnpackBlob(field, item);
        } catch (const std::exception& e) {
          Add(TVDBCheckKind::Blob, what + " breaks: " + ErrorText(e));
        }
      }
    }
  }

  // Entries that lead into a record page that cannot be read are that page's damage, not the index's.
  void Indexes(TVDBDiskTableData& table, const std::vector<TVDBRecordID>& ids, const std::set<int32_t>& unreadable,
               const std::string& of) {
    std::set<std::pair<int32_t, uint16_t>> present;
    for (const TVDBRecordID& id : ids) present.emplace(id.PageNo, id.SlotNo);
    if (!table.IndexManager) return;
    TVDBBaseIndexManager& manager = *table.IndexManager;
    for (int32_t i = 0; i < manager.IndexDefs.GetCount(); ++i) {
      TVDBIndexDef& def = manager.IndexDefs.GetIndexDef(i);
      if (def.Temporary) continue;
      ++FReport.Tables.back().Indexes;
      const std::string index = "index " + Utf16ToUtf8(def.GetName()) + of;
      auto* tree = dynamic_cast<TVDBBTreeRecordIndex*>(&manager.GetIndex(def.ObjectID));
      if (!tree) continue;
      std::set<std::pair<int32_t, uint16_t>> entries;
      // The key of each entry that names a record of the table, by record.
      std::map<std::pair<int32_t, uint16_t>, std::vector<uint8_t>> filed;
      TVDBRecordKeyRef& keys = tree->KeyRef();
      const auto keySize = size_t(keys.KeySize);
      bool whole = true;
      const size_t before = FReport.Findings.size();
      Tree(def.RootPage, keys, index, [&](TVDBBTreePage& leaf) {
        for (int32_t e = 0; e < leaf.GetEntryCount(); ++e) {
          const TVDBRecordID id = GetRecordRef(leaf.EntryRef(e));
          if (!entries.emplace(id.PageNo, id.SlotNo).second)
            Add(TVDBCheckKind::Index, index + " names record " + RecordText(id) + " twice");
          else if (!present.count({id.PageNo, id.SlotNo}) && !unreadable.count(id.PageNo))
            Add(TVDBCheckKind::Index, index + " has an entry for record " + RecordText(id) + ", which does not exist");
          else
            filed.emplace(std::make_pair(id.PageNo, id.SlotNo),
                          std::vector<uint8_t>(leaf.EntryKey(e), leaf.EntryKey(e) + keySize));
        }
      });
      // An entry names a record by its place: a record page moved whole (two pages swapped) leaves every
      // entry naming a record, under the key of the record that lay there before.
      {
        TVDBKeyCompareScope all(keys, keys.GetPartCount());
        TVDBKeyBuffer key(keys.KeySize);
        std::vector<uint8_t> buffer(size_t(std::max(table.GetRecordBufferSize(), 1)), 0);
        for (const auto& [place, entryKey] : filed) {
          const TVDBRecordID id{place.first, place.second};
          try {
            if (!table.ReadRecord(FSession, id, buffer.data())) continue;
          } catch (const std::exception&) {
            continue; // told with the record page
          }
          keys.BuildKey(buffer.data(), key.Data());
          if (keys.CompareKeys(key.Data(), entryKey.data(), false, FSession, nullptr, nullptr) != 0)
            Add(TVDBCheckKind::Index, index + " files record " + RecordText(id) + " under a key its values do not make");
        }
      }
      for (size_t k = before; k < FReport.Findings.size(); ++k)
        if (FReport.Findings[k].Kind == TVDBCheckKind::Damaged) whole = false;
      // Records missing from an index that could not be read whole would only repeat its damage.
      if (!whole) continue;
      for (const TVDBRecordID& id : ids)
        if (!entries.count({id.PageNo, id.SlotNo}))
          Add(TVDBCheckKind::Index, "record " + RecordText(id) + of + " is missing from " + index);
    }
  }

  // Whether another process has the file open, and whether multi-user.
  void OtherProcesses(bool& open, bool& multiUser) {
    TVDBActiveSessionsFile* sessions = FData.ActiveSessions();
    open = multiUser = false;
    try {
      open = !FData.AllSlotsLocked() && sessions && sessions->HeldByAnyone();
      multiUser = open && sessions->HeldMultiUser();
    } catch (const std::exception&) {
      // The slots' pages are told with the active-sessions list.
    }
  }

  // A table under the name a change of a table's definition gives the new table while it is filled, or the
  // old data once the table's name has passed on: left over where that change was cut short, and no
  // journal undid it, or the table is missing. Beside a process that has the file open, its change may be
  // under way.
  void LeftOver(const std::vector<TVDBTableListItem>& entries, size_t i) {
    bool missing = false;
    const UnicodeString table = RestructuredTableOf(entries, i, missing);
    // Beside its table, in a file that says it is sound, such a table is what a drop that failed and said so
    // left behind.
    const bool cutShort = FPages.GetDatabaseHeader().State == VDB_STATE_APPLYING;
    if (table.empty() || (!missing && !cutShort)) return;
    const std::string text = "table " + Utf16ToUtf8(AnsiToUnicode(entries[i].GetName())) +
                             " is left over from a change of table " + Utf16ToUtf8(table) + "'s definition";
    const std::string lacking = missing ? "; table " + Utf16ToUtf8(table) + " is missing" : std::string();
    bool open = false, multiUser = false;
    OtherProcesses(open, multiUser);
    if (open)
      FReport.Notes.push_back(text + lacking + ": a change of another process that has the file open may be under way");
    else
      Add(TVDBCheckKind::Damaged, text + " that was cut short" + lacking +
                                      ": a repair gives the table its rows under its own name");
  }

  // What the free-space maps say against what the walk reached.
  void Maps() {
    TVDBDatabaseFreeSpaceManager* space = FPages.FreeSpaceManager();
    if (!space) return;
    // The last page, not a map page, in use: the header's highest used page, from which the allocator
    // grows the file and below which alone it looks for used pages.
    int32_t lastUsed = -1;
    bool othersWrite = false, othersOpen = false;
    OtherProcesses(othersOpen, othersWrite);
    for (int32_t p = 0; p < FTotal; ++p) {
      bool used;
      try {
        used = space->IsPageMarkedInUse(p);
      } catch (const std::exception& e) {
        Add(TVDBCheckKind::Damaged, "the free-space map of page " + std::to_string(p) + " cannot be read: " + ErrorText(e));
        return;
      }
      if (used) ++FReport.PagesInUse;
      if (used && !space->IsMapPage(p)) lastUsed = p;
      auto owner = FOwners.find(p);
      if (owner != FOwners.end() && !used)
        Add(TVDBCheckKind::Unreachable,
            "page " + std::to_string(p) + " (" + owner->second + ") is marked free in the free-space map");
      else if (owner == FOwners.end() && used && othersWrite && HoldsNothing(p))
        // Multi-user, a transaction takes its pages in the maps at once and writes them at its commit.
        FReport.Notes.push_back("page " + std::to_string(p) +
                                " is in use in the free-space map and holds nothing yet: a transaction of another "
                                "process that has the file open may have taken it");
      else if (owner == FOwners.end() && used && othersOpen)
        // A writer's change marks and releases pages in the maps under locks of their own, apart from the
        // apply that links or unlinks them: between the two a page is in use that nothing reaches yet or
        // any more. Beside a live writer that is a change in flight, never told from a leak; a leak stays
        // one once no process has the file open.
        FReport.Notes.push_back("page " + std::to_string(p) + " (" + PageKind(p) +
                                ") is in use in the free-space map and nothing reaches it: a change of another "
                                "process that has the file open may be taking or releasing it");
      else if (owner == FOwners.end() && used)
        Add(TVDBCheckKind::Leaked, "page " + std::to_string(p) + " (" + PageKind(p) +
                                       ") is in use in the free-space map, but nothing reaches it");
    }
    // A page past the end marked in use fails the allocation that grows the file over it.
    try {
      const int32_t last = space->LastPageMarkedInUse();
      if (last >= FTotal)
        Add(TVDBCheckKind::Damaged, "the free-space map marks page " + std::to_string(last) +
                                        " in use, past the end of the file (" + std::to_string(FTotal) + " pages)");
    } catch (const std::exception&) {
      // Reported above: the bits of every page were read.
    }
    const int32_t highest = FPages.GetDatabaseHeader().HighestPage;
    if (highest != lastUsed)
      Add(TVDBCheckKind::Damaged, "the header's highest used page is " + std::to_string(highest) +
                                      ", the free-space map's last page in use is " + std::to_string(lastUsed));
    ExtentMap(*space);
  }

  // Each extent's code in the extent map must be the one its pages' bits call for; an extent not yet
  // described (code 0) is one the allocator takes as having room, which only an extent with a free page may.
  void ExtentMap(TVDBDatabaseFreeSpaceManager& space) {
    const int32_t s = space.ExtentSize();
    for (int32_t x = 0; int64_t(x) * s < FTotal; ++x) {
      uint8_t stored, expected;
      try {
        stored = space.StoredExtentCode(x);
        expected = space.ExpectedExtentCode(x);
      } catch (const std::exception& e) {
        Add(TVDBCheckKind::Damaged, "the extent map of pages " + std::to_string(int64_t(x) * s) + " on cannot be read: " +
                                        ErrorText(e));
        return;
      }
      if (stored == expected || (stored == 0 && expected == 1)) continue;
      Add(TVDBCheckKind::Damaged, "the extent map holds code " + std::to_string(stored) + " for pages " +
                                      std::to_string(int64_t(x) * s) + " to " + std::to_string(int64_t(x) * s + s - 1) +
                                      ", whose bits in the free-space map call for " + std::to_string(expected));
    }
  }

  // Whether the page holds what a page taken and not yet written holds: nothing ever written (zeros), or
  // what a release left (its stamp says so).
  bool HoldsNothing(int32_t pageNo) {
    std::array<uint8_t, VDB_PAGE_HEADER_SIZE> header{};
    try {
      FPages.ReadPagePart(header.data(), pageNo, uint16_t(header.size()), 0);
    } catch (const std::exception&) {
      return false;
    }
    return GetI32(header, PH_STAMP) == VDB_INVALID_STAMP ||
           std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0; });
  }

  std::string PageKind(int32_t pageNo) {
    try {
      TVDBPageRef page(FPages, FPages.GetPage(FSession, pageNo, false, VDB_ANY_PAGE_TYPE));
      return Utf16ToUtf8(PageTypeName(page->GetPageType()));
    } catch (const std::exception& e) {
      return "unreadable: " + ErrorText(e);
    }
  }

  TVDBDiskDatabaseData& FData;
  TVDBDiskPageManager& FPages;
  int32_t FSession;
  TVDBLocalSession& FLocal;
  int32_t FTotal = 0;
  int32_t FSlots = 0; // the active-sessions list's, which every locks file has room for
  std::map<int32_t, std::string> FOwners; // page number -> what reached it first
  std::set<int32_t> FSoundSmallBlobPages;  // small-BLOB pages holding what their BLOB-page index counts
  TVDBCheckReport FReport;
};

} // namespace

TVDBCheckReport CheckDiskDatabase(TVDBLocalSession& session) {
  auto* data = dynamic_cast<TVDBDiskDatabaseData*>(session.ConnectedDatabaseData());
  if (!data || !data->DiskPageManager()) throw Exception(u"The session is not connected to a database file");
  TVDBCheckReport report = TChecker(session, *data).Run();
  const TVDBDiskPageManager& pages = *data->DiskPageManager();
  if (pages.JournalLeftAlone())
    report.Findings.insert(report.Findings.begin(), {TVDBCheckKind::Journal, Utf16ToUtf8(pages.JournalNote())});
  else if (!pages.JournalNote().empty())
    report.Notes.push_back(Utf16ToUtf8(pages.JournalNote()));
  return report;
}

} // namespace qzr
