// Containers of the document model: list index errors, the integer and colour lists, the growing memory
// stream, the similarity scores and the number <-> 8-bit text conversions.
#include "document/base/ZVClasses.h"

#include "platform/CheckedInt.h"
#include "platform/Format.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace qzr {

namespace {

// The default system colours (0x00BBGGRR) by system colour index.
constexpr int32_t kSystemColors[] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000,
    0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000,
    0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933,
    0xF0F0F0,
};

// Shared by AnsiFloatToStr and AnsiStrToFloat: text with a fraction parses back only while the
// separator it was written with is still set.
char GDecimalSeparator = '.';

// Saturates instead of wrapping: 3000000000 becomes 2147483647. Both similarity scores rely on
// this to keep their ranking order.
int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

// A negative value marks a system colour, whose low byte indexes kSystemColors: 0xFF000005 gives
// entry 5, 0xFFFFFF. An index past the table yields 0, which is black. Other values pass through
// unchanged.
int32_t ColorToRGB(TColor color) {
  if (color < 0) {
    const uint32_t index = static_cast<uint32_t>(color) & 0xFF;
    return index < std::size(kSystemColors) ? kSystemColors[index] : 0;
  }
  return color;
}

void RaiseListIndexError(int64_t index) { throw EListError(Format(SListIndexError, {index})); }

// --- TZVIntegerList ---------------------------------------------------------------------------------

TZVIntegerList TZVIntegerList::CreateFilled(int count, int32_t value) {
  TZVIntegerList list;
  list.InitFilled(value, count);
  return list;
}

// Only reserves room: it neither changes the count nor drops items, and a smaller, zero or
// negative n has no effect.
void TZVIntegerList::SetCapacity(int n) {
  if (n > 0) FItems.reserve(static_cast<size_t>(n));
}

int TZVIntegerList::Add(int32_t value) {
  FItems.push_back(value);
  return Count() - 1;
}

// An index equal to Count() is valid here and appends, unlike in Get, Put and Delete, which need
// an existing item.
void TZVIntegerList::Insert(int index, int32_t value) {
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  FItems.insert(FItems.begin() + index, value);
}

int32_t TZVIntegerList::Get(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)];
}

void TZVIntegerList::Put(int index, int32_t value) {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  FItems[static_cast<size_t>(index)] = value;
}

void TZVIntegerList::Delete(int index) {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  FItems.erase(FItems.begin() + index);
}

