// The disk table data; the file layout and the design notes are in VDBDiskEngineTable.h.
#include "engine/storage/engine/VDBDiskEngineTable.h"

#include "engine/storage/base/VDBConst.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/data/VDBBaseSession.h"
#include "engine/storage/engine/VDBDiskEngineDatabase.h"
#include "engine/storage/file/VDBDiskEngineFile.h"
#include "engine/storage/file/VDBDiskEngineFiles.h"
#include "engine/storage/file/VDBDiskEngineLocks.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBDiskEngineSpace.h"
#include "engine/storage/file/VDBDiskEngineTablePages.h"
#include "engine/storage/file/VDBMemoryEnginePages.h"
#include "engine/storage/stream/VDBCompression.h"
#include "platform/ByteIO.h"
#include "platform/Classes.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

namespace qzr {

namespace {

// Raises the table's busy flag for a scope and lowers it on every way out.
class TBusyFlag {
public:
  explicit TBusyFlag(bool& flag) : FFlag(flag) { FFlag = true; }
  ~TBusyFlag() { FFlag = false; }
  TBusyFlag(const TBusyFlag&) = delete;
  TBusyFlag& operator=(const TBusyFlag&) = delete;

private:
  bool& FFlag;
};

[[noreturn]] void RaiseNative(int32_t code, const char16_t* text) { throw EVDBException::CreateNative(code, text); }
[[noreturn]] void RaiseNil(int32_t code) { RaiseNative(code, u"Nil pointer occured"); }

bool InTransaction(const TVDBCursor& cursor) { return cursor.Session && cursor.Session->InTransaction; }

// Gives the cursor its exclusive setting back when the scope is left.
class TExclusiveGuard {
public:
  explicit TExclusiveGuard(TVDBCursor& cursor) : FCursor(cursor), FSaved(cursor.Exclusive) { cursor.Exclusive = true; }
  ~TExclusiveGuard() { FCursor.Exclusive = FSaved; }
  TExclusiveGuard(const TExclusiveGuard&) = delete;
  TExclusiveGuard& operator=(const TExclusiveGuard&) = delete;

private:
  TVDBCursor& FCursor;
  bool FSaved;
};

TVDBCursor& NeedCursor(TVDBCursor* cursor, int32_t code) {
  if (!cursor) RaiseNil(code);
  return *cursor;
}

std::unique_ptr<TVDBTableData> MakeDiskTableData(TVDBDiskDatabaseData& database, const UnicodeString& name) {
  return std::make_unique<TVDBDiskTableData>(database, name);
}

} // namespace

void RegisterDiskTableData() {
  static std::once_flag once;
  std::call_once(once, [] { SetDiskTableDataFactory(&MakeDiskTableData); });
}

// ---- Life cycle ---------------------------------------------------------------------------------------------

TVDBDiskTableData::TVDBDiskTableData(TVDBDiskDatabaseData& database, const UnicodeString& tableName)
    : TVDBTableData(database, tableName), FDisk(database) {
  PageManager = database.PageManager;
}

TVDBDiskTableData::~TVDBDiskTableData() { FreeManagers(); }

// The BLOB manager reads through the record and field managers and the index manager through the
// temporary pages, so each goes before what it uses.
void TVDBDiskTableData::FreeManagers() noexcept {
  FBlobManager.reset();
  RecordManager.reset();
  ConstraintManager.reset();
  IndexManager.reset();
  TemporaryPageManager = nullptr;
  FTemporaryPages.reset();
  FieldManager.reset();
  FreeTableFiles();
}

bool TVDBDiskTableData::FreeIfUnused() {
  if (!OpenCursors.empty()) return false;
  delete this;
  return true;
}

double TVDBDiskTableData::GetFormatVersion() const {
  TVDBDiskPageManager* pages = Disk().DiskPageManager();
  return pages ? pages->GetDatabaseHeader().Version : 0;
}

bool TVDBDiskTableData::IsPageInUse(int32_t pageNo) {
  TVDBDiskPageManager* pages = Disk().DiskPageManager();
  if (!pages || !pages->FreeSpaceManager()) return false;
  try {
    return pages->FreeSpaceManager()->IsPageUsed(pageNo);
  } catch (const Exception&) {
    // A map that cannot be read is rebuilt from the pages for a repair: a page is in use unless its own
    // header says it was freed (its stamp) or it was never written (no signature).
    if (!FRepairOpen) throw;
  }
  uint8_t header[VDB_PAGE_HEADER_SIZE] = {};
  try {
    pages->ReadPagePart(header + 1, pageNo, VDB_PAGE_HEADER_SIZE - 1, 1);
  } catch (const Exception&) {
    return false;
  }
  const std::span<const uint8_t> b(header, sizeof header);
  // Byte 0 of the signature is the page's lock byte, which the header read leaves alone.
  return std::memcmp(header + PH_SIGNATURE + 1, "DBP", 3) == 0 && GetI32(b, PH_STAMP) != VDB_INVALID_STAMP;
}

int64_t TVDBDiskTableData::RecordBytesInFile(const TVDBRecordID& id) {
  TVDBDiskPageManager* pages = Disk().DiskPageManager();
  if (!pages || !RecordManager || id.PageNo < 0) return -1;
  const int64_t recordsPerPage = DiskRecords().GetRecordsPerPage(), size = GetStoredRecordSize();
  if (recordsPerPage <= 0 || size <= 0) return -1;
  // A record page's data: the slots' bitmap, then the records in slot order.
  const int64_t at = pages->GetPageOffset(id.PageNo) + pages->PageHeaderSize() + (recordsPerPage + 7) / 8 +
                     int64_t(id.SlotNo) * size;
  int64_t fileSize = 0;
  try {
    fileSize = pages->DatabaseFile().GetSize();
  } catch (const Exception&) {
    return -1;
  }
  if (at + size <= fileSize) return -1;
  return std::max<int64_t>(fileSize - at, 0);
}

bool TVDBDiskTableData::MultiUser() const { return Disk().MultiUser; }

TVDBDiskRecordManager& TVDBDiskTableData::DiskRecords() {
  if (!RecordManager) RaiseNative(20176, u"Pointer is nil");
  return static_cast<TVDBDiskRecordManager&>(*RecordManager);
}

// ---- Managers and definitions -------------------------------------------------------------------------------

void TVDBDiskTableData::CreateRecordManager() {
  FBlobManager.reset();
  RecordManager.reset();
  EnsureFieldManager();
  auto records = std::make_unique<TVDBDiskRecordManager>(*PageManager, *this, *FieldManager);
  records->Init(GetRecordBufferSize(), GetStoredRecordSize(), FieldManager->FieldDefs.GetCount());
  RecordManager = std::move(records);
}

void TVDBDiskTableData::CreateBlobManager() {
  FBlobManager.reset();
  FBlobManager = std::make_unique<TVDBDiskBlobManager>(*PageManager, DiskRecords(), *FieldManager);
}

void TVDBDiskTableData::SetFieldDefs(TVDBFieldDefs& defs) {
  FBlobManager.reset();
  RecordManager.reset();
  FieldManager = std::make_unique<TVDBBaseFieldManager>();
  TVDBTableData::SetFieldDefs(defs);
}

void TVDBDiskTableData::SetIndexDefs(TVDBIndexDefs& defs) {
  IndexManager.reset();
  TemporaryPageManager = nullptr;
  FTemporaryPages.reset();
  TVDBTableData::SetIndexDefs(defs);
}

// Most statements open a table without ordering it by columns no index covers; they need no pages for
// temporary indexes, so those are made with the first such index.
TVDBPageManager* TVDBDiskTableData::TemporaryIndexPages() {
  if (!FTemporaryPages) {
    FTemporaryPages = std::make_unique<TVDBTemporaryPageManager>(InMemory);
    TemporaryPageManager = FTemporaryPages.get();
  }
  return FTemporaryPages.get();
}

void TVDBDiskTableData::SetConstraintDefs(TVDBConstraintDefs& defs) {
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const uint8_t kind = defs.GetDef(i).ConstraintType;
    if (kind != ctPrimary && kind != ctUnique && kind != ctNotNull && kind != ctCheck)
      RaiseNative(30040, u"Not implemented yet");
  }
  TVDBTableData::SetConstraintDefs(defs);
}

