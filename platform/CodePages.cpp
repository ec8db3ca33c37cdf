// Code-page conversion through ICU converters, with the system's pages derived from the locale.
#include "platform/CodePages.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <vector>
#include <cctype>
#include <cstdlib>
#include <map>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace qzr {

namespace {

// ---- System code pages --------------------------------------------------------------------------------

std::mutex gPagesLock;
std::optional<TSystemCodePages> gPages; // set by SetSystemCodePages or on first use
// gPages's ANSI page once known, 0 before: every conversion of text to the system page asks for it.
std::atomic<int> gAnsiPage{0};

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string EnvironmentLocale() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return {};
}

// ---- Converters ---------------------------------------------------------------------------------------

// The ICU name of a Windows code page; empty when ICU has no table for it.
std::string IcuNameFor(int codePage) {
  switch (codePage) {
  case 28591: return "ISO-8859-1";
  case 65001: return "UTF-8";
  case 65000: return "UTF-7";
  case 932: return "windows-932";     // Shift-JIS with the Windows extensions
  case 20127: return "US-ASCII";
  default: break;
  }
  for (const std::string& name : {"windows-" + std::to_string(codePage), "cp" + std::to_string(codePage),
                                  "ibm-" + std::to_string(codePage)}) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name.c_str(), &err);
    if (U_SUCCESS(err) && c) {
      ucnv_close(c);
      return name;
    }
    if (c) ucnv_close(c);
  }
  return {};
}

// Converters are not thread-safe: each thread keeps its own, opened on first use of a page.
struct TConverterCache {
  std::map<int, UConverter*> Converters; // page -> converter, nullptr when ICU has none
  ~TConverterCache() {
    for (auto& [page, cnv] : Converters)
      if (cnv) ucnv_close(cnv);
  }
};

thread_local TConverterCache tCache;

UConverter* ConverterFor(int codePage) {
  auto it = tCache.Converters.find(codePage);
  if (it != tCache.Converters.end()) return it->second;
  UConverter* cnv = nullptr;
  std::string name = IcuNameFor(codePage);
  if (!name.empty()) {
    UErrorCode err = U_ZERO_ERROR;
    cnv = ucnv_open(name.c_str(), &err);
    if (U_FAILURE(err)) {
      if (cnv) ucnv_close(cnv);
      cnv = nullptr;
    }
  }
  tCache.Converters[codePage] = cnv;
  return cnv;
}

struct TSubstitution {
  bool Used = false;     // a replacement went out
  UChar Replacement = u'?';
};

// One replacement character for each sequence that does not decode (UTF-8 and UTF-7 only; the other pages
// go through TPageTable).
void ToUnicodeCallback(const void* context, UConverterToUnicodeArgs* args, const char* /*codeUnits*/,
                       int32_t /*length*/, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return; // reset, close, clone: nothing to write
  auto* sub = static_cast<TSubstitution*>(const_cast<void*>(context));
  sub->Used = true;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &sub->Replacement, 1, 0, err);
}

// Every character that does not encode becomes one "?".
void FromUnicodeCallback(const void* context, UConverterFromUnicodeArgs* args, const UChar* /*codeUnits*/,
                         int32_t /*length*/, UChar32 /*codePoint*/, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  auto* sub = static_cast<TSubstitution*>(const_cast<void*>(context));
  sub->Used = true;
  *err = U_ZERO_ERROR;
  const char q = '?';
  ucnv_cbFromUWriteBytes(args, &q, 1, 0, err);
}

[[noreturn]] void RaiseUnsupported(int codePage) {
  throw EConvertError(Format(u"Code page %d is not supported", {codePage}));
}

// ---- Table-driven pages -------------------------------------------------------------------------------
//
// Every single- and double-byte page is converted through a table built once from ICU's converter, with
// the few places where ICU's table differs from the platform's put right:
// - the control bytes 0x00..0x1F and 0x7F are themselves (ICU's IBM tables rotate 0x1A, 0x1C and 0x7F);
// - the ANSI pages 1250..1258 give their unassigned bytes 0x80..0x9F the C1 characters of the same value;
// - a short list per page below.
// Building the table from ICU also makes conversion deterministic and the two directions agree: a byte
// sequence that decodes to a character is what that character encodes to (for the preferred sequence).

constexpr int32_t kUnassigned = -1; // the byte (or pair) maps to nothing: one "?" per byte
constexpr int32_t kLeadAlone = -2;  // a lead byte whose next byte is no trail: "?" for the lead only

