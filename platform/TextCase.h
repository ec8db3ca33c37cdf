// Case mapping and collation of text: locale-aware upper- and lower-casing of UTF-16 text and of 8-bit text
// in the system code page, the ASCII-only forms, and the one string comparator of the whole engine (index
// keys, SQL ordering and LIKE), all through ICU.
//
// Invariants:
// 1. Case mapping keeps the length per code unit (a UTF-16 unit or a byte of 8-bit text): a character
//    whose other case would take a different number of units stays as it is, and surrogates are left
//    alone, as the platform's buffer routines do. The mapping is the same whatever the locale, so stored
//    upper-cased keys do not move when the user's language changes.
// 2. CompareStringW / CompareStringA are a total order: deterministic, transitive, and, when case matters,
//    equal only for identical texts (a code-unit comparison breaks the collator's ties); when case is
//    ignored, equal only for texts that are identical after simple case folding.
// 3. One collator (the user's locale, or the one a test sets) serves every comparison in the process.
#pragma once

#include "platform/Strings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qzr {

// ---- Locale-aware case mapping ------------------------------------------------------------------------
UnicodeString WideUpperCase(std::u16string_view text);
UnicodeString WideLowerCase(std::u16string_view text);
void CharUpperBuffW(char16_t* buffer, size_t length);
void CharLowerBuffW(char16_t* buffer, size_t length);
// 8-bit text in the system ANSI code page.
AnsiString AnsiUpperCase(std::string_view text);
AnsiString AnsiLowerCase(std::string_view text);
void CharUpperBuffA(char* buffer, size_t length);
void CharLowerBuffA(char* buffer, size_t length);
// The same in an explicit code page.
AnsiString CodePageUpperCase(std::string_view text, int codePage);
AnsiString CodePageLowerCase(std::string_view text, int codePage);
// UTF-16 forms under the platform's names for locale-aware casing.
UnicodeString AnsiUpperCase(std::u16string_view text);
UnicodeString AnsiLowerCase(std::u16string_view text);
// Text as it is shown in capitals: the full upper-case mapping of Unicode (the root locale's, the same
// whatever the user's language), where a character may become several ("ß" -> "SS"). ends, when given,
// receives for each unit i of text where its capitals end in the result, so that ends[i - 1] (0 for the
// first) to ends[i] are the capitals of unit i; a surrogate pair's capitals all belong to its first unit.
UnicodeString FullUpperCase(std::u16string_view text, std::vector<size_t>* ends = nullptr);
// AnsiUpperCase(a) == AnsiUpperCase(b), compared in place without the two upper-cased copies. Column and
// table names are compared this way many times per statement and are nearly always ASCII: ASCII pairs are
// settled inline, and the mapping is asked only from the first pair where either character is not ASCII.
bool SameUpperCaseFrom(std::u16string_view a, std::u16string_view b, size_t from);
inline bool SameUpperCase(std::u16string_view a, std::u16string_view b) {
  // The mapping goes unit by unit, so equal upper-cased texts have equal lengths.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y) continue;
    if (x >= 0x80 || y >= 0x80) return SameUpperCaseFrom(a, b, i);
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

// ---- ASCII-only case mapping and comparison -----------------------------------------------------------
// Whether every byte is below 0x80: text every code page reads as the same characters, its own UTF-8.
bool IsPlainAscii(std::string_view text);
UnicodeString UpperCase(std::u16string_view text);
UnicodeString LowerCase(std::u16string_view text);
AnsiString UpperCase(std::string_view text);
AnsiString LowerCase(std::string_view text);
// Ordinal comparison with a-z folded to A-Z: < 0, 0 or > 0.
int CompareText(std::u16string_view a, std::u16string_view b);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::u16string_view a, std::u16string_view b);
bool SameText(std::string_view a, std::string_view b);
// Plain ordinal comparison of code units: < 0, 0 or > 0.
int CompareStr(std::u16string_view a, std::u16string_view b);

// ---- The comparator -----------------------------------------------------------------------------------
inline constexpr uint32_t LOCALE_USER_DEFAULT = 0x0400;
inline constexpr uint32_t LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr uint32_t NORM_IGNORECASE = 0x00000001;
inline constexpr uint32_t SORT_STRINGSORT = 0x00001000;
inline constexpr int CSTR_LESS_THAN = 1;
inline constexpr int CSTR_EQUAL = 2;
inline constexpr int CSTR_GREATER_THAN = 3;

// Answers CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN. Every locale number means the one collator of
// the process; flags: NORM_IGNORECASE ignores case; SORT_STRINGSORT (symbols and punctuation sort as
// characters of their own, never ignored) is how this comparator always works. Other flags are ignored.
int CompareStringW(uint32_t locale, uint32_t flags, std::u16string_view a, std::u16string_view b);
// 8-bit texts in the system ANSI code page, compared as their UTF-16 forms; ties between texts that
// differ only in bytes that do not decode are broken by the bytes.
int CompareStringA(uint32_t locale, uint32_t flags, std::string_view a, std::string_view b);
// One side of CompareStringA as far as the caller has read it before: whether the text is plain ASCII and,
// when it is not, its UTF-16 form. A long text compared with many others is looked at once instead of in
// every comparison; a side that knows nothing is read as CompareStringA reads it.
struct TAnsiCompareSide {
  std::string_view Text;
  bool AsciiKnown = false, Ascii = false;
  const std::u16string* Wide = nullptr; // Text in UTF-16, or null
};
int CompareStringA(uint32_t locale, uint32_t flags, const TAnsiCompareSide& a, const TAnsiCompareSide& b);
// The same with the answer as < 0, 0 or > 0.
int AnsiCompareStr(std::u16string_view a, std::u16string_view b);
int AnsiCompareText(std::u16string_view a, std::u16string_view b);
int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::u16string_view a, std::u16string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

// The collator's locale as an ICU name ("de_DE"). Taken from LC_ALL, LC_COLLATE or LANG on first use;
// "C", "POSIX" and nothing mean "en_US". Setting "" returns to the environment's locale.
std::string GetCollationLocale();
// A POSIX locale name ("de_DE.UTF-8", "C") as an ICU name ("de_DE"; "C", "POSIX" and "" are "en_US").
std::string IcuLocaleFromPosix(std::string name);
void SetCollationLocale(const std::string& localeName);

} // namespace qzr
