// Item text storage and code pages: raw text measuring and cutting, the 8-bit <-> UTF-16 conversions
// with their fallbacks, and the character-set tables.
#include "document/base/ZVUni.h"

#include "document/base/ZVErrors.h"
#include "platform/CodePages.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qzr {

// Works on raw item text and converts between 8-bit pages, UTF-16 and UTF-8. The raw-text routines
// take a unit of one or two bytes from the options, do their arithmetic in characters and turn it
// into bytes only at the end. The conversions meet in UTF-16: AnsiToRawUnicode and
// RawUnicodeToAnsi hold the page fallbacks, and the UTF-8, keyboard and item-text routines are
// built on them, so they fail over in the same way. Apart from the four settings defined here, no
// state is kept.
bool PlatformIsNT = true;
bool PlatformIsNT6 = true;
int TextMeasurementFactor = 100;
int TextMeasurementResolution = 9600;

namespace {

bool IsUnicode(uint8_t options) { return (options & zvioUnicodeTextBit) != 0; }

// Clipped byte range of a character range, in the platform's Copy semantics (a start before the first
// character starts at the first one without shortening the count).
void ClipRange(size_t length, int64_t from, int64_t count, size_t& start, size_t& n) {
  // With a length of 5, from -2 and count 3 give start 0 and n 3: the start moves to the first
  // character and the count stays whole.
  if (from < 1) from = 1;
  if (count < 0) count = 0;
  // This also catches empty text, where even from 1 lies past the end, so length - start below
  // cannot wrap around.
  if (static_cast<uint64_t>(from) > length) {
    start = length;
    n = 0;
    return;
  }
  start = static_cast<size_t>(from - 1);
  n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(length - start)));
}

// A page that cannot even be resolved raises; here that counts as unusable, so the conversions can
// move on to their next fallback.
bool Usable(int codePage) {
  try {
    return IsCodePageSupported(ResolveCodePage(codePage));
  } catch (const Exception&) {
    return false;
  }
}

} // namespace

// --- raw item text ----------------------------------------------------------------------------------

int ItemTextLength(std::string_view raw, uint8_t options) {
  return static_cast<int>(IsUnicode(options) ? raw.size() / 2 : raw.size());
}

// An odd last byte of UTF-16 text is left out, because the length is rounded down to whole
// characters. From 2 with count 3 in UTF-16 copies the six bytes starting at byte 2.
TZVRawByteString ItemTextCopy(std::string_view raw, int from, int count, uint8_t options) {
  const size_t unit = IsUnicode(options) ? 2 : 1;
  size_t start, n;
  ClipRange(raw.size() / unit, from, count, start, n);
  return TZVRawByteString(raw.substr(start * unit, n * unit));
}

void ItemTextDelete(TZVRawByteString& raw, int from, int count, uint8_t options) {
  const size_t unit = IsUnicode(options) ? 2 : 1;
  const size_t length = raw.size() / unit;
  // Unlike ItemTextCopy, a start before the first character deletes nothing instead of being moved
  // to 1.
  if (from < 1 || static_cast<size_t>(from) > length || count <= 0) return;
  const size_t start = static_cast<size_t>(from - 1);
  const size_t n = std::min(static_cast<size_t>(count), length - start);
  raw.erase(start * unit, n * unit);
}

// The piece goes in byte for byte, so it must already be in the storage kind that options
// describes. A position below 1 inserts at the front, one past the end appends.
void ItemTextInsert(std::string_view piece, TZVRawByteString& raw, int position, uint8_t options) {
  const size_t unit = IsUnicode(options) ? 2 : 1;
  const size_t length = raw.size() / unit;
  size_t index = position < 1 ? 0 : static_cast<size_t>(position - 1);
  if (index > length) index = length;
  raw.insert(std::min(index * unit, raw.size()), piece);
}

// Only the plain space 0x20 counts. In UTF-16 the high byte must be zero too: U+0120 is stored as
// 20 01 and is not blank.
bool ItemTextCharIsBlank(std::string_view raw, int position, uint8_t options) {
  if (position < 1) return false;
  if (IsUnicode(options)) {
    const size_t i = 2 * static_cast<size_t>(position - 1);
    return i + 1 < raw.size() && raw[i] == 0x20 && raw[i + 1] == 0;
  }
  const size_t i = static_cast<size_t>(position - 1);
  return i < raw.size() && raw[i] == 0x20;
}

const char16_t* FindCodeUnit(const char16_t* units, char16_t value, int count) {
  if (!units) return nullptr;
  for (int i = 0; i < count; ++i)
    if (units[i] == value) return units + i;
  return nullptr;
}

// --- conversions ------------------------------------------------------------------------------------

void RaiseUnicodeOperationError() { throw EZevoVeveError(errZVUnicodeOperation); }

void CheckEvenLength(std::string_view raw) {
  if (raw.size() % 2 != 0) RaiseUnicodeOperationError();
}

// Raises for an odd byte count before anything is copied, so the loops below can read bytes in
// pairs.
UnicodeString RawToUnicodeString(std::string_view raw) {
  CheckEvenLength(raw);
  UnicodeString s(raw.size() / 2, u'\0');
  if constexpr (std::endian::native == std::endian::little) {
    // The stored order is the machine's: the units are the bytes as they lie.
    if (!s.empty()) std::memcpy(s.data(), raw.data(), s.size() * 2);
  } else {
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  }
  return s;
}

