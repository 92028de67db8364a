#include "engine/text_routines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

struct Case {
  const char* name;
  std::function<std::string()> call;
  std::string expected;
};

std::string Count(char c, const std::string& text) {
  return std::to_string(engine::CountChar(c, text));
}

TEST(TextRoutines, Table) {
  using engine::CopyRange;
  using engine::ReplaceChar;
  using engine::SplitPart;
  const std::string six = "abcdef";
  const std::string high = "a\xE4\xFC" "b\xE4";  // bytes above 0x7F must compare as plain bytes

  const std::vector<Case> cases = {
      {"copy: start 0 counts as 1", [&] { return CopyRange(0, 3, six); }, "abc"},
      {"copy: most negative start", [&] { return CopyRange(kMin, 2, six); }, "ab"},
      {"copy: end beyond length", [&] { return CopyRange(4, 99, six); }, "def"},
      {"copy: whole range of int32", [&] { return CopyRange(kMin, kMax, six); }, "abcdef"},
      {"copy: start beyond length", [&] { return CopyRange(7, 9, six); }, ""},
      {"copy: start at int32 max", [&] { return CopyRange(kMax, kMax, six); }, ""},
      {"copy: end below 1", [&] { return CopyRange(1, 0, six); }, ""},
      {"copy: end at int32 min", [&] { return CopyRange(kMin, kMin, six); }, ""},
      {"copy: end before start", [&] { return CopyRange(4, 3, six); }, ""},
      {"copy: empty text", [&] { return CopyRange(1, 5, ""); }, ""},
      {"copy: one character", [&] { return CopyRange(3, 3, six); }, "c"},
      {"copy: last character", [&] { return CopyRange(6, 6, six); }, "f"},
      {"copy: 16..25 of 15 chars", [&] { return CopyRange(16, 25, "VersionString: "); }, ""},
      {"copy: 16..25 of a long line",
       [&] { return CopyRange(16, 25, "VersionString: 12345678901234"); }, "1234567890"},
      {"copy: bytes above 0x7F", [&] { return CopyRange(2, 3, high); }, "\xE4\xFC"},

      {"split: no separator, index 0", [&] { return SplitPart('/', 0, "abc"); }, "abc"},
      {"split: no separator, index 1", [&] { return SplitPart('/', 1, "abc"); }, ""},
      {"split: middle piece", [&] { return SplitPart('/', 1, "a/bc/d"); }, "bc"},
      {"split: last piece", [&] { return SplitPart('/', 2, "a/bc/d"); }, "d"},
      {"split: past last piece", [&] { return SplitPart('/', 3, "a/bc/d"); }, ""},
      {"split: leading separator", [&] { return SplitPart('/', 0, "/a"); }, ""},
      {"split: after leading separator", [&] { return SplitPart('/', 1, "/a"); }, "a"},
      {"split: adjacent separators", [&] { return SplitPart('/', 1, "a//b"); }, ""},
      {"split: after adjacent separators", [&] { return SplitPart('/', 2, "a//b"); }, "b"},
      {"split: trailing separator", [&] { return SplitPart('/', 1, "a/"); }, ""},
      {"split: only separators", [&] { return SplitPart('/', 1, "///"); }, ""},
      {"split: only separators, last", [&] { return SplitPart('/', 3, "///"); }, ""},
      {"split: empty text", [&] { return SplitPart('/', 0, ""); }, ""},
      {"split: negative index", [&] { return SplitPart('/', -1, "a/b"); }, ""},
      {"split: int32 min index", [&] { return SplitPart('/', kMin, "a/b"); }, ""},
      {"split: int32 max index", [&] { return SplitPart('/', kMax, "a/b"); }, ""},
      {"split: high-byte separator", [&] { return SplitPart('\xE4', 1, high); }, "\xFC" "b"},

      {"count: empty text", [&] { return Count('/', ""); }, "0"},
      {"count: only that character", [&] { return Count('/', "////"); }, "4"},
      {"count: mixed", [&] { return Count('/', "a/b\\c/d"); }, "2"},
      {"count: case-sensitive", [&] { return Count('a', "AaA"); }, "1"},
      {"count: high byte", [&] { return Count('\xE4', high); }, "2"},

      {"replace: empty replacement", [&] { return ReplaceChar('!', "", "a!b!!"); }, "ab"},
      {"replace: grows by one per hit", [&] { return ReplaceChar('/', "--", "a/b/c"); }, "a--b--c"},
      {"replace: inserted text not rescanned", [&] { return ReplaceChar('/', "//", "/"); }, "//"},
      {"replace: empty text", [&] { return ReplaceChar('/', "--", ""); }, ""},
      {"replace: no hit", [&] { return ReplaceChar('/', "--", "abc"); }, "abc"},
      {"replace: ! then / independent",
       [&] { return ReplaceChar('/', "\\", ReplaceChar('!', " ", "a!/b!c/!")); }, "a \\b c\\ "},
      {"replace: high byte", [&] { return ReplaceChar('\xFC', "ue", high); }, "a\xE4" "ueb\xE4"},
  };

  for (const Case& each : cases) {
    EXPECT_EQ(each.call(), each.expected) << each.name;
  }
}

}  // namespace
