// Item text storage and code pages. A text item keeps its characters in one byte string, the raw item
// text: either 8-bit text in the code page of its text style, or UTF-16LE code units two bytes each,
// as the item option zvioUnicodeText (0x08) says; nothing in the bytes tells the two apart. These
// routines measure, cut and convert raw text without the caller caring which kind it holds, and map font
// character sets to code pages and languages.
//
// Positions and counts are in characters and start at 1, as the callers' raw-text conventions do. Raw
// UTF-16 text always has an even byte count; a routine that reads it as code units raises
// EZevoVeveError "Can't perform Unicode operation" for an odd count. Conversions never fail otherwise:
// an unusable code page falls back to the system ANSI page, and what still cannot be converted becomes
// "?" one character at a time.
#pragma once

#include "platform/Strings.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace qzr {

using TZVRawByteString = RawByteString;

inline constexpr uint8_t zvioUnicodeTextBit = 0x08; // the item option that marks UTF-16 storage

// The room a long stored text is given beyond its bytes where it is made, so that typing into it inserts
// in place instead of moving the whole text to a larger buffer at the first key. The room is reserved,
// not written: it costs address space, not memory, until text comes into it.
inline size_t RawRoomToGrow(size_t bytes) { return bytes < (size_t(1) << 16) ? 0 : std::min(bytes / 8, size_t(1) << 16); }

// Set once at start-up (the text unit's initialisation), read afterwards. This platform behaves as the
// NT family, version 6 or later.
extern bool PlatformIsNT;
extern bool PlatformIsNT6;
// Text measuring settings of the style sheet: 100 and 9600 at start-up, 1 and 96 once the viewer's main
// window sets them.
extern int TextMeasurementFactor;
extern int TextMeasurementResolution;

// --- raw item text ---
int ItemTextLength(std::string_view raw, uint8_t options);
TZVRawByteString ItemTextCopy(std::string_view raw, int from, int count, uint8_t options);
void ItemTextDelete(TZVRawByteString& raw, int from, int count, uint8_t options);
void ItemTextInsert(std::string_view piece, TZVRawByteString& raw, int position, uint8_t options);
bool ItemTextCharIsBlank(std::string_view raw, int position, uint8_t options);
const char16_t* FindCodeUnit(const char16_t* units, char16_t value, int count);

// --- conversions ---
void CheckEvenLength(std::string_view raw); // raises for odd-length UTF-16 bytes
[[noreturn]] void RaiseUnicodeOperationError();
UnicodeString RawToUnicodeString(std::string_view raw);
TZVRawByteString UnicodeToRawString(std::u16string_view text);
TZVRawByteString AnsiToRawUnicode(int codePage, std::string_view text);
AnsiString RawUnicodeToAnsi(int codePage, std::string_view raw);
std::string AnsiToUTF8(int codePage, std::string_view text);
TZVRawByteString SymbolAnsiToRawUnicode(std::string_view text);
TZVRawByteString UnicodeToItemText(std::u16string_view text, bool unicode, int codePage);
int KeyboardCodePage();
TZVRawByteString KeyboardAnsiToRawUnicode(std::string_view text);
void SwapUnicodeBytes(char16_t* units, int count);
// Skips a leading byte-order mark; for a swapped mark also swaps the remaining units in place.
// count is reduced by the skipped unit.
void SkipUnicodeBOM(char16_t*& units, int& count);
bool CanConvertToCodePage(int codePage, std::string_view raw);
// Text for an 8-bit output: UTF-8, or the code page (0: the system's) when utf8 is not set.
AnsiString EncodeTextUtf8OrCodePage(const UnicodeString& text, bool utf8, int codePage);

// --- character sets ---
// The document model's table (DEFAULT_CHARSET 1 -> 0, the system page; SYMBOL_CHARSET 2 -> 1252 on a
// double-byte system, else 0; MAC_CHARSET 77 -> 2; OEM_CHARSET 255 -> 1; unknown -> 0). Named apart
// from the platform's CharsetToCodePage, which answers resolved page numbers and a symbol page.
int ZVCharsetToCodePage(uint8_t charset);
int CharsetToLanguage(uint8_t charset);
bool AnsiCodePageIsMultiByte();

} // namespace qzr
