// The platform's seekable byte stream and its in-memory form. Streams connect the subsystems: BLOB
// streams from the access layer, memory streams to the view, and the targets of the writers.
#pragma once

#include "platform/Exceptions.h"

#include <cstdint>
#include <vector>

namespace qzr {

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Read and Write move up to count bytes and answer how many moved (0 at the end); they do not raise for
  // a short transfer. count must not be negative.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // The platform's size rule: seek to the end and back. Streams that know their size override it.
  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize);

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }

  // Exact transfers: a short read raises EReadError ("Stream read error"), a short write EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's current position; count 0 copies the whole source from its start.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over one growing block of memory. Capacity grows in steps of GrowthStep() bytes; bytes that a
// seek past the end and a write leave between the old end and the new data are zero.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;

  void Clear();
  uint8_t* Memory() { return FData.data(); }
  const uint8_t* Memory() const { return FData.data(); }
  int64_t Capacity() const { return static_cast<int64_t>(FData.size()); }
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);
  std::vector<uint8_t> ToBytes() const { return {FData.begin(), FData.begin() + FSize}; }

protected:
  // Bytes by which the capacity is rounded up when it must grow (8 KiB, as the platform's stream).
  virtual int64_t GrowthStep() const { return 8192; }

private:
  void Reserve(int64_t needed);
  std::vector<uint8_t> FData; // capacity; bytes past FSize are zero
  int64_t FSize = 0;          // logical size
  int64_t FPosition = 0;      // may lie past FSize
};

} // namespace qzr
