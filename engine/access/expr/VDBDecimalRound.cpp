// Decimal rounding; see VDBDecimalRound.h.
#include "engine/access/expr/VDBDecimalRound.h"

#include "platform/Exceptions.h"

#include <cmath>
#include <cstring>

namespace qzr {

// Rounds by scaling the value until the last kept digit is the unit, shifting it by the tolerance
// or by a half, taking the nearest integer and scaling back. Each mode differs only in that shift
// and in whether it works on the magnitude. The mode number indexes this table, so its rows must
// keep the order of TVDBRoundingMode.
const TVDBRoundingModeInfo RoundingModes[10] = {
    {u"None", u"No rounding."},
    {u"HalfEven", u"Round to nearest or to even whole number (a.k.a Bankers) "},
    {u"HalfPos", u"Round to nearest or toward positive"},
    {u"HalfNeg", u"Round to nearest or toward negative"},
    {u"HalfDown", u"Round to nearest or toward zero"},
    {u"HalfUp", u"Round to nearest or away from zero"},
    {u"RndNeg", u"Round toward negative. (a.k.a. Floor) "},
    {u"RndPos", u"Round toward positive. (a.k.a. Ceil ) "},
    {u"RndDown", u"Round toward zero. (a.k.a. Trunc) "},
    {u"RndUp", u"Round away from zero."},
};

namespace {

[[noreturn]] void InvalidOp() { throw EInvalidArgument(u"Invalid floating point operation"); }

// Nearest integer, ties to even, as a 64-bit integer.
long double R(long double v) {
  // Written as a negated range test so that a NaN, which fails every comparison, is rejected too.
  if (!(v > -9223372036854775808.0L && v < 9223372036854775808.0L)) InvalidOp();
  return static_cast<long double>(llrintl(v));
}

} // namespace

bool IsNanOrInfinite(long double x) { return std::isnan(x) || std::isinf(x); }

long double RoundDecimal(int32_t digits, uint8_t mode, double tolerance, long double x) {
  if (IsNanOrInfinite(x) || mode == rmNone) return x;
  if (digits > MaxRoundDigits || digits < -MaxRoundDigits) InvalidOp();
  const int32_t n = digits < 0 ? -digits : digits;
  long double scale = 1.0L;
  for (int32_t i = 0; i < n; ++i) scale *= 10.0L;
  long double y, e;
  if (digits >= 0) {
    y = x * scale;
    e = std::fabs(x * tolerance) * scale;
  } else {
    y = x / scale;
    e = std::fabs(x * tolerance) / scale;
  }
  if (e > 0.25L) e = 0;
  long double r;
  switch (mode) {
  case rmHalfEven:
    // Shifts down first and keeps an even result: 2.5 gives 2. For 3.5 this gives the odd 3, so
    // the upward shift decides and gives 4.
    r = R(y - e);
    if (std::fmod(r, 2.0L) != 0) r = R(y + e);
    break;
  case rmHalfPos: r = R(y + e); break;
  case rmHalfNeg: r = R(y - e); break;
  case rmHalfDown: r = R(std::fabs(y) - e); break;
  case rmHalfUp: r = R(std::fabs(y) + e); break;
  // Floor by way of nearest: 2.3 becomes 1.8 and then 2. For 3.0 the added e lifts 2.5 off the
  // tie, which would otherwise go to the even 2.
  case rmRndNeg: r = R(y + e - 0.5L); break;
  case rmRndPos: r = R(y + 0.5L - e); break;
  case rmRndDown: r = R(std::fabs(y) + e - 0.5L); break;
  case rmRndUp: r = R(std::fabs(y) + 0.5L - e); break;
  default: r = R(y); break;
  }
  long double result = digits >= 0 ? r / scale : r * scale;
  // These four modes rounded the magnitude, so the sign comes back here: -2.5 with HalfUp becomes
  // 3 and then -3.
  if ((mode == rmHalfDown || mode == rmHalfUp || mode == rmRndDown || mode == rmRndUp) && x < 0) result = -result;
  return result;
}

long double RoundDecimalDefault(int32_t digits, uint8_t mode, double x) {
  return RoundDecimal(digits, mode, DefaultRoundTolerance, static_cast<long double>(x));
}

} // namespace qzr
