#include "platform/Classes.h"

#include "platform/CheckedInt.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qzr {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr int64_t kHugeBlock = int64_t{4} << 20;

// A block of cap bytes, or null. A block of many megabytes (a long note's content, read whole) asks for huge
// pages: touched for the first time it then faults once every 2 MB instead of every 4 KB, which on a loaded
// or virtual machine costs more than the copy itself.
void* AllocateBlock(size_t cap) {
#if defined(__linux__)
  if (static_cast<int64_t>(cap) >= kHugeBlock) {
    const size_t rounded = (cap + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE); // a hint: without huge pages the block works the same
    return p;
  }
#endif
  return std::malloc(cap);
}

} // namespace

int64_t TStream::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError(u"Stream does not support SetSize"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(SWriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  const int64_t result = count;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 61440)) + 1);
  while (count > 0) {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return result;
}

TMemoryStream::~TMemoryStream() { std::free(FData); }

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FData + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  int64_t end = CheckedAdd(FPosition, count);
  if (end > FSize) {
    Reserve(end);
    if (FPosition > FSize) std::memset(FData + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FData + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
  case soBeginning: FPosition = offset; break;
  case soCurrent: FPosition = CheckedAdd(FPosition, offset); break;
  case soEnd: FPosition = CheckedAdd(FSize, offset); break;
  }
  return FPosition;
}

void TMemoryStream::Reserve(int64_t needed) {
  if (needed <= FCapacity) return;
  const int64_t step = GrowthStep();
  const int64_t wanted = std::max(needed, FCapacity > INT64_MAX / 2 ? needed : FCapacity * 2);
  const int64_t cap = CheckedMul(CheckedAdd(wanted, step - 1) / step, step);
  // A refusal is std::bad_alloc, as for any other allocation: the readers pass that on as out of memory.
  if (static_cast<uint64_t>(cap) > SIZE_MAX) throw std::bad_alloc();
  void* block = nullptr;
  if (cap >= kHugeBlock) {
    block = AllocateBlock(static_cast<size_t>(cap));
    if (!block) throw std::bad_alloc();
    if (FSize > 0) std::memcpy(block, FData, static_cast<size_t>(FSize));
    std::free(FData);
  } else {
    block = std::realloc(FData, static_cast<size_t>(cap));
    if (!block) throw std::bad_alloc();
  }
  FData = static_cast<uint8_t*>(block);
  FCapacity = cap;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError(u"Invalid stream size");
  Reserve(newSize);
  if (newSize > FSize) std::memset(FData + FSize, 0, static_cast<size_t>(newSize - FSize));
  FSize = newSize;
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  std::free(FData);
  FData = nullptr;
  FCapacity = 0;
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t size = source.GetSize();
  if (size < 0) throw EStreamError(u"Invalid stream size");
  // Read straight into the block: clearing it first would touch every byte twice.
  Reserve(size);
  FSize = 0;
  FPosition = 0;
  if (size) source.ReadBuffer(FData, size);
  FSize = size;
}

void TMemoryStream::SaveToStream(TStream& dest) {
  if (FSize) dest.WriteBuffer(FData, FSize);
}

} // namespace qzr
