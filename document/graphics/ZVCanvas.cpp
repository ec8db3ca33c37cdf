// The text operations of every canvas: text in a font shown in capitals is turned into its capitals here,
// once for all implementations, and measured back onto the units of the text as stored, so that line
// breaking, hit testing, the caret and word painters go on counting stored characters.
#include "document/graphics/ZVCanvas.h"

#include "platform/TextCase.h"

#include <algorithm>
#include <climits>

namespace qzr {

namespace {

// Where the capitals of unit i of the stored text start in the shown text.
size_t ShownStart(const std::vector<size_t>& ends, size_t i) { return i == 0 ? 0 : ends[i - 1]; }

} // namespace

TZVSize TZVCanvas::TextExtent(std::u16string_view text) {
  if (!GetFont().AllCaps) return DoTextExtent(text);
  return DoTextExtent(FullUpperCase(text));
}

std::vector<int> TZVCanvas::GetCharacterAdvances(std::u16string_view text) {
  if (!GetFont().AllCaps) return DoGetCharacterAdvances(text);
  std::vector<size_t> ends;
  const UnicodeString shown = FullUpperCase(text, &ends);
  const std::vector<int> shownAdvances = DoGetCharacterAdvances(shown);
  std::vector<int> advances(text.size(), 0);
  for (size_t i = 0; i < text.size(); ++i) {
    int64_t sum = 0;
    for (size_t k = ShownStart(ends, i); k < ends[i] && k < shownAdvances.size(); ++k) sum += shownAdvances[k];
    advances[i] = static_cast<int>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
  }
  return advances;
}

void TZVCanvas::TextOut(int x, int y, std::u16string_view text) {
  if (!GetFont().AllCaps) return DoTextOut(x, y, text);
  DoTextOut(x, y, FullUpperCase(text));
}

void TZVCanvas::TextOutWithAdvances(int x, int y, std::u16string_view text, std::span<const int> advances) {
  if (!GetFont().AllCaps) return DoTextOutWithAdvances(x, y, text, advances);
  std::vector<size_t> ends;
  const UnicodeString shown = FullUpperCase(text, &ends);
  if (shown.size() == text.size()) return DoTextOutWithAdvances(x, y, shown, advances);
  // A unit whose capitals are several shares its advance among them as their own widths share it.
  std::vector<int> natural;
  std::vector<int> shownAdvances(shown.size(), 0);
  for (size_t i = 0; i < text.size(); ++i) {
    const int advance = i < advances.size() ? advances[i] : 0;
    const size_t from = ShownStart(ends, i), to = ends[i];
    if (to == from) {
      if (from > 0) shownAdvances[from - 1] += advance; // the second unit of a pair
      continue;
    }
    if (to - from == 1) {
      shownAdvances[from] = advance;
      continue;
    }
    if (natural.empty()) natural = DoGetCharacterAdvances(shown);
    int64_t total = 0;
    for (size_t k = from; k < to; ++k) total += k < natural.size() ? natural[k] : 0;
    int64_t given = 0;
    for (size_t k = from; k + 1 < to; ++k) {
      const int64_t part = total > 0 ? int64_t(advance) * (k < natural.size() ? natural[k] : 0) / total
                                     : int64_t(advance) / int64_t(to - from);
      shownAdvances[k] = static_cast<int>(part);
      given += part;
    }
    shownAdvances[to - 1] = static_cast<int>(advance - given);
  }
  DoTextOutWithAdvances(x, y, shown, shownAdvances);
}

} // namespace qzr
