/*
 * Checks that callQuietly forwards its arguments, never lets a callback's exception out, whether
 * it is a std::runtime_error or an int, and does nothing for an empty std::function or a null
 * function pointer.
 */
#include "core/call_quietly.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace talvoren {
namespace {

TEST(CallQuietly, PassesTheArgumentsAndKeepsWhatTheCallbackThrows) {
  int got = 0;
  callQuietly(std::function<void(int)>([&](int n) { got = n; }), 7);
  EXPECT_EQ(got, 7);
  EXPECT_NO_THROW(callQuietly(std::function<void(int)>([](int) { throw std::runtime_error("caller's"); }), 1));
  EXPECT_NO_THROW(callQuietly([] { throw 42; }));
}

TEST(CallQuietly, AnUnsetCallbackIsNotCalled) {
  EXPECT_NO_THROW(callQuietly(std::function<void()>()));
  void (*none)(int) = nullptr;
  EXPECT_NO_THROW(callQuietly(none, 3));
}

}  // namespace
}  // namespace talvoren
