// Delphi-compatible Format: "%" [index ":"] ["-"] [width] ["." precision] type, with type one of
// d u x e f g n m p s and "%%" for a percent sign; index, width and precision may be "*" (taken from the
// arguments). Floats always use "." and "," whatever the locale. A specifier that does not fit its
// argument, or a missing argument, raises EConvertError.
#pragma once

#include "platform/Strings.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qzr {

// One argument of Format: the typed value of Delphi's "array of const".
class TVarRec {
public:
  enum TKind { vtInteger, vtInt64, vtExtended, vtUnicodeString, vtAnsiString, vtWideChar, vtPointer, vtBoolean };

  TVarRec(int v) : FKind(vtInteger), FInt(v) {}
  TVarRec(unsigned v) : FKind(vtInt64), FInt(v) {}
  TVarRec(long v) : FKind(vtInt64), FInt(v) {}
  TVarRec(unsigned long v) : FKind(vtInt64), FInt(static_cast<int64_t>(v)) {}
  TVarRec(long long v) : FKind(vtInt64), FInt(v) {}
  TVarRec(unsigned long long v) : FKind(vtInt64), FInt(static_cast<int64_t>(v)) {}
  TVarRec(double v) : FKind(vtExtended), FFloat(v) {}
  TVarRec(float v) : FKind(vtExtended), FFloat(v) {}
  TVarRec(const char16_t* v) : FKind(vtUnicodeString), FText(v ? v : u"") {}
  TVarRec(UnicodeString v) : FKind(vtUnicodeString), FText(std::move(v)) {}
  TVarRec(std::u16string_view v) : FKind(vtUnicodeString), FText(v) {}
  TVarRec(char16_t v) : FKind(vtWideChar), FText(1, v) {}
  TVarRec(const void* v) : FKind(vtPointer), FInt(static_cast<int64_t>(reinterpret_cast<uintptr_t>(v))) {}

  // 8-bit text: its bytes are widened one by one (Latin-1), as the engine's 8-bit messages are ASCII.
  static TVarRec Ansi(const AnsiString& v);
  static TVarRec Bool(bool v);

  TKind Kind() const { return FKind; }
  int64_t Int() const { return FInt; }
  double Float() const { return FFloat; }
  const UnicodeString& Text() const { return FText; }

private:
  TVarRec() = default;
  TKind FKind = vtInteger;
  int64_t FInt = 0;
  double FFloat = 0;
  UnicodeString FText;
};

using TVarRecs = std::vector<TVarRec>;

UnicodeString Format(std::u16string_view fmt, const TVarRecs& args);
UnicodeString Format(std::u16string_view fmt, std::initializer_list<TVarRec> args);

// The float texts behind %f, %e, %g and %n (FloatToStrF's fixed, exponent, general and number forms).
UnicodeString FormatFixed(double v, int decimals, bool thousands);
UnicodeString FormatExponent(double v, int precision);
UnicodeString FormatGeneral(double v, int precision);
UnicodeString FloatToStr(double v); // general form, 15 digits

} // namespace qzr