int TZVIntegerList::IndexOf(int32_t value) const {
  auto it = std::find(FItems.begin(), FItems.end(), value);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

// Returns the position of the first equal item, or of the newly added one. Each call scans the
// list from the start, so its cost grows with the count.
int TZVIntegerList::AddUnique(int32_t value) {
  const int i = IndexOf(value);
  return i >= 0 ? i : Add(value);
}

void TZVIntegerList::AssignList(const TZVIntegerList& source) {
  if (&source == this) return;
  FItems = source.FItems;
}

// Replaces the content and the count, where FillWith overwrites the items and keeps the count. A
// zero or negative count leaves the list empty.
void TZVIntegerList::InitFilled(int32_t value, int count) {
  FItems.clear();
  if (count > 0) FItems.assign(static_cast<size_t>(count), value);
}

void TZVIntegerList::FillWith(int32_t value) { std::fill(FItems.begin(), FItems.end(), value); }

void TZVIntegerList::SortAscending() { std::sort(FItems.begin(), FItems.end()); }

// An empty list answers true.
bool TZVIntegerList::AllEqualTo(int32_t value) const {
  return std::all_of(FItems.begin(), FItems.end(), [value](int32_t v) { return v == value; });
}

void TZVColorList::AddUniqueColor(TColor color) {
  if (color != clNone) AddUnique(color);
}

// --- TZVMemoryStream --------------------------------------------------------------------------------

TZVMemoryStream::~TZVMemoryStream() { std::free(FMemory); }

// newCapacity carries the request in and the capacity really chosen out. Only the block is handled
// here; SetCapacity must store the returned pointer and the capacity, because the old FMemory may
// be gone after the call.
uint8_t* TZVMemoryStream::Realloc(int32_t& newCapacity) {
  const int64_t needed = newCapacity;
  auto roundUp = [](int64_t v) { return (v + (GrowthStep - 1)) & ~static_cast<int64_t>(GrowthStep - 1); };
  int64_t cap = needed;
  // A capacity equal to the size stays exact, so SetSize(Size) trims the block to the content. A block
  // that must grow at least doubles, so appending costs amortised constant time whatever the final size.
  if (cap > 0 && cap != FSize) {
    // The mask in roundUp needs GrowthStep to be a power of two. Were it 4096, a capacity of 8192
    // and a need of 9000 would give max(9000, 16384) = 16384, and a reduction to 5000 would give
    // 8192.
    cap = roundUp(needed > FCapacity ? std::max<int64_t>(needed, int64_t{FCapacity} * 2) : needed);
    // Doubling may pass the 32-bit limit although the request itself fits: from 1.5 GB, a need of
    // 1.6 GB would double to 3 GB. The rounded need is used then.
    if (cap > std::numeric_limits<int32_t>::max()) cap = roundUp(needed);
  }
  // Catches a negative request, and one so near the limit that rounding it up passes the limit.
  if (cap < 0 || cap > std::numeric_limits<int32_t>::max())
    throw EStreamError(u"Out of memory while expanding memory stream");
  newCapacity = static_cast<int32_t>(cap);
  if (newCapacity == FCapacity) return FMemory;
  if (newCapacity == 0) {
    std::free(FMemory);
    return nullptr;
  }
  void* block = std::realloc(FMemory, static_cast<size_t>(newCapacity));
  // A failed realloc leaves the old block valid, and FMemory, FSize and FCapacity are untouched so
  // far, so the stream keeps its content when this throws.
  if (!block) throw EStreamError(u"Out of memory while expanding memory stream");
  // The new part of the block stays uncleared: the size only grows through Write and SetSize, which
  // clear the bytes between the old end and the new.
  return static_cast<uint8_t*>(block);
}

// FCapacity takes the value Realloc wrote back, not the one requested. FSize stays as it was even
// if the block is now smaller, so SetSize and Clear set it right afterwards.
void TZVMemoryStream::SetCapacity(int32_t newCapacity) {
  uint8_t* memory = Realloc(newCapacity);
  SetPointer(memory, FSize);
  FCapacity = newCapacity;
}

// Does not free the block it replaces; Realloc has already moved or freed it.
void TZVMemoryStream::SetPointer(uint8_t* memory, int32_t size) {
  FMemory = memory;
  FSize = size;
}

// Reads what is there and returns that number: with size 10 and position 7, a request for 5 bytes
// returns 3. At or past the end, or at a negative position, it returns 0 and does not move.
int64_t TZVMemoryStream::Read(void* buffer, int64_t count) {
  if (FPosition < 0 || count < 0 || FPosition >= FSize) return 0;
  const int64_t n = std::min<int64_t>(count, FSize - FPosition);
  if (n > 0) std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += static_cast<int32_t>(n);
  return n;
}

int64_t TZVMemoryStream::Write(const void* buffer, int64_t count) {
  if (FPosition < 0 || count < 0) return 0;
  // The end is computed in 64 bits so that a write past the 32-bit limit is noticed and refused
  // whole, with result 0 and nothing changed.
  const int64_t end = static_cast<int64_t>(FPosition) + count;
  if (end <= 0 || end > std::numeric_limits<int32_t>::max()) return 0;
  const int32_t end32 = static_cast<int32_t>(end);
  if (end32 > FSize) {
    // end32 is above FSize here, so Realloc takes its doubling path and not the exact one. The
    // block must grow before the gap is cleared, as the gap may lie in the new part.
    if (end32 > FCapacity) SetCapacity(end32);
    // A gap left by a seek past the end reads as zero.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end32;
  }
  std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end32;
  return count;
}

// The position is not held within the content. Past the end, Read gives 0 and Write fills the gap;
// below zero, both return 0. An offset from soEnd is added, so -4 on a size of 10 gives position
// 6.
int64_t TZVMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
  case soBeginning: FPosition = CheckedCast<int32_t>(offset); break;
  case soCurrent: FPosition = CheckedCast<int32_t>(CheckedAdd<int64_t>(FPosition, offset)); break;
  case soEnd: FPosition = CheckedCast<int32_t>(CheckedAdd<int64_t>(FSize, offset)); break;
  default: break;
  }
  return FPosition;
}

void TZVMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0 || newSize > std::numeric_limits<int32_t>::max()) throw EStreamError(u"Invalid stream size");
  const int32_t size = static_cast<int32_t>(newSize);
  const int32_t oldSize = FSize;
  // FSize must still hold the old size during this call, because Realloc compares the request with
  // it to choose between an exact and a rounded block.
  SetCapacity(size);
  // The added bytes may be fresh from realloc or left over from longer content that was cut
  // earlier, so they are cleared in both cases.
  if (size > oldSize) std::memset(FMemory + oldSize, 0, static_cast<size_t>(size - oldSize));
  FSize = size;
  if (FPosition > FSize) FPosition = FSize;
}

void TZVMemoryStream::Clear() {
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

// Writes the whole content whatever FPosition is, and leaves FPosition alone.
void TZVMemoryStream::SaveToStream(TStream& target) {
  if (FSize != 0) target.WriteBuffer(FMemory, FSize);
}

void TZVMemoryStream::LoadFromStream(TStream& source) {
  // The source is rewound, so its whole content is copied and not just the rest from its current
  // position.
  source.SetPosition(0);
  const int64_t size = source.GetSize();
  SetSize(size);
  if (size) source.ReadBuffer(FMemory, size);
  FPosition = 0;
}

void TZVMemoryStream::LoadFromBytes(const void* data, int64_t count) {
  // SetSize rejects a negative or too large count before anything is copied. It may also move or
  // free the block, so data must not point into this stream's own memory.
  SetSize(count);
  if (count) std::memcpy(FMemory, data, static_cast<size_t>(count));
  FPosition = 0;
}

std::vector<uint8_t> TZVMemoryStream::ToBytes() const {
  return FSize ? std::vector<uint8_t>(FMemory, FMemory + FSize) : std::vector<uint8_t>();
}

std::string TZVMemoryStream::ToRawString() const {
  return FSize ? std::string(reinterpret_cast<const char*>(FMemory), static_cast<size_t>(FSize)) : std::string();
}

// --- Similarity -------------------------------------------------------------------------------------

int32_t IntSimilarity(int32_t a, int32_t b, int32_t weight) {
  if (a == 0) {
    // Computed wide and clamped: extreme inputs must rank low, not wrap round to a high score.
    const int64_t r = (1 - std::llabs(static_cast<int64_t>(b))) * static_cast<int64_t>(weight);
    return ClampToInt32(r);
  }
  const long double diff = std::fabs(static_cast<long double>(a) - static_cast<long double>(b));
  // The difference is relative to a, so the order of arguments matters: with weight 100, (10, 8)
  // scores 80 but (8, 10) scores 75. A difference larger than a itself makes the score negative.
  const long double v = (1.0L - diff / std::fabs(static_cast<long double>(a))) * static_cast<long double>(weight);
  // nearbyintl follows the thread's rounding mode, so the mode is fixed for this one call and then
  // given back to the caller.
  const int oldMode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const long double r = std::nearbyintl(v); // halves to even
  std::fesetround(oldMode);
  // The limits are tested before the cast, because converting an out-of-range floating value to an
  // integer is undefined.
  if (r >= static_cast<long double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<long double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

int32_t ColorSimilarity(TColor color1, TColor color2, int32_t weight, int32_t bonus) {
  if (color1 == clNone || color2 == clNone) {
    // Two absent colours get the bonus plus the weight for each of the three channels, above what
    // two real colours can reach with a positive weight. One absent colour scores 0.
    if (color1 == clNone && color2 == clNone) return ClampToInt32(static_cast<int64_t>(bonus) + 3LL * weight);
    return 0;
  }
  const int32_t rgb1 = ColorToRGB(color1);
  const int32_t rgb2 = ColorToRGB(color2);
  int64_t result = 0;
  int bright1 = 0;
  int bright2 = 0;
  // Goes through red, green and blue, lowest byte first. Each channel's penalty is divided, and so
  // truncated, separately: a difference of 51 with weight 100 costs 5100 / 255 = 20.
  for (int shift = 0; shift <= 16; shift += 8) {
    const int c1 = (rgb1 >> shift) & 0xFF;
    const int c2 = (rgb2 >> shift) & 0xFF;
    if (c1 > 64) ++bright1;
    if (c2 > 64) ++bright2;
    result -= static_cast<int64_t>(std::abs(c1 - c2)) * weight / 255;
  }
  // The bonus goes to pairs that both have a channel above 64, or both have none; how many
  // channels does not matter. Black against 0x404040 counts as both dark and, with weight 100,
  // scores bonus - 75.
  if ((bright1 == 0) == (bright2 == 0)) result += bonus;
  return ClampToInt32(result);
}

// --- Numbers and 8-bit text -------------------------------------------------------------------------

char DecimalSeparator() { return GDecimalSeparator; }
void SetDecimalSeparator(char separator) { GDecimalSeparator = separator; }

AnsiString AnsiFloatToStr(double value) {
  AnsiString s = Utf16ToUtf8(FloatToStr(value));
  // With ',' set, 1.5 becomes "1,5". Replacing bytes in UTF-8 is sound because '.' never occurs
  // inside a multi-byte character.
  if (GDecimalSeparator != '.') std::replace(s.begin(), s.end(), '.', GDecimalSeparator);
  return s;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses [sign] digits [sep digits] [e [sign] digits] with blanks allowed around the number.
bool ParseFloat(std::string_view s, char sep, double& out) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  size_t j = s.size();
  while (j > i && IsBlank(s[j - 1])) --j;
  s = s.substr(i, j - i);
  // Copying only the accepted syntax keeps out forms that strtod itself would take, such as "inf"
  // or "0x10". With ',' as separator, "12,5e3" becomes "12.5e3", which is 12500.
  std::string c; // the number in C form for strtod
  size_t p = 0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) c += s[p++];
  size_t digits = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') c += s[p++], ++digits;
  if (p < s.size() && s[p] == sep) {
    c += '.';
    ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') c += s[p++], ++digits;
  }
  // Digits on both sides of the separator are counted together, so "5." and ".5" pass while "."
  // and "+" fail.
  if (digits == 0) return false;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    c += 'e';
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) c += s[p++];
    size_t expDigits = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') c += s[p++], ++expDigits;
    if (expDigits == 0) return false;
  }
  if (p != s.size()) return false;
  char* end = nullptr;
  out = std::strtod(c.c_str(), &end);
  // A number too large for a double, such as 1e999, becomes infinite in strtod and is rejected
  // here.
  return end && *end == 0 && std::isfinite(out);
}

