// The field manager of a table: conversion between record buffers and stored records, comparison of record
// buffers and the AUTOINC counters.
//
// Notes on the design:
//  1. A counter never leaves the range of its field's type: a value beyond it is treated like a value
//     above the maximum (an error, or the minimum for a cycled field), so a small counter never wraps
//     into values it gave before. The addition is checked.
//  2. An explicit value of a signed AUTOINC field is sign-extended before it is weighed against the
//     counter: -1 does not lift a counter to 4,294,967,295.
//  3. Two record buffers are equal when their null bitmaps are and every field that is not null is: texts
//     up to their terminator, every other type on all its bytes.
#pragma once

#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/data/VDBBaseEngineIndex.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qzr {

class TStream;
class TVDBBaseSession;
class TVDBIndexDefs;

class TVDBBaseFieldManager {
public:
  TVDBBaseFieldManager() = default;
  virtual ~TVDBBaseFieldManager() = default;
  TVDBBaseFieldManager(const TVDBBaseFieldManager&) = delete;
  TVDBBaseFieldManager& operator=(const TVDBBaseFieldManager&) = delete;

  // The definitions' stream form; loading recomputes the offsets and resets the counters.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const { FieldDefs.SaveToStream(stream); }
  // Numbered too: the cursors share these definitions, and a cursor numbers its list as the table's is.
  void CalculateOffsets() {
    FieldDefs.CalculateOffsets();
    FieldDefs.NumberFields();
  }
  void ResetAutoincCounters();
  // At the position: i32 counter count, then the signed 64-bit counters. Loading refuses a count that the
  // buffer cannot hold (the byte readers' range error).
  void LoadAutoincState(std::span<const uint8_t> buffer, size_t& position);
  void SaveAutoincState(std::vector<uint8_t>& buffer, size_t& position) const;
  void StoredToBuffer(const uint8_t* stored, uint8_t* buffer) const;
  // StoredToBuffer worked out once for definitions that stay as they are (a record manager's from its Init
  // on): the byte runs that copy as they lie, adjacent fields joined, and the buffer bytes that no stored
  // byte fills, zeroed. Applied, it gives StoredToBuffer's buffer, byte for byte, without asking every
  // definition again for every record.
  struct TStoredToBufferPlan {
    struct TRun {
      int32_t To, From, Size;
    };
    std::vector<TRun> Copies; // in the order StoredToBuffer copies them
    std::vector<TRun> Zeros;  // From unused
  };
  TStoredToBufferPlan PlanStoredToBuffer() const;
  static void StoredToBuffer(const TStoredToBufferPlan& plan, const uint8_t* stored, uint8_t* buffer);
  // The null bitmap and the given fields only; the rest of the buffer stays as it was.
  void StoredFieldsToBuffer(const uint8_t* stored, uint8_t* buffer, const std::vector<int32_t>& fields) const;
  void BufferToStored(const uint8_t* buffer, uint8_t* stored) const;
  // The bytes of the null bitmap and the fields where the two forms lie alike (every field at the same
  // offset with the same size, fields following one another: a table without BLOBs), so that a record
  // converts with one copy; -1 where they differ.
  int32_t SameFormsSize() const;
  bool RecordBuffersEqual(const uint8_t* a, const uint8_t* b) const;
  bool CheckBlobBlockSizes() const;

  virtual int64_t GetNextAutoinc(int32_t fieldNo);
  virtual void AssignAutoincValues(TVDBBaseSession* session, uint8_t* buffer);
  // Writes each non-BLOB field's default (the expression's value when it has one) into a fresh record. A
  // value longer than the field is cut to it, so a default never writes past its field.
  virtual void ApplyDefaultValues(TVDBBaseSession* session, uint8_t* buffer);
  virtual int64_t GetNextVal(TVDBBaseSession* session, int32_t fieldNo);
  // 30012 in a multi-user session that has issued no value of the field yet.
  virtual int64_t GetSequenceLastValue(TVDBBaseSession* session, int32_t fieldNo);
  void RaiseAutoincCounter(TVDBBaseSession* session, int32_t fieldNo, int64_t value);

  TVDBFieldDefs FieldDefs;
  std::vector<int64_t> AutoincCounters;

private:
  void StoreSequenceValue(TVDBBaseSession* session, int32_t fieldNo, int64_t value);
};

bool IsAutoincType(uint8_t advancedType);

