// The per-file bar takes 32-bit values. Files of 2 GiB and more are shown by
// halving size and position together until the size fits, so the bar keeps
// the true proportion instead of wrapping to a negative maximum.
#pragma once

#include <cstdint>
#include <utility>

namespace engine {

// Returns {maximum, position} for the bar.
inline std::pair<int32_t, int32_t> ProgressFor(int64_t size, int64_t position) {
  if (size < 0) size = 0;
  if (position < 0) position = 0;
  while (size > INT32_MAX || position > INT32_MAX) {
    size >>= 1;
    position >>= 1;
  }
  return {static_cast<int32_t>(size), static_cast<int32_t>(position)};
}

}  // namespace engine
