// The in-memory INI object: parsing, lookups and the integer form of values.
#include "platform/IniFiles.h"

#include <limits>

namespace qzr {

namespace {

// Folds A to Z only; names that differ in the case of other letters stay different.
char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// The carriage return is stripped at the end only, which lets SetText split at the line feed and
// still read CR LF texts.
std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.remove_suffix(1);
  return s;
}

} // namespace

// Replaces the whole content. Comment lines, lines before the first section header and lines
// without "=" are dropped, so GetText does not give them back.
void TMemIniFile::SetText(std::u16string_view text) {
  FSections.clear();
  TSection* current = nullptr;
  while (!text.empty()) {
    size_t end = text.find(u'\n');
    std::u16string_view line = Trim(text.substr(0, end));
    // Without a final line feed the rest of the text is the last line, and removing all of it ends
    // the loop.
    text.remove_prefix(end == std::u16string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == u';') continue;
    // Both tests can hold only for two or more characters, so the size less 2 cannot wrap; "[]"
    // names a section with an empty name.
    if (line.front() == u'[' && line.back() == u']') {
      // A repeated header continues the section already there. The pointer is set anew at each
      // header, the only step of this loop that can add a section, so growth of FSections does not
      // leave it stale.
      current = &FindOrAdd(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t eq = line.find(u'=');
    if (!current || eq == std::u16string_view::npos) continue;
    std::u16string_view key = Trim(line.substr(0, eq));
    // Split at the first "=": "a=b=c" gives the key "a" and the value "b=c". Blanks right after
    // the "=" stay in the value.
    std::u16string_view value = line.substr(eq + 1);
    bool found = false;
    // For a duplicate key the last value wins, at the place and in the spelling of the first.
    for (auto& kv : current->Values)
      if (SameName(kv.first, key)) {
        kv.second = UnicodeString(value);
        found = true;
        break;
      }
    if (!found) current->Values.emplace_back(UnicodeString(key), UnicodeString(value));
  }
}

UnicodeString TMemIniFile::GetText() const {
  UnicodeString out;
  for (const auto& s : FSections) {
    out += u"[" + s.Name + u"]\r\n";
    for (const auto& kv : s.Values) out += kv.first + u"=" + kv.second + u"\r\n";
    out += u"\r\n";
  }
  return out;
}

// The pointer leads into FSections, so use it before sections are added or erased.
const TMemIniFile::TSection* TMemIniFile::Find(std::u16string_view section) const {
  for (const auto& s : FSections)
    if (SameName(s.Name, section)) return &s;
  return nullptr;
}

TMemIniFile::TSection& TMemIniFile::FindOrAdd(std::u16string_view section) {
  for (auto& s : FSections)
    if (SameName(s.Name, section)) return s;
  FSections.push_back(TSection{UnicodeString(section), {}});
  return FSections.back();
}

UnicodeString TMemIniFile::ReadString(std::u16string_view section, std::u16string_view key,
                                      std::u16string_view defaultValue) const {
  if (const TSection* s = Find(section))
    for (const auto& kv : s->Values)
      if (SameName(kv.first, key)) return kv.second;
  return UnicodeString(defaultValue);
}

void TMemIniFile::WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  TSection& s = FindOrAdd(section);
  for (auto& kv : s.Values)
    if (SameName(kv.first, key)) {
      kv.second = UnicodeString(value);
      return;
    }
  s.Values.emplace_back(UnicodeString(key), UnicodeString(value));
}

// Missing, blank, malformed and out-of-range values all give the default.
int32_t TMemIniFile::ReadInteger(std::u16string_view section, std::u16string_view key, int32_t defaultValue) const {
  UnicodeString text = ReadString(section, key, u"");
  std::u16string_view v = Trim(text);
  if (v.empty()) return defaultValue;
  bool negative = false;
  if (v.front() == u'-' || v.front() == u'+') {
    negative = v.front() == u'-';
    v.remove_prefix(1);
  }
  int base = 10;
  // A "$" alone leaves nothing and gives the default below. "0x" alone is too short for the other
  // prefix, so it is read as decimal and fails at the "x".
  if (!v.empty() && v.front() == u'$') {
    base = 16;
    v.remove_prefix(1);
  } else if (v.size() > 2 && v[0] == u'0' && (v[1] == u'x' || v[1] == u'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  if (v.empty() || v.size() > 20) return defaultValue;
  int64_t r = 0;
  for (char16_t c : v) {
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return defaultValue;
    r = r * base + d;
    // Tested after every digit, so the next multiplication starts from at most 2^32 and cannot
    // overflow 64 bits.
    if (r > (int64_t{1} << 32)) return defaultValue;
  }
  if (negative) r = -r;
  // Hexadecimal values name 32 bits, so that colours such as $FF000008 read back as written.
  if (base == 16 && !negative && r <= 0xFFFFFFFFLL) return static_cast<int32_t>(static_cast<uint32_t>(r));
  // Decimal and negative values must fit the signed range: "4294967295" gives the default, while
  // "$FFFFFFFF" has already returned -1 above.
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) return defaultValue;
  return static_cast<int32_t>(r);
}

void TMemIniFile::WriteInteger(std::u16string_view section, std::u16string_view key, int32_t value) {
  WriteString(section, key, IntToStr(value));
}

// True also for a key with an empty value, which ReadInteger treats like a missing one.
bool TMemIniFile::ValueExists(std::u16string_view section, std::u16string_view key) const {
  if (const TSection* s = Find(section))
    for (const auto& kv : s->Values)
      if (SameName(kv.first, key)) return true;
  return false;
}

bool TMemIniFile::SectionExists(std::u16string_view section) const { return Find(section) != nullptr; }

// FindOrAdd keeps section names unique, so the first match is the only one. An unknown name
// changes nothing.
void TMemIniFile::EraseSection(std::u16string_view section) {
  for (size_t i = 0; i < FSections.size(); ++i)
    if (SameName(FSections[i].Name, section)) {
      FSections.erase(FSections.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

} // namespace qzr
