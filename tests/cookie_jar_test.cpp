/*
 * Checks how the cookie jar stores Set-Cookie lines and builds the Cookie header. Each scenario
 * stores its lines as if sent by one request host and path. It then asks for the header of several
 * hosts and paths, all at the same instant kNow. Further tests move time forward, use an address
 * as the host, read several cookies from one Set-Cookie2 line, overfill the jar and parse Expires
 * dates.
 */
#include "engine/cookie_jar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using engine::CookieJar;
using engine::ParseCookieDate;
using std::chrono::seconds;

// 2021-06-09 10:18:14 UTC.
const CookieJar::Clock::time_point kNow = CookieJar::Clock::time_point(seconds(1623233894));

struct Request {
  const char* host;
  const char* path;
  const char* expected;  // Cookie header value
};

struct Scenario {
  const char* name;
  std::vector<std::string> set_cookies;  // all set by http://update.example.com/server/update.php
  std::vector<Request> requests;
};

// The expected headers show the rules. The default path is the request path up to its last slash,
// /server, which matches /server and what lies below it but not /updates. A host-only cookie
// matches neither a subdomain nor the parent domain. A Domain cookie matches the domain itself and
// subdomains such as a.b.example.com, compared without regard to case.
const Scenario kScenarios[] = {
    {"host-only cookie with default path",
     {"session=abc"},
     {{"update.example.com", "/server/changelog.php", "session=abc"},
      {"update.example.com", "/server", "session=abc"},
      {"UPDATE.Example.com", "/server/", "session=abc"},
      {"update.example.com", "/updates/file.dat", ""},
      {"www.update.example.com", "/server/x", ""},
      {"example.com", "/server/x", ""}}},
    {"domain cookie reaches subdomains",
     {"id=1; Domain=.Example.com; Path=/"},
     {{"example.com", "/", "id=1"}, {"a.b.example.com", "/updates/x", "id=1"}, {"badexample.com", "/", ""}}},
    {"domain that is not the host's is refused", {"id=1; Domain=other.com", "id2=2; Domain=www.update.example.com"},
     {{"other.com", "/", ""}, {"update.example.com", "/server/x", ""}, {"www.update.example.com", "/server/x", ""}}},
    {"path matching",
     {"a=1; Path=/updates", "b=2; Path=/updates/", "c=3; path=relative"},
     {{"update.example.com", "/updates", "a=1"},
      {"update.example.com", "/updates/maps/x.dat", "b=2; a=1"},
      {"update.example.com", "/updatesX", ""},
      {"update.example.com", "/server/y", "c=3"}}},
    {"longer paths first, then older first",
     {"z=1; Path=/", "y=2; Path=/updates", "x=3; Path=/"},
     {{"update.example.com", "/updates/f", "y=2; z=1; x=3"}}},
    {"same name, domain and path replaces and keeps the place",
     {"a=1; Path=/", "b=2; Path=/", "a=3; Path=/", "a=4; Path=/updates"},
     {{"update.example.com", "/updates/f", "a=4; a=3; b=2"}}},
    {"expiry",
     {"gone=1; Max-Age=0", "old=1; Expires=Wed, 09 Jun 2021 10:18:13 GMT", "soon=1; Max-Age=60",
      "later=1; Expires=Thu, 10 Jun 2021 10:18:14 GMT", "maxage-wins=1; Max-Age=-1; Expires=Thu, 10 Jun 2030 10:00:00 GMT",
      "bad-date-ignored=1; Expires=someday"},
     {{"update.example.com", "/server/", "soon=1; later=1; bad-date-ignored=1"}}},
    {"an expired cookie removes the stored one", {"a=1", "b=2", "a=x; Max-Age=0"},
     {{"update.example.com", "/server/", "b=2"}}},
    {"secure cookies are not sent over http", {"s=1; Secure", "p=2; HttpOnly"},
     {{"update.example.com", "/server/", "p=2"}}},
    {"unusable values are ignored",
     {"novalue", "=abc", " ; a=1", "ctl=a\rb", std::string("nul=a\0b", 7), "ok = spaced value ; Path=/"},
     {{"update.example.com", "/", "ok=spaced value"}}},
    {"values are kept byte for byte", {"q=\"quoted,value\"", "e=", "u=\xE4\xF6"},
     {{"update.example.com", "/server/", "q=\"quoted,value\"; e=; u=\xE4\xF6"}}},
};

