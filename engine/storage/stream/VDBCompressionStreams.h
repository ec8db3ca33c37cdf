// The engine's byte streams. TVDBStream adds a block size, a progress event and block-wise copies to the
// platform's stream; TVDBMemoryStream keeps its bytes in one buffer; TVDBFileStream works on a file handle
// and can create a delete-on-close temporary file; TVDBTemporaryStream starts in memory and moves its
// contents into such a temporary file once it outgrows 1,048,576 bytes. BLOB values being read or written
// live in temporary streams; the temporary database keeps its spill files in file streams.
//
// Notes on the design:
//  1. Each stream owns what it holds: the memory stream its buffer, the file stream its handle, the
//     temporary stream its inner memory or file stream. A temporary file has no name in the folder from the
//     moment it is open, so nothing is left behind, also when creating or filling it fails.
//  2. A memory stream's bytes between its size and its capacity are never visible: growing the size, by
//     SetSize or by a write past the end, zero-fills the new bytes.
//  3. A memory stream's size, capacity and position are 32-bit; an operation that would take the size past
//     2^31 - 1 raises EIntOverflow. A position before the beginning reads and writes nothing.
//  4. A temporary stream is in memory until the first write that would take it past the threshold; from
//     then on it is file-backed until it is destroyed and never returns to memory.
#pragma once

#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/base/VDBStreamChecked.h"
#include "platform/Classes.h"
#include "platform/FileStream.h" // the file-open modes (fmCreate, fmOpenRead, ...)
#include "platform/Files.h"
#include "platform/Strings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qzr {

inline constexpr int32_t VDB_DEFAULT_STREAM_BLOCK_SIZE = 102400;
inline constexpr int32_t VDB_TEMPORARY_STREAM_THRESHOLD = 1048576;

class TVDBStream : public TStream {
public:
  using TProgressEvent = std::function<void(TVDBStream& sender, double percent)>;

  TVDBStream() = default;

  virtual void Lock() { FLock.lock(); }
  virtual void Unlock() { FLock.unlock(); }

  void DoProgress(double percent);
  // Copies the whole contents, from the beginning, to the target at its position, block by block.
  void SaveToStream(TStream& target);
  void LoadFromStream(TStream& source);
  // Replaces the contents by count bytes of source from position start.
  void LoadFromStreamRange(TStream& source, int64_t count, int64_t start);

  // The CRC-32 (UpdateCrc32 from 0) of the stream's whole contents when the stream already knows it checked
  // (a compressed value read whole); false when it does not, and the caller computes it.
  virtual bool CheckedCrc32(uint32_t& crc) { return false; }

  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t blockSize) { FBlockSize = blockSize; }
  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }

  TProgressEvent OnProgress;

protected:
  int32_t FBlockSize = VDB_DEFAULT_STREAM_BLOCK_SIZE; // piece size of the block-wise copies

private:
  std::recursive_mutex FLock; // for Lock/Unlock; the engine never shares a stream
  bool FModified = false;     // set and read by the access layer's BLOB stream only
};

class TVDBMemoryStream : public TVDBStream {
public:
  // An empty stream, with room for capacity bytes when capacity is above 0.
  explicit TVDBMemoryStream(int32_t capacity = 0);
  // Takes the bytes over: size and capacity become their count.
  explicit TVDBMemoryStream(std::vector<uint8_t> block);
  ~TVDBMemoryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;

  uint8_t* Memory() { return FMemory.get(); }
  int32_t Capacity() const { return FCapacity; }
  // Room for capacity bytes, so that writes up to it neither allocate nor copy; the contents stay.
  void Reserve(int64_t capacity);
  // Empty, at position 0, keeping its room for the next contents (SetSize(0) gives the room back).
  void Clear();

private:
  void Reallocate(int32_t capacity);

  std::unique_ptr<uint8_t[]> FMemory; // FCapacity bytes, or none
  TVDBMemoryCharge FCharge;           // FCapacity bytes, counted by the engine memory manager
  int32_t FSize = 0;
  int32_t FCapacity = 0;
  int32_t FPosition = 0; // may lie before 0 or past FSize; reads and writes check it
};

class TVDBFileStream : public TVDBStream {
public:
  // mode fmCreate creates (truncates) the file, as a delete-on-close temporary file when temporary is set;
  // other modes open an existing file. Raises 10104 / 10105 on failure.
  TVDBFileStream(const UnicodeString& fileName, bool temporary, uint16_t mode);
  ~TVDBFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;

  THandle Handle() const { return FHandle; }
  const UnicodeString& FileName() const { return FFileName; }
  uint16_t Mode() const { return FMode; }
  bool Temporary() const { return FTemporary; }

private:
  THandle FHandle = INVALID_HANDLE_VALUE; // owned
  UnicodeString FFileName;
  uint16_t FMode;
  bool FTemporary; // the file disappears when the handle closes
};

class TVDBTemporaryStream : public TVDBStream {
public:
  explicit TVDBTemporaryStream(bool keepInMemory = false);
  ~TVDBTemporaryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;

  bool InMemory() const { return FInMemory; }
  bool KeepInMemory() const { return FKeepInMemory; }
  // Room for count bytes while in memory, when that many would stay there (a larger size moves to a file on
  // its first write, as it would without the room); nothing otherwise.
  void Reserve(int64_t count);
  const UnicodeString& FileName() const { return FFileName; }
  // The in-memory bytes while in memory (nullptr afterwards), for callers that read a small image in place.
  TVDBMemoryStream* MemoryStream() { return FMemoryStream.get(); }
  // After the move: the file with the contents, given to the caller, and this stream empty and in memory
  // again (a stream that is being let go). Nil, and nothing changed, while in memory.
  std::unique_ptr<TVDBFileStream> TakeFile();

private:
  void MoveToFile();
  TVDBStream& Current();

  int32_t FThreshold = VDB_TEMPORARY_STREAM_THRESHOLD; // the most bytes kept in memory
  std::unique_ptr<TVDBMemoryStream> FMemoryStream;    // contents while in memory
  std::unique_ptr<TVDBFileStream> FFileStream;        // the temporary file after the move
  UnicodeString FFileName;                            // empty before the move
  bool FInMemory = true;
  bool FKeepInMemory; // never move to a file
};

// A new, empty delete-on-close file stream in the temporary folder under the engine's prefix "VDB"; its
// name (already gone from the folder) in fileName when asked. 10104 when it cannot be made.
std::unique_ptr<TVDBFileStream> CreateTemporaryFileStream(UnicodeString* fileName = nullptr);

} // namespace qzr
