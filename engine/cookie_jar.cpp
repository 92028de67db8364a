/*
 * Keeps the cookies a server sets and builds the Cookie header for later requests. Store splits
 * one Set-Cookie value into a name=value pair and attributes, scopes the cookie to a domain and
 * path, then replaces, removes or appends the matching entry; StoreVersion2 splits a comma list
 * and passes each piece to Store. CookieHeader filters the stored cookies by expiry, domain and
 * path and orders them. ParseCookieDate turns an Expires text into a time, and every time goes
 * through FromSeconds, which clamps it to a fixed range.
 */
#include "engine/cookie_jar.h"

#include <algorithm>

namespace engine {
namespace {

// A server cannot make the jar grow without end.
constexpr size_t kMostCookies = 300;
constexpr size_t kLargestCookie = 4096;  // name and value together
// Times stay well inside what every clock's time_point can hold.
constexpr int64_t kFarSeconds = 6'000'000'000;  // about 190 years
// Max-Age digits are capped at this while parsing, so the digit loop never overflows; a larger
// number counts as this many seconds.
constexpr int64_t kLongestMaxAge = 1'000'000'000;

// ASCII-only lower case, independent of the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return lower;
}

// Case-insensitive equality, so 'max-age' matches 'Max-Age'.
bool SameText(std::string_view left, std::string_view right) {
  return left.size() == right.size() && LowerText(left) == LowerText(right);
}

// Strips only spaces and tabs, at both ends.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Removes one pair of surrounding double quotes; a single quote character is kept.
std::string_view Unquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Any text with a colon, or made only of digits and dots, counts as an IP address, which domain
// matching must not extend to parent domains; empty text is not an address.
bool IsAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;  // IPv6
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return IsDigit(c) || c == '.'; });
}

bool DomainMatch(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.' &&
         !IsAddress(host);
}

// Folder part of the request path: '/a/b/c' gives '/a/b', '/a' gives '/', and a path not starting
// with '/' gives '/'.
std::string DefaultPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return "/";
  size_t last = path.rfind('/');
  if (last == 0) return "/";
  return std::string(path.substr(0, last));
}

// Prefix match on a '/' boundary: cookie path '/docs' matches '/docs' and '/docs/x' but not
// '/docsx'. The cookie path is never empty, because Store always sets either the default path or
// one starting with '/'.
bool PathMatch(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// Clamping to plus or minus kFarSeconds first keeps a far date or a huge Max-Age from overflowing
// system_clock's duration.
std::chrono::system_clock::time_point FromSeconds(int64_t seconds) {
  seconds = std::clamp(seconds, -kFarSeconds, kFarSeconds);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds)));
}

