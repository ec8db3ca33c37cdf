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

} // namespace qzr
