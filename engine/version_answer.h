#pragma once

// The server's answer to "which version is the latest": a 32-bit integer as
// text, read like the platform's integer conversion.
//
// Accepted: optional leading spaces (the space character only), an optional
// "+" or "-", then either decimal digits whose value fits a signed 32-bit
// integer, or "$", "x", "X", "0x" or "0X" followed by 1 to 8 hex digits of
// either case, taken as a 32-bit pattern ("$FFFFFFFF" is -1; a sign before
// hex negates the pattern with wrap-around). Nothing may follow the digits,
// not even a line end.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace engine {

// Failed text-to-integer conversion; its message is the one the user sees.
class ConvertError : public std::runtime_error {
 public:
  explicit ConvertError(const std::string& text);
};

// The value, or nothing when the text is not in the format above.
std::optional<int32_t> ParseVersionAnswer(const std::string& text);

// The value; throws ConvertError ("'<text>' ist kein g\xFCltiger Integerwert",
// the text unchanged) when the text is not in the format above.
int32_t StrToInt(const std::string& text);

}  // namespace engine