struct TPageTable {
  int CodePage = 0;
  bool Dbcs = false;
  std::array<bool, 256> Lead{};                    // the byte starts a two-byte character
  std::array<int32_t, 256> Single{};               // byte -> UTF-16 unit or kUnassigned
  std::vector<int32_t> Pairs;                      // lead * 256 + trail -> unit, kUnassigned or kLeadAlone
  std::unordered_map<char16_t, uint16_t> Reverse;  // unit -> byte (< 0x100) or lead << 8 | trail
  std::array<int16_t, 0x80> Low{};                 // Reverse's single byte for units below 0x80, else -1
  bool LowSame = false;                            // every unit below 0x80 is the byte of its own value
};

struct TPageOverride {
  int CodePage;
  uint8_t Byte;
  char16_t Unit;
};

constexpr TPageOverride kOverrides[] = {
    {932, 0x80, 0x0080}, {932, 0xA0, 0xF8F0}, {932, 0xFD, 0xF8F1}, {932, 0xFE, 0xF8F2}, {932, 0xFF, 0xF8F3},
    {437, 0xE6, 0x00B5}, {860, 0xE6, 0x00B5}, {861, 0xE6, 0x00B5}, {862, 0xE6, 0x00B5}, {863, 0xE6, 0x00B5},
    {865, 0xE6, 0x00B5}, {852, 0xAA, 0x00AC}, {869, 0x88, 0x00B7}, {869, 0xEF, 0x0384},
    {720, 0x80, 0x0080}, {720, 0x81, 0x0081}, {720, 0x84, 0x0084}, {720, 0x86, 0x0086}, {720, 0x8D, 0x008D},
    {720, 0x8E, 0x008E}, {720, 0x8F, 0x008F}, {720, 0x90, 0x0090},
    {864, 0x25, 0x066A}, {864, 0xD7, 0xFEC1}, {864, 0xD8, 0xFEC5}, {864, 0xF1, 0x0651},
};

// Decodes bytes with ICU, reporting the lengths of the sequences that did not decode.
struct TProbe {
  std::vector<int32_t> Failures; // byte count of each failed sequence, in order
};

void ProbeCallback(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t length,
                   UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  static_cast<TProbe*>(const_cast<void*>(context))->Failures.push_back(length);
  *err = U_ZERO_ERROR;
  const UChar marker = 0xFFFF;
  ucnv_cbToUWriteUChars(args, &marker, 1, 0, err);
}

// The unit that ICU gives the bytes, or kUnassigned / kLeadAlone.
int32_t ProbeBytes(UConverter* cnv, const char* bytes, int32_t length) {
  TProbe probe;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(cnv, ProbeCallback, &probe, nullptr, nullptr, &err);
  UChar out[8];
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(cnv, out, 8, bytes, length, &err);
  if (U_FAILURE(err)) return kUnassigned;
  if (probe.Failures.empty()) return n == 1 ? out[0] : kUnassigned; // nothing maps to two units here
  if (length == 2 && probe.Failures.front() == 1) return kLeadAlone;
  return kUnassigned;
}

