// The system directory and the table list. The record layouts and invariants are stated once, in
// VDBDiskEngineDirectory.h.
#include "engine/storage/file/VDBDiskEngineDirectory.h"

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/file/VDBPage.h"
#include "platform/ByteIO.h"
#include "platform/CodePages.h"

#include <algorithm>

namespace qzr {

namespace {

// The content of a transacted file of the engine's session. Its size is bounded by the pages the file
// really has, never by the header's page total, and no database lock is taken: a directory or a table
// list loads while another process applies its changes.
std::vector<uint8_t> ReadContent(TVDBInternalDBTransactedAccessFile& file) {
  std::vector<uint8_t> content;
  file.ReadContent(VDB_INTERNAL_SESSION, true, content);
  return content;
}

// Changes only a to z, by moving the code unit: 'b' is 1 past 'a' and becomes 'B', 1 past 'A'.
// Accented and other letters stay as they are, so two names that differ in the case of such a
// letter remain different names.
UnicodeString AsciiUpper(UnicodeString s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

} // namespace

// The cut at 255 keeps the length within its one byte and the characters within the array. Bytes
// past the new name are not cleared: setting AB over ORDERS gives length 2 and leaves DERS behind
// it, which GetName does not read.
void TVDBTableListItem::SetName(const AnsiString& name) {
  size_t n = std::min<size_t>(name.size(), 255);
  Name[0] = static_cast<uint8_t>(n);
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), Name.begin() + 1);
}

// ---------------------------------------------------------------------------------------------------
// TVDBSystemDirectory

TVDBSystemDirectory::TVDBSystemDirectory(TVDBPageManager& pageManager)
    : FFile(std::make_unique<TVDBInternalDBTransactedAccessFile>(pageManager, ptFileSystemDirectory)) {}

// Load opens the directory at the fixed page 2, so a directory that starts elsewhere could not be
// found again. The start page is known only once the file has been created, hence the check comes
// after it.
void TVDBSystemDirectory::CreateDirectory() {
  FFile->CreateFile(VDB_INTERNAL_SESSION);
  if (FFile->StartPage() != VDB_SYSTEM_DIRECTORY_PAGE)
    throw EVDBException::CreateNativeFmt(
        30392, u"Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
        {FFile->StartPage(), VDB_SYSTEM_DIRECTORY_PAGE});
}

void TVDBSystemDirectory::Load() {
  FFile->Open(VDB_SYSTEM_DIRECTORY_PAGE);
  std::vector<uint8_t> content = ReadContent(*FFile);
  FEntries.clear();
  // The bound tests the end of the record, not its start: 12 bytes give entries at 0 and 5, and
  // the 2 bytes from 10 on are left unread.
  for (size_t at = 0; at + TVDBSystemDirectoryListItem::Size <= content.size(); at += TVDBSystemDirectoryListItem::Size)
    FEntries.push_back({GetU8(content, at), GetI32(content, at + 1)});
}

void TVDBSystemDirectory::Save() {
  std::vector<uint8_t> content(FEntries.size() * TVDBSystemDirectoryListItem::Size);
  for (size_t i = 0; i < FEntries.size(); ++i) {
    PutU8(content, i * 5, FEntries[i].ObjectKind);
    PutI32(content, i * 5 + 1, FEntries[i].StartPage);
  }
  FFile->WriteFile(VDB_INTERNAL_SESSION, content.data(), 0, 0, static_cast<int32_t>(content.size()));
}

void TVDBSystemDirectory::SetEntry(uint8_t kind, int32_t startPage) { FEntries.push_back({kind, startPage}); }

// The first entry of the kind in list order answers, so one appended later by SetEntry for the
// same kind does not replace it.
int32_t TVDBSystemDirectory::GetEntry(uint8_t kind) const {
  for (const auto& e : FEntries)
    if (e.ObjectKind == kind) return e.StartPage;
  return -1;
}

// ---------------------------------------------------------------------------------------------------
// TVDBTableListFile

TVDBTableListFile::TVDBTableListFile(TVDBPageManager& pageManager) : FPageManager(pageManager) {}

// Works through a file object of its own and leaves FFile alone. The returned start page is what
// Open needs to reach the new list.
int32_t TVDBTableListFile::CreateFile() {
  TVDBInternalDBTransactedAccessFile file(FPageManager, ptTableList);
  file.CreateFile(VDB_INTERNAL_SESSION);
  return file.StartPage();
}

// Only attaches the file; the entries stay as they were until Load or Refresh. A list that has a
// file must go through Close before it can be opened again.
void TVDBTableListFile::Open(int32_t startPage) {
  if (FFile) throw EVDBException::CreateNative(30393, u"Table list file already opened.");
  FFile = std::make_unique<TVDBInternalDBTransactedAccessFile>(FPageManager, ptTableList);
  FFile->Open(startPage);
}