// The platform's integer syntax: blanks, sign, then decimal digits or "$"/"0x" and hex digits.
bool ParseInt(std::string_view s, int32_t& out) {
  // Only leading spaces are skipped. A trailing blank reaches the digit loop and fails, so "5 " is
  // no integer although ParseFloat accepts it.
  size_t p = 0;
  while (p < s.size() && s[p] == ' ') ++p;
  bool negative = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
  int base = 10;
  if (p < s.size() && s[p] == '$') {
    base = 16;
    ++p;
  } else if (p + 1 < s.size() && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
    base = 16;
    p += 2;
  }
  // A sign or a hex prefix without digits, and empty text, end here.
  if (p >= s.size()) return false;
  uint64_t v = 0;
  for (; p < s.size(); ++p) {
    const char ch = s[p];
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (base == 16 && ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (base == 16 && ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    else
      return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Testing after every digit keeps v within 32 bits, so the next multiplication cannot overflow
    // 64 bits however long the text is.
    if (v > 0xFFFFFFFFULL) return false;
  }
  if (base == 16) {
    // Hex literals name the 32-bit pattern, so $FFFFFFFF is -1.
    const int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(v));
    // Negation is done unsigned, so that it wraps instead of overflowing: -$FFFFFFFF gives 1 and
    // -$80000000 stays the lowest value.
    out = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(bits)) : bits;
    return true;
  }
  // The negative range is one larger: -2147483648 is accepted, 2147483648 is not.
  if (negative ? v > 0x80000000ULL : v > 0x7FFFFFFFULL) return false;
  out = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

// Maps each byte to the code unit of the same value, so error messages can quote text that is not
// valid UTF-8.
UnicodeString Latin1ToUtf16(std::string_view s) {
  UnicodeString r;
  r.reserve(s.size());
  for (unsigned char c : s) r += static_cast<char16_t>(c);
  return r;
}

} // namespace

