/*
 * Loads the one user name and password the server accepts, and checks an HTTP Basic Authorization
 * value against them. load_basic_credentials runs once at start-up. basic_authorization_matches
 * runs for each request: it strips the scheme, Base64-decodes the rest and compares both halves
 * through equal_in_constant_time.
 */
#include "basic_credentials.h"

#include <optional>

#include "engine/base64.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Runs over the whole of `expected` whatever `given` holds, so the time taken
// tells an attacker nothing about how much of a guess was right.
bool equal_in_constant_time(std::string_view given, std::string_view expected) {
  // A length mismatch is folded into the result instead of returning early. Bytes past the end of
  // `given` count as 0, so "ab" against "abc" still runs three rounds and yields false.
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  for (size_t index = 0; index < expected.size(); ++index) {
    const unsigned char other = index < given.size() ? static_cast<unsigned char>(given[index]) : 0u;
    difference |= other ^ static_cast<unsigned char>(expected[index]);
  }
  return difference == 0;
}

// Cuts the first line off `text` and advances it; without a '\n' the whole rest is the line and
// `text` ends empty. One trailing CR is dropped, so "bob\r\npw" gives "bob" and leaves "pw".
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
  // An empty file gives an empty user, and any lines after the second are ignored.
  if (credentials.user.empty() || credentials.password.empty())
    throw std::runtime_error("credentials file " + path + " needs a user name line and a password line");
  // The header is split at its first ':', so a user name holding one could never match.
  if (credentials.user.find(':') != std::string::npos)
    throw std::runtime_error("the user name in " + path + " must not contain ':'");
  return credentials;
}

bool basic_authorization_matches(std::string_view header, const BasicCredentials& expected) {
  constexpr std::string_view scheme = "basic";
  // Requiring more than the bare scheme keeps header.front() valid after the prefix is removed.
  if (header.size() <= scheme.size()) return false;
  for (size_t index = 0; index < scheme.size(); ++index)
    if (std::tolower(static_cast<unsigned char>(header[index])) != scheme[index]) return false;
  header.remove_prefix(scheme.size());
  if (header.front() != ' ') return false;
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  const std::optional<std::string> credentials = engine::Base64Decode(header);
  if (!credentials) return false;
  const std::string& decoded = *credentials;
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  const bool user_matches = equal_in_constant_time(std::string_view(decoded).substr(0, colon), expected.user);
  const bool password_matches = equal_in_constant_time(std::string_view(decoded).substr(colon + 1), expected.password);
  // The bitwise '&' means both comparisons always run. Decoded "bob:a:b" gives user "bob" and
  // password "a:b", since only the first colon splits.
  return user_matches & password_matches;
}