TEST(CookieJar, StoresAndMatchesByDomainPathAndTime) {
  for (const Scenario& scenario : kScenarios) {
    // A new jar for each scenario, so cookies of one scenario never reach the next.
    CookieJar jar;
    for (const std::string& set_cookie : scenario.set_cookies) {
      // Every line comes from the same host and /server/update.php, which gives host-only cookies
      // their host and their default path /server.
      jar.Store(set_cookie, "update.example.com", "/server/update.php", kNow);
    }
    for (const Request& request : scenario.requests) {
      // The header lists longer paths first and, among equal paths, the earlier stored cookie
      // first. A replaced cookie keeps its old place.
      EXPECT_EQ(jar.CookieHeader(request.host, request.path, kNow), request.expected)
          << scenario.name << ": " << request.host << request.path;
    }
  }
}

TEST(CookieJar, ForgetsCookiesWhenTheirTimeHasCome) {
  CookieJar jar;
  jar.Store("short=1; Max-Age=10", "h", "/", kNow);
  jar.Store("session=1", "h", "/", kNow);
  // Max-Age=10 stored at kNow is still sent 9 seconds later and is gone at exactly 10, so the
  // expiry instant itself counts as expired.
  EXPECT_EQ(jar.CookieHeader("h", "/", kNow + seconds(9)), "short=1; session=1");
  EXPECT_EQ(jar.CookieHeader("h", "/", kNow + seconds(10)), "session=1");
}

TEST(CookieJar, AddressHostsMatchOnlyThemselves) {
  CookieJar jar;
  jar.Store("a=1; Domain=0.0.1", "127.0.0.1", "/", kNow);
  jar.Store("b=2", "127.0.0.1", "/", kNow);
  EXPECT_EQ(jar.CookieHeader("127.0.0.1", "/", kNow), "b=2");
}

TEST(CookieJar, ReadsSeveralCookiesFromSetCookie2) {
  CookieJar jar;
  // Commas split cookies only outside quotes, so c keeps "x,y" whole and every value keeps its
  // quotes. The quoted Path of a and the default /server of b and c all leave /updates without
  // cookies.
  jar.StoreVersion2("a=\"1\"; Version=\"1\"; Path=\"/server\", b=2; Version=1; Discard, c=\"x,y\"; Version=1",
                    "update.example.com", "/server/update.php", kNow);
  EXPECT_EQ(jar.CookieHeader("update.example.com", "/server/x", kNow), "a=\"1\"; b=2; c=\"x,y\"");
  EXPECT_EQ(jar.CookieHeader("update.example.com", "/updates/x", kNow), "");
}

TEST(CookieJar, KeepsABoundedNumberOfCookies) {
  CookieJar jar;
  // 1000 distinct names overfill the jar: at most 300 stay, the newest c999 among them and the
  // oldest c0 not.
  for (int index = 0; index < 1000; ++index) jar.Store("c" + std::to_string(index) + "=1", "h", "/", kNow);
  EXPECT_LE(jar.Count(), 300u);
  EXPECT_NE(jar.CookieHeader("h", "/", kNow).find("c999=1"), std::string::npos);
  EXPECT_EQ(jar.CookieHeader("h", "/", kNow).find("c0=1;"), std::string::npos);
  // A 5000-byte value is dropped whole rather than cut short.
  jar.Store("big=" + std::string(5000, 'x'), "h", "/", kNow);
  EXPECT_EQ(jar.CookieHeader("h", "/", kNow).find("big="), std::string::npos);
}

TEST(CookieDate, ReadsTheUsualFormats) {
  struct DateCase {
    const char* text;
    int64_t seconds;  // since 1970; -1: not a date
  };
  // -1 marks text that must be refused: a 30th of February, hour 24, an unknown month name, the
  // year 1600, a date without a time, and empty text. The two-digit year of the second form gives
  // the same instant as the first form.
  const DateCase kDates[] = {
      {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
      {"Wednesday, 09-Jun-21 10:18:14 GMT", 1623233894},
      {"Wed Jun  9 10:18:14 2021", 1623233894},
      {"09 jun 2021 10:18:14", 1623233894},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sat, 29 Feb 2020 23:59:59 GMT", 1583020799},
      {"Fri, 01 Jan 1999 00:00:00 GMT", 915148800},
      {"Sun, 30 Feb 2020 00:00:00 GMT", -1},
      {"Wed, 09 Jun 2021 24:00:00 GMT", -1},
      {"Wed, 09 Foo 2021 10:18:14 GMT", -1},
      {"Wed, 09 Jun 1600 10:18:14 GMT", -1},
      {"Wed, 09 Jun 2021", -1},
      {"", -1},
  };
  for (const DateCase& date : kDates) {
    auto parsed = ParseCookieDate(date.text);
    if (date.seconds < 0) {
      EXPECT_FALSE(parsed.has_value()) << date.text;
    } else {
      // ASSERT ends the test before the empty optional would be dereferenced.
      ASSERT_TRUE(parsed.has_value()) << date.text;
      EXPECT_EQ(std::chrono::duration_cast<seconds>(parsed->time_since_epoch()).count(), date.seconds) << date.text;
    }
  }
}

}  // namespace
