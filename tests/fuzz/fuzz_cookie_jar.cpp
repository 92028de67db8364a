// Stores lines of the input as Set-Cookie (or, after a line "2", Set-Cookie2)
// values set by one host and path, then asks for the Cookie header of a few
// requests. The header must never carry a line end or NUL, and every line is
// also tried as a cookie date.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/cookie_jar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  engine::CookieJar jar;
  const auto now = engine::CookieJar::Clock::time_point(std::chrono::seconds(1'600'000'000));
  bool version2 = false;
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    engine::ParseCookieDate(line);
    if (line == "2") {
      version2 = true;
      continue;
    }
    if (version2) {
      jar.StoreVersion2(line, "www.Example.com", "/server/update.php", now);
    } else {
      jar.Store(line, "www.Example.com", "/server/update.php", now);
    }
  }
  for (const char* host : {"www.example.com", "example.com", "a.www.example.com"}) {
    for (const char* path : {"/", "/server", "/server/changelog.php", "/updates/x"}) {
      std::string header = jar.CookieHeader(host, path, now);
      if (header.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
    }
  }
  return 0;
}