std::unique_ptr<TPageTable> BuildTable(int codePage, UConverter* cnv) {
  auto t = std::make_unique<TPageTable>();
  t->CodePage = codePage;
  t->Dbcs = IsDBCSCodePage(codePage);
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    t->Lead[b] = t->Dbcs && IsDBCSLeadByteEx(codePage, static_cast<uint8_t>(b));
    t->Single[b] = t->Lead[b] ? kUnassigned : ProbeBytes(cnv, &c, 1);
    if (b < 0x20 || b == 0x7F) t->Single[b] = b;
  }
  if (codePage >= 1250 && codePage <= 1258)
    for (int b = 0x80; b <= 0x9F; ++b)
      if (t->Single[b] == kUnassigned) t->Single[b] = b;
  for (const TPageOverride& o : kOverrides)
    if (o.CodePage == codePage) t->Single[o.Byte] = o.Unit;
  if (t->Dbcs) {
    t->Pairs.assign(65536, kUnassigned);
    for (int lead = 0x80; lead < 256; ++lead) {
      if (!IsDBCSLeadByteEx(codePage, static_cast<uint8_t>(lead))) continue;
      for (int trail = 0; trail < 256; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        t->Pairs[lead * 256 + trail] = ProbeBytes(cnv, pair, 2);
      }
    }
  }
  // The reverse direction: ICU's choice where several sequences give the same character and ICU's
  // choice decodes back to it, else the first such sequence.
  std::unordered_map<char16_t, std::vector<uint16_t>> sources;
  for (int b = 0; b < 256; ++b)
    if (t->Single[b] >= 0) sources[static_cast<char16_t>(t->Single[b])].push_back(static_cast<uint16_t>(b));
  for (size_t i = 0; i < t->Pairs.size(); ++i)
    if (t->Pairs[i] >= 0) sources[static_cast<char16_t>(t->Pairs[i])].push_back(static_cast<uint16_t>(i));
  for (auto& [unit, list] : sources) {
    uint16_t chosen = list.front();
    if (list.size() > 1) {
      UErrorCode err = U_ZERO_ERROR;
      ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
      char out[8];
      err = U_ZERO_ERROR;
      int32_t n = ucnv_fromUChars(cnv, out, 8, reinterpret_cast<const UChar*>(&unit), 1, &err);
      uint16_t icu = 0xFFFF;
      if (U_SUCCESS(err) && n == 1) icu = static_cast<uint8_t>(out[0]);
      if (U_SUCCESS(err) && n == 2) icu = static_cast<uint16_t>(static_cast<uint8_t>(out[0]) << 8 | static_cast<uint8_t>(out[1]));
      for (uint16_t s : list)
        if (s == icu) chosen = icu;
    }
    t->Reverse[unit] = chosen;
  }
  // Text is mostly ASCII: those units are looked up in an array instead of the hash table.
  for (char16_t u = 0; u < 0x80; ++u) {
    auto it = t->Reverse.find(u);
    t->Low[u] = it != t->Reverse.end() && it->second < 0x100 ? static_cast<int16_t>(it->second) : int16_t(-1);
  }
  t->LowSame = true;
  for (char16_t u = 0; u < 0x80; ++u) t->LowSame = t->LowSame && t->Low[u] == u;
  return t;
}

std::mutex gTablesLock;
std::map<int, std::unique_ptr<TPageTable>> gTables; // built on first use, never changed afterwards

// The table of a single- or double-byte page; nullptr for pages that are not table-driven or unknown.
const TPageTable* TableFor(int codePage) {
  if (codePage == CP_UTF8 || codePage == CP_UTF7 || codePage == CP_SYMBOL) return nullptr;
  {
    std::lock_guard guard(gTablesLock);
    auto it = gTables.find(codePage);
    if (it != gTables.end()) return it->second.get();
  }
  UConverter* cnv = ConverterFor(codePage);
  std::unique_ptr<TPageTable> table;
  if (cnv && (ucnv_getMaxCharSize(cnv) == 1 || IsDBCSCodePage(codePage))) table = BuildTable(codePage, cnv);
  std::lock_guard guard(gTablesLock);
  auto [it, inserted] = gTables.emplace(codePage, std::move(table));
  return it->second.get();
}

// The one-way mapping of the page's table for a character that no byte sequence decodes to (the
// platform's best fit, e.g. U+00A2 to the full-width cent sign in 932); -1 when there is none.
int32_t BestFit(int codePage, char16_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return -1;
  // Best fits of the platform's page 932 that ICU's table lacks: the Latin-1 cent, pound and not signs go to
  // their full-width forms.
  if (codePage == 932) {
    if (c == 0x00A2) return 0x8191;
    if (c == 0x00A3) return 0x8192;
    if (c == 0x00AC) return 0x81CA;
  }
  UConverter* cnv = ConverterFor(codePage);
  if (!cnv) return -1;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFallback(cnv, true);
  char out[8];
  err = U_ZERO_ERROR;
  const UChar unit = c;
  int32_t n = ucnv_fromUChars(cnv, out, 8, &unit, 1, &err);
  ucnv_setFallback(cnv, false);
  if (U_FAILURE(err)) return -1;
  if (n == 1) return static_cast<uint8_t>(out[0]);
  if (n == 2) return static_cast<uint8_t>(out[0]) << 8 | static_cast<uint8_t>(out[1]);
  return -1;
}

