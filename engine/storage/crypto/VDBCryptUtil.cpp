// TProtection's generic coding paths and the string formats (see VDBCryptUtil.h).
#include "engine/storage/crypto/VDBCryptUtil.h"

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/Format.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace qzr {

// Codes data through a chain of protection objects and converts bytes to and from registered text
// formats. Files and text are both wrapped in streams that ProcessStream reads in chunks and hands
// to the virtual CodeBlock between one BeginCoding and one EndCoding, while ProcessBuffer makes
// the same three calls directly on memory. ProcessText joins the two halves: it decodes the format
// before deciphering, or encodes the result after any other action. Formats are found by code in
// one process-wide registry guarded by a mutex.
void SecureFill(void* p, size_t size, uint8_t value) noexcept {
  if (p == nullptr || size == 0) return;
  std::memset(p, value, size);
  // The barrier makes the stores observable, so that a fill right before a free is not dropped.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

[[noreturn]] void RaiseNotImplemented(int number) {
  throw Exception(u"Not implemented " + IntToStr(number));
}

// ---------------------------------------------------------------------------------------------------------
// TProtection

TProtection::TProtection(std::shared_ptr<TProtection> protection) {
  SetProtection(std::move(protection));
}

TProtection::~TProtection() = default;

void TProtection::SetProtection(std::shared_ptr<TProtection> protection) {
  // Walks the candidate's whole chain before anything is changed, so a refusal leaves the old link
  // in place. The walk ends because existing chains hold no cycle. With A linked to B,
  // B.SetProtection(A) visits A, then B, and raises. Null skips the loop and clears the link.
  for (const TProtection* p = protection.get(); p != nullptr; p = p->FProtection.get())
    if (p == this) throw EProtection(SCircularProtection);
  FProtection = std::move(protection);
}

// The base class has no transform of its own: this and the next two methods pass the call down the
// chain, and with no chained protection they do nothing, leaving the data unchanged.
void TProtection::BeginCoding(TPAction action) {
  if (FProtection) FProtection->BeginCoding(action);
}

void TProtection::EndCoding(TPAction action) {
  if (FProtection) FProtection->EndCoding(action);
}

void TProtection::CodeBlock(uint8_t* buffer, int32_t size, TPAction action) {
  if (FProtection) FProtection->CodeBlock(buffer, size, action);
}

void TProtection::ProcessStream(TStream& source, TStream* dest, TPAction action, int64_t count) {
  // A negative count also rewinds the source, which callers rely on after filling a stream. A
  // count of 0 codes no block but still runs BeginCoding and EndCoding.
  if (count < 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  TStream& target = dest != nullptr ? *dest : source;
  // Passing the source itself as dest counts as in place, just like null.
  const bool inPlace = &target == &source;
  std::vector<uint8_t> chunk(4096);
  BeginCoding(action);
  while (count > 0) {
    // 10000 bytes are coded as blocks of 4096, 4096 and 1808.
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, 4096));
    source.ReadBuffer(chunk.data(), n);
    CodeBlock(chunk.data(), n, action);
    if (action != paFeedHash) {
      // Steps back over the block just read so that the write covers it. The write then leaves the
      // position where the next read must start.
      if (inPlace) source.Seek(-n, soCurrent);
      target.WriteBuffer(chunk.data(), n);
    }
    count -= n;
  }
  EndCoding(action);
  // The whole chunk is wiped, not just the last n bytes: after a final block of 1808, the rest
  // still holds data from the block before.
  SecureFill(chunk.data(), chunk.size(), 0);
}

namespace {

// Whether two names denote one file: the same text, or the same file reached by another path or link.
bool SameFile(const UnicodeString& a, const UnicodeString& b) {
  // Equal text settles it without touching the file system. Otherwise the error_code overload
  // keeps a failed lookup from throwing, and a failure counts as different files.
  if (a == b) return true;
  std::error_code ec;
  const bool same = std::filesystem::equivalent(PathToNative(a), PathToNative(b), ec);
  return !ec && same;
}

} // namespace

void TProtection::ProcessFile(const UnicodeString& source, const UnicodeString& dest, TPAction action) {
  if (action == paFeedHash || dest.empty() || SameFile(source, dest)) {
    // Hashing only reads, so it lets others keep the file open; coding in place rewrites the file
    // and takes it exclusively.
    TFileStream s(source, action == paFeedHash ? (fmOpenRead | fmShareDenyNone) : (fmOpenReadWrite | fmShareExclusive));
    ProcessStream(s, nullptr, action);
    if (action != paFeedHash) s.SetSize(s.GetPosition());
    return;
  }
  // The source first: a source that cannot be opened leaves an existing destination as it is.
  TFileStream s(source, fmOpenRead | fmShareDenyWrite);
  // Creating empties an existing file, which is why the same-file test has to come first.
  TFileStream d(dest, fmCreate);
  ProcessStream(s, &d, action);
  d.SetSize(d.GetPosition());
}

// With Base64 and no chained protection, enciphering "Man" gives "TWFu" and deciphering "TWFu"
// gives "Man". After paFeedHash the result is the unchanged input in the chosen format.
RawByteString TProtection::ProcessText(const RawByteString& text, TPAction action, int32_t formatCode) {
  const RawByteString data = action == paDecipher ? FormatToStr(text, formatCode) : text;
  TMemoryStream ms;
  ms.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  // Writing left the position at the end of the stream; the count of -1 rewinds it before coding
  // in place.
  ProcessStream(ms, nullptr, action, -1);
  RawByteString result(reinterpret_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.GetSize()));
  return action == paDecipher ? result : StrToFormat(result, formatCode);
}

