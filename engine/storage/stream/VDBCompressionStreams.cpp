// The engine stream family: block-wise copies, the memory, file and temporary streams, and the checked
// stream routines.
#include "engine/storage/stream/VDBCompressionStreams.h"

#include "engine/storage/base/VDBExcept.h"
#include "platform/CheckedInt.h"
#include "platform/TempFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace qzr {

namespace {

// Moves value bytes between streams and keeps them in memory, in a file, or in memory until they
// outgrow a threshold. The block-wise copies use only the virtual position, size, read and write
// calls, so any two stream kinds can be paired. The temporary stream forwards its calls to
// whichever of its two inner streams is current; a write that would pass the threshold first
// copies the memory contents into a new temporary file, using the same copy routine, and then goes
// to that file. Taking the file away returns the stream to empty memory.
constexpr char16_t SBlockSizeZero[] = u"Stream block size = 0 is not allowed";

// The work buffer of a block-wise copy: one block, but no more than the bytes to move.
std::vector<uint8_t> WorkBuffer(int32_t blockSize, int64_t bytes) {
  // The lower bound of 1 keeps the buffer non-empty when there is nothing to move. With a block
  // size of 100, 250 bytes give a buffer of 100 and 30 bytes give 30. The block size must be at
  // least 1, because a clamp with crossed bounds is undefined; both callers check that first.
  return std::vector<uint8_t>(static_cast<size_t>(std::clamp<int64_t>(bytes, 1, blockSize)));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TVDBStream

void TVDBStream::DoProgress(double percent) {
  if (OnProgress) OnProgress(*this, percent);
}

// Copies the whole value from byte 0, wherever this stream stands, to the target's current
// position. On success both positions are put back, so the target ends at the start of the copied
// bytes, not behind them, and a caller that appends more must seek first. An exception leaves both
// streams where the copy stopped.
void TVDBStream::SaveToStream(TStream& target) {
  if (FBlockSize <= 0) throw EVDBException::CreateNative(10418, SBlockSizeZero);
  const int64_t ownPosition = GetPosition();
  const int64_t targetPosition = target.GetPosition();
  SetPosition(0);
  DoProgress(0);
  const int64_t size = GetSize();
  std::vector<uint8_t> buffer = WorkBuffer(FBlockSize, size);
  int64_t copied = 0;
  while (copied < size) {
    const int64_t n = std::min<int64_t>(FBlockSize, size - copied);
    const int64_t readAt = GetPosition();
    const int64_t got = Read(buffer.data(), n);
    // A short transfer is an error rather than an end of data, since n was already limited to the
    // bytes that remain.
    if (got != n) throw EVDBException::CreateNativeFmt(10146, SVDBCannotReadStream, {readAt, size, n, got});
    const int64_t writeAt = target.GetPosition();
    const int64_t put = target.Write(buffer.data(), n);
    if (put != n)
      throw EVDBException::CreateNativeFmt(10147, SVDBCannotWriteStream, {writeAt, target.GetSize(), n, put});
    copied += n;
    DoProgress(static_cast<double>(copied) / static_cast<double>(size) * 100);
  }
  SetPosition(ownPosition);
  target.SetPosition(targetPosition);
  DoProgress(100);
}

// The source is taken from its first byte to its end, whatever its current position.
void TVDBStream::LoadFromStream(TStream& source) { LoadFromStreamRange(source, source.GetSize(), 0); }

// Replaces the contents with count bytes of the source from start; a negative count is taken as 0
// and leaves the stream empty. The old contents are dropped before the first read, so a failing
// copy does not bring them back.
void TVDBStream::LoadFromStreamRange(TStream& source, int64_t count, int64_t start) {
  if (FBlockSize <= 0) throw EVDBException::CreateNative(10419, SBlockSizeZero);
  const int64_t sourcePosition = source.GetPosition();
  const int64_t ownPosition = GetPosition();
  const int64_t end = CheckedAdd(start, std::max<int64_t>(count, 0));
  source.SetPosition(start);
  SetSize(0);
  SetPosition(0);
  DoProgress(0);
  const int64_t sourceSize = source.GetSize();
  std::vector<uint8_t> buffer = WorkBuffer(FBlockSize, end - start);
  // The loop is driven by the source's own position, which each read moves on; it ends once that
  // reaches the end of the range.
  for (int64_t at = source.GetPosition(); at < end; at = source.GetPosition()) {
    const int64_t n = std::min<int64_t>(FBlockSize, end - at);
    const int64_t got = source.Read(buffer.data(), n);
    if (got != n) throw EVDBException::CreateNativeFmt(10148, SVDBCannotReadStream, {at, sourceSize, n, got});
    const int64_t writeAt = GetPosition();
    const int64_t put = Write(buffer.data(), n);
    if (put != n) throw EVDBException::CreateNativeFmt(10149, SVDBCannotWriteStream, {writeAt, GetSize(), n, put});
    // Progress is measured against the whole source, not the range: bytes 100 to 149 of a 200-byte
    // source report 75 before the closing 100.
    if (sourceSize > 0) DoProgress(static_cast<double>(at + n) / static_cast<double>(sourceSize) * 100);
  }
  source.SetPosition(sourcePosition);
  // The old position is restored even if the new contents are shorter, so it can lie past the end.
  SetPosition(ownPosition);
  DoProgress(100);
}

// ---------------------------------------------------------------------------------------------------------
// TVDBMemoryStream

TVDBMemoryStream::TVDBMemoryStream(int32_t capacity) {
  if (capacity > 0) Reallocate(capacity);
}

TVDBMemoryStream::TVDBMemoryStream(std::vector<uint8_t> block) {
  const auto n = CheckedCast<int32_t>(block.size());
  if (n > 0) {
    Reallocate(n);
    std::memcpy(FMemory.get(), block.data(), block.size());
    FSize = n;
  }
}

TVDBMemoryStream::~TVDBMemoryStream() = default;

// Moves the contents into a new block of the given capacity. The old block stays in place until
// the new one exists, so a failed allocation loses no data. Bytes past FSize are left
// uninitialised, and whoever raises FSize must fill them.
void TVDBMemoryStream::Reallocate(int32_t capacity) {
  if (capacity > FCharge.Bytes()) FCharge.Set(capacity); // a refused charge allocates nothing
  auto memory = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity));
  if (FSize > 0) std::memcpy(memory.get(), FMemory.get(), static_cast<size_t>(std::min(FSize, capacity)));
  FMemory = std::move(memory);
  FCapacity = capacity;
  FCharge.Set(capacity);
}

