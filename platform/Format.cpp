/*
 * Renders Delphi-style format strings and floating-point numbers as UTF-16 text. Format walks the
 * pattern once from left to right, draws arguments through one shared cursor, checks each
 * argument's kind against the type letter, and pads the resulting piece before appending it. Float
 * specifiers go through FormatFixed, FormatExponent and FormatGeneral, which print with snprintf
 * and then reshape the ASCII text before widening it. A mismatch throws EConvertError, so the
 * caller gets either the whole text or none.
 */
#include "platform/Format.h"

#include "platform/Exceptions.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace qzr {

TVarRec TVarRec::Ansi(const AnsiString& v) {
  TVarRec r;
  r.FKind = vtAnsiString;
  // The unsigned loop variable keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
  // U+00E9, not U+FFE9.
  for (unsigned char c : v) r.FText += static_cast<char16_t>(c);
  return r;
}

// A plain bool would be promoted to int and stored as vtInteger. None of Format's type letters
// accepts vtBoolean, so it rejects such an argument.
TVarRec TVarRec::Bool(bool v) {
  TVarRec r;
  r.FKind = vtBoolean;
  r.FInt = v ? 1 : 0;
  return r;
}

namespace {

[[noreturn]] void InvalidFormat(std::u16string_view fmt) {
  throw EConvertError(u"Format '" + UnicodeString(fmt) + u"' invalid or incompatible with argument");
}

[[noreturn]] void ArgumentMissing(std::u16string_view fmt) {
  throw EConvertError(u"No argument for format '" + UnicodeString(fmt) + u"'");
}

// Takes the lowest digit first and puts each next one in front: 255 in base 16 yields F, then FF.
// Zero needs its own case because the loop would leave the text empty.
std::string Digits(uint64_t v, unsigned base) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s.insert(s.begin(), "0123456789ABCDEF"[v % base]);
    v /= base;
  }
  return s;
}

// Expects digits only, since a sign or point would be counted too. For 1234567, six digits are
// left after the 1 and three after the 4, giving 1,234,567.
std::string InsertThousands(const std::string& intPart) {
  std::string out;
  int n = static_cast<int>(intPart.size());
  for (int i = 0; i < n; ++i) {
    out += intPart[i];
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return out;
}

// Keeps at most 18 significant digits, as the platform's extended-precision conversion does.
int ClampPrecision(int p) { return p < 1 ? 1 : (p > 18 ? 18 : p); }

} // namespace

UnicodeString FormatFixed(double v, int decimals, bool thousands) {
  if (std::isnan(v)) return u"NAN";
  if (std::isinf(v)) return v > 0 ? u"INF" : u"-INF";
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  // The largest double has 309 integer digits; with sign, point, 18 decimals and terminator that
  // still fits.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s(buf);
  // "-0.00" is written without its sign by the platform.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  if (thousands) {
    bool neg = s[0] == '-';
    std::string body = neg ? s.substr(1) : s;
    size_t dot = body.find('.');
    std::string ip = dot == std::string::npos ? body : body.substr(0, dot);
    std::string rest = dot == std::string::npos ? "" : body.substr(dot);
    s = (neg ? "-" : "") + InsertThousands(ip) + rest;
  }
  return AsciiToUtf16(s);
}

UnicodeString FormatExponent(double v, int precision) {
  if (std::isnan(v)) return u"NAN";
  if (std::isinf(v)) return v > 0 ? u"INF" : u"-INF";
  precision = ClampPrecision(precision);
  char buf[64];
  // precision counts all significant digits, but %E counts those after the point, hence the minus
  // one.
  std::snprintf(buf, sizeof buf, "%.*E", precision - 1, v);
  std::string s(buf);
  // C writes at least two exponent digits, and this form needs three, so the text is split and
  // 1.5E+03 becomes 1.5E+003.
  size_t e = s.find('E');
  std::string mant = s.substr(0, e);
  char sign = s[e + 1];
  std::string exp = s.substr(e + 2);
  while (exp.size() < 3) exp.insert(exp.begin(), '0');
  return AsciiToUtf16(mant + "E" + sign + exp);
}

