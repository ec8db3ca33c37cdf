// A table's record and BLOB stores over a real database file, as the disk table data holds them: a field
// manager, the record manager and the BLOB manager on a disk page store in a temporary folder. Reopen()
// saves what the table data would save (index roots, counters), closes the file, opens it again and loads
// new managers from the saved state, so that a test sees only what the file kept.
#pragma once

#include "engine/storage/data/VDBDiskEngineBlobs.h"
#include "engine/storage/data/VDBDiskEngineRecords.h"
#include "engine/storage/file/VDBDiskEnginePages.h"
#include "engine/storage/file/VDBDiskEngineSpace.h"
#include "platform/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qzrtest {

class TDiskTable : public qzr::TVDBDiskRecordOwner {
public:
  // Fields: I (integer), B (bytes of `bytesSize`), and `blobFields` BLOB fields named T0, T1, ...
  explicit TDiskTable(int32_t bytesSize = 88, int32_t blobFields = 1, int32_t pageSize = 4096) {
    CreateFile(pageSize);
    AddField(u"I", qzr::aftInteger, 0);
    AddField(u"B", qzr::aftBytes, bytesSize);
    for (int32_t i = 0; i < blobFields; ++i) {
      const std::u16string name = u"T" + std::u16string(1, char16_t(u'0' + i));
      AddField(name.c_str(), qzr::aftBlob, 0);
    }
    CreateTable();
  }
  // Fields of the given advanced types and sizes, named F0, F1, ...
  struct TField {
    uint8_t Type;
    int32_t Size;
  };
  TDiskTable(const std::vector<TField>& fields, int32_t pageSize) {
    CreateFile(pageSize);
    for (size_t i = 0; i < fields.size(); ++i) {
      const std::u16string name = u"F" + qzr::Utf8ToUtf16(std::to_string(i));
      AddField(name.c_str(), fields[i].Type, fields[i].Size);
    }
    CreateTable();
  }
  ~TDiskTable() override {
    Blobs.reset();
    Records.reset();
    if (Pages) {
      try {
        Pages->CloseDatabaseFile();
      } catch (...) {
      }
    }
  }

  int32_t GetTableID() const override { return TableID; }
  bool InRepairMode() const override { return Repair; }
  double GetFormatVersion() const override { return Pages->GetDatabaseHeader().Version; }
  bool IsPageInUse(int32_t pageNo) override { return Pages->FreeSpaceManager()->IsPageUsed(pageNo); }

  void Apply() { Pages->ApplySessionPages(Session); }

  void Reopen() {
    Apply();
    qzr::TMemoryStream meta;
    Records->SaveToStream(meta);
    if (Blobs) Blobs->SaveToStream(meta);
    std::vector<uint8_t> state;
    size_t position = 0;
    Records->SaveState(state, position);
    Blobs.reset();
    Records.reset();
    Pages->CloseDatabaseFile();
    Pages = std::make_unique<qzr::TVDBDiskPageManager>();
    qzr::TVDBPassword pw;
    bool multiUser = false, needsRepair = false, readOnly = false;
    Pages->OpenDatabaseFile(qzr::Utf8ToUtf16(Path), pw, multiUser, false, needsRepair, readOnly);
    MakeManagers();
    meta.SetPosition(0);
    Records->LoadFromStream(meta);
    if (Blobs) Blobs->LoadFromStream(meta);
    position = 0;
    Records->LoadState(state, position);
  }