void TVDBMemoryStream::Reserve(int64_t capacity) {
  if (capacity > FCapacity) Reallocate(CheckedCast<int32_t>(capacity));
}

// Keeps the block and its charge for reuse, unlike SetSize(0), which gives both back.
void TVDBMemoryStream::Clear() {
  FSize = 0;
  FPosition = 0;
}

void TVDBMemoryStream::SetSize(int64_t newSize) {
  if (newSize <= 0) {
    FMemory.reset();
    FSize = FCapacity = 0;
    FCharge.Release();
  } else {
    const auto n = CheckedCast<int32_t>(newSize);
    if (n > FCapacity) {
      // A first block is taken at the exact size; a block that must grow doubles, so appends are amortised.
      const int32_t doubled = n > std::numeric_limits<int32_t>::max() / 2 ? std::numeric_limits<int32_t>::max() : 2 * n;
      // With a block of 60 bytes, a new size of 100 takes 200; with no block it takes exactly 100.
      // Past half the int32 range the capacity goes to the maximum, because doubling would
      // overflow.
      Reallocate(FMemory ? doubled : n);
    }
    // The zeros are needed even within the old capacity, as bytes from before a cut or a Clear may
    // still lie there.
    if (n > FSize) std::memset(FMemory.get() + FSize, 0, static_cast<size_t>(n - FSize));
    FSize = n;
  }
  if (FPosition > FSize) FPosition = FSize;
}

int64_t TVDBMemoryStream::Read(void* buffer, int64_t count) {
  if (count < 1 || FPosition < 0 || FPosition >= FSize) return 0;
  const int64_t n = std::min<int64_t>(count, FSize - FPosition);
  std::memcpy(buffer, FMemory.get() + FPosition, static_cast<size_t>(n));
  FPosition += static_cast<int32_t>(n);
  return n;
}