int32_t TVDBDiskTableData::GetStoredRecordSize() const {
  if (!FieldManager || FieldManager->FieldDefs.GetCount() == 0)
    RaiseNative(20142, u"Error creating table - no fields were specified");
  return FieldManager->FieldDefs.GetStoredRecordSize();
}

// ---- Table files --------------------------------------------------------------------------------------------

void TVDBDiskTableData::CreateTableFiles() {
  TVDBDiskPageManager* pages = Disk().DiskPageManager();
  if (!pages) RaiseNative(20176, u"Pointer is nil");
  FLocksFile = std::make_unique<TVDBTableLocksFile>(*pages);
  FLocksFile->CreateFile(Disk().MaxConnections);
  FMetadataFile = std::make_unique<TVDBInternalDBTransactedAccessFile>(*PageManager, ptTableMetaData);
  FMetadataFile->CreateFile(VDB_INTERNAL_SESSION);
  FMostUpdatedFile = std::make_unique<TVDBInternalDBTransactedAccessFile>(*PageManager, ptTableMostUpdated);
  FMostUpdatedFile->CreateFile(VDB_INTERNAL_SESSION);
}

void TVDBDiskTableData::OpenTableFiles(int32_t metadataStart, int32_t mostUpdatedStart, int32_t locksStart) {
  TVDBDiskPageManager* pages = Disk().DiskPageManager();
  if (!pages) RaiseNative(20176, u"Pointer is nil");
  // Only a multi-user database takes table and record locks; a single user opens the locks file when the
  // table goes, which spares every open a read of the file's header from the disk.
  FLocksStart = locksStart;
  if (MultiUser()) OpenLocksFile();
  // A repair leaves a table whose definitions are another table's without any: none of its records is read.
  if (metadataStart < 0) RaiseNative(20164, u"The table's own definitions were not found");
  FMetadataFile = std::make_unique<TVDBInternalDBTransactedAccessFile>(*PageManager, ptTableMetaData);
  FMetadataFile->Open(metadataStart);
  FMostUpdatedFile = std::make_unique<TVDBInternalDBTransactedAccessFile>(*PageManager, ptTableMostUpdated);
  FMostUpdatedFile->Open(mostUpdatedStart);
}

