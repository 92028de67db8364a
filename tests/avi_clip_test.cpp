// Reading the frame count of an AVI clip, on the real animation and on broken data.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/avi_clip.h"

namespace {

// Passes the string's bytes as unsigned chars with their full length, so NUL bytes inside a clip
// count as data and do not end it.
int Count(const std::string& bytes) {
  return platform::AviFrameCount(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Writes v as four bytes, lowest first. For example, 56 gives the bytes 56, 0, 0, 0, which is the
// size field that MainHeader writes.
std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// RIFF AVI with a hdrl list holding the given chunks.
std::string Clip(const std::string& header_chunks) {
  // Each size counts the four-byte form type plus what follows. So the list size is 4 plus the
  // chunks, and the RIFF size is 4 plus the whole list.
  std::string list = "LIST" + Le32(static_cast<uint32_t>(4 + header_chunks.size())) + "hdrl" + header_chunks;
  return "RIFF" + Le32(static_cast<uint32_t>(4 + list.size())) + "AVI " + list;
}

std::string MainHeader(uint32_t frames) {
  std::string fields(56, '\0');
  // The frame count goes at byte 16 of the 56 header bytes, which is where the cases expect
  // AviFrameCount to find it.
  fields.replace(16, 4, Le32(frames));
  return "avih" + Le32(56) + fields;
}

TEST(AviClipTest, FrameCountComesFromTheMainHeader) {
  std::ifstream file(std::string(MORVO_SOURCE_DIR) + "/resources/loading.avi", std::ios::binary);
  const std::string loading((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A chunk of 3 bytes is followed by one pad byte, so the main header after it is found only if
  // odd chunk sizes are rounded up.
  const std::string odd_chunk = "JUNK" + Le32(3) + "abc" + std::string(1, '\0');
  const struct {
    const char* name;
    std::string bytes;
    int frames;
  } cases[] = {
      {"the program's animation", loading, 24},
      {"header after an odd-sized chunk", Clip(odd_chunk + MainHeader(7)), 7},
      {"no main header", Clip(odd_chunk), 0},
      {"cut inside the main header", Clip(MainHeader(7)).substr(0, 40), 0},
      {"not RIFF", "RIFX" + Clip(MainHeader(7)).substr(4), 0},
      {"chunk longer than the data", Clip("avih" + Le32(0xFFFFFFF0u)), 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Count(c.bytes), c.frames) << c.name;
}

}  // namespace
