// The BLOB blocks of a MEMORY table; see VDBMemEngineBlobs.h.
#include "engine/storage/data/VDBMemEngineBlobs.h"

#include "engine/storage/base/VDBExcept.h"
#include "engine/storage/stream/VDBCompressionStreams.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"

#include <cstring>

namespace qzr {

namespace {

// The span covers the 12 header bytes only: the block count fills offsets 0 to 3 and the
// uncompressed size 4 to 11, so the image starts right behind them.
std::span<uint8_t> HeaderOf(uint8_t* block) { return {block, size_t(VDB_MEMORY_BLOB_HEADER_SIZE)}; }

// A new block with the header written; the image part is the caller's to fill.
uint8_t* NewBlock(int64_t blockCount, int64_t uncompressedSize, int64_t imageSize) {
  if (blockCount < 0 || uncompressedSize < 0 || imageSize < 0) RaiseIntOverflow();
  // Narrowed before the allocation, so a count above 2147483647 raises while there is no block to
  // free yet.
  const int32_t count = CheckedCast<int32_t>(blockCount);
  auto* block = static_cast<uint8_t*>(
      MemoryManager().GetMem(CheckedAdd<int64_t>(imageSize, VDB_MEMORY_BLOB_HEADER_SIZE)));
  PutI32(HeaderOf(block), 0, count);
  PutI64(HeaderOf(block), 4, uncompressedSize);
  return block;
}

} // namespace

uint32_t GetMemoryBlobHandle(const uint8_t* fieldPlace) { return GetU32({fieldPlace, 4}, 0); }

void SetMemoryBlobHandle(uint8_t* fieldPlace, uint32_t handle) { PutU32({fieldPlace, 4}, 0, handle); }

TVDBMemoryBlobBlocks::~TVDBMemoryBlobBlocks() { Clear(); }

// Frees blocks whatever their stored reference count. The handle counter is not reset, so a handle
// left over in a record buffer stays unknown instead of naming a new block, until the counter has
// gone round.
void TVDBMemoryBlobBlocks::Clear() {
  for (auto& [handle, entry] : FBlocks) MemoryManager().TryFreeMem(entry.Block);
  FBlocks.clear();
}

// Takes over the block on entry: a failure in here frees it, so callers must not free it again.
uint32_t TVDBMemoryBlobBlocks::Register(uint8_t* block, int64_t imageSize) {
  try {
    // Skips 0 and the handles still in use once the counter has gone round.
    while (FNextHandle == 0 || FBlocks.count(FNextHandle)) ++FNextHandle;
    const uint32_t handle = FNextHandle++;
    // The entry starts with no stored references, so ReleaseFromBuffer frees the block unless
    // AddStoredReference has run first.
    FBlocks.emplace(handle, TEntry{block, imageSize});
    return handle;
  } catch (...) {
    MemoryManager().TryFreeMem(block);
    throw;
  }
}

// The handle must be in the map, as the result of the search is not checked. Erasing invalidates
// the iterator the caller holds for this entry, so callers must not use theirs afterwards.
void TVDBMemoryBlobBlocks::Free(uint32_t handle) {
  auto it = FBlocks.find(handle);
  MemoryManager().TryFreeMem(it->second.Block);
  FBlocks.erase(it);
}

uint32_t TVDBMemoryBlobBlocks::CreateBlock(const TVDBBlobInfo& info, const uint8_t* image) {
  uint8_t* block = NewBlock(info.BlockCount, info.UncompressedSize, info.ImageSize);
  if (info.ImageSize > 0) std::memcpy(block + VDB_MEMORY_BLOB_HEADER_SIZE, image, size_t(info.ImageSize));
  return Register(block, info.ImageSize);
}

uint32_t TVDBMemoryBlobBlocks::CreateBlockFromStream(int64_t blockCount, int64_t uncompressedSize, TStream& image,
                                                     int32_t readErrorCode) {
  const int64_t imageSize = image.GetSize();
  uint8_t* block = NewBlock(blockCount, uncompressedSize, imageSize);
  try {
    image.SetPosition(0);
    ReadStreamChecked(block + VDB_MEMORY_BLOB_HEADER_SIZE, imageSize, image, readErrorCode);
  } catch (...) {
    MemoryManager().TryFreeMem(block);
    throw;
  }
  // Kept outside the try block: Register frees the block itself when it fails, and the handler
  // above would free it a second time.
  return Register(block, imageSize);
}

// The reference stays valid while other blocks are added, since a rehash does not move map
// elements, but not once this entry is freed.
const TVDBMemoryBlobBlocks::TEntry& TVDBMemoryBlobBlocks::Find(uint32_t handle, int32_t nilCode) const {
  auto it = FBlocks.find(handle);
  if (it == FBlocks.end()) throw EVDBException::CreateNative(nilCode, u"Nil pointer occured");
  return it->second;
}

TVDBBlobInfo TVDBMemoryBlobBlocks::InfoOf(const TEntry& entry) {
  TVDBBlobInfo info;
  info.BlockCount = GetI32(HeaderOf(entry.Block), 0);
  info.UncompressedSize = GetI64(HeaderOf(entry.Block), 4);
  info.ImageSize = entry.ImageSize;
  return info;
}

TVDBBlobInfo TVDBMemoryBlobBlocks::GetInfo(uint32_t handle, int32_t nilCode) const {
  return InfoOf(Find(handle, nilCode));
}

// Points into the block itself, so it is valid only until the block is freed.
const uint8_t* TVDBMemoryBlobBlocks::GetImage(uint32_t handle, int32_t nilCode) const {
  return Find(handle, nilCode).Block + VDB_MEMORY_BLOB_HEADER_SIZE;
}

TVDBMemBlock TVDBMemoryBlobBlocks::CopyImage(uint32_t handle, TVDBBlobInfo& info, int32_t nilCode) const {
  // Filled before the test for an empty image, so the caller gets the sizes even when no copy
  // comes back.
  info = GetInfo(handle, nilCode);
  if (info.ImageSize == 0) return {};
  TVDBMemBlock copy(info.ImageSize);
  std::memcpy(copy.Data(), GetImage(handle, nilCode), size_t(info.ImageSize));
  return copy;
}

TVDBBlobInfo TVDBMemoryBlobBlocks::WriteImageTo(uint32_t handle, TStream& target, int32_t nilCode) const {
  const TEntry& entry = Find(handle, nilCode);
  const TVDBBlobInfo info = InfoOf(entry);
  target.WriteBuffer(entry.Block + VDB_MEMORY_BLOB_HEADER_SIZE, info.ImageSize);
  return info;
}

bool TVDBMemoryBlobBlocks::AddStoredReference(uint32_t handle) {
  auto it = FBlocks.find(handle);
  if (it == FBlocks.end()) return false;
  // At 2147483647 the checked addition raises before the assignment, leaving the count as it was.
  it->second.StoredRefs = CheckedAdd<int32_t>(it->second.StoredRefs, 1);
  return true;
}

// With two references the first call leaves one and the block stays; the second frees it. At a
// count of 0 it answers False and keeps the block, which only a buffer may still name.
bool TVDBMemoryBlobBlocks::RemoveStoredReference(uint32_t handle) {
  auto it = FBlocks.find(handle);
  if (it == FBlocks.end() || it->second.StoredRefs == 0) return false;
  if (--it->second.StoredRefs == 0) Free(handle);
  return true;
}

// True means that the handle was known, not that the block went: with a stored reference left,
// nothing changes.
bool TVDBMemoryBlobBlocks::ReleaseFromBuffer(uint32_t handle) {
  auto it = FBlocks.find(handle);
  if (it == FBlocks.end()) return false;
  if (it->second.StoredRefs == 0) Free(handle);
  return true;
}

int32_t TVDBMemoryBlobBlocks::StoredReferences(uint32_t handle) const {
  auto it = FBlocks.find(handle);
  return it == FBlocks.end() ? -1 : it->second.StoredRefs;
}

} // namespace qzr
