// ZVF line primitives: line output and the ZVF string encoding.
#include "document/model/ZVFMisc.h"

#include "platform/CodePages.h"

namespace qzr {

void WriteLineToStream(TStream& stream, std::string_view text) {
  WriteStringToStream(stream, text);
  stream.WriteBuffer("\r\n", 2);
}

// An empty text writes nothing, so WriteLineToStream turns it into a bare CR LF.
void WriteStringToStream(TStream& stream, std::string_view text) {
  if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

AnsiString ZVFEncodeString(std::u16string_view text) {
  AnsiString s = Utf16ToUtf8(text);
  // Replacing single bytes after the conversion is sound because UTF-8 uses only bytes from 0x80
  // up inside multi-byte characters.
  for (char& c : s) {
    if (c == '\r')
      c = '\x01';
    else if (c == '\n')
      c = '\x02';
  }
  return s;
}

// ZVFEncodeString always produces UTF-8, so its output must be read with utf8 true.
UnicodeString ZVFDecodeString(std::string_view bytes, bool utf8) {
  std::string s(bytes);
  for (char& c : s) {
    if (c == '\x01')
      c = '\r';
    else if (c == '\x02')
      c = '\n';
  }
  return utf8 ? Utf8ToUtf16(s) : AnsiToUnicode(s);
}

} // namespace qzr
