/*
 * Writes a zip archive front to back on a stream. AddEntry guards WriteEntry and turns its
 * exceptions into a lasting error flag. WriteEntry deflates the data into FBuffer, checks all
 * limits, then writes the local header, the name and the packed bytes, and keeps a central record
 * that points back to the header. FinishArchive writes those records and the end record, so it
 * must come after the last entry, and the target must be set before the first.
 */
#include "document/io/ZVZip.h"

#include "platform/DateUtils.h"
#include "platform/Exceptions.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>

namespace qzr {

namespace {

// Stores the low byte first whatever the host's byte order: 0x04034B50 goes out through Put32 as
// 50 4B 03 04.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

} // namespace

uint32_t ZipCrc32(const void* data, size_t count, uint32_t crc) {
  return static_cast<uint32_t>(libdeflate_crc32(crc, data, count));
}

void TZVZipPacker::WriteEntry(const AnsiString& name, const void* data, size_t count) {
  if (!FStream) throw EWriteError(SWriteError);
  // Taken before anything is written, since the central record must hold the position of the local
  // header.
  const int64_t offset = FStream->GetPosition();
  if (FHeaders.size() >= MaxEntries || name.size() > 0xFFFF || count > MaxOffset || offset < 0 ||
      static_cast<uint64_t>(offset) > MaxOffset)
    throw EWriteError(SWriteError);

  // Raw deflate at the default level: the bytes of a zlib stream without its 2-byte header and its
  // Adler-32 trailer, which the zip format does not carry.
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EWriteError(SWriteError);
  // The output is sized by zlib's own bound for this stream, so one deflate call with Z_FINISH can
  // take in all the input; a result other than Z_STREAM_END is a failure.
  FBuffer.resize(deflateBound(&z, static_cast<uLong>(count)) + 16);
  z.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
  z.avail_in = static_cast<uInt>(count);
  z.next_out = FBuffer.data();
  z.avail_out = static_cast<uInt>(FBuffer.size());
  const int rc = deflate(&z, Z_FINISH);
  const uint64_t packed = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw EWriteError(SWriteError);
  // Checked before the first write, so an entry that is too large leaves no bytes in the stream.
  // The 30 is the size of the local header.
  if (packed > MaxOffset || static_cast<uint64_t>(offset) + 30 + name.size() + packed > MaxOffset)
    throw EWriteError(SWriteError);

  const uint32_t crc = ZipCrc32(data, count);
  const int32_t dosTime = DateTimeToFileDate(Now());
  uint8_t local[30] = {};
  Put32(local, 0x04034B50);
  Put16(local + 4, 20);
  // Method 8 is deflate. Sizes and CRC are known by now, so they stand in the local header and no
  // data descriptor follows the entry.
  Put16(local + 8, 8);
  Put16(local + 10, static_cast<uint32_t>(dosTime) & 0xFFFF);
  Put16(local + 12, static_cast<uint32_t>(dosTime) >> 16);
  Put32(local + 14, crc);
  Put32(local + 18, static_cast<uint32_t>(packed));
  Put32(local + 22, static_cast<uint32_t>(count));
  Put16(local + 26, static_cast<uint32_t>(name.size()));
  FStream->WriteBuffer(local, sizeof local);
  FStream->WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
  FStream->WriteBuffer(FBuffer.data(), static_cast<int64_t>(packed));

  TZVZipFileHeader h;
  Put32(h.Bytes.data(), 0x02014B50);
  Put16(h.Bytes.data() + 4, 20);
  // Bytes 6 to 31 of the central record repeat bytes 4 to 29 of the local header, from the version
  // needed to the length of the extra field, so the two cannot disagree.
  std::memcpy(h.Bytes.data() + 6, local + 4, 26);
  Put32(h.Bytes.data() + 42, static_cast<uint32_t>(offset));
  // Reached only when all three writes succeeded; FHeaders and FNames grow together and share
  // their indexes.
  FHeaders.push_back(h);
  FNames.push_back(name);
}

bool TZVZipPacker::AddEntry(const AnsiString& name, const void* data, size_t count) {
  if (FError) return false;
  try {
    WriteEntry(name, data, count);
    return true;
  } catch (const std::exception&) {
    FError = true;
    return false;
  }
}

bool TZVZipPacker::FinishArchive() {
  if (!FStream || FError) return false;
  const int64_t start = FStream->GetPosition();
  for (size_t i = 0; i < FHeaders.size(); ++i) {
    FStream->WriteBuffer(FHeaders[i].Bytes.data(), 46);
    FStream->WriteBuffer(FNames[i].data(), static_cast<int64_t>(FNames[i].size()));
  }
  const int64_t end = FStream->GetPosition();
  if (static_cast<uint64_t>(end) > MaxOffset) {
    FError = true;
    return false;
  }
  uint8_t rec[22] = {};
  Put32(rec, 0x06054B50);
  Put16(rec + 8, static_cast<uint32_t>(FHeaders.size()));
  Put16(rec + 10, static_cast<uint32_t>(FHeaders.size()));
  // The size of the central directory is what was written since start, and start is its offset;
  // the check on end keeps both within 32 bits.
  Put32(rec + 12, static_cast<uint32_t>(end - start));
  Put32(rec + 16, static_cast<uint32_t>(start));
  FStream->WriteBuffer(rec, sizeof rec);
  return true;
}

} // namespace qzr