UnicodeString TableToUnicode(const TPageTable& t, std::string_view bytes) {
  UnicodeString out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (t.Lead[b]) {
      if (i + 1 >= bytes.size()) {
        out += u'?'; // the text ends inside a character
        break;
      }
      const int32_t v = t.Pairs[b * 256 + static_cast<uint8_t>(bytes[i + 1])];
      if (v >= 0) {
        out += static_cast<char16_t>(v);
        ++i;
      } else if (v == kUnassigned) {
        out += u"??";
        ++i;
      } else {
        out += u'?'; // the next byte starts a character of its own
      }
      continue;
    }
    const int32_t v = t.Single[b];
    out += v >= 0 ? static_cast<char16_t>(v) : u'?';
  }
  return out;
}

AnsiString TableFromUnicode(const TPageTable& t, std::u16string_view text, bool& used) {
  AnsiString out(text.size(), '\0');
  // The leading run of characters that the page keeps as the same single bytes (most texts whole) goes
  // straight into place; the rest, from the first other character on, character by character.
  size_t i = 0;
  char* const to = out.data();
  const char16_t* const from = text.data();
  if (t.LowSame) {
    // Where the page keeps ASCII as it is, blocks of units below 0x80 are narrowed without a look-up.
    constexpr size_t kBlock = 16;
    for (; i + kBlock <= text.size(); i += kBlock) {
      char16_t any = 0;
      for (size_t k = 0; k < kBlock; ++k) any |= from[i + k];
      if (any >= 0x80) break;
      for (size_t k = 0; k < kBlock; ++k) to[i + k] = static_cast<char>(from[i + k]);
    }
  }
  const int16_t* const low = t.Low.data();
  for (; i < text.size(); ++i) {
    const char16_t c = from[i];
    if (c >= 0x80 || low[c] < 0) break;
    to[i] = static_cast<char>(low[c]);
  }
  out.resize(i);
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80 && t.Low[c] >= 0) {
      out += static_cast<char>(t.Low[c]);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += '?'; // one character outside the page
      used = true;
      ++i;
      continue;
    }
    auto it = t.Reverse.find(c);
    if (it == t.Reverse.end()) {
      const int32_t fit = BestFit(t.CodePage, c);
      if (fit < 0) {
        out += '?';
        used = true;
      } else if (fit < 0x100) {
        out += static_cast<char>(fit);
      } else {
        out += static_cast<char>(fit >> 8);
        out += static_cast<char>(fit & 0xFF);
      }
    } else if (it->second < 0x100) {
      out += static_cast<char>(it->second);
    } else {
      out += static_cast<char>(it->second >> 8);
      out += static_cast<char>(it->second & 0xFF);
    }
  }
  return out;
}

// The symbol page of the platform: bytes 0x20..0xFF live at U+F020..U+F0FF.
UnicodeString SymbolToUnicode(std::string_view bytes) {
  UnicodeString out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    out += static_cast<char16_t>(b < 0x20 ? b : 0xF000 + b);
  }
  return out;
}

AnsiString UnicodeToSymbol(std::u16string_view text, bool* usedDefault) {
  AnsiString out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x20 || (c >= 0xF020 && c <= 0xF0FF))
      out += static_cast<char>(c & 0xFF);
    else {
      out += '?';
      if (usedDefault) *usedDefault = true;
    }
  }
  return out;
}

} // namespace

// ---- System code pages --------------------------------------------------------------------------------

TSystemCodePages CodePagesForLocale(std::string_view localeName) {
  std::string name = LowerAscii(localeName);
  size_t end = name.find_first_of(".@");
  if (end != std::string::npos) name.resize(end);
  std::string lang = name, territory;
  size_t sep = name.find_first_of("_-");
  if (sep != std::string::npos) {
    lang = name.substr(0, sep);
    territory = name.substr(sep + 1);
  }
  auto is = [&](std::initializer_list<const char*> list) {
    for (const char* l : list)
      if (lang == l) return true;
    return false;
  };
  if (lang == "ja") return {932, 932, 10001};
  if (lang == "zh") {
    if (territory == "tw" || territory == "hk" || territory == "mo" || territory == "hant") return {950, 950, 10002};
    return {936, 936, 10008};
  }
  if (lang == "ko") return {949, 949, 10003};
  if (lang == "th") return {874, 874, 10021};
  if (is({"cs", "hu", "pl", "ro", "sk", "sl", "hr", "sq"})) return {1250, 852, 10029};
  if (is({"ru", "uk", "be", "bg", "sr", "mk"})) return {1251, 866, 10007};
  if (lang == "el") return {1253, 737, 10006};
  if (is({"tr", "az"})) return {1254, 857, 10081};
  if (lang == "he" || lang == "iw") return {1255, 862, 10005};
  if (is({"ar", "fa", "ur"})) return {1256, 720, 10004};
  if (is({"et", "lv", "lt"})) return {1257, 775, 10029};
  if (lang == "vi") return {1258, 1258, 10000};
  if (lang == "is") return {1252, 850, 10079};
  if (lang == "en" && (territory.empty() || territory == "us")) return {1252, 437, 10000};
  if (lang.empty() || lang == "c" || lang == "posix") return {1252, 437, 10000};
  return {1252, 850, 10000};
}

