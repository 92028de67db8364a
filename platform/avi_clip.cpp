/*
 * Reads the total frame count of an AVI straight from its bytes by walking RIFF chunks from offset
 * 12. When it meets the first 'hdrl' list, it narrows the end of the walk to that list. It then
 * reads the 32-bit value at offset 16 of the list's 'avih' chunk.
 */
#include "platform/avi_clip.h"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

uint32_t ReadLittleEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int AviFrameCount(const unsigned char* data, size_t size) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "AVI ", 4) != 0) return 0;
  size_t position = 12;
  size_t end = size;
  bool in_header_list = false;
  while (position <= end && end - position >= 8) {
    const unsigned char* chunk = data + position;
    const size_t body = position + 8;
    const uint32_t length = ReadLittleEndian32(chunk + 4);
    // A declared length past the current end stops the walk with 0 instead of reading outside the
    // data.
    if (length > end - body) return 0;
    if (!in_header_list && std::memcmp(chunk, "LIST", 4) == 0 && length >= 4 &&
        std::memcmp(data + body, "hdrl", 4) == 0) {
      in_header_list = true;
      // Narrowing end keeps the search for 'avih' inside 'hdrl'. The list's first 4 body bytes
      // name its type and are skipped.
      end = body + length;
      position = body + 4;
      continue;
    }
    if (in_header_list && std::memcmp(chunk, "avih", 4) == 0) {
      if (length < 20) return 0;
      const uint32_t frames = ReadLittleEndian32(data + body + 16);
      return frames > INT32_MAX ? 0 : static_cast<int>(frames);
    }
    position = body + length + (length & 1);  // chunks are padded to even sizes
  }
  return 0;
}

}  // namespace platform
