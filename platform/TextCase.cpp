// Case mapping and the engine's comparator through ICU; the invariants are in TextCase.h.
#include "platform/TextCase.h"

#include "platform/CodePages.h"
#include "platform/Exceptions.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace qzr {

namespace {

// ---- Case mapping -------------------------------------------------------------------------------------

char16_t UpperUnit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  // Half of a surrogate pair has no case of its own, so characters beyond U+FFFF pass through
  // unchanged.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  UChar32 u = u_toupper(c);
  // One unit must map to one unit, since callers write the result in place. A mapping that would
  // need a surrogate pair is dropped and the character kept.
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

char16_t LowerUnit(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  UChar32 u = u_tolower(c);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

// A character of 8-bit text mapped through UTF-16; kept when the other case does not take the same bytes.
std::string MapCharacter(std::string_view bytes, int codePage, bool upper) {
  UnicodeString wide = CodePageToUnicode(bytes, codePage);
  // Bytes that decode to nothing or to several units are not one character to map, and are given
  // back as they came.
  if (wide.size() != 1) return std::string(bytes);
  char16_t mapped = upper ? UpperUnit(wide[0]) : LowerUnit(wide[0]);
  if (mapped == wide[0]) return std::string(bytes);
  bool usedDefault = false;
  std::string back = UnicodeToCodePage(std::u16string_view(&mapped, 1), codePage, &usedDefault);
  // MapBuffer copies the result over the original bytes, so its length must match exactly; a
  // substituted default character would destroy the text.
  if (usedDefault || back.size() != bytes.size()) return std::string(bytes);
  return back;
}

using TByteTable = std::array<uint8_t, 256>;

// The single-byte characters of a code page in one direction, built once per page.
const TByteTable& ByteTable(int codePage, bool upper) {
  // The lock covers finding and building. The reference stays valid after it is released, because
  // tables are never replaced or removed and each has its own heap block.
  static std::mutex lock;
  static std::map<std::pair<int, bool>, std::unique_ptr<TByteTable>> tables;
  std::lock_guard guard(lock);
  // The slot is filled only once the table is complete, so an exception while building leaves it
  // empty and the next call tries again.
  auto& slot = tables[{codePage, upper}];
  if (!slot) {
    auto table = std::make_unique<TByteTable>();
    for (int b = 0; b < 256; ++b) {
      (*table)[b] = static_cast<uint8_t>(b);
      // A lead byte, or a UTF-8 byte from 0x80 up, is no character alone. It keeps the identity
      // entry set above.
      if (IsDBCSLeadByteEx(codePage, static_cast<uint8_t>(b))) continue;
      if (codePage == CP_UTF8 && b >= 0x80) continue;
      char c = static_cast<char>(b);
      std::string m = MapCharacter(std::string_view(&c, 1), codePage, upper);
      if (m.size() == 1) (*table)[b] = static_cast<uint8_t>(m[0]);
    }
    slot = std::move(table);
  }
  return *slot;
}

void MapBuffer(char* buffer, size_t length, int codePage, bool upper) {
  codePage = ResolveCodePage(codePage);
  if (!IsCodePageSupported(codePage)) {
    // Without a table only ASCII letters are known.
    for (size_t i = 0; i < length; ++i) {
      char& c = buffer[i];
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return;
  }
  const TByteTable& table = ByteTable(codePage, upper);
  std::string_view text(buffer, length);
  size_t i = 0;
  while (i < length) {
    size_t n = CharByteLength(codePage, text, i);
    // A length of 0 is handled like 1, so the loop always moves on.
    if (n <= 1) {
      buffer[i] = static_cast<char>(table[static_cast<uint8_t>(buffer[i])]);
      i += 1;
      continue;
    }
    // text looks into the buffer being changed. MapCharacter returns a separate string, so the
    // character is fully read before its bytes are overwritten.
    std::string m = MapCharacter(text.substr(i, n), codePage, upper);
    for (size_t k = 0; k < n; ++k) buffer[i + k] = m[k];
    i += n;
  }
}

template <typename Char>
Char AsciiUpper(Char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<Char>(c - 32) : c;
}
template <typename Char>
Char AsciiLower(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c + 32) : c;
}

template <typename Char>
int AsciiCompareText(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    using U = std::make_unsigned_t<Char>;
    // Goes through the unsigned type because a plain char may be signed, and bytes from 0x80 up
    // would then sort before ASCII. Comparing in upper case puts "_" after the letters: "a"
    // against "_" gives 0x41 - 0x5F = -30, so callers may rely on the sign only.
    int ca = static_cast<U>(AsciiUpper(a[i]));
    int cb = static_cast<U>(AsciiUpper(b[i]));
    if (ca != cb) return ca - cb;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// ---- Collation ----------------------------------------------------------------------------------------

struct TCollators {
  std::string Locale;
  UCollator* CaseSensitive = nullptr;   // tertiary strength
  UCollator* CaseInsensitive = nullptr; // secondary strength: accents count, case does not
  // Also closes the first collator when opening the second one throws. The null checks are for
  // that half-built state.
  ~TCollators() {
    if (CaseSensitive) ucol_close(CaseSensitive);
    if (CaseInsensitive) ucol_close(CaseInsensitive);
  }
};

// Guards both variables below. A comparison holds it only while fetching the collators, not while
// comparing.
std::mutex gCollatorLock;
std::string gLocaleSetting;                    // "" = the environment's
std::shared_ptr<const TCollators> gCollators;  // built on first use

std::string EnvironmentCollationLocale() {
  // The first variable that is set and not empty decides, in the order POSIX gives them.
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return IcuLocaleFromPosix(v);
  }
  return "en_US";
}

// An unusable locale falls back to the root collation; only when that fails too is an exception
// raised. The caller owns the collator returned.
UCollator* OpenCollator(const std::string& locale, UColAttributeValue strength) {
  UErrorCode err = U_ZERO_ERROR;
  UCollator* c = ucol_open(locale.c_str(), &err);
  if (U_FAILURE(err) || !c) {
    if (c) ucol_close(c);
    err = U_ZERO_ERROR;
    c = ucol_open("", &err); // the root collation
    if (U_FAILURE(err) || !c) throw Exception(u"Cannot open the text collator");
  }
  err = U_ZERO_ERROR;
  ucol_setStrength(c, strength);
  // Symbols and punctuation take part in the order, as in a string sort.
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &err);
  // ICU functions do nothing when handed an error code that already reports a failure, so it is
  // cleared to keep one refused attribute from blocking the next.
  err = U_ZERO_ERROR;
  ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_OFF, &err);
  return c;
}

