// ZVF line primitives: line output, hexadecimal and ZVF string encodings, sized blocks, pictures as
// record bodies, header tokens and header fields.
#include "document/base/ZVFMisc.h"

#include "document/graphics/Graphics.h"
#include "document/base/ZVStyleSheet.h"
#include "platform/ByteIO.h"
#include "platform/CheckedInt.h"
#include "platform/CodePages.h"

#include <algorithm>
#include <array>
#include <limits>

namespace qzr {

namespace {

// Turns bytes, text, numbers, pictures and style references into the pieces a ZVF record is made
// of, and parses them back. Writers call the line, hex, sized-block and field functions; readers
// load blocks and then hand one string_view from call to call, each successful header reader
// cutting its token and usually one following blank off the front. Quoting and line-break encoding
// keep a field on a single line, so both directions must follow the same escapes. Failed parses
// are reported as false rather than by an exception. The only shared state is constant lookup
// tables.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two upper-case hexadecimal digits per byte from out on; answers the end of what it wrote.
char* PutHex(std::span<const uint8_t> bytes, char* out) {
  for (uint8_t b : bytes) {
    *out++ = kHexDigits[b >> 4];
    *out++ = kHexDigits[b & 15];
  }
  return out;
}

// Every note's text is hexadecimal; a search over a whole file decodes all of it, so a digit's value is
// one look-up.
constexpr std::array<int8_t, 256> kHexValues = [] {
  std::array<int8_t, 256> values{};
  // Zero is a valid digit value, so every slot must start at -1; otherwise non-digit characters
  // would decode as 0.
  values.fill(-1);
  for (int d = 0; d < 10; ++d) values[size_t('0' + d)] = int8_t(d);
  for (int d = 0; d < 6; ++d) values[size_t('A' + d)] = values[size_t('a' + d)] = int8_t(10 + d);
  return values;
}();

// The cast matters where char is signed: a byte of 0x80 or more would otherwise index before the
// table.
int HexValue(char c) { return kHexValues[static_cast<uint8_t>(c)]; }

// The byte of every pair of digits, -1 for a pair that is not two digits: a note's text decodes with one
// look-up a byte.
const std::array<int16_t, 65536> kHexPairValues = [] {
  std::array<int16_t, 65536> values{};
  for (size_t pair = 0; pair < values.size(); ++pair) {
    // The first character of a pair is the high byte of the index, matching the shift in
    // DecodeHex. The pair "41" has index 0x3431 and holds 4 * 16 + 1 = 65.
    const int hi = kHexValues[pair >> 8], lo = kHexValues[pair & 255];
    values[pair] = int16_t(hi < 0 || lo < 0 ? -1 : hi * 16 + lo);
  }
  return values;
}();

// Decodes pairs of digits into out until the text ends or a character is not a digit.
template <class Out>
bool DecodeHex(std::string_view hex, Out& out) {
  out.clear();
  if (hex.size() % 2 != 0) return false;
  out.resize(hex.size() / 2);
  auto* target = out.data();
  const auto* digits = reinterpret_cast<const uint8_t*>(hex.data());
  for (size_t n = 0; n < out.size(); ++n) {
    const int value = kHexPairValues[size_t(digits[2 * n]) << 8 | digits[2 * n + 1]];
    if (value < 0) {
      // Keeps the bytes decoded before the bad pair: "41G0" leaves the single byte 0x41 and
      // answers false. An odd length, by contrast, leaves out empty.
      out.resize(n);
      return false;
    }
    target[n] = static_cast<typename Out::value_type>(value);
  }
  return true;
}

std::string_view AsChars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void SkipOneBlank(std::string_view& p) {
  if (!p.empty() && p.front() == ' ') p.remove_prefix(1);
}

} // namespace

// --- line writing -------------------------------------------------------------------------------------

void WriteLineToStream(TStream& stream, std::string_view text) {
  WriteStringToStream(stream, text);
  stream.WriteBuffer("\r\n", 2);
}

// An empty view may carry a null data pointer, so nothing is passed to the stream for it.
void WriteStringToStream(TStream& stream, std::string_view text) {
  if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void ZVFPutTextLine(TStream& stream, std::string_view raw, bool unicode, bool textForm) {
  // A NUL character would end the line for a reader: it goes as '?'. The text is copied only when it holds
  // one, since a long paragraph is megabytes.
  auto nulAt = [&](size_t from) {
    if (!unicode) return raw.find('\0', from);
    // Steps by whole 16-bit units, because a zero byte alone is just half of an ordinary character
    // such as 'A' (41 00). A lone trailing byte is ignored.
    for (size_t i = from; i + 1 < raw.size(); i += 2)
      if (raw[i] == 0 && raw[i + 1] == 0) return i;
    return std::string_view::npos;
  };
  std::string masked;
  std::string_view s = raw;
  if (size_t at = nulAt(0); at != std::string_view::npos) {
    masked.assign(raw);
    // For UTF-16 only the low byte is replaced; the high byte is already zero, so the unit becomes
    // 3F 00, a little-endian '?'. The search resumes after the replaced character.
    for (; at != std::string_view::npos; at = nulAt(at + (unicode ? 2 : 1))) masked[at] = '?';
    s = masked;
  }
  if (unicode && textForm) {
    // In pieces through a small buffer: the hexadecimal of a long paragraph would be a second, doubled copy.
    char hex[8192];
    for (size_t at = 0; at < s.size();) {
      // Half the buffer, 4096 input bytes, gives exactly 8192 digits, so PutHex cannot run past
      // hex.
      const size_t n = std::min(s.size() - at, sizeof hex / 2);
      PutHex(AsBytes(s.substr(at, n)), hex);
      stream.WriteBuffer(hex, static_cast<int64_t>(2 * n));
      at += n;
    }
    stream.WriteBuffer("\r\n", 2);
  } else if (unicode) {
    WriteStringToStream(stream, s);
    // Raw UTF-16 ends with the unit U+2029 in little-endian order instead of CR LF, since the
    // bytes 0D and 0A can occur inside ordinary characters. Text that contains this unit itself
    // must take the hexadecimal form; ZVFUnicodeLineNeedsHex detects it.
    stream.WriteBuffer("\x29\x20", 2);
  } else {
    WriteLineToStream(stream, s);
  }
}

// Checks even offsets only. The units U+2900 and U+0020 are stored as 00 29 20 00, where 29 20
// straddles two characters and is no terminator.
bool ZVFUnicodeLineNeedsHex(std::string_view raw) {
  for (size_t i = 0; i + 1 < raw.size(); i += 2)
    if (raw[i] == '\x29' && raw[i + 1] == '\x20') return true;
  return false;
}

void ZVFWriteSizedStream(TMemoryStream& memoryStream, TStream& stream) {
  uint8_t size[4];
  PutI32(size, 0, CheckedCast<int32_t>(memoryStream.GetSize()));
  stream.WriteBuffer(size, 4);
  if (memoryStream.GetSize() > 0) stream.WriteBuffer(memoryStream.Memory(), memoryStream.GetSize());
}

std::unique_ptr<TMemoryStream> ZVFStringToStream(std::string_view s) {
  auto ms = std::make_unique<TMemoryStream>();
  WriteStringToStream(*ms, s);
  // Writing leaves the position at the end, so it is rewound for the caller to read from the first
  // byte.
  ms->SetPosition(0);
  return ms;
}

// --- hexadecimal --------------------------------------------------------------------------------------

AnsiString ZVFBytesToHex(std::span<const uint8_t> bytes) {
  // Sized once and filled through a pointer: a copied 2 MB paragraph goes through here as one line.
  AnsiString hex(CheckedMul<size_t>(bytes.size(), 2), '\0');
  PutHex(bytes, hex.data());
  return hex;
}

AnsiString ZVFBytesToHex(std::string_view bytes) { return ZVFBytesToHex(AsBytes(bytes)); }

AnsiString ZVFStreamToHex(TMemoryStream& memoryStream) {
  return ZVFBytesToHex(std::span<const uint8_t>(memoryStream.Memory(), static_cast<size_t>(memoryStream.GetSize())));
}

bool ZVFHexToBytes(std::string_view hex, AnsiString& bytes) { return DecodeHex(hex, bytes); }

bool ZVFHexToBytes(std::string_view hex, std::vector<uint8_t>& bytes) { return DecodeHex(hex, bytes); }

// An odd length returns before the target stream is touched. With a bad digit the old content is
// still replaced by the bytes decoded so far, and the answer is false. In both decoding cases the
// position ends at 0.
bool ZVFHexToStream(std::string_view hex, TMemoryStream& memoryStream) {
  if (hex.size() % 2 != 0) return false;
  std::vector<uint8_t> bytes;
  const bool ok = DecodeHex(hex, bytes);
  memoryStream.SetSize(0);
  memoryStream.SetPosition(0);
  if (!bytes.empty()) memoryStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  memoryStream.SetPosition(0);
  return ok;
}

// Writes each UTF-16 unit with its most significant digit first, so 'A' becomes "0041", whereas
// ZVFBytesToHex over little-endian text gives "4100". The two forms are not interchangeable.
// Characters outside the basic plane take two groups, one per surrogate.
AnsiString ZVFUnicodeToHex4(std::u16string_view text) {
  AnsiString hex;
  hex.reserve(CheckedMul<size_t>(text.size(), 4));
  for (char16_t c : text)
    for (int shift = 12; shift >= 0; shift -= 4) hex.push_back(kHexDigits[(c >> shift) & 15]);
  return hex;
}

bool ZVFHex4ToUnicode(std::string_view hex, UnicodeString& text) {
  text.clear();
  if (hex.size() % 4 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 4) {
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int d = HexValue(hex[i + k]);
      // text keeps the units converted before the bad digit, so callers must look at the result
      // before using it.
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    text.push_back(static_cast<char16_t>(v));
  }
  return true;
}

// --- sized blocks -------------------------------------------------------------------------------------

bool ZVFReadSizedBlock(TStream& stream, std::vector<uint8_t>& bytes) {
  const int64_t start = stream.GetPosition();
  uint8_t size[4];
  if (stream.Read(size, 4) != 4) {
    stream.SetPosition(start);
    return false;
  }
  const int32_t length = GetI32(size, 0);
  // The length comes from the file, so it is compared with the bytes that remain before anything
  // is allocated. On refusal the position returns to the length field and bytes is unchanged.
  if (length < 0 || length > stream.GetSize() - stream.GetPosition()) {
    stream.SetPosition(start);
    return false;
  }
  bytes.resize(static_cast<size_t>(length));
  if (length > 0) stream.ReadBuffer(bytes.data(), length);
  return true;
}

// Back-patches the length, so the stream must be seekable and write must leave the position at the
// end of its output. The length excludes its own four bytes: a block from 100 to 114 stores 10.
// The final seek lets the next record follow the block.
void ZVFWriteSizedBlock(TStream& stream, const std::function<void(TStream&)>& write) {
  const int64_t start = stream.GetPosition();
  uint8_t size[4] = {0, 0, 0, 0};
  stream.WriteBuffer(size, 4);
  write(stream);
  const int64_t end = stream.GetPosition();
  PutI32(size, 0, CheckedCast<int32_t>(end - start - 4));
  stream.SetPosition(start);
  stream.WriteBuffer(size, 4);
  stream.SetPosition(end);
}

// --- pictures -----------------------------------------------------------------------------------------

AnsiString ZVFPictureToHex(const TGraphic& picture) {
  const std::vector<uint8_t> bytes = picture.SaveToBytes();
  return ZVFBytesToHex(std::span<const uint8_t>(bytes));
}

AnsiString ZVFPictureToBytes(const TGraphic& picture) {
  const std::vector<uint8_t> bytes = picture.SaveToBytes();
  return AnsiString(AsChars(bytes));
}

bool ZVFLoadPictureHex(std::string_view hex, TGraphic& picture) {
  std::vector<uint8_t> bytes;
  // Decoding finishes before the picture is touched, so malformed hexadecimal leaves the old
  // picture in place.
  if (!DecodeHex(hex, bytes)) return false;
  picture.LoadFromBytes(bytes);
  return true;
}

void ZVFLoadPictureBytes(std::string_view bytes, TGraphic& picture) { picture.LoadFromBytes(AsBytes(bytes)); }

bool ZVFReadSizedPicture(TStream& stream, TGraphic& picture) {
  std::vector<uint8_t> bytes;
  if (!ZVFReadSizedBlock(stream, bytes)) return false;
  picture.LoadFromBytes(bytes);
  return true;
}

void ZVFWriteSizedPicture(TStream& stream, const TGraphic& picture) {
  ZVFWriteSizedBlock(stream, [&](TStream& s) { picture.SaveToStream(s); });
}

// --- header tokens ------------------------------------------------------------------------------------

bool ZVFTakeWord(std::string_view& p, AnsiString& s) {
  const size_t end = std::min(p.find(' '), p.size());
  s.assign(p.substr(0, end));
  p.remove_prefix(end);
  SkipOneBlank(p);
  return !s.empty();
}

// p and n change only on success, which lets TakeStyleRef try a name at the same place after a
// failure. The number must run up to a blank or the end: "12a" is refused.
bool ZVFTakeInteger(std::string_view& p, int32_t& n) {
  if (p.empty() || !(p.front() == '-' || (p.front() >= '0' && p.front() <= '9'))) return false;
  const bool negative = p.front() == '-';
  size_t i = negative ? 1 : 0;
  int64_t value = 0;
  for (; i < p.size() && p[i] != ' '; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    value = value * 10 + (p[i] - '0');
    // Digits come from a file: a number past 32 bits is malformed, not wrapped.
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + (negative ? 1 : 0)) return false;
  }
  n = static_cast<int32_t>(negative ? -value : value);
  p.remove_prefix(i);
  SkipOneBlank(p);
  return true;
}

// A doubled quote stands for one quote character: "a""b" yields a"b. If the closing quote is
// missing, the rest of the text is taken and the call still succeeds. No blank is skipped
// afterwards; ZVFTakeQuotedName does that.
bool ZVFTakeQuoted(std::string_view& p, char quote, AnsiString& s) {
  s.clear();
  if (p.empty() || p.front() != quote) return false;
  size_t i = 1;
  for (; i < p.size(); ++i) {
    if (p[i] != quote) {
      s.push_back(p[i]);
    } else if (i + 1 < p.size() && p[i + 1] == quote) {
      s.push_back(quote);
      ++i;
    } else {
      break;
    }
  }
  p.remove_prefix(std::min(i + 1, p.size()));
  return true;
}

bool ZVFTakeQuotedName(std::string_view& p, AnsiString& s) {
  if (!ZVFTakeQuoted(p, '"', s)) return false;
  SkipOneBlank(p);
  return true;
}

bool ZVFTakeTag(std::string_view& p, bool quotedAllowed, bool utf8, UnicodeString& tag) {
  AnsiString token;
  bool quoted = false;
  if (quotedAllowed && !p.empty() && p.front() == '"') {
    // The result can be ignored because the opening quote has just been checked, the one thing
    // that could make it fail.
    ZVFTakeQuotedName(p, token);
    quoted = true;
  } else if (!ZVFTakeWord(p, token)) {
    return false;
  }
  tag = ZVFDecodeString(token, utf8);
  // A bare 0 means an empty tag, as ZVFTagField writes it, while a quoted "0" is a real tag with
  // that text. Hence the quoted flag.
  if (!quoted && tag == u"0") tag.clear();
  return true;
}

namespace {

bool TakeStyleRef(IZVStyleSheet* sheet, std::string_view& p, int32_t& style, bool& byName, bool utf8,
                  int (*find)(IZVStyleSheet*, const UnicodeString&)) {
  if (ZVFTakeInteger(p, style)) {
    byName = false;
    return true;
  }
  AnsiString name;
  if (!ZVFTakeQuotedName(p, name)) return false;
  byName = true;
  // An unknown name gives style 0 and still counts as success. A number, however, is passed on
  // without a range check, so the caller must check it against the sheet.
  style = find(sheet, ZVFDecodeString(name, utf8));
  return true;
}

} // namespace

bool ZVFTakeTextStyleRef(IZVStyleSheet* sheet, std::string_view& p, int32_t& style, bool& byName, bool utf8) {
  return TakeStyleRef(sheet, p, style, byName, utf8, FindTextStyleByName);
}

bool ZVFTakeParaRef(IZVStyleSheet* sheet, std::string_view& p, int32_t& para, bool& byName, bool utf8) {
  return TakeStyleRef(sheet, p, para, byName, utf8, FindParaStyleByName);
}

// The first style with an equal name wins. Without a sheet or a match the answer is 0, which
// cannot be told apart from a real match at index 0.
int FindTextStyleByName(IZVStyleSheet* sheet, const UnicodeString& name) {
  if (sheet)
    for (int i = 0; i < sheet->TextStyleCount(); ++i)
      if (sheet->TextStyleName(i) == name) return i;
  return 0;
}

int FindParaStyleByName(IZVStyleSheet* sheet, const UnicodeString& name) {
  if (sheet)
    for (int i = 0; i < sheet->ParaStyleCount(); ++i)
      if (sheet->ParaStyleName(i) == name) return i;
  return 0;
}

// --- header fields ------------------------------------------------------------------------------------

namespace {

AnsiString QuotedField(const UnicodeString& text) {
  AnsiString s = "\"";
  // Encoding comes first, so line breaks are already replaced when quotes are doubled. In UTF-8 a
  // quote byte never occurs inside a multi-byte character, so working byte by byte is sound.
  for (char c : ZVFEncodeString(text)) {
    s.push_back(c);
    if (c == '"') s.push_back('"');
  }
  s.push_back('"');
  return s;
}

} // namespace

AnsiString ZVFTagField(const UnicodeString& tag) { return tag.empty() ? AnsiString("0") : QuotedField(tag); }

AnsiString ZVFTextStyleField(IZVStyleSheet* sheet, bool useNames, int style) {
  // Negative numbers and the largest 32-bit value are written as digits even when names are
  // wanted, so they never reach TextStyleName as an index.
  if (useNames && sheet && style >= 0 && style != std::numeric_limits<int32_t>::max())
    return QuotedField(sheet->TextStyleName(style));
  return std::to_string(style);
}

AnsiString ZVFParaField(IZVStyleSheet* sheet, bool useNames, int para) {
  if (useNames && sheet && para >= 0) return QuotedField(sheet->ParaStyleName(para));
  return std::to_string(para);
}

// --- ZVF strings --------------------------------------------------------------------------------------

AnsiString ZVFEncodeLineBreaks(std::string_view s) {
  AnsiString r(s);
  for (char& c : r) {
    if (c == '\r')
      c = '\x01';
    else if (c == '\n')
      c = '\x02';
    else if (c == '\0')
      c = '?';
  }
  return r;
}

AnsiString ZVFDecodeLineBreaks(std::string_view s) {
  AnsiString r(s);
  for (char& c : r) {
    if (c == '\x01')
      c = '\r';
    else if (c == '\x02')
      c = '\n';
  }
  return r;
}

AnsiString ZVFEncodeString(std::u16string_view text) { return ZVFEncodeLineBreaks(Utf16ToUtf8(text)); }

// Strings written by ZVFEncodeString are UTF-8 and need utf8 set; otherwise the bytes are read as
// 8-bit text. Line breaks can be restored before conversion because bytes 1 and 2 stand only for
// themselves in UTF-8.
UnicodeString ZVFDecodeString(std::string_view bytes, bool utf8) {
  const AnsiString s = ZVFDecodeLineBreaks(bytes);
  return utf8 ? Utf8ToUtf16(s) : AnsiToUnicode(s);
}

} // namespace qzr
