// Fuzz target: whole knowledge-base files from untrusted bytes, opened as the viewer opens them (read-only,
// single-user). The seeds are files that kbtool build wrote (fuzz/corpus/kb_file/); the input is the file.
// Each of the tables INFO, NODE and ATTACH is read in physical order forwards and backwards and in the
// order of its "ByID" index, and every BLOB field of every record is read to its end through a BLOB stream.
// Anything but a clean engine or platform error is a finding, and so is a changed input file.
#include "engine/storage/cursor/VDBLocalCursor.h"
#include "engine/storage/data/VDBTableData.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"
#include "tools/KnowledgeBase.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qzr;

namespace {

const std::string& InputPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_kb_file_" + std::to_string(getpid()) + ".qzr";
  }();
  return path;
}

void ReadBlobs(TVDBLocalCursor& c) {
  for (int32_t i = 0; i < c.VisibleFieldDefs.GetCount(); ++i) {
    if (!IsBlobType(c.VisibleFieldDefs.GetDef(i).BaseDataType)) continue;
    try {
      TVDBStream* s = c.OpenBlob(false, false, i, bomRead, true);
      uint8_t chunk[4096];
      while (s && s->Read(chunk, sizeof chunk) > 0) {
      }
      c.CloseBlob(i);
    } catch (const Exception&) {
      c.FreeBlobs(false);
    }
  }
}

void Walk(TKBTable& t, uint8_t mode) {
  TVDBLocalCursor& c = t.Cursor;
  if (mode == grmNext)
    c.First();
  else
    c.Last();
  // A table of a damaged file may claim any number of records; the pages bound what can be visited.
  for (int n = 0; n < 10000; ++n) {
    try {
      if (c.GetRecord(mode) != grOK) return;
    } catch (const Exception&) {
      return;
    }
    ReadBlobs(c);
    t.ReleaseBuffer();
  }
}

void ReadTable(TVDBLocalSession& s, const UnicodeString& name) {
  try {
    TKBTable t(s, name, true);
    Walk(t, grmNext);
    Walk(t, grmPrior);
    t.Cursor.SetIndexName(u"ByID");
    Walk(t, grmNext);
    Walk(t, grmPrior);
  } catch (const Exception&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;
  {
    TVDBLocalSession s;
    s.DatabaseName = u"{KB}";
    s.DatabaseFileName = Utf8ToUtf16(path);
    s.ReadOnly = true;
    s.MaxConnections = 1;
    try {
      s.SetConnected(true);
      for (const char16_t* table : {u"INFO", u"NODE", u"ATTACH"}) ReadTable(s, table);
      s.SetConnected(false);
    } catch (const Exception&) {
    }
  }
  // Reading never writes: the file must still hold the input.
  std::vector<uint8_t> back(size + 1);
  f = std::fopen(path.c_str(), "rb");
  const size_t n = f ? std::fread(back.data(), 1, back.size(), f) : 0;
  if (f) std::fclose(f);
  if (n != size || (size > 0 && std::memcmp(back.data(), data, size) != 0)) std::abort();
  std::remove(path.c_str());
  return 0;
}
