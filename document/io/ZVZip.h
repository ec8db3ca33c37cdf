// A zip archive writer for the DocX package: deflated entries, each with its local header, then the
// central directory and the end record (the ZIP application note, without zip64). It streams to a target
// it does not own and keeps only the central records and names for the end.
//
// Notes on the design:
//  1. Each entry is compressed whole in memory, then written; the packer never seeks.
//  2. A failing entry (write error, compression error, or an archive that would outgrow the 16-bit entry
//     count or the 32-bit sizes and offsets) sets the error flag: every later entry is refused and
//     FinishArchive reports the failure without writing the central directory.
#pragma once

#include "platform/Classes.h"
#include "platform/Strings.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qzr {

// The CRC-32 of the ZIP application note (reflected polynomial 0xEDB88320, start 0xFFFFFFFF, final
// complement). crc continues a previous value (0 to start).
uint32_t ZipCrc32(const void* data, size_t count, uint32_t crc = 0);

// The 46-byte central directory record of one entry.
struct TZVZipFileHeader {
  std::array<uint8_t, 46> Bytes{};
};

class TZVZipPacker {
public:
  TZVZipPacker() = default;
  TZVZipPacker(const TZVZipPacker&) = delete;
  TZVZipPacker& operator=(const TZVZipPacker&) = delete;

  void SetStream(TStream* stream) { FStream = stream; }
  // Compresses and writes one entry; False (nothing written) after an earlier failure, False and the
  // error flag set when this entry fails.
  bool AddEntry(const AnsiString& name, const void* data, size_t count);
  bool AddEntry(const AnsiString& name, std::string_view data) { return AddEntry(name, data.data(), data.size()); }
  // Writes the central directory and the end record; False without a target or after a failed entry.
  // A write failure here raises.
  bool FinishArchive();

  bool Failed() const { return FError; }
  size_t EntryCount() const { return FHeaders.size(); }
  // The largest number of entries and bytes the archive format holds without zip64 (tests shrink them).
  uint32_t MaxEntries = 0xFFFF;
  uint64_t MaxOffset = 0xFFFFFFFFull;

private:
  void WriteEntry(const AnsiString& name, const void* data, size_t count);

  TStream* FStream = nullptr; // not owned
  bool FError = false;
  std::vector<TZVZipFileHeader> FHeaders;
  std::vector<AnsiString> FNames;
  std::vector<uint8_t> FBuffer; // the compressed data of the entry being written
};

} // namespace qzr
