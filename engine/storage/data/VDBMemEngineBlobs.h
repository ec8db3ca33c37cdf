// The BLOB values of a MEMORY table. Each value is one block of engine memory:
//
//   0   i32 block count          blocks of the compressed image
//   4   i64 uncompressed size    bytes of the value
//   12  the compressed image     the block size as the memory manager reports it, minus 12
//
// (little-endian, no padding). A record does not hold the block's address: its BLOB field holds, in the
// first 4 bytes of its place, a handle that the table's TVDBMemoryBlobBlocks maps to the block (0: no
// block). Four bytes cannot hold an address on a 64-bit machine, and a handle can be checked: a record
// buffer is filled by callers and may name a block that was freed meanwhile or was never made, and a
// handle the registry does not know is refused with an error where an address would be dereferenced.
//
// Notes on the design (who may free a block):
//  1. A block is named by stored records (counted: the stored references) and by record buffers (not
//     counted: a buffer is copied and overwritten without telling anyone). It is freed when its last stored
//     reference goes, or when a buffer lets go of it and no stored record names it; never while a stored
//     record names it.
//  2. The table layer keeps the count: storing a record (insert, update) adds a stored reference for each
//     non-null BLOB field of the new record; removing one (delete, the old record of an update) removes
//     one; a buffer that replaces or drops a value (CloseBlob, SetBlobData, a cancelled edit) releases
//     its old block, which only goes when no stored record names it. So a cancelled edit keeps the stored
//     value, and a value that only a buffer ever held goes with the buffer's release.
//  3. Removing the last stored reference frees the block at once: a buffer still naming it (another
//     cursor's copy of the old record) then finds the handle unknown and gets an error, never freed memory.
//  4. Handles are not reused while their block lives; 0 is never a handle.
#pragma once

#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/stream/VDBCompression.h"

#include <cstdint>
#include <unordered_map>

namespace qzr {

class TStream;

inline constexpr int64_t VDB_MEMORY_BLOB_HEADER_SIZE = 12;

// The handle in a BLOB field's place of a record (the first 4 bytes, little-endian).
uint32_t GetMemoryBlobHandle(const uint8_t* fieldPlace);
void SetMemoryBlobHandle(uint8_t* fieldPlace, uint32_t handle);

class TVDBMemoryBlobBlocks {
public:
  TVDBMemoryBlobBlocks() = default;
  ~TVDBMemoryBlobBlocks(); // frees every block
  TVDBMemoryBlobBlocks(const TVDBMemoryBlobBlocks&) = delete;
  TVDBMemoryBlobBlocks& operator=(const TVDBMemoryBlobBlocks&) = delete;

  // A new block holding the value, with no stored reference; the handle names it. The block count must
  // fit in 32 bits and no size be negative (EIntOverflow).
  uint32_t CreateBlock(const TVDBBlobInfo& info, const uint8_t* image);
  // The same with the image read from the whole of stream (from position 0); a short read frees the block
  // and raises readErrorCode with the engine's read message.
  uint32_t CreateBlockFromStream(int64_t blockCount, int64_t uncompressedSize, TStream& image,
                                 int32_t readErrorCode);

  bool Contains(uint32_t handle) const { return FBlocks.count(handle) != 0; }
  // What the block holds; nilCode ("Nil pointer occured") when the handle names no block.
  TVDBBlobInfo GetInfo(uint32_t handle, int32_t nilCode) const;
  const uint8_t* GetImage(uint32_t handle, int32_t nilCode) const;
  // A copy of the image in a new engine block (none for an empty image), for copying a value to a table.
  TVDBMemBlock CopyImage(uint32_t handle, TVDBBlobInfo& info, int32_t nilCode) const;
  // Appends the image to target (a BLOB stream's underlying stream); answers what the block holds.
  TVDBBlobInfo WriteImageTo(uint32_t handle, TStream& target, int32_t nilCode) const;

  // Ownership (notes 1 to 3). False for a handle that names no block, and nothing changes.
  bool AddStoredReference(uint32_t handle);
  bool RemoveStoredReference(uint32_t handle); // frees the block with its last stored reference
  bool ReleaseFromBuffer(uint32_t handle);     // frees the block when no stored record names it
  int32_t StoredReferences(uint32_t handle) const; // -1 for an unknown handle

  void Clear(); // frees every block (the table is emptied or dropped)
  size_t Count() const { return FBlocks.size(); }

private:
  struct TEntry {
    uint8_t* Block;          // engine memory, header then image; owned
    int64_t ImageSize;       // the block's size less the header, kept so that reading asks no one else
    int32_t StoredRefs = 0;  // stored records that name the block
  };
  static TVDBBlobInfo InfoOf(const TEntry& entry);
  const TEntry& Find(uint32_t handle, int32_t nilCode) const;
  uint32_t Register(uint8_t* block, int64_t imageSize);
  void Free(uint32_t handle);

  std::unordered_map<uint32_t, TEntry> FBlocks;
  uint32_t FNextHandle = 1;
};

} // namespace qzr
