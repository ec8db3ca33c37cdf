#include "engine/storage/file/VDBCopyInUse.h"

#include "platform/Files.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace qzr {

namespace {

constexpr int64_t kMark = INT64_MAX - 2;

struct TScope {
  int Count = 0;
  THandle Mark = INVALID_HANDLE_VALUE;
};

std::mutex gScopesLock;
std::map<UnicodeString, TScope> gScopes; // by Key

// The name as the scopes know it: its folder as the system resolves it, so that a name given relative, or
// through a linked folder, is the same name; the file itself need not exist yet.
UnicodeString Key(const UnicodeString& fileName) {
  const UnicodeString folder = ExtractFilePath(fileName);
  return ExpandFileName(folder.empty() ? UnicodeString(u".") : folder) + u"/" + ExtractFileName(fileName);
}

// Puts the mark on the file under the name now, in place of one on a file that had the name before.
void Mark(const UnicodeString& fileName, TScope& scope) {
  if (scope.Mark != INVALID_HANDLE_VALUE) CloseHandle(scope.Mark);
  scope.Mark = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL);
  if (scope.Mark != INVALID_HANDLE_VALUE) LockFile(scope.Mark, kMark, 1);
}

} // namespace

TVDBCopyInUse::TVDBCopyInUse(const UnicodeString& fileName) : FKey(Key(fileName)) {
  std::lock_guard guard(gScopesLock);
  TScope& scope = gScopes[FKey];
  if (scope.Count++ == 0 && FileExists(fileName)) Mark(fileName, scope);
}

TVDBCopyInUse::~TVDBCopyInUse() {
  std::lock_guard guard(gScopesLock);
  auto it = gScopes.find(FKey);
  if (it == gScopes.end() || --it->second.Count > 0) return;
  if (it->second.Mark != INVALID_HANDLE_VALUE) CloseHandle(it->second.Mark);
  gScopes.erase(it);
}

void MarkIfCopyInUse(const UnicodeString& fileName) {
  std::lock_guard guard(gScopesLock);
  if (gScopes.empty()) return;
  auto it = gScopes.find(Key(fileName));
  if (it != gScopes.end()) Mark(fileName, it->second);
}

} // namespace qzr
