// For tests of what a power failure leaves behind: a log of every change the file functions of Files.h
// make on the disk, in the order made, to be replayed up to each moment the power could go.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qzr {

// Create is a new, empty file under a name that had none; Write puts Bytes at Position; Size sets the size
// to Position; Flush makes the file's data durable; SyncFolder makes the names in the folder Path durable;
// Delete removes a name; Rename gives the file of Path the name held in Bytes, in place of any file of that
// name.
struct TFileChange {
  enum class TKind : uint8_t { Create, Write, Size, Flush, SyncFolder, Delete, Rename };
  TKind Kind = TKind::Write;
  std::string Path; // as opened (the folder for SyncFolder, with its trailing '/')
  int64_t Position = 0;
  std::vector<uint8_t> Bytes;
};

// Installs the log that receives every change from now on (an empty function removes it). It runs on the
// thread that made the change, under a lock of its own.
void SetFileChangeLogForTesting(std::function<void(const TFileChange&)> log);

} // namespace qzr
