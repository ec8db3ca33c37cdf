// Reading the viewer's command line.
#include "app/CommandLine.h"

#include "app/bsSysPath.h"

namespace qzr {

namespace {

// Turns argv into UTF-16 parameters and these into a start request. The process-wide list is a
// local static, created on first use, which SetParamStrings replaces and ParamStrings hands out by
// reference. ReadCommandLine uses only the list it is given, finding values with FindSwitchValue
// and reading the top node's number with StrToIntDefault.
TParamList& ProcessParams() {
  static TParamList params;
  return params;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  return -1;
}

} // namespace

// Stops at argc or at the first null entry, whichever comes first; a null argv gives an empty
// list.
TParamList ParamsFromArgv(int argc, const char* const* argv) {
  TParamList params;
  for (int i = 0; i < argc && argv && argv[i]; ++i)
    params.push_back(Utf8ToUtf16(argv[i]));
  return params;
}

const TParamList& ParamStrings() { return ProcessParams(); }

void SetParamStrings(TParamList Params) { ProcessParams() = std::move(Params); }

std::optional<UnicodeString> FindSwitchValue(const TParamList& Params, const UnicodeString& Name) {
  const UnicodeString sw = u"-" + Name;
  // Writing i + 1 < size() avoids the unsigned wrap of size() - 1 on an empty list. A value may
  // itself look like a switch: "-id -first 5" gives id "-first" and first "5".
  for (size_t i = 1; i + 1 < Params.size(); ++i)
    if (Params[i] == sw)
      return Params[i + 1];
  return std::nullopt;
}

int32_t StrToIntDefault(const UnicodeString& Text, int32_t Default) noexcept {
  size_t i = 0;
  while (i < Text.size() && Text[i] == u' ')
    ++i;
  bool negative = false;
  if (i < Text.size() && (Text[i] == u'+' || Text[i] == u'-')) {
    negative = Text[i] == u'-';
    ++i;
  }
  int base = 10;
  if (i < Text.size() && Text[i] == u'$') {
    base = 16;
    ++i;
  } else if (i < Text.size() && (Text[i] == u'x' || Text[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < Text.size() && Text[i] == u'0' && (Text[i + 1] == u'x' || Text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // Catches blank text, a lone sign and a bare prefix such as "$" or "0x".
  if (i == Text.size())
    return Default;
  // Hexadecimal may use all 32 bits (as the run-time library allows); decimal must fit the signed range.
  const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  // The limit is checked after each digit, so 64 bits cannot overflow.
  uint64_t value = 0;
  for (; i < Text.size(); ++i) {
    int d = HexDigit(Text[i]);
    if (d < 0 || d >= base)
      return Default;
    value = value * base + d;
    if (value > limit)
      return Default;
  }
  uint32_t bits = static_cast<uint32_t>(value);
  // Negates modulo 2^32: "-2147483648" yields the lowest int32_t, and "-$FFFFFFFF" yields 1.
  if (negative)
    bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

TStartRequest ReadCommandLine(const TParamList& Params) {
  TStartRequest request;
  std::optional<UnicodeString> id = FindSwitchValue(Params, u"id");
  std::optional<UnicodeString> file = FindSwitchValue(Params, u"file");
  std::optional<UnicodeString> first = FindSwitchValue(Params, u"first");
  std::optional<UnicodeString> name = FindSwitchValue(Params, u"name");

  if (file)
    request.Path = LongPathName(*file);
  // Also reached when "-file" was given but its path came out empty.
  if (request.Path.empty() && Params.size() > 1)
    request.Path = Params[1];
  // Goes through a number, so "$10" becomes "16" and unreadable text "0"; SelectID below keeps its
  // text as typed.
  request.RootID = IntToStr(first ? StrToIntDefault(*first, 0) : 0);
  request.RootCaption = name.value_or(UnicodeString());
  request.SelectID = id && !id->empty() ? *id : UnicodeString(u"0");
  return request;
}

} // namespace qzr
