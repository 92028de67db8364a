#include "engine/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Vector {
  std::string bytes;
  std::string text;
};

// RFC 4648 test vectors, plus bytes that use the last two alphabet letters.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xFB\xFF\xBF", 3), "+/+/"},
    {std::string("\0\0\0", 3), "AAAA"},
    {"Morvo:Ab3dE6gH9k", "TW9ydm86QWIzZEU2Z0g5aw=="},
};

TEST(Base64, EncodesAndDecodesKnownVectors) {
  for (const Vector& vector : kVectors) {
    EXPECT_EQ(engine::Base64Encode(vector.bytes), vector.text) << vector.text;
    EXPECT_EQ(engine::Base64Decode(vector.text), std::optional<std::string>(vector.bytes)) << vector.text;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  for (size_t length = 0; length <= bytes.size(); length += 85) {
    std::string piece = bytes.substr(0, length);
    EXPECT_EQ(engine::Base64Decode(engine::Base64Encode(piece)), std::optional<std::string>(piece)) << length;
  }
}

TEST(Base64, RefusesTextThatIsNotCanonical) {
  const char* const kBad[] = {
      "Zg",        // missing padding
      "Zg=",       // length not a multiple of 4
      "Zm9v\n",    // white space
      " Zm9v",     // white space
      "Zm9v====",  // a group of padding
      "Z===",      // one character cannot hold a byte
      "Zg==Zm9v",  // padding before the end
      "Zm=v",      // padding inside a group
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set
      "Zm9-",      // URL alphabet
      "Zm9_",      // URL alphabet
      "Zm9\xC3",   // byte outside the alphabet
  };
  for (const char* text : kBad) EXPECT_EQ(engine::Base64Decode(text), std::nullopt) << text;
}

}  // namespace
