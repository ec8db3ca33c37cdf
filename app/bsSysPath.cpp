// Long path names over realpath(3).
#include "app/bsSysPath.h"

#include <cstdlib>
#include <memory>

namespace qzr {

UnicodeString LongPathName(const UnicodeString& Path) noexcept {
  try {
    if (Path.empty() || Path.find(u'\0') != UnicodeString::npos)
      return {};
    std::string native = Utf16ToUtf8(Path);
    // realpath with a null buffer allocates what the result needs, so no length can be too short.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(native.c_str(), nullptr), &std::free);
    if (!resolved)
      return {};
    return Utf8ToUtf16(resolved.get());
  } catch (...) {
    return {};
  }
}

} // namespace qzr
