// String types of the system. UTF-16 text is the default everywhere; 8-bit text lives in a code page
// (see CodePages.h) and raw bytes travel as RawByteString or byte vectors. UTF-8 appears only at the
// boundaries (Qt, the console, test output).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using UnicodeString = std::u16string;
using AnsiString = std::string;    // 8-bit text in a code page
using RawByteString = std::string; // bytes with no code page

namespace qzr {

// Lossless for valid input; unpaired surrogates and malformed UTF-8 become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
UnicodeString Utf8ToUtf16(std::string_view s);
// Utf8ToUtf16(s) appended to out. Text cut into pieces converts as the whole does when each piece is cut
// where Utf8CompletePrefix says and the rest is put before the next piece.
void AppendUtf8AsUtf16(UnicodeString& out, std::string_view s);
// The length of s without a sequence that its last bytes start and the end cuts short.
size_t Utf8CompletePrefix(std::string_view s);

// ASCII-only text to UTF-16, for literals and messages that are plain ASCII.
UnicodeString AsciiToUtf16(std::string_view s);

UnicodeString IntToStr(int64_t value);

} // namespace qzr