UnicodeString FormatGeneral(double v, int precision) {
  if (std::isnan(v)) return u"NAN";
  if (std::isinf(v)) return v > 0 ? u"INF" : u"-INF";
  precision = ClampPrecision(precision);
  if (v == 0) return u"0";
  char buf[64];
  // This first print finds the exponent after rounding: 9.9996 at precision 4 gives 1.000E+01, so
  // the exponent is 1, not 0.
  std::snprintf(buf, sizeof buf, "%.*E", precision - 1, v);
  std::string s(buf);
  size_t e = s.find('E');
  int exponent = std::stoi(s.substr(e + 1));
  std::string out;
  // At precision 15, 1e15 and 0.000001 become 1E15 and 1E-6, while 0.00001 stays in fixed form.
  if (exponent >= precision || exponent < -5) {
    std::string mant = s.substr(0, e);
    if (mant.find('.') != std::string::npos) {
      while (mant.back() == '0') mant.pop_back();
      if (mant.back() == '.') mant.pop_back();
    }
    out = mant + "E" + (exponent < 0 ? "-" : "") + std::to_string(std::abs(exponent));
  } else {
    int decimals = precision - 1 - exponent;
    if (decimals < 0) decimals = 0;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    out = buf;
    // Without a point the trailing zeros belong to the integer: 100 at precision 3 would shrink to
    // 1.
    if (out.find('.') != std::string::npos) {
      while (out.back() == '0') out.pop_back();
      if (out.back() == '.') out.pop_back();
    }
    if (out == "-0") out = "0";
  }
  return AsciiToUtf16(out);
}

UnicodeString FloatToStr(double v) { return FormatGeneral(v, 15); }

UnicodeString Format(std::u16string_view fmt, std::initializer_list<TVarRec> args) {
  return Format(fmt, TVarRecs(args));
}