// The constraints of a table and the validation of a record against them. Generated names are tested for
// uniqueness as they are stored, cut to 255 characters, with room kept for the number that tells them apart.
class TVDBBaseConstraintManager {
public:
  using TDuplicateKeyTest = std::function<bool(int32_t session, int32_t indexID, bool insert,
                                               const uint8_t* oldBuffer, const uint8_t* buffer)>;

  explicit TVDBBaseConstraintManager(const TVDBFieldDefs& fields) : FFields(fields) {}

  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  // Ties a constraint to the object IDs of its index and fields (of its field for NOT NULL and CHECK).
  void ResolveColumns(TVDBConstraintDef& constraint);
  void ResolveAllColumns();
  void GenerateNames();
  // The constraints name their table, and a generated NOT NULL or CHECK name holds the table's name as well:
  // both take the table's new name. Answers whether any definition changed.
  bool RenameTable(const UnicodeString& name);
  // The PRIMARY KEY or UNIQUE constraint a primary or unique index enforces; nothing for other indexes.
  void AddIndexConstraint(const TVDBIndexDef& index);
  void DeleteIndexConstraint(int32_t indexID);
  bool ValidateRecord(int32_t session, const uint8_t* buffer, bool checkKeys, bool raise, bool insert,
                      const uint8_t* oldBuffer);

  TVDBConstraintDefs ConstraintDefs;
  UnicodeString TableName;
  TDuplicateKeyTest IsDuplicateKey; // the table's test; none: no duplicates
  const TVDBIndexDefs* Indexes = nullptr;  // the table's, for resolving PRIMARY KEY and UNIQUE
  std::function<int32_t()> NextObjectID;  // the database's object IDs; none: IDs stay unset

private:
  const TVDBFieldDefs& FFields;
};

// The record store of a table, one per storage kind (disk, MEMORY, TEMP). The table layer reads the three
// public fields directly; every operation takes the caller's session ID first.
class TVDBBaseRecordManager {
public:
  TVDBBaseRecordManager() = default;
  virtual ~TVDBBaseRecordManager() = default;
  TVDBBaseRecordManager(const TVDBBaseRecordManager&) = delete;
  TVDBBaseRecordManager& operator=(const TVDBBaseRecordManager&) = delete;

  virtual void EmptyTable(int32_t session) = 0;
  virtual bool InsertRecord(int32_t session, const uint8_t* buffer, TVDBRecordID& id) = 0;
  virtual bool UpdateRecord(int32_t session, const TVDBRecordID& id, const uint8_t* buffer) = 0; // false: no such record
  virtual bool DeleteRecord(int32_t session, const TVDBRecordID& id) = 0;
  // Answered in place: physical order for grmNext / grmPrior (the at-beginning and at-end flags start at the
  // first or last record), the record of the given ID for grmCurrent (grError when there is none). The
  // record arrives in cursor buffer layout.
  virtual void GetRecord(int32_t session, TVDBNavigationInfo& info) = 0;
  // Every record in physical order, as GetRecord's grmNext steps deliver them, each in buffer when each is
  // called. A manager may read a page's records in one visit.
  virtual void ReadAllRecords(int32_t session, uint8_t* buffer, const TVDBRecordVisitor& each);
  // GetRecord's grmNext steps from where info stands, as many as stay on the page the first step lands on
  // (at least that one step), each handed to each once it is in info.RecordBuffer. info ends as the last
  // step left it, so the next call goes on from there; a step that is not grOK delivers nothing and ends.
  virtual void ReadNextRecords(int32_t session, TVDBNavigationInfo& info, const TVDBRecordVisitor& each);
  // A hint that GetRecord will soon be asked for this record: a manager whose records may lie far from the
  // processor's caches starts bringing the record's bytes closer. Reads, checks and changes nothing.
  virtual void PrefetchRecord(int32_t /*session*/, const TVDBRecordID& /*id*/) {}
  // While held, a manager may keep the page of the record last asked for by its ID between GetRecord
  // calls, so that asking for records of that page one after another (an index walk whose entries lie
  // together on the pages) looks the page up once. Releasing lets the page go.
  virtual void HoldRecordPage(bool /*hold*/) {}
  virtual int CompareRecordIDs(int32_t session, const TVDBRecordID& a, const TVDBRecordID& b) = 0; // 1, 0, -1
  virtual int64_t GetApproxRecNo(int32_t session, const TVDBRecordID& id) = 0; // 1-based, for cost estimates

  int64_t RecordCount = 0;
  int32_t ChangeCounter = 0;        // changes with every insert, update and delete
  uint32_t RecordBufferDataSize = 0; // null bitmap and fields of a record buffer (a cursor's data end)
};

} // namespace qzr
