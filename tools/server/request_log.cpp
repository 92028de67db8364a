/*
 * Writes timestamped lines to an appended file or to stderr. A mutex keeps lines from concurrent
 * workers from interleaving. record escapes each request field before joining the fields with
 * spaces.
 */
#include "request_log.h"

#include <ctime>
#include <stdexcept>

// out_ stays stderr for an empty path. owned_ is set only for a file opened here, so stderr is
// never closed.
RequestLog::RequestLog(const std::string& path) : out_(stderr) {
  if (path.empty()) return;
  owned_.reset(std::fopen(path.c_str(), "a"));
  if (!owned_) throw std::runtime_error("cannot open log file " + path);
  out_ = owned_.get();
}

void RequestLog::record(std::string_view client, std::string_view method, std::string_view target, int status,
                        uint64_t bytes_sent) {
  write_line(escape_for_log(client) + " " + escape_for_log(method) + " " + escape_for_log(target) + " " +
             std::to_string(status) + " " + std::to_string(bytes_sent));
}

void RequestLog::note(std::string_view text) { write_line(std::string(text)); }

void RequestLog::write_line(const std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  // The timestamp is formatted before the lock is taken, and the flush writes each line out at
  // once.
  const std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(out_, "%s %s\n", stamp, line.c_str());
  std::fflush(out_);
}

std::string escape_for_log(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || c == '\\' || c == '"') {
      out += "\\x";
      // A newline (0x0A) becomes \x0a: '0' from the high nibble, 'a' from the low one.
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}