TSystemCodePages GetSystemCodePages() {
  std::lock_guard guard(gPagesLock);
  if (!gPages) gPages = CodePagesForLocale(EnvironmentLocale());
  gAnsiPage.store(gPages->Ansi, std::memory_order_relaxed);
  return *gPages;
}

void SetSystemCodePages(const TSystemCodePages& pages) {
  std::lock_guard guard(gPagesLock);
  gPages = pages;
  gAnsiPage.store(pages.Ansi, std::memory_order_relaxed);
}

void ResetSystemCodePages() {
  std::lock_guard guard(gPagesLock);
  gPages.reset();
  gAnsiPage.store(0, std::memory_order_relaxed);
}

int GetACP() {
  const int page = gAnsiPage.load(std::memory_order_relaxed);
  return page != 0 ? page : GetSystemCodePages().Ansi;
}
int GetOEMCP() { return GetSystemCodePages().Oem; }
int GetMACCP() { return GetSystemCodePages().Mac; }

int ResolveCodePage(int codePage) {
  switch (codePage) {
  case CP_ACP:
  case CP_THREAD_ACP: return GetACP();
  case CP_OEMCP: return GetOEMCP();
  case CP_MACCP: return GetMACCP();
  default: return codePage;
  }
}

// ---- Queries ------------------------------------------------------------------------------------------

bool IsCodePageSupported(int codePage) {
  codePage = ResolveCodePage(codePage);
  if (codePage == CP_SYMBOL) return true;
  return ConverterFor(codePage) != nullptr;
}

bool IsDBCSCodePage(int codePage) {
  codePage = ResolveCodePage(codePage);
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 || codePage == 1361;
}

bool IsDBCSLeadByteEx(int codePage, uint8_t b) {
  switch (ResolveCodePage(codePage)) {
  case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  case 936:
  case 949:
  case 950: return b >= 0x81 && b <= 0xFE;
  case 1361: return (b >= 0x84 && b <= 0xD3) || (b >= 0xD8 && b <= 0xDE) || (b >= 0xE0 && b <= 0xF9);
  default: return false;
  }
}

bool IsDBCSLeadByte(uint8_t byte) { return IsDBCSLeadByteEx(CP_ACP, byte); }

size_t CharByteLength(int codePage, std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  codePage = ResolveCodePage(codePage);
  auto b = static_cast<uint8_t>(text[pos]);
  size_t len = 1;
  if (codePage == CP_UTF8) {
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) len = 3;
    else if (b >= 0xF0 && b <= 0xF4) len = 4;
    // Only complete continuation bytes belong to the character.
    for (size_t k = 1; k < len; ++k) {
      if (pos + k >= text.size() || (static_cast<uint8_t>(text[pos + k]) & 0xC0) != 0x80) return k;
    }
    return len;
  }
  if (IsDBCSLeadByteEx(codePage, b) && pos + 1 < text.size()) len = 2;
  return len;
}

// ---- Conversion ---------------------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> gBytesConverted{0};
} // namespace

uint64_t CodePageBytesConverted() { return gBytesConverted.load(std::memory_order_relaxed); }

UnicodeString CodePageToUnicode(std::string_view bytes, int codePage) {
  codePage = ResolveCodePage(codePage);
  if (bytes.empty()) return {};
  gBytesConverted.fetch_add(bytes.size(), std::memory_order_relaxed);
  if (codePage == CP_SYMBOL) return SymbolToUnicode(bytes);
  if (const TPageTable* t = TableFor(codePage)) return TableToUnicode(*t, bytes);
  UConverter* cnv = ConverterFor(codePage);
  if (!cnv) RaiseUnsupported(codePage);
  if (bytes.size() > static_cast<size_t>(INT32_MAX / 2 - 16)) throw EConvertError(u"Text too long to convert");
  TSubstitution sub;
  // UTF-8 that does not decode shows the replacement character, as the platform does there.
  if (codePage == CP_UTF8) sub.Replacement = 0xFFFD;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(cnv, ToUnicodeCallback, &sub, nullptr, nullptr, &err);
  UnicodeString out(bytes.size() * 2 + 16, u'\0');
  auto convert = [&](UnicodeString& dst) {
    err = U_ZERO_ERROR;
    return ucnv_toUChars(cnv, reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()), bytes.data(),
                         static_cast<int32_t>(bytes.size()), &err);
  };
  int32_t n = convert(out);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n) + 1, u'\0');
    n = convert(out);
  }
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING)
    throw EConvertError(Format(u"Cannot convert text from code page %d", {codePage}));
  out.resize(static_cast<size_t>(n));
  return out;
}