// Lets go of the file only. The entries stay in memory, so searches by name still answer, while
// Save raises 30389.
void TVDBTableListFile::Close() { FFile.reset(); }

TVDBInternalDBTransactedAccessFile& TVDBTableListFile::File() {
  if (!FFile)
    throw EVDBException::CreateNativeFmt(30389, u"Cannot perform this operation (%s) on closed internal file",
                                         {u"TableList"});
  return *FFile;
}

// Dropping the file is what keeps the rebuilt entries from being saved: Save asks File(), which
// raises 30389. Load and Refresh return before they get there, and IsOpen still answers true.
void TVDBTableListFile::SetRebuilt(std::vector<TVDBTableListItem> entries) {
  FFile.reset();
  FEntries = std::move(entries);
  EntriesChanged();
  FRebuilt = true;
}

// Unlike SetRebuilt this keeps FFile, so with an open file Save can write the mended entries.
void TVDBTableListFile::SetEntries(std::vector<TVDBTableListItem> entries) {
  FEntries = std::move(entries);
  EntriesChanged();
  FMended = true;
}

void TVDBTableListFile::Load() {
  if (FRebuilt || FMended) return;
  File().ReadKnownContent(VDB_INTERNAL_SESSION, true, FKnown);
  // The entries are taken again whether or not the stored list has changed, so changes made in
  // memory and not saved are lost here. Refresh keeps them when the stored list is still the known
  // one.
  TakeContent(FKnown.Content);
}

void TVDBTableListFile::Refresh() {
  if (FRebuilt || FMended) return;
  if (!File().ReadKnownContent(VDB_INTERNAL_SESSION, true, FKnown)) TakeContent(FKnown.Content);
}

void TVDBTableListFile::TakeContent(const std::vector<uint8_t>& content) {
  FEntries.clear();
  // Marking the index stale before the entries are added is enough, because it is made only by a
  // search and none runs during the loop.
  EntriesChanged();
  // A content of 600 bytes gives records at 0 and 272; a third would end at 816, so the last 56
  // bytes are ignored.
  for (size_t at = 0; at + TVDBTableListItem::Size <= content.size(); at += TVDBTableListItem::Size) {
    TVDBTableListItem e;
    // The whole 256-byte field is copied, with whatever follows the name, so that Save writes
    // those bytes back unchanged.
    GetBytes(content, at, e.Name.data(), e.Name.size());
    e.TableID = GetI32(content, at + 256);
    e.MetadataStartPage = GetI32(content, at + 260);
    e.MostUpdatedStartPage = GetI32(content, at + 264);
    e.LocksStartPage = GetI32(content, at + 268);
    FEntries.push_back(e);
  }
}

// Writes the full list from offset 0. The field offsets must stay the same as in TakeContent: 256
// bytes of name and four 4-byte numbers make the 272 of a record.
void TVDBTableListFile::Save() {
  std::vector<uint8_t> content(FEntries.size() * TVDBTableListItem::Size);
  for (size_t i = 0; i < FEntries.size(); ++i) {
    size_t at = i * TVDBTableListItem::Size;
    const TVDBTableListItem& e = FEntries[i];
    PutBytes(content, at, e.Name.data(), e.Name.size());
    PutI32(content, at + 256, e.TableID);
    PutI32(content, at + 260, e.MetadataStartPage);
    PutI32(content, at + 264, e.MostUpdatedStartPage);
    PutI32(content, at + 268, e.LocksStartPage);
  }
  File().WriteFile(VDB_INTERNAL_SESSION, content.data(), 0, 0, static_cast<int32_t>(content.size()));
}

