// The system directory and the table list of a database file: two transacted internal files that tell
// the engine where everything else is. The directory, always starting at page 2, gives the start pages
// of the table list (kind 1) and of the active-sessions file (kind 2); the table list names every table
// with its identifier and the start pages of its metadata, most-updated and locks files. All their page
// work runs under the engine's own session -2 and reaches the file when that session applies.
//
// Notes on the design
// -------------------
// Directory content: 5-byte entries {u8 kind, i32 start page}, no count (size div 5).
// Table-list content: 272-byte entries {u8 name length, 255 name bytes, i32 table identifier, i32
// metadata start page (260), i32 most-updated start page (264), i32 locks start page (268)}, no count.
// Invariants:
//   1. Entries are read only from whole records of the stored content; a stored size that is not a
//      multiple of the record size leaves the tail unread, and a size beyond what the file can hold is
//      an error before any buffer is sized from it.
//   2. Table names match ignoring the case of the ASCII letters a to z only.
#pragma once

#include "engine/storage/file/VDBDiskEngineFiles.h"
#include "platform/Strings.h"

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qzr {

class TVDBPageManager;

inline constexpr int32_t VDB_SYSTEM_DIRECTORY_PAGE = 2;
inline constexpr uint8_t vdbokTableList = 1;
inline constexpr uint8_t vdbokActiveSessions = 2;

struct TVDBSystemDirectoryListItem {
  uint8_t ObjectKind = 0;   // vdbokTableList or vdbokActiveSessions
  int32_t StartPage = -1;   // first page of the object's internal file
  static constexpr size_t Size = 5;
};

struct TVDBTableListItem {
  std::array<uint8_t, 256> Name{}; // length byte, then up to 255 8-bit characters (bytes after them kept)
  int32_t TableID = 0;
  int32_t MetadataStartPage = -1;
  int32_t MostUpdatedStartPage = -1;
  int32_t LocksStartPage = -1;
  static constexpr size_t Size = 272;

  AnsiString GetName() const { return AnsiString(Name.begin() + 1, Name.begin() + 1 + Name[0]); }
  void SetName(const AnsiString& name); // cut to 255 characters
};

class TVDBSystemDirectory {
public:
  explicit TVDBSystemDirectory(TVDBPageManager& pageManager);
  TVDBSystemDirectory(const TVDBSystemDirectory&) = delete;
  TVDBSystemDirectory& operator=(const TVDBSystemDirectory&) = delete;

  void CreateDirectory();
  void Load();
  void Save();
  void SetEntry(uint8_t kind, int32_t startPage); // appends; an entry of the same kind stays
  int32_t GetEntry(uint8_t kind) const;         // -1 when there is none
  const std::vector<TVDBSystemDirectoryListItem>& Entries() const { return FEntries; }

private:
  std::unique_ptr<TVDBInternalDBTransactedAccessFile> FFile; // over the page manager given at creation
  std::vector<TVDBSystemDirectoryListItem> FEntries;
};

class TVDBTableListFile {
public:
  explicit TVDBTableListFile(TVDBPageManager& pageManager);
  TVDBTableListFile(const TVDBTableListFile&) = delete;
  TVDBTableListFile& operator=(const TVDBTableListFile&) = delete;

  int32_t CreateFile(); // an empty list; the object stays closed
  void Open(int32_t startPage);
  void Close();
  void Load();
  // Load, when the stored list is not what the last Load or Refresh read: another process that shares the
  // file changes the list while this one keeps it.
  void Refresh();
  void Save();
  void AddTable(int32_t tableID, const AnsiString& name, int32_t metadataStart, int32_t mostUpdatedStart,
                int32_t locksStart);
  void FindTable(const AnsiString& name, int32_t& tableID, int32_t& metadataStart, int32_t& mostUpdatedStart,
                 int32_t& locksStart) const;
  void DeleteTable(const AnsiString& name);
  void RenameTable(const AnsiString& oldName, const AnsiString& newName);
  bool TableExists(const AnsiString& name) const { return IndexOfTable(name) >= 0; }
  void GetTableNames(std::vector<UnicodeString>& names);
  int32_t IndexOfTable(const AnsiString& name) const;

  // Entries found again elsewhere, for a list whose file cannot be read: they stay as given (Load keeps
  // them), and nothing can be saved over the file.
  void SetRebuilt(std::vector<TVDBTableListItem> entries);
  bool IsRebuilt() const { return FRebuilt; }
  // Entries mended in memory, for a repair that found a table's files elsewhere: the file itself is read
  // only then, and Load keeps them.
  void SetEntries(std::vector<TVDBTableListItem> entries);

  bool IsOpen() const { return FFile != nullptr || FRebuilt; }
  const std::vector<TVDBTableListItem>& Entries() const { return FEntries; }

private:
  TVDBInternalDBTransactedAccessFile& File(); // the open file (raises on a closed list)
  // Every change of FEntries calls this: the index by name is made again from the entries on the next search.
  void EntriesChanged() { FIndexed = false; }
  void MakeIndex() const;
  void TakeContent(const std::vector<uint8_t>& content);
  TVDBPageManager& FPageManager;              // not owned
  std::unique_ptr<TVDBInternalDBTransactedAccessFile> FFile; // while open
  std::vector<TVDBTableListItem> FEntries;
  // The first entry of each 7-bit name, under its name upper-cased, and the entries of other names in order.
  mutable std::unordered_map<AnsiString, int32_t> FPlainNames;
  mutable std::vector<int32_t> FOtherNames;
  mutable bool FIndexed = false;
  TVDBInternalDBTransactedAccessFile::TKnownContent FKnown; // what the last Load or Refresh read
  bool FRebuilt = false;
  bool FMended = false;
};

} // namespace qzr
