// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4):
// the credentials of every request, and the publisher's keys and signatures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

std::string Base64Encode(std::string_view bytes);

// The decoded bytes, or nothing unless the text is canonical Base64: a length
// that is a multiple of 4, only alphabet characters, padding only at the end,
// and unused bits of the last group zero. No white space is allowed.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace engine
