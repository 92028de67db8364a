/*
 * Converts between bytes and Base64 text. Encoding packs three bytes into a 24-bit group and emits
 * four six-bit alphabet indexes, padding a one- or two-byte tail with '='; decoding rebuilds each
 * four-character group and rejects text that would not re-encode identically.
 */
#include "engine/base64.h"

#include <cstdint>

namespace engine {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of an alphabet character; -1 for anything else, '=' included.
int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string text;
  // Four characters per started three-byte group: 5 bytes reserve (5+2)/3*4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[index]) << 16 | static_cast<uint8_t>(bytes[index + 1]) << 8 |
                     static_cast<uint8_t>(bytes[index + 2]);
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  size_t rest = bytes.size() - index;
  if (rest > 0) {
    // A tail byte 'M' (0x4D) gives group 0x4D0000, encoded as 'TQ=='.
    uint32_t group = static_cast<uint8_t>(bytes[index]) << 16;
    if (rest == 2) group |= static_cast<uint8_t>(bytes[index + 1]) << 8;
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t index = 0; index < text.size(); index += 4) {
    bool last = index + 4 == text.size();
    int padding = 0;
    // Only the last group may be padded; an '=' anywhere else fails in Value.
    if (last && text[index + 3] == '=') padding = text[index + 2] == '=' ? 2 : 1;
    uint32_t group = 0;
    for (int offset = 0; offset < 4; ++offset) {
      // Padded places shift in zero bits, keeping the group 24 bits wide.
      int value = offset < 4 - padding ? Value(text[index + offset]) : 0;
      if (value < 0) return std::nullopt;
      group = group << 6 | static_cast<uint32_t>(value);
    }
    bytes += static_cast<char>(group >> 16);
    if (padding < 2) bytes += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(group & 0xFF);
    // A non-zero unused bit would let two texts decode to the same bytes.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
  }
  return bytes;
}

}  // namespace engine