namespace {

bool PlainName(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

// Folds the same letters as AsciiUpper, so a name matches alike by bytes or through the code page.
AnsiString PlainUpper(const uint8_t* p, size_t n) {
  AnsiString upper(reinterpret_cast<const char*>(p), n);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return upper;
}

} // namespace

// The index holds positions in FEntries, not copies, so it is good only until an entry is added,
// removed or renamed. It is filled from const searches through mutable fields, so a search can
// write to the object.
void TVDBTableListFile::MakeIndex() const {
  FPlainNames.clear();
  FOtherNames.clear();
  FPlainNames.reserve(FEntries.size());
  for (size_t i = 0; i < FEntries.size(); ++i) {
    const uint8_t* entry = FEntries[i].Name.data() + 1;
    const size_t length = FEntries[i].Name[0];
    if (PlainName(entry, length))
      FPlainNames.emplace(PlainUpper(entry, length), int32_t(i)); // the first of a repeated name stays
    else
      FOtherNames.push_back(int32_t(i));
  }
  FIndexed = true;
}

// Every statement opens its tables by name, so the list is searched once per table and statement, through
// an index made once per change of the list. Names of 7-bit characters, which every code page reads as
// themselves, are compared as bytes, with no conversion; only a name with another byte on either side goes
// through the code page, and the first entry in list order that answers is the one found.
int32_t TVDBTableListFile::IndexOfTable(const AnsiString& name) const {
  if (!FIndexed) MakeIndex();
  const auto* wanted = reinterpret_cast<const uint8_t*>(name.data());
  const bool wantedPlain = PlainName(wanted, name.size());
  int32_t found = -1;
  if (wantedPlain) {
    const auto it = FPlainNames.find(PlainUpper(wanted, name.size()));
    if (it != FPlainNames.end()) found = it->second;
  }
  UnicodeString wide; // the name through the code page, made only when a name needs it
  const auto answers = [&](size_t i) {
    if (wide.empty()) wide = AsciiUpper(AnsiToUnicode(name));
    return AsciiUpper(AnsiToUnicode(FEntries[i].GetName())) == wide;
  };
  if (wantedPlain) {
    for (const int32_t i : FOtherNames) {
      // FOtherNames ascends, so nothing after this point can come before the plain match. With a
      // plain match at 5 and other names at 2 and 7, entry 2 is compared, 7 ends the loop and 5 is
      // returned.
      if (found >= 0 && i > found) break;
      if (answers(size_t(i))) return i;
    }
    return found;
  }
  // A wanted name with a byte from 0x80 up has no key in FPlainNames, so every entry is compared
  // through the code page until one answers.
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (answers(i)) return static_cast<int32_t>(i);
  return -1;
}

// Changes the list in memory only; Save stores it. The check ignores ASCII case, so adding orders
// beside ORDERS raises 30395.
void TVDBTableListFile::AddTable(int32_t tableID, const AnsiString& name, int32_t metadataStart,
                                 int32_t mostUpdatedStart, int32_t locksStart) {
  if (TableExists(name))
    throw EVDBException::CreateNativeFmt(30395, u"Cannot create table. Table '%s' already exists",
                                         {TVarRec::Ansi(name)});
  TVDBTableListItem e;
  e.SetName(name);
  e.TableID = tableID;
  e.MetadataStartPage = metadataStart;
  e.MostUpdatedStartPage = mostUpdatedStart;
  e.LocksStartPage = locksStart;
  FEntries.push_back(e);
  EntriesChanged();
}

// Searches the entries as they stand, without reading the file. The output arguments are set only
// when the table is found.
void TVDBTableListFile::FindTable(const AnsiString& name, int32_t& tableID, int32_t& metadataStart,
                                  int32_t& mostUpdatedStart, int32_t& locksStart) const {
  int32_t i = IndexOfTable(name);
  if (i < 0) throw EVDBException::CreateNativeFmt(30396, u"Table '%s' not exists.", {TVarRec::Ansi(name)});
  const TVDBTableListItem& e = FEntries[static_cast<size_t>(i)];
  tableID = e.TableID;
  metadataStart = e.MetadataStartPage;
  mostUpdatedStart = e.MostUpdatedStartPage;
  locksStart = e.LocksStartPage;
}

// Removes just the list entry; the pages of the table's own files are not touched here. Later
// entries move down one position, which is why the index has to be made again.
void TVDBTableListFile::DeleteTable(const AnsiString& name) {
  int32_t i = IndexOfTable(name);
  if (i < 0) throw EVDBException::CreateNativeFmt(30405, u"Table '%s' not exists.", {TVarRec::Ansi(name)});
  FEntries.erase(FEntries.begin() + i);
  EntriesChanged();
}

// The entry keeps its position, table identifier and start pages; only the name changes, and with
// it the key in the index.
void TVDBTableListFile::RenameTable(const AnsiString& oldName, const AnsiString& newName) {
  int32_t i = IndexOfTable(oldName);
  if (i < 0) throw EVDBException::CreateNativeFmt(30397, u"Table '%s' not exists.", {TVarRec::Ansi(oldName)});
  FEntries[static_cast<size_t>(i)].SetName(newName);
  EntriesChanged();
}

void TVDBTableListFile::GetTableNames(std::vector<UnicodeString>& names) {
  // Reads the stored list first, so unsaved changes are dropped unless the entries were rebuilt or
  // mended, and a closed list that was neither raises 30389.
  Load();
  names.clear();
  for (const auto& e : FEntries) names.push_back(AnsiToUnicode(e.GetName()));
}

} // namespace qzr