// Answers a shared reference, not a bare pointer: SetCollationLocale may drop gCollators while
// another thread is comparing, and the old collators are closed only when their last user lets go.
std::shared_ptr<const TCollators> Collators() {
  std::lock_guard guard(gCollatorLock);
  if (!gCollators) {
    auto c = std::make_shared<TCollators>();
    c->Locale = gLocaleSetting.empty() ? EnvironmentCollationLocale() : gLocaleSetting;
    c->CaseSensitive = OpenCollator(c->Locale, UCOL_TERTIARY);
    c->CaseInsensitive = OpenCollator(c->Locale, UCOL_SECONDARY);
    // Published only after both collators are open; a failure leaves gCollators empty and the next
    // call starts over.
    gCollators = std::move(c);
  }
  return gCollators;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Code units compared after case folding; 8-bit units are taken for the ASCII characters they are.
template <typename Char>
int FoldedCompare(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  using U = std::make_unsigned_t<Char>;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const UChar32 ua = U(a[i]), ub = U(b[i]);
    // Surrogates are compared as they stand, so characters beyond U+FFFF are told apart by case
    // here even though their neighbours are folded.
    UChar32 ca = (ua >= 0xD800 && ua <= 0xDFFF) ? ua : u_foldCase(ua, U_FOLD_CASE_DEFAULT);
    UChar32 cb = (ub >= 0xD800 && ub <= 0xDFFF) ? ub : u_foldCase(ub, U_FOLD_CASE_DEFAULT);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// < 0, 0, > 0 under the total order of invariant 2.
int CollateWide(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  // ICU takes lengths as int32_t; a longer text would be cut or turn negative in the casts below.
  if (a.size() > INT32_MAX || b.size() > INT32_MAX) throw ERangeError(SRangeError);
  auto coll = Collators();
  UCollationResult r = ucol_strcoll(ignoreCase ? coll->CaseInsensitive : coll->CaseSensitive,
                                    reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                                    reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
  if (r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
  // The collator finds texts equal that differ only in characters it ignores. The second
  // comparison separates them: "a" against "a" followed by U+0001 gives -1, by length. Without
  // ignoreCase, 0 therefore means identical units.
  return ignoreCase ? FoldedCompare(a, b) : CompareStr(a, b);
}

int ToCstr(int sign) { return sign < 0 ? CSTR_LESS_THAN : sign > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL; }

// CollateWide of two ASCII texts, which every code page reads as the same characters and which are their own
// UTF-8: the collator reads the bytes as they stand instead of wide copies that would hold a long text three
// times over. False when the collator fails, and the caller goes the wide way.
bool CollateAscii(std::string_view a, std::string_view b, bool ignoreCase, int& result) {
  if (a.size() > INT32_MAX || b.size() > INT32_MAX) throw ERangeError(SRangeError);
  auto coll = Collators();
  UErrorCode err = U_ZERO_ERROR;
  const UCollationResult r = ucol_strcollUTF8(ignoreCase ? coll->CaseInsensitive : coll->CaseSensitive, a.data(),
                                              static_cast<int32_t>(a.size()), b.data(),
                                              static_cast<int32_t>(b.size()), &err);
  // result is left untouched here, so the caller must not use it after false.
  if (U_FAILURE(err)) return false;
  // Texts the collator finds equal are told apart as CollateWide and CollateAnsi do: by their folded units,
  // then by their bytes, upper-cased or not (for ASCII the folded units already decide when case is ignored).
  if (r != UCOL_EQUAL)
    result = r == UCOL_LESS ? -1 : 1;
  else
    result = ignoreCase ? FoldedCompare(a, b) : Sign(a.compare(b));
  return true;
}

// Compares two 8-bit texts in up to three stages: the ASCII short cut, then the decoded texts
// through CollateWide, then the bytes. What a side already carries, its ASCII answer or its
// decoded text, is used instead of being worked out again, so it must belong to the same Text.
int CollateAnsi(const TAnsiCompareSide& a, const TAnsiCompareSide& b, bool ignoreCase) {
  // The second text is looked at only when the first is ASCII: a long text of one side costs nothing more.
  const bool ascii = (a.AsciiKnown ? a.Ascii : IsPlainAscii(a.Text)) && (b.AsciiKnown ? b.Ascii : IsPlainAscii(b.Text));
  if (int r = 0; ascii && CollateAscii(a.Text, b.Text, ignoreCase, r)) return r;
  // Each stays empty when its side brings its own Wide text; they must live until CollateWide
  // returns.
  UnicodeString wa, wb;
  if (!a.Wide) wa = AnsiToUnicode(a.Text);
  if (!b.Wide) wb = AnsiToUnicode(b.Text);
  int r = CollateWide(a.Wide ? *a.Wide : wa, b.Wide ? *b.Wide : wb, ignoreCase);
  if (r != 0) return r;
  if (ignoreCase) {
    // Texts equal after folding may still differ in bytes that do not decode.
    AnsiString ua = AnsiUpperCase(a.Text), ub = AnsiUpperCase(b.Text);
    return Sign(ua.compare(ub));
  }
  // Different bytes can decode to the same characters. Comparing them last means that a
  // case-sensitive 0 stands for identical bytes. std::string_view compares char as unsigned, so
  // high bytes sort after ASCII.
  return Sign(a.Text.compare(b.Text));
}

int CollateAnsi(std::string_view a, std::string_view b, bool ignoreCase) {
  return CollateAnsi(TAnsiCompareSide{a}, TAnsiCompareSide{b}, ignoreCase);
}

} // namespace

// ---- Locale-aware case mapping ------------------------------------------------------------------------

void CharUpperBuffW(char16_t* buffer, size_t length) {
  // Works unit by unit in place, so the length never changes. Mappings that grow, such as that of
  // U+00DF to "SS", are left to FullUpperCase.
  for (size_t i = 0; i < length; ++i) buffer[i] = UpperUnit(buffer[i]);
}

void CharLowerBuffW(char16_t* buffer, size_t length) {
  for (size_t i = 0; i < length; ++i) buffer[i] = LowerUnit(buffer[i]);
}

UnicodeString WideUpperCase(std::u16string_view text) {
  UnicodeString s(text);
  CharUpperBuffW(s.data(), s.size());
  return s;
}

UnicodeString WideLowerCase(std::u16string_view text) {
  UnicodeString s(text);
  CharLowerBuffW(s.data(), s.size());
  return s;
}

UnicodeString AnsiUpperCase(std::u16string_view text) { return WideUpperCase(text); }

// Upper-cases with mappings that may lengthen the text. ends, when given, gets for each input unit
// the output length once its character was written: "a" followed by U+00DF becomes "ASS" with ends
// 1 and 3. A position in the result can so be traced back to the source.
UnicodeString FullUpperCase(std::u16string_view text, std::vector<size_t>* ends) {
  UnicodeString out;
  out.reserve(text.size());
  if (ends) ends->assign(text.size(), 0);
  for (size_t i = 0; i < text.size();) {
    const char16_t c = text[i];
    size_t n = 1;
    if (c < 0x80) {
      out += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    } else {
      // A valid pair is mapped as one character; a lone surrogate goes through by itself.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) n = 2;
      // No full mapping is longer than three characters; the room covers them as surrogate pairs too.
      UChar mapped[8];
      UErrorCode error = U_ZERO_ERROR;
      const int32_t length = u_strToUpper(mapped, 8, reinterpret_cast<const UChar*>(text.data() + i),
                                          static_cast<int32_t>(n), "", &error);
      if (U_SUCCESS(error) && length > 0 && length <= 8)
        out.append(reinterpret_cast<const char16_t*>(mapped), static_cast<size_t>(length));
      else
        out.append(text.substr(i, n));
    }
    if (ends)
      for (size_t k = i; k < i + n; ++k) (*ends)[k] = out.size();
    i += n;
  }
  return out;
}
UnicodeString AnsiLowerCase(std::u16string_view text) { return WideLowerCase(text); }

// Units before from are not looked at: the caller must already know that they match. Unequal
// lengths answer false at once, because the mapping is unit for unit. A from at or past the end
// answers true for equal lengths.
bool SameUpperCaseFrom(std::u16string_view a, std::u16string_view b, size_t from) {
  if (a.size() != b.size()) return false;
  for (size_t i = from; i < a.size(); ++i)
    if (a[i] != b[i] && UpperUnit(a[i]) != UpperUnit(b[i])) return false;
  return true;
}

void CharUpperBuffA(char* buffer, size_t length) { MapBuffer(buffer, length, CP_ACP, true); }
void CharLowerBuffA(char* buffer, size_t length) { MapBuffer(buffer, length, CP_ACP, false); }

AnsiString CodePageUpperCase(std::string_view text, int codePage) {
  AnsiString s(text);
  MapBuffer(s.data(), s.size(), codePage, true);
  return s;
}

AnsiString CodePageLowerCase(std::string_view text, int codePage) {
  AnsiString s(text);
  MapBuffer(s.data(), s.size(), codePage, false);
  return s;
}

AnsiString AnsiUpperCase(std::string_view text) { return CodePageUpperCase(text, CP_ACP); }
AnsiString AnsiLowerCase(std::string_view text) { return CodePageLowerCase(text, CP_ACP); }

// ---- ASCII-only ---------------------------------------------------------------------------------------

UnicodeString UpperCase(std::u16string_view text) {
  UnicodeString s(text);
  for (char16_t& c : s) c = AsciiUpper(c);
  return s;
}

UnicodeString LowerCase(std::u16string_view text) {
  UnicodeString s(text);
  for (char16_t& c : s) c = AsciiLower(c);
  return s;
}

AnsiString UpperCase(std::string_view text) {
  AnsiString s(text);
  for (char& c : s) c = AsciiUpper(c);
  return s;
}

AnsiString LowerCase(std::string_view text) {
  AnsiString s(text);
  for (char& c : s) c = AsciiLower(c);
  return s;
}

int CompareText(std::u16string_view a, std::u16string_view b) { return AsciiCompareText(a, b); }
int CompareText(std::string_view a, std::string_view b) { return AsciiCompareText(a, b); }
// ASCII mapping keeps the length, so texts of different lengths are told apart without reading
// them.
bool SameText(std::u16string_view a, std::u16string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }
bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

int CompareStr(std::u16string_view a, std::u16string_view b) {
  int r = a.compare(b);
  // Reduced to -1, 0 or 1, unlike CompareText, which may answer a difference of units. The order
  // is that of code units, so a surrogate pair sorts before U+E000.
  return Sign(r);
}

// ---- The comparator -----------------------------------------------------------------------------------

int CompareStringW(uint32_t /*locale*/, uint32_t flags, std::u16string_view a, std::u16string_view b) {
  // The locale argument has no effect; the order comes from the process-wide collators. Of the
  // flags, only NORM_IGNORECASE is read.
  return ToCstr(CollateWide(a, b, (flags & NORM_IGNORECASE) != 0));
}

int CompareStringA(uint32_t /*locale*/, uint32_t flags, std::string_view a, std::string_view b) {
  return ToCstr(CollateAnsi(a, b, (flags & NORM_IGNORECASE) != 0));
}

int CompareStringA(uint32_t /*locale*/, uint32_t flags, const TAnsiCompareSide& a, const TAnsiCompareSide& b) {
  return ToCstr(CollateAnsi(a, b, (flags & NORM_IGNORECASE) != 0));
}

int AnsiCompareStr(std::u16string_view a, std::u16string_view b) { return CollateWide(a, b, false); }
int AnsiCompareText(std::u16string_view a, std::u16string_view b) { return CollateWide(a, b, true); }
int AnsiCompareStr(std::string_view a, std::string_view b) { return CollateAnsi(a, b, false); }
int AnsiCompareText(std::string_view a, std::string_view b) { return CollateAnsi(a, b, true); }
// Needs more than a tie in the collator: the folded units must match too, so an extra ignorable
// character makes the texts differ.
bool AnsiSameText(std::u16string_view a, std::u16string_view b) { return CollateWide(a, b, true) == 0; }
bool AnsiSameText(std::string_view a, std::string_view b) { return CollateAnsi(a, b, true) == 0; }

// Cuts the code set and modifier off before testing for the plain locales, so "C.UTF-8" is
// recognised as "C" and becomes "en_US", while "de-DE.UTF-8@euro" becomes "de_DE".
std::string IcuLocaleFromPosix(std::string name) {
  size_t end = name.find_first_of(".@");
  if (end != std::string::npos) name.resize(end);
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

// Opens the collators if none are in place. The answer is the name asked for, even where
// OpenCollator fell back to the root collation.
std::string GetCollationLocale() { return Collators()->Locale; }

// Only records the name and drops the current collators; the next comparison opens new ones, so a
// bad name is not reported here. An empty name goes back to the environment, which is read again
// at that point. Anything kept in sorted order under the old locale may no longer be in order.
void SetCollationLocale(const std::string& localeName) {
  std::lock_guard guard(gCollatorLock);
  gLocaleSetting = localeName.empty() ? std::string() : IcuLocaleFromPosix(localeName);
  gCollators.reset();
}

bool IsPlainAscii(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xE9 would be negative and pass as below
  // 0x80. Empty text counts as ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace qzr