AnsiString UnicodeToCodePage(std::u16string_view text, int codePage, bool* usedDefault) {
  codePage = ResolveCodePage(codePage);
  if (usedDefault) *usedDefault = false;
  if (text.empty()) return {};
  if (codePage == CP_SYMBOL) return UnicodeToSymbol(text, usedDefault);
  // The Windows pages of Latin, Greek, Cyrillic, Turkish, Hebrew, Arabic, Baltic and Vietnamese keep ASCII as
  // it is, and an ASCII text (a table's or a field's name) is narrowed as it stands: building the page's table
  // from ICU's converter cost every short command a tenth of a millisecond before it did anything else.
  if (codePage >= 1250 && codePage <= 1258 &&
      std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; }))
    return AnsiString(text.begin(), text.end());
  // A page's table never changes once built: the one this thread used last is taken without the lock.
  thread_local int lastPage = 0;
  thread_local const TPageTable* lastTable = nullptr;
  const TPageTable* t = lastTable && lastPage == codePage ? lastTable : TableFor(codePage);
  if (t) {
    lastPage = codePage;
    lastTable = t;
    bool used = false;
    AnsiString out = TableFromUnicode(*t, text, used);
    if (usedDefault) *usedDefault = used;
    return out;
  }
  UConverter* cnv = ConverterFor(codePage);
  if (!cnv) RaiseUnsupported(codePage);
  if (text.size() > static_cast<size_t>(INT32_MAX / 8 - 16)) throw EConvertError(u"Text too long to convert");
  TSubstitution sub;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(cnv, FromUnicodeCallback, &sub, nullptr, nullptr, &err);
  std::string buf(text.size() * 8 + 16, '\0');
  auto convert = [&] {
    err = U_ZERO_ERROR;
    return ucnv_fromUChars(cnv, buf.data(), static_cast<int32_t>(buf.size()), reinterpret_cast<const UChar*>(text.data()),
                           static_cast<int32_t>(text.size()), &err);
  };
  int32_t n = convert();
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    buf.assign(static_cast<size_t>(n) + 1, '\0');
    n = convert();
  }
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING)
    throw EConvertError(Format(u"Cannot convert text to code page %d", {codePage}));
  buf.resize(static_cast<size_t>(n));
  if (usedDefault) *usedDefault = sub.Used;
  return buf;
}

UnicodeString AnsiToUnicode(std::string_view bytes) { return CodePageToUnicode(bytes, CP_ACP); }
AnsiString UnicodeToAnsi(std::u16string_view text) { return UnicodeToCodePage(text, CP_ACP); }

int CharsetToCodePage(int charset) {
  switch (charset) {
  case 0: return 1252;   // ANSI_CHARSET
  case 1: return GetACP(); // DEFAULT_CHARSET
  case 2: return CP_SYMBOL;
  case 77: return GetMACCP();
  case 128: return 932;  // SHIFTJIS_CHARSET
  case 129: return 949;  // HANGEUL_CHARSET
  case 130: return 1361; // JOHAB_CHARSET
  case 134: return 936;  // GB2312_CHARSET
  case 136: return 950;  // CHINESEBIG5_CHARSET
  case 161: return 1253; // GREEK_CHARSET
  case 162: return 1254; // TURKISH_CHARSET
  case 163: return 1258; // VIETNAMESE_CHARSET
  case 177: return 1255; // HEBREW_CHARSET
  case 178: return 1256; // ARABIC_CHARSET
  case 186: return 1257; // BALTIC_CHARSET
  case 204: return 1251; // RUSSIAN_CHARSET
  case 222: return 874;  // THAI_CHARSET
  case 238: return 1250; // EASTEUROPE_CHARSET
  case 255: return GetOEMCP(); // OEM_CHARSET
  default: return GetACP();
  }
}

} // namespace qzr
