// The rollback journal: its file format, the reader and the writer. The layout and the invariants are
// stated once, in VDBDiskEngineJournal.h.
#include "engine/storage/file/VDBDiskEngineJournal.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/stream/VDBCompression.h"
#include "platform/ByteIO.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qzr {

namespace {

constexpr size_t kCrcOffset = 132;
constexpr size_t kRecordOverhead = 8; // page number and CRC

constexpr char kFinishMagic[8] = {'Q', 'Z', 'R', 'J', 'E', 'N', 'D', '1'};
constexpr size_t kDatabaseHeaderSize = 76;

uint32_t HeaderCrc(std::span<const uint8_t> b) { return UpdateCrc32(0, b.data(), kCrcOffset); }

uint32_t FinishCrc(uint64_t identity, const uint8_t* databaseHeader) {
  std::array<uint8_t, 8> prefix{};
  PutU64(prefix, 0, identity);
  return UpdateCrc32(UpdateCrc32(0, prefix.data(), prefix.size()), databaseHeader, kDatabaseHeaderSize);
}

} // namespace

uint64_t NewRandomIdentity() {
  thread_local std::random_device source;
  uint64_t id = 0;
  while (id == 0) id = (static_cast<uint64_t>(source()) << 32) | source();
  return id;
}

UnicodeString JournalFileName(const UnicodeString& databaseFileName) { return databaseFileName + u"-journal"; }

TVDBJournalNames JournalNamesOf(const UnicodeString& databaseFileName, THandle file) {
  const UnicodeString real = ExpandFileName(databaseFileName);
  // The name as given, in its folder's own path: the same as the file's own unless the name is a link.
  const UnicodeString folder = ExtractFilePath(databaseFileName);
  const UnicodeString realFolder = ExpandFileName(folder.empty() ? UnicodeString(u".") : folder);
  const UnicodeString given =
      (realFolder.ends_with(u'/') ? realFolder : realFolder + u"/") + ExtractFileName(databaseFileName);
  struct stat st {};
  const bool known =
      file != INVALID_HANDLE_VALUE ? ::fstat(file, &st) == 0 : ::stat(PathToNative(real).c_str(), &st) == 0;
  TVDBJournalNames names;
  names.Own = JournalFileName(real);
  names.Unique.push_back(names.Own);
  if (known) {
    const UnicodeString inode = ExtractFilePath(real) + u"inode-" + IntToStr(static_cast<int64_t>(st.st_ino));
    names.InodePrefix = inode + u"-dev-";
    const UnicodeString byInode = names.InodePrefix + IntToStr(static_cast<int64_t>(st.st_dev)) + u".qzr-journal";
    if (st.st_nlink > 1) names.Own = byInode;
    names.Unique.push_back(byInode);
    names.Sought = names.Unique;
    if (names.Own == byInode) std::swap(names.Sought[0], names.Sought[1]);
    if (JournalFileName(given) != JournalFileName(real)) names.Sought.push_back(JournalFileName(given));
    // Older writers' name, which a file of the same inode number on another file system shares: last, so
    // that the file's own journal is judged first.
    names.Sought.push_back(inode + u".qzr-journal");
  } else {
    names.Sought = names.Unique;
    if (JournalFileName(given) != JournalFileName(real)) names.Sought.push_back(JournalFileName(given));
  }
  return names;
}

