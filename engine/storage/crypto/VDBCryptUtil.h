// The base of the page cipher library: TProtection, the common root of every object that transforms data
// (ciphers and hashes), with its chaining of protection objects and its buffer, stream, file and text coding;
// and the string formats, text encodings of arbitrary bytes registered by a numeric code.
//
// Of the string formats only MIME Base64 works: the SQL function MIMETOBIN decodes its argument with it.
// The hexadecimal, UU and XX formats are known by name and code but refuse any coding, because they have
// no character table.
//
// Notes on the design:
//  1. A protection's chained protections never form a cycle; SetProtection refuses one with EProtection.
//  2. Base64 decoding skips characters outside its alphabet (blanks, line breaks) and yields exactly the
//     bytes that its alphabet characters carry: skipped characters never add bytes.
//  3. Base64 text is malformed when an alphabet digit follows "=" or when the last group carries a single
//     digit (6 bits cannot make a byte); decoding malformed text raises EStringFormat.
#pragma once

#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qzr {

QZR_DECLARE_EXCEPTION(EProtection, Exception)
QZR_DECLARE_EXCEPTION(EStringFormat, Exception)

// The coding actions. A protection performs an action only when it is in its action set.
enum TPAction : uint8_t {
  paEncipher = 0,      // encode
  paDecipher = 1,      // decode
  paDigestChunks = 2,  // hashes: replace the data chunk by chunk with digests
  paFeedHash = 3,      // hashes: only feed the data; nothing is written
  paUnimplemented = 4, // refused at the start and end of coding
};
using TPActions = uint8_t; // bit n = action n
inline constexpr TPActions AllPActions = 0x1F;

inline constexpr char16_t SCircularProtection[] = u"Circular Protection detected, Protection Object is invalid.";

class TProtection : public std::enable_shared_from_this<TProtection> {
public:
  explicit TProtection(std::shared_ptr<TProtection> protection = nullptr);
  virtual ~TProtection();
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  const std::shared_ptr<TProtection>& GetProtection() const { return FProtection; }
  // Raises EProtection when the chain through `protection` leads back to this object.
  void SetProtection(std::shared_ptr<TProtection> protection);
  TPActions GetActions() const { return FActions; }
  void SetActions(TPActions actions) { FActions = actions; }
  bool HasAction(TPAction action) const { return (FActions >> action) & 1; }

  virtual void BeginCoding(TPAction action);
  virtual void EndCoding(TPAction action);
  virtual void CodeBlock(uint8_t* buffer, int32_t size, TPAction action);

  // Codes `count` bytes of `source` from its current position (all of it from position 0 when count < 0)
  // in chunks of 4096 bytes into `dest` (the source itself when dest is null). paFeedHash only reads.
  void ProcessStream(TStream& source, TStream* dest, TPAction action, int64_t count = -1);
  // Codes the whole file `source` into the file `dest`, created anew, which ends where the coding ended.
  // The source alone is opened, and coded in place, when dest is empty or names the source file itself (by
  // any path: the source is never truncated by creating its own destination); paFeedHash only reads it.
  void ProcessFile(const UnicodeString& source, const UnicodeString& dest, TPAction action);
  // paDecipher converts `text` from the string format first; other actions convert the result to it.
  RawByteString ProcessText(const RawByteString& text, TPAction action, int32_t formatCode);
  // Codes `size` bytes in place; answers size.
  int32_t ProcessBuffer(uint8_t* buffer, int32_t size, TPAction action);

private:
  std::shared_ptr<TProtection> FProtection; // chained protection, shared
  TPActions FActions = AllPActions;
};

// Raised at the start or end of coding with paUnimplemented.
[[noreturn]] void RaiseNotImplemented(int number);

// ---------------------------------------------------------------------------------------------------------
// String formats.

