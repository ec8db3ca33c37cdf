// ZVF line primitives shared by the item records and the document's ZVF reader and writer: lines of
// 8-bit text ended by CR LF, and ZVF strings (UTF-8, or the system code page in old files, with every
// CR stored as byte 1 and every LF as byte 2 so that a string never breaks its line).
#pragma once

#include "platform/Classes.h"
#include "platform/Strings.h"

#include <string_view>

namespace qzr {

void WriteLineToStream(TStream& stream, std::string_view text);   // the bytes and CR LF
void WriteStringToStream(TStream& stream, std::string_view text); // the bytes only

AnsiString ZVFEncodeString(std::u16string_view text);
UnicodeString ZVFDecodeString(std::string_view bytes, bool utf8);

} // namespace qzr