TZVRawByteString UnicodeToRawString(std::u16string_view text) {
  TZVRawByteString r;
  // The capacity is set before the resize so that long text gets its spare room in the one
  // allocation: 50000 units take 100000 bytes and reserve 12500 more.
  r.reserve(text.size() * 2 + RawRoomToGrow(text.size() * 2));
  r.resize(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    r[2 * i] = static_cast<char>(text[i] & 0xFF);
    r[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return r;
}

// Tries the given page, then the system ANSI page, then question marks. The last step writes one
// mark per input byte, so a two-byte character becomes two marks.
TZVRawByteString AnsiToRawUnicode(int codePage, std::string_view text) {
  if (text.empty()) return {};
  if (!Usable(codePage)) codePage = CP_ACP;
  if (Usable(codePage)) {
    try {
      return UnicodeToRawString(CodePageToUnicode(text, codePage));
    } catch (const EConvertError&) {
    }
  }
  TZVRawByteString r;
  r.reserve(text.size() * 2);
  // The explicit length keeps the zero high byte; taken as a plain C string the literal would end
  // after the question mark.
  for (size_t i = 0; i < text.size(); ++i) r += std::string_view("?\0", 2);
  return r;
}

// Falls back like AnsiToRawUnicode, but an odd byte count raises before any page is tried. The
// final fallback gives one mark per code unit, so a surrogate pair becomes two.
AnsiString RawUnicodeToAnsi(int codePage, std::string_view raw) {
  if (raw.empty()) return {};
  const UnicodeString text = RawToUnicodeString(raw);
  if (!Usable(codePage)) codePage = CP_ACP;
  if (Usable(codePage)) {
    try {
      return UnicodeToCodePage(text, codePage);
    } catch (const EConvertError&) {
    }
  }
  return AnsiString(text.size(), '?');
}

std::string AnsiToUTF8(int codePage, std::string_view text) {
  if (text.empty()) return {};
  return Utf16ToUtf8(RawToUnicodeString(AnsiToRawUnicode(codePage, text)));
}

// Symbol characters move to the private range U+F000 to U+F0FF instead of passing through a code
// page: byte 0x41 becomes U+F041, stored as 41 F0.
TZVRawByteString SymbolAnsiToRawUnicode(std::string_view text) {
  TZVRawByteString r(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    r[2 * i] = text[i];
    r[2 * i + 1] = static_cast<char>(0xF0);
  }
  return r;
}

// The 8-bit branch goes through the raw form so that it shares the fallbacks of RawUnicodeToAnsi.
TZVRawByteString UnicodeToItemText(std::u16string_view text, bool unicode, int codePage) {
  TZVRawByteString raw = UnicodeToRawString(text);
  return unicode ? raw : RawUnicodeToAnsi(codePage, raw);
}

// There is no keyboard layout with a language of its own here: typed 8-bit text is in the system page.
int KeyboardCodePage() { return GetACP(); }

TZVRawByteString KeyboardAnsiToRawUnicode(std::string_view text) {
  return AnsiToRawUnicode(KeyboardCodePage(), text);
}

void SwapUnicodeBytes(char16_t* units, int count) {
  if (!units) return;
  for (int i = 0; i < count; ++i) units[i] = static_cast<char16_t>((units[i] << 8) | (units[i] >> 8));
}

void SkipUnicodeBOM(char16_t*& units, int& count) {
  if (!units || count <= 0) return;
  if (units[0] == 0xFEFF) {
    ++units;
    --count;
  } else if (units[0] == 0xFFFE) {
    // The pointer moves past the mark before the swap, so the mark itself stays as it was and only
    // the reduced count of units is turned round.
    ++units;
    --count;
    SwapUnicodeBytes(units, count);
  }
}

// Always false: callers keep such text in UTF-16 rather than risk a lossy conversion.
bool CanConvertToCodePage(int, std::string_view) { return false; }

// --- character sets ---------------------------------------------------------------------------------

int ZVCharsetToCodePage(uint8_t charset) {
  // The answers 0, 1 and 2 are the platform's placeholders for the system's ANSI, OEM and
  // Macintosh pages, not page numbers of their own.
  switch (charset) {
  case 0:
  case 254: return 1252;
  case 1: return 0;
  case 2: return AnsiCodePageIsMultiByte() ? 1252 : 0;
  case 77: return 2;
  case 128: return 932;
  case 129: return 949;
  case 130: return 1361;
  case 134: return 936;
  case 136: return 950;
  case 161: return 1253;
  case 162: return 1254;
  case 163: return 1258;
  case 177: return 1255;
  case 178: return 1256;
  case 186: return 1257;
  case 204: return 1251;
  case 222: return 874;
  case 238: return 1250;
  case 255: return 1;
  default: return 0;
  }
}

// Charsets 0, 1, 178, 186 and 238 answer 0, while one that is not listed, such as 2 or 77, answers
// 1024; a caller must expect both values.
int CharsetToLanguage(uint8_t charset) {
  switch (charset) {
  case 0:
  case 1:
  case 178:
  case 186:
  case 238: return 0;
  case 128: return 1041;
  case 129: return 1042;
  case 130: return 2066;
  case 134: return 2052;
  case 136: return 1028;
  case 161: return 1032;
  case 162: return 1055;
  case 163: return 1066;
  case 177: return 1037;
  case 204: return 1049;
  case 222: return 1054;
  default: return 1024;
  }
}

// A system page that cannot be looked up counts as single-byte, so charset 2 then maps to 0.
bool AnsiCodePageIsMultiByte() {
  try {
    return IsDBCSCodePage(GetACP());
  } catch (const Exception&) {
    return false;
  }
}

// The code page is ignored for UTF-8. The other branch may lose characters, which come out as
// question marks.
AnsiString EncodeTextUtf8OrCodePage(const UnicodeString& text, bool utf8, int codePage) {
  if (utf8) return Utf16ToUtf8(text);
  return RawUnicodeToAnsi(codePage, UnicodeToRawString(text));
}

} // namespace qzr