void TVDBDiskTableData::OpenLocksFile() {
  TVDBDiskPageManager* pages = Disk().DiskPageManager();
  if (!pages) RaiseNative(20176, u"Pointer is nil");
  FLocksFile = std::make_unique<TVDBTableLocksFile>(*pages);
  FLocksFile->Open(FLocksStart);
}

void TVDBDiskTableData::DeleteTableFiles() {
  if (!FLocksFile && FLocksStart >= 0) OpenLocksFile();
  if (FLocksFile) FLocksFile->DeleteFile();
  if (FMetadataFile) FMetadataFile->DeleteFile(VDB_INTERNAL_SESSION);
  if (FMostUpdatedFile) FMostUpdatedFile->DeleteFile(VDB_INTERNAL_SESSION);
}

void TVDBDiskTableData::FreeTableFiles() {
  FLocksFile.reset();
  FLocksStart = -1;
  FMetadataFile.reset();
  FMostUpdatedFile.reset();
}

struct TVDBDiskDatabaseData::TMetadataMemo {
  TVDBInternalDBTransactedAccessFile::TKnownContent Read;
  // The field definitions the content starts with as they were read, shared with the tables that read
  // them (a table that changes one changes its own copy), and where the content goes on after them.
  TVDBFieldDefs Fields;
  int64_t FieldsEnd = -1; // -1: not read from this content
  // The index and constraint definitions that follow, copied into each table that reads them, and where the
  // content goes on after them; kept only once they passed every check a read makes of them.
  TVDBIndexDefs Indexes;
  TVDBConstraintDefs Constraints;
  int64_t DefsEnd = -1; // -1: not read from this content
};

