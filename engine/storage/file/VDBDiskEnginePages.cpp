// TVDBDiskPageManager: creating and opening database files, the header blocks, page input and output
// with checksum and encryption, the byte locks, object identifiers and apply. The layout and the
// invariants are stated once, in VDBDiskEnginePages.h.
#include "engine/storage/file/VDBDiskEnginePages.h"

#include "engine/storage/stream/VDBCompression.h"
#include "engine/storage/crypto/VDBDiskEngineCrypt.h"
#include "engine/storage/file/VDBDiskEngineCopiedPages.h"
#include "engine/storage/file/VDBDiskEngineFile.h"
#include "engine/storage/file/VDBDiskEngineJournal.h"
#include "engine/storage/file/VDBDiskEngineSpace.h"
#include "engine/storage/file/VDBDiskEngineTablePages.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/base/VDBMemory.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/RetrySettings.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <unordered_set>

namespace qzr {

namespace {

const char16_t SFileNotOpened[] = u"Error - database file is not opened.";
const char16_t SFileInUse[] = u"Error - database file %s is in use.";
const char16_t SDatabaseLocked[] = u"Database is locked";
const char16_t SInvalidFormat[] = u"Invalid database format";

[[noreturn]] void RaiseNative(int32_t code, const char16_t* text) { throw EVDBException::CreateNative(code, text); }

std::mt19937& Random() {
  static std::mt19937 generator{std::random_device{}()};
  return generator;
}

std::atomic<bool> gJournalEnabled{true};

} // namespace

// The map pages a journal records when it begins, at most (see BeginJournal).
constexpr int32_t kJournalMapPagesAtBegin = 64;

void SetDiskJournalEnabled(bool enabled) { gJournalEnabled.store(enabled); }

namespace {

std::mutex gRepairOpensLock;
std::multiset<UnicodeString> gRepairOpens; // expanded file names

bool OpenedForRepair(const UnicodeString& fileName) {
  std::lock_guard guard(gRepairOpensLock);
  return gRepairOpens.count(ExpandFileName(fileName)) > 0;
}

} // namespace

TVDBRepairOpenScope::TVDBRepairOpenScope(const UnicodeString& fileName) : FFileName(ExpandFileName(fileName)) {
  std::lock_guard guard(gRepairOpensLock);
  gRepairOpens.insert(FFileName);
}

TVDBRepairOpenScope::~TVDBRepairOpenScope() {
  std::lock_guard guard(gRepairOpensLock);
  auto it = gRepairOpens.find(FFileName);
  if (it != gRepairOpens.end()) gRepairOpens.erase(it);
}
bool DiskJournalEnabled() { return gJournalEnabled.load(); }

bool IsOpenedForRepair(const UnicodeString& fileName) { return OpenedForRepair(fileName); }

// ---------------------------------------------------------------------------------------------------
// Header blocks

void TVDBDatabaseHeader::Load(std::span<const uint8_t> b) {
  GetBytes(b, 0, Signature.data(), Signature.size());
  HeaderSize = GetI16(b, 16);
  Version = GetF64(b, 18);
  PageSize = GetU16(b, 26);
  ExtentSize = GetU16(b, 28);
  TotalPages = GetI32(b, 30);
  HighestPage = GetI32(b, 34);
  ChangeCounter = GetI32(b, 38);
  State = GetU8(b, 42);
  Encrypted = GetU8(b, 43);
  GetBytes(b, 44, Reserved.data(), Reserved.size());
}

void TVDBDatabaseHeader::Save(std::span<uint8_t> b) const {
  PutBytes(b, 0, Signature.data(), Signature.size());
  PutI16(b, 16, HeaderSize);
  PutF64(b, 18, Version);
  PutU16(b, 26, PageSize);
  PutU16(b, 28, ExtentSize);
  PutI32(b, 30, TotalPages);
  PutI32(b, 34, HighestPage);
  PutI32(b, 38, ChangeCounter);
  PutU8(b, 42, State);
  PutU8(b, 43, Encrypted);
  PutBytes(b, 44, Reserved.data(), Reserved.size());
}

void TVDBCryptoHeader::Load(std::span<const uint8_t> b) {
  CryptoHeaderSize = GetI16(b, 0);
  CryptoAlgorithm = GetU8(b, 2);
  Reserved1 = GetU8(b, 3);
  GetBytes(b, 4, CheckBlock.data(), CheckBlock.size());
  CheckCrc = GetU32(b, 260);
  GetBytes(b, 264, Reserved2.data(), Reserved2.size());
}

void TVDBCryptoHeader::Save(std::span<uint8_t> b) const {
  PutI16(b, 0, CryptoHeaderSize);
  PutU8(b, 2, CryptoAlgorithm);
  PutU8(b, 3, Reserved1);
  PutBytes(b, 4, CheckBlock.data(), CheckBlock.size());
  PutU32(b, 260, CheckCrc);
  PutBytes(b, 264, Reserved2.data(), Reserved2.size());
}

// ---------------------------------------------------------------------------------------------------
// Routines of the unit

UnicodeString PageTypeName(uint16_t pageType) {
  if (pageType >= PageTypeCount)
    throw EVDBException::CreateNativeFmt(30382, u"Unknown Page Type: (%d)", {static_cast<int>(pageType)});
  return PageTypeNames[pageType];
}

void CheckPageType(uint16_t found, uint16_t expected, int32_t nativeCode) {
  if (found == expected) return;
  throw EVDBException::CreateNativeFmt(nativeCode, u"Wrong page type. Found '%s', but expecting: '%s'",
                                       {PageTypeName(found), PageTypeName(expected)});
}

bool RetryWithSleep(int32_t attempts, uint32_t pauseMs, const std::function<bool()>& operation) {
  for (int32_t i = 0; i < attempts; ++i) {
    if (operation()) return true;
    if (!RetryWaitContinues()) return false;
    RetrySleep(pauseMs);
  }
  return false;
}

bool RetryLock(const std::function<bool()>& operation) {
  TRetrySettings s = GetRetrySettings();
  return RetryWithSleep(s.LockAttempts, s.LockPauseMs, operation);
}

bool RetryReaderLock(const std::function<bool()>& operation) {
  const TRetrySettings s = GetRetrySettings();
  if (s.LockPauseMs <= 1) return RetryWithSleep(s.LockAttempts, s.LockPauseMs, operation);
  const int64_t attempts = int64_t(s.LockAttempts) * s.LockPauseMs;
  return RetryWithSleep(int32_t(std::min<int64_t>(attempts, INT32_MAX)), 1, operation);
}

// ---------------------------------------------------------------------------------------------------
// Life cycle

TVDBDiskPageManager::TVDBDiskPageManager()
    : FDatabaseFile(std::make_unique<TVDBDatabaseFile>()),
      FTablePagesCache(std::make_unique<TVDBDiskTablePagesCacheManager>()),
      FCrypt(std::make_unique<TVDBPageCrypt>()), FJournal(std::make_unique<TVDBJournalWriter>()) {
  SetDefaultHeader();
  SetDefaultPositions();
  SetPageSizes(0, VDB_PAGE_HEADER_SIZE);
  // A file's cache reads page after page from its first statement on.
  SetBuffersOnHugePages(true);
}

TVDBDiskPageManager::~TVDBDiskPageManager() {
  FFreeSpaceManager.reset();
  CloseFileQuietly();
}

bool TVDBDiskPageManager::IsOpen() const { return FDatabaseFile->Opened(); }

void TVDBDiskPageManager::SetDefaultHeader() {
  FHeader = TVDBDatabaseHeader{};
  std::memcpy(FHeader.Signature.data(), VDBDatabaseSignature, VDB_SIGNATURE_SIZE);
  FHeader.HeaderSize = VDB_DATABASE_HEADER_SIZE;
  FHeader.Version = VDB_FORMAT_VERSION;
  FHeader.TotalPages = 0;
  FHeader.HighestPage = -1;
  FHeader.State = VDB_STATE_CONSISTENT;
  FCryptoHeader = TVDBCryptoHeader{};
  FCryptoHeader.CryptoHeaderSize = VDB_CRYPTO_HEADER_SIZE;
  FLockAreaHeader.LockAreaSize = VDB_LOCK_AREA_SIZE;
}

void TVDBDiskPageManager::SetDefaultPositions() {
  FStartPos = 0;
  FCryptoHeaderPos = VDB_DATABASE_HEADER_SIZE;
  FLockAreaPos = FCryptoHeaderPos + VDB_CRYPTO_HEADER_SIZE;
  FNextObjectIDPos = FLockAreaPos + VDB_LOCK_AREA_SIZE;
  FPagesPos = FNextObjectIDPos + 4;
}

void TVDBDiskPageManager::SetPageGeometry(uint32_t pageSize) {
  DropReadAhead();
  if (pageSize != PageSize()) {
    FReadAhead.clear(); // buffers of the old size
    FReadAheadCharge.Release();
    FStaging.reset();
    FStagingCharge.Release();
  }
  SetPageSizes(static_cast<uint16_t>(pageSize), VDB_PAGE_HEADER_SIZE);
  SetCapacity(CacheCapacity(MemoryManager().GetFreeMemory(), pageSize));
  SetRunCapacity(RunCacheCapacity(Capacity(), pageSize), RunCacheFirstRoom(pageSize));
}

int32_t TVDBDiskPageManager::RunCacheFirstRoom(uint32_t pageSize) {
  if (pageSize == 0) return 0;
  return static_cast<int32_t>(std::max<int64_t>(VDB_DISK_RUN_FIRST_ROOM_BYTES / pageSize, 1));
}

int32_t TVDBDiskPageManager::RunCacheCapacity(int32_t capacity, uint32_t pageSize) {
  if (pageSize == 0) return 0;
  const int64_t pages = std::max<int64_t>(VDB_DISK_RUN_CACHE_BYTES, 4 * VDB_READ_AHEAD_BYTES) / pageSize;
  // A bound at or above the capacity bounds nothing the capacity does not.
  return pages >= capacity ? 0 : static_cast<int32_t>(std::max<int64_t>(pages, 1));
}

int32_t TVDBDiskPageManager::CacheCapacity(int64_t freeBytes, uint32_t pageSize) {
  const int32_t general = CapacityForFreeMemory(freeBytes);
  if (general == 0 || pageSize == 0) return general;
  const int64_t bytes = std::min<int64_t>(freeBytes / 16, VDB_DISK_CACHE_BYTES);
  return static_cast<int32_t>(std::max<int64_t>(general, bytes / pageSize));
}

namespace {

// A page size and extent size with which every derived figure (data size, map intervals, positions)
// stays in range.
bool ValidGeometry(int64_t pageSize, int64_t extentSize) {
  if (pageSize < VDB_MIN_PAGE_SIZE || pageSize > VDB_MAX_PAGE_SIZE) return false;
  if (extentSize < 1 || extentSize > UINT16_MAX) return false;
  int64_t eamInterval = 4 * (pageSize - VDB_PAGE_HEADER_SIZE) * extentSize;
  return eamInterval <= INT32_MAX;
}

} // namespace

void TVDBDiskPageManager::CheckHeaderValues() const {
  if (!ValidGeometry(FHeader.PageSize, FHeader.ExtentSize) || FHeader.TotalPages < 0 || FHeader.HighestPage < -1)
    RaiseNative(20237, SInvalidFormat);
}

void TVDBDiskPageManager::CloseFileQuietly() noexcept {
  if (FJournal && FJournal->Active()) {
    // Only uncommitted allocations are left in it (an apply ends its journal); the pages they took would
    // otherwise stay in use with nothing naming them. A rollback that fails leaves the journal hot for
    // the next open.
    try {
      RollBackActiveJournal();
    } catch (...) {
      FJournal->Close();
    }
    FJournaled.clear();
    FShrinkPending = false;
  }
  if (FJournal && FJournal->Spent()) DropJournalFile();
  FGroupDepth = 0;
  FGroupRolledBack = false;
  try {
    if (FDatabaseFile && FDatabaseFile->Opened()) FDatabaseFile->CloseFile();
  } catch (...) {
    // A failure to close leaves the file counted as closed; the handle is gone either way.
  }
  FDatabaseLockDepth = 0;
  if (FFreeSpaceManager) FFreeSpaceManager->DropMapCache();
  DropReadAhead();
  FLastPageRead = -2;
  FRunLength = 0;
  FKnownPagesInStore = -1;
}

void TVDBDiskPageManager::CreateDatabaseFile(const UnicodeString& fileName, const TVDBPassword& password,
                                             int32_t pageSize, int32_t extentSize) {
  if (IsOpen()) throw EVDBException::CreateNativeFmt(10461, SFileInUse, {fileName});
  if (!ValidGeometry(pageSize, extentSize)) RaiseNative(20237, SInvalidFormat);
  // The page routines leave a buffer untouched for an unknown algorithm byte; a database created with one
  // would store its pages in plain while its header says they are enciphered.
  if (!password.Password.empty() && static_cast<unsigned>(password.CryptoAlgorithm) > 7)
    RaiseNative(20237, SInvalidFormat);
  SetDefaultHeader();
  SetDefaultPositions();
  SetPageGeometry(static_cast<uint32_t>(pageSize));
  FPassword = password;
  FCrypt->SetPassword(password.Password);
  FReadOnly = false;
  FExclusive = false;
  FLastReadOnlyObjectID = 0;
  FJournalNote.clear();
  FJournalLeftAlone = false;
  FForeignJournalSeen = false;
  // A file that keeps another name lives on: a journal under this name may still be its own.
  const bool livesOn = FileLinkCount(fileName) > 1;
  FDatabaseFile->CreateFile(fileName, FNewFileLike);
  // A journal under the names only this file's writers use belonged to the file just replaced (or to a file
  // long gone); those that another file's writers may have used as well are left to their owners.
  if (!livesOn)
    for (const UnicodeString& name : JournalNamesOf(fileName, FDatabaseFile->Handle()).Unique) DeleteFileW(name);
  // Its own identity tells this file from every other, also one that takes its name later: no journal
  // written for another file is ever taken for its own (journal invariant 8).
  PutU64(FHeader.Reserved, VDB_FILE_ID_OFFSET - 44, NewRandomIdentity());
  try {
    bool encrypted = !password.Password.empty();
    FHeader.Encrypted = encrypted ? 0xFF : 0;
    FHeader.PageSize = static_cast<uint16_t>(pageSize);
    FHeader.ExtentSize = static_cast<uint16_t>(extentSize);
    if (encrypted) {
      FCryptoHeader.CryptoAlgorithm = password.CryptoAlgorithm;
      std::uniform_int_distribution<int> byte(0, 254);
      for (uint8_t& b : FCryptoHeader.CheckBlock) b = static_cast<uint8_t>(byte(Random()));
      FCryptoHeader.CheckCrc = UpdateCrc32(0, FCryptoHeader.CheckBlock.data(), VDB_CHECK_BLOCK_SIZE);
      FCrypt->Encrypt(password.CryptoAlgorithm, FCryptoHeader.CheckBlock.data(), VDB_CHECK_BLOCK_SIZE);
    }
    WriteDatabaseHeader();
    WriteCryptoHeader();
    WriteLockAreaHeader();
    InitNextObjectID();
    FFreeSpaceManager = std::make_unique<TVDBDatabaseFreeSpaceManager>(*this);
  } catch (...) {
    FFreeSpaceManager.reset();
    CloseFileQuietly();
    throw;
  }
}

bool TVDBDiskPageManager::ProbeReadOnly(const UnicodeString& fileName, bool& multiUser) {
  uint32_t attributes = GetFileAttributesW(fileName);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    multiUser = false;
    return true;
  }
  // Opening for writing is the whole test here: POSIX has no share modes that could refuse a later
  // write, so the first byte is not written back (which would change the file's modification time).
  uint32_t share = multiUser ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : FILE_SHARE_WRITE;
  THandle h = CreateFileW(fileName, GENERIC_READ | GENERIC_WRITE, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return true;
  CloseHandle(h);
  return false;
}

void TVDBDiskPageManager::OpenDatabaseFile(const UnicodeString& fileName, const TVDBPassword& password,
                                           bool& multiUser, bool exclusive, bool& needsRepair, bool& readOnly) {
  if (IsOpen()) throw EVDBException::CreateNativeFmt(10462, SFileInUse, {fileName});
  FPassword = password;
  needsRepair = false;
  if (!readOnly && FileExists(fileName)) readOnly = ProbeReadOnly(fileName, multiUser);
  FMultiUser = multiUser;
  FExclusive = exclusive;
  FLastReadOnlyObjectID = 0;
  if (readOnly) {
    FDatabaseFile->OpenFile(fileName, vdbfaReadOnly, vdbfsShareReadWrite);
  } else if (exclusive) {
    FDatabaseFile->OpenFile(fileName, vdbfaReadWrite, vdbfsExclusive);
    FMultiUser = false;
  } else {
    FDatabaseFile->OpenFile(fileName, vdbfaReadWrite, vdbfsShareReadWrite);
  }
  FReadOnly = readOnly;
  FJournalNote.clear();
  FJournalLeftAlone = false;
  FForeignJournalSeen = false;
  FJournalHeldByWriter = false;
  try {
    SetDefaultPositions();
    int64_t start = 0;
    std::vector<uint8_t> head;
    if (!FDatabaseFile->FindDatabaseStart(start, &head)) start = 0;
    FStartPos = start;
    // The signature and the header size never change after creation, so they can be read before the
    // database lock, whose byte they place; the bytes the signature search read at the start serve.
    if (head.size() >= TVDBDatabaseHeader::Size)
      FHeader.Load(std::span<const uint8_t>(head.data(), TVDBDatabaseHeader::Size));
    else
      ReadDatabaseHeader();
    if (std::memcmp(FHeader.Signature.data(), VDBDatabaseSignature, VDB_SIGNATURE_SIZE) != 0)
      throw EVDBException::CreateNativeFmt(
          10470, u"Invalid file format. Found signature: '%s', expected: '%s'",
          {VisibleBytes(std::string_view(reinterpret_cast<const char*>(FHeader.Signature.data()),
                                         FHeader.Signature.size())),
           TVarRec::Ansi(VDBDatabaseSignature)});
    if (FHeader.HeaderSize < VDB_DATABASE_HEADER_SIZE) RaiseNative(20237, SInvalidFormat);
    FCryptoHeaderPos = FStartPos + FHeader.HeaderSize;
    FLockAreaPos = FCryptoHeaderPos + VDB_CRYPTO_HEADER_SIZE;

    // A multi-user reader reads under table locks, which a committing writer holds while it waits for the
    // database lock: it cannot keep that lock as well.
    const bool steady = FSteadyRead && readOnly && !FMultiUser;
    const auto lock = [this] { return LockDatabase(); };
    if (!(steady ? RetryReaderLock(lock) : RetryLock(lock))) RaiseNative(20230, SDatabaseLocked);
    try {
      RecoverJournal(readOnly);
      ReadDatabaseHeader();
    } catch (...) {
      UnlockDatabase();
      throw;
    }
    // A steady reader reads everything after the header under the same lock (invariant 12); closing the
    // file releases it.
    if (!steady) UnlockDatabase();
    // A change group of a live writer, between two of its applies, is no file to repair (invariant 10).
    const bool changeInFlight = FHeader.State == VDB_STATE_APPLYING && FJournalHeldByWriter;
    needsRepair = (FHeader.State != VDB_STATE_CONSISTENT && !changeInFlight) || NeedsNewFormat(FHeader.Version);
    CheckHeaderValues();
    SetPageGeometry(FHeader.PageSize);

    ReadCryptoHeader();
    if (IsEncrypted()) {
      FPassword.CryptoAlgorithm = static_cast<TVDBCryptoAlgorithm>(FCryptoHeader.CryptoAlgorithm);
      CheckPasswordBlock();
    }
    FCrypt->SetPassword(FPassword.Password);
    if (FCryptoHeaderPos + FCryptoHeader.CryptoHeaderSize != FLockAreaPos) RaiseNative(20237, SInvalidFormat);

    ReadLockAreaHeader();
    // The lock bytes (3 and 4) must lie inside the area, before the object-identifier word.
    if (FLockAreaHeader.LockAreaSize <= TVDBLockAreaHeader::DatabaseLockOffset) RaiseNative(20237, SInvalidFormat);
    FNextObjectIDPos = FLockAreaPos + FLockAreaHeader.LockAreaSize;
    FPagesPos = FNextObjectIDPos + 4;
    FFreeSpaceManager = std::make_unique<TVDBDatabaseFreeSpaceManager>(*this);
  } catch (...) {
    FFreeSpaceManager.reset();
    CloseFileQuietly();
    throw;
  }
}

void TVDBDiskPageManager::CheckPasswordBlock() {
  std::array<uint8_t, VDB_CHECK_BLOCK_SIZE> block = FCryptoHeader.CheckBlock;
  TVDBPageCrypt crypt(FPassword.Password);
  crypt.Decrypt(FPassword.CryptoAlgorithm, block.data(), VDB_CHECK_BLOCK_SIZE);
  if (UpdateCrc32(0, block.data(), block.size()) != FCryptoHeader.CheckCrc)
    RaiseNative(30445, u"Cannot open database - incorrect password");
}

void TVDBDiskPageManager::CloseDatabaseFile() {
  CloseFileQuietly();
  FFreeSpaceManager.reset();
}

// ---------------------------------------------------------------------------------------------------
// Header blocks in the file

void TVDBDiskPageManager::ReadDatabaseHeader() {
  if (!IsOpen()) RaiseNative(10459, SFileNotOpened);
  std::array<uint8_t, TVDBDatabaseHeader::Size> b{};
  FDatabaseFile->ReadBufferChecked(b.data(), 10464, FStartPos, b.size());
  FHeader.Load(b);
  // Counts that wait for the apply are newer than the file's (invariant 11).
  if (FFreeSpaceManager) FFreeSpaceManager->KeepDeferredCounts(FHeader);
}

void TVDBDiskPageManager::WriteDatabaseHeader() {
  if (!IsOpen()) RaiseNative(10460, SFileNotOpened);
  if (JournalsWrites()) BeginJournal();
  // A header written outside a change would no longer be the one a kept spent journal names.
  if (FJournal->Spent()) DropJournalFile();
  if (!FJournalBatch) JournalDurable();
  // The header carries the identity of the change that runs, and none once it has finished.
  const uint64_t identity = FJournal->Active() && !FCommitting ? FJournal->Header().Identity : 0;
  PutU64(FHeader.Reserved, VDB_JOURNAL_ID_OFFSET - 44, identity);
  std::array<uint8_t, TVDBDatabaseHeader::Size> b{};
  FHeader.Save(b);
  // The header that ends a change names it as the last one finished: its journal, kept or left behind,
  // is then known for spent without its finish mark (journal invariant 8). Not a change that ends with the
  // header as it began, whose journal goes at once (EndJournal).
  if (FCommitting && FJournal->Active() && b != FJournal->Header().DatabaseHeader) {
    PutU64(FHeader.Reserved, VDB_JOURNAL_LAST_ID_OFFSET - 44, FJournal->Header().Identity);
    FHeader.Save(b);
  }
  // The journal names the header that ends its change, so that it is known for spent should the process
  // die before removing it (journal invariant 6).
  if (FCommitting && FJournal->Active()) FJournal->Finish(b);
  FDatabaseFile->WriteBuffer(b.data(), 10462, FStartPos, b.size());
}

void TVDBDiskPageManager::ReadCryptoHeader() {
  if (!IsOpen()) RaiseNative(30436, SFileNotOpened);
  std::array<uint8_t, TVDBCryptoHeader::Size> b{};
  FDatabaseFile->ReadBufferChecked(b.data(), 30439, FCryptoHeaderPos, b.size());
  FCryptoHeader.Load(b);
}

void TVDBDiskPageManager::WriteCryptoHeader() {
  if (!IsOpen()) RaiseNative(30437, SFileNotOpened);
  std::array<uint8_t, TVDBCryptoHeader::Size> b{};
  FCryptoHeader.Save(b);
  FDatabaseFile->WriteBuffer(b.data(), 30438, FCryptoHeaderPos, b.size());
}

void TVDBDiskPageManager::ReadLockAreaHeader() {
  if (!IsOpen()) RaiseNative(30441, SFileNotOpened);
  std::array<uint8_t, 2> b{};
  FDatabaseFile->ReadBufferChecked(b.data(), 30442, FLockAreaPos, b.size());
  FLockAreaHeader.LockAreaSize = GetI16(b, 0);
}

void TVDBDiskPageManager::WriteLockAreaHeader() {
  if (!IsOpen()) RaiseNative(30443, SFileNotOpened);
  std::array<uint8_t, TVDBLockAreaHeader::Size> b{};
  PutI16(b, 0, FLockAreaHeader.LockAreaSize);
  FDatabaseFile->WriteBuffer(b.data(), 30444, FLockAreaPos, b.size());
}

// ---------------------------------------------------------------------------------------------------
// Pages

int64_t TVDBDiskPageManager::GetPageOffset(int32_t pageNo) const {
  // Every negative number is refused: -1 is "no page", and the others would address the header blocks.
  if (pageNo < 0) throw EVDBException::CreateNativeFmt(10471, u"Invalid PageNo = %d", {pageNo});
  if (!FReadFrom.empty())
    if (const auto at = FReadFrom.find(pageNo); at != FReadFrom.end()) pageNo = at->second;
  return CheckedAdd(FPagesPos, CheckedMul<int64_t>(pageNo, PageSize()));
}

void TVDBDiskPageManager::ReadSwappedPages(int32_t a, int32_t b) {
  if (!FReadOnly) RaiseNative(20039, u"Invalid page modification");
  FReadFrom[a] = b;
  FReadFrom[b] = a;
  DropReadAhead();
}

bool TVDBDiskPageManager::IsMapPage(int32_t pageNo) const {
  return FFreeSpaceManager && FFreeSpaceManager->IsMapPage(pageNo);
}

void TVDBDiskPageManager::CheckNotMapPage(int32_t pageNo) const {
  if (FFreeSpaceManager) FFreeSpaceManager->CheckNotMapPage(pageNo);
}

int32_t TVDBDiskPageManager::ReadAheadWindow() const {
  // Pages beyond what the cache keeps would be pushed out again before they were asked for.
  // At most 256 buffers, however small the pages: one transfer takes at most IOV_MAX parts.
  size_t pages = PageSize() == 0 ? 0 : std::min<size_t>(VDB_READ_AHEAD_BYTES / PageSize(), 256);
  return static_cast<int32_t>(std::min<size_t>(pages, static_cast<size_t>(std::max(Capacity(), 0))));
}

// A window as long as the run read so far, doubling up to the full one: two pages that happen to lie side
// by side in a reader that jumps about (the rows of one parent, scattered over the table) cost a transfer
// of two pages rather than of the full window, while a long sequential read still reaches the full window
// after a handful of transfers.
int32_t TVDBDiskPageManager::ReadAheadPages() const {
  if (!FReadFrom.empty()) return 1;
  return std::min(ReadAheadWindow(), std::max(FRunLength, 2));
}

// Starts a read-ahead at pageNo: one transfer scattered straight into page-size buffers, which the pages
// asked for next take over as they are, so that a page read in line costs neither a copy nor zeroing.
// Answers whether the window now holds pageNo.
bool TVDBDiskPageManager::FillReadAhead(int32_t pageNo, int64_t offset, int32_t window) {
  DropReadAhead();
  const size_t size = PageSize();
  // Windows grow and shrink with the run; buffers past a short window stay for the next long one.
  if (FReadAhead.size() < static_cast<size_t>(window)) FReadAhead.resize(static_cast<size_t>(window));
  std::vector<uint8_t*> parts(static_cast<size_t>(window));
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!FReadAhead[i]) FReadAhead[i] = NewPageBuffer();
    parts[i] = FReadAhead[i].get();
  }
  int64_t buffers = 0;
  for (const auto& b : FReadAhead) buffers += b ? 1 : 0;
  FReadAheadCharge.Set(buffers * static_cast<int64_t>(size));
  size_t done = 0;
  if (!ReadFileScatterAt(FDatabaseFile->Handle(), offset, parts.data(), parts.size(), size, done)) return false;
  // Only whole pages are kept; a page cut short by the end of the file is read alone.
  FReadAheadFirst = pageNo;
  FReadAheadCount = static_cast<int32_t>(done / size);
  return FReadAheadCount > 0;
}