// The buffer goes to CodeBlock as one block, however large. An empty or null buffer skips that
// call, yet the begin and end steps still run.
int32_t TProtection::ProcessBuffer(uint8_t* buffer, int32_t size, TPAction action) {
  BeginCoding(action);
  if (size > 0 && buffer != nullptr) CodeBlock(buffer, size, action);
  EndCoding(action);
  return size;
}

// ---------------------------------------------------------------------------------------------------------
// String formats

namespace {

// Null gives 0 whatever the length says. Data that may contain zero bytes needs an explicit
// length, since a negative one stops at the first of them.
size_t TextLength(const char* text, int32_t length) {
  if (text == nullptr) return 0;
  if (length < 0) return std::strlen(text);
  return static_cast<size_t>(length);
}

// Positions 0 to 63 are the digits and 64 is the padding sign. Base64Value is the inverse of this
// table, so the two must change together.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Digit value of a Base64 character; 64 for "=", -1 outside the alphabet.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 64;
  return -1;
}

// "TQ==" passes with 2 digits, "TWFuT" fails with 5, and "TQ==TQ==" fails at the digit after the
// padding. The number of padding signs is not checked, so "TQ" passes too.
bool Base64WellFormed(const char* text, size_t n) {
  size_t digits = 0;
  bool padded = false;
  for (size_t i = 0; i < n; ++i) {
    const int v = Base64Value(static_cast<unsigned char>(text[i]));
    if (v < 0) continue;
    if (v == 64) {
      padded = true;
    } else {
      if (padded) return false;
      ++digits;
    }
  }
  return digits % 4 != 1;
}

[[noreturn]] void RaiseInvalidInput(const TStringFormat& f) {
  throw EStringFormat(Format(u"Input is not an valid %s Format.", {TVarRec::Ansi(f.FormatName())}));
}

} // namespace

// Clamps before the cast, because a negative length would be taken as "up to the first zero byte".
int32_t TStringFormat::Length(const RawByteString& s) {
  return static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX));
}

RawByteString TStringFormat::DecodeText(const char* text, int32_t length) const {
  return RawByteString(text != nullptr ? text : "", TextLength(text, length));
}

RawByteString TStringFormat::EncodeText(const char* data, int32_t length) const {
  return RawByteString(data != nullptr ? data : "", TextLength(data, length));
}

AnsiString TStringFormat::FormatName() const { return "copy Input to Output"; }

AnsiString TStringFormat_HEX::CharTable() const { throw Exception(u"Not Implemented 2"); }

// The hexadecimal formats' coding goes through their character table, which raises.
RawByteString TStringFormat_HEX::DecodeText(const char* text, int32_t length) const {
  // Empty input returns before the table is requested, so it does not raise. The lowercase format
  // inherits both coding methods and raises through its own CharTable.
  if (TextLength(text, length) == 0) return {};
  (void)CharTable();
  return {};
}

RawByteString TStringFormat_HEX::EncodeText(const char* data, int32_t length) const {
  if (TextLength(data, length) == 0) return {};
  (void)CharTable();
  return {};
}

AnsiString TStringFormat_HEXL::CharTable() const { RaiseNotImplemented(3); }

AnsiString TStringFormat_Base64::CharTable() const { return kBase64Alphabet; }

bool TStringFormat_Base64::IsValidInput(const char* data, int32_t length, bool toBytes) const {
  // Any bytes can be encoded; only text to be decoded needs checking.
  if (!toBytes) return true;
  return Base64WellFormed(data, TextLength(data, length));
}

