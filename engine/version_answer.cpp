/*
 * Parses a signed 32-bit integer from text that is either decimal or hex with a prefix, and gives
 * nothing when the text does not fit that form. StrToInt calls the parser and turns an empty
 * result into a ConvertError that carries the text. The parser skips leading spaces and reads an
 * optional sign. HexPrefixLength then picks a branch: the hex branch builds a raw 32-bit pattern
 * from HexDigit values, and the decimal branch sums digits in 64 bits and rejects anything past
 * the int32 range.
 */
#include "engine/version_answer.h"

namespace engine {

namespace {

// Gives 0 to 15 for one hex digit of either case, and nothing for any other character.
std::optional<uint32_t> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

// Length of the hex prefix at `position`, or 0 when there is none.
size_t HexPrefixLength(const std::string& text, size_t position) {
  if (position >= text.size()) return 0;
  const char first = text[position];
  if (first == '$' || first == 'x' || first == 'X') return 1;
  // A '0' that is not followed by x or X is a decimal digit, so "0" and "007" take the decimal
  // branch.
  if (first == '0' && position + 1 < text.size() &&
      (text[position + 1] == 'x' || text[position + 1] == 'X')) {
    return 2;
  }
  return 0;
}

}  // namespace

ConvertError::ConvertError(const std::string& text)
    : std::runtime_error("'" + text + "' ist kein g\xFCltiger Integerwert") {}

std::optional<int32_t> ParseVersionAnswer(const std::string& text) {
  size_t position = text.find_first_not_of(' ');
  // Text that is empty or holds only spaces has no value.
  if (position == std::string::npos) return std::nullopt;

  bool negative = false;
  if (text[position] == '+' || text[position] == '-') {
    negative = text[position] == '-';
    ++position;
  }

  if (const size_t prefix = HexPrefixLength(text, position); prefix > 0) {
    position += prefix;
    const size_t digits = text.size() - position;
    // An empty run such as "$" fails, and so do 9 or more digits, which would push bits out of 32.
    // For example, "$1FFFFFFFF" has 9 digits.
    if (digits < 1 || digits > 8) return std::nullopt;
    uint32_t pattern = 0;
    for (; position < text.size(); ++position) {
      const auto digit = HexDigit(text[position]);
      if (!digit) return std::nullopt;
      pattern = (pattern << 4) | *digit;
    }
    // Unsigned negation wraps, so "-$80000000" stays INT32_MIN.
    if (negative) pattern = 0u - pattern;
    return static_cast<int32_t>(pattern);
  }

  // A sign with nothing after it, such as "-", has no digits.
  if (position >= text.size()) return std::nullopt;
  // Magnitude of INT32_MIN; any longer run of digits stops growing past it.
  constexpr int64_t limit = int64_t{1} << 31;
  int64_t magnitude = 0;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // The check runs after each digit, so the running value never passes 2^31*10+9 and the int64
    // cannot overflow.
    if (magnitude > limit) return std::nullopt;
  }
  // The value 2147483648 fits only as a negative number: "-2147483648" gives INT32_MIN, and
  // "2147483648" fails.
  if (!negative && magnitude == limit) return std::nullopt;
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int32_t StrToInt(const std::string& text) {
  const auto value = ParseVersionAnswer(text);
  if (!value) throw ConvertError(text);
  return *value;
}

}  // namespace engine