// The raw bytes of one page. A page without a buffer takes one from the read-ahead window when the
// window holds it; a page that follows the one read last starts a new window; others (random access, map
// pages, multi-user) read one page, so that they pay no transfer of pages nobody asked for. A short read
// at the end of the file is not a failure: the bytes not read keep their previous content (a fresh
// buffer's zeros and initial header for a page without one).
bool TVDBDiskPageManager::ReadRawPage(TVDBPage* page, int64_t offset, bool* staged, size_t* read) {
  if (staged) *staged = false;
  const size_t size = PageSize();
  if (read) *read = size;
  const int32_t pageNo = page->PageNo;
  if (FMultiUser) {
    // Another process may rewrite any page at any time: only the file itself is current.
    DropReadAhead();
  } else if (IsMapPage(pageNo)) {
    // A map read is followed by a map write, which empties the window: a map page is read alone and
    // neither starts a read-ahead nor breaks the run of the data pages around it.
  } else if (!page->HasBuffer()) {
    const int64_t previous = FLastPageRead;
    FLastPageRead = pageNo;
    int64_t index = static_cast<int64_t>(pageNo) - FReadAheadFirst;
    bool held = index >= 0 && index < FReadAheadCount && FReadAhead[static_cast<size_t>(index)];
    // A reader that follows two runs at once (a table's records and their BLOBs in one stretch of the
    // file) takes the window's pages out of order: a page from the window, or the one right after it,
    // goes on with the run as the page after the last one read does.
    const bool inLine = pageNo == previous + 1 || held || (FReadAheadCount > 0 && index == FReadAheadCount);
    FRunLength = inLine ? std::min(FRunLength, 1 << 20) + 1 : 1;
    if (!held && inLine) {
      int32_t window = ReadAheadPages();
      if (window > 1 && FillReadAhead(pageNo, offset, window)) {
        index = 0;
        held = true;
      }
    }
    if (held) {
      page->InRun = true;
      page->AdoptBuffer(std::move(FReadAhead[static_cast<size_t>(index)]));
      FReadAheadCharge.Set(FReadAheadCharge.Bytes() - static_cast<int64_t>(size));
      return true;
    }
  }
  const bool fresh = !page->HasBuffer();
  const bool stage = fresh && staged && IsEncrypted() && !IsMapPage(pageNo);
  if (stage && !FStaging) {
    FStagingCharge.Set(static_cast<int64_t>(size));
    FStaging = NewPageBuffer();
  }
  if (fresh && !stage) page->AdoptBuffer(NewPageBuffer());
  uint8_t* into = stage ? FStaging.get() : page->Buffer();
  size_t done = 0;
  bool ok = ReadFileAt(FDatabaseFile->Handle(), offset, into, size, done);
  if (!ok) {
    // Once more through the file object, which recovers from a broken handle.
    int64_t read = 0;
    ok = FDatabaseFile->ReadBuffer(into, offset, static_cast<int64_t>(size), read);
    done = static_cast<size_t>(std::max<int64_t>(read, 0));
  }
  if (!ok) return false;
  if (read) *read = done;
  if (stage) {
    page->AdoptBuffer(NewPageBuffer());
    if (done == size) {
      std::memcpy(page->Buffer(), into, PageHeaderSize());
      *staged = true;
      return true;
    }
    std::memcpy(page->Buffer(), into, done); // a page cut short is deciphered in place, as read
  }
  if (fresh && done < size) page->FillUnreadTail(done);
  return true;
}

