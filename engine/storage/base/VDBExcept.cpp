/*
 * Builds engine errors whose text stays readable and still carries its numeric code. Both
 * factories escape the message first and append the code suffix last, and Text relies on that
 * suffix to cut the message back. Text already rendered by VisibleBytes passes the factories
 * unchanged, since they leave backslashes alone.
 */
#include "engine/storage/base/VDBExcept.h"

namespace qzr {

namespace {

void AppendHexByte(UnicodeString& out, unsigned value) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  out += u"\\x";
  // High nibble first: 0x1B picks digits 1 and 11 and gives \x1B.
  out += digits[(value >> 4) & 0xF];
  out += digits[value & 0xF];
}

// Line breaks are how a message of several lines (a copy's list of problems) is read; every other control
// character is escaped.
bool Hidden(char16_t c) { return (c < 0x20 && c != u'\r' && c != u'\n' && c != u'\t') || c == 0x7F; }

// The message with its control characters escaped (see the header).
UnicodeString VisibleText(const UnicodeString& text) {
  bool clean = true;
  for (char16_t c : text)
    if (Hidden(c)) clean = false;
  if (clean) return text;
  UnicodeString out;
  for (char16_t c : text)
    if (Hidden(c))
      AppendHexByte(out, c);
    else
      out += c;
  return out;
}

} // namespace

UnicodeString VisibleBytes(std::string_view bytes) {
  UnicodeString out;
  for (char b : bytes) {
    auto u = static_cast<unsigned char>(b);
    if (u >= 0x20 && u < 0x7F && u != '\\')
      out += static_cast<char16_t>(u);
    else
      AppendHexByte(out, u);
  }
  return out;
}

EVDBException EVDBException::CreateNative(int32_t code, const UnicodeString& message) {
  // Precision pads with zeros, so code 42 reads 00042; the width in CreateNativeFmt pads with
  // spaces.
  return EVDBException(code, VisibleText(message) + u" - Native error: " + Format(u"%.5d", {code}));
}

EVDBException EVDBException::CreateNativeFmt(int32_t code, const UnicodeString& fmt, const TVarRecs& args) {
  UnicodeString text;
  try {
    text = Format(fmt, args);
  } catch (const EConvertError&) {
    // The raw fmt keeps its placeholders, so the error and its code still get out.
    text = fmt + u" Arguments are invalid!";
  }
  return EVDBException(code, VisibleText(text) + u" - Native error: " + Format(u"%5d", {code}));
}

void RaiseTooLargeForPage() {
  throw EVDBException::CreateNative(20174, u"Cannot create table. Record is too large to fit in current database page. "
                                           u"Please increase page size of database file or decrease record size");
}

UnicodeString EVDBException::Text() const {
  const UnicodeString& m = Message();
  // Searching from the end drops one suffix only: a message that quotes another error whole keeps
  // the inner code.
  const size_t at = m.rfind(u" - Native error: ");
  return at == UnicodeString::npos ? m : m.substr(0, at);
}

} // namespace qzr