int64_t SecondsOf(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Digits, letters, ':' and bytes outside these ranges stay inside a token, so '10:18:14' is read
// as one token.
bool IsDateDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Reads 1 to `most` (at least `least`) digits at the start of a date token;
// what follows must not be a digit.
bool LeadingNumber(std::string_view token, size_t least, size_t most, int& number, size_t& used) {
  used = 0;
  number = 0;
  while (used < token.size() && IsDigit(token[used])) {
    // A longer digit run rejects the token: '2021' fails as a day (at most 2 digits) but passes as
    // a year (at most 4).
    if (used == most) return false;
    number = number * 10 + (token[used] - '0');
    ++used;
  }
  return used >= least;
}

// Needs hour, minute and second of one or two digits each, separated by ':'; characters after the
// seconds' digits are allowed.
bool ParseTime(std::string_view token, int& hour, int& minute, int& second) {
  size_t used = 0;
  if (!LeadingNumber(token, 1, 2, hour, used) || used == token.size() || token[used] != ':') return false;
  token.remove_prefix(used + 1);
  if (!LeadingNumber(token, 1, 2, minute, used) || used == token.size() || token[used] != ':') return false;
  token.remove_prefix(used + 1);
  return LeadingNumber(token, 1, 2, second, used);
}

// Days since 1970-01-01 in the Gregorian calendar, counting years from March so the leap day falls
// at a year's end. For 1970-01-01: year 1969, era 4, year_of_era 369, day_of_year 306, day_of_era
// 135080, and 4*146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The month is always 1 to 12 here, because it comes from the month-name lookup.
int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// Each token fills the first still-missing field it fits, tried in the order time, day, month,
// year. In 'Wed, 09 Jun 2021 10:18:14 GMT', 'Wed' and 'GMT' match nothing, '09' becomes the day,
// 'Jun' the month, '2021' the year and '10:18:14' the time.
std::optional<std::chrono::system_clock::time_point> ParseCookieDate(std::string_view text) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  bool have_time = false, have_day = false, have_month = false, have_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  size_t index = 0;
  while (index < text.size()) {
    while (index < text.size() && IsDateDelimiter(static_cast<unsigned char>(text[index]))) ++index;
    size_t start = index;
    while (index < text.size() && !IsDateDelimiter(static_cast<unsigned char>(text[index]))) ++index;
    std::string_view token = text.substr(start, index - start);
    if (token.empty()) continue;
    size_t used = 0;
    int number = 0;
    if (!have_time && ParseTime(token, hour, minute, second)) {
      have_time = true;
    } else if (!have_day && LeadingNumber(token, 1, 2, number, used)) {
      have_day = true;
      day = number;
    } else if (!have_month && token.size() >= 3 &&
               std::find(std::begin(kMonths), std::end(kMonths), LowerText(token.substr(0, 3))) !=
                   std::end(kMonths)) {
      have_month = true;
      month = static_cast<int>(std::find(std::begin(kMonths), std::end(kMonths), LowerText(token.substr(0, 3))) -
                               std::begin(kMonths)) + 1;
    } else if (!have_year && LeadingNumber(token, 2, 4, number, used)) {
      have_year = true;
      year = number;
    }
  }
  if (!have_time || !have_day || !have_month || !have_year) return std::nullopt;
  // Two-digit years: 70 to 99 become 1970 to 1999, and 0 to 69 become 2000 to 2069; a value raised
  // by the first line is already past the second line's range.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  // Years before 1601, impossible days such as 31 April or 29 February 2021, and out-of-range
  // clock fields are rejected.
  if (year < 1601 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  // For example, 1970-01-02 00:00:10 gives 1*86400 + 10 = 86410 seconds.
  return FromSeconds(DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second);
}

void CookieJar::Store(std::string_view set_cookie, std::string_view host, std::string_view path,
                      Clock::time_point now) {
  // Control characters could end the Cookie header line early when sent back.
  if (std::any_of(set_cookie.begin(), set_cookie.end(), [](char c) {
        return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
      })) {
    return;
  }
  // Everything before the first ';' is the name=value pair; the rest is a list of attributes.
  size_t semicolon = set_cookie.find(';');
  std::string_view pair = set_cookie.substr(0, semicolon);
  std::string_view attributes =
      semicolon == std::string_view::npos ? std::string_view() : set_cookie.substr(semicolon + 1);
  size_t equals = pair.find('=');
  // A pair without '=' is ignored entirely; an empty value, as in 'a=', is kept.
  if (equals == std::string_view::npos) return;
  std::string_view name = Trim(pair.substr(0, equals));
  std::string_view value = Trim(pair.substr(equals + 1));
  if (name.empty() || name.size() + value.size() > kLargestCookie) return;

  Cookie cookie;
  cookie.name = name;
  cookie.value = value;
  // Expires and Max-Age are kept apart because Max-Age takes precedence whatever their order.
  std::optional<Clock::time_point> expires;
  std::optional<Clock::time_point> max_age;
  std::string domain;
  std::string cookie_path;
  while (!attributes.empty()) {
    size_t next = attributes.find(';');
    std::string_view attribute = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next + 1);
    size_t sign = attribute.find('=');
    std::string_view key = Trim(attribute.substr(0, sign));
    std::string_view setting = sign == std::string_view::npos ? std::string_view() : Trim(attribute.substr(sign + 1));
    // An Expires date that does not parse is ignored and keeps any earlier one; a later valid
    // Expires replaces it.
    if (SameText(key, "Expires")) {
      if (auto date = ParseCookieDate(setting)) expires = date;
    } else if (SameText(key, "Max-Age")) {
      std::string_view digits = setting;
      bool negative = !digits.empty() && digits.front() == '-';
      if (negative) digits.remove_prefix(1);
      // A Max-Age that is not an optional '-' followed by digits, such as '10s' or '+5', is
      // skipped.
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) continue;
      int64_t seconds = 0;
      for (char digit : digits) seconds = std::min(seconds * 10 + (digit - '0'), kLongestMaxAge);
      // Zero or a negative value means already expired, so the cookie gets the earliest clamped
      // time. Otherwise it expires at now plus the capped seconds: Max-Age=3600 expires an hour
      // from now.
      max_age = negative || seconds == 0 ? FromSeconds(-kFarSeconds) : FromSeconds(SecondsOf(now) + seconds);
    } else if (SameText(key, "Domain")) {
      std::string_view name_of_domain = Unquote(setting);
      // A leading dot is dropped, so '.example.org' and 'example.org' act alike; an empty value
      // changes nothing.
      if (!name_of_domain.empty() && name_of_domain.front() == '.') name_of_domain.remove_prefix(1);
      if (!name_of_domain.empty()) domain = LowerText(name_of_domain);
    } else if (SameText(key, "Path")) {
      std::string_view given = Unquote(setting);
      // A Path that does not start with '/', an empty one included, clears any earlier Path, so
      // the default path is used.
      cookie_path = !given.empty() && given.front() == '/' ? std::string(given) : std::string();
    } else if (SameText(key, "Secure")) {
      cookie.secure = true;
    }
  }
  cookie.expires = max_age ? max_age : expires;

  std::string request_host = LowerText(host);
  if (!domain.empty()) {
    if (!DomainMatch(request_host, domain)) return;
    cookie.domain = domain;
    cookie.host_only = false;
  } else {
    // Without a Domain the cookie stays host-only and is sent back only to exactly this host.
    cookie.domain = request_host;
  }
  cookie.path = cookie_path.empty() ? DefaultPath(path) : cookie_path;

  // A cookie is identified by name, domain and path; names compare case-sensitively.
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& old) {
    return old.name == cookie.name && old.domain == cookie.domain && old.path == cookie.path;
  });
  // An expiry equal to now already counts as expired.
  bool expired = cookie.expires && *cookie.expires <= now;
  if (same != cookies_.end()) {
    // An expired duplicate deletes the stored cookie. A live one replaces it but keeps its
    // creation rank, so its place in the header does not change.
    if (expired) {
      cookies_.erase(same);
    } else {
      cookie.created = same->created;
      *same = std::move(cookie);
    }
    return;
  }
  // An expired new cookie is not stored at all.
  if (expired) return;
  cookie.created = next_created_++;
  // At the limit, the cookie with the smallest rank, the one first stored longest ago, is evicted
  // before the new one is appended.
  if (cookies_.size() >= kMostCookies) {
    cookies_.erase(std::min_element(cookies_.begin(), cookies_.end(),
                                    [](const Cookie& a, const Cookie& b) { return a.created < b.created; }));
  }
  cookies_.push_back(std::move(cookie));
}