bool TVDBDiskPageManager::ReadPage(TVDBPage* page) {
  int64_t offset = GetPageOffset(page->PageNo);
  const bool fresh = !page->HasBuffer();
  bool staged = false;
  size_t read = 0;
  bool ok = ReadRawPage(page, offset, &staged, &read);
  page->ReadFlag = true;
  if (!ok) {
    // What a failed transfer left in a fresh buffer is not a page; the stamp marks it unreadable.
    if (fresh) page->AllocBuffer();
    page->SetStamp(VDB_INVALID_STAMP);
    return false;
  }
  // A page wholly past the end of the file has no enciphered bytes to decipher or check: it reads as in a
  // plain file, a page that was never written (a page a rolled-back transaction took, which the rollback
  // cut from the file, and that a dataset's row of that transaction still names). Its header tells every
  // reader that it is no page of anything.
  if (IsEncrypted() && !IsMapPage(page->PageNo) && read > 0) {
    auto algorithm = static_cast<TVDBCryptoAlgorithm>(page->Buffer()[PH_ALGORITHM]);
    if (staged)
      FCrypt->Decrypt(algorithm, FStaging.get() + PageHeaderSize(), page->Data(), PageDataSize());
    else
      FCrypt->Decrypt(algorithm, page->Data(), PageDataSize());
    // A freed page holds no enciphered data to check: only its stamp was written when it was freed, over
    // whatever bytes it had, none at all for a page taken and given back before anything was written to
    // it (a row added in a transaction that rolled back). Its stamp tells every reader that it is no page
    // of anything, as it does in a plain file.
    if (!PageChecksSuspended() && page->GetStamp() != VDB_INVALID_STAMP) {
      uint32_t stored = GetU32(page->Bytes(), PH_CRC);
      if (UpdateCrc32(0, page->Data(), PageDataSize()) != stored) {
        // The next attempt goes back to the file rather than to the same bytes.
        DropReadAhead();
        throw EVDBException::CreateNativeFmt(30446, u"Decrypt page error. Check CRC failed. PageNo: %d",
                                             {page->PageNo});
      }
    }
  }
  return true;
}

