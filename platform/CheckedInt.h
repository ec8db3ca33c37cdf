// Overflow-checked integer arithmetic for sizes, counts, positions and page numbers: an overflow raises
// EIntOverflow ("Integer overflow") instead of wrapping.
#pragma once

#include "platform/Exceptions.h"

#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace qzr {

[[noreturn]] void RaiseIntOverflow();

template <std::integral T>
T CheckedAdd(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) RaiseIntOverflow();
  return r;
}

template <std::integral T>
T CheckedSub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) RaiseIntOverflow();
  return r;
}

template <std::integral T>
T CheckedMul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) RaiseIntOverflow();
  return r;
}

// Converts between integer types, raising EIntOverflow when the value does not fit.
template <std::integral To, std::integral From>
To CheckedCast(From v) {
  if (!std::in_range<To>(v)) RaiseIntOverflow();
  return static_cast<To>(v);
}

} // namespace qzr