void TVDBDiskTableData::LoadMetadata(int32_t session) {
  if (!FMetadataFile) RaiseNative(20176, u"Pointer is nil");
  // Every statement opens its tables anew, and the metadata pages rarely change between two opens. What was
  // read is kept with the stored bytes it came from, and only those bytes are compared; any change of them,
  // by a structure change of this or another session or process, a rollback or a repair, reads them anew.
  std::shared_ptr<TVDBDiskDatabaseData::TMetadataMemo> memo;
  {
    TVDBDiskDatabaseData& disk = Disk();
    std::lock_guard<std::mutex> guard(disk.MetadataMemosLock);
    auto& memos = disk.MetadataMemos;
    constexpr size_t kMostMemos = 1024; // the tables of one file a process opens, with room to spare
    if (memos.size() >= kMostMemos && !memos.count(FMetadataFile->StartPage())) memos.clear();
    std::shared_ptr<TVDBDiskDatabaseData::TMetadataMemo>& slot = memos[FMetadataFile->StartPage()];
    if (!slot) slot = std::make_shared<TVDBDiskDatabaseData::TMetadataMemo>();
    memo = slot;
  }
  const bool known = FMetadataFile->ReadKnownContent(session, true, memo->Read);
  if (!known) memo->FieldsEnd = memo->DefsEnd = -1;
  const std::vector<uint8_t>& content = memo->Read.Content;
  TMemoryStream stream;
  if (!content.empty()) stream.Write(content.data(), int64_t(content.size()));
  if (memo->FieldsEnd >= 0) {
    FieldManager->FieldDefs.Assign(memo->Fields);
    FieldManager->CalculateOffsets();
    FieldManager->ResetAutoincCounters();
    stream.SetPosition(memo->FieldsEnd);
  } else {
    stream.SetPosition(0);
    FieldManager->LoadFromStream(stream);
    try {
      memo->Fields.Assign(FieldManager->FieldDefs);
      memo->FieldsEnd = stream.GetPosition();
    } catch (const EVDBException&) {
      memo->Fields.Clear(); // a list a later open reads again, and reports on as it does now
    }
  }
  EnsureConstraintManager();
  if (memo->FieldsEnd >= 0 && memo->DefsEnd >= 0) {
    Indexes().SetIndexDefs(memo->Indexes);
    ConstraintManager->ConstraintDefs.Assign(memo->Constraints);
    stream.SetPosition(memo->DefsEnd);
  } else {
    Indexes().LoadFromStream(stream);
    ConstraintManager->LoadFromStream(stream);
    if (memo->FieldsEnd >= 0) {
      try {
        memo->Indexes.Assign(Indexes().IndexDefs);
        memo->Constraints.Assign(ConstraintManager->ConstraintDefs);
        memo->DefsEnd = stream.GetPosition();
      } catch (const EVDBException&) {
        memo->DefsEnd = -1; // read again by a later open
      }
    }
  }
  DiskRecords().LoadFromStream(stream);
  FBlobManager->LoadFromStream(stream);
}

void TVDBDiskTableData::SaveMetadata(int32_t session) {
  if (!FMetadataFile) RaiseNative(20176, u"Pointer is nil");
  TMemoryStream stream;
  FieldManager->SaveToStream(stream);
  Indexes().SaveToStream(stream);
  EnsureConstraintManager();
  ConstraintManager->SaveToStream(stream);
  DiskRecords().SaveToStream(stream);
  FBlobManager->SaveToStream(stream);
  FMetadataFile->WriteFile(session, stream.Memory(), 1, cmpZLIB, int32_t(stream.GetSize()));
}

void TVDBDiskTableData::SaveTableHeader(int32_t session) {
  if (!FMostUpdatedFile) RaiseNative(20176, u"Pointer is nil");
  if (FHeaderHeldFor == session) FHeaderHeldFor = VDB_NO_SESSION;
  const int32_t fields = FieldManager ? FieldManager->FieldDefs.GetCount() : 0;
  const size_t limit = size_t(32) * size_t(fields + 1);
  std::vector<uint8_t> buffer;
  size_t position = 0;
  FieldManager->SaveAutoincState(buffer, position);
  DiskRecords().SaveState(buffer, position);
  if (position > limit) RaiseNative(20164, u"Invalid table header data");
  FMostUpdatedFile->WriteFile(session, buffer.data(), 0, cmpNone, int32_t(position));
  FSeenChangeCounter = RecordManager->ChangeCounter;
}