namespace {

int32_t NextStamp(int32_t stamp) {
  do {
    stamp = CheckedAdd(stamp, 1);
    if (stamp == 0x7FFFFFFD) stamp = 0;
  } while (stamp > 0x7FFFFFFD);
  return stamp;
}

// Pages an apply writes in one transfer at most.
constexpr size_t kRunPages = 32;

} // namespace

void TVDBDiskPageManager::WritePage(TVDBPage* page) {
  if (page->Written) {
    page->Written = false;
    return;
  }
  JournalPage(page->PageNo);
  WritingPage(page->PageNo);
  const int32_t old = page->GetStamp();
  const int32_t stamp = NextStamp(old);
  int64_t offset = GetPageOffset(page->PageNo);
  bool encipher = IsEncrypted() && !IsMapPage(page->PageNo) && page->EncryptOnWrite;
  auto algorithm = FPassword.CryptoAlgorithm;
  // The new stamp travels in the bytes written, but it is the page's stamp only once they are in the
  // file: a failed write leaves the page as it was (stamp and plain data), still dirty, to be written
  // again with the same next stamp.
  page->SetStamp(stamp);
  try {
    if (encipher) {
      page->Buffer()[PH_ALGORITHM] = algorithm;
      PutU32(page->Bytes(), PH_CRC, UpdateCrc32(0, page->Data(), PageDataSize()));
      FCrypt->Encrypt(algorithm, page->Data(), PageDataSize());
    }
    FDatabaseFile->WriteBuffer(page->Buffer(), 10469, offset, PageSize());
  } catch (...) {
    if (encipher) FCrypt->Decrypt(algorithm, page->Data(), PageDataSize());
    page->SetStamp(old);
    throw;
  }
  if (encipher) FCrypt->Decrypt(algorithm, page->Data(), PageDataSize());
}

// An apply's pages that follow one another in the file go there in one transfer each run, ahead of the
// apply's loop, whose write of each then finds it done. The pages change (stamp, cipher fields) only once
// their run is in the file; a failure leaves every page as it was, still to be written.
void TVDBDiskPageManager::WritingDirtyPages(const TVDBSortedPageList& dirty) {
  // What the apply refuses, it refuses before anything is written.
  for (int32_t i = 0; i < dirty.Count(); ++i)
    if (!dirty.Items(i)->Dirty || dirty.Items(i)->UseCount > 0) return;
  std::vector<TVDBPage*> run;
  run.reserve(kRunPages);
  std::vector<std::pair<TVDBPage*, int32_t>> written; // and its stamp before
  auto flush = [&] {
    if (run.size() > 1) {
      for (TVDBPage* page : run) written.emplace_back(page, page->GetStamp());
      WritePageRun(run.data(), run.size());
    }
    run.clear();
  };
  try {
    for (int32_t i = 0; i < dirty.Count(); ++i) {
      TVDBPage* page = dirty.Items(i);
      if (!run.empty() && (run.back()->PageNo + 1 != page->PageNo || run.size() == kRunPages)) flush();
      run.push_back(page);
    }
    flush();
  } catch (...) {
    for (auto& [page, stamp] : written) {
      page->Written = false;
      page->SetStamp(stamp);
    }
    throw;
  }
}

void TVDBDiskPageManager::WritePageRun(TVDBPage* const* pages, size_t count) {
  const size_t size = PageSize();
  FRunBuffer.resize(count * size);
  const auto algorithm = FPassword.CryptoAlgorithm;
  for (size_t k = 0; k < count; ++k) {
    TVDBPage* page = pages[k];
    JournalPage(page->PageNo);
    WritingPage(page->PageNo);
    uint8_t* to = FRunBuffer.data() + k * size;
    std::memcpy(to, page->Buffer(), size);
    PutI32(std::span<uint8_t>(to, size), PH_STAMP, NextStamp(page->GetStamp()));
    // Enciphered in the copy: the cached page stays plain, with the cipher fields it is written with.
    if (IsEncrypted() && !IsMapPage(page->PageNo) && page->EncryptOnWrite) {
      to[PH_ALGORITHM] = algorithm;
      PutU32(std::span<uint8_t>(to, size), PH_CRC, UpdateCrc32(0, to + PageHeaderSize(), PageDataSize()));
      FCrypt->Encrypt(algorithm, to + PageHeaderSize(), PageDataSize());
    }
  }
  FDatabaseFile->WriteBuffer(FRunBuffer.data(), 10469, GetPageOffset(pages[0]->PageNo), int64_t(count * size));
  for (size_t k = 0; k < count; ++k) {
    TVDBPage* page = pages[k];
    uint8_t* from = FRunBuffer.data() + k * size;
    std::memcpy(page->Buffer(), from, PageHeaderSize());
    page->Written = true;
  }
}

void TVDBDiskPageManager::ReadPagePart(void* buffer, int32_t pageNo, uint16_t count, uint16_t offset) {
  if (static_cast<uint32_t>(offset) + count > PageSize())
    throw EVDBException::CreateNativeFmt(10476, u"Error - invalid page offset = %d, page size = %d",
                                         {static_cast<int>(offset) + count, static_cast<int>(PageSize())});
  FDatabaseFile->ReadBufferChecked(buffer, 10474, GetPageOffset(pageNo) + offset, count);
}

void TVDBDiskPageManager::WritePagePart(const void* buffer, int32_t pageNo, uint16_t count, uint16_t offset) {
  if (static_cast<uint32_t>(offset) + count > PageSize())
    throw EVDBException::CreateNativeFmt(10477, u"Error - invalid page offset = %d, page size = %d",
                                         {static_cast<int>(offset) + count, static_cast<int>(PageSize())});
  WritingPage(pageNo);
  FDatabaseFile->WriteBuffer(buffer, 10475, GetPageOffset(pageNo) + offset, count);
}

int32_t TVDBDiskPageManager::ReadPageStamp(int32_t pageNo) {
  // A stamp check asks whether the file has changed under us; buffered bytes would answer for the past.
  DropReadAhead();
  std::array<uint8_t, 4> b{};
  int64_t read = 0;
  try {
    if (!FDatabaseFile->ReadBuffer(b.data(), GetPageOffset(pageNo) + PH_STAMP, 4, read) || read != 4)
      return VDB_INVALID_STAMP;
  } catch (const Exception&) {
    return VDB_INVALID_STAMP;
  }
  return GetI32(b, 0);
}

void TVDBDiskPageManager::WritePageStamp(int32_t pageNo, int32_t stamp) {
  JournalPage(pageNo);
  WritingPage(pageNo);
  std::array<uint8_t, 4> b{};
  PutI32(b, 0, stamp);
  FDatabaseFile->WriteBuffer(b.data(), 20198, GetPageOffset(pageNo) + PH_STAMP, 4);
}

