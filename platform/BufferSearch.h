// The platform's buffer search: the first occurrence of a text in a UTF-16 buffer at or after a start
// position, with or without regard to case and to word bounds. The file search tests titles with it and
// the note viewer's match frames find their places with it; the document's text search shares its rules
// for what a word and a whole match are.
//
// Invariants:
// 1. Without soMatchCase both sides are compared upper-cased through the platform's length-keeping case
//    mapping (TextCase.h), so a position in the upper-cased buffer is the same position in the buffer.
// 2. Words are runs of letters and digits (ICU's letters and decimal digits, taken by code point). With
//    soWholeWord a match begins where a word may begin (after no letter or digit, or at the start
//    offset itself) and is not followed by a letter or digit.
// 3. A match never begins or ends between the two halves of a surrogate pair.
// 4. Every input answers: an empty text, an empty buffer or a start past the end finds nothing.
#pragma once

#include "platform/Strings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qzr {

// The search always runs downwards: nothing in this system searches a buffer upwards.
enum : uint8_t { soMatchCase = 1, soWholeWord = 2 };
using TStringSearchOptions = uint8_t;

// The position of the first occurrence of text in buffer at or after start + selLength, or -1.
ptrdiff_t SearchBuf(std::u16string_view buffer, size_t start, size_t selLength, std::u16string_view text,
                    TStringSearchOptions options);

// --- the rules, for searches that walk texts of their own -------------------------------------------------

// The text as the search compares it: itself with match case, else upper-cased (same length).
UnicodeString SearchCased(std::u16string_view text, bool matchCase);
// Whether the character at position i (the one before i) is a letter or digit; false outside the text.
bool IsWordCharAt(std::u16string_view text, size_t i);
bool IsWordCharBefore(std::u16string_view text, size_t i);
// Whether position i falls between the halves of a surrogate pair.
bool SplitsSurrogatePair(std::u16string_view text, size_t i);
// Whether [pos, pos + length) of text can stand as a match: it splits no surrogate pair and, with
// wholeWord, begins a word (or at freeStart) and is not followed by a letter or digit.
bool IsWholeMatch(std::u16string_view text, size_t pos, size_t length, bool wholeWord, size_t freeStart);

} // namespace qzr