RawByteString TStringFormat_Base64::DecodeText(const char* text, int32_t length) const {
  const size_t n = TextLength(text, length);
  if (n == 0) return {};
  // Checked here as well as in FormatToStr, because DecodeText can be called directly.
  if (!Base64WellFormed(text, n)) RaiseInvalidInput(*this);
  RawByteString out;
  out.reserve(n / 4 * 3 + 3);
  // acc gathers 6 bits per digit and bits counts those not yet output. For "TQ==", 19 and 16 make
  // 1232 with 12 bits; shifting right by 4 gives 77, "M", and the 4 left over are dropped. Older
  // bits shifted out of acc have already been output.
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    const int v = Base64Value(static_cast<unsigned char>(text[i]));
    if (v < 0 || v == 64) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

RawByteString TStringFormat_Base64::EncodeText(const char* data, int32_t length) const {
  const size_t n = TextLength(data, length);
  RawByteString out;
  out.reserve((n + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes form 24 bits, cut into four digits: "Man" is 0x4D616E, giving 19, 22, 5, 46, or
    // "TWFu".
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(kBase64Alphabet[v >> 18]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  // One leftover byte fills two digits and two leftover bytes fill three, with zero bits
  // completing the last: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (n - i == 1) {
    const uint32_t v = uint32_t{p[i]} << 16;
    out += {kBase64Alphabet[v >> 18], kBase64Alphabet[(v >> 12) & 63], '=', '='};
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    out += {kBase64Alphabet[v >> 18], kBase64Alphabet[(v >> 12) & 63], kBase64Alphabet[(v >> 6) & 63], '='};
  }
  return out;
}

AnsiString TStringFormat_UU::CharTable() const { RaiseNotImplemented(5); }

RawByteString TStringFormat_UU::DecodeText(const char* text, int32_t length) const {
  if (TextLength(text, length) == 0) return {};
  (void)CharTable();
  return {};
}

RawByteString TStringFormat_UU::EncodeText(const char* data, int32_t length) const {
  if (TextLength(data, length) == 0) return {};
  (void)CharTable();
  return {};
}

AnsiString TStringFormat_XX::CharTable() const { RaiseNotImplemented(6); }

// ---------------------------------------------------------------------------------------------------------
// Registry

namespace {

// Lock guards Formats once the registry is built.
struct TFormatRegistry {
  std::mutex Lock;
  std::vector<std::unique_ptr<TStringFormat>> Formats; // owned, in registration order
};

// RegisterStringFormat calls this with Lock held; the initial fill needs no lock, as no other
// thread can reach the registry yet.
void AddFormat(TFormatRegistry& r, std::unique_ptr<TStringFormat> format) {
  const int32_t code = format->FormatCode();
  // FindStringFormat turns -1 into the default code, so an entry under -1 could not be found.
  if (code == -1) return;
  for (auto& f : r.Formats)
    if (f->FormatCode() == code) {
      // The new format takes the old one's place in the order, and the old object is destroyed,
      // ending pointers to it.
      f = std::move(format);
      return;
    }
  r.Formats.push_back(std::move(format));
}

TFormatRegistry& Registry() {
  static TFormatRegistry* registry = [] {
    auto* r = new TFormatRegistry; // lives until exit: formats may be looked up from static destructors
    AddFormat(*r, std::make_unique<TStringFormat>());
    AddFormat(*r, std::make_unique<TStringFormat_HEX>());
    AddFormat(*r, std::make_unique<TStringFormat_HEXL>());
    AddFormat(*r, std::make_unique<TStringFormat_Base64>());
    AddFormat(*r, std::make_unique<TStringFormat_UU>());
    AddFormat(*r, std::make_unique<TStringFormat_XX>());
    return r;
  }();
  return *registry;
}

} // namespace

const TStringFormat* FindStringFormat(int32_t code) {
  if (code == -1) code = sfDefault;
  auto& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  for (auto& f : r.Formats)
    if (f->FormatCode() == code) return f.get();
  return nullptr;
}

void RegisterStringFormat(std::unique_ptr<TStringFormat> format) {
  if (!format) return;
  auto& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  AddFormat(r, std::move(format));
}

// Copies the pointers under the lock, so the caller can iterate without holding it; the registry
// still owns the formats.
std::vector<const TStringFormat*> RegisteredStringFormats() {
  auto& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  std::vector<const TStringFormat*> result;
  for (auto& f : r.Formats) result.push_back(f.get());
  return result;
}

namespace {

// Turns a failed lookup into EStringFormat, so the two conversions below can use the format
// without a null check.
const TStringFormat& RequireFormat(int32_t code) {
  const TStringFormat* f = FindStringFormat(code);
  if (f == nullptr) throw EStringFormat(Format(u"String Format \"%d\" not exists.", {static_cast<int>(code)}));
  return *f;
}

} // namespace

RawByteString StrToFormat(const RawByteString& data, int32_t code) {
  // Returns before the lookup, so even an unknown code is accepted with empty data.
  if (data.empty()) return {};
  const TStringFormat& f = RequireFormat(code);
  const auto n = static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX));
  if (!f.IsValidInput(data.data(), n, false))
    throw EStringFormat(Format(u"Input can not be convert to %s Format.", {TVarRec::Ansi(f.FormatName())}));
  return f.EncodeText(data.data(), n);
}

RawByteString FormatToStr(const RawByteString& text, int32_t code) {
  if (text.empty()) return {};
  const TStringFormat& f = RequireFormat(code);
  const auto n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  // Runs before decoding, so a format's own IsValidInput can refuse text without its DecodeText
  // being reached.
  if (!f.IsValidInput(text.data(), n, true)) RaiseInvalidInput(f);
  return f.DecodeText(text.data(), n);
}

} // namespace qzr