void TVDBDiskPageManager::AllocatePage(TVDBPage* page) {
  if (!FFreeSpaceManager) FDatabaseFile->CheckOpened(u"AllocatePage");
  FAllocating = true;
  try {
    page->PageNo = FFreeSpaceManager->AllocatePage();
  } catch (...) {
    FAllocating = false;
    throw;
  }
  FAllocating = false;
  page->AllocBuffer();
}

void TVDBDiskPageManager::FreePage(int32_t pageNo) {
  if (!FFreeSpaceManager) FDatabaseFile->CheckOpened(u"FreePage");
  WritePageStamp(pageNo, VDB_INVALID_STAMP);
  FFreeSpaceManager->FreePage(pageNo);
}

void TVDBDiskPageManager::RemovePage(int32_t session, int32_t pageNo) {
  CheckNotMapPage(pageNo);
  TVDBPageManager::RemovePage(session, pageNo);
}

TVDBPage* TVDBDiskPageManager::GetPage(int32_t session, int32_t pageNo, bool checkChanges, uint16_t expectedType) {
  CheckNotMapPage(pageNo);
  return TVDBPageManager::GetPage(session, pageNo, checkChanges, expectedType);
}

bool TVDBDiskPageManager::IsTableStateCurrent(int32_t session, TVDBPage* page) {
  if (!FMultiUser) return true;
  int32_t current = 0, saved = 0;
  if (!FTablePagesCache->GetCurrentState(session, current)) return false;
  return page->GetTableState(session, saved) && saved == current;
}

void TVDBDiskPageManager::SaveTableState(int32_t session, TVDBPage* page) {
  if (!FMultiUser) return;
  int32_t current = 0;
  if (FTablePagesCache->GetCurrentState(session, current)) page->SetTableState(session, current);
}

int32_t TVDBDiskPageManager::GetPageCount() {
  // Another process holds the lock only while it opens the file or puts a change into it: a table's open
  // that meets it then waits, as every other taker of the lock does, rather than fail.
  if (!RetryLock([this] { return LockDatabase(); })) RaiseNative(20236, SDatabaseLocked);
  try {
    ReadDatabaseHeader();
  } catch (...) {
    UnlockDatabase();
    throw;
  }
  UnlockDatabase();
  FPageCount = FHeader.TotalPages;
  return FHeader.TotalPages;
}

int32_t TVDBDiskPageManager::PagesInStore() {
  // Opening a table checks several chains against the bound: one look at the file's size serves them.
  if (FKnownPagesInStore >= 0 && IsOpen() && PageSize() != 0) return FKnownPagesInStore;
  return PagesInStoreNow();
}

int32_t TVDBDiskPageManager::PagesInStoreNow() {
  FKnownPagesInStore = -1;
  if (!IsOpen() || PageSize() == 0) return 0;
  int64_t bytes = FDatabaseFile->GetSize() - FPagesPos;
  FKnownPagesInStore =
      bytes <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>((bytes + PageSize() - 1) / PageSize(), INT32_MAX));
  return FKnownPagesInStore;
}

void TVDBDiskPageManager::ApplySessionPages(int32_t session) {
  const TVDBSessionPageInfo* info = SessionInfo(session);
  if (!info || (info->DirtyList->Count() == 0 && info->AddedPages.empty() && info->RemovedPages.empty())) return;
  if (!RetryLock([this] { return LockDatabase(); })) RaiseNative(20213, SDatabaseLocked);
  FApplying = true;
  try {
    ReadDatabaseHeader();
    // Committing over a change cut short would mark the file consistent with part of that change in it.
    if (HalfApplied()) RaiseHalfApplied();
    if (JournalsWrites()) JournalSessionPages(*info, false);
    FHeader.State = VDB_STATE_APPLYING;
    WriteDatabaseHeader();
    // A group's mark reaches the disk before its first page is written over (invariant 10): a power cut that
    // kept some of the group's pages and lost the mark would leave a file that says it is sound, which
    // without the journal nothing puts right. Later applies of the group find the mark on the disk already.
    if (InChangeGroup() && !FGroupMarked && FJournal->Active()) FDatabaseFile->FlushFileBuffers();
    TVDBPageManager::ApplySessionPages(session);
    if (FFreeSpaceManager) FFreeSpaceManager->WriteDeferred();
    const bool journaled = FJournal->Active();
    // The pages are on the disk before the header says that they are the file's.
    if (journaled) FDatabaseFile->FlushFileBuffers();
    // A counter compared only for equality: it wraps instead of failing an apply that has been written.
    FHeader.ChangeCounter = FHeader.ChangeCounter == INT32_MAX ? 0 : FHeader.ChangeCounter + 1;
    // Inside a group the header keeps the identity, and says that the change goes on: the group's journal
    // stays hot until the group ends (invariant 10).
    const bool grouped = InChangeGroup();
    FGroupMarked = grouped && journaled;
    FHeader.State = FGroupMarked ? VDB_STATE_APPLYING : VDB_STATE_CONSISTENT;
    FCommitting = !grouped;
    WriteDatabaseHeader();
    FCommitting = false;
    if (journaled && !grouped) EndJournal(true);
  } catch (...) {
    // Pages written ahead that the failed apply did not reach are still to be written.
    if (const TVDBSessionPageInfo* left = SessionInfo(session))
      for (int32_t i = 0; i < left->DirtyList->Count(); ++i) left->DirtyList->Items(i)->Written = false;
    FCommitting = false;
    FApplying = false;
    // The state byte the failed apply left is its own, whatever the group had marked.
    FGroupMarked = false;
    // Rolled back at once, so that the file reads as before the change and not as needing repair; not
    // while another session of this process has allocations of its own under the same journal, which a
    // rollback would free under its feet (the journal then stays, and the file shows state 1 as before).
    if (FJournal->Active() && (FMultiUser || !OtherSessionsPending(session))) {
      try {
        RollBackActiveJournal();
        if (InChangeGroup()) FGroupRolledBack = true;
      } catch (...) {
        // The journal stays hot for the next open.
      }
    }
    UnlockDatabase();
    throw;
  }
  FApplying = false;
  UnlockDatabase();
}

void TVDBDiskPageManager::CancelSessionPages(int32_t session) {
  FCancelling = true;
  try {
    // Cancelling frees the pages the session took, which writes over them.
    const TVDBSessionPageInfo* info = SessionInfo(session);
    if (info && !info->AddedPages.empty() && JournalsWrites()) JournalSessionPages(*info, true);
    TVDBPageManager::CancelSessionPages(session);
  } catch (...) {
    FCancelling = false;
    throw;
  }
  FCancelling = false;
  // Single-user, a journal outlives a cancel only while another session still has a change pending, or
  // until its group ends.
  if (!FJournal->Active() || FMultiUser || InChangeGroup() || OtherSessionsPending(VDB_NO_SESSION)) return;
  if (!RetryLock([this] { return LockDatabase(); })) RaiseNative(20213, SDatabaseLocked);
  try {
    EndJournal(false);
  } catch (...) {
    UnlockDatabase();
    throw;
  }
  UnlockDatabase();
}

// ---------------------------------------------------------------------------------------------------
// Rollback journal

bool TVDBDiskPageManager::JournalActive() const { return FJournal && FJournal->Active(); }

void TVDBDiskPageManager::BeginChangeGroup() {
  if (FGroupDepth++ == 0) FGroupRolledBack = false;
}

void TVDBDiskPageManager::EndChangeGroup() {
  if (FGroupDepth == 0 || --FGroupDepth > 0) return;
  FGroupRolledBack = false;
  // A session's change still pending keeps the journal, as it would without the group.
  if (!FJournal->Active() || FMultiUser || OtherSessionsPending(VDB_NO_SESSION)) return;
  if (!RetryLock([this] { return LockDatabase(); })) RaiseNative(20213, SDatabaseLocked);
  try {
    EndJournal(false);
  } catch (...) {
    UnlockDatabase();
    throw;
  }
  UnlockDatabase();
}

bool TVDBDiskPageManager::JournalsWrites() const {
  // Writes outside any session's change (a trim of the file, direct calls) are changes of their own and
  // are not journaled; only an apply, and single-user the allocations and releases of a pending change
  // and everything a change group writes.
  return !FPrivateNewFile && InSessionChange();
}

bool TVDBDiskPageManager::InSessionChange() const {
  if (!gJournalEnabled.load(std::memory_order_relaxed) || FReadOnly || !FFreeSpaceManager || !IsOpen()) return false;
  if (FApplying || InChangeGroup()) return true;
  return !FMultiUser && (FAllocating || FCancelling || OtherSessionsPending(VDB_NO_SESSION));
}

bool TVDBDiskPageManager::OtherSessionsPending(int32_t session) const {
  for (const auto& info : FSessions)
    if (info->SessionID != session &&
        (info->DirtyList->Count() > 0 || !info->AddedPages.empty() || !info->RemovedPages.empty()))
      return true;
  return false;
}

