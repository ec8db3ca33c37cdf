// A small INI object kept in memory: sections of Key=Value lines, read from and written to text. The
// style classes keep their INI forms through it. Section and key names compare without regard to ASCII
// case, as the platform's INI files do; values are kept as given. Nothing here touches a file: the caller
// decides where the text comes from and goes to.
#pragma once

#include "platform/Strings.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace qzr {

class TMemIniFile {
public:
  TMemIniFile() = default;
  // Parses "[Section]" headers and "Key=Value" lines (CR LF or LF); lines before the first section, empty
  // lines, comments (";") and lines without "=" are ignored.
  explicit TMemIniFile(std::u16string_view text) { SetText(text); }

  void SetText(std::u16string_view text);
  UnicodeString GetText() const; // CR LF line ends

  UnicodeString ReadString(std::u16string_view section, std::u16string_view key,
                           std::u16string_view defaultValue) const;
  void WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  // A value that is not a decimal (or "$"/"0x" hexadecimal) 32-bit integer reads as the default.
  int32_t ReadInteger(std::u16string_view section, std::u16string_view key, int32_t defaultValue) const;
  void WriteInteger(std::u16string_view section, std::u16string_view key, int32_t value);
  bool ValueExists(std::u16string_view section, std::u16string_view key) const;
  bool SectionExists(std::u16string_view section) const;
  void EraseSection(std::u16string_view section);
  void Clear() { FSections.clear(); }

private:
  struct TSection {
    UnicodeString Name;
    std::vector<std::pair<UnicodeString, UnicodeString>> Values; // key, value in file order
  };
  const TSection* Find(std::u16string_view section) const;
  TSection& FindOrAdd(std::u16string_view section);
  std::vector<TSection> FSections; // in file order
};

} // namespace qzr
