// Fuzz target: opening a database image and reading its pages. The image is written to a scratch file
// and opened read-only, once without and once with a password, through the same page store the viewer
// uses; every page the header claims (up to a bound) is fetched through the page cache, then the system
// directory, the table list and the session slots are loaded; last, a read-only session connects to the
// image as the viewer's does and lists its tables. Anything but a clean engine or platform error is a
// finding.
#include "engine/storage/engine/VDBDiskEngine.h"
#include "engine/storage/engine/VDBLocalSession.h"
#include "platform/RetrySettings.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qzr;

namespace {

const std::string& ScratchFile() {
  static const std::string path = [] {
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qzr_fuzz_db_pages_" + std::to_string(getpid()) + ".qzr";
  }();
  return path;
}

void ReadImage(const char* password) {
  TVDBDiskPageManager m;
  TVDBPassword pw;
  pw.Password = password;
  bool multiUser = false, needsRepair = false, readOnly = true;
  try {
    m.OpenDatabaseFile(Utf8ToUtf16(ScratchFile()), pw, multiUser, false, needsRepair, readOnly);
    int32_t count = m.GetPageCount();
    for (int32_t n = 0; n < count && n < 64; ++n) {
      try {
        TVDBPage* p = m.GetPage(0, n, false, n % 2 ? VDB_ANY_PAGE_TYPE : static_cast<uint16_t>(ptTableRecord));
        m.ReleasePage(p);
      } catch (const Exception&) {
      }
    }
    m.CancelSessionPages(0);
    // The structures every open walks: the system directory, the table list and the session slots.
    TVDBSystemDirectory directory(m);
    directory.Load();
    TVDBTableListFile tables(m);
    tables.Open(directory.GetEntry(vdbokTableList));
    std::vector<UnicodeString> names;
    tables.GetTableNames(names);
    TVDBActiveSessionsFile sessions(m);
    sessions.Open(directory.GetEntry(vdbokActiveSessions));
    if (sessions.LockAllSlots()) sessions.UnlockAllSlots();
    m.CancelSessionPages(VDB_INTERNAL_SESSION);
  } catch (const Exception&) {
  }
}

void ConnectSession(const char* password) {
  TVDBLocalSession s;
  s.DatabaseFileName = Utf8ToUtf16(ScratchFile());
  s.Password.Password = password;
  s.ReadOnly = true;
  s.MaxConnections = 1;
  try {
    s.SetConnected(true);
    TVDBStringList names;
    s.GetTableNames(names);
    s.SetConnected(false);
  } catch (const Exception&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetRetrySettings(FastRetrySettings());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(ScratchFile().c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  ReadImage("");
  ReadImage("pw");
  ConnectSession("pw");
  unlink(ScratchFile().c_str());
  return 0;
}
