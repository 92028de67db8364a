#pragma once
// The one user the update server admits, and the HTTP Basic check against it.

#include <string>
#include <string_view>

struct BasicCredentials {
  std::string user;
  std::string password;
};

// Reads a credentials file: the user name on the first line, the password on
// the second (LF or CR LF line ends; the second line end is optional). Throws
// std::runtime_error naming the file, never its content, when it cannot be read,
// when either line is empty or when the user name holds a ':'.
BasicCredentials load_basic_credentials(const std::string& path);

// True when an Authorization header value is "Basic" (any case), spaces and the
// Base64 of "user:password" matching `expected`. The user and the password are
// compared in time that does not depend on where they differ.
bool basic_authorization_matches(std::string_view header, const BasicCredentials& expected);