double AnsiStrToFloat(const AnsiString& text) {
  double v;
  if (!ParseFloat(text, GDecimalSeparator, v))
    throw EConvertError(Format(u"'%s' is not a valid floating point value", {Latin1ToUtf16(text)}));
  return v;
}

AnsiString AnsiIntToHex(int64_t value, int digits) {
  uint64_t bits = static_cast<uint64_t>(value);
  // A negative value that fits 32 bits is shown in 32 bits: -1 gives FFFFFFFF, whereas -2147483649
  // gives FFFFFFFF7FFFFFFF.
  if (value >= std::numeric_limits<int32_t>::min() && value < 0) bits &= 0xFFFFFFFFULL;
  static const char kHex[] = "0123456789ABCDEF";
  AnsiString s;
  // The body runs at least once, so zero gives "0".
  do {
    s.insert(s.begin(), kHex[bits & 0xF]);
    bits >>= 4;
  } while (bits);
  if (digits > 32) digits = 32;
  // digits is a minimum and never shortens: 255 gives "00FF" for 4 and "FF" for 1. The comparison
  // is signed, so a negative digits adds nothing.
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}

AnsiString AnsiIntToStr(int64_t value) { return std::to_string(value); }

int32_t AnsiStrToInt(const AnsiString& text) {
  int32_t v;
  if (!ParseInt(text, v)) throw EConvertError(Format(u"'%s' is not a valid integer value", {Latin1ToUtf16(text)}));
  return v;
}

int32_t AnsiStrToIntDef(const AnsiString& text, int32_t defaultValue) {
  int32_t v;
  // The default answers for everything ParseInt rejects, including numbers out of range, where
  // AnsiStrToInt throws.
  return ParseInt(text, v) ? v : defaultValue;
}

// Returns a 1-based position, with 0 for not found or an empty search text. Text after the first
// zero byte is not searched.
int AnsiSubPos(std::string_view subText, std::string_view text) {
  const size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  if (subText.empty()) return 0;
  // The text has already been cut at its first zero, so searching for a single zero byte gives 0.
  if (subText.size() == 1) {
    const size_t p = text.find(subText[0]);
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
  }
  // A search text with a zero inside ends at that zero, as a zero-terminated search would.
  const size_t subZero = subText.find('\0');
  // "ab\0cd" searches for "ab", and a search text that begins with a zero becomes empty and gives
  // 0.
  if (subZero != std::string_view::npos) subText = subText.substr(0, subZero);
  if (subText.empty()) return 0;
  const size_t p = text.find(subText);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

} // namespace qzr
