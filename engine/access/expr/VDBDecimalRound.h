// Decimal rounding behind ROUND: a binary float rounded to a number of decimal digits in one of nine modes,
// with a small relative tolerance so that a value written as 2.675 counts as a decimal tie and not as the
// binary value just below it.
//
// Notes on the design:
//  1. All intermediate values are 80-bit extended; the power of ten is built by repeated multiplication.
//  2. The tolerance is dropped where, in units of the last kept digit, it would exceed a quarter unit
//     (above about 4.6e14 units): there it no longer absorbs representation error but moves real values.
//  3. Digits beyond the extended range and scaled values beyond 64 bits are errors, never loops or
//     undefined conversions.
#pragma once

#include <cstdint>

namespace qzr {

enum TVDBRoundingMode : uint8_t {
  rmNone = 0, rmHalfEven = 1, rmHalfPos = 2, rmHalfNeg = 3, rmHalfDown = 4, rmHalfUp = 5,
  rmRndNeg = 6, rmRndPos = 7, rmRndDown = 8, rmRndUp = 9,
};

struct TVDBRoundingModeInfo {
  const char16_t* Name;
  const char16_t* Description;
};
extern const TVDBRoundingModeInfo RoundingModes[10];

constexpr double DefaultRoundTolerance = 5.481726184209375e-16;
constexpr int32_t MaxRoundDigits = 4951; // 10^4951 is the largest power of ten an extended holds

// EInvalidArgument "Invalid floating point operation" for digits past MaxRoundDigits or a scaled value
// outside 64 bits.
long double RoundDecimal(int32_t digits, uint8_t mode, double tolerance, long double x);
long double RoundDecimalDefault(int32_t digits, uint8_t mode, double x);
bool IsNanOrInfinite(long double x);

} // namespace qzr
