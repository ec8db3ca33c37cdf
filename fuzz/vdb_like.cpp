// Fuzz target for the engine's LIKE matcher and SQL date and time parser. Input: a flag byte (bit 0 use
// escape, bit 1 ignore case, bit 2 wide), the escape byte, then text and pattern separated by the first
// '\n'. Short inputs are checked against the matcher's defining recursion (memoised); every input must
// finish without a crash, and the parsers may only answer or raise the platform's conversion error.
#include "engine/storage/base/VDBDataTypes.h"

#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qzr;

namespace {

struct TReference {
  const std::string& t;
  const std::string& p;
  bool useEscape, ci;
  char esc;
  std::vector<int8_t> memo; // -1 unknown

  static char Up(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
  bool Eq(char a, char b) const { return a == b || (ci && Up(a) == Up(b)); }

  bool M(size_t i, size_t j) {
    int8_t& m = memo[i * (p.size() + 1) + j];
    if (m < 0) m = Compute(i, j);
    return m;
  }
  bool Compute(size_t i, size_t j) {
    // A run of % at the pattern's end matches whatever is left, the empty rest too.
    if (p.find_first_not_of('%', j) == std::string::npos && j < p.size()) return true;
    if (i == t.size()) return j == p.size();
    if (j < p.size() && p[j] == '%') {
      for (size_t s = i; s < t.size(); ++s)
        if (M(s, j + 1)) return true;
      return false;
    }
    if (j < p.size() && p[j] == '_') return M(i + 1, j + 1);
    if (useEscape && j < p.size() && p[j] == esc) ++j;
    char pc = j < p.size() ? p[j] : '\0';
    return Eq(t[i], pc) && M(i + 1, j + 1);
  }
};

bool Ascii(const std::string& s) {
  for (char c : s)
    if (uint8_t(c) >= 0x80 || c == 0) return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool useEscape = data[0] & 1, ci = data[0] & 2, wide = data[0] & 4;
  char esc = char(data[1]);
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  size_t nl = rest.find('\n');
  std::string text = rest.substr(0, nl);
  std::string pattern = nl == std::string::npos ? std::string() : rest.substr(nl + 1);

  bool answer;
  if (wide) {
    std::u16string t(text.begin(), text.end()), p(pattern.begin(), pattern.end());
    for (auto& c : t) c = char16_t(uint8_t(c));
    for (auto& c : p) c = char16_t(uint8_t(c));
    answer = LikeMatchWide(t, p, useEscape, ci, char16_t(uint8_t(esc)));
  } else {
    answer = LikeMatchAnsi(text, pattern, useEscape, ci, esc);
  }
  if (text.size() <= 64 && pattern.size() <= 64 && Ascii(text) && Ascii(pattern) && uint8_t(esc) < 0x80 && esc) {
    TReference ref{text, pattern, useEscape, ci, esc, std::vector<int8_t>((text.size() + 1) * (pattern.size() + 1), -1)};
    if (ref.M(0, 0) != answer) std::abort();
  }

  std::u16string asText(rest.begin(), rest.end());
  for (auto& c : asText) c = char16_t(uint8_t(c));
  TDateTime value = 0;
  try {
    ParseSQLDate(asText, value);
    ParseSQLTime(asText, value);
    ParseSQLTimeStamp(asText, value);
  } catch (const EConvertError&) {
  }
  return 0;
}
