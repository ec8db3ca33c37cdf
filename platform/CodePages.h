// 8-bit text in Windows code pages and its conversion to and from UTF-16, through ICU's converters with the
// Windows tables. Conversion goes character by character as the platform's own routines do: a byte
// sequence that the code page cannot decode becomes one "?" per byte, a character that it cannot encode
// becomes one "?", and everything else is kept.
//
// The system's ANSI, OEM and Mac code pages follow the language of the locale (LC_ALL, LC_CTYPE, LANG),
// as the platform derives them from the system locale; SetSystemCodePages fixes them for tests.
#pragma once

#include "platform/Strings.h"

#include <cstdint>
#include <string_view>

namespace qzr {

// Code page numbers with a meaning of their own.
inline constexpr int CP_ACP = 0;          // the system ANSI code page
inline constexpr int CP_OEMCP = 1;        // the system OEM code page
inline constexpr int CP_MACCP = 2;        // the system Mac code page
inline constexpr int CP_THREAD_ACP = 3;   // same as CP_ACP here
inline constexpr int CP_SYMBOL = 42;      // symbol fonts: bytes map to U+F000 + byte
inline constexpr int CP_UTF7 = 65000;
inline constexpr int CP_UTF8 = 65001;

struct TSystemCodePages {
  int Ansi; // e.g. 1252
  int Oem;  // e.g. 850
  int Mac;  // e.g. 10000
};

// The code pages of a locale name ("ja_JP.UTF-8", "ru", "C", "" ...): the table by language (and
// territory for Chinese); 1252/850/10000 for anything else.
TSystemCodePages CodePagesForLocale(std::string_view localeName);
// The system's code pages: taken from the environment on first use unless set.
TSystemCodePages GetSystemCodePages();
void SetSystemCodePages(const TSystemCodePages& pages);
// Forgets a setting so that the next use derives the pages from the environment again.
void ResetSystemCodePages();
int GetACP();
int GetOEMCP();
int GetMACCP();
// Replaces CP_ACP, CP_OEMCP, CP_MACCP and CP_THREAD_ACP by the system's page; other numbers pass through.
int ResolveCodePage(int codePage);

// Whether conversions in this code page are available here.
bool IsCodePageSupported(int codePage);
// True for the code pages whose characters take one or two bytes (932, 936, 949, 950, 1361).
bool IsDBCSCodePage(int codePage);
// Whether the byte starts a two-byte character in the code page (always false for single-byte pages and
// for UTF-8 / UTF-7, whose boundaries need the text itself).
bool IsDBCSLeadByteEx(int codePage, uint8_t byte);
bool IsDBCSLeadByte(uint8_t byte); // in the system ANSI code page
// The number of bytes of the character that starts at text[pos] (1 or 2; 0 at the end), never past the
// end of the text; for UTF-8 the length of the sequence.
size_t CharByteLength(int codePage, std::string_view text, size_t pos);

// MultiByteToWideChar / WideCharToMultiByte. An unsupported code page raises EConvertError
// ("No mapping for the Unicode character exists in the target multi-byte code page." is never raised:
// unmappable text always becomes "?").
UnicodeString CodePageToUnicode(std::string_view bytes, int codePage);
// The bytes CodePageToUnicode has converted in this process so far: what a text converted again and again
// (a constant on every row) costs shows here.
uint64_t CodePageBytesConverted();
// usedDefault (optional) is set when any character became "?".
AnsiString UnicodeToCodePage(std::u16string_view text, int codePage, bool* usedDefault = nullptr);
// The same in the system ANSI code page.
UnicodeString AnsiToUnicode(std::string_view bytes);
AnsiString UnicodeToAnsi(std::u16string_view text);

// The code page of a font character set (ANSI_CHARSET 0 -> 1252, DEFAULT_CHARSET 1 -> the system page,
// SYMBOL_CHARSET 2 -> CP_SYMBOL, SHIFTJIS_CHARSET 128 -> 932, ..., OEM_CHARSET 255 -> the OEM page);
// an unknown character set answers the system ANSI page.
int CharsetToCodePage(int charset);

} // namespace qzr