void TVDBDiskPageManager::BeginJournal() {
  if (FJournal->Active()) return;
  if (FGroupRolledBack && InChangeGroup())
    RaiseNative(20322, u"The change was rolled back after a failed write: nothing more of it is written");
  TVDBJournalHeader h;
  h.PageSize = PageSize();
  h.Start = FStartPos;
  h.PagesPos = FPagesPos;
  h.OriginalSize = FDatabaseFile->GetSize();
  FDatabaseFile->ReadBufferChecked(h.DatabaseHeader.data(), 10464, FStartPos, h.DatabaseHeader.size());
  // No change begins over one that was cut short while its pages were written (invariant 4).
  if (h.DatabaseHeader[42] == VDB_STATE_APPLYING) RaiseHalfApplied();
  if (GetU64(h.DatabaseHeader, VDB_FILE_ID_OFFSET) == 0) GiveFileIdentity(h.DatabaseHeader);
  do h.Identity = (static_cast<uint64_t>(Random()()) << 32) | Random()();
  while (h.Identity == 0);
  const UnicodeString name = JournalNamesOf(FDatabaseFile->FileName(), FDatabaseFile->Handle()).Own;
  // A spent journal kept under a name the file no longer goes by (it gained or lost a hard link) goes.
  if (FJournal->Spent() && FJournal->FileName() != name) DropJournalFile();
  if (FJournalLeftAlone || FForeignJournalSeen) KeepLeftAloneJournal(name);
  FJournal->Begin(name, h, FDatabaseFile->Handle());
  FJournaled.clear();
  FShrinkPending = false;
  FIdentityWritten = false;
  const int64_t bytes = h.OriginalSize - FPagesPos;
  FJournalPagesBefore = bytes <= 0 ? 0 : (bytes + PageSize() - 1) / PageSize();
  const bool batch = FJournalBatch;
  FJournalBatch = true;
  try {
    // Every allocation and release of the change writes map pages over: recorded here together, they
    // cost the change one sync instead of one per map page it touches. A file so large that its maps
    // would swell every journal records the rest when they are first written.
    if (FFreeSpaceManager && FFreeSpaceManager->PFSInterval() > 0 && FFreeSpaceManager->EAMInterval() > 0) {
      const int64_t pfs = FFreeSpaceManager->PFSInterval();
      for (int32_t k = 0; k < kJournalMapPagesAtBegin / 2; ++k) {
        const bool pfsInFile = k * pfs < FJournalPagesBefore;
        const int64_t eam = static_cast<int64_t>(k) * FFreeSpaceManager->EAMInterval();
        const bool eamInFile = eam < FJournalPagesBefore;
        if (!pfsInFile && !eamInFile) break;
        if (pfsInFile) JournalPage(static_cast<int32_t>(k * pfs));
        if (eamInFile) JournalPage(FFreeSpaceManager->EAMPageNo(k));
      }
    }
  } catch (...) {
    FJournalBatch = batch;
    FJournal->Remove();
    throw;
  }
  // Not synced here: every write over the database syncs the journal first (JournalPage,
  // WriteDatabaseHeader), and a growth of the file writes over nothing.
  FJournalBatch = batch;
}

// A file made before headers carried identities gets its own before its first journaled change, so that the
// change's journal names it (journal invariant 8). Synced before the journal begins: a power cut that kept
// the change's pages but lost this write would leave a file that no longer matches its journal.
void TVDBDiskPageManager::GiveFileIdentity(std::array<uint8_t, TVDBDatabaseHeader::Size>& head) {
  PutU64(head, VDB_FILE_ID_OFFSET, NewRandomIdentity());
  if (!RetryLock([this] { return LockDatabase(); })) RaiseNative(20213, SDatabaseLocked);
  try {
    FDatabaseFile->WriteBuffer(head.data(), 10462, FStartPos, head.size());
    FDatabaseFile->FlushFileBuffers();
  } catch (...) {
    UnlockDatabase();
    throw;
  }
  UnlockDatabase();
  std::copy_n(head.begin() + VDB_FILE_ID_OFFSET, 8, FHeader.Reserved.begin() + (VDB_FILE_ID_OFFSET - 44));
}

void TVDBDiskPageManager::RaiseHalfApplied() const {
  throw EVDBException::CreateNativeFmt(
      VDB_ERR_HALF_APPLIED,
      u"Cannot write the database file '%s': its header says that a change was cut short while its pages were being written, and no journal undid it. Nothing is written to the file until it is repaired (kbtool repair).",
      {FDatabaseFile->FileName()});
}

bool TVDBDiskPageManager::HalfApplied() const {
  if (FHeader.State != VDB_STATE_APPLYING) return false;
  // A failed apply of this manager whose journal could not roll it back at once is its own to finish.
  return !FJournal->Active() ||
         GetU64(FHeader.Reserved, VDB_JOURNAL_ID_OFFSET - 44) != FJournal->Header().Identity;
}

// The journal the open left alone is someone's evidence of what happened to the file: the first change
// of this open keeps it under a name of its own instead of writing its own journal over it.
void TVDBDiskPageManager::KeepLeftAloneJournal(const UnicodeString& name) {
  if (!FileExists(name)) {
    FJournalLeftAlone = false;
    FForeignJournalSeen = false;
    return;
  }
  UnicodeString kept = name + u".stale";
  for (int i = 1; FileExists(kept); ++i) kept = name + u".stale" + IntToStr(i);
  if (::rename(PathToNative(name).c_str(), PathToNative(kept).c_str()) != 0) {
    const int error = errno;
    throw EVDBException::CreateNativeFmt(
        20321, u"Cannot keep the journal '%s' that the open left alone. ErrorCode:%d. ErrorMessage: %s",
        {name, error, SysErrorMessage(error)});
  }
  // Another file's journal goes unreported here as at the open.
  if (FJournalLeftAlone) FJournalNote += u"; it is kept as '" + kept + u"'";
  FJournalLeftAlone = false;
  FForeignJournalSeen = false;
}

// Before the first byte of the database is written over: the journal is on the disk (records, header and
// name), and only then does the database header carry the change's identity (journal invariant 2): the
// header as it is in the file, with the identity, before any other byte of the change.
void TVDBDiskPageManager::JournalDurable() {
  if (!FJournal->Active()) return;
  FJournal->Sync();
  if (FIdentityWritten) return;
  const TVDBJournalHeader& h = FJournal->Header();
  std::array<uint8_t, TVDBDatabaseHeader::Size> b = h.DatabaseHeader;
  PutU64(b, VDB_JOURNAL_ID_OFFSET, h.Identity);
  FDatabaseFile->WriteBuffer(b.data(), 10462, FStartPos, b.size());
  FIdentityWritten = true;
  PutU64(FHeader.Reserved, VDB_JOURNAL_ID_OFFSET - 44, h.Identity);
}

void TVDBDiskPageManager::JournalPage(int32_t pageNo) {
  if (!JournalsWrites()) return;
  BeginJournal();
  if (pageNo >= 0 && pageNo < FJournalPagesBefore && FJournaled.insert(pageNo).second) {
    std::vector<uint8_t> bytes(PageSize());
    int64_t read = 0;
    try {
      if (!FDatabaseFile->ReadBuffer(bytes.data(), GetPageOffset(pageNo), PageSize(), read))
        FDatabaseFile->ReadBufferChecked(bytes.data(), 10474, GetPageOffset(pageNo), PageSize());
      FJournal->Add(pageNo, bytes);
    } catch (...) {
      FJournaled.erase(pageNo);
      throw;
    }
  }
  if (!FJournalBatch) JournalDurable();
}

// The records of every page an apply (or, with cancelling, a cancel) writes over, synced once.
void TVDBDiskPageManager::JournalSessionPages(const TVDBSessionPageInfo& info, bool cancelling) {
  FJournalBatch = true;
  try {
    if (cancelling) {
      for (int32_t pageNo : info.AddedPages) JournalPage(pageNo);
    } else {
      for (int32_t pageNo : info.RemovedPages) JournalPage(pageNo);
      for (int32_t i = 0; i < info.DirtyList->Count(); ++i) JournalPage(info.DirtyList->Keys(i));
    }
  } catch (...) {
    FJournalBatch = false;
    throw;
  }
  FJournalBatch = false;
  JournalDurable();
}

// Ends the change: the header without the identity (written here unless the caller wrote it) is on the
// disk before the journal goes; then the file loses the tail a shrink left to the end.
void TVDBDiskPageManager::EndJournal(bool headerWritten) {
  if (FFreeSpaceManager) FFreeSpaceManager->WriteDeferred();
  if (!FJournal->Active()) return;
  if (!headerWritten) {
    ReadDatabaseHeader();
    // The group's applies are all in: the file is consistent again (invariant 10).
    if (FGroupMarked) FHeader.State = VDB_STATE_CONSISTENT;
    FCommitting = true;
    try {
      WriteDatabaseHeader();
    } catch (...) {
      FCommitting = false;
      throw;
    }
    FCommitting = false;
  }
  FGroupMarked = false;
  FDatabaseFile->FlushFileBuffers();
  if (FShrinkPending) {
    FShrinkPending = false;
    DropReadAhead();
    FKnownPagesInStore = -1;
    const int64_t end = CheckedAdd(FPagesPos, CheckedMul<int64_t>(FHeader.TotalPages, PageSize()));
    if (FDatabaseFile->GetSize() > end) FDatabaseFile->SetSize(end);
  }
  FJournaled.clear();
  // Single-user, the spent journal stays for the next change to write over (journal invariant 7): an open
  // after a power cut knows it by its finish mark, as it names the header the database now has. Not when
  // the header ended as it began: the open would then take the journal for a change that never reached
  // the header and compare its pages with the file's, which later writes outside a change could change.
  std::array<uint8_t, TVDBDatabaseHeader::Size> ended{};
  FHeader.Save(ended);
  if (!FMultiUser && ended != FJournal->Header().DatabaseHeader) {
    FJournal->Retire();
    return;
  }
  DropJournalFile();
}

// The change is done only once its journal is gone from the disk as well (journal invariant 7).
void TVDBDiskPageManager::DropJournalFile() noexcept {
  const UnicodeString name = FJournal->FileName();
  FJournal->Remove();
  SyncFolderOf(name);
}

namespace {

// Where the file of a change that never reached the database header ends: as the change found it, and never
// below the pages the header counts, whatever the journal says.
int64_t UnreachedChangeEnd(const TVDBJournalHeader& h, std::span<const uint8_t> head) {
  const int64_t counted = CheckedAdd(h.PagesPos, CheckedMul<int64_t>(std::max(GetI32(head, 30), 0), GetU16(head, 26)));
  return std::max(h.OriginalSize, counted);
}

} // namespace

