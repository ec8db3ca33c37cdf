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

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qzr {

class TVDBBaseSession;

class TVDBBaseFieldManager {
public:
  TVDBBaseFieldManager() = default;
  virtual ~TVDBBaseFieldManager() = default;
  TVDBBaseFieldManager(const TVDBBaseFieldManager&) = delete;
  TVDBBaseFieldManager& operator=(const TVDBBaseFieldManager&) = delete;

  void CalculateOffsets() { FieldDefs.CalculateOffsets(); }
  void ResetAutoincCounters();
  // At the position: i32 counter count, then the signed 64-bit counters. Loading refuses a count that the
  // buffer cannot hold (the byte readers' range error).
  void LoadAutoincState(std::span<const uint8_t> buffer, size_t& position);
  void SaveAutoincState(std::vector<uint8_t>& buffer, size_t& position) const;
  void StoredToBuffer(const uint8_t* stored, uint8_t* buffer) const;
  void BufferToStored(const uint8_t* buffer, uint8_t* stored) const;
  bool RecordBuffersEqual(const uint8_t* a, const uint8_t* b) const;
  bool CheckBlobBlockSizes() const;

  virtual int64_t GetNextAutoinc(int32_t fieldNo);
  virtual void AssignAutoincValues(TVDBBaseSession* session, uint8_t* buffer);
  virtual int64_t GetNextVal(TVDBBaseSession* session, int32_t fieldNo);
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

  void GenerateNames();
  bool ValidateRecord(int32_t session, const uint8_t* buffer, bool checkKeys, bool raise, bool insert,
                      const uint8_t* oldBuffer);

  TVDBConstraintDefs ConstraintDefs;
  UnicodeString TableName;
  TDuplicateKeyTest IsDuplicateKey; // the table's test; none: no duplicates

private:
  const TVDBFieldDefs& FFields;
};

} // namespace qzr
