// Helpers for tests of the engine: run a piece of code that must raise the engine's error and look at it.
#pragma once

#include "engine/storage/base/VDBExcept.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qzrtest {

// Runs f, which must raise EVDBException, and answers the exception (a failure of the test when it does not).
template <typename F>
qzr::EVDBException CaughtVDB(F&& f) {
  try {
    f();
  } catch (const qzr::EVDBException& e) {
    return e;
  }
  ADD_FAILURE() << "no EVDBException";
  return qzr::EVDBException::CreateNative(0, u"");
}

// Runs f and answers the native code of the EVDBException it raised, 0 when it raised none.
template <typename F>
int32_t NativeCodeOf(F&& f) {
  try {
    f();
  } catch (const qzr::EVDBException& e) {
    return e.NativeError();
  }
  return 0;
}

} // namespace qzrtest
