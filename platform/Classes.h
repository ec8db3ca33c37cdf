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

// A stream over one growing block of memory. Capacity at least doubles when it must grow (rounded up to
// GrowthStep() bytes), so a writer that appends byte by byte copies each byte a bounded number of times.
// Bytes that a seek past the end and a write, or a growing SetSize, leave between the old end and the new
// data are zero; the rest of the block past the end is left as it is and never read.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;

  void Clear();
  uint8_t* Memory() { return FData; }
  const uint8_t* Memory() const { return FData; }
  int64_t Capacity() const { return FCapacity; }
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);
  std::vector<uint8_t> ToBytes() const { return FSize ? std::vector<uint8_t>(FData, FData + FSize) : std::vector<uint8_t>(); }

protected:
  // Bytes by which the capacity is rounded up when it must grow (8 KiB, as the platform's stream).
  virtual int64_t GrowthStep() const { return 8192; }

private:
  void Reserve(int64_t needed);
  uint8_t* FData = nullptr; // the block (malloc'd, so growing it need not clear or always move it)
  int64_t FCapacity = 0;    // bytes in the block
  int64_t FSize = 0;        // logical size
  int64_t FPosition = 0;    // may lie past FSize
};

} // namespace qzr
