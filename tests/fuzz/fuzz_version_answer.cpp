// Fuzz target for the version answer conversion. Besides crashes it checks
// the parser against an independent reference: a regular expression for the
// format and strtoll/strtoull for the value.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "engine/version_answer.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The format, written once more in a different way than the parser.
const std::regex& Format() {
  static const std::regex format(R"(^ *([+-]?)(?:([0-9]+)|(?:\$|x|X|0x|0X)([0-9A-Fa-f]{1,8}))$)");
  return format;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto value = engine::ParseVersionAnswer(text);

  try {
    const int32_t converted = engine::StrToInt(text);
    Check(value && *value == converted);
  } catch (const engine::ConvertError& error) {
    Check(!value);
    // what() is a C string: a NUL in the answer cuts the message short there.
    const std::string message = "'" + text + "' ist kein g\xFCltiger Integerwert";
    Check(std::string(error.what()) == message.substr(0, message.find('\0')));
  }

  // libstdc++'s regex recurses per character; long inputs add nothing here.
  if (size > 64) return 0;
  std::smatch match;
  if (!std::regex_match(text, match, Format())) {
    Check(!value);
    return 0;
  }
  const bool negative = match[1].str() == "-";
  if (match[2].matched) {
    // Leading zeros may run long; strtoll saturates, so only short digit runs
    // are compared by value and anything over ten digits is out of range.
    std::string digits = match[2].str();
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    const long long reference = std::strtoll((match[1].str() + digits).c_str(), nullptr, 10);
    if (digits.size() <= 10 && reference >= INT32_MIN && reference <= INT32_MAX) {
      Check(value && *value == reference);
    } else {
      Check(!value);
    }
  } else {
    uint32_t pattern = static_cast<uint32_t>(std::strtoull(match[3].str().c_str(), nullptr, 16));
    if (negative) pattern = 0u - pattern;
    Check(value && *value == static_cast<int32_t>(pattern));
  }
  return 0;
}