  // A record buffer with I = i, B filled with bytes derived from i, BLOB fields null unless set later.
  std::vector<uint8_t> Row(int32_t i) const {
    std::vector<uint8_t> b(size_t(Fields.GetRecordBufferSize()), 0);
    std::memcpy(&b[size_t(Fields.GetDef(0).BufferOffset)], &i, 4);
    const qzr::TVDBFieldDef& bytes = Fields.GetDef(1);
    for (int32_t k = 0; k < bytes.DataSize; ++k) b[size_t(bytes.BufferOffset + k)] = uint8_t(i * 7 + k);
    for (int32_t f = 2; f < Fields.GetCount(); ++f) SetNull(b, f, true);
    return b;
  }
  static void SetNull(std::vector<uint8_t>& b, int32_t field, bool null) {
    if (null)
      b[size_t(field / 8)] |= uint8_t(1 << (field % 8));
    else
      b[size_t(field / 8)] &= uint8_t(~(1 << (field % 8)));
  }
  int32_t IntOf(const std::vector<uint8_t>& b) const {
    int32_t v;
    std::memcpy(&v, &b[size_t(Fields.GetDef(0).BufferOffset)], 4);
    return v;
  }
  // The record's I after a navigation step, -1 when the step found none.
  int32_t Step(qzr::TVDBNavigationInfo& info, uint8_t mode) {
    std::vector<uint8_t> b(size_t(Fields.GetRecordBufferSize()), 0);
    info.GetRecordMode = mode;
    info.RecordBuffer = b.data();
    Records->GetRecord(Session, info);
    info.RecordBuffer = nullptr;
    return info.Result == qzr::grOK ? IntOf(b) : -1;
  }
  // I of every record in physical order, walked forwards.
  std::vector<int32_t> Forward() {
    std::vector<int32_t> out;
    qzr::TVDBNavigationInfo info;
    info.AtBeginning = true;
    for (int32_t v; (v = Step(info, qzr::grmNext)) != -1;) out.push_back(v);
    return out;
  }
  std::vector<int32_t> Backward() {
    std::vector<int32_t> out;
    qzr::TVDBNavigationInfo info;
    info.AtEnd = true;
    for (int32_t v; (v = Step(info, qzr::grmPrior)) != -1;) out.push_back(v);
    return out;
  }
  qzr::TVDBRecordID Insert(int32_t i) {
    std::vector<uint8_t> b = Row(i);
    qzr::TVDBRecordID id;
    EXPECT_TRUE(Records->InsertRecord(Session, b.data(), id));
    return id;
  }
  // Page data bytes as the file holds them (the database starts at 0 in its own file).
  std::vector<unsigned char> FileBytes() const { return ReadAll(Path); }
  int64_t PageOffset(int32_t pageNo) const { return Pages->GetPageOffset(pageNo); }

  qzr::TVDBBaseFieldManager Manager;
  qzr::TVDBFieldDefs& Fields = Manager.FieldDefs;
  TempDir Dir;
  std::string Path;
  std::unique_ptr<qzr::TVDBDiskPageManager> Pages;
  std::unique_ptr<qzr::TVDBDiskRecordManager> Records;
  std::unique_ptr<qzr::TVDBDiskBlobManager> Blobs;
  int32_t TableID = 77;
  bool Repair = false;
  int32_t Session = 0;

private:
  void CreateFile(int32_t pageSize) {
    Path = Dir.File("t.vdb");
    Pages = std::make_unique<qzr::TVDBDiskPageManager>();
    qzr::TVDBPassword pw;
    Pages->CreateDatabaseFile(qzr::Utf8ToUtf16(Path), pw, pageSize, 8);
  }
  void CreateTable() {
    Fields.CalculateOffsets();
    MakeManagers();
    Records->CreateRecordPageIndex();
    if (Blobs) Blobs->CreateBlobPageIndex();
    Pages->ApplySessionPages(qzr::VDB_INTERNAL_SESSION);
  }
  void AddField(const char16_t* name, uint8_t type, int32_t size) {
    qzr::TVDBFieldDef& f = Fields.AddFieldDef();
    f.SetName(name);
    f.SetDataType(type, size);
  }
  void MakeManagers() {
    Records = std::make_unique<qzr::TVDBDiskRecordManager>(*Pages, *this, Manager);
    Records->Init(Fields.GetRecordBufferSize(), Fields.GetStoredRecordSize(), Fields.GetCount());
    if (Manager.CheckBlobBlockSizes()) Blobs = std::make_unique<qzr::TVDBDiskBlobManager>(*Pages, *Records, Manager);
  }
};

} // namespace qzrtest