void TVDBDiskTableData::LoadTableHeader(int32_t session) {
  if (!FMostUpdatedFile) RaiseNative(20176, u"Pointer is nil");
  if (FHeaderHeldFor != VDB_NO_SESSION) {
    if (FHeaderHeldFor == session) return; // what memory holds is this session's newest view
    SaveTableHeader(FHeaderHeldFor);
  }
  const bool multiUser = MultiUser();
  TVDBDiskPageManager* pages = Disk().DiskPageManager();
  const TVDBTableKey key = reinterpret_cast<TVDBTableKey>(this);
  const bool current = multiUser && pages && pages->TablePagesCache().IsStateSaved(session, key);
  std::vector<uint8_t> content;
  FMostUpdatedFile->ReadContent(session, multiUser && !current, content);
  const int32_t fields = FieldManager ? FieldManager->FieldDefs.GetCount() : 0;
  // Every counter is taken only from a file whose size is the one its fields give.
  if (content.size() != size_t(12) + size_t(8) * size_t(fields)) RaiseNative(20164, u"Invalid table header data");
  int32_t n = 0;
  for (int b = 0; b < 4; ++b) n |= int32_t(uint32_t(content[size_t(b)]) << (8 * b));
  if (n != fields) RaiseNative(20164, u"Invalid table header data");
  size_t position = 0;
  FieldManager->LoadAutoincState(content, position);
  DiskRecords().LoadState(content, position);
  FSeenChangeCounter = RecordManager->ChangeCounter;
  if (multiUser && pages) pages->TablePagesCache().SaveState(session, key, FSeenChangeCounter);
}

void TVDBDiskTableData::RepairRecordPageIndex(int32_t session) {
  if (GetStoredRecordSize() >= int32_t(PageManager->PageDataSize()))
    throw EVDBException::CreateNativeFmt(10512, u"Cannot repair page index for large table. Table name: \"%s\"",
                                         {TableName()});
  DiskRecords().RebuildRecordPageIndexApart(session, *TemporaryIndexPages());
}

void TVDBDiskTableData::CheckRecordCount(TVDBCursor& cursor) { DiskRecords().CheckRecordCount(cursor.GetSessionID()); }

void TVDBDiskTableData::LoadCheckedTableHeader(TVDBCursor& cursor) {
  const int32_t session = cursor.GetSessionID();
  try {
    LoadTableHeader(session);
    CheckRecordCount(cursor);
    // A listed page that cannot be read would end every walk of the table there; the pages of the table
    // that can be read are found by their own headers instead.
    DiskRecords().CheckRecordPages(session);
    return;
  } catch (...) {
    // Whatever disagreed, the record pages are what the table holds.
  }
  // Listed apart from the file: a repair reads the table into a copy, and the user's file stays as it was
  // until a finished copy takes its place (a backup of it is a link to the same bytes).
  RepairRecordPageIndex(session);
  FHeaderHeldFor = VDB_NO_SESSION;
  FSeenChangeCounter = RecordManager->ChangeCounter;
}

// ---- Lifecycle ----------------------------------------------------------------------------------------------

