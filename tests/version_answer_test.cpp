#include "engine/version_answer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

struct Case {
  std::string text;
  std::optional<int32_t> expected;  // nullopt: not a number
};

std::string Shown(const std::string& text) {
  std::string shown;
  for (const unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) {
      static const char digits[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += digits[c >> 4];
      shown += digits[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return "\"" + shown + "\"";
}

TEST(VersionAnswer, AcceptsDecimalAndHexAndRefusesEverythingElse) {
  const std::vector<Case> cases = {
      // Decimal, with the range limits and leading zeros.
      {"43", 43},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"00000000000000000000042", 42},
      {"+43", 43},
      {"-5", -5},
      {"  43", 43},
      {"2147483647", kMax},
      {"-2147483648", kMin},
      {"2147483648", std::nullopt},
      {"+2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      // Hex: every prefix, both cases, 32-bit patterns and signed wrap-around.
      {"$2B", 43},
      {"$2b", 43},
      {"x2B", 43},
      {"X2b", 43},
      {"0x2B", 43},
      {"0X2b", 43},
      {" -$2B", -43},
      {"+$10", 16},
      {"$FFFFFFFF", -1},
      {"$80000000", kMin},
      {"$7fffffff", kMax},
      {"-$1", -1},
      {"-$80000000", kMin},
      {"-$FFFFFFFF", 1},
      {"$00000001", 1},
      {"$123456789", std::nullopt},
      {"$000000001", std::nullopt},
      {"$", std::nullopt},
      {"x", std::nullopt},
      {"0x", std::nullopt},
      {"$G", std::nullopt},
      {"$-1", std::nullopt},
      {"$ 1", std::nullopt},
      {"0x0x1", std::nullopt},
      {"00x1", std::nullopt},
      {"0$1", std::nullopt},
      // Nothing else may come before, between or after.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"\t43", std::nullopt},
      {"\n43", std::nullopt},
      {"43 ", std::nullopt},
      {"43\r\n", std::nullopt},
      {"43\n", std::nullopt},
      {std::string("4\0" "3", 3), std::nullopt},
      {std::string("43\0", 3), std::nullopt},
      {"1 2", std::nullopt},
      {"1e3", std::nullopt},
      {"43abc", std::nullopt},
      {"\xEF\xBB\xBF" "43", std::nullopt},
  };

  for (const Case& each : cases) {
    EXPECT_EQ(engine::ParseVersionAnswer(each.text), each.expected) << Shown(each.text);
    if (each.expected) {
      EXPECT_EQ(engine::StrToInt(each.text), *each.expected) << Shown(each.text);
    } else {
      EXPECT_THROW(engine::StrToInt(each.text), engine::ConvertError) << Shown(each.text);
    }
  }
}

TEST(VersionAnswer, ErrorMessageQuotesTheTextUnchanged) {
  const std::vector<std::string> texts = {"43\r\n", "", "abc\xFC", " 4 "};
  for (const std::string& text : texts) {
    try {
      engine::StrToInt(text);
      ADD_FAILURE() << "no error for " << Shown(text);
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "'" + text + "' ist kein g\xFCltiger Integerwert")
          << Shown(text);
    }
  }
}

}  // namespace
