/*
 * Implements the 8-bit text routines with std::string and 64-bit arithmetic, clamping positions
 * and indices before any substr.
 */
#include "engine/text_routines.h"

#include <algorithm>
#include <limits>

namespace engine {

std::string CopyRange(int32_t start, int32_t end, const std::string& text) {
  // 64-bit arithmetic so that INT32_MIN / INT32_MAX positions cannot overflow.
  const int64_t length = static_cast<int64_t>(text.size());
  const int64_t first = std::max<int64_t>(start, 1);
  const int64_t last = std::min<int64_t>(end, length);
  // Example: CopyRange(16, 25, "VersionString: 12") on 17 characters clamps last to 17 and returns
  // characters 16 and 17, "12".
  if (last < first) return {};
  return text.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
}

std::string SplitPart(char separator, int32_t index, const std::string& text) {
  if (index < 0) return {};
  size_t piece_start = 0;
  // Skips index separators: SplitPart('|', 2, "a||b") moves past positions 1 and 2 and returns
  // "b"; index 3 finds no third separator and gives "".
  for (int32_t skipped = 0; skipped < index; ++skipped) {
    const size_t found = text.find(separator, piece_start);
    if (found == std::string::npos) return {};
    piece_start = found + 1;
  }
  const size_t piece_end = text.find(separator, piece_start);
  // Without a later separator the piece runs to the end of the text.
  return text.substr(piece_start, piece_end == std::string::npos ? std::string::npos
                                                                  : piece_end - piece_start);
}

int32_t CountChar(char c, const std::string& text) {
  const auto count = std::count(text.begin(), text.end(), c);
  // Texts here are far below 2 GiB; the clamp only keeps the result defined.
  return static_cast<int32_t>(std::min<std::ptrdiff_t>(count, std::numeric_limits<int32_t>::max()));
}

std::string ReplaceChar(char c, const std::string& replacement, const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (const char each : text) {
    if (each == c) {
      result += replacement;
    } else {
      result += each;
    }
  }
  return result;
}

}  // namespace engine
