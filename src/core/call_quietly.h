#pragma once

#include <type_traits>
#include <utility>

namespace talvoren {

// Calls a caller's callback (when it is set) from a Qt slot or a queued
// call: nothing it throws may leave there.
template <class Callback, class... Args>
void callQuietly(const Callback& callback, Args&&... args) noexcept {
  try {
    if constexpr (std::is_constructible_v<bool, const Callback&>) {
      if (!callback) return;
    }
    callback(std::forward<Args>(args)...);
  } catch (...) {
  }
}

}  // namespace talvoren
