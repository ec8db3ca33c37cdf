// ZVF line primitives shared by the item records and the document's ZVF reader and writer: lines of
// 8-bit text ended by CR LF, the three text encodings of ZVF (hexadecimal, 4-digit UTF-16 hexadecimal and
// ZVF strings: UTF-8, or the system code page in old files, with every CR stored as byte 1 and every LF as
// byte 2 so that a string never breaks its line), pictures and controls as hexadecimal lines or sized
// binary blocks, and the token readers and field writers of header lines.
//
// Notes on the design:
//  1. Token readers take the rest of a header line as a string_view and move it forward over what they
//     consume. They never raise and never look past the view: a False answer leaves the view where it was.
//  2. Hexadecimal decoding reports malformed text through its result; the target then holds the bytes
//     decoded before the bad character. Odd-length text is refused before anything is decoded.
//  3. A sized block is a signed 32-bit little-endian length and that many bytes; a negative length or one
//     past the data is refused before anything is allocated.
#pragma once

#include "platform/Classes.h"
#include "platform/Strings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace qzr {

class TGraphic;
class IZVStyleSheet;

// --- line writing ---
void WriteLineToStream(TStream& stream, std::string_view text);   // the bytes and CR LF
void WriteStringToStream(TStream& stream, std::string_view text); // the bytes only
// One line of item text: NULs become "?"; UTF-16 text (raw holds UTF-16LE bytes) in text ZVF is written
// as hexadecimal of its bytes, anything else as it is; the line ends with CR LF, except UTF-16 text in
// binary ZVF, which ends with the bytes 29 20 (U+2029 in UTF-16LE).
void ZVFPutTextLine(TStream& stream, std::string_view raw, bool unicode, bool textForm);
// Whether UTF-16 text holds U+2029, which would end its line in binary ZVF: the writer puts the record of
// such text in the hexadecimal form of text ZVF (save mode 3), which every reader of the format takes.
bool ZVFUnicodeLineNeedsHex(std::string_view raw);
// The memory stream's size as 4 bytes, then its whole contents.
void ZVFWriteSizedStream(TMemoryStream& memoryStream, TStream& stream);
std::unique_ptr<TMemoryStream> ZVFStringToStream(std::string_view s);

// --- hexadecimal ---
AnsiString ZVFStreamToHex(TMemoryStream& memoryStream);
AnsiString ZVFBytesToHex(std::string_view bytes);
AnsiString ZVFBytesToHex(std::span<const uint8_t> bytes);
bool ZVFHexToStream(std::string_view hex, TMemoryStream& memoryStream);
bool ZVFHexToBytes(std::string_view hex, AnsiString& bytes);
bool ZVFHexToBytes(std::string_view hex, std::vector<uint8_t>& bytes);
AnsiString ZVFUnicodeToHex4(std::u16string_view text);
bool ZVFHex4ToUnicode(std::string_view hex, UnicodeString& text);

// --- sized blocks ---
// Reads a sized block from the stream's position: False (stream left where it was) for a negative length
// or one beyond the stream's end.
bool ZVFReadSizedBlock(TStream& stream, std::vector<uint8_t>& bytes);
// Writes a 4-byte placeholder, lets write add the block's bytes, then patches the length and returns to
// the end. A block that would not fit 31 bits raises EIntOverflow.
void ZVFWriteSizedBlock(TStream& stream, const std::function<void(TStream&)>& write);

// --- pictures (loading raises the picture's EInvalidGraphic, which passes to the caller) ---
AnsiString ZVFPictureToHex(const TGraphic& picture);
AnsiString ZVFPictureToBytes(const TGraphic& picture);
bool ZVFLoadPictureHex(std::string_view hex, TGraphic& picture); // False for malformed hexadecimal
void ZVFLoadPictureBytes(std::string_view bytes, TGraphic& picture);
bool ZVFReadSizedPicture(TStream& stream, TGraphic& picture); // False for a malformed block
void ZVFWriteSizedPicture(TStream& stream, const TGraphic& picture);

// --- controls (their records are written and read in ZVItemControl) ---
// Called with a property error's message; True skips the property.
using TZVFControlErrorHandler = std::function<bool(const UnicodeString& message)>;

// --- header tokens ---
bool ZVFTakeWord(std::string_view& p, AnsiString& s);
bool ZVFTakeInteger(std::string_view& p, int32_t& n);
// True when p stood at the quote (s is then the unquoted text); else s is empty and p stays.
bool ZVFTakeQuoted(std::string_view& p, char quote, AnsiString& s);
bool ZVFTakeQuotedName(std::string_view& p, AnsiString& s);
bool ZVFTakeTag(std::string_view& p, bool quotedAllowed, bool utf8, UnicodeString& tag);
bool ZVFTakeTextStyleRef(IZVStyleSheet* sheet, std::string_view& p, int32_t& style, bool& byName, bool utf8);
bool ZVFTakeParaRef(IZVStyleSheet* sheet, std::string_view& p, int32_t& para, bool& byName, bool utf8);
int FindTextStyleByName(IZVStyleSheet* sheet, const UnicodeString& name);
int FindParaStyleByName(IZVStyleSheet* sheet, const UnicodeString& name);

// --- header fields ---
AnsiString ZVFTagField(const UnicodeString& tag);
AnsiString ZVFTextStyleField(IZVStyleSheet* sheet, bool useNames, int style);
AnsiString ZVFParaField(IZVStyleSheet* sheet, bool useNames, int para);

// --- ZVF strings ---
// CR and LF become the bytes 1 and 2, so that the string stays on its line; a NUL, which would end the
// line, becomes "?" as it does in item text.
AnsiString ZVFEncodeLineBreaks(std::string_view s);
AnsiString ZVFDecodeLineBreaks(std::string_view s);
AnsiString ZVFEncodeString(std::u16string_view text);
UnicodeString ZVFDecodeString(std::string_view bytes, bool utf8);

} // namespace qzr
