#include "basic_credentials.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Runs over the whole of `expected` whatever `given` holds, so the time taken
// tells an attacker nothing about how much of a guess was right.
bool equal_in_constant_time(std::string_view given, std::string_view expected) {
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  for (size_t index = 0; index < expected.size(); ++index) {
    const unsigned char other = index < given.size() ? static_cast<unsigned char>(given[index]) : 0u;
    difference |= other ^ static_cast<unsigned char>(expected[index]);
  }
  return difference == 0;
}

std::string take_line(std::string_view& text) {
  const size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

BasicCredentials load_basic_credentials(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read credentials file " + path);
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string_view rest = content;
  BasicCredentials credentials;
  credentials.user = take_line(rest);
  credentials.password = take_line(rest);
  if (credentials.user.empty() || credentials.password.empty())
    throw std::runtime_error("credentials file " + path + " needs a user name line and a password line");
  if (credentials.user.find(':') != std::string::npos)
    throw std::runtime_error("the user name in " + path + " must not contain ':'");
  return credentials;
}

bool decode_base64(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t start = 0; start < text.size(); start += 4) {
    const bool last = start + 4 == text.size();
    int padding = 0;
    unsigned group = 0;
    for (size_t index = 0; index < 4; ++index) {
      const unsigned char c = static_cast<unsigned char>(text[start + index]);
      int value = base64_value(c);
      if (c == '=' && last && index >= 2) {
        ++padding;
        value = 0;
      } else if (value < 0 || padding > 0) {
        return false;  // a foreign character, or data after "="
      }
      group = group << 6 | static_cast<unsigned>(value);
    }
    out.push_back(static_cast<char>(group >> 16 & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return true;
}

bool basic_authorization_matches(std::string_view header, const BasicCredentials& expected) {
  constexpr std::string_view scheme = "basic";
  if (header.size() <= scheme.size()) return false;
  for (size_t index = 0; index < scheme.size(); ++index)
    if (std::tolower(static_cast<unsigned char>(header[index])) != scheme[index]) return false;
  header.remove_prefix(scheme.size());
  if (header.front() != ' ') return false;
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  std::string decoded;
  if (!decode_base64(header, decoded)) return false;
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  const bool user_matches = equal_in_constant_time(std::string_view(decoded).substr(0, colon), expected.user);
  const bool password_matches = equal_in_constant_time(std::string_view(decoded).substr(colon + 1), expected.password);
  return user_matches & password_matches;
}
