// The buffer search; its rules are in BufferSearch.h.
#include "platform/BufferSearch.h"

#include "platform/TextCase.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace qzr {

namespace {

// Only letters and decimal digits count, so an underscore ends a word: "foo" is a whole word in
// "foo_bar".
bool IsWordCodePoint(UChar32 c) { return u_isalnum(c) != 0; }

} // namespace

UnicodeString SearchCased(std::u16string_view text, bool matchCase) {
  UnicodeString s(text);
  if (!matchCase) CharUpperBuffW(s.data(), s.size());
  return s;
}

bool IsWordCharAt(std::u16string_view text, size_t i) {
  if (i >= text.size()) return false;
  UChar32 c = text[i];
  // A character outside the BMP takes two units, so the pair is joined before it is classified; an
  // unpaired half counts as no word character.
  if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) c = U16_GET_SUPPLEMENTARY(c, text[i + 1]);
  else if (U16_IS_SURROGATE(c)) return false;
  return IsWordCodePoint(c);
}

bool IsWordCharBefore(std::u16string_view text, size_t i) {
  if (i == 0 || i > text.size()) return false;
  UChar32 c = text[i - 1];
  if (U16_IS_TRAIL(c) && i >= 2 && U16_IS_LEAD(text[i - 2])) c = U16_GET_SUPPLEMENTARY(text[i - 2], c);
  else if (U16_IS_SURROGATE(c)) return false;
  return IsWordCodePoint(c);
}

bool SplitsSurrogatePair(std::u16string_view text, size_t i) {
  return i > 0 && i < text.size() && U16_IS_LEAD(text[i - 1]) && U16_IS_TRAIL(text[i]);
}

bool IsWholeMatch(std::u16string_view text, size_t pos, size_t length, bool wholeWord, size_t freeStart) {
  if (SplitsSurrogatePair(text, pos) || SplitsSurrogatePair(text, pos + length)) return false;
  if (!wholeWord) return true;
  // The unit before freeStart is deliberately not looked at, so a search begun inside a word may
  // match right there.
  if (pos != freeStart && IsWordCharBefore(text, pos)) return false;
  return !IsWordCharAt(text, pos + length);
}

ptrdiff_t SearchBuf(std::u16string_view buffer, size_t start, size_t selLength, std::u16string_view text,
                    TStringSearchOptions options) {
  // The start is compared first so that the subtraction after it cannot wrap.
  if (text.empty() || start > buffer.size() || selLength > buffer.size() - start) return -1;
  const bool wholeWord = options & soWholeWord;
  auto find = [&](std::u16string_view hay, std::u16string_view needle) -> ptrdiff_t {
    // Resuming one unit on, not a whole needle on, keeps overlapping candidates: for the whole
    // word "a a" in "ba a a" the hit at 1 is refused because of the "b", and the next one, at 3,
    // overlaps it. The free start is start, not start + selLength, so after a skipped selection
    // the unit before a match is checked as usual.
    for (size_t pos = hay.find(needle, start + selLength); pos != std::u16string_view::npos; pos = hay.find(needle, pos + 1))
      if (IsWholeMatch(hay, pos, needle.size(), wholeWord, start)) return static_cast<ptrdiff_t>(pos);
    return -1;
  };
  if (options & soMatchCase) return find(buffer, text);
  // Upper-casing keeps positions, so the cased copies answer for the buffer itself.
  return find(SearchCased(buffer, false), SearchCased(text, false));
}

} // namespace qzr
