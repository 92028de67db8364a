// Cookies the server sets during one run, kept in memory only and sent back
// on later requests they apply to (RFC 6265 rules for plain http).
//
// Store() reads one Set-Cookie value (or one Set-Cookie2 value, which may list
// several cookies separated by commas). A value it cannot use is ignored: no
// "=", an empty name, a control character, a Domain the request host does not belong to. A cookie
// with the same name, domain and path replaces the older one; an expired one
// (Max-Age <= 0 or an Expires date in the past) removes it.
// CookieHeader() gives the value of the Cookie header for a request, or an
// empty text when no cookie applies. Secure cookies are never sent, since
// every request here goes over plain http.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class CookieJar {
 public:
  using Clock = std::chrono::system_clock;

  // host: the request's host name (without port); path: the request's path
  // without the query.
  void Store(std::string_view set_cookie, std::string_view host, std::string_view path, Clock::time_point now);
  void StoreVersion2(std::string_view set_cookie2, std::string_view host, std::string_view path,
                     Clock::time_point now);
  std::string CookieHeader(std::string_view host, std::string_view path, Clock::time_point now) const;
  size_t Count() const { return cookies_.size(); }

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case
    std::string path;
    bool host_only = true;
    bool secure = false;
    std::optional<Clock::time_point> expires;
    uint64_t created = 0;  // order of creation, for the Cookie header order
  };

  std::vector<Cookie> cookies_;
  uint64_t next_created_ = 0;
};

// The time of an RFC 6265 cookie date ("Wed, 09 Jun 2021 10:18:14 GMT" and
// the usual variants), or nothing when the text is not one.
std::optional<std::chrono::system_clock::time_point> ParseCookieDate(std::string_view text);

}  // namespace engine