// Puts the journal's pages, header and size back into the database through the given handles, and syncs.
void TVDBDiskPageManager::ApplyJournal(THandle database, THandle journal, const UnicodeString& name,
                                       const TVDBJournalContents& c, int64_t size) {
  const TVDBJournalHeader& h = c.Header;
  auto fail = [&](int32_t code) {
    const int error = GetLastError();
    throw EVDBException::CreateNativeFmt(code, u"Cannot roll back from the journal '%s'. ErrorCode:%d. ErrorMessage: %s",
                                         {name, error, SysErrorMessage(error)});
  };
  std::vector<uint8_t> bytes(h.PageSize);
  size_t done = 0;
  // Writes that bypass the file object: should they stop half-way, its next flush must not be skipped.
  if (database == FDatabaseFile->Handle()) FDatabaseFile->MarkUnflushed();
  // The first record of a page is its state when the change began.
  for (auto r = c.Records.rbegin(); r != c.Records.rend(); ++r) {
    if (!ReadFileAt(journal, r->Offset, bytes.data(), bytes.size(), done) || done != bytes.size()) fail(20322);
    const int64_t at = CheckedAdd(h.PagesPos, CheckedMul<int64_t>(r->PageNo, h.PageSize));
    if (!WriteFileAt(database, at, bytes.data(), bytes.size(), done)) fail(20322);
  }
  if (!WriteFileAt(database, h.Start, h.DatabaseHeader.data(), h.DatabaseHeader.size(), done)) fail(20322);
  if (!SetFileSize(database, size < 0 ? h.OriginalSize : size)) fail(20322);
  if (!FlushFileBuffers(database)) fail(20322);
}

// Whether a page the journal recorded is no longer in the database as the journal has it.
bool TVDBDiskPageManager::JournalPagesDiffer(THandle journal, const TVDBJournalContents& c) {
  const TVDBJournalHeader& h = c.Header;
  std::vector<uint8_t> recorded(h.PageSize), stored(h.PageSize);
  std::unordered_set<int32_t> seen;
  size_t done = 0;
  for (const TVDBJournalRecord& r : c.Records) {
    // The first record of a page is its state when the change began.
    if (!seen.insert(r.PageNo).second) continue;
    if (!ReadFileAt(journal, r.Offset, recorded.data(), recorded.size(), done) || done != recorded.size()) return true;
    const int64_t at = CheckedAdd(h.PagesPos, CheckedMul<int64_t>(r.PageNo, h.PageSize));
    if (!ReadFileAt(FDatabaseFile->Handle(), at, stored.data(), stored.size(), done) || done != stored.size() ||
        recorded != stored)
      return true;
  }
  return false;
}

void TVDBDiskPageManager::RollBackActiveJournal() {
  FJournal->Sync();
  const THandle j = FJournal->Handle();
  const TVDBJournalContents c = ReadJournalFile(j);
  // Part of a journal would put back part of the change: the journal stays hot for the next open instead.
  if (c.State != TVDBJournalState::Valid || !c.Problem.empty())
    throw EVDBException::CreateNativeFmt(20322, u"Cannot roll back from the journal '%s': %s",
                                         {FJournal->FileName(), c.Problem});
  ApplyJournal(FDatabaseFile->Handle(), j, FJournal->FileName(), c, -1);
  FJournal->Remove();
  FJournaled.clear();
  FShrinkPending = false;
  AfterRollBack();
  try {
    ReadDatabaseHeader();
  } catch (...) {
    // The next operation that needs the header reads it again.
  }
}

// Nothing this manager kept from the file before a rollback is the file's any more.
void TVDBDiskPageManager::AfterRollBack() noexcept {
  FGroupMarked = false;
  DropReadAhead();
  FKnownPagesInStore = -1;
  if (FFreeSpaceManager) FFreeSpaceManager->DropMapCache();
  for (int32_t i = FSharedList->Count() - 1; i >= 0; --i) {
    TVDBPage* p = FSharedList->Items(i);
    FSharedList->DeleteAt(i);
    if (p->UseCount == 0)
      delete p;
    else
      p->List = nullptr; // freed with its last release
  }
  ++FGeneration;
}

namespace {

// Whether any byte of a journal's header place is written: a header cut short or all zero never was.
bool HeaderReachedDisk(THandle journal) {
  std::array<uint8_t, VDB_JOURNAL_HEADER_SIZE> head{};
  size_t done = 0;
  if (!ReadFileAt(journal, 0, head.data(), head.size(), done) || done < head.size()) return false;
  return std::any_of(head.begin(), head.end(), [](uint8_t b) { return b != 0; });
}

} // namespace

// At open, under the database lock: the journals under every name of the file (journal invariant 9), each
// judged by the database header as the ones before it left it.
void TVDBDiskPageManager::RecoverJournal(bool readOnly) {
  const TVDBJournalNames names = JournalNamesOf(FDatabaseFile->FileName(), FDatabaseFile->Handle());
  auto recover = [&](const UnicodeString& name, bool hotOnly) {
    const UnicodeString before = FJournalNote;
    FJournalNote.clear();
    RecoverJournalAt(name, readOnly, hotOnly);
    if (!before.empty()) FJournalNote = FJournalNote.empty() ? before : before + u"; " + FJournalNote;
  };
  for (const UnicodeString& name : names.Sought) recover(name, false);
  // Still in a change: its journal may lie under the inode's name with the number the file system had when
  // it was written (journal invariant 9).
  if (names.InodePrefix.empty()) return;
  std::array<uint8_t, TVDBDatabaseHeader::Size> head{};
  FDatabaseFile->ReadBufferChecked(head.data(), 10464, FStartPos, head.size());
  if (GetU64(head, VDB_JOURNAL_ID_OFFSET) == 0) return;
  const std::string prefix = PathToNative(ExtractFileName(names.InodePrefix));
  std::error_code error;
  for (std::filesystem::directory_iterator it(PathToNative(ExtractFilePath(names.InodePrefix)), error), end;
       !error && it != end; it.increment(error)) {
    const std::string leaf = it->path().filename().string();
    if (!leaf.starts_with(prefix) || !leaf.ends_with(".qzr-journal")) continue;
    const UnicodeString name = Utf8ToUtf16(it->path().string());
    if (std::find(names.Sought.begin(), names.Sought.end(), name) == names.Sought.end()) recover(name, true);
  }
}

// A journal whose change the database header still carries is put back; one whose writer died while the
// database did not depend on it is removed; one written for another file is left where it is, unreported;
// any other is left where it is and noted.
void TVDBDiskPageManager::RecoverJournalAt(const UnicodeString& name, bool readOnly, bool hotOnly) {
  const UnicodeString dbName = FDatabaseFile->FileName();
  if (!FileExists(name)) return;
  THandle j = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL);
  if (j == INVALID_HANDLE_VALUE)
    j = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  std::array<uint8_t, TVDBDatabaseHeader::Size> head{};
  FDatabaseFile->ReadBufferChecked(head.data(), 10464, FStartPos, head.size());
  const uint64_t identity = GetU64(head, VDB_JOURNAL_ID_OFFSET);
  if (j == INVALID_HANDLE_VALUE) {
    const int error = GetLastError();
    if (hotOnly) return;
    if (identity != 0)
      throw EVDBException::CreateNativeFmt(
          20320, u"Cannot open database: an interrupted change must be rolled back from the journal '%s', which cannot be read. ErrorCode:%d. ErrorMessage: %s",
          {name, error, SysErrorMessage(error)});
    FJournalNote = u"The journal '" + name + u"' cannot be read and was left alone";
    FJournalLeftAlone = true;
    return;
  }
  struct TClose {
    THandle H;
    ~TClose() {
      if (H != INVALID_HANDLE_VALUE) CloseHandle(H);
    }
  } closer{j};
  // A journal that its writer still holds is the live change of another process, not an interrupted one.
  if (!LockFile(j, 0, 1)) {
    FJournalHeldByWriter = FJournalHeldByWriter || identity != 0;
    return;
  }
  const TVDBJournalContents c = ReadJournalFile(j);
  // A journal written for another file (invariant 8) is neither applied nor reported, whatever the
  // header says of a change, and it stays where it is (invariant 10): left over from the file this one
  // replaced, or the journal of another file that shares a name with this one, which that file needs.
  const uint64_t fileID = GetU64(head, VDB_FILE_ID_OFFSET);
  const bool foreign = c.State == TVDBJournalState::Valid &&
                       GetU64(c.Header.DatabaseHeader, VDB_FILE_ID_OFFSET) != fileID;
  const bool hot = c.State == TVDBJournalState::Valid && identity != 0 && c.Header.Identity == identity &&
                   c.Header.Start == FStartPos && c.Header.PageSize == GetU16(head, 26) && !foreign;
  if (hotOnly && !hot) return;
  if (foreign) {
    FForeignJournalSeen = true;
    return;
  }
  // Journals that a writer died with outside the span in which the database depended on them go without a
  // word: one still empty (created, its header not yet written), one of a change that stopped before its
  // identity reached the database (no page was written over yet), and one of a change that finished
  // (its finish mark names the very header the database has now, or that header names the change as the
  // last one finished).
  const uint64_t lastFinished = GetU64(head, VDB_JOURNAL_LAST_ID_OFFSET);
  const bool ours = c.State == TVDBJournalState::Valid && c.Header.Start == FStartPos;
  const bool spent = identity == 0 && (GetFileSize64(j) == 0 ||
                                       (ours && std::equal(head.begin(), head.end(), c.Header.DatabaseHeader.begin())) ||
                                       (ours && c.Finished && head == c.FinishedHeader) ||
                                       (ours && lastFinished != 0 && lastFinished == c.Header.Identity));
  // A change whose identity is not in the database header either stopped before it wrote over a page, or
  // lost that header write to a power failure that let later writes of the change reach the disk: the
  // journal's pages, compared with the file's, tell which. Those written over are put back.
  const bool unreached = spent && ours && c.Header.PageSize == GetU16(head, 26) &&
                         std::equal(head.begin(), head.end(), c.Header.DatabaseHeader.begin());
  const bool overwritten = unreached && JournalPagesDiffer(j, c);
  // A journal whose header never reached the disk (the power went between its creation and its first
  // sync) was never one: nothing was written over before that sync, and the database names no change.
  // (One of no bytes at all goes without a word with the spent ones below.)
  if (identity == 0 && c.State != TVDBJournalState::Valid && GetFileSize64(j) > 0 && !HeaderReachedDisk(j)) {
    if (readOnly) {
      FJournalNote = u"The journal '" + name + u"' is an empty leftover (its header never reached the disk): the database does not depend on it";
      return;
    }
    CloseHandle(j);
    closer.H = INVALID_HANDLE_VALUE;
    DeleteFileW(name);
    SyncFolderOf(name);
    FJournalNote = u"The journal '" + name + u"' was an empty leftover (its header never reached the disk) and was removed";
    return;
  }
  // A journal the database depends on that cannot be applied whole is not applied at all: the database
  // then holds some of the change's pages and not others, and only a repair can make a file of it.
  // Nothing is marked consistent and nothing is removed.
  if (((hot || overwritten) && !c.Problem.empty()) || (identity != 0 && c.State != TVDBJournalState::Valid)) {
    const UnicodeString why = c.Problem.empty() ? UnicodeString(u"it cannot be read") : c.Problem;
    if (!OpenedForRepair(dbName))
      throw EVDBException::CreateNativeFmt(
          20320, u"Cannot open database: the journal '%s' of an interrupted change is damaged (%s), so the change cannot be rolled back. The database file and its journal were left as they are for a repair.",
          {name, why});
    FJournalNote = u"The journal '" + name + u"' is damaged (" + why + u") and was left for the repair";
    FJournalLeftAlone = true;
    return;
  }
  if (spent && !overwritten) {
    // A change that stopped before its identity reached the database wrote nothing over it (its
    // allocations wait for the apply), but it may have grown the file: the growth goes too, so that the
    // file is as the change found it.
    CloseHandle(j);
    closer.H = INVALID_HANDLE_VALUE;
    DeleteFileW(name);
    const int64_t end = UnreachedChangeEnd(c.Header, head);
    if (unreached && !readOnly && FDatabaseFile->GetSize() > end) {
      DropReadAhead();
      FKnownPagesInStore = -1;
      FDatabaseFile->SetSize(end);
    }
    return;
  }
  if (!hot && !overwritten) {
    FJournalNote = u"The journal '" + name + u"' was left alone: " +
                   (c.State != TVDBJournalState::Valid ? c.Problem
                                                       : UnicodeString(u"it does not belong to this database's last change"));
    FJournalLeftAlone = true;
    return;
  }
  THandle target = FDatabaseFile->Handle();
  THandle own = INVALID_HANDLE_VALUE;
  if (readOnly) {
    own = CreateFileW(dbName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL);
    if (own == INVALID_HANDLE_VALUE) {
      const int error = GetLastError();
      throw EVDBException::CreateNativeFmt(
          20320, u"Cannot open database: an interrupted change must be rolled back from the journal '%s', and the file cannot be written. ErrorCode:%d. ErrorMessage: %s",
          {name, error, SysErrorMessage(error)});
    }
    target = own;
  }
  try {
    ApplyJournal(target, j, name, c, overwritten ? UnreachedChangeEnd(c.Header, head) : -1);
  } catch (...) {
    if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
    throw;
  }
  if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
  DropReadAhead();
  FKnownPagesInStore = -1;
  // The database no longer carries the change, so a journal that cannot be removed is merely stale.
  DeleteFileW(name);
  SyncFolderOf(name);
  FJournalNote = u"An interrupted change was rolled back from the journal '" + name + u"'";
}