void CookieJar::StoreVersion2(std::string_view set_cookie2, std::string_view host, std::string_view path,
                              Clock::time_point now) {
  // Several cookies separated by commas; a comma inside quotes belongs to a value.
  bool quoted = false;
  size_t start = 0;
  // The loop runs up to size() inclusive so that the text after the last comma is stored too:
  // 'a=1, b="x,y"' yields 'a=1' and 'b="x,y"'.
  for (size_t index = 0; index <= set_cookie2.size(); ++index) {
    if (index < set_cookie2.size()) {
      if (set_cookie2[index] == '"') quoted = !quoted;
      if (set_cookie2[index] != ',' || quoted) continue;
    }
    std::string_view one = Trim(set_cookie2.substr(start, index - start));
    if (!one.empty()) Store(one, host, path, now);
    start = index + 1;
  }
}

std::string CookieJar::CookieHeader(std::string_view host, std::string_view path, Clock::time_point now) const {
  std::string request_host = LowerText(host);
  // A path that does not start with '/' is treated as '/'.
  std::string request_path = path.empty() || path.front() != '/' ? std::string("/") : std::string(path);
  std::vector<const Cookie*> sent;
  for (const Cookie& cookie : cookies_) {
    // Secure cookies are skipped; expired ones stay stored but are not sent.
    if (cookie.secure) continue;
    if (cookie.expires && *cookie.expires <= now) continue;
    // A host-only cookie needs exact host equality; a domain cookie also matches subdomains.
    bool domain_ok = cookie.host_only ? request_host == cookie.domain : DomainMatch(request_host, cookie.domain);
    if (domain_ok && PathMatch(request_path, cookie.path)) sent.push_back(&cookie);
  }
  // Longer paths first; among equal paths, older cookies first.
  std::sort(sent.begin(), sent.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  // Pairs are joined with '; ', as in 'a=1; b=2'; the header is empty when no cookie applies.
  std::string header;
  for (const Cookie* cookie : sent) {
    if (!header.empty()) header += "; ";
    header += cookie->name;
    header += '=';
    header += cookie->value;
  }
  return header;
}

}  // namespace engine