int64_t TVDBMemoryStream::Write(const void* buffer, int64_t count) {
  if (count < 1 || FPosition < 0) return 0;
  // Position, size and capacity are all int32, so the end of the write is checked in 64 bits
  // before anything changes.
  const auto end = CheckedCast<int32_t>(CheckedAdd<int64_t>(FPosition, count));
  if (end > FSize) {
    const int32_t oldSize = FSize;
    // Only the gap between the old end and the new bytes needs zeros; the new bytes are copied in below.
    if (end > FCapacity) {
      const int32_t doubled = end > std::numeric_limits<int32_t>::max() / 2 ? std::numeric_limits<int32_t>::max() : 2 * end;
      Reallocate(FMemory ? doubled : end);
    }
    // With size 10, position 15 and 5 bytes to write, bytes 10 to 14 become zero and the size
    // becomes 20.
    if (FPosition > oldSize) std::memset(FMemory.get() + oldSize, 0, static_cast<size_t>(FPosition - oldSize));
    FSize = end;
  }
  std::memcpy(FMemory.get() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TVDBMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
  case soBeginning: base = 0; break;
  case soCurrent: base = FPosition; break;
  case soEnd: base = FSize; break;
  }
  // The position is not limited to the contents: past the end a read gives 0 bytes and a write
  // fills the gap, while at a negative position both return 0.
  FPosition = CheckedCast<int32_t>(CheckedAdd(base, offset));
  return FPosition;
}

// ---------------------------------------------------------------------------------------------------------
// TVDBFileStream

TVDBFileStream::TVDBFileStream(const UnicodeString& fileName, bool temporary, uint16_t mode)
    : FFileName(fileName), FMode(mode), FTemporary(temporary) {
  // fmCreate is compared as a whole value before the low two bits are read as an access mode.
  // Creating empties an existing file and shares it with nobody; opening needs an existing file
  // and lets others read and write it.
  if (mode == fmCreate) {
    const uint32_t flags =
        temporary ? FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE : FILE_ATTRIBUTE_NORMAL;
    FHandle = CreateFileW(fileName, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, flags);
    if (FHandle == INVALID_HANDLE_VALUE)
      throw EVDBException::CreateNativeFmt(10104, u"Cannot create file. FileName = %s", {fileName});
  } else {
    uint32_t access = GENERIC_READ;
    if ((mode & 3) == fmOpenWrite) access = GENERIC_WRITE;
    if ((mode & 3) == fmOpenReadWrite) access = GENERIC_READ | GENERIC_WRITE;
    FHandle = CreateFileW(fileName, access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | (temporary ? FILE_FLAG_DELETE_ON_CLOSE : 0));
    if (FHandle == INVALID_HANDLE_VALUE)
      throw EVDBException::CreateNativeFmt(10105, u"Cannot open file. FileName = %s, Mode = %d",
                                           {fileName, static_cast<int>(mode)});
  }
}

TVDBFileStream::~TVDBFileStream() {
  if (FHandle != INVALID_HANDLE_VALUE) CloseHandle(FHandle);
}

int64_t TVDBFileStream::Read(void* buffer, int64_t count) { return ReadHandle(FHandle, buffer, count); }

int64_t TVDBFileStream::Write(const void* buffer, int64_t count) { return WriteHandle(FHandle, buffer, count); }

int64_t TVDBFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FileSeek(FHandle, offset, origin == soBeginning ? FILE_BEGIN : origin == soCurrent ? FILE_CURRENT : FILE_END);
}

int64_t TVDBFileStream::GetSize() { return GetFileSize64(FHandle); }

void TVDBFileStream::SetSize(int64_t newSize) {
  if (newSize < 0) RaiseLastOSError(EINVAL);
  const int64_t position = FileSeek(FHandle, 0, FILE_CURRENT);
  // SetEndOfFile cuts or extends at the file pointer, so the pointer has to move to the new size
  // first.
  if (FileSeek(FHandle, newSize, FILE_BEGIN) != newSize || !SetEndOfFile(FHandle)) RaiseLastOSError(GetLastError());
  // The pointer returns to its old place or, if that was cut off, to the new end: position 500
  // after a cut to 200 becomes 200.
  FileSeek(FHandle, std::min(position, newSize), FILE_BEGIN);
}

