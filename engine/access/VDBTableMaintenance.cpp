// The table component's maintenance operations: create, drop, empty and rename a table, rename a field, add
// and drop an index, open a table in repair mode, copy a table and restructure it; with the wait dialog or
// the events that report the record copies. See VDBTable.h.
//
// Notes on the design:
//  1. Every structure change refuses to run inside a transaction before it touches anything: the engine
//     cannot undo it.
//  2. A restructure renames the old data to a generated "OLD_" name, builds the new table under the starting
//     name and copies the rows across. Whatever step fails, the table under the starting name afterwards is
//     either the old data (renamed back) or the complete new table, never an empty or partial one.
//  3. A copy never writes into its own source: the target is compared by file identity (device and inode),
//     so another spelling of the same file, or a link to it, is the same file.
#include "engine/access/VDBTable.h"

#include "engine/storage/base/VDBDataTypes.h"
#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBBaseEngineDatabase.h"
#include "engine/storage/data/VDBExpression.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "engine/storage/file/VDBPage.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/TextCase.h"
#include "platform/UIServices.h"

#include <sys/stat.h>

namespace qzr {

namespace {

constexpr const char16_t* InTransactionMessage = u"Cannot perform '%s' operation on a database in transaction";

// An index change reads the cursor's definitions again. The columns do not change, so the open component's
// cursor keeps its visible list (a projection's order, to which its fields are bound) and its record size
// with the calculated fields' area, which reading the definitions would reset to the whole table's.
void ReloadCursorDefinitions(TVDBCursor& cursor, bool componentsOwn) {
  if (!componentsOwn) return cursor.LoadFieldDefs();
  const bool projectionSet = cursor.ProjectionSet;
  const int32_t bufferSize = cursor.RecordBufferSize;
  cursor.ProjectionSet = true;
  try {
    cursor.LoadFieldDefs();
  } catch (...) {
    cursor.ProjectionSet = projectionSet;
    throw;
  }
  cursor.ProjectionSet = projectionSet;
  cursor.RecordBufferSize = bufferSize;
}

// True when both names reach one file.
bool SameFile(const UnicodeString& a, const UnicodeString& b) {
  struct stat sa {}, sb {};
  if (::stat(PathToNative(a).c_str(), &sa) != 0 || ::stat(PathToNative(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void AppendText(UnicodeString& text, const UnicodeString& more) { text += more; }

} // namespace

// ---- Shared steps ----------------------------------------------------------------------------------------------

void TVDBTable::CheckNotInTransaction(const char16_t* operation, int32_t code) {
  TVDBDatabase* db = Database();
  if (db && db->InTransaction()) throw EVDBException::CreateNativeFmt(code, InTransactionMessage, {operation});
}

TVDBCursor* TVDBTable::NewMaintenanceCursor() {
  TVDBDatabase* db = Database();
  auto cursor = std::make_unique<TVDBLocalCursor>();
  cursor->Session = db ? db->EngineSession() : nullptr;
  cursor->TableName = FTableName;
  cursor->InMemory = InMemory();
  cursor->Temporary = FTemporary;
  cursor->ReadOnly = false;
  cursor->Exclusive = true;
  cursor->DisableTempFiles =
      InMemory() ? true : (db && db->Automatic() ? TableDisableTempFiles : (db && db->DisableTempFiles));
  return cursor.release();
}

// ---- Empty, rename -------------------------------------------------------------------------------

void TVDBTable::EmptyTable() {
  CheckInactive();
  TDatabaseUse use(*this, 3);
  std::unique_ptr<TVDBCursor> cursor(NewMaintenanceCursor());
  cursor->EmptyTable();
}

void TVDBTable::RenameTable(const UnicodeString& newName) {
  CheckInactive();
  CheckTableName();
  TDatabaseUse use(*this, 3);
  CheckNotInTransaction(u"RenameTable", 20181);
  std::unique_ptr<TVDBCursor> cursor(NewMaintenanceCursor());
  cursor->RenameTable(newName);
  FTableName = newName;
  DataEventPropertyChange();
}

void TVDBTable::RenameField(const UnicodeString& oldName, const UnicodeString& newName) {
  CheckInactive();
  const bool exclusive = Exclusive;
  Exclusive = true;
  try {
    Open();
    CheckNotInTransaction(u"RenameField", 20179);
    FCursor->RenameField(oldName, newName);
  } catch (...) {
    Exclusive = exclusive;
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
  Exclusive = exclusive;
  Close();
  // The definitions name the old field until they are read again.
  FieldDefs().Updated = false;
  IndexDefs().Updated = false;
}

// ---- Indexes ---------------------------------------------------------------------------------------------------

void TVDBTable::AddIndex(const UnicodeString& name, const UnicodeString& fields, TIndexOptions options,
                         const UnicodeString& descFields, const UnicodeString& caseInsFields) {
  FieldDefs().Update();
  TDatabaseUse use(*this, 5);
  std::unique_ptr<TVDBCursor> temporary;
  TVDBCursor* cursor = FCursor;
  if (cursor) {
    CheckBrowseMode();
    CursorPosChanged();
  } else {
    temporary.reset(NewCursor());
    cursor = temporary.get();
  }
  if (name.empty()) throw EVDBException::CreateNativeFmt(20046, u"Invalid index name '%s'", {name});
  if (fields.empty()) throw EVDBException::CreateNativeFmt(20047, u"Cannot find index field '%s'", {fields});
  CheckNotInTransaction(u"AddIndex", 20175);
  TVDBIndexDef def;
  BuildEngineIndexDef(def, name, fields, FieldDefs(), UnicodeString(), caseInsFields, descFields, false, options);
  ReloadCursorDefinitions(*cursor, cursor == FCursor);
  if (cursor == FCursor) RecordLayoutChanged();
  if (!cursor->LockTable(6, 50, 100, true))
    throw EVDBException::CreateNativeFmt(
        20228, u"Cannot access table '%s' in exclusive mode. Table is open by another user", {FTableName});
  try {
    cursor->AddIndex(def);
  } catch (...) {
    cursor->UnlockTable(6, true);
    throw;
  }
  cursor->UnlockTable(6, true);
  IndexDefs().Updated = false;
}

void TVDBTable::DeleteIndex(const UnicodeString& name) {
  TDatabaseUse use(*this, 5);
  std::unique_ptr<TVDBCursor> temporary;
  TVDBCursor* cursor = FCursor;
  if (cursor) {
    CheckBrowseMode();
  } else {
    temporary.reset(NewCursor());
    cursor = temporary.get();
  }
  CheckNotInTransaction(u"DeleteIndex", 20177);
  ReloadCursorDefinitions(*cursor, cursor == FCursor);
  if (cursor == FCursor) RecordLayoutChanged();
  cursor->DeleteIndex(name);
  IndexDefs().Updated = false;
}

void TVDBTable::SetRepairMode() {
  TDatabaseUse use(*this, 11);
  RepairMode = true;
  try {
    std::unique_ptr<TVDBCursor> cursor(NewCursor());
  } catch (...) {
    RepairMode = false;
    throw;
  }
  RepairMode = false;
}

// ---- Events and the wait dialog ---------------------------------------------------------------------------------

bool TVDBTable::IsSilent() {
  TVDBDatabase* db = Database();
  return FTemporary || (db && db->SilentMode);
}

void TVDBTable::StartWait(const char16_t* message, bool visible) {
  if (IsSilent()) return;
  FWait = std::make_unique<TfrmWait>();
  if (visible)
    FWait->StartVisible(message);
  else
    FWait->Start(message);
}

void TVDBTable::WaitProgress(int percentDone, bool& doContinue) {
  if (IsSilent() || !FWait) return;
  doContinue = FWait->Progress(percentDone);
}

void TVDBTable::FinishWait() {
  if (!FWait) return;
  FWait->Finish();
  FWait.reset();
}

void TVDBTable::DoBeforeCopy() {
  if (BeforeCopy) return BeforeCopy(*this);
  StartWait(u"Copy Table...", true);
}

void TVDBTable::DoCopyProgress(TComponent& sender, int percentDone, bool& doContinue) {
  if (OnCopyProgress) return OnCopyProgress(sender, percentDone, doContinue);
  WaitProgress(percentDone, doContinue);
}

void TVDBTable::DoAfterCopy() {
  if (AfterCopy) return AfterCopy(*this);
  FinishWait();
}

void TVDBTable::DoBeforeImport() {
  if (BeforeImport) return BeforeImport(*this);
  StartWait(u"Import Table...", false);
}

void TVDBTable::DoImportProgress(TComponent& sender, int percentDone, bool& doContinue) {
  if (OnImportProgress) return OnImportProgress(sender, percentDone, doContinue);
  WaitProgress(percentDone, doContinue);
}

void TVDBTable::DoAfterImport() {
  if (AfterImport) return AfterImport(*this);
  FinishWait();
}

void TVDBTable::DoBeforeRestructure() {
  if (BeforeRestructure) return BeforeRestructure(*this);
  StartWait(u"Restructure Table...", false);
}

void TVDBTable::DoRestructureProgress(TComponent& sender, int percentDone, bool& doContinue) {
  if (OnRestructureProgress) return OnRestructureProgress(sender, percentDone, doContinue);
  WaitProgress(percentDone, doContinue);
}

void TVDBTable::DoAfterRestructure() {
  if (AfterRestructure) return AfterRestructure(*this);
  FinishWait();
}

// ---- Copy -------------------------------------------------------------------------------------------------------

bool TVDBTable::CopyTable(const UnicodeString& newTableName, UnicodeString& errorText, bool& doContinue,
                          const UnicodeString& databaseFileName, const UnicodeString& password, bool tolerant,
                          bool overwrite, bool copyIndexes, int32_t startPercent, int32_t endPercent) {
  const bool wasActive = Active();
  TBookmark mark;
  if (wasActive) {
    mark = GetBookmark();
    Close();
  }
  Open();
  const bool toMemory = SameText(databaseFileName, u"MEMORY");
  std::unique_ptr<TVDBDatabase> targetDb;
  bool result = false;
  bool beforeDone = false;
  auto finish = [&] {
    if (beforeDone) DoAfterCopy();
    if (wasActive) {
      if (!mark.empty()) GotoBookmark(mark);
    } else {
      Close();
    }
    targetDb.reset();
  };
  try {
    // The target database, and the refusal of a copy onto the source itself.
    TVDBDatabase* own = Database();
    const UnicodeString ownFile = own ? own->DatabaseFileName() : UnicodeString();
    bool sameDatabase = false;
    UnicodeString targetFile;
    if (databaseFileName.empty()) {
      sameDatabase = true;
      targetFile = InMemory() ? UnicodeString(u"MEMORY") : ownFile;
    } else if (toMemory) {
      sameDatabase = InMemory();
      targetFile = u"MEMORY";
    } else {
      targetFile = databaseFileName;
      sameDatabase = !InMemory() && !ownFile.empty() && SameFile(ownFile, databaseFileName);
      if (!sameDatabase) {
        targetDb = std::make_unique<TVDBDatabase>();
        targetDb->SetDatabaseName(MakeUniqueName(u"TempDb"));
        targetDb->SetDatabaseFileName(databaseFileName);
        targetDb->Password = password;
        try {
          targetDb->Open();
        } catch (const Exception& e) {
          targetDb.reset();
          if (!tolerant) throw;
          AppendText(errorText, e.Message() + u"\r\n");
          finish();
          return false;
        }
      }
    }
    if (sameDatabase && SameText(newTableName, FTableName)) {
      const UnicodeString text = Format(u"Cannot copy table '%s.%s' into it self", {targetFile, FTableName});
      if (!tolerant) throw EVDBException::CreateNative(30447, text);
      AppendText(errorText, text + u"\r\n");
      finish();
      return false;
    }
    for (int32_t i = 0; i < FieldDefs().Count(); ++i)
      if (!FindField(FieldDefs().Items(i).Name))
        throw EVDBException::CreateNativeFmt(
            20297, u"Cannot copy table \"%s\". Field object for field \"%s\" is not created.",
            {FTableName, FieldDefs().Items(i).Name});
    DoBeforeCopy();
    beforeDone = true;

    TVDBTable target;
    target.SetTableName(newTableName);
    if (databaseFileName.empty()) {
      target.SetSessionName(SessionName());
      target.SetDatabaseName(DatabaseName());
      target.SetInMemory(InMemory());
      if (FTemporary) target.SetTemporary(true);
    } else if (toMemory) {
      target.SetDatabaseName(u"MEMORY");
    } else if (sameDatabase) {
      target.SetSessionName(SessionName());
      target.SetDatabaseName(DatabaseName());
    } else {
      target.SetSessionName(targetDb->SessionName());
      target.SetDatabaseName(targetDb->DatabaseName());
    }
    target.AdvFieldDefs.Assign(AdvFieldDefsCopy);
    if (copyIndexes) target.AdvIndexDefs.Assign(AdvIndexDefsCopy, true);

    const UnicodeString where = target.InMemory() ? UnicodeString(u"MEMORY") : targetFile;
    bool stop = false;
    const bool replacing = target.Exists();
    if (replacing && !overwrite) {
      const UnicodeString text = Format(u"Table '%s.%s' already exists", {where, newTableName});
      if (!tolerant) throw EVDBException::CreateNative(target.InMemory() ? 10515 : 30448, text);
      AppendText(errorText, text + u"\r\n");
      stop = true;
    }
    if (!stop) {
      // A table that is replaced goes only once the copy stands: the copy is made under a name of its own
      // and takes the name at the end, all of it one change for a crash.
      TChangeGroup group(target);
      if (replacing) {
        try {
          target.CheckReplaceable();
        } catch (const Exception& e) {
          const UnicodeString text = Format(u"Create table '%s.%s' error: '%s'", {where, newTableName, e.Message()});
          if (!tolerant) throw EVDBException::CreateNative(30450, text);
          AppendText(errorText, text + u"\r\n");
          group.End();
          finish();
          return false;
        }
        target.SetTableName(MakeUniqueName(u"NEW_" + newTableName + u"_"));
      }
      bool created = false;
      try {
        try {
          MaintenanceStep(msCreate);
          target.CreateTable();
          created = true;
        } catch (const Exception& e) {
          const UnicodeString text = Format(u"Create table '%s.%s' error: '%s'",
                                            {where, newTableName, NamedAs(e.Message(), target.TableName(), newTableName)});
          if (!tolerant) throw EVDBException::CreateNative(30450, text);
          AppendText(errorText, text + u"\r\n");
        }
        if (created) {
          target.Open();
          MaintenanceStep(msCopy);
          result = CopyDataSetRecords(this, *this, target, errorText, doContinue, tolerant, false,
                                      [this](TComponent& s, int p, bool& c) { DoCopyProgress(s, p, c); },
                                      startPercent, endPercent);
          target.Close();
          if (replacing && !PutInPlace(target, newTableName, errorText, tolerant ? u"%s\r\n" : nullptr))
            result = false;
        }
      } catch (...) {
        // A copy that raised keeps the table it replaces, which the copy's table never took the name of;
        // a new table keeps the rows that arrived.
        try {
          target.Close();
          if (created && replacing && target.TableName() != newTableName) target.DeleteTable();
        } catch (...) {
        }
        throw;
      }
      group.End();
    }
  } catch (...) {
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  finish();
  return result;
}

// ---- Restructure --------------------------------------------------------------------------------------------------

bool TVDBTable::RestructureTable(UnicodeString& errorText) {
  CheckInactive();
  bool doContinue = true;
  const UnicodeString start = FTableName;
  TVDBAdvFieldDefs fields;
  fields.Assign(AdvFieldDefsCopy);
  TVDBAdvIndexDefs indexes;
  indexes.Assign(AdvIndexDefsCopy, false);
  // The new table is made and filled under a name of its own while the old one keeps the starting name;
  // only then do the two change names. Whatever fails, a table with every row keeps the starting name,
  // and the steps are one change for a crash, which the next open undoes whole.
  TChangeGroup group(*this);
  const UnicodeString freshName = MakeUniqueName(u"NEW_" + start + u"_");
  std::unique_ptr<TVDBTable> fresh = Sibling(*this, freshName);
  bool result = false;
  bool filtered = Filtered();
  bool filterSwitched = false;
  bool beforeDone = false;
  bool created = false;
  try {
    fresh->AdvFieldDefs.Assign(fields);
    fresh->AdvIndexDefs.Assign(indexes, false);
    try {
      MaintenanceStep(msCreate);
      fresh->CreateTable();
      created = true;
    } catch (const EVDBException& e) {
      if (e.NativeError() == 20182)
        throw EVDBException::CreateNativeFmt(20180, InTransactionMessage, {u"RestructureTable"});
      AppendText(errorText, Format(u"Error restructuring table. Cannot create table due to error: %s\r\n",
                                   {NamedAs(e.Message(), freshName, start)}));
    } catch (const Exception& e) {
      AppendText(errorText, Format(u"Error restructuring table. Cannot create table due to error: %s\r\n",
                                   {NamedAs(e.Message(), freshName, start)}));
    }

    if (created) {
      fresh->Open();
      Open();
      AdvFieldDefsCopy.Assign(fields);
      DoBeforeRestructure();
      beforeDone = true;
      filtered = Filtered();
      SetFiltered(false);
      filterSwitched = true;
      MaintenanceStep(msCopy);
      result = CopyDataSetRecords(this, *this, *fresh, errorText, doContinue, false, true,
                                  [this](TComponent& s, int p, bool& c) { DoRestructureProgress(s, p, c); }, 0, 99);
      SetFiltered(filtered);
      filterSwitched = false;
      beforeDone = false;
      DoAfterRestructure();
      fresh->Close();
      Close();
    }

    if (result) {
      result = PutInPlace(*fresh, start, errorText,
                          u"Error restructuring table. Cannot delete table due to error: %s\r\n");
      DataEventPropertyChange();
    } else if (created) {
      MaintenanceStep(msDrop);
      fresh->DeleteTable();
    }
  } catch (...) {
    // Whatever failed, the starting name goes back to the old data and the new table goes.
    try {
      if (filterSwitched) SetFiltered(filtered);
      if (beforeDone) DoAfterRestructure();
    } catch (...) {
    }
    try {
      fresh->Close();
      Close();
    } catch (...) {
    }
    try {
      if (fresh->TableName() == freshName && fresh->Exists()) fresh->DeleteTable();
    } catch (...) {
    }
    throw;
  }
  group.End();
  return result;
}

void TVDBTable::CheckReplaceable() {
  TDatabaseUse use(*this, 3);
  std::unique_ptr<TVDBCursor> cursor(NewMaintenanceCursor());
  cursor->CheckReplaceable();
}

UnicodeString TVDBTable::NamedAs(const UnicodeString& message, const UnicodeString& generated,
                                 const UnicodeString& name) {
  UnicodeString text = message;
  for (size_t at = text.find(generated); !generated.empty() && at != UnicodeString::npos;
       at = text.find(generated, at + name.size()))
    text.replace(at, generated.size(), name);
  return text;
}

std::unique_ptr<TVDBTable> TVDBTable::Sibling(const TVDBTable& source, const UnicodeString& name) {
  auto t = std::make_unique<TVDBTable>();
  t->SetTableName(name);
  t->SetSessionName(source.SessionName());
  t->SetDatabaseName(source.DatabaseName());
  t->SetInMemory(source.InMemory());
  if (source.FTemporary) t->FTemporary = true;
  return t;
}

bool TVDBTable::PutInPlace(TVDBTable& fresh, const UnicodeString& name, UnicodeString& errorText,
                           const char16_t* dropError) {
  std::unique_ptr<TVDBTable> old = Sibling(fresh, name);
  const bool replacing = old->Exists();
  if (replacing) {
    MaintenanceStep(msRename);
    old->RenameTable(MakeUniqueName(u"OLD_" + name + u"_"));
  }
  try {
    MaintenanceStep(msRename);
    fresh.RenameTable(name);
  } catch (...) {
    try {
      if (replacing) old->RenameTable(name);
    } catch (...) {
    }
    throw;
  }
  if (!replacing) return true;
  try {
    MaintenanceStep(msDrop);
    old->DeleteTable();
  } catch (const Exception& e) {
    if (!dropError) throw;
    AppendText(errorText, Format(dropError, {e.Message()}));
    return false;
  }
  return true;
}

// ---- Change groups -------------------------------------------------------------------------------------

TVDBTable::TChangeGroup::TChangeGroup(TVDBDataSet& dataSet) : FDataSet(dataSet) {
  try {
    FDataSet.UseDatabase(12, true);
  } catch (const Exception&) {
    return;
  }
  FUsing = true;
  TVDBDatabase* db = FDataSet.Database();
  TVDBDatabaseData* data = db && db->EngineSession() ? db->EngineSession()->ConnectedDatabaseData() : nullptr;
  FPages = data ? data->PageManager : nullptr;
  if (FPages) FPages->BeginChangeGroup();
}

void TVDBTable::TChangeGroup::End() {
  TVDBPageManager* pages = FPages;
  FPages = nullptr;
  if (pages) pages->EndChangeGroup();
}

TVDBTable::TChangeGroup::~TChangeGroup() {
  try {
    End();
  } catch (...) {
    // The group's journal stays hot: the next open puts the file back as it was before the group.
  }
  try {
    if (FUsing) FDataSet.UseDatabase(12, false);
  } catch (...) {
  }
}

} // namespace qzr