// ---------------------------------------------------------------------------------------------------
// Byte locks

bool TVDBDiskPageManager::LockTablesArea() {
  return FDatabaseFile->LockByte(1, FLockAreaPos + TVDBLockAreaHeader::TablesAreaLockOffset);
}

bool TVDBDiskPageManager::UnlockTablesArea() {
  return FDatabaseFile->UnlockByte(1, FLockAreaPos + TVDBLockAreaHeader::TablesAreaLockOffset);
}

bool TVDBDiskPageManager::LockDatabase() {
  if (FDatabaseLockDepth == 0 && !FDatabaseFile->LockByte(1, FLockAreaPos + TVDBLockAreaHeader::DatabaseLockOffset))
    return false;
  ++FDatabaseLockDepth;
  return true;
}

bool TVDBDiskPageManager::UnlockDatabase() {
  if (FDatabaseLockDepth <= 0) return false; // not held: nothing to release
  if (--FDatabaseLockDepth > 0) return true;
  if (FFreeSpaceManager) FFreeSpaceManager->LockReleased();
  return FDatabaseFile->UnlockByte(1, FLockAreaPos + TVDBLockAreaHeader::DatabaseLockOffset);
}

bool TVDBDiskPageManager::LockObjectIDArea() { return FDatabaseFile->LockByte(1, FNextObjectIDPos); }
bool TVDBDiskPageManager::UnlockObjectIDArea() { return FDatabaseFile->UnlockByte(1, FNextObjectIDPos); }

bool TVDBDiskPageManager::LockPageByte(int32_t pageNo, uint16_t offset) {
  return FDatabaseFile->LockByte(1, GetPageOffset(pageNo) + offset);
}

bool TVDBDiskPageManager::UnlockPageByte(int32_t pageNo, uint16_t offset) {
  return FDatabaseFile->UnlockByte(1, GetPageOffset(pageNo) + offset);
}

bool TVDBDiskPageManager::IsPageByteLocked(int32_t pageNo, uint16_t offset) {
  return FDatabaseFile->IsByteLocked(GetPageOffset(pageNo) + offset);
}

bool TVDBDiskPageManager::LockPageRegion(int32_t pageNo, uint16_t offset, uint16_t count) {
  return FDatabaseFile->LockByte(count, GetPageOffset(pageNo) + offset);
}

bool TVDBDiskPageManager::UnlockPageRegion(int32_t pageNo, uint16_t offset, uint16_t count) {
  return FDatabaseFile->UnlockByte(count, GetPageOffset(pageNo) + offset);
}

bool TVDBDiskPageManager::IsPageRegionLocked(int32_t pageNo, uint16_t offset, uint16_t count) {
  return FDatabaseFile->IsRegionLocked(count, GetPageOffset(pageNo) + offset);
}

// ---------------------------------------------------------------------------------------------------
// Object identifiers

int32_t TVDBDiskPageManager::GetNextObjectID(int32_t inUse) {
  if (!IsOpen()) RaiseNative(30399, SFileNotOpened);
  // A read-only single user takes no note of what other processes change in the file; once it has read
  // the stored value, its identifiers count on in memory without locking and reading the file again.
  if (FReadOnly && !FMultiUser && FLastReadOnlyObjectID > 0)
    return FLastReadOnlyObjectID = CheckedAdd(FLastReadOnlyObjectID, 1);
  if (!RetryLock([this] { return LockObjectIDArea(); }))
    RaiseNative(30401, u"Cannot get NextObjectID. File area is Locked.");
  int32_t result;
  try {
    std::array<uint8_t, 4> b{};
    FDatabaseFile->ReadBufferChecked(b.data(), 30400, FNextObjectIDPos, 4);
    result = CheckedAdd(std::max(GetI32(b, 0), inUse), 1);
    if (!FReadOnly) {
      PutI32(b, 0, result);
      FDatabaseFile->WriteBuffer(b.data(), 30404, FNextObjectIDPos, 4);
    } else {
      // A read-only file cannot record the identifier. Identifiers made here only name objects that
      // live in this process (temporary indexes), so they count on in memory above the stored value
      // and never repeat within the process.
      if (result <= FLastReadOnlyObjectID) result = CheckedAdd(FLastReadOnlyObjectID, 1);
      FLastReadOnlyObjectID = result;
    }
  } catch (...) {
    UnlockObjectIDArea();
    throw;
  }
  UnlockObjectIDArea();
  return result;
}

void TVDBDiskPageManager::InitNextObjectID() {
  // A new file without its identifier word would be a file whose pages start 4 bytes early.
  if (!RetryLock([this] { return LockObjectIDArea(); }))
    RaiseNative(30401, u"Cannot get NextObjectID. File area is Locked.");
  try {
    std::array<uint8_t, 4> b{};
    FDatabaseFile->WriteBuffer(b.data(), 30406, FNextObjectIDPos, 4);
  } catch (...) {
    UnlockObjectIDArea();
    throw;
  }
  UnlockObjectIDArea();
}

// ---------------------------------------------------------------------------------------------------
// File size

void TVDBDiskPageManager::GrowFile(int32_t n) {
  if (n < 1) return;
  // The journal records the size before the growth, to which a rollback cuts the file.
  if (JournalsWrites()) BeginJournal();
  DropReadAhead();
  FKnownPagesInStore = -1;
  int64_t size = FDatabaseFile->GetSize();
  FDatabaseFile->SetSize(CheckedAdd(size, CheckedMul<int64_t>(n, PageSize())));
  FHeader.TotalPages = CheckedAdd(FHeader.TotalPages, n);
}

void TVDBDiskPageManager::ShrinkFile(int32_t n) {
  if (n < 1 || n > FHeader.TotalPages) return;
  DropReadAhead();
  FKnownPagesInStore = -1;
  int64_t size = FDatabaseFile->GetSize();
  int64_t cut = CheckedMul<int64_t>(n, PageSize());
  FHeader.TotalPages -= n;
  WriteDatabaseHeader();
  // Under a journal the pages cut off stay until it ends (invariant 9); the header already counts without.
  if (FJournal->Active()) {
    FShrinkPending = true;
    return;
  }
  FDatabaseFile->SetSize(size > cut ? size - cut : 0);
}

void TVDBDiskPageManager::TrimFreeTail() {
  // The counts and maps of a change that waits for its apply are not the file's yet (invariant 11): the
  // tail is trimmed by a later call.
  if (FFreeSpaceManager && FFreeSpaceManager->HasDeferred()) return;
  if (!RetryLock([this] { return LockDatabase(); })) RaiseNative(20213, SDatabaseLocked);
  try {
    ReadDatabaseHeader();
    int64_t n = static_cast<int64_t>(FHeader.TotalPages) - 1 - FHeader.HighestPage;
    if (n > 0) ShrinkFile(static_cast<int32_t>(n));
  } catch (...) {
    UnlockDatabase();
    throw;
  }
  UnlockDatabase();
}

const std::unordered_set<int32_t>& TVDBDiskPageManager::CopiedPages() {
  if (!FCopiedPages) {
    auto found = std::make_unique<std::unordered_set<int32_t>>();
    for (const std::vector<int32_t>& group : FindCopiedPages(*this)) found->insert(group.begin(), group.end());
    FCopiedPages = std::move(found);
  }
  return *FCopiedPages;
}

} // namespace qzr
