// The engine cursor; see VDBCursor.h.
#include "engine/storage/cursor/VDBCursor.h"

#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/engine/VDBBaseSession.h"

#include <algorithm>

namespace qzr {

// Manages a cursor's record buffers, layout offsets and saved position. SetRecordLayout must run
// before AllocRecordBuffer, which uses the buffer size it establishes. Destruction frees only the
// navigation buffer, leaving the caller's buffers alone.
TVDBCursor::TVDBCursor() : IndexPositionCache(std::make_unique<TVDBIndexPositionCache>()) {}

TVDBCursor::~TVDBCursor() {
  if (NavigationBuffer) MemoryManager().TryFreeMem(NavigationBuffer);
}

int32_t TVDBCursor::GetSessionID() const { return Session ? Session->SessionID : -2; }

uint8_t* TVDBCursor::AllocRecordBuffer() {
  // Asks for at least one byte, even while the size is still 0.
  return static_cast<uint8_t*>(MemoryManager().AllocMem(std::max(RecordBufferSize, 1)));
}

void TVDBCursor::FreeRecordBuffer(uint8_t*& buffer) {
  if (buffer) MemoryManager().FreeAndNillMem(buffer);
  buffer = nullptr;
}

bool TVDBCursor::UsesRecordBitmap() const {
  return Filter || SecondFilter || FilterCallback || HasRange() || TemporaryIndexFieldCount > 0;
}

// With dataEnd 100, the record ID starts at 100, the key buffer takes 106 bytes, and the record
// length and caller area offset are both 107. RecordBufferSize only grows here, so a larger size
// set earlier survives.
void TVDBCursor::SetRecordLayout(int32_t firstFieldOffset, int32_t dataEnd) {
  FirstFieldOffset = firstFieldOffset;
  DataEnd = dataEnd;
  RecordIDOffset = dataEnd;
  KeyBufferSize = dataEnd + 6;
  RecordLength = dataEnd + 7;
  CallerAreaOffset = dataEnd + 7;
  if (RecordBufferSize < RecordLength) RecordBufferSize = RecordLength;
}

void TVDBCursor::RestorePosition(const TVDBCursorPosition& position) {
  AtBeginning = position.AtBeginning;
  AtEnd = position.AtEnd;
  CurrentRecordID = position.CurrentRecordID;
}

void TVDBCursor::CreateRecordBitmap(TVDBRecordBitmapSource& table) {
  RecordBitmap = std::make_unique<TVDBRecordBitmap>(&table);
}

} // namespace qzr
