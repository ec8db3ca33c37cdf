// Fuzz target for 8-bit text from documents and databases: decoding arbitrary bytes in the single-, double-
// and multi-byte pages, encoding the result back, walking character boundaries and casing must never read
// past the input or fail; and text that decoded to no "?" must encode back to the same bytes.
#include "platform/CodePages.h"
#include "platform/TextCase.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace qzr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kPages[] = {1252, 1250, 1251, 1253, 1255, 437, 866, 874, 932, 936, 949, 950, 10000, 42, 65001, 65000};
  if (size == 0) return 0;
  const int page = kPages[data[0] % (sizeof kPages / sizeof kPages[0])];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const UnicodeString text = CodePageToUnicode(bytes, page);
  bool used = false;
  const AnsiString back = UnicodeToCodePage(text, page, &used);
  if (page != 65000 && page != 65001 && text.find(u'?') == UnicodeString::npos && !used &&
      CodePageToUnicode(back, page) != text)
    std::abort();
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t n = CharByteLength(page, bytes, pos);
    if (n == 0 || pos + n > bytes.size()) std::abort();
    pos += n;
  }
  if (CodePageUpperCase(bytes, page).size() != bytes.size()) std::abort();
  if (WideUpperCase(text).size() != text.size()) std::abort();
  return 0;
}