UnicodeString Format(std::u16string_view fmt, const TVarRecs& args) {
  UnicodeString out;
  size_t argIndex = 0;
  size_t i = 0;
  const size_t n = fmt.size();

  // An index moves the cursor for good: after "%1:s", a plain "%s" takes argument 2.
  auto nextArg = [&]() -> const TVarRec& {
    if (argIndex >= args.size()) ArgumentMissing(fmt);
    return args[argIndex++];
  };
  // Leaves i alone and returns false when neither '*' nor a digit follows. A '*' uses up an
  // argument ahead of the value being formatted.
  auto readNumber = [&](int& value) -> bool {
    if (i < n && fmt[i] == u'*') {
      const TVarRec& a = nextArg();
      if (a.Kind() != TVarRec::vtInteger && a.Kind() != TVarRec::vtInt64) InvalidFormat(fmt);
      value = static_cast<int>(a.Int());
      ++i;
      return true;
    }
    if (i < n && fmt[i] >= u'0' && fmt[i] <= u'9') {
      int64_t v = 0;
      while (i < n && fmt[i] >= u'0' && fmt[i] <= u'9') {
        v = v * 10 + (fmt[i] - u'0');
        if (v > 1000000) InvalidFormat(fmt);
        ++i;
      }
      value = static_cast<int>(v);
      return true;
    }
    return false;
  };

  while (i < n) {
    char16_t c = fmt[i];
    if (c != u'%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= n) InvalidFormat(fmt);
    if (fmt[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    bool leftJustify = false;
    int width = -1;
    int precision = -1;
    int number = 0;
    // An index and a width share their leading digits: a ':' after them makes them the index.
    if (readNumber(number)) {
      if (i < n && fmt[i] == u':') {
        if (number < 0) InvalidFormat(fmt);
        argIndex = static_cast<size_t>(number);
        ++i;
      } else {
        width = number;
      }
    }
    if (width < 0) {
      if (i < n && fmt[i] == u'-') {
        leftJustify = true;
        ++i;
      }
      if (readNumber(number)) width = number;
    }
    // A bare point means precision 0, unlike -1, which selects the default: "%.s" yields an empty
    // text.
    if (i < n && fmt[i] == u'.') {
      ++i;
      if (!readNumber(precision)) precision = 0;
    }
    if (i >= n) InvalidFormat(fmt);
    char16_t type = fmt[i++];
    if (type >= u'A' && type <= u'Z') type = static_cast<char16_t>(type - u'A' + u'a');
    const TVarRec& a = nextArg();
    const bool isInt = a.Kind() == TVarRec::vtInteger || a.Kind() == TVarRec::vtInt64;
    UnicodeString piece;
    switch (type) {
    case u'd':
    case u'u':
    case u'x': {
      if (!isInt) InvalidFormat(fmt);
      int64_t v = a.Int();
      bool neg = false;
      uint64_t mag;
      if (type == u'd') {
        neg = v < 0;
        // Negating as unsigned gives the right magnitude even for the lowest int64.
        mag = neg ? (0 - static_cast<uint64_t>(v)) : static_cast<uint64_t>(v);
      } else if (a.Kind() == TVarRec::vtInteger) {
        // A 32-bit value wraps at its own width: -1 with %x gives FFFFFFFF, not sixteen F digits.
        mag = static_cast<uint32_t>(static_cast<int32_t>(v));
      } else {
        mag = static_cast<uint64_t>(v);
      }
      std::string digits = Digits(mag, type == u'x' ? 16 : 10);
      // For integers, precision is a minimum digit count: -42 with "%.5d" gives -00042.
      if (precision > 0 && static_cast<int>(digits.size()) < precision)
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
      piece = AsciiToUtf16((neg ? "-" : "") + digits);
      break;
    }
    case u'e':
    case u'f':
    case u'g':
    case u'n':
    case u'm': {
      if (a.Kind() != TVarRec::vtExtended) InvalidFormat(fmt);
      double v = a.Float();
      if (type == u'e') piece = FormatExponent(v, precision < 0 ? 15 : precision);
      else if (type == u'f') piece = FormatFixed(v, precision < 0 ? 2 : precision, false);
      else if (type == u'g') piece = FormatGeneral(v, precision < 0 ? 15 : precision);
      else if (type == u'n') piece = FormatFixed(v, precision < 0 ? 2 : precision, true);
      else {
        // The sign is removed first because parentheses replace it: -1234.5 gives ($1,234.50).
        UnicodeString body = FormatFixed(std::fabs(v), precision < 0 ? 2 : precision, true);
        piece = v < 0 ? u"($" + body + u")" : u"$" + body;
      }
      break;
    }
    case u'p': {
      if (a.Kind() != TVarRec::vtPointer) InvalidFormat(fmt);
      std::string digits = Digits(static_cast<uint64_t>(a.Int()), 16);
      digits.insert(0, sizeof(void*) * 2 - digits.size(), '0');
      piece = AsciiToUtf16(digits);
      break;
    }
    case u's': {
      if (a.Kind() != TVarRec::vtUnicodeString && a.Kind() != TVarRec::vtAnsiString &&
          a.Kind() != TVarRec::vtWideChar)
        InvalidFormat(fmt);
      piece = a.Text();
      if (precision >= 0 && piece.size() > static_cast<size_t>(precision)) piece.resize(precision);
      break;
    }
    default:
      InvalidFormat(fmt);
    }
    // Width is a minimum, so longer text is kept whole, and a negative width from '*' adds no
    // padding.
    if (width > 0 && piece.size() < static_cast<size_t>(width)) {
      UnicodeString pad(static_cast<size_t>(width) - piece.size(), u' ');
      piece = leftJustify ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

} // namespace qzr