inline constexpr int32_t sfCopy = 1;
inline constexpr int32_t sfHex = 16;
inline constexpr int32_t sfHexLower = 1016;
inline constexpr int32_t sfBase64 = 4196;
inline constexpr int32_t sfUU = 21845;
inline constexpr int32_t sfXX = 22616;
inline constexpr int32_t sfDefault = sfBase64; // what the code -1 stands for

// The base format copies bytes unchanged. Formats are stateless; the registry holds one instance of each.
class TStringFormat {
public:
  virtual ~TStringFormat() = default;
  // Text in this format to bytes, and bytes to text. A negative length means: up to the first zero byte.
  virtual RawByteString DecodeText(const char* text, int32_t length) const;
  virtual RawByteString EncodeText(const char* data, int32_t length) const;
  virtual AnsiString FormatName() const;
  virtual int32_t FormatCode() const { return sfCopy; }
  virtual bool IsValidInput(const char* data, int32_t length, bool toBytes) const { return true; }

  RawByteString DecodeText(const RawByteString& text) const { return DecodeText(text.data(), Length(text)); }
  RawByteString EncodeText(const RawByteString& data) const { return EncodeText(data.data(), Length(data)); }

protected:
  static int32_t Length(const RawByteString& s);
};

class TStringFormat_HEX : public TStringFormat {
public:
  RawByteString DecodeText(const char* text, int32_t length) const override;
  RawByteString EncodeText(const char* data, int32_t length) const override;
  AnsiString FormatName() const override { return "Hexadecimal"; }
  int32_t FormatCode() const override { return sfHex; }
  // The alphabet. The hexadecimal formats have none and raise.
  virtual AnsiString CharTable() const;
  using TStringFormat::DecodeText;
  using TStringFormat::EncodeText;
};

class TStringFormat_HEXL : public TStringFormat_HEX {
public:
  AnsiString FormatName() const override { return "Hexadecimal lowercase"; }
  int32_t FormatCode() const override { return sfHexLower; }
  AnsiString CharTable() const override;
};

class TStringFormat_Base64 : public TStringFormat_HEX {
public:
  RawByteString DecodeText(const char* text, int32_t length) const override;
  RawByteString EncodeText(const char* data, int32_t length) const override;
  AnsiString FormatName() const override { return "MIME Base 64"; }
  int32_t FormatCode() const override { return sfBase64; }
  bool IsValidInput(const char* data, int32_t length, bool toBytes) const override;
  AnsiString CharTable() const override;
  using TStringFormat::DecodeText;
  using TStringFormat::EncodeText;
};

class TStringFormat_UU : public TStringFormat {
public:
  RawByteString DecodeText(const char* text, int32_t length) const override;
  RawByteString EncodeText(const char* data, int32_t length) const override;
  AnsiString FormatName() const override { return "UU Coding"; }
  int32_t FormatCode() const override { return sfUU; }
  virtual AnsiString CharTable() const;
  using TStringFormat::DecodeText;
  using TStringFormat::EncodeText;
};

class TStringFormat_XX : public TStringFormat_UU {
public:
  AnsiString FormatName() const override { return "XX Coding"; }
  int32_t FormatCode() const override { return sfXX; }
  AnsiString CharTable() const override;
};

// The registered format with that code (-1: the default, Base64), or nullptr.
const TStringFormat* FindStringFormat(int32_t code);
// Registers a format (owned by the registry from then on). A format with an already registered code
// replaces that entry; code -1 is not registered.
void RegisterStringFormat(std::unique_ptr<TStringFormat> format);
// The registered formats, in registration order.
std::vector<const TStringFormat*> RegisteredStringFormats();

// Bytes to the text of the format `code`, and back. Empty input gives an empty result without a check;
// an unknown code or input that the format rejects raises EStringFormat.
RawByteString StrToFormat(const RawByteString& data, int32_t code);
RawByteString FormatToStr(const RawByteString& text, int32_t code);

// Overwrites memory in a way that the compiler does not remove as a dead store.
void SecureFill(void* p, size_t size, uint8_t value) noexcept;

} // namespace qzr
