// The BLOB store of a TEMP table: one append-only stream of entries, each a 20-byte TVDBBlobInfo
// (i32 block count, i64 uncompressed size, i64 image size; little-endian, no padding) followed by the
// value's compressed image. A record's BLOB field holds the i64 offset of its entry in the first 8 bytes of
// its place. A replaced value's entry stays where it is; the store only grows until the table is emptied.
//
// An offset read from a record buffer is not trusted: an entry is read only when its header and its whole
// image lie inside the store and its header holds no negative count or size, so a damaged or foreign
// offset ends in the caller's read error instead of a huge allocation or a read past the store.
//
// Each caller passes its own native codes: the table's BLOB operations report their failures under
// different codes with the same texts.
#pragma once

#include "engine/storage/base/VDBMemory.h"
#include "engine/storage/stream/VDBCompression.h"

#include <cstdint>

namespace qzr {

class TStream;

void EncodeBlobInfo(const TVDBBlobInfo& info, uint8_t* bytes); // VDB_BLOB_INFO_SIZE bytes
TVDBBlobInfo DecodeBlobInfo(const uint8_t* bytes);

// The entry offset in a BLOB field's place of a record (the first 8 bytes, little-endian).
int64_t GetTemporaryBlobOffset(const uint8_t* fieldPlace);
void SetTemporaryBlobOffset(uint8_t* fieldPlace, int64_t offset);

struct TVDBBlobEntryCodes {
  int32_t Seek;       // positioning the store
  int32_t Transfer;   // reading or writing the info and the image
};

// Appends an entry at the store's end and answers its offset. The image comes from memory (info's image
// size bytes) or is the whole of a stream (from its position 0; info's image size is then the stream's
// size).
int64_t AppendBlobEntry(TStream& store, const TVDBBlobInfo& info, const uint8_t* image, TVDBBlobEntryCodes codes);
int64_t AppendBlobEntryFromStream(TStream& store, int32_t blockCount, int64_t uncompressedSize, TStream& image,
                                  TVDBBlobEntryCodes codes);

// Reads the info of the entry at offset, checked as described above (codes.Seek for an offset outside the
// store, codes.Transfer for an entry that does not fit or holds a negative value).
TVDBBlobInfo ReadBlobEntryInfo(TStream& store, int64_t offset, TVDBBlobEntryCodes codes);
// The entry's image in a new engine block (none for an empty image), or appended to target. Both leave
// the store's position where it was.
TVDBMemBlock ReadBlobEntry(TStream& store, int64_t offset, TVDBBlobInfo& info, TVDBBlobEntryCodes codes);
TVDBBlobInfo CopyBlobEntryImage(TStream& store, int64_t offset, TStream& target, TVDBBlobEntryCodes codes);

} // namespace qzr