template <typename F>
void TVDBDiskTableData::WithTablesArea(bool take, F&& f) {
  if (!take) {
    f();
    return;
  }
  Disk().LockTablesArea();
  try {
    f();
  } catch (...) {
    try {
      Disk().UnlockTablesArea();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  Disk().UnlockTablesArea();
}

void TVDBDiskTableData::CreateTable(TVDBCursor* cursor, TVDBFieldDefs& fields, TVDBIndexDefs& indexes,
                                    TVDBConstraintDefs& constraints) {
  TLockGuard lock(*this);
  if (fields.GetCount() == 0) RaiseNative(20128, u"Error creating table - no fields were specified");
  Database().CheckTableFits(fields, indexes);
  if (cursor) {
    SetTableName(cursor->TableName);
    InMemory = cursor->InMemory;
  }
  TableID = Database().GetNextObjectID();
  WithTablesArea(true, [&] {
    try {
      CreateTableFiles();
      try {
        SetFieldDefs(fields);
        SetIndexDefs(indexes);
        SetConstraintDefs(constraints);
        CreateRecordManager();
        CreateBlobManager();
        SaveTableHeader(VDB_INTERNAL_SESSION);
        DiskRecords().CreateRecordPageIndex();
        if (FieldManager->CheckBlobBlockSizes()) FBlobManager->CreateBlobPageIndex();
        IndexManager->CreateAllIndexes(nullptr);
        SaveMetadata(VDB_INTERNAL_SESSION);
        Disk().AddTable(TableID, MetaNameFromUnicode(TableName()), FMetadataFile->StartPage(),
                        FMostUpdatedFile->StartPage(), FLocksFile->GetStartPage());
      } catch (...) {
        FreeTableFiles();
        throw;
      }
      FreeTableFiles();
      PageManager->ApplySessionPages(VDB_INTERNAL_SESSION);
    } catch (...) {
      PageManager->CancelSessionPages(VDB_INTERNAL_SESSION);
      Disk().TableListChangeCancelled();
      if (OpenCursors.empty()) FreeManagers();
      throw;
    }
  });
  if (cursor) InitRecordLayout(*cursor);
}

void TVDBDiskTableData::LoadTable(TVDBCursor& cursor) {
  FRepairOpen = cursor.RepairTable || Disk().GetRepairMode();
  InMemory = cursor.InMemory;
  try {
    int32_t metadataStart = -1, mostUpdatedStart = -1, locksStart = -1;
    Disk().FindTable(MetaNameFromUnicode(TableName()), TableID, metadataStart, mostUpdatedStart, locksStart);
    OpenTableFiles(metadataStart, mostUpdatedStart, locksStart);
    FieldManager = std::make_unique<TVDBBaseFieldManager>();
    EnsureIndexManager();
    EnsureConstraintManager();
    RecordManager = std::make_unique<TVDBDiskRecordManager>(*PageManager, *this, *FieldManager);
    CreateBlobManager();
    LoadMetadata(cursor.GetSessionID());
    DiskRecords().Init(GetRecordBufferSize(), GetStoredRecordSize(), FieldManager->FieldDefs.GetCount());
    if (FRepairOpen)
      LoadCheckedTableHeader(cursor);
    else
      LoadTableHeader(cursor.GetSessionID());
    FExclusive = cursor.Exclusive;
  } catch (...) {
    FreeManagers();
    throw;
  }
}

void TVDBDiskTableData::OpenTable(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  // The tables area keeps other users from changing the directory while the table is loaded and locked;
  // a single user joining a table already loaded does neither, so it takes no file lock for that. Nor does
  // a single user who may write: it holds every session slot, so any other process has the file read-only
  // and never changes the directory, and this process's own changes wait for the database's lock. Nor does
  // a reader that keeps the database's lock: no change of the directory reaches the file until it closes,
  // and a writer that holds the tables area while it waits for that lock must not wait for it in turn.
  const bool loaded = !OpenCursors.empty();
  const bool soleWriter = !MultiUser() && !Disk().ReadOnly;
  const bool steady = Disk().DiskPageManager() && Disk().DiskPageManager()->KeepsDatabaseLock();
  WithTablesArea(!FBusy && !soleWriter && !steady && !(loaded && !MultiUser()), [&] {
    if (!OpenCursors.empty() && cursor.Exclusive && !FExclusive)
      throw EVDBException::CreateNativeFmt(
          20242, u"Cannot access table '%s' in exclusive mode. Table is open by another cursors", {TableName()});
    if (OpenCursors.empty()) LoadTable(cursor);
    InitRecordLayout(cursor);
    TVDBTableData::OpenTable(cursor);
    if (!LockTable(cursor.GetSessionID(), cursor.Exclusive ? 6 : 0, 50, 100, false)) {
      // A cursor that cannot have the table must not stay listed as if it had.
      TVDBTableData::CloseTable(cursor);
      if (OpenCursors.empty()) FreeManagers();
      if (cursor.Exclusive)
        throw EVDBException::CreateNativeFmt(
            20208, u"Cannot access table '%s' in exclusive mode. Table is open by another user", {TableName()});
      throw EVDBException::CreateNativeFmt(20209, u"Cannot open table '%s'. Table is locked", {TableName()});
    }
    cursor.TableOpen = true;
  });
}

void TVDBDiskTableData::CloseTable(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  // A value written for a record and never posted nor cancelled goes with the managers; the table closes
  // all the same, and the caller learns of the loss.
  if (LeaveTable(cursor)) TVDBDiskBlobManager::RaiseCacheNotReleased();
}

bool TVDBDiskTableData::LeaveTable(TVDBCursor& cursor) {
  TLockGuard lock(*this);
  const bool listed = OpenCursors.Contains(&cursor);
  if (listed && (FLocksFile || FLocksStart >= 0) && cursor.TableOpen) {
    UnlockTable(cursor.GetSessionID(), cursor.Exclusive ? 6 : 0, false);
    cursor.TableOpen = false;
  }
  TVDBTableData::CloseTable(cursor);
  if (!OpenCursors.empty()) return false;
  // A transaction's counters that memory alone holds go into its pages before the managers go; the table
  // closes all the same when that fails, and the caller learns of it.
  std::exception_ptr failure;
  try {
    if (FHeaderHeldFor != VDB_NO_SESSION && FMostUpdatedFile && RecordManager) SaveTableHeader(FHeaderHeldFor);
  } catch (...) {
    failure = std::current_exception();
  }
  FHeaderHeldFor = VDB_NO_SESSION;
  const bool unposted = FBlobManager && FBlobManager->HasModifiedItems();
  FreeManagers();
  if (failure) std::rethrow_exception(failure);
  return unposted;
}

void TVDBDiskTableData::DeleteTable(TVDBCursor* cursorPtr, bool force) {
  TLockGuard lock(*this);
  TVDBCursor& cursor = NeedCursor(cursorPtr, 20130);
  TVDBTableData::DeleteTable(cursorPtr, force);
  WithTablesArea(true, [&] {
    TExclusiveGuard exclusive(cursor);
    TBusyFlag busy(FBusy);
    OpenTable(cursor);
    std::exception_ptr failure;
    try {
      DeleteAllIndexes(nullptr);
      FBlobManager->DropBlobs(VDB_INTERNAL_SESSION);
      DiskRecords().DropRecords(VDB_INTERNAL_SESSION);
      UnlockTable(cursor.GetSessionID(), 6, false);
      cursor.TableOpen = false;
      DeleteTableFiles();
      FreeTableFiles();
    } catch (...) {
      failure = std::current_exception();
    }
    const AnsiString name = MetaNameFromUnicode(TableName());
    LeaveTable(cursor);
    Disk().DeleteTable(name);
    PageManager->ApplySessionPages(VDB_INTERNAL_SESSION);
    if (failure) std::rethrow_exception(failure);
  });
}

void TVDBDiskTableData::RenameTable(const UnicodeString& newName, TVDBCursor* cursorPtr) {
  TVDBCursor& cursor = NeedCursor(cursorPtr, 20131);
  WithTablesArea(true, [&] {
    TExclusiveGuard exclusive(cursor);
    TBusyFlag busy(FBusy);
    OpenTable(cursor);
    // The definitions name their table: they take the new name in the one change that renames it in the
    // list, or a repair would find them another table's.
    try {
      if (ConstraintManager && ConstraintManager->RenameTable(newName)) SaveMetadata(VDB_INTERNAL_SESSION);
    } catch (...) {
      PageManager->CancelSessionPages(VDB_INTERNAL_SESSION);
      LeaveTable(cursor);
      throw;
    }
    LeaveTable(cursor);
    FBusy = false;
    try {
      Disk().RenameTable(MetaNameFromUnicode(TableName()), MetaNameFromUnicode(newName));
      PageManager->ApplySessionPages(VDB_INTERNAL_SESSION);
    } catch (...) {
      PageManager->CancelSessionPages(VDB_INTERNAL_SESSION);
      Disk().TableListChangeCancelled();
      throw;
    }
  });
}

void TVDBDiskTableData::EmptyTable(TVDBCursor* cursorPtr) {
  TLockGuard lock(*this);
  TVDBCursor& cursor = NeedCursor(cursorPtr, 20132);
  TExclusiveGuard exclusive(cursor);
  OpenTable(cursor);
  const int32_t session = cursor.GetSessionID();
  try {
    TVDBTableData::EmptyTable(&cursor);
    FBlobManager->EmptyBlobs(session);
    RecordManager->EmptyTable(session);
    SaveTableHeader(session);
    ApplyChanges(session, InTransaction(cursor));
  } catch (...) {
    DiscardChanges(cursor);
    LeaveTable(cursor);
    throw;
  }
  LeaveTable(cursor);
}

void TVDBDiskTableData::RenameField(const UnicodeString& oldName, const UnicodeString& newName) {
  TLockGuard lock(*this);
  TVDBTableData::RenameField(oldName, newName);
  try {
    SaveMetadata(VDB_INTERNAL_SESSION);
    PageManager->ApplySessionPages(VDB_INTERNAL_SESSION);
  } catch (...) {
    PageManager->CancelSessionPages(VDB_INTERNAL_SESSION);
    throw;
  }
}

void TVDBDiskTableData::AddIndex(TVDBIndexDef& def, TVDBCursor& cursor) {
  TLockGuard lock(*this);
  TVDBTableData::AddIndex(def, cursor);
  SaveMetadata(cursor.GetSessionID());
  ApplyChanges(cursor.GetSessionID(), InTransaction(cursor));
}

void TVDBDiskTableData::DeleteIndex(int32_t indexID, TVDBCursor* cursor) {
  TLockGuard lock(*this);
  const auto* def = static_cast<const TVDBIndexDef*>(Indexes().IndexDefs.FindByID(indexID));
  const bool temporary = def && def->Temporary;
  TVDBTableData::DeleteIndex(indexID, cursor);
  if (!cursor) return;
  if (!temporary) SaveMetadata(cursor->GetSessionID());
  ApplyChanges(cursor->GetSessionID(), InTransaction(*cursor));
}

// ---- Locks --------------------------------------------------------------------------------------------------

bool TVDBDiskTableData::LockTable(int32_t session, uint8_t lockType, int32_t retries, uint32_t delay,
                                  bool ignoreEditLocks) {
  if (!MultiUser()) return true;
  TVDBDatabaseTableLockManager* locks = Disk().TableLockManager();
  if (!locks || !FLocksFile) return false;
  if (!locks->LockTable(session, lockType, ignoreEditLocks, false, delay, retries, *FLocksFile)) return false;
  TVDBDiskTablePagesCacheManager& cache = Disk().DiskPageManager()->TablePagesCache();
  const TVDBTableKey key = reinterpret_cast<TVDBTableKey>(this);
  if (lockType == 1) cache.IncLockCountA(session, key);
  if (lockType == 4) cache.IncLockCountB(session, key);
  return true;
}

bool TVDBDiskTableData::UnlockTable(int32_t session, uint8_t lockType, bool onlyIfHeld) {
  if (!MultiUser()) return true;
  TVDBDatabaseTableLockManager* locks = Disk().TableLockManager();
  if (!locks || !FLocksFile) return false;
  const bool done = locks->UnlockTable(session, lockType, false, onlyIfHeld, *FLocksFile);
  TVDBDiskTablePagesCacheManager& cache = Disk().DiskPageManager()->TablePagesCache();
  const TVDBTableKey key = reinterpret_cast<TVDBTableKey>(this);
  if (lockType == 1) cache.DecLockCountA(session, key);
  if (lockType == 4) cache.DecLockCountB(session, key);
  return done;
}

bool TVDBDiskTableData::LockRecord(int32_t session, const TVDBRecordID& id, int32_t tries, uint32_t delay) {
  if (!MultiUser()) return true;
  TVDBDatabaseTableLockManager* locks = Disk().TableLockManager();
  return locks && FLocksFile && locks->LockRecord(session, *FLocksFile, delay, tries, id);
}

bool TVDBDiskTableData::UnlockRecord(int32_t session, const TVDBRecordID& id) {
  if (!MultiUser()) return true;
  TVDBDatabaseTableLockManager* locks = Disk().TableLockManager();
  return locks && FLocksFile && locks->UnlockRecord(session, *FLocksFile, id);
}

bool TVDBDiskTableData::IsRecordFree(int32_t session, const TVDBRecordID& id) {
  if (!MultiUser()) return true;
  TVDBDatabaseTableLockManager* locks = Disk().TableLockManager();
  return locks && FLocksFile && !locks->IsRecordLockedByOthers(session, *FLocksFile, id);
}

} // namespace qzr
