// Fuzz target: the rollback journal's reader. The bytes are a journal file as an open finds it beside a
// database; the reader must refuse or bound whatever they hold, and every record it keeps must lie inside
// the bytes.
#include "engine/storage/file/VDBDiskEngineJournal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace qzr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TVDBJournalContents c = ReadJournal(
      [&](int64_t at, uint8_t* out, size_t count) -> size_t {
        if (at < 0 || static_cast<uint64_t>(at) >= size) return 0;
        const size_t n = count < size - static_cast<size_t>(at) ? count : size - static_cast<size_t>(at);
        std::memcpy(out, data + at, n);
        return n;
      },
      static_cast<int64_t>(size));
  for (const TVDBJournalRecord& r : c.Records)
    if (r.PageNo < 0 || r.Offset < 0 || static_cast<uint64_t>(r.Offset) + c.Header.PageSize > size) std::abort();
  return 0;
}