bool JournalFileIdentity(const UnicodeString& journalName, uint64_t& fileIdentity, int64_t& start) {
  const THandle h = CreateFileW(journalName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  const TVDBJournalContents c = ReadJournalFile(h);
  CloseHandle(h);
  if (c.State != TVDBJournalState::Valid) return false;
  fileIdentity = GetU64(c.Header.DatabaseHeader, VDB_FILE_ID_OFFSET);
  start = c.Header.Start;
  return true;
}

std::vector<UnicodeString> OwnJournalsOf(const UnicodeString& databaseFileName) {
  std::vector<UnicodeString> own;
  const THandle file = CreateFileW(databaseFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL);
  const TVDBJournalNames names = JournalNamesOf(databaseFileName, file);
  for (const UnicodeString& name : names.Sought) {
    if (!FileExists(name)) continue;
    const bool unique = std::find(names.Unique.begin(), names.Unique.end(), name) != names.Unique.end();
    uint64_t written = 0;
    int64_t start = 0;
    if (!JournalFileIdentity(name, written, start) || written == 0) {
      if (unique) own.push_back(name);
      continue;
    }
    std::array<uint8_t, 8> held{};
    size_t done = 0;
    if (file != INVALID_HANDLE_VALUE && start >= 0 &&
        ReadFileAt(file, start + static_cast<int64_t>(VDB_FILE_ID_OFFSET), held.data(), held.size(), done) &&
        done == held.size() && GetU64(held, 0) == written)
      own.push_back(name);
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return own;
}

void TVDBJournalHeader::Save(std::span<uint8_t> b) const {
  PutBytes(b, 0, VDBJournalMagic, sizeof VDBJournalMagic);
  PutU32(b, 8, Version);
  PutU32(b, 12, HeaderSize);
  PutU32(b, 16, PageSize);
  PutU32(b, 20, Count);
  PutI64(b, 24, Start);
  PutI64(b, 32, OriginalSize);
  PutU64(b, 40, Identity);
  PutI64(b, 48, PagesPos);
  PutBytes(b, 56, DatabaseHeader.data(), DatabaseHeader.size());
  PutU32(b, kCrcOffset, HeaderCrc(b));
}

uint32_t JournalRecordCrc(uint64_t identity, int32_t pageNo, std::span<const uint8_t> bytes) {
  std::array<uint8_t, 12> prefix{};
  PutU64(prefix, 0, identity);
  PutI32(prefix, 8, pageNo);
  return UpdateCrc32(UpdateCrc32(0, prefix.data(), prefix.size()), bytes.data(), bytes.size());
}

TVDBJournalContents ReadJournal(const TVDBJournalReadAt& readAt, int64_t size) {
  TVDBJournalContents c;
  auto refuse = [&](const char16_t* why) {
    c.State = TVDBJournalState::Damaged;
    c.Problem = why;
    c.Records.clear();
    return c;
  };
  std::array<uint8_t, VDB_JOURNAL_HEADER_SIZE> h{};
  if (size < static_cast<int64_t>(h.size()) || readAt(0, h.data(), h.size()) != h.size())
    return refuse(u"the journal is shorter than its header");
  if (std::memcmp(h.data(), VDBJournalMagic, sizeof VDBJournalMagic) != 0) return refuse(u"not a journal");
  if (GetU32(h, kCrcOffset) != HeaderCrc(h)) return refuse(u"the journal's header is damaged");
  TVDBJournalHeader& j = c.Header;
  j.Version = GetU32(h, 8);
  j.HeaderSize = GetU32(h, 12);
  j.PageSize = GetU32(h, 16);
  j.Count = GetU32(h, 20);
  j.Start = GetI64(h, 24);
  j.OriginalSize = GetI64(h, 32);
  j.Identity = GetU64(h, 40);
  j.PagesPos = GetI64(h, 48);
  GetBytes(h, 56, j.DatabaseHeader.data(), j.DatabaseHeader.size());
  if (j.Version != VDB_JOURNAL_VERSION || j.HeaderSize != VDB_JOURNAL_HEADER_SIZE)
    return refuse(u"a journal of another version");
  // The smallest and largest page sizes a database can have (its header field is 16 bits).
  if (j.PageSize < 64 || j.PageSize > 65535 || j.Start < 0 || j.OriginalSize < j.Start || j.Identity == 0 ||
      j.PagesPos < j.Start || j.PagesPos > j.OriginalSize)
    return refuse(u"the journal's header holds impossible values");

  c.State = TVDBJournalState::Valid;
  const int64_t recordSize = static_cast<int64_t>(j.PageSize) + static_cast<int64_t>(kRecordOverhead);
  const int64_t present = (size - static_cast<int64_t>(VDB_JOURNAL_HEADER_SIZE)) / recordSize;
  const int64_t count = std::min<int64_t>(j.Count, present);
  // Every page the change could have recorded lay inside the file as it was.
  const int64_t pagesBound = (j.OriginalSize - j.PagesPos + j.PageSize - 1) / j.PageSize;
  std::vector<uint8_t> record(static_cast<size_t>(recordSize));
  for (int64_t i = 0; i < count; ++i) {
    const int64_t at = static_cast<int64_t>(VDB_JOURNAL_HEADER_SIZE) + i * recordSize;
    if (readAt(at, record.data(), record.size()) != record.size()) {
      c.Problem = u"the journal ends inside a record";
      break;
    }
    const int32_t pageNo = GetI32(record, 0);
    const std::span<const uint8_t> bytes(record.data() + 4, j.PageSize);
    if (GetU32(record, 4 + j.PageSize) != JournalRecordCrc(j.Identity, pageNo, bytes)) {
      c.Problem = u"a record of the journal fails its check";
      break;
    }
    if (pageNo < 0 || pageNo >= pagesBound) {
      c.Problem = u"a record of the journal names a page outside the database";
      break;
    }
    c.Records.push_back({pageNo, at + 4});
  }
  if (c.Problem.empty() && count < j.Count) c.Problem = u"the journal is shorter than its record count";
  const int64_t finishAt = size - static_cast<int64_t>(VDB_JOURNAL_FINISH_SIZE);
  std::array<uint8_t, VDB_JOURNAL_FINISH_SIZE> f{};
  if (finishAt >= static_cast<int64_t>(VDB_JOURNAL_HEADER_SIZE) && readAt(finishAt, f.data(), f.size()) == f.size() &&
      std::memcmp(f.data(), kFinishMagic, sizeof kFinishMagic) == 0 &&
      GetU32(f, 8 + kDatabaseHeaderSize) == FinishCrc(j.Identity, f.data() + 8)) {
    c.Finished = true;
    std::memcpy(c.FinishedHeader.data(), f.data() + 8, kDatabaseHeaderSize);
  }
  return c;
}

TVDBJournalContents ReadJournalFile(THandle handle) {
  return ReadJournal(
      [handle](int64_t at, uint8_t* buffer, size_t count) {
        size_t done = 0;
        ReadFileAt(handle, at, buffer, count, done);
        return done;
      },
      GetFileSize64(handle));
}

// ---------------------------------------------------------------------------------------------------

TVDBJournalWriter::~TVDBJournalWriter() { Close(); }

void TVDBJournalWriter::RaiseWrite(const char16_t* what) const {
  const int error = GetLastError();
  throw EVDBException::CreateNativeFmt(20321, u"Cannot %s the journal '%s'. ErrorCode:%d. ErrorMessage: %s",
                                       {UnicodeString(what), FFileName, error, SysErrorMessage(error)});
}

void TVDBJournalWriter::Begin(const UnicodeString& fileName, const TVDBJournalHeader& header, THandle database) {
  if (Spent() && fileName == FFileName) {
    // The kept file is still ours and locked, and its name is durable already: the new change's header
    // goes over the old one, and its records over the old records, in place, so that syncing them
    // changes no block map (Finish cuts off what is left beyond the change's end). A power cut from here
    // to the first sync leaves the spent journal or the new header over records that fail its identity,
    // each of which an open knows for one the database never depended on (the database header still
    // carries no identity); the count keeps the reader off the records of the old change.
    FSpent = false;
    FHeader = header;
    FHeader.Count = 0;
    FCount = 0;
    FSynced = false;
    FFirstSyncDone = false;
    try {
      WriteHeader();
    } catch (...) {
      Remove();
      throw;
    }
    return;
  }
  Close();
  FFileName = fileName;
  FHeader = header;
  FHeader.Count = 0;
  FCount = 0;
  FHandle = CreateFileLikeW(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, OwnershipOf(database));
  if (FHandle == INVALID_HANDLE_VALUE) RaiseWrite(u"create");
  try {
    // Another process's open may be looking at a journal left here before; it lets go at once.
    bool locked = false;
    for (int i = 0; i < 200 && !(locked = LockFile(FHandle, 0, 1)); ++i) ::usleep(5000);
    if (!locked) RaiseWrite(u"lock");
    if (!SetFileSize(FHandle, 0)) RaiseWrite(u"empty");
    // Not synced yet: nothing needs the journal before the first byte of the database is written over,
    // and Sync, which the writer calls then, makes header, records and name durable together.
    WriteHeader();
    FSynced = false;
    FFirstSyncDone = false;
    FFolderSynced = false;
  } catch (...) {
    Remove();
    throw;
  }
}

void TVDBJournalWriter::WriteHeader() {
  std::array<uint8_t, VDB_JOURNAL_HEADER_SIZE> b{};
  FHeader.Save(b);
  size_t done = 0;
  if (!WriteFileAt(FHandle, 0, b.data(), b.size(), done)) RaiseWrite(u"write");
}

void TVDBJournalWriter::Add(int32_t pageNo, std::span<const uint8_t> bytes) {
  if (bytes.size() != FHeader.PageSize) throw EVDBException::CreateNative(20321, u"Invalid journal record");
  FRecord.resize(bytes.size() + kRecordOverhead);
  PutI32(FRecord, 0, pageNo);
  std::memcpy(FRecord.data() + 4, bytes.data(), bytes.size());
  PutU32(FRecord, 4 + bytes.size(), JournalRecordCrc(FHeader.Identity, pageNo, bytes));
  const int64_t at = static_cast<int64_t>(VDB_JOURNAL_HEADER_SIZE) +
                     static_cast<int64_t>(FCount) * static_cast<int64_t>(FRecord.size());
  size_t done = 0;
  if (!WriteFileAt(FHandle, at, FRecord.data(), FRecord.size(), done)) RaiseWrite(u"write");
  ++FCount;
}

void TVDBJournalWriter::Sync() {
  if (FSynced && !Pending()) return;
  // After the first sync the database may carry the change's identity, and the journal must then never
  // count a record that is not on the disk: a count that arrived without its records would read as damage
  // and stop the rollback. So the records go down before the count that names them.
  if (FFirstSyncDone && Pending() && !FlushFileBuffers(FHandle)) RaiseWrite(u"flush");
  FHeader.Count = FCount;
  WriteHeader();
  // The first sync covers the header and every record at once: until it returns, the database depends on
  // none of them.
  if (!FlushFileBuffers(FHandle)) RaiseWrite(u"flush");
  FFirstSyncDone = true;
  // The journal's name must survive a crash as long as the database may have been written over, which
  // begins only after this first sync; once per file, which a kept journal's changes share. (Its
  // removal is synced by the writer that ends the change.)
  if (!FFolderSynced) {
    if (!SyncFolderOf(FFileName)) RaiseWrite(u"sync the folder of");
    FFolderSynced = true;
  }
  FSynced = true;
}

void TVDBJournalWriter::Finish(std::span<const uint8_t> databaseHeader) {
  if (databaseHeader.size() != kDatabaseHeaderSize) throw EVDBException::CreateNative(20321, u"Invalid journal record");
  std::array<uint8_t, VDB_JOURNAL_FINISH_SIZE> f{};
  PutBytes(f, 0, kFinishMagic, sizeof kFinishMagic);
  PutBytes(f, 8, databaseHeader.data(), kDatabaseHeaderSize);
  PutU32(f, 8 + kDatabaseHeaderSize, FinishCrc(FHeader.Identity, databaseHeader.data()));
  const int64_t at = static_cast<int64_t>(VDB_JOURNAL_HEADER_SIZE) +
                     static_cast<int64_t>(FCount) * (static_cast<int64_t>(FHeader.PageSize) + kRecordOverhead);
  size_t done = 0;
  if (!WriteFileAt(FHandle, at, f.data(), f.size(), done)) RaiseWrite(u"write");
  // The mark is read at the file's end: a kept file's longer past goes.
  const int64_t end = at + static_cast<int64_t>(f.size());
  if (GetFileSize64(FHandle) > end && !SetFileSize(FHandle, end)) RaiseWrite(u"cut");
  // On the disk before the header it names: should the power go once that header is there but before the
  // journal's removal is, the journal found beside the file is known for this change's, and spent.
  if (!FlushFileBuffers(FHandle)) RaiseWrite(u"flush");
}

bool TVDBJournalWriter::Remove() noexcept {
  if (FHandle == INVALID_HANDLE_VALUE) return true;
  // Removed while still locked, so that no other open can take it for one without a writer.
  const bool removed = DeleteFileW(FFileName) || !FileExists(FFileName);
  Close();
  return removed;
}

void TVDBJournalWriter::Close() noexcept {
  FSpent = false;
  if (FHandle == INVALID_HANDLE_VALUE) return;
  CloseHandle(FHandle);
  FHandle = INVALID_HANDLE_VALUE;
}

} // namespace qzr
