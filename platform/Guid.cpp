// Random GUIDs and their text form.
#include "platform/Guid.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <atomic>
#include <cerrno>
#include <sys/random.h>

namespace qzr {

namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

// Writes the lowest `digits` hex digits of the value, highest first, so leading zeros stay: 0x1F
// with 4 digits gives "001F".
void AppendHex(UnicodeString& out, uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHex[(value >> (i * 4)) & 15];
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

} // namespace

TGUID CreateGUID() {
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what it already has.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError();
    }
    got += static_cast<size_t>(n);
  }
  TGUID g;
  // Bytes go in highest first, so the text shows them in the order they were drawn.
  g.D1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  g.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  // The mask clears the top hex digit before the 4 goes in: 0xABCD becomes 0x4BCD.
  g.D3 = static_cast<uint16_t>((bytes[6] << 8 | bytes[7]) & 0x0FFF) | 0x4000; // version 4
  for (int i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
  // The six low bits stay random: 0xFF becomes 0xBF, and the fourth group of the text starts with
  // 8, 9, A or B.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80); // variant 10xx
  return g;
}

UnicodeString GUIDToString(const TGUID& g) {
  UnicodeString s = u"{";
  AppendHex(s, g.D1, 8);
  s += u'-';
  AppendHex(s, g.D2, 4);
  s += u'-';
  AppendHex(s, g.D3, 4);
  s += u'-';
  AppendHex(s, g.D4[0], 2);
  AppendHex(s, g.D4[1], 2);
  s += u'-';
  for (int i = 2; i < 8; ++i) AppendHex(s, g.D4[i], 2);
  s += u'}';
  return s;
}

bool TryStringToGUID(std::u16string_view text, TGUID& guid) {
  // 32 digits, 4 hyphens and 2 braces make 38. The length is tested first because the fixed
  // indexes here and in `field` rely on it.
  if (text.size() != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' ||
      text[19] != u'-' || text[24] != u'-')
    return false;
  auto field = [&](size_t start, int digits, uint64_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
      const int v = HexValue(text[start + i]);
      if (v < 0) return false;
      value = value << 4 | static_cast<uint64_t>(v);
    }
    return true;
  };
  TGUID g;
  uint64_t v;
  if (!field(1, 8, v)) return false;
  g.D1 = static_cast<uint32_t>(v);
  if (!field(10, 4, v)) return false;
  g.D2 = static_cast<uint16_t>(v);
  if (!field(15, 4, v)) return false;
  g.D3 = static_cast<uint16_t>(v);
  for (int i = 0; i < 2; ++i) {
    if (!field(20 + 2 * i, 2, v)) return false;
    g.D4[i] = static_cast<uint8_t>(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!field(25 + 2 * i, 2, v)) return false;
    g.D4[2 + i] = static_cast<uint8_t>(v);
  }
  // Assigned only once every field has parsed, so a failed call leaves the caller's value as it
  // was.
  guid = g;
  return true;
}

TGUID StringToGUID(std::u16string_view text) {
  TGUID g;
  if (!TryStringToGUID(text, g)) throw EConvertError(Format(u"'%s' is not a valid GUID value", {UnicodeString(text)}));
  return g;
}

UnicodeString NewGUIDString() { return GUIDToString(CreateGUID()); }

// The last six bytes of `base` are read as one 48-bit number, highest byte first, and the call
// count is added: an ending of 00FF is followed by 0100. A carry beyond 48 bits is dropped, so the
// version and variant bits never change. The atomic count gives concurrent calls different
// numbers; relaxed order is enough because no other data depends on it.
TGUID CreateProcessUniqueGUID() {
  static const TGUID base = CreateGUID();
  static std::atomic<uint64_t> count{0};
  uint64_t tail = 0;
  for (int i = 2; i < 8; ++i) tail = tail << 8 | base.D4[i];
  tail += count.fetch_add(1, std::memory_order_relaxed);
  TGUID g = base;
  for (int i = 7; i >= 2; --i, tail >>= 8) g.D4[i] = static_cast<uint8_t>(tail);
  return g;
}

} // namespace qzr
