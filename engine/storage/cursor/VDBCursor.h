// The engine cursor: one table of one database seen through an optional index, filter and key range, with
// one current position and one current record buffer. The table layer (TVDBTableData) and the record bitmap
// read and write its position, buffers, filter and range fields directly, so these are public fields.
//
// Notes on the design:
//  1. The cursor hands an index its session, its current and previous record buffers and its record ID
//     through TVDBIndexCursor, which is all an index needs of the record it files.
//  2. Record buffers come from the engine memory manager, sized by the record buffer size; the caller owns
//     them and gives them back through FreeRecordBuffer.
#pragma once

#include "engine/storage/data/VDBBaseDefs.h"
#include "engine/storage/data/VDBBaseEngineIndex.h"
#include "engine/storage/data/VDBExpression.h"
#include "engine/storage/data/VDBRecordBitmap.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qzr {

class TVDBBaseSession;

// The caller's per-record filter: the record buffer in cursor layout (record ID at the data end), the
// caller's object; answers whether the record is visible.
using TVDBFilterCallback = std::function<bool(const uint8_t* recordBuffer, void* data)>;

// A saved position.
struct TVDBCursorPosition {
  bool AtBeginning = false;
  bool AtEnd = false;
  TVDBRecordID CurrentRecordID;
};

class TVDBCursor : public TVDBIndexCursor {
public:
  TVDBCursor();
  ~TVDBCursor() override;
  TVDBCursor(const TVDBCursor&) = delete;
  TVDBCursor& operator=(const TVDBCursor&) = delete;

  // TVDBIndexCursor
  int32_t GetSessionID() const override;
  const uint8_t* GetRecordBuffer() const override { return RecordBuffer; }
  const uint8_t* GetPrevRecordBuffer() const override { return OldRecordBuffer ? OldRecordBuffer : RecordBuffer; }
  TVDBRecordID GetRecordID() const override { return CurrentRecordID; }
  uint8_t* GetRecordBufferForUpdate() override { return RecordBuffer; }

  // A zero-filled block of the record buffer size; freed through FreeRecordBuffer, which clears the variable.
  virtual uint8_t* AllocRecordBuffer();
  virtual void FreeRecordBuffer(uint8_t*& buffer);

  // True when the cursor shows a subset of the table: a filter (either expression or the callback), a
  // range, or distinct keys of a temporary index.
  bool UsesRecordBitmap() const;
  bool HasRange() const { return RangeStartKey != nullptr || RangeEndKey != nullptr; }
  // The offsets that follow from the data end (the part of a record buffer that holds null bitmap and fields).
  void SetRecordLayout(int32_t firstFieldOffset, int32_t dataEnd);
  TVDBCursorPosition SavePosition() const { return {AtBeginning, AtEnd, CurrentRecordID}; }
  void RestorePosition(const TVDBCursorPosition& position);
  // The record bitmap over the table (replacing an earlier one).
  void CreateRecordBitmap(TVDBRecordBitmapSource& table);

  bool ProjectionSet = false;
  UnicodeString TableName;
  UnicodeString IndexName;
  int32_t IndexID = -1;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  bool Temporary = false;
  TVDBBaseSession* Session = nullptr; // not owned
  bool TableOpen = false;
  uint8_t* RecordBuffer = nullptr;     // the caller's
  uint8_t* NavigationBuffer = nullptr; // one step of distinct navigation only
  uint8_t* OldRecordBuffer = nullptr;  // the caller's
  TVDBConstraintDefs ConstraintDefs;
  TVDBFieldDefs FieldDefs;
  TVDBFieldDefs VisibleFieldDefs;
  TVDBIndexDefs IndexDefs;
  std::unique_ptr<TVDBRecordBitmap> RecordBitmap;
  std::unique_ptr<TVDBIndexPositionCache> IndexPositionCache;
  bool OpenLockHeld = false;
  bool BatchPending = false;
  bool DisableTempFiles = false;
  bool RepairTable = false;
  int32_t ResultCode = 0;
  UnicodeString ErrorText;
  bool DesignMode = false;
  int32_t RecordBufferSize = 0;
  int32_t RecordLength = 0;
  int32_t KeyBufferSize = 0;
  int32_t RecordIDOffset = 0;
  int32_t SearchKeyFieldCount = 0;
  int32_t FirstFieldOffset = 0;
  int32_t CallerAreaOffset = 0;
  int32_t DataEnd = 0;
  std::unique_ptr<TVDBExpression> Filter;
  TVDBExpression* SecondFilter = nullptr; // owned by whoever set it
  uint8_t* SearchKey = nullptr;           // the caller's key buffers
  uint8_t* RangeStartKey = nullptr;
  uint8_t* RangeEndKey = nullptr;
  bool RangeStartExclusive = false;
  bool RangeEndExclusive = false;
  int32_t RangeStartFieldCount = 0;
  int32_t RangeEndFieldCount = 0;
  int32_t TemporaryIndexFieldCount = 0;
  TVDBRecordID CurrentRecordID;
  bool AtBeginning = true;
  bool AtEnd = false;
  TVDBFilterCallback FilterCallback;
  void* FilterCallbackData = nullptr;
};

} // namespace qzr