// ---------------------------------------------------------------------------------------------------------
// TVDBTemporaryStream

TVDBTemporaryStream::TVDBTemporaryStream(bool keepInMemory)
    : FMemoryStream(std::make_unique<TVDBMemoryStream>()), FKeepInMemory(keepInMemory) {}

TVDBTemporaryStream::~TVDBTemporaryStream() = default;

// FInMemory decides which inner stream is valid; the other pointer is null. The reference must not
// be kept across a write, which may replace the stream behind it.
TVDBStream& TVDBTemporaryStream::Current() {
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

int64_t TVDBTemporaryStream::Read(void* buffer, int64_t count) { return Current().Read(buffer, count); }
int64_t TVDBTemporaryStream::Seek(int64_t offset, TSeekOrigin origin) { return Current().Seek(offset, origin); }
int64_t TVDBTemporaryStream::GetSize() { return Current().GetSize(); }
void TVDBTemporaryStream::SetSize(int64_t newSize) { Current().SetSize(newSize); }

void TVDBTemporaryStream::Reserve(int64_t count) {
  // Room beyond the threshold is not reserved unless the value must stay in memory, since a write
  // of that size would go to the file.
  if (FInMemory && (FKeepInMemory || count <= FThreshold)) FMemoryStream->Reserve(count);
}

int64_t TVDBTemporaryStream::Write(const void* buffer, int64_t count) {
  if (FInMemory && !FKeepInMemory && count > 0) {
    // The move is decided on the size (a write that would take size + count past the threshold moves,
    // even when it overwrites); a write far past the end moves as well, so that the threshold really
    // bounds the memory a value takes.
    const int64_t size = FMemoryStream->GetSize();
    const int64_t from = std::max<int64_t>(size, FMemoryStream->GetPosition());
    // With a threshold of 100 and 60 bytes held, writing 50 at position 0 moves, because 50 > 40.
    // Subtracting from the threshold avoids the overflow that adding a huge count could cause.
    if (count > FThreshold - from) MoveToFile();
  }
  // Current() is evaluated after the possible move, so the bytes land in the file at the position
  // carried over from memory.
  return Current().Write(buffer, count);
}

// Creates a file that lives as long as its handle. The optional fileName is set only on success.
// If no name could be made, the error shows the temporary folder and the prefix instead.
std::unique_ptr<TVDBFileStream> CreateTemporaryFileStream(UnicodeString* fileName) {
  UnicodeString name;
  try {
    name = MakeTempFileName(u"VDB");
  } catch (const Exception&) {
    throw EVDBException::CreateNativeFmt(10104, u"Cannot create file. FileName = %s", {GetTempPath() + u"VDB"});
  }
  std::unique_ptr<TVDBFileStream> file;
  try {
    file = std::make_unique<TVDBFileStream>(name, true, fmCreate); // the name is gone from the folder now
  } catch (...) {
    DeleteFileW(name);
    throw;
  }
  if (fileName) *fileName = name;
  return file;
}

// Hands the file to the caller, who then owns it, and starts again with empty memory; null means
// the value never left memory. The empty stream is allocated first, so a failure there leaves the
// file with this object.
std::unique_ptr<TVDBFileStream> TVDBTemporaryStream::TakeFile() {
  if (FInMemory) return nullptr;
  auto empty = std::make_unique<TVDBMemoryStream>();
  std::unique_ptr<TVDBFileStream> file = std::move(FFileStream);
  FMemoryStream = std::move(empty);
  FFileName.clear();
  FInMemory = true;
  return file;
}

void TVDBTemporaryStream::MoveToFile() {
  UnicodeString name;
  std::unique_ptr<TVDBFileStream> file = CreateTemporaryFileStream(&name);
  file->LoadFromStream(*FMemoryStream); // a failure here closes (and so removes) the file
  // Loading left the new file at its own earlier position, 0, and put the memory stream back where
  // it was, so the position is carried over here for the pending write.
  file->SetPosition(FMemoryStream->GetPosition());
  // The members change only after the copy has succeeded; until then the memory stream stays the
  // current one.
  FFileStream = std::move(file);
  FFileName = name;
  FMemoryStream.reset();
  FInMemory = false;
}

} // namespace qzr
